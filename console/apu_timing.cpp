// console/apu_timing.cpp — the timing reset of APU scheduling.
#include "console/apu_sched.h"
#include "console/audio_stats.h"
#include "base/console_hooks.h"

// Restarts APU scheduling at the current guest clock: one reading becomes the frame start and goes
// to the refresh hook, while counters, cycle fields and sample voices are cleared.
void audio_timing_reset() {
  const u64 clock = console_guest_clock();
  g_frame_counter = 0;
  g_apu_sched.guest_sync_active = 0;
  g_apu_sched.frame_start_clock_frame = clock;
  g_apu_sched.frame_start_clock_audio = 0;
  g_apu_sched.apu_base = 0;
  g_apu_sched.end_target = 0;
  g_apu_sched.last_frame_cycles = 0;
  g_apu_touch_count = 0;
  g_apu_sched.touch_accounted = 0;
  g_io_touch_count = 0;
  sfx_clear_voices();
  g_console_hooks.refresh_reset(clock);
}
