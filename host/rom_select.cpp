// host/rom_select.cpp — "rom.cfg", the open-file dialog, the selection loop
// and the prompt that checks each candidate.
#include "host/rom_select.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <SDL3/SDL.h>

#include "base/file_atomic.h"
#include "base/file_open.h"
#include "console/rom_loader.h"
#include "host/cmdline.h"
#include "host/util.h"
#include "services/host_log.h"
#include "services/modal_guard.h"

namespace {

const char* const kVerdictCaptions[] = {"", "Wrong ROM", "ROM not recognized", "Archive, not a ROM",
                                        "ROM unreadable"};

const char* const kDefaultTitle = "This game";

// What rom.cfg can hold: one line, read back into a buffer of this size.
constexpr u32 kRomCfgLineSize = 1024;

}  // namespace

void rom_cfg_path(char* out, u32 size) {
  if (!exe_relative_path("rom.cfg", out, size)) snprintf(out, size, "rom.cfg");
}

bool file_exists(const char* path) {
  struct stat st;
  return path && *path && stat(path, &st) == 0;
}

bool rom_cfg_read(char* buffer, u32 size) {
  if (!buffer || size == 0) return false;
  buffer[0] = 0;
  char path[1024];
  rom_cfg_path(path, sizeof path);
  FILE* f = util_open_text_file(path);
  if (!f) return false;
  if (!fgets(buffer, (int)size, f)) buffer[0] = 0;
  fclose(f);
  size_t n = strlen(buffer);
  while (n && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n')) buffer[--n] = 0;
  return n > 0;
}

bool rom_file_usable(const char* path, char* reason, u32 reason_size) {
  char ignored[8];
  if (!reason || reason_size == 0) {
    reason = ignored;
    reason_size = sizeof ignored;
  }
  reason[0] = 0;
  if (!path || !*path) {
    snprintf(reason, reason_size, "no file named");
    return false;
  }
  errno = 0;
  FILE* f = file_open_read(path);
  if (!f) {
    const int error = errno ? errno : ENOENT;
    snprintf(reason, reason_size, "%s",
             error == EISDIR   ? "it is a folder, not a file"
             : error == EINVAL ? "it is not a regular file"
                               : strerror(error));
    return false;
  }
  // The size first: nothing larger than a ROM is ever read.
  struct stat st;
  if (fstat(fileno(f), &st) != 0) {
    snprintf(reason, reason_size, "%s", strerror(errno));
    fclose(f);
    return false;
  }
  if (!snes_rom_size_check((u64)st.st_size, reason, reason_size)) {
    fclose(f);
    return false;
  }
  std::vector<u8> bytes((size_t)st.st_size);
  const bool read = fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
  fclose(f);
  if (!read) {
    snprintf(reason, reason_size, "it could not be read whole");
    return false;
  }
  return snes_load_check(bytes.data(), bytes.size(), reason, reason_size);
}

bool rom_cfg_remember(const char* rom_path) {
  // A file the console would refuse is never remembered: every later start
  // would fail on it before anything could be chosen.
  if (!rom_file_usable(rom_path, nullptr, 0)) return false;
  return rom_cfg_write(rom_path);
}

bool rom_cfg_write(const char* rom_path) {
  if (!rom_path || !*rom_path) return false;
  char path[1024];
  rom_cfg_path(path, sizeof path);
  // rom.cfg is read back as its first line, cut at the reader's buffer: a
  // path with a line break, or a longer one, would come back as another
  // file's name.
  const char* why = strpbrk(rom_path, "\r\n")            ? "it holds a line break"
                    : strlen(rom_path) >= kRomCfgLineSize ? "it is too long"
                                                          : nullptr;
  if (why) {
    fprintf(stderr, "[Launcher] This ROM's path is not remembered in %s: %s, which that file cannot keep.\n", path,
            why);
    return false;
  }
  return rom_cfg_publish(path, rom_path);
}

bool rom_cfg_publish(const char* cfg_path, const char* rom_path) {
  if (!cfg_path || !*cfg_path || !rom_path) return false;
  // Whole or not at all, and never through a link or into a FIFO at the
  // name: the new text goes to a fresh file renamed over it.
  char* text = nullptr;
  if (asprintf(&text, "%s\n", rom_path) < 0) return false;
  const bool published = file_publish(cfg_path, text, strlen(text), false) == FilePublish::ok;
  if (!published) fprintf(stderr, "Unable to write %s: %s\n", cfg_path, strerror(errno ? errno : EIO));
  free(text);
  return published;
}

namespace {

struct DialogAnswer {
  SDL_AtomicInt done;
  char path[4096];
  bool chosen;
  bool too_long;
  bool failed;
};

void SDLCALL dialog_answered(void* user, const char* const* files, int) {
  DialogAnswer* answer = static_cast<DialogAnswer*>(user);
  // A dialog program that was cancelled answers with one empty path.
  if (files && files[0] && files[0][0]) {
    answer->too_long = strlen(files[0]) >= sizeof answer->path;
    snprintf(answer->path, sizeof answer->path, "%s", files[0]);
    answer->chosen = true;
  } else if (!files) {
    answer->failed = true;
    host_log("ROM dialog failed: %s", SDL_GetError());
  }
  SDL_SetAtomicInt(&answer->done, 1);
}

// One run of the dialog: one of the kHostDialog* answers.
int run_dialog_once(char* buffer, u32 size) {
  static const RomDialogFilter filters[] = {
      {"SNES ROMs (*.sfc;*.smc)", "sfc;smc"},
      {"All Files (*.*)", "*"},
  };
  return host_dialog_run(HostDialogKind::open_file, nullptr, "Select SNES ROM", filters, 2, nullptr, buffer, size);
}

bool accept_choice(const char* path, char* buffer, u32 size) {
  if (buffer != path) snprintf(buffer, size, "%s", path);
  rom_cfg_remember(buffer);
  printf("[Launcher] ROM: %s\n", util_shown_path(buffer).text);
  return true;
}

}  // namespace

bool rom_dialog_pick(SDL_Window* owner, const char* title, const RomDialogFilter* filters, int filter_count,
                     const char* initial, char* buffer, u32 size) {
  return host_dialog_run(HostDialogKind::open_file, owner, title, filters, filter_count, initial, buffer, size) ==
         kHostDialogChosen;
}

int host_dialog_run(HostDialogKind kind, SDL_Window* owner, const char* title, const RomDialogFilter* filters,
                    int filter_count, const char* initial, char* buffer, u32 size) {
  if (!buffer || size == 0) return kHostDialogUnavailable;
  buffer[0] = 0;
  // Video started for a dialog stays up until the program's own SDL start
  // takes it over: the display connection must outlive the dialog. A
  // display server may end or reset once its last client leaves (Xvfb run
  // with -terminate does), and the next dialog, or the game's window, would
  // then find no video device.
  if (!SDL_WasInit(SDL_INIT_VIDEO) && !SDL_InitSubSystem(SDL_INIT_VIDEO)) {
    host_log("ROM dialog unavailable: %s", SDL_GetError());
    return kHostDialogUnavailable;
  }
  SDL_DialogFileFilter sdl_filters[8];
  int n = filter_count < 0 ? 0 : filter_count > 8 ? 8 : filter_count;
  for (int i = 0; i < n; i++) sdl_filters[i] = {filters[i].name, filters[i].pattern};
  DialogAnswer answer = {};
  SDL_PropertiesID props = SDL_CreateProperties();
  if (n > 0) {
    SDL_SetPointerProperty(props, SDL_PROP_FILE_DIALOG_FILTERS_POINTER, sdl_filters);
    SDL_SetNumberProperty(props, SDL_PROP_FILE_DIALOG_NFILTERS_NUMBER, n);
  }
  if (title) SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_TITLE_STRING, title);
  SDL_SetBooleanProperty(props, SDL_PROP_FILE_DIALOG_MANY_BOOLEAN, false);
  if (owner) SDL_SetPointerProperty(props, SDL_PROP_FILE_DIALOG_WINDOW_POINTER, owner);
  if (initial && *initial) SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_LOCATION_STRING, initial);
  SDL_FileDialogType type = kind == HostDialogKind::save_file     ? SDL_FILEDIALOG_SAVEFILE
                            : kind == HostDialogKind::open_folder ? SDL_FILEDIALOG_OPENFOLDER
                                                                  : SDL_FILEDIALOG_OPENFILE;
  ModalGuard guard;
  modal_guard_begin(&guard, "a file dialog");
  SDL_ShowFileDialogWithProperties(type, dialog_answered, &answer, props);
  // The answer may come from another thread; portals need events pumped.
  while (!SDL_GetAtomicInt(&answer.done)) {
    SDL_PumpEvents();
    SDL_Delay(10);
  }
  modal_guard_end(&guard);
  SDL_DestroyProperties(props);
  if (answer.failed) return kHostDialogUnavailable;
  if (!answer.chosen) return kHostDialogCancelled;
  if (answer.too_long || strlen(answer.path) >= size) return kHostDialogTooLong;
  snprintf(buffer, size, "%s", answer.path);
  return kHostDialogChosen;
}

