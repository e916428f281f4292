// host/input_pad.cpp — gamepad slots: assignment to players, hot-plugging,
// sticks, triggers and buttons, pad gestures and the overlay self-test pad.
#include "host/input.h"

#include <SDL3/SDL.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/config.h"
#include "host/desktop_main.h"
#include "host/main_loop.h"

// Keeps a table of gamepad slots, one per player, and turns SDL's device events into button bits
// and host commands. A device that arrives is opened and given to a player, by remembered device
// first, then SDL's player index, then the first free slot. Its axis and button events then pass
// through input_pad_axis and input_pad_button, which update the slot and the shared words in
// g_input. Removal releases whatever was held before the slot is cleared. Gesture parsing and a
// virtual pad that drives overlays for self-tests build on the same button numbers.
OverlaySelftestPad g_selftest_pad;

namespace {

// Also the limit for button numbers taken from events: 15 and 16 stand for the triggers, so a raw
// joystick's sixteenth button must not reach them.
constexpr int kPlatformButtons = 15;  // buttons 0-14 come from the platform
constexpr int kSelftestAxes = 6;
constexpr const char* kSelftestPadName = "vantor self-test pad";
// Both sizes include the terminating zero, leaving 63 characters for a gesture and 23 for one
// button name.
constexpr u32 kGestureTextSize = 64;
constexpr u32 kGestureTokenSize = 24;

// SDL instance ids are never 0, so a zero-filled slot counts as free too.
bool slot_free(const GamepadSlot& s) { return s.instance_id <= 0; }

// Neither releases held buttons nor closes the device; callers do that first, since the bound
// commands and the joystick pointer are lost here.
void clear_slot(GamepadSlot* s, int index) {
  memset(s, 0, sizeof *s);
  s->instance_id = -1;
  s->player = (u8)index;
}

bool player_enabled(int player) { return player >= 0 && player < kGamepadSlots && g_config.EnableGamepad[player]; }

// Asks SDL for the present device list on every call, so an unplugged device stops counting
// without any bookkeeping here.
bool device_connected(SDL_JoystickID id) {
  int count = 0;
  SDL_JoystickID* ids = SDL_GetJoysticks(&count);
  bool found = false;
  for (int i = 0; ids && i < count; i++) found = found || ids[i] == id;
  SDL_free(ids);
  return found;
}

// While the self-test pad is attached, every other device is refused a slot. With no pad attached
// its id is 0 and nothing is blocked.
bool selftest_blocks(SDL_JoystickID id) {
  return g_selftest_pad.instance_id > 0 && (i32)id != g_selftest_pad.instance_id;
}

// A player can take the device: below the count, enabled, slot free, and
// not kept for another device that is plugged in.
bool player_takes(int player, SDL_JoystickID id) {
  return player >= 0 && player < input_pad_player_count() && player_enabled(player) &&
         slot_free(g_input.slots[player]) && !input_slot_reserved(player, id);
}

// Starts the player with no held buttons and a centred stick. Raw joysticks need their pointer and
// flag set afterwards.
void assign(int player, SDL_JoystickID id) {
  GamepadSlot* s = &g_input.slots[player];
  clear_slot(s, player);
  s->instance_id = (i32)id;
}

// Lets go of every held button, so that whatever it drove is released.
void release_all(GamepadSlot* s) {
  // Goes through input_pad_button so that each button ends the command it started, using the
  // command recorded at its press.
  for (int b = 0; b < kPadButtons; b++)
    if (s->buttons & (1u << b)) input_pad_button(s, b, false);
}

void free_slot(GamepadSlot* s) {
  // Must come before clear_slot, which wipes the record of what each held button drives; otherwise
  // those bits would stay set in the shared words.
  release_all(s);
  int index = (int)(s - g_input.slots);
  // Raw joysticks are closed through the stored pointer. Gamepads keep no pointer in the slot, so
  // theirs is looked up by instance id.
  if (s->raw_joystick && s->joystick) SDL_CloseJoystick(s->joystick);
  else if (SDL_Gamepad* pad = SDL_GetGamepadFromID((SDL_JoystickID)s->instance_id)) SDL_CloseGamepad(pad);
  clear_slot(s, index);
}

// The stick's direction bits; y grows downward.
u8 stick_direction(i32 x, i32 y) {
  // One entry per 45-degree sector, clockwise from up: up, up-right, right, right-down, down,
  // down-left, left, left-up, as SNES bits 4 to 7.
  static const u8 kSectorBits[8] = {0x10, 0x90, 0x80, 0xA0, 0x20, 0x60, 0x40, 0x50};
  const float k = 0.596227f;
  float fx = (float)x, fy = (float)y;
  float axy = std::fabs(fx * fy);
  // Approximates how far the stick has turned through its quadrant, 0 on the x axis and 1 on the y
  // axis, without trigonometry. The tiny term keeps the divisor above zero when both inputs are 0.
  float r = (fy * fy + k * axy) / (fx * fx + fy * fy + 2.0f * k * axy + 0.000001f);
  float q, s;
  // q is the quadrant's base in quarter turns, and s tells whether the angle grows or shrinks from
  // it, so the result runs clockwise from right.
  if (x >= 0 && y >= 0) q = 0, s = 1;
  else if (x < 0 && y >= 0) q = 2, s = -1;
  else if (x < 0) q = 2, s = 1;
  else q = 4, s = -1;
  // A full turn is 256 units. Adding 80 shifts by a quarter turn, so that up is entry 0, and by
  // half a sector, so that each direction is centred. For x = y = 10000, r is 0.5, the angle is
  // 32, and 112 / 32 = 3 picks right-down.
  int angle = (int)(64.0f * (q + s * r) + 0.5f);
  return kSectorBits[((angle + 80) % 256) / 32];
}

// Hands every device SDL lists to the matching open function. The startup flag adds messages and
// does not change which devices are opened.
void enumerate(bool startup) {
  int count = 0;
  SDL_JoystickID* ids = SDL_GetJoysticks(&count);
  if (startup) {
    const u8* e = g_config.EnableGamepad;
    printf("[Gamepad] SDL reports %d joystick(s). enable_gamepad=[%d,%d,%d,%d,%d]\n", count, e[0], e[1], e[2], e[3],
           e[4]);
  }
  for (int i = 0; ids && i < count; i++) {
    bool gamepad = SDL_IsGamepad(ids[i]);
    if (startup) {
      const char* name = SDL_GetJoystickNameForID(ids[i]);
      printf("[Gamepad]   #%d name=%s is_game_controller=%d\n", i, name ? name : "(null)", gamepad ? 1 : 0);
    }
    if (gamepad) input_open_gamepad((i32)ids[i]);
    else input_open_raw_joystick((i32)ids[i]);
  }
  if (startup && count == 0)
    printf("[Gamepad] No joysticks detected. %s\n", input_no_pads_hint());
  SDL_free(ids);
}

struct GestureName {
  const char* name;
  u32 snes;   // SNES button bits
  u32 click;  // pad stick-click bits
};
// Names are in lower case because gesture_name compares exactly. "select" and "back" are two names
// for the same SNES bit.
constexpr GestureName kGestureNames[] = {
    {"r3", 0, 1u << kPadR3}, {"l3", 0, 1u << kPadL3}, {"b", 1u << 0, 0},     {"y", 1u << 1, 0},
    {"select", 1u << 2, 0},  {"back", 1u << 2, 0},    {"start", 1u << 3, 0}, {"up", 1u << 4, 0},
    {"down", 1u << 5, 0},    {"left", 1u << 6, 0},    {"right", 1u << 7, 0}, {"a", 1u << 8, 0},
    {"x", 1u << 9, 0},       {"l", 1u << 10, 0},      {"r", 1u << 11, 0},
};

const GestureName* gesture_name(const char* token) {
  for (const GestureName& g : kGestureNames)
    if (strcmp(token, g.name) == 0) return &g;
  return nullptr;
}

// Cuts text that does not fit and always ends it with a zero; a null source gives an empty string.
// The size must be at least 1.
void lower_copy(char* dst, size_t size, const char* src) {
  size_t n = 0;
  for (; src && src[n] && n < size - 1; n++) dst[n] = (char)tolower((unsigned char)src[n]);
  dst[n] = 0;
}

}  // namespace

