// lumenkit/page_controller_config.cpp — the controller configuration page.
#include "lumenkit/page_controller_config.h"

#include <SDL3/SDL_keyboard.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "lumenkit/binds_dispatch.h"
#include "lumenkit/capture_input.h"
#include "lumenkit/launcher_options.h"
#include "lumenkit/launcher_ports.h"
#include "lumenkit/lmk_ini.h"
#include "lumenkit/pad_slots.h"
#include "lumenkit/page_controllers.h"
#include "lumenkit/page_shortcuts.h"
#include "lumenkit/page_widgets.h"
#include "mods/lmk_provider.h"

// Draws the controller page for the selected player and passes the user's changes to launcher,
// capture and binding calls. There are three binding tables: a gamepad and a keyboard one for psx,
// and a generic one for other platforms. A click on a binding starts a capture, and later frames
// follow it through the launcher's listening fields and change captions to match. Rename popups,
// save notices and the auto map cursor must outlive a frame, so they share g_page. The exported
// helpers hold lookups and arithmetic that need no drawing.
const int kLmkPsxCells[8][3] = {{0, 6, 8},   {1, 5, 9},   {2, 7, 10},  {3, 4, 11},
                                {16, 20, 14}, {17, 21, 15}, {18, 22, 12}, {19, 23, 13}};

