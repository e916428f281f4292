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

// Colour math on the channels of a BGR555 main colour: the addend's channels
// are added, or subtracted with a floor of 0; a sum above 31 is left to the
// brightness table, which clamps it.
inline void combine_channels(u32* r, u32* g, u32* b, u32 addend, bool subtract) {
  const u32 ar = addend & 31, ag = (addend >> 5) & 31, ab = (addend >> 10) & 31;
  if (subtract) {
    *r = *r > ar ? *r - ar : 0;
    *g = *g > ag ? *g - ag : 0;
    *b = *b > ab ? *b - ab : 0;
  } else {
    *r += ar;
    *g += ag;
    *b += ab;
  }
}

// Output pixels of front pixels (or line-buffer entries) that take no colour
// math: a table look-up per column by the low byte, kept out of the drivers
// so the loop has its registers.
[[gnu::noinline]] void plain_colours(u32* __restrict out, const u16* __restrict best,
                                     const u32* __restrict colours, int x0, int x1) {
  int x = x0;
#if defined(__SSE2__)
  // Eight CGRAM indices masked at once, then eight look-ups.
  const __m128i low_byte = _mm_set1_epi16(0xFF);
  for (; x + 8 <= x1; x += 8) {
    alignas(16) u16 index[8];
    _mm_store_si128((__m128i*)index,
                    _mm_and_si128(_mm_loadu_si128((const __m128i*)(best + x)), low_byte));
    for (int i = 0; i < 8; i++) out[x + i] = colours[index[i]];
  }
#endif
  for (; x < x1; x++) out[x] = colours[best[x] & 0xFF];
}

// The colour-math settings of a line.
struct MathLine {
  const u16* cgram;
  const u8* bright;  // brightness table (components 0-62, saturating at 31)
  const u8* halved;  // the same of half the component
  u16 fixed;
  bool subtract, half, add_sub;
  u8 level;          // the brightness the tables were built for (0-15)
};

#if defined(__SSE2__)
// Colour math on eight pixels in 16-bit lanes, per component: the main
// colour's (zero where clipped), plus the addend's, or minus it with a floor
// of 0, where math applies; halved where asked; then what the brightness
// table holds for it: clamped to 31, widened to 8 bits and scaled by the
// level (x * level / 15, the division as a multiply by 0x8889 and a shift of
// 19, exact for every product up to 255 * 15).
inline void math_lanes(u32* out, __m128i main, __m128i math, __m128i addend, __m128i half,
                       const MathLine& ml) {
  const __m128i c31 = _mm_set1_epi16(31);
  const __m128i level = _mm_set1_epi16(ml.level);
  const __m128i fifteenth = _mm_set1_epi16((short)0x8889);
  __m128i comp[3];
  for (int k = 0; k < 3; k++) {
    __m128i v = _mm_and_si128(_mm_srli_epi16(main, 5 * k), c31);
    const __m128i a = _mm_and_si128(_mm_and_si128(_mm_srli_epi16(addend, 5 * k), c31), math);
    v = ml.subtract ? _mm_subs_epu16(v, a) : _mm_add_epi16(v, a);
    v = _mm_or_si128(_mm_andnot_si128(half, v), _mm_and_si128(half, _mm_srli_epi16(v, 1)));
    v = _mm_min_epi16(v, c31);
    v = _mm_or_si128(_mm_slli_epi16(v, 3), _mm_srli_epi16(v, 2));
    if (ml.level != 15)
      v = _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(v, level), fifteenth), 3);
    comp[k] = v;
  }
  // XRGB: red (the low component) in bits 16-23, green 8-15, blue 0-7.
  const __m128i gb = _mm_or_si128(comp[2], _mm_slli_epi16(comp[1], 8));
  _mm_storeu_si128((__m128i*)out, _mm_unpacklo_epi16(gb, comp[0]));
  _mm_storeu_si128((__m128i*)(out + 4), _mm_unpackhi_epi16(gb, comp[0]));
}

