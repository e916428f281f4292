// Sprites with their per-line limits, windows, colour math and the widescreen
// geometry.
#include <gtest/gtest.h>

#include "ppu_fixture.h"

namespace {

constexpr u16 kSpriteColour = 0x03E0;
constexpr u16 kBackdrop = 0x0421;

// OBJ characters at word 0: character 1 is solid colour 1. Sprites use
// palette 0 unless given; CGRAM 129 (palette 0 colour 1) is green.
void sprite_scene(PpuFixture& f, u8 obsel = 0x00) {
  f.hide_sprites();
  f.w(0x00, 0x0F);
  f.w(0x01, obsel);
  f.w(0x2C, 0x10);
  for (u32 ch = 0; ch < 256; ch++) f.solid_tile(0, ch, 4, 1);
  f.cgram(0, kBackdrop);
  for (int pal = 0; pal < 8; pal++) f.cgram(129 + pal * 16, kSpriteColour);
}

class PpuBoth : public ::testing::TestWithParam<u32> {};

}  // namespace

TEST_P(PpuBoth, ThirtyThreeSpritesOnALineHitTheRangeLimit) {
  struct Case {
    u8 first;  // first sprite visited (priority rotation)
    int dropped;
  };
  for (Case c : {Case{0, 32}, Case{1, 0}}) {
    for (bool no_limits : {false, true}) {
      PpuFixture f(GetParam() | (no_limits ? kPpuFlagNoSpriteLimits : 0));
      sprite_scene(f);
      for (int i = 0; i < 33; i++) f.sprite(i, i * 7, 10, 1, 0x00);
      if (c.first) {
        f.w(0x02, (u8)(c.first * 2));
        f.w(0x03, 0x80);
      }
      f.draw_frame();
      const int probe = c.dropped * 7 + 4;
      const int row = 12;  // line 13 shows sprite row 2
      EXPECT_EQ(f.px(probe, row), xrgb(no_limits ? kSpriteColour : kBackdrop))
          << "first " << (int)c.first << " sprite " << c.dropped;
      EXPECT_EQ(f.px(c.dropped == 0 ? 7 * 5 + 3 : 3, row), xrgb(kSpriteColour));
      EXPECT_EQ(f.r(0x3E), no_limits ? 0x01 : 0x41);
    }
  }
}

TEST_P(PpuBoth, NameTableBitTakesTilesFromTheSecondTable) {
  // With OBSEL's gap bits 0 the second table starts $1000 words after the
  // first: there character 1 is colour 2 instead of colour 1.
  constexpr u16 kSecondTableColour = 0x001F;
  PpuFixture f(GetParam());
  sprite_scene(f, 0x00);
  f.solid_tile(0x1000, 1, 4, 2);
  f.cgram(130, kSecondTableColour);
  f.sprite(0, 20, 10, 1, 0x00);
  f.sprite(1, 60, 10, 1, 0x01);
  f.draw_frame();
  EXPECT_EQ(f.px(23, 12), xrgb(kSpriteColour));
  EXPECT_EQ(f.px(63, 12), xrgb(kSecondTableColour));
}

TEST_P(PpuBoth, ThirtySixSliversHitTheTimeLimit) {
  for (bool no_limits : {false, true}) {
    PpuFixture f(GetParam() | (no_limits ? kPpuFlagNoSpriteLimits : 0));
    sprite_scene(f, 0x60);  // 16x16 small sprites
    for (int i = 0; i < 18; i++) f.sprite(i, i * 14, 10, 1, 0x00);
    f.draw_frame();
    // The list is drawn from its last entry: sprite 0's two slivers would be
    // the 35th and 36th.
    EXPECT_EQ(f.px(4, 12), xrgb(no_limits ? kSpriteColour : kBackdrop));
    EXPECT_EQ(f.px(12, 12), xrgb(no_limits ? kSpriteColour : kBackdrop));
    EXPECT_EQ(f.px(14 + 8, 12), xrgb(kSpriteColour));
    EXPECT_EQ(f.r(0x3E), no_limits ? 0x01 : 0x81);
  }
}

