/*
 * Tests the text and file helpers of host/util.h against fixed inputs. The line, field and token
 * readers work on writable arrays, because they cut the text in place and move a cursor the caller
 * keeps; each test checks both the returned piece and where the cursor ends up. The file tests
 * make real files, folders and FIFOs in a temporary folder, and a made-up stdio stream stands in
 * for reads that fail halfway. Strings and file contents the helpers hand out are released with
 * free by the test that asked for them.
 */
#include "host/util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/temp_dir.h"

namespace {

// An empty line comes back as an empty string, so a loop over the lines may stop only at null. The
// third call shows this: it meets the blank line and returns "", with "last" still to come.
TEST(UtilNextLine, TrimsBlanksCommentsAndLineEnds) {
  char text[] = "  key = 1   # a comment\r\nnext\n\n  last";
  char* cursor = text;
  EXPECT_STREQ(util_next_line(&cursor), "key = 1");
  EXPECT_STREQ(cursor, "next\n\n  last");
  EXPECT_STREQ(util_next_line(&cursor), "next");
  EXPECT_STREQ(util_next_line(&cursor), "");
  EXPECT_STREQ(util_next_line(&cursor), "last");
  // The last line has no line end, so taking it leaves no place to go on from: the cursor becomes
  // null, and a further call answers null.
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(util_next_line(&cursor), nullptr);
}

// The limit counts the bytes shown, not those given: 252 bytes plus "..." make 255. With 250
// letters, one two-byte character still reaches 252, but an escape such as \x1b takes four bytes
// and would reach 254, so none is kept.
TEST(UtilShown, ControlBytesAreEscapedAndLongTextsCut) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {"plain = text, \\ and \xc3\xa9", "plain = text, \\ and \xc3\xa9"},
      {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
      {"tab\there\x7f", "tab\\x09here\\x7f"},
      {"csi \xc2\x9b" "2J, nbsp \xc2\xa0", "csi \\u009b2J, nbsp \xc2\xa0"},  // C1 controls only
      {std::string(300, 'k'), std::string(252, 'k') + "..."},
      // Cut before a character, never inside one, nor inside an escape.
      {std::string(250, 'k') + "\xc3\xa9\xc3\xa9", std::string(250, 'k') + "\xc3\xa9..."},
      {std::string(250, 'k') + "\x1b\x1b", std::string(250, 'k') + "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(util_shown(c.text.c_str()).text, c.shown) << c.text;
  EXPECT_STREQ(util_shown(nullptr).text, "");
}

// Blanks before a field are dropped, but those after it stay, so " a " gives "a ". The cursor
// turns null with the last field.
TEST(UtilNextField, SplitsOnSeparator) {
  char text[] = " a , b,c ";
  char* cursor = text;
  EXPECT_STREQ(util_next_field(&cursor, ','), "a ");
  EXPECT_STREQ(util_next_field(&cursor, ','), "b");
  EXPECT_STREQ(util_next_field(&cursor, ','), "c ");
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(util_next_field(&cursor, ','), nullptr);
}

// The end is told differently here than by the line and field readers: the cursor stays on the
// terminating zero and the token is empty, never null, so a loop has to test for the empty token.
TEST(UtilNextToken, QuotedAndPlainTokens) {
  char text[] = "\"a b\" c";
  char* cursor = text;
  EXPECT_STREQ(util_next_token(&cursor), "a b");
  EXPECT_STREQ(util_next_token(&cursor), "c");
  EXPECT_STREQ(util_next_token(&cursor), "");
  EXPECT_STREQ(cursor, "");

  // Without a closing quote the token runs to the end of the text, blanks included.
  char open[] = "  \"unterminated text";
  cursor = open;
  EXPECT_STREQ(util_next_token(&cursor), "unterminated text");
}

// Null means there was no equals sign. "Key=" is a valid pair with an empty value, so callers must
// not treat the two alike.
TEST(UtilSplitKeyValue, CutsKeyAndValue) {
  char line[] = "Volume  =  80";
  char* value = util_split_key_value(line);
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(line, "Volume");
  EXPECT_STREQ(value, "80");
  char bare[] = "no equals here";
  EXPECT_EQ(util_split_key_value(bare), nullptr);
  char empty_value[] = "Key=";
  EXPECT_STREQ(util_split_key_value(empty_value), "");
}

TEST(UtilParseBool, Words) {
  struct Case {
    const char* text;
    bool recognised;
    bool value;
  };
  const Case cases[] = {{"ON", true, true},    {"No", true, false}, {"1", true, true},
                        {"true", true, true},  {"off", true, false}, {"2", false, false},
                        {"yess", false, false}, {"", false, false}};
  for (const Case& c : cases) {
    bool value = false;
    EXPECT_EQ(util_parse_bool(c.text, &value), c.recognised) << c.text;
    if (c.recognised) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  // Starts as true so that a stray write of false would show: a word that isn't recognised must
  // leave the caller's default alone.
  bool untouched = true;
  EXPECT_FALSE(util_parse_bool("maybe", &untouched));
  EXPECT_TRUE(untouched);
}

// Either kind of slash ends the folder part, and the last one of any kind counts: in "a/b\c/e.x"
// that is the slash before "e.x", so "a/b\c/" is kept. A path without a slash gives the bare name.
TEST(UtilSiblingPath, ReplacesFileName) {
  struct Case {
    const char* path;
    const char* name;
    const char* want;
  };
  const Case cases[] = {{"shaders/crt.glslp", "crt.glsl", "shaders/crt.glsl"},
                        {"crt.glslp", "crt.glsl", "crt.glsl"},
                        {"a\\b\\c.glslp", "d.png", "a\\b\\d.png"},
                        {"a/b\\c/e.x", "f", "a/b\\c/f"}};
  for (const Case& c : cases) {
    char* got = util_sibling_path(c.path, c.name);
    EXPECT_STREQ(got, c.want);
    free(got);
  }
}

// A match returns the text after the prefix, and a mismatch returns null. A text shorter than the
// prefix, such as "inc" for "include", is a mismatch too.
TEST(UtilPrefixes, CaseRules) {
  EXPECT_STREQ(util_skip_prefix("include path", "include "), "path");
  EXPECT_EQ(util_skip_prefix("Include path", "include "), nullptr);
  EXPECT_STREQ(util_str_iprefix("Include path", "include "), "path");
  EXPECT_EQ(util_str_iprefix("inc", "include"), nullptr);
  EXPECT_TRUE(util_str_iequal("KeyMap", "keymap"));
  EXPECT_FALSE(util_str_iequal("KeyMap", "keymaps"));
  EXPECT_FALSE(util_str_iequal("", "a"));
}

// The exact capacities are checked, so a change to the growth rule fails here even when the bytes
// are right: one byte reserves 8, and the 11 bytes after the second append reserve 20.
TEST(UtilBuf, GrowthRule) {
  UtilBuf buf = {};
  util_buf_append(&buf, "x", 1);
  EXPECT_EQ(buf.capacity, 8u);
  util_buf_append(&buf, "0123456789", 10);
  EXPECT_EQ(buf.capacity, 20u);
  EXPECT_EQ(buf.length, 11u);
  EXPECT_EQ(memcmp(buf.data, "x0123456789", 11), 0);
  util_buf_free(&buf.data);
  EXPECT_EQ(buf.data, nullptr);
}

TEST(UtilFiles, ReadWholeFileAndReplaceString) {
  TempDir dir;
  std::string path = dir.path() + "/f.txt";
  FILE* f = fopen(path.c_str(), "wb");
  fputs("abc\ndef", f);
  fclose(f);
  u64 length = 0;
  // The length is 7 without the terminating zero that the string comparison below depends on.
  char* data = util_read_file(path.c_str(), &length);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(length, 7u);
  EXPECT_STREQ(data, "abc\ndef");
  free(data);
  EXPECT_EQ(util_read_file((dir.path() + "/missing").c_str(), nullptr), nullptr);
  EXPECT_EQ(util_read_file(dir.path().c_str(), nullptr), nullptr);  // a folder
  // A FIFO would block the open (and then the read) for ever.
  std::string pipe = dir.path() + "/pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0666), 0);
  // The missing file above may have left ENOENT behind, which would spoil the check that a FIFO
  // isn't reported as missing.
  errno = 0;
  EXPECT_EQ(util_read_file(pipe.c_str(), nullptr), nullptr);
  EXPECT_NE(errno, ENOENT);
  EXPECT_EQ(util_open_text_file(pipe.c_str()), nullptr);

  char* slot = nullptr;
  util_replace_string(&slot, "one");
  util_replace_string(&slot, "two");
  EXPECT_STREQ(slot, "two");
  free(slot);
}

// A stream that measures 100 bytes and then gives fewer: a file that shrank
// while it was read (end of file early) or a device that failed the read.
struct ShortStream {
  int delivered = 0;
  int fail_errno = 0;  // 0: end of file after 40 bytes
  long position = 0;
};
// Follows the read callback's contract: 0 is end of file, and -1 with errno set is an error. The
// 40 bytes are a total over all calls, however large the buffer is.
ssize_t short_read(void* cookie, char* buf, size_t size) {
  auto* s = static_cast<ShortStream*>(cookie);
  if (s->delivered >= 40) {
    if (!s->fail_errno) return 0;
    errno = s->fail_errno;
    return -1;
  }
  size_t n = std::min<size_t>(size, (size_t)(40 - s->delivered));
  memset(buf, 'x', n);
  s->delivered += (int)n;
  return (ssize_t)n;
}
// Seeking to the end reports 100, which is how the stream claims its size. It doesn't touch the
// delivered count, so measuring first and rewinding still leaves just 40 bytes to read.
int short_seek(void* cookie, off64_t* offset, int whence) {
  auto* s = static_cast<ShortStream*>(cookie);
  s->position = whence == SEEK_END ? 100 + *offset : whence == SEEK_SET ? *offset : s->position + *offset;
  *offset = s->position;
  return 0;
}

// A read that gives fewer bytes than the file's size fails that read (with
// a reason the caller can show) instead of ending the program.
TEST(UtilFiles, ShortReadIsAFailedRead) {
  // End of file sets no errno, so the reader has to supply EIO itself; an error from the device,
  // such as ENXIO, must come through unchanged.
  const struct {
    int fail_errno;
    int want;
  } cases[] = {{0, EIO}, {EIO, EIO}, {ENXIO, ENXIO}};
  for (auto c : cases) {
    // The stream keeps a pointer to this object, so it has to be closed before the loop body ends.
    ShortStream state;
    state.fail_errno = c.fail_errno;
    cookie_io_functions_t io = {short_read, nullptr, short_seek, nullptr};
    FILE* f = fopencookie(&state, "r", io);
    ASSERT_NE(f, nullptr);
    u64 length = 7;
    errno = 0;
    EXPECT_EQ(util_read_stream(f, &length), nullptr) << c.fail_errno;
    EXPECT_EQ(errno, c.want) << c.fail_errno;
    EXPECT_EQ(length, 7u) << "untouched on failure";
    fclose(f);
  }

  TempDir dir;
  // What is found at the path goes before the error number: a folder is named as such even with
  // ENOENT. With neither a path nor an error, the text for EIO is used.
  EXPECT_STREQ(util_read_failure(dir.path().c_str(), ENOENT), "it is a folder");
  std::string pipe = dir.path() + "/pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0666), 0);
  EXPECT_STREQ(util_read_failure(pipe.c_str(), EINVAL), "it is not a regular file");
  EXPECT_STREQ(util_read_failure((dir.path() + "/none").c_str(), ENOENT), strerror(ENOENT));
  EXPECT_STREQ(util_read_failure(nullptr, 0), strerror(EIO));
}

TEST(UtilFiles, TextReadersSkipALeadingByteOrderMark) {
  TempDir dir;
  struct Case {
    const char* bytes;
    const char* text;
  } cases[] = {
      {"\xEF\xBB\xBFkey = 1\n", "key = 1\n"},
      {"\xEF\xBB\xBF", ""},
      {"\xEF\xBBkey", "\xEF\xBBkey"},  // not a whole mark
      {"ab", "ab"},
      {"", ""},
  };
  std::string path = dir.path() + "/t.txt";
  for (const Case& c : cases) {
    FILE* f = fopen(path.c_str(), "wb");
    fputs(c.bytes, f);
    fclose(f);
    u64 length = 99;
    char* text = util_read_text_file(path.c_str(), &length);
    ASSERT_NE(text, nullptr) << c.bytes;
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(length, strlen(c.text));
    free(text);
    FILE* in = util_open_text_file(path.c_str());
    ASSERT_NE(in, nullptr);
    char line[64] = {};
    // For an empty file fgets returns null, which counts here as an empty line.
    if (!fgets(line, sizeof line, in)) line[0] = 0;
    fclose(in);
    std::string first = c.text;
    // fgets keeps the newline, so the expected first line is cut just after it.
    if (first.find('\n') != std::string::npos) first.resize(first.find('\n') + 1);
    EXPECT_EQ(line, first) << c.bytes;
  }
}

}  // namespace
