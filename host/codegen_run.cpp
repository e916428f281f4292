// host/codegen_run.cpp — the generator run with its progress protocol and
// log, and the deferred rebuild script.
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/file_atomic.h"
#include "host/codegen.h"
#include "host/codegen_internal.h"
#include "host/launcher_window.h"
#include "host/rom_select.h"

// Runs the project's Python generator as a child process, turns its output into progress callbacks
// and log lines, and can leave behind a shell script that rebuilds the program after it exits. The
// child's bytes go from a pipe through feed_lines to codegen_progress_line, which calls the
// callback, codegen_log_line or both; error lines kept on the way end up in codegen_failure_text.
// g_run holds what the current run has to report and g_codegen the paths, which must be filled
// before these functions are used. codegen_schedule_rebuild sets the flag by which
// codegen_relaunch later picks the script or the plain program.
extern char** environ;

namespace {

constexpr int kKeptErrorLines = 6;
constexpr u32 kErrorLineSize = 200;  // 199 characters and the NUL
// Characters of a line without its NUL, so a buffer for one line is kLineMax + 1 bytes.
constexpr u32 kLineMax = 1023;
constexpr const char* kGenerateStep = "vantor generate";

// What a failed run can tell the user: the latest error lines, oldest at index 0, and at most one
// hint. It is static storage without a lock, so two runs must not overlap.
struct RunState {
  char errors[kKeptErrorLines][kErrorLineSize];
  int error_count;
  char hint[240];
};
RunState g_run;

void set_error(char* error, u32 size, const char* text) {
  if (error && size) snprintf(error, size, "%s", text);
}

void progress(CodegenProgress cb, void* user, float fraction, const char* text) {
  if (cb) cb(user, fraction, text);
}

void keep_error_line(const char* line) {
  if (g_run.error_count == kKeptErrorLines) {
    memmove(g_run.errors[0], g_run.errors[1], sizeof g_run.errors[0] * (kKeptErrorLines - 1));
    g_run.error_count--;
  }
  snprintf(g_run.errors[g_run.error_count++], kErrorLineSize, "%s", line);
}

// Opens the log on first use and leaves it open, so later calls return at once and append through
// the same handle. Without a build folder there is no place for it and the answer is false.
bool open_log() {
  CodegenState& s = g_codegen;
  if (s.log) return true;
  if (!s.build[0]) return false;
  codegen_mkdir_p(s.build);
  if (!codegen_join_path(s.log_path, sizeof s.log_path, s.build, kCodegenLogName)) return false;
  s.log = file_open_append(s.log_path);
  return s.log != nullptr;
}

// The number after "pct": in a progress record, -1 when there is none.
float progress_fraction(const char* line) {
  // Looks for the exact text "pct": with no space before the colon; spaces after it are skipped. A
  // record with "pct": 0.4 gives 0.4, while "pct": null gives -1, because strtod then consumes
  // nothing and end stays at the value.
  const char* at = strstr(line, "\"pct\":");
  if (!at) return -1;
  at += 6;
  while (*at == ' ') at++;
  char* end = nullptr;
  double v = strtod(at, &end);
  return end == at ? -1.0f : (float)v;
}

// Feeds the complete lines of text[0..*length) to the progress reader and
// keeps the unfinished rest at the front.
void feed_lines(char* text, size_t* length, CodegenProgress cb, void* user, bool flush) {
  // start is the first byte not yet handed on. With "ab\ncd" (length 5) the newline at 2 sends
  // "ab" and sets start to 3; "cd" then moves to the front and the length becomes 2, ready for the
  // next read to append.
  size_t start = 0;
  for (size_t i = 0; i < *length; i++) {
    if (text[i] != '\n') continue;
    text[i] = 0;
    codegen_progress_line(text + start, cb, user);
    start = i + 1;
  }
  // At the end of the output a last line may lack its newline. The NUL goes at text[*length], so
  // the caller must keep one byte free behind the data.
  if (flush && start < *length) {
    text[*length] = 0;
    codegen_progress_line(text + start, cb, user);
    start = *length;
  }
  // The two ranges can overlap, which memcpy does not allow.
  memmove(text, text + start, *length - start);
  *length -= start;
}

// Appends one NAME='value' line to the script. out must already hold a terminated string, as its
// end is found with strlen.
void append_word(char* out, u32 size, const char* name, const char* value) {
  // Each quote in a value becomes four characters, so the worst path of 1099 quotes needs 4396,
  // plus the two outer quotes and the NUL: 4399 of these 4402 bytes.
  char quoted[kCodegenPathSize * 4 + 2];
  codegen_shell_quote(quoted, sizeof quoted, value);
  size_t n = strlen(out);
  if (n < size) snprintf(out + n, size - n, "%s=%s\n", name, quoted);
}

}  // namespace

