// lumenkit/launcher_options.cpp — option labels, cyclers, toggles, setters.
#include "lumenkit/launcher_options.h"

#include <cstdio>
#include <cstring>

#include "lumenkit/lmk_ini.h"
#include "lumenkit/nes_keybinds.h"
#include "mods/lmk_provider.h"

namespace {

// Turns the launcher's stored settings into display text and changes them in response to input.
// The label functions read a setting and map it to text, tolerating values outside the known
// choices; the cyclers, toggles and setters write the same fields of the launcher record, mostly
// behind an availability flag. Labels and cyclers share an idea of what an unknown value counts
// as, so the next step follows on from the text on screen. Choices come from tables supplied
// through the launcher or its platform where present, otherwise from built-in lists.
// lmk_option_labels combines a cycler with its label function on a scratch copy to enumerate the
// texts.
int clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

// Index into a list of count entries: clamped, negative gives the first.
int list_index(int index, int count) { return clamp(index, 0, count - 1); }

// Table entries may be null, so label functions pass them through here and their callers can use
// the result as a string directly.
const char* text_or_empty(const char* text) { return text ? text : ""; }

// A missing launcher, platform or id counts as no match, so callers need no checks of their own
// before asking.
bool is_platform(const LmkLauncher* l, const char* id) {
  return l && l->platform && l->platform->id && strcmp(l->platform->id, id) == 0;
}

// The value after current in a fixed list; other values go to fallback.
int next_in(const int* list, int count, int current, int fallback) {
  // The modulo wraps the last entry to the first: with {0, 2, 4, 8}, 8 gives 0. The first match
  // decides, so entries must be distinct or the cycle could never get past a repeated value.
  for (int i = 0; i < count; i++)
    if (list[i] == current) return list[(i + 1) % count];
  return fallback;
}

// Lets the rewind labels and the interval cycler tell a listed value from one that needs a
// default.
bool in_list(const int* list, int count, int value) {
  for (int i = 0; i < count; i++)
    if (list[i] == value) return true;
  return false;
}

// Any non-zero value counts as on and becomes 0, so the flag holds exactly 0 or 1 afterwards.
void flip(i32* flag) { *flag = *flag ? 0 : 1; }

// Leading and trailing blanks and tabs cut, then at most capacity - 1
// characters kept; null clears.
void copy_trimmed(char* out, u64 capacity, const char* text) {
  // The capacity must be at least 1: this branch writes a terminator, and capacity - 1 below is
  // unsigned and would wrap at 0.
  if (!text) {
    out[0] = 0;
    return;
  }
  while (*text == ' ' || *text == '\t') text++;
  // The length is taken after the leading blanks are skipped; text of blanks alone therefore
  // reaches n = 0 and stores an empty string.
  size_t n = strlen(text);
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) n--;
  // Cutting to size comes after trimming, so blanks use up none of the room. With a capacity of 8,
  // two blanks followed by seven letters keep all seven letters.
  if (n > capacity - 1) n = capacity - 1;
  memcpy(out, text, n);
  out[n] = 0;
}

// Needs a non-null launcher. It covers the names only; texture_filter_values is a separate table
// that callers must check before indexing.
bool has_platform_filters(const LmkLauncher* l) { return l->texture_filter_count >= 1 && l->texture_filter_names; }

// The callers pass the lengths of these two lists as the literals 4 and 6, so adding or removing
// an entry means changing those calls too.
constexpr int kRewindDepths[] = {50, 100, 150, 200};
constexpr int kRewindIntervals[] = {1, 4, 8, 12, 15, 30};

}  // namespace

const char* lmk_hotkey_action_name(int action) {
  // An action's number is its position here, so the order must follow the action numbers;
  // inserting a name in the middle would shift every later one.
  static const char* const kNames[kLmkHotkeyActions] = {
      "Fullscreen",     "Reset",          "Pause",          "Pause (dimmed)",    "Fast-forward",     "Window bigger",
      "Window smaller", "Volume up",      "Volume down",    "FPS readout",       "Toggle renderer",  "Solar level up",
      "Solar level down", "Resume live solar", "Rewind",   "Save states menu",  "Open launcher",    "Fast-forward toggle",
  };
  return action >= 0 && action < kLmkHotkeyActions ? kNames[action] : "?";
}

// Reads antialiasing, not supersampling, which belongs to lmk_scale_label. A null launcher is
// mapped to -1 and so shares the "On" text with any unlisted value.
const char* lmk_supersample_name(const LmkLauncher* l) {
  switch (l ? l->settings.antialiasing : -1) {
    case 0: return "Off";
    case 2: return "2x";
    case 4: return "4x";
    case 8: return "8x";
    default: return "On";
  }
}

