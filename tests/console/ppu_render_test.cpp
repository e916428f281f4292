// Background and mode-7 rendering: both renderers against hand-computed
// pixels, and against each other on random scenes.
#include <gtest/gtest.h>

#include <random>

#include "console/ppu_internal.h"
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

// ---------------------------------------------------------------------------
// The two renderers agree on modes 0-3. Left out, because each renderer keeps
// its own rule there: mosaic, direct colour, offset-per-tile entries (mode 2
// runs with a BG3 map that applies none), and the colour-math enable of mode
// 0's BG4 (the line renderer files it under BG2's bit; the scenes keep the
// two bits equal). With widescreen columns BG3 (kept to the centre by the
// line renderer) and the windows (extended into the margins by the line
// renderer only) are off.

namespace {

void random_scene(PpuFixture& f, std::mt19937& rng, bool margins) {
  auto r8 = [&] { return (u8)(rng() & 0xFF); };
  for (auto& w : f.ppu->mem.vram) w = (u16)rng();
  for (auto& c : f.ppu->mem.cgram) c = (u16)rng();
  for (auto& o : f.ppu->mem.oam) o = (u16)rng();
  for (auto& h : f.ppu->mem.oam_high) h = r8();
  PpuRegs& r = f.ppu->regs;
  u8 mode = (u8)(rng() % 4);
  r.inidisp = (u8)((rng() % 32 == 0 ? 0x80 : 0) | (8 + rng() % 8));
  r.obsel = r8();
  r.oam_addr_lo = r8();
  r.oam_addr_hi = r8() & 0x81;
  r.bgmode = (u8)((r8() & 0xF8) | mode);
  r.mosaic = 0;
  for (auto& s : r.bgsc) s = r8();
  r.bg_tile_adr = (u16)rng();
  r.setini = r8() & 0x0B;
  for (auto& h : r.hscroll) h = (u16)(rng() & 0x3FF);
  for (auto& v : r.vscroll) v = (u16)(rng() & 0x3FF);
  r.fixed_color = (u16)(rng() & 0x7FFF);
  r.windowsel = rng() & 0xFFFFFF;
  for (auto& w : r.window) w = r8();
  r.wbgobjlog = (u16)rng();
  r.tm = r8() & 0x1F;
  r.ts = r8() & 0x1F;
  r.tmw = r8() & 0x1F;
  r.tsw = r8() & 0x1F;
  r.cgwsel = r8() & 0xFE;
  if (rng() % 4) r.cgwsel &= 0x3F;  // mostly no clipping to black
  r.cgadsub = r8();
  if (mode == 0) r.cgadsub = (u8)((r.cgadsub & ~0x08) | ((r.cgadsub & 0x02) << 2));
  if (mode == 2) {
    BgLayout l3{};
    l3.map_base = (u16)((r.bgsc[2] >> 2) << 10);
    for (u32 i = 0; i < 0x1000; i++) f.ppu->mem.vram[(l3.map_base + i) & 0x7FFF] &= 0x9FFF;
  }
  if (margins) {
    r.tm &= ~0x04;
    r.ts &= ~0x04;
    r.tmw = r.tsw = 0;
    r.windowsel &= 0x0FFFFF;
  }
}

}  // namespace

TEST(PpuRenderers, AgreeOnRandomScenesOfModes0To3) {
  std::mt19937 rng(12345);
  for (int scene = 0; scene < 48; scene++) {
    const bool margins = scene % 3 == 2;
    const int pitch = margins ? 256 + 2 * 64 : 256;
    PpuFixture a(0, pitch), b(kPpuFlagLineRenderer, pitch);
    std::mt19937 copy = rng;
    random_scene(a, rng, margins);
    random_scene(b, copy, margins);
    if (margins) {
      ppu_set_extra_side_space(a.ppu, 64);
      ppu_set_extra_side_space(b.ppu, 64);
    }
    a.draw_frame();
    b.draw_frame();
    int bad = 0;
    for (int y = 0; y < 224 && bad < 5; y++)
      for (int i = 0; i < a.row_width() && bad < 5; i++)
        if (a.raw(i, y) != b.raw(i, y)) {
          ADD_FAILURE() << "scene " << scene << " mode " << (a.ppu->regs.bgmode & 7) << " row " << y
                        << " column " << i - a.ppu->margin << ": per-pixel " << std::hex
                        << a.raw(i, y) << " line " << b.raw(i, y);
          bad++;
        }
  }
}

