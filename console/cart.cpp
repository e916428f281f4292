// console/cart.cpp — cartridge bus and boards.
#include "console/cart.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/dma.h"
#include "console/snes.h"
#include "coproc/cx4.h"
#include "coproc/dsp1.h"
#include "coproc/gsu.h"
#include "coproc/sa1.h"
#include "coproc/sdd1.h"
#include "base/state_io.h"

// Turns each CPU access to the cartridge into a battery-RAM cell, a ROM byte or a call to the
// board's coprocessor, chosen by cart_type. cart_load must run first: it sets the type, owns the
// ROM and RAM buffers and hands them to the chip it creates. cart_read and cart_write then bring a
// clocked chip up to the console's time, try its windows and fall back on the plain LoROM or HiROM
// paths. ROM look-ups meet in cart_rom_pointer, except on SuperFX, which reads through its chip. A
// saved state holds the RAM and the chip, not the ROM.
static constexpr u32 kUnmapped = 0xFFFFFFFFu;

// The zeroed block is a valid empty cartridge: type 0, no ROM, no RAM, no chip, so reads give 0
// and writes do nothing until cart_load. Without a console there is no clock either, and
// catch_up_to_clock then uses time 0.
Cart* cart_new(Snes* snes) {
  Cart* cart = static_cast<Cart*>(calloc(1, sizeof(Cart)));
  if (!cart) return nullptr;
  cart->snes = snes;
  cart->clock_source = snes ? &snes->master : nullptr;
  return cart;
}

void cart_set_clock_pointer(Cart* cart, u64* clock) { cart->clock_source = clock; }

// Only stores the address. An SA-1 board receives it at its next catch-up, so it has to be set
// before the access or catch-up that should see it.
void cart_set_cpu_address(Cart* cart, u8 bank, u16 offset) {
  cart->cpu_address = static_cast<u32>(bank) << 16 | offset;
}

// The pointers are cleared because cart_load runs this before creating the next board's chip, and
// cart_handle_state decides by non-null pointers which blocks to transfer.
static void free_coprocessors(Cart* cart) {
  gsu_free(cart->gsu);
  free(cart->cx4);
  free(cart->dsp1);
  sa1_free(cart->sa1);
  sdd1_free(cart->sdd1);
  cart->gsu = nullptr;
  cart->cx4 = nullptr;
  cart->dsp1 = nullptr;
  cart->sa1 = nullptr;
  cart->sdd1 = nullptr;
}

// The SPC700 upload loop of one sound driver stores its acknowledgement to
// $F4 before reading the data port $F5; with the port queue's timing the
// acknowledgement can race ahead of the byte. Reading first fixes it.
static void patch_sound_driver(Cart* cart) {
  static const u8 kLoop[15] = {0x2F, 0x1E, 0xEB, 0xF4, 0xD0, 0xFC, 0x7E, 0xF4,
                               0xD0, 0x10, 0xCB, 0xF4, 0xE4, 0xF5, 0xD6};
  static const u8 kFixed[4] = {0xE4, 0xF5, 0xCB, 0xF4};
  // Keeps rom_size - 17 from wrapping below zero, which would send the scan far past the image. At
  // exactly 17 bytes only i = 0 is tried.
  if (cart->rom_size < 17) return;
  for (u32 i = 0; i <= cart->rom_size - 17; i++) {
    if (cart->rom[i] != kLoop[0] || memcmp(cart->rom + i, kLoop, sizeof kLoop) != 0) continue;
    // Overwrites bytes i + 10 to i + 13, inside the 15 just matched, so the image keeps its size.
    // Only the first match is patched.
    memcpy(cart->rom + i + 10, kFixed, sizeof kFixed);
    printf("[Corvel APU] Patched sound driver upload handshake at ROM 0x%06X\n", i + 10);
    return;
  }
}

