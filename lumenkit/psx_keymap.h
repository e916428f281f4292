// lumenkit/psx_keymap.h — the PlayStation keyboard bindings (keybinds.ini):
// five players, 24 inputs, a primary and a secondary key each. Mouse
// buttons are stored as 513..517.
#pragma once

#include "base/types.h"

constexpr int kLmkPsxPlayers = 5;
constexpr int kLmkPsxInputs = 24;

// Loads on the first call of any operation; slot 1 is the secondary key.
int lmk_psx_keymap_get(const char* path, int player, int input, int slot);
// The set, reset and save operations return whether the file was written.
bool lmk_psx_keymap_set(const char* path, int player, int input, int slot, int code);
bool lmk_psx_keymap_reset_player(const char* path, int player);
bool lmk_psx_keymap_save(const char* path);

void lmk_psx_keymap_load(const char* path);
// The number of counted assignments read (see the loader).
int lmk_psx_keymap_read(const char* path);
bool lmk_psx_keymap_write(const char* path);
void lmk_psx_keymap_defaults();
int lmk_psx_key_from_name(const char* name);
// Drops the memory copy; the next operation loads again (tests).
void lmk_psx_keymap_unload();
