// console/apu.cpp — the sound unit's cycle step, I/O page, port queue and
// serialised forms.
#include "console/apu.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "console/audio_stats.h"
#include "base/byte_order.h"
#include "console/dsp.h"
#include "console/snes.h"
#include "console/spc.h"
#include "base/state_io.h"

const u8 kApuBootRom[64] = {
    0xCD, 0xEF, 0xBD, 0xE8, 0x00, 0xC6, 0x1D, 0xD0, 0xFC, 0x8F, 0xAA, 0xF4, 0x8F, 0xBB, 0xF5, 0x78,
    0xCC, 0xF4, 0xD0, 0xFB, 0x2F, 0x19, 0xEB, 0xF4, 0xD0, 0xFC, 0x7E, 0xF4, 0xD0, 0x0B, 0xE4, 0xF5,
    0xCB, 0xF4, 0xD7, 0x00, 0xFC, 0xD0, 0xF3, 0xAB, 0x01, 0x10, 0xEF, 0x7E, 0xF4, 0x10, 0xEB, 0xBA,
    0xF6, 0xDA, 0x00, 0xBA, 0xF4, 0xC4, 0xF4, 0xDD, 0x5D, 0xD0, 0xDB, 0x1F, 0x00, 0x00, 0xC0, 0xFF,
};

