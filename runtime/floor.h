// runtime/floor.h — the interpreter floor: runs guest code from a 24-bit
// address on a private interpreter core until a stop reason, keeping the guest
// clock exact and the console, the cartridge and the sound unit caught up.
#pragma once

#include "console/types.h"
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

void interp_bridge_set_deadline(u64 master_time);  // 0 = none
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

// Null does nothing; a block with another tag is ignored on load.
void interp_bridge_save_state(InterpBridgeState* out);
void interp_bridge_load_state(const InterpBridgeState* in);

// Counters of the floor (write count W, volatile reads V and V2, changed
// reads C, pending APU cycles), for tests.
struct InterpCounters {
  u64 writes, volatile_reads, volatile_byte_reads, changed_reads, pending_apu;
};
InterpCounters interp_counters();
