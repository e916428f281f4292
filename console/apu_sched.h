// console/apu_sched.h — how far the sound unit must have run at any moment.
// The guest runs in bursts that are not cycle-locked to the APU, so guest
// master cycles are mapped onto APU cycles (17,088 per emulated frame of
// 357,368 master cycles): the APU is run up to that point when the CPU reads
// a port or a frame ends, CPU port writes are stamped with it, and before any
// mapping is in force the APU is fed from a cycle budget that grows with
// guest time, port touches and, while the host does not pull audio, wall-clock
// time.
//
// Everything here runs on the emulation thread, and reads the guest clock
// (base/console_hooks.h), the frame counter and the touch counters below.
// The lock is not needed to run the sound unit (the S-DSP takes it for its
// output ring); the frame-boundary sync holds it all the same.
#pragma once

#include "base/types.h"

// Frames completed since start or the last reset: advanced by the frame
// runner, cleared by audio_timing_reset.
extern u32 g_frame_counter;
// Touch counters. Every guest access to the I/O space adds 256 to the first,
// every access to the APU ports $2140-$217F also 256 to the second, which APU
// scheduling consumes. The guest bus counts; the run-ahead record carries the
// first.
extern u64 g_io_touch_count;
extern u64 g_apu_touch_count;

constexpr u64 kApuCyclesPerFrame = 17088;
constexpr u64 kMasterCyclesPerFrame = 357368;
constexpr f64 kApuCyclesPerMaster = 0.0478162566318193;  // 17088 / 357368
constexpr u64 kApuCatchUpMax = 10000;                    // per budget catch-up
constexpr u64 kApuRunChunk = 17088;                      // guest-clock runs, per lock hold
constexpr u64 kApuRunExtra = 1031488;                    // after the first chunk
constexpr u64 kApuIdleCyclesPerMs = 1024;
constexpr u64 kApuIdleMaxMs = 32;
constexpr u64 kApuIdleAfterMs = 250;

// Process-wide scheduler state. Run-ahead saves and restores the sync flag,
// the frame start clocks, the end target and the touch counter.
struct ApuSchedule {
  u8 audio_clock_mode = 0;          // set once by the host, never cleared
  u8 guest_sync_active = 0;         // set at every frame start
  u64 frame_start_clock_frame = 0;  // guest clock at frame start, frame-mode copy
  u64 frame_start_clock_audio = 0;  // the same instant less the last frame's sub-cycle rest, audio-clock copy
  u64 apu_base = 0;                 // APU target reached at the end of the previous frame
  u64 end_target = 0;               // APU end target of the last frame
  u64 last_frame_cycles = 0;        // APU cycles given to the last frame (its master time)
  u64 touch_accounted = 0;          // APU touch count already credited to the budget
  f64 touch_factor = -1.0;          // VANTOR_APU_TOUCH_CYCLES / 256; < 0 until read
  // Idle compensation.
  u32 last_ring_read = 0;
  u8 consumption_seen = 0;
  u64 last_consume_ms = 0;
  u8 have_previous_call = 0;
  u64 previous_call_ms = 0;
  // Run-ahead's "frames ahead >= 1" query; while run-ahead computes hidden
  // frames the ring is not consumed, which must not count as an idle host.
  // Null: run-ahead is off.
  bool (*runahead_active)() = nullptr;
};
extern ApuSchedule g_apu_sched;

void audio_clock_mode_enable();
u8 audio_clock_mode_enabled();
u8 apu_guest_sync_active();

// The APU time at which the guest clock stands now, or would stand at clock.
u64 apu_target_cycle();
u64 apu_target_cycle_at(u64 clock);
// Port-read hooks installed (apu_add_port_read_hook).
int apu_port_read_hook_count();
// Brings the APU up to the CPU before a port read or after an interpreter
// flush; true when the unit is now where a second call would leave it (the
// guest-clock sync reached its target), so a read right after needs none.
bool apu_sync_for_port_access();
// Runs the APU to an APU target in chunks, releasing the emulation lock
// between them when this thread holds it; false when the total budget
// (1,048,576 cycles) ran out.
bool apu_run_to_target(u64 target);
// Credits the budget for port touches and, while the host is not pulling
// audio, for elapsed wall-clock time.
void apu_touch_catch_up();
// The millisecond clock that wall-clock time is read from; null restores
// SDL's ticks. Tests hand it a clock they move themselves.
using ApuSchedClock = u64 (*)();
void apu_sched_set_clock(ApuSchedClock clock);
// APU cycles given to the last frame / 17,088 in audio-clock mode, else 1.
f64 audio_clock_ratio();
// At runtime start and console reset.
void audio_timing_reset();

// The frame runner's two halves of a frame's audio accounting: open it before
// the frame's code runs, and run the frame-boundary synchronisation after the
// frame counter has been incremented (not for speculative frames). The sync
// takes the emulation lock itself.
void apu_frame_open();
void apu_frame_sync();

// Offered every CPU byte read of an APU port (and each byte of a word read);
// a hook may replace the value, and a nonzero answer ends the chain. At most
// eight; nothing registers one in this program.
using ApuPortReadHook = int (*)(u16 address, u8* value);
constexpr int kApuPortReadHookMax = 8;
bool apu_add_port_read_hook(ApuPortReadHook fn);
u8 runtime_apu_port_read_filter(u16 address, u8 value);

extern const char kApuPortSyncTimeout[];   // "[apu] CPU-port guest-clock sync timed out\n"
extern const char kApuFrameSyncTimeout[];  // "[apu] frame-boundary guest-clock sync timed out\n"