// ---- Slots and devices -------------------------------------------------------------------

int input_pad_player_count() {
  // A title for 5 players gives 5, one for 12 gives 8, and one for a single player, or no
  // descriptor, gives 2.
  int n = g_host_descriptor ? g_host_descriptor->players : 2;
  return n > 2 ? (n > kGamepadSlots ? kGamepadSlots : n) : 2;
}

GamepadSlot* input_slot_by_joystick(i32 instance_id) {
  // Free slots hold -1 or 0, so without this test such an id would match an empty slot.
  if (instance_id <= 0) return nullptr;
  for (GamepadSlot& s : g_input.slots)
    if (s.instance_id == instance_id) return &s;
  return nullptr;
}

// A stored value of 6 means instance id 5. The slot is kept from other devices only while that
// device is plugged in, so a missing one does not block the player.
bool input_slot_reserved(int player, i32 instance_id) {
  if (player < 0 || player >= kGamepadSlots) return false;
  i32 remembered = g_input.remembered[player];
  if (remembered == 0 || remembered == instance_id + 1) return false;
  return device_connected((SDL_JoystickID)(remembered - 1));
}

// Affects later assignments only; a device already in a slot stays there until the slots are freed
// or reopened.
void input_set_remembered_device(int player, i32 id_plus_one) {
  if (player >= 0 && player < kGamepadSlots) g_input.remembered[player] = id_plus_one > 0 ? id_plus_one : 0;
}

