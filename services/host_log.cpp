// services/host_log.cpp — host log lines, breadcrumbs and the fatal exit.
#include "services/host_log.h"

#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <SDL3/SDL.h>

#include "base/env.h"
#include "services/crash_report.h"
#include "services/crash_terminal.h"
#include "services/modal_guard.h"

namespace {

// Made once and never destroyed: at-exit reports run after static
// destructors may have started, and they still log.
std::recursive_mutex& log_mutex() {
  // A local static is initialised once even when threads race to it. The mutex is recursive so
  // that a thread inside host_log_lock can still call host_log.
  static std::recursive_mutex* mutex = new std::recursive_mutex;
  return *mutex;
}

// The state behind all log and fatal calls. write_index is a running count rather than a slot, and
// is reduced modulo kBreadcrumbCount on use. fatal_recorded is kept apart from the text so that an
// empty fatal text still counts.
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
  // Below 1000 ticks a second the division by freq / 1000 would be by zero, so the clock reads 0
  // instead.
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
  // size - 1 leaves room for the terminator, and the cut falls on a whole character. size must be
  // at least 1.
  if (n >= size) n = utf8_complete_prefix(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = 0;
}

}  // namespace

// Formats on the caller's stack, stores the breadcrumb under the lock, then prints with the lock
// released. The breadcrumb is thus in the ring before any output that might block.
int host_log(const char* fmt, ...) {
  char message[kBreadcrumbTextSize];
  va_list args;
  va_start(args, fmt);
  int full = vsnprintf(message, sizeof message, fmt, args);
  va_end(args);
  // A negative result is a formatting error; the line is then logged empty.
  if (full < 0) message[0] = 0;
  // A cut message must not end inside a multi-byte character.
  if (full >= (int)sizeof message) message[utf8_complete_prefix(message, strlen(message))] = 0;

  u32 ms;
  {
    std::lock_guard<std::recursive_mutex> guard(log_mutex());
    ms = elapsed_ms_locked();
    // Once the ring is full this is the oldest entry, which is overwritten.
    Breadcrumb* b = &g_log.ring[g_log.write_index % kBreadcrumbCount];
    b->t_ms = ms;
    memcpy(b->message, message, sizeof message);
    g_log.write_index++;
  }
  if (crash_terminal_raw()) {
    // A crash is being reported: stdio's locks may be held for good.
    CrashLine line = {};
    crash_line_add(&line, "[host +");
    crash_line_add_decimal(&line, ms / 1000);
    crash_line_add(&line, ".");
    // Padded to three digits to match the stdio line below: 5042 ms reads "+5.042s".
    crash_line_add_decimal(&line, ms % 1000, 3);
    crash_line_add(&line, "s] ");
    crash_line_add(&line, message);
    crash_line_add(&line, "\n");
    crash_terminal_print(&line);
    return (int)line.length;
  }
  int n = fprintf(stderr, "[host +%u.%03us] %s\n", ms / 1000, ms % 1000, message);
  fflush(stdout);
  fflush(stderr);
  return n;
}

// Keeps the text for host_fatal_text and logs it as well. A later call replaces the earlier text.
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

// Restores the default actions, so from here on these signals end the process directly.
void host_release_termination_signals() {
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
}

void host_show_refusal(const char* text) {
  if (!host_message_box_allowed()) return;
  // SDL turns a termination request into a quit event, which nobody reads
  // while the box waits for the player.
  host_release_termination_signals();
  // Without a title from host_set_fatal_title the game's name is used, or "unknown" if none was
  // reported.
  const char* title = g_log.fatal_title[0] ? g_log.fatal_title : host_report_game();
  host_show_message_box(SDL_MESSAGEBOX_ERROR, title, text ? text : "(null)");
}

void host_fatal(const char* text) {
  const char* shown = text ? text : "(null)";
  // Recorded and logged before the box opens, because the box blocks and the process may be ended
  // while it waits.
  host_set_fatal(shown);
  host_show_refusal(shown);
  fprintf(stderr, "Error: %s\n", shown);
  exit(1);
}

