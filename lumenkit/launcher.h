// lumenkit/launcher.h — the launcher's one context record, LmkLauncher, and
// the platform descriptor it points to. The host builds the record (zero-
// filled, then its game description, platform, callbacks and settings) and
// keeps it while the pages run; the record owns none of its pointers.
#pragma once

#include "base/types.h"
#include "lumenkit/launcher_info.h"

struct LmkLauncher;
struct LmkModProvider;
struct LmkNetplaySession;

// What a host callback reports about a controller pak.
struct LmkPakInfo {
  i32 reserved;
  char title[96];      // shown instead of the file name when non-empty
  char save_text[32];  // "No save data" when empty
  char id_text[16];
  i32 icon_kind;  // 1..4, 0 none
};

// A BIOS callback's verdict, filled from a zeroed record.
struct LmkBiosCheck {
  i32 usable;
  i32 accepted;
  char status[160];
  i32 needs_rebuild;  // a retail BIOS that the current build does not contain
  i32 built_in;       // the build carries a BIOS of its own
};

// The disc-identification callback's result, filled from a zeroed record.
struct LmkDiscInfo {
  char serial[16];
  char region[8];
  i32 iso_ok;
  i32 verification;
  i32 track_count;
  i32 tracks_ok;
  char text[65];
  char track_message[160];
  i32 sbi_status;
  i32 launch_blocked;
};

// The memory-card callback's result.
struct LmkMemcardInfo {
  i32 formatted;
  i32 reserved;
  u8 block_used[15];  // blocks 1 to 15
};

using LmkDiscIdentifyFn = int (*)(const char* disc_path, LmkDiscInfo* out);
using LmkSbiFn = int (*)(const char* disc_path, const char* sbi_path, char* path_out, i32 path_capacity,
                         char* message, i32 message_capacity);
using LmkMemcardFn = int (*)(const char* card_path, LmkMemcardInfo* out);
using LmkBiosCheckFn = int (*)(const char* bios_path, LmkBiosCheck* out);
using LmkBiosCheckExFn = int (*)(void* context, const char* bios_path, const char* game_path, LmkBiosCheck* out);
using LmkSelectFn = void (*)(void* context, const char* game_path, const char* bios_path);
using LmkSelectMultiFn = void (*)(void* context, const char* const* disc_paths, i32 count, const char* bios_path);
using LmkPakFn = int (*)(const char* pak_path, const char* second_path, LmkPakInfo* out);
using LmkFmvOptimizeFn = void (*)(LmkLauncher* launcher);

// One action of the shortcuts table; its key and pad code live in the
// settings under the row's index.
struct LmkShortcutRow {
  const char* name;
};

// One controller type a platform offers.
struct LmkPortType {
  i32 id;
  const char* label;
  i32 row_count;  // binding rows of a port of this type
};

// A row of a platform's binding table; the row name comes first.
struct LmkBindingRow {
  const char* name;
};

// Media identity of the selected file.
struct LmkIdentity {
  u8 loaded;
  char path[512];
  char sha1[41];
  char file_name[128];
  char size_text[48];
  u8 crc32_match;
  u8 sha256_match;
  u8 sha1_match;
  i32 verdict;
  char sha256[65];
  char crc32[9];
  char identified_as[128];
  char message[1024];
};

// One disc of a multi-disc game.
struct LmkDiscEntry {
  i32 number;  // below 1: position + 1
  const char* label;
  const char* default_path;
};

// The disc information block.
struct LmkDiscBlock {
  char serial[16];
  char region[8];
  u8 iso_ok;
  i32 verification;  // 1 verified, 2 with warnings, 3 failed, other not recognised
  i32 track_count;
  i32 tracks_ok;
  char text[65];
  char track_message[160];
  i32 sbi_status;  // 2 ok, 1 missing, 0 not applicable
};

