// lumenkit/nes_keybinds.cpp — NES keybinds.ini.
#include "lumenkit/nes_keybinds.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "lumenkit/key_names.h"
#include "lumenkit/lmk_ini.h"

namespace {

// Holds the NES key table in memory and keeps keybinds.ini in step with it. The getters, resets
// and Zapper calls load the table on first use. Loading sets defaults, then either reads the
// existing file over them and adds camera keys it lacks, or creates the file whole. Later changes
// update the table first and then put single keys into the file, which leaves its other sections
// in place. Keys are numbers in memory and names in the file, converted on the way in and out.
const char* const kButtons[kLmkNesButtons] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// Rows are the first two players, columns the buttons in the order of kButtons. Players 3 and 4
// have no row and start with 0 for every button.
constexpr int kDefaultKeys[2][kLmkNesButtons] = {
    {82, 81, 80, 79, 29, 27, 40, 49},
    {26, 22, 4, 7, 14, 15, 49, 229},
};
const char* const kCamera[kLmkNesCameraKeys] = {
    "look_up", "look_down", "look_left", "look_right", "roll_left", "roll_right",
    "zoom_in", "zoom_out", "sprite_smaller", "sprite_larger", "reset", "toggle",
};
// Matched to kCamera by index: "look_up" is 96 and "toggle", the last one, 98. An action added to
// one list needs its place in the other.
constexpr int kCameraDefaults[kLmkNesCameraKeys] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};
// Order of the buttons in a written player section.
constexpr int kWriteOrder[kLmkNesButtons] = {4, 5, 7, 6, 0, 1, 2, 3};

// One table serves the whole process. camera_seen records which camera keys the file named, so
// that loading can tell a key left out from one set to its default.
struct NesTable {
  int keys[kLmkNesPlayers][kLmkNesButtons];
  int camera[kLmkNesCameraKeys];
  bool camera_seen[kLmkNesCameraKeys];
  bool mouse, crosshair;
  bool loaded;
};
NesTable g_nes;

// The test on player guards kDefaultKeys, which has two rows for the four players.
void default_player(int player) {
  for (int b = 0; b < kLmkNesButtons; b++) g_nes.keys[player][b] = player < 2 ? kDefaultKeys[player][b] : 0;
}

// Once loaded, the table is kept whatever path comes in; the path still decides which file the
// changing calls write to.
void ensure_loaded(const char* path) {
  if (!g_nes.loaded) lmk_nes_keybinds_load(path);
}

}  // namespace

void lmk_nes_keybinds_unload() { memset(&g_nes, 0, sizeof g_nes); }

// Lays the file over whatever the table holds and resets nothing, so lmk_nes_keybinds_load sets
// the defaults first. If the file cannot be opened, the table stays unchanged.
void lmk_nes_keybinds_read(const char* path) {
  FILE* f = lmk_open_read(path, kLmkTextFileMax);
  if (!f) return;
  enum { kNothing, kPlayer, kZapper, kCameraSection } section = kNothing;
  int player = 0;
  char buffer[256];
  while (char* line = lmk_ini_next_line(f, buffer, sizeof buffer)) {
    if (*line == '[') {
      if (char* end = strchr(line, ']')) *end = 0;
      std::string name(line + 1);
      section = kNothing;
      // Accepts "player1" to "player4" and stores the number from zero: for "player3", name[6] is
      // '3' and player becomes 2. Section names must match in case, unlike the key names below.
      if (name.size() == 7 && name.rfind("player", 0) == 0 && name[6] >= '1' && name[6] <= '4') {
        section = kPlayer;
        player = name[6] - '1';
      } else if (name == "zapper") {
        section = kZapper;
      } else if (name == "camera") {
        section = kCameraSection;
      }
      continue;
    }
    char* eq = strchr(line, '=');
    // Lines before the first section or under an unknown one, such as [gamepad1], are passed over.
    if (!eq || section == kNothing) continue;
    *eq = 0;
    std::string key = lmk_trimmed(line);
    for (char& c : key) c = (char)tolower((unsigned char)c);
    std::string value = lmk_trimmed(eq + 1);
    if (section == kPlayer) {
      for (int b = 0; b < kLmkNesButtons; b++)
        if (key == kButtons[b]) g_nes.keys[player][b] = lmk_key_from_name(value.c_str());
    } else if (section == kZapper) {
      // "true", "1" and "yes" in any case switch the option on; every other value switches it off,
      // an empty one included.
      std::string flag = value.substr(0, 15);
      for (char& c : flag) c = (char)tolower((unsigned char)c);
      bool on = flag == "true" || flag == "1" || flag == "yes";
      if (key == "mouse") g_nes.mouse = on;
      if (key == "crosshair") g_nes.crosshair = on;
    } else {
      for (int a = 0; a < kLmkNesCameraKeys; a++)
        if (key == kCamera[a]) {
          g_nes.camera[a] = lmk_key_from_name(value.c_str());
          g_nes.camera_seen[a] = true;
        }
    }
  }
  fclose(f);
}

