#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "console/ppu.h"
#include "console/snes.h"
#include "host/config.h"
#include "host/desktop_main.h"
#include "host/frame_blend.h"
#include "host/host_services.h"
#include "host/input.h"
#include "host/main_loop.h"
#include "host/present.h"
#include "host/renderer.h"
#include "host/screenshot.h"
#include "runtime/runtime.h"
#include "services/osd.h"
#include "services/rewind.h"
#include "services/statemenu.h"
#include "support/rom_builder.h"
#include "support/runtime_fixture.h"

namespace {

// A backend over plain memory whose rows are wider than the picture, so a
// copy that ignores the pitch shows.
struct FakeBackend {
  int output_w = 1280, output_h = 720;
  bool refuse = false;
  int begin_calls = 0, end_calls = 0;
  int width = 0, height = 0, pitch = 0;
  std::vector<u8> pixels;
};
FakeBackend g_fake;

void fake_output_size(int* w, int* h) {
  *w = g_fake.output_w;
  *h = g_fake.output_h;
}
void fake_begin_draw(int w, int h, void** pixels, int* pitch) {
  g_fake.begin_calls++;
  g_fake.width = w;
  g_fake.height = h;
  *pixels = nullptr;
  *pitch = 0;
  if (g_fake.refuse) return;
  g_fake.pitch = w * 4 + 32;
  g_fake.pixels.assign((size_t)g_fake.pitch * h, 0xEE);
  *pixels = g_fake.pixels.data();
  *pitch = g_fake.pitch;
}
void fake_end_draw() { g_fake.end_calls++; }

u32 shown(int x, int y) {
  u32 v;
  memcpy(&v, &g_fake.pixels[(size_t)y * g_fake.pitch + (size_t)x * 4], 4);
  return v;
}

i32 g_hook_width = 256, g_hook_height = 224;
void size_hook(i32, i32, i32* w, i32* h) {
  *w = g_hook_width;
  *h = g_hook_height;
}

class Presentation : public testing::Test {
 protected:
  void SetUp() override {
    saved_descriptor_ = g_host_descriptor;
    saved_ops_ = g_renderer_ops;
    saved_ppu_ = g_ppu;
    saved_config_ = g_config;
    saved_flags_ = g_host_render_flags;
    descriptor_.widescreen_capable = 1;
    descriptor_.output_size = size_hook;
    g_host_descriptor = &descriptor_;
    g_renderer_ops = {};
    g_renderer_ops.output_size = fake_output_size;
    g_renderer_ops.begin_draw = fake_begin_draw;
    g_renderer_ops.end_draw = fake_end_draw;
    g_fake = {};
    g_hook_width = 256;
    g_hook_height = 224;
    ppu_ = ppu_new(nullptr);
    g_ppu = ppu_;
    g_host_render_flags = 0;
    memset(g_picture_buffer, 0, sizeof g_picture_buffer);
  }
  void TearDown() override {
    g_host_descriptor = saved_descriptor_;
    g_renderer_ops = saved_ops_;
    g_ppu = saved_ppu_;
    g_config = saved_config_;
    g_host_render_flags = saved_flags_;
    free(ppu_);
    present_dump_reset();  // the dump options a present read, for the tests after
  }

  // What one emulated frame leaves in the picture buffer: the picture unit
  // writes 256 + 2 x margin columns of each row at its pitch. Frame numbers
  // only grow, across tests too, as the main loop's do.
  void draw_frame(u32 seed) {
    static u32 frame_number = 0;
    g_host_loop.last_simulated_frame = ++frame_number;
    int columns = 256 + 2 * ppu_->margin;
    u8* base = reinterpret_cast<u8*>(g_picture_buffer);
    for (int y = 0; y < 224; y++) {
      u32* row = reinterpret_cast<u32*>(base + (size_t)y * ppu_->pitch);
      for (int x = 0; x < columns; x++) row[x] = pixel(seed, x, y);
    }
  }
  static u32 pixel(u32 seed, int x, int y) { return (seed << 20) ^ ((u32)y << 10) ^ (u32)x; }