const char* lmk_aspect_name(const LmkLauncher* l) {
  static const char* const kBuiltIn[] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
  if (!l) return kBuiltIn[0];
  // A supplied table replaces the built-in names completely. The count test must come before
  // list_index, which has no valid index to give for an empty list.
  if (l->aspect_names && l->aspect_count >= 1)
    return text_or_empty(l->aspect_names[list_index(l->settings.aspect_choice, l->aspect_count)]);
  return kBuiltIn[list_index(l->settings.aspect_choice, 3)];
}

// An empty stored name stands for the system default; otherwise the returned text is the settings
// field itself and changes with it.
const char* lmk_audio_device_name(const LmkLauncher* l) {
  return l && l->settings.audio_device[0] ? l->settings.audio_device : "(system default)";
}

const char* lmk_screen_layout_name(const LmkLauncher* l) {
  if (!l || !l->screen_layouts || l->screen_layout_count < 1) return "Default";
  return text_or_empty(l->screen_layouts[list_index(l->settings.screen_layout, l->screen_layout_count)]);
}

// Bicubic is stored as 4 but is also the answer for 0 and any unknown value;
// lmk_upscale_filter_cycle treats those values as 4 too.
const char* lmk_upscale_filter_name(const LmkLauncher* l) {
  switch (l ? l->settings.fmv_filter : 0) {
    case 1: return "Nearest";
    case 2: return "Bilinear";
    case 3: return "Sharp";
    default: return "Bicubic";
  }
}

const char* lmk_audio_rate_label(const LmkLauncher* l) {
  // The static buffer keeps the text valid after the return, but the next call overwrites it, so a
  // caller that needs two rates must copy the first.
  static char text[16];
  snprintf(text, sizeof text, "%d Hz", l ? l->settings.audio_rate : 0);
  return text;
}

const char* lmk_fullscreen_mode_name(const LmkLauncher* l) {
  static const char* const kNames[] = {"Off", "Borderless", "Exclusive"};
  // The clamp keeps the index inside the three names even if the stored mode was never passed
  // through lmk_set_fullscreen_mode.
  return kNames[l ? list_index(l->settings.fullscreen, 3) : 0];
}

const char* lmk_refresh_label(const LmkLauncher* l) {
  static char text[24];
  int target = l ? l->settings.presentation_target : 0;
  // Zero means no fixed target. Other numbers are shown as stored, even when lmk_refresh_cycle
  // does not list them: 60 reads "60 fps".
  if (target == 0) return "Display refresh";
  snprintf(text, sizeof text, "%d fps", target);
  return text;
}

const char* lmk_option_list_name(const LmkLauncher* l) {
  if (!l || !l->languages || l->language_count < 1) return "";
  return text_or_empty(l->languages[list_index(l->settings.language, l->language_count)]);
}

const char* lmk_filter_name(const LmkLauncher* l) {
  if (!l) return "Nearest";
  // sharp_fractional is tested first, so it decides the name even when linear_filter is set as
  // well.
  if (l->settings.sharp_fractional) return "Sharp fractional";
  return l->settings.linear_filter ? "Linear" : "Nearest";
}

int lmk_effect_strength(const LmkLauncher* l) {
  int value = l ? l->settings.scanline_strength : 0;
  // Zero and out-of-range strengths read as 50, the same value lmk_effect_toggle stores when
  // scanlines are switched on with no strength set.
  return value >= 1 && value <= 100 ? value : 50;
}

const char* lmk_colour_profile_name(const LmkLauncher* l) {
  static const char* const kBuiltIn[] = {"Raw", "CRT", "Composite", "Trinitron"};
  if (!l) return kBuiltIn[0];
  const LmkPlatform* p = l->platform;
  // The platform's own model names win over the four built-in ones. lmk_colour_profile_cycle picks
  // its count by the same test, and the two must stay in step or the cycle would run over a
  // different list than the label.
  if (p && p->screen_model_names && p->screen_model_count >= 1)
    return text_or_empty(p->screen_model_names[list_index(l->settings.screen_model, p->screen_model_count)]);
  return kBuiltIn[list_index(l->settings.screen_model, 4)];
}

const char* lmk_scale_label(const LmkLauncher* l) {
  static char text[24];
  // The clamp makes a zero-filled setting read as 1x and anything above 4 read as 4x, without
  // changing what is stored.
  int factor = l ? clamp(l->settings.supersampling, 1, 4) : 1;
  if (factor <= 1) return "1x";
  snprintf(text, sizeof text, "%dx", factor);
  return text;
}

