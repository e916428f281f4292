// pad_binds stores: the file layout, the rewrite triggers and dedupe, value
// parsing, remembered pads and their names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "lumenkit/lumenkit_files.h"
#include "lumenkit/pad_binds.h"

namespace {

// Exercises the pad binding stores against real files: a test writes an input file, calls a
// loader, getter or setter, then compares the returned text or the exact bytes on disk. A store
// stays in memory between calls, so a test that wants the file parsed again calls
// pad_binds_release_all first. Row numbers in the calls follow the [mapping] order below: 0 is up,
// 5 circle, 6 cross, 8 l1 and 23 rs_right, which makes 24 a row out of range. An empty pad
// identifier addresses the shared [mapping] section, any other one the pad's own section.
const char* const kPsxFresh =
    "# PlayStation controller mapping: which gamepad source drives each pad input.\n"
    "# An input is active while any source listed for it is pressed.\n"
    "# Per-device overrides live in the [mapping.<guid>] sections.\n"
    "# [gamepads] lists the pads used before, as GUID = display name.\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n"
    "[mapping]\n"
    "up        = dpup\n"
    "down      = dpdown\n"
    "left      = dpleft\n"
    "right     = dpright\n"
    "triangle  = y\n"
    "circle    = b\n"
    "cross     = a\n"
    "square    = x\n"
    "l1        = leftshoulder\n"
    "l2        = lefttrigger\n"
    "r1        = rightshoulder\n"
    "r2        = righttrigger\n"
    "l3        = leftstick\n"
    "r3        = rightstick\n"
    "start     = start\n"
    "select    = back\n"
    "ls_up     = lefty-\n"
    "ls_down   = lefty+\n"
    "ls_left   = leftx-\n"
    "ls_right  = leftx+\n"
    "rs_up     = righty-\n"
    "rs_down   = righty+\n"
    "rs_left   = rightx-\n"
    "rs_right  = rightx+\n"
    "\n";

TEST(PadBindsFile, PlayStationFromAMissingFile) {
  LmkFilesRig rig;
  // Loading is what creates the file: nothing here calls a write, yet the path must afterwards
  // hold the complete default text, header comments included.
  ASSERT_NE(pad_binds_load(&lmk_psx_pad_spec, rig.path("input.ini").c_str()), nullptr);
  EXPECT_EQ(rig.read("input.ini"), kPsxFresh);
}

// A file that exists but cannot be read (here a folder) is never written
// over, but the defaults the store holds can still be saved elsewhere.
TEST(PadBindsFile, AStoreFromAnUnreadableFileCanBeWrittenToAnother) {
  LmkFilesRig rig;
  const std::string path = rig.path("input.ini");
  // A folder passes an existence check but has no readable text, which sets it apart from a
  // missing file, where defaults would be written at once.
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  PadBindsStore* store = pad_binds_load(&lmk_psx_pad_spec, path.c_str());
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(store->unreadable);
  // Refused for the path that failed to load; the next line shows that the refusal belongs to the
  // path and not to the store.
  EXPECT_FALSE(pad_binds_write(store, path.c_str()));
  EXPECT_TRUE(pad_binds_write(store, rig.path("copy.ini").c_str()));
  // Equality with the fresh text proves that the failed read left plain defaults in the store,
  // with no half-parsed rows.
  EXPECT_EQ(rig.read("copy.ini"), kPsxFresh);
}

// Another target that exists but cannot be read (here larger than a
// binding file may be) is not written over either: what it holds is not
// known, so a rewrite would lose it.
TEST(PadBindsFile, AStoreIsNotWrittenOverATargetItCannotRead) {
  LmkFilesRig rig;
  PadBindsStore* store = pad_binds_load(&lmk_psx_pad_spec, rig.path("input.ini").c_str());
  ASSERT_NE(store, nullptr);
  const std::string big = rig.path("big.ini");
  rig.write("big.ini", "[mine]\nkeep = 1\n");
  // Growing the file to one byte past the limit pads it with zero bytes, so it becomes too large
  // while its first 16 bytes keep the text written above.
  ASSERT_EQ(truncate(big.c_str(), (off_t)kLmkTextFileMax + 1), 0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(pad_binds_write(store, big.c_str()));
  const std::string err = testing::internal::GetCapturedStderr();
  // The message carries the text for EFBIG, so the size check has to report that error and not
  // whatever errno held before.
  EXPECT_NE(err.find("launcher: cannot read " + big + ": " + strerror(EFBIG) + "\n"), std::string::npos) << err;
  struct stat st;
  ASSERT_EQ(stat(big.c_str(), &st), 0);
  // Size and leading text are both checked: a truncating open would change the first, an overwrite
  // in place the second.
  EXPECT_EQ((u64)st.st_size, kLmkTextFileMax + 1);
  EXPECT_EQ(rig.read("big.ini").substr(0, 16), "[mine]\nkeep = 1\n");
}

// The key column grows to 11 characters here, the length of name_custom and stick_right, while the
// PlayStation layout stays at 9. A key is padded to that width before " = ", so "deadzone" gets
// three spaces of padding plus the separator's own.
TEST(PadBindsFile, N64WithAPadUsesTheAutomaticWidth) {
  LmkFilesRig rig;
  std::string path = rig.path("input.ini");
  rig.write("input.ini", "# mine\n");
  // The last two arguments come back as name_custom = 1 and deadzone = 20. The file names no
  // bindings, so both the shared section and the pad's section are written with the default rows.
  // The existing comment line stays on top, and no fresh header is added because the file was
  // already there.
  EXPECT_TRUE(lmk_n64_pad_save_profile(path.c_str(), "0300abcd", "My Pad", 1, 20));
  EXPECT_EQ(rig.read("input.ini"),
            "# mine\n"
            "[gamepads]\n"
            "0300abcd = My Pad\n"
            "\n"
            "[mapping]\n"
            "a           = a\n"
            "b           = b\n"
            "z           = lefttrigger+\n"
            "start       = start\n"
            "dpad_up     = dpup\n"
            "dpad_down   = dpdown\n"
            "dpad_left   = dpleft\n"
            "dpad_right  = dpright\n"
            "l           = leftshoulder\n"
            "r           = rightshoulder\n"
            "c_up        = righty-\n"
            "c_down      = righty+\n"
            "c_left      = rightx-\n"
            "c_right     = rightx+\n"
            "stick_up    = lefty-\n"
            "stick_down  = lefty+\n"
            "stick_left  = leftx-\n"
            "stick_right = leftx+\n"
            "\n"
            "[mapping.0300abcd]\n"
            "deadzone    = 20\n"
            "name_custom = 1\n"
            "a           = a\n"
            "b           = b\n"
            "z           = lefttrigger+\n"
            "start       = start\n"
            "dpad_up     = dpup\n"
            "dpad_down   = dpdown\n"
            "dpad_left   = dpleft\n"
            "dpad_right  = dpright\n"
            "l           = leftshoulder\n"
            "r           = rightshoulder\n"
            "c_up        = righty-\n"
            "c_down      = righty+\n"
            "c_left      = rightx-\n"
            "c_right     = rightx+\n"
            "stick_up    = lefty-\n"
            "stick_down  = lefty+\n"
            "stick_left  = leftx-\n"
            "stick_right = leftx+\n"
            "\n");
}

TEST(PadBindsFile, RoundTripKeepsForeignLinesWithoutBlanksOrCarriageReturns) {
  LmkFilesRig rig;
  std::string path = rig.path("input.ini");
  // The input combines the awkward cases: carriage returns, blank lines, a capitalised [Mapping],
  // a mixed-case identifier and a foreign section standing between two known ones.
  rig.write("input.ini",
            "# top comment\r\n"
            "\r\n"
            "[controller]\r\n"
            "enabled = true\r\n"
            "\r\n"
            "[Mapping]\r\n"
            "up = dpup\r\n"
            "ls_up = lefty-\r\n"
            "cross = b\r\n"
            "\r\n"
            "[gamepads]\r\n"
            "AbCd1234ef = Old Name\r\n"
            "[other]\r\n"
            "; kept\r\n"
            "[mapping.abcd1234ef]\r\n"
            "deadzone = 30\r\n"
            "circle = a\r\n");
  // The file has the current layout and nothing to dedupe: loading leaves it.
  std::string before = rig.read("input.ini");
  // The first query loads the file. AbCd1234ef in [gamepads] and abcd1234ef in the section name
  // count as one pad, so identifiers are matched without regard to case.
  EXPECT_EQ(lmk_psx_pad_count(path.c_str()), 1);
  EXPECT_EQ(rig.read("input.ini"), before);

  // Changing a name forces the rewrite that loading did not need, so the new layout can be seen.
  EXPECT_TRUE(lmk_psx_pad_set_name(path.c_str(), "abcd1234ef", "New Name"));
  std::string after = rig.read("input.ini");
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. Foreign lines come first in their old order, so [other] moves ahead of [gamepads], and
  // the identifier is written in lower case.
  EXPECT_EQ(after.rfind("# top comment\n[controller]\nenabled = true\n[other]\n; kept\n[gamepads]\n"
                        "abcd1234ef = New Name\n\n[mapping]\nup        = dpup\n",
                        0),
            0u)
      << after;
  EXPECT_EQ(after.find('\r'), std::string::npos);
  EXPECT_NE(after.find("cross     = b\n"), std::string::npos);
  // The deadzone from the file survives the rename. name_custom is longer than the nine-character
  // column and is therefore written without padding.
  EXPECT_NE(after.find("[mapping.abcd1234ef]\ndeadzone  = 30\nname_custom = 1\n"), std::string::npos);

  // Read back by a fresh store: the same values, and the same bytes when
  // written again.
  pad_binds_release_all();
  char text[48];
  // Row 5, circle, has its own value in the pad's section. Row 6, cross, had none there, so the b
  // read next comes from the file's [mapping] and not from the built-in default a.
  lmk_psx_pad_binding_text(path.c_str(), "abcd1234ef", 5, text, sizeof text);
  EXPECT_STREQ(text, "a");
  lmk_psx_pad_binding_text(path.c_str(), "abcd1234ef", 6, text, sizeof text);
  EXPECT_STREQ(text, "b");
  EXPECT_EQ(lmk_psx_pad_deadzone(path.c_str(), "abcd1234ef"), 30);
  lmk_psx_pad_custom_name(path.c_str(), "abcd1234ef", text, sizeof text);
  EXPECT_STREQ(text, "New Name");
  // Setting the same name again must reproduce the file byte for byte; otherwise each save would
  // let the layout drift.
  EXPECT_TRUE(lmk_psx_pad_set_name(path.c_str(), "abcd1234ef", "New Name"));
  EXPECT_EQ(rig.read("input.ini"), after);
}

struct DedupeCase {
  const char* what;
  const PadBindsSpec* spec;
  const char* file;
  // True when loading alone is expected to change the file on disk.
  bool rewritten;
  // One row checked after loading, as an index into the spec's actions, with the text it must
  // show.
  int row;
  const char* shown;
};

// The PlayStation cases carry an ls_up line because a file without any ls_ line counts as the
// older layout and is rewritten for that reason alone. A duplicate can also involve a default:
// with dpad_left = dpright, the unlisted dpad_right already holds dpright, so row 6 returns to
// dpleft. Duplicates outside the d-pad rows are left as the user set them.
TEST(PadBindsFile, DedupeAndLayoutUpgrade) {
  const DedupeCase cases[] = {
      {"up and down both dpdown", &lmk_psx_pad_spec, "[mapping]\nup = dpdown\ndown = dpdown\nls_up = lefty-\n", true, 0,
       "dpup"},
      {"a swap is left alone", &lmk_psx_pad_spec, "[mapping]\nup = dpdown\ndown = dpup\nls_up = lefty-\n", false, 0,
       "dpdown"},
      {"a duplicate outside the d-pad rows stays", &lmk_psx_pad_spec,
       "[mapping]\ntriangle = b\ncircle = b\nls_up = lefty-\n", false, 4, "b"},
      {"N64 d-pad rows", &lmk_n64_pad_spec, "[mapping]\ndpad_left = dpright\n", true, 6, "dpleft"},
      {"N64 rows before the d-pad are not deduped", &lmk_n64_pad_spec, "[mapping]\na = b\n", false, 0, "b"},
      {"no ls_ line: rewritten with all rows", &lmk_psx_pad_spec, "[controller]\n\nenabled = true\n[mapping]\nup = dpup\n",
       true, 23, "rightx+"},
  };
  for (const DedupeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new rig for each case unloads the stores, so a spec used by the previous case parses its
    // own file.
    LmkFilesRig rig;
    std::string path = rig.path("input.ini");
    rig.write("input.ini", c.file);
    char text[48];
    // This getter triggers the load, and with it any rewrite, before the file is compared below.
    pad_binds_get(c.spec, path.c_str(), "", c.row, text, sizeof text);
    EXPECT_STREQ(text, c.shown);
    std::string now = rig.read("input.ini");
    EXPECT_EQ(now != c.file, c.rewritten) << now;
    if (!c.rewritten) continue;
    // Stable afterwards: a fresh load of the rewritten file writes nothing.
    pad_binds_release_all();
    // The release above matters: with the store still in memory, the load would not parse this
    // text and the comparison would prove nothing.
    rig.write("input.ini", now);
    pad_binds_load(c.spec, path.c_str());
    EXPECT_EQ(rig.read("input.ini"), now);
  }
}

TEST(PadBindsFile, OlderLayoutKeepsItsForeignSectionsWithoutBlankLines) {
  LmkFilesRig rig;
  // No ls_ line, so loading upgrades the layout. The blank lines inside and after [controller]
  // must go, while its content stays ahead of [mapping].
  rig.write("input.ini", "[controller]\n\nenabled = true\n\n[mapping]\nup = dpup\n");
  pad_binds_load(&lmk_psx_pad_spec, rig.path("input.ini").c_str());
  std::string now = rig.read("input.ini");
  EXPECT_EQ(now.rfind("[controller]\nenabled = true\n[mapping]\nup        = dpup\n", 0), 0u) << now;
  // A row the old file never mentioned is filled in with its default.
  EXPECT_NE(now.find("rs_right  = rightx+\n"), std::string::npos);
}

TEST(PadBindsValues, ParsingAndClamping) {
  LmkFilesRig rig;
  std::string path = rig.path("input.ini");
  // The [mapping.hi] section appears twice on purpose, with [gamepads] between the halves; both
  // halves belong to the same pad.
  rig.write("input.ini",
            "[mapping]\n"
            "up = None\n"
            "down = DISABLED\n"
            "l1 = LeftShoulder, a\n"
            "ls_up = lefty-\n"
            "[mapping.hi]\n"
            "deadzone = 150\n"
            "cross = \n"
            "[mapping.lo]\n"
            "deadzone = -5\n"
            "name = From Section\n"
            "[gamepads]\n"
            "hi = Listed\n"
            "[mapping.hi]\n"
            "name = Ignored\n");
  char text[48];
  const char* p = path.c_str();
  lmk_psx_pad_binding_text(p, "", 0, text, sizeof text);
  EXPECT_STREQ(text, "dpup");  // "none" in [mapping] falls back to the default
  // Of the two sources listed for l1 the first is kept, and its mixed-case spelling is shown in
  // lower case.
  lmk_psx_pad_binding_text(p, "", 8, text, sizeof text);
  EXPECT_STREQ(text, "leftshoulder");
  lmk_psx_pad_binding_text(p, "hi", 6, text, sizeof text);
  EXPECT_STREQ(text, "a");  // empty override shows the [mapping] row
  // One past the last of the 24 rows: the getter answers with the unbound text instead of reading
  // beyond the table.
  lmk_psx_pad_binding_text(p, "hi", 24, text, sizeof text);
  EXPECT_STREQ(text, "(unbound)");
  // File values are clamped to 0..100, so 150 becomes 100 and -5 becomes 0. A pad without a
  // section gets the default of 10.
  EXPECT_EQ(lmk_psx_pad_deadzone(p, "hi"), 100);
  EXPECT_EQ(lmk_psx_pad_deadzone(p, "lo"), 0);
  EXPECT_EQ(lmk_psx_pad_deadzone(p, "unknown"), 10);
  // The [gamepads] entry wins even though the section's name line comes later in the file; pad lo
  // has no such entry, so its section name is used.
  lmk_psx_pad_custom_name(p, "hi", text, sizeof text);
  EXPECT_STREQ(text, "Listed");
  lmk_psx_pad_custom_name(p, "lo", text, sizeof text);
  EXPECT_STREQ(text, "From Section");

  // Written back: "none" for the emptied rows, one source only.
  EXPECT_TRUE(lmk_psx_pad_save_profile(p, "lo", "", 0, -1));
  std::string now = rig.read("input.ini");
  // The getter showed dpup for row 0, but that was a fallback at display time. The store still
  // holds an empty row, and writing must keep it as none.
  EXPECT_NE(now.find("[mapping]\nup        = none\ndown      = none\n"), std::string::npos) << now;
  EXPECT_NE(now.find("l1        = leftshoulder\n"), std::string::npos);
  // A negative deadzone passed to a save selects the default of 10, unlike the -5 in the file,
  // which was clamped to 0.
  EXPECT_NE(now.find("[mapping.lo]\ndeadzone  = 10\n"), std::string::npos);
  EXPECT_NE(now.find("[mapping.hi]\ndeadzone  = 100\n"), std::string::npos);
  EXPECT_TRUE(lmk_psx_pad_save_profile(p, "lo", "", 0, 250));
  EXPECT_EQ(lmk_psx_pad_deadzone(p, "lo"), 100);
}

TEST(PadBindsPads, SixteenPadsAtMost) {
  LmkFilesRig rig;
  std::string path = rig.path("input.ini");
  // g0 to g15 fill the table; each call adds a pad, because setting a name for an unknown
  // identifier remembers it.
  for (int i = 0; i < 16; i++) EXPECT_TRUE(lmk_psx_pad_set_name(path.c_str(), ("g" + std::to_string(i)).c_str(), "P"));
  EXPECT_FALSE(lmk_psx_pad_set_name(path.c_str(), "g16", "P"));
  // Reset fails for the same reason as the rename: g16 is not remembered and there is no place
  // left to add it.
  EXPECT_FALSE(lmk_psx_pad_reset(path.c_str(), "g16"));
  EXPECT_EQ(lmk_psx_pad_count(path.c_str()), 16);
  EXPECT_TRUE(lmk_psx_pad_forget(path.c_str(), "g3"));
  EXPECT_FALSE(lmk_psx_pad_forget(path.c_str(), "g3"));
  // Forgetting g3 freed one place, which g16 now takes, so the count is 16 again.
  EXPECT_TRUE(lmk_psx_pad_set_name(path.c_str(), "g16", "P"));
  EXPECT_EQ(lmk_psx_pad_count(path.c_str()), 16);
}

TEST(PadBindsPads, FifthSpecFindsNoStore) {
  LmkFilesRig rig;
  const char* actions[] = {"fire"};
  const char* defaults[] = {"a"};
  PadBindsSpec specs[3];
  // The specs have equal contents on purpose. They still take separate stores, so a store belongs
  // to the address of a spec, not to its values.
  for (PadBindsSpec& spec : specs) spec = {actions, defaults, 1, 0, 7, 0, nullptr, nullptr, 0};
  PadBindsSpec fifth = {actions, defaults, 1, 0, 7, 0, nullptr, nullptr, 0};
  // The PlayStation spec and the three local ones use up the four stores.
  ASSERT_NE(pad_binds_store_for(&lmk_psx_pad_spec), nullptr);
  for (PadBindsSpec& spec : specs) ASSERT_NE(pad_binds_store_for(&spec), nullptr);
  std::string path = rig.path("fifth.ini");
  testing::internal::CaptureStderr();
  // Without a store, the deadzone falls back to the 7 given in the spec, while bindings read as
  // unbound, the count is 0 and changes fail.
  EXPECT_EQ(pad_binds_deadzone(&fifth, path.c_str(), "x"), 7);
  char text[48];
  pad_binds_get(&fifth, path.c_str(), "x", 0, text, sizeof text);
  EXPECT_STREQ(text, "(unbound)");
  EXPECT_EQ(pad_binds_pad_count(&fifth, path.c_str()), 0);
  EXPECT_FALSE(pad_binds_rename(&fifth, path.c_str(), "x", "n"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[pad_binds] no free store for spec"), std::string::npos);
  EXPECT_NE(err.find("raise LMK_PAD_MAX_STORES"), std::string::npos);
  EXPECT_FALSE(rig.exists("fifth.ini"));
  // The stores stay bound to their specs.
  EXPECT_EQ(pad_binds_store_for(&specs[0]), pad_binds_store_for(&specs[0]));
}

TEST(PadBindsPads, DisplayNamesOfRememberedPads) {
  LmkFilesRig rig;
  std::string path = rig.path("input.ini");
  const char* p = path.c_str();
  // Saving three profiles remembers three pads in this order, and the order gives the indexes used
  // below. Their custom flag is 0, so a generic or empty name may be replaced for display.
  lmk_psx_pad_save_profile(p, "03000000de280000ff11000001000000", "Gamepad", 0, 10);
  lmk_psx_pad_save_profile(p, "abc", "", 0, 10);
  lmk_psx_pad_save_profile(p, "def", "Stick", 0, 10);
  char guid[40], name[64];
  ASSERT_EQ(lmk_psx_pad_device_label(p, 0, guid, sizeof guid, name, sizeof name), 1);
  EXPECT_STREQ(guid, "03000000de280000ff11000001000000");
  // The escape takes exactly four hex digits, 2026, an ellipsis. The 01000000 after it is plain
  // text: the last eight characters of the identifier, which tell two pads with a generic name
  // apart.
  EXPECT_STREQ(name, "Controller \u202601000000");
  ASSERT_EQ(lmk_psx_pad_device_label(p, 1, guid, sizeof guid, name, sizeof name), 1);
  EXPECT_STREQ(name, "Controller");
  // A null name buffer of size 0 is accepted when the caller wants just the identifier.
  ASSERT_EQ(lmk_psx_pad_device_label(p, 2, guid, sizeof guid, nullptr, 0), 1);
  EXPECT_STREQ(guid, "def");
  EXPECT_EQ(lmk_psx_pad_device_label(p, 3, guid, sizeof guid, name, sizeof name), 0);
}

TEST(PadBindsPads, NamesAndIdentifiersStayOnOneLine) {
  LmkFilesRig rig;
  std::string path = rig.path("input.ini");
  // Written unchanged, the line breaks would turn the rest of the name into a real [mapping]
  // header and an up = a line. They are removed, not replaced, so ab and cd join to abcd.
  EXPECT_TRUE(lmk_psx_pad_set_name(path.c_str(), "ab\ncd", "Evil\n[mapping]\nup = a"));
  pad_binds_release_all();
  EXPECT_EQ(lmk_psx_pad_count(path.c_str()), 1);
  char guid[40], name[64];
  lmk_psx_pad_device_label(path.c_str(), 0, guid, sizeof guid, name, sizeof name);
  EXPECT_STREQ(guid, "abcd");
  EXPECT_STREQ(name, "Evil[mapping]up = a");
  char text[48];
  // Still the default: the up = a inside the name never became a binding.
  lmk_psx_pad_binding_text(path.c_str(), "", 0, text, sizeof text);
  EXPECT_STREQ(text, "dpup");
}

TEST(PadBindsPads, ResetAndForget) {
  LmkFilesRig rig;
  std::string path = rig.path("input.ini");
  rig.write("input.ini", "[mapping]\nls_up = lefty-\n[mapping.g1]\ncross = x\n");
  char text[48];
  lmk_psx_pad_binding_text(path.c_str(), "g1", 6, text, sizeof text);
  EXPECT_STREQ(text, "x");
  // Reset drops the pad's override, so cross shows the shared row again, here the default a. The
  // pad itself stays remembered until it is forgotten.
  EXPECT_TRUE(lmk_psx_pad_reset(path.c_str(), "g1"));
  lmk_psx_pad_binding_text(path.c_str(), "g1", 6, text, sizeof text);
  EXPECT_STREQ(text, "a");
  EXPECT_EQ(lmk_psx_pad_name_custom(path.c_str(), "g1"), 0);
  EXPECT_TRUE(lmk_psx_pad_forget(path.c_str(), "g1"));
  EXPECT_EQ(rig.read("input.ini").find("[mapping.g1]"), std::string::npos);
  // The same path is served from memory; another path reloads.
  rig.write("input.ini", "[mapping.g2]\n");
  // The file on disk now lists g2, yet the count is 0, because the store for this path is not read
  // again.
  EXPECT_EQ(lmk_psx_pad_count(path.c_str()), 0);
  std::string other = rig.path("other.ini");
  rig.write("other.ini", "[mapping.g2]\nls_up = lefty-\n");
  EXPECT_EQ(lmk_psx_pad_count(other.c_str()), 1);
  char out[64];
  // The extension is replaced and the folder kept.
  lmk_n64_pad_ini_path("/x/input.cfg", out, sizeof out);
  EXPECT_STREQ(out, "/x/input.ini");
}

}  // namespace