  // Every pixel of the presented frame against the frame drawn with seed.
  void expect_shown(u32 seed, int width) {
    ASSERT_EQ(g_fake.width, width);
    ASSERT_EQ(g_fake.height, 224);
    int wrong = 0;
    for (int y = 0; y < 224; y++)
      for (int x = 0; x < width; x++) wrong += shown(x, y) != pixel(seed, x, y);
    EXPECT_EQ(wrong, 0);
  }

  DesktopDescriptor descriptor_ = {};
  Ppu* ppu_ = nullptr;

 private:
  const DesktopDescriptor* saved_descriptor_;
  RendererOps saved_ops_;
  Ppu* saved_ppu_;
  Config saved_config_;
  u32 saved_flags_;
};

TEST_F(Presentation, OutputSizeLimitsAndPictureUnitSetUp) {
  struct Case {
    int wide;
    i32 ask_w, ask_h;
    i32 width, height, pitch, margin;
    bool line_renderer;
  } cases[] = {
      {1, 800, 224, 800, 224, 3200, 272, true},
      {1, 384, 224, 384, 224, 1536, 64, true},
      {1, 352, 239, 352, 239, 1408, 48, true},
      {1, 1000, 300, 256, 224, 1024, 0, false},  // both out of range
      {1, 200, 224, 200, 224, 800, 0, false},    // narrower than 256: no margin
      {1, 0, -1, 256, 224, 1024, 0, false},
      {0, 1000, 224, 1000, 224, 1024, 0, false},  // narrow titles keep 256-pixel rows
      {0, 1025, 224, 256, 224, 1024, 0, false},
  };
  for (const Case& c : cases) {
    descriptor_.widescreen_capable = c.wide;
    g_hook_width = c.ask_w;
    g_hook_height = c.ask_h;
    host_update_output_size();
    const PresentGeometry& g = g_present_geometry;
    EXPECT_EQ(g.width, c.width) << c.ask_w;
    EXPECT_EQ(g.height, c.height) << c.ask_h;
    EXPECT_EQ(g.pitch, c.pitch) << c.ask_w;
    EXPECT_EQ(g_host_widescreen_margin, c.margin) << c.ask_w;
    EXPECT_EQ(g_host_widescreen, c.margin != 0);
    EXPECT_EQ(ppu_->margin, c.margin);
    EXPECT_EQ(ppu_->pitch, c.pitch);
    EXPECT_EQ(ppu_->pixels, g_picture_buffer);
    EXPECT_EQ((ppu_->render_flags & kPpuFlagLineRenderer) != 0, c.line_renderer) << c.ask_w;
    EXPECT_EQ(g_host_render_flags & kPpuFlagLineRenderer, 0u);  // forced only while there is a margin
  }
}

TEST_F(Presentation, RenderFlagsAndDrawableFallback) {
  g_host_render_flags = kPpuFlagLineRenderer | 0x40;
  g_config.NoSpriteLimits = 1;
  host_update_output_size();
  EXPECT_EQ(g_host_render_flags, kPpuFlagLineRenderer | kPpuFlagNoSpriteLimits);
  g_config.NoSpriteLimits = 0;
  host_update_output_size();
  EXPECT_EQ(g_host_render_flags, kPpuFlagLineRenderer);
  EXPECT_EQ(g_present_geometry.drawable_width, 1280);

  // A backend (and window) that cannot tell keeps the last known size.
  g_fake.output_w = 0;
  g_fake.output_h = 0;
  host_update_output_size();
  EXPECT_EQ(g_present_geometry.drawable_width, 1280);
  EXPECT_EQ(g_present_geometry.drawable_height, 720);
}

TEST_F(Presentation, CopiesThePictureAtTheBackendsPitchAndKeepsIt) {
  host_update_output_size();
  draw_frame(1);
  host_present_frame();
  EXPECT_EQ(g_fake.begin_calls, 1);
  EXPECT_EQ(g_fake.end_calls, 1);
  expect_shown(1, 256);

  // The overlay shows the kept frame at twice its size, nearest neighbour.
  overlay_present_and_dump();
  ASSERT_EQ(g_fake.width, 512);
  ASSERT_EQ(g_fake.height, 448);
  EXPECT_EQ(g_fake.end_calls, 2);
  int wrong = 0;
  for (int y = 0; y < 448; y++)
    for (int x = 0; x < 512; x++) wrong += shown(x, y) != pixel(1, x / 2, y / 2);
  EXPECT_EQ(wrong, 0);
}

// With the aspect ignored this title's frame hook asks for no widescreen
// columns while the picture stays 384 wide: only the 256 columns the picture
// unit drew may be shown, and not shifted against their rows.
TEST_F(Presentation, ShowsOnlyTheColumnsThePictureUnitDrew) {
  g_hook_width = 384;
  host_update_output_size();
  draw_frame(9);  // a wide frame, before the aspect was ignored
  host_present_frame();
  expect_shown(9, 384);

  host_update_output_size();
  ppu_set_extra_side_space(ppu_, 0);  // the title's frame hook
  draw_frame(2);  // 256 columns, each row still 1536 bytes apart
  host_present_frame();
  expect_shown(2, 256);

  // The same frame shown again (presentation faster than simulation).
  host_present_frame();
  expect_shown(2, 256);

  // Next frame with the columns drawn: the whole wide picture.
  host_update_output_size();
  draw_frame(3);
  host_present_frame();
  expect_shown(3, 384);
}

// A picture the picture unit keeps (the frame starts from what the last one
// drew from) must still be the one in the buffer: closing up its rows moves
// it, so the next frame is drawn again.
TEST_F(Presentation, APictureWhoseRowsWereClosedUpIsDrawnAgain) {
  // BG1 in 8-pixel cells of CGRAM 1 and the backdrop, a checkerboard: every
  // row band differs from the next.
  Snes snes{};
  snes.ppu = ppu_;
  ppu_write(ppu_, 0x00, 0x0F);
  ppu_write(ppu_, 0x05, 0x01);
  ppu_write(ppu_, 0x0B, 0x01);
  ppu_write(ppu_, 0x2C, 0x01);
  for (int i = 0; i < 128; i++) ppu_->mem.oam[i * 2] = 0xF000;
  for (u32 row = 0; row < 8; row++) ppu_->mem.vram[0x1000 + 16 + row] = 0x00FF;
  for (u32 i = 0; i < 1024; i++) ppu_->mem.vram[i] = (u16)((i ^ (i >> 5)) & 1);
  ppu_->mem.cgram[0] = 0x7C00;
  ppu_->mem.cgram[1] = 0x001F;

  g_hook_width = 384;
  auto frame = [&] {
    host_update_output_size();
    ppu_set_extra_side_space(ppu_, 0);  // the title's frame hook: 256 columns
    static u32 number = 1u << 30;
    g_host_loop.last_simulated_frame = ++number;
    ppu_render_frame(&snes);
  };
  for (int k = 0; k < 3; k++) frame();
  std::vector<u32> picture(256 * 224);
  for (int y = 0; y < 224; y++)
    memcpy(&picture[(size_t)y * 256], g_picture_buffer + (size_t)y * 384, 256 * 4);
  ASSERT_NE(picture[0], picture[8 * 256]);
  host_present_frame();  // closes up the rows

  frame();  // starts from what the last frame drew from
  host_present_frame();
  ASSERT_EQ(g_fake.width, 256);
  int wrong = 0;
  for (int y = 0; y < 224; y++)
    for (int x = 0; x < 256; x++)
      wrong += shown(x, y) != picture[(size_t)y * 256 + x];
  EXPECT_EQ(wrong, 0);
}

TEST_F(Presentation, RefusedAreaStillEndsTheDraw) {
  g_fake.refuse = true;
  host_update_output_size();
  draw_frame(1);
  host_present_frame();
  EXPECT_EQ(g_fake.begin_calls, 1);
  EXPECT_EQ(g_fake.end_calls, 1);
}

int g_present_answer = 1;
i32 g_present_seen_w, g_present_seen_h;
i32 title_present(void* dst, i32 pitch, const u32* picture, i32 width, i32 height, f64) {
  g_present_seen_w = width;
  g_present_seen_h = height;
  if (!g_present_answer) return 0;
  for (i32 y = 0; y < height; y++) {
    u32* row = reinterpret_cast<u32*>(static_cast<u8*>(dst) + (size_t)y * pitch);
    for (i32 x = 0; x < width; x++) row[x] = ~picture[(size_t)y * width + x];
  }
  return 1;
}

TEST_F(Presentation, TitleHookFillsTheFrameOrFallsBackToTheCopy) {
  descriptor_.present = title_present;
  host_update_output_size();
  draw_frame(4);
  g_present_answer = 1;
  host_present_frame();
  EXPECT_EQ(g_present_seen_w, 256);
  EXPECT_EQ(g_present_seen_h, 224);
  EXPECT_EQ(shown(5, 7), ~pixel(4, 5, 7));
  EXPECT_EQ(shown(255, 223), ~pixel(4, 255, 223));

  g_present_answer = 0;
  host_present_frame();
  expect_shown(4, 256);

  // The thumbnail source goes through the same hook.
  std::vector<u32> thumb(256 * 224);
  i32 w = 0, h = 0;
  g_present_answer = 1;
  EXPECT_EQ(host_capture_presented_frame(thumb.data(), (i32)thumb.size() - 1, &w, &h), 0);
  ASSERT_EQ(host_capture_presented_frame(thumb.data(), (i32)thumb.size(), &w, &h), 1);
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 224);
  EXPECT_EQ(thumb[7 * 256 + 5], ~pixel(4, 5, 7));
  g_present_answer = 0;
  EXPECT_EQ(host_capture_presented_frame(thumb.data(), (i32)thumb.size(), &w, &h), 0);
  descriptor_.present = nullptr;
  EXPECT_EQ(host_capture_presented_frame(thumb.data(), (i32)thumb.size(), &w, &h), 0);
}

