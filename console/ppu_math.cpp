// console/ppu_math.cpp — the two per-line drivers: the line renderer (layers
// into depth-tagged line buffers, then a compositor walking the colour-window
// spans) and the per-pixel renderer (each column resolves its layers in the
// mode's priority order). Both end in colour math and master brightness.
#include <cstring>

#include "console/ppu.h"
#include "console/ppu_internal.h"

namespace {

// ---------------------------------------------------------------------------
// Line renderer.

struct LayerLevels {
  u16 hi, lo;
};

// Levels per mode and layer (high byte orders the layers, low nibble of the
// high byte is the layer code, low byte the CGRAM region). Mode 0's BG4 uses
// layer code 1.
void mode_levels(const Ppu* ppu, int mode, LayerLevels out[4], int* layers) {
  switch (mode) {
    case 0:
      out[0] = {0xC000, 0x8000};
      out[1] = {0xB120, 0x7120};
      out[2] = {0x3240, 0x1240};
      out[3] = {0x3160, 0x1160};
      *layers = 4;
      return;
    case 1:
      out[0] = {0xC000, 0x8000};
      out[1] = {0xB100, 0x7100};
      out[2] = {(u16)((ppu->regs.bgmode & 8) ? 0xF200 : 0x3200), 0x1200};
      *layers = 3;
      return;
    default:  // modes 2 and 3
      out[0] = {0xC000, 0x4000};
      out[1] = {0x8100, 0x1100};
      *layers = 2;
      return;
  }
}

void draw_screen(Ppu* ppu, i32 line, int screen) {
  const PpuRegs& r = ppu->regs;
  u16* buf = screen ? ppu->sub_line : ppu->main_line;
  const u8 layers_on = (screen ? r.ts : r.tm) & ppu_layer_mask();
  const u8 windowed = screen ? r.tsw : r.tmw;
  if (ppu->sprites_on_line && (layers_on & 0x10)) ppu_merge_obj_line(ppu, line, screen, true);
  LayerLevels levels[4];
  int count;
  const int mode = r.bgmode & 7;
  mode_levels(ppu, mode, levels, &count);
  for (int layer = 0; layer < count; layer++) {
    if (!((layers_on >> layer) & 1)) continue;
    int left, right;
    ppu_layer_extent(ppu, layer, &left, &right);
    if (!((windowed >> layer) & 1)) {
      ppu_line_draw_bg(ppu, buf, line, screen, layer, levels[layer].hi, levels[layer].lo, -left,
                       256 + right);
      continue;
    }
    PpuSpans spans;
    ppu_window_spans(&spans, ppu, layer, line, left, right);
    for (int s = 0; s < spans.count; s++) {
      if (spans.inside & (1 << s)) continue;
      ppu_line_draw_bg(ppu, buf, line, screen, layer, levels[layer].hi, levels[layer].lo,
                       spans.edge[s], spans.edge[s + 1]);
    }
  }
}

inline bool window_rule(u32 rule, bool inside) {
  switch (rule & 3) {
    case 0: return true;
    case 1: return inside;
    case 2: return !inside;
    default: return false;
  }
}

inline u32 pack_rgb(const u8* t, u32 r, u32 g, u32 b) {
  return (u32)t[r] << 16 | (u32)t[g] << 8 | t[b];
}

// ---------------------------------------------------------------------------
// Per-pixel renderer.

enum : u8 { kObj = 4 };
struct PrioItem {
  u8 layer;  // 0-3 BG, 4 OBJ
  u8 prio;   // tile priority (BG) or OBJ priority
};

struct PrioList {
  PrioItem items[12];
  u8 count;
};

void priority_list(const PpuRegs& r, PrioList* out) {
  // Front to back; H = tile priority 1.
  static const PrioItem kMode0[] = {{4, 3}, {0, 1}, {1, 1}, {4, 2}, {0, 0}, {1, 0},
                                    {4, 1}, {2, 1}, {3, 1}, {4, 0}, {2, 0}, {3, 0}};
  static const PrioItem kMode1[] = {{4, 3}, {0, 1}, {1, 1}, {4, 2}, {0, 0},
                                    {1, 0}, {4, 1}, {2, 1}, {4, 0}, {2, 0}};
  static const PrioItem kMode1Bg3[] = {{2, 1}, {4, 3}, {0, 1}, {1, 1}, {4, 2},
                                       {0, 0}, {1, 0}, {4, 1}, {4, 0}, {2, 0}};
  static const PrioItem kMode2[] = {{4, 3}, {0, 1}, {4, 2}, {1, 1},
                                    {4, 1}, {0, 0}, {4, 0}, {1, 0}};
  static const PrioItem kMode6[] = {{4, 3}, {0, 1}, {4, 2}, {4, 1}, {0, 0}, {4, 0}};
  static const PrioItem kMode7[] = {{4, 3}, {4, 2}, {4, 1}, {0, 0}, {4, 0}};
  static const PrioItem kMode7Ext[] = {{4, 3}, {4, 2}, {1, 1}, {4, 1}, {0, 0}, {4, 0}, {1, 0}};
  const PrioItem* src;
  int n;
  switch (r.bgmode & 7) {
    case 0: src = kMode0; n = 12; break;
    case 1:
      if (r.bgmode & 8) {
        src = kMode1Bg3;
      } else {
        src = kMode1;
      }
      n = 10;
      break;
    case 6: src = kMode6; n = 6; break;
    case 7:
      if (r.setini & 0x40) {
        src = kMode7Ext;
        n = 7;
      } else {
        src = kMode7;
        n = 5;
      }
      break;
    default: src = kMode2; n = 8; break;
  }
  memcpy(out->items, src, sizeof(PrioItem) * (size_t)n);
  out->count = (u8)n;
}

// Scratch for one line of the per-pixel renderer (main thread only).
struct ClassicScratch {
  u16 bg[2][4][kPpuLineEntries];  // [screen][layer]
  u8 win[6][256];                 // window test per layer for columns 0-255
};
ClassicScratch g_scratch;

struct ScreenPixel {
  u16 colour;  // 15-bit BGR
  u8 code;     // 0-3 BG, 4 OBJ with math, 5 backdrop, 6 OBJ without math
};

inline u16 direct_colour(u32 p, u32 pal) {
  u32 r = ((p & 7) << 2) | ((pal & 1) << 1);
  u32 g = (((p >> 3) & 7) << 2) | (pal & 2);
  u32 b = (((p >> 6) & 3) << 3) | ((pal & 4));
  return (u16)(r | g << 5 | b << 10);
}

struct ClassicLine {
  const Ppu* ppu;
  PrioList list;
  u8 enabled[2];   // layers enabled per screen (with the layer mask)
  u8 windowed[2];  // layers masked by their windows per screen
  bool direct;     // direct colour for BG1's 8-bit pixels
  bool ext_bg;
};

// ppu_pixel_for_screen: the first layer in priority order with a pixel.
inline ScreenPixel pixel_for_screen(const ClassicLine& cl, int screen, int x) {
  const Ppu* ppu = cl.ppu;
  const int i = x + kPpuLineOrigin;
  const u8 en = cl.enabled[screen], win = cl.windowed[screen];
  for (int k = 0; k < cl.list.count; k++) {
    const PrioItem it = cl.list.items[k];
    if (!((en >> it.layer) & 1)) continue;
    if (((win >> it.layer) & 1) && x >= 0 && x < 256 && g_scratch.win[it.layer][x]) continue;
    if (it.layer == kObj) {
      u16 e = ppu->obj_line[i];
      if ((u32)(e >> 12) != 4u * it.prio + 2) continue;
      u32 index = e & 0xFF;
      return {(u16)(ppu->mem.cgram[index] & 0x7FFF), (u8)(index < 192 ? 6 : 4)};
    }
    u16 e = g_scratch.bg[screen][it.layer][i];
    if (!e || (u32)((e >> 13) & 1) != it.prio) continue;
    if (cl.direct && it.layer == 0) return {direct_colour(e & 0xFF, (e >> 8) & 7), 0};
    return {(u16)(ppu->mem.cgram[e & 0xFF] & 0x7FFF), it.layer};
  }
  return {(u16)(ppu->mem.cgram[0] & 0x7FFF), 5};
}

inline int clamp31(int v) { return v < 0 ? 0 : v > 31 ? 31 : v; }

}  // namespace

