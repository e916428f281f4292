// The public SPC700 test programs, run on the 65816 core over a minimal LoROM
// machine with the sound unit on its ports. Each program uploads SPC700 code
// through the boot ROM, lets it compute results, reads them back through the
// ports and prints "PASS" or "FAIL" from one string in its ROM; the machine
// counts the CPU's reads of each word. Nothing is drawn, and the programs do
// not notice.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "apu_rig.h"
#include "console/apu_sched.h"
#include "runtime/interp_cpu.h"
#include "support/test_roms.h"

namespace {

constexpr u64 kMasterPerCpuCycle = 8;  // a CPU cycle is 6 to 12 master cycles
constexpr u64 kMasterPerHalfFrame = 357368 / 2;

struct SoundLoRom {
  std::vector<u8> rom;
  std::vector<u8> wram = std::vector<u8>(0x20000);
  Apu* apu = nullptr;
  f64 apu_owed = 0;  // APU cycles the guest time has earned and not yet run
  u32 fail_offset = 0, pass_offset = 0;
  int fails = 0, passes = 0;
  u8 open_bus = 0;
  u8 nmi_flag = 0, nmi_enable = 0;
  bool vblank = false;

  void run_apu() {
    const u64 n = static_cast<u64>(apu_owed);
    apu_run_cycles(apu, n);
    apu_owed -= static_cast<f64>(n);
  }

  u8 rom_byte(u32 bank, u32 offset) {
    const u32 index = static_cast<u32>(((bank & 0x7F) * 0x8000 + (offset & 0x7FFF)) % rom.size());
    if (index == fail_offset) fails++;
    if (index == pass_offset) passes++;
    return rom[index];
  }

  u8 read(u32 address) {
    const u32 bank = address >> 16, offset = address & 0xFFFF;
    if (bank == 0x7E || bank == 0x7F) return wram[address - 0x7E0000];
    if ((bank & 0x40) == 0 && offset < 0x8000) {
      if (offset < 0x2000) return wram[offset];
      if (offset >= 0x2140 && offset <= 0x217F) {
        run_apu();
        return apu->spc_to_cpu[offset & 3];
      }
      if (offset == 0x4210) {
        const u8 v = static_cast<u8>(nmi_flag | (open_bus & 0x70) | 0x02);
        nmi_flag = 0;
        return v;
      }
      if (offset == 0x4212) return vblank ? 0x80 : 0x00;
      return open_bus;
    }
    return rom_byte(bank, offset);
  }

  void write(u32 address, u8 value) {
    const u32 bank = address >> 16, offset = address & 0xFFFF;
    if (bank == 0x7E || bank == 0x7F) {
      wram[address - 0x7E0000] = value;
    } else if ((bank & 0x40) == 0 && offset < 0x2000) {
      wram[offset] = value;
    } else if ((bank & 0x40) == 0 && offset >= 0x2140 && offset <= 0x217F) {
      run_apu();
      apu_write_port_now(apu, static_cast<u8>(offset & 3), value);
    } else if ((bank & 0x40) == 0 && offset == 0x4200) {
      nmi_enable = value & 0x80;
    }
  }

  static u8 read8(void* ctx, u32 a) {
    auto* m = static_cast<SoundLoRom*>(ctx);
    return m->open_bus = m->read(a);
  }
  static void write8(void* ctx, u32 a, u8 v) { static_cast<SoundLoRom*>(ctx)->write(a, v); }
};

// True when the instruction at PB:PC jumps to itself (the programs end so).
bool at_final_loop(const SoundLoRom& m, const InterpCpu& c) {
  if (c.pc < 0x8000) return false;
  auto byte = [&](u32 offset) { return m.rom[((c.pb & 0x7F) * 0x8000 + ((c.pc + offset) & 0x7FFF)) % m.rom.size()]; };
  const u8 op = byte(0);
  return (op == 0x80 && byte(1) == 0xFE) || (op == 0x4C && static_cast<u16>(byte(1) | byte(2) << 8) == c.pc);
}

struct KromCase {
  const char* name;
  int passes;  // result lines of the program: two per opcode
};

void PrintTo(const KromCase& c, std::ostream* os) { *os << c.name; }

class SpcKromPrograms : public ::testing::TestWithParam<KromCase> {};

TEST_P(SpcKromPrograms, EveryResultPasses) {
  REQUIRE_TEST_ROMS(dir);
  const std::string name = GetParam().name;
  const std::string path = dir + "/krom/CPUTest/SPC700/" + name + "/SPC700" + name + ".sfc";
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr) << path;
  ApuRig unit;
  SoundLoRom m;
  m.apu = unit.apu;
  m.rom.resize(1 << 20);
  m.rom.resize(std::fread(m.rom.data(), 1, m.rom.size(), f));
  std::fclose(f);
  ASSERT_GE(m.rom.size(), 0x8000u);
  const std::string text(m.rom.begin(), m.rom.end());
  const size_t words = text.find("FAILPASS");
  ASSERT_NE(words, std::string::npos);
  m.fail_offset = static_cast<u32>(words);
  m.pass_offset = static_cast<u32>(words) + 4;

  InterpCpu* c = cpu_new(&m, SoundLoRom::read8, SoundLoRom::write8);
  ASSERT_NE(c, nullptr);
  cpu_reset(c);
  u64 master = 0, next_edge = kMasterPerHalfFrame;
  bool finished = false;
  for (u64 step = 0; step < 40'000'000 && m.fails == 0 && !c->stopped; step++) {
    if (at_final_loop(m, *c)) {
      finished = true;
      break;
    }
    const u64 cycles = static_cast<u64>(cpu_run_opcode(c)) * kMasterPerCpuCycle;
    master += cycles;
    m.apu_owed += static_cast<f64>(cycles) * kApuCyclesPerMaster;
    if (master >= next_edge) {
      next_edge += kMasterPerHalfFrame;
      m.run_apu();
      m.vblank = !m.vblank;
      if (m.vblank) {
        m.nmi_flag = 0x80;
        if (m.nmi_enable) c->nmi_wanted = 1;
      }
    }
  }
  std::free(c);
  EXPECT_EQ(m.fails, 0);
  EXPECT_TRUE(finished) << "the program did not reach its end";
  EXPECT_EQ(m.passes, GetParam().passes);
}

INSTANTIATE_TEST_SUITE_P(CpuTest, SpcKromPrograms,
                         ::testing::Values(KromCase{"ADC", 26}, KromCase{"AND", 28}, KromCase{"DEC", 14},
                                           KromCase{"EOR", 26}, KromCase{"INC", 14}, KromCase{"ORA", 28},
                                           KromCase{"SBC", 26}),
                         [](const ::testing::TestParamInfo<KromCase>& info) { return std::string(info.param.name); });

}  // namespace
