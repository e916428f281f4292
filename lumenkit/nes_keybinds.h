// lumenkit/nes_keybinds.h — the NES keybinds.ini: keys of four players, the
// 3D-camera keys and the Zapper options. The whole file is written only
// when it is missing; later changes go key by key.
#pragma once

#include "base/types.h"

constexpr int kLmkNesPlayers = 4;
constexpr int kLmkNesButtons = 8;   // up, down, left, right, a, b, start, select
constexpr int kLmkNesCameraKeys = 12;

int lmk_nes_keybind_get(const char* path, int player, int button);
int lmk_nes_camera_key(const char* path, int action);
// The changing operations return whether every key was written.
bool lmk_nes_keybinds_reset_player(const char* path, int player);
bool lmk_nes_camera_reset(const char* path);
bool lmk_nes_zapper_set(const char* path, int mouse, int crosshair);
// The Zapper flags as loaded or last set.
void lmk_nes_zapper_get(const char* path, int* mouse, int* crosshair);
void lmk_nes_keybinds_load(const char* path);
void lmk_nes_keybinds_read(const char* path);
// Creates the whole file; false when it exists already or cannot be made.
bool lmk_nes_keybinds_write(const char* path);
void lmk_nes_keybinds_unload();  // tests
