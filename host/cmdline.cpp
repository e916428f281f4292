// host/cmdline.cpp — the command-line parser and the executable's folder.
#include "host/cmdline.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/file_atomic.h"
#include "host/config.h"
#include "runtime/coverage.h"
#include "services/host_log.h"

namespace {

// Plain text with no link to cli_parse: an option added or renamed there has to be changed here
// too.
const char* const kUsageLines[] = {
    "  <rom>                 ROM to run. Optional: the launcher or a",
    "                        cached rom.cfg supplies one otherwise.",
    "  --rom <path>          the same thing under a flag, for callers",
    "                        that build a command line programmatically.",
    "  --no-launcher         boot straight into the game.",
    "  --launcher            force the launcher even with a ROM given.",
    "  --config <path>       use this config.ini instead of anchoring to",
    "                        the executable's directory; a missing file",
    "                        is not created, and the start is the one a",
    "                        generated config.ini gives.",
    "  --expose-coverage-mod show the optional Coverage Capture mod.",
    "  --coverage-capture=on|off override capture for this run.",
    "  --paused              start paused (p resumes); skips the launcher.",
    "  --script <path>       run an input script; skips the launcher.",
    "  --framedump <dir>     write each frame's work RAM",
    "                        (frame_NNNNNN_wram.bin) and a summary",
    "                        (frame_NNNNNN.json) to this directory, NNNNNN",
    "                        the frame number; VANTOR_FRAMEDUMP_PIXELS=1",
    "                        adds its picture (.bmp). Skips the launcher.",
    "  --resume-state <path> load this save state before the first frame,",
    "                        then delete it: the state a restart carries",
    "                        over (nothing in this program passes it).",
    "  --help, -h            this message.",
    "",
    "To quit, close the game window (or press Ctrl+C in the terminal);",
    "no key quits.",
};

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Folder of the executable is unknown when exe_dir fell back to ".".
bool folder_unknown(const char* dir) {
  // A path beginning with "./" counts as unknown as well, since exe_dir's fallback is "./" with
  // its separator.
  return strcmp(dir, ".") == 0 || strncmp(dir, "./", 2) == 0 || strncmp(dir, ".\\", 2) == 0;
}


// A null or empty program name prints as "<game>". The extra text is written as it stands, so it
// must bring its own line breaks.
void print_usage_to(FILE* out, const char* program, const char* extra) {
  fprintf(out, "usage: %s [options] [<rom>]\n\n", program && *program ? program : "<game>");
  for (const char* line : kUsageLines) fprintf(out, "%s\n", line);
  if (extra && *extra) fputs(extra, out);
}

}  // namespace

void cli_print_usage(const char* program, const char* extra) { print_usage_to(stderr, program, extra); }

// Requested help goes to standard output; usage shown after an error goes to standard error.
void cli_print_help(const char* program) { print_usage_to(stdout, program, nullptr); }

