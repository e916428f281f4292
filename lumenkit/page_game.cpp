// lumenkit/page_game.cpp — the game page, the disc check, the memory-card
// panel, the BIOS row and the SYSTEM and SOLAR SENSOR sections.
#include "lumenkit/page_game.h"

#include <imgui.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lumenkit/cover_gallery.h"
#include "lumenkit/launcher_options.h"
#include "lumenkit/lmk_dialogs.h"
#include "lumenkit/lmk_ini.h"
#include "lumenkit/lmk_media.h"
#include "lumenkit/lmk_picker.h"
#include "lumenkit/page_saves.h"
#include "lumenkit/page_widgets.h"
#include "lumenkit/system_files.h"

// Height budget that game_cover starts from. While it is still 0 the computed cover height is
// negative, so no cover is drawn.
float lmk_page_content_height = 0;
LmkImage lmk_memcard_image = {};
// Indexed by DiscVerdict::icon, 0 to 3. An entry without a texture or with a zero size is skipped,
// and disc_verdict_line draws a badge or blank space in its place.
LmkImage lmk_disc_verdict_icons[4] = {};

namespace {

const char* const kDash = "\xE2\x80\x94";  // a missing value
constexpr float kFailedRed[4] = {0.945f, 0.322f, 0.322f, 1.0f};

// Null and empty count the same, so a string that passes can go straight to a %s format.
bool named(const char* text) { return text && *text; }

bool platform_is(const LmkLauncher* l, const char* id) {
  return l->platform && l->platform->id && strcmp(l->platform->id, id) == 0;
}

bool disc_platform(const LmkLauncher* l) { return l->platform && l->platform->media_kind == 1; }

const char* media_kind_noun(const LmkLauncher* l) { return named(l->media_noun) ? l->media_noun : "ROM"; }

// An unset function pointer counts the same as a picker that reports itself unavailable.
bool no_desktop_picker() { return !lmk_dialog_kit.available || !lmk_dialog_kit.available(); }

// The text goes through "%s", so a percent sign in a status message or file name is not read as a
// format.
void wrapped(const float colour[4], const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, lmk_color(colour));
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

// Measures against the width available at the moment of the call, so it has to run in the same
// child window that later draws the text, or the line count will differ.
float wrapped_height(const char* text) {
  return ImGui::CalcTextSize(text, nullptr, false, ImGui::GetContentRegionAvail().x).y;
}

// Applies to the item submitted just before the call, so nothing may be drawn in between. ImGui
// reports no hover on disabled items by default, and when_disabled lifts that for buttons that may
// be greyed out.
void tooltip(const char* text, bool when_disabled = false) {
  ImGuiHoveredFlags flags = ImGuiHoveredFlags_DelayNormal;
  if (when_disabled) flags |= ImGuiHoveredFlags_AllowWhenDisabled;
  if (ImGui::IsItemHovered(flags)) ImGui::SetTooltip("%s", text);
}

// Moves the next item to the same line, width w from the right edge.
void same_line_right(float width) {
  // Window-local, like SetCursorPosX. With a right edge of 400 and a width of 96 the item starts
  // at 304, but if the label already reaches 320 it starts there instead of covering the label.
  const float right = ImGui::GetWindowContentRegionMax().x - width;
  ImGui::SameLine();
  ImGui::SetCursorPosX(std::max(right, ImGui::GetCursorPosX()));
}

// Accepts both slash styles and returns a pointer into path, which must not be null. A path that
// ends in a separator gives an empty string, which callers have to handle.
const char* file_name_of(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; p++)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

// The media picker's filters: the launcher's, else the platform's, else none.
void media_filters(const LmkLauncher* l, const char* const** patterns, int* count, const char** description) {
  *patterns = nullptr;
  *count = 0;
  *description = nullptr;
  // Patterns, count and description are taken together from one source and not mixed. A launcher
  // list with a count below 1 falls through to the platform's.
  if (l->media_filter_patterns && l->media_filter_count >= 1) {
    *patterns = l->media_filter_patterns;
    *count = l->media_filter_count;
    *description = l->media_filter_description;
  } else if (l->platform && l->platform->media_patterns && l->platform->media_pattern_count >= 1) {
    *patterns = l->platform->media_patterns;
    *count = l->platform->media_pattern_count;
    *description = l->platform->media_pattern_description;
  }
}

// ---- the game page ------------------------------------------------------------------

float cover_allowance(const LmkLauncher* l) {
  // Estimates the height of what lmk_page_game_details draws below the cover, so the cover gives
  // way to the controls. A disc platform with two discs and a save import on offer reserves 372 +
  // 62 + 96 = 530. When a block changes its height or the condition that shows it, the matching
  // term here has to follow.
  float a = disc_platform(l) ? 372 : 198;
  if (lmk_disc_count(l) >= 2) a += 62;
  if (l->save_import_offered) a += 96;
  if (lmk_password_row_shown(l)) a += 96;
  if (named(l->bios_name) && lmk_bios_attention(l)) a += 110;
  if (l->msu1_patch_offered) a += 198;
  if (lmk_picker_fallback || no_desktop_picker()) a += 84;
  // Messages wrap to a varying number of lines, so they are measured rather than given a fixed
  // amount.
  if (l->sbi_message[0]) a += wrapped_height(l->sbi_message) + ImGui::GetStyle().ItemSpacing.y;
  if (!disc_platform(l) && l->identity.message[0]) a += wrapped_height(l->identity.message) + 40;
  return a;
}

void game_cover(LmkLauncher* l) {
  const float padding = ImGui::GetStyle().WindowPadding.y;
  // A content height of 500 with padding 12 and an allowance of 372 gives 500 - 24 - 372 = 104. At
  // 480 it would be 84, which is under 96, so both the cover and the gap after it are left out.
  // Tall pages stop at 368.
  const float height = std::min(368.0f, lmk_page_content_height - 2 * padding - cover_allowance(l));
  if (height < 96) return;
  const float width = ImGui::GetContentRegionAvail().x;
  if (disc_platform(l))
    lmk_page_cover_gallery(l, height, width);
  else
    lmk_image_card(&lmk_poster_image, height, width);
  ImGui::Dummy(ImVec2(0, 10));
}

// Centres badge and text as one unit, then adds the identity message and its copy button when
// there is a message.
void rom_verdict(LmkLauncher* l, const LmkPageStyle* st) {
  const bool verified = lmk_rom_verified(l);
  char verdict[64];
  lmk_verdict_text(l, verdict, sizeof verdict);
  const float badge = ImGui::GetFontSize();
  // The 6 is the same spacing passed to SameLine below; the two must change together or the line
  // drifts off centre.
  const float total = badge + 6 + ImGui::CalcTextSize(verdict).x;
  const float start = ImGui::GetCursorPosX();
  // The floor of 0 keeps a verdict wider than the column at the left edge instead of pushing it
  // outside.
  ImGui::SetCursorPosX(start + std::max(0.0f, (ImGui::GetContentRegionAvail().x - total) * 0.5f));
  lmk_status_badge(verified, st);
  ImGui::SameLine(0, 6);
  ImGui::TextColored(lmk_color(verified ? st->ok : st->warning), "%s", verdict);
  if (!l->identity.message[0]) return;
  ImGui::Dummy(ImVec2(0, 4));
  wrapped(st->dim_text, l->identity.message);
  if (ImGui::SmallButton("Copy details")) {
    char report[2048];
    lmk_identity_report(l, report, sizeof report);
    ImGui::SetClipboardText(report);
  }
  // Outside the if, so it runs each frame the button is shown; the button is still the last item
  // because the click branch draws nothing.
  tooltip("Copy this file's checksums and the required ROM");
}

void meta_table(const LmkLauncher* l, const LmkPageStyle* st) {
  // EndTable may be called only after BeginTable returned true, hence the early return. Child
  // windows differ: their EndChild is required either way.
  if (!ImGui::BeginTable("meta", 2)) return;
  ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76);
  ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
  auto row = [&](const char* key, const char* value) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::TextColored(lmk_color(st->dim_text), "%s", key);
    ImGui::TableSetColumnIndex(1);
    ImGui::TextUnformatted(value);
  };
  // Disc platforms get their Region row from disc_checklist, so it is left out here to avoid
  // showing it twice.
  if (!disc_platform(l) && named(l->region)) row("Region", l->region);
  row("File", l->identity.file_name);
  ImGui::EndTable();
}

