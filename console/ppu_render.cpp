// console/ppu_render.cpp — ppu_draw_line: frame preparation, colour tables,
// tile fetch, the line renderer's background drawers and the per-pixel
// renderer's background and mode-7 pixels.
#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "console/ppu.h"
#include "console/ppu_internal.h"

namespace {

constexpr PpuPlaneTables make_plane_tables() {
  PpuPlaneTables t{};
  for (int v = 0; v < 256; v++) {
    for (int i = 0; i < 8; i++) {
      t.fwd[v] |= (u64)((v >> (7 - i)) & 1) << (8 * i);
      t.rev[v] |= (u64)((v >> i) & 1) << (8 * i);
    }
  }
  return t;
}

int floor_mod(int a, int m) {
  int r = a % m;
  return r < 0 ? r + m : r;
}

// Character number of the 8x8 part of a (possibly 16-pixel) tile that holds
// column col and row row of the layer, and the row inside that character.
inline u32 tile_character(u16 entry, u32 col, u32 row, bool wide, bool tall, u32* char_row) {
  u32 c = entry & 0x3FF;
  u32 r = row & (tall ? 15 : 7);
  if (entry & 0x8000) r = (tall ? 15 : 7) - r;
  if (tall) c += (r >> 3) << 4;
  if (wide) c += ((col >> 3) & 1) ^ ((entry & 0x4000) ? 1 : 0);
  *char_row = r & 7;
  return c & 0x3FF;
}

inline u32 palette_offset(int bpp, u16 entry) {
  u32 pal = (entry >> 10) & 7;
  return bpp == 2 ? pal * 4 : bpp == 4 ? pal * 16 : 0;
}

// ---------------------------------------------------------------------------
// Groups of eight columns, shared by both renderers: one tilemap entry and
// one character row per group.

// Eight candidates at once: each pixel byte of pix in its own 16-bit lane
// plus base, or 0 where the pixel is transparent. Written for a
// little-endian host, where lane 0 is the leftmost column.
static_assert(std::endian::native == std::endian::little, "lanes map to columns in memory order");

#if defined(__SSE2__)
inline void put_candidates8(u16* o, u64 pix, u16 base) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lanes = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)&pix), zero);
  const __m128i with_base = _mm_add_epi16(lanes, _mm_set1_epi16((short)base));
  _mm_storeu_si128((__m128i*)o, _mm_andnot_si128(_mm_cmpeq_epi16(lanes, zero), with_base));
}
#else
inline u64 spread_bytes(u64 four) {  // four bytes -> four u16 lanes
  four = (four | four << 16) & 0x0000FFFF0000FFFFull;
  return (four | four << 8) & 0x00FF00FF00FF00FFull;
}

inline u64 lanes_with_base(u64 lanes, u64 base4) {
  const u64 nonzero = ((lanes + 0x00FF00FF00FF00FFull) >> 8) & 0x0001000100010001ull;
  return (lanes + base4) & (nonzero * 0xFFFF);
}

inline void put_candidates8(u16* o, u64 pix, u16 base) {
  const u64 base4 = base * 0x0001000100010001ull;
  const u64 lo = pix ? lanes_with_base(spread_bytes(pix & 0xFFFFFFFFu), base4) : 0;
  const u64 hi = pix ? lanes_with_base(spread_bytes(pix >> 32), base4) : 0;
  memcpy(o, &lo, 8);
  memcpy(o + 4, &hi, 8);
}
#endif

inline void put_candidates(u16* o, u64 pix, u16 base, int n) {
  if (n == 8) {
    put_candidates8(o, pix, base);
    return;
  }
  u16 t[8];
  put_candidates8(t, pix, base);
  for (int i = 0; i < n; i++) o[i] = t[i];
}

// What every group of one layer's line shares: where the tilemap row lies,
// the row inside the character upright and flipped, and a tag for each
// priority and palette (the line renderer's level and CGRAM base, or the
// per-pixel renderer's candidate tag).
struct GroupLine {
  u32 map_row[2];   // [screen] tilemap word of the row's tile 0 in the left and right screens
  u32 char_add[2];  // [vertical flip] character offset of the 8x8 part (16x16 tiles)
  u32 char_row[2];  // [vertical flip] row inside that character
  u16 tag[16];      // by entry bits 10-13; 0 where the layer never shows
};

template <bool BIG>
GroupLine group_line(const BgLayout& l, u32 row) {
  GroupLine g;
  const u32 ty = (BIG ? row >> 4 : row >> 3) & 63;
  u32 row_word = l.map_base + ((ty & 31) << 5);
  if ((ty & 32) && (l.sc_size & 2)) row_word += (l.sc_size & 1) ? 0x800 : 0x400;
  // Both start on a multiple of 32 words, so a row's 32 entries never wrap.
  g.map_row[0] = row_word & 0x7FFF;
  g.map_row[1] = (row_word + ((l.sc_size & 1) ? 0x400 : 0)) & 0x7FFF;
  const u32 last = BIG ? 15 : 7;
  const u32 r[2] = {row & last, last - (row & last)};
  for (int f = 0; f < 2; f++) {
    g.char_add[f] = BIG ? (r[f] >> 3) << 4 : 0;
    g.char_row[f] = r[f] & 7;
  }
  return g;
}

constexpr u32 palette_step(int bpp) { return bpp == 2 ? 4 : bpp == 4 ? 16 : 0; }

// The tilemap entry of the group holding layer column col.
template <bool BIG>
inline u16 group_entry(const Ppu* ppu, const GroupLine& p, u32 col) {
  const u32 tx = BIG ? col >> 4 : col >> 3;
  return ppu->mem.vram[p.map_row[(tx >> 5) & 1] + (tx & 31)];
}

// The eight pixels of that group (leftmost in the low byte) and their tag;
// no pixels where the tag is 0.
template <int BPP, bool BIG>
inline u64 entry_pixels(const Ppu* ppu, const BgLayout& l, const GroupLine& p, u16 e, u32 col,
                        u16* tag) {
  *tag = p.tag[(e >> 10) & 15];
  if (!*tag) return 0;
  const u32 vflip = e >> 15;
  u32 c = (e & 0x3FF) + p.char_add[vflip];
  if (BIG) c += ((col >> 3) & 1) ^ ((e >> 14) & 1);
  return ppu_char_row_bpp<BPP>(ppu, l.char_base, c & 0x3FF, p.char_row[vflip], e & 0x4000);
}

