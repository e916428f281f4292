// Picture-unit ports: VRAM, CGRAM and OAM data ports with their latches, the
// scroll and mode-7 write latches, the read registers, and the state block.
#include <gtest/gtest.h>

#include "ppu_fixture.h"
#include "base/state_io.h"

// Register $02 sets a word address, so $10 selects oam[16]. The first $04 byte waits in a latch
// and the second completes the word as its high byte: $34 then $12 gives $1234. The neighbouring
// word must stay 0.
TEST(PpuOam, PairWritesStoreOneWordAtTheWordAddress) {
  PpuFixture f;
  f.w(0x02, 0x10);
  f.w(0x04, 0x34);
  EXPECT_EQ(f.ppu->mem.oam[16], 0) << "first byte only latches";
  f.w(0x04, 0x12);
  EXPECT_EQ(f.ppu->mem.oam[16], 0x1234);
  EXPECT_EQ(f.ppu->mem.oam[17], 0);
}

TEST(PpuOam, FiveHundredTwelveBytesFillTheLowTableThenTheHighTable) {
  PpuFixture f;
  f.w(0x02, 0);
  f.w(0x03, 0);
  // The cast wraps at 256, so bytes 510 and 511 are $FE and $FF and make word 255 $FFFE.
  for (int i = 0; i < 512; i++) f.w(0x04, (u8)i);
  EXPECT_EQ(f.ppu->mem.oam[0], 0x0100);
  EXPECT_EQ(f.ppu->mem.oam[255], 0xFFFE);
  // The address is not written again here: the port has to run on from word 255 into the high
  // table by itself, where bytes land one by one instead of as words.
  for (int i = 0; i < 32; i++) f.w(0x04, (u8)(0xA0 + i));
  for (int i = 0; i < 32; i++) EXPECT_EQ(f.ppu->mem.oam_high[i], 0xA0 + i);
  // The high table repeats every 16 words; reading walks the same way.
  f.w(0x02, 0);
  // Bit 0 of $03 is the ninth address bit, so the word address is now $100, the start of the high
  // table.
  f.w(0x03, 1);
  EXPECT_EQ(f.r(0x38), 0xA0);
  EXPECT_EQ(f.r(0x38), 0xA1);
  EXPECT_EQ(f.r(0x38), 0xA2);
}

// The word address 3 is followed by two reads of the same word before the port moves on, so the
// third read is the low byte of word 4.
TEST(PpuOam, ReadsReturnLowThenHighByteAndAdvance) {
  PpuFixture f;
  f.ppu->mem.oam[3] = 0xBEEF;
  f.ppu->mem.oam[4] = 0x1234;
  f.w(0x02, 3);
  EXPECT_EQ(f.r(0x38), 0xEF);
  EXPECT_EQ(f.r(0x38), 0xBE);
  EXPECT_EQ(f.r(0x38), 0x34);
}

TEST(PpuVram, IncrementFollowsTheSelectedByte) {
  PpuFixture f;
  f.w(0x15, 0x80);  // step after the high byte
  f.vmadd(0x0100);
  f.w(0x18, 0x11);
  EXPECT_EQ(f.ppu->vram_addr, 0x0100);
  f.w(0x19, 0x22);
  EXPECT_EQ(f.ppu->vram_addr, 0x0101);
  EXPECT_EQ(f.ppu->mem.vram[0x100], 0x2211);
  f.w(0x15, 0x00);  // step after the low byte
  // With the step tied to the low byte, a high-byte write stores $33 at $0101 and stays there. The
  // low-byte write then fills the same word before stepping, which gives $3344.
  f.w(0x19, 0x33);
  EXPECT_EQ(f.ppu->vram_addr, 0x0101);
  f.w(0x18, 0x44);
  EXPECT_EQ(f.ppu->vram_addr, 0x0102);
  EXPECT_EQ(f.ppu->mem.vram[0x101], 0x3344);
}

