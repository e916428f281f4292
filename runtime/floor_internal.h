// runtime/floor_internal.h — what the floor's run loop (floor.cpp) shares with
// its fast-forwards (floor_fastforward.cpp) and its diagnostics
// (floor_diag.cpp). Not for other units.
#pragma once

#include <cstdio>

#include "console/types.h"
#include "runtime/cpu_state.h"
#include "runtime/floor.h"
#include "runtime/interp_cpu.h"

// ---- Bridge state (floor.cpp) -------------------------------------------------
extern u32 g_resume_pc;
extern u64 g_deadline;
extern u64 g_pending_apu;
extern u64 g_writes;               // W
extern u64 g_volatile_reads;       // V
extern u64 g_volatile_byte_reads;  // V2
extern i32 g_depth;
extern i32 g_scheduled_nesting;
extern int g_last_stop;

// Hands the pending APU time over in 188,220-cycle pieces, keeping what is
// left after 64 of them pending.
void floor_apu_flush_in_chunks(CpuState* cpu);

// ---- Per-run diagnostics (floor_diag.cpp) -------------------------------------
constexpr int kRunHeadSize = 8;
constexpr int kRunHistorySize = 256;

// Developer switches of the floor, read once at the first run.
struct FloorTraces {
  bool any_step;  // some per-step trace below is on
  bool trace;     // VANTOR_INTERP_TRACE
  bool dtrace;
  i64 pctrace;    // every N-th step; 0 = off
  bool ibr;
  u32 ibr_lo, ibr_hi;
  bool ibr_any_frame;
  i64 ibr_frame;
  bool xce;
  bool cyc;
  u32 cyc_lo, cyc_hi;
  bool c2w;
  bool badpb;
};
const FloorTraces& floor_traces();

// What one run keeps for its diagnostics.
struct FloorRun {
  u32 entry;
  bool scheduled;
  bool ibr;  // this run is inside the IBRWATCH range
  bool traced;  // some per-step trace is on (FloorTraces::any_step)
  InterpStepTrace head[kRunHeadSize];
  int head_count;
  InterpStepTrace history[kRunHistorySize];  // with VANTOR_INTERP_TRACE
  u64 history_count;
  u64 steps;
  bool have_prev;
  u32 prev_pc;
  u32 prev_next;  // the address after the previous instruction, within its bank
  u8 prev_op;
};

const char* floor_run_name(u32 pc24);
void floor_run_begin(FloorRun* run, const CpuState* cpu, u32 entry, bool scheduled);
// The records of one step, written after the opcode peek and before the
// instruction runs; may end the process (bad-bank trap).
void floor_note_step(FloorRun* run, const InterpCpu* core, u32 pc24, u8 op);
// Where the step should go on, for the next step's transfer check: from the
// opcode and widths before it runs, or, after an instruction that ran whole
// from its opcode, from where it left the program counter (the same address
// for everything but a transfer, which takes its length).
void floor_note_next(FloorRun* run, const InterpCpu* core, u32 pc24, u8 op);
void floor_note_went_on(FloorRun* run, const InterpCpu* core, u32 pc24, u8 op);
// Traces around the instruction; called only while some trace is on.
void floor_trace_before(FloorRun* run, const InterpCpu* core, u32 pc24, u8 op);
void floor_trace_after(FloorRun* run, u16 dp_before, u16 sp_before, const InterpCpu* core, u32 pc24,
                       u8 op, int cycles, u32 bus_transfers, u64 bus_master, u64 delta);
void floor_trace_call(const FloorRun* run, u8 op, u32 site, u32 target, bool handed_off,
                      u16 sp_pre, int body_result, u16 sp_post);
// The step-cap diagnostics before the registers are written back.
void floor_cap_report(const FloorRun* run, const InterpCpu* core, u32 last_pc, u8 last_op);
// The "[diag]" line after they are.
void floor_diag_line(const CpuState* cpu, const InterpCpu* core, u32 pc, u8 op);

// Instruction length with 8-bit immediates, plus one for a 16-bit accumulator
// or index immediate.
u32 interp_insn_length(u8 op, u8 m, u8 x);
// The length of an instruction that may leave the program counter elsewhere
// than after itself; 0 for the rest.
u8 interp_flow_length(u8 op);
// Edge kind by the opcode that moved the PC.
u8 interp_edge_kind(u8 op);

void floor_resume_append(u32 previous, u32 next, u16 s, u8 reason, u8 kind);

// ---- Fast-forwards (floor_fastforward.cpp) ------------------------------------
// Per run: the quiescence detector's history of states and its buckets.
// One step's machine state packed for a quick comparison: the registers, the
// flags, and the write and volatile-read counts.
// The write and volatile-read counts are not kept: only entries written
// since they last moved are searched (Quiescence::live), and those share them.
struct QuiescenceEntry {
  u64 regs;   // A, X, Y, S
  u64 place;  // PC, D, PB, DB, C, Z
  u64 flags;  // V, N, I, D, X, M, E
  i32 step;
  i32 repeat;
};
struct Quiescence {
  QuiescenceEntry history[64];
  u64 buckets[65];    // the last is where entries not yet written sit
  u8 bucket_of[64];
  // Entries written since the write and volatile-read counts last moved: the
  // counts only grow during a run, so no other entry can match.
  u64 live;
  u64 live_w, live_v;
};

void quiescence_clear(Quiescence* q);
// True when the current state has now been seen three times in a chain.
bool quiescence_step(Quiescence* q, const InterpCpu* core, i32 j);

// The idle-loop fast-forward: -1 when it does not apply or fell through to the
// address after the branch (the core's PC then points there), else the stop
// reason with the stop address in *stop_pc.
int idle_fastforward(InterpCpu* core, CpuState* cpu, u32 pc24, u32* stop_pc);
bool idle_fastforward_armed();
// The vertical-blank fast-forward (runs without a deadline only).
void vblank_fastforward(const InterpCpu* core, CpuState* cpu, u32 pc24);
bool vblank_fastforward_armed();
// The C2WATCH window of the title, for the trace.
bool c2watch_window(u32* lo, u32* hi);