// ---------------------------------------------------------------------------

void ppu_draw_line_layers(Ppu* ppu, i32 line) {
  int width;
  u32* row = ppu_output_row(ppu, line, &width);
  const PpuRegs& r = ppu->regs;
  if (r.inidisp & 0x80) {
    if (row) memset(row, 0, (size_t)width * 4);
    return;
  }
  int from, to;
  ppu_visible_span(ppu, &from, &to);
  ppu_fill_line(ppu->main_line, from, to, kPpuBackdrop);
  draw_screen(ppu, line, 0);
  const u32 math_rule = (r.cgwsel >> 4) & 3;
  const bool sub_drawn = math_rule != 3 && (r.cgwsel & 2) && (r.cgadsub & 0x3F);
  if (sub_drawn) {
    ppu_fill_line(ppu->sub_line, from, to, kPpuBackdrop);
    if (r.ts) draw_screen(ppu, line, 1);
  }
  if (!row) return;

  const int e = ppu->margin;
  int x0 = -ppu->extra_left, x1 = 256 + ppu->extra_right;
  if (x0 < -e) x0 = -e;
  if (x1 > 256 + e) x1 = 256 + e;
  if (x1 > width - e) x1 = width - e;
  ppu_clear_row_outside(ppu, row, width, x0, x1);

  PpuSpans spans;
  ppu_window_spans(&spans, ppu, 5, line, ppu->extra_left, ppu->extra_right);
  const u32 clip_rule = r.cgwsel >> 6;
  const bool subtract = r.cgadsub & 0x80;
  const bool half = r.cgadsub & 0x40;
  const bool add_sub = r.cgwsel & 2;
  const u16 fixed = r.fixed_color;
  const bool math_is_identity = fixed == 0 && !half && !sub_drawn;
  const u16* cgram = ppu->mem.cgram;
  const u8* bright = ppu->bright;
  const u8 math_layers = r.cgadsub & 0x3F;

  for (int s = 0; s < spans.count; s++) {
    int a = spans.edge[s] < x0 ? x0 : spans.edge[s];
    int b = spans.edge[s + 1] > x1 ? x1 : spans.edge[s + 1];
    if (a >= b) continue;
    const bool inside = (spans.inside >> s) & 1;
    const bool keep = window_rule(clip_rule, inside);
    const bool math = window_rule(math_rule, inside) && math_layers && !math_is_identity;
    u32* out = row + e;
    for (int x = a; x < b; x++) {
      const u16 m = ppu->main_line[x + kPpuLineOrigin];
      const u32 c = keep ? (cgram[m & 0xFF] & 0x7FFF) : 0;
      u32 mr = c & 31, mg = (c >> 5) & 31, mb = (c >> 10) & 31;
      const u32 code = (m >> 8) & 0xF;
      if (!math || code > 5 || !((math_layers >> code) & 1)) {
        out[x] = pack_rgb(bright, mr, mg, mb);
        continue;
      }
      u32 addend = fixed;
      bool halve = half;
      if (add_sub) {
        const u16 sv = ppu->sub_line[x + kPpuLineOrigin];
        if (sv & 0xFF) {
          addend = cgram[sv & 0xFF] & 0x7FFF;
        } else {
          halve = false;
        }
      }
      const u32 ar = addend & 31, ag = (addend >> 5) & 31, ab = (addend >> 10) & 31;
      if (subtract) {
        mr = mr > ar ? mr - ar : 0;
        mg = mg > ag ? mg - ag : 0;
        mb = mb > ab ? mb - ab : 0;
      } else {
        mr += ar;
        mg += ag;
        mb += ab;
      }
      out[x] = pack_rgb(halve ? ppu->halved : bright, mr, mg, mb);
    }
  }
}

