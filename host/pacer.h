// host/pacer.h — the frame clock of the main loop: a simulation deadline at
// the title's rate (stretched by the sound unit's clock) and a presentation
// deadline at the display's rate, plus the wait that sleeps in whole
// milliseconds and spins for the rest.
#pragma once

#include "base/types.h"

constexpr f64 kPacerDefaultSimHz = 60.098811862;
constexpr f64 kPacerDefaultPresentHz = 60.0;
// A frame later than this past its deadline restarts the deadline chain.
constexpr f64 kPacerLateLimit = 0.005;
// The wait sleeps while more than this many milliseconds remain.
constexpr f64 kPacerSpinMs = 1.5;

struct FramePacer {
  f64 sim_deadline;      // seconds on the host_now_seconds clock
  f64 present_deadline;  // used while a presentation-rate override is active
  f64 sim_hz;
  f64 present_hz;
  u64 frames;            // simulation deadlines advanced
  u64 presents;          // presentation deadlines advanced
  u64 skipped_presents;  // presentation periods skipped because the loop was late
};

void pacer_reset(FramePacer* pacer, f64 now, f64 sim_hz, f64 present_hz);
bool pacer_frame_due(const FramePacer* pacer, f64 now);
bool pacer_present_due(const FramePacer* pacer, f64 now);
f64 pacer_next_deadline(const FramePacer* pacer);
void pacer_next_frame(FramePacer* pacer, f64 now, bool catching_up, f64 ratio);
void pacer_advance(FramePacer* pacer, f64 now);
// The elapsed fraction of the current simulation period, 0..1.
f64 pacer_blend_alpha(const FramePacer* pacer, f64 now);

// The clock the wait reads and sleeps on; tests inject their own.
struct PacerClock {
  f64 (*now)(void* user);
  void (*sleep_ms)(void* user, u32 ms);  // 0 yields
  void* user;
};
// The performance counter and SDL's sleep.
const PacerClock* pacer_host_clock();
// Returns once the clock reaches wake: sleeps (remaining - 0.5 ms) in whole
// milliseconds while more than 1.5 ms remain, then yields until it is time.
void pacer_wait_until(const PacerClock* clock, f64 wake);
