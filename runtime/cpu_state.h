// runtime/cpu_state.h — the guest processor's register record and the guest
// clock. Compiled bodies, the guest bus, the interpreter floor and the frame
// driver all work on the one process-wide instance.
#pragma once

#include "base/types.h"

// Field order is fixed: the run-ahead runtime record carries these bytes.
struct CpuState {
  u16 A, X, Y;
  u16 S;
  u16 D;
  u8 DB, PB;
  u8 entry_kind;  // how the running compiled body was entered: 2 JSR, 3 JSL, 0 other
  u8 P;           // packed N V M X D I Z C; rebuilt by whoever changes the flag bytes
  u8 m, x, e;     // accumulator width, index width (1 = 8 bits), emulation mode
  u8 n, v, z, c, i, d;
  u8 open_bus;    // last value driven on the data bus by a guest bus access
  u8* wram;       // the console's 128 KiB work RAM ($7E0000-$7FFFFF)
  u64 cpu_cycles;
  u64 master_cycles;  // the guest clock, 21,477,272 per second
  u64 coproc_clock;   // copy of the guest clock that the cartridge catches up to
};
static_assert(sizeof(CpuState) == 56, "run-ahead record carries CpuState whole");

// Power-on values: S $01FF, P $34, m = x = e = i = 1, everything else 0.
void cpu_state_init(CpuState* cpu, u8* wram);

// P from the flag bytes, N V M X D I Z C from bit 7 down.
inline u8 cpu_state_pack_p(const CpuState* cpu) {
  return (u8)((cpu->n & 1) << 7 | (cpu->v & 1) << 6 | (cpu->m & 1) << 5 | (cpu->x & 1) << 4 |
              (cpu->d & 1) << 3 | (cpu->i & 1) << 2 | (cpu->z & 1) << 1 | (cpu->c & 1));
}
