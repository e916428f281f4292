// lumenkit/genesis_input.h — the Genesis bindings in settings.ini: keys and
// gamepad bindings of four players, one "[input.pN]" section each.
#pragma once

#include "base/types.h"

constexpr int kLmkGenesisPlayers = 4;
constexpr int kLmkGenesisButtons = 12;

struct LmkGenesisPad {
  i32 kind;   // 0 none, 1 button, 2 axis
  i32 index;  // SDL gamepad button or axis
  i32 sign;   // +1 / -1 for axes, 0 otherwise
};

int lmk_genesis_key_get(const char* path, int player, int button);
void lmk_genesis_pad_get(const char* path, int player, int button, i32* out_kind, i32* out_index, i32* out_sign);
// Returns whether settings.ini was written.
bool lmk_genesis_input_reset(const char* path, int player);
void lmk_genesis_input_read(const char* path);
// Replaces the player's section, keeping every other line.
bool lmk_genesis_input_write(const char* path, int player);
void lmk_genesis_defaults();
int lmk_genesis_button_index(const char* name);
// Blanks and tabs cut at the start, white space at the end, in place.
char* lmk_genesis_trim(char* text);
void lmk_genesis_input_unload();  // tests
