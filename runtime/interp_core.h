// runtime/interp_core.h — the executor of one 65816 opcode, on a bus chosen
// at compile time.
//
// The executor is a template on its bus so that the interpreter floor can
// build it on the guest bus itself, whose plain-memory paths then inline into
// the instructions; interp_exec.cpp builds it on the core's callbacks. A bus
// gives read8, write8 and the word hooks read16 / write16, which return false
// when the word is to be made of byte accesses, fetch8, the read of an operand
// byte at the program counter, which must do what read8 does there, fetch16,
// the same as read16 for an operand word (whose second byte is at the next PC),
// and stack_read8 / stack_write8, the byte accesses of pushes and pulls (a
// bank-0 address), which must do exactly what read8 / write8 do there.
//
// The step and the executor share this file so that the executor's switch is
// inlined into the step: it is the innermost loop of the program.
//
// Choices the core makes for itself (the rest is the 65C816 data sheet):
// - no dummy accesses and no open-bus value: only operand fetches, data
//   accesses, pointer reads, stack accesses and vectors reach the callbacks;
// - 16-bit data, indirect pointers and vectors go through the word-read hook;
//   16-bit stores and read-modify-write write-backs through the word-write
//   hook; without a hook, stores write low then high, read-modify-write high
//   then low;
// - direct-page and stack-relative addresses are 16-bit sums in bank 0 in
//   emulation mode too (no wrap within a page);
// - in emulation mode every stack byte stays in page 1, BRK pushes no PB and
//   RTI always pulls PB;
// - cycles: the base table plus a fixed list of adders (16-bit operand, low
//   byte of D not 0, indexed reads with a 16-bit index or a page crossing,
//   taken conditional branches); no page penalty on branches.
#pragma once

#include <array>
#include <utility>

#include "runtime/interp_cpu.h"
#include "runtime/interp_cpu_internal.h"

// The helpers are forced inline: the executor's switch is too big for the
// compiler's own weighing, which otherwise leaves loads, stores and operand
// fetches as calls that cost more than the work they do.
#define CORE_INLINE [[gnu::always_inline]] static inline

template <class Bus>
struct InterpCoreOf {
  using Cpu = InterpCpu;

  static constexpr u32 kWrapBank0 = 0xFFFF;
  static constexpr u32 kWrapLong = 0xFFFFFF;

  // An effective address and the rule for the address of its second byte.
  struct Ea {
    u32 addr;
    u32 wrap;  // kWrapBank0: the next byte stays in bank 0; kWrapLong: 24-bit carry
  };

  CORE_INLINE u32 next_byte(Ea ea) { return (ea.addr + 1) & ea.wrap; }
  CORE_INLINE u32 bank0(u32 addr) { return addr & 0xFFFF; }

  // ---------------------------------------------------------------------------
  // Bus

  CORE_INLINE u8 rd8(Cpu* c, u32 addr) { return Bus::read8(c, addr); }
  CORE_INLINE void wr8(Cpu* c, u32 addr, u8 v) { Bus::write8(c, addr, v); }

  CORE_INLINE u16 rd16(Cpu* c, u32 lo, u32 hi) {
    u16 v;
    if (Bus::read16(c, lo, hi, &v)) return v;
    u8 low = rd8(c, lo);
    return (u16)(low | rd8(c, hi) << 8);
  }
  CORE_INLINE u16 rd16(Cpu* c, Ea ea) { return rd16(c, ea.addr, next_byte(ea)); }
  // A pointer word in bank 0 at a 16-bit address.
  CORE_INLINE u16 rd16_bank0(Cpu* c, u32 addr) { return rd16(c, bank0(addr), bank0(addr + 1)); }

  CORE_INLINE void wr16_store(Cpu* c, Ea ea, u16 v) {
    u32 hi = next_byte(ea);
    if (Bus::write16(c, ea.addr, hi, v, 0)) return;
    wr8(c, ea.addr, (u8)v);
    wr8(c, hi, (u8)(v >> 8));
  }

  CORE_INLINE void wr16_rmw(Cpu* c, Ea ea, u16 v) {
    u32 hi = next_byte(ea);
    if (Bus::write16(c, ea.addr, hi, v, 1)) return;
    wr8(c, hi, (u8)(v >> 8));
    wr8(c, ea.addr, (u8)v);
  }

  CORE_INLINE u8 fetch8(Cpu* c) {
    u8 v = Bus::fetch8(c, (u32)c->pb << 16 | c->pc);
    c->pc++;  // wraps within the program bank
    return v;
  }
  CORE_INLINE u16 fetch16(Cpu* c) {
    u16 v;
    if (Bus::fetch16(c, (u32)c->pb << 16 | c->pc, &v)) {
      c->pc = (u16)(c->pc + 2);
      return v;
    }
    u8 lo = fetch8(c);
    return (u16)(lo | fetch8(c) << 8);
  }
  CORE_INLINE u32 fetch24(Cpu* c) {
    u32 lo = fetch16(c);
    return lo | (u32)fetch8(c) << 16;
  }

  // ---------------------------------------------------------------------------
  // Stack. In emulation mode each byte is kept in page 1. TCS and TXS may leave
  // S outside page 1; a push then writes where the matching pull will read,
  // which is the page-1 address, not S itself.

  CORE_INLINE void push8(Cpu* c, u8 v) {
    if (c->flag_e) {
      Bus::stack_write8(c, 0x0100 | (c->sp & 0xFF), v);
      c->sp = (u16)(0x0100 | ((c->sp - 1) & 0xFF));
    } else {
      Bus::stack_write8(c, c->sp, v);
      c->sp--;
    }
  }