struct LmkPlatform {
  const char* id;  // "snes", "psx", "n64", "nes", "gb", "gbc", "gba", "genesis"
  const LmkBindingRow* rows;
  i32 row_count;
  const LmkPortType* port_types;
  i32 port_type_count;
  i32 ports_follow_players;  // the game description's port limit does not apply
  bool (*memcard_hook)(const LmkLauncher* launcher, int slot);
  i32 media_kind;  // 1 disc-based
  bool (*disc_identify_hook)(LmkLauncher* launcher, LmkDiscBlock* block);
  i32 hotkey_mask;  // bit i shows hotkey action i
  const char* const* screen_model_names;
  i32 screen_model_count;
  const char* renderer_names[2];
  i32 no_sample_rate;
  // The game page's picker filters when the launcher gives none.
  const char* const* media_patterns;
  i32 media_pattern_count;
  const char* media_pattern_description;
  // Only the player card reads it: null when the platform has one controller
  // picture, else it shows a D-pad or an analog picture per port.
  const char* second_controller_picture;
  // The controller configuration page's generic binding table.
  i32 binding_slots;      // key columns per input
  i32 generic_table;      // non-zero: "INPUT BINDINGS", with a gamepad column for pads
  const i32* grid_order;  // input of each grid place, column by column
  i32 grid_columns;
  i32 grid_rows;
  // What only the page layer reads.
  i32 save_kind;      // 0 no save page, 1 battery save and password, 2 memory cards
  i32 memcard_slots;  // 1 or 2; any other value counts as 2
  const char* const* pages[3];  // per group, null-terminated page ids in display order
};

constexpr int kLmkLabelPlayers = 8;
constexpr int kLmkLabelRows = 24;
constexpr int kLmkLabelSize = 32;
constexpr int kLmkHotkeyActions = 18;
constexpr int kLmkCameraActions = 12;

struct LmkBiosState {
  u8 satisfied;
  u8 accepted;
  u8 rebuild;
  char status[256];
  u8 built_in;
  u8 rejected;
  u8 needs_rebuild;
  char pending_path[512];
  u8 previous_saved;
  char previous_path[512];
};