void input_open_gamepad(i32 instance_id) {
  SDL_JoystickID id = (SDL_JoystickID)instance_id;
  SDL_Gamepad* pad = SDL_OpenGamepad(id);
  if (!pad) {
    fprintf(stderr, "Could not open gamepad %d: %s\n", instance_id, SDL_GetError());
    return;
  }
  // Looked up before a player is chosen, since SDL may announce the same device more than once or
  // under both its joystick and gamepad events.
  GamepadSlot* held = input_slot_by_joystick(instance_id);
  const char* name = SDL_GetGamepadName(pad);
  if (held && held->raw_joystick) {
    // Opened as a raw joystick before SDL knew it as a gamepad (its joystick
    // event came first, or its mapping arrived later): the player keeps it,
    // now with the gamepad's button map.
    int player = held->player;
    free_slot(held);
    assign(player, id);
    printf("Found controller '%s' assigning to player %d\n", name ? name : "(null)", player + 1);
    return;
  }
  // SDL counts opens, so closing again keeps the first one open.
  if (held || selftest_blocks(id)) {
    SDL_CloseGamepad(pad);
    return;
  }
  int count = input_pad_player_count();
  int player = -1;
  // A remembered device goes to its own player ahead of any other choice. If that slot is taken or
  // disabled, the general search below still applies.
  for (int p = 0; p < count && player < 0; p++)
    if (player_enabled(p) && g_input.remembered[p] == instance_id + 1 && slot_free(g_input.slots[p])) player = p;
  if (player < 0) {
    // The self-test pad asks for the first player. Other pads use SDL's player index, which can be
    // -1; player_takes rejects it and the search goes on.
    int platform = instance_id == g_selftest_pad.instance_id ? 0 : SDL_GetGamepadPlayerIndex(pad);
    if (player_takes(platform, id)) player = platform;
    for (int p = 0; p < kGamepadSlots && player < 0; p++)
      if (player_takes(p, id)) player = p;
  }
  // A player number of 0 in this message means no player could take the pad.
  printf("Found controller '%s' assigning to player %d\n", name ? name : "(null)", player + 1);
  if (player >= 0) assign(player, id);
}

