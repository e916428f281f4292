// lumenkit/page_saves.cpp — the INPUT section, the Quick Mods list and the
// save rows.
#include "lumenkit/page_saves.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/file_open.h"
#include "lumenkit/launcher_options.h"
#include "lumenkit/lmk_ini.h"
#include "lumenkit/lmk_picker.h"
#include "lumenkit/page_widgets.h"
#include "lumenkit/system_files.h"
#include "mods/lmk_provider.h"

namespace {

// Draws three separate page bodies straight from the launcher record at each call and hands clicks
// to launcher operations. The mods list asks the provider for its features, keeps the ones offered
// and switchable, sorts them and draws a checkbox row for each. The save rows test the save file
// by opening it and pass import, clear and password changes on. Only the password editor keeps
// state between frames, in two variables that are shared by the whole process.
const char* const kEllipsis = "\xE2\x80\xA6";
constexpr float kRowButtonW = 84, kRowButtonH = 30;
// Room the two row buttons take at the right edge.
constexpr float kTwoButtons = 2 * kRowButtonW;

bool named(const char* text) { return text && *text; }

// Works on the item submitted last, so it has to be called directly after the widget it explains.
void wrapped_tooltip(const char* text) {
  if (!ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal)) return;
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(320);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// A checkbox that calls its toggle once, and only when the value changes.
void option_checkbox(LmkLauncher* l, const char* label, bool value, void (*toggle)(LmkLauncher*),
                     const char* help) {
  // The checkbox writes to this copy only. The launcher's value changes through toggle alone, so
  // the next frame shows whatever toggle really did.
  bool shown = value;
  if (ImGui::Checkbox(label, &shown) && shown != value) toggle(l);
  if (help) wrapped_tooltip(help);
}

// ---- Quick Mods ----------------------------------------------------------------------

struct QuickModRow {
  i32 index;
  LmkModFeatureRow row;
};

// The quick-toggle int is the second one after `locked`.
bool offered_as_quick_mod(const LmkModFeatureRow& row) { return row.launcher_flag_b != 0; }

// Asks the provider again at each call, so the list follows changes at once. A count of zero or
// less gives an empty list.
std::vector<QuickModRow> quick_mod_rows(const LmkModProvider* p) {
  std::vector<QuickModRow> rows;
  const int count = p->feature_count(p->context);
  for (int i = 0; i < count; i++) {
    QuickModRow r;
    // Fields the provider leaves unset then read as zero rather than stack garbage.
    memset(&r, 0, sizeof r);
    r.index = i;
    if (!p->feature_get(p->context, i, &r.row)) continue;
    if (!offered_as_quick_mod(r.row) || !lmk_feature_switchable(p, &r.row)) continue;
    rows.push_back(r);
  }
  // Stable, so rows that compare equal keep the provider's order and do not swap places between
  // frames.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const QuickModRow& a, const QuickModRow& b) { return lmk_quick_mod_less(a.row, b.row); });
  return rows;
}

// A row that needs attention shows its own status in preference to the launcher's general mod
// status. It tests the last item, hence one call after the checkbox and another after the name.
void quick_mod_tooltip(const LmkLauncher* l, const LmkModFeatureRow& row) {
  const char* text = nullptr;
  if (row.needs_attention)
    text = row.status;
  else if (l->mod_status[0])
    text = l->mod_status;
  if (text && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

void quick_mod_row(LmkLauncher* l, const QuickModRow& r) {
  // Every row uses the same "##enabled" label, so the package and feature ids together keep the
  // checkboxes apart, even if two packages use the same feature id.
  ImGui::PushID(r.row.package_id);
  ImGui::PushID(r.row.feature_id);
  bool on = r.row.enabled != 0;
  bool changed = ImGui::Checkbox("##enabled", &on);
  quick_mod_tooltip(l, r.row);
  ImGui::SameLine();
  ImGui::TextWrapped("%s", r.row.feature_name);
  // The name is part of the checkbox's target.
  if (ImGui::IsItemClicked()) {
    // A click lands on the box or on the name, not both, so on still holds the row's state here.
    // For an enabled row it becomes false, and the toggle below is asked to switch off.
    on = !on;
    changed = true;
  }
  quick_mod_tooltip(l, r.row);
  if (changed) lmk_mod_feature_toggle(l, &r.row, on);
  ImGui::PopID();
  ImGui::PopID();
}

// ---- save rows ---------------------------------------------------------------------------

bool g_password_editing = false;
// Holds 127 bytes and the terminator. It must outlive the frame because the text field edits it in
// place while the editor is open.
char g_password_edit[128];

// Accepts both kinds of separator: "saves/a\b.srm" gives "b.srm". A path without one comes back
// whole. The result points into path, which must not be null.
const char* file_name_of(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; p++)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

// A file that exists but cannot be read counts as missing, as does a null or empty path.
bool file_opens(const char* path) {
  if (!named(path)) return false;
  FILE* f = file_open_read(path);
  if (!f) return false;
  fclose(f);
  return true;
}

// The longest prefix of name (cut on a character boundary) that fits room
// with "…" behind it, or "…" alone.
void shortened_name(const char* name, float room, char* out, u64 size) {
  // The count starts one byte short of the full name, because the caller has already found the
  // whole name too wide.
  const int length = (int)strlen(name);
  for (int n = length - 1; n > 0; n--) {
    // UTF-8 continuation bytes have 10 as their top bits. In "aé.srm" the é takes bytes 1 and 2,
    // so a cut at 2 is skipped and the next try keeps just "a".
    if (((unsigned char)name[n] & 0xC0) == 0x80) continue;  // inside a character
    snprintf(out, size, "%.*s%s", n, name, kEllipsis);
    if (ImGui::CalcTextSize(out).x <= room) return;
  }
  snprintf(out, size, "%s", kEllipsis);
}

void password_row(LmkLauncher* l, const LmkPageStyle* st) {
  const char* label = named(l->custom_password_label) ? l->custom_password_label
                      : named(l->password_label)      ? l->password_label
                                                      : "Password";
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(lmk_color(st->dim_text), "%s", label);
  ImGui::SameLine(0, st->field_gap);
  if (g_password_editing) {
    const float avail = ImGui::GetContentRegionAvail().x;
    // With 400 available and a small gap of 8, the field gets 400 - 168 - 16 = 216. In a narrow
    // window it stays at least 80 wide.
    ImGui::SetNextItemWidth(std::max(80.0f, avail - kTwoButtons - 2 * st->small_gap));
    ImGui::InputText("##pwedit", g_password_edit, sizeof g_password_edit);
    ImGui::SameLine(0, st->small_gap);
    if (ImGui::Button("Save", ImVec2(kRowButtonW, kRowButtonH))) {
      lmk_password_store(l, g_password_edit);
      g_password_editing = false;
    }
    ImGui::SameLine(0, st->small_gap);
    if (ImGui::Button("Cancel", ImVec2(kRowButtonW, kRowButtonH))) g_password_editing = false;
    return;
  }
  if (l->password_text[0])
    ImGui::TextUnformatted(l->password_text);
  else
    ImGui::TextColored(lmk_color(st->dim_text), "(Not set)");
  // Both values are relative to the window, as SameLine expects. The text above has already moved
  // the cursor to the next line's start, so the max only stops the button from going left of the
  // row.
  const float right = ImGui::GetWindowContentRegionMax().x - kRowButtonW;
  ImGui::SameLine(std::max(right, ImGui::GetCursorPosX()));
  if (ImGui::Button("Edit", ImVec2(kRowButtonW, kRowButtonH))) {
    // Editing starts from the current password in a copy, so Cancel needs only to clear the flag.
    lmk_copy_text(g_password_edit, sizeof g_password_edit, l->password_text);
    g_password_editing = true;
  }
}

void battery_save_row(LmkLauncher* l, const LmkPageStyle* st) {
  const char* path = lmk_str_or_empty(l->save_path);
  const bool present = file_opens(path);
  // Taken before any widget moves the cursor; the button position below is worked out from these
  // two values.
  const float start = ImGui::GetCursorPosX();
  const float avail = ImGui::GetContentRegionAvail().x;
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(lmk_color(st->dim_text), "Save");
  ImGui::SameLine(start + 76);
  if (present) {
    char name[128];
    lmk_copy_text(name, sizeof name, file_name_of(path));
    const float room = avail - (st->small_gap + kTwoButtons) - st->label_gap;
    // A shortened name keeps at most 126 of the 127 bytes in name, and the ellipsis adds 3, so 160
    // leaves enough room.
    char shown[160];
    if (room > 0 && ImGui::CalcTextSize(name).x > room)
      shortened_name(name, room, shown, sizeof shown);
    else
      lmk_copy_text(shown, sizeof shown, name);
    ImGui::TextUnformatted(shown);
  } else {
    ImGui::TextColored(lmk_color(st->dim_text), "no save yet");
  }
  ImGui::SameLine(std::max(start + avail - kTwoButtons - st->small_gap, ImGui::GetCursorPosX()));
  if (ImGui::Button("Import", ImVec2(kRowButtonW, kRowButtonH))) {
    // The callback holds the raw launcher pointer, which must still be valid when it runs. A null
    // pick leaves the save alone.
    lmk_file_pick_open(l, "Import SRAM save", {"*.srm", "*.sav"}, "Battery save (.srm .sav)",
                       [l](const char* picked) {
                         if (picked) lmk_replace_with_backup(l, picked);
                       });
  }
  ImGui::SameLine(0, st->small_gap);
  // Clear needs an existing save; Import stays usable without one.
  ImGui::BeginDisabled(!present);
  if (ImGui::Button("Clear", ImVec2(kRowButtonW, kRowButtonH))) lmk_backup_and_remove(l);
  ImGui::EndDisabled();
}

}  // namespace

void lmk_page_input_settings(LmkLauncher* l, const LmkPageStyle* style) {
  if (!l || !style) return;
  lmk_section_header("INPUT");
  bool first = true;
  // Puts space before each option except the first one drawn, so hidden options leave no empty
  // gap.
  auto gap = [&] {
    if (!first) ImGui::Dummy(ImVec2(0, style->small_gap));
    first = false;
  };
  if (lmk_psx_multitap_visible(l)) {
    gap();
    option_checkbox(l, "Multitap", lmk_psx_multitap_enabled(l), lmk_psx_multitap_toggle,
                    "Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native controller "
                    "ports. Netplay lobbies with 3 or more players always use multitap.");
  }
  if (lmk_psx_multitap_analog_visible(l)) {
    gap();
    option_checkbox(l, "Multitap analog (hack)", lmk_psx_multitap_analog_enabled(l), lmk_psx_multitap2_toggle,
                    "Allow DualShock sticks on multitap tap seats (not faithful \xE2\x80\x94 many titles expect "
                    "digital taps). Saved to game.toml / settings. Netplay hosts can enforce this for the lobby.");
  }
  if (lmk_option_k_available(l)) {
    gap();
    option_checkbox(l, "Virtual Stylus", lmk_option_k_on(l), lmk_toggle_k, nullptr);
  }
}

void lmk_page_quick_mods(LmkLauncher* l) {
  lmk_section_header("Quick Mods");
  if (!l || !l->mod_provider) return;
  const LmkModProvider* p = l->mod_provider;
  // Listing needs the first two functions and switching needs the third, so a provider lacking one
  // gets the header alone.
  if (!p->feature_count || !p->feature_get || !p->feature_enable) return;
  // The rows are copies taken before drawing, so a toggle in the loop cannot disturb the
  // iteration.
  const std::vector<QuickModRow> rows = quick_mod_rows(p);
  ImGui::BeginDisabled(!lmk_can_launch(l));
  if (ImGui::BeginChild("##quick_mod_list", ImVec2(0, 0), ImGuiChildFlags_None)) {
    for (const QuickModRow& r : rows) quick_mod_row(l, r);
  }
  // ImGui requires EndChild whatever BeginChild returned, so it stays outside the if.
  ImGui::EndChild();
  ImGui::EndDisabled();
}

bool lmk_password_row_shown(const LmkLauncher* l) {
  return l && (named(l->password_text_file) || named(l->password_record_file));
}

void lmk_page_password_sram(LmkLauncher* l, const LmkPageStyle* style) {
  if (!l || !style) return;
  if (lmk_password_row_shown(l)) {
    password_row(l, style);
    // Below a password row the battery save appears only when import is offered. Without a
    // password row it is drawn regardless.
    if (!l->save_import_offered) return;
    ImGui::Dummy(ImVec2(0, 4));
  }
  battery_save_row(l, style);
}
