// host/config_bindings.cpp — keyboard and gamepad command bindings: the key
// lists of [KeyMap], the button lists of [GamepadMap], both lookup tables and
// the default bindings.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/config.h"
#include "host/config_internal.h"
#include "host/util.h"
#include "services/host_log.h"

// Turns the text of key and pad rows into two lookup tables and answers which command a key or
// button triggers. A row stands for a run of consecutive commands; its value is split at commas,
// and each field becomes a code plus modifiers stored in g_bind, whose chains the lookups walk.
// Fields that name nothing leave a flag in g_config_reader. Default bindings must be added after
// the rows are read, because they consult those flags and the record of given rows. Clearing a
// table also resets its flags, so it belongs before a re-read.
const ConfigCommandRow kConfigCommandRows[kConfigCommandRowCount] = {
    {"Null", kCmdNone, 65535},
    {"Controls", kCmdControlsP1, 12},
    {"ControlsP2", kCmdControlsP2, 12},
    {"ControlsP3", 81, 12},
    {"ControlsP4", 93, 12},
    {"ControlsP5", 105, 12},
    {"ControlsP6", 117, 12},
    {"ControlsP7", 129, 12},
    {"ControlsP8", 141, 12},
    {"Load", kCmdLoad, kSaveSlotCount},
    {"Save", kCmdSave, kSaveSlotCount},
    {"Fullscreen", kCmdFullscreen, 1},
    {"Reset", kCmdReset, 1},
    {"Pause", kCmdPause, 1},
    {"PauseDimmed", kCmdPauseDimmed, 1},
    {"Turbo", kCmdTurbo, 1},
    {"WindowBigger", kCmdWindowBigger, 1},
    {"WindowSmaller", kCmdWindowSmaller, 1},
    {"VolumeUp", kCmdVolumeUp, 1},
    {"VolumeDown", kCmdVolumeDown, 1},
    {"DisplayPerf", kCmdDisplayPerf, 1},
    {"ToggleRenderer", kCmdToggleRenderer, 1},
    {"ToggleWidescreen", kCmdToggleWidescreen, 1},
    {"SaveStateMenu", kCmdSaveStateMenu, 1},
    {"Rewind", kCmdRewind, 1},
    {"Screenshot", kCmdScreenshot, 1},
    {"OpenLauncher", kCmdOpenLauncher, 1},
    {"ToggleVSync", kCmdToggleVSync, 1},
    {"ToggleFrameBlend", kCmdToggleFrameBlend, 1},
    {"ToggleRunAhead", kCmdToggleRunAhead, 1},
};