  CORE_INLINE u8 pull8(Cpu* c) {
    if (c->flag_e)
      c->sp = (u16)(0x0100 | ((c->sp + 1) & 0xFF));
    else
      c->sp++;
    return Bus::stack_read8(c, c->sp);
  }

  CORE_INLINE void push16(Cpu* c, u16 v) {
    push8(c, (u8)(v >> 8));
    push8(c, (u8)v);
  }

  CORE_INLINE u16 pull16(Cpu* c) {
    u8 lo = pull8(c);
    return (u16)(lo | pull8(c) << 8);
  }

  // ---------------------------------------------------------------------------
  // Flags

  CORE_INLINE void nz8(Cpu* c, u32 v) {
    c->flag_z = (v & 0xFF) == 0;
    c->flag_n = (v >> 7) & 1;
  }
  CORE_INLINE void nz16(Cpu* c, u32 v) {
    c->flag_z = (v & 0xFFFF) == 0;
    c->flag_n = (v >> 15) & 1;
  }

  // Sets the low byte of A (8-bit accumulator) or all of it.
  CORE_INLINE void set_a(Cpu* c, u16 v) {
    if (c->flag_m) {
      c->a = (u16)((c->a & 0xFF00) | (v & 0xFF));
      nz8(c, v);
    } else {
      c->a = v;
      nz16(c, v);
    }
  }

  // An index register: 8-bit registers keep a zero high byte.
  CORE_INLINE void set_index(Cpu* c, u16* reg, u16 v) {
    if (c->flag_x) {
      *reg = v & 0xFF;
      nz8(c, v);
    } else {
      *reg = v;
      nz16(c, v);
    }
  }

  // ---------------------------------------------------------------------------
  // Effective addresses

  // The direct-page sum D + operand (not yet wrapped); a D with a nonzero low
  // byte costs a cycle.
  CORE_INLINE u32 dp_sum(Cpu* c) {
    u8 op = fetch8(c);
    if (c->dp & 0xFF) c->cycles++;
    return (u32)c->dp + op;
  }

  // Indexed reads pay a cycle with a 16-bit index or when the index carries
  // into the high byte of the 16-bit base.
  CORE_INLINE void index_page_rule(Cpu* c, u16 base, u16 index) {
    if (!c->flag_x || (base >> 8) != (((u32)base + index) >> 8)) c->cycles++;
  }

  CORE_INLINE Ea ea_dp(Cpu* c) { return {bank0(dp_sum(c)), kWrapBank0}; }
  CORE_INLINE Ea ea_dpx(Cpu* c) { return {bank0(dp_sum(c) + c->x), kWrapBank0}; }
  CORE_INLINE Ea ea_dpy(Cpu* c) { return {bank0(dp_sum(c) + c->y), kWrapBank0}; }

  CORE_INLINE Ea ea_dp_ind(Cpu* c) {
    u16 ptr = rd16_bank0(c, dp_sum(c));
    return {(u32)c->db << 16 | ptr, kWrapLong};
  }
  CORE_INLINE Ea ea_dpx_ind(Cpu* c) {
    u16 ptr = rd16_bank0(c, dp_sum(c) + c->x);
    return {(u32)c->db << 16 | ptr, kWrapLong};
  }
  template <bool kRead>
  CORE_INLINE Ea ea_dp_ind_y(Cpu* c) {
    u16 ptr = rd16_bank0(c, dp_sum(c));
    if (kRead) index_page_rule(c, ptr, c->y);
    return {(((u32)c->db << 16 | ptr) + c->y) & kWrapLong, kWrapLong};
  }
  CORE_INLINE u32 dp_long_pointer(Cpu* c) {
    u32 p = dp_sum(c);
    u16 lo = rd16_bank0(c, p);
    return (u32)rd8(c, bank0(p + 2)) << 16 | lo;
  }
  CORE_INLINE Ea ea_dp_long(Cpu* c) { return {dp_long_pointer(c), kWrapLong}; }
  CORE_INLINE Ea ea_dp_long_y(Cpu* c) { return {(dp_long_pointer(c) + c->y) & kWrapLong, kWrapLong}; }

  CORE_INLINE Ea ea_sr(Cpu* c) {
    u8 op = fetch8(c);
    return {bank0((u32)c->sp + op), kWrapBank0};
  }
  CORE_INLINE Ea ea_sr_ind_y(Cpu* c) {
    u8 op = fetch8(c);
    u16 ptr = rd16_bank0(c, (u32)c->sp + op);
    return {(((u32)c->db << 16 | ptr) + c->y) & kWrapLong, kWrapLong};
  }

  // The operand first: DB read before a fetch that calls out would have to be
  // kept across the call.
  CORE_INLINE Ea ea_abs(Cpu* c) {
    const u16 op = fetch16(c);
    return {(u32)c->db << 16 | op, kWrapLong};
  }
  template <bool kRead>
  CORE_INLINE Ea ea_absx(Cpu* c) {
    u16 op = fetch16(c);
    if (kRead) index_page_rule(c, op, c->x);
    return {(((u32)c->db << 16 | op) + c->x) & kWrapLong, kWrapLong};
  }
  template <bool kRead>
  CORE_INLINE Ea ea_absy(Cpu* c) {
    u16 op = fetch16(c);
    if (kRead) index_page_rule(c, op, c->y);
    return {(((u32)c->db << 16 | op) + c->y) & kWrapLong, kWrapLong};
  }
  CORE_INLINE Ea ea_long(Cpu* c) { return {fetch24(c), kWrapLong}; }
  CORE_INLINE Ea ea_longx(Cpu* c) { return {(fetch24(c) + c->x) & kWrapLong, kWrapLong}; }

