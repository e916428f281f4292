// The display page: which rows each launcher gets, their greyed states, and
// edits driven through the recorded items.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "lumenkit/launcher_options.h"
#include "lumenkit/lmk_dialogs.h"
#include "lumenkit/page_display.h"
#include "lumenkit/shader_presets.h"
#include "lumenkit/shader_test_base.h"
#include "mods/lmk_provider.h"
#include "support/imgui_harness.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct DisplayPage {
  ImguiHarness ui;
  std::unique_ptr<LmkLauncher> l = make_test_launcher();
  // Captures this and reads the launcher on each frame, so a test can change a field and call show
  // again on the same page.
  std::function<void()> draw = [this] { lmk_page_display(l.get(), &test_page_style()); };
  void show() { ui.frames(2, draw); }
};

// Offering rewind is enough to move the page from the basic list to the extended one. The VSync
// row stays on offer throughout, so only its widget changes.
TEST(DisplayPage, ExtendedOrBasicList) {
  DisplayPage page;
  page.l->vsync_row_offered = 1;
  page.show();
  EXPECT_TRUE(page.ui.has("##vsync")) << "the basic list has the VSync checkbox";
  EXPECT_FALSE(page.ui.has("##vsync_mode"));
  EXPECT_TRUE(page.ui.has("##window_scale"));

  page.l->rewind_offered = 1;
  page.show();
  EXPECT_TRUE(page.ui.has("##vsync_mode")) << "the extended list has the VSync combo";
  EXPECT_FALSE(page.ui.has("##vsync"));
  EXPECT_TRUE(page.ui.has("##rewind_enabled"));
  EXPECT_TRUE(page.ui.has("##fullscreen"));
}

// Two conditions gate these rows: threading must be offered and renderer choice 1 selected. The
// render thread then gates the other two, which stay greyed until it is on.
TEST(DisplayPage, ThreadingRowsOnlyOnTheSecondRenderer) {
  DisplayPage page;
  page.l->threaded_rendering_offered = 1;
  page.show();
  EXPECT_FALSE(page.ui.has("##render_thread"));

  page.l->settings.renderer_choice = 1;
  page.show();
  ASSERT_TRUE(page.ui.has("##render_thread"));
  EXPECT_FALSE(page.ui.find("##render_thread")->disabled());
  EXPECT_TRUE(page.ui.find("##present_thread")->disabled());
  EXPECT_TRUE(page.ui.find("##frame_generation")->disabled());

  ASSERT_TRUE(page.ui.click("##render_thread", page.draw));
  EXPECT_EQ(page.l->settings.render_thread, 1) << "the page writes the value itself";
  EXPECT_FALSE(page.ui.find("##present_thread")->disabled());
  ASSERT_TRUE(page.ui.click("##frame_generation", page.draw));
  EXPECT_EQ(page.l->settings.frame_generation, 1);
}

// A provider with one enabled feature that forces VSync off.
int one_feature(void*) { return 1; }
// Ignores the index because one_feature reports a single row.
int vsync_feature(void*, int, LmkModFeatureRow* row) {
  strcpy(row->feature_name, "Widescreen hack");
  strcpy(row->package_name, "Widescreen hack");
  row->enabled = 1;
  row->forces_vsync_off = 1;
  return 1;
}

// The forced-off VSync replaces the normal widget with a disabled one, whichever list is shown.
TEST(DisplayPage, ModOverridesTheVsyncRowInBothLists) {
  LmkModProvider provider{};
  provider.feature_count = one_feature;
  provider.feature_get = vsync_feature;
  for (bool extended : {false, true}) {
    SCOPED_TRACE(extended ? "extended" : "basic");
    DisplayPage page;
    page.l->vsync_row_offered = 1;
    // Offering rewind is what selects the extended list here.
    page.l->rewind_offered = extended;
    page.l->mod_provider = &provider;
    page.show();
    ASSERT_TRUE(page.ui.has("##vsync_overridden"));
    EXPECT_TRUE(page.ui.find("##vsync_overridden")->disabled());
    EXPECT_FALSE(page.ui.has("##vsync"));
    EXPECT_FALSE(page.ui.has("##vsync_mode"));
  }
}