u32 g_osd_ms;
u32 osd_ticks() { return g_osd_ms; }
u64 osd_counter() { return 0; }
u64 osd_frequency() { return 0; }

// The volume keys show the on-screen display's panel at the right edge,
// centred, at half size over a 256-pixel picture, for a second and a half.
TEST_F(Presentation, VolumeKeyShowsThePanelAtTheRightEdge) {
  static const OsdClock clock = {osd_ticks, osd_counter, osd_frequency};
  g_osd_ms = 5000;
  osd_set_clock(&clock);
  osd_reset();
  host_install_input_hooks();
  g_config.Volume = 50;
  input_handle_command(kCmdVolumeUp, true);
  ASSERT_EQ(g_config.Volume, 55);

  host_update_output_size();
  draw_frame(6);
  host_present_frame();
  // The 60 x 160 panel as 30 x 80 at x = 256 - 2 - 30, y = (224 - 80) / 2.
  const int x0 = 224, y0 = 72;
  auto blended = [](u32 under) {  // the panel's 0xC0202020 background
    u32 out = 0xFF000000;
    for (int shift = 0; shift <= 16; shift += 8)
      out |= ((0x20 * 0xC0 + ((under >> shift) & 0xFF) * 0x3F) / 255) << shift;
    return out;
  };
  EXPECT_EQ(shown(x0 - 1, y0 + 40), pixel(6, x0 - 1, y0 + 40));
  EXPECT_EQ(shown(x0, y0), blended(pixel(6, x0, y0)));
  EXPECT_EQ(shown(x0 + 29, y0 + 79), blended(pixel(6, x0 + 29, y0 + 79)));
  EXPECT_EQ(shown(x0 + 30, y0 + 40), pixel(6, x0 + 30, y0 + 40));
  EXPECT_EQ(shown(x0 + 10, y0 - 1), pixel(6, x0 + 10, y0 - 1));
  EXPECT_EQ(shown(x0 + 10, y0 + 80), pixel(6, x0 + 10, y0 + 80));
  // Panel column 30 (the track's middle): grey above the level, white in it
  // (55 fills 70 rows, panel rows 62-131).
  EXPECT_EQ(shown(x0 + 15, y0 + 10), 0xFF505050u);
  EXPECT_EQ(shown(x0 + 15, y0 + 30), 0xFF505050u);
  EXPECT_EQ(shown(x0 + 15, y0 + 32), 0xFFFFFFFFu);
  EXPECT_EQ(shown(x0 + 15, y0 + 65), 0xFFFFFFFFu);

  g_osd_ms = 5000 + 1499;
  host_present_frame();
  EXPECT_EQ(shown(x0 + 15, y0 + 10), 0xFF505050u);
  g_osd_ms = 5000 + 1500;
  host_present_frame();
  expect_shown(6, 256);

  input_set_host_hooks(nullptr);
  osd_reset();
  osd_set_clock(nullptr);
}