// A line showing one background and nothing else is drawn straight to the
// output; giving the layer a window that covers no column sends it through
// the general merge instead, which must not change a pixel.
TEST(PpuRenderers, OneLayerAloneMatchesTheGeneralMerge) {
  struct Case {
    u8 mode, layer, bgmode_bits, m7sel;
    u16 hofs;
    bool margins;
  };
  const Case cases[] = {
      {0, 3, 0x00, 0, 5, false},      // 2 bpp, BG4's CGRAM region, cut first group
      {1, 0, 0x10, 0, 0x3F3, true},   // 4 bpp 16x16 tiles, widescreen columns
      {1, 2, 0x08, 0, 3, false},      // BG3 2 bpp with its priority bit
      {3, 0, 0x00, 0, 1, true},       // 8 bpp
      {7, 0, 0x00, 0x00, 40, true},   // mode 7, the map repeats
      {7, 0, 0x00, 0x81, 300, false}, // outside transparent, flipped
      {7, 0, 0x00, 0xC0, 700, true},  // outside tile 0
  };
  std::mt19937 rng(99);
  for (const Case& c : cases) {
    const int pitch = c.margins ? 256 + 2 * 48 : 256;
    PpuFixture direct(0, pitch), merged(0, pitch);
    for (PpuFixture* f : {&direct, &merged}) {
      std::mt19937 copy = rng;
      for (auto& w : f->ppu->mem.vram) w = (u16)copy();
      for (auto& col : f->ppu->mem.cgram) col = (u16)copy();
      // A third of the characters blank, as text has.
      for (u32 a = 0; a < 0x8000; a += 3) f->ppu->mem.vram[a] = (u16)(f->ppu->mem.vram[a] & 0xE000);
      f->hide_sprites();
      PpuRegs& r = f->ppu->regs;
      r.inidisp = 0x0C;
      r.bgmode = (u8)(c.mode | c.bgmode_bits);
      for (int i = 0; i < 4; i++) {
        r.bgsc[i] = (u8)(0x10 * i + 3);
        r.hscroll[i] = (u16)(c.hofs + i);
        r.vscroll[i] = (u16)(7 * i + 2);
      }
      r.bg_tile_adr = 0x5432;
      r.m7sel = c.m7sel;
      r.m7matrix[kM7A] = 0x00C3;
      r.m7matrix[kM7B] = -0x0021;
      r.m7matrix[kM7C] = 0x0047;
      r.m7matrix[kM7D] = 0x0101;
      r.m7matrix[kM7Hofs] = (i16)c.hofs;
      r.tm = (u8)(1 << c.layer);
      if (c.margins) ppu_set_extra_side_space(f->ppu, 48);
    }
    rng.discard(0x8000 + 256);
    merged.ppu->regs.tmw = (u8)(1 << c.layer);
    direct.draw_frame();
    merged.draw_frame();
    int bad = 0;
    for (int y = 0; y < 224 && bad < 5; y++)
      for (int i = 0; i < direct.row_width() && bad < 5; i++)
        if (direct.raw(i, y) != merged.raw(i, y)) {
          ADD_FAILURE() << "mode " << int(c.mode) << " layer " << int(c.layer) << " row " << y
                        << " column " << i - direct.ppu->margin << ": " << std::hex
                        << direct.raw(i, y) << " against " << merged.raw(i, y);
          bad++;
        }
  }
}

