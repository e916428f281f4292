/*
 * Draws into small pictures ringed by guard words, then compares pixels with a rule spelled out in
 * the test, with a second drawing, or with picked values. Most tests make a Canvas, draw through
 * px() and ask it for pixels, counts and the state of its guards. The font table is compared with
 * a text file outside the tests, and that test is skipped when the file cannot be found. Canvas
 * counts its pitch in pixels while the gfx calls want bytes, so pitch_bytes() stands between them.
 */
#include "services/gfx.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The guard value must differ from each colour the tests draw, or a stray write of that colour
// would pass unnoticed.
constexpr u32 kGuardWord = 0xDEADBEEF;
constexpr u32 kInk = 0xFF12AB34;

// A picture of w x h pixels whose rows are pitch_px apart, with guard words
// before and after it and in the columns past w: drawing must leave every
// guard word as it was.
struct Canvas {
  // Words on either side of the picture. A stray write up to this far out still lands in the
  // canvas's own memory and is reported.
  static constexpr int kGuard = 256;
  // pitch_px has to stay declared before mem: members are initialised in this order, and the size
  // of mem is computed from it.
  i32 w, h, pitch_px;
  std::vector<u32> mem;
  // A pitch of 0 means packed rows. All of mem starts as guard words and only the w visible pixels
  // of each row are then filled. Canvas(7, 4, 9) holds 512 + 36 words, with two guard columns on
  // each row.
  Canvas(i32 width, i32 height, i32 pitch = 0, u32 fill = 0)
      : w(width), h(height), pitch_px(pitch ? pitch : width), mem(2 * kGuard + (size_t)pitch_px * height, kGuardWord) {
    for (i32 y = 0; y < h; y++)
      for (i32 x = 0; x < w; x++) at(x, y) = fill;
  }
  u32* px() { return mem.data() + kGuard; }
  i32 pitch_bytes() const { return pitch_px * 4; }
  u32& at(i32 x, i32 y) { return px()[(size_t)y * pitch_px + x]; }
  // A word belongs to the picture if it lies between the two guard blocks and its column, (i -
  // kGuard) % pitch_px, is below w. With w 7 and pitch 9, word 256 + 7 is a guard and word 256 + 9
  // starts row 1. The range is tested first because i - kGuard is unsigned and would wrap in the
  // leading block.
  bool guards_intact() const {
    for (size_t i = 0; i < mem.size(); i++) {
      bool inside = i >= (size_t)kGuard && i < (size_t)kGuard + (size_t)pitch_px * h &&
                    (i64)((i - kGuard) % pitch_px) < w;
      if (!inside && mem[i] != kGuardWord) return false;
    }
    return true;
  }
  int count(u32 colour) {
    int n = 0;
    for (i32 y = 0; y < h; y++)
      for (i32 x = 0; x < w; x++) n += at(x, y) == colour;
    return n;
  }
};

// An explicit VANTOR_HWDATA wins; otherwise the tables are expected in "hwdata" next to the ROM
// folder. "/data/roms/" gives "/data/hwdata" and plain "roms" gives "./hwdata". An empty result
// means neither variable has a value.
std::string hwdata_dir() {
  if (const char* dir = std::getenv("VANTOR_HWDATA"); dir && *dir) return dir;
  if (const char* roms = std::getenv("VANTOR_TEST_ROMS"); roms && *roms) {
    std::string path(roms);
    while (!path.empty() && path.back() == '/') path.pop_back();
    // Trailing slashes had to go first: with "/data/roms/" the last slash is the final character,
    // and hwdata would be sought inside the ROM folder.
    const size_t slash = path.find_last_of('/');
    return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/hwdata";
  }
  return {};
}

