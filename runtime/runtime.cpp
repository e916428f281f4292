// runtime/runtime.cpp — runtime start-up: creates the console over the
// runtime's work RAM, loads the ROM, records the run's coverage identity and
// publishes the console and its parts; the console callbacks and the DRAM
// refresh charge.
#include "runtime/runtime.h"
#include "runtime/guest_bus.h"

#include <cstdlib>
#include <cstring>

#include "console/apu_sched.h"
#include "console/audio_pull.h"
#include "console/audio_stats.h"
#include "console/cart.h"
#include "console/dma.h"
#include "console/msu1.h"
#include "console/ppu.h"
#include "console/rom_loader.h"
#include "runtime/aot.h"
#include "runtime/coverage.h"
#include "runtime/digest.h"
#include "runtime/floor.h"
#include "runtime/frame_driver.h"
#include "runtime/frame_runner.h"
#include "runtime/registry.h"
#include "runtime/wlog.h"

namespace {

// Brings the console, the guest CPU state and the published pointers to a known start, and ties
// them to coverage recording. The title's hook record is set first, because start-up calls its
// hooks. A start with a ROM loads it, opens a coverage run, resets the console and then restores
// the records a console reset does not cover; a start without one only prepares SRAM, PPU and DMA.
// This flag survives repeated starts, so the exit checkpoint is registered once.
bool g_exit_checkpoint_registered;

}  // namespace

void runtime_set_game_info(const GameInfo* info) {
  // The record is kept by pointer and must stay alive while the runtime uses it.
  g_game_info = info;
  coverage_set_title_default(info && info->coverage_default ? 1 : 0);
  msu1_init_from_env();
}

const char* runtime_game_id() {
  return g_game_info && g_game_info->game_id ? g_game_info->game_id : "unknown";
}

const char* runtime_mapper_name(int cart_type) {
  static const char* const kNames[] = {"unknown", "lorom", "hirom",      "superfx", "cx4",
                                       "dsp1",    "dsp1_hirom", "sa1", "sdd1"};
  // The bound 8 is the last index of the table and must grow with it.
  return cart_type >= 0 && cart_type <= 8 ? kNames[cart_type] : "unknown";
}

void runtime_dma_stall_cb(Snes*, u64 cycles) { game_dma_stall(cycles); }

void runtime_beam_position_cb(i16* line, u16* dot, u8, u64) {
  // Either output may be null; before a console exists the position reads as 0.
  if (line) *line = g_snes ? (i16)g_snes->line : 0;
  if (dot) *dot = g_snes ? g_snes->dot : 0;
}

void runtime_exit_checkpoint() { coverage_checkpoint(runtime_game_id()); }

void snes_cpu_regs_runtime_init() {
  SnesCpuRegs* regs = g_snes_cpu_regs;
  if (!regs) return;
  regs->e = 0;
  regs->s = 0x01FF;
  regs->d = 0;
  regs->m = 0;
  regs->x_flag = 0;
  regs->d_flag = 0;
  regs->i = 1;
}

namespace {

void begin_coverage_run(Cart* cart) {
  coverage_set_reason_provider(aot_fallback_reason);
  coverage_set_flush_hook(runtime_exit_checkpoint);
  if (!g_exit_checkpoint_registered) {
    g_exit_checkpoint_registered = true;
    atexit(runtime_exit_checkpoint);
  }
  // Closes the run of an earlier start before a new one begins under another identity.
  coverage_end_run();

  u8 digest[32];
  // Hashes unpadded_size bytes, so padding after them does not change the ROM's identity.
  sha256_digest(cart->rom, cart->unpadded_size, digest);
  char rom_hex[65];
  digest_to_hex(digest, 32, rom_hex);

  const ProgramModule* module = program_module_active();
  // Falls back to the module registered as "main"; without one, the run is still recorded under
  // that id with empty digests.
  if (!module) module = program_module_lookup("main");
  const char* id = module ? module->id : "main";
  const char* program = module && module->program_digest ? module->program_digest : "";
  const char* generation = module && module->generation_digest ? module->generation_digest : "";
  coverage_begin_run(rom_hex, id, program, runtime_mapper_name(cart->cart_type));
  coverage_set_generation_digest(generation);
}

}  // namespace

namespace {

// A second start in one process (a new ROM, a relaunch, tests) must begin as
// the first did: the records that outlive the console's own reset go back to
// their start values too.
void restart_process_records() {
  interp_bridge_reset();
  runtime_refresh_set(0, 0);
  // The lock is held across both calls, so the resampler and the voices are reset together.
  host_audio_lock();
  audio_resampler_reset();
  sfx_clear_voices();
  host_audio_unlock();
  runtime_note_discontinuity();
  if (g_game_info && g_game_info->reset_notify) g_game_info->reset_notify();
}

}  // namespace

Snes* runtime_init(const u8* rom, i32 size) {
  // One console per process; a second call loads into the same one.
  if (!g_snes) g_snes = snes_new(g_wram);
  runtime_install_console_hooks();
  snes_set_dma_stall_hook(runtime_dma_stall_cb);
  snes_set_write_hook(wlog_addr_observer);

  // Precedes the clock pointer below, which keeps pointing into g_cpu for the cart's use.
  cpu_state_init(&g_cpu, g_wram);
  cart_set_clock_pointer(g_snes->cart, &g_cpu.coproc_clock);

  g_snes_cpu_regs = g_snes->cpu_regs;
  g_dma = g_snes->dma;
  g_ppu = g_snes->ppu;
  audio_set_trace_position_fn(runtime_beam_position_cb);

  Cart* cart = g_snes->cart;
  if (size != 0) {
    // The sign is checked before the cast, where a negative size would become a huge one. On
    // failure g_rom, g_sram and the page map are not updated.
    if (!rom || size < 0 || !snes_load(g_snes, rom, (u32)size)) return nullptr;
    g_rom = cart->rom;
    begin_coverage_run(cart);
    if (g_game_info && g_game_info->on_created) g_game_info->on_created();
    snes_reset(g_snes, true);
    audio_timing_reset();
    // Lines the console's clock up with the CPU's after the reset.
    g_snes->master = g_cpu.master_cycles;
    snes_cpu_regs_runtime_init();
    restart_process_records();
  } else {
    // Replaces SRAM left by an earlier start; if the allocation fails, the size becomes 0 to match
    // the null pointer.
    free(cart->sram);
    cart->sram = (u8*)calloc(1, 2048);
    cart->sram_size = cart->sram ? 2048 : 0;
    if (g_game_info && g_game_info->on_created) g_game_info->on_created();
    ppu_reset(g_ppu);
    dma_reset(g_dma);
  }
  // Read only now, since both branches can replace the cart's SRAM; the pages are mapped after
  // these pointers are settled.
  g_sram = cart->sram;
  g_sram_size = (i32)cart->sram_size;
  guest_bus_map_pages();
  return g_snes;
}

