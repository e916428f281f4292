// lumenkit/page_shortcuts.h — the shortcuts table of the controller page:
// a keyboard key and a controller button or chord for each host or assist
// action, with the fast-forward block above it.
#pragma once

#include "lumenkit/page_style.h"

// The launcher's shortcut rows that the table shows (at most 8).
int lmk_shortcut_rows_shown(const LmkLauncher* l);
// The text of a row's controller cell: single buttons and axes fire with
// Select held on the PlayStation, so they read "select + ...".
void lmk_shortcut_pad_text(const LmkLauncher* l, int row, char* out, u64 out_size);

void lmk_page_shortcuts(LmkLauncher* l, const LmkPageStyle* style);
void lmk_shortcut_help(LmkLauncher* l, const LmkPageStyle* style);
