// The port event trace, the audio counters with their per-second lines, and
// the sample-voice mixer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apu_rig.h"
#include "console/apu.h"
#include "console/audio_stats.h"
#include "support/temp_dir.h"

namespace {

u64 g_fake_ms;
u64 fake_clock() { return g_fake_ms; }

// The clock is read at the first frame and then at every 64th.
void stored_frames(u32 n, u32 occupancy) {
  for (u32 i = 0; i < n; i++) audio_stats_on_produce(0, 0, false, occupancy);
}

struct AudioStatsTest : ::testing::Test {
  void SetUp() override {
    unsetenv("VANTOR_AUDIO_STATS");
    audio_stats_clear_for_test();
    audio_stats_set_clock(fake_clock);
    g_fake_ms = 1000;
  }
  void TearDown() override {
    unsetenv("VANTOR_AUDIO_STATS");
    audio_stats_clear_for_test();
    audio_stats_set_clock(nullptr);
    audio_set_trace_position_fn(nullptr);
    sfx_clear_voices();
  }

  static std::vector<AudioEvent> events() {
    std::vector<AudioEvent> out(kAudioEventRing);
    out.resize(audio_events_copy(0, kAudioEventRing, out.data(), nullptr, nullptr));
    return out;
  }
  static int count_of(u8 code) {
    int n = 0;
    for (const AudioEvent& e : events()) n += e.code == code;
    return n;
  }
};

TEST_F(AudioStatsTest, OverwriteCountsDeliveredValuesTheSpcNeverRead) {
  struct Case {
    const char* what;
    std::vector<int> steps;  // a value delivered, or -1 for an SPC700 read
    u64 overwrites;
  };
  const Case cases[] = {
      {"$01 twice", {0x01, 0x01}, 1},
      {"$00 then $01", {0x00, 0x01}, 0},
      {"read between", {0x01, -1, 0x01}, 0},
      {"three in a row", {0x01, 0x02, 0x03}, 2},
  };
  for (const Case& c : cases) {
    audio_stats_clear_for_test();
    for (int step : c.steps) {
      if (step < 0) {
        audio_trace_spc_port_read(0, 0x01);
      } else {
        audio_trace_cpu_port_ahead(0, static_cast<u8>(step));
      }
    }
    EXPECT_EQ(g_audio_stats.overwrites[0], c.overwrites) << c.what;
  }
}

// A sound program polling a port records the change, not every read; a value
// delivered again is a new exchange even when it is the same.
TEST_F(AudioStatsTest, PollingAnUnchangedPortRecordsOneRead) {
  ApuRig rig;
  rig.program(0x0400, {0xE4, 0xF4, 0x2F, 0xFC});  // loop: MOV A,$F4; BRA loop
  apu_write_port_now(rig.apu, 0, 0xAA);
  for (int i = 0; i < 200; i++) rig.run();
  EXPECT_EQ(count_of(kAudioEventSpcRead), 1);
  EXPECT_EQ(g_audio_stats.spc_reads, 100u);
  apu_write_port_now(rig.apu, 0, 0xAA);
  for (int i = 0; i < 200; i++) rig.run();
  EXPECT_EQ(count_of(kAudioEventSpcRead), 2);
  EXPECT_EQ(count_of(kAudioEventCpuAhead), 2);

  // The CPU side likewise: an unchanged answer is recorded once, and again
  // after the SPC700 writes the port (even the same value).
  audio_trace_spc_port_write(1, 0x33);
  audio_trace_spc_port_write(1, 0x33);
  for (int i = 0; i < 5; i++) audio_trace_cpu_port_read(1, 0x33);
  audio_trace_spc_port_write(1, 0x33);
  audio_trace_cpu_port_read(1, 0x33);
  EXPECT_EQ(count_of(kAudioEventSpcWrite), 1);
  EXPECT_EQ(count_of(kAudioEventCpuRead), 2);
}

void position_at(i16* line, u16* dot, u8, u64) {
  *line = 12;
  *dot = 345;
}

TEST_F(AudioStatsTest, EventsCopyAfterTheRingWraps) {
  audio_set_trace_position_fn(position_at);
  const u64 total = kAudioEventRing + 4464;
  for (u64 k = 0; k < total; k++) audio_event_add(kAudioEventCpuWrite, static_cast<u8>(k), static_cast<u8>(k * 3));
  std::vector<AudioEvent> out(kAudioEventRing);
  u64 oldest = 0, next = 0;
  ASSERT_EQ(audio_events_copy(0, kAudioEventRing, out.data(), &oldest, &next), kAudioEventRing);
  EXPECT_EQ(oldest, 4464u);
  EXPECT_EQ(next, total);
  EXPECT_EQ(out[0].value, static_cast<u8>(4464 * 3));
  EXPECT_EQ(out[0].port, 4464u & 3);
  EXPECT_EQ(out[kAudioEventRing - 1].value, static_cast<u8>((total - 1) * 3));
  EXPECT_EQ(out[0].scanline, 12);
  EXPECT_EQ(out[0].hpos, 345);
  EXPECT_EQ(std::string(audio_event_name(out[0].code)), "cpu_wr");

  EXPECT_EQ(audio_events_copy(total - 10, 100, out.data(), nullptr, nullptr), 10u);
  EXPECT_EQ(out[0].value, static_cast<u8>((total - 10) * 3));
  EXPECT_EQ(audio_events_copy(0, 5, out.data(), nullptr, nullptr), 5u);
  EXPECT_EQ(out[4].value, static_cast<u8>(4468 * 3));
  for (u8 code : {0, 3, 9}) EXPECT_STREQ(audio_event_name(code), "?");
}

// One scripted second of ring traffic; every counter gets its own value so
// that the line shows the fields in their order.
void busy_second() {
  audio_stats_on_consume(4, 1);
  audio_stats_set_phase(1);
  audio_stats_on_produce(0, 0, false, 9);
  audio_stats_set_phase(0);
  audio_stats_on_produce(300, 0, true, 9);  // audible, opens a run
  audio_stats_on_produce(10, -10, true, 9);  // same run
  audio_stats_on_consume(1, 8);              // closes it
  audio_stats_on_produce(0, -257, true, 9);  // a second run, audible
  audio_stats_on_underrun(0, 7);
  audio_stats_on_prime_wait(0);
  audio_stats_on_prime_wait(0);
}

constexpr const char* kHeader =
    "# ms produced consumed dropped dropped_audible drop_runs underflows consume_calls occupancy hiwater "
    "prod_cpu prod_audio missing_frames priming\n";

TEST_F(AudioStatsTest, OneLinePerSecondOnStandardError) {
  setenv("VANTOR_AUDIO_STATS", "1", 1);
  testing::internal::CaptureStderr();
  stored_frames(1, 5);  // the first frame writes the first line
  busy_second();        // frames 2-5
  g_fake_ms = 1999;
  stored_frames(60, 3);  // frame 65 reads the clock: too early
  g_fake_ms = 2000;
  stored_frames(64, 3);  // frame 129
  g_fake_ms = 2500;
  stored_frames(64, 3);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, std::string(kHeader) + "1000 1 0 0 0 0 0 0 5 5 0 0 0 0\n" +
                         "2000 129 5 3 2 2 1 2 3 9 1 0 7 2\n");
}