const char* lmk_filter_list_name(const LmkLauncher* l) {
  if (!l) return "Nearest";
  if (!has_platform_filters(l)) return l->settings.texture_filter ? "Bilinear" : "Nearest";
  // The setting holds a filter's value, not its position, so the name is found by searching the
  // parallel value table. With values {0, 3} and a setting of 3, the second name is returned.
  if (l->texture_filter_values)
    for (int i = 0; i < l->texture_filter_count; i++)
      if (l->texture_filter_values[i] == l->settings.texture_filter) return text_or_empty(l->texture_filter_names[i]);
  return text_or_empty(l->texture_filter_names[0]);
}

const char* lmk_vsync_name(const LmkLauncher* l) {
  // Only 2 and 3 have their own text; 1, 0, unknown values and a null launcher all read as "On".
  switch (l ? l->settings.vsync : 1) {
    case 2: return "Off";
    case 3: return "Adaptive";
    default: return "On";
  }
}

const char* lmk_window_size_label(const LmkLauncher* l) {
  static char text[32];
  int width = l ? l->settings.window_width : 0;
  if (width < 1) width = 960;
  int aspect = l ? l->settings.aspect_choice : 0;
  // The height is derived from the width, multiplying before dividing so the integer division
  // loses less than one pixel. A width of 1280 gives 960 at 4:3, 720 at 16:9 and 548 at 21:9.
  int height = aspect == 1 ? width * 9 / 16 : aspect >= 2 ? width * 9 / 21 : width * 3 / 4;
  snprintf(text, sizeof text, "%d \u00d7 %d", width, height);
  return text;
}

const char* lmk_rewind_depth_label(const LmkLauncher* l) {
  static char text[16];
  int depth = l ? l->settings.rewind_depth : 0;
  // An unlisted depth is shown as 50, the first entry. lmk_rewind_depth_cycle moves such a value
  // to 100, so the step matches the text.
  snprintf(text, sizeof text, "%d", in_list(kRewindDepths, 4, depth) ? depth : 50);
  return text;
}

const char* lmk_rewind_interval_label(const LmkLauncher* l) {
  static char text[16];
  int interval = l ? l->settings.rewind_interval : 0;
  snprintf(text, sizeof text, "%d", in_list(kRewindIntervals, 6, interval) ? interval : 15);
  return text;
}

int lmk_renderer_count(const LmkLauncher* l) {
  if (!l) return 2;
  // With a name table an empty list really means no renderers and gives 0. With labels alone, or
  // with neither table, the count falls back to the two default renderers.
  if (l->renderer_names) return l->renderer_count < 1 ? 0 : l->renderer_count;
  if (l->renderer_labels) return l->renderer_count < 1 ? 2 : l->renderer_count;
  return 2;
}

const char* lmk_renderer_name_at(const LmkLauncher* l, int index) {
  if (!l) return "";
  if (l->renderer_names) {
    if (index < 0 || index >= l->renderer_count) return "";
    // Labels and names are parallel tables here: a non-empty label is preferred for display, and
    // an entry without one shows its plain name.
    if (l->renderer_labels && l->renderer_labels[index] && l->renderer_labels[index][0]) return l->renderer_labels[index];
    return text_or_empty(l->renderer_names[index]);
  }
  if (l->renderer_labels && l->renderer_count >= 1) {
    if (index < 0 || index >= l->renderer_count) return "";
    return text_or_empty(l->renderer_labels[index]);
  }
  // The platform supplies just two names, so index 0 takes the first and every other index the
  // second; one non-empty name is enough to use the pair.
  if (l->platform && (l->platform->renderer_names[0] || l->platform->renderer_names[1]))
    return text_or_empty(l->platform->renderer_names[index == 0 ? 0 : 1]);
  return index == 0 ? "Software" : "OpenGL";
}

const char* lmk_renderer_name(const LmkLauncher* l) {
  if (!l) return "";
  int index = l->settings.renderer_choice;
  // Labels alone: the current one at the clamped index.
  if (!l->renderer_names && l->renderer_labels && l->renderer_count >= 1)
    index = list_index(index, l->renderer_count);
  return lmk_renderer_name_at(l, index);
}

const char* lmk_renderer_hint(const LmkLauncher* l) { return l ? l->renderer_hint : nullptr; }

bool lmk_renderer_selectable(const LmkLauncher* l) {
  if (!l || !l->renderer_choice_offered) return false;
  // An empty name table leaves nothing to choose from, even when the choice itself is offered.
  return !(l->renderer_names && l->renderer_count < 1);
}