TEST(GfxFont, TableMatchesThePublishedFont) {
  const std::string dir = hwdata_dir();
  std::ifstream in(dir + "/font8x8_basic.txt");
  // With no folder the path points at the root of the file system, so dir is tested as well as the
  // stream.
  if (dir.empty() || !in) GTEST_SKIP() << "hardware tables not found (set VANTOR_HWDATA); skipping";
  std::string line;
  int rows = 0;
  // A data line is a character code followed by its eight rows, all in hexadecimal.
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string word;
    words >> word;
    const int code = (int)std::strtol(word.c_str(), nullptr, 16);
    // Fatal on purpose: the code is used as a table index just below.
    ASSERT_GE(code, kFontFirst);
    ASSERT_LE(code, kFontLast);
    for (int r = 0; r < 8; r++) {
      ASSERT_TRUE(words >> word) << "character " << code;
      EXPECT_EQ(kFont8x8[code - kFontFirst][r], std::strtol(word.c_str(), nullptr, 16))
          << "character " << code << " row " << r;
    }
    rows++;
  }
  // A file lacking some characters would pass all the comparisons above, so the number of lines is
  // checked too.
  EXPECT_EQ(rows, kFontLast - kFontFirst + 1);
}

// 0x0E has bits 1, 2 and 3 set. Read with bit 7 on the left it would light columns 4 to 6, so the
// two bit orders cannot be confused.
TEST(GfxFont, BitZeroIsTheLeftmostPixel) {
  // '1' has row 1 = 0x0E: pixels 1-3 lit on the left, none on the right.
  Canvas c(8, 8);
  gfx_draw_text(c.px(), 8, 8, 0, 0, "1", kInk, 1);
  for (int x = 0; x < 8; x++) EXPECT_EQ(c.at(x, 1) == kInk, x >= 1 && x <= 3) << "column " << x;
}

TEST(GfxFont, PrimitivesDrawUpperCaseAndQuestionMarks) {
  // Returns the whole memory, guards included, so two texts are equal only if every word matches.
  auto draw = [](const char* text) {
    Canvas c(40, 8);
    gfx_draw_text(c.px(), 40, 8, 0, 0, text, kInk, 1);
    return c.mem;
  };
  EXPECT_EQ(draw("abc"), draw("ABC"));
  // Without this, the equalities would also hold if nothing were drawn at all.
  EXPECT_NE(draw("abc"), draw("ABD"));
  EXPECT_EQ(draw("{"), draw("?"));
  EXPECT_EQ(draw("~"), draw("?"));
  // The wider set keeps '{' as its own glyph.
  EXPECT_EQ(gfx_glyph('{'), gfx_font_glyph('?'));
  EXPECT_NE(gfx_font_glyph('{'), gfx_font_glyph('?'));
  EXPECT_EQ(gfx_font_glyph('{'), kFont8x8['{' - kFontFirst]);
  EXPECT_EQ(gfx_font_glyph('\n'), gfx_font_glyph('?'));
  // Where char is signed this is a negative number, which must not reach the table as an index.
  EXPECT_EQ(gfx_font_glyph((char)0xE9), gfx_font_glyph('?'));
}

TEST(GfxFont, TextScalesGlyphsAndAdvances) {
  // One scaled glyph wider than the text, so columns 32 to 47 show that drawing stops after the
  // second '1'.
  Canvas c(48, 16);
  gfx_draw_text(c.px(), 48, 16, 0, 0, "11", kInk, 2);
  // Row 1 of '1' lights columns 1-3, so pixels 2-7 of rows 2-3, and again
  // one 16-pixel pen step on.
  for (int x = 0; x < 48; x++) {
    const bool lit = (x >= 2 && x <= 7) || (x >= 18 && x <= 23);
    EXPECT_EQ(c.at(x, 2) == kInk, lit) << x;
    EXPECT_EQ(c.at(x, 3) == kInk, lit) << x;
  }
}

// ---- Clipping ---------------------------------------------------------------------------

using DrawAt = std::function<void(u32* buf, i32 pitch_bytes, i32 w, i32 h, i32 x, i32 y)>;

struct Primitive {
  const char* name;
  DrawAt draw;
};

