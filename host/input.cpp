// host/input.cpp — host commands from keys and pad buttons, the button words
// they drive, the modal event pump and the window and filmstrip key helpers.
#include "host/input.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console/ppu.h"
#include "host/audio_out.h"
#include "host/config.h"
#include "host/desktop_main.h"
#include "host/host_services.h"
#include "host/main_loop.h"
#include "runtime/runtime.h"
#include "services/osd.h"
#include "services/runahead.h"
#include "services/slot.h"

// Turns commands from keys and pad buttons into SNES button bits or host actions. Controls
// commands set or clear bits in the shared g_input words, turbo follows its key, and the remaining
// commands run once on press. Some of those only raise a request flag in g_host_loop, and display
// effects go through a table of hooks whose entries may be null. While an overlay is open, the
// modal pump drains SDL's queue and feeds the same words. The last helpers map window points to
// resize areas and filmstrip keys to actions.
HostInput g_input;

namespace {

InputHostHooks g_hooks = {};
// Compared by address with the callback given to input_pump_modal_events; a match is what turns on
// player 1's button presses there.
InputKeyCallback g_browser_key_handler = nullptr;
RewindKeyActions g_rewind_actions = {};

constexpr const char* kWidescreenHint =
    "Widescreen is a per-title presentation setting: choose it with DisplayAspect in config.ini ([Graphics]) "
    "or in the launcher's \"Modo de Pantalla / Aspecto\" row.";
constexpr int kHitBorder = 20;

// SNES bit of each place in a Controls row: Up, Down, Left, Right, Select,
// Start, A, B, X, Y, L, R.
constexpr u8 kRowBit[kButtonsPerPlayer] = {4, 5, 6, 7, 2, 3, 8, 0, 9, 1, 10, 11};

// The bit argument is a mask, not a bit number, and may hold several bits.
void set_bit32(u32* word, u32 bit, bool on) {
  if (on) *word |= bit;
  else *word &= ~bit;
}

void set_bit16(u16* word, u16 bit, bool on) {
  if (on) *word = (u16)(*word | bit);
  else *word = (u16)(*word & ~bit);
}

// Asks for the opposite of the window's present state, read from SDL rather than from the
// configuration, so a change made by the window manager is not undone by a stale setting.
void toggle_fullscreen() {
  SDL_Window* w = g_host_window;
  if (!w) return;
  bool fullscreen = !(SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN);
  SDL_SetWindowFullscreen(w, fullscreen);
  // The window manager may refuse or delay the change: what is saved (and
  // whether the cursor hides) is the state the window reached.
  SDL_SyncWindow(w);
  input_window_fullscreen_changed((SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN) != 0);
}

// With a PPU present its flags are the source, otherwise the host's copy is. Only bit 0 is carried
// over to g_host_render_flags, so the other bits there keep their values.
void toggle_renderer() {
  u32 flags = (g_ppu ? g_ppu->render_flags : g_host_render_flags) ^ 1u;
  if (g_ppu) g_ppu->render_flags = flags;
  g_host_render_flags = (g_host_render_flags & ~1u) | (flags & 1u);
  g_config.NewRenderer = (u8)(flags & 1u);
  printf("New renderer = %x\n", flags & 1u);
}

void toggle_pause(bool dimmed) {
  g_host_loop.paused = !g_host_loop.paused;
  // Cleared on every toggle and set again only after the dim hook has run, so a plain pause or a
  // missing hook leaves it false.
  g_host_loop.pause_shown = false;
  if (dimmed && g_host_loop.paused && g_hooks.dim_paused) {
    g_hooks.dim_paused();
    g_host_loop.pause_shown = true;
  }
}

// Commands that act on press only.
void run_command(u16 command) {
  if (command >= kCmdLoad && command < kCmdLoad + kSaveSlotCount) {
    // A slot that is empty (or did not load) changed nothing; one that did
    // not load says why on the screen too.
    const int slot = command - kCmdLoad;
    if (savestate_slot_do(kSlotOpLoad, slot)) {
      host_after_state_load();
    } else if (const char* why = savestate_slot_load_failure(); why[0]) {
      char label[32], text[kOsdTextMax + 1];
      savestate_slot_label(slot, label, sizeof label);
      snprintf(text, sizeof text, "%s did not load: %s", label, why);
      // The label comes first in the text, so a lower-case label is raised here to start the
      // sentence. Only ASCII letters are touched.
      if (text[0] >= 'a' && text[0] <= 'z') text[0] = (char)(text[0] - 'a' + 'A');
      osd_toast(text, kOsdDefaultToastMs);
    }
    return;
  }
  if (command >= kCmdSave && command < kCmdSave + kSaveSlotCount) {
    savestate_slot_do(kSlotOpSave, command - kCmdSave);
    return;
  }
  switch (command) {
    case kCmdFullscreen: toggle_fullscreen(); break;
    case kCmdReset: host_console_reset(); break;
    case kCmdPause: toggle_pause(false); break;
    case kCmdPauseDimmed: toggle_pause(true); break;
    case kCmdWindowBigger:
      if (g_hooks.window_rescale) g_hooks.window_rescale(1);
      break;
    case kCmdWindowSmaller:
      if (g_hooks.window_rescale) g_hooks.window_rescale(-1);
      break;
    case kCmdDisplayPerf:
      if (g_hooks.toggle_fps) g_hooks.toggle_fps();
      break;
    case kCmdToggleRenderer: toggle_renderer(); break;
    case kCmdToggleWidescreen:
      printf("%s\n", kWidescreenHint);
      break;
    case kCmdVolumeUp: host_audio_volume_step(1); break;
    case kCmdVolumeDown: host_audio_volume_step(-1); break;
    case kCmdSaveStateMenu: g_host_loop.statemenu_request = true; break;
    case kCmdRewind: g_host_loop.rewind_request = true; break;
    case kCmdScreenshot:
      if (g_hooks.request_screenshot) g_hooks.request_screenshot();
      break;
    // The command can be bound even when the title does not offer the launcher, so the descriptor
    // is checked before the request is raised.
    case kCmdOpenLauncher:
      if (g_host_descriptor && g_host_descriptor->ingame_launcher_offered) g_host_loop.launcher_request = true;
      break;
    case kCmdToggleVSync:
      // The new value is stored before the hook runs because the hook takes no argument and cannot
      // be told the value otherwise.
      g_config.VSync = g_config.VSync ? 0 : 1;
      g_config.dirty = 1;
      if (g_hooks.vsync_changed) g_hooks.vsync_changed();
      break;
    case kCmdToggleFrameBlend:
      g_config.FrameBlend = g_config.FrameBlend ? 0 : 1;
      g_config.dirty = 1;
      if (g_hooks.frame_blend_apply) g_hooks.frame_blend_apply();
      break;
    // A negative setting becomes 1 and other values go up by one until the cap, so -1 and 0 both
    // lead to 1, and pressing again at the cap changes nothing.
    case kCmdToggleRunAhead:
      // Raised up to run-ahead's own cap, the most the reader keeps too.
      g_config.RunAhead = g_config.RunAhead < 0 ? 1 : std::min(g_config.RunAhead + 1, kRunaheadMaxFrames);
      g_config.dirty = 1;
      if (g_hooks.runahead_set_frames) g_hooks.runahead_set_frames(g_config.RunAhead);
      break;
    default: break;
  }
}

}  // namespace

