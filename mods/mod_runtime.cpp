// mods/mod_runtime.cpp — the mod runtime record, initialise and commit.
#include "mods/mod_runtime.h"

#include <cstring>

ModRuntime& mod_runtime_get() {
  static ModRuntime* runtime = new ModRuntime();
  return *runtime;
}

static bool is_lower_hex_sha256(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool mod_initialize(const char* mods_dir, const char* game_id, const char* rom_sha256) {
  ModRuntime& rt = mod_runtime_get();
  rt = ModRuntime{};
  rt.mods_dir = mods_dir ? mods_dir : "mods";
  rt.game_id = game_id ? game_id : "";
  rt.rom_sha256 = rom_sha256 ? rom_sha256 : "";
  if (rt.game_id.empty() || !is_lower_hex_sha256(rt.rom_sha256)) {
    rt.last_error = "invalid SNES mod target identity";
    return false;
  }
  rt.last_error = "the mod package store is not part of this build";
  return false;
}

bool mod_commit(const char* rom_path) {
  (void)rom_path;
  ModRuntime& rt = mod_runtime_get();
  // Not initialised: nothing to commit, and that is a success.
  if (!rt.initialised) return true;
  rt.last_error = "the mod package store is not part of this build";
  return false;
}