// Also empties the hint. Called before each generator run, so that a failure does not report lines
// from an earlier one.
void codegen_clear_errors() { g_run = {}; }

// The pointers lead into g_run itself: they are good only until the next kept line shifts the
// array or the errors are cleared. If max is below the count, the oldest lines are the ones
// returned.
int codegen_error_lines(const char** out, int max) {
  int n = g_run.error_count < max ? g_run.error_count : max;
  for (int i = 0; i < n; i++) out[i] = g_run.errors[i];
  return n;
}

// Takes plain generator output and the text of its log and error records alike. Standard error
// gets each line even when no log is open.
void codegen_log_line(const char* line) {
  fprintf(stderr, "  %s\n", line);
  if (g_codegen.log) {
    // Flushed per line, so the file is up to date while the generator is still running.
    fprintf(g_codegen.log, "%s\n", line);
    fflush(g_codegen.log);
  }
  if (strstr(line, "still dirty after 100 tries") && !g_run.hint[0])
    snprintf(g_run.hint, sizeof g_run.hint,
             "Files in this folder are dated in the future (zip from another time zone). In this folder run: find "
             ". -exec touch {} +");
  // Plain, case-sensitive substrings: "0 errors" is kept as well, since it contains "error". The
  // break keeps a line such as "fatal error" from being stored twice.
  static const char* const kErrorWords[] = {"error", "Error", "ERROR", "FAILED", "undefined reference",
                                            "fatal", "No such file", "ninja: build stopped"};
  for (const char* word : kErrorWords) {
    if (strstr(line, word)) {
      keep_error_line(line);
      break;
    }
  }
}

// Handles one line without its newline. Carriage returns are dropped, text past 1023 characters is
// cut and an empty line is ignored. A line that starts with "{" is read as a progress record;
// anything else is ordinary output for the log.
void codegen_progress_line(const char* raw, CodegenProgress cb, void* user) {
  char line[kLineMax + 1];
  size_t n = 0;
  for (const char* p = raw; *p && n < kLineMax; p++)
    if (*p != '\r') line[n++] = *p;
  line[n] = 0;
  if (!n) return;
  if (line[0] != '{') {
    codegen_log_line(line);
    return;
  }
  if (!cb) return;
  char event[64], message[kLineMax + 1];
  if (!codegen_json_get_string(line, "event", event, sizeof event)) return;
  bool has_message = codegen_json_get_string(line, "message", message, sizeof message);
  if (strcmp(event, "phase") == 0) {
    // A phase record without a message shows its phase name instead.
    if (!has_message) codegen_json_get_string(line, "phase", message, sizeof message);
    cb(user, progress_fraction(line), message[0] ? message : nullptr);
  } else if (strcmp(event, "log") == 0 || strcmp(event, "error") == 0) {
    if (!has_message) return;
    codegen_log_line(message);
    // -1 is also what progress_fraction gives for a record without a number: this call brings text
    // but no new position.
    cb(user, -1, message);
  }
}

void codegen_failure_text(char* out, u32 size, const char* step, int exit_code) {
  if (!out || !size) return;
  int n = snprintf(out, size, "%s failed (exit %d).", step, exit_code);
  auto add = [&](const char* format, const char* text) {
    char part[512];
    int m = snprintf(part, sizeof part, format, text);
    if (n >= 0 && m >= 0 && (u32)(n + m) < size) {
      memcpy(out + n, part, (size_t)m + 1);
      n += m;
    }
  };
  if (g_run.hint[0]) add("\n%s", g_run.hint);
  // Newest first, and two at most: with six lines kept, indices 5 and 4 are shown, each cut to 120
  // characters. Standard error below gets all of them, oldest first.
  for (int i = g_run.error_count - 1, shown = 0; i >= 0 && shown < 2; i--, shown++) add("\n%.120s", g_run.errors[i]);
  if (g_codegen.log_path[0]) add("\nLog: %s", g_codegen.log_path);

  fprintf(stderr, "vantor-codegen: %s failed (exit %d)\n", step, exit_code);
  if (g_run.hint[0]) fprintf(stderr, "vantor-codegen: %s\n", g_run.hint);
  for (int i = 0; i < g_run.error_count; i++) fprintf(stderr, "vantor-codegen:   %s\n", g_run.errors[i]);
  if (g_codegen.log_path[0]) fprintf(stderr, "vantor-codegen: full log: %s\n", g_codegen.log_path);
}

