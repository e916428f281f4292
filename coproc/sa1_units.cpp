// coproc/sa1_units.cpp — the SA-1's units: the H/V timer, normal DMA, the
// two kinds of character conversion, the arithmetic unit and the
// variable-length bit reader.
#include <algorithm>
#include <cstring>

#include "coproc/sa1.h"

namespace {

// Runs each SA-1 unit straight on the chip's byte-wide register file. A unit takes its settings
// from the registers, does its whole job in one call, and leaves its outcome in the registers,
// I-RAM or BW-RAM, with completion shown by flag bytes. Multi-byte registers are put together low
// byte first by the small helpers, so register offsets double as the saved layout. Normal DMA also
// adds its duration to the wait cycles, and both character converters share the DMA destination
// register.
inline u8 reg(const Sa1* s, u32 offset) { return s->regs[offset]; }
inline u16 reg16(const Sa1* s, u32 offset) { return static_cast<u16>(s->regs[offset] | s->regs[offset + 1] << 8); }
inline u32 reg24(const Sa1* s, u32 offset) {
  return s->regs[offset] | s->regs[offset + 1] << 8 | s->regs[offset + 2] << 16;
}
inline void put16(Sa1* s, u32 offset, u16 v) {
  s->regs[offset] = static_cast<u8>(v);
  s->regs[offset + 1] = static_cast<u8>(v >> 8);
}
inline void put24(Sa1* s, u32 offset, u32 v) {
  s->regs[offset] = static_cast<u8>(v);
  s->regs[offset + 1] = static_cast<u8>(v >> 8);
  s->regs[offset + 2] = static_cast<u8>(v >> 16);
}
// Copies all eight bytes in host byte order, filling offsets 96 to 103; the overflow flag at 104
// is left alone.
inline void put_result(Sa1* s, u64 v) { memcpy(s->regs + kSa1RegResult, &v, sizeof v); }
inline u64 result(const Sa1* s) {
  u64 v;
  memcpy(&v, s->regs + kSa1RegResult, sizeof v);
  return v;
}

// The mask is only right for powers of two, hence the modulo for other sizes: 0x41234 in 0x40000
// bytes gives 0x1234. Size 0 would return the offset unwrapped, so callers check for empty memory
// first.
inline u32 wrap(u32 offset, u32 size) { return (size & (size - 1)) == 0 ? offset & (size - 1) : offset % size; }
inline bool has_bwram(const Sa1* s) { return s->bwram && s->bwram_size; }
inline u8 bwram_at(const Sa1* s, u32 offset) { return has_bwram(s) ? s->bwram[wrap(offset, s->bwram_size)] : s->open_bus; }

// The next line after v, as the counter's mode wraps it.
u16 next_line(u16 v, bool linear) {
  if (linear) return static_cast<u16>((v + 1) & 0x1FF);
  // Testing with >= also brings back to 0 a line number above 261 left over from linear mode.
  return v + 1 >= 262 ? 0 : static_cast<u16>(v + 1);
}

}  // namespace

