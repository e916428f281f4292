// console/snes.cpp — the console record: creation and reset, the scanline
// timing that moves the beam and fires the per-line and per-frame events, the
// catch-up to the guest clock, the console's save-state blocks and the
// emulation lock shared with the audio thread.
#include "console/snes.h"

#include <SDL3/SDL_mutex.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "console/apu.h"
#include "console/audio_stats.h"
#include "base/byte_order.h"
#include "console/cart.h"
#include "base/console_hooks.h"
#include "console/cpu_io.h"
#include "console/dma.h"
#include "console/input.h"
#include "console/io_bridge.h"
#include "console/ppu.h"
#include "base/state_io.h"

Snes* g_snes;

namespace {

// Process-wide console settings.
bool g_irq_timing = true;
SnesDmaStallHook g_dma_stall_hook = nullptr;
SnesWriteObserver g_write_hook = nullptr;
u32 g_state_version = kSnesStateVersion;
// Nothing sets this; it exists so a developer can freeze the console's clock
// while the guest runs (snes_catch_up then does nothing).
bool g_catch_up_disabled = false;

u64 g_apu_catch_up_calls = 0;
u64 g_apu_catch_up_cycles = 0;

constexpr u32 kLastVisibleLine = 224;
constexpr u32 kFirstVblankLine = 225;
// One APU catch-up never runs more than this many SPC700 cycles.
constexpr f64 kApuBudgetCap = 10000.0;

bool any_irq_enabled(const Snes* s) { return s->hirq_enable || s->virq_enable; }

bool hdma_running(const Snes* s) { return s->dma && s->dma->hdma_channels; }

// One line boundary: dot is 1364, the line ends. `events` separates the cycle
// runner from the quiet beam move of the $4212 poll.
void end_of_line(Snes* s, bool events) {
  s->dot = 0;
  if (s->line == kLastVisibleLine) {
    s->nmi_flag = 1;
    ppu_log_swap_frame();
  }
  s->line++;
  if (s->line >= kLinesPerFrame) {
    s->line = 0;
    s->nmi_flag = 0;
    if (events) {
      if (s->dma) dma_hdma_init_frame(s->dma);
      if (any_irq_enabled(s) && !s->irq_fired) {
        s->quiet_frames++;
        s->quiet_vtime = (i16)s->vtime;
      }
    }
    s->irq_fired = 0;
  }
}

// The step's length: to the end of the line, cut at the HDMA dot on visible
// lines unless the caller knows no channel runs HDMA (nothing happens there
// then).
u64 step_length(const Snes* s, u64 left, bool hdma_point = true) {
  u64 step = kDotsPerLine - s->dot;
  if (hdma_point && s->line <= kLastVisibleLine && s->dot < kHdmaDot) step = kHdmaDot - s->dot;
  return left < step ? left : step;
}

[[gnu::noinline]] void start_auto_joypad_read(Snes* s) {
  s->joypad_busy = kAutoJoypadCycles;
  input_auto_read(s);
}

// The automatic joypad read starts at the first dot of vblank.
inline bool auto_joypad_starts_here(const Snes* s) {
  return s->dot == 0 && s->line == kFirstVblankLine && s->auto_joypad;
}

// The read in progress moves on by `cycles`.
inline void count_down_joypad(Snes* s, u64 cycles) {
  if (const u16 busy = s->joypad_busy) s->joypad_busy = cycles >= busy ? 0 : (u16)(busy - cycles);
}

// Kept inline: every catch-up takes it, and it rarely has anything to do.
[[gnu::always_inline]] inline void start_step_joypad(Snes* s, u64 step) {
  if (auto_joypad_starts_here(s)) start_auto_joypad_read(s);
  count_down_joypad(s, step);
}

// Masks and clamps what a state load put into fields used as indices, counts
// or loop bounds, so a damaged state cannot walk the beam or the WRAM port
// out of range.
void sanitize_loaded_timing(Snes* s) {
  if (s->dot >= kDotsPerLine) s->dot = kDotsPerLine - 1;
  if (s->line >= kLinesPerFrame) s->line = kLinesPerFrame - 1;
  s->htime &= 0x1FF;
  s->vtime &= 0x1FF;
  // NaN and negative budgets run nothing; no catch-up runs more than the cap.
  if (!(s->apu_budget >= 0.0)) s->apu_budget = 0.0;
  if (s->apu_budget > kApuBudgetCap) s->apu_budget = kApuBudgetCap;
  if (s->joypad_busy > kAutoJoypadCycles) s->joypad_busy = kAutoJoypadCycles;
}

void pack_timing(const Snes* s, u8* b) {
  memset(b, 0, kSnesTimingBlockSize);
  write_le16(b + 0, s->dot);
  write_le16(b + 2, s->line);
  u64 budget_bits;
  memcpy(&budget_bits, &s->apu_budget, 8);
  write_le64(b + 8, budget_bits);
  b[16] = s->hirq_enable;
  b[17] = s->virq_enable;
  b[18] = s->nmi_enable;
  write_le16(b + 20, s->htime);
  write_le16(b + 22, s->vtime);
  b[24] = s->nmi_latch;
  b[25] = s->irq_flag;
  write_le32(b + 28, (u32)s->irq_count);
  write_le32(b + 32, (u32)s->quiet_frames);
  write_le16(b + 36, (u16)s->quiet_vtime);
  b[38] = s->irq_fired;
  write_le32(b + 40, (u32)s->missed_count);
  write_le32(b + 44, s->missed_point);
  write_le16(b + 48, (u16)s->missed_line);
  write_le16(b + 50, (u16)s->missed_late);
  write_le32(b + 52, (u32)s->late_vtime_count);
  write_le16(b + 56, s->late_vtime);
  write_le16(b + 58, s->late_vtime_line);
  write_le64(b + 64, s->reserved[0]);
  write_le64(b + 72, s->reserved[1]);
  b[80] = s->in_vblank;
  b[81] = s->cycle_hdma_off;
  b[82] = s->auto_joypad;
  write_le16(b + 84, s->joypad_busy);
  b[86] = s->wrio_bit7;
  b[87] = s->wrmpya;
  write_le16(b + 88, s->rdmpy);
  write_le16(b + 90, s->wrdiv);
  write_le16(b + 92, s->rddiv);
}

// Bytes 0-25 are common to both layouts.
void unpack_timing_head(Snes* s, const u8* b) {
  s->dot = read_le16(b + 0);
  s->line = read_le16(b + 2);
  u64 budget_bits = read_le64(b + 8);
  memcpy(&s->apu_budget, &budget_bits, 8);
  s->hirq_enable = b[16];
  s->virq_enable = b[17];
  s->nmi_enable = b[18];
  s->htime = read_le16(b + 20);
  s->vtime = read_le16(b + 22);
  s->nmi_latch = b[24];
  s->irq_flag = b[25];
}

void unpack_timing(Snes* s, const u8* b) {
  unpack_timing_head(s, b);
  s->irq_count = (i32)read_le32(b + 28);
  s->quiet_frames = (i32)read_le32(b + 32);
  s->quiet_vtime = (i16)read_le16(b + 36);
  s->irq_fired = b[38];
  s->missed_count = (i32)read_le32(b + 40);
  s->missed_point = read_le32(b + 44);
  s->missed_line = (i16)read_le16(b + 48);
  s->missed_late = (i16)read_le16(b + 50);
  s->late_vtime_count = (i32)read_le32(b + 52);
  s->late_vtime = read_le16(b + 56);
  s->late_vtime_line = read_le16(b + 58);
  s->reserved[0] = read_le64(b + 64);
  s->reserved[1] = read_le64(b + 72);
  s->in_vblank = b[80];
  s->cycle_hdma_off = b[81];
  s->auto_joypad = b[82];
  s->joypad_busy = read_le16(b + 84);
  s->wrio_bit7 = b[86];
  s->wrmpya = b[87];
  s->rdmpy = read_le16(b + 88);
  s->wrdiv = read_le16(b + 90);
  s->rddiv = read_le16(b + 92);
}

void unpack_timing_old(Snes* s, const u8* b) {
  unpack_timing_head(s, b);
  snes_clear_irq_statistics(s);
  s->reserved[0] = s->reserved[1] = 0;
  s->cycle_hdma_off = 0;
  s->wrio_bit7 = 0;
  s->wrmpya = 0;
  s->in_vblank = b[26];
  s->auto_joypad = b[27];
  s->joypad_busy = read_le16(b + 28);
  s->rdmpy = read_le16(b + 32);
  s->wrdiv = read_le16(b + 34);
  s->rddiv = read_le16(b + 36);
}

void handle_timing_block(Snes* s, StateHandler* sh, bool old_layout) {
  u8 block[kSnesTimingBlockSize];
  if (sh->writing) {
    pack_timing(s, block);
    sh->transfer(sh, block, kSnesTimingBlockSize);
    return;
  }
  u32 size = old_layout ? kSnesTimingBlockSizeOld : kSnesTimingBlockSize;
  memset(block, 0, sizeof block);
  sh->transfer(sh, block, size);
  if (sh->error || state_skipping(sh)) return;
  if (old_layout)
    unpack_timing_old(s, block);
  else
    unpack_timing(s, block);
}

}  // namespace