// Takes the options it knows out of argv and closes the gaps in place, so that afterwards *argc
// and argv hold the program name and whatever was not recognised. cli_reject_unknown can then
// judge the rest. False means an error was already printed.
bool cli_parse(int* argc, char** argv, CliOptions* o) {
  memset(o, 0, sizeof *o);
  // -1 stands for "not given", which the zero from memset could not tell from "off".
  o->coverage_capture = -1;
  const char* program = *argc > 0 ? argv[0] : nullptr;
  const char* positional = nullptr;
  const char* flag_rom = nullptr;
  int kept = *argc > 0 ? 1 : 0;

  struct PathOption {
    const char* name;
    const char** slot;
  };
  const PathOption path_options[] = {
      {"--rom", &flag_rom}, {"--config", &o->config}, {"--script", &o->script},
      {"--framedump", &o->framedump}, {"--resume-state", &o->resume_state},
  };

  for (int i = 1; i < *argc; i++) {
    const char* a = argv[i];
    if (!a) continue;
    if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
      o->help = 1;
    } else if (strcmp(a, "--no-launcher") == 0) {
      o->no_launcher = 1;
    } else if (strcmp(a, "--launcher") == 0) {
      o->launcher = 1;
    } else if (strcmp(a, "--paused") == 0) {
      o->paused = 1;
    } else if (strcmp(a, "--expose-coverage-mod") == 0) {
      o->expose_coverage_mod = 1;
    } else if (strncmp(a, "--coverage-capture=", 19) == 0) {
      const char* v = a + 19;
      if (strcmp(v, "on") == 0) {
        o->coverage_capture = 1;
      } else if (strcmp(v, "off") == 0) {
        o->coverage_capture = 0;
      } else {
        fprintf(stderr, "--coverage-capture requires on or off\n");
        return false;
      }
    } else {
      const PathOption* match = nullptr;
      for (const PathOption& p : path_options)
        if (strcmp(a, p.name) == 0) match = &p;
      // The argument after a path option is taken as it is, even when it starts with a dash, and a
      // repeated option keeps its last path.
      if (match) {
        if (i + 1 >= *argc || !argv[i + 1]) {
          fprintf(stderr, "%s requires a path\n\n", a);
          cli_print_usage(program, nullptr);
          return false;
        }
        *match->slot = argv[++i];
      } else if (!positional && a[0] && a[0] != '-') {
        // Only the first argument without a dash becomes the ROM; a second one stays in argv.
        positional = a;
      } else {
        // kept never exceeds i, so this cannot overwrite an argument that has not been looked at
        // yet.
        argv[kept++] = argv[i];
      }
    }
  }
  // If nothing was removed this writes the slot at the old *argc, so argv needs that extra entry,
  // as the one given to main has.
  argv[kept] = nullptr;
  *argc = kept;

  // Help ends the parse before the launcher check, so o->rom stays null, paths stay as typed and
  // no coverage override is set.
  if (o->help) return true;
  if (o->launcher && o->no_launcher) {
    fprintf(stderr, "--launcher and --no-launcher are mutually exclusive\n\n");
    cli_print_usage(program, nullptr);
    return false;
  }
  // The comparison is on the text as typed, before either path is made absolute; the flag wins in
  // either case.
  if (flag_rom && positional && strcmp(flag_rom, positional) != 0)
    fprintf(stderr, "note: --rom %s overrides the positional ROM %s\n", flag_rom, positional);
  o->rom = flag_rom ? flag_rom : positional;

  // Paths are made absolute now because startup_anchor_working_dir may change the directory later.
  // The order here fixes which o->paths entry each option uses. The pointers then lead into *o
  // itself, so a copied CliOptions would still point at the original. If the conversion fails, the
  // typed text stays.
  const char** slots[5] = {&o->rom, &o->config, &o->script, &o->framedump, &o->resume_state};
  for (int i = 0; i < 5; i++)
    if (*slots[i] && path_make_absolute(*slots[i], o->paths[i], kCliPathSize)) *slots[i] = o->paths[i];

  coverage_set_overrides(o->expose_coverage_mod, -1, o->coverage_capture);
  return true;
}

// Meant for the arguments cli_parse left behind. A lone "-" and words without a dash pass; only a
// dash followed by something is refused.
bool cli_reject_unknown(int argc, char** argv, const char* program, const char* extra) {
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (a && a[0] == '-' && a[1]) {
      fprintf(stderr, "unknown option: %s\n\n", a);
      cli_print_usage(program, extra);
      return false;
    }
  }
  return true;
}

namespace {

// recorded together with an empty path means the lookup was made and failed, which stops later
// callers from trying again.
struct RecordedExePath {
  bool recorded;
  char path[kCliPathSize];  // empty: unknown
};
RecordedExePath g_exe_path;

// Refuses rather than truncates: a text of size characters or more leaves no room for the
// terminator and gives false, as does an empty one.
bool copy_if_fits(const char* text, char* buffer, u32 size) {
  const size_t n = strlen(text);
  if (n == 0 || n >= size) return false;
  memcpy(buffer, text, n + 1);
  return true;
}

bool read_exe_link(char* buffer, u32 size) {
  char path[1024];
  // readlink adds no terminator, hence the byte held back. A result that fills the remaining 1023
  // bytes may have been cut, so the next line treats it as a failure.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0 || (size_t)n >= sizeof path - 1) return false;
  path[n] = 0;
  return copy_if_fits(path, buffer, size);
}

}  // namespace

