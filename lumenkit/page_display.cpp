// lumenkit/page_display.cpp — the display, shader, VSync-override, aspect
// and fast-forward rows.
#include "lumenkit/page_display.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "lumenkit/launcher_options.h"
#include "lumenkit/lmk_picker.h"
#include "lumenkit/page_widgets.h"
#include "lumenkit/shader_presets.h"

namespace fs = std::filesystem;

namespace {

// Shown beside the three-way VSync combo of the extended list, which is why it describes Adaptive.
const char* const kVsyncHelpExtended =
    "On: the swap waits for the panel \xE2\x80\x94 no tearing.\n"
    "Off: swap immediately \xE2\x80\x94 lowest display latency, may tear.\n"
    "Adaptive: vsync while the game keeps up, immediate when it drops below the refresh rate.\n"
    "\n"
    "The runtime still paces frames to the console's own rate either way, so Off does not run the game fast.";
// Shown beside the plain VSync checkbox of the basic list, which has no way to choose Adaptive, so
// that line is left out.
const char* const kVsyncHelpBasic =
    "On: the swap waits for the panel \xE2\x80\x94 no tearing.\n"
    "Off: swap immediately \xE2\x80\x94 lowest display latency, may tear.\n"
    "\n"
    "The runtime still paces frames to the console's own rate either way, so Off does not run the game fast.";

// The preset list is rescanned on the first draw, when the combo opens and
// after Browse, Folder or Clear, not on every frame.
bool g_shader_scan_due = true;

// Tests the item submitted last, so it must be called straight after the widget it describes. The
// text goes through "%s" so that a percent sign in it is not read as a format.
void tooltip_delayed(const char* text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal)) ImGui::SetTooltip("%s", text);
}

// ImGui reports a disabled item as not hovered unless AllowWhenDisabled is given. Rows that can be
// greyed out use this variant so their help stays readable.
void tooltip_even_disabled(const char* text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal | ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", text);
}

// A button captioned with the option's label that moves it on.
void cycle_row(LmkLauncher* l, const LmkPageStyle* st, const char* label, const char* id, LmkCycleFn cycle,
               LmkLabelFn name, const char* help = nullptr) {
  // The width comes from the same cycle and name functions that drive the button, and the label
  // gets the same width, so label and button are laid out for one size.
  const float w = lmk_option_width(l, st, label, cycle, name);
  lmk_row_tooltip(label, st, w);
  // ImGui derives a button's id from its caption, so two rows that both read "Off" would clash
  // without an id pushed around each. Rows that pass no id use their label, which must then be
  // unique on the page.
  ImGui::PushID(id ? id : label);
  if (ImGui::Button(lmk_str_or_empty(name(l)), ImVec2(w, 30))) cycle(l);
  ImGui::PopID();
  if (help) tooltip_delayed(help);
}

// The checkbox works on a local copy. The new value it writes there is dropped, and the toggle
// callback alone changes the setting, so value must be the state that toggle is about to flip.
void checkbox_row(LmkLauncher* l, const LmkPageStyle* st, const char* label, const char* id, i32 value,
                  void (*toggle)(LmkLauncher*), const char* help = nullptr) {
  lmk_row_tooltip(label, st, ImGui::GetFrameHeight());
  bool on = value != 0;
  if (ImGui::Checkbox(id, &on)) toggle(l);
  if (help) tooltip_delayed(help);
}

void window_width_cycle(LmkLauncher* l) { lmk_window_width_cycle(l); }

void window_scale_row(LmkLauncher* l, const LmkPageStyle* st) {
  // A stored scale of 0 or less is offered to the combo as 1. The combo's result goes to the
  // setter on every draw, not only after a choice.
  const int scale = lmk_labeled_combo("Window scale", st, "##window_scale", kLmkWindowScaleItems, 6,
                                      std::max(1, l->settings.window_scale));
  lmk_set_window_scale(l, scale);
}