void input_open_raw_joystick(i32 instance_id) {
  SDL_JoystickID id = (SDL_JoystickID)instance_id;
  // A gamepad reports itself as a joystick first; it gets its gamepad slot
  // when its gamepad event follows, never a raw one.
  if (SDL_IsGamepad(id)) return;
  SDL_Joystick* joystick = SDL_OpenJoystick(id);
  if (!joystick) {
    printf("Could not open raw joystick %d: %s\n", instance_id, SDL_GetError());
    return;
  }
  // The device already has a slot or is blocked by the self-test pad, so this extra open is
  // balanced by a close.
  if (input_slot_by_joystick(instance_id) || selftest_blocks(id)) {
    SDL_CloseJoystick(joystick);
    return;
  }
  int count = input_pad_player_count();
  // Takes the first player that accepts the device. The slot then owns the open joystick, and
  // free_slot or input_reopen_gamepads closes it.
  for (int p = 0; p < count; p++) {
    if (!player_takes(p, id)) continue;
    assign(p, id);
    GamepadSlot* s = &g_input.slots[p];
    s->joystick = joystick;
    s->raw_joystick = 1;
    const char* name = SDL_GetJoystickName(joystick);
    printf("Found unmapped raw joystick '%s' assigning to player %d\n", name ? name : "(null)", p + 1);
    return;
  }
  // No player took the joystick, so nothing would be left to close it later.
  SDL_CloseJoystick(joystick);
}

void input_open_gamepads() { enumerate(true); }

// Closes every slot's device and assigns all devices again under the current settings. Anything
// held on a pad is dropped, while the keyboard words are left alone.
void input_reopen_gamepads() {
  for (int i = 0; i < kGamepadSlots; i++) {
    GamepadSlot* s = &g_input.slots[i];
    if (s->raw_joystick && s->joystick) SDL_CloseJoystick(s->joystick);
    else if (!slot_free(*s))
      if (SDL_Gamepad* pad = SDL_GetGamepadFromID((SDL_JoystickID)s->instance_id)) SDL_CloseGamepad(pad);
    clear_slot(s, i);
  }
  // The slots were cleared without releasing their buttons one by one, so the pad words are zeroed
  // whole; otherwise held bits would have no release to clear them.
  g_input.gamepad_word = 0;
  memset(g_input.gamepad_extra, 0, sizeof g_input.gamepad_extra);
  enumerate(false);
}

// ---- Events, axes and buttons --------------------------------------------------------------