  // ---------------------------------------------------------------------------
  // Operands of the accumulator-width (M) and index-width (X) instructions.
  // A 16-bit operand costs one more cycle in every mode.

  CORE_INLINE u16 load_m(Cpu* c, Ea ea) {
    if (c->flag_m) return rd8(c, ea.addr);
    c->cycles++;
    return rd16(c, ea);
  }
  CORE_INLINE u16 load_x(Cpu* c, Ea ea) {
    if (c->flag_x) return rd8(c, ea.addr);
    c->cycles++;
    return rd16(c, ea);
  }
  CORE_INLINE u16 imm_m(Cpu* c) {
    if (c->flag_m) return fetch8(c);
    c->cycles++;
    return fetch16(c);
  }
  CORE_INLINE u16 imm_x(Cpu* c) {
    if (c->flag_x) return fetch8(c);
    c->cycles++;
    return fetch16(c);
  }
  CORE_INLINE void store_m(Cpu* c, Ea ea, u16 v) {
    if (c->flag_m) {
      wr8(c, ea.addr, (u8)v);
    } else {
      c->cycles++;
      wr16_store(c, ea, v);
    }
  }
  CORE_INLINE void store_x(Cpu* c, Ea ea, u16 v) {
    if (c->flag_x) {
      wr8(c, ea.addr, (u8)v);
    } else {
      c->cycles++;
      wr16_store(c, ea, v);
    }
  }
  // A register's store, the register read only once the address is made:
  // the operand fetch may call out, and a value read before it would have
  // to be kept across the call.
  CORE_INLINE void store_reg_m(Cpu* c, Ea ea, const u16* reg) { store_m(c, ea, *reg); }
  CORE_INLINE void store_reg_x(Cpu* c, Ea ea, const u16* reg) { store_x(c, ea, *reg); }

  // ---------------------------------------------------------------------------
  // Arithmetic and logic

  CORE_INLINE void op_ora(Cpu* c, u16 v) { set_a(c, c->a | v); }
  CORE_INLINE void op_and(Cpu* c, u16 v) { set_a(c, c->a & v); }
  CORE_INLINE void op_eor(Cpu* c, u16 v) { set_a(c, c->a ^ v); }
  CORE_INLINE void op_lda(Cpu* c, u16 v) { set_a(c, v); }

  CORE_INLINE void compare(Cpu* c, u16 reg, u16 v, bool eight) {
    if (eight) {
      u8 r = (u8)reg, o = (u8)v;
      c->flag_c = r >= o;
      nz8(c, (u32)(r - o));
    } else {
      c->flag_c = reg >= v;
      nz16(c, (u32)(reg - v));
    }
  }
  CORE_INLINE void op_cmp(Cpu* c, u16 v) { compare(c, c->a, v, c->flag_m); }
  CORE_INLINE void op_cpx(Cpu* c, u16 v) { compare(c, c->x, v, c->flag_x); }
  CORE_INLINE void op_cpy(Cpu* c, u16 v) { compare(c, c->y, v, c->flag_x); }

  CORE_INLINE void op_bit(Cpu* c, u16 v) {
    if (c->flag_m) {
      c->flag_z = (c->a & v & 0xFF) == 0;
      c->flag_n = (v >> 7) & 1;
      c->flag_v = (v >> 6) & 1;
    } else {
      c->flag_z = (c->a & v) == 0;
      c->flag_n = (v >> 15) & 1;
      c->flag_v = (v >> 14) & 1;
    }
  }
  CORE_INLINE void op_bit_imm(Cpu* c, u16 v) {
    c->flag_z = (c->a & v & (c->flag_m ? 0xFF : 0xFFFF)) == 0;
  }

  // Decimal mode works digit by digit on the accumulator and the operand; each
  // digit's sum is added in place to the adjusted sum of the lower digits, and
  // the top digit is added without adjustment before the final correction.
  // Invalid digits (A-F) go through the same steps, as on the chip.
  static inline u32 adc_decimal(Cpu* c, u32 a, u32 o, bool eight) {
    i32 s = (i32)((a & 0xF) + (o & 0xF) + c->flag_c);
    if (s > 0x9) s = ((s + 0x6) & 0xF) | 0x10;
    if (!eight) {
      s = (i32)((a & 0xF0) + (o & 0xF0)) + s;
      if (s > 0x9F) s = ((s + 0x60) & 0xFF) | 0x100;
      s = (i32)((a & 0xF00) + (o & 0xF00)) + s;
      if (s > 0x9FF) s = ((s + 0x600) & 0xFFF) | 0x1000;
    }
    u32 top = eight ? 0xF0 : 0xF000;
    u32 sign = eight ? 0x80 : 0x8000;
    i32 sum = (i32)((a & top) + (o & top)) + s;
    c->flag_v = (~(a ^ o) & (a ^ (u32)sum) & sign) != 0;
    if (sum > (eight ? 0x9F : 0x9FFF)) sum += eight ? 0x60 : 0x6000;
    c->flag_c = sum > (eight ? 0xFF : 0xFFFF);
    return (u32)sum;
  }