// Text layers repeat one tilemap entry over long runs, which the per-pixel
// renderer takes eight groups at a time. Each tilemap row breaks its run at
// a column of its own, and the even rows at both screens' first two columns
// too (where a run that overreached its screen's row would find the next
// row's entries); every scroll from 0 to 79 starts the runs at every place
// of a row. The picture must be the line renderer's, for a blank and a drawn
// run, alone on the screen or merged with BG2, with the drawn span cut by the
// margins, and nothing drawn past the row in a buffer with room to spare.
TEST(PpuRenderers, AgreeOnRunsOfOneTilemapEntry) {
  const struct {
    const char* what;
    u16 run_entry;  // character 0 is blank, 7 drawn
    u16 hofs;       // the first of 80 scrolls
    u8 tm;
    int margin;
  } cases[] = {
      {"blank", 0x0000, 0, 0x01, 0},
      {"drawn and flipped, in the second screen", 0x6407, 0x100, 0x01, 0},
      {"blank, the span cut by the margins", 0x0000, 0x3C0, 0x01, 37},
      {"blank, merged with BG2", 0x0000, 0x040, 0x03, 0},
  };
  std::mt19937 rng(7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int pitch = 256 + 2 * c.margin + 16;
    PpuFixture a(0, pitch), b(kPpuFlagLineRenderer, pitch);
    for (PpuFixture* f : {&a, &b}) {
      std::mt19937 gen = rng;
      for (auto& w : f->ppu->mem.vram) w = (u16)gen();
      for (auto& col : f->ppu->mem.cgram) col = (u16)gen();
      f->hide_sprites();
      for (u32 w = 0; w < 16; w++) f->vram(kChars + w, 0);  // character 0 blank
      // 64x32 entries, two screens side by side.
      for (u32 ty = 0; ty < 32; ty++)
        for (u32 tx = 0; tx < 64; tx++) {
          const bool breaks = tx == ty * 3 % 70 || ((ty & 1) == 0 && (tx & 31) < 2);
          f->vram((tx >= 32 ? 0x400 : 0) + ty * 32 + (tx & 31), breaks ? (u16)(0x0409 + ty) : c.run_entry);
        }
      PpuRegs& r = f->ppu->regs;
      r.inidisp = 0x0F;
      r.bgmode = 0x01;
      r.bgsc[0] = 0x01;
      r.bgsc[1] = 0x18;
      r.bg_tile_adr = 0x0031;
      r.vscroll[0] = 0;
      r.hscroll[1] = 0x21;
      r.tm = c.tm;
      if (c.margin) ppu_set_extra_side_space(f->ppu, (u16)c.margin);
    }
    rng.discard(0x8000 + 256);
    int bad = 0;
    for (u16 scroll = 0; scroll < 80 && bad < 5; scroll++) {
      a.ppu->regs.hscroll[0] = b.ppu->regs.hscroll[0] = (u16)((c.hofs + scroll) & 0x3FF);
      a.draw_frame();
      b.draw_frame();
      for (int y = 0; y < 224 && bad < 5; y++)
        for (int i = 0; i < pitch && bad < 5; i++)
          if (a.raw(i, y) != b.raw(i, y)) {
            ADD_FAILURE() << "scroll " << c.hofs + scroll << " row " << y << " column "
                          << i - a.ppu->margin << ": per-pixel " << std::hex << a.raw(i, y)
                          << " line " << b.raw(i, y);
            bad++;
          }
    }
  }
}

// ---------------------------------------------------------------------------
// Hand-computed scenes over a coordinate texture: BG1 (4 bpp, map at word 0,
// characters at $1000) shows CGRAM index texture(cx, cy) at layer
// coordinate (cx, cy), for a 256x256 layer that repeats.

namespace {

u32 texture(u32 cx, u32 cy) {
  cx &= 255;
  cy &= 255;
  u32 ch = ((cx >> 3) + (cy >> 3) * 3) % 16 + 1;
  return 1 + ((cx & 7) + 2 * (cy & 7) + ch) % 15;
}

void texture_bg1(PpuFixture& f, u8 mode = 1) {
  f.hide_sprites();
  f.w(0x00, 0x0F);
  f.w(0x05, mode);
  f.w(0x07, 0x00);
  f.w(0x0B, 0x01);
  f.w(0x2C, 0x01);
  for (u32 ch = 1; ch <= 16; ch++)
    for (int py = 0; py < 8; py++)
      for (int px = 0; px < 8; px++) f.tile_pixel(0x1000, ch, 4, px, py, 1 + (px + 2 * py + ch) % 15);
  for (u32 ty = 0; ty < 32; ty++)
    for (u32 tx = 0; tx < 32; tx++) f.vram(ty * 32 + tx, (u16)((tx + ty * 3) % 16 + 1));
  for (int i = 0; i < 16; i++) f.cgram(i, (u16)(0x0421 * i + 0x1000));
}

u32 tex_colour(PpuFixture& f, u32 cx, u32 cy) { return xrgb(f.ppu->mem.cgram[texture(cx, cy)]); }

}  // namespace

