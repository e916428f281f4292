// runtime/interp_cpu_internal.h — what the step (interp_exec.cpp) shares with
// the core's bookkeeping (interp_cpu.cpp). Not for other units.
#pragma once

#include <cstring>

#include "base/types.h"

struct InterpCpu;

extern u64 g_interp_total_instructions;
extern u64 g_interp_total_cycles;

// The two optional samplers. Each state byte is -1 until the first step that
// needs it reads its switch, then 0 (off) or 1 (on); the step tests the byte
// and calls the out-of-line routine only when on. The bytes lie together so
// that one load tests both.
struct InterpSamplerStates {
  i8 phase;
  i8 opcode_hist;
};
extern InterpSamplerStates g_interp_sampler_states;
// Either sampler on, or its switch not yet read.
inline bool interp_samplers_unsettled_or_on() {
  u16 both;
  memcpy(&both, &g_interp_sampler_states, sizeof both);
  return both != 0;
}
bool interp_phase_sampler_read_switch();
bool interp_opcode_hist_read_switch();
void interp_phase_sample(const InterpCpu* cpu);
// True when this instruction is one of the timed ones (every 64th).
bool interp_opcode_hist_due();
void interp_opcode_hist_add(u8 opcode, u64 nanoseconds);

// Prints the BRK warning when the core has it on and the process-wide limit
// is not reached; pc is the address of the BRK opcode.
void interp_brk_warning(const InterpCpu* cpu, u16 pc);