// Index 1 counts only where threaded rendering is offered, which makes this the gate for
// lmk_render_thread_on as well.
bool lmk_renderer_is_index1(const LmkLauncher* l) {
  return l && l->threaded_rendering_offered && l->settings.renderer_choice == 1;
}

bool lmk_render_thread_on(const LmkLauncher* l) { return lmk_renderer_is_index1(l) && l->settings.render_thread; }

// The gate for the whole lmk_choice group: the other functions index the name and value tables
// only after it holds, so it checks both pointers and the count.
bool lmk_choice_available(const LmkLauncher* l) {
  return l && l->resolution_choice_offered && l->resolution_names && l->resolution_values && l->resolution_count >= 1;
}

int lmk_choice_count(const LmkLauncher* l) { return lmk_choice_available(l) ? l->resolution_count : 0; }

int lmk_choice_index(const LmkLauncher* l) {
  if (!lmk_choice_available(l)) return -1;
  // internal_resolution stores a value from the table, not an index. With values {1, 2, 4} and a
  // setting of 4 the result is 2; a value not in the table gives -1.
  for (int i = 0; i < l->resolution_count; i++)
    if (l->resolution_values[i] == l->settings.internal_resolution) return i;
  return -1;
}

const char* lmk_choice_name(const LmkLauncher* l, int index) {
  if (!lmk_choice_available(l) || index < 0 || index >= l->resolution_count) return "";
  return text_or_empty(l->resolution_names[index]);
}

// An unmatched setting arrives as index -1, which lmk_choice_name turns into an empty text, so no
// separate check is needed.
const char* lmk_choice_current_name(const LmkLauncher* l) { return lmk_choice_name(l, lmk_choice_index(l)); }

const char* lmk_choice_title(const LmkLauncher* l) { return lmk_choice_available(l) ? l->resolution_note : nullptr; }

bool lmk_psx_multitap_visible(const LmkLauncher* l) { return l && l->players_wanted > 2 && is_platform(l, "psx"); }

bool lmk_psx_multitap_enabled(const LmkLauncher* l) { return lmk_psx_multitap_visible(l) && l->settings.multitap; }

bool lmk_psx_multitap_analog_visible(const LmkLauncher* l) {
  // The row disappears only when the port type cannot be selected and is fixed at 2; a selectable
  // port keeps it visible whatever fixed_port_type holds.
  return lmk_psx_multitap_visible(l) && !(!l->port_type_selectable && l->fixed_port_type == 2);
}

bool lmk_psx_multitap_analog_enabled(const LmkLauncher* l) {
  return lmk_psx_multitap_analog_visible(l) && l->settings.multitap_analog;
}

bool lmk_option_k_available(const LmkLauncher* l) { return l && l->virtual_stylus_offered; }

// Zero counts as on, so a zero-filled record starts with the option enabled; only a negative value
// is off, which is why lmk_toggle_k stores -1 and not 0.
bool lmk_option_k_on(const LmkLauncher* l) { return lmk_option_k_available(l) && l->settings.virtual_stylus >= 0; }

const char* lmk_active_package_name(const LmkLauncher* l) {
  static char text[128];
  const LmkModProvider* provider = l ? l->mod_provider : nullptr;
  if (!provider || !provider->feature_count || !provider->feature_get) return nullptr;
  int count = provider->feature_count(provider->context);
  for (int i = 0; i < count; i++) {
    LmkModFeatureRow row;
    // Each row starts from zero, so fields the provider leaves unfilled read as off or empty and
    // nothing carries over from the previous feature.
    memset(&row, 0, sizeof row);
    if (!provider->feature_get(provider->context, i, &row) || !row.enabled || !row.forces_vsync_off) continue;
    // Both texts are terminated by force before they are read as strings, since the provider may
    // have filled the arrays to the last byte.
    row.feature_name[sizeof row.feature_name - 1] = 0;
    row.feature_id[sizeof row.feature_id - 1] = 0;
    // The name is copied to the static buffer because row lives on the stack and is gone after the
    // return; a feature without a name is shown by its id.
    snprintf(text, sizeof text, "%s", row.feature_name[0] ? row.feature_name : row.feature_id);
    return text;
  }
  return nullptr;
}

// ---- Cyclers ----------------------------------------------------------------

void lmk_supersample_cycle(LmkLauncher* l) {
  static const int kSteps[] = {0, 2, 4, 8};
  // An unlisted value, labelled "On", goes to 0, so the first press turns it off.
  if (l) l->settings.antialiasing = next_in(kSteps, 4, l->settings.antialiasing, 0);
}

