// The console's CPU bus, B bus and CPU I/O registers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/bus.h"
#include "console/cpu_io.h"
#include "console/input.h"
#include "console/ppu.h"
#include "console/snes.h"
#include "base/console_hooks.h"
#include "console_fixture.h"

namespace {

// Drives the console's address space from the CPU side, with snes_read and snes_write for full
// 24-bit addresses and snes_read_cpu_reg and snes_write_cpu_reg for the $42xx registers. Results
// are checked in work RAM, in the Snes fields and in the PPU's latched counters. A write hook
// turns reported work RAM writes into entries of g_writes, a global that outlives a test and so is
// emptied in SetUp. Tests of beam-dependent registers first place the beam with snes_catch_up,
// counting from the reset ConsoleFixture performs.
struct Write {
  u32 offset;
  u8 value;
  std::string region;
  bool operator==(const Write&) const = default;
};
std::vector<Write> g_writes;
// The region text is copied into a std::string, so an entry does not depend on how long the
// caller's pointer stays valid.
void record_write(u32 offset, u8 value, const char* region) { g_writes.push_back({offset, value, region}); }

struct Bus : ConsoleFixture {
  void SetUp() override {
    ConsoleFixture::SetUp();
    g_writes.clear();
    // ConsoleFixture::TearDown removes the hook, so the tests here need no clean-up of their own.
    snes_set_write_hook(record_write);
  }
};

TEST_F(Bus, WorkRamMapsAndTellsTheObserver) {
  snes_write(snes, 0x7F0000, 0x11);
  // $0000-$1FFF of this bank mirrors the first 8 KiB of work RAM, so the byte lands at offset
  // 0x1FFF.
  snes_write(snes, 0x801FFF, 0x22);
  snes_write(snes, 0x7E2000, 0x33);
  EXPECT_EQ(wram[0x10000], 0x11);
  EXPECT_EQ(wram[0x1FFF], 0x22);
  EXPECT_EQ(snes_read(snes, 0x3F1FFF), 0x22);
  EXPECT_EQ(snes_read(snes, 0x7E1FFF), 0x22);
  // Entries carry the work RAM offset, not the bus address: $7F0000 is 0x10000. Comparing the
  // whole list also shows that the two reads above reported nothing.
  EXPECT_EQ(g_writes, (std::vector<Write>{{0x10000, 0x11, "snes_write"},
                                          {0x1FFF, 0x22, "snes_write_mirror"},
                                          {0x2000, 0x33, "snes_write"}}));
  // Banks $40-$7D and $C0-$FF belong to the cartridge, even below $2000.
  snes_write(snes, 0x400000, 0x44);
  snes_write(snes, 0xC01000, 0x55);
  EXPECT_EQ(wram[0], 0);
  EXPECT_EQ(wram[0x1000], 0);
}

TEST_F(Bus, WmdataPortWrapsAndKeepsOnlyBit0OfTheBankByte) {
  snes_write(snes, 0x002181, 0xFF);
  snes_write(snes, 0x002182, 0xFF);
  snes_write(snes, 0x002183, 0xFF);
  EXPECT_EQ(snes->wram_port, 0x1FFFFu);
  wram[0x1FFFF] = 0xAB;
  wram[0] = 0xCD;
  // The port steps after each access: this read takes 0x1FFFF and wraps to 0, the next takes
  // offset 0 and leaves 1.
  EXPECT_EQ(snes_read(snes, 0x002180), 0xAB);
  EXPECT_EQ(snes_read(snes, 0x802180), 0xCD);
  EXPECT_EQ(snes->wram_port, 1u);
  // 0xFE has bit 0 clear, so only the bank bit is rewritten, to 0, and the low 16 bits keep their
  // 1.
  snes_write(snes, 0x002183, 0xFE);
  EXPECT_EQ(snes->wram_port, 1u);
  snes_write(snes, 0x002180, 0x77);
  EXPECT_EQ(wram[1], 0x77);
  EXPECT_EQ(g_writes.back(), (Write{1, 0x77, "wmdata"}));
  for (u32 b = 0x2181; b <= 0x21FF; b++) EXPECT_EQ(snes_read(snes, b), 0) << std::hex << b;
}

TEST_F(Bus, RegisterBlocksReadZeroWhereUnmapped) {
  EXPECT_EQ(snes_read(snes, 0x00421F), 0);
  EXPECT_EQ(snes_read(snes, 0x00430C), 0);
  snes_write(snes, 0x004305, 0x34);
  snes_write(snes, 0x804306, 0x12);
  EXPECT_EQ(snes_read(snes, 0x004305), 0x34);
  EXPECT_EQ(snes_read(snes, 0x004306), 0x12);
}

TEST_F(Bus, MultiplyAndDivide) {
  struct Case {
    u8 a, b;
    u16 product;
  } mul[] = {{0xFF, 0xFF, 0xFE01}, {0, 0x12, 0}, {3, 7, 21}, {0x80, 2, 0x100}};
  for (const Case& c : mul) {
    snes_write_cpu_reg(snes, 0x4202, c.a);
    // Writing the second factor starts the multiplication, so $4202 has to be loaded first.
    snes_write_cpu_reg(snes, 0x4203, c.b);
    EXPECT_EQ(snes_read_cpu_reg(snes, 0x4216) | snes_read_cpu_reg(snes, 0x4217) << 8, c.product);
  }
  struct Div {
    u16 dividend;
    u8 divisor;
    u16 quotient, remainder;
  } divs[] = {{1000, 7, 142, 6}, {0xFFFF, 1, 0xFFFF, 0}, {5, 10, 0, 5}, {0x1234, 0, 0xFFFF, 0x1234}};
  for (const Div& d : divs) {
    snes_write_cpu_reg(snes, 0x4204, (u8)d.dividend);
    snes_write_cpu_reg(snes, 0x4205, (u8)(d.dividend >> 8));
    // The divisor write starts the division, so both dividend bytes must already be in place. A
    // divisor of 0 gives quotient 0xFFFF and returns the dividend as remainder.
    snes_write_cpu_reg(snes, 0x4206, d.divisor);
    EXPECT_EQ(snes_read_cpu_reg(snes, 0x4214) | snes_read_cpu_reg(snes, 0x4215) << 8, d.quotient);
    EXPECT_EQ(snes_read_cpu_reg(snes, 0x4216) | snes_read_cpu_reg(snes, 0x4217) << 8, d.remainder);
  }
}

TEST_F(Bus, NmitimenClearsPendingIrqAndEndsTheAutomaticRead) {
  snes->irq_flag = 1;
  snes->joypad_busy = 1000;
  snes_write_cpu_reg(snes, 0x4200, 0x30);
  EXPECT_EQ(snes->irq_flag, 1);  // an enable is still on
  // Both IRQ enable bits are now off, which drops the pending IRQ; only the NMI enable in bit 7 is
  // set.
  snes_write_cpu_reg(snes, 0x4200, 0x80);
  EXPECT_EQ(snes->irq_flag, 0);
  EXPECT_EQ(snes->joypad_busy, 0);
  EXPECT_EQ(snes->nmi_enable, 1);
  static const u8 interpreting = 1;  // keep $4212 from moving the beam
  g_console_hooks.interp_running = &interpreting;
  EXPECT_EQ(snes_read_cpu_reg(snes, 0x4212) & 1, 0);
  console_hooks_reset();
}

TEST_F(Bus, HvbjoyPollMovesTheBeamWithoutTheClock) {
  snes_catch_up(snes, 224 * kDotsPerLine + 1300);
  const u64 master = snes->master;
  EXPECT_EQ(snes_read_cpu_reg(snes, 0x4212), 0x80);  // 64 cycles on: line 225, dot 0
  EXPECT_EQ(snes->line, 225);
  EXPECT_EQ(snes->nmi_flag, 1);
  EXPECT_EQ(snes->master, master);
  // Each poll moves the beam 64 cycles before answering: 16 polls reach dot 1024, and the one
  // after the loop reaches 1088.
  for (int i = 0; i < 16; i++) snes_read_cpu_reg(snes, 0x4212);
  EXPECT_EQ(snes_read_cpu_reg(snes, 0x4212), 0xC0);  // dot 1088: past the HDMA point
}

TEST_F(Bus, FallingWrioBit7LatchesCountersOnce) {
  snes_catch_up(snes, 10 * kDotsPerLine + 400);
  // Bit 7 is put high first, as the latch reacts to its fall and not to its level.
  snes_write_cpu_reg(snes, 0x4201, 0x80);
  EXPECT_EQ(snes->ppu->counters_latched, 0);
  snes_write_cpu_reg(snes, 0x4201, 0x00);
  EXPECT_EQ(snes->ppu->counters_latched, 1);
  // Four master cycles make one counter step, so dot 400 reads as 100.
  EXPECT_EQ(snes->ppu->hcounter, 100);
  EXPECT_EQ(snes->ppu->vcounter, 10);
  snes_catch_up(snes, 20 * kDotsPerLine);
  snes_write_cpu_reg(snes, 0x4201, 0x00);
  EXPECT_EQ(snes->ppu->vcounter, 10);
  EXPECT_EQ(snes_read_cpu_reg(snes, 0x4213), 0x00);
  snes_write_cpu_reg(snes, 0x4201, 0xC0);
  EXPECT_EQ(snes_read_cpu_reg(snes, 0x4213), 0xC0);
}

TEST_F(Bus, LateVtimeWriteIsCounted) {
  snes_write_cpu_reg(snes, 0x420A, 0);
  snes_write_cpu_reg(snes, 0x4200, 0x20);
  snes_catch_up(snes, 100 * kDotsPerLine);
  const i32 before = snes->late_vtime_count;
  snes_write_cpu_reg(snes, 0x4209, 50);
  EXPECT_EQ(snes->late_vtime_count, before + 1);
  EXPECT_EQ(snes->late_vtime, 50);
  EXPECT_EQ(snes->late_vtime_line, 100);
  snes_write_cpu_reg(snes, 0x4209, 150);
  EXPECT_EQ(snes->late_vtime_count, before + 1);
}

TEST_F(Bus, SerialPortsThroughTheBus) {
  snes->pad2 = 0x0003;
  // Strobing $4016 high then low latches the second pad too. Its bits leave lowest first, so
  // 0x0003 reads 1, 1, 0.
  snes_write(snes, 0x004016, 1);
  snes_write(snes, 0x004016, 0);
  EXPECT_EQ(snes_read(snes, 0x004017), 1);
  EXPECT_EQ(snes_read(snes, 0x004017), 1);
  EXPECT_EQ(snes_read(snes, 0x004017), 0);
}

}  // namespace
