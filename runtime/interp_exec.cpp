// runtime/interp_exec.cpp — the step of the core on its callbacks: the
// executor of runtime/interp_core.h built on the bus a caller hands to
// cpu_new, and the interrupt entry.
#include "runtime/interp_core.h"

namespace {

// The callbacks of the record; a missing word hook makes words of bytes.
struct CallbackBus {
  static u8 read8(InterpCpu* c, u32 address) { return c->read8(c->mem_ctx, address); }
  static void write8(InterpCpu* c, u32 address, u8 value) { c->write8(c->mem_ctx, address, value); }
  static bool read16(InterpCpu* c, u32 lo, u32 hi, u16* out) {
    return c->read16_hook && c->read16_hook(c->mem_ctx, lo, hi, out);
  }
  static bool write16(InterpCpu* c, u32 lo, u32 hi, u16 value, u8 is_rmw) {
    return c->write16_hook && c->write16_hook(c->mem_ctx, lo, hi, value, is_rmw);
  }
  static u8 fetch8(InterpCpu* c, u32 address) { return read8(c, address); }
  static bool fetch16(InterpCpu*, u32, u16*) { return false; }
  static u8 stack_read8(InterpCpu* c, u32 address) { return read8(c, address); }
  static void stack_write8(InterpCpu* c, u32 address, u8 value) { write8(c, address, value); }
};

using Core = InterpCoreOf<CallbackBus>;

}  // namespace

void cpu_execute(InterpCpu* cpu, u8 opcode) { Core::execute(cpu, opcode); }

void cpu_do_interrupt(InterpCpu* c, bool nmi) {
  Core::push8(c, c->pb);
  Core::push16(c, c->pc);
  Core::push8(c, cpu_get_p(c));
  c->cycles++;
  c->flag_i = 1;
  c->flag_d = 0;
  c->pb = 0;
  u32 vector = nmi ? kVectorNmi : kVectorIrq;
  c->pc = Core::rd16(c, vector, vector + 1);
}

int cpu_run_opcode(InterpCpu* c) {
  c->cycles = 0;
  Core::sample_phase(c);
  // One test for the common case: no idle state and no request.
  if (cpu_idle_or_requested(c)) {
    if (c->stopped) return 1;
    // Either request ends a WAI, whatever I says.
    if (c->waiting) {
      if (!c->nmi_wanted && !c->irq_wanted) return 1;
      c->waiting = 0;
    }
    if (c->nmi_wanted) {
      c->nmi_wanted = 0;
      c->cycles = 7;
      cpu_do_interrupt(c, true);
      return c->cycles;
    }
    if (c->irq_wanted && !c->flag_i) {
      c->irq_wanted = 0;
      c->cycles = 7;
      cpu_do_interrupt(c, false);
      return c->cycles;
    }
  }

  return Core::run_step(c, Core::rd8(c, (u32)c->pb << 16 | c->pc));
}

int cpu_run_fetched(InterpCpu* c, u8 opcode) { return Core::run_fetched(c, opcode); }
