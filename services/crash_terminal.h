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
// Text still in stderr's stdio buffer is flushed by the handlers last, and
// only when no other thread holds the stream.
#pragma once

#include <cstddef>

#include "console/types.h"

struct CrashLine {
  char text[1024];
  size_t length;  // the text is cut at the capacity, never overrun
};

void crash_line_add(CrashLine* line, const char* text);  // "(null)" for null
void crash_line_add_decimal(CrashLine* line, u64 value, int min_digits = 1);
// Lower-case digits unless upper; zero-padded to min_digits.
void crash_line_add_hex(CrashLine* line, u64 value, int min_digits = 1, bool upper = false);

// Switched on by the crash handlers before anything else; never switched
// off, as the process ends next.
void crash_terminal_begin_raw();
bool crash_terminal_raw();
// The text on standard error: by write(2) once raw, else through stdio.
void crash_terminal_print(const char* text);
void crash_terminal_print(const CrashLine* line);
