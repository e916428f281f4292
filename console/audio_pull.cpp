// console/audio_pull.cpp — output ring pull and the host-rate resampler.
#include "console/audio_pull.h"

#include <cmath>

#include "console/apu.h"
#include "console/audio_stats.h"
#include "console/dsp.h"
#include "console/msu1.h"
#include "console/snes.h"

// Fills the host's audio blocks from the S-DSP ring. audio_pull takes the emulation lock, runs the
// resampler, or only the fade when there is no console, and then passes the block to the MSU-1 and
// sample-voice mixers. One global state carries the read position, smoothed fill level and fades
// from block to block. When the ring runs short, output fades out, waits for the ring to reach its
// target, and ramps back in.
AudioResampler g_audio_resampler;

namespace {

inline Dsp* console_dsp() { return g_snes && g_snes->apu ? g_snes->apu->dsp : nullptr; }

inline i16 lerp_truncate(i16 a, i16 b, f64 f) { return static_cast<i16>(a + (b - a) * f); }

}  // namespace

void audio_fade_tail(i16* out, u32 n) {
  AudioResampler* rs = &g_audio_resampler;
  for (u32 i = 0; i < n; i++) {
    if (rs->fade_left > 0) {
      // The count drops before it scales, so a full fade starts at 63/64 and ends at exactly 0: a
      // last sample of 6400 gives 6300 first.
      rs->fade_left--;
      out[2 * i] = static_cast<i16>(rs->last[0] * static_cast<i32>(rs->fade_left) / 64);
      out[2 * i + 1] = static_cast<i16>(rs->last[1] * static_cast<i32>(rs->fade_left) / 64);
    } else {
      out[2 * i] = out[2 * i + 1] = 0;
    }
  }
  // A finished fade forgets its frame, so arming another one before new sound arrives plays
  // silence.
  if (rs->fade_left == 0) rs->last[0] = rs->last[1] = 0;
}

void audio_resample(Dsp* dsp, i16* out, u32 frames) {
  AudioResampler* rs = &g_audio_resampler;
  if (frames == 0) return;
  const u32 available = dsp_samples_available(dsp);

  if (rs->priming) {
    // Even a full ring waits for the fade to end, since starting earlier would cut off the tail.
    if (available < kAudioTargetFrames || rs->fade_left > 0) {
      audio_fade_tail(out, frames);
      audio_stats_on_prime_wait(available);
      return;
    }
    rs->priming = 0;
    rs->ramp_active = 1;
    rs->ramp_counter = 0;
    rs->smoothed = available;
  }

  if (rs->smoothed >= 0) {
    rs->smoothed += (available - rs->smoothed) * kAudioSmoothing;
  } else {
    rs->smoothed = available;
  }

  // A fuller ring gives a larger step and drains faster. At a smoothed level 10% over the target,
  // 2349.6 frames, the step grows by 0.05 * 0.1, which is the 1.005 limit.
  f64 correction = 1.0 + kAudioCorrectionGain * (rs->smoothed - kAudioTargetFrames) / kAudioTargetFrames;
  if (correction < kAudioRatioMin) correction = kAudioRatioMin;
  if (correction > kAudioRatioMax) correction = kAudioRatioMax;
  if (rs->fixed_step) correction = 1.0;
  const f64 r = correction * kAudioDspRate / rs->output_rate;
  const f64 p = rs->position;

  // How many output frames the ring can feed (each reads frames m and m + 1).
  u32 made = frames;
  const f64 last_index = std::floor((frames - 1) * r + p);
  if (static_cast<f64>(available) < last_index + 2) {
    const f64 room = static_cast<f64>(available) - 2 - p;
    if (available < 2 || room <= 0) {
      made = 0;
    } else {
      // Counts the outputs whose second sample is still in the ring: with 10 frames, r = 1 and p =
      // 0, room is 8 and 9 outputs read up to index 9.
      const f64 h = std::floor(room / r) + 1;
      made = h < frames ? static_cast<u32>(h) : frames;
    }
  }

  for (u32 i = 0; i < made; i++) {
    const f64 x = i * r + p;
    u32 m = static_cast<u32>(x);
    const f64 f = x - m;
    if (m + 1 >= available) m = available - 2;  // rounding must not read past the ring's content
    i16 a[2], b[2];
    dsp_peek_sample(dsp, m, &a[0], &a[1]);
    dsp_peek_sample(dsp, m + 1, &b[0], &b[1]);
    i32 left = lerp_truncate(a[0], b[0], f);
    i32 right = lerp_truncate(a[1], b[1], f);
    if (rs->ramp_active) {
      const i32 c = static_cast<i32>(rs->ramp_counter < kAudioFadeFrames ? rs->ramp_counter : kAudioFadeFrames);
      left = left * c / 64;
      right = right * c / 64;
      if (++rs->ramp_counter >= kAudioFadeFrames) rs->ramp_active = 0;
    }
    out[2 * i] = static_cast<i16>(left);
    out[2 * i + 1] = static_cast<i16>(right);
  }

  // A block that made nothing keeps the previous tail: there is no frame
  // made - 1 to take it from.
  if (made > 0) {
    rs->last[0] = out[2 * (made - 1)];
    rs->last[1] = out[2 * (made - 1) + 1];
    // Only whole frames leave the ring; the fraction starts the next block, which keeps the
    // waveform continuous. At 48000 Hz without correction, 480 outputs from position 0 advance
    // 320.4 frames: 320 are consumed and 0.4 stays.
    const f64 end = made * r + p;
    const f64 whole = std::floor(end);
    dsp_consume_samples(dsp, static_cast<u32>(whole));
    rs->position = end - whole;
  }

  // The fade must be armed before the call that plays it, and it starts from the last frame saved
  // above. Priming makes later blocks wait for the target level again.
  if (made < frames) {
    rs->position = 0;
    rs->ramp_active = 1;
    rs->ramp_counter = 0;
    rs->priming = 1;
    rs->fade_left = kAudioFadeFrames;
    audio_stats_on_underrun(available, frames - made);
    audio_fade_tail(out + 2 * made, frames - made);
  }
}

