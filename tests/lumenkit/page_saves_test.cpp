// The INPUT checkboxes, the Quick Mods list over a fake provider, and the
// save rows driven end to end on real files with a scripted picker.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "lumenkit/lmk_dialogs.h"
#include "lumenkit/lmk_picker.h"
#include "lumenkit/lumenkit_files.h"
#include "lumenkit/page_saves.h"
#include "mods/lmk_provider.h"
#include "support/imgui_harness.h"

namespace {

// Clicks the middle of a recorded item over a few frames.
void click_rect(ImguiHarness& ui, const ImRect& r, const std::function<void()>& draw) {
  // Works from a rectangle because the Quick Mods checkboxes share one label, so a click by label
  // could not choose between them. Moving, pressing and releasing get separate frames: ImGui has
  // to see the item hovered before the press, and a press and release on different frames make one
  // click.
  ImGuiIO& io = ImGui::GetIO();
  io.AddMousePosEvent((r.Min.x + r.Max.x) * 0.5f, (r.Min.y + r.Max.y) * 0.5f);
  ui.frame(draw);
  io.AddMouseButtonEvent(0, true);
  ui.frame(draw);
  io.AddMouseButtonEvent(0, false);
  ui.frames(2, draw);
}

// Sorted from top to bottom, so the index of a result is its row on the page, whatever order the
// items were recorded in.
std::vector<RecordedItem> items_labelled(const ImguiHarness& ui, const std::string& label) {
  std::vector<RecordedItem> out;
  for (const RecordedItem& item : ui.items())
    if (item.label == label) out.push_back(item);
  std::sort(out.begin(), out.end(),
            [](const RecordedItem& a, const RecordedItem& b) { return a.rect.Min.y < b.rect.Min.y; });
  return out;
}

TEST(InputSection, EachCheckboxTogglesItsSetting) {
  LmkPlatform psx = make_test_platform("psx");
  // The field is a pointer to a member, which lets one loop set and read a different setting for
  // each row. The stylus starts at -1, not 0, and one click must still take it to 1.
  struct Case {
    const char* label;
    i32 LmkSettings::*field;
    i32 before, after;
  } cases[] = {
      {"Multitap", &LmkSettings::multitap, 0, 1},
      {"Multitap analog (hack)", &LmkSettings::multitap_analog, 1, 0},
      {"Virtual Stylus", &LmkSettings::virtual_stylus, -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ImguiHarness ui;
    auto l = make_test_launcher();
    l->platform = &psx;
    l->players_wanted = 4;
    l->virtual_stylus_offered = 1;
    l->settings.virtual_stylus = -1;
    // Written after the stylus default above, so the tested field ends up with its own starting
    // value.
    l->settings.*c.field = c.before;
    auto draw = [&] { lmk_page_input_settings(l.get(), &test_page_style()); };
    ui.frame(draw);
    ASSERT_TRUE(ui.click(c.label, draw));
    // A click handled twice would bring Multitap back to 0, so the exact value is compared.
    EXPECT_EQ(l->settings.*c.field, c.after) << "one click, one toggle";
  }

  // A plain launcher, without the platform, player count and stylus offer set above, must show
  // neither control.
  ImguiHarness ui;
  auto l = make_test_launcher();
  ui.frame([&] { lmk_page_input_settings(l.get(), &test_page_style()); });
  EXPECT_FALSE(ui.has("Multitap"));
  EXPECT_FALSE(ui.has("Virtual Stylus"));
}

// ---- Quick Mods ------------------------------------------------------------------------

struct FakeFeature {
  const char* package;
  const char* feature;
  const char* name;
  const char* group;
  int quick, locked, enabled;
};

// A mod provider backed by a plain list. The callbacks capture nothing and get back to the object
// through context, which holds this, so a FakeMods must not be copied or moved once built.
struct FakeMods {
  std::vector<FakeFeature> features;
  std::vector<std::string> enable_calls;  // "package/feature=on"
  // The empty braces zero the struct, so strict_lock starts at 0 and callbacks that are not filled
  // in stay null.
  LmkModProvider provider{};
  FakeMods() {
    provider.context = this;
    provider.feature_count = [](void* c) { return (int)static_cast<FakeMods*>(c)->features.size(); };
    provider.feature_get = [](void* c, int i, LmkModFeatureRow* row) {
      // There is no bounds check; the caller must keep the index below feature_count.
      const FakeFeature& f = static_cast<FakeMods*>(c)->features[(size_t)i];
      snprintf(row->package_id, sizeof row->package_id, "%s", f.package);
      snprintf(row->feature_id, sizeof row->feature_id, "%s", f.feature);
      snprintf(row->feature_name, sizeof row->feature_name, "%s", f.name);
      snprintf(row->group, sizeof row->group, "%s", f.group);
      row->launcher_flag_b = f.quick;
      row->locked = f.locked;
      row->enabled = f.enabled;
      return 1;
    };
    provider.feature_enable = [](void* c, const char* p, const char* f, int on) {
      // The call is logged but the feature's enabled value is not changed, so a row looks the same
      // after a click and the list does not shift.
      static_cast<FakeMods*>(c)->enable_calls.push_back(std::string(p) + "/" + f + "=" + std::to_string(on));
      return 1;
    };
  }
};

struct QuickModsPage {
  ImguiHarness ui;
  FakeMods mods;
  std::unique_ptr<LmkLauncher> l = make_test_launcher();
  std::function<void()> draw = [this] { lmk_page_quick_mods(l.get()); };
  // The launcher points into this object's own provider, so the two must live and stay together.
  QuickModsPage() { l->mod_provider = &mods.provider; }
  std::vector<RecordedItem> rows() {
    // Draws before collecting, so the rows match the current feature list and flags. Call it again
    // after changing either.
    ui.frames(2, draw);
    return items_labelled(ui, "##enabled");
  }
};

TEST(QuickMods, OnlyOfferedSwitchableFeaturesAreListed) {
  QuickModsPage page;
  page.mods.features = {{"pkg", "a", "Alpha", "", 0, 0, 0}};
  EXPECT_TRUE(page.rows().empty()) << "without the quick-toggle int nothing is offered";

  page.mods.features = {
      {"pkg", "free", "Free", "", 1, 0, 0},
      {"pkg", "locked_on", "Locked on", "", 1, 1, 1},
      {"pkg", "locked_off", "Locked off", "", 1, 1, 0},
  };
  // Free and "Locked on" remain. The strict flag below then drops the locked one as well, which
  // leaves one row.
  EXPECT_EQ(page.rows().size(), 2u) << "a locked feature that is off cannot be switched on";
  page.mods.provider.strict_lock = 1;
  EXPECT_EQ(page.rows().size(), 1u) << "under a strict provider no locked feature is listed";
}

// The features are given out of order and tie on purpose. Zeta comes first because its empty group
// sorts before Audio, though its name is last. In Audio, Beta precedes Same, and the three called
// Same are settled by package and then by feature.
TEST(QuickMods, SortedByGroupNamePackageThenFeature) {
  QuickModsPage page;
  page.mods.features = {
      {"p2", "f1", "Same", "Audio", 1, 0, 0}, {"p1", "f2", "Same", "Audio", 1, 0, 0},
      {"p1", "f1", "Same", "Audio", 1, 0, 0}, {"p9", "f9", "Zeta", "", 1, 0, 0},
      {"p0", "f0", "Beta", "Audio", 1, 0, 0},
  };
  std::vector<RecordedItem> rows = page.rows();
  ASSERT_EQ(rows.size(), 5u);
  // The checkboxes have no names of their own, so clicking them from top to bottom turns the order
  // on screen into the order of the logged calls.
  for (const RecordedItem& row : rows) click_rect(page.ui, row.rect, page.draw);
  EXPECT_EQ(page.mods.enable_calls,
            (std::vector<std::string>{"p9/f9=1", "p0/f0=1", "p1/f1=1", "p1/f2=1", "p2/f1=1"}));
}

TEST(QuickMods, GreyedWhileTheGameCannotLaunch) {
  QuickModsPage page;
  page.mods.features = {{"pkg", "a", "Alpha", "", 1, 0, 0}};
  page.l->launch_blocked = 1;
  std::vector<RecordedItem> rows = page.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].disabled());
  // The click lands on the greyed checkbox, to show that it does nothing and does not just look
  // disabled.
  click_rect(page.ui, rows[0].rect, page.draw);
  EXPECT_TRUE(page.mods.enable_calls.empty());

