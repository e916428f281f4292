// runtime/floor_fastforward.cpp — the floor's shortcuts through waiting: the
// title's idle loop stepped arithmetically, its vertical-blank polls jumped to
// the last poll before the beam condition changes, and the detector of loops
// that repeat without effect (quiescence), which ends the run.
//
// All three run only in scheduled runs, before the step's instruction.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "console/cart.h"
#include "base/env.h"
#include "console/snes.h"
#include "runtime/floor_internal.h"
#include "runtime/frame_runner.h"
#include "runtime/guest_bus.h"
#include "runtime/runtime.h"

namespace {

constexpr u64 kMasterPerLine = 1364;
constexpr i64 kVblankStart = 225 * 1364;  // 306,900
constexpr i64 kFrameMaster = 357368;
constexpr u64 kApuChunk = 188220;
constexpr int kApuChunks = 64;

InterpTitleTuning g_tuning = {0, 0, 0, 0, 0, 0, {}, {}, 1, 0};
u32 g_poll_site_count;  // nonzero entries in g_tuning.poll_sites

// On when set and not beginning with '0'.
bool vff_log() { return env_on(kSwVffLog); }

// The idle loop's code is checked against the title's bytes once per process.
enum : u8 { kPatternUnchecked, kPatternMatched, kPatternMismatch };
u8 g_idle_pattern = kPatternUnchecked;

void catch_up(CpuState* cpu) {
  if (g_snes) {
    snes_catch_up(g_snes, cpu->master_cycles);
    if (g_snes->cart) cart_catch_up(g_snes->cart, cpu->master_cycles);
  }
  cpu->coproc_clock = cpu->master_cycles;
}

void charge(CpuState* cpu, u64 cycles, u64 master) {
  cpu->cpu_cycles += cycles;
  cpu->master_cycles += master;
  catch_up(cpu);
}

bool irq_due(const InterpCpu* core) { return !core->flag_i && g_snes->irq_flag; }
bool deadline_reached(const CpuState* cpu) { return g_deadline && cpu->master_cycles >= g_deadline; }

bool idle_pattern_matches(CpuState* cpu) {
  if (g_idle_pattern == kPatternUnchecked) {
    const u32 load = (u32)g_tuning.idle_bank << 16 | g_tuning.idle_load;
    bool same = true;
    for (u32 k = 0; k < 4; ++k)
      same = interp_bus_read8(cpu, (load & 0xFF0000) | ((load + k) & 0xFFFF)) == g_tuning.idle_code[k] && same;
    g_idle_pattern = same ? kPatternMatched : kPatternMismatch;
  }
  return g_idle_pattern == kPatternMatched;
}

bool is_poll_site(u32 pc24) {
  for (u32 k = 0; k < (u32)kInterpPollSiteCount; ++k)
    if (g_tuning.poll_sites[k] && g_tuning.poll_sites[k] == pc24) return true;
  return false;
}

// Where the poll loop at a site may jump: the last poll before the beam
// condition it waits for changes. intra is the beam's master-cycle offset in
// the frame. Distances are signed: a beam already past the point gives none.
bool vblank_target(u8 branch, i64 step, u64 m, i64 intra, u32 line, bool virq, u32 vtime,
                   u64* target) {
  if (branch == 0x10) {  // BPL: waits for vertical blank to begin
    if (line < 1 || line > 224) return false;
    if (virq && line < vtime && vtime <= 224) {
      const i64 d = (i64)vtime * (i64)kMasterPerLine - intra;
      if (d <= 0 || (d - 1) / step < 1) return false;  // the IRQ line comes first
      *target = m + (u64)((d - 1) - ((d - 1) % step));
      return true;
    }
    const i64 d = kVblankStart - intra;
    if (d < step) return false;
    *target = m + (u64)(step * ((d + step - 1) / step));
    return true;
  }
  if (branch == 0x30) {  // BMI: waits for vertical blank to end
    if (line < 225 || line > 261) return false;
    if (virq && line <= vtime && vtime <= 261) return false;
    const i64 d = kFrameMaster - intra;
    if (d < step) return false;
    *target = m + (u64)(d - d % step);
    return true;
  }
  return false;
}

}  // namespace

void interp_set_title_tuning(const InterpTitleTuning* tuning) {
  static const InterpTitleTuning kEmpty = {0, 0, 0, 0, 0, 0, {}, {}, 1, 0};
  g_tuning = tuning ? *tuning : kEmpty;
  g_poll_site_count = 0;
  for (u32 site : g_tuning.poll_sites) g_poll_site_count += site ? 1 : 0;
  g_idle_pattern = kPatternUnchecked;
}

bool c2watch_window(u32* lo, u32* hi) {
  *lo = g_tuning.c2watch_lo;
  *hi = g_tuning.c2watch_hi;
  return g_tuning.c2watch_lo <= g_tuning.c2watch_hi;
}

// ---- Idle loop ----------------------------------------------------------------------

