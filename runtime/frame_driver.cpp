// runtime/frame_driver.cpp — the frame function of an interpreted title.
//
// A frame runs from wherever the last one stopped to the start of line 225,
// the beginning of vertical blank, so that the game's vertical-blank work
// falls into the next frame's NMI. Between floor runs the driver delivers
// IRQs and lets time pass without the CPU while the guest waits.
#include "runtime/frame_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console/bus.h"
#include "console/cart.h"
#include "console/dma.h"
#include "console/ppu.h"
#include "console/snes.h"
#include "base/state_io.h"
#include "coproc/cx4.h"
#include "coproc/gsu.h"
#include "coproc/sa1.h"
#include "runtime/floor.h"
#include "runtime/guest_bus.h"
#include "runtime/interp_cpu.h"
#include "runtime/runtime.h"

const char kStateWithoutRecord[] =
    "it holds no record of where the game stands, so the game would boot from reset instead of resuming";

namespace {

u32 g_resume_pc;  // 0: the guest has not started; the next frame begins at the reset vector
u8 g_waiting;     // the guest executed WAI and waits for an interrupt
u64 g_stall_owed; // master cycles of a general DMA's halt that a frame end cut off

constexpr u32 kMaxPasses = 1024;
constexpr u32 kMaxFinishRuns = 1200;

u16 read_vector(Snes* snes, u32 address) {
  return (u16)(snes_read(snes, address) | snes_read(snes, address + 1) << 8);
}

void catch_up_console() {
  snes_catch_up(g_snes, g_cpu.master_cycles);
  if (g_snes->cart) cart_catch_up(g_snes->cart, g_cpu.master_cycles);
}

// Pushes one byte as the core's own stack rule does: in emulation mode S stays
// in page 1, so an RTI (which pulls P, PC and PB in both modes) brings S back
// to where it was.
void push_byte(u8 value) {
  guest_write8(&g_cpu, 0x00, g_cpu.S, value);
  if (g_cpu.e)
    g_cpu.S = (u16)(((g_cpu.S - 1) & 0xFF) | 0x100);
  else
    g_cpu.S = (u16)(g_cpu.S - 1);
}

// Time passes without the CPU: to just past the next IRQ point when one is
// due within the line, else by one line.
void advance_without_cpu(u64 target) {
  if (g_cpu.master_cycles <= g_snes->master) {
    u32 n = snes_cycles_to_irq(g_snes);
    u64 step = (n >= 1 && n <= kDotsPerLine - 1) ? (u64)n + 1 : kDotsPerLine;
    g_cpu.master_cycles = std::min(g_cpu.master_cycles + step, target);
    runtime_refresh_mark();
  }
  catch_up_console();
}

// The owed part of a DMA halt passes first in a frame, as far as the frame
// goes; true while the CPU stays halted to the frame's end.
bool pass_owed_stall(u64 target) {
  if (g_stall_owed == 0) return false;
  const u64 room = target > g_cpu.master_cycles ? target - g_cpu.master_cycles : 0;
  const u64 run = std::min(g_stall_owed, room);
  g_stall_owed -= run;
  // Work RAM's refresh goes on through the halt: the floor charges it when
  // the CPU goes on.
  g_cpu.master_cycles += run;
  catch_up_console();
  return g_stall_owed != 0;
}

}  // namespace

void game_dma_stall(u64 cycles) {
  const u64 deadline = interp_bridge_deadline();
  if (deadline != 0 && g_cpu.master_cycles + cycles > deadline) {
    const u64 now = deadline > g_cpu.master_cycles ? deadline - g_cpu.master_cycles : 0;
    g_stall_owed += cycles - now;
    g_cpu.master_cycles += now;
    // The refresh that fell into this frame's part of the halt holds the
    // transfer up (it is owed with the rest) instead of pushing the CPU past
    // the frame's end.
    const u64 at = g_cpu.master_cycles;
    runtime_charge_refresh_stall();
    g_stall_owed += g_cpu.master_cycles - at;
    g_cpu.master_cycles = at;
    runtime_refresh_mark();
  } else {
    g_cpu.master_cycles += cycles;
  }
  if (g_snes) snes_catch_up(g_snes, g_cpu.master_cycles);
}

