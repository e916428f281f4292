#include "services/sram.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/file_atomic.h"
#include "services/slot.h"
#include "support/child_process.h"
#include "support/file_helpers.h"
#include "support/publish_check.h"
#include "support/temp_dir.h"
#include "support/work_dir.h"

namespace {

using SramFile = InTempWorkDir;

std::string load_into(u32 size, const char* game_id, std::string* err = nullptr) {
  std::vector<u8> ram(size, 0xEE);
  testing::internal::CaptureStderr();
  sram_load_buffer(ram.data(), size, game_id);
  std::string printed = testing::internal::GetCapturedStderr();
  if (err) *err = printed;
  return std::string(ram.begin(), ram.end());
}

TEST_F(SramFile, LoadMissingShortAndLongFiles) {
  std::string err;
  EXPECT_EQ(load_into(4, nullptr, &err), "\xEE\xEE\xEE\xEE");
  EXPECT_EQ(err, "");
  savestate_make_dirs();
  write_file("saves/save.srm", "ab");
  EXPECT_EQ(load_into(4, nullptr, &err), "ab\xEE\xEE");
  EXPECT_EQ(err, "Error reading saves/save.srm\n");
  load_into(0, nullptr, &err);  // no battery RAM: nothing is read
  EXPECT_EQ(err, "");
}

// A file larger than the cartridge keeps is kept whole once as ".orig"
// before any save can cut it (and, a run later, its backup too).
TEST_F(SramFile, OversizedFileIsKeptWholeOnce) {
  savestate_make_dirs();
  write_file("saves/save.srm", "abcdefgh");
  std::string err;
  EXPECT_EQ(load_into(4, nullptr, &err), "abcd");
  EXPECT_EQ(err, "battery save saves/save.srm holds 8 bytes; this cartridge keeps 4\n");
  EXPECT_EQ(file_text("saves/save.srm.orig"), "abcdefgh");
  ASSERT_EQ(sram_save_buffer(reinterpret_cast<const u8*>("wxyz"), 4), 1);
  ASSERT_EQ(sram_save_buffer(reinterpret_cast<const u8*>("WXYZ"), 4), 1);
  EXPECT_EQ(file_text("saves/save.srm"), "WXYZ");
  EXPECT_EQ(file_text("saves/save.srm.orig"), "abcdefgh");

  // A later oversized file says so again but never replaces the kept one.
  write_file("saves/save.srm", "0123456789");
  EXPECT_EQ(load_into(4, nullptr, &err), "0123");
  EXPECT_EQ(err, "battery save saves/save.srm holds 10 bytes; this cartridge keeps 4\n");
  EXPECT_EQ(file_text("saves/save.srm.orig"), "abcdefgh");
}

TEST_F(SramFile, FifoIsNotWaitedOn) {
  savestate_make_dirs();
  ASSERT_EQ(mkfifo("saves/save.srm", 0666), 0);
  std::string err;
  EXPECT_EQ(load_into(4, nullptr, &err), "\xEE\xEE\xEE\xEE");
  EXPECT_EQ(err, "battery save saves/save.srm cannot be read: it is not a regular file; this run will not write over it\n");
}

// What stands at a name, told apart well enough to see that nothing replaced
// or wrote it: its kind, its file number, its size, its last write and, for
// a link, what it names.
std::string what_stands(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "<missing>";
  std::string seen = std::to_string(st.st_mode & S_IFMT) + " " + std::to_string(st.st_ino) + " " +
                     std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                     std::to_string(st.st_mtim.tv_nsec);
  char target[256] = {};
  if (S_ISLNK(st.st_mode) && readlink(path.c_str(), target, sizeof target - 1) > 0) seen += std::string(" -> ") + target;
  return seen;
}

// A battery save that stands but cannot be read is the player's progress
// all the same: the start says it will not be written over, and the quit
// leaves it as it was, keeps the session's battery RAM under a name no file
// had (an older session copy stays) and fails. Permissions are checked as
// an unprivileged user, since root reads anything.
TEST_F(SramFile, UnreadableSaveIsNeverWrittenOver) {
  struct Case {
    const char* what;
    std::function<void()> plant;
    const char* reason;
    const char* quit;  // what follows the reason at quit
  };
  const std::string kept = "; this run's battery RAM is in saves/save.srm.session-2\n";
  const Case cases[] = {
      {"FIFO", [] { ASSERT_EQ(mkfifo("saves/save.srm", 0666), 0); }, "it is not a regular file", kept.c_str()},
      {"folder", [] { ASSERT_EQ(mkdir("saves/save.srm", 0777), 0); }, "it is a folder", kept.c_str()},
      {"dangling link", [] { ASSERT_EQ(symlink("gone.srm", "saves/save.srm"), 0); },
       "it is a link to a file that is not there", kept.c_str()},
      {"link loop", [] { ASSERT_EQ(symlink("save.srm", "saves/save.srm"), 0); },
       "it is a symbolic link that leads round in a loop", kept.c_str()},
      {"no read permission",
       [] {
         write_file("saves/save.srm", "progress");
         ASSERT_EQ(chmod("saves/save.srm", 0), 0);
       },
       "Permission denied", kept.c_str()},
      {"folder without search permission",
       [] {
         write_file("saves/save.srm", "progress");
         ASSERT_EQ(chmod("saves", 0600), 0);
       },
       "Permission denied",
       "; this run's battery RAM could not be kept either: saves/save.srm.session-1: Permission denied\n"},
  };
  ASSERT_EQ(chmod(".", 0755), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    savestate_make_dirs();
    write_file("saves/save.srm.session-1", "older");
    c.plant();
    if (geteuid() == 0) {
      ASSERT_EQ(chown("saves", kNobody, kNobody), 0);
    }
    const std::string before = what_stands("saves/save.srm");
    TempDir streams;
    ChildRun run = run_here_unprivileged(streams.path(), [&] {
      alarm(120);
      std::vector<u8> ram(4, 0xEE);
      sram_load_buffer(ram.data(), 4, nullptr);
      if (ram != std::vector<u8>(4, 0xEE)) return 92;
      ram = {'n', 'e', 'w', '!'};
      return sram_save_buffer(ram.data(), 4) == 0 ? 0 : 93;
    });
    EXPECT_EQ(run.exit_code(), 0) << run.out;
    EXPECT_EQ(run.out, std::string("battery save saves/save.srm cannot be read: ") + c.reason +
                           "; this run will not write over it\n"
                           "battery save saves/save.srm was not written: it could not be read at start (" +
                           c.reason + ")" + c.quit);
    ASSERT_EQ(chmod("saves", 0755), 0);
    EXPECT_EQ(what_stands("saves/save.srm"), before);
    EXPECT_EQ(file_text("saves/save.srm.session-1"), "older");
    EXPECT_EQ(file_text("saves/save.srm.session-2"), c.quit == kept.c_str() ? "new!" : "<missing>");
    EXPECT_FALSE(exists("saves/save.srm.bak"));
    std::filesystem::remove_all("saves");
  }
}

// Only the load that found the save unreadable holds it back: after a later
// load that read the save, or found none, the quit writes it as ever.
TEST_F(SramFile, ReadableOrMissingSaveIsWrittenAtQuit) {
  savestate_make_dirs();
  ASSERT_EQ(mkfifo("saves/save.srm", 0666), 0);
  load_into(4, nullptr);
  unlink("saves/save.srm");
  for (const char* start : {"", "old!"}) {
    SCOPED_TRACE(start[0] ? "a save read at start" : "no save at start");
    if (start[0]) write_file("saves/save.srm", start);
    EXPECT_EQ(load_into(4, nullptr), start[0] ? start : "\xEE\xEE\xEE\xEE");
    ASSERT_EQ(sram_save_buffer(reinterpret_cast<const u8*>("new!"), 4), 1);
    EXPECT_EQ(file_text("saves/save.srm"), "new!");
    unlink("saves/save.srm");
  }
  EXPECT_FALSE(exists("saves/save.srm.session-1"));
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A symbolic link at the battery save's name leads to the player's own file:
// every quit writes that file, backs its previous contents up beside it as
// a file (never as a link) and leaves the link as it was, so no quit ever
// finds the backup name taken.
TEST_F(SramFile, ALinkedSaveWritesTheFileItNames) {
  savestate_make_dirs();
  ASSERT_EQ(mkdir("mine", 0777), 0);
  write_file("mine/progress.srm", "old!");
  ASSERT_EQ(symlink("../mine/progress.srm", "saves/save.srm"), 0);
  EXPECT_EQ(load_into(4, nullptr), "old!");
  std::string previous = "old!";
  for (const char* quit : {"one!", "two!", "tri!"}) {
    SCOPED_TRACE(quit);
    testing::internal::CaptureStderr();
    ASSERT_EQ(sram_save_buffer(reinterpret_cast<const u8*>(quit), 4), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(file_text("mine/progress.srm"), quit);
    struct stat st;
    ASSERT_EQ(lstat("mine/progress.srm.bak", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(file_text("mine/progress.srm.bak"), previous);
    ASSERT_EQ(lstat("saves/save.srm", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(names_in("saves"), std::vector<std::string>{"save.srm"});
    EXPECT_EQ(names_in("mine"), (std::vector<std::string>{"progress.srm", "progress.srm.bak"}));
    previous = quit;
  }
}

// Each quit while the save stays unreadable takes the next free session
// name; the names already taken are passed over without writing a file for
// each of them.
TEST_F(SramFile, SessionCopiesPassOverTakenNamesWithoutWriting) {
  savestate_make_dirs();
  ASSERT_EQ(mkfifo("saves/save.srm", 0666), 0);
  for (int n = 1; n <= 50; n++) write_file("saves/save.srm.session-" + std::to_string(n), "older");
  load_into(4, nullptr);
  static int creates;
  creates = 0;
  const FileOps system_ops = g_file_ops;
  g_file_ops.create = [](const char* path, int mode) {
    creates++;
    return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, (mode_t)mode);
  };
  testing::internal::CaptureStderr();
  const int saved = sram_save_buffer(reinterpret_cast<const u8*>("new!"), 4);
  const std::string err = testing::internal::GetCapturedStderr();
  g_file_ops = system_ops;
  EXPECT_EQ(saved, 0);
  EXPECT_EQ(creates, 1) << "one file written, for the free name";
  EXPECT_NE(err.find("this run's battery RAM is in saves/save.srm.session-51\n"), std::string::npos) << err;
  EXPECT_EQ(file_text("saves/save.srm.session-51"), "new!");
  EXPECT_EQ(file_text("saves/save.srm.session-50"), "older");
  unlink("saves/save.srm");
  load_into(4, nullptr);  // the later tests' saves are written again
}

TEST_F(SramFile, SaveRotatesAndSkipsWithoutBatteryRam) {
  EXPECT_EQ(sram_save_buffer(nullptr, 0), 1);
  EXPECT_FALSE(exists("saves/save.srm"));
  std::string a(8, 'a'), b(8, 'b');
  ASSERT_EQ(sram_save_buffer(reinterpret_cast<const u8*>(a.data()), 8), 1);
  ASSERT_EQ(sram_save_buffer(reinterpret_cast<const u8*>(b.data()), 8), 1);
  EXPECT_EQ(file_text("saves/save.srm"), b);
  EXPECT_EQ(file_text("saves/save.srm.bak"), a);
  EXPECT_FALSE(exists("saves/save.srm.tmp"));
}

TEST_F(SramFile, SaveLeavesTheOldTemporaryNameAlone) {
  savestate_make_dirs();
  const std::string bytes(2048, '\x5A');
  expect_publish_leaves_old_temporary_alone("saves/save.srm", [&] {
    return sram_save_buffer(reinterpret_cast<const u8*>(bytes.data()), (u32)bytes.size()) == 1;
  });
  EXPECT_EQ(file_text("saves/save.srm"), bytes);
}

TEST_F(SramFile, LegacyFileMigratesOnce) {
  savestate_make_dirs();
  write_file("saves/duskmere.srm", "old!");
  std::string err;
  EXPECT_EQ(load_into(4, "duskmere", &err), "old!");
  EXPECT_EQ(err, "[saves] migrated legacy saves/duskmere.srm -> saves/save.srm\n");
  EXPECT_EQ(file_text("saves/save.srm"), "old!");
  EXPECT_EQ(file_text("saves/duskmere.srm"), "old!");

  write_file("saves/save.srm", "new!");  // an existing file wins
  EXPECT_EQ(load_into(4, "duskmere", &err), "new!");
  EXPECT_EQ(err, "");
  EXPECT_EQ(file_text("saves/save.srm"), "new!");

  unlink("saves/save.srm");
  write_file("saves/save.srm.tmp", "stale");  // a crashed copy neither blocks it nor is touched
  EXPECT_EQ(load_into(4, "duskmere", &err), "old!");
  EXPECT_EQ(file_text("saves/save.srm.tmp"), "stale");
}

// The legacy file is read as save.srm is: no more than the battery RAM
// holds, however large it is (a sparse file stands in for a huge one), and
// the message gives its real size, past 4 GiB too.
TEST_F(SramFile, OversizedFilesAreReadOnlyAsFarAsTheBatteryRam) {
  struct Case {
    const char* file;
    const char* game_id;
    off_t size;
    const char* said;
  } cases[] = {
      {"saves/duskmere.srm", "duskmere", 65536,
       "battery save saves/duskmere.srm holds 65536 bytes; this cartridge keeps 4\n"
       "[saves] migrated legacy saves/duskmere.srm -> saves/save.srm\n"},
      {"saves/duskmere.srm", "duskmere", (off_t)5 << 30,
       "battery save saves/duskmere.srm holds 5368709120 bytes; this cartridge keeps 4\n"
       "[saves] migrated legacy saves/duskmere.srm -> saves/save.srm\n"},
      {"saves/save.srm", nullptr, ((off_t)4 << 30) + 10,
       "battery save saves/save.srm holds 4294967306 bytes; this cartridge keeps 4\n"},
  };
  savestate_make_dirs();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    write_file(c.file, "abcdefgh");
    ASSERT_EQ(truncate(c.file, c.size), 0);
    std::string err;
    EXPECT_EQ(load_into(4, c.game_id, &err), "abcd");
    EXPECT_EQ(err, c.said);
    struct stat st;
    ASSERT_EQ(stat("saves/save.srm", &st), 0);
    EXPECT_EQ(st.st_size, c.game_id ? 4 : c.size);
    ASSERT_EQ(stat(c.file, &st), 0);
    EXPECT_EQ(st.st_size, c.size);  // the original stays whole
    unlink(c.file);
    unlink("saves/save.srm");
    unlink("saves/save.srm.orig");
  }
}

TEST_F(SramFile, FailedMigrationLeavesNoPartialFile) {
  savestate_make_dirs();
  write_file("saves/duskmere.srm", "old!");
  NoTemporaryFiles blocked;
  std::string err;
  EXPECT_EQ(load_into(4, "duskmere", &err), "\xEE\xEE\xEE\xEE");
  EXPECT_EQ(err, "");
  EXPECT_FALSE(exists("saves/save.srm"));
}

// A save killed at any moment leaves the previous or the new contents whole.
TEST_F(SramFile, KilledSaveNeverLosesTheFile) {
  const u32 size = 32 * 1024;
  std::vector<u8> first(size, 'A'), second(size, 'B');
  ASSERT_EQ(sram_save_buffer(first.data(), size), 1);
  std::mt19937 rng(1234);
  for (int round = 0; round < 100; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (u32 i = 0;; ++i) sram_save_buffer((i & 1 ? first : second).data(), size);
    }
    usleep(std::uniform_int_distribution<int>(0, 3000)(rng));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    std::string bytes;
    ASSERT_TRUE(read_file("saves/save.srm", &bytes)) << "round " << round;
    ASSERT_EQ(bytes.size(), size) << "round " << round;
    ASSERT_TRUE(bytes == std::string(size, 'A') || bytes == std::string(size, 'B')) << "round " << round;
  }
}

}  // namespace
