// lumenkit/capture_input.cpp — the end of a key or button capture.
#include "lumenkit/capture_input.h"

#include <SDL3/SDL_scancode.h>

#include <cstring>

#include "lumenkit/binds_dispatch.h"
#include "lumenkit/launcher_ports.h"
#include "lumenkit/pad_slots.h"

namespace {

enum class Target { kNone, kShortcut, kBinding, kCamera, kHotkey };

bool is(const LmkLauncher* l, const char* id) {
  return l->platform && l->platform->id && strcmp(l->platform->id, id) == 0;
}

int clamp_player(int p) { return p < 0 ? 0 : p > 7 ? 7 : p; }

// The rows the binding starters accept.
int binding_rows(const LmkLauncher* l) {
  if (!l->platform) return 12;
  const int n = l->platform->row_count;
  return n < 0 ? 0 : n > 24 ? 24 : n;
}

// The starters leave older flags alone, but each one that turns listening on
// is the latest; the camera and hotkey starters turn it off.
Target target_of(const LmkLauncher* l) {
  if (l->listening) {
    if (l->shortcut_capture) return Target::kShortcut;
    if (l->binding_capture) return Target::kBinding;
    return Target::kNone;
  }
  if (l->camera_capture) return Target::kCamera;
  if (l->hotkey_capture) return Target::kHotkey;
  return Target::kNone;
}

bool wants_pad(const LmkLauncher* l, Target t) {
  return (t == Target::kShortcut || t == Target::kBinding) && l->capture_from_gamepad;
}

void stop(LmkLauncher* l) {
  l->listening = 0;
  l->capture_from_gamepad = 0;
  l->shortcut_capture = 0;
  l->binding_capture = 0;
  l->camera_capture = 0;
  l->hotkey_capture = 0;
  l->chain_waiting = 0;
}

// Live mode: the launcher runs over a game whose own binding blocks it edits.
bool live(const LmkLauncher* l) { return l->opened_in_game && !is(l, "psx"); }

void store_binding(LmkLauncher* l, int code, bool pad) {
  const int p = clamp_player(l->selected_player);
  const int row = l->capture_row;
  if (row < 0 || row >= kLmkLabelRows) return;
  if (!pad && is(l, "psx")) {
    lmk_binds_set(l, p + 1, row, l->capture_column, code);
  } else if (live(l)) {
    lmk_live_binding_set(l, pad ? 1 : 0, p, row, code);
  } else if (!pad && lmk_platform_is_gameboy(l)) {
    lmk_binds_set(l, p + 1, row, l->capture_column, code);
  }
  // Other systems' files have no single-binding setter: the capture ends
  // and the binding stays as it was.
}

void store(LmkLauncher* l, Target t, int code) {
  if (t == Target::kShortcut) {
    const int row = l->capture_row;
    if (row < 0 || row >= 8) return;
    if (l->capture_from_gamepad) l->settings.shortcut_pad_codes[row] = code;
    else l->settings.shortcut_keys[row] = code;
  } else if (t == Target::kBinding) {
    store_binding(l, code, l->capture_from_gamepad != 0);
  }
}

// "Map All" goes on with the next input of the same device.
void chain_next(LmkLauncher* l, bool pad) {
  const int next = l->chain_position + 1;
  const int rows = binding_rows(l);
  if (next >= rows) {
    l->capture_chain = 0;
    return;
  }
  l->chain_position = next;
  if (pad) {
    lmk_capture_begin_chain(l, next);
    // The button that ended this capture is usually still held.
    if (!lmk_pad_all_idle(l->pad_instance[clamp_player(l->selected_player)])) l->chain_waiting = 1;
  } else {
    lmk_capture_begin_binding_mode(l, next, 0);
  }
}

}  // namespace

int lmk_live_binding(const LmkLauncher* l, int block, int player, int row) {
  if (!l || block < 0 || block > 1 || row < 0 || row >= 24) return 0;
  i32 code;
  memcpy(&code, l->settings.bindings[block][clamp_player(player)] + row * 4, sizeof code);
  return code;
}

void lmk_live_binding_set(LmkLauncher* l, int block, int player, int row, int code) {
  if (!l || block < 0 || block > 1 || row < 0 || row >= 24) return;
  const i32 value = code;
  memcpy(l->settings.bindings[block][clamp_player(player)] + row * 4, &value, sizeof value);
}

bool lmk_capture_input(LmkLauncher* l, int code, bool from_gamepad) {
  if (!l) return false;
  const Target t = target_of(l);
  if (t == Target::kNone) return false;
  if (l->chain_waiting) {
    if (lmk_pad_all_idle(l->pad_instance[clamp_player(l->selected_player)])) l->chain_waiting = 0;
    else if (from_gamepad) return false;
  }
  if (code <= 0) return false;

  const bool pad_target = wants_pad(l, t);
  if (!from_gamepad && code == SDL_SCANCODE_ESCAPE) {
    stop(l);
    l->capture_chain = 0;
    return true;
  }
  int value;
  if (!from_gamepad && code == SDL_SCANCODE_BACKSPACE) value = 0;
  else if (from_gamepad == pad_target) value = code;
  else return false;  // the other device: the capture keeps listening

  store(l, t, value);
  const bool chained = l->capture_chain && t == Target::kBinding;
  stop(l);
  if (chained) chain_next(l, pad_target);
  return true;
}
