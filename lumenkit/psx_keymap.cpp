// lumenkit/psx_keymap.cpp — PlayStation keybinds.ini.
#include "lumenkit/psx_keymap.h"

#include <SDL3/SDL_keyboard.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lumenkit/key_names.h"
#include "lumenkit/lmk_ini.h"

namespace {

// Keeps one in-memory table of PlayStation key bindings and mirrors it to an ini file with one
// [playerN] section per player. The get, set, reset and save operations load the table on first
// use; after that their path only says where to write. Loading lays the file over the defaults, so
// a partial file still gives a full table. Set and reset change the table first and then rewrite
// the whole file. Names, default codes and both key slots share one input index, so their order
// must stay in step.
const char* const kInputs[kLmkPsxInputs] = {
    "up", "down", "left", "right", "triangle", "circle", "cross", "square", "l1", "l2", "r1", "r2",
    "l3", "r3", "start", "select", "ls_up", "ls_down", "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right",
};
// The four ls_ inputs repeat the codes of up, down, left and right, so one key may drive two
// inputs. The rs_ inputs start at 0, which means unbound.
constexpr int kDefaults[kLmkPsxInputs] = {82, 81, 80, 79, 4, 22, 27, 29, 20, 8, 26, 21,
                                          23, 28, 40, 229, 82, 81, 80, 79, 0, 0, 0, 0};

struct PsxTable {
  int primary[kLmkPsxPlayers][kLmkPsxInputs];
  int secondary[kLmkPsxPlayers][kLmkPsxInputs];
  bool loaded;
  bool unreadable;  // the file exists but could not be read: never written over
};
PsxTable g_psx;

// Inputs whose assignments show that a file has this module's layout.
bool counted(int input) { return (input >= 4 && input <= 8) || input == 10 || (input >= 16 && input <= 23); }

void default_player(int player) {
  memcpy(g_psx.primary[player], kDefaults, sizeof kDefaults);
  memset(g_psx.secondary[player], 0, sizeof g_psx.secondary[player]);
}

// The flag is set even when a load fails, so an unreadable file is not tried again until
// lmk_psx_keymap_unload clears it.
bool ensure_loaded(const char* path) {
  if (!g_psx.loaded) lmk_psx_keymap_load(path);
  return true;
}

}  // namespace

void lmk_psx_keymap_defaults() {
  for (int player = 0; player < kLmkPsxPlayers; player++) default_player(player);
}

void lmk_psx_keymap_unload() { memset(&g_psx, 0, sizeof g_psx); }

// Mouse buttons count left, middle, right: "mmb" equals "mouse2" (514) and "rmb" equals "mouse3"
// (515).
int lmk_psx_key_from_name(const char* name) {
  static const LmkKeyAlias kAliases[] = {
      {"enter", 40},  {"return", 40}, {"tab", 43},       {"space", 44},     {"lshift", 225},  {"rshift", 229},
      {"lctrl", 224}, {"rctrl", 228}, {"lalt", 226},     {"ralt", 230},     {"backslash", 49}, {"escape", 41},
      {"esc", 41},    {"backspace", 42}, {"none", 0},    {"mouse1", 513},   {"mouse2", 514},  {"mouse3", 515},
      {"mouse4", 516}, {"mouse5", 517}, {"lmb", 513},    {"mmb", 514},      {"rmb", 515},
  };
  return lmk_key_code_for(name, kAliases, sizeof kAliases / sizeof kAliases[0]);
}

// Overwrites only the inputs the file names and leaves the rest of the table alone, so the caller
// sets the defaults first. The result 0 means either that the file did not open or that it held no
// counted input.
int lmk_psx_keymap_read(const char* path) {
  FILE* f = lmk_open_read(path, kLmkTextFileMax);
  if (!f) return 0;
  int count = 0;
  int player = -1;
  char buffer[256];
  while (char* line = lmk_ini_next_line(f, buffer, sizeof buffer)) {
    if (*line == '[') {
      if (char* end = strchr(line, ']')) *end = 0;
      player = -1;
      // The digit test keeps strtol from accepting a blank or a sign, as in "[player -1]". Text
      // after the number or a number outside 1 to 5 leaves player at -1, and the section's lines
      // are skipped.
      if (strncmp(line + 1, "player", 6) == 0 && isdigit((unsigned char)line[7])) {
        char* digits_end = nullptr;
        long number = strtol(line + 7, &digits_end, 10);
        if (*digits_end == 0 && number >= 1 && number <= kLmkPsxPlayers) player = (int)number - 1;
      }
      continue;
    }
    if (player < 0) continue;
    char* eq = strchr(line, '=');
    if (!eq) continue;
    *eq = 0;
    std::string key = lmk_trimmed(line);
    for (char& c : key) c = (char)tolower((unsigned char)c);
    std::string value = lmk_trimmed(eq + 1);
    std::string first = value, second;
    bool has_second = false;
    size_t comma = value.find(',');
    if (comma != std::string::npos) {
      first = lmk_trimmed(value.substr(0, comma).c_str());
      second = lmk_trimmed(value.substr(comma + 1).c_str());
      has_second = true;
    }
    for (int input = 0; input < kLmkPsxInputs; input++) {
      if (key != kInputs[input]) continue;
      g_psx.primary[player][input] = lmk_psx_key_from_name(first.c_str());
      // A line without a comma clears the secondary key: "cross = X" drops an earlier second key,
      // while "cross = X, Space" sets both.
      g_psx.secondary[player][input] = has_second ? lmk_psx_key_from_name(second.c_str()) : 0;
      if (counted(input)) count++;
      break;
    }
  }
  fclose(f);
  return count;
}