  // SBC adds the ones' complement of the operand with its own adjustments.
  static inline u32 sbc_decimal(Cpu* c, u32 a, u32 o, bool eight) {
    i32 s = (i32)((a & 0xF) + (o & 0xF) + c->flag_c);
    if (s < 0x10) s = s < 6 ? (s - 0x6) & 0xF : (s - 0x6) & 0x1F;
    if (!eight) {
      s = (i32)((a & 0xF0) + (o & 0xF0)) + s;
      if (s < 0x100) {
        i32 t = s - 0x60;
        s = t < 0 ? t & 0xFF : t & 0x1FF;
      }
      s = (i32)((a & 0xF00) + (o & 0xF00)) + s;
      if (s < 0x1000) {
        i32 t = s - 0x600;
        s = t < 0 ? t & 0xFFF : t & 0x1FFF;
      }
    }
    u32 top = eight ? 0xF0 : 0xF000;
    u32 sign = eight ? 0x80 : 0x8000;
    i32 sum = (i32)((a & top) + (o & top)) + s;
    c->flag_v = (~(a ^ o) & (a ^ (u32)sum) & sign) != 0;
    if (sum < (eight ? 0x100 : 0x10000)) sum -= eight ? 0x60 : 0x6000;
    c->flag_c = sum > (eight ? 0xFF : 0xFFFF);
    return (u32)sum;
  }

  CORE_INLINE u32 add_binary(Cpu* c, u32 a, u32 o, bool eight) {
    u32 sum = a + o + c->flag_c;
    u32 sign = eight ? 0x80 : 0x8000;
    c->flag_v = (~(a ^ o) & (a ^ sum) & sign) != 0;
    c->flag_c = sum > (eight ? 0xFFu : 0xFFFFu);
    return sum;
  }

  CORE_INLINE void op_adc(Cpu* c, u16 v) {
    bool eight = c->flag_m;
    u32 a = eight ? c->a & 0xFF : c->a;
    u32 sum = c->flag_d ? adc_decimal(c, a, v, eight) : add_binary(c, a, v, eight);
    set_a(c, (u16)sum);
  }

  CORE_INLINE void op_sbc(Cpu* c, u16 v) {
    bool eight = c->flag_m;
    u32 a = eight ? c->a & 0xFF : c->a;
    u32 o = (u32)v ^ (eight ? 0xFFu : 0xFFFFu);
    u32 sum = c->flag_d ? sbc_decimal(c, a, o, eight) : add_binary(c, a, o, eight);
    set_a(c, (u16)sum);
  }

  // ---------------------------------------------------------------------------
  // Read-modify-write operations; each takes and returns a value of the
  // accumulator's width.

  CORE_INLINE u16 do_asl(Cpu* c, u16 v) {
    if (c->flag_m) {
      c->flag_c = (v >> 7) & 1;
      v = (u16)((v << 1) & 0xFF);
      nz8(c, v);
    } else {
      c->flag_c = v >> 15;
      v = (u16)(v << 1);
      nz16(c, v);
    }
    return v;
  }
  CORE_INLINE u16 do_lsr(Cpu* c, u16 v) {
    c->flag_c = v & 1;
    v >>= 1;
    if (c->flag_m) nz8(c, v); else nz16(c, v);
    return v;
  }
  CORE_INLINE u16 do_rol(Cpu* c, u16 v) {
    u16 carry_in = c->flag_c;
    if (c->flag_m) {
      c->flag_c = (v >> 7) & 1;
      v = (u16)(((v << 1) | carry_in) & 0xFF);
      nz8(c, v);
    } else {
      c->flag_c = v >> 15;
      v = (u16)((v << 1) | carry_in);
      nz16(c, v);
    }
    return v;
  }
  CORE_INLINE u16 do_ror(Cpu* c, u16 v) {
    u16 carry_in = c->flag_c;
    c->flag_c = v & 1;
    if (c->flag_m) {
      v = (u16)((v >> 1) | carry_in << 7);
      nz8(c, v);
    } else {
      v = (u16)((v >> 1) | carry_in << 15);
      nz16(c, v);
    }
    return v;
  }
  // A result cut to the accumulator's width, with N and Z from it.
  CORE_INLINE u16 width_m_result(Cpu* c, u16 v) {
    if (c->flag_m) {
      v &= 0xFF;
      nz8(c, v);
    } else {
      nz16(c, v);
    }
    return v;
  }
  CORE_INLINE u16 do_inc(Cpu* c, u16 v) { return width_m_result(c, (u16)(v + 1)); }
  CORE_INLINE u16 do_dec(Cpu* c, u16 v) { return width_m_result(c, (u16)(v - 1)); }
  CORE_INLINE u16 do_tsb(Cpu* c, u16 v) {
    u16 a = c->flag_m ? c->a & 0xFF : c->a;
    c->flag_z = (a & v) == 0;
    return v | a;
  }
  CORE_INLINE u16 do_trb(Cpu* c, u16 v) {
    u16 a = c->flag_m ? c->a & 0xFF : c->a;
    c->flag_z = (a & v) == 0;
    return v & (u16)~a;
  }

  // On memory: one read and one write; 16 bits cost two more cycles.
  template <typename Op>
  CORE_INLINE void rmw_mem(Cpu* c, Ea ea, Op op) {
    if (c->flag_m) {
      u8 v = rd8(c, ea.addr);
      wr8(c, ea.addr, (u8)op(c, v));
    } else {
      c->cycles += 2;
      u16 v = rd16(c, ea);
      wr16_rmw(c, ea, op(c, v));
    }
  }

  template <typename Op>
  CORE_INLINE void rmw_acc(Cpu* c, Op op) {
    if (c->flag_m)
      c->a = (u16)((c->a & 0xFF00) | op(c, c->a & 0xFF));
    else
      c->a = op(c, c->a);
  }

  // ---------------------------------------------------------------------------
  // Control

  // The flag is read after the displacement's fetch, which may call out.
  template <u8 Cpu::*kFlag, bool kTakenWhenSet>
  CORE_INLINE void branch(Cpu* c) {
    i8 offset = (i8)fetch8(c);
    if ((c->*kFlag != 0) == kTakenWhenSet) {
      c->pc = (u16)(c->pc + offset);
      c->cycles++;
    }
  }

  // BRK and COP: the signature byte is fetched and ignored.
  static inline void software_interrupt(Cpu* c, u32 vector, bool push_pb, u8 p) {
    fetch8(c);
    if (push_pb) push8(c, c->pb);
    push16(c, c->pc);
    push8(c, p);
    c->flag_i = 1;
    c->flag_d = 0;
    c->pb = 0;
    c->pc = rd16(c, vector, vector + 1);
  }

  static inline void block_move(Cpu* c, int step) {
    u8 dest_bank = fetch8(c);
    u8 src_bank = fetch8(c);
    c->db = dest_bank;
    u8 v = rd8(c, (u32)src_bank << 16 | c->x);
    wr8(c, (u32)dest_bank << 16 | c->y, v);
    c->x = (u16)(c->x + step);
    c->y = (u16)(c->y + step);
    if (c->flag_x) {
      c->x &= 0xFF;
      c->y &= 0xFF;
    }
    // Repeat the instruction until A has counted down past 0.
    if (c->a-- != 0) c->pc = (u16)(c->pc - 3);
  }

  // Jump through a pointer at PB:(operand + X), the offset wrapping in PB.
  CORE_INLINE u16 pointer_abs_x(Cpu* c) {
    u16 op = fetch16(c);
    u32 bank = (u32)c->pb << 16;
    u16 lo = (u16)(op + c->x);
    return rd16(c, bank | lo, bank | (u16)(lo + 1));
  }

  // ---------------------------------------------------------------------------
  // The opcode switch

  // The eight accumulator groups share one addressing pattern by low bits.
  #define ACC_READ_GROUP(base, OP)                                  \
    case base + 0x01: OP(c, load_m(c, ea_dpx_ind(c))); break;       \
    case base + 0x03: OP(c, load_m(c, ea_sr(c))); break;            \
    case base + 0x05: OP(c, load_m(c, ea_dp(c))); break;            \
    case base + 0x07: OP(c, load_m(c, ea_dp_long(c))); break;       \
    case base + 0x09: OP(c, imm_m(c)); break;                       \
    case base + 0x0D: OP(c, load_m(c, ea_abs(c))); break;           \
    case base + 0x0F: OP(c, load_m(c, ea_long(c))); break;          \
    case base + 0x11: OP(c, load_m(c, ea_dp_ind_y<true>(c))); break; \
    case base + 0x12: OP(c, load_m(c, ea_dp_ind(c))); break;        \
    case base + 0x13: OP(c, load_m(c, ea_sr_ind_y(c))); break;      \
    case base + 0x15: OP(c, load_m(c, ea_dpx(c))); break;           \
    case base + 0x17: OP(c, load_m(c, ea_dp_long_y(c))); break;     \
    case base + 0x19: OP(c, load_m(c, ea_absy<true>(c))); break;    \
    case base + 0x1D: OP(c, load_m(c, ea_absx<true>(c))); break;    \
    case base + 0x1F: OP(c, load_m(c, ea_longx(c))); break;

  // The shift and rotate groups: dp, A, abs, dp,X, abs,X.
  #define SHIFT_GROUP(base, OP)                                      \
    case base + 0x06: rmw_mem(c, ea_dp(c), OP); break;               \
    case base + 0x0A: rmw_acc(c, OP); break;                         \
    case base + 0x0E: rmw_mem(c, ea_abs(c), OP); break;              \
    case base + 0x16: rmw_mem(c, ea_dpx(c), OP); break;              \
    case base + 0x1E: rmw_mem(c, ea_absx<false>(c), OP); break;