template <int BPP, bool BIG>
inline u64 group_pixels(const Ppu* ppu, const BgLayout& l, const GroupLine& p, u32 col,
                        u16* tag) {
  return entry_pixels<BPP, BIG>(ppu, l, p, group_entry<BIG>(ppu, p, col), col, tag);
}

// Neighbouring groups often show the same entry (a run of blank text, say),
// so the last group's pixels are kept: the same entry (and, for 16-pixel
// tiles, the same half) gives the same pixels and tag.
struct GroupMemo {
  u32 key = 0x20000;  // no entry
  u64 pix = 0;
  u16 tag = 0;
  bool repeated = false;  // the last group had the group's before it's entry
};

template <int BPP, bool BIG>
inline u64 memo_group_pixels(const Ppu* ppu, const BgLayout& l, const GroupLine& p, u32 col,
                             GroupMemo* m, u16* tag) {
  const u16 e = group_entry<BIG>(ppu, p, col);
  const u32 key = BIG ? e | ((col >> 3) & 1) << 16 : e;
  m->repeated = key == m->key;
  if (!m->repeated) {
    m->key = key;
    m->pix = entry_pixels<BPP, BIG>(ppu, l, p, e, col, &m->tag);
  }
  *tag = m->tag;
  return m->pix;
}

// Whether the 8x8 groups at layer column col (a character boundary) and the
// seven after it all have tilemap entry `key`, in one row of one screen:
// text layers are mostly one blank entry, so a run of repeats is checked
// eight at a time.
inline bool next_eight_repeat(const Ppu* ppu, const GroupLine& p, u32 col, u32 key) {
  const u32 tx = col >> 3;
  if ((tx & 31) > 24) return false;  // the run would leave the screen's row
  const u16* e = &ppu->mem.vram[p.map_row[(tx >> 5) & 1] + (tx & 31)];
#if defined(__SSE2__)
  const __m128i same =
      _mm_cmpeq_epi16(_mm_loadu_si128((const __m128i*)e), _mm_set1_epi16((short)key));
  return _mm_movemask_epi8(same) == 0xFFFF;
#else
  for (int k = 0; k < 8; k++)
    if (e[k] != key) return false;
  return true;
#endif
}

// ---------------------------------------------------------------------------
// Line renderer drawers. One family: 8-pixel groups (one character fetch per
// group) for layers without mosaic, a column-at-a-time variant with a
// one-group cache for mosaic, and the offset-per-tile variant of mode 2.

inline void put_group(u16* p, u64 pix, int n, u16 base) {
  for (int i = 0; i < n; i++, pix >>= 8) {
    const u32 c = (u32)(pix & 0xFF);
    const u16 cur = p[i];
    p[i] = (c && cur < base) ? (u16)(base + c) : cur;
  }
}

// The line renderer's put of a whole group: each opaque pixel lands where
// the entry below it is behind (its level and base are lower).
inline void put_group8(u16* p, u64 pix, u16 base) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i lanes = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)&pix), zero);
  const __m128i b = _mm_set1_epi16((short)base);
  const __m128i cur = _mm_loadu_si128((const __m128i*)p);
  // base - cur saturates to 0 exactly where the entry below is not behind.
  const __m128i stays =
      _mm_or_si128(_mm_cmpeq_epi16(lanes, zero), _mm_cmpeq_epi16(_mm_subs_epu16(b, cur), zero));
  const __m128i landed = _mm_add_epi16(b, lanes);
  _mm_storeu_si128((__m128i*)p,
                   _mm_or_si128(_mm_and_si128(stays, cur), _mm_andnot_si128(stays, landed)));
#else
  put_group(p, pix, 8, base);
#endif
}

// Past a first group cut by the fine scroll, every group starts on a
// character boundary.
template <int BPP, bool BIG>
void draw_groups(Ppu* ppu, u16* buf, const BgLayout& l, u32 y, u16 hi, u16 lo, int x0, int x1) {
  GroupLine g = group_line<BIG>(l, (y + l.vofs) & 0x3FF);
  for (u32 i = 0; i < 16; i++) g.tag[i] = (u16)(((i & 8) ? hi : lo) + (i & 7) * palette_step(BPP));
  u16* p = buf + kPpuLineOrigin;
  u16 base;
  int x = x0;
  u32 col = (u32)(x + (int)l.hofs) & 0x3FF;
  if (const int start = (int)(col & 7); start != 0 && x < x1) {
    int n = 8 - start;
    if (n > x1 - x) n = x1 - x;
    const u64 pix = group_pixels<BPP, BIG>(ppu, l, g, col, &base) >> (start * 8);
    if (pix) put_group(p + x, pix, n, base);
    x += n;
    col = (col + (u32)n) & 0x3FF;
  }
  GroupMemo memo;
  for (; x + 8 <= x1; x += 8, col = (col + 8) & 0x3FF) {
    const u64 pix = memo_group_pixels<BPP, BIG>(ppu, l, g, col, &memo, &base);
    if (pix) put_group8(p + x, pix, base);
  }
  if (x < x1) {
    const u64 pix = group_pixels<BPP, BIG>(ppu, l, g, col, &base);
    if (pix) put_group(p + x, pix, x1 - x, base);
  }
}

template <int BPP, bool BIG>
void draw_mosaic(Ppu* ppu, u16* buf, const BgLayout& l, u32 y, u16 hi, u16 lo, int x0, int x1) {
  const u32 row = (y + l.vofs) & 0x3FF;
  const u32 ty = BIG ? row >> 4 : row >> 3;
  u32 cached = 0xFFFFFFFFu;
  u64 pix = 0;
  u16 base = 0;
  for (int x = x0; x < x1; x++) {
    int cx = x < 0 ? 0 : x > 255 ? 255 : x;
    u32 col = (u32)(ppu->mosaic_table[cx] + l.hofs) & 0x3FF;
    if ((col >> 3) != cached) {
      cached = col >> 3;
      u16 e = ppu_map_entry(ppu, l, BIG ? col >> 4 : col >> 3, ty);
      u32 r;
      u32 c = tile_character(e, col, row, BIG, BIG, &r);
      pix = ppu_char_row_bpp<BPP>(ppu, l.char_base, c, r, e & 0x4000);
      base = (u16)(((e & 0x2000) ? hi : lo) + palette_offset(BPP, e));
    }
    u32 v = (u32)(pix >> ((col & 7) * 8)) & 0xFF;
    u16* p = buf + x + kPpuLineOrigin;
    if (v && *p < base) *p = (u16)(base + v);
  }
}

