// Presentation through the SDL renderer into a real window (Xvfb in CI),
// read back from the renderer.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION

#include "host/config.h"
#include "host/desktop_main.h"
#include "host/image_decode.h"
#include "host/input.h"
#include "host/main_loop.h"
#include "host/present.h"
#include "host/renderer.h"
#include "host/renderer_sdl.h"
#include "host/screenshot.h"
#include "host/util.h"
#include "runtime/frame_driver.h"
#include "runtime/frame_runner.h"
#include "runtime/runtime.h"
#include "services/osd.h"
#include "support/test_roms.h"

namespace {

constexpr u32 kRed = 0xFF0000, kBlue = 0x0000FF, kGreen = 0x00FF00, kBlack = 0;

// The window, the backend and the host state they use, for one test. The
// output method is the test's parameter: 0 SDL's default driver, 1 software.
class WindowPresentation : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    saved_config_ = g_config;
    saved_descriptor_ = g_host_descriptor;
    saved_ppu_ = g_ppu;
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) GTEST_SKIP() << "no display: " << SDL_GetError();
    video_up_ = true;
    g_config.OutputMethod = (u8)GetParam();
    g_config.DisplayAspect = 0;
    g_config.IgnoreAspectRatio = 0;
    g_config.LinearFiltering = 0;
    g_config.VSync = 0;
    g_config.Shader = nullptr;
    descriptor_.display_name = "test";
    g_host_descriptor = &descriptor_;
    g_ppu = nullptr;
    window_ = SDL_CreateWindow("present test", 800, 480, SDL_WINDOW_RESIZABLE);
    if (!window_) GTEST_SKIP() << "no window: " << SDL_GetError();
    g_host_window = window_;
    sdl_renderer_install(&g_renderer_ops);
    ASSERT_TRUE(g_renderer_ops.init(window_));
  }
  void TearDown() override {
    if (g_renderer_ops.destroy && sdl_renderer_handle()) g_renderer_ops.destroy();
    g_renderer_ops = {};
    if (window_) SDL_DestroyWindow(window_);
    g_host_window = nullptr;
    if (video_up_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    g_config = saved_config_;
    g_host_descriptor = saved_descriptor_;
    g_ppu = saved_ppu_;
    present_dump_reset();  // the dump options a present read, for the tests after
  }

  // Resizes the window and waits until the renderer sees the new size, for
  // as long as a busy display server takes (the bound only ends a size that
  // never comes).
  bool resize(int w, int h) {
    SDL_SetWindowSize(window_, w, h);
    SDL_SyncWindow(window_);
    for (int i = 0; i < 3000; i++) {
      SDL_PumpEvents();
      int ow = 0, oh = 0;
      g_renderer_ops.output_size(&ow, &oh);
      if (ow == w && oh == h) return true;
      SDL_Delay(10);
    }
    return false;
  }

  // The window's pixels after a presentation, as 0xRRGGBB.
  void read_back() {
    SDL_Surface* raw = SDL_RenderReadPixels(sdl_renderer_handle(), nullptr);
    ASSERT_NE(raw, nullptr) << SDL_GetError();
    SDL_Surface* s = SDL_ConvertSurface(raw, SDL_PIXELFORMAT_XRGB8888);
    SDL_DestroySurface(raw);
    ASSERT_NE(s, nullptr);
    shot_w_ = s->w;
    shot_h_ = s->h;
    shot_.resize((size_t)s->w * s->h);
    for (int y = 0; y < s->h; y++)
      memcpy(&shot_[(size_t)y * s->w], (const u8*)s->pixels + (size_t)y * s->pitch, (size_t)s->w * 4);
    SDL_DestroySurface(s);
  }
  u32 at(int x, int y) const { return shot_[(size_t)y * shot_w_ + x] & 0xFFFFFF; }

  // Where the picture lies in the shot: the first and last non-black column
  // on the middle row and row on the middle column.
  HostRect picture_bounds() const {
    int x0 = -1, x1 = -1, y0 = -1, y1 = -1;
    for (int x = 0; x < shot_w_; x++)
      if (at(x, shot_h_ / 2) != kBlack) {
        if (x0 < 0) x0 = x;
        x1 = x;
      }
    for (int y = 0; y < shot_h_; y++)
      if (at(shot_w_ / 2, y) != kBlack) {
        if (y0 < 0) y0 = y;
        y1 = y;
      }
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
  }

  void present_pattern() {
    // Left half red, right half blue, the top 16 rows green: a picture with
    // no black pixel, so its bounds show in the shot.
    for (int y = 0; y < 224; y++)
      for (int x = 0; x < 256; x++) g_picture_buffer[y * 256 + x] = y < 16 ? kGreen : x < 128 ? kRed : kBlue;
    g_host_loop.last_simulated_frame++;
    host_present_frame();
  }

  DesktopDescriptor descriptor_ = {};
  SDL_Window* window_ = nullptr;
  std::vector<u32> shot_;
  int shot_w_ = 0, shot_h_ = 0;

 private:
  bool video_up_ = false;
  Config saved_config_;
  const DesktopDescriptor* saved_descriptor_;
  Ppu* saved_ppu_;
};

