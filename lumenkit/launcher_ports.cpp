// lumenkit/launcher_ports.cpp — players, ports, devices and capture.
#include "lumenkit/launcher_ports.h"

#include <cstring>

#include "lumenkit/lmk_ini.h"

namespace {

// Answers questions about a launcher's players and ports, changes a port's device and controller
// type, and switches the capture state on. All state lives in the LmkLauncher passed in. Player
// and port numbers are clamped to 0..7 before they index its arrays, while capture rows and
// actions out of range are refused. Assigning a device stores the source first and then derives
// the controller type from it. The capture functions set flags and positions; they neither wait
// for input nor read it.
int clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

bool is_psx(const LmkLauncher* l) { return l->platform && l->platform->id && strcmp(l->platform->id, "psx") == 0; }

bool has_type_table(const LmkLauncher* l) { return l->platform && l->platform->port_types && l->platform->port_type_count >= 1; }

// Port types follow the input source only where the user may choose them
// and the platform brings no table of its own.
bool types_follow_source(const LmkLauncher* l) {
  return l->port_types_offered && l->port_type_selectable && !has_type_table(l);
}

int binding_rows(const LmkLauncher* l) { return l->platform ? clamp(l->platform->row_count, 0, 24) : 12; }

}  // namespace

const char* lmk_port_device_label(const LmkLauncher* l, int player) {
  static const char* const kSources[] = {"None", "Keyboard", "Gamepad"};
  if (!l) return kSources[0];
  int p = clamp(player, 0, 7);
  int source = l->settings.source[p];
  if (source < 0) return kSources[0];
  if (source > 2) source = 2;
  // A pad is labelled by its own name, then by its identifier, then as "Gamepad". A stored name of
  // "Gamepad" is what lmk_assign_port_device writes for a null name, so the identifier is
  // preferred to it.
  if (source == 2) {
    if (l->pad_name[p][0] && strcmp(l->pad_name[p], "Gamepad") != 0) return l->pad_name[p];
    if (l->settings.gamepad_guid[p][0]) return l->settings.gamepad_guid[p];
    return kSources[2];
  }
  // Only player 0 can show the mouse, in step with lmk_assign_keyboard_mouse, which changes player
  // 0 alone.
  if (source == 1 && l->mouse_supported && p == 0)
    return l->settings.keyboard_with_mouse ? "Keyboard + Mouse" : "Keyboard";
  return kSources[source];
}

// At least 1 and at most 8: a wish for 0 gives 1 and a wish for 12 gives 8. On "psx" without
// multitap a wish for 5 gives 2.
int lmk_player_count(const LmkLauncher* l) {
  if (!l || l->players_wanted <= 0) return 1;
  int n = l->players_wanted < 8 ? l->players_wanted : 8;
  if (n > 2 && is_psx(l) && !l->settings.multitap) return 2;
  return n;
}

int lmk_port_count(const LmkLauncher* l) {
  if (!l) return 0;
  int n = l->players_wanted <= 0 ? 1 : (l->players_wanted < 8 ? l->players_wanted : 8);
  if (l->players_wanted >= 3 && is_psx(l) && !l->settings.multitap) n = 2;
  // port_limit can only lower the count, and it applies unless the platform sets
  // ports_follow_players. Six wanted players with a limit of 3 give 3; without the limit the clamp
  // below gives 4. A negative limit ends as 0 ports.
  if (!(l->platform && l->platform->ports_follow_players) && l->port_limit < n) n = l->port_limit;
  return clamp(n, 0, 4);
}

int lmk_port_binding_count(const LmkLauncher* l, int port) {
  if (!l || !l->platform) return 12;
  int rows = l->platform->row_count;
  if (has_type_table(l)) {
    // Every port of the settings has its own type (players 0..7).
    int type = l->settings.controller_type[clamp(port, 0, 7)];
    // The row count of the port's type replaces the platform's; a type that the table does not
    // hold leaves the platform's count in force.
    for (int i = 0; i < l->platform->port_type_count; i++)
      if (l->platform->port_types[i].id == type) {
        rows = l->platform->port_types[i].row_count;
        break;
      }
  }
  return clamp(rows, 0, 24);
}

bool lmk_port_has_named_pad(const LmkLauncher* l) {
  if (!l) return false;
  int p = clamp(l->selected_player, 0, 7);
  return l->settings.source[p] == 2 && l->settings.gamepad_guid[p][0];
}

void lmk_set_port_controller_type(LmkLauncher* l, int port, int type) {
  if (!l || !l->port_types_offered || !l->port_type_selectable) return;
  int p = clamp(port, 0, 7);
  // With a table, only an id listed in it is stored, and an unknown one changes nothing. Without a
  // table the types are 1 and 2, and a keyboard port accepts 2 alone, the type
  // lmk_port_type_follow_source gives it.
  if (has_type_table(l)) {
    for (int i = 0; i < l->platform->port_type_count; i++)
      if (l->platform->port_types[i].id == type) {
        l->settings.controller_type[p] = type;
        return;
      }
    return;
  }
  if (l->settings.source[p] == 1 && type != 2) return;
  l->settings.controller_type[p] = clamp(type, 1, 2);
}