// Draws the main browse button and, when the desktop picker is absent or has failed, a second
// button for the built-in browser. A locked selection replaces both with a note.
void media_picker(LmkLauncher* l, const LmkPageStyle* st) {
  if (l->selection_lock) {
    ImGui::TextDisabled("This disc was chosen before the game started. To change it, quit and start again.");
    return;
  }
  const char* kind = media_kind_noun(l);
  // Stays 0 with fewer than two discs, which selects the captions without a number.
  const i32 disc = lmk_disc_count(l) >= 2 ? lmk_disc_number(l, lmk_disc_current(l)) : 0;
  const char* sbi = l->sbi_companion ? " / SBI" : "";
  char caption[48], title[96];
  if (disc >= 1) {
    // With the noun "Disc", disc 2 and an SBI companion this reads "Browse For Disc 2 / SBI". The
    // numbered title leaves the SBI part out.
    snprintf(caption, sizeof caption, "%s %s %d%s", "Browse For", kind, disc, sbi);
    snprintf(title, sizeof title, "Select %s %d", kind, disc);
  } else {
    snprintf(caption, sizeof caption, "%s %s%s", "Browse For", kind, sbi);
    snprintf(title, sizeof title, "Select %s%s", kind, sbi);
  }
  // Left unset here because media_filters writes all three outputs before it looks for a source.
  const char* const* patterns;
  int count;
  const char* description;
  media_filters(l, &patterns, &count, &description);
  if (ImGui::Button(caption, ImVec2(ImGui::GetContentRegionAvail().x, 34)))
    lmk_media_pick(l, title, patterns, count, description, false);

  // The normal exit. Both reasons for going on are also tested in cover_allowance, which reserves
  // 84 for the note and the extra button.
  if (!lmk_picker_fallback && !no_desktop_picker()) return;
  ImGui::TextColored(lmk_color(st->dim_text), "%s",
                     lmk_picker_fallback ? "The desktop file picker could not run."
                                         : "No desktop file picker (zenity/kdialog) found.");
  char builtin[64];
  snprintf(builtin, sizeof builtin, "%s %s (built-in)", "Browse For", kind);
  if (ImGui::Button(builtin, ImVec2(ImGui::GetContentRegionAvail().x, 28))) {
    char browser_title[96];
    snprintf(browser_title, sizeof browser_title, "Select %s", kind);
    LmkPickRequest r = lmk_media_pick_start(l, browser_title, patterns, count, description, false);
    // Holds the bare launcher pointer, so the launcher must outlive the open browser. A null path
    // leaves the current selection alone.
    r.callback = [l](const char* path) {
      if (path) lmk_select_media(l, path);
    };
    // The request is moved into the browser, so r must not be read after this call.
    lmk_file_browser_open(l, std::move(r));
  }
}