bool input_handle_pad_event(const SDL_Event* event) {
  if (!event) return false;
  switch (event->type) {
    case SDL_EVENT_JOYSTICK_AXIS_MOTION: {
      GamepadSlot* s = input_slot_by_joystick((i32)event->jaxis.which);
      // SDL sends joystick events for gamepads too. Taking them for raw slots only keeps a
      // gamepad's input from being handled twice under different numbering.
      if (s && s->raw_joystick) input_pad_axis(s, event->jaxis.axis, event->jaxis.value);
      return true;
    }
    case SDL_EVENT_JOYSTICK_BUTTON_DOWN:
    case SDL_EVENT_JOYSTICK_BUTTON_UP: {
      GamepadSlot* s = input_slot_by_joystick((i32)event->jbutton.which);
      if (s && s->raw_joystick && event->jbutton.button < kPlatformButtons)
        input_pad_button(s, event->jbutton.button, event->jbutton.down);
      return true;
    }
    case SDL_EVENT_JOYSTICK_ADDED:
      input_open_raw_joystick((i32)event->jdevice.which);
      return true;
    case SDL_EVENT_JOYSTICK_REMOVED: {
      GamepadSlot* s = input_slot_by_joystick((i32)event->jdevice.which);
      // A gamepad's slot is left for its own removal event, handled further down.
      if (s && s->raw_joystick) free_slot(s);
      return true;
    }
    case SDL_EVENT_GAMEPAD_AXIS_MOTION: {
      GamepadSlot* s = input_slot_by_joystick((i32)event->gaxis.which);
      if (s) input_pad_axis(s, event->gaxis.axis, event->gaxis.value);
      return true;
    }
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
    case SDL_EVENT_GAMEPAD_BUTTON_UP: {
      GamepadSlot* s = input_slot_by_joystick((i32)event->gbutton.which);
      if (s && event->gbutton.button < kPlatformButtons) input_pad_button(s, event->gbutton.button, event->gbutton.down);
      return true;
    }
    case SDL_EVENT_GAMEPAD_ADDED:
      input_open_gamepad((i32)event->gdevice.which);
      return true;
    case SDL_EVENT_GAMEPAD_REMOVED: {
      GamepadSlot* s = input_slot_by_joystick((i32)event->gdevice.which);
      if (s) free_slot(s);
      return true;
    }
    default:
      return false;
  }
}

void input_pad_axis(GamepadSlot* slot, int axis, i16 value) {
  if (!slot) return;
  if (axis == SDL_GAMEPAD_AXIS_LEFT_TRIGGER || axis == SDL_GAMEPAD_AXIS_RIGHT_TRIGGER) {
    int button = axis == SDL_GAMEPAD_AXIS_LEFT_TRIGGER ? kPadLeftTrigger : kPadRightTrigger;
    // Two thresholds stop a trigger from flickering: 16500 presses it, falling to 13000 leaves it
    // held, and 11000 releases it.
    if (value >= kTriggerPress) input_pad_button(slot, button, true);
    else if (value < kTriggerRelease) input_pad_button(slot, button, false);
    return;
  }
  if (axis != SDL_GAMEPAD_AXIS_LEFTX && axis != SDL_GAMEPAD_AXIS_LEFTY) return;
  // SDL reports one axis per event, so each value is stored and the direction is worked out from
  // the latest pair.
  if (axis == SDL_GAMEPAD_AXIS_LEFTX) slot->stick_x = value;
  else slot->stick_y = value;
  // 64 bits are needed: a stick at -32768 on both axes gives a sum of 2147483648, one more than an
  // i32 can hold. With a dead zone of 10000, (6000, 7000) counts as centred and (6000, 8000) does
  // not.
  i64 x = slot->stick_x, y = slot->stick_y, d = g_config.GamepadDeadzone;
  slot->stick_dpad = x * x + y * y < d * d ? 0 : stick_direction((i32)x, (i32)y);
}

void input_pad_button(GamepadSlot* slot, int button, bool pressed) {
  if (!slot || button < 0 || button >= kPadButtons) return;
  u32 bit = 1u << button;
  // Repeated reports of the same state end here, which also makes the XOR below a plain set or
  // clear.
  if (((slot->buttons & bit) != 0) == pressed) return;
  slot->buttons ^= bit;
  u16 command;
  if (pressed) {
    // Bindings are numbered 17 to a player, so button 3 of the second player is 1 * 17 + 3 = 20.
    // The held buttons passed along already include this one.
    command = config_pad_binding_lookup((u16)(slot->player * kPadButtons + button), (i32)slot->buttons);
    slot->bound_command[button] = command;
  } else {
    // The release uses the command recorded at the press, not a new lookup, because the other held
    // buttons may have changed since and could select a different one.
    command = slot->bound_command[button];
  }
  if (command == kCmdNone) return;
  int player = input_command_player(command);
  // Button bits are handled before the overlay test below, so an open overlay can still read the
  // pad through input_gamepad_word.
  if (player >= 0) {
    u16 snes = input_command_bit(command);
    if (player < 2) {
      u32 shifted = (u32)snes << (12 * player);
      if (pressed) g_input.gamepad_word |= shifted;
      else g_input.gamepad_word &= ~shifted;
    } else {
      u16& word = g_input.gamepad_extra[player - 2];
      word = pressed ? (u16)(word | snes) : (u16)(word & ~snes);
    }
    return;
  }
  // Commands would act behind a modal overlay's back.
  if (g_host_loop.modal_overlay) return;
  input_handle_command(command, pressed);
}

