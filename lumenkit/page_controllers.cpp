// lumenkit/page_controllers.cpp — controller list, player card, pak panels,
// input sources and the hotkey table.
#include "lumenkit/page_controllers.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "lumenkit/binds_dispatch.h"
#include "lumenkit/launcher_options.h"
#include "lumenkit/launcher_ports.h"
#include "lumenkit/lmk_ini.h"
#include "lumenkit/lmk_picker.h"
#include "lumenkit/page_widgets.h"
#include "lumenkit/system_files.h"

// Draws the controller page in Dear ImGui's immediate mode, rebuilding the widgets from the
// launcher state on every call. The page entry point settles which player tab is selected, draws
// that player's card and, when the port holds a pak with a panel, places that panel beside or
// below the card. The card's combo gets its gamepad rows from a list built afresh out of connected
// pads, stored pads and player settings. Choices go to the assign, pak and hotkey helpers, and
// later frames show the outcome. Tab selection is shared through a global, and the hotkey table is
// drawn separately.
const LmkPakKind lmk_pak_kinds[2] = {
    {0, "None", nullptr},
    {1, "Transfer Pak", lmk_page_tpak_cartridge},
};

// Starts without a texture, as do the two pictures below. Until one is filled in, the card shows
// an outlined box in its place.
LmkImage lmk_controller_image = {};
LmkImage lmk_controller_dpad_image = {};
LmkImage lmk_controller_analog_image = {};
// Zero-based and kept between frames. The tab buttons write it, and the controller list sets it
// back to 0 when it falls outside the current player count.
int lmk_selected_player_tab = 0;

