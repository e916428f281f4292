// host/cmdline.h — the command line and the files beside the executable.
#pragma once

#include "base/file_open.h"
#include "base/types.h"

constexpr u32 kCliPathSize = 1024;

struct CliOptions {
  const char* rom;
  const char* config;
  const char* script;
  const char* framedump;
  const char* resume_state;
  i32 paused;
  i32 launcher;
  i32 no_launcher;
  i32 expose_coverage_mod;
  i32 coverage_capture;  // -1 not given, 0 off, 1 on
  i32 help;
  // Absolute forms of rom, config, script, framedump and resume_state.
  char paths[5][kCliPathSize];
};

// Parses the options; false after printing the error. argv keeps argv[0]
// and the arguments the parser did not recognise, null-terminated, and
// *argc their count.
bool cli_parse(int* argc, char** argv, CliOptions* options);
// False, after printing, when an argument that looks like an option is left.
bool cli_reject_unknown(int argc, char** argv, const char* program, const char* extra);
void cli_print_usage(const char* program, const char* extra);
// The same text asked for with --help: on standard output.
void cli_print_help(const char* program);

// The executable's folder with its trailing separator; "./" when unknown.
void exe_dir(char* buffer, u32 size);
// Makes the executable's folder the working directory when it is writable.
bool launcher_anchor_exe_dir();
// The executable's file name without a final ".exe".
bool exe_base_name(char* buffer, u32 size);
bool exe_relative_path(const char* name, char* buffer, u32 size);
// The full executable path: the one recorded at start-up, else the system's
// link to the running executable.
bool exe_module_path(char* buffer, u32 size);
// Reads the running executable's path; the system's link by default (tests
// name a program in a folder of their own).
extern bool (*exe_link_reader)(char* buffer, u32 size);
// Records the executable's absolute path once, before start-up changes
// folder, for every file kept beside the program: the system's link to the
// running executable, else argv[0] made absolute (exe_path_from_argv0).
// Null when neither tells; later calls answer as the first did.
const char* exe_path_record(const char* argv0);
// argv[0]'s absolute form when it holds a folder; a bare name was found on
// PATH, not in the working folder, and gives false.
bool exe_path_from_argv0(const char* argv0, char* buffer, u32 size);

// Makes the first of the current folder, its parent and its grandparent that
// holds "config.ini" the working directory; false when none does.
bool config_dir_search();
// Start-up without --config: the executable's folder when it is writable,
// else the config.ini search; then a missing "config.ini" is generated from
// the default text (beside the program when the working directory refuses it).
void startup_anchor_working_dir(const char* program_path);
// Its last step: "config.ini" is generated only when it does not exist; a
// file that exists but cannot be read is left as it is.
void config_generate_if_missing(const char* program_path);