// A line that adds or subtracts the fixed colour gives every CGRAM entry one
// output colour with math and one without, so both are worked out for the
// whole of CGRAM at once and kept while the fixed colour, the kind of math,
// the brightness and CGRAM stay as they were (the column loop then only
// looks them up): a game keeps those for a band of lines at least.
struct FixedMath {
  bool valid = false;
  u16 fixed = 0;
  bool subtract = false, half = false;
  u8 level = 0;
  u16 cgram[256];
  alignas(16) u32 colour[512];  // [math << 8 | CGRAM index]
};
FixedMath g_fixed_math;  // main thread only, as the line scratch

const u32* fixed_math_colours(const MathLine& ml, const u32* colours) {
  FixedMath& t = g_fixed_math;
  if (t.valid && t.fixed == ml.fixed && t.subtract == ml.subtract && t.half == ml.half &&
      t.level == ml.level && memcmp(t.cgram, ml.cgram, sizeof t.cgram) == 0)
    return t.colour;
  memcpy(t.cgram, ml.cgram, sizeof t.cgram);
  t.fixed = ml.fixed;
  t.subtract = ml.subtract;
  t.half = ml.half;
  t.level = ml.level;
  t.valid = true;
  // Without math an entry shows its colour at the brightness: the colour
  // cache, built for the same CGRAM and brightness.
  memcpy(t.colour, colours, 256 * sizeof *colours);
  const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(-1);
  const __m128i fixed = _mm_set1_epi16((short)ml.fixed);
  for (int i = 0; i < 256; i += 8)
    math_lanes(t.colour + 256 + i, _mm_loadu_si128((const __m128i*)(t.cgram + i)), ones, fixed,
               ml.half ? ones : zero, ml);
  return t.colour;
}

// Colour math on the columns from a in groups of eight; returns the first
// column left. least[k]: the lowest CGRAM index that takes math for entries
// of key k, the rank (bits 11-15) in the per-pixel renderer's entries
// (RANKS), the layer code (bits 8-11) in the line renderer's. The addend is
// the sub screen's colour where it is added and not its backdrop (rank 0,
// or index 0 in the line renderer), else the fixed colour, not halved over
// the sub screen's backdrop.
template <bool RANKS>
int math_groups(u32* out, const u16* main, const u16* sub, const u16* least, const u32* colours,
                const MathLine& ml, bool keep, int a, int b) {
  const __m128i low_byte = _mm_set1_epi16(0xFF);
  const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(-1);
  const __m128i clip = keep ? ones : zero;
  const __m128i fixed = _mm_set1_epi16((short)ml.fixed);
  int x = a;
  if (keep && !ml.add_sub) {
    const u32* colour = fixed_math_colours(ml, colours);
    const __m128i with_math = _mm_set1_epi16(0x100);
    for (; x + 8 <= b; x += 8) {
      alignas(16) u16 floor[8], at[8];
      for (int i = 0; i < 8; i++) {
        const u16 m = main[x + i];
        floor[i] = least[RANKS ? m >> kPpuRankShift : (m >> 8) & 0xF];
      }
      const __m128i index = _mm_and_si128(_mm_loadu_si128((const __m128i*)(main + x)), low_byte);
      const __m128i below = _mm_cmplt_epi16(index, _mm_load_si128((const __m128i*)floor));
      _mm_store_si128((__m128i*)at, _mm_or_si128(index, _mm_andnot_si128(below, with_math)));
      for (int i = 0; i < 8; i++) out[x + i] = colour[at[i]];
    }
    return x;
  }
  for (; x + 8 <= b; x += 8) {
    alignas(16) u16 colour[8], floor[8], sub_colour[8];
    for (int i = 0; i < 8; i++) {
      const u16 m = main[x + i];
      colour[i] = ml.cgram[m & 0xFF];
      floor[i] = least[RANKS ? m >> kPpuRankShift : (m >> 8) & 0xF];
    }
    const __m128i entries = _mm_loadu_si128((const __m128i*)(main + x));
    const __m128i math = _mm_andnot_si128(
        _mm_cmplt_epi16(_mm_and_si128(entries, low_byte), _mm_load_si128((const __m128i*)floor)), ones);
    const __m128i halves = ml.half ? math : zero;
    __m128i addend = fixed, half = halves;
    if (ml.add_sub) {
      for (int i = 0; i < 8; i++) sub_colour[i] = ml.cgram[sub[x + i] & 0xFF];
      const __m128i s = _mm_loadu_si128((const __m128i*)(sub + x));
      const __m128i backdrop = _mm_cmpeq_epi16(
          RANKS ? _mm_srli_epi16(s, kPpuRankShift) : _mm_and_si128(s, low_byte), zero);
      addend = _mm_or_si128(_mm_and_si128(backdrop, fixed),
                            _mm_andnot_si128(backdrop, _mm_load_si128((const __m128i*)sub_colour)));
      half = _mm_andnot_si128(backdrop, halves);
    }
    math_lanes(out + x, _mm_and_si128(_mm_load_si128((const __m128i*)colour), clip), math, addend,
               half, ml);
  }
  return x;
}
#endif