namespace {

const LmkPageStyle kNoStyle = {};

// Tries the caller's style, then the current global one, then an all-zero one, so callers can use
// the result without a null check.
const LmkPageStyle* style_or_current(const LmkPageStyle* style) {
  if (style) return style;
  return lmk_current_style ? lmk_current_style : &kNoStyle;
}

// A null launcher, platform or id counts as no match, so callers can test a platform without
// checking first.
bool on(const LmkLauncher* l, const char* id) {
  return l && l->platform && l->platform->id && strcmp(l->platform->id, id) == 0;
}

// Keeps player indexes in 0..7 before they reach the per-player settings arrays: -1 becomes 0 and
// 9 becomes 7.
int clamp_player(int p) { return p < 0 ? 0 : p > 7 ? 7 : p; }

// A pad without a name of its own is listed as "Controller".
const char* source_label(const char* name) {
  return !name || !name[0] || strcmp(name, "Gamepad") == 0 ? "Controller" : name;
}

// Returns a pointer into the global pad array, not a copy. A null or empty identifier matches
// nothing, and of several pads sharing an identifier the first is returned.
const LmkConnectedPad* connected_pad(const char* identifier) {
  if (!identifier || !identifier[0]) return nullptr;
  for (i32 i = 0; lmk_connected_pads && i < lmk_connected_pad_count; i++)
    if (strcmp(lmk_connected_pads[i].identifier, identifier) == 0) return &lmk_connected_pads[i];
  return nullptr;
}

// Collects sources without repeats. The first add for an identifier wins, so the order of the add
// calls decides both the display order and which label is kept.
struct SourceBuilder {
  std::vector<LmkInputSource> list;
  bool listed(const char* identifier) const {
    for (const LmkInputSource& e : list)
      if (strcmp(e.identifier, identifier) == 0) return true;
    return false;
  }
  void add(const char* identifier, const char* label, i32 instance_id, bool connected) {
    // Entries past the size limit are dropped silently, as are those with no identifier.
    if (!identifier || !identifier[0] || listed(identifier) || list.size() >= kLmkInputSourceMax) return;
    // The caption, taken and selected fields stay zeroed here; lmk_input_source_list fills them
    // once the list is complete.
    LmkInputSource e{};
    lmk_copy_text(e.identifier, sizeof e.identifier, identifier);
    lmk_copy_text(e.label, sizeof e.label, label);
    e.instance_id = instance_id;
    e.connected = connected;
    list.push_back(e);
  }
};

// Unlike the other platforms, lists each connected pad even when identifiers repeat, and marks
// none as taken by another player.
std::vector<LmkInputSource> nes_sources(const LmkLauncher* l, int p) {
  std::vector<LmkInputSource> list;
  for (i32 i = 0; lmk_connected_pads && i < lmk_connected_pad_count; i++) {
    const LmkConnectedPad& pad = lmk_connected_pads[i];
    LmkInputSource e{};
    lmk_copy_text(e.identifier, sizeof e.identifier, pad.identifier);
    lmk_copy_text(e.label, sizeof e.label, pad.name);
    lmk_copy_text(e.caption, sizeof e.caption, pad.name);
    e.instance_id = pad.instance_id;
    e.connected = true;
    // The stored device is the pad's instance id plus 1, which leaves 0 free to mean that none is
    // stored. A pad with instance id 3 is selected when the value is 4; with 0, the identifier
    // decides, and pads sharing it all show as selected.
    const i32 device = l->settings.gamepad_device[p];
    e.selected = l->settings.source[p] == 2 &&
                 (device != 0 ? device == pad.instance_id + 1 : strcmp(l->settings.gamepad_guid[p], pad.identifier) == 0);
    list.push_back(e);
  }
  return list;
}

// Offers the pads known to the binding store, so that a player can pick one that is not plugged
// in. Connected pads that are not stored are added later by the caller.
void add_stored_psx_pads(const LmkLauncher* l, int p, SourceBuilder& b) {
  const int count = lmk_binds_psx_pad_count();
  for (int i = 0; i < count; i++) {
    char id[40] = {}, name[64] = {};
    if (!lmk_binds_psx_pad_at(i, id, sizeof id, name, sizeof name)) continue;
    const LmkConnectedPad* pad = connected_pad(id);
    // The live name replaces the stored one only if the stored name is not custom and the live
    // name says more than "Gamepad".
    if (pad && !lmk_binds_psx_pad_custom(id) && pad->name[0] && strcmp(pad->name, "Gamepad") != 0)
      lmk_copy_text(name, sizeof name, pad->name);
    b.add(id, source_label(name), pad ? pad->instance_id : 0, pad != nullptr);
  }
  const char* own = l->settings.gamepad_guid[p];
  // Keeps the player's current pad in the list even when it is neither stored nor connected;
  // otherwise the active choice would have no row.
  if (l->settings.source[p] == 2 && own[0] && !b.listed(own)) {
    const LmkConnectedPad* pad = connected_pad(own);
    // The instance remembered for the player comes first, then that of the connected pad; 0 is
    // used when neither is known.
    const i32 instance = l->pad_instance[p] ? l->pad_instance[p] : pad ? pad->instance_id : 0;
    b.add(own, source_label(l->pad_name[p]), instance, pad != nullptr);
  }
}

}  // namespace

const LmkPakKind& lmk_pak_kind_of(const LmkLauncher* l, int port) {
  // Reduces the pak state to row 0 or 1, so the index stays inside the two-row table.
  return lmk_pak_kinds[lmk_pak_state(l, port) ? 1 : 0];
}

