// mods/mod_entry.cpp — the flat entry points, each behind a catch-all.
#include "mods/mod_entry.h"

#include <exception>

#include "mods/mod_hooks.h"
#include "mods/mod_provider.h"
#include "mods/mod_runtime.h"

extern "C" {

// Carries plain C calls over to the mod runtime and the hook lists, turning null texts into
// defaults and results into 0, 1 or a pointer. Initialisation comes first for the launcher table,
// which stays null until then. Per-frame and APU-port calls walk the lists that plugins have
// filled.
void snes_mod_runtime_set_rom_catalog_c(const RomDumpRecord* catalog, int count) {
  ModRomCatalog& cat = mod_rom_catalog();
  cat.records = count < 1 ? nullptr : catalog;
  cat.count = (count < 1 || !catalog) ? 0 : count;
  cat.generation++;
}

int snes_mod_runtime_initialize_c(const char* mods_dir, const char* game_id, const char* rom_sha256) {
  return mod_guarded("snes_mod_runtime_initialize_c", 0, [&] {
    return mod_initialize(mods_dir ? mods_dir : "mods", game_id ? game_id : "", rom_sha256 ? rom_sha256 : "",
                          nullptr)
               ? 1
               : 0;
  });
}

const char* snes_mod_runtime_last_error_c() {
  // Points into the runtime's own string, so the text has to be used or copied before a later
  // failure replaces it.
  return mod_guarded("snes_mod_runtime_last_error_c", static_cast<const char*>(nullptr),
                 [] { return mod_runtime_get().last_error.c_str(); });
}

const char* snes_mod_runtime_conflicts_c() {
  return mod_guarded("snes_mod_runtime_conflicts_c", static_cast<const char*>(nullptr),
                     [] { return mod_runtime_get().conflicts.c_str(); });
}

int snes_mod_runtime_commit_c(const char* rom_path) {
  return mod_guarded("snes_mod_runtime_commit_c", 0, [&] {
    return mod_commit(rom_path ? std::filesystem::path(rom_path) : std::filesystem::path(), nullptr) ? 1 : 0;
  });
}

void snes_mod_runtime_activate_plugins_c() {
  mod_guarded_void("snes_mod_runtime_activate_plugins_c", [] { mod_activate_plugins(); });
}

const LmkModProvider* snes_mod_runtime_launcher_provider_c() {
  return mod_guarded("snes_mod_runtime_launcher_provider_c", static_cast<const LmkModProvider*>(nullptr), [] {
    return mod_runtime_get().initialised ? &mod_launcher_provider_table : nullptr;
  });
}

void snes_mod_runtime_frame_tick_c() {
  mod_guarded_void("snes_mod_runtime_frame_tick_c", [] {
    // The list is walked in place, so a hook must not add or remove frame hooks. One that throws
    // ends the walk for this frame.
    for (ModFrameHook hook : mod_frame_hooks())
      if (hook) hook();
  });
}

int snes_mod_runtime_filter_apu_write_c(u16 address, u8 value) {
  return mod_guarded("snes_mod_runtime_filter_apu_write_c", 0, [&] {
    // The first filter answering non-zero takes the write and later ones don't see it; an
    // exception counts as not consumed.
    for (ModApuWriteFilter filter : mod_apu_write_filters())
      if (filter && filter(address, value)) return 1;
    return 0;
  });
}

int snes_mod_runtime_synthetic_sram_size_c() {
  return static_cast<int>(mod_synthetic_sram_size());
}

}  // extern "C"