// One master cycle at a time in effect, but walked a line segment at a time:
// within a line only the H compare position can match, and H reaches 0 (the
// only position a V-only compare matches) only by wrapping.
void sa1_timer_advance(Sa1* s, u64 n) {
  const bool linear = reg(s, kSa1RegTimerLinear);
  const bool h_on = reg(s, kSa1RegTimerHOn), v_on = reg(s, kSa1RegTimerVOn);
  const u32 limit = linear ? 2048 : 1364;
  // H compare counts in steps of four master cycles: a register value of 10 matches at position
  // 40. A product at or past the limit can't match in this mode.
  const u32 h_match = 4u * reg16(s, kSa1RegHCompare);
  const u32 v_match = reg16(s, kSa1RegVCompare);
  const bool timed = h_on || v_on;
  // The strict comparison keeps the counter below the limit; a step that lands on the limit has to
  // go through the wrap below.
  if (!timed && s->h_counter + n < limit) {  // the common step: within the line
    s->h_counter += static_cast<u32>(n);
    return;
  }
  // The position (h, v) after one increment matches.
  auto matches = [&](u32 h, u16 v) {
    if (h_on) return h == h_match && (!v_on || v == v_match);
    return v_on && h == 0 && v == v_match;
  };
  while (n) {
    u32 h = s->h_counter;
    if (h + 1 < limit) {
      // Steps that stay on this line: h + 1 .. h + run.
      const u64 run = std::min<u64>(n, limit - 1 - h);
      // The current position is excluded because the step that reached it has already been tested.
      // With h = 1360, a limit of 1364 and n = 10, run is 3, the next step wraps, and the last 6
      // end at h = 6.
      if (h_on && h_match > h && h_match <= h + run && (!v_on || s->v_counter == v_match))
        s->regs[kSa1RegTimerFlag] = 1;
      s->h_counter = static_cast<u32>(h + run);
      n -= run;
      if (!n) break;
    }
    // The step that wraps the line (also from a position past the line's end,
    // left by a change of mode).
    s->h_counter = 0;
    // The line moves on before the test, so a compare at H 0 sees the new line's number.
    s->v_counter = next_line(s->v_counter, linear);
    n--;
    if (timed && matches(0, s->v_counter)) s->regs[kSa1RegTimerFlag] = 1;
    // Whole lines at once while no compare is on.
    if (!timed && n >= limit) {
      const u64 lines = n / limit;
      n -= lines * limit;
      if (linear)
        s->v_counter = static_cast<u16>((s->v_counter + lines) & 0x1FF);
      else
        s->v_counter = static_cast<u16>((s->v_counter + lines) % 262);
    }
  }
}

void sa1_normal_dma(Sa1* s) {
  u32 count = reg16(s, kSa1RegDmaCount);
  // A count of zero means 65536 bytes; since the count ends at zero, running again without a new
  // one moves that many.
  if (!count) count = 0x10000;
  const u8 source = reg(s, kSa1RegDmaSource);
  const bool to_bwram = reg(s, kSa1RegDmaDest);
  const u32 cost = (source == 0 && !to_bwram) ? 1 : 2;
  u32 from = reg24(s, kSa1RegDmaSourceAddress), to = reg24(s, kSa1RegDmaDestAddress);
  for (u32 i = 0; i < count; i++) {
    u8 v;
    switch (source) {
      case 0: v = sa1_read_mapped(s, static_cast<u8>(from >> 16), static_cast<u16>(from), s->open_bus); break;
      case 1: v = bwram_at(s, from); break;
      case 2: v = s->iram[from & 0x7FF]; break;
      default: v = s->open_bus; break;
    }
    // BW-RAM goes through the protected write, so its write protection is applied there and not in
    // this loop.
    if (to_bwram)
      sa1_protected_write(s, to, v);
    else
      s->iram[to & 0x7FF] = v;  // the I-RAM write enables do not apply
    from = (from + 1) & 0xFFFFFF;
    to = (to + 1) & 0xFFFFFF;
    s->wait_cycles += cost;
  }
  // The addresses are left just past the last byte, so a following transfer can carry on from
  // them.
  put24(s, kSa1RegDmaSourceAddress, from);
  put24(s, kSa1RegDmaDestAddress, to);
  put16(s, kSa1RegDmaCount, 0);
  s->regs[kSa1RegDmaFlag] = 1;
}