// VMAIN bits 0-1 pick a step of 1, 32, 128 or 128. Bits 2-3 rotate the low 8, 9 or 10 address bits
// left by 3: under $04, $1234 has low byte $34, which becomes $A1, so the access goes to $12A1.
// The step applies to the address as written, not the remapped one, so next is $1235.
TEST(PpuVram, StepSizesAndRemapModes) {
  struct Case {
    u8 vmain;
    u16 vmadd;
    u16 remapped;
    u16 next;
  };
  const Case cases[] = {
      {0x00, 0x0001, 0x0001, 0x0002}, {0x01, 0x0001, 0x0001, 0x0021},
      {0x02, 0x0001, 0x0001, 0x0081}, {0x03, 0x0001, 0x0001, 0x0081},
      {0x04, 0x0001, 0x0008, 0x0002}, {0x04, 0x0020, 0x0001, 0x0021},
      {0x04, 0x1234, 0x12A1, 0x1235}, {0x08, 0x0001, 0x0008, 0x0002},
      {0x08, 0x0040, 0x0001, 0x0041}, {0x0C, 0x0080, 0x0001, 0x0081},
      {0x0C, 0x0001, 0x0008, 0x0002}, {0x04, 0xFFFF, 0xFFFF, 0x0000},
  };
  for (const Case& c : cases) {
    PpuFixture f;
    f.w(0x15, c.vmain);
    f.vmadd(c.vmadd);
    EXPECT_EQ(ppu_vram_remap_address(f.ppu), c.remapped) << std::hex << (int)c.vmain << " " << c.vmadd;
    // Bit 7 of vmain is clear in each case, so this one low-byte write both stores and steps.
    f.w(0x18, 0x5A);
    // The address register keeps 16 bits but VRAM has $8000 words, so $FFFF lands in word $7FFF.
    EXPECT_EQ(f.ppu->mem.vram[c.remapped & 0x7FFF] & 0xFF, 0x5A);
    EXPECT_EQ(f.ppu->vram_addr, c.next);
  }
}

TEST(PpuVram, ReadsReturnTheWordPrefetchedAtTheAddressWrite) {
  PpuFixture f;
  f.vram(0x0200, 0xAABB);
  f.vram(0x0201, 0xCCDD);
  f.w(0x15, 0x80);
  f.vmadd(0x0200);
  f.vram(0x0200, 0x1111);  // changed after the prefetch
  EXPECT_EQ(f.r(0x39), 0xBB);
  EXPECT_EQ(f.r(0x3A), 0xAA);
  // The high-byte read reloaded from the old address, then stepped.
  EXPECT_EQ(f.ppu->vram_addr, 0x0201);
  // These two reads return the $1111 reloaded from $0200, one word behind the address register.
  // Only the reload made by the second of them brings in $CCDD from $0201.
  EXPECT_EQ(f.r(0x39), 0x11);
  EXPECT_EQ(f.r(0x3A), 0x11);
  EXPECT_EQ(f.r(0x39), 0xDD);
}

// Remap mode 1 would send a port write at address 1 to word 8. The word store bypasses the remap
// but still steps the address by VMAIN's amount.
TEST(PpuVram, WordStoreWritesTheUnremappedAddress) {
  PpuFixture f;
  f.w(0x15, 0x04);
  f.vmadd(0x0001);
  ppu_vram_store_word(f.ppu, 0xBEEF);
  EXPECT_EQ(f.ppu->mem.vram[0x0001], 0xBEEF);
  EXPECT_EQ(f.ppu->mem.vram[0x0008], 0);
  EXPECT_EQ(f.ppu->vram_addr, 2);
}

// CGRAM keeps all 16 bits of a written word, but a read of the high byte drops bit 7: $FFFF comes
// back as $FF, $7F. Both directions advance the address after the second byte.
TEST(PpuCgram, TwoWriteLatchAndMaskedReadBack) {
  PpuFixture f;
  f.w(0x21, 0x10);
  f.w(0x22, 0xFF);
  EXPECT_EQ(f.ppu->mem.cgram[0x10], 0);
  f.w(0x22, 0xFF);
  EXPECT_EQ(f.ppu->mem.cgram[0x10], 0xFFFF);
  f.w(0x22, 0x34);
  f.w(0x22, 0x12);
  EXPECT_EQ(f.ppu->mem.cgram[0x11], 0x1234);
  f.w(0x21, 0x10);
  EXPECT_EQ(f.r(0x3B), 0xFF);
  EXPECT_EQ(f.r(0x3B), 0x7F);
  EXPECT_EQ(f.r(0x3B), 0x34);
  // A fresh address resets the latch.
  f.w(0x21, 0xFF);
  f.w(0x22, 0x01);
  // Rewriting the address discards the pending $01. Otherwise $02 would complete a word as its
  // high byte and the next byte would start another.
  f.w(0x21, 0xFF);
  f.w(0x22, 0x02);
  f.w(0x22, 0x03);
  EXPECT_EQ(f.ppu->mem.cgram[0xFF], 0x0302);
  EXPECT_EQ(f.ppu->cgram_addr, 0) << "address wraps at 256";
}

