// coproc/dsp1_core.cpp — the uPD77C25 instruction interpreter.
//
// One call of dsp1_step runs one 24-bit instruction word. OP and RT words
// move a value from a source to a destination while the ALU works on one
// accumulator; JP words branch on flags; LD words load an immediate.
#include <cstring>

#include "coproc/dsp1.h"

namespace {

// Fetches, decodes and executes program words against the processor state held in Dsp1, leaving
// the port status bits where a host-side reader can see them. dsp1_step advances the program
// counter before dispatching, so jumps and returns simply overwrite it. An OP or RT word passes
// through read_source, run_alu and write_destination in that order, then adjusts the pointers. The
// multiplier outputs are refreshed after the instruction, so the next one sees the product of the
// K and L this one left.
inline u16 bit15(u32 v) { return (v >> 15) & 1; }

u16 read_source(Dsp1* d, u32 src) {
  switch (src) {
    case 0: return d->trb;
    case 1: return d->a;
    case 2: return d->b;
    case 3: return d->tr;
    case 4: return d->dp;
    case 5: return d->rp;
    case 6: return d->data_rom[d->rp & 0x3FF];
    // Reading through this source raises RQM, even when the destination discards the value; source
    // 9 reads the same register without that effect.
    case 7: return d->fa.s1 ? 0x7FFF : 0x8000;
    case 8: d->rqm = 1; return d->dr;
    case 9: return d->dr;
    case 10: return dsp1_status_word(d);
    case 11:
    case 12: return d->si;
    case 13: return static_cast<u16>(d->k);
    case 14: return static_cast<u16>(d->l);
    default: return d->data_ram[d->dp & 0xFF];
  }
}

// Combines one accumulator with an operand and rebuilds its flags. Code 0 returns early, leaving
// both accumulator and flags untouched. The carry comes from the other accumulator, so a 32-bit
// sum can add its low halves in A and then its high halves, with carry, in B.
void run_alu(Dsp1* d, u32 word, u16 moved) {
  const u32 alu = (word >> 16) & 15;
  if (alu == 0) return;
  const bool on_b = (word >> 15) & 1;
  u16& acc = on_b ? d->b : d->a;
  Dsp1Flags& f = on_b ? d->fb : d->fa;
  const u32 carry_in = on_b ? d->fa.c : d->fb.c;
  u32 p;
  switch ((word >> 20) & 3) {
    case 0: p = d->data_ram[d->dp & 0xFF]; break;
    case 1: p = moved; break;
    case 2: p = d->m; break;
    default: p = d->n; break;
  }
  const u32 q = acc;
  u32 r;
  switch (alu) {
    case 1: r = q | p; break;
    case 2: r = q & p; break;
    case 3: r = q ^ p; break;
    case 4: r = q - p; break;
    case 5: r = q + p; break;
    case 6: r = q - p - carry_in; break;
    case 7: r = q + p + carry_in; break;
    // The operand is forced to 1 so the overflow and carry formulas below also hold for decrement
    // and increment.
    case 8: p = 1; r = q - 1; break;
    case 9: p = 1; r = q + 1; break;
    case 10: r = ~q; break;
    case 11: r = (q >> 1) | (q & 0x8000); break;
    case 12: r = (q << 1) | carry_in; break;
    case 13: r = (q << 2) | 3; break;
    case 14: r = (q << 4) | 0xF; break;
    default: r = (q >> 8) | (q << 8); break;
  }
  r &= 0xFFFF;
  const u8 old_ov1 = f.ov1, old_s1 = f.s1;
  f.s0 = static_cast<u8>(bit15(r));
  f.z = r == 0;
  // While an overflow is outstanding S1 keeps its earlier sign. $7FFF + 1 gives $8000 with S1 set,
  // from which source 7 yields the saturated $7FFF.
  f.s1 = old_ov1 ? old_s1 : f.s0;
  if (alu >= 4 && alu <= 9) {
    const bool subtract = (alu & 1) == 0;
    f.ov0 = static_cast<u8>(bit15(subtract ? (q ^ r) & (q ^ p) : (q ^ r) & (r ^ p)));
    // The exclusive-or of operands and result exposes the carry into bit 15; overflow turns it
    // into the carry out, or the borrow. 0 - 1 gives $FFFF with no overflow and C set.
    f.c = static_cast<u8>(bit15(q ^ p ^ r) ^ f.ov0);
    // A second overflow in the opposite direction cancels the first. After $7FFF + 1, subtracting
    // 1 returns to $7FFF, S0 differs from the held S1, and OV1 clears.
    f.ov1 = (f.ov0 && old_ov1) ? (f.s0 == f.s1) : (f.ov0 | old_ov1);
  } else {
    f.c = alu == 11 ? static_cast<u8>(q & 1) : alu == 12 ? static_cast<u8>(bit15(q)) : 0;
    f.ov0 = 0;
    f.ov1 = 0;
  }
  acc = static_cast<u16>(r);
}

void write_destination(Dsp1* d, u32 dst, u16 v) {
  switch (dst) {
    case 0: break;
    case 1: d->a = v; break;
    case 2: d->b = v; break;
    case 3: d->tr = v; break;
    case 4: d->dp = v & 0xFF; break;
    case 5: d->rp = v & 0x3FF; break;
    case 6: d->dr = v; d->rqm = 1; break;
    // RQM and DRS are left out here: a move to the status register does not change them.
    case 7:
      d->usf1 = (v >> 14) & 1;
      d->usf0 = (v >> 13) & 1;
      d->dma = (v >> 11) & 1;
      d->drc = (v >> 10) & 1;
      d->soc = (v >> 9) & 1;
      d->sic = (v >> 8) & 1;
      d->ei = (v >> 7) & 1;
      d->p1 = (v >> 1) & 1;
      d->p0 = v & 1;
      break;
    case 8:
    case 9: d->so = v; break;
    case 10: d->k = static_cast<i16>(v); break;
    case 11:
      // Both multiplier inputs load in one instruction. RP still has its old value, because its
      // decrement follows the move.
      d->k = static_cast<i16>(v);
      d->l = static_cast<i16>(d->data_rom[d->rp & 0x3FF]);
      break;
    case 12:
      d->l = static_cast<i16>(v);
      // The second operand comes from RAM with address bit 6 forced on: DP $12 reads $52.
      d->k = static_cast<i16>(d->data_ram[(d->dp | 0x40) & 0xFF]);
      break;
    case 13: d->l = static_cast<i16>(v); break;
    case 14: d->trb = v; break;
    default: d->data_ram[d->dp & 0xFF] = v; break;
  }
}

bool branch_taken(const Dsp1* d, u32 brch) {
  switch (brch) {
    case 0x080: return !d->fa.c;
    case 0x082: return d->fa.c;
    case 0x084: return !d->fb.c;
    case 0x086: return d->fb.c;
    case 0x088: return !d->fa.z;
    case 0x08A: return d->fa.z;
    case 0x08C: return !d->fb.z;
    case 0x08E: return d->fb.z;
    case 0x090: return !d->fa.ov0;
    case 0x092: return d->fa.ov0;
    case 0x094: return !d->fb.ov0;
    case 0x096: return d->fb.ov0;
    case 0x098: return !d->fa.ov1;
    case 0x09A: return d->fa.ov1;
    case 0x09C: return !d->fb.ov1;
    case 0x09E: return d->fb.ov1;
    case 0x0A0: return !d->fa.s0;
    case 0x0A2: return d->fa.s0;
    case 0x0A4: return !d->fb.s0;
    case 0x0A6: return d->fb.s0;
    case 0x0A8: return !d->fa.s1;
    case 0x0AA: return d->fa.s1;
    case 0x0AC: return !d->fb.s1;
    case 0x0AE: return d->fb.s1;
    // These four test DP's low digit, which wraps within 16 words, so it can serve as a loop
    // counter.
    case 0x0B0: return (d->dp & 0xF) == 0;
    case 0x0B1: return (d->dp & 0xF) != 0;
    case 0x0B2: return (d->dp & 0xF) == 0xF;
    case 0x0B3: return (d->dp & 0xF) != 0xF;
    case 0x0B4: return !d->siak;
    case 0x0B6: return d->siak;
    case 0x0B8: return !d->soak;
    case 0x0BA: return d->soak;
    case 0x0BC: return !d->rqm;
    case 0x0BE: return d->rqm;
    default: return false;
  }
}

}  // namespace

