// runtime/interp_cpu.cpp — the core's record: creation, reset, status byte,
// register block, process-wide counters and the optional samplers. The step
// and the instruction executor live in interp_exec.cpp.
#include "runtime/interp_cpu.h"

#include <SDL3/SDL_timer.h>

#include <cstdio>
#include <cstdlib>

#include "base/env.h"
#include "runtime/interp_cpu_internal.h"
#include "base/state_io.h"

u64 g_interp_total_instructions = 0;
u64 g_interp_total_cycles = 0;
u32 interp_last_opcode_pc = 0;
// The supported game's code relies on one PEA also clearing Y. Its operand is
// title data; until the title supplies it, no operand has the effect.
i32 interp_pea_clears_y_operand = -1;

u64 interp_total_instructions() { return g_interp_total_instructions; }
u64 interp_total_cycles() { return g_interp_total_cycles; }

InterpCpu* cpu_new(void* mem_ctx, InterpRead8Fn read8, InterpWrite8Fn write8) {
  InterpCpu* cpu = static_cast<InterpCpu*>(calloc(1, sizeof(InterpCpu)));
  if (!cpu) return nullptr;
  cpu->mem_ctx = mem_ctx;
  cpu->read8 = read8;
  cpu->write8 = write8;
  cpu->brk_warning = 1;
  return cpu;
}

void cpu_reset(InterpCpu* cpu) {
  // The reset vector is read byte by byte, never through the word hook.
  u8 lo = cpu->read8(cpu->mem_ctx, kVectorReset);
  u8 hi = cpu->read8(cpu->mem_ctx, kVectorReset + 1);
  cpu->pc = (u16)(lo | hi << 8);
  cpu->sp = 0x0100;
  cpu->a = cpu->x = cpu->y = cpu->dp = 0;
  cpu->pb = cpu->db = 0;
  cpu->flag_e = cpu->flag_m = cpu->flag_x = cpu->flag_i = 1;
  cpu->flag_c = cpu->flag_z = cpu->flag_v = cpu->flag_n = cpu->flag_d = 0;
  cpu->irq_wanted = cpu->nmi_wanted = cpu->waiting = cpu->stopped = 0;
  cpu->cycles = 0;
}

void cpu_set_brk_warning(InterpCpu* cpu, u8 on) {
  if (cpu) cpu->brk_warning = on;
}

u8 cpu_get_p(const InterpCpu* cpu) {
  return (u8)(cpu->flag_n << 7 | cpu->flag_v << 6 | cpu->flag_m << 5 | cpu->flag_x << 4 |
              cpu->flag_d << 3 | cpu->flag_i << 2 | cpu->flag_z << 1 | cpu->flag_c);
}

void cpu_set_p(InterpCpu* cpu, u8 p) {
  cpu->flag_n = p >> 7 & 1;
  cpu->flag_v = p >> 6 & 1;
  cpu->flag_m = p >> 5 & 1;
  cpu->flag_x = p >> 4 & 1;
  cpu->flag_d = p >> 3 & 1;
  cpu->flag_i = p >> 2 & 1;
  cpu->flag_z = p >> 1 & 1;
  cpu->flag_c = p & 1;
  if (cpu->flag_e) {
    cpu->flag_m = 1;
    cpu->flag_x = 1;
    cpu->sp = (u16)(0x0100 | (cpu->sp & 0xFF));
  }
  if (cpu->flag_x) {  // also set whenever flag_e is
    cpu->x &= 0xFF;
    cpu->y &= 0xFF;
  }
}