// Mode 2: BG3's tilemap gives each group after the first its own offsets.
template <bool BIG>
void draw_offset_per_tile(Ppu* ppu, u16* buf, int layer, const BgLayout& l, u32 line, u16 hi,
                          u16 lo, int x0, int x1) {
  BgLayout l3;
  ppu_bg_layout(ppu, 2, 2, &l3);
  const u32 shift3 = l3.big ? 4 : 3;
  const u16 apply = (u16)(0x2000 << layer);
  const u32 fine = l.hofs & 7;
  for (int x = x0; x < x1;) {
    u32 col = (u32)(x + l.hofs) & 0x3FF;
    int start = (int)(col & 7);
    int n = 8 - start;
    if (n > x1 - x) n = x1 - x;
    int group_x = x - start;  // screen column where this group starts
    u32 hofs = l.hofs;
    u32 row = (line + l.vofs) & 0x3FF;
    if (group_x > 0) {
      u32 c3 = ((u32)(l3.hofs + group_x - 1) & 0x3FF) >> shift3;
      u16 he = ppu_map_entry(ppu, l3, c3, ((u32)(l3.vofs - 1) & 0x3FF) >> shift3);
      u16 ve = ppu_map_entry(ppu, l3, c3, ((u32)(l3.vofs + 7) & 0x3FF) >> shift3);
      if (he & apply) hofs = (he & 0x3F8) | fine;
      if (ve & apply) row = (line + (ve & 0x3FF) + 1) & 0x3FF;
      col = (u32)(x + hofs) & 0x3FF;
    }
    u16 e = ppu_map_entry(ppu, l, BIG ? col >> 4 : col >> 3, BIG ? row >> 4 : row >> 3);
    u32 r;
    u32 c = tile_character(e, col, row, BIG, BIG, &r);
    u64 pix = ppu_char_row_bpp<4>(ppu, l.char_base, c, r, e & 0x4000);
    if (pix) {
      u16 base = (u16)(((e & 0x2000) ? hi : lo) + palette_offset(4, e));
      put_group(buf + x + kPpuLineOrigin, pix >> (start * 8), n, base);
    }
    x += n;
  }
}

using Drawer = void (*)(Ppu*, u16*, const BgLayout&, u32, u16, u16, int, int);

Drawer pick_2bpp(bool big, bool mosaic) {
  if (big) return mosaic ? draw_mosaic<2, true> : draw_groups<2, true>;
  return mosaic ? draw_mosaic<2, false> : draw_groups<2, false>;
}

Drawer pick_4bpp(bool big, bool mosaic) {
  if (big) return mosaic ? draw_mosaic<4, true> : draw_groups<4, true>;
  return mosaic ? draw_mosaic<4, false> : draw_groups<4, false>;
}

// ---------------------------------------------------------------------------
// Per-pixel renderer helpers.

// Offsets that BG3's tilemap gives one column group in modes 2, 4 and 6.
struct OptGroup {
  int group;
  u16 h_entry, v_entry;
  bool h_valid, v_valid;
};

void opt_entries(Ppu* ppu, int mode, const BgLayout& l3, int group, OptGroup* g) {
  const u32 size3 = l3.big ? 16 : 8;
  u32 c3 = ((u32)(l3.hofs + 8 * (group - 1)) & 0x3FF) / size3;
  u16 he = ppu_map_entry(ppu, l3, c3, (u32)(l3.vofs & 0x3FF) / size3);
  g->group = group;
  if (mode == 4) {
    g->h_valid = !(he & 0x8000);
    g->v_valid = (he & 0x8000) != 0;
    g->h_entry = he;
    g->v_entry = he;
    return;
  }
  g->h_entry = he;
  g->v_entry = ppu_map_entry(ppu, l3, c3, ((u32)(l3.vofs + 8) & 0x3FF) / size3);
  g->h_valid = g->v_valid = true;
}

// A layer without mosaic, offset-per-tile or hires: one character fetch per
// 8-pixel group, the group's candidates built together. Past a first group
// cut by the fine scroll, every group starts on a character boundary. Each
// group goes to put(x, pixels, tag, n): its n columns from screen column x.
// The sixteen tags of a plain layer's entries (by entry bits 10-13) for
// its ranks and palette region. A layer draws with the same ones line after
// line, so the last set built is kept (one per depth, per thread).
template <int BPP>
void plain_tags(u16* out, const u8 rank[2], u32 region) {
  struct Memo {
    u32 key = ~0u;
    u16 tag[16];
  };
  thread_local Memo memo;
  const u32 key = rank[0] | (u32)rank[1] << 8 | region << 16;
  if (key != memo.key) {
    for (u32 i = 0; i < 16; i++) {
      const u32 rk = rank[i >> 3], pal = i & 7;
      memo.tag[i] = rk ? (u16)(rk << kPpuRankShift | pal << 8 |
                               (BPP == 8 ? 0 : region + pal * palette_step(BPP)))
                       : 0;
    }
    memo.key = key;
  }
  memcpy(out, memo.tag, sizeof memo.tag);
}

template <int BPP, bool BIG, class Put>
void plain_groups(const Ppu* ppu, const BgLayout& l, u32 base_row, u32 region, const u8 rank[2],
                  int x0, int x1, Put put) {
  GroupLine p = group_line<BIG>(l, (base_row + l.vofs) & 0x3FF);
  plain_tags<BPP>(p.tag, rank, region);
  u16 tag;
  int x = x0;
  u32 col = (u32)(x + (int)l.hofs) & 0x3FF;
  if (const int start = (int)(col & 7); start != 0 && x < x1) {
    int n = 8 - start;
    if (n > x1 - x) n = x1 - x;
    const u64 pix = group_pixels<BPP, BIG>(ppu, l, p, col, &tag) >> (start * 8);
    put(x, pix, tag, n);
    x += n;
    col = (col + (u32)n) & 0x3FF;
  }
  GroupMemo memo;
  for (; x + 8 <= x1; x += 8, col = (col + 8) & 0x3FF) {
    const u64 pix = memo_group_pixels<BPP, BIG>(ppu, l, p, col, &memo, &tag);
    put(x, pix, tag, 8);
    // After a repeated entry the next eight groups are compared at once;
    // when they repeat it too, they take the same pixels without a fetch.
    if (!BIG && memo.repeated && x + 72 <= x1 &&
        next_eight_repeat(ppu, p, (col + 8) & 0x3FF, memo.key)) {
      for (int k = 1; k <= 8; k++) put(x + 8 * k, pix, tag, 8);
      x += 64;
      col = (col + 64) & 0x3FF;
    }
  }
  if (x < x1) {
    const u64 pix = group_pixels<BPP, BIG>(ppu, l, p, col, &tag);
    put(x, pix, tag, x1 - x);
  }
}

