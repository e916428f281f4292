// lumenkit/lmk_files.cpp — the library's opener, whole-file reads and publish.
#include "lumenkit/lmk_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "base/file_open.h"
#include "base/file_atomic.h"

namespace {

// Reads and replaces whole files for the library and reports failures on stderr. Opening checks
// the size before any content is read, and loading checks it again as the data grows. errno
// carries the reason from the opener to its caller, which is how lmk_load_file tells a missing
// file from a failed one.
void report(const char* verb, const char* path, int error) {
  fprintf(stderr, "launcher: cannot %s %s: %s\n", verb, path, strerror(error));
}

}  // namespace

FILE* lmk_open_read(const char* path, u64 max) {
  if (!path || !*path) {
    errno = ENOENT;
    return nullptr;
  }
  FILE* f = file_open_read(path);
  if (!f) {
    // Saved at once, because printing the report may change errno, and lmk_load_file decides by
    // it. The same holds for the fclose further down.
    int error = errno;
    if (error != ENOENT) report("read", path, error);
    errno = error;
    return nullptr;
  }
  struct stat st;
  int error = fstat(fileno(f), &st) != 0 ? errno : (u64)st.st_size > max ? EFBIG : 0;
  if (error) {
    fclose(f);
    report("read", path, error);
    errno = error;
    return nullptr;
  }
  return f;
}

LmkLoad lmk_load_file(const char* path, u64 max, std::string* data) {
  data->clear();
  FILE* f = lmk_open_read(path, max);
  if (!f) return errno == ENOENT ? LmkLoad::missing : LmkLoad::failed;
  char chunk[8192];
  size_t got;
  // The size was checked at the open; a file that grows meanwhile is still
  // cut off at the limit.
  while ((got = fread(chunk, 1, sizeof chunk, f)) > 0 && data->size() <= max) data->append(chunk, got);
  // The loop stops once data has passed max, so it exceeds the limit by at most one chunk before
  // it is discarded here. Callers get either the whole file or an empty string.
  int error = ferror(f) ? (errno ? errno : EIO) : data->size() > max ? EFBIG : 0;
  fclose(f);
  if (error) {
    data->clear();
    report("read", path, error);
    return LmkLoad::failed;
  }
  return LmkLoad::ok;
}

bool lmk_publish(const char* path, const std::string& data) {
  if (!path || !*path) return false;
  // The new file keeps the permission bits of the one it replaces.
  struct stat old;
  bool had = stat(path, &old) == 0 && S_ISREG(old.st_mode);
  // Cleared so that an older error is not reported as the reason for this failure; if it is still
  // 0 afterwards, EIO stands in.
  errno = 0;
  FilePublish result = file_publish(path, data.data(), data.size(), false);
  if (result != FilePublish::ok) {
    report("write", path, errno ? errno : EIO);
    return false;
  }
  struct stat now;
  if (had && stat(path, &now) == 0 && (now.st_mode & 07777) != (old.st_mode & 07777))
    chmod(path, old.st_mode & 07777);
  return true;
}

void lmk_appendf(std::string* out, const char* fmt, ...) {
  char small[512];
  va_list args;
  va_start(args, fmt);
  va_list again;
  // The first vsnprintf uses up args, so the second pass needs its own copy, taken beforehand.
  va_copy(again, args);
  int n = vsnprintf(small, sizeof small, fmt, args);
  va_end(args);
  if (n >= 0 && (size_t)n < sizeof small) {
    out->append(small, (size_t)n);
  } else if (n > 0) {
    // n is the full length without the NUL. A text of 512 bytes does not fit small, so it is
    // formatted again into 513 bytes and 512 are appended. A negative n, a formatting error,
    // appends nothing.
    std::string big((size_t)n + 1, '\0');
    vsnprintf(big.data(), big.size(), fmt, again);
    out->append(big.data(), (size_t)n);
  }
  va_end(again);
}