// Builds a new list on each call, so the result belongs to the caller and does not follow later
// changes. A null launcher gives an empty list.
std::vector<LmkInputSource> lmk_input_source_list(const LmkLauncher* l, int player) {
  if (!l) return {};
  const int p = clamp_player(player);
  if (on(l, "nes")) return nes_sources(l, p);
  SourceBuilder b;
  if (on(l, "psx")) add_stored_psx_pads(l, p, b);
  // Runs after the stored pads, so a pad that is both stored and connected keeps its stored row
  // and is not added twice.
  for (i32 i = 0; lmk_connected_pads && i < lmk_connected_pad_count; i++) {
    const LmkConnectedPad& pad = lmk_connected_pads[i];
    b.add(pad.identifier, source_label(pad.name), pad.instance_id, true);
  }
  const int players = lmk_player_count(l);
  for (LmkInputSource& e : b.list) {
    // A source is taken when another player uses a gamepad (source 2) with the same identifier.
    // Two pads that share an identifier therefore count as one here: assigning either blocks the
    // row for the other players.
    for (int q = 0; q < players && !e.taken; q++)
      e.taken = q != p && l->settings.source[q] == 2 && strcmp(l->settings.gamepad_guid[q], e.identifier) == 0;
    if (e.connected)
      lmk_copy_text(e.caption, sizeof e.caption, e.label);
    else
      snprintf(e.caption, sizeof e.caption, "%s %s", e.label, "(disconnected)");
    e.selected = l->settings.source[p] == 2 && strcmp(l->settings.gamepad_guid[p], e.identifier) == 0;
  }
  return b.list;
}

// Returns a zero-based seat; the player card adds 1 for display. The live session status is asked
// first, then the roster is searched by player name, and 0 is the last resort.
int lmk_netplay_seat(const LmkLauncher* l) {
  const LmkNetplaySession* s = l ? l->netplay_session : nullptr;
  if (!s || !s->context) return 0;
  LmkNetplayStatus status{};
  // State 0 or a negative seat does not count as an answer, so the search moves on to the roster.
  if (s->status && s->status(s->context, &status) && status.state != 0 && status.seat >= 0) return status.seat;
  // The name from the settings takes precedence; the session's own name is used only when that one
  // is empty.
  const char* name = l->settings.player_name[0] ? l->settings.player_name : nullptr;
  if (!name && s->own_name) name = s->own_name(s->context);
  if (name && name[0] && s->roster_count && s->roster_row) {
    const int count = s->roster_count(s->context);
    for (int i = 0; i < count; i++) {
      LmkNetplayRosterRow row{};
      if (!s->roster_row(s->context, i, &row)) continue;
      // The callback filled this buffer, so it is terminated here before strcmp reads it.
      row.name[sizeof row.name - 1] = 0;
      // A matching row without a seat of its own uses its position: row 2 with seat -1 gives 2.
      if (strcmp(row.name, name) == 0) return row.seat < 0 ? i : row.seat;
    }
  }
  if (s->reset) s->reset(s->context);
  return 0;
}

// Bit i stands for hotkey action i. Without a platform the mask is 2047, actions 0 to 10; a solar
// sensor adds bits 11 to 13, giving 16383. The final AND drops bits that have no action, and its
// shift needs kLmkHotkeyActions to be below 32.
u32 lmk_hotkey_mask(const LmkLauncher* l) {
  u32 mask = l && l->platform ? (u32)l->platform->hotkey_mask : 2047u;
  if (l && l->solar_sensor) mask |= (1u << 11) | (1u << 12) | (1u << 13);
  if (l && l->open_launcher_hotkey) mask |= 1u << 16;
  return mask & ((1u << kLmkHotkeyActions) - 1);
}

// ---- input sources ------------------------------------------------------------------