bool idle_fastforward_armed() { return g_tuning.idle_present && !env_on(kSwNoIdleFastForward); }

int idle_fastforward(InterpCpu* core, CpuState* cpu, u32 pc24, u32* stop_pc) {
  const InterpTitleTuning& t = g_tuning;
  if (!g_snes || core->flag_i || !core->flag_m || core->flag_e || core->dp != 0) return -1;
  if (core->pb != t.idle_bank || (core->pc != t.idle_load && core->pc != t.idle_branch)) return -1;
  if (!g_snes->virq_enable || g_snes->vtime != t.idle_vtime) return -1;
  if (!idle_pattern_matches(cpu)) return -1;

  const u32 bank = (u32)t.idle_bank << 16;
  const u32 load = bank | t.idle_load, branch = bank | t.idle_branch;
  const u32 after = bank | (u16)(t.idle_branch + 2);
  u32 pc = pc24;
  for (;;) {
    if (irq_due(core)) {
      *stop_pc = pc;
      return kStopIdleIrq;
    }
    if (deadline_reached(cpu)) {
      *stop_pc = pc;
      return kStopIdleDeadline;
    }
    if (pc == branch) {
      if (core->flag_z) {
        charge(cpu, 3, 18);
        pc = load;
        continue;
      }
      charge(cpu, 2, 12);
      break;
    }
    // The load: read work RAM directly, as no bus access of the loop can
    // change anything.
    charge(cpu, 3, 18);
    const u8 value = cpu->wram[t.idle_dp];
    core->a = (u16)((core->a & 0xFF00) | value);
    core->flag_z = value == 0;
    core->flag_n = value >> 7;
    if (irq_due(core)) {
      *stop_pc = branch;
      return kStopIdleIrq;
    }
    if (deadline_reached(cpu)) {
      *stop_pc = branch;
      return kStopIdleDeadline;
    }
    if (core->flag_z) {
      charge(cpu, 3, 18);
      continue;
    }
    charge(cpu, 2, 12);
    break;
  }
  core->pb = (u8)(after >> 16);
  core->pc = (u16)after;
  return -1;
}

// ---- Vertical blank -------------------------------------------------------------------

bool vblank_fastforward_armed() { return g_poll_site_count != 0; }

void vblank_fastforward(const InterpCpu* core, CpuState* cpu, u32 pc24) {
  Snes* s = g_snes;
  if (!s || core->flag_i || !is_poll_site(pc24)) return;
  const u64 m = cpu->master_cycles;
  // The beam, not the guest clock, says where in the frame the poll is: the
  // clock's phase is lost at every reset.
  const i64 intra = (i64)s->line * (i64)kMasterPerLine + s->dot;
  const bool log = vff_log();
  if (log)
    fprintf(stderr, "[VFF] entry f=%d pc=%06X m=%llu intra=%llu v=%u h=%u beamML=%llu apu_pend=%llu\n",
            (int)g_frame_counter, pc24, (unsigned long long)m, (unsigned long long)intra, s->line,
            s->dot, (unsigned long long)s->master, (unsigned long long)g_pending_apu);
  if (env_on(kSwNoVblankFastForward) || g_frame_counter <= 10 || s->hirq_enable) return;

  const u8 bank = (u8)(pc24 >> 16);
  const u16 at = (u16)pc24;
  const u8 b0 = guest_peek8(cpu, bank, at), b1 = guest_peek8(cpu, bank, (u16)(at + 1)),
           b2 = guest_peek8(cpu, bank, (u16)(at + 2));
  if (b1 != 0x12 || b2 != 0x42) return;
  i64 step;
  u16 branch_at;
  if (b0 == 0xAD) {
    step = 42;
    branch_at = (u16)(at + 3);
  } else if (b0 == 0xAF) {
    step = 48;
    branch_at = (u16)(at + 4);
  } else {
    return;
  }
  u64 target = 0;
  if (!vblank_target(guest_peek8(cpu, bank, branch_at), step, m, intra, s->line, s->virq_enable,
                     s->vtime, &target) ||
      target <= m)
    return;
  const u64 skip = target - m;
  if (log)
    fprintf(stderr, "[VFF] fire f=%d pc=%06X m=%llu v=%u h=%u d=%llu target=%llu skip=%llu\n",
            (int)g_frame_counter, pc24, (unsigned long long)m, s->line, s->dot,
            (unsigned long long)skip, (unsigned long long)target, (unsigned long long)skip);
  g_pending_apu += skip;
  floor_apu_flush_in_chunks(cpu);
  cpu->master_cycles = target;
  snes_catch_up(s, target);
}

void floor_apu_flush_in_chunks(CpuState* cpu) {
  for (int k = 0; k < kApuChunks; ++k) {
    if (g_pending_apu <= kApuChunk) {
      interp_apu_flush(cpu);
      return;
    }
    const u64 rest = g_pending_apu - kApuChunk;
    g_pending_apu = kApuChunk;
    interp_apu_flush(cpu);
    g_pending_apu += rest;
  }
}

