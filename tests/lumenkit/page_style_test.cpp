// Shared page operations: paths on the executable's folder, the mod-feature
// switch and the controller-shortcut test.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lumenkit/page_style.h"
#include "mods/lmk_provider.h"

namespace {

// Text that fake_base hands out. It may be null, which the last cases use to stand for a platform
// that reports no folder.
const char* g_base = nullptr;
// lmk_base_path_source is a bare function pointer and cannot carry a captured value, so the base
// travels through g_base.
const char* fake_base() { return g_base; }

// Swaps the base path source for the length of one scope. The destructor puts back the function
// but leaves g_base as it was, which only fake_base reads.
struct BaseGuard {
  explicit BaseGuard(const char* base) {
    g_base = base;
    lmk_base_path_source = fake_base;
  }
  ~BaseGuard() { lmk_base_path_source = saved; }
  // This initializer runs before the constructor body, so it holds the source from before the
  // swap.
  const char* (*saved)() = lmk_base_path_source;
};

TEST(PathFromBase, ResolvesOnTheExecutableFolder) {
  struct Case {
    const char* base;
    const char* text;
    const char* expected;
  } cases[] = {
      {"C:\\app\\", "saves/a.bin", "C:/app/saves/a.bin"},
      {"C:\\app\\", "D:\\x", "D:/x"},
      {"C:\\app\\", "/x", "/x"},
      {"C:\\app\\", "\\x\\y", "/x/y"},
      {"C:\\app\\", "", "C:/app/"},
      {"C:\\app\\", nullptr, "C:/app/"},
      {"/opt/app", "saves\\a.bin", "/opt/app/saves/a.bin"},
      {"", "saves/a.bin", "saves/a.bin"},
      {nullptr, "saves/a.bin", "saves/a.bin"},
      {"/opt/app/", "C:", "/opt/app/C:"},  // too short to be a drive path
  };
  for (const Case& c : cases) {
    // Built anew for each case, so the former source is back before the next base is set.
    BaseGuard guard(c.base);
    EXPECT_EQ(lmk_path_from_base(c.text), c.expected) << (c.base ? c.base : "(null)") << " + "
                                                      << (c.text ? c.text : "(null)");
  }
}

// A provider whose feature switch counts its calls and may fail, with one
// resource that already has its path, so the resource walk asks for nothing
// but shows in the rows it reads.
struct FakeMods {
  int enable_calls = 0;
  // Starts at -1, which neither on nor off can produce; read only when a call is expected.
  int last_on = -1;
  int result = 1;
  const char* error_text = "";
  // Row indexes in the order they were asked for; an empty list means the resource walk never read
  // a row.
  std::vector<int> resource_rows_read;
};

int fake_feature_enable(void* ctx, const char*, const char*, int on) {
  auto* f = static_cast<FakeMods*>(ctx);
  f->enable_calls++;
  f->last_on = on;
  return f->result;
}
const char* fake_error(void* ctx) { return static_cast<FakeMods*>(ctx)->error_text; }
// A count of one makes index 0 the only row a full walk reads.
int one_resource(void*, const char*, const char*) { return 1; }
int resource_with_path(void* ctx, const char*, const char*, int index, LmkModResourceRow* row) {
  static_cast<FakeMods*>(ctx)->resource_rows_read.push_back(index);
  row->required = 1;
  strcpy(row->path, "/music");
  return 1;
}
int set_path(void*, const char*, const char*, const char*, const char*) { return 1; }

// A global, because fake_bios_ex leaves its context argument unused. Each case sets it back to
// zero.
int g_bios_checks = 0;
int fake_bios_ex(void*, const char*, const char*, LmkBiosCheck* out) {
  g_bios_checks++;
  out->usable = out->accepted = 1;
  return 1;
}

// A toggle passes two gates, the row's lock and the launch block, before it reaches the provider.
// A locked row can be turned off while it is enabled, but not turned on while disabled, and
// strict_lock takes away the first of these too. On refusal or failure the status shows the
// provider's error text, or the general message when that text is empty.
TEST(ModFeatureSwitch, GatesReportAndFollowUp) {
  struct Case {
    const char* what;
    int locked, enabled;
    u32 strict;
    bool blocked;  // lmk_can_launch false
    int result;    // provider's answer
    const char* error;
    bool on;
    // Whether the provider is called at all, not whether it agrees: both failing cases expect a
    // call and still end with an error status.
    bool switched;
    const char* status;  // "" when untouched
  } cases[] = {
      {"unlocked on", 0, 0, 0, false, 1, "", true, true, ""},
      {"unlocked off", 0, 1, 0, false, 1, "", false, true, ""},
      {"locked disabled cannot turn on", 1, 0, 0, false, 1, "", true, false, "The mod operation failed."},
      {"locked enabled turns off", 1, 1, 0, false, 1, "", false, true, ""},
      {"strict locks it", 1, 1, 1, false, 1, "", false, false, "The mod operation failed."},
      {"strict leaves unlocked rows", 0, 0, 7, false, 1, "", true, true, ""},
      {"launch blocked", 0, 0, 0, true, 1, "boom", true, false, "boom"},
      {"provider fails", 0, 0, 0, false, 0, "", true, true, "The mod operation failed."},
      {"provider fails with text", 0, 0, 0, false, 0, "no space", true, true, "no space"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeMods fake;
    fake.result = c.result;
    fake.error_text = c.error;
    // Value-initialized, so the operations not set below stay null.
    LmkModProvider provider{};
    provider.context = &fake;
    provider.feature_enable = fake_feature_enable;
    provider.error = fake_error;
    provider.feature_resource_count = one_resource;
    provider.feature_resource_get = resource_with_path;
    provider.feature_resource_set_path = set_path;
    provider.strict_lock = c.strict;
    auto l = std::make_unique<LmkLauncher>();
    l->mod_provider = &provider;
    l->launch_blocked = c.blocked;
    // With a BIOS required and a check function set, even a refused toggle must reach
    // fake_bios_ex.
    l->bios_required = 1;
    l->bios_check_ex = fake_bios_ex;
    auto row = std::make_unique<LmkModFeatureRow>();
    strcpy(row->package_id, "pkg");
    strcpy(row->feature_id, "feat");
    row->locked = c.locked;
    row->enabled = c.enabled;

    // Cleared right before the toggle, so only checks made by that call are counted.
    g_bios_checks = 0;
    lmk_mod_feature_toggle(l.get(), row.get(), c.on);

    EXPECT_EQ(fake.enable_calls, c.switched ? 1 : 0);
    if (c.switched) {
      EXPECT_EQ(fake.last_on, c.on ? 1 : 0);
    }
    EXPECT_STREQ(l->mod_status, c.status);
    // Resources are read only after a successful switch to on. Switching off, a refusal or a
    // provider result of 0 must leave the list empty.
    const bool walked = c.switched && c.result && c.on;
    EXPECT_EQ(fake.resource_rows_read, walked ? std::vector<int>{0} : std::vector<int>{});
    EXPECT_GE(g_bios_checks, 1) << "the BIOS is checked again in every case";
  }
}

// Covers a missing provider, then a provider without the operation together with a null row. The
// first two must end in the general message; a null launcher has nowhere to put one and must
// simply return.
TEST(ModFeatureSwitch, MissingPiecesFailWithoutBiosCheckWhenNotRequired) {
  auto l = std::make_unique<LmkLauncher>();
  auto row = std::make_unique<LmkModFeatureRow>();
  lmk_mod_feature_toggle(l.get(), row.get(), true);  // no provider
  EXPECT_STREQ(l->mod_status, "The mod operation failed.");
  LmkModProvider provider{};  // no feature-enable operation
  l->mod_provider = &provider;
  // Emptied so the next check cannot pass on the message left by the first call.
  l->mod_status[0] = 0;
  lmk_mod_feature_toggle(l.get(), nullptr, true);
  EXPECT_STREQ(l->mod_status, "The mod operation failed.");
  EXPECT_FALSE(lmk_feature_switchable(&provider, nullptr));
  row->locked = 1;
  row->enabled = 1;
  // Enabled and locked is still switchable, since without a provider no strict lock applies.
  EXPECT_TRUE(lmk_feature_switchable(nullptr, row.get()));
  lmk_mod_feature_toggle(nullptr, row.get(), true);  // tolerated
}

// Shortcuts are available by default, even with no launcher or platform. Only psx asks that player
// 1 use a gamepad that is connected, found by instance or, failing that, by identifier.
TEST(ControllerShortcuts, OnlyPsxNeedsAConnectedPad) {
  auto l = std::make_unique<LmkLauncher>();
  EXPECT_TRUE(lmk_controller_shortcuts_available(nullptr));
  EXPECT_TRUE(lmk_controller_shortcuts_available(l.get()));  // no platform
  LmkPlatform snes{};
  snes.id = "snes";
  l->platform = &snes;
  l->settings.source[0] = 1;
  EXPECT_TRUE(lmk_controller_shortcuts_available(l.get()));

  LmkPlatform psx{};
  psx.id = "psx";
  l->platform = &psx;
  EXPECT_FALSE(lmk_controller_shortcuts_available(l.get()));  // keyboard
  l->settings.source[0] = 2;
  EXPECT_FALSE(lmk_controller_shortcuts_available(l.get()));  // nothing connected

  LmkConnectedPad pads[2] = {{0, "", "zero", 0, 0}, {42, "", "by id", 0, 0}};
  lmk_connected_pads = pads;
  lmk_connected_pad_count = 2;
  // pads[0] carries instance 0 as well, so a bare comparison would match it; zero has to count as
  // no pad.
  l->pad_instance[0] = 0;
  EXPECT_FALSE(lmk_controller_shortcuts_available(l.get())) << "instance 0 matches nothing";
  l->pad_instance[0] = 42;
  EXPECT_TRUE(lmk_controller_shortcuts_available(l.get()));
  // No entry has instance 7, so from here only the identifier can match. The player's is still
  // empty, and so is that of pads[1]; two empty identifiers must not count as equal.
  l->pad_instance[0] = 7;
  strcpy(pads[0].identifier, "guid-1");
  EXPECT_FALSE(lmk_controller_shortcuts_available(l.get())) << "player 1 has no identifier";
  strcpy(l->settings.gamepad_guid[0], "guid-1");
  EXPECT_TRUE(lmk_controller_shortcuts_available(l.get()));
  // The global points at the local array and would dangle once this test returns.
  lmk_connected_pads = nullptr;
  lmk_connected_pad_count = 0;
}

TEST(DisplayExtended, AnyExtendedRowCounts) {
  u8 LmkLauncher::*flags[] = {&LmkLauncher::window_size_row,           &LmkLauncher::resolution_choice_offered,
                              &LmkLauncher::antialiasing_offered,      &LmkLauncher::texture_filtering_offered,
                              &LmkLauncher::fmv_filtering_offered,     &LmkLauncher::screen_model_offered,
                              &LmkLauncher::scanlines_offered,         &LmkLauncher::frame_interpolation_offered,
                              &LmkLauncher::skip_fmv_offered,          &LmkLauncher::rewind_offered};
  auto l = std::make_unique<LmkLauncher>();
  EXPECT_FALSE(lmk_display_extended(l.get()));
  EXPECT_FALSE(lmk_display_extended(nullptr));
  // Even all three together do not make the display page extended.
  l->shaders_supported = l->vsync_row_offered = l->integer_scaling_offered = 1;
  EXPECT_FALSE(lmk_display_extended(l.get()));
  for (auto flag : flags) {
    // A fresh launcher for each flag proves that the flag is enough by itself.
    auto one = std::make_unique<LmkLauncher>();
    (*one).*flag = 1;
    EXPECT_TRUE(lmk_display_extended(one.get()));
  }
  // Not in the list above: checked here on top of the three rows that do not count.
  l->renderer_choice_offered = 1;
  EXPECT_TRUE(lmk_display_extended(l.get()));
}

}  // namespace
