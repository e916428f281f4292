// runtime/floor.h — the interpreter floor: runs guest code from a 24-bit
// address on a private interpreter core until a stop reason, keeping the guest
// clock exact and the console, the cartridge and the sound unit caught up.
#pragma once

#include <cstdio>

#include "base/types.h"
#include "runtime/cpu_state.h"

enum InterpStopReason : u8 {
  kStopIrqPending = 0,
  kStopDeadline = 1,
  kStopIdleIrq = 2,
  kStopIdleDeadline = 3,
  kStopQuiescent = 4,
  kStopStablePoll = 5,
  kStopJoypadWait = 6,
  kStopNestedHandoff = 7,
  kStopYieldFlag = 8,
  kStopWai = 9,
  kStopDeadlineUnwind = 10,
  kStopYieldUnwind = 11,
  kStopYieldPrimitive = 12,
  kStopStepCap = 13,
  kStopExternal = 14,
  kStopRollback = 15,
};
constexpr int kInterpStopReasonCount = 16;
const char* interp_stop_reason_name(int reason);  // "?" outside 0-15

enum InterpResumeKind : u8 {
  kResumeSet = 0,
  kResumeUnwindArm = 1,
  kResumeUnwindConsume = 2,
  kResumeRestore = 3,
};

// 1 while a floor run is active; 0 during a compiled body called from it.
extern u8 g_interp_running;
// 24-bit address of the instruction being executed, 0 between runs.
extern u32 g_interp_current_pc;

// interp_bridge_*: the floor's entry points as the frame driver reaches it
// (the bridge between the driver's frame loop and the interpreter).
void interp_bridge_set_deadline(u64 master_time);  // 0 = none
u64 interp_bridge_deadline();
// Result: 1 stopped, 0 step cap (or a contained non-local return), 2+ a
// non-local return passed outward.
int interp_bridge_run_scheduled(CpuState* cpu, u32 pc);
// Runs an interrupt handler from the address until its first RTI.
int interp_bridge_run(CpuState* cpu, u32 vector);
u32 interp_bridge_resume_pc();
u32 interp_bridge_take_wai();
// Reason of the last recorded stop (for tests and diagnostics).
int interp_bridge_last_stop();

void interp_apu_flush(CpuState* cpu);
// A flush after a guest step: the same effect as interp_apu_flush for
// everything that looks at the sound unit, which may run the cycles later.
void interp_apu_flush_soft(CpuState* cpu);
u64 interp_apu_flush_threshold();
bool interp_is_volatile_read(u32 address24);
void interp_sync_regs_to_cpu_state();

// Bus callbacks of the private core; ctx is the CpuState.
u8 interp_bus_read8(void* ctx, u32 address);
void interp_bus_write8(void* ctx, u32 address, u8 value);
bool interp_bus_read16(void* ctx, u32 address, u32 address2, u16* out);
bool interp_bus_write16(void* ctx, u32 address, u32 address2, u16 value, u8 is_rmw);

// The floor's state that run-ahead carries (little-endian, 584 bytes).
struct InterpBridgeReadCache {
  u32 address;
  u8 value;
  u8 valid;
  u8 zero[2];
};
struct InterpBridgeState {
  u32 tag;  // kInterpBridgeStateTag
  u32 zero;
  u64 pending_apu;
  u64 writes;
  u64 volatile_reads;
  u64 changed_reads;
  u64 bus_master;
  u32 bus_transfers;
  u32 accounting;
  u32 resume_pc;
  u32 wai_flag;
  u64 deadline;
  InterpBridgeReadCache read_cache[64];
};
static_assert(sizeof(InterpBridgeState) == 584, "bridge state block layout");
constexpr u32 kInterpBridgeStateTag = 0x49425253;  // "SRBI"

// Back to the state of a fresh process (a new start of the runtime): no
// resume point, no cached reads, counters at 0.
void interp_bridge_reset();

// Null does nothing; a block with another tag is ignored on load.
void interp_bridge_save_state(InterpBridgeState* out);
void interp_bridge_load_state(const InterpBridgeState* in);

// Counters of the floor (write count W, volatile reads V and V2, changed
// reads C, pending APU cycles), for tests.
struct InterpCounters {
  u64 writes, volatile_reads, volatile_byte_reads, changed_reads, pending_apu;
};
InterpCounters interp_counters();

// ---- Further entry modes and hooks ----------------------------------------------
// Nothing in this program enters these modes or fills these hooks; a
// generated program's compiled bodies and developer tools may. While the
// hooks are empty and neither mode runs, the floor runs as without them.

// The yield flag: the byte at guest address 0.
constexpr u32 kInterpYieldFlagAddress = 0x000000;
// Result of a run that gives way to the frame driver from below a compiled
// body: the resume PC is armed where the guest stopped, and every body and
// floor run below passes the result on until the hand-off of a scheduled run
// consumes it (that run then stops at the armed PC).
constexpr int kInterpUnwind = -1;

