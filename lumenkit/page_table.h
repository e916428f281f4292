// lumenkit/page_table.h — the launcher's settings pages as one table: each
// row names a page, the group (tab) that may list it, its placement kind, an
// optional visibility test and its draw function. A platform descriptor
// lists, per group, the page ids it shows; the shell looks each up here,
// skips a page whose test says no and draws the rest once per frame.
#pragma once

#include "lumenkit/page_style.h"

using LmkPageDrawFn = void (*)(LmkLauncher* l, const LmkPageStyle* style);
using LmkPageVisibleFn = bool (*)(const LmkLauncher* l);

struct LmkPage {
  const char* id;
  i32 group;  // 0, 1 or 2: which of the platform's page lists may name it
  i32 kind;   // placement kind inside the group (the shell's to interpret)
  LmkPageVisibleFn visible;  // null: always shown
  LmkPageDrawFn draw;
};

constexpr int kLmkPageCount = 12;
extern const LmkPage lmk_page_table[kLmkPageCount];
// The row with this id, null when none.
const LmkPage* lmk_page_find(const char* id);

// The descriptors the library carries, with their page lists and save
// members; every other member is zero.
constexpr int kLmkPlatformCount = 11;
extern const LmkPlatform lmk_platforms[kLmkPlatformCount];
const LmkPlatform* lmk_platform_find(const char* id);

// Layout switches the pages read; the library never turns them on.
extern bool lmk_fixed_height_settings;  // initially on
extern bool lmk_game_page_fill;         // initially off
// The save-tile stretch switch, lmk_save_tile_stretch, is in page_style.h.

bool lmk_page_identity_visible(const LmkLauncher* l);
bool lmk_page_save_visible(const LmkLauncher* l);
bool lmk_page_tpak_visible(const LmkLauncher* l);
bool lmk_page_input_visible(const LmkLauncher* l);
bool lmk_page_system_visible(const LmkLauncher* l);
bool lmk_page_solar_visible(const LmkLauncher* l);

// How tiles fill a row of width `width` with gap `gap`.
struct LmkTileLayout {
  float width;
  int per_row;
};
// Memory-card (and quick-mods) tiles of the save page.
LmkTileLayout lmk_save_tile_layout(float width, float gap, int tiles);
// Transfer Pak tiles: the row shares the width between `count` tiles.
LmkTileLayout lmk_tpak_tile_layout(float width, float gap, int count);
// The save page's card slots: 1, else 2.
int lmk_save_card_slots(const LmkPlatform* platform);
// Ports (in order, at most four) whose pak state is on.
int lmk_tpak_ports(const LmkLauncher* l, int ports[4]);

void lmk_page_game(LmkLauncher* l, const LmkPageStyle* style);
void lmk_page_controller(LmkLauncher* l, const LmkPageStyle* style);
void lmk_page_identity(LmkLauncher* l, const LmkPageStyle* style);
void lmk_page_save(LmkLauncher* l, const LmkPageStyle* style);
void lmk_page_tpak(LmkLauncher* l, const LmkPageStyle* style);
void lmk_page_video(LmkLauncher* l, const LmkPageStyle* style);
void lmk_page_audio(LmkLauncher* l, const LmkPageStyle* style);
void lmk_page_input(LmkLauncher* l, const LmkPageStyle* style);
void lmk_page_system(LmkLauncher* l, const LmkPageStyle* style);
void lmk_page_solar(LmkLauncher* l, const LmkPageStyle* style);
void lmk_page_hotkeys(LmkLauncher* l, const LmkPageStyle* style);
void lmk_page_controller_config(LmkLauncher* l, const LmkPageStyle* style);

// Whether the video and audio pages draw a fixed-height block.
bool lmk_page_video_fixed(const LmkLauncher* l);
bool lmk_page_audio_fixed(const LmkLauncher* l);
