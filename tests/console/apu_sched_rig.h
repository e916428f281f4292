// tests/console/apu_sched_rig.h — a console with only a sound unit, published
// the way the runtime publishes it, with the scheduler and resampler back at
// their start values.
#pragma once

#include <memory>

#include "apu_rig.h"
#include "console/apu_sched.h"
#include "console/audio_pull.h"
#include "console/console_hooks.h"
#include "console/snes.h"

struct SchedRig {
  ApuRig unit;
  std::unique_ptr<Snes> snes{new Snes()};
  Snes* saved_snes = g_snes;
  u64 saved_clock = *g_console_hooks.guest_clock;
  u32 saved_frames = g_frame_counter;

  SchedRig() {
    snes->apu = unit.apu;
    g_snes = snes.get();
    *g_console_hooks.guest_clock = 0;
    g_frame_counter = 0;
    g_apu_sched = ApuSchedule{};
    g_audio_resampler = AudioResampler{};
  }
  ~SchedRig() {
    g_snes = saved_snes;
    *g_console_hooks.guest_clock = saved_clock;
    g_frame_counter = saved_frames;
    g_apu_sched = ApuSchedule{};
    g_audio_resampler = AudioResampler{};
  }
  SchedRig(const SchedRig&) = delete;
  SchedRig& operator=(const SchedRig&) = delete;

  Apu* apu() const { return unit.apu; }

  // One emulated frame of the given length on the guest clock, as the frame
  // runner brackets it: open the accounting, let the guest run (one port
  // write at its start keeps the unit anchored), count the frame, sync.
  void frame(u64 master_cycles) {
    apu_frame_open();
    host_audio_lock();
    while (!apu_queue_port_write(apu(), 3, 0, apu_target_cycle())) apu_step(apu());
    host_audio_unlock();
    *g_console_hooks.guest_clock += master_cycles;
    g_frame_counter++;
    apu_frame_sync();
  }
};
