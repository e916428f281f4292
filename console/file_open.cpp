// console/file_open.cpp — see file_open.h.
#include "console/file_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
