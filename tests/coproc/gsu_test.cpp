// The SuperFX: instructions and prefixes, the pipeline, plotting, costs,
// the CPU interface, the run log and the saved block.
#include "coproc/gsu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/state_io.h"

namespace {

struct FreeGsu {
  void operator()(Gsu* g) const { gsu_free(g); }
};

// A chip over a 1 MiB ROM and 64 KiB of RAM; programs start at ROM offset
// 0, which bank 0 shows at address 0 (inside the cache window of CBR 0).
struct Chip {
  std::vector<u8> rom = std::vector<u8>(0x100000, 0x01);
  std::vector<u8> ram = std::vector<u8>(0x10000);
  std::unique_ptr<Gsu, FreeGsu> g;
  Chip() { g.reset(gsu_new(rom.data(), static_cast<u32>(rom.size()), ram.data(), static_cast<u32>(ram.size()))); }
  Gsu* operator->() { return g.get(); }
  // Loads a program at address 0 and runs it until it stops, then lets
  // pending buffered writes land with a few idle steps.
  void run(const std::vector<u8>& code, u16 start = 0) {
    std::copy(code.begin(), code.end(), rom.begin() + start);
    gsu_write_reg(g.get(), 0x301E, static_cast<u8>(start));
    gsu_write_reg(g.get(), 0x301F, static_cast<u8>(start >> 8));
    for (int i = 0; i < 100000 && (g->sfr & kSfrGo); i++) gsu_step(g.get());
    for (int i = 0; i < 4; i++) gsu_step(g.get());
  }
  u16 r(int n) { return g->r[n].value; }
  bool flag(u16 f) { return g->sfr & f; }
};

// A few encodings.
std::vector<u8> iwt(int r, u16 v) { return {static_cast<u8>(0xF0 | r), static_cast<u8>(v), static_cast<u8>(v >> 8)}; }
std::vector<u8> cat(std::initializer_list<std::vector<u8>> parts) {
  std::vector<u8> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
const std::vector<u8> kStop = {0x00, 0x01};

// --- Instructions ------------------------------------------------------------

TEST(GsuAlu, EdgeCases) {
  struct Case {
    const char* name;
    std::vector<u8> code;
    int reg;
    u16 value;
    u16 set, clear;  // SFR bits that must be set / clear
  } cases[] = {
      {"ADD $7FFF + 1", cat({iwt(3, 0x7FFF), {0xB3, 0x14, 0x3E, 0x51}}), 4, 0x8000, kSfrOv | kSfrS, kSfrCy | kSfrZ},
      {"ADD to zero carries", cat({iwt(3, 0xFFFF), {0xB3, 0x14, 0x3E, 0x51}}), 4, 0x0000, kSfrCy | kSfrZ, kSfrS},
      {"SUB 0 - 1 borrows", cat({iwt(3, 0), {0xB3, 0x14, 0x3E, 0x61}}), 4, 0xFFFF, kSfrS, kSfrCy},
      {"CMP keeps Rd", cat({iwt(3, 5), iwt(5, 5), iwt(4, 0x1234), {0xB3, 0x14, 0x3F, 0x65}}), 4, 0x1234,
       kSfrZ | kSfrCy, kSfrS},
      {"DIV2 of -1", cat({iwt(3, 0xFFFF), {0xB3, 0x14, 0x3D, 0x96}}), 4, 0x0000, kSfrCy | kSfrZ, kSfrS},
      {"ASR of -1", cat({iwt(3, 0xFFFF), {0xB3, 0x14, 0x96}}), 4, 0xFFFF, kSfrCy | kSfrS, kSfrZ},
      {"MERGE", cat({iwt(7, 0x80FF), iwt(8, 0), {0x14, 0x70}}), 4, 0x8000, kSfrS | kSfrOv | kSfrCy | kSfrZ, 0},
      {"LMULT into R4 keeps the high word", cat({iwt(3, 2), iwt(6, 0x8000), {0xB3, 0x14, 0x3D, 0x9F}}), 4, 0xFFFF,
       kSfrS, kSfrZ},
      {"FMULT", cat({iwt(3, 0x4000), iwt(6, 0x4000), {0xB3, 0x15, 0x9F}}), 5, 0x1000, 0, kSfrS | kSfrZ},
      {"ALT1 then ALT2 is ALT3 (CMP)", cat({iwt(3, 5), iwt(5, 2), {0xB3, 0x3D, 0x3E, 0x65}}), 0, 0x0000, kSfrCy,
       kSfrZ},
      {"SBC with carry clear", cat({iwt(3, 5), iwt(5, 2), {0xB3, 0x3D, 0x65}}), 0, 0x0002, kSfrCy, 0},
      {"MOVE (WITH + TO)", cat({iwt(3, 0xBEEF), {0x23, 0x17}}), 7, 0xBEEF, 0, 0},
      {"MOVES sets OV from bit 7", cat({iwt(3, 0x0080), {0x27, 0xB3}}), 7, 0x0080, kSfrOv, kSfrZ | kSfrS},
      {"UMULT", cat({iwt(3, 0x00FF), iwt(4, 0x00FF), {0xB3, 0x15, 0x3D, 0x84}}), 5, 0xFE01, kSfrS, kSfrZ},
      {"MULT signed", cat({iwt(3, 0x00FF), iwt(4, 0x0002), {0xB3, 0x15, 0x84}}), 5, 0xFFFE, kSfrS, kSfrZ},
      {"BIC #n", cat({iwt(3, 0x00FF), {0xB3, 0x15, 0x3F, 0x7F}}), 5, 0x00F0, 0, kSfrZ},
      {"HIB", cat({iwt(3, 0x8012), {0xB3, 0x15, 0xC0}}), 5, 0x0080, kSfrS, kSfrZ},
      {"SEX", cat({iwt(3, 0x0080), {0xB3, 0x15, 0x95}}), 5, 0xFF80, kSfrS, kSfrZ},
      {"ROL through carry", cat({iwt(3, 0x8000), {0xB3, 0x15, 0x04}}), 5, 0x0000, kSfrCy | kSfrZ, 0},
      {"LSR", cat({iwt(3, 0x0001), {0xB3, 0x15, 0x03}}), 5, 0x0000, kSfrCy | kSfrZ, kSfrS},
  };
  for (const Case& c : cases) {
    Chip chip;
    chip.run(cat({c.code, kStop}));
    EXPECT_EQ(chip.r(c.reg), c.value) << c.name;
    EXPECT_EQ(chip->sfr & c.set, c.set) << c.name;
    EXPECT_EQ(chip->sfr & c.clear, 0) << c.name;
  }
}

// Each shift and rotate with the carry set and clear beforehand: what comes in
// at the top or the bottom, the carry that goes out, and S and Z.
TEST(GsuAlu, ShiftsAndRotatesWithEachCarryIn) {
  struct Case {
    const char* name;
    std::vector<u8> op;  // after FROM R3 TO R5
    u16 value;
    bool carry_in;
    u16 result;
    bool carry_out, sign, zero;
  } cases[] = {
      {"LSR", {0x03}, 0x8001, true, 0x4000, true, false, false},
      {"LSR", {0x03}, 0x8002, false, 0x4001, false, false, false},
      {"ASR", {0x96}, 0x8001, false, 0xC000, true, true, false},
      {"ASR", {0x96}, 0x0002, true, 0x0001, false, false, false},
      {"DIV2", {0x3D, 0x96}, 0xFFFE, false, 0xFFFF, false, true, false},
      {"DIV2", {0x3D, 0x96}, 0xFFFF, false, 0x0000, true, false, true},
      {"ROL", {0x04}, 0x4000, true, 0x8001, false, true, false},
      {"ROL", {0x04}, 0x4000, false, 0x8000, false, true, false},
      {"ROL", {0x04}, 0x8000, true, 0x0001, true, false, false},
      {"ROL", {0x04}, 0x8000, false, 0x0000, true, false, true},
      {"ROR", {0x97}, 0x0002, true, 0x8001, false, true, false},
      {"ROR", {0x97}, 0x0002, false, 0x0001, false, false, false},
      {"ROR", {0x97}, 0x0001, true, 0x8000, true, true, false},
      {"ROR", {0x97}, 0x0001, false, 0x0000, true, false, true},
  };
  for (const Case& c : cases) {
    // LSR of 1 or 2 into R2 leaves the carry wanted; IWT keeps the flags.
    const std::vector<u8> set_carry = cat({iwt(1, c.carry_in ? 1 : 2), {0xB1, 0x12, 0x03}});
    Chip chip;
    chip.run(cat({set_carry, iwt(3, c.value), {0xB3, 0x15}, c.op, kStop}));
    SCOPED_TRACE(testing::Message() << c.name << " of $" << std::hex << c.value << " with carry " << c.carry_in);
    EXPECT_EQ(chip.r(5), c.result);
    EXPECT_EQ(chip.flag(kSfrCy), c.carry_out);
    EXPECT_EQ(chip.flag(kSfrS), c.sign);
    EXPECT_EQ(chip.flag(kSfrZ), c.zero);
  }
}

TEST(GsuPipeline, DelaySlotsAndPrefixLifetime) {
  {
    // IBT R15, #$10; INC R1 (the delay slot); INC R2 (skipped) ... $10: STOP.
    Chip chip;
    std::vector<u8> code = {0xAF, 0x10, 0xD1, 0xD2, 0xD2};
    code.resize(0x10, 0xD2);
    chip.run(cat({code, kStop}));
    EXPECT_EQ(chip.r(1), 1);
    EXPECT_EQ(chip.r(2), 0);
  }
  {
    // BRA +2 lands past two INC R2 bytes; the INC R1 after the displacement
    // runs in the delay slot.
    Chip chip;
    chip.run({0x05, 0x02, 0xD1, 0xD2, 0xD2, 0x00, 0x01});
    EXPECT_EQ(chip.r(1), 1);
    EXPECT_EQ(chip.r(2), 1);  // the target is the second INC R2 (2 + 2 = 4)
  }
  {
    // A taken branch keeps ALT1 for the delay slot: $C3 is XOR R3 there.
    Chip chip;
    chip.run(cat({iwt(0, 0x0F), iwt(3, 0x05), {0x3D, 0x05, 0x01, 0xC3}, kStop}));
    EXPECT_EQ(chip.r(0), 0x0A);
    EXPECT_FALSE(chip.flag(kSfrAlt1));
  }
  {
    // After STOP the pipeline holds a NOP.
    Chip chip;
    chip.run(kStop);
    EXPECT_EQ(chip->pipeline, 1);
    EXPECT_EQ(chip->breakpoint_address, 0xFFFFFFFFu);
  }
}

TEST(GsuMemory, WordsUseTheOtherByteOfThePair) {
  Chip chip;
  // STW (R1) at an odd address: the low byte at $101, the high at $100.
  chip.run(cat({iwt(0, 0x1234), iwt(1, 0x0101), {0x3E, 0x31}, iwt(3, 0x0101), {0x15, 0x43}, kStop}));
  EXPECT_EQ(chip.ram[0x101], 0x34);
  EXPECT_EQ(chip.ram[0x100], 0x12);
  EXPECT_EQ(chip.r(5), 0x1234);  // LDW (R3) reads the pair back
  // SBK stores to the last RAM address (that of the LDW).
  chip.run(cat({iwt(0, 0xABCD), {0x90}, kStop}), 0x40);
  EXPECT_EQ(chip.ram[0x101], 0xCD);
  EXPECT_EQ(chip.ram[0x100], 0xAB);
  // SM / LM with an absolute address and SMS with a doubled short one.
  chip.run(cat({iwt(4, 0x5566), {0x3E, 0xF4, 0x00, 0x30, 0x3E, 0xA4, 0x10}, {0x3D, 0xF6, 0x00, 0x30}, kStop}), 0x80);
  EXPECT_EQ(chip.ram[0x3000], 0x66);
  EXPECT_EQ(chip.ram[0x3001], 0x55);
  EXPECT_EQ(chip.ram[0x20], 0x66);
  EXPECT_EQ(chip.r(6), 0x5566);
}

TEST(GsuControl, LoopLinkAndLongJumps) {
  Chip chip;
  chip.run({0xFC, 0x03, 0x00, 0xFD, 0x06, 0x00, 0xD1, 0x3C, 0x01, 0x94, 0x00, 0x01});
  EXPECT_EQ(chip.r(1), 3);
  EXPECT_EQ(chip.r(12), 0);
  EXPECT_EQ(chip.r(11), 0x0A + 4);  // LINK #4 at 9: R15 (10) + 4

  Chip far;
  // FROM R3 ; LJMP R8 (bank 0, address $40): the cache restarts at $40.
  std::vector<u8> code = cat({iwt(3, 0x40), iwt(8, 0), {0xB3, 0x3D, 0x98, 0x01}});
  code.resize(0x40, 0x01);
  far.run(cat({code, kStop}));
  EXPECT_EQ(far->cbr, 0x40);
  int valid = 0;
  for (u8 v : far->line_valid) valid += v;
  EXPECT_EQ(valid, 1);
}

// --- Plotting ----------------------------------------------------------------

// Address of pixel (x, y)'s plane 0 byte, written from the hardware's
// character layout.
u32 reference_address(u32 scbr, u32 bpp, u32 height, bool obj, u32 x, u32 y) {
  u32 character;
  if (obj || height == 3)
    character = (y / 128) * 512 + (x / 128) * 256 + ((y % 128) / 8) * 16 + (x % 128) / 8;
  else
    character = (x / 8) * (height == 0 ? 16 : height == 1 ? 20 : 24) + y / 8;
  return scbr * 1024 + character * bpp * 8 + (y % 8) * 2;
}

u32 reference_pixel(const std::vector<u8>& ram, u32 base, u32 bpp, u32 x) {
  u32 value = 0;
  for (u32 i = 0; i < bpp; i++) {
    const u8 plane = ram[(base + (i / 2) * 16 + (i % 2)) & 0xFFFF];
    value |= ((plane >> (7 - x % 8)) & 1) << i;
  }
  return value;
}

TEST(GsuPlot, EveryDepthAndLayoutAgainstAPlanarReference) {
  struct Mode {
    u8 scmr, por;
  } modes[] = {{0x00, 0}, {0x01, 0}, {0x03, 0}, {0x04, 0}, {0x20, 0}, {0x24, 0}, {0x01, 0x10}, {0x25, 0}};
  for (const Mode& m : modes) {
    Chip chip;
    Gsu* g = chip.g.get();
    gsu_write_reg(g, 0x303A, m.scmr);
    gsu_write_reg(g, 0x3038, 0x02);
    g->por = static_cast<u8>(m.por | 0x01);  // colour 0 plotted too
    const u32 bpp = gsu_bits_per_pixel(g);
    const u32 height = ((m.scmr >> 5) & 1) << 1 | ((m.scmr >> 2) & 1);
    u32 seed = 7;
    std::vector<std::pair<u32, u32>> points;
    for (int i = 0; i < 300; i++) {
      seed = seed * 1103515245 + 12345;
      const u32 x = (seed >> 8) & 0xFF, y = (seed >> 16) % (height == 0 ? 128 : height == 1 ? 160 : 192);
      g->r[1].value = static_cast<u16>(x);
      g->r[2].value = static_cast<u16>(y);
      g->colr = static_cast<u8>((x * 7 + y) & ((1u << bpp) - 1));
      gsu_execute(g, 0x4C);
      points.push_back({x, y});
    }
    gsu_pixel_cache_flush(g, &g->pixel_cache[1]);
    gsu_pixel_cache_flush(g, &g->pixel_cache[0]);
    // The last write to each pixel wins; check each point's final colour.
    for (size_t i = 0; i < points.size(); i++) {
      auto [x, y] = points[i];
      bool later = false;
      for (size_t j = i + 1; j < points.size(); j++) later |= points[j] == points[i];
      if (later) continue;
      const u32 base = reference_address(2, bpp, height, m.por & 0x10, x, y);
      EXPECT_EQ(reference_pixel(chip.ram, base, bpp, x), (x * 7 + y) & ((1u << bpp) - 1))
          << "scmr " << int(m.scmr) << " por " << int(m.por) << " at " << x << "," << y;
    }
  }
}

TEST(GsuPlot, PixelsReachRamOnlyThroughAFlush) {
  Chip chip;
  Gsu* g = chip.g.get();
  gsu_write_reg(g, 0x303A, 0x01);  // 4 bits per pixel
  g->colr = 0x0F;
  g->r[2].value = 0;
  for (u16 x = 0; x < 8; x++) {
    g->r[1].value = x;
    gsu_execute(g, 0x4C);
  }
  EXPECT_EQ(g->r[1].value, 8);
  for (u8 b : chip.ram) ASSERT_EQ(b, 0);
  gsu_execute(g, 0x4C);  // x = 8: a new character row pushes the first out
  EXPECT_EQ(chip.ram[0], 0xFF);
  EXPECT_EQ(chip.ram[1], 0xFF);
  EXPECT_EQ(chip.ram[16], 0xFF);
  EXPECT_EQ(chip.ram[17], 0xFF);
  // RPIX flushes both caches and reads the pixel back.
  g->r[1].value = 8;
  g->sreg = 0;
  g->dreg = 3;
  g->sfr |= kSfrAlt1;
  gsu_execute(g, 0x4C);
  EXPECT_EQ(g->r[3].value, 0x0F);
  EXPECT_EQ(chip.ram[16 * 32] & 0x80, 0x80);  // x = 8: character 16's leftmost pixel (columns of 16)
}

TEST(GsuPlot, TransparencyIsJudgedOnTheDrawnColour) {
  // Row 0 starts with plane 1 set everywhere: an untouched pixel reads 2.
  struct Case {
    u8 colr, por;
    u32 even, odd;  // pixel values at x = 0 (x ^ y even) and x = 1 (odd)
  } cases[] = {
      {0x10, 0x00, 2, 2},  // 4-bit mode tests the low nibble: nothing drawn
      {0x10, 0x02, 2, 1},  // dither: the odd pixel takes the high nibble 1
      {0x01, 0x02, 1, 2},  // the odd pixel's high nibble is 0: transparent
      {0x10, 0x03, 0, 1},  // transparency off: colour 0 written at the even pixel
  };
  for (const Case& c : cases) {
    Chip chip;
    Gsu* g = chip.g.get();
    gsu_write_reg(g, 0x303A, 0x01);
    chip.ram[1] = 0xFF;
    g->por = c.por;
    g->colr = c.colr;
    for (u16 x = 0; x < 2; x++) {
      g->r[1].value = x;
      g->r[2].value = 0;
      gsu_execute(g, 0x4C);
    }
    EXPECT_EQ(g->r[1].value, 2);
    gsu_pixel_cache_flush(g, &g->pixel_cache[0]);
    EXPECT_EQ(reference_pixel(chip.ram, 0, 4, 0), c.even) << int(c.colr) << "/" << int(c.por);
    EXPECT_EQ(reference_pixel(chip.ram, 0, 4, 1), c.odd) << int(c.colr) << "/" << int(c.por);
  }
}

// --- Costs -------------------------------------------------------------------

TEST(GsuCosts, BudgetDeltas) {
  Chip chip;
  Gsu* g = chip.g.get();
  auto spent = [&](auto&& action) {
    const i64 before = g->budget;
    action();
    return before - g->budget;
  };
  EXPECT_EQ(spent([&] { gsu_cache_fetch(g, 0x0000); }), 16 * 6);  // a line fill
  EXPECT_EQ(spent([&] { gsu_cache_fetch(g, 0x0005); }), 2);       // a hit
  EXPECT_EQ(spent([&] { gsu_cache_fetch(g, 0x0400); }), 6);       // outside the window
  // CBR + $200 is the first byte past the 512-byte window: read from ROM at
  // ROM cost, with the cached line 0 left as it was.
  chip.rom[0x0200] = 0x5A;
  chip.rom[0x0201] = 0x5B;
  EXPECT_EQ(spent([&] { EXPECT_EQ(gsu_cache_fetch(g, 0x0200), 0x5A); }), 6);
  EXPECT_EQ(spent([&] { EXPECT_EQ(gsu_cache_fetch(g, 0x0001), 0x01); }), 2);
  EXPECT_EQ(g->cache[0x00], 0x01);
  EXPECT_EQ(spent([&] { gsu_store_ram_byte(g, 0x10, 1); }), 0);
  EXPECT_EQ(spent([&] { gsu_store_ram_byte(g, 0x11, 2); }), 6);  // waits for the first
  EXPECT_EQ(chip.ram[0x10], 1);
  EXPECT_EQ(spent([&] { gsu_load_ram_byte(g, 0x11); }), 6);
  EXPECT_EQ(chip.ram[0x11], 2);
  // GETB right after an R14 write waits for the ROM buffer.
  chip.rom[0x123] = 0x9A;
  gsu_write_reg(g, 0x301C, 0x23);
  gsu_write_reg(g, 0x301D, 0x01);
  EXPECT_TRUE(g->sfr & kSfrR);
  EXPECT_EQ(spent([&] { gsu_execute(g, 0xEF); }), 6);
  EXPECT_EQ(g->r[0].value, 0x9A);
  EXPECT_FALSE(g->sfr & kSfrR);
  // A 4-bit row flush with the fast clock: 40 when partial, 20 when full.
  gsu_write_reg(g, 0x3039, 1);
  gsu_write_reg(g, 0x303A, 0x01);
  GsuPixelCache partial{0, 0x0F, {}, 0};
  EXPECT_EQ(spent([&] { gsu_pixel_cache_flush(g, &partial); }), 40);
  GsuPixelCache full{0, 0xFF, {}, 0};
  EXPECT_EQ(spent([&] { gsu_pixel_cache_flush(g, &full); }), 20);
  // A stopped chip idles 6 a step: 60 master cycles give 10 steps and let a
  // pending RAM write land.
  gsu_write_reg(g, 0x3039, 0);
  gsu_catch_up(g, 1000);  // adopts the time
  gsu_store_ram_byte(g, 0x20, 0x77);
  g->budget = 0;
  const u64 steps = g->step_count;
  gsu_catch_up(g, 1060);
  EXPECT_EQ(g->budget, 0);
  EXPECT_EQ(g->step_count, steps);  // idle steps are not counted
  EXPECT_EQ(chip.ram[0x20], 0x77);
  g->budget = 0;
  gsu_catch_up(g, 1065);
  EXPECT_EQ(g->budget, 5);  // below 6: nothing runs
  gsu_catch_up(g, 1066);
  EXPECT_EQ(g->budget, 0);
  gsu_catch_up(g, 500);  // time going back zeroes the budget
  EXPECT_EQ(g->budget, 0);
}

// A catch-up spends what single steps would: a program that stores and stops
// partway through the budget, then idle steps up to the step limit of one call.
TEST(GsuCosts, CatchUpSpendsTheBudgetAsSingleStepsWould) {
  const std::vector<u8> program = cat({iwt(1, 0x0040), iwt(0, 0x00AB), {0x31}, kStop});  // STW (R1)
  for (const u64 time : {5ull, 60ull, 1000ull, 12000005ull, 12000013ull, 30000000ull}) {
    Chip stepped, caught;
    for (Chip* chip : {&stepped, &caught}) {
      std::copy(program.begin(), program.end(), chip->rom.begin());
      gsu_catch_up(chip->g.get(), 0);  // adopts the time
      gsu_write_reg(chip->g.get(), 0x301E, 0);
      gsu_write_reg(chip->g.get(), 0x301F, 0);
    }
    stepped->budget += static_cast<i64>(time);
    for (u32 steps = 0; stepped->budget >= 6 && steps < 2000000; steps++) gsu_step(stepped.g.get());
    gsu_catch_up(caught.g.get(), time);
    SCOPED_TRACE(time);
    EXPECT_EQ(caught->budget, stepped->budget);
    EXPECT_EQ(caught->step_count, stepped->step_count);
    EXPECT_EQ(caught->sfr, stepped->sfr);
    EXPECT_EQ(caught->ram_buffer_countdown, stepped->ram_buffer_countdown);
    EXPECT_EQ(caught.ram[0x40], stepped.ram[0x40]);
    EXPECT_EQ(caught.ram[0x41], stepped.ram[0x41]);
  }
  // Past the step limit the rest carries over to the next call.
  Chip idle;
  gsu_catch_up(idle.g.get(), 0);
  gsu_catch_up(idle.g.get(), 12000013);
  EXPECT_EQ(idle->budget, 13);
  gsu_catch_up(idle.g.get(), 12000013);
  EXPECT_EQ(idle->budget, 1);
}

// --- CPU interface and run log -----------------------------------------------

TEST(GsuCpu, RegisterWindowAndSharedMemory) {
  Chip chip;
  Gsu* g = chip.g.get();
  chip.ram[5] = 0x44;
  chip.rom[0x14] = 0x99;
  gsu_write_reg(g, 0x303A, 0x18);
  EXPECT_EQ(gsu_read_ram(g, 5, 0), 0x44);  // stopped: the CPU owns both
  EXPECT_EQ(gsu_read_rom(g, 0x14, 0), 0x99);
  gsu_write_reg(g, 0x3030, kSfrGo);  // running
  EXPECT_EQ(gsu_read_ram(g, 5, 0), 0);
  EXPECT_EQ(gsu_read_rom(g, 0x14, 0), 4);
  EXPECT_EQ(gsu_read_rom(g, 0x1A, 0), 8);
  EXPECT_EQ(gsu_read_rom(g, 0x1E, 0), 12);
  EXPECT_EQ(gsu_read_rom(g, 0x13, 0), 1);
  gsu_write_ram(g, 6, 0x55);
  EXPECT_EQ(chip.ram[6], 0x55);

  g->cbr = 0x1230;
  g->line_valid[3] = 1;
  gsu_write_reg(g, 0x3030, 0x00);  // stops, CBR 0, cache invalid
  EXPECT_FALSE(g->sfr & kSfrGo);
  EXPECT_EQ(g->cbr, 0);
  EXPECT_EQ(g->line_valid[3], 0);
  g->cbr = 0x1230;
  gsu_write_reg(g, 0x3030, 0x04);  // stopped: only stores
  EXPECT_EQ(g->cbr, 0x1230);
  EXPECT_EQ(g->sfr & 0xFF, 0x04);

  for (u16 i = 0; i < 15; i++) gsu_write_reg(g, static_cast<u16>(0x3100 + i), static_cast<u8>(i));
  EXPECT_EQ(g->line_valid[(0x1230 >> 4) & 31], 0);
  gsu_write_reg(g, 0x310F, 0xEE);
  EXPECT_EQ(g->line_valid[(0x1230 >> 4) & 31], 1);
  EXPECT_EQ(gsu_read_reg(g, 0x310F), 0xEE);

  g->sfr |= kSfrIrq;
  g->irq_line = 1;
  EXPECT_EQ(gsu_read_reg(g, 0x3031), 0x80);
  EXPECT_EQ(g->irq_line, 0);
  EXPECT_FALSE(g->sfr & kSfrIrq);
  gsu_write_reg(g, 0x3006, 0x34);
  gsu_write_reg(g, 0x3007, 0x12);
  EXPECT_EQ(gsu_read_reg(g, 0x3006), 0x34);
  EXPECT_EQ(gsu_read_reg(g, 0x3007), 0x12);
  EXPECT_EQ(gsu_read_reg(g, 0x303B), 4);
  gsu_write_reg(g, 0x3037, 0xFF);
  EXPECT_EQ(g->cfgr, 0xA0);
}

TEST(GsuCpu, RunLogKeepsTheNewestRuns) {
  gsu_reset_run_log();
  Chip chip;
  for (int i = 0; i < 3; i++) chip.run(kStop, static_cast<u16>(i * 0x10));
  GsuRunLogEntry entries[kGsuRunLogSize];
  EXPECT_EQ(gsu_copy_run_log(entries, 10), 3);
  EXPECT_EQ(entries[2].pc24, 0x20u);
  EXPECT_EQ(gsu_copy_run_log(entries, -1), 0);
  for (int i = 3; i < 5000; i++) {
    gsu_write_reg(chip.g.get(), 0x301E, static_cast<u8>(i));
    gsu_write_reg(chip.g.get(), 0x301F, static_cast<u8>(i >> 8));
  }
  EXPECT_EQ(gsu_copy_run_log(entries, kGsuRunLogSize + 10), kGsuRunLogSize);
  EXPECT_EQ(entries[0].pc24, static_cast<u32>(5000 - 4096));
  EXPECT_EQ(entries[kGsuRunLogSize - 1].pc24, 4999u);
  gsu_reset_run_log();
}

// --- State -------------------------------------------------------------------

TEST(GsuState, RoundTripMidRunAndRebasing) {
  Chip chip;
  Gsu* g = chip.g.get();
  // A long loop: R12 counts down from $4000.
  std::copy_n(std::vector<u8>({0xFC, 0x00, 0x40, 0xFD, 0x06, 0x00, 0xD1, 0x3C, 0x01, 0x00, 0x01}).begin(), 11,
              chip.rom.begin());
  gsu_catch_up(g, 0);
  gsu_write_reg(g, 0x301E, 0);
  gsu_write_reg(g, 0x301F, 0);
  gsu_catch_up(g, 5000);
  ASSERT_TRUE(g->sfr & kSfrGo);
  std::vector<u8> block(kGsuStateSize);
  StateHandler sh = state_mem_handler(block.data(), block.size(), true);
  gsu_handle_state(g, &sh);
  ASSERT_EQ(sh.position, kGsuStateSize);
  const std::vector<u8> ram_then = chip.ram;
  const u16 r1_at_save = g->r[1].value;
  gsu_catch_up(g, 2000000);
  const u16 r1_straight = g->r[1].value;
  EXPECT_FALSE(g->sfr & kSfrGo);

  Chip other;
  other.ram = ram_then;
  sh = state_mem_handler(block.data(), block.size(), false);
  gsu_handle_state(other.g.get(), &sh);
  std::vector<u8> again(kGsuStateSize);
  StateHandler out = state_mem_handler(again.data(), again.size(), true);
  gsu_handle_state(other.g.get(), &out);
  EXPECT_EQ(again, block);
  std::copy_n(chip.rom.begin(), 16, other.rom.begin());
  gsu_catch_up(other.g.get(), 123456789);  // re-based: the saved budget stays, nothing runs
  EXPECT_EQ(other->r[1].value, r1_at_save);
  gsu_catch_up(other.g.get(), 123456789 + 2000000);
  EXPECT_EQ(other->r[1].value, r1_straight);

  // A damaged block is brought into range.
  std::vector<u8> damaged(kGsuStateSize, 0xFF);
  sh = state_mem_handler(damaged.data(), damaged.size(), false);
  gsu_handle_state(other.g.get(), &sh);
  EXPECT_EQ(other->pbr, 0x7F);
  EXPECT_EQ(other->rambr, 1);
  EXPECT_LE(other->rom_buffer_countdown, 6u);
  EXPECT_EQ(other->budget, -1);
  memset(damaged.data() + 680, 0x7F, 8);
  sh = state_mem_handler(damaged.data(), damaged.size(), false);
  gsu_handle_state(other.g.get(), &sh);
  EXPECT_LE(other->budget, 1364 * 262);

  // A reset late in the run owes the chip nothing.
  gsu_reset(g);
  const u64 steps = g->step_count;
  gsu_catch_up(g, 100000000000ull);
  EXPECT_EQ(g->step_count, steps);
  EXPECT_EQ(g->budget, 0);
}

}  // namespace
