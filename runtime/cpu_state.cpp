// runtime/cpu_state.cpp — power-on values of the guest register record.
#include "runtime/cpu_state.h"

#include <cstring>

void cpu_state_init(CpuState* cpu, u8* wram) {
  memset(cpu, 0, sizeof *cpu);
  cpu->S = 0x01FF;
  cpu->P = 0x34;
  cpu->m = cpu->x = cpu->e = 1;
  cpu->i = 1;
  cpu->wram = wram;
}