namespace {

constexpr u32 kKeyBuckets = 255;
constexpr u32 kKeyGrowth = 256;
// Compared with the capacity before growing, not with the count: capacity moves in steps of 256,
// so the key table can reach 10240 entries and the fatal error comes on the next one. That still
// fits the u16 chain indexes. The pad table likewise stops at 1024.
constexpr u32 kKeyLimit = 10000;
constexpr u32 kPadGrowth = 64;
constexpr u32 kPadLimit = 1000;
constexpr int kPadPlayers = 8;

// Entries link by index rather than by pointer, so a realloc that moves the array leaves every
// chain intact.
struct KeyEntry {
  u16 code;
  u16 command;
  u16 next;  // 1-based, 0 = end of chain
};

struct PadEntry {
  i32 modifiers;  // bit per button code 0-16
  u16 command;
  // 1-based like the key chains; 0 ends the chain.
  u16 next;
};

struct BindingTables {
  KeyEntry* keys;
  u32 key_count, key_capacity;
  // 1-based index of each chain's first entry. Zero means an empty chain, so zero-filling the
  // struct is all the set-up it needs.
  u16 key_buckets[kKeyBuckets];
  PadEntry* pads;
  u32 pad_count, pad_capacity;
  u16 pad_heads[kPadPlayers * kPadButtonCount];
};

BindingTables g_bind = {};

// Load and save slots are adjacent, commands 25-44 and 45-64, so one range covers both.
bool is_slot_command(u16 c) { return c >= kCmdLoad && c < kCmdSave + kSaveSlotCount; }
bool is_overlay_command(u16 c) { return c == kCmdSaveStateMenu || c == kCmdRewind; }

// Packs a keycode into 16 bits. F1 is 0x4000003A and becomes 0x23A, or 0xA3A with Shift; without
// the scancode bit it would equal ':' (0x3A). Binding and lookup must both go through here, or
// their codes would not match.
u16 key_code_of(SDL_Keycode key, u16 modifiers) {
  return (u16)((key & 0x1FF) | ((key & SDLK_SCANCODE_MASK) ? kKeyScancodeBit : 0) | modifiers);
}

struct DefaultKey {
  SDL_Keycode key;
  u16 modifiers;
};

// The n-th default key of a row binds the row's n-th command.
struct DefaultRow {
  const char* row;
  DefaultKey keys[12];
  int count;
};

// Rows are matched to kConfigCommandRows by exact name. A row missing here, such as WindowBigger,
// has no default key, so only a configuration text can bind it. Load and Save fill just the first
// 10 of their 20 slots.
const DefaultRow kDefaultRows[] = {
    {"Controls",
     {{SDLK_UP, 0}, {SDLK_DOWN, 0}, {SDLK_LEFT, 0}, {SDLK_RIGHT, 0}, {SDLK_RSHIFT, 0}, {SDLK_RETURN, 0},
      {SDLK_X, 0}, {SDLK_Z, 0}, {SDLK_S, 0}, {SDLK_A, 0}, {SDLK_C, 0}, {SDLK_V, 0}},
     12},
    {"Load",
     {{SDLK_F1, 0}, {SDLK_F2, 0}, {SDLK_F3, 0}, {SDLK_F4, 0}, {SDLK_F5, 0}, {SDLK_F6, 0}, {SDLK_F7, 0},
      {SDLK_F8, 0}, {SDLK_F9, 0}, {SDLK_F10, 0}},
     10},
    {"Save",
     {{SDLK_F1, kKeyShift}, {SDLK_F2, kKeyShift}, {SDLK_F3, kKeyShift}, {SDLK_F4, kKeyShift},
      {SDLK_F5, kKeyShift}, {SDLK_F6, kKeyShift}, {SDLK_F7, kKeyShift}, {SDLK_F8, kKeyShift},
      {SDLK_F9, kKeyShift}, {SDLK_F10, kKeyShift}},
     10},
    {"Fullscreen", {{SDLK_RETURN, kKeyAlt}}, 1},
    {"Reset", {{SDLK_R, kKeyCtrl}}, 1},
    {"Pause", {{SDLK_P, kKeyShift}}, 1},
    {"PauseDimmed", {{SDLK_P, 0}}, 1},
    {"Turbo", {{SDLK_TAB, 0}}, 1},
    {"VolumeUp", {{SDLK_KP_PLUS, 0}}, 1},
    {"VolumeDown", {{SDLK_KP_MINUS, 0}}, 1},
    {"DisplayPerf", {{SDLK_F, 0}}, 1},
    {"ToggleRenderer", {{SDLK_R, 0}}, 1},
    {"ToggleWidescreen", {{SDLK_W, kKeyAlt}}, 1},
    {"SaveStateMenu", {{SDLK_F11, 0}}, 1},
    {"Rewind", {{SDLK_F12, 0}}, 1},
    {"OpenLauncher", {{SDLK_L, kKeyCtrl}}, 1},
};

// Default keys of a row under the current layout; count 0 = none.
int default_keys_for(int row, DefaultKey* out) {
  const char* name = kConfigCommandRows[row].name;
  const DefaultRow* found = nullptr;
  for (const DefaultRow& d : kDefaultRows)
    if (strcmp(d.row, name) == 0) found = &d;
  if (!found) return 0;
  if (strcmp(name, "OpenLauncher") == 0 && !g_config_reader.open_launcher_default) return 0;
  memcpy(out, found->keys, sizeof found->keys);
  // The overlays move to F7 and F8 here, so the 7th and 8th load slots (indexes 6 and 7) give
  // those keys up for F11 and F12. The alternate text in config_default.cpp and the remapping in
  // bind_key_field make the same swap and have to change together with this.
  if (g_config_reader.alternate_layout) {
    if (strcmp(name, "Load") == 0) {
      out[6].key = SDLK_F11;
      out[7].key = SDLK_F12;
    } else if (strcmp(name, "SaveStateMenu") == 0) {
      out[0].key = SDLK_F7;
    } else if (strcmp(name, "Rewind") == 0) {
      out[0].key = SDLK_F8;
    }
  }
  return found->count;
}

// The row a [KeyMap] or [GamepadMap] value binds, -1 when none has these
// commands.
int row_of(u16 first, u16 count) {
  // Both numbers must match, since a caller passes the row's own first command and count. A run
  // that is only part of a row gives -1.
  for (int i = 0; i < kConfigCommandRowCount; i++)
    if (kConfigCommandRows[i].first == first && kConfigCommandRows[i].count == count) return i;
  return -1;
}

// The default keys of the n-th command of a row (n from 0): the n-th
// default key of a row of several commands, every default key of a single
// command. Count 0 = none.
int command_default_keys(int row, u32 n, DefaultKey* out) {
  DefaultKey keys[12];
  int count = row >= 0 ? default_keys_for(row, keys) : 0;
  // A row of -1 borrows row 0, whose count is not 1, and so falls through to the range check
  // below, where a count of 0 returns no key.
  if (kConfigCommandRows[row < 0 ? 0 : row].count == 1) {
    memcpy(out, keys, sizeof keys);
    return count;
  }
  if (n >= (u32)count) return 0;
  out[0] = keys[n];
  return 1;
}

void append_key_name(char* out, u32 size, SDL_Keycode key, u16 modifiers) {
  u32 used = (u32)strlen(out);
  if (used >= size) return;
  snprintf(out + used, size - used, "%s%s%s%s%s", used ? " / " : "", (modifiers & kKeyCtrl) ? "Ctrl+" : "",
           (modifiers & kKeyShift) ? "Shift+" : "", (modifiers & kKeyAlt) ? "Alt+" : "", SDL_GetKeyName(key));
}

// What a command of a row keeps when a field names no key: its default
// key, or nothing.
void keep_default_key(int row, u32 n, u16 command, const char* field) {
  DefaultKey keys[12];
  int count = command_default_keys(row, n, keys);
  const char* name = row >= 0 ? kConfigCommandRows[row].name : "?";
  if (count == 0 || command >= kConfigCommandCount) {
    config_note("Unknown key: '%s' in %s; it stays unbound\n", util_shown(field).text, name);
    return;
  }
  // Only a mark: the key is bound later by config_default_key_bindings, which would otherwise skip
  // this command because its row was given.
  g_config_reader.key_default_wanted[command] = true;
  char names[96] = "";
  for (int i = 0; i < count; i++) append_key_name(names, sizeof names, keys[i].key, keys[i].modifiers);
  config_note("Unknown key: '%s' in %s; keeping its default, %s\n", util_shown(field).text, name, names);
}

const char* skip_blanks(const char* p) {
  while (*p == ' ' || *p == '\t') p++;
  return p;
}

// Binds one field of a [KeyMap] value; `command` is what the field binds,
// the n-th (from 0) of the row.
void bind_key_field(const char* field, u16 command, int row, u32 n) {
  const char* name = field;
  u16 modifiers = 0;
  // Modifier prefixes may come in any order and are stripped until none is left: "Ctrl+Shift+F1"
  // gives both bits and the name "F1". What remains has to be a key name SDL knows.
  for (;;) {
    if (const char* rest = util_str_iprefix(name, "Shift+")) {
      modifiers |= kKeyShift;
      name = rest;
    } else if (const char* rest2 = util_str_iprefix(name, "Ctrl+")) {
      modifiers |= kKeyCtrl;
      name = rest2;
    } else if (const char* rest3 = util_str_iprefix(name, "Alt+")) {
      modifiers |= kKeyAlt;
      name = rest3;
    } else {
      break;
    }
  }
  SDL_Keycode key = SDL_GetKeyFromName(name);
  if (key == SDLK_UNKNOWN) {
    keep_default_key(row, n, command, field);
    return;
  }
  // A file written for the normal layout may still list F7 and F8 for load slots 7 and 8. They
  // move to F11 and F12 to leave F7 and F8 to the overlays; a key with a modifier does not clash
  // and stays.
  if (g_config_reader.alternate_layout && modifiers == 0) {
    if (command == kCmdLoad + 6 && key == SDLK_F7) key = SDLK_F11;
    if (command == kCmdLoad + 7 && key == SDLK_F8) key = SDLK_F12;
  }
  // The old volume keys sat on Shift with = and -.
  if (modifiers == kKeyShift && ((command == kCmdVolumeUp && key == SDLK_EQUALS) ||
                                 (command == kCmdVolumeDown && key == SDLK_MINUS))) {
    key = command == kCmdVolumeUp ? SDLK_KP_PLUS : SDLK_KP_MINUS;
    modifiers = 0;
    g_config_reader.volume_keys_migrated = true;
  }
  if (!config_add_key_binding(key_code_of(key, modifiers), command)) config_note("Duplicate key: '%s'\n", util_shown(field).text);
}

struct PadName {
  const char* name;
  u8 button;
};

// Matched as prefixes in this order, so "Back" wins over "B".
const PadName kPadNames[] = {
    {"Back", kPadBack},         {"Guide", kPadGuide},       {"Start", kPadStart},         {"L3", kPadL3},
    {"R3", kPadR3},             {"L1", kPadL1},             {"R1", kPadR1},               {"DpadUp", kPadDpadUp},
    {"DpadDown", kPadDpadDown}, {"DpadLeft", kPadDpadLeft}, {"DpadRight", kPadDpadRight}, {"L2", kPadL2},
    {"R2", kPadR2},             {"Lb", kPadL1},             {"Rb", kPadR1},               {"A", kPadA},
    {"B", kPadB},               {"X", kPadX},               {"Y", kPadY},
};

// Parses "Name+Name+...+Name"; the last name is the button, the others the
// modifier mask. False for anything else.
bool parse_pad_field(const char* field, u8* button, i32* modifiers) {
  const char* p = skip_blanks(field);
  *modifiers = 0;
  // Each round reads one name. A name followed by '+' joins the mask, and one at the end of the
  // text is the button. "Back+L1" gives mask 1 << 4 = 16 and button 9. Any other text after a name
  // fails, so "Bx" is refused although "B" matches as a prefix.
  for (;;) {
    const PadName* match = nullptr;
    const char* rest = nullptr;
    for (const PadName& n : kPadNames) {
      if ((rest = util_str_iprefix(p, n.name))) {
        match = &n;
        break;
      }
    }
    if (!match) return false;
    p = skip_blanks(rest);
    if (*p == 0) {
      *button = match->button;
      return true;
    }
    if (*p != '+') return false;
    *modifiers |= 1 << match->button;
    p = skip_blanks(p + 1);
  }
}

int popcount(i32 mask) { return __builtin_popcount((u32)mask); }

// Player buttons' default pad buttons, in the order of a Controls row.
constexpr u8 kDefaultPadButtons[kButtonsPerPlayer] = {kPadDpadUp, kPadDpadDown, kPadDpadLeft, kPadDpadRight,
                                                      kPadBack,   kPadStart,    kPadB,        kPadA,
                                                      kPadY,      kPadX,        kPadL1,       kPadR1};

// The first match in table order is returned, so button 9 is shown as "L1" rather than its alias
// "Lb".
const char* pad_button_name(u8 button) {
  for (const PadName& n : kPadNames)
    if (n.button == button) return n.name;
  return "?";
}

// What a command keeps when a [GamepadMap] field names no button: a player
// button of a player that gets default pad bindings keeps its default one.
void keep_default_button(int player, u32 n, u16 command, const char* field, const char* row) {
  const bool controls = strncmp(row, "Controls", 8) == 0;
  // Players at or beyond player_count get no default pad bindings, so promising one here would be
  // untrue. The last test also keeps the flag index below inside its array.
  if (!controls || player >= g_config_reader.player_count || n >= kButtonsPerPlayer ||
      command >= kConfigCommandCount) {
    config_note("Unknown gamepad button: '%s' in %s; it stays unbound\n", util_shown(field).text, row);
    return;
  }
  g_config_reader.pad_default_wanted[command] = true;
  config_note("Unknown gamepad button: '%s' in %s; keeping its default, %s\n", util_shown(field).text, row,
              pad_button_name(kDefaultPadButtons[n]));
}

}  // namespace

