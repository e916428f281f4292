// host/selftest.cpp — the self-tests of the main loop's event step.
#include "host/selftest.h"

#include <SDL3/SDL.h>

#include <cstdio>

#include "host/config.h"
#include "host/desktop_main.h"
#include "host/host_services.h"
#include "host/input.h"
#include "host/main_loop.h"
#include "host/present.h"
#include "services/statemenu.h"

namespace {

// Progress of the virtual-pad test, kept across main-loop turns. host_selftests_arm fills it in
// and pad_step moves it on. The stage is 1 from the first gesture and 2 from the second.
struct PadTest {
  bool armed;
  i64 start;       // the frame of the first gesture
  i64 last_frame;  // the frame counter of the last step, -1 before the first
  int stage;
};
PadTest g_pad = {false, -1, -1, 0};
bool g_volume_demo_done = false;

// Only puts a button down; pad_step lets go of them all together on a later frame.
void press(int button) { overlay_selftest_pad_button(button, true); }

void pad_step(u32 frame) {
  // Main-loop turns can repeat a frame number, and without this test a gesture would be pressed
  // again on each of them.
  if (!g_pad.armed || (i64)frame == g_pad.last_frame) return;
  g_pad.last_frame = frame;
  i64 f = g_pad.start;
  // Every moment is an exact offset from the start frame. With a start of 100, the first gesture
  // is pressed at 100, held through 101 and let go from 102. The second is pressed at 160, held
  // through 161 and let go from 162, and the verdict comes at 220.
  if (frame == f) {
    printf("[overlay_selftest_pad] frame %u: holding Select+R on the pad\n", frame);
    g_pad.stage = 1;
    press(SDL_GAMEPAD_BUTTON_BACK);
    press(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER);
  } else if (frame == f + 60) {
    printf("[overlay_selftest_pad] frame %u: holding Select+R3 on the pad\n", frame);
    g_pad.stage = 2;
    press(SDL_GAMEPAD_BUTTON_BACK);
    press(SDL_GAMEPAD_BUTTON_RIGHT_STICK);
  } else if (frame == f + 120) {
    // When neither screen opened, the message names the browser. The failed flag is read
    // separately below, so a failure recorded before this frame also ends in FAIL.
    if (!(g_selftest_pad.browser_opened && g_selftest_pad.rewind_opened)) {
      printf("[overlay_selftest_pad] FAIL: %s never opened from the pad gesture\n",
             g_selftest_pad.browser_opened ? "rewind" : "the save-state browser");
      g_selftest_pad.failed = true;
    }
    printf("[overlay_selftest_pad] %s\n",
           g_selftest_pad.failed ? "FAIL" : "ok: browser and rewind both opened and closed from the pad");
    g_pad.armed = false;
  } else if (frame != f + 1 && frame != f + 61) {
    // A press reaches the input word at the frame after the one that made
    // it (its events come with the next pump), so it is held through that
    // frame before every button is let go.
    overlay_selftest_pad_release();
  }
}

void ingame_launcher_step(u32 frame) {
  static bool stopped = false;
  const DesktopDescriptor* d = g_host_descriptor;
  // The flag makes the request a single one even when several turns share the chosen frame.
  if (stopped || !d || !d->ingame_launcher_offered) return;
  i64 n = host_env_cached("INGAME_LAUNCHER_SELFTEST");
  if (n < 0 || (i64)frame != n) return;
  printf("[ingame_launcher_selftest] opening the launcher at frame %ld\n", (long)frame);
  stopped = true;
  g_host_loop.launcher_request = true;
}

void volume_demo_step(u32 frame) {
  if (g_volume_demo_done) return;
  // Frame 0 cannot be chosen here, unlike in the other steps, because values below 1 turn the demo
  // off.
  i64 n = host_env_cached("VOLUME_DEMO");
  if (n < 1 || (i64)frame != n) return;
  g_volume_demo_done = true;
  host_audio_volume_step(-1);  // volume - 5, dirty, gain and the volume bar
}

// One press and release of a browser button.
void tap(u32 button) {
  u32 now = (u32)SDL_GetTicks();
  // The empty pad word first makes the button a new press whatever was held before, and the last
  // one leaves the pad released for the next tap.
  statemenu_on_pad(0, now);
  statemenu_on_pad(button, now);
  statemenu_on_pad(0, now);
}

// As the pad chord would: a fresh Select+R.
bool open_browser() {
  statemenu_try_open(0);
  statemenu_try_open(kStatemenuChord);
  return statemenu_is_open();
}

void load_at_step(u32 frame) {
  i64 at = host_env_cached("OVERLAY_SELFTEST_LOADAT");
  if (at < 0 || (i64)frame != at) return;
  printf("[overlay_selftest] loading the state saved earlier, at frame %ld\n", (long)frame);
  if (open_browser()) {
    tap(kMenuPadA);
    statemenu_close();
  }
  host_after_state_load();
  printf("[overlay_selftest] load issued\n");
}

void browser_step(u32 frame) {
  i64 at = host_env_cached("OVERLAY_SELFTEST");
  if (at < 0 || (i64)frame != at) return;
  printf("[overlay_selftest] opening save-state browser at frame %ld\n", (long)frame);
  if (!open_browser()) {
    printf("[overlay_selftest] FAILED: gesture did not open it\n");
    return;
  }
  // All the passes run within this one step, so the frame number stands still while the open
  // browser is presented.
  for (int i = 0; i < 30; i++) overlay_present_and_dump();
  // Save-only wins when both options are set. With neither, the browser is just opened, presented
  // and closed.
  if (host_env_get("OVERLAY_SELFTEST_SAVEONLY")) {
    printf("[overlay_selftest] pad X (save) only\n");
    tap(kMenuPadX);
  } else if (host_env_get("OVERLAY_SELFTEST_SAVELOAD")) {
    printf("[overlay_selftest] pad X (save)...\n");
    tap(kMenuPadX);
    overlay_present_and_dump();
    printf("[overlay_selftest] pad A (load)...\n");
    tap(kMenuPadA);
    printf("[overlay_selftest] after load, menu is %s\n", statemenu_is_open() ? "open" : "closed");
  }
  statemenu_close();
  printf("[overlay_selftest] pumped 30 present passes, closed: %s\n", statemenu_is_open() ? "STILL OPEN" : "ok");
  host_after_state_load();
}

}  // namespace

