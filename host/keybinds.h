// host/keybinds.h — "keybinds.ini": the keyboard keys of the twelve SNES
// buttons for players 1 to 8, apart from the command bindings of
// "config.ini". Read once after SDL starts (created with the defaults when
// missing); the main loop turns the keyboard state into each keyboard
// player's button word through it every frame.
#pragma once

#include "base/types.h"

constexpr int kKeybindPlayers = 8;
constexpr int kKeybindButtons = 12;
constexpr u32 kKeybindPathSize = 512;
constexpr u32 kKeybindLineSize = 256;  // lines are read up to 255 characters
// The largest file read: a thousand times one with every player's keys and
// long comments. A larger one is refused before any of it is read.
constexpr u64 kKeybindMaxFileSize = 1u << 20;

// Button order in the table and in the file.
enum KeybindButton : u8 {
  kBindA, kBindB, kBindX, kBindY, kBindL, kBindR, kBindStart, kBindSelect,
  kBindUp, kBindDown, kBindLeft, kBindRight
};
extern const char* const kKeybindButtonNames[kKeybindButtons];

struct SnesKeybinds {
  u16 keys[kKeybindPlayers][kKeybindButtons];  // SDL scancodes, 0 = unbound
  u8 extra_players;  // bit player - 3: a [player3]..[player8] section was read
};
extern SnesKeybinds g_keybinds;

// The file beside the program path (argv[0]) when it has a folder part,
// else in the working directory; defaults, then the file, or the file
// written with the defaults when nothing stands at its name.
void keybinds_init(const char* program_path);
const char* keybinds_path();
// The file's path for a program path (pure).
void keybinds_path_for(const char* program_path, char* out, u32 size);
void keybinds_reset_defaults();
// False (table untouched, nothing printed) when the file cannot be read,
// errno saying why (EFBIG: more than kKeybindMaxFileSize bytes).
// A key name no key has leaves the button's key as it was and, with
// report, is named on standard error with the file and line.
bool keybinds_read(const char* path, bool report = true);
// Replaces the file whole through a temporary file, or leaves the previous
// one and says why on standard error.
void keybinds_write(const char* path);

// SNES button word (bit 0 B ... bit 11 R) of a player's held keys; players
// outside 2-8 use player 1's keys. A null keyboard state gives 0.
u16 keybinds_joypad_mask(const bool* keyboard_state, int player);

// Removes white space at both ends, in place; returns the trimmed start.
char* keybinds_trim(char* text);