namespace {

constexpr u8 kTimerReload[3] = {128, 128, 16};

// One divider step of an enabled timer.
inline void timer_tick(ApuTimer* t) {
  t->divider++;
  if (t->divider == t->target) {
    t->divider = 0;
    t->counter = (t->counter + 1) & 15;
  }
}

// Advances one timer over n cycles, with the countdown reaching 0 (and
// reloading) at every tick.
inline void timer_advance(ApuTimer* t, u64 n, u32 reload) {
  const u64 c = t->countdown;
  if (c >= n) {
    t->countdown = static_cast<u8>(c - n);
    return;
  }
  const u64 ticks = 1 + (n - 1 - c) / reload;
  const u64 last = c + (ticks - 1) * reload;
  t->countdown = static_cast<u8>(reload - 1 - (n - 1 - last));
  if (!t->enabled) return;
  if (ticks == 1) {
    timer_tick(t);
    return;
  }
  // Many divider steps at once: the first match of the target, then one
  // every target steps (256 for a target of 0) from a cleared divider.
  const u64 first = static_cast<u8>(t->target - t->divider - 1) + 1u;
  if (ticks < first) {
    t->divider = static_cast<u8>(t->divider + ticks);
    return;
  }
  const u64 period = t->target ? t->target : 256;
  const u64 rest = ticks - first;
  t->divider = static_cast<u8>(rest % period);
  t->counter = static_cast<u8>((t->counter + 1 + rest / period) & 15);
}

inline void timers_advance(Apu* apu, u64 n) {
  timer_advance(&apu->timers[0], n, kTimerReload[0]);
  timer_advance(&apu->timers[1], n, kTimerReload[1]);
  timer_advance(&apu->timers[2], n, kTimerReload[2]);
}

inline void timers_settle(Apu* apu) {
  if (apu->timers_owed == 0) return;
  timers_advance(apu, apu->timers_owed);
  apu->timers_owed = 0;
}

// Hands the SPC700 every queued write stamped at or before now.
inline void apply_due_writes(Apu* apu, u64 now) {
  while (apu->queue_write != apu->queue_read) {
    const ApuPortWrite& w = apu->queue[apu->queue_read & (kApuQueueSize - 1)];
    if (w.stamp > now) break;
    apu->cpu_to_spc[w.port & 3] = w.value;
    audio_trace_cpu_port_ahead(w.port & 3, w.value);
    apu->queue_read++;
  }
}

// The S-DSP runs in whole frames from their first cycle, unless the sound CPU
// touches it in between.
inline bool frame_start(u32 counter) { return dsp_frame_cycle(counter) == 0; }

// Runs the S-DSP through every frame that began before cycle `counter`: where
// stepping cycle by cycle would have it by then (it runs a frame at the cycle
// its successor begins, after any instruction that starts there). Between two
// such points nothing that the S-DSP reads or writes can change (the sound
// CPU runs a whole instruction at its first cycle, and an access to the
// S-DSP's registers catches it up itself), so apu_run_cycles lets it lag and
// catches it up before each instruction (a wait taken whole only where it
// looks at the S-DSP, see spin_passes), each delivered port write and at the
// run's end: the frames are the same and come in batches.
inline void dsp_catch_up(Dsp* dsp, u32 counter) {
  const u32 last = counter - 1;
  const u32 frame = last - dsp_frame_cycle(last);
  if (static_cast<i32>(frame - dsp->ck.clock) > 0) dsp_run_to(dsp, frame);
}

inline void start_instruction_if_due(Apu* apu) {
  if (apu->op_cycles_left == 0) {
    apu->op_counter = apu->cycle_counter;
    apu->op_cycles_left = spc_run_opcode(apu->spc);
  }
}

// The cycle at which the instruction in progress reaches the S-DSP: an
// access to $F3 comes in the instruction's last cycle. The whole instruction
// is run at its first cycle, so the S-DSP is caught up to that point first.
inline u32 access_cycle(const Apu* apu) { return apu->op_counter + apu->spc->cycles - 1; }

// ---- waits on a port or a timer ------------------------------------------------
//
// Sound programs wait for the CPU with one instruction that reads a port and
// a branch back to it (the boot ROM's first wait is CMP $F4,#$CC / BNE), and
// for a timer with a loop that reads its counter until it counts (BBC0
// $FD,* or MOV A,$FD / BEQ). Until the port changes, or the counter counts,
// every pass does exactly the same (a counter read as 0 stays 0 when it is
// cleared), so a run of them can be taken as one long instruction: the
// effects of a pass once, a port read counted for each, and the cycles of
// all. The S-DSP and the timers go on through it as through any instruction.

enum SpinRead : u8 {
  kSpinNone,
  kSpinCmpImm,
  kSpinCmpA,
  kSpinCmpX,
  kSpinCmpY,
  kSpinMovA,
  kSpinMovX,
  kSpinMovY,
  kSpinBitClear,  // BBC bit,dp,rel: the read and the branch in one instruction
};

constexpr u8 kBranchTakenCycles = 4;
constexpr u8 kBitBranchTakenExtra = 2;
constexpr u64 kShortestPass = 3 + kBranchTakenCycles;
static_assert(kShortestPass <= 5 + kBitBranchTakenExtra, "no pass is shorter than the shortest pass");

inline SpinRead spin_read_kind(u8 opcode) {
  if ((opcode & 0x1F) == 0x13) return kSpinBitClear;  // BBC0-BBC7
  switch (opcode) {
    case 0x78: return kSpinCmpImm;  // CMP dp,#imm
    case 0x64: return kSpinCmpA;    // CMP A,dp
    case 0x3E: return kSpinCmpX;    // CMP X,dp
    case 0x7E: return kSpinCmpY;    // CMP Y,dp
    case 0xE4: return kSpinMovA;    // MOV A,dp
    case 0xF8: return kSpinMovX;    // MOV X,dp
    case 0xEB: return kSpinMovY;    // MOV Y,dp
    default: return kSpinNone;
  }
}

// Code bytes as an instruction fetch sees them, or -1 where fetching would
// touch the I/O page.
inline int code_byte(const Apu* apu, u16 address) {
  if ((address & 0xFFF0) == 0x00F0) return -1;
  if (address >= 0xFFC0 && apu->rom_visible) return kApuBootRom[address - 0xFFC0];
  return apu->ram[address];
}

// Whether the S-DSP's echo writes can reach the code bytes [from, from + n).
bool echo_may_write(const Apu* apu, u16 from, u16 n) {
  const DspState& st = apu->dsp->st;
  if (!st.echo_writes) return false;
  if (from >= 0xFFC0 && apu->rom_visible) return false;  // fetched from the boot ROM
  const u32 size = 4u * static_cast<u32>(st.echo_length);
  for (u16 k = 0; k < n; k++) {
    if (static_cast<u16>(static_cast<u16>(from + k) - st.esa) < size) return true;
  }
  return false;
}

inline bool branch_taken(u8 opcode, const Spc* s) {
  switch (opcode) {
    case 0x10: return !s->n;  // BPL
    case 0x30: return s->n;   // BMI
    case 0x90: return !s->c;  // BCC
    case 0xB0: return s->c;   // BCS
    case 0xD0: return !s->z;  // BNE
    case 0xF0: return s->z;   // BEQ
    default: return false;
  }
}

// Whether the instruction at the SPC700's PC is one that a wait on a port
// starts with: most are not, and need no closer look.
inline bool may_start_spin(const Apu* apu) {
  const int op = code_byte(apu, apu->spc->pc);
  return op >= 0 && spin_read_kind(static_cast<u8>(op)) != kSpinNone;
}

// Cycles from now until the timer's counter counts (at least 1): its
// countdown runs out, then every reload cycles a divider step, and the step
// that meets the target counts. Only for an enabled timer.
inline u64 cycles_until_count(const ApuTimer* t, u32 reload) {
  const u64 steps = static_cast<u8>(t->target - t->divider - 1) + 1u;  // 256 for a target just passed
  return t->countdown + 1u + (steps - 1) * reload;
}

// Passes of `pass` cycles, at most `most`, that read the timer counter at dp
// as 0: the one now and those before the counter counts; 0 when it holds a
// count now.
inline u64 passes_reading_zero(Apu* apu, int dp, u64 pass, u64 most) {
  timers_settle(apu);
  const int i = dp - 0xFD;
  const ApuTimer* t = &apu->timers[i];
  if (t->counter != 0) return 0;
  if (!t->enabled) return most;
  const u64 before_count = (cycles_until_count(t, kTimerReload[i]) - 1) / pass + 1;
  return before_count < most ? before_count : most;
}

// The SPC700's registers from A to B, compared and copied whole.
constexpr size_t kWaitRegs = offsetof(Spc, b) + 1 - offsetof(Spc, a);
static_assert(kWaitRegs == sizeof(ApuWait::regs), "A to B are the registers a wait keeps");

// The n (at most 8) code bytes from pc as one word, first byte lowest, when
// they lie in one stretch of RAM clear of the I/O page, or in the visible
// boot ROM; false elsewhere (there the wait is judged byte by byte).
inline bool code_word(const Apu* apu, u16 pc, u32 n, u64* out) {
  u8 bytes[8] = {};
  const u32 end = pc + n;
  if (pc >= 0xFFC0 && apu->rom_visible) {
    if (end > 0x10000) return false;
    std::memcpy(bytes, kApuBootRom + (pc - 0xFFC0), n);
  } else if (end <= 0x00F0 || (pc >= 0x0100 && end <= 0xFFC0)) {
    std::memcpy(bytes, apu->ram + pc, n);
  } else {
    return false;
  }
  std::memcpy(out, bytes, sizeof bytes);
  return true;
}

// Whether the wait kept is the one at the SPC700's PC now.
inline bool same_wait(const Apu* apu) {
  const ApuWait& w = apu->wait;
  if (!w.valid || std::memcmp(&apu->spc->a, w.regs, kWaitRegs) != 0) return false;
  u64 code = 0;
  if (!code_word(apu, apu->spc->pc, w.span, &code) || code != w.code) return false;
  return !w.port || apu->cpu_to_spc[w.dp - 0xF4] == w.value;
}

// Judges the code at the SPC700's PC: true, with *w filled in, for a wait
// on a port or a timer counter whose pass, from the registers as they stand
// (the flags before the first pass may differ), branches back to it.
bool judge_wait(const Apu* apu, ApuWait* w) {
  const Spc* s = apu->spc;
  const u16 pc = s->pc;
  const int op = code_byte(apu, pc);
  if (op < 0 || s->p) return false;
  const SpinRead kind = spin_read_kind(static_cast<u8>(op));
  if (kind == kSpinNone) return false;
  const bool bit_branch = kind == kSpinBitClear;
  const u16 length = kind == kSpinCmpImm || bit_branch ? 3 : 2;
  // BBC: op dp rel; the others: op [imm] dp, then branch rel.
  const int dp = code_byte(apu, static_cast<u16>(pc + (bit_branch ? 1 : length - 1)));
  const int branch = bit_branch ? op : code_byte(apu, static_cast<u16>(pc + length));
  const int rel = code_byte(apu, static_cast<u16>(pc + (bit_branch ? 2 : length + 1)));
  const u16 span = bit_branch ? length : static_cast<u16>(length + 2);
  const int imm = kind == kSpinCmpImm ? code_byte(apu, static_cast<u16>(pc + 1)) : 0;
  const bool port = dp >= 0xF4 && dp <= 0xF7;
  const bool timer = dp >= 0xFD && dp <= 0xFF;
  if ((!port && !timer) || branch < 0 || rel < 0 || imm < 0) return false;
  if (static_cast<u16>(pc + span + static_cast<i8>(rel)) != pc) return false;
  if (spc_halt_trace_on()) return false;

  // One pass on a copy of the flags and registers: the branch must go back.
  Spc after = *s;
  const u8 value = port ? apu->cpu_to_spc[dp - 0xF4] : 0;
  auto compare = [&after](u8 a, u8 b) {
    after.c = a >= b;
    after.n = static_cast<u8>(a - b) >> 7;
    after.z = a == b;
  };
  auto load = [&after](u8* reg, u8 v) {
    *reg = v;
    after.n = v >> 7;
    after.z = v == 0;
  };
  switch (kind) {
    case kSpinCmpImm: compare(value, static_cast<u8>(imm)); break;
    case kSpinCmpA: compare(s->a, value); break;
    case kSpinCmpX: compare(s->x, value); break;
    case kSpinCmpY: compare(s->y, value); break;
    case kSpinMovA: load(&after.a, value); break;
    case kSpinMovX: load(&after.x, value); break;
    case kSpinMovY: load(&after.y, value); break;
    case kSpinBitClear: break;
    case kSpinNone: break;
  }
  const bool back = bit_branch ? !(value >> (op >> 5) & 1) : branch_taken(static_cast<u8>(branch), &after);
  if (!back) return false;

  std::memcpy(w->regs, &after.a, kWaitRegs);
  w->valid = code_word(apu, pc, span, &w->code);  // kept only where it can be known again
  w->op = static_cast<u8>(op);
  w->dp = static_cast<u8>(dp);
  w->value = value;
  w->port = port;
  w->length = static_cast<u8>(length);
  w->span = static_cast<u8>(span);
  w->pass = static_cast<u8>(bit_branch ? kSpcCycles[op] + kBitBranchTakenExtra : kSpcCycles[op] + kBranchTakenCycles);
  return true;
}

// At an instruction start: when the SPC700 sits in a wait on a port whose
// value cannot change within the cycles left (limit), or on a timer that
// does not count within them, does the passes that start within them as one
// instruction and returns its cycles; 0 when it does not. A last pass that
// the limit cuts short ends the instruction with the instruction of it in
// progress there: the read, or the branch back that follows it.
//
// The S-DSP, which lags within a run, is caught up to `counter` (the cycle
// counter now) only where the wait looks at it: the echo unit's place when
// its writes could reach the code, and the frames made by a port read that
// the trace records. Otherwise a wait leaves it to the run's end.
u64 spin_passes(Apu* apu, u64 limit, u32 counter) {
  if (limit < kShortestPass) return 0;
  ApuWait* w = &apu->wait;
  if (!same_wait(apu)) {
    w->valid = 0;
    ApuWait judged;
    if (!judge_wait(apu, &judged)) return 0;
    *w = judged;
  }
  const u64 pass = w->pass;
  if (limit < pass) return 0;
  Spc* s = apu->spc;
  const u16 pc = s->pc;
  if (apu->dsp->st.echo_writes) dsp_catch_up(apu->dsp, counter);
  if (echo_may_write(apu, pc, w->span)) return 0;

  const u64 started = (limit + pass - 1) / pass;  // passes that begin before the limit
  const u64 passes = w->port ? started : passes_reading_zero(apu, w->dp, pass, started);
  if (passes == 0) return 0;
  if (w->port && audio_trace_spc_read_records(static_cast<u8>(w->dp - 0xF4), w->value)) {
    dsp_catch_up(apu->dsp, counter);
  }
  apu_spc_read(apu, w->dp);  // the first pass's read, traced (or clearing) as the core's
  if (w->port) audio_trace_spc_port_rereads(static_cast<u8>(w->dp - 0xF4), passes - 1);
  std::memcpy(&s->a, w->regs, kWaitRegs);
  const u64 whole = limit / pass;
  if (passes <= whole || spin_read_kind(w->op) == kSpinBitClear) return passes * pass;
  // Cut short within its read: the branch comes next.
  const u64 into = limit - whole * pass;
  const u8 read_cycles = kSpcCycles[w->op];
  if (into <= read_cycles) {
    s->pc = static_cast<u16>(pc + w->length);
    return whole * pass + read_cycles;
  }
  return passes * pass;
}

void run_cycles(Apu* apu, u64 n);
template <bool kWatch>
u64 run_cycles_of(Apu* apu, u64 n);

}  // namespace