u32 input_gamepad_word() { return g_input.gamepad_word; }

u8 input_stick_bits(int slot) { return slot >= 0 && slot < kGamepadSlots ? g_input.slots[slot].stick_dpad : 0; }

// Lasts until the next left-stick event, which works the bits out again from the stored position.
void input_clear_stick_bits(int slot) {
  if (slot >= 0 && slot < kGamepadSlots) g_input.slots[slot].stick_dpad = 0;
}

bool input_slot_connected(int slot) { return slot >= 0 && slot < kGamepadSlots && !slot_free(g_input.slots[slot]); }

u32 input_slot_buttons(int slot) { return slot >= 0 && slot < kGamepadSlots ? g_input.slots[slot].buttons : 0; }

// ---- Pad gestures ---------------------------------------------------------------------------

int input_parse_gesture_buttons(const char* text, PadGesture* gesture, const char* tag, const char* key) {
  // Parsed into a local copy, so an unknown name leaves the caller's gesture untouched. "l3+r3"
  // gives a click mask of 0x180 and returns 2; "select+r" gives SNES bits 0x804.
  PadGesture g = {};
  int count = 0;
  const char* p = text ? text : "";
  for (;;) {
    while (*p == '+' || *p == ' ') p++;
    if (!*p) break;
    char token[kGestureTokenSize];
    size_t n = 0;
    // A name too long for the token is cut, but all its characters are consumed, so the rest is
    // not read as another button.
    for (; *p && *p != '+' && *p != ' '; p++)
      if (n < sizeof token - 1) token[n++] = *p;
    token[n] = 0;
    const GestureName* name = gesture_name(token);
    if (!name) {
      fprintf(stderr, "[%s] unknown button \"%s\" in [Controller] %s\n", tag, token, key);
      return -1;
    }
    g.snes_mask |= name->snes;
    g.click_mask |= name->click;
    count++;
  }
  // Empty text also gets here, with empty masks and a count of 0; input_gesture_fresh does not
  // fire on such a gesture.
  g.enabled = true;
  if (gesture) *gesture = g;
  return count;
}

bool input_gesture_fresh(const PadGesture* g, bool* was_held, u32 snes_buttons, u32 pad_buttons) {
  // Empty masks must be ruled out first, since comparing against a mask of 0 succeeds whatever is
  // held. Over three turns of holding, the results are true, false, false.
  const bool held = g && g->enabled && (g->snes_mask || g->click_mask) &&
                    (snes_buttons & g->snes_mask) == g->snes_mask && (pad_buttons & g->click_mask) == g->click_mask;
  const bool fresh = held && !*was_held;
  *was_held = held;
  return fresh;
}

PadGesture input_parse_pad_gesture(const char* value, const char* fallback, const char* tag, const char* key) {
  char text[kGestureTextSize];
  lower_copy(text, sizeof text, value && *value ? value : fallback);
  PadGesture g = {};
  if (strcmp(text, "none") == 0) {
    fprintf(stderr, "[%s] pad gesture disabled ([Controller] %s = none)\n", tag, key);
    return g;
  }
  // Catches both an unknown name, -1, and a gesture of fewer than two names, so a lone button
  // cannot trigger the feature by itself.
  if (input_parse_gesture_buttons(text, &g, tag, key) < 2) {
    fprintf(stderr, "[%s] \"%s\" is not a usable gesture; using %s\n", tag, text, fallback ? fallback : "");
    char def[kGestureTextSize];
    lower_copy(def, sizeof def, fallback);
    // A single valid button has already filled the masks, so they are cleared before the fallback
    // is parsed.
    g = {};
    input_parse_gesture_buttons(def, &g, tag, key);
  }
  g.enabled = true;
  return g;
}

