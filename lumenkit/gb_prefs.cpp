// lumenkit/gb_prefs.cpp — Game Boy keys of runtime_prefs.ini.
#include "lumenkit/gb_prefs.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lumenkit/lmk_ini.h"

namespace {

// Keeps two keyboard codes for each Game Boy input in one table shared by all functions here. The
// first get, set or reset fills it with the defaults and lays the file's values over them; later
// calls use the table until lmk_gb_prefs_unload empties it. Get and set also remove double
// bindings at that first load, so a key serves one input. Set and reset change the table first and
// then write the file.
const char* const kInputs[kLmkGbInputs] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// A code of 0 is an unbound slot, as in the second slot of start.
constexpr int kDefaults[kLmkGbInputs][2] = {{82, 26}, {81, 22}, {80, 4}, {79, 7},
                                            {29, 13}, {27, 14}, {40, 0}, {42, 229}};

struct GbTable {
  int keys[kLmkGbInputs][2];
  bool loaded;
  bool unreadable;  // the file exists but could not be read: never written over
};
GbTable g_gb;

// Input 4, slot 1 gives "keyboard.a.1".
std::string key_of(int input, int slot) { return "keyboard." + std::string(kInputs[input]) + "." + std::to_string(slot); }

void load(const char* path, bool dedupe) {
  if (g_gb.loaded) return;
  memcpy(g_gb.keys, kDefaults, sizeof kDefaults);
  if (path) lmk_gb_prefs_read(path);
  if (dedupe) lmk_gb_dedupe();
  g_gb.loaded = true;
}

}  // namespace

void lmk_gb_prefs_unload() { memset(&g_gb, 0, sizeof g_gb); }

void lmk_gb_prefs_read(const char* path) {
  FILE* f = lmk_open_read(path, kLmkTextFileMax);
  // A file that does not exist is normal: the defaults stand and it may be created. Any other
  // failure to open blocks later writes.
  g_gb.unreadable = !f && errno != ENOENT;
  if (!f) return;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, f)) {
    char* line = buffer;
    while (*line == ' ' || *line == '\t') line++;
    if (*line == '#' || *line == ';') continue;
    char* eq = strchr(line, '=');
    if (!eq) continue;
    *eq = 0;
    size_t n = strlen(line);
    while (n > 0 && isspace((unsigned char)line[n - 1])) n--;
    line[n] = 0;
    char* value = eq + 1;
    while (*value == ' ' || *value == '\t') value++;
    n = strlen(value);
    while (n > 0 && isspace((unsigned char)value[n - 1])) n--;
    value[n] = 0;
    for (int input = 0; input < kLmkGbInputs; input++)
      for (int slot = 0; slot < 2; slot++) {
        if (key_of(input, slot) != line) continue;
        if (strncmp(value, "key:", 4) == 0) g_gb.keys[input][slot] = (int)strtol(value + 4, nullptr, 10);
        else if (strcmp(value, "none") == 0) g_gb.keys[input][slot] = 0;
      }
  }
  fclose(f);
}

void lmk_gb_dedupe() {
  for (int input = 0; input < kLmkGbInputs; input++)
    for (int slot = 0; slot < 2; slot++) {
      int code = g_gb.keys[input][slot];
      if (!code) continue;
      // The keeper: a binding the user made before a default, then the
      // lower slot, then the lower input.
      int best_input = -1, best_slot = -1, best_rank = 1 << 30;
      for (int s = 0; s < 2; s++)
        for (int i = 0; i < kLmkGbInputs; i++) {
          if (g_gb.keys[i][s] != code) continue;
          // The weights cannot overlap, as slot and input add at most 107. If the user puts code 4
          // on a, slot 0, it ranks 4; the default 4 on left, slot 1, ranks 1000 + 100 + 2 = 1102
          // and is cleared.
          int rank = (g_gb.keys[i][s] == kDefaults[i][s] ? 1000 : 0) + s * 100 + i;
          if (rank < best_rank) {
            best_rank = rank;
            best_input = i;
            best_slot = s;
          }
        }
      lmk_gb_clear_key(code, best_input, best_slot);
    }
}

void lmk_gb_clear_key(int code, int keep_input, int keep_slot) {
  // Unbound slots all hold 0, so 0 is no duplicate.
  if (!code) return;
  for (int input = 0; input < kLmkGbInputs; input++)
    for (int slot = 0; slot < 2; slot++)
      if ((input != keep_input || slot != keep_slot) && g_gb.keys[input][slot] == code) g_gb.keys[input][slot] = 0;
}

bool lmk_gb_prefs_write(const char* path) {
  if (!path || !*path) return false;
  std::vector<std::string> lines;
  if (g_gb.unreadable || lmk_load_lines(path, &lines) == LmkLoad::failed) {
    fprintf(stderr, "launcher: not writing %s: it could not be read\n", path);
    return false;
  }
  for (int input = 0; input < kLmkGbInputs; input++)
    for (int slot = 0; slot < 2; slot++) {
      std::string key = key_of(input, slot);
      int code = g_gb.keys[input][slot];
      std::string line = key + (code ? "=key:" + std::to_string(code) : std::string("=none"));
      bool replaced = false;
      // A line with the key is replaced where it stands, and a key without one is appended; other
      // lines stay unchanged.
      for (std::string& old : lines)
        if (!replaced && lmk_line_has_key(old.c_str(), key.c_str(), false)) {
          old = line;
          replaced = true;
        }
      if (!replaced) lines.push_back(line);
    }
  return lmk_write_lines(path, lines);
}

int lmk_gb_key_get(const char* path, int input, int slot) {
  load(path, true);
  if (input < 0 || input >= kLmkGbInputs || slot < 0 || slot > 1) return 0;
  return g_gb.keys[input][slot];
}

bool lmk_gb_key_set(const char* path, int input, int slot, int code) {
  load(path, true);
  if (input < 0 || input >= kLmkGbInputs || slot < 0 || slot > 1 || code < 0 || code > 511) return false;
  // Takes the key away from its old place: giving 26 to a clears the default second slot of up.
  // The table keeps the change even if the write fails.
  if (code) lmk_gb_clear_key(code, input, slot);
  g_gb.keys[input][slot] = code;
  return path ? lmk_gb_prefs_write(path) : false;
}

bool lmk_gb_keys_reset(const char* path) {
  // The values are about to be replaced, so duplicates do not matter, but a first load still finds
  // out whether the file is readable before the write.
  load(path, false);
  memcpy(g_gb.keys, kDefaults, sizeof kDefaults);
  return path ? lmk_gb_prefs_write(path) : false;
}
