// lumenkit/binds_dispatch.cpp — the per-system binding dispatch.
#include "lumenkit/binds_dispatch.h"

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_keyboard.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lumenkit/gamepad_map.h"
#include "lumenkit/gb_prefs.h"
#include "lumenkit/generic_keybinds.h"
#include "lumenkit/genesis_input.h"
#include "lumenkit/launcher_ports.h"
#include "lumenkit/lmk_ini.h"
#include "lumenkit/n64_input.h"
#include "lumenkit/nes_keybinds.h"
#include "lumenkit/pad_binds.h"
#include "lumenkit/psx_keymap.h"

namespace {

// Routes each binding request of the launcher to the module and settings file of the platform it
// is showing, then reads the result back into the label arrays the launcher holds. The files are
// the source and the labels a copy, so the functions here that change bindings generally refresh
// afterwards. Player numbers n run from 1 while the arrays and most modules count from 0. SNES pad
// profiles live in per-identifier sections of the configuration file; PlayStation and N64 pads
// share one set of routines driven by a small table of functions.
const char* platform_id(const LmkLauncher* l) { return l && l->platform && l->platform->id ? l->platform->id : nullptr; }

// A launcher without a platform or platform id matches nothing, so the tests built on this also
// cover null.
bool is(const LmkLauncher* l, const char* id) {
  const char* own = platform_id(l);
  return own && strcmp(own, id) == 0;
}

bool player_ok(int n) { return n >= 1 && n <= 8; }

const char* system_path(const char* default_name) { return lmk_binds_file(default_name); }

// "Gamepad" is treated as a placeholder, the same as having no name at all.
bool unnamed(const char* name) { return !name[0] || strcmp(name, "Gamepad") == 0; }

void set_label(char* label, const char* text) { lmk_copy_text(label, kLmkLabelSize, text); }

void set_key_label(char* label, int code) { lmk_key_label(code, label, kLmkLabelSize); }

// Indexes with n - 1 unchecked, so n must have passed a range test first.
const char* guid_of(const LmkLauncher* l, int n) { return l->settings.gamepad_guid[n - 1]; }

// Takes a long so that a huge number from a file is clamped before it is narrowed to int.
int clamp_percent(long value) { return value < 0 ? 0 : value > 100 ? 100 : (int)value; }

// Rows of the generic table shown for a platform, by their index there.
constexpr int kGenericRows[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};     // up down left right a b x y l r st sel
// Rows 2 and 3, x and y, are left out.
constexpr int kGbaRows[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};              // up down left right a b l r st sel

std::string snes_section(const char* guid) { return std::string("Controller.") + guid; }

// The test of n stands before guid_of so that an out-of-range player does not index the array.
bool snes_player(LmkLauncher* l, int n) { return is(l, "snes") && (n == 1 || n == 2) && guid_of(l, n)[0]; }

void refresh_labels_of_all(LmkLauncher* l) {
  for (int n = 1; n <= 8; n++) lmk_binds_refresh_player(l, n);
}

}  // namespace

// Codes 513 to 517 are mouse buttons, so 515 gives "Mouse3"; lower positive codes are SDL
// scancodes. Zero, negative and out-of-range codes, and scancodes SDL has no name for, read
// "(unbound)".
void lmk_key_label(int code, char* out, u64 capacity) {
  static const char* const kMouse[] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};
  const char* text = "(unbound)";
  if (code >= 513 && code <= 517) {
    text = kMouse[code - 513];
  } else if (code > 0 && code < SDL_SCANCODE_COUNT) {
    const char* name = SDL_GetScancodeName((SDL_Scancode)code);
    if (name && *name) text = name;
  }
  // Writes at most kLmkLabelSize bytes even when the caller has more room.
  lmk_copy_text(out, capacity < (u64)kLmkLabelSize ? capacity : (u64)kLmkLabelSize, text);
}

