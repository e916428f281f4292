// Host commands from keys and buttons: the button words they drive, the
// toggles and counters they change, and the window's hit areas.
#include <gtest/gtest.h>

#include <SDL3/SDL_keycode.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <string>
#include <vector>

#include "host/audio_out.h"
#include "host/config.h"
#include "host/input.h"
#include "host/main_loop.h"
#include "services/gfx.h"
#include "services/osd.h"
#include "support/temp_dir.h"

namespace {

// Host commands are sent through input_handle_command, and their effects are read back from
// g_input, g_config, g_host_loop and the captured terminal output. Each command test builds a
// CommandRig first: it saves the configuration and loop globals, starts from a reset input state,
// and installs hooks that record run-ahead and volume calls. Its destructor puts the saved globals
// back, so a test may change them freely. The window tests at the end need no rig, since the hit
// area follows from the arguments alone and the filmstrip keys report to actions the test sets
// itself.
struct CommandRig {
  Config saved_config = g_config;
  HostLoop saved_loop = g_host_loop;
  // The hook lambdas capture nothing, so what they record has to live in statics. These outlive a
  // rig, which is why the constructor clears them.
  static inline std::vector<int> runahead_calls;
  static inline std::vector<int> volumes_shown;
  CommandRig() {
    g_host_loop = HostLoop{};
    input_state_reset();
    runahead_calls.clear();
    volumes_shown.clear();
    InputHostHooks hooks = {};
    hooks.runahead_set_frames = [](int n) { runahead_calls.push_back(n); };
    hooks.show_volume = [](int v) { volumes_shown.push_back(v); };
    input_set_host_hooks(&hooks);
  }
  ~CommandRig() {
    input_set_host_hooks(nullptr);
    input_state_reset();
    g_config = saved_config;
    g_host_loop = saved_loop;
    // Takes no argument, so it must come after g_config is restored; otherwise the gain would keep
    // following the last volume a test set.
    host_audio_apply_volume();
  }
};

TEST(InputCommands, ControlsDriveTheKeyboardWords) {
  CommandRig rig;
  const struct {
    u16 command;
    // Both players share one word, twelve bits each: player 1 in bits 0-11, player 2 in bits
    // 12-23. Player 2's Select is therefore bit 2 + 12 = 14.
    u32 word;       // players 1 and 2
    int extra;      // player index 2-7, or -1
    u16 extra_bit;
  } cases[] = {
      {kCmdControlsP1 + 0, 1u << 4, -1, 0},           // player 1 Up
      {kCmdControlsP1 + 6, 1u << 8, -1, 0},           // player 1 A
      {kCmdControlsP1 + 7, 1u << 0, -1, 0},           // player 1 B
      {kCmdControlsP2 + 4, 1u << (2 + 12), -1, 0},    // player 2 Select
      {kCmdControlsP2 + 11, 1u << (11 + 12), -1, 0},  // player 2 R
      {kCmdControlsP3 + 9, 0, 2, 1u << 1},            // player 3 Y
      {kCmdControlsP3 + 5 * 12 + 10, 0, 7, 1u << 10}, // player 8 L
  };
  // The whole word is compared, not just the expected bit, so a command that also touched the
  // other player would fail. For players 3-8 the word must stay 0.
  for (auto c : cases) {
    input_handle_command(c.command, true);
    EXPECT_EQ(g_input.keyboard_word, c.word) << c.command;
    if (c.extra >= 0) {
      EXPECT_EQ(input_player_extra_bits(c.extra), c.extra_bit) << c.command;
    }
    input_handle_command(c.command, false);
    EXPECT_EQ(g_input.keyboard_word, 0u) << c.command;
    if (c.extra >= 0) {
      EXPECT_EQ(input_player_extra_bits(c.extra), 0) << c.command;
    }
  }
  // Each player owns twelve consecutive commands: 1-12 and 13-24 for the first two, then 81-152
  // for the other six. The rows sit on both sides of these borders; 25-80 and 153 belong to nobody
  // and give -1.
  const struct {
    u16 command;
    int player;
  } players[] = {{0, -1}, {1, 0}, {12, 0}, {13, 1}, {24, 1}, {25, -1}, {80, -1}, {81, 2}, {92, 2}, {93, 3},
                 {152, 7}, {153, -1}};
  for (auto p : players) EXPECT_EQ(input_command_player(p.command), p.player) << p.command;
}

TEST(InputCommands, TogglesAndCounters) {
  CommandRig rig;
  g_config.RunAhead = 0;
  for (int i = 0; i < 6; i++) {
    input_handle_command(kCmdToggleRunAhead, true);
    input_handle_command(kCmdToggleRunAhead, false);  // acts on press only
  }
  EXPECT_EQ(g_config.RunAhead, 4) << "raised no further than run-ahead's cap, which the reader keeps too";
  // The hook is called on every press, even when the value is already at the cap, and on no
  // release: six presses give six entries.
  EXPECT_EQ(rig.runahead_calls, (std::vector<int>{1, 2, 3, 4, 4, 4}));
  g_config.RunAhead = -3;  // never below nothing
  // A negative value counts as 0 before the step, so -3 becomes 1 and not -2.
  input_handle_command(kCmdToggleRunAhead, true);
  EXPECT_EQ(g_config.RunAhead, 1);
  EXPECT_TRUE(g_config.dirty);

  g_config.VSync = 2;
  input_handle_command(kCmdToggleVSync, true);
  EXPECT_EQ(g_config.VSync, 0) << "adaptive toggles to off";
  input_handle_command(kCmdToggleVSync, true);
  EXPECT_EQ(g_config.VSync, 1);

  input_handle_command(kCmdPause, true);
  input_handle_command(kCmdPause, false);
  EXPECT_TRUE(g_host_loop.paused);
  // Both pause commands flip the same flag, so the dimmed one ends a pause that the plain one
  // began.
  input_handle_command(kCmdPauseDimmed, true);
  EXPECT_FALSE(g_host_loop.paused);

  input_handle_command(kCmdTurbo, true);
  EXPECT_TRUE(g_host_loop.turbo);
  input_handle_command(kCmdTurbo, false);
  EXPECT_FALSE(g_host_loop.turbo) << "turbo lasts while held";

  input_handle_command(kCmdSaveStateMenu, true);
  input_handle_command(kCmdRewind, true);
  input_handle_command(kCmdOpenLauncher, true);
  EXPECT_TRUE(g_host_loop.statemenu_request && g_host_loop.rewind_request);
  EXPECT_FALSE(g_host_loop.launcher_request) << "this title offers no in-game launcher";
}

// Alt+W's text points at settings that exist on this platform.
TEST(InputCommands, WidescreenKeyPointsAtTheRealSetting) {
  CommandRig rig;
  testing::internal::CaptureStdout();
  input_handle_command(kCmdToggleWidescreen, true);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("Mods page"), std::string::npos) << out;
  EXPECT_NE(out.find("DisplayAspect"), std::string::npos) << out;
}

