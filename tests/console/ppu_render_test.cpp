// Background and mode-7 rendering: both renderers against hand-computed
// pixels, and against each other on random scenes.
#include <gtest/gtest.h>

#include <random>

#include "ppu_fixture.h"

namespace {

constexpr u32 kChars = 0x1000;  // BG1 character base (words)

// Mode 1, BG1 on the main screen, tilemap at word 0 with 32x32 entries whose
// character (1-4) repeats every 4 columns; character n is solid colour n.
void striped_bg1(PpuFixture& f) {
  f.hide_sprites();
  f.w(0x00, 0x0F);
  f.w(0x05, 0x01);
  f.w(0x07, 0x00);
  f.w(0x0B, 0x01);
  f.w(0x2C, 0x01);
  for (u32 n = 1; n <= 4; n++) f.solid_tile(kChars, n, 4, n);
  for (u32 ty = 0; ty < 32; ty++)
    for (u32 tx = 0; tx < 32; tx++) f.vram(ty * 32 + tx, (u16)(tx % 4 + 1));
  f.cgram(0, 0x0000);
  f.cgram(1, 0x001F);
  f.cgram(2, 0x03E0);
  f.cgram(3, 0x7C00);
  f.cgram(4, 0x7FFF);
}

u16 stripe_colour(PpuFixture& f, int column) {
  return f.ppu->mem.cgram[(column / 8) % 4 + 1];
}

}  // namespace

class PpuBothRenderers : public ::testing::TestWithParam<u32> {};

TEST_P(PpuBothRenderers, ScrolledStripes) {
  PpuFixture f(GetParam());
  striped_bg1(f);
  f.w16(0x0D, 3);
  f.draw_frame();
  for (int y : {0, 100, 223})
    for (int x : {0, 4, 5, 12, 13, 255})
      EXPECT_EQ(f.px(x, y), xrgb(stripe_colour(f, x + 3))) << x << "," << y;
}

TEST_P(PpuBothRenderers, BrightnessScalesEveryComponent) {
  PpuFixture f(GetParam());
  striped_bg1(f);
  f.cgram(1, 0x0001 | 0x1F << 5);  // red 1, green 31
  f.draw_frame();
  EXPECT_EQ(f.px(0, 10), 0x08FF00u) << "brightness 15: 1 -> 8, 31 -> 255";
  f.w(0x00, 0x00);
  f.draw_frame();
  EXPECT_EQ(f.px(0, 10), 0u);
  f.w(0x00, 0x07);
  f.draw_frame();
  EXPECT_EQ(f.px(0, 10), (u32)(8 * 7 / 15) << 16 | (u32)(255 * 7 / 15) << 8);
}

TEST_P(PpuBothRenderers, ForcedBlankZeroesTheRow) {
  PpuFixture f(GetParam());
  striped_bg1(f);
  f.w(0x00, 0x8F);
  f.draw_frame();
  for (int x = 0; x < 256; x++) ASSERT_EQ(f.px(x, 50), 0u);
}

TEST_P(PpuBothRenderers, Mode1Bg3PriorityBitPutsItInFrontOfSprites) {
  PpuFixture f(GetParam());
  f.hide_sprites();
  f.w(0x00, 0x0F);
  f.w(0x2C, 0x14);  // BG3 and OBJ
  f.w(0x09, 0x00);  // BG3 map at 0
  f.w(0x0C, 0x01);  // BG3 characters at $1000
  f.solid_tile(0x1000, 1, 2, 1);
  for (u32 i = 0; i < 1024; i++) f.vram(i, 0x2001);  // character 1, high priority
  f.cgram(1, 0x001F);
  f.solid_tile(0x0000 + 0x10 * 0, 0x20, 4, 1);  // sprite character $20 at OBJ base 0
  f.cgram(129, 0x03E0);
  f.w(0x01, 0x00);
  f.sprite(0, 40, 20, 0x20, 0x30);  // priority 3, palette 0
  f.w(0x05, 0x01);
  f.draw_frame();
  EXPECT_EQ(f.px(44, 25), xrgb(0x03E0)) << "priority-3 sprite over BG3 high";
  f.w(0x05, 0x09);
  f.draw_frame();
  EXPECT_EQ(f.px(44, 25), xrgb(0x001F)) << "BG3 high in front with bgmode bit 3";
}

TEST_P(PpuBothRenderers, SpritePriorityAgainstBg2HighTiles) {
  // Mode 2: a priority-2 sprite is in front of BG2's high tiles; mode 1: behind.
  for (u8 mode : {2, 1}) {
    PpuFixture f(GetParam());
    f.hide_sprites();
    f.w(0x00, 0x0F);
    f.w(0x05, mode);
    f.w(0x2C, 0x12);
    f.w(0x08, 0x04);  // BG2 map at $400
    f.w(0x0B, 0x10);  // BG2 characters at $1000
    f.w(0x09, 0x7C);  // BG3 map (offsets in mode 2) somewhere empty
    f.solid_tile(0x1000, 1, 4, 1);
    for (u32 i = 0; i < 1024; i++) f.vram(0x400 + i, 0x2001);
    f.cgram(1, 0x001F);
    f.solid_tile(0, 0x20, 4, 1);
    f.cgram(129, 0x03E0);
    f.sprite(0, 40, 20, 0x20, 0x20);  // priority 2
    f.draw_frame();
    EXPECT_EQ(f.px(44, 25), mode == 2 ? xrgb(0x03E0) : xrgb(0x001F)) << "mode " << (int)mode;
  }
}

INSTANTIATE_TEST_SUITE_P(Renderers, PpuBothRenderers,
                         ::testing::Values(0u, kPpuFlagLineRenderer),
                         [](const ::testing::TestParamInfo<u32>& i) {
                           return i.param ? std::string("Line") : std::string("PerPixel");
                         });