// Builds the generator's arguments, starts it in the project root and blocks until it has closed
// its output and exited. The callback therefore runs on the calling thread, between reads.
bool codegen_run_generate(const char* rom_path, CodegenProgress cb, void* user, char* error, u32 error_size) {
  const CodegenState& s = g_codegen;
  const CodegenDesc* d = s.desc;
  // One argument per element: no path, however it is spelt, can shift the
  // generator's arguments.
  const char* argv[24];
  int n = 0;
  argv[n++] = s.python;
  argv[n++] = s.script;
  argv[n++] = "generate";
  argv[n++] = "--project-root";
  argv[n++] = s.root;
  argv[n++] = "--rom";
  argv[n++] = rom_path;
  argv[n++] = "--cfg-dir";
  argv[n++] = s.cfg_folder;
  argv[n++] = "--out-dir";
  argv[n++] = s.output_folder;
  if (s.has_functions_header) {
    argv[n++] = "--funcs-h";
    argv[n++] = s.functions_header;
  }
  if (s.cfg_roots) argv[n++] = "--cfg-roots";
  if (d && d->expected_crc32 && *d->expected_crc32) {
    argv[n++] = "--expected-crc32";
    argv[n++] = d->expected_crc32;
  }
  if (d && d->expected_sha256 && *d->expected_sha256) {
    argv[n++] = "--expected-sha256";
    argv[n++] = d->expected_sha256;
  }
  argv[n++] = "--json-progress";
  // With every optional argument present n is 19 here, so the terminating null takes the twentieth
  // of the 24 slots. Count again when adding options.
  argv[n] = nullptr;

  int fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of started programs; a stray copy of the
  // write end in one of them would hold back the end of file that the read loop waits for.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    set_error(error, error_size, "CreatePipe failed.");
    return false;
  }
  pid_t pid = 0;
  bool started = codegen_spawn_child(s.python, argv, s.root, fds[1], &pid);
  // The parent's copy of the write end must go, or the read never ends.
  close(fds[1]);
  if (!started) {
    close(fds[0]);
    set_error(error, error_size, "Failed to spawn vantor generate.");
    return false;
  }
  char text[kLineMax * 2 + 2];
  size_t length = 0;
  for (;;) {
    // The buffer has 2048 bytes, so this is true from 1536 pending bytes on. Below that, a full
    // read of 512 still leaves the last byte free for the NUL that feed_lines may write.
    if (length + 512 > sizeof text - 1) {
      // An overlong line: hand on what is there (the reader cuts it).
      text[length] = 0;
      codegen_progress_line(text, cb, user);
      length = 0;
    }
    ssize_t got = read(fds[0], text + length, 512);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    length += (size_t)got;
    feed_lines(text, &length, cb, user, false);
  }
  // The pipe is drained before waitpid: a child blocked on a full pipe would never exit, and
  // waiting for it first would hang both.
  feed_lines(text, &length, cb, user, true);
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal is reported as 128 plus the signal number, as shells do: SIGKILL (9)
  // gives 137.
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  if (code == 0) return true;
  // Exit code 3 is the generator's answer for a ROM that does not match, so it gets a message of
  // its own instead of the collected error lines.
  if (code == 3) {
    set_error(error, error_size, "ROM verification failed (wrong dump).");
    return false;
  }
  codegen_failure_text(error, error_size, kGenerateStep, code);
  return false;
}

// Checks the project tree, the ROM path and the tools before starting anything, and each failed
// check leaves its reason in error. On success result receives the ROM path; on failure it is not
// touched.
bool codegen_generate(const char* rom_path, char* result, u32 result_size, char* error, u32 error_size,
                      CodegenProgress cb, void* user) {
  if (!g_codegen.project_tree) {
    set_error(error, error_size, "Local codegen tools are not available.");
    return false;
  }
  if (!rom_path || !*rom_path) {
    set_error(error, error_size, "No ROM selected.");
    return false;
  }
  if (!codegen_probe_tools(error, error_size)) return false;
  codegen_clear_errors();
  // A log that cannot be opened does not stop the run; its lines then go to standard error only.
  if (open_log()) {
    fprintf(g_codegen.log, "\n==== %s ====\n", kGenerateStep);
    fflush(g_codegen.log);
  }
  fprintf(stderr, "vantor-codegen: ==== %s ====\n", kGenerateStep);
  progress(cb, user, 0.02f, "Starting vantor generate…");
  if (!codegen_run_generate(rom_path, cb, user, error, error_size)) return false;
  if (result && result_size) snprintf(result, result_size, "%s", rom_path);
  progress(cb, user, 1.0f, "Generate complete");
  return true;
}

// ---- Deferred rebuild -------------------------------------------------------------------