TEST(PpuScroll, OffsetLatchesKeepTheOlderLowBits) {
  PpuFixture f;
  f.w(0x0D, 0x05);
  f.w(0x0D, 0x01);
  EXPECT_EQ(f.ppu->regs.hscroll[0], 0x105);
  // The BG1 H port also feeds the mode 7 H offset, so one pair of writes sets both registers.
  EXPECT_EQ(f.ppu->regs.m7matrix[kM7Hofs], 0x105);
  f.w(0x0F, 0xFF);
  f.w(0x0F, 0x02);
  EXPECT_EQ(f.ppu->regs.hscroll[1], 0x2FF);
  // The H offset's low three bits come from the H latch, the rest from the
  // shared latch: $10 written to BG2 V, then BG3 H high byte.
  f.w(0x0F, 0x03);  // H latch := 3
  f.w(0x10, 0x10);  // shared latch := $10
  f.w(0x11, 0x01);
  // $01 supplies the high byte, $10 the bits above the low three, and 3 the low three: $100 + $10
  // + 3 = $113.
  EXPECT_EQ(f.ppu->regs.hscroll[2], 0x113);
  f.w(0x12, 0x7F);
  f.w(0x12, 0x03);
  EXPECT_EQ(f.ppu->regs.vscroll[2], 0x37F);
}

TEST(PpuMode7, MatrixLatchAndMultiply) {
  PpuFixture f;
  f.w16(0x1B, 0xFF00);  // A = -256
  f.w(0x1C, 0x00);
  f.w(0x1C, 0x03);  // B high byte 3
  // The product is -768, or $FFFD00 in 24 bits, so the three reads give $00, $FD and $FF.
  i32 p = -256 * 3;
  EXPECT_EQ(f.r(0x34), (u8)p);
  EXPECT_EQ(f.r(0x35), (u8)(p >> 8));
  EXPECT_EQ(f.r(0x36), (u8)(p >> 16));
  // The mode 7 centre holds 13 bits, so the top three bits of the written word are lost.
  f.w16(0x1F, 0xFFFF);
  EXPECT_EQ((u16)f.ppu->regs.m7matrix[kM7X], 0x1FFF);
}

// The product's B is the signed high byte of the last $211C write; A is the
// whole signed matrix word.
TEST(PpuMode7, MultiplyTakesBothSigns) {
  const struct {
    u16 a;
    u8 b_high;
    i32 product;
  } cases[] = {
      {0x1234, 0xFE, 0x1234 * -2},  {0xFFFF, 0x80, -1 * -128}, {0x8000, 0x80, -32768 * -128},
      {0x7FFF, 0x7F, 32767 * 127}, {0x8000, 0x7F, -32768 * 127}, {0x0005, 0xFF, -5},
  };
  for (auto c : cases) {
    PpuFixture f;
    f.w16(0x1B, c.a);
    f.w(0x1C, 0x55);  // the low byte never counts
    f.w(0x1C, c.b_high);
    const u32 got = f.r(0x34) | f.r(0x35) << 8 | f.r(0x36) << 16;
    // The ports expose only 24 bits, so a negative product is compared in two's complement: -5
    // reads as $FFFFFB.
    EXPECT_EQ(got, u32(c.product) & 0xFFFFFF) << std::hex << c.a << " x " << int(c.b_high);
  }
}

