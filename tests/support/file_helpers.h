// tests/support/file_helpers.h — small file fixtures: whole files written and read back.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/types.h"

inline void write_file(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

inline void write_file(const std::string& path, const std::vector<u8>& bytes) {
  write_file(path, std::string(bytes.begin(), bytes.end()));
}

// The same, with the folders on the file's path made first.
inline void write_file_making_folders(const std::string& path, const std::string& bytes) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  write_file(path, bytes);
}

inline bool read_file(const std::string& path, std::string* bytes) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  bytes->clear();
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) bytes->append(chunk, got);
  fclose(f);
  return true;
}

// The whole file, or "" when it cannot be read.
inline std::string file_or_empty(const std::string& path) {
  std::string bytes;
  return read_file(path, &bytes) ? bytes : std::string();
}

inline std::string file_text(const std::string& path) {
  std::string bytes;
  return read_file(path, &bytes) ? bytes : std::string("<missing>");
}

inline bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Sets the entry's last write (not a link's target's) that many seconds back.
inline bool age_entry(const std::string& path, long seconds) {
  const timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - seconds, 0}};
  return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}