// Keyboard gives type 2 and gamepad type 1; source 0 keeps the type it had. It reads
// settings.source, so the source must be stored before the call.
void lmk_port_type_follow_source(LmkLauncher* l, int player) {
  if (!l || !types_follow_source(l)) return;
  int p = clamp(player, 0, 7);
  if (l->settings.source[p] == 1) l->settings.controller_type[p] = 2;
  else if (l->settings.source[p] == 2) l->settings.controller_type[p] = 1;
}

void lmk_assign_port_device(LmkLauncher* l, int player, int source, int pad_id, const char* name,
                            const char* identifier) {
  if (!l) return;
  int p = clamp(player, 0, 7);
  l->settings.source[p] = clamp(source, 0, 2);
  if (source == 2) {
    l->pad_instance[p] = pad_id;
    // Stored one higher than the pad id, so that 0 can mean no pad: pad 0 is kept as 1, and the
    // other branch writes 0.
    l->settings.gamepad_device[p] = pad_id + 1;
    lmk_copy_text(l->pad_name[p], sizeof l->pad_name[p], name ? name : "Gamepad");
    lmk_copy_text(l->settings.gamepad_guid[p], sizeof l->settings.gamepad_guid[p], identifier);
  } else {
    l->pad_instance[p] = 0;
    l->settings.gamepad_device[p] = 0;
    l->pad_name[p][0] = 0;
    l->settings.gamepad_guid[p][0] = 0;
  }
  lmk_port_type_follow_source(l, p);
}

void lmk_assign_keyboard_mouse(LmkLauncher* l, int with_mouse) {
  if (!l || !l->mouse_supported) return;
  l->settings.source[0] = 1;
  l->pad_instance[0] = 0;
  l->settings.gamepad_device[0] = 0;
  l->pad_name[0][0] = 0;
  l->settings.gamepad_guid[0][0] = 0;
  if (types_follow_source(l)) l->settings.controller_type[0] = 2;
  l->settings.keyboard_with_mouse = with_mouse ? 1 : 0;
}

void lmk_port_revert_edits(LmkLauncher* l, int player) {
  // Without a valid snapshot there is nothing to copy back. Only the bindings return; the player's
  // source, pad and controller type stay as they are now.
  if (!l || !l->opened_in_game || !l->saved_settings_valid) return;
  int p = clamp(player, 0, 7);
  for (int block = 0; block < 2; block++)
    memcpy(l->settings.bindings[block][p], l->saved_settings.bindings[block][p], sizeof l->settings.bindings[block][p]);
}

void lmk_capture_begin_row(LmkLauncher* l, int row, int from_gamepad) {
  if (!l || row < 0 || row >= l->shortcut_row_count) return;
  l->shortcut_capture = 1;
  l->hotkey_capture = 0;
  l->listening = 1;
  l->capture_from_gamepad = from_gamepad ? 1 : 0;
  l->capture_row = row;
  l->capture_column = 0;
}

void lmk_capture_begin_camera_key(LmkLauncher* l, int action) {
  if (!l || action < 0 || action >= kLmkCameraActions) return;
  // Camera and hotkey capture run with listening off, whereas row capture turns it on; each of
  // these two also clears the other's flag.
  l->listening = 0;
  l->capture_from_gamepad = 0;
  l->hotkey_capture = 0;
  l->camera_capture = 1;
  l->camera_action = action;
}

int lmk_capture_begin_binding_mode(LmkLauncher* l, int row, int column) {
  if (!l) return 0;
  int rows = binding_rows(l);
  // A row out of range starts nothing but still returns the row count, so a caller can tell where
  // the rows end. The capture flags are then unchanged.
  if (row < 0 || row >= rows) return rows;
  l->shortcut_capture = 0;
  l->hotkey_capture = 0;
  l->binding_capture = 1;
  l->camera_capture = 0;
  l->listening = 1;
  l->capture_row = row;
  l->capture_column = column == 1 ? 1 : 0;
  l->capture_from_gamepad = 0;
  return rows;
}

int lmk_capture_begin_binding(LmkLauncher* l, int row) { return lmk_capture_begin_binding_mode(l, row, 0); }

void lmk_hotkey_capture_begin(LmkLauncher* l, int action) {
  if (!l || action < 0 || action >= kLmkHotkeyActions) return;
  l->listening = 0;
  l->camera_capture = 0;
  l->hotkey_capture = 1;
  l->hotkey_action = action;
}

int lmk_capture_begin_chain(LmkLauncher* l, int row) {
  int rows = lmk_capture_begin_binding(l, row);
  // Must come after lmk_capture_begin_binding, which resets capture_from_gamepad to 0 and would
  // undo it.
  if (l && l->listening) l->capture_from_gamepad = 1;
  return rows;
}

void lmk_capture_begin_psx_all(LmkLauncher* l) {
  if (!l || !is_psx(l)) return;
  l->capture_chain = 1;
  l->chain_waiting = 0;
  l->chain_position = 0;
  // The chain starts at row 0 and listens to the gamepad if the selected player has one with an
  // identifier, otherwise with capture_from_gamepad at 0. The chain fields are set first, and
  // starting the row does not touch them.
  if (lmk_port_has_named_pad(l)) lmk_capture_begin_chain(l, 0);
  else if (binding_rows(l) >= 1) lmk_capture_begin_binding(l, 0);
}
