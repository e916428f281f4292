// The MSU-1 device: where its pack comes from, its registers and data port,
// and how a track is mixed into host blocks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <utility>
#include <string>
#include <vector>

#include "console/audio_pull.h"
#include "console/msu1.h"
#include "support/msu_pack.h"
#include "support/temp_dir.h"

namespace {

struct Msu1Test : ::testing::Test {
  TempDir dir;

  void TearDown() override {
    g_msu1.track_provider = nullptr;
    g_msu1.track_provider_ctx = nullptr;
    unsetenv("VANTOR_MSU1");
    msu1_init_from_env();  // closes what the test opened
    audio_set_output_rate(32040);
  }

  // Switches the device on with VANTOR_MSU1 = value; returns what it printed.
  static std::string enable(const std::string& value) {
    setenv("VANTOR_MSU1", value.c_str(), 1);
    testing::internal::CaptureStdout();
    msu1_init_from_env();
    return testing::internal::GetCapturedStdout();
  }

  std::string path(const char* name) const { return dir.path() + "/" + name; }

  static void start_track(u16 track, u8 control) {
    msu1_write(0x2004, static_cast<u8>(track));
    msu1_write(0x2005, static_cast<u8>(track >> 8));
    msu1_write(0x2007, control);
  }

  // Pulls total frames in blocks of block frames over a silent block.
  static std::vector<i16> mix(u32 total, u32 block) {
    std::vector<i16> out(2 * static_cast<size_t>(total), 0);
    for (u32 done = 0; done < total; done += block) {
      const u32 n = total - done < block ? total - done : block;
      msu1_mix(out.data() + 2 * static_cast<size_t>(done), n);
    }
    return out;
  }
};

void expect_near_each(const std::vector<i16>& got, const std::vector<i16>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); i++) {
    ASSERT_NEAR(got[i], want[i], 1) << what << ": sample " << i;
  }
}

TEST_F(Msu1Test, BaseComesFromTheVariableOrTheRomPath) {
  struct Case {
    const char* value;
    const char* rom;
    const char* base;
  };
  const Case cases[] = {
      {"Auto", "games/x.y/game.sfc", "games/x.y/game"},
      {"AUTO", "games/x.y/game", "games/x.y/game"},
      {"on", "games\\x.y\\game.sfc", "games\\x.y\\game"},
      {"True", "game.smc", "game"},
      {"1", "x.y/game", "x.y/game"},
      {"packs/orvale", "games/game.sfc", "packs/orvale"},
  };
  for (const Case& c : cases) {
    const std::string printed = enable(c.value);
    const bool automatic = std::string(c.base) != c.value;
    EXPECT_EQ(printed, automatic ? "[MSU-1] enabled: base='(awaiting ROM path)'\n"
                                 : "[MSU-1] enabled: base='" + std::string(c.value) + "'\n")
        << c.value;
    EXPECT_EQ(msu1_is_active(), !automatic) << c.value;
    msu1_set_rom_path(c.rom);
    EXPECT_TRUE(msu1_is_active()) << c.value;
    EXPECT_STREQ(g_msu1.base, c.base) << c.value << " " << c.rom;
  }
  unsetenv("VANTOR_MSU1");
  msu1_init_from_env();
  msu1_set_rom_path("game.sfc");
  EXPECT_FALSE(msu1_is_active());
}