bool rom_open_dialog(char* buffer, u32 size) {
  if (!buffer || size == 0 || !host_message_box_allowed()) return false;
  // The picked file must exist; ask again, saying why, until it does or the
  // user cancels.
  for (;;) {
    const int answer = run_dialog_once(buffer, size);
    if (answer == kHostDialogTooLong) {
      fprintf(stderr, "[Launcher] The chosen path is too long (at most %u bytes fit); choose another file.\n",
              size - 1);
      continue;
    }
    if (answer != kHostDialogChosen) break;
    struct stat st;
    if (stat(buffer, &st) != 0) {
      fprintf(stderr, "[Launcher] Cannot use '%s': %s; choose another file.\n", util_shown_path(buffer).text,
              strerror(errno));
    } else if (S_ISDIR(st.st_mode)) {
      fprintf(stderr, "[Launcher] Cannot use '%s': it is a folder, not a file; choose the ROM file in it.\n",
              util_shown_path(buffer).text);
    } else {
      return true;
    }
  }
  buffer[0] = 0;
  return false;
}

bool rom_select(int argc, char** argv, char* buffer, u32 size, RomVerifyFn verify, void* user) {
  if (!buffer || size == 0 || !verify) return false;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (!a || !a[0] || a[0] == '-') continue;
    if (!path_make_absolute(a, buffer, size)) snprintf(buffer, size, "%s", a);
    if (!verify(buffer, true, user)) return false;
    return accept_choice(buffer, buffer, size);
  }

  char candidate[1024];
  bool have = rom_cfg_read(candidate, sizeof candidate);
  while (have || rom_open_dialog(candidate, sizeof candidate)) {
    if (verify(candidate, false, user)) return accept_choice(candidate, buffer, size);
    if (have) {
      // Said apart from the reason, which names only the file: the path came
      // from rom.cfg, not from anything the user did this time.
      char cfg[1024];
      rom_cfg_path(cfg, sizeof cfg);
      fprintf(stderr, "[Launcher] The ROM remembered in %s cannot be used; choose another one.\n", cfg);
    }
    candidate[0] = 0;
    have = false;
  }
  fprintf(stderr, "[Launcher] No ROM selected - exiting.\n");
  return false;
}

