// Page widgets: text cutting, control widths, the labelled combo, the
// controller-type buttons, binding labels and the shader preset scan.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "lumenkit/page_widgets.h"
#include "lumenkit/shader_presets.h"
#include "lumenkit/shader_test_base.h"
#include "support/imgui_harness.h"

namespace {

namespace fs = std::filesystem;

// Checks lead bytes and the continuation bytes they announce, but not overlong forms. A string cut
// inside a character fails safely: its terminator is no continuation byte, so the loop returns
// before reading past it.
bool valid_utf8(const char* s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    // The top bits give the number of bytes that follow: 0xE2 >> 4 is 14, so two more, and 0xC3 >>
    // 5 is 6, so one more. A stray continuation byte matches nothing and gives -1.
    int extra = *p < 0x80 ? 0 : (*p >> 5) == 6 ? 1 : (*p >> 4) == 14 ? 2 : (*p >> 3) == 30 ? 3 : -1;
    if (extra < 0) return false;
    p++;
    for (int i = 0; i < extra; i++, p++)
      if ((*p & 0xC0) != 0x80) return false;
  }
  return true;
}

TEST(FitText, CutsFromTheFrontOnCharacterBoundaries) {
  ImguiHarness ui;
  ui.frame([] {
    char out[64];
    // The literal is split because e and f are hex digits and would otherwise be read as part of
    // the \xA6 escape. The measured width is exactly what the shortened text needs.
    const float ef = ImGui::CalcTextSize("\xE2\x80\xA6" "ef").x;
    EXPECT_STREQ(lmk_fit_text("abcdef", ef, out, sizeof out), "\xE2\x80\xA6" "ef");
    // Too narrow even for the ellipsis, which is kept all the same.
    EXPECT_STREQ(lmk_fit_text("abcdef", 1, out, sizeof out), "\xE2\x80\xA6");
    EXPECT_STREQ(lmk_fit_text("abcdef", 1000, out, sizeof out), "abcdef");
    EXPECT_STREQ(lmk_fit_text(nullptr, 10, out, sizeof out), "");
    EXPECT_STREQ(lmk_fit_text("abcdef", ef, out, 3), "\xE2\x80");  // cut to the buffer

    const char* accented = "Caf\xC3\xA9 \xC3\x89" "clair \xE2\x80\x94 na\xC3\xAFve";
    const float full = ImGui::CalcTextSize(accented).x;
    // Half-pixel steps from nothing to just past the full width try cuts throughout the text,
    // including next to its two- and three-byte characters.
    for (float w = 0; w <= full + 1; w += 0.5f) {
      lmk_fit_text(accented, w, out, sizeof out);
      ASSERT_TRUE(valid_utf8(out)) << "width " << w << ": " << out;
    }
  });
}

// The minimum of 150 beats the room: 400 asked for in a room of 100 still gives 150, while in a
// room of 300 it is cut to 300.
TEST(ControlWidth, AtLeast150AndNoWiderThanTheRoom) {
  ImguiHarness ui;
  const LmkPageStyle& st = test_page_style();
  const float pad = 2 * ImGui::GetStyle().FramePadding.x;
  float wide = 0, room100 = 0, room300 = 0;
  ui.frame([&] {
    wide = lmk_control_width("", &st, 40 - pad, false);
    // The child is wider by label_gap, so that 100 is left for the control after the gap.
    ImGui::BeginChild("room100", ImVec2(100 + st.label_gap, 50));
    room100 = lmk_control_width("", &st, 400, false);
    ImGui::EndChild();
    ImGui::BeginChild("room300", ImVec2(300 + st.label_gap, 50));
    room300 = lmk_control_width("", &st, 400, true);
    ImGui::EndChild();
  });
  EXPECT_FLOAT_EQ(wide, 150);
  EXPECT_FLOAT_EQ(room100, 150);
  EXPECT_FLOAT_EQ(room300, 300);
}

