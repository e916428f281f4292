// mods/mod_resource.h — whether a feature resource's picked path is
// acceptable, with the one-line status shown beside it, and the ROM identity
// (SHA-256 without a copier header) cached per path.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "base/types.h"
#include "mods/mod_manifest.h"

// Resource files that stand for a ROM are refused above this size unread.
inline constexpr u64 kModRomMaxBytes = 0x4000000;  // 64 MiB

struct ModRomHashEntry {
  u64 size = 0;
  i64 write_time = 0;       // the file system's own time stamp, unrounded
  std::string sha256;       // 64 lowercase hex digits
  std::string verdict_for;  // the expected hash the verdict was made for
  std::string verdict;      // why the file is the wrong ROM; empty until made
  u32 generation = 0;       // the ROM catalog's generation when made
};

// Keyed by the path text exactly as the caller gave it. Entries only grow.
std::map<std::string, ModRomHashEntry>& mod_rom_hash_cache();

// SHA-256 of the whole file, leaving out a 512-byte copier header when the
// size is 512 more than a multiple of 32 KiB. False with the reader's
// message in error.
bool mod_rom_sha256_hex(const std::filesystem::path& path, std::string* hex, std::string* error);

// True when the path suits the resource. The status, when asked for, always
// receives one line; without it a wrong ROM is not explained.
bool mod_check_resource(const ModResource& resource, const std::string& path, std::string* status);
