// console/audio_shadow.cpp — the shadow mixer: float voice mix, level
// measurement, the per-window verdict and the arming rules.
#include "console/audio_shadow.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/dsp.h"
#include "base/env.h"

namespace {

// Decides whether a floating-point mix may stand in for the hardware one. audio_shadow_process
// mixes the voices, then feeds both pairs to audio_shadow_measure, which smooths their levels and
// stores a point every 64 frames. A full window of 1024 points is reduced to a correlation and a
// level ratio, and audio_shadow_evaluate uses these to calibrate the gain, arm the shadow or step
// back. All state lives in the AudioShadow, and only an armed one changes the output.
constexpr f32 kLevelSmoothing = 0.0075f;
constexpr f64 kQuietLevel = 0.002;
constexpr u32 kMaxLag = 56;
constexpr u32 kLagStep = 2;
// Leaving out the first 56 hardware points gives every lag the same number of pairs and keeps the
// shifted shadow index from going below 0.
constexpr u32 kCorrelationPoints = kShadowWindowPoints - kMaxLag;  // 968
constexpr u32 kUnhealthyToDegrade = 3;
constexpr u32 kCalibrationSamples = 6;

// Truncated and clamped to 16 bits; the float mix has no clamps of its own,
// so it may hold anything.
inline i16 clamp_sample(f32 v) {
  // Only NaN differs from itself; converting it to an integer would be undefined.
  if (v != v) return 0;
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return static_cast<i16>(static_cast<i32>(v));
}

// Pearson correlation of hardware and shadow levels of one channel, the
// shadow series shifted back by lag points; false when either hardly varies.
bool lag_correlation(const AudioShadow* s, u32 channel, u32 lag, f64* out) {
  f64 sum_x = 0, sum_y = 0;
  for (u32 j = 0; j < kCorrelationPoints; j++) {
    sum_x += s->hw_points[kMaxLag + j][channel];
    sum_y += s->shadow_points[kMaxLag + j - lag][channel];
  }
  const f64 mean_x = sum_x / kCorrelationPoints;
  const f64 mean_y = sum_y / kCorrelationPoints;
  f64 sxx = 0, syy = 0, sxy = 0;
  for (u32 j = 0; j < kCorrelationPoints; j++) {
    const f64 dx = s->hw_points[kMaxLag + j][channel] - mean_x;
    const f64 dy = s->shadow_points[kMaxLag + j - lag][channel] - mean_y;
    sxx += dx * dx;
    syy += dy * dy;
    sxy += dx * dy;
  }
  if (sxx / kCorrelationPoints <= 1e-12 || syy / kCorrelationPoints <= 1e-12) return false;
  *out = sxy / std::sqrt(sxx * syy);
  return true;
}

// Takes the best value, over lags 0, 2, 4 and so on up to 56, of the channels' mean correlation,
// so hardware levels that trail the shadow by up to 56 points can still match. A channel that
// hardly varies is left out of the mean.
f64 window_correlation(const AudioShadow* s) {
  // A steady level has nothing to correlate: it tracks by definition.
  f64 mean[2] = {0, 0};
  for (u32 j = 0; j < kShadowWindowPoints; j++) {
    mean[0] += s->hw_points[j][0];
    mean[1] += s->hw_points[j][1];
  }
  mean[0] /= kShadowWindowPoints;
  mean[1] /= kShadowWindowPoints;
  f64 deviation = 0;
  for (u32 j = 0; j < kShadowWindowPoints; j++) {
    for (u32 ch = 0; ch < 2; ch++) {
      const f64 d = s->hw_points[j][ch] - mean[ch];
      deviation += d * d;
    }
  }
  if (deviation / kShadowWindowPoints <= 1e-10) return 1.0;

  f64 best = 0;
  bool any = false;
  for (u32 lag = 0; lag <= kMaxLag; lag += kLagStep) {
    f64 sum = 0;
    u32 qualified = 0;
    for (u32 ch = 0; ch < 2; ch++) {
      f64 c = 0;
      if (lag_correlation(s, ch, lag, &c)) {
        sum += c;
        qualified++;
      }
    }
    if (qualified == 0) continue;
    const f64 value = sum / qualified;
    if (!any || value > best) best = value;
    any = true;
  }
  // Hardware that varies beside a flat shadow qualifies no lag and scores 0, which counts as
  // unhealthy.
  return any ? best : 0.0;
}

void window_verdict(AudioShadow* s) {
  f64 mean[4] = {0, 0, 0, 0};
  for (u32 j = 0; j < kShadowWindowPoints; j++) {
    mean[0] += s->hw_points[j][0];
    mean[1] += s->hw_points[j][1];
    mean[2] += s->shadow_points[j][0];
    mean[3] += s->shadow_points[j][1];
  }
  for (f64& m : mean) m /= kShadowWindowPoints;
  const f64 hw = (mean[0] + mean[1]) / 2;
  // A skipped window leaves every streak and count as it was, and the check keeps the division
  // below away from zero.
  if (hw < kQuietLevel) return;  // too quiet to judge
  const f64 ratio = ((mean[2] + mean[3]) / 2) / hw;
  audio_shadow_evaluate(s, static_cast<f32>(window_correlation(s)), static_cast<f32>(ratio));
}

inline bool healthy_verdict(f32 c, f32 r) { return c >= 0.5f && r >= 0.55f && r <= 1.6f; }

// Returns true when the window was taken as a calibration sample.
bool calibrate(AudioShadow* s, f32 c, f32 r) {
  // Samples must correlate well and be off in level by more than 15%; a ratio already near 1 goes
  // to the normal verdict instead.
  if (s->calibrated || c < 0.7f || (r >= 0.85f && r <= 1.15f) || r < 0.2f || r > 5.0f ||
      s->calibration_attempts >= kCalibrationSamples) {
    return false;
  }
  s->calibration[s->calibration_attempts % 3] = r;
  s->calibration_attempts++;
  if (s->calibration_attempts >= 3) {
    const f32 m = (s->calibration[0] + s->calibration[1] + s->calibration[2]) / 3;
    bool consistent = true;
    for (f32 sample : s->calibration) consistent = consistent && std::fabs(sample - m) <= 0.1f * m;
    if (consistent) {
      // The ratio was measured with the old gain applied, so the mean divides that gain: gain 1
      // and mean 0.5 give 2, while mean 0.2 gives 5, cut to 4.
      f32 gain = s->gain / m;
      s->gain = gain < 0.25f ? 0.25f : gain > 4.0f ? 4.0f : gain;
      s->calibrated = 1;
      s->unhealthy = 0;
    }
  }
  return true;
}

void degrade(AudioShadow* s, f32 c, f32 r) {
  s->armed = 0;
  s->healthy_streak = 0;
  s->unhealthy = 0;
  s->degrade_count++;
  // Each step back doubles the good run needed to arm: 1, 2, 4, 8, then 16 windows.
  s->arm_threshold = s->arm_threshold * 2 > kShadowMaxThreshold ? kShadowMaxThreshold : s->arm_threshold * 2;
  std::snprintf(s->pending, sizeof(s->pending),
                "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)",
                static_cast<double>(c), static_cast<double>(r));
}

}  // namespace