void codegen_shell_quote(char* out, u32 size, const char* value) {
  // o + 1 < size reserves the last byte for the NUL, which is written in any case, so size must be
  // at least 1. The value it's becomes 'it'\''s': close the quotes, add an escaped quote, open
  // them again. A null value gives an empty quoted word.
  u32 o = 0;
  auto put = [&](char c) {
    if (o + 1 < size) out[o++] = c;
  };
  put('\'');
  for (const char* p = value ? value : ""; *p; p++) {
    if (*p == '\'') {
      for (char c : {'\'', '\\', '\'', '\''}) put(c);
    } else {
      put(*p);
    }
  }
  put('\'');
  out[o] = 0;
}

void codegen_rebuild_script_text(char* out, u32 size, long parent_pid) {
  const CodegenState& s = g_codegen;
  char pid[32];
  snprintf(pid, sizeof pid, "%ld", parent_pid);
  // This write starts the text afresh; the calls after it append. The assignments have to come
  // before the body, which uses their names.
  snprintf(out, size, "#!/bin/sh\n# Rebuilds the program once it has exited, then starts it again.\n");
  append_word(out, size, "PARENT_PID", pid);
  append_word(out, size, "CMAKE", s.cmake);
  append_word(out, size, "BUILD_DIR", s.build);
  append_word(out, size, "EXE", s.expected_exe);
  append_word(out, size, "ROOT", s.root);
  append_word(out, size, "TARGET", s.cmake_target);
  append_word(out, size, "DISPLAY_NAME", s.display_name);
  append_word(out, size, "PACK", s.pack);
  size_t n = strlen(out);
  if (n >= size) return;
  // The body goes in as an argument because it contains a %s of its own for the shell's printf.
  // The script waits for the parent process to go, configures only when there is no
  // CMakeCache.txt, builds, then starts the program. In sh a pipeline returns the status of its
  // last command, here tee, so cmake's own status is passed on through a small file.
  snprintf(out + n, size - n, "%s",
           "LOG=\"$BUILD_DIR/vantor_rebuild.log\"\n"
           "printf '\\033]0;%s - rebuilding\\007' \"$DISPLAY_NAME\"\n"
           "echo \"Waiting for $DISPLAY_NAME to exit...\"\n"
           "while kill -0 \"$PARENT_PID\" 2>/dev/null; do sleep 1; done\n"
           "if [ -n \"$PACK\" ] && [ -f \"$PACK/env.sh\" ]; then . \"$PACK/env.sh\"; fi\n"
           "cd \"$ROOT\" || exit 1\n"
           "if [ ! -f \"$BUILD_DIR/CMakeCache.txt\" ]; then\n"
           "  # Files dated in the future keep the build dirty for ever.\n"
           "  find . -path ./build -prune -o -type f -newermt now -exec touch {} + 2>/dev/null\n"
           "  echo \"Configuring...\"\n"
           "  STATUS_FILE=\"$BUILD_DIR/.vantor-configure-status\"\n"
           "  { \"$CMAKE\" -S \"$ROOT\" -B \"$BUILD_DIR\" -G Ninja -DCMAKE_BUILD_TYPE=Release 2>&1; echo $? >\"$STATUS_FILE\"; } "
           "| tee -a \"$LOG\"\n"
           "  if [ \"$(cat \"$STATUS_FILE\" 2>/dev/null)\" != 0 ]; then\n"
           "    rm -f \"$STATUS_FILE\"\n"
           "    echo \"\"\n"
           "    echo \"Configure failed. Fix the errors above, then retry.\"\n"
           "    exit 1\n"
           "  fi\n"
           "  rm -f \"$STATUS_FILE\"\n"
           "fi\n"
           "echo \"Building...\"\n"
           "STATUS_FILE=\"$BUILD_DIR/.vantor-build-status\"\n"
           "{ \"$CMAKE\" --build \"$BUILD_DIR\" --parallel --target \"$TARGET\" 2>&1; echo $? >\"$STATUS_FILE\"; } | tee -a "
           "\"$LOG\"\n"
           "if [ \"$(cat \"$STATUS_FILE\" 2>/dev/null)\" != 0 ]; then\n"
           "  rm -f \"$STATUS_FILE\"\n"
           "  echo \"\"\n"
           "  echo \"Build failed. Fix the errors above, then rebuild manually.\"\n"
           "  exit 1\n"
           "fi\n"
           "rm -f \"$STATUS_FILE\"\n"
           "echo \"Starting $DISPLAY_NAME...\"\n"
           "nohup \"$EXE\" --launcher >/dev/null 2>&1 &\n");
}

