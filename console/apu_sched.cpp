// console/apu_sched.cpp — APU scheduling against the guest clock.
#include "console/apu_sched.h"

#include <SDL3/SDL_timer.h>

#include <cstdio>
#include <cstdlib>

#include "console/apu.h"
#include "console/audio_stats.h"
#include "base/console_hooks.h"
#include "console/dsp.h"
#include "base/env.h"
#include "console/snes.h"

ApuSchedule g_apu_sched;
u32 g_frame_counter;
u64 g_io_touch_count;
u64 g_apu_touch_count;

const char kApuPortSyncTimeout[] = "[apu] CPU-port guest-clock sync timed out\n";
const char kApuFrameSyncTimeout[] = "[apu] frame-boundary guest-clock sync timed out\n";

namespace {

// master * 17088 / 357368, truncated, without overflowing 64 bits.
inline u64 master_to_apu(u64 master) {
  if (master < kMasterCyclesPerFrame) return master * kApuCyclesPerFrame / kMasterCyclesPerFrame;
  return master / kMasterCyclesPerFrame * kApuCyclesPerFrame +
         master % kMasterCyclesPerFrame * kApuCyclesPerFrame / kMasterCyclesPerFrame;
}

// The master time that k APU cycles stand for, rounded up: a frame end that
// gives the APU k cycles has used that much of the guest clock, and the rest
// (under one APU cycle's worth) goes to the next frame.
inline u64 apu_to_master_ceil(u64 k) {
  return (k * kMasterCyclesPerFrame + kApuCyclesPerFrame - 1) / kApuCyclesPerFrame;
}
constexpr u64 kMasterPerApuCycleCeil = (kMasterCyclesPerFrame + kApuCyclesPerFrame - 1) / kApuCyclesPerFrame;

inline u64 guest_clock() { return console_guest_clock(); }

inline u64 elapsed_since(u64 clock, u64 start) { return clock > start ? clock - start : 0; }

u64 sdl_ms() { return SDL_GetTicks(); }
ApuSchedClock g_wall_ms = sdl_ms;

ApuPortReadHook g_read_hooks[kApuPortReadHookMax];
int g_read_hook_count = 0;

inline Apu* console_apu() { return g_snes ? g_snes->apu : nullptr; }

f64 touch_factor() {
  if (g_apu_sched.touch_factor < 0) {
    f64 factor = 1.0;
    if (const char* text = env_text("VANTOR_APU_TOUCH_CYCLES")) {
      const f64 value = std::strtod(text, nullptr);  // skips leading blanks, stops at the first misfit
      if (value > 0) factor = value / 256.0;
    }
    g_apu_sched.touch_factor = factor;
  }
  return g_apu_sched.touch_factor;
}

}  // namespace

void audio_clock_mode_enable() { g_apu_sched.audio_clock_mode = 1; }
u8 audio_clock_mode_enabled() { return g_apu_sched.audio_clock_mode; }
u8 apu_guest_sync_active() { return g_apu_sched.guest_sync_active; }

u64 apu_target_cycle() { return apu_target_cycle_at(guest_clock()); }

u64 apu_target_cycle_at(u64 clock) {
  if (g_apu_sched.audio_clock_mode) {
    return g_apu_sched.apu_base + master_to_apu(elapsed_since(clock, g_apu_sched.frame_start_clock_audio));
  }
  // Inside a frame the target never reaches the next frame's first cycle.
  u64 in_frame = elapsed_since(clock, g_apu_sched.frame_start_clock_frame);
  if (in_frame > kMasterCyclesPerFrame - 1) in_frame = kMasterCyclesPerFrame - 1;
  return static_cast<u64>(g_frame_counter) * kApuCyclesPerFrame + master_to_apu(in_frame);
}

bool apu_run_to_target(u64 target) {
  Apu* apu = console_apu();
  if (!apu) return true;
  if (apu_sync_to_cpu_time(apu, target, kApuRunChunk)) return true;
  u64 remaining = kApuRunExtra;
  for (;;) {
    if (remaining == 0) return false;
    // Let the audio thread pull a block between chunks of a long catch-up
    // (without the lock held it can anyway: the ring takes it per frame).
    if (audio_wait_state()->depth > 0) {
      host_audio_unlock();
      host_audio_lock();
    }
    const u64 chunk = remaining < kApuRunChunk ? remaining : kApuRunChunk;
    remaining -= chunk;
    if (apu_sync_to_cpu_time(apu, target, chunk)) return true;
  }
}

namespace {

// The two ways a port access sync can run the unit, kept out of line: most
// accesses need neither.
[[gnu::noinline]] bool port_sync_run(Apu* apu, u64 target) {
  audio_stats_set_phase(1);
  const u64 before = apu->apu_cycles;
  const bool reached = apu_run_to_target(target);
  audio_stats_add_sync_cycles(0, apu->apu_cycles - before);
  audio_stats_set_phase(0);
  if (!reached) std::fputs(kApuPortSyncTimeout, stderr);
  return reached;
}

[[gnu::noinline]] void port_sync_budget() {
  apu_touch_catch_up();
  snes_apu_catch_up(g_snes);
}

// The common port sync: no write waits in the queue and the unit is at most
// one chunk behind, so apu_run_to_target would run exactly these cycles in
// one go and return true; the same run and statistics without its layers.
inline void port_sync_short(Apu* apu, u64 cycles) {
  audio_stats_set_phase(1);
  apu_run_cycles(apu, cycles);
  audio_stats_add_sync_cycles(0, cycles);
  audio_stats_set_phase(0);
}

}  // namespace

