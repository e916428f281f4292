// services/host_log.h — host log lines with a breadcrumb ring, the recorded
// fatal text, the report identity and the fatal-error exit.
//
// Every host log line goes to standard error as "[host +S.mmms] message" and
// into a ring of the last 160 lines that the crash report prints. The ring,
// its write index and the fatal text share one recursive lock, so a crash
// inside host_log on the same thread can still write the report.
#pragma once

#include <cstdio>
#include <string>

#include "base/types.h"

constexpr u32 kBreadcrumbCount = 160;
constexpr u32 kBreadcrumbTextSize = 192;
constexpr u32 kFatalTextSize = 512;
constexpr u32 kReportIdentitySize = 64;

struct Breadcrumb {
  u32 t_ms;  // milliseconds since the first log line
  char message[kBreadcrumbTextSize];
};

// Logs one line; the message is cut to 191 bytes on a character boundary.
int host_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Records the fatal text ("(null)" for null) for the report and logs it.
void host_set_fatal(const char* text);
bool host_has_fatal();

// Records the text, shows an error box when one may be shown, prints
// "Error: <text>" on standard error and exits with code 1.
[[noreturn]] void host_fatal(const char* text);
// Gives SIGTERM, SIGINT and SIGHUP back their default action (ending the
// process), taking them from SDL's handler, which only queues a quit event.
void host_release_termination_signals();

// The report identity: the title's name and version (cut to 63 characters).
void host_report(const char* game, const char* version);
const char* host_report_game();     // "unknown" until set
const char* host_report_version();  // "dev" until set

// Title of the fatal-error box (the window title); empty means the game name.
void host_set_fatal_title(const char* title);

// Unattended runs (scripts, frame dumps) never block on a message box.
void host_set_unattended(bool unattended);
// False under the dummy video driver, in unattended runs and when
// VANTOR_NO_MESSAGE_BOX is set; every modal box of the host asks this first.
bool host_message_box_allowed();

// A message box sets each line of its text on one line however long it is,
// so every box the program shows takes its text through here: broken at the
// blanks between words into lines of at most `width` characters (UTF-8
// characters, not bytes; a longer word is cut), the text's own line breaks
// kept.
constexpr unsigned kMessageBoxLineChars = 70;
std::string host_message_box_text(const char* text, unsigned width = kMessageBoxLineChars);
// SDL's simple message box (flags as SDL_MessageBoxFlags) with the text so
// broken; false when SDL could not show it. While it is up, SIGINT and
// SIGTERM end the program and the box (services/modal_guard.h).
bool host_show_message_box(u32 flags, const char* title, const char* text);
// What shows the boxes: SDL's simple message box, or a test's stand-in.
using HostMessageBoxFn = bool (*)(u32 flags, const char* title, const char* text);
extern HostMessageBoxFn g_host_message_box_fn;
// A refusal that ends the program shows its text in the fatal-error box
// (titled as host_fatal's, when a box may be shown); the caller still
// prints its own line on standard error and returns its exit code.
void host_show_refusal(const char* text);

// Access to the ring for the crash report. Hold the lock around the reads;
// it is recursive for its owner.
void host_log_lock();
void host_log_unlock();
u32 host_log_write_index();
// Entry `i` of the ring (taken modulo 160).
const Breadcrumb* host_log_breadcrumb(u32 i);
// The recorded fatal text, or null when none is recorded.
const char* host_fatal_text();
