// base/file_atomic.cpp — temporary file, flush, sync, rename.
#include "base/file_atomic.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

size_t system_write(const void* data, size_t length, FILE* f) { return fwrite(data, 1, length, f); }
int system_sync(int fd) { return fsync(fd); }
int system_rename(const char* from, const char* to) { return rename(from, to); }
int system_create(const char* path, int mode) {
  return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, (mode_t)mode);
}

}  // namespace

FileOps g_file_ops = {system_write, system_sync, system_rename, system_create};

namespace {

// The program's own mark in its temporaries' names, so that no name a
// person gives a file ("config.ini.tmp-backup") is ever taken for one.
constexpr char kTemporaryInfix[] = ".vantor-tmp-";

bool path_exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

bool write_synced(FILE* f, const void* data, u64 length) {
  bool ok = length == 0 || g_file_ops.write(data, size_t(length), f) == length;
  ok = fflush(f) == 0 && ok;
  ok = g_file_ops.sync(fileno(f)) == 0 && ok;
  return ok;
}

// The folder that holds path: "/" for a file in the root, "." for one
// without a slash.
std::string parent_folder(const char* path) {
  const char* slash = strrchr(path, '/');
  return !slash ? std::string(".") : slash == path ? std::string("/") : std::string(path, size_t(slash - path));
}

// Syncs the folder that holds path so a completed rename survives power loss.
void sync_parent_dir(const char* path) {
  int fd = open(parent_folder(path).c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  g_file_ops.sync(fd);
  close(fd);
}

int create_exclusive(const char* path, int mode) {
  return g_file_ops.create ? g_file_ops.create(path, mode) : system_create(path, mode);
}

// The stream of a file just made at path; without one the file goes again.
FILE* new_file_stream(int fd, const char* path) {
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "wb");
  if (!f) {
    const int error = errno;
    close(fd);
    unlink(path);
    errno = error;
  }
  return f;
}

// A new file at path (nothing already there is opened or followed), as a
// stream; null with errno otherwise.
FILE* create_new(const char* path, int mode) { return new_file_stream(create_exclusive(path, mode), path); }

// The permission bits of the file at path; -1 when there is no such file.
int existing_mode(const char* path) {
  struct stat st;
  if (stat(path, &st) == 0 && S_ISREG(st.st_mode)) return (int)(st.st_mode & 07777);
  return -1;
}

constexpr char kFreshLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kFreshLength = 6;

// A new file named stem and six random letters or digits: a name already
// taken is never opened, another is tried. The descriptor, or -1 with errno.
int create_fresh(const char* stem, int mode, std::string* name) {
  static u64 counter = 0;
  for (int attempt = 0; attempt < 100; attempt++) {
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    u64 seed = (u64)now.tv_nsec * 0x9E3779B97F4A7C15ull ^ (u64)now.tv_sec ^ (u64)getpid() << 32;
    seed ^= ++counter * 0xBF58476D1CE4E5B9ull;
    *name = stem;
    for (int i = 0; i < kFreshLength; i++, seed /= 36) *name += kFreshLetters[seed % 36];
    const int fd = create_exclusive(name->c_str(), mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Creates the temporary file beside path under a fresh name; *tmp gets it.
FILE* create_temporary(const char* path, std::string* tmp) {
  // The target's bits when it exists (the umask may not take any of them),
  // else what the umask leaves of 0666.
  const int mode = existing_mode(path);
  const int fd = create_fresh((std::string(path) + kTemporaryInfix).c_str(), mode >= 0 ? mode : 0666, tmp);
  FILE* f = new_file_stream(fd, tmp->c_str());
  if (f && mode >= 0) fchmod(fd, (mode_t)mode);
  return f;
}

// A publish's temporary file of one target by its name alone: the stem
// ("<name>.vantor-tmp-") and six letters or digits.
bool is_temporary_of(const char* entry, const std::string& stem) {
  if (strlen(entry) != stem.size() + kFreshLength || memcmp(entry, stem.data(), stem.size()) != 0) return false;
  for (int i = 0; i < kFreshLength; i++)
    if (!memchr(kFreshLetters, entry[stem.size() + i], sizeof kFreshLetters - 1)) return false;
  return true;
}

bool copy_file_synced(const char* from, const char* to) {
  FILE* in = file_open_read(from);
  if (!in) return false;
  const int mode = existing_mode(from);
  FILE* out = create_new(to, mode >= 0 ? mode : 0666);
  if (!out) {
    fclose(in);
    return false;
  }
  char chunk[4096];
  bool ok = true;
  size_t got;
  while (ok && (got = fread(chunk, 1, sizeof chunk, in)) > 0) ok = fwrite(chunk, 1, got, out) == got;
  ok = !ferror(in) && ok;
  fclose(in);
  ok = write_synced(out, nullptr, 0) && ok;
  ok = fclose(out) == 0 && ok;
  if (!ok) remove(to);
  return ok;
}

// A second name for the file at path; a symbolic link there is followed, so
// the new name is always the file itself, never another link.
int link_to_file(const char* path, const char* name) { return linkat(AT_FDCWD, path, AT_FDCWD, name, AT_SYMLINK_FOLLOW); }

// The previous file stays reachable under the backup name while the target
// keeps existing: a link shares its contents, a copy where links fail.
// A regular file at the backup name is the previous backup and goes;
// anything else there (a folder, a link, a FIFO) is not ours and stays, so
// the backup name counts as blocked.
bool keep_backup_of(const char* path, const char* backup) {
  struct stat st;
  if (lstat(backup, &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      errno = S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
      return false;
    }
    unlink(backup);
  }
  if (link_to_file(path, backup) == 0) return true;
  return copy_file_synced(path, backup);
}

// Where the backup name is blocked, the previous file is kept under the
// first "<backup>-N" that nothing stands at; nothing is replaced. *kept gets
// the name; errno says why when none could be made.
bool keep_backup_beside(const char* path, const std::string& backup, std::string* kept) {
  for (int n = 1; n <= 999; n++) {
    *kept = backup + "-" + std::to_string(n);
    if (link_to_file(path, kept->c_str()) == 0) return true;
    if (errno == EEXIST) continue;
    if (copy_file_synced(path, kept->c_str())) return true;
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

bool is_regular_file(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Removes path and leaves errno as it was, so that the failure that made a
// publish give up is the one reported.
void remove_keeping_errno(const char* path) {
  const int error = errno;
  remove(path);
  errno = error;
}

}  // namespace

namespace {

// Writes the new contents to a fresh temporary file beside path, synced and
// closed; *tmp gets its name. On failure it is gone and errno says why.
FilePublish write_temporary(const char* path, const void* data, u64 length, std::string* tmp) {
  if (!path || !path[0] || (!data && length != 0)) {
    errno = EINVAL;
    return FilePublish::open_failed;
  }
  FILE* f = create_temporary(path, tmp);
  if (!f) return FilePublish::open_failed;
  errno = 0;
  bool ok = write_synced(f, data, length);
  int error = errno;
  if (fclose(f) != 0) {
    ok = false;
    if (!error) error = errno;
  }
  if (!ok) {
    errno = error ? error : EIO;
    remove_keeping_errno(tmp->c_str());
    return FilePublish::write_failed;
  }
  return FilePublish::ok;
}

// Gives the temporary file the target's name only while nothing stands
// there; where the file system cannot rename that way, a second name is
// made (which fails just the same when the name is taken) and the first
// removed.
int rename_without_replacing(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (link(from, to) != 0) return -1;
  unlink(from);
  return 0;
}

}  // namespace

FilePublish file_publish(const char* path, const void* data, u64 length, bool keep_backup,
                         FileBackupNote* note) {
  if (note) *note = FileBackupNote{};
  std::string tmp;
  const FilePublish written = write_temporary(path, data, length, &tmp);
  if (written != FilePublish::ok) return written;
  if (keep_backup && path_exists(path)) {
    std::string backup = std::string(path) + ".bak";
    if (!keep_backup_of(path, backup.c_str())) {
      // A folder or anything else that cannot be cleared at the backup name
      // must not stop the new file: the previous one is kept beside it
      // under another name, and only when even that fails nothing changes.
      const int failure = errno;
      struct stat st;
      const int error = lstat(backup.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? EISDIR : failure;
      std::string kept;
      if (!is_regular_file(path) || !keep_backup_beside(path, backup, &kept)) {
        errno = error;
        remove_keeping_errno(tmp.c_str());
        return FilePublish::rotate_failed;
      }
      if (note) {
        note->error = error;
        note->kept_as = kept;
      }
    }
  }
  if (g_file_ops.rename(tmp.c_str(), path) != 0) {
    remove_keeping_errno(tmp.c_str());
    return FilePublish::rename_failed;
  }
  sync_parent_dir(path);
  return FilePublish::ok;
}

FilePublish file_publish_new(const char* path, const void* data, u64 length) {
  std::string tmp;
  const FilePublish written = write_temporary(path, data, length, &tmp);
  if (written != FilePublish::ok) return written;
  if (rename_without_replacing(tmp.c_str(), path) != 0) {
    remove_keeping_errno(tmp.c_str());
    return FilePublish::rename_failed;
  }
  sync_parent_dir(path);
  return FilePublish::ok;
}

int file_write_atomic(const char* path, const void* data, u64 length) {
  if (!path || !path[0] || (!data && length != 0)) return 0;
  std::string backup = std::string(path) + ".bak";
  FileBackupNote note;
  const FilePublish result = file_publish(path, data, length, true, &note);
  const char* reason = strerror(errno ? errno : EIO);
  switch (result) {
    case FilePublish::ok:
      if (note.error)
        fprintf(stderr, "Unable to keep the previous %s as %s: %s; it is kept as %s instead\n", path, backup.c_str(),
                strerror(note.error), note.kept_as.c_str());
      return 1;
    case FilePublish::open_failed:
    case FilePublish::write_failed:
      fprintf(stderr, "Unable to write %s: %s\n", path, reason);
      return 0;
    case FilePublish::rotate_failed:
      fprintf(stderr, "Unable to rotate %s to %s: %s\n", path, backup.c_str(), reason);
      return 0;
    case FilePublish::rename_failed:
      fprintf(stderr, "Unable to publish %s: %s\n", path, reason);
      return 0;
  }
  return 0;
}

bool file_folder_writable(const char* folder, int* error) {
  std::string stem = folder && folder[0] ? folder : ".";
  if (stem.back() != '/') stem += '/';
  stem += ".vantor_write_probe-";
  std::string name;
  // Exclusive, never following a link and never waiting: whatever already
  // stands in the folder under any name is neither opened nor changed.
  const int fd = create_fresh(stem.c_str(), 0600, &name);
  if (fd < 0) {
    if (error) *error = errno;
    return false;
  }
  close(fd);
  unlink(name.c_str());
  return true;
}

namespace {

// Removes what killed publishes left in the folder of path: the entries
// whose names is_ours takes, when they are regular files of one name that
// have stood unchanged longer than a publish takes.
template <class IsOurs>
int remove_stale_in_folder(const char* path, IsOurs is_ours) {
  const char* name = path ? strrchr(path, '/') : nullptr;
  name = name ? name + 1 : path;
  if (!name || !name[0]) return 0;
  const int dfd = open(parent_folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return 0;
  DIR* d = fdopendir(dfd);
  if (!d) {
    close(dfd);
    return 0;
  }
  const time_t now = time(nullptr);
  int removed = 0;
  while (const dirent* e = readdir(d)) {
    if (!is_ours(name, e->d_name)) continue;
    struct stat st;
    // The entry itself, not what a link there names. A file with a second
    // name is someone's (a publish's file has one until its rename), and a
    // young one may be a publish still in flight.
    if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        now - st.st_mtime < kStaleTemporarySeconds)
      continue;
    if (unlinkat(dfd, e->d_name, 0) == 0) removed++;
  }
  closedir(d);
  return removed;
}

}  // namespace

int file_remove_stale_temporaries(const char* path) {
  std::string stem;
  return remove_stale_in_folder(path, [&stem](const char* name, const char* entry) {
    if (stem.empty()) stem = std::string(name) + kTemporaryInfix;
    return is_temporary_of(entry, stem);
  });
}

int file_remove_stale_numbered_temporaries(const char* stem, int first, int last) {
  return remove_stale_in_folder(stem, [first, last](const char* name, const char* entry) {
    // The number as the writer spells it: digits without a leading zero,
    // within the range; the entry must then be exactly that file's
    // temporary.
    const size_t n = strlen(name);
    if (strncmp(entry, name, n) != 0 || entry[n] < '1' || entry[n] > '9') return false;
    long number = 0;
    size_t i = n;
    for (; entry[i] >= '0' && entry[i] <= '9' && i - n < 9; i++) number = number * 10 + (entry[i] - '0');
    if (number < first || number > last) return false;
    return is_temporary_of(entry, std::string(name) + std::to_string(number) + kTemporaryInfix);
  });
}

std::string file_publish_target(const char* path) {
  char resolved[PATH_MAX];
  struct stat st;
  if (path && lstat(path, &st) == 0 && S_ISLNK(st.st_mode) && realpath(path, resolved)) return resolved;
  return path ? path : "";
}

bool file_readable(const char* path) {
  FILE* f = file_open_read(path);
  if (!f) return false;
  fclose(f);
  return true;
}

u8* file_read_whole(const char* path, u64 max_length, u64* length, const char** why) {
  const char* reason = nullptr;
  FILE* f = file_open_read(path);
  if (!f) reason = file_read_failure(path, errno);
  long size = -1;
  if (f && fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  if (f && size == 0) reason = "it is empty";
  if (f && size > 0 && u64(size) > max_length) {
    static char too_long[64];
    snprintf(too_long, sizeof too_long, "it is larger than %llu bytes", (unsigned long long)max_length);
    reason = too_long;
  }
  if (f && !reason && (size < 0 || fseek(f, 0, SEEK_SET) != 0)) reason = strerror(errno ? errno : EIO);
  u8* data = nullptr;
  if (f && !reason) {
    data = static_cast<u8*>(malloc(size_t(size)));
    if (!data) reason = "there is not enough memory to read it";
    else if (fread(data, 1, size_t(size), f) != size_t(size)) reason = ferror(f) ? strerror(errno ? errno : EIO) : "it was cut short while it was read";
  }
  if (f && fclose(f) != 0 && !reason) reason = strerror(errno ? errno : EIO);
  if (reason) {
    free(data);
    if (why) *why = reason;
    return nullptr;
  }
  *length = u64(size);
  return data;
}