// ---- register block --------------------------------------------------------

SnesCpuRegs* snes_cpu_regs_new() { return (SnesCpuRegs*)calloc(1, sizeof(SnesCpuRegs)); }

void snes_cpu_regs_reset(SnesCpuRegs* r) {
  memset(r, 0, sizeof *r);
  r->s = 0x0100;
  r->i = r->x_flag = r->m = r->e = 1;
}

void snes_cpu_regs_handle_state(SnesCpuRegs* r, StateHandler* sh) {
  sh->transfer(sh, r, sizeof *r);
}

// ---- creation and reset ----------------------------------------------------

Snes* snes_new(u8* wram) {
  Snes* s = (Snes*)calloc(1, sizeof(Snes));
  if (!s) return nullptr;
  s->wram = wram;
  s->cpu_regs = snes_cpu_regs_new();
  s->apu = apu_new();
  s->dma = dma_new(s);
  s->ppu = ppu_new(s);
  s->cart = cart_new(s);
  if (s->cart) cart_set_clock_pointer(s->cart, &s->master);
  return s;
}

void snes_clear_irq_statistics(Snes* s) {
  s->irq_count = s->quiet_frames = 0;
  s->quiet_vtime = 0;
  s->irq_fired = 0;
  s->missed_count = 0;
  s->missed_point = 0;
  s->missed_line = s->missed_late = 0;
  s->late_vtime_count = 0;
  s->late_vtime = s->late_vtime_line = 0;
}