TEST_P(PpuBothRenderers, TextureWithScrollMatchesItsCoordinates) {
  PpuFixture f(GetParam());
  texture_bg1(f);
  f.w16(0x0D, 5);
  f.w16(0x0E, 300);
  f.draw_frame();
  for (int row = 0; row < 224; row += 37)
    for (int x = 0; x < 256; x += 7)
      ASSERT_EQ(f.px(x, row), tex_colour(f, x + 5, row + 1 + 300)) << x << "," << row;
}

TEST(PpuMosaic, BlocksOfEachRenderer) {
  // Line renderer: blocks aligned to multiples of the size on x and line.
  {
    PpuFixture f(kPpuFlagLineRenderer);
    texture_bg1(f);
    f.w(0x06, 0x31);
    f.draw_frame();
    for (int row = 0; row < 224; row += 5)
      for (int x = 0; x < 256; x += 3) {
        int line = row + 1;
        ASSERT_EQ(f.px(x, row), tex_colour(f, x - x % 4, line - line % 4)) << x << "," << row;
      }
  }
  // Per-pixel renderer: vertical blocks start at line 1, or at line 0 after a
  // $2106 write in the frame.
  {
    PpuFixture f;
    texture_bg1(f);
    f.w(0x06, 0x31);
    f.snes.line = 225;
    ppu_log_begin_frame(f.ppu);
    f.snes.line = 100;
    f.w(0x06, 0x31);
    f.snes.line = 224;
    ppu_log_swap_frame();
    f.replay_frame();
    for (int row = 0; row < 224; row += 3)
      for (int x = 0; x < 256; x += 5) {
        int line = row + 1;
        int y = line <= 100 ? line - (line - 1) % 4 : line - line % 4;
        ASSERT_EQ(f.px(x, row), tex_colour(f, x - x % 4, y)) << x << "," << row;
      }
  }
}

TEST(PpuMosaic, MarginsRepeatTheEdgeBlocks) {
  PpuFixture f(kPpuFlagLineRenderer, 256 + 2 * 16);
  texture_bg1(f);
  ppu_set_extra_side_space(f.ppu, 16);
  f.w(0x06, 0x71);  // 8x8 blocks
  f.draw_frame();
  EXPECT_EQ(f.px(-16, 30), f.px(0, 30));
  EXPECT_EQ(f.px(-1, 30), f.px(0, 30));
  EXPECT_EQ(f.px(271, 30), f.px(255, 30));
}

TEST(PpuOffsetPerTile, Mode2EntriesMoveColumnGroups) {
  // BG3's map (at $0800) gives group 1 of BG1 an H offset of 16 and a V
  // offset of 40; each renderer reads its own rows of BG3's map.
  for (u32 flags : {0u, kPpuFlagLineRenderer}) {
    PpuFixture f(flags);
    texture_bg1(f, 2);
    f.w(0x09, 0x08);
    f.w16(0x12, 8);  // BG3 V offset 8
    const bool line_renderer = flags != 0;
    // Per-pixel: H entry at row VOFS / 8 = 1, V entry at row 2.
    // Line renderer: H entry at row (VOFS - 1) / 8 = 0, V entry at row 1.
    const u32 h_row = line_renderer ? 0 : 1, v_row = line_renderer ? 1 : 2;
    f.vram(0x800 + h_row * 32 + 0, 0x2000 | 16);
    f.vram(0x800 + v_row * 32 + 0, 0x2000 | 40);
    f.draw_frame();
    const int row = 50, line = row + 1;
    const int v = line_renderer ? line + 40 + 1 : line + 40;
    for (int x = 0; x < 8; x++) EXPECT_EQ(f.px(x, row), tex_colour(f, x, line)) << flags << " " << x;
    for (int x = 8; x < 16; x++)
      EXPECT_EQ(f.px(x, row), tex_colour(f, x + 16, v)) << flags << " " << x;
    for (int x = 16; x < 24; x++) EXPECT_EQ(f.px(x, row), tex_colour(f, x, line)) << flags << " " << x;
  }
}

