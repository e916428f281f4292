// lumenkit/page_game.h — the pages that show the game being launched and
// what it needs to start: the game page, the disc check of disc-based
// platforms, one memory-card slot panel, the BIOS row, the SYSTEM section
// and the SOLAR SENSOR section.
#pragma once

#include "lumenkit/page_style.h"

// What the launcher shell publishes for these pages; zero until it sets
// them. Without a content height the game page draws no cover.
extern float lmk_page_content_height;
extern LmkImage lmk_memcard_image;
// Verified, verified with warnings, failed, not recognised.
extern LmkImage lmk_disc_verdict_icons[4];

void lmk_page_game_details(LmkLauncher* l, const LmkPageStyle* style, bool fill);
void lmk_page_disc_check(LmkLauncher* l, const LmkPageStyle* style, float width);
void lmk_page_memory_cards(LmkLauncher* l, const LmkPageStyle* style, int slot);
void lmk_page_bios(LmkLauncher* l, const LmkPageStyle* style);
void lmk_page_system_settings(LmkLauncher* l, const LmkPageStyle* style);
void lmk_page_solar_sensor(LmkLauncher* l, const LmkPageStyle* style);

// Whether the loaded disc has an id: its serial, with "--" standing for
// none.
bool lmk_disc_has_id(const LmkLauncher* l);
