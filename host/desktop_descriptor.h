// host/desktop_descriptor.h — the one static record through which a title
// describes itself to the desktop host.
//
// Texts are NUL-terminated; a null text or hook means "not offered" and the
// host falls back to its default (the comments give the fallbacks).
#pragma once

#include "base/types.h"

struct AudioPlayer;
struct GameInfo;
struct RomDumpRecord;
struct LmkModProvider;
struct LmkGameInfo;
struct HostFrameStats;

// A rectangle in window pixels.
struct HostRect {
  i32 x, y, width, height;
};

struct DesktopDescriptor {
  const char* display_name;    // required
  const char* window_title;    // "%s (Recompiled)" of display_name
  const char* launcher_title;  // "%s — Launcher" of display_name
  const char* region;
  const char* rom_file_name;
  const char* rom_sha256;  // 64 hex digits; identity checks off when absent
  const char* rom_crc32;   // 8 hex digits
  const char* mods_game_id;
  const char* version;     // "dev"
  const char* env_prefix;  // extra prefix for host options
  const char* sram_path;
  const char* default_config;  // built-in default config text
  const GameInfo* game_info;   // required
  i32 players;                 // used as max(players, 2), at most 8
  // Two opaque values copied into the launcher's game-info record; this
  // program reads neither.
  i32 launcher_value_1;
  i32 launcher_value_2;
  f64 sim_rate;                // 60.098811862 when not above 0
  i32 picture_width;           // 256 when below 1
  i32 picture_height;          // 224 when below 1
  i32 widescreen_capable;
  i32 alternate_layout;
  i32 aspect_choice;
  i32 shader_editable;

  AudioPlayer* (*audio_player_factory)();
  const LmkModProvider* (*mods_provider)();
  void (*pre_start)();
  void (*rom_loaded)(const u8* rom, u32 size);
  void (*reset)();
  void (*input)(f64 now_seconds);
  void (*frame_stats)(const HostFrameStats* stats, f64 elapsed_seconds);
  i32 (*catch_up)();
  void (*output_size)(i32 output_width, i32 output_height, i32* picture_width, i32* picture_height);
  void (*frame)(u32 frame_number);
  void (*post_frame)(const u32* picture, u32 frame_number);
  // Returns 0 when it produced nothing (the host then copies plainly).
  i32 (*present)(void* dst, i32 pitch, const u32* picture, i32 width, i32 height, f64 blend_alpha);
  f64 (*display_rate)(f64 display_hz);
  i32 (*default_window_width)(i32 picture_width);
  i32 (*default_window_height)();
  void (*viewport)(i32 picture_width, i32 picture_height, i32 output_width, i32 output_height, HostRect* rect);

  const char* const* aspect_labels;
  i32 aspect_label_count;
  const char* aspect_title;  // "Aspect ratio"
  const char* aspect_help;
  const char* const* accepted_sha1;  // 40 hex digits each
  i32 accepted_sha1_count;
  i32 rewind_offered;
  i32 ingame_launcher_offered;
  void (*amend_launcher_info)(LmkGameInfo* info);
  void* reserved[2];
  void (*shutdown)();
  const RomDumpRecord* extra_rom_rows;
  i32 extra_rom_row_count;
  const char* rom_hint;
  // A second after-frame hook, run after post_frame (the name is the slot's).
  void (*post_frame_2)(const u32* picture, u32 frame_number);
};

// Start-up's first check: false, after printing why on standard error, when
// the descriptor is missing or lacks its display name or GameInfo.
bool desktop_descriptor_check(const DesktopDescriptor* d);
// The defaults a descriptor may leave open.
void desktop_window_title(const DesktopDescriptor* d, char* out, u32 size);    // 128 bytes
void desktop_launcher_title(const DesktopDescriptor* d, char* out, u32 size);  // 160 bytes
f64 desktop_sim_rate(const DesktopDescriptor* d);
i32 desktop_picture_width(const DesktopDescriptor* d);
i32 desktop_picture_height(const DesktopDescriptor* d);