void renderer_row(LmkLauncher* l, const LmkPageStyle* st) {
  const int count = lmk_renderer_count(l);
  float widest = 0;
  // The renderer names are measured first so the control can be sized for the longest one,
  // whichever is selected now.
  for (int i = 0; i < count; i++) lmk_max_text_width(lmk_renderer_name_at(l, i), &widest);
  const float w = lmk_control_width("Renderer", st, widest, true);
  lmk_row_tooltip("Renderer", st, w);
  ImGui::SetNextItemWidth(w);
  if (ImGui::BeginCombo("##renderer", lmk_str_or_empty(lmk_renderer_name(l)))) {
    for (int i = 0; i < count; i++) {
      const char* name = lmk_str_or_empty(lmk_renderer_name_at(l, i));
      // A renderer without a name gets no entry, but i still counts it. The value passed to
      // lmk_set_renderer is therefore the renderer's own index, not its position in the visible
      // list.
      if (!name[0]) continue;
      ImGui::PushID(i);
      if (ImGui::Selectable(name, l->settings.renderer_choice == i)) lmk_set_renderer(l, i);
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", lmk_str_or_empty(lmk_renderer_name(l)));
  const char* hint = lmk_str_or_empty(lmk_renderer_hint(l));
  if (hint[0]) ImGui::TextColored(lmk_color(st->dim_text), "%s", hint);
}

void resolution_row(LmkLauncher* l, const LmkPageStyle* st) {
  const int count = lmk_choice_count(l);
  float widest = 0;
  for (int i = 0; i < count; i++) lmk_max_text_width(lmk_choice_name(l, i), &widest);
  const float w = lmk_control_width("Internal resolution", st, widest, false);
  lmk_row_tooltip("Internal resolution", st, w);
  ImGui::SetNextItemWidth(w);
  if (ImGui::BeginCombo("##internal_resolution", lmk_str_or_empty(lmk_choice_current_name(l)))) {
    const int current = lmk_choice_index(l);
    for (int i = 0; i < count; i++) {
      const char* name = lmk_str_or_empty(lmk_choice_name(l, i));
      if (!name[0]) continue;
      // The index as id keeps two choices with the same name apart.
      ImGui::PushID(i);
      if (ImGui::Selectable(name, i == current)) lmk_choice_set(l, i);
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  tooltip_delayed(
      "Renders the game at this height, not an upscale.\nCost grows with the square of the scale.\nMatch display "
      "uses your monitor's full resolution.\nApplies when the game starts.\nAuto renders at your monitor's "
      "resolution and steps down\nwhen the game would miss frames, then back up.\nNetplay: your view only; other "
      "players are unaffected.");
  const char* title = lmk_str_or_empty(lmk_choice_title(l));
  if (title[0]) {
    // TextWrapped takes no colour argument, unlike TextColored, so the dim colour is pushed around
    // it. The push and pop must stay paired.
    ImGui::PushStyleColor(ImGuiCol_Text, lmk_color(st->dim_text));
    ImGui::TextWrapped("%s", title);
    ImGui::PopStyleColor();
  }
}

void fmv_filter_row(LmkLauncher* l, const LmkPageStyle* st) {
  // Antialiasing counts only where the option is offered. With it offered and stored as 0, the row
  // is fixed at "Nearest"; where it is not offered, a stored 0 is ignored and the filter can be
  // cycled as usual.
  const bool hard = l->antialiasing_offered && l->settings.antialiasing == 0;
  if (!hard) {
    cycle_row(l, st, "FMV filtering", "fmv_filter", lmk_upscale_filter_cycle, lmk_upscale_filter_name);
    return;
  }
  // Uses the same measurement as the live row, so the button keeps its width when antialiasing is
  // switched and the row turns inert. The stored filter is not touched and shows again once
  // antialiasing is back on.
  const float w = lmk_option_width(l, st, "FMV filtering", lmk_upscale_filter_cycle, lmk_upscale_filter_name);
  lmk_row_tooltip("FMV filtering", st, w);
  ImGui::PushID("fmv_filter");
  ImGui::BeginDisabled();
  ImGui::Button("Nearest", ImVec2(w, 30));
  ImGui::EndDisabled();
  ImGui::PopID();
  // Popping the id and ending the disabled block submit no item, so the hover test still refers to
  // the button. It needs AllowWhenDisabled because that button is disabled.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("Antialiasing is off, so video is presented with hard pixels.");
}

void scanline_rows(LmkLauncher* l, const LmkPageStyle* st) {
  lmk_row_label("Scanlines", st, 0);
  bool on = l->settings.scanlines != 0;
  if (ImGui::Checkbox("##scanlines", &on)) lmk_effect_toggle(l);
  tooltip_delayed(
      "Darkens the gaps between display lines for a CRT look.\nApplied at the console's own scanline pitch; "
      "cleanest when the\nwindow is at least twice the console's line count tall.");
  // Reads the setting again after the checkbox rather than using the local copy, so the strength
  // row follows whatever lmk_effect_toggle stored, within the same frame.
  if (!l->settings.scanlines) return;
  lmk_row_tooltip("Scanline strength", st, 150);
  ImGui::PushID("scanline_strength");
  ImGui::SetNextItemWidth(150);
  int strength = lmk_effect_strength(l);
  // The doubled percent sign prints one literal sign: a strength of 40 reads "40%". The setter
  // runs only on frames where the slider moved.
  if (ImGui::SliderInt("##scanline_strength", &strength, 1, 100, "%d%%")) lmk_set_effect_strength(l, strength);
  ImGui::PopID();
}

void vsync_combo_row(LmkLauncher* l, const LmkPageStyle* st) {
  // The stored numbers are 2 for Off, 1 for On and 3 for Adaptive, while the array order is the
  // order on screen. Entries are matched by value, so reordering them does not alter saved
  // settings; with another stored value no entry is highlighted.
  static const LmkChoiceItem kModes[] = {{2, "Off"}, {1, "On"}, {3, "Adaptive"}};
  const float w = lmk_vsync_combo_width(st);
  lmk_row_tooltip("VSync", st, w);
  ImGui::SetNextItemWidth(w);
  if (ImGui::BeginCombo("##vsync_mode", lmk_str_or_empty(lmk_vsync_name(l)))) {
    for (const auto& mode : kModes)
      if (ImGui::Selectable(mode.label, l->settings.vsync == mode.value)) lmk_set_vsync_mode(l, mode.value);
    ImGui::EndCombo();
  }
  tooltip_delayed(kVsyncHelpExtended);
}

void rewind_rows(LmkLauncher* l, const LmkPageStyle* st) {
  checkbox_row(l, st, "Rewind", "##rewind_enabled", l->settings.rewind_on, lmk_rewind_toggle,
               "Preview earlier moments and continue from one (F8, or Select+R3).\nTurning rewind off clears the "
               "stored history.");
  // Evaluated after the Rewind checkbox has run, so both rows grey out or wake up in the frame of
  // the click. Depth and interval keep their stored values while disabled.
  ImGui::BeginDisabled(!l->settings.rewind_on);
  cycle_row(l, st, "Rewind buffer", nullptr, lmk_rewind_depth_cycle, lmk_rewind_depth_label,
            "How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nKeeping more history uses more "
            "memory.\nTakes effect on the next launch.");
  cycle_row(l, st, "Rewind interval", nullptr, lmk_rewind_interval_cycle, lmk_rewind_interval_label,
            "Frames between rewind snapshots (1 / 4 / 8 / 12 / 15).\nSmaller intervals give finer control when "
            "choosing a moment.\nTakes effect on the next launch.");
  ImGui::EndDisabled();
}

// The file name of a path: the part after the last separator that has text
// after it.
std::string file_part(const char* path) {
  // The loop stops one character early, so a trailing separator does not count. For
  // "packs/forest/" the slash at index 5 sets start to 6 and the one at 12 is never looked at,
  // giving "forest/". Writing the test as i + 1 < size also keeps an empty string from wrapping
  // the unsigned length.
  const std::string p = lmk_str_or_empty(path);
  u64 start = 0;
  for (u64 i = 0; i + 1 < p.size(); i++)
    if (p[i] == '/' || p[i] == '\\') start = i + 1;
  return p.substr(start);
}

void hd_textures_row(LmkLauncher* l, const LmkPageStyle* st) {
  bool on = l->settings.hd_textures != 0;
  if (ImGui::Checkbox("HD textures", &on)) lmk_toggle_d(l);
  ImGui::SameLine(0, 14);
  const char* path = l->settings.hd_texture_folder;
  const std::string name = path[0] ? file_part(path) : "(none selected)";
  char fitted[192];
  // Only the last part of the path is shown, shortened to the room left on the line and to the
  // 192-byte buffer. The tooltip carries the full path.
  lmk_fit_text(name.c_str(), ImGui::GetContentRegionAvail().x, fitted, sizeof fitted);
  ImGui::TextColored(lmk_color(st->dim_text), "%s", fitted);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path);
}

void hd_pack_row_basic(LmkLauncher* l, const LmkPageStyle* st) {
  bool on = l->settings.hd_textures != 0;
  if (ImGui::Checkbox("HD texture pack", &on)) lmk_toggle_d(l);
  ImGui::SameLine(0, 14);
  const char* path = l->settings.hd_texture_folder;
  char fitted[192];
  // Leaves space for the 78-wide Browse button and one gap, but never less than 50 for the text.
  // With 400 left and a gap of 8 the path gets 314; with 100 left the result would be 14, so 50 is
  // used.
  const float room = std::max(50.0f, ImGui::GetContentRegionAvail().x - 78 - st->small_gap);
  lmk_fit_text(path[0] ? path : "(not set)", room, fitted, sizeof fitted);
  ImGui::TextColored(lmk_color(st->dim_text), "%s", fitted);
  ImGui::SameLine();
  // Moves the cursor so the button ends at the right edge: with 200 left it shifts by 122. The
  // lower bound of 0 keeps a narrow window from pulling the button back over the path.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - 78));
  // The shader row above has a "Browse" button of its own.
  ImGui::PushID("hd_pack");
  if (ImGui::Button("Browse", ImVec2(78, 30))) {
    // A cancelled pick keeps the folder.
    lmk_file_pick_folder(l, "Select HD pack folder (contains hires.txt)", [l](const char* picked) {
      if (picked) lmk_set_path_a(l, picked);
    });
  }
  ImGui::PopID();
}

// Each row names its setting through a member pointer, so one loop draws and stores all of them.
// The boxes write the field directly as 0 or 1 and call no toggle function.
void threading_rows(LmkLauncher* l, const LmkPageStyle* st) {
  struct Row {
    const char* label;
    const char* id;
    i32 LmkSettings::*field;
    bool needs_render_thread;
    const char* help;
  } rows[] = {
      {"Render thread", "##render_thread", &LmkSettings::render_thread, false,
       "Draws on a separate thread so the game keeps running while a frame renders.\nTurn off if you see stutter "
       "or glitches. Applies at next launch."},
      {"Present thread", "##present_thread", &LmkSettings::present_thread, true,
       "Shows finished frames from another thread so waiting for the display never stalls drawing.\nNeeds Render "
       "thread. Applies at next launch."},
      {"Smooth motion", "##frame_generation", &LmkSettings::frame_generation, true,
       "Adds extra in-between frames up to your display's refresh rate, made from the camera.\nAdds up to one "
       "frame of delay. Needs Render thread. Applies at next launch."},
  };
  for (const Row& row : rows) {
    lmk_row_label(row.label, st, 150);
    // Asked again for each row. The render thread row comes first and needs nothing, so its new
    // state is already stored when the dependent rows are drawn. A disabled row keeps its stored
    // value, so a present thread setting of 1 survives turning the render thread off and on.
    const bool disabled = row.needs_render_thread && !lmk_render_thread_on(l);
    ImGui::BeginDisabled(disabled);
    bool on = l->settings.*row.field != 0;
    if (ImGui::Checkbox(row.id, &on)) l->settings.*row.field = on ? 1 : 0;
    ImGui::EndDisabled();
    tooltip_even_disabled(row.help);
  }
}

// Draws at most one filter row. The scaling filter wins, then the texture filter list, then the
// linear filter checkbox. The basic list passes false for texture_list, so there an offered
// texture filter is passed over and the linear checkbox appears unless it is hidden.
void filter_rows(LmkLauncher* l, const LmkPageStyle* st, bool texture_list) {
  if (l->scaling_filter_offered)
    cycle_row(l, st, "Scaling filter", nullptr, lmk_filter_cycle, lmk_filter_name);
  else if (texture_list && l->texture_filtering_offered)
    cycle_row(l, st, "Texture filtering", nullptr, lmk_filter_list_cycle, lmk_filter_list_name);
  else if (!l->linear_filter_hidden)
    checkbox_row(l, st, "Linear filtering", "##filter", l->settings.linear_filter, lmk_linear_toggle);
}

const char* const kFrameBlendHelp =
    "Average each frame with the previous one.\nSteadies alternate-frame flicker transparency\n(thrusters, "
    "explosions) as a CRT would; costs a\nlittle motion ghosting.";

// Builds the long form of the page. Most rows depend on a flag in the launcher and are skipped
// without leaving a gap. Rows read the settings as they are drawn, so a change made higher up
// already affects the conditions further down in the same frame.
void extended_list(LmkLauncher* l, const LmkPageStyle* st) {
  if (l->window_size_row)
    cycle_row(l, st, "Window size", nullptr, window_width_cycle, lmk_window_size_label);
  else
    window_scale_row(l, st);
  if (l->integer_scaling_offered)
    checkbox_row(l, st, "Integer scaling", "##intscale", l->settings.integer_scaling, lmk_toggle_e);
  if (lmk_renderer_selectable(l)) renderer_row(l, st);
  // The resolution list and the supersampling button exclude each other, and the list takes
  // precedence when both could be shown.
  if (lmk_choice_available(l))
    resolution_row(l, st);
  else if (l->resolution_choice_offered)
    cycle_row(l, st, "Supersampling", "supersampling", lmk_scale_cycle, lmk_scale_label,
              "Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): present "
              "quality via GPU FBO;\nCPU VRAM authority stays at 1x for snaps/digests.");
  lmk_fullscreen_combo(l, st);
  if (l->screen_layout_count > 0)
    cycle_row(l, st, "Screen layout", "screen_layout", lmk_screen_layout_cycle, lmk_screen_layout_name);
  lmk_page_aspect(l, st);
  filter_rows(l, st, true);
  if (l->frame_blend_offered)
    checkbox_row(l, st, "Frame blending", "##frame_blend", l->settings.frame_blend, lmk_frame_blend_toggle,
                 kFrameBlendHelp);
  if (l->antialiasing_offered)
    cycle_row(l, st, "Antialiasing", "antialiasing", lmk_supersample_cycle, lmk_supersample_name);
  if (l->fmv_filtering_offered) fmv_filter_row(l, st);
  if (l->affine_smoothing_offered)
    checkbox_row(l, st, "Affine background smoothing", "##affine_filter", l->settings.affine_smoothing,
                 lmk_affine_smoothing_toggle);
  if (l->shaders_supported) lmk_page_shader(l, st, 0);
  if (l->screen_model_offered)
    cycle_row(l, st, "Screen model", nullptr, lmk_colour_profile_cycle, lmk_colour_profile_name);
  if (l->scanlines_offered) scanline_rows(l, st);
  // Frame interpolation is hidden for renderer choice 0. The presentation target below it appears
  // only while interpolation is on, which is read after the checkbox had its chance to change it.
  if (l->frame_interpolation_offered && l->settings.renderer_choice != 0) {
    checkbox_row(l, st, "Frame interpolation", "##fi", l->settings.frame_interpolation, lmk_frame_interp_toggle);
    if (l->settings.frame_interpolation)
      cycle_row(l, st, "Presentation target", nullptr, lmk_refresh_cycle, lmk_refresh_label);
  }
  // The override both tests and draws: when it returns true it has already put a locked VSync row
  // on the page, so the editable one must be left out. The offered flag has to stay first, or the
  // locked row would appear where VSync is not offered at all.
  if (l->vsync_row_offered && !lmk_page_vsync_override(l, st)) vsync_combo_row(l, st);
  if (l->skip_fmv_offered) checkbox_row(l, st, "Skip FMVs", "##skipfmv", l->settings.skip_fmv, lmk_skip_fmv_toggle);
  if (l->rewind_offered) rewind_rows(l, st);
  if (l->run_ahead_offered) lmk_run_ahead_row(l, st);
  if (l->hd_textures_offered) hd_textures_row(l, st);
}

// The shorter form of the page. It has no renderer or resolution choice, shows the threading rows
// only when lmk_renderer_is_index1 holds, and reduces VSync to a checkbox.
void basic_list(LmkLauncher* l, const LmkPageStyle* st) {
  window_scale_row(l, st);
  if (lmk_renderer_is_index1(l)) threading_rows(l, st);
  lmk_fullscreen_combo(l, st);
  if (l->screen_layout_count > 0)
    cycle_row(l, st, "Screen layout", "screen_layout", lmk_screen_layout_cycle, lmk_screen_layout_name);
  lmk_page_aspect(l, st);
  if (l->integer_scaling_offered)
    checkbox_row(l, st, "Integer scaling", "##intscale", l->settings.integer_scaling, lmk_toggle_e);
  filter_rows(l, st, false);
  if (l->affine_smoothing_offered)
    checkbox_row(l, st, "Affine background smoothing", "##affine_filter", l->settings.affine_smoothing,
                 lmk_affine_smoothing_toggle);
  if (l->frame_blend_offered)
    checkbox_row(l, st, "Frame blending", "##frame_blend", l->settings.frame_blend, lmk_frame_blend_toggle,
                 kFrameBlendHelp);
  if (l->run_ahead_offered) lmk_run_ahead_row(l, st);
  // Any stored mode other than 2 shows as ticked, so both On (1) and Adaptive (3) appear as on.
  if (l->vsync_row_offered && !lmk_page_vsync_override(l, st))
    checkbox_row(l, st, "VSync", "##vsync", l->settings.vsync != 2, lmk_vsync_toggle, kVsyncHelpBasic);
  if (l->shaders_supported) lmk_page_shader(l, st, 0);
  if (l->hd_textures_offered) hd_pack_row_basic(l, st);
}

// Runs when the file dialog delivers a path, which is stored as picked; only entries of the preset
// list go through lmk_shader_stored_path. The flag is set here too, so a result that arrives after
// the click's own rescan still triggers another one.
void shader_picked(LmkLauncher* l, const char* path) {
  lmk_set_shader_preset(l, path);
  g_shader_scan_due = true;
}

}  // namespace

// Style must not be null. The rows read its fields directly, and the fallback to lmk_current_style
// exists only in the page functions that can also be called on their own.
void lmk_page_display(LmkLauncher* l, const LmkPageStyle* style) {
  if (!l) return;
  lmk_section_header("DISPLAY");
  if (lmk_display_extended(l))
    extended_list(l, style);
  else
    basic_list(l, style);
}

// Turns a preset's path into one relative to a base folder, with forward slashes on every
// platform. Normally the base is the working directory: from /app, the file
// /app/assets/shaders/crt.glsl is stored as "assets/shaders/crt.glsl". For the one title tested
// here the base is the shader folder itself and "assets/shaders" is put back in front, so the
// result does not depend on the working directory. Any filesystem error returns the path
// unchanged.
std::string lmk_shader_stored_path(const LmkLauncher* l, const std::string& preset_path) {
  const bool snes = l && l->platform_title && strcmp(l->platform_title, "SUPER NINTENDO") == 0;
  std::error_code ec;
  const fs::path base = snes ? fs::path(lmk_path_from_base("assets/shaders")) : fs::current_path(ec);
  if (ec) return preset_path;
  // Both sides are made canonical before they are compared, because lexically_relative looks only
  // at the text of the paths: a symlink or ".." in one of them would give a wrong result. The weak
  // form also accepts a path whose last parts do not exist.
  const fs::path canonical_base = fs::weakly_canonical(base, ec);
  if (ec) return preset_path;
  const fs::path canonical_preset = fs::weakly_canonical(fs::path(preset_path), ec);
  if (ec) return preset_path;
  const fs::path relative = canonical_preset.lexically_relative(canonical_base);
  return snes ? (fs::path("assets/shaders") / relative).generic_string() : relative.generic_string();
}

void lmk_page_shader(LmkLauncher* l, const LmkPageStyle* style, float label_offset) {
  if (!l || !l->shaders_supported) return;
  const LmkPageStyle* st = style ? style : lmk_current_style;
  // Static because st may point to it for the rest of the call. With neither a given nor a current
  // style the row is drawn with zero gaps and colours instead of dereferencing null.
  static const LmkPageStyle kNone = {};
  if (!st) st = &kNone;
  lmk_row_label("Shader", st, label_offset);
  if (g_shader_scan_due) {
    lmk_shader_scan();
    g_shader_scan_due = false;
  }
  const char* stored = l->settings.shader_path;
  // Starts from the answer for an unlisted path: "Custom" if something is stored, "None" if not. A
  // match in the list then replaces it with the preset's name.
  const char* preview = stored[0] ? "Custom" : "None";
  for (const LmkShaderPreset& p : lmk_shader_presets)
    if (lmk_shader_path_matches(p.path, stored)) {
      // Points into the preset list, so it must be used before the list is scanned again.
      // BeginCombo reads it before the rescan inside the popup.
      preview = p.name.c_str();
      break;
    }
  // The combo takes what the three buttons and the gaps before them leave over, but at least 120.
  // With 600 available and a gap of 8 that is 600 - 214 - 24 = 362. A change to a button width
  // below must be repeated here.
  const float width = std::max(120.0f, ImGui::GetContentRegionAvail().x - 78 - 72 - 64 - 3 * st->small_gap);
  ImGui::SetNextItemWidth(width);
  if (ImGui::BeginCombo("##shader_preset", preview)) {
    // Inside BeginCombo the current window is the popup, so this is true only in its first frame
    // and the folder is read once per opening.
    if (ImGui::IsWindowAppearing()) lmk_shader_scan();
    if (ImGui::Selectable("None", !stored[0])) lmk_clear_shader_preset(l);
    bool matched = false;
    for (u64 i = 0; i < lmk_shader_presets.size(); i++) {
      const LmkShaderPreset& p = lmk_shader_presets[i];
      const bool match = lmk_shader_path_matches(p.path, stored);
      matched = matched || match;
      // Presets from different folders can share a name, so the index supplies the id and the
      // tooltip shows the path that tells them apart.
      ImGui::PushID((int)i);
      if (ImGui::Selectable(p.name.c_str(), match))
        lmk_set_shader_preset(l, lmk_shader_stored_path(l, p.path).c_str());
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", p.path.c_str());
      ImGui::PopID();
    }
    // A stored path that matches no preset gets an inert, highlighted entry, so the open list
    // still shows that a shader is set.
    if (stored[0] && !matched) {
      ImGui::BeginDisabled();
      ImGui::Selectable("Custom", true);
      ImGui::EndDisabled();
    }
    ImGui::EndCombo();
  } else if (stored[0] && ImGui::IsItemHovered()) {
    // Reached only while the list is closed, since it hangs off the failed BeginCombo; open
    // entries have tooltips of their own.
    ImGui::SetTooltip("%s", stored);
  }
  ImGui::SameLine(0, st->small_gap);
  if (ImGui::Button("Browse", ImVec2(78, 30))) {
    lmk_file_pick_open(l, "Select GLSL shader", {"*.glsl", "*.glslp"}, "GLSL shader (.glsl .glslp)",
                       [l](const char* picked) {
                         if (picked) shader_picked(l, picked);
                       });
    g_shader_scan_due = true;
  }
  ImGui::SameLine(0, st->small_gap);
  if (ImGui::Button("Folder", ImVec2(72, 30))) {
    const std::string folder = lmk_path_from_base("assets/shaders");
    std::error_code ec;
    // Creates the folder first so there is something to open on a fresh install. The error code
    // overload keeps a failure from throwing, and the code is not looked at.
    fs::create_directories(folder, ec);
    ImGuiPlatformIO& pio = ImGui::GetPlatformIO();
    // The shell hook is optional in ImGui and may be null on a platform without one; the click
    // then still schedules a rescan.
    if (pio.Platform_OpenInShellFn) pio.Platform_OpenInShellFn(ImGui::GetCurrentContext(), folder.c_str());
    g_shader_scan_due = true;
  }
  tooltip_delayed("Open assets/shaders to add presets.");
  ImGui::SameLine(0, st->small_gap);
  ImGui::BeginDisabled(!stored[0]);
  if (ImGui::Button("Clear", ImVec2(64, 30))) {
    lmk_clear_shader_preset(l);
    g_shader_scan_due = true;
  }
  ImGui::EndDisabled();
}

// Returns true when it has drawn the VSync row itself, and false, with nothing drawn, when there
// is no active package name. The caller must then draw the normal row.
bool lmk_page_vsync_override(LmkLauncher* l, const LmkPageStyle* style) {
  const char* name = lmk_active_package_name(l);
  if (!name) return false;
  const LmkPageStyle* st = style ? style : lmk_current_style;
  static const LmkPageStyle kNone = {};
  if (!st) st = &kNone;
  const float w = lmk_vsync_combo_width(st);
  lmk_row_tooltip("VSync", st, w);
  ImGui::SetNextItemWidth(w);
  ImGui::BeginDisabled();
  // The combo always reads "Off" here and the stored mode is left alone, so the player's choice
  // returns when the override ends. EndCombo may be called only if BeginCombo returned true.
  if (ImGui::BeginCombo("##vsync_overridden", "Off")) ImGui::EndCombo();
  ImGui::EndDisabled();
  ImGui::PushStyleColor(ImGuiCol_Text, lmk_color(st->dim_text));
  ImGui::TextWrapped("%s %s", "Off while this mod is on:", name);
  ImGui::PopStyleColor();
  return true;
}

// Converts a speed multiplier to the stored integer, which counts steps of 1/fast_forward_step.
// With a step of 10 and limits of 10 and 50, the range is 1.0 to 5.0: 2.36 becomes 24, and 7.3 is
// first cut to 5.0 and becomes 50. The step must not be 0.
int lmk_fast_forward_units(const LmkLauncher* l, double speed) {
  if (!l) return 0;
  // NaN and infinity keep the current setting, since clamping cannot give NaN a sensible value.
  if (!std::isfinite(speed)) return l->settings.fast_forward_speed;
  const double step = l->fast_forward_step;
  const double lo = l->fast_forward_min / step, hi = l->fast_forward_max / step;
  speed = std::max(lo, std::min(speed, hi));
  return (int)std::lround(step * speed);
}

void lmk_page_fast_forward(LmkLauncher* l) {
  if (!l || l->fast_forward_step < 2) return;
  const double step = l->fast_forward_step;
  const double lo = l->fast_forward_min / step, hi = l->fast_forward_max / step;
  // The setting is turned into a multiplier for editing, so a stored 25 with a step of 10 shows as
  // 2.5x. Slider and number field then share this one variable.
  double speed = l->settings.fast_forward_speed / step;
  ImGui::SeparatorText("FAST FORWARD");
  ImGui::SetNextItemWidth(220);
  bool changed = ImGui::SliderScalar("##ff_slider", ImGuiDataType_Double, &speed, &lo, &hi, "%.1fx");
  tooltip_delayed(
      "Set fast-forward speed in 0.1 steps. Music and sound also speed up. Normal play remains at the original "
      "speed.");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(120);
  // Uses |= because || would skip the call, and so the field itself, in a frame where the slider
  // moved. Typed values have no limits here; lmk_fast_forward_units clamps them before they are
  // stored.
  changed |= ImGui::InputDouble("Speed", &speed, 0.1, 1.0, "%.1f");
  tooltip_delayed("Enter a target speed from 1.0x to 5.0x. Actual speed depends on your PC.");
  if (changed) l->settings.fast_forward_speed = lmk_fast_forward_units(l, speed);
  static const char* const kPresets[] = {"2x", "3x", "4x", "5x"};
  for (int i = 0; i < 4; i++) {
    if (i) ImGui::SameLine();
    // Writes stored units directly: with a step of 10 the buttons give 20, 30, 40 and 50.
    if (ImGui::Button(kPresets[i])) l->settings.fast_forward_speed = (int)step * (i + 2);
    tooltip_delayed("Select this fast-forward speed preset.");
  }
  static const char* const kModes[] = {"Hold", "Toggle"};
  // Reduced to 0 or 1 because it indexes kModes; any non-zero setting counts as Toggle.
  const int mode = l->settings.fast_forward_toggle ? 1 : 0;
  if (ImGui::BeginCombo("Shortcut mode", kModes[mode])) {
    for (int i = 0; i < 2; i++)
      if (ImGui::Selectable(kModes[i], mode == i)) l->settings.fast_forward_toggle = i;
    ImGui::EndCombo();
  }
  tooltip_delayed("Hold: fast-forward while pressed. Toggle: press once to start and again to stop.");
  ImGui::TextWrapped(
      "Target speed: 1.0x to 5.0x in 0.1 steps. Actual speed depends on hardware. Fast-forward Toggle always "
      "switches on/off independently.");
}

void lmk_page_aspect(LmkLauncher* l, const LmkPageStyle* style) {
  if (!l) return;
  // The row needs either a non-empty list of names or a non-zero mask. Only when both are absent
  // is nothing drawn.
  if ((!l->aspect_names || l->aspect_count == 0) && l->aspect_mask == 0) return;
  const LmkPageStyle* st = style ? style : lmk_current_style;
  static const LmkPageStyle kNone = {};
  if (!st) st = &kNone;
  const char* label = l->aspect_title && l->aspect_title[0] ? l->aspect_title : "Aspect ratio";
  float widest = 0;
  // Collects the widest caption over the aspect options, so the button does not change size as it
  // is cycled.
  lmk_option_labels(l, lmk_aspect_cycle, lmk_aspect_name, lmk_measure_label, &widest);
  const float a = lmk_control_width(label, st, widest, false);
  const bool experimental = l->aspect_experimental != 0;
  // The label is laid out for the button and the warning together. The 8 added here is the same
  // spacing that SameLine uses below, so the two must change together: a button of 100 and a text
  // of 90 make 198.
  const float row = a + (experimental ? ImGui::CalcTextSize("EXPERIMENTAL").x + 8 : 0);
  lmk_row_tooltip(label, st, row);
  ImGui::PushID("aspect_ratio");
  if (ImGui::Button(lmk_str_or_empty(lmk_aspect_name(l)), ImVec2(a, 30))) lmk_aspect_cycle(l);
  ImGui::PopID();
  if (experimental) {
    ImGui::SameLine(0, 8);
    // Plain text sits higher than a framed widget on the same line; this lowers it to line up with
    // the button's caption.
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(lmk_color(st->warning), "EXPERIMENTAL");
  }
  if (l->aspect_help && l->aspect_help[0]) tooltip_delayed(l->aspect_help);
}
