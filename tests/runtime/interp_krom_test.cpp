// The public CPU test programs, run on the bare core over a minimal LoROM
// machine: work RAM, the ROM, and the two status registers the programs poll
// while they wait for vertical blank. Every program compares its results with
// a table and prints "PASS" or "FAIL" from one string in its ROM; the machine
// counts the CPU's reads of each word. Picture registers are ignored, so
// nothing is drawn, and the programs do not notice.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/interp_cpu.h"
#include "support/test_roms.h"

namespace {

// About half a frame in CPU cycles (a CPU cycle is 6 to 12 master cycles).
constexpr u64 kCyclesPerHalfFrame = 357368 / 12;

struct BareLoRom {
  std::vector<u8> rom;
  std::vector<u8> wram = std::vector<u8>(0x20000);
  u32 fail_offset = 0, pass_offset = 0;
  int fails = 0, passes = 0;
  u8 open_bus = 0;
  u8 nmi_flag = 0;  // $4210 bit 7
  u8 nmi_enable = 0;
  bool vblank = false;

  u8 rom_byte(u32 bank, u32 offset) {
    u32 index = (u32)(((bank & 0x7F) * 0x8000 + (offset & 0x7FFF)) % rom.size());
    if (index == fail_offset) fails++;
    if (index == pass_offset) passes++;
    return rom[index];
  }

  u8 read(u32 address) {
    u32 bank = address >> 16, offset = address & 0xFFFF;
    if (bank == 0x7E || bank == 0x7F) return wram[address - 0x7E0000];
    if ((bank & 0x40) == 0 && offset < 0x8000) {
      if (offset < 0x2000) return wram[offset];
      if (offset == 0x4210) {  // bits 4-6 are open bus; the PHL program relies on it
        u8 v = (u8)(nmi_flag | (open_bus & 0x70) | 0x02);
        nmi_flag = 0;
        return v;
      }
      if (offset == 0x4212) return vblank ? 0x80 : 0x00;
      return open_bus;
    }
    return rom_byte(bank, offset);
  }

  void write(u32 address, u8 value) {
    u32 bank = address >> 16, offset = address & 0xFFFF;
    if (bank == 0x7E || bank == 0x7F) {
      wram[address - 0x7E0000] = value;
    } else if ((bank & 0x40) == 0 && offset < 0x2000) {
      wram[offset] = value;
    } else if ((bank & 0x40) == 0 && offset == 0x4200) {
      nmi_enable = value & 0x80;
    }
  }

  static u8 read8(void* ctx, u32 a) {
    auto* m = static_cast<BareLoRom*>(ctx);
    return m->open_bus = m->read(a);
  }
  static void write8(void* ctx, u32 a, u8 v) { static_cast<BareLoRom*>(ctx)->write(a, v); }
};

// True when the instruction at PB:PC jumps to itself (the programs end so).
// Reads the ROM directly, so that the check is not counted as a CPU read.
bool at_final_loop(const BareLoRom& m, const InterpCpu& c) {
  if (c.pc < 0x8000) return false;
  auto byte = [&](u32 offset) {
    return m.rom[((c.pb & 0x7F) * 0x8000 + ((c.pc + offset) & 0x7FFF)) % m.rom.size()];
  };
  u8 op = byte(0);
  return (op == 0x80 && byte(1) == 0xFE) || (op == 0x4C && (u16)(byte(1) | byte(2) << 8) == c.pc);
}

struct KromCase {
  const char* name;
  int passes;  // result lines of the program
};

TEST(InterpKromPrograms, EveryCpuTestPasses) {
  REQUIRE_TEST_ROMS(dir);
  // MSC stops with STP and asks for a reset to show its last result.
  const KromCase cases[] = {{"ADC", 120}, {"AND", 60}, {"ASL", 20}, {"BIT", 36}, {"BRA", 10}, {"CMP", 84},
                            {"DEC", 28},  {"EOR", 60}, {"INC", 28}, {"JMP", 8},  {"LDR", 100}, {"LSR", 20},
                            {"MOV", 8},   {"MSC", 6},  {"ORA", 60}, {"PHL", 38}, {"PSR", 9},   {"RET", 3},
                            {"ROL", 20},  {"ROR", 20}, {"SBC", 120}, {"STR", 48}, {"TRN", 71}};
  for (const KromCase& k : cases) {
    SCOPED_TRACE(k.name);
    std::string path = dir + "/krom/CPUTest/CPU/" + k.name + "/CPU" + k.name + ".sfc";
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << path;
    BareLoRom m;
    m.rom.resize(1 << 20);
    m.rom.resize(fread(m.rom.data(), 1, m.rom.size(), f));
    fclose(f);
    ASSERT_GE(m.rom.size(), 0x8000u);
    std::string text(m.rom.begin(), m.rom.end());
    size_t words = text.find("FAILPASS");
    ASSERT_NE(words, std::string::npos);
    m.fail_offset = (u32)words;
    m.pass_offset = (u32)words + 4;

    InterpCpu* c = cpu_new(&m, BareLoRom::read8, BareLoRom::write8);
    ASSERT_NE(c, nullptr);
    cpu_reset(c);
    u64 cycles = 0, next_edge = kCyclesPerHalfFrame;
    int resets = 0;
    bool finished = false;
    for (u64 step = 0; step < 20'000'000 && m.fails == 0; step++) {
      if (c->stopped) {
        if (resets++) break;
        cpu_reset(c);
      }
      if (at_final_loop(m, *c)) {
        finished = true;
        break;
      }
      cycles += (u64)cpu_run_opcode(c);
      if (cycles >= next_edge) {
        next_edge += kCyclesPerHalfFrame;
        m.vblank = !m.vblank;
        if (m.vblank) {
          m.nmi_flag = 0x80;
          if (m.nmi_enable) c->nmi_wanted = 1;
        }
      }
    }
    free(c);
    EXPECT_EQ(m.fails, 0);
    EXPECT_TRUE(m.fails || finished || resets > 1) << "the program did not reach its end";
    EXPECT_EQ(m.passes, k.passes);
  }
}

}  // namespace
