// runtime/interp_cpu.h — the 65816 interpreter core.
//
// One call of cpu_run_opcode executes one instruction, enters one interrupt or
// idles, and reports the CPU cycles it took; the caller turns them into master
// cycles. The core reaches memory only through the callbacks in its record and
// keeps no clock of its own.
//
// Two kinds of owner: the interpreter floor builds the record in place for
// each run (filling every field in order, brk_warning 1, cycles 0) over the
// guest bus with its word hooks; the SA-1 creates one with cpu_new over its
// own byte callbacks and no hooks.
#pragma once

#include <cstddef>
#include <cstring>

#include "base/types.h"

struct StateHandler;

// Byte read and write; addresses are 24 bits (bank << 16 | offset).
using InterpRead8Fn = u8 (*)(void* ctx, u32 address);
using InterpWrite8Fn = void (*)(void* ctx, u32 address, u8 value);
// Optional word hooks. They get the addresses of the low and the high byte as
// the addressing mode computed them; true means handled. is_rmw is 1 for the
// write-back of a read-modify-write instruction, 0 for a store.
using InterpRead16HookFn = bool (*)(void* ctx, u32 address_lo, u32 address_hi, u16* out);
using InterpWrite16HookFn = bool (*)(void* ctx, u32 address_lo, u32 address_hi, u16 value, u8 is_rmw);

struct InterpCpu {
  void* mem_ctx;  // first argument of every callback
  InterpRead8Fn read8;
  InterpWrite8Fn write8;
  InterpRead16HookFn read16_hook;    // may be null
  InterpWrite16HookFn write16_hook;  // may be null
  u16 a;  // all 16 bits, also with an 8-bit accumulator
  u16 x;
  u16 y;
  u16 sp;
  u16 pc;
  u16 dp;
  u8 pb;
  u8 db;
  // One byte per flag, each 0 or 1. flag_x and flag_m: 1 = 8-bit registers.
  u8 flag_c;
  u8 flag_z;
  u8 flag_v;
  u8 flag_n;
  u8 flag_i;
  u8 flag_d;
  u8 flag_x;
  u8 flag_m;
  u8 flag_e;
  u8 irq_wanted;   // set by the owner, cleared when the IRQ is taken
  u8 nmi_wanted;   // set by the owner, cleared when the NMI is taken
  u8 waiting;      // set by WAI, cleared when a request arrives
  u8 stopped;      // set by STP, cleared only by cpu_reset
  u8 brk_warning;  // 1: BRK prints a warning line
  u8 cycles;       // CPU cycles charged to the current step
};

// Whether the core is stopped or waiting or has a request pending: the four
// bytes lie together, so one load answers.
inline bool cpu_idle_or_requested(const InterpCpu* cpu) {
  static_assert(offsetof(InterpCpu, nmi_wanted) == offsetof(InterpCpu, irq_wanted) + 1 &&
                offsetof(InterpCpu, waiting) == offsetof(InterpCpu, irq_wanted) + 2 &&
                offsetof(InterpCpu, stopped) == offsetof(InterpCpu, irq_wanted) + 3);
  u32 bytes;
  memcpy(&bytes, &cpu->irq_wanted, sizeof bytes);
  return bytes != 0;
}

// Size of the register block that cpu_handle_state transfers.
inline constexpr u32 kInterpCpuStateSize = 28;

// Vectors in bank 0.
inline constexpr u32 kVectorCop = 0xFFE4;
inline constexpr u32 kVectorBrkNative = 0xFFE6;
inline constexpr u32 kVectorNmi = 0xFFEA;
inline constexpr u32 kVectorIrq = 0xFFEE;
inline constexpr u32 kVectorReset = 0xFFFC;
inline constexpr u32 kVectorBrkEmulation = 0xFFFE;

