// The SA-1 as the main CPU sees it straight after power-on.
#include "coproc/sa1.h"

#include <gtest/gtest.h>

#include <vector>

#include "services/state_handler.h"

namespace {

struct Sa1Fixture {
  std::vector<u8> rom = std::vector<u8>(0x400000);
  std::vector<u8> bwram = std::vector<u8>(0x2000);
  Sa1* sa1;
  Sa1Fixture() {
    for (size_t i = 0; i < rom.size(); i++) rom[i] = static_cast<u8>(i >> 20 | (i & 0xF) << 4);
    sa1 = sa1_new(rom.data(), static_cast<u32>(rom.size()), bwram.data(), static_cast<u32>(bwram.size()));
  }
  ~Sa1Fixture() { sa1_free(sa1); }
};

TEST(Sa1PowerOn, RomViewUsesBlocksZeroToThree) {
  Sa1Fixture f;
  const struct {
    u8 bank;
    u16 offset;
    u32 rom_offset;
  } cases[] = {
      {0x00, 0x8000, 0x000000}, {0x1F, 0xFFFF, 0x0FFFFF}, {0x20, 0x8001, 0x100001}, {0x80, 0x8002, 0x200002},
      {0xA0, 0x8003, 0x300003}, {0xC0, 0x0004, 0x000004}, {0xD0, 0x0005, 0x100005}, {0xE0, 0x0006, 0x200006},
      {0xFF, 0xFFFF, 0x3FFFFF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sa1_read(f.sa1, c.bank, c.offset, 0xEE), f.rom[c.rom_offset]) << std::hex << int(c.bank);
    EXPECT_EQ(sa1_rom_pointer(f.sa1, c.bank, c.offset), &f.rom[c.rom_offset]);
  }
  // Banks $50-$7F are not mapped for the main CPU.
  EXPECT_EQ(sa1_read(f.sa1, 0x60, 0x8000, 0xEE), 0xEE);
  EXPECT_EQ(sa1_rom_pointer(f.sa1, 0x60, 0x8000), nullptr);
}

TEST(Sa1PowerOn, RamIsWriteProtectedAndNoInterruptIsRaised) {
  Sa1Fixture f;
  f.bwram[0x10] = 0x5A;
  EXPECT_EQ(sa1_read(f.sa1, 0x00, 0x6010, 0), 0x5A);
  EXPECT_EQ(sa1_read(f.sa1, 0x40, 0x0010, 0), 0x5A);
  EXPECT_EQ(sa1_read(f.sa1, 0x41, 0x0010, 0), 0x5A);  // 8 KiB of BW-RAM mirrors
  sa1_write(f.sa1, 0x00, 0x6010, 0x11);
  sa1_write(f.sa1, 0x40, 0x0010, 0x12);
  sa1_write(f.sa1, 0x00, 0x3000, 0x13);
  EXPECT_EQ(f.bwram[0x10], 0x5A);
  EXPECT_EQ(sa1_read(f.sa1, 0x00, 0x3000, 0), 0);
  EXPECT_EQ(sa1_read(f.sa1, 0x00, 0x2300, 0xEE), 0);  // status: no flags, no message
  EXPECT_EQ(sa1_read(f.sa1, 0x00, 0x2301, 0xEE), 0xEE);
  EXPECT_FALSE(sa1_irq_pending(f.sa1));
  EXPECT_FALSE(sa1_irq_pending(nullptr));
  EXPECT_EQ(sa1_read(nullptr, 0x00, 0x8000, 0x77), 0x77);
}

TEST(Sa1State, BlockIsItsStatedSizeAndMasksLoadedMappings) {
  Sa1Fixture f;
  StateHandler measure = state_mem_handler(nullptr, 0, true);
  sa1_handle_state(f.sa1, &measure);
  EXPECT_EQ(measure.position, kSa1StateSize);

  std::vector<u8> image(kSa1StateSize, 0xFF);  // a damaged block
  StateHandler sh = state_mem_handler(image.data(), image.size(), false);
  sa1_handle_state(f.sa1, &sh);
  EXPECT_FALSE(sh.error);
  EXPECT_EQ(f.sa1->cpu_address, 0xFFFFFFu);
  // Every mapped read stays inside the buffers.
  for (u8 bank : {0x00, 0x40, 0x80, 0xC0, 0xFF}) (void)sa1_read(f.sa1, bank, 0x8000, 0);
  (void)sa1_read(f.sa1, 0x00, 0x7FFF, 0);
}

}  // namespace
