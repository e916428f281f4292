// The per-system binding files: defaults, write and read back, and each
// module's own rules.
#include <gtest/gtest.h>

#include <string>

#include "lumenkit/lumenkit_files.h"

namespace {

// --- PlayStation keybinds.ini ----------------------------------------------

TEST(PsxKeymap, DefaultsWrittenAtLoadReadBackEqual) {
  LmkFilesRig rig;
  std::string path = rig.path("keybinds.ini");
  // The file does not exist yet, so this one call both answers with the default and writes the
  // file read on the next line. Input 14 is start, and 40 is the USB HID code of Return.
  EXPECT_EQ(lmk_psx_keymap_get(path.c_str(), 0, 14, 0), 40);
  std::string file = rig.read("keybinds.ini");
  EXPECT_EQ(file.find("#"), 0u);
  // Input names are padded to ten columns before the equals sign, so these searches pin the layout
  // as well as the values. An unbound input is written out as None instead of being left out.
  EXPECT_NE(file.find("[player5]\nup        = Up\n"), std::string::npos);
  EXPECT_NE(file.find("select    = Right Shift\n"), std::string::npos);
  EXPECT_NE(file.find("rs_right  = None\n"), std::string::npos);
  // Without this the gets below could answer from the table already in memory, and the written
  // file would not be tested at all.
  lmk_unload_all_tables();
  // The last argument picks the slot: 0 is the primary key, 1 the secondary. The defaults bind no
  // secondary key, and an unbound slot reads as 0.
  for (int player = 0; player < kLmkPsxPlayers; player++)
    for (int input = 0; input < kLmkPsxInputs; input++)
      EXPECT_EQ(lmk_psx_keymap_get(path.c_str(), player, input, 1), 0);
  // Player index 4 is the section [player5], and input 4 is triangle, whose default A has HID code
  // 4.
  EXPECT_EQ(lmk_psx_keymap_get(path.c_str(), 4, 4, 0), 4);
  // Loading a complete file must not rewrite it, so the bytes are the same as before the reload.
  EXPECT_EQ(rig.read("keybinds.ini"), file);
  // Players run from 0 to 4 and inputs from 0 to 23. One past either end gives 0, which a caller
  // cannot tell from an unbound input.
  EXPECT_EQ(lmk_psx_keymap_get(path.c_str(), 5, 0, 0), 0);
  EXPECT_EQ(lmk_psx_keymap_get(path.c_str(), 0, 24, 0), 0);
}

TEST(PsxKeymap, SecondaryKeysAndMouseButtons) {
  LmkFilesRig rig;
  std::string path = rig.path("keybinds.ini");
  rig.write("keybinds.ini", "[player1]\ncross = X, Mouse1\ncircle = lmb\n");
  // Input 6 is cross. The comma splits primary from secondary: X is HID code 27, and mouse buttons
  // start above the keyboard codes at 512 plus the button number, so Mouse1 is 513. The name lmb
  // means the same button.
  EXPECT_EQ(lmk_psx_keymap_get(path.c_str(), 0, 6, 0), 27);
  EXPECT_EQ(lmk_psx_keymap_get(path.c_str(), 0, 6, 1), 513);
  EXPECT_EQ(lmk_psx_keymap_get(path.c_str(), 0, 5, 0), 513);
  EXPECT_TRUE(lmk_psx_keymap_save(path.c_str()));
  EXPECT_NE(rig.read("keybinds.ini").find("cross     = X, Mouse1\n"), std::string::npos);
  // A primary set to the input's secondary clears the secondary.
  EXPECT_TRUE(lmk_psx_keymap_set(path.c_str(), 0, 6, 0, 513));
  EXPECT_EQ(lmk_psx_keymap_get(path.c_str(), 0, 6, 1), 0);
  // The set has reached the file without a separate save. With the secondary cleared, the line
  // holds one name and no comma.
  EXPECT_NE(rig.read("keybinds.ini").find("cross     = Mouse1\n"), std::string::npos);
  // The rule works in both directions: Mouse1 is now the primary, so choosing it as secondary
  // clears the primary. The slot set last keeps the key, and an input may end up with a secondary
  // alone.
  EXPECT_TRUE(lmk_psx_keymap_set(path.c_str(), 0, 6, 1, 513));
  EXPECT_EQ(lmk_psx_keymap_get(path.c_str(), 0, 6, 0), 0);
  EXPECT_FALSE(lmk_psx_keymap_set(path.c_str(), 5, 6, 1, 513));
}

TEST(PsxKeymap, CountRuleAndEmptyPlayers) {
  // Here code is the primary key expected after loading, and replaced tells whether the load
  // rewrote the file. In the first case start = A does not count as a binding, so the defaults
  // replace the file and start reads 40. Adding triangle = Q is enough to keep the file, and start
  // then reads 4. The all-None player gets defaults in memory while the file stays as it was.
  struct Case {
    const char* what;
    const char* file;
    bool replaced;
    int player, input, code;
  } cases[] = {
      {"only uncounted inputs", "[player1]\nstart = A\nselect = B\n", true, 0, 14, 40},
      {"one counted input keeps the file", "[player1]\ntriangle = Q\nstart = A\n", false, 0, 14, 4},
      {"unmentioned players keep the defaults", "[player1]\ntriangle = Q\n", false, 1, 4, 4},
      {"a player of all None gets the default primaries",
       "[player2]\ntriangle = None\n[player1]\nup=None\ndown=None\nleft=None\nright=None\ntriangle=None\ncircle=None\n"
       "cross=None\nsquare=None\nl1=None\nl2=None\nr1=None\nr2=None\nl3=None\nr3=None\nstart=None\nselect=None\n"
       "ls_up=None\nls_down=None\nls_left=None\nls_right=None\nrs_up=None\nrs_down=None\nrs_left=None\nrs_right=None\n",
       false, 0, 4, 4},
      {"player 6 is no player", "[player6]\ntriangle = Q\n", true, 0, 4, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LmkFilesRig rig;
    std::string path = rig.path("keybinds.ini");
    rig.write("keybinds.ini", c.file);
    // The get triggers the load, so it has to run before the file is compared on the next line.
    EXPECT_EQ(lmk_psx_keymap_get(path.c_str(), c.player, c.input, 0), c.code);
    EXPECT_EQ(rig.read("keybinds.ini") != c.file, c.replaced);
  }
  // Lookup accepts other spellings than the ones the writer uses, such as mouse5 beside Mouse1.
  // The right button is number 3, so rmb is 512 + 3 = 515. An unknown name gives 0, the same value
  // as no key.
  EXPECT_EQ(lmk_psx_key_from_name("LAlt"), 226);
  EXPECT_EQ(lmk_psx_key_from_name("mouse5"), 517);
  EXPECT_EQ(lmk_psx_key_from_name("rmb"), 515);
  EXPECT_EQ(lmk_psx_key_from_name("Space"), 44);
  EXPECT_EQ(lmk_psx_key_from_name("nothing"), 0);
}

// --- N64 input.cfg ------------------------------------------------------------

TEST(N64Input, DefaultsWriteReadEqual) {
  LmkFilesRig rig;
  std::string path = rig.path("input.cfg");
  // Device 0 is the keyboard and device 1 the pad. With no file present, resetting one device
  // still writes the lines of both, as the pad lines below show.
  EXPECT_TRUE(lmk_n64_input_reset(path.c_str(), 0));
  std::string file = rig.read("input.cfg");
  // A line reads device.input.slot=kind:code. Z has two default keys, left shift (225) and space
  // (44), and so takes two lines.
  EXPECT_NE(file.find("\nkb.A.0=key:27\nkb.B.0=key:29\nkb.Z.0=key:225\nkb.Z.1=key:44\n"), std::string::npos);
  EXPECT_NE(file.find("\npad.A.0=button:0\n"), std::string::npos);
  EXPECT_NE(file.find("\npad.Z.1=axis+:5\n"), std::string::npos);
  EXPECT_NE(file.find("\npad.C_UP.0=axis-:3\n"), std::string::npos);
  // An empty slot gets no line, so A, with one default key, has nothing for slot 1.
  EXPECT_EQ(file.find("kb.A.1"), std::string::npos);
  lmk_unload_all_tables();
  i32 kind, code;
  // Input 3 is START, and its second default key, 88, is the keypad's Enter. Kind 1 marks a
  // keyboard key.
  lmk_n64_input_get(path.c_str(), 0, 3, 1, &kind, &code);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(code, 88);
  EXPECT_TRUE(lmk_n64_input_reset(path.c_str(), 1));
  EXPECT_EQ(rig.read("input.cfg"), file);
  // For a device that does not exist the outputs are still written, with the empty binding: kind 0
  // and code -1.
  lmk_n64_input_get(path.c_str(), 2, 0, 0, &kind, &code);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(code, -1);
  EXPECT_FALSE(lmk_n64_input_reset(path.c_str(), 2));
}

TEST(N64Input, SlotOrderKindsAndSkippedLines) {
  LmkFilesRig rig;
  std::string path = rig.path("input.cfg");
  // A line that the parser rejects leaves its slot at the default, so A still reads 27 below
  // despite two attempts to set it. A slot 0 line also empties slot 1: Z loses its default space,
  // and START loses the key:5 read just before.
  rig.write("input.cfg",
            "kb.Z.0=key:4\n"          // slot 0 alone: no second binding
            "kb.START.1=key:5\n"      // slot 1 before slot 0 is lost
            "kb.START.0=key:6\n"
            "pad.B.0=button:0\n"
            " kb.A.0=key:9\n"         // no skipping of leading blanks
            "kb.a.0=key:9\n"          // input names are upper case
            "kb.L.0=keys:9\n"         // unknown field: slot unchanged
            "kb.R.0=none\n"
            "kb.C_UP.2=key:9\n"
            "kb.C_UP=key:9\n");
  struct Case {
    int device, input, slot, kind, code;
    const char* label;
  } cases[] = {
      {0, 2, 0, 1, 4, "A"},          {0, 2, 1, 0, -1, "\u2014"},   {0, 3, 0, 1, 6, "C"},
      {0, 3, 1, 0, -1, "\u2014"},    {1, 1, 0, 2, 0, "A"},         {0, 0, 0, 1, 27, "X"},
      {0, 8, 0, 1, 20, "Q"},         {0, 9, 0, 0, -1, "\u2014"},   {0, 10, 0, 1, 12, "I"},
      {1, 2, 1, 3, 5, "RT"},
  };
  for (const Case& c : cases) {
    // The odd starting values show that the get fills both outputs even when the slot is empty.
    i32 kind = 99, code = 99;
    lmk_n64_input_get(path.c_str(), c.device, c.input, c.slot, &kind, &code);
    EXPECT_EQ(kind, c.kind) << c.device << "." << c.input << "." << c.slot;
    EXPECT_EQ(code, c.code) << c.device << "." << c.input << "." << c.slot;
    char label[32];
    lmk_n64_input_label(kind, code, label, sizeof label);
    EXPECT_STREQ(label, c.label);
  }
  EXPECT_TRUE(lmk_n64_input_reset(path.c_str(), 0));
  std::string file = rig.read("input.cfg");
  EXPECT_NE(file.find("pad.B.0=button:0\npad.Z.0"), std::string::npos);  // pad kept, no line for empty slots
}

TEST(N64Input, Labels) {
  // Kinds 2 to 4 name standard gamepad controls and fall back to Button, Axis+ or Axis- when the
  // code has no name, as with button 15. Kinds 5 to 7 show plain numbers. Kind 0 and the unknown
  // kind 8 both give the dash.
  struct Case {
    i32 kind, code;
    const char* label;
  } cases[] = {
      {1, 4, "A"},           {1, 0, "Key 0"},         {2, 14, "D-Pad Right"}, {2, 15, "Button"},
      {3, 1, "L-Stick Down"}, {4, 3, "R-Stick Up"},   {4, 4, "LT"},           {3, 6, "Axis+"},
      {4, -1, "Axis-"},      {5, 3, "Btn 3"},         {6, 2, "Axis 2+"},      {7, 1, "Axis 1-"},
      {0, 0, "\u2014"},      {8, 0, "\u2014"},
  };
  for (const Case& c : cases) {
    char label[32];
    lmk_n64_input_label(c.kind, c.code, label, sizeof label);
    EXPECT_STREQ(label, c.label) << c.kind << ":" << c.code;
  }
}

// --- NES keybinds.ini -----------------------------------------------------------

TEST(NesKeybinds, MissingFileIsWrittenWholeAndReadsBackEqual) {
  LmkFilesRig rig;
  std::string path = rig.path("keybinds.ini");
  // Input indices run up, down, left, right, a, b, start, select, although the file lists a and b
  // first. Index 7 is therefore select, whose default backslash has code 49.
  EXPECT_EQ(lmk_nes_keybind_get(path.c_str(), 0, 7), 49);
  std::string file = rig.read("keybinds.ini");
  EXPECT_EQ(file.rfind("# NES Controller Keybinds\n", 0), 0u);
  EXPECT_NE(file.find("[player1]\na = Z\nb = X\nselect = \\\nstart = Return\nup = Up\n"), std::string::npos);
  EXPECT_NE(file.find("[zapper]\n"), std::string::npos);
  EXPECT_NE(file.find("mouse = true\n"), std::string::npos);
  EXPECT_NE(file.find("crosshair = true\n\n[camera]\n"), std::string::npos);
  EXPECT_NE(file.find("toggle = Keypad 0\n"), std::string::npos);
  EXPECT_NE(file.find("[gamepad2]\na = a,b\n"), std::string::npos);
  EXPECT_EQ(file.find("[player3]"), std::string::npos);
  lmk_unload_all_tables();
  // Player 2 has the backslash on start, index 6, while player 1 has it on select. The defaults
  // share that key between the players.
  EXPECT_EQ(lmk_nes_keybind_get(path.c_str(), 1, 6), 49);
  // Camera keys are indexed in file order, from look_up at 0 to toggle at 11. Keypad 0 has code
  // 98.
  EXPECT_EQ(lmk_nes_camera_key(path.c_str(), 11), 98);
  EXPECT_EQ(lmk_nes_keybind_get(path.c_str(), 2, 0), 0);
  EXPECT_EQ(rig.read("keybinds.ini"), file);
}

TEST(NesKeybinds, CameraSectionAddedAndZapperValues) {
  LmkFilesRig rig;
  std::string path = rig.path("keybinds.ini");
  rig.write("keybinds.ini", "[player1]\nA = Q\n[zapper]\nmouse = FALSE\ncrosshair = Yes\n");
  // This get loads the file, and the load appends the missing [camera] section. The text before it
  // stays byte for byte, and the upper case A is accepted as input a.
  EXPECT_EQ(lmk_nes_keybind_get(path.c_str(), 0, 4), 20);
  EXPECT_EQ(rig.read("keybinds.ini"),
            "[player1]\nA = Q\n[zapper]\nmouse = FALSE\ncrosshair = Yes\n\n[camera]\n"
            "look_up = Keypad 8\nlook_down = Keypad 2\nlook_left = Keypad 4\nlook_right = Keypad 6\n"
            "roll_left = Keypad 7\nroll_right = Keypad 9\nzoom_in = Keypad +\nzoom_out = Keypad -\n"
            "sprite_smaller = Keypad 1\nsprite_larger = Keypad 3\nreset = Keypad 5\ntoggle = Keypad 0\n");
  // Both start at the opposite of the expected result, so a call that left either output alone
  // would fail.
  int mouse = 1, crosshair = 0;
  lmk_nes_zapper_get(path.c_str(), &mouse, &crosshair);
  EXPECT_EQ(mouse, 0);
  EXPECT_EQ(crosshair, 1);
  for (const char* value : {"TRUE", "1", "yes", "false", "0", "on"}) {
    // The table must be dropped before the file is rewritten, or the get would return the values
    // of the previous round.
    lmk_unload_all_tables();
    rig.write("keybinds.ini", std::string("[zapper]\nmouse = ") + value + "\n[camera]\n");
    lmk_nes_zapper_get(path.c_str(), &mouse, &crosshair);
    // The search finds TRUE, 1 and yes in the list and expects 1 for them. The value on is not
    // among them and counts as false, like false and 0.
    EXPECT_EQ(mouse, std::string("TRUE 1 yes").find(value) != std::string::npos ? 1 : 0) << value;
    EXPECT_EQ(crosshair, 1) << value;  // not in the file: on
  }
}

TEST(NesKeybinds, ResetsGoKeyByKey) {
  LmkFilesRig rig;
  std::string path = rig.path("keybinds.ini");
  rig.write("keybinds.ini", "# mine\n[player2]\nup = Q\n# keep\n[camera]\nlook_up = Z\n");
  // The two gets prove that the edited keys, Q (20) and Z (29), were in force, so the values after
  // the resets are a real change.
  EXPECT_EQ(lmk_nes_keybind_get(path.c_str(), 1, 0), 20);
  EXPECT_EQ(lmk_nes_camera_key(path.c_str(), 0), 29);
  EXPECT_TRUE(lmk_nes_keybinds_reset_player(path.c_str(), 1));
  EXPECT_TRUE(lmk_nes_camera_reset(path.c_str()));
  EXPECT_EQ(lmk_nes_keybind_get(path.c_str(), 1, 0), 26);
  EXPECT_EQ(lmk_nes_camera_key(path.c_str(), 0), 96);
  std::string file = rig.read("keybinds.ini");
  // A key that is present is changed on its own line, and the missing ones are added at the end of
  // the section, after the comment and before the next header. Comments survive, which a rewrite
  // of the whole file would not allow.
  EXPECT_EQ(file.rfind("# mine\n[player2]\nup = W\n# keep\ndown = S\nleft = A\nright = D\na = K\nb = L\n"
                       "start = \\\nselect = Right Shift\n[camera]\nlook_up = Keypad 8\n",
                       0),
            0u)
      << file;
  EXPECT_FALSE(lmk_nes_keybinds_reset_player(path.c_str(), 4));
}

TEST(NesKeybinds, ZapperOnAMissingFileGivesTheWholeFile) {
  LmkFilesRig rig;
  std::string path = rig.path("keybinds.ini");
  // Storing two zapper values in a missing file first brings in the full set of defaults, so the
  // player and gamepad sections must be there too.
  EXPECT_TRUE(lmk_nes_zapper_set(path.c_str(), 0, 1));
  std::string file = rig.read("keybinds.ini");
  EXPECT_NE(file.find("[player1]\n"), std::string::npos);
  EXPECT_NE(file.find("[gamepad1]\n"), std::string::npos);
  EXPECT_NE(file.find("mouse = false\n"), std::string::npos);
  EXPECT_NE(file.find("crosshair = true\n"), std::string::npos);
}

// --- Genesis settings.ini -------------------------------------------------------

TEST(GenesisInput, DefaultsWriteReadEqual) {
  LmkFilesRig rig;
  std::string path = rig.path("settings.ini");
  EXPECT_TRUE(lmk_genesis_input_reset(path.c_str(), 1));
  // Codes are stored as plain numbers here, not as key names. Player index 1 writes [input.p2],
  // and a missing file gains that section alone.
  EXPECT_EQ(rig.read("settings.ini"),
            "[input.p2]\n"
            "key.Up = 12\nkey.Down = 14\nkey.Left = 13\nkey.Right = 15\nkey.A = 17\nkey.B = 16\nkey.C = 54\n"
            "key.Start = 229\nkey.X = 24\nkey.Y = 18\nkey.Z = 19\nkey.Mode = 56\n"
            "pad.Up = button:11\npad.Down = button:12\npad.Left = button:13\npad.Right = button:14\n"
            "pad.A = button:1\npad.B = button:0\npad.C = button:2\npad.Start = button:6\npad.X = button:3\n"
            "pad.Y = button:9\npad.Z = button:10\npad.Mode = button:4\n");
  lmk_unload_all_tables();
  // Input 11 is Mode, the last of the twelve. Player index 2 and input 12 are out of range and
  // give 0.
  EXPECT_EQ(lmk_genesis_key_get(path.c_str(), 1, 11), 56);
  EXPECT_EQ(lmk_genesis_key_get(path.c_str(), 2, 0), 0);
  EXPECT_EQ(lmk_genesis_key_get(path.c_str(), 0, 12), 0);
}

TEST(GenesisInput, AxisValuesAndSectionRewrite) {
  LmkFilesRig rig;
  std::string path = rig.path("settings.ini");
  // The sample mixes forms the reader accepts (a comment after the header, an indented key, an
  // axis without a sign) with a pad name it does not know.
  rig.write("settings.ini",
            "[video]\nscale = 2\n\n"
            "[input.p1] ; mine\n"
            "  key.Up = 4\n"
            "pad.Up = axis:1:-\n"
            "pad.Down = none\n"
            "pad.Left = axis:0\n"
            "pad.Bogus = button:3\n"
            "\n"
            "[Input.p2]\n"
            "key.Up = 9\n");
  i32 kind, index, sign;
  lmk_genesis_pad_get(path.c_str(), 0, 0, &kind, &index, &sign);
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(sign, -1);
  lmk_genesis_pad_get(path.c_str(), 0, 1, &kind, &index, &sign);
  EXPECT_EQ(kind, 0);
  // An axis written without a sign counts as positive, so axis:0 reads as sign 1.
  lmk_genesis_pad_get(path.c_str(), 0, 2, &kind, &index, &sign);
  EXPECT_EQ(sign, 1);
  EXPECT_EQ(lmk_genesis_key_get(path.c_str(), 0, 0), 4);
  EXPECT_EQ(lmk_genesis_key_get(path.c_str(), 1, 0), 12);  // "[Input.p2]" is another section

  // The section is edited in place: known keys keep their order and lose their indent, axis:0
  // gains its sign, and the unknown pad.Bogus line stays. Missing keys follow, starting with
  // key.Down, and the blank line before the next header stays below them.
  EXPECT_TRUE(lmk_genesis_input_write(path.c_str(), 0));
  std::string file = rig.read("settings.ini");
  EXPECT_EQ(file.rfind("[video]\nscale = 2\n\n[input.p1] ; mine\nkey.Up = 4\npad.Up = axis:1:-\npad.Down = none\n"
                       "pad.Left = axis:0:+\npad.Bogus = button:3\nkey.Down = 81\n",
                       0),
            0u)
      << file;
  EXPECT_NE(file.find("pad.Mode = button:4\n\n[Input.p2]\nkey.Up = 9\n"), std::string::npos) << file;
}

TEST(GenesisInput, ResetAppendsAMissingSectionAndKeepsLongLines) {
  LmkFilesRig rig;
  std::string path = rig.path("settings.ini");
  // A line of more than 2000 characters must come back whole, not cut or split where a fixed line
  // buffer would end.
  std::string long_line = "notes = " + std::string(2000, 'x');
  rig.write("settings.ini", "[misc]\n" + long_line + "\n[input.p1]\nkey.Up = 4\n");
  EXPECT_TRUE(lmk_genesis_input_reset(path.c_str(), 0));
  EXPECT_TRUE(lmk_genesis_input_reset(path.c_str(), 1));
  std::string file = rig.read("settings.ini");
  EXPECT_EQ(file.rfind("[misc]\n" + long_line + "\n[input.p1]\nkey.Up = 82\n", 0), 0u);
  EXPECT_NE(file.find("pad.Mode = button:4\n\n[input.p2]\nkey.Up = 12\n"), std::string::npos);
  EXPECT_FALSE(lmk_genesis_input_reset(path.c_str(), 4));
}

// --- Game Boy runtime_prefs.ini -------------------------------------------------

TEST(GbPrefs, DefaultsWriteReadEqual) {
  LmkFilesRig rig;
  std::string path = rig.path("runtime_prefs.ini");
  // The indent, the spaces around the equals sign and the carriage return must not hide this line.
  // If it were not recognised, the reset would add a second keyboard.up.0 instead of replacing
  // this one.
  rig.write("runtime_prefs.ini", "volume=3\n  keyboard.up.0 = key:4\r\n");
  EXPECT_TRUE(lmk_gb_keys_reset(path.c_str()));
  std::string file = rig.read("runtime_prefs.ini");
  EXPECT_EQ(file.rfind("volume=3\nkeyboard.up.0=key:82\nkeyboard.up.1=key:26\nkeyboard.down.0=key:81\n", 0), 0u)
      << file;
  // An empty slot is written as none here, where the N64 file leaves the line out.
  EXPECT_NE(file.find("keyboard.start.1=none\n"), std::string::npos);
  lmk_unload_all_tables();
  EXPECT_EQ(lmk_gb_key_get(path.c_str(), 7, 1), 229);
  EXPECT_EQ(lmk_gb_key_get(path.c_str(), 6, 1), 0);
  EXPECT_EQ(lmk_gb_key_get(path.c_str(), 8, 0), 0);
}

TEST(GbPrefs, DuplicateKeysStayInOnePlace) {
  {
    LmkFilesRig rig;
    std::string path = rig.path("runtime_prefs.ini");
    rig.write("runtime_prefs.ini", "keyboard.a.0=key:29\nkeyboard.b.0=key:29\n");
    // Input 5 is a and input 4 is b, so the lower index does not decide this case, unlike the next
    // block.
    EXPECT_EQ(lmk_gb_key_get(path.c_str(), 5, 0), 29);  // the user's choice wins
    EXPECT_EQ(lmk_gb_key_get(path.c_str(), 4, 0), 0);
  }
  {
    LmkFilesRig rig;
    std::string path = rig.path("runtime_prefs.ini");
    rig.write("runtime_prefs.ini", "keyboard.up.1=key:40\nkeyboard.down.1=key:40\n");
    // Both copies are choices and beat start's default; the lower input keeps it.
    EXPECT_EQ(lmk_gb_key_get(path.c_str(), 0, 1), 40);
    EXPECT_EQ(lmk_gb_key_get(path.c_str(), 1, 1), 0);
    EXPECT_EQ(lmk_gb_key_get(path.c_str(), 6, 0), 0);
  }
  {
    LmkFilesRig rig;
    std::string path = rig.path("runtime_prefs.ini");
    // Code 82 was the default of up, so giving it to start takes it away from up, and the file
    // records up as none.
    EXPECT_TRUE(lmk_gb_key_set(path.c_str(), 6, 0, 82));
    EXPECT_EQ(lmk_gb_key_get(path.c_str(), 0, 0), 0);
    EXPECT_EQ(lmk_gb_key_get(path.c_str(), 6, 0), 82);
    EXPECT_NE(rig.read("runtime_prefs.ini").find("keyboard.up.0=none\n"), std::string::npos);
    EXPECT_FALSE(lmk_gb_key_set(path.c_str(), 6, 0, 512));
    // With a null path the result is false because nothing was written, yet the new key is in
    // force, as the next line shows. A false result therefore does not mean that the call had no
    // effect.
    EXPECT_FALSE(lmk_gb_key_set(nullptr, 6, 0, 5));  // memory only
    EXPECT_EQ(lmk_gb_key_get(nullptr, 6, 0), 5);
  }
}

// --- the generic keybinds.ini ---------------------------------------------------

TEST(GenericKeybinds, ResetOfOnePlayerKeepsTheOtherAndForeignSections) {
  LmkFilesRig rig;
  rig.write("keybinds.ini",
            "# SNES Controller Keybinds\n\n"
            "[player1]\na = Q\n\n"
            "[player2]\na       = K\nb = None\n\n"
            "[player5]\na       = M\n\n");
  // Players are counted from 1 in this interface, and 0 answers like player 1. Input 16 is past
  // the end and gives 0.
  EXPECT_EQ(lmk_keybinds_get(1, 0), 20);
  EXPECT_EQ(lmk_keybinds_get(0, 0), 20);
  EXPECT_EQ(lmk_keybinds_get(2, 0), 14);
  EXPECT_EQ(lmk_keybinds_get(2, 1), 0);
  EXPECT_EQ(lmk_keybinds_get(2, 16), 0);
  // The reset changes player 1 in memory, and the save below writes it out. Player 2 has to keep
  // the K and the None that were loaded from the file.
  lmk_keybinds_reset(1);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(lmk_keybinds_save());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote keybinds.ini\n");
  std::string file = rig.read("keybinds.ini");
  EXPECT_EQ(file.rfind("# Controller Keybinds\n", 0), 0u);
  EXPECT_NE(file.find("\n\n[player1]\na       = X\nb       = Z\n"), std::string::npos) << file;
  EXPECT_NE(file.find("r3      = None\n\n[player2]\na       = K\nb       = None\n"), std::string::npos) << file;
  EXPECT_NE(file.find("\n\n[player5]\na       = M\n\n"), std::string::npos) << file;
  // Stable: saved again, the same bytes.
  lmk_unload_all_tables();
  // The tables were just dropped, so the write has to load the file again first. Otherwise player
  // 2's K and the foreign [player5] section would be lost.
  EXPECT_TRUE(lmk_keybinds_write("keybinds.ini"));
  EXPECT_EQ(rig.read("keybinds.ini"), file);
}

}  // namespace