// Brings the drawing calls to one signature so the clipping test can place each of them anywhere.
// Only the blit has a use for the pitch.
std::vector<Primitive> primitives() {
  // Static because the blit lambda reads it after this function has returned. The alphas run from
  // none to full, and 6 x 5 stretched to 13 x 11 is no whole multiple, so a clipped blit that
  // starts from the wrong source pixel gives a visible difference.
  static const u32 sprite[6 * 5] = {
      0xFF0000FF, 0x80FF0000, 0x00FFFFFF, 0xFF00FF00, 0x40102030, 0xFFFFFFFF,
      0xFF0000FF, 0x80FF0000, 0x00FFFFFF, 0xFF00FF00, 0x40102030, 0xFFFFFFFF,
      0xFF0000FF, 0x80FF0000, 0x00FFFFFF, 0xFF00FF00, 0x40102030, 0xFFFFFFFF,
      0xFF0000FF, 0x80FF0000, 0x00FFFFFF, 0xFF00FF00, 0x40102030, 0xFFFFFFFF,
      0xFF0000FF, 0x80FF0000, 0x00FFFFFF, 0xFF00FF00, 0x40102030, 0xFFFFFFFF,
  };
  return {
      {"fill_rect", [](u32* b, i32, i32 w, i32 h, i32 x, i32 y) { gfx_fill_rect(b, w, h, x, y, 12, 9, kInk); }},
      {"draw_rect", [](u32* b, i32, i32 w, i32 h, i32 x, i32 y) { gfx_draw_rect(b, w, h, x, y, 12, 9, kInk); }},
      {"fill_circle", [](u32* b, i32, i32 w, i32 h, i32 x, i32 y) { gfx_fill_circle(b, w, h, x, y, 6, kInk); }},
      {"keycap", [](u32* b, i32, i32 w, i32 h, i32 x, i32 y) { gfx_draw_keycap(b, w, h, x, y, 'a', kInk); }},
      {"text", [](u32* b, i32, i32 w, i32 h, i32 x, i32 y) { gfx_draw_text(b, w, h, x, y, "Hi{9", kInk, 2); }},
      {"blit_alpha",
       [](u32* b, i32 pitch, i32 w, i32 h, i32 x, i32 y) { gfx_blit_alpha(b, pitch, w, h, sprite, 6, 5, x, y, 13, 11); }},
  };
}

// Each primitive near every edge and corner of a small picture against the
// same drawing in a picture large enough to hold it whole: the visible part
// matches pixel for pixel and nothing lands outside.
TEST(GfxClip, EveryPrimitiveAtEveryEdgeAndCorner) {
  // The margin M keeps the outermost positions inside the large picture: x -40 becomes 8 and y -30
  // becomes 18, so nothing is cut at its left or top.
  constexpr i32 W = 30, H = 22, M = 48;
  // From well outside one edge, through the middle, to just past the other. At -11 the 12-pixel
  // rectangle keeps only column 0, at W - 1 only the last column.
  const i32 xs[] = {-40, -11, -5, 9, W - 6, W - 1, W + 3};
  const i32 ys[] = {-30, -8, -3, 7, H - 4, H - 1, H + 2};
  for (const Primitive& p : primitives()) {
    for (i32 x : xs) {
      for (i32 y : ys) {
        // The small picture's rows are padded so blits show side overruns.
        const bool pitched = std::string(p.name) == "blit_alpha";
        // The other calls take no pitch and assume packed rows, so only the blit can be given
        // padding. The grey ground lets translucent sprite pixels blend with something.
        Canvas small(W, H, pitched ? W + 5 : 0, 0xFF303030);
        Canvas big(W + 2 * M, H + 2 * M, 0, 0xFF303030);
        p.draw(small.px(), small.pitch_bytes(), W, H, x, y);
        p.draw(big.px(), big.pitch_bytes(), big.w, big.h, x + M, y + M);
        ASSERT_TRUE(small.guards_intact()) << p.name << " at " << x << "," << y;
        for (i32 yy = 0; yy < H; yy++)
          for (i32 xx = 0; xx < W; xx++)
            ASSERT_EQ(small.at(xx, yy), big.at(xx + M, yy + M)) << p.name << " at " << x << "," << y << " pixel " << xx
                                                                << "," << yy;
      }
    }
  }
}

