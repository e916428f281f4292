// The headless runner as a program: what it writes for a ROM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/file_atomic.h"
#include "console/rom_loader.h"
#include "base/types.h"
#include "runtime/frame_driver.h"
#include "support/file_helpers.h"
#include "support/msu_pack.h"
#include "support/sound_rom.h"
#include "support/temp_dir.h"

namespace {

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

// A file larger than any ROM is refused by its size with the loader's own
// reason, before any of it is read: the run's peak memory stays far below
// the gigabyte a read would fill. The files are sparse, so they cost no disk.
TEST(HeadlessFiles, ARomFileTooLargeIsRefusedBeforeItIsRead) {
  TempDir dir;
  const struct {
    u64 size;
    const char* reason;
  } cases[] = {
      {kRomMaxFileSize + 1, "rom too large (16777729 bytes, at most 16777216)"},
      {u64(1) << 30, "rom too large (1073741824 bytes, at most 16777216)"},
  };
  for (const auto& c : cases) {
    const std::string rom = dir.path() + "/big-" + std::to_string(c.size) + ".sfc";
    SCOPED_TRACE(rom);
    const int fd = open(rom.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, (off_t)c.size), 0);
    close(fd);
    const std::string errors = dir.path() + "/errors.txt";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const std::string command = std::string(VANTOR_HEADLESS) + " --frames 1 " + rom + " >/dev/null 2>" + errors;
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    ASSERT_EQ(wait4(child, &status, 0, &usage), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string printed = read_bytes(errors);
    EXPECT_EQ(printed, "vantor-headless: cannot load " + rom + ": " + c.reason + "\n");
    EXPECT_LT(usage.ru_maxrss, 256L * 1024) << "peak memory in KiB";
  }
}

// The runner's status and all it printed, with a timeout's 124 for a hang.
struct Printed {
  int status = -1;
  std::string text;
};
Printed run_printing(const std::string& folder, const std::string& args) {
  const std::string log = folder + "/printed.txt";
  const std::string command = "timeout 120 " + std::string(VANTOR_HEADLESS) + " " + args + " >'" + log + "' 2>&1";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_bytes(log)};
}

// A number option that is not one names the option and the value given.
TEST(HeadlessOptions, BadNumbersAreNamed) {
  TempDir dir;
  const struct {
    const char* args;
    const char* said;
  } cases[] = {
      {"game.sfc --frames abc", "vantor-headless: --frames 'abc': not a whole number of frames"},
      {"game.sfc --frames -3", "vantor-headless: --frames '-3': not a whole number of frames"},
      {"game.sfc --frames", "vantor-headless: --frames needs a value: not a whole number of frames"},
      {"game.sfc --pad 12zz", "vantor-headless: --pad '12zz': not a hexadecimal button word"},
  };
  for (const auto& c : cases) {
    const Printed p = run_printing(dir.path(), c.args);
    EXPECT_EQ(p.status, 2) << c.args << "\n" << p.text;
    EXPECT_NE(p.text.find(c.said), std::string::npos) << c.args << "\n" << p.text;
  }
}

// A symbolic link, a FIFO or a second name of a user's file at the picture's
// or the sound's name: the runner neither waits nor writes into it, says
// which file and why, and fails.
TEST(HeadlessFiles, LinksAndFifosAtThePictureOrSoundAreRefused) {
  TempDir dir;
  const std::string rom = dir.path() + "/tone.sfc";
  write_file(rom, sound_program_rom());
  const std::string precious = dir.path() + "/precious.txt";
  write_file(precious, std::string("a user's"));
  struct Case {
    const char* kind;
    const char* reason;
  };
  for (const char* option : {"--png", "--wav"}) {
    for (const Case& c : {Case{"link", "it is a symbolic link"}, Case{"fifo", "it is not a regular file"},
                          Case{"hard", "it is a hard link to another file"}}) {
      const std::string name = dir.path() + "/" + c.kind + "." + (option + 2);
      SCOPED_TRACE(name);
      const int made = c.kind[0] == 'l'   ? symlink(precious.c_str(), name.c_str())
                       : c.kind[0] == 'f' ? mkfifo(name.c_str(), 0666)
                                          : link(precious.c_str(), name.c_str());
      ASSERT_EQ(made, 0);
      const Printed p = run_printing(dir.path(), rom + " --frames 2 " + option + " " + name);
      EXPECT_EQ(p.status, 1) << p.text;
      EXPECT_NE(p.text.find("vantor-headless: cannot write " + name + ": " + c.reason + "\n"), std::string::npos)
          << p.text;
      EXPECT_EQ(read_bytes(precious), "a user's");
      struct stat st;
      ASSERT_EQ(lstat(name.c_str(), &st), 0);
      EXPECT_TRUE(c.kind[0] == 'l' ? S_ISLNK(st.st_mode) : c.kind[0] == 'f' ? S_ISFIFO(st.st_mode) : st.st_nlink > 1);
    }
  }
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
  write_file(kept, std::string("keep"));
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
    // The link itself is replaced by the state; only the FIFO is refused.
    if (name == link) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << "a link at the name is the runner's to replace";
      EXPECT_TRUE(whole);
    }
    EXPECT_EQ(read_bytes(kept), "keep");
  }

  // A folder at the name, or a folder that is not there: the runner says
  // which file and why on standard error.
  const std::string folder = dir.path() + "/st.dir";
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  ASSERT_EQ(mkdir((folder + "/inside").c_str(), 0777), 0);
  const std::string missing = dir.path() + "/no-such-folder/game.state";
  for (const auto& [name, reason] : {std::pair{folder, "it is a folder"}, std::pair{missing, "No such file or directory"}}) {
    const std::string out = dir.path() + "/out.txt", err = dir.path() + "/err.txt";
    const int status = std::system((std::string(VANTOR_HEADLESS) + " " + rom + " --frames 1 --state " + name + " >" + out +
                                    " 2>" + err).c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string said = read_bytes(err);
    EXPECT_NE(said.find("vantor-headless: cannot write " + name + ": " + reason + "\n"), std::string::npos) << said;
  }
}

