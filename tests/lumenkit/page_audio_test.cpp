// The audio page and the shortcuts table, driven through the recorded items.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "lumenkit/lmk_dialogs.h"
#include "lumenkit/page_audio.h"
#include "lumenkit/page_shortcuts.h"
#include "lumenkit/page_widgets.h"
#include "support/imgui_harness.h"

namespace {

// Draws the audio page and the shortcuts table in an ImGui harness and checks them through the
// items and text recorded while drawing. A test changes the launcher's fields, calls show to draw
// two frames, then clicks a label and reads the settings back. Each draw function captures the
// address of its fixture, so a fixture has to stay where it was built. The dialog kit and the list
// of connected pads are globals, which are set for a test and put back afterwards.
struct AudioPage {
  ImguiHarness ui;
  std::unique_ptr<LmkLauncher> l = make_test_launcher();
  std::function<void()> draw = [this] { lmk_page_audio_settings(l.get(), &test_page_style()); };
  void show() { ui.frames(2, draw); }
};

TEST(AudioPage, VolumeStepsStayInRange) {
  struct Case {
    int volume;
    const char* button;
    // A click moves the volume by 5 and clamps to 0..100: 98 + 5 stops at 100, 3 - 5 stops at 0,
    // and 50 - 5 gives 45.
    int expected;
  } cases[] = {{98, "+", 100}, {100, "+", 100}, {3, "-", 0}, {50, "-", 45}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.volume) + c.button);
    AudioPage page;
    page.l->settings.volume = c.volume;
    page.show();
    ASSERT_TRUE(page.ui.shows(std::to_string(c.volume) + "%"));
    ASSERT_TRUE(page.ui.click(c.button, page.draw));
    EXPECT_EQ(page.l->settings.volume, c.expected);
  }
}

TEST(AudioPage, RowsFollowWhatTheLauncherOffers) {
  AudioPage page;
  page.l->settings.audio_rate = 32040;
  page.show();
  EXPECT_TRUE(page.ui.has("32040 Hz")) << "the sample rate shows without a platform";
  // With no devices, platform, MSU-1 support or languages supplied, their rows must be absent, not
  // drawn empty.
  EXPECT_FALSE(page.ui.has("##audiodev"));
  EXPECT_FALSE(page.ui.has("##spuhq"));
  EXPECT_FALSE(page.ui.has("Enable MSU-1 music"));
  EXPECT_FALSE(page.ui.shows("Language"));

  // The button shows the current rate and a click moves to another one, here from 32040 to 32000.
  // The label changes with it, so the later check looks for 32000 Hz.
  ASSERT_TRUE(page.ui.click("32040 Hz", page.draw));
  EXPECT_EQ(page.l->settings.audio_rate, 32000);

  LmkPlatform platform = make_test_platform("psx");
  // The platform can take the rate row away even though a rate is set.
  platform.no_sample_rate = 1;
  page.l->platform = &platform;
  page.l->hq_spu_offered = 1;
  static const char* const kLanguages[] = {"English", "Deutsch"};
  page.l->languages = kLanguages;
  page.l->language_count = 2;
  page.show();
  EXPECT_FALSE(page.ui.has("32000 Hz"));
  ASSERT_TRUE(page.ui.has("##spuhq"));
  ASSERT_TRUE(page.ui.click("##spuhq", page.draw));
  EXPECT_EQ(page.l->settings.hq_spu, 1);
  // The language button is labelled with the current entry; a click advances from index 0 to 1.
  ASSERT_TRUE(page.ui.click("English", page.draw));
  EXPECT_EQ(page.l->settings.language, 1);
}

TEST(AudioPage, DeviceComboListsNamedDevices) {
  AudioPage page;
  // The empty and the null entry count towards the four devices but cannot be shown. The page has
  // to step over them and still reach the last one.
  static const char* const kDevices[] = {"Speakers", "", nullptr, "USB Headset"};
  page.l->audio_devices = kDevices;
  page.l->audio_device_count = 4;
  page.show();
  ASSERT_TRUE(page.ui.click("##audiodev", page.draw));
  EXPECT_TRUE(page.ui.has("(system default)"));
  EXPECT_TRUE(page.ui.has("Speakers"));
  ASSERT_TRUE(page.ui.click("USB Headset", page.draw));
  EXPECT_STREQ(page.l->settings.audio_device, "USB Headset");

  ASSERT_TRUE(page.ui.click("##audiodev", page.draw));
  ASSERT_TRUE(page.ui.click("(system default)", page.draw));
  // The system default is stored as an empty string, not as its caption.
  EXPECT_STREQ(page.l->settings.audio_device, "");
}

// A folder dialog that answers with one path.
const char* g_folder_answer = nullptr;
// Keeps the title of the last request, so a test can tell which dialog was opened.
std::string g_folder_title;

