// host/input.h — keyboard and gamepad input of the desktop program.
//
// Key presses and pad buttons become two things: the SNES button words the
// main loop composes the frame's input word from, and host commands (slots,
// fullscreen, pause, turbo, window size, volume, toggles, overlays).
// Command numbers and the [KeyMap] / [GamepadMap] bindings are the
// configuration's (host/config.h); the keyboard's joypad keys per player
// come from "keybinds.ini" (host/keybinds.h).
//
// SNES button word: bit 0 B, 1 Y, 2 Select, 3 Start, 4 Up, 5 Down, 6 Left,
// 7 Right, 8 A, 9 X, 10 L, 11 R. Words of players 1 and 2 share one u32
// (player 2 from bit 12); players 3-8 have their own 12-bit words.
//
// Main thread only.
#pragma once

#include "base/types.h"

struct SDL_Joystick;
struct SDL_Window;
struct SDL_Point;
union SDL_Event;

constexpr int kGamepadSlots = 8;           // one per player
constexpr int kPadButtons = 17;            // 0-14 as SDL numbers them, 15 left trigger, 16 right trigger
constexpr int kPadLeftTrigger = 15;
constexpr int kPadRightTrigger = 16;
constexpr i16 kTriggerPress = 16000;       // at or above: pressed
constexpr i16 kTriggerRelease = 12000;     // below: released

struct GamepadSlot {
  u32 buttons;          // bit n = pad button n held
  i32 instance_id;      // -1 free
  SDL_Joystick* joystick;  // raw joysticks only
  u8 raw_joystick;
  u8 player;            // slot index
  u8 stick_dpad;        // SNES bits 4-7 from the left stick
  u16 bound_command[kPadButtons];  // what each button triggered when pressed
  i16 stick_x, stick_y;
};

struct HostInput {
  u32 keyboard_word;    // Controls commands of keys (players 1 and 2)
  u32 gamepad_word;     // Controls commands of pad buttons (players 1 and 2)
  u16 keyboard_extra[6];  // players 3-8
  u16 gamepad_extra[6];
  GamepadSlot slots[kGamepadSlots];
  i32 remembered[kGamepadSlots];  // instance id + 1 of the launcher's device per player, 0 none
};
extern HostInput g_input;

// Services outside input that commands reach. Unset entries make the
// command change only its setting.
struct InputHostHooks {
  void (*window_rescale)(int step);
  void (*toggle_fps)();
  void (*show_volume)(int volume);
  void (*request_screenshot)();
  void (*frame_blend_apply)();
  void (*runahead_set_frames)(int frames);
  void (*vsync_changed)();  // hand the swap interval to the backends
  void (*dim_paused)();     // SDL renderer: dim the target and present it
};
void input_set_host_hooks(const InputHostHooks* hooks);
const InputHostHooks* input_host_hooks();

// The advice after "No joysticks detected", for the platform it runs on.
const char* input_no_pads_hint();

// Slots free, words clear, no remembered devices.
void input_state_reset();

// ---- Commands --------------------------------------------------------------------
void input_handle_command(u16 command, bool pressed);
// 1-12 -> 0, 13-24 -> 1, 81-152 -> 2-7, others -1.
int input_command_player(u16 command);
// The SNES button bit a Controls command drives (its place in the row).
u16 input_command_bit(u16 command);
// Volume in steps of 5, shown on the volume bar.
void host_audio_volume_step(int direction);

// ---- Gamepads ---------------------------------------------------------------------
// Joystick and gamepad events; false for every other event.
bool input_handle_pad_event(const SDL_Event* event);
void input_pad_axis(GamepadSlot* slot, int axis, i16 value);
void input_pad_button(GamepadSlot* slot, int button, bool pressed);
GamepadSlot* input_slot_by_joystick(i32 instance_id);
void input_open_gamepads();
void input_open_gamepad(i32 instance_id);
void input_open_raw_joystick(i32 instance_id);
void input_reopen_gamepads();
bool input_slot_reserved(int player, i32 instance_id);
// The launcher's device for a player (instance id + 1, 0 none).
void input_set_remembered_device(int player, i32 id_plus_one);
// Players that gamepads can take: the title's player count above 2 (at
// most 8), else 2.
int input_pad_player_count();