// The result is written back on every frame, so a combo that fell back to some item for the
// unknown value 9 would change it at the first draw.
TEST(LabeledCombo, UnmatchedValueStaysUntilAChoiceIsClicked) {
  ImguiHarness ui;
  int value = 9;
  auto draw = [&] { value = lmk_labeled_combo("Window scale", &test_page_style(), "##scale", kLmkWindowScaleItems, 6, value); };
  ui.frames(3, draw);
  EXPECT_EQ(value, 9);
  // This click only opens the list; the value must not move until an item is picked.
  ASSERT_TRUE(ui.click("##scale", draw));
  EXPECT_EQ(value, 9);
  ASSERT_TRUE(ui.has("3x")) << "the open combo lists every item";
  ASSERT_TRUE(ui.click("3x", draw));
  EXPECT_EQ(value, 3);
  EXPECT_FALSE(ui.has("3x")) << "the combo closes after a choice";
}

// Without a type table the buttons are D-Pad and Analog, stored as 2 and 1. The keyboard gets
// Analog greyed out, so clicking it must leave the 2 in place.
TEST(ControllerTypeButtons, KeyboardCannotChooseAnalogWithoutATypeTable) {
  ImguiHarness ui;
  auto l = make_test_launcher();
  l->port_types_offered = l->port_type_selectable = 1;
  LmkPlatform platform = make_test_platform("snes");
  l->platform = &platform;
  l->settings.source[0] = 1;
  l->settings.controller_type[0] = 2;
  auto draw = [&] { lmk_controller_type_buttons(l.get(), &test_page_style(), 0, 300); };
  ui.frame(draw);
  ASSERT_TRUE(ui.has("Analog"));
  EXPECT_TRUE(ui.find("Analog")->disabled());
  EXPECT_FALSE(ui.find("D-Pad")->disabled());
  // Two buttons of 148 leave 4 of the 300 for the gap between them.
  EXPECT_NEAR(ui.find("Analog")->rect.GetWidth(), 148, 0.5);
  ui.click("Analog", draw);
  EXPECT_EQ(l->settings.controller_type[0], 2);

  l->settings.source[0] = 2;  // a gamepad may choose either
  ui.frame(draw);
  EXPECT_FALSE(ui.find("Analog")->disabled());
  ui.click("Analog", draw);
  EXPECT_EQ(l->settings.controller_type[0], 1);

  static const LmkPortType kTypes[] = {{1, "Pad", 0}, {5, "Mouse", 0}, {7, "Gun", 0}};
  // Assigned into the same object, so the launcher's platform pointer stays valid and now sees the
  // type table.
  platform = make_test_platform("snes", kTypes, 3);
  l->settings.source[0] = 1;
  ui.frame(draw);
  EXPECT_FALSE(ui.has("Analog"));
  ui.click("Gun", draw);
  // The entry's own number is stored, 7 for Gun, not its position in the table.
  EXPECT_EQ(l->settings.controller_type[0], 7) << "a type table is never greyed";
}