// ---- Overlay self-test pad ---------------------------------------------------------------------

bool overlay_selftest_pad_attach() {
  SDL_VirtualJoystickDesc desc;
  // Zeroes the description and fills in its version, so it must run before the fields are set.
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.naxes = kSelftestAxes;
  desc.nbuttons = kPlatformButtons;
  desc.name = kSelftestPadName;
  SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
  SDL_Joystick* joystick = id ? SDL_OpenJoystick(id) : nullptr;
  bool ok = joystick != nullptr;
  printf("[overlay_selftest_pad] virtual gamepad %s\n", ok ? "attached" : "FAILED to attach");
  if (!ok) {
    // The device may have been attached and only its opening failed, so it is removed again.
    if (id) SDL_DetachVirtualJoystick(id);
    g_selftest_pad.failed = true;
    return false;
  }
  g_selftest_pad.joystick = joystick;
  // From here on selftest_blocks refuses slots to other devices.
  g_selftest_pad.instance_id = (i32)id;
  return true;
}

void overlay_selftest_pad_detach() {
  // The joystick is closed before its virtual device is detached. Setting the id to 0 afterwards
  // lets other devices take slots again.
  if (g_selftest_pad.joystick) SDL_CloseJoystick(g_selftest_pad.joystick);
  if (g_selftest_pad.instance_id > 0) SDL_DetachVirtualJoystick((SDL_JoystickID)g_selftest_pad.instance_id);
  g_selftest_pad.joystick = nullptr;
  g_selftest_pad.instance_id = 0;
}

void overlay_selftest_pad_button(int button, bool down) {
  // SDL applies the new state at its next joystick update, so the event arrives through a later
  // pump rather than at once.
  if (g_selftest_pad.joystick) SDL_SetJoystickVirtualButton(g_selftest_pad.joystick, button, down);
}

void overlay_selftest_pad_release() {
  for (int b = 0; b < kPlatformButtons; b++) overlay_selftest_pad_button(b, false);
}

bool overlay_selftest_pad_step(u32 pump, bool statemenu) {
  if (!g_selftest_pad.joystick) return false;
  int direction = statemenu ? SDL_GAMEPAD_BUTTON_DPAD_DOWN : SDL_GAMEPAD_BUTTON_DPAD_LEFT;
  // The steps match exact pump numbers, so the count must start at 0 for each overlay and rise by
  // one. The direction is held from pump 6 to 9, then button 0 goes down at 14. An overlay still
  // open at 40 counts as a failure.
  switch (pump) {
    case 0:
      if (statemenu) g_selftest_pad.browser_opened = true;
      else g_selftest_pad.rewind_opened = true;
      break;
    case 2: overlay_selftest_pad_release(); break;
    case 6: overlay_selftest_pad_button(direction, true); break;
    case 9: overlay_selftest_pad_button(direction, false); break;
    case 14: overlay_selftest_pad_button(0, true); break;
    case 40:
      printf("[overlay_selftest_pad] FAIL: %s did not close from the pad within 40 pumps\n",
             statemenu ? "save-state browser" : "rewind");
      g_selftest_pad.failed = true;
      return true;
    default: break;
  }
  return false;
}

const char* input_no_pads_hint() {
#if defined(_WIN32)
  return "Plug the controller in before starting, or check that its XInput drivers are installed.";
#else
  return "A controller plugged in later is found when it is connected; if none is ever found, check that this "
         "user may read /dev/input/event* (often the \"input\" group).";
#endif
}
