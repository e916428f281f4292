// coproc/gsu_exec.cpp — the SuperFX instruction set.
//
// One opcode byte means up to four instructions, chosen by the ALT1 and ALT2
// prefix bits; WITH, TO and FROM pick the source and destination registers.
#include "coproc/gsu.h"

namespace {

// Names the source through sreg, which done() puts back to 0, so an instruction with no WITH or
// FROM before it reads R0.
inline u16 rs(const Gsu* g) { return g->r[g->sreg & 15].value; }

// Raises `written` along with the value, even when the value does not change. A register set by
// plain assignment to `value` would miss that mark.
inline void write(Gsu* g, u32 n, u16 value) {
  g->r[n & 15].value = value;
  g->r[n & 15].written = 1;
}

inline void write_rd(Gsu* g, u16 value) { write(g, g->dreg, value); }

// The masked tests passed as `on` become bool first, so a high bit such as 0x8000 still counts as
// true.
inline void set_flag(Gsu* g, u16 flag, bool on) {
  g->sfr = static_cast<u16>(on ? g->sfr | flag : g->sfr & ~flag);
}

// Judges a full 16-bit result. LOB, HIB, RPIX, MERGE and the long multiply look at other bits and
// set S and Z themselves.
inline void set_sz(Gsu* g, u16 result) {
  set_flag(g, kSfrS, result & 0x8000);
  set_flag(g, kSfrZ, result == 0);
}

// Ends an instruction: the prefixes and register choices fall back.
inline void done(Gsu* g) {
  // The prefix opcodes return without coming here, which is how their choice lasts until the next
  // instruction that does work.
  g->sfr &= static_cast<u16>(~(kSfrB | kSfrAlt1 | kSfrAlt2));
  g->sreg = 0;
  g->dreg = 0;
}

void colour_filter(Gsu* g, u8 value) {
  // Bit 2 wins when bits 2 and 3 are both set. With colr 0xA5 and value 0x3C, bit 2 gives 0xA3,
  // bit 3 alone gives 0xAC, and neither gives 0x3C.
  if (g->por & 0x04)
    g->colr = static_cast<u8>((g->colr & 0xF0) | (value >> 4));
  else if (g->por & 0x08)
    g->colr = static_cast<u8>((g->colr & 0xF0) | (value & 0x0F));
  else
    g->colr = value;
}

void wait_rom_buffer(Gsu* g) {
  // Callers spend the remaining countdown here before they use rom_buffer_data or change rombr.
  if (g->rom_buffer_countdown) gsu_wait(g, g->rom_buffer_countdown);
}

void store_word(Gsu* g, u16 address, u16 value) {
  gsu_store_ram_byte(g, address, static_cast<u8>(value));
  // The high byte goes to the other half of the even-aligned pair, not to address + 1: a word
  // stored at 0x1001 has its low byte at 0x1001 and its high byte at 0x1000.
  gsu_store_ram_byte(g, static_cast<u16>(address ^ 1), static_cast<u8>(value >> 8));
}

u16 load_word(Gsu* g, u16 address) {
  // Read in its own statement because C++ does not fix the order in which the two operands of |
  // are evaluated.
  const u8 lo = gsu_load_ram_byte(g, address);
  return static_cast<u16>(lo | gsu_load_ram_byte(g, static_cast<u16>(address ^ 1)) << 8);
}

// The colour a PLOT draws at a pixel whose dither parity is `odd`, or -1
// when the pixel is transparent.
int plot_colour(const Gsu* g, bool odd) {
  const bool eight_bit = (g->scmr & 3) == 3;
  // The dithered choice comes first: transparency is judged on the colour
  // actually drawn, so dither never mixes transparent and drawn pixels.
  u8 colour = g->colr;
  // With colr 0xA3, an even pixel draws 0x03 and an odd one 0x0A. Eight-bit mode needs the whole
  // byte for one colour, so it is not dithered.
  if ((g->por & 0x02) && !eight_bit) colour = odd ? static_cast<u8>(g->colr >> 4) : g->colr & 0x0F;
  // With por bit 0 set the test is skipped, and colour 0 is drawn like the rest.
  if (!(g->por & 0x01)) {
    // Colour 0x30 is transparent where only the low nibble is judged, but is drawn in eight-bit
    // mode while por bit 3 is clear.
    const u8 test = eight_bit ? ((g->por & 0x08) ? colour & 0x0F : colour) : colour & 0x0F;
    if (test == 0) return -1;
  }
  return colour;
}

void plot(Gsu* g) {
  // The position is the low byte of R1 and R2, while R1 itself counts in 16 bits: at 0x00FF the
  // plot lands in column 255, R1 becomes 0x0100, and the next plot is in column 0.
  const u8 x = static_cast<u8>(g->r[1].value), y = static_cast<u8>(g->r[2].value);
  const int colour = plot_colour(g, (x ^ y) & 1);
  if (colour >= 0) gsu_pixel_plot(g, x, y, static_cast<u8>(colour));
  // R1 steps for a transparent pixel too, so a run of PLOTs keeps its place in the row.
  write(g, 1, static_cast<u16>(g->r[1].value + 1));
}

void set_pixel_result(Gsu* g, u16 result) {
  write_rd(g, result);
  set_flag(g, kSfrS, false);
  set_flag(g, kSfrZ, result == 0);
}

void rpix(Gsu* g) {
  // Plotted pixels may still sit in the two caches; they have to go out before the read, or RPIX
  // would return the older picture.
  gsu_pixel_cache_flush(g, &g->pixel_cache[1]);
  gsu_pixel_cache_flush(g, &g->pixel_cache[0]);
  set_pixel_result(g, gsu_read_pixel(g, static_cast<u8>(g->r[1].value), static_cast<u8>(g->r[2].value), true));
}

// A widescreen replay plots into the side buffers, whose columns go past
// 255: the whole of R1 and R2 is the position.
i32 side_index(const Gsu* g) {
  const u32 x = g->r[1].value, y = g->r[2].value;
  // Without the width test, a column past the right edge would land at the start of the next row.
  if (x >= g->capture.width || y >= g->capture.rows) return -1;
  const u32 i = y * g->capture.width + x;
  // Width times rows may exceed the buffer, so the index is checked as well. At width 300,
  // position (10, 2) gives 610.
  return i < kGsuSideBufferSize ? static_cast<i32>(i) : -1;
}

void side_plot(Gsu* g) {
  // Only the parity of extra_columns matters. With 7 extra columns, column 10 was column 3 in the
  // narrow picture, and 10 ^ 7 is odd just as 3 is.
  const u32 x = g->r[1].value, y = g->r[2].value;
  // The extra columns shift the picture: the dither follows the column the
  // pixel had in the narrow picture.
  const int colour = plot_colour(g, (x ^ y ^ g->capture.extra_columns) & 1);
  const i32 i = side_index(g);
  // A pixel outside the buffers is dropped, yet R1 still steps below, as in plot().
  if (colour >= 0 && i >= 0) {
    if (g->side_colour) g->side_colour[i] = static_cast<u8>(colour);
    // Colour 0, which gets this far when the transparency test is off, is stored as a colour but
    // marked as not covered.
    if (g->side_coverage) g->side_coverage[i] = colour != 0;
  }
  write(g, 1, static_cast<u16>(g->r[1].value + 1));
}

void side_rpix(Gsu* g) {
  // A position outside the buffers, or a missing colour buffer, reads as 0 and so sets Z.
  const i32 i = side_index(g);
  set_pixel_result(g, (i >= 0 && g->side_colour) ? g->side_colour[i] : 0);
}

void branch(Gsu* g, bool taken) {
  // The displacement byte is taken from the pipe even when the branch is not taken; otherwise it
  // would run as the next opcode. It is signed: 0xFE means -2, counted from R15 as it stands after
  // the fetch.
  const i8 displacement = static_cast<i8>(gsu_pipe(g));
  if (taken) write(g, 15, static_cast<u16>(g->r[15].value + displacement));
}

void add(Gsu* g, u16 operand, bool with_carry) {
  const u32 a = rs(g);
  // Kept in 32 bits so that the carry out survives in bit 16: 0xFFFF + 1 gives 0x10000, which sets
  // Cy and stores 0. The old carry is read here, before Cy is overwritten.
  const u32 sum = a + operand + ((with_carry && (g->sfr & kSfrCy)) ? 1 : 0);
  // Overflow means that the operands agree in sign and the sum does not, as in 0x7FFF + 1 =
  // 0x8000.
  set_flag(g, kSfrOv, (~(a ^ operand) & (operand ^ sum)) & 0x8000);
  set_flag(g, kSfrCy, sum > 0xFFFF);
  write_rd(g, static_cast<u16>(sum));
  set_sz(g, static_cast<u16>(sum));
}

void subtract(Gsu* g, u16 operand, bool with_borrow, bool store) {
  const i32 a = rs(g);
  // Cy works as "no borrow": a clear Cy takes one more away. 3 - 5 gives -2, which clears Cy, sets
  // S and stores 0xFFFE.
  const i32 diff = a - operand - ((with_borrow && !(g->sfr & kSfrCy)) ? 1 : 0);
  // Overflow means that the operands differ in sign and the result's sign differs from the first
  // one's, as in 0x8000 - 1 = 0x7FFF.
  set_flag(g, kSfrOv, ((a ^ diff) & (operand ^ a)) & 0x8000);
  set_flag(g, kSfrCy, diff >= 0);
  set_flag(g, kSfrS, diff & 0x8000);
  set_flag(g, kSfrZ, (diff & 0xFFFF) == 0);
  if (store) write_rd(g, static_cast<u16>(diff));
}

void multiply_cost(Gsu* g) {
  // Cfgr bit 5 makes the short multiply free of extra waiting; otherwise clsr bit 0 halves the
  // wait.
  if (!(g->cfgr & 0x20)) gsu_wait(g, (g->clsr & 1) ? 1 : 2);
}

void long_multiply(Gsu* g, bool lmult) {
  const i32 p = static_cast<i32>(static_cast<i16>(rs(g))) * static_cast<i16>(g->r[6].value);
  // R4 is written before the destination, so if the destination is also R4 the high half is what
  // stays.
  if (lmult) write(g, 4, static_cast<u16>(p));
  write_rd(g, static_cast<u16>(static_cast<u32>(p) >> 16));
  set_flag(g, kSfrS, static_cast<u32>(p) & 0x80000000u);
  // Z judges the high half alone: 2 * 3 sets it although the low half is 6. Cy takes bit 15, the
  // top bit of the low half, which FMULT drops.
  set_flag(g, kSfrZ, (static_cast<u32>(p) >> 16) == 0);
  set_flag(g, kSfrCy, p & 0x8000);
  u32 cost = (g->cfgr & 0x20) ? 3 : 7;
  if (!(g->clsr & 1)) cost *= 2;
  gsu_wait(g, cost);
}

// The instruction set; with kSide, PLOT and RPIX work on the side buffers
// (a widescreen replay's copy, which always plots there). Two instances keep
// the plain one free of any test for it.
template <bool kSide>
inline void execute(Gsu* g, u8 op) {
  const u32 n = op & 15;
  // ALT1 counts 1 and ALT2 counts 2, so mode 3 means both prefixes.
  const u32 mode = ((g->sfr & kSfrAlt2) ? 2u : 0u) | ((g->sfr & kSfrAlt1) ? 1u : 0u);
  const bool alt1 = mode & 1, alt2 = mode & 2;
  switch (op >> 4) {
    case 0x0:
      switch (n) {
        case 0x0:  // STOP
          g->sfr &= static_cast<u16>(~kSfrGo);
          if (!(g->cfgr & 0x80)) {
            g->sfr |= kSfrIrq;
            g->irq_line = 1;
          }
          gsu_log_stop(g);
          // Leaves $01, the NOP opcode, in the pipeline.
          g->pipeline = 1;
          g->breakpoint_address = 0xFFFFFFFFu;
          done(g);
          if (g->replay_mode) gsu_replay_stop(g);
          return;
        case 0x1: done(g); return;  // NOP
        case 0x2:                   // CACHE
          // A CACHE within the same 16-byte line keeps what is cached; the cache is emptied only
          // when the base moves.
          if (g->cbr != (g->r[15].value & 0xFFF0)) {
            g->cbr = g->r[15].value & 0xFFF0;
            gsu_invalidate_cache(g);
          }
          done(g);
          return;
        case 0x3: {  // LSR
          const u16 v = rs(g);
          set_flag(g, kSfrCy, v & 1);
          write_rd(g, static_cast<u16>(v >> 1));
          set_flag(g, kSfrS, false);
          set_flag(g, kSfrZ, (v >> 1) == 0);
          done(g);
          return;
        }
        case 0x4: {  // ROL
          const u16 v = rs(g);
          // Takes the old carry in before the next line replaces it with bit 15.
          const u16 r = static_cast<u16>(v << 1 | ((g->sfr & kSfrCy) ? 1 : 0));
          set_flag(g, kSfrCy, v & 0x8000);
          write_rd(g, r);
          set_sz(g, r);
          done(g);
          return;
        }
        // Branches return without done(), so prefixes and register choices carry over to the
        // instruction that follows.
        case 0x5: branch(g, true); return;
        // The negations turn two different flag bits into plain true or false, so that S and Ov
        // can be compared.
        case 0x6: branch(g, !(g->sfr & kSfrS) == !(g->sfr & kSfrOv)); return;
        case 0x7: branch(g, !(g->sfr & kSfrS) != !(g->sfr & kSfrOv)); return;
        case 0x8: branch(g, !(g->sfr & kSfrZ)); return;
        case 0x9: branch(g, g->sfr & kSfrZ); return;
        case 0xA: branch(g, !(g->sfr & kSfrS)); return;
        case 0xB: branch(g, g->sfr & kSfrS); return;
        case 0xC: branch(g, !(g->sfr & kSfrCy)); return;
        case 0xD: branch(g, g->sfr & kSfrCy); return;
        case 0xE: branch(g, !(g->sfr & kSfrOv)); return;
        default: branch(g, g->sfr & kSfrOv); return;
      }
    case 0x1:  // TO Rn, or MOVE after WITH
      if (g->sfr & kSfrB) {
        write(g, n, rs(g));
        done(g);
      } else {
        g->dreg = static_cast<u8>(n);
      }
      return;
    case 0x2:  // WITH Rn
      // B makes a following TO or FROM a move: WITH R3 then TO R5 copies R3 to R5.
      g->sreg = g->dreg = static_cast<u8>(n);
      g->sfr |= kSfrB;
      return;
    case 0x3:
      if (n <= 0xB) {  // STW / STB (Rn)
        const u16 address = g->r[n].value;
        g->ram_address = address;
        if (alt1)
          gsu_store_ram_byte(g, address, static_cast<u8>(rs(g)));
        else
          store_word(g, address, rs(g));
        done(g);
      } else if (n == 0xC) {  // LOOP
        // A count of 0 wraps to 0xFFFF, so entering with R12 = 0 runs the loop 65536 times.
        const u16 counter = static_cast<u16>(g->r[12].value - 1);
        write(g, 12, counter);
        set_sz(g, counter);
        if (counter) write(g, 15, g->r[13].value);
        done(g);
      } else if (n == 0xD) {
        // The ALT prefixes add to each other, and they drop B but not the registers WITH chose: a
        // TO after one of them selects instead of moving.
        g->sfr = static_cast<u16>((g->sfr & ~kSfrB) | kSfrAlt1);
      } else if (n == 0xE) {
        g->sfr = static_cast<u16>((g->sfr & ~kSfrB) | kSfrAlt2);
      } else {
        g->sfr = static_cast<u16>((g->sfr & ~kSfrB) | kSfrAlt1 | kSfrAlt2);
      }
      return;
    case 0x4:
      if (n <= 0xB) {  // LDW / LDB (Rn)
        const u16 address = g->r[n].value;
        g->ram_address = address;
        write_rd(g, alt1 ? gsu_load_ram_byte(g, address) : load_word(g, address));
      } else if (n == 0xC) {
        if constexpr (kSide) {
          if (alt1)
            side_rpix(g);
          else
            side_plot(g);
        } else if (alt1) {
          rpix(g);
        } else {
          plot(g);
        }
      } else if (n == 0xD) {  // SWAP
        const u16 v = rs(g);
        const u16 r = static_cast<u16>(v << 8 | v >> 8);
        write_rd(g, r);
        set_sz(g, r);
      } else if (n == 0xE) {
        if (alt1)
          g->por = rs(g) & 0x1F;  // CMODE
        else
          colour_filter(g, static_cast<u8>(rs(g)));  // COLOR
      } else {  // NOT
        const u16 r = static_cast<u16>(~rs(g));
        write_rd(g, r);
        set_sz(g, r);
      }
      done(g);
      return;
    case 0x5: add(g, alt2 ? static_cast<u16>(n) : g->r[n].value, alt1); done(g); return;
    case 0x6:
      // Both prefixes mean a register compare, not an immediate with borrow, so this case has to
      // be tested first.
      if (mode == 3)
        subtract(g, g->r[n].value, false, false);  // CMP
      else
        subtract(g, alt2 ? static_cast<u16>(n) : g->r[n].value, alt1, true);
      done(g);
      return;
    case 0x7:
      if (n == 0) {  // MERGE
        const u16 r = static_cast<u16>((g->r[7].value & 0xFF00) | g->r[8].value >> 8);
        write_rd(g, r);
        // These masks look at the top bits of both bytes, and Z is set when the masked bits are
        // not zero. R7 = 0x1234 and R8 = 0x5678 give 0x1256, which sets Ov, Cy and Z and clears S.
        set_flag(g, kSfrOv, r & 0xC0C0);
        set_flag(g, kSfrS, r & 0x8080);
        set_flag(g, kSfrCy, r & 0xE0E0);
        set_flag(g, kSfrZ, r & 0xF0F0);
      } else {  // AND / BIC
        const u16 operand = alt2 ? static_cast<u16>(n) : g->r[n].value;
        const u16 r = static_cast<u16>(alt1 ? rs(g) & ~operand : rs(g) & operand);
        write_rd(g, r);
        set_sz(g, r);
      }
      done(g);
      return;
    case 0x8: {  // MULT / UMULT
      const u16 operand = alt2 ? static_cast<u16>(n) : g->r[n].value;
      // With 0xFF and 0x02, UMULT gives 0x01FE and MULT gives -2, stored as 0xFFFE.
      const u16 r = alt1 ? static_cast<u16>((rs(g) & 0xFF) * (operand & 0xFF))
                         : static_cast<u16>(static_cast<i8>(rs(g)) * static_cast<i8>(operand));
      write_rd(g, r);
      set_sz(g, r);
      multiply_cost(g);
      done(g);
      return;
    }
    case 0x9:
      switch (n) {
        // Writes back to the address that the last word or byte load or store left in ram_address.
        case 0x0: store_word(g, g->ram_address, rs(g)); break;  // SBK
        case 0x1: case 0x2: case 0x3: case 0x4:                 // LINK #n
          write(g, 11, static_cast<u16>(g->r[15].value + n));
          break;
        case 0x5: {  // SEX
          const u16 r = static_cast<u16>(static_cast<i8>(rs(g)));
          write_rd(g, r);
          set_sz(g, r);
          break;
        }
        case 0x6: {  // ASR / DIV2
          const u16 v = rs(g);
          set_flag(g, kSfrCy, v & 1);
          u16 r = static_cast<u16>(static_cast<i16>(v) >> 1);
          // The shift alone would leave -1 at -1; DIV2 gives 0 here, while Cy keeps the bit
          // shifted out.
          if (alt1 && v == 0xFFFF) r = 0;
          write_rd(g, r);
          set_sz(g, r);
          break;
        }
        case 0x7: {  // ROR
          const u16 v = rs(g);
          const u16 r = static_cast<u16>(((g->sfr & kSfrCy) ? 0x8000 : 0) | v >> 1);
          set_flag(g, kSfrCy, v & 1);
          write_rd(g, r);
          set_sz(g, r);
          break;
        }
        case 0x8: case 0x9: case 0xA: case 0xB: case 0xC: case 0xD:
          if (alt1) {  // LJMP
            // Rn holds the bank and the source register the address, whereas JMP takes its address
            // from Rn. The cache is emptied even if the base stays equal, as the bank may differ.
            g->pbr = g->r[n].value & 0x7F;
            write(g, 15, rs(g));
            g->cbr = rs(g) & 0xFFF0;
            gsu_invalidate_cache(g);
          } else {  // JMP
            write(g, 15, g->r[n].value);
          }
          break;
        case 0xE: {  // LOB
          const u16 r = rs(g) & 0xFF;
          write_rd(g, r);
          set_flag(g, kSfrS, r & 0x80);
          set_flag(g, kSfrZ, r == 0);
          break;
        }
        default: long_multiply(g, alt1); break;  // FMULT / LMULT
      }
      done(g);
      return;
    case 0xA:
      if (mode == 0) {  // IBT
        write(g, n, static_cast<u16>(static_cast<i8>(gsu_pipe(g))));
      } else {
        // The byte counts words, so the short forms reach even addresses from 0 to 0x1FE.
        const u16 address = static_cast<u16>(gsu_pipe(g) << 1);
        g->ram_address = address;
        if (mode == 2)
          store_word(g, address, g->r[n].value);  // SMS
        else
          write(g, n, load_word(g, address));  // LMS
      }
      done(g);
      return;
    case 0xB:  // FROM Rn, or MOVES after WITH
      if (g->sfr & kSfrB) {
        const u16 v = g->r[n].value;
        write_rd(g, v);
        // Ov takes bit 7, the sign of the low byte, while S takes bit 15.
        set_flag(g, kSfrOv, v & 0x80);
        set_sz(g, v);
        done(g);
      } else {
        g->sreg = static_cast<u8>(n);
      }
      return;
    case 0xC:
      if (n == 0) {  // HIB
        const u16 r = rs(g) >> 8;
        write_rd(g, r);
        set_flag(g, kSfrS, r & 0x80);
        set_flag(g, kSfrZ, r == 0);
      } else {  // OR / XOR
        const u16 operand = alt2 ? static_cast<u16>(n) : g->r[n].value;
        const u16 r = static_cast<u16>(alt1 ? rs(g) ^ operand : rs(g) | operand);
        write_rd(g, r);
        set_sz(g, r);
      }
      done(g);
      return;
    case 0xD:
      if (n != 0xF) {  // INC Rn
        const u16 r = static_cast<u16>(g->r[n].value + 1);
        write(g, n, r);
        set_sz(g, r);
      } else if (mode == 2) {  // RAMB
        // The RAM buffer's remaining countdown is spent before the bank changes.
        if (g->ram_buffer_countdown) gsu_wait(g, g->ram_buffer_countdown);
        g->rambr = rs(g) & 1;
      } else if (mode == 3) {  // ROMB
        wait_rom_buffer(g);
        g->rombr = rs(g) & 0x7F;
      } else {  // GETC
        wait_rom_buffer(g);
        colour_filter(g, g->rom_buffer_data);
      }
      done(g);
      return;
    case 0xE:
      if (n != 0xF) {  // DEC Rn
        const u16 r = static_cast<u16>(g->r[n].value - 1);
        write(g, n, r);
        set_sz(g, r);
      } else {
        wait_rom_buffer(g);
        // With buffer byte 0x92 and source 0xABCD, the four modes give 0x0092, 0x92CD, 0xAB92 and
        // 0xFF92. The flags are left alone.
        const u8 b = g->rom_buffer_data;
        switch (mode) {
          case 0: write_rd(g, b); break;                                                     // GETB
          case 1: write_rd(g, static_cast<u16>(b << 8 | (rs(g) & 0xFF))); break;             // GETBH
          case 2: write_rd(g, static_cast<u16>((rs(g) & 0xFF00) | b)); break;                // GETBL
          default: write_rd(g, static_cast<u16>(static_cast<i8>(b))); break;                 // GETBS
        }
      }
      done(g);
      return;
    default: {  // $F0-$FF
      // The two fetches stand in separate statements to keep the low byte first.
      const u8 lo = gsu_pipe(g);
      const u16 word = static_cast<u16>(lo | gsu_pipe(g) << 8);
      if (mode == 0) {
        write(g, n, word);  // IWT
      } else {
        g->ram_address = word;
        if (mode == 2)
          store_word(g, word, g->r[n].value);  // SM
        else
          write(g, n, load_word(g, word));  // LM
      }
      done(g);
      return;
    }
  }
}

}  // namespace

void gsu_execute(Gsu* g, u8 op) { execute<false>(g, op); }

void gsu_execute_side(Gsu* g, u8 op) { execute<true>(g, op); }