  // Each opcode is a function of its own, reached through one table, so that
  // an instruction saves no more registers than its own work needs: the
  // switch is on the template's constant and keeps only its own case.
  // Each charges its base cycles itself, a constant store, so that the step
  // does not look them up.
  template <u8 kOpcode>
  static void op(Cpu* c) {
    constexpr u8 opcode = kOpcode;
    c->cycles = kInterpBaseCycles[opcode];
    switch (opcode) {
      ACC_READ_GROUP(0x00, op_ora)
      ACC_READ_GROUP(0x20, op_and)
      ACC_READ_GROUP(0x40, op_eor)
      ACC_READ_GROUP(0x60, op_adc)
      ACC_READ_GROUP(0xA0, op_lda)
      ACC_READ_GROUP(0xC0, op_cmp)
      ACC_READ_GROUP(0xE0, op_sbc)

      // STA: the accumulator pattern without an immediate form.
      case 0x81: store_reg_m(c, ea_dpx_ind(c), &c->a); break;
      case 0x83: store_reg_m(c, ea_sr(c), &c->a); break;
      case 0x85: store_reg_m(c, ea_dp(c), &c->a); break;
      case 0x87: store_reg_m(c, ea_dp_long(c), &c->a); break;
      case 0x8D: store_reg_m(c, ea_abs(c), &c->a); break;
      case 0x8F: store_reg_m(c, ea_long(c), &c->a); break;
      case 0x91: store_reg_m(c, ea_dp_ind_y<false>(c), &c->a); break;
      case 0x92: store_reg_m(c, ea_dp_ind(c), &c->a); break;
      case 0x93: store_reg_m(c, ea_sr_ind_y(c), &c->a); break;
      case 0x95: store_reg_m(c, ea_dpx(c), &c->a); break;
      case 0x97: store_reg_m(c, ea_dp_long_y(c), &c->a); break;
      case 0x99: store_reg_m(c, ea_absy<false>(c), &c->a); break;
      case 0x9D: store_reg_m(c, ea_absx<false>(c), &c->a); break;
      case 0x9F: store_reg_m(c, ea_longx(c), &c->a); break;

      // STZ, STX, STY
      case 0x64: store_m(c, ea_dp(c), 0); break;
      case 0x74: store_m(c, ea_dpx(c), 0); break;
      case 0x9C: store_m(c, ea_abs(c), 0); break;
      case 0x9E: store_m(c, ea_absx<false>(c), 0); break;
      case 0x86: store_reg_x(c, ea_dp(c), &c->x); break;
      case 0x8E: store_reg_x(c, ea_abs(c), &c->x); break;
      case 0x96: store_reg_x(c, ea_dpy(c), &c->x); break;
      case 0x84: store_reg_x(c, ea_dp(c), &c->y); break;
      case 0x8C: store_reg_x(c, ea_abs(c), &c->y); break;
      case 0x94: store_reg_x(c, ea_dpx(c), &c->y); break;

      // LDX, LDY, CPX, CPY
      case 0xA2: set_index(c, &c->x, imm_x(c)); break;
      case 0xA6: set_index(c, &c->x, load_x(c, ea_dp(c))); break;
      case 0xAE: set_index(c, &c->x, load_x(c, ea_abs(c))); break;
      case 0xB6: set_index(c, &c->x, load_x(c, ea_dpy(c))); break;
      case 0xBE: set_index(c, &c->x, load_x(c, ea_absy<true>(c))); break;
      case 0xA0: set_index(c, &c->y, imm_x(c)); break;
      case 0xA4: set_index(c, &c->y, load_x(c, ea_dp(c))); break;
      case 0xAC: set_index(c, &c->y, load_x(c, ea_abs(c))); break;
      case 0xB4: set_index(c, &c->y, load_x(c, ea_dpx(c))); break;
      case 0xBC: set_index(c, &c->y, load_x(c, ea_absx<true>(c))); break;
      case 0xE0: op_cpx(c, imm_x(c)); break;
      case 0xE4: op_cpx(c, load_x(c, ea_dp(c))); break;
      case 0xEC: op_cpx(c, load_x(c, ea_abs(c))); break;
      case 0xC0: op_cpy(c, imm_x(c)); break;
      case 0xC4: op_cpy(c, load_x(c, ea_dp(c))); break;
      case 0xCC: op_cpy(c, load_x(c, ea_abs(c))); break;

      // BIT
      case 0x89: op_bit_imm(c, imm_m(c)); break;
      case 0x24: op_bit(c, load_m(c, ea_dp(c))); break;
      case 0x2C: op_bit(c, load_m(c, ea_abs(c))); break;
      case 0x34: op_bit(c, load_m(c, ea_dpx(c))); break;
      case 0x3C: op_bit(c, load_m(c, ea_absx<true>(c))); break;

      // Shifts, rotates, increments, decrements, test-and-set/reset
      SHIFT_GROUP(0x00, do_asl)
      SHIFT_GROUP(0x20, do_rol)
      SHIFT_GROUP(0x40, do_lsr)
      SHIFT_GROUP(0x60, do_ror)
      case 0xE6: rmw_mem(c, ea_dp(c), do_inc); break;
      case 0xEE: rmw_mem(c, ea_abs(c), do_inc); break;
      case 0xF6: rmw_mem(c, ea_dpx(c), do_inc); break;
      case 0xFE: rmw_mem(c, ea_absx<false>(c), do_inc); break;
      case 0x1A: rmw_acc(c, do_inc); break;
      case 0xC6: rmw_mem(c, ea_dp(c), do_dec); break;
      case 0xCE: rmw_mem(c, ea_abs(c), do_dec); break;
      case 0xD6: rmw_mem(c, ea_dpx(c), do_dec); break;
      case 0xDE: rmw_mem(c, ea_absx<false>(c), do_dec); break;
      case 0x3A: rmw_acc(c, do_dec); break;
      case 0x04: rmw_mem(c, ea_dp(c), do_tsb); break;
      case 0x0C: rmw_mem(c, ea_abs(c), do_tsb); break;
      case 0x14: rmw_mem(c, ea_dp(c), do_trb); break;
      case 0x1C: rmw_mem(c, ea_abs(c), do_trb); break;

      case 0xE8: set_index(c, &c->x, (u16)(c->x + 1)); break;  // INX
      case 0xC8: set_index(c, &c->y, (u16)(c->y + 1)); break;  // INY
      case 0xCA: set_index(c, &c->x, (u16)(c->x - 1)); break;  // DEX
      case 0x88: set_index(c, &c->y, (u16)(c->y - 1)); break;  // DEY

      // Branches
      case 0x10: branch<&Cpu::flag_n, false>(c); break;  // BPL
      case 0x30: branch<&Cpu::flag_n, true>(c); break;   // BMI
      case 0x50: branch<&Cpu::flag_v, false>(c); break;  // BVC
      case 0x70: branch<&Cpu::flag_v, true>(c); break;   // BVS
      case 0x90: branch<&Cpu::flag_c, false>(c); break;  // BCC
      case 0xB0: branch<&Cpu::flag_c, true>(c); break;   // BCS
      case 0xD0: branch<&Cpu::flag_z, false>(c); break;  // BNE
      case 0xF0: branch<&Cpu::flag_z, true>(c); break;   // BEQ
      case 0x80: {  // BRA: always taken, base cost only
        i8 offset = (i8)fetch8(c);
        c->pc = (u16)(c->pc + offset);
        break;
      }
      case 0x82: {  // BRL
        u16 offset = fetch16(c);
        c->pc = (u16)(c->pc + offset);
        break;
      }

      // Jumps, calls, returns
      case 0x4C: c->pc = fetch16(c); break;  // JMP abs
      case 0x5C: {                          // JML long
        u32 target = fetch24(c);
        c->pc = (u16)target;
        c->pb = (u8)(target >> 16);
        break;
      }
      case 0x6C: c->pc = rd16_bank0(c, fetch16(c)); break;  // JMP (abs)
      case 0x7C: c->pc = pointer_abs_x(c); break;           // JMP (abs,X)
      case 0xDC: {                                          // JML [abs]
        u16 op = fetch16(c);
        u16 target = rd16_bank0(c, op);
        c->pb = rd8(c, bank0((u32)op + 2));
        c->pc = target;
        break;
      }
      case 0x20: {  // JSR abs
        u16 target = fetch16(c);
        push16(c, (u16)(c->pc - 1));
        c->pc = target;
        break;
      }
      case 0xFC: {  // JSR (abs,X): the pointer is read before the push
        u16 target = pointer_abs_x(c);
        push16(c, (u16)(c->pc - 1));
        c->pc = target;
        break;
      }
      case 0x22: {  // JSL
        u32 target = fetch24(c);
        push8(c, c->pb);
        push16(c, (u16)(c->pc - 1));
        c->pb = (u8)(target >> 16);
        c->pc = (u16)target;
        break;
      }
      case 0x60: c->pc = (u16)(pull16(c) + 1); break;  // RTS
      case 0x6B:                                       // RTL
        c->pc = (u16)(pull16(c) + 1);
        c->pb = pull8(c);
        break;
      case 0x40:  // RTI: P, PC and PB in either mode
        c->cycles++;
        cpu_set_p(c, pull8(c));
        c->pc = pull16(c);
        c->pb = pull8(c);
        break;

      // Interrupts and special
      case 0x00:  // BRK
        interp_brk_warning(c, (u16)(c->pc - 1));
        if (c->flag_e) {
          software_interrupt(c, kVectorBrkEmulation, false, cpu_get_p(c) | 0x10);
        } else {
          c->cycles++;
          software_interrupt(c, kVectorBrkNative, true, cpu_get_p(c));
        }
        break;
      case 0x02:  // COP
        c->cycles++;
        software_interrupt(c, kVectorCop, true, cpu_get_p(c));
        break;
      case 0x42: fetch8(c); break;  // WDM
      case 0xEA: break;             // NOP
      case 0xCB: c->waiting = 1; break;  // WAI
      case 0xDB: c->stopped = 1; break;  // STP
      case 0x54: block_move(c, 1); break;   // MVN
      case 0x44: block_move(c, -1); break;  // MVP

      // Status flags
      case 0x18: c->flag_c = 0; break;
      case 0x38: c->flag_c = 1; break;
      case 0x58: c->flag_i = 0; break;
      case 0x78: c->flag_i = 1; break;
      case 0xB8: c->flag_v = 0; break;
      case 0xD8: c->flag_d = 0; break;
      case 0xF8: c->flag_d = 1; break;
      case 0xC2: {  // REP
        u8 bits = fetch8(c);
        cpu_set_p(c, cpu_get_p(c) & (u8)~bits);
        break;
      }
      case 0xE2: {  // SEP
        u8 bits = fetch8(c);
        cpu_set_p(c, cpu_get_p(c) | bits);
        break;
      }
      case 0xFB: {  // XCE
        u8 carry = c->flag_c;
        c->flag_c = c->flag_e;
        c->flag_e = carry;
        cpu_set_p(c, cpu_get_p(c));
        break;
      }

      // Stack
      case 0x48:  // PHA
        if (c->flag_m) {
          push8(c, (u8)c->a);
        } else {
          c->cycles++;
          push16(c, c->a);
        }
        break;
      case 0x68:  // PLA
        if (c->flag_m) {
          set_a(c, pull8(c));
        } else {
          c->cycles++;
          set_a(c, pull16(c));
        }
        break;
      case 0xDA:  // PHX
      case 0x5A:  // PHY
      {
        u16 v = opcode == 0xDA ? c->x : c->y;
        if (c->flag_x) {
          push8(c, (u8)v);
        } else {
          c->cycles++;
          push16(c, v);
        }
        break;
      }
      case 0xFA:  // PLX
      case 0x7A:  // PLY
      {
        u16* reg = opcode == 0xFA ? &c->x : &c->y;
        if (c->flag_x) {
          set_index(c, reg, pull8(c));
        } else {
          c->cycles++;
          set_index(c, reg, pull16(c));
        }
        break;
      }
      case 0x08: push8(c, cpu_get_p(c)); break;  // PHP
      case 0x28: cpu_set_p(c, pull8(c)); break;  // PLP
      case 0x8B: push8(c, c->db); break;         // PHB
      case 0xAB:                                 // PLB
        c->db = pull8(c);
        nz8(c, c->db);
        break;
      case 0x4B: push8(c, c->pb); break;  // PHK
      case 0x0B: push16(c, c->dp); break; // PHD
      case 0x2B:                          // PLD
        c->dp = pull16(c);
        nz16(c, c->dp);
        break;
      case 0xF4: {  // PEA
        u16 v = fetch16(c);
        if ((i32)v == interp_pea_clears_y_operand) c->y = 0;
        push16(c, v);
        break;
      }
      case 0xD4: push16(c, rd16_bank0(c, dp_sum(c))); break;  // PEI
      case 0x62: {                                            // PER
        u16 offset = fetch16(c);
        push16(c, (u16)(c->pc + offset));
        break;
      }

      // Transfers
      case 0xAA: set_index(c, &c->x, c->a); break;  // TAX
      case 0xA8: set_index(c, &c->y, c->a); break;  // TAY
      case 0x8A: set_a(c, c->x); break;             // TXA
      case 0x98: set_a(c, c->y); break;             // TYA
      case 0x9B: set_index(c, &c->y, c->x); break;  // TXY
      case 0xBB: set_index(c, &c->x, c->y); break;  // TYX
      case 0xBA: set_index(c, &c->x, c->sp); break; // TSX
      case 0x9A: c->sp = c->x; break;               // TXS: all 16 bits
      case 0x1B: c->sp = c->a; break;               // TCS: all 16 bits
      case 0x3B:                                    // TSC
        c->a = c->sp;
        nz16(c, c->a);
        break;
      case 0x5B:  // TCD
        c->dp = c->a;
        nz16(c, c->dp);
        break;
      case 0x7B:  // TDC
        c->a = c->dp;
        nz16(c, c->a);
        break;
      case 0xEB:  // XBA
        c->a = (u16)(c->a >> 8 | c->a << 8);
        nz8(c, c->a);
        break;
    }
  }

