#include "host/pacer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// A clock that moves only when slept on: whole milliseconds exactly, and a
// yield costs a quarter of a millisecond.
struct FakeClock {
  f64 now = 100.0;
  std::vector<u32> sleeps;
};
f64 fake_now(void* user) { return static_cast<FakeClock*>(user)->now; }
void fake_sleep(void* user, u32 ms) {
  auto* c = static_cast<FakeClock*>(user);
  c->sleeps.push_back(ms);
  c->now += ms ? ms / 1000.0 : 0.00025;
}

TEST(PacerWait, SleepsWholeMillisecondsThenSpins) {
  struct Case {
    f64 wait_ms;
    u32 first_sleep;  // ~0u: no call at all
  };
  const Case cases[] = {
      {16.6, 16},  // 16.6 - 0.5 truncated; the last 0.6 ms spin
      {2.0, 1},
      {1.6, 1},
      {1.5, 0},    // not more than 1.5 ms: spin from the start
      {0.2, 0},
      {0.0, ~0u},  // already due
      {-3.0, ~0u},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    PacerClock pc = {fake_now, fake_sleep, &clock};
    f64 wake = clock.now + c.wait_ms / 1000.0;
    pacer_wait_until(&pc, wake);
    SCOPED_TRACE(c.wait_ms);
    EXPECT_GE(clock.now, wake);
    if (c.first_sleep == ~0u) {
      EXPECT_TRUE(clock.sleeps.empty());
      continue;
    }
    ASSERT_FALSE(clock.sleeps.empty());
    EXPECT_EQ(clock.sleeps[0], c.first_sleep);
    for (size_t i = 1; i < clock.sleeps.size(); i++) EXPECT_EQ(clock.sleeps[i], 0u) << "only the first sleep is long";
    // The spin ends within one yield of the deadline, never a millisecond late.
    EXPECT_LT(clock.now - wake, 0.0003);
  }
}

TEST(PacerNextFrame, LateFramesRestartTheChainUnlessCatchingUp) {
  const f64 hz = 60.0;
  const f64 period = 1.0 / hz;
  struct Case {
    f64 late_ms;  // how long after the next deadline the frame ended
    bool catching_up;
    f64 ratio;
    bool chained;
  };
  const Case cases[] = {
      {-5.0, false, 1.0, true}, {4.0, false, 1.0, true}, {6.0, false, 1.0, false},
      {6.0, true, 1.0, true},   {50.0, true, 1.0, true}, {0.0, false, 1.02, true},
  };
  for (const Case& c : cases) {
    FramePacer p;
    pacer_reset(&p, 10.0, hz, hz);
    f64 next = 10.0 + c.ratio / hz;
    f64 now = next + c.late_ms / 1000.0;
    pacer_next_frame(&p, now, c.catching_up, c.ratio);
    SCOPED_TRACE(c.late_ms);
    EXPECT_DOUBLE_EQ(p.sim_deadline, c.chained ? next : now + period);
    EXPECT_EQ(p.frames, 1u);
  }
}

TEST(PacerAdvance, CountsSkippedPresentationPeriods) {
  FramePacer p;
  pacer_reset(&p, 0.0, 60.0, 50.0);  // 20 ms presentation period
  pacer_advance(&p, 0.005);          // on time
  EXPECT_EQ(p.skipped_presents, 0u);
  EXPECT_NEAR(p.present_deadline, 0.020, 1e-12);
  pacer_advance(&p, 0.075);  // 55 ms late: two whole periods missed
  EXPECT_EQ(p.skipped_presents, 2u);
  EXPECT_EQ(p.presents, 2u);
  EXPECT_NEAR(p.present_deadline, 0.080, 1e-12);
  EXPECT_TRUE(pacer_present_due(&p, 0.080));
  EXPECT_FALSE(pacer_present_due(&p, 0.079));
}

TEST(PacerReset, UnusableRatesFallBackAndDeadlinesStartNow) {
  const f64 nan = std::numeric_limits<f64>::quiet_NaN();
  const f64 inf = std::numeric_limits<f64>::infinity();
  for (f64 bad : {0.0, -60.0, nan, inf}) {
    FramePacer p;
    p.frames = p.presents = p.skipped_presents = 9;
    pacer_reset(&p, 5.0, bad, bad);
    EXPECT_DOUBLE_EQ(p.sim_hz, kPacerDefaultSimHz);
    EXPECT_DOUBLE_EQ(p.present_hz, kPacerDefaultPresentHz);
    EXPECT_DOUBLE_EQ(p.sim_deadline, 5.0);
    EXPECT_DOUBLE_EQ(p.present_deadline, 5.0);
    EXPECT_EQ(p.frames + p.presents + p.skipped_presents, 0u);
    EXPECT_TRUE(pacer_frame_due(&p, 5.0));
  }
}

TEST(PacerBlendAlpha, ElapsedFractionOfThePeriodClamped) {
  FramePacer p;
  pacer_reset(&p, 0.0, 50.0, 60.0);
  p.sim_deadline = 1.0;  // 20 ms period ending at 1.0
  EXPECT_DOUBLE_EQ(pacer_blend_alpha(&p, 0.90), 0.0);
  EXPECT_NEAR(pacer_blend_alpha(&p, 0.99), 0.5, 1e-9);
  EXPECT_DOUBLE_EQ(pacer_blend_alpha(&p, 1.5), 1.0);
  p.present_deadline = 0.5;
  EXPECT_DOUBLE_EQ(pacer_next_deadline(&p), 0.5);
}

}  // namespace