bool game_irq_pending() {
  if (!g_snes) return false;
  if (g_snes->irq_flag) return true;
  Cart* cart = g_snes->cart;
  if (!cart) return false;
  if (cart->gsu && cart->gsu->irq_line) return true;
  if (cart->cx4 && cx4_irq_line(cart->cx4)) return true;
  return cart->sa1 && sa1_irq_pending(cart->sa1);
}

void game_enter_interrupt(u16 vector, u64 deadline) {
  g_cpu.P = cpu_state_pack_p(&g_cpu);
  // The same four bytes in both modes, as the core's own interrupt entry
  // pushes them: PB, PC high, PC low, P.
  push_byte((u8)(g_resume_pc >> 16));
  push_byte((u8)(g_resume_pc >> 8));
  push_byte((u8)g_resume_pc);
  push_byte(g_cpu.P);
  g_cpu.i = 1;
  g_cpu.d = 0;
  g_cpu.P = cpu_state_pack_p(&g_cpu);

  interp_bridge_set_deadline(deadline);
  interp_bridge_run(&g_cpu, vector);
  interp_bridge_set_deadline(0);
  if (u32 pc = interp_bridge_resume_pc()) g_resume_pc = pc;
}

void game_run_frame() {
  Snes* snes = g_snes;
  if (!snes) return;
  u64 distance = snes_cycles_to_line(snes, 225);
  if (distance == 0) distance = kMasterPerFrame;
  const u64 target = snes->master + distance;
  const bool halted = pass_owed_stall(target);

  if (g_resume_pc == 0) {
    g_resume_pc = read_vector(snes, kVectorReset);
    snes_set_cycle_hdma(snes, false);
    snes_set_irq_timing(true);
    ppu_log_begin_frame(snes->ppu);
  } else {
    ppu_latch_overscan(snes->ppu);
    ppu_vblank_latch(snes->ppu);
    snes_set_cycle_hdma(snes, false);
    snes_set_irq_timing(true);
    ppu_log_begin_frame(snes->ppu);
    if (snes->nmi_enable && !halted) {
      snes->nmi_latch = 1;
      g_waiting = 0;
      game_enter_interrupt(read_vector(snes, kVectorNmi), target);
      snes->nmi_latch = 0;
    }
  }

  for (u32 passes = 0; !halted && passes < kMaxPasses && g_cpu.master_cycles < target;) {
    if (g_waiting && game_irq_pending()) g_waiting = 0;
    if (!g_waiting && (g_cpu.i || !game_irq_pending())) {
      interp_bridge_set_deadline(target);
      interp_bridge_run_scheduled(&g_cpu, g_resume_pc);
      interp_bridge_set_deadline(0);
      if (u32 pc = interp_bridge_resume_pc()) g_resume_pc = pc;
      if (interp_bridge_take_wai()) g_waiting = 1;
    }
    if (g_cpu.master_cycles >= target) break;
    ++passes;
    if (!g_cpu.i && game_irq_pending()) {
      g_waiting = 0;
      game_enter_interrupt(read_vector(snes, kVectorIrq), target);
    } else {
      advance_without_cpu(target);
    }
  }

  if (g_cpu.master_cycles < target) {
    g_cpu.master_cycles = target;
    runtime_refresh_mark();
    catch_up_console();
  }
  // The catch-up stops early at IRQ points; finish the console's frame.
  for (u32 k = 0; k < kMaxFinishRuns && snes->master < target; ++k) {
    u64 before = snes->master;
    snes_run_cycles(snes, std::min<u64>(target - snes->master, 0xFFFFFFFFull));
    if (snes->master == before) break;
  }
  if (snes->cart) cart_catch_up(snes->cart, g_cpu.master_cycles);
}

