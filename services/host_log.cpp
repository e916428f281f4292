// services/host_log.cpp — host log lines, breadcrumbs and the fatal exit.
#include "services/host_log.h"

#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <SDL3/SDL.h>

#include "console/env.h"
#include "services/crash_report.h"

namespace {

// Made once and never destroyed: at-exit reports run after static
// destructors may have started, and they still log.
std::recursive_mutex& log_mutex() {
  static std::recursive_mutex* mutex = new std::recursive_mutex;
  return *mutex;
}

struct HostLogState {
  Breadcrumb ring[kBreadcrumbCount];
  u32 write_index;
  bool time_base_set;
  u64 time_base_ms;
  char fatal_text[kFatalTextSize];
  bool fatal_recorded;
  char game[kReportIdentitySize];
  char version[kReportIdentitySize];
  char fatal_title[128];
  bool unattended;
};

HostLogState g_log = {};

u64 now_ms() {
  u64 freq = SDL_GetPerformanceFrequency();
  if (freq < 1000) return 0;
  return SDL_GetPerformanceCounter() / (freq / 1000);
}

// Under the lock: the first line sets the time base, so it reads +0.000s.
u32 elapsed_ms_locked() {
  u64 now = now_ms();
  if (!g_log.time_base_set) {
    g_log.time_base_set = true;
    g_log.time_base_ms = now;
  }
  return (u32)(now - g_log.time_base_ms);
}

void copy_cut(char* dst, size_t size, const char* src) {
  size_t n = strlen(src);
  if (n >= size) n = utf8_complete_prefix(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = 0;
}

}  // namespace

int host_log(const char* fmt, ...) {
  char message[kBreadcrumbTextSize];
  va_list args;
  va_start(args, fmt);
  int full = vsnprintf(message, sizeof message, fmt, args);
  va_end(args);
  if (full < 0) message[0] = 0;
  // A cut message must not end inside a multi-byte character.
  if (full >= (int)sizeof message) message[utf8_complete_prefix(message, strlen(message))] = 0;

  u32 ms;
  {
    std::lock_guard<std::recursive_mutex> guard(log_mutex());
    ms = elapsed_ms_locked();
    Breadcrumb* b = &g_log.ring[g_log.write_index % kBreadcrumbCount];
    b->t_ms = ms;
    memcpy(b->message, message, sizeof message);
    g_log.write_index++;
  }
  int n = fprintf(stderr, "[host +%u.%03us] %s\n", ms / 1000, ms % 1000, message);
  fflush(stdout);
  fflush(stderr);
  return n;
}

void host_set_fatal(const char* text) {
  const char* shown = text ? text : "(null)";
  {
    std::lock_guard<std::recursive_mutex> guard(log_mutex());
    copy_cut(g_log.fatal_text, sizeof g_log.fatal_text, shown);
    g_log.fatal_recorded = true;
  }
  host_log("FATAL: %s", shown);
}

bool host_has_fatal() {
  std::lock_guard<std::recursive_mutex> guard(log_mutex());
  return g_log.fatal_recorded;
}

void host_release_termination_signals() {
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
}

void host_fatal(const char* text) {
  const char* shown = text ? text : "(null)";
  host_set_fatal(shown);
  if (host_message_box_allowed()) {
    // SDL turns a termination request into a quit event, which nobody reads
    // while the box waits for the player.
    host_release_termination_signals();
    const char* title = g_log.fatal_title[0] ? g_log.fatal_title : host_report_game();
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, shown, nullptr);
  }
  fprintf(stderr, "Error: %s\n", shown);
  exit(1);
}

void host_report(const char* game, const char* version) {
  {
    std::lock_guard<std::recursive_mutex> guard(log_mutex());
    if (game) copy_cut(g_log.game, sizeof g_log.game, game);
    if (version) copy_cut(g_log.version, sizeof g_log.version, version);
  }
  host_log("host_report: %s %s", host_report_game(), host_report_version());
}

const char* host_report_game() { return g_log.game[0] ? g_log.game : "unknown"; }
const char* host_report_version() { return g_log.version[0] ? g_log.version : "dev"; }

void host_set_fatal_title(const char* title) {
  copy_cut(g_log.fatal_title, sizeof g_log.fatal_title, title ? title : "");
}

void host_set_unattended(bool unattended) { g_log.unattended = unattended; }

bool host_message_box_allowed() {
  static EnvSwitch no_box = {"VANTOR_NO_MESSAGE_BOX", -1};
  if (g_log.unattended || !env_feature_enabled(&no_box)) return false;
  const char* driver = getenv("SDL_VIDEODRIVER");
  if (driver && strcmp(driver, "dummy") == 0) return false;
  const char* current = SDL_GetCurrentVideoDriver();
  return !(current && strcmp(current, "dummy") == 0);
}

void host_log_lock() { log_mutex().lock(); }
void host_log_unlock() { log_mutex().unlock(); }
u32 host_log_write_index() { return g_log.write_index; }
const Breadcrumb* host_log_breadcrumb(u32 i) { return &g_log.ring[i % kBreadcrumbCount]; }
const char* host_fatal_text() { return g_log.fatal_recorded ? g_log.fatal_text : nullptr; }