TEST_P(PpuBoth, SpriteXWrapsAndLowerIndexIsInFront) {
  PpuFixture f(GetParam());
  sprite_scene(f, 0x60);
  f.cgram(129 + 16 * 3, 0x7C00);
  f.sprite(0, 500, 10, 1, 0x00);  // columns -12 .. 3
  f.sprite(1, 104, 10, 1, 0x06);  // palette 3, priority 0
  f.sprite(2, 100, 10, 1, 0x30);  // priority 3, but a higher index
  f.draw_frame();
  EXPECT_EQ(ppu_sprite_x(f.ppu, 0), -12);
  EXPECT_EQ(f.px(0, 12), xrgb(kSpriteColour));
  EXPECT_EQ(f.px(3, 12), xrgb(kSpriteColour));
  EXPECT_EQ(f.px(4, 12), xrgb(kBackdrop));
  EXPECT_EQ(f.px(102, 12), xrgb(kSpriteColour));
  EXPECT_EQ(f.px(110, 12), xrgb(0x7C00)) << "sprite 1 covers sprite 2 where they overlap";
  EXPECT_EQ(f.px(118, 12), xrgb(0x7C00));
}

TEST_P(PpuBoth, SpriteCharacterRowsAndFlips) {
  PpuFixture f(GetParam());
  sprite_scene(f, 0x60);
  // Character $11 (row 1 of the 16x16 sprite's lower half) gets colour 2.
  f.solid_tile(0, 0x11, 4, 2);
  f.solid_tile(0, 0x10, 4, 3);
  f.cgram(130, 0x001F);
  f.cgram(131, 0x7C00);
  f.sprite(0, 20, 10, 0x00, 0x00);  // upper left 0, upper right 1, lower 0x10 0x11
  f.sprite(1, 60, 10, 0x00, 0xC0);  // both flips
  f.draw_frame();
  const int lower_row = 10 + 8 + 1;  // line 20: sprite row 9
  EXPECT_EQ(f.px(20, lower_row - 1), xrgb(0x7C00));
  EXPECT_EQ(f.px(28, lower_row - 1), xrgb(0x001F));
  EXPECT_EQ(f.px(20, 11 - 1), xrgb(kSpriteColour));
  // Flipped: the lower characters show at the top, swapped left to right.
  EXPECT_EQ(f.px(60, 11 - 1), xrgb(0x001F));
  EXPECT_EQ(f.px(68, 11 - 1), xrgb(0x7C00));
}

// ---------------------------------------------------------------------------
// Windows.

TEST(PpuWindows, TestAndSpansAgreeForEveryLogic) {
  PpuFixture f;
  f.w(0x26, 40);
  f.w(0x27, 100);
  f.w(0x28, 80);
  f.w(0x29, 150);
  auto inside_both = [](int logic, int x) {
    bool a = x >= 40 && x <= 100, b = x >= 80 && x <= 150;
    switch (logic) {
      case 0: return a || b;
      case 1: return a && b;
      case 2: return a != b;
      default: return a == b;
    }
  };
  for (int logic = 0; logic < 4; logic++) {
    f.w(0x23, 0x0A);  // BG1: both windows enabled, not inverted
    f.w(0x2A, (u8)logic);
    PpuSpans s;
    ppu_window_spans(&s, f.ppu, 0, 1, 0, 0);
    for (int x = 0; x < 256; x++) {
      ASSERT_EQ(ppu_window_test(f.ppu, 0, x), inside_both(logic, x) ? 1 : 0) << logic << " " << x;
      int span = 0;
      while (x >= s.edge[span + 1]) span++;
      ASSERT_EQ((s.inside >> span) & 1, inside_both(logic, x) ? 1 : 0) << logic << " " << x;
    }
  }
  // One window, inverted.
  f.w(0x23, 0x03);
  EXPECT_EQ(ppu_window_test(f.ppu, 0, 39), 1);
  EXPECT_EQ(ppu_window_test(f.ppu, 0, 40), 0);
  EXPECT_EQ(ppu_window_test(f.ppu, 0, 101), 1);
}

