// services/crash_terminal.h — the lines the crash handlers print on standard
// error.
//
// Once a fault or an abort is being reported, standard error's stdio lock
// may be held for good: by another thread blocked in a write to a full
// pipe, or by the very call the signal interrupted on this thread. Waiting
// for it would lose the report. So the handlers switch the terminal to raw
// first, and from then on every line on the crash path (the handlers' own,
// the log's, the writer's) is built in memory without the C library's
// formatting and goes out by write(2) on descriptor 2, which takes no lock.
//
// Nor may the write itself wait: a pipe nobody reads stays full for ever.
// Raw, standard error never blocks: a pipe or a terminal gets a description
// of its own that does not wait, any other kind is written only when it
// takes the text at once, and a line that cannot be written now is dropped.
// Text still in stderr's stdio buffer is flushed by the handlers last, and
// only when no other thread holds the stream.
#pragma once

#include <cstddef>

#include "base/types.h"

struct CrashLine {
  char text[1024];
  size_t length;  // the text is cut at the capacity, never overrun
};

void crash_line_add(CrashLine* line, const char* text);  // "(null)" for null
void crash_line_add_decimal(CrashLine* line, u64 value, int min_digits = 1);
// Lower-case digits unless upper; zero-padded to min_digits.
void crash_line_add_hex(CrashLine* line, u64 value, int min_digits = 1, bool upper = false);

// Switched on by the crash handlers before anything else; never switched
// off, as the process ends next. It also ignores SIGPIPE, so a reader that
// went away costs a line, not the report.
void crash_terminal_begin_raw();
bool crash_terminal_raw();
// Whether a write on standard error cannot make the caller wait now (always
// true until raw): the handlers ask before flushing stdio's buffer.
bool crash_terminal_ready();
// The text on standard error: by write(2) once raw, else through stdio.
void crash_terminal_print(const char* text);
void crash_terminal_print(const CrashLine* line);

// From hold until release, what the holding thread prints is kept back
// (what does not fit is dropped) and release prints it: the report goes to
// disk before any line of the crash that writes it. Release may come from
// another thread (the alarm that ends a writer stuck while holding).
void crash_terminal_hold();
void crash_terminal_release();