TEST(DisplayPage, GreyedRows) {
  DisplayPage page;
  page.l->fmv_filtering_offered = 1;
  page.l->antialiasing_offered = 1;
  page.l->rewind_offered = 1;
  page.show();
  ASSERT_TRUE(page.ui.has("Nearest"));
  EXPECT_TRUE(page.ui.find("Nearest")->disabled()) << "antialiasing is off";
  // The row captions come from the page's own label functions, so the lookup follows their
  // wording. The depth label is fetched again after the settings change, in case its text depends
  // on them.
  const std::string depth = lmk_rewind_depth_label(page.l.get());
  const std::string interval = lmk_rewind_interval_label(page.l.get());
  ASSERT_TRUE(page.ui.has(depth));
  EXPECT_TRUE(page.ui.find(depth)->disabled());
  EXPECT_TRUE(page.ui.find(interval)->disabled());

  page.l->settings.antialiasing = 1;
  page.l->settings.rewind_on = 1;
  page.show();
  // Accepts either an enabled "Nearest" or no such item at all, since only the greyed state is
  // ruled out.
  EXPECT_FALSE(page.ui.has("Nearest") && page.ui.find("Nearest")->disabled());
  EXPECT_FALSE(page.ui.find(lmk_rewind_depth_label(page.l.get()))->disabled());
}

// The combo exists only in the extended list, hence the rewind flag. The first click opens it and
// the second picks the entry, which takes the stored value from 1 to 3.
TEST(DisplayPage, VsyncComboChoosesAdaptive) {
  DisplayPage page;
  page.l->vsync_row_offered = 1;
  page.l->rewind_offered = 1;
  page.l->settings.vsync = 1;
  page.show();
  ASSERT_TRUE(page.ui.click("##vsync_mode", page.draw));
  ASSERT_TRUE(page.ui.click("Adaptive", page.draw));
  EXPECT_EQ(page.l->settings.vsync, 3);
}

// The desktop dialogs as a script: each pick answers with the next path
// (empty: cancelled) and is recorded as "kind|title".
struct ScriptedDialogs {
  // The replacement handlers capture nothing, so they reach the script through statics. That
  // allows one script at a time, and the constructor clears what an earlier one left.
  static inline std::vector<std::string> answers;
  static inline std::vector<std::string> calls;
  // Copied before the constructor body replaces the handlers, so the destructor can put the real
  // kit back.
  LmkDialogKit saved = lmk_dialog_kit;
  // Records the call before looking at the answer, so cancelled dialogs are logged too. Each call
  // uses up one answer; an empty one, or none left, returns cancelled and leaves the output buffer
  // untouched.
  static int reply(const std::string& call, char* out, u64 capacity) {
    calls.push_back(call);
    const std::string path = answers.empty() ? "" : answers.front();
    if (!answers.empty()) answers.erase(answers.begin());
    if (path.empty()) return kLmkDialogCancelled;
    snprintf(out, capacity, "%s", path.c_str());
    return kLmkDialogChosen;
  }
  ScriptedDialogs() {
    answers.clear();
    calls.clear();
    lmk_dialog_kit.available = [] { return true; };
    lmk_dialog_kit.open_file = [](const char* title, const char* const* patterns, int count, const char* description,
                                  char* out, u64 capacity) {
      std::string call = std::string("open|") + title + "|" + description;
      for (int i = 0; i < count; i++) call += std::string("|") + patterns[i];
      return reply(call, out, capacity);
    };
    lmk_dialog_kit.pick_folder = [](const char* title, const char*, char* out, u64 capacity) {
      return reply(std::string("folder|") + title, out, capacity);
    };
    lmk_dialog_kit.message_box = [](const char*, const char*, const char*, const char*, int) {};
  }
  ~ScriptedDialogs() { lmk_dialog_kit = saved; }
};