std::string text(const HostRect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height);
}

TEST_P(WindowPresentation, PictureIsScaledIntoTheFittedRectangle) {
  present_pattern();
  read_back();
  ASSERT_EQ(shot_w_, 800);
  ASSERT_EQ(shot_h_, 480);
  // 4:3 in 800 x 480: 640 x 480 at x 80, the rest cleared to black.
  EXPECT_EQ(text(picture_bounds()), "80,0 640x480");
  EXPECT_EQ(at(10, 240), kBlack);
  EXPECT_EQ(at(790, 240), kBlack);
  // Nearest-neighbour scaling by 2.5 across and 480 / 224 down.
  EXPECT_EQ(at(81, 240), kRed);
  EXPECT_EQ(at(80 + 127 * 5 / 2, 240), kRed);
  EXPECT_EQ(at(80 + 129 * 5 / 2, 240), kBlue);
  EXPECT_EQ(at(719, 240), kBlue);
  EXPECT_EQ(at(300, 15 * 480 / 224), kGreen);
  EXPECT_EQ(at(300, 17 * 480 / 224), kRed);
}

TEST_P(WindowPresentation, ResizingKeepsTheAspect) {
  struct Case {
    int w, h;
    const char* bounds;
  } cases[] = {
      {1000, 480, "180,0 640x480"},  // wider: pillars
      {800, 800, "0,100 800x600"},   // taller: bars
      {642, 480, "0,0 642x480"},     // a 2-pixel gap is closed
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(resize(c.w, c.h)) << c.w << "x" << c.h;
    // Reading the target after a present gives whichever buffer the driver
    // swapped in (a fresh one after a resize); presenting the same frame
    // twice makes both hold it.
    present_pattern();
    present_pattern();
    read_back();
    ASSERT_EQ(shot_w_, c.w);
    EXPECT_EQ(text(picture_bounds()), c.bounds) << c.w << "x" << c.h;
  }
}

// DisplayPerf puts the FPS badge over the top-left corner of the picture
// (at half size, 2 picture pixels in), and takes it away again.
TEST_P(WindowPresentation, DisplayPerfShowsTheBadge) {
  osd_reset();
  host_install_input_hooks();
  input_handle_command(kCmdDisplayPerf, true);
  osd_update_fps();
  SDL_Delay(20);
  osd_update_fps();  // two frames: a rate to show
  present_pattern();
  present_pattern();
  read_back();
  // Picture pixel (px, py) lies at window (80 + 2.5 px, 480 / 224 py).
  auto window_at = [&](double px, double py) { return at(80 + (int)(px * 2.5), (int)(py * 480 / 224)); };
  EXPECT_EQ(window_at(1.5, 1.5), kGreen);
  EXPECT_EQ(window_at(2.5, 2.5), 0x202020u);  // the strip's background
  EXPECT_EQ(window_at(2.5, 13.5), 0x202020u);
  EXPECT_EQ(window_at(2.5, 14.5), kGreen);  // 24 rows at half size
  int white = 0;
  for (int y = 0; y < 40; y++)
    for (int x = 80; x < 200; x++) white += at(x, y) == 0xFFFFFF;
  EXPECT_GT(white, 20);  // the digits and "FPS"

  input_handle_command(kCmdDisplayPerf, true);
  present_pattern();
  present_pattern();
  read_back();
  EXPECT_EQ(window_at(2.5, 2.5), kGreen);
  input_set_host_hooks(nullptr);
  osd_reset();
}

// A test program run by the runtime, its picture presented in the window:
// every picture pixel must show, at its scaled place, the colour a console
// shows for it. One backend only: the runtime starts once per process.
class TestProgramWindow : public WindowPresentation {};

