// coproc/sdd1.cpp — the S-DD1 attachment.
//
// The registers, the memory-mapping controller and the DMA register mirror
// are modelled; the decompressor is not yet, so no channel is ever armed:
// DMA and CPU reads of compressed data see the raw ROM bytes.
#include "coproc/sdd1.h"

#include <cstdlib>
#include <cstring>

#include "services/state_handler.h"

static constexpr u32 kUnmapped = 0xFFFFFFFFu;

static void release_buffers(Sdd1* sdd1) {
  for (int i = 0; i < 8; i++) {
    free(sdd1->dma[i].buffer);
    free(sdd1->cpu[i].buffer);
    sdd1->dma[i] = Sdd1DmaChannel{};
    sdd1->cpu[i] = Sdd1CpuChannel{};
  }
}

Sdd1* sdd1_new(u8* rom, u32 rom_size, u8* sram, u32 sram_size) {
  (void)sram;
  (void)sram_size;
  Sdd1* sdd1 = static_cast<Sdd1*>(calloc(1, sizeof(Sdd1)));
  if (!sdd1) return nullptr;
  sdd1->rom = rom;
  sdd1->rom_size = rom_size;
  return sdd1;
}

void sdd1_free(Sdd1* sdd1) {
  if (!sdd1) return;
  release_buffers(sdd1);
  free(sdd1);
}

void sdd1_reset(Sdd1* sdd1) {
  if (!sdd1) return;
  sdd1->r4800 = 0;
  sdd1->r4801 = 0;
  for (u8 i = 0; i < 4; i++) sdd1->r4804_7[i] = i;  // the first four MiB in order
  release_buffers(sdd1);
}

void sdd1_handle_state(Sdd1* sdd1, StateHandler* sh) {
  if (!sdd1 || !sh) return;
  state_field(sh, &sdd1->r4800);
  state_field(sh, &sdd1->r4801);
  for (int i = 0; i < 4; i++) state_field(sh, &sdd1->r4804_7[i]);
  for (int i = 0; i < 8; i++) {
    Sdd1DmaChannel* ch = &sdd1->dma[i];
    state_field(sh, &ch->armed);
    state_field(sh, &ch->source);
    state_field(sh, &ch->current);
    state_field(sh, &ch->remaining);
    state_field(sh, &ch->decoded);
  }
  if (state_loading(sh)) {
    for (int i = 0; i < 4; i++) sdd1->r4804_7[i] &= 0x8F;
    for (int i = 0; i < 8; i++) {
      Sdd1DmaChannel* ch = &sdd1->dma[i];
      ch->source &= 0xFFFFFF;
      ch->current &= 0xFFFFFF;
      if (ch->remaining > 0x10000) ch->remaining = 0x10000;
      // Buffers are not saved, and without the decompressor there is no
      // stream to resume: the channel comes back idle.
      ch->armed = 0;
      free(ch->buffer);
      ch->buffer = nullptr;
      ch->length = 0;
      ch->position = 0;
      ch->decoded = 0;
    }
  }
}

u8 sdd1_read_reg(Sdd1* sdd1, u16 offset) {
  if (!sdd1 || (offset & 8)) return 0;
  switch (offset & 15) {
    case 0: return sdd1->r4800;
    case 1: return sdd1->r4801;
    case 4: case 5: case 6: case 7: return sdd1->r4804_7[(offset & 15) - 4];
    default: return 0;
  }
}

void sdd1_write_reg(Sdd1* sdd1, u16 offset, u8 value) {
  if (!sdd1 || (offset & 8)) return;
  switch (offset & 15) {
    case 0: sdd1->r4800 = value; break;
    case 1:
      sdd1->r4801 = value;
      for (int i = 0; i < 8; i++) {
        Sdd1CpuChannel* ch = &sdd1->cpu[i];
        if ((sdd1->r4800 & sdd1->r4801) >> i & 1) {
          ch->active = 1;
        } else if (ch->active) {
          free(ch->buffer);
          ch->buffer = nullptr;
          ch->length = 0;
          ch->active = 0;
        }
      }
      break;
    case 4: case 5: case 6: case 7: sdd1->r4804_7[(offset & 15) - 4] = value & 0x8F; break;
    default: break;
  }
}

bool sdd1_cpu_read_decompress(Sdd1* sdd1, u32 address24, u8* out) {
  (void)sdd1;
  (void)address24;
  (void)out;
  return false;
}

static u32 mmc_offset(const Sdd1* sdd1, u32 address24) {
  u32 reg = sdd1->r4804_7[(address24 >> 20) & 3];
  return (reg & 0xF) << 20 | (address24 & 0xFFFFF);
}

u8 sdd1_mmc_read(Sdd1* sdd1, u32 address24) {
  if (!sdd1 || !sdd1->rom) return 0;
  u32 offset = mmc_offset(sdd1, address24);
  return offset < sdd1->rom_size ? sdd1->rom[offset] : 0;
}

u32 sdd1_mmc_rom_offset(Sdd1* sdd1, u32 address24) {
  if (!sdd1 || !sdd1->rom) return kUnmapped;
  u32 offset = mmc_offset(sdd1, address24);
  return offset < sdd1->rom_size ? offset : kUnmapped;
}

u32 sdd1_lorom_offset(Sdd1* sdd1, u8 bank, u16 offset) {
  if (!sdd1 || !sdd1->rom || offset < 0x8000 || (bank & 0x40)) return kUnmapped;
  u32 block = bank & 0x7F;
  if (bank >= 0x20 && bank <= 0x3F && (sdd1->r4804_7[1] & 0x80)) block = bank & 0x1F;
  if (bank >= 0xA0 && bank <= 0xBF && (sdd1->r4804_7[3] & 0x80)) block = bank & 0x1F;
  u32 rom_offset = block << 15 | (offset & 0x7FFF);
  return rom_offset < sdd1->rom_size ? rom_offset : kUnmapped;
}

void sdd1_write_dma_reg(Sdd1* sdd1, u16 address, u8 value) {
  if (!sdd1 || address < 0x4300 || address > 0x437F) return;
  Sdd1CpuChannel* ch = &sdd1->cpu[(address >> 4) & 7];
  switch (address & 15) {
    case 2: ch->address = (ch->address & 0xFFFF00) | value; break;
    case 3: ch->address = (ch->address & 0xFF00FF) | static_cast<u32>(value) << 8; break;
    case 4: ch->address = (ch->address & 0x00FFFF) | static_cast<u32>(value) << 16; break;
    case 5: ch->size = static_cast<u16>((ch->size & 0xFF00) | value); break;
    case 6: ch->size = static_cast<u16>((ch->size & 0x00FF) | value << 8); break;
    default: break;
  }
}

void sdd1_arm_channel(Sdd1* sdd1, int channel, u32 source24, u16 size) {
  // Without the decompressor an armed channel could deliver nothing true;
  // the channel stays idle and its DMA reads the A bus.
  (void)sdd1;
  (void)channel;
  (void)source24;
  (void)size;
}

bool sdd1_channel_armed(Sdd1* sdd1, int channel) {
  if (!sdd1 || channel < 0 || channel > 7) return false;
  return sdd1->dma[channel].armed && sdd1->dma[channel].remaining > 0;
}

u8 sdd1_dma_read_byte(Sdd1* sdd1, int channel, u8 a_bank, u8 b_address) {
  (void)sdd1;
  (void)channel;
  (void)a_bank;
  (void)b_address;
  return 0;
}