  page.l->launch_blocked = 0;
  // Collected again, because the earlier items were recorded while the row was greyed.
  rows = page.rows();
  click_rect(page.ui, rows[0].rect, page.draw);
  EXPECT_EQ(page.mods.enable_calls, std::vector<std::string>{"pkg/a=1"});
}

// ---- save rows -------------------------------------------------------------------------

struct Picks {
  std::deque<std::string> answers;
  std::vector<std::string> titles;
} g_picks;

// The first picker alone follows the script and logs its title. The others return 0 as if
// cancelled, so an import that opened one of them would leave no title and change no file.
const LmkDialogKit kScriptedPicker = {
    [] { return true; },
    [](const char* title, const char* const*, int, const char*, char* out, u64 capacity) {
      g_picks.titles.push_back(title ? title : "");
      if (g_picks.answers.empty()) return 0;
      snprintf(out, capacity, "%s", g_picks.answers.front().c_str());
      g_picks.answers.pop_front();
      return 1;
    },
    [](const char*, const char* const*, int, const char*, char*, u64) { return 0; },
    [](const char*, const char*, char*, u64) { return 0; },
    [](const char*, const char*, const char*, const char*, int) {},
};

// The base rig is constructed before the members, so path() already works in their initialisers.
// The two paths are kept as strings here because the launcher takes bare pointers to their
// characters.
struct SaveRows : LmkFilesRig {
  ImguiHarness ui;
  std::unique_ptr<LmkLauncher> l = make_test_launcher();
  std::string save = path("game.srm");
  std::string record = path("records.bin");
  std::function<void()> draw = [this] { lmk_page_password_sram(l.get(), &test_page_style()); };
  SaveRows() {
    g_picks = Picks{};
    lmk_dialog_kit = kScriptedPicker;
    l->save_path = save.c_str();
  }
  ~SaveRows() { lmk_dialog_kit = lmk_no_dialogs; }
};

