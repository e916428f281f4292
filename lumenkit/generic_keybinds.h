// lumenkit/generic_keybinds.h — the keyboard bindings of every other system
// (SNES, Game Boy Advance, ...): keybinds.ini, 16 rows for two players.
#pragma once

#include "base/types.h"

constexpr int kLmkGenericRows = 16;

// Player 2 is the second table, any other value the first; the table is read
// from the module's file on first use.
int lmk_keybinds_get(int player, int row);
void lmk_keybinds_reset(int player);
// Writes the module's own file ("keybinds.ini"); returns whether it did.
bool lmk_keybinds_save();
// Rewrites both player sections and keeps every other section of the file.
bool lmk_keybinds_write(const char* path);
void lmk_keybinds_unload();  // tests