void snes_reset(Snes* s, bool hard) {
  if (s->cart) cart_reset(s->cart);
  if (s->cpu_regs) snes_cpu_regs_reset(s->cpu_regs);
  if (s->apu) apu_reset(s->apu);
  if (s->dma) dma_reset(s->dma);
  if (s->ppu) ppu_reset(s->ppu);
  ppu_log_reset();
  // MEMSEL and HDMAEN read 0 after a reset: ROM is slow until the game asks.
  io_set_fastrom_bit(0);
  snes_set_last_hdmaen(0);
  if (hard && s->wram) memset(s->wram, 0, kWramSize);
  s->htime = s->vtime = 0x1FF;
  s->wram_port = 0;
  s->dot = s->line = 0;
  s->apu_budget = 0.0;
  s->hirq_enable = s->virq_enable = s->nmi_enable = 0;
  s->nmi_latch = s->irq_flag = s->nmi_flag = 0;
  s->in_vblank = 0;
  s->auto_joypad = 0;
  s->joypad_busy = 0;
  s->strobe = 0;
  s->serial_count1 = s->serial_count2 = 0;
  s->latched1 = s->latched2 = 0;
  input_reset();
  s->wrio_bit7 = 0;
  s->wrmpya = 0xFF;
  s->rdmpy = 0xFE01;
  s->wrdiv = 0xFFFF;
  s->rddiv = 0x0101;
}