// Players 1 and 2 sit at commands 1 and 13, but 25-80 belong to other commands, so the rest
// continue from 81: p = 2 gives 81 and p = 7 gives 81 + 5 * 12 = 141.
u16 config_player_first_command(int player) {
  if (player == 0) return kCmdControlsP1;
  if (player == 1) return kCmdControlsP2;
  return (u16)(kCmdControlsP3 + (player - 2) * kButtonsPerPlayer);
}

int config_find_row(const char* name) {
  for (int i = 0; i < kConfigCommandRowCount; i++)
    if (util_str_iequal(name, kConfigCommandRows[i].name)) return i;
  return -1;
}

// A key holds one command, and normally the first binding stays. That is why defaults added after
// the file do not displace its keys. Code 0 is refused, so a lookup of it finds nothing.
bool config_add_key_binding(u16 code, u16 command) {
  if (code == 0) return false;
  u16 bucket = (u16)(code % kKeyBuckets);
  for (u16 i = g_bind.key_buckets[bucket]; i; i = g_bind.keys[i - 1].next) {
    KeyEntry* old = &g_bind.keys[i - 1];
    if (old->code != code) continue;
    // The save-state browser and rewind may take a key from a slot, and
    // keep theirs against one.
    if (is_overlay_command(command) && is_slot_command(old->command)) {
      old->command = command;
      return true;
    }
    // True when an overlay keeps its key against a slot: the slot is dropped without a "Duplicate
    // key" message. Any other clash returns false and leaves the old command in place.
    return is_overlay_command(old->command) && is_slot_command(command);
  }
  if (g_bind.key_count == g_bind.key_capacity) {
    if (g_bind.key_capacity > kKeyLimit) host_fatal("Too many keys");
    u32 capacity = g_bind.key_capacity + kKeyGrowth;
    KeyEntry* grown = static_cast<KeyEntry*>(realloc(g_bind.keys, capacity * sizeof(KeyEntry)));
    if (!grown) host_fatal("realloc failure");
    g_bind.keys = grown;
    g_bind.key_capacity = capacity;
  }
  KeyEntry* e = &g_bind.keys[g_bind.key_count++];
  e->code = code;
  e->command = command;
  e->next = g_bind.key_buckets[bucket];
  // key_count was already raised above, so it is the new entry's 1-based index. The entry becomes
  // the head of its chain.
  g_bind.key_buckets[bucket] = (u16)g_bind.key_count;
  return true;
}