// Tells nameless pads apart by their identifier: one shorter than 8 characters is shown whole, a
// longer one by its last 8. "0123456789abcdef" ends in "89abcdef" after an ellipsis; a null or
// empty one gives plain "Controller".
void lmk_pad_fallback_name(const char* identifier, char* out, u64 capacity) {
  std::string text = "Controller";
  size_t n = identifier ? strlen(identifier) : 0;
  if (n > 0 && n < 8) text += std::string(" ") + identifier;
  else if (n >= 8) text += std::string(" \u2026") + (identifier + n - 8);
  lmk_copy_text(out, capacity, text.c_str());
}

const char* lmk_psx_input_path() {
  // Shared by all calls and rebuilt on each one; the returned pointer stays valid, but its text
  // follows the latest call.
  static char path[1024];
  path_beside(system_path("keybinds.ini"), "input.ini", path, sizeof path);
  return path;
}

const char* lmk_n64_input_path() {
  static char path[1024];
  lmk_n64_pad_ini_path(system_path("input.cfg"), path, sizeof path);
  return path;
}

bool lmk_platform_is_gameboy(const LmkLauncher* l) { return is(l, "gb") || is(l, "gbc"); }

// Rebuilds one player's labels from the platform's stored bindings without changing those. An
// unknown player, or one the platform does not have, returns with the labels as they were. The
// number of rows differs by platform: 24 for PlayStation, 18 for N64, 12 for Genesis, 8 for NES
// and Game Boy.
void lmk_binds_refresh_player(LmkLauncher* l, int n) {
  if (!platform_id(l) || !player_ok(n)) return;
  int p = n - 1;
  if (is(l, "psx")) {
    const char* path = system_path("keybinds.ini");
    for (int row = 0; row < 24; row++) {
      // The last argument is the slot: 0 is the main key, 1 the alternative one.
      set_key_label(l->key_labels[p][row], lmk_psx_keymap_get(path, p, row, 0));
      set_key_label(l->key_labels_alt[p][row], lmk_psx_keymap_get(path, p, row, 1));
      lmk_psx_pad_binding_text(lmk_psx_input_path(), guid_of(l, n), row, l->pad_labels[p][row], kLmkLabelSize);
    }
  } else if (is(l, "nes")) {
    // While opened in a game, the NES labels already in the launcher are kept and the file is not
    // consulted.
    if (l->opened_in_game) return;
    for (int row = 0; row < 8; row++)
      set_key_label(l->key_labels[p][row], lmk_nes_keybind_get(system_path("keybinds.ini"), p, row));
  } else if (is(l, "genesis")) {
    const char* path = system_path("settings.ini");
    for (int row = 0; row < 12; row++) {
      set_key_label(l->key_labels[p][row], lmk_genesis_key_get(path, p, row));
      i32 kind = 0, index = 0, sign = 0;
      lmk_genesis_pad_get(path, p, row, &kind, &index, &sign);
      // Stays as it is when kind is neither 1 (button) nor 2 (axis), or when SDL has no name for
      // the button.
      char text[kLmkLabelSize] = "(unbound)";
      if (kind == 1) {
        const char* name = SDL_GetGamepadStringForButton((SDL_GamepadButton)index);
        if (name && *name) lmk_copy_text(text, sizeof text, name);
      } else if (kind == 2) {
        const char* name = SDL_GetGamepadStringForAxis((SDL_GamepadAxis)index);
        // An axis is bound by direction: the left stick's x axis with sign -1 reads "leftx-". A
        // sign of 0 counts as plus.
        snprintf(text, sizeof text, "%s%c", name && *name ? name : "axis", sign < 0 ? '-' : '+');
      }
      set_label(l->pad_labels[p][row], text);
    }
  } else if (lmk_platform_is_gameboy(l)) {
    // The Game Boy has bindings for player 1 only.
    if (n != 1) return;
    const char* path = system_path("runtime_prefs.ini");
    for (int row = 0; row < 8; row++) {
      set_key_label(l->key_labels[0][row], lmk_gb_key_get(path, row, 0));
      set_key_label(l->key_labels_alt[0][row], lmk_gb_key_get(path, row, 1));
    }
  } else if (is(l, "n64")) {
    const char* path = system_path("input.cfg");
    for (int row = 0; row < 18; row++) {
      i32 kind = 0, code = -1;
      // The player index is 0 whatever n is: every N64 player shows the same key bindings, while
      // the pad labels below follow the player's own identifier.
      lmk_n64_input_get(path, 0, row, 0, &kind, &code);
      lmk_n64_input_label(kind, code, l->key_labels[p][row], kLmkLabelSize);
      lmk_n64_pad_binding_text(lmk_n64_input_path(), guid_of(l, n), row, l->pad_labels[p][row], kLmkLabelSize);
    }
  } else {
    // The remaining platforms use the generic table, which is read here for two players.
    if (n > 2) return;
    bool gba = is(l, "gba");
    const int* rows = gba ? kGbaRows : kGenericRows;
    int count = gba ? 10 : 12;
    // The label index is the display position and rows[i] the table row: position 0 shows row 8,
    // up. The table takes n counted from 1, unlike the gamepad map below.
    for (int i = 0; i < count; i++) set_key_label(l->key_labels[p][i], lmk_keybinds_get(n, rows[i]));
    if (is(l, "snes")) {
      char names[kLmkGamepadMapButtons][48];
      lmk_gamepadmap_read_ordered(n - 1, names);
      for (int i = 0; i < kLmkGamepadMapButtons; i++) lmk_pad_name_pretty(names[i], l->pad_labels[p][i], kLmkLabelSize);
    }
  }
}