TEST(PpuWindows, EmptyWindowInvertedCoversTheLine) {
  PpuFixture f;
  f.w(0x26, 10);
  f.w(0x27, 5);
  f.w(0x23, 0x03);
  PpuSpans s;
  ppu_window_spans(&s, f.ppu, 0, 1, 64, 64);
  ASSERT_EQ(s.count, 1);
  EXPECT_EQ(s.inside, 1);
  EXPECT_EQ(s.edge[0], -64);
  EXPECT_EQ(s.edge[1], 320);
  for (int x : {0, 7, 255}) EXPECT_EQ(ppu_window_test(f.ppu, 0, x), 1);
}

TEST_P(PpuBoth, MaskedLayerIsHiddenInsideItsWindow) {
  PpuFixture f(GetParam());
  f.hide_sprites();
  f.w(0x00, 0x0F);
  f.w(0x05, 0x01);
  f.w(0x0B, 0x01);
  f.w(0x2C, 0x01);
  f.solid_tile(0x1000, 1, 4, 1);
  for (u32 i = 0; i < 1024; i++) f.vram(i, 1);
  f.cgram(0, kBackdrop);
  f.cgram(1, 0x001F);
  f.w(0x26, 40);
  f.w(0x27, 100);
  f.w(0x23, 0x02);
  f.w(0x2E, 0x01);  // BG1 masked on the main screen
  f.draw_frame();
  EXPECT_EQ(f.px(39, 5), xrgb(0x001F));
  EXPECT_EQ(f.px(40, 5), xrgb(kBackdrop));
  EXPECT_EQ(f.px(100, 5), xrgb(kBackdrop));
  EXPECT_EQ(f.px(101, 5), xrgb(0x001F));
  f.w(0x2E, 0x00);  // window set up but masking off
  f.draw_frame();
  EXPECT_EQ(f.px(50, 5), xrgb(0x001F));
}

// ---------------------------------------------------------------------------
// Colour math.

namespace {

// Main screen: BG1 solid colour 1 on the left half, backdrop on the right.
// Sub screen: BG2 solid colour (CGRAM 17) on columns 64-127 only.
void math_scene(PpuFixture& f, u16 main_colour, u16 sub_colour) {
  f.hide_sprites();
  f.w(0x00, 0x0F);
  f.w(0x05, 0x01);
  f.w(0x07, 0x00);
  f.w(0x08, 0x04);
  f.w(0x0B, 0x11);
  f.solid_tile(0x1000, 1, 4, 1);
  for (u32 ty = 0; ty < 32; ty++)
    for (u32 tx = 0; tx < 32; tx++) {
      f.vram(ty * 32 + tx, tx < 16 ? 1 : 0);
      f.vram(0x400 + ty * 32 + tx, (tx >= 8 && tx < 16) ? (u16)(1 | 1 << 10) : 0);
    }
  f.cgram(0, 0x0000);
  f.cgram(1, main_colour);
  f.cgram(17, sub_colour);
  f.w(0x2C, 0x01);
  f.w(0x2D, 0x02);
}

u32 rgb5(int r, int g, int b) { return xrgb((u16)(r | g << 5 | b << 10)); }

// The output pixel of math on a main colour m and an addend a, by the rule:
// per component added, or subtracted with a floor of 0, halved, clamped to
// 31, widened to 8 bits and scaled by the brightness level.
u32 math_pixel(u16 m, u16 a, bool subtract, bool half, u32 level) {
  auto expand = [](u32 c) { return (c << 3) | (c >> 2); };
  u32 out = 0;
  for (int k = 0; k < 3; k++) {
    const int mc = (m >> (5 * k)) & 31, ac = (a >> (5 * k)) & 31;
    int v = subtract ? (mc > ac ? mc - ac : 0) : mc + ac;
    if (half) v >>= 1;
    out |= (expand((u32)(v > 31 ? 31 : v)) * level / 15) << (16 - 8 * k);
  }
  return out;
}

}  // namespace