u16 config_key_binding_lookup(u32 keycode, u16 modstate) {
  // Only the low 9 bits and the scancode flag survive packing. A keycode with other bits would
  // fold onto a different key, as 0x272 would onto 0x72 (R), so it is rejected first.
  if (keycode & ~(0x1FFu | SDLK_SCANCODE_MASK)) return 0;
  u16 modifiers = 0;
  // A modifier key does not count its own modifier.
  if ((modstate & SDL_KMOD_SHIFT) && keycode != SDLK_LSHIFT && keycode != SDLK_RSHIFT) modifiers |= kKeyShift;
  if ((modstate & SDL_KMOD_ALT) && keycode != SDLK_LALT && keycode != SDLK_RALT) modifiers |= kKeyAlt;
  if ((modstate & SDL_KMOD_CTRL) && keycode != SDLK_LCTRL && keycode != SDLK_RCTRL) modifiers |= kKeyCtrl;
  // The modifiers are part of the code and must match exactly: Ctrl+R is 0x1072 and never falls
  // back to plain R, 0x72. Pad lookups differ and tolerate extra held buttons.
  u16 code = key_code_of(keycode, modifiers);
  for (u16 i = g_bind.key_buckets[code % kKeyBuckets]; i; i = g_bind.keys[i - 1].next)
    if (g_bind.keys[i - 1].code == code) return g_bind.keys[i - 1].command;
  return 0;
}

