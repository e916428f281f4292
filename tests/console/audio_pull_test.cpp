// The host-rate resampler and the audio pull: priming, ramp-in, underrun
// fade, the rate correction and its clamp, and a pull thread against a frame
// thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "apu_sched_rig.h"

namespace {

// Fills the ring with n frames of a constant pair.
void queue_frames(Dsp* dsp, u32 n, i16 left, i16 right) {
  for (u32 i = 0; i < n; i++) {
    i16* slot = dsp->st.ring[dsp->st.ring_write & kDspRingMask];
    slot[0] = left;
    slot[1] = right;
    dsp->st.ring_write++;
  }
}

struct Block {
  std::vector<i16> s;
  explicit Block(u32 frames) : s(2 * frames, 0x7777) {}
  i16 left(u32 i) const { return s[2 * i]; }
  i16 right(u32 i) const { return s[2 * i + 1]; }
};

// The resampler after the fade that follows a reset has run out, so that
// priming depends on the ring alone.
void settle_reset_fade() { g_audio_resampler.fade_left = 0; }

TEST(AudioResample, PrimingWaitsFor2136FramesThenRampsIn) {
  SchedRig r;
  settle_reset_fade();
  Dsp* dsp = r.apu()->dsp;
  queue_frames(dsp, 2135, 6400, -6400);
  Block b(100);
  audio_resample(dsp, b.s.data(), 100);
  EXPECT_TRUE(std::all_of(b.s.begin(), b.s.end(), [](i16 v) { return v == 0; }));
  EXPECT_EQ(g_audio_resampler.priming, 1);
  EXPECT_EQ(dsp_samples_available(dsp), 2135u);

  queue_frames(dsp, 1, 6400, -6400);
  audio_resample(dsp, b.s.data(), 100);  // output rate 32040, S = 2136: step 1.0
  EXPECT_EQ(g_audio_resampler.priming, 0);
  // Ramp: frame i < 64 is scaled by i / 64, so the first is silent.
  const struct {
    u32 index;
    i16 left;
  } ramp[] = {{0, 0}, {1, 100}, {32, 3200}, {63, 6300}, {64, 6400}, {99, 6400}};
  for (auto c : ramp) {
    EXPECT_EQ(b.left(c.index), c.left) << "frame " << c.index;
    EXPECT_EQ(b.right(c.index), -c.left) << "frame " << c.index;
  }
  EXPECT_EQ(dsp_samples_available(dsp), 2036u);  // exactly one ring frame per output frame
}

TEST(AudioResample, RatioFollowsOccupancyWithinItsClamp) {
  struct Case {
    u32 queued;
    f64 smoothed;  // history before the block; < 0 seeds it from the ring
    f64 rate;
    u32 consumed;  // by a 1001-frame block starting at position 0
  };
  const Case cases[] = {
      {2136, -1, 32040, 1001},  // on target
      {2200, -1, 32040, 1002},  // 1 + 0.05 * 64 / 2136 = 1.0015
      {4272, -1, 32040, 1006},  // +5 % asked, +0.5 % allowed
      {8000, -1, 32040, 1006},
      {3000, 100, 32040, 995},  // an emptier history: -0.5 % at most
      {2136, -1, 48000, 668},   // 32040 / 48000 = 0.6675 ring frames per output frame
  };
  for (const Case& c : cases) {
    SchedRig r;
    settle_reset_fade();
    audio_set_output_rate(c.rate);
    Dsp* dsp = r.apu()->dsp;
    queue_frames(dsp, c.queued, 1, 1);
    if (c.smoothed >= 0) {
      g_audio_resampler.priming = 0;
      g_audio_resampler.smoothed = c.smoothed;
    }
    Block b(1001);
    audio_resample(dsp, b.s.data(), 1001);
    EXPECT_EQ(c.queued - dsp_samples_available(dsp), c.consumed) << c.queued << " queued at " << c.rate;
  }
}

// The fractional read position carries from one block to the next: the same
// ring content pulled as one block or as many small ones gives the same
// frames. A full ring holds the step at its +0.5 % limit throughout, and
// 48 kHz makes it fractional.
TEST(AudioResample, FractionalPositionCarriesAcrossBlocks) {
  auto pull = [](const std::vector<u32>& sizes) {
    SchedRig r;
    settle_reset_fade();
    audio_set_output_rate(48000);
    Dsp* dsp = r.apu()->dsp;
    for (u32 i = 0; i < 8000; i++) {
      const i16 v = static_cast<i16>(static_cast<i32>(i * 37 % 2001) - 1000);
      queue_frames(dsp, 1, v, static_cast<i16>(-2 * v));
    }
    std::vector<i16> out;
    for (u32 n : sizes) {
      Block b(n);
      audio_resample(dsp, b.s.data(), n);
      out.insert(out.end(), b.s.begin(), b.s.end());
    }
    EXPECT_EQ(g_audio_resampler.priming, 0);
    return out;
  };
  const std::vector<i16> whole = pull({1999});
  const std::vector<i16> pieces = pull({1, 2, 3, 5, 7, 64, 100, 817, 1000});
  ASSERT_EQ(whole.size(), pieces.size());
  for (size_t i = 0; i < whole.size(); i++) ASSERT_EQ(pieces[i], whole[i]) << "sample " << i;
}

TEST(AudioResample, UnderrunMakesWhatItCanFadesAndPrimesAgain) {
  SchedRig r;
  settle_reset_fade();
  Dsp* dsp = r.apu()->dsp;
  queue_frames(dsp, 2136, 6400, 6400);
  Block first(100);
  audio_resample(dsp, first.s.data(), 100);  // ramp done over the first 64
  Block b(2100);
  // 2036 queued: h = floor((2036 - 2 - 0) / 1) + 1 = 2035 frames are made.
  audio_resample(dsp, b.s.data(), 2100);
  EXPECT_EQ(b.left(2034), 6400);
  // The rest fades from the last made frame: 63/64, 62/64, ... 0, then silence.
  EXPECT_EQ(b.left(2035), 6400 * 63 / 64);
  EXPECT_EQ(b.left(2036), 6400 * 62 / 64);
  EXPECT_EQ(b.left(2035 + 63), 0);
  EXPECT_EQ(b.left(2099), 0);
  EXPECT_EQ(g_audio_resampler.priming, 1);

  // Silent until 2136 frames are queued again.
  queue_frames(dsp, 2000, 6400, 6400);
  Block quiet(100);
  audio_resample(dsp, quiet.s.data(), 100);
  EXPECT_TRUE(std::all_of(quiet.s.begin(), quiet.s.end(), [](i16 v) { return v == 0; }));
}

TEST(AudioResample, ABlockThatMakesNothingKeepsItsTail) {
  SchedRig r;
  settle_reset_fade();
  Dsp* dsp = r.apu()->dsp;
  queue_frames(dsp, 2200, 3200, -3200);
  Block first(200);
  audio_resample(dsp, first.s.data(), 200);
  // Run-ahead rolled the ring back to where the reader stands: nothing queued
  // while the resampler is not priming.
  dsp_set_ring_write_pos(dsp, dsp->st.ring_read);
  Block b(10);
  audio_resample(dsp, b.s.data(), 10);
  EXPECT_EQ(b.left(0), 3200 * 63 / 64);  // fades from the previous block's last frame
  EXPECT_EQ(b.right(0), -3200 * 63 / 64);
  EXPECT_EQ(g_audio_resampler.priming, 1);
}

TEST(AudioPull, RateLimitsAndNoConsole) {
  SchedRig r;
  audio_set_output_rate(7999);
  EXPECT_EQ(audio_output_rate(), 32040.0);
  audio_set_output_rate(192001);
  EXPECT_EQ(audio_output_rate(), 32040.0);
  audio_set_output_rate(48000);
  EXPECT_EQ(audio_output_rate(), 48000.0);
  g_snes = nullptr;
  Block b(64);
  audio_pull(b.s.data(), 64, 2);
  EXPECT_TRUE(std::all_of(b.s.begin(), b.s.end(), [](i16 v) { return v == 0; }));
  EXPECT_EQ(audio_ring_write_pos(), 0u);
}

// A cross-fade armed over a steady tone: the pull blends each of its frames
// from the source to what the block made, (source x (n - 1) + made x
// (129 - n)) / 128 with n counting down, across block boundaries, and leaves
// the frames after it alone; a reset disarms it.
TEST(AudioPull, CrossFadeBlendsFromItsSourceAcrossBlocks) {
  SchedRig r;
  settle_reset_fade();
  audio_set_fixed_step(true);
  Dsp* dsp = r.apu()->dsp;
  queue_frames(dsp, 3000, 3200, -1600);
  Block ramp(100);
  audio_pull(ramp.s.data(), 100, 2);
  ASSERT_EQ(ramp.left(99), 3200) << "past the ramp-in";
  AudioResampler& rs = g_audio_resampler;
  rs.xfade_left = 128;
  rs.xfade_source[0] = -12800;
  rs.xfade_source[1] = 6400;
  Block first(100), second(100);
  audio_pull(first.s.data(), 100, 2);
  audio_pull(second.s.data(), 100, 2);
  audio_set_fixed_step(false);
  const auto blend = [](i32 source, i32 made, i32 n) { return (i16)((source * (n - 1) + made * (129 - n)) / 128); };
  EXPECT_EQ(first.left(0), blend(-12800, 3200, 128));
  EXPECT_EQ(first.right(0), blend(6400, -1600, 128));
  EXPECT_EQ(first.left(99), blend(-12800, 3200, 29));
  EXPECT_EQ(second.left(0), blend(-12800, 3200, 28)) << "the fade goes on in the next block";
  EXPECT_EQ(second.right(26), blend(6400, -1600, 2));
  EXPECT_EQ(second.left(27), 3200) << "n = 1: all the block's own";
  EXPECT_EQ(second.right(27), -1600);
  EXPECT_EQ(second.left(99), 3200);
  EXPECT_EQ(rs.xfade_left, 0u);
  EXPECT_EQ(rs.prev_block_last[0], 3200);
  EXPECT_EQ(rs.prev_block_last[1], -1600);

  rs.xfade_left = 50;
  audio_resampler_reset();
  EXPECT_EQ(rs.xfade_left, 0u);
  EXPECT_EQ(rs.xfade_source[0], 0);
  EXPECT_EQ(rs.prev_block_last[0], 0);
}

// A 64-sample sine (four BRR blocks, shift 12, filter 0) played by voice 0 at
// about 100 Hz with full direct gain.
void play_slow_sine(Apu* apu) {
  u8* ram = apu->ram;
  ram[0x0200] = 0x00;
  ram[0x0201] = 0x03;
  ram[0x0202] = 0x00;
  ram[0x0203] = 0x03;
  u16 a = 0x0300;
  for (int block = 0; block < 4; block++) {
    ram[a++] = static_cast<u8>(0xC0 | (block == 3 ? 3 : 0));
    for (int k = 0; k < 16; k += 2) {
      int n[2];
      for (int j = 0; j < 2; j++) {
        const f64 x = std::sin(2 * M_PI * (block * 16 + k + j) / 64.0);
        n[j] = static_cast<int>(std::lround(x * 7)) & 15;
      }
      ram[a++] = static_cast<u8>(n[0] << 4 | n[1]);
    }
  }
  Dsp* dsp = apu->dsp;
  const u8 writes[][2] = {{0x5D, 0x02}, {0x00, 100}, {0x01, 100}, {0x02, 0x33}, {0x03, 0x03}, {0x04, 0x00},
                          {0x05, 0x00}, {0x07, 0x7F}, {0x0C, 100}, {0x1C, 100}, {0x6C, 0x20}, {0x4C, 0x01}};
  for (auto& w : writes) dsp_write(dsp, w[0], w[1]);
}

class AudioPullThreads : public ::testing::TestWithParam<f64> {};

TEST_P(AudioPullThreads, SettleNearTheTargetWithoutUnderruns) {
  const f64 host_clock = GetParam();  // host block period / nominal
  SchedRig r;
  audio_clock_mode_enable();
  audio_set_output_rate(48000);
  play_slow_sine(r.apu());

  // The frame thread runs emulated frames at 60.0988 a second, the pull
  // thread asks for 800-frame blocks at 48 kHz by a host clock that runs a
  // little slow or fast, so the resampler has to steer (unsteered, the ring
  // would gain or lose well over 1000 frames). They keep to one virtual
  // timeline (neither runs ahead of the other's next event), so the test
  // measures the resampler rather than the machine's scheduler, while the
  // threads still meet on the emulation lock.
  constexpr int kFrames = 720;  // 12 emulated seconds
  constexpr f64 kFrameTime = 1.0 / 60.0988;
  const f64 kBlockTime = 800.0 / 48000.0 * host_clock;
  std::atomic<f64> next_frame{0.0}, next_block{0.0};
  auto wait_until = [](const std::atomic<f64>& other, f64 t) {
    while (other.load() < t) std::this_thread::yield();
  };

  std::vector<i16> output;
  std::vector<f64> occupancy;
  int underruns_after_priming = 0;
  std::thread puller([&] {
    std::vector<i16> block(2 * 800);
    bool primed = false;
    for (int n = 0; n * kBlockTime < kFrames * kFrameTime; n++) {
      wait_until(next_frame, n * kBlockTime);
      audio_pull(block.data(), 800, 2);
      host_audio_lock();
      const bool priming = g_audio_resampler.priming;
      const f64 smoothed = g_audio_resampler.smoothed;
      host_audio_unlock();
      if (!priming) primed = true;
      if (primed && priming) underruns_after_priming++;
      if (primed) {
        output.insert(output.end(), block.begin(), block.end());
        occupancy.push_back(smoothed);
      }
      next_block = (n + 1) * kBlockTime;
    }
    next_block = 1e9;
  });
  for (int f = 0; f < kFrames; f++) {
    wait_until(next_block, f * kFrameTime);
    // Every other frame runs the sound unit from port reads, outside the lock.
    if (f & 1)
      r.frame_reading_ports(357368, 357368 / 12);
    else
      r.frame(357368);
    next_frame = (f + 1) * kFrameTime;
  }
  next_frame = 1e9;
  puller.join();

  EXPECT_EQ(underruns_after_priming, 0);
  ASSERT_GT(occupancy.size(), 200u);
  // The second half of the run: the fill level stays within about one
  // emulated frame's burst (534) of its target and does not drift.
  f64 sum = 0, low = 1e9, high = 0;
  const size_t from = occupancy.size() / 2;
  for (size_t i = from; i < occupancy.size(); i++) {
    sum += occupancy[i];
    low = std::min(low, occupancy[i]);
    high = std::max(high, occupancy[i]);
  }
  const f64 mean = sum / static_cast<f64>(occupancy.size() - from);
  EXPECT_NEAR(mean, 2136.0, 450.0);
  EXPECT_GT(low, 2136.0 - 600);
  EXPECT_LT(high, 2136.0 + 900);
  // The sine has no jumps once it plays (after the ramp-in).
  int worst = 0;
  for (size_t i = 2 * 200; i + 2 < output.size(); i += 2) worst = std::max(worst, std::abs(output[i + 2] - output[i]));
  EXPECT_LT(worst, 1200) << "largest step between output frames";
  EXPECT_GT(*std::max_element(output.begin(), output.end()), 4000);  // it did play
}

INSTANTIATE_TEST_SUITE_P(HostClock, AudioPullThreads, ::testing::Values(1.002, 0.996));

// The same two threads without a shared timeline: the frame thread runs the
// sound unit from port reads, outside the emulation lock, while the pull
// thread takes blocks as fast as it can. What they share must be guarded (the
// thread-sanitiser build reports it otherwise), and the sound gets through.
TEST(AudioPullThreads, PortSyncsRunBesideAFreePuller) {
  SchedRig r;
  audio_clock_mode_enable();
  audio_set_output_rate(32040);
  play_slow_sine(r.apu());
  std::atomic<bool> pulling{false}, done{false};
  std::thread puller([&] {
    std::vector<i16> block(2 * 256);
    while (!done.load()) {
      audio_pull(block.data(), 256, 2);
      pulling = true;
    }
  });
  while (!pulling.load()) std::this_thread::yield();
  for (int f = 0; f < 12; f++) r.frame_reading_ports(357368, 357368 / 16);
  // On a busy machine the puller may only now get to the queued frames, or
  // seconds later; the bound only ends a puller that never reads.
  u32 read = 0;
  for (int tries = 0; tries < 60000 && read == 0; tries++) {
    host_audio_lock();
    read = r.apu()->dsp->st.ring_read;
    host_audio_unlock();
    if (read == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  done = true;
  puller.join();
  EXPECT_GE(r.apu()->dsp->st.ring_write, 12u * 534u);
  EXPECT_GT(read, 0u);
}

}  // namespace
