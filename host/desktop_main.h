// host/desktop_main.h — the desktop program's entry and the host state its
// start-up publishes for the rest of the host.
//
// main() passes the title's descriptor to vantor_desktop_main, which starts
// everything up, runs the main loop and the shutdown, and returns the exit
// code: 0 normal end, help or quit from the launcher; 1 start-up failure;
// 2 bad descriptor or command line; 3 a script's "until" step timed out.
#pragma once

#include "base/types.h"
#include "host/desktop_descriptor.h"

struct SDL_Window;
struct SDL_AudioStream;
struct RomDumpRecord;

int vantor_desktop_main(const DesktopDescriptor* descriptor, int argc, char** argv);

// Hands the key commands the services they reach (window scale, the
// on-screen display's FPS badge and volume bar, vsync).
void host_install_input_hooks();

constexpr f64 kHostDefaultSimRate = 60.098811862;
constexpr i32 kHostDefaultPictureWidth = 256;
constexpr i32 kHostDefaultPictureHeight = 224;
constexpr u32 kHostRomPathSize = 1024;
constexpr u32 kHostWindowTitleSize = 128;
constexpr u32 kHostLauncherTitleSize = 160;
constexpr u32 kHostModStatePathSize = 1100;

// ---- Published by start-up (process-wide, main thread) ---------------------------
extern const DesktopDescriptor* g_host_descriptor;
extern char g_host_window_title[kHostWindowTitleSize];
extern char g_host_launcher_title[kHostLauncherTitleSize];
extern f64 g_host_sim_rate;          // after the default
extern i32 g_host_picture_width;     // the descriptor's size after the defaults
extern i32 g_host_picture_height;
// The executable's absolute path (exe_path_record), or null when unknown:
// the files beside the program are found through it.
extern const char* g_host_program_path;

// Known dumps: the descriptor's extra rows plus the title's own row.
extern RomDumpRecord* g_host_rom_catalog;
extern i32 g_host_rom_catalog_count;

struct HostRomIdentity {
  u8 sha256[32];
  u32 crc32;
  bool valid;
};
extern HostRomIdentity g_host_rom_identity;

extern bool g_host_mods_started;
extern char g_host_mod_state_path[kHostModStatePathSize];  // "<mods folder>/state.toml"
extern char g_host_rom_path[kHostRomPathSize];
extern u8* g_host_rom_bytes;  // the ROM file as read; freed at shutdown
extern const char* g_host_config_path;  // --config, or null

extern SDL_Window* g_host_window;
extern u64 g_host_window_flags;  // SDL window flags the window was created with
extern i32 g_host_widescreen_margin;  // (picture width - 256) / 2 for a widescreen title
extern bool g_host_widescreen;        // the margin is non-zero
extern i32 g_host_window_scale;       // 1..10

// The audio stream (null when audio is off) and the block the callback fills.
extern SDL_AudioStream* g_host_audio_stream;
extern u32 g_host_audio_device;
extern i32 g_host_audio_rate;        // obtained rate; 0 without audio
extern i32 g_host_audio_channels;    // channels the stream was opened with
extern i32 g_host_audio_frames_per_block;
extern i16* g_host_audio_block;      // frames_per_block x channels samples
extern bool g_host_audio_running;
extern AudioPlayer* g_host_audio_player;  // from the descriptor's factory, or null

// The rate the sound stream opens at for an AudioFreq value: values outside
// 11025..48000 Hz give 44100.
i32 host_audio_output_rate(i32 configured);
// Frames per block of the sound unit's output at an output rate: 534 S-DSP
// frames per emulated frame at 32040 Hz, rounded (800 at 48000, 735 at 44100).
i32 host_audio_frames_per_block(i32 rate);
// Bytes of the block buffer for a stream of that many channels.
u32 host_audio_block_bytes(i32 frames_per_block, i32 channels);

// The picture unit's render option bits chosen at start-up: bit 0 the line
// renderer (NewRenderer), bit 3 no 32-sprite limit (NoSpriteLimits).
extern u32 g_host_render_flags;