// Each pair of answers is a path followed by a cancel, so the second click of each pair has to
// leave the stored path as it was.
TEST(DisplayPage, BrowseButtonsAskThePickersAndKeepTheValueOnCancel) {
  ScriptedDialogs dialogs;
  DisplayPage page;
  page.l->shaders_supported = 1;
  page.l->hd_textures_offered = 1;
  page.show();

  ScriptedDialogs::answers = {"/presets/crt.glslp", ""};
  ASSERT_TRUE(page.ui.click("Browse", page.draw));
  EXPECT_STREQ(page.l->settings.shader_path, "/presets/crt.glslp") << "stored as picked";
  ASSERT_TRUE(page.ui.click("Browse", page.draw));
  EXPECT_STREQ(page.l->settings.shader_path, "/presets/crt.glslp");

  ScriptedDialogs::answers = {"/packs/hd", ""};
  // The shader row has a Browse button as well, so this one is found through its hd_pack scope.
  ASSERT_TRUE(page.ui.click("hd_pack/Browse", page.draw));
  EXPECT_STREQ(page.l->settings.hd_texture_folder, "/packs/hd");
  ASSERT_TRUE(page.ui.click("hd_pack/Browse", page.draw));
  EXPECT_STREQ(page.l->settings.hd_texture_folder, "/packs/hd");

  const std::string shader_call = "open|Select GLSL shader|GLSL shader (.glsl .glslp)|*.glsl|*.glslp";
  const std::string folder_call = "folder|Select HD pack folder (contains hires.txt)";
  EXPECT_EQ(ScriptedDialogs::calls, (std::vector<std::string>{shader_call, shader_call, folder_call, folder_call}));
}

struct FastForward {
  ImguiHarness ui;
  std::unique_ptr<LmkLauncher> l = make_test_launcher();
  std::function<void()> draw = [this] { lmk_page_fast_forward(l.get()); };
  // Speeds are kept in tenths, so 20 means 2.0x and a maximum of 50 means 5.0x.
  FastForward(int min, int max, int step, int speed) {
    l->fast_forward_min = min;
    l->fast_forward_max = max;
    l->fast_forward_step = step;
    l->settings.fast_forward_speed = speed;
  }
};

// The step alone decides this: the slider is missing at step 1 and present at step 2 with the same
// range and speed.
TEST(FastForwardBlock, HiddenBelowTwoStepUnits) {
  FastForward ff(1, 5, 1, 2);
  ff.ui.frame(ff.draw);
  EXPECT_FALSE(ff.ui.has("##ff_slider"));
  ff.l->fast_forward_step = 2;
  ff.ui.frame(ff.draw);
  EXPECT_TRUE(ff.ui.has("##ff_slider"));
}

TEST(FastForwardBlock, TypedSpeedIsClampedAndRounded) {
  FastForward ff(10, 50, 10, 20);
  ff.ui.frame(ff.draw);
  ASSERT_TRUE(ff.ui.type_into("Speed", "7.3", ff.draw));
  EXPECT_EQ(ff.l->settings.fast_forward_speed, 50) << "7.3 comes back to 5.0x";

  EXPECT_EQ(lmk_fast_forward_units(ff.l.get(), 2.25), 23) << "halves round away from zero";
  EXPECT_EQ(lmk_fast_forward_units(ff.l.get(), 0.2), 10);
  // NaN and infinity cannot be turned into units, so the current speed comes back. The value 31 is
  // neither limit, which shows that nothing was clamped.
  ff.l->settings.fast_forward_speed = 31;
  EXPECT_EQ(lmk_fast_forward_units(ff.l.get(), std::numeric_limits<double>::quiet_NaN()), 31);
  EXPECT_EQ(lmk_fast_forward_units(ff.l.get(), std::numeric_limits<double>::infinity()), 31);
}

