// coproc/sdd1.h — the S-DD1 as the cartridge and the DMA unit see it.
#pragma once

#include "base/types.h"

struct StateHandler;

constexpr u32 kSdd1StateSize = 118;

struct Sdd1DmaChannel {
  u8 armed;
  u32 source;     // 24 bits
  u32 current;    // stream position after decompression
  u32 remaining;  // bytes left
  u8 decoded;
  u8* buffer;  // owned
  u32 length;
  u32 position;
};

struct Sdd1CpuChannel {
  u32 address;  // mirrored from the channel's DMA registers
  u16 size;
  u8 active;
  u8* buffer;  // owned
  u32 length;
  u32 position;
};

struct Sdd1 {
  u8 r4800;        // channels whose DMA may be decompressed
  u8 r4801;        // channels armed for the next transfer
  u8 r4804_7[4];   // 1 MiB ROM block per quarter of banks $C0-$FF (value & $8F)
  u8* rom;         // owned by the cartridge
  u32 rom_size;
  Sdd1DmaChannel dma[8];
  Sdd1CpuChannel cpu[8];
};

Sdd1* sdd1_new(u8* rom, u32 rom_size, u8* sram, u32 sram_size);
void sdd1_free(Sdd1* sdd1);
void sdd1_reset(Sdd1* sdd1);
void sdd1_handle_state(Sdd1* sdd1, StateHandler* sh);

// Registers $4800-$4807.
u8 sdd1_read_reg(Sdd1* sdd1, u16 offset);
void sdd1_write_reg(Sdd1* sdd1, u16 offset, u8 value);

// CPU reads of banks $C0-$FF at $8000 and above: true with *out set when the
// read is served from a decompressed stream.
bool sdd1_cpu_read_decompress(Sdd1* sdd1, u32 address24, u8* out);
u8 sdd1_mmc_read(Sdd1* sdd1, u32 address24);
// The same for a record known to exist, without the trace (0 beyond the ROM).
u8 sdd1_mmc_read_byte(Sdd1* sdd1, u32 address24);
u32 sdd1_mmc_offset(Sdd1* sdd1, u32 address24);
// ROM offsets, or (u32)-1 when the address is not mapped.
u32 sdd1_mmc_rom_offset(Sdd1* sdd1, u32 address24);
u32 sdd1_lorom_offset(Sdd1* sdd1, u8 bank, u16 offset);

// DMA side.
void sdd1_write_dma_reg(Sdd1* sdd1, u16 address, u8 value);
void sdd1_arm_channel(Sdd1* sdd1, int channel, u32 source24, u16 size);
bool sdd1_channel_armed(Sdd1* sdd1, int channel);
u8 sdd1_dma_read_byte(Sdd1* sdd1, int channel, u8 a_bank, u8 b_address);

// For tests: makes every stream buffer allocation fail while on.
void sdd1_fail_allocations(bool on);
