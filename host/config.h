// host/config.h — the host settings record, the "config.ini" reader and the
// keyboard and gamepad command bindings it builds.
//
// "config.ini" (or the --config file) is read first and "config.local.ini"
// on top of it; sections and key names compare ASCII case-insensitively.
// The SNES buttons of the keyboard live in "keybinds.ini", not here.
#pragma once

#include "base/types.h"

// WindowScale: 0 asks for the start's own scale; larger values are capped.
// Every reader, writer and window size goes through
// config_window_scale_in_use, and writers write back the value read (0 as 0).
constexpr u8 kWindowScaleAuto = 0, kWindowScaleMax = 10;
constexpr int kWindowScaleStart = 2;  // what 0 means
// The scale a WindowScale value opens the window at: 0 -> kWindowScaleStart,
// else the value capped to 1..kWindowScaleMax.
int config_window_scale_in_use(int value);
// Where the Renderer line that counts stood ("file:line"); empty when no
// file gave one.
const char* config_renderer_place();
int config_window_scale_in_use(const struct Config& c);
// A value as the setting keeps it: below 0 is 0 (automatic), above the
// largest is the largest.
u8 config_window_scale_limited(long long value);

// The largest window side WindowSize keeps; start-up also keeps the window
// within the display.
constexpr i32 kMaxWindowSide = 16384;

// The largest configuration file read or rewritten: a thousand times a
// settings file with every key and long comments. Anything larger is not a
// settings file, and is refused with that reason instead of being read into
// memory.
constexpr u64 kConfigMaxFileSize = 4u << 20;
// The most one read takes in, a file and all its includes together: a few
// large files, not hundreds.
constexpr u64 kConfigMaxTotalSize = 16u << 20;

// One process-wide settings record, zero-filled until config_parse sets the
// reader defaults.
struct Config {
  i32 window_width, window_height;  // WindowSize; 0 = automatic
  u8 NewRenderer;
  u8 IgnoreAspectRatio;
  u8 DisplayAspect;  // 0 4:3, 1 16:9, 2 16:10, 3 stretch
  u8 Fullscreen;     // 0 window, 1 desktop fullscreen, 2 with mode change
  u8 WindowScale;    // kWindowScaleAuto or 1..kWindowScaleMax: config_window_scale_in_use
  u8 EnableAudio;
  u8 LinearFiltering;
  u8 OutputMethod;  // 0 SDL, 1 SDL software, 2 OpenGL
  u16 AudioFreq;
  u8 AudioChannels;
  u16 AudioSamples;
  u8 Autosave;
  u8 NoSpriteLimits;
  u8 Widescreen;
  u8 DisplayPerfInTitle;
  u8 DisableFrameDelay;
  u8 SkipLauncher;
  u8 ExposeCoverageMod;
  i32 CoverageCapture;  // -1 unset, 0 off, 1 on
  char PlayerName[64];
  char RewindGesture[64];    // empty means "Select+R3"
  char LauncherGesture[64];  // empty means "Select+L3"
  u8 FrameBlend;
  u8 VSync;  // 0 off, 1 on, 2 adaptive
  u8 rewind_enabled;
  i32 rewind_depth;
  i32 rewind_interval;
  i32 RunAhead;
  char Renderer[32];  // empty = automatic
  i32 Volume;         // 0..100
  u8 EnableSnes9xOracle;
  char* kept_text;     // the last configuration file read; lives for the process
  const char* Shader;  // points into a kept text; null = none
  u8 EnableGamepad[8];
  i32 SourceP[8];  // 0 none, 1 keyboard, 2 gamepad
  i32 GamepadDeadzone;
  u8 dirty;  // a key command changed a setting: written back at exit
};

extern Config g_config;

// The settings a read begins with: what a key keeps when the file leaves
// it out. Without a file to read (a --config path that is not there, a
// config.ini that could not be made), the generated file's text is read in
// its place, so that such a start is the one a generated config.ini gives.
const Config& config_defaults();

