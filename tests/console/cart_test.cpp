// Cartridge bus: ROM mappings, battery RAM windows, coprocessor dispatch,
// the sound-driver patch and the cartridge's state blocks.
#include "console/cart.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/snes.h"
#include "coproc/gsu.h"
#include "coproc/sa1.h"
#include "coproc/sdd1.h"
#include "base/state_io.h"

namespace {

// A ROM whose every 16-bit word holds its own offset / 2, so a read tells
// where it landed.
std::vector<u8> numbered_rom(u32 size) {
  std::vector<u8> rom(size);
  // Even bytes take bits 1-8 of the offset and odd bytes bits 9-16, low byte first: 0x1234 holds
  // 0x1A and 0x1235 holds 0x09, together 0x091A. The pattern repeats every 128 KiB, so a byte read
  // alone cannot tell such offsets apart.
  for (u32 i = 0; i < size; i++) rom[i] = static_cast<u8>(i >> ((i & 1) * 8 + 1));
  return rom;
}

// A board of the given type over a numbered ROM. The rom member stays the caller's image to
// compare reads with, while cart->rom is the cartridge's own copy.
struct CartFixture {
  Snes snes{};
  Cart* cart;
  std::vector<u8> rom;
  CartFixture(u8 type, u32 rom_size, u32 sram_size) : rom(numbered_rom(rom_size)) {
    cart = cart_new(&snes);
    // GoogleTest's fatal assertions cannot be used in a constructor, so a failed load is recorded
    // and the test carries on.
    EXPECT_TRUE(cart_load(cart, type, rom.data(), rom_size, sram_size));
  }
  u8* rom_byte(u8 bank, u16 offset) { return cart_rom_pointer(cart, bank, offset); }
  // Turns the pointer into an offset from the cartridge's copy, so expectations do not depend on
  // where that copy lies.
  i64 rom_offset(u8 bank, u16 offset) {
    u8* p = rom_byte(bank, offset);
    return p ? p - cart->rom : -1;
  }
};

struct MapCase {
  u8 bank;
  u16 offset;
  i64 want;  // ROM offset, -1 for no ROM
};

TEST(CartRomPointer, PlainBoardMappings) {
  // Masks in the table wrap a linear offset to the 1 MiB ROM. LoROM gives a bank 32 KiB: $40 x
  // 0x8000 + 0x1234 = 0x201234, which wraps to 0x1234. HiROM gives it 64 KiB, so $3F:FFFF is
  // 0x3FFFFF and wraps to 0xFFFFF. The SuperFX board hands out no pointer for these addresses,
  // though cart_read can still return its ROM.
  const struct {
    const char* name;
    u8 type;
    u32 sram;
    std::vector<MapCase> cases;
  } boards[] = {
      {"lorom",
       kCartLoRom,
       0,
       {{0x00, 0x8000, 0},
        {0x80, 0x8000, 0},
        {0x01, 0xFFFF, 0xFFFF},
        {0x00, 0x7FFF, -1},      // below $8000 in a bank with bit 6 clear
        {0x40, 0x1234, 0x201234 & 0xFFFFF},  // mirror below $8000, wrapped by the 1 MiB ROM
        {0x70, 0x0000, 0x380000 & 0xFFFFF},  // no SRAM: ROM
        {0x7E, 0x8000, -1},
        {0x7F, 0x8000, -1},
        {0xFF, 0xFFFF, 0xFFFFF}}},
      {"lorom with sram", kCartLoRom, 8192, {{0x70, 0x0000, -1}, {0xF0, 0x7FFF, -1}, {0x70, 0x8000, 0x380000 & 0xFFFFF}}},
      {"hirom",
       kCartHiRom,
       0,
       {{0x00, 0x8000, 0x8000},
        {0x00, 0x7FFF, -1},
        {0xC0, 0x0000, 0},
        {0x40, 0x1234, 0x1234},
        {0x3F, 0xFFFF, 0xFFFFF},
        {0x7E, 0x0000, -1}}},
      {"cx4", kCartCx4, 0, {{0x00, 0x8000, 0}, {0x00, 0x6000, -1}, {0x40, 0x0000, 0x200000 & 0xFFFFF}}},
      {"superfx", kCartSuperFx, 0, {{0x00, 0x8000, -1}, {0x40, 0x0000, -1}}},
  };
  for (const auto& b : boards) {
    CartFixture f(b.type, 0x100000, b.sram);
    for (const MapCase& c : b.cases)
      EXPECT_EQ(f.rom_offset(c.bank, c.offset), c.want) << b.name << std::hex << " $" << int(c.bank) << ":" << c.offset;
  }
}

TEST(CartSram, LoRomWindowWrapsByItsMask) {
  CartFixture f(kCartLoRom, 0x40000, 8192);
  // Addresses that all name SRAM offset 0 of an 8 KiB battery RAM.
  const std::pair<u8, u16> aliases[] = {{0x70, 0x0000}, {0xF0, 0x0000}, {0x70, 0x2000}, {0x71, 0x0000}, {0x7D, 0x6000}};
  for (auto [bank, offset] : aliases) {
    // The value mixes bank and high offset byte, so it differs for each alias: $70:2000 writes
    // 0x50 and $7D:6000 writes 0x1D. A write that missed offset 0 would leave the previous value
    // there and fail.
    cart_write(f.cart, bank, offset, static_cast<u8>(bank ^ offset >> 8));
    EXPECT_EQ(f.cart->sram[0], static_cast<u8>(bank ^ offset >> 8)) << std::hex << int(bank) << ":" << offset;
    for (auto [b2, o2] : aliases) EXPECT_EQ(cart_read(f.cart, b2, o2), f.cart->sram[0]);
  }
  cart_write(f.cart, 0x70, 0x1FFF, 0x5A);
  EXPECT_EQ(f.cart->sram[0x1FFF], 0x5A);
  // ROM space is not writable.
  u8 before = cart_read(f.cart, 0x00, 0x8000);
  // Inverting the byte makes sure that a write which got through would show.
  cart_write(f.cart, 0x00, 0x8000, before ^ 0xFF);
  EXPECT_EQ(cart_read(f.cart, 0x00, 0x8000), before);
}

TEST(CartSram, HiRomWindowWrapsByItsMask) {
  CartFixture f(kCartHiRom, 0x40000, 8192);
  f.cart->sram[0] = 0x11;
  f.cart->sram[0x1FFF] = 0x22;
  EXPECT_EQ(cart_read(f.cart, 0x20, 0x6000), 0x11);  // bank bits above the size wrap away
  EXPECT_EQ(cart_read(f.cart, 0xA0, 0x6000), 0x11);
  // Each bank's window is the 8 KiB at $6000-$7FFF, the size of this RAM, so the last address of
  // the window is the last byte whatever the bank.
  EXPECT_EQ(cart_read(f.cart, 0x30, 0x7FFF), 0x22);
  cart_write(f.cart, 0xBF, 0x6000, 0x33);
  EXPECT_EQ(f.cart->sram[0], 0x33);
  // Banks with bit 6 set are ROM, not SRAM.
  EXPECT_EQ(cart_read(f.cart, 0x70, 0x6000), f.rom[0x306000 & 0x3FFFF]);
}

TEST(CartSram, NoSramMeansReadsOfRomAndDroppedWrites) {
  CartFixture f(kCartHiRom, 0x40000, 0);
  // With size 0 there is no buffer at all, so the window has to act as unmapped instead of
  // indexing through a null pointer.
  EXPECT_EQ(f.cart->sram, nullptr);
  EXPECT_EQ(cart_read(f.cart, 0x20, 0x6000), 0);  // unmapped
  cart_write(f.cart, 0x20, 0x6000, 1);             // dropped, no crash
}

TEST(CartDsp1, BatteryRamAndPortWindows) {
  CartFixture f(kCartDsp1LoRom, 0x80000, 2048);
  // 2 KiB of RAM wrap with mask 0x7FF, so $7000 names offset 0.
  f.cart->sram[0x7000 & 0x7FF] = 0x42;
  EXPECT_EQ(cart_read(f.cart, 0x30, 0x7000), 0x42);
  EXPECT_EQ(cart_read(f.cart, 0xB0, 0x7000), 0x42);
  cart_write(f.cart, 0x20, 0x6001, 0x43);
  EXPECT_EQ(f.cart->sram[1], 0x43);
  // The DSP-1 ports in banks $00-$1F never reach battery RAM.
  cart_write(f.cart, 0x00, 0x6000, 0x99);
  cart_write(f.cart, 0x9F, 0x7000, 0x98);
  // By the same mask both port writes would have hit offset 0, so the untouched 0x42 rules out
  // either of them.
  EXPECT_EQ(f.cart->sram[0], 0x42);
  EXPECT_EQ(f.rom_offset(0x00, 0x6000), -1);
  EXPECT_EQ(cart_read(f.cart, 0x00, 0x8000), f.rom[0]);
}

TEST(CartSuperFx, RamBanksReachTheSameByte) {
  // 128 KiB fill two banks: $70 is the first 64 KiB and $71 the second, so $F1:0010 is offset
  // 0x10010.
  CartFixture f(kCartSuperFx, 0x100000, 0x20000);
  ASSERT_NE(f.cart->gsu, nullptr);
  cart_write(f.cart, 0x70, 0x0000, 0x5A);
  EXPECT_EQ(cart_read(f.cart, 0xF0, 0x0000), 0x5A);
  EXPECT_EQ(cart_read(f.cart, 0x00, 0x6000), 0x5A);  // the low window at offset & $1FFF
  cart_write(f.cart, 0xF1, 0x0010, 0xA5);
  EXPECT_EQ(cart_read(f.cart, 0x71, 0x0010), 0xA5);
  EXPECT_EQ(f.cart->sram[0x10010], 0xA5);
  // Banks from $40 show the ROM linearly, while low banks show 32 KiB each from $8000 up, so
  // $01:8000 is ROM offset 0x8000.
  EXPECT_EQ(cart_read(f.cart, 0x40, 0x1234), f.rom[0x1234]);
  EXPECT_EQ(cart_read(f.cart, 0x01, 0x8000), f.rom[0x8000]);
  EXPECT_EQ(cart_read(f.cart, 0x01, 0x0000), 0);
}

TEST(CartCatchUp, CoprocessorBoardsCatchUpToTheClockSource) {
  CartFixture f(kCartSa1, 0x100000, 8192);
  ASSERT_NE(f.cart->sa1, nullptr);
  u64 clock = 123456;
  // The cartridge keeps the address, not the value: changing clock further down is enough for the
  // next access to see the new time.
  cart_set_clock_pointer(f.cart, &clock);
  cart_set_cpu_address(f.cart, 0x12, 0x3456);
  (void)cart_read(f.cart, 0x00, 0x8000);
  EXPECT_EQ(f.cart->sa1->master_time, 123456u);
  EXPECT_EQ(f.cart->sa1->cpu_address, 0x123456u);
  clock = 200000;
  // The write changes nothing in ROM, but it still brings the SA-1 up to the clock first.
  cart_write(f.cart, 0x00, 0x8000, 0);
  EXPECT_EQ(f.cart->sa1->master_time, 200000u);

  // SuperFX accesses do not catch up.
  CartFixture g(kCartSuperFx, 0x100000, 65536);
  cart_set_clock_pointer(g.cart, &clock);
  (void)cart_read(g.cart, 0x00, 0x3000);
  EXPECT_EQ(g.cart->gsu->master_time, 0u);
  // This board's time moves on an explicit call, so whoever runs the console has to make it.
  cart_catch_up(g.cart, 777);
  EXPECT_EQ(g.cart->gsu->master_time, 777u);
}

TEST(CartLoad, ReplacesTheBoardAndItsCoprocessor) {
  Snes snes{};
  Cart* cart = cart_new(&snes);
  EXPECT_EQ(cart->clock_source, &snes.master);
  EXPECT_EQ(cart_read(cart, 0x00, 0x8000), 0);  // no ROM yet
  std::vector<u8> rom = numbered_rom(0x80000);
  ASSERT_TRUE(cart_load(cart, kCartSa1, rom.data(), 0x80000, 8192));
  EXPECT_NE(cart->sa1, nullptr);
  // Loading again replaces the whole board: the previous coprocessor is gone, and so is the
  // battery RAM, as the new size is 0.
  ASSERT_TRUE(cart_load(cart, kCartSdd1, rom.data(), 0x80000, 0));
  EXPECT_EQ(cart->sa1, nullptr);
  EXPECT_NE(cart->sdd1, nullptr);
  EXPECT_EQ(cart->sram, nullptr);
  ASSERT_TRUE(cart_load(cart, kCartLoRom, rom.data(), 0x80000, 0));
  EXPECT_EQ(cart->sdd1, nullptr);
  EXPECT_EQ(cart->cart_type, kCartLoRom);
  EXPECT_EQ(cart->unpadded_size, 0x80000u);
}

TEST(CartLoad, PatchesTheSoundDriverLoopOnceAtTheFirstMatch) {
  static const u8 kLoop[15] = {0x2F, 0x1E, 0xEB, 0xF4, 0xD0, 0xFC, 0x7E, 0xF4,
                               0xD0, 0x10, 0xCB, 0xF4, 0xE4, 0xF5, 0xD6};
  std::vector<u8> rom(0x8000, 0);
  memcpy(&rom[0x1234], kLoop, 15);
  // A second copy of the pattern shows that the search stops after one patch.
  memcpy(&rom[0x4000], kLoop, 15);
  Snes snes{};
  Cart* cart = cart_new(&snes);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(cart_load(cart, kCartLoRom, rom.data(), 0x8000, 0));
  // The message may still sit in the stdio buffer, so it is flushed before the captured text is
  // collected.
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Corvel APU] Patched sound driver upload handshake at ROM 0x00123E\n");
  const u8 fixed[4] = {0xE4, 0xF5, 0xCB, 0xF4};
  // The change lies ten bytes into the match, 0x1234 + 10 = 0x123E, and swaps two neighbouring
  // pairs of bytes.
  EXPECT_EQ(0, memcmp(cart->rom + 0x123E, fixed, 4));
  EXPECT_EQ(0, memcmp(cart->rom + 0x4000, kLoop, 15));  // the second copy stays
  EXPECT_EQ(rom[0x123E], 0xCB);                         // the caller's image stays
}

