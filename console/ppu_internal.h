// console/ppu_internal.h — what the picture unit's source files share and
// nothing outside them needs.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "console/ppu.h"

// History and frame log for one register write of ppu_write ($21xx low byte).
void ppu_note_register_write(Ppu* ppu, u8 reg, u8 value);

// Render stamp: set by ppu_draw_line, read by the history.
void ppu_stamp_render_line(i32 line);

// Colour and mosaic tables, rebuilt when their key changes.
void ppu_update_bright_tables(Ppu* ppu);
void ppu_update_colour_cache(Ppu* ppu);
void ppu_update_mosaic_table(Ppu* ppu);

// Pixels of one output row and how many of them the buffer can take; null
// when there is no buffer.
u32* ppu_output_row(Ppu* ppu, i32 line, int* width);
// Zeroes the row pixels outside screen columns [x0, x1) (x0 may be negative).
void ppu_clear_row_outside(const Ppu* ppu, u32* row, int width, int x0, int x1);

// Fill line-buffer entries [from, to) with a value.
void ppu_fill_line(u16* buffer, int from, int to, u16 value);
// Buffer span the backdrop fill covers: [*from, *to) in buffer entries.
void ppu_visible_span(const Ppu* ppu, int* from, int* to);

inline u32 ppu_expand5(u32 c) { return (c << 3) | (c >> 2); }
inline u32 ppu_mosaic_size(const Ppu* ppu) { return (ppu->regs.mosaic >> 4) + 1u; }
inline bool ppu_layer_mosaic(const Ppu* ppu, int layer) {
  return ppu->regs.mosaic >= 0x10 && ((ppu->regs.mosaic >> layer) & 1);
}

// Where one background layer's tiles live for the current registers.
struct BgLayout {
  u16 map_base;   // tilemap base, words
  u8 sc_size;     // bgsc bits 0-1: second screen right / below
  u8 big;         // 16x16 tiles
  u16 char_base;  // character base, words
  u16 hofs, vofs;
  u8 bpp;
};
void ppu_bg_layout(const Ppu* ppu, int layer, int bpp, BgLayout* out);

// Tilemap entry at tile coordinates (wrapping at the map's size).
inline u16 ppu_map_entry(const Ppu* ppu, const BgLayout& l, u32 tx, u32 ty) {
  tx &= 63;
  ty &= 63;
  u32 a = l.map_base + ((ty & 31) << 5) + (tx & 31);
  if ((tx & 32) && (l.sc_size & 1)) a += 0x400;
  if ((ty & 32) && (l.sc_size & 2)) a += (l.sc_size & 1) ? 0x800 : 0x400;
  return ppu->mem.vram[a & 0x7FFF];
}

// Bit planes to pixels: byte i of an entry is bit (7 - i) of the plane byte
// (leftmost pixel first); the mirrored table reverses the order.
struct PpuPlaneTables {
  u64 fwd[256];
  u64 rev[256];
};
extern const PpuPlaneTables g_ppu_planes;

// Eight pixels of one character row, one byte per pixel, leftmost in the low
// byte, mirrored when hflip is set.
template <int BPP>
inline u64 ppu_char_row_bpp(const Ppu* ppu, u32 char_base, u32 character, u32 row, bool hflip) {
  const u64* t = hflip ? g_ppu_planes.rev : g_ppu_planes.fwd;
  const u16* vram = ppu->mem.vram;
  u32 a = char_base + character * (u32)(BPP * 4) + row;
  u32 w = vram[a & 0x7FFF];
  u64 pix = t[w & 0xFF] | t[w >> 8] << 1;
  if (BPP >= 4) {
    w = vram[(a + 8) & 0x7FFF];
    pix |= t[w & 0xFF] << 2 | t[w >> 8] << 3;
  }
  if (BPP == 8) {
    w = vram[(a + 16) & 0x7FFF];
    pix |= t[w & 0xFF] << 4 | t[w >> 8] << 5;
    w = vram[(a + 24) & 0x7FFF];
    pix |= t[w & 0xFF] << 6 | t[w >> 8] << 7;
  }
  return pix;
}