TEST_F(AudioStatsTest, OtherValuesNameAFileThatIsAppendedTo) {
  TempDir dir;
  WorkingDir in(dir.path());
  {
    std::ofstream("01") << "earlier run\n";
  }
  setenv("VANTOR_AUDIO_STATS", "01", 1);
  stored_frames(1, 2);
  g_fake_ms = 2000;
  stored_frames(64, 2);
  std::ifstream f("01");
  std::stringstream text;
  text << f.rdbuf();
  EXPECT_EQ(text.str(), std::string("earlier run\n") + kHeader + "1000 1 0 0 0 0 0 0 2 2 0 0 0 0\n" +
                            "2000 65 0 0 0 0 0 0 2 2 0 0 0 0\n");
}

TEST_F(AudioStatsTest, OffWithoutTheVariableOrWithZero) {
  for (const char* value : {static_cast<const char*>(""), static_cast<const char*>("0"), static_cast<const char*>(nullptr)}) {
    audio_stats_clear_for_test();
    if (value) setenv("VANTOR_AUDIO_STATS", value, 1); else unsetenv("VANTOR_AUDIO_STATS");
    testing::internal::CaptureStderr();
    audio_stats_on_produce(0, 0, false, 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << (value ? value : "unset");
  }
}

// Drops join the open run until a stored frame, a consume report or an S-DSP
// register write closes it, or until it is 16,384 statistics records old.
TEST_F(AudioStatsTest, DropRuns) {
  struct Case {
    const char* what;
    int between;  // 0 nothing, 1 stored frame, 2 S-DSP write, 3 many events
    u64 runs;
  };
  const Case cases[] = {
      {"back to back", 0, 1}, {"stored frame", 1, 2}, {"register write", 2, 2}, {"old run", 3, 2}};
  for (const Case& c : cases) {
    audio_stats_clear_for_test();
    audio_stats_on_produce(0, 0, true, 8192);
    if (c.between == 1) audio_stats_on_produce(0, 0, false, 8191);
    if (c.between == 2) audio_stats_on_dsp_event(0x4C, 0x01);
    if (c.between == 3) {
      for (u32 k = 0; k < kAudioStatsRing; k++) audio_event_add(kAudioEventCpuWrite, 0, 0);
    }
    audio_stats_on_produce(0, 0, true, 8192);
    EXPECT_EQ(g_audio_stats.drop_runs, c.runs) << c.what;
    EXPECT_EQ(g_audio_stats.dropped, 2u) << c.what;
  }
  EXPECT_EQ(g_audio_stats.key_on_writes, 0u);
  audio_stats_on_dsp_event(0x4C, 0x00);
  audio_stats_on_dsp_event(0x4C, 0x80);
  EXPECT_EQ(g_audio_stats.key_on_writes, 1u);
  EXPECT_EQ(g_audio_stats.dsp_writes, 2u);
}

// ---- Sample voices ------------------------------------------------------------------

struct SfxTest : AudioStatsTest {
  // Exactly the sample's frames on the heap, so a read past the end is caught.
  std::vector<i16> pcm;

  void load(std::vector<i16> data, u32 rate, u32 channels) {
    pcm = std::move(data);
    ASSERT_TRUE(sfx_load_sample(1, {pcm.data(), static_cast<u32>(pcm.size() / channels), rate, channels}));
  }
  static void start(i32 volume, i32 rate_factor, bool loop = false, u32 loop_start = 0, u32 loop_end = 0) {
    SfxVoice v{};
    v.sample = 1;
    v.volume = volume;
    v.rate_factor = rate_factor;
    v.loop = loop;
    v.loop_start = loop_start;
    v.loop_end = loop_end;
    ASSERT_TRUE(sfx_start_voice(0, v));
  }
  static std::vector<i16> left_of(const std::vector<i16>& block) {
    std::vector<i16> out;
    for (size_t i = 0; i < block.size(); i += 2) out.push_back(block[i]);
    return out;
  }
};

TEST_F(SfxTest, MonoSampleReachesBothChannelsAndEndsCleanly) {
  load({1000, 2000, 3000, 4000}, 24000, 1);
  start(100, 0);  // 0 counts as normal speed: half a frame per output frame
  std::vector<i16> out(2 * 10, 0);
  sfx_mix(out.data(), 10, 48000, 2);
  EXPECT_EQ(left_of(out), (std::vector<i16>{1000, 1500, 2000, 2500, 3000, 3500, 4000, 4000, 0, 0}));
  for (size_t i = 0; i < out.size(); i += 2) EXPECT_EQ(out[i], out[i + 1]);
  EXPECT_EQ(sfx_voice(0)->sample, 0) << "a voice past its end is cleared";
}

TEST_F(SfxTest, VolumeAndSaturation) {
  load({20000, -20000}, 48000, 1);
  start(50, 1024);
  std::vector<i16> out = {30000, -30000, -30000, 30000};
  sfx_mix(out.data(), 2, 48000, 2);
  EXPECT_EQ(out, (std::vector<i16>{32767, -20000, -32768, 20000}));
}

TEST_F(SfxTest, StereoSampleAveragesIntoAMonoBlock) {
  load({1000, 3000, -500, -1500}, 48000, 2);
  start(100, 1024);
  std::vector<i16> out(2, 0);
  sfx_mix(out.data(), 2, 48000, 1);
  EXPECT_EQ(out, (std::vector<i16>{2000, -1000}));
}

TEST_F(SfxTest, LoopsOnlyWhenTheLoopLiesInsideTheSample) {
  struct Case {
    const char* what;
    u32 start, end;
    std::vector<i16> left;
  };
  const Case cases[] = {
      {"loop 1-3", 1, 3, {1000, 2000, 3000, 2000, 3000, 2000, 3000, 2000}},
      {"end before start", 3, 1, {1000, 2000, 3000, 4000, 0, 0, 0, 0}},
      {"end past the sample", 1, 9, {1000, 2000, 3000, 4000, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    load({1000, 2000, 3000, 4000}, 48000, 1);
    start(100, 1024, true, c.start, c.end);
    std::vector<i16> out(2 * c.left.size(), 0);
    sfx_mix(out.data(), static_cast<u32>(c.left.size()), 48000, 2);
    EXPECT_EQ(left_of(out), c.left) << c.what;
  }
  sfx_clear_voices();
  EXPECT_EQ(sfx_voice(0)->sample, 0);
}

TEST_F(SfxTest, RefusesBadBlocks) {
  load({1000}, 48000, 1);
  start(100, 1024);
  std::vector<i16> out(2, 7);
  for (u32 rate : {7999u, 192001u}) sfx_mix(out.data(), 1, rate, 2);
  sfx_mix(out.data(), 1, 48000, 3);
  sfx_mix(nullptr, 1, 48000, 2);
  EXPECT_EQ(out, (std::vector<i16>{7, 7}));
  EXPECT_EQ(sfx_voice(0)->sample, 1);
}

}  // namespace
