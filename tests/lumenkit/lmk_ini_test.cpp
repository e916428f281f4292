// The line-keeping key setter and the small path and text routines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sys/stat.h>

#include "lumenkit/lmk_ini.h"
#include "lumenkit/lumenkit_files.h"

namespace {

// One run of ini_set_key: the file's text before, the section, key and value to set, and the exact
// text expected after. The whole file is compared, so a change to an unrelated line fails the case
// too.
struct SetKeyCase {
  const char* what;
  const char* before;  // null: no file
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

// Section names match without regard to case: "a" finds "[A]". A replaced line is rebuilt as "key
// = value", so its indent, tab and trailing comment go. Line breaks are dropped from values, which
// keeps "Pad\n[General]\r" from opening a new section.
const SetKeyCase kSetKeyCases[] = {
    {"active key replaced", "[GamepadMap]\nControls = a\nControlsP2 = b\n", "GamepadMap", "Controls", "x",
     "[GamepadMap]\nControls = x\nControlsP2 = b\n"},
    {"commented-out key replaced", "[GamepadMap]\n  #  Controls = old\nOther = 1\n", "GamepadMap", "Controls", "x",
     "[GamepadMap]\nControls = x\nOther = 1\n"},
    {"active key wins over a comment before it", "[S]\n# k = 1\nk = 2\n", "S", "k", "3", "[S]\n# k = 1\nk = 3\n"},
    {"new key before the trailing blanks", "[A]\nx = 1\n\n  \n[B]\ny = 2\n", "A", "z", "3",
     "[A]\nx = 1\nz = 3\n\n  \n[B]\ny = 2\n"},
    {"empty section gets the line after its header", "[A]\n[B]\n", "a", "k", "v", "[A]\nk = v\n[B]\n"},
    {"missing section added after a blank line", "[A]\nx = 1\n", "B", "k", "v", "[A]\nx = 1\n\n[B]\nk = v\n"},
    {"missing section after a blank last line", "[A]\nx = 1\n\n", "B", "k", "v", "[A]\nx = 1\n\n[B]\nk = v\n"},
    {"missing file", nullptr, "B", "k", "v", "[B]\nk = v\n"},
    {"Controls does not match ControlsP2", "[GamepadMap]\nControlsP2 = a\n", "GamepadMap", "Controls", "b",
     "[GamepadMap]\nControlsP2 = a\nControls = b\n"},
    {"CR LF input is written with line feeds", "[A]\r\nx = 1\r\ny = 2\r\n", "A", "x", "2", "[A]\nx = 2\ny = 2\n"},
    {"last line without a line feed", "[A]\nx = 1", "A", "y", "2", "[A]\nx = 1\ny = 2\n"},
    {"other lines byte-identical", "; top\n[General]\n  Weird  line \t\n[GamepadMap]\n\tControls\t= old # c\n[Z]\nq=1\n",
     "GamepadMap", "Controls", "new", "; top\n[General]\n  Weird  line \t\n[GamepadMap]\nControls = new\n[Z]\nq=1\n"},
    {"a line break in a value stays on one line", "[Controller.ab]\n", "Controller.ab", "Name", "Pad\n[General]\r",
     "[Controller.ab]\nName = Pad[General]\n"},
    {"null value counts as empty", "[A]\nk = 1\n", "A", "k", nullptr, "[A]\nk = \n"},
};

TEST(IniSetKey, SetsOneKeyAndKeepsEveryOtherLine) {
  for (const SetKeyCase& c : kSetKeyCases) {
    SCOPED_TRACE(c.what);
    LmkFilesRig rig;
    // A null text leaves the fresh folder without config.ini, and the setter must then create the
    // file.
    if (c.before) rig.write("config.ini", c.before);
    EXPECT_TRUE(ini_set_key(rig.path("config.ini").c_str(), c.section, c.key, c.value));
    EXPECT_EQ(rig.read("config.ini"), c.after);
  }
}

TEST(IniSetKey, UnwritableFileChangesNothing) {
  LmkFilesRig rig;
  // A folder in the file's place can be neither read as lines nor replaced.
  std::string folder = rig.path("config.ini");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  EXPECT_FALSE(ini_set_key(folder.c_str(), "A", "k", "v"));
}

// The result is the folder part of base, up to its last slash or backslash, followed by name. An
// empty name gives an empty result, not the bare folder. With capacity 8, "/abc/" takes five
// characters, "in" two and the terminator the last.
TEST(LmkText, PathBeside) {
  struct Case {
    const char* base;
    const char* name;
    u64 capacity;
    const char* out;
  } cases[] = {
      {"/a/b/keybinds.ini", "input.ini", 64, "/a/b/input.ini"},
      {"c:\\games\\x/y\\input.cfg", "input.ini", 64, "c:\\games\\x/y\\input.ini"},
      {"keybinds.ini", "input.ini", 64, "input.ini"},
      {nullptr, "input.ini", 64, "input.ini"},
      {"/a/b", "", 64, ""},
      {"/abc/x", "input.ini", 8, "/abc/in"},
  };
  for (const Case& c : cases) {
    // The old content shows that the empty result is really written and not just left over.
    char out[64] = "junk";
    path_beside(c.base, c.name, out, c.capacity);
    EXPECT_STREQ(out, c.out) << (c.base ? c.base : "(null)");
  }
}

TEST(LmkText, TrimAndCompare) {
  char text[] = " \t a b \t\r\n";
  EXPECT_STREQ(lmk_trim_blanks(text), "a b");
  // The span is given by length, not by a terminator: ten characters leave out the X and match.
  // Seven characters are only a prefix of the name, which is not equality.
  EXPECT_EQ(lmk_span_equals_nocase("GamepadMapX", 10, "gamepadmap"), 1);
  EXPECT_EQ(lmk_span_equals_nocase("Gamepad", 7, "gamepadmap"), 0);
  LmkFilesRig rig;
  // The explicit length keeps the zero byte, where a plain literal would end after "a". The reader
  // must count all three bytes and add a terminator after them.
  rig.write("f", std::string("a\0b", 3));
  u64 count = 0;
  char* data = lmk_read_text_file(rig.path("f").c_str(), &count);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(data[3], 0);
  free(data);
  EXPECT_EQ(lmk_read_text_file(rig.path("none").c_str(), &count), nullptr);
  // The count still held 3 from the read before, so a failed read must reset it.
  EXPECT_EQ(count, 0u);
}

}  // namespace
