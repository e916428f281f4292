// host/ingame_launcher.h — the launcher window opened over a running game
// (a descriptor feature; this title does not offer it), and applying the
// settings it changed.
#pragma once

#include "base/types.h"

struct Config;

// What changed that a running game cannot take, in the order it is
// reported; null when the change can be applied live.
struct SettingsChange {
  bool rom_changed;       // a new ROM whose bytes differ from the running one
  bool mods_changed;      // the mod state file changed
  bool selftest_restart;  // INGAME_LAUNCHER_SELFTEST_RESTART set
};
const char* ingame_restart_reason(const Config& before, const Config& after, const SettingsChange& change);

// Applies the differences from previous to the current settings live.
void host_apply_changed_settings(const Config* previous);

// Opens the launcher over the frozen game; may stop the loop (*running
// false, *exit_reason set) to quit or to restart with new settings.
void ingame_launcher_run(bool* running, const char** exit_reason);

// The restart asked for by the in-game launcher (one per process).
struct RestartRequest {
  bool requested;
  bool resume_state;
  bool launcher;  // never set
  char rom_path[1024];
  char resume_path[1024];
};
extern RestartRequest g_restart;
// Shutdown: runs a requested restart; false when it failed.
bool host_restart_if_requested(bool* attempted);
