// host/title_game.cpp — Orvale's descriptor, its GameInfo record with the
// frame callbacks, and the program module registered before main.
#include <cstring>

#include "console/ppu.h"
#include "host/title_glue.h"
#include "orvale_build_digests.h"  // written by the build
#include "orvale_identity.h"       // written by the configure step
#include "runtime/aot.h"
#include "runtime/floor.h"
#include "runtime/frame_driver.h"
#include "runtime/registry.h"
#include "runtime/runtime.h"

namespace {

// ---- Product identity ---------------------------------------------------------
// The exact ROM dump this build was made for comes from the build
// configuration (ORVALE_ROM_SHA256 and ORVALE_ROM_CRC32, lower-case hex, both
// or neither). Without it every check that needs it stays off (no identity
// checks, no known-dump row, no mods) rather than comparing against a
// made-up value. The program and generation digests are worked out by the
// build from the sources, so they are never empty.
struct TitleIdentity {
  const char* rom_sha256;         // 64 lower-case hex digits, or null
  const char* rom_crc32;          // 8 lower-case hex digits, or null
  const char* mods_game_id;       // "vantor-" + the CRC-32 in lower case, or null
  const char* program_digest;     // 64 lower-case hex digits identifying the program
  const char* generation_digest;  // 64 lower-case hex digits identifying its generation
};

constexpr bool kHasRomIdentity = sizeof(ORVALE_ROM_SHA256) > 1;
static_assert(sizeof(ORVALE_ROM_SHA256) == (kHasRomIdentity ? 65 : 1) &&
                  sizeof(ORVALE_ROM_CRC32) == (kHasRomIdentity ? 9 : 1),
              "the expected dump needs both its SHA-256 (64 hex digits) and its CRC-32 (8 hex digits)");
static_assert(sizeof(ORVALE_PROGRAM_DIGEST) == 65 && sizeof(ORVALE_GENERATION_DIGEST) == 65,
              "the program and generation digests are 64 hex digits each");

constexpr u8 hex_digit(char c) {
  return c >= '0' && c <= '9' ? u8(c - '0') : c >= 'a' && c <= 'f' ? u8(c - 'a' + 10) : u8(c - 'A' + 10);
}

struct RawSha256 {
  u8 bytes[32] = {};
};
constexpr RawSha256 raw_sha256(const char* hex) {
  RawSha256 raw;
  if (!kHasRomIdentity) return raw;
  for (int i = 0; i < 32; i++) raw.bytes[i] = u8(hex_digit(hex[2 * i]) << 4 | hex_digit(hex[2 * i + 1]));
  return raw;
}

struct ModsGameId {
  char text[16] = {};  // "vantor-" and eight digits
};
constexpr ModsGameId mods_game_id(const char* crc32) {
  ModsGameId id;
  const char prefix[] = "vantor-";
  for (int i = 0; i < 7; i++) id.text[i] = prefix[i];
  for (int i = 0; i < 8; i++) id.text[7 + i] = crc32[i] >= 'A' && crc32[i] <= 'F' ? char(crc32[i] + 32) : crc32[i];
  return id;
}

// The program module's copy of the expected dump's SHA-256, as bytes.
constexpr RawSha256 kRomSha256Raw = raw_sha256(ORVALE_ROM_SHA256);
constexpr ModsGameId kModsGameId = kHasRomIdentity ? mods_game_id(ORVALE_ROM_CRC32) : ModsGameId{};

constexpr TitleIdentity kTitleIdentity = {
    kHasRomIdentity ? ORVALE_ROM_SHA256 : nullptr,
    kHasRomIdentity ? ORVALE_ROM_CRC32 : nullptr,
    kHasRomIdentity ? kModsGameId.text : nullptr,
    ORVALE_PROGRAM_DIGEST,
    ORVALE_GENERATION_DIGEST,
};

// ---- Waits the floor may skip ---------------------------------------------------
// The title's idle loop, its 22 vertical-blank poll sites and the C2WATCH
// window. These come with the title's data; the record stays empty until
// then, which leaves the title-tuned fast-forwards and the C2WATCH trace off.
constexpr InterpTitleTuning kTitleTuning = {
    0, 0, 0, 0, 0, 0, {}, {}, 1, 0,
};

const char* const kAspectLabels[] = {
    "4:3 (Original Cl\xc3\xa1sico)",
    "16:9 Panor\xc3\xa1mico (Hack FOV)",
    "16:10 Panor\xc3\xa1mico (Steam Deck)",
    "Pantalla Completa (Estirado)",
};

// The same shape as the runtime's built-in tables: two entries without
// bodies and one guard that covers nothing.
const AotEntry kTitleEntries[2] = {
    {0x000200, {nullptr, nullptr, nullptr, nullptr}, 0},
    {0x000204, {nullptr, nullptr, nullptr, nullptr}, 0},
};
const RamGuard kTitleGuards[1] = {{0xFFFFFFFFu, 0, 0}};

ProgramModule g_title_module;

}  // namespace