// The line renderer's columns of a span where math is allowed: the main
// entry's layer code (0-5; 6, OBJ palettes 0-3, never) picks math; the
// addend is the sub-screen entry's colour, or the fixed colour (not halved)
// where the sub screen shows its backdrop, or the fixed colour when the sub
// screen is not added.
[[gnu::noinline]] void line_math_run(u32* __restrict out, const u16* __restrict main,
                                     const u16* __restrict sub, const u32* __restrict colours,
                                     const MathLine& ml, u8 math_layers, bool keep, int a, int b) {
  int x = a;
#if defined(__SSE2__)
  // Per layer code (bits 8-11 of the entry) the lowest CGRAM index that
  // takes math: 0 for a layer that takes it, 256 (none) for the rest.
  alignas(16) u16 least[16];
  for (u32 code = 0; code < 16; code++) least[code] = code <= 5 && ((math_layers >> code) & 1) ? 0 : 256;
  x = math_groups<false>(out, main, sub, least, colours, ml, keep, a, b);
#endif
  for (; x < b; x++) {
    const u16 m = main[x];
    const u32 code = (m >> 8) & 0xF;
    if (code > 5 || !((math_layers >> code) & 1)) {
      out[x] = keep ? colours[m & 0xFF] : 0;
      continue;
    }
    const u32 c = keep ? (ml.cgram[m & 0xFF] & 0x7FFFu) : 0;
    u32 mr = c & 31, mg = (c >> 5) & 31, mb = (c >> 10) & 31;
    u32 addend = ml.fixed;
    const u8* t = ml.half ? ml.halved : ml.bright;
    if (ml.add_sub) {
      const u16 sv = sub[x];
      if (sv & 0xFF) {
        addend = ml.cgram[sv & 0xFF] & 0x7FFFu;
      } else {
        t = ml.bright;
      }
    }
    combine_channels(&mr, &mg, &mb, addend, ml.subtract);
    out[x] = pack_rgb(t, mr, mg, mb);
  }
}

// ---------------------------------------------------------------------------
// Per-pixel renderer.

enum : u8 { kObj = 4 };
struct PrioItem {
  u8 layer;  // 0-3 BG, 4 OBJ
  u8 prio;   // tile priority (BG) or OBJ priority
};

// Where each (layer, priority) of a mode's order stands, front = highest,
// and which layer each rank belongs to.
struct Ranks {
  u8 of[5][4];   // [layer (4 = OBJ)][priority]
  u8 layer[16];  // [rank]
  u8 count;      // ranks 1..count are used
};

template <int N>
constexpr Ranks make_ranks(const PrioItem (&order)[N]) {
  Ranks out{};
  for (int k = 0; k < N; k++) {
    const u8 rank = (u8)(N - k);
    out.of[order[k].layer][order[k].prio] = rank;
    out.layer[rank] = order[k].layer;
  }
  out.count = (u8)N;
  return out;
}

