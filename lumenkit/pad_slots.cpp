// lumenkit/pad_slots.cpp — open gamepads and their idle test.
#include "lumenkit/pad_slots.h"

#include <SDL3/SDL_gamepad.h>

// Finds an open gamepad by instance id in a fixed table and polls it for held input.
LmkPadSlot lmk_pad_slots[kLmkPadSlots];

LmkPadSlot* lmk_pad_slot_find(i32 instance_id) {
  for (LmkPadSlot& slot : lmk_pad_slots)
    if (slot.gamepad && slot.instance_id == instance_id) return &slot;
  return nullptr;
}

int lmk_pad_all_idle(i32 instance_id) {
  LmkPadSlot* slot = lmk_pad_slot_find(instance_id);
  if (!slot) return 1;
  for (int button = 0; button <= 25; button++)
    if (SDL_GetGamepadButton(slot->gamepad, (SDL_GamepadButton)button)) return 0;
  for (int axis = 0; axis <= 5; axis++) {
    int value = SDL_GetGamepadAxis(slot->gamepad, (SDL_GamepadAxis)axis);
    // The limits are inclusive: 7999 still counts as idle, 8000 and -8000 do not, so slight stick
    // drift passes.
    if (value < -7999 || value > 7999) return 0;
  }
  return 1;
}
