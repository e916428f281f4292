// services/gfx.cpp — clipped drawing primitives for the overlays.
//
// Positions and extents are carried in 64-bit arithmetic inside, so that a
// caller's coordinates near the ends of the int range clip instead of
// wrapping around into the buffer.
#include "services/gfx.h"

#include <algorithm>
#include <cmath>

namespace {

// Draws shapes, text and scaled pictures into 32-bit pixel buffers. Rectangles, circles and glyphs
// all end in fill, which clips through clip_span before it touches memory, so the shapes above it
// may pass positions outside the buffer. The blit clips its output rectangle the same way but
// writes pixels itself, blending by the source's alpha, and gfx_fit_scale only works out a
// rectangle for it. No state is kept between calls.
constexpr u32 kKeycapFace = 0xFF171B25;

// No range check here: c must lie in kFontFirst to kFontLast, which both callers ensure by
// substituting '?'.
const u8* glyph_of(int c) { return kFont8x8[c - kFontFirst]; }

// The part of [start, start + length) inside [0, limit), as [*lo, *hi).
bool clip_span(i64 start, i64 length, i64 limit, i64* lo, i64* hi) {
  *lo = std::max<i64>(start, 0);
  *hi = std::min<i64>(start + length, limit);
  // Start -3 with length 10 and limit 320 gives [0, 7). A span wholly outside ends with lo at or
  // past hi and returns false, and the caller must not draw it.
  return *lo < *hi;
}

void fill(u32* buf, i32 width, i32 height, i64 x, i64 y, i64 w, i64 h, u32 colour) {
  if (!buf || width < 1 || height < 1 || w < 1 || h < 1) return;
  i64 x_lo, x_hi, y_lo, y_hi;
  if (!clip_span(x, w, width, &x_lo, &x_hi) || !clip_span(y, h, height, &y_lo, &y_hi)) return;
  for (i64 row = y_lo; row < y_hi; row++) std::fill(buf + row * width + x_lo, buf + row * width + x_hi, colour);
}

// The largest v with v * v <= n (n >= 0).
i64 isqrt(i64 n) {
  // The double result may be off by rounding for large n, so the two loops below settle it
  // exactly: 80 gives 8, 81 gives 9.
  i64 v = (i64)std::sqrt((double)n);
  while (v > 0 && v * v > n) v--;
  while ((v + 1) * (v + 1) <= n) v++;
  return v;
}

// Only the rows inside the buffer are visited, each as one span, so a huge
// radius costs no more than the buffer's height.
void circle(u32* buf, i32 width, i32 height, i64 cx, i64 cy, i64 r, u32 colour) {
  if (!buf || width < 1 || height < 1 || r < 0) return;
  i64 y_lo, y_hi;
  if (!clip_span(cy - r, 2 * r + 1, height, &y_lo, &y_hi)) return;
  for (i64 y = y_lo; y < y_hi; y++) {
    i64 dy = y - cy;
    // Clipping keeps dy within -r to r, so the difference is never negative. Radius 9 at dy 5
    // gives 56, half 7 and a span of 15 pixels.
    i64 half = isqrt(r * r - dy * dy);
    fill(buf, width, height, cx - half, y, 2 * half + 1, 1, colour);
  }
}

void glyph(u32* buf, i32 width, i32 height, i64 x, i64 y, const u8* bits, u32 colour, i64 scale) {
  if (!buf || !bits || scale < 1) return;
  for (int row = 0; row < 8; row++) {
    for (int col = 0; col < 8; col++) {
      // Clipping is left to fill, block by block, so a glyph that is partly outside shows its
      // visible part.
      if (bits[row] & (1u << col)) fill(buf, width, height, x + col * scale, y + row * scale, scale, scale, colour);
    }
  }
}

// The two weights add up to 255, so a channel cannot exceed 255 and spill into its neighbour.
// Source 200 over 100 with a = 128 gives 38300 / 255 = 150.
u32 blend(u32 s, u32 d, u32 a) {
  u32 out = 0xFF000000u;
  for (int shift = 0; shift <= 16; shift += 8) {
    u32 sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
    out |= ((sc * a + dc * (255 - a)) / 255) << shift;
  }
  return out;
}

u32* pixel_row(u32* base, i32 pitch, i64 y) {
  // The pitch is in bytes, so the step is made on a byte pointer before returning to pixels.
  return reinterpret_cast<u32*>(reinterpret_cast<u8*>(base) + y * pitch);
}

}  // namespace

const u8* gfx_glyph(char c) {
  int code = (unsigned char)c;
  // Folding has to come before the range check, which would otherwise turn lower-case letters into
  // '?'.
  if (code >= 'a' && code <= 'z') code -= 'a' - 'A';
  if (code < kFontFirst || code > 'Z') code = '?';
  return glyph_of(code);
}

const u8* gfx_font_glyph(char c) {
  int code = (unsigned char)c;
  if (code < kFontFirst || code > kFontLast) code = '?';
  return glyph_of(code);
}

void gfx_draw_glyph(u32* buf, i32 width, i32 height, i32 x, i32 y, const u8* bits, u32 colour, i32 scale) {
  glyph(buf, width, height, x, y, bits, colour, scale);
}

void gfx_fill_rect(u32* buf, i32 width, i32 height, i32 x, i32 y, i32 w, i32 h, u32 colour) {
  fill(buf, width, height, x, y, w, h, colour);
}