// ---- timing ----------------------------------------------------------------

u64 snes_cycle_runner(Snes* s, u64 n) {
  u64 consumed = 0;
  const bool irq_check = g_irq_timing && any_irq_enabled(s);
  // Which channels run HDMA only changes with an HDMAEN write, which nothing
  // in a step makes but a general DMA (from the B bus into $420C): while
  // neither runs, a visible line is a single step.
  const bool hdma_point = (s->dma && s->dma->busy) || hdma_running(s);
  while (consumed < n) {
    u64 step = step_length(s, n - consumed, hdma_point);
    start_step_joypad(s, step);

    if (irq_check) {
      bool line_match = !s->virq_enable || s->line == s->vtime;
      u32 irq_dot = s->hirq_enable ? (u32)s->htime * 4 : 0;
      if (line_match && irq_dot < kDotsPerLine) {
        u32 start = s->dot;
        if (irq_dot < start) {
          u32 point = (u32)s->line << 16 | irq_dot;
          if (!s->irq_fired && point != s->missed_point) {
            s->missed_count++;
            s->missed_point = point;
            s->missed_line = (i16)s->line;
            s->missed_late = (i16)(start - irq_dot);
          }
        } else if (irq_dot < start + step) {
          s->irq_count++;
          s->irq_flag = 1;
          s->irq_fired = 1;
          if (s->dma && s->dma->busy) dma_run(s->dma, irq_dot - start + 1);
          s->dot = (u16)(irq_dot + 1);
          s->in_vblank = s->line >= kFirstVblankLine;
          return consumed + (irq_dot - start + 1);
        }
      }
    }

    if (s->dma && s->dma->busy) dma_run(s->dma, step);
    s->dot = (u16)(s->dot + step);
    consumed += step;
    if (hdma_point && s->dot == kHdmaDot && s->line <= kLastVisibleLine) {
      // HDMA runs in the console's time either way; while the frame-end
      // render draws the picture, it makes the units' B-bus writes then.
      if (s->dma) {
        if (s->cycle_hdma_off)
          dma_hdma_line_recorded(s->dma, s->line);
        else
          dma_hdma_line(s->dma);
      }
      continue;
    }
    if (s->dot >= kDotsPerLine) end_of_line(s, true);
  }
  s->in_vblank = s->line >= kFirstVblankLine;
  return consumed;
}

// Out of line: only a program polling $4212 outside the interpreter floor
// comes here.
[[gnu::noinline]] void snes_advance_beam_quietly(Snes* s, u64 n) {
  u64 done = 0;
  while (done < n) {
    u64 step = step_length(s, n - done);
    start_step_joypad(s, step);
    s->dot = (u16)(s->dot + step);
    done += step;
    if (s->dot >= kDotsPerLine) end_of_line(s, false);
  }
  s->in_vblank = s->line >= kFirstVblankLine;
}

// One runner call: like the catch-up it stops one cycle past an IRQ point, and
// the frame driver calls again until the frame is done.
void snes_run_cycles(Snes* s, u64 n) { s->master += snes_cycle_runner(s, n); }