void audio_pull(i16* out, u32 frames, int channels) {
  if (!out || frames == 0) return;
  host_audio_lock();
  AudioResampler* rs = &g_audio_resampler;
  if (Dsp* dsp = console_dsp()) {
    audio_resample(dsp, out, frames);
  } else {
    audio_fade_tail(out, frames);
  }
  msu1_mix(out, frames);
  sfx_mix(out, frames, static_cast<u32>(std::lround(rs->output_rate)), static_cast<u32>(channels));
  // Cross-fade from the previous block (never armed here).
  for (u32 i = 0; i < frames && rs->xfade_left > 0; i++, rs->xfade_left--) {
    const i32 n = static_cast<i32>(rs->xfade_left);
    for (int ch = 0; ch < 2; ch++) {
      out[2 * i + ch] = static_cast<i16>((rs->xfade_source[ch] * (n - 1) + out[2 * i + ch] * (129 - n)) / 128);
    }
  }
  rs->prev_block_last[0] = out[2 * (frames - 1)];
  rs->prev_block_last[1] = out[2 * (frames - 1) + 1];
  host_audio_unlock();
}

f64 audio_output_rate() { return g_audio_resampler.output_rate; }

void audio_set_output_rate(f64 rate) {
  // The test also refuses NaN, and a refused rate leaves the old one, so the resampler's divisor
  // stays nonzero.
  if (rate >= kAudioRateMin && rate <= kAudioRateMax) g_audio_resampler.output_rate = rate;
}

void audio_set_fixed_step(bool on) { g_audio_resampler.fixed_step = on ? 1 : 0; }

u64 audio_output_frames_for(u64 ring_frames) {
  const u64 rate = static_cast<u64>(std::llround(g_audio_resampler.output_rate));
  const u64 dsp_rate = static_cast<u64>(kAudioDspRate);
  return (rate * ring_frames + dsp_rate / 2) / dsp_rate;
}

u32 audio_ring_write_pos() {
  host_audio_lock();
  const Dsp* dsp = console_dsp();
  const u32 count = dsp ? dsp_ring_write_pos(dsp) : 0;
  host_audio_unlock();
  return count;
}

void audio_set_ring_write_pos(u32 count) {
  host_audio_lock();
  if (Dsp* dsp = console_dsp()) dsp_set_ring_write_pos(dsp, count);
  host_audio_unlock();
}

// Keeps the last frame, so sound from before the jump fades out instead of stopping dead. Takes no
// lock itself.
void audio_resampler_reprime() {
  AudioResampler* rs = &g_audio_resampler;
  rs->position = 0;
  rs->smoothed = -1.0;
  rs->priming = 1;
  rs->ramp_active = 1;
  rs->ramp_counter = 0;
  rs->fade_left = kAudioFadeFrames;
}

void audio_resampler_reset() {
  audio_resampler_reprime();
  AudioResampler* rs = &g_audio_resampler;
  rs->xfade_left = 0;
  rs->xfade_source[0] = rs->xfade_source[1] = 0;
  rs->prev_block_last[0] = rs->prev_block_last[1] = 0;
  // Cleared after the re-prime, so the fade it armed plays silence.
  rs->last[0] = rs->last[1] = 0;
}