// Register block: words little-endian, then one byte per flag, request and
// state field, in record order.
void cpu_handle_state(InterpCpu* cpu, StateHandler* sh) {
  u8 block[kInterpCpuStateSize];
  const u16 words[6] = {cpu->a, cpu->x, cpu->y, cpu->sp, cpu->pc, cpu->dp};
  for (int i = 0; i < 6; i++) {
    block[i * 2] = (u8)words[i];
    block[i * 2 + 1] = (u8)(words[i] >> 8);
  }
  u8* bytes[] = {&cpu->pb,     &cpu->db,     &cpu->flag_c,     &cpu->flag_z,     &cpu->flag_v,
                 &cpu->flag_n, &cpu->flag_i, &cpu->flag_d,     &cpu->flag_x,     &cpu->flag_m,
                 &cpu->flag_e, &cpu->irq_wanted, &cpu->nmi_wanted, &cpu->waiting, &cpu->stopped,
                 &cpu->brk_warning};
  static_assert(12 + sizeof(bytes) / sizeof(bytes[0]) == kInterpCpuStateSize);
  for (int i = 0; i < 16; i++) block[12 + i] = *bytes[i];

  sh->transfer(sh, block, sizeof(block));
  if (!state_loading(sh) || sh->error) return;

  u16* dest[6] = {&cpu->a, &cpu->x, &cpu->y, &cpu->sp, &cpu->pc, &cpu->dp};
  for (int i = 0; i < 6; i++) *dest[i] = (u16)(block[i * 2] | block[i * 2 + 1] << 8);
  cpu->pb = block[12];
  cpu->db = block[13];
  // Everything after the banks is a yes/no byte; the executor builds status
  // bytes and indexes by them, so a file may not hand it anything else.
  for (int i = 2; i < 16; i++) *bytes[i] = block[12 + i] ? 1 : 0;
  // The same invariants cpu_set_p keeps: emulation mode has 8-bit registers,
  // and 8-bit index registers have a zero high byte.
  if (cpu->flag_e) cpu->flag_m = cpu->flag_x = 1;
  if (cpu->flag_x) {
    cpu->x &= 0xFF;
    cpu->y &= 0xFF;
  }
}

// ---------------------------------------------------------------------------
// BRK warning

static u32 g_brk_warnings_printed = 0;

void interp_brk_warning(const InterpCpu* cpu, u16 pc) {
  if (!cpu->brk_warning || !thin_first_n(&g_brk_warnings_printed, 8)) return;
  fprintf(stderr,
          "[brk] architectural BRK at $%02X:%04X (m=%d x=%d e=%d sp=$%04X) -- vectoring; a guest "
          "that reaches BRK is off the rails\n",
          cpu->pb, pc, cpu->flag_m, cpu->flag_x, cpu->flag_e, cpu->sp);
}

// ---------------------------------------------------------------------------
// Samplers. Nothing in the program reads their tables; they exist to be
// inspected from a debugger.

InterpSamplerStates g_interp_sampler_states = {-1, -1};

struct PhaseSlot {
  u32 count;
  u32 last_address;
};
static PhaseSlot g_phase_slots[4096];
static u64 g_phase_total = 0;
static u32 g_phase_calls = 0;

struct OpcodeHistEntry {
  u32 count;
  u32 nanoseconds;  // 32-bit sum, wraps
};
static OpcodeHistEntry g_opcode_hist[256];
static u64 g_opcode_hist_executed = 0;

bool interp_phase_sampler_read_switch() {
  // On when merely present, whatever the value; read again at each start.
  g_interp_sampler_states.phase = env_on_now(kSwPhaseSampler) ? 1 : 0;
  return g_interp_sampler_states.phase == 1;
}

bool interp_opcode_hist_read_switch() {
  const char* v = env_text("VANTOR_INTERP_OPCODE_HIST");
  g_interp_sampler_states.opcode_hist = (v && v[0] != '0') ? 1 : 0;
  return g_interp_sampler_states.opcode_hist == 1;
}

void interp_phase_sample(const InterpCpu* cpu) {
  if (++g_phase_calls & 7) return;
  u32 address = (u32)cpu->pb << 16 | cpu->pc;
  u32 slot = (u32)(address * 0x9E3779B1u) >> 20;
  g_phase_slots[slot].count++;
  g_phase_slots[slot].last_address = address;
  g_phase_total++;
}

bool interp_opcode_hist_due() { return (g_opcode_hist_executed++ & 63) == 0; }

void interp_opcode_hist_add(u8 opcode, u64 nanoseconds) {
  OpcodeHistEntry* e = &g_opcode_hist[opcode];
  e->count++;
  e->nanoseconds += nanoseconds > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)nanoseconds;
}

// ---------------------------------------------------------------------------

u64 perf_counter_ns() {
  static bool queried = false;
  static f64 scale = 0.0;
  if (!queried) {
    queried = true;
    u64 frequency = SDL_GetPerformanceFrequency();
    scale = frequency > 0 ? 1e9 / (f64)frequency : 0.0;
  }
  if (scale == 0.0) return 0;
  u64 counter = SDL_GetPerformanceCounter();
  if (counter == 0) return 0;
  return (u64)((f64)counter * scale);
}
