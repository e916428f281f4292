// host/platform.cpp — Linux forms of the desktop's operating-system services.
#include "host/platform.h"

#include <SDL3/SDL.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Wraps clock, CPU time, path and file calls so that failures come back as a plain result, false
// or -1, instead of an error code.
f64 host_now_seconds() {
  static const f64 frequency = (f64)SDL_GetPerformanceFrequency();
  return (f64)SDL_GetPerformanceCounter() / frequency;
}

f64 host_process_cpu_seconds() {
  rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return -1;
  auto seconds = [](const timeval& t) { return (f64)t.tv_sec + (f64)t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The buffer is written only on success. The length must be below size to leave room for the
// terminator: a 9-character path needs 10 bytes.
bool platform_full_path(const char* path, char* buffer, u32 size) {
  if (!path || !*path || !buffer || size == 0) return false;
  // With a null buffer realpath allocates the result, which is freed below whether or not it fits.
  char* resolved = realpath(path, nullptr);
  if (!resolved) return false;
  size_t n = strlen(resolved);
  bool fits = n < size;
  if (fits) memcpy(buffer, resolved, n + 1);
  free(resolved);
  return fits;
}

bool platform_mkdir(const char* path) {
  if (mkdir(path, 0777) == 0) return true;
  struct stat st;
  // An existing name counts only if it is a folder. errno is tested first because stat may
  // overwrite it.
  return errno == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool platform_is_regular_file(const char* path) {
  struct stat st;
  return path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool platform_chdir(const char* path) { return path && chdir(path) == 0; }

bool platform_getcwd(char* buffer, u32 size) { return buffer && size > 0 && getcwd(buffer, size) != nullptr; }

bool platform_delete_file(const char* path) { return path && unlink(path) == 0; }

bool platform_replace_file(const char* from, const char* to) { return rename(from, to) == 0; }
