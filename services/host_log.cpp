// services/host_log.cpp — host log lines and the fatal-error exit.
#include "services/host_log.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <SDL3/SDL.h>

namespace {

std::recursive_mutex& log_lock() {
  static std::recursive_mutex lock;
  return lock;
}

bool g_time_base_set = false;
u64 g_time_base_ms = 0;
char g_fatal_text[512];
bool g_fatal_recorded = false;

u32 elapsed_ms() {
  u64 freq = SDL_GetPerformanceFrequency();
  u64 now = freq >= 1000 ? SDL_GetPerformanceCounter() / (freq / 1000) : 0;
  if (!g_time_base_set) {
    g_time_base_set = true;
    g_time_base_ms = now;
  }
  return (u32)(now - g_time_base_ms);
}

}  // namespace

int host_log(const char* fmt, ...) {
  char message[192];
  va_list args;
  va_start(args, fmt);
  vsnprintf(message, sizeof message, fmt, args);
  va_end(args);
  u32 ms;
  {
    std::lock_guard<std::recursive_mutex> guard(log_lock());
    ms = elapsed_ms();
  }
  int n = fprintf(stderr, "[host +%u.%03us] %s\n", ms / 1000, ms % 1000, message);
  fflush(stdout);
  fflush(stderr);
  return n;
}

void host_set_fatal(const char* text) {
  {
    std::lock_guard<std::recursive_mutex> guard(log_lock());
    snprintf(g_fatal_text, sizeof g_fatal_text, "%s", text ? text : "(null)");
    g_fatal_recorded = true;
  }
  host_log("FATAL: %s", text ? text : "(null)");
}

bool host_has_fatal() {
  std::lock_guard<std::recursive_mutex> guard(log_lock());
  return g_fatal_recorded;
}

void host_fatal(const char* text) {
  host_set_fatal(text);
  fprintf(stderr, "Error: %s\n", text ? text : "(null)");
  exit(1);
}
