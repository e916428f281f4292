// The SuperFX's debugging facilities, set up as a debugger would set them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "coproc/gsu.h"
#include "services/state_handler.h"

namespace {

// A chip over 128 KiB of ROM (NOPs) and 64 KiB of RAM.
struct Board {
  std::vector<u8> rom = std::vector<u8>(0x20000, 0x01);
  std::vector<u8> ram = std::vector<u8>(0x10000);
  Gsu* g = gsu_new(rom.data(), static_cast<u32>(rom.size()), ram.data(), static_cast<u32>(ram.size()));
  Board() = default;
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;
  ~Board() { gsu_free(g); }

  // Starts a program through the CPU window, as the main CPU does.
  void start(u8 bank, u16 address) {
    gsu_write_reg(g, 0x3034, bank);
    gsu_write_reg(g, 0x301E, static_cast<u8>(address));
    gsu_write_reg(g, 0x301F, static_cast<u8>(address >> 8));
  }
  // Runs the chip with the master clock until it stops.
  void run_to_stop() {
    for (u64 t = 1; t < 100 && (g->sfr & kSfrGo); t++) gsu_catch_up(g, t * 1000000);
  }
  std::vector<u16> regs(int first, int last) const {
    std::vector<u16> out;
    for (int i = first; i <= last; i++) out.push_back(g->r[i].value);
    return out;
  }
};

template <typename T>
T* zeroed(size_t count = 1) {
  return static_cast<T*>(calloc(count, sizeof(T)));
}

// --- Breakpoint hooks --------------------------------------------------------

struct HookLog {
  bool redirect;
  u16 target;
  int calls = 0;
  u32 address = 0;
  Gsu* record = nullptr;
};

void log_hook(Gsu* g, u32 address, void* ctx) {
  HookLog* log = static_cast<HookLog*>(ctx);
  log->calls++;
  log->address = address;
  log->record = g;
  if (log->redirect) {
    g->redirect_requested = 1;
    g->redirect_address = log->target;
  }
}

// Bank 1 (ROM $8000): INC R1; INC R2; INC R3; STOP. At $0008: INC R4; STOP.
void load_counting_program(Board& b) {
  const u8 code[] = {0xD1, 0xD2, 0xD3, 0x00, 0x01, 0x01, 0x01, 0x01, 0xD4, 0x00, 0x01};
  memcpy(b.rom.data() + 0x8000, code, sizeof code);
}

TEST(GsuBreakpoint, HooksSeeTheInstructionAboutToRunAndMayRedirect) {
  constexpr u32 kNone = 0xFFFFFFFFu;
  struct Case {
    const char* name;
    u32 hook_address;  // kNone: no hook
    bool redirect;
    bool load_between;  // the run goes on from a state saved after INC R1
    int calls;
    std::vector<u16> r1_to_r4;
  } cases[] = {
      {"no hook", kNone, false, false, 0, {1, 1, 1, 0}},
      {"a hook in another bank", 0x000001, true, false, 0, {1, 1, 1, 0}},
      {"a hook that redirects", 0x010001, true, false, 1, {1, 0, 0, 1}},
      {"a hook that does not redirect", 0x010001, false, false, 1, {1, 1, 1, 0}},
      // The load leaves the hooks in place and points the breakpoint address
      // at the instruction waiting in the loaded pipeline.
      {"a state load between", 0x010001, true, true, 1, {1, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board b;
    load_counting_program(b);
    HookLog log{c.redirect, 0x0008};
    if (c.hook_address != kNone) {
      b.g->hooks = zeroed<GsuBreakpointHook>(2);
      b.g->hooks[0] = {0x010005, log_hook, &log};  // never reached
      b.g->hooks[1] = {c.hook_address, log_hook, &log};
      b.g->hook_count = b.g->hook_capacity = 2;
    }
    if (c.load_between) {
      Board donor;
      load_counting_program(donor);
      donor.start(1, 0);
      gsu_step(donor.g);  // the NOP left by power-on
      gsu_step(donor.g);  // INC R1
      std::vector<u8> block(kGsuStateSize);
      StateHandler out = state_mem_handler(block.data(), block.size(), true);
      gsu_handle_state(donor.g, &out);
      StateHandler in = state_mem_handler(block.data(), block.size(), false);
      gsu_handle_state(b.g, &in);
      ASSERT_EQ(b.g->hook_count, c.hook_address == kNone ? 0 : 2);
    } else {
      b.start(1, 0);
    }
    for (int i = 0; i < 100 && (b.g->sfr & kSfrGo); i++) gsu_step(b.g);
    EXPECT_FALSE(b.g->sfr & kSfrGo);
    EXPECT_EQ(log.calls, c.calls);
    EXPECT_EQ(b.regs(1, 4), c.r1_to_r4);
    if (c.calls) {
      EXPECT_EQ(log.address, c.hook_address);
      EXPECT_EQ(log.record, b.g);
    }
  }
}

}  // namespace