u16 dsp1_status_word(const Dsp1* d) {
  // DRS reads as 0 while DRC selects 8-bit transfers, even if the stored bit is set.
  return static_cast<u16>(d->rqm << 15 | d->usf1 << 14 | d->usf0 << 13 | (d->drc ? 0 : d->drs << 12) |
                          d->dma << 11 | d->drc << 10 | d->soc << 9 | d->sic << 8 | d->ei << 7 | d->p1 << 1 |
                          d->p0);
}

void dsp1_exec_load(Dsp1* d, u32 word) { write_destination(d, word & 15, static_cast<u16>(word >> 6)); }

// The source is read before the ALU runs, so moving an accumulator delivers its old value. The
// destination is written afterwards, so a move into the accumulator being computed replaces the
// result but keeps the new flags.
void dsp1_exec_alu(Dsp1* d, u32 word) {
  const u16 moved = read_source(d, (word >> 4) & 15);
  run_alu(d, word, moved);
  const u32 dst = word & 15;
  dsp1_exec_load(d, static_cast<u32>(moved) << 6 | dst);
  // A move into DP takes precedence over the pointer adjustment. Otherwise the low digit steps
  // without carrying into the high one, which is exclusive-ored: $3F with increment and mask 1
  // becomes $20.
  if (dst != 4) {
    u16 low = d->dp & 0xF;
    switch ((word >> 13) & 3) {
      case 1: low = (low + 1) & 0xF; break;
      case 2: low = (low - 1) & 0xF; break;
      case 3: low = 0; break;
      default: break;
    }
    const u16 high = ((d->dp >> 4) ^ ((word >> 9) & 0xF)) & 0xF;
    d->dp = static_cast<u16>(high << 4 | low);
  }
  if (dst != 5 && ((word >> 8) & 1)) d->rp = (d->rp - 1) & 0x3FF;
}

