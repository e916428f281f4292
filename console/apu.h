// console/apu.h — the sound unit: 64 KiB of audio RAM, the SPC700, the S-DSP,
// the SPC700's I/O page ($F0-$FF) with its three timers, the 64-byte boot ROM,
// the four CPU<->SPC ports and the timestamped queue that delivers the main
// CPU's port writes to the SPC700 at the matching moment of APU time.
//
// Time inside the unit is counted in SPC700 cycles ("APU cycles"); one S-DSP
// output frame is made every 32 of them. The unit belongs to the emulation
// thread; the audio thread reaches only the S-DSP's output ring, and the S-DSP
// takes the emulation lock itself while it hands a frame over.
#pragma once

#include "base/types.h"

struct Spc;
struct Dsp;
struct StateHandler;

constexpr u32 kApuRamSize = 0x10000;
constexpr u32 kApuQueueSize = 1024;        // pending CPU port writes
constexpr u32 kApuStateSize = 65576;       // the unit's own save-state block
constexpr u32 kApuPortQueueBlockSize = 16440;  // the run-ahead block
constexpr u8 kApuCyclesAfterReset = 7;     // the first instruction starts here

// A CPU write waiting for the APU to reach its stamp.
struct ApuPortWrite {
  u64 stamp;  // APU cycle count at which the value becomes visible
  u8 port;    // 0-3
  u8 value;
};

struct ApuTimer {
  u8 countdown;  // cycles until the next tick (reload 128, 128, 16)
  u8 divider;
  u8 target;     // 0 means 256 divider steps
  u8 counter;    // 4 bits, cleared when read
  u8 enabled;
};

// A wait on a port or a timer that the SPC700 was found in (see spin_passes
// in apu.cpp), kept so that the next run knows it again at once: the same
// code and registers make the same wait. Not saved.
struct ApuWait {
  u64 code;       // its code bytes as fetched, the first in the lowest byte
  u8 regs[14];    // the SPC700 from A to B (PC at the wait) as each pass leaves it
  u8 valid;
  u8 op;          // the reading instruction
  u8 dp;          // the port or timer counter it reads
  u8 value;       // what a port read gives (0 for a counter)
  u8 port;        // dp is a port
  u8 length;      // bytes of the reading instruction
  u8 span;        // bytes of the whole loop
  u8 pass;        // cycles of a pass
};

// The first state version that carries the S-DSP's clock block.
constexpr u32 kApuDspClockVersion = 11;

struct Apu {
  Spc* spc;
  Dsp* dsp;
  u8 ram[kApuRamSize];
  u8 rom_visible;      // $F1 bit 7
  u8 dsp_addr;         // last value written to $F2
  u32 cycle_counter;   // wraps; mod 32 less kDspFramePhase = the cycle of the S-DSP frame
  u8 cpu_to_spc[4];    // what the CPU wrote, read by the SPC700 at $F4-$F7
  u8 aux[2];           // $F8, $F9
  u8 spc_to_cpu[4];    // what the SPC700 wrote, read by the CPU
  ApuTimer timers[3];
  u8 op_cycles_left;   // cycles left in the SPC700 instruction in progress
  // Cycles the timers have not been advanced over yet. Only the SPC700 can
  // look at them, through its I/O page, so apu_run_cycles lets them lag and
  // brings them up to date there and when it returns: 0 outside a run.
  u64 timers_owed;

  // Port queue: free-running indices, slot = index & 1023.
  ApuPortWrite queue[kApuQueueSize];
  u32 queue_read;
  u32 queue_write;
  u64 apu_cycles;      // monotonic; queue stamps compare against it
  u64 anchor_guest;    // a guest instant (in APU cycles) ...
  u64 anchor_apu;      // ... and the APU time it corresponds to
  u64 last_guest_stamp;
  u64 last_apu_stamp;
  u8 anchored;