// --state replaces only a regular file or a link at its name. A device node
// (as root, "--state /dev/null" would replace /dev/null), a FIFO, a socket
// or a folder stays as it was, and the runner fails with the reason on
// standard error.
TEST(HeadlessState, ReplacesOnlyAFileOrALink) {
  TempDir dir;
  const std::string rom = dir.path() + "/tone.sfc";
  write_file(rom, sound_program_rom());
  struct Case {
    const char* name;
    mode_t kind;
    const char* reason;
  };
  for (const Case& c : {Case{"fifo", S_IFIFO, "it is not a regular file"}, Case{"socket", S_IFSOCK, "it is not a regular file"},
                        Case{"device", S_IFCHR, "it is not a regular file"}, Case{"folder", S_IFDIR, "it is a folder"}}) {
    SCOPED_TRACE(c.name);
    const std::string name = dir.path() + "/" + c.name;
    if (c.kind == S_IFCHR && geteuid() != 0) continue;  // only root makes device nodes
    // The null device's numbers: what a runner as root would replace.
    const int made = c.kind == S_IFDIR ? mkdir(name.c_str(), 0777) : mknod(name.c_str(), c.kind | 0666, makedev(1, 3));
    ASSERT_EQ(made, 0);
    struct stat before;
    ASSERT_EQ(lstat(name.c_str(), &before), 0);
    const std::string out = dir.path() + "/out.txt", err = dir.path() + "/err.txt";
    const int status = std::system(("timeout 120 " + std::string(VANTOR_HEADLESS) + " " + rom + " --frames 1 --state " +
                                    name + " >" + out + " 2>" + err).c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(read_bytes(err).find("vantor-headless: cannot write " + name + ": " + c.reason + "\n"), std::string::npos)
        << read_bytes(err);
    EXPECT_EQ(read_bytes(out).find(c.reason), std::string::npos) << read_bytes(out);
    struct stat after;
    ASSERT_EQ(lstat(name.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & S_IFMT, c.kind);
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
}

// What runs killed while they wrote the state left beside it goes at the
// next run once it has stood a few minutes: only the state's own leftovers,
// never a fresh one (another run's write in flight), a second name of a
// user's file or any other file.
TEST(HeadlessState, LeftoversOfKilledRunsAreRemovedOnceOld) {
  TempDir dir;
  const std::string rom = dir.path() + "/tone.sfc";
  write_file(rom, sound_program_rom());
  const std::string state = dir.path() + "/game.state";
  ASSERT_EQ(run_headless(rom + " --frames 2 --state " + state), 0);
  const std::string killed = std::string("sh -c \"ulimit -f 64; exec ") + VANTOR_HEADLESS + " " + rom +
                             " --frames 2 --state " + state + "\" >/dev/null 2>&1";
  std::system(killed.c_str());
  auto leftovers = [&] {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      if (e.path().filename().string().rfind("game.state.vantor-tmp-", 0) == 0) found.push_back(e.path().string());
    return found;
  };
  const std::vector<std::string> cut = leftovers();
  ASSERT_EQ(cut.size(), 1u) << "the killed run's temporary file";
  const long old = kStaleTemporarySeconds + 60;
  ASSERT_TRUE(age_entry(cut[0], old));
  const std::string fresh = state + ".vantor-tmp-f1f1f1", hard = state + ".vantor-tmp-hhhhhh";
  const std::string users = dir.path() + "/users.txt", other = dir.path() + "/notes.txt.vantor-tmp-abc123";
  const std::string own = state + ".tmp-backup";  // a person's name, of the shape older builds used
  write_file(fresh, std::string("f"));
  write_file(users, std::string("u"));
  write_file(other, std::string("o"));
  write_file(own, std::string("b"));
  ASSERT_EQ(link(users.c_str(), hard.c_str()), 0);
  ASSERT_TRUE(age_entry(users, old));
  ASSERT_TRUE(age_entry(other, old));
  ASSERT_TRUE(age_entry(own, old));

  ASSERT_EQ(run_headless(rom + " --frames 2 --state " + state), 0);
  const std::vector<std::string> left = leftovers();
  std::vector<std::string> want = {fresh, hard};
  EXPECT_EQ(std::set<std::string>(left.begin(), left.end()), std::set<std::string>(want.begin(), want.end()));
  EXPECT_EQ(read_bytes(users), "u");
  EXPECT_EQ(read_bytes(other), "o");
  EXPECT_EQ(read_bytes(own), "b");
}

}  // namespace