// Bits 5, 6 and 7 select red, green and blue, and the low five bits are the value for each
// selected component. Components not selected keep their old value, so $20 clears red alone.
TEST(PpuFixedColour, ComponentsByMaskBits) {
  PpuFixture f;
  f.w(0x32, 0xE0 | 0x11);
  EXPECT_EQ(f.ppu->regs.fixed_color, 0x11 | 0x11 << 5 | 0x11 << 10);
  f.w(0x32, 0x40 | 0x03);
  EXPECT_EQ(f.ppu->regs.fixed_color, 0x11 | 0x03 << 5 | 0x11 << 10);
  f.w(0x32, 0x20);
  EXPECT_EQ(f.ppu->regs.fixed_color, 0x00 | 0x03 << 5 | 0x11 << 10);
}

TEST(PpuCounters, LatchFlipFlopsAndStatusRead) {
  PpuFixture f;
  // The horizontal count is the dot field divided by 4, so this latches $123. Reading $37 takes
  // the latch; its own result is 0.
  f.snes.dot = 4 * 0x123;
  f.snes.line = 0x105;
  EXPECT_EQ(f.r(0x37), 0);
  EXPECT_EQ(f.r(0x3C), 0x23);
  EXPECT_EQ(f.r(0x3C), 0x01);
  // Only the low byte is read here, leaving this flip-flop on the high byte. The later $05 from
  // the same register therefore shows that the status read reset it, while the latched counts
  // survived.
  EXPECT_EQ(f.r(0x3D), 0x05);
  EXPECT_EQ(f.r(0x3F) & 0x40, 0x40) << "counters latched";
  EXPECT_EQ(f.r(0x3F) & 0x40, 0) << "the status read clears it";
  EXPECT_EQ(f.r(0x3C), 0x23) << "and resets the flip-flops";
  EXPECT_EQ(f.r(0x3D), 0x05);
  ppu_set_pal(f.ppu, 1);
  EXPECT_EQ(f.r(0x3F) & 0x1F, 0x13);
  EXPECT_EQ(f.r(0x3E), 0x01);
  EXPECT_EQ(f.r(0x00), 0) << "write-only registers read 0";
}

TEST(PpuState, RoundTripAndChangeCounters) {
  PpuFixture a;
  a.w(0x00, 0x0F);
  a.w(0x2C, 0x13);
  a.w(0x31, 0xA5);
  a.vram(0x1234, 0xBEEF);
  a.cgram(5, 0x7C1F);
  a.ppu->mem.oam_high[3] = 0x55;
  std::vector<u8> buf(8 + 64 + sizeof(PpuMemory));
  StateHandler save = state_mem_handler(buf.data(), buf.size(), true);
  ppu_handle_state(a.ppu, &save);
  ASSERT_FALSE(save.error);
  EXPECT_EQ(save.position, buf.size());
  // After the four-character tag comes a little-endian length, $00010460 = 66656, the size of the
  // registers and memories behind the 8-byte header.
  EXPECT_EQ(memcmp(buf.data(), "PPU0\x60\x04\x01\x00", 8), 0);
  EXPECT_EQ(buf[8 + 58], 0x13) << "tm at offset 58";
  EXPECT_EQ(buf[8 + 62], 0xA5) << "cgadsub at offset 62";

  PpuFixture b;
  StateHandler load = state_mem_handler(buf.data(), buf.size(), false);
  ppu_handle_state(b.ppu, &load);
  ASSERT_FALSE(load.error);
  EXPECT_EQ(memcmp(&a.ppu->regs, &b.ppu->regs, sizeof(PpuRegs)), 0);
  EXPECT_EQ(memcmp(&a.ppu->mem, &b.ppu->mem, sizeof(PpuMemory)), 0);
  // The new unit starts with cleared memories, so the load changes both. In OAM only a high-table
  // byte differs, which shows that the OAM counter covers that table too.
  EXPECT_EQ(b.ppu->vram_changes, 1u);
  EXPECT_EQ(b.ppu->oam_changes, 1u);

  // Loading the same memories again changes no counter.
  StateHandler again = state_mem_handler(buf.data(), buf.size(), false);
  ppu_handle_state(b.ppu, &again);
  EXPECT_EQ(b.ppu->vram_changes, 1u);
  EXPECT_EQ(b.ppu->oam_changes, 1u);
}

