// The SuperFX's debugging and widescreen facilities: breakpoint hooks, the
// mirror core and the widescreen capture and replay, set up as a debugger or
// a title's widescreen data would set them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "coproc/gsu.h"
#include "base/state_io.h"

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
  std::vector<u8>* load = nullptr;  // a state the hook loads after asking to redirect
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
  if (log->load) {
    StateHandler in = state_mem_handler(log->load->data(), log->load->size(), false);
    gsu_handle_state(g, &in);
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
    bool load_in_hook;  // the hook loads that state after asking to redirect
    int calls;
    std::vector<u16> r1_to_r4;
  } cases[] = {
      {"no hook", kNone, false, false, false, 0, {1, 1, 1, 0}},
      {"a hook in another bank", 0x000001, true, false, false, 0, {1, 1, 1, 0}},
      {"a hook that redirects", 0x010001, true, false, false, 1, {1, 0, 0, 1}},
      {"a hook that does not redirect", 0x010001, false, false, false, 1, {1, 1, 1, 0}},
      // The load leaves the hooks in place and points the breakpoint address
      // at the instruction waiting in the loaded pipeline.
      {"a state load between", 0x010001, true, true, false, 1, {1, 0, 0, 1}},
      // A load cancels the redirect asked for before it: the loaded state
      // runs on as it stands.
      {"a state load in the hook after a redirect", 0x010001, true, false, true, 1, {1, 1, 1, 0}},
  };
  // A state saved after INC R1, the next instruction INC R2 in its pipeline.
  std::vector<u8> after_inc_r1(kGsuStateSize);
  {
    Board donor;
    load_counting_program(donor);
    donor.start(1, 0);
    gsu_step(donor.g);  // the NOP left by power-on
    gsu_step(donor.g);  // INC R1
    donor.g->r[5].value = 0x55;  // so that the block differs from the hook's moment
    StateHandler out = state_mem_handler(after_inc_r1.data(), after_inc_r1.size(), true);
    gsu_handle_state(donor.g, &out);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board b;
    load_counting_program(b);
    HookLog log{c.redirect, 0x0008};
    if (c.load_in_hook) log.load = &after_inc_r1;
    if (c.hook_address != kNone) {
      b.g->hooks = zeroed<GsuBreakpointHook>(2);
      b.g->hooks[0] = {0x010005, log_hook, &log};  // never reached
      b.g->hooks[1] = {c.hook_address, log_hook, &log};
      b.g->hook_count = b.g->hook_capacity = 2;
    }
    if (c.load_between) {
      StateHandler in = state_mem_handler(after_inc_r1.data(), after_inc_r1.size(), false);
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

// --- Mirror core -------------------------------------------------------------

struct MirrorLog {
  std::vector<u8> patch;  // written over the RAM copy at offset 0
  u8 armed;
  Board* board;
  int starts = 0, completions = 0;
  bool copy_was_primary_ram = false;
  Gsu* completed = reinterpret_cast<Gsu*>(1);
  u16 mirror_r1 = 0;
};

u8 mirror_started(void* ctx, Gsu* primary, u8* ram_copy) {
  MirrorLog* log = static_cast<MirrorLog*>(ctx);
  log->starts++;
  EXPECT_EQ(primary, log->board->g);
  log->copy_was_primary_ram = memcmp(ram_copy, log->board->ram.data(), log->board->ram.size()) == 0;
  std::copy(log->patch.begin(), log->patch.end(), ram_copy);
  return log->armed;
}

void mirror_completed(void* ctx, Gsu* mirror) {
  MirrorLog* log = static_cast<MirrorLog*>(ctx);
  log->completions++;
  log->completed = mirror;
  if (mirror) log->mirror_r1 = mirror->r[1].value;
}

TEST(GsuMirrorCore, RerunsTheTriggeredProgramOverItsOwnRamCopy) {
  // RAM $0000: IWT R1, #$1234; STOP.
  const std::vector<u8> program = {0xF1, 0x34, 0x12, 0x00, 0x01};
  const std::vector<u8> other_value = {0xF1, 0x78, 0x56};
  const std::vector<u8> endless = {0x05, 0xFE, 0x01};  // BRA to itself, NOP
  struct Case {
    const char* name;
    u16 trigger;
    std::vector<u8> patch;
    u8 armed;
    int starts, completions;
    bool limited;  // the completion came with null
  } cases[] = {
      {"armed: runs to its own STOP", 0x0000, other_value, 1, 1, 1, false},
      {"not armed", 0x0000, other_value, 0, 1, 0, false},
      {"a start elsewhere", 0x0010, other_value, 1, 0, 0, false},
      {"endless: stopped by the step limit", 0x0000, endless, 1, 1, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board b;
    std::copy(program.begin(), program.end(), b.ram.begin());
    MirrorLog log{c.patch, c.armed, &b};
    GsuMirrorCore* m = zeroed<GsuMirrorCore>();
    m->trigger_bank = 0x70;
    m->trigger_address = c.trigger;
    m->start = mirror_started;
    m->start_ctx = &log;
    m->complete = mirror_completed;
    m->complete_ctx = &log;
    b.g->mirror = m;
    b.g->replay_mode = kGsuReplayMirror;
    gsu_catch_up(b.g, 0);
    b.start(0x70, 0);
    EXPECT_EQ(log.starts, c.starts);
    EXPECT_EQ(m->armed, c.starts ? c.armed : 0);
    EXPECT_EQ(log.copy_was_primary_ram, c.starts > 0);
    b.run_to_stop();
    EXPECT_EQ(b.g->r[1].value, 0x1234);
    EXPECT_EQ(b.ram[1], 0x34);  // the primary's RAM is its own
    EXPECT_EQ(log.completions, c.completions);
    EXPECT_EQ(m->armed, 0);
    EXPECT_EQ(m->run, 0);
    if (c.completions && !c.limited) {
      EXPECT_EQ(log.completed, &m->core);
      EXPECT_EQ(log.mirror_r1, 0x5678);
      EXPECT_EQ(m->core.ram, m->ram);
    }
    if (c.limited) {
      EXPECT_EQ(log.completed, nullptr);
      EXPECT_TRUE(m->core.sfr & kSfrGo);
    }
  }
}

TEST(GsuMirrorCore, AStateLoadAndAResetKeepTheSetUp) {
  Board b;
  MirrorLog log{{}, 1, &b};
  GsuMirrorCore* m = zeroed<GsuMirrorCore>();
  m->trigger_bank = 0x70;
  m->start = mirror_started;
  m->start_ctx = &log;
  b.g->mirror = m;
  b.g->replay_mode = kGsuReplayMirror;
  GsuBreakpointHook* hooks = zeroed<GsuBreakpointHook>();
  b.g->hooks = hooks;
  b.g->hook_count = b.g->hook_capacity = 1;
  b.g->capture.extra_columns = 32;
  b.g->capture.rows = 168;
  std::vector<u8> block(kGsuStateSize);
  StateHandler out = state_mem_handler(block.data(), block.size(), true);
  gsu_handle_state(b.g, &out);
  b.start(0x70, 0);
  ASSERT_EQ(m->armed, 1);

  auto expect_set_up_kept = [&] {
    EXPECT_EQ(b.g->replay_mode, kGsuReplayMirror);
    EXPECT_EQ(b.g->mirror, m);
    EXPECT_EQ(b.g->hooks, hooks);
    EXPECT_EQ(b.g->hook_count, 1);
    EXPECT_EQ(b.g->capture.extra_columns, 32);
  };
  StateHandler in = state_mem_handler(block.data(), block.size(), false);
  gsu_handle_state(b.g, &in);
  ASSERT_FALSE(b.g->sfr & kSfrGo);
  expect_set_up_kept();
  EXPECT_EQ(m->armed, 1);  // the load touches nothing outside the block
  EXPECT_EQ(b.g->capture.rows, 168);

  gsu_reset(b.g);
  expect_set_up_kept();
  EXPECT_EQ(m->armed, 0);  // an old start never runs after a reset
  EXPECT_EQ(b.g->capture.rows, 0);  // of the capture settings only the extra columns stay
}

// --- Widescreen capture and replay -------------------------------------------

// Plots one row with COLR $21 dithered, from the column in RAM word $1000 to
// the one in $1002, on the row in $1004.
const u8 kRowProgram[] = {
    0x3D, 0xF1, 0x00, 0x10,  // 0: LM R1, ($1000)
    0x3D, 0xF3, 0x02, 0x10,  // 4: LM R3, ($1002)
    0x3D, 0xF2, 0x04, 0x10,  // 8: LM R2, ($1004)
    0xA0, 0x02, 0x3D, 0x4E,  // 12: IBT R0, #2; CMODE (dither)
    0xA0, 0x21, 0x4E,        // 16: IBT R0, #$21; COLOR
    0x4C,                    // 19: PLOT
    0xB3, 0x3F, 0x61,        // 20: FROM R3; CMP R1
    0x0D, 0xFA, 0x01,        // 23: BCS 19; NOP
    0x00, 0x01,              // 26: STOP
};

struct Widescreen {
  Board b;
  Widescreen(u16 a, u16 last, u16 row, u16 extra) {
    memcpy(b.rom.data(), kRowProgram, sizeof kRowProgram);
    set_word(0x1000, a);
    set_word(0x1002, last);
    set_word(0x1004, row);
    Gsu* g = b.g;
    gsu_write_reg(g, 0x303A, 0x01);  // 4 bits per pixel, 128 lines
    g->replay_mode = kGsuReplayWidescreen;
    g->side_colour = zeroed<u8>(kGsuSideBufferSize);
    g->side_coverage = zeroed<u8>(kGsuSideBufferSize);
    memset(g->side_colour, 0xEE, kGsuSideBufferSize);
    memset(g->side_coverage, 0xEE, kGsuSideBufferSize);
    g->saved_record = zeroed<Gsu>();
    g->saved_ram = zeroed<u8>(b.ram.size());
    GsuCapture& c = g->capture;
    c.extra_columns = extra;
    c.rows = 2;
    c.ram_offset[0] = 0x1000;
    c.ram_offset[1] = 0x1002;
    c.clear[0] = 0x1004;  // the replay draws on row 0
    c.clear_count = 1;
    gsu_catch_up(g, 0);
  }
  void set_word(u32 offset, u16 v) {
    b.ram[offset] = static_cast<u8>(v);
    b.ram[offset + 1] = static_cast<u8>(v >> 8);
  }
  std::vector<u8> side(const u8* buffer, u32 count) const { return std::vector<u8>(buffer, buffer + count); }
};

TEST(GsuWidescreen, TheWidthRuleDecidesWhetherAStartIsCaptured) {
  struct Case {
    const char* name;
    u16 a, b, extra, trigger;
    bool captured;
  } cases[] = {
      {"last column before the first", 5, 4, 3, 0, false},
      {"one column", 4, 4, 3, 0, true},
      {"800 columns", 0, 1, 399, 0, true},
      {"801 columns", 0, 2, 399, 0, false},
      {"no extra columns", 0, 4, 0, 0, false},
      {"a start elsewhere", 0, 4, 3, 0x40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Widescreen w(c.a, c.b, 1, c.extra);
    Gsu* g = w.b.g;
    g->capture.trigger_r15 = c.trigger;
    w.b.start(0, 0);
    EXPECT_EQ(g->capture.captured, c.captured ? 1 : 0);
    if (c.captured) {
      EXPECT_EQ(g->capture.width, 2 * c.extra + c.b + 1);
      EXPECT_EQ(memcmp(g->saved_ram, w.b.ram.data(), w.b.ram.size()), 0);
      EXPECT_TRUE(g->saved_record->sfr & kSfrGo);
    } else {
      EXPECT_EQ(g->capture.width, 0);
      EXPECT_EQ(g->saved_record->sfr, 0);
    }
    w.b.run_to_stop();
    EXPECT_EQ(g->capture.captured, 0);
    EXPECT_EQ(g->capture.replay_result, c.captured ? 1 : 0);
    if (!c.captured) {
      EXPECT_EQ(g->side_colour[0], 0xEE);  // no replay touched it
    }
  }
}

TEST(GsuWidescreen, TheReplayDrawsTheWiderRowIntoTheSideBuffers) {
  // Columns 2..5 on row 1, three extra columns each side: 12 columns.
  Widescreen w(2, 5, 1, 3);
  Gsu* g = w.b.g;
  // Already drawn before the start: pixel (0, 0) in colour 7.
  w.b.ram[0] = w.b.ram[1] = w.b.ram[16] = 0x80;
  w.b.start(0, 0);
  ASSERT_EQ(g->capture.captured, 1);
  w.b.run_to_stop();
  EXPECT_EQ(g->capture.replay_result, 1);

  // The plain run drew columns 2..5 of row 1 into RAM, dithered by x ^ y.
  gsu_pixel_cache_flush(g, &g->pixel_cache[1]);
  gsu_pixel_cache_flush(g, &g->pixel_cache[0]);
  for (u8 x = 2; x <= 5; x++) EXPECT_EQ(gsu_read_pixel(g, x, 1, false), (x ^ 1) & 1 ? 2 : 1) << int(x);
  EXPECT_EQ(w.b.ram[0x1000], 2);  // the replay's columns stayed in its scratch RAM
  EXPECT_EQ(w.b.ram[0x1004], 1);

  // The replay drew columns 3 + 2 .. 2 x 3 + 5 on row 0 (the clear list zeroed
  // the row), dithered as the narrow picture was; the old pixel moved to
  // column 3.
  const std::vector<u8> colour = {0, 0, 0, 7, 0, 1, 2, 1, 2, 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<u8> coverage = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(w.side(g->side_colour, 24), colour);
  EXPECT_EQ(w.side(g->side_coverage, 24), coverage);
  u32 stray = 0;
  for (u32 i = 24; i < kGsuSideBufferSize; i++) stray += g->side_colour[i] | g->side_coverage[i];
  EXPECT_EQ(stray, 0u);
}

// A side-buffer row is exactly the capture's width: a PLOT one column past
// it must not wrap into the next row.
TEST(GsuWidescreen, SidePlotsStayInsideTheCapturedColumnsAndRows) {
  const struct Case {
    u16 x, y;
    i32 index;  // -1: nothing drawn
  } cases[] = {{11, 0, 11}, {12, 0, -1}, {0, 1, 12}, {11, 1, 23}, {12, 1, -1}, {0, 2, -1}};
  for (const Case& c : cases) {
    Board b;
    Gsu* g = b.g;
    g->side_colour = zeroed<u8>(kGsuSideBufferSize);
    g->side_coverage = zeroed<u8>(kGsuSideBufferSize);
    g->capture.width = 12;
    g->capture.rows = 2;
    g->colr = 5;
    g->r[1].value = c.x;
    g->r[2].value = c.y;
    gsu_execute_side(g, 0x4C);  // PLOT
    for (i32 i = 0; i < static_cast<i32>(kGsuSideBufferSize); i++) {
      const u8 want = i == c.index ? 1 : 0;
      ASSERT_EQ(g->side_colour[i], want * 5) << c.x << "," << c.y << " at " << i;
      ASSERT_EQ(g->side_coverage[i], want) << c.x << "," << c.y << " at " << i;
    }
    EXPECT_EQ(g->r[1].value, c.x + 1);
  }
}

TEST(GsuWidescreen, AReplayThatNeverStopsIsGivenUp) {
  Widescreen w(0, 4, 0, 3);
  Gsu* g = w.b.g;
  const u8 endless[] = {0x05, 0xFE, 0x01};  // $40: BRA to itself, NOP
  memcpy(w.b.rom.data() + 0x40, endless, sizeof endless);
  g->capture.trigger_r15 = 0x40;
  w.b.start(0, 0x40);
  ASSERT_EQ(g->capture.captured, 1);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(gsu_widescreen_replay(g));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[superfx] widescreen replay exceeded guard\n");
}

}  // namespace
