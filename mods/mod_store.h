// mods/mod_store.h — the package store under the mods directory and the
// selection state in "state.toml".
//
//   <mods>/packages/<id>/<version>/manifest.toml   one installed version
//   <mods>/state.toml                              the user's selection
//   <mods>/state.toml.tmp                          the selection being written
//   <mods>/.staging-<ticks>/                       an archive being unpacked
#pragma once

#include <string>

#include "mods/mod_runtime.h"

// The coverage-capture package that every scan adds and no folder may hold.
extern const char* const kModEngineOwnedId;       // "vantor.diagnostics.coverage"
extern const char* const kModEngineOwnedFeature;  // "capture"
// Why a folder (or an archive) with that id is refused.
extern const char* const kModEngineOwnedRefusal;

// The built-in coverage package, targeting the runtime's own game and ROM.
ModManifest mod_engine_owned_manifest(const ModRuntime& runtime);

// Rebuilds runtime.packages from <mods>/packages (created when missing) and
// adds the built-in package. One broken manifest fails the whole scan.
bool mod_scan_packages(ModRuntime& runtime, std::string* error);

// The manifest of the selected version when it is installed, else the one
// with the greatest version key; null when the package is not installed.
// Creates no selection entry.
const ModManifest* mod_selected_manifest(const ModRuntime& runtime, const std::string& package_id);

// The manifest's selection entry, created when missing; an empty version
// becomes the manifest's.
ModPackageSelection& mod_package_state(ModRuntime& runtime, const ModManifest& manifest);

// A quoted string of the state file: escapes for backslash, double quote,
// LF, CR and tab, every other byte as it is (mod_toml_parse_string reads it
// back exactly).
std::string mod_toml_quote(const std::string& text);
// The line cut at the first "#" outside double quotes (a backslash inside
// quotes makes the next byte ordinary).
std::string mod_state_strip_comment(const std::string& line);

// Writes selection and shared resources to "state.toml" through
// "state.toml.tmp"; the previous file stays whole when anything fails. With
// write_alternate_selection set, alternate_selection is written in place of
// selection, its features' resource paths taken from selection.
bool mod_state_write(ModRuntime& runtime, std::string* error);
// Replaces selection and shared resources with "state.toml" (missing = empty).
// The reader is tolerant: it fails only when the file cannot be opened;
// unknown lines, headers and keys, and values that do not parse, are skipped.
bool mod_state_read(ModRuntime& runtime, std::string* error);