void bios_attention(const LmkLauncher* l, const LmkPageStyle* st) {
  // The same pair of tests adds 110 in cover_allowance; keep them in step.
  if (!named(l->bios_name) || !lmk_bios_attention(l)) return;
  ImGui::Dummy(ImVec2(0, 10));
  char line[192];
  snprintf(line, sizeof line, "%s %s", l->bios_name, "required");
  wrapped(st->warning, line);
  if (l->bios.status[0]) wrapped(st->dim_text, l->bios.status);
  wrapped(st->dim_text, "Select it in Settings > System.");
}

// Offers the patch in a bordered child that grows to fit its text and two buttons. Its room in the
// cover budget is the 198 added for msu1_patch_offered.
void msu1_block(LmkLauncher* l, const LmkPageStyle* st) {
  ImGui::Dummy(ImVec2(0, 10));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, lmk_color(st->child_background));
  ImGui::PushStyleColor(ImGuiCol_Border, lmk_color(st->warning));
  if (ImGui::BeginChild("msu1_patch_block", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY,
                        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
    ImGui::TextColored(lmk_color(st->warning), "MSU-1 patch available");
    wrapped(st->dim_text, named(l->msu1_offer_text) ? l->msu1_offer_text
                                                    : "An MSU-1 patch exists for this game. Patch a copy beside "
                                                      "your ROM (the original is never modified)?");
    ImGui::Dummy(ImVec2(0, 8));
    const float width = ImGui::GetContentRegionAvail().x;
    if (ImGui::Button("Patch ROM", ImVec2(width, 32))) lmk_msu1_apply_patch(l);
    ImGui::Dummy(ImVec2(0, st->block_gap));
    if (ImGui::Button("Skip (Play Unpatched)", ImVec2(width, 32))) lmk_skip_msu1_patch(l);
  }
  // Needed even when BeginChild returned false. The two colours pushed above are popped after it,
  // which keeps both ImGui stacks balanced.
  ImGui::EndChild();
  ImGui::PopStyleColor(2);
}

// ---- the disc check ------------------------------------------------------------------

struct DiscVerdict {
  const char* text;
  // Borrowed from the page style or kFailedRed, so a verdict is good for use within the frame, not
  // for storing.
  const float* colour;
  int icon;
};

// The loaded test comes first, so a leftover verification value has no effect once no disc is
// selected. Any value other than 1, 2 or 3 reads as not recognized.
DiscVerdict disc_verdict(const LmkLauncher* l, const LmkPageStyle* st) {
  if (!l->identity.loaded) return {"No disc selected", st->dim_text, 3};
  switch (l->disc_info.verification) {
    case 1: return {"Disc verified", st->ok, 0};
    case 2: return {"Disc verified (warnings)", st->warning, 1};
    case 3: return {"Disc verification failed", kFailedRed, 2};
    default: return {"Disc not recognized", st->warning, 3};
  }
}

