// host/launcher_window.h — the start screen shown before the game: finds
// the ROM, lets the player pick another, edits the main picture and sound
// settings, and ends with play, quit or window failure.
//
// It runs on the main thread in its own SDL window and OpenGL context,
// before the game window exists, and calls nothing of the emulation. On
// play or quit it merges its choices into "config.ini", writes "rom.cfg"
// and hands its choices back in the settings record.
#pragma once

#include "base/types.h"
#include "lumenkit/launcher_info.h"

struct SDL_Window;

// kLauncherRebuild: play after code generation, through codegen_relaunch (a
// launcher page offering code generation would return it; this window never
// does).
enum LauncherResult : int { kLauncherPlay = 0, kLauncherQuit = 1, kLauncherNoWindow = 2, kLauncherRebuild = 3 };

// title, settings, info and current_rom may be null; the fourth argument is
// not used. out_rom receives the chosen ROM path.
int launcher_run(const char* title, LmkSettings* settings, LmkGameInfo* info, const char* unused,
                 const char* current_rom, char* out_rom, u32 out_size);
int launcher_modern_main(const char* title, LmkSettings* settings, LmkGameInfo* info, const char* current_rom,
                         char* out_rom, u32 out_size);

// Finds a ROM file by name, as given or in the usual folders, with the
// .sfc/.smc/.SMC spellings; out gets its full path.
bool launcher_find_rom(const char* name, char* out, u32 out_size);
// The open-file dialog over the launcher window; false when cancelled.
bool launcher_pick_rom_win32(SDL_Window* window, char* out, u32 out_size);

// An image file as an OpenGL texture; texture 0 (and size 0) on failure.
struct LauncherTexture {
  u32 texture;
  int width, height;
};
LauncherTexture launcher_load_texture(const char* path);
// With a tolerance of 0 or more, pixels within it of the first pixel's
// colour become transparent.
LauncherTexture launcher_load_texture_keyed(const char* path, int tolerance);

void launcher_set_ingame(bool in_game);
// The program to start after code generation (the rebuild helper, or the
// rebuilt executable); none until a launcher page sets it.
bool launcher_relaunch_path(char* out, u32 size);
void launcher_set_relaunch_path(const char* path);

// ---- The window's choices and how it reads them ------------------------------------
struct LauncherChoices {
  int fullscreen;      // 0 windowed, 1 full screen
  int window_scale;    // as WindowScale: 0 automatic, else 1..kWindowScaleMax
  int display_aspect;  // 0 4:3, 1 16:9, 2 16:10, 3 stretch
  int widescreen;
  int filter;  // 0 sharp, 1 smooth, 2 CRT scanlines
  int vsync;
  int volume;
};
// The choices before the configuration file's lines: those of the settings
// record, which holds what the configuration reader made of the file and its
// defaults, so that a key the file leaves out starts as the game would run
// it. Without a record, the window's own start values.
LauncherChoices launcher_start_choices(const LmkSettings* settings);
// Applies the lines of a configuration file, whatever their section; the
// last matching line decides. A missing file changes nothing.
void launcher_read_config(const char* path, LauncherChoices* c);
// One line (as read from the file) applied to the choices.
void launcher_apply_config_line(const char* line, LauncherChoices* c);
// The preset card the choices select at start.
int launcher_preset_card(const LauncherChoices& c);

// ---- What the window tells the player ----------------------------------------------
// The keyboard column of the Controls page and the footer's hint, from the
// keys the game answers to: player 1's buttons in keybinds_file (the
// defaults when it cannot be read) and the [KeyMap] commands already read.
struct LauncherControls {
  char keyboard[8][160];  // movement, A/B, X/Y, L/R, Start/Select, full screen, save and load, quit
  char hint[320];
};
void launcher_describe_controls(const char* keybinds_file, LauncherControls* out);
// The Audio page's line on the sound output, at the rate the sound stream
// will open at for the record's AudioFreq (the configuration's without one).
void launcher_audio_line(const LmkSettings* settings, char* out, u32 size);
// The Controls page's line on the gamepads: the first connected pad's name,
// else the keyboard notice. True when it names a pad.
bool launcher_gamepad_line(char* out, u32 size);
// The Picture page's name for a window scale: the scale and the size of the
// game window it opens, e.g. "2x (640x480)".
void launcher_scale_label(int scale, char* out, u32 size);
// Whether the file is the dump the game info names; false when it names
// none (identity checks off), so the window says "verificada" only then.
// For an existing file that is another dump, *why (when given) receives the
// wrong-dump text: which dump it is, and which one the game needs; it is
// left empty otherwise.
bool launcher_rom_verified(const char* path, const LmkGameInfo* info, char* why = nullptr, u32 why_size = 0);

// ---- For tests ------------------------------------------------------------------------
// Replaces the open-file dialog (null restores it).
using LauncherPickFn = bool (*)(SDL_Window* window, char* out, u32 out_size);
void launcher_set_picker(LauncherPickFn pick);

// What a frame drew: the rectangles of its named items.
struct LauncherItem {
  char id[48];
  float x0, y0, x1, y1;
};
constexpr int kLauncherMaxItems = 96;
struct LauncherFrame {
  int frame;  // 0 for the first
  u32 window_id;
  int width, height;
  const LauncherItem* items;
  int item_count;
};
// Called once per frame after drawing, before the swap, with the window's
// OpenGL context current.
using LauncherFrameHook = void (*)(const LauncherFrame* frame, void* user);
void launcher_set_frame_hook(LauncherFrameHook hook, void* user);
