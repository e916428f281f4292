// host/codegen_setup.cpp — finding the project tree, the toolchain pack and
// the tools; installing a pack; the update check.
#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/env.h"
#include "base/file_atomic.h"
#include "host/cmdline.h"
#include "host/codegen.h"
#include "host/codegen_internal.h"
#include "host/platform.h"
#include "runtime/digest.h"

// Finds a project checkout and the build tools for it, can install a cmake/clang pack, and fills
// the launcher's fields from the result. codegen_setup is the entry: it resets g_codegen, stores
// the description, looks for the project root, probes the tools and then hands out callbacks for
// installing, update checks, generating and rebuilding. The probe, the install and the update
// check meet in codegen_apply_toolchain_env, which records the pack in g_codegen and changes this
// process's environment so that child processes inherit it. The description and the executable's
// folder must be stored before the root search, which reads both. External programs are started
// through posix_spawn with an argument vector and waited for.
extern char** environ;

// While these are null, a download install is refused with a message and codegen_update_check
// returns false; installing from a local zip still works.
CodegenSources g_codegen_sources = {nullptr, nullptr, nullptr};
// Shared by the functions below. codegen_setup clears it whole, while codegen_probe_tools rewrites
// only the pack, cmake and python paths.
CodegenState g_codegen;

namespace {

// An empty string counts as not given, so a description may leave a field null or "" to get the
// default.
const char* or_default(const char* text, const char* fallback) { return text && *text ? text : fallback; }


// stat follows symbolic links, so a link to a folder passes too.
bool is_dir(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The regular-file test matters because folders usually carry the execute bit and would pass
// access() alone.
bool is_executable(const char* path) { return platform_is_regular_file(path) && access(path, X_OK) == 0; }

// Text that is too long is cut without notice, and null becomes "". Where a cut path would matter,
// codegen_join_path reports it instead.
void copy(char* out, u32 size, const char* text) { snprintf(out, size, "%s", text ? text : ""); }

// A null buffer or a size of 0 means the caller wants no message, as codegen_toolchain_ready does.
void set_error(char* error, u32 size, const char* text) {
  if (error && size) snprintf(error, size, "%s", text);
}

// The parent of a folder; false when none can be formed.
bool parent_of(char* path) {
  // Works in place. Trailing slashes go first, otherwise the parent of "/a/b/" would come out as
  // "/a/b" instead of "/a".
  size_t n = strlen(path);
  while (n > 1 && path[n - 1] == '/') path[--n] = 0;
  char* slash = strrchr(path, '/');
  if (!slash) return false;
  // The slash is the root itself: "/a" becomes "/", and "/" has no parent, which ends the climb in
  // search_up.
  if (slash == path) {
    if (path[1] == 0) return false;
    path[1] = 0;
    return true;
  }
  *slash = 0;
  return true;
}

// Tests the start folder and at most seven of its parents; out is written only on a hit.
bool search_up(const char* start, char* out, u32 size) {
  char folder[kCodegenPathSize];
  copy(folder, sizeof folder, start);
  for (int i = 0; i < 8; i++) {
    if (codegen_is_project_root(folder)) {
      copy(out, size, folder);
      return true;
    }
    if (!parent_of(folder)) break;
  }
  return false;
}

// The last argument makes setenv replace a value the user had already set.
void set_env(const char* name, const char* value) { setenv(name, value, 1); }

// The leading decimal number of a version part, advancing past it.
long version_part(const char** p) {
  // Without a digit the part is 0 and the pointer stays put, so "1." compares equal to "1.0".
  long v = 0;
  while (**p >= '0' && **p <= '9') v = v * 10 + (*(*p)++ - '0');
  return v;
}

// SHA-256 of a file, read in blocks with the standard padding.
bool sha256_file(const char* path, u8 digest[32]) {
  FILE* f = file_open_read(path);
  if (!f) return false;
  // The initial hash state that the SHA-256 standard prescribes; sha256_block updates it in place.
  u32 state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  u8 block[64];
  u64 total = 0;
  size_t n;
  // Only full 64-byte blocks are hashed here. The short read that ends the loop leaves its n bytes
  // (0 to 63) in block for the padding step.
  while ((n = fread(block, 1, sizeof block, f)) == sizeof block) {
    sha256_block(state, block);
    total += n;
  }
  // A short read means either end of file or a failure; without this check a read error would
  // yield the digest of a truncated file. It has to come before fclose.
  bool ok = !ferror(f);
  fclose(f);
  if (!ok) return false;
  total += n;
  u8 tail[128] = {};
  memcpy(tail, block, n);
  tail[n] = 0x80;
  // The padding needs one 0x80 byte and an 8-byte length. With n = 55 that makes exactly 64 and
  // fits one block; with n = 56 it makes 65, so a second block is needed.
  size_t tail_len = n + 1 + 8 <= 64 ? 64 : 128;
  // The length is counted in bits and stored big-endian in the last eight bytes: a 3-byte file
  // gives 24, so the final byte is 0x18 and the seven before it are 0.
  u64 bits = total * 8;
  for (int i = 0; i < 8; i++) tail[tail_len - 1 - i] = (u8)(bits >> (8 * i));
  sha256_block(state, tail);
  if (tail_len == 128) sha256_block(state, tail + 64);
  // Each state word is written highest byte first, the order in which SHA-256 digests are
  // published.
  for (int i = 0; i < 8; i++)
    for (int b = 0; b < 4; b++) digest[i * 4 + b] = (u8)(state[i] >> (24 - 8 * b));
  return true;
}

void progress(CodegenProgress cb, void* user, float fraction, const char* text) {
  if (cb) cb(user, fraction, text);
}

// Deletes depth first and treats a path that does not exist as success, so callers can clear a
// folder without checking for it.
bool remove_tree(const char* path) {
  struct stat st;
  // lstat, not stat: a symbolic link is unlinked itself, and the folder it points to keeps its
  // contents.
  if (lstat(path, &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return unlink(path) == 0;
  if (DIR* d = opendir(path)) {
    while (dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
      char child[kCodegenPathSize];
      // A child that cannot be removed, or whose path does not fit, is not reported here; it
      // leaves the folder non-empty, so the rmdir below fails and gives the result.
      if (codegen_join_path(child, sizeof child, path, e->d_name)) remove_tree(child);
    }
    closedir(d);
  }
  return rmdir(path) == 0;
}

}  // namespace

// ---- Paths and processes ----------------------------------------------------------------

bool codegen_join_path(char* out, u32 size, const char* folder, const char* name) {
  // With a null or empty folder the name is taken alone, which lets callers use this as a copy
  // that reports truncation.
  int n = folder && *folder ? snprintf(out, size, "%s/%s", folder, name) : snprintf(out, size, "%s", name);
  // snprintf returns the length the whole text needs, without the terminator. For size 8,
  // "abc/defg" needs 8 and is refused, since its last character was cut.
  return n >= 0 && (u32)n < size;
}

// Creates the parents from the top down by ending the string at one slash after another. The mkdir
// results are ignored because existing folders fail too; the closing is_dir decides.
bool codegen_mkdir_p(const char* path) {
  char partial[kCodegenPathSize];
  copy(partial, sizeof partial, path);
  // Starts after the first character so that the leading slash of an absolute path does not
  // produce an empty name.
  for (char* p = partial + 1; *p; p++) {
    if (*p != '/') continue;
    *p = 0;
    mkdir(partial, 0755);
    *p = '/';
  }
  mkdir(partial, 0755);
  return is_dir(path);
}

// Returns the first match in PATH order, so a folder added by codegen_path_prepend wins over the
// system's.
bool codegen_path_search(const char* name, char* out, u32 size) {
  const char* path = getenv("PATH");
  if (!path) return false;
  char folder[kCodegenPathSize];
  for (const char* p = path;;) {
    const char* end = strchr(p, ':');
    size_t n = end ? (size_t)(end - p) : strlen(p);
    // Empty entries are skipped, so the working directory is not searched for them as a shell
    // would do. Entries too long for the buffer are skipped as well.
    if (n && n < sizeof folder) {
      memcpy(folder, p, n);
      folder[n] = 0;
      char candidate[kCodegenPathSize];
      if (codegen_join_path(candidate, sizeof candidate, folder, name) && is_executable(candidate)) {
        copy(out, size, candidate);
        return true;
      }
    }
    if (!end) return false;
    p = end + 1;
  }
}

// The -1 leaves the child on this process's own standard output.
bool codegen_run_wait(const char* const* argv, const char* folder, int* exit_code) {
  return codegen_spawn(argv, folder, -1, exit_code);
}

// True means only that the child was started and waited for; success has to be read from
// exit_code. A child ended by a signal gives 128 plus the signal number, so signal 9 is reported
// as 137. When the program cannot be found or started, exit_code is left untouched.
bool codegen_spawn(const char* const* argv, const char* folder, int stdout_fd, int* exit_code) {
  char program[kCodegenPathSize];
  if (strchr(argv[0], '/')) copy(program, sizeof program, argv[0]);
  else if (!codegen_path_search(argv[0], program, sizeof program)) return false;
  pid_t pid = 0;
  if (!codegen_spawn_child(program, argv, folder, stdout_fd, &pid)) return false;
  int status = 0;
  // A signal arriving in this process can interrupt the wait; giving up there would leave the
  // child unreaped and status without a result.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return true;
}

// The child gets the argument vector as it is: no shell ever reads it.
bool codegen_spawn_child(const char* program, const char* const* argv, const char* folder, int stdout_fd,
                         pid_t* pid) {
  // Starts the child without waiting. On success the caller owns the pid and has to collect it
  // with waitpid, as codegen_spawn does.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  // The folder change takes place in the child, so this process and its relative paths are
  // unaffected.
  if (folder && *folder) posix_spawn_file_actions_addchdir_np(&actions, folder);
  int rc = posix_spawn(pid, program, &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number directly instead of setting errno, so 0 is the success
  // value.
  return rc == 0;
}

// ---- Project and pack -------------------------------------------------------------------

bool codegen_is_project_root(const char* folder) {
  // A root must hold both the generator script and the marker file. Without a description the
  // default names are used.
  const CodegenDesc* d = g_codegen.desc;
  char script[kCodegenPathSize], marker[kCodegenPathSize];
  const char* script_name = or_default(d ? d->generator_script : nullptr, "vantor/vantor_cli.py");
  const char* marker_name = or_default(d ? d->marker_file : nullptr, "recomp/bank00.cfg");
  return codegen_join_path(script, sizeof script, folder, script_name) && platform_is_regular_file(script) &&
         codegen_join_path(marker, sizeof marker, folder, marker_name) && platform_is_regular_file(marker);
}

bool codegen_find_project_root(char* out, u32 size) {
  const CodegenDesc* d = g_codegen.desc;
  // The variable comes first, then the working directory and its parents, then the executable's
  // folder and its parents. The variable has to name the root itself; a value that does not is
  // passed over, and the search goes on.
  const char* variable = getenv(or_default(d ? d->root_variable : nullptr, "VANTOR_PROJECT_ROOT"));
  if (variable && *variable && codegen_is_project_root(variable)) {
    copy(out, size, variable);
    return true;
  }
  char cwd[kCodegenPathSize];
  if (getcwd(cwd, sizeof cwd) && search_up(cwd, out, size)) return true;
  return g_codegen.exe_dir[0] && search_up(g_codegen.exe_dir, out, size);
}

// The one test for a pack in this code: bin/cmake below the folder is a regular file. Compiler and
// Python are looked for separately.
static bool codegen_pack_has_cmake(const char* folder) {
  char cmake[kCodegenPathSize];
  return codegen_join_path(cmake, sizeof cmake, folder, "bin/cmake") && platform_is_regular_file(cmake);
}

// Accepts the folder itself or a direct subfolder, no deeper. The tool variable and the cache
// folders can therefore name either a pack or a folder of packs.
bool codegen_find_pack_in(const char* folder, char* out, u32 size) {
  if (!folder || !*folder || !is_dir(folder)) return false;
  if (codegen_pack_has_cmake(folder)) {
    copy(out, size, folder);
    return true;
  }
  char sub[kCodegenPathSize];
  // The names the installer uses: a download goes to "latest", a chosen zip to "offline". With
  // both present, the downloaded pack is found first.
  for (const char* name : {"latest", "offline"}) {
    if (codegen_join_path(sub, sizeof sub, folder, name) && codegen_pack_has_cmake(sub)) {
      copy(out, size, sub);
      return true;
    }
  }
  DIR* d = opendir(folder);
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    // The two fixed names were tried above. Among the rest the first hit wins, in whatever order
    // readdir delivers them.
    if (e->d_name[0] == '.' || strcmp(e->d_name, "latest") == 0 || strcmp(e->d_name, "offline") == 0) continue;
    if (codegen_join_path(sub, sizeof sub, folder, e->d_name) && codegen_pack_has_cmake(sub)) {
      copy(out, size, sub);
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

// Lists the possible cache folders, most preferred first, without creating them or checking that
// they exist. Returns how many entries of out were filled, never more than max.
int codegen_cache_dirs(char out[][kCodegenPathSize], int max) {
  struct Candidate {
    const char* variable;
    const char* suffix;
  };
  // The order is the priority. A null suffix means the variable holds the complete cache path; the
  // others name a base folder, so XDG_DATA_HOME=/d gives /d/kelmar/toolchains/cmake-clang-v1.
  static const Candidate candidates[] = {
      {"KELMAR_TOOLCHAIN_CACHE", nullptr},
      {"KELMAR_DATA_HOME", "toolchains/cmake-clang-v1"},
      {"LOCALAPPDATA", "kelmar/toolchains/cmake-clang-v1"},
      {"XDG_DATA_HOME", "kelmar/toolchains/cmake-clang-v1"},
      {"HOME", ".local/share/kelmar/toolchains/cmake-clang-v1"},
  };
  int count = 0;
  for (const Candidate& c : candidates) {
    const char* value = getenv(c.variable);
    if (!value || !*value || count >= max) continue;
    // A path that does not fit leaves count alone, so the next candidate reuses its slot and the
    // list has no gaps.
    if (c.suffix ? codegen_join_path(out[count], kCodegenPathSize, value, c.suffix)
                 : codegen_join_path(out[count], kCodegenPathSize, nullptr, value))
      count++;
  }
  return count;
}

// The folder for writing is the first candidate only: if it cannot be created, the call fails and
// does not move on to the next. Reading, in codegen_find_toolchain, goes through the whole list.
bool codegen_cache_dir(char* out, u32 size) {
  char dirs[5][kCodegenPathSize];
  if (codegen_cache_dirs(dirs, 5) < 1) return false;
  codegen_mkdir_p(dirs[0]);
  if (!is_dir(dirs[0])) return false;
  copy(out, size, dirs[0]);
  return true;
}

// Order: the environment variable, "toolchain" beside the executable, "toolchain" in the project
// root, then the caches. codegen_apply_toolchain_env writes its result back into that variable, so
// later calls find the same pack first for as long as it has bin/cmake.
bool codegen_find_toolchain(char* out, u32 size) {
  char candidate[kCodegenPathSize];
  if (codegen_find_pack_in(getenv("KELMAR_TOOLCHAIN_DIR"), out, size)) return true;
  if (g_codegen.exe_dir[0] && codegen_join_path(candidate, sizeof candidate, g_codegen.exe_dir, "toolchain") &&
      codegen_find_pack_in(candidate, out, size))
    return true;
  if (g_codegen.root[0] && codegen_join_path(candidate, sizeof candidate, g_codegen.root, "toolchain") &&
      codegen_find_pack_in(candidate, out, size))
    return true;
  char dirs[5][kCodegenPathSize];
  int n = codegen_cache_dirs(dirs, 5);
  for (int i = 0; i < n; i++)
    if (codegen_find_pack_in(dirs[i], out, size)) return true;
  return false;
}

void codegen_path_prepend(const char* folder) {
  const char* path = getenv("PATH");
  if (path && strstr(path, folder)) return;
  // The 2 covers the colon and the terminator: "/p/bin" (6) before "/usr/bin" (8) needs 16 bytes.
  size_t n = strlen(folder) + (path ? strlen(path) : 0) + 2;
  char* joined = static_cast<char*>(malloc(n));
  if (!joined) return;
  if (path && *path) snprintf(joined, n, "%s:%s", folder, path);
  else snprintf(joined, n, "%s", folder);
  set_env("PATH", joined);
  // setenv keeps its own copy of the value, so the buffer can go.
  free(joined);
}

// Without a pack this returns early and leaves g_codegen.pack as it was, which is why callers that
// need a fresh answer clear that field first.
void codegen_apply_toolchain_env() {
  char pack[kCodegenPathSize];
  if (!codegen_find_toolchain(pack, sizeof pack)) return;
  copy(g_codegen.pack, sizeof g_codegen.pack, pack);
  char p[kCodegenPathSize];
  // Prepended in reverse, so the pack's bin ends up first.
  for (const char* sub : {"python", "python/bin"})
    if (codegen_join_path(p, sizeof p, pack, sub) && is_dir(p)) codegen_path_prepend(p);
  if (codegen_join_path(p, sizeof p, pack, "bin")) codegen_path_prepend(p);
  // Lets child processes see the pack, and makes it the first place the next search looks.
  set_env("KELMAR_TOOLCHAIN_DIR", pack);
  // CC and CXX are replaced only when the pack really brings that compiler; otherwise the user's
  // own values stand.
  if (codegen_join_path(p, sizeof p, pack, "bin/clang") && platform_is_regular_file(p)) set_env("CC", p);
  if (codegen_join_path(p, sizeof p, pack, "bin/clang++") && platform_is_regular_file(p)) set_env("CXX", p);
  if (codegen_join_path(p, sizeof p, pack, "deps/lib/cmake/SDL3") && is_dir(p)) set_env("SDL3_DIR", p);
  // The header proves that zlib is there, but the variable takes the folder above it, so p is
  // formed a second time as "deps" before it is used.
  if (codegen_join_path(p, sizeof p, pack, "deps/include/zlib.h") && platform_is_regular_file(p) &&
      codegen_join_path(p, sizeof p, pack, "deps"))
    set_env("ZLIB_ROOT", p);
  // Tells Python to leave out the user's own site-packages, so modules installed there cannot mix
  // with the pack's.
  set_env("PYTHONNOUSERSITE", "1");
}

// Fills the pack, cmake and python paths and checks that some C compiler exists, preferring the
// pack throughout. It stops at the first missing tool and names it in error; paths found before
// that stay set.
bool codegen_probe_tools(char* error, u32 error_size) {
  g_codegen.pack[0] = 0;
  codegen_apply_toolchain_env();
  const char* pack = g_codegen.pack;
  char p[kCodegenPathSize];
  // Cleared so that a tool removed since the last probe does not survive as a stale path.
  g_codegen.cmake[0] = g_codegen.python[0] = 0;
  if (pack[0]) {
    // No second file test: a folder counts as a pack only if its bin/cmake was found.
    codegen_join_path(g_codegen.cmake, sizeof g_codegen.cmake, pack, "bin/cmake");
    // Possible places of the interpreter inside a pack; the first that exists is used, and with
    // none the search below takes over.
    for (const char* python : {"python/bin/python3", "python/python", "python/python3"}) {
      if (codegen_join_path(p, sizeof p, pack, python) && platform_is_regular_file(p)) {
        copy(g_codegen.python, sizeof g_codegen.python, p);
        break;
      }
    }
  }
  if (!g_codegen.cmake[0]) {
    // Consulted only when no pack supplied cmake. A value that is not a regular file, such as a
    // bare command name, falls through to the PATH search.
    const char* env = getenv("CMAKE");
    if (env && platform_is_regular_file(env)) copy(g_codegen.cmake, sizeof g_codegen.cmake, env);
    else if (!codegen_path_search("cmake", g_codegen.cmake, sizeof g_codegen.cmake)) {
      set_error(error, error_size, "cmake was not found (no toolchain pack, none on PATH).");
      return false;
    }
  }
  if (!g_codegen.python[0]) {
    const char* env = getenv("PYTHON");
    // As for cmake, with "python3" tried before "python" because the plain name may be missing or
    // mean another version.
    if (env && platform_is_regular_file(env)) copy(g_codegen.python, sizeof g_codegen.python, env);
    else if (!codegen_path_search("python3", g_codegen.python, sizeof g_codegen.python) &&
             !codegen_path_search("python", g_codegen.python, sizeof g_codegen.python)) {
      set_error(error, error_size, "python3 was not found (no toolchain pack, none on PATH).");
      return false;
    }
  }
  // Only the presence of a compiler is checked; its path is not stored.
  if (pack[0] && codegen_join_path(p, sizeof p, pack, "bin/clang") && platform_is_regular_file(p)) return true;
  for (const char* cc : {"cc", "clang", "gcc"})
    if (codegen_path_search(cc, p, sizeof p)) return true;
  set_error(error, error_size, "No C compiler found (toolchain pack incomplete?).");
  return false;
}

// More than a query: each call probes again, rewriting the tool paths in g_codegen and possibly
// the environment.
bool codegen_toolchain_ready() { return codegen_probe_tools(nullptr, 0); }

// ---- Install, download, extract ---------------------------------------------------------

bool codegen_sha256_file(const char* path, char hex[65]) {
  // hex needs 65 bytes, for 64 digits and the terminator.
  u8 digest[32];
  if (!sha256_file(path, digest)) return false;
  digest_to_hex(digest, 32, hex);
  return true;
}

bool codegen_download(const char* url, const char* dest, char* error, u32 error_size) {
  if (strlen(dest) >= 1400) {
    set_error(error, error_size, "Bad download destination.");
    return false;
  }
  char folder[kCodegenPathSize];
  copy(folder, sizeof folder, dest);
  // A bare file name has no parent to form, and then there is no folder to create.
  if (parent_of(folder)) codegen_mkdir_p(folder);
  // With the old file gone, a file found at dest afterwards must come from this run.
  unlink(dest);
  // -f makes curl exit with an error on HTTP failures instead of saving the error page as the
  // archive, and -L follows redirects.
  const char* argv[] = {"curl", "-fsSL", "--retry", "3", "--retry-delay", "2", "-o", dest, url, nullptr};
  int code = -1;
  bool started = codegen_run_wait(argv, nullptr, &code);
  if (!started || code != 0 || !platform_is_regular_file(dest)) {
    if (error && error_size)
      snprintf(error, error_size,
               "Toolchain download failed (curl exit %lu). Check your network, or pick a cmake-clang-v1 zip you "
               "downloaded.",
               (unsigned long)(started ? code : -1));
    return false;
  }
  return true;
}

// Extracts into a sibling folder first, and only a folder that holds a pack
// replaces the destination: a bad archive never costs the working pack.
bool codegen_extract_zip(const char* zip, const char* dest, char* error, u32 error_size) {
  if (!platform_is_regular_file(zip)) {
    if (error && error_size) snprintf(error, error_size, "Toolchain zip not found: %s", zip);
    return false;
  }
  char staging[kCodegenPathSize];
  if (snprintf(staging, sizeof staging, "%s.new", dest) >= (int)sizeof staging) {
    set_error(error, error_size, "Bad download destination.");
    return false;
  }
  // Clears what an interrupted earlier run may have left, so old and new files do not mix.
  remove_tree(staging);
  codegen_mkdir_p(staging);
  const char* tar[] = {"tar", "-xf", zip, "-C", staging, nullptr};
  const char* unzip[] = {"unzip", "-q", zip, "-d", staging, nullptr};
  // tar goes first, but not every tar reads zip files, so a failure there is not final and unzip
  // gets its turn.
  int code = -1;
  bool ok = codegen_run_wait(tar, nullptr, &code) && code == 0;
  if (!ok) ok = codegen_run_wait(unzip, nullptr, &code) && code == 0;
  if (!ok) {
    remove_tree(staging);
    set_error(error, error_size, "Failed to extract the toolchain zip (tar/unzip).");
    return false;
  }
  char pack[kCodegenPathSize];
  if (!codegen_find_pack_in(staging, pack, sizeof pack)) {
    remove_tree(staging);
    set_error(error, error_size, "The zip did not contain a cmake-clang-v1 pack (no bin/cmake).");
    return false;
  }
  // rename cannot replace a folder that has contents, so the old one goes first. Staging lies
  // beside dest, so the move normally stays within one file system and copies nothing.
  remove_tree(dest);
  if (rename(staging, dest) != 0) {
    remove_tree(staging);
    set_error(error, error_size, "Failed to extract the toolchain zip (tar/unzip).");
    return false;
  }
  return true;
}

// A given zip is used whatever the mode; without one, mode 0 refuses to download, and other modes
// fetch the configured archive. Modes other than 2 return at once when the tools already work,
// even if a zip was named; mode 2 always installs anew.
bool codegen_toolchain_install(int mode, const char* zip_path, char* error, u32 error_size,
                               CodegenProgress cb, void* user) {
  char probe_error[256] = {};
  if (mode != 2 && codegen_probe_tools(probe_error, sizeof probe_error)) return true;
  char cache[kCodegenPathSize];
  if (!codegen_cache_dir(cache, sizeof cache)) {
    set_error(error, error_size, "No writable toolchain cache (set KELMAR_TOOLCHAIN_CACHE).");
    return false;
  }
  char dest[kCodegenPathSize];
  if (zip_path && *zip_path) {
    progress(cb, user, 0.05f, "Installing toolchain from zip…");
    if (!codegen_join_path(dest, sizeof dest, cache, "offline") ||
        !codegen_extract_zip(zip_path, dest, error, error_size))
      return false;
  } else if (mode == 0) {
    if (error && error_size)
      snprintf(error, error_size,
               "No portable toolchain found. Enable download, pick a cmake-clang-v1 zip, or set "
               "KELMAR_TOOLCHAIN_DIR. (%s)",
               probe_error);
    return false;
  } else {
    const CodegenSources& s = g_codegen_sources;
    // Without a 64-digit checksum the download is not even started, since there would be nothing
    // to compare the archive with.
    if (!s.download_url || !*s.download_url || !s.sha256 || strlen(s.sha256) != 64) {
      set_error(error, error_size,
                "No toolchain download source is configured in this build; pick a cmake-clang-v1 zip or set "
                "KELMAR_TOOLCHAIN_DIR.");
      return false;
    }
    char zip[kCodegenPathSize], name[128];
    snprintf(name, sizeof name, "dl/%s", kCodegenPackZip);
    if (!codegen_join_path(zip, sizeof zip, cache, name)) {
      set_error(error, error_size, "Bad download destination.");
      return false;
    }
    progress(cb, user, 0.05f,
             mode == 2 ? "Downloading toolchain update…"
                       : "Downloading portable cmake/clang (this is large; one time per machine)…");
    if (!codegen_download(s.download_url, zip, error, error_size)) return false;
    // Downloaded tools run only when the archive is the configured one.
    char hex[65];
    // The comparison ignores case because the configured digits may be in capitals; an archive
    // that cannot be read is handled as a mismatch.
    if (!codegen_sha256_file(zip, hex) || strcasecmp(hex, s.sha256) != 0) {
      unlink(zip);
      set_error(error, error_size,
                "Toolchain download failed (checksum mismatch). Check your network, or pick a cmake-clang-v1 zip "
                "you downloaded.");
      return false;
    }
    progress(cb, user, 0.7f, "Unpacking toolchain…");
    bool ok = codegen_join_path(dest, sizeof dest, cache, "latest") && codegen_extract_zip(zip, dest, error, error_size);
    // The archive is dropped whether or not unpacking worked; a retry downloads it again.
    unlink(zip);
    if (!ok) return false;
  }
  progress(cb, user, 0.95f, "Checking toolchain…");
  // Probing again records the new paths and environment in g_codegen, and catches a pack that has
  // cmake but leaves no usable Python or compiler.
  if (!codegen_probe_tools(probe_error, sizeof probe_error)) {
    if (error && error_size) snprintf(error, error_size, "Toolchain installed but unusable: %s", probe_error);
    return false;
  }
  progress(cb, user, 1.0f, "Toolchain ready");
  return true;
}

// ---- Versions and JSON ------------------------------------------------------------------

bool codegen_version_older(const char* current, const char* latest) {
  // Compares part by part as numbers, not as text: for "v1.9" and "1.10" the first parts are equal
  // and 9 < 10, so the first is older. Equal versions give false.
  const char* a = current;
  const char* b = latest;
  if (*a == 'v' || *a == 'V') a++;
  if (*b == 'v' || *b == 'V') b++;
  for (;;) {
    long x = version_part(&a), y = version_part(&b);
    if (x != y) return x < y;
    bool more_a = *a == '.', more_b = *b == '.';
    // When one version ends, the one with more parts is the newer: "1.2" is older than "1.2.0".
    // Text after the number, as in "1.2-rc1", ends the comparison and is ignored.
    if (!more_a || !more_b) return !more_a && more_b;
    a++;
    b++;
  }
}

// A text scan, not a JSON parser: nesting is ignored, and the first occurrence of the name with a
// string value counts. A result longer than the buffer is cut to size - 1 bytes.
bool codegen_json_get_string(const char* json, const char* name, char* out, u32 size) {
  if (!json || !out || size == 0) return false;
  out[0] = 0;
  char key[128];
  if (snprintf(key, sizeof key, "\"%s\"", name) >= (int)sizeof key) return false;
  // The quoted name may also turn up as a value, as in "a":"version"; no colon follows it there,
  // so the search moves on.
  for (const char* at = strstr(json, key); at; at = strstr(at + 1, key)) {
    const char* p = at + strlen(key);
    // Blanks around the colon, as pretty-printed files have them.
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
    if (*p != ':') continue;
    p++;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
    if (*p != '"') continue;
    p++;
    u32 o = 0;
    while (*p && *p != '"' && o + 1 < size) {
      char c = *p++;
      if (c != '\\') {
        out[o++] = c;
        continue;
      }
      char e = *p ? *p++ : 0;
      switch (e) {
        case 'b': out[o++] = '\b'; break;
        case 'f': out[o++] = '\f'; break;
        case 'n': out[o++] = '\n'; break;
        case 'r': out[o++] = '\r'; break;
        case 't': out[o++] = '\t'; break;
        case 'u': {
          unsigned v = 0;
          int digits = 0;
          for (; digits < 4 && p[digits]; digits++) {
            char h = p[digits];
            int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
            if (d < 0) break;
            v = v * 16 + (unsigned)d;
          }
          if (digits == 4) {
            p += 4;
            out[o++] = v >= 32 && v <= 126 ? (char)v : '?';
          } else {
            out[o++] = '?';
          }
          break;
        }
        case 0: out[o++] = '?'; p--; break;
        // Quote, backslash and slash stand for themselves once the backslash is removed.
        default: out[o++] = e; break;
      }
    }
    out[o] = 0;
    // An empty string is reported like a missing one.
    return o > 0;
  }
  return false;
}

// True only when the release is newer than the installed pack; false covers both "up to date" and
// every failure on the way. current may already be filled when a later step fails.
bool codegen_update_check(char* current, u32 current_size, char* latest, u32 latest_size) {
  // Cleared first, because the call below leaves the old path standing when it finds no pack.
  g_codegen.pack[0] = 0;
  codegen_apply_toolchain_env();
  if (!g_codegen.pack[0]) return false;
  char path[kCodegenPathSize];
  if (!codegen_join_path(path, sizeof path, g_codegen.pack, "kelmar-toolchain.json")) return false;
  char text[4096] = {};
  FILE* f = file_open_read(path);
  if (!f) return false;
  size_t n = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  text[n] = 0;
  if (!codegen_json_get_string(text, "version", current, current_size)) return false;
  char cache[kCodegenPathSize], dl[kCodegenPathSize], json[kCodegenPathSize];
  const char* url = g_codegen_sources.release_url;
  if (!url || !*url || !codegen_cache_dir(cache, sizeof cache)) return false;
  if (!codegen_join_path(dl, sizeof dl, cache, "dl") || !codegen_join_path(json, sizeof json, dl, "latest.json"))
    return false;
  codegen_mkdir_p(dl);
  // The limits of 5 seconds to connect and 15 in total keep an unreachable server from holding up
  // the caller for long.
  const char* argv[] = {"curl", "-fsSL", "--connect-timeout", "5", "--max-time", "15", "-o", json, url, nullptr};
  int code = -1;
  if (!codegen_run_wait(argv, nullptr, &code) || code != 0) return false;
  char release[8192] = {};
  f = file_open_read(json);
  if (!f) return false;
  // Only the first 8191 bytes are looked at, so tag_name has to appear within them.
  n = fread(release, 1, sizeof release - 1, f);
  fclose(f);
  release[n] = 0;
  unlink(json);
  if (!codegen_json_get_string(release, "tag_name", latest, latest_size)) return false;
  return codegen_version_older(current, latest);
}

// ---- Set-up -----------------------------------------------------------------------------

void codegen_attach_launcher(CodegenLauncherFields* fields, const char* display_name) {
  // Both are static because codegen_setup stores the pointer to the description, and the
  // description in turn points into base.
  static CodegenDesc desc;
  static char base[256];
  if (!exe_base_name(base, sizeof base)) return;
  desc = {};
  desc.display_name = display_name;
  desc.cmake_target = base;
  desc.executable_name = base;
  desc.cfg_roots = 1;
  codegen_setup(fields, &desc);
}

// Keeps d itself, not a copy, so the description must outlive the use of g_codegen. When no
// project root is found, it returns before touching fields, and the launcher gets none of these
// actions.
void codegen_setup(CodegenLauncherFields* fields, const CodegenDesc* d) {
  if (!fields || !d || !d->cmake_target || !*d->cmake_target || !d->executable_name || !*d->executable_name) return;
  CodegenState& s = g_codegen;
  // The log has to be closed before the state is cleared, or its handle would be lost.
  if (s.log) fclose(s.log);
  s = {};
  s.desc = d;
  copy(s.display_name, sizeof s.display_name, or_default(d->display_name, "Game"));
  copy(s.cfg_folder, sizeof s.cfg_folder, or_default(d->cfg_folder, "recomp"));
  copy(s.output_folder, sizeof s.output_folder, or_default(d->output_folder, "src/gen"));
  // Not or_default: here null means the default header, while an empty string means that there is
  // none, which has_functions_header records.
  const char* header = d->functions_header ? d->functions_header : "recomp/funcs.h";
  copy(s.functions_header, sizeof s.functions_header, header);
  s.has_functions_header = *header != 0;
  copy(s.cmake_target, sizeof s.cmake_target, d->cmake_target);
  s.cfg_roots = d->cfg_roots != 0;
  if (!exe_relative_path(".", s.exe_dir, sizeof s.exe_dir)) s.exe_dir[0] = 0;

  if (!codegen_find_project_root(s.root, sizeof s.root)) return;
  if (!codegen_join_path(s.script, sizeof s.script, s.root, or_default(d->generator_script, "vantor/vantor_cli.py")) ||
      !platform_is_regular_file(s.script))
    return;
  // The result is ignored on purpose: without tools the page is still offered, since
  // toolchain_install can supply them later.
  codegen_probe_tools(nullptr, 0);

  fields->available = 1;
  fields->toolchain_ready = codegen_toolchain_ready;
  fields->toolchain_install = codegen_toolchain_install;
  fields->update_check = codegen_update_check;
  fields->generate = codegen_generate;
  fields->page_action_label = "2. Generate C sources & rebuild";
  fields->generating_text = "Generating sources…";
  fields->generated_text = "Sources ready — building…";
  fields->page_enabled = 1;
  fields->generate_enabled = 1;
  s.project_tree = true;

  const char* build_env = getenv(or_default(d->build_dir_variable, "VANTOR_BUILD_DIR"));
  // A folder from the environment is taken as it stands; otherwise a subfolder of the root is
  // used. The join fails only when the path does not fit, so the folder need not exist yet.
  bool build_ok = build_env && *build_env
                      ? codegen_join_path(s.build, sizeof s.build, nullptr, build_env)
                      : codegen_join_path(s.build, sizeof s.build, s.root, or_default(d->build_subfolder, "build"));
  build_ok = build_ok && codegen_join_path(s.expected_exe, sizeof s.expected_exe, s.build, d->executable_name);
  if (!build_ok) {
    // Both paths are cleared together, and no rebuild callback is set: sources can still be
    // generated, but building is left to the user.
    s.build[0] = s.expected_exe[0] = 0;
    fields->generate_label = "Generate sources…";
    fields->generated_text = "Sources generated. Rebuild manually, then relaunch.";
    fields->generate_help = or_default(d->manual_help,
                                       "Regenerates sources with the local vantor SDK. CMake/build dir not found — "
                                       "rebuild manually with cmake --build, then relaunch.");
  } else {
    fields->generate_label = "Generate & rebuild…";
    fields->schedule_rebuild = codegen_schedule_rebuild;
    fields->rebuild_available = 1;
    fields->rebuild_offered = 1;
    fields->scheduling_text = "Scheduling rebuild…";
    fields->exiting_text = "Exiting for Windows rebuild — a console will finish the build…";
    fields->generate_help = or_default(d->rebuild_help,
                                       "Regenerates sources with the local vantor SDK, then quits and rebuilds via a "
                                       "helper so the running .exe is not locked. You must legally own this ROM.");
  }

  char dispatch[kCodegenPathSize];
  // The dispatch file stands for the whole generated output: if it is missing, set-up is asked
  // for.
  bool generated = codegen_join_path(dispatch, sizeof dispatch, s.root,
                                     or_default(d->dispatch_file, "src/gen/dispatch_v2.c")) &&
                   platform_is_regular_file(dispatch);
  // Lets the user ask for set-up again even though the sources exist.
  const bool forced = env_rule_on(or_default(d->force_setup_variable, "VANTOR_FORCE_SETUP"), kEnvNoLeadingZero);
  if (!generated || forced) fields->setup_needed = fields->setup_needed_2 = 1;
}

// The result points into g_codegen, so a later probe or set-up changes the text behind it. A path
// not found and an unknown name both give an empty string, not null.
const char* codegen_state_path(const char* which) {
  const CodegenState& s = g_codegen;
  if (strcmp(which, "root") == 0) return s.root;
  if (strcmp(which, "python") == 0) return s.python;
  if (strcmp(which, "cmake") == 0) return s.cmake;
  if (strcmp(which, "pack") == 0) return s.pack;
  if (strcmp(which, "build") == 0) return s.build;
  if (strcmp(which, "script") == 0) return s.script;
  if (strcmp(which, "exe") == 0) return s.expected_exe;
  return "";
}