// The first entry reports that dialogs are available, and of the pickers just the folder one is
// filled in. It returns 0 for a cancelled pick and leaves the output alone, or 1 after copying the
// answer.
const LmkDialogKit kFolderOnly = {
    [] { return true; },
    nullptr,
    nullptr,
    [](const char* title, const char*, char* out, u64 capacity) {
      // Recorded before the cancel check, so the title is known for a cancelled pick too.
      g_folder_title = title ? title : "";
      if (!g_folder_answer) return 0;
      snprintf(out, capacity, "%s", g_folder_answer);
      return 1;
    },
    nullptr,
};

TEST(AudioPage, MsuRowTogglesAndBrowsesForItsFolder) {
  AudioPage page;
  page.l->msu1_supported = 1;
  page.l->msu1_offer_text = "Patch the ROM for MSU-1 music.";
  page.show();
  EXPECT_TRUE(page.ui.shows("(not set)"));
  ASSERT_TRUE(page.ui.click("Enable MSU-1 music", page.draw));
  EXPECT_EQ(page.l->settings.msu1_on, 1);

  // Browse goes through this global, which is set back to lmk_no_dialogs after the second pick.
  lmk_dialog_kit = kFolderOnly;
  g_folder_answer = nullptr;
  ASSERT_TRUE(page.ui.click("Browse", page.draw));
  EXPECT_EQ(g_folder_title, "Select MSU-1 music folder");
  EXPECT_STREQ(page.l->settings.msu1_folder, "") << "a cancelled pick keeps the folder";
  g_folder_answer = "/music/pack";
  ASSERT_TRUE(page.ui.click("Browse", page.draw));
  lmk_dialog_kit = lmk_no_dialogs;
  EXPECT_STREQ(page.l->settings.msu1_folder, "/music/pack");
  EXPECT_TRUE(page.ui.shows("/music/pack"));
}

// ---- shortcuts -------------------------------------------------------------------

const LmkShortcutRow kRows[] = {{"Fast-forward"}, {"Save states"}, {"Rewind"}};

// Holds a launcher with three shortcut rows and, on request, a PlayStation platform with one
// connected pad. Until on_psx_with_pad is called the launcher has no platform, which is a case of
// its own for the controller column.
struct Shortcuts {
  ImguiHarness ui;
  std::unique_ptr<LmkLauncher> l = make_test_launcher();
  LmkPlatform psx = make_test_platform("psx");
  LmkConnectedPad pad{7, "pad-guid", "Pad", 0, 0};
  std::function<void()> draw = [this] { lmk_page_shortcuts(l.get(), &test_page_style()); };
  Shortcuts() {
    l->shortcut_rows = kRows;
    l->shortcut_row_count = 3;
  }
  ~Shortcuts() {
    // The global list may point at this object's pad, so it has to be emptied before the pad goes
    // away.
    lmk_connected_pads = nullptr;
    lmk_connected_pad_count = 0;
  }
  // Player 1 on a connected gamepad, so the controller column shows.
  void on_psx_with_pad() {
    l->platform = &psx;
    l->settings.source[0] = 2;
    // Matches the instance number 7 of the pad above; this is how player 1's choice is found among
    // the connected pads.
    l->pad_instance[0] = 7;
    lmk_connected_pads = &pad;
    lmk_connected_pad_count = 1;
  }
  void show() { ui.frames(2, draw); }
  // The labels of the cells under one id ("key" or "pad"), row by row.
  std::vector<std::string> cells(const char* id) const {
    std::vector<std::string> out;
    // ImGui labels such as "R###key" show the part before the marks and use the rest as the id.
    // Cutting the suffix leaves "R", the text of the cell.
    const std::string suffix = std::string("###") + id;
    for (const RecordedItem& item : ui.items())
      if (item.label.size() > suffix.size() && item.label.compare(item.label.size() - suffix.size(), suffix.size(), suffix) == 0)
        out.push_back(item.label.substr(0, item.label.size() - suffix.size()));
    return out;
  }
};

