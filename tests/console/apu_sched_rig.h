// tests/console/apu_sched_rig.h — a console with only a sound unit, published
// the way the runtime publishes it, with the scheduler and resampler back at
// their start values.
#pragma once

#include <memory>

#include "apu_rig.h"
#include "console/apu_sched.h"
#include "console/audio_pull.h"
#include "base/console_hooks.h"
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
  // The same frame with the CPU reading a port every step master cycles, as
  // the interpreter does: those reads run the sound unit without the
  // emulation lock, which only the S-DSP's ring hand-off takes.
  void frame_reading_ports(u64 master_cycles, u64 step) {
    apu_frame_open();
    while (!apu_queue_port_write(apu(), 3, 0, apu_target_cycle())) apu_step(apu());
    for (u64 done = 0; done < master_cycles; done += step) {
      *g_console_hooks.guest_clock += done + step <= master_cycles ? step : master_cycles - done;
      apu_sync_for_port_access();
    }
    g_frame_counter++;
    apu_frame_sync();
  }
};
