// The SNES pad layout of config.ini and the per-device sections.
#include <gtest/gtest.h>

#include <string>

#include "lumenkit/gamepad_map.h"
#include "lumenkit/lumenkit_files.h"

namespace {

std::string joined(char names[kLmkGamepadMapButtons][48]) {
  std::string out;
  for (int i = 0; i < kLmkGamepadMapButtons; i++) out += std::string(i ? "," : "") + names[i];
  return out;
}

TEST(GamepadMap, ReadsEachPlayersKeyInConfigAndDisplayOrder) {
  LmkFilesRig rig;
  char names[kLmkGamepadMapButtons][48];
  lmk_gamepadmap_read(0, names);
  EXPECT_EQ(joined(names), "DpadUp,DpadDown,DpadLeft,DpadRight,Back,Start,B,A,Y,X,Lb,Rb");

  rig.write("config.ini",
            "[GamepadMap]\n"
            "# Controls = ignored\n"
            "ControlsP2 = u, d, l, r, sel, st, a, b, x, y, L1, R1, extra  # note\n"
            "[gamepadmap]\r\n"
            "  Controls\t= u1 ,d1,,  \r\n"
            "Controls = second\n"
            "[Other]\n"
            "Controls = not this\n");
  lmk_gamepadmap_read(1, names);
  EXPECT_EQ(joined(names), "u,d,l,r,sel,st,a,b,x,y,L1,R1");
  lmk_gamepadmap_read_ordered(1, names);
  EXPECT_EQ(joined(names), "u,d,l,r,a,b,x,y,L1,R1,st,sel");
  // Missing items keep their defaults; empty ones are empty.
  lmk_gamepadmap_read(0, names);
  EXPECT_EQ(joined(names), "u1,d1,,,Back,Start,B,A,Y,X,Lb,Rb");
  lmk_gamepadmap_read(5, names);
  EXPECT_EQ(joined(names), "u1,d1,,,Back,Start,B,A,Y,X,Lb,Rb");
}

TEST(GamepadMap, WriteAndResetGoThroughTheKeySetter) {
  LmkFilesRig rig;
  rig.write("config.ini", "[General]\nx = 1\n[GamepadMap]\nControls = a\n");
  const char* names[kLmkGamepadMapButtons] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"};
  EXPECT_TRUE(lmk_gamepadmap_write(1, names));
  EXPECT_TRUE(lmk_gamepadmap_reset(0));
  EXPECT_EQ(rig.read("config.ini"),
            "[General]\nx = 1\n[GamepadMap]\n"
            "Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n"
            "ControlsP2 = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12\n");
}

TEST(GamepadMap, ControllerSections) {
  LmkFilesRig rig;
  char out[32] = "junk";
  EXPECT_EQ(lmk_controller_section_get("ab", "Name", out, sizeof out), 0);  // no file
  EXPECT_STREQ(out, "");
  rig.write("config.ini",
            "[Controller.ab]\n"
            "; comment\n"
            "  name =  My Pad  \n"
            "Deadzone =\n"
            "[Controller.abc]\n"
            "Controls = x\n");
  EXPECT_EQ(lmk_controller_section_get("AB", "Name", out, sizeof out), 1);
  EXPECT_STREQ(out, "My Pad");
  EXPECT_EQ(lmk_controller_section_get("ab", "Deadzone", out, sizeof out), 0);
  EXPECT_EQ(lmk_controller_section_get("ab", "Controls", out, sizeof out), 0);
  EXPECT_EQ(lmk_controller_section_get("abc", "Controls", out, 2), 1);
  EXPECT_STREQ(out, "x");
  EXPECT_EQ(lmk_controller_section_get("", "Controls", out, sizeof out), 0);
}

TEST(GamepadMap, PrettyNames) {
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"dpadup", "D-Pad Up"}, {"DpadRight", "D-Pad Right"}, {"GUIDE", "Guide"}, {"lb", "L1"}, {"R1", "R1"},
      {"rb", "R1"},           {"l2", "L2"},                 {"r3", "R3"},       {"A", "A"},   {"Mystery", "Mystery"},
      {"", "(unbound)"},      {nullptr, "(unbound)"},
  };
  for (const Case& c : cases) {
    char out[32];
    lmk_pad_name_pretty(c.name, out, sizeof out);
    EXPECT_STREQ(out, c.text);
  }
  char small[4];
  lmk_pad_name_pretty("DpadUp", small, sizeof small);
  EXPECT_STREQ(small, "D-P");
}

}  // namespace