// Every operation of the unit runs the owed cycles first (apu_settle).
[[gnu::noinline]] void apu_run_owed(Apu* apu) {
  const u64 n = apu->owed;
  apu->owed = 0;
  const u8 phase = audio_stats_phase();
  audio_stats_set_phase(1);
  run_cycles(apu, n);
  audio_stats_set_phase(phase);
}

Apu* apu_new() {
  Apu* apu = static_cast<Apu*>(std::calloc(1, sizeof(Apu)));
  if (!apu) return nullptr;
  apu->spc = spc_new(apu);
  apu->dsp = dsp_new(apu->ram);
  if (!apu->spc || !apu->dsp) {
    std::free(apu->spc);
    std::free(apu->dsp);
    std::free(apu);
    return nullptr;
  }
  return apu;
}

void apu_reset(Apu* apu) {
  apu_settle(apu);
  apu->rom_visible = 1;
  std::memset(apu->ram, 0, sizeof(apu->ram));
  spc_reset(apu->spc);
  dsp_reset(apu->dsp);
  apu->dsp_addr = 0;
  apu->cycle_counter = 0;
  std::memset(apu->cpu_to_spc, 0, sizeof(apu->cpu_to_spc));
  std::memset(apu->aux, 0, sizeof(apu->aux));
  std::memset(apu->spc_to_cpu, 0, sizeof(apu->spc_to_cpu));
  std::memset(apu->timers, 0, sizeof(apu->timers));
  // The timers' first stage ticks at the S-DSP's cycle 0: T2's at cycles 0
  // and 16 of every frame, T0's and T1's in every fourth frame, from the
  // second after the reset (so that the key-on polls come 62 and 126 cycles
  // after their ticks).
  apu->timers[0].countdown = apu->timers[1].countdown = (kDspFramePhase + 32) % kTimerReload[0];
  apu->timers[2].countdown = kDspFramePhase % kTimerReload[2];
  apu->timers_owed = 0;
  apu->op_cycles_left = kApuCyclesAfterReset;
  apu->queue_read = apu->queue_write = 0;
  apu->apu_cycles = 0;
  apu->anchor_guest = apu->anchor_apu = 0;
  apu->last_guest_stamp = apu->last_apu_stamp = 0;
  apu->anchored = 0;
}