// The table is copied, so the caller's struct need not outlive the call. Null empties every hook.
void input_set_host_hooks(const InputHostHooks* hooks) { g_hooks = hooks ? *hooks : InputHostHooks{}; }
const InputHostHooks* input_host_hooks() { return &g_hooks; }

// Clears the records only and closes no SDL device. The player index must be restored after the
// memset because input_pad_button uses it to find a slot's bindings.
void input_state_reset() {
  memset(&g_input, 0, sizeof g_input);
  for (int i = 0; i < kGamepadSlots; i++) {
    g_input.slots[i].instance_id = -1;
    g_input.slots[i].player = (u8)i;
  }
}

int input_command_player(u16 command) {
  if (command >= kCmdControlsP1 && command < kCmdControlsP1 + kButtonsPerPlayer) return 0;
  if (command >= kCmdControlsP2 && command < kCmdControlsP2 + kButtonsPerPlayer) return 1;
  // Six rows of twelve lie side by side here: offset 13 from kCmdControlsP3 is the second place of
  // the next row, 13 / 12 + 2 = 3, which is the fourth player.
  if (command >= kCmdControlsP3 && command < kCmdControlsP3 + 6 * kButtonsPerPlayer)
    return (command - kCmdControlsP3) / kButtonsPerPlayer + 2;
  return -1;
}

