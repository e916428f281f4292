// host/desktop_main.cpp — the desktop program's start-up, in order, from the
// title's descriptor to "entering main loop"; then the loop and shutdown.
#include "host/desktop_main.h"

#include <SDL3/SDL.h>
#define SDL_MAIN_HANDLED
#include <SDL3/SDL_main.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "console/apu_sched.h"
#include "console/audio_pull.h"
#include "base/env.h"
#include "base/console_hooks.h"
#include "base/file_atomic.h"
#include "console/msu1.h"
#include "console/rom_loader.h"
#include "console/snes.h"
#include "host/audio_out.h"
#include "host/cmdline.h"
#include "host/launcher_host.h"
#include "host/codegen.h"
#include "host/config.h"
#include "host/config_write.h"
#include "host/host_services.h"
#include "host/input.h"
#include "host/keybinds.h"
#include "host/launcher_bridge.h"
#include "host/launcher_window.h"
#include "host/main_loop.h"
#include "host/platform.h"
#include "host/post_mortem.h"
#include "host/present.h"
#include "host/renderer.h"
#include "host/renderer_gl.h"
#include "host/renderer_sdl.h"
#include "host/rom_select.h"
#include "host/screenshot.h"
#include "host/script.h"
#include "host/selftest.h"
#include "host/util.h"
#include "mods/mod_entry.h"
#include "runtime/coverage.h"
#include "runtime/frame_runner.h"
#include "runtime/runtime.h"
#include "services/framedump.h"
#include "services/host_log.h"
#include "services/osd.h"
#include "services/rewind.h"
#include "services/runahead.h"
#include "services/savestate.h"
#include "services/slot.h"
#include "services/sram.h"