template <class Put>
void plain_layer(const Ppu* ppu, const BgLayout& l, u32 base_row, u32 region, const u8 rank[2],
                 int x0, int x1, Put put) {
  switch (l.bpp * 2 + l.big) {
    case 4: plain_groups<2, false>(ppu, l, base_row, region, rank, x0, x1, put); return;
    case 5: plain_groups<2, true>(ppu, l, base_row, region, rank, x0, x1, put); return;
    case 8: plain_groups<4, false>(ppu, l, base_row, region, rank, x0, x1, put); return;
    case 9: plain_groups<4, true>(ppu, l, base_row, region, rank, x0, x1, put); return;
    case 16: plain_groups<8, false>(ppu, l, base_row, region, rank, x0, x1, put); return;
    default: plain_groups<8, true>(ppu, l, base_row, region, rank, x0, x1, put); return;
  }
}

void plain_candidates(const Ppu* ppu, u16* out, const BgLayout& l, u32 base_row, u32 region,
                      const u8 rank[2], int x0, int x1) {
  u16* o = out + kPpuLineOrigin;
  plain_layer(ppu, l, base_row, region, rank, x0, x1,
              [o](int x, u64 pix, u16 tag, int n) { put_candidates(o + x, pix, tag, n); });
}

// Output pixels of up to eight columns straight from a group: the colour of
// each candidate's CGRAM index, the backdrop's where it is transparent.
inline void put_colours(u32* __restrict o, u64 pix, u16 tag, int n, const u32* __restrict colours) {
  if (!pix) {
    const u32 backdrop = colours[0];
#if defined(__SSE2__)
    if (n == 8) {
      const __m128i four = _mm_set1_epi32((int)backdrop);
      _mm_storeu_si128((__m128i*)o, four);
      _mm_storeu_si128((__m128i*)(o + 4), four);
      return;
    }
#endif
    for (int i = 0; i < n; i++) o[i] = backdrop;
    return;
  }
  // Candidates of the tag's CGRAM base alone are the pixels' CGRAM indices.
  u16 t[8];
  put_candidates8(t, pix, (u16)(tag & 0xFF));
  for (int i = 0; i < n; i++) o[i] = colours[t[i]];
}

// ---------------------------------------------------------------------------
// Mode 7 pixels. What a line does outside the 1024x1024 map, the layer's
// candidate tags and mosaic are the same for every column, so they are
// decided once per line and the column loop only walks the map.

// m7sel bits 6-7: the map repeats, or outside it is transparent, or tile 0.
enum class M7Outside : u8 { kWrap, kClear, kTile0 };

template <M7Outside OUT>
inline u32 m7_map_pixel(const u16* vram, i32 u, i32 w) {
  if (OUT != M7Outside::kWrap && ((u | w) & ~1023)) {
    if (OUT == M7Outside::kClear) return 0;
    return vram[(w & 7) * 8 + (u & 7)] >> 8;
  }
  const u32 tile = vram[((u32)(w & 1023) >> 3) * 128 + ((u32)(u & 1023) >> 3)] & 0xFF;
  return vram[tile * 64 + (u32)(w & 7) * 8 + (u32)(u & 7)] >> 8;
}

// Candidate tags by pixel bit 7: BG1 takes the whole pixel at one rank; EXTBG
// BG2 takes the low 7 bits, bit 7 choosing the rank. A rank of 0 (the layer
// never shows at that priority) has a zero tag; a BG1 without one is not
// walked at all.
struct M7Tags {
  u16 tag[2];
  bool ext;
};

M7Tags m7_tags(int layer, const u8 rank[2]) {
  const u16 t0 = (u16)(rank[0] << kPpuRankShift);
  if (layer == 0) return {{t0, t0}, false};
  return {{t0, (u16)(rank[1] << kPpuRankShift)}, true};
}

template <bool EXT>
inline u16 m7_candidate(const M7Tags& t, u32 p) {
  if (!EXT) return p ? (u16)(t.tag[0] | p) : 0;
  const u32 q = p & 0x7F;
  const u32 tag = t.tag[p >> 7];
  return q && tag ? (u16)(tag | q) : 0;
}

struct M7Walk {
  i32 u, v;    // map position of the first column, 8 fraction bits
  i32 du, dv;  // step per column
};

// Walks n columns of the map, handing each column's pixel to put(i, pixel).
template <M7Outside OUT, class Put>
void m7_run(const u16* __restrict vram, M7Walk w, int n, Put put) {
  for (int i = 0; i < n; i++, w.u += w.du, w.v += w.dv)
    put(i, m7_map_pixel<OUT>(vram, w.u >> 8, w.v >> 8));
}