void apu_step(Apu* apu) {
  apu_settle(apu);
  apply_due_writes(apu, apu->apu_cycles);
  start_instruction_if_due(apu);
  apu->op_cycles_left--;
  if (frame_start(apu->cycle_counter)) dsp_run_to(apu->dsp, apu->cycle_counter);
  timers_advance(apu, 1);
  apu->apu_cycles++;
  apu->cycle_counter++;
}

void apu_run_cycles(Apu* apu, u64 n) {
  apu_settle(apu);
  run_cycles(apu, n);
}

namespace {

// Cycles from now to the next queued write (> 0: the due ones went), at most limit.
inline u64 until_next_write(const Apu* apu, u64 now, u64 limit) {
  if (apu->queue_write == apu->queue_read) return limit;
  const u64 to_stamp = apu->queue[apu->queue_read & (kApuQueueSize - 1)].stamp - now;
  return to_stamp < limit ? to_stamp : limit;
}

void run_cycles(Apu* apu, u64 n) { run_cycles_of<false>(apu, n); }

// kWatch: the run ends right after the first cycle of an instruction that
// wrote one of the SPC700's output ports; the cycles run.
template <bool kWatch>
u64 run_cycles_of(Apu* apu, u64 n) {
  if (n == 0) return 0;
  const u64 asked = n;
  [[maybe_unused]] const u64 writes = apu->spc_port_writes;
  Spc* const spc = apu->spc;
  Dsp* const dsp = apu->dsp;
  // Only this loop moves these, so they live in registers until it ends.
  u64 now = apu->apu_cycles;
  u32 counter = apu->cycle_counter;
  u32 left = apu->op_cycles_left;
  do {
    // The first cycle of a span does everything that can happen at a cycle;
    // the rest of the span is chosen so that none of it can.
    const bool queued = apu->queue_write != apu->queue_read;
    if (queued) {
      dsp_catch_up(dsp, counter);  // the delivery is traced with the frames made so far
      apply_due_writes(apu, now);
    }
    // A stopped core idles a cycle at a time: no end to its spans.
    if (left == 0 && !spc->stopped) {
      // A wait on a port may not read past the run, nor see the next queued write.
      const u64 limit = queued ? until_next_write(apu, now, n) : n;
      left = may_start_spin(apu) ? static_cast<u32>(spin_passes(apu, limit, counter)) : 0;
      if (left == 0) {
        dsp_catch_up(dsp, counter);
        apu->op_counter = counter;
        left = spc_run_opcode(spc);
      }
    }
    [[maybe_unused]] bool wrote = false;
    if constexpr (kWatch) wrote = apu->spc_port_writes != writes;
    u64 span = n;
    if (left != 0 && left < span) span = left;
    if (queued) span = until_next_write(apu, now, span);
    if constexpr (kWatch) {
      if (wrote) span = 1;
    }
    if (left != 0) left -= static_cast<u32>(span);
    apu->timers_owed += span;
    now += span;
    counter += static_cast<u32>(span);
    n -= span;
    if constexpr (kWatch) {
      if (wrote) break;
    }
  } while (n > 0);
  dsp_catch_up(dsp, counter);
  apu->apu_cycles = now;
  apu->cycle_counter = counter;
  apu->op_cycles_left = static_cast<u8>(left);
  timers_settle(apu);
  return asked - n;
}

}  // namespace