// A yield run: from pc as a scheduled run goes (the deadline and due
// interrupts end it, every call may be handed off), until the yield flag
// differs from its value at entry: result 1, the registers in CpuState and
// the resume PC where the change was seen. The deadline, a due interrupt, WAI
// and the poll gates (runtime/floor_hooks.cpp) end it with kInterpUnwind.
int interp_bridge_run_yield(CpuState* cpu, u32 pc);
// A plain call run, entered from a compiled body at a subroutine's address:
// ends with result 1 after the RTS or RTL that lifts S above its value at
// entry, the registers in CpuState (no resume write).
int interp_bridge_run_call(CpuState* cpu, u32 pc);
// Whether an unwind is armed, and where (for tests and diagnostics).
bool interp_bridge_unwind_armed(u32* pc);

// Answer of an address hook that stops the run ("external") at the address.
constexpr u32 kInterpHookStop = 0xFFFFFFFF;
struct InterpAddressHook {
  u32 pc24;
  // Called before the instruction at pc24 with the registers in CpuState;
  // answers where the run goes on (pc24 itself, or another address with the
  // registers as the hook left them in CpuState) or kInterpHookStop.
  u32 (*fn)(void* ctx, CpuState* cpu, u32 pc24);
  void* ctx;
};
struct InterpFloorHooks {
  // Every run stops with "external" before an instruction at one of these,
  // but for the run's first (so that a run resumed there goes on).
  const u32* stop_addresses;
  u32 stop_count;
  const InterpAddressHook* address_hooks;
  u32 address_hook_count;
  // Before every instruction, with the registers in CpuState.
  void (*step)(void* ctx, const CpuState* cpu, u32 pc24, u8 op);
  // After a call instruction (the return address pushed, the target in
  // PB:PC), before the call is handed off or interpreted.
  void (*before_call)(void* ctx, const CpuState* cpu, u32 site, u32 target, u8 op);
  // Call targets never handed off to a compiled body.
  const u32* excluded_targets;
  u32 excluded_count;
  // Loops at these addresses that the quiescence check catches in a
  // scheduled run are interpreted on instead of ending the run.
  const u32* spin_addresses;
  u32 spin_count;
  void* ctx;
};
// Copies the lists (addresses cut to 24 bits); null or an all-empty record
// empties them.
void interp_set_floor_hooks(const InterpFloorHooks* hooks);

// ---- Title-tuned waits --------------------------------------------------------
// The title's idle loop (LDA dp; BEQ back to it) and the addresses of its
// vertical-blank polls ($4212 reads). Values come with the title's data; a
// record without them leaves both fast-forwards off.
constexpr int kInterpPollSiteCount = 22;
struct InterpTitleTuning {
  u8 idle_present;       // 0: no idle loop
  u8 idle_bank;
  u16 idle_load;         // address of the LDA dp
  u16 idle_branch;       // address of the BEQ back to it
  u8 idle_dp;            // direct-page offset the load reads
  u16 idle_vtime;        // the V-IRQ line the title programs while it idles
  u8 idle_code[4];       // expected bytes at the load address
  u32 poll_sites[kInterpPollSiteCount];  // 24-bit; 0 = unused
  u32 c2watch_lo, c2watch_hi;            // C2WATCH window; lo > hi = none
};
// Null restores the empty record.
void interp_set_title_tuning(const InterpTitleTuning* tuning);

// ---- Diagnostic rings -----------------------------------------------------------
struct InterpStepTrace {
  u32 pc24;
  u8 op;
};

enum InterpEdgeKind : u8 {
  kEdgeBranch = 1,
  kEdgeJump = 2,
  kEdgeCall = 3,
  kEdgeReturn = 4,
  kEdgeVector = 5,
  kEdgeExternal = 6,
  kEdgeAotCall = 7,
  kEdgeEntry = 8,
};
const char* interp_edge_kind_name(int kind);  // "?" outside 1-8

struct InterpEdgeRecord {
  u32 from;
  u32 to;
  i32 first_frame;
  i32 last_frame;
  u32 count;
  u16 s;
  u8 kind;
  u8 opcode;
};
struct InterpResumeRecord {
  u32 previous;
  u32 next;
  i32 frame;
  u16 s;
  u8 reason;
  u8 kind;
  u8 depth;
  u8 nesting;
};

// Merges with one of the last 8 records of the same from, to and kind.
void interp_edge_record(u32 from, u32 to, u8 kind, u8 opcode, u16 s);
// Appends a resume write of kind "set" and makes pc the resume PC.
void interp_resume_record(u32 pc, u8 reason, u16 s);
// Records ever written; the newest is at count - 1.
u64 interp_recent_count();
u64 interp_edge_count();
u64 interp_resume_count();
const InterpEdgeRecord* interp_edge_at(u64 index);      // null when overwritten
const InterpResumeRecord* interp_resume_at(u64 index);  // or never written

// Dumps to the file, or standard error when it is null.
void interp_recent_dump(int n, FILE* f);
void interp_edges_dump(int n, FILE* f);
void interp_resume_dump(int n, FILE* f);
// history is a 256-step ring holding history_count steps (null: none).
void interp_trace_bail_dump(u32 entry, const InterpStepTrace* head, int head_count,
                            const InterpStepTrace* history, u64 history_count, long total_steps);
