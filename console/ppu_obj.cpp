// console/ppu_obj.cpp — sprites into the OBJ line buffer, the sprite-motion
// cache, and the windows (span lists for the line renderer, a column test for
// the per-pixel renderer).
#include <cstring>

#include "console/ppu.h"
#include "console/ppu_internal.h"

namespace {

// (small, large) sprite sizes by OBSEL bits 5-7; all sprites are square.
const u8 kSpriteSizes[8][2] = {{8, 16},  {8, 32},  {8, 64},  {16, 32},
                               {16, 64}, {32, 64}, {16, 32}, {16, 32}};

// Each oam_high byte packs two bits for each of four sprites: the lower is X bit 8, the upper
// selects the large size. Sprite 5 reads byte 1, bit 3.
inline bool sprite_large(const Ppu* ppu, int index) {
  return (ppu->mem.oam_high[index >> 2] >> ((index & 3) * 2 + 1)) & 1;
}

// Packs the attribute word into bits 0-15, Y into 16-23 and the size bit into 24. X is left out on
// purpose: a sprite that only moves sideways keeps its signature.
inline u32 sprite_signature(const Ppu* ppu, int index) {
  return (u32)ppu->mem.oam[index * 2 + 1] | ((u32)(ppu->mem.oam[index * 2] >> 8) << 16) |
         ((u32)sprite_large(ppu, index) << 24);
}

// Both edges are inclusive, and a left edge past the right one matches no column.
bool window_inside(const Ppu* ppu, int which, int x) {
  int left = ppu->regs.window[which * 2], right = ppu->regs.window[which * 2 + 1];
  return left <= x && x <= right;
}

}  // namespace

int ppu_sprite_x(const Ppu* ppu, int index) {
  index &= 127;
  int x = ppu->mem.oam[index * 2] & 0xFF;
  if ((ppu->mem.oam_high[index >> 2] >> ((index & 3) * 2)) & 1) x |= 0x100;
  // The nine-bit X wraps at the end of the right margin, so a sprite starting inside that margin
  // stays positive. With extra_right 0, 504 becomes -8.
  if (x >= 256 + ppu->extra_right) x -= 512;
  return x;
}

namespace {

// Builds, for each of 256 lines, a 128-bit set of the sprites covering it, and caches each
// sprite's size for the drawing loop.
void build_sprite_table(Ppu* ppu) {
  const PpuRegs& r = ppu->regs;
  const u8* pair = kSpriteSizes[r.obsel >> 5];
  const bool obj_interlace = r.setini & 2;
  memset(ppu->sprite_lines, 0, sizeof ppu->sprite_lines);
  for (int i = 0; i < 128; i++) {
    const int size = pair[sprite_large(ppu, i)];
    ppu->sprite_size[i] = (u8)size;
    const int height = obj_interlace ? size / 2 : size;
    const int y = ppu->mem.oam[i * 2] >> 8;
    // Lines wrap at 256: a 16-line sprite at Y 250 covers 250-255 and 0-9.
    for (int k = 0; k < height; k++) ppu->sprite_lines[(y + k) & 0xFF][i >> 6] |= 1ull << (i & 63);
  }
  ppu->sprite_table_valid = 1;
  ppu->sprite_table_obsel = r.obsel;
  ppu->sprite_table_interlace = obj_interlace;
}

}  // namespace

