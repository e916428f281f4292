// lumenkit/capture_input.h — how a key or button capture that a page started
// ends. The shell hands every key and pad code it sees to lmk_capture_input
// while a capture is on; Escape cancels, Backspace unbinds, any other code of
// the captured device is stored where the target has a store of its own.
#pragma once

#include "lumenkit/launcher.h"

// The two live binding blocks of the settings (opened in-game): 24 codes
// per player, SDL scancodes in block 0 and gamepad binding codes in block 1.
int lmk_live_binding(const LmkLauncher* l, int block, int player, int row);
void lmk_live_binding_set(LmkLauncher* l, int block, int player, int row, int code);

// Ends the capture in progress with code: an SDL scancode (or 513..517 for a
// mouse button) when from_gamepad is false, a gamepad binding code when it
// is true. Stores go to the settings' shortcut rows, the PlayStation and
// Game Boy keyboard files, or the live binding blocks; every other target
// ends without a change. A "Map All" chain moves on to its next input.
// While a chain waits for the pad's release, pad codes are ignored and any
// call (code 0 included) ends the wait once the pad is idle.
// Returns whether the code was taken.
bool lmk_capture_input(LmkLauncher* l, int code, bool from_gamepad);