TEST(ShortcutTable, PadTextOnThePlayStation) {
  // Codes count buttons from 1, so code 1 is button 0, while 101 is axis 0 in its positive
  // direction and 1003 is buttons 0 and 1 together. The expected labels come from the same
  // lookups, which keeps the test free of fixed button names. On the PlayStation a single source
  // gets the select prefix; a chord does not, and neither does the SNES.
  const std::string b0 = lmk_gamepad_button_label(0), b1 = lmk_gamepad_button_label(1);
  const std::string axis = SDL_GetGamepadStringForAxis((SDL_GamepadAxis)0);
  struct Case {
    const char* platform;
    int code;
    std::string expected;
  } cases[] = {
      {"psx", 1, "select + " + b0},   {"psx", 101, "select + " + axis + "+"},
      {"psx", 1003, b0 + " + " + b1}, {"psx", 0, "(unbound)"},
      {"snes", 1, b0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.platform) + " " + std::to_string(c.code));
    Shortcuts t;
    LmkPlatform platform = make_test_platform(c.platform);
    t.l->platform = &platform;
    t.l->settings.shortcut_pad_codes[0] = c.code;
    char out[128];
    lmk_shortcut_pad_text(t.l.get(), 0, out, sizeof out);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(ShortcutTable, HelpLineNeedsASingleButtonRow) {
  const char* const kHelp =
      "Single-button shortcuts fire with Select held; capture two buttons together for a chord without Select.";
  Shortcuts t;
  t.on_psx_with_pad();
  t.l->settings.shortcut_pad_codes[0] = 1003;
  t.show();
  EXPECT_FALSE(t.ui.shows(kHelp)) << "a chord alone keeps the help silent";
  EXPECT_EQ(t.cells("pad")[0], lmk_gamepad_button_label(0) + std::string(" + ") + lmk_gamepad_button_label(1));

  // A single-button code in any of the three rows is enough for the help line, even next to a
  // chord.
  t.l->settings.shortcut_pad_codes[2] = 4;
  t.show();
  EXPECT_TRUE(t.ui.shows(kHelp));
  t.l->settings.shortcut_pad_codes[3] = 4;  // beyond the rows: not counted
  t.l->settings.shortcut_pad_codes[2] = 0;
  t.show();
  EXPECT_FALSE(t.ui.shows(kHelp));

  LmkPlatform snes = make_test_platform("snes");
  t.l->platform = &snes;
  t.l->settings.shortcut_pad_codes[0] = 4;
  t.show();
  EXPECT_FALSE(t.ui.shows(kHelp)) << "only the PlayStation holds Select";
}

TEST(ShortcutTable, ControllerColumnHiddenWithoutPlayerOnesPad) {
  Shortcuts t;
  t.show();
  // With no platform set, the input source is not consulted and each of the three rows gets a
  // controller cell.
  EXPECT_EQ(t.cells("pad").size(), 3u) << "without a platform the controller column shows";
  EXPECT_TRUE(t.ui.shows("HOST SHORTCUTS"));
  EXPECT_TRUE(t.ui.shows("(keyboard and controller)"));

  t.l->platform = &t.psx;
  // Source 1 is the keyboard. The column then gives way to a hint, and the assist flag changes the
  // heading and its note.
  t.l->settings.source[0] = 1;
  t.l->assist_shortcuts = 1;
  t.show();
  EXPECT_TRUE(t.cells("pad").empty());
  EXPECT_TRUE(t.ui.shows("Controller shortcuts hidden: set Player 1's input source to a gamepad."));
  EXPECT_TRUE(t.ui.shows("ASSIST SHORTCUTS"));
  EXPECT_TRUE(t.ui.shows("(global; requires Assist Tools)"));

  // Source 2 asks for a gamepad, but none is connected yet, so the hint names that reason instead.
  t.l->settings.source[0] = 2;
  t.show();
  EXPECT_TRUE(t.ui.shows("Controller shortcuts hidden: Player 1's gamepad is not connected."));

  t.on_psx_with_pad();
  t.show();
  EXPECT_EQ(t.cells("pad").size(), 3u);
}

TEST(ShortcutTable, ClicksStartCaptureOfTheRow) {
  Shortcuts t;
  t.l->settings.shortcut_keys[0] = SDL_SCANCODE_F;
  t.l->settings.shortcut_keys[1] = 0;
  t.l->settings.shortcut_keys[2] = SDL_SCANCODE_R;
  t.show();
  // Key code 0 means no key, and the cell says so instead of staying blank.
  EXPECT_EQ(t.cells("key"), (std::vector<std::string>{"F", "(unbound)", "R"}));
  EXPECT_FALSE(t.ui.shows("Listening... (Esc cancels, Backspace unbinds)"));

  // The whole label with its id is needed, as the text before the marks alone may also occur in
  // the other column.
  ASSERT_TRUE(t.ui.click("R###key", t.draw));
  EXPECT_TRUE(t.l->shortcut_capture && t.l->listening);
  EXPECT_EQ(t.l->capture_row, 2);
  EXPECT_EQ(t.l->capture_from_gamepad, 0);
  EXPECT_EQ(t.cells("key")[2], "[ key... ]");
  EXPECT_TRUE(t.ui.shows("Listening... (Esc cancels, Backspace unbinds)"));

  t.l->settings.shortcut_pad_codes[1] = 1;
  t.show();
  // Without a platform there is no select prefix, so code 1 shows as the bare label of button 0.
  ASSERT_TRUE(t.ui.click(lmk_gamepad_button_label(0) + std::string("###pad"), t.draw));
  EXPECT_EQ(t.l->capture_row, 1);
  EXPECT_EQ(t.l->capture_from_gamepad, 1);
  EXPECT_EQ(t.cells("pad")[1], "[ button... ]");
  // One capture runs at a time: starting it on the controller cell of row 1 ends the one on the
  // keyboard cell of row 2.
  EXPECT_EQ(t.cells("key")[2], "R") << "the keyboard cell no longer listens";
}

// Ten rows are offered and the table stops after eight, so the last two are not drawn.
TEST(ShortcutTable, ShowsAtMostEightRows) {
  static const LmkShortcutRow kMany[10] = {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}, {"f"}, {"g"}, {"h"}, {"i"}, {"j"}};
  Shortcuts t;
  t.l->shortcut_rows = kMany;
  t.l->shortcut_row_count = 10;
  t.show();
  EXPECT_EQ(t.cells("key").size(), 8u);
}

}  // namespace
