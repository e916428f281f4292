#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "host/config.h"
#include "host/desktop_main.h"
#include "host/input.h"
#include "host/keybinds.h"
#include "host/main_loop.h"

namespace {

// Button bits of one player: B 0, Y 1, Select 2, Start 3, Up 4, Down 5,
// Left 6, Right 7, A 8, X 9, L 10, R 11.
constexpr u32 B = 1u << 0, START = 1u << 3, UP = 1u << 4, LEFT = 1u << 6, RIGHT = 1u << 7, A = 1u << 8;
constexpr u32 P2 = 12;
constexpr u32 PAD1 = 1u << 30, PAD2 = 1u << 31;

HostInputSources keyboard_players(i32 source1, i32 source2) {
  HostInputSources in = {};
  in.source[0] = source1;
  in.source[1] = source2;
  return in;
}

TEST(InputWord, ComposesFromItsSources) {
  struct Case {
    const char* name;
    HostInputSources in;
    u32 word;
    u32 held_after;
  };
  auto with = [](HostInputSources in, auto&& edit) {
    edit(in);
    return in;
  };
  const Case cases[] = {
      {"nothing connected", {}, 0, 0},
      {"keyboard player 1 through source 1",
       with(keyboard_players(1, 0), [](HostInputSources& s) { s.keyboard_mask[0] = A | UP; }), A | UP | PAD1, 0},
      {"source 2 still reads player 1's keys",
       with(keyboard_players(2, 0), [](HostInputSources& s) { s.keyboard_mask[0] = B; }), B | PAD1, 0},
      {"player 1's keys ignored without a source",
       with(keyboard_players(0, 0), [](HostInputSources& s) { s.keyboard_mask[0] = B; }), 0, 0},
      {"player 2's keys only through source 1",
       with(keyboard_players(1, 2), [](HostInputSources& s) { s.keyboard_mask[1] = START; }), PAD1 | PAD2, 0},
      {"player 2 on the keyboard",
       with(keyboard_players(0, 1), [](HostInputSources& s) { s.keyboard_mask[1] = START; }), START << P2 | PAD2, 0},
      {"sticks: slot 1 as player 1, slot 2 shifted to player 2",
       with({}, [](HostInputSources& s) { s.stick[0] = LEFT; s.stick[1] = RIGHT; s.slot_connected[0] = s.slot_connected[1] = true; }),
       LEFT | RIGHT << P2 | PAD1 | PAD2, 0},
      {"a keyboard direction of the previous turn drops the stick",
       with({}, [](HostInputSources& s) { s.stick[0] = LEFT; s.stick[1] = RIGHT; s.prev_keyboard_word = UP; }),
       RIGHT << P2, 0},
      {"player 2's keyboard direction drops only stick 2",
       with({}, [](HostInputSources& s) { s.stick[0] = LEFT; s.stick[1] = RIGHT; s.prev_keyboard_word = UP << P2; }),
       LEFT, 0},
      {"pad buttons of both players",
       with({}, [](HostInputSources& s) { s.pad_word = A | B << P2; }), A | B << P2, 0},
      {"held buttons stay masked while pressed",
       with({}, [](HostInputSources& s) { s.pad_word = A | B; s.held_mask = A; }), B, A},
      {"a released held button leaves the mask",
       with({}, [](HostInputSources& s) { s.pad_word = B; s.held_mask = A; }), B, 0},
      {"script bits and script pads",
       with({}, [](HostInputSources& s) { s.script_bits = START; s.script_pad[1] = true; }), START | PAD2, 0},
  };
  for (const Case& c : cases) {
    HostInputWord out = host_compose_input_word(&c.in);
    EXPECT_EQ(out.word, c.word) << c.name;
    EXPECT_EQ(out.held_mask, c.held_after) << c.name;
  }
}

TEST(InputWord, ReportsTheKeyboardWordAndClearedSticks) {
  HostInputSources in = keyboard_players(1, 1);
  in.keyboard_mask[0] = 0xFFFF;  // only 12 bits per player count
  in.keyboard_mask[1] = UP;
  in.stick[0] = LEFT;
  in.prev_keyboard_word = RIGHT;
  HostInputWord out = host_compose_input_word(&in);
  EXPECT_EQ(out.keyboard_word, 0xFFFu | UP << P2);
  EXPECT_EQ(out.stick[0], 0);
  EXPECT_EQ(out.buttons, 0xFFFu | UP << P2);
}

}  // namespace

