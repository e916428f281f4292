// coproc/gsu.h — the SuperFX (GSU) as the cartridge sees it.
//
// The record lays out the saved part of the chip (R0 through the bytes after
// the IRQ line) as one contiguous 696-byte block in save-state order.
#pragma once

#include <cstddef>

#include "console/types.h"

struct StateHandler;

struct GsuReg {
  u16 value;
  u8 written;
  u8 zero;
};

struct GsuPixelCache {
  u16 offset;  // character offset, $FFFF = none
  u8 pending;  // pixel mask still to be written
  u8 data[8];
  u8 zero;
};

struct Gsu {
  u8* rom;  // owned by the cartridge
  u32 rom_size, rom_mask;
  u8* ram;  // the cartridge's battery RAM
  u32 ram_size, ram_mask;

  // Saved block starts here.
  GsuReg r[16];
  u16 sfr;
  u8 pbr, rombr, rambr, zero0;
  u16 cbr;
  u8 scbr, scmr, colr, por, bramr, vcr, cfgr, clsr;
  u8 pipeline, zero1;
  u16 ram_address;
  u8 sreg, dreg;
  u8 zero2[2];
  u32 rom_buffer_countdown;
  u8 rom_buffer_data;
  u8 zero3[3];
  u32 ram_buffer_countdown;
  u16 ram_buffer_address;
  u8 ram_buffer_data;
  u8 cache[512];
  u8 line_valid[32];
  u8 zero4;
  GsuPixelCache pixel_cache[2];
  u64 master_time;
  i64 budget;
  u8 irq_line;  // nonzero while the SuperFX asserts its IRQ; callers only read it
  u8 zero5[7];
  // Saved block ends here.

  u64 step_count;
};

constexpr u32 kGsuStateSize = 696;
static_assert(offsetof(Gsu, irq_line) - offsetof(Gsu, r) == 688, "GSU state layout");
static_assert(offsetof(Gsu, step_count) - offsetof(Gsu, r) == kGsuStateSize, "GSU state size");

// One run of the SuperFX, as the state dump lists them.
struct GsuRunLogEntry {
  u64 start_master;
  u64 stop_master;  // 0 while the run has not stopped
  u32 pc24;         // PBR:R15 at the start
};

constexpr i32 kGsuRunLogSize = 4096;

Gsu* gsu_new(u8* rom, u32 rom_size, u8* ram, u32 ram_size);
void gsu_free(Gsu* gsu);
void gsu_reset(Gsu* gsu);
void gsu_handle_state(Gsu* gsu, StateHandler* sh);
void gsu_catch_up(Gsu* gsu, u64 master_time);

// Register and cache window $3000-$32FF.
u8 gsu_read_reg(Gsu* gsu, u16 offset);
void gsu_write_reg(Gsu* gsu, u16 offset, u8 value);

// RAM at an offset the cartridge has already reduced; ROM at a linear offset.
u8 gsu_read_ram(Gsu* gsu, u32 address, u8 value);
void gsu_write_ram(Gsu* gsu, u32 address, u8 value);
u8 gsu_read_rom(Gsu* gsu, u32 address, u8 value);

// Copies the newest min(max_count, logged, 4096) runs, oldest first.
i32 gsu_copy_run_log(GsuRunLogEntry* entries, i32 max_count);
