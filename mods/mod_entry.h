// mods/mod_entry.h — the flat entry points through which the host, the
// console and the runtime use the mod system. None of them lets an exception
// out: a caught one is reported on standard error, kept as the last error, and
// the entry point returns 0 or null.
#pragma once

#include "base/types.h"

struct RomDumpRecord;   // the host's known-dump row
struct LmkModProvider;  // the launcher's provider table

extern "C" {

// Remembers the array itself (not a copy); count < 1 or null means none.
void snes_mod_runtime_set_rom_catalog_c(const RomDumpRecord* catalog, int count);
// 1 when the mod runtime started on the folder (null means "mods").
int snes_mod_runtime_initialize_c(const char* mods_dir, const char* game_id, const char* rom_sha256);
const char* snes_mod_runtime_last_error_c();
// After a commit that conflicts refused: the features and packages in
// conflict, in words; empty otherwise.
const char* snes_mod_runtime_conflicts_c();
// 1 on success, also when the mod runtime is not initialised.
int snes_mod_runtime_commit_c(const char* rom_path);
void snes_mod_runtime_activate_plugins_c();
const LmkModProvider* snes_mod_runtime_launcher_provider_c();
void snes_mod_runtime_frame_tick_c();
// 1 when a plugin consumed the APU-port write.
int snes_mod_runtime_filter_apu_write_c(u16 address, u8 value);
// Battery-RAM size requested by active plugins, 0 when none.
int snes_mod_runtime_synthetic_sram_size_c();

}  // extern "C"