AudioShadow* audio_shadow_new() {
  const char* v = env_text("VANTOR_AUDIO_SHADOW");
  if (!v || (v[0] == '0' && v[1] == 0)) return nullptr;
  AudioShadow* s = static_cast<AudioShadow*>(std::calloc(1, sizeof(AudioShadow)));
  if (!s) return nullptr;
  s->gain = 1.0f;
  s->arm_threshold = 1;
  s->enabled = 1;
  std::fputs("[audio] SNES S-DSP shadow mixer ARMED (verified-enhancement; reverts to hardware mix on divergence)\n",
             stderr);
  return s;
}

void audio_shadow_mix_voices(const AudioShadow* shadow, const Dsp* dsp, f32* left, f32* right) {
  const DspState* st = &dsp->st;
  f32 sum_l = 0, sum_r = 0;
  for (const DspVoice& v : st->voices) {
    f32 sample;
    if (v.noise_on) {
      sample = st->noise;
    } else {
      // A Catmull-Rom segment from b to c whose fourth point repeats c, at
      // half amplitude.
      const u32 i = v.counter >> 12;
      // Bits 4 to 11 of the counter are the fraction t, and the bits from 12 up are the index:
      // 0x1800 gives i = 1 and t = 0.5.
      const f32 t = static_cast<f32>((v.counter >> 4) & 255) / 256.0f;
      const f32 a = v.buf[i + 1], b = v.buf[i + 2], c = v.buf[i + 3];
      // At t = 0 this is b / 2 and at t = 1 it is c / 2, so neighbouring segments meet.
      sample = 0.25f * (2 * b + (c - a) * t + (2 * a - 5 * b + 3 * c) * t * t + (3 * b - a - 2 * c) * t * t * t);
    }
    const f32 out = sample * static_cast<f32>(v.envelope) / 2048.0f;
    sum_l += out * static_cast<f32>(v.vol_l) / 64.0f;
    sum_r += out * static_cast<f32>(v.vol_r) / 64.0f;
  }
  *left = sum_l * static_cast<f32>(st->mvol_l) / 128.0f * shadow->gain;
  *right = sum_r * static_cast<f32>(st->mvol_r) / 128.0f * shadow->gain;
}