namespace {

constexpr double kSavedNoticeSeconds = 2.5;
// lmk_gyro_output clamps to this value on both sides and gyro_meter divides by it, so the mark
// cannot leave the bar. The readout in motion_section spells the number out in its format text and
// has to be changed along with it.
constexpr float kGyroFullScale = 1536;
const char* const kListening = "Listening... (Esc cancels, Backspace unbinds)";
const char* const kUnbound = "(unbound)";

// These values index the rename arrays in PageState and the title and field tables in
// rename_popup, so the order must match in all of them.
enum Rename { kRenameSnes, kRenameN64, kRenamePsx };
// Indexes notice_until and notice_ok, which have three places; a new kind needs larger arrays.
enum Notice { kNoticeN64Pad, kNoticePsxPad, kNoticePsxKeys };

// What the page remembers between frames. auto_cursor is the next table position to capture, and
// -1 in it means that no auto map is running.
struct PageState {
  char rename[3][64];
  bool rename_open[3];
  double notice_until[3];
  bool notice_ok[3];  // the last save of that kind reached its file
  int auto_cursor = -1;
  int auto_player = -1;
};
PageState g_page;

// A missing platform or id answers false for any name, which leads to the generic table and no
// profile buttons.
bool is(const LmkLauncher* l, const char* id) {
  return l->platform && l->platform->id && strcmp(l->platform->id, id) == 0;
}

// A negative row count reads as none, and a large one is cut to kLmkLabelRows.
int input_count(const LmkLauncher* l) {
  if (!l->platform || !l->platform->rows) return 0;
  return std::clamp(l->platform->row_count, 0, kLmkLabelRows);
}

// Names are looked up through this bounds check, so an index of -1 or one past the table gives an
// empty string instead of a read outside rows.
const char* input_name(const LmkLauncher* l, int i) {
  if (i < 0 || i >= input_count(l)) return "";
  return lmk_str_or_empty(l->platform->rows[i].name);
}

// The name a status line gives an input; "?" past the 24 inputs.
const char* status_name(const LmkLauncher* l, int i) { return i > 23 ? "?" : input_name(l, i); }

// count may exceed the platform's inputs, as with the fixed 24 of the psx tables; the surplus
// measures as empty text.
float widest_name(const LmkLauncher* l, int count) {
  float w = 0;
  for (int i = 0; i < count; i++) w = std::max(w, ImGui::CalcTextSize(input_name(l, i)).x);
  return w;
}

// A label counts as unbound when it is empty or carries the exact placeholder text, so changing
// kUnbound also changes what is recognised here.
bool unbound(const char* text) { return !text[0] || strcmp(text, kUnbound) == 0; }

// A gamepad source without an identifier fails this test. On psx the page then shows the keyboard
// table, and the profile buttons are greyed.
bool uses_named_pad(const LmkLauncher* l, int p) {
  return l->settings.source[p] == 2 && l->settings.gamepad_guid[p][0];
}

// The launcher is listening for this row (and column, when given) from this
// device, and not for a shortcut.
bool captured(const LmkLauncher* l, int row, int column, bool pad) {
  // A column of -1 skips the column test, for rows with a single button. Without the shortcut
  // test, a shortcut capture on the same row number would light up a binding button as well.
  return l->listening && !l->shortcut_capture && l->capture_row == row &&
         (column < 0 || l->capture_column == column) && (l->capture_from_gamepad != 0) == pad;
}

// lmk_pad_all_idle answers 1 when no slot holds the id, so a pad that was unplugged counts as idle
// and does not hold up an auto map.
bool pad_idle(const LmkLauncher* l, int p) { return lmk_pad_all_idle(l->pad_instance[p]) != 0; }

// The text goes in as an argument, not as the format, so a percent sign in a name is printed as it
// is.
void dim(const LmkPageStyle* st, const char* text) { ImGui::TextColored(lmk_color(st->dim_text), "%s", text); }

// A button drawn in the accent colour while it listens.
bool capture_button(const char* caption, bool listening, const LmkPageStyle* st, float width) {
  // Push and pop test the same argument, so the style stack stays balanced even when the click
  // starts a capture.
  if (listening) ImGui::PushStyleColor(ImGuiCol_Text, lmk_color(st->accent));
  const bool clicked = ImGui::Button(caption, ImVec2(width, 0));
  if (listening) ImGui::PopStyleColor();
  return clicked;
}

void tooltip(const char* text) {
  // Tests the item drawn last, so a call has to come straight after the button it explains.
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

void right_aligned(float width) {
  ImGui::SameLine();
  const float x = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - width;
  // Moves only to the right: with 300 pixels left and a width of 130 the cursor shifts by 170, and
  // with 100 left it stays where it is.
  if (x > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(x);
}

void begin_section(const char* id) {
  // ImGui wants EndChild after BeginChild whatever BeginChild returns, so the result is dropped
  // and every caller ends its section without a condition.
  ImGui::BeginChild(id, ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
}

// ---- Saved notices --------------------------------------------------------------

void notice_start(Notice kind, bool ok) {
  // Saving again while a notice is up restarts its time and replaces its result.
  g_page.notice_until[kind] = ImGui::GetTime() + kSavedNoticeSeconds;
  g_page.notice_ok[kind] = ok;
}

void notice_draw(Notice kind, const LmkPageStyle* st) {
  // The end time starts at zero, so nothing shows before the first save.
  if (ImGui::GetTime() >= g_page.notice_until[kind]) return;
  if (g_page.notice_ok[kind]) ImGui::TextColored(lmk_color(st->heading), "Input Profile Saved!");
  else ImGui::TextColored(lmk_color(st->warning), "Could not save the input profile.");
}

// ---- Input source and profiles -----------------------------------------------------

const char* const kProfileTip =
    "Store this controller's mapping, name and deadzone so it comes back next time it is selected";

void open_rename(LmkLauncher* l, int p, Rename which) {
  lmk_copy_text(g_page.rename[which], sizeof g_page.rename[which], l->pad_name[p]);
  // Only raises a flag; rename_popup runs later in the same frame and opens the popup.
  g_page.rename_open[which] = true;
}

void rename_popup(LmkLauncher* l, int n, Rename which) {
  static const char* const kTitles[] = {"Rename Controller", "Rename Gamepad", "Rename Gamepad"};
  static const char* const kFields[] = {"##snes_rename_pad", "##n64_rename_pad", "##rename_pad"};
  const char* title = kTitles[which];
  // The flag stays set while the popup is up, so the second test keeps OpenPopup from being called
  // again on each frame.
  if (g_page.rename_open[which] && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  // ImGui clears the flag through this pointer when the title bar's close box is used. EndPopup is
  // allowed only after a true result, hence the return.
  if (!ImGui::BeginPopupModal(title, &g_page.rename_open[which], ImGuiWindowFlags_AlwaysAutoResize)) return;
  ImGui::TextUnformatted(which == kRenameSnes ? "Display name for this controller:" : "Display name for this gamepad:");
  char* text = g_page.rename[which];
  ImGui::SetNextItemWidth(320);
  // 64 is the size of one rename buffer in PageState; text is a pointer here, so sizeof would not
  // give it.
  const bool enter = ImGui::InputText(kFields[which], text, 64, ImGuiInputTextFlags_EnterReturnsTrue);
  if (ImGui::Button("Cancel", ImVec2(120, 0))) g_page.rename_open[which] = false;
  ImGui::SameLine();
  ImGui::BeginDisabled(!text[0]);
  const bool ok = ImGui::Button("OK", ImVec2(120, 0));
  ImGui::EndDisabled();
  // Enter does not pass through the greyed OK button, so an empty name has to be turned away here
  // too.
  if ((ok || enter) && text[0]) {
    if (which == kRenameSnes) lmk_binds_snes_rename(l, n, text);
    else if (which == kRenameN64) lmk_binds_n64_rename(l, n, text);
    else lmk_binds_psx_rename(l, n, text);
    g_page.rename_open[which] = false;
  }
  // Cancel and a finished rename just clear the flag; the popup itself is closed here for both,
  // between BeginPopupModal and EndPopup as ImGui requires.
  if (!g_page.rename_open[which]) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void profile_buttons(LmkLauncher* l, const LmkPageStyle* st, int p) {
  // The binding calls count players from 1 while the settings arrays count from 0, so both numbers
  // are carried.
  const int n = p + 1;
  const bool snes = is(l, "snes"), n64 = is(l, "n64"), psx = is(l, "psx");
  if (!snes && !n64 && !psx) return;
  // Greyed buttons explain nothing: they need a gamepad with an identifier.
  const bool named = uses_named_pad(l, p);
  ImGui::BeginDisabled(!named);
  if (snes) {
    ImGui::SameLine();
    if (ImGui::Button("Save Profile")) lmk_binds_snes_save_port(l, n);
    tooltip(kProfileTip);
    ImGui::SameLine();
    if (ImGui::Button("Rename")) open_rename(l, p, kRenameSnes);
    right_aligned(130);
    if (ImGui::Button("Delete Profile", ImVec2(130, 0))) lmk_binds_snes_forget_pad(l, n);
    tooltip("Forget this controller's saved profile. The mapping in use is not changed.");
  } else if (n64) {
    ImGui::SameLine();
    if (ImGui::Button("Save Profile")) notice_start(kNoticeN64Pad, lmk_binds_n64_save_pad(l, n));
    tooltip(kProfileTip);
    ImGui::SameLine();
    if (ImGui::Button("Rename Gamepad")) open_rename(l, p, kRenameN64);
    right_aligned(130);
    if (ImGui::Button("Delete Gamepad", ImVec2(130, 0))) lmk_binds_n64_forget_pad(l, n);
    tooltip("Forget this controller's saved mapping, name and deadzone.");
  } else {
    ImGui::SameLine();
    if (ImGui::Button("Rename Gamepad")) open_rename(l, p, kRenamePsx);
    right_aligned(130);
    if (ImGui::Button("Delete Gamepad", ImVec2(130, 0))) lmk_binds_psx_forget_pad(l, n);
  }
  // Ends before the notice and the popup, so neither is greyed if the pad loses its identifier
  // while the popup is open.
  ImGui::EndDisabled();
  if (n64) notice_draw(kNoticeN64Pad, st);
  // Runs on every frame, not just after a click, because ImGui closes a popup that is no longer
  // submitted.
  rename_popup(l, n, snes ? kRenameSnes : n64 ? kRenameN64 : kRenamePsx);
}

void source_section(LmkLauncher* l, const LmkPageStyle* st, int p) {
  begin_section("cfg_src");
  ImGui::TextColored(lmk_color(st->heading), "%s %d", "CONTROLLER - PLAYER", p + 1);
  ImGui::AlignTextToFramePadding();
  dim(st, "Input source");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(200);
  if (ImGui::BeginCombo("##csrc", lmk_str_or_empty(lmk_port_device_label(l, p)))) {
    lmk_page_input_sources(l, p);
    ImGui::EndCombo();
  }
  profile_buttons(l, st, p);

  ImGui::AlignTextToFramePadding();
  dim(st, "Deadzone");
  ImGui::SameLine();
  const int stored = l->settings.deadzone_percent[p];
  // The scale follows the stored value: a stored 60 is shown on 0 to 100, a stored 30 on the finer
  // 0 to 50.
  const int top = lmk_deadzone_span(stored);
  // Only the copy on show is clamped. A stored 120 appears as 100 but is left alone until the
  // slider is moved.
  int value = std::clamp(stored, 0, top);
  ImGui::SetNextItemWidth(240);
  if (ImGui::SliderInt("##dz", &value, 0, top, "%d%%", ImGuiSliderFlags_AlwaysClamp))
    lmk_set_port_deadzone(l, p, std::clamp(value, 0, top));
  ImGui::EndChild();
}

// ---- Pak, mouse, motion, camera ---------------------------------------------------

void pak_section(LmkLauncher* l, const LmkPageStyle* st, int p) {
  begin_section("cfg_pak");
  lmk_section_header("CONTROLLER PAK");
  lmk_pak_kind_combo(l, p, ImGui::GetContentRegionAvail().x);
  // Looked up after the combo has run, so a choice made in this frame can already decide which
  // panel is drawn.
  const LmkPakKind& kind = lmk_pak_kind_of(l, p);
  if (kind.panel) {
    ImGui::Dummy(ImVec2(0, 8));
    kind.panel(l, st, p);
  }
  ImGui::EndChild();
}

// A dimmed label and a 200-pixel clamped slider on its line; true when moved.
bool slider_row(const LmkPageStyle* st, const char* label, const char* id, float* value, float lo,
                float hi, const char* format) {
  ImGui::AlignTextToFramePadding();
  dim(st, label);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(200);
  // With AlwaysClamp the range also holds for numbers typed in after a ctrl-click, not just for
  // drags.
  return ImGui::SliderFloat(id, value, lo, hi, format, ImGuiSliderFlags_AlwaysClamp);
}

void mouse_section(LmkLauncher* l, const LmkPageStyle* st) {
  static const char* const kButtons[] = {"Left click", "Right click", "Middle click"};
  begin_section("cfg_mouse");
  lmk_section_header("MOUSE");
  float sensitivity = l->settings.mouse_sensitivity;
  if (slider_row(st, "Sensitivity", "##msens", &sensitivity, 0.01f, 0.5f, "%.2f"))
    lmk_set_float_param(l, sensitivity);
  bool invert_x = l->settings.mouse_invert_x != 0, invert_y = l->settings.mouse_invert_y != 0;
  if (ImGui::Checkbox("Invert X", &invert_x)) lmk_mouse_invert_x_toggle(l);
  ImGui::SameLine();
  if (ImGui::Checkbox("Invert Y", &invert_y)) lmk_mouse_invert_y_toggle(l);
  const int inputs = input_count(l);
  for (int b = 0; b < 3; b++) {
    ImGui::AlignTextToFramePadding();
    dim(st, kButtons[b]);
    ImGui::SameLine(110);
    ImGui::PushID(b);
    // -1 means no input. An index at or past the current input count is shown as None too, for
    // example 30 on a platform with 24 inputs.
    const int mapped = l->settings.mouse_button_rows[b];
    ImGui::SetNextItemWidth(200);
    if (ImGui::BeginCombo("##mbtn", mapped < 0 || mapped >= inputs ? "None" : input_name(l, mapped))) {
      if (ImGui::Selectable("None", mapped < 0 || mapped >= inputs)) lmk_set_mouse_button(l, b, -1);
      for (int i = 0; i < inputs; i++) {
        // Input names may repeat or be empty, so the index tells the entries apart.
        ImGui::PushID(i);
        if (ImGui::Selectable(input_name(l, i), mapped == i)) lmk_set_mouse_button(l, b, i);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    ImGui::PopID();
  }
  ImGui::EndChild();
}

// The motion source of player 1: the first connected pad with its instance
// id or identifier.
const LmkConnectedPad* gyro_source(const LmkLauncher* l) {
  if (l->settings.source[0] != 2) return nullptr;
  for (i32 i = 0; lmk_connected_pads && i < lmk_connected_pad_count; i++) {
    const LmkConnectedPad& pad = lmk_connected_pads[i];
    // An instance id of 0 and an empty identifier are both taken as not set. Without these tests,
    // an unset port would match a pad whose own field happens to be 0 or empty.
    if ((l->pad_instance[0] != 0 && pad.instance_id == l->pad_instance[0]) ||
        (l->settings.gamepad_guid[0][0] && strcmp(pad.identifier, l->settings.gamepad_guid[0]) == 0))
      return &pad;
  }
  return nullptr;
}

void gyro_meter(const LmkPageStyle* st, float output, bool has_gyro) {
  const float w = std::min(ImGui::GetContentRegionAvail().x, 360.0f), h = 26;
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const ImVec2 b(a.x + w, a.y + h);
  const float cx = a.x + w * 0.5f, cy = a.y + h * 0.5f;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(a, b, ImGui::GetColorU32(lmk_color(st->button)), st->rounding);
  dl->AddRect(a, b, ImGui::GetColorU32(lmk_color(st->separator)), st->rounding);
  // The ticks are fractions of the whole width while full scale is half of it, so they stand at 40
  // and 80 percent of the maximum on each side.
  for (float f : {-0.4f, -0.2f, 0.0f, 0.2f, 0.4f}) {
    const bool centre = f == 0.0f;
    dl->AddLine(ImVec2(cx + f * w, a.y + 7), ImVec2(cx + f * w, b.y - 7),
                ImGui::GetColorU32(lmk_color(centre ? st->dim_text : st->separator)), centre ? 2.0f : 1.0f);
  }
  // Spreads -1536 to 1536 over the bar: with a width of 360, an output of 768 puts the mark 90
  // pixels right of the centre.
  const float at = cx + w * (output / kGyroFullScale) * 0.5f;
  // The fill runs from the centre to the mark; min and max keep its corners in order when the
  // output is negative.
  if (output != 0)
    dl->AddRectFilled(ImVec2(std::min(cx, at), cy - 4), ImVec2(std::max(cx, at), cy + 4),
                      ImGui::GetColorU32(lmk_color(st->accent)), 3);
  dl->AddRectFilled(ImVec2(at - 1.5f, a.y + 3), ImVec2(at + 1.5f, b.y - 3),
                    ImGui::GetColorU32(lmk_color(has_gyro ? st->ok : st->warning)));
  // Shapes on the draw list take up no layout space. This reserves the bar's area, without which
  // the readout would be drawn on top of it.
  ImGui::Dummy(ImVec2(w, h));
}

void motion_section(LmkLauncher* l, const LmkPageStyle* st) {
  begin_section("cfg_motion");
  lmk_section_header("MOTION");
  float sensitivity = l->settings.gyro_sensitivity;
  if (slider_row(st, "Gyro sensitivity", "##gyrosens", &sensitivity, 0.25f, 4.0f, "%.2fx"))
    lmk_set_gyro_sensitivity(l, sensitivity);
  const LmkConnectedPad* pad = gyro_source(l);
  const bool has_gyro = pad && pad->has_gyro;
  // Without a sensor the rate is 0, so the meter still draws, with its mark at the centre in the
  // warning colour.
  const float rate = has_gyro ? pad->gyro_rate : 0.0f;
  const float output = lmk_gyro_output(rate, l->settings.gyro_sensitivity);
  if (has_gyro) ImGui::TextUnformatted(pad->name);
  else dim(st, pad ? "Selected controller has no gyro sensor" : "No gyro controller detected");
  gyro_meter(st, output, has_gyro);
  ImGui::Text("Output %+.0f / 1536   Sensor %+.2f rad/s", output, rate);
  ImGui::PushStyleColor(ImGuiCol_Text, lmk_color(st->dim_text));
  ImGui::TextWrapped("A compatible controller motion sensor is used automatically. Mouse drag remains available as a "
                     "fallback.");
  ImGui::PopStyleColor();
  ImGui::EndChild();
}

void camera_section(LmkLauncher* l, const LmkPageStyle* st) {
  // The row order is the action number shared with camera_labels, camera_action and the capture
  // call, so moving a row here would put its text beside another action's key.
  static const char* const kActions[kLmkCameraActions][2] = {
      {"Look up", "Right stick up"},     {"Look down", "Right stick down"}, {"Look left", "Right stick left"},
      {"Look right", "Right stick right"}, {"Roll left", "-"},            {"Roll right", "-"},
      {"Zoom in", "-"},                  {"Zoom out", "-"},                 {"Sprites smaller", "-"},
      {"Sprites larger", "-"},           {"Reset view", "-"},               {"Toggle Voxel 3D", "-"}};
  lmk_binds_nes_labels(l);
  begin_section("cfg_camera");
  lmk_section_header("3D CAMERA");
  ImGui::PushStyleColor(ImGuiCol_Text, lmk_color(st->dim_text));
  ImGui::TextWrapped("Active while the enabled Voxel mod is running. Right-stick look is the gamepad default; keyboard "
                     "actions use the numpad.");
  ImGui::PopStyleColor();
  if (ImGui::BeginTable("camera_binds", 3, ImGuiTableFlags_SizingStretchProp)) {
    ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthStretch, 1.2f);
    ImGui::TableSetupColumn("Keyboard", ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableSetupColumn("Gamepad default", ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableHeadersRow();
    for (int row = 0; row < kLmkCameraActions; row++) {
      ImGui::PushID(row);
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(kActions[row][0]);
      ImGui::TableNextColumn();
      // Camera keys are captured under flags of their own, so captured() and its row numbers play
      // no part here.
      const bool listening = l->camera_capture && l->camera_action == row;
      if (capture_button(listening ? "[ press a key... ]" : l->camera_labels[row], listening, st, -FLT_MIN))
        lmk_capture_begin_camera_key(l, row);
      ImGui::TableNextColumn();
      dim(st, kActions[row][1]);
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  if (ImGui::Button("Reset Camera Bindings")) lmk_binds_nes_camera_reset(l);
  if (l->camera_capture) ImGui::TextColored(lmk_color(st->warning), "%s", kListening);
  ImGui::EndChild();
}

// ---- PlayStation tables ------------------------------------------------------------

const char* chain_suffix(const LmkLauncher* l) { return l->capture_chain ? " \xE2\x80\x94 Map All" : ""; }

void mark_chain_wait(LmkLauncher* l, int p) {
  // Something is still held on the pad as the capture begins, so the caption asks for its release
  // first. This only sets the flag, which makes earlier clearing the caller's job.
  if (l->listening && !pad_idle(l, p)) l->chain_waiting = 1;
}

void save_profile_button(const char* id, Notice kind, bool (*save)(LmkLauncher*, int), LmkLauncher* l, int n,
                         const LmkPageStyle* st) {
  right_aligned(120);
  ImGui::PushID(id);
  // The save runs at once and its result picks the notice text. The function is passed in so that
  // the gamepad and keyboard tables can share the button.
  if (ImGui::Button("Save Profile", ImVec2(120, 0))) notice_start(kind, save(l, n));
  ImGui::PopID();
  notice_draw(kind, st);
}

void psx_pad_table(LmkLauncher* l, const LmkPageStyle* st, int p) {
  const int n = p + 1;
  ImGui::TextColored(lmk_color(st->heading), "GAMEPAD BINDINGS - PLAYER %d", n);
  const float label_w = std::max(90.0f, widest_name(l, 24) + 20);
  if (ImGui::BeginTable("psx_pad_binds", 3, ImGuiTableFlags_SizingFixedFit)) {
    // A column holds the label, a 140-pixel button and 16 of spacing: a widest name of 100 gives a
    // label width of 120 and a column of 276.
    for (int c = 0; c < 3; c++) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, label_w + 140 + 16);
    // Each entry is one table row of three input indices. The eight rows name each of the 24
    // inputs exactly once, so an input left out there could not be bound from this table.
    for (const auto& cells : kLmkPsxCells) {
      ImGui::TableNextRow();
      for (int input : cells) {
        ImGui::TableNextColumn();
        ImGui::PushID(input);
        ImGui::AlignTextToFramePadding();
        dim(st, input_name(l, input));
        ImGui::SameLine(label_w);
        const bool listening = captured(l, input, -1, true);
        const char* text = l->pad_labels[p][input];
        const char* caption = listening ? (l->chain_waiting ? "[ release button... ]" : "[ press a button... ]")
                                        : (text[0] ? text : kUnbound);
        if (capture_button(caption, listening, st, 140)) {
          // The order counts. A click on one cell first drops a running Map All and an old wait
          // flag, then starts the capture; mark_chain_wait comes last because it tests listening.
          l->capture_chain = 0;
          l->chain_waiting = 0;
          lmk_capture_begin_chain(l, input);
          mark_chain_wait(l, p);
        }
        ImGui::PopID();
      }
    }
    ImGui::EndTable();
  }
  if (ImGui::Button("Map All Bindings")) {
    lmk_capture_begin_psx_all(l);
    mark_chain_wait(l, p);
  }
  ImGui::SameLine();
  if (ImGui::Button("Reset to Defaults")) lmk_binds_reset_player(l, n);
  save_profile_button("pad", kNoticePsxPad, lmk_binds_psx_save_pad, l, n, st);
  if (l->listening && l->capture_from_gamepad && !l->shortcut_capture) {
    if (l->chain_waiting)
      ImGui::TextColored(lmk_color(st->warning), "Release Button (Esc cancels, Backspace unbinds)%s", chain_suffix(l));
    else
      ImGui::TextColored(lmk_color(st->warning), "Map an input to %s (Esc cancels, Backspace unbinds)%s",
                         status_name(l, l->capture_row), chain_suffix(l));
  }
}

const char* key_text(const LmkLauncher* l, int p, int input, int slot) {
  // Slot 0 is the primary key; any other number reads the alternate one.
  return slot == 0 ? l->key_labels[p][input] : l->key_labels_alt[p][input];
}

void psx_key_slot(LmkLauncher* l, const LmkPageStyle* st, int p, int input, int slot) {
  const char* text = key_text(l, p, input, slot);
  const bool bound = !unbound(text);
  const bool listening = captured(l, input, slot, false);
  char others[160];
  const bool duplicate = lmk_psx_also_bound(l, p, input, slot, others, sizeof others);
  // Listening wins over the stored key. An empty primary slot says so in words, while an empty
  // alternate shows just a dash.
  const char* caption = listening ? "[ press... ]" : bound ? text : slot == 0 ? kUnbound : "-";
  // Counts the colours pushed, so the single pop below fits every branch, including the one that
  // pushes none. Listening outranks a duplicate, and a duplicate outranks dimming.
  int colours = 0;
  if (listening) {
    ImGui::PushStyleColor(ImGuiCol_Text, lmk_color(st->accent));
    colours = 1;
  } else if (duplicate) {
    ImGui::PushStyleColor(ImGuiCol_Text, lmk_color(st->warning));
    colours = 1;
  } else if (!bound && slot == 1) {
    ImGui::PushStyleColor(ImGuiCol_Text, lmk_color(st->dim_text));
    colours = 1;
  }
  // Both slots of an input can carry the same caption, so the slot number keeps the two buttons
  // distinct.
  ImGui::PushID(slot);
  if (ImGui::Button(caption, ImVec2(112, 0))) lmk_capture_begin_binding_mode(l, input, slot);
  ImGui::PopID();
  ImGui::PopStyleColor(colours);
  // A right-click clears the slot by setting code 0. It is ignored during a capture, when a mouse
  // button may itself be the input being bound.
  if (bound && !l->listening && ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right))
    lmk_binds_set(l, p + 1, input, slot, 0);
  if (!listening && ImGui::IsItemHovered()) {
    const char* which = slot == 0 ? "Primary" : "Alternate";
    if (duplicate)
      ImGui::SetTooltip("%s bind: %s\nAlso bound to: %s\nClick to rebind (key or mouse button), right-click to clear",
                        which, caption, others);
    else
      ImGui::SetTooltip("%s bind: %s\nClick to rebind (key or mouse button), right-click to clear", which, caption);
  }
}

void psx_key_table(LmkLauncher* l, const LmkPageStyle* st, int p) {
  const int n = p + 1;
  ImGui::TextColored(lmk_color(st->heading), "KEYBOARD BINDINGS - PLAYER %d", n);
  ImGui::SameLine();
  dim(st, "  (click to rebind, right-click to clear; yellow = bound more than once)");
  const float label_w = std::max(90.0f, widest_name(l, 24) + 20);
  if (ImGui::BeginTable("psx_key_binds", 3, ImGuiTableFlags_SizingFixedFit)) {
    for (int c = 0; c < 3; c++)
      ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, label_w + 224 + 6 + 16);
    for (const auto& cells : kLmkPsxCells) {
      ImGui::TableNextRow();
      for (int input : cells) {
        ImGui::TableNextColumn();
        ImGui::PushID(input);
        ImGui::AlignTextToFramePadding();
        dim(st, input_name(l, input));
        ImGui::SameLine(label_w);
        psx_key_slot(l, st, p, input, 0);
        ImGui::SameLine(0, 6);
        psx_key_slot(l, st, p, input, 1);
        ImGui::PopID();
      }
    }
    ImGui::EndTable();
  }
  if (ImGui::Button("Map All Bindings")) lmk_capture_begin_psx_all(l);
  ImGui::SameLine();
  if (ImGui::Button("Reset to Defaults")) lmk_binds_reset_player(l, n);
  save_profile_button("keys", kNoticePsxKeys, lmk_binds_psx_keys_save, l, n, st);
  if (l->listening && !l->capture_from_gamepad && !l->shortcut_capture)
    ImGui::TextColored(lmk_color(st->warning), "Map %s to %s (Esc cancels, Backspace unbinds)%s",
                       l->capture_column == 1 ? "an alternate key / mouse button" : "a key",
                       status_name(l, l->capture_row), chain_suffix(l));
}

// ---- Generic table and auto map ----------------------------------------------------

struct Generic {
  // Opened from a running game on a platform other than psx: single-slot cells ask
  // lmk_live_binding instead of the stored labels.
  bool live;
  bool pad_column;
  int slots;
  int rows;
  // The platform's grid order covers the row count exactly, so its column count is used instead of
  // one fitted to the window.
  bool grid;
};

void auto_map_stop() {
  g_page.auto_cursor = -1;
  g_page.auto_player = -1;
}

// A run belongs to the player it was started for. Selecting another player pauses it rather than
// ending it, and it goes on when that player is shown again.
bool auto_map_active(int p) { return g_page.auto_cursor >= 0 && g_page.auto_player == p; }

// One step per frame: wait for the pad's release, then capture the next
// input once the previous capture has ended.
void auto_map_step(LmkLauncher* l, const Generic& t, int p) {
  if (!auto_map_active(p)) return;
  // Tested before the listening check, so Escape ends the whole run even while one capture is
  // still open.
  if (ImGui::IsKeyPressed(ImGuiKey_Escape, false)) {
    auto_map_stop();
    return;
  }
  if (l->listening) return;
  if (t.pad_column && !pad_idle(l, p)) return;
  // Reached only when no capture is open, so the last input is finished before the run ends. With
  // 12 rows that is at cursor 12.
  if (g_page.auto_cursor >= t.rows) {
    auto_map_stop();
    return;
  }
  const int input = lmk_grid_input(l->platform, t.rows, g_page.auto_cursor);
  if (t.pad_column) lmk_capture_begin_chain(l, input);
  else lmk_capture_begin_binding(l, input);
  // Moves on when a capture starts, not when it ends, so the input being captured is at cursor -
  // 1.
  g_page.auto_cursor++;
}

void generic_cell(LmkLauncher* l, const LmkPageStyle* st, const Generic& t, int p, int input, float label_w,
                  float button_w) {
  ImGui::PushID(input);
  ImGui::AlignTextToFramePadding();
  dim(st, input_name(l, input));
  ImGui::SameLine(label_w);
  if (t.slots == 1 && t.pad_column) {
    const bool listening = captured(l, input, -1, true);
    char text[96];
    if (t.live) lmk_gamepad_binding_label(lmk_live_binding(l, 1, p, input), text, sizeof text);
    else lmk_copy_text(text, sizeof text, l->pad_labels[p][input][0] ? l->pad_labels[p][input] : kUnbound);
    ImGui::PushID("pad");
    if (capture_button(listening ? "[ press a button... ]" : text, listening, st, button_w))
      lmk_capture_begin_chain(l, input);
    ImGui::PopID();
  } else if (t.slots == 1) {
    const bool listening = captured(l, input, -1, false);
    const char* text = l->key_labels[p][input];
    if (t.live) {
      const int code = lmk_live_binding(l, 0, p, input);
      // The code is checked against SDL's range before the cast. 0, a code out of range and a key
      // without a name all end up as unbound.
      const char* name = code > 0 && code < SDL_SCANCODE_COUNT ? SDL_GetScancodeName((SDL_Scancode)code) : nullptr;
      text = name && *name ? name : kUnbound;
    }
    if (capture_button(listening ? "[ press a key... ]" : text, listening, st, button_w))
      lmk_capture_begin_binding(l, input);
  } else {
    for (int slot = 0; slot < t.slots; slot++) {
      if (slot > 0) ImGui::SameLine(0, 6);
      const bool listening = captured(l, input, slot, false);
      ImGui::PushID(slot);
      if (capture_button(listening ? "[ press a key... ]" : key_text(l, p, input, slot == 0 ? 0 : 1), listening, st,
                         button_w))
        lmk_capture_begin_binding_mode(l, input, slot);
      ImGui::PopID();
    }
  }
  ImGui::PopID();
}

void generic_table(LmkLauncher* l, const LmkPageStyle* st, int p) {
  const int n = p + 1;
  Generic t{};
  t.live = l->opened_in_game && !is(l, "psx");
  // A live table has one slot per input. Otherwise the platform decides, with at least one even if
  // it gives 0.
  t.slots = t.live ? 1 : std::max(1, l->platform ? l->platform->binding_slots : 1);
  lmk_binds_refresh_all(l);
  const bool flagged = l->platform && l->platform->generic_table;
  t.pad_column = (t.live || flagged) && l->settings.source[p] == 2;
  t.rows = lmk_port_binding_count(l, p);
  const LmkPlatform* pf = l->platform;
  // The same test as in lmk_grid_input, so layout and lookup switch together. If the product is
  // off by even one, cells flow in plain input order.
  t.grid = pf && pf->grid_order && pf->grid_columns > 0 && pf->grid_columns * pf->grid_rows == t.rows;
  // Runs before the cells are drawn, so a capture started here can show up in this frame's
  // captions.
  auto_map_step(l, t, p);

  const char* heading = t.live || flagged ? "INPUT BINDINGS - PLAYER %d" : "KEYBOARD BINDINGS - PLAYER %d";
  ImGui::TextColored(lmk_color(st->heading), heading, n);
  const float label_w = std::max(70.0f, widest_name(l, t.rows) + 20);
  const float button_w = t.slots == 1 ? 160.0f : 118.0f;
  // For a label width of 100, one slot gives 100 + 160 + 16 = 276, and more slots give 118 + 100 +
  // 6 + 118 + 16 = 358.
  const float cell_w = (t.slots == 1 ? label_w : 118 + label_w + 6) + button_w + 16;
  // Without a grid, as many whole cells as fit, from 1 to 4: 900 pixels hold three cells of 276.
  const int columns =
      t.grid ? pf->grid_columns : std::max(1, std::min(4, (int)(ImGui::GetContentRegionAvail().x / cell_w)));
  if (t.rows > 0 && ImGui::BeginTable("generic_binds", columns, ImGuiTableFlags_SizingFixedFit)) {
    for (int c = 0; c < columns; c++) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, cell_w);
    for (int i = 0; i < t.rows; i++) {
      // The column advances before the lookup is tested, so a grid place with no input stays blank
      // and later cells keep their positions.
      ImGui::TableNextColumn();
      const int input = lmk_grid_input(pf, t.rows, i);
      if (input >= 0) generic_cell(l, st, t, p, input, label_w, button_w);
    }
    ImGui::EndTable();
  }

  if (!auto_map_active(p)) {
    if (ImGui::Button("Auto Map All")) {
      // auto_map_step has already run in this frame, so the first capture begins on the next one.
      g_page.auto_cursor = 0;
      g_page.auto_player = p;
    }
  } else if (ImGui::Button("Cancel Auto Map")) {
    auto_map_stop();
  }
  ImGui::SameLine();
  if (ImGui::Button("Reset to Defaults")) {
    if (t.live) lmk_port_revert_edits(l, l->selected_player);
    else lmk_binds_reset_player(l, n);
  }
  if (auto_map_active(p)) {
    if (t.pad_column && !l->listening && !pad_idle(l, p)) {
      ImGui::TextColored(lmk_color(st->warning), "Auto Map - release the controller to continue");
    } else if (g_page.auto_cursor >= 1) {
      // The cursor has already moved past the input being captured: at cursor 3 the third place,
      // index 2, is the one to press.
      const int shown = lmk_grid_input(pf, t.rows, g_page.auto_cursor - 1);
      ImGui::TextColored(lmk_color(st->accent), "Auto Map %d/%d - press %s%s", g_page.auto_cursor, t.rows,
                         status_name(l, shown), t.pad_column ? " on the controller" : "");
    }
  } else if (l->listening) {
    ImGui::TextColored(lmk_color(st->warning), "%s", kListening);
  }
}

void bindings_section(LmkLauncher* l, const LmkPageStyle* st, int p) {
  begin_section("cfg_binds");
  if (is(l, "psx") && uses_named_pad(l, p)) psx_pad_table(l, st, p);
  else if (is(l, "psx")) psx_key_table(l, st, p);
  else generic_table(l, st, p);
  ImGui::EndChild();
}

void zapper_section(LmkLauncher* l, const LmkPageStyle* st) {
  begin_section("cfg_zapper");
  ImGui::TextColored(lmk_color(st->accent), "ZAPPER (LIGHT GUN)");
  dim(st, "The mouse is the Zapper: move to aim, left-click to fire.");
  ImGui::Dummy(ImVec2(0, 4));
  bool mouse = l->zapper_mouse != 0, crosshair = l->zapper_crosshair != 0;
  if (ImGui::Checkbox("Mouse acts as the Zapper", &mouse)) lmk_zapper_mouse_toggle(l);
  if (ImGui::Checkbox("Show crosshair (hides the OS cursor)", &crosshair)) lmk_zapper_crosshair_toggle(l);
  ImGui::EndChild();
}

}  // namespace

// 50 gives 50 and 51 gives 100. The slider asks again on each frame, so once a drag from 60 has
// stored 40 the scale shrinks to 50.
int lmk_deadzone_span(int stored) { return stored > 50 ? 100 : 50; }

float lmk_gyro_output(float rate, float sensitivity) {
  // The sign is turned round: 0.5 rad/s at sensitivity 2 gives -128. At sensitivity 4 the limit is
  // reached at 3 rad/s.
  const float output = std::clamp(-rate * 128.0f * sensitivity, -kGyroFullScale, kGyroFullScale);
  return output == 0.0f ? 0.0f : output;  // a resting pad reads +0, not -0
}

int lmk_grid_input(const LmkPlatform* platform, int rows, int i) {
  if (!platform || !platform->grid_order || platform->grid_columns <= 0 ||
      platform->grid_columns * platform->grid_rows != rows)
    return i;
  const int c = platform->grid_columns, r = platform->grid_rows;
  // The table is filled row by row but grid_order is stored column by column. With 3 columns and 8
  // rows, place 4 is row 1, column 1, and reads entry 1 + 1 * 8 = 9.
  const int input = platform->grid_order[i / c + (i % c) * r];
  // An entry outside the rows becomes -1, which generic_table leaves blank.
  return input >= 0 && input < rows ? input : -1;
}

bool lmk_psx_also_bound(const LmkLauncher* l, int player, int input, int slot, char* out, u64 capacity) {
  // Cleared before any test, so the early returns also leave an empty string instead of old text.
  if (out && capacity) out[0] = 0;
  if (!l || player < 0 || player > 7 || input < 0 || input >= 24) return false;
  const char* text = key_text(l, player, input, slot == 1 ? 1 : 0);
  if (unbound(text)) return false;
  std::string list;
  bool found = false;
  for (int i = 0; i < 24; i++)
    for (int s = 0; s < 2; s++) {
      // Skips just the slot being asked about. The other slot of the same input still counts, so
      // an input can be reported as sharing a key with itself.
      if (i == input && s == (slot == 1 ? 1 : 0)) continue;
      // Compares label text, not key codes, so two bindings that read alike count as the same key.
      if (strcmp(key_text(l, player, i, s), text) != 0) continue;
      if (found) list += ", ";
      list += input_name(l, i);
      found = true;
    }
  // 159 bytes and a terminator fill the 160-byte buffer of psx_key_slot. Cutting the list does not
  // change the returned answer.
  if (list.size() > 159) list.resize(159);
  if (out && capacity) lmk_copy_text(out, capacity, list.c_str());
  return found;
}

bool lmk_camera_feature_on(const LmkLauncher* l) {
  const LmkModProvider* provider = l ? l->mod_provider : nullptr;
  // A provider lacking either call counts as having no features, so the camera section stays
  // hidden.
  if (!provider || !provider->feature_count || !provider->feature_get) return false;
  const int count = provider->feature_count(provider->context);
  for (int i = 0; i < count; i++) {
    LmkModFeatureRow row;
    // Zeroed for each row, so a field the provider leaves unset reads as off instead of as stack
    // contents.
    memset(&row, 0, sizeof row);
    if (!provider->feature_get(provider->context, i, &row)) continue;
    // The camera keys are the launcher-side flag before `locked`.
    if (row.enabled && row.launcher_flag_a) return true;
  }
  return false;
}

// Clears the texts, popup flags and notice times, and the member initialisers put both auto map
// fields back to -1, which ends a run.
void lmk_controller_page_reset() { g_page = PageState{}; }

void lmk_page_controller_settings(LmkLauncher* l, const LmkPageStyle* style) {
  if (!l) return;
  const LmkPageStyle* st = style ? style : lmk_current_style;
  if (!st) return;
  // Held to 0..7 because p indexes the per-player arrays throughout the page.
  const int p = std::clamp(l->selected_player, 0, 7);
  // Asks for psx pad names only while this port has none, and before source_section, whose Rename
  // button copies the name into its edit field.
  if (is(l, "psx") && uses_named_pad(l, p) && !l->pad_name[p][0]) lmk_binds_psx_pad_names(l);

  source_section(l, st, p);
  if (p < lmk_port_count(l)) pak_section(l, st, p);
  if (l->mouse_supported && l->settings.source[p] == 1) mouse_section(l, st);
  // Player 1 only, in line with gyro_source, which reads port 0.
  if (p == 0 && l->motion_supported) motion_section(l, st);
  if (p == 0 && lmk_camera_feature_on(l)) camera_section(l, st);
  // Hiding the bindings also hides the zapper and shortcut sections, since both come after this
  // return.
  if (l->bindings_hidden) return;
  bindings_section(l, st, p);
  if (l->zapper_present) zapper_section(l, st);
  if (l->shortcut_row_count >= 1) {
    begin_section("cfg_assist_binds");
    lmk_page_shortcuts(l, st);
    ImGui::EndChild();
  }
}