// Zero and below mean unbound, and 1 is button 0. 100 and 101 are the two directions of axis 0.
// From 1000 on, the rest is a bit mask of buttons: 1003 - 1000 = 3 has bits 0 and 1 set, hence two
// names joined by a plus, and 1000 itself has none.
TEST(BindingLabels, CodesNameButtonsAxesAndChords) {
  const std::string b0 = lmk_gamepad_button_label(0);
  const std::string b1 = lmk_gamepad_button_label(1);
  const std::string a0 = SDL_GetGamepadStringForAxis((SDL_GamepadAxis)0);
  struct Case {
    int code;
    std::string expected;
  } cases[] = {
      {0, "(unbound)"},
      {-5, "(unbound)"},
      {1, b0},
      {100, a0 + "-"},
      {101, a0 + "+"},
      {1003, b0 + " + " + b1},
      {1000, "(unbound)"},
      {1000 + (1 << 30), "button"},  // no SDL name for so high a button
  };
  for (const Case& c : cases) {
    // Filled beforehand, so a call that wrote nothing would fail the comparison.
    char out[96] = "x";
    lmk_gamepad_binding_label(c.code, out, sizeof out);
    EXPECT_EQ(out, c.expected) << c.code;
  }
  // Four bytes hold three characters and the terminator, so the label is cut short.
  char small[4] = "zz";
  lmk_gamepad_binding_label(0, small, sizeof small);
  EXPECT_STREQ(small, "(un");
  // No room and no buffer: neither call may write, and both need only return.
  lmk_gamepad_binding_label(0, small, 0);
  lmk_gamepad_binding_label(0, nullptr, 8);

  // These buttons get PlayStation-style names in place of SDL's own, such as select for back.
  EXPECT_STREQ(lmk_gamepad_button_label(SDL_GAMEPAD_BUTTON_BACK), "select");
  EXPECT_STREQ(lmk_gamepad_button_label(SDL_GAMEPAD_BUTTON_LEFT_SHOULDER), "l1");
  EXPECT_STREQ(lmk_gamepad_button_label(SDL_GAMEPAD_BUTTON_RIGHT_STICK), "r3");
  EXPECT_STREQ(lmk_gamepad_button_label(-1), "button");
}

// The parent folders come first, since ofstream does not create them.
void write_file(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

TEST(ShaderScan, ListsVisibleShadersSortedByName) {
  const fs::path root = shader_test_folder();
  write_file(root / "_internal/blur.glsl");
  write_file(root / ".cache/x.glslp");
  write_file(root / "CRT.GLSLP");
  write_file(root / "readme.txt");
  write_file(root / "filters/soft-glow_v2.glslp");
  write_file(root / "aa.glsl");
  std::error_code ec;
  // The error code keeps a system that refuses symbolic links from throwing; the test then runs
  // without that entry.
  fs::create_symlink(root / "missing.glsl", root / "dangling.glsl", ec);

  lmk_shader_scan();
  std::vector<std::string> names, paths;
  for (const auto& p : lmk_shader_presets) {
    names.push_back(p.name);
    paths.push_back(p.path);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Aa", "CRT", "Filters Soft Glow V2"}));
  // Guards the indexing below, which would go out of range with fewer presets.
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[2], (root / "filters/soft-glow_v2.glslp").generic_string());
  for (const auto& p : paths) EXPECT_EQ(p.find('\\'), std::string::npos);

  // A saved path matches either in full or written from assets/shaders; an empty one matches
  // nothing.
  EXPECT_TRUE(lmk_shader_path_matches(paths[1], "assets/shaders/CRT.GLSLP"));
  EXPECT_TRUE(lmk_shader_path_matches(paths[1], paths[1].c_str()));
  EXPECT_FALSE(lmk_shader_path_matches(paths[1], "assets/shaders/aa.glsl"));
  EXPECT_FALSE(lmk_shader_path_matches(paths[1], ""));
  EXPECT_FALSE(lmk_shader_path_matches(paths[1], "assets/shaders/nothing.glsl"));
  fs::remove_all(root, ec);
}

// Separators, hyphens and underscores become spaces, and each word gets a capital. Only the last
// extension is dropped, so crt.x.glsl becomes Crt.x. An underscore hides a part only at its start,
// which is why b_c stays visible.
TEST(ShaderScan, DisplayNamesAndHiddenParts) {
  EXPECT_EQ(lmk_shader_display_name("filters/soft-glow_v2.glslp"), "Filters Soft Glow V2");
  EXPECT_EQ(lmk_shader_display_name(".hidden"), ".hidden") << "a leading dot is no extension";
  EXPECT_EQ(lmk_shader_display_name("a.b/crt.x.glsl"), "A.b Crt.x");
  EXPECT_TRUE(lmk_path_has_hidden_part("a/_b/c.glsl"));
  EXPECT_TRUE(lmk_path_has_hidden_part(".c.glsl"));
  EXPECT_FALSE(lmk_path_has_hidden_part("a/b_c/d.glsl"));
}

}  // namespace