TEST_P(PpuBoth, HalfAddOfTheFixedColour) {
  PpuFixture f(GetParam());
  math_scene(f, 0x0000, 0x0000);
  f.w(0x32, 0xFF);   // fixed colour white
  f.w(0x30, 0x00);   // addend: fixed colour
  f.w(0x31, 0x61);   // add, half, BG1 and backdrop
  f.draw_frame();
  EXPECT_EQ(f.px(10, 5), rgb5(15, 15, 15)) << "white halved over black";
  EXPECT_EQ(f.px(200, 5), rgb5(15, 15, 15)) << "backdrop has math too";
}

TEST_P(PpuBoth, SubScreenAddendAndItsBackdrop) {
  PpuFixture f(GetParam());
  math_scene(f, (u16)(10 | 10 << 5 | 10 << 10), (u16)(4 | 6 << 5 | 8 << 10));
  f.w(0x32, 0x20 | 2);  // fixed colour red 2
  f.w(0x30, 0x02);      // addend: sub screen
  f.w(0x31, 0x41);      // add, half, BG1
  f.draw_frame();
  EXPECT_EQ(f.px(70, 5), rgb5(7, 8, 9)) << "half of main plus sub";
  EXPECT_EQ(f.px(10, 5), rgb5(12, 10, 10)) << "sub backdrop: fixed colour, not halved";
  EXPECT_EQ(f.px(200, 5), rgb5(0, 0, 0)) << "backdrop without math";
}

TEST_P(PpuBoth, SubtractClampsAndAddSaturates) {
  PpuFixture f(GetParam());
  math_scene(f, (u16)(3 | 20 << 5 | 30 << 10), (u16)(5 | 5 << 5 | 5 << 10));
  f.w(0x30, 0x02);
  f.w(0x31, 0x81);  // subtract, BG1
  f.draw_frame();
  EXPECT_EQ(f.px(70, 5), rgb5(0, 15, 25));
  f.w(0x31, 0x01);  // add
  f.draw_frame();
  EXPECT_EQ(f.px(70, 5), rgb5(8, 25, 31));
}

TEST_P(PpuBoth, ClipAndMathFollowTheColourWindow) {
  PpuFixture f(GetParam());
  math_scene(f, (u16)(10 | 10 << 5 | 10 << 10), 0);
  f.w(0x26, 20);
  f.w(0x27, 29);
  f.w(0x25, 0x20);  // colour window: window 1
  f.w(0x32, 0xE0 | 4);
  f.w(0x31, 0x01);
  struct Case {
    u8 cgwsel;
    u32 inside, outside;
  };
  const Case cases[] = {
      {0x00, rgb5(14, 14, 14), rgb5(14, 14, 14)},  // math everywhere
      {0x10, rgb5(14, 14, 14), rgb5(10, 10, 10)},  // math inside only
      {0x20, rgb5(10, 10, 10), rgb5(14, 14, 14)},  // math outside only
      {0x30, rgb5(10, 10, 10), rgb5(10, 10, 10)},  // never
      {0x70, rgb5(10, 10, 10), rgb5(0, 0, 0)},     // no math, black outside
      {0xB0, rgb5(0, 0, 0), rgb5(10, 10, 10)},     // no math, black inside
      {0xF0, rgb5(0, 0, 0), rgb5(0, 0, 0)},        // black everywhere
      {0xD0, rgb5(4, 4, 4), rgb5(0, 0, 0)},        // black outside, math inside
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    f.w(0x30, cases[i].cgwsel);
    f.draw_frame();
    EXPECT_EQ(f.px(25, 5), cases[i].inside) << i;
    EXPECT_EQ(f.px(50, 5), cases[i].outside) << i;
  }
}