void disc_verdict_line(const LmkLauncher* l, const LmkPageStyle* st, float width) {
  const DiscVerdict v = disc_verdict(l, st);
  const float height = ImGui::GetFontSize() * 1.35f;
  const LmkImage& icon = lmk_disc_verdict_icons[v.icon];
  // The height test also guards the division that works out the icon's width.
  const bool has_icon = icon.texture && icon.width > 0 && icon.height > 0;
  // Each width here has to match what is drawn further down: the scaled icon, a badge one font
  // size wide, or a blank square. With a font size of 20 the height is 27, and a 64 by 32 icon
  // becomes 54 wide.
  float icon_width = height;
  if (has_icon)
    icon_width = height * (float)icon.width / (float)icon.height;
  else if (l->identity.loaded)
    icon_width = ImGui::GetFontSize();
  const float total = icon_width + 6 + ImGui::CalcTextSize(v.text).x;
  const float start = ImGui::GetCursorPosX();
  ImGui::SetCursorPosX(start + std::max(0.0f, (width - total) * 0.5f));
  if (has_icon)
    ImGui::Image((ImTextureID)(uintptr_t)icon.texture, ImVec2(icon_width, height));
  else if (l->identity.loaded)
    lmk_status_badge(l->disc_info.verification == 1, st);
  else
    ImGui::Dummy(ImVec2(height, height));
  ImGui::SameLine(0, 6);
  ImGui::TextColored(lmk_color(v.colour), "%s", v.text);
  ImGui::Dummy(ImVec2(0, 8));
}

// Hidden for a single disc, since there is nothing to choose, and while the selection is locked.
void disc_selection(LmkLauncher* l, const LmkPageStyle* st, float width) {
  if (l->selection_lock || lmk_disc_count(l) <= 1) return;
  ImGui::TextColored(lmk_color(st->dim_text), "Disc Selection");
  ImGui::Dummy(ImVec2(0, 4));
  // Read once before the loop, so picking an entry does not move the highlight halfway through the
  // list. A negative index shows an empty preview and highlights nothing.
  const i32 current = lmk_disc_current(l);
  ImGui::SetNextItemWidth(width);
  if (ImGui::BeginCombo("##disc_selection", current >= 0 ? lmk_disc_label(l, current) : "")) {
    for (i32 i = 0; i < lmk_disc_count(l); i++) {
      // Keeps entries apart for ImGui even when two discs carry the same label.
      ImGui::PushID(i);
      const bool selected = i == current;
      if (ImGui::Selectable(lmk_disc_label(l, i), selected)) lmk_disc_select(l, i);
      if (selected) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::Dummy(ImVec2(0, 10));
}

// Shows a dash in the four fixed rows until a disc is loaded, so details from an earlier disc are
// not shown as current.
void disc_checklist(const LmkLauncher* l, const LmkPageStyle* st, float width) {
  const LmkDiscBlock& d = l->disc_info;
  const bool loaded = l->identity.loaded != 0;
  const bool tracks_shown = l->netplay != 0;
  if (!ImGui::BeginTable("verdict_checklist", 3, ImGuiTableFlags_None, ImVec2(width, 0))) return;
  // "ISO header" is the longest label in the column, so measuring it lets the column grow with the
  // font, from a minimum of 96.
  ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed,
                          std::max(96.0f, ImGui::CalcTextSize("ISO header").x + 18));
  ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28);
  const char* sbi = d.sbi_status == 2 ? "OK" : d.sbi_status == 1 ? "Missing" : "N/A";
  lmk_table_row("Serial", loaded && d.serial[0] ? d.serial : kDash, st, loaded, d.serial[0] != 0);
  lmk_table_row("Region", loaded && d.region[0] ? d.region : kDash, st, loaded, d.region[0] != 0);
  lmk_table_row("ISO header", loaded ? (d.iso_ok ? "OK" : "Mismatch") : kDash, st, loaded, d.iso_ok != 0);
  lmk_table_row("SBI File", loaded ? sbi : kDash, st, loaded && d.sbi_status != 0, d.sbi_status == 2);
  // Track data appears just for netplay, and then when there is a count or a message. A count of 0
  // with a message shows a dash here and the message under the table.
  if (tracks_shown && loaded && (d.track_count > 0 || d.track_message[0])) {
    char count[16];
    snprintf(count, sizeof count, "%d", d.track_count);
    lmk_table_row("Tracks", d.track_count > 0 ? count : kDash, st, true, d.tracks_ok != 0);
  }
  ImGui::EndTable();
  // Drawn after EndTable so that it can wrap across the page instead of inside one column.
  if (tracks_shown && loaded && d.track_message[0] && !d.tracks_ok) {
    ImGui::Dummy(ImVec2(0, 4));
    wrapped(st->warning, d.track_message);
  }
}