// Returns true only if at least one sliver fell in the visible range, even if its pixels were all
// transparent. On false, obj_line must not be merged, since it may still hold an older line.
bool ppu_evaluate_sprites(Ppu* ppu, i32 line) {
  const PpuRegs& r = ppu->regs;
  const bool obj_interlace = r.setini & 2;
  // Only OBSEL and the interlace bit are compared here, so a change to sprite Y or size bits in
  // OAM reaches the table only if sprite_table_valid is cleared.
  if (!ppu->sprite_table_valid || ppu->sprite_table_obsel != r.obsel ||
      ppu->sprite_table_interlace != (u8)obj_interlace)
    build_sprite_table(ppu);
  const u64* on_line = ppu->sprite_lines[line & 0xFF];
  if (!(on_line[0] | on_line[1])) return false;
  // The OBJ buffer is read only on lines that drew a sprite, so a line
  // without sprites leaves it as it was.
  int from, to;
  ppu_visible_span(ppu, &from, &to);
  ppu_fill_line(ppu->obj_line, from, to, kPpuBackdrop);
  const int left = ppu->extra_left, right = ppu->extra_right;
  const bool limits = !(ppu->render_flags & kPpuFlagNoSpriteLimits);
  const int first = (r.oam_addr_hi & 0x80) ? (r.oam_addr_lo >> 1) : 0;

  // Sprites on the line in visiting order (from the first, wrapping).
  u8 list[128];
  int count = 0;
  for (int pass = 0; pass < 2; pass++) {
    // Pass 0 visits first to 127 and pass 1 visits 0 to first - 1, which is empty when first is 0.
    const int from = pass == 0 ? first : 0, to = pass == 0 ? 128 : first;
    for (int word = from >> 6; word < 2 && word * 64 < to; word++) {
      u64 bits = on_line[word];
      if (word * 64 < from) bits &= ~0ull << (from - word * 64);
      // The condition also keeps the shift below 64, as a shift by the full width is undefined.
      // With to = 70, word 1 keeps bits 0-5, sprites 64-69.
      if (to < word * 64 + 64) bits &= (1ull << (to - word * 64)) - 1;
      while (bits) {
        const int i = word * 64 + __builtin_ctzll(bits);
        bits &= bits - 1;
        // Sprites wholly left of the margin are dropped before the count, so they use none of the
        // 32 places.
        if (ppu_sprite_x(ppu, i) + ppu->sprite_size[i] <= -left) continue;
        if (count == 32 && limits) {
          ppu->obj_range_over = 1;
          goto listed;
        }
        list[count++] = (u8)i;
      }
    }
  }
listed:
  // Bits 0-2 of OBSEL place the first character table and bits 3-4 the distance to the second.
  // OBSEL 0x0A gives base 0x4000 and gap 0x2000, so attribute bit 0 selects 0x6000.
  const u32 name_base = (u32)(r.obsel & 7) << 13;
  const u32 name_gap = (u32)(((r.obsel >> 3) & 3) + 1) << 12;
  int slivers = 0;
  bool drew = false;
  // Last listed first, so a lower index ends up in front.
  for (int j = count - 1; j >= 0; j--) {
    const int i = list[j];
    const int size = ppu->sprite_size[i];
    const int x = ppu_sprite_x(ppu, i);
    const u16 w1 = ppu->mem.oam[i * 2 + 1];
    const u32 tile = w1 & 0xFF;
    const u32 attr = w1 >> 8;
    const bool hflip = attr & 0x40;
    u32 row = (u32)((line - (ppu->mem.oam[i * 2] >> 8)) & 0xFF);
    if (obj_interlace) row = row * 2 + (ppu->interlace_field ? 0 : 1);
    // The flip must follow the interlace doubling because it mirrors over the full size, not the
    // halved height.
    if (attr & 0x80) row = (u32)size - 1 - row;
    const u32 pal = (attr >> 1) & 7;
    const u32 prio = (attr >> 4) & 3;
    // The high byte is a priority level that ppu_merge_obj_line compares as a plain number; the
    // low byte is the colour index. Priority 2 with palette 5 gives 0xA4D0, and colour 3 makes it
    // 0xA4D3. The index peaks at 255, so adding a colour never carries into the level.
    const u16 level = (u16)((0x24 + prio * 0x40 + (pal < 4 ? 2 : 0)) << 8);
    const u16 colour_base = (u16)(level | (128 + pal * 16));
    const u32 base = name_base + ((attr & 1) ? name_gap : 0);
    const int n = size / 8;
    for (int k = 0; k < n; k++) {
      const int s = x + 8 * k;
      if (s <= -left - 8 || s >= 256 + right) continue;
      // Only slivers in the visible range count. As drawing runs from the last listed sprite,
      // hitting the limit loses the sprites listed first.
      if (++slivers > 34 && limits) {
        ppu->obj_time_over = 1;
        return drew;
      }
      drew = true;
      u32 column = (u32)(hflip ? n - 1 - k : k);
      // The column wraps within a row of 16 characters: tile 0x1F plus column 1 gives 0x10.
      u32 character = ((tile & 0xF0) + (row >> 3) * 16) | ((tile + column) & 0x0F);
      u64 pix = ppu_char_row(ppu, base, character, row & 7, 4, hflip);
      if (!pix) continue;
      const int first = s + kPpuLineOrigin;
      // The eight-pixel write needs all its entries inside the buffer; a sliver crossing either
      // end goes pixel by pixel below.
      if (first >= 0 && first + 8 <= kPpuLineEntries) {
        ppu_put_opaque8(ppu->obj_line + first, pix, colour_base);
        continue;
      }
      for (int p = 0; p < 8; p++, pix >>= 8) {
        u32 c = (u32)(pix & 0xFF);
        int idx = first + p;
        if (c && idx >= 0 && idx < kPpuLineEntries) ppu->obj_line[idx] = (u16)(colour_base + c);
      }
    }
  }
  return drew;
}