struct LmkLauncher {
  // 1. Game description (host-supplied; "written" fields are the library's).
  const char* title;
  const char* region;
  const char* platform_title;
  u8 msu1_supported;
  const char* msu1_offer_text;
  const char* msu1_patch_path;
  u8 msu1_patch_offered;  // written
  u8 msu1_patch_handled;  // written
  u8 save_import_offered;
  const char* save_path;
  u8 solar_sensor;
  u8 open_launcher_hotkey;
  u8 integer_scaling_offered;
  u8 hd_textures_offered;
  const char* password_text_file;
  const char* password_label;
  const char* password_record_file;
  const char* custom_password_label;
  i32 password_file_size;
  i32 password_record_offset;
  char password_text[128];  // written
  u8 zapper_present;
  u8 zapper_mouse;      // written
  u8 zapper_crosshair;  // written
  u16 memcard_blocks[2];     // written
  u8 memcard_created[2];     // written
  u8 memcard_formatted[2];   // written
  u8 memcard_inspected[2];   // written
  LmkDiscIdentifyFn disc_identify;
  LmkSbiFn sbi_companion;
  LmkMemcardFn memcard_inspect;
  LmkBiosCheckFn bios_check;
  LmkBiosCheckExFn bios_check_ex;
  void* bios_context;
  u8 do_not_persist;
  LmkSelectFn select_single;
  LmkSelectMultiFn select_multi;
  void* select_context;
  LmkFmvOptimizeFn fmv_optimize;
  char anchor_path[512];
  u8 launch_blocked;  // written
  i32 port_limit;
  LmkPakFn pak_inspect;
  LmkPakInfo pak_info[4];  // written
  u8 pak_inspected[4];     // written
  const char* const* audio_devices;
  i32 audio_device_count;
  const char* const* renderer_labels;
  i32 renderer_count;
  const char* const* renderer_names;
  const char* renderer_hint;
  const char* const* resolution_names;
  const i32* resolution_values;
  i32 resolution_count;
  const char* resolution_note;
  u8 threaded_rendering_offered;
  u8 linear_filter_hidden;
  u8 bindings_hidden;
  u8 mouse_supported;
  u8 motion_supported;
  u8 scaling_filter_offered;
  u8 affine_smoothing_offered;
  u8 frame_blend_offered;
  u8 run_ahead_offered;
  u8 shaders_supported;
  u8 netplay;
  LmkNetplaySession* netplay_session;
  const LmkModProvider* mod_provider;
  char mod_status[256];  // written by the pages
  char selection_text[512];  // written
  char selection_tag[48];    // written
  const char* const* aspect_names;
  i32 aspect_count;
  u8 aspect_experimental;
  const char* aspect_title;
  const char* aspect_help;
  u8 aspect_locked_fullscreen;
  const char* const* screen_layouts;
  i32 screen_layout_count;
  u8 assist_shortcuts;
  u8 virtual_stylus_offered;
  u8 opened_in_game;
  const LmkShortcutRow* shortcut_rows;
  i32 shortcut_row_count;
  i32 fast_forward_min;
  i32 fast_forward_max;
  i32 fast_forward_step;
  i32 players_wanted;
  u32 expected_crc32;
  i32 crc32_given;
  const u8 (*expected_sha256)[32];
  u64 expected_sha256_count;
  const char* const* expected_sha1;
  u64 expected_sha1_count;
  const LmkRomVariant* known_dumps;
  i32 known_dump_count;
  const char* identify_hint;
  LmkIdentifyFn identify;
  void* identify_context;
  u8 port_types_offered;
  u8 port_type_selectable;
  i32 fixed_port_type;
  u8 pak_pages_separate;
  i32 aspect_mask;  // bit 1 allows 16:9, bit 2 allows 21:9
  u8 window_size_row;
  u8 renderer_choice_offered;
  u8 resolution_choice_offered;
  u8 antialiasing_offered;
  u8 texture_filtering_offered;
  const char* const* texture_filter_names;
  const i32* texture_filter_values;
  i32 texture_filter_count;
  u8 fmv_filtering_offered;
  u8 screen_model_offered;
  u8 scanlines_offered;
  const char* const* media_filter_patterns;
  i32 media_filter_count;
  const char* media_filter_description;
  u8 frame_interpolation_offered;
  u8 hq_spu_offered;
  u8 rewind_offered;
  u8 vsync_row_offered;
  u8 skip_fmv_offered;
  u8 bios_required;
  const char* bios_name;
  const char* const* bios_patterns;
  i32 bios_pattern_count;
  const char* bios_pattern_description;
  u8 identity_page;
  void* identity_page_data;
  const char* media_noun;
  const char* const* languages;
  i32 language_count;
  const LmkPlatform* platform;

  // 2. Media identity.
  LmkIdentity identity;

  // 3. Disc table and disc information.
  const LmkDiscEntry* discs;
  i32 disc_count;
  i32 disc_current;
  char disc_paths[8][512];
  char disc_labels[8][32];
  LmkDiscBlock disc_info;
  u8 selection_lock;
  const char* cover_folder;
  u8 quick_mods_tile;

  // 4. The settings the host applies when the launcher closes.
  LmkSettings settings;

  // 5. Working state.
  LmkSettings saved_settings;  // taken when opened in-game
  u8 saved_settings_valid;
  i32 page_request[2];
  i32 selected_player;
  u8 fmv_optimize_requested;
  u8 rebuild_available;
  LmkBiosState bios;
  u8 build_running;
  char sbi_message[256];
  i32 pad_instance[8];
  char pad_name[8][64];

  // 6. Capture state.
  u8 listening;
  i32 capture_row;
  i32 capture_column;  // 0 primary, 1 secondary
  u8 capture_from_gamepad;
  u8 capture_chain;
  u8 chain_waiting;
  i32 chain_position;
  u8 binding_capture;
  u8 camera_capture;
  i32 camera_action;
  u8 shortcut_capture;
  u8 hotkey_capture;
  i32 hotkey_action;

  // 7. Label tables.
  char key_labels[kLmkLabelPlayers][kLmkLabelRows][kLmkLabelSize];
  char key_labels_alt[kLmkLabelPlayers][kLmkLabelRows][kLmkLabelSize];
  char pad_labels[kLmkLabelPlayers][kLmkLabelRows][kLmkLabelSize];
  char camera_labels[kLmkCameraActions][kLmkLabelSize];
  char hotkey_labels[kLmkHotkeyActions][kLmkLabelSize];
};