TEST(GfxClip, KeycapAtMinusFiveShowsOnlyItsQuarter) {
  Canvas c(20, 20);
  gfx_draw_keycap(c.px(), 20, 20, -5, -5, 'A', kInk);
  ASSERT_TRUE(c.guards_intact());
  // The centre is (4, 4); the letter covers (0..7, 0..7).
  EXPECT_EQ(c.at(4, 4), kInk);          // 'A' row 4 is 0x3F
  EXPECT_EQ(c.at(4, 11), 0xFF171B25u);  // the face below the letter
  // The ring reaches 9 pixels from the centre, 4 + 9 = 13, so column 14 is the first empty one.
  EXPECT_EQ(c.at(13, 4), kInk);         // the ring's rightmost point
  EXPECT_EQ(c.at(14, 4), 0u);
  EXPECT_EQ(c.at(4, 13), kInk);
  EXPECT_EQ(c.at(4, 14), 0u);  // below the ring
  // In packed rows an unclipped column -5 is column 15 of the row above, so a left part that was
  // not cut off would turn up here.
  for (i32 y = 0; y < 20; y++)
    for (i32 x = 14; x < 20; x++) ASSERT_EQ(c.at(x, y), 0u);
}

// Coordinates and extents near the ends of the int range clip instead of
// wrapping around into the picture.
TEST(GfxClip, CoordinatesNearTheIntLimits) {
  constexpr i32 W = 16, H = 12;
  static const u32 white = 0xFFFFFFFF;
  // The first rectangle ends at 4294967293, which reads as -3 in 32 bits. The one from INT_MIN
  // ends at -1 and stays left of the picture, while the one from -5 covers all 192 pixels.
  struct Case {
    const char* name;
    std::function<void(u32*)> draw;
    int lit;  // pixels expected in ink afterwards
  } cases[] = {
      {"rect right of INT_MAX", [](u32* b) { gfx_fill_rect(b, W, H, INT_MAX - 1, 0, INT_MAX, 5, kInk); }, 0},
      {"rect below INT_MAX", [](u32* b) { gfx_fill_rect(b, W, H, 0, INT_MAX - 2, 5, INT_MAX, kInk); }, 0},
      {"rect from INT_MIN", [](u32* b) { gfx_fill_rect(b, W, H, INT_MIN, INT_MIN, INT_MAX, INT_MAX, kInk); }, 0},
      {"rect over everything", [](u32* b) { gfx_fill_rect(b, W, H, -5, -5, INT_MAX, INT_MAX, kInk); }, W * H},
      {"outline at INT_MAX", [](u32* b) { gfx_draw_rect(b, W, H, INT_MAX, INT_MAX, INT_MAX, INT_MAX, kInk); }, 0},
      {"outline round everything", [](u32* b) { gfx_draw_rect(b, W, H, INT_MIN, INT_MIN, INT_MAX, INT_MAX, kInk); }, 0},
      {"circle at INT_MIN", [](u32* b) { gfx_fill_circle(b, W, H, INT_MIN, INT_MIN, 40, kInk); }, 0},
      {"circle of INT_MAX radius", [](u32* b) { gfx_fill_circle(b, W, H, 3, 3, INT_MAX, kInk); }, W * H},
      {"circle far right, huge", [](u32* b) { gfx_fill_circle(b, W, H, INT_MAX, 0, 1000, kInk); }, 0},
      {"keycap at INT_MAX", [](u32* b) { gfx_draw_keycap(b, W, H, INT_MAX - 3, INT_MAX - 3, 'Q', kInk); }, 0},
      {"keycap at INT_MIN", [](u32* b) { gfx_draw_keycap(b, W, H, INT_MIN, INT_MIN, 'Q', kInk); }, 0},
      {"text at INT_MAX", [](u32* b) { gfx_draw_text(b, W, H, INT_MAX - 4, 0, "WWWW", kInk, 3); }, 0},
      {"text from INT_MIN", [](u32* b) { gfx_draw_text(b, W, H, INT_MIN, 0, "WWWW", kInk, 1); }, 0},
      // 'W' lights the top-left pixel: its first block covers everything.
      {"text of huge scale at 0", [](u32* b) { gfx_draw_text(b, W, H, 0, 0, "W", kInk, INT_MAX); }, W * H},
      {"text of huge scale", [](u32* b) { gfx_draw_text(b, W, H, 0, INT_MAX - 1, "M", kInk, INT_MAX); }, 0},
      {"blit at INT_MAX",
       [](u32* b) { gfx_blit_alpha(b, W * 4, W, H, &white, 1, 1, INT_MAX - 2, 0, 100, 100); }, 0},
      {"blit from INT_MIN",
       [](u32* b) { gfx_blit_alpha(b, W * 4, W, H, &white, 1, 1, INT_MIN, INT_MIN, INT_MAX, INT_MAX); }, 0},
      {"blit over everything",
       [](u32* b) { gfx_blit_alpha(b, W * 4, W, H, &white, 1, 1, -7, -7, INT_MAX, INT_MAX); }, -1},
  };
  for (const Case& c : cases) {
    Canvas canvas(W, H);
    c.draw(canvas.px());
    EXPECT_TRUE(canvas.guards_intact()) << c.name;
    // -1 marks the blit that covers everything: it paints white, so white is counted in place of
    // ink.
    if (c.lit >= 0) {
      EXPECT_EQ(canvas.count(kInk), c.lit) << c.name;
    } else {
      EXPECT_EQ(canvas.count(white), W * H) << c.name;
    }
  }
}