// A pack that is not there says which file is missing, whether the base was
// given or taken from the ROM path; a pack whose data file is there (in any
// letter case of its extension) passes quietly.
TEST_F(Msu1Test, MissingPackSaysWhichFileIsMissing) {
  auto check = [] {
    testing::internal::CaptureStdout();
    bool ok = msu1_check_pack();
    return std::make_pair(ok, testing::internal::GetCapturedStdout());
  };
  enable(path("nope"));
  auto [ok, printed] = check();
  EXPECT_FALSE(ok);
  EXPECT_EQ(printed, "[MSU-1] pack file missing: '" + path("nope") +
                         ".msu' (No such file or directory); the game runs without MSU-1 data and music\n");

  enable("auto");
  msu1_set_rom_path(path("game.sfc").c_str());
  std::tie(ok, printed) = check();
  EXPECT_FALSE(ok);
  EXPECT_NE(printed.find("'" + path("game") + ".msu'"), std::string::npos) << printed;

  FILE* f = fopen(path("game.MSU").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fclose(f);
  enable(path("game"));
  std::tie(ok, printed) = check();
  EXPECT_TRUE(ok);
  EXPECT_EQ(printed, "");

  // A folder without numbered tracks (here a data file alone) names the
  // files it looks for, not a data file named after the folder.
  ASSERT_EQ(mkdir(path("only-data").c_str(), 0700), 0);
  f = fopen(path("only-data/orvale.msu").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fclose(f);
  enable(path("only-data"));
  std::tie(ok, printed) = check();
  EXPECT_FALSE(ok);
  EXPECT_EQ(printed, "[MSU-1] no pack found in the folder '" + path("only-data") +
                         "': it looks there for numbered tracks 'NAME-1.pcm', 'NAME-2.pcm' ... with the data file "
                         "'NAME.msu' beside them; the game runs without MSU-1 data and music\n");

  unsetenv("VANTOR_MSU1");
  msu1_init_from_env();
  EXPECT_TRUE(check().first) << "nothing to check while off";
}

TEST_F(Msu1Test, FolderPicksThePrefixWithTheMostTracks) {
  for (const char* name : {"b-1.pcm", "a-2.pcm", "a-1.pcm", "c-x.pcm", "-1.pcm", "a-3.wav", "z-9.pcm"}) {
    write_msu_track(path(name), msu_ramp_track(4, 0));
  }
  const std::string printed = enable(dir.path() + "/");
  EXPECT_EQ(printed, "[MSU-1] enabled: base='" + dir.path() + "/'\n[MSU-1] pack base auto-detected: " +
                         dir.path() + "/a (2 tracks)\n");
  EXPECT_EQ(std::string(g_msu1.base), dir.path() + "/a");

  // A tie goes to the first prefix in name order.
  TempDir tie;
  for (const char* name : {"zz-1.pcm", "mm-1.pcm", "qq-1.pcm"}) write_msu_track(tie.path() + "/" + name, msu_ramp_track(4, 0));
  enable(tie.path());
  EXPECT_EQ(std::string(g_msu1.base), tie.path() + "/mm");
}

TEST_F(Msu1Test, RegistersIdentifyTheDeviceAndReportATrackError) {
  write_msu_track(path("game-1.pcm"), msu_ramp_track(16, 0));
  enable(path("game"));
  const char expected[] = "S-MSU1";
  for (u16 r = 2; r <= 7; r++) EXPECT_EQ(msu1_read(static_cast<u16>(0x2000 + r)), expected[r - 2]);
  EXPECT_EQ(msu1_read(0x2000), 0x01);

  start_track(3, 0x01);  // no game-3.pcm
  EXPECT_EQ(msu1_read(0x2000), 0x09) << "error bit, not playing";
  start_track(1, 0x03);
  EXPECT_EQ(msu1_read(0x2000), 0x31) << "playing with repeat, error cleared";
  msu1_write(0x2007, 0x00);
  EXPECT_EQ(msu1_read(0x2000), 0x01);
}

TEST_F(Msu1Test, DataPortSeeksAndReadsZeroPastTheEnd) {
  std::vector<u8> data(300);
  for (u32 i = 0; i < data.size(); i++) data[i] = msu_data_byte(i);
  msu_write_file(path("game.msu"), data);
  enable(path("game"));
  EXPECT_EQ(msu1_read(0x2001), msu_data_byte(0)) << "opened on first use";
  const u8 offset[4] = {0x2A, 0x01, 0x00, 0x00};  // 298
  for (u16 r = 0; r < 4; r++) msu1_write(static_cast<u16>(0x2000 + r), offset[r]);
  EXPECT_EQ(msu1_read(0x2001), msu_data_byte(298));
  EXPECT_EQ(msu1_read(0x2001), msu_data_byte(299));
  EXPECT_EQ(msu1_read(0x2001), 0);
}

TEST_F(Msu1Test, MissingDataFileReadsZeroAndIsNotRetried) {
  enable(path("game"));
  EXPECT_EQ(msu1_read(0x2001), 0);
  msu_write_file(path("game.msu"), {0x55, 0x66});
  for (u16 r = 0; r < 4; r++) msu1_write(static_cast<u16>(0x2000 + r), 0);
  EXPECT_EQ(msu1_read(0x2001), 0);
}

// A FIFO or a folder where a pack file should be counts as missing: opening
// one must never stop the console waiting for a writer.
TEST_F(Msu1Test, PackFilesThatAreNotRegularFilesCountAsMissing) {
  ASSERT_EQ(mkfifo(path("game-1.pcm").c_str(), 0666), 0);
  ASSERT_EQ(mkfifo(path("game.msu").c_str(), 0666), 0);
  ASSERT_EQ(mkdir(path("game-2.pcm").c_str(), 0755), 0);
  enable(path("game"));
  for (u16 track : {1, 2}) {
    start_track(track, 0x01);
    EXPECT_EQ(msu1_read(0x2000), 0x09) << "track " << track << ": error bit, not playing";
  }
  EXPECT_EQ(msu1_read(0x2001), 0) << "no data file";
}

TEST_F(Msu1Test, NameTooLongForThePathCountsAsMissing) {
  // The name with its "-1.pcm" does not fit; a cut name must not be opened.
  std::string base = dir.path() + "/";
  base += std::string(kMsu1BaseSize - 3 - base.size(), 'x');
  enable(base);
  start_track(1, 0x01);
  EXPECT_EQ(msu1_read(0x2000), 0x09);
  EXPECT_EQ(msu1_read(0x2001), 0);
}

// Pulling the same sound in blocks of any size gives the same track, resampled
// from 44,100 Hz to the host rate (faster and slower than the track).
TEST_F(Msu1Test, BlocksOfAnySizeFollowTheTrackThroughItsLoop) {
  const MsuTrack track = msu_ramp_track(1500, 700);
  write_msu_track(path("game-1.pcm"), track);
  struct Case {
    f64 rate;
    u32 block;
    u8 volume;
  };
  const Case cases[] = {{48000, 1, 255}, {48000, 7, 255}, {48000, 800, 255},
                        {32000, 7, 255}, {22050, 300, 255}, {48000, 800, 0x80}};
  for (const Case& c : cases) {
    audio_set_output_rate(c.rate);
    enable(path("game"));
    msu1_write(0x2006, c.volume);
    start_track(1, 0x03);
    const u32 total = 4000;
    expect_near_each(mix(total, c.block), msu_reference(track, true, c.rate, total, c.volume),
                     ("rate " + std::to_string(c.rate) + " block " + std::to_string(c.block)).c_str());
    EXPECT_EQ(msu1_read(0x2000), 0x31);
  }
}

TEST_F(Msu1Test, HeaderlessTrackLoopsToItsFirstByte) {
  MsuTrack track = msu_ramp_track(300, 0);
  track.header = false;
  write_msu_track(path("game-1.pcm"), track);
  audio_set_output_rate(44100);
  enable(path("game"));
  start_track(1, 0x03);
  const std::vector<i16> got = mix(1000, 256);
  expect_near_each(got, msu_reference(track, true, 44100, 1000), "headerless");
  EXPECT_EQ(got[2 * 300], 1000) << "frame 0 again after the last";
}

TEST_F(Msu1Test, WithoutRepeatTheRestIsSilentAndPlayingEnds) {
  const MsuTrack track = msu_ramp_track(500, 100);
  write_msu_track(path("game-1.pcm"), track);
  audio_set_output_rate(44100);
  enable(path("game"));
  start_track(1, 0x01);
  const std::vector<i16> got = mix(2000, 300);
  expect_near_each(got, msu_reference(track, false, 44100, 2000), "no repeat");
  EXPECT_EQ(got[2 * 499], 1499);
  EXPECT_EQ(got[2 * 500], 0);
  EXPECT_EQ(msu1_read(0x2000), 0x01);
}

TEST_F(Msu1Test, MixSaturatesAtFullScale) {
  MsuTrack track;
  for (int k = 0; k < 64; k++) track.frames.insert(track.frames.end(), {1000, -1000});
  write_msu_track(path("game-1.pcm"), track);
  audio_set_output_rate(44100);
  enable(path("game"));
  start_track(1, 0x01);
  std::vector<i16> out(2 * 32);
  for (size_t i = 0; i < out.size(); i += 2) {
    out[i] = 32000;
    out[i + 1] = -32000;
  }
  msu1_mix(out.data(), 32);
  for (size_t i = 0; i < out.size(); i += 2) {
    ASSERT_EQ(out[i], 32767);
    ASSERT_EQ(out[i + 1], -32768);
  }
}

// Packs made where names ignore case may carry upper-case extensions.
TEST_F(Msu1Test, UpperCaseExtensionsPlay) {
  const MsuTrack track = msu_ramp_track(200, 0);
  write_msu_track(path("A-1.PCM"), track);
  msu_write_file(path("A.MSU"), {0x42});
  audio_set_output_rate(44100);
  const std::string printed = enable(dir.path());
  EXPECT_NE(printed.find("auto-detected: " + dir.path() + "/A (1 tracks)"), std::string::npos) << printed;
  start_track(1, 0x01);
  EXPECT_EQ(msu1_read(0x2000), 0x11);
  expect_near_each(mix(100, 100), msu_reference(track, false, 44100, 100), "A-1.PCM");
  EXPECT_EQ(msu1_read(0x2001), 0x42);
}

// A track provider names the files in place of "<base>-<n>.pcm": what it
// names plays, and a track it has no file for is a track error even where
// the pattern's file exists.
struct ProvidedTracks {
  std::string folder;
  std::vector<std::pair<std::string, u16>> asked;
};
bool provide_track(void* ctx, const char* base, u16 track, char* path, size_t capacity) {
  auto* p = static_cast<ProvidedTracks*>(ctx);
  p->asked.push_back({base, track});
  if (track == 2) return false;
  snprintf(path, capacity, "%s/tracks/%u.raw", p->folder.c_str(), track);
  return true;
}

TEST_F(Msu1Test, TrackProviderNamesTheTrackFiles) {
  ASSERT_EQ(mkdir(path("tracks").c_str(), 0700), 0);
  const MsuTrack track = msu_ramp_track(400, 0);
  write_msu_track(path("tracks/1.raw"), track);
  write_msu_track(path("game-2.pcm"), msu_ramp_track(400, 0));
  audio_set_output_rate(44100);
  enable(path("game"));
  ProvidedTracks provided{dir.path(), {}};
  g_msu1.track_provider = provide_track;
  g_msu1.track_provider_ctx = &provided;

  start_track(1, 0x01);
  EXPECT_EQ(msu1_read(0x2000), 0x11);
  expect_near_each(mix(300, 100), msu_reference(track, false, 44100, 300), "the provided track 1");
  start_track(2, 0x01);
  EXPECT_EQ(msu1_read(0x2000), 0x09) << "no file for track 2";
  start_track(3, 0x01);
  EXPECT_EQ(msu1_read(0x2000), 0x09) << "track 3's named file is missing";
  const std::vector<std::pair<std::string, u16>> asked = {{path("game"), 1}, {path("game"), 2}, {path("game"), 3}};
  EXPECT_EQ(provided.asked, asked);
}

}  // namespace
