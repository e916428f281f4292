// runtime/rom_identify.h — whether a ROM image is the dump the title was made
// for: its digests against the known dumps, and a description of its header.
#pragma once

#include "base/types.h"

// One known dump. Any digest may be null or empty and then takes no part in
// comparisons; digest texts compare ignoring ASCII case.
struct RomDumpRecord {
  const char* label;
  const char* sha256;
  const char* sha1;
  const char* crc32;
  const char* note;
};

enum RomVerdict : i32 {
  kRomAccepted = 0,
  kRomWrongDump = 1,  // another known dump
  kRomUnknown = 2,
  kRomArchive = 3,
  kRomUnreadable = 4,
};

struct RomCheckResult {
  i32 verdict;
  const char* archive_kind;  // "ZIP", "7-Zip", "RAR", "gzip" or null
  i32 matched_index;         // into the known dumps, -1 none
  char sha256_hex[65];       // lower case
  char sha1_hex[41];         // lower case
  char crc32_hex[9];         // upper case
};

constexpr u32 kRomMessageSize = 1536;

i32 rom_identify(const u8* data, u64 size, const RomDumpRecord* dumps, i32 dump_count, const char* expected_sha256,
                 const char* title, const char* hint, RomCheckResult* result, char* message, u32 message_size);
i32 rom_verify_file(const char* path, const RomDumpRecord* dumps, i32 dump_count, const char* expected_sha256,
                    const char* title, const char* hint, RomCheckResult* result, char* message, u32 message_size);
bool rom_dump_matches(const RomDumpRecord* row, const char* sha256, const char* sha1, const char* crc32);
i32 rom_dump_find(const RomDumpRecord* rows, i32 count, const char* sha256);

bool rom_header_text(const u8* data, u64 size, bool short_form, char* out, u32 out_size);
bool rom_header_describe(const u8* data, u64 size, char* out, u32 out_size);
i32 rom_header_score(const u8* data, u64 size, u32 place);
u16 rom_checksum(const u8* data, u64 size);

// Appends printf-style text to the NUL-terminated text in buffer, cut to fit.
// Returns the length of the formatted text (what it would have taken, even
// when cut), or the length already there when no room was left.
i32 strbuf_appendf(char* buffer, u32 size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