void ppu_draw_line_classic(Ppu* ppu, i32 line) {
  int width;
  u32* row = ppu_output_row(ppu, line, &width);
  const PpuRegs& r = ppu->regs;
  if (r.inidisp & 0x80) {
    if (row) memset(row, 0, (size_t)width * 4);
    return;
  }
  if (!row) return;
  const int mode = r.bgmode & 7;
  const bool hires = mode == 5 || mode == 6;
  const int e = ppu->margin;
  int x0 = hires ? 0 : -ppu->extra_left, x1 = hires ? 256 : 256 + ppu->extra_right;
  if (x0 < -e) x0 = -e;
  if (x1 > 256 + e) x1 = 256 + e;
  if (x1 > width - e) x1 = width - e;
  ppu_clear_row_outside(ppu, row, width, x0, x1);
  if (x0 >= x1) return;

  ClassicLine cl;
  cl.ppu = ppu;
  priority_list(r, &cl.list);
  cl.ext_bg = mode == 7 && (r.setini & 0x40);
  cl.direct = (r.cgwsel & 1) && (mode == 3 || mode == 4 || mode == 7);
  const u8 mask = ppu_layer_mask();
  const u8 bg_layers = mode == 0 ? 0x0F : mode == 1 ? 0x07 : mode <= 5 ? 0x03 : mode == 6 ? 0x01
                       : cl.ext_bg ? 0x03 : 0x01;
  const u8 obj = ppu->sprites_on_line ? 0x10 : 0;
  cl.enabled[0] = r.tm & mask & (bg_layers | obj);
  cl.enabled[1] = r.ts & mask & (bg_layers | obj);
  cl.windowed[0] = r.tmw & cl.enabled[0];
  cl.windowed[1] = r.tsw & cl.enabled[1];

  const u32 math_rule = (r.cgwsel >> 4) & 3;
  const bool add_sub = r.cgwsel & 2;
  // Only the main-screen half of a hires line is shown, so the sub screen
  // matters only as the colour-math addend.
  const bool want_sub = add_sub && (r.cgadsub & 0x3F) && math_rule != 3;
  if (!want_sub) cl.enabled[1] = 0;

  // Layer pixels for the line, per screen (the sub screen samples other
  // columns in the hires modes).
  for (int layer = 0; layer < 4; layer++) {
    bool on_main = (cl.enabled[0] >> layer) & 1, on_sub = (cl.enabled[1] >> layer) & 1;
    if (!on_main && !on_sub) continue;
    if (mode == 7) {
      ppu_classic_mode7_pixels(ppu, g_scratch.bg[0][layer], line, layer, x0, x1);
      if (on_sub)
        memcpy(g_scratch.bg[1][layer] + x0 + kPpuLineOrigin,
               g_scratch.bg[0][layer] + x0 + kPpuLineOrigin, (size_t)(x1 - x0) * 2);
      continue;
    }
    if (on_main) ppu_classic_bg_pixels(ppu, g_scratch.bg[0][layer], line, layer, false, x0, x1);
    if (on_sub) {
      if (hires || !on_main) {
        ppu_classic_bg_pixels(ppu, g_scratch.bg[1][layer], line, layer, hires, x0, x1);
      } else {
        memcpy(g_scratch.bg[1][layer] + x0 + kPpuLineOrigin,
               g_scratch.bg[0][layer] + x0 + kPpuLineOrigin, (size_t)(x1 - x0) * 2);
      }
    }
  }
  const u8 windowed = cl.windowed[0] | cl.windowed[1];
  for (int layer = 0; layer < 5; layer++) {
    if (!((windowed >> layer) & 1)) continue;
    for (int x = 0; x < 256; x++) g_scratch.win[layer][x] = (u8)ppu_window_test(ppu, layer, x);
  }
  for (int x = 0; x < 256; x++) g_scratch.win[5][x] = (u8)ppu_window_test(ppu, 5, x);

  const u32 clip_rule = r.cgwsel >> 6;
  const bool subtract = r.cgadsub & 0x80;
  const bool half = r.cgadsub & 0x40;
  const u16 fixed = r.fixed_color;
  const u8* bright = ppu->bright;
  u32* out = row + e;
  for (int x = x0; x < x1; x++) {
    ScreenPixel mp = pixel_for_screen(cl, 0, x);
    const bool w = x >= 0 && x < 256 && g_scratch.win[5][x];
    int mr = mp.colour & 31, mg = (mp.colour >> 5) & 31, mb = (mp.colour >> 10) & 31;
    if (!window_rule(clip_rule, w)) mr = mg = mb = 0;
    const bool math = mp.code < 6 && ((r.cgadsub >> mp.code) & 1) && window_rule(math_rule, w);
    if (math) {
      u16 addend = fixed;
      bool halve = half;
      if (add_sub) {
        ScreenPixel sp = pixel_for_screen(cl, 1, x);
        if (sp.code == 5) {
          halve = false;
        } else {
          addend = sp.colour;
        }
      }
      int ar = addend & 31, ag = (addend >> 5) & 31, ab = (addend >> 10) & 31;
      if (subtract) {
        mr -= ar;
        mg -= ag;
        mb -= ab;
      } else {
        mr += ar;
        mg += ag;
        mb += ab;
      }
      if (halve) {
        mr >>= 1;
        mg >>= 1;
        mb >>= 1;
      }
      mr = clamp31(mr);
      mg = clamp31(mg);
      mb = clamp31(mb);
    }
    out[x] = pack_rgb(bright, (u32)mr, (u32)mg, (u32)mb);
  }
}
