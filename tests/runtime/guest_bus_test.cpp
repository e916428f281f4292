#include "runtime/guest_bus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "console/cart.h"
#include "console/snes.h"
#include "runtime/floor.h"
#include "support/asm65816.h"
#include "support/runtime_fixture.h"

namespace {

struct GuestBus : testing::Test {
  RomSpec spec;
  std::vector<u8> image;
  Snes* snes = nullptr;

  void load(RomLayout layout, u8 ram_size_code) {
    spec.layout = layout;
    spec.size = layout == RomLayout::LoRom ? 0x8000 : 0x10000;
    spec.cart_type = ram_size_code ? 0x02 : 0x00;
    spec.ram_size = ram_size_code;
    image = build_rom(spec);
    const size_t header = layout == RomLayout::LoRom ? 0x7FB0 : 0xFFB0;
    for (size_t k = 0; k < image.size(); ++k)
      if (k < header || k >= header + 0x50) image[k] = (u8)(k * 7 + 3);  // recognisable ROM bytes
    // Keep the header's reset target pointing at the code.
    rom_put(image, spec, 0x8000, {0x78, 0x80, 0xFE});
    snes = load_test_rom(image);
    ASSERT_NE(snes, nullptr);
  }
  u8 rom_at_file(u32 offset) const { return image[offset % image.size()]; }
};

}  // namespace

TEST_F(GuestBus, LoRomAddressClasses) {
  load(RomLayout::LoRom, 1);  // 2 KiB battery RAM
  ASSERT_EQ(g_sram_size, 2048);
  g_wram[0x0123] = 0x11;
  g_wram[0x1FFFF] = 0x22;
  g_sram[0] = 0x33;
  g_sram[0x7FF] = 0x44;

  struct Case {
    u32 address;
    u8 expected;
  } cases[] = {
      {0x000123, 0x11},                    // low mirror
      {0x800123, 0x11},                    // its FastROM twin
      {0x7FFFFF, 0x22},                    // bank $7F
      {0x700000, 0x33},                    // battery RAM
      {0xF00000, 0x33},                    // its upper twin
      {0xFF07FF, 0x44},                    // banks $F0-$FF all map battery RAM
      {0x008000, rom_at_file(0x0000)},     // ROM
      {0x80FFFF, rom_at_file(0x7FFF)},
      {0x400000, rom_at_file(0x0000)},     // banks with bit 6 set map below $8000 too
  };
  for (const Case& c : cases) {
    EXPECT_EQ(guest_read8(&g_cpu, (u8)(c.address >> 16), (u16)c.address), c.expected) << std::hex << c.address;
    EXPECT_EQ(g_cpu.open_bus, c.expected) << std::hex << c.address;
  }

  // The LoROM gap answers the open-bus byte and leaves it alone.
  g_cpu.open_bus = 0x5A;
  EXPECT_EQ(guest_read8(&g_cpu, 0x00, 0x6000), 0x5A);
  EXPECT_EQ(guest_read8(&g_cpu, 0x80, 0x7FFF), 0x5A);
  EXPECT_EQ(g_cpu.open_bus, 0x5A);

  // Writes: work RAM and battery RAM take them, ROM and the gap drop them.
  guest_write8(&g_cpu, 0x00, 0x0010, 0x99);
  EXPECT_EQ(g_wram[0x10], 0x99);
  guest_write8(&g_cpu, 0x71, 0x0001, 0x98);  // bank bits above the RAM size wrap away
  EXPECT_EQ(g_sram[1], 0x98);
  const u8 before = rom_at_file(0);
  guest_write8(&g_cpu, 0x00, 0x8000, 0x00);
  EXPECT_EQ(guest_read8(&g_cpu, 0x00, 0x8000), before);
}