// ---------------------------------------------------------------------------
// Mode 7: 128x128 map of characters 1-4 (low bytes at the map words), each
// character's pixel (px, py) is 16 x character + py x 2 + (px & 1) (high
// bytes).

namespace {

u32 m7_texel(u32 u, u32 v) {
  u32 ch = ((u >> 3) + 2 * (v >> 3)) % 4 + 1;
  return 16 * ch + (v & 7) * 2 + (u & 1);
}

void mode7_scene(PpuFixture& f) {
  f.hide_sprites();
  f.w(0x00, 0x0F);
  f.w(0x05, 0x07);
  f.w(0x2C, 0x01);
  for (u32 ty = 0; ty < 128; ty++)
    for (u32 tx = 0; tx < 128; tx++) {
      u32 ch = (tx + 2 * ty) % 4 + 1;
      u16& w = f.ppu->mem.vram[ty * 128 + tx];
      w = (u16)((w & 0xFF00) | ch);
    }
  for (u32 ch = 0; ch <= 4; ch++)
    for (u32 py = 0; py < 8; py++)
      for (u32 px = 0; px < 8; px++) {
        u16& w = f.ppu->mem.vram[ch * 64 + py * 8 + px];
        u32 value = ch == 0 ? 0xF0 + px : 16 * ch + py * 2 + (px & 1);
        w = (u16)((w & 0x00FF) | value << 8);
      }
  for (int i = 0; i < 256; i++) f.cgram(i, (u16)(i * 0x0111 + 7));
  f.w16(0x1B, 0x0100);  // A
  f.w16(0x1C, 0x0000);  // B
  f.w16(0x1D, 0x0000);  // C
  f.w16(0x1E, 0x0100);  // D
}

u32 cg(PpuFixture& f, u32 index) { return xrgb(f.ppu->mem.cgram[index]); }

}  // namespace

TEST(PpuMode7, IdentityShowsTheMapAtScreenCoordinates) {
  PpuFixture f;
  mode7_scene(f);
  f.draw_frame();
  for (int row = 0; row < 224; row += 11)
    for (int x = 0; x < 256; x += 3) ASSERT_EQ(f.px(x, row), cg(f, m7_texel(x, row + 1))) << x;
}

// Each product of the line's start sums loses its low six bits before the
// sums are added. With A = $00FF and h = 1 the start is (255 & ~63) = 192,
// so u = (255 x + 192) >> 8: one texel left of x from column 193 on, where
// the untruncated 255 would still give x.
TEST(PpuMode7, StartSumsTruncateEachProduct) {
  PpuFixture f;
  mode7_scene(f);
  f.w16(0x1B, 0x00FF);  // A
  f.w16(0x0D, 0x0001);  // HOFS 1, X 0: h = 1
  f.draw_frame();
  const struct {
    int x;
    u32 u;
  } columns[] = {{0, 0}, {100, 100}, {192, 192}, {193, 192}, {200, 199}, {250, 249}};
  for (int row : {0, 50}) {
    for (auto c : columns) EXPECT_EQ(f.px(c.x, row), cg(f, m7_texel(c.u, u32(row + 1)))) << c.x << "," << row;
  }
}

TEST(PpuMode7, QuarterTurnAndFlips) {
  PpuFixture f;
  mode7_scene(f);
  // A = 0, B = 1, C = -1, D = 0: u = line, v = -x (wrapping in the map).
  f.w16(0x1B, 0x0000);
  f.w16(0x1C, 0x0100);
  f.w16(0x1D, 0xFF00);
  f.w16(0x1E, 0x0000);
  f.draw_frame();
  for (int row : {0, 9, 100, 223})
    for (int x : {0, 1, 10, 200, 255})
      EXPECT_EQ(f.px(x, row), cg(f, m7_texel(row + 1, (u32)(1024 - x) & 1023))) << x << "," << row;
  // Both flips on the identity: x' = 255 - x, y' = 255 - line.
  f.w16(0x1B, 0x0100);
  f.w16(0x1C, 0x0000);
  f.w16(0x1D, 0x0000);
  f.w16(0x1E, 0x0100);
  f.w(0x1A, 0x03);
  f.draw_frame();
  EXPECT_EQ(f.px(0, 0), cg(f, m7_texel(255, 254)));
  EXPECT_EQ(f.px(100, 50), cg(f, m7_texel(155, 204)));
}

