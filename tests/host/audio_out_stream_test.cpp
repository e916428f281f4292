// The audio output: blocks made whole and handed out across callbacks,
// priming, gain, resume, the back-pressure wait on a fake clock, and the
// stream on SDL's dummy device pulling while a frame loop produces.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "console/apu_sched_rig.h"
#include "console/dsp.h"
#include "host/audio_out.h"
#include "host/config.h"
#include "host/desktop_main.h"
#include "runtime/frame_runner.h"
#include "runtime/runtime.h"
#include "support/runtime_fixture.h"
#include "support/sound_rom.h"

namespace {

void queue_frames(Dsp* dsp, u32 n, i16 left, i16 right) {
  for (u32 i = 0; i < n; i++) {
    i16* slot = dsp->st.ring[dsp->st.ring_write & kDspRingMask];
    slot[0] = left;
    slot[1] = right;
    dsp->st.ring_write++;
  }
}

// A console with a sound unit, the audio subsystem on the dummy driver, and
// the block set up as the stream set-up would for a rate, without a device:
// the test calls the callback itself and reads what it put into a stream.
struct AudioRig {
  SchedRig console;
  SDL_AudioStream* sink = nullptr;
  Config saved_config = g_config;

  explicit AudioRig(i32 rate) {
    SDL_InitSubSystem(SDL_INIT_AUDIO);
    g_audio_resampler.fade_left = 0;  // priming depends on the ring alone
    audio_set_output_rate(rate);
    g_host_audio_channels = 2;
    g_host_audio_frames_per_block = host_audio_frames_per_block(rate);
    g_host_audio_block = (i16*)calloc(1, host_audio_block_bytes(g_host_audio_frames_per_block, 2));
    SDL_AudioSpec spec = {SDL_AUDIO_S16LE, 2, rate};
    sink = SDL_CreateAudioStream(&spec, &spec);
    g_config.Volume = 100;
    host_audio_apply_volume();
  }
  ~AudioRig() {
    host_audio_close();
    SDL_DestroyAudioStream(sink);
    g_config = saved_config;
    host_audio_apply_volume();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  AudioRig(const AudioRig&) = delete;
  AudioRig& operator=(const AudioRig&) = delete;

  Dsp* dsp() const { return console.apu()->dsp; }

  std::vector<i16> request(int bytes) {
    host_audio_callback(nullptr, sink, bytes, bytes);
    std::vector<i16> out((size_t)bytes / 2);
    int got = SDL_GetAudioStreamData(sink, out.data(), bytes);
    EXPECT_EQ(got, bytes);
    return out;
  }
};

bool silent(const std::vector<i16>& s) {
  return std::all_of(s.begin(), s.end(), [](i16 v) { return v == 0; });
}

TEST(AudioOutCallback, SilentUntilPrimedThenStaysPrimed) {
  AudioRig rig(48000);
  queue_frames(rig.dsp(), 2135, 6400, -6400);
  EXPECT_TRUE(silent(rig.request(3200)));
  EXPECT_FALSE(host_audio_block_state().primed);
  EXPECT_EQ(dsp_samples_available(rig.dsp()), 2135u);  // nothing taken before priming

  queue_frames(rig.dsp(), 1, 6400, -6400);
  EXPECT_FALSE(silent(rig.request(3200)));
  EXPECT_TRUE(host_audio_block_state().primed);

  // A dry ring after priming: the resampler fades, the flag stays.
  dsp_consume_samples(rig.dsp(), dsp_samples_available(rig.dsp()));
  rig.request(8000);
  EXPECT_TRUE(host_audio_block_state().primed);

  host_audio_resume();
  HostAudioBlockState s = host_audio_block_state();
  EXPECT_FALSE(s.primed);
  EXPECT_EQ(s.frames_left, 0u);
}

TEST(AudioOutCallback, RequestSpanningBlocksMakesEachBlockWhole) {
  AudioRig rig(48000);
  ASSERT_EQ(g_host_audio_frames_per_block, 800);
  queue_frames(rig.dsp(), 6000, 1000, 1000);
  rig.request(1000);  // primes: block 1, 250 of its 800 frames out
  EXPECT_EQ(host_audio_block_state().frames_left, 550u);
  u32 read_before = rig.dsp()->st.ring_read;

  rig.request(4096);  // 1024 frames: the rest of block 1, then 474 of block 2
  EXPECT_EQ(host_audio_block_state().frames_left, 326u);
  u32 read_after = rig.dsp()->st.ring_read;
  EXPECT_GT(read_after, read_before);

  rig.request(1000);  // served from block 2: the console is not asked
  EXPECT_EQ(host_audio_block_state().frames_left, 76u);
  EXPECT_EQ(rig.dsp()->st.ring_read, read_after);
}

TEST(AudioOutVolume, GainFromVolumeAndItsEffect) {
  const struct {
    i32 volume, stored, gain;
  } cases[] = {{100, 100, 128}, {50, 50, 64}, {1, 1, 1}, {0, 0, 0}, {150, 100, 128}, {-5, 0, 0}};
  Config saved = g_config;
  for (auto c : cases) {
    g_config.Volume = c.volume;
    host_audio_apply_volume();
    EXPECT_EQ(g_config.Volume, c.stored) << c.volume;
    EXPECT_EQ(host_audio_gain(), c.gain) << c.volume;
  }
  g_config = saved;

  // One ring frame per output frame at 32040 Hz; past the 64-frame ramp a
  // constant input comes out as it went in, scaled by the gain.
  for (i32 volume : {100, 50, 0}) {
    AudioRig rig(32040);
    g_config.Volume = volume;
    host_audio_apply_volume();
    queue_frames(rig.dsp(), 2136, 6400, -6400);  // on target: one ring frame per output frame
    std::vector<i16> out = rig.request(534 * 4);
    i32 expected = 6400 * host_audio_gain() / 128;
    EXPECT_NEAR(out[2 * 200], expected, 1) << volume;
    EXPECT_NEAR(out[2 * 200 + 1], -expected, 1) << volume;
    EXPECT_EQ(dsp_samples_available(rig.dsp()), 2136u - 534u) << "the ring is consumed at volume " << volume;
  }
}

// ---- Back-pressure --------------------------------------------------------------------

struct FakeClock {
  static inline u64 now = 0;
  static inline u32 delays = 0;
  static inline u32 drain_per_ms = 0;  // what the "device" takes while the emulation sleeps
  static u64 ticks() { return now; }
  static void delay(u32 ms) {
    now += ms;
    delays++;
    Dsp* dsp = g_snes->apu->dsp;
    host_audio_lock();
    dsp_consume_samples(dsp, std::min(drain_per_ms, dsp_samples_available(dsp)));
    host_audio_unlock();
  }
};

struct BackPressureRig {
  SchedRig console;
  AudioWaitState saved = *audio_wait_state();
  BackPressureRig() {
    static const HostAudioClock clock = {FakeClock::ticks, FakeClock::delay};
    host_audio_set_clock(&clock);
    runtime_set_audio_wait_hook(host_audio_wait_drain);
    *audio_wait_state() = AudioWaitState{};
    audio_wait_state()->wait_allowed = 1;
    FakeClock::now = 1000;
    FakeClock::delays = 0;
    FakeClock::drain_per_ms = 0;
  }
  ~BackPressureRig() {
    host_audio_set_clock(nullptr);
    runtime_set_audio_wait_hook(nullptr);
    *audio_wait_state() = saved;
  }
  Dsp* dsp() const { return console.apu()->dsp; }
  // What a frame does at its end: the outermost release of the lock.
  void release_lock() {
    host_audio_lock();
    host_audio_unlock();
  }
};

TEST(AudioOutBackPressure, HoldsTheEmulationUntilTheDeviceDrains) {
  BackPressureRig rig;
  queue_frames(rig.dsp(), 4096, 0, 0);
  rig.release_lock();
  EXPECT_EQ(FakeClock::delays, 0u) << "4096 queued frames are not too many";

  queue_frames(rig.dsp(), 904, 0, 0);  // 5000
  FakeClock::drain_per_ms = 100;
  rig.release_lock();
  EXPECT_EQ(FakeClock::delays, 10u);  // released at 4000
  EXPECT_EQ(dsp_samples_available(rig.dsp()), 4000u);
  EXPECT_EQ(audio_wait_state()->stalled, 0);
}

TEST(AudioOutBackPressure, AStoppedDeviceCostsOneWaitUntilItConsumesAgain) {
  BackPressureRig rig;
  queue_frames(rig.dsp(), 8000, 0, 0);
  rig.release_lock();
  EXPECT_EQ(FakeClock::delays, 250u) << "given up once more than 249 ms passed";
  EXPECT_EQ(audio_wait_state()->stalled, 1);

  FakeClock::delays = 0;
  rig.release_lock();
  rig.release_lock();
  EXPECT_EQ(FakeClock::delays, 0u) << "the ring's read count has not moved";

  dsp_consume_samples(rig.dsp(), 1);
  rig.release_lock();
  EXPECT_EQ(FakeClock::delays, 250u) << "the device consumed: waiting again";
}

TEST(AudioOutBackPressure, NoWaitUnlessAllowedOrInsideTheLock) {
  BackPressureRig rig;
  queue_frames(rig.dsp(), 8000, 0, 0);
  audio_wait_state()->wait_allowed = 0;
  rig.release_lock();
  EXPECT_EQ(FakeClock::delays, 0u);

  audio_wait_state()->wait_allowed = 1;
  host_audio_lock();
  rig.release_lock();  // an inner release: the outer holder still has the console
  EXPECT_EQ(FakeClock::delays, 0u);
  host_audio_unlock();
  EXPECT_EQ(FakeClock::delays, 250u);
}

// ---- The stream on the dummy device ------------------------------------------------------

struct DeviceRig {
  SchedRig console;
  Config saved_config = g_config;
  DeviceRig(i32 rate) {
    SDL_InitSubSystem(SDL_INIT_AUDIO);
    g_audio_resampler.fade_left = 0;
    g_config.EnableAudio = 1;
    g_config.AudioFreq = (u16)rate;
    g_config.Volume = 100;
    host_audio_apply_volume();
  }
  ~DeviceRig() {
    host_audio_close();
    g_config = saved_config;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  Dsp* dsp() const { return console.apu()->dsp; }
  u32 ring_read() {
    host_audio_lock();
    u32 r = dsp()->st.ring_read;
    host_audio_unlock();
    return r;
  }
  // Waits until the device has taken sound since `from`, however long a
  // busy machine keeps the device's thread waiting: no clock decides, and
  // the test's time limit ends a device that never asks.
  bool device_read_since(u32 from) {
    while (ring_read() == from) SDL_Delay(1);
    return true;
  }
};

TEST(AudioOutDevice, OpensAtTheAskedRateAndPlaysWithoutBeingResumed) {
  const struct {
    i32 rate, frames_per_block;
  } cases[] = {{48000, 800}, {44100, 735}, {22050, 368}};
  for (auto c : cases) {
    DeviceRig rig(c.rate);
    host_audio_lock();
    queue_frames(rig.dsp(), 8000, 100, 100);
    host_audio_unlock();
    ASSERT_TRUE(host_audio_open()) << SDL_GetError();
    EXPECT_EQ(g_host_audio_rate, c.rate);
    EXPECT_EQ(g_host_audio_channels, 2);
    EXPECT_EQ(g_host_audio_frames_per_block, c.frames_per_block);
    EXPECT_TRUE(g_host_audio_running);

    // Nothing but start-up touched the stream: it must already be pulling.
    EXPECT_TRUE(rig.device_read_since(rig.ring_read())) << "the device never asked for sound at " << c.rate;
  }
}

TEST(AudioOutDevice, DisabledInConfigOpensNothing) {
  DeviceRig rig(48000);
  g_config.EnableAudio = 0;
  EXPECT_TRUE(host_audio_open());
  EXPECT_EQ(g_host_audio_stream, nullptr);
  EXPECT_EQ(g_host_audio_rate, 0);
}

// The callback against a frame loop that produces sound, releases the lock
// (running the back-pressure wait), changes the volume and resumes. Built
// with the tsan preset this shows any data race between the two threads.
TEST(AudioOutDevice, CallbackAndFrameLoopShareTheConsole) {
  DeviceRig rig(48000);
  ASSERT_TRUE(host_audio_open()) << SDL_GetError();
  AudioWaitState saved = *audio_wait_state();
  audio_wait_state()->wait_allowed = 1;
  u32 start = rig.ring_read();
  // Too much at first, so that the frame loop waits for the device once;
  // then about what the device takes, one emulated millisecond at a time.
  host_audio_lock();
  queue_frames(rig.dsp(), 5000, 0, 0);
  host_audio_unlock();
  // A count of steps, not a span of time: on a busy machine the device may
  // run seldom, and the steps still meet it on the lock when it does.
  for (u32 step = 0; step < 400; step++) {
    host_audio_lock();
    queue_frames(rig.dsp(), 33, (i16)(step * 37), (i16)-(i16)(step * 37));
    host_audio_unlock();
    g_config.Volume = (i32)(step % 101);
    host_audio_apply_volume();
    if (step % 8 == 7) host_audio_resume();
    SDL_Delay(1);
  }
  *audio_wait_state() = saved;
  EXPECT_TRUE(rig.device_read_since(start));
  host_audio_close();
  EXPECT_EQ(g_host_audio_stream, nullptr);
}

// The desktop's sound path against the floor: SDL's device thread takes
// blocks through the callback while the runtime plays a sound program, its
// sound unit running between the floor's instructions. Built with the tsan
// preset (the test script does), ThreadSanitizer sees every access the two
// threads make.
TEST(AudioOutDevice, PullsWhileTheFloorPlaysASoundProgram) {
  ASSERT_NE(load_test_rom(sound_program_rom()), nullptr);
  const Config saved_config = g_config;
  SDL_InitSubSystem(SDL_INIT_AUDIO);
  g_config.EnableAudio = 1;
  g_config.AudioFreq = 48000;
  g_config.Volume = 100;
  host_audio_apply_volume();
  ASSERT_TRUE(host_audio_open()) << SDL_GetError();
  Dsp* dsp = g_snes->apu->dsp;
  auto ring_read = [dsp] {
    host_audio_lock();
    const u32 r = dsp->st.ring_read;
    host_audio_unlock();
    return r;
  };
  // At least 300 frames, then on until the device has taken some of the
  // sound: counted in frames, so that the device thread pulls while the floor
  // runs however slow the machine is.
  const u32 start = ring_read();
  int frame = 0;
  while (frame < 300 || (ring_read() == start && frame < 6000)) {
    runtime_run_frame(0);
    frame++;
  }
  EXPECT_NE(ring_read(), start) << "the device never took the program's sound in " << frame << " frames";
  host_audio_close();
  g_config = saved_config;
  host_audio_apply_volume();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace
