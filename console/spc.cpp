// console/spc.cpp — the SPC700 interpreter: one plain switch over the opcode.
#include "console/spc.h"

#include <cstdio>
#include <cstdlib>

#include "console/apu.h"
#include "base/env.h"
#include "base/state_io.h"

// clang-format off
const u8 kSpcCycles[256] = {
  //0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 6, 8,  // 0x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 4, 6,  // 1x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 5, 4,  // 2x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 3, 8,  // 3x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 6, 6,  // 4x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 4, 5, 2, 2, 4, 3,  // 5x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 5, 5,  // 6x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3, 6,  // 7x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 2, 4, 5,  // 8x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 12, 5, // 9x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 2, 4, 4,  // Ax
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3, 4,  // Bx
    2, 8, 4, 5, 4, 5, 4, 7, 2, 5, 6, 4, 5, 2, 4, 9,  // Cx
    2, 8, 4, 5, 5, 6, 6, 7, 4, 5, 5, 5, 2, 2, 6, 3,  // Dx
    2, 8, 4, 5, 3, 4, 3, 6, 2, 4, 5, 3, 4, 3, 4, 3,  // Ex
    2, 8, 4, 5, 4, 5, 5, 6, 3, 4, 5, 4, 2, 2, 4, 3,  // Fx
};
// clang-format on

namespace {

// Has to stay a power of two: the ring index wraps with & (kTraceEntries - 1), both when an opcode
// is recorded and when the halt report walks back.
constexpr u32 kTraceEntries = 65536;

// The halt trace is on when VANTOR_SPC_TRACE exists at all, whatever its
// value (an empty value counts).
bool halt_trace_on() { return env_on(kSwSpcTrace); }

}  // namespace

// Gives code outside this unit the same answer that spc_run_opcode acts on, since halt_trace_on
// has internal linkage.
bool spc_halt_trace_on() { return halt_trace_on(); }

namespace {

// ---- memory --------------------------------------------------------------

// RAM and the boot ROM are read here; the I/O page goes to the audio unit.
// The memory helpers are forced inline: the opcode switch is too large for
// the compiler to do it by itself, and they are most of an instruction.
[[gnu::always_inline]] inline u8 rd(Spc* s, u16 a) {
  Apu* apu = s->apu;
  // Masking off the low four bits catches 0x00F0 to 0x00FF. These reads go to the audio unit and
  // may have side effects, so callers must not add or drop a read. The test comes before the RAM
  // access, so RAM under this page is never read through here.
  if ((a & 0xFFF0) == 0x00F0) return apu_spc_read(apu, a);
  // The boot ROM covers the top 64 bytes only while rom_visible is set. The opcode fetch and the
  // vector reads in spc_execute come through here too, so they see the ROM or the RAM beneath it
  // depending on that flag.
  if (a >= 0xFFC0 && apu->rom_visible) return kApuBootRom[a - 0xFFC0];
  return apu->ram[a];
}
[[gnu::always_inline]] inline void wr(Spc* s, u16 a, u8 v) {
  // There is no boot ROM test on writes: a store at 0xFFC0 or above lands in RAM even while the
  // ROM is visible, and reads show it once rom_visible is cleared.
  if ((a & 0xFFF0) == 0x00F0)
    apu_spc_write(s->apu, a, v);
  else
    s->apu->ram[a] = v;
}
// Each call moves the PC on by one byte, so the order of fetches in a handler must follow the
// order of the operand bytes in the instruction.
[[gnu::always_inline]] inline u8 fetch(Spc* s) { return rd(s, s->pc++); }
inline u16 fetch16(Spc* s) {
  // The low byte is read in its own statement because C++ does not order the two operands of |.
  // With both fetches in one expression the bytes could come out swapped.
  const u8 lo = fetch(s);
  return static_cast<u16>(lo | fetch(s) << 8);
}
// The P flag picks the direct page, so it must be exactly 0 or 1. With P = 1 and offset 0x34 the
// address is 0x0134, with P = 0 it is 0x0034.
inline u16 dp(const Spc* s, u8 offset) { return static_cast<u16>(s->p << 8 | offset); }
// The second byte's offset is cut to 8 bits, so a word at offset 0xFF takes its high byte from
// offset 0x00 of the same page and not from the next page.
inline u16 rd16_dp(Spc* s, u8 offset) {
  const u8 lo = rd(s, dp(s, offset));
  return static_cast<u16>(lo | rd(s, dp(s, static_cast<u8>(offset + 1))) << 8);
}
// The stack lives in page 1 and SP names the next free byte: with SP = 0xEF the value goes to
// 0x01EF and SP becomes 0xEE. pop therefore increments before it reads.
inline void push(Spc* s, u8 v) { wr(s, static_cast<u16>(0x100 | s->sp--), v); }
inline u8 pop(Spc* s) { return rd(s, static_cast<u16>(0x100 | ++s->sp)); }
// High byte first, so the word lies low byte first in memory and pop16 gets the low byte back
// first. The two must change together.
inline void push16(Spc* s, u16 v) {
  push(s, static_cast<u8>(v >> 8));
  push(s, static_cast<u8>(v));
}
inline u16 pop16(Spc* s) {
  const u8 lo = pop(s);
  return static_cast<u16>(lo | pop(s) << 8);
}

// ---- addressing modes (each returns the effective address) ----------------

inline u16 ea_dp(Spc* s) { return dp(s, fetch(s)); }
// The sum is cut to 8 bits before the page is added, so indexing wraps inside the direct page:
// operand 0xF0 with X = 0x20 gives offset 0x10.
inline u16 ea_dpx(Spc* s) { return dp(s, static_cast<u8>(fetch(s) + s->x)); }
inline u16 ea_dpy(Spc* s) { return dp(s, static_cast<u8>(fetch(s) + s->y)); }
inline u16 ea_abs(Spc* s) { return fetch16(s); }
// Unlike the direct page forms, the index carries into the high byte, and the sum wraps only at 16
// bits.
inline u16 ea_absx(Spc* s) { return static_cast<u16>(fetch16(s) + s->x); }
inline u16 ea_absy(Spc* s) { return static_cast<u16>(fetch16(s) + s->y); }
// X is added before the pointer is read, so it selects which pointer in the direct page is used.
// In ea_indy below, Y is added to the pointer after it is read.
inline u16 ea_indx(Spc* s) { return rd16_dp(s, static_cast<u8>(fetch(s) + s->x)); }  // [d+X]
inline u16 ea_indy(Spc* s) { return static_cast<u16>(rd16_dp(s, fetch(s)) + s->y); }  // [d]+Y
inline u16 ea_x(const Spc* s) { return dp(s, s->x); }                                 // (X)
inline u16 ea_y(const Spc* s) { return dp(s, s->y); }                                 // (Y)

// ---- flags and arithmetic --------------------------------------------------

inline void set_nz(Spc* s, u8 v) {
  s->n = v >> 7;
  s->z = v == 0;
}
inline void set_nz16(Spc* s, u16 v) {
  s->n = v >> 15;
  s->z = v == 0;
}

// The sum is kept in 32 bits so that the carry out is still visible. H is the carry out of bit 3,
// and V is set when both operands have the same sign and the result has the other one. For 0x7F +
// 0x01 with C = 0 the result is 0x80 with H = 1, V = 1, C = 0. C is overwritten only after H and
// the sum have used the old value.
inline u8 op_adc(Spc* s, u8 a, u8 b) {
  const u32 r = a + b + s->c;
  s->h = ((a & 15) + (b & 15) + s->c) > 15;
  s->v = (~(a ^ b) & (a ^ r) & 0x80) != 0;
  s->c = r > 0xFF;
  set_nz(s, static_cast<u8>(r));
  return static_cast<u8>(r);
}
// Subtraction is addition of the complement, so C means "no borrow" going in and coming out. 0x50
// - 0x10 with C = 1 becomes 0x50 + 0xEF + 1 = 0x140: result 0x40, C = 1.
inline u8 op_sbc(Spc* s, u8 a, u8 b) { return op_adc(s, a, static_cast<u8>(~b)); }
inline u8 op_or(Spc* s, u8 a, u8 b) {
  set_nz(s, a | b);
  return a | b;
}
inline u8 op_and(Spc* s, u8 a, u8 b) {
  set_nz(s, a & b);
  return a & b;
}
inline u8 op_eor(Spc* s, u8 a, u8 b) {
  set_nz(s, a ^ b);
  return a ^ b;
}
// Ignores the incoming carry and leaves H and V alone, which is why it is not written as op_sbc
// with the result dropped.
inline void op_cmp(Spc* s, u8 a, u8 b) {
  const u32 r = static_cast<u32>(a) - b;
  s->c = a >= b;
  set_nz(s, static_cast<u8>(r));
}

inline u8 op_asl(Spc* s, u8 v) {
  s->c = v >> 7;
  v = static_cast<u8>(v << 1);
  set_nz(s, v);
  return v;
}
inline u8 op_rol(Spc* s, u8 v) {
  // The old carry has to be saved first, because the next line replaces it with the bit shifted
  // out. With C = 1 and v = 0x80 the result is 0x01 and C stays 1.
  const u8 carry = s->c;
  s->c = v >> 7;
  v = static_cast<u8>(v << 1 | carry);
  set_nz(s, v);
  return v;
}
inline u8 op_lsr(Spc* s, u8 v) {
  s->c = v & 1;
  v >>= 1;
  set_nz(s, v);
  return v;
}
inline u8 op_ror(Spc* s, u8 v) {
  const u8 carry = s->c;
  s->c = v & 1;
  // The shifted value and the old carry meet in bit 7, which v >> 1 has just left empty. With C =
  // 1 and v = 0x01 the result is 0x80 and C = 1.
  v = static_cast<u8>(v >> 1 | carry << 7);
  set_nz(s, v);
  return v;
}
// Sets N and Z only. C is kept, so a loop can count between the steps of a multi-byte addition.
inline u8 op_inc(Spc* s, u8 v) {
  set_nz(s, ++v);
  return v;
}
inline u8 op_dec(Spc* s, u8 v) {
  set_nz(s, --v);
  return v;
}

// A conditional relative branch; a taken one costs 2 more cycles.
[[gnu::always_inline]] inline void branch(Spc* s, bool taken) {
  // The displacement is fetched even when the branch is not taken, so the PC still steps over it.
  // It is relative to the following instruction: 0xFE, which is -2, makes a two-byte branch jump
  // to itself.
  const i8 rel = static_cast<i8>(fetch(s));
  if (taken) {
    s->pc = static_cast<u16>(s->pc + rel);
    s->cycles += 2;
  }
}

// Operand of the absolute-bit instructions: 13-bit address, bit in the top 3.
struct MemBit {
  u16 address;
  u8 bit;
};
inline MemBit fetch_membit(Spc* s) {
  // For the operand word 0x6012 the address is 0x0012 and the bit is 3. Only addresses up to
  // 0x1FFF can be reached this way.
  const u16 w = fetch16(s);
  return {static_cast<u16>(w & 0x1FFF), static_cast<u8>(w >> 13)};
}
inline u8 read_membit(Spc* s, MemBit m) { return (rd(s, m.address) >> m.bit) & 1; }

// The six ALU families share one layout of addressing modes in columns 4-9.
enum Alu : u8 { kOr, kAnd, kEor, kCmp, kAdc, kSbc };

inline u8 alu(Spc* s, Alu kind, u8 a, u8 b) {
  switch (kind) {
    case kOr: return op_or(s, a, b);
    case kAnd: return op_and(s, a, b);
    case kEor: return op_eor(s, a, b);
    // Handing back the first operand lets the accumulator forms assign the result without a
    // special case: A is rewritten with its own value.
    case kCmp: op_cmp(s, a, b); return a;
    case kAdc: return op_adc(s, a, b);
    case kSbc: return op_sbc(s, a, b);
  }
  return a;
}

// Columns 4-9 of rows $0x-$Bx: operand fetch by opcode, the result goes to A
// or back to memory (CMP writes nothing).
inline void alu_group(Spc* s, u8 opcode) {
  // The top three opcode bits index Alu, so the order of the enumerators is part of the decoding.
  // Opcode 0x74 gives 3, kCmp, and its bit 4 selects the indexed form, d+X. Opcodes from 0xC0 up
  // would give a value outside the enum, and spc_execute keeps them away.
  const Alu kind = static_cast<Alu>(opcode >> 5);
  const bool odd_row = opcode & 0x10;
  switch (opcode & 0x0F) {
    case 0x4: {
      const u16 ea = odd_row ? ea_dpx(s) : ea_dp(s);
      s->a = alu(s, kind, s->a, rd(s, ea));
      break;
    }
    case 0x5: {
      const u16 ea = odd_row ? ea_absx(s) : ea_abs(s);
      s->a = alu(s, kind, s->a, rd(s, ea));
      break;
    }
    case 0x6: {
      const u16 ea = odd_row ? ea_absy(s) : ea_x(s);
      s->a = alu(s, kind, s->a, rd(s, ea));
      break;
    }
    case 0x7: {
      const u16 ea = odd_row ? ea_indy(s) : ea_indx(s);
      s->a = alu(s, kind, s->a, rd(s, ea));
      break;
    }
    case 0x8:
      if (!odd_row) {  // A, #imm
        s->a = alu(s, kind, s->a, fetch(s));
      } else {  // d, #imm
        // The immediate precedes the direct page offset in the instruction stream, so it must be
        // fetched first.
        const u8 imm = fetch(s);
        const u16 ea = ea_dp(s);
        const u8 r = alu(s, kind, rd(s, ea), imm);
        // The write is skipped for CMP and not just made with the old value, because a write to
        // the I/O page reaches the audio unit.
        if (kind != kCmp) wr(s, ea, r);
      }
      break;
    case 0x9:
      if (!odd_row) {  // dd, ds
        // The source offset comes first in the instruction stream. Its value is read before the
        // destination offset is fetched.
        const u8 src = rd(s, ea_dp(s));
        const u16 ea = ea_dp(s);
        const u8 r = alu(s, kind, rd(s, ea), src);
        if (kind != kCmp) wr(s, ea, r);
      } else {  // (X), (Y)
        const u8 src = rd(s, ea_y(s));
        const u16 ea = ea_x(s);
        const u8 r = alu(s, kind, rd(s, ea), src);
        if (kind != kCmp) wr(s, ea, r);
      }
      break;
  }
}

// Stores read their destination once before writing it (so a store to a
// timer counter clears it).
inline void store(Spc* s, u16 ea, u8 v) {
  // The value is dropped on purpose: only the effect of the read matters. For ordinary RAM it
  // changes nothing.
  rd(s, ea);
  wr(s, ea, v);
}

[[gnu::noinline, gnu::cold]] void halt_report(Spc* s, u16 opcode_pc, u8 opcode) {
  std::fprintf(stderr, "[spc] HALT at pc=%04x opcode=%02x (%s) after %u traced insns\n", opcode_pc, opcode,
               opcode == 0xEF ? "SLEEP" : "STOP", s->trace_count);
  if (s->trace) {
    // trace_index is the slot to be written next, so stepping back by trace_count finds the oldest
    // entry. With index 5 and count 5 it starts at slot 0. Once the ring is full the count is
    // 65536, which masks to nothing, and the start is the slot due to be overwritten.
    const u32 start = (s->trace_index - s->trace_count) & (kTraceEntries - 1);
    for (u32 k = 0; k < s->trace_count; k++) {
      const SpcTraceEntry& e = s->trace[(start + k) & (kTraceEntries - 1)];
      std::fprintf(stderr, "[spc] %04x: %02x\n", e.pc, e.opcode);
    }
  }
  // Only the count is cleared. The index may stay where it is, because the next report works out
  // its start from both, and opcodes already printed are not shown again.
  s->trace_count = 0;
}

}  // namespace

// Returns null when the allocation fails. All fields but the APU pointer are zero, and the PC is
// not loaded until spc_reset runs. The APU is borrowed and must outlive its use here.
Spc* spc_new(Apu* apu) {
  Spc* spc = static_cast<Spc*>(std::calloc(1, sizeof(Spc)));
  if (spc) spc->apu = apu;
  return spc;
}

// The APU pointer and the trace ring survive a reset. The start address is read through the APU,
// so the APU has to be ready to answer reads of 0xFFFE and 0xFFFF before this is called.
void spc_reset(Spc* spc) {
  spc->a = spc->x = spc->y = spc->sp = 0;
  spc->c = spc->z = spc->v = spc->n = spc->i = spc->h = spc->p = spc->b = 0;
  spc->stopped = 0;
  spc->cycles = 0;
  const u8 lo = apu_spc_read(spc->apu, 0xFFFE);
  spc->pc = static_cast<u16>(lo | apu_spc_read(spc->apu, 0xFFFF) << 8);
}

// Packs the flags as N V P B H I Z C from bit 7 down to bit 0. spc_set_psw is its exact inverse,
// and PUSH PSW, BRK, POP PSW and RETI depend on the two agreeing.
u8 spc_get_psw(const Spc* s) {
  return static_cast<u8>(s->n << 7 | s->v << 6 | s->p << 5 | s->b << 4 | s->h << 3 | s->i << 2 | s->z << 1 | s->c);
}

void spc_set_psw(Spc* s, u8 psw) {
  s->n = (psw >> 7) & 1;
  s->v = (psw >> 6) & 1;
  s->p = (psw >> 5) & 1;
  s->b = (psw >> 4) & 1;
  s->h = (psw >> 3) & 1;
  s->i = (psw >> 2) & 1;
  s->z = (psw >> 1) & 1;
  s->c = psw & 1;
}

// Runs one instruction and returns its length in cycles: the table entry, plus 2 if a conditional
// branch was taken.
u8 spc_run_opcode(Spc* spc) {
  spc->cycles = 0;
  // A halted processor still reports one cycle, so a caller that loops until it has used up its
  // cycles makes progress. Leaving here also means the halt is reported only once.
  if (spc->stopped) return 1;
  const u16 opcode_pc = spc->pc;
  const u8 opcode = fetch(spc);
  const bool tracing = halt_trace_on();
  if (tracing) {
    // The ring is allocated when first needed, so it costs nothing while tracing is off. If the
    // allocation fails the instruction still runs untraced, and the next one tries again.
    if (!spc->trace) spc->trace = static_cast<SpcTraceEntry*>(std::calloc(kTraceEntries, sizeof(SpcTraceEntry)));
    if (spc->trace) {
      // Recorded before execution, so the SLEEP or STOP that halts the processor is the last entry
      // printed.
      spc->trace[spc->trace_index] = {opcode_pc, opcode};
      spc->trace_index = (spc->trace_index + 1) & (kTraceEntries - 1);
      if (spc->trace_count < kTraceEntries) spc->trace_count++;
    }
  }
  // Set before execution because branch adds its 2 cycles on top. Assigning it afterwards would
  // lose them.
  spc->cycles = kSpcCycles[opcode];
  spc_execute(spc, opcode);
  if (spc->stopped && tracing) halt_report(spc, opcode_pc, opcode);
  return spc->cycles;
}

// Expects the PC to be past the opcode byte already. Only taken conditional branches touch the
// cycle count here, so the caller must have loaded the base count first.
void spc_execute(Spc* s, u8 op) {
  // Columns 4-9 of the first twelve rows are the ALU families.
  if (op < 0xC0 && (op & 0x0F) >= 0x4 && (op & 0x0F) <= 0x9) {
    alu_group(s, op);
    return;
  }
  switch (op) {
    // ---- column 0: NOP, branches, flag ops --------------------------------
    case 0x00: break;                                   // NOP
    case 0x10: branch(s, !s->n); break;                 // BPL
    case 0x20: s->p = 0; break;                         // CLRP
    case 0x30: branch(s, s->n); break;                  // BMI
    case 0x40: s->p = 1; break;                         // SETP
    case 0x50: branch(s, !s->v); break;                 // BVC
    case 0x60: s->c = 0; break;                         // CLRC
    case 0x70: branch(s, s->v); break;                  // BVS
    case 0x80: s->c = 1; break;                         // SETC
    case 0x90: branch(s, !s->c); break;                 // BCC
    case 0xA0: s->i = 1; break;                         // EI
    case 0xB0: branch(s, s->c); break;                  // BCS
    case 0xC0: s->i = 0; break;                         // DI
    case 0xD0: branch(s, !s->z); break;                 // BNE
    case 0xE0: s->v = 0; s->h = 0; break;               // CLRV
    case 0xF0: branch(s, s->z); break;                  // BEQ

    // ---- column 1: TCALL k ------------------------------------------------
    case 0x01: case 0x11: case 0x21: case 0x31: case 0x41: case 0x51: case 0x61: case 0x71:
    case 0x81: case 0x91: case 0xA1: case 0xB1: case 0xC1: case 0xD1: case 0xE1: case 0xF1: {
      // The vectors run downwards from 0xFFDE: opcode 0x31 is TCALL 3 and uses 0xFFDE - 6 =
      // 0xFFD8. TCALL 15 ends at 0xFFC0, so the whole table lies in the range the boot ROM can
      // cover.
      const u16 vector = static_cast<u16>(0xFFDE - 2 * (op >> 4));
      push16(s, s->pc);
      const u8 lo = rd(s, vector);
      s->pc = static_cast<u16>(lo | rd(s, static_cast<u16>(vector + 1)) << 8);
      break;
    }

    // ---- column 2: SET1 / CLR1 d.bit --------------------------------------
    case 0x02: case 0x22: case 0x42: case 0x62: case 0x82: case 0xA2: case 0xC2: case 0xE2:
    case 0x12: case 0x32: case 0x52: case 0x72: case 0x92: case 0xB2: case 0xD2: case 0xF2: {
      const u16 ea = ea_dp(s);
      // The bit number is in the top three opcode bits and bit 4 chooses clearing: opcode 0xB2
      // clears bit 5.
      const u8 mask = static_cast<u8>(1 << (op >> 5));
      const u8 v = rd(s, ea);
      wr(s, ea, (op & 0x10) ? (v & ~mask) : (v | mask));
      break;
    }

    // ---- column 3: BBS / BBC d.bit, r -------------------------------------
    case 0x03: case 0x23: case 0x43: case 0x63: case 0x83: case 0xA3: case 0xC3: case 0xE3:
    case 0x13: case 0x33: case 0x53: case 0x73: case 0x93: case 0xB3: case 0xD3: case 0xF3: {
      // The direct page byte is read before branch fetches the displacement, matching the order of
      // the operands. No flag changes.
      const u8 v = rd(s, ea_dp(s));
      const bool set = (v >> (op >> 5)) & 1;
      branch(s, (op & 0x10) ? !set : set);
      break;
    }

    // ---- column A: bit ops, word ops, MOV1 ----------------------------------
    case 0x0A: { const MemBit m = fetch_membit(s); s->c |= read_membit(s, m); break; }         // OR1 C,m.b
    // The logical not works as a one-bit inversion because read_membit yields only 0 or 1, which
    // also keeps C a single bit.
    case 0x2A: { const MemBit m = fetch_membit(s); s->c |= !read_membit(s, m); break; }        // OR1 C,/m.b
    case 0x4A: { const MemBit m = fetch_membit(s); s->c &= read_membit(s, m); break; }         // AND1 C,m.b
    case 0x6A: { const MemBit m = fetch_membit(s); s->c &= !read_membit(s, m); break; }        // AND1 C,/m.b
    case 0x8A: { const MemBit m = fetch_membit(s); s->c ^= read_membit(s, m); break; }         // EOR1 C,m.b
    case 0xAA: { const MemBit m = fetch_membit(s); s->c = read_membit(s, m); break; }          // MOV1 C,m.b
    case 0xCA: {                                                                              // MOV1 m.b,C
      const MemBit m = fetch_membit(s);
      const u8 v = rd(s, m.address);
      wr(s, m.address, static_cast<u8>((v & ~(1 << m.bit)) | s->c << m.bit));
      break;
    }
    case 0xEA: {                                                                              // NOT1 m.b
      const MemBit m = fetch_membit(s);
      wr(s, m.address, static_cast<u8>(rd(s, m.address) ^ (1 << m.bit)));
      break;
    }
    case 0x1A: case 0x3A: {                                                                   // DECW / INCW d
      // The offset is kept because it is used four times, twice by rd16_dp and once in each write.
      // The high byte wraps within the page both when read and when written. C is left alone.
      const u8 d = fetch(s);
      u16 w = rd16_dp(s, d);
      w = static_cast<u16>(op == 0x3A ? w + 1 : w - 1);
      wr(s, dp(s, d), static_cast<u8>(w));
      wr(s, dp(s, static_cast<u8>(d + 1)), static_cast<u8>(w >> 8));
      set_nz16(s, w);
      break;
    }
    case 0x5A: {                                                                              // CMPW YA,d
      const u16 w = rd16_dp(s, fetch(s));
      const u16 ya = static_cast<u16>(s->y << 8 | s->a);
      // Computes YA - w as YA + ~w + 1 in 32 bits, so a carry out of bit 15 means YA >= w. With w
      // = 0 the sum is YA + 0x10000 and C is set. H and V are not changed.
      const u32 r = static_cast<u32>(ya) + static_cast<u16>(w ^ 0xFFFF) + 1;
      s->c = r > 0xFFFF;
      set_nz16(s, static_cast<u16>(r));
      break;
    }
    case 0x7A: case 0x9A: {                                                                   // ADDW / SUBW YA,d
      const u16 word = rd16_dp(s, fetch(s));
      const u16 ya = static_cast<u16>(s->y << 8 | s->a);
      // SUBW adds the complement with a carry of 1, so both instructions share the flag logic
      // below and neither uses the incoming C. H is the carry out of bit 11: 0x0FFF + 0x0001 gives
      // 0x1000 with H = 1 and C = 0.
      const u16 operand = op == 0x7A ? word : static_cast<u16>(word ^ 0xFFFF);
      const u32 carry_in = op == 0x7A ? 0 : 1;
      const u32 r = ya + operand + carry_in;
      s->c = r > 0xFFFF;
      s->h = (ya & 0xFFF) + (operand & 0xFFF) + carry_in > 0xFFF;
      s->v = (~(ya ^ operand) & (ya ^ r) & 0x8000) != 0;
      s->a = static_cast<u8>(r);
      s->y = static_cast<u8>(r >> 8);
      set_nz16(s, static_cast<u16>(r));
      break;
    }
    case 0xBA: {                                                                              // MOVW YA,d
      const u16 w = rd16_dp(s, fetch(s));
      s->a = static_cast<u8>(w);
      s->y = static_cast<u8>(w >> 8);
      set_nz16(s, w);
      break;
    }
    case 0xDA: {                                                                              // MOVW d,YA
      const u8 d = fetch(s);
      // Only the low byte is read ahead of the write, which is why this does not go through store
      // for both halves.
      rd(s, dp(s, d));
      wr(s, dp(s, d), s->a);
      wr(s, dp(s, static_cast<u8>(d + 1)), s->y);
      break;
    }
    case 0xFA: {                                                                              // MOV dd,ds
      // The source offset is fetched first, then the destination offset. The destination is not
      // read before it is written, and no flags change.
      const u8 v = rd(s, ea_dp(s));
      wr(s, ea_dp(s), v);
      break;
    }

    // ---- shifts, INC, DEC (columns B, C) ------------------------------------
    case 0x0B: { const u16 ea = ea_dp(s); wr(s, ea, op_asl(s, rd(s, ea))); break; }
    case 0x1B: { const u16 ea = ea_dpx(s); wr(s, ea, op_asl(s, rd(s, ea))); break; }
    case 0x0C: { const u16 ea = ea_abs(s); wr(s, ea, op_asl(s, rd(s, ea))); break; }
    case 0x1C: s->a = op_asl(s, s->a); break;
    case 0x2B: { const u16 ea = ea_dp(s); wr(s, ea, op_rol(s, rd(s, ea))); break; }
    case 0x3B: { const u16 ea = ea_dpx(s); wr(s, ea, op_rol(s, rd(s, ea))); break; }
    case 0x2C: { const u16 ea = ea_abs(s); wr(s, ea, op_rol(s, rd(s, ea))); break; }
    case 0x3C: s->a = op_rol(s, s->a); break;
    case 0x4B: { const u16 ea = ea_dp(s); wr(s, ea, op_lsr(s, rd(s, ea))); break; }
    case 0x5B: { const u16 ea = ea_dpx(s); wr(s, ea, op_lsr(s, rd(s, ea))); break; }
    case 0x4C: { const u16 ea = ea_abs(s); wr(s, ea, op_lsr(s, rd(s, ea))); break; }
    case 0x5C: s->a = op_lsr(s, s->a); break;
    case 0x6B: { const u16 ea = ea_dp(s); wr(s, ea, op_ror(s, rd(s, ea))); break; }
    case 0x7B: { const u16 ea = ea_dpx(s); wr(s, ea, op_ror(s, rd(s, ea))); break; }
    case 0x6C: { const u16 ea = ea_abs(s); wr(s, ea, op_ror(s, rd(s, ea))); break; }
    case 0x7C: s->a = op_ror(s, s->a); break;
    case 0x8B: { const u16 ea = ea_dp(s); wr(s, ea, op_dec(s, rd(s, ea))); break; }
    case 0x9B: { const u16 ea = ea_dpx(s); wr(s, ea, op_dec(s, rd(s, ea))); break; }
    case 0x8C: { const u16 ea = ea_abs(s); wr(s, ea, op_dec(s, rd(s, ea))); break; }
    case 0x9C: s->a = op_dec(s, s->a); break;
    case 0xAB: { const u16 ea = ea_dp(s); wr(s, ea, op_inc(s, rd(s, ea))); break; }
    case 0xBB: { const u16 ea = ea_dpx(s); wr(s, ea, op_inc(s, rd(s, ea))); break; }
    case 0xAC: { const u16 ea = ea_abs(s); wr(s, ea, op_inc(s, rd(s, ea))); break; }
    case 0xBC: s->a = op_inc(s, s->a); break;
    case 0x1D: s->x = op_dec(s, s->x); break;
    case 0x3D: s->x = op_inc(s, s->x); break;
    case 0xDC: s->y = op_dec(s, s->y); break;
    case 0xFC: s->y = op_inc(s, s->y); break;

    // ---- column D, E, F: stack, transfers, compare X/Y, control -------------
    case 0x0D: push(s, spc_get_psw(s)); break;          // PUSH PSW
    case 0x2D: push(s, s->a); break;                    // PUSH A
    case 0x4D: push(s, s->x); break;                    // PUSH X
    case 0x6D: push(s, s->y); break;                    // PUSH Y
    // This may change P, so direct page accesses after it can land in the other page.
    case 0x8E: spc_set_psw(s, pop(s)); break;           // POP PSW
    case 0xAE: s->a = pop(s); break;                    // POP A
    case 0xCE: s->x = pop(s); break;                    // POP X
    case 0xEE: s->y = pop(s); break;                    // POP Y
    case 0x5D: s->x = s->a; set_nz(s, s->x); break;     // MOV X,A
    case 0x7D: s->a = s->x; set_nz(s, s->a); break;     // MOV A,X
    case 0x9D: s->x = s->sp; set_nz(s, s->x); break;    // MOV X,SP
    // The one register transfer in this group that leaves N and Z alone.
    case 0xBD: s->sp = s->x; break;                     // MOV SP,X
    case 0xDD: s->a = s->y; set_nz(s, s->a); break;     // MOV A,Y
    case 0xFD: s->y = s->a; set_nz(s, s->y); break;     // MOV Y,A
    case 0xED: s->c ^= 1; break;                        // NOTC
    case 0x0E: case 0x4E: {                             // TSET1 / TCLR1 !a
      const u16 ea = ea_abs(s);
      const u8 v = rd(s, ea);
      // N and Z come from A - v, as in a comparison, and not from the value written back. C is not
      // changed.
      set_nz(s, static_cast<u8>(s->a - v));
      wr(s, ea, op == 0x0E ? (v | s->a) : (v & ~s->a));
      break;
    }
    case 0x1E: op_cmp(s, s->x, rd(s, ea_abs(s))); break;   // CMP X,!a
    case 0x3E: op_cmp(s, s->x, rd(s, ea_dp(s))); break;    // CMP X,d
    case 0xC8: op_cmp(s, s->x, fetch(s)); break;           // CMP X,#i
    case 0x5E: op_cmp(s, s->y, rd(s, ea_abs(s))); break;   // CMP Y,!a
    case 0x7E: op_cmp(s, s->y, rd(s, ea_dp(s))); break;    // CMP Y,d
    case 0xAD: op_cmp(s, s->y, fetch(s)); break;           // CMP Y,#i
    case 0x2E: {                                           // CBNE d,r
      const u8 v = rd(s, ea_dp(s));
      branch(s, s->a != v);
      break;
    }
    case 0xDE: {                                           // CBNE d+X,r
      const u8 v = rd(s, ea_dpx(s));
      branch(s, s->a != v);
      break;
    }
    case 0x6E: {                                           // DBNZ d,r
      const u16 ea = ea_dp(s);
      const u8 v = static_cast<u8>(rd(s, ea) - 1);
      wr(s, ea, v);
      branch(s, v != 0);
      break;
    }
    case 0xFE:                                             // DBNZ Y,r
      // Starting from Y = 0 the counter wraps to 0xFF and the branch is taken, so such a loop runs
      // 256 times. Flags are untouched.
      s->y--;
      branch(s, s->y != 0);
      break;
    case 0x0F:                                             // BRK
      push16(s, s->pc);
      push(s, spc_get_psw(s));
      s->i = 0;
      s->b = 1;
      s->pc = static_cast<u16>(rd(s, 0xFFDE) | rd(s, 0xFFDF) << 8);
      break;
    case 0x1F: {                                           // JMP [!a+X]
      const u16 ea = ea_absx(s);
      const u8 lo = rd(s, ea);
      s->pc = static_cast<u16>(lo | rd(s, static_cast<u16>(ea + 1)) << 8);
      break;
    }
    case 0x2F: {                                           // BRA (table count only)
      // Does not use branch, which would add 2 cycles to a table entry that already holds the full
      // count.
      const i8 rel = static_cast<i8>(fetch(s));
      s->pc = static_cast<u16>(s->pc + rel);
      break;
    }
    case 0x3F: {                                           // CALL !a
      // The target is fetched before the push, so the saved PC points past both operand bytes and
      // RET resumes at the next instruction.
      const u16 target = ea_abs(s);
      push16(s, s->pc);
      s->pc = target;
      break;
    }
    case 0x4F: {                                           // PCALL u
      const u8 u = fetch(s);
      push16(s, s->pc);
      s->pc = static_cast<u16>(0xFF00 | u);
      break;
    }
    case 0x5F: s->pc = ea_abs(s); break;                   // JMP !a
    case 0x6F: s->pc = pop16(s); break;                    // RET
    case 0x7F:                                             // RETI
      // The PSW was pushed last by BRK, so it comes off first, ahead of the return address.
      spc_set_psw(s, pop(s));
      s->pc = pop16(s);
      break;
    case 0x9E: {                                           // DIV YA,X
      const u16 ya = static_cast<u16>(s->y << 8 | s->a);
      // H compares the low nibbles of the operands, so it must be worked out before Y is replaced
      // by the remainder.
      s->h = (s->y & 15) >= (s->x & 15);
      if (s->x == 0) {
        s->y = s->a;
        s->a = 0xFF;
        s->v = 1;
      } else {
        // For YA = 0x0107 and X = 0x10 the quotient is 0x10 and the remainder 0x07. V reports a
        // quotient that does not fit in A: 0x1000 / 0x10 = 0x100 leaves A = 0 with V = 1.
        const u32 q = ya / s->x;
        s->v = q > 0xFF;
        s->y = static_cast<u8>(ya % s->x);
        s->a = static_cast<u8>(q);
      }
      set_nz(s, s->a);
      break;
    }
    case 0xBE:                                             // DAS
      // Turns the result of a binary SBC into packed decimal, taking clear C and H as borrows.
      // 0x42 - 0x15 gives 0x2D with C = 1 and H = 0, so only the low digit is corrected: 0x2D - 6
      // = 0x27.
      if (!s->c || s->a > 0x99) {
        s->a = static_cast<u8>(s->a - 0x60);
        s->c = 0;
      }
      if (!s->h || (s->a & 15) > 9) s->a = static_cast<u8>(s->a - 6);
      set_nz(s, s->a);
      break;
    case 0xDF:                                             // DAA
      // Turns the result of a binary ADC into packed decimal. 0x45 + 0x38 = 0x7D becomes 0x83.
      // 0x99 + 0x01 = 0x9A first gains 0x60, giving 0xFA with C = 1, then 6, giving 0x00. Adding
      // 0x60 leaves the low digit as it was, so the second test still sees the original one.
      if (s->c || s->a > 0x99) {
        s->a = static_cast<u8>(s->a + 0x60);
        s->c = 1;
      }
      if (s->h || (s->a & 15) > 9) s->a = static_cast<u8>(s->a + 6);
      set_nz(s, s->a);
      break;
    case 0xCF: {                                           // MUL YA
      const u16 r = static_cast<u16>(s->y * s->a);
      s->a = static_cast<u8>(r);
      s->y = static_cast<u8>(r >> 8);
      s->n = r >> 15;
      // Z looks at the high byte alone: 0x10 * 0x0F = 0x00F0 sets Z although the product is not
      // zero.
      s->z = s->y == 0;
      break;
    }
    case 0x9F:                                             // XCN
      s->a = static_cast<u8>(s->a >> 4 | s->a << 4);
      set_nz(s, s->a);
      break;
    case 0xEF: case 0xFF:                                  // SLEEP, STOP
      // No instruction can clear this again, since spc_run_opcode stops fetching. Only spc_reset
      // or a loaded state does.
      s->stopped = 1;
      break;

    // ---- loads ----------------------------------------------------------------
    case 0xE8: s->a = fetch(s); set_nz(s, s->a); break;                  // MOV A,#i
    case 0xE6: s->a = rd(s, ea_x(s)); set_nz(s, s->a); break;            // MOV A,(X)
    // The address is taken from X before the increment, and N and Z describe the loaded byte, not
    // the new X.
    case 0xBF: s->a = rd(s, ea_x(s)); s->x++; set_nz(s, s->a); break;    // MOV A,(X)+
    case 0xF7: s->a = rd(s, ea_indy(s)); set_nz(s, s->a); break;         // MOV A,[d]+Y
    case 0xE7: s->a = rd(s, ea_indx(s)); set_nz(s, s->a); break;         // MOV A,[d+X]
    case 0xE4: s->a = rd(s, ea_dp(s)); set_nz(s, s->a); break;           // MOV A,d
    case 0xF4: s->a = rd(s, ea_dpx(s)); set_nz(s, s->a); break;          // MOV A,d+X
    case 0xE5: s->a = rd(s, ea_abs(s)); set_nz(s, s->a); break;          // MOV A,!a
    case 0xF5: s->a = rd(s, ea_absx(s)); set_nz(s, s->a); break;         // MOV A,!a+X
    case 0xF6: s->a = rd(s, ea_absy(s)); set_nz(s, s->a); break;         // MOV A,!a+Y
    case 0xCD: s->x = fetch(s); set_nz(s, s->x); break;                  // MOV X,#i
    case 0xF8: s->x = rd(s, ea_dp(s)); set_nz(s, s->x); break;           // MOV X,d
    case 0xF9: s->x = rd(s, ea_dpy(s)); set_nz(s, s->x); break;          // MOV X,d+Y
    case 0xE9: s->x = rd(s, ea_abs(s)); set_nz(s, s->x); break;          // MOV X,!a
    case 0x8D: s->y = fetch(s); set_nz(s, s->y); break;                  // MOV Y,#i
    case 0xEB: s->y = rd(s, ea_dp(s)); set_nz(s, s->y); break;           // MOV Y,d
    case 0xFB: s->y = rd(s, ea_dpx(s)); set_nz(s, s->y); break;          // MOV Y,d+X
    case 0xEC: s->y = rd(s, ea_abs(s)); set_nz(s, s->y); break;          // MOV Y,!a

    // ---- stores -----------------------------------------------------------------
    case 0xAF: wr(s, ea_x(s), s->a); s->x++; break;                      // MOV (X)+,A (no read)
    // The stores from here on set no flags, and each goes through store so that the destination is
    // read first.
    case 0xC6: store(s, ea_x(s), s->a); break;                           // MOV (X),A
    case 0xD7: store(s, ea_indy(s), s->a); break;                        // MOV [d]+Y,A
    case 0xC7: store(s, ea_indx(s), s->a); break;                        // MOV [d+X],A
    case 0xC4: store(s, ea_dp(s), s->a); break;                          // MOV d,A
    case 0xD4: store(s, ea_dpx(s), s->a); break;                         // MOV d+X,A
    case 0xC5: store(s, ea_abs(s), s->a); break;                         // MOV !a,A
    case 0xD5: store(s, ea_absx(s), s->a); break;                        // MOV !a+X,A
    case 0xD6: store(s, ea_absy(s), s->a); break;                        // MOV !a+Y,A
    case 0xD8: store(s, ea_dp(s), s->x); break;                          // MOV d,X
    case 0xD9: store(s, ea_dpy(s), s->x); break;                         // MOV d+Y,X
    case 0xC9: store(s, ea_abs(s), s->x); break;                         // MOV !a,X
    case 0xCB: store(s, ea_dp(s), s->y); break;                          // MOV d,Y
    case 0xDB: store(s, ea_dpx(s), s->y); break;                         // MOV d+X,Y
    case 0xCC: store(s, ea_abs(s), s->y); break;                         // MOV !a,Y
    case 0x8F: {                                                         // MOV d,#i
      // The immediate comes before the direct page offset in the instruction stream, so it cannot
      // be fetched inside the store call's argument list after ea_dp.
      const u8 imm = fetch(s);
      store(s, ea_dp(s), imm);
      break;
    }
    default:
      break;  // every opcode is listed above; kept for the compiler
  }
}

// Saves or loads the registers as a fixed sequence of bytes, so the index of each field is part of
// the save format. The cycle count, the trace ring and the APU pointer are not stored and keep
// their current values on a load.
void spc_handle_state(Spc* spc, StateHandler* sh) {
  u8 b[kSpcStateSize];
  if (sh->writing) {
    b[0] = spc->a;
    b[1] = spc->x;
    b[2] = spc->y;
    b[3] = spc->sp;
    b[4] = static_cast<u8>(spc->pc);
    b[5] = static_cast<u8>(spc->pc >> 8);
    b[6] = spc->c;
    b[7] = spc->z;
    b[8] = spc->v;
    b[9] = spc->n;
    b[10] = spc->i;
    b[11] = spc->h;
    b[12] = spc->p;
    b[13] = spc->b;
    b[14] = spc->stopped;
  }
  sh->transfer(sh, b, sizeof(b));
  // The registers are replaced only after a real, successful read. When the block is being skipped
  // or the transfer has failed, the buffer may hold nothing usable and the processor stays as it
  // was.
  if (!sh->writing && !state_skipping(sh) && !sh->error) {
    spc->a = b[0];
    spc->x = b[1];
    spc->y = b[2];
    spc->sp = b[3];
    spc->pc = static_cast<u16>(b[4] | b[5] << 8);
    // Flags are single bits everywhere they are combined into the PSW.
    spc->c = b[6] & 1;
    spc->z = b[7] & 1;
    spc->v = b[8] & 1;
    spc->n = b[9] & 1;
    spc->i = b[10] & 1;
    spc->h = b[11] & 1;
    spc->p = b[12] & 1;
    spc->b = b[13] & 1;
    spc->stopped = b[14] ? 1 : 0;
  }
}