bool lmk_psx_keymap_write(const char* path) {
  if (!path || !*path) return false;
  // The table holds defaults in this state, so writing it would replace bindings that were never
  // read.
  if (g_psx.unreadable) {
    fprintf(stderr, "launcher: not writing %s: it could not be read\n", path);
    return false;
  }
  std::string text =
      "# PlayStation keyboard bindings: keyboard keys for the DualShock pad of each player.\n"
      "# The launcher writes this file in the runtime's own keybinds format; the game's\n"
      "# runtime reads it too and regenerates it when it is missing.\n"
      "# Edit values before a restart, or rebind them on the launcher's Controls page.\n"
      "# Values are SDL key names (a second key may follow a comma); \"None\" leaves an input unbound.\n"
      "\n";
  for (int player = 0; player < kLmkPsxPlayers; player++) {
    lmk_appendf(&text, "[player%d]\n", player + 1);
    for (int input = 0; input < kLmkPsxInputs; input++) {
      int second = g_psx.secondary[player][input];
      if (second == 0)
        lmk_appendf(&text, "%-9s = %s\n", kInputs[input], lmk_key_display_name(g_psx.primary[player][input]));
      else
        lmk_appendf(&text, "%-9s = %s, %s\n", kInputs[input], lmk_key_display_name(g_psx.primary[player][input]),
                    lmk_key_display_name(second));
    }
    text += "\n";
  }
  return lmk_publish(path, text);
}

void lmk_psx_keymap_load(const char* path) {
  // Defaults come first because the read below fills in only what the file names.
  lmk_psx_keymap_defaults();
  g_psx.unreadable = false;
  FILE* probe = lmk_open_read(path, kLmkTextFileMax);
  if (!probe) {
    // Only a missing file is created; one that cannot be read stays as it is.
    if (errno == ENOENT) lmk_psx_keymap_write(path);
    else g_psx.unreadable = true;
  } else {
    fclose(probe);
    // With no counted input the file is taken as another layout and replaced. The defaults are set
    // again because the read may already have changed uncounted inputs such as "up".
    if (lmk_psx_keymap_read(path) == 0) {
      lmk_psx_keymap_defaults();
      lmk_psx_keymap_write(path);
    } else {
      // A player whose primary keys are all unbound gets the default ones back, in memory only;
      // the secondary keys stay as read.
      for (int player = 0; player < kLmkPsxPlayers; player++) {
        bool any = false;
        for (int input = 0; input < kLmkPsxInputs; input++) any = any || g_psx.primary[player][input] != 0;
        if (!any) memcpy(g_psx.primary[player], kDefaults, sizeof kDefaults);
      }
    }
  }
  g_psx.loaded = true;
}

int lmk_psx_keymap_get(const char* path, int player, int input, int slot) {
  ensure_loaded(path);
  if (player < 0 || player >= kLmkPsxPlayers || input < 0 || input >= kLmkPsxInputs) return 0;
  // Any slot other than 1 means the primary key.
  return slot == 1 ? g_psx.secondary[player][input] : g_psx.primary[player][input];
}

bool lmk_psx_keymap_set(const char* path, int player, int input, int slot, int code) {
  ensure_loaded(path);
  if (player < 0 || player >= kLmkPsxPlayers || input < 0 || input >= kLmkPsxInputs) return false;
  if (slot == 1) {
    // One key may not fill both slots of an input: with primary 27, setting slot 1 to 27 moves it
    // there and leaves primary at 0. Other inputs are not checked.
    if (code && code == g_psx.primary[player][input]) g_psx.primary[player][input] = 0;
    g_psx.secondary[player][input] = code;
  } else {
    if (code && code == g_psx.secondary[player][input]) g_psx.secondary[player][input] = 0;
    g_psx.primary[player][input] = code;
  }
  // When the write fails the new binding still holds in memory.
  return lmk_psx_keymap_write(path);
}

bool lmk_psx_keymap_reset_player(const char* path, int player) {
  ensure_loaded(path);
  if (player < 0 || player >= kLmkPsxPlayers) return false;
  default_player(player);
  return lmk_psx_keymap_write(path);
}

bool lmk_psx_keymap_save(const char* path) {
  ensure_loaded(path);
  return lmk_psx_keymap_write(path);
}
