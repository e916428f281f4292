// host/keybinds.cpp — "keybinds.ini": reading, writing and the per-frame
// keyboard mask.
#include "host/keybinds.h"

#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_scancode.h>

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/file_atomic.h"
#include "host/util.h"
#include "lumenkit/key_names.h"

const char* const kKeybindButtonNames[kKeybindButtons] = {
    "a", "b", "x", "y", "l", "r", "start", "select", "up", "down", "left", "right",
};

SnesKeybinds g_keybinds;

namespace {

char g_path[kKeybindPathSize] = "keybinds.ini";

constexpr u16 kDefaultKeys[kKeybindButtons] = {
    SDL_SCANCODE_X,      SDL_SCANCODE_Z,      SDL_SCANCODE_S,    SDL_SCANCODE_A,
    SDL_SCANCODE_C,      SDL_SCANCODE_V,      SDL_SCANCODE_RETURN, SDL_SCANCODE_RSHIFT,
    SDL_SCANCODE_UP,     SDL_SCANCODE_DOWN,   SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT,
};

// SNES button bit of each table entry (a, b, x, y, l, r, start, select, up,
// down, left, right).
constexpr u8 kButtonBit[kKeybindButtons] = {8, 0, 9, 1, 10, 11, 3, 2, 4, 5, 6, 7};

const char* const kHeader =
    "# SNES Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n";

// The player (1-8) a "[playerN]" line opens, 0 for any other section.
int player_section(const char* line) {
  if (strncmp(line, "[player", 7) != 0) return 0;
  char digit = line[7];
  if (digit < '1' || digit > '8' || line[8] != ']') return 0;
  return digit - '0';
}

int button_index(const char* name) {
  char lower[16];
  size_t n = strlen(name);
  if (n >= sizeof lower) return -1;
  for (size_t i = 0; i <= n; i++) lower[i] = (char)tolower((unsigned char)name[i]);
  for (int i = 0; i < kKeybindButtons; i++)
    if (strcmp(lower, kKeybindButtonNames[i]) == 0) return i;
  return -1;
}

bool player_has_binding(int player) {
  for (int i = 0; i < kKeybindButtons; i++)
    if (g_keybinds.keys[player][i]) return true;
  return false;
}

void write_player(FILE* f, int player) {
  fprintf(f, "[player%d]\n", player + 1);
  for (int i = 0; i < kKeybindButtons; i++) {
    u16 code = g_keybinds.keys[player][i];
    const char* name = code ? SDL_GetScancodeName((SDL_Scancode)code) : nullptr;
    fprintf(f, "%-7s = %s\n", kKeybindButtonNames[i], name && *name ? name : "None");
  }
  fputs("\n", f);
}


}  // namespace

char* keybinds_trim(char* text) {
  if (!text) return text;
  char* start = text;
  while (*start && isspace((unsigned char)*start)) start++;
  char* end = start + strlen(start);
  while (end > start && isspace((unsigned char)end[-1])) end--;
  *end = 0;
  if (start != text) memmove(text, start, (size_t)(end - start) + 1);
  return text;
}

void keybinds_reset_defaults() {
  memset(&g_keybinds, 0, sizeof g_keybinds);
  memcpy(g_keybinds.keys[0], kDefaultKeys, sizeof kDefaultKeys);
  memcpy(g_keybinds.keys[1], kDefaultKeys, sizeof kDefaultKeys);
}

const char* keybinds_path() { return g_path; }

void keybinds_path_for(const char* program_path, char* out, u32 size) {
  if (!out || size == 0) return;
  snprintf(out, size, "%s", "keybinds.ini");
  if (!program_path) return;
  const char* slash = strrchr(program_path, '/');
  const char* backslash = strrchr(program_path, '\\');
  const char* last = slash > backslash ? slash : backslash;
  if (!last) return;
  int folder = (int)(last - program_path) + 1;
  char path[kKeybindPathSize];
  int n = snprintf(path, sizeof path, "%.*s%s", folder, program_path, "keybinds.ini");
  if (n > 0 && (u32)n < sizeof path) snprintf(out, size, "%s", path);
}

void keybinds_init(const char* program_path) {
  keybinds_path_for(program_path, g_path, sizeof g_path);
  keybinds_reset_defaults();
  errno = 0;
  if (keybinds_read(g_path)) return;
  // Only a missing file is created; one that is there but cannot be read
  // keeps the user's bindings on disk while the defaults run in memory. A
  // link to a missing file is there too: it is neither replaced nor written
  // through, which would make a file wherever it points.
  const int error = errno ? errno : EIO;
  struct stat st;
  const bool dangling = error == ENOENT && lstat(g_path, &st) == 0;
  char too_large[96];
  snprintf(too_large, sizeof too_large, "it is more than %llu bytes, more than a key bindings file can be",
           (unsigned long long)kKeybindMaxFileSize);
  if (error == ENOENT && !dangling) keybinds_write(g_path);
  else
    fprintf(stderr, "[Keybinds] Unable to read %s (%s); using the default keys\n", g_path,
            dangling          ? "it is a link to a missing file"
            : error == EFBIG ? too_large
                              : util_read_failure(g_path, error));
}