  #undef ACC_READ_GROUP
  #undef SHIFT_GROUP
  #undef CORE_INLINE

  using OpFn = void (*)(Cpu*);
  template <size_t... kOpcodes>
  static constexpr std::array<OpFn, 256> op_table(std::index_sequence<kOpcodes...>) {
    return {&op<(u8)kOpcodes>...};
  }
  static constexpr std::array<OpFn, 256> kOps = op_table(std::make_index_sequence<256>());

  // Charges the opcode's base cycles and adds its extra ones.
  static inline void execute(Cpu* c, u8 opcode) { kOps[opcode](c); }


  static inline void sample_phase(InterpCpu* c) {
    if (g_interp_sampler_states.phase != 0 &&
        (g_interp_sampler_states.phase == 1 || interp_phase_sampler_read_switch()))
      interp_phase_sample(c);
  }

  // The step after the opcode read at pc24 (PB:PC): the instruction and the
  // step's counters. The caller has the address at hand already.
  [[gnu::always_inline]] static inline int run_step_untimed(InterpCpu* c, u8 opcode, u32 pc24) {
    c->pc++;
    interp_last_opcode_pc = pc24;
    execute(c, opcode);
    const u8 cycles = c->cycles;
    g_interp_total_instructions++;
    g_interp_total_cycles += cycles;
    return cycles;
  }

