// mods/mod_zip.h — the bounded ZIP reader behind ".snesmod" archives.
//
// The whole archive is held in memory; only the end record, the central
// directory and the local headers are read, and every count, size and offset
// is checked against the buffer before it is used. Entry names come from
// outside: none of them may place a file outside the target folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/types.h"

// Archive files and the sum of their entries' unpacked sizes are capped here.
inline constexpr u64 kModZipMaxBytes = 0x10000000;  // 256 MiB
inline constexpr u32 kModZipMaxEntries = 4096;
inline constexpr u64 kModZipMaxPath = 512;

struct ModZipEntry {
  std::string name;  // backslashes turned into slashes; a folder keeps its "/"
  u16 method;        // 0 stored, 8 deflate
  u32 crc32;
  u32 compressed_size;
  u32 uncompressed_size;
  u32 local_header_offset;
  u8 is_directory;
};

// Each returns false with one message in error (when given).
bool mod_zip_read_file(const std::filesystem::path& path, std::vector<u8>& bytes, std::string* error);
bool mod_zip_read_directory(const std::vector<u8>& bytes, std::vector<ModZipEntry>& entries, std::string* error);
bool mod_zip_path_is_safe(const std::string& path);
// Unpacks every entry under target in directory order, each file synced to the
// disk. A name with "a/.." in it is written where it leads, never as typed.
bool mod_zip_extract(const std::vector<u8>& bytes, const std::vector<ModZipEntry>& entries,
                     const std::filesystem::path& target, std::string* error);

// Removes the folder and everything in it, ignoring every error.
void mod_remove_staging(const std::filesystem::path& folder);