// Reading a character's first byte converts the whole character into I-RAM; the other bytes are
// then served from there. The destination doesn't depend on the character number, so each
// conversion replaces the last, and a read that starts mid-character returns whatever is already
// in I-RAM.
u8 sa1_char_convert(Sa1* s, u32 o) {
  static constexpr u32 kPlanes[3] = {8, 4, 2};
  const u32 depth = reg(s, kSa1RegColourDepth) > 2 ? 2 : reg(s, kSa1RegColourDepth);
  const u32 planes = kPlanes[depth];
  const u32 size = planes * 8;
  const u32 within = o & (size - 1);
  const u32 destination = reg24(s, kSa1RegDmaDestAddress);
  if (within == 0) {
    const u32 source = reg24(s, kSa1RegDmaSourceAddress);
    // Character number counted from the source. With 4 planes, 32 characters a line and a distance
    // of 1120 bytes, n is 35: column 3, row 1, so the start is source + 12 + 1024.
    const u32 n = (has_bwram(s) ? wrap(o - source, s->bwram_size) : 0) / size;
    const u32 per_line = 1u << (reg(s, kSa1RegCharsPerLine) > 5 ? 5 : reg(s, kSa1RegCharsPerLine));
    const u32 column = n % per_line, row = n / per_line;
    const u32 stride = planes * per_line;
    const u32 start = source + column * planes + row * stride * 8;
    for (u32 r = 0; r < 8; r++) {
      u64 line = 0;
      for (u32 b = 0; b < planes; b++) line |= static_cast<u64>(bwram_at(s, start + r * stride + b)) << (8 * b);
      u8 plane[8] = {};
      for (u32 p = 0; p < 8; p++) {
        // The leftmost pixel sits in the lowest bits of the bitmap line but goes to bit 7 of each
        // plane byte. A first pixel of 5 sets bit 7 in planes 0 and 2.
        const u32 group = static_cast<u32>(line >> (p * planes)) & ((1u << planes) - 1);
        for (u32 k = 0; k < planes; k++) plane[k] = static_cast<u8>(plane[k] | ((group >> k) & 1) << (7 - p));
      }
      // Planes are stored in pairs, two bytes a row, with each next pair 16 bytes on: row 3 of
      // plane 2 lands at byte 22.
      for (u32 k = 0; k < planes; k++) s->iram[(destination + 2 * r + (k & 1) + (k >> 1) * 16) & 0x7FF] = plane[k];
    }
  }
  return s->iram[(destination + within) & 0x7FF];
}

// Converts eight pixels, one per bitmap register, into one row of a character. Sixteen rows fill
// two neighbouring characters in I-RAM before the row counter returns to 0.
void sa1_char_convert_row(Sa1* s) {
  static constexpr u32 kPlanes[3] = {8, 4, 2};
  const u32 depth = reg(s, kSa1RegColourDepth) > 2 ? 2 : reg(s, kSa1RegColourDepth);
  const u32 planes = kPlanes[depth];
  const u32 row = s->conversion_row & 15;
  const u32 half = 8 * (row & 1);
  // The destination is aligned to the size of both characters (128, 64 or 32 bytes). With 4
  // planes, row 11 is row 3 of the second character: 32 + 6 = 38 bytes in.
  const u32 base = (reg24(s, kSa1RegDmaDestAddress) & ~((1u << (7 - depth)) - 1)) + (row & 8) * planes + (row & 7) * 2;
  for (u32 k = 0; k < planes; k++) {
    u8 byte = 0;
    for (u32 j = 0; j < 8; j++)
      byte = static_cast<u8>(byte | ((reg(s, kSa1RegBitmapRegs + half + j) >> k) & 1) << (7 - j));
    s->iram[(base + (k & 1) + (k & 6) * 8) & 0x7FF] = byte;
  }
  s->conversion_row = static_cast<u8>((row + 1) & 15);
}

void sa1_arithmetic(Sa1* s) {
  const i16 a = static_cast<i16>(reg16(s, kSa1RegMultiplicand));
  const u16 b = reg16(s, kSa1RegMultiplier);
  if (reg(s, kSa1RegCumulative)) {
    // The signed product is widened to 64 bits before the addition, so a sum below zero has its
    // top bits set and raises the overflow flag as well.
    const u64 sum = result(s) + static_cast<u64>(static_cast<i64>(static_cast<i32>(a) * static_cast<i16>(b)));
    s->regs[kSa1RegOverflow] = (sum >> 40) != 0;
    put_result(s, sum & 0xFFFFFFFFFFull);
    put16(s, kSa1RegMultiplier, 0);
  } else if (reg(s, kSa1RegDivide)) {
    if (b == 0) {
      put_result(s, 0);
    } else {
      // The remainder is never negative: -7 / 2 gives -4 remainder 1.
      i32 remainder = a % static_cast<i32>(b);
      if (remainder < 0) remainder += b;
      const i32 quotient = (a - remainder) / static_cast<i32>(b);
      // The quotient fills the low 16 bits and the remainder the next 16: -7 / 2 is stored as
      // 0x0001FFFC.
      put_result(s, static_cast<u64>(static_cast<u32>(remainder) << 16 | (static_cast<u32>(quotient) & 0xFFFF)));
    }
    put16(s, kSa1RegMultiplicand, 0);
    put16(s, kSa1RegMultiplier, 0);
  } else {
    const i32 product = static_cast<i32>(a) * static_cast<i16>(b);
    // Going through u32 keeps the upper four bytes zero: 2 * -3 is stored as 0xFFFFFFFA.
    put_result(s, static_cast<u32>(product));
    put16(s, kSa1RegMultiplier, 0);
  }
}