void lmk_binds_refresh_all(LmkLauncher* l) { refresh_labels_of_all(l); }

// Restores defaults for the device the player uses, then refreshes the labels. Each platform
// checks its own player range before n - 1 is used: eight for N64, PlayStation and NES, one for
// Game Boy, two for the rest.
void lmk_binds_reset_player(LmkLauncher* l, int n) {
  if (!platform_id(l)) return;
  if (is(l, "n64")) {
    if (!player_ok(n)) return;
    const char* path = system_path("input.cfg");
    // Source 2 is a gamepad. It also needs an identifier, since its bindings are stored under
    // that.
    if (l->settings.source[n - 1] == 2 && guid_of(l, n)[0]) {
      lmk_n64_pad_reset(lmk_n64_input_path(), guid_of(l, n));
      lmk_n64_input_reset(path, 1);
    } else {
      lmk_n64_input_reset(path, 0);
    }
    // N64 key labels come from one shared set, so a reset for one player changes what all of them
    // show.
    refresh_labels_of_all(l);
    return;
  }
  if (is(l, "psx")) {
    if (!player_ok(n)) return;
    // With a pad identifier only the pad's bindings are reset and the keys stay; without one it is
    // the other way round.
    if (guid_of(l, n)[0]) lmk_psx_pad_reset(lmk_psx_input_path(), guid_of(l, n));
    else lmk_psx_keymap_reset_player(system_path("keybinds.ini"), n - 1);
    lmk_binds_refresh_player(l, n);
    return;
  }
  if (n < 1) return;
  if (is(l, "nes")) {
    if (n > 8) return;
    lmk_nes_keybinds_reset_player(system_path("keybinds.ini"), n - 1);
    lmk_binds_refresh_player(l, n);
    return;
  }
  if (n > 2) return;
  if (is(l, "genesis")) {
    lmk_genesis_input_reset(system_path("settings.ini"), n - 1);
  } else if (lmk_platform_is_gameboy(l)) {
    if (n != 1) return;
    lmk_gb_keys_reset(system_path("runtime_prefs.ini"));
  } else {
    // The generic table takes no path here, so its reset is followed by an explicit save. SNES
    // also resets the gamepad map, whose labels the refresh reads.
    lmk_keybinds_reset(n);
    lmk_keybinds_save();
    if (is(l, "snes")) lmk_gamepadmap_reset(n - 1);
  }
  lmk_binds_refresh_player(l, n);
}