// Commands bound to keys and pad buttons. Player buttons come in the order
// Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R.
enum : u16 {
  kCmdNone = 0,
  kCmdControlsP1 = 1,
  kCmdControlsP2 = 13,
  kCmdLoad = 25,  // + slot 0-19
  kCmdSave = 45,  // + slot 0-19
  kCmdFullscreen = 65,
  kCmdReset = 66,
  kCmdPause = 67,
  kCmdPauseDimmed = 68,
  kCmdTurbo = 69,
  kCmdWindowBigger = 70,
  kCmdWindowSmaller = 71,
  kCmdDisplayPerf = 72,
  kCmdToggleRenderer = 73,
  kCmdToggleWidescreen = 74,
  kCmdVolumeUp = 75,
  kCmdVolumeDown = 76,
  kCmdSaveStateMenu = 77,
  kCmdRewind = 78,
  kCmdScreenshot = 79,
  kCmdOpenLauncher = 80,
  kCmdControlsP3 = 81,  // players 3-8, 12 each, up to 152
  kCmdToggleVSync = 153,
  kCmdToggleFrameBlend = 154,
  kCmdToggleRunAhead = 155,
};

constexpr u16 kConfigCommandCount = 156;  // commands 0..155
constexpr u16 kSaveSlotCount = 20;
constexpr u16 kButtonsPerPlayer = 12;

// The first command of player p's buttons (p from 0 to 7).
u16 config_player_first_command(int player);

// A named run of commands as [KeyMap] and [GamepadMap] name them.
struct ConfigCommandRow {
  const char* name;
  u16 first;
  u16 count;
};
constexpr int kConfigCommandRowCount = 30;
extern const ConfigCommandRow kConfigCommandRows[kConfigCommandRowCount];

// Key codes: the SDL keycode's low 9 bits, 0x200 for scancode-derived keys,
// and the modifier bits.
constexpr u16 kKeyScancodeBit = 0x200;
constexpr u16 kKeyAlt = 0x400;
constexpr u16 kKeyShift = 0x800;
constexpr u16 kKeyCtrl = 0x1000;

// Pad button numbers; code = player * 17 + button.
enum : u8 {
  kPadA = 0, kPadB, kPadX, kPadY, kPadBack, kPadGuide, kPadStart, kPadL3, kPadR3,
  kPadL1, kPadR1, kPadDpadUp, kPadDpadDown, kPadDpadLeft, kPadDpadRight, kPadL2, kPadR2,
  kPadButtonCount
};

// Reader defaults, then the file ("config.ini" when null) and
// "config.local.ini" on top, then the default key and pad bindings.
void config_parse(const char* path);
// Reads one file (depth counts includes); false when it cannot be read.
bool config_parse_ini(const char* path, int depth);
// Applies one key line; false makes the reader print "Can't parse".
bool config_handle_key(const char* section, const char* key, const char* value);
// Binds a [KeyMap] value's keys to the row's commands.
void config_parse_keys(const char* value, u16 first_command, u16 count);

bool config_add_key_binding(u16 key_code, u16 command);  // false = duplicate
u16 config_key_binding_lookup(u32 sdl_keycode, u16 sdl_modstate);
// The keys bound to a command as [KeyMap] names them ("Ctrl+R"), joined
// by " / " in the order they were bound; empty when none.
void config_key_binding_names(u16 command, char* out, u32 size);
void config_add_pad_binding(u16 button_code, i32 modifier_mask, u16 command);
u16 config_pad_binding_lookup(u16 button_code, i32 held_mask);
void config_default_pad_bindings();

// After the launcher rewrote the file: clear and re-read only [KeyMap]
// (or [GamepadMap] except EnableGamepad1, EnableGamepad2 and
// GamepadDeadzone), then the defaults.
void config_load_keymap(const char* path);
void config_load_gamepad_map(const char* path);

// "adaptive" or "2" give 2; otherwise a boolean gives 0 or 1.
bool config_parse_vsync(const char* value, u8* out);

// The text a missing "config.ini" is generated from.
const char* config_default_text();
// The descriptor's own default text, when it has one (null = built in).
void config_set_default_text(const char* text);

void config_set_player_count(int n);  // 2..8
void config_use_alternate_layout();
void config_bind_open_launcher();
void config_enable_rewind_keys();
bool config_rewind_keys_enabled();

bool config_source_given(int player);
bool config_volume_keys_migrated();
bool config_deadzone_migrated();