void lmk_aspect_cycle(LmkLauncher* l) {
  if (!l) return;
  LmkSettings& s = l->settings;
  // While the lock applies, the aspect stays fixed in any fullscreen mode; in a window it can
  // still be cycled.
  if (l->aspect_locked_fullscreen && s.aspect_lock && s.fullscreen != 0) return;
  if (l->aspect_names && l->aspect_count >= 1) {
    s.aspect_choice = (list_index(s.aspect_choice, l->aspect_count) + 1) % l->aspect_count;
    return;
  }
  // The mask governs only the built-in list, and 0 means there is nothing to switch to.
  if (l->aspect_mask == 0) return;
  int index = list_index(s.aspect_choice, 3);
  for (int tries = 0; tries < 3; tries++) {
    index = (index + 1) % 3;
    // Entry 0 needs no mask bit, so the search always ends within three tries. With a mask of 4
    // and 4:3 selected, 16:9 is skipped for want of bit 2 and 21:9 is taken; the next call returns
    // to 4:3.
    if (index == 0 || (index == 1 && (l->aspect_mask & 2)) || (index == 2 && (l->aspect_mask & 4))) {
      s.aspect_choice = index;
      return;
    }
  }
}

void lmk_screen_layout_cycle(LmkLauncher* l) {
  if (!l || l->screen_layout_count < 1) return;
  l->settings.screen_layout = (list_index(l->settings.screen_layout, l->screen_layout_count) + 1) % l->screen_layout_count;
}

void lmk_upscale_filter_cycle(LmkLauncher* l) {
  if (!l || !l->fmv_filtering_offered) return;
  int value = l->settings.fmv_filter;
  if (value < 1 || value > 4) value = 4;
  // Values run from 1 to 4 and wrap: 4 % 4 + 1 is 1 and 2 % 4 + 1 is 3. A zero was first set to 4
  // above, so it moves on to 1.
  l->settings.fmv_filter = value % 4 + 1;
}

void lmk_audio_rate_cycle(LmkLauncher* l) {
  static const int kRates[] = {32040, 32000, 44100, 48000};
  if (l) l->settings.audio_rate = next_in(kRates, 4, l->settings.audio_rate, 32000);
}

void lmk_refresh_cycle(LmkLauncher* l) {
  static const int kTargets[] = {0, 90, 120, 144, 165, 240};
  // An unlisted target goes to 90, the same step that 0 takes.
  if (l) l->settings.presentation_target = next_in(kTargets, 6, l->settings.presentation_target, 90);
}

void lmk_option_list_cycle(LmkLauncher* l) {
  if (!l || l->language_count < 1) return;
  l->settings.language = (list_index(l->settings.language, l->language_count) + 1) % l->language_count;
}

void lmk_rewind_depth_cycle(LmkLauncher* l) {
  if (l && l->rewind_offered) l->settings.rewind_depth = next_in(kRewindDepths, 4, l->settings.rewind_depth, 100);
}

void lmk_rewind_interval_cycle(LmkLauncher* l) {
  if (!l || !l->rewind_offered) return;
  // The unlisted value is first replaced by the 15 that the label shows, so the press moves to 30.
  // A stored 7 reads "15" and then becomes 30.
  int interval = in_list(kRewindIntervals, 6, l->settings.rewind_interval) ? l->settings.rewind_interval : 15;
  l->settings.rewind_interval = next_in(kRewindIntervals, 6, interval, 30);
}

void lmk_filter_cycle(LmkLauncher* l) {
  if (!l || !l->scaling_filter_offered) return;
  LmkSettings& s = l->settings;
  // The order is Nearest, Linear, Sharp fractional and back to Nearest. Each branch leaves at most
  // one of the two flags set, keeping the state in line with lmk_filter_name.
  if (s.sharp_fractional) {
    s.sharp_fractional = 0;
    s.linear_filter = 0;
  } else if (s.linear_filter) {
    s.sharp_fractional = 1;
    s.linear_filter = 0;
  } else {
    s.linear_filter = 1;
  }
}

void lmk_colour_profile_cycle(LmkLauncher* l) {
  if (!l) return;
  const LmkPlatform* p = l->platform;
  int count = p && p->screen_model_names && p->screen_model_count >= 1 ? p->screen_model_count : 4;
  l->settings.screen_model = (list_index(l->settings.screen_model, count) + 1) % count;
}

void lmk_scale_cycle(LmkLauncher* l) {
  if (!l) return;
  int factor = l->settings.supersampling;
  // Zero reads as 1x, so it steps to 2 just as 1 does; 4 and above wrap to 1.
  l->settings.supersampling = factor <= 0 ? 2 : factor >= 4 ? 1 : factor + 1;
}