// Stores one key in the given slot. It acts only for Game Boy and PlayStation; on other platforms
// it does nothing. The row limits match the 8 and 24 rows that the refresh reads.
void lmk_binds_set(LmkLauncher* l, int n, int row, int slot, int code) {
  if (lmk_platform_is_gameboy(l)) {
    if (n != 1 || row < 0 || row > 7) return;
    lmk_gb_key_set(system_path("runtime_prefs.ini"), row, slot, code);
    lmk_binds_refresh_player(l, 1);
  } else if (is(l, "psx")) {
    if (!player_ok(n) || row < 0 || row > 23) return;
    const char* path = system_path("keybinds.ini");
    lmk_psx_keymap_set(path, n - 1, row, slot, code);
    // Reads all rows again instead of patching one label, so the display shows what the keymap now
    // holds. Pad labels are left alone because only a key was set.
    for (int r = 0; r < 24; r++) {
      set_key_label(l->key_labels[n - 1][r], lmk_psx_keymap_get(path, n - 1, r, 0));
      set_key_label(l->key_labels_alt[n - 1][r], lmk_psx_keymap_get(path, n - 1, r, 1));
    }
  }
}

void lmk_binds_nes_labels(LmkLauncher* l) {
  // Keeps the camera labels during a game, as the refresh does with the NES key labels.
  if (!is(l, "nes") || l->opened_in_game) return;
  for (int i = 0; i < kLmkCameraActions; i++)
    set_key_label(l->camera_labels[i], lmk_nes_camera_key(system_path("keybinds.ini"), i));
}

void lmk_binds_nes_camera_reset(LmkLauncher* l) {
  if (!is(l, "nes") || l->opened_in_game) return;
  lmk_nes_camera_reset(system_path("keybinds.ini"));
  lmk_binds_nes_labels(l);
}

// ---- SNES device profiles -------------------------------------------------------

void lmk_binds_snes_load_port(LmkLauncher* l, int n) {
  // Needs an identifier, because the profile's section is named after it.
  if (!snes_player(l, n)) return;
  const char* guid = guid_of(l, n);
  char value[768];
  // Copies the pad's own mapping over the port's active one. A profile without "Controls" leaves
  // the port's current mapping in force.
  if (lmk_controller_section_get(guid, "Controls", value, sizeof value))
    ini_set_key(lmk_config_file(), "GamepadMap", n == 2 ? "ControlsP2" : "Controls", value);
  // Without a stored value the deadzone is 10 percent. Stored text is clamped, so "150" gives 100,
  // and text that does not start with a number gives 0.
  l->settings.deadzone_percent[n - 1] =
      lmk_controller_section_get(guid, "Deadzone", value, sizeof value) ? clamp_percent(strtol(value, nullptr, 10)) : 10;
  if (lmk_controller_section_get(guid, "Name", value, sizeof value))
    lmk_copy_text(l->pad_name[n - 1], sizeof l->pad_name[n - 1], value);
  lmk_binds_refresh_player(l, n);
}

// The reverse of loading: the port's current mapping, deadzone and name go into the section of the
// pad plugged in there. NameCustom is not touched, so a name the player chose keeps its mark.
void lmk_binds_snes_save_port(LmkLauncher* l, int n) {
  if (!snes_player(l, n)) return;
  std::string section = snes_section(guid_of(l, n));
  char names[kLmkGamepadMapButtons][48];
  lmk_gamepadmap_read(n - 1, names);
  // The join takes an array of pointers, not the fixed-width rows that the read fills.
  const char* list[kLmkGamepadMapButtons];
  for (int i = 0; i < kLmkGamepadMapButtons; i++) list[i] = names[i];
  char joined[768];
  lmk_gamepadmap_join(list, joined, sizeof joined);
  ini_set_key(lmk_config_file(), section.c_str(), "Controls", joined);
  char deadzone[16];
  snprintf(deadzone, sizeof deadzone, "%d", clamp_percent(l->settings.deadzone_percent[n - 1]));
  ini_set_key(lmk_config_file(), section.c_str(), "Deadzone", deadzone);
  // An empty name is not written, so it cannot wipe the stored one.
  if (l->pad_name[n - 1][0]) ini_set_key(lmk_config_file(), section.c_str(), "Name", l->pad_name[n - 1]);
}

