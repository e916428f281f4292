// The per-pixel renderer one column at a time against its row form: every
// column of every compared line is the pixel the row renderer drew.
#include "console/ppu_pixel.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "console/ppu_internal.h"
#include "ppu_fixture.h"

namespace {

enum ObjPalettes : u8 { kObjAny, kObjLow, kObjHigh };

struct Scene {
  const char* what;
  u8 bgmode, tm, ts, tmw, tsw;
  u8 cgwsel, cgadsub;
  ObjPalettes palettes = kObjAny;
  u8 setini = 0, mosaic = 0;
  bool margins = false;
  u8 m7sel = 0;  // with the map's outside shown (bit 7), the map starts left of column 0
};

// Random memories under the scene's registers; the windows are W1 40-150
// and W2 100-200, OR-ed where both are on.
void build(PpuFixture& f, const Scene& s, u32 seed) {
  std::mt19937 rng(seed);
  for (auto& w : f.ppu->mem.vram) w = (u16)rng();
  for (auto& c : f.ppu->mem.cgram) c = (u16)rng();
  for (auto& o : f.ppu->mem.oam) o = (u16)rng();
  for (auto& h : f.ppu->mem.oam_high) h = (u8)rng();
  for (int i = 0; i < 128; i++) {
    u16& attr = f.ppu->mem.oam[i * 2 + 1];
    if (s.palettes == kObjLow) attr &= (u16)~0x0800;
    if (s.palettes == kObjHigh) attr |= 0x0800;
  }
  PpuRegs& r = f.ppu->regs;
  r.inidisp = 0x0B;
  r.obsel = (u8)rng();
  r.bgmode = s.bgmode;
  r.mosaic = s.mosaic;
  for (auto& b : r.bgsc) b = (u8)rng();
  r.bg_tile_adr = (u16)rng();
  for (auto& h : r.hscroll) h = (u16)(rng() & 0x3FF);
  for (auto& v : r.vscroll) v = (u16)(rng() & 0x3FF);
  r.m7matrix[kM7A] = 0x0123;
  r.m7matrix[kM7B] = -0x0040;
  r.m7matrix[kM7C] = 0x0033;
  r.m7matrix[kM7D] = 0x00F0;
  r.m7matrix[kM7Hofs] = s.m7sel & 0x80 ? -101 : 37;
  r.m7sel = s.m7sel;
  r.setini = s.setini;
  r.fixed_color = (u16)(rng() & 0x7FFF);
  r.windowsel = 0x3A3A3A;  // layers in turn take both windows, or W1 inverted
  r.window[0] = 40;
  r.window[1] = 150;
  r.window[2] = 100;
  r.window[3] = 200;
  r.wbgobjlog = 0;
  r.tm = s.tm;
  r.ts = s.ts;
  r.tmw = s.tmw;
  r.tsw = s.tsw;
  r.cgwsel = s.cgwsel;
  r.cgadsub = s.cgadsub;
  if (s.margins) ppu_set_extra_side_space(f.ppu, 40);
}

// Draws the frame with the row renderer and, on every fifth line, the row
// again column by column; returns the columns that differ (at most five) and
// notes the main screen's layer codes seen.
std::vector<std::string> compare(PpuFixture& f, std::set<int>* codes) {
  std::vector<std::string> bad;
  const int width = f.row_width();
  for (int line = 0; line <= 224; line++) {
    ppu_draw_line(f.ppu, line);
    if (line == 0 || line % 5 != 1) continue;
    const int y = line - 1;
    std::vector<u32> row(f.pixels.begin() + (size_t)y * f.pitch_pixels,
                         f.pixels.begin() + (size_t)y * f.pitch_pixels + width);
    for (int i = 0; i < width; i++) f.pixels[(size_t)y * f.pitch_pixels + i] = 0xDEADBEEF;
    for (int x = -f.ppu->margin; x < 256 + f.ppu->margin; x++) {
      ppu_draw_pixel_classic(f.ppu, x, line);
      codes->insert(ppu_pixel_for_screen(f.ppu, 0, x, line).code);
    }
    for (int i = 0; i < width && bad.size() < 5; i++)
      if (f.raw(i, y) != row[(size_t)i]) {
        char text[96];
        snprintf(text, sizeof text, "line %d column %d: column %06X, row %06X", line,
                 i - f.ppu->margin, f.raw(i, y), row[(size_t)i]);
        bad.push_back(text);
      }
  }
  return bad;
}

}  // namespace