TEST_P(TestProgramWindow, ShowsItsPictureScaled) {
  REQUIRE_TEST_ROMS(roms);
  std::string base = roms + "/krom/HelloWorld/HelloWorld";
  u64 size = 0;
  char* rom = util_read_file((base + ".sfc").c_str(), &size);
  ASSERT_NE(rom, nullptr) << base << ".sfc";
  DecodedImage picture = {};
  const char* reason = "";
  ASSERT_TRUE(image_decode_file((base + ".png").c_str(), 3, &picture, &reason)) << reason;
  const unsigned char* expected = picture.pixels;
  ASSERT_EQ(picture.width, 256);
  ASSERT_EQ(picture.height, 224);

  static GameInfo game = {};
  game.game_id = "present-test";
  game.run_frame = game_run_frame;
  game.render_frame = game_render_frame;
  game.reset_notify = game_reset_notify;
  runtime_set_game_info(&game);
  ASSERT_NE(runtime_init((const u8*)rom, (i32)size), nullptr);
  free(rom);
  for (int frame = 0; frame < 300; frame++) {
    host_update_output_size();  // the picture unit draws into the picture buffer
    runtime_run_frame(0);
    game.render_frame();
    g_host_loop.last_simulated_frame++;
  }
  host_present_frame();
  host_present_frame();
  read_back();

  // 4:3 in 800 x 480: x = 80 + 2.5 per picture column, 480 / 224 per row;
  // each picture pixel is looked at in the middle of its scaled block.
  auto level = [](u32 v) { return (int)((v * 31 + 127) / 255); };
  auto same = [&](u32 a, u32 e) { return (a >> 3) == (e >> 3) || level(a) == level(e); };
  int wrong = 0, lit = 0;
  for (int y = 0; y < 224; y++) {
    for (int x = 0; x < 256; x++) {
      u32 got = at(80 + (int)((x + 0.5) * 2.5), (int)((y + 0.5) * 480 / 224));
      const unsigned char* e = expected + ((size_t)y * 256 + x) * 3;
      bool ok = same(got >> 16 & 0xFF, e[0]) && same(got >> 8 & 0xFF, e[1]) && same(got & 0xFF, e[2]);
      wrong += !ok;
      lit += got != kBlack;
    }
  }
  image_free(&picture);
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(lit, 100);  // the greeting is there, not an all-black window
  EXPECT_EQ(at(40, 240), kBlack);
  EXPECT_EQ(at(760, 240), kBlack);
}

// WindowBigger and WindowSmaller step the scale of the 320 x 240 base
// window between 1 and the largest that fits the usable area.
class WindowScaling : public WindowPresentation {};

TEST_P(WindowScaling, StepsBetweenOneAndTheLargestThatFits) {
  SDL_Rect area = {};
  ASSERT_TRUE(SDL_GetDisplayUsableBounds(SDL_GetDisplayForWindow(window_), &area));
  int top = 31, left = 1, bottom = 1, right = 1;
  SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right);
  int largest = std::min((80 + area.w - left - right) / 320, (60 + area.h - top - bottom) / 240);
  if (largest > 10) largest = 10;
  ASSERT_GE(largest, 2) << "the screen is too small for this test";
  i32 saved_scale = g_host_window_scale;
  host_update_output_size();

  struct Step {
    int start, step, scale;
  } steps[] = {
      {1, +1, 2}, {2, -1, 1}, {1, -1, 1}, {1, 0, 1}, {3, 0, 3}, {1, +20, largest}, {largest, +1, largest},
  };
  for (const Step& s : steps) {
    g_host_window_scale = s.start;
    host_window_rescale(s.step);
    SDL_SyncWindow(window_);
    EXPECT_EQ(g_host_window_scale, s.scale) << s.start << " " << s.step;
    int w = 0, h = 0, x = 0, y = 0;
    SDL_GetWindowSize(window_, &w, &h);
    SDL_GetWindowPosition(window_, &x, &y);
    EXPECT_EQ(w, 320 * s.scale);
    EXPECT_EQ(h, 240 * s.scale);
    // The whole window stays inside the usable area.
    EXPECT_GE(x, area.x);
    EXPECT_LE(x + w, area.x + area.w);
    EXPECT_GE(y, area.y);
    EXPECT_LE(y + h, area.y + area.h);
  }
  g_host_window_scale = saved_scale;
}

INSTANTIATE_TEST_SUITE_P(Backends, WindowPresentation, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 1 ? "Software" : "Default");
                         });

INSTANTIATE_TEST_SUITE_P(DefaultBackend, TestProgramWindow, testing::Values(0));
INSTANTIATE_TEST_SUITE_P(DefaultBackend, WindowScaling, testing::Values(0));

}  // namespace