bool apu_sync_to_cpu_time(Apu* apu, u64 guest_time, u64 budget) {
  apu_settle(apu);
  if (!apu->anchored || guest_time < apu->anchor_guest) return true;
  const u64 target = apu_time_for(apu, guest_time);
  for (;;) {
    const bool write_due = apu->queue_write != apu->queue_read &&
                           target >= apu->queue[apu->queue_read & (kApuQueueSize - 1)].stamp;
    if (apu->apu_cycles >= target && !write_due) return true;
    if (budget == 0) return false;
    u64 run = 1;  // at or past the target: one cycle applies the due write
    if (apu->apu_cycles < target) {
      run = target - apu->apu_cycles;
      if (budget < run) run = budget;
    }
    apu_run_cycles(apu, run);
    budget -= run;
  }
}

bool apu_run_until_port_write(Apu* apu, u64 target, u64* written_at) {
  apu_settle(apu);
  while (apu->apu_cycles < target) {
    const u64 from = apu->apu_cycles;
    const u64 writes = apu->spc_port_writes;
    run_cycles_of<true>(apu, target - from);
    if (apu->spc_port_writes != writes) {
      *written_at = apu->apu_cycles - 1;
      return true;
    }
  }
  return false;
}

void apu_anchor(Apu* apu, u64 guest_time) {
  apu_settle(apu);
  apu->anchor_guest = guest_time;
  apu->anchor_apu = apu->apu_cycles;
  apu->last_guest_stamp = guest_time;
  apu->last_apu_stamp = apu->apu_cycles;
  apu->anchored = 1;
}