int lmk_window_width_cycle(LmkLauncher* l) {
  static const int kWidths[] = {960, 1280, 1600, 1920};
  if (!l) return 0;
  l->settings.window_width = next_in(kWidths, 4, l->settings.window_width, 1280);
  return l->settings.window_width;
}

void lmk_filter_list_cycle(LmkLauncher* l) {
  if (!l) return;
  if (!has_platform_filters(l) || !l->texture_filter_values) {
    // Without a value table the setting is a plain flag: any non-zero value goes to 0, and 0 goes
    // to 1.
    l->settings.texture_filter = l->settings.texture_filter ? 0 : 1;
    return;
  }
  l->settings.texture_filter =
      next_in(l->texture_filter_values, l->texture_filter_count, l->settings.texture_filter, l->texture_filter_values[0]);
}

// ---- Toggles ----------------------------------------------------------------

void lmk_affine_smoothing_toggle(LmkLauncher* l) {
  if (l && l->affine_smoothing_offered) flip(&l->settings.affine_smoothing);
}

void lmk_linear_toggle(LmkLauncher* l) {
  if (!l) return;
  flip(&l->settings.linear_filter);
  // Sharp fractional would otherwise still win in lmk_filter_name and hide the linear filter just
  // switched on.
  if (l->settings.linear_filter && l->scaling_filter_offered) l->settings.sharp_fractional = 0;
}

void lmk_frame_blend_toggle(LmkLauncher* l) {
  if (l && l->frame_blend_offered) flip(&l->settings.frame_blend);
}

void lmk_frame_interp_toggle(LmkLauncher* l) {
  if (l) flip(&l->settings.frame_interpolation);
}

void lmk_toggle_d(LmkLauncher* l) {
  if (l && l->hd_textures_offered) flip(&l->settings.hd_textures);
}

void lmk_toggle_e(LmkLauncher* l) {
  if (l && l->integer_scaling_offered) flip(&l->settings.integer_scaling);
}

void lmk_toggle_port_flag(LmkLauncher* l, int slot) {
  // A slot other than 0 or 1 is ignored, not clamped, so a bad index never flips the wrong card.
  if (l && (slot == 0 || slot == 1)) flip(&l->settings.memory_card_enabled[slot]);
}

void lmk_mouse_invert_x_toggle(LmkLauncher* l) {
  if (l) flip(&l->settings.mouse_invert_x);
}

void lmk_mouse_invert_y_toggle(LmkLauncher* l) {
  if (l) flip(&l->settings.mouse_invert_y);
}

void lmk_toggle_h(LmkLauncher* l) {
  if (l && l->msu1_supported) flip(&l->settings.msu1_on);
}

void lmk_psx_multitap_toggle(LmkLauncher* l) {
  if (!l || l->players_wanted < 3 || !is_platform(l, "psx")) return;
  flip(&l->settings.multitap);
  // The number of players on show follows the new state, at most 8 with the multitap and 2
  // without. The selection must move with it: with five players wanted and index 4 selected,
  // switching off pulls the selection back to index 1.
  int shown = l->settings.multitap ? (l->players_wanted < 8 ? l->players_wanted : 8) : 2;
  if (l->selected_player >= shown) l->selected_player = shown - 1;
}

void lmk_psx_multitap2_toggle(LmkLauncher* l) {
  // The visibility test also rejects a null launcher and other platforms, so the flag cannot
  // change while its row is hidden.
  if (lmk_psx_multitap_analog_visible(l)) flip(&l->settings.multitap_analog);
}

void lmk_rewind_toggle(LmkLauncher* l) {
  if (l && l->rewind_offered) flip(&l->settings.rewind_on);
}

void lmk_effect_toggle(LmkLauncher* l) {
  if (!l || !l->scanlines_offered) return;
  flip(&l->settings.scanlines);
  // A strength of 0 is stored as 50 on switching on, so the setting agrees with what
  // lmk_effect_strength reports; a strength already chosen is kept.
  if (l->settings.scanlines && l->settings.scanline_strength == 0) l->settings.scanline_strength = 50;
}

void lmk_skip_fmv_toggle(LmkLauncher* l) {
  if (l) flip(&l->settings.skip_fmv);
}

void lmk_spu_hq_toggle(LmkLauncher* l) {
  if (l) flip(&l->settings.hq_spu);
}

void lmk_toggle_k(LmkLauncher* l) {
  if (l && l->virtual_stylus_offered) l->settings.virtual_stylus = l->settings.virtual_stylus >= 0 ? -1 : 1;
}