u8 sa1_varlen_rom_byte(Sa1* s, u32 address) {
  const u8 bank = static_cast<u8>(address >> 16);
  const u16 offset = static_cast<u16>(address);
  if ((!(bank & 0x40) && (offset & 0x8000)) || bank >= 0xC0) {
    // The ROM view without substitution; no ROM reads $FF.
    if (!s->rom || !s->rom_size) return 0xFF;
    u32 linear;
    if (bank >= 0xC0) {
      // Banks $C0 and up use the block register whatever the map flag says.
      linear = reg(s, kSa1RegBlocks + ((bank >> 4) & 3)) * 0x100000u + (address & 0xFFFFF);
    } else {
      linear = bank < 0x80 ? bank * 0x8000u + (offset & 0x7FFF) : 0x200000u + (bank & 0x3F) * 0x8000u + (offset & 0x7FFF);
      const u32 block = (linear >> 20) & 3;
      // The lower banks keep their fixed place unless the flag is set. $21:9000 is 0x109000, in
      // block 1; with the flag set and block register 3 it becomes 0x309000.
      if (reg(s, kSa1RegMapFlags + block)) linear = reg(s, kSa1RegBlocks + block) * 0x100000u + (linear & 0xFFFFF);
    }
    return s->rom[wrap(linear, s->rom_size)];
  }
  if (!(bank & 0x40)) {
    if (offset >= 0x6000 && offset <= 0x7FFF)
      return bwram_at(s, reg(s, kSa1RegMainBwramBlock) * 0x2000u + (offset & 0x1FFF));
    if (offset <= 0x07FF || (offset >= 0x3000 && offset <= 0x37FF)) return s->iram[offset & 0x7FF];
    return 0xFF;
  }
  if (bank <= 0x4F) return bwram_at(s, static_cast<u32>(bank & 0xF) << 16 | offset);
  return 0xFF;
}

void sa1_varlen_advance(Sa1* s, u32 bits) {
  // From bit offset 5, advancing 12 bits gives 17: two bytes on, bit offset 1.
  const u32 sum = bits + (reg(s, kSa1RegBitOffset) & 7);
  put24(s, kSa1RegBitReaderAddress, (reg24(s, kSa1RegBitReaderAddress) + sum / 8) & 0xFFFFFF);
  s->regs[kSa1RegBitOffset] = static_cast<u8>(sum % 8);
}

u8 sa1_varlen_read(Sa1* s, bool high) {
  const u32 address = reg24(s, kSa1RegBitReaderAddress);
  // Three bytes are needed because a shift of up to 7 must still leave 16 valid bits.
  const u32 window = (sa1_varlen_rom_byte(s, address) | sa1_varlen_rom_byte(s, (address + 1) & 0xFFFFFF) << 8 |
                      sa1_varlen_rom_byte(s, (address + 2) & 0xFFFFFF) << 16) >>
                     (reg(s, kSa1RegBitOffset) & 7);
  if (!high) return static_cast<u8>(window);
  // Only the high read advances, so the low byte has to be read first. The window was built
  // beforehand, so the value returned belongs to the old position.
  if (reg(s, kSa1RegBitReaderAuto)) sa1_varlen_advance(s, reg(s, kSa1RegBitReaderWidth));
  return static_cast<u8>(window >> 8);
}
