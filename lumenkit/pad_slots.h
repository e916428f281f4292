// lumenkit/pad_slots.h — the gamepads the launcher entry has open, and the
// all-idle test run before a new binding is captured.
#pragma once

#include "base/types.h"

struct SDL_Gamepad;

struct LmkPadSlot {
  i32 instance_id;       // SDL joystick instance id
  SDL_Gamepad* gamepad;  // null: the slot is free
};

constexpr int kLmkPadSlots = 8;
// Filled and emptied by the launcher entry as gamepads open and close.
extern LmkPadSlot lmk_pad_slots[kLmkPadSlots];

// The first slot holding a gamepad with that instance id, else null.
LmkPadSlot* lmk_pad_slot_find(i32 instance_id);
// 0 while a button is held or an axis is outside -7999..7999 on the pad of
// that instance id; 1 otherwise (also when no slot holds it).
int lmk_pad_all_idle(i32 instance_id);