void lmk_binds_snes_rename(LmkLauncher* l, int n, const char* name) {
  if (!snes_player(l, n) || !name || !*name) return;
  std::string section = snes_section(guid_of(l, n));
  ini_set_key(lmk_config_file(), section.c_str(), "Name", name);
  // Marks the name as chosen by the player; forgetting the pad sets this back to "0".
  ini_set_key(lmk_config_file(), section.c_str(), "NameCustom", "1");
  lmk_copy_text(l->pad_name[n - 1], sizeof l->pad_name[n - 1], name);
}

// Blanks the stored values but keeps the section. The port's name, deadzone and labels in the
// launcher stay as they are until something reloads them.
void lmk_binds_snes_forget_pad(LmkLauncher* l, int n) {
  if (!snes_player(l, n)) return;
  std::string section = snes_section(guid_of(l, n));
  ini_set_key(lmk_config_file(), section.c_str(), "Controls", "");
  ini_set_key(lmk_config_file(), section.c_str(), "Name", "");
  ini_set_key(lmk_config_file(), section.c_str(), "NameCustom", "0");
  ini_set_key(lmk_config_file(), section.c_str(), "Deadzone", "");
}

// ---- PlayStation and N64 devices --------------------------------------------------

namespace {

// What the shared pad routines need to know about one platform. The functions take the settings
// path first and the pad identifier second. path is a function, not a string, because the location
// is worked out at each use.
struct PadSystem {
  const char* id;
  const char* (*path)();
  bool (*set_name)(const char*, const char*, const char*);
  int (*name_custom)(const char*, const char*);
  bool (*save)(const char*, const char*, const char*, int, int);
  bool (*forget)(const char*, const char*);
  // True for N64, where a save refreshes all eight players; false refreshes just the player who
  // saved.
  bool all_labels_after_save;
};

const PadSystem kPsx = {"psx", lmk_psx_input_path, lmk_psx_pad_set_name, lmk_psx_pad_name_custom,
                        lmk_psx_pad_save_profile, lmk_psx_pad_forget, false};
const PadSystem kN64 = {"n64", lmk_n64_input_path, lmk_n64_pad_set_name, lmk_n64_pad_name_custom,
                        lmk_n64_pad_save_profile, lmk_n64_pad_forget, true};

bool pad_player(LmkLauncher* l, const PadSystem& system, int n) {
  return is(l, system.id) && player_ok(n) && guid_of(l, n)[0];
}

void pad_rename(LmkLauncher* l, const PadSystem& system, int n, const char* name) {
  if (!pad_player(l, system, n) || !name || !*name) return;
  // Only the name is stored and shown; no binding changes, so no labels are refreshed.
  system.set_name(system.path(), guid_of(l, n), name);
  lmk_copy_text(l->pad_name[n - 1], sizeof l->pad_name[n - 1], name);
}

// Saves the pad's profile under its identifier. False means either that the player has no gamepad
// selected or that the write failed.
bool pad_save(LmkLauncher* l, const PadSystem& system, int n) {
  if (!pad_player(l, system, n) || l->settings.source[n - 1] != 2) return false;
  const char* guid = guid_of(l, n);
  char name[64];
  // A placeholder name is replaced by one made from the identifier, so the profile is not stored
  // as "Gamepad".
  if (!unnamed(l->pad_name[n - 1])) lmk_copy_text(name, sizeof name, l->pad_name[n - 1]);
  else lmk_pad_fallback_name(guid, name, sizeof name);
  // The custom mark is read back and passed on, so a save neither sets nor drops it.
  int custom = system.name_custom(system.path(), guid);
  const int deadzone = clamp_percent(l->settings.deadzone_percent[n - 1]);
  const bool written = system.save(system.path(), guid, name, custom, deadzone);
  // Runs even if the write failed, so the launcher shows the name that was to be saved.
  lmk_copy_text(l->pad_name[n - 1], sizeof l->pad_name[n - 1], name);
  if (system.all_labels_after_save) refresh_labels_of_all(l);
  else lmk_binds_refresh_player(l, n);
  return written;
}

void pad_forget(LmkLauncher* l, const PadSystem& system, int n) {
  if (!pad_player(l, system, n)) return;
  // Moving the caller to the keyboard clears its identifier: keep a copy.
  char guid[40];
  lmk_copy_text(guid, sizeof guid, guid_of(l, n));
  system.forget(system.path(), guid);
  // Several ports can hold the same identifier, so all eight are checked and each match moves to
  // source 1, the keyboard. The port argument counts from 0.
  for (int p = 1; p <= 8; p++)
    if (l->settings.source[p - 1] == 2 && strcmp(guid_of(l, p), guid) == 0)
      lmk_assign_port_device(l, p - 1, 1, 0, nullptr, nullptr);
  refresh_labels_of_all(l);
}

}  // namespace

