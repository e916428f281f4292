// The shadow mixer: when it exists, how window verdicts arm and disarm it,
// and its gain calibration.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "console/audio_shadow.h"
#include "console/dsp.h"

namespace {

constexpr const char kArmedLine[] =
    "[audio] SNES S-DSP shadow mixer ARMED (verified-enhancement; reverts to hardware mix on divergence)\n";

struct Shadow {
  AudioShadow* s;
  Shadow() {
    setenv("VANTOR_AUDIO_SHADOW", "1", 1);
    testing::internal::CaptureStderr();
    s = audio_shadow_new();
    testing::internal::GetCapturedStderr();
    unsetenv("VANTOR_AUDIO_SHADOW");
  }
  ~Shadow() { std::free(s); }
  Shadow(const Shadow&) = delete;
  Shadow& operator=(const Shadow&) = delete;
};

constexpr u32 kWindowFrames = kShadowWindowPoints * kShadowFramesPerPoint;

// One window of 65,536 frames at steady levels.
void steady_window(AudioShadow* s, f32 hw, f32 shadow) {
  for (u32 i = 0; i < kWindowFrames; i++) audio_shadow_measure(s, hw, hw, shadow, shadow);
}

TEST(AudioShadow, ExistsOnlyWhenSwitchedOn) {
  struct Case {
    const char* value;
    bool on;
  };
  const Case cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"00", true}, {"1", true}};
  for (const Case& c : cases) {
    if (c.value) setenv("VANTOR_AUDIO_SHADOW", c.value, 1); else unsetenv("VANTOR_AUDIO_SHADOW");
    testing::internal::CaptureStderr();
    AudioShadow* s = audio_shadow_new();
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s != nullptr, c.on) << (c.value ? c.value : "unset");
    EXPECT_EQ(printed, c.on ? kArmedLine : "") << (c.value ? c.value : "unset");
    if (s) {
      EXPECT_EQ(s->gain, 1.0f);
      EXPECT_EQ(s->arm_threshold, 1u);
      EXPECT_FALSE(s->armed);
    }
    std::free(s);
  }
  unsetenv("VANTOR_AUDIO_SHADOW");
}

// Levels that swell and fade the same way in both mixes.
TEST(AudioShadow, FirstHealthyWindowArmsIt) {
  Shadow sh;
  for (u32 i = 0; i < kWindowFrames; i++) {
    const f32 v = 0.3f + 0.2f * std::sin(static_cast<f32>(i) * 6.2831853f / 8192.0f);
    audio_shadow_measure(sh.s, v, -v, v * 1.1f, v * 1.1f);
  }
  EXPECT_TRUE(sh.s->armed);
  EXPECT_NEAR(sh.s->last_correlation, 1.0f, 1e-3);
  EXPECT_NEAR(sh.s->last_ratio, 1.1f, 1e-2);
}

// A level that never moves gives the correlation nothing to work on once the
// window is past its first points: no verdict can be healthy.
TEST(AudioShadow, FlatLevelsDoNotArm) {
  Shadow sh;
  steady_window(sh.s, 0.3f, 0.3f);
  EXPECT_FALSE(sh.s->armed);
  EXPECT_EQ(sh.s->last_correlation, 0.0f);
}

TEST(AudioShadow, QuietWindowsChangeNothing) {
  Shadow sh;
  for (int w = 0; w < 3; w++) steady_window(sh.s, 0.001f, 0.5f);
  EXPECT_FALSE(sh.s->armed);
  EXPECT_EQ(sh.s->healthy_streak, 0u);
  EXPECT_EQ(sh.s->calibration_attempts, 0u);
  EXPECT_EQ(sh.s->last_ratio, 0.0f);
}

// Three unhealthy windows in a row disarm it at once with one message, and
// each time it takes a longer healthy run to arm again.
TEST(AudioShadow, DegradesAndDemandsLongerRuns) {
  Shadow sh;
  AudioShadow* s = sh.s;
  alignas(Dsp) static u8 quiet[sizeof(Dsp)];
  const Dsp* dsp = reinterpret_cast<const Dsp*>(quiet);
  audio_shadow_evaluate(s, 0.9f, 1.0f);
  ASSERT_TRUE(s->armed);
  const u32 thresholds[] = {2, 4, 8, 16, 16};
  for (u32 expected : thresholds) {
    audio_shadow_evaluate(s, 0.2f, 1.0f);
    audio_shadow_evaluate(s, 0.9f, 1.0f);  // a healthy window takes one back
    audio_shadow_evaluate(s, 0.2f, 1.0f);
    audio_shadow_evaluate(s, 0.2f, 1.0f);
    ASSERT_TRUE(s->armed);
    audio_shadow_evaluate(s, 0.3f, 2.0f);
    ASSERT_FALSE(s->armed);
    EXPECT_EQ(s->arm_threshold, expected);

    i16 l = 1234, r = -1234;
    testing::internal::CaptureStderr();
    audio_shadow_process(s, dsp, &l, &r);
    audio_shadow_process(s, dsp, &l, &r);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[audio] SNES S-DSP shadow DEGRADED: shadow/canon correlation 0.30, level ratio 2.00 "
              "(driver variant or unsupported feature)\n");
    EXPECT_EQ(l, 1234) << "the hardware mix plays again";

    for (u32 k = 1; k < expected; k++) {
      audio_shadow_evaluate(s, 0.9f, 1.0f);
      ASSERT_FALSE(s->armed) << "after " << k << " of " << expected;
    }
    audio_shadow_evaluate(s, 0.9f, 1.0f);
    ASSERT_TRUE(s->armed);
  }
  EXPECT_EQ(s->degrade_count, 5u);
}

TEST(AudioShadow, UnhealthyWindowBreaksTheStreak) {
  Shadow sh;
  sh.s->arm_threshold = 2;
  audio_shadow_evaluate(sh.s, 0.9f, 1.0f);
  audio_shadow_evaluate(sh.s, 0.6f, 0.45f);  // too quiet a shadow: unhealthy
  audio_shadow_evaluate(sh.s, 0.9f, 1.0f);
  EXPECT_FALSE(sh.s->armed);
  audio_shadow_evaluate(sh.s, 0.9f, 1.0f);
  EXPECT_TRUE(sh.s->armed);
}

TEST(AudioShadow, SteadyHalfLevelCalibratesTheGainToTwo) {
  Shadow sh;
  for (int w = 0; w < 3; w++) {
    EXPECT_FALSE(sh.s->calibrated);
    audio_shadow_evaluate(sh.s, 0.9f, 0.5f);
    EXPECT_FALSE(sh.s->armed) << "a calibration window is no verdict";
  }
  EXPECT_TRUE(sh.s->calibrated);
  EXPECT_FLOAT_EQ(sh.s->gain, 2.0f);

  // Inconsistent samples never settle, and sampling stops after six.
  Shadow other;
  const f32 ratios[] = {0.5f, 2.0f, 0.5f, 2.0f, 0.5f, 2.0f, 0.5f};
  for (f32 r : ratios) audio_shadow_evaluate(other.s, 0.9f, r);
  EXPECT_FALSE(other.s->calibrated);
  EXPECT_EQ(other.s->calibration_attempts, 6u);
  EXPECT_EQ(other.s->gain, 1.0f);
}

}  // namespace
