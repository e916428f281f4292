// lumenkit/launcher_info.h — the two records the host and a launcher exchange:
// what the launcher shows and may call (LmkGameInfo) and the settings it
// edits (LmkSettings). The host zero-fills both before filling its fields;
// every other field belongs to the launcher.
#pragma once

#include "base/types.h"

struct LmkModProvider;

// The progress callback: a fraction 0..1 (or -1 for none) and a text (or null).
using CodegenProgress = void (*)(void* user, float fraction, const char* text);

using CodegenGenerateHook = bool (*)(const char* rom_path, char* result, u32 result_size, char* error,
                                     u32 error_size, CodegenProgress progress, void* user);
using CodegenInstallHook = bool (*)(int mode, const char* zip_path, char* error, u32 error_size,
                                    CodegenProgress progress, void* user);
using CodegenUpdateHook = bool (*)(char* current, u32 current_size, char* latest, u32 latest_size);

// The code-generation fields of the launcher's game-info record, in their
// order there.
struct CodegenLauncherFields {
  i32 setup_needed;
  const char* generate_label;
  const char* generate_help;
  i32 generate_enabled;
  const char* page_action_label;
  const char* generating_text;
  const char* generated_text;
  CodegenGenerateHook generate;
  CodegenGenerateHook schedule_rebuild;
  i32 rebuild_available, rebuild_offered;
  const char* scheduling_text;
  const char* exiting_text;
  i32 setup_needed_2;
  i32 page_enabled;
  bool (*toolchain_ready)();
  CodegenInstallHook toolchain_install;
  i32 available;
  CodegenUpdateHook update_check;
};

// One known dump as the launcher lists it.
struct LmkRomVariant {
  const char* label;
  const char* sha256;
  const char* sha1;
  const char* crc32;
  i32 supported;  // the dump this build runs
  const char* note;
};

// Describes a ROM image's header for the launcher's identification text.
// Non-zero when it wrote a description into out.
using LmkIdentifyFn = i32 (*)(void* context, const u8* bytes, u64 size, char* out, u32 out_size);

struct LmkGameInfo {
  const char* title;
  const char* subtitle;  // "(region)" or null
  u32 rom_crc32;
  i32 identity_valid;
  const u8 (*expected_sha256)[32];
  u64 expected_sha256_count;
  const char* const* accepted_sha1;
  i32 accepted_sha1_count;
  i32 platform_flag;
  i32 players;
  i32 second_value;
  const char* sram_path;  // null in game
  const char* platform_title;
  const char* platform_id;
  const char* config_path;  // null: "config.ini"
  i32 flag_a;
  const char* media_name;
  const char* const* aspect_labels;
  i32 aspect_label_count;
  const char* const* renderer_choices;
  i32 renderer_choice_count;
  const LmkModProvider* mod_provider;
  i32 rewind_offered;
  i32 flag_b;
  const char* aspect_title;
  const char* aspect_help;
  i32 shader_editable;
  i32 flag_c;
  i32 flag_d;
  i32 generic_aspect;  // the launcher's own three aspect labels are used
  i32 in_game;
  i32 ingame_launcher_offered;
  LmkRomVariant* rom_variants;
  i32 rom_variant_count;
  const char* rom_hint;
  LmkIdentifyFn identify;
  // Called with 0 when the start-up launcher has returned, before its
  // answer is acted on; null: nothing to call.
  void (*post_launcher)(i32 code);
  // Code regeneration from a source tree, filled outside the game when the
  // program runs from inside its project (all zero otherwise).
  CodegenLauncherFields codegen;
  // The launcher's own.
  const char* poster_path;
};

constexpr int kLmkPlayers = 8;
constexpr int kLmkPathSize = 512;

// The fields the host fills and applies come first within each run of the
// launcher library's own fields, so both orders hold.
struct LmkSettings {
  i32 output_method;
  i32 window_scale;
  i32 fullscreen;
  i32 ignore_aspect;
  i32 linear_filter;
  i32 widescreen;
  i32 audio_on;
  i32 audio_rate;
  i32 volume;
  i32 source[kLmkPlayers];           // 0 none, 1 keyboard, 2 gamepad
  i32 deadzone_percent[kLmkPlayers];
  i32 skip_launcher;
  i32 reserved;
  i32 msu1_on;
  char msu1_folder[kLmkPathSize];
  i32 controller_type[kLmkPlayers];
  i32 aspect_choice;
  i32 window_width;
  i32 renderer_choice;
  i32 supersampling;
  i32 antialiasing;
  i32 texture_filter;
  i32 screen_model;
  i32 frame_interpolation;
  i32 presentation_target;
  i32 hq_spu;
  i32 skip_fmv;
  i32 language;
  char bios_path[kLmkPathSize];
  char memory_card_path[2][kLmkPathSize];
  i32 memory_card_enabled[2];
  char audio_device[128];
  char pak_path[4][kLmkPathSize];
  char second_pak_path[4][kLmkPathSize];
  i32 pak_state[4];
  i32 keyboard_with_mouse;
  float mouse_sensitivity;
  i32 mouse_invert_x, mouse_invert_y;
  i32 mouse_button_rows[3];
  i32 integer_scaling;
  i32 hd_textures;
  char hd_texture_folder[kLmkPathSize];
  i32 aspect_lock;
  char gamepad_guid[kLmkPlayers][40];
  float gyro_sensitivity;
  i32 sharp_fractional;
  i32 affine_smoothing;
  char solar_postal_code[16];
  char solar_country_code[8];
  i32 solar_light_source;
  i32 solar_fixed_level;
  i32 solar_full_sun;
  i32 screen_layout;
  i32 multitap;
  i32 multitap_analog;
  u8 bindings[2][kLmkPlayers][96];
  i32 fast_forward_speed;
  i32 shortcut_keys[8];
  i32 shortcut_pad_codes[8];
  i32 rewind_depth;
  i32 rewind_interval;
  char player_name[64];
  char shader_path[kLmkPathSize];
  i32 fmv_filter;
  i32 vsync;  // 1 on, 2 off, 3 adaptive
  i32 rewind_on;
  i32 current_disc;
  i32 virtual_stylus;
  i32 frame_blend;
  i32 run_ahead;
  char renderer_name[64];
  i32 gamepad_device[kLmkPlayers];  // instance id + 1, 0 none
  i32 scanlines;
  i32 scanline_strength;
  i32 internal_resolution;
  i32 zapper_mouse;
  i32 zapper_crosshair;
  i32 render_thread;
  i32 present_thread;
  i32 frame_generation;
  i32 fast_forward_toggle;
};