// The place within the row picks the SNES bit: the seventh place, index 6, is A, so the result is
// 1 << 8 = 0x100 for whichever player. Commands outside the Controls rows give 0.
u16 input_command_bit(u16 command) {
  int player = input_command_player(command);
  if (player < 0) return 0;
  return (u16)(1u << kRowBit[(command - config_player_first_command(player)) % kButtonsPerPlayer]);
}

// Must be called for releases as well as presses, or button bits and turbo stay on. Player 2's A
// is 0x100 shifted by 12, so it lands at 0x100000 in the shared word.
void input_handle_command(u16 command, bool pressed) {
  if (command == kCmdNone) return;
  int player = input_command_player(command);
  if (player >= 0) {
    u16 bit = input_command_bit(command);
    if (player < 2) set_bit32(&g_input.keyboard_word, (u32)bit << (12 * player), pressed);
    else set_bit16(&g_input.keyboard_extra[player - 2], bit, pressed);
    return;
  }
  if (command == kCmdTurbo) {
    g_host_loop.turbo = pressed;
    return;
  }
  if (pressed) run_command(command);
}

void host_audio_volume_step(int direction) {
  // Clamped after the step: 98 going up becomes 103 and is stored as 100. The setting is stored
  // before the audio side is told to apply it.
  i32 v = g_config.Volume + 5 * direction;
  g_config.Volume = v < 0 ? 0 : v > 100 ? 100 : v;
  g_config.dirty = 1;
  host_audio_apply_volume();
  if (g_hooks.show_volume) g_hooks.show_volume(g_config.Volume);
}

u16 input_player_extra_bits(int player) {
  // Players 1 and 2 get 0 because their command bits live in the two shared 32-bit words, not in
  // the extra arrays.
  if (player < 2 || player >= kGamepadSlots) return 0;
  const GamepadSlot& slot = g_input.slots[player];
  return (u16)((slot.stick_dpad | g_input.keyboard_extra[player - 2] | g_input.gamepad_extra[player - 2]) & 0xFFF);
}

void input_window_fullscreen_changed(bool fullscreen) {
  if (fullscreen) SDL_HideCursor();
  else SDL_ShowCursor();
  // A nonzero Fullscreen value is kept while the window is full screen, so 2 stays 2. Leaving
  // stores 0, and entering again from 0 stores 1.
  const u8 now = fullscreen ? (g_config.Fullscreen ? g_config.Fullscreen : 1) : 0;
  if (now == g_config.Fullscreen) return;
  g_config.Fullscreen = now;
  g_config.dirty = 1;
}

// ---- Modal overlays -------------------------------------------------------------------

void input_set_browser_key_handler(InputKeyCallback handler) { g_browser_key_handler = handler; }

