// The idle test of an open gamepad, on an SDL virtual gamepad.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include "lumenkit/pad_slots.h"

namespace {

// Attaches a virtual gamepad to SDL, puts it into a launcher slot and checks when lmk_pad_all_idle
// reports it as idle. Each change of an axis or button needs SDL_UpdateGamepads before the query
// can see it. A pad in no slot counts as idle, which is checked before the slot is filled and
// after it is cleared.
TEST(PadSlots, AllIdleFollowsButtonsAndTheAxisThreshold) {
  SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) << SDL_GetError();
  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.naxes = 6;
  desc.nbuttons = 15;
  desc.name = "Idle Test Pad";
  SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
  ASSERT_NE(id, 0u) << SDL_GetError();
  SDL_Gamepad* pad = SDL_OpenGamepad(id);
  ASSERT_NE(pad, nullptr) << SDL_GetError();
  SDL_Joystick* joystick = SDL_GetGamepadJoystick(pad);
  // Released triggers sit at the bottom of the joystick's range.
  SDL_SetJoystickVirtualAxis(joystick, 4, -32768);
  SDL_SetJoystickVirtualAxis(joystick, 5, -32768);
  SDL_UpdateGamepads();

  EXPECT_EQ(lmk_pad_all_idle((i32)id), 1);  // in no slot
  lmk_pad_slots[3] = {(i32)id, pad};
  EXPECT_EQ(lmk_pad_slot_find((i32)id), &lmk_pad_slots[3]);
  EXPECT_EQ(lmk_pad_slot_find((i32)id + 1), nullptr);

  // The threshold is 8000 in either direction: 7999 is idle, 8000 is not. Axes 4 and 5 are
  // triggers, whose rest is -32768 instead of 0.
  struct Case {
    int axis;
    i16 value;
    int idle;
    i16 rest;
  } cases[] = {{0, 7999, 1, 0},  {0, -7999, 1, 0},   {0, 8000, 0, 0},
               {3, -8000, 0, 0}, {5, 32767, 0, -32768}, {4, -32768, 1, -32768}};
  for (const Case& c : cases) {
    SDL_SetJoystickVirtualAxis(joystick, c.axis, c.value);
    SDL_UpdateGamepads();
    EXPECT_EQ(lmk_pad_all_idle((i32)id), c.idle) << c.axis << " at " << c.value;
    // Back to rest, or this axis would keep the pad busy during the following cases.
    SDL_SetJoystickVirtualAxis(joystick, c.axis, c.rest);
  }
  SDL_UpdateGamepads();
  EXPECT_EQ(lmk_pad_all_idle((i32)id), 1);
  SDL_SetJoystickVirtualButton(joystick, SDL_GAMEPAD_BUTTON_SOUTH, true);
  SDL_UpdateGamepads();
  EXPECT_EQ(lmk_pad_all_idle((i32)id), 0);

  // Cleared before the pad is closed, so the slot never holds a closed handle.
  lmk_pad_slots[3] = {};
  EXPECT_EQ(lmk_pad_all_idle((i32)id), 1);
  SDL_CloseGamepad(pad);
  SDL_DetachVirtualJoystick(id);
  SDL_Quit();
}

}  // namespace