// The filmstrip's pad over successive pumps (ticks in milliseconds): a new
// press steps at once, one direction held alone repeats 350 ms after it came
// to be held alone and then every 90 ms, both held repeat nothing.
TEST(FilmstripPad, PressesAndHoldToRepeat) {
  struct Pump {
    u32 buttons, now;
    int first_step, repeat;
    bool confirm, close;
  };
  const Pump pumps[] = {
      {LEFT, 1000, -1, 0, false, false},        // pressed: one step older
      {LEFT, 1349, 0, 0, false, false},         // held, not yet
      {LEFT, 1350, 0, -1, false, false},        // 350 ms: the first repeat
      {LEFT, 1439, 0, 0, false, false},
      {LEFT, 1440, 0, -1, false, false},        // then every 90 ms
      {LEFT | RIGHT, 1600, 1, 0, false, false},  // Right pressed steps; both held repeat nothing
      {LEFT | RIGHT, 2000, 0, 0, false, false},
      {RIGHT, 2008, 0, 0, false, false},         // Right alone from here: its wait starts now
      {RIGHT, 2357, 0, 0, false, false},
      {RIGHT, 2358, 0, 1, false, false},
      {0, 2366, 0, 0, false, false},
      {RIGHT | A, 2374, 1, 0, true, false},      // a fresh press restarts the 350 ms
      {RIGHT | A, 2723, 0, 0, false, false},
      {RIGHT | A | B, 2724, 0, 1, false, true},
  };
  FilmstripPad pad = {};
  for (size_t i = 0; i < sizeof pumps / sizeof pumps[0]; i++) {
    const Pump& p = pumps[i];
    SCOPED_TRACE(i);
    FilmstripPadActions act = host_filmstrip_pad(&pad, p.buttons, p.now);
    EXPECT_EQ(act.steps[0], p.first_step);
    EXPECT_EQ(act.steps[1], 0);
    EXPECT_EQ(act.repeat, p.repeat);
    EXPECT_EQ(act.confirm, p.confirm);
    EXPECT_EQ(act.close, p.close);
  }
  // Both pressed in one pump step back, then forward.
  pad = {};
  FilmstripPadActions both = host_filmstrip_pad(&pad, LEFT | RIGHT, 0);
  EXPECT_EQ(both.steps[0], -1);
  EXPECT_EQ(both.steps[1], 1);
}

// A gesture opens its overlay once per hold: on the first turn on which all
// its buttons are held, SNES buttons and stick clicks alike.
// A key pressed and let go within one pass of an overlay's pump (both
// events in one batch) is seen on that pass, once: the next pass sees it
// released, so the browser and the filmstrip take it as one press.
TEST(ModalPass, ATapWithinOnePassIsSeenOnce) {
  ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_EVENTS)) << SDL_GetError();
  keybinds_reset_defaults();
  const i32 source = g_config.SourceP[0];
  g_config.SourceP[0] = 1;
  static bool keys[SDL_SCANCODE_COUNT];
  int a_key = 0;
  for (int code = 1; code < SDL_SCANCODE_COUNT && !a_key; code++) {
    keys[code] = true;
    if (keybinds_joypad_mask(keys, 1) & A) a_key = code;
    keys[code] = false;
  }
  ASSERT_NE(a_key, 0) << "player 1's A has a key";
  SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
  SDL_Event e = {};
  e.type = SDL_EVENT_KEY_DOWN;
  e.key.scancode = (SDL_Scancode)a_key;
  e.key.key = SDL_GetKeyFromScancode(e.key.scancode, SDL_KMOD_NONE, false);
  e.key.down = true;
  ASSERT_TRUE(SDL_PushEvent(&e));
  e.type = SDL_EVENT_KEY_UP;
  e.key.down = false;
  ASSERT_TRUE(SDL_PushEvent(&e));
  bool running = true;
  EXPECT_TRUE(host_modal_pass_buttons(&running, nullptr) & A) << "the tap is seen on its pass";
  EXPECT_FALSE(host_modal_pass_buttons(&running, nullptr) & A) << "and released on the next";
  EXPECT_TRUE(running);
  g_config.SourceP[0] = source;
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

// Full screen is saved as the window is, not as asked for: with no window
// manager to grant it, what Fullscreen says after each toggle is the state
// the window is in.
TEST(FullscreenToggle, SavesTheStateTheWindowReached) {
  const char* display = getenv("DISPLAY");
  const char* driver = getenv("SDL_VIDEODRIVER");
  if (!display || !*display || (driver && strcmp(driver, "dummy") == 0))
    GTEST_SKIP() << "no X display (the window tests run under Xvfb)";
  ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("fullscreen", 320, 240, SDL_WINDOW_RESIZABLE);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  SDL_Window* kept = g_host_window;
  const u8 kept_setting = g_config.Fullscreen;
  g_host_window = window;
  g_config.Fullscreen = 0;
  for (int press = 0; press < 3; press++) {
    input_handle_command(kCmdFullscreen, true);
    input_handle_command(kCmdFullscreen, false);
    SDL_SyncWindow(window);
    const bool reached = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
    EXPECT_EQ(g_config.Fullscreen, reached ? 1 : 0) << "press " << press;
  }
  g_host_window = kept;
  g_config.Fullscreen = kept_setting;
  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST(PadGestureHold, FreshOncePerHold) {
  testing::internal::CaptureStderr();
  const PadGesture rewind = input_parse_pad_gesture("", "Select+R3", "rewind", "RewindGesture");
  const PadGesture none = input_parse_pad_gesture("none", "Select+R3", "rewind", "RewindGesture");
  testing::internal::GetCapturedStderr();
  constexpr u32 SELECT = 1u << 2, R3 = 1u << 8;
  struct Turn {
    u32 buttons, clicks;
    bool fresh;
  };
  const Turn turns[] = {
      {SELECT, 0, false},       {SELECT | A, R3, true}, {SELECT, R3, false},  // still held
      {0, R3, false},           {SELECT, R3, true},     // let go and held again
      {SELECT << P2, R3, false},                          // player 2's Select is not pad 1's
  };
  bool held = false;
  for (size_t i = 0; i < sizeof turns / sizeof turns[0]; i++)
    EXPECT_EQ(input_gesture_fresh(&rewind, &held, turns[i].buttons, turns[i].clicks), turns[i].fresh) << i;
  held = false;
  EXPECT_FALSE(input_gesture_fresh(&none, &held, SELECT, R3));
}