TEST(GfxClip, InvalidArgumentsDrawNothing) {
  constexpr i32 W = 8, H = 8;
  static const u32 white = 0xFFFFFFFF;
  // Each call has one bad argument: an extent, radius, scale or picture size that is zero or
  // negative, a null text or source, or a pitch of 28 bytes where a row needs 32.
  const std::function<void(u32*)> cases[] = {
      [](u32* b) { gfx_fill_rect(b, W, H, 0, 0, 0, 4, kInk); },
      [](u32* b) { gfx_fill_rect(b, W, H, 0, 0, 4, -1, kInk); },
      [](u32* b) { gfx_fill_rect(b, 0, H, 0, 0, 4, 4, kInk); },
      [](u32* b) { gfx_draw_rect(b, W, H, 0, 0, 0, 4, kInk); },
      [](u32* b) { gfx_fill_circle(b, W, H, 4, 4, -1, kInk); },
      [](u32* b) { gfx_draw_text(b, W, H, 0, 0, "A", kInk, 0); },
      [](u32* b) { gfx_draw_text(b, W, H, 0, 0, nullptr, kInk, 1); },
      [](u32* b) { gfx_blit_alpha(b, W * 4, W, H, &white, 0, 1, 0, 0, 4, 4); },
      [](u32* b) { gfx_blit_alpha(b, W * 4, W, H, &white, 1, 1, 0, 0, 4, 0); },
      [](u32* b) { gfx_blit_alpha(b, W * 4, W, H, nullptr, 1, 1, 0, 0, 4, 4); },
      [](u32* b) { gfx_blit_alpha(b, W * 4 - 4, W, H, &white, 1, 1, 0, 0, 4, 4); },
      [](u32* b) { gfx_fit_scale(b, W * 4, W, H, &white, 1, 0); },
      [](u32* b) { gfx_scale_copy(b, W * 4, W, 0, &white, 4, 1, 1); },
      [](u32* b) { gfx_scale_copy(b, W * 4, W, H, nullptr, 4, 1, 1); },
  };
  int i = 0;
  for (const auto& draw : cases) {
    // Filled with 0, which is neither the ink nor the white used above, so 64 zeros afterwards
    // mean that nothing was drawn.
    Canvas c(W, H);
    draw(c.px());
    EXPECT_TRUE(c.guards_intact()) << "case " << i;
    EXPECT_EQ(c.count(0), W * H) << "case " << i;
    i++;
  }
  // Null destinations must not be touched at all.
  gfx_fill_rect(nullptr, W, H, 0, 0, 4, 4, kInk);
  // Nothing can be compared after these calls; a write through null would end the whole run.
  gfx_draw_keycap(nullptr, W, H, 0, 0, 'A', kInk);
  gfx_blit_alpha(nullptr, W * 4, W, H, &white, 1, 1, 0, 0, 4, 4);
  gfx_fit_scale(nullptr, W * 4, W, H, &white, 1, 1);
}