// ---- Quiescence -------------------------------------------------------------------------

// Entries are reached only through the buckets, so emptying those is enough.
void quiescence_clear(Quiescence* q) {
  memset(q->buckets, 0, sizeof q->buckets);
  q->live = 0;
  q->live_moves = ~0ull;
}


// The reference detector: the whole state is compared, entry by entry, in
// ascending order within the state's bucket.
void quiescence_ref_clear(QuiescenceRef* q) {
  memset(q, 0, sizeof *q);
  memset(q->bucket_of, kQuiescenceNoBucket, sizeof q->bucket_of);
}

QuiescenceRef* quiescence_ref_at_depth(i32 depth) {
  static std::vector<std::unique_ptr<QuiescenceRef>> by_depth;
  const size_t at = depth > 0 ? (size_t)depth : 0;
  if (by_depth.size() <= at) by_depth.resize(at + 1);
  if (!by_depth[at]) by_depth[at] = std::make_unique<QuiescenceRef>();
  quiescence_ref_clear(by_depth[at].get());
  return by_depth[at].get();
}

u64 quiescence_ref_hash(const InterpCpu* core, u64 writes, u64 volatile_byte_reads) {
  constexpr u64 K = 0x9E3779B97F4A7C15ull;
  const u32 pc24 = (u32)core->pb << 16 | core->pc;
  const u64 flags = (u64)core->flag_x << 56 | (u64)core->flag_m << 48 | (u64)core->flag_d << 40 |
                    (u64)core->flag_i << 32 | (u64)core->flag_n << 24 | (u64)core->flag_v << 16 |
                    (u64)core->flag_z << 8 | core->flag_c;
  u64 h = (((u64)core->a << 32 | (u64)core->x << 16 | core->y) ^ (u64)pc24 * K) * K;
  h = (h ^ ((u64)core->sp << 32 | (u64)core->dp << 16 | (u64)core->db << 8 | core->pb)) * K;
  h = (h ^ flags) * K;
  h = (h ^ core->flag_e) * K;
  h = (h ^ writes) * K;
  h = (h ^ volatile_byte_reads) * K;
  return h;
}

bool quiescence_ref_step(QuiescenceRef* q, const InterpCpu* core, i32 j) {
  QuiescenceRefEntry now{};
  now.pc24 = (u32)core->pb << 16 | core->pc;
  now.a = core->a;
  now.x = core->x;
  now.y = core->y;
  now.s = core->sp;
  now.d = core->dp;
  now.db = core->db;
  now.pb = core->pb;
  const u8 f[9] = {core->flag_c, core->flag_z, core->flag_v, core->flag_n, core->flag_i,
                   core->flag_d, core->flag_m, core->flag_x, core->flag_e};
  memcpy(now.flags, f, sizeof f);
  now.w = g_writes;
  now.v = g_volatile_reads;
  now.v2 = g_volatile_byte_reads;
  now.step = j;
  now.repeat = 0;
  const u8 bucket = (u8)(quiescence_ref_hash(core, now.w, now.v2) >> 58);

  for (u64 bits = q->buckets[bucket]; bits; bits &= bits - 1) {
    const QuiescenceRefEntry& e = q->history[__builtin_ctzll(bits)];
    if (e.step == 0 || (i64)j - e.step > 256) continue;
    if (e.pc24 != now.pc24 || e.a != now.a || e.x != now.x || e.y != now.y || e.s != now.s || e.d != now.d ||
        e.db != now.db || e.pb != now.pb || memcmp(e.flags, now.flags, sizeof now.flags) != 0 || e.w != now.w)
      continue;
    if (e.v != now.v) continue;  // a volatile read came between: passed over
    now.repeat = e.repeat + 1;
    if (now.repeat >= 2) return true;
    break;
  }

  const u32 slot = (u32)j & 63;
  if (q->bucket_of[slot] != kQuiescenceNoBucket) q->buckets[q->bucket_of[slot]] &= ~(1ull << slot);
  q->history[slot] = now;
  q->buckets[bucket] |= 1ull << slot;
  q->bucket_of[slot] = bucket;
  return false;
}

bool quiescence_verify_on() { return env_on(kSwQuiescenceVerify); }

void quiescence_verify(QuiescenceRef* q, const InterpCpu* core, i32 j, bool fast_fired) {
  const bool ref_fired = quiescence_ref_step(q, core, j);
  if (ref_fired == fast_fired) return;
  fprintf(stderr,
          "[quiescence_verify] the detectors differ at $%02X%04X step %d frame %d: fast %s, reference %s\n",
          core->pb, core->pc, (int)j, (int)g_frame_counter, fast_fired ? "quiescent" : "goes on",
          ref_fired ? "quiescent" : "goes on");
  fflush(stderr);
  exit(kQuiescenceVerifyExit);
}
