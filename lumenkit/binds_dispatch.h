// lumenkit/binds_dispatch.h — binding labels, resets and edits sent to the
// store or file of the launcher's platform. Players are 1..8 except in
// lmk_binds_psx_pad_name (0..7); a wrong platform, a null launcher or
// platform, or an out-of-range player does nothing.
#pragma once

#include "lumenkit/launcher.h"

bool lmk_platform_is_gameboy(const LmkLauncher* l);
void lmk_binds_refresh_player(LmkLauncher* l, int player);
void lmk_binds_refresh_all(LmkLauncher* l);
void lmk_binds_reset_player(LmkLauncher* l, int player);
void lmk_binds_set(LmkLauncher* l, int player, int row, int slot, int code);
void lmk_binds_nes_labels(LmkLauncher* l);
void lmk_binds_nes_camera_reset(LmkLauncher* l);

// SNES device profiles in config.ini ("Controller.<guid>"), players 1..2.
void lmk_binds_snes_load_port(LmkLauncher* l, int player);
void lmk_binds_snes_save_port(LmkLauncher* l, int player);
void lmk_binds_snes_rename(LmkLauncher* l, int player, const char* name);
void lmk_binds_snes_forget_pad(LmkLauncher* l, int player);

void lmk_binds_psx_pad_name(LmkLauncher* l, int player);
void lmk_binds_psx_pad_names(LmkLauncher* l);
int lmk_binds_psx_pad_at(int n, char* id_out, u64 id_capacity, char* name_out, u64 name_capacity);
int lmk_binds_psx_pad_count();
int lmk_binds_psx_pad_custom(const char* identifier);
void lmk_binds_psx_rename(LmkLauncher* l, int player, const char* name);
void lmk_binds_n64_rename(LmkLauncher* l, int player, const char* name);
// The saves return whether the file was written.
bool lmk_binds_psx_save_pad(LmkLauncher* l, int player);
bool lmk_binds_n64_save_pad(LmkLauncher* l, int player);
void lmk_binds_psx_forget_pad(LmkLauncher* l, int player);
void lmk_binds_n64_forget_pad(LmkLauncher* l, int player);
bool lmk_binds_psx_keys_save(LmkLauncher* l, int player);

// The pad-binding files: "input.ini" beside the system's binding file.
const char* lmk_psx_input_path();
const char* lmk_n64_input_path();

// Label texts of the pages.
void lmk_key_label(int code, char* out, u64 capacity);
// "Controller %s" / "Controller …<last 8>" / "Controller".
void lmk_pad_fallback_name(const char* identifier, char* out, u64 capacity);