TEST(PpuMode7, OutsideTheMap) {
  struct Case {
    u8 m7sel;
    const char* what;
  };
  // HOFS = -16: columns 0-15 lie left of the map; -13: the map begins
  // inside a run of columns drawn together.
  for (int left : {16, 13}) {
    for (Case c : {Case{0x00, "wraps"}, Case{0x80, "transparent"}, Case{0xC0, "tile 0"}}) {
      PpuFixture f;
      mode7_scene(f);
      f.cgram(0, 0x1234);
      f.w(0x1A, c.m7sel);
      f.w16(0x0D, (u16)(0x2000 - left));
      f.draw_frame();
      const int row = 20, line = 21;
      for (int x = 0; x < left; x++) {
        u32 u = (u32)(x - left);
        u32 want = c.m7sel == 0x00   ? cg(f, m7_texel(u & 1023, line))
                   : c.m7sel == 0x80 ? xrgb(0x1234)
                                     : cg(f, 0xF0 + (u & 7));
        EXPECT_EQ(f.px(x, row), want) << c.what << " x " << x << " left " << left;
      }
      for (int x = left; x < left + 8; x++)
        EXPECT_EQ(f.px(x, row), cg(f, m7_texel((u32)(x - left), line))) << c.what << " x " << x;
    }
  }
}

TEST(PpuMode7, ContinuesIntoTheMarginsAndMirrorsUnderFlip) {
  PpuFixture f(0, 256 + 2 * 32);
  mode7_scene(f);
  ppu_set_extra_side_space(f.ppu, 32);
  f.w16(0x0D, 64);
  f.draw_frame();
  EXPECT_EQ(f.px(-32, 5), cg(f, m7_texel(32, 6)));
  EXPECT_EQ(f.px(287, 5), cg(f, m7_texel(287 + 64, 6)));
  f.w(0x1A, 0x01);
  f.draw_frame();
  EXPECT_EQ(f.px(-32, 5), cg(f, m7_texel(255 + 32 + 64, 6)));
}

