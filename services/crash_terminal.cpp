// services/crash_terminal.cpp — see crash_terminal.h.
#include "services/crash_terminal.h"

#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace {

std::atomic<bool> g_raw{false};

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

void write_all(const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = write(STDERR_FILENO, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to write: the report is still on disk
    text += n;
    length -= (size_t)n;
  }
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

void crash_terminal_begin_raw() { g_raw.store(true); }
bool crash_terminal_raw() { return g_raw.load(); }

void crash_terminal_print(const char* text) {
  if (!text) return;
  if (!crash_terminal_raw()) {
    fputs(text, stderr);
    return;
  }
  size_t length = 0;
  while (text[length]) length++;
  const int saved_errno = errno;
  write_all(text, length);
  errno = saved_errno;
}

void crash_terminal_print(const CrashLine* line) { crash_terminal_print(line->text); }
