// The SA-1: both memory views, the register file, the units, and its own
// processor running beside the main CPU.
#include "coproc/sa1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "console/cart.h"
#include "console/snes.h"
#include "base/state_io.h"
#include "runtime/frame_runner.h"
#include "runtime/interp_cpu.h"
#include "runtime/runtime.h"
#include "services/savestate.h"
#include "support/asm65816.h"
#include "support/runtime_fixture.h"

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

// --- The register file, both memory views and the units ----------------------

namespace {

struct Board {
  std::vector<u8> rom;  // 3 MiB by default: offsets wrap by modulo
  std::vector<u8> bwram = std::vector<u8>(24u << 10);
  Sa1* sa1;
  explicit Board(u32 rom_size = 3u << 20) {
    rom.resize(rom_size);
    for (size_t i = 0; i < rom.size(); i++) rom[i] = static_cast<u8>(i * 13 + (i >> 16));
    sa1 = sa1_new(rom.data(), static_cast<u32>(rom.size()), bwram.data(), static_cast<u32>(bwram.size()));
  }
  ~Board() { sa1_free(sa1); }
  void cpu(u16 address, u8 v) { sa1_write(sa1, 0x00, address, v); }
  void sub(u32 address, u8 v) { sa1_core_write(sa1, address, v); }
  u8 sub_read(u32 address) { return sa1_core_read(sa1, address); }
};

TEST(Sa1Map, DecodingForBothProcessors) {
  Board b;
  b.cpu(0x2229, 0xFF);
  b.sub(0x222A, 0xFF);
  b.cpu(0x2226, 0x80);
  b.cpu(0x2224, 0x01);  // main window block 1
  b.sub(0x2225, 0x02);  // SA-1 window block 2
  b.cpu(0x2221, 0x85);  // block D mapped to 5 MiB (wraps to 2 MiB of 3)
  b.cpu(0x3005, 0x11);
  b.sub(0x0006, 0x22);
  struct Case {
    bool sa1_side;
    u32 address;
    int target;  // >= 0: ROM offset; -1 I-RAM 5, -2 I-RAM 6; -3 BW-RAM offset in `bw`
    u32 bw;
  } cases[] = {
      {false, 0x008000, 0x000000, 0}, {false, 0x208000, 0x200000 % (3u << 20), 0}, {false, 0xC01234, 0x001234, 0},
      {false, 0xD01234, 0x201234, 0}, {false, 0x003005, -1, 0},                     {false, 0x006010, -3, 0x2010},
      {false, 0x410010, -3, 0x10010 % (24u << 10)},                               {true, 0x000005, -1, 0},
      {true, 0x003006, -2, 0},        {true, 0x006010, -3, 0x4010},                {true, 0x410010, -3, 0x10010 % (24u << 10)},
      {true, 0x808000, 0x200000, 0},  {true, 0xE00010, 0x200010, 0},
  };
  b.bwram[0x2010] = 0x31;
  b.bwram[0x4010] = 0x32;
  b.bwram[0x10010 % (24u << 10)] = 0x33;
  for (const Case& c : cases) {
    const u8 got = c.sa1_side ? b.sub_read(c.address)
                              : sa1_read(b.sa1, static_cast<u8>(c.address >> 16), static_cast<u16>(c.address), 0xEE);
    u8 want;
    if (c.target == -1) want = b.sa1->iram[5];
    else if (c.target == -2) want = b.sa1->iram[6];
    else if (c.target == -3) want = b.bwram[c.bw];
    else want = b.rom[static_cast<u32>(c.target) % b.rom.size()];
    EXPECT_EQ(got, want) << (c.sa1_side ? "SA-1 " : "CPU ") << std::hex << c.address;
  }
  EXPECT_EQ(b.sa1->iram[5], 0x11);
  EXPECT_EQ(b.sa1->iram[6], 0x22);
  // Banks $80-$9F with block E's flag clear read linear ROM from 2 MiB.
  EXPECT_EQ(b.sub_read(0x808000), b.rom[0x200000]);
  // The SA-1 reads its vectors by pending kind, the ROM otherwise.
  b.cpu(0x2205, 0x34);
  b.cpu(0x2206, 0x12);
  b.cpu(0x2207, 0x78);
  b.cpu(0x2208, 0x56);
  EXPECT_EQ(b.sub_read(0x00FFFE), b.rom[0x7FFE]);
  b.sa1->pending_kind = 1;
  EXPECT_EQ(b.sub_read(0x00FFFE), 0x34);
  EXPECT_EQ(b.sub_read(0x00FFEB), 0x12);
  b.sa1->pending_kind = 2;
  EXPECT_EQ(b.sub_read(0x00FFFF), 0x56);
  b.sa1->pending_kind = 0;
  EXPECT_EQ(b.sub_read(0x002300), 0xFF);
  EXPECT_EQ(b.sub_read(0x00230E), 0xFF);
  EXPECT_EQ(sa1_read(b.sa1, 0x00, 0x2301, 0xEE), 0xEE);
}

TEST(Sa1Registers, EachWriteChangesOnlyItsFields) {
  struct Case {
    bool sa1_side;
    u16 address;
    std::vector<int> fields;
  } cases[] = {
      {false, 0x2200, {0, 1, 2, 3, 4, 114, 117}}, {false, 0x2201, {5, 6}}, {false, 0x2203, {8}}, {false, 0x2204, {9}},
      {false, 0x2205, {10}}, {false, 0x2206, {11}}, {false, 0x2207, {12}}, {false, 0x2208, {13}},
      {false, 0x2220, {34, 38}}, {false, 0x2221, {35, 39}}, {false, 0x2222, {36, 40}}, {false, 0x2223, {37, 41}}, {false, 0x2224, {42}}, {false, 0x2226, {45}},
      {false, 0x2228, {47}}, {false, 0x2229, {48}}, {false, 0x2231, {56, 57, 58}}, {false, 0x2232, {60}},
      {false, 0x2233, {61}}, {false, 0x2234, {62}}, {false, 0x2235, {64}}, {false, 0x2236, {65}}, {false, 0x2237, {66}},
      {true, 0x2209, {14, 15, 16, 17, 112}}, {true, 0x220A, {18, 19, 20, 21}}, {true, 0x220C, {22}},
      {true, 0x220D, {23}}, {true, 0x220E, {24}}, {true, 0x220F, {25}}, {true, 0x2210, {26, 27, 28}},
      {true, 0x2212, {30}}, {true, 0x2213, {31}}, {true, 0x2214, {32}}, {true, 0x2215, {33}},
      {true, 0x2232, {60}}, {true, 0x2233, {61}}, {true, 0x2234, {62}}, {true, 0x2235, {64}}, {true, 0x2236, {65}},
      {true, 0x2237, {66}},
      {true, 0x2225, {43, 44}}, {true, 0x2227, {46}}, {true, 0x222A, {49}}, {true, 0x2230, {50, 51, 52, 53, 54, 55}},
      {true, 0x2231, {56, 57, 58}}, {true, 0x2238, {68}}, {true, 0x2239, {69}}, {true, 0x223F, {70}},
      {true, 0x2240, {71}}, {true, 0x224F, {86}}, {true, 0x2250, {87, 88}}, {true, 0x2251, {90}},
      {true, 0x2252, {91}}, {true, 0x2253, {92}}, {true, 0x2258, {105, 106, 107, 108}}, {true, 0x2259, {108}},
      {true, 0x225A, {109}}, {true, 0x225B, {110}},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (u16 r = 1; r < 15; r++) all.push_back({true, static_cast<u16>(0x2240 + r), {71 + r}});
  for (int side = 0; side < 2; side++)
    // Every address up to $225F, then a sample of the ignored rest.
    for (u32 address = 0x2200; address <= 0x23FF; address += address < 0x2260 ? 1 : 0x0D) {
      std::vector<int> want;
      for (const Case& c : all)
        if (c.sa1_side == (side == 1) && c.address == address) want = c.fields;
      std::vector<int> changed;
      for (u8 value : {0xFF, 0x5A}) {
        Board b(0x8000);
        u8 before[kSa1RegFileSize];
        memcpy(before, b.sa1->regs, sizeof before);
        if (side)
          b.sub(static_cast<u16>(address), value);
        else
          b.cpu(static_cast<u16>(address), value);
        for (u32 i = 0; i < kSa1RegFileSize; i++)
          if (b.sa1->regs[i] != before[i] && std::find(changed.begin(), changed.end(), int(i)) == changed.end())
            changed.push_back(static_cast<int>(i));
      }
      std::sort(changed.begin(), changed.end());
      EXPECT_EQ(changed, want) << (side ? "SA-1 " : "CPU ") << std::hex << address;
    }
}

TEST(Sa1Protection, BwramAndIramEnables) {
  for (int main_enable = 0; main_enable < 2; main_enable++)
    for (int sa1_enable = 0; sa1_enable < 2; sa1_enable++)
      for (u8 size : {0, 3, 15})
        for (u32 offset : {0x0000u, 0x00FFu, 0x0100u, 0x0800u, 0x4000u}) {
          Board b;
          b.cpu(0x2226, static_cast<u8>(main_enable << 7));
          b.sub(0x2227, static_cast<u8>(sa1_enable << 7));
          b.cpu(0x2228, size);
          sa1_write(b.sa1, 0x40, static_cast<u16>(offset), 0x99);
          const bool open = main_enable || sa1_enable || (offset & 0x3FFFF) >= (256u << size);
          EXPECT_EQ(b.bwram[offset], open ? 0x99 : 0) << main_enable << sa1_enable << int(size) << " " << offset;
        }
  Board b;
  b.cpu(0x2229, 0x02);  // main CPU: block 1 only
  b.sub(0x222A, 0x04);  // SA-1: block 2 only
  b.cpu(0x3000, 1);
  b.cpu(0x3100, 2);
  b.sub(0x0100, 3);
  b.sub(0x3200, 4);
  EXPECT_EQ(b.sa1->iram[0x000], 0);
  EXPECT_EQ(b.sa1->iram[0x100], 2);
  EXPECT_EQ(b.sa1->iram[0x200], 4);
  // Leaving reset clears the SA-1's enables; a $2200 write outside reset keeps them.
  b.cpu(0x2200, 0x00);
  EXPECT_EQ(b.sa1->regs[kSa1RegSa1IramEnables], 0);
  b.sub(0x222A, 0x04);
  b.cpu(0x2200, 0x00);
  EXPECT_EQ(b.sa1->regs[kSa1RegSa1IramEnables], 4);
}

TEST(Sa1Bitmap, PixelsKeepTheirNeighbours) {
  Board b;
  b.cpu(0x2226, 0x80);
  b.bwram[0] = 0xA5;
  sa1_bitmap_write(b.sa1, 1, 0x1F);  // 4 bits: the high nibble of byte 0
  EXPECT_EQ(b.bwram[0], 0xF5);
  EXPECT_EQ(sa1_bitmap_read(b.sa1, 0), 0x5);
  EXPECT_EQ(b.sub_read(0x600001), 0xF);
  b.sub(0x223F, 0x80);  // 2 bits per pixel
  b.bwram[1] = 0x00;
  b.sub(0x600006, 0x03);  // pixel 6: byte 1, bits 4-5
  EXPECT_EQ(b.bwram[1], 0x30);
  EXPECT_EQ(sa1_bitmap_read(b.sa1, 6), 3);
  EXPECT_EQ(sa1_bitmap_read(b.sa1, 7), 0);
  // The SA-1 window in bitmap view addresses pixels.
  b.sub(0x2225, 0x80);
  EXPECT_EQ(b.sub_read(0x006006), 3);
}

TEST(Sa1Units, Arithmetic) {
  Board b;
  auto op = [&](u8 mode, u16 x, u16 y) {
    b.sub(0x2250, mode);
    b.sub(0x2251, static_cast<u8>(x));
    b.sub(0x2252, static_cast<u8>(x >> 8));
    b.sub(0x2253, static_cast<u8>(y));
    b.sub(0x2254, static_cast<u8>(y >> 8));
    u64 r = 0;
    for (int i = 4; i >= 0; i--) r = r << 8 | b.sub_read(0x2306 + i);
    return r;
  };
  EXPECT_EQ(op(0, 0x8000, 0x8000), 0x40000000u);
  EXPECT_EQ(op(0, 0xFFFF, 0x0001), 0xFFFFFFFFu);
  EXPECT_EQ(op(1, static_cast<u16>(-7), 2), 0x0001FFFCu);
  EXPECT_EQ(op(1, 100, 0), 0u);
  EXPECT_EQ(b.sa1->regs[kSa1RegMultiplicand], 0);  // divide clears both operands
  EXPECT_EQ(op(2, 0xFFFF, 0x0001), 0xFFFFFFFFFFu);  // 0 + (-1)
  EXPECT_EQ(b.sub_read(0x230B), 0x80);
  u32 seed = 99;
  for (int i = 0; i < 2000; i++) {
    seed = seed * 1664525 + 1013904223;
    const u16 x = static_cast<u16>(seed >> 16), y = static_cast<u16>(seed);
    EXPECT_EQ(op(0, x, y), static_cast<u64>(static_cast<u32>(static_cast<i32>(static_cast<i16>(x)) * static_cast<i16>(y))));
    if (y) {
      const i64 q = static_cast<i64>(std::floor(static_cast<double>(static_cast<i16>(x)) / y));
      const i64 r = static_cast<i16>(x) - q * y;
      EXPECT_EQ(op(1, x, y), static_cast<u64>(r << 16 | (q & 0xFFFF))) << x << "/" << y;
    }
  }
  // Cumulative sums over random products against a 64-bit reference.
  op(2, 0, 0);
  i64 sum = 0;
  for (int i = 0; i < 300; i++) {
    seed = seed * 1664525 + 1013904223;
    const u16 x = static_cast<u16>(seed >> 16), y = static_cast<u16>(seed);
    b.sub(0x2251, static_cast<u8>(x));
    b.sub(0x2252, static_cast<u8>(x >> 8));
    b.sub(0x2253, static_cast<u8>(y));
    b.sub(0x2254, static_cast<u8>(y >> 8));
    sum = static_cast<i64>((static_cast<u64>(sum) + static_cast<u64>(static_cast<i64>(static_cast<i16>(x) * static_cast<i16>(y)))) & 0xFFFFFFFFFFull);
  }
  u64 r = 0;
  for (int i = 4; i >= 0; i--) r = r << 8 | b.sub_read(0x2306 + i);
  EXPECT_EQ(r, static_cast<u64>(sum));
}

TEST(Sa1Units, CumulativeOverflowIsSetFromBitForty) {
  Board b;
  auto step = [&](u16 x, u16 y) {
    b.sub(0x2251, static_cast<u8>(x));
    b.sub(0x2252, static_cast<u8>(x >> 8));
    b.sub(0x2253, static_cast<u8>(y));
    b.sub(0x2254, static_cast<u8>(y >> 8));
  };
  auto sum = [&] {
    u64 r = 0;
    for (int i = 4; i >= 0; i--) r = r << 8 | b.sub_read(0x2306 + i);
    return r;
  };
  b.sub(0x2250, 0x02);  // cumulative, result cleared
  for (int i = 0; i < 1023; i++) step(0x8000, 0x8000);  // 2^30 each
  step(0x7FFF, 0x7FFF);                                  // 2^30 - 65535
  EXPECT_EQ(sum(), (1ull << 40) - 65535);
  EXPECT_EQ(b.sub_read(0x230B), 0x00);
  step(255, 257);  // 65535: the sum reaches 2^40 exactly
  EXPECT_EQ(sum(), 0u);
  EXPECT_EQ(b.sub_read(0x230B), 0x80);
}

TEST(Sa1Units, BitReader) {
  Board b;
  b.rom[0] = 0x34;
  b.rom[1] = 0x12;
  b.rom[2] = 0xCD;
  b.rom[3] = 0xAB;
  b.sub(0x2259, 0x00);
  b.sub(0x225A, 0x80);
  b.sub(0x225B, 0x00);  // $00:8000
  EXPECT_EQ(b.sub_read(0x230C), 0x34);
  EXPECT_EQ(b.sub_read(0x230D), 0x12);
  EXPECT_EQ(b.sub_read(0x230C), 0x34);  // fixed mode: no advance
  b.sub(0x2258, 0x84);                  // auto-increment by 4
  EXPECT_EQ(b.sub_read(0x230D), 0x12);
  EXPECT_EQ(b.sub_read(0x230C), 0x23);  // shifted by 4
  b.sub(0x2258, 0x00);                  // width 16, advances at once
  EXPECT_EQ(b.sa1->regs[kSa1RegBitReaderWidth], 16);
  EXPECT_EQ(b.sub_read(0x230C), 0xBC);  // 4 + 16 bits in: $ABCD >> 4
  Sa1* bare = sa1_new(nullptr, 0, nullptr, 0);
  sa1_write_reg_sa1(bare, 0x225A, 0x80);  // $00:8000, the ROM area
  EXPECT_EQ(sa1_varlen_rom_byte(bare, 0x008000), 0xFF);  // no ROM: no division by zero
  EXPECT_EQ(sa1_varlen_read(bare, true), 0xFF);
  sa1_free(bare);
}

TEST(Sa1Units, Timer) {
  Board b;
  b.sub(0x2210, 0x01);  // H compare only, value 0
  int rises = 0;
  for (int line = 0; line < 5; line++)
    for (int dot = 0; dot < 1364; dot += 2) {
      sa1_timer_advance(b.sa1, 2);
      if (b.sa1->regs[kSa1RegTimerFlag]) {
        rises++;
        b.sub(0x220B, 0x40);
      }
    }
  EXPECT_EQ(rises, 5);
  b.sub(0x2212, 0x55);  // 341 dots: past the line in H/V mode
  b.sub(0x2213, 0x01);
  sa1_timer_advance(b.sa1, 1364 * 3);
  EXPECT_EQ(b.sa1->regs[kSa1RegTimerFlag], 0);
}

// The timer one master cycle at a time, as the hardware counts.
struct TimerModel {
  u32 h = 0;
  u16 v = 0;
  bool flag = false;
  void advance(u64 n, bool linear, bool h_on, bool v_on, u32 hc, u32 vc) {
    for (u64 i = 0; i < n; i++) {
      h++;
      if (linear && h >= 2048) {
        h = 0;
        v = (v + 1) & 0x1FF;
      } else if (!linear && h >= 1364) {
        h = 0;
        if (++v >= 262) v = 0;
      }
      if (h_on && v_on ? h == 4 * hc && v == vc : h_on ? h == 4 * hc : v_on && h == 0 && v == vc) flag = true;
    }
  }
};

TEST(Sa1Units, TimerWalkMatchesOneCycleAtATime) {
  u32 seed = 7;
  auto next = [&] { return (seed = seed * 1664525 + 1013904223) >> 8; };
  for (int round = 0; round < 40; round++) {
    Board b(0x8000);
    TimerModel m;
    u8 mode = static_cast<u8>(next() & 0x83);
    const u32 hc = round % 4 == 0 ? 0 : next() % (round % 4 == 1 ? 520 : 341), vc = next() % 300;
    b.sub(0x2210, mode);
    b.sub(0x2212, static_cast<u8>(hc));
    b.sub(0x2213, static_cast<u8>(hc >> 8));
    b.sub(0x2214, static_cast<u8>(vc));
    b.sub(0x2215, static_cast<u8>(vc >> 8));
    for (int step = 0; step < 3000; step++) {
      const u64 n = step % 500 == 499 ? next() % 400000 : next() % 40;
      sa1_timer_advance(b.sa1, n);
      m.advance(n, mode & 0x80, mode & 1, mode & 2, hc, vc);
      ASSERT_EQ(b.sa1->h_counter, m.h) << round << " " << step;
      ASSERT_EQ(b.sa1->v_counter, m.v) << round << " " << step;
      ASSERT_EQ(b.sa1->regs[kSa1RegTimerFlag] != 0, m.flag) << round << " " << step;
      if (m.flag) {  // acknowledged at once, so every match shows
        b.sub(0x220B, 0x40);
        m.flag = false;
      }
      if (step == 1500) {  // a change of mode mid-line keeps counting
        mode ^= 0x80;
        b.sub(0x2210, mode);
      }
    }
  }
}

TEST(Sa1Units, NormalDmaCostsAndCounts) {
  Board b;
  for (int i = 0; i < 16; i++) b.rom[0x100 + i] = static_cast<u8>(0x40 + i);
  b.sub(0x2230, 0x80);  // ROM to I-RAM
  b.sub(0x2232, 0x00);
  b.sub(0x2233, 0x81);
  b.sub(0x2234, 0x00);  // $00:8100
  b.sub(0x2238, 16);
  b.sub(0x2239, 0);
  b.sa1->wait_cycles = 0;
  b.sub(0x2235, 0x00);
  b.sub(0x2236, 0x02);  // I-RAM $200: the write starts it
  EXPECT_EQ(b.sa1->wait_cycles, 16u);  // 32 master cycles
  EXPECT_EQ(b.sa1->iram[0x20F], 0x4F);  // written though the I-RAM enables are clear
  EXPECT_EQ(b.sa1->regs[kSa1RegDmaFlag], 1);
  EXPECT_EQ(b.sa1->regs[kSa1RegDmaCount], 0);
  b.sub(0x2230, 0x81);  // BW-RAM to I-RAM costs 2 a byte; count 0 moves 65536
  b.sa1->wait_cycles = 0;
  b.sub(0x2236, 0x02);
  EXPECT_EQ(b.sa1->wait_cycles, 2u * 65536);
}

// Pixel-to-planar reference: the planes of one 8-pixel row.
std::vector<u8> planar(const std::vector<u8>& pixels, u32 planes) {
  std::vector<u8> out(planes, 0);
  for (u32 p = 0; p < 8; p++)
    for (u32 k = 0; k < planes; k++) out[k] = static_cast<u8>(out[k] | ((pixels[p] >> k) & 1) << (7 - p));
  return out;
}

TEST(Sa1Units, CharacterConversions) {
  for (u8 depth : {0, 1, 2}) {
    const u32 planes = depth == 0 ? 8 : depth == 1 ? 4 : 2;
    Board b;
    // Type 1: a bitmap of 2 characters per line in BW-RAM at 0, converted to I-RAM $100.
    for (size_t i = 0; i < 2048; i++) b.bwram[i] = static_cast<u8>(i * 29 + 3);
    b.sub(0x2231, static_cast<u8>(1 << 2 | depth));
    b.sub(0x2232, 0);
    b.sub(0x2233, 0);
    b.sub(0x2234, 0);
    b.sub(0x2230, 0xB0);  // DMA, conversion, type 1
    b.sub(0x2235, 0x00);
    b.sub(0x2236, 0x01);
    EXPECT_TRUE(b.sa1->conversion_active);
    const u32 size = planes * 8, stride = planes * 2;
    const u8 first = sa1_read(b.sa1, 0x40, static_cast<u16>(size), 0);  // character 1
    for (u32 r = 0; r < 8; r++) {
      std::vector<u8> pixels(8);
      u64 line = 0;
      for (u32 k = 0; k < planes; k++) line |= static_cast<u64>(b.bwram[planes + r * stride + k]) << (8 * k);
      for (u32 p = 0; p < 8; p++) pixels[p] = static_cast<u8>((line >> (p * planes)) & ((1u << planes) - 1));
      std::vector<u8> want = planar(pixels, planes);
      for (u32 k = 0; k < planes; k++)
        EXPECT_EQ(b.sa1->iram[0x100 + 2 * r + (k & 1) + (k >> 1) * 16], want[k]) << int(depth) << " " << r << " " << k;
    }
    EXPECT_EQ(first, b.sa1->iram[0x100]);
    EXPECT_EQ(sa1_read(b.sa1, 0x40, static_cast<u16>(size + 1), 0), b.sa1->iram[0x101]);  // no conversion mid-character
    b.sub(0x2231, 0x80);
    EXPECT_FALSE(b.sa1->conversion_active);

    // Type 2: sixteen rows from the bitmap registers into I-RAM 0.
    Board t;
    t.sub(0x2231, depth);
    t.sub(0x2230, 0xA0);  // DMA, conversion, type 2
    t.sub(0x2235, 0);
    t.sub(0x2236, 0);
    for (u32 row = 0; row < 16; row++) {
      std::vector<u8> pixels(8);
      for (u32 j = 0; j < 8; j++) pixels[j] = static_cast<u8>((row * 8 + j) * 37 & ((1u << planes) - 1));
      for (u32 j = 0; j < 8; j++) t.sub(static_cast<u16>(0x2240 + (row & 1) * 8 + j), pixels[j]);
      std::vector<u8> want = planar(pixels, planes);
      const u32 base = (row & 8) * planes + (row & 7) * 2;
      for (u32 k = 0; k < planes; k++)
        EXPECT_EQ(t.sa1->iram[base + (k & 1) + (k & 6) * 8], want[k]) << int(depth) << " row " << row << " " << k;
    }
  }
}

TEST(Sa1Clock, HeldCoreWalksTwoCyclesAPassAndReBases) {
  Board b;
  sa1_catch_up(b.sa1, 0);  // adopts the time
  sa1_catch_up(b.sa1, 1000);
  EXPECT_EQ(b.sa1->master_time, 1000u);
  EXPECT_EQ(b.sa1->h_counter, 1000u);  // 500 passes of 2
  sa1_reset(b.sa1);
  sa1_catch_up(b.sa1, 100000000000ull);
  EXPECT_EQ(b.sa1->master_time, 100000000000ull);
  EXPECT_EQ(b.sa1->h_counter, 0u);
  // A real load re-bases too; a dry run does not.
  std::vector<u8> block(kSa1StateSize);
  StateHandler save = state_mem_handler(block.data(), block.size(), true);
  sa1_handle_state(b.sa1, &save);
  StateHandler skip = state_skip_handler(block.data(), block.size());
  sa1_handle_state(b.sa1, &skip);
  EXPECT_EQ(b.sa1->rebase, 0);
  StateHandler load = state_mem_handler(block.data(), block.size(), false);
  sa1_handle_state(b.sa1, &load);
  sa1_catch_up(b.sa1, 200000000000ull);
  EXPECT_EQ(b.sa1->master_time, 200000000000ull);
  EXPECT_EQ(b.sa1->h_counter, 0u);
}

}  // namespace

// --- The SA-1's own processor -------------------------------------------------

namespace {

// I-RAM bytes the test programs count in (the main CPU sees them at $3000+).
constexpr u16 kReady = 0x00, kIrqCount = 0x01, kNmiCount = 0x02, kGo = 0x03, kTrapCount = 0x04;

// SA-1 code: native mode, S = $00FF, I-RAM writable, SA-1 IRQ and NMI on,
// then it says it is ready and waits for the word to raise the main CPU's
// IRQ. Each handler counts, acknowledges its flag and returns; the trap is
// where the ROM's own $00:FFEE leads, so a request taken with no interrupt
// pending counts there.
struct Sa1Program {
  u16 reset, nmi, irq, trap;
  std::vector<u8> bytes;
};

Sa1Program sa1_program(u16 origin) {
  Asm a(origin);
  Sa1Program p{};
  p.reset = static_cast<u16>(a.here());
  a.b({0x18, 0xFB, 0xE2, 0x30});                 // CLC; XCE; SEP #$30
  a.b({0xA2, 0xFF, 0x9A});                       // LDX #$FF; TXS
  a.b({0xA9, 0xFF}).op_w(0x8D, 0x222A);          // SA-1 I-RAM writes on
  a.b({0xA9, 0x90}).op_w(0x8D, 0x220A);          // SA-1 IRQ and NMI enable
  a.b({0xA9, 0x01}).op_w(0x8D, 0x3000 + kReady);
  a.b({0x58});                                   // CLI
  const u32 idle = a.here();
  a.op_w(0xAD, 0x3000 + kGo).branch(0xF0, idle);  // LDA go; BEQ idle
  a.b({0xA9, 0x80}).op_w(0x8D, 0x2209);          // main-CPU IRQ
  const u32 done = a.here();
  a.branch(0x80, done);
  p.irq = static_cast<u16>(a.here());
  a.op_w(0xEE, 0x3000 + kIrqCount).b({0xA9, 0x80}).op_w(0x8D, 0x220B).b({0x40});
  p.nmi = static_cast<u16>(a.here());
  a.op_w(0xEE, 0x3000 + kNmiCount).b({0xA9, 0x10}).op_w(0x8D, 0x220B).b({0x40});
  p.trap = static_cast<u16>(a.here());
  a.op_w(0xEE, 0x3000 + kTrapCount).b({0x40});
  p.bytes = a.bytes;
  return p;
}

// The main CPU idles in WAI and takes one step of the handshake per frame
// from its NMI handler, the step number in WRAM $00: set the vectors and
// release the SA-1; send an IRQ once it is ready; five frames after the IRQ
// was counted send an NMI; once that was counted ask for the main IRQ; wait
// for $2300 bit 7 (WRAM $10 := 1); wait for the test's word in WRAM $20 and
// acknowledge through $2202 (WRAM $11 := 1).
std::vector<u8> handshake_rom() {
  RomSpec spec;
  spec.map_mode = 0x23;
  spec.cart_type = 0x35;
  spec.ram_size = 3;  // 8 KiB of BW-RAM
  const Sa1Program s = sa1_program(0x9000);
  Asm a(0x8000);
  auto store = [&](u8 value, u16 address) { a.b({0xA9, value}).op_w(0x8D, address); };
  auto forward = [&](u8 op) {
    a.b({op, 0x00});
    return a.bytes.size() - 1;
  };
  auto land = [&](size_t at) { a.bytes[at] = static_cast<u8>(a.bytes.size() - (at + 1)); };
  auto return_if_zero = [&](u16 address) { a.op_w(0xAD, address).b({0xD0, 0x01, 0x40}); };  // LDA; BNE +1; RTI
  a.b({0x78, 0x18, 0xFB, 0xE2, 0x30});  // SEI; CLC; XCE; SEP #$30
  a.b({0xA2, 0xFF, 0x9A, 0x64, 0x00, 0x64, 0x01});
  store(0x80, 0x4200);  // NMI on
  const u32 idle = a.here();
  a.b({0xCB}).branch(0x80, idle);  // WAI; BRA
  const u16 nmi = static_cast<u16>(a.here());
  size_t next;
  auto phase = [&](u8 k) {
    a.b({0xA5, 0x00, 0xC9, k});  // LDA $00; CMP #k
    next = forward(0xD0);
  };
  auto advance = [&] {
    a.b({0xE6, 0x00, 0x40});  // INC $00; RTI
    land(next);
  };
  phase(0);
  store(0x80, 0x2201);  // the SA-1's IRQ reaches the main CPU
  store(0xFF, 0x2229);
  store(static_cast<u8>(s.reset), 0x2203);
  store(static_cast<u8>(s.reset >> 8), 0x2204);
  store(static_cast<u8>(s.nmi), 0x2205);
  store(static_cast<u8>(s.nmi >> 8), 0x2206);
  store(static_cast<u8>(s.irq), 0x2207);
  store(static_cast<u8>(s.irq >> 8), 0x2208);
  a.op_w(0x9C, 0x2200);  // STZ $2200: out of reset
  advance();
  phase(1);
  return_if_zero(0x3000 + kReady);
  store(0x80, 0x2200);
  advance();
  phase(2);
  return_if_zero(0x3000 + kIrqCount);
  a.b({0xE6, 0x01, 0xA5, 0x01, 0xC9, 0x05, 0xF0, 0x01, 0x40});  // INC $01; LDA $01; CMP #5; BEQ +1; RTI
  store(0x10, 0x2200);
  advance();
  phase(3);
  return_if_zero(0x3000 + kNmiCount);
  store(0x01, 0x3000 + kGo);
  advance();
  phase(4);
  a.op_w(0xAD, 0x2300).b({0x30, 0x01, 0x40});  // BMI +1; RTI
  a.b({0xA9, 0x01, 0x85, 0x10});
  advance();
  phase(5);
  a.b({0xA5, 0x20, 0xD0, 0x01, 0x40});  // LDA $20; BNE +1; RTI
  store(0x80, 0x2202);
  a.b({0xA9, 0x01, 0x85, 0x11});
  advance();
  a.b({0x40});
  std::vector<u8> image = build_rom(spec);
  rom_put(image, spec, 0x8000, a.bytes);
  rom_put(image, spec, 0x9000, s.bytes);
  rom_put(image, spec, 0xFFEA, {static_cast<u8>(nmi), static_cast<u8>(nmi >> 8)});
  rom_put(image, spec, 0xFFEE, {static_cast<u8>(s.trap), static_cast<u8>(s.trap >> 8)});
  return image;
}

struct Handshake : testing::Test {
  Sa1* sa1 = nullptr;
  void SetUp() override {
    Snes* snes = load_test_rom(handshake_rom());
    ASSERT_NE(snes, nullptr);
    ASSERT_EQ(g_snes->cart->cart_type, kCartSa1);
    sa1 = g_snes->cart->sa1;
    ASSERT_NE(sa1, nullptr);
    ASSERT_NE(sa1->core, nullptr);
  }
  u8 iram(u16 at) const { return sa1->iram[at]; }
  // Frames until the condition holds; false after the limit.
  template <typename F>
  bool run_until(F done, int limit = 60) {
    for (int i = 0; i < limit && !done(); i++) runtime_run_frame(0);
    return done();
  }
  std::vector<u8> snapshot() const {
    std::vector<u8> v(sa1->iram, sa1->iram + 8);
    v.insert(v.end(), g_wram, g_wram + 0x40);
    v.push_back(static_cast<u8>(sa1->core->sp));
    v.push_back(static_cast<u8>(sa1->core->sp >> 8));
    return v;
  }
};

TEST_F(Handshake, EachInterruptIsTakenOnceAndTheMainIrqIsAcknowledged) {
  ASSERT_TRUE(run_until([&] { return g_wram[0x10] == 1; }));
  EXPECT_EQ(iram(kIrqCount), 1);
  EXPECT_EQ(iram(kNmiCount), 1);
  EXPECT_EQ(iram(kTrapCount), 0);  // no request outlived its source
  EXPECT_EQ(sa1->core->sp, 0x00FF);
  EXPECT_TRUE(sa1_irq_pending(sa1));
  g_wram[0x20] = 1;
  ASSERT_TRUE(run_until([&] { return g_wram[0x11] == 1; }, 2));
  EXPECT_FALSE(sa1_irq_pending(sa1));
  // A few more frames change nothing.
  for (int i = 0; i < 3; i++) runtime_run_frame(0);
  EXPECT_EQ(iram(kIrqCount), 1);
  EXPECT_EQ(iram(kNmiCount), 1);
  EXPECT_EQ(iram(kTrapCount), 0);
  EXPECT_EQ(sa1->core->sp, 0x00FF);
}

constexpr u64 kFrameStepsBound = 357368 / 2 + 1000;  // a step takes 2 master cycles at least

TEST_F(Handshake, RoundTripMidHandshakeResumesAndTheClockStaysBounded) {
  ASSERT_TRUE(run_until([&] { return iram(kIrqCount) == 1; }));
  ASSERT_EQ(iram(kNmiCount), 0);  // the main CPU waits before the NMI
  std::vector<u8> image(savestate_save_memory(nullptr, 0));
  ASSERT_EQ(savestate_save_memory(image.data(), image.size()), image.size());
  const u64 saved_count = sa1->instruction_count;
  g_wram[0x20] = 1;
  ASSERT_TRUE(run_until([&] { return g_wram[0x11] == 1; }));
  for (int i = 0; i < 2; i++) runtime_run_frame(0);
  const std::vector<u8> straight = snapshot();

  // The clock ran on well past the saved SA-1 time; the next frame still
  // runs about one frame of SA-1 steps.
  ASSERT_TRUE(savestate_load_memory(image.data(), image.size()));
  EXPECT_EQ(iram(kIrqCount), 1);
  EXPECT_EQ(iram(kNmiCount), 0);
  EXPECT_EQ(sa1->instruction_count, saved_count);
  runtime_run_frame(0);
  EXPECT_LE(sa1->instruction_count - saved_count, kFrameStepsBound);
  g_wram[0x20] = 1;
  ASSERT_TRUE(run_until([&] { return g_wram[0x11] == 1; }));
  for (int i = 0; i < 2; i++) runtime_run_frame(0);
  EXPECT_EQ(snapshot(), straight);
}

TEST_F(Handshake, ResetLateInTheRunRunsBoundedAndRestartsTheProtocol) {
  ASSERT_TRUE(run_until([&] { return iram(kNmiCount) == 1; }));
  g_cpu.master_cycles = g_cpu.coproc_clock = 100000000000ull;
  runtime_reset(0);
  EXPECT_EQ(iram(kIrqCount), 0);  // I-RAM cleared with the chip
  // The main CPU releases the SA-1 again from its first NMI.
  for (int frame = 0; frame < 3; frame++) {
    const u64 before = sa1->instruction_count;
    runtime_run_frame(0);
    EXPECT_LE(sa1->instruction_count - before, kFrameStepsBound) << frame;
  }
  EXPECT_GT(sa1->instruction_count, 0u);
  EXPECT_GE(sa1->master_time, 100000000000ull);
  ASSERT_TRUE(run_until([&] { return g_wram[0x10] == 1; }));
  EXPECT_EQ(iram(kIrqCount), 1);
  EXPECT_EQ(iram(kNmiCount), 1);
  EXPECT_EQ(iram(kTrapCount), 0);
}

}  // namespace

// --- The core on its own board ------------------------------------------------

namespace {

struct CostRecord {
  u8 processor;
  u32 pc;
  u8 mx, e;
  u32 cycles;
};
std::vector<CostRecord> g_costs;
const i8 kCoverageOn = 1;
void note_cost(u8 processor, u32 pc, u8 mx, u8 e, u32 cycles) { g_costs.push_back({processor, pc, mx, e, cycles}); }

// A board whose SA-1 left reset at $00:8100, with code placed there.
struct RunningBoard : Board {
  explicit RunningBoard(const std::vector<u8>& code) {
    std::copy(code.begin(), code.end(), rom.begin() + 0x100);
    cpu(0x2203, 0x00);
    cpu(0x2204, 0x81);
    cpu(0x2200, 0x00);
    sub(0x222A, 0xFF);  // the stack lives in I-RAM
    sa1_catch_up(sa1, 0);  // adopts the clock
  }
};

TEST(Sa1Core, StepsCostTwiceTheirCyclesAndWaitsAndReportAsProcessorOne) {
  // NOP; LDA $6000 (BW-RAM: one wait); NOP; BRA back to the start.
  RunningBoard b({0xEA, 0xAD, 0x00, 0x60, 0xEA, 0x80, 0xF9});
  ASSERT_NE(b.sa1->core, nullptr);
  EXPECT_EQ(b.sa1->core->pc, 0x8100);
  EXPECT_EQ(b.sa1->core->pb, 0);
  const ConsoleHooks saved = g_console_hooks;
  g_console_hooks.coverage_enabled = &kCoverageOn;
  g_console_hooks.coverage_record_cost = note_cost;
  g_costs.clear();
  sa1_catch_up(b.sa1, 1);
  EXPECT_EQ(b.sa1->master_time, 4u);  // NOP: 2 cycles
  sa1_catch_up(b.sa1, 5);
  EXPECT_EQ(b.sa1->master_time, 14u);  // LDA abs: 4 cycles + 1 wait
  // With the main CPU in the ROM area every ROM byte the SA-1 fetches waits.
  sa1_set_cpu_address(b.sa1, 0x00C000);
  sa1_catch_up(b.sa1, 15);
  EXPECT_EQ(b.sa1->master_time, 20u);  // NOP: 2 cycles + 1 wait
  g_console_hooks = saved;
  ASSERT_EQ(g_costs.size(), 3u);
  const u32 pcs[] = {0x008100, 0x008101, 0x008104};
  const u32 cycles[] = {2, 4, 2};
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(g_costs[i].processor, 1);
    EXPECT_EQ(g_costs[i].pc, pcs[i]);
    EXPECT_EQ(g_costs[i].mx, 3);  // emulation mode after the restart
    EXPECT_EQ(g_costs[i].e, 1);
    EXPECT_EQ(g_costs[i].cycles, cycles[i]);
  }
  EXPECT_EQ(b.sa1->instruction_count, 3u);
}

// What the compiled-function hook was handed, call by call.
std::vector<Sa1CompiledCall> g_compiled_calls;
int note_compiled_call(void* ctx, const Sa1CompiledCall* call) {
  EXPECT_EQ(ctx, &g_compiled_calls);
  g_compiled_calls.push_back(*call);
  return 1;  // not looked at
}

TEST(Sa1Core, CompiledFunctionHookSeesListedAddressesOnlyWhenAnInstructionRuns) {
  // $8100 LDX #$5A; $8102 WAI; $8103 NOP; $8104 BRA $8103.
  RunningBoard b({0xA2, 0x5A, 0xCB, 0xEA, 0x80, 0xFD});
  b.sub(0x220A, 0x80);  // SA-1 IRQ enabled; the core keeps I set
  b.sa1->hook_fn = note_compiled_call;
  b.sa1->hook_ctx = &g_compiled_calls;
  // Listed twice: one call a step. After the 0 nothing is compared.
  const u32 listed[kSa1HookAddresses] = {0x008102, 0x008103, 0x008102, 0};
  memcpy(b.sa1->hook_addresses, listed, sizeof listed);
  g_compiled_calls.clear();
  sa1_catch_up(b.sa1, 1);  // LDX: not listed
  EXPECT_TRUE(g_compiled_calls.empty());
  const u64 before_wai = b.sa1->master_time;
  // The WAI is called at its address; then the core waits at $8103, listed,
  // and nothing is called however long it waits.
  sa1_catch_up(b.sa1, 5000);
  ASSERT_EQ(g_compiled_calls.size(), 1u);
  const Sa1CompiledCall& c = g_compiled_calls[0];
  EXPECT_EQ(c.pc24, 0x008102u);
  EXPECT_EQ(c.master_time, before_wai);
  EXPECT_EQ(c.iram, b.sa1->iram);
  EXPECT_EQ(c.iram_size, kSa1IramSize);
  EXPECT_EQ(c.bwram, b.bwram.data());
  EXPECT_EQ(c.bwram_size, b.bwram.size());
  EXPECT_EQ(c.x, 0x5A);
  EXPECT_EQ(b.sa1->hook_calls, 1u);
  // An IRQ request ends the wait without being taken (I is set): the NOP
  // runs and is called, the BRA is not, and the result changes nothing.
  b.cpu(0x2200, 0x80);
  sa1_catch_up(b.sa1, 5000 + 24);
  ASSERT_GE(g_compiled_calls.size(), 3u);
  for (size_t i = 1; i < g_compiled_calls.size(); i++) EXPECT_EQ(g_compiled_calls[i].pc24, 0x008103u) << i;
  EXPECT_EQ(b.sa1->hook_calls, g_compiled_calls.size());
  EXPECT_TRUE(b.sa1->core->pc == 0x8103 || b.sa1->core->pc == 0x8104) << b.sa1->core->pc;
  // Reset and a state load keep the hook.
  std::vector<u8> block(kSa1StateSize);
  StateHandler save = state_mem_handler(block.data(), block.size(), true);
  sa1_handle_state(b.sa1, &save);
  sa1_reset(b.sa1);
  StateHandler load = state_mem_handler(block.data(), block.size(), false);
  sa1_handle_state(b.sa1, &load);
  EXPECT_EQ(b.sa1->hook_fn, note_compiled_call);
  EXPECT_EQ(b.sa1->hook_addresses[1], 0x008103u);
  EXPECT_EQ(b.sa1->hook_calls, g_compiled_calls.size());
}

TEST(Sa1Core, CompiledFunctionHookListEndsAtItsFirstZero) {
  // $8100 NOP; $8101 BRA $8100. The BRA is listed only after the 0.
  RunningBoard b({0xEA, 0x80, 0xFD});
  b.sa1->hook_fn = note_compiled_call;
  b.sa1->hook_ctx = &g_compiled_calls;
  const u32 listed[kSa1HookAddresses] = {0x008100, 0, 0x008101, 0};
  memcpy(b.sa1->hook_addresses, listed, sizeof listed);
  g_compiled_calls.clear();
  sa1_catch_up(b.sa1, 200);
  ASSERT_FALSE(g_compiled_calls.empty());
  for (const Sa1CompiledCall& c : g_compiled_calls) EXPECT_EQ(c.pc24, 0x008100u);
}

TEST(Sa1Core, NmiIsTakenOnceOnItsEdgeAndIrqFollowsItsSource) {
  // $8100: CLC; XCE; CLI; BRA *. NMI handler at $8110 never acknowledges:
  // BRA *. IRQ handler at $8120: acknowledge the SA-1 IRQ flag, RTI.
  std::vector<u8> code(0x30, 0xEA);
  const u8 start[] = {0x18, 0xFB, 0x58, 0x80, 0xFE};
  std::copy(std::begin(start), std::end(start), code.begin());
  code[0x10] = 0x80;
  code[0x11] = 0xFE;
  const u8 irq[] = {0xA9, 0x80, 0x8D, 0x0B, 0x22, 0x40};
  std::copy(std::begin(irq), std::end(irq), code.begin() + 0x20);
  RunningBoard b(code);
  b.cpu(0x2205, 0x10);
  b.cpu(0x2206, 0x81);
  b.cpu(0x2207, 0x20);
  b.cpu(0x2208, 0x81);
  b.sub(0x220A, 0x80);  // SA-1 IRQ only
  u64 t = 0;
  auto run = [&](u64 cycles) { sa1_catch_up(b.sa1, t += cycles); };
  run(200);
  const u16 s0 = b.sa1->core->sp;
  // The IRQ is taken, acknowledged and not taken again through the ROM.
  b.cpu(0x2200, 0x80);
  run(2000);
  EXPECT_EQ(b.sa1->regs[kSa1RegSa1IrqFlag], 0);
  EXPECT_EQ(b.sa1->core->sp, s0);
  EXPECT_EQ(b.sa1->core->pc & 0xFFF0, 0x8100);  // back in the idle loop
  EXPECT_EQ(b.sa1->core->irq_wanted, 0);
  // NMI flag raised while disabled: nothing; enabling it is the edge.
  b.cpu(0x2200, 0x10);
  run(2000);
  EXPECT_EQ(b.sa1->core->sp, s0);
  b.sub(0x220A, 0x90);
  run(20000);
  EXPECT_EQ(b.sa1->core->sp, static_cast<u16>(s0 - 4));  // entered once, not over and over
  EXPECT_EQ(b.sa1->core->pc, 0x8110);
  // Another request while the flag stays set is no new edge; after the
  // acknowledge it is.
  b.cpu(0x2200, 0x10);
  run(2000);
  EXPECT_EQ(b.sa1->core->sp, static_cast<u16>(s0 - 4));
  b.sub(0x220B, 0x10);
  b.cpu(0x2200, 0x10);
  run(2000);
  EXPECT_EQ(b.sa1->core->sp, static_cast<u16>(s0 - 8));
}

}  // namespace