// Expects cart_type, rom and sram to be set already, since the chips are given the cartridge's own
// buffers. Plain boards leave all five chip pointers null.
static void create_coprocessor(Cart* cart) {
  switch (cart->cart_type) {
    case kCartSuperFx: cart->gsu = gsu_new(cart->rom, cart->rom_size, cart->sram, cart->sram_size); break;
    case kCartCx4:
      cart->cx4 = cx4_new(cart->rom, cart->rom_size, cart->sram, cart->sram_size);
      if (cart->cx4) cx4_load_firmware(cart->cx4, nullptr);
      break;
    case kCartDsp1LoRom:
    case kCartDsp1HiRom:
      cart->dsp1 = dsp1_new();
      if (cart->dsp1) dsp1_load_firmware(cart->dsp1, nullptr);
      break;
    case kCartSa1: cart->sa1 = sa1_new(cart->rom, cart->rom_size, cart->sram, cart->sram_size); break;
    case kCartSdd1: cart->sdd1 = sdd1_new(cart->rom, cart->rom_size, cart->sram, cart->sram_size); break;
    default: break;
  }
}

// The source image must not lie inside the current cart->rom, because that buffer is freed before
// the copy. The caller keeps ownership of rom.
bool cart_load(Cart* cart, u8 type, const u8* rom, u32 rom_size, u32 sram_size) {
  // Allocate first so that a failure leaves the previous cartridge intact.
  u8* new_rom = static_cast<u8*>(malloc(rom_size ? rom_size : 1));
  // A size of 0 leaves this null on purpose, so the check below counts null as a failure only when
  // RAM was asked for.
  u8* new_sram = sram_size >= 1 ? static_cast<u8*>(calloc(sram_size, 1)) : nullptr;
  if (!new_rom || (sram_size >= 1 && !new_sram)) {
    free(new_rom);
    free(new_sram);
    return false;
  }
  // The old chip was created on the old ROM and RAM, so it goes before those buffers are freed.
  free_coprocessors(cart);
  cart->cart_type = type;
  free(cart->rom);
  free(cart->sram);
  if (rom_size) memcpy(new_rom, rom, rom_size);
  cart->rom = new_rom;
  cart->rom_size = rom_size;
  cart->unpadded_size = rom_size;
  // A 0x80000-byte image gets mask 0x7FFFF; a 0x300000-byte one gets 0, which makes cart_rom_at
  // use the slower remainder instead.
  cart->rom_mask = (rom_size && (rom_size & (rom_size - 1)) == 0) ? rom_size - 1 : 0;
  cart->sram = new_sram;
  cart->sram_size = new_sram ? sram_size : 0;
  // Patches the private copy, never the caller's image, and does so before the chip is created on
  // it.
  patch_sound_driver(cart);
  create_coprocessor(cart);
  return true;
}

// Resets the chip alone: ROM, battery RAM and cpu_address keep their contents. The chips the board
// lacks are passed as null.
void cart_reset(Cart* cart) {
  gsu_reset(cart->gsu);
  cx4_reset(cart->cx4);
  dsp1_reset(cart->dsp1);
  sa1_reset(cart->sa1);
  sdd1_reset(cart->sdd1);
}

void cart_catch_up_clocked(Cart* cart, u64 master_time) {
  switch (cart->cart_type) {
    case kCartSuperFx: gsu_catch_up(cart->gsu, master_time); break;
    case kCartCx4: cx4_catch_up(cart->cx4, master_time); break;
    case kCartDsp1LoRom:
    case kCartDsp1HiRom: dsp1_catch_up(cart->dsp1, master_time); break;
    case kCartSa1:
      // The address goes in before the chip runs, so the SA-1 executes this stretch with the CPU's
      // latest access in view.
      sa1_set_cpu_address(cart->sa1, cart->cpu_address);
      sa1_catch_up(cart->sa1, master_time);
      break;
    default: break;  // cart_catch_up leaves out the boards without a clock
  }
}

