// host/codegen.h — code regeneration from a source tree: the project and
// toolchain search behind the launcher's code-generation page, the portable
// toolchain pack (installed from a zip or downloaded), the generator run with
// its JSON-lines progress, and the deferred rebuild script.
//
// Only the set-up runs in this program (when the launcher record is built);
// the launcher window never calls the hooks it stores. Every external
// command is a child process started from an argument vector, never a shell
// line.
#pragma once

#include "base/types.h"
#include "lumenkit/launcher_info.h"

// This title's project as the set-up needs it; null or empty texts take the
// defaults.
struct CodegenDesc {
  const char* display_name;       // "Game"
  const char* root_variable;      // "VANTOR_PROJECT_ROOT"
  const char* build_dir_variable; // "VANTOR_BUILD_DIR"
  const char* force_setup_variable;  // "VANTOR_FORCE_SETUP"
  const char* generator_script;   // "vantor/vantor_cli.py"
  const char* marker_file;        // "recomp/bank00.cfg"
  const char* cfg_folder;         // "recomp"
  const char* output_folder;      // "src/gen"
  const char* functions_header;   // null: "recomp/funcs.h"; empty: none
  const char* dispatch_file;      // "src/gen/dispatch_v2.c"
  const char* build_subfolder;    // "build"
  const char* cmake_target;       // required
  const char* executable_name;    // required
  const char* expected_crc32;
  const char* expected_sha256;
  i32 cfg_roots;
  const char* rebuild_help;
  const char* manual_help;
};


// Where packs come from: build configuration, none in this build (tests
// replace it). A download is only used when its SHA-256 is configured.
struct CodegenSources {
  const char* download_url;  // the pack's zip
  const char* release_url;   // the latest release's JSON description
  const char* sha256;        // 64 hex digits of the zip
};
extern CodegenSources g_codegen_sources;

constexpr const char* kCodegenPackName = "cmake-clang-v1";
constexpr const char* kCodegenPackZip = "cmake-clang-v1-linux-x64.zip";
constexpr const char* kCodegenRebuildScript = "recomp_deferred_rebuild.sh";
constexpr const char* kCodegenLogName = "vantor_rebuild.log";
constexpr u32 kCodegenPathSize = 1100;

// ---- Set-up (launcher record) ---------------------------------------------------------
void codegen_attach_launcher(CodegenLauncherFields* fields, const char* display_name);
void codegen_setup(CodegenLauncherFields* fields, const CodegenDesc* desc);

bool codegen_toolchain_ready();
bool codegen_toolchain_install(int mode, const char* zip_path, char* error, u32 error_size,
                               CodegenProgress progress, void* user);
bool codegen_update_check(char* current, u32 current_size, char* latest, u32 latest_size);

// ---- Steps, for the hooks and their tests -----------------------------------------------
bool codegen_is_project_root(const char* folder);
bool codegen_find_project_root(char* out, u32 size);
// The pack in a folder: the folder itself, else "latest", "offline", then
// any other subfolder, whichever first has bin/cmake.
bool codegen_find_pack_in(const char* folder, char* out, u32 size);
bool codegen_find_toolchain(char* out, u32 size);
// The cache candidates in order; returns their count.
int codegen_cache_dirs(char out[][kCodegenPathSize], int max);
bool codegen_cache_dir(char* out, u32 size);
void codegen_apply_toolchain_env();
// Puts folder in front of PATH unless PATH already holds it.
void codegen_path_prepend(const char* folder);
bool codegen_probe_tools(char* error, u32 error_size);
// The first executable file of that name in a PATH folder.
bool codegen_path_search(const char* name, char* out, u32 size);
bool codegen_extract_zip(const char* zip, const char* dest, char* error, u32 error_size);
bool codegen_download(const char* url, const char* dest, char* error, u32 error_size);
// Runs argv[0] (searched on PATH) with the arguments in folder (null: here),
// waiting for it; false when it could not start, else *exit_code is set.
bool codegen_run_wait(const char* const* argv, const char* folder, int* exit_code);
// Joins folder and name with "/"; false when it does not fit.
bool codegen_join_path(char* out, u32 size, const char* folder, const char* name);
bool codegen_mkdir_p(const char* path);
bool codegen_json_get_string(const char* json, const char* name, char* out, u32 size);
// True when current is an older version than latest.
bool codegen_version_older(const char* current, const char* latest);
// The state's paths, for tests and the rebuild.
const char* codegen_state_path(const char* which);  // "root", "python", "cmake", "pack", "build", "script"
bool codegen_sha256_file(const char* path, char hex[65]);

// ---- Generator run and rebuild ------------------------------------------------------------
bool codegen_generate(const char* rom_path, char* result, u32 result_size, char* error, u32 error_size,
                      CodegenProgress progress, void* user);
bool codegen_schedule_rebuild(const char* ignored, char* result, u32 result_size, char* error, u32 error_size,
                              CodegenProgress progress, void* user);
bool codegen_run_generate(const char* rom_path, CodegenProgress progress, void* user, char* error, u32 error_size);
void codegen_progress_line(const char* line, CodegenProgress progress, void* user);
void codegen_log_line(const char* line);
void codegen_failure_text(char* out, u32 size, const char* step, int exit_code);
// The kept error lines, oldest first; returns their count.
int codegen_error_lines(const char** out, int max);
void codegen_clear_errors();
bool codegen_write_rebuild_helper(char* error, u32 error_size);
// The rebuild script's text for the current state (parent pid given).
void codegen_rebuild_script_text(char* out, u32 size, long parent_pid);
// After code generation (launcher action 3): writes rom.cfg here with the
// ROM path, starts the launcher's relaunch target in the project root (the
// rebuild helper through /bin/sh once a rebuild was scheduled, else the
// target with --launcher) and exits with 0; 1 without a target or when it
// could not be started.
[[noreturn]] void codegen_relaunch(const char* rom_path);
// A shell word: the value in single quotes, each quote as '\''.
void codegen_shell_quote(char* out, u32 size, const char* value);
