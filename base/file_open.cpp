// base/file_open.cpp — see file_open.h.
#include "base/file_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The descriptor as a stream once it is known to be a regular file (for
// writing, one with no other name), with O_NONBLOCK (which only kept the
// open of a FIFO from waiting) cleared.
FILE* regular_stream(int fd, const char* mode, bool writing, bool empty_it) {
  struct stat st;
  bool known = fstat(fd, &st) == 0;
  int error = 0;
  if (!known || !S_ISREG(st.st_mode)) error = known && S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  else if (writing && st.st_nlink > 1) error = EMLINK;  // a second name of someone's file
  else if (empty_it && ftruncate(fd, 0) != 0) error = errno;
  if (error) {
    close(fd);
    errno = error;
    return nullptr;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  FILE* f = fdopen(fd, mode);
  if (!f) {
    error = errno;
    close(fd);
    errno = error;
  }
  return f;
}

FILE* open_for_writing(const char* path, int extra_flags, const char* mode, bool empty_it) {
  if (!path || !path[0]) {
    errno = ENOENT;
    return nullptr;
  }
  // No O_TRUNC: only a file known to be regular is emptied. Opening a FIFO
  // for writing with O_NONBLOCK fails at once (ENXIO) when nobody reads it.
  int fd = open(path, O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | extra_flags, 0666);
  if (fd < 0) {
    if (errno == ENXIO) errno = EINVAL;
    return nullptr;
  }
  return regular_stream(fd, mode, true, empty_it);
}

}  // namespace

FILE* file_open_read(const char* path) {
  if (!path || !path[0]) {
    errno = ENOENT;
    return nullptr;
  }
  // O_NONBLOCK makes the open of a FIFO return at once instead of waiting
  // for a writer; the type check then refuses it before any read.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return regular_stream(fd, "rb", false, false);
}

FILE* file_open_write(const char* path) { return open_for_writing(path, O_WRONLY, "wb", true); }

FILE* file_open_write_readable(const char* path) { return open_for_writing(path, O_RDWR, "w+b", true); }
FILE* file_open_new(const char* path) { return open_for_writing(path, O_WRONLY | O_EXCL, "wb", false); }

FILE* file_open_append(const char* path) { return open_for_writing(path, O_RDWR | O_APPEND, "a+b", false); }

bool file_close_written(FILE* f, bool ok, const char* path) {
  int error = ok ? 0 : (errno ? errno : EIO);
  if (fflush(f) != 0 && !error) error = errno;
  if (ferror(f) && !error) error = EIO;
  struct stat written;
  const bool known = fstat(fileno(f), &written) == 0;
  if (fclose(f) != 0 && !error) error = errno ? errno : EIO;
  if (!error) return true;
  struct stat there;
  if (known && lstat(path, &there) == 0 && S_ISREG(there.st_mode) && there.st_nlink == 1 &&
      there.st_dev == written.st_dev && there.st_ino == written.st_ino)
    unlink(path);
  errno = error;
  return false;
}

const char* file_write_failure(int error) {
  switch (error) {
    case ELOOP: return "it is a symbolic link";
    case EMLINK: return "it is a hard link to another file";
    case EINVAL: return "it is not a regular file";
    case EISDIR: return "it is a folder";
    default: return strerror(error ? error : EIO);
  }
}

const char* file_read_failure(const char* path, int error) {
  struct stat st;
  switch (error) {
    case ENOENT:
      if (path && lstat(path, &st) == 0) return "it is a link to a file that is not there";
      break;
    case ELOOP: return "it is a symbolic link that leads round in a loop";
    case ENOTDIR: return "a name on its path is not a folder";
    case EINVAL: return "it is not a regular file";
    case EISDIR: return "it is a folder";
  }
  return strerror(error ? error : EIO);
}

namespace {

// Removes "." and ".." components of an absolute path in place, as a
// full-path service does without touching the file system.
void normalise_absolute(char* path) {
  char* out = path;  // path[0] is '/'
  const char* in = path;
  while (*in) {
    while (*in == '/') in++;
    if (!*in) break;
    const char* end = in;
    while (*end && *end != '/') end++;
    size_t n = (size_t)(end - in);
    if (n == 1 && in[0] == '.') {
    } else if (n == 2 && in[0] == '.' && in[1] == '.') {
      while (out > path && *--out != '/') {}
    } else {
      *out++ = '/';
      memmove(out, in, n);
      out += n;
    }
    in = end;
  }
  if (out == path) *out++ = '/';
  *out = 0;
}

}  // namespace

bool path_make_absolute(const char* path, char* buffer, u32 size) {
  if (!path || !*path || !buffer || size == 0) return false;
  char full[1024];
  if (path[0] == '/') {
    if (strlen(path) >= sizeof full) return false;
    snprintf(full, sizeof full, "%s", path);
  } else {
    char cwd[1024];
    if (!getcwd(cwd, sizeof cwd)) return false;
    if ((size_t)snprintf(full, sizeof full, "%s/%s", cwd, path) >= sizeof full) return false;
  }
  normalise_absolute(full);
  size_t n = strlen(full);
  if (n >= size) return false;
  memcpy(buffer, full, n + 1);
  return true;
}