namespace {

constexpr const char* kDefaultRomHint =
    "Headered (.smc) and headerless (.sfc) copies of the right dump both work; renaming a file does not change "
    "which dump it is.";
constexpr const char* kModsFolder = "mods/preloaded";
constexpr u32 kStreamBufferSize = 4096;

char g_stdout_buffer[kStreamBufferSize];
char g_title_row_label[160];

struct StartupOptions {
  CliOptions cli;
  int argc;
  char** argv;
  const char* program_name;  // argv[0] as given, for the usage text
};

// ---- Step 1 -------------------------------------------------------------------------
bool accept_descriptor(const DesktopDescriptor* d) {
  if (!desktop_descriptor_check(d)) return false;
  g_host_descriptor = d;
  desktop_window_title(d, g_host_window_title, sizeof g_host_window_title);
  desktop_launcher_title(d, g_host_launcher_title, sizeof g_host_launcher_title);
  g_host_sim_rate = desktop_sim_rate(d);
  g_host_picture_width = desktop_picture_width(d);
  g_host_picture_height = desktop_picture_height(d);
  opengl_set_viewport_hook(d->viewport);
  return true;
}

// ---- Step 2 -------------------------------------------------------------------------
void prepare_process() {
  post_mortem_install();
  launcher_host_attach();
  setvbuf(stdout, g_stdout_buffer, _IOLBF, sizeof g_stdout_buffer);
  setvbuf(stderr, nullptr, _IONBF, 0);
  host_set_fatal_title(g_host_window_title);
}

// The report identity's log line waits until the command line is known to
// run the program: usage asked for with --help is all that is printed.
void record_report_identity(const DesktopDescriptor* d) {
  host_report(d->display_name, d->version && *d->version ? d->version : "dev");
}

// ---- After step 4 ---------------------------------------------------------------------
// The mods folder: taken as it is with --config, else beside the program;
// false when the program's folder is unknown.
bool mods_folder(char* folder, u32 size) {
  if (g_host_config_path) return (u32)snprintf(folder, size, "%s", kModsFolder) < size;
  return exe_relative_path(kModsFolder, folder, size);
}

// Every file this program publishes (file_atomic.h) under a name that stays
// the same from run to run, by the names its writers use: the configuration
// file (and the file a link there names, which its writer replaces in the
// link's place), rom.cfg, keybinds.ini, the battery save (and the file a
// link there names) and its ".orig", every slot a key reaches and its thumbnail, the mods' state.toml and the
// coverage checkpoint named by VANTOR_TIER2_MANIFEST. config.local.ini is
// only read. The rebuild helper, whose folder is known only once the
// launcher has found the project, is cleaned by its writer.
std::vector<std::string> published_files(const DesktopDescriptor* d) {
  std::vector<std::string> files;
  const char* config = g_host_config_path ? g_host_config_path : "config.ini";
  files.push_back(config);
  char resolved[PATH_MAX];
  if (realpath(config, resolved)) files.push_back(resolved);
  char path[kHostRomPathSize];
  rom_cfg_path(path, sizeof path);
  files.push_back(path);
  keybinds_path_for(g_host_program_path, path, sizeof path);
  files.push_back(path);
  sram_path(path, sizeof path);
  files.push_back(path);
  files.push_back(std::string(path) + ".orig");
  const std::string battery = file_publish_target(path);  // a link's file gets the saves
  if (battery != path) files.push_back(battery);
  for (int slot = 0; slot < kSaveSlotCount; slot++) {
    savestate_slot_path_for(slot, d->game_info->save_prefix, d->game_info->game_id, path, sizeof path);
    files.push_back(path);
    files.push_back(std::string(path) + ".thumb");
  }
  if (mods_folder(path, sizeof path)) files.push_back(std::string(path) + "/state.toml");
  if (const char* checkpoint = coverage_fixed_checkpoint_path()) files.push_back(checkpoint);
  return files;
}

// A publish killed between making its temporary file and renaming it over
// its target leaves "<name>.vantor-tmp-XXXXXX" beside the target, and
// nothing else would ever remove it. Once, before anything is published, the leftovers of
// every published file go, by that file's exact name; what each folder lost
// is logged once. The battery save's numbered session copies are cleaned
// the same way.
void remove_stale_temporaries(const DesktopDescriptor* d) {
  std::vector<std::pair<std::string, int>> folders;
  auto count = [&folders](const std::string& file, int n) {
    if (n == 0) return;
    char* dir = util_sibling_path(file.c_str(), "");
    char resolved[PATH_MAX];
    const std::string key = realpath(dir && *dir ? dir : ".", resolved) ? resolved : dir ? dir : ".";
    free(dir);
    auto same = [&](const std::pair<std::string, int>& f) { return f.first == key; };
    auto found = std::find_if(folders.begin(), folders.end(), same);
    if (found == folders.end()) folders.emplace_back(key, n);
    else found->second += n;
  };
  for (const std::string& file : published_files(d)) count(file, file_remove_stale_temporaries(file.c_str()));
  // The battery save's session copies, in one pass over their folder.
  char battery[kHostRomPathSize];
  sram_path(battery, sizeof battery);
  const std::string sessions = std::string(battery) + ".session-";
  count(sessions, file_remove_stale_numbered_temporaries(sessions.c_str(), 1, kSramSessionCopies));
  for (const auto& [folder, n] : folders)
    host_log("removed %d stale temporary file%s in %s", n, n == 1 ? "" : "s", folder.c_str());
}

// ---- Step 5 and 6 ---------------------------------------------------------------------
void read_configuration(const DesktopDescriptor* d) {
  if (d->alternate_layout) config_use_alternate_layout();
  if (d->ingame_launcher_offered) config_bind_open_launcher();
  int players = d->players < 2 ? 2 : d->players > 8 ? 8 : d->players;
  config_set_player_count(players);
  config_parse(g_host_config_path ? g_host_config_path : "config.ini");
  if (d->rewind_offered) config_enable_rewind_keys();
  if (d->pre_start) d->pre_start();
  host_audio_apply_volume();
  if (host_env_get("KEYMAP_DUMP")) host_keymap_dump();

  // ---- Step 6: settings the reader moved off retired defaults are saved at once.
  if (config_volume_keys_migrated()) {
    host_log("config: VolumeUp/VolumeDown moved from Shift+= / Shift+- to Keypad + / Keypad - (rewriting config.ini)");
    WriteConfigFile(g_host_config_path);
  }
  if (config_deadzone_migrated()) {
    host_log("config: GamepadDeadzone moved from the former default 10000 (30%%) to %d (10%%) (rewriting config.ini)",
             3277);
    WriteConfigFile(g_host_config_path);
  }
  const Config& c = g_config;
  host_log("config parsed: output=%d new_renderer=%d scale=%d fullscreen=%d audio=%d freq=%d samples=%d",
           c.OutputMethod, c.NewRenderer, c.WindowScale, c.Fullscreen, c.EnableAudio, c.AudioFreq, c.AudioSamples);
  host_parse_pad_gestures();
}

// ---- Step 8 -------------------------------------------------------------------------
void build_rom_catalog(const DesktopDescriptor* d) {
  free(g_host_rom_catalog);
  i32 extra = d->extra_rom_rows && d->extra_rom_row_count > 0 ? d->extra_rom_row_count : 0;
  g_host_rom_catalog = (RomDumpRecord*)calloc((size_t)extra + 1, sizeof(RomDumpRecord));
  if (extra) memcpy(g_host_rom_catalog, d->extra_rom_rows, (size_t)extra * sizeof(RomDumpRecord));
  g_host_rom_catalog_count = extra;
  if (d->rom_sha256 && strlen(d->rom_sha256) == 64 &&
      rom_dump_find(g_host_rom_catalog, g_host_rom_catalog_count, d->rom_sha256) < 0) {
    if (d->region && *d->region)
      snprintf(g_title_row_label, sizeof g_title_row_label, "%s (%s)", d->display_name, d->region);
    else
      snprintf(g_title_row_label, sizeof g_title_row_label, "%s", d->display_name);
    RomDumpRecord& row = g_host_rom_catalog[g_host_rom_catalog_count++];
    row.label = g_title_row_label;
    row.sha256 = d->rom_sha256;
    row.crc32 = d->rom_crc32;
  }
  snes_mod_runtime_set_rom_catalog_c(g_host_rom_catalog, g_host_rom_catalog_count);
}

// ---- Step 9 -------------------------------------------------------------------------
void start_mods(const DesktopDescriptor* d) {
  if (!d->mods_game_id || !*d->mods_game_id) return;
  char folder[kHostRomPathSize];
  if (!mods_folder(folder, sizeof folder)) return;
  g_host_mods_started =
      snes_mod_runtime_initialize_c(folder, d->mods_game_id, d->rom_sha256 ? d->rom_sha256 : "") == 1;
  if (g_host_mods_started) {
    snprintf(g_host_mod_state_path, sizeof g_host_mod_state_path, "%s/state.toml", folder);
  } else {
    const char* error = snes_mod_runtime_last_error_c();
    fprintf(stderr, "mods: unavailable: %s\n", error ? error : "(unknown)");
  }
}

// ---- Step 10 ------------------------------------------------------------------------
bool video_driver_is_dummy() {
  const char* driver = getenv("SDL_VIDEODRIVER");
  return driver && strcmp(driver, "dummy") == 0;
}

bool launcher_skipped(const CliOptions& cli) {
  if (cli.script || cli.framedump || cli.paused) return true;
  if (video_driver_is_dummy()) return true;
  if (cli.no_launcher) return true;
  if (env_on_now(kSwNoLauncher)) return true;
  return !cli.launcher && cli.rom && *cli.rom;
}

constexpr int kRomChosen = -1;

// The launcher window. After play or quit: kRomChosen (the ROM path set) or
// the exit code; *action_out tells whether the ROM selection follows.
int run_launcher(const char* candidate, int* action_out) {
  host_log("launcher: opening GUI");
  static LmkSettings settings;
  static LmkGameInfo info;
  launcher_settings_build(&settings, &info, g_host_config_path, false);
  char cached[kHostRomPathSize] = {};
  const char* current = candidate;
  if (!current && rom_cfg_read(cached, sizeof cached) && cached[0]) current = cached;
  char chosen[kHostRomPathSize] = {};
  int action = launcher_run(g_host_launcher_title, &settings, &info, ".", current, chosen, sizeof chosen);
  host_log("launcher: action=%d rom=%s", action, chosen[0] ? util_shown_path(chosen).text : "(none)");
  if (info.post_launcher) info.post_launcher(0);
  *action_out = action;
  if (action == kLauncherNoWindow) return kRomChosen;
  // Whatever else the window answered, the settings it edited are kept.
  launcher_settings_apply(&settings, g_host_config_path);
  if (action == kLauncherQuit) {
    host_log("exit: player quit from the launcher");
    return 0;
  }
  if (action == kLauncherRebuild) codegen_relaunch(chosen);
  if (action != kLauncherPlay) return kRomChosen;
  if (!chosen[0]) {
    fprintf(stderr, "launcher: LAUNCH returned without a ROM path%s; refusing to fall back to a file picker\n", "");
    return 1;
  }
  snprintf(g_host_rom_path, sizeof g_host_rom_path, "%s", chosen);
  rom_cfg_remember(g_host_rom_path);
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
  return kRomChosen;
}

// kRomChosen when the ROM is chosen, else the exit code.
int choose_rom(const DesktopDescriptor* d, const StartupOptions& o) {
  u8 sha[32];
  u32 crc = 0;
  g_host_rom_identity.valid = host_parse_rom_identity(sha, &crc);
  if (g_host_rom_identity.valid) {
    memcpy(g_host_rom_identity.sha256, sha, sizeof sha);
    g_host_rom_identity.crc32 = crc;
  }

  char found[kHostRomPathSize] = {};
  const char* candidate = o.cli.rom && *o.cli.rom ? o.cli.rom : nullptr;
  if (!candidate && host_find_rom(found, sizeof found)) candidate = found;

  if (!launcher_skipped(o.cli)) {
    if (!o.cli.launcher && g_config.SkipLauncher) {
      char cached[kHostRomPathSize];
      char reason[256];
      if (rom_cfg_read(cached, sizeof cached) && cached[0]) {
        // A remembered file the console would refuse would end every start
        // before anything could be chosen: the launcher opens instead.
        if (rom_file_usable(cached, reason, sizeof reason)) {
          snprintf(g_host_rom_path, sizeof g_host_rom_path, "%s", cached);
          host_log("launcher skipped (SkipLauncher=1, cached rom)");
          return kRomChosen;
        }
        char cfg[kHostRomPathSize];
        rom_cfg_path(cfg, sizeof cfg);
        fprintf(stderr, "[Launcher] The ROM remembered in %s cannot be used: '%s': %s; choose one in the launcher.\n",
                cfg, util_shown_path(cached).text, reason);
      }
    }
    int action = kLauncherNoWindow;
    int code = run_launcher(candidate, &action);
    if (action == kLauncherPlay || action == kLauncherQuit) return code;
  }

  const char* program = o.program_name ? o.program_name : "vantor";
  char* args[3] = {const_cast<char*>(program), const_cast<char*>(candidate), nullptr};
  RomVerifyContext context = {};
  context.expected_sha256 = g_host_rom_identity.valid ? d->rom_sha256 : nullptr;
  context.dumps = g_host_rom_catalog;
  context.dump_count = g_host_rom_catalog_count;
  context.title = d->display_name;
  context.hint = d->rom_hint ? d->rom_hint : kDefaultRomHint;
  if (!launcher_select_rom(candidate ? 2 : 1, args, g_host_rom_path, sizeof g_host_rom_path, &context)) {
    cli_print_usage(o.program_name, nullptr);
    fprintf(stderr, "\nYou must legally own a copy of %s.\n", d->display_name);
    return 1;
  }
  return kRomChosen;
}

// ---- Step 11 ------------------------------------------------------------------------
void resolve_rom_path() {
  if (!g_host_rom_path[0]) return;
  char full[kHostRomPathSize];
  static const char* const prefixes[] = {
      "", "../", "../../", "roms para recompilar/", "../roms para recompilar/", "../../roms para recompilar/",
  };
  for (const char* prefix : prefixes) {
    char path[kHostRomPathSize + 64];
    if ((size_t)snprintf(path, sizeof path, "%s%s", prefix, g_host_rom_path) >= sizeof path) continue;
    if (platform_full_path(path, full, sizeof full)) {
      snprintf(g_host_rom_path, sizeof g_host_rom_path, "%s", full);
      return;
    }
  }
}

// The refused plan ends the program: said on standard error and, for a
// player who started from the desktop, in the fatal-error box. Conflicts are
// named, as nothing here highlights them.
int refuse_mod_plan() {
  const char* conflicts = snes_mod_runtime_conflicts_c();
  const char* error = conflicts && *conflicts ? conflicts : snes_mod_runtime_last_error_c();
  const std::string text = std::string("mods: plan rejected: ") + (error ? error : "(unknown)");
  fprintf(stderr, "%s\n", text.c_str());
  host_show_refusal(text.c_str());
  return 1;
}

// ---- Step 12 ------------------------------------------------------------------------
void check_debug_port() {
  const char* port = getenv("VANTOR_DEBUG_PORT");
  if (!port || !*port) return;
  errno = 0;
  char* end = nullptr;
  long value = strtol(port, &end, 0);
  if (errno != 0 || end == port || *end || value < 1 || value > 65535)
    fprintf(stderr, "[main] Ignoring invalid VANTOR_DEBUG_PORT='%s'\n", port);
}

bool power_of_two(u32 n) { return n && !(n & (n - 1)); }

void derive_settings(const DesktopDescriptor* d) {
  check_debug_port();
  input_state_reset();
  g_host_widescreen_margin = d->widescreen_capable ? (g_host_picture_width - 256) / 2 : 0;
  g_host_widescreen = g_host_widescreen_margin != 0;
  Config& c = g_config;
  g_host_render_flags = (c.NewRenderer ? 1u : 0u) | (c.NoSpriteLimits ? 8u : 0u);
  g_host_window_flags = SDL_WINDOW_RESIZABLE;
  if (c.Fullscreen == 1 || c.Fullscreen == 2) g_host_window_flags |= SDL_WINDOW_FULLSCREEN;
  g_host_window_scale = config_window_scale_in_use(c);
  c.AudioFreq = (u16)host_audio_output_rate(c.AudioFreq);
  if (c.AudioChannels != 1 && c.AudioChannels != 2) c.AudioChannels = 2;
  if (!power_of_two(c.AudioSamples)) c.AudioSamples = 2048;
}

// ---- Step 13 ------------------------------------------------------------------------
bool env_set(const char* name) {
  const char* value = getenv(name);
  return value && *value;
}

// What a user without a display can do about SDL's "no video device".
const char* display_hint() {
  if (env_set("SDL_VIDEODRIVER")) return nullptr;
  if (!env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY"))
    return "A display is needed: DISPLAY and WAYLAND_DISPLAY are both unset. Run it on a desktop, "
           "or set SDL_VIDEODRIVER=dummy for a run without a window.";
  return "A display is needed: check that DISPLAY or WAYLAND_DISPLAY names one this user may open, "
         "or set SDL_VIDEODRIVER=dummy for a run without a window.";
}

bool start_sdl() {
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  SDL_SetMainReady();
  if (!SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
    host_log("SDL_Init FAILED: %s", SDL_GetError());
    printf("Failed to init SDL: %s\n", SDL_GetError());
    if (strcasestr(SDL_GetError(), "video"))
      if (const char* hint = display_hint()) printf("%s\n", hint);
    return false;
  }
  const char* video = SDL_GetCurrentVideoDriver();
  const char* audio = SDL_GetCurrentAudioDriver();
  host_log("SDL init ok: video=%s audio=%s", video ? video : "(none)", audio ? audio : "(none)");
  keybinds_init(g_host_program_path);
  return true;
}

bool opengl_chosen() { return g_config.OutputMethod == 2; }

void choose_backend() {
  renderer_select(renderer_choice_index());
  if (opengl_chosen()) {
    g_host_window_flags |= SDL_WINDOW_OPENGL;
    opengl_set_swap_interval(host_vsync_mode());
    opengl_renderer_install(&g_renderer_ops);
  } else {
    sdl_renderer_install(&g_renderer_ops);
  }
}

// The OpenGL backend applies the interval the host stored last.
void apply_vsync() {
  if (opengl_chosen()) opengl_set_swap_interval(host_vsync_mode());
  if (g_renderer_ops.settings_changed) g_renderer_ops.settings_changed(host_vsync_mode());
}

}  // namespace

// PauseDimmed dims the picture with the SDL renderer backend; the OpenGL
// output shows it paused as it stands.
static void host_show_dimmed_pause() {
  osd_set_paused(1);
  host_present_paused(g_config.OutputMethod != 2);
}

void host_install_input_hooks() {
  InputHostHooks hooks = {};
  hooks.window_rescale = host_window_rescale;
  hooks.toggle_fps = osd_toggle_fps;
  hooks.show_volume = osd_show_volume;
  hooks.vsync_changed = apply_vsync;
  hooks.frame_blend_apply = host_frame_blend_apply;
  hooks.runahead_set_frames = runahead_set_frames;
  hooks.request_screenshot = host_request_screenshot;
  hooks.dim_paused = host_show_dimmed_pause;
  input_set_host_hooks(&hooks);
}

namespace {

void window_size(int* width, int* height) {
  if (g_config.window_width && g_config.window_height) {
    // A size beyond the display would have the renderer allocate a texture
    // for a window nobody can see.
    int max_w = kMaxWindowSide, max_h = kMaxWindowSide;
    SDL_DisplayID display = SDL_GetPrimaryDisplay();
    const SDL_DisplayMode* mode = display ? SDL_GetDesktopDisplayMode(display) : nullptr;
    if (mode && mode->w > 0 && mode->h > 0) {
      max_w = std::min(max_w, mode->w);
      max_h = std::min(max_h, mode->h);
    }
    *width = std::min(g_config.window_width, max_w);
    *height = std::min(g_config.window_height, max_h);
    if (*width != g_config.window_width || *height != g_config.window_height)
      host_log("window size %dx%d kept within the display: %dx%d", g_config.window_width, g_config.window_height,
               *width, *height);
    return;
  }
  int w = 0, h = 0;
  host_window_base_size(&w, &h);
  // A window larger than the display opens at the largest scale that fits;
  // the setting stays as written for a larger display.
  g_host_window_scale = host_window_fitting_scale(g_host_window_scale, SDL_GetPrimaryDisplay(), nullptr);
  *width = w * g_host_window_scale;
  *height = h * g_host_window_scale;
}

// Why the ROM file could not be taken, in words a user can act on.
const char* rom_read_failure(const char* path, int read_errno, bool read, u64 size) {
  struct stat st;
  if (stat(path, &st) != 0) return strerror(errno);
  if (S_ISDIR(st.st_mode)) return "it is a folder, not a file";
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  if (!read) return strerror(read_errno ? read_errno : EIO);
  if (size == 0) return "the file is empty";
  return "it is larger than the largest ROM image (2 GiB)";
}

// The player sees the fatal box, not the log: it names the file and why.
[[noreturn]] void rom_fatal(const char* reason) {
  char text[kUtilShownPathSize + 256];
  snprintf(text, sizeof text, "unable to load rom '%s': %s", util_shown_path(g_host_rom_path).text, reason);
  host_fatal(text);
}

void load_rom(const DesktopDescriptor* d) {
  u64 size = 0;
  // Nothing larger than a ROM can be is read: the size decides first.
  struct stat st;
  char too_large[160];
  if (stat(g_host_rom_path, &st) == 0 && S_ISREG(st.st_mode) && (u64)st.st_size > kRomMaxFileSize) {
    snes_rom_size_check((u64)st.st_size, too_large, sizeof too_large);
    host_log("cannot read the ROM %s: %s", util_shown_path(g_host_rom_path).text, too_large);
    rom_fatal(too_large);
  }
  // A folder or a device would "open" and report a nonsense size.
  errno = 0;
  u8* rom = platform_is_regular_file(g_host_rom_path) ? (u8*)util_read_file(g_host_rom_path, &size) : nullptr;
  const int read_errno = errno;
  // An empty file is no ROM: the runtime would set up a console without a
  // cartridge and report success.
  if (!rom || size == 0 || size > 0x7FFFFFFF) {
    const char* reason = rom_read_failure(g_host_rom_path, read_errno, rom != nullptr, size);
    host_log("cannot read the ROM %s: %s", util_shown_path(g_host_rom_path).text, reason);
    rom_fatal(reason);
  }
  g_host_rom_bytes = rom;
  host_log("rom loaded: %u bytes", (u32)size);
  if (d->rom_loaded) d->rom_loaded(rom, (u32)size);
  runtime_set_game_info(d->game_info);
  msu1_set_rom_path(g_host_rom_path);
  msu1_check_pack();
  bool ok = size <= 0x7FFFFFFF && runtime_init(rom, (i32)size) != nullptr;
  host_log("SnesInit: %s", ok ? "ok" : "FAILED");
  if (!ok) rom_fatal(snes_load_error()[0] ? snes_load_error() : "the console could not start with it");
  host_present_restart();
  if (g_host_mods_started) snes_mod_runtime_activate_plugins_c();
  runahead_set_frames(g_config.RunAhead);
  runahead_init_from_env();
}

// ---- Step 14 ------------------------------------------------------------------------
bool create_window() {
  int width = 0, height = 0;
  window_size(&width, &height);
  g_host_window = SDL_CreateWindow(g_host_window_title, width, height, (SDL_WindowFlags)g_host_window_flags);
  if (!g_host_window) {
    host_log("SDL_CreateWindow FAILED: %s", SDL_GetError());
    printf("Failed to create window: %s\n", SDL_GetError());
    return false;
  }
  host_log("window created: %dx%d flags=0x%x", width, height, (unsigned)g_host_window_flags);
  SDL_SetWindowHitTest(g_host_window, (SDL_HitTest)host_window_hit_test, nullptr);
  SDL_ShowWindow(g_host_window);
  SDL_RaiseWindow(g_host_window);
  SDL_PumpEvents();
  SDL_FlushEvent(SDL_EVENT_QUIT);
  if (!g_renderer_ops.init || !g_renderer_ops.init(g_host_window)) {
    host_log("renderer init FAILED (output_method=%d)", g_config.OutputMethod);
    return false;
  }
  SDL_Renderer* renderer = sdl_renderer_handle();
  const char* name = renderer ? SDL_GetRendererName(renderer) : nullptr;
  const char* backend = name && strcmp(name, SDL_SOFTWARE_RENDERER) == 0 ? "sdl-software" : "sdl";
  host_log("renderer initialized: %s", opengl_chosen() ? "opengl" : backend);
  return true;
}

// ---- Step 16 ------------------------------------------------------------------------
bool open_audio(const DesktopDescriptor* d) {
  if (d->audio_player_factory) {
    g_host_audio_player = d->audio_player_factory();
    if (g_host_audio_player) {
      runtime_set_audio_player(g_host_audio_player);
      runtime_audio_player_reset(g_host_audio_player, 0.0);
      host_log("SPC player initialized");
    }
  }
  return host_audio_open();
}

// ---- Step 17 ------------------------------------------------------------------------
void load_saves(const StartupOptions& o) {
  host_update_output_size();
  platform_mkdir(kSaveDir);
  sram_load();
  host_selftests_arm();
  input_open_gamepads();
  if (g_config.Autosave) {
    savestate_slot_do(0, 0);
    host_after_state_load();
  }
  if (const char* resume = o.cli.resume_state) {
    if (savestate_load_file(resume)) {
      host_after_state_load();
      host_log("resume state %s: %s", "loaded", resume);
      platform_delete_file(resume);
    } else {
      host_log("resume state %s: %s: %s", "FAILED to load (kept)", resume, savestate_load_failure());
    }
  }
}

}  // namespace

int vantor_desktop_main(const DesktopDescriptor* d, int argc, char** argv) {
  if (!accept_descriptor(d)) return 2;
  prepare_process();

  StartupOptions o = {};
  const char* program_name = argc > 0 ? argv[0] : nullptr;
  o.program_name = program_name;
  // Taken before start-up changes folder: a relative argv[0] would point
  // elsewhere afterwards.
  g_host_program_path = exe_path_record(program_name);
  o.argc = argc;
  o.argv = argv;
  if (!cli_parse(&o.argc, o.argv, &o.cli)) return 2;
  if (o.cli.help) {
    cli_print_help(program_name);
    return 0;
  }
  record_report_identity(d);
  if (!cli_reject_unknown(o.argc, o.argv, program_name, nullptr)) return 2;
  g_host_config_path = o.cli.config;
  // Scripted runs and frame dumps never wait on a dialog.
  if (o.cli.script || o.cli.framedump) host_set_unattended(true);

  config_set_default_text(d->default_config);
  if (!g_host_config_path) startup_anchor_working_dir(g_host_program_path);
  remove_stale_temporaries(d);
  read_configuration(d);
  coverage_set_overrides(o.cli.expose_coverage_mod || g_config.ExposeCoverageMod, g_config.CoverageCapture,
                         o.cli.coverage_capture);
  build_rom_catalog(d);
  start_mods(d);

  int code = choose_rom(d, o);
  if (code != kRomChosen) return code;
  resolve_rom_path();
  host_log("rom resolved: %s", util_shown_path(g_host_rom_path).text);
  if (g_host_mods_started) {
    if (!snes_mod_runtime_commit_c(g_host_rom_path)) return refuse_mod_plan();
    const char* msu1 = getenv("VANTOR_MSU1");  // what the console's MSU-1 device will read
    host_log("mods: plan committed (VANTOR_MSU1=%s)", msu1 ? msu1 : "unset");
  }
  derive_settings(d);
  // An unattended run cannot go on without its script or its dump folder.
  if (o.cli.script && !script_load(o.cli.script)) return 2;
  if (o.cli.framedump && !framedump_init(o.cli.framedump)) return 2;

  if (!start_sdl()) return 1;
  choose_backend();
  host_frame_blend_apply();
  host_install_input_hooks();
  load_rom(d);
  if (!create_window()) return 1;
  g_console_hooks.fatal = host_fatal;
  if (!host_audio_lock_create()) host_fatal("No mutex");
  if (!open_audio(d)) return 1;
  load_saves(o);
  if (d->rewind_offered)
    snes_rewind_configure(g_config.rewind_enabled, g_config.rewind_depth, g_config.rewind_interval);
  audio_clock_mode_enable();

  host_loop_prepare();
  g_host_loop.paused = o.cli.paused != 0;
  host_main_loop();
  return host_shutdown();
}
