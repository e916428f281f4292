// A sound program end to end: 65816 code uploads an SPC700 program and a BRR
// sample through the boot ROM's port protocol; the SPC700 sets up the S-DSP
// and keys on a looping square wave; the frames run through the runtime and
// the sound is pulled at 48 kHz as the host would take it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "console/audio_pull.h"
#include "runtime/frame_runner.h"
#include "support/runtime_fixture.h"
#include "support/sound_rom.h"

namespace {

TEST(AudioProgram, UploadedSoundProgramPlaysThroughThePull) {
  ASSERT_NE(load_test_rom(sound_program_rom()), nullptr);
  host_audio_lock();
  audio_resampler_reset();
  audio_set_output_rate(48000);
  host_audio_unlock();

  std::vector<i16> sound;
  f64 due = 0;
  for (int frame = 0; frame < 240; frame++) {
    runtime_run_frame(0);
    due += 48000 / 60.098811862;
    const u32 n = static_cast<u32>(due);
    due -= n;
    sound.resize(sound.size() + 2 * n);
    audio_pull(sound.data() + sound.size() - 2 * n, n, 2);
  }
  audio_set_output_rate(32040);

  // The last second: a steady square wave at 500 Hz, well inside full scale.
  const size_t from = sound.size() - 2 * 48000;
  int peak = 0, longest_clip = 0, clip = 0, crossings = 0;
  f64 energy = 0;
  for (size_t i = from; i < sound.size(); i++) {
    const int v = sound[i];
    peak = std::max(peak, std::abs(v));
    energy += static_cast<f64>(v) * v;
    clip = (v == 32767 || v == -32768) ? clip + 1 : 0;
    longest_clip = std::max(longest_clip, clip);
    if (i >= from + 2 && (i & 1) == 0 && (sound[i - 2] < 0) != (v < 0)) crossings++;
  }
  const f64 rms = std::sqrt(energy / static_cast<f64>(sound.size() - from));
  EXPECT_GT(peak, 2000);
  EXPECT_GT(rms, 1000.0);
  EXPECT_EQ(longest_clip, 0);
  EXPECT_NEAR(crossings, 1000, 60);  // two sign changes per period of the left channel
  EXPECT_EQ(g_audio_resampler.priming, 0);
}

}  // namespace