// The mode's priority order as ranks, built once: the orders only change
// with the mode, BG3's priority bit in mode 1 and EXTBG in mode 7.
const Ranks& mode_ranks(const PpuRegs& r) {
  // Front to back; H = tile priority 1.
  static constexpr PrioItem kMode0[] = {{4, 3}, {0, 1}, {1, 1}, {4, 2}, {0, 0}, {1, 0},
                                        {4, 1}, {2, 1}, {3, 1}, {4, 0}, {2, 0}, {3, 0}};
  static constexpr PrioItem kMode1[] = {{4, 3}, {0, 1}, {1, 1}, {4, 2}, {0, 0},
                                        {1, 0}, {4, 1}, {2, 1}, {4, 0}, {2, 0}};
  static constexpr PrioItem kMode1Bg3[] = {{2, 1}, {4, 3}, {0, 1}, {1, 1}, {4, 2},
                                           {0, 0}, {1, 0}, {4, 1}, {4, 0}, {2, 0}};
  static constexpr PrioItem kMode2[] = {{4, 3}, {0, 1}, {4, 2}, {1, 1},
                                        {4, 1}, {0, 0}, {4, 0}, {1, 0}};
  static constexpr PrioItem kMode6[] = {{4, 3}, {0, 1}, {4, 2}, {4, 1}, {0, 0}, {4, 0}};
  static constexpr PrioItem kMode7[] = {{4, 3}, {4, 2}, {4, 1}, {0, 0}, {4, 0}};
  static constexpr PrioItem kMode7Ext[] = {{4, 3}, {4, 2}, {1, 1}, {4, 1},
                                           {0, 0}, {4, 0}, {1, 0}};
  static constexpr Ranks kRanks[] = {make_ranks(kMode0),    make_ranks(kMode1),
                                     make_ranks(kMode1Bg3), make_ranks(kMode2),
                                     make_ranks(kMode6),    make_ranks(kMode7),
                                     make_ranks(kMode7Ext)};
  switch (r.bgmode & 7) {
    case 0: return kRanks[0];
    case 1: return kRanks[(r.bgmode & 8) ? 2 : 1];
    case 6: return kRanks[4];
    case 7: return kRanks[(r.setini & 0x40) ? 6 : 5];
    default: return kRanks[3];
  }
}

// Scratch for one line of the per-pixel renderer (main thread only).
struct ClassicScratch {
  u16 bg[2][4][kPpuLineEntries];  // [screen][layer] candidates, see ppu_classic_bg_pixels
  u16 obj[kPpuLineEntries];       // OBJ candidates
  u16 best[2][kPpuLineEntries];   // [screen] front pixel: the largest candidate, 0 = backdrop
  u8 win[5][256];                 // window test per layer (4 = OBJ) for columns 0-255
};
ClassicScratch g_scratch;

inline u16 direct_colour(u32 p, u32 pal) {
  u32 r = ((p & 7) << 2) | ((pal & 1) << 1);
  u32 g = (((p >> 3) & 7) << 2) | (pal & 2);
  u32 b = (((p >> 6) & 3) << 3) | ((pal & 4));
  return (u16)(r | g << 5 | b << 10);
}

// Fills a window array for columns 0-255 from the layer's spans.
void window_columns(const Ppu* ppu, int layer, u8* out) {
  PpuSpans spans;
  ppu_window_spans(&spans, ppu, layer, 0, 0, 0);
  for (int s = 0; s < spans.count; s++)
    memset(out + spans.edge[s], (spans.inside >> s) & 1, (size_t)(spans.edge[s + 1] - spans.edge[s]));
}

// Merges one layer's candidates into the screen's front pixels: the largest
// candidate is the front layer, which picks the same pixel as asking the
// layers in the mode's order. Windows mask only columns 0-255. The first
// layer merged (FIRST) finds nothing there yet, so it is stored as it is.
// Runs of eight columns with no aliasing, so the compiler turns each run
// into a few vector instructions.
template <bool FIRST>
inline u16 front(u16 best, u16 px) {
  return FIRST || px > best ? px : best;
}

template <bool FIRST>
void merge_columns(u16* __restrict best, const u16* __restrict px, int x0, int x1) {
  int x = x0;
  for (; x + 8 <= x1; x += 8)
    for (int i = 0; i < 8; i++) best[x + i] = front<FIRST>(best[x + i], px[x + i]);
  for (; x < x1; x++) best[x] = front<FIRST>(best[x], px[x]);
}

