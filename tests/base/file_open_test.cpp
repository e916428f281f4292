#include "base/file_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/file_helpers.h"
#include "support/hostile_names.h"
#include "support/temp_dir.h"
#include "support/work_dir.h"

namespace {

using FileOpenWrite = InTempWorkDir;

bool write_with(FILE* (*open)(const char*), const char* path, const std::string& text) {
  FILE* f = open(path);
  if (!f) return false;
  const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

// A dump or log file is made, emptied or appended to when it is the
// program's own regular file; anything else at its name is left as it was.
TEST_F(FileOpenWrite, RegularFilesAreMadeEmptiedOrAppendedTo) {
  ASSERT_TRUE(write_with(file_open_write, "member", "first, longer"));
  ASSERT_TRUE(write_with(file_open_write, "member", "second"));
  EXPECT_EQ(file_text("member"), "second");
  ASSERT_TRUE(write_with(file_open_append, "member", "+more"));
  ASSERT_TRUE(write_with(file_open_append, "log", "one"));
  EXPECT_EQ(file_text("member"), "second+more");
  EXPECT_EQ(file_text("log"), "one");
  // An appended file reads back what is there, as a journal checking that
  // its last line is whole does.
  FILE* f = file_open_append("log");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fseek(f, -1, SEEK_END), 0);
  EXPECT_EQ(fgetc(f), 'e');
  fclose(f);
}

// A file whose writing failed is removed, but only while its name still
// stands for that file: what was put at the name meanwhile is kept.
TEST_F(FileOpenWrite, AFailedFileIsRemovedOnlyWhileItsNameIsStillIt) {
  struct Case {
    const char* name;
    bool ok;
    int (*meanwhile)();  // done between the open and the close
    const char* left;    // what the name holds afterwards
  } cases[] = {
      {"written whole", true, [] { return 0; }, "bytes"},
      {"a failed write", false, [] { return 0; }, "<missing>"},
      {"another file put at the name", false,
       [] { return write_file("other", "user's"), rename("other", "member"); }, "user's"},
      {"a link put at the name", false,
       [] { return write_file("other", "user's"), unlink("member") | symlink("other", "member"); }, "user's"},
      {"a second name given to it", false, [] { return link("member", "second"); }, "bytes"},
  };
  for (const Case& c : cases) {
    unlink("member");
    unlink("second");
    FILE* f = file_open_write("member");
    ASSERT_NE(f, nullptr) << c.name;
    ASSERT_GE(fputs("bytes", f), 0) << c.name;
    ASSERT_EQ(c.meanwhile(), 0) << c.name;
    errno = ENOSPC;
    EXPECT_EQ(file_close_written(f, c.ok, "member"), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(errno, ENOSPC) << c.name;
    }
    EXPECT_EQ(file_text("member"), c.left) << c.name;
  }
}

TEST_F(FileOpenWrite, LinksFifosAndFoldersAreRefused) {
  for (FILE* (*open)(const char*) : {file_open_write, file_open_append}) {
    expect_hostile_name_handled("member", AtTheName::refused, [&] { return write_with(open, "member", "x"); });
  }
  // A FIFO that a reader holds open would take the bytes: it is refused too.
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  const int reader = open("fifo", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  errno = 0;
  EXPECT_EQ(file_open_write("fifo"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  char byte;
  EXPECT_LE(read(reader, &byte, 1), 0);
  close(reader);

  ASSERT_EQ(mkdir("folder", 0777), 0);
  errno = 0;
  EXPECT_EQ(file_open_write("folder"), nullptr);
  EXPECT_EQ(errno, EISDIR);
  ASSERT_EQ(symlink("member", "link"), 0);
  errno = 0;
  EXPECT_EQ(file_open_append("link"), nullptr);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(file_open_write(""), nullptr);
  EXPECT_EQ(file_open_write(nullptr), nullptr);
}

// A second name of a user's file is neither emptied nor written at its end.
TEST_F(FileOpenWrite, HardLinksAreRefused) {
  TempDir outside;
  const std::string precious = outside.path() + "/precious";
  write_file(precious, "a user's 19 bytes.\n");
  ASSERT_EQ(link(precious.c_str(), "member"), 0);
  for (FILE* (*open)(const char*) : {file_open_write, file_open_append}) {
    errno = 0;
    EXPECT_FALSE(write_with(open, "member", "x"));
    EXPECT_EQ(errno, EMLINK);
  }
  EXPECT_STREQ(file_write_failure(EMLINK), "it is a hard link to another file");
  EXPECT_EQ(file_text(precious), "a user's 19 bytes.\n");
  FILE* f = file_open_read("member");  // reading it is the user's to ask
  ASSERT_NE(f, nullptr);
  fclose(f);
}

}  // namespace