// Rescans the sprites once per frame, taking a line number lower than the last one as the start of
// a new frame. Other calls just record the line.
void ppu_update_sprite_motion(Ppu* ppu, i32 line) {
  i16 last = ppu->motion_last_line;
  if (!ppu->motion_restart && last >= 0 && line >= last && (line != 0 || last == 0)) {
    ppu->motion_last_line = (i16)line;
    return;
  }
  ppu->motion_last_line = (i16)line;
  if (ppu->motion_restart) {
    // Clearing the seen bits is enough, since motion_x and motion_sig are read only for a sprite
    // whose bit is set.
    memset(ppu->motion_seen, 0, sizeof ppu->motion_seen);
    ppu->motion_restart = 0;
  }
  for (int i = 0; i < 128; i++) {
    int x = ppu_sprite_x(ppu, i);
    u32 sig = sprite_signature(ppu, i);
    u8 bit = (u8)(1 << (i & 7));
    if ((ppu->motion_seen[i >> 3] & bit) && ppu->motion_sig[i] == sig) {
      int dx = x - ppu->motion_x[i];
      if (dx < 0) dx = -dx;
      // A move of 1 to 31 pixels refreshes the counter to 4. Standing still or a larger jump, such
      // as an X wrap, lowers it by one, so motion is forgotten after four such scans; a changed
      // signature clears it at once.
      if (dx >= 1 && dx <= 31) {
        ppu->motion_stable[i] = 4;
      } else if (ppu->motion_stable[i]) {
        ppu->motion_stable[i]--;
      }
    } else {
      ppu->motion_stable[i] = 0;
      ppu->motion_seen[i >> 3] |= bit;
    }
    ppu->motion_x[i] = (i16)x;
    ppu->motion_sig[i] = sig;
  }
}

// ---------------------------------------------------------------------------
// Windows.

int ppu_window_test(const Ppu* ppu, int layer, int x) {
  u32 nibble = (ppu->regs.windowsel >> (4 * layer)) & 15;
  bool w1 = nibble & 2, w2 = nibble & 8;
  // Columns outside 0-255 return 0 even for an inverted window, whereas ppu_window_spans applies
  // the inversion in the margins too.
  if ((!w1 && !w2) || x < 0 || x > 255) return 0;
  bool in1 = w1 && (window_inside(ppu, 0, x) != ((nibble & 1) != 0));
  bool in2 = w2 && (window_inside(ppu, 1, x) != ((nibble & 4) != 0));
  if (!w1) return in2;
  if (!w2) return in1;
  switch ((ppu->regs.wbgobjlog >> (2 * layer)) & 3) {
    case 0: return in1 || in2;
    case 1: return in1 && in2;
    case 2: return in1 != in2;
    default: return in1 == in2;
  }
}

