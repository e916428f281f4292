// console/spc.h — the SPC700 sound CPU. One call runs one whole instruction
// and reports its cycle count; the audio unit spends those cycles, so an
// instruction's effects appear at the first cycle of its span. All memory
// goes through apu_spc_read / apu_spc_write (RAM, I/O page, boot ROM).
#pragma once

#include "base/types.h"

struct Apu;
struct StateHandler;

constexpr u32 kSpcStateSize = 15;

// One executed instruction, kept while VANTOR_SPC_TRACE is set.
struct SpcTraceEntry {
  u16 pc;
  u8 opcode;
};

struct Spc {
  Apu* apu;
  u8 a, x, y, sp;
  u16 pc;
  // Flags, one byte each, 0 or 1.
  u8 c, z, v, n, i, h, p, b;
  u8 stopped;  // SLEEP or STOP ran; only a reset or a state load clears it
  u8 cycles;   // of the current instruction (scratch, not saved)

  // Halt trace (allocated on first use when switched on).
  SpcTraceEntry* trace;
  u32 trace_index;
  u32 trace_count;
};

Spc* spc_new(Apu* apu);
void spc_reset(Spc* spc);
// Executes one instruction and returns its cycles; 1 without fetching while
// stopped.
u8 spc_run_opcode(Spc* spc);
// The opcode switch behind spc_run_opcode (adds taken-branch cycles to
// spc->cycles).
void spc_execute(Spc* spc, u8 opcode);
void spc_handle_state(Spc* spc, StateHandler* sh);
// Whether the halt trace (VANTOR_SPC_TRACE) records every instruction.
bool spc_halt_trace_on();

// PSW as pushed, popped and transferred: N V P B H I Z C from bit 7 down.
u8 spc_get_psw(const Spc* spc);
void spc_set_psw(Spc* spc, u8 psw);

// Base cycles per opcode.
extern const u8 kSpcCycles[256];