TEST_F(GuestBus, HiRomAddressClasses) {
  load(RomLayout::HiRom, 3);  // 8 KiB battery RAM
  ASSERT_EQ(g_sram_size, 8192);
  g_sram[0] = 0x21;
  g_sram[0x1FFF] = 0x22;
  struct Case {
    u32 address;
    u8 expected;
  } cases[] = {
      {0x206000, 0x21},  // bank bits above the RAM size wrap away
      {0x806000, 0x21},
      {0x007FFF, 0x22},
      {0xC00000, rom_at_file(0x0000)},
      {0x40ABCD, rom_at_file(0xABCD)},
      {0x00C000, rom_at_file(0xC000)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(guest_read8(&g_cpu, (u8)(c.address >> 16), (u16)c.address), c.expected) << std::hex << c.address;
  guest_write16(&g_cpu, 0x30, 0x7FFF, 0xBEEF);  // the high byte leaves battery RAM
  EXPECT_EQ(g_sram[0x1FFF], 0xEF);
  EXPECT_EQ(g_cpu.open_bus, 0xBE);
}

TEST_F(GuestBus, WordAccessesAcrossBankAndRegionEdges) {
  load(RomLayout::LoRom, 1);
  g_wram[0xFFFF] = 0x34;
  g_wram[0x0000] = 0x12;
  EXPECT_EQ(guest_read16(&g_cpu, 0x7E, 0xFFFF), 0x1234);  // wraps within the bank
  EXPECT_EQ(g_cpu.open_bus, 0x12);

  // The last ROM byte of bank $00 pairs with $00:0000, which is work RAM: the
  // high byte gets its own decode instead of the byte past the image.
  EXPECT_EQ(guest_read16(&g_cpu, 0x00, 0xFFFF), (u16)(0x12 << 8 | rom_at_file(0x7FFF)));
  // Inside ROM the pair is read in order.
  EXPECT_EQ(guest_read16(&g_cpu, 0x00, 0x8010), (u16)(rom_at_file(0x11) << 8 | rom_at_file(0x10)));

  // $00:1FFF: the low byte is work RAM, the high byte goes to the I/O bridge.
  const u64 touches = g_io_touch_count;
  g_wram[0x2000] = 0x77;
  guest_write16(&g_cpu, 0x00, 0x1FFF, 0xABCD);
  EXPECT_EQ(g_wram[0x1FFF], 0xCD);
  EXPECT_EQ(g_wram[0x2000], 0x77);
  EXPECT_EQ(g_io_touch_count, touches + 256);
  EXPECT_EQ(g_cpu.open_bus, 0xAB);

  // $7E:FFFF as a word write lands on $7E:FFFF and $7E:0000.
  guest_write16(&g_cpu, 0x7E, 0xFFFF, 0x5566);
  EXPECT_EQ(g_wram[0xFFFF], 0x66);
  EXPECT_EQ(g_wram[0x0000], 0x55);
  EXPECT_EQ(g_wram[0x10000], 0x00);
}

TEST_F(GuestBus, TouchCountersAndTheCartridgeAddressLatch) {
  load(RomLayout::LoRom, 0);
  const u64 io = g_io_touch_count, apu = g_apu_touch_count;
  guest_read8(&g_cpu, 0x00, 0x2140);
  guest_read16(&g_cpu, 0x00, 0x2142);
  guest_read8(&g_cpu, 0x00, 0x4210);
  EXPECT_EQ(g_io_touch_count, io + 3 * 256);
  EXPECT_EQ(g_apu_touch_count, apu + 2 * 256);

  // The cartridge hears the address of every access, reads included.
  guest_write8(&g_cpu, 0x7E, 0x1234, 1);
  EXPECT_EQ(g_snes->cart->cpu_address, 0x7E1234u);
  guest_read8(&g_cpu, 0x00, 0x8000);
  EXPECT_EQ(g_snes->cart->cpu_address, 0x008000u);
  guest_read16(&g_cpu, 0x7F, 0x0000);
  EXPECT_EQ(g_snes->cart->cpu_address, 0x7F0000u);
  guest_write16(&g_cpu, 0x00, 0x0100, 0x1234);
  EXPECT_EQ(g_snes->cart->cpu_address, 0x000100u);
}

TEST_F(GuestBus, AccessCosts) {
  load(RomLayout::LoRom, 0);
  struct Case {
    u32 address;
    u32 slow, fast;
  } cases[] = {
      {0x000000, 8, 8},  {0x001FFF, 8, 8},  {0x002100, 6, 6},  {0x003FFF, 6, 6},  {0x004016, 12, 12},
      {0x804016, 12, 12}, {0x0041FF, 12, 12}, {0x004200, 6, 6},  {0x005FFF, 6, 6},  {0x006000, 8, 8},
      {0x008000, 8, 8},  {0x3FFFFF, 8, 8},  {0x808000, 8, 6},  {0xBFFFFF, 8, 6},  {0x400000, 8, 8},
      {0x7E0000, 8, 8},  {0xC00000, 8, 6},  {0xFFFFFF, 8, 6},
  };
  guest_write8(&g_cpu, 0x00, 0x420D, 0);
  for (const Case& c : cases) EXPECT_EQ(guest_access_cycles(c.address), c.slow) << std::hex << c.address;
  guest_write8(&g_cpu, 0x00, 0x420D, 1);
  for (const Case& c : cases) EXPECT_EQ(guest_access_cycles(c.address), c.fast) << std::hex << c.address;
  guest_write8(&g_cpu, 0x00, 0x420D, 0);
}

TEST_F(GuestBus, OffsetHelpers) {
  load(RomLayout::LoRom, 1);
  EXPECT_EQ(guest_wram_offset(0x00, 0x1FFF), 0x1FFF);
  EXPECT_EQ(guest_wram_offset(0x80, 0x0000), 0);
  EXPECT_EQ(guest_wram_offset(0x7F, 0x0001), 0x10001);
  EXPECT_EQ(guest_wram_offset(0x00, 0x2000), -1);
  EXPECT_EQ(guest_wram_offset(0x40, 0x0000), -1);
  EXPECT_EQ(guest_sram_offset(0x70, 0x0000), 0);
  EXPECT_EQ(guest_sram_offset(0x70, 0x8000), -1);
  EXPECT_EQ(guest_sram_offset(0x6F, 0x0000), -1);
  EXPECT_EQ(guest_sram_offset(0x7E, 0x0000), -1);
}

TEST_F(GuestBus, PeekReadsMemoryDirectlyAndLeavesTheBusAlone) {
  load(RomLayout::LoRom, 1);
  g_wram[0x0123] = 0x11;
  g_wram[0x1FFFF] = 0x22;
  g_sram[0x7FF] = 0x44;
  struct Case {
    u32 address;
    u8 expected;
  } cases[] = {
      {0x000123, 0x11}, {0x7FFFFF, 0x22}, {0xFF07FF, 0x44}, {0x80FFFF, rom_at_file(0x7FFF)},
      {0x004211, 0x00},  // I/O: never read, so an IRQ flag or a data port stays as it is
      {0x002139, 0x00},
  };
  snes->irq_flag = 1;
  g_cpu.open_bus = 0x5A;
  for (const Case& c : cases) {
    EXPECT_EQ(guest_peek8(&g_cpu, (u8)(c.address >> 16), (u16)c.address), c.expected) << std::hex << c.address;
    EXPECT_EQ(g_cpu.open_bus, 0x5A) << std::hex << c.address;
  }
  EXPECT_EQ(snes->irq_flag, 1);
  snes->irq_flag = 0;
}

// A SuperFX board's ROM pages are plain memory while the chip leaves the ROM
// bus to the CPU, and give the chip's filler pattern while it runs with RON
// set: the CPU, running from work RAM, reads $9004 (ROM byte $01, pattern 4)
// before the start, while the chip runs a stretch of NOPs, and after $3030
// stops it.
TEST(GuestBusSuperFx, RomPagesFollowTheChipsHoldOnTheRomBus) {
  RomSpec spec;
  spec.size = 0x20000;
  spec.cart_type = 0x13;
  spec.ram_size = 5;
  spec.fill = 0x01;  // NOP for the chip
  Asm a(0x7E2000);
  a.op_w(0xAD, 0x9004).op_l(0x8F, 0x7E0000);                      // LDA $9004; STA $7E0000
  a.op_b(0xA9, 0x10).op_w(0x8D, 0x303A);                          // RON
  a.op_b(0xA9, 0x00).op_w(0x8D, 0x3034).op_w(0x8D, 0x301E);       // PBR 0, R15 low
  a.op_b(0xA9, 0x10).op_w(0x8D, 0x301F);                          // R15 = $1000: go
  a.op_w(0xAD, 0x9004).op_l(0x8F, 0x7E0001);
  a.op_w(0x9C, 0x3030);                                           // STZ $3030: stop
  a.op_w(0xAD, 0x9004).op_l(0x8F, 0x7E0002);
  a.branch(0x80, a.origin + (u32)a.bytes.size());                 // BRA *
  std::vector<u8> image = build_rom(spec);
  Snes* snes = load_test_rom(image);
  ASSERT_NE(snes, nullptr);
  ASSERT_EQ(snes->cart->cart_type, kCartSuperFx);
  ASSERT_NE(snes->cart->gsu, nullptr);
  std::copy(a.bytes.begin(), a.bytes.end(), g_wram + 0x2000);
  g_cpu.e = 0;
  interp_bridge_set_deadline(g_cpu.master_cycles + 100000);
  interp_bridge_run_scheduled(&g_cpu, 0x7E2000);
  interp_bridge_set_deadline(0);
  EXPECT_EQ(g_wram[0x0000], 0x01);
  EXPECT_EQ(g_wram[0x0001], 4);
  EXPECT_EQ(g_wram[0x0002], 0x01);
  EXPECT_EQ(g_guest_pages[0x009].kind, kGuestPageRom);  // fast again once stopped
}

namespace {

int g_watch_calls;
void count_watch(u32, u32) { ++g_watch_calls; }

}  // namespace

// With a work-RAM watch installed the floor leaves its direct store path for
// the guest bus's, which must store and charge the same: the run ends with
// the same memory, clocks and write count. No byte is chosen for the watch
// in this program, so it hears of none of the stores.
TEST_F(GuestBus, InstallingTheWorkRamWatchChangesNothingARunDoes) {
  struct End {
    u64 master, cpu_cycles, writes;
    u8 bytes[6];
  };
  const auto run = [&](bool watched) {
    load(RomLayout::LoRom, 0);
    // $9000 LDA #$5A; STA $10; STA $7E1FFF; STA $7F2000; REP #$20; LDA #$1234;
    // STA $0100; STA $7E1FFF (a word across the end of low work RAM); SEP #$20; WAI
    Asm a(0x9000);
    a.op_b(0xA9, 0x5A).op_b(0x85, 0x10).op_l(0x8F, 0x7E1FFF).op_l(0x8F, 0x7F2000).op_b(0xC2, 0x20);
    a.op_w(0xA9, 0x1234).op_w(0x8D, 0x0100).op_l(0x8F, 0x7E1FFF).op_b(0xE2, 0x20).b({0xCB});
    rom_put(image, spec, 0x9000, a.bytes);
    snes = load_test_rom(image);
    g_cpu.e = 0;
    g_cpu.m = g_cpu.x = 1;
    g_cpu.D = 0;
    g_cpu.DB = 0;
    g_cpu.S = 0x1FF;
    interp_bridge_take_wai();
    interp_bridge_set_deadline(0);
    runtime_refresh_set(0, 0);
    g_watch_calls = 0;
    g_guest_wram_watch = watched ? count_watch : nullptr;
    const u64 master = g_cpu.master_cycles, cycles = g_cpu.cpu_cycles, writes = interp_counters().writes;
    EXPECT_EQ(interp_bridge_run_scheduled(&g_cpu, 0x009000), 1);
    g_guest_wram_watch = nullptr;
    EXPECT_EQ(interp_bridge_last_stop(), kStopWai);
    return End{g_cpu.master_cycles - master,
               g_cpu.cpu_cycles - cycles,
               interp_counters().writes - writes,
               {g_wram[0x10], g_wram[0x100], g_wram[0x101], g_wram[0x1FFF], g_wram[0x2000], g_wram[0x12000]}};
  };
  const End plain = run(false);
  const End watched = run(true);
  EXPECT_EQ(g_watch_calls, 0);
  const u8 stored[6] = {0x5A, 0x34, 0x12, 0x34, 0x12, 0x5A};
  EXPECT_EQ(memcmp(plain.bytes, stored, 6), 0);
  EXPECT_EQ(memcmp(watched.bytes, stored, 6), 0);
  EXPECT_EQ(watched.master, plain.master);
  EXPECT_EQ(watched.cpu_cycles, plain.cpu_cycles);
  EXPECT_EQ(watched.writes, plain.writes);
}