// The same where the layer's window is inside (win[x] = 1) masks it.
template <bool FIRST>
void merge_columns_windowed(u16* __restrict best, const u16* __restrict px,
                            const u8* __restrict win, int x0, int x1) {
  int x = x0;
  for (; x + 8 <= x1; x += 8)
    for (int i = 0; i < 8; i++)
      best[x + i] = front<FIRST>(best[x + i], (u16)(px[x + i] & (u16)(win[x + i] - 1)));
  for (; x < x1; x++) best[x] = front<FIRST>(best[x], win[x] ? 0 : px[x]);
}

template <bool FIRST>
void merge_layer(u16* best, const u16* px, const u8* win, int x0, int x1) {
  if (!win) {
    merge_columns<FIRST>(best, px, x0, x1);
    return;
  }
  // Columns [a, b) are those of 0-255 inside [x0, x1).
  const int a = x0 > 0 ? x0 : x1 < 0 ? x1 : 0;
  const int b = x1 < 256 ? x1 : x0 > 256 ? x0 : 256;
  merge_columns<FIRST>(best, px, x0, a);
  merge_columns_windowed<FIRST>(best, px, win, a, b);
  merge_columns<FIRST>(best, px, b, x1);
}

// The OBJ line buffer as candidates: levels $2x, $6x, $Ax, $Ex are
// priorities 0-3, the backdrop marker none.
void obj_candidates(u16* out, const u16* obj, const Ranks& ranks, int x0, int x1) {
  u16 by_level[16] = {};
  for (int p = 0; p < 4; p++) by_level[2 + 4 * p] = (u16)(ranks.of[kObj][p] << kPpuRankShift);
  int x = x0;
#if defined(__SSE2__)
  // Eight columns at once: a sprite entry has level bits 12-13 equal to 2,
  // and bits 14-15 pick its priority's tag.
  __m128i tag_of[4];
  for (int p = 0; p < 4; p++) tag_of[p] = _mm_set1_epi16((short)by_level[2 + 4 * p]);
  const __m128i level_bits = _mm_set1_epi16(0x3000), sprite_level = _mm_set1_epi16(0x2000);
  const __m128i low_byte = _mm_set1_epi16(0xFF), zero = _mm_setzero_si128();
  for (; x + 8 <= x1; x += 8) {
    const __m128i e = _mm_loadu_si128((const __m128i*)(obj + x));
    const __m128i prio = _mm_srli_epi16(e, 14);
    __m128i tag = zero;
    for (int p = 0; p < 4; p++)
      tag = _mm_or_si128(tag, _mm_and_si128(_mm_cmpeq_epi16(prio, _mm_set1_epi16((short)p)), tag_of[p]));
    const __m128i sprite = _mm_andnot_si128(
        _mm_cmpeq_epi16(tag, zero), _mm_cmpeq_epi16(_mm_and_si128(e, level_bits), sprite_level));
    _mm_storeu_si128((__m128i*)(out + x),
                     _mm_and_si128(sprite, _mm_or_si128(tag, _mm_and_si128(e, low_byte))));
  }
#endif
  for (; x < x1; x++) {
    const u16 e = obj[x];
    const u16 tag = by_level[e >> 12];
    out[x] = tag ? (u16)(tag | (e & 0xFF)) : 0;
  }
}