void lmk_page_input_sources(LmkLauncher* l, int player) {
  if (!l) return;
  const int p = clamp_player(player);
  const bool psx = on(l, "psx");
  const i32 source = l->settings.source[p];
  // Source values are 0 for none, 1 for keyboard and 2 for gamepad. On PlayStation each assignment
  // made here is followed by a refresh of the bindings.
  if (ImGui::Selectable("None", source == 0)) {
    lmk_assign_port_device(l, p, 0, 0, nullptr, nullptr);
    if (psx) lmk_binds_refresh_all(l);
  }
  // Only the first player can combine keyboard and mouse. For that player the keyboard row splits
  // in two, and the helper it calls takes no player number.
  if (!l->mouse_supported || p != 0) {
    if (ImGui::Selectable("Keyboard", source == 1)) {
      lmk_assign_port_device(l, p, 1, 0, nullptr, nullptr);
      if (psx) lmk_binds_refresh_all(l);
    }
  } else {
    const bool mouse = l->settings.keyboard_with_mouse != 0;
    if (ImGui::Selectable("Keyboard + Mouse", source == 1 && mouse)) lmk_assign_keyboard_mouse(l, 1);
    if (ImGui::Selectable("Keyboard", source == 1 && !mouse)) lmk_assign_keyboard_mouse(l, 0);
  }

  const std::vector<LmkInputSource> list = lmk_input_source_list(l, p);
  if (list.empty()) {
    ImGui::BeginDisabled();
    ImGui::Selectable("(no gamepad connected)", false);
    ImGui::EndDisabled();
    return;
  }
  for (size_t i = 0; i < list.size(); i++) {
    const LmkInputSource& e = list[i];
    // Captions can repeat when two pads have the same name. The row index keeps their ImGui ids
    // apart, so a click reaches the right row.
    ImGui::PushID((int)i);
    ImGui::BeginDisabled(e.taken);
    const bool chosen = ImGui::Selectable(e.caption, e.selected) && !e.taken;
    ImGui::EndDisabled();
    ImGui::PopID();
    if (!chosen) continue;
    // The label and identifier point into the local list, which stays unchanged while the
    // assignment rewrites the settings but is gone once this function returns.
    lmk_assign_port_device(l, p, 2, e.instance_id, e.label, e.identifier);
    if (psx) {
      lmk_binds_psx_pad_name(l, p);
      lmk_binds_refresh_all(l);
    } else if (on(l, "snes")) {
      // The port number passed here counts from 1, so player 0 loads port 1.
      lmk_binds_snes_load_port(l, p + 1);
      lmk_binds_refresh_all(l);
    } else if (on(l, "n64")) {
      lmk_binds_refresh_all(l);
    }
  }
}

// ---- controller list ---------------------------------------------------------------------

void lmk_page_player_tabs(LmkLauncher* l, const LmkPageStyle* style, int count) {
  if (!l || count < 1) return;
  const LmkPageStyle* st = style_or_current(style);
  const float avail = ImGui::GetContentRegionAvail().x;
  // Shares the row after taking out the 4-pixel gaps, with a cap of 120 per tab. Four tabs in 412
  // pixels get (412 - 12) / 4 = 100 each; in 1000 pixels they stop at 120.
  const float w = std::min(120.0f, (avail - (float)(count - 1) * 4) / (float)count);
  for (int i = 0; i < count; i++) {
    if (i) ImGui::SameLine(0, 4);
    const bool selected = i == lmk_selected_player_tab;
    if (selected) {
      lmk_push_button_colors(st->accent, st->accent, st->accent, st->active_tab_text);
    } else {
      // The count comes from the caller, so the index is checked before the settings are read;
      // tabs beyond kLmkPlayers look unconnected.
      const bool connected = i < kLmkPlayers && l->settings.source[i] != 0;
      lmk_push_button_colors(st->button, st->button_hovered, st->accent,
                             connected ? st->connected_tab_text : st->dim_text);
    }
    char caption[48];
    // ImGui takes the id from the "###" part alone, so the button keeps its identity if the
    // visible caption changes.
    snprintf(caption, sizeof caption, "%s %d###ptab%d", "PLAYER", i + 1, i);
    if (ImGui::Button(caption, ImVec2(w, 30))) lmk_selected_player_tab = i;
    ImGui::PopStyleColor(4);
  }
}

