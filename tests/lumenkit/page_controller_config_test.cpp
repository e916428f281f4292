// The controller configuration page: which sections each launcher gets, the
// deadzone span, the profile notices, the PlayStation tables' pure pieces,
// the grid order, and auto map driven by an SDL virtual gamepad.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstring>
#include <set>
#include <string>

#include "lumenkit/binds_dispatch.h"
#include "lumenkit/capture_input.h"
#include "lumenkit/launcher_ports.h"
#include "lumenkit/lumenkit_files.h"
#include "lumenkit/pad_slots.h"
#include "lumenkit/page_controller_config.h"
#include "mods/lmk_provider.h"
#include "support/imgui_harness.h"

namespace {

// Checks the controller page in three layers: its pure helpers by direct calls, its sections and
// popups through recorded items, and auto map with an SDL virtual gamepad. The Page fixture builds
// on the files rig, so profiles and bindings land in a temporary folder, and it resets the page's
// own state before and after each use. Input row numbers are indexes into the two tables below, so
// the order of those tables is part of what the tests expect. Source 1 stands for the keyboard and
// source 2 for a gamepad.
const LmkBindingRow kPsxRows[24] = {
    {"Up"},    {"Down"},   {"Left"},    {"Right"},   {"Triangle"}, {"Circle"},  {"Cross"},   {"Square"},
    {"L1"},    {"L2"},     {"R1"},      {"R2"},      {"L3"},       {"R3"},      {"Start"},   {"Select"},
    {"LS Up"}, {"LS Down"}, {"LS Left"}, {"LS Right"}, {"RS Up"},   {"RS Down"}, {"RS Left"}, {"RS Right"}};
const LmkBindingRow kSnesRows[12] = {{"Up"}, {"Down"}, {"Left"}, {"Right"}, {"A"}, {"B"},
                                     {"X"},  {"Y"},    {"L"},    {"R"},     {"Start"}, {"Select"}};
// Down the columns: the d-pad, then the face buttons, then the rest.
const i32 kSnesGrid[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// The files rig is a base class, so the library paths are redirected before the launcher is made.
// The controller page keeps state outside the launcher, which is why it is reset at both ends;
// otherwise an open popup or a running auto map could reach the next test.
struct Page : LmkFilesRig {
  ImguiHarness ui;
  LmkPlatform platform{};
  std::unique_ptr<LmkLauncher> l = make_test_launcher();
  std::function<void()> draw = [this] { lmk_page_controller_settings(l.get(), &test_page_style()); };
  explicit Page(const char* id) {
    lmk_controller_page_reset();
    platform.id = id;
    if (strcmp(id, "psx") == 0) {
      platform.rows = kPsxRows;
      platform.row_count = 24;
    } else {
      platform.rows = kSnesRows;
      platform.row_count = 12;
      // The SNES setup uses the generic binding table with one slot per input and a grid of 3
      // columns by 4 rows, which covers its 12 rows exactly.
      platform.binding_slots = 1;
      platform.generic_table = 1;
      platform.grid_order = kSnesGrid;
      platform.grid_columns = 3;
      platform.grid_rows = 4;
    }
    l->platform = &platform;
    l->players_wanted = 2;
    // Player 2 needs a port as well as being wanted; with a limit of 1 the page shows that player
    // no sections.
    l->port_limit = 2;
  }
  ~Page() { lmk_controller_page_reset(); }
  void show() { ui.frames(2, draw); }
  bool shows(const std::string& s) const { return ui.shows(s); }
  // Assigns a pad named "Pad" as source 2. The default instance 0 fits tests that identify the pad
  // by its identifier alone.
  void gamepad(int p, const char* guid, int instance = 0) {
    lmk_assign_port_device(l.get(), p, 2, instance, "Pad", guid);
  }
  // Clicks the centre of an item by position. Moving, pressing and releasing happen in separate
  // frames, because ImGui works out hovering and clicks from the change between frames.
  void click_at(const RecordedItem* item) {
    ImGuiIO& io = ImGui::GetIO();
    io.AddMousePosEvent((item->rect.Min.x + item->rect.Max.x) * 0.5f, (item->rect.Min.y + item->rect.Max.y) * 0.5f);
    ui.frame(draw);
    io.AddMouseButtonEvent(0, true);
    ui.frame(draw);
    io.AddMouseButtonEvent(0, false);
    ui.frames(2, draw);
  }
};

// ---- Pure pieces -------------------------------------------------------------------

TEST(ControllerConfigPieces, SnesGridFillsDownTheColumns) {
  LmkPlatform snes{};
  snes.grid_order = kSnesGrid;
  snes.grid_columns = 3;
  snes.grid_rows = 4;
  // Cells are numbered across the rows, but the order table runs down the columns. Cell i
  // therefore reads entry (i % 3) * 4 + i / 3: cell 1 reads entry 4, and cell 5 reads 2 * 4 + 1 =
  // 9.
  const int expected[12] = {0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11};
  for (int i = 0; i < 12; i++) EXPECT_EQ(lmk_grid_input(&snes, 12, i), expected[i]) << "cell " << i;
  // 3 by 4 makes 12 cells for 10 rows, so the order is ignored and the cell number is returned. A
  // null platform gets the same fallback.
  EXPECT_EQ(lmk_grid_input(&snes, 10, 7), 7) << "a grid that does not cover the rows is not used";
  EXPECT_EQ(lmk_grid_input(nullptr, 12, 5), 5);
  // Cell 11 reads entry 11, whose value of 40 lies beyond the 12 rows; -1 marks the cell as empty.
  const i32 bad[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 40};
  snes.grid_order = bad;
  EXPECT_EQ(lmk_grid_input(&snes, 12, 11), -1) << "an entry outside the rows shows nothing";
}

TEST(ControllerConfigPieces, PsxCellsCoverTheInputsOnce) {
  // A multiset keeps repeats. The total of 24 together with one occurrence of each input rules out
  // gaps, duplicates and stray values.
  std::multiset<int> seen;
  for (const auto& row : kLmkPsxCells)
    for (int input : row) seen.insert(input);
  ASSERT_EQ(seen.size(), 24u);
  for (int i = 0; i < 24; i++) EXPECT_EQ(seen.count(i), 1u) << i;
}

TEST(ControllerConfigPieces, SpansAndGyroClamp) {
  // Values up to 50 use a slider that ends at 50, larger ones a slider that ends at 100.
  EXPECT_EQ(lmk_deadzone_span(75), 100);
  EXPECT_EQ(lmk_deadzone_span(51), 100);
  EXPECT_EQ(lmk_deadzone_span(50), 50);
  // The output is the rate times the sensitivity times -128, held within 1536 either way. 12 * 1
  // gives exactly -1536, -12 * 4 would give 6144 and is cut to 1536, and 2 * 0.5 gives -128.
  EXPECT_FLOAT_EQ(lmk_gyro_output(12, 1), -1536);
  EXPECT_FLOAT_EQ(lmk_gyro_output(-12, 4), 1536);
  EXPECT_FLOAT_EQ(lmk_gyro_output(2, 0.5f), -128);
}

TEST(ControllerConfigPieces, DuplicateKeysListTheOtherInputsWithin159) {
  auto l = make_test_launcher();
  LmkPlatform psx{};
  psx.id = "psx";
  // Each name has 25 characters, so a list of 21 of them with separators needs 565 and cannot fit
  // into the buffer.
  static const LmkBindingRow kLong[24] = {
      {"A very long input name 00"}, {"A very long input name 01"}, {"A very long input name 02"},
      {"A very long input name 03"}, {"A very long input name 04"}, {"A very long input name 05"},
      {"A very long input name 06"}, {"A very long input name 07"}, {"A very long input name 08"},
      {"A very long input name 09"}, {"A very long input name 10"}, {"A very long input name 11"},
      {"A very long input name 12"}, {"A very long input name 13"}, {"A very long input name 14"},
      {"A very long input name 15"}, {"A very long input name 16"}, {"A very long input name 17"},
      {"A very long input name 18"}, {"A very long input name 19"}, {"A very long input name 20"},
      {"A very long input name 21"}, {"A very long input name 22"}, {"A very long input name 23"}};
  psx.rows = kLong;
  psx.row_count = 24;
  l->platform = &psx;
  for (int i = 0; i < 24; i++) {
    // Rows 0 and 1 share Z and the other 22 share X, which gives one short list and one that
    // overflows. The second slot is unbound throughout.
    strcpy(l->key_labels[0][i], i < 2 ? "Z" : "X");
    strcpy(l->key_labels_alt[0][i], "(unbound)");
  }
  char out[160];
  EXPECT_TRUE(lmk_psx_also_bound(l.get(), 0, 0, 0, out, sizeof out));
  EXPECT_STREQ(out, "A very long input name 01");
  EXPECT_FALSE(lmk_psx_also_bound(l.get(), 0, 0, 1, out, sizeof out)) << "an unbound slot is no duplicate";
  EXPECT_TRUE(lmk_psx_also_bound(l.get(), 0, 5, 0, out, sizeof out));
  // The buffer holds 160 bytes with the terminator, so the list is cut at 159 characters. It
  // starts with rows 02 and 03 and would leave out row 05, the one being asked about.
  EXPECT_EQ(strlen(out), 159u) << out;
  EXPECT_EQ(std::string(out).rfind("A very long input name 02, A very long input name 03", 0), 0u);
  strcpy(l->key_labels[0][1], "Y");
  EXPECT_FALSE(lmk_psx_also_bound(l.get(), 0, 0, 0, out, sizeof out));
}

// ---- Sections ----------------------------------------------------------------------

int one_feature(void*) { return 1; }
// Differs from plain_feature just in launcher_flag_a, so the two providers show that an enabled
// feature without this flag does not bring up the camera section.
int camera_feature(void*, int, LmkModFeatureRow* row) {
  row->enabled = 1;
  row->launcher_flag_a = 1;
  return 1;
}
int plain_feature(void*, int, LmkModFeatureRow* row) {
  row->enabled = 1;
  return 1;
}

TEST(ControllerConfigPage, SectionsByChildId) {
  LmkModProvider camera{}, plain{};
  camera.feature_count = plain.feature_count = one_feature;
  camera.feature_get = camera_feature;
  plain.feature_get = plain_feature;
  // Each case checks this whole list for presence and absence, so a section that appears where it
  // should not also fails.
  static const char* const kAll[] = {"cfg_src", "cfg_pak", "cfg_mouse", "cfg_motion", "cfg_camera",
                                     "cfg_binds", "cfg_zapper", "cfg_assist_binds"};
  // Motion and camera belong to player 1, and the camera also needs the flagged feature. Hiding
  // the bindings removes the zapper and assist tables along with the main one.
  struct Case {
    const char* name;
    int player;
    bool hidden;
    const LmkModProvider* provider;
    std::set<std::string> expected;
  } cases[] = {
      {"player 1", 0, false, &camera,
       {"cfg_src", "cfg_pak", "cfg_mouse", "cfg_motion", "cfg_camera", "cfg_binds", "cfg_zapper", "cfg_assist_binds"}},
      {"player 2", 1, false, &camera,
       {"cfg_src", "cfg_pak", "cfg_mouse", "cfg_binds", "cfg_zapper", "cfg_assist_binds"}},
      {"no camera feature", 0, false, &plain,
       {"cfg_src", "cfg_pak", "cfg_mouse", "cfg_motion", "cfg_binds", "cfg_zapper", "cfg_assist_binds"}},
      {"no provider", 0, false, nullptr,
       {"cfg_src", "cfg_pak", "cfg_mouse", "cfg_motion", "cfg_binds", "cfg_zapper", "cfg_assist_binds"}},
      {"bindings hidden", 0, true, &camera, {"cfg_src", "cfg_pak", "cfg_mouse", "cfg_motion", "cfg_camera"}},
  };
  static const LmkShortcutRow kShortcut[1] = {{"Fast-forward"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page page("snes");
    page.l->selected_player = c.player;
    page.l->mouse_supported = page.l->motion_supported = page.l->zapper_present = 1;
    page.l->settings.source[c.player] = 1;
    page.l->bindings_hidden = c.hidden;
    page.l->mod_provider = c.provider;
    page.l->shortcut_rows = kShortcut;
    page.l->shortcut_row_count = 1;
    page.show();
    for (const char* id : kAll) EXPECT_EQ(page.ui.has(id), c.expected.count(id) == 1) << id;
  }
  Page page("snes");
  page.l->port_limit = 1;
  page.l->selected_player = 1;
  page.show();
  EXPECT_FALSE(page.ui.has("cfg_pak")) << "player 2 has no port";
}

TEST(ControllerConfigPage, MotionFollowsPlayerOnesPad) {
  // The wanted pad is second in the list, so a page that simply took the first connected pad would
  // show the wrong name.
  LmkConnectedPad pads[2] = {};
  pads[0].instance_id = 4;
  strcpy(pads[0].name, "Other Pad");
  pads[1].instance_id = 7;
  strcpy(pads[1].name, "Gyro Pad");
  strcpy(pads[1].identifier, "0300gyro");
  pads[1].has_gyro = 1;
  pads[1].gyro_rate = 12;
  struct Case {
    const char* name;
    int source;
    const char* guid;
    int has_gyro;
    const char* caption;
    const char* output;
  } cases[] = {
      {"gyro pad by identifier", 2, "0300gyro", 1, "Gyro Pad", "Output -1536 / 1536   Sensor +12.00 rad/s"},
      {"pad without a gyro", 2, "0300gyro", 0, "Selected controller has no gyro sensor", "Output +0 / 1536"},
      {"keyboard", 1, "", 1, "No gyro controller detected", "Output +0 / 1536   Sensor +0.00 rad/s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same pad serves both gamepad cases; just its gyro flag changes, and with it the caption
    // and the output.
    pads[1].has_gyro = c.has_gyro;
    lmk_connected_pads = pads;
    lmk_connected_pad_count = 2;
    Page page("snes");
    page.l->motion_supported = 1;
    page.l->settings.gyro_sensitivity = 1;
    // Instance 0 matches neither 4 nor 7, so the pad can be found by its identifier alone.
    if (c.source == 2) page.gamepad(0, c.guid, 0);
    else page.l->settings.source[0] = 1;
    page.show();
    EXPECT_TRUE(page.shows(c.caption)) << page.ui.text();
    EXPECT_TRUE(page.shows(c.output)) << page.ui.text();
    // The global points into this test's local array and must not outlive it.
    lmk_connected_pads = nullptr;
    lmk_connected_pad_count = 0;
  }
}

TEST(ControllerConfigPage, DeadzoneSpansTheStoredValue) {
  // A click in the slider's middle lands on half its span.
  for (int stored : {75, 40}) {
    SCOPED_TRACE(stored);
    Page page("snes");
    page.l->settings.deadzone_percent[0] = stored;
    page.show();
    const RecordedItem* slider = page.ui.find("##dz");
    ASSERT_NE(slider, nullptr);
    page.click_at(slider);
    // A stored 75 gives a span of 100 and a middle of 50; a stored 40 gives a span of 50 and a
    // middle of 25. The tolerance covers the rounding of a click to a pixel.
    EXPECT_NEAR(page.l->settings.deadzone_percent[0], stored > 50 ? 50 : 25, 2);
  }
}

TEST(ControllerConfigPage, ProfileButtonsNeedANamedGamepad) {
  Page page("snes");
  page.show();
  ASSERT_TRUE(page.ui.has("Save Profile"));
  // No pad has been assigned yet, so there is no identifier to save a profile under. The buttons
  // stay visible but disabled.
  EXPECT_TRUE(page.ui.find("Save Profile")->disabled());
  EXPECT_TRUE(page.ui.find("Delete Profile")->disabled());
  page.gamepad(0, "03000000aa");
  page.show();
  EXPECT_FALSE(page.ui.find("Save Profile")->disabled());
  EXPECT_FALSE(page.ui.find("Rename")->disabled());
}

TEST(ControllerConfigPage, RenameNeedsANonEmptyName) {
  Page page("snes");
  page.gamepad(0, "03000000aa");
  page.show();
  ASSERT_TRUE(page.ui.click("Rename", page.draw));
  ASSERT_TRUE(page.ui.has("##snes_rename_pad"));
  EXPECT_TRUE(page.shows("Display name for this controller:"));
  ASSERT_TRUE(page.ui.click("##snes_rename_pad", page.draw));
  // Selects the whole text with Ctrl+A. Ctrl is released before Delete, so that the key deletes
  // the selection as a plain key.
  ImGui::GetIO().AddKeyEvent(ImGuiMod_Ctrl, true);
  page.ui.press_key(ImGuiKey_A, page.draw);
  ImGui::GetIO().AddKeyEvent(ImGuiMod_Ctrl, false);
  page.ui.press_key(ImGuiKey_Delete, page.draw);
  page.ui.press_key(ImGuiKey_Enter, page.draw);
  ASSERT_TRUE(page.ui.has("OK")) << "Enter with an empty name keeps the popup";
  // Enter and OK follow the same rule: an empty name is not accepted, and the old name stays in
  // the launcher.
  EXPECT_TRUE(page.ui.find("OK")->disabled());
  EXPECT_STREQ(page.l->pad_name[0], "Pad");

  ASSERT_TRUE(page.ui.type_into("##snes_rename_pad", "Blue Pad", page.draw));
  page.ui.frames(2, page.draw);
  EXPECT_FALSE(page.ui.has("##snes_rename_pad"));
  EXPECT_STREQ(page.l->pad_name[0], "Blue Pad");
  // The new name has to reach the file as well as the launcher's copy.
  EXPECT_NE(page.read("config.ini").find("Name = Blue Pad"), std::string::npos) << page.read("config.ini");
}

// "Input Profile Saved!" only when the file was written.
TEST(ControllerConfigPage, SaveProfileTellsWhetherTheFileWasWritten) {
  // Covers a pad profile on both platforms and, on the PlayStation, a keyboard profile saved with
  // no pad assigned.
  struct Case {
    const char* platform;
    bool pad;
  } cases[] = {{"n64", true}, {"psx", true}, {"psx", false}};
  for (const Case& c : cases) {
    for (bool writable : {true, false}) {
      SCOPED_TRACE(std::string(c.platform) + (c.pad ? " pad" : " keys") + (writable ? " writable" : " blocked"));
      Page page(c.platform);
      if (!writable) {
        // A file stands where the binds folder should be.
        page.write("binds", "not a folder");
        // Set after the page is built, because the rig's constructor fills in a usable path. No
        // file can be created below "binds" while that is a regular file, so the save has to fail.
        lmk_copy_text(lmk_binds_path, sizeof lmk_binds_path, page.path("binds/keybinds.ini").c_str());
      }
      if (c.pad) page.gamepad(0, "030000005e0400008e02000000000000");
      page.show();
      ASSERT_TRUE(page.ui.click("Save Profile", page.draw));
      // Exactly one of the two notices may appear, so a failed write cannot be reported as saved.
      EXPECT_EQ(page.shows("Input Profile Saved!"), writable) << page.ui.text();
      EXPECT_EQ(page.shows("Could not save the input profile."), !writable);
    }
  }
}

TEST(ControllerConfigPage, PsxKeyRightClickClearsOnlyABoundSlot) {
  Page page("psx");
  // Fills the key labels from the binding tables; the button is looked up by that label
  // afterwards.
  lmk_binds_refresh_all(page.l.get());
  page.show();
  ASSERT_TRUE(page.ui.has("cfg_binds"));
  EXPECT_TRUE(page.shows("KEYBOARD BINDINGS - PLAYER 1"));
  // Copied into a string, because clearing the binding overwrites the label array.
  const std::string cross = page.l->key_labels[0][6];
  ASSERT_NE(cross, "(unbound)");
  const RecordedItem* button = page.ui.find(cross);
  ASSERT_NE(button, nullptr);
  ImGuiIO& io = ImGui::GetIO();
  io.AddMousePosEvent((button->rect.Min.x + button->rect.Max.x) / 2, (button->rect.Min.y + button->rect.Max.y) / 2);
  page.ui.frame(page.draw);
  // Mouse button 1 is the right one.
  io.AddMouseButtonEvent(1, true);
  page.ui.frame(page.draw);
  io.AddMouseButtonEvent(1, false);
  page.ui.frames(2, page.draw);
  EXPECT_STREQ(page.l->key_labels[0][6], "(unbound)") << "cleared through the keymap file";
}

// ---- Auto map on a virtual gamepad ---------------------------------------------------

struct VirtualPad {
  // The three handles stay empty when a step of the setup fails. A constructor cannot use the
  // fatal assertions, so the test checks pad itself.
  SDL_JoystickID id = 0;
  SDL_Gamepad* pad = nullptr;
  SDL_Joystick* joystick = nullptr;
  VirtualPad() {
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (!SDL_Init(SDL_INIT_GAMEPAD)) return;
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = 6;
    desc.nbuttons = 15;
    desc.name = "Auto Map Pad";
    id = SDL_AttachVirtualJoystick(&desc);
    pad = id ? SDL_OpenGamepad(id) : nullptr;
    if (!pad) return;
    joystick = SDL_GetGamepadJoystick(pad);
    SDL_SetJoystickVirtualAxis(joystick, 4, -32768);  // released triggers
    SDL_SetJoystickVirtualAxis(joystick, 5, -32768);
    SDL_UpdateGamepads();
    // The launcher reads the pad through its slot table; without this entry it would count as idle
    // and a held button would go unnoticed.
    lmk_pad_slots[0] = {(i32)id, pad};
  }
  ~VirtualPad() {
    // Undone in reverse order: the slot is cleared first, then the pad closed, then the device
    // detached, all before SDL shuts down.
    lmk_pad_slots[0] = {};
    if (pad) SDL_CloseGamepad(pad);
    if (id) SDL_DetachVirtualJoystick(id);
    SDL_Quit();
  }
  void hold(bool down) {
    SDL_SetJoystickVirtualButton(joystick, SDL_GAMEPAD_BUTTON_SOUTH, down);
    SDL_UpdateGamepads();
  }
};

TEST(ControllerConfigPage, AutoMapWaitsForTheReleaseAndFollowsTheGrid) {
  VirtualPad vpad;
  ASSERT_NE(vpad.pad, nullptr) << SDL_GetError();
  Page page("snes");
  page.l->opened_in_game = 1;  // live mode: captures land in the binding blocks
  page.gamepad(0, "03000000virtual", (int)vpad.id);
  page.show();
  // The button is down before auto map starts. Without the wait for its release, it would be taken
  // as the answer for the first input.
  vpad.hold(true);
  ASSERT_TRUE(page.ui.click("Auto Map All", page.draw));
  EXPECT_TRUE(page.shows("Auto Map - release the controller to continue")) << page.ui.text();
  EXPECT_FALSE(page.l->listening);

  vpad.hold(false);
  // One frame with the pad idle starts the capture; another is drawn before the prompt is checked.
  page.ui.frame(page.draw);
  ASSERT_TRUE(page.l->listening);
  EXPECT_TRUE(page.l->capture_from_gamepad);
  EXPECT_EQ(page.l->capture_row, 0);
  page.ui.frame(page.draw);
  EXPECT_TRUE(page.shows("Auto Map 1/12 - press Up on the controller")) << page.ui.text();

  // Each ended capture lets the next cell of the grid follow.
  const int order[3] = {0, 4, 8};
  // Inputs are asked for across the rows of the grid, so the first three cells are rows 0, 4 and
  // 8: Up, A and L. The codes 2, 3 and 4 differ so that a binding stored in the wrong row is
  // noticed.
  for (int step = 0; step < 3; step++) {
    ASSERT_EQ(page.l->capture_row, order[step]) << step;
    // Plays the part of the shell that reports a press. It ends the current capture, and the next
    // drawn frame starts the following one.
    ASSERT_TRUE(lmk_capture_input(page.l.get(), 2 + step, true));
    EXPECT_EQ(lmk_live_binding(page.l.get(), 1, 0, order[step]), 2 + step);
    page.ui.frame(page.draw);
  }
  // The fourth cell opens the second line of the grid, which is row 1, Down.
  EXPECT_TRUE(page.shows("Auto Map 4/12 - press Down on the controller")) << page.ui.text();

  // Escape has two effects: the page sees the ImGui key and stops auto map, while the capture call
  // below ends the listening. With the second alone, auto map would go on to the next cell.
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Escape, true);
  page.ui.frame(page.draw);
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Escape, false);
  lmk_capture_input(page.l.get(), SDL_SCANCODE_ESCAPE, false);  // the shell's half of Escape
  page.ui.frames(2, page.draw);
  EXPECT_FALSE(page.l->listening);
  EXPECT_TRUE(page.ui.has("Auto Map All")) << "Escape stopped it";
  EXPECT_FALSE(page.shows(" - press "));
}

}  // namespace
