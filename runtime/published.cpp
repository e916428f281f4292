// runtime/published.cpp — the process-wide state that every layer reads: the
// console's parts, the guest register record, the title's hooks and the
// counters other units consume, and the console's hook record pointed at them.
// Kept apart from the code that fills it so that a unit reading a pointer
// links little else of the runtime.
#include "base/console_hooks.h"
#include "mods/mod_entry.h"
#include "runtime/coverage.h"
#include "runtime/floor.h"
#include "runtime/frame_runner.h"
#include "runtime/guest_bus.h"
#include "runtime/interp_cpu.h"
#include "runtime/runtime.h"

alignas(64) u8 g_wram[kWramSize];
SnesCpuRegs* g_snes_cpu_regs;
Dma* g_dma;
Ppu* g_ppu;
u8* g_rom;
u8* g_sram;
i32 g_sram_size;
CpuState g_cpu;
const GameInfo* g_game_info;

u8 g_speculative_frame;

GuestWramWatchFn g_guest_wram_watch;

u8 g_interp_running;
u32 g_interp_current_pc;

namespace {

void guest_context(ConsoleGuestContext* out) {
  interp_sync_regs_to_cpu_state();
  out->pb = g_cpu.PB;
  out->db = g_cpu.DB;
  out->s = g_cpu.S;
  out->function = recomp_current_name();
  out->interp_pc = g_interp_current_pc;
}

void refresh_reset(u64 mark) { runtime_refresh_set(0, mark); }

void cpu_fields(InterpCpu* cpu, ConsoleCpuFields* out) {
  *out = ConsoleCpuFields{&cpu->pc,     &cpu->pb,     &cpu->db,         &cpu->x,          &cpu->sp,
                          &cpu->flag_m, &cpu->flag_x, &cpu->flag_e,     &cpu->flag_i,     &cpu->irq_wanted,
                          &cpu->nmi_wanted, &cpu->waiting, &cpu->stopped};
}

// Installed before main: every program and test that writes the guest clock
// links this file, and the console must follow that clock from the first
// access on, before (or without) runtime_init.
[[maybe_unused]] const bool g_console_hooks_installed = (runtime_install_console_hooks(), true);

}  // namespace

void runtime_install_console_hooks() {
  ConsoleHooks* h = &g_console_hooks;
  h->guest_clock = &g_cpu.master_cycles;
  h->open_bus = &g_cpu.open_bus;
  h->interp_running = &g_interp_running;
  h->refresh_reset = refresh_reset;
  h->apu_write_filter = snes_mod_runtime_filter_apu_write_c;
  h->synthetic_sram_size = snes_mod_runtime_synthetic_sram_size_c;
  h->audio_wait = runtime_run_audio_wait_hook;
  h->guest_context = guest_context;
  h->cpu_new = cpu_new;
  h->cpu_reset = cpu_reset;
  h->cpu_run_opcode = cpu_run_opcode;
  h->cpu_handle_state = cpu_handle_state;
  h->cpu_set_brk_warning = cpu_set_brk_warning;
  h->cpu_fields = cpu_fields;
  h->coverage_enabled = &g_coverage_enabled;
  h->coverage_record_cost = coverage_record_cost;
}