#if defined(__SSE2__)
// Eight columns at a time: the map coordinates of eight columns are brought
// to 16-bit lanes, where their tilemap and character addresses (and whether
// each lies outside the map) are worked out together; the VRAM reads of each
// column stay scalar. A column off the map reads its tile number through a
// zero mask (tile 0) and, when transparent there, its pixel too, so the
// column loop has no branch. put8(i, pixels) takes eight columns' pixels
// (a byte each, leftmost in the low byte: gathered in a register, they can
// be read as a whole at once), put(i, pixel) one column; a null put8 has
// every column go to put.
template <M7Outside OUT, class Put8, class Put>
void m7_run8(const u16* __restrict vram, M7Walk w, int n, Put8 put8, Put put) {
  __m128i u0 = _mm_setr_epi32(w.u, w.u + w.du, w.u + 2 * w.du, w.u + 3 * w.du);
  __m128i v0 = _mm_setr_epi32(w.v, w.v + w.dv, w.v + 2 * w.dv, w.v + 3 * w.dv);
  __m128i u1 = _mm_add_epi32(u0, _mm_set1_epi32(4 * w.du));
  __m128i v1 = _mm_add_epi32(v0, _mm_set1_epi32(4 * w.dv));
  const __m128i du8 = _mm_set1_epi32(8 * w.du), dv8 = _mm_set1_epi32(8 * w.dv);
  // Off the 1024x1024 map a position has a bit set above its bits 8-17.
  const __m128i off_map = _mm_set1_epi32(~0x3FFFF);
  // Each column's two VRAM byte offsets in one 32-bit lane: the tile
  // number's (the map word's low byte) in the low half, the pixel's inside
  // the tile (the character word's high byte) in the high half. With x and y
  // the map coordinates (bits 8-17 of u and v), they are
  //   (y >> 3) << 8 | (x >> 3) << 1   and   (y & 7) << 4 | (x & 7) << 1 | 1,
  // each field a shift and a mask of the position.
  const __m128i map_row = _mm_set1_epi32(0x7F00), map_col = _mm_set1_epi32(0xFE);
  const __m128i tile_row = _mm_set1_epi32(0x700000), tile_col = _mm_set1_epi32(0xE0000);
  const __m128i high_byte = _mm_set1_epi32(0x10000);
  const u8* bytes = (const u8*)vram;  // little-endian words, see put_candidates8
  auto offsets = [&](__m128i u, __m128i v) {
    const __m128i map = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 3), map_row),
                                     _mm_and_si128(_mm_srli_epi32(u, 10), map_col));
    const __m128i tile = _mm_or_si128(_mm_and_si128(_mm_slli_epi32(v, 12), tile_row),
                                      _mm_and_si128(_mm_slli_epi32(u, 9), tile_col));
    return _mm_or_si128(_mm_or_si128(map, tile), high_byte);
  };
  constexpr bool kByColumn = std::is_same_v<Put8, std::nullptr_t>;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    alignas(16) u32 at[8];  // by column: map byte | pixel byte << 16
    _mm_store_si128((__m128i*)at, offsets(u0, v0));
    _mm_store_si128((__m128i*)(at + 4), offsets(u1, v1));
    alignas(16) u32 on_map[8];  // all ones where the column lies on the map
    if (OUT != M7Outside::kWrap) {
      const __m128i zero = _mm_setzero_si128();
      _mm_store_si128((__m128i*)on_map,
                      _mm_cmpeq_epi32(_mm_and_si128(_mm_or_si128(u0, v0), off_map), zero));
      _mm_store_si128((__m128i*)(on_map + 4),
                      _mm_cmpeq_epi32(_mm_and_si128(_mm_or_si128(u1, v1), off_map), zero));
    }
    u64 pixels = 0;
    for (int k = 0; k < 8; k++) {
      u32 tile = bytes[at[k] & 0xFFFF];
      if (OUT != M7Outside::kWrap) tile &= on_map[k];
      u32 p = bytes[tile * 128u + (at[k] >> 16)];
      if (OUT == M7Outside::kClear) p &= on_map[k];
      if constexpr (kByColumn) {
        put(i + k, p);
      } else {
        pixels |= (u64)p << (8 * k);
      }
    }
    if constexpr (!kByColumn) put8(i, pixels);
    u0 = _mm_add_epi32(u0, du8);
    u1 = _mm_add_epi32(u1, du8);
    v0 = _mm_add_epi32(v0, dv8);
    v1 = _mm_add_epi32(v1, dv8);
  }
  w.u += i * w.du;
  w.v += i * w.dv;
  m7_run<OUT>(vram, w, n - i, [&](int k, u32 p) { put(i + k, p); });
}
#endif

// put8 is handed eight columns' pixels where the walk takes them together
// (nullptr: never); put, one column's.
template <class Put8, class Put>
void m7_walk(const u16* vram, M7Outside outside, M7Walk w, int n, Put8 put8, Put put) {
#if defined(__SSE2__)
  switch (outside) {
    case M7Outside::kWrap: m7_run8<M7Outside::kWrap>(vram, w, n, put8, put); return;
    case M7Outside::kClear: m7_run8<M7Outside::kClear>(vram, w, n, put8, put); return;
    case M7Outside::kTile0: m7_run8<M7Outside::kTile0>(vram, w, n, put8, put); return;
  }
#else
  (void)put8;
  switch (outside) {
    case M7Outside::kWrap: m7_run<M7Outside::kWrap>(vram, w, n, put); return;
    case M7Outside::kClear: m7_run<M7Outside::kClear>(vram, w, n, put); return;
    case M7Outside::kTile0: m7_run<M7Outside::kTile0>(vram, w, n, put); return;
  }
#endif
}

#if defined(__SSE2__)
// m7_candidate for eight pixels in 16-bit lanes.
template <bool EXT>
inline void m7_candidates8(u16* o, const M7Tags& t, u64 pixels) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i p = _mm_unpacklo_epi8(_mm_cvtsi64_si128((long long)pixels), zero);
  if (!EXT) {
    const __m128i shown = _mm_andnot_si128(_mm_cmpeq_epi16(p, zero), _mm_set1_epi16(-1));
    _mm_storeu_si128((__m128i*)o, _mm_and_si128(_mm_or_si128(p, _mm_set1_epi16((short)t.tag[0])), shown));
    return;
  }
  const __m128i q = _mm_and_si128(p, _mm_set1_epi16(0x7F));
  const __m128i high = _mm_cmpeq_epi16(_mm_and_si128(p, _mm_set1_epi16(0x80)), _mm_set1_epi16(0x80));
  const __m128i tag = _mm_or_si128(_mm_and_si128(high, _mm_set1_epi16((short)t.tag[1])),
                                   _mm_andnot_si128(high, _mm_set1_epi16((short)t.tag[0])));
  const __m128i hidden = _mm_or_si128(_mm_cmpeq_epi16(q, zero), _mm_cmpeq_epi16(tag, zero));
  _mm_storeu_si128((__m128i*)o, _mm_andnot_si128(hidden, _mm_or_si128(tag, q)));
}
#endif

// What every column of a mode-7 line shares. Working it out also keeps the
// map position of column 0 in the record.
struct M7Line {
  i32 a, c;  // map step per column, before the flip
  bool flip;
  M7Outside outside;
  int size;  // mosaic size
};