void dsp1_exec_jump(Dsp1* d, u32 word) {
  const u32 brch = (word >> 13) & 0x1FF;
  const u16 target = (word >> 2) & 0x7FF;
  switch (brch) {
    case 0x000: d->pc = d->so & 0x7FF; return;
    case 0x100:
    case 0x101: d->pc = target; return;
    case 0x140:
    case 0x141:
      // PC already points past the call, so it is the return address. SP wraps at 16, and a
      // seventeenth nested call overwrites the oldest entry.
      d->stack[d->sp & 15] = d->pc;
      d->sp = (d->sp + 1) & 15;
      d->pc = target;
      return;
    default:
      if (branch_taken(d, brch)) d->pc = target;
      return;
  }
}

void dsp1_step(Dsp1* d) {
  const u32 w = d->program_rom[d->pc & 0x7FF];
  d->pc = (d->pc + 1) & 0x7FF;
  switch (w >> 22 & 3) {
    case 0: dsp1_exec_alu(d, w); break;
    case 1:
      dsp1_exec_alu(d, w);
      // SP names the next free slot, so it must step back before the return address is read.
      d->sp = (d->sp - 1) & 15;
      d->pc = d->stack[d->sp] & 0x7FF;
      break;
    case 2: dsp1_exec_jump(d, w); break;
    default: dsp1_exec_load(d, w); break;
  }
  d->executed++;
  const i32 product = static_cast<i32>(d->k) * static_cast<i32>(d->l);
  // M and N together hold the 32-bit product shifted left once: K = L = $4000 gives M $2000 and N
  // 0, while $8000 squared wraps M to $8000.
  d->m = static_cast<u16>(product >> 15);
  d->n = static_cast<u16>(static_cast<u32>(product) << 1);
}

// Both ROM arrays and the executed count survive. Zeroing M and N along with K and L keeps the
// multiplier outputs consistent before the first step.
void dsp1_clear_processor(Dsp1* d) {
  memset(d->data_ram, 0, sizeof d->data_ram);
  memset(d->stack, 0, sizeof d->stack);
  d->pc = d->rp = d->dp = 0;
  d->sp = 0;
  d->si = d->so = 0;
  d->k = d->l = 0;
  d->m = d->n = d->a = d->b = d->tr = d->trb = d->dr = 0;
  d->p0 = d->p1 = d->ei = d->sic = d->soc = d->drc = d->dma = d->drs = d->usf0 = d->usf1 = d->rqm = 0;
  d->siak = d->soak = 0;
  d->fa = Dsp1Flags{};
  d->fb = Dsp1Flags{};
}