// Drains the whole queue, even after a quit event. The presses record is emptied first, so it
// covers this one call; all three pointers may be null.
void input_pump_modal_events(bool* running, InputKeyCallback on_key, ModalPresses* presses) {
  if (presses) *presses = {};
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    if (input_handle_pad_event(&event)) {
      // The word is added after each pad event, not once at the end, because a release later in
      // the same queue would already have cleared the bit.
      if (presses) presses->pad_word |= input_gamepad_word();
      continue;
    }
    switch (event.type) {
      case SDL_EVENT_QUIT:
        if (running) *running = false;
        break;
      case SDL_EVENT_KEY_DOWN: {
        // Auto-repeats are left out, and keys beyond the array's capacity are dropped from the
        // record but still reach the callback.
        if (presses && !event.key.repeat && presses->key_count < kModalLatchedKeys)
          presses->keys[presses->key_count++] = (int)event.key.scancode;
        // Only player 1's Controls commands pass, so a key bound to save, reset or another host
        // command does not act while the browser is open.
        if (on_key && on_key == g_browser_key_handler) {
          u16 command = config_key_binding_lookup(event.key.key, event.key.mod);
          if (input_command_player(command) == 0) input_handle_command(command, true);
        }
        if (on_key) on_key(event.key.key, event.key.repeat);
        break;
      }
      // Releases go through for every bound key, whatever the callback, so a button or turbo held
      // when the overlay opened does not stick. Press-only commands ignore them.
      case SDL_EVENT_KEY_UP: {
        u16 command = config_key_binding_lookup(event.key.key, event.key.mod);
        if (command) input_handle_command(command, false);
        break;
      }
      default: break;
    }
  }
}

// ---- Window and filmstrip helpers -------------------------------------------------------

int input_hit_area(int width, int height, int x, int y, bool fullscreen, bool ctrl_held) {
  // Full screen is tested before Ctrl, so a full-screen window can be neither resized nor dragged.
  if (fullscreen) return kHitNormal;
  if (ctrl_held) return kHitDraggable;
  // In a window 800 wide the left border is x 0 to 19 and the right one 780 to 799. If both match
  // in a very narrow window, left wins.
  bool left = x < kHitBorder, right = x >= width - kHitBorder;
  if (y < kHitBorder) return left ? kHitTopLeft : right ? kHitTopRight : kHitTop;
  if (y >= height - kHitBorder) return left ? kHitBottomLeft : right ? kHitBottomRight : kHitBottom;
  if (left) return kHitLeft;
  if (right) return kHitRight;
  return kHitNormal;
}

int host_window_hit_test(SDL_Window* window, const SDL_Point* point, void* /*data*/) {
  // Indexed by InputHitArea, so the entries must stay in the order of that enum.
  static const SDL_HitTestResult kResults[] = {
      SDL_HITTEST_NORMAL,       SDL_HITTEST_DRAGGABLE,      SDL_HITTEST_RESIZE_TOPLEFT,
      SDL_HITTEST_RESIZE_TOP,   SDL_HITTEST_RESIZE_TOPRIGHT, SDL_HITTEST_RESIZE_RIGHT,
      SDL_HITTEST_RESIZE_BOTTOMRIGHT, SDL_HITTEST_RESIZE_BOTTOM, SDL_HITTEST_RESIZE_BOTTOMLEFT,
      SDL_HITTEST_RESIZE_LEFT,
  };
  if (!window || !point) return SDL_HITTEST_NORMAL;
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  bool fullscreen = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
  bool ctrl = (SDL_GetModState() & SDL_KMOD_CTRL) != 0;
  return kResults[input_hit_area(w, h, point->x, point->y, fullscreen, ctrl)];
}

void rewind_filmstrip_set_actions(const RewindKeyActions* actions) {
  g_rewind_actions = actions ? *actions : RewindKeyActions{};
}

// The repeat flag is not looked at, so holding an arrow key keeps stepping.
void rewind_filmstrip_key(u32 key, bool /*repeat*/) {
  switch (key) {
    case SDLK_RETURN:
    case SDLK_SPACE:
      if (g_rewind_actions.commit) g_rewind_actions.commit();
      break;
    case SDLK_ESCAPE:
      if (g_rewind_actions.close) g_rewind_actions.close();
      break;
    case SDLK_RIGHT:
      if (g_rewind_actions.step) g_rewind_actions.step(1);
      break;
    case SDLK_LEFT:
      if (g_rewind_actions.step) g_rewind_actions.step(-1);
      break;
    default: break;
  }
}
