// lumenkit/launcher_ports.h — players, ports and their devices, controller
// types, and the start of key and button capture.
#pragma once

#include "lumenkit/launcher.h"

const char* lmk_port_device_label(const LmkLauncher* l, int player);
int lmk_player_count(const LmkLauncher* l);
int lmk_port_count(const LmkLauncher* l);
int lmk_port_binding_count(const LmkLauncher* l, int port);
// The selected player uses a gamepad that has an identifier.
bool lmk_port_has_named_pad(const LmkLauncher* l);

void lmk_set_port_controller_type(LmkLauncher* l, int port, int type);
void lmk_port_type_follow_source(LmkLauncher* l, int player);
// Source 2 takes the pad (instance id, display name, identifier); any other
// source clears them.
void lmk_assign_port_device(LmkLauncher* l, int player, int source, int pad_id, const char* name,
                            const char* identifier);
void lmk_assign_keyboard_mouse(LmkLauncher* l, int with_mouse);
// In-game: the player's two binding blocks back as they were at opening.
void lmk_port_revert_edits(LmkLauncher* l, int player);

void lmk_capture_begin_row(LmkLauncher* l, int row, int from_gamepad);
void lmk_capture_begin_camera_key(LmkLauncher* l, int action);
// Returns the number of binding rows.
int lmk_capture_begin_binding(LmkLauncher* l, int row);
int lmk_capture_begin_binding_mode(LmkLauncher* l, int row, int column);
void lmk_hotkey_capture_begin(LmkLauncher* l, int action);
int lmk_capture_begin_chain(LmkLauncher* l, int row);
void lmk_capture_begin_psx_all(LmkLauncher* l);