// Splits [-left, 256 + right) at the window edges; bit s of inside tells whether span s, from
// edge[s] to edge[s + 1], is in the window. Window 1 at 50-100 without margins gives edges 0, 50,
// 101, 256 and inside = 2.
void ppu_window_spans(PpuSpans* out, const Ppu* ppu, int layer, int, int left, int right) {
  const int lo = -left, hi = 256 + right;
  u32 nibble = (ppu->regs.windowsel >> (4 * layer)) & 15;
  bool en[2] = {(nibble & 2) != 0, (nibble & 8) != 0};
  bool inv[2] = {(nibble & 1) != 0, (nibble & 4) != 0};
  out->edge[0] = (i16)lo;
  out->edge[1] = (i16)hi;
  out->count = 1;
  out->inside = 0;
  if (!en[0] && !en[1]) return;

  // Each enabled window as a half-open range [a, b); an empty range when its
  // left edge is past its right edge. Edges at the screen border continue into
  // the margins.
  int a[2], b[2];
  for (int w = 0; w < 2; w++) {
    int l = ppu->regs.window[w * 2], r = ppu->regs.window[w * 2 + 1];
    if (l > r) {
      a[w] = b[w] = lo;
      continue;
    }
    if (left || right) {
      if (l == 0) l = lo;
      if (r == 255) r = hi - 1;
    }
    a[w] = l;
    b[w] = r + 1;
  }
  // Two borders plus two edges per window make at most six edges, hence five spans, which fit the
  // eight-bit mask.
  int edges[6] = {lo, hi, lo, lo, lo, lo};
  int n = 2;
  for (int w = 0; w < 2; w++) {
    if (!en[w]) continue;
    edges[n++] = a[w];
    edges[n++] = b[w];
  }
  // Sort, clamp into [lo, hi] and drop duplicates.
  for (int i = 0; i < n; i++) edges[i] = edges[i] < lo ? lo : edges[i] > hi ? hi : edges[i];
  for (int i = 1; i < n; i++)
    for (int j = i; j > 0 && edges[j] < edges[j - 1]; j--) {
      int t = edges[j];
      edges[j] = edges[j - 1];
      edges[j - 1] = t;
    }
  int m = 0;
  for (int i = 0; i < n; i++)
    if (m == 0 || edges[i] != edges[m - 1]) edges[m++] = edges[i];

  const u32 logic = (ppu->regs.wbgobjlog >> (2 * layer)) & 3;
  out->count = (u8)(m - 1);
  out->inside = 0;
  for (int s = 0; s < m - 1; s++) {
    out->edge[s] = (i16)edges[s];
    // No enabled window has an edge within a span, so its first column decides for all of it.
    int x = edges[s];
    bool in[2];
    for (int w = 0; w < 2; w++) in[w] = (x >= a[w] && x < b[w]) != inv[w];
    bool inside;
    if (!en[1]) {
      inside = in[0];
    } else if (!en[0]) {
      inside = in[1];
    } else {
      switch (logic) {
        case 0: inside = in[0] || in[1]; break;
        case 1: inside = in[0] && in[1]; break;
        case 2: inside = in[0] != in[1]; break;
        default: inside = in[0] == in[1]; break;
      }
    }
    if (inside) out->inside |= (u8)(1 << s);
  }
  out->edge[m - 1] = (i16)edges[m - 1];
}

// Spans inside the window are masked: dst keeps what it had there, in copy mode too.
void ppu_merge_obj_line(Ppu* ppu, i32 line, int screen, bool copy) {
  int left, right;
  ppu_layer_extent(ppu, 4, &left, &right);
  u16* dst = screen ? ppu->sub_line : ppu->main_line;
  u8 windowed = (screen ? ppu->regs.tsw : ppu->regs.tmw) & 0x10;
  PpuSpans spans;
  if (windowed) {
    ppu_window_spans(&spans, ppu, 4, line, left, right);
  } else {
    spans.edge[0] = (i16)-left;
    spans.edge[1] = (i16)(256 + right);
    spans.count = 1;
    spans.inside = 0;
  }
  for (int s = 0; s < spans.count; s++) {
    if (spans.inside & (1 << s)) continue;
    int a = spans.edge[s] + kPpuLineOrigin, b = spans.edge[s + 1] + kPpuLineOrigin;
    if (copy) {
      memcpy(dst + a, ppu->obj_line + a, (size_t)(b - a) * 2);
    } else {
      // The larger value wins, so the level in the high byte decides first, and a tie keeps dst.
      for (int i = a; i < b; i++)
        if (ppu->obj_line[i] > dst[i]) dst[i] = ppu->obj_line[i];
    }
  }
}