// ---- BIOS and SYSTEM -------------------------------------------------------------------

// "BIOS", then text cut to the room left of a right-aligned button.
void bios_label_and_path(const LmkPageStyle* st, const char* text, bool chosen, float button_width) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(lmk_color(st->dim_text), "BIOS");
  ImGui::SameLine(0, st->label_gap);
  // button_width must equal the width the caller then gives same_line_right and the button. With
  // 400 available, a button of 120 and a gap of 8, the text gets 272; below 50 it stops shrinking.
  const float room = std::max(50.0f, ImGui::GetContentRegionAvail().x - button_width - st->small_gap);
  char shown[192];
  lmk_fit_text(text, room, shown, sizeof shown);
  ImGui::TextColored(lmk_color(chosen ? st->connected_tab_text : st->dim_text), "%s", shown);
}

// Lines a second-row button up with the path text instead of the "BIOS" label. start is the cursor
// position saved before that label was drawn.
void bios_indent(const LmkPageStyle* st, float start) {
  ImGui::SetCursorPosX(start + ImGui::CalcTextSize("BIOS").x + st->label_gap);
}

void psx_bios_line(LmkLauncher* l, const LmkPageStyle* st, bool chosen, float start) {
  bios_indent(st, start);
  ImGui::BeginDisabled(!chosen);
  // An empty path stands for the bundled OpenBIOS, which is why the button is disabled when no
  // path is chosen.
  if (ImGui::Button("Use OpenBIOS", ImVec2(0, 34))) lmk_bios_select(l, "");
  ImGui::EndDisabled();
  tooltip(chosen ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.", true);
  if (!l->fmv_optimize) return;
  ImGui::Dummy(ImVec2(0, 14));
  wrapped(st->dim_text,
          "Train this PC on the intro FMV, then rebuild with profile-guided optimization. Safe for rollback "
          "netplay \xE2\x80\x94 each peer may optimize independently.");
  ImGui::Dummy(ImVec2(0, 8));
  // Training needs a loaded disc with a path and an id, and no build already under way. The
  // tooltip below names a running build first; the other failures share the "select a disc" text,
  // including a loaded disc without an id.
  const bool ready = l->identity.loaded && l->identity.path[0] && lmk_disc_has_id(l) && !l->build_running;
  ImGui::BeginDisabled(!ready);
  if (ImGui::Button("Optimize FMV Playback", ImVec2(0, 34))) lmk_request_fmv_optimize(l);
  ImGui::EndDisabled();
  if (ready)
    tooltip("Instrument \xE2\x86\x92 play intro (~3 min) \xE2\x86\x92 rebuild with PGO. Uses existing generated C (no "
            "setup wizard).");
  else
    tooltip(l->build_running ? "A build job is already running." : "Select a disc image first.", true);
}

// ---- SOLAR SENSOR ------------------------------------------------------------------------

bool g_zip_editing = false;
char g_zip_edit[16];
bool g_country_editing = false;
char g_country_edit[8];

// One editable text row of the solar page. The ids must differ between rows in the same window,
// and editing and buffer must point to storage that survives between frames.
struct SolarText {
  const char* label;
  const char* edit_id;
  const char* save_id;
  const char* cancel_id;
  const char* field_id;
  float least_width;
  bool* editing;
  char* buffer;
  // Size of buffer in bytes, terminator included: 16 leaves room for 15 characters.
  u64 size;
  const char* stored;
  const char* empty_text;
  // Called with the edited text on Enter or Save, even when that text is empty.
  void (*store)(LmkLauncher*, const char*);
};

// Switches between a display mode with an Edit button and an edit mode with a field, Save and
// Cancel. The flag behind row.editing picks the mode, so a click shows its effect on the next
// frame.
void solar_text_row(LmkLauncher* l, const LmkPageStyle* st, const SolarText& row) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(lmk_color(st->dim_text), "%s", row.label);
  ImGui::SameLine(0, st->label_gap);
  if (*row.editing) {
    const float avail = ImGui::GetContentRegionAvail().x;
    // The 156 is the two 78-wide buttons. With 400 available and a gap of 8 the field gets 400 -
    // 156 - 16 = 228; in a narrow column it holds at least_width.
    ImGui::SetNextItemWidth(std::max(row.least_width, avail - 156 - 2 * st->small_gap));
    bool store = ImGui::InputText(row.field_id, row.buffer, row.size, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine(0, st->small_gap);
    // Uses |= so that the Save button is still drawn in the frame where Enter was pressed; a
    // short-circuiting || would skip it.
    store |= ImGui::Button(row.save_id, ImVec2(78, 28));
    ImGui::SameLine(0, st->small_gap);
    // Cancel is tested before store, so it wins if both are set, and the stored value stays as it
    // was.
    if (ImGui::Button(row.cancel_id, ImVec2(78, 28))) {
      *row.editing = false;
    } else if (store) {
      row.store(l, row.buffer);
      *row.editing = false;
    }
    return;
  }
  if (row.stored[0])
    ImGui::TextColored(lmk_color(st->connected_tab_text), "%s", row.stored);
  else
    ImGui::TextColored(lmk_color(st->dim_text), "%s", row.empty_text);
  same_line_right(78);
  if (ImGui::Button(row.edit_id, ImVec2(78, 28))) {
    // Refills the buffer from the stored value each time editing starts, so text from a cancelled
    // edit does not come back.
    lmk_copy_text(row.buffer, row.size, row.stored);
    *row.editing = true;
  }
}

void solar_label(const LmkPageStyle* st, const char* label) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(lmk_color(st->dim_text), "%s", label);
}