bool apu_queue_port_write(Apu* apu, u8 port, u8 value, u64 guest_time) {
  apu_settle(apu);
  if (apu->queue_write - apu->queue_read > kApuQueueSize - 1) return false;
  if (!apu->anchored || guest_time < apu->last_guest_stamp) {
    // First write, or guest time went backwards (state load, rollback,
    // guest clock reset): map this instant onto the APU's present.
    apu->anchor_guest = guest_time;
    apu->anchor_apu = apu->apu_cycles;
    apu->anchored = 1;
  }
  u64 mapped = apu->anchor_apu + (guest_time - apu->anchor_guest);
  if (mapped < apu->apu_cycles) {
    apu->anchor_guest = guest_time;
    apu->anchor_apu = apu->apu_cycles;
    mapped = apu->apu_cycles;
  }
  const u64 stamp = mapped > apu->last_apu_stamp ? mapped : apu->last_apu_stamp;
  ApuPortWrite* w = &apu->queue[apu->queue_write & (kApuQueueSize - 1)];
  w->stamp = stamp;
  w->port = port & 3;
  w->value = value;
  apu->queue_write++;
  apu->last_apu_stamp = stamp;
  apu->last_guest_stamp = guest_time;
  return true;
}

void apu_write_port_now(Apu* apu, u8 port, u8 value) {
  apu_settle(apu);
  apu->cpu_to_spc[port & 3] = value;
  audio_trace_cpu_port_ahead(port & 3, value);
}