TEST_P(PpuBoth, ObjPalettesZeroToThreeNeverTakeMath) {
  PpuFixture f(GetParam());
  sprite_scene(f);
  f.cgram(129 + 2 * 16, (u16)(8 | 8 << 5 | 8 << 10));
  f.cgram(129 + 5 * 16, (u16)(8 | 8 << 5 | 8 << 10));
  f.sprite(0, 20, 10, 1, 2 << 1);
  f.sprite(1, 40, 10, 1, 5 << 1);
  f.w(0x32, 0xE0 | 4);
  f.w(0x31, 0x10);  // math on OBJ
  f.draw_frame();
  EXPECT_EQ(f.px(22, 12), rgb5(8, 8, 8));
  EXPECT_EQ(f.px(42, 12), rgb5(12, 12, 12));
}

// Every column of a group of eight its own main and sub colour (the sub
// screen's fourth column of each tile shows its backdrop), at brightness
// levels below full: each pixel as the rule has it, component by component.
TEST_P(PpuBoth, MathOfEveryColumnAtEveryBrightness) {
  PpuFixture f(GetParam());
  f.hide_sprites();
  f.w(0x05, 0x01);
  f.w(0x07, 0x00);
  f.w(0x08, 0x04);
  f.w(0x0B, 0x11);
  for (int px = 0; px < 8; px++)
    for (int py = 0; py < 8; py++) {
      f.tile_pixel(0x1000, 1, 4, px, py, (u32)px + 1);
      f.tile_pixel(0x1000, 2, 4, px, py, px == 3 ? 0 : 8 - (u32)px);
    }
  for (u32 i = 0; i < 0x400; i++) {
    f.vram(i, 1);
    f.vram(0x400 + i, (u16)(2 | 1 << 10));
  }
  u32 seed = 7;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (u16)(seed >> 16 & 0x7FFF); };
  for (int i = 0; i < 32; i++) f.cgram(i, next());
  const u16 fixed = next();
  f.w(0x32, (u8)(0x20 | (fixed & 31)));
  f.w(0x32, (u8)(0x40 | ((fixed >> 5) & 31)));
  f.w(0x32, (u8)(0x80 | ((fixed >> 10) & 31)));
  f.w(0x2C, 0x01);
  f.w(0x2D, 0x02);
  for (u8 level : {0, 1, 7, 14, 15})
    for (u8 cgwsel : {0x00, 0x02})
      for (u8 cgadsub : {0x01, 0x41, 0x81, 0xC1}) {
        f.w(0x00, level);
        f.w(0x30, cgwsel);
        f.w(0x31, cgadsub);
        f.draw_frame();
        for (int x = 0; x < 256; x++) {
          const int px = x & 7;
          const u16 m = f.ppu->mem.cgram[px + 1];
          const bool sub_backdrop = !(cgwsel & 2) || px == 3;
          const u16 a = sub_backdrop ? fixed : f.ppu->mem.cgram[16 + 8 - px];
          const bool half = (cgadsub & 0x40) && !(cgwsel & 2 && px == 3);
          ASSERT_EQ(f.px(x, 5), math_pixel(m, a, cgadsub & 0x80, half, level)) << "level " << (int)level << " cgwsel " << (int)cgwsel
                                      << " cgadsub " << std::hex << (int)cgadsub << " column "
                                      << std::dec << x;
        }
      }
}