TEST(GfxShapes, CircleAndOutlineFollowTheirRules) {
  Canvas c(21, 21);
  gfx_fill_circle(c.px(), 21, 21, 10, 10, 5, kInk);
  for (i32 y = 0; y < 21; y++)
    for (i32 x = 0; x < 21; x++) {
      // Distance runs from centre to centre and the limit itself is lit: (13, 14) gives 9 + 16 =
      // 25 and is ink, (14, 14) gives 32 and is not.
      const int dx = x - 10, dy = y - 10;
      ASSERT_EQ(c.at(x, y) == kInk, dx * dx + dy * dy <= 25) << x << "," << y;
    }
  Canvas r(10, 10);
  gfx_draw_rect(r.px(), 10, 10, 2, 3, 4, 5, kInk);
  for (i32 y = 0; y < 10; y++)
    for (i32 x = 0; x < 10; x++) {
      // The outline stays within its extents: 4 columns from 2 end at 5, and 5 rows from 3 end at
      // 7.
      const bool inside = x >= 2 && x <= 5 && y >= 3 && y <= 7;
      const bool edge = inside && (x == 2 || x == 5 || y == 3 || y == 7);
      ASSERT_EQ(r.at(x, y) == kInk, edge) << x << "," << y;
    }
}

// ---- Blits -------------------------------------------------------------------------------

TEST(GfxBlit, AlphaIsCoverage) {
  // Colour channels are mixed as source * alpha / 255 plus the rest of the ground. Over black,
  // alpha 0x80 turns FF, 80, 40 into 128, 64, 32. Over red, white at 0x40 keeps red at 64 + 191 =
  // 255. Full transparency leaves even the ground's alpha of 0x12, while both translucent cases
  // end at 0xFF.
  struct Case {
    u32 src, dst, expected;
  } cases[] = {
      {0x00FFFFFF, 0x12345678, 0x12345678},  // transparent keeps
      {0xFF102030, 0x12345678, 0xFF102030},  // opaque copies
      {0x80FF8040, 0x00000000, 0xFF000000 | (0xFF * 128 / 255) << 16 | (0x80 * 128 / 255) << 8 | (0x40 * 128 / 255)},
      {0x40FFFFFF, 0x00FF0000, 0xFF000000 | 0xFF << 16 | (255 * 64 / 255) << 8 | (255 * 64 / 255)},
  };
  for (const Case& c : cases) {
    Canvas canvas(1, 1, 0, c.dst);
    gfx_blit_alpha(canvas.px(), 4, 1, 1, &c.src, 1, 1, 0, 0, 1, 1);
    EXPECT_EQ(canvas.at(0, 0), c.expected) << std::hex << c.src;
  }
}

