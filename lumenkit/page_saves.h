// lumenkit/page_saves.h — three small page bodies: the INPUT section (the
// PlayStation multitap options and the virtual stylus), the "Quick Mods"
// list beside the memory cards, and the save rows the game and save pages
// end with (the game password and the battery save with import and clear).
#pragma once

#include "lumenkit/page_style.h"

void lmk_page_input_settings(LmkLauncher* l, const LmkPageStyle* style);
void lmk_page_quick_mods(LmkLauncher* l);
void lmk_page_password_sram(LmkLauncher* l, const LmkPageStyle* style);

// Whether a password row is drawn: the game names a password text file or
// a password record file.
bool lmk_password_row_shown(const LmkLauncher* l);
