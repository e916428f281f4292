// lumenkit/gb_prefs.h — the Game Boy keyboard bindings: the keys
// "keyboard.<input>.<slot>" of runtime_prefs.ini, two slots per input.
#pragma once

#include "base/types.h"

constexpr int kLmkGbInputs = 8;  // up, down, left, right, a, b, start, select

// A null path works on the memory table alone.
int lmk_gb_key_get(const char* path, int input, int slot);
// Sets the key (code 0..511) and clears it everywhere else; returns whether
// the file was written.
bool lmk_gb_key_set(const char* path, int input, int slot, int code);
bool lmk_gb_keys_reset(const char* path);
void lmk_gb_prefs_read(const char* path);
// Leaves each key code in one place only.
void lmk_gb_dedupe();
// Clears every place holding code except (input, slot).
void lmk_gb_clear_key(int code, int keep_input, int keep_slot);
bool lmk_gb_prefs_write(const char* path);
void lmk_gb_prefs_unload();  // tests
