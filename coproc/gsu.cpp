// coproc/gsu.cpp — the SuperFX attachment.
//
// The instruction set is not modelled yet: the core never runs, so the CPU
// always owns the ROM and RAM buses, registers read 0 and writes to them are
// dropped. RAM and ROM reach the cartridge's buffers directly.
#include "coproc/gsu.h"

#include <cstdlib>
#include <cstring>

#include "services/state_handler.h"

static u32 mask_for(u32 size) { return size ? size - 1 : 0; }

static void gsu_set_power_on(Gsu* gsu) {
  gsu->vcr = 4;
  gsu->pipeline = 1;  // NOP
  gsu->pixel_cache[0].offset = 0xFFFF;
  gsu->pixel_cache[1].offset = 0xFFFF;
}

Gsu* gsu_new(u8* rom, u32 rom_size, u8* ram, u32 ram_size) {
  Gsu* gsu = static_cast<Gsu*>(calloc(1, sizeof(Gsu)));
  if (!gsu) return nullptr;
  gsu->rom = rom;
  gsu->rom_size = rom_size;
  gsu->rom_mask = mask_for(rom_size);
  gsu->ram = ram;
  gsu->ram_size = ram_size;
  gsu->ram_mask = mask_for(ram_size);
  gsu_set_power_on(gsu);
  return gsu;
}

void gsu_free(Gsu* gsu) { free(gsu); }

void gsu_reset(Gsu* gsu) {
  if (!gsu) return;
  u8* block = reinterpret_cast<u8*>(gsu->r);
  memset(block, 0, kGsuStateSize);
  gsu->step_count = 0;
  gsu_set_power_on(gsu);
}

void gsu_handle_state(Gsu* gsu, StateHandler* sh) {
  if (!gsu || !sh) return;
  sh->transfer(sh, gsu->r, kGsuStateSize);
}

void gsu_catch_up(Gsu* gsu, u64 master_time) {
  if (!gsu) return;
  gsu->master_time = master_time;
}

u8 gsu_read_reg(Gsu* gsu, u16 offset) {
  (void)gsu;
  (void)offset;
  return 0;
}

void gsu_write_reg(Gsu* gsu, u16 offset, u8 value) {
  (void)gsu;
  (void)offset;
  (void)value;
}

u8 gsu_read_ram(Gsu* gsu, u32 address, u8 value) {
  (void)value;
  if (!gsu || !gsu->ram || !gsu->ram_size) return 0;
  return gsu->ram[address & gsu->ram_mask];
}

void gsu_write_ram(Gsu* gsu, u32 address, u8 value) {
  if (!gsu || !gsu->ram || !gsu->ram_size) return;
  gsu->ram[address & gsu->ram_mask] = value;
}

u8 gsu_read_rom(Gsu* gsu, u32 address, u8 value) {
  (void)value;
  if (!gsu || !gsu->rom || !gsu->rom_size) return 0;
  return gsu->rom[address & gsu->rom_mask];
}

i32 gsu_copy_run_log(GsuRunLogEntry* entries, i32 max_count) {
  // No run has been started: the log is empty.
  (void)entries;
  (void)max_count;
  return 0;
}