bool lmk_nes_keybinds_write(const char* path) {
  // Only a missing file is written whole: an existing one is only ever
  // changed key by key.
  if (!path || !*path || lmk_file_exists(path)) return false;
  std::string text =
      "# NES Controller Keybinds\n"
      "# Edit key names to customize. Use SDL key names.\n"
      "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
      "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
      "\n";
  // Players 3 and 4 get no section in a new file. Resetting one of them later adds its keys
  // through ini_set_key.
  for (int player = 0; player < 2; player++) {
    lmk_appendf(&text, "[player%d]\n", player + 1);
    // kWriteOrder holds indexes into kButtons, so 4, 5, 7, 6 come out as a, b, select, start,
    // followed by the four directions.
    for (int b : kWriteOrder)
      lmk_appendf(&text, "%s = %s\n", kButtons[b], lmk_key_display_name(g_nes.keys[player][b]));
    text += "\n";
  }
  text +=
      "[zapper]\n"
      "# Mouse as the Zapper light gun (default on for Zapper games):\n"
      "# left click = trigger, mouse position = aim.  Set false to disable.\n";
  lmk_appendf(&text, "mouse = %s\n", g_nes.mouse ? "true" : "false");
  text += "# Show a crosshair at the aim point (and hide the OS cursor).\n";
  lmk_appendf(&text, "crosshair = %s\n\n", g_nes.crosshair ? "true" : "false");
  text += "[camera]\n# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n";
  for (int a = 0; a < kLmkNesCameraKeys; a++)
    lmk_appendf(&text, "%s = %s\n", kCamera[a], lmk_key_display_name(g_nes.camera[a]));
  text += "\n";
  text +=
      "# Gamepad bindings (SDL game-controller button names).\n"
      "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
      "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
      "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
      "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
      "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
      "\n";
  // These two sections are fixed text, not taken from the table, and lmk_nes_keybinds_read skips
  // them.
  for (int pad = 1; pad <= 2; pad++)
    lmk_appendf(&text,
                "[gamepad%d]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\n"
                "left = dpleft\nright = dpright\ndeadzone = 16000\nanalog = true\n\n",
                pad);
  return lmk_publish(path, text);
}

void lmk_nes_keybinds_load(const char* path) {
  // All defaults must be in place before the file is read, because the reader changes just the
  // keys it finds, and a new file is written from the table.
  g_nes.mouse = g_nes.crosshair = true;
  for (int player = 0; player < kLmkNesPlayers; player++) default_player(player);
  memcpy(g_nes.camera, kCameraDefaults, sizeof kCameraDefaults);
  memset(g_nes.camera_seen, 0, sizeof g_nes.camera_seen);
  if (lmk_file_exists(path)) {
    lmk_nes_keybinds_read(path);
    // Camera keys absent from an existing file are added with their defaults, so that users find
    // them there to edit. Keys the file names are not rewritten.
    for (int a = 0; a < kLmkNesCameraKeys; a++)
      if (!g_nes.camera_seen[a]) ini_set_key(path, "camera", kCamera[a], lmk_key_display_name(g_nes.camera[a]));
  } else {
    lmk_nes_keybinds_write(path);
  }
  g_nes.loaded = true;
}

int lmk_nes_keybind_get(const char* path, int player, int button) {
  ensure_loaded(path);
  if (player < 0 || player >= kLmkNesPlayers || button < 0 || button >= kLmkNesButtons) return 0;
  return g_nes.keys[player][button];
}

int lmk_nes_camera_key(const char* path, int action) {
  ensure_loaded(path);
  return action >= 0 && action < kLmkNesCameraKeys ? g_nes.camera[action] : 0;
}

// Restores the player's keys in memory, then stores them one by one. Player numbers start at 0
// here and at 1 in the file: player 2 goes to [player3].
bool lmk_nes_keybinds_reset_player(const char* path, int player) {
  ensure_loaded(path);
  if (player < 0 || player >= kLmkNesPlayers) return false;
  default_player(player);
  char section[16];
  snprintf(section, sizeof section, "player%d", player + 1);
  // The call stands before "&& written" so that a failed key does not stop the later ones from
  // being tried; one failure still makes the result false.
  bool written = true;
  for (int b = 0; b < kLmkNesButtons; b++)
    written = ini_set_key(path, section, kButtons[b], lmk_key_display_name(g_nes.keys[player][b])) && written;
  return written;
}

// The table takes the defaults even when writing fails, so the result speaks for the file and not
// for the keys in use.
bool lmk_nes_camera_reset(const char* path) {
  ensure_loaded(path);
  memcpy(g_nes.camera, kCameraDefaults, sizeof kCameraDefaults);
  bool written = true;
  for (int a = 0; a < kLmkNesCameraKeys; a++)
    written = ini_set_key(path, "camera", kCamera[a], lmk_key_display_name(g_nes.camera[a])) && written;
  return written;
}

bool lmk_nes_zapper_set(const char* path, int mouse, int crosshair) {
  // Loading first creates a missing file whole, so the player and gamepad
  // sections are there before the Zapper keys go in.
  ensure_loaded(path);
  g_nes.mouse = mouse != 0;
  g_nes.crosshair = crosshair != 0;
  // Both options are written even if the first one fails, and the result is true when both
  // succeeded.
  bool written = ini_set_key(path, "zapper", "mouse", g_nes.mouse ? "true" : "false");
  return ini_set_key(path, "zapper", "crosshair", g_nes.crosshair ? "true" : "false") && written;
}

void lmk_nes_zapper_get(const char* path, int* mouse, int* crosshair) {
  ensure_loaded(path);
  if (mouse) *mouse = g_nes.mouse ? 1 : 0;
  if (crosshair) *crosshair = g_nes.crosshair ? 1 : 0;
}
