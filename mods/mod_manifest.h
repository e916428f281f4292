// mods/mod_manifest.h — a mod package's "manifest.toml": the records that hold
// it, the identifier and digest rules, lookups, the small value parsers that
// the state file shares, and the reader with its validation.
//
// Texts are the file's bytes as they stand (UTF-8 in practice); lists keep the
// order of the file.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/types.h"

struct ModTarget {
  std::string game_id;
  std::string rom_sha256;  // 64 lowercase hex digits once validated
};

struct ModFeature {
  std::string id;
  std::string name;
  std::string description;
  std::string group = "General";
  u8 default_enabled = 0;
  u8 presentation_only = 0;
  std::vector<std::string> plugins;  // trusted-plugin ids from [[plugin]] tables
};

struct ModChoice {
  std::string value;
  std::string label;
};

enum ModOptionType : u32 { kModOptionBoolean = 0, kModOptionChoice = 1, kModOptionInteger = 2 };

struct ModOption {
  std::string feature;
  std::string id;
  std::string label;
  std::string description;
  std::string group;
  u32 type = kModOptionBoolean;
  std::string default_value = "false";  // the manifest key `default`
  i64 min = 0;
  i64 max = 1;
  i64 step = 1;
  std::vector<ModChoice> choices;
};

struct ModResource {
  std::string feature;
  std::string id;
  std::string label;
  std::string description;
  std::string format;
  std::string identity;
  std::string normalized_sha1;
  std::string normalized_sha256;
  std::string shared_key;
  std::string file_patterns;
  std::string file_description;
  i64 size = 0;  // 0: not given
  u8 required = 1;
  std::string sha256;
};

struct ModBootPoke {
  u32 address;
  u8 value;
};

constexpr size_t kModMaxBootPokes = 8;

struct ModVariant {
  std::string feature;
  std::string id;
  std::string display_name;
  std::string module;
  std::string save_namespace;
  std::string selector_group;
  i64 selector_order = 0;
  u8 selector_wram_present = 0;
  u32 selector_wram_address = 0;
  u8 selector_wram_value = 0;
  std::string source_rom;
  std::string patch;
  std::vector<ModBootPoke> boot_pokes;  // at most kModMaxBootPokes
  u32 boot_entry = 0;
};

struct ModPatch {
  std::string feature;
  std::string id;
  std::string file;
  std::string target_sha256;
};

struct ModManifest {
  u8 engine_owned = 0;  // only the built-in coverage package
  u32 format_version = 0;
  std::string id;
  std::string version;
  std::string name;
  std::string author;
  std::string description;
  std::string license;
  std::filesystem::path package_dir;  // the version folder, set by the store scan
  std::vector<ModTarget> targets;
  std::vector<ModFeature> features;
  std::vector<ModOption> options;
  std::vector<ModResource> resources;  // [[resource]] and [[external_rom]], in file order
  std::vector<ModVariant> variants;
  std::vector<ModPatch> patches;
};

// The records' constructed states (the defaults above), for callers that
// reuse a record.
void mod_manifest_init(ModManifest* manifest);
void mod_feature_init(ModFeature* feature);
void mod_option_init(ModOption* option);
void mod_resource_init(ModResource* resource);
void mod_variant_init(ModVariant* variant);

// 1 to 96 bytes of a-z, 0-9, "-", "." and "_", not starting or ending in ".".
bool mod_is_valid_id(const std::string& text);
// Exactly 64 bytes of 0-9 and a-f.
bool mod_is_sha256_hex(const std::string& text);

const ModFeature* mod_manifest_find_feature(const ModManifest& manifest, const std::string& feature_id);
const ModOption* mod_manifest_find_option(const ModManifest& manifest, const std::string& feature_id,
                                          const std::string& option_id);
const ModResource* mod_manifest_find_resource(const ModManifest& manifest, const std::string& feature_id,
                                              const std::string& resource_id);
bool mod_resource_is_folder(const ModResource& resource);
bool mod_choices_incomplete(const std::vector<ModChoice>& choices);

// Value parsers. Each trims first (the C locale's blanks: space, tab, LF, VT,
// FF, CR) and returns false for a value it does not accept.
std::string mod_toml_trim(const std::string& text);
// "..." with the escapes \" \\ \n \r \t; nothing else after a backslash.
bool mod_toml_parse_string(const std::string& value, std::string* out);
bool mod_toml_parse_bool(const std::string& value, u8* out);
// Signed 64-bit decimal, consumed whole.
bool mod_toml_parse_int(const std::string& value, i64* out);
// Unsigned 32-bit: decimal, "0x" hexadecimal or "0" octal; may be in double quotes.
bool mod_toml_parse_uint(const std::string& value, u32* out);
// ADDR=VALUE with the address below 0x20000 and the value at most 255.
bool mod_parse_selector_wram(const std::string& text, u32* address, u8* value);
// ADDR=VALUE pairs separated by commas (empty pieces skipped), at most eight,
// addresses up to 0xFFFFFF and values up to 255.
bool mod_parse_boot_pokes(const std::string& text, std::vector<ModBootPoke>* out);

// The line cut at the first "#" outside double quotes (inside them a
// backslash makes the next byte ordinary).
std::string mod_toml_strip_comment(const std::string& line);

// The line reader of both mod text files. Lines end at LF and are counted
// from 1, blank and comment lines included; a UTF-8 byte-order mark at the
// start of the file is dropped; each line comes with its comment cut and
// trimmed, and empty ones are skipped. Strict mode (the manifest) knows
// [[name]] headers, the name trimmed; tolerant mode (the state file) leaves
// every header to its reader as an ordinary line.
enum class ModTextMode { strict, tolerant };

struct ModTextLine {
  enum Kind { header, entry, other } kind = other;
  u32 number = 0;
  std::string text;   // the whole line, comment cut and trimmed
  std::string name;   // header: the section name; entry: the text before the first "=", trimmed
  std::string value;  // entry: the text after it, trimmed
};

class ModTextReader {
 public:
  ModTextReader(FILE* file, ModTextMode mode);
  ~ModTextReader();
  ModTextReader(const ModTextReader&) = delete;
  ModTextReader& operator=(const ModTextReader&) = delete;
  // The next line that holds anything; false at the end of the file.
  bool next(ModTextLine* line);

 private:
  FILE* file_;
  ModTextMode mode_;
  u32 number_ = 0;
  char* buffer_ = nullptr;
  size_t capacity_ = 0;
};

// Whether a value suits the option: a boolean is exactly "true" or "false", a
// choice one of its values, an integer a multiple of step above min within
// [min, max]. On failure one message goes into error (when given).
bool mod_option_validate_value(const ModOption& option, const std::string& value, std::string* error);

// Reads and validates the manifest at path into manifest (freshly
// constructed). On failure returns false with one message in error.
bool mod_manifest_parse(const std::filesystem::path& path, ModManifest* manifest, std::string* error);