  static inline u32 pc24_of(const InterpCpu* c) { return (u32)c->pb << 16 | c->pc; }

  // The same with the opcode histogram's timing, when it is on or its switch
  // not yet read.
  [[gnu::noinline]] static int run_step_timed(InterpCpu* c, u8 opcode) {
    const bool timed = (g_interp_sampler_states.opcode_hist == 1 || interp_opcode_hist_read_switch()) &&
                       interp_opcode_hist_due();
    if (!timed) return run_step_untimed(c, opcode, pc24_of(c));
    const u64 start = perf_counter_ns();
    const int cycles = run_step_untimed(c, opcode, pc24_of(c));
    interp_opcode_hist_add(opcode, perf_counter_ns() - start);
    return cycles;
  }

  static inline int run_step(InterpCpu* c, u8 opcode) {
    if (__builtin_expect(g_interp_sampler_states.opcode_hist != 0, 0)) return run_step_timed(c, opcode);
    return run_step_untimed(c, opcode, pc24_of(c));
  }

  [[gnu::noinline]] static int run_fetched_sampled(InterpCpu* c, u8 opcode) {
    c->cycles = 0;
    sample_phase(c);
    return run_step(c, opcode);
  }

  // cpu_run_fetched on this bus, for an opcode read at pc24 (PB:PC). Both
  // samplers are off in every ordinary run, so one test of their two state
  // bytes keeps them out of line.
  static inline int run_fetched(InterpCpu* c, u8 opcode, u32 pc24) {
    if (__builtin_expect(interp_samplers_unsettled_or_on(), 0)) return run_fetched_sampled(c, opcode);
    return run_step_untimed(c, opcode, pc24);
  }
  static inline int run_fetched(InterpCpu* c, u8 opcode) { return run_fetched(c, opcode, pc24_of(c)); }
};
