// host/desktop_main_state.cpp — the host state that start-up publishes.
#include "host/desktop_main.h"

#include "host/rom_select.h"

// Gives the host's process-wide state the values it has before start-up fills it in, and sizes the
// sound block. A configured rate becomes an output rate, then frames per block, then bytes for the
// block buffer.
const DesktopDescriptor* g_host_descriptor = nullptr;
char g_host_window_title[kHostWindowTitleSize] = {};
char g_host_launcher_title[kHostLauncherTitleSize] = {};
f64 g_host_sim_rate = kHostDefaultSimRate;
i32 g_host_picture_width = kHostDefaultPictureWidth;
i32 g_host_picture_height = kHostDefaultPictureHeight;
const char* g_host_program_path = nullptr;
RomDumpRecord* g_host_rom_catalog = nullptr;
i32 g_host_rom_catalog_count = 0;
HostRomIdentity g_host_rom_identity = {};
bool g_host_mods_started = false;
char g_host_mod_state_path[kHostModStatePathSize] = {};
char g_host_rom_path[kHostRomPathSize] = {};
u8* g_host_rom_bytes = nullptr;
const char* g_host_config_path = nullptr;
SDL_Window* g_host_window = nullptr;
u64 g_host_window_flags = 0;
i32 g_host_widescreen_margin = 0;
bool g_host_widescreen = false;
i32 g_host_window_scale = 2;
u32 g_host_render_flags = 0;
SDL_AudioStream* g_host_audio_stream = nullptr;
u32 g_host_audio_device = 0;
i32 g_host_audio_rate = 0;
i32 g_host_audio_channels = 0;
i32 g_host_audio_frames_per_block = 0;
i16* g_host_audio_block = nullptr;
bool g_host_audio_running = false;
AudioPlayer* g_host_audio_player = nullptr;

i32 host_audio_output_rate(i32 configured) { return configured < 11025 || configured > 48000 ? 44100 : configured; }

i32 host_audio_frames_per_block(i32 rate) { return (i32)(((i64)rate * 534 + 16020) / 32040); }

u32 host_audio_block_bytes(i32 frames_per_block, i32 channels) {
  // A negative count would become a huge unsigned size in the casts below.
  if (frames_per_block <= 0 || channels <= 0) return 0;
  // Two bytes per i16 sample: 800 stereo frames take 3200 bytes.
  return (u32)frames_per_block * (u32)channels * 2;
}
