// The public CPU test programs, run on the bare core over a minimal LoROM
// machine. Every program compares its results with a table and prints "PASS"
// or "FAIL" from one string in its ROM.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "runtime/interp_cpu.h"
#include "support/krom_lorom.h"
#include "support/test_roms.h"

namespace {

// About half a frame in CPU cycles (a CPU cycle is 6 to 12 master cycles).
constexpr u64 kCyclesPerHalfFrame = 357368 / 12;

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
    KromLoRom m;
    ASSERT_TRUE(m.load(path)) << path;

    InterpCpu* c = cpu_new(&m, KromLoRom::read8, KromLoRom::write8);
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
      if (m.at_final_loop(*c)) {
        finished = true;
        break;
      }
      cycles += (u64)cpu_run_opcode(c);
      if (cycles >= next_edge) {
        next_edge += kCyclesPerHalfFrame;
        m.half_frame(c);
      }
    }
    free(c);
    EXPECT_EQ(m.fails, 0);
    EXPECT_TRUE(m.fails || finished || resets > 1) << "the program did not reach its end";
    EXPECT_EQ(m.passes, k.passes);
  }
}

}  // namespace