// While the browser is open the overlay shows its panel fitted over the
// doubled last frame: 512 x 448 exactly over a 256 x 224 picture. The frame
// rate's badge, which would cover the panel's title, waits until it closes.
TEST_F(Presentation, OverlayShowsTheOpenBrowserPanel) {
  static const OsdClock clock = {osd_ticks, osd_counter, osd_frequency};
  osd_set_clock(&clock);
  osd_reset();
  osd_set_show_fps(1);
  host_update_output_size();
  draw_frame(8);
  host_present_frame();
  statemenu_reset();
  ASSERT_TRUE(statemenu_try_open(kStatemenuChord));
  overlay_present_and_dump();
  ASSERT_EQ(g_fake.width, 512);
  ASSERT_EQ(g_fake.height, 448);
  EXPECT_EQ(shown(0, 45), 0xFF0F1118u);    // the panel's background
  EXPECT_EQ(shown(5, 5), 0xFF171B25u);     // its header band, no badge over it
  EXPECT_EQ(shown(511, 447), 0xFF171B25u); // its footer band
  statemenu_close();
  overlay_present_and_dump();
  EXPECT_EQ(shown(0, 45), pixel(8, 0, 22));
  EXPECT_EQ(shown(5, 5), 0xFF202020u);  // the badge's strip is back
  statemenu_reset();
  osd_reset();
  osd_set_clock(nullptr);
}

