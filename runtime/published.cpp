// runtime/published.cpp — the process-wide state that every layer reads: the
// console and its parts, the guest register record, the title's hooks and the
// counters other units consume. Kept apart from the code that fills it so that
// a unit reading a pointer links nothing else of the runtime.
#include "runtime/floor.h"
#include "runtime/frame_runner.h"
#include "runtime/guest_bus.h"
#include "runtime/runtime.h"

alignas(64) u8 g_wram[kWramSize];
Snes* g_snes;
SnesCpuRegs* g_snes_cpu_regs;
Dma* g_dma;
Ppu* g_ppu;
u8* g_rom;
u8* g_sram;
i32 g_sram_size;
CpuState g_cpu;
const GameInfo* g_game_info;

u32 g_frame_counter;
u8 g_speculative_frame;

u64 g_io_touch_count;
u64 g_apu_touch_count;
GuestWramWatchFn g_guest_wram_watch;

u8 g_interp_running;
u32 g_interp_current_pc;