// The screen's front pixels for columns [x0, x1), as a row indexed by screen
// column. A single layer shown without a window is its own front row.
const u16* resolve_screen(int screen, u8 enabled, u8 windowed, int x0, int x1) {
  if (enabled && !(enabled & (enabled - 1)) && !windowed) {
    const int layer = __builtin_ctz(enabled);
    return (layer == kObj ? g_scratch.obj : g_scratch.bg[screen][layer]) + kPpuLineOrigin;
  }
  u16* best = g_scratch.best[screen] + kPpuLineOrigin;
  if (!enabled) {
    memset(best + x0, 0, (size_t)(x1 - x0) * 2);
    return best;
  }
  bool first = true;
  for (int layer = 0; layer < 5; layer++) {
    if (!((enabled >> layer) & 1)) continue;
    const u8* win = ((windowed >> layer) & 1) ? g_scratch.win[layer] : nullptr;
    const u16* px = (layer == kObj ? g_scratch.obj : g_scratch.bg[screen][layer]) + kPpuLineOrigin;
    if (first) {
      merge_layer<true>(best, px, win, x0, x1);
    } else {
      merge_layer<false>(best, px, win, x0, x1);
    }
    first = false;
  }
  return best;
}

// What colour math needs to know of a front pixel's rank, decided once per
// line: whether math applies to its layer (OBJ palettes 0-3, CGRAM 128-191,
// never take it, so OBJ is decided per pixel) and whether it is a BG1 pixel
// shown in direct colour. Rank 0 is the backdrop.
enum : u8 { kNoMath = 0, kMath = 1, kObjMath = 2 };
struct MathRanks {
  u8 math[16];
  u8 direct[16];
  bool any_direct;  // some rank is shown in direct colour
};

MathRanks math_ranks(const Ranks& ranks, u8 cgadsub, bool direct) {
  MathRanks m{};
  m.any_direct = direct;
  m.math[0] = (cgadsub >> 5) & 1;
  for (int rank = 1; rank <= ranks.count; rank++) {
    const u32 layer = ranks.layer[rank];
    if (layer == kObj) {
      m.math[rank] = (cgadsub & 0x10) ? kObjMath : kNoMath;
    } else {
      m.math[rank] = (cgadsub >> layer) & 1;
      m.direct[rank] = direct && layer == 0;
    }
  }
  return m;
}

inline bool takes_math(const MathRanks& m, u32 b) {
  const u32 k = m.math[b >> kPpuRankShift];
  return k == kObjMath ? (b & 0xFF) >= 192 : k != kNoMath;
}

// 15-bit colour of a front pixel (the backdrop's index is 0).
inline u32 pixel_colour(const u16* cgram, const MathRanks& m, u32 b) {
  if (m.direct[b >> kPpuRankShift]) return direct_colour(b & 0xFF, (b >> 8) & 7);
  return cgram[b & 0xFF] & 0x7FFFu;
}

#if defined(__SSE2__)
// math_run's columns from a in groups of eight, for lines without direct
// colour; returns the first column it left.
int math_run_lanes(u32* out, const u16* best, const u16* sub, const u32* colours,
                   const MathRanks& m, const MathLine& ml, bool keep, bool math_here, int a, int b) {
  // Per rank the lowest CGRAM index that takes math: 0 for a layer that
  // takes it, 192 for OBJ (palettes 4-7), 256 (none) for the rest.
  alignas(16) u16 least[16];
  for (int rank = 0; rank < 16; rank++)
    least[rank] = !math_here || m.math[rank] == kNoMath ? 256 : m.math[rank] == kObjMath ? 192 : 0;
  return math_groups<true>(out, best, sub, least, colours, ml, keep, a, b);
}
#endif