void lmk_vsync_toggle(LmkLauncher* l) {
  // Switches between 1 and 2 only. Adaptive, stored as 3, goes to off and then to on, so it has to
  // be chosen again through lmk_set_vsync_mode.
  if (l && l->vsync_row_offered) l->settings.vsync = l->settings.vsync == 2 ? 1 : 2;
}

namespace {

// In-game the change waits in the settings for the running game; otherwise
// the NES keybinds file takes it at once.
void zapper_changed(LmkLauncher* l, bool now_on, i32* pending) {
  // The pending field carries 1 for on and -1 for off, which keeps a switch to off distinct from
  // the 0 of a zero-filled record.
  if (l->opened_in_game) {
    *pending = now_on ? 1 : -1;
    return;
  }
  // Both zapper flags are written together, so the caller must have updated its flag in the
  // launcher before calling.
  lmk_nes_zapper_set(lmk_binds_file("keybinds.ini"), l->zapper_mouse, l->zapper_crosshair);
}

}  // namespace

void lmk_zapper_crosshair_toggle(LmkLauncher* l) {
  if (!l || !l->zapper_present) return;
  // The flag changes first because zapper_changed reads it back from the launcher when it writes
  // the file.
  l->zapper_crosshair = l->zapper_crosshair ? 0 : 1;
  zapper_changed(l, l->zapper_crosshair, &l->settings.zapper_crosshair);
}

void lmk_zapper_mouse_toggle(LmkLauncher* l) {
  if (!l || !l->zapper_present) return;
  l->zapper_mouse = l->zapper_mouse ? 0 : 1;
  zapper_changed(l, l->zapper_mouse, &l->settings.zapper_mouse);
}

// ---- Setters ------------------------------------------------------------------

void lmk_set_port_deadzone(LmkLauncher* l, int port, int value) {
  // A port outside 0 to 7 is moved to the nearest player, which keeps the index inside the
  // eight-entry array; the value is a percentage.
  if (l) l->settings.deadzone_percent[clamp(port, 0, 7)] = clamp(value, 0, 100);
}

void lmk_set_fullscreen_mode(LmkLauncher* l, int mode) {
  if (l) l->settings.fullscreen = clamp(mode, 0, 2);
}

void lmk_set_gyro_sensitivity(LmkLauncher* l, float value) {
  if (!l || !l->motion_supported) return;
  l->settings.gyro_sensitivity = value < 0.25f ? 0.25f : value > 4.0f ? 4.0f : value;
}

void lmk_set_path_a(LmkLauncher* l, const char* text) {
  if (l) lmk_copy_text(l->settings.hd_texture_folder, sizeof l->settings.hd_texture_folder, text);
}

void lmk_set_path_b(LmkLauncher* l, const char* text) {
  if (l) lmk_copy_text(l->settings.msu1_folder, sizeof l->settings.msu1_folder, text);
}

void lmk_set_audio_device(LmkLauncher* l, const char* text) {
  if (l) lmk_copy_text(l->settings.audio_device, sizeof l->settings.audio_device, text);
}

void lmk_choice_set(LmkLauncher* l, int index) {
  // Stores the table's value at the index, the form lmk_choice_index searches for; a bad index
  // leaves the setting as it was.
  if (lmk_choice_available(l) && index >= 0 && index < l->resolution_count)
    l->settings.internal_resolution = l->resolution_values[index];
}

void lmk_set_mouse_button(LmkLauncher* l, int button, int row) {
  // Every negative row is stored as -1, leaving a single value for no row.
  if (l && button >= 0 && button <= 2) l->settings.mouse_button_rows[button] = row < 0 ? -1 : row;
}

void lmk_set_float_param(LmkLauncher* l, float value) {
  if (l) l->settings.mouse_sensitivity = value < 0.01f ? 0.01f : value > 0.5f ? 0.5f : value;
}

void lmk_copy_renderer_name(LmkLauncher* l) {
  if (!l) return;
  int index = l->settings.renderer_choice;
  // Takes the plain name and not the display label. With no name table, or an index outside it,
  // the stored name is emptied so that it cannot describe an earlier choice.
  const char* name = l->renderer_names && index >= 0 && index < l->renderer_count ? l->renderer_names[index] : "";
  lmk_copy_text(l->settings.renderer_name, sizeof l->settings.renderer_name, name);
}

void lmk_set_renderer(LmkLauncher* l, int index) {
  if (!l || !l->renderer_choice_offered) return;
  // An empty name table makes the count 0 and the upper bound below -1, so it has to be turned
  // away before clamping.
  if (l->renderer_names && l->renderer_count < 1) return;
  l->settings.renderer_choice = clamp(index, 0, lmk_renderer_count(l) - 1);
  // The stored name must follow each change of the index, or the two settings would point to
  // different renderers.
  lmk_copy_renderer_name(l);
}