// Both exe_module_path and exe_path_record call through this pointer, so a replacement serves
// both, but only until a path has been recorded.
bool (*exe_link_reader)(char* buffer, u32 size) = read_exe_link;

// Once exe_path_record has run, its answer is final, even if it is "unknown"; before that each
// call asks the link reader again.
bool exe_module_path(char* buffer, u32 size) {
  if (!buffer || size == 0) return false;
  if (g_exe_path.recorded) return copy_if_fits(g_exe_path.path, buffer, size);
  return exe_link_reader(buffer, size);
}

// A bare name without a separator was found through the shell's search path and says nothing about
// the folder, so it is refused.
bool exe_path_from_argv0(const char* argv0, char* buffer, u32 size) {
  if (!argv0 || !strpbrk(argv0, "/\\")) return false;
  return path_make_absolute(argv0, buffer, size);
}

// Only the first call's argv0 counts. A relative one makes sense only in the directory the program
// started from, so call this before anything changes directory. The returned pointer leads to
// static storage; null means unknown.
const char* exe_path_record(const char* argv0) {
  RecordedExePath& e = g_exe_path;
  if (!e.recorded) {
    // The link is preferred and argv0 is the fallback. When both fail the buffer is emptied, as a
    // failed attempt may have left text in it.
    if (!exe_link_reader(e.path, sizeof e.path) && !exe_path_from_argv0(argv0, e.path, sizeof e.path)) e.path[0] = 0;
    e.recorded = true;
  }
  return e.path[0] ? e.path : nullptr;
}

// Gives the folder with its trailing separator, so callers can append a name directly:
// "/opt/game/run" becomes "/opt/game/". If the path is unknown or does not fit, the result is
// "./".
void exe_dir(char* buffer, u32 size) {
  if (!buffer || size == 0) return;
  char path[1024];
  if (exe_module_path(path, sizeof path)) {
    char* cut = nullptr;
    for (char* p = path; *p; p++)
      if (is_separator(*p)) cut = p;
    // cut - path + 1 is the length including the separator, 10 for "/opt/game/", and the strict
    // comparison leaves room for the terminator.
    if (cut && (u32)(cut - path + 1) < size) {
      cut[1] = 0;
      snprintf(buffer, size, "%s", path);
      return;
    }
  }
  snprintf(buffer, size, "./");
}

// Changes the working directory only if the executable's folder is known and writable. On false
// the process is still where it was, and startup_anchor_working_dir goes on to search for
// config.ini.
bool launcher_anchor_exe_dir() {
  char dir[1024];
  exe_dir(dir, sizeof dir);
  if (folder_unknown(dir)) return false;
  if (!file_folder_writable(dir, nullptr)) {
    fprintf(stderr,
            "[Launcher] Executable directory '%s' is not writable; config and saves stay in the current directory.\n",
            dir);
    return false;
  }
  if (chdir(dir) != 0) {
    fprintf(stderr, "[Launcher] Could not change directory to '%s'.\n", dir);
    return false;
  }
  fprintf(stderr, "[Launcher] Config/saves anchored to '%s'.\n", dir);
  return true;
}

bool exe_base_name(char* buffer, u32 size) {
  char path[1024];
  if (!buffer || size == 0 || !exe_module_path(path, sizeof path)) return false;
  const char* name = path;
  for (const char* p = path; *p; p++)
    if (is_separator(*p)) name = p + 1;
  size_t n = strlen(name);
  // The suffix is dropped in any letter case, "Game.EXE" giving "Game", and before the size check,
  // so it takes no room in the buffer.
  if (n >= 4 && strcasecmp(name + n - 4, ".exe") == 0) n -= 4;
  if (n >= size) return false;
  memcpy(buffer, name, n);
  buffer[n] = 0;
  return true;
}

bool exe_relative_path(const char* name, char* buffer, u32 size) {
  if (!name || !buffer || size == 0) return false;
  char dir[1024];
  exe_dir(dir, sizeof dir);
  // Fails instead of returning a path relative to the working directory, which could name a
  // different file.
  if (folder_unknown(dir)) return false;
  // snprintf returns the length it wanted, so a value of size or more means the path was cut. A
  // negative result becomes a huge u32 and fails too.
  return (u32)snprintf(buffer, size, "%s%s", dir, name) < size;
}

