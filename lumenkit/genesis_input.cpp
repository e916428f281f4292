// lumenkit/genesis_input.cpp — Genesis [input.pN] sections of settings.ini.
#include "lumenkit/genesis_input.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lumenkit/lmk_ini.h"

namespace {

// The position in this list is the button index used throughout: in both default tables, in the
// bindings of the shared table, and in the key names written to the file. Reordering it means
// reordering those defaults as well.
const char* const kButtons[kLmkGenesisButtons] = {"Up", "Down", "Left", "Right", "A", "B",
                                                  "C",  "Start", "X",  "Y",     "Z", "Mode"};
// Columns follow kButtons, so index 7, Start, is 40 for the first player and 229 for the second.
constexpr int kKeys[2][kLmkGenesisButtons] = {
    {82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42},
    {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56},
};
constexpr int kPadButtons[kLmkGenesisButtons] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};

// An all-zero record is the not-loaded state, which is what unloading restores; the next getter or
// reset then fills it again.
struct GenesisTable {
  int keys[kLmkGenesisPlayers][kLmkGenesisButtons];
  LmkGenesisPad pad[kLmkGenesisPlayers][kLmkGenesisButtons];
  bool loaded;
  bool unreadable;  // the file exists but could not be read: never written over
};
GenesisTable g_genesis;

// The first two players get keys of their own and the others get 0, while all four share one
// gamepad layout.
void default_player(int player) {
  for (int b = 0; b < kLmkGenesisButtons; b++) {
    g_genesis.keys[player][b] = player < 2 ? kKeys[player][b] : 0;
    g_genesis.pad[player][b] = {1, kPadButtons[b], 0};
  }
}

// Defaults go in first because the file only overrides the entries it names. Once loaded is set,
// the path is ignored until the table is unloaded.
void ensure_loaded(const char* path) {
  if (g_genesis.loaded) return;
  lmk_genesis_defaults();
  lmk_genesis_input_read(path);
  g_genesis.loaded = true;
}

bool is_blank(const std::string& line) { return *lmk_skip_blanks(line.c_str()) == 0; }

}  // namespace

void lmk_genesis_input_unload() { memset(&g_genesis, 0, sizeof g_genesis); }

void lmk_genesis_defaults() {
  for (int player = 0; player < kLmkGenesisPlayers; player++) default_player(player);
}

int lmk_genesis_button_index(const char* name) {
  // The null test sits in the loop condition, so a null name falls through to -1. The comparison
  // is case-sensitive.
  for (int b = 0; name && b < kLmkGenesisButtons; b++)
    if (strcmp(name, kButtons[b]) == 0) return b;
  return -1;
}

// The result may point past the start of the buffer, so callers must use the returned pointer.
// Text made only of blanks comes back as an empty string.
char* lmk_genesis_trim(char* text) {
  if (!text) return text;
  while (*text == ' ' || *text == '\t') text++;
  size_t n = strlen(text);
  while (n > 0 && isspace((unsigned char)text[n - 1])) n--;
  text[n] = 0;
  return text;
}

void lmk_genesis_input_read(const char* path) {
  FILE* f = lmk_open_read(path, kLmkTextFileMax);
  // A missing file is normal and leaves the table as it was. Any other open failure is remembered,
  // so that a later write refuses to replace the file.
  g_genesis.unreadable = !f && errno != ENOENT;
  if (!f) return;
  int player = -1;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, f)) {
    char* line = buffer;
    while (*line == ' ' || *line == '\t') line++;
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == '\t' || line[n - 1] == '\n' || line[n - 1] == '\r' || line[n - 1] == ' ')) n--;
    line[n] = 0;
    if (!*line || *line == '#' || *line == ';') continue;
    if (*line == '[') {
      char* end = strchr(line, ']');
      if (!end) continue;
      *end = 0;
      // Cleared before the name is checked, so the entries of a foreign section are not credited
      // to the previous player.
      player = -1;
      const char* name = line + 1;
      // The exact length of 8 keeps a name such as "input.p12" from passing as player 1.
      if (strlen(name) == 8 && strncmp(name, "input.p", 7) == 0 && name[7] >= '1' && name[7] <= '4')
        player = name[7] - '1';
      continue;
    }
    if (player < 0) continue;
    char* eq = strchr(line, '=');
    if (!eq) continue;
    *eq = 0;
    char* key = lmk_genesis_trim(line);
    char* value = lmk_genesis_trim(eq + 1);
    if (strncmp(key, "key.", 4) == 0) {
      int b = lmk_genesis_button_index(key + 4);
      // Text that does not start with a number is stored as 0.
      if (b >= 0) g_genesis.keys[player][b] = (int)strtol(value, nullptr, 10);
    } else if (strncmp(key, "pad.", 4) == 0) {
      int b = lmk_genesis_button_index(key + 4);
      if (b < 0) continue;
      LmkGenesisPad& pad = g_genesis.pad[player][b];
      // Cleared first, so "none" or an unknown form removes the default binding instead of keeping
      // it.
      pad = {0, 0, 0};
      if (strncmp(value, "button:", 7) == 0) {
        pad = {1, (i32)strtol(value + 7, nullptr, 10), 0};
      } else if (strncmp(value, "axis:", 5) == 0) {
        const char* last = strrchr(value, ':');
        // strtol stops at the second colon: "axis:3:-" gives index 3 and sign -1. Without a sign
        // part, strrchr finds the colon after "axis", and the sign becomes 1.
        pad = {2, (i32)strtol(value + 5, nullptr, 10), last[1] == '-' ? -1 : 1};
      }
    }
  }
  fclose(f);
}

