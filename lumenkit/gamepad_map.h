// lumenkit/gamepad_map.h — the SNES gamepad layout of config.ini: the
// [GamepadMap] keys Controls / ControlsP2 and the per-device sections named
// "Controller.<guid>".
#pragma once

#include "base/types.h"

constexpr int kLmkGamepadMapButtons = 12;

// Config order: Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R.
// Player 1 (the second player) uses ControlsP2, any other value Controls.
void lmk_gamepadmap_read(int player, char out[kLmkGamepadMapButtons][48]);
// Display order: Up, Down, Left, Right, A, B, X, Y, L, R, Start, Select.
void lmk_gamepadmap_read_ordered(int player, char out[kLmkGamepadMapButtons][48]);
// Returns whether config.ini was written.
bool lmk_gamepadmap_write(int player, const char* const names[kLmkGamepadMapButtons]);
bool lmk_gamepadmap_reset(int player);
// 1 when [Controller.<guid>] holds a non-empty value for key.
int lmk_controller_section_get(const char* guid, const char* key, char* out, u64 capacity);
// Display text of a config button name ("DpadUp" -> "D-Pad Up").
void lmk_pad_name_pretty(const char* name, char* out, u64 capacity);
// The 12 names joined with ", " (at most 767 characters).
void lmk_gamepadmap_join(const char* const names[kLmkGamepadMapButtons], char* out, u64 capacity);