void row_gap() { ImGui::Dummy(ImVec2(0, 4)); }

}  // namespace

bool lmk_disc_has_id(const LmkLauncher* l) {
  // A serial of "--" is a placeholder and counts as no id, the same as an empty one.
  return l && l->disc_info.serial[0] && strcmp(l->disc_info.serial, "--") != 0;
}

void lmk_page_game_details(LmkLauncher* l, const LmkPageStyle* style, bool fill) {
  if (!l || !style) return;
  // With fill the child takes the height left on the page; otherwise it grows to fit its contents.
  const ImGuiChildFlags flags = ImGuiChildFlags_Borders | (fill ? 0 : ImGuiChildFlags_AutoResizeY);
  if (ImGui::BeginChild("game", ImVec2(0, 0), flags)) {
    // Drawn first, using space that cover_allowance has already reduced for the blocks that
    // follow.
    game_cover(l);
    if (disc_platform(l))
      lmk_page_disc_check(l, style, ImGui::GetContentRegionAvail().x);
    else
      rom_verdict(l, style);
    ImGui::Dummy(ImVec2(0, 10));
    meta_table(l, style);
    ImGui::Dummy(ImVec2(0, 12));
    media_picker(l, style);
    bios_attention(l, style);
    if (l->sbi_message[0]) wrapped(style->warning, l->sbi_message);
    if (l->msu1_patch_offered) msu1_block(l, style);
    // Either condition draws the block, while cover_allowance adds 96 for each one that holds.
    if (l->save_import_offered || lmk_password_row_shown(l)) {
      ImGui::Dummy(ImVec2(0, 8));
      ImGui::PushStyleColor(ImGuiCol_Separator, lmk_color(style->separator));
      ImGui::Separator();
      ImGui::PopStyleColor();
      ImGui::Dummy(ImVec2(0, 6));
      lmk_page_password_sram(l, style);
    }
  }
  ImGui::EndChild();
}

void lmk_page_disc_check(LmkLauncher* l, const LmkPageStyle* style, float width) {
  if (!l || !style) return;
  disc_verdict_line(l, style, width);
  disc_selection(l, style, width);
  disc_checklist(l, style, width);
}