void config_key_binding_names(u16 command, char* out, u32 size) {
  if (!out || size == 0) return;
  out[0] = 0;
  u32 used = 0;
  for (u32 i = 0; i < g_bind.key_count; i++) {
    const KeyEntry& e = g_bind.keys[i];
    if (e.command != command) continue;
    SDL_Keycode key = (SDL_Keycode)(e.code & 0x1FF);
    // Undoes key_code_of: the scancode flag has to return to its place in the SDL keycode, or SDL
    // would name a character instead of the key.
    if (e.code & kKeyScancodeBit) key |= SDLK_SCANCODE_MASK;
    const char* name = SDL_GetKeyName(key);
    if (!name || !*name) continue;
    int n = snprintf(out + used, size - used, "%s%s%s%s%s", used ? " / " : "", (e.code & kKeyCtrl) ? "Ctrl+" : "",
                     (e.code & kKeyShift) ? "Shift+" : "", (e.code & kKeyAlt) ? "Alt+" : "", name);
    // snprintf returns the length it wanted, so a result that reaches the remaining size means the
    // text was cut. Stopping here keeps `used` below `size`, and so `size - used` from wrapping.
    if (n < 0 || (u32)n >= size - used) break;
    used += (u32)n;
  }
}

// Works on a copy because the fields are trimmed in place. In a row of several commands the
// position picks the command: "F1,None,F3" for Load binds 25 and 27, and fields beyond the count
// are ignored. In a row of one command each field is another key for it.
void config_parse_keys(const char* value, u16 first, u16 count) {
  const int row = row_of(first, count);
  char* text = strdup(value ? value : "");
  if (!text) host_fatal("malloc failed");
  char* cursor = text;
  u32 n = 0;
  while (char* field = util_next_field(&cursor, ',')) {
    n++;
    u16 command = first;
    if (count > 1) {
      if (n > count) break;
      command = (u16)(first + n - 1);
    }
    size_t len = strlen(field);
    while (len && (field[len - 1] == ' ' || field[len - 1] == '\t')) field[--len] = 0;
    // Skipped after n was counted, so later fields keep their positions. No default is requested
    // either, which is how a given row leaves a command unbound.
    if (!*field || util_str_iequal(field, "None") || util_str_iequal(field, "(unbound)")) continue;
    bind_key_field(field, command, row, n - 1);
  }
  free(text);
}

