// console/snes.h — the console record: it owns the parts of the emulated
// machine and carries the machine-wide state no part owns (master clock, beam
// position, NMI and IRQ state, joypad latches, multiply/divide unit, the WRAM
// data port).
#pragma once

#include <cstddef>

#include "base/types.h"

struct StateHandler;
struct Apu;
struct Ppu;
struct Dma;
struct Cart;

constexpr u64 kMasterClockHz = 21477272;
constexpr u32 kDotsPerLine = 1364;
constexpr u32 kLinesPerFrame = 262;
constexpr u32 kMasterPerFrame = kDotsPerLine * kLinesPerFrame;  // 357,368
constexpr u32 kHdmaDot = 1024;                                   // 1364 - 340
constexpr u32 kAutoJoypadCycles = 4224;
constexpr u32 kWramSize = 0x20000;

// 65816 register block: keeps the reset image and its place in the state.
struct SnesCpuRegs {
  u16 a, x, y, s, pc, d;
  u8 pb, db;
  u8 c, z, v, n, i, d_flag, x_flag, m, e;
  u8 spare;
};
static_assert(sizeof(SnesCpuRegs) == 24, "register block is serialised whole");

struct Snes {
  SnesCpuRegs* cpu_regs;
  Apu* apu;
  Ppu* ppu;
  Dma* dma;
  Cart* cart;
  u16 pad1, pad2;
  u8 strobe;
  u8 serial_count1, serial_count2;
  u16 latched1, latched2;
  // Set by run-ahead while it runs frames nobody sees and by the host while
  // turbo skips a frame's presentation, for a title to ask; the console
  // itself never reads it.
  u8 frame_hidden;
  u32 wram_port;
  u8* wram;
  u8 nmi_flag;
  u64 master;
  // From dot through rddiv the fields lie as the 96-byte timing block of a
  // save state stores them.
  u16 dot, line;
  f64 apu_budget;
  u8 hirq_enable, virq_enable, nmi_enable;
  u16 htime, vtime;
  u8 nmi_latch;
  u8 irq_flag;
  i32 irq_count;
  i32 quiet_frames;
  i16 quiet_vtime;
  u8 irq_fired;
  i32 missed_count;
  u32 missed_point;
  i16 missed_line, missed_late;
  i32 late_vtime_count;
  u16 late_vtime, late_vtime_line;
  u64 reserved[2];
  u8 in_vblank;
  u8 cycle_hdma_off;  // HDMA's B-bus writes are left to the frame-end render
  u8 auto_joypad;
  u16 joypad_busy;
  u8 wrio_bit7;
  u8 wrmpya;
  u16 rdmpy;
  u16 wrdiv;
  u16 rddiv;
};

using SnesDmaStallHook = void (*)(Snes* snes, u64 master_cycles);
using SnesWriteObserver = void (*)(u32 wram_offset, u8 value, const char* region);

constexpr u32 kSnesStateVersion = 13;
// FastROM bit, last HDMAEN, HDMA set-up still owed (images of version 13 on).
constexpr u32 kSnesBusTimingBlockSize = 3;
constexpr u32 kSnesTimingBlockSize = 96;
constexpr u32 kSnesTimingBlockSizeOld = 40;

Snes* snes_new(u8* wram);
void snes_reset(Snes* snes, bool hard);
// Zeroes the IRQ and timing statistics, which a hard reset keeps.
void snes_clear_irq_statistics(Snes* snes);
SnesCpuRegs* snes_cpu_regs_new();
void snes_cpu_regs_reset(SnesCpuRegs* regs);
void snes_cpu_regs_handle_state(SnesCpuRegs* regs, StateHandler* sh);

// Advances the beam by up to n master cycles with every event (HDMA, NMI flag,
// automatic joypad read, IRQ points) and returns the cycles consumed; it
// returns early, one cycle past an IRQ point, when it reaches one. The caller
// adds the result to the master counter.
u64 snes_cycle_runner(Snes* snes, u64 n);
// Moves the beam n cycles without touching the master counter, IRQ points or
// HDMA: what the console does while a program polls $4212 outside the
// interpreter floor.
void snes_advance_beam_quietly(Snes* snes, u64 n);
void snes_run_cycles(Snes* snes, u64 n);
void snes_catch_up(Snes* snes, u64 target);
u32 snes_cycles_to_irq(const Snes* snes);
// Master time of the next point where the beam does more than move: the end
// of the line, a visible line's HDMA dot while a channel runs HDMA, an IRQ
// point of this line not yet passed (the beam standing on it counts), the
// automatic joypad read about to start; now while a general DMA runs. A
// catch-up to a target before it only moves the beam, so it may be deferred
// and merged with later ones.
u64 snes_next_event(const Snes* snes);
u32 snes_cycles_to_line(const Snes* snes, u32 line);
// HDMA always runs with the beam; off, its B-bus writes wait for the render.
void snes_set_cycle_hdma(Snes* snes, bool on);
void snes_set_irq_timing(bool on);
void snes_set_dma_stall_hook(SnesDmaStallHook fn);
void snes_set_write_hook(SnesWriteObserver fn);
bool snes_irq_timing_enabled();
SnesDmaStallHook snes_dma_stall_hook();
SnesWriteObserver snes_write_hook();
void snes_apu_catch_up(Snes* snes);
// Process-wide counters of snes_apu_catch_up: calls and APU cycles run.
void snes_apu_catch_up_stats(u64* calls, u64* cycles);
void snes_handle_state(Snes* snes, StateHandler* sh);
u32 snes_state_version();
void snes_set_state_version(u32 v);

// The one console of the process, which the I/O bridge, the APU scheduler and
// the audio pull work on; the runtime creates and publishes it (null until
// then).
extern Snes* g_snes;

// The emulation lock shared with the audio thread: one recursive SDL mutex.
// The audio callback locks host_audio_mutex() directly for a whole request;
// everything else goes through host_audio_lock/unlock, which also count this
// thread's nesting depth so that only the outermost unlock runs the host's
// back-pressure wait.
struct SDL_Mutex;
struct AudioWaitState {
  u8 stalled;
  u8 wait_allowed;
  i32 depth;
  u32 stall_read_count;  // output ring read count at the last stall
};
AudioWaitState* audio_wait_state();  // this thread's record
// Creates the mutex (idempotent); false when SDL cannot create it. The lock
// also creates it on first use, so tools and tests need not call this.
bool host_audio_lock_create();
void host_audio_lock_destroy();
SDL_Mutex* host_audio_mutex();
void host_audio_lock();
void host_audio_unlock();

#include "console/bus.h"

static_assert(offsetof(Snes, rddiv) - offsetof(Snes, dot) == 92, "timing block layout");
static_assert(offsetof(Snes, dot) % 8 == 0, "timing block starts on an 8-byte boundary");
