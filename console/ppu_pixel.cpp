// console/ppu_pixel.cpp — the per-pixel renderer one column at a time. Every
// call works everything out again for its column (layers in priority order,
// window tests, colour math, brightness), so it is slow and plain: the row
// renderer is what draws the picture, and these say what it must draw.
#include "console/ppu_pixel.h"

#include "console/ppu_internal.h"

namespace {

constexpr u8 kObjLayer = 4;
constexpr u8 kBackdropCode = 5;
constexpr u8 kObjNoMathCode = 6;

// Layers a mode draws (bit n = BG n+1).
u8 mode_bg_layers(const PpuRegs& r) {
  switch (r.bgmode & 7) {
    case 0: return 0x0F;
    case 1: return 0x07;
    case 6: return 0x01;
    case 7: return (r.setini & 0x40) ? 0x03 : 0x01;
    default: return 0x03;
  }
}

bool hires_mode(const PpuRegs& r) { return (r.bgmode & 7) == 5 || (r.bgmode & 7) == 6; }

// Screen columns the row draws: [*x0, *x1), within the row's margin.
void drawn_columns(const Ppu* ppu, int* x0, int* x1) {
  const bool hires = hires_mode(ppu->regs);
  const int e = ppu->margin;
  *x0 = hires ? 0 : -ppu->extra_left;
  *x1 = hires ? 256 : 256 + ppu->extra_right;
  if (*x0 < -e) *x0 = -e;
  if (*x1 > 256 + e) *x1 = 256 + e;
}

// One BG layer's pixel at column x as a candidate of the layer fetchers:
// 0 when transparent, else its tile priority + 1 in the rank field, its
// palette in bits 8-10 and its CGRAM index (or raw 8-bit pixel) below.
u16 bg_candidate(Ppu* ppu, int layer, bool sub, int x, i32 line) {
  static const u8 kRankByPriority[2] = {1, 2};
  u16 one[kPpuLineEntries];
  if ((ppu->regs.bgmode & 7) == 7) {
    ppu_classic_mode7_pixels(ppu, one, line, layer, x, x + 1, kRankByPriority);
  } else {
    ppu_classic_bg_pixels(ppu, one, line, layer, sub, x, x + 1, kRankByPriority);
  }
  return one[x + kPpuLineOrigin];
}

u16 direct_colour(u32 p, u32 palette) {
  const u32 r = ((p & 7) << 2) | ((palette & 1) << 1);
  const u32 g = (((p >> 3) & 7) << 2) | (palette & 2);
  const u32 b = (((p >> 6) & 3) << 3) | (palette & 4);
  return (u16)(r | g << 5 | b << 10);
}

// Colour-window rules of cgwsel: 0 always, 1 inside, 2 outside, 3 never.
bool window_rule(u32 rule, bool inside) {
  switch (rule & 3) {
    case 0: return true;
    case 1: return inside;
    case 2: return !inside;
    default: return false;
  }
}

int clamp31(int v) { return v < 0 ? 0 : v > 31 ? 31 : v; }

u32 output_byte(int c, u32 brightness) { return ppu_expand5((u32)c) * brightness / 15; }

}  // namespace

PpuScreenPixel ppu_pixel_for_screen(Ppu* ppu, int screen, int x, i32 line) {
  const PpuRegs& r = ppu->regs;
  // No layer reaches past the line buffers' columns.
  if (x < -kPpuLineOrigin || x >= kPpuLineEntries - kPpuLineOrigin)
    return {(u16)(ppu->mem.cgram[0] & 0x7FFF), kBackdropCode};
  const int mode = r.bgmode & 7;
  const u8 obj = ppu->sprites_on_line ? 0x10 : 0;
  const u8 enabled = (screen ? r.ts : r.tm) & ppu_layer_mask() & (mode_bg_layers(r) | obj);
  const u8 windowed = screen ? r.tsw : r.tmw;
  const bool direct = (r.cgwsel & 1) && (mode == 3 || mode == 4 || mode == 7);
  const bool sub_columns = screen == 1 && hires_mode(r);
  u8 layers[16], prios[16];
  const int count = ppu_mode_order(ppu, layers, prios);
  for (int k = 0; k < count; k++) {
    const int layer = layers[k];
    if (!((enabled >> layer) & 1)) continue;
    if (((windowed >> layer) & 1) && ppu_window_test(ppu, layer, x)) continue;
    if (layer == kObjLayer) {
      const u16 e = ppu->obj_line[x + kPpuLineOrigin];
      if ((u32)(e >> 12) != 4u * prios[k] + 2) continue;
      const u32 index = e & 0xFF;
      return {(u16)(ppu->mem.cgram[index] & 0x7FFF), index < 192 ? kObjNoMathCode : kObjLayer};
    }
    const u16 c = bg_candidate(ppu, layer, sub_columns, x, line);
    if (!c || (u32)(c >> kPpuRankShift) != prios[k] + 1u) continue;
    if (direct && layer == 0) return {direct_colour(c & 0xFF, (c >> 8) & 7), 0};
    return {(u16)(ppu->mem.cgram[c & 0xFF] & 0x7FFF), (u8)layer};
  }
  return {(u16)(ppu->mem.cgram[0] & 0x7FFF), kBackdropCode};
}

void ppu_draw_pixel_classic(Ppu* ppu, int x, i32 line) {
  int width;
  u32* row = ppu_output_row(ppu, line, &width);
  const int at = ppu->margin + x;
  if (!row || at < 0 || at >= width) return;
  const PpuRegs& r = ppu->regs;
  int x0, x1;
  drawn_columns(ppu, &x0, &x1);
  if ((r.inidisp & 0x80) || x < x0 || x >= x1) {
    row[at] = 0;
    return;
  }

  const PpuScreenPixel main = ppu_pixel_for_screen(ppu, 0, x, line);
  const bool w = ppu_window_test(ppu, 5, x) != 0;
  int c[3] = {main.colour & 31, (main.colour >> 5) & 31, (main.colour >> 10) & 31};
  if (!window_rule(r.cgwsel >> 6, w)) c[0] = c[1] = c[2] = 0;
  const bool math = main.code < kObjNoMathCode && ((r.cgadsub >> main.code) & 1) &&
                    window_rule((r.cgwsel >> 4) & 3, w);
  if (math) {
    // The addend: the sub screen's pixel when it is added, or the fixed
    // colour, which also stands in, unhalved, for a sub-screen backdrop.
    u16 addend = r.fixed_color;
    bool halve = r.cgadsub & 0x40;
    if (r.cgwsel & 2) {
      const PpuScreenPixel sub = ppu_pixel_for_screen(ppu, 1, x, line);
      if (sub.code == kBackdropCode) {
        halve = false;
      } else {
        addend = sub.colour;
      }
    }
    const int a[3] = {addend & 31, (addend >> 5) & 31, (addend >> 10) & 31};
    for (int i = 0; i < 3; i++) {
      int v = (r.cgadsub & 0x80) ? c[i] - a[i] : c[i] + a[i];
      if (halve) v >>= 1;
      c[i] = clamp31(v);
    }
  }
  const u32 brightness = r.inidisp & 0x0F;
  row[at] = output_byte(c[0], brightness) << 16 | output_byte(c[1], brightness) << 8 |
            output_byte(c[2], brightness);
}