void config_add_pad_binding(u16 button_code, i32 modifiers, u16 command) {
  if (button_code >= kPadPlayers * kPadButtonCount) return;
  if (g_bind.pad_count == g_bind.pad_capacity) {
    if (g_bind.pad_capacity > kPadLimit) host_fatal("Too many joypad keys");
    u32 capacity = g_bind.pad_capacity + kPadGrowth;
    PadEntry* grown = static_cast<PadEntry*>(realloc(g_bind.pads, capacity * sizeof(PadEntry)));
    if (!grown) host_fatal("realloc failure");
    g_bind.pads = grown;
    g_bind.pad_capacity = capacity;
  }
  // Taken before pad_count rises, this is the new entry's 1-based index. The link walk below
  // points into g_bind.pads, so it has to come after any realloc.
  u16 index = (u16)(g_bind.pad_count + 1);
  PadEntry* e = &g_bind.pads[g_bind.pad_count++];
  e->modifiers = modifiers;
  e->command = command;
  // Chains hold the most modifiers first, the newest first among equals.
  u16* link = &g_bind.pad_heads[button_code];
  while (*link && popcount(g_bind.pads[*link - 1].modifiers) > popcount(modifiers)) link = &g_bind.pads[*link - 1].next;
  e->next = *link;
  *link = index;
}

// Takes the first binding whose modifiers are all held; the chain order makes that the one with
// the most. With Back+A and A both bound, holding Back (mask 16) picks Back+A. With nothing held
// that entry fails the test and plain A is found.
u16 config_pad_binding_lookup(u16 button_code, i32 held) {
  if (button_code >= kPadPlayers * kPadButtonCount) return 0;
  for (u16 i = g_bind.pad_heads[button_code]; i; i = g_bind.pads[i - 1].next)
    if ((g_bind.pads[i - 1].modifiers & ~held) == 0) return g_bind.pads[i - 1].command;
  return 0;
}

