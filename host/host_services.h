// host/host_services.h — small host services shared by start-up, the main
// loop and the key commands: host options from the environment, the ROM
// search by file name, the descriptor's ROM identity, and what follows a
// state load or a console reset.
#pragma once

#include "base/types.h"

// "VANTOR_" + name when non-empty; else the descriptor's prefix + "_" + name
// when non-empty; else null.
const char* host_env_get(const char* name);
// A host option as a decimal number; fallback when absent or not a number.
i64 host_env_decimal(const char* name, i64 fallback);

// A frame-number option read once and kept: C base prefixes ("0x10" is 16,
// "010" is 8); -1 when absent or not a number. The cached ones are
// VOLUME_DEMO, OVERLAY_SELFTEST, OVERLAY_SELFTEST_LOADAT and
// INGAME_LAUNCHER_SELFTEST; other names are read each time.
i64 host_env_cached(const char* name);
i64 host_env_frame_number(const char* text);
void host_env_forget_cached();  // for tests

// Searches for the descriptor's ROM file beside the executable and in the
// usual folders; false with an empty path when nothing is found.
bool host_find_rom(char* out, u32 size);
// True when the descriptor's rom_sha256 is 64 hex digits and rom_crc32 is 8.
bool host_parse_rom_identity(u8 sha256[32], u32* crc32);

struct RomDumpRecord;

// Whether a known dump is the one this build runs: by SHA-256 when the
// descriptor has one, else by its accepted SHA-1 list (letters A-F compare
// without case).
bool host_rom_variant_matches(const RomDumpRecord* row);
// The launcher's identify callback: a ROM image's header in the long form;
// non-zero when it wrote one (else out is left empty).
i32 launcher_identify_rom_cb(void* context, const u8* bytes, u64 size, char* out, u32 out_size);

// After any state load: the descriptor's reset hook, the frame blender
// reset (its kept frame and the last blended frame forgotten) and a pacer
// resync.
void host_after_state_load();

// Blending follows [Graphics] FrameBlend: the blender is created once when
// it is on (switched off again without memory) and reset either way.
struct FrameBlender;
extern FrameBlender* g_host_frame_blender;
void host_frame_blend_apply();
void host_frame_blend_shutdown();

// Creates one folder; true when it exists afterwards.
bool host_mkdir(const char* path);
// The Reset command: console reset keeping battery RAM, then as above.
void host_console_reset();
