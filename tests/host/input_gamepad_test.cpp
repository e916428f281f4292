// Gamepads on SDL's virtual joysticks: slots at start-up, remembered
// devices, hot-plugging, unplugging, the default map; and the stick,
// trigger, gesture and command rules that need no device.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <string>
#include <vector>

#include "host/config.h"
#include "host/config_internal.h"
#include "host/input.h"
#include "host/main_loop.h"

namespace {

// Pads reach the input code here in two ways. With PadRig, virtual joysticks are attached to SDL
// and their events are pumped into input_handle_pad_event, which covers slot assignment, mappings
// and unplugging. With InputRig alone, a slot is given a number by hand and input_pad_button or
// input_pad_axis is called on it directly, so the stick, trigger and overlay rules run without a
// device. Both paths end in g_input, read back through the gamepad word, the stick bits and the
// slots. These constants are the button bits expected there.
constexpr u32 B = 1u << 0, SELECT = 1u << 2, UP = 1u << 4, DOWN = 1u << 5, LEFT = 1u << 6, RIGHT = 1u << 7,
              A = 1u << 8;

// The configuration's default pad map for two players, both enabled, and
// fresh slots.
struct InputRig {
  Config saved_config = g_config;
  HostLoop saved_loop = g_host_loop;
  InputRig() {
    g_config.EnableGamepad[0] = g_config.EnableGamepad[1] = 1;
    // StickDirections depends on this value: 3276 on an axis gives no direction and 3277 gives
    // one.
    g_config.GamepadDeadzone = 3277;
    g_host_loop = HostLoop{};
    config_clear_pad_bindings();
    // The player count is set before the default bindings are added. ExtraPlayersHaveTheirOwnWords
    // repeats the same three calls with a count of 4 to get bindings for player 4.
    config_set_player_count(2);
    config_default_pad_bindings();
    input_state_reset();
    input_set_host_hooks(nullptr);
  }
  ~InputRig() {
    input_state_reset();
    input_set_host_hooks(nullptr);
    g_config = saved_config;
    g_host_loop = saved_loop;
  }
  // A copy would have its own destructor and write the saved globals back a second time, so
  // copying is ruled out.
  InputRig(const InputRig&) = delete;
  InputRig& operator=(const InputRig&) = delete;
};

// SDL with the dummy video driver and the gamepad subsystem; virtual
// devices are detached again at the end.
struct PadRig : InputRig {
  // Devices the destructor still has to detach. detach() removes its id from here, so none is
  // detached twice.
  std::vector<SDL_JoystickID> attached;
  PadRig() {
    // Hints must be set before SDL_Init, which picks the video driver. The second one matters
    // because no window has the focus here, and SDL otherwise withholds joystick input from an
    // application in the background.
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    EXPECT_TRUE(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) << SDL_GetError();
    // Drops whatever initialisation queued, so a test's first pump sees only the events of its own
    // devices.
    SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
  }
  ~PadRig() {
    // This body runs before the InputRig destructor resets the input state, so the slots still
    // name the open devices. They are closed while SDL is running, then detached, and SDL_Quit
    // comes last.
    for (int i = 0; i < kGamepadSlots; i++)
      if (SDL_Gamepad* pad = SDL_GetGamepadFromID((SDL_JoystickID)g_input.slots[i].instance_id)) SDL_CloseGamepad(pad);
    for (SDL_JoystickID id : attached) SDL_DetachVirtualJoystick(id);
    SDL_Quit();
  }