void lmk_set_0_4(LmkLauncher* l, int frames) {
  if (l && l->run_ahead_offered) l->settings.run_ahead = clamp(frames, 0, 4);
}

void lmk_set_window_scale(LmkLauncher* l, int scale) {
  if (l) l->settings.window_scale = clamp(scale, 1, 6);
}

void lmk_set_effect_strength(LmkLauncher* l, int value) {
  if (l && l->scanlines_offered) l->settings.scanline_strength = clamp(value, 1, 100);
}

void lmk_set_shader_preset(LmkLauncher* l, const char* path) {
  if (!l || !l->shaders_supported) return;
  lmk_copy_text(l->settings.shader_path, sizeof l->settings.shader_path, path);
  // An empty path leaves the output method and renderer as they are; only a real preset forces
  // them to 2 and 1.
  if (!l->settings.shader_path[0]) return;
  l->settings.output_method = 2;
  l->settings.renderer_choice = 1;
  lmk_copy_renderer_name(l);
}

void lmk_clear_shader_preset(LmkLauncher* l) {
  // Only the path is emptied. The output method and renderer that choosing a preset set stay in
  // force.
  if (l && l->shaders_supported) l->settings.shader_path[0] = 0;
}

void lmk_set_solar_country(LmkLauncher* l, const char* text) {
  // The field holds 8 bytes, so at most seven characters remain after trimming.
  if (l && l->solar_sensor) copy_trimmed(l->settings.solar_country_code, sizeof l->settings.solar_country_code, text);
}

void lmk_set_solar_full_sun(LmkLauncher* l, int value) {
  if (l && l->solar_sensor) l->settings.solar_full_sun = clamp(value, 300, 1200);
}

void lmk_solar_level_set(LmkLauncher* l, int level) {
  if (l && l->solar_sensor) l->settings.solar_fixed_level = clamp(level, 0, 8);
}

void lmk_set_solar_fixed(LmkLauncher* l, int fixed) {
  if (l && l->solar_sensor) l->settings.solar_light_source = fixed ? 1 : 0;
}

void lmk_set_solar_postal_code(LmkLauncher* l, const char* text) {
  if (l && l->solar_sensor) copy_trimmed(l->settings.solar_postal_code, sizeof l->settings.solar_postal_code, text);
}

void lmk_set_vsync_mode(LmkLauncher* l, int mode) {
  // An unknown mode is ignored instead of clamped, as the neighbouring numbers are separate modes
  // and not nearer amounts.
  if (l && l->vsync_row_offered && mode >= 1 && mode <= 3) l->settings.vsync = mode;
}

void lmk_volume_step(LmkLauncher* l, int delta) {
  // The sum is clamped, so a step past the end stops there: 95 plus 10 gives 100.
  if (l) l->settings.volume = clamp(l->settings.volume + delta, 0, 100);
}

void lmk_hotkey_pad_select(LmkLauncher* l, int player) {
  if (!l) return;
  // Selecting the player and requesting the page go together; the clamp matches the eight player
  // slots of the settings.
  l->selected_player = clamp(player, 0, 7);
  l->page_request[0] = 2;
}

// ---- Option labels --------------------------------------------------------------

int lmk_option_labels(const LmkLauncher* l, LmkCycleFn cycle, LmkLabelFn label, LmkMeasureFn measure, void* user) {
  static LmkLauncher scratch;
  static char labels[64][64];
  if (!l || !cycle || !label || !measure) return 0;
  // The copy is shallow: pointers in the scratch record still lead to the launcher's own tables.
  // The cycle function must therefore change only fields of the record itself. Both statics are
  // shared by all calls, so the callbacks must not call this function again.
  memcpy(&scratch, l, sizeof scratch);
  for (int step = 0; step < 64; step++) {
    const char* text = label(&scratch);
    if (!text) text = "";
    // The comparison covers 63 characters, what a stored label can hold beside its terminator. Any
    // earlier label ends the list, not just the first: an audio rate of 22050 yields its own
    // label, then 32000, 44100, 48000 and 32040, and stops at the second 32000 with 5. A cycler
    // whose gate is closed repeats at once and gives 1.
    for (int seen = 0; seen < step; seen++)
      if (strncmp(labels[seen], text, 63) == 0) return step;
    // The text is copied before the next cycle because label functions may return a static buffer
    // that their next call overwrites.
    lmk_copy_text(labels[step], sizeof labels[step], text);
    measure(labels[step], user);
    cycle(&scratch);
  }
  return 64;
}
