// services/sram.cpp — loading and publishing the battery-RAM file.
#include "services/sram.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/file_atomic.h"
#include "runtime/runtime.h"
#include "services/slot.h"

void sram_path(char* buffer, size_t size) { snprintf(buffer, size, "%s/save.srm", kSaveDir); }

namespace {

bool file_exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// Something stands at the name, even a link to nothing.
bool name_taken(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

// A battery save that stands but could not be read at start is the
// player's progress all the same: this run's battery RAM never replaces it.
// The reason is kept for the message at quit.
struct UnreadSave {
  bool standing = false;
  char reason[160] = {};
};
UnreadSave g_unread_save;

void keep_unread(const char* path, const char* reason) {
  g_unread_save.standing = true;
  snprintf(g_unread_save.reason, sizeof g_unread_save.reason, "%s", reason);
  fprintf(stderr, "battery save %s cannot be read: %s; this run will not write over it\n", path, reason);
}

// The session's battery RAM under a name of its own beside the save
// ("<path>.session-N", the first N not taken), never replacing anything.
// A taken name is passed over by a look at the folder, not by writing the
// whole file first; the publish itself still refuses a name taken since.
bool keep_session_copy(const char* path, const u8* data, u32 size, std::string* kept) {
  for (int n = 1; n <= kSramSessionCopies; n++) {
    *kept = std::string(path) + ".session-" + std::to_string(n);
    if (name_taken(kept->c_str())) continue;
    if (file_publish_new(kept->c_str(), data, size) == FilePublish::ok) return true;
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

// Earlier builds kept battery RAM under the game id. It is read as
// "save.srm" is, no more than the battery RAM holds (a larger file is kept
// whole: the legacy file itself stays), and the copy is published
// atomically, so a failure never leaves a partial "save.srm" that would hide
// the legacy file from the next attempt.
void migrate_legacy(const char* target, const char* game_id, u32 size) {
  if (!game_id || !game_id[0] || strcmp(kSaveDir, "saves") != 0) return;
  char legacy[64];
  snprintf(legacy, sizeof legacy, "saves/%s.srm", game_id);
  if (name_taken(target) || strcmp(legacy, target) == 0 || !file_exists(legacy)) return;
  savestate_make_dirs();
  FILE* f = file_open_read(legacy);
  if (!f) return;
  struct stat st;
  const u64 file_size = fstat(fileno(f), &st) == 0 ? u64(st.st_size) : 0;
  if (file_size > size)
    fprintf(stderr, "battery save %s holds %llu bytes; this cartridge keeps %u\n", legacy,
            (unsigned long long)file_size, size);
  std::vector<u8> bytes(file_size < size ? size_t(file_size) : size_t(size));
  const bool read = fread(bytes.data(), 1, bytes.size(), f) == bytes.size() && !ferror(f);
  fclose(f);
  if (!read || file_publish(target, bytes.data(), bytes.size(), false) != FilePublish::ok) return;
  fprintf(stderr, "[saves] migrated legacy %s -> %s\n", legacy, target);
}

// A file larger than this cartridge's battery RAM (from another dump, or
// another program) would be cut to size at the first save and its backup at
// the next: the whole original is kept once as "<path>.orig", never replaced.
constexpr u64 kMaxCopiedSave = 64u << 20;

void keep_oversized(const char* path, FILE* f, u64 file_size, u32 size) {
  fprintf(stderr, "battery save %s holds %llu bytes; this cartridge keeps %u\n", path, (unsigned long long)file_size,
          size);
  std::string orig = std::string(path) + ".orig";
  if (file_exists(orig.c_str())) return;
  bool copied = false;
  if (file_size <= kMaxCopiedSave) {
    std::vector<u8> bytes(static_cast<size_t>(file_size));
    copied = fread(bytes.data(), 1, bytes.size(), f) == bytes.size() &&
             file_publish(orig.c_str(), bytes.data(), bytes.size(), false) == FilePublish::ok;
    rewind(f);
  } else {
    // Too large to copy through memory: a second name for the file keeps it
    // whole too, since saves rename a new file over the old one.
    // The file itself, even through a link at path.
    copied = linkat(AT_FDCWD, path, AT_FDCWD, orig.c_str(), AT_SYMLINK_FOLLOW) == 0;
  }
  if (!copied) fprintf(stderr, "Unable to write %s\n", orig.c_str());
}

}  // namespace

void sram_load_buffer(u8* data, u32 size, const char* game_id) {
  g_unread_save = UnreadSave{};
  if (!data || size == 0) return;
  char path[128];
  sram_path(path, sizeof path);
  migrate_legacy(path, game_id, size);
  FILE* f = file_open_read(path);
  if (!f) {
    // No save yet (nothing at the name, or no folder that could hold one)
    // is the one case in which the battery RAM starts blank.
    const int error = errno;
    const bool none = (error == ENOENT && !name_taken(path)) || error == ENOTDIR;
    if (!none) keep_unread(path, file_read_failure(path, error));
    return;
  }
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && u64(st.st_size) > size) keep_oversized(path, f, u64(st.st_size), size);
  errno = 0;
  const size_t got = fread(data, 1, size, f);
  if (got != size && ferror(f)) keep_unread(path, strerror(errno ? errno : EIO));
  else if (got != size) fprintf(stderr, "Error reading %s\n", path);
  fclose(f);
}

int sram_save_buffer(const u8* data, u32 size) {
  if (!data || size == 0) return 1;
  savestate_make_dirs();
  char path[128];
  sram_path(path, sizeof path);
  if (g_unread_save.standing) {
    std::string kept;
    const bool copied = keep_session_copy(path, data, size, &kept);
    const int error = errno;
    fprintf(stderr, "battery save %s was not written: it could not be read at start (%s); ", path,
            g_unread_save.reason);
    if (copied)
      fprintf(stderr, "this run's battery RAM is in %s\n", kept.c_str());
    else
      fprintf(stderr, "this run's battery RAM could not be kept either: %s: %s\n", kept.c_str(),
              strerror(error ? error : EIO));
    return 0;
  }
  // A link at the name leads to the player's own file: that file is the
  // save, and it is what gets the new contents and the backup.
  if (file_write_atomic(file_publish_target(path).c_str(), data, size)) return 1;
  fprintf(stderr, "failed to write battery save %s: %s\n", path, strerror(errno ? errno : EIO));
  return 0;
}

void sram_load() {
  const char* game_id = g_game_info ? g_game_info->game_id : nullptr;
  sram_load_buffer(g_sram, g_sram_size > 0 ? u32(g_sram_size) : 0, game_id);
}

int sram_save() { return sram_save_buffer(g_sram, g_sram_size > 0 ? u32(g_sram_size) : 0); }
