// console/cart.h — the cartridge: ROM, battery RAM and the board's one
// coprocessor. Every CPU access that the console bus and the I/O bridge do
// not claim lands here and is dispatched by board type.
#pragma once

#include "base/types.h"

struct Snes;
struct StateHandler;
struct Gsu;
struct Cx4;
struct Dsp1;
struct Sa1;
struct Sdd1;

// Board types (CartType). 0 means no ROM is loaded.
constexpr u8 kCartNone = 0;
constexpr u8 kCartLoRom = 1;
constexpr u8 kCartHiRom = 2;
constexpr u8 kCartSuperFx = 3;
constexpr u8 kCartCx4 = 4;
constexpr u8 kCartDsp1LoRom = 5;
constexpr u8 kCartDsp1HiRom = 6;
constexpr u8 kCartSa1 = 7;
constexpr u8 kCartSdd1 = 8;

struct Cart {
  Snes* snes;
  u8 cart_type;
  u8* rom;             // padded to a power of two by mirroring
  u32 rom_size;
  u32 unpadded_size;   // image size before padding (after a copier header)
  u8* sram;            // zero-filled at load; null when the size is 0
  u32 sram_size;
  u64* clock_source;   // master time read before coprocessor accesses
  u32 cpu_address;     // 24-bit address of the guest's latest access
  Gsu* gsu;            // at most one coprocessor is non-null
  Cx4* cx4;
  Dsp1* dsp1;
  Sa1* sa1;
  Sdd1* sdd1;
  u8 pal;
  u32 rom_mask;        // rom_size - 1 when rom_size is a power of two, else 0
};

Cart* cart_new(Snes* snes);
void cart_set_clock_pointer(Cart* cart, u64* clock);
void cart_set_cpu_address(Cart* cart, u8 bank, u16 offset);

// Installs a ROM: frees the previous board, copies the image, allocates a
// zero-filled battery RAM of sram_size bytes and creates the board's
// coprocessor. Returns false (and keeps the previous cartridge) only when
// memory for the new image cannot be had.
bool cart_load(Cart* cart, u8 type, const u8* rom, u32 rom_size, u32 sram_size);
void cart_reset(Cart* cart);
// Brings the board's own clock (a coprocessor's) up to master_time. The
// plain boards and the S-DD1 have none: the console's every catch-up asks,
// so the answer for them is worked out inline.
void cart_catch_up_clocked(Cart* cart, u64 master_time);
inline void cart_catch_up(Cart* cart, u64 master_time) {
  if (cart->cart_type >= kCartSuperFx && cart->cart_type <= kCartSa1) cart_catch_up_clocked(cart, master_time);
}

u8 cart_read(Cart* cart, u8 bank, u16 offset);
void cart_write(Cart* cart, u8 bank, u16 offset, u8 value);

// The ROM offset a SuperFX board's CPU address reads (before the chip's own
// mirroring); -1 where the CPU sees the chip's registers, its RAM or nothing.
inline i64 cart_superfx_rom_offset(u8 bank, u16 offset) {
  if (!(bank & 0x40)) return offset >= 0x8000 ? (i64)((bank & 0x7Fu) * 0x8000u + (offset & 0x7FFFu)) : -1;
  if ((bank & 0x7F) == 0x70 || (bank & 0x7F) == 0x71) return -1;
  return (i64)(((bank & 0x7Fu) - 0x40u) * 0x10000u + offset);
}

// Plain-board paths, also the fallbacks of the coprocessor boards.
u8 cart_read_lorom(Cart* cart, u8 bank, u16 offset);
u8 cart_read_hirom(Cart* cart, u8 bank, u16 offset);
void cart_write_lorom_sram(Cart* cart, u8 bank, u16 offset, u8 value);
void cart_write_hirom_sram(Cart* cart, u8 bank, u16 offset, u8 value);

// Direct pointer to the ROM byte behind a CPU address, or null when the
// address is not plain ROM on this board.
u8* cart_rom_pointer(Cart* cart, u8 bank, u16 offset);

// Where the plain boards put a CPU address in the image, and the image's
// byte at an offset, mirrored into it.
inline u32 cart_lorom_offset(u8 bank, u16 offset) { return (bank & 0x7Fu) * 0x8000u + (offset & 0x7FFFu); }
inline u32 cart_hirom_offset(u8 bank, u16 offset) { return (bank & 0x3Fu) * 0x10000u + offset; }
inline u8* cart_rom_at(const Cart* cart, u32 offset) {
  return &cart->rom[cart->rom_mask ? offset & cart->rom_mask : offset % cart->rom_size];
}

// cart_rom_pointer's answer for $8000-$FFFF on a plain LoROM or HiROM board,
// ROM in every bank but $7E/$7F, worked out inline for the transfers that
// read ROM a byte at a time; null for every other board and address.
inline const u8* cart_plain_rom_upper(const Cart* cart, u8 bank, u16 offset) {
  if (offset < 0x8000 || !cart->rom || !cart->rom_size || bank == 0x7E || bank == 0x7F) return nullptr;
  if (cart->cart_type == kCartLoRom) return cart_rom_at(cart, cart_lorom_offset(bank, offset));
  if (cart->cart_type == kCartHiRom) return cart_rom_at(cart, cart_hirom_offset(bank, offset));
  return nullptr;
}

// Battery RAM, then the coprocessor blocks present.
void cart_handle_state(Cart* cart, StateHandler* sh);