TEST(SaveRows, PasswordIsEditedSavedAndReloaded) {
  SaveRows rig;
  rig.l->password_record_file = rig.record.c_str();
  rig.l->password_file_size = 64;
  rig.ui.frame(rig.draw);
  EXPECT_TRUE(rig.ui.has("Edit"));
  EXPECT_FALSE(rig.ui.has("Import")) << "without the import offer only the password row is drawn";

  ASSERT_TRUE(rig.ui.click("Edit", rig.draw));
  // Spaces and dashes are both accepted between the groups; the stored text is brought to one form
  // with dashes.
  ASSERT_TRUE(rig.ui.type_into("##pwedit", "1234 5678-8765", rig.draw));
  ASSERT_TRUE(rig.ui.click("Save", rig.draw));
  EXPECT_STREQ(rig.l->password_text, "1234-5678-8765");
  EXPECT_FALSE(rig.ui.has("##pwedit"));
  const std::string written = rig.read("records.bin");
  // The file takes the configured size of 64 bytes, far more than the password itself needs.
  EXPECT_EQ(written.size(), 64u);
  EXPECT_EQ(written.substr(0, 7), "QELTRAN");

  ASSERT_TRUE(rig.ui.click("Edit", rig.draw));
  // Eleven valid digits and a 9: the whole entry is refused, and both the shown text and the file
  // keep their earlier content.
  ASSERT_TRUE(rig.ui.type_into("##pwedit", "1234 5678 8769", rig.draw));
  ASSERT_TRUE(rig.ui.click("Save", rig.draw));
  EXPECT_STREQ(rig.l->password_text, "1234-5678-8765") << "a 9 is no password digit";
  EXPECT_EQ(rig.read("records.bin"), written);

  // Cancel leaves the stored text alone.
  ASSERT_TRUE(rig.ui.click("Edit", rig.draw));
  // Twelve valid digits, so Cancel is the one thing that keeps them from being stored.
  ASSERT_TRUE(rig.ui.type_into("##pwedit", "111122223333", rig.draw));
  ASSERT_TRUE(rig.ui.click("Cancel", rig.draw));
  EXPECT_STREQ(rig.l->password_text, "1234-5678-8765");
  EXPECT_EQ(rig.read("records.bin"), written);
}