void host_report(const char* game, const char* version) {
  {
    std::lock_guard<std::recursive_mutex> guard(log_mutex());
    // A null argument keeps the value reported before.
    if (game) copy_cut(g_log.game, sizeof g_log.game, game);
    if (version) copy_cut(g_log.version, sizeof g_log.version, version);
  }
  host_log("host_report: %s %s", host_report_game(), host_report_version());
}

// Both getters point into the shared state, so a later host_report changes the text behind a
// pointer kept from here.
const char* host_report_game() { return g_log.game[0] ? g_log.game : "unknown"; }
const char* host_report_version() { return g_log.version[0] ? g_log.version : "dev"; }

void host_set_fatal_title(const char* title) {
  copy_cut(g_log.fatal_title, sizeof g_log.fatal_title, title ? title : "");
}

void host_set_unattended(bool unattended) { g_log.unattended = unattended; }

bool host_message_box_allowed() {
  if (g_log.unattended || env_on(kSwNoMessageBox)) return false;
  // The variable is checked as well as the current driver, since SDL names no current driver
  // before its video part is started.
  const char* driver = getenv("SDL_VIDEODRIVER");
  if (driver && strcmp(driver, "dummy") == 0) return false;
  const char* current = SDL_GetCurrentVideoDriver();
  return !(current && strcmp(current, "dummy") == 0);
}

std::string host_message_box_text(const char* text, unsigned width) {
  std::string out;
  if (!text) return out;
  if (width < 1) width = 1;
  auto chars = [](const char* p, size_t n) {
    size_t count = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a two-byte letter is
    // one character.
    for (size_t i = 0; i < n; i++) count += ((unsigned char)p[i] & 0xC0) != 0x80;
    return count;
  };
  size_t line = 0;  // characters on the line being filled
  for (const char* p = text; *p;) {
    if (*p == '\n') {
      out += '\n';
      line = 0;
      p++;
      continue;
    }
    if (*p == ' ') {
      p++;
      continue;
    }
    size_t n = strcspn(p, " \n");
    size_t count = chars(p, n);
    // The 1 is the joining space. At width 10, "save the state" keeps "save the" (8), and as 8 + 1
    // + 5 is over 10, "state" starts a new line. Runs of spaces shrink to one and none is left at
    // a break.
    if (line > 0 && line + 1 + count <= width) {
      out += ' ';
      line++;
    } else if (line > 0) {
      out += '\n';
      line = 0;
    }
    // A word longer than a line is cut at character boundaries.
    for (size_t i = 0; i < n; i++) {
      const bool starts = ((unsigned char)p[i] & 0xC0) != 0x80;
      // Breaking only where a character starts keeps its bytes together. At width 4, "abcdefghij"
      // becomes "abcd", "efgh" and "ij".
      if (starts && line == width) {
        out += '\n';
        line = 0;
      }
      out += p[i];
      line += starts;
    }
    p += n;
  }
  return out;
}

static bool sdl_message_box(u32 flags, const char* title, const char* text) {
  return SDL_ShowSimpleMessageBox((SDL_MessageBoxFlags)flags, title, text, nullptr);
}

// Message boxes opened here go through this pointer, so another function can take SDL's place.
HostMessageBoxFn g_host_message_box_fn = sdl_message_box;

bool host_show_message_box(u32 flags, const char* title, const char* text) {
  const std::string shown = host_message_box_text(text);
  ModalGuard guard;
  // The guard spans just the blocking call; the result is stored first so that the guard ends
  // before returning.
  modal_guard_begin(&guard, "a message box");
  const bool shown_ok = g_host_message_box_fn(flags, title, shown.c_str());
  modal_guard_end(&guard);
  return shown_ok;
}

// The index and breadcrumb getters below take no lock themselves, so a reader holds this one while
// walking the ring, or other threads may overwrite entries.
void host_log_lock() { log_mutex().lock(); }
void host_log_unlock() { log_mutex().unlock(); }
// The newest entry is at this value minus 1. Until kBreadcrumbCount lines have been logged, the
// remaining slots are still zero.
u32 host_log_write_index() { return g_log.write_index; }
const Breadcrumb* host_log_breadcrumb(u32 i) { return &g_log.ring[i % kBreadcrumbCount]; }
const char* host_fatal_text() { return g_log.fatal_recorded ? g_log.fatal_text : nullptr; }