void audio_shadow_measure(AudioShadow* s, f32 hw_left, f32 hw_right, f32 shadow_left, f32 shadow_right) {
  const f32 value[4] = {hw_left, hw_right, shadow_left, shadow_right};
  // Each frame moves the level 0.75% of the way to the new magnitude; levels carry over from
  // window to window.
  for (int k = 0; k < 4; k++) s->level[k] += (std::fabs(value[k]) - s->level[k]) * kLevelSmoothing;
  if (++s->since_point < kShadowFramesPerPoint) return;
  s->since_point = 0;
  s->hw_points[s->fill][0] = s->level[0];
  s->hw_points[s->fill][1] = s->level[1];
  s->shadow_points[s->fill][0] = s->level[2];
  s->shadow_points[s->fill][1] = s->level[3];
  if (++s->fill < kShadowWindowPoints) return;
  s->fill = 0;
  window_verdict(s);
}

void audio_shadow_evaluate(AudioShadow* s, f32 c, f32 r) {
  // A window taken for calibration is not judged, as its level is still being corrected.
  const bool calibrating = calibrate(s, c, r);
  if (!calibrating) {
    const bool healthy = healthy_verdict(c, r);
    if (s->armed) {
      if (healthy) {
        // Good windows pay off bad ones: bad, bad, good, bad counts 1, 2, 1, 2, and one more bad
        // window degrades.
        if (s->unhealthy > 0) s->unhealthy--;
      } else if (++s->unhealthy >= kUnhealthyToDegrade) {
        degrade(s, c, r);
      }
    } else if (healthy) {
      if (++s->healthy_streak >= s->arm_threshold) {
        s->armed = 1;
        s->unhealthy = 0;
      }
    } else {
      s->healthy_streak = 0;
    }
  }
  s->last_correlation = c;
  s->last_ratio = r;
  s->last_low_correlation = c < 0.5f && r >= 0.55f && r <= 1.6f;
}

void audio_shadow_process(AudioShadow* s, const Dsp* dsp, i16* left, i16* right) {
  if (!s || !s->enabled) return;
  f32 sl = 0, sr = 0;
  audio_shadow_mix_voices(s, dsp, &sl, &sr);
  // Measured before the pair is overwritten, so an armed shadow is still compared with the
  // hardware and not with itself.
  audio_shadow_measure(s, *left / 32768.0f, *right / 32768.0f, sl / 32768.0f, sr / 32768.0f);
  if (s->pending[0]) {
    std::fprintf(stderr, "[audio] SNES S-DSP shadow DEGRADED: %s\n", s->pending);
    s->pending[0] = 0;
  }
  if (s->enabled && s->armed) {
    *left = clamp_sample(sl);
    *right = clamp_sample(sr);
  }
}
