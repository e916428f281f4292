// console/file_open.cpp — see file_open.h.
#include "console/file_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

FILE* file_open_read(const char* path) {
  if (!path || !path[0]) {
    errno = ENOENT;
    return nullptr;
  }
  // O_NONBLOCK makes the open of a FIFO return at once instead of waiting
  // for a writer; the type check then refuses it before any read.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  bool known = fstat(fd, &st) == 0;
  if (!known || !S_ISREG(st.st_mode)) {
    int error = known && S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(fd);
    errno = error;
    return nullptr;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  FILE* f = fdopen(fd, "rb");
  if (!f) {
    int error = errno;
    close(fd);
    errno = error;
  }
  return f;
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
