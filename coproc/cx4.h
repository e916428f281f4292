// coproc/cx4.h — the CX4 as the cartridge sees it.
#pragma once

#include "console/types.h"

struct StateHandler;

constexpr u32 kCx4StateSize = 4337;

struct Cx4 {
  u8* rom;  // owned by the cartridge
  u32 rom_size;
  u8* sram;
  u32 sram_size;
  u8 irq_line;  // nonzero while the CX4 asserts its IRQ
  u8 busy;
  // The chip's saved block, kept whole until its core is modelled.
  u8 state[kCx4StateSize];
};

// Allocated zero-filled; the cartridge releases it with a plain free().
Cx4* cx4_new(u8* rom, u32 rom_size, u8* sram, u32 sram_size);
void cx4_load_firmware(Cx4* cx4, const char* rom_path);
void cx4_reset(Cx4* cx4);
void cx4_handle_state(Cx4* cx4, StateHandler* sh);
void cx4_catch_up(Cx4* cx4, u64 master_time);

// The $6000-$7FFF window of banks with bit 6 clear.
u8 cx4_read(Cx4* cx4, u16 offset);
void cx4_write(Cx4* cx4, u16 offset, u8 value);

// While busy, the CX4 answers reads of $FFC0-$FFFF in banks $00/$80.
bool cx4_is_busy(Cx4* cx4);
u8 cx4_read_vector(Cx4* cx4, u16 offset);

// Pointer into the data RAM behind a 24-bit address, or null.
u8* cx4_data_ram_pointer(Cx4* cx4, u32 address24);

// The IRQ line byte; 0 for a null chip. No side effect.
int cx4_irq_line(Cx4* cx4);
