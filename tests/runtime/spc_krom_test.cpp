// The public SPC700 test programs, run on the 65816 core over a minimal LoROM
// machine with the sound unit on its ports. Each program uploads SPC700 code
// through the boot ROM, lets it compute results, reads them back through the
// ports and prints "PASS" or "FAIL" from one string in its ROM.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "console/apu_rig.h"
#include "console/apu_sched.h"
#include "runtime/interp_cpu.h"
#include "support/krom_lorom.h"
#include "support/test_roms.h"

namespace {

constexpr u64 kMasterPerCpuCycle = 8;  // a CPU cycle is 6 to 12 master cycles
constexpr u64 kMasterPerHalfFrame = 357368 / 2;

// The sound unit behind the ports, run up to the guest time before each
// port access.
struct SoundPorts {
  Apu* apu = nullptr;
  f64 owed = 0;  // APU cycles the guest time has earned and not yet run

  void run() {
    const u64 n = static_cast<u64>(owed);
    apu_run_cycles(apu, n);
    owed -= static_cast<f64>(n);
  }
  static u8 read(void* ctx, u8 port) {
    auto* p = static_cast<SoundPorts*>(ctx);
    p->run();
    return p->apu->spc_to_cpu[port];
  }
  static void write(void* ctx, u8 port, u8 value) {
    auto* p = static_cast<SoundPorts*>(ctx);
    p->run();
    apu_write_port_now(p->apu, port, value);
  }
};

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
  ApuRig unit;
  SoundPorts ports;
  ports.apu = unit.apu;
  KromLoRom m;
  m.port_ctx = &ports;
  m.port_read = SoundPorts::read;
  m.port_write = SoundPorts::write;
  ASSERT_TRUE(m.load(path)) << path;

  InterpCpu* c = cpu_new(&m, KromLoRom::read8, KromLoRom::write8);
  ASSERT_NE(c, nullptr);
  cpu_reset(c);
  u64 master = 0, next_edge = kMasterPerHalfFrame;
  bool finished = false;
  for (u64 step = 0; step < 40'000'000 && m.fails == 0 && !c->stopped; step++) {
    if (m.at_final_loop(*c)) {
      finished = true;
      break;
    }
    const u64 cycles = static_cast<u64>(cpu_run_opcode(c)) * kMasterPerCpuCycle;
    master += cycles;
    ports.owed += static_cast<f64>(cycles) * kApuCyclesPerMaster;
    if (master >= next_edge) {
      next_edge += kMasterPerHalfFrame;
      ports.run();
      m.half_frame(c);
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