// Writes the table as it stands and does not load it, so the table has to be filled beforehand, as
// the reset does.
bool lmk_genesis_input_write(const char* path, int player) {
  if (!path || !*path || player < 0 || player >= kLmkGenesisPlayers) return false;
  char section[24];
  snprintf(section, sizeof section, "[input.p%d]", player + 1);
  // Parallel lists: entries[e] is the full line for keys[e], with the key lines first and the pad
  // lines after them.
  std::vector<std::string> keys, entries;
  for (int b = 0; b < kLmkGenesisButtons; b++) {
    keys.push_back(std::string("key.") + kButtons[b]);
    entries.push_back(keys.back() + " = " + std::to_string(g_genesis.keys[player][b]));
  }
  for (int b = 0; b < kLmkGenesisButtons; b++) {
    const LmkGenesisPad& pad = g_genesis.pad[player][b];
    char field[40];
    if (pad.kind == 1) snprintf(field, sizeof field, "button:%d", pad.index);
    else if (pad.kind == 2) snprintf(field, sizeof field, "axis:%d:%c", pad.index, pad.sign < 0 ? '-' : '+');
    else snprintf(field, sizeof field, "none");
    keys.push_back(std::string("pad.") + kButtons[b]);
    entries.push_back(keys.back() + " = " + field);
  }

  // Lines are kept whole, however long: other sections of settings.ini must
  // come back exactly as they were.
  std::vector<std::string> lines;
  if (g_genesis.unreadable || lmk_load_lines(path, &lines) == LmkLoad::failed) {
    fprintf(stderr, "launcher: not writing %s: it could not be read\n", path);
    return false;
  }
  // begin equal to lines.size() means the section was not found; it is then appended whole, after
  // a blank separator line if needed.
  size_t begin = lines.size();
  for (size_t i = 0; i < lines.size() && begin == lines.size(); i++)
    if (strncmp(lmk_skip_blanks(lines[i].c_str()), section, strlen(section)) == 0) begin = i;
  if (begin == lines.size()) {
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    lines.push_back(section);
    for (const std::string& entry : entries) lines.push_back(entry);
    return lmk_write_lines(path, lines);
  }
  // end is the next section's header or the end of the file, so a same-named key in another
  // section is never matched.
  size_t end = begin + 1;
  while (end < lines.size() && *lmk_skip_blanks(lines[end].c_str()) != '[') end++;
  // Known keys are replaced where they stand, which keeps the section's comments and unknown keys
  // in place.
  for (size_t e = 0; e < entries.size(); e++) {
    size_t target = end;
    for (size_t i = begin + 1; i < end && target == end; i++)
      if (lmk_line_has_key(lines[i].c_str(), keys[e].c_str(), false)) target = i;
    if (target != end) {
      lines[target] = entries[e];
      continue;
    }
    // A missing entry goes after the last non-blank line, keeping the blank lines before the next
    // section. With the header at 4, an entry at 5, a blank at 6 and the next header at 7, it is
    // inserted at 6 and end becomes 8.
    size_t after = begin;
    for (size_t i = begin + 1; i < end; i++)
      if (!is_blank(lines[i])) after = i;
    lines.insert(lines.begin() + (long)after + 1, entries[e]);
    end++;
  }
  return lmk_write_lines(path, lines);
}

int lmk_genesis_key_get(const char* path, int player, int button) {
  ensure_loaded(path);
  if (player < 0 || player >= kLmkGenesisPlayers || button < 0 || button >= kLmkGenesisButtons) return 0;
  return g_genesis.keys[player][button];
}

void lmk_genesis_pad_get(const char* path, int player, int button, i32* out_kind, i32* out_index, i32* out_sign) {
  ensure_loaded(path);
  // Indices out of range report this empty binding, and each output pointer may be null.
  LmkGenesisPad pad = {0, 0, 0};
  if (player >= 0 && player < kLmkGenesisPlayers && button >= 0 && button < kLmkGenesisButtons)
    pad = g_genesis.pad[player][button];
  if (out_kind) *out_kind = pad.kind;
  if (out_index) *out_index = pad.index;
  if (out_sign) *out_sign = pad.sign;
}

bool lmk_genesis_input_reset(const char* path, int player) {
  // Loading must come first: a later load would overwrite the reset. The defaults stay in memory
  // even when the write fails.
  ensure_loaded(path);
  if (player < 0 || player >= kLmkGenesisPlayers) return false;
  default_player(player);
  return lmk_genesis_input_write(path, player);
}