void config_parse_pad_row(int row, const char* value) {
  const ConfigCommandRow& r = kConfigCommandRows[row];
  int player = 0;
  if (strcmp(r.name, "Controls") == 0) {
    player = 0;
  } else if (strcmp(r.name, "ControlsP2") == 0) {
    player = 1;
  } else if (strncmp(r.name, "ControlsP", 9) == 0) {
    player = r.name[9] - '1';
  }
  // Set even when the value is empty, so an empty Controls row leaves that player without default
  // buttons. Rows other than Controls keep player 0 and are bound to the first pad.
  if (strncmp(r.name, "Controls", 8) == 0) g_config_reader.pad_players_given |= 1u << player;

  char* text = strdup(value ? value : "");
  if (!text) host_fatal("malloc failed");
  char* cursor = text;
  u32 n = 0;
  // A row takes at most r.count fields. Unlike a key row, a single-command row therefore binds one
  // button only.
  while (n < r.count) {
    char* field = util_next_field(&cursor, ',');
    if (!field) break;
    u16 command = (u16)(r.first + n++);
    u8 button;
    i32 modifiers;
    if (!parse_pad_field(field, &button, &modifiers)) {
      keep_default_button(player, n - 1, command, field, r.name);
      continue;
    }
    config_add_pad_binding((u16)(player * kPadButtonCount + button), modifiers, command);
  }
  free(text);
}

void config_default_pad_bindings() {
  for (int p = 0; p < g_config_reader.player_count && p < kPadPlayers; p++) {
    const bool given = g_config_reader.pad_players_given & (1u << p);
    u16 first = config_player_first_command(p);
    // A given row keeps the defaults only of the buttons its fields missed.
    for (int i = 0; i < kButtonsPerPlayer; i++)
      if (!given || g_config_reader.pad_default_wanted[first + i])
        config_add_pad_binding((u16)(p * kPadButtonCount + kDefaultPadButtons[i]), 0, (u16)(first + i));
  }
}

void config_default_key_bindings() {
  // Row 0 is "Null" and has nothing to bind.
  for (int row = 1; row < kConfigCommandRowCount; row++) {
    DefaultKey keys[12];
    int count = default_keys_for(row, keys);
    const ConfigCommandRow& r = kConfigCommandRows[row];
    for (int i = 0; i < count; i++) {
      u16 command = r.count > 1 ? (u16)(r.first + i) : r.first;
      // A given row keeps the defaults only of the commands whose field
      // named no key.
      if (g_config_reader.row_given[row] && !g_config_reader.key_default_wanted[command]) continue;
      // The result is ignored on purpose of order: a key the file already uses stays there and the
      // default is silently dropped. An overlay default is the exception, as it takes its key from
      // a load or save slot.
      config_add_key_binding(key_code_of(keys[i].key, keys[i].modifiers), command);
    }
  }
}

// The bucket heads must be zeroed along with the array, since they index into the freed entries.
// Dropping the row flags lets the next read decide afresh which defaults apply; the migration
// flags are left alone.
void config_clear_key_bindings() {
  free(g_bind.keys);
  g_bind.keys = nullptr;
  g_bind.key_count = g_bind.key_capacity = 0;
  memset(g_bind.key_buckets, 0, sizeof g_bind.key_buckets);
  memset(g_config_reader.row_given, 0, sizeof g_config_reader.row_given);
  memset(g_config_reader.key_default_wanted, 0, sizeof g_config_reader.key_default_wanted);
}

void config_clear_pad_bindings() {
  free(g_bind.pads);
  g_bind.pads = nullptr;
  g_bind.pad_count = g_bind.pad_capacity = 0;
  memset(g_bind.pad_heads, 0, sizeof g_bind.pad_heads);
  g_config_reader.pad_players_given = 0;
  memset(g_config_reader.pad_default_wanted, 0, sizeof g_config_reader.pad_default_wanted);
}
