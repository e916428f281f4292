// mods/mod_runtime.h — the one process-wide record of the mod system.
//
// This build carries no package store yet: initialise checks the game's
// identity and then reports that packages are unavailable, so the runtime
// never becomes initialised and the host runs without mods.
#pragma once

#include <string>

#include "console/types.h"

struct ModRuntime {
  std::string mods_dir;
  std::string game_id;
  std::string rom_sha256;
  std::string last_error;
  u8 initialised;
};

ModRuntime& mod_runtime_get();

// Returns true when initialised; otherwise fills last_error.
bool mod_initialize(const char* mods_dir, const char* game_id, const char* rom_sha256);
bool mod_commit(const char* rom_path);