// Stores base + pixel over the eight entries p[0..7] where the pixel byte
// (leftmost in the low byte) is opaque; other entries keep their value.
inline void ppu_put_opaque8(u16* p, u64 pix, u16 base) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i lanes = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)&pix), zero);
  const __m128i clear = _mm_cmpeq_epi16(lanes, zero);
  const __m128i cur = _mm_loadu_si128((const __m128i*)p);
  // The base goes to every lane from a 32-bit pair: a 16-bit broadcast can
  // be built from a 16-bit spill read back 32 bits wide, which stalls.
  const __m128i put = _mm_add_epi16(lanes, _mm_set1_epi32((int)(base * 0x10001u)));
  _mm_storeu_si128((__m128i*)p, _mm_or_si128(_mm_and_si128(clear, cur), _mm_andnot_si128(clear, put)));
#else
  for (int i = 0; i < 8; i++, pix >>= 8)
    if (pix & 0xFF) p[i] = (u16)(base + (pix & 0xFF));
#endif
}

inline u64 ppu_char_row(const Ppu* ppu, u32 char_base, u32 character, u32 row, int bpp,
                        bool hflip) {
  switch (bpp) {
    case 2: return ppu_char_row_bpp<2>(ppu, char_base, character, row, hflip);
    case 4: return ppu_char_row_bpp<4>(ppu, char_base, character, row, hflip);
    default: return ppu_char_row_bpp<8>(ppu, char_base, character, row, hflip);
  }
}
// Bits per pixel of a layer in a mode (0 when the mode has no such layer).
int ppu_layer_bpp(int mode, int layer);

// Line renderer: draws one BG layer of a mode 0-3 line into a screen buffer
// over [x0, x1) (screen columns).
void ppu_line_draw_bg(Ppu* ppu, u16* buffer, i32 line, int screen, int layer, u16 hi_level,
                      u16 lo_level, int x0, int x1);

// Per-pixel renderer: one BG layer's pixels for screen columns [x0, x1) into
// out[x + kPpuLineOrigin], as merge candidates for the column's front pixel:
// 0 for transparent, else rank << kPpuRankShift | palette << 8 | CGRAM index
// (the raw pixel for 8 bpp), where rank[p] is the place in the mode's
// priority order of the layer's tiles of priority p (larger = in front; 0
// means the layer never shows at that priority).
constexpr int kPpuRankShift = 11;
void ppu_classic_bg_pixels(Ppu* ppu, u16* out, i32 line, int layer, bool sub, int x0, int x1,
                           const u8 rank[2]);
// Mode 7, same candidates; EXTBG BG2 (layer 1) takes pixel bit 7 as its
// priority and the low 7 bits as its index.
void ppu_classic_mode7_pixels(Ppu* ppu, u16* out, i32 line, int layer, int x0, int x1,
                              const u8 rank[2]);

// The same layers straight to output pixels, for a line that shows nothing
// else and takes no colour math: out[x] for screen columns [x0, x1) gets the
// colour (from colours, by CGRAM index) of the layer's pixel, or of the
// backdrop where it is transparent. False, with nothing drawn, for a layer
// these cannot draw (mosaic, offset-per-tile, hires; EXTBG's BG2).
bool ppu_classic_bg_colours(Ppu* ppu, u32* out, i32 line, int layer, int x0, int x1,
                            const u8 rank[2], const u32* colours);
bool ppu_classic_mode7_colours(Ppu* ppu, u32* out, i32 line, int x0, int x1, const u8 rank[2],
                               const u32* colours);

// Sprites into the screen buffer over the OBJ spans of a screen.
void ppu_merge_obj_line(Ppu* ppu, i32 line, int screen, bool copy);

// Line-renderer driver and compositor, and the per-pixel renderer's row.
void ppu_draw_line_layers(Ppu* ppu, i32 line);
void ppu_draw_line_classic(Ppu* ppu, i32 line);
// The per-pixel renderer's priority order for the mode in force, front to
// back: each place's layer (0-3 BG, 4 OBJ) and priority. Returns the count.
int ppu_mode_order(const Ppu* ppu, u8 layer[16], u8 prio[16]);