TEST(CartSdd1, BanksC0UpGoThroughTheMappingController) {
  CartFixture f(kCartSdd1, 0x800000, 0);
  cart_reset(f.cart);  // bank registers 0, 1, 2, 3
  // Banks $C0-$FF form four 1 MiB slots, each placed by its register. $D1 is in slot 1, whose
  // register holds 1: 0x100000 + 0x12345 = 0x112345. With 7 in that register it becomes 0x712345.
  EXPECT_EQ(f.rom_offset(0xD1, 0x2345), 0x112345);
  EXPECT_EQ(cart_read(f.cart, 0xD1, 0x2345), f.rom[0x112345]);
  cart_write(f.cart, 0x00, 0x4805, 0x07);
  EXPECT_EQ(f.rom_offset(0xD1, 0x2345), 0x712345);
  EXPECT_EQ(cart_read(f.cart, 0x00, 0x4805), 0x07);
  EXPECT_EQ(f.rom_offset(0x00, 0x4805), -1);
  // Bit 7 of $4805 remaps banks $20-$3F.
  EXPECT_EQ(f.rom_offset(0x20, 0x8000), 0x100000);
  cart_write(f.cart, 0x00, 0x4805, 0x80);
  // Bank $20 normally sits at $20 x 0x8000 = 0x100000; with the bit set it shows the start of the
  // ROM instead.
  EXPECT_EQ(f.rom_offset(0x20, 0x8000), 0);
  cart_write(f.cart, 0x00, 0x4804, 0xFF);
  // Bits 4-6 are not kept, so 0xFF reads back as 0x8F.
  EXPECT_EQ(cart_read(f.cart, 0x00, 0x4804), 0x8F);
}