// Loading an empty slot by its key says so and leaves the game as it is:
// none of the steps that follow a state load run.
TEST(InputCommands, LoadingAnEmptySlotChangesNothing) {
  CommandRig rig;
  TempDir dir;
  WorkingDir in_dir(dir.path());
  testing::internal::CaptureStdout();
  // Slots are counted from 0 in the command and from 1 in the message, so kCmdLoad + 4 is
  // announced as slot 05.
  input_handle_command(kCmdLoad + 4, true);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("*** Nothing is saved in slot 05: it is empty\n"), std::string::npos) << out;
  EXPECT_FALSE(g_host_loop.resync_request) << "no state was loaded";
}

// A slot that does not load says which and why, on the terminal and on the
// screen's message line, and the game stays as it is.
TEST(InputCommands, SlotThatDoesNotLoadSaysWhyOnScreen) {
  CommandRig rig;
  TempDir dir;
  WorkingDir in_dir(dir.path());
  static u32 now_ms = 1000;
  // now_ms stays at 1000 throughout, so no time passes on this clock between the message being
  // posted and the strip being read.
  static const OsdClock clock = {[] { return now_ms; }, [] { return u64(0); }, [] { return u64(1); }};
  osd_set_clock(&clock);
  osd_reset();
  ASSERT_EQ(mkdir("saves", 0777), 0);
  // A FIFO exists but is not a regular file, and opening one for reading normally waits for a
  // writer. The load must refuse it without hanging.
  ASSERT_EQ(mkfifo("saves/save4.sav", 0666), 0);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  input_handle_command(kCmdLoad + 4, true);
  std::string out = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("*** Loading slot 05 failed: saves/save4.sav: it is not a regular file\n"), std::string::npos)
      << out;
  EXPECT_FALSE(g_host_loop.resync_request) << "no state was loaded";
  const char* text = "Slot 05 did not load: it is not a regular file";
  const u32* pixels = nullptr;
  i32 w = 0, h = 0;
  ASSERT_TRUE(osd_get_strip(&pixels, &w, &h));
  // The expected strip is drawn with the same primitives, background first and text at 2,2 over
  // it, and then compared pixel by pixel.
  std::vector<u32> expected((size_t)w * h);
  gfx_fill_rect(expected.data(), w, h, 0, 0, w, h, 0xFF202020);
  osd_draw_text(expected.data(), w, h, 2, 2, text, 0xFFFFFFFF);
  // Each character takes 16 pixels and the margins 8 in all: the 46 characters here make 744.
  ASSERT_EQ(w, 8 + 16 * (i32)strlen(text));
  EXPECT_EQ(memcmp(pixels, expected.data(), expected.size() * 4), 0);
  osd_reset();
  osd_set_clock(nullptr);
}

