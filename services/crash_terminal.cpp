// services/crash_terminal.cpp — see crash_terminal.h.
#include "services/crash_terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<bool> g_raw{false};

// How standard error is written once raw.
enum Route : int {
  kRouteUnset,  // being chosen: written as kRoutePoll meanwhile
  kRouteWrite,  // a write never waits: a file, or a description that does not block
  kRoutePoll,   // written only when poll says a write of PIPE_BUF bytes goes through now
  kRouteNone,   // nothing can take the text (closed, a FIFO nobody reads)
};
std::atomic<int> g_route{kRouteUnset};

// The lines held back while a report is written, and who holds them.
std::atomic<long> g_hold_owner{0};
char g_held[8192];
std::atomic<size_t> g_held_length{0};

long current_tid() { return (long)syscall(SYS_gettid); }

void add_char(CrashLine* line, char c) {
  if (line->length + 1 < sizeof line->text) line->text[line->length++] = c;
  line->text[line->length] = 0;
}

void add_digits(CrashLine* line, u64 value, unsigned base, int min_digits, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char reversed[64];
  int n = 0;
  do {
    reversed[n++] = digits[value % base];
    value /= base;
  } while (value && n < (int)sizeof reversed);
  while (n < min_digits && n < (int)sizeof reversed) reversed[n++] = '0';
  while (n > 0) add_char(line, reversed[--n]);
}

// A pipe or a terminal is opened anew through /proc: the new description
// is made non-blocking without touching the one this process shares with
// its parent and its siblings, and it takes descriptor 2's place, so that
// stdio's own flush and every other thread's write cannot wait either.
Route choose_route() {
  struct stat st;
  if (fstat(STDERR_FILENO, &st) != 0) return kRouteNone;
  if (S_ISREG(st.st_mode)) return kRouteWrite;
  if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) return kRoutePoll;  // a socket
  const int fd = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENXIO ? kRouteNone : kRoutePoll;  // ENXIO: a FIFO without a reader
  const bool moved = dup2(fd, STDERR_FILENO) == STDERR_FILENO;
  close(fd);
  return moved ? kRouteWrite : kRoutePoll;
}

bool writable_now() {
  pollfd p = {STDERR_FILENO, POLLOUT, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLHUP | POLLNVAL));
}

void write_raw(const char* text, size_t length) {
  const int route = g_route.load();
  if (route == kRouteNone) return;
  while (length > 0) {
    size_t chunk = length;
    if (route != kRouteWrite) {
      if (!writable_now()) return;
      if (chunk > PIPE_BUF) chunk = PIPE_BUF;
    }
    ssize_t n = write(STDERR_FILENO, text, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nobody takes it now: the line is dropped, the report is on disk
    text += n;
    length -= (size_t)n;
  }
}

void print_now(const char* text, size_t length) {
  if (!crash_terminal_raw()) {
    fwrite(text, 1, length, stderr);
    return;
  }
  const int saved_errno = errno;
  write_raw(text, length);
  errno = saved_errno;
}

// Whole lines only: one that does not fit is dropped.
void hold_text(const char* text, size_t length) {
  const size_t at = g_held_length.load();
  if (length > sizeof g_held - at) return;
  memcpy(g_held + at, text, length);
  g_held_length.store(at + length);
}

}  // namespace

void crash_line_add(CrashLine* line, const char* text) {
  for (const char* p = text ? text : "(null)"; *p; p++) add_char(line, *p);
  line->text[line->length] = 0;
}

void crash_line_add_decimal(CrashLine* line, u64 value, int min_digits) {
  add_digits(line, value, 10, min_digits, false);
}

void crash_line_add_hex(CrashLine* line, u64 value, int min_digits, bool upper) {
  add_digits(line, value, 16, min_digits, upper);
}

void crash_terminal_begin_raw() {
  if (g_raw.exchange(true)) return;
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  g_route.store(choose_route());
}

bool crash_terminal_raw() { return g_raw.load(); }

bool crash_terminal_ready() {
  if (!crash_terminal_raw()) return true;
  const int route = g_route.load();
  return route == kRouteWrite || (route != kRouteNone && writable_now());
}

void crash_terminal_print(const char* text) {
  if (!text) return;
  size_t length = 0;
  while (text[length]) length++;
  const long owner = g_hold_owner.load();
  if (owner != 0 && owner == current_tid()) {
    hold_text(text, length);
    return;
  }
  print_now(text, length);
}

void crash_terminal_print(const CrashLine* line) { crash_terminal_print(line->text); }

void crash_terminal_hold() {
  long expected = 0;
  g_hold_owner.compare_exchange_strong(expected, current_tid());
}

void crash_terminal_release() {
  if (g_hold_owner.exchange(0) == 0) return;
  print_now(g_held, g_held_length.exchange(0));
}