static void catch_up_to_clock(Cart* cart) { cart_catch_up(cart, cart->clock_source ? *cart->clock_source : 0); }

// --- ROM mapping -------------------------------------------------------------


static bool lorom_sram_window(const Cart* cart, u8 bank, u16 offset) {
  return cart->sram && offset < 0x8000 && ((bank >= 0x70 && bank <= 0x7D) || bank >= 0xF0);
}

// Lies only in banks without bit 6, where hirom_rom_pointer maps nothing below $8000, so RAM and
// ROM never compete for an address.
static bool hirom_sram_window(const Cart* cart, u8 bank, u16 offset) {
  return cart->sram && !(bank & 0x40) && offset >= 0x6000 && offset <= 0x7FFF;
}

// Banks with bit 6 show the same 32 KiB in both halves: $41:0000 and $41:8000 both give offset
// 0x208000. In the other banks the lower half is not ROM.
static u8* lorom_rom_pointer(Cart* cart, u8 bank, u16 offset) {
  if (offset >= 0x8000 || (bank & 0x40)) return cart_rom_at(cart, cart_lorom_offset(bank, offset));
  return nullptr;
}

// Banks with bit 6 show a full 64 KiB, so $C1:0000 gives 0x10000. The other banks show only the
// upper half of the same block: $01:8000 and $C1:8000 both give 0x18000.
static u8* hirom_rom_pointer(Cart* cart, u8 bank, u16 offset) {
  if (offset >= 0x8000 || (bank & 0x40)) return cart_rom_at(cart, cart_hirom_offset(bank, offset));
  return nullptr;
}

// The chip's registers are ruled out first, then banks $C0 and up go through its bank mapping.
// Below them the chip is asked first, and the plain LoROM layout serves whatever it reports as
// unmapped.
static u8* sdd1_rom_pointer(Cart* cart, u8 bank, u16 offset) {
  if (!(bank & 0x40) && offset >= 0x4800 && offset <= 0x4807) return nullptr;
  if (!cart->sdd1) return lorom_rom_pointer(cart, bank, offset);
  if (bank >= 0xC0) {
    u32 rom_offset = sdd1_mmc_rom_offset(cart->sdd1, static_cast<u32>(bank) << 16 | offset);
    return rom_offset == kUnmapped ? nullptr : cart_rom_at(cart, rom_offset);
  }
  u32 rom_offset = sdd1_lorom_offset(cart->sdd1, bank, offset);
  if (rom_offset != kUnmapped) return cart_rom_at(cart, rom_offset);
  return lorom_rom_pointer(cart, bank, offset);
}

// The coprocessor boards' ROM mapping, out of line: the plain boards' look-up
// (every DMA byte from ROM takes it) stays a leaf that saves no registers.
[[gnu::noinline]] static u8* coprocessor_rom_pointer(Cart* cart, u8 bank, u16 offset) {
  switch (cart->cart_type) {
    case kCartDsp1HiRom: return hirom_rom_pointer(cart, bank, offset);
    case kCartCx4:
    case kCartDsp1LoRom: return lorom_rom_pointer(cart, bank, offset);
    case kCartSa1: return sa1_rom_pointer(cart->sa1, bank, offset);
    case kCartSdd1: return sdd1_rom_pointer(cart, bank, offset);
    default: return nullptr;  // SuperFX and no board
  }
}