// Output pixels of a run where colour math may apply: per column the main
// colour (black when clipped) plus or minus the addend (the sub screen's
// pixel, or the fixed colour where that is the backdrop or not wanted),
// halved on request except over a sub-screen backdrop, each component
// clamped to 0-31 by the brightness tables.
void math_run(u32* out, const u16* best, const u16* sub, const u32* colours, const MathRanks& m,
              const MathLine& ml, bool keep, bool math_here, int a, int b) {
  int x = a;
#if defined(__SSE2__)
  if (!m.any_direct) x = math_run_lanes(out, best, sub, colours, m, ml, keep, math_here, a, b);
#endif
  for (; x < b; x++) {
    const u32 bx = best[x];
    const bool math = math_here && takes_math(m, bx);
    if (!math && !m.direct[bx >> kPpuRankShift]) {
      out[x] = keep ? colours[bx & 0xFF] : 0;
      continue;
    }
    const u32 c = keep ? pixel_colour(ml.cgram, m, bx) : 0;
    u32 mr = c & 31, mg = (c >> 5) & 31, mb = (c >> 10) & 31;
    const u8* t = ml.bright;
    if (math) {
      u32 addend = ml.fixed;
      if (ml.half) t = ml.halved;
      if (ml.add_sub) {
        const u32 sx = sub[x];
        if (sx >> kPpuRankShift) {
          addend = pixel_colour(ml.cgram, m, sx);
        } else {
          t = ml.bright;
        }
      }
      combine_channels(&mr, &mg, &mb, addend, ml.subtract);
    }
    out[x] = pack_rgb(t, mr, mg, mb);
  }
}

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
  const bool math_is_identity = r.fixed_color == 0 && !(r.cgadsub & 0x40) && !sub_drawn;
  const u8 math_layers = r.cgadsub & 0x3F;
  const u32* colours = ppu->colour_cache;
  const MathLine ml{ppu->mem.cgram, ppu->bright, ppu->halved, r.fixed_color,
                    (r.cgadsub & 0x80) != 0, (r.cgadsub & 0x40) != 0, (r.cgwsel & 2) != 0,
                    ppu->bright_key};

  for (int s = 0; s < spans.count; s++) {
    int a = spans.edge[s] < x0 ? x0 : spans.edge[s];
    int b = spans.edge[s + 1] > x1 ? x1 : spans.edge[s + 1];
    if (a >= b) continue;
    const bool inside = (spans.inside >> s) & 1;
    const bool keep = window_rule(clip_rule, inside);
    const bool math = window_rule(math_rule, inside) && math_layers && !math_is_identity;
    u32* out = row + e;
    const u16* main = ppu->main_line + kPpuLineOrigin;
    if (!math) {
      if (keep) {
        plain_colours(out, main, colours, a, b);
      } else {
        memset(out + a, 0, (size_t)(b - a) * 4);
      }
      continue;
    }
    line_math_run(out, main, ppu->sub_line + kPpuLineOrigin, colours, ml, math_layers, keep, a, b);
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

  const Ranks& ranks = mode_ranks(r);
  const bool ext_bg = mode == 7 && (r.setini & 0x40);
  const bool direct = (r.cgwsel & 1) && (mode == 3 || mode == 4 || mode == 7);
  const u8 mask = ppu_layer_mask();
  const u8 bg_layers = mode == 0 ? 0x0F : mode == 1 ? 0x07 : mode <= 5 ? 0x03 : mode == 6 ? 0x01
                       : ext_bg ? 0x03 : 0x01;
  const u8 obj = ppu->sprites_on_line ? 0x10 : 0;
  u8 enabled[2] = {(u8)(r.tm & mask & (bg_layers | obj)), (u8)(r.ts & mask & (bg_layers | obj))};
  const u8 windowed[2] = {(u8)(r.tmw & enabled[0]), (u8)(r.tsw & enabled[1])};

  const u32 math_rule = (r.cgwsel >> 4) & 3;
  const bool add_sub = r.cgwsel & 2;
  // Only the main-screen half of a hires line is shown, so the sub screen
  // matters only as the colour-math addend.
  const bool want_sub = add_sub && (r.cgadsub & 0x3F) && math_rule != 3;
  if (!want_sub) enabled[1] = 0;

  const u32 clip_rule = r.cgwsel >> 6;
  u32* out = row + e;
  const u32* colours = ppu->colour_cache;
  const bool any_math = (r.cgadsub & 0x3F) && math_rule != 3;
  // One background alone, unclipped and without math: its pixels are the
  // output's, so they go there directly.
  const u8 alone = enabled[0];
  if (alone && !(alone & (alone - 1)) && !(alone & 0x10) && !windowed[0] && !any_math &&
      !direct && clip_rule == 0) {
    const int layer = __builtin_ctz(alone);
    const u8* rank = ranks.of[layer];
    if (mode == 7 ? layer == 0 && ppu_classic_mode7_colours(ppu, out, line, x0, x1, rank, colours)
                  : ppu_classic_bg_colours(ppu, out, line, layer, x0, x1, rank, colours))
      return;
  }

  // Layer pixels for the line, per screen (the sub screen samples other
  // columns in the hires modes).
  for (int layer = 0; layer < 4; layer++) {
    bool on_main = (enabled[0] >> layer) & 1, on_sub = (enabled[1] >> layer) & 1;
    if (!on_main && !on_sub) continue;
    const u8* rank = ranks.of[layer];
    if (mode == 7) {
      ppu_classic_mode7_pixels(ppu, g_scratch.bg[0][layer], line, layer, x0, x1, rank);
      if (on_sub)
        memcpy(g_scratch.bg[1][layer] + x0 + kPpuLineOrigin,
               g_scratch.bg[0][layer] + x0 + kPpuLineOrigin, (size_t)(x1 - x0) * 2);
      continue;
    }
    if (on_main)
      ppu_classic_bg_pixels(ppu, g_scratch.bg[0][layer], line, layer, false, x0, x1, rank);
    if (on_sub) {
      if (hires || !on_main) {
        ppu_classic_bg_pixels(ppu, g_scratch.bg[1][layer], line, layer, hires, x0, x1, rank);
      } else {
        memcpy(g_scratch.bg[1][layer] + x0 + kPpuLineOrigin,
               g_scratch.bg[0][layer] + x0 + kPpuLineOrigin, (size_t)(x1 - x0) * 2);
      }
    }
  }
  const u8 any_windowed = windowed[0] | windowed[1];
  for (int layer = 0; layer < 5; layer++)
    if ((any_windowed >> layer) & 1) window_columns(ppu, layer, g_scratch.win[layer]);
  if ((enabled[0] | enabled[1]) & 0x10)
    obj_candidates(g_scratch.obj + kPpuLineOrigin, ppu->obj_line + kPpuLineOrigin, ranks, x0, x1);
  const u16* best = resolve_screen(0, enabled[0], windowed[0], x0, x1);
  const u16* sub = want_sub ? resolve_screen(1, enabled[1], windowed[1], x0, x1) : nullptr;

  const MathRanks math =
      any_math || direct ? math_ranks(ranks, r.cgadsub, direct) : MathRanks{};
  const MathLine ml{ppu->mem.cgram, ppu->bright, ppu->halved, r.fixed_color,
                    (r.cgadsub & 0x80) != 0, (r.cgadsub & 0x40) != 0, add_sub, ppu->bright_key};

  // One run of columns that are all inside or all outside the colour window
  // (which covers only columns 0-255): clipping and whether math may apply
  // are the same over the whole run.
  auto draw_run = [&](int a, int b, bool inside) {
    if (a >= b) return;
    const bool keep = window_rule(clip_rule, inside);
    const bool math_here = any_math && window_rule(math_rule, inside);
    if (!math_here && !direct) {
      if (keep) {
        plain_colours(out, best, colours, a, b);
      } else {
        memset(out + a, 0, (size_t)(b - a) * 4);
      }
      return;
    }
    math_run(out, best, sub, colours, math, ml, keep, math_here, a, b);
  };
  draw_run(x0, x1 < 0 ? x1 : 0, false);
  PpuSpans spans;
  ppu_window_spans(&spans, ppu, 5, line, 0, 0);
  for (int s = 0; s < spans.count; s++)
    draw_run(spans.edge[s] < x0 ? x0 : spans.edge[s],
             spans.edge[s + 1] > x1 ? x1 : spans.edge[s + 1], (spans.inside >> s) & 1);
  draw_run(x0 > 256 ? x0 : 256, x1, false);
}

int ppu_mode_order(const Ppu* ppu, u8 layer[16], u8 prio[16]) {
  const Ranks& ranks = mode_ranks(ppu->regs);
  int n = 0;
  for (int rank = ranks.count; rank >= 1; rank--, n++) {
    layer[n] = ranks.layer[rank];
    prio[n] = 0;
    for (u8 p = 0; p < 4; p++)
      if (ranks.of[layer[n]][p] == rank) prio[n] = p;
  }
  return n;
}