u8 apu_spc_read(Apu* apu, u16 address) {
  if ((address & 0xFFF0) == 0x00F0) {
    switch (address) {
      case 0xF2:
        return apu->dsp_addr;
      case 0xF3:
        dsp_run_to(apu->dsp, access_cycle(apu));
        return dsp_read(apu->dsp, apu->dsp_addr & 0x7F);
      case 0xF4:
      case 0xF5:
      case 0xF6:
      case 0xF7: {
        const u8 port = address - 0xF4;
        const u8 v = apu->cpu_to_spc[port];
        audio_trace_spc_port_read(port, v);
        return v;
      }
      case 0xF8:
      case 0xF9:
        return apu->aux[address - 0xF8];
      case 0xFD:
      case 0xFE:
      case 0xFF: {
        timers_settle(apu);
        ApuTimer* t = &apu->timers[address - 0xFD];
        const u8 v = t->counter;
        t->counter = 0;
        return v;
      }
      default:  // $F0, $F1 and the timer targets read as 0
        return 0;
    }
  }
  if (address >= 0xFFC0 && apu->rom_visible) return kApuBootRom[address - 0xFFC0];
  return apu->ram[address];
}

void apu_spc_write(Apu* apu, u16 address, u8 value) {
  if ((address & 0xFFF0) == 0x00F0) {
    switch (address) {
      case 0xF1:
        timers_settle(apu);
        for (int i = 0; i < 3; i++) {
          ApuTimer* t = &apu->timers[i];
          const u8 on = (value >> i) & 1;
          if (on && !t->enabled) {
            t->divider = 0;
            t->counter = 0;
          }
          t->enabled = on;
        }
        if (value & 0x10) apu->cpu_to_spc[0] = apu->cpu_to_spc[1] = 0;
        if (value & 0x20) apu->cpu_to_spc[2] = apu->cpu_to_spc[3] = 0;
        apu->rom_visible = value >> 7;
        break;
      case 0xF2:
        apu->dsp_addr = value;
        break;
      case 0xF3:
        if (apu->dsp_addr < 0x80) {
          dsp_run_to(apu->dsp, access_cycle(apu));
          dsp_write(apu->dsp, apu->dsp_addr, value);
        }
        break;
      case 0xF4:
      case 0xF5:
      case 0xF6:
      case 0xF7: {
        const u8 port = address - 0xF4;
        audio_trace_spc_port_write(port, value);
        apu->spc_to_cpu[port] = value;
        apu->spc_port_writes++;
        break;
      }
      case 0xF8:
      case 0xF9:
        apu->aux[address - 0xF8] = value;
        break;
      case 0xFA:
      case 0xFB:
      case 0xFC:
        timers_settle(apu);
        apu->timers[address - 0xFA].target = value;
        break;
      default:  // $F0 and the counters: RAM only
        break;
    }
  }
  apu->ram[address] = value;
}