TEST(GfxBlit, ScalesByNearestNeighbour) {
  const u32 src[3 * 2] = {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004, 0xFF000005, 0xFF000006};
  Canvas c(7, 4, 9);
  gfx_blit_alpha(c.px(), c.pitch_bytes(), 7, 4, src, 3, 2, 1, 0, 6, 4);
  for (i32 y = 0; y < 4; y++) {
    EXPECT_EQ(c.at(0, y), 0u);
    // Source positions count from the blit's own corner, not the picture's: k 0 to 5 reads columns
    // 0, 0, 1, 1, 2, 2 and y 0 to 3 reads rows 0, 0, 1, 1.
    for (i32 k = 0; k < 6; k++) EXPECT_EQ(c.at(1 + k, y), src[(y * 2 / 4) * 3 + k * 3 / 6]) << k << "," << y;
  }
  EXPECT_TRUE(c.guards_intact());
}

TEST(GfxBlit, FitKeepsProportionsAndCentres) {
  std::vector<u32> picture(256 * 224);
  // Each pixel stores its own row in green and column in blue, so a mismatch tells which source
  // pixel was read.
  for (i32 y = 0; y < 224; y++)
    for (i32 x = 0; x < 256; x++) picture[(size_t)y * 256 + x] = 0xFF000000u | (u32)(y << 8) | (u32)x;
  struct Case {
    i32 w, h;
    i32 x0, y0, out_w, out_h;
  } cases[] = {
      {512, 448, 0, 0, 512, 448},   // exactly twice
      {600, 448, 44, 0, 512, 448},  // wider: bars left and right
      {256, 600, 0, 188, 256, 224}, // taller: bars above and below
      {128, 112, 0, 0, 128, 112},   // half
  };
  for (const Case& c : cases) {
    Canvas canvas(c.w, c.h);
    gfx_fit_scale(canvas.px(), canvas.pitch_bytes(), c.w, c.h, picture.data(), 256, 224);
    ASSERT_TRUE(canvas.guards_intact());
    // The picture is opaque throughout, so only the bars can be 0: 88 x 448 = 39424 pixels in the
    // second case.
    EXPECT_EQ(canvas.count(0), c.w * c.h - c.out_w * c.out_h) << c.w << "x" << c.h;
    // Odd steps keep the check short and still land on both the even and odd pixels of a doubled
    // picture.
    for (i32 y = 0; y < c.out_h; y += 7)
      for (i32 x = 0; x < c.out_w; x += 5)
        ASSERT_EQ(canvas.at(c.x0 + x, c.y0 + y), picture[(size_t)(224 * y / c.out_h) * 256 + 256 * x / c.out_w])
            << c.w << "x" << c.h << " at " << x << "," << y;
  }
}

TEST(GfxBlit, ScaleCopyFillsTheWholeDestinationWithoutBlending) {
  // 0xDEAD and 0xBEEF sit in the padding after each source row and must not appear in the result.
  const u32 src[2 * 2 + 2] = {0x00000011, 0x80000022, 0xDEAD, 0xFF000033, 0x00000044, 0xBEEF};  // pitch 3 pixels
  Canvas c(5, 3, 6, 0xFFFFFFFF);
  gfx_scale_copy(c.px(), c.pitch_bytes(), 5, 3, src, 12, 2, 2);
  // Column x reads x * 2 / 5, giving 0, 0, 0, 1, 1, and row y reads y * 2 / 3, giving 0, 0, 1.
  // Alpha is copied like any other bits, so 0x11 with alpha 0 still replaces the white ground.
  const u32 expected[3][5] = {{0x11, 0x11, 0x11, 0x80000022, 0x80000022},
                              {0x11, 0x11, 0x11, 0x80000022, 0x80000022},
                              {0xFF000033, 0xFF000033, 0xFF000033, 0x44, 0x44}};
  for (i32 y = 0; y < 3; y++)
    for (i32 x = 0; x < 5; x++) EXPECT_EQ(c.at(x, y), expected[y][x]) << x << "," << y;
  EXPECT_TRUE(c.guards_intact());
}

}  // namespace
