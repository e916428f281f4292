// host/pacer.cpp — the frame clock and its wait.
#include "host/pacer.h"

#include <SDL3/SDL.h>

#include <cmath>

#include "host/platform.h"

namespace {

// Keeps two independent deadlines, one for simulation and one for presentation, and waits for a
// given time. After a reset both are due at once; the caller tests them, then advances the one it
// served. Rates are divisors here, so zero, negative or non-finite ones are replaced by defaults.
f64 usable_rate(f64 hz, f64 fallback) { return std::isfinite(hz) && hz > 0 ? hz : fallback; }

f64 host_clock_now(void*) { return host_now_seconds(); }
void host_clock_sleep(void*, u32 ms) { SDL_Delay(ms); }
const PacerClock kHostClock = {host_clock_now, host_clock_sleep, nullptr};

}  // namespace

void pacer_reset(FramePacer* pacer, f64 now, f64 sim_hz, f64 present_hz) {
  pacer->sim_hz = usable_rate(sim_hz, kPacerDefaultSimHz);
  pacer->present_hz = usable_rate(present_hz, kPacerDefaultPresentHz);
  pacer->sim_deadline = now;
  pacer->present_deadline = now;
  pacer->frames = 0;
  pacer->presents = 0;
  pacer->skipped_presents = 0;
}

bool pacer_frame_due(const FramePacer* pacer, f64 now) { return now >= pacer->sim_deadline; }

bool pacer_present_due(const FramePacer* pacer, f64 now) { return now >= pacer->present_deadline; }

f64 pacer_next_deadline(const FramePacer* pacer) {
  return pacer->sim_deadline < pacer->present_deadline ? pacer->sim_deadline : pacer->present_deadline;
}

// At 50 Hz and ratio 1, a deadline of 10.000 moves to 10.020. If now is 10.030, that is over 5 ms
// late, so the next becomes 10.050, without the ratio. Catching up keeps the old chain.
void pacer_next_frame(FramePacer* pacer, f64 now, bool catching_up, f64 ratio) {
  f64 next = pacer->sim_deadline + ratio / pacer->sim_hz;
  // A late frame starts a new chain instead of a burst of catch-up frames.
  if (!catching_up && next + kPacerLateLimit < now) next = now + 1.0 / pacer->sim_hz;
  pacer->frames++;
  pacer->sim_deadline = next;
}

// Whole periods are added, so the deadline keeps its phase. At 50 Hz and 50 ms late, k is 2: two
// periods are skipped and the deadline moves 60 ms, to 10 ms from now.
void pacer_advance(FramePacer* pacer, f64 now) {
  f64 period = 1.0 / pacer->present_hz;
  f64 late = now - pacer->present_deadline;
  f64 k = std::floor((late > 0 ? late : 0) / period);
  pacer->skipped_presents += (u64)k;
  pacer->presents++;
  pacer->present_deadline += (k + 1) * period;
}

// With 4 ms left at 50 Hz the result is 1 - 0.2 = 0.8.
f64 pacer_blend_alpha(const FramePacer* pacer, f64 now) {
  f64 a = 1.0 - (pacer->sim_deadline - now) * pacer->sim_hz;
  return a < 0 ? 0 : a > 1 ? 1 : a;
}

const PacerClock* pacer_host_clock() { return &kHostClock; }

void pacer_wait_until(const PacerClock* clock, f64 wake) {
  f64 now = clock->now(clock->user);
  while (wake > now) {
    f64 remaining_ms = (wake - now) * 1000.0;
    clock->sleep_ms(clock->user, remaining_ms > kPacerSpinMs ? (u32)(remaining_ms - 0.5) : 0);
    // Sleeps can overrun, so the remainder is measured afresh each time.
    now = clock->now(clock->user);
  }
}