M7Line m7_line(Ppu* ppu, i32 line) {
  const PpuRegs& r = ppu->regs;
  auto sext13 = [](i32 v) { return (v & 0x1000) ? (v | ~0x1FFF) : (v & 0x1FFF); };
  auto clip10 = [](i32 v) { return (v & 0x2000) ? (v | ~0x3FF) : (v & 0x3FF); };
  const i32 a = r.m7matrix[kM7A], b = r.m7matrix[kM7B], c = r.m7matrix[kM7C],
            d = r.m7matrix[kM7D];
  const i32 cx = sext13((u16)r.m7matrix[kM7X]), cy = sext13((u16)r.m7matrix[kM7Y]);
  const i32 h = clip10(sext13((u16)r.m7matrix[kM7Hofs]) - cx);
  const i32 v = clip10(sext13((u16)r.m7matrix[kM7Vofs]) - cy);
  const int size = (int)ppu_mosaic_size(ppu);
  i32 y = line;
  if ((r.mosaic & 1) && size > 1) y = line - floor_mod(line - ppu->mosaic_start_line, size);
  if (r.m7sel & 2) y = 255 - y;
  ppu->m7_start_x = ((a * h) & ~63) + ((b * y) & ~63) + ((b * v) & ~63) + cx * 256;
  ppu->m7_start_y = ((c * h) & ~63) + ((d * y) & ~63) + ((d * v) & ~63) + cy * 256;
  const M7Outside outside = !(r.m7sel & 0x80) ? M7Outside::kWrap
                            : (r.m7sel & 0x40) ? M7Outside::kTile0
                                               : M7Outside::kClear;
  return {a, c, (r.m7sel & 1) != 0, outside, size};
}

// The map position steps by (A, C) per column (backwards under the flip),
// so the products are summed rather than multiplied.
M7Walk m7_walk_from(const Ppu* ppu, const M7Line& m, int x0) {
  const i32 xp0 = m.flip ? 255 - x0 : x0;
  return {m.a * xp0 + ppu->m7_start_x, m.c * xp0 + ppu->m7_start_y, m.flip ? -m.a : m.a,
          m.flip ? -m.c : m.c};
}

// With mosaic every block of `size` columns shows its first column's pixel.
void m7_mosaic(const u16* vram, u16* o, M7Outside outside, const M7Tags t, i32 a, i32 c,
               i32 start_x, i32 start_y, bool flip, int size, int x0, int n) {
  for (int i = 0; i < n; i++) {
    const int x = x0 + i;
    const int xm = x - floor_mod(x, size);
    const i32 xp = flip ? 255 - xm : xm;
    const i32 u = (a * xp + start_x) >> 8, w = (c * xp + start_y) >> 8;
    const u32 p = outside == M7Outside::kWrap    ? m7_map_pixel<M7Outside::kWrap>(vram, u, w)
                  : outside == M7Outside::kClear ? m7_map_pixel<M7Outside::kClear>(vram, u, w)
                                                 : m7_map_pixel<M7Outside::kTile0>(vram, u, w);
    o[i] = t.ext ? m7_candidate<true>(t, p) : m7_candidate<false>(t, p);
  }
}

}  // namespace

constexpr PpuPlaneTables g_ppu_planes = make_plane_tables();

// ---------------------------------------------------------------------------
// Shared tile fetch.

int ppu_layer_bpp(int mode, int layer) {
  static const u8 kBpp[8][4] = {{2, 2, 2, 2}, {4, 4, 2, 0}, {4, 4, 0, 0}, {8, 4, 0, 0},
                                {8, 2, 0, 0}, {4, 2, 0, 0}, {4, 0, 0, 0}, {8, 0, 0, 0}};
  return kBpp[mode & 7][layer & 3];
}

void ppu_bg_layout(const Ppu* ppu, int layer, int bpp, BgLayout* out) {
  const PpuRegs& r = ppu->regs;
  u8 sc = r.bgsc[layer];
  out->map_base = (u16)(((sc >> 2) << 10) & 0x7FFF);
  out->sc_size = sc & 3;
  out->big = (r.bgmode >> (4 + layer)) & 1;
  out->char_base = (u16)((((r.bg_tile_adr >> (4 * layer)) & 0xF) << 12) & 0x7FFF);
  out->hofs = r.hscroll[layer];
  out->vofs = r.vscroll[layer];
  out->bpp = (u8)bpp;
}

// ---------------------------------------------------------------------------
// Tables, output rows and line buffers.

void ppu_update_bright_tables(Ppu* ppu) {
  u8 b = ppu->regs.inidisp & 0x0F;
  if (ppu->bright_key == b) return;
  ppu->bright_key = b;
  ppu->colour_cache_valid = 0;
  for (int i = 0; i < 63; i++) {
    u32 c = i < 32 ? (u32)i : 31u;
    ppu->bright[i] = (u8)(ppu_expand5(c) * b / 15);
  }
  for (int j = 0; j < 64; j++) ppu->halved[j] = ppu->bright[j >> 1];
}

void ppu_update_colour_cache(Ppu* ppu) {
  if (ppu->colour_cache_valid) return;
  ppu->colour_cache_valid = 1;
  const u8* t = ppu->bright;
  for (int i = 0; i < 256; i++) {
    u32 c = ppu->mem.cgram[i];
    ppu->colour_cache[i] = (u32)t[c & 31] << 16 | (u32)t[(c >> 5) & 31] << 8 | t[(c >> 10) & 31];
  }
}

void ppu_update_mosaic_table(Ppu* ppu) {
  u32 size = ppu_mosaic_size(ppu);
  u8 key = (u8)(size + 1);
  if (ppu->mosaic_key == key) return;
  ppu->mosaic_key = key;
  for (u32 i = 0; i < 256; i++) ppu->mosaic_table[i] = (u8)(i - i % size);
}

u32* ppu_output_row(Ppu* ppu, i32 line, int* width) {
  *width = 0;
  if (!ppu->pixels || ppu->pitch <= 0 || line < 1 || line > 224) return nullptr;
  int w = 256 + 2 * ppu->margin;
  // Never write past the row the host gave.
  if (w > ppu->pitch / 4) w = ppu->pitch / 4;
  *width = w;
  return (u32*)((u8*)ppu->pixels + (size_t)(line - 1) * (size_t)ppu->pitch);
}

void ppu_clear_row_outside(const Ppu* ppu, u32* row, int width, int x0, int x1) {
  int a = ppu->margin + x0, b = ppu->margin + x1;
  if (a > width) a = width;
  if (a > 0) memset(row, 0, (size_t)a * 4);
  if (b < 0) b = 0;
  if (b < width) memset(row + b, 0, (size_t)(width - b) * 4);
}

void ppu_fill_line(u16* buffer, int from, int to, u16 value) {
  u64 v4 = value * 0x0001000100010001ull;
  int i = from;
  for (; i + 4 <= to; i += 4) memcpy(buffer + i, &v4, 8);
  for (; i < to; i++) buffer[i] = value;
}