// Math against the fixed colour follows each line's own settings: from one
// line to the next a CGRAM entry shown, the fixed colour, the brightness or
// the kind of math changes through the ports.
TEST_P(PpuBoth, FixedColourMathFollowsEveryLinesSettings) {
  PpuFixture f(GetParam());
  f.hide_sprites();
  f.w(0x05, 0x01);
  f.w(0x07, 0x00);
  f.w(0x0B, 0x01);
  for (int px = 0; px < 8; px++)
    for (int py = 0; py < 8; py++) f.tile_pixel(0x1000, 1, 4, px, py, (u32)px + 1);
  for (u32 i = 0; i < 0x400; i++) f.vram(i, 1);
  u32 seed = 11;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (u16)(seed >> 16 & 0x7FFF); };
  auto set_fixed = [&](u16 c) {
    f.w(0x32, (u8)(0x20 | (c & 31)));
    f.w(0x32, (u8)(0x40 | ((c >> 5) & 31)));
    f.w(0x32, (u8)(0x80 | ((c >> 10) & 31)));
  };
  for (int i = 1; i <= 8; i++) f.cgram(i, next());
  u16 fixed = next();
  set_fixed(fixed);
  u8 level = 15, cgadsub = 0x01;
  f.w(0x00, level);
  f.w(0x2C, 0x01);
  f.w(0x30, 0x00);
  f.w(0x31, cgadsub);
  ppu_draw_line(f.ppu, 0);
  for (int line = 1; line <= 224; line++) {
    switch (line % 5) {
      case 0: {
        const u16 c = next();
        f.w(0x21, (u8)(1 + (line & 7)));
        f.w(0x22, (u8)c);
        f.w(0x22, (u8)(c >> 8));
        break;
      }
      case 1: set_fixed(fixed = next()); break;
      case 2: f.w(0x00, level = (u8)(next() & 15)); break;
      case 3: f.w(0x31, cgadsub ^= 0x80); break;
      default: f.w(0x31, cgadsub ^= 0x40); break;
    }
    ppu_draw_line(f.ppu, line);
    for (int x = 0; x < 256; x++) {
      const u16 m = f.ppu->mem.cgram[(x & 7) + 1];
      ASSERT_EQ(f.px(x, line - 1), math_pixel(m, fixed, cgadsub & 0x80, cgadsub & 0x40, level))
          << "line " << line << " column " << x;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Renderers, PpuBoth, ::testing::Values(0u, kPpuFlagLineRenderer),
                         [](const ::testing::TestParamInfo<u32>& i) {
                           return i.param ? std::string("Line") : std::string("PerPixel");
                         });

// ---------------------------------------------------------------------------
// Widescreen columns.

TEST(PpuWidescreen, GeometryOfTheRow) {
  struct Case {
    bool side_space;
    u16 n;
    int width, left, right;
  };
  const Case cases[] = {{true, 0, 256, 0, 0},     {true, 64, 384, 64, 64},
                        {true, 272, 800, 272, 272}, {true, 300, 800, 272, 272},
                        {false, 64, 384, 0, 0},     {false, 48, 352, 0, 0}};
  for (const Case& c : cases) {
    PpuFixture f(kPpuFlagLineRenderer, 800);
    f.hide_sprites();
    f.w(0x00, 0x0F);
    f.cgram(0, 0x7FFF);
    if (c.side_space) {
      ppu_set_extra_side_space(f.ppu, c.n);
    } else {
      ppu_set_extra_width(f.ppu, c.n);
    }
    EXPECT_EQ(f.row_width(), c.width);
    EXPECT_EQ(f.ppu->extra_left, c.left);
    EXPECT_EQ(f.ppu->extra_right, c.right);
    for (u32 flags : {0u, kPpuFlagLineRenderer}) {
      f.set_flags(flags);
      f.draw_frame();
      const int e = f.ppu->margin;
      for (int row : {0, 223}) {
        for (int i = 0; i < e - c.left; i++) ASSERT_EQ(f.raw(i, row), 0u) << c.n;
        for (int i = e - c.left; i < e + 256 + c.right; i++) ASSERT_EQ(f.raw(i, row), 0xFFFFFFu) << c.n;
        for (int i = e + 256 + c.right; i < c.width; i++) ASSERT_EQ(f.raw(i, row), 0u) << c.n;
      }
    }
  }
}

TEST(PpuWidescreen, SpriteAtX300) {
  for (u16 right : {64, 0}) {
    PpuFixture f(kPpuFlagLineRenderer, 256 + 2 * 64);
    sprite_scene(f);
    ppu_set_extra_side_space(f.ppu, 64);
    if (right == 0) f.ppu->extra_right = 0;
    f.sprite(0, 300, 10, 1, 0);
    EXPECT_EQ(ppu_sprite_x(f.ppu, 0), right ? 300 : -212);
    f.draw_frame();
    EXPECT_EQ(f.px(300, 12), right ? xrgb(kSpriteColour) : 0u);
  }
}

TEST(PpuWidescreen, Bg3StaysInTheCentreWhileBg1FillsTheMargins) {
  PpuFixture f(kPpuFlagLineRenderer, 256 + 2 * 64);
  f.hide_sprites();
  ppu_set_extra_side_space(f.ppu, 64);
  f.w(0x00, 0x0F);
  f.w(0x05, 0x01);
  f.w(0x07, 0x00);  // BG1 map at 0: solid colour 1 on the top half
  f.w(0x09, 0x08);  // BG3 map at $800: solid everywhere
  f.w(0x0B, 0x01);
  f.w(0x0C, 0x02);
  f.solid_tile(0x1000, 1, 4, 1);
  f.solid_tile(0x2000, 1, 2, 1);
  for (u32 i = 0; i < 1024; i++) {
    f.vram(i, i < 512 ? 1 : 0);
    f.vram(0x800 + i, 1);
  }
  f.cgram(0, kBackdrop);
  f.cgram(1, 0x001F);
  f.w(0x2C, 0x05);
  f.draw_frame();
  EXPECT_EQ(f.px(-64, 10), xrgb(0x001F)) << "BG1 in the left margin";
  EXPECT_EQ(f.px(319, 10), xrgb(0x001F)) << "BG1 in the right margin";
  EXPECT_EQ(f.px(-1, 150), xrgb(kBackdrop)) << "BG3 not in the margin";
  EXPECT_EQ(f.px(0, 150), xrgb(0x001F)) << "BG3 in the centre";
  EXPECT_EQ(f.px(256, 150), xrgb(kBackdrop));
}

TEST(PpuWidescreen, FullWidthWindowReachesTheMarginsOnlyInTheLineRenderer) {
  for (u8 mode : {1, 7}) {
    PpuFixture f(kPpuFlagLineRenderer, 256 + 2 * 64);
    f.hide_sprites();
    ppu_set_extra_side_space(f.ppu, 64);
    f.w(0x00, 0x0F);
    f.w(0x05, mode);
    f.w(0x2C, 0x01);
    if (mode == 7) {
      // Every map entry is character 1, every pixel value 1.
      for (u32 i = 0; i < 0x4000; i++) f.vram(i, 0x0101);
      f.w16(0x1B, 0x0100);
      f.w16(0x1E, 0x0100);
    } else {
      f.w(0x0B, 0x01);
      f.solid_tile(0x1000, 1, 4, 1);
      for (u32 i = 0; i < 1024; i++) f.vram(i, 1);
    }
    f.cgram(0, kBackdrop);
    f.cgram(1, 0x001F);
    f.w(0x26, 0);
    f.w(0x27, 255);
    f.w(0x23, 0x02);
    f.w(0x2E, 0x01);
    f.draw_frame();
    EXPECT_EQ(f.px(100, 10), xrgb(kBackdrop)) << (int)mode;
    EXPECT_EQ(f.px(-10, 10), mode == 7 ? xrgb(0x001F) : xrgb(kBackdrop)) << (int)mode;
    EXPECT_EQ(f.px(300, 10), mode == 7 ? xrgb(0x001F) : xrgb(kBackdrop)) << (int)mode;
  }
}