// The pointer leads into cart->rom and is valid until the next cart_load. Offsets beyond the image
// are mirrored into it, so a non-null answer can be read at once. Banks $7E and $7F are refused
// for every board, being the console's work RAM.
u8* cart_rom_pointer(Cart* cart, u8 bank, u16 offset) {
  if (!cart || !cart->rom || !cart->rom_size || bank == 0x7E || bank == 0x7F) return nullptr;
  switch (cart->cart_type) {
    case kCartLoRom:
      if (offset >= 0x8000) return cart_rom_at(cart, cart_lorom_offset(bank, offset));
      // Below $8000, ROM shows only in banks with bit 6, and battery RAM takes precedence:
      // $70:0000 is null with RAM fitted, but ROM offset 0x380000 without it.
      if (!(bank & 0x40) || lorom_sram_window(cart, bank, offset)) return nullptr;
      return cart_rom_at(cart, cart_lorom_offset(bank, offset));
    case kCartHiRom: return hirom_rom_pointer(cart, bank, offset);
    default: return coprocessor_rom_pointer(cart, bank, offset);
  }
}

// --- Plain boards ------------------------------------------------------------

u8 cart_read_lorom(Cart* cart, u8 bank, u16 offset) {
  // RAM is tested first because lorom_rom_pointer, used for some coprocessor boards, does not
  // leave this window out. Each bank adds 0x8000: $71:0010 gives 0x8010, which 8 KiB of RAM folds
  // to 0x0010. Folding by mask needs a power-of-two sram_size.
  if (lorom_sram_window(cart, bank, offset))
    return cart->sram[((bank & 0xFu) * 0x8000u + offset) & (cart->sram_size - 1)];
  u8* p = cart_rom_pointer(cart, bank, offset);
  return p ? *p : 0;
}

void cart_write_lorom_sram(Cart* cart, u8 bank, u16 offset, u8 value) {
  if (lorom_sram_window(cart, bank, offset))
    cart->sram[((bank & 0xFu) * 0x8000u + offset) & (cart->sram_size - 1)] = value;
}

u8 cart_read_hirom(Cart* cart, u8 bank, u16 offset) {
  // Each bank adds 8 KiB: $21:6004 gives 0x42004, which 8 KiB of RAM folds to 0x0004. The mask
  // needs a power-of-two sram_size here too.
  if (hirom_sram_window(cart, bank, offset))
    return cart->sram[((bank & 0x3Fu) * 0x2000u + (offset & 0x1FFFu)) & (cart->sram_size - 1)];
  u8* p = cart_rom_pointer(cart, bank, offset);
  return p ? *p : 0;
}

void cart_write_hirom_sram(Cart* cart, u8 bank, u16 offset, u8 value) {
  if (hirom_sram_window(cart, bank, offset))
    cart->sram[((bank & 0x3Fu) * 0x2000u + (offset & 0x1FFFu)) & (cart->sram_size - 1)] = value;
}

// --- Coprocessor boards ------------------------------------------------------

static bool in_window(u16 offset, u16 first, u16 last) { return offset >= first && offset <= last; }

// The same banks for which cart_superfx_rom_offset answers -1; the two must agree.
static bool gsu_ram_bank(u8 bank) { return bank == 0x70 || bank == 0x71 || bank == 0xF0 || bank == 0xF1; }

// $70 and $71 form one 128 KiB span, so $71:0010 is 0x10010. The $6000-$7FFF window of the low
// banks shows its first 8 KiB: $00:6010 and $70:0010 are the same cell. Addresses that match
// nothing read 0.
static u8 read_superfx(Cart* cart, u8 bank, u16 offset) {
  bool low_bank = !(bank & 0x40);
  if (low_bank && in_window(offset, 0x3000, 0x32FF)) return gsu_read_reg(cart->gsu, offset);
  if (gsu_ram_bank(bank)) return gsu_read_ram(cart->gsu, (bank & 1u) * 0x10000u + offset, 0);
  if (low_bank && in_window(offset, 0x6000, 0x7FFF)) return gsu_read_ram(cart->gsu, offset & 0x1FFFu, 0);
  const i64 rom = cart_superfx_rom_offset(bank, offset);
  return rom >= 0 ? gsu_read_rom(cart->gsu, (u32)rom, 0) : 0;
}