void ppu_visible_span(const Ppu* ppu, int* from, int* to) {
  int e = ppu->margin;
  *from = (kPpuLineOrigin - e) & ~3;
  int end = (e + 531) & ~3;
  *to = end > kPpuLineEntries ? kPpuLineEntries : end;
}

// ---------------------------------------------------------------------------
// The scanline.

void ppu_draw_line(Ppu* ppu, i32 line) {
  // A line drawn outside a whole render leaves a picture no render made (a
  // render notes its own picture after its last line).
  ppu_forget_picture();
  ppu_stamp_render_line(line);
  ppu_update_sprite_motion(ppu, line);
  if (line == 0) {
    // Memories may have been loaded or poked between frames.
    ppu->colour_cache_valid = 0;
    ppu->sprite_table_valid = 0;
    ppu_update_mosaic_table(ppu);
    ppu->mosaic_start_line = 1;
    ppu->obj_time_over = 0;
    ppu->obj_range_over = 0;
    ppu->interlace_field ^= 1;
    return;
  }
  if (line < 1 || line > 224) return;
  ppu_update_bright_tables(ppu);
  ppu_update_colour_cache(ppu);
  ppu_update_mosaic_table(ppu);
  ppu->sprites_on_line =
      !(ppu->regs.inidisp & 0x80) && ppu_evaluate_sprites(ppu, line - 1) ? 1 : 0;
  if ((ppu->render_flags & kPpuFlagLineRenderer) && (ppu->regs.bgmode & 7) <= 3) {
    ppu_draw_line_layers(ppu, line);
  } else {
    ppu_draw_line_classic(ppu, line);
  }
}

void ppu_line_draw_bg(Ppu* ppu, u16* buffer, i32 line, int, int layer, u16 hi_level,
                      u16 lo_level, int x0, int x1) {
  if (x0 >= x1) return;
  const int mode = ppu->regs.bgmode & 7;
  const int bpp = ppu_layer_bpp(mode, layer);
  BgLayout l;
  ppu_bg_layout(ppu, layer, bpp, &l);
  if (mode == 2) {
    if (l.big) {
      draw_offset_per_tile<true>(ppu, buffer, layer, l, (u32)line, hi_level, lo_level, x0, x1);
    } else {
      draw_offset_per_tile<false>(ppu, buffer, layer, l, (u32)line, hi_level, lo_level, x0, x1);
    }
    return;
  }
  if (bpp == 8) {
    (l.big ? draw_groups<8, true> : draw_groups<8, false>)(ppu, buffer, l, (u32)line, hi_level,
                                                            lo_level, x0, x1);
    return;
  }
  // Mode 3's BG2 does not take mosaic in this renderer.
  bool mosaic = ppu_layer_mosaic(ppu, layer) && mode != 3;
  u32 y = mosaic ? ppu->mosaic_table[line & 0xFF] : (u32)line;
  Drawer d = bpp == 2 ? pick_2bpp(l.big, mosaic) : pick_4bpp(l.big, mosaic);
  d(ppu, buffer, l, y, hi_level, lo_level, x0, x1);
}

namespace {

// What a hires, mosaic or offset-per-tile layer's columns share on one line
// of the per-pixel renderer, and the candidate of one column (for mosaic,
// the column a block repeats) or of one 8-column group.
struct BgColumns {
  Ppu* ppu;
  BgLayout l, l3;
  const u8* rank;
  int mode, bpp, y, fine;
  u32 base_row, col_mask, region;
  u16 apply;
  bool hires, opt, mosaic, wide, tall, odd;  // odd: a hires main screen's column of each pair
  OptGroup g{-1, 0, 0, false, false};

  // The horizontal offset and the layer row of screen column x (for
  // offset-per-tile, those of its column group).
  void offsets(int x, u32* hofs, u32* row) {
    *hofs = l.hofs;
    *row = (base_row + l.vofs) & 0x3FF;
    if (!opt) return;
    const int group = (x + fine) >> 3;
    if (group < 1) return;
    if (g.group != group) opt_entries(ppu, mode, l3, group, &g);
    if (g.h_valid && (g.h_entry & apply)) *hofs = (g.h_entry & 0x3F8) | (u32)fine;
    if (g.v_valid && (g.v_entry & apply)) *row = ((u32)y + (g.v_entry & 0x3FF)) & 0x3FF;
  }

  u32 column(int x, u32 hofs) const {
    return hires ? (u32)(2 * (x + (int)hofs) + (odd ? 1 : 0)) & col_mask : (u32)(x + (int)hofs) & col_mask;
  }

  // The entry's tag, 0 where the layer never shows at its priority.
  u16 entry_tag(u16 entry) const {
    const u32 rk = rank[(entry >> 13) & 1];
    if (!rk) return 0;
    return (u16)(rk << kPpuRankShift | ((entry >> 10) & 7) << 8 |
                 (bpp == 8 ? 0 : region + palette_offset(bpp, entry)));
  }

  u64 char_pixels(u16 entry, u32 col, u32 row) const {
    u32 cr;
    const u32 c = tile_character(entry, col, row, wide, tall, &cr);
    return ppu_char_row(ppu, l.char_base, c, cr, bpp, entry & 0x4000);
  }

  u16 map_entry(u32 col, u32 row) const {
    return ppu_map_entry(ppu, l, wide ? col >> 4 : col >> 3, tall ? row >> 4 : row >> 3);
  }

  u16 candidate(int x) {
    u32 hofs, row;
    offsets(x, &hofs, &row);
    const u32 col = column(x, hofs);
    const u16 entry = map_entry(col, row);
    const u16 tag = entry_tag(entry);
    if (!tag) return 0;
    const u32 v = (u32)(char_pixels(entry, col, row) >> ((col & 7) * 8)) & 0xFF;
    return v ? (u16)(tag + v) : 0;
  }

  // Screen columns gx to gx + 7, gx + fine a multiple of 8: one character
  // (one 16-pixel tile in hires, every other of its columns) and one tag.
  u64 group(int gx, u16* tag) {
    u32 hofs, row;
    offsets(gx, &hofs, &row);
    const u32 col = column(gx, hofs);
    const u16 entry = map_entry(col, row);
    *tag = entry_tag(entry);
    if (!*tag) return 0;
    const u64 left = char_pixels(entry, col, row);
    if (!hires) return left;
    // Columns col, col + 2, ... col + 14: four from each of the tile's halves.
    auto every_other = [this](u64 pix) {
      u64 v = (pix >> (odd ? 8 : 0)) & 0x00FF00FF00FF00FFull;
      v = (v | v >> 8) & 0x0000FFFF0000FFFFull;
      return (v | v >> 16) & 0xFFFFFFFFull;
    };
    return every_other(left) | every_other(char_pixels(entry, col + 8, row)) << 32;
  }
};

}  // namespace

