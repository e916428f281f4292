// console/snes.h — the console record: it owns the parts of the emulated
// machine and carries the machine-wide state no part owns (master clock, beam
// position, NMI and IRQ state, joypad latches, multiply/divide unit, the WRAM
// data port).
#pragma once

#include <cstddef>

#include "console/types.h"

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
  u8 cycle_hdma_off;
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

Snes* snes_new(u8* wram);
void snes_reset(Snes* snes, bool hard);
SnesCpuRegs* snes_cpu_regs_new();
void snes_cpu_regs_reset(SnesCpuRegs* regs);
void snes_cpu_regs_handle_state(SnesCpuRegs* regs, StateHandler* sh);

void snes_run_cycles(Snes* snes, u64 n);
void snes_catch_up(Snes* snes, u64 target);
u32 snes_cycles_to_irq(const Snes* snes);
u32 snes_cycles_to_line(const Snes* snes, u32 line);
void snes_set_cycle_hdma(Snes* snes, bool on);
void snes_set_irq_timing(bool on);
void snes_set_dma_stall_hook(SnesDmaStallHook fn);
void snes_set_write_hook(SnesWriteObserver fn);
void snes_apu_catch_up(Snes* snes);
void snes_handle_state(Snes* snes, StateHandler* sh);
u32 snes_state_version();
void snes_set_state_version(u32 v);

// The emulation lock shared with the audio thread (recursive; nests per thread).
void host_audio_lock();
void host_audio_unlock();

static_assert(offsetof(Snes, rddiv) - offsetof(Snes, dot) == 92, "timing block layout");
static_assert(offsetof(Snes, dot) % 8 == 0, "timing block starts on an 8-byte boundary");
