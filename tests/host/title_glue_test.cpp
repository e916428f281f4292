/*
 * Exercises the title's host glue: fitting the picture to the window, choosing its width from the
 * display aspect, adjusting the picture unit, the shared settings record, and the descriptor's
 * validation and defaults. Expected results mostly sit in small case tables that loops feed to the
 * functions. Several inputs travel through globals (g_config, g_ppu and the installed GameInfo)
 * that outlive a test, so they are reset at the end for the tests that follow.
 */
#include "host/title_glue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "console/ppu.h"
#include "host/config.h"
#include "runtime/frame_runner.h"
#include "runtime/runtime.h"
#include "support/runtime_fixture.h"

namespace {

bool same(const HostRect& a, const HostRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

TEST(TitleFitAspect, LargestCentredRectangle) {
  // At 1000 x 500 and 4:3 the height limits: 500 * 4 / 3 = 666.7 gives width 667, and the 333
  // spare columns halve to x = 166. At 400 x 600 the width limits: 400 * 3 / 4 = 300 rows, centred
  // at y = 150. A window side of zero or less, or a zero aspect, must yield an all-zero rectangle.
  struct Case {
    f64 aspect;
    i32 w, h;
    HostRect want;
  } cases[] = {
      {4.0 / 3.0, 1000, 500, {166, 0, 667, 500}},
      {4.0 / 3.0, 400, 600, {0, 150, 400, 300}},
      {16.0 / 9.0, 1920, 1080, {0, 0, 1920, 1080}},
      {16.0 / 10.0, 1280, 720, {64, 0, 1152, 720}},
      {4.0 / 3.0, 1, 1000, {0, 499, 1, 1}},
      {1000.0, 1, 1, {0, 0, 1, 1}},  // each side is at least 1
      {4.0 / 3.0, 0, 600, {0, 0, 0, 0}},
      {4.0 / 3.0, 800, -1, {0, 0, 0, 0}},
      {0.0, 800, 600, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    HostRect r = title_fit_aspect(c.aspect, c.w, c.h);
    EXPECT_TRUE(same(r, c.want)) << c.w << "x" << c.h << " -> " << r.x << "," << r.y << " " << r.width << "x"
                                 << r.height;
  }
}

TEST(TitleGeometry, PictureAndViewportFollowDisplayAspect) {
  // Aspects 0 and 2 leave side bars: 900 * 4 / 3 = 1200 columns start at x = 200, and 900 * 16 /
  // 10 = 1440 start at x = 80. Aspect 1 fills the window because 1600 x 900 is itself 16:9, while
  // aspect 3 stretches to fill it.
  struct Case {
    u8 aspect;
    i32 picture_width;
    HostRect viewport;  // in a 1600 x 900 window
  } cases[] = {
      {0, 256, {200, 0, 1200, 900}},
      {1, 384, {0, 0, 1600, 900}},
      {2, 352, {80, 0, 1440, 900}},
      {3, 256, {0, 0, 1600, 900}},
  };
  for (const Case& c : cases) {
    g_config.DisplayAspect = c.aspect;
    i32 w = 0, h = 0;
    title_screen_size(1600, 900, &w, &h);
    EXPECT_EQ(w, c.picture_width) << (int)c.aspect;
    EXPECT_EQ(h, 224);
    // Impossible values, so a call that leaves the rectangle unwritten fails the comparison.
    HostRect r = {-1, -1, -1, -1};
    title_viewport_fit(w, h, 1600, 900, &r);
    EXPECT_TRUE(same(r, c.viewport)) << (int)c.aspect;
  }
  g_config.DisplayAspect = 3;
  HostRect r;
  title_viewport_fit(256, 224, 0, 0, &r);
  EXPECT_TRUE(same(r, {0, 0, 1, 1}));
  title_viewport_fit(256, 224, 10, 10, nullptr);
  g_config.DisplayAspect = 0;
}

// $213F bit 4 comes from the picture unit's own PAL flag, which the loader
// sets from the header: a PAL test program reads PAL, while the title, whose
// glue clears the flag around every frame, reads NTSC from its first frame.
TEST(TitlePal, StatusReadsPalWithoutTheGlueAndNtscWithIt) {
  RomSpec spec;
  spec.region = 2;                         // Europe: a PAL header
  // The branch operand 0xF8 is -8, counted from the byte after BRA; the loop is 3 + 3 + 2 = 8
  // bytes long, so it lands back on the LDA.
  spec.code = {0xAD, 0x3F, 0x21,           // loop: LDA $213F
               0x8D, 0x10, 0x00,           //       STA $0010
               0x80, 0xF8};                //       BRA loop
  const std::vector<u8> image = build_rom(spec);
  for (const bool glue : {false, true}) {
    SCOPED_TRACE(glue ? "the title's glue" : "no glue");
    ASSERT_NE(load_test_rom(image), nullptr);
    if (glue) runtime_set_game_info(&g_title_game_info);
    for (u32 frame = 0; frame < 3; frame++) {
      runtime_run_frame(0);
      // Called after the frame has run, so at frame 0 only the installed GameInfo can have cleared
      // the PAL flag in time.
      if (glue) title_apply_widescreen(frame);
      // The mask keeps bits 0 to 4: 0x13 is bit 4 set over a low nibble of 3, and 0x03 is the same
      // with bit 4 clear. The interlace field in bit 7 is dropped.
      ASSERT_EQ(g_wram[0x10] & 0x1F, glue ? 0x03 : 0x13) << "frame " << frame;
    }
  }
  runtime_set_game_info(test_game_info());
}

TEST(TitleGeometry, WidescreenColumnsUnlessAspectIsIgnored) {
  Ppu* ppu = ppu_new(nullptr);
  ASSERT_NE(ppu, nullptr);
  Ppu* saved = g_ppu;
  g_ppu = ppu;
  struct Case {
    u8 aspect, ignore;
    u16 margin;
  } cases[] = {{0, 0, 0}, {1, 0, 64}, {2, 0, 48}, {3, 0, 0}, {1, 1, 0}, {2, 1, 0}};
  for (const Case& c : cases) {
    g_config.DisplayAspect = c.aspect;
    g_config.IgnoreAspectRatio = c.ignore;
    // Side space and PAL flag are made non-zero before each call, so the zeros expected below
    // cannot be left over from the previous case.
    ppu_set_extra_side_space(ppu, 100);
    ppu->pal = 1;
    title_apply_widescreen(5);
    EXPECT_EQ(ppu->margin, c.margin) << (int)c.aspect << "/" << (int)c.ignore;
    EXPECT_EQ(ppu->extra_left, 0);
    EXPECT_EQ(ppu->pal, 0);
    // The picture keeps its widescreen width when the columns are ignored.
    i32 w = 0, h = 0;
    title_screen_size(0, 0, &w, &h);
    EXPECT_EQ(w, c.aspect == 1 ? 384 : c.aspect == 2 ? 352 : 256);
  }
  g_ppu = nullptr;
  title_apply_widescreen(6);  // no picture unit: nothing to do
  // Restored before the free below, so the global is not left pointing at released memory.
  g_ppu = saved;
  g_config.DisplayAspect = 0;
  g_config.IgnoreAspectRatio = 0;
  free(ppu);
}

TEST(TitleSettings, OneRecordAndAQuietVramHook) {
  TitleSettings* s = title_settings();
  EXPECT_EQ(s, title_settings());
  EXPECT_EQ(s->language, "en");
  EXPECT_EQ(s->mode, "off");
  EXPECT_EQ(s->watch_vram, 0);
  s->vram_written = 0;
  title_vram_write_hook(0x1234);
  EXPECT_EQ(s->vram_written, 0);
  s->watch_vram = 1;
  title_vram_write_hook(0x1234);
  EXPECT_EQ(s->vram_written, 1);
  s->watch_vram = 0;
}

TEST(DesktopDescriptor, RequiredFieldsAndDefaults) {
  GameInfo info = {};
  DesktopDescriptor d = {};
  struct Case {
    const char* name;
    const GameInfo* info;
    bool ok;
  } cases[] = {{"Orvale", &info, true}, {nullptr, &info, false}, {"Orvale", nullptr, false}};
  for (const Case& c : cases) {
    d.display_name = c.name;
    d.game_info = c.info;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(desktop_descriptor_check(&d), c.ok);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              c.ok ? "" : "vantor_desktop_main: descriptor needs display_name and game_info\n");
  }
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(desktop_descriptor_check(nullptr));
  ::testing::internal::GetCapturedStderr();

  d.display_name = "Orvale";
  // An empty window title counts as unset and falls back to one built from the display name. The
  // rate and picture size, still zero from the initialiser, select their defaults in the same way;
  // the values set further down must win over them.
  d.window_title = "";
  char title[160];
  desktop_window_title(&d, title, 128);
  EXPECT_STREQ(title, "Orvale (Recompiled)");
  desktop_launcher_title(&d, title, 160);
  EXPECT_STREQ(title, "Orvale \xe2\x80\x94 Launcher");
  EXPECT_DOUBLE_EQ(desktop_sim_rate(&d), 60.098811862);
  EXPECT_EQ(desktop_picture_width(&d), 256);
  EXPECT_EQ(desktop_picture_height(&d), 224);
  d.window_title = "Own";
  d.sim_rate = 50;
  d.picture_width = 320;
  desktop_window_title(&d, title, 128);
  EXPECT_STREQ(title, "Own");
  EXPECT_DOUBLE_EQ(desktop_sim_rate(&d), 50);
  EXPECT_EQ(desktop_picture_width(&d), 320);
}

}  // namespace