// The title runs on a console timed for NTSC whatever its cartridge header
// says: its first frame already reads NTSC from $213F (the widescreen hook
// clears the flag after every frame).
void title_run_frame() {
  ppu_set_pal(g_ppu, 0);
  game_run_frame();
}
void title_draw_frame() { game_render_frame(); }
void title_reset() { game_reset_notify(); }

const GameInfo g_title_game_info = {
    .game_id = "duskmere",
    .on_created = nullptr,
    .run_frame = title_run_frame,
    .render_frame = title_draw_frame,
    .reserved = nullptr,
    .save_prefix = "save",
    // Extra state: where the guest stands.
    .write_extra_state = game_write_state,
    .read_extra_state = game_read_state,
    .after_load = game_after_state_load,  // no owed halt without the block
    .reset_notify = title_reset,
    .after_reset = nullptr,
    .coverage_default = 0,   // capture by default
    .min_state_version = 0,  // every version the reader takes
    .extra_snapshot_size = nullptr,
    .save_runahead_extra = nullptr,
    .restore_runahead_extra = nullptr,
    .integrity_identity = nullptr,
    .validate_state = game_validate_state,  // a state the guest can resume from
    .allow_save_load = nullptr,
    .input_filter = nullptr,
    .after_frame = nullptr,
};

// Constant-initialised, so it is whole before any static initialiser runs.
const DesktopDescriptor g_title_descriptor = {
    .display_name = "Orvale",
    .window_title = "Orvale Recompiled",
    .launcher_title = nullptr,
    .region = "USA",
    .rom_file_name = "Orvale (ESP).sfc",
    .rom_sha256 = kTitleIdentity.rom_sha256,
    .rom_crc32 = kTitleIdentity.rom_crc32,
    .mods_game_id = kTitleIdentity.mods_game_id,
    .version = "1.0.0",
    .env_prefix = nullptr,
    .sram_path = "saves/save.srm",
    .default_config = nullptr,
    .game_info = &g_title_game_info,
    .players = 1,
    .launcher_value_1 = 1,
    .launcher_value_2 = 0,
    .sim_rate = 0,
    .picture_width = 0,
    .picture_height = 0,
    .widescreen_capable = 1,
    .alternate_layout = 0,
    .aspect_choice = 1,
    .shader_editable = 1,
    .audio_player_factory = nullptr,
    .mods_provider = nullptr,
    .pre_start = nullptr,
    .rom_loaded = nullptr,
    .reset = nullptr,
    .input = nullptr,
    .frame_stats = nullptr,
    .catch_up = nullptr,
    .output_size = title_screen_size,
    .frame = title_apply_widescreen,
    .post_frame = nullptr,
    .present = nullptr,
    .display_rate = nullptr,
    .default_window_width = nullptr,
    .default_window_height = nullptr,
    .viewport = title_viewport_fit,
    .aspect_labels = kAspectLabels,
    .aspect_label_count = 4,
    .aspect_title = "Modo de Pantalla",
    .aspect_help = "4:3 clasico original, 16:9 Panoramico, 16:10 Steam Deck o Pantalla Completa estirada.",
    .accepted_sha1 = nullptr,
    .accepted_sha1_count = 0,
    .rewind_offered = 0,
    .ingame_launcher_offered = 0,
    .amend_launcher_info = nullptr,
    .reserved = {nullptr, nullptr},
    .shutdown = nullptr,
    .extra_rom_rows = nullptr,
    .extra_rom_row_count = 0,
    .rom_hint = nullptr,
    .post_frame_2 = nullptr,
};

void title_register_program_module() {
  ProgramModule* m = &g_title_module;
  m->id = "main";
  m->label = "";
  m->entries = kTitleEntries;
  m->entry_count = 2;
  m->guards = kTitleGuards;
  m->guard_count = 1;
  m->reserved_word = 0x180000;
  memcpy(m->reserved_digest, kRomSha256Raw.bytes, sizeof m->reserved_digest);
  m->program_digest = kTitleIdentity.program_digest;
  m->generation_digest = kTitleIdentity.generation_digest;
  program_module_register(m);
  interp_set_title_tuning(&kTitleTuning);
  ppu_set_title_vram_hook(title_vram_write_hook);
}

namespace {

// Runs with the program's static initialisers, before main.
[[maybe_unused]] const bool g_title_registered = (title_register_program_module(), true);

}  // namespace
