// Launcher settings: cyclers, toggles, setters and labels, player and port
// counts, device assignment and capture.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lumenkit/launcher_options.h"
#include "lumenkit/launcher_ports.h"
#include "lumenkit/lumenkit_files.h"
#include "mods/lmk_provider.h"

namespace {

// Value initialisation zeroes the launcher's plain fields, so a test starts with closed gates and
// null lists and opens just what it needs.
std::unique_ptr<LmkLauncher> zeroed() { return std::make_unique<LmkLauncher>(); }

// Pointers to members let one loop drive cyclers that work on different fields. The gate is the
// flag that must be set before the cycler does anything.
struct CyclerCase {
  const char* what;
  void (*cycle)(LmkLauncher*);
  i32 LmkSettings::*field;
  u8 LmkLauncher::*gate;  // null: none
  void (*setup)(LmkLauncher*);
  i32 start;
  std::vector<i32> after;  // the value after each call
};

// The lists are static because the launcher stores the pointer, which must stay valid after this
// function returns.
void three_layouts(LmkLauncher* l) {
  static const char* const kLayouts[] = {"a", "b", "c"};
  l->screen_layouts = kLayouts;
  l->screen_layout_count = 3;
}
void two_languages(LmkLauncher* l) {
  static const char* const kLanguages[] = {"en", "es"};
  l->languages = kLanguages;
  l->language_count = 2;
}
// The values differ from the indices on purpose: the setting holds a value such as 5, not the
// position 1.
void three_filters(LmkLauncher* l) {
  static const char* const kNames[] = {"Point", "Smooth", "Extra"};
  static const i32 kValues[] = {3, 5, 9};
  l->texture_filter_names = kNames;
  l->texture_filter_values = kValues;
  l->texture_filter_count = 3;
}
void width_cycle(LmkLauncher* l) { lmk_window_width_cycle(l); }

TEST(LauncherCyclers, SequencesOutOfListStartsAndGates) {
  using S = LmkSettings;
  using L = LmkLauncher;
  // Values outside a list do not share one rule. Antialiasing 3 goes to the first entry, refresh
  // 77 and width 1000 go to the next larger one, and rewind interval 7 behaves like 15 and moves
  // to 30. For the screen layout a negative index counts as 0 and steps to 1, while one past the
  // end wraps to 0.
  const CyclerCase cases[] = {
      {"antialiasing", lmk_supersample_cycle, &S::antialiasing, nullptr, nullptr, 0, {2, 4, 8, 0}},
      {"antialiasing outside", lmk_supersample_cycle, &S::antialiasing, nullptr, nullptr, 3, {0}},
      {"fmv filter", lmk_upscale_filter_cycle, &S::fmv_filter, &L::fmv_filtering_offered, nullptr, 1, {2, 3, 4, 1}},
      {"fmv filter outside", lmk_upscale_filter_cycle, &S::fmv_filter, &L::fmv_filtering_offered, nullptr, 9, {1}},
      {"sample rate", lmk_audio_rate_cycle, &S::audio_rate, nullptr, nullptr, 32040, {32000, 44100, 48000, 32040}},
      {"sample rate 22050", lmk_audio_rate_cycle, &S::audio_rate, nullptr, nullptr, 22050, {32000}},
      {"refresh", lmk_refresh_cycle, &S::presentation_target, nullptr, nullptr, 0, {90, 120, 144, 165, 240, 0}},
      {"refresh 77", lmk_refresh_cycle, &S::presentation_target, nullptr, nullptr, 77, {90}},
      {"rewind depth", lmk_rewind_depth_cycle, &S::rewind_depth, &L::rewind_offered, nullptr, 50, {100, 150, 200, 50}},
      {"rewind depth outside", lmk_rewind_depth_cycle, &S::rewind_depth, &L::rewind_offered, nullptr, 75, {100}},
      {"rewind interval", lmk_rewind_interval_cycle, &S::rewind_interval, &L::rewind_offered, nullptr, 1,
       {4, 8, 12, 15, 30, 1}},
      {"rewind interval 15", lmk_rewind_interval_cycle, &S::rewind_interval, &L::rewind_offered, nullptr, 15, {30}},
      {"rewind interval 7", lmk_rewind_interval_cycle, &S::rewind_interval, &L::rewind_offered, nullptr, 7, {30}},
      {"rewind interval 30", lmk_rewind_interval_cycle, &S::rewind_interval, &L::rewind_offered, nullptr, 30, {1}},
      {"scale", lmk_scale_cycle, &S::supersampling, nullptr, nullptr, 1, {2, 3, 4, 1}},
      {"scale 0", lmk_scale_cycle, &S::supersampling, nullptr, nullptr, 0, {2}},
      {"scale 5", lmk_scale_cycle, &S::supersampling, nullptr, nullptr, 5, {1}},
      {"window width", width_cycle, &S::window_width, nullptr, nullptr, 960, {1280, 1600, 1920, 960}},
      {"window width 1000", width_cycle, &S::window_width, nullptr, nullptr, 1000, {1280}},
      {"screen layout", lmk_screen_layout_cycle, &S::screen_layout, nullptr, three_layouts, 0, {1, 2, 0}},
      {"screen layout negative", lmk_screen_layout_cycle, &S::screen_layout, nullptr, three_layouts, -4, {1}},
      {"screen layout past the list", lmk_screen_layout_cycle, &S::screen_layout, nullptr, three_layouts, 7, {0}},
      {"screen layout without a list", lmk_screen_layout_cycle, &S::screen_layout, nullptr, nullptr, 1, {1}},
      {"language", lmk_option_list_cycle, &S::language, nullptr, two_languages, 0, {1, 0}},
      {"language without a list", lmk_option_list_cycle, &S::language, nullptr, nullptr, 0, {0}},
      {"screen model", lmk_colour_profile_cycle, &S::screen_model, nullptr, nullptr, 0, {1, 2, 3, 0}},
      {"screen model negative", lmk_colour_profile_cycle, &S::screen_model, nullptr, nullptr, -3, {1}},
      {"texture filter", lmk_filter_list_cycle, &S::texture_filter, nullptr, nullptr, 0, {1, 0}},
      {"platform texture filters", lmk_filter_list_cycle, &S::texture_filter, nullptr, three_filters, 3, {5, 9, 3}},
      {"texture filter not listed", lmk_filter_list_cycle, &S::texture_filter, nullptr, three_filters, 4, {3}},
  };
  for (const CyclerCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto l = zeroed();
    if (c.setup) c.setup(l.get());
    // The gate is opened after the setup, and the sequence then runs on one launcher, so a value
    // in the list also depends on the calls before it.
    if (c.gate) l.get()->*c.gate = 1;
    l->settings.*c.field = c.start;
    for (i32 value : c.after) {
      c.cycle(l.get());
      EXPECT_EQ(l->settings.*c.field, value);
    }
    if (!c.gate) continue;
    // A closed gate changes nothing.
    l.get()->*c.gate = 0;
    l->settings.*c.field = c.start;
    auto before = zeroed();
    // The copy is made byte for byte so that padding matches as well. The comparison then covers
    // the whole launcher, not just the field being cycled.
    memcpy(before.get(), l.get(), sizeof *before);
    c.cycle(l.get());
    EXPECT_EQ(memcmp(before.get(), l.get(), sizeof *before), 0);
  }
}

TEST(LauncherCyclers, FilterStepsAndItsLabels) {
  auto l = zeroed();
  // With the gate closed the call changes nothing, so the three steps below start from Nearest and
  // come back to it.
  lmk_filter_cycle(l.get());  // gate closed
  EXPECT_STREQ(lmk_filter_name(l.get()), "Nearest");
  l->scaling_filter_offered = 1;
  std::vector<std::string> names;
  for (int i = 0; i < 3; i++) {
    lmk_filter_cycle(l.get());
    names.push_back(lmk_filter_name(l.get()));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Linear", "Sharp fractional", "Nearest"}));
  // Linear and sharp fractional exclude each other: turning the first on has to clear the second.
  l->settings.sharp_fractional = 1;
  lmk_linear_toggle(l.get());
  EXPECT_EQ(l->settings.linear_filter, 1);
  EXPECT_EQ(l->settings.sharp_fractional, 0);
}

TEST(LauncherCyclers, Aspect) {
  // Choice 0 is always in the cycle; mask bit 2 adds choice 1 and bit 4 adds choice 2, so mask 6
  // gives 1, 2, 0. A platform list of names replaces the mask, which is why mask 0 still cycles
  // there.
  struct Case {
    const char* what;
    i32 mask;
    int names;  // entries of a platform list
    i32 start;
    std::vector<i32> after;
  } cases[] = {
      {"mask 0", 0, 0, 1, {1}},
      {"mask 2", 2, 0, 0, {1, 0}},
      {"mask 4", 4, 0, 0, {2, 0}},
      {"mask 6", 6, 0, 0, {1, 2, 0}},
      {"mask 6 from outside", 6, 0, 9, {0}},
      {"negative index with a list", 0, 3, -5, {1, 2, 0}},
      {"past the list", 0, 3, 7, {0}},
  };
  static const char* const kNames[] = {"A", "B", "C"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto l = zeroed();
    l->aspect_mask = c.mask;
    if (c.names) {
      l->aspect_names = kNames;
      l->aspect_count = c.names;
    }
    l->settings.aspect_choice = c.start;
    for (i32 value : c.after) {
      lmk_aspect_cycle(l.get());
      EXPECT_EQ(l->settings.aspect_choice, value);
    }
  }
  auto l = zeroed();
  l->aspect_mask = 6;
  // Both lock fields are set and fullscreen is on, so the cycle is refused. Back in a window, with
  // the lock fields unchanged, the same call moves to 1.
  l->aspect_locked_fullscreen = 1;
  l->settings.aspect_lock = 1;
  l->settings.fullscreen = 2;
  lmk_aspect_cycle(l.get());
  EXPECT_EQ(l->settings.aspect_choice, 0);
  l->settings.fullscreen = 0;
  lmk_aspect_cycle(l.get());
  EXPECT_EQ(l->settings.aspect_choice, 1);
  // The name lookup clamps the choice and does not change it: -1 shows the first entry, and 5
  // shows the last, with the built-in names as with a platform list.
  l->settings.aspect_choice = -1;
  EXPECT_STREQ(lmk_aspect_name(l.get()), "4:3 (Native)");
  l->settings.aspect_choice = 5;
  EXPECT_STREQ(lmk_aspect_name(l.get()), "21:9 (Ultrawide)");
  l->aspect_names = kNames;
  l->aspect_count = 3;
  EXPECT_STREQ(lmk_aspect_name(l.get()), "C");
}

TEST(LauncherToggles, OddRules) {
  auto l = zeroed();
  l->vsync_row_offered = 1;
  // The toggle has two results: 2 becomes 1, and the other values tried, including 0, become 2. It
  // does not turn vsync off.
  for (auto [from, to] : {std::pair{2, 1}, {1, 2}, {3, 2}, {0, 2}}) {
    l->settings.vsync = from;
    lmk_vsync_toggle(l.get());
    EXPECT_EQ(l->settings.vsync, to) << from;
  }
  l->virtual_stylus_offered = 1;
  // A negative value means off, and 0 counts as on. A zeroed launcher therefore goes to -1 at its
  // first toggle.
  for (auto [from, to] : {std::pair{0, -1}, {5, -1}, {-1, 1}, {-7, 1}}) {
    l->settings.virtual_stylus = from;
    lmk_toggle_k(l.get());
    EXPECT_EQ(l->settings.virtual_stylus, to) << from;
  }
  l->scanlines_offered = 1;
  // Turning scanlines on with strength 0 also sets the strength to 50, since the effect would
  // otherwise have no strength.
  lmk_effect_toggle(l.get());
  EXPECT_EQ(l->settings.scanlines, 1);
  EXPECT_EQ(l->settings.scanline_strength, 50);
  // Port 2 is out of range and is ignored. Were it clamped to port 1, the two calls would cancel
  // out and the flag would end at 0.
  lmk_toggle_port_flag(l.get(), 2);
  lmk_toggle_port_flag(l.get(), 1);
  EXPECT_EQ(l->settings.memory_card_enabled[1], 1);
  lmk_toggle_h(l.get());  // MSU-1 not supported
  EXPECT_EQ(l->settings.msu1_on, 0);
  // Mode 4 is out of range and becomes 2, while 3 is accepted and is named Adaptive.
  lmk_set_vsync_mode(l.get(), 4);
  EXPECT_EQ(l->settings.vsync, 2);
  lmk_set_vsync_mode(l.get(), 3);
  EXPECT_STREQ(lmk_vsync_name(l.get()), "Adaptive");
}

TEST(LauncherSetters, ClampAndCopy) {
  auto l = zeroed();
  l->motion_supported = l->solar_sensor = l->run_ahead_offered = l->scanlines_offered = 1;
  // Port 12 is clamped to the last port, 7, and the percentage to 100. A port index that is too
  // high therefore changes port 7 instead of being ignored.
  lmk_set_port_deadzone(l.get(), 12, 150);
  EXPECT_EQ(l->settings.deadzone_percent[7], 100);
  lmk_set_fullscreen_mode(l.get(), 9);
  EXPECT_EQ(l->settings.fullscreen, 2);
  lmk_set_gyro_sensitivity(l.get(), 0.1f);
  EXPECT_FLOAT_EQ(l->settings.gyro_sensitivity, 0.25f);
  lmk_set_float_param(l.get(), 3.0f);
  EXPECT_FLOAT_EQ(l->settings.mouse_sensitivity, 0.5f);
  lmk_set_window_scale(l.get(), 0);
  EXPECT_EQ(l->settings.window_scale, 1);
  lmk_set_window_scale(l.get(), 9);
  EXPECT_EQ(l->settings.window_scale, 6);
  lmk_set_effect_strength(l.get(), -3);
  EXPECT_EQ(l->settings.scanline_strength, 1);
  lmk_set_0_4(l.get(), 7);
  EXPECT_EQ(l->settings.run_ahead, 4);
  lmk_set_mouse_button(l.get(), 2, -9);
  EXPECT_EQ(l->settings.mouse_button_rows[2], -1);
  // Leading blanks and tabs are dropped before the text is cut to 7 characters, so they do not use
  // up the room.
  lmk_set_solar_country(l.get(), " \t ES-long-code \t");
  EXPECT_STREQ(l->settings.solar_country_code, "ES-long");
  lmk_set_solar_postal_code(l.get(), nullptr);
  EXPECT_STREQ(l->settings.solar_postal_code, "");
  // The lower end of this setting is 300; the fixed level on the next lines stops at 8.
  lmk_set_solar_full_sun(l.get(), 100);
  EXPECT_EQ(l->settings.solar_full_sun, 300);
  lmk_solar_level_set(l.get(), 9);
  EXPECT_EQ(l->settings.solar_fixed_level, 8);
  // The stored name is cut to 127 characters plus its terminator. A null name clears it, and the
  // label then reads as the system default.
  lmk_set_audio_device(l.get(), std::string(200, 'd').c_str());
  EXPECT_EQ(strlen(l->settings.audio_device), 127u);
  lmk_set_audio_device(l.get(), nullptr);
  EXPECT_STREQ(lmk_audio_device_name(l.get()), "(system default)");
  l->settings.volume = 95;
  lmk_volume_step(l.get(), 10);
  EXPECT_EQ(l->settings.volume, 100);
  // Pad 11 is clamped to player 7, and the call also asks for page 2 through the first request
  // entry.
  lmk_hotkey_pad_select(l.get(), 11);
  EXPECT_EQ(l->selected_player, 7);
  EXPECT_EQ(l->page_request[0], 2);

  static const char* const kNames[] = {"soft", "gl"};
  l->renderer_names = kNames;
  l->renderer_count = 2;
  l->shaders_supported = 1;
  // Choosing a shader changes more than the path: it selects output method 2 and switches the
  // renderer to gl, index and name together.
  lmk_set_shader_preset(l.get(), "crt.glslp");
  EXPECT_EQ(l->settings.output_method, 2);
  EXPECT_EQ(l->settings.renderer_choice, 1);
  EXPECT_STREQ(l->settings.renderer_name, "gl");
  lmk_clear_shader_preset(l.get());
  EXPECT_STREQ(l->settings.shader_path, "");
  // Clearing the preset empties the path but leaves the output method where the preset put it.
  EXPECT_EQ(l->settings.output_method, 2);
  l->renderer_choice_offered = 1;
  lmk_set_renderer(l.get(), -4);
  EXPECT_STREQ(l->settings.renderer_name, "soft");
}

TEST(LauncherLabels, StaticBuffersAndChoices) {
  auto l = zeroed();
  l->settings.audio_rate = 32040;
  EXPECT_STREQ(lmk_audio_rate_label(l.get()), "32040 Hz");
  l->settings.presentation_target = 144;
  EXPECT_STREQ(lmk_refresh_label(l.get()), "144 fps");
  l->settings.presentation_target = 0;
  EXPECT_STREQ(lmk_refresh_label(l.get()), "Display refresh");
  // A width of 0 is shown as 960, and 4:3 gives 960 * 3 / 4 = 720. With choice 2, 21:9, the height
  // is 1920 * 9 / 21 = 822.86, cut to 822.
  EXPECT_STREQ(lmk_window_size_label(l.get()), "960 \u00d7 720");
  l->settings.window_width = 1920;
  l->settings.aspect_choice = 2;
  EXPECT_STREQ(lmk_window_size_label(l.get()), "1920 \u00d7 822");
  // The label shows 15 for the unlisted 7, in line with the cycler, which steps from 7 to 30 as it
  // does from 15.
  l->settings.rewind_interval = 7;
  EXPECT_STREQ(lmk_rewind_interval_label(l.get()), "15");
  l->settings.rewind_depth = 150;
  EXPECT_STREQ(lmk_rewind_depth_label(l.get()), "150");
  l->settings.supersampling = 9;
  EXPECT_STREQ(lmk_scale_label(l.get()), "4x");
  l->settings.antialiasing = 3;
  EXPECT_STREQ(lmk_supersample_name(l.get()), "On");
  l->settings.screen_model = 6;
  EXPECT_STREQ(lmk_colour_profile_name(l.get()), "Trinitron");
  l->settings.fullscreen = -2;
  EXPECT_STREQ(lmk_fullscreen_mode_name(l.get()), "Off");
  // Action 17 is the last one with a name; past it the result is a question mark, not null.
  EXPECT_STREQ(lmk_hotkey_action_name(17), "Fast-forward toggle");
  EXPECT_STREQ(lmk_hotkey_action_name(18), "?");

  static const char* const kRes[] = {"1x", "2x", "4x"};
  static const i32 kValues[] = {1, 2, 4};
  l->resolution_names = kRes;
  l->resolution_values = kValues;
  l->resolution_count = 3;
  l->resolution_note = "note";
  // The list alone is not enough; the offered flag must be set as well.
  EXPECT_FALSE(lmk_choice_available(l.get()));
  l->resolution_choice_offered = 1;
  lmk_choice_set(l.get(), 2);
  // The setting stores the value 4 at index 2, not the index itself.
  EXPECT_EQ(l->settings.internal_resolution, 4);
  EXPECT_EQ(lmk_choice_index(l.get()), 2);
  EXPECT_STREQ(lmk_choice_current_name(l.get()), "4x");
  // Index 3 is one past the list and is ignored, so the value from before stays.
  lmk_choice_set(l.get(), 3);
  EXPECT_EQ(l->settings.internal_resolution, 4);
  // The value 3 is not in the list, so no index matches: the result is -1 with an empty name.
  l->settings.internal_resolution = 3;
  EXPECT_EQ(lmk_choice_index(l.get()), -1);
  EXPECT_STREQ(lmk_choice_current_name(l.get()), "");
  EXPECT_STREQ(lmk_choice_title(l.get()), "note");
}

TEST(LauncherLabels, RendererTexts) {
  static const char* const kNames[] = {"gl", "vk"};
  static const char* const kLabels[] = {"OpenGL", ""};
  auto l = zeroed();
  // With neither a list nor a platform there are two built-in names, and an index past them gives
  // the last. The platform's own two names below follow the same rule.
  EXPECT_EQ(lmk_renderer_count(l.get()), 2);
  EXPECT_STREQ(lmk_renderer_name_at(l.get(), 0), "Software");
  EXPECT_STREQ(lmk_renderer_name_at(l.get(), 5), "OpenGL");
  LmkPlatform platform{};
  platform.renderer_names[0] = "Soft";
  platform.renderer_names[1] = "GPU";
  l->platform = &platform;
  EXPECT_STREQ(lmk_renderer_name_at(l.get(), 3), "GPU");
  l->renderer_labels = kNames;
  l->renderer_count = 2;
  l->settings.renderer_choice = 7;
  // The stored choice is clamped to the last label here, yet a direct lookup of index 7 on the
  // next line gives an empty string.
  EXPECT_STREQ(lmk_renderer_name(l.get()), "vk");  // labels alone: clamped
  EXPECT_STREQ(lmk_renderer_name_at(l.get(), 7), "");
  // With labels alone, a count of 0 falls back to the two built-in entries. Once names are set
  // too, the same 0 is taken at its word.
  l->renderer_count = 0;
  EXPECT_EQ(lmk_renderer_count(l.get()), 2);
  l->renderer_names = kNames;
  l->renderer_labels = kLabels;
  EXPECT_EQ(lmk_renderer_count(l.get()), 0);
  l->renderer_choice_offered = 1;
  // Being offered is not enough: with an empty list there is nothing to select.
  EXPECT_FALSE(lmk_renderer_selectable(l.get()));
  l->renderer_count = 2;
  EXPECT_TRUE(lmk_renderer_selectable(l.get()));
  EXPECT_STREQ(lmk_renderer_name_at(l.get(), 0), "OpenGL");
  // The second label is empty, so the name vk is shown in its place.
  EXPECT_STREQ(lmk_renderer_name_at(l.get(), 1), "vk");
  EXPECT_STREQ(lmk_renderer_name_at(l.get(), 2), "");
  // The choice is still 7. With names present it is not clamped, unlike with labels alone above,
  // and gives an empty text.
  EXPECT_STREQ(lmk_renderer_name(l.get()), "");
}

TEST(LauncherNull, DefaultsOfANullLauncher) {
  // The getters answer a null launcher with a usable default, so a caller can draw a screen before
  // one exists. The counts differ: one player, but no port.
  EXPECT_EQ(lmk_player_count(nullptr), 1);
  EXPECT_EQ(lmk_port_count(nullptr), 0);
  EXPECT_STREQ(lmk_vsync_name(nullptr), "On");
  EXPECT_STREQ(lmk_upscale_filter_name(nullptr), "Bicubic");
  EXPECT_STREQ(lmk_filter_name(nullptr), "Nearest");
  EXPECT_EQ(lmk_effect_strength(nullptr), 50);
  EXPECT_FALSE(lmk_psx_multitap_visible(nullptr));
  EXPECT_FALSE(lmk_psx_multitap_enabled(nullptr));
  EXPECT_FALSE(lmk_psx_multitap_analog_visible(nullptr));
  EXPECT_FALSE(lmk_option_k_available(nullptr));
  EXPECT_FALSE(lmk_option_k_on(nullptr));
  EXPECT_FALSE(lmk_renderer_selectable(nullptr));
  EXPECT_FALSE(lmk_render_thread_on(nullptr));
  EXPECT_FALSE(lmk_choice_available(nullptr));
  EXPECT_STREQ(lmk_renderer_name_at(nullptr, 0), "");
  EXPECT_EQ(lmk_active_package_name(nullptr), nullptr);
  EXPECT_EQ(lmk_port_binding_count(nullptr, 0), 12);
  EXPECT_STREQ(lmk_port_device_label(nullptr, 0), "None");
  // Changing operations ignore it.
  lmk_aspect_cycle(nullptr);
  lmk_vsync_toggle(nullptr);
  lmk_set_renderer(nullptr, 1);
  lmk_assign_port_device(nullptr, 0, 2, 1, "x", "y");
  lmk_capture_begin_psx_all(nullptr);
}

struct CountRow {
  i32 wanted;
  i32 players_off, players_on;  // psx with multitap off / on
  // port counts: [multitap off, on][follow players][limit 2, 4]
  i32 ports[2][2][2];
};

TEST(LauncherCounts, PlayersAndPortsMatrix) {
  // With 4 players wanted and the multitap off, psx has 2 players and 2 ports. With it on there
  // are 4 players, and a port limit of 2 holds the ports at 2 unless they follow the players. Nine
  // wanted gives 8 players but at most 4 ports.
  const CountRow rows[] = {
      {0, 1, 1, {{{1, 1}, {1, 1}}, {{1, 1}, {1, 1}}}},
      {1, 1, 1, {{{1, 1}, {1, 1}}, {{1, 1}, {1, 1}}}},
      {2, 2, 2, {{{2, 2}, {2, 2}}, {{2, 2}, {2, 2}}}},
      {4, 2, 4, {{{2, 2}, {2, 2}}, {{2, 4}, {4, 4}}}},
      {9, 2, 8, {{{2, 2}, {2, 2}}, {{2, 4}, {4, 4}}}},
  };
  LmkPlatform psx{};
  psx.id = "psx";
  for (const CountRow& r : rows)
    for (int tap = 0; tap < 2; tap++)
      for (int follow = 0; follow < 2; follow++)
        for (int limit = 0; limit < 2; limit++) {
          auto l = zeroed();
          // The platform is shared by the rounds and the launcher holds a pointer to it, so the
          // flag has to be set again in each round before the counts are taken.
          psx.ports_follow_players = follow;
          l->platform = &psx;
          l->players_wanted = r.wanted;
          l->settings.multitap = tap;
          l->port_limit = limit ? 4 : 2;
          EXPECT_EQ(lmk_player_count(l.get()), tap ? r.players_on : r.players_off) << r.wanted << " tap " << tap;
          EXPECT_EQ(lmk_port_count(l.get()), r.ports[tap][follow][limit])
              << r.wanted << " tap " << tap << " follow " << follow << " limit " << l->port_limit;
        }
  // Other platforms ignore the multitap; a zero port limit leaves no port.
  auto l = zeroed();
  l->players_wanted = 4;
  EXPECT_EQ(lmk_player_count(l.get()), 4);
  EXPECT_EQ(lmk_port_count(l.get()), 0);
  LmkPlatform nes{};
  nes.id = "nes";
  nes.ports_follow_players = 1;
  l->platform = &nes;
  // Where the ports follow the players, the limit is not used: it is still 0 here, and there are 4
  // ports.
  EXPECT_EQ(lmk_port_count(l.get()), 4);
}

TEST(LauncherCounts, MultitapOffMovesTheSelectionDown) {
  LmkPlatform psx{};
  psx.id = "psx";
  auto l = zeroed();
  l->platform = &psx;
  l->players_wanted = 4;
  lmk_psx_multitap_toggle(l.get());
  EXPECT_EQ(l->settings.multitap, 1);
  // Index 2 is the third player, who exists only with the multitap on. Turning it off leaves two
  // players, so the selection moves down to index 1.
  l->selected_player = 2;
  lmk_psx_multitap_toggle(l.get());
  EXPECT_EQ(l->settings.multitap, 0);
  EXPECT_EQ(l->selected_player, 1);
  l->players_wanted = 2;
  lmk_psx_multitap_toggle(l.get());  // gate: fewer than 3 players
  EXPECT_EQ(l->settings.multitap, 0);
  EXPECT_FALSE(lmk_psx_multitap_analog_visible(l.get()));
  // Three players are enough for the row even with the multitap off. The fixed port type 2 hides
  // it until the port type can be selected.
  l->players_wanted = 3;
  l->fixed_port_type = 2;
  EXPECT_FALSE(lmk_psx_multitap_analog_visible(l.get()));
  l->port_type_selectable = 1;
  EXPECT_TRUE(lmk_psx_multitap_analog_visible(l.get()));
}

TEST(LauncherDevices, AssignmentAndControllerTypes) {
  auto l = zeroed();
  l->port_types_offered = l->port_type_selectable = 1;
  std::string long_name(100, 'n'), long_id(60, 'g');
  // Source 2 is a gamepad. The saved device number is the instance plus one, 5 + 1 = 6, so that 0
  // can mean none. The name is cut to 63 characters and the identifier to 39.
  lmk_assign_port_device(l.get(), 1, 2, 5, long_name.c_str(), long_id.c_str());
  EXPECT_EQ(l->settings.source[1], 2);
  EXPECT_EQ(l->settings.gamepad_device[1], 6);
  EXPECT_EQ(l->pad_instance[1], 5);
  EXPECT_EQ(strlen(l->pad_name[1]), 63u);
  EXPECT_EQ(strlen(l->settings.gamepad_guid[1]), 39u);
  EXPECT_EQ(l->settings.controller_type[1], 1);  // gamepad: Analog
  // Going to the keyboard has to clear the pad's name and number even though the call passes some,
  // or the port would still point at the old pad.
  lmk_assign_port_device(l.get(), 1, 1, 5, "x", "y");
  EXPECT_EQ(l->settings.controller_type[1], 2);  // keyboard: D-Pad
  EXPECT_STREQ(l->pad_name[1], "");
  EXPECT_EQ(l->settings.gamepad_device[1], 0);
  lmk_assign_port_device(l.get(), 9, 3, 5, "x", "y");
  EXPECT_EQ(l->settings.source[7], 2);  // stored as 2 with the pad cleared
  EXPECT_EQ(l->settings.gamepad_device[7], 0);
  EXPECT_STREQ(l->settings.gamepad_guid[7], "");

  // "Gamepad" is shown by the identifier.
  lmk_assign_port_device(l.get(), 0, 2, 0, nullptr, "0300abcd");
  // A missing name is stored as the general word Gamepad. The label then prefers the identifier,
  // and shows the word itself when there is none.
  EXPECT_STREQ(l->pad_name[0], "Gamepad");
  EXPECT_STREQ(lmk_port_device_label(l.get(), 0), "0300abcd");
  lmk_assign_port_device(l.get(), 0, 2, 0, "Gamepad", "");
  EXPECT_STREQ(lmk_port_device_label(l.get(), 0), "Gamepad");
  l->mouse_supported = 1;
  lmk_assign_keyboard_mouse(l.get(), 1);
  EXPECT_STREQ(lmk_port_device_label(l.get(), 0), "Keyboard + Mouse");
  EXPECT_EQ(l->settings.controller_type[0], 2);

  // Keyboard ports take only D-Pad; a gamepad port any type, clamped.
  lmk_set_port_controller_type(l.get(), 0, 1);
  EXPECT_EQ(l->settings.controller_type[0], 2);
  // The sources are written directly, so the types stay 0 until the setter runs. Without a
  // platform table the type is clamped to 1 or 2: 7 becomes 2 and -1 becomes 1.
  l->settings.source[2] = 2;
  l->settings.source[3] = 2;
  lmk_set_port_controller_type(l.get(), 2, 7);
  EXPECT_EQ(l->settings.controller_type[2], 2);
  lmk_set_port_controller_type(l.get(), 3, -1);
  EXPECT_EQ(l->settings.controller_type[3], 1);
  EXPECT_EQ(l->settings.controller_type[1], 2);  // ports 2 and 3 change alone
}

TEST(LauncherDevices, PlatformTypeTablesPerPort) {
  // The first field is the type's own number, not its index, and the last is the number of binding
  // rows. Type 7 therefore has 3 rows.
  static const LmkPortType kTypes[] = {{1, "Analog", 20}, {2, "Digital", 14}, {7, "Mouse", 3}};
  LmkPlatform platform{};
  platform.id = "psx";
  platform.row_count = 24;
  platform.port_types = kTypes;
  platform.port_type_count = 3;
  auto l = zeroed();
  l->platform = &platform;
  l->port_types_offered = l->port_type_selectable = 1;
  lmk_set_port_controller_type(l.get(), 2, 7);
  // With a table, an unknown type is ignored instead of being clamped as it is without one, so
  // port 3 keeps type 0.
  lmk_set_port_controller_type(l.get(), 3, 5);  // not in the table
  EXPECT_EQ(l->settings.controller_type[2], 7);
  EXPECT_EQ(l->settings.controller_type[3], 0);
  EXPECT_EQ(lmk_port_binding_count(l.get(), 2), 3);
  EXPECT_EQ(lmk_port_binding_count(l.get(), 3), 24);  // no matching type: the platform's rows
  EXPECT_EQ(lmk_port_binding_count(l.get(), 1), 24);
  l->settings.controller_type[1] = 2;
  EXPECT_EQ(lmk_port_binding_count(l.get(), 1), 14);
  // With a table the source does not choose the type.
  lmk_assign_port_device(l.get(), 2, 1, 0, nullptr, nullptr);
  EXPECT_EQ(l->settings.controller_type[2], 7);
}

TEST(LauncherDevices, RevertRestoresOnlyTheBindingBlocks) {
  auto l = zeroed();
  // Two different fill bytes tell restored bindings from edited ones, and the saved volume of 33
  // would show up if more than the bindings were copied.
  memset(l->saved_settings.bindings, 0x11, sizeof l->saved_settings.bindings);
  l->saved_settings.volume = 33;
  memset(l->settings.bindings, 0x22, sizeof l->settings.bindings);
  lmk_port_revert_edits(l.get(), 3);  // not opened in-game
  EXPECT_EQ(l->settings.bindings[0][3][0], 0x22);
  // Both flags are set here: the launcher was opened in-game, and the saved copy holds something
  // to go back to.
  l->opened_in_game = l->saved_settings_valid = 1;
  lmk_port_revert_edits(l.get(), 3);
  for (int block = 0; block < 2; block++) {
    // A port has 96 bytes in each of the two blocks. Its first and last byte are restored, while
    // the last byte of port 2 and the first of port 4 keep the edit, so the copy neither falls
    // short nor runs over.
    EXPECT_EQ(l->settings.bindings[block][3][0], 0x11);
    EXPECT_EQ(l->settings.bindings[block][3][95], 0x11);
    EXPECT_EQ(l->settings.bindings[block][2][95], 0x22);
    EXPECT_EQ(l->settings.bindings[block][4][0], 0x22);
  }
  EXPECT_EQ(l->settings.volume, 0);
}

TEST(LauncherDevices, ZapperTogglesPendInGameAndWriteOtherwise) {
  LmkFilesRig rig;
  auto l = zeroed();
  lmk_zapper_mouse_toggle(l.get());  // no Zapper
  EXPECT_FALSE(rig.exists("keybinds.ini"));
  l->zapper_present = 1;
  // In-game a toggle leaves the file alone and is recorded in the settings as 1 for on and -1 for
  // off. The value 0 means that no change is waiting.
  l->opened_in_game = 1;
  lmk_zapper_mouse_toggle(l.get());
  EXPECT_EQ(l->zapper_mouse, 1);
  EXPECT_EQ(l->settings.zapper_mouse, 1);
  lmk_zapper_mouse_toggle(l.get());
  EXPECT_EQ(l->settings.zapper_mouse, -1);
  EXPECT_FALSE(rig.exists("keybinds.ini"));
  l->opened_in_game = 0;
  // Outside a game the toggle goes straight to keybinds.ini, and nothing is left waiting in the
  // settings. Both values are written, so the mouse state, off since the second toggle, is in the
  // file too.
  lmk_zapper_crosshair_toggle(l.get());
  EXPECT_EQ(l->settings.zapper_crosshair, 0);
  std::string file = rig.read("keybinds.ini");
  EXPECT_NE(file.find("mouse = false\n"), std::string::npos) << file;
  EXPECT_NE(file.find("crosshair = true\n"), std::string::npos) << file;
}

TEST(LauncherCapture, Starters) {
  LmkPlatform psx{};
  psx.id = "psx";
  psx.row_count = 30;
  auto l = zeroed();
  l->platform = &psx;
  // The platform claims 30 rows, but the starters accept 0 to 23. The return value is the row
  // count held to 24, not a sign of success: row 24 gets the same answer as row 5 and starts
  // nothing.
  EXPECT_EQ(lmk_capture_begin_binding(l.get(), 24), 24);
  EXPECT_EQ(l->listening, 0);
  // A binding capture must end a hotkey capture that is still open, or one key press would have
  // two takers.
  l->hotkey_capture = 1;
  EXPECT_EQ(lmk_capture_begin_binding_mode(l.get(), 5, 1), 24);
  EXPECT_EQ(l->listening, 1);
  EXPECT_EQ(l->binding_capture, 1);
  EXPECT_EQ(l->hotkey_capture, 0);
  EXPECT_EQ(l->capture_column, 1);
  // This starter listens to the gamepad and goes back to column 0, whatever the capture before it
  // had chosen.
  lmk_capture_begin_chain(l.get(), 3);
  EXPECT_EQ(l->capture_from_gamepad, 1);
  EXPECT_EQ(l->capture_column, 0);
  // Action 18 is out of range, so the call is ignored and the binding capture started above goes
  // on listening.
  lmk_hotkey_capture_begin(l.get(), 18);
  EXPECT_EQ(l->listening, 1);
  // A valid action ends the binding capture: listening drops to 0, and the chosen action is
  // stored.
  lmk_hotkey_capture_begin(l.get(), 17);
  EXPECT_EQ(l->listening, 0);
  EXPECT_EQ(l->hotkey_action, 17);
  lmk_capture_begin_row(l.get(), 0, 1);  // no shortcut rows
  EXPECT_EQ(l->shortcut_capture, 0);
  l->shortcut_row_count = 2;
  lmk_capture_begin_row(l.get(), 1, 1);
  EXPECT_EQ(l->shortcut_capture, 1);
  EXPECT_EQ(l->capture_from_gamepad, 1);
  // Camera keys are keyboard keys, so the gamepad flag left by the row capture has to be cleared.
  lmk_capture_begin_camera_key(l.get(), 11);
  EXPECT_EQ(l->camera_capture, 1);
  EXPECT_EQ(l->capture_from_gamepad, 0);

  l->selected_player = 1;
  l->settings.source[1] = 2;
  snprintf(l->settings.gamepad_guid[1], 40, "abc");
  // A leftover position from an earlier chain must not carry over, as the new chain starts at its
  // first row.
  l->chain_position = 9;
  lmk_capture_begin_psx_all(l.get());
  EXPECT_EQ(l->capture_chain, 1);
  EXPECT_EQ(l->chain_position, 0);
  EXPECT_EQ(l->capture_from_gamepad, 1);
  EXPECT_EQ(l->capture_row, 0);
  // The source of the selected player decides where the chain listens: gamepad for 2, keyboard for
  // 1.
  l->settings.source[1] = 1;
  lmk_capture_begin_psx_all(l.get());
  EXPECT_EQ(l->capture_from_gamepad, 0);
  EXPECT_EQ(l->listening, 1);
}

// ---- option labels and the active mod feature ---------------------------------

void count_label(const char*, void* user) { ++*(int*)user; }
// Walks through five values and comes back to the start, while the next helper does not repeat
// within the limit of the search.
void volume_mod5(LmkLauncher* l) { l->settings.volume = (l->settings.volume + 1) % 5; }
void volume_up(LmkLauncher* l) { l->settings.volume++; }
// The text lives in one static buffer that the next call overwrites, so a caller that compares
// labels has to copy them first.
const char* volume_label(const LmkLauncher* l) {
  static char text[16];
  snprintf(text, sizeof text, "v%d", l->settings.volume);
  return text;
}

TEST(LauncherOptionLabels, StopsAtTheFirstRepeat) {
  auto l = zeroed();
  l->settings.volume = 3;
  int measured = 0;
  // From 3 the labels are v3, v4, v0, v1 and v2; the sixth is v3 again and ends the search, so
  // five are measured.
  EXPECT_EQ(lmk_option_labels(l.get(), volume_mod5, volume_label, count_label, &measured), 5);
  EXPECT_EQ(measured, 5);
  EXPECT_EQ(l->settings.volume, 3);  // the launcher is not touched
  measured = 0;
  // These labels do not repeat, so the search stops at its limit of 64 instead of running on.
  EXPECT_EQ(lmk_option_labels(l.get(), volume_up, volume_label, count_label, &measured), 64);
  EXPECT_EQ(measured, 64);
  EXPECT_EQ(lmk_option_labels(l.get(), volume_up, volume_label, nullptr, nullptr), 0);
  EXPECT_EQ(lmk_option_labels(nullptr, volume_up, volume_label, count_label, &measured), 0);
}

// The field fills is what the getter returns, so 0 stands for a row that the provider could not
// supply.
struct FakeFeature {
  const char* id;
  const char* name;
  int enabled, vsync_off, fills;
};
// Each of the first three rows misses one condition: enabled, forcing vsync off, or being filled.
// The fourth is the first to meet them all, and the fifth shows that later matches are not used.
const FakeFeature kFeatures[] = {
    {"a", "Not enabled", 0, 1, 1},
    {"b", "Enabled only", 1, 0, 1},
    {"c", "Not filled", 1, 1, 0},
    {"pkg.fast", "", 1, 1, 1},
    {"e", "Later", 1, 1, 1},
};
int fake_feature_count(void*) { return 5; }
// The index is not checked here, so it has to stay below the five rows that the count function
// reports.
int fake_feature_get(void*, int index, LmkModFeatureRow* row) {
  const FakeFeature& f = kFeatures[index];
  snprintf(row->feature_id, sizeof row->feature_id, "%s", f.id);
  snprintf(row->feature_name, sizeof row->feature_name, "%s", f.name);
  row->enabled = f.enabled;
  row->forces_vsync_off = f.vsync_off;
  return f.fills;
}

TEST(LauncherOptionLabels, ActivePackageName) {
  auto l = zeroed();
  LmkModProvider provider{};
  l->mod_provider = &provider;
  // A provider may leave its callbacks null, and both are needed: with the count alone the answer
  // is still null.
  EXPECT_EQ(lmk_active_package_name(l.get()), nullptr);
  provider.feature_count = fake_feature_count;
  EXPECT_EQ(lmk_active_package_name(l.get()), nullptr);
  provider.feature_get = fake_feature_get;
  ASSERT_NE(lmk_active_package_name(l.get()), nullptr);
  // The matching feature has an empty name, so its identifier is returned instead.
  EXPECT_STREQ(lmk_active_package_name(l.get()), "pkg.fast");
}

}  // namespace