namespace {

// Master cycles the beam can move from where it stands with nothing to do on
// the way: to the HDMA dot or the line's end, and none while an IRQ point is
// watched or a general DMA runs (both take the cycle runner).
u64 quiet_span(const Snes* s) {
  if ((g_irq_timing && any_irq_enabled(s)) || (s->dma && s->dma->busy)) return 0;
  const u32 end = s->line <= kLastVisibleLine && s->dot < kHdmaDot ? kHdmaDot : kDotsPerLine;
  return end - s->dot;
}

// Everything but the quiet catch-up: out of line, so that the common call
// saves no registers.
[[gnu::noinline]] void catch_up_through_events(Snes* s, u64 target) {
  while (s->master < target) {
    u64 diff = target - s->master;
    u64 chunk = diff > 0xFFFFFFFFull ? 0xFFFFFFFFull : diff;
    u64 ran = snes_cycle_runner(s, chunk);
    s->master += ran;
    // Stopped one cycle past an IRQ point. The CPU cannot take it while a
    // general DMA halts it, so the transfer goes on to the target first.
    if (ran < chunk && !(s->dma && s->dma->busy)) break;
  }
}

// The runner's walk when nothing but the line ends lies on the way (no IRQ
// point watched, no general DMA, no channel running HDMA): a step to each
// line's end, with the line's events, and the master counter moved once at
// the end, as one runner call does.
[[gnu::noinline]] void walk_line_by_line(Snes* s, u64 owed) {
  const u64 target = s->master + owed;
  while (owed) {
    const u64 step = step_length(s, owed, false);
    start_step_joypad(s, step);
    s->dot = (u16)(s->dot + step);
    owed -= step;
    if (s->dot >= kDotsPerLine) end_of_line(s, true);
  }
  s->in_vblank = s->line >= kFirstVblankLine;
  s->master = target;
}

// The same walk over one line end that is no frame edge (not the end of
// line 224, which raises NMI and swaps the frame log, nor of the frame's
// last line), with no automatic joypad read starting on the way: the two
// steps' sum, worked out at once with no call.
void catch_up_line_by_line(Snes* s, u64 owed) {
  const u32 dot = s->dot, line = s->line;
  const u32 to_end = kDotsPerLine - dot;
  const bool one_plain_end = owed >= to_end && owed - to_end < kDotsPerLine &&
                             line != kLastVisibleLine && line != kLinesPerFrame - 1 &&
                             !auto_joypad_starts_here(s);
  if (!one_plain_end) {
    walk_line_by_line(s, owed);
    return;
  }
  count_down_joypad(s, owed);
  s->dot = (u16)(owed - to_end);
  s->line = (u16)(line + 1);
  s->in_vblank = s->line >= kFirstVblankLine;
  s->master += owed;
}

}  // namespace

void snes_catch_up(Snes* s, u64 target) {
  if (g_catch_up_disabled || !s) return;
  if (target <= s->master) {
    s->master = target;
    return;
  }
  // Most catch-ups move the beam a few cycles within one step, with no IRQ
  // point to watch: that is the runner's first iteration and nothing else.
  const u64 owed = target - s->master;
  const u64 span = quiet_span(s);
  if (owed < span) {
    // The automatic joypad read starting here is left to the runner, so
    // that this path calls nothing and saves no registers.
    if (auto_joypad_starts_here(s)) {
      catch_up_through_events(s, target);
      return;
    }
    count_down_joypad(s, owed);
    s->dot = (u16)(s->dot + owed);
    s->in_vblank = s->line >= kFirstVblankLine;
    s->master = target;
    return;
  }
  // Past the line's end with nothing else to do there: the deferred
  // catch-up of a program that polls the beam lands here about once a line.
  // (A span of 0 means an IRQ point is watched or a general DMA runs; the
  // runner takes at most 2^32 - 1 cycles a call.)
  if (span && owed <= 0xFFFFFFFFull && !hdma_running(s)) {
    catch_up_line_by_line(s, owed);
    return;
  }
  catch_up_through_events(s, target);
}

u64 snes_next_event(const Snes* s) {
  const u32 dot = s->dot;
  u32 until = kDotsPerLine;
  if (s->dma && s->dma->busy) return s->master;
  if (s->line <= kLastVisibleLine && dot < kHdmaDot && hdma_running(s)) until = kHdmaDot;
  if (s->auto_joypad && s->line == kFirstVblankLine && dot == 0) until = dot;
  if (g_irq_timing && any_irq_enabled(s)) {
    const bool line_match = !s->virq_enable || s->line == s->vtime;
    const u32 irq_dot = s->hirq_enable ? (u32)s->htime * 4 : 0;
    if (line_match && irq_dot >= dot && irq_dot < until) until = irq_dot;
  }
  return s->master + (until - dot);
}

