// console/audio_shadow.h — the shadow mixer: an optional second mix of the
// eight S-DSP voices in floating point, with cubic instead of Gaussian
// interpolation and without the hardware's intermediate clamps. It runs
// beside the hardware mix, compares the two every 65,536 frames (level
// envelopes and their correlation), calibrates its own gain, and replaces the
// hardware mix only while it has proven to track it. When it stops tracking
// it steps back and asks for a longer good run before it takes over again.
// VANTOR_AUDIO_SHADOW switches it on; without it the mixer is never created.
#pragma once

#include "base/types.h"

struct Dsp;

constexpr u32 kShadowWindowPoints = 1024;
constexpr u32 kShadowFramesPerPoint = 64;
constexpr u32 kShadowMaxThreshold = 16;

struct AudioShadow {
  f32 level[4];  // running |sample|: hardware left, right, shadow left, right
  f32 hw_points[kShadowWindowPoints][2];
  f32 shadow_points[kShadowWindowPoints][2];
  u32 fill;         // window points stored (0-1024)
  u32 since_point;  // frames since the last point (0-63)
  u32 unhealthy;    // unhealthy windows while armed
  f32 gain;         // 1 at start; calibrated within 0.25-4
  u8 calibrated;
  f32 calibration[3];
  u32 calibration_attempts;  // at most 6 samples are taken
  u8 armed;                  // the shadow output replaces the hardware mix
  u32 arm_threshold;         // healthy windows in a row needed to arm
  u32 healthy_streak;
  u32 degrade_count;
  char pending[160];         // a message not yet printed
  f32 last_correlation;
  f32 last_ratio;
  u8 last_low_correlation;   // low correlation at an acceptable level
  u8 enabled;
};

// Null unless VANTOR_AUDIO_SHADOW is set to something other than "" or "0".
AudioShadow* audio_shadow_new();
// Called for every S-DSP frame after the master volume: *left and *right hold
// the hardware pair and receive the pair to play.
void audio_shadow_process(AudioShadow* shadow, const Dsp* dsp, i16* left, i16* right);

// The steps of process, open for tests.
void audio_shadow_mix_voices(const AudioShadow* shadow, const Dsp* dsp, f32* left, f32* right);
// One frame in full-scale units; every 1024th window point ends in a verdict.
void audio_shadow_measure(AudioShadow* shadow, f32 hw_left, f32 hw_right, f32 shadow_left, f32 shadow_right);
// Acts on one window's verdict: correlation c and level ratio r.
void audio_shadow_evaluate(AudioShadow* shadow, f32 c, f32 r);
