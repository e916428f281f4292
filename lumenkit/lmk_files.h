// lumenkit/lmk_files.h — how the library reads and writes the user's files.
//
// Every file is opened through the one opener that never waits (a FIFO, a
// device or a folder is refused as it stands), refused above a size that
// fits its kind, and replaced whole or not at all. A file that exists but
// cannot be read is never written over: only a missing one is created.
// Failures print one line that names the file and the reason.
#pragma once

#include <cstdio>
#include <string>

#include "base/types.h"

// Size limits by kind of file.
constexpr u64 kLmkTextFileMax = 4ull << 20;     // binding, settings and selection files
constexpr u64 kLmkRomFileMax = 256ull << 20;    // ROM images read whole
constexpr u64 kLmkPatchFileMax = 64ull << 20;   // IPS and IPS32 patches
constexpr u64 kLmkBatteryFileMax = 512ull << 10;  // the largest battery RAM

enum class LmkLoad {
  ok,
  missing,  // nothing at the path (ENOENT): the caller may create it
  failed,   // it exists but cannot be read; a line was printed
};

// Opens a regular file of at most max bytes for reading. Null with errno set
// when it cannot be had (ENOENT missing, EISDIR a folder, EINVAL not a
// regular file, EFBIG longer than max); every failure but a missing file
// prints "launcher: cannot read PATH: REASON".
FILE* lmk_open_read(const char* path, u64 max);
// The whole file (at most max bytes) into data.
LmkLoad lmk_load_file(const char* path, u64 max, std::string* data);
// Replaces the file with data in one step (the previous content stays whole
// when anything fails), keeping its permission bits, and prints "launcher: cannot write PATH: REASON" on
// failure.
bool lmk_publish(const char* path, const std::string& data);
// Appends formatted text to out.
void lmk_appendf(std::string* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