void ppu_classic_bg_pixels(Ppu* ppu, u16* out, i32 line, int layer, bool sub, int x0, int x1,
                           const u8 rank[2]) {
  const PpuRegs& r = ppu->regs;
  const int mode = r.bgmode & 7;
  const int bpp = ppu_layer_bpp(mode, layer);
  const bool hires = mode == 5 || mode == 6;
  const bool opt = mode == 2 || mode == 4 || mode == 6;
  BgColumns b;
  b.ppu = ppu;
  ppu_bg_layout(ppu, layer, bpp, &b.l);
  b.l3 = BgLayout{};
  if (opt) ppu_bg_layout(ppu, 2, 2, &b.l3);
  const bool mosaic = ppu_layer_mosaic(ppu, layer);
  const int size = (int)ppu_mosaic_size(ppu);
  int y = line;
  if (mosaic) y = line - floor_mod(line - ppu->mosaic_start_line, size);
  u32 base_row = (u32)y;
  if (hires && (r.setini & 1)) base_row = 2u * (u32)y + ((ppu->interlace_field == 0 && !mosaic) ? 1 : 0);

  if (!opt && !mosaic && !hires) {
    plain_candidates(ppu, out, b.l, base_row, mode == 0 ? (u32)layer * 32 : 0, rank, x0, x1);
    return;
  }
  b.rank = rank;
  b.mode = mode;
  b.bpp = bpp;
  b.y = y;
  b.fine = b.l.hofs & 7;
  b.base_row = base_row;
  b.col_mask = hires ? 0x7FF : 0x3FF;
  b.region = mode == 0 ? (u32)layer * 32 : 0;
  b.apply = (u16)(0x2000 << layer);
  b.hires = hires;
  b.opt = opt;
  b.mosaic = mosaic;
  b.wide = b.l.big || hires;
  b.tall = b.l.big;
  b.odd = hires && !sub && !mosaic;
  u16* o = out + kPpuLineOrigin;

  if (mosaic) {
    // Every column of a block repeats the block's first.
    for (int xm = x0 - floor_mod(x0, size); xm < x1; xm += size) {
      const u16 c = b.candidate(xm);
      const int end = xm + size < x1 ? xm + size : x1;
      for (int x = xm < x0 ? x0 : xm; x < end; x++) o[x] = c;
    }
    return;
  }
  for (int gx = x0 - floor_mod(x0 + b.fine, 8); gx < x1; gx += 8) {
    u16 tag;
    const u64 pix = b.group(gx, &tag);
    if (gx >= x0 && gx + 8 <= x1) {
      put_candidates8(o + gx, pix, tag);
      continue;
    }
    u16 t[8];
    put_candidates8(t, pix, tag);
    const int end = gx + 8 < x1 ? gx + 8 : x1;
    for (int x = gx < x0 ? x0 : gx; x < end; x++) o[x] = t[x - gx];
  }
}

// Eight columns' candidates at once where lanes are there.
template <bool EXT>
auto m7_put8(u16* o, const M7Tags& tags) {
  return [o, tags](int i, u64 p) {
#if defined(__SSE2__)
    m7_candidates8<EXT>(o + i, tags, p);
#else
    for (int k = 0; k < 8; k++) o[i + k] = m7_candidate<EXT>(tags, (u32)(p >> (8 * k)) & 0xFF);
#endif
  };
}

void ppu_classic_mode7_pixels(Ppu* ppu, u16* out, i32 line, int layer, int x0, int x1,
                              const u8 rank[2]) {
  const M7Line m = m7_line(ppu, line);
  if (x0 >= x1) return;
  const M7Tags tags = m7_tags(layer, rank);
  u16* o = out + x0 + kPpuLineOrigin;
  const int n = x1 - x0;
  if (!tags.ext && !tags.tag[0]) {
    memset(o, 0, (size_t)n * 2);
    return;
  }
  if (ppu_layer_mosaic(ppu, layer)) {
    m7_mosaic(ppu->mem.vram, o, m.outside, tags, m.a, m.c, ppu->m7_start_x, ppu->m7_start_y,
              m.flip, m.size, x0, n);
    return;
  }
  const M7Walk walk = m7_walk_from(ppu, m, x0);
  if (tags.ext) {
    m7_walk(ppu->mem.vram, m.outside, walk, n, m7_put8<true>(o, tags),
            [o, tags](int i, u32 p) { o[i] = m7_candidate<true>(tags, p); });
  } else {
    m7_walk(ppu->mem.vram, m.outside, walk, n, m7_put8<false>(o, tags),
            [o, tags](int i, u32 p) { o[i] = m7_candidate<false>(tags, p); });
  }
}

bool ppu_classic_mode7_colours(Ppu* ppu, u32* out, i32 line, int x0, int x1, const u8 rank[2],
                               const u32* colours) {
  if (!rank[0] || ppu_layer_mosaic(ppu, 0)) return false;
  const M7Line m = m7_line(ppu, line);
  if (x0 >= x1) return true;
  u32* o = out + x0;
  m7_walk(ppu->mem.vram, m.outside, m7_walk_from(ppu, m, x0), x1 - x0,
          nullptr, [o, colours](int i, u32 p) { o[i] = colours[p]; });
  return true;
}

bool ppu_classic_bg_colours(Ppu* ppu, u32* out, i32 line, int layer, int x0, int x1,
                            const u8 rank[2], const u32* colours) {
  const int mode = ppu->regs.bgmode & 7;
  if ((mode != 0 && mode != 1 && mode != 3) || ppu_layer_mosaic(ppu, layer)) return false;
  BgLayout l;
  ppu_bg_layout(ppu, layer, ppu_layer_bpp(mode, layer), &l);
  const u32 region = mode == 0 ? (u32)layer * 32 : 0;
  plain_layer(ppu, l, (u32)line, region, rank, x0, x1,
              [out, colours](int x, u64 pix, u16 tag, int n) {
                put_colours(out + x, pix, tag, n, colours);
              });
  return true;
}