// The maximum here is 40, yet the 5x button stores 50, whereas a typed speed would be held to the
// range.
TEST(FastForwardBlock, PresetsIgnoreTheRange) {
  FastForward ff(10, 40, 10, 20);
  ff.ui.frame(ff.draw);
  ASSERT_TRUE(ff.ui.click("5x", ff.draw));
  EXPECT_EQ(ff.l->settings.fast_forward_speed, 50);
  ASSERT_TRUE(ff.ui.click("3x", ff.draw));
  EXPECT_EQ(ff.l->settings.fast_forward_speed, 30);
}

// The SNES title stores the path in its assets/shaders form. For the Game Boy title the path is
// relative to the working directory, so it reads the same from the base folder and starts with ../
// from elsewhere.
TEST(ShaderRow, StoresThePresetPathByPlatform) {
  const fs::path root = shader_test_folder();
  fs::create_directories(root / "crt");
  std::ofstream(root / "crt/lottes.glslp") << "x";
  lmk_shader_scan();
  ASSERT_EQ(lmk_shader_presets.size(), 1u);
  const std::string preset = lmk_shader_presets[0].path;

  auto l = make_test_launcher();
  l->platform_title = "SUPER NINTENDO";
  EXPECT_EQ(lmk_shader_stored_path(l.get(), preset), "assets/shaders/crt/lottes.glslp");
  l->platform_title = "GAME BOY";
  {
    WorkingDir here(shader_test_base());
    EXPECT_EQ(lmk_shader_stored_path(l.get(), preset), "assets/shaders/crt/lottes.glslp");
  }
  {
    TempDir elsewhere;
    // Declared after the temporary folder, so it is destroyed first and the folder is not the
    // working directory when its own destructor runs.
    WorkingDir there(elsewhere.path());
    const std::string stored = lmk_shader_stored_path(l.get(), preset);
    EXPECT_EQ(stored.rfind("../", 0), 0u) << stored;
    // Compares the files themselves, because the number of ../ steps depends on where the
    // temporary folder lies.
    EXPECT_TRUE(fs::equivalent(fs::path(elsewhere.path()) / stored, preset));
  }

  // Choosing it in the combo stores the SNES form and previews its name.
  ImguiHarness ui;
  l->platform_title = "SUPER NINTENDO";
  l->shaders_supported = 1;
  auto draw = [&] { lmk_page_shader(l.get(), &test_page_style(), 0); };
  ui.frames(2, draw);
  ASSERT_TRUE(ui.click("##shader_preset", draw));
  // The caption is built from the folder and file name, so crt/lottes.glslp is listed as "Crt
  // Lottes".
  ASSERT_TRUE(ui.click("Crt Lottes", draw));
  EXPECT_STREQ(l->settings.shader_path, "assets/shaders/crt/lottes.glslp");
  EXPECT_FALSE(ui.find("Clear")->disabled());
  ASSERT_TRUE(ui.click("Clear", draw));
  EXPECT_STREQ(l->settings.shader_path, "");
  EXPECT_TRUE(ui.find("Clear")->disabled());
}

// With neither names nor a mask the row is not drawn. The name may be null at that point, so it is
// turned into an empty string before the label is built.
TEST(AspectRow, NeedsNamesOrAMask) {
  ImguiHarness ui;
  auto l = make_test_launcher();
  auto draw = [&] { lmk_page_aspect(l.get(), &test_page_style()); };
  ui.frame(draw);
  EXPECT_EQ(ui.find("aspect_ratio/" + std::string(lmk_str_or_empty(lmk_aspect_name(l.get())))), nullptr);
  l->aspect_mask = 2;
  ui.frame(draw);
  // Keeps a copy of the name, so the comparison after the click does not depend on what the
  // returned pointer then refers to.
  const std::string before = lmk_aspect_name(l.get());
  ASSERT_TRUE(ui.has(before));
  ASSERT_TRUE(ui.click(before, draw));
  EXPECT_NE(std::string(lmk_aspect_name(l.get())), before) << "a click cycles the aspect";
}

}  // namespace