// Tests the windows in the same order as read_superfx, but has no ROM case, so writes there are
// dropped.
static void write_superfx(Cart* cart, u8 bank, u16 offset, u8 value) {
  bool low_bank = !(bank & 0x40);
  if (low_bank && in_window(offset, 0x3000, 0x32FF))
    gsu_write_reg(cart->gsu, offset, value);
  else if (gsu_ram_bank(bank))
    gsu_write_ram(cart->gsu, (bank & 1u) * 0x10000u + offset, value);
  else if (low_bank && in_window(offset, 0x6000, 0x7FFF))
    gsu_write_ram(cart->gsu, offset & 0x1FFFu, value);
}

static bool dsp1_port_window(u8 bank, u16 offset) {
  return ((bank & 0x7F) <= 0x1F) && in_window(offset, 0x6000, 0x7FFF);
}

static bool dsp1_sram_window(const Cart* cart, u8 bank, u16 offset) {
  u8 b = bank & 0x7F;
  return cart->sram && b >= 0x20 && b <= 0x3F && in_window(offset, 0x6000, 0x7FFF);
}

// Address bit 12 picks the chip's port: $6000-$6FFF passes 0 and $7000-$7FFF passes 1. The RAM
// index ignores the bank, so $20:6010 and $21:6010 are one cell and at most 8 KiB is reachable
// through this window.
static u8 read_dsp1(Cart* cart, u8 bank, u16 offset) {
  if (dsp1_port_window(bank, offset)) return dsp1_read(cart->dsp1, (offset >> 12) & 1);
  if (dsp1_sram_window(cart, bank, offset)) return cart->sram[offset & (cart->sram_size - 1) & 0x1FFF];
  return cart->cart_type == kCartDsp1HiRom ? cart_read_hirom(cart, bank, offset) : cart_read_lorom(cart, bank, offset);
}

static void write_dsp1(Cart* cart, u8 bank, u16 offset, u8 value) {
  if (dsp1_port_window(bank, offset))
    dsp1_write(cart->dsp1, (offset >> 12) & 1, value);
  else if (dsp1_sram_window(cart, bank, offset))
    cart->sram[offset & (cart->sram_size - 1) & 0x1FFF] = value;
  else if (cart->cart_type == kCartDsp1HiRom)
    cart_write_hirom_sram(cart, bank, offset, value);
  else
    cart_write_lorom_sram(cart, bank, offset, value);
}

static u8 read_sdd1(Cart* cart, u8 bank, u16 offset) {
  if (!(bank & 0x40) && in_window(offset, 0x4800, 0x4807)) return sdd1_read_reg(cart->sdd1, offset);
  if (bank >= 0xC0) {
    u32 address = static_cast<u32>(bank) << 16 | offset;
    u8 value;
    // The chip is offered upper-half reads first; value is used only when it reports true,
    // otherwise the byte comes from its bank mapping.
    if (offset >= 0x8000 && sdd1_cpu_read_decompress(cart->sdd1, address, &value)) return value;
    return sdd1_mmc_read(cart->sdd1, address);
  }
  return cart_read_lorom(cart, bank, offset);
}

u8 cart_read(Cart* cart, u8 bank, u16 offset) {
  switch (cart->cart_type) {
    case kCartLoRom: return cart_read_lorom(cart, bank, offset);
    case kCartHiRom: return cart_read_hirom(cart, bank, offset);
    case kCartSuperFx: return read_superfx(cart, bank, offset);
    case kCartCx4:
      // Has to precede the busy test below, which would otherwise answer for an earlier moment.
      // While the chip is busy, $FFC0-$FFFF in banks $00 and $80 comes from it instead of ROM.
      catch_up_to_clock(cart);
      if (!(bank & 0x40) && in_window(offset, 0x6000, 0x7FFF)) return cx4_read(cart->cx4, offset);
      if ((bank == 0x00 || bank == 0x80) && offset >= 0xFFC0 && cx4_is_busy(cart->cx4))
        return cx4_read_vector(cart->cx4, offset);
      return cart_read_lorom(cart, bank, offset);
    case kCartDsp1LoRom:
    case kCartDsp1HiRom: catch_up_to_clock(cart); return read_dsp1(cart, bank, offset);
    case kCartSa1: catch_up_to_clock(cart); return sa1_read(cart->sa1, bank, offset, 0xFF);
    // The catch-up does nothing for this board, as cart_catch_up passes on only types SuperFX to
    // SA-1.
    case kCartSdd1: catch_up_to_clock(cart); return read_sdd1(cart, bank, offset);
    default: return 0;
  }
}