TEST(InputCommands, VolumeStepsByFiveWithinRange) {
  CommandRig rig;
  const struct {
    i32 from;
    int direction;
    i32 to;
    // The gain is the volume scaled from 0-100 to 0-128 and rounded to nearest: 55 gives 70.4, so
    // 70, and 45 gives 57.6, so 58. Steps that would leave the range stop at its end, as 98 does
    // at 100.
    i32 gain;
  } cases[] = {{50, 1, 55, 70}, {50, -1, 45, 58}, {98, 1, 100, 128}, {3, -1, 0, 0}, {0, 1, 5, 6}};
  for (auto c : cases) {
    g_config.Volume = c.from;
    // Cleared for each row, so that the flag checked below was set by this step.
    g_config.dirty = 0;
    host_audio_volume_step(c.direction);
    EXPECT_EQ(g_config.Volume, c.to) << c.from;
    EXPECT_EQ(host_audio_gain(), c.gain) << c.from;
    EXPECT_TRUE(g_config.dirty);
    EXPECT_EQ(rig.volumes_shown.back(), c.to);
  }
  g_config.Volume = 50;
  input_handle_command(kCmdVolumeUp, true);
  EXPECT_EQ(g_config.Volume, 55);
  input_handle_command(kCmdVolumeDown, true);
  input_handle_command(kCmdVolumeDown, true);
  EXPECT_EQ(g_config.Volume, 45);
}

TEST(InputWindow, HitAreas) {
  // In a 640 by 480 window the border is 20 pixels wide: x below 20 or from 620, y below 20 or
  // from 460. Corners win over edges, Ctrl makes the inside draggable, and fullscreen turns
  // everything to normal, even a corner with Ctrl held.
  const struct {
    int x, y;
    bool fullscreen, ctrl;
    int area;
  } cases[] = {
      {5, 5, false, false, kHitTopLeft},      {300, 5, false, false, kHitTop},
      {630, 5, false, false, kHitTopRight},   {620, 19, false, false, kHitTopRight},
      {619, 20, false, false, kHitNormal},    {5, 240, false, false, kHitLeft},
      {625, 240, false, false, kHitRight},    {19, 460, false, false, kHitBottomLeft},
      {20, 460, false, false, kHitBottom},    {639, 479, false, false, kHitBottomRight},
      {300, 240, false, false, kHitNormal},   {300, 240, false, true, kHitDraggable},
      {5, 5, true, true, kHitNormal},
  };
  for (auto c : cases)
    EXPECT_EQ(input_hit_area(640, 480, c.x, c.y, c.fullscreen, c.ctrl), c.area) << c.x << "," << c.y;
}

TEST(InputWindow, FilmstripKeys) {
  static std::string log;
  log.clear();
  RewindKeyActions actions = {[] { log += "commit "; }, [] { log += "close "; },
                              [](int d) { log += d > 0 ? "newer " : "older "; }};
  rewind_filmstrip_set_actions(&actions);
  // Six keys leave five words in the log: Return and Space both commit, and A does nothing.
  for (u32 key : {SDLK_RETURN, SDLK_SPACE, SDLK_ESCAPE, SDLK_RIGHT, SDLK_LEFT, SDLK_A})
    rewind_filmstrip_key(key, false);
  rewind_filmstrip_set_actions(nullptr);
  EXPECT_EQ(log, "commit commit close newer older ");
}

}  // namespace
