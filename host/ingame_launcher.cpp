// host/ingame_launcher.cpp — the in-game launcher and the live application
// of changed settings.
#include "host/ingame_launcher.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/audio_out.h"
#include "host/config.h"
#include "host/launcher_host.h"
#include "host/desktop_main.h"
#include "host/host_services.h"
#include "host/input.h"
#include "host/keybinds.h"
#include "host/launcher_bridge.h"
#include "host/launcher_window.h"
#include "host/main_loop.h"
#include "host/platform.h"
#include "host/present.h"
#include "host/relaunch.h"
#include "host/renderer.h"
#include "host/util.h"
#include "services/host_log.h"
#include "services/rewind.h"
#include "services/savestate.h"

// Runs the launcher over a frozen game, then decides whether the edited settings can be taken live
// or need a new process. The old config is copied before the launcher runs and compared with
// g_config afterwards; the outcome is a live update, or a filled g_restart with *running cleared.
// host_restart_if_requested builds the new command line from g_restart, so it has to come after
// ingame_launcher_run.
RestartRequest g_restart;

namespace {

bool sources_changed(const Config& a, const Config& b) {
  return memcmp(a.SourceP, b.SourceP, sizeof a.SourceP) != 0 ||
         memcmp(a.EnableGamepad, b.EnableGamepad, sizeof a.EnableGamepad) != 0;
}

// A file that cannot be read compares as different, so the caller takes it for a changed ROM.
// Sizes are matched first, which keeps memcmp inside both buffers.
bool same_bytes(const char* a, const char* b) {
  u64 na = 0, nb = 0;
  char* x = util_read_file(a, &na);
  char* y = util_read_file(b, &nb);
  bool same = x && y && na == nb && memcmp(x, y, na) == 0;
  free(x);
  free(y);
  return same;
}

char* read_text(const char* path) {
  if (!path || !*path) return nullptr;
  return util_read_file(path, nullptr);
}

// Null stands for a missing text: two nulls are equal, while null against a text, even an empty
// one, differs.
bool texts_differ(const char* a, const char* b) {
  if (!a || !b) return (a == nullptr) != (b == nullptr);
  return strcmp(a, b) != 0;
}

// Removes each name under both the VANTOR_ prefix and the program's own, since a process started
// with this environment would otherwise inherit them.
void clear_selftest_variables() {
  const char* names[] = {"INGAME_LAUNCHER_SELFTEST", "INGAME_LAUNCHER_SELFTEST_RESTART"};
  const char* prefix = g_host_descriptor ? g_host_descriptor->env_prefix : nullptr;
  for (const char* n : names) {
    char key[96];
    snprintf(key, sizeof key, "VANTOR_%s", n);
    unsetenv(key);
    if (prefix && *prefix) {
      snprintf(key, sizeof key, "%s_%s", prefix, n);
      unsetenv(key);
    }
  }
}

}  // namespace

// Null means the running game can take the changes. The first match wins, so with both the ROM and
// the audio rate changed the answer is "a different ROM".
const char* ingame_restart_reason(const Config& before, const Config& after, const SettingsChange& change) {
  if (change.rom_changed) return "a different ROM";
  if (before.EnableAudio != after.EnableAudio) return "audio output";
  if (before.OutputMethod != after.OutputMethod || strcmp(before.Renderer, after.Renderer) != 0) return "the renderer";
  if (before.AudioFreq != after.AudioFreq) return "the audio rate";
  if (change.mods_changed) return "the mods";
  if (change.selftest_restart) return "the self-test";
  return nullptr;
}

// g_config must already hold the new settings, as they are compared with previous to find what to
// update. Key bindings are the exception: they are reloaded without a comparison.
void host_apply_changed_settings(const Config* previous) {
  if (!previous) return;
  const Config& was = *previous;
  const Config& now = g_config;
  const InputHostHooks* hooks = input_host_hooks();
  if (was.Fullscreen != now.Fullscreen && g_host_window) {
    SDL_SetWindowFullscreen(g_host_window, now.Fullscreen != 0);
    if (now.Fullscreen) SDL_HideCursor();
    else SDL_ShowCursor();
  }
  bool window_fullscreen = g_host_window && (SDL_GetWindowFlags(g_host_window) & SDL_WINDOW_FULLSCREEN);
  // A configured window_width takes precedence over the scale. A change of Fullscreen counts too,
  // so a window that has left fullscreen gets its scaled size.
  if (now.window_width == 0 && !window_fullscreen &&
      (was.WindowScale != now.WindowScale || was.DisplayAspect != now.DisplayAspect ||
       was.Fullscreen != now.Fullscreen)) {
    g_host_window_scale = config_window_scale_in_use(now);
    host_window_rescale(0);
  }
  if (was.VSync != now.VSync && g_renderer_ops.settings_changed) g_renderer_ops.settings_changed(host_vsync_mode());
  if (was.FrameBlend != now.FrameBlend) host_frame_blend_apply();
  if (was.RunAhead != now.RunAhead && hooks->runahead_set_frames) hooks->runahead_set_frames(now.RunAhead);
  const bool rewind_changed = was.rewind_enabled != now.rewind_enabled || was.rewind_depth != now.rewind_depth ||
                              was.rewind_interval != now.rewind_interval;
  if (g_host_descriptor && g_host_descriptor->rewind_offered && rewind_changed) {
    // A new ring: the old one was sized and timed for the old settings.
    snes_rewind_configure(now.rewind_enabled, now.rewind_depth, now.rewind_interval);
    snes_rewind_free();
    snes_rewind_init();
  }
  keybinds_init(g_host_program_path);
  if (sources_changed(was, now)) input_reopen_gamepads();
}