namespace {

// Cuts a folder path at its last separator; false when it has none.
bool parent_folder(char* path) {
  char* cut = nullptr;
  for (char* p = path; *p; p++)
    if (is_separator(*p)) cut = p;
  if (!cut) return false;
  // "/etc" becomes "/" and not an empty string; "/" itself stays unchanged and still counts as
  // success.
  if (cut == path) cut[1] = 0;  // the root keeps its separator
  else *cut = 0;
  return true;
}

bool readable(const char* path) { return file_readable(path); }

// The reason a file cannot be read; 0 when it can.
int read_error(const char* path) {
  FILE* f = file_open_read(path);
  if (f) {
    fclose(f);
    return 0;
  }
  // errno must be read directly after the failed open. EIO fills in when errno is 0, so that a
  // failure can never look like success.
  return errno ? errno : EIO;
}

// Creates a new file, whole or not at all (a kill during the write leaves
// no cut file at the name): an existing one, or a link, is never replaced.
bool write_text_file(const char* path, const char* text) {
  return file_publish_new(path, text, strlen(text)) == FilePublish::ok;
}

}  // namespace

// Looks in the working directory and at most two folders above it, and moves to the one where
// config.ini is found, so that later relative opens reach it.
bool config_dir_search() {
  char candidate[1024];
  if (!getcwd(candidate, sizeof candidate)) return false;
  for (int i = 0; i < 3; i++) {
    char probe[1100];
    // The root is replaced by an empty string, which gives "/config.ini" and not "//config.ini".
    snprintf(probe, sizeof probe, "%s/config.ini", strcmp(candidate, "/") == 0 ? "" : candidate);
    if (readable(probe)) {
      if (i > 0 && chdir(candidate) == 0) printf("Found config.ini in %s\n", candidate);
      return true;
    }
    // No step up after the third probe, as nothing would look there: from /a/b/c the folders tried
    // are /a/b/c, /a/b and /a.
    if (i < 2 && !parent_folder(candidate)) break;
  }
  return false;
}

void config_generate_if_missing(const char* program_path) {
  // Only a missing file is generated: one that exists but cannot be read
  // (no permission, a FIFO, a folder) is the user's and stays as it is; the
  // reader says so and the defaults in memory are used.
  if (read_error("config.ini") == ENOENT) {
    if (write_text_file("config.ini", config_default_text())) {
      printf("[config.ini] Generated config.ini in the anchored directory\n");
    } else if (program_path) {
      const char* cut = nullptr;
      for (const char* p = program_path; *p; p++)
        if (is_separator(*p)) cut = p;
      size_t folder_len = cut ? (size_t)(cut - program_path) : 0;
      // 12 is the length of "/config.ini" plus the terminator.
      if (cut && folder_len + 12 < 1024) {
        char folder[1024], path[1100];
        memcpy(folder, program_path, folder_len);
        folder[folder_len] = 0;
        snprintf(path, sizeof path, "%s/config.ini", folder);
        if (write_text_file(path, config_default_text())) {
          printf("[config.ini] Generated %s\n", path);
          // The reader opens config.ini by its relative name, so the working directory has to
          // follow the file to the program's folder.
          if (chdir(folder) != 0) fprintf(stderr, "Warning: could not chdir to %s\n", folder);
        } else {
          fprintf(stderr, "Warning: could not write default config.ini to %s\n", path);
        }
      }
    }
  }
}

// Run this after cli_parse, which makes the command-line paths absolute; the directory may change
// here up to the last step.
void startup_anchor_working_dir(const char* program_path) {
  bool anchored = launcher_anchor_exe_dir();
  // The search is only a fallback: a writable executable folder wins even when it has no
  // config.ini, and the next step then creates one there.
  if (!anchored) config_dir_search();
  config_generate_if_missing(program_path);
  char cwd[1024];
  host_log("config dir anchored: %s (exe-dir anchor: %s)", getcwd(cwd, sizeof cwd) ? cwd : "(unknown)",
           anchored ? "ok" : "declined");
}