// A $2106 write in vertical blank restarts the vertical blocks at line 0 in
// the frame-end render, so mode 1's two renderers and mode 7 all show the
// blocks aligned to multiples of the size.
TEST(PpuMosaic, VerticalBlankWriteStartsTheBlocksAtLine0) {
  struct Case {
    const char* what;
    u8 mode;
    u32 flags;
  } cases[] = {{"mode 1, per-pixel", 1, 0},
               {"mode 1, line renderer", 1, kPpuFlagLineRenderer},
               {"mode 7", 7, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PpuFixture f(c.flags);
    if (c.mode == 7) {
      mode7_scene(f);
    } else {
      texture_bg1(f);
    }
    f.snes.line = 225;
    ppu_log_begin_frame(f.ppu);
    f.snes.line = 240;
    f.w(0x06, 0x31);  // 4x4 blocks on BG1
    f.snes.line = 224;
    ppu_log_swap_frame();
    f.replay_frame();
    for (int row = 0; row < 224; row++)
      for (int x = 0; x < 256; x += 5) {
        const int line = row + 1, xm = x - x % 4, y = line - line % 4;
        const u32 want = c.mode == 7 ? cg(f, m7_texel((u32)xm, (u32)y)) : tex_colour(f, (u32)xm, (u32)y);
        ASSERT_EQ(f.px(x, row), want) << x << "," << row;
      }
  }
}

TEST(PpuHires, Mode5KeepsTheMarginsBlack) {
  PpuFixture f(0, 256 + 2 * 64);
  texture_bg1(f, 5);
  ppu_set_extra_side_space(f.ppu, 64);
  f.draw_frame();
  for (int row : {0, 100, 223}) {
    for (int i = 0; i < 64; i++) ASSERT_EQ(f.raw(i, row), 0u);
    for (int i = 320; i < 384; i++) ASSERT_EQ(f.raw(i, row), 0u);
  }
  // The main screen samples odd half-pixels of 16-wide characters: screen
  // column x shows layer half-pixel 2x + 1.
  const int row = 40, line = 41;
  for (int x = 0; x < 256; x += 3) {
    u32 half = 2 * (u32)x + 1;
    u32 ch = ((half >> 4) + 3 * ((u32)line >> 3)) % 16 + 1 + ((half >> 3) & 1);
    u32 want = ch <= 16 ? cg(f, 1 + ((half & 7) + 2 * (line & 7) + ch) % 15) : cg(f, 0);
    ASSERT_EQ(f.px(x, row), want) << x;
  }
}

// Every pitch the host can hand over, with the largest picture the margin
// allows: nothing is written outside the buffer (the asan preset checks).
TEST(PpuOutput, NoWriteOutsideTheBufferForAnyPitch) {
  struct Case {
    int pitch_pixels, margin;
  };
  for (Case c : {Case{256, 0}, Case{384, 64}, Case{800, 272}, Case{256, 272}, Case{384, 272},
                 Case{1024 / 4, 0}}) {
    for (u32 flags : {0u, kPpuFlagLineRenderer}) {
      std::vector<u32> buffer((size_t)c.pitch_pixels * 224, 0x55555555u);
      PpuFixture f(flags);
      texture_bg1(f);
      ppu_begin_drawing(f.ppu, buffer.data(), c.pitch_pixels * 4, flags);
      ppu_set_extra_side_space(f.ppu, (u16)c.margin);
      for (int i = 0; i < 128; i++) f.sprite(i, i * 4, i, 0, 0x30, true);
      f.draw_frame();
      int width = 256 + 2 * c.margin;
      if (width > c.pitch_pixels) width = c.pitch_pixels;
      EXPECT_NE(buffer[(size_t)223 * c.pitch_pixels + (size_t)width - 1], 0x55555555u);
    }
  }
}

// ---------------------------------------------------------------------------
// Hires, mosaic and offset-per-tile layers of the per-pixel renderer, drawn
// by groups and blocks, against each column worked out on its own.

namespace {

// The candidate of screen column x of one layer, from the registers alone.
u16 column_by_rule(const Ppu* ppu, i32 line, int layer, bool sub, int x, const u8 rank[2]) {
  const PpuRegs& r = ppu->regs;
  const int mode = r.bgmode & 7;
  const int bpp = ppu_layer_bpp(mode, layer);
  const bool hires = mode == 5 || mode == 6;
  const bool opt = mode == 2 || mode == 4 || mode == 6;
  BgLayout l, l3{};
  ppu_bg_layout(ppu, layer, bpp, &l);
  if (opt) ppu_bg_layout(ppu, 2, 2, &l3);
  const bool mosaic = ppu_layer_mosaic(ppu, layer);
  const int size = (int)ppu_mosaic_size(ppu);
  auto mod = [](int a, int m) { return ((a % m) + m) % m; };
  const int y = mosaic ? line - mod(line - ppu->mosaic_start_line, size) : line;
  u32 base_row = (u32)y;
  if (hires && (r.setini & 1)) base_row = 2u * (u32)y + ((ppu->interlace_field == 0 && !mosaic) ? 1 : 0);
  const int xm = mosaic ? x - mod(x, size) : x;
  const int fine = l.hofs & 7;
  u32 hofs = l.hofs, row = (base_row + l.vofs) & 0x3FF;
  const int group = (xm + fine - mod(xm + fine, 8)) / 8;
  if (opt && group >= 1) {
    const u32 size3 = l3.big ? 16 : 8;
    const u32 c3 = ((u32)(l3.hofs + 8 * (group - 1)) & 0x3FF) / size3;
    const u16 he = ppu_map_entry(ppu, l3, c3, (u32)(l3.vofs & 0x3FF) / size3);
    const u16 ve = mode == 4 ? he : ppu_map_entry(ppu, l3, c3, ((u32)(l3.vofs + 8) & 0x3FF) / size3);
    const bool h_ok = mode != 4 || !(he & 0x8000), v_ok = mode != 4 || (he & 0x8000);
    const u16 apply = (u16)(0x2000 << layer);
    if (h_ok && (he & apply)) hofs = (he & 0x3F8) | (u32)fine;
    if (v_ok && (ve & apply)) row = ((u32)y + (ve & 0x3FF)) & 0x3FF;
  }
  const u32 col = hires ? (u32)(2 * (xm + (int)hofs) + ((sub || mosaic) ? 0 : 1)) & 0x7FF
                        : (u32)(xm + (int)hofs) & 0x3FF;
  const bool wide = l.big || hires, tall = l.big;
  const u16 e = ppu_map_entry(ppu, l, wide ? col >> 4 : col >> 3, tall ? row >> 4 : row >> 3);
  const u32 rk = rank[(e >> 13) & 1];
  if (!rk) return 0;
  u32 cr = row & (tall ? 15 : 7);
  if (e & 0x8000) cr = (tall ? 15 : 7) - cr;
  u32 c = e & 0x3FF;
  if (tall) c += (cr >> 3) << 4;
  if (wide) c += ((col >> 3) & 1) ^ ((e & 0x4000) ? 1 : 0);
  const u64 pix = ppu_char_row(ppu, l.char_base, c & 0x3FF, cr & 7, bpp, e & 0x4000);
  const u32 v = (u32)(pix >> ((col & 7) * 8)) & 0xFF;
  if (!v) return 0;
  const u32 pal = (e >> 10) & 7;
  const u32 region = mode == 0 ? (u32)layer * 32 : 0;
  return (u16)((rk << kPpuRankShift | pal << 8 | (bpp == 8 ? 0 : region + pal * (bpp == 2 ? 4 : 16))) + v);
}

}  // namespace

TEST(PpuPerPixelLayers, GroupsAndBlocksMatchEachColumnByTheRule) {
  std::mt19937 rng(2024);
  PpuFixture f;
  for (int scene = 0; scene < 160; scene++) {
    for (auto& w : f.ppu->mem.vram) w = (u16)rng();
    PpuRegs& r = f.ppu->regs;
    const u8 modes[] = {2, 4, 5, 6, 1};
    const int mode = modes[scene % 5];
    r.bgmode = (u8)((rng() & 0xF0) | mode);
    r.mosaic = (u8)(scene % 3 == 0 ? rng() & 0xFF : 0);
    for (auto& s : r.bgsc) s = (u8)rng();
    r.bg_tile_adr = (u16)rng();
    r.setini = (u8)(rng() & 1);
    f.ppu->interlace_field = (u8)(rng() & 1);
    f.ppu->mosaic_start_line = (u8)(rng() % 225);
    for (auto& h : r.hscroll) h = (u16)(rng() & 0x3FF);
    for (auto& v : r.vscroll) v = (u16)(rng() & 0x3FF);
    const int line = 1 + (int)(rng() % 224);
    const int layer = (int)(rng() % (mode == 6 ? 1 : 2));
    const bool sub = rng() & 1;
    const u8 rank[2] = {(u8)(rng() % 3 ? 3 : 0), (u8)(rng() % 3 ? 7 : 0)};
    const bool hires = mode == 5 || mode == 6;
    const int x0 = hires ? (int)(rng() % 9) : -(int)(rng() % 40);
    const int x1 = hires ? 256 - (int)(rng() % 9) : 256 + (int)(rng() % 40);
    static u16 out[kPpuLineEntries];
    ppu_classic_bg_pixels(f.ppu, out, line, layer, sub, x0, x1, rank);
    for (int x = x0; x < x1; x++) {
      const u16 want = column_by_rule(f.ppu, line, layer, sub, x, rank);
      ASSERT_EQ(out[x + kPpuLineOrigin], want)
          << "scene " << scene << " mode " << mode << " mosaic " << std::hex << (int)r.mosaic
          << std::dec << " layer " << layer << " sub " << sub << " line " << line << " column " << x;
    }
  }
}