void lmk_page_controller_list(LmkLauncher* l, const LmkPageStyle* style) {
  // Draws nothing at all, not even the tabs, when the pak pages are shown separately.
  if (!l || l->pak_pages_separate) return;
  const LmkPageStyle* st = style_or_current(style);
  const int n = std::clamp(lmk_player_count(l), 1, 8);
  // The player count can shrink while a higher tab is selected, so the index is corrected before
  // anything uses it.
  if (lmk_selected_player_tab < 0 || lmk_selected_player_tab >= n) lmk_selected_player_tab = 0;
  // Copied before the tabs are drawn. A click on a tab therefore shows from the next frame, and
  // the card and pak panel of this frame belong to the same player.
  const int tab = lmk_selected_player_tab;
  if (n > 1) {
    lmk_page_player_tabs(l, st, n);
    ImGui::Dummy(ImVec2(0, st->small_gap));
  }
  const float avail = ImGui::GetContentRegionAvail().x;
  const bool has_port = tab < lmk_port_count(l);
  // Two columns need at least 300 pixels each plus the gap. With a gap of 20, 620 pixels gives two
  // halves of 300, while 619 stacks the panels at full width. The test looks at the port, not the
  // pak, so inserting a pak does not resize the card.
  const bool halved = has_port && avail >= st->label_gap + 600;
  const float w = halved ? (avail - st->label_gap) / 2 : avail;

  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  const bool open = ImGui::BeginChild("pc", ImVec2(w, 0), ImGuiChildFlags_AutoResizeY);
  // BeginChild has already used the colour, so it is popped at once; otherwise the bordered card
  // inside would also become transparent.
  ImGui::PopStyleColor();
  if (open) lmk_page_player_card(l, st, tab, w);
  // ImGui requires EndChild even when BeginChild returned false, so it stays outside the
  // condition.
  ImGui::EndChild();

  if (!has_port || !lmk_pak_kind_of(l, tab).panel) return;
  if (halved)
    ImGui::SameLine(0, st->label_gap);
  else
    ImGui::Dummy(ImVec2(0, st->label_gap));
  lmk_page_pak(l, st, tab, w);
}

// ---- player card ----------------------------------------------------------------------------

namespace {

const LmkImage& card_picture(const LmkLauncher* l, int p) {
  const LmkPlatform* pf = l->platform;
  if (!pf || !pf->second_controller_picture) return lmk_controller_image;
  const bool type_table = pf->port_types && pf->port_type_count > 0;
  // The d-pad picture is for controller type 2, and also for a keyboard player where the platform
  // has no port type table. With such a table the type alone decides.
  const bool dpad = l->settings.controller_type[p] == 2 || (l->settings.source[p] == 1 && !type_table);
  return dpad ? lmk_controller_dpad_image : lmk_controller_analog_image;
}

void draw_card_picture(const LmkImage& image, const LmkPageStyle* st) {
  const float box_w = 120, box_h = 78;
  float w = box_w, h = box_h;
  const bool present = image.texture && image.width > 0 && image.height > 0;
  if (present) {
    // The smaller ratio fits the picture into 120 x 78 without distortion: a 240 x 240 image
    // scales by 0.325 to 78 x 78.
    const float scale = std::min(box_w / (float)image.width, box_h / (float)image.height);
    w = (float)image.width * scale;
    h = (float)image.height * scale;
  }
  const float avail = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - w) / 2));
  if (present) {
    ImGui::Image(ImTextureRef((ImTextureID)(uintptr_t)image.texture), ImVec2(w, h));
    return;
  }
  // The position is read before Dummy moves the cursor on, so the outline lands on the space that
  // Dummy reserves.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(w, h));
  ImGui::GetWindowDrawList()->AddRect(at, ImVec2(at.x + w, at.y + h), ImGui::GetColorU32(lmk_color(st->separator)),
                                      st->rounding);
}

// The dot and word beside "Configure", centred in width.
void draw_connection_status(bool connected, float width, const LmkPageStyle* st) {
  const char* word = connected ? "connected" : "not assigned";
  const ImVec4 colour = lmk_color(connected ? st->ok : st->dim_text);
  const float radius = 5, gap = 6;
  const ImVec2 text = ImGui::CalcTextSize(word);
  const float total = radius * 2 + gap + text.x;
  const float height = 32;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float x = at.x + std::max(0.0f, (width - total) / 2);
  const ImVec2 centre(x + radius, at.y + height / 2);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (connected)
    dl->AddCircleFilled(centre, radius, ImGui::GetColorU32(colour));
  else
    dl->AddCircle(centre, radius, ImGui::GetColorU32(colour), 0, 1.5f);
  dl->AddText(ImVec2(x + radius * 2 + gap, at.y + (height - text.y) / 2), ImGui::GetColorU32(colour), word);
  // Draw list shapes take no room in the layout, so this reserves it. The minimum of 1 keeps the
  // width positive in a very narrow card.
  ImGui::Dummy(ImVec2(std::max(width, 1.0f), height));
}

}  // namespace

