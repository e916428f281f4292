// services/crash_report.h — the environment members of the crash report,
// the report copy, the crash dump and the crash drill.
//
// Every member is written with one formatted print; its lines begin with two
// blanks and end with a comma, so the report stays valid JSON whichever
// members the writer includes.
#pragma once

#include <cstddef>
#include <cstdio>

#include "base/types.h"

// What the crash handlers know about a fault (the signal handler's view of
// the faulting thread). `context` is the handler's ucontext_t, or null.
struct CrashException {
  int signal;
  int code;               // si_code
  const void* address;    // instruction address of the fault, or null
  const void* fault_addr; // si_addr: the address that was accessed
  const void* context;
};

// Length of the longest prefix of text[0..len) that does not end inside a
// multi-byte UTF-8 character.
size_t utf8_complete_prefix(const char* text, size_t len);

// Escapes text as a JSON string body into out (limit bytes, always
// NUL-terminated): backslash and quote get a backslash, newline, carriage
// return and tab become \n \r \t, other bytes below 32 \u00XX. A byte that
// is not part of a well-formed UTF-8 character becomes \u00XX too, so the
// output is always valid UTF-8 whatever the text holds. Stops before an
// output position that would leave fewer than 6 bytes of the limit, and
// never splits a multi-byte character; a text that ends inside one drops
// it. Returns the output length.
size_t crash_json_escape(char* out, size_t limit, const char* text);

// build, os, sdl, modules and breadcrumbs (with fatal), in that order.
void crash_print_environment(FILE* f);
void crash_print_build(FILE* f);
void crash_print_os(FILE* f);
void crash_print_sdl(FILE* f);
void crash_print_modules(FILE* f);
void crash_print_breadcrumbs(FILE* f);  // and the fatal member when recorded
void crash_print_disabled_probes(FILE* f);

// "[post_mortem] cannot write <path>: <why>" on the crash terminal, for a
// report or its copy that could not be opened (error as from file_open_write).
void crash_print_cannot_write(const char* path, int error);
// "./crash_report_<UTC stamp>.json" of now (a static buffer): the name a
// crash's report is kept under.
const char* crash_report_copy_name();
// Copies the report just written, read back from its own stream (which must
// be open for reading) rather than through its name, where anything may
// stand by now, to crash_report_copy_name(); returns the copy's name or null
// when report is null or any read, write or close failed (nothing is left
// then).
const char* crash_preserve_report(FILE* report);

// Writes "./crash_minidump_<UTC stamp>.dmp"; returns its name or null.
const char* crash_write_minidump(const CrashException* exception);

// Called once per main-loop turn; drives VANTOR_CRASH_TEST.
void crash_test_tick();