void lmk_page_memory_cards(LmkLauncher* l, const LmkPageStyle* style, int slot) {
  // The slot indexes two-entry settings, and rejecting others before PushID keeps the id stack
  // balanced.
  if (!l || !style || (slot != 0 && slot != 1)) return;
  const LmkPageStyle* st = style;
  // Both slots use the labels "Enabled", "Browse" and "New"; the slot number keeps their ImGui ids
  // apart.
  ImGui::PushID(slot);
  // Masks to the 15 blocks of a card, so bit 15 is not counted: 0x8007 gives 3.
  const int used = std::popcount((unsigned)(lmk_memcard_blocks(l, slot) & 0x7FFF));
  const bool enabled = l->settings.memory_card_enabled[slot] != 0;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  float height = 108;
  if (lmk_save_tile_stretch)
    height = std::clamp(std::min(avail.x * 0.5f * 1.1081082f, avail.y - 110), 92.0f, 200.0f);

  // Saved so the block strip can be placed under the picture, whatever height the text group
  // beside it takes.
  const ImVec2 top = ImGui::GetCursorPos();
  const LmkImage& card = lmk_memcard_image;
  if (card.texture && card.width > 0 && card.height > 0)
    ImGui::Image((ImTextureID)(uintptr_t)card.texture,
                 ImVec2(height * (float)card.width / (float)card.height, height));
  else
    ImGui::Dummy(ImVec2(height * 0.902439f, height));

  ImGui::SameLine(0, 14);
  ImGui::BeginGroup();
  // The checkbox edits this copy; the setting itself changes through lmk_toggle_port_flag.
  bool on = enabled;
  if (ImGui::Checkbox("Enabled", &on)) lmk_toggle_port_flag(l, slot);
  const char* path = l->settings.memory_card_path[slot];
  char name[64];
  // An empty path, or one ending in a separator, has no file name to show, so the slot gets
  // "Memory Card 1" or "Memory Card 2".
  if (path[0] && file_name_of(path)[0])
    lmk_copy_text(name, sizeof name, file_name_of(path));
  else
    snprintf(name, sizeof name, "%s %d", "Memory Card", slot + 1);
  ImGui::TextColored(lmk_color(enabled ? st->accent : st->dim_text), "%s", name);
  ImGui::TextColored(lmk_color(st->dim_text), "%d / 15", used);
  ImGui::EndGroup();

  ImGui::SetCursorPos(ImVec2(top.x, top.y + height + 14));
  // Dims the strip and the buttons of a disabled card, but the buttons still work, so an image can
  // be chosen before the card is enabled.
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (enabled ? 1.0f : 0.4f));
  const u16 blocks = lmk_memcard_blocks(l, slot);
  // The 56 is 14 gaps of 4. A width of 236 gives cells of 12, and 326 or more gives the full 18.
  // At 56 or less there is no room, and the strip is skipped.
  const float cell = std::min(18.0f, (avail.x - 56) / 15);
  if (cell > 0) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    for (int i = 0; i < 15; i++) {
      const ImVec2 a(at.x + (float)i * (cell + 4), at.y);
      const ImVec2 b(a.x + cell, a.y + cell);
      // Bit i is cell i, with the lowest bit at the left.
      const bool block_used = (blocks >> i) & 1;
      // GetColorU32 applies the style alpha pushed above; draw-list colours would otherwise ignore
      // it and stay bright on a disabled card.
      dl->AddRectFilled(a, b, ImGui::GetColorU32(lmk_color(block_used ? st->accent : st->button)), 3);
      dl->AddRect(a, b, ImGui::GetColorU32(lmk_color(st->separator)), 3, 0, 1);
    }
    // Draw-list shapes do not move the cursor, so this reserves their space: 15 cells and 14 gaps.
    ImGui::Dummy(ImVec2(15 * cell + 14 * 4, cell));
  }
  // When stretching, fills the space down to the 32-high buttons so that they sit at the bottom,
  // with at least 16 above them.
  const float gap = lmk_save_tile_stretch ? std::max(16.0f, ImGui::GetContentRegionAvail().y - 32) : 16;
  ImGui::Dummy(ImVec2(0, gap));
  const float half = (ImGui::GetContentRegionAvail().x - st->small_gap) / 2;
  if (ImGui::Button("Browse", ImVec2(half, 32))) {
    lmk_file_pick_open(l, "Select memory card image", {"*.mcd", "*.mcr", "*.mc"}, "PS1 memory card (.mcd .mcr .mc)",
                       [l, slot](const char* picked) {
                         // Slot is captured by value, so it stays correct after this function
                         // returns; the launcher must still exist. A null path changes nothing.
                         if (picked) lmk_memcard_set_text(l, slot, picked);
                       });
  }
  ImGui::SameLine(0, st->small_gap);
  if (ImGui::Button("New", ImVec2(half, 32))) {
    lmk_file_pick_save(l, "Create new memory card", {"*.mcd", "*.mcr", "*.mc"}, "PS1 memory card (.mcd)",
                       [l, slot](const char* picked) {
                         if (picked) lmk_memcard_set_path(l, slot, picked);
                       });
  }
  ImGui::PopStyleVar();
  ImGui::PopID();
}

// BIOS row for launchers that name their own BIOS. A chosen path is shown as it is; without one,
// the text says whether a file was found automatically.
void lmk_page_bios(LmkLauncher* l, const LmkPageStyle* style) {
  if (!l || !style) return;
  const LmkPageStyle* st = style;
  const bool chosen = l->settings.bios_path[0] != 0;
  const char* name = lmk_str_or_empty(l->bios_name);
  bios_label_and_path(st, chosen ? l->settings.bios_path : l->bios.satisfied ? "Found automatically" : "Not selected",
                      chosen, 120);
  same_line_right(120);
  if (ImGui::Button("Select BIOS...", ImVec2(120, 34))) {
    char title[160];
    snprintf(title, sizeof title, "Select %s", name);
    lmk_bios_pick(l, title, false);
  }
  char status[300];
  if (l->bios.status[0])
    lmk_copy_text(status, sizeof status, l->bios.status);
  else
    snprintf(status, sizeof status, "%s %s", name, l->bios.satisfied ? "OK" : "required");
  // Satisfied alone is not enough for the ok colour: a rejected file still shows as a warning.
  wrapped(l->bios.satisfied && !l->bios.rejected ? st->ok : st->warning, status);
  if (!chosen) return;
  // An empty path drops the selection. The button is reached just when a path is set.
  if (ImGui::Button("Clear", ImVec2(0, 34))) lmk_bios_select(l, "");
  char help[300];
  snprintf(help, sizeof help, "Forget this file and look for %s automatically (beside the game, then in bios/).", name);
  tooltip(help);
}