void apu_handle_state(Apu* apu, StateHandler* sh) {
  apu_settle(apu);
  sh->transfer(sh, apu->ram, sizeof(apu->ram));
  u8 io[kApuStateSize - kApuRamSize] = {};
  if (sh->writing) {
    io[0] = apu->rom_visible;
    io[1] = apu->dsp_addr;
    write_le32(io + 4, apu->cycle_counter);
    std::memcpy(io + 8, apu->cpu_to_spc, 4);
    std::memcpy(io + 12, apu->aux, 2);
    std::memcpy(io + 14, apu->spc_to_cpu, 4);
    for (int i = 0; i < 3; i++) {
      const ApuTimer& t = apu->timers[i];
      u8* p = io + 18 + 5 * i;
      p[0] = t.countdown;
      p[1] = t.divider;
      p[2] = t.target;
      p[3] = t.counter;
      p[4] = t.enabled;
    }
    io[33] = apu->op_cycles_left;
  }
  sh->transfer(sh, io, sizeof(io));
  // A dry run copies nothing, and a failed read leaves the record as it is.
  if (!sh->writing && !state_skipping(sh) && !sh->error) {
    apu->rom_visible = io[0] ? 1 : 0;
    apu->dsp_addr = io[1];
    apu->cycle_counter = read_le32(io + 4);
    std::memcpy(apu->cpu_to_spc, io + 8, 4);
    std::memcpy(apu->aux, io + 12, 2);
    std::memcpy(apu->spc_to_cpu, io + 14, 4);
    for (int i = 0; i < 3; i++) {
      ApuTimer* t = &apu->timers[i];
      const u8* p = io + 18 + 5 * i;
      t->countdown = p[0] < kTimerReload[i] ? p[0] : kTimerReload[i] - 1;
      t->divider = p[1];
      t->target = p[2];
      t->counter = p[3] & 15;
      t->enabled = p[4] ? 1 : 0;
    }
    apu->op_cycles_left = io[33];
  }
  dsp_handle_state(apu->dsp, sh);
  spc_handle_state(apu->spc, sh);
  if (snes_state_version() >= kApuDspClockVersion) {
    dsp_handle_clock_state(apu->dsp, sh);
  } else if (!sh->writing && !state_skipping(sh) && !sh->error) {
    dsp_align_clock(apu->dsp, apu->cycle_counter);
  }
}

void apu_save_port_queue(Apu* apu, u8* block) {
  if (!apu || !block) return;
  apu_settle(apu);
  std::memset(block, 0, kApuPortQueueBlockSize);
  for (u32 i = 0; i < kApuQueueSize; i++) {
    u8* p = block + 16 * i;
    write_le64(p, apu->queue[i].stamp);
    p[8] = apu->queue[i].port;
    p[9] = apu->queue[i].value;
  }
  write_le32(block + 16384, apu->queue_read);
  write_le32(block + 16388, apu->queue_write);
  write_le64(block + 16392, apu->apu_cycles);
  write_le64(block + 16400, apu->anchor_guest);
  write_le64(block + 16408, apu->anchor_apu);
  write_le64(block + 16416, apu->last_guest_stamp);
  write_le64(block + 16424, apu->last_apu_stamp);
  block[16432] = apu->anchored;
}

void apu_restore_port_queue(Apu* apu, const u8* block) {
  if (!apu || !block) return;
  apu_settle(apu);
  for (u32 i = 0; i < kApuQueueSize; i++) {
    const u8* p = block + 16 * i;
    apu->queue[i].stamp = read_le64(p);
    apu->queue[i].port = p[8] & 3;
    apu->queue[i].value = p[9];
  }
  apu->queue_read = read_le32(block + 16384);
  apu->queue_write = read_le32(block + 16388);
  // A damaged block must not claim more pending writes than the queue holds.
  if (apu->queue_write - apu->queue_read > kApuQueueSize) apu->queue_read = apu->queue_write - kApuQueueSize;
  apu->apu_cycles = read_le64(block + 16392);
  apu->anchor_guest = read_le64(block + 16400);
  apu->anchor_apu = read_le64(block + 16408);
  apu->last_guest_stamp = read_le64(block + 16416);
  apu->last_apu_stamp = read_le64(block + 16424);
  apu->anchored = block[16432] ? 1 : 0;
}
