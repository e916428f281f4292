// console/apu_sched.cpp — APU scheduling against the guest clock (frame-mode
// paths; nothing turns guest-clock synchronisation on yet).
#include "console/apu_sched.h"

#include <cstdio>

#include "console/apu.h"
#include "console/audio_stats.h"
#include "console/env.h"
#include "console/snes.h"
#include "runtime/floor.h"
#include "runtime/frame_runner.h"
#include "runtime/guest_bus.h"
#include "runtime/runtime.h"

namespace {

constexpr u64 kApuCyclesPerFrame = 17088;
constexpr u64 kRunChunk = 17088;
constexpr u64 kRunBudgetAfterFirst = 1031488;

u8 g_audio_clock_mode = 0;
u8 g_guest_sync_active = 0;
u64 g_frame_start_clock = 0;
u64 g_apu_base = 0;
u64 g_touches_accounted = 0;
f64 g_touch_factor = -1.0;

ApuPortReadHook g_read_hooks[kApuPortReadHookMax];
int g_read_hook_count = 0;

Apu* apu() { return g_snes ? g_snes->apu : nullptr; }

f64 touch_factor() {
  if (g_touch_factor < 0.0) {
    i64 v = env_int("VANTOR_APU_TOUCH_CYCLES", 0);
    g_touch_factor = v > 0 ? (f64)v / 256.0 : 1.0;
  }
  return g_touch_factor;
}

}  // namespace

void audio_clock_mode_enable() { g_audio_clock_mode = 1; }
u8 audio_clock_mode_enabled() { return g_audio_clock_mode; }
u8 apu_guest_sync_active() { return g_guest_sync_active; }

u64 apu_target_cycle() {
  const u64 clock = g_cpu.master_cycles;
  const u64 elapsed = clock > g_frame_start_clock ? clock - g_frame_start_clock : 0;
  if (g_audio_clock_mode) return g_apu_base + elapsed * kApuCyclesPerFrame / kMasterPerFrame;
  const u64 in_frame = elapsed < kMasterPerFrame - 1 ? elapsed : kMasterPerFrame - 1;
  return (u64)g_frame_counter * kApuCyclesPerFrame + in_frame * kApuCyclesPerFrame / kMasterPerFrame;
}

bool apu_run_to_target(u64 target) {
  Apu* a = apu();
  if (!a) return true;
  if (apu_sync_to_cpu_time(a, target, kRunChunk)) return true;
  u64 remaining = kRunBudgetAfterFirst;
  while (remaining) {
    // Let the audio thread pull a block while a long catch-up runs.
    host_audio_unlock();
    host_audio_lock();
    u64 chunk = remaining < kRunChunk ? remaining : kRunChunk;
    remaining -= chunk;
    if (apu_sync_to_cpu_time(a, target, chunk)) return true;
  }
  return false;
}

void apu_sync_for_port_access() {
  Apu* a = apu();
  if (!a) return;
  if (!g_guest_sync_active) {
    apu_touch_catch_up();
    snes_apu_catch_up(g_snes);
    return;
  }
  audio_stats_set_phase(1);
  const u64 before = a->apu_cycles;
  bool reached = apu_run_to_target(apu_target_cycle());
  audio_stats_add_sync_cycles(0, a->apu_cycles - before);
  audio_stats_set_phase(0);
  if (!reached) fprintf(stderr, "[apu] CPU-port guest-clock sync timed out\n");
}

void apu_touch_catch_up() {
  // The floor flushes APU time itself while it runs.
  if (g_interp_running || !g_snes) return;
  const u64 touches = g_apu_touch_count - g_touches_accounted;
  g_touches_accounted = g_apu_touch_count;
  g_snes->apu_budget += (f64)touches * touch_factor() * 2.0 / 7.0;
}

bool apu_add_port_read_hook(ApuPortReadHook fn) {
  if (!fn || g_read_hook_count >= kApuPortReadHookMax) return false;
  g_read_hooks[g_read_hook_count++] = fn;
  return true;
}

u8 runtime_apu_port_read_filter(u16 address, u8 value) {
  for (int i = 0; i < g_read_hook_count; i++)
    if (g_read_hooks[i](address, &value)) break;
  return value;
}
