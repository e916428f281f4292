// console/audio_pull.h — the one way sound leaves the console. The S-DSP
// makes 32,040 stereo frames per emulated second into its 8192-frame ring;
// the host's device asks for blocks at its own rate. audio_pull converts ring
// frames to the host rate with an adaptive linear resampler that steers the
// ring's fill level towards 2136 frames (four emulated frames), playing up to
// half a percent faster or slower, and keeps the output continuous across
// underruns with 64-frame fades.
#pragma once

#include "base/types.h"

struct Dsp;

constexpr u32 kAudioTargetFrames = 2136;
constexpr f64 kAudioSmoothing = 0.05;
constexpr f64 kAudioCorrectionGain = 0.05;
constexpr f64 kAudioRatioMin = 0.995;
constexpr f64 kAudioRatioMax = 1.005;
constexpr u32 kAudioFadeFrames = 64;
constexpr f64 kAudioDspRate = 32040.0;
constexpr f64 kAudioRateMin = 8000.0;
constexpr f64 kAudioRateMax = 192000.0;

// Process-wide resampler state, touched only under the emulation lock.
struct AudioResampler {
  f64 output_rate = kAudioDspRate;
  u8 priming = 1;
  f64 smoothed = -1.0;   // ring occupancy, < 0 while there is no history
  f64 position = 0;   // fractional read position in ring frames, 0 <= p < 1
  i16 last[2] = {};    // last output frame: the tail that fades use
  u8 ramp_active = 1;
  u32 ramp_counter = 0;  // 0-64
  u32 fade_left = kAudioFadeFrames;     // 0-64
  // Cross-fade between blocks; nothing arms it, so it never changes output.
  u32 xfade_left = 0;
  i16 xfade_source[2] = {};
  i16 prev_block_last[2] = {};
  // Set for recordings that take exactly what the emulation made: the step
  // stays 32040 / output rate whatever the ring holds.
  u8 fixed_step = 0;
};
extern AudioResampler g_audio_resampler;

// Fills frames stereo frames of interleaved i16 (left, right) at the output
// rate; takes the emulation lock itself. channels is passed on to the
// sample-voice mixer; the block is always stereo.
void audio_pull(i16* out, u32 frames, int channels);

f64 audio_output_rate();
// Accepted only for 8000 <= rate <= 192000.
void audio_set_output_rate(f64 rate);

// Fixed step on or off (a recording pulled by emulated frames, not by a
// device's clock, has nothing to steer against).
void audio_set_fixed_step(bool on);
// Output frames that cover the first ring_frames frames the S-DSP made, at
// the output rate, rounded to nearest: a recording that pulls the difference
// after every emulated frame keeps exactly the emulation's tempo.
u64 audio_output_frames_for(u64 ring_frames);

// The S-DSP ring's write count, under the emulation lock (0 / nothing
// without a console).
u32 audio_ring_write_pos();
void audio_set_ring_write_pos(u32 count);

// Back to priming after a state load outside run-ahead.
void audio_resampler_reprime();
// Back to priming after a console reset; also clears the cross-fade state and
// the last frames.
void audio_resampler_reset();

// The resampler itself (lock held): fills the block from the ring.
void audio_resample(Dsp* dsp, i16* out, u32 frames);
// Fills n frames with the fade of the last output frame, then silence.
void audio_fade_tail(i16* out, u32 n);
