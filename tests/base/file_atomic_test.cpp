#include "base/file_atomic.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/file_helpers.h"
#include "support/hostile_names.h"
#include "support/publish_check.h"
#include "support/temp_dir.h"
#include "support/work_dir.h"

namespace {

using FileWriteAtomic = InTempWorkDir;

std::string here() {
  char cwd[4096];
  return getcwd(cwd, sizeof cwd) ? cwd : "";
}

int publish(const std::string& path, const std::string& bytes) {
  return file_write_atomic(path.c_str(), bytes.data(), bytes.size());
}

// Files of the folder whose names begin with the target's and ".tmp" (an
// older build's) or the program's own ".vantor-tmp-".
int temporaries(const std::string& folder, const std::string& target) {
  int n = 0;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      n += name.rfind(target + ".tmp", 0) == 0 || name.rfind(target + ".vantor-tmp-", 0) == 0;
    }
    closedir(d);
  }
  return n;
}

TEST_F(FileWriteAtomic, KeepsOneBackupAndNoTemporary) {
  ASSERT_EQ(publish("save.srm", "first"), 1);
  EXPECT_FALSE(exists("save.srm.bak"));
  ASSERT_EQ(publish("save.srm", "second"), 1);
  EXPECT_EQ(file_text("save.srm"), "second");
  EXPECT_EQ(file_text("save.srm.bak"), "first");
  ASSERT_EQ(publish("save.srm", ""), 1);
  EXPECT_EQ(file_text("save.srm"), "");
  EXPECT_EQ(file_text("save.srm.bak"), "second");
  EXPECT_EQ(temporaries(".", "save.srm"), 0);
}

// What the publish asked of the system, in order.
std::vector<std::string> g_ops;
int g_failing_sync = 0;   // 1: the file's sync fails
int g_failing_write = 0;  // 1: every write comes up short, as on a full disk

size_t record_write(const void* data, size_t length, FILE* f) {
  g_ops.push_back("write " + std::to_string(length));
  if (g_failing_write) {
    errno = ENOSPC;
    return 0;
  }
  return fwrite(data, 1, length, f);
}
int record_sync(int fd) {
  struct stat st;
  const bool folder = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  g_ops.push_back(folder ? "sync folder" : "sync file");
  if (!folder && g_failing_sync) return -1;
  return fsync(fd);
}
// The temporary's random part shows as XXXXXX.
int record_rename(const char* from, const char* to) {
  std::string name = from;
  const std::string stem = std::string(to) + ".vantor-tmp-";
  if (name.rfind(stem, 0) == 0 && name.size() == stem.size() + 6) name = stem + "XXXXXX";
  g_ops.push_back("rename " + name + " " + to);
  return rename(from, to);
}

// The new contents reach the disk before they replace the old file, and the
// folder's entry after; a sync that fails stops the publish before the rename.
TEST_F(FileWriteAtomic, SyncsTheDataBeforeTheRenameAndTheFolderAfter) {
  const FileOps saved = g_file_ops;
  g_file_ops = {record_write, record_sync, record_rename, nullptr};
  g_ops.clear();
  g_failing_sync = 0;
  EXPECT_EQ(file_publish("slot.sav", "abc", 3, false), FilePublish::ok);
  const std::vector<std::string> good = {"write 3", "sync file", "rename slot.sav.vantor-tmp-XXXXXX slot.sav",
                                         "sync folder"};
  EXPECT_EQ(g_ops, good);

  g_ops.clear();
  g_failing_sync = 1;
  EXPECT_EQ(file_publish("slot.sav", "defg", 4, false), FilePublish::write_failed);
  const std::vector<std::string> refused = {"write 4", "sync file"};
  EXPECT_EQ(g_ops, refused);
  g_file_ops = saved;
  EXPECT_EQ(file_text("slot.sav"), "abc");
  EXPECT_EQ(temporaries(".", "slot.sav"), 0);
}