TEST(PpuPixel, EachColumnIsTheRowRenderersPixel) {
  // cgwsel: bits 6-7 clip to black, 4-5 where math may apply, 1 adds the sub
  // screen, 0 direct colour. cgadsub: bits 0-5 layers with math, 6 halve,
  // 7 subtract.
  const Scene scenes[] = {
      {"BG1 alone", 0x01, 0x01, 0, 0, 0, 0, 0},
      {"BG2 alone", 0x01, 0x02, 0, 0, 0, 0, 0},
      {"BG3 alone with its priority bit", 0x09, 0x04, 0, 0, 0, 0, 0},
      {"BG4 alone in mode 0", 0x00, 0x08, 0, 0, 0, 0, 0},
      {"mode 0, every layer", 0x00, 0x1F, 0, 0, 0, 0, 0},
      {"mode 1, every layer, 16x16 tiles", 0x31, 0x1F, 0, 0, 0, 0, 0},
      {"backdrop only, with math", 0x01, 0x00, 0x00, 0, 0, 0x00, 0x20},
      {"sprites of palettes 0-3 under math", 0x01, 0x13, 0x03, 0, 0, 0x02, 0x3F, kObjLow},
      {"sprites of palettes 4-7 under math", 0x01, 0x13, 0x03, 0, 0, 0x02, 0x3F, kObjHigh},
      {"windows on every layer", 0x01, 0x17, 0x17, 0x17, 0x17, 0x00, 0x00},
      {"add the sub screen, halved", 0x01, 0x13, 0x16, 0, 0, 0x02, 0x7F},
      {"subtract the fixed colour", 0x01, 0x17, 0x00, 0, 0, 0x00, 0xBF},
      {"clip and math by the colour window", 0x01, 0x17, 0x17, 0x01, 0x02, 0x52, 0x6F},
      {"widescreen columns with math", 0x01, 0x13, 0x12, 0, 0, 0x02, 0x3F, kObjAny, 0, 0, true},
      {"mode 2 offsets per tile", 0x02, 0x13, 0x13, 0, 0, 0x02, 0x33},
      {"mode 3 direct colour", 0x03, 0x11, 0x12, 0, 0, 0x03, 0x21},
      {"mode 4 direct colour", 0x04, 0x13, 0x02, 0, 0, 0x01, 0x21},
      {"mode 5 hires with math", 0x05, 0x13, 0x13, 0, 0, 0x02, 0x3F},
      {"mode 6 interlaced hires", 0x06, 0x11, 0x11, 0x01, 0, 0x02, 0x11, kObjAny, 0x01},
      {"mode 7", 0x07, 0x11, 0x01, 0, 0, 0x02, 0x31, kObjAny, 0, 0, true},
      {"mode 7 EXTBG, direct colour", 0x07, 0x13, 0x12, 0, 0, 0x03, 0x23, kObjAny, 0x40},
      {"mosaic", 0x01, 0x13, 0x13, 0, 0, 0x02, 0x3F, kObjAny, 0, 0x33},
      {"mode 7 mosaic", 0x07, 0x11, 0x01, 0, 0, 0x02, 0x31, kObjAny, 0, 0x31},
      {"mode 7 transparent outside the map", 0x07, 0x11, 0x01, 0, 0, 0x02, 0x31, kObjAny, 0, 0,
       true, 0x80},
      {"mode 7 tile 0 outside the map, flipped", 0x07, 0x11, 0x01, 0, 0, 0x02, 0x31, kObjAny, 0,
       0, false, 0xC3},
      {"mode 7 EXTBG, transparent outside the map", 0x07, 0x13, 0x12, 0, 0, 0x02, 0x23, kObjAny,
       0x40, 0, false, 0x81},
  };
  u32 seed = 7;
  for (const Scene& s : scenes) {
    PpuFixture f(0, s.margins ? 256 + 80 : 256);
    build(f, s, seed++);
    std::set<int> codes;
    for (const std::string& line : compare(f, &codes)) ADD_FAILURE() << s.what << ": " << line;
    if (s.palettes == kObjLow) {
      EXPECT_TRUE(codes.count(6)) << s.what;
      EXPECT_FALSE(codes.count(4)) << s.what;
    }
    if (s.palettes == kObjHigh) {
      EXPECT_TRUE(codes.count(4)) << s.what;
      EXPECT_FALSE(codes.count(6)) << s.what;
    }
    if (s.tm == 0) {
      EXPECT_EQ(codes, std::set<int>{5}) << s.what;
    }
  }
}

// Forced blank and the columns outside the drawn extents are black whatever
// the layers hold; columns beyond the line buffers show the backdrop and
// columns beyond the row are not written.
TEST(PpuPixel, ForcedBlankAndTheMarginsOfHiresAreBlack) {
  for (u8 inidisp : {0x8F, 0x0F}) {
    PpuFixture f(0, 256 + 2 * 16);
    build(f, {"mode 5", 0x05, 0x13, 0x13, 0, 0, 0x02, 0x3F}, 3);
    ppu_set_extra_side_space(f.ppu, 16);
    f.ppu->regs.inidisp = inidisp;
    for (int line = 0; line <= 20; line++) ppu_draw_line(f.ppu, line);
    for (int x = -16; x < 256 + 16; x++) {
      f.pixels[(size_t)19 * f.pitch_pixels + f.ppu->margin + x] = 0xDEADBEEF;
      ppu_draw_pixel_classic(f.ppu, x, 20);
      if (inidisp & 0x80 || x < 0 || x >= 256) {
        EXPECT_EQ(f.px(x, 19), 0u) << x;
      }
    }
    const std::vector<u32> before = f.pixels;
    for (int x : {-100000, -273, 528, 100000}) {
      const PpuScreenPixel p = ppu_pixel_for_screen(f.ppu, 0, x, 20);
      EXPECT_EQ(p.code, 5) << x;
      EXPECT_EQ(p.colour, f.ppu->mem.cgram[0] & 0x7FFF) << x;
      ppu_draw_pixel_classic(f.ppu, x, 20);
    }
    EXPECT_EQ(f.pixels, before);
  }
}
