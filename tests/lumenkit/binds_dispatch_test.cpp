// The per-system binding dispatch: which file each platform's operations
// change, the label tables, and the device profiles.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "lumenkit/binds_dispatch.h"
#include "lumenkit/gamepad_map.h"
#include "lumenkit/launcher_ports.h"
#include "lumenkit/lumenkit_files.h"

namespace {

// A launcher for one platform id, on top of the files folder of the base. The launcher points at
// the platform member of this same object, so a copied or moved rig would still point into the old
// one.
struct Rig : LmkFilesRig {
  LmkPlatform platform{};
  std::unique_ptr<LmkLauncher> launcher = std::make_unique<LmkLauncher>();
  explicit Rig(const char* id) {
    platform.id = id;
    launcher->platform = &platform;
  }
  LmkLauncher* l() { return launcher.get(); }
  // Points the binds path at name in the folder.
  void binds(const char* name) { lmk_copy_text(lmk_binds_path, sizeof lmk_binds_path, path(name).c_str()); }
  // Takes the player number from 1, while ports and the arrays in the settings count from 0:
  // player 3 is index 2. The source value 2 means a gamepad; a player moved to the keyboard has 1.
  void gamepad(int n, const char* guid, const char* name = nullptr) {
    lmk_assign_port_device(l(), n - 1, 2, n, name, guid);
  }
};

// Each test over these files writes all of them, not just the system's own, so that a write to
// another system's file is noticed.
const char* const kFiles[] = {"keybinds.ini", "input.cfg", "settings.ini", "runtime_prefs.ini", "input.ini",
                              "config.ini"};
// Holds no binding, so a file that still equals it was not rewritten, and a file that gained even
// one key differs.
constexpr const char* kMarker = "# untouched\n";

struct PlatformCase {
  const char* id;
  const char* file;      // the system's binding file
  const char* changed;   // the files a reset of player 1 and a set may change, space-separated
};

TEST(BindsDispatch, ResetAndSetChangeOnlyTheirSystemsFiles) {
  // PlayStation labels read the pad-binding file, and loading it brings a
  // file of another layout up to date.
  const PlatformCase cases[] = {
      {"psx", "keybinds.ini", "keybinds.ini input.ini"}, {"n64", "input.cfg", "input.cfg"},
      {"nes", "keybinds.ini", "keybinds.ini"},      {"genesis", "settings.ini", "settings.ini"},
      {"gb", "runtime_prefs.ini", "runtime_prefs.ini"}, {"gbc", "runtime_prefs.ini", "runtime_prefs.ini"},
      {"snes", "keybinds.ini", "keybinds.ini config.ini"}, {"gba", "keybinds.ini", "keybinds.ini"},
  };
  for (const PlatformCase& c : cases) {
    SCOPED_TRACE(c.id);
    Rig rig(c.id);
    rig.binds(c.file);
    for (const char* file : kFiles) rig.write(file, kMarker);
    // Both calls run before the files are compared, so the list of a platform is the union of what
    // the reset and the set write. For n64 the reset accounts for the change, since a set there
    // writes nothing in the test of refused calls.
    lmk_binds_reset_player(rig.l(), 1);
    lmk_binds_set(rig.l(), 1, 0, 0, 4);
    for (const char* file : kFiles) {
      // The blanks around both texts make only whole names match: for psx, " input.ini " is found
      // in " keybinds.ini input.ini ", but " input.cfg " is not.
      bool may_change = std::string(" ") .append(c.changed).append(" ").find(std::string(" ") + file + " ") !=
                        std::string::npos;
      if (!may_change) EXPECT_EQ(rig.read(file), kMarker) << file;
      else EXPECT_NE(rig.read(file), kMarker) << file;
    }
  }
}

// Covers players and rows outside a system's range, and operations that belong to another system.
// Game Boy has one player and rows 0 to 7, so player 2 and row 8 are refused; PlayStation rows end
// at 23. The N64 set is refused although its player and row are in range.
TEST(BindsDispatch, OutOfRangeCallsChangeNothing) {
  struct Case {
    const char* id;
    const char* file;
    void (*call)(LmkLauncher*);
  } cases[] = {
      {"gb", "runtime_prefs.ini", [](LmkLauncher* l) { lmk_binds_set(l, 2, 0, 0, 4); }},
      {"gb", "runtime_prefs.ini", [](LmkLauncher* l) { lmk_binds_reset_player(l, 2); }},
      {"gb", "runtime_prefs.ini", [](LmkLauncher* l) { lmk_binds_set(l, 1, 8, 0, 4); }},
      {"gba", "keybinds.ini", [](LmkLauncher* l) { lmk_binds_reset_player(l, 3); }},
      {"snes", "keybinds.ini", [](LmkLauncher* l) { lmk_binds_reset_player(l, 0); }},
      {"genesis", "settings.ini", [](LmkLauncher* l) { lmk_binds_reset_player(l, 3); }},
      {"psx", "keybinds.ini", [](LmkLauncher* l) { lmk_binds_reset_player(l, 9); }},
      {"psx", "keybinds.ini", [](LmkLauncher* l) { lmk_binds_set(l, 1, 24, 0, 4); }},
      {"n64", "input.cfg", [](LmkLauncher* l) { lmk_binds_reset_player(l, 0); }},
      {"n64", "input.cfg", [](LmkLauncher* l) { lmk_binds_set(l, 1, 0, 0, 4); }},
      {"nes", "keybinds.ini", [](LmkLauncher* l) { lmk_binds_reset_player(l, 9); }},
      {"snes", "keybinds.ini", [](LmkLauncher* l) { lmk_binds_psx_save_pad(l, 1); }},
      {"psx", "keybinds.ini", [](LmkLauncher* l) { lmk_binds_snes_save_port(l, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Rig rig(c.id);
    rig.binds(c.file);
    // With a pad assigned, the calls that save a pad have something to save, so an unchanged file
    // shows that the platform was refused and not that the pad was missing.
    rig.gamepad(1, "0300abcd");
    for (const char* file : kFiles) rig.write(file, kMarker);
    c.call(rig.l());
    for (const char* file : kFiles) EXPECT_EQ(rig.read(file), kMarker) << file;
  }
  // A launcher without a platform, and no launcher at all, must be accepted without a crash and
  // without creating a file.
  Rig rig("snes");
  rig.launcher->platform = nullptr;
  lmk_binds_reset_player(rig.l(), 1);
  lmk_binds_refresh_all(rig.l());
  lmk_binds_reset_player(nullptr, 1);
  EXPECT_FALSE(rig.exists("keybinds.ini"));
}

// Rows and config positions are ordered differently. The config lists Back and Start at positions
// 4 and 5 and A at 6, while the rows have A at 4 and Start at 10, so the seventh entry, Rb,
// becomes the label of row 4. Keys that are absent from the file show their defaults, as row 11
// does.
TEST(BindsDispatch, SnesLabelsAndAResetOfOnePlayer) {
  Rig rig("snes");
  rig.write("keybinds.ini", "[player1]\nup = W\na = Q\n\n[player2]\nup = I\n\n[player3]\nup = K\n");
  rig.write("config.ini", "[GamepadMap]\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, Rb\n");
  lmk_binds_refresh_all(rig.l());
  EXPECT_STREQ(rig.l()->key_labels[0][0], "W");
  EXPECT_STREQ(rig.l()->key_labels[0][4], "Q");
  EXPECT_STREQ(rig.l()->key_labels[1][0], "I");
  EXPECT_STREQ(rig.l()->key_labels[0][11], "Right Shift");
  EXPECT_STREQ(rig.l()->key_labels[2][0], "");  // players 3..8 have no labels here
  EXPECT_STREQ(rig.l()->pad_labels[0][0], "D-Pad Up");
  EXPECT_STREQ(rig.l()->pad_labels[0][4], "R1");       // A is config position 6
  EXPECT_STREQ(rig.l()->pad_labels[0][10], "Start");
  EXPECT_STREQ(rig.l()->pad_labels[1][5], "A");       // player 2 has no key: the default B is "A"

  // The captured output is thrown away; this only keeps what the reset prints out of the test log.
  testing::internal::CaptureStdout();
  lmk_binds_reset_player(rig.l(), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(rig.l()->key_labels[0][0], "Up");
  EXPECT_STREQ(rig.l()->key_labels[1][0], "I");
  std::string file = rig.read("keybinds.ini");
  // Resetting player 1 also fills in player 2's missing keys with defaults, but keeps the key that
  // was set there (up is still I). Player 3's section stays as written.
  EXPECT_NE(file.find("[player2]\na       = X\nb       = Z\n"), std::string::npos);
  EXPECT_NE(file.find("[player3]\nup = K\n"), std::string::npos);
  EXPECT_NE(rig.read("config.ini").find("Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A,"),
            std::string::npos);
}

// No file is written first, so these are the defaults. Row 9 is the last one in use; the rows
// after it stay empty and do not read "(unbound)".
TEST(BindsDispatch, GbaShowsTenRows) {
  Rig rig("gba");
  lmk_binds_refresh_player(rig.l(), 2);
  EXPECT_STREQ(rig.l()->key_labels[1][6], "C");  // l
  EXPECT_STREQ(rig.l()->key_labels[1][9], "Right Shift");
  EXPECT_STREQ(rig.l()->key_labels[1][10], "");
}

TEST(BindsDispatch, SnesProfileSaveForgetLoad) {
  Rig rig("snes");
  const std::string original =
      "; settings\n[General]\nFoo = 1\n\n[GamepadMap]\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, "
      "Start, A, B, X, Y, L1, R1\n\n[Other]\nx=y\n";
  rig.write("config.ini", original);
  rig.gamepad(1, "abcd", "My Pad");
  // Above the top of the range on purpose: the profile below has to store 100.
  rig.l()->settings.deadzone_percent[0] = 125;
  lmk_binds_snes_save_port(rig.l(), 1);
  EXPECT_EQ(rig.read("config.ini"),
            original +
                "\n[Controller.abcd]\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, A, B, X, Y, L1, "
                "R1\nDeadzone = 100\nName = My Pad\n");
  // Forgetting empties the values but leaves the section and its keys in place. NameCustom = 0 is
  // added, as the name is no longer one the user chose.
  lmk_binds_snes_forget_pad(rig.l(), 1);
  std::string forgotten = original + "\n[Controller.abcd]\nControls = \nDeadzone = \nName = \nNameCustom = 0\n";
  EXPECT_EQ(rig.read("config.ini"), forgotten);
  // Differs from the expected 10, so the check shows that loading an emptied profile really sets
  // the default. With no layout to copy, the load leaves the file alone, and the name already
  // shown stays.
  rig.l()->settings.deadzone_percent[0] = 40;
  lmk_binds_snes_load_port(rig.l(), 1);
  EXPECT_EQ(rig.read("config.ini"), forgotten);
  EXPECT_EQ(rig.l()->settings.deadzone_percent[0], 10);
  EXPECT_STREQ(rig.l()->pad_name[0], "My Pad");

  lmk_binds_snes_rename(rig.l(), 1, "Renamed");
  EXPECT_STREQ(rig.l()->pad_name[0], "Renamed");
  EXPECT_NE(rig.read("config.ini").find("Name = Renamed\nNameCustom = 1\n"), std::string::npos);
}

// Loading copies the profile's layout into the shared section under the second player's own key,
// ControlsP2. The list has only two entries, so row 0 shows Y from the profile and row 2 falls
// back to the default, D-Pad Left.
TEST(BindsDispatch, SnesLoadTakesTheProfilesLayoutForTheSecondPlayer) {
  Rig rig("snes");
  rig.write("config.ini", "[Controller.ef01]\nControls = Y, X\nDeadzone = 33\nName = Pro\n");
  rig.gamepad(2, "ef01");
  lmk_binds_snes_load_port(rig.l(), 2);
  EXPECT_EQ(rig.l()->settings.deadzone_percent[1], 33);
  EXPECT_STREQ(rig.l()->pad_name[1], "Pro");
  EXPECT_NE(rig.read("config.ini").find("[GamepadMap]\nControlsP2 = Y, X\n"), std::string::npos);
  EXPECT_STREQ(rig.l()->pad_labels[1][0], "Y");
  EXPECT_STREQ(rig.l()->pad_labels[1][2], "D-Pad Left");
  // Without the Deadzone key the deadzone is 10.
  rig.write("config.ini", "[Controller.ef01]\nName = Pro\n");
  lmk_binds_snes_load_port(rig.l(), 2);
  EXPECT_EQ(rig.l()->settings.deadzone_percent[1], 10);
}

// Profiles belong to a pad, not to a player. Players 1 and 3 share pad-a, so two saves give two
// profiles, and forgetting the pad through player 3 frees player 1 as well.
TEST(BindsDispatch, PsxForgetMovesEveryPlayerOnThatPadToTheKeyboard) {
  Rig rig("psx");
  rig.binds("keybinds.ini");
  rig.gamepad(1, "pad-a", "Left");
  rig.gamepad(3, "pad-a", "Left");
  rig.gamepad(2, "pad-b", "Right");
  lmk_binds_psx_save_pad(rig.l(), 1);
  lmk_binds_psx_save_pad(rig.l(), 2);
  EXPECT_EQ(lmk_binds_psx_pad_count(), 2);
  lmk_binds_psx_forget_pad(rig.l(), 3);
  EXPECT_EQ(rig.l()->settings.source[0], 1);
  EXPECT_EQ(rig.l()->settings.source[2], 1);
  EXPECT_STREQ(rig.l()->settings.gamepad_guid[0], "");
  EXPECT_EQ(rig.l()->settings.source[1], 2);
  EXPECT_STREQ(rig.l()->settings.gamepad_guid[1], "pad-b");
  EXPECT_EQ(lmk_binds_psx_pad_count(), 1);
  char id[40], name[64];
  // The list closes up after a removal, so pad-b is now at index 0.
  ASSERT_EQ(lmk_binds_psx_pad_at(0, id, sizeof id, name, sizeof name), 1);
  EXPECT_STREQ(id, "pad-b");
  EXPECT_STREQ(name, "Right");
  EXPECT_EQ(lmk_binds_psx_pad_custom(""), 0);
}

// A pad's own section goes before the shared one, key by key: circle is x from [mapping.pad-7],
// and cross, which that section lacks, is b from [mapping].
TEST(BindsDispatch, PsxPlayerSevenHasNoKeysButPadLabels) {
  Rig rig("psx");
  rig.binds("keybinds.ini");
  rig.write("input.ini", "[mapping]\nls_up = lefty-\ncross = b\n[mapping.pad-7]\ndeadzone = 44\ncircle = x\n"
                         "[gamepads]\npad-7 = Seventh\n");
  rig.gamepad(7, "pad-7");
  // Takes the port counted from 0, unlike the refresh and set calls, which take the player number
  // from 1. Port 6 is player 7.
  lmk_binds_psx_pad_name(rig.l(), 6);
  EXPECT_STREQ(rig.l()->pad_name[6], "Seventh");
  EXPECT_EQ(rig.l()->settings.deadzone_percent[6], 44);
  EXPECT_STREQ(rig.l()->key_labels[6][0], "(unbound)");
  EXPECT_STREQ(rig.l()->key_labels_alt[6][23], "(unbound)");
  EXPECT_STREQ(rig.l()->pad_labels[6][5], "x");
  EXPECT_STREQ(rig.l()->pad_labels[6][6], "b");
  lmk_binds_refresh_player(rig.l(), 1);
  EXPECT_STREQ(rig.l()->key_labels[0][15], "Right Shift");
  EXPECT_STREQ(rig.l()->pad_labels[0][6], "b");

  // Slot 1 is the alternate key, so the file keeps the primary X and lists the new code after it.
  lmk_binds_set(rig.l(), 1, 6, 1, 513);
  EXPECT_STREQ(rig.l()->key_labels_alt[0][6], "Mouse1");
  EXPECT_NE(rig.read("keybinds.ini").find("cross     = X, Mouse1\n"), std::string::npos);
}

// "Gamepad" and an empty name count as no name. The name saved in the file is tried next, and then
// one is built from the last eight characters of the GUID, with an ellipsis if something was cut:
// 0123456789abcdef ends in 89abcdef, while "abc" is short enough to be shown whole. A real name
// such as "Mine" is kept.
TEST(BindsDispatch, PadDisplayNamesAndFallbacks) {
  Rig rig("psx");
  rig.binds("keybinds.ini");
  rig.write("input.ini", "[mapping]\nls_up = lefty-\n[gamepads]\nsaved-guid = From File\n");
  rig.gamepad(1, "saved-guid", "Gamepad");
  rig.gamepad(2, "0123456789abcdef", "");
  rig.gamepad(3, "abc", "Gamepad");
  rig.gamepad(4, "keep", "Mine");
  lmk_binds_psx_pad_names(rig.l());
  EXPECT_STREQ(rig.l()->pad_name[0], "From File");
  EXPECT_STREQ(rig.l()->pad_name[1], "Controller \u202689abcdef");
  EXPECT_STREQ(rig.l()->pad_name[2], "Controller abc");
  EXPECT_STREQ(rig.l()->pad_name[3], "Mine");
  char out[64];
  lmk_pad_fallback_name("", out, sizeof out);
  EXPECT_STREQ(out, "Controller");
}

TEST(BindsDispatch, N64SaveOfAnUnnamedPad) {
  Rig rig("n64");
  rig.binds("input.cfg");
  const char* guid = "030000005e0400008e02000014010000";
  rig.gamepad(1, guid, "Gamepad");
  rig.l()->settings.deadzone_percent[0] = 30;
  // The saved name is the built one, not the generic "Gamepad", and the launcher's own copy
  // changes with it.
  lmk_binds_n64_save_pad(rig.l(), 1);
  EXPECT_STREQ(rig.l()->pad_name[0], "Controller \u202614010000");
  std::string file = rig.read("input.ini");
  EXPECT_NE(file.find(std::string("[gamepads]\n") + guid + " = Controller \u202614010000\n"), std::string::npos);
  EXPECT_NE(file.find("deadzone    = 30\n"), std::string::npos);
  EXPECT_STREQ(rig.l()->key_labels[0][0], "X");
  EXPECT_STREQ(rig.l()->pad_labels[0][2], "lefttrigger+");

  // A pad reset goes to the pad's profile and the shared pad layout; a
  // keyboard player's reset to the keyboard layout.
  lmk_binds_reset_player(rig.l(), 1);
  EXPECT_NE(rig.read("input.cfg").find("pad.A.0=button:0\n"), std::string::npos);
  lmk_binds_n64_rename(rig.l(), 1, "Named");
  EXPECT_STREQ(rig.l()->pad_name[0], "Named");
  lmk_binds_n64_forget_pad(rig.l(), 1);
  EXPECT_EQ(rig.l()->settings.source[0], 1);
  // The leading newline makes this match only a section header at the start of a line, so no pad
  // profile of any name may remain.
  EXPECT_EQ(rig.read("input.ini").find("\n[mapping."), std::string::npos);
}

TEST(BindsDispatch, GenesisGameBoyAndNesLabels) {
  {
    Rig rig("genesis");
    rig.binds("settings.ini");
    // An axis without a sign counts as positive, so axis:0 is leftx+. "none" is a deliberate
    // unbinding, while Right, which has no key at all, gets its default.
    rig.write("settings.ini", "[input.p1]\npad.Up = axis:1:-\npad.Down = none\npad.Left = axis:0\n");
    lmk_binds_refresh_player(rig.l(), 1);
    EXPECT_STREQ(rig.l()->key_labels[0][0], "Up");
    EXPECT_STREQ(rig.l()->pad_labels[0][0], "lefty-");
    EXPECT_STREQ(rig.l()->pad_labels[0][1], "(unbound)");
    EXPECT_STREQ(rig.l()->pad_labels[0][2], "leftx+");
    EXPECT_STREQ(rig.l()->pad_labels[0][3], "dpright");
  }
  {
    Rig rig("gbc");
    rig.binds("runtime_prefs.ini");
    // Once code 82 belongs to row 6, row 0 has no key left, and the alternate key of row 7 is
    // unaffected.
    lmk_binds_set(rig.l(), 1, 6, 0, 82);
    EXPECT_STREQ(rig.l()->key_labels[0][0], "(unbound)");
    EXPECT_STREQ(rig.l()->key_labels[0][6], "Up");
    EXPECT_STREQ(rig.l()->key_labels_alt[0][7], "Right Shift");
    lmk_binds_refresh_player(rig.l(), 2);
    EXPECT_STREQ(rig.l()->key_labels[1][0], "");
  }
  {
    Rig rig("nes");
    rig.binds("keybinds.ini");
    // Opened from inside a running game, the NES labels stay empty and the binding file isn't even
    // created; with the flag cleared, the same calls fill them in.
    rig.l()->opened_in_game = 1;
    lmk_binds_refresh_player(rig.l(), 1);
    lmk_binds_nes_labels(rig.l());
    EXPECT_STREQ(rig.l()->key_labels[0][0], "");
    EXPECT_STREQ(rig.l()->camera_labels[0], "");
    EXPECT_FALSE(rig.exists("keybinds.ini"));
    rig.l()->opened_in_game = 0;
    lmk_binds_refresh_player(rig.l(), 2);
    lmk_binds_nes_labels(rig.l());
    EXPECT_STREQ(rig.l()->key_labels[1][0], "W");
    EXPECT_STREQ(rig.l()->camera_labels[11], "Keypad 0");
    lmk_binds_nes_camera_reset(rig.l());
    EXPECT_STREQ(rig.l()->camera_labels[0], "Keypad 8");
  }
}

}  // namespace