TEST_F(FileWriteAtomic, RefusesBadArguments) {
  EXPECT_EQ(file_write_atomic(nullptr, "x", 1), 0);
  EXPECT_EQ(file_write_atomic("", "x", 1), 0);
  EXPECT_EQ(file_write_atomic("save.srm", nullptr, 1), 0);
  EXPECT_FALSE(exists("save.srm"));
}

// Every failure leaves the previous file whole and removes the temporary.
TEST_F(FileWriteAtomic, FailuresKeepThePreviousFile) {
  enum Blocker { kNoTemporary, kFullDisk, kNoRename };
  struct Case {
    const char* what;
    Blocker blocker;
    const char* message;
  } cases[] = {
      {"no temporary file can be made", kNoTemporary, "Unable to write save.srm: Permission denied\n"},
      {"disk full", kFullDisk, "Unable to write save.srm: No space left on device\n"},
      {"the rename is refused", kNoRename, "Unable to publish save.srm: Invalid cross-device link\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(publish("save.srm", "good"), 1);
    unlink("save.srm.bak");
    const FileOps saved = g_file_ops;
    if (c.blocker == kNoTemporary) {
      g_file_ops.create = [](const char*, int) {
        errno = EACCES;
        return -1;
      };
    }
    if (c.blocker == kFullDisk) {
      g_file_ops.write = record_write;
      g_failing_write = 1;
    }
    if (c.blocker == kNoRename) {
      g_file_ops.rename = [](const char*, const char*) {
        errno = EXDEV;
        return -1;
      };
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(publish("save.srm", std::string(10000, 'n')), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    g_file_ops = saved;
    g_failing_write = 0;
    EXPECT_EQ(file_text("save.srm"), "good");
    EXPECT_EQ(temporaries(".", "save.srm"), 0);
  }
}

// A folder at the backup name, even an empty one, is someone's and stays;
// it does not stop the new contents: each publish keeps the file it
// replaces under the first "<name>.bak-N" nothing stands at, and says so.
TEST_F(FileWriteAtomic, ABlockedBackupNameStillPublishes) {
  ASSERT_EQ(publish("save.srm", "first"), 1);
  unlink("save.srm.bak");
  ASSERT_EQ(mkdir("save.srm.bak", 0777), 0);
  write_file("save.srm.bak-1", "the user's");
  const struct {
    const char* contents;
    const char* kept_as;
    const char* previous;
  } rounds[] = {{"second", "save.srm.bak-2", "first"}, {"third", "save.srm.bak-3", "second"}};
  for (const auto& r : rounds) {
    SCOPED_TRACE(r.contents);
    testing::internal::CaptureStderr();
    EXPECT_EQ(publish("save.srm", r.contents), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("Unable to keep the previous save.srm as save.srm.bak: "
                                                                  "Is a directory; it is kept as ") +
                                                          r.kept_as + " instead\n");
    EXPECT_EQ(file_text("save.srm"), r.contents);
    EXPECT_EQ(file_text(r.kept_as), r.previous);
  }
  struct stat st;
  ASSERT_EQ(lstat("save.srm.bak", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(file_text("save.srm.bak-1"), "the user's");
  EXPECT_EQ(temporaries(".", "save.srm"), 0);
}

// Only a regular file at the backup name is an earlier backup to replace: a
// link (never followed) or a FIFO there is left as it stands, and the
// previous copy goes beside it.
TEST_F(FileWriteAtomic, ALinkOrFifoAtTheBackupNameStays) {
  const struct {
    const char* what;
    int (*make)(const char* name);
    mode_t kind;
  } cases[] = {
      {"a link", [](const char* name) { return symlink("elsewhere.txt", name); }, S_IFLNK},
      {"a FIFO", [](const char* name) { return mkfifo(name, 0600); }, S_IFIFO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(publish("save.srm", "first"), 1);
    unlink("save.srm.bak");
    unlink("save.srm.bak-1");
    write_file("elsewhere.txt", "the user's");
    ASSERT_EQ(c.make("save.srm.bak"), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(publish("save.srm", "second"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unable to keep the previous save.srm as save.srm.bak: File exists; it is kept as save.srm.bak-1 instead\n");
    struct stat st;
    ASSERT_EQ(lstat("save.srm.bak", &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.kind);
    EXPECT_EQ(file_text("elsewhere.txt"), "the user's");
    EXPECT_EQ(file_text("save.srm"), "second");
    EXPECT_EQ(file_text("save.srm.bak-1"), "first");
    unlink("save.srm.bak");
  }
}

// An older build's fixed temporary name is nobody's to open, follow or
// remove: a FIFO there does not block the publish, a link there is not
// written through, and neither takes the target's place.
TEST_F(FileWriteAtomic, WhatStandsAtTheOldTemporaryNameIsLeftAlone) {
  expect_publish_leaves_old_temporary_alone("save.srm", [] { return publish("save.srm", "new") == 1; });
  EXPECT_EQ(file_text("save.srm"), "new");
  // A folder or a file there stays too.
  ASSERT_EQ(mkdir("save.srm.tmp", 0777), 0);
  ASSERT_EQ(publish("save.srm", "newer"), 1);
  ASSERT_EQ(rmdir("save.srm.tmp"), 0);
  write_file("save.srm.tmp", "stale");
  ASSERT_EQ(publish("save.srm", "newest"), 1);
  EXPECT_EQ(file_text("save.srm.tmp"), "stale");
  EXPECT_EQ(file_text("save.srm"), "newest");
  EXPECT_EQ(temporaries(".", "save.srm"), 1);  // the stale one
}

// The temporary file is made exclusively: when the name chosen for it is
// already taken (by anyone's file, or a second name of another file), what
// stands there is neither opened nor changed, and a fresh name is taken.
TEST_F(FileWriteAtomic, TakesAFreshNameWhenTheChosenTemporaryIsTaken) {
  static std::vector<std::string> asked;
  static bool hard_link;
  for (const bool link_it : {false, true}) {
    SCOPED_TRACE(link_it ? "a hard link to another file stands there" : "a file stands there");
    hard_link = link_it;
    asked.clear();
    write_file("other", "another file's bytes");
    const FileOps saved = g_file_ops;
    static int (*system_create)(const char*, int);
    system_create = saved.create;
    // The first name asked for is taken just before it is created.
    g_file_ops.create = [](const char* path, int mode) {
      asked.push_back(path);
      if (asked.size() == 1) {
        if (hard_link) EXPECT_EQ(link("other", path), 0);
        else write_file(path, "someone's file");
      }
      return system_create(path, mode);
    };
    const bool published = publish("save.srm", "new contents") == 1;
    g_file_ops = saved;
    ASSERT_TRUE(published);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[0], asked[1]);
    EXPECT_EQ(file_text(asked[0]), link_it ? "another file's bytes" : "someone's file");
    EXPECT_EQ(file_text("other"), "another file's bytes");
    EXPECT_EQ(file_text("save.srm"), "new contents");
    ASSERT_EQ(unlink(asked[0].c_str()), 0);
    EXPECT_EQ(temporaries(".", "save.srm"), 0);
  }
}

// The folder probe creates a fresh name exclusively and removes it: a FIFO
// or links at the name older builds probed with are neither waited on nor
// followed, and nothing is left behind.
TEST_F(FileWriteAtomic, FolderProbeOpensNothingThatIsThere) {
  expect_hostile_name_handled(".vantor_write_probe", AtTheName::passed,
                              [] { return file_folder_writable(".", nullptr); });
  DIR* d = opendir(".");
  ASSERT_NE(d, nullptr);
  while (dirent* e = readdir(d)) EXPECT_EQ(std::string(e->d_name).find(".vantor_write_probe"), std::string::npos);
  closedir(d);

  int error = 0;
  EXPECT_FALSE(file_folder_writable("no-such-folder", &error));
  EXPECT_EQ(error, ENOENT);
  if (geteuid() != 0) {
    ASSERT_EQ(mkdir("ro", 0555), 0);
    EXPECT_FALSE(file_folder_writable("ro/", &error));
    EXPECT_EQ(error, EACCES);
    chmod("ro", 0777);
  }
}

// A publish killed before its rename leaves its temporary file; the clean-up
// of its target removes exactly that once it has stood a while: a regular
// file of the target's own name, ".vantor-tmp-" and six of the publish's
// letters, with no other name. What a link there names is never touched, and
// a name a person chose ("config.ini.tmp-backup") never matches.
TEST_F(FileWriteAtomic, StaleTemporariesOfKilledPublishesAreRemoved) {
  ASSERT_EQ(publish("save.srm", "kept"), 1);
  TempDir streams;
  const std::string folder = here();
  ChildRun killed = run_in_child(streams.path(), [&] {
    if (chdir(folder.c_str()) != 0) return 2;
    g_file_ops.sync = [](int) {
      raise(SIGKILL);
      return -1;
    };
    return publish("save.srm", std::string(100000, 'n'));
  });
  ASSERT_TRUE(killed.killed_by(SIGKILL));
  ASSERT_EQ(temporaries(".", "save.srm"), 1);
  EXPECT_EQ(file_remove_stale_temporaries("save.srm"), 0);  // it may be a publish in flight
  EXPECT_EQ(temporaries(".", "save.srm"), 1);

  TempDir outside;
  const std::string precious = outside.path() + "/precious";
  write_file(precious, "precious");
  struct Entry {
    const char* name;
    enum { kFile, kFresh, kMinuteOld, kHardLink, kLink, kFolder, kFifo } kind;
    bool removed;
  } entries[] = {
      {"config.ini.vantor-tmp-a1b2c3", Entry::kFile, true},
      {"config.ini.vantor-tmp-zzzzzz", Entry::kFile, true},
      {"config.ini.vantor-tmp-a1b2c4", Entry::kFresh, false},      // written just now
      {"config.ini.vantor-tmp-a1b2c5", Entry::kMinuteOld, false},  // well inside the bound
      {"config.ini.vantor-tmp-a1b2c", Entry::kFile, false},        // five characters
      {"config.ini.vantor-tmp-a1b2c3d", Entry::kFile, false},      // seven
      {"config.ini.vantor-tmp-A1B2C3", Entry::kFile, false},       // not the publish's letters
      {"oldconfig.ini.vantor-tmp-a1b2c3", Entry::kFile, false},    // another file's name
      {"photo.png.vantor-tmp-abc123", Entry::kFile, false},
      {"config.ini.tmp-backup", Entry::kFile, false},              // a person's name for a copy
      {"config.ini.tmp-a1b2c3", Entry::kFile, false},              // an older build's, or a person's
      {"config.ini.tmp", Entry::kFile, false},                     // an older build's, not ours
      {"config.ini.bak", Entry::kFile, false},
      {"config.ini.vantor-tmp-hhhhhh", Entry::kHardLink, false},   // a second name of someone's file
      {"config.ini.vantor-tmp-qqqqqq", Entry::kLink, false},
      {"config.ini.vantor-tmp-ffffff", Entry::kFolder, false},
      {"config.ini.vantor-tmp-pppppp", Entry::kFifo, false},
  };
  for (const Entry& e : entries) {
    if (e.kind == Entry::kFile || e.kind == Entry::kFresh || e.kind == Entry::kMinuteOld) write_file(e.name, "x");
    const int made = e.kind == Entry::kHardLink ? link(precious.c_str(), e.name)
                     : e.kind == Entry::kLink   ? symlink(precious.c_str(), e.name)
                     : e.kind == Entry::kFolder ? mkdir(e.name, 0777)
                     : e.kind == Entry::kFifo   ? mkfifo(e.name, 0600)
                                                : 0;
    ASSERT_EQ(made, 0) << e.name;
    const bool aged = e.kind == Entry::kFresh ||
                      age_entry(e.name, e.kind == Entry::kMinuteOld ? 60 : kStaleTemporarySeconds + 60);
    ASSERT_TRUE(aged) << e.name;
  }
  EXPECT_EQ(file_remove_stale_temporaries("config.ini"), 2);
  EXPECT_EQ(file_remove_stale_temporaries("./config.ini"), 0);  // nothing more to take
  for (const Entry& e : entries) {
    struct stat st;
    EXPECT_EQ(lstat(e.name, &st) != 0, e.removed) << e.name;
  }
  EXPECT_EQ(file_text(precious), "precious");

  // The killed publish's file, once it has stood long enough, by its
  // target's path from another folder.
  std::string leftover;
  for (const auto& e : std::filesystem::directory_iterator("."))
    if (e.path().filename().string().rfind("save.srm.vantor-tmp-", 0) == 0) leftover = e.path().string();
  ASSERT_TRUE(age_entry(leftover, kStaleTemporarySeconds + 1));
  ASSERT_EQ(chdir(outside.path().c_str()), 0);
  EXPECT_EQ(file_remove_stale_temporaries((folder + "/save.srm").c_str()), 1);
  ASSERT_EQ(chdir(folder.c_str()), 0);
  EXPECT_EQ(temporaries(".", "save.srm"), 0);
  EXPECT_EQ(file_text("save.srm"), "kept");
  EXPECT_EQ(file_remove_stale_temporaries("no-such-folder/config.ini"), 0);
  EXPECT_EQ(file_remove_stale_temporaries(""), 0);
}

// A publish of a name where a symbolic link stands keeps the previous
// contents under the backup name as a file: the backup is never a link, so
// the next publish finds its own backup there and no "<name>.bak-N" grows.
TEST_F(FileWriteAtomic, TheBackupOfALinkedFileIsAFile) {
  write_file("real.srm", "first");
  ASSERT_EQ(symlink("real.srm", "link.srm"), 0);
  for (const char* text : {"second", "third"}) {
    testing::internal::CaptureStderr();
    ASSERT_EQ(publish("link.srm", text), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    struct stat st;
    ASSERT_EQ(lstat("link.srm.bak", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << text;
    EXPECT_FALSE(exists("link.srm.bak-1"));
  }
  EXPECT_EQ(file_text("link.srm.bak"), "second");
  EXPECT_EQ(file_text("real.srm"), "first");
  // Where the link should lead to the new contents, the publish is of the
  // file it names.
  ASSERT_EQ(symlink("real.srm", "other.srm"), 0);
  EXPECT_EQ(file_publish_target("other.srm"), here() + "/real.srm");
  EXPECT_EQ(file_publish_target("real.srm"), "real.srm");
  ASSERT_EQ(symlink("gone.srm", "dangling.srm"), 0);
  EXPECT_EQ(file_publish_target("dangling.srm"), "dangling.srm");
}

// The numbered files' clean-up takes exactly the temporaries of the names
// in its range, as their writer spells them.
TEST_F(FileWriteAtomic, StaleTemporariesOfNumberedFilesAreRemoved) {
  const struct {
    const char* name;
    bool removed;
  } entries[] = {
      {"save.srm.session-1.vantor-tmp-abc123", true},   {"save.srm.session-999.vantor-tmp-zz00zz", true},
      {"save.srm.session-57.vantor-tmp-q1q1q1", true},  {"save.srm.session-1000.vantor-tmp-abc123", false},
      {"save.srm.session-0.vantor-tmp-abc123", false},  {"save.srm.session-01.vantor-tmp-abc123", false},
      {"save.srm.session-.vantor-tmp-abc123", false},   {"save.srm.session-1x.vantor-tmp-abc123", false},
      {"save.srm.session-1.vantor-tmp-abc12", false},   {"save.srm.session-1", false},
      {"save.srm.session-99999999999.vantor-tmp-abc123", false},
      {"save.srm.vantor-tmp-abc123", false},            {"xsave.srm.session-1.vantor-tmp-abc123", false},
  };
  for (const auto& e : entries) {
    write_file(e.name, "x");
    ASSERT_TRUE(age_entry(e.name, kStaleTemporarySeconds + 60)) << e.name;
  }
  EXPECT_EQ(file_remove_stale_numbered_temporaries("save.srm.session-", 1, 999), 3);
  for (const auto& e : entries) EXPECT_EQ(exists(e.name), !e.removed) << e.name;
}

// A file published new takes a free name only: whatever stands there (a
// file, a link) stays, and no temporary file is left either way.
TEST_F(FileWriteAtomic, PublishingNewNeverReplacesAnything) {
  EXPECT_EQ(file_publish_new("config.ini", "whole", 5), FilePublish::ok);
  EXPECT_EQ(file_text("config.ini"), "whole");
  errno = 0;
  EXPECT_EQ(file_publish_new("config.ini", "other", 5), FilePublish::rename_failed);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(file_text("config.ini"), "whole");
  ASSERT_EQ(symlink("no-such-file", "dangling.ini"), 0);
  EXPECT_EQ(file_publish_new("dangling.ini", "x", 1), FilePublish::rename_failed);
  EXPECT_FALSE(exists("no-such-file"));
  EXPECT_EQ(temporaries(".", "config.ini") + temporaries(".", "dangling.ini"), 0);
}

// A new version keeps the permission bits of the file it replaces, and its
// backup copy the same; a file made new gets what the umask leaves.
TEST_F(FileWriteAtomic, KeepsTheTargetsPermissionBits) {
  const mode_t mask = umask(022);
  ASSERT_EQ(publish("first.cfg", "a"), 1);
  struct stat st;
  ASSERT_EQ(stat("first.cfg", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  for (const mode_t mode : {0600u, 0640u, 0666u, 0604u}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(chmod("first.cfg", mode), 0);
    ASSERT_EQ(publish("first.cfg", "b"), 1);
    ASSERT_EQ(stat("first.cfg", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
  umask(mask);
}

TEST_F(FileWriteAtomic, FailedPublishLeavesDirectoryTargetAlone) {
  ASSERT_EQ(mkdir("target", 0777), 0);
  write_file("target/keep", "x");
  testing::internal::CaptureStderr();
  EXPECT_EQ(publish("target", "new"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to rotate target to target.bak: Is a directory\n");
  EXPECT_EQ(file_publish("target", "new", 3, false), FilePublish::rename_failed);
  EXPECT_EQ(file_text("target/keep"), "x");
  EXPECT_EQ(temporaries(".", "target"), 0);
  EXPECT_FALSE(exists("target.bak"));
}

TEST_F(FileWriteAtomic, ReadOnlyFolder) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the super-user";
  ASSERT_EQ(mkdir("ro", 0777), 0);
  ASSERT_EQ(publish("ro/save.srm", "good"), 1);
  ASSERT_EQ(chmod("ro", 0555), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(publish("ro/save.srm", "new"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to write ro/save.srm: Permission denied\n");
  EXPECT_EQ(file_text("ro/save.srm"), "good");
  chmod("ro", 0777);
}

TEST_F(FileWriteAtomic, ReadWholeRefusesEmptyAndLongFiles) {
  write_file("empty", "");
  write_file("five", "12345");
  u64 n = 0;
  EXPECT_EQ(file_read_whole("empty", 100, &n), nullptr);
  EXPECT_EQ(file_read_whole("missing", 100, &n), nullptr);
  EXPECT_EQ(file_read_whole("five", 4, &n), nullptr);
  u8* data = file_read_whole("five", 5, &n);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 5), "12345");
  free(data);
}

}  // namespace

namespace {

// Another reader looking while saves run always finds a whole file.
TEST_F(FileWriteAtomic, TargetNeverMissingWhilePublishing) {
  const std::string a(4096, 'a'), b(4096, 'b');
  ASSERT_EQ(publish("save.srm", a), 1);
  std::atomic<bool> done{false};
  std::atomic<int> missing{0}, partial{0};
  std::thread reader([&] {
    std::string bytes;
    while (!done) {
      if (!read_file("save.srm", &bytes))
        ++missing;
      else if (bytes.size() != 4096)
        ++partial;
    }
  });
  for (int i = 0; i < 300; ++i) publish("save.srm", i & 1 ? a : b);
  done = true;
  reader.join();
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(partial, 0);
}

}  // namespace