void rom_tell_unusable(const char* path, const char* reason) {
  fprintf(stderr, "[Launcher] Cannot use '%s': %s\n", util_shown_path(path).text, reason);
  if (file_exists(path) && host_message_box_allowed()) {
    char text[kRomMessageSize + 64];
    snprintf(text, sizeof text, "%s: %s\n\nPlease select the correct ROM file.", path, reason);
    host_show_message_box(SDL_MESSAGEBOX_WARNING, "Not a ROM", text);
  }
}

bool rom_verify_prompt(const char* path, bool forced, void* user) {
  const RomVerifyContext* c = static_cast<const RomVerifyContext*>(user);
  // A file the console would refuse is refused here, whatever its identity,
  // so that it is neither remembered nor run. One named on the command line
  // goes on unread to the load, which says why it fails.
  char unusable[256];
  if (!rom_file_usable(path, unusable, sizeof unusable)) {
    if (forced) return true;
    rom_tell_unusable(path, unusable);
    return false;
  }
  static char message[kRomMessageSize];
  RomCheckResult result;
  const char* title = c && c->title ? c->title : kDefaultTitle;
  i32 verdict = rom_verify_file(path, c ? c->dumps : nullptr, c ? c->dump_count : 0, c ? c->expected_sha256 : nullptr,
                                title, c ? c->hint : nullptr, &result, message, sizeof message);
  if (verdict == kRomAccepted) return true;
  const char* caption = kVerdictCaptions[verdict];
  fprintf(stderr, "[Launcher] %s: '%s'\n[Launcher] %s\n", caption, util_shown_path(path).text, message);
  if (forced) {
    fprintf(stderr, "[Launcher] Warning: continuing anyway with an unverified ROM\n");
    return true;
  }
  if (!(verdict == kRomUnreadable && !file_exists(path)) && host_message_box_allowed()) {
    char text[kRomMessageSize + 64];
    snprintf(text, sizeof text, "%s\n\nPlease select the correct ROM file.", message);
    host_show_message_box(SDL_MESSAGEBOX_WARNING, caption, text);
  }
  return false;
}

bool launcher_select_rom(int argc, char** argv, char* buffer, u32 size, const RomVerifyContext* context) {
  return rom_select(argc, argv, buffer, size, rom_verify_prompt, const_cast<RomVerifyContext*>(context));
}