void ingame_launcher_run(bool* running, const char** exit_reason) {
  launcher_host_attach();
  const DesktopDescriptor* d = g_host_descriptor;
  if (!d || !d->ingame_launcher_offered) return;
  host_log("in-game launcher OPEN - guest frozen until RESUME (or closing the launcher window)");
  Config before = g_config;
  g_host_loop.turbo = false;
  // Has to be read before the launcher can alter the file. While no mods are started, this and the
  // later read both give null, which compares as unchanged.
  char* mods_before = read_text(g_host_mods_started ? g_host_mod_state_path : nullptr);
  g_host_loop.modal_overlay = true;
  host_audio_set_paused(true);
  if (g_host_window) SDL_HideWindow(g_host_window);
  launcher_set_ingame(true);
  static LmkSettings settings;
  static LmkGameInfo info;
  launcher_settings_build(&settings, &info, g_host_config_path, true);
  char chosen[kHostRomPathSize] = {};
  int action = launcher_run(g_host_launcher_title, &settings, &info, ".", g_host_rom_path, chosen, sizeof chosen);
  bool new_rom = chosen[0] && strcmp(chosen, g_host_rom_path) != 0;
  host_log("in-game launcher: action=%d rom=%s", action, new_rom ? chosen : "(unchanged)");
  // Edits are kept even when the player quits; only a launcher that got no window leaves the
  // settings alone.
  if (action != kLauncherNoWindow) launcher_settings_apply(&settings, g_host_config_path);
  if (g_host_window) {
    SDL_ShowWindow(g_host_window);
    SDL_RaiseWindow(g_host_window);
  }
  // Closing the launcher while the game window is hidden can make SDL queue a quit event. Pumping
  // first brings it into the queue, so the flush drops it before it can end the game.
  SDL_PumpEvents();
  SDL_FlushEvent(SDL_EVENT_QUIT);
  if (g_config.Fullscreen) SDL_HideCursor();
  else SDL_ShowCursor();
  if (g_renderer_ops.settings_changed) g_renderer_ops.settings_changed(host_vsync_mode());

  if (action == kLauncherQuit) {
    *running = false;
    *exit_reason = "player quit from the in-game launcher";
  } else if (action == kLauncherPlay) {
    char* mods_after = read_text(g_host_mods_started ? g_host_mod_state_path : nullptr);
    SettingsChange change = {};
    // Picking a copy of the running ROM under another path is no ROM change: new_rom is true, but
    // so is same_bytes.
    change.rom_changed = new_rom && !same_bytes(chosen, g_host_rom_path);
    change.mods_changed = texts_differ(mods_before, mods_after);
    change.selftest_restart = host_env_get("INGAME_LAUNCHER_SELFTEST_RESTART") != nullptr;
    free(mods_after);
    if (change.selftest_restart) clear_selftest_variables();
    const char* reason = ingame_restart_reason(before, g_config, change);
    if (!reason) {
      host_apply_changed_settings(&before);
      host_log("in-game launcher CLOSED - settings applied, guest resuming");
      const InputHostHooks* hooks = input_host_hooks();
      if (host_env_cached("INGAME_LAUNCHER_SELFTEST") >= 0 && hooks->request_screenshot) hooks->request_screenshot();
    } else {
      snprintf(g_restart.rom_path, sizeof g_restart.rom_path, "%s", change.rom_changed ? chosen : g_host_rom_path);
      // A new ROM needs no saved state. Any other reason restarts the same game, so its state must
      // be saved first; if that fails, there is no restart.
      bool restart = change.rom_changed;
      bool resumed = false;
      if (!restart) {
        platform_mkdir("saves");
        // The 16 bytes held back cover the 11 characters of "/resume.sav" and the terminator, so
        // the joined path stays within kHostRomPathSize.
        char folder[kHostRomPathSize - 16];
        if (!platform_full_path("saves", folder, sizeof folder)) snprintf(folder, sizeof folder, "saves");
        snprintf(g_restart.resume_path, sizeof g_restart.resume_path, "%s/resume.sav", folder);
        resumed = savestate_save_file(g_restart.resume_path);
        restart = resumed;
      }
      if (restart) {
        g_restart.requested = true;
        g_restart.resume_state = resumed;
        host_log("in-game launcher: %s changed, which a running game cannot take; restarting%s", reason,
                 resumed ? " from this moment" : "");
        *running = false;
        *exit_reason = "in-game launcher: restarting to apply a setting";
      } else {
        host_log("in-game launcher: %s changed but the game could not be saved to restart; it applies next time the "
                 "game starts",
                 reason);
        host_apply_changed_settings(&before);
      }
    }
  }
  // Quit, restart, live update and a launcher without a window all end here, so the freeze is
  // undone in each case. Audio follows the loop's own pause flag, which keeps a paused game
  // silent.
  free(mods_before);
  g_host_loop.modal_overlay = false;
  host_audio_set_paused(g_host_loop.paused);
  g_host_loop.held_mask = 0xFFFFFFFFu;
  g_host_loop.resync_request = true;
}

// Returns true with *attempted false when no restart was asked for; otherwise the result is that
// of relaunch_self.
bool host_restart_if_requested(bool* attempted) {
  *attempted = g_restart.requested;
  if (!g_restart.requested) return true;
  // At most seven slots are filled: one for the launcher flag and two each for config, resume
  // state and ROM.
  const char* args[8];
  int n = 0;
  args[n++] = g_restart.launcher ? "--launcher" : "--no-launcher";
  if (g_host_config_path) {
    args[n++] = "--config";
    args[n++] = g_host_config_path;
  }
  if (g_restart.resume_state) {
    args[n++] = "--resume-state";
    args[n++] = g_restart.resume_path;
  }
  args[n++] = "--rom";
  args[n++] = g_restart.rom_path;
  return relaunch_self(n, const_cast<char**>(args));
}