  // Cycles owed to the unit and not run yet (apu_owe_cycles): every
  // operation below runs them first, so nothing can see that they waited.
  u64 owed;
  // SPC700 writes to its output ports ($F4-$F7), counted (not saved).
  u64 spc_port_writes;
  // The cycle counter at the first cycle of the SPC700 instruction in
  // progress (not saved: set before every instruction).
  u32 op_counter;
  ApuWait wait;
};

Apu* apu_new();
void apu_reset(Apu* apu);

// Owes the unit n cycles: they run, before anything else, at its next
// operation or at apu_settle. Running a cycles and then b cycles is the same
// as running a + b while no port write waits in the queue.
inline void apu_owe_cycles(Apu* apu, u64 n) { apu->owed += n; }
// Runs the owed cycles now (as APU catch-up time for the statistics).
void apu_run_owed(Apu* apu);
inline void apu_settle(Apu* apu) {
  if (apu->owed != 0) apu_run_owed(apu);
}

// One APU cycle.
void apu_step(Apu* apu);
// n APU cycles, with exactly the effect of n apu_step calls.
void apu_run_cycles(Apu* apu, u64 n);
// Runs until the APU reaches the APU time matching guest_time (already in APU
// cycles), spending at most budget cycles; false when the budget ran out.
bool apu_sync_to_cpu_time(Apu* apu, u64 guest_time, u64 budget);
// Whether apu_sync_to_cpu_time(guest_time) would return at once without
// running a cycle: not anchored yet, or already there with no write due.
// Owed cycles count as run: only ask with an empty queue while any are owed.
// The APU time a sync to guest_time runs to (anchored, guest_time at or after
// the anchor): never before the newest queued write.
inline u64 apu_time_for(const Apu* apu, u64 guest_time) {
  const u64 target = apu->anchor_apu + (guest_time - apu->anchor_guest);
  return target < apu->last_apu_stamp ? apu->last_apu_stamp : target;
}
inline bool apu_at_cpu_time(const Apu* apu, u64 guest_time) {
  if (!apu->anchored || guest_time < apu->anchor_guest) return true;
  const u64 target = apu_time_for(apu, guest_time);
  if (apu->apu_cycles + apu->owed < target) return false;
  return apu->queue_write == apu->queue_read ||
         target < apu->queue[apu->queue_read & (kApuQueueSize - 1)].stamp;
}

// Runs the unit towards the APU time target as apu_run_cycles would, but ends
// right after the first cycle of an SPC700 instruction that writes one of its
// output ports: true then, with that cycle in *written_at. Only with an empty
// queue (the run does not look at it).
bool apu_run_until_port_write(Apu* apu, u64 target, u64* written_at);

// Maps guest_time (in APU cycles) onto the APU's present, as the first queued
// write does: from then on guest-clock syncs run the unit.
void apu_anchor(Apu* apu, u64 guest_time);
// Queues a CPU-to-SPC port write stamped from guest_time; false when full.
bool apu_queue_port_write(Apu* apu, u8 port, u8 value, u64 guest_time);
// Sets a CPU-to-SPC port at once.
void apu_write_port_now(Apu* apu, u8 port, u8 value);

// The SPC700's view of its 64 KiB address space.
u8 apu_spc_read(Apu* apu, u16 address);
void apu_spc_write(Apu* apu, u16 address, u8 value);

// The unit's block, then the S-DSP's, then the SPC700's.
void apu_handle_state(Apu* apu, StateHandler* sh);

// The queue, its indices, the APU cycle count and the anchors, which travel
// with run-ahead snapshots rather than save states (kApuPortQueueBlockSize
// bytes). Both do nothing when either pointer is null.
void apu_save_port_queue(Apu* apu, u8* block);
void apu_restore_port_queue(Apu* apu, const u8* block);

// The SPC700 boot ROM (visible at $FFC0-$FFFF while $F1 bit 7 is set).
extern const u8 kApuBootRom[64];