// The rewind filmstrip covers the bottom; the strip (frame rate, toasts)
// stays off while it is open, as it would cover the panel's title.
TEST_F(Presentation, OverlayHidesTheStripWhileTheFilmstripIsOpen) {
  ASSERT_NE(load_test_rom(build_rom(RomSpec{})), nullptr);
  g_ppu = ppu_;  // the picture unit this fixture sets up
  testing::internal::CaptureStderr();
  snes_rewind_free();
  snes_rewind_configure(1, 4, 1);
  snes_rewind_init();
  for (int i = 0; i < 3; i++) snes_rewind_capture();
  testing::internal::GetCapturedStderr();
  static const OsdClock clock = {osd_ticks, osd_counter, osd_frequency};
  osd_set_clock(&clock);
  osd_reset();
  osd_set_show_fps(1);
  host_update_output_size();
  draw_frame(9);
  host_present_frame();
  ASSERT_TRUE(snes_rewind_open());
  overlay_present_and_dump();
  ASSERT_EQ(g_fake.width, 512);
  ASSERT_EQ(g_fake.height, 448);
  EXPECT_EQ(shown(5, 5), pixel(9, 2, 2)) << "no strip over the picture";
  snes_rewind_close();
  overlay_present_and_dump();
  EXPECT_EQ(shown(5, 5), 0xFF202020u);  // the strip is back
  snes_rewind_free();
  snes_rewind_configure(1, 60, 6);
  osd_reset();
  osd_set_clock(nullptr);
}

}  // namespace