TEST(SaveRows, ALongSaveNameIsCutToAPrefixInANarrowPage) {
  SaveRows rig;
  rig.l->save_import_offered = 1;
  // The name is 120 characters long, too wide for the 420-pixel page and short enough for the
  // 3000-pixel one.
  const std::string name = std::string(116, 'n') + ".srm";
  const std::string save = rig.path(name);
  rig.l->save_path = save.c_str();
  rig.write(name, "x");
  ImguiHarness narrow(420, 400);
  narrow.frame(rig.draw);
  EXPECT_EQ(narrow.text().find(name), std::string::npos) << narrow.text();
  // The escaped bytes are the UTF-8 ellipsis; finding it right after the letters shows that the
  // start of the name is kept and the end is cut.
  EXPECT_NE(narrow.text().find("nnnn\xE2\x80\xA6"), std::string::npos) << narrow.text();

  ImguiHarness wide(3000, 400);
  wide.frame(rig.draw);
  EXPECT_NE(wide.text().find(name), std::string::npos) << "a name that fits is shown whole";
}

TEST(SaveRows, ImportKeepsTheOldSaveAsBackup) {
  SaveRows rig;
  rig.l->save_import_offered = 1;
  rig.write("game.srm", "old save");
  rig.write("picked.sav", "new save");
  g_picks.answers.push_back(rig.path("picked.sav"));
  rig.ui.frame(rig.draw);
  ASSERT_TRUE(rig.ui.click("Import", rig.draw));
  EXPECT_EQ(g_picks.titles, std::vector<std::string>{"Import SRAM save"});
  EXPECT_EQ(rig.read("game.srm"), "new save");
  EXPECT_EQ(rig.read("game.srm.bak"), "old save");
  // The picked file is copied, not moved, so the player's source must still be there.
  EXPECT_EQ(rig.read("picked.sav"), "new save");

  // A cancelled pick changes nothing.
  ASSERT_TRUE(rig.ui.click("Import", rig.draw));
  EXPECT_EQ(rig.read("game.srm"), "new save");
  EXPECT_EQ(rig.read("game.srm.bak"), "old save");
}

TEST(SaveRows, ClearKeepsTheBackupAndIsGreyedWithoutASave) {
  SaveRows rig;
  rig.l->save_import_offered = 1;
  rig.ui.frame(rig.draw);
  ASSERT_TRUE(rig.ui.has("Clear"));
  EXPECT_TRUE(rig.ui.find("Clear")->disabled()) << "no save yet";

  // Written directly to disk without telling the launcher; the next frame must notice it and
  // enable the button.
  rig.write("game.srm", "progress");
  rig.ui.frame(rig.draw);
  EXPECT_FALSE(rig.ui.find("Clear")->disabled());
  ASSERT_TRUE(rig.ui.click("Clear", rig.draw));
  EXPECT_FALSE(rig.exists("game.srm"));
  // Clear takes the save away from its path but keeps its content in the backup, so the progress
  // can be brought back.
  EXPECT_EQ(rig.read("game.srm.bak"), "progress");
  EXPECT_TRUE(rig.ui.find("Clear")->disabled());
}

}  // namespace