void lmk_page_system_settings(LmkLauncher* l, const LmkPageStyle* style) {
  if (!l || !style) return;
  const LmkPageStyle* st = style;
  lmk_section_header("SYSTEM");
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14, 8));
  if (named(l->bios_name)) {
    lmk_page_bios(l, st);
    // The early return needs its own pop to match the padding pushed above.
    ImGui::PopStyleVar();
    return;
  }
  const bool gba = platform_is(l, "gba");
  const bool psx = platform_is(l, "psx");
  const bool chosen = l->settings.bios_path[0] != 0;
  // Taken before the label is drawn; bios_indent measures from it on the second row.
  const float start = ImGui::GetCursorPosX();
  bios_label_and_path(st, chosen ? l->settings.bios_path : gba ? "Retail GBA BIOS required" : "OpenBIOS", chosen, 96);
  same_line_right(96);
  if (ImGui::Button("Browse", ImVec2(96, 34)))
    lmk_bios_pick(l, gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file", false);
  // On psx the reset button is present even with nothing chosen, but disabled. Other platforms get
  // Clear once a path is set.
  if (psx) {
    psx_bios_line(l, st, chosen, start);
  } else if (chosen) {
    bios_indent(st, start);
    if (ImGui::Button("Clear", ImVec2(0, 34))) lmk_bios_select(l, "");
    tooltip(gba ? "Remove this selection. A retail GBA BIOS is required before the game can launch."
                : "Stop using this BIOS and go back to the one included with this build.");
  }
  ImGui::PopStyleVar();
}

void lmk_page_solar_sensor(LmkLauncher* l, const LmkPageStyle* style) {
  if (!l || !style) return;
  const LmkPageStyle* st = style;
  LmkSettings& s = l->settings;
  lmk_section_header("SOLAR SENSOR");
  // Sampled before the two buttons, so a click changes which rows follow from the next frame.
  const bool fixed = s.solar_light_source != 0;

  solar_label(st, "Light source");
  same_line_right(96 * 2 + st->small_gap);
  if (ImGui::Button(fixed ? "Live" : "Live \xE2\x9C\x93", ImVec2(96, 28))) lmk_set_solar_fixed(l, 0);
  tooltip("Read the current sunlight where you are.");
  ImGui::SameLine(0, st->small_gap);
  if (ImGui::Button(fixed ? "Fixed \xE2\x9C\x93" : "Fixed", ImVec2(96, 28))) lmk_set_solar_fixed(l, 1);
  tooltip("Hold a chosen level. Makes no network request.");
  row_gap();

  if (fixed) {
    solar_label(st, "Level");
    same_line_right(200);
    ImGui::SetNextItemWidth(200);
    // The slider works on a copy, and the setter runs just in frames where the value changed.
    int level = s.solar_fixed_level;
    if (ImGui::SliderInt("##solarlevel", &level, 0, 8, "%d / 8")) lmk_solar_level_set(l, level);
    // The location and full-sun rows below belong to the live source, so a fixed level ends the
    // page here.
    return;
  }

  solar_text_row(l, st,
                 {"Postal code", "Edit", "Save", "Cancel", "##solarzip", 80, &g_zip_editing, g_zip_edit,
                  sizeof g_zip_edit, s.solar_postal_code, "(not set \xE2\x80\x94 sensor stays dark)",
                  lmk_set_solar_postal_code});
  row_gap();
  // ImGui does not display text after ##, so these buttons read the same as the postal row's while
  // keeping separate ids.
  solar_text_row(l, st,
                 {"Country", "Edit##cc", "Save##cc", "Cancel##cc", "##solarcc", 60, &g_country_editing, g_country_edit,
                  sizeof g_country_edit, s.solar_country_code, "us", lmk_set_solar_country});
  row_gap();
  solar_label(st, "Full sun");
  same_line_right(200);
  ImGui::SetNextItemWidth(200);
  // A stored value below 1 counts as unset and shows as 900. Nothing is written back until the
  // slider is moved.
  int full_sun = s.solar_full_sun < 1 ? 900 : s.solar_full_sun;
  if (ImGui::SliderInt("##solarfullsun", &full_sun, 300, 1200, "%d W/m\xC2\xB2")) lmk_set_solar_full_sun(l, full_sun);
  tooltip("Irradiance that reads as a full gauge. Lower it in winter or at high latitude.");
}