  SDL_JoystickID attach(const char* name, bool gamepad = true) {
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    // SDL gives a virtual device of the gamepad type a mapping by itself. A flight stick gets
    // none, which is how the tests obtain a raw joystick.
    desc.type = gamepad ? SDL_JOYSTICK_TYPE_GAMEPAD : SDL_JOYSTICK_TYPE_FLIGHT_STICK;
    // Six axes and fifteen buttons cover SDL's standard gamepad from the South button to d-pad
    // right, and from the left stick to the right trigger.
    desc.naxes = 6;
    desc.nbuttons = 15;
    desc.name = name;
    SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
    EXPECT_NE(id, 0u) << SDL_GetError();
    attached.push_back(id);
    return id;
  }
  void detach(SDL_JoystickID id) {
    SDL_DetachVirtualJoystick(id);
    std::erase(attached, id);
  }
  // Drains the event queue as the main loop does; returns what was printed.
  std::string pump() {
    // Only one capture of standard output can be active in GoogleTest, so a test must not be
    // capturing when it calls pump(), nor button() or axis(), which pump as well.
    testing::internal::CaptureStdout();
    SDL_Event e;
    while (SDL_PollEvent(&e)) input_handle_pad_event(&e);
    return testing::internal::GetCapturedStdout();
  }
  std::string open_at_startup() {
    testing::internal::CaptureStdout();
    input_open_gamepads();
    return testing::internal::GetCapturedStdout();
  }
  // Sets a virtual button or axis as the device would report it.
  void button(SDL_JoystickID id, int b, bool down) {
    // SDL finds only opened joysticks by id, so the device must already have been given a slot. A
    // failed assertion leaves this helper but not the test that called it.
    SDL_Joystick* j = SDL_GetJoystickFromID(id);
    ASSERT_NE(j, nullptr);
    SDL_SetJoystickVirtualButton(j, b, down);
    pump();
  }
  void axis(SDL_JoystickID id, int a, i16 value) {
    SDL_Joystick* j = SDL_GetJoystickFromID(id);
    ASSERT_NE(j, nullptr);
    SDL_SetJoystickVirtualAxis(j, a, value);
    pump();
  }
};

int slot_of(SDL_JoystickID id) {
  // The slot found is an element of g_input.slots, so subtracting the array's start gives the
  // player index; a device without a slot gives -1.
  GamepadSlot* s = input_slot_by_joystick((i32)id);
  return s ? (int)(s - g_input.slots) : -1;
}

TEST(InputGamepads, StartUpGivesEachPadItsPlayer) {
  PadRig rig;
  SDL_JoystickID first = rig.attach("pad one");
  SDL_JoystickID second = rig.attach("pad two");
  std::string out = rig.open_at_startup();
  EXPECT_NE(out.find("[Gamepad] SDL reports 2 joystick(s). enable_gamepad=[1,1,0,0,0]\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[Gamepad]   #0 name=pad one is_game_controller=1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Found controller 'pad one' assigning to player 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Found controller 'pad two' assigning to player 2\n"), std::string::npos) << out;
  EXPECT_EQ(slot_of(first), 0);
  EXPECT_EQ(slot_of(second), 1);
  EXPECT_TRUE(input_slot_connected(0) && input_slot_connected(1));

  // The added events SDL queued for them change nothing.
  rig.pump();
  EXPECT_EQ(slot_of(first), 0);
  EXPECT_EQ(slot_of(second), 1);
  EXPECT_FALSE(g_input.slots[0].raw_joystick || g_input.slots[1].raw_joystick);
}

TEST(InputGamepads, NoDevicesIsSaidOnce) {
  PadRig rig;
  std::string out = rig.open_at_startup();
  EXPECT_NE(out.find("[Gamepad] No joysticks detected."), std::string::npos) << out;
  // Advice for this platform only.
  EXPECT_EQ(out.find("Windows"), std::string::npos) << out;
  EXPECT_EQ(out.find("XInput"), std::string::npos) << out;
  EXPECT_NE(out.find("/dev/input/event"), std::string::npos) << out;
  EXPECT_FALSE(input_slot_connected(0));
}

TEST(InputGamepads, RememberedDevicesTakeTheirPlayers) {
  PadRig rig;
  SDL_JoystickID first = rig.attach("pad one");    // the platform numbers it player 0
  SDL_JoystickID second = rig.attach("pad two");
  // Players are counted from 0, and the remembered value is the joystick id plus 1.
  input_set_remembered_device(0, (i32)second + 1);  // the launcher put pad two on player 1
  rig.open_at_startup();
  EXPECT_EQ(slot_of(second), 0);
  EXPECT_EQ(slot_of(first), 1) << "player 1 is kept for its remembered pad while that one is plugged in";

  // Closing and opening everything again has to reach the same arrangement, still guided by the
  // remembered device.
  input_reopen_gamepads();
  EXPECT_EQ(slot_of(second), 0);
  EXPECT_EQ(slot_of(first), 1);

  // A pad remembered for player 2 takes player 2 whatever the platform says.
  input_state_reset();
  // Without this the first pad would take player 1, as it does in the start-up test, so finding it
  // in slot 1 shows that the memory decides.
  input_set_remembered_device(1, (i32)first + 1);
  rig.open_at_startup();
  EXPECT_EQ(slot_of(first), 1);
  EXPECT_EQ(slot_of(second), 0);
}

TEST(InputGamepads, HotPluggedPadGetsAGamepadSlot) {
  PadRig rig;
  // Nothing is attached yet, so the pad below can get its slot only through its added event.
  rig.open_at_startup();
  SDL_JoystickID id = rig.attach("late pad");
  std::string out = rig.pump();
  ASSERT_EQ(slot_of(id), 0) << out;
  EXPECT_EQ(g_input.slots[0].raw_joystick, 0) << "a gamepad opened as a raw joystick loses its button map";
  EXPECT_NE(out.find("Found controller 'late pad' assigning to player 1\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("raw joystick"), std::string::npos) << out;
}

// SDL announces a device as a joystick and then, once it knows a mapping
// for it, as a gamepad. Either order of the two events, and a mapping that
// arrives while the device is in use, must end with a gamepad slot.
TEST(InputGamepads, JoystickEventBeforeGamepadEventStillGivesAGamepadSlot) {
  PadRig rig;
  rig.open_at_startup();
  SDL_JoystickID id = rig.attach("late pad");
  // The queue is emptied and the two events are made by hand in the order to be tested. They go
  // straight to the handler under one capture, because pump() would start a second one.
  SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);  // this SDL happens to send the gamepad event first
  SDL_Event e = {};
  e.type = SDL_EVENT_JOYSTICK_ADDED;
  e.jdevice.which = id;
  testing::internal::CaptureStdout();
  input_handle_pad_event(&e);
  e = {};
  e.type = SDL_EVENT_GAMEPAD_ADDED;
  e.gdevice.which = id;
  input_handle_pad_event(&e);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(slot_of(id), 0) << out;
  EXPECT_EQ(g_input.slots[0].raw_joystick, 0) << out;
  // A button press shows that the slot really works as a mapped gamepad, beyond what its
  // raw_joystick field says.
  rig.button(id, SDL_GAMEPAD_BUTTON_EAST, true);
  EXPECT_EQ(input_gamepad_word(), A);
}

TEST(InputGamepads, MappingArrivingLaterTurnsARawSlotIntoAGamepadSlot) {
  PadRig rig;
  rig.open_at_startup();
  SDL_JoystickID id = rig.attach("stick", false);
  rig.pump();
  ASSERT_EQ(slot_of(id), 0);
  ASSERT_EQ(g_input.slots[0].raw_joystick, 1);
  rig.button(id, 3, true);  // held while the mapping arrives
  ASSERT_NE(input_gamepad_word(), 0u);

  // SDL mappings are matched by GUID, so the text has to begin with this device's own. Its 32 hex
  // digits and terminator fit well within 64 bytes.
  char guid[64];
  SDL_GUIDToString(SDL_GetJoystickGUIDForID(id), guid, sizeof guid);
  // Its button 3 becomes the East button.
  std::string mapping = std::string(guid) + ",stick,a:b0,b:b3,x:b2,y:b1,dpup:b11,dpdown:b12";
  // SDL returns 1 for a new mapping, 0 for an updated one and -1 on failure, hence the comparison
  // with 0.
  ASSERT_GE(SDL_AddGamepadMapping(mapping.c_str()), 0) << SDL_GetError();
  std::string out = rig.pump();
  ASSERT_EQ(slot_of(id), 0) << out;
  EXPECT_EQ(g_input.slots[0].raw_joystick, 0) << out;
  EXPECT_EQ(input_gamepad_word(), 0u) << "what the raw slot held is let go";

  // The virtual button is still down from before the mapping. It has to go up first, or setting it
  // down again would change nothing and send no event.
  rig.button(id, 3, false);
  rig.button(id, 3, true);
  EXPECT_EQ(input_gamepad_word(), A);
}

TEST(InputGamepads, DefaultMapStickAndUnplugReleasingHeldButtons) {
  PadRig rig;
  SDL_JoystickID id = rig.attach("pad");
  rig.open_at_startup();
  ASSERT_EQ(slot_of(id), 0);

  rig.button(id, SDL_GAMEPAD_BUTTON_EAST, true);
  EXPECT_EQ(input_gamepad_word(), A) << "the console's A sits on the pad's East button";
  rig.button(id, SDL_GAMEPAD_BUTTON_SOUTH, true);
  rig.button(id, SDL_GAMEPAD_BUTTON_DPAD_UP, true);
  EXPECT_EQ(input_gamepad_word(), A | B | UP);
  rig.button(id, SDL_GAMEPAD_BUTTON_SOUTH, false);
  EXPECT_EQ(input_gamepad_word(), A | UP);

  // Positive y is down. Both axes are far past the dead zone and nearly equal, so the stick reads
  // as a diagonal and two bits are set.
  rig.axis(id, SDL_GAMEPAD_AXIS_LEFTX, 20000);
  rig.axis(id, SDL_GAMEPAD_AXIS_LEFTY, 19000);
  EXPECT_EQ(input_stick_bits(0), DOWN | RIGHT);

  // A and Up are still held and the stick is still pushed over when the device goes, so the word
  // and the stick bits both have something to release.
  rig.detach(id);
  rig.pump();
  EXPECT_EQ(input_gamepad_word(), 0u) << "buttons held at unplugging must not stay pressed";
  EXPECT_EQ(input_stick_bits(0), 0);
  EXPECT_FALSE(input_slot_connected(0));
}

TEST(InputGamepads, RawJoystickUsesItsButtonNumbers) {
  PadRig rig;
  rig.open_at_startup();
  SDL_JoystickID id = rig.attach("stick", false);
  std::string out = rig.pump();
  ASSERT_EQ(slot_of(id), 0) << out;
  EXPECT_EQ(g_input.slots[0].raw_joystick, 1);
  EXPECT_NE(out.find("Found unmapped raw joystick 'stick' assigning to player 1\n"), std::string::npos) << out;

  // A raw slot takes the joystick's button number as if it were SDL's gamepad button number, and 1
  // is East there.
  rig.button(id, 1, true);  // pad button 1: the console's A in the default map
  EXPECT_EQ(input_gamepad_word(), A);
  rig.detach(id);
  rig.pump();
  EXPECT_EQ(input_gamepad_word(), 0u);
  EXPECT_FALSE(input_slot_connected(0));
}

TEST(InputGamepads, DisabledPlayersTakeNoPad) {
  PadRig rig;
  // The pad passes over the disabled player 1 and lands on player 2. With both disabled and the
  // pads reopened, it has no slot left.
  g_config.EnableGamepad[0] = 0;
  SDL_JoystickID id = rig.attach("pad");
  rig.open_at_startup();
  EXPECT_EQ(slot_of(id), 1);
  g_config.EnableGamepad[1] = 0;
  input_reopen_gamepads();
  EXPECT_EQ(slot_of(id), -1);
}

// ---- Without devices ------------------------------------------------------------------

GamepadSlot* test_slot(int player) {
  GamepadSlot* s = &g_input.slots[player];
  // A made-up id, different for each player, with no SDL device behind it. These tests never start
  // SDL and hand the slot pointer straight to the pad functions.
  s->instance_id = 1000 + player;
  return s;
}

TEST(InputPadRules, TriggersPressWithHysteresis) {
  InputRig rig;
  GamepadSlot* s = test_slot(0);
  // The steps build on each other. A trigger presses at 16000 and lets go below 12000, so 13000 is
  // not held on the way up from 14000 but is held on the way down from 16000. In between, 15999
  // after a release stays released.
  const struct {
    i16 value;
    bool held;
  } steps[] = {{14000, false}, {16000, true}, {13000, true}, {12000, true}, {11999, false}, {15999, false},
               {32767, true}};
  for (auto step : steps) {
    input_pad_axis(s, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, step.value);
    EXPECT_EQ((s->buttons >> kPadRightTrigger) & 1, step.held ? 1u : 0u) << step.value;
  }
  EXPECT_EQ(s->buttons & (1u << kPadLeftTrigger), 0u);
}

TEST(InputPadRules, StickDirections) {
  InputRig rig;
  GamepadSlot* s = test_slot(0);
  // The dead zone is 3277, so y = -3000 adds no Up to a stick pushed right. The row with -32768
  // covers the one i16 value that has no positive counterpart.
  const struct {
    i16 x, y;
    u8 bits;
  } cases[] = {
      {3000, 0, 0},  {0, 3276, 0},  {3277, 0, RIGHT},
      {20000, 19000, DOWN | RIGHT}, {20000, 0, RIGHT}, {0, 20000, DOWN}, {-20000, 0, LEFT}, {0, -20000, UP},
      {-15000, -15000, UP | LEFT},  {15000, -15000, UP | RIGHT}, {-15000, 15000, DOWN | LEFT},
      {20000, -3000, RIGHT},  {32767, -1, RIGHT},  {-32768, 1, LEFT},
  };
  for (auto c : cases) {
    // After this call the slot combines the new x with the previous row's y, so the bits are
    // checked only once both axes are set.
    input_pad_axis(s, SDL_GAMEPAD_AXIS_LEFTX, c.x);
    input_pad_axis(s, SDL_GAMEPAD_AXIS_LEFTY, c.y);
    EXPECT_EQ(s->stick_dpad, c.bits) << c.x << "," << c.y;
  }
  input_pad_axis(s, SDL_GAMEPAD_AXIS_RIGHTX, 30000);  // ignored
  // The last row left the stick at Left, and moving the right stick must not disturb that.
  EXPECT_EQ(s->stick_dpad, LEFT);
}

TEST(InputPadRules, CommandsBehindAModalOverlayAreDropped) {
  InputRig rig;
  GamepadSlot* s = test_slot(0);
  config_add_pad_binding(SDL_GAMEPAD_BUTTON_GUIDE, 0, kCmdPause);
  g_host_loop.modal_overlay = true;
  input_pad_button(s, SDL_GAMEPAD_BUTTON_GUIDE, true);
  // The release leaves the button up again, so that the press after the overlay closes counts as a
  // change of state.
  input_pad_button(s, SDL_GAMEPAD_BUTTON_GUIDE, false);
  EXPECT_FALSE(g_host_loop.paused);
  input_pad_button(s, SDL_GAMEPAD_BUTTON_EAST, true);  // the overlay reads the buttons
  EXPECT_EQ(input_gamepad_word(), A);

  g_host_loop.modal_overlay = false;
  input_pad_button(s, SDL_GAMEPAD_BUTTON_GUIDE, true);
  EXPECT_TRUE(g_host_loop.paused);
  // Pause is a toggle, so acting on this repeated press would end the pause.
  input_pad_button(s, SDL_GAMEPAD_BUTTON_GUIDE, true);  // no change of state: nothing happens
  EXPECT_TRUE(g_host_loop.paused);
}

TEST(InputPadRules, ExtraPlayersHaveTheirOwnWords) {
  InputRig rig;
  config_clear_pad_bindings();
  config_set_player_count(4);
  config_default_pad_bindings();
  GamepadSlot* s = test_slot(3);
  input_pad_button(s, SDL_GAMEPAD_BUTTON_EAST, true);
  // Each extra player has twelve commands, so 12 past player 3's first is player 4's first, Up.
  // The key and the pad are merged into player 4's bits, while the word for players 1 and 2 stays
  // empty.
  input_handle_command(kCmdControlsP3 + 12 + 0, true);  // player 4's Up from a key
  EXPECT_EQ(input_gamepad_word(), 0u);
  EXPECT_EQ(input_player_extra_bits(3), A | UP);
  EXPECT_EQ(input_player_extra_bits(2), 0);
}

TEST(InputGestures, ParsedOrRefused) {
  InputRig rig;
  testing::internal::CaptureStderr();
  // A gesture is split in two: console buttons go into snes_mask by their bit in the button word,
  // stick clicks into click_mask by SDL button number.
  PadGesture g = input_parse_pad_gesture("Select+R3", "Select+L3", "rewind", "RewindGesture");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(g.enabled);
  EXPECT_EQ(g.snes_mask, SELECT);
  EXPECT_EQ(g.click_mask, 1u << SDL_GAMEPAD_BUTTON_RIGHT_STICK);

  // A stick click without a console button is refused, and so is an unknown name, which gets a
  // message of its own first. Either way the default gesture is used whole; the messages quote the
  // refused text in lower case but the default as it was passed.
  const struct {
    const char* value;
    const char* message;
  } refused[] = {
      {"R3", "[rewind] \"r3\" is not a usable gesture; using Select+L3\n"},
      {"Select+Turbo", "[rewind] unknown button \"turbo\" in [Controller] RewindGesture\n"
                       "[rewind] \"select+turbo\" is not a usable gesture; using Select+L3\n"},
  };
  for (auto c : refused) {
    testing::internal::CaptureStderr();
    g = input_parse_pad_gesture(c.value, "Select+L3", "rewind", "RewindGesture");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(g.snes_mask, SELECT) << c.value;
    EXPECT_EQ(g.click_mask, 1u << SDL_GAMEPAD_BUTTON_LEFT_STICK) << c.value;
  }

  testing::internal::CaptureStderr();
  g = input_parse_pad_gesture("None", "Select+L3", "launcher", "LauncherGesture");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[launcher] pad gesture disabled ([Controller] LauncherGesture = none)\n");
  EXPECT_FALSE(g.enabled);

  // Spaces separate names as well as plus signs do, repeated ones count once, and "back" is
  // another name for Select.
  g = input_parse_pad_gesture("", "back start  l+r", "t", "k");  // the default when empty
  EXPECT_EQ(g.snes_mask, SELECT | (1u << 3) | (1u << 10) | (1u << 11));
}

}  // namespace