// What the main loop reads each frame.
u32 input_gamepad_word();
u8 input_stick_bits(int slot);
void input_clear_stick_bits(int slot);
bool input_slot_connected(int slot);
u32 input_slot_buttons(int slot);  // raw pad buttons, for the stick-click gestures
// Keyboard | gamepad command bits of a player 3-8 (index 2-7).
u16 input_player_extra_bits(int player);

// ---- Pad gestures -----------------------------------------------------------------
struct PadGesture {
  u32 snes_mask;   // SNES buttons
  u32 click_mask;  // pad buttons 7 (left stick) and 8 (right stick)
  bool enabled;
};
// The [Controller] value (or the default when empty); tag names the feature
// in messages, key the setting.
PadGesture input_parse_pad_gesture(const char* value, const char* fallback, const char* tag, const char* key);
// Buttons recognised, or -1 after an unknown one (reported with tag and key).
int input_parse_gesture_buttons(const char* text, PadGesture* gesture, const char* tag, const char* key);
// True on the first turn on which all of the gesture's buttons are held (its
// SNES bits within snes_buttons, its stick clicks within the pad's raw
// buttons) since they were last let go; *was_held carries that between turns.
bool input_gesture_fresh(const PadGesture* gesture, bool* was_held, u32 snes_buttons, u32 pad_buttons);

// The window entered or left full screen (by the command, or by the window
// manager): Fullscreen, which the writer saves, follows the state reached.
void input_window_fullscreen_changed(bool fullscreen);

// ---- Modal overlays ---------------------------------------------------------------
using InputKeyCallback = void (*)(u32 key, bool repeat);
// The save-state browser's key handler: its pump also presses player 1's
// buttons bound to the key.
void input_set_browser_key_handler(InputKeyCallback handler);
// What one pump saw pressed, however briefly: the keys that went down, and
// the pad buttons held after each pad event. A tap pressed and released
// between two passes of an overlay is then still seen once.
constexpr int kModalLatchedKeys = 16;
struct ModalPresses {
  int keys[kModalLatchedKeys];  // scancodes
  int key_count;
  u32 pad_word;  // input_gamepad_word's bits
};
void input_pump_modal_events(bool* running, InputKeyCallback on_key, ModalPresses* presses = nullptr);

// ---- Window and overlay helpers ---------------------------------------------------
enum InputHitArea : int {
  kHitNormal, kHitDraggable, kHitTopLeft, kHitTop, kHitTopRight, kHitRight,
  kHitBottomRight, kHitBottom, kHitBottomLeft, kHitLeft
};
// Pure: the area of a point in a window of that size.
int input_hit_area(int width, int height, int x, int y, bool fullscreen, bool ctrl_held);
// SDL's hit-test callback (an SDL_HitTestResult).
int host_window_hit_test(SDL_Window* window, const SDL_Point* point, void* data);

// The rewind filmstrip's keys.
struct RewindKeyActions {
  void (*commit)();
  void (*close)();
  void (*step)(int direction);  // +1 newer, -1 older
};
void rewind_filmstrip_set_actions(const RewindKeyActions* actions);
void rewind_filmstrip_key(u32 key, bool repeat);

// Overlay self-test pad (host option OVERLAY_SELFTEST_PAD): a virtual
// gamepad that drives an open overlay. While it exists every other device
// is closed.
struct OverlaySelftestPad {
  SDL_Joystick* joystick;
  i32 instance_id;  // 0 while none is attached
  bool browser_opened;
  bool rewind_opened;
  bool failed;
};
extern OverlaySelftestPad g_selftest_pad;
// Attaches and opens "vantor self-test pad" (6 axes, 15 buttons).
bool overlay_selftest_pad_attach();
void overlay_selftest_pad_detach();
// One pump of a modal overlay (statemenu: the save-state browser, else the
// rewind filmstrip); true when the overlay failed to close from the pad and
// the caller must close it.
bool overlay_selftest_pad_step(u32 pump, bool statemenu);
// Releases all 15 virtual buttons.
void overlay_selftest_pad_release();
// Sets one virtual button.
void overlay_selftest_pad_button(int button, bool down);
