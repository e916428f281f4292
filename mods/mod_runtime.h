// mods/mod_runtime.h — the one process-wide record of the mod system: the
// mods directory, the running game's identity, the installed packages, the
// user's selection, the latest and the committed plan, and the last error.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/types.h"
#include "mods/mod_hooks.h"
#include "mods/mod_manifest.h"

struct ModFeatureSelection {
  u8 enabled = 0;
  u8 explicit_choice = 0;  // the user or the state file chose; the manifest default no longer applies
  std::map<std::string, std::string> values;     // option id -> value text
  std::map<std::string, std::string> resources;  // resource id -> path text
};

struct ModPackageSelection {
  std::string version;  // empty until set
  std::map<std::string, ModFeatureSelection> features;
};

struct ModDiagnostic {
  std::string package_id;
  std::string feature_id;
  std::string other_package_id;  // the other claimant of a plugin, else empty
  std::string other_feature_id;
  std::string key;  // "target:<game id>", "resource:<id>" or "plugin:<id>"
  std::string message;
};

struct ModActivePlugin {
  std::string plugin_id;
  std::string package_id;
  std::string feature_id;
  ModPluginActivate activate;
};

struct ModResolution {
  u8 ok = 1;
  std::vector<ModDiagnostic> diagnostics;
  std::vector<ModActivePlugin> active_plugins;  // in plugin-id order
};

// Both levels are ordered byte-wise, so version "10.0.0" sorts before "9.0.0".
using ModPackageMap = std::map<std::string, std::map<std::string, ModManifest>>;

struct ModRuntime {
  std::filesystem::path mods_dir;
  std::string game_id;
  std::string rom_sha256;
  ModPackageMap packages;
  std::map<std::string, ModPackageSelection> selection;
  std::map<std::string, std::string> shared_resources;  // shared key -> path text
  // A second selection that the state writer puts out in place of selection
  // while write_alternate_selection is 1, each of its features carrying the
  // resource paths of the same feature in selection (mod_state_write).
  // Nothing in the program fills it or sets the flag.
  std::map<std::string, ModPackageSelection> alternate_selection;
  ModResolution current;
  ModResolution committed;
  std::string last_error;
  // The last commit's conflicts in words, when conflicts refused it; empty
  // otherwise. last_error says to resolve them where a launcher highlights
  // them; a start without one names them from here.
  std::string conflicts;
  u8 initialised = 0;
  u8 write_alternate_selection = 0;
};

// Created on first use and never destroyed, so at-exit handlers that run
// late still find it.
ModRuntime& mod_runtime_get();

// Scans the store, reads "state.toml", resolves and publishes the variants.
// False with the message in last_error (and error, when given).
bool mod_initialize(const std::filesystem::path& mods_dir, const std::string& game_id, const std::string& rom_sha256,
                    std::string* error);
// Commits the plan for the ROM (an empty path skips the ROM check): the
// state file, the MSU-1 variable and the variants. True at once when not
// initialised.
bool mod_commit(const std::filesystem::path& rom_path, std::string* error);
// Resolves the selection again into current.
void mod_resolve_pending();

// The variable that names the MSU-1 pack for the console.
inline constexpr const char* kModMsu1Variable = "VANTOR_MSU1";
// How the process environment is changed; tests put refusals in.
struct ModEnvOps {
  int (*set)(const char* name, const char* value);  // 0 on success
  int (*unset)(const char* name);
};
extern ModEnvOps g_mod_env_ops;
// Sets VANTOR_MSU1 to the first enabled pack that passes its check, or
// removes it when there is none.
bool mod_apply_msu1_environment(ModRuntime& runtime, std::string* error);
// Replaces the variants the mod system published with those of every
// selected package.
void mod_publish_variants(ModRuntime& runtime);
// Empties the hook lists, runs the reset hooks and activates the committed
// plugins (only while initialised).
void mod_activate_plugins();