// Neither step remembers that it ran, so this must be called once per frame number; a second call
// with the same number would repeat the save or load.
void host_selftests_frame_step(u32 frame_counter) {
  // Loading goes first, so when both options name the same frame it acts before that frame's save.
  load_at_step(frame_counter);
  browser_step(frame_counter);
}

void host_keymap_dump() {
  struct Command {
    const char* name;
    u16 command;
  };
  static const Command commands[] = {
      {"VolumeUp", kCmdVolumeUp},   {"VolumeDown", kCmdVolumeDown}, {"SaveStateMenu", kCmdSaveStateMenu},
      {"Rewind", kCmdRewind},       {"Screenshot", kCmdScreenshot}, {"DisplayPerf", kCmdDisplayPerf},
      {"Pause", kCmdPause},         {"Reset", kCmdReset},           {"OpenLauncher", kCmdOpenLauncher},
  };
  static const SDL_Keycode keys[] = {SDLK_KP_PLUS, SDLK_KP_MINUS, SDLK_F11, SDLK_F12, SDLK_F, SDLK_P,
                                     SDLK_EQUALS, SDLK_MINUS,   SDLK_F7,  SDLK_F8,  SDLK_R, SDLK_L};
  struct Modifier {
    const char* prefix;
    u16 mod;
  };
  static const Modifier modifiers[] = {{"", SDL_KMOD_NONE}, {"Shift+", SDL_KMOD_LSHIFT}, {"Ctrl+", SDL_KMOD_LCTRL}};
  for (const Command& c : commands) {
    char bound[96] = "(unbound among the probed keys)";
    // The search does not stop at a match, so the last one found is printed. If a command is bound
    // to both F7 and Shift+F7, the line shows Shift+F7.
    for (SDL_Keycode key : keys)
      for (const Modifier& m : modifiers)
        if (config_key_binding_lookup(key, m.mod) == c.command)
          snprintf(bound, sizeof bound, "%s%s", m.prefix, SDL_GetKeyName(key));
    fprintf(stderr, "[keymap] %s = %s\n", c.name, bound);
  }
}

void host_selftests_arm() {
  i64 f = host_env_frame_number(host_env_get("OVERLAY_SELFTEST_PAD"));
  if (f < 0) return;
  // The last frame starts at -1, which no frame number equals, so a test starting at frame 0 still
  // gets its first step.
  g_pad = {true, f, -1, 0};
  overlay_selftest_pad_attach();
}

void host_selftests_step(u32 frame_counter) {
  pad_step(frame_counter);
  volume_demo_step(frame_counter);
  ingame_launcher_step(frame_counter);
}