// A clocked chip catches up before the write lands, so it runs the elapsed time with the old
// values. SuperFX is the exception: its accesses go to the chip without a catch-up here. On plain
// boards a write outside battery RAM has no effect.
void cart_write(Cart* cart, u8 bank, u16 offset, u8 value) {
  switch (cart->cart_type) {
    case kCartLoRom: cart_write_lorom_sram(cart, bank, offset, value); break;
    case kCartHiRom: cart_write_hirom_sram(cart, bank, offset, value); break;
    case kCartSuperFx: write_superfx(cart, bank, offset, value); break;
    case kCartCx4:
      catch_up_to_clock(cart);
      if (!(bank & 0x40) && in_window(offset, 0x6000, 0x7FFF))
        cx4_write(cart->cx4, offset, value);
      else
        cart_write_lorom_sram(cart, bank, offset, value);
      break;
    case kCartDsp1LoRom:
    case kCartDsp1HiRom: catch_up_to_clock(cart); write_dsp1(cart, bank, offset, value); break;
    case kCartSa1: catch_up_to_clock(cart); sa1_write(cart->sa1, bank, offset, value); break;
    case kCartSdd1:
      catch_up_to_clock(cart);
      if (!(bank & 0x40) && in_window(offset, 0x4800, 0x4807))
        sdd1_write_reg(cart->sdd1, offset, value);
      else
        cart_write_lorom_sram(cart, bank, offset, value);
      break;
    default: break;
  }
}

// --- State -------------------------------------------------------------------

void cart_handle_state(Cart* cart, StateHandler* sh) {
  // No size is stored with the RAM, and the blocks that follow depend on the chips present, so a
  // state fits only a cartridge with the same board and RAM size. The order of the transfers is
  // the format.
  if (cart->sram && cart->sram_size) sh->transfer(sh, cart->sram, cart->sram_size);
  // States of version 8 or lower carry no block for this chip, and reading one would shift
  // everything after it.
  if (cart->gsu && snes_state_version() > 8) gsu_handle_state(cart->gsu, sh);
  if (cart->cx4) cx4_handle_state(cart->cx4, sh);
  if (cart->dsp1) dsp1_handle_state(cart->dsp1, sh);
  if (cart->sdd1) {
    sdd1_handle_state(cart->sdd1, sh);
    // The S-DD1's copy of the DMA registers follows the loaded DMA unit.
    if (state_loading(sh) && !state_skipping(sh) && !sh->error && cart->snes && cart->snes->dma)
      for (u16 ch = 0; ch < 8; ch++)
        for (u16 reg = 2; reg <= 6; reg++) {
          // Channel 3, register 5 gives $4335; the loops cover $43x2 to $43x6 for all eight
          // channels.
          const u16 address = static_cast<u16>(0x4300 | ch << 4 | reg);
          sdd1_write_dma_reg(cart->sdd1, address, dma_read_reg(cart->snes->dma, address));
        }
  }
  if (cart->sa1) {
    state_field(sh, &cart->cpu_address);
    // Brings a loaded value back to the 24 bits that cart_set_cpu_address can produce.
    if (state_loading(sh) && !state_skipping(sh)) cart->cpu_address &= 0xFFFFFF;
    sa1_handle_state(cart->sa1, sh);
  }
}