std::vector<u8> save(Cart* cart) {
  // The first pass has no buffer and only advances the position, which gives the exact size for
  // the second pass that stores the bytes.
  StateHandler measure = state_mem_handler(nullptr, 0, true);
  cart_handle_state(cart, &measure);
  std::vector<u8> image(measure.position);
  StateHandler sh = state_mem_handler(image.data(), image.size(), true);
  cart_handle_state(cart, &sh);
  EXPECT_FALSE(sh.error);
  return image;
}

TEST(CartState, BlocksFollowTheBatteryRamPerBoard) {
  const struct {
    const char* name;
    u8 type;
    u32 sram;
    u64 size;
  } cases[] = {
      {"lorom", kCartLoRom, 8192, 8192},
      {"cx4", kCartCx4, 0, 4337},
      {"dsp1", kCartDsp1HiRom, 2048, 2048 + 716},
      {"sdd1", kCartSdd1, 0, 118},
      {"sa1", kCartSa1, 8192, 8192 + 4 + 2238},
  };
  for (const auto& c : cases) {
    CartFixture f(c.type, 0x100000, c.sram);
    cart_reset(f.cart);
    // One marked byte keeps the battery RAM from being all zero, so a load that skipped it would
    // show in the comparison.
    if (f.cart->sram) f.cart->sram[5] = 0x77;
    std::vector<u8> image = save(f.cart);
    // The expected sizes pin the layout: adding or dropping a field in a board's block fails here.
    EXPECT_EQ(image.size(), c.size) << c.name;

    CartFixture g(c.type, 0x100000, c.sram);
    StateHandler sh = state_mem_handler(image.data(), image.size(), false);
    cart_handle_state(g.cart, &sh);
    EXPECT_FALSE(sh.error) << c.name;
    // The second board was never reset, so saving it again to the same bytes shows that the load
    // brought in everything the block holds.
    EXPECT_EQ(save(g.cart), image) << c.name;
  }
}

TEST(CartState, SuperFxBlockOnlyFromVersion9) {
  CartFixture f(kCartSuperFx, 0x100000, 65536);
  // The state version is process-wide, so it is put back at the end. Only EXPECT checks are used
  // in between, which do not return early and skip that.
  u32 version = snes_state_version();
  snes_set_state_version(8);
  EXPECT_EQ(save(f.cart).size(), 65536u);
  snes_set_state_version(9);
  EXPECT_EQ(save(f.cart).size(), 65536u + 696);
  snes_set_state_version(version);
}

}  // namespace
