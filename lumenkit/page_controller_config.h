// lumenkit/page_controller_config.h — the "controller_config" page: the
// selected player's input source and profile buttons, deadzone, controller
// pak, MOUSE and MOTION sections, a mod's 3D-camera keys, the binding table
// (PlayStation pad, PlayStation keyboard, or the generic table with auto
// map), the Zapper options and the shortcuts table. The page only starts
// captures; lmk_capture_input ends them.
#pragma once

#include "lumenkit/page_style.h"

void lmk_page_controller_settings(LmkLauncher* l, const LmkPageStyle* style);

// The PlayStation tables' 8 x 3 cells, the input shown in each, row by row.
extern const int kLmkPsxCells[8][3];

// The "Deadzone" slider's top: 100 while the stored value is above 50.
int lmk_deadzone_span(int stored);
// The motion meter's output for a rotation rate (rad/s): -rate x 128 x
// sensitivity, held to -1536..1536.
float lmk_gyro_output(float rate, float sensitivity);
// The input that cell i (row-major) of the generic table shows: order[i / C
// + (i % C) x R] when the platform's C x R grid covers all rows, else i.
// -1 for a grid entry outside the rows.
int lmk_grid_input(const LmkPlatform* platform, int rows, int i);
// Whether the PlayStation key of (input, slot) is bound and also held by
// another of the player's 48 slots; out gets those slots' input names,
// comma-separated and cut to 159 characters.
bool lmk_psx_also_bound(const LmkLauncher* l, int player, int input, int slot, char* out, u64 capacity);
// The first enabled mod feature that asks for the 3D-camera keys.
bool lmk_camera_feature_on(const LmkLauncher* l);

// Page state that outlives a frame: the rename popups, the saved notices
// and the auto-map cursor. Tests start each case from a fresh state.
void lmk_controller_page_reset();