bool codegen_write_rebuild_helper(char* error, u32 error_size) {
  CodegenState& s = g_codegen;
  if (!codegen_join_path(s.helper, sizeof s.helper, s.build, kCodegenRebuildScript)) {
    s.helper[0] = 0;
    set_error(error, error_size, "Failed to form helper path.");
    return false;
  }
  codegen_mkdir_p(s.build);
  // Static to keep 64 KB off the stack. Five paths of 1099 characters, all quotes, would take
  // 21980 bytes, so the whole script fits.
  static char text[64 * 1024];
  // The pid is that of this process: the script polls it and goes on only once this program has
  // exited.
  codegen_rebuild_script_text(text, sizeof text, (long)getpid());
  // Whole or not at all, since it is run: never a cut script, and never
  // written through a link at its name. What an earlier write killed midway
  // left beside it goes first, as start-up does for the other kept files.
  file_remove_stale_temporaries(s.helper);
  if (file_publish(s.helper, text, strlen(text), false) != FilePublish::ok) {
    if (error && error_size) snprintf(error, error_size, "Failed to write rebuild helper: %s", strerror(errno));
    return false;
  }
  chmod(s.helper, 0755);
  return true;
}

bool codegen_schedule_rebuild(const char* /*ignored*/, char* result, u32 result_size, char* error, u32 error_size,
                              CodegenProgress cb, void* user) {
  CodegenState& s = g_codegen;
  // Cleared first and set again only after the script is written, so that after a failed attempt
  // codegen_relaunch does not take the rebuild branch.
  s.rebuild_scheduled = false;
  if (!s.project_tree || !s.build[0]) {
    set_error(error, error_size, "Project tree is not available.");
    return false;
  }
  // Missing tools are no error at this point, so no text is asked for; the install below reports
  // its own failure.
  if (!codegen_probe_tools(nullptr, 0)) {
    progress(cb, user, 0.02f, "Toolchain missing — fetching…");
    if (!codegen_toolchain_install(1, nullptr, error, error_size, cb, user)) return false;
  }
  if (!s.cmake[0]) {
    set_error(error, error_size, "CMake build environment is not available.");
    return false;
  }
  progress(cb, user, 0.4f, "Scheduling Windows rebuild after exit…");
  if (!codegen_write_rebuild_helper(error, error_size)) return false;
  s.rebuild_scheduled = true;
  if (result && result_size) snprintf(result, result_size, "%s", s.helper);
  progress(cb, user, 1.0f, "Exiting so Windows can rebuild safely…");
  return true;
}

namespace {

// Starts argv in the project root (here when unknown) in a session of its
// own, so that it outlives this process; false with errno's reason.
bool spawn_detached(const char* const* argv) {
  const CodegenState& s = g_codegen;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (s.root[0]) posix_spawn_file_actions_addchdir_np(&actions, s.root);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A new session has no controlling terminal, so closing this program's terminal does not hang up
  // the child.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, &attributes, const_cast<char* const*>(argv), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno. It is copied after the destroy
  // calls, so they cannot overwrite it before the caller prints the reason.
  if (rc != 0) errno = rc;
  return rc == 0;
}

}  // namespace

// Does not return: each path ends in exit. A scheduled script can get past its waiting loop only
// after that.
void codegen_relaunch(const char* rom_path) {
  char named[kCodegenPathSize];
  if (!launcher_relaunch_path(named, sizeof named) || !named[0]) {
    fprintf(stderr, "vantor-codegen: relaunch requested but no path\n");
    fflush(stderr);
    exit(1);
  }
  // The child starts in the project root: a relative target is taken from here.
  char target[PATH_MAX];
  // realpath needs a buffer of PATH_MAX bytes. If it cannot resolve the name, the name is used as
  // given.
  if (!realpath(named, target)) snprintf(target, sizeof target, "%s", named);
  // Written to the current folder, which need not be the project root; a null path is stored as an
  // empty one.
  rom_cfg_publish("rom.cfg", rom_path ? rom_path : "");
  bool started;
  if (g_codegen.rebuild_scheduled) {
    fprintf(stderr, "vantor-codegen: starting deferred rebuild helper\n");
    const char* argv[] = {"/bin/sh", target, nullptr};
    started = spawn_detached(argv);
  } else {
    fprintf(stderr, "vantor-codegen: relaunching %s\n", target);
    const char* argv[] = {target, "--launcher", nullptr};
    started = spawn_detached(argv);
  }
  if (!started) fprintf(stderr, "vantor-codegen: posix_spawn failed: %s\n", strerror(errno));
  fflush(stdout);
  fflush(stderr);
  exit(started ? 0 : 1);
}