u32 snes_cycles_to_irq(const Snes* s) {
  if (!s || s->irq_flag || !any_irq_enabled(s)) return 0;
  if (s->hirq_enable && s->htime > 340) return 0;
  if (s->virq_enable && s->vtime >= kLinesPerFrame) return 0;
  u32 irq_dot = s->hirq_enable ? (u32)s->htime * 4 : 0;
  if (!s->virq_enable) {
    if (s->dot < irq_dot) return irq_dot - s->dot;
    return irq_dot + kDotsPerLine - s->dot;
  }
  u64 lines;
  if (s->line == s->vtime)
    lines = s->dot < irq_dot ? 0 : kLinesPerFrame;
  else
    lines = s->vtime > s->line ? s->vtime - s->line : s->vtime + kLinesPerFrame - s->line;
  i64 cycles = (i64)(lines * kDotsPerLine) + irq_dot - s->dot;
  if (cycles > 0xFFFFFFFFll) return 0xFFFFFFFFu;
  return (u32)cycles;
}

u32 snes_cycles_to_line(const Snes* s, u32 l) {
  if (!s || l >= kLinesPerFrame) return 0;
  if (l == s->line && s->dot == 0) return 0;
  u32 lines = l > s->line ? l - s->line : l + kLinesPerFrame - s->line;
  return lines * kDotsPerLine - s->dot;
}

void snes_set_cycle_hdma(Snes* s, bool on) { s->cycle_hdma_off = on ? 0 : 1; }

void snes_set_irq_timing(bool on) { g_irq_timing = on; }
void snes_set_dma_stall_hook(SnesDmaStallHook fn) { g_dma_stall_hook = fn; }
void snes_set_write_hook(SnesWriteObserver fn) { g_write_hook = fn; }
bool snes_irq_timing_enabled() { return g_irq_timing; }
SnesDmaStallHook snes_dma_stall_hook() { return g_dma_stall_hook; }
SnesWriteObserver snes_write_hook() { return g_write_hook; }

void snes_apu_catch_up(Snes* s) {
  if (!s) return;
  if (s->apu_budget > kApuBudgetCap) s->apu_budget = kApuBudgetCap;
  i32 cycles = s->apu_budget > 0.0 ? (i32)s->apu_budget : 0;
  if (cycles > 0 && s->apu) {
    audio_stats_set_phase(1);
    apu_run_cycles(s->apu, cycles);
    audio_stats_set_phase(0);
  }
  s->apu_budget -= cycles;
  if (s->apu_budget < 0.0) s->apu_budget = 0.0;
  g_apu_catch_up_calls++;
  g_apu_catch_up_cycles += (u64)cycles;
}

void snes_apu_catch_up_stats(u64* calls, u64* cycles) {
  if (calls) *calls = g_apu_catch_up_calls;
  if (cycles) *cycles = g_apu_catch_up_cycles;
}

// ---- save state ------------------------------------------------------------

namespace {

// The bytes the guest bus and HDMA keep beside the units' own records: the
// FastROM bit of MEMSEL (ROM speed in banks $80-$FF), the last HDMAEN and the
// channels whose HDMA table is still to be set up. A game writes MEMSEL once,
// at boot, so a resume without it reads fast ROM at the slow speed for good.
// Images before version 13 give them as a reset console has them.
void handle_bus_timing_block(Snes* s, StateHandler* sh, u32 v, bool applying) {
  u8 block[kSnesBusTimingBlockSize] = {io_fastrom_bit(), snes_last_hdmaen(),
                                       s->dma ? dma_hdma_init_pending(s->dma) : u8(0)};
  if (v >= 13)
    sh->transfer(sh, block, sizeof block);
  else
    memset(block, 0, sizeof block);
  if (!applying || sh->error) return;
  io_set_fastrom_bit(block[0]);
  snes_set_last_hdmaen(block[1]);
  // Only a channel that runs HDMA has a table to set up.
  if (s->dma) dma_set_hdma_init_pending(s->dma, block[2] & s->dma->hdma_channels);
}

}  // namespace

u32 snes_state_version() { return g_state_version; }
void snes_set_state_version(u32 v) { g_state_version = v ? v : kSnesStateVersion; }