bool apu_sync_for_port_access() {
  Apu* apu = console_apu();
  if (!apu) return true;
  apu_settle(apu);  // the caller may read the unit's ports right after
  if (!g_apu_sched.guest_sync_active) {
    port_sync_budget();
    return false;
  }
  // Before the first queued write there is no mapping to run to; most other
  // accesses find the APU already there (a flush just ran it).
  if (!apu->anchored) return true;
  const u64 guest = apu_target_cycle();
  if (apu->queue_write == apu->queue_read && guest >= apu->anchor_guest) {
    const u64 target = apu_time_for(apu, guest);
    if (apu->apu_cycles >= target) return true;
    if (target - apu->apu_cycles <= kApuRunChunk) {
      port_sync_short(apu, target - apu->apu_cycles);
      return true;
    }
  }
  return apu_at_cpu_time(apu, guest) || port_sync_run(apu, guest);
}

void apu_sched_set_clock(ApuSchedClock clock) { g_wall_ms = clock ? clock : sdl_ms; }

void apu_touch_catch_up() {
  if (*g_console_hooks.interp_running) return;  // the floor flushes APU time itself
  Snes* snes = g_snes;
  if (!snes) return;
  const u64 touches = g_apu_touch_count - g_apu_sched.touch_accounted;
  g_apu_sched.touch_accounted = g_apu_touch_count;
  snes->apu_budget += static_cast<f64>(touches) * touch_factor() * 2.0 / 7.0;

  const u64 now = g_wall_ms();
  bool consuming = false;
  u64 added = 0;
  if (!(g_apu_sched.runahead_active && g_apu_sched.runahead_active())) {
    host_audio_lock();  // the audio thread moves the read count
    const u32 read = snes->apu && snes->apu->dsp ? snes->apu->dsp->st.ring_read : 0;
    host_audio_unlock();
    if (read != g_apu_sched.last_ring_read) {
      g_apu_sched.last_ring_read = read;
      g_apu_sched.last_consume_ms = now;
      g_apu_sched.consumption_seen = 1;
    }
    consuming = g_apu_sched.consumption_seen && now - g_apu_sched.last_consume_ms < kApuIdleAfterMs;
    if (!consuming && g_apu_sched.have_previous_call) {
      u64 ms = now - g_apu_sched.previous_call_ms;
      if (ms > kApuIdleMaxMs) ms = kApuIdleMaxMs;
      added = ms * kApuIdleCyclesPerMs;
      snes->apu_budget += static_cast<f64>(added);
    }
  }
  g_apu_sched.previous_call_ms = now;
  g_apu_sched.have_previous_call = 1;
  audio_stats_on_idle_compensation(consuming, added);
}

f64 audio_clock_ratio() {
  if (!g_apu_sched.audio_clock_mode || g_apu_sched.last_frame_cycles == 0) return 1.0;
  return static_cast<f64>(g_apu_sched.last_frame_cycles) / static_cast<f64>(kApuCyclesPerFrame);
}

void apu_frame_open() {
  const u64 clock = guest_clock();
  g_apu_sched.frame_start_clock_frame = clock;
  // The last frame end left the audio copy where the master time it turned
  // into APU cycles ended; the remainder, under one cycle's worth and a
  // rounding, belongs to this frame. Anything else (the first frame, a reset,
  // a state load) starts here.
  const u64 from = g_apu_sched.frame_start_clock_audio;
  if (clock < from || clock - from > kMasterPerApuCycleCeil) g_apu_sched.frame_start_clock_audio = clock;
  g_apu_sched.apu_base = g_apu_sched.end_target;
  g_apu_sched.guest_sync_active = 1;
  // From here the unit follows the guest clock whether or not the CPU ever
  // writes a port: a unit not anchored yet is anchored at this instant.
  if (Apu* apu = console_apu(); apu && !apu->anchored) apu_anchor(apu, apu_target_cycle());
}

void apu_frame_sync() {
  Apu* apu = console_apu();
  if (!apu) return;
  host_audio_lock();
  apu_settle(apu);
  audio_stats_set_phase(1);
  const u64 before = apu->apu_cycles;
  u64 target;
  if (g_apu_sched.audio_clock_mode) {
    // The frame's master time in APU cycles, however long or short the frame
    // was, so that the sound keeps to the guest clock over any run of frames.
    const u64 start = g_apu_sched.frame_start_clock_audio;
    const u64 cycles = master_to_apu(elapsed_since(guest_clock(), start));
    target = g_apu_sched.apu_base + cycles;
    g_apu_sched.end_target = target;
    g_apu_sched.last_frame_cycles = cycles;
    // The master time used is that of all cycles given since the timeline
    // began, converted as one sum, so the frames' roundings never add up.
    g_apu_sched.frame_start_clock_audio = start + (apu_to_master_ceil(target) - apu_to_master_ceil(g_apu_sched.apu_base));
  } else {
    target = static_cast<u64>(g_frame_counter) * kApuCyclesPerFrame;
  }
  const bool reached = apu_run_to_target(target);
  audio_stats_add_sync_cycles(1, apu->apu_cycles - before);
  audio_stats_set_phase(0);
  if (!reached) std::fputs(kApuFrameSyncTimeout, stderr);
  host_audio_unlock();
}

int apu_port_read_hook_count() { return g_read_hook_count; }

bool apu_add_port_read_hook(ApuPortReadHook fn) {
  if (!fn || g_read_hook_count >= kApuPortReadHookMax) return false;
  g_read_hooks[g_read_hook_count++] = fn;
  return true;
}

u8 runtime_apu_port_read_filter(u16 address, u8 value) {
  for (int i = 0; i < g_read_hook_count; i++) {
    if (g_read_hooks[i](address, &value)) break;
  }
  return value;
}
