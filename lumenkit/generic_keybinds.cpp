// lumenkit/generic_keybinds.cpp — the generic keybinds.ini.
//
// The table is read back from the file before its first use and the writer
// keeps the sections it does not own: on SNES this is the host's own file,
// which holds players 1 to 8, so a reset of one player must leave the other
// player's keys and the [player3]..[player8] sections alone.
#include "lumenkit/generic_keybinds.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lumenkit/key_names.h"
#include "lumenkit/lmk_ini.h"

namespace {

const char* const kRows[kLmkGenericRows] = {"a",  "b",    "x",    "y",    "l",     "r",  "start", "select",
                                            "up", "down", "left", "right", "l2",   "r2", "l3",    "r3"};
constexpr int kDefaults[kLmkGenericRows] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0};

struct GenericTable {
  int keys[2][kLmkGenericRows];
  bool loaded;
  bool unreadable;  // the file exists but could not be read: never written over
};
GenericTable g_generic;
char g_path[kLmkPathCapacity] = "keybinds.ini";

// 1 or 2 for "[player1]" / "[player2]", 0 for another section, -1 for a
// line that opens none.
int owned_section(const std::string& line) {
  const char* p = lmk_skip_blanks(line.c_str());
  if (*p != '[') return -1;
  std::string name(p + 1);
  size_t end = name.find(']');
  if (end != std::string::npos) name.resize(end);
  for (char& c : name) c = (char)tolower((unsigned char)c);
  return name == "player1" ? 1 : name == "player2" ? 2 : 0;
}

void read_file(const char* path) {
  std::vector<std::string> lines;
  LmkLoad read = lmk_load_lines(path, &lines);
  g_generic.unreadable = read == LmkLoad::failed;
  if (read != LmkLoad::ok) return;
  int table = -1;
  for (std::string& line : lines) {
    int section = owned_section(line);
    if (section >= 0) {
      table = section - 1;
      continue;
    }
    if (table < 0) continue;
    size_t eq = line.find('=');
    const char* p = lmk_skip_blanks(line.c_str());
    if (eq == std::string::npos || *p == '#' || *p == ';') continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    char* k = lmk_trim_blanks(key.data());
    lmk_lower(k);
    char* v = lmk_trim_blanks(value.data());
    for (int row = 0; row < kLmkGenericRows; row++)
      if (strcmp(k, kRows[row]) == 0) g_generic.keys[table][row] = lmk_key_from_name(v);
  }
}

void ensure_loaded() {
  if (g_generic.loaded) return;
  for (auto& table : g_generic.keys) memcpy(table, kDefaults, sizeof kDefaults);
  read_file(g_path);
  g_generic.loaded = true;
}

int table_of(int player) { return player == 2 ? 1 : 0; }

}  // namespace

void lmk_keybinds_unload() { memset(&g_generic, 0, sizeof g_generic); }

int lmk_keybinds_get(int player, int row) {
  ensure_loaded();
  if (row < 0 || row >= kLmkGenericRows) return 0;
  return g_generic.keys[table_of(player)][row];
}

void lmk_keybinds_reset(int player) {
  ensure_loaded();
  memcpy(g_generic.keys[table_of(player)], kDefaults, sizeof kDefaults);
}

bool lmk_keybinds_save() {
  ensure_loaded();
  if (!g_path[0]) lmk_copy_text(g_path, sizeof g_path, "keybinds.ini");
  return lmk_keybinds_write(g_path);
}

bool lmk_keybinds_write(const char* path) {
  if (!path || !*path) return false;
  ensure_loaded();
  // Lines of the sections this module does not own, in file order; the
  // comment block before the first section is the header, written anew.
  std::vector<std::string> lines, kept;
  if ((g_generic.unreadable && strcmp(path, g_path) == 0) || lmk_load_lines(path, &lines) == LmkLoad::failed) {
    fprintf(stderr, "launcher: not writing %s: it could not be read\n", path);
    return false;
  }
  int section = -1;
  for (const std::string& line : lines) {
    int opened = owned_section(line);
    if (opened >= 0) section = opened;
    if (section == 0) kept.push_back(line);
    else if (section < 0 && *lmk_skip_blanks(line.c_str()) && *lmk_skip_blanks(line.c_str()) != '#') kept.push_back(line);
  }
  std::string text =
      "# Controller Keybinds\n"
      "# Edit values to customize. Restart the game to apply.\n"
      "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
      "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
      "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
      "#\n"
      "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
      "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
      "#\n"
      "# Both players default to the same keys. Only a player whose Input\n"
      "# source is Keyboard reads them, so this is not a conflict unless you\n"
      "# put BOTH players on the keyboard -- rebind one if you do.\n"
      "\n";
  for (int table = 0; table < 2; table++) {
    lmk_appendf(&text, "[%s]\n", table == 0 ? "player1" : "player2");
    for (int row = 0; row < kLmkGenericRows; row++)
      lmk_appendf(&text, "%-7s = %s\n", kRows[row], lmk_key_display_name(g_generic.keys[table][row]));
    text += "\n";
  }
  for (const std::string& line : kept) text += line + "\n";
  bool ok = lmk_publish(path, text);
  if (ok) printf("[Keybinds] Wrote %s\n", path);
  return ok;
}