void gfx_draw_rect(u32* buf, i32 width, i32 height, i32 x, i32 y, i32 w, i32 h, u32 colour) {
  if (w < 1 || h < 1) return;
  // The last column and row lie inside the rectangle: x = 10 with w = 5 puts the right side at 14.
  i64 right = (i64)x + w - 1, bottom = (i64)y + h - 1;
  fill(buf, width, height, x, y, w, 1, colour);
  fill(buf, width, height, x, bottom, w, 1, colour);
  fill(buf, width, height, x, y, 1, h, colour);
  fill(buf, width, height, right, y, 1, h, colour);
}

void gfx_fill_circle(u32* buf, i32 width, i32 height, i32 cx, i32 cy, i32 r, u32 colour) {
  circle(buf, width, height, cx, cy, r, colour);
}

void gfx_draw_keycap(u32* buf, i32 width, i32 height, i32 x, i32 y, char letter, u32 colour) {
  i64 cx = (i64)x + 9, cy = (i64)y + 9;
  // Order matters: the radius 8 face covers all but the rim of the radius 9 disc, and the letter
  // goes on top.
  circle(buf, width, height, cx, cy, 9, colour);
  circle(buf, width, height, cx, cy, 8, kKeycapFace);
  glyph(buf, width, height, (i64)x + 5, (i64)y + 5, gfx_glyph(letter), colour, 1);
}

void gfx_draw_text(u32* buf, i32 width, i32 height, i32 x, i32 y, const char* text, u32 colour, i32 scale) {
  if (!buf || !text || scale < 1 || width < 1 || height < 1) return;
  const i64 advance = 8 * (i64)scale;
  // The loop stops at the right edge, and characters wholly left of the buffer only move the pen.
  // At scale 2 and x = -20 the first is skipped and the second, at -4, is drawn in part.
  for (i64 pen = x; *text && pen < width; text++, pen += advance) {
    if (pen + advance > 0) glyph(buf, width, height, pen, y, gfx_glyph(*text), colour, scale);
  }
}

void gfx_blit_alpha(u32* dst, i32 dst_pitch, i32 dst_w, i32 dst_h, const u32* src, i32 src_w, i32 src_h,
                    i32 x0, i32 y0, i32 out_w, i32 out_h) {
  if (!dst || !src || dst_w < 1 || dst_h < 1 || src_w < 1 || src_h < 1 || out_w < 1 || out_h < 1) return;
  if ((i64)dst_pitch < (i64)dst_w * 4) return;
  i64 i_lo, i_hi, k_lo, k_hi;
  if (!clip_span(y0, out_h, dst_h, &i_lo, &i_hi) || !clip_span(x0, out_w, dst_w, &k_lo, &k_hi)) return;
  // The clipped spans are in destination coordinates; i and k below count
  // output rows and columns from (x0, y0).
  for (i64 y = i_lo; y < i_hi; y++) {
    i64 i = y - y0;
    // Scaling 224 rows to 448 takes output row 3 from source row 1. As i stays below out_h, the
    // index stays below src_h.
    const u32* src_row = src + ((i64)src_h * i / out_h) * src_w;
    u32* row = pixel_row(dst, dst_pitch, y);
    for (i64 x = k_lo; x < k_hi; x++) {
      i64 k = x - x0;
      u32 s = src_row[(i64)src_w * k / out_w];
      u32 a = s >> 24;
      if (a == 0) continue;
      row[x] = a == 255 ? s : blend(s, row[x], a);
    }
  }
}

void gfx_fit_scale(u32* dst, i32 dst_pitch, i32 dst_w, i32 dst_h, const u32* src, i32 src_w, i32 src_h) {
  if (!dst || !src || dst_w < 1 || dst_h < 1 || src_w < 1 || src_h < 1) return;
  const i64 dw = dst_w, dh = dst_h, sw = src_w, sh = src_h;
  // The tighter side decides. A 256 x 224 source in 640 x 480 is limited by height: out_w is 548,
  // out_h 479, and the picture starts at x = 46.
  i64 out_w = dw * sh < dh * sw ? dw : dh * sw / sh;
  i64 out_h = sh * out_w / sw;
  if (out_h > dh) {
    out_h = dh;
    out_w = dh * sw / sh;
  }
  // Rounding down can leave nothing to draw: 1000 x 1 fitted into 100 x 100 gets height 0.
  if (out_w < 1 || out_h < 1) return;
  gfx_blit_alpha(dst, dst_pitch, dst_w, dst_h, src, src_w, src_h, (i32)((dw - out_w) / 2), (i32)((dh - out_h) / 2),
                 (i32)out_w, (i32)out_h);
}

void gfx_scale_copy(u32* dst, i32 dst_pitch, i32 dst_w, i32 dst_h, const u32* src, i32 src_pitch, i32 src_w,
                    i32 src_h) {
  if (!dst || !src || dst_w < 1 || dst_h < 1 || src_w < 1 || src_h < 1) return;
  if ((i64)dst_pitch < (i64)dst_w * 4 || (i64)src_pitch < (i64)src_w * 4) return;
  for (i64 i = 0; i < dst_h; i++) {
    const u32* src_row = reinterpret_cast<const u32*>(reinterpret_cast<const u8*>(src) + ((i64)src_h * i / dst_h) * src_pitch);
    u32* row = pixel_row(dst, dst_pitch, i);
    // Whole words are copied, alpha included. Widening 256 to 640, the last column 639 reads
    // source column 255.
    for (i64 j = 0; j < dst_w; j++) row[j] = src_row[(i64)src_w * j / dst_w];
  }
}