void lmk_binds_psx_rename(LmkLauncher* l, int n, const char* name) { pad_rename(l, kPsx, n, name); }
void lmk_binds_n64_rename(LmkLauncher* l, int n, const char* name) { pad_rename(l, kN64, n, name); }
bool lmk_binds_psx_save_pad(LmkLauncher* l, int n) { return pad_save(l, kPsx, n); }
bool lmk_binds_n64_save_pad(LmkLauncher* l, int n) { return pad_save(l, kN64, n); }
void lmk_binds_psx_forget_pad(LmkLauncher* l, int n) { pad_forget(l, kPsx, n); }
void lmk_binds_n64_forget_pad(LmkLauncher* l, int n) { pad_forget(l, kN64, n); }

// Here player counts from 0, unlike n elsewhere, and is clamped to 0..7 instead of being refused.
void lmk_binds_psx_pad_name(LmkLauncher* l, int player) {
  if (!is(l, "psx")) return;
  int p = player < 0 ? 0 : player > 7 ? 7 : player;
  const char* guid = l->settings.gamepad_guid[p];
  if (l->settings.source[p] != 2 || !guid[0]) return;
  char saved[64];
  lmk_psx_pad_custom_name(lmk_psx_input_path(), guid, saved, sizeof saved);
  // A missing or placeholder name leaves the current one, but the deadzone is taken from the
  // profile either way.
  if (!unnamed(saved)) lmk_copy_text(l->pad_name[p], sizeof l->pad_name[p], saved);
  l->settings.deadzone_percent[p] = lmk_psx_pad_deadzone(lmk_psx_input_path(), guid);
  // The refresh counts players from 1.
  lmk_binds_refresh_player(l, p + 1);
}

// Fills in names only where a gamepad port still has a placeholder, first from the saved profile,
// then from the identifier. Real names are kept, and deadzones and labels are not touched.
void lmk_binds_psx_pad_names(LmkLauncher* l) {
  if (!is(l, "psx")) return;
  for (int p = 0; p < 8; p++) {
    const char* guid = l->settings.gamepad_guid[p];
    if (l->settings.source[p] != 2 || !guid[0] || !unnamed(l->pad_name[p])) continue;
    char saved[64];
    lmk_psx_pad_custom_name(lmk_psx_input_path(), guid, saved, sizeof saved);
    if (!unnamed(saved)) lmk_copy_text(l->pad_name[p], sizeof l->pad_name[p], saved);
    else lmk_pad_fallback_name(guid, l->pad_name[p], sizeof l->pad_name[p]);
  }
}

int lmk_binds_psx_pad_at(int n, char* id_out, u64 id_capacity, char* name_out, u64 name_capacity) {
  return lmk_psx_pad_device_label(lmk_psx_input_path(), n, id_out, id_capacity, name_out, name_capacity);
}

int lmk_binds_psx_pad_count() { return lmk_psx_pad_count(lmk_psx_input_path()); }

int lmk_binds_psx_pad_custom(const char* identifier) {
  // A null or empty identifier counts as having no custom name, and the settings are not
  // consulted.
  if (!identifier || !*identifier) return 0;
  return lmk_psx_pad_name_custom(lmk_psx_input_path(), identifier);
}

bool lmk_binds_psx_keys_save(LmkLauncher* l, int n) {
  if (!is(l, "psx") || !player_ok(n)) return false;
  const bool written = lmk_psx_keymap_save(system_path("keybinds.ini"));
  // Runs whether or not the write succeeded; the result only tells the caller about the write.
  lmk_binds_refresh_player(l, n);
  return written;
}