// The port block keeps every VRAM step a VMAIN write can give, and the next
// port write steps by it; a step no write gives loads as 1.
TEST(PpuState, PortBlockKeepsEveryVramStep) {
  const struct {
    u16 stored, loaded;
  } cases[] = {{1, 1}, {32, 32}, {128, 128}, {2, 1}, {64, 1}, {256, 1}, {0, 1}};
  for (const auto& c : cases) {
    PpuFixture a;
    // The field is set directly because no port write can produce steps such as 2 or 64.
    a.ppu->vram_step = c.stored;
    std::vector<u8> block(kPpuPortBlockSize);
    StateHandler save = state_mem_handler(block.data(), block.size(), true);
    ppu_handle_port_state(a.ppu, &save);
    ASSERT_FALSE(save.error);
    PpuFixture b;
    StateHandler load = state_mem_handler(block.data(), block.size(), false);
    ppu_handle_port_state(b.ppu, &load);
    ASSERT_FALSE(load.error);
    EXPECT_EQ(b.ppu->vram_step, c.loaded) << c.stored;
    b.ppu->vram_addr = 0x0100;
    // With the step on the low byte, the single $18 write below moves the address, so the loaded
    // step shows up as the distance from $0100.
    b.ppu->vram_incr_high = 0;
    b.w(0x18, 0x5A);
    EXPECT_EQ(b.ppu->vram_addr, 0x0100 + c.loaded) << c.stored;
  }
}

TEST(PpuState, SideBlockCarriesOamPortAndSpriteCache) {
  PpuFixture a;
  a.w(0x02, 0x21);
  a.w(0x04, 0x77);  // latch, second-byte flag set
  a.ppu->motion_x[5] = -12;
  a.ppu->motion_last_line = 100;
  a.ppu->motion_stable[127] = 3;
  // The $EE filler makes bytes the save does not write recognisable.
  std::vector<u8> block(kPpuExtraStateSize, 0xEE);
  ppu_save_extra_state(a.ppu, block.data());
  EXPECT_EQ(block[0], 0x21);
  EXPECT_EQ(block[2], 1);
  EXPECT_EQ(block[3], 0x77);
  EXPECT_EQ(block[262], 0xEE) << "two bytes stay unwritten";
  PpuFixture b;
  ppu_restore_extra_state(b.ppu, block.data());
  EXPECT_EQ(b.ppu->oam_addr, 0x21);
  EXPECT_EQ(b.ppu->oam_second, 1);
  EXPECT_EQ(b.ppu->motion_x[5], -12);
  EXPECT_EQ(b.ppu->motion_last_line, 100);
  EXPECT_EQ(b.ppu->motion_stable[127], 3);
  // The restored latch holds $77 and the second-byte flag is set, so this one write completes the
  // word as $6677. Without the flag it would only latch.
  b.w(0x04, 0x66);
  EXPECT_EQ(b.ppu->mem.oam[0x21], 0x6677);
  // Both calls must accept a null argument and return; nothing is compared afterwards.
  ppu_save_extra_state(nullptr, block.data());
  ppu_restore_extra_state(b.ppu, nullptr);
}

// Reset clears registers and memories but keeps what the host set up: video standard, render
// flags, output buffer and the link to the console. The standard is stored as 0 or 1, so 5 reads
// back as 1.
TEST(PpuReset, KeepsDrawingSettingsAndClearsTheRest) {
  PpuFixture f(kPpuFlagLineRenderer);
  f.w(0x2C, 0x1F);
  ppu_set_pal(f.ppu, 5);
  ppu_set_extra_side_space(f.ppu, 64);
  f.vram(3, 3);
  ppu_reset(f.ppu);
  EXPECT_EQ(f.ppu->regs.tm, 0);
  EXPECT_EQ(f.ppu->mem.vram[3], 0);
  EXPECT_EQ(f.ppu->pal, 1);
  EXPECT_EQ(f.ppu->render_flags, kPpuFlagLineRenderer);
  EXPECT_EQ(f.ppu->pixels, f.pixels.data());
  // The step must restart at 1, not 0, or VRAM port writes would keep hitting the same word.
  EXPECT_EQ(f.ppu->vram_step, 1);
  EXPECT_EQ(f.ppu->motion_last_line, -1);
  EXPECT_EQ(f.ppu->snes, &f.snes);
}
