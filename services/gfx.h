// services/gfx.h — clipped software drawing for the built-in overlays (the
// save-state browser, the rewind filmstrip, the on-screen display) and the
// 8 x 8 bitmap font they share.
//
// Pixels are 0xAARRGGBB words. A buffer is width x height pixels with rows
// width pixels apart, except where an operation takes a row pitch in bytes.
// Coordinates are signed and every pixel outside the destination is skipped;
// sizes or a scale below 1, a negative radius and null buffers draw nothing.
#pragma once

#include "base/types.h"

// The font8x8 basic glyphs of characters 32 ('  ') to 126 ('~'): 8 bytes
// each, row 0 at the top, bit 0 of a byte the leftmost pixel.
constexpr int kFontFirst = 32;
constexpr int kFontLast = 126;
extern const u8 kFont8x8[kFontLast - kFontFirst + 1][8];

// The glyph the overlay primitives draw for c: characters 32 to 90, lower
// case as upper case, everything else as '?'.
const u8* gfx_glyph(char c);
// The glyph of c among characters 32 to 126, '?' for the rest (the
// on-screen display's wider set).
const u8* gfx_font_glyph(char c);
// One glyph with its top-left at (x, y), each set pixel a scale x scale block.
void gfx_draw_glyph(u32* buf, i32 width, i32 height, i32 x, i32 y, const u8* glyph, u32 colour,
                    i32 scale);

void gfx_fill_rect(u32* buf, i32 width, i32 height, i32 x, i32 y, i32 w, i32 h, u32 colour);
// A 1-pixel outline of the rectangle.
void gfx_draw_rect(u32* buf, i32 width, i32 height, i32 x, i32 y, i32 w, i32 h, u32 colour);
// Every pixel (cx + dx, cy + dy) with dx^2 + dy^2 <= r^2.
void gfx_fill_circle(u32* buf, i32 width, i32 height, i32 cx, i32 cy, i32 r, u32 colour);
// A round key cap 19 pixels across with its top-left at (x, y): a ring in
// colour around a dark face, the letter in colour at (x + 5, y + 5).
void gfx_draw_keycap(u32* buf, i32 width, i32 height, i32 x, i32 y, char letter, u32 colour);
// Text on one line; the pen advances 8 x scale per character.
void gfx_draw_text(u32* buf, i32 width, i32 height, i32 x, i32 y, const char* text, u32 colour,
                   i32 scale);

// Nearest-neighbour scaled blit of a src_w x src_h picture (rows src_w
// pixels apart) to out_w x out_h at (x0, y0), the source alpha as coverage:
// 0 keeps the destination, 255 copies, anything between blends the colour
// channels and leaves the pixel opaque.
void gfx_blit_alpha(u32* dst, i32 dst_pitch, i32 dst_w, i32 dst_h, const u32* src, i32 src_w, i32 src_h,
                    i32 x0, i32 y0, i32 out_w, i32 out_h);
// The largest picture of the source's proportions that fits, centred, drawn
// with gfx_blit_alpha.
void gfx_fit_scale(u32* dst, i32 dst_pitch, i32 dst_w, i32 dst_h, const u32* src, i32 src_w, i32 src_h);
// Nearest-neighbour copy of the source over the whole destination, no blending.
void gfx_scale_copy(u32* dst, i32 dst_pitch, i32 dst_w, i32 dst_h, const u32* src, i32 src_pitch, i32 src_w,
                    i32 src_h);
