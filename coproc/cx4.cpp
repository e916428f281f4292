// coproc/cx4.cpp — the CX4 attachment.
//
// The processor core is not modelled yet: its window reads 0, writes are
// dropped, it is never busy and never interrupts. The saved block keeps its
// size so states stay compatible once the core arrives.
#include "coproc/cx4.h"

#include <cstdlib>
#include <cstring>

#include "services/state_handler.h"

Cx4* cx4_new(u8* rom, u32 rom_size, u8* sram, u32 sram_size) {
  Cx4* cx4 = static_cast<Cx4*>(calloc(1, sizeof(Cx4)));
  if (!cx4) return nullptr;
  cx4->rom = rom;
  cx4->rom_size = rom_size;
  cx4->sram = sram;
  cx4->sram_size = sram_size;
  return cx4;
}

void cx4_load_firmware(Cx4* cx4, const char* rom_path) {
  (void)cx4;
  (void)rom_path;
}

void cx4_reset(Cx4* cx4) {
  if (!cx4) return;
  cx4->irq_line = 0;
  cx4->busy = 0;
  memset(cx4->state, 0, sizeof cx4->state);
}

void cx4_handle_state(Cx4* cx4, StateHandler* sh) {
  if (!cx4 || !sh) return;
  sh->transfer(sh, cx4->state, sizeof cx4->state);
}

void cx4_catch_up(Cx4* cx4, u64 master_time) {
  (void)cx4;
  (void)master_time;
}

u8 cx4_read(Cx4* cx4, u16 offset) {
  (void)cx4;
  (void)offset;
  return 0;
}

void cx4_write(Cx4* cx4, u16 offset, u8 value) {
  (void)cx4;
  (void)offset;
  (void)value;
}

bool cx4_is_busy(Cx4* cx4) { return cx4 && cx4->busy; }

u8 cx4_read_vector(Cx4* cx4, u16 offset) {
  (void)cx4;
  (void)offset;
  return 0;
}

u8* cx4_data_ram_pointer(Cx4* cx4, u32 address24) {
  (void)cx4;
  (void)address24;
  return nullptr;
}

int cx4_irq_line(Cx4* cx4) { return cx4 ? cx4->irq_line : 0; }