// A zero-filled core from the heap with the hooks null and brk_warning 1; not
// reset. Null when out of memory. Released with free().
InterpCpu* cpu_new(void* mem_ctx, InterpRead8Fn read8, InterpWrite8Fn write8);
// The processor's reset: PC from $00FFFC, S = $0100, emulation mode, P = $34.
void cpu_reset(InterpCpu* cpu);
// One step; returns its CPU cycles (at least 1).
int cpu_run_opcode(InterpCpu* cpu);
// The same step for an owner that has already read the opcode at PB:PC (and
// charged that read itself): no bus read for it. Only when the core is
// neither stopped nor waiting and has no request pending.
int cpu_run_fetched(InterpCpu* cpu, u8 opcode);
// Saves or loads the 28-byte register block, as the handler decides.
void cpu_handle_state(InterpCpu* cpu, StateHandler* sh);
// A null core is ignored.
void cpu_set_brk_warning(InterpCpu* cpu, u8 on);

// Executes one opcode already fetched (PC past it) and charged its base
// cycles; adds the extra cycles. Only cpu_run_opcode calls it.
void cpu_execute(InterpCpu* cpu, u8 opcode);
// Enters the NMI (nmi true) or IRQ handler; adds 1 cycle.
void cpu_do_interrupt(InterpCpu* cpu, bool nmi);
// Writes a status byte into the flags (PLP, REP, SEP, RTI, XCE), applying the
// emulation-mode and 8-bit-index rules.
void cpu_set_p(InterpCpu* cpu, u8 p);
// The status byte N V M X D I Z C, as pushed.
u8 cpu_get_p(const InterpCpu* cpu);

// Base cycles of each opcode: 8-bit registers, page-aligned direct page, no
// page crossing, branch not taken (BRK, COP and RTI as in emulation mode).
// In the header so that each opcode's executor charges its own as a constant.
// clang-format off
inline constexpr u8 kInterpBaseCycles[256] = {
  //0 1  2  3  4  5  6  7  8  9  A  B  C  D  E  F
    7, 6, 7, 4, 5, 3, 5, 6, 3, 2, 2, 4, 6, 4, 6, 5,  // 0
    2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 2, 2, 6, 4, 7, 5,  // 1
    6, 6, 8, 4, 3, 3, 5, 6, 4, 2, 2, 5, 4, 4, 6, 5,  // 2
    2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 2, 2, 4, 4, 7, 5,  // 3
    6, 6, 2, 4, 7, 3, 5, 6, 3, 2, 2, 3, 3, 4, 6, 5,  // 4
    2, 5, 5, 7, 7, 4, 6, 6, 2, 4, 3, 2, 4, 4, 7, 5,  // 5
    6, 6, 6, 4, 3, 3, 5, 6, 4, 2, 2, 6, 5, 4, 6, 5,  // 6
    2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 4, 2, 6, 4, 7, 5,  // 7
    3, 6, 4, 4, 3, 3, 3, 6, 2, 2, 2, 3, 4, 4, 4, 5,  // 8
    2, 6, 5, 7, 4, 4, 4, 6, 2, 5, 2, 2, 4, 5, 5, 5,  // 9
    2, 6, 2, 4, 3, 3, 3, 6, 2, 2, 2, 4, 4, 4, 4, 5,  // A
    2, 5, 5, 7, 4, 4, 4, 6, 2, 4, 2, 2, 4, 4, 4, 5,  // B
    2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // C
    2, 5, 5, 7, 6, 4, 6, 6, 2, 4, 3, 3, 6, 4, 7, 5,  // D
    2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // E
    2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 4, 2, 8, 4, 7, 5,  // F
};
// clang-format on

// Process-wide, shared by every core, never reset.
u64 interp_total_instructions();  // instructions executed (no interrupts, no idle steps)
u64 interp_total_cycles();        // the cycles of those instructions
// 24-bit address of the opcode fetched last by any core.
extern u32 interp_last_opcode_pc;

// Title-tuned: a PEA whose operand equals this value also clears Y before the
// push. Negative: no such operand.
extern i32 interp_pea_clears_y_operand;

// Monotonic nanoseconds from the performance counter; 0 when there is none.
u64 perf_counter_ns();