namespace {

// Each presented pixel is the floor average of this frame's and the last
// frame's; a repeat shows the same mix; a console reset starts afresh.
TEST_F(Presentation, FrameBlendMixesWithThePreviousFrame) {
  g_config.FrameBlend = 1;
  host_frame_blend_apply();
  ASSERT_NE(g_host_frame_blender, nullptr);
  host_update_output_size();
  draw_frame(1);
  host_present_frame();
  expect_shown(1, 256);
  auto expect_blend = [&](u32 older, u32 newer) {
    int wrong = 0;
    for (int y = 0; y < 224; y++)
      for (int x = 0; x < 256; x++) wrong += shown(x, y) != frame_blend_pixel(pixel(older, x, y), pixel(newer, x, y));
    EXPECT_EQ(wrong, 0);
  };
  draw_frame(2);
  host_present_frame();
  expect_blend(1, 2);
  host_present_frame();  // the same emulated frame again
  expect_blend(1, 2);
  host_console_reset();
  draw_frame(3);
  host_present_frame();
  expect_shown(3, 256);
  draw_frame(4);
  host_present_frame();
  expect_blend(3, 4);
  g_config.FrameBlend = 0;
  host_frame_blend_shutdown();
}

}  // namespace

// PauseDimmed shows the kept frame again under black at alpha $9F, with the
// badge saying the game is paused in place of a frame rate that stopped
// counting; a game started paused shows the badge on black.
TEST_F(Presentation, PauseDimmedShowsTheKeptFrameDimmedAndThePausedBadge) {
  static const OsdClock clock = {osd_ticks, osd_counter, osd_frequency};
  osd_set_clock(&clock);
  osd_reset();
  osd_set_show_fps(1);
  const HostLoop saved_loop = g_host_loop;
  g_host_loop = HostLoop{};
  host_install_input_hooks();
  g_config.OutputMethod = 0;

  host_update_output_size();
  draw_frame(0xFF);
  host_present_frame();
  input_handle_command(kCmdPauseDimmed, true);
  EXPECT_TRUE(g_host_loop.paused);
  EXPECT_TRUE(g_host_loop.pause_shown) << "the dimmed picture is the paused picture";
  EXPECT_EQ(g_fake.end_calls, 2);
  auto dimmed = [](u32 c) {
    u32 v = 0;
    for (int shift = 0; shift <= 16; shift += 8) v |= ((((c >> shift) & 0xFF) * 0x60 + 127) / 255) << shift;
    return v;
  };
  int wrong = 0;
  for (int y = 40; y < 224; y++)
    for (int x = 0; x < 256; x++) wrong += shown(x, y) != dimmed(pixel(0xFF, x, y));
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(dimmed(0xFFFFFF), 0x606060u);
  // "PAUSED": the strip is 8 + 16 x 6 wide, drawn at half size from x = 2.
  const u32* strip = nullptr;
  i32 sw = 0, sh = 0;
  ASSERT_TRUE(osd_get_strip(&strip, &sw, &sh));
  EXPECT_EQ(sw, 8 + 16 * 6);

  // Plain Pause leaves the picture for the loop to show undimmed.
  input_handle_command(kCmdPauseDimmed, true);
  input_handle_command(kCmdPause, true);
  EXPECT_TRUE(g_host_loop.paused);
  EXPECT_FALSE(g_host_loop.pause_shown);
  g_config.OutputMethod = 2;  // the OpenGL output is not dimmed
  input_handle_command(kCmdPause, true);
  input_handle_command(kCmdPauseDimmed, true);
  EXPECT_EQ(shown(100, 100), pixel(0xFF, 100, 100));

  host_present_restart();  // nothing presented yet, as with --paused
  host_present_paused(false);
  EXPECT_EQ(g_fake.width, 256);
  EXPECT_EQ(g_fake.height, 224);
  EXPECT_EQ(shown(100, 100), 0u);
  EXPECT_NE(shown(10, 6), 0u) << "the badge is drawn over the black picture";

  osd_reset();
  osd_set_clock(nullptr);
  input_set_host_hooks(nullptr);
  g_host_loop = saved_loop;
}