void lmk_page_player_card(LmkLauncher* l, const LmkPageStyle* style, int player, float width) {
  if (!l) return;
  const LmkPageStyle* st = style_or_current(style);
  const int p = clamp_player(player);
  char id[16];
  snprintf(id, sizeof id, "player%d", p);
  if (ImGui::BeginChild(id, ImVec2(width, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
    char title[48];
    // Only the first player's card shows the netplay seat, so seat 2 reads "PLAYER 3 / NETPLAY".
    if (p == 0 && l->netplay)
      snprintf(title, sizeof title, "%s %d / %s", "PLAYER", lmk_netplay_seat(l) + 1, "NETPLAY");
    else
      snprintf(title, sizeof title, "%s %d", "PLAYER", p + 1);
    lmk_section_header(title);

    draw_card_picture(card_picture(l, p), st);
    ImGui::Dummy(ImVec2(0, 6));
    if (l->port_types_offered && l->port_type_selectable) {
      lmk_controller_type_buttons(l, st, p, ImGui::GetContentRegionAvail().x);
      ImGui::Dummy(ImVec2(0, 6));
    }

    // In ImGui a tiny negative width stretches the next item to the right edge.
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (ImGui::BeginCombo("##src", lmk_str_or_empty(lmk_port_device_label(l, p)))) {
      // Runs only while the combo is open, so the source list is not built for a closed one.
      lmk_page_input_sources(l, p);
      ImGui::EndCombo();
    }
    ImGui::Dummy(ImVec2(0, 4));

    const float half = (ImGui::GetContentRegionAvail().x - st->small_gap) / 2;
    if (ImGui::Button("Configure", ImVec2(half, 32))) lmk_hotkey_pad_select(l, p);
    ImGui::SameLine(0, st->small_gap);
    // "connected" here means that a source is assigned. A keyboard counts, and so does an assigned
    // gamepad that is currently unplugged.
    draw_connection_status(l->settings.source[p] != 0, half, st);

    if (p < lmk_port_count(l)) {
      ImGui::Dummy(ImVec2(0, 6));
      lmk_pak_kind_combo(l, p, ImGui::GetContentRegionAvail().x);
    }
  }
  ImGui::EndChild();
}

// ---- pak panels --------------------------------------------------------------------------------

void lmk_page_pak(LmkLauncher* l, const LmkPageStyle* style, int port, float width) {
  if (!l) return;
  const LmkPakKind& kind = lmk_pak_kind_of(l, port);
  char outer[16], inner[16];
  snprintf(outer, sizeof outer, "pk%d", port);
  snprintf(inner, sizeof inner, "pak%d", port);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  const bool open = ImGui::BeginChild(outer, ImVec2(width, 0), ImGuiChildFlags_AutoResizeY);
  ImGui::PopStyleColor();
  if (open) {
    if (ImGui::BeginChild(inner, ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
      ImGui::PushID(port);
      lmk_player_header(port, kind.name);
      // The style is passed on unresolved and may be null, so a panel has to apply its own
      // fallback. A kind without a panel shows just the header.
      if (kind.panel) kind.panel(l, style, port);
      ImGui::PopID();
    }
    ImGui::EndChild();
  }
  ImGui::EndChild();
}

namespace {

// Returns a pointer into the given path, which must not be null. Both slash styles count, so
// "roms\\gb/a.gb" gives "a.gb", and a path ending in a slash gives an empty name.
const char* file_name_of(const char* path) {
  const char* name = path;
  for (const char* c = path; *c; c++)
    if (*c == '/' || *c == '\\') name = c + 1;
  return name;
}

void fitted_text(const char* text, float width, const float colour[4]) {
  char cut[512];
  lmk_fit_text(text, width, cut, sizeof cut);
  // The text goes through "%s" because file names and titles may contain percent signs.
  ImGui::TextColored(lmk_color(colour), "%s", cut);
}

}  // namespace

void lmk_page_tpak_cartridge(LmkLauncher* l, const LmkPageStyle* style, int port) {
  if (!l || port < 0 || port > 3) return;
  const LmkPageStyle* st = style_or_current(style);
  const float w = std::min(ImGui::GetContentRegionAvail().x, 420.0f);
  // The text column starts 100 pixels in, to the right of the cartridge picture, and takes what is
  // left: 320 of 420. It never drops below 80, even if that overflows a narrow panel.
  const float t = std::max(80.0f, w - 100);
  // The layout below is placed by offsets from this point, so each SetCursorPos is independent of
  // the size of the item drawn before it.
  const ImVec2 origin = ImGui::GetCursorPos();
  const float x = origin.x, y = origin.y;
  const char* cart = l->settings.pak_path[port];
  const bool has_cart = cart[0] != 0;
  const bool inspected = l->pak_inspected[port] != 0;
  const LmkPakInfo& info = l->pak_info[port];

  const LmkImage& art = lmk_gb_cart_image;
  if (art.texture && art.width > 0 && art.height > 0) {
    const float scale = std::min(88.0f / (float)art.width, 112.0f / (float)art.height);
    ImGui::Image(ImTextureRef((ImTextureID)(uintptr_t)art.texture),
                 ImVec2((float)art.width * scale, (float)art.height * scale));
  } else {
    ImGui::Dummy(ImVec2(88, 112));
  }

  int icon = 0;
  // Only kinds 1 to 4 of an inspected cartridge pick an icon of their own; everything else stays
  // at icon 0, which also bounds the array index.
  if (has_cart && inspected && info.icon_kind >= 1 && info.icon_kind <= 4) icon = info.icon_kind;
  ImGui::SetCursorPos(ImVec2(x + 100, y));
  lmk_image_small(&lmk_pak_icons[icon], 28, 28);

  const char* title = "Empty";
  // The title found by inspection is preferred; until there is one, the file name stands in.
  if (has_cart) title = inspected && info.title[0] ? info.title : file_name_of(cart);
  ImGui::SetCursorPos(ImVec2(x + 132, y + 2));
  fitted_text(title, t - 32, has_cart ? st->connected_tab_text : st->dim_text);

  char second[96];
  // The ID is shown only together with a save text. The bytes C2 B7 are the UTF-8 middle dot
  // between the two.
  if (!has_cart)
    snprintf(second, sizeof second, "%s", "No cartridge");
  else if (inspected && info.save_text[0] && info.id_text[0])
    snprintf(second, sizeof second, "%s  \xC2\xB7  ID %s", info.save_text, info.id_text);
  else if (inspected && info.save_text[0])
    snprintf(second, sizeof second, "%s", info.save_text);
  else
    snprintf(second, sizeof second, "%s", "No save data");
  ImGui::SetCursorPos(ImVec2(x + 132, y + 2 + ImGui::GetFontSize() + 4));
  fitted_text(second, t - 32, st->dim_text);

  ImGui::SetCursorPos(ImVec2(x + 100, y + 48));
  if (ImGui::Button(has_cart ? "Change cartridge..." : "Insert cartridge...", ImVec2(t, 28))) {
    lmk_file_pick_open(l, "Select Game Boy cartridge", {"*.gb", "*.gbc"}, "Game Boy cartridge (.gb .gbc)",
                       [l, port](const char* path) {
                         // A null path leaves the current cartridge in place.
                         if (path) lmk_pak_set_path(l, port, path);
                       });
  }
  if (has_cart) {
    ImGui::SetCursorPos(ImVec2(x + 100, y + 80));
    if (ImGui::Button("Remove", ImVec2(t, 26))) {
      lmk_pak_clear(l, port);
      // The pak stays in the port without its cartridge.
      if (!lmk_pak_state(l, port)) lmk_pak_toggle(l, port);
    }
  }
  ImGui::SetCursorPos(ImVec2(x, y + 122));
  // Read again rather than using has_cart, because the Remove button above may have cleared the
  // path during this same frame.
  if (!l->settings.pak_path[port][0]) {
    // Moving the cursor alone does not extend the window's content in ImGui. The empty item makes
    // the auto-sized panel include the space down to here.
    ImGui::Dummy(ImVec2(0, 0));
    return;
  }

  ImGui::TextColored(lmk_color(st->dim_text), "%s", "Battery save");
  const char* save = l->settings.second_pak_path[port];
  char cut[512];
  lmk_fit_text(save[0] ? file_name_of(save) : "Default (runtime chooses)", w, cut, sizeof cut);
  ImGui::TextUnformatted(cut);
  const float bw = (w - st->small_gap) / 2;
  if (ImGui::Button("Browse save...", ImVec2(bw, 26))) {
    lmk_file_pick_open(l, "Select battery save", {"*.srm"}, "Game Boy battery save (.srm)",
                       [l, port](const char* path) {
                         if (path) lmk_pak_set_extra_path(l, port, path);
                       });
  }
  ImGui::SameLine(0, st->small_gap);
  // An empty path selects the default, which matches how an empty save path is labelled above.
  if (ImGui::Button("Use default", ImVec2(bw, 26))) lmk_pak_set_extra_path(l, port, "");
}

// ---- hotkeys ------------------------------------------------------------------------------------

void lmk_page_hotkeys_list(LmkLauncher* l, const LmkPageStyle* style) {
  if (!l) return;
  const LmkPageStyle* st = style_or_current(style);
  lmk_section_header("HOTKEYS");
  const u32 mask = lmk_hotkey_mask(l);
  float widest = 0;
  // Measures only the actions that are shown, so a long name of a hidden action does not push the
  // buttons away.
  for (int i = 0; i < kLmkHotkeyActions; i++)
    if (mask & (1u << i)) widest = std::max(widest, ImGui::CalcTextSize(lmk_hotkey_action_name(i)).x);
  // Allows one column per 280 pixels, between one and three: 200 pixels gives 1, 700 gives 2 and
  // 900 gives 3.
  const int columns = std::max(1, std::min(3, (int)(ImGui::GetContentRegionAvail().x / 280)));
  // Unlike a child window, a table that did not begin must not be ended, so this returns without
  // EndTable.
  if (!ImGui::BeginTable("hk", columns)) return;
  for (int i = 0; i < kLmkHotkeyActions; i++) {
    // Hidden actions take up no cell, and i remains the real action number for the label, the
    // widget id and the capture.
    if (!(mask & (1u << i))) continue;
    ImGui::TableNextColumn();
    ImGui::PushID(i);
    const float start = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(lmk_color(st->dim_text), "%s", lmk_hotkey_action_name(i));
    ImGui::SameLine(start + widest + 16);
    // Stored before the button is drawn, because a click can start a capture in between. The
    // colour push and pop below both test this one value and so stay balanced.
    const bool listening = l->hotkey_capture && l->hotkey_action == i;
    const char* text = l->hotkey_labels[i];
    char caption[64];
    snprintf(caption, sizeof caption, "%s##hk%d", listening ? "[ press... ]" : text[0] ? text : "(unbound)", i);
    if (listening) ImGui::PushStyleColor(ImGuiCol_Text, lmk_color(st->accent));
    if (ImGui::Button(caption, ImVec2(130, 0))) lmk_hotkey_capture_begin(l, i);
    if (listening) ImGui::PopStyleColor();
    ImGui::PopID();
  }
  ImGui::EndTable();
}
