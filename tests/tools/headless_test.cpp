// The headless runner as a program: what it writes for a ROM.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "console/types.h"
#include "runtime/frame_driver.h"
#include "support/msu_pack.h"
#include "support/sound_rom.h"
#include "support/temp_dir.h"

namespace {

void write_file(const std::string& path, const std::vector<u8>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

int run_headless(const std::string& args) {
  const std::string command = std::string(VANTOR_HEADLESS) + " " + args + " >/dev/null 2>&1";
  return std::system(command.c_str());
}

struct Wav {
  u32 rate = 0;
  std::vector<i16> samples;  // interleaved stereo
};

// Reads the 44-byte header the runner writes, then the PCM words.
Wav read_wav(const std::string& path) {
  Wav wav;
  std::ifstream f(path, std::ios::binary);
  std::vector<u8> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (bytes.size() < 44) return wav;
  wav.rate = bytes[24] | bytes[25] << 8 | bytes[26] << 16 | static_cast<u32>(bytes[27]) << 24;
  for (size_t i = 44; i + 1 < bytes.size(); i += 2) wav.samples.push_back(static_cast<i16>(bytes[i] | bytes[i + 1] << 8));
  return wav;
}

// Rising zero crossings of the left channel, at sub-sample precision: the
// tone's frequency over the whole stretch, free of the start-up frames.
double measured_frequency(const Wav& wav, size_t skip_frames) {
  double first = -1, last = -1;
  long rises = 0;
  const size_t frames = wav.samples.size() / 2;
  for (size_t i = skip_frames + 1; i < frames; i++) {
    const double a = wav.samples[2 * (i - 1)];
    const double b = wav.samples[2 * i];
    if (a < 0 && b >= 0) {
      const double t = static_cast<double>(i - 1) + (-a) / (b - a);
      if (first < 0) first = t;
      last = t;
      rises++;
    }
  }
  if (rises < 2) return 0;
  return static_cast<double>(rises - 1) * wav.rate / (last - first);
}

// A recording has no device draining the ring in real time: the runner must
// keep the emulation's own tempo, not the resampler's steering.
TEST(HeadlessWav, SteadyToneKeepsItsFrequencyOverThirtySeconds) {
  TempDir dir;
  const std::string rom = dir.path() + "/tone.sfc";
  const std::string wav_path = dir.path() + "/tone.wav";
  write_file(rom, sound_program_rom());
  ASSERT_EQ(run_headless(rom + " --frames 1803 --wav " + wav_path), 0);
  const Wav wav = read_wav(wav_path);
  ASSERT_EQ(wav.rate, 48000u);
  ASSERT_GT(wav.samples.size(), 2u * 48000 * 29);
  const double hz = measured_frequency(wav, 48000);
  EXPECT_NEAR(hz, kSoundRomToneHz, kSoundRomToneHz * 0.0005) << "measured " << hz << " Hz";
}

// A file the runner cannot fill is removed and the exit code says so; a
// ROM that is a FIFO is refused at once instead of blocking the open.
TEST(HeadlessFiles, FailuresLeaveNoPartialFileBehind) {
  TempDir dir;
  const std::string rom = dir.path() + "/tone.sfc";
  write_file(rom, sound_program_rom());
  const std::string wav_path = dir.path() + "/cut.wav";
  // A file-size limit stands in for a full disk.
  const std::string limited = "sh -c \"trap '' XFSZ; ulimit -f 1; exec " + std::string(VANTOR_HEADLESS) + " " + rom +
                              " --frames 3 --wav " + wav_path + "\" >/dev/null 2>&1";
  int status = std::system(limited.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_NE(access(wav_path.c_str(), F_OK), 0);

  EXPECT_EQ(WEXITSTATUS(run_headless(rom + " --frames 1 --png " + dir.path() + "/missing/last.png")), 1);

  const std::string pipe = dir.path() + "/pipe.sfc";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0666), 0);
  EXPECT_EQ(WEXITSTATUS(run_headless("--frames 1 " + pipe)), 1);
}

// A pack given as its folder: the runner's sound is the MSU-1 track alone (the
// game leaves the S-DSP silent), resampled to 48 kHz through its loops.
TEST(HeadlessWav, MsuPackFolderPlaysItsTrack) {
  TempDir dir;
  const MsuTrack track = write_msu_test_pack(dir.path());
  const std::string wav_path = dir.path() + "/out.wav";
  const std::string log = dir.path() + "/out.txt";
  const std::string command = "VANTOR_MSU1='" + dir.path() + "' " + VANTOR_HEADLESS + " '" + dir.path() +
                              "/game.sfc' --frames 120 --wav '" + wav_path + "' >'" + log + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(log);
  const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(printed.find("[MSU-1] enabled: base='" + dir.path() + "'\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("[MSU-1] pack base auto-detected: " + dir.path() + "/game (2 tracks)\n"), std::string::npos)
      << printed;

  const Wav wav = read_wav(wav_path);
  ASSERT_EQ(wav.rate, 48000u);
  size_t first = 0;
  while (first < wav.samples.size() && wav.samples[first] == 0) first++;
  first &= ~static_cast<size_t>(1);
  const u32 frames = static_cast<u32>((wav.samples.size() - first) / 2);
  ASSERT_GT(frames, 40000u) << "the track through many loops";
  const std::vector<i16> want = msu_reference(track, true, 48000, frames);
  for (u32 i = 0; i < frames; i++) {
    ASSERT_NEAR(wav.samples[first + 2 * i], want[2 * i], 1) << "left, frame " << i;
    ASSERT_NEAR(wav.samples[first + 2 * i + 1], want[2 * i + 1], 1) << "right, frame " << i;
  }
}

// --state publishes the program's own state whole: a run killed while it
// writes (here by the file-size limit's signal) or whose write fails leaves
// the state that stood there before; a link at the name leaves the link's
// target alone and a FIFO there never holds the runner up, and success is
// reported only when a whole state stands at the name.
TEST(HeadlessState, PublishesTheProgramsStateWholeOrNotAtAll) {
  TempDir dir;
  const std::string rom = dir.path() + "/tone.sfc";
  write_file(rom, sound_program_rom());
  const std::string state = dir.path() + "/game.state";
  ASSERT_EQ(run_headless(rom + " --frames 2 --state " + state), 0);
  const std::string before = read_bytes(state);
  ASSERT_TRUE(game_state_has_record(reinterpret_cast<const u8*>(before.data()), before.size()))
      << "the record of where the game stands ends the image, as in the program's states";

  struct Cut {
    const char* how;
    const char* trap;  // what the shell does with the limit's signal
    bool killed;
  };
  for (const Cut& c : {Cut{"killed during the write", "", true}, Cut{"a failed write", "trap '' XFSZ; ", false}}) {
    SCOPED_TRACE(c.how);
    const std::string limited = std::string("sh -c \"") + c.trap + "ulimit -f 64; exec " + VANTOR_HEADLESS + " " + rom +
                                " --frames 5 --state " + state + "\" >/dev/null 2>&1";
    const int status = std::system(limited.c_str());
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    if (!c.killed) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    }
    EXPECT_TRUE(read_bytes(state) == before) << "the previous state is whole";
  }

  const std::string kept = dir.path() + "/kept.txt";
  write_file(kept, {'k', 'e', 'e', 'p'});
  const std::string link = dir.path() + "/link.state";
  ASSERT_EQ(symlink(kept.c_str(), link.c_str()), 0);
  const std::string fifo = dir.path() + "/fifo.state";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  for (const std::string& name : {link, fifo}) {
    SCOPED_TRACE(name);
    // A hang would end here with the timeout's 124.
    const int status = std::system(("timeout 120 " + std::string(VANTOR_HEADLESS) + " " + rom + " --frames 2 --state " +
                                    name + " >/dev/null 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_NE(WEXITSTATUS(status), 124) << "the runner hung";
    struct stat st;
    const bool whole = lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && read_bytes(name) == before;
    if (WEXITSTATUS(status) == 0) {
      EXPECT_TRUE(whole) << "success with no state at the name";
    }
    EXPECT_EQ(read_bytes(kept), "keep");
  }
}

}  // namespace
