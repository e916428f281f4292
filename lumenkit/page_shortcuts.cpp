// lumenkit/page_shortcuts.cpp — the shortcuts table.
#include "lumenkit/page_shortcuts.h"

#include <SDL3/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "lumenkit/launcher_ports.h"
#include "lumenkit/page_display.h"
#include "lumenkit/page_widgets.h"

namespace {

// Draws a table of shortcuts whose cells are buttons: a click starts a capture for that row and
// device, and the cell shows a prompt while the launcher's capture fields point at it. Binding
// texts are made afresh from the settings at each draw, so no state is kept here. The table and
// the help line share one row limit, and one availability check decides both the controller column
// and the text below the table. A null style falls back to the current one, then to an all-zero
// one.
const LmkPageStyle* style_or_current(const LmkPageStyle* style) {
  static const LmkPageStyle kNone = {};
  if (style) return style;
  return lmk_current_style ? lmk_current_style : &kNone;
}

// A missing platform or platform id counts as not being a PlayStation. The launcher itself must
// not be null.
bool on_psx(const LmkLauncher* l) { return l->platform && l->platform->id && strcmp(l->platform->id, "psx") == 0; }

// Codes 1 and 999 pass, while 0 and 1000 do not. The "select + " prefix and the help line both
// rest on this test, so they stay in agreement.
bool single_input(i32 code) { return code >= 1 && code <= 999; }

bool capturing_row(const LmkLauncher* l, int row, bool from_gamepad) {
  return l->shortcut_capture && l->listening && l->capture_row == row &&
         (l->capture_from_gamepad != 0) == from_gamepad;
}

// Codes below 1 never reach SDL. SDL returns an empty name for a scancode it has no name for, and
// that also reads as unbound.
void key_text(const LmkLauncher* l, int row, char* out, u64 out_size) {
  const i32 key = l->settings.shortcut_keys[row];
  const char* name = key >= 1 ? SDL_GetScancodeName((SDL_Scancode)key) : nullptr;
  snprintf(out, out_size, "%s", name && *name ? name : "(unbound)");
}

void shortcut_row(LmkLauncher* l, int row, bool controller) {
  ImGui::TableNextRow();
  // The button ids below are the same text in each row; the row number keeps them distinct.
  ImGui::PushID(row);
  char text[128], label[160];
  // ImGui returns false for a column that is not visible, and the cell's work can then be skipped.
  if (ImGui::TableSetColumnIndex(0)) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(lmk_str_or_empty(l->shortcut_rows[row].name));
  }
  if (ImGui::TableSetColumnIndex(1)) {
    if (capturing_row(l, row, false))
      snprintf(text, sizeof text, "[ key... ]");
    else
      key_text(l, row, text, sizeof text);
    // ImGui takes the id from "###" onward only, so the button stays the same widget when its text
    // changes from a key name to the prompt.
    snprintf(label, sizeof label, "%s###key", text);
    if (ImGui::Button(label, ImVec2(ImGui::GetContentRegionAvail().x, 0))) lmk_capture_begin_row(l, row, 0);
  }
  // Column 2 exists only when controller is true, so that test has to come first.
  if (controller && ImGui::TableSetColumnIndex(2)) {
    if (capturing_row(l, row, true))
      snprintf(text, sizeof text, "[ button... ]");
    else
      lmk_shortcut_pad_text(l, row, text, sizeof text);
    snprintf(label, sizeof label, "%s###pad", text);
    if (ImGui::Button(label, ImVec2(ImGui::GetContentRegionAvail().x, 0))) lmk_capture_begin_row(l, row, 1);
  }
  ImGui::PopID();
}

}  // namespace

int lmk_shortcut_rows_shown(const LmkLauncher* l) {
  if (!l || !l->shortcut_rows) return 0;
  // A count of -1 gives 0 and a count of 12 gives 8, which matches the row check in
  // lmk_shortcut_pad_text.
  return std::clamp(l->shortcut_row_count, 0, 8);
}

void lmk_shortcut_pad_text(const LmkLauncher* l, int row, char* out, u64 out_size) {
  if (!out || !out_size) return;
  // A null launcher or a row outside 0..7 then yields an empty string instead of leaving the
  // buffer unset.
  out[0] = 0;
  if (!l || row < 0 || row >= 8) return;
  const i32 code = l->settings.shortcut_pad_codes[row];
  char button[96];
  lmk_gamepad_binding_label(code, button, sizeof button);
  if (on_psx(l) && single_input(code))
    snprintf(out, out_size, "select + %s", button);
  else
    snprintf(out, out_size, "%s", button);
}

void lmk_page_shortcuts(LmkLauncher* l, const LmkPageStyle* style) {
  if (!l) return;
  const LmkPageStyle* st = style_or_current(style);
  const bool assist = l->assist_shortcuts != 0;
  ImGui::TextColored(lmk_color(st->heading), "%s", assist ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS");
  ImGui::SameLine();
  ImGui::TextColored(lmk_color(st->dim_text), "%s", assist ? "(global; requires Assist Tools)" : "(keyboard and controller)");

  lmk_page_fast_forward(l);

  // Read once, so the column count, the cells and the text below agree within a frame.
  const bool controller = lmk_controller_shortcuts_available(l);
  const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp;
  if (ImGui::BeginTable("controller_assist_binds", controller ? 3 : 2, flags)) {
    // The widths are weights: with three columns this one gets 1.1 / 3.1, about 35 percent, and
    // with two 1.1 / 2.1, about 52 percent.
    ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthStretch, 1.1f);
    ImGui::TableSetupColumn("Keyboard", ImGuiTableColumnFlags_WidthStretch, 1.0f);
    if (controller) ImGui::TableSetupColumn("Controller", ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableHeadersRow();
    const int rows = lmk_shortcut_rows_shown(l);
    for (int row = 0; row < rows; row++) shortcut_row(l, row, controller);
    ImGui::EndTable();
  }

  // The check can fail only on the PlayStation, so the "hidden" messages do not appear on other
  // platforms.
  if (controller)
    lmk_shortcut_help(l, st);
  else
    ImGui::TextColored(lmk_color(st->dim_text), "%s",
                       l->settings.source[0] == 2
                           ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                           : "Controller shortcuts hidden: set Player 1's input source to a gamepad.");

  if (l->shortcut_capture && l->listening)
    ImGui::TextColored(lmk_color(st->warning), "%s", "Listening... (Esc cancels, Backspace unbinds)");
}

void lmk_shortcut_help(LmkLauncher* l, const LmkPageStyle* style) {
  if (!l || !on_psx(l)) return;
  const int rows = lmk_shortcut_rows_shown(l);
  bool single = false;
  // Looks at the shown rows only; one single-input binding among them is enough for the hint.
  for (int row = 0; row < rows; row++) single |= single_input(l->settings.shortcut_pad_codes[row]);
  if (!single) return;
  ImGui::TextColored(lmk_color(style_or_current(style)->dim_text), "%s",
                     "Single-button shortcuts fire with Select held; capture two buttons together for a chord "
                     "without Select.");
}