void snes_handle_state(Snes* s, StateHandler* sh) {
  const bool loading = state_loading(sh);
  // Saving always writes the current layout.
  const u32 v = loading ? g_state_version : kSnesStateVersion;
  // A dry run walks the image without copying; the record must stay as it is.
  const bool applying = loading && !state_skipping(sh);
  snes_cpu_regs_handle_state(s->cpu_regs, sh);
  apu_handle_state(s->apu, sh);
  // Versions 6 and 7 may carry the older DMA and timing layouts; the DMA unit
  // recognises them by the picture unit's header right behind its block.
  const bool old_layout = loading && dma_state_block_is_old(sh);
  dma_handle_state(s->dma, sh);
  ppu_handle_state(s->ppu, sh);
  cart_handle_state(s->cart, sh);
  if (v >= 6) handle_timing_block(s, sh, old_layout && v <= 7);
  if (s->wram) sh->transfer(sh, s->wram, kWramSize);
  state_field(sh, &s->wram_port);
  if (v >= 7) {
    state_field(sh, &s->strobe);
    state_field(sh, &s->serial_count1);
    state_field(sh, &s->serial_count2);
    state_field(sh, &s->latched1);
    state_field(sh, &s->latched2);
  } else if (applying) {
    s->strobe = s->serial_count1 = s->serial_count2 = 0;
    s->latched1 = s->latched2 = 0;
  }
  if (v >= 8) input_handle_state(sh);
  if (v >= 10)
    state_field(sh, &s->nmi_flag);
  else if (applying)
    s->nmi_flag = 0;
  // Older images leave the ports where the running console has them.
  if (v >= 12) ppu_handle_port_state(s->ppu, sh);
  handle_bus_timing_block(s, sh, v, applying);
  if (!applying) return;
  if (s->cpu_regs) s->cpu_regs->e = 0;
  // The WRAM port indexes work RAM and the beam position bounds the cycle
  // runner's steps: keep a damaged state from reaching outside either.
  s->wram_port &= kWramSize - 1;
  if (s->serial_count1 > 16) s->serial_count1 = 16;
  if (s->serial_count2 > 16) s->serial_count2 = 16;
  s->strobe &= 1;
  s->nmi_flag = s->nmi_flag ? 1 : 0;
  sanitize_loaded_timing(s);
}

// ---- emulation lock --------------------------------------------------------

namespace {
std::atomic<SDL_Mutex*> g_emu_mutex{nullptr};
thread_local AudioWaitState t_wait_state = {};

SDL_Mutex* emu_mutex() {
  SDL_Mutex* m = g_emu_mutex.load(std::memory_order_acquire);
  if (m) return m;
  if (!host_audio_lock_create()) g_console_hooks.fatal("No mutex");
  return g_emu_mutex.load(std::memory_order_acquire);
}
}  // namespace

AudioWaitState* audio_wait_state() { return &t_wait_state; }

bool host_audio_lock_create() {
  if (g_emu_mutex.load(std::memory_order_acquire)) return true;
  SDL_Mutex* m = SDL_CreateMutex();
  if (!m) return false;
  SDL_Mutex* expected = nullptr;
  if (!g_emu_mutex.compare_exchange_strong(expected, m, std::memory_order_acq_rel))
    SDL_DestroyMutex(m);  // another thread won the race
  return true;
}

void host_audio_lock_destroy() {
  SDL_Mutex* m = g_emu_mutex.exchange(nullptr, std::memory_order_acq_rel);
  if (m) SDL_DestroyMutex(m);
}

SDL_Mutex* host_audio_mutex() { return emu_mutex(); }

void host_audio_lock() {
  SDL_LockMutex(emu_mutex());
  t_wait_state.depth++;
}

void host_audio_unlock() {
  if (t_wait_state.depth > 0) t_wait_state.depth--;
  SDL_UnlockMutex(emu_mutex());
  if (t_wait_state.depth == 0 && t_wait_state.wait_allowed) g_console_hooks.audio_wait();
}