// The picture unit replays the frame's register log with the HDMA writes the
// DMA unit kept while the frame ran (ppu_render_frame).
void game_render_frame() {
  if (g_snes) ppu_render_frame(g_snes);
}

void game_reset_notify() {
  g_resume_pc = 0;
  g_waiting = 0;
  g_stall_owed = 0;
}

// ---- Where the guest stands, in a save state ------------------------------------
// "GRUN", a u32 payload length, then the resume PC (u32), the waiting flag,
// the guest's registers, the part of a DMA halt still owed (u64) and the
// guest time work-RAM refresh has not charged yet (u64), little-endian. The
// console's blocks hold the machine; without this block a state loaded
// before the guest reached the same place in its program (at start-up,
// during its boot) would run the loaded memory from the reset vector or from
// the boot code, and without the two times the loaded guest would keep the
// replaced frames' halt and refresh phase. Older records end after the
// open-bus byte or after the owed halt.
namespace {

constexpr u8 kGuestMagic[4] = {'G', 'R', 'U', 'N'};
constexpr u32 kGuestPayloadNoStall = 4 + 1 + 5 * 2 + 3 + 9 + 1;
constexpr u32 kGuestPayloadNoRefresh = kGuestPayloadNoStall + 8;
constexpr u32 kGuestPayload = kGuestPayloadNoRefresh + 8;
constexpr u32 kGuestBlock = 8 + kGuestPayload;
// A later record may carry more; what this build does not know is skipped.
constexpr u32 kGuestPayloadMax = 256;

struct BlockWriter {
  u8* p;
  void u8v(u8 v) { *p++ = v; }
  void u16v(u16 v) {
    u8v((u8)v);
    u8v((u8)(v >> 8));
  }
  void u32v(u32 v) {
    u16v((u16)v);
    u16v((u16)(v >> 16));
  }
  void u64v(u64 v) {
    u32v((u32)v);
    u32v((u32)(v >> 32));
  }
};

struct BlockReader {
  const u8* p;
  u8 u8v() { return *p++; }
  u16 u16v() {
    const u16 lo = u8v();
    return (u16)(lo | u8v() << 8);
  }
  u32 u32v() {
    const u32 lo = u16v();
    return lo | (u32)u16v() << 16;
  }
  u64 u64v() {
    const u64 lo = u32v();
    return lo | (u64)u32v() << 32;
  }
};

// The payload length of a record at p, or 0 when p holds none.
u32 record_payload(const u8* p) {
  BlockReader r = {p};
  for (u8 c : kGuestMagic)
    if (r.u8v() != c) return 0;
  const u32 payload = r.u32v();
  return payload >= kGuestPayloadNoStall && payload <= kGuestPayloadMax ? payload : 0;
}

// The record is the image's last block: the offset of the one that ends the
// image, or kNoRecord. The check before a load and the reader both find it
// here; the reader then asks that it start where the console's blocks end.
constexpr u64 kNoRecord = ~0ull;
u64 find_record(const u8* image, u64 length) {
  if (!image) return kNoRecord;
  for (u64 payload = kGuestPayloadNoStall; payload <= kGuestPayloadMax && 8 + payload <= length; ++payload) {
    const u64 at = length - 8 - payload;
    if (record_payload(image + at) == payload) return at;
  }
  return kNoRecord;
}

// True when the remaining bytes after the console's blocks are the start of
// a record the image ends before the record does: a state cut short, not
// one whose record is damaged.
bool record_cut_short(const u8* p, u64 remaining) {
  if (!p || remaining == 0 || memcmp(p, kGuestMagic, remaining < 4 ? size_t(remaining) : 4) != 0) return false;
  if (remaining < 8) return true;
  const u32 payload = BlockReader{p + 4}.u32v();
  return payload >= kGuestPayloadNoStall && payload <= kGuestPayloadMax && 8 + u64(payload) > remaining;
}

// The most a frame end can leave owed: the longest general DMA and the
// refresh that the cut charges to it (at most the lines one charge takes
// before it counts the interval as a jump of the clock). A record owing more
// would hold the CPU for good.
constexpr u64 kMostOwedHalt = kDmaLongestTransfer + kRefreshCyclesPerLine * kRefreshForgiveLines;
// The guest time a saved guest can have left to charge the refresh for:
// the time since its last charge, at most a whole owed halt and the frame
// it ends in.
constexpr u64 kMostRefreshPending = kMostOwedHalt + kMasterPerFrame;

struct GuestRecord {
  u32 resume_pc;
  u8 waiting;
  u8 regs[5 * 2 + 3];
  u8 flags[9];
  u8 open_bus;
  bool has_stall, has_refresh;
  u64 stall_owed, refresh_pending;
};

// Decodes the record at p; false with the reason when a field steering the
// guest's time or its program counter holds what no console can.
bool decode_record(const u8* p, GuestRecord* g, char* why, size_t why_size) {
  const u32 payload = record_payload(p);
  BlockReader r = {p + 8};
  g->resume_pc = r.u32v();
  g->waiting = r.u8v();
  for (u8& b : g->regs) b = r.u8v();
  for (u8& b : g->flags) b = r.u8v();
  g->open_bus = r.u8v();
  g->has_stall = payload >= kGuestPayloadNoRefresh;
  g->has_refresh = payload >= kGuestPayload;
  g->stall_owed = g->has_stall ? r.u64v() : 0;
  g->refresh_pending = g->has_refresh ? r.u64v() : 0;
  const char* bad = nullptr;
  u64 value = 0, most = 0;
  if (g->resume_pc > 0xFFFFFF) bad = "a resume point", value = g->resume_pc, most = 0xFFFFFF;
  else if (g->waiting > 1) bad = "a waiting flag", value = g->waiting, most = 1;
  else if (g->stall_owed > kMostOwedHalt) bad = "a DMA halt still owed", value = g->stall_owed, most = kMostOwedHalt;
  else if (g->refresh_pending > kMostRefreshPending)
    bad = "a refresh time still to charge", value = g->refresh_pending, most = kMostRefreshPending;
  for (u8 f : g->flags)
    if (!bad && f > 1) bad = "a processor flag", value = f, most = 1;
  if (!bad) return true;
  snprintf(why, why_size,
           "it is damaged: its record of where the game stands holds %s of %llu, beyond the most a console can "
           "hold (%llu)",
           bad, (unsigned long long)value, (unsigned long long)most);
  return false;
}

bool g_record_loaded;  // the load under way set the guest from its record

}  // namespace

