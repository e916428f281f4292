/*
 * Exercises atomic saving on a real file system: new bytes go into a .tmp sibling that is then
 * renamed over the target, while the old contents may be kept as .bak. Most tests go through
 * publish(), then check its 1 or 0 result, the message on stderr and the files left behind. The
 * ordering test instead swaps the global g_file_ops for wrappers that log into g_ops before
 * passing each call on. File names are relative, so the tests depend on the fixture's working
 * directory.
 */
#include "console/file_atomic.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/file_helpers.h"
#include "support/work_dir.h"

namespace {

using FileWriteAtomic = InTempWorkDir;

int publish(const std::string& path, const std::string& bytes) {
  return file_write_atomic(path.c_str(), bytes.data(), bytes.size());
}

TEST_F(FileWriteAtomic, KeepsOneBackupAndNoTemporary) {
  ASSERT_EQ(publish("save.srm", "first"), 1);
  EXPECT_FALSE(exists("save.srm.bak"));
  ASSERT_EQ(publish("save.srm", "second"), 1);
  EXPECT_EQ(file_text("save.srm"), "second");
  EXPECT_EQ(file_text("save.srm.bak"), "first");
  // Empty contents are a valid save, not an error: the target becomes a zero-length file, and
  // "second" replaces "first" as the single backup.
  ASSERT_EQ(publish("save.srm", ""), 1);
  EXPECT_EQ(file_text("save.srm"), "");
  EXPECT_EQ(file_text("save.srm.bak"), "second");
  EXPECT_FALSE(exists("save.srm.tmp"));
}

// What the publish asked of the system, in order.
std::vector<std::string> g_ops;
int g_failing_sync = 0;  // 1: the file's sync fails

size_t record_write(const void* data, size_t length, FILE* f) {
  g_ops.push_back("write " + std::to_string(length));
  return fwrite(data, 1, length, f);
}
// Files and folders are both synced through a descriptor, so fstat tells them apart for the log.
// The forced failure applies to files only and is logged before it returns.
int record_sync(int fd) {
  struct stat st;
  const bool folder = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  g_ops.push_back(folder ? "sync folder" : "sync file");
  if (!folder && g_failing_sync) return -1;
  return fsync(fd);
}
int record_rename(const char* from, const char* to) {
  g_ops.push_back(std::string("rename ") + from + " " + to);
  return rename(from, to);
}

// The new contents reach the disk before they replace the old file, and the
// folder's entry after; a sync that fails stops the publish before the rename.
TEST_F(FileWriteAtomic, SyncsTheDataBeforeTheRenameAndTheFolderAfter) {
  // The table is global, so it has to be put back before the test ends. The checks in between are
  // EXPECTs, which carry on after a failure and so still reach the restore.
  const FileOps saved = g_file_ops;
  g_file_ops = {record_write, record_sync, record_rename};
  g_ops.clear();
  g_failing_sync = 0;
  EXPECT_EQ(file_publish("slot.sav", "abc", 3, false), FilePublish::ok);
  const std::vector<std::string> good = {"write 3", "sync file", "rename slot.sav.tmp slot.sav", "sync folder"};
  EXPECT_EQ(g_ops, good);

  // Four bytes instead of three make this attempt distinct in the log, which must stop at the file
  // sync: no rename and no folder sync follow.
  g_ops.clear();
  g_failing_sync = 1;
  EXPECT_EQ(file_publish("slot.sav", "defg", 4, false), FilePublish::write_failed);
  const std::vector<std::string> refused = {"write 4", "sync file"};
  EXPECT_EQ(g_ops, refused);
  g_file_ops = saved;
  EXPECT_EQ(file_text("slot.sav"), "abc");
  EXPECT_FALSE(exists("slot.sav.tmp"));
}

TEST_F(FileWriteAtomic, RefusesBadArguments) {
  EXPECT_EQ(file_write_atomic(nullptr, "x", 1), 0);
  EXPECT_EQ(file_write_atomic("", "x", 1), 0);
  EXPECT_EQ(file_write_atomic("save.srm", nullptr, 1), 0);
  EXPECT_FALSE(exists("save.srm"));
}

// Every failure leaves the previous file whole and removes the temporary.
TEST_F(FileWriteAtomic, FailuresKeepThePreviousFile) {
  struct Case {
    const char* what;
    const char* blocker;  // what stands in the way
    bool full_disk;       // a link to a device that is always full, else a folder
    const char* message;
  } cases[] = {
      {"temporary is a folder", "save.srm.tmp", false, "Unable to write save.srm.tmp\n"},
      {"disk full", "save.srm.tmp", true, "Unable to write save.srm.tmp\n"},
      {"backup is a folder", "save.srm.bak", false, "Unable to rotate save.srm to save.srm.bak\n"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(publish("save.srm", "good"), 1);
    std::string keep = std::string(c.blocker) + "/keep";
    // From the second pass on, publishing "good" again leaves a .bak file, which would make the
    // mkdir of the third case fail. For the .tmp cases there is normally nothing to remove.
    unlink(c.blocker);
    if (c.full_disk) {
      // Opening the temporary follows the link, so the open succeeds and the failure comes from
      // writing the data.
      ASSERT_EQ(symlink("/dev/full", c.blocker), 0);
    } else {
      ASSERT_EQ(mkdir(c.blocker, 0777), 0);
      write_file(keep, "x");
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(publish("save.srm", std::string(10000, 'n')), 0) << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.what;
    EXPECT_EQ(file_text("save.srm"), "good") << c.what;
    if (c.full_disk) {
      EXPECT_FALSE(exists("save.srm.tmp")) << c.what;  // the link is gone
    } else {
      // The file inside keeps the folder from being removed as an empty one, so its survival shows
      // that cleanup did not delete the obstacle.
      EXPECT_EQ(file_text(keep), "x") << c.what;
      ASSERT_EQ(unlink(keep.c_str()), 0);
      ASSERT_EQ(rmdir(c.blocker), 0);
    }
    EXPECT_FALSE(exists("save.srm.tmp")) << c.what;
  }
}

TEST_F(FileWriteAtomic, FailedPublishLeavesDirectoryTargetAlone) {
  ASSERT_EQ(mkdir("target", 0777), 0);
  write_file("target/keep", "x");
  testing::internal::CaptureStderr();
  EXPECT_EQ(publish("target", "new"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to rotate target to target.bak\n");
  // Without a backup there is no rotation to fail first, so the error comes from the final rename,
  // which cannot put a file over a folder.
  EXPECT_EQ(file_publish("target", "new", 3, false), FilePublish::rename_failed);
  EXPECT_EQ(file_text("target/keep"), "x");
  EXPECT_FALSE(exists("target.tmp"));
  EXPECT_FALSE(exists("target.bak"));
}

TEST_F(FileWriteAtomic, ReadOnlyFolder) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the super-user";
  ASSERT_EQ(mkdir("ro", 0777), 0);
  ASSERT_EQ(publish("ro/save.srm", "good"), 1);
  ASSERT_EQ(chmod("ro", 0555), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(publish("ro/save.srm", "new"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to write ro/save.srm.tmp\n");
  EXPECT_EQ(file_text("ro/save.srm"), "good");
  // Files in a folder without write permission cannot be deleted, so it is restored for later
  // cleanup.
  chmod("ro", 0777);
}

TEST_F(FileWriteAtomic, ReadWholeRefusesEmptyAndLongFiles) {
  write_file("empty", "");
  write_file("five", "12345");
  u64 n = 0;
  EXPECT_EQ(file_read_whole("empty", 100, &n), nullptr);
  EXPECT_EQ(file_read_whole("missing", 100, &n), nullptr);
  // The limit is inclusive: five bytes are refused at 4 and accepted at 5. Empty, missing and
  // overlong files all give null, and a returned buffer is the caller's to free.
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
  // The file starts as a, so i = 0 writes b and i = 1 writes a, changing the contents each round
  // at a constant 4096 bytes. Any other size seen by the reader is a partial file.
  for (int i = 0; i < 300; ++i) publish("save.srm", i & 1 ? a : b);
  done = true;
  reader.join();
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(partial, 0);
}

}  // namespace