bool keybinds_read(const char* path, bool report) {
  // Read whole within its bound first, so that no more than that is ever
  // read, then taken line by line.
  u64 length = 0;
  char* text = path ? util_read_text_file(path, &length, kKeybindMaxFileSize) : nullptr;
  if (!text) return false;
  FILE* f = length ? fmemopen(text, length, "r") : nullptr;
  char line[kKeybindLineSize];
  int player = 0;  // 0 outside a player's section
  // Without report the count starts past the limit: nothing is printed.
  UtilFileNotes r = {"[Keybinds] ", path, 0, report ? 0 : kUtilMessagesPerFile};
  int first_line[kKeybindPlayers][kKeybindButtons] = {};  // 0 = not given yet
  while (f && fgets(line, sizeof line, f)) {
    r.line++;
    // Only the first 255 characters of a line count: the rest of a longer
    // line must not be read as a line of its own.
    size_t length = strlen(line);
    if (length == sizeof line - 1 && line[length - 1] != '\n')
      for (int c = fgetc(f); c != EOF && c != '\n'; c = fgetc(f)) {}
    keybinds_trim(line);
    if (!line[0] || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      player = player_section(line);
      if (player >= 3) g_keybinds.extra_players |= (u8)(1u << (player - 3));
      if (!player) util_file_note(&r, "Unknown section %s; its lines are ignored\n", util_shown(line).text);
      continue;
    }
    if (!player) continue;
    char* eq = strchr(line, '=');
    if (!eq) continue;
    *eq = 0;
    char* name = keybinds_trim(line);
    char* key = keybinds_trim(eq + 1);
    int button = button_index(name);
    if (button < 0) {
      util_file_note(&r, "Unknown button '%s' in [player%d]; line ignored\n", util_shown(name).text, player);
      continue;
    }
    // The lines are applied in order: a later one replaces an earlier one.
    int& first = first_line[player - 1][button];
    if (first)
      util_file_note(&r, "%s given again in [player%d] (first on line %d); this later line's value is used\n",
           kKeybindButtonNames[button], player, first);
    else
      first = r.line;
    u16& bound = g_keybinds.keys[player - 1][button];
    // "None", or nothing at all, leaves the button unbound on purpose.
    if (!*key || strcasecmp(key, "None") == 0) {
      bound = 0;
      continue;
    }
    const int code = lmk_key_from_name(key);
    if (code) {
      bound = (u16)code;
      continue;
    }
    // A name no key has is a typo: the button keeps the key it had.
    util_file_note(&r, "Unknown key '%s' for %s in [player%d]; keeping %s\n", util_shown(key).text,
         kKeybindButtonNames[button], player, lmk_key_display_name(bound));
  }
  if (f) fclose(f);
  free(text);
  if (report) util_messages_not_shown("[Keybinds] ", path, r.count);
  printf("[Keybinds] Loaded %s\n", path);
  return true;
}

void keybinds_write(const char* path) {
  if (!path || !*path) return;
  char* text = nullptr;
  size_t length = 0;
  FILE* f = open_memstream(&text, &length);
  if (!f) return;
  fputs(kHeader, f);
  write_player(f, 0);
  write_player(f, 1);
  for (int player = 2; player < kKeybindPlayers; player++)
    if ((g_keybinds.extra_players & (1u << (player - 2))) || player_has_binding(player)) write_player(f, player);
  const bool built = fclose(f) == 0;
  // Published whole: a failure or a kill midway leaves the previous file.
  if (built && file_publish(path, text, length, false) == FilePublish::ok)
    printf("[Keybinds] Wrote %s\n", path);
  else
    fprintf(stderr, "[Keybinds] Unable to write %s: %s\n", path, strerror(built && errno ? errno : EIO));
  free(text);
}

u16 keybinds_joypad_mask(const bool* keyboard_state, int player) {
  if (!keyboard_state) return 0;
  int table = player >= 2 && player <= kKeybindPlayers ? player - 1 : 0;
  u16 word = 0;
  for (int i = 0; i < kKeybindButtons; i++) {
    u16 code = g_keybinds.keys[table][i];
    if (code && code < SDL_SCANCODE_COUNT && keyboard_state[code]) word |= (u16)(1u << kButtonBit[i]);
  }
  return word;
}