void game_write_state(StateHandler* sh) {
  u8 block[kGuestBlock];
  BlockWriter w = {block};
  for (u8 c : kGuestMagic) w.u8v(c);
  w.u32v(kGuestPayload);
  w.u32v(g_resume_pc);
  w.u8v(g_waiting);
  for (u16 v : {g_cpu.A, g_cpu.X, g_cpu.Y, g_cpu.S, g_cpu.D}) w.u16v(v);
  for (u8 v : {g_cpu.DB, g_cpu.PB, cpu_state_pack_p(&g_cpu)}) w.u8v(v);
  for (u8 v : {g_cpu.m, g_cpu.x, g_cpu.e, g_cpu.n, g_cpu.v, g_cpu.z, g_cpu.c, g_cpu.i, g_cpu.d}) w.u8v(v);
  w.u8v(g_cpu.open_bus);
  w.u64v(g_stall_owed);
  w.u64v(runtime_refresh_pending());
  sh->transfer(sh, block, sizeof block);
}

// Called only when bytes follow the console's blocks: they must be the
// record, whole, ending the image, with fields a console can hold; anything
// else is refused by the dry run (the skip handler), before the live
// machine changes.
void game_read_state(StateHandler* sh, u32) {
  const u64 at = sh->buffer ? find_record(sh->buffer, sh->capacity) : kNoRecord;
  char why[192];
  GuestRecord g;
  bool ok = at != kNoRecord && at == sh->position;
  const u64 remaining = sh->capacity > sh->position ? sh->capacity - sh->position : 0;
  if (!ok) {
    if (at == kNoRecord && sh->buffer && record_cut_short(sh->buffer + sh->position, remaining))
      snprintf(why, sizeof why, "it is cut short");
    else if (at == kNoRecord)
      snprintf(why, sizeof why, "it is damaged: the %llu bytes after the console's blocks are not a record of where "
               "the game stands", (unsigned long long)remaining);
    else
      snprintf(why, sizeof why, "it is damaged: %lld bytes stand between the console's blocks and the record of "
               "where the game stands", (long long)(at - sh->position));
  } else {
    ok = decode_record(sh->buffer + at, &g, why, sizeof why);
  }
  if (!ok) {
    state_set_refusal(why);
    sh->error = 1;
    return;
  }
  u8 block[8 + kGuestPayloadMax];
  sh->transfer(sh, block, sh->capacity - sh->position);  // at most that: the record ends the image
  if (state_skipping(sh) || sh->error) return;
  BlockReader r = {g.regs};
  CpuState& cpu = g_cpu;
  for (u16* v : {&cpu.A, &cpu.X, &cpu.Y, &cpu.S, &cpu.D}) *v = r.u16v();
  for (u8* v : {&cpu.DB, &cpu.PB, &cpu.P}) *v = r.u8v();
  u8* const flags[] = {&cpu.m, &cpu.x, &cpu.e, &cpu.n, &cpu.v, &cpu.z, &cpu.c, &cpu.i, &cpu.d};
  for (int k = 0; k < 9; ++k) *flags[k] = g.flags[k];
  cpu.open_bus = g.open_bus;
  // The halt the live machine still owed belongs to the frames the load
  // replaces: the loaded one owes what was saved, nothing when the record
  // is older than the field.
  g_stall_owed = g.stall_owed;
  if (g.has_refresh) runtime_refresh_resume(g.refresh_pending);
  game_set_resume_state(g.resume_pc, g.waiting != 0);
  // The floor answers an interrupt's return with its own resume point: it
  // must stand there too, or the next NMI would send the guest back to where
  // it stood before the load.
  InterpBridgeState bridge;
  interp_bridge_save_state(&bridge);
  bridge.resume_pc = g_resume_pc;
  bridge.wai_flag = 0;
  interp_bridge_load_state(&bridge);
  g_record_loaded = true;
}

bool game_state_has_record(const u8* image, u64 length) { return find_record(image, length) != kNoRecord; }

// Before the guest's first frame (at start-up, after a reset) there is no
// place of its own to go on from: a state without the record would run its
// memory from the reset vector, a fresh boot over a loaded game. The loader
// asks this after its walk of the whole image, so an image cut short is
// refused as such first.
bool game_validate_state(const u8* image, u64 length) {
  g_record_loaded = false;
  if (g_resume_pc != 0 || game_state_has_record(image, length)) return true;
  state_set_refusal(kStateWithoutRecord);
  return false;
}

// A state without the record (one written before it existed) leaves the
// guest where it stands, but not the halt the replaced frames owed.
void game_after_state_load(u32) {
  if (!g_record_loaded) g_stall_owed = 0;
  g_record_loaded = false;
}

u32 game_resume_pc() { return g_resume_pc; }
bool game_waiting() { return g_waiting != 0; }

u64 game_dma_stall_owed() { return g_stall_owed; }
void game_set_dma_stall_owed(u64 cycles) { g_stall_owed = cycles; }

void game_set_resume_state(u32 resume_pc, bool waiting) {
  g_resume_pc = resume_pc & 0xFFFFFF;
  g_waiting = waiting ? 1 : 0;
}
