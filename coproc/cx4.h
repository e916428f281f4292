// coproc/cx4.h — the CX4: an HG51B-style processor that runs code from a
// two-page program cache filled from the cartridge ROM, with 3 KiB of data
// RAM, a computed data ROM, its own DMA and a register window for the CPU.
#pragma once

#include "base/types.h"

struct StateHandler;

constexpr u32 kCx4StateSize = 4337;
constexpr u32 kCx4DataRamSize = 3072;
constexpr u32 kCx4DataRomFileSize = 3072;
constexpr u32 kCx4ClockHz = 20000000;
constexpr u32 kCx4MasterHz = 21477272;

struct Cx4 {
  // Processor.
  u16 cache[2][256];
  u32 data_rom[1024];
  u8 data_ram[kCx4DataRamSize];
  u16 pb;  // 15 bits
  u8 pc;
  u8 n, z, c, v, i;
  u32 a;
  u16 p;  // 15 bits
  u64 mul;  // 48 bits
  u32 mdr;
  u32 rom_reg;
  u32 ram_reg;
  u32 mar;
  u32 dpr;
  u32 gpr[16];
  u8 lock;
  u8 halt;
  u8 irq_mask;
  u8 rom_flag;
  u8 vectors[32];
  u8 rom_wait, ram_wait;
  u8 suspend, suspend_duration;
  u8 cache_load_pending;
  u8 cache_page;
  u8 cache_lock[2];
  u32 cache_address[2];
  u32 cache_base;
  u16 cache_pb;
  u8 cache_pc;
  u8 dma_active;
  u32 dma_source, dma_target;
  u16 dma_length;
  u8 bus_pending, bus_reading, bus_writing, bus_wait;
  u32 bus_address;
  u32 call_stack[8];  // entry 0 is the newest
  u8* rom;            // owned by the cartridge
  u32 rom_size;
  u8* ram;  // the cartridge's battery RAM
  u32 ram_size;
  u8 map_mode;  // 0: LoROM bus map
  u8 irq_line;  // nonzero while the CX4 asserts its IRQ
  i64 budget;   // CX4 cycles owed; negative after an overspent step

  // Attachment.
  u32 data_rom_ready;
  u64 last_master;
  u32 remainder;
  u32 busy;
  u8 rdrom_warned;
  // Set at creation, reset and a real load: the next catch-up adopts the
  // master time instead of owing the chip everything since the last mark.
  u8 rebase;
};

// Allocated zero-filled; the cartridge releases it with a plain free().
Cx4* cx4_new(u8* rom, u32 rom_size, u8* sram, u32 sram_size);
// Computes the data ROM and checks it against a data-ROM file when one is
// found; 1 for a record.
int cx4_load_firmware(Cx4* cx4, const char* rom_path);
void cx4_synthesize_data_rom(Cx4* cx4);
int cx4_check_data_rom_file(Cx4* cx4, const char* path);
void cx4_reset(Cx4* cx4);
void cx4_handle_state(Cx4* cx4, StateHandler* sh);
void cx4_catch_up(Cx4* cx4, u64 master_time);

// The $6000-$7FFF window of banks with bit 6 clear.
u8 cx4_read(Cx4* cx4, u16 offset);
void cx4_write(Cx4* cx4, u16 offset, u8 value);
// The register window; the register address is $7C00 | (offset & $3FF).
u8 cx4_reg_read(Cx4* cx4, u16 offset);
void cx4_reg_write(Cx4* cx4, u16 offset, u8 value);

// While busy, the CX4 answers reads of $FFC0-$FFFF in banks $00/$80.
bool cx4_is_busy(Cx4* cx4);
u8 cx4_read_vector(Cx4* cx4, u16 offset);

// Pointer into the data RAM behind a 24-bit address, or null.
u8* cx4_data_ram_pointer(Cx4* cx4, u32 address24);

// The IRQ line byte; 0 for a null chip. No side effect.
int cx4_irq_line(Cx4* cx4);

// Core (cx4_core.cpp).
void cx4_step(Cx4* cx4);
void cx4_execute(Cx4* cx4, u16 word);
void cx4_wait(Cx4* cx4, u32 cycles);
void cx4_pc_advance(Cx4* cx4);
int cx4_cache_fill(Cx4* cx4);
void cx4_dma(Cx4* cx4);
u8 cx4_bus_read(Cx4* cx4, u32 address24);
void cx4_bus_write(Cx4* cx4, u32 address24, u8 value);
u32 cx4_special_reg(Cx4* cx4, u32 number);
void cx4_special_reg_write(Cx4* cx4, u32 number, u32 value);
void cx4_call_push(Cx4* cx4, u8 target, bool far, bool condition);
u32 cx4_alu_shift_right(Cx4* cx4, u32 amount);
u32 cx4_alu_rotate_right(Cx4* cx4, u32 amount);
u32 cx4_alu_subtract(Cx4* cx4, u32 x, u32 y);
void cx4_rdrom(Cx4* cx4, u32 index);
void cx4_halt(Cx4* cx4);
