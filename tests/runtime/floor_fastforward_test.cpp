#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "console/apu.h"
#include "console/apu_sched.h"
#include "console/dma.h"
#include "console/ppu.h"
#include "console/snes.h"
#include "console/spc.h"
#include "runtime/floor.h"
#include "runtime/floor_internal.h"
#include "runtime/frame_runner.h"
#include "support/asm65816.h"
#include "support/child_process.h"
#include "support/runtime_fixture.h"
#include "support/temp_dir.h"

namespace {

// The vertical-blank fast-forward reports every visit and every jump.
[[maybe_unused]] const int kVffLogSet = setenv("VANTOR_VFF_LOG", "1", 1);
// Every run here holds the fast quiescence detector to the reference one:
// a step where the two disagree ends the test program.
[[maybe_unused]] const int kQuiescenceVerifySet = setenv("VANTOR_QUIESCENCE_VERIFY", "1", 1);

// The idle loop every test here uses (its code is checked once per process):
//   $8000 NOP; $8001 LDA $10; $8003 BEQ $8001; $8005 WAI
constexpr u16 kIdleVtime = 100;

InterpTitleTuning idle_tuning(u16 vtime) {
  InterpTitleTuning t{};
  t.idle_present = 1;
  t.idle_bank = 0x00;
  t.idle_load = 0x8001;
  t.idle_branch = 0x8003;
  t.idle_dp = 0x10;
  t.idle_vtime = vtime;
  t.idle_code[0] = 0xA5;
  t.idle_code[1] = 0x10;
  t.idle_code[2] = 0xF0;
  t.idle_code[3] = 0xFC;
  t.c2watch_lo = 1;  // no C2WATCH window
  return t;
}

struct FastForward : testing::Test {
  RomSpec spec;

  void load(const Asm& code, u64 clock_offset = 0) {
    std::vector<u8> image = build_rom(spec);
    rom_put(image, spec, (u16)code.origin, code.bytes);
    // A clock that is not a whole number of frames: after the reset the
    // beam's position no longer follows from the guest clock alone.
    g_cpu.master_cycles += clock_offset;
    ASSERT_NE(load_test_rom(image), nullptr);
    g_cpu.e = 0;
    g_cpu.m = g_cpu.x = 1;
    g_cpu.i = 0;
    g_cpu.D = 0;
    g_cpu.S = 0x1FF;
    g_snes->irq_flag = 0;
    g_snes->hirq_enable = g_snes->virq_enable = 0;
    interp_bridge_take_wai();
    interp_bridge_set_deadline(0);
    runtime_refresh_set(0, 0);
  }

  void load_idle_loop() {
    Asm a(0x8000);
    a.b({0xEA, 0xA5, 0x10, 0xF0, 0xFC, 0xCB});
    load(a);
    g_snes->virq_enable = 1;
    g_snes->vtime = kIdleVtime;
  }

  // Moves the beam to the start of a line with the guest clock.
  void beam_to_line(u32 line) {
    u64 distance = snes_cycles_to_line(g_snes, line);
    g_cpu.master_cycles += distance;
    snes_catch_up(g_snes, g_cpu.master_cycles);
    g_snes->irq_flag = 0;
    runtime_refresh_set(0, 0);
  }

  void TearDown() override {
    interp_set_title_tuning(nullptr);
    interp_bridge_set_deadline(0);
  }
};

// ---- Idle loop ----------------------------------------------------------------------

TEST_F(FastForward, IdleLoopWithANonzeroByteLeavesAfterOneLoadAndOneBranch) {
  load_idle_loop();
  beam_to_line(10);
  const InterpTitleTuning t = idle_tuning(kIdleVtime);
  interp_set_title_tuning(&t);
  g_wram[0x10] = 0x85;
  for (u32 k = 0; k < 8; ++k) interp_edge_record(0xFFFF00 + k, 0xFFFF00, kEdgeJump, 0x4C, 0);
  const u64 master = g_cpu.master_cycles, cycles = g_cpu.cpu_cycles;
  const u64 edges = interp_edge_count();

  EXPECT_EQ(interp_bridge_run_scheduled(&g_cpu, 0x008000), 1);
  EXPECT_EQ(interp_bridge_last_stop(), kStopWai);
  EXPECT_EQ(interp_bridge_resume_pc(), 0x008006u);
  // NOP 8+6, then the skipped load (18) and untaken branch (12), then WAI 8+2*6.
  EXPECT_EQ(g_cpu.master_cycles - master, 14u + 18u + 12u + 20u);
  EXPECT_EQ(g_cpu.cpu_cycles - cycles, 2u + 5u + 3u);
  EXPECT_EQ(g_cpu.A & 0xFF, 0x85);
  EXPECT_EQ(g_cpu.n, 1);
  EXPECT_EQ(g_cpu.z, 0);

  // The entry, then the jump from the NOP over the skipped loop.
  ASSERT_EQ(interp_edge_count(), edges + 2);
  const InterpEdgeRecord* e = interp_edge_at(edges + 1);
  EXPECT_EQ(e->kind, kEdgeExternal);
  EXPECT_EQ(e->from, 0x008000u);
  EXPECT_EQ(e->to, 0x008005u);
  EXPECT_EQ(e->opcode, 0xEA);
}

TEST_F(FastForward, IdleLoopStopsWhenTheVirqArrives) {
  // The IRQ lands in the load or in the taken branch depending on the phase;
  // after a load the resume address is the branch, after a branch the load.
  bool after_load = false, after_branch = false;
  for (u64 phase = 0; phase < 36; phase += 6) {
    load_idle_loop();
    beam_to_line(kIdleVtime - 2);
    g_cpu.master_cycles += phase;
    snes_catch_up(g_snes, g_cpu.master_cycles);
    runtime_refresh_set(0, 0);
    const InterpTitleTuning t = idle_tuning(kIdleVtime);
    interp_set_title_tuning(&t);
    g_wram[0x10] = 0;
    g_cpu.A = 0x00FF;
    const u64 cycles = g_cpu.cpu_cycles;

    EXPECT_EQ(interp_bridge_run_scheduled(&g_cpu, 0x008001), 1);
    EXPECT_EQ(interp_bridge_last_stop(), kStopIdleIrq);
    EXPECT_TRUE(g_snes->irq_flag);
    EXPECT_EQ(g_cpu.A & 0xFF, 0);
    EXPECT_EQ(g_cpu.z, 1);
    const u64 spent = g_cpu.cpu_cycles - cycles;
    if (interp_bridge_resume_pc() == 0x008003u) {
      after_load = true;
      EXPECT_EQ(spent % 6, 3u) << "phase " << phase;
    } else {
      EXPECT_EQ(interp_bridge_resume_pc(), 0x008001u) << "phase " << phase;
      after_branch = true;
      EXPECT_EQ(spent % 6, 0u) << "phase " << phase;
    }
    g_snes->irq_flag = 0;
  }
  EXPECT_TRUE(after_load);
  EXPECT_TRUE(after_branch);
}

TEST_F(FastForward, IdleLoopIsInterpretedUnlessEveryConditionHolds) {
  struct Case {
    const char* what;
    u8 m;
    u16 d;
    u16 vtime;
    int stop;
  } cases[] = {
      {"all conditions", 1, 0, kIdleVtime, kStopIdleDeadline},
      {"16-bit accumulator", 0, 0, kIdleVtime, kStopDeadline},
      {"direct page not 0", 1, 0x100, kIdleVtime, kStopDeadline},
      {"another V-IRQ line", 1, 0, kIdleVtime + 1, kStopDeadline},
  };
  for (const Case& c : cases) {
    load_idle_loop();
    beam_to_line(10);
    const InterpTitleTuning t = idle_tuning(c.vtime);
    interp_set_title_tuning(&t);
    g_wram[0x10] = 0;
    g_wram[0x110] = 0;
    g_wram[0x111] = 0;
    g_cpu.m = c.m;
    g_cpu.D = c.d;
    interp_bridge_set_deadline(g_cpu.master_cycles + 3000);
    interp_bridge_run_scheduled(&g_cpu, 0x008000);
    interp_bridge_set_deadline(0);
    EXPECT_EQ(interp_bridge_last_stop(), c.stop) << c.what;
  }
}

// ---- Quiescence -----------------------------------------------------------------------

TEST_F(FastForward, LoopsWithoutEffectStopAsQuiescent) {
  // BRA *: the state first repeats at step 1, is matched from step 2 on
  // against entry 1, and the third sighting comes once entry 0 holds step 64.
  Asm spin(0x8000);
  spin.branch(0x80, 0x8000);
  load(spin);
  u64 cycles = g_cpu.cpu_cycles;
  EXPECT_EQ(interp_bridge_run_scheduled(&g_cpu, 0x008000), 1);
  EXPECT_EQ(interp_bridge_last_stop(), kStopQuiescent);
  EXPECT_EQ(interp_bridge_resume_pc(), 0x008000u);
  EXPECT_EQ(g_cpu.cpu_cycles - cycles, 65u * 3u);

  // LDA $7E2000; BEQ back: the load's state repeats every two steps and is
  // caught at step 66, after 33 loads (5 cycles) and 33 taken branches (3).
  Asm poll(0x8000);
  poll.op_l(0xAF, 0x7E2000).branch(0xF0, 0x8000);
  load(poll);
  g_wram[0x2000] = 0;
  cycles = g_cpu.cpu_cycles;
  EXPECT_EQ(interp_bridge_run_scheduled(&g_cpu, 0x008000), 1);
  EXPECT_EQ(interp_bridge_last_stop(), kStopQuiescent);
  EXPECT_EQ(interp_bridge_resume_pc(), 0x008000u);
  EXPECT_EQ(g_cpu.cpu_cycles - cycles, 33u * (5u + 3u));

  // LDA $4212 once, then BRA *: the volatile read ends the load's chances
  // and restarts the count, and the spin is caught as the bare one is, one
  // step later: the load (4 cycles) and 64 branches.
  Asm settle(0x8000);
  settle.op_w(0xAD, 0x4212).branch(0x80, 0x8003);
  load(settle);
  cycles = g_cpu.cpu_cycles;
  EXPECT_EQ(interp_bridge_run_scheduled(&g_cpu, 0x008000), 1);
  EXPECT_EQ(interp_bridge_last_stop(), kStopQuiescent);
  EXPECT_EQ(interp_bridge_resume_pc(), 0x008003u);
  EXPECT_EQ(g_cpu.cpu_cycles - cycles, 4u + 64u * 3u);

  // BRA $8040 and BRA $8000: two states whose program counters share their
  // low bits are told apart, and each chain runs as a lone spin's does: the
  // one at $8000 is caught at step 66, once entry 0 holds step 64.
  Asm hop(0x8000);
  hop.bytes.assign(0x42, 0xEA);
  hop.bytes[0] = 0x80;
  hop.bytes[1] = 0x3E;
  hop.bytes[0x40] = 0x80;
  hop.bytes[0x41] = 0xBE;
  load(hop);
  cycles = g_cpu.cpu_cycles;
  EXPECT_EQ(interp_bridge_run_scheduled(&g_cpu, 0x008000), 1);
  EXPECT_EQ(interp_bridge_last_stop(), kStopQuiescent);
  EXPECT_EQ(interp_bridge_resume_pc(), 0x008000u);
  EXPECT_EQ(g_cpu.cpu_cycles - cycles, 66u * 3u);

  // NOP x4; BRA back: five steps a pass, so each history slot comes round
  // under another program counter and leaves its old bucket behind. The
  // $8001 state is caught at step 66 (thirteen passes of 11 cycles and a
  // NOP); a search that gave up at a slot since moved would miss the match
  // there and first stop three steps later, at $8004.
  Asm five(0x8000);
  five.b({0xEA, 0xEA, 0xEA, 0xEA, 0x80, 0xFA});
  load(five);
  cycles = g_cpu.cpu_cycles;
  EXPECT_EQ(interp_bridge_run_scheduled(&g_cpu, 0x008000), 1);
  EXPECT_EQ(interp_bridge_last_stop(), kStopQuiescent);
  EXPECT_EQ(interp_bridge_resume_pc(), 0x008001u);
  EXPECT_EQ(g_cpu.cpu_cycles - cycles, 13u * 11u + 2u);
}

// $8000: NOP x14; BVS $8014; SEP #$40; BRA $8000; $8014: CLV; BMI $801B;
// SEP #$80; BRA $8000; $801B: REP #$80; BRA $8000.
std::vector<u8> counting_flags() {
  Asm a(0x8000);
  a.bytes.assign(14, 0xEA);
  a.branch(0x70, 0x8014).op_b(0xE2, 0x40).branch(0x80, 0x8000);
  a.b({0xB8}).branch(0x30, 0x801B).op_b(0xE2, 0x80).branch(0x80, 0x8000);
  a.op_b(0xC2, 0x80).branch(0x80, 0x8000);
  return a.bytes;
}

TEST_F(FastForward, LoopsThatReadTheBeamWriteOrCountInTheirFlagsAreNeverQuiescent) {
  struct Case {
    const char* what;
    std::vector<u8> code;
    int result = 1, stop = kStopDeadline;
  } cases[] = {
      {"LDA $4212; BRA", {0xAD, 0x12, 0x42, 0x80, 0xFB}},
      {"STA $7E2000; BRA", {0x8F, 0x00, 0x20, 0x7E, 0x80, 0xFA}},
      // Fourteen NOPs, then V and N count through four states, one a pass:
      // a state comes back only after 72 steps, beyond the history, so the
      // loop runs on to the step cap.
      {"NOPs and a count in the flags", counting_flags(), 0, kStopStepCap},
  };
  for (const Case& c : cases) {
    Asm a(0x8000);
    a.bytes = c.code;
    load(a);
    interp_bridge_set_deadline(g_cpu.master_cycles + 40000);
    EXPECT_EQ(interp_bridge_run_scheduled(&g_cpu, 0x008000), c.result) << c.what;
    interp_bridge_set_deadline(0);
    EXPECT_EQ(interp_bridge_last_stop(), c.stop) << c.what;
  }
}

// The detector on its own, step by step, on scripts whose cheap paths could
// go wrong unseen by the loops above: candidates that first appear after
// many steps without one, slots kept for other states between two sightings,
// the live entries emptied by either count, and a core byte next to the
// flags that is no part of the state.
TEST(Quiescence, FiresAtTheStepOfTheThirdSightingInAChain) {
  struct Step {
    u16 pc, a;
    u8 outside;  // the core byte above the flags
    bool write, volatile_read;  // before the step
    u8 v = 0;  // the overflow flag, one of the flags word's
  };
  struct Case {
    const char* what;
    Step (*step)(int k);
    int fires;  // the step that fires within 1000, or -1
  } cases[] = {
      {"a spin after 100 steps whose states never repeat",
       [](int k) { return k < 100 ? Step{(u16)(0x8000 + 3 * k), (u16)k, 0, false, false} : Step{0x9000, 0, 0, false, false}; },
       129},
      {"the spin's slot comes round under other buckets between its visits",
       [](int k) { return k % 5 == 0 ? Step{0x9000, 0, 0, false, false} : Step{(u16)(0xA000 + k), (u16)k, 0, false, false}; },
       70},
      {"a state seen again only after its slot was kept for another",
       [](int k) { return k % 65 == 1 ? Step{0x9000, 0, 0, false, false} : Step{(u16)(0xA000 + k), (u16)k, 0, false, false}; },
       -1},
      {"a write in the middle of a spin",
       [](int k) { return Step{(u16)(0x9000 + k % 3), 0, 0, k == 50, false}; }, 116},
      {"a volatile read in the middle of a spin",
       [](int k) { return Step{(u16)(0x9000 + k % 3), 0, 0, false, k == 64}; }, 130},
      {"a write and a volatile read on alternate passes",
       [](int k) { return Step{(u16)(0x9000 + k % 3), 0, 0, k % 6 == 2, k % 6 == 5}; }, -1},
      {"the byte above the flags changes between sightings",
       [](int k) { return Step{0x9000, 0, (u8)(k & 1), false, false}; }, 65},
      {"states apart only in A share one bucket",
       [](int k) { return Step{0x9000, (u16)(k % 2), 0, false, false}; }, 66},
      {"states apart only in a flag share one bucket",
       [](int k) { return Step{0x9000, 0, 0, false, false, (u8)(k % 2)}; }, 66},
  };
  const u64 writes = g_writes, volatile_reads = g_volatile_reads;
  for (const Case& c : cases) {
    Quiescence q;
    quiescence_clear(&q);
    InterpCpu core{};
    core.sp = 0x1FF;
    core.flag_m = core.flag_x = 1;
    int fired = -1;
    i32 j = 0;  // the step count, which starts again at 1 after a write, as the run's does
    for (int k = 0; k < 1000 && fired < 0; ++k, ++j) {
      const Step s = c.step(k);
      if (s.write) {
        ++g_writes;
        j = 1;
      }
      if (s.volatile_read) ++g_volatile_reads;
      core.pc = s.pc;
      core.a = s.a;
      core.irq_wanted = s.outside;
      core.flag_v = s.v;
      if (quiescence_step(&q, &core, j)) fired = k;
    }
    EXPECT_EQ(fired, c.fires) << c.what;
  }
  g_writes = writes;
  g_volatile_reads = volatile_reads;
}

// The passes a status poll skips are kept in the history without a search:
// what is kept must be, byte for byte, what checking each skipped step would
// have kept, and the detector must then fire where it would have. Each
// script ends in a loop of `steps` states; the passes are kept after its
// step `at`, up to the last one below the chain's 64th.
TEST(Quiescence, SkippedPassesAreKeptAsCheckingEachStepWouldKeepThem) {
  struct Step {
    u16 pc, a, x;
    bool write, volatile_read;  // before the step
  };
  struct Case {
    const char* what;
    Step (*step)(int k);
    u64 steps;
    int at;  // the script's step after which the passes are kept
  } cases[] = {
      {"a two-step wait from the run's first step",
       [](int k) { return Step{(u16)(k % 2 ? 0x8000 : 0x8003), 0, 0, false, false}; }, 2, 4},
      {"a three-step wait after states in its buckets",
       [](int k) {
         return k < 12 ? Step{(u16)(0x8040 + 64 * (k % 3)), (u16)k, 0, false, false}
                       : Step{(u16)(0x8000 + k % 3), 7, 0, false, false};
       },
       3, 20},
      {"a wait whose buckets hold bits of slots kept since under others",
       [](int k) {
         // Steps 1-40 keep their slots under the wait's buckets; a write
         // starts the chain again, whose first steps keep the same slots
         // under other buckets before the wait begins.
         if (k <= 40) return Step{(u16)(0x9000 + 64 * (k % 2)), (u16)k, 0, false, false};
         if (k <= 50) return Step{(u16)(0x9011 + k), 1, 0, k == 41, false};
         return Step{(u16)(k % 2 ? 0x9000 : 0x9040), 2, 0, false, false};
       },
       2, 60},
      {"a wait after a volatile read emptied the live entries",
       [](int k) {
         return k < 30 ? Step{(u16)(0x8000 + k % 2), 3, 0, false, false}
                       : Step{(u16)(0x8000 + k % 2), 4, 0, false, k == 30};
       },
       2, 40},
      {"a wait that passes one instruction twice with other registers",
       [](int k) {
         const int i = k % 4;
         return Step{(u16)(i == 0 ? 0x8000 : i == 3 ? 0x8004 : 0x8002), 0, (u16)(i == 2), false, false};
       },
       4, 9},
  };
  const u64 writes = g_writes, volatile_reads = g_volatile_reads;
  for (const Case& c : cases) {
    InterpCpu core{};
    core.sp = 0x1FF;
    core.flag_m = core.flag_x = 1;
    const auto put = [&](const Step& s) {
      core.pc = s.pc;
      core.a = s.a;
      core.x = s.x;
    };
    Quiescence kept;
    memset(&kept, 0x5A, sizeof kept);  // what was never written is alike in both
    quiescence_clear(&kept);
    i32 j = 0;  // the step count, which starts again at 1 after a write, as the run's does
    for (int k = 0; k <= c.at; ++k, ++j) {
      const Step s = c.step(k);
      if (s.write) {
        ++g_writes;
        j = 1;
      }
      if (s.volatile_read) ++g_volatile_reads;
      put(s);
      ASSERT_FALSE(quiescence_step(&kept, &core, j)) << c.what;
    }
    const u64 first = (u64)j;
    const u64 last = first - 1 + (kQuiescenceLastQuietStep + 1 - first) / c.steps * c.steps;
    Quiescence checked = kept;
    quiescence_keep_passes(&kept, first, last, c.steps);
    int k = c.at + 1;
    for (u64 step = first; step <= last; ++step) {
      put(c.step(k++));
      ASSERT_FALSE(quiescence_step(&checked, &core, (i32)step)) << c.what << " at " << step;
    }
    EXPECT_EQ(memcmp(&kept, &checked, sizeof kept), 0) << c.what;
    EXPECT_EQ(kept.live, checked.live) << c.what;
    for (int b = 0; b < 64; ++b) EXPECT_EQ(kept.buckets[b], checked.buckets[b]) << c.what << ", bucket " << b;

    int fired_kept = -1, fired_checked = -1;
    for (i32 step = (i32)last + 1; step < (i32)last + 200 && (fired_kept < 0 || fired_checked < 0); ++step) {
      put(c.step(k++));
      if (fired_kept < 0 && quiescence_step(&kept, &core, step)) fired_kept = step;
      if (fired_checked < 0 && quiescence_step(&checked, &core, step)) fired_checked = step;
    }
    EXPECT_GT(fired_kept, (int)kQuiescenceLastQuietStep) << c.what;
    EXPECT_EQ(fired_kept, fired_checked) << c.what;
  }
  g_writes = writes;
  g_volatile_reads = volatile_reads;
}

// The two detectors side by side on loops, step by step, the counts moving
// as the loop's accesses move them: both fire at the same step (or neither
// does), and after every step that goes on the reference's entry j mod 64
// holds the step's whole state, its step number and its repeat count, under
// the bucket of its hash.
TEST(QuiescenceReference, StopsWhereTheFastDetectorStopsAndKeepsEveryStepsState) {
  struct Step {
    u16 pc;
    u8 z;            // the flag a loop's compare leaves
    bool write;      // the step writes
    bool read;       // the step reads a volatile address (a byte)
    bool word_read;  // a word: V only
  };
  struct Case {
    const char* what;
    Step (*step)(int k);
    int fires;  // the step that fires within 1000, or -1
  } cases[] = {
      {"a two-instruction loop: LDA $7E2000; BEQ",
       [](int k) { return Step{(u16)(k % 2 ? 0x8004 : 0x8000), 1, false, false, false}; }, 66},
      {"a loop that writes: STA $7E2000; BRA",
       [](int k) { return Step{(u16)(k % 2 ? 0x8004 : 0x8000), 0, k % 2 == 0, false, false}; }, -1},
      {"a loop that reads $4212: LDA $4212; BRA",
       [](int k) { return Step{(u16)(k % 2 ? 0x8003 : 0x8000), 0, false, k % 2 == 0, false}; }, -1},
      {"a loop that reads a word of $4212",
       [](int k) { return Step{(u16)(k % 2 ? 0x8003 : 0x8000), 0, false, false, k % 2 == 0}; }, -1},
      {"a state that returns after 70 steps",
       [](int k) { return Step{(u16)(0x8000 + k % 70), 0, false, false, false}; }, -1},
      {"a five-step loop that wraps the history",
       [](int k) { return Step{(u16)(0x8000 + k % 5), 0, false, false, false}; }, 66},
      {"a spin after one volatile read",
       [](int k) { return Step{(u16)(k == 0 ? 0x8000 : 0x8003), 0, false, k == 0, false}; }, 65},
  };
  // The hash, worked out by hand for one state: every register, flag and
  // count goes into it in its place.
  InterpCpu one{};
  one.a = 0x1234;
  one.x = 0x5678;
  one.y = 0x9ABC;
  one.pb = 0x01;
  one.pc = 0x8000;
  one.sp = 0x01FF;
  one.dp = 0x0100;
  one.db = 0x7E;
  one.flag_x = one.flag_m = one.flag_i = one.flag_v = one.flag_c = 1;
  EXPECT_EQ(quiescence_ref_hash(&one, 5, 7), 0xBE7198AE250AB1F6ull);

  const u64 writes = g_writes, volatile_reads = g_volatile_reads, byte_reads = g_volatile_byte_reads;
  for (const Case& c : cases) {
    Quiescence fast;
    quiescence_clear(&fast);
    static QuiescenceRef ref;
    quiescence_ref_clear(&ref);
    InterpCpu core{};
    core.sp = 0x1FF;
    core.flag_m = core.flag_x = 1;
    int fired_fast = -1, fired_ref = -1;
    i32 j = 0;
    std::set<std::array<u64, 4>> seen;
    for (int k = 0; k < 1000 && fired_fast < 0 && fired_ref < 0; ++k) {
      const Step s = c.step(k);
      core.pc = s.pc;
      core.flag_z = s.z;
      const bool by_fast = quiescence_step(&fast, &core, j);
      const bool by_ref = quiescence_ref_step(&ref, &core, j);
      if (by_fast) fired_fast = k;
      if (by_ref) fired_ref = k;
      if (by_ref) break;
      const QuiescenceRefEntry& e = ref.history[j & 63];
      EXPECT_EQ(e.pc24, (u32)s.pc) << c.what << " step " << k;
      EXPECT_EQ(e.step, j) << c.what << " step " << k;
      EXPECT_EQ(e.w, g_writes) << c.what;
      EXPECT_EQ(e.v, g_volatile_reads) << c.what;
      EXPECT_EQ(e.v2, g_volatile_byte_reads) << c.what;
      EXPECT_EQ(e.s, 0x1FF) << c.what;
      EXPECT_EQ(e.flags[1], s.z) << c.what;
      EXPECT_EQ(e.flags[6], 1) << c.what;
      // A loop's state is seen again every pass: its count climbs by one a
      // pass (the first sighting 0) until the chain is long enough.
      const u8 bucket = (u8)(quiescence_ref_hash(&core, g_writes, g_volatile_byte_reads) >> 58);
      EXPECT_EQ(ref.bucket_of[j & 63], bucket) << c.what;
      EXPECT_NE(ref.buckets[bucket] & 1ull << (j & 63), 0u) << c.what;
      for (int b = 0; b < 64; ++b) {
        const u64 held = b == bucket ? 0 : ref.buckets[b] & 1ull << (j & 63);
        EXPECT_EQ(held, 0u) << c.what << " bucket " << b;
      }
      // Before the history wraps, the first sighting of a state since the
      // counts last moved counts 0 (one at step 0 is never matched) and every
      // later one 1, from that first sighting.
      if (k < 64) {
        const std::array<u64, 4> key = {s.pc, s.z, g_writes, g_volatile_reads};
        EXPECT_EQ(e.repeat, seen.count(key) ? 1 : 0) << c.what << " step " << k;
        if (j > 0) seen.insert(key);
      }
      // The step's accesses, then its progress, as the run loop counts them.
      if (s.write) ++g_writes;
      if (s.read) ++g_volatile_byte_reads;
      if (s.read || s.word_read) ++g_volatile_reads;
      j = s.write ? 1 : j + 1;
    }
    EXPECT_EQ(fired_fast, c.fires) << c.what;
    EXPECT_EQ(fired_ref, c.fires) << c.what;
  }
  g_writes = writes;
  g_volatile_reads = volatile_reads;
  g_volatile_byte_reads = byte_reads;
}

// The same loops through the floor, where the verify switch runs the
// reference beside the fast detector at every step: each stops as its
// kind says, at the step the cycles tell.
TEST_F(FastForward, LoopsStopAlikeUnderBothQuiescenceDetectors) {
  ASSERT_TRUE(quiescence_verify_on());
  struct Case {
    const char* what;
    std::vector<u8> code;
    int stop;
    u64 cycles;  // from the entry to the stop; 0: not checked
  } cases[] = {
      {"LDA $7E2000; BEQ", {0xAF, 0x00, 0x20, 0x7E, 0xF0, 0xFA}, kStopQuiescent, 33u * (5u + 3u)},
      {"STA $7E2000; BRA", {0x8F, 0x00, 0x20, 0x7E, 0x80, 0xFA}, kStopDeadline, 0},
      {"LDA $4212; BRA", {0xAD, 0x12, 0x42, 0x80, 0xFB}, kStopDeadline, 0},
      {"NOP x4; BRA: wraps the history", {0xEA, 0xEA, 0xEA, 0xEA, 0x80, 0xFA}, kStopQuiescent, 13u * 11u + 2u},
  };
  for (const Case& c : cases) {
    Asm a(0x8000);
    a.bytes = c.code;
    load(a);
    g_wram[0x2000] = 0;
    interp_bridge_set_deadline(g_cpu.master_cycles + 40000);
    const u64 cycles = g_cpu.cpu_cycles;
    EXPECT_EQ(interp_bridge_run_scheduled(&g_cpu, 0x008000), 1) << c.what;
    interp_bridge_set_deadline(0);
    EXPECT_EQ(interp_bridge_last_stop(), c.stop) << c.what;
    if (c.cycles) {
      EXPECT_EQ(g_cpu.cpu_cycles - cycles, c.cycles) << c.what;
    }
  }
}

// A disagreement ends the program with both answers.
TEST(QuiescenceReference, VerifyEndsTheProgramWithBothAnswersWhereTheyDiffer) {
  TempDir dir;
  const ChildRun run = run_in_child(dir.path(), [] {
    static QuiescenceRef ref;
    quiescence_ref_clear(&ref);
    InterpCpu core{};
    core.pb = 0x00;
    core.pc = 0x8000;
    quiescence_verify(&ref, &core, 1, false);  // agrees: goes on
    quiescence_verify(&ref, &core, 2, true);   // the reference has seen it once
    return 0;
  }, {.split_streams = true});
  EXPECT_EQ(run.exit_code(), kQuiescenceVerifyExit);
  EXPECT_NE(run.err.find("[quiescence_verify] the detectors differ at $008000 step 2"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("fast quiescent, reference goes on"), std::string::npos) << run.err;
}

// ---- Port polls -------------------------------------------------------------------------

// LDA $2140; CMP #$AA; BNE back; WAI: the CPU waits for the sound CPU's boot
// ROM to say it is ready. Run whole, the loop's passes are skipped up to the
// sound CPU's port write; run one instruction per run (no pass is ever seen
// whole), every pass is interpreted. Both leave the loop at the same moment
// with the same CPU, beam and sound unit.
TEST_F(FastForward, PortPollSkipsPassesAndLeavesTheLoopAsInterpreted) {
  struct End {
    u64 master, cpu_cycles, beam, apu_cycles, volatile_reads, steps;
    u16 a, spc_pc;
    u8 port;
  };
  const auto run = [&](bool one_instruction_a_run) {
    Asm a(0x8000);
    a.op_w(0xAD, 0x2140).op_b(0xC9, 0xAA).branch(0xD0, 0x8000).b({0xCB});
    load(a);
    apu_frame_open();
    const u64 steps = interp_recent_count();
    const u64 reads = interp_counters().volatile_reads;
    u32 pc = 0x008000;
    while (interp_bridge_take_wai() == 0) {
      EXPECT_LT(g_cpu.master_cycles, 200000u);
      if (g_cpu.master_cycles >= 200000u) break;
      interp_bridge_set_deadline(g_cpu.master_cycles + (one_instruction_a_run ? 1 : 300000));
      interp_bridge_run_scheduled(&g_cpu, pc);
      pc = interp_bridge_resume_pc();
    }
    interp_bridge_set_deadline(0);
    EXPECT_EQ(pc, 0x008008u);
    Apu* apu = g_snes->apu;
    return End{g_cpu.master_cycles, g_cpu.cpu_cycles, g_snes->master, apu->apu_cycles,
               interp_counters().volatile_reads - reads, interp_recent_count() - steps,
               g_cpu.A, apu->spc->pc, apu->spc_to_cpu[0]};
  };
  const End interpreted = run(true);
  const End skipped = run(false);
  EXPECT_EQ(interpreted.port, 0xAA);
  EXPECT_GT(interpreted.volatile_reads, 200u);  // the boot ROM clears its page first
  EXPECT_EQ(skipped.master, interpreted.master);
  EXPECT_EQ(skipped.cpu_cycles, interpreted.cpu_cycles);
  EXPECT_EQ(skipped.beam, interpreted.beam);
  EXPECT_EQ(skipped.apu_cycles, interpreted.apu_cycles);
  EXPECT_EQ(skipped.volatile_reads, interpreted.volatile_reads);
  EXPECT_EQ(skipped.a, interpreted.a);
  EXPECT_EQ(skipped.spc_pc, interpreted.spc_pc);
  EXPECT_LT(skipped.steps * 2, interpreted.steps);
}

// A wait the sound CPU never answers, from a refresh count chosen so that
// the skipped passes could end exactly where the next refresh falls due,
// with the deadline just past it: the skip must stop a pass short of the
// refresh, since a pass skipped up to it would move the refresh's 40 cycles
// past the deadline's test after the load. Run whole and one instruction a
// run, the wait stops at the same place with the same clock and registers.
TEST_F(FastForward, PortPollSkipStopsAPassShortOfTheNextRefresh) {
  struct Stop {
    u64 master, cpu_cycles;
    u32 pc;
    u16 a;
    u8 p;
    bool operator==(const Stop&) const = default;
  };
  int skipped_runs = 0;
  const auto run = [&](u64 refresh, u64 past, bool one_instruction_a_run) {
    // $8000 LDA $2140; CMP #$AA; BNE $8000; WAI; $8008 LDA $2140; CMP #$55; BNE $8008
    Asm a(0x8000);
    a.op_w(0xAD, 0x2140).op_b(0xC9, 0xAA).branch(0xD0, 0x8000).b({0xCB});
    a.op_w(0xAD, 0x2140).op_b(0xC9, 0x55).branch(0xD0, 0x8008);
    load(a);
    apu_frame_open();
    // The sound CPU's boot ROM says it is ready; it writes nothing after.
    u32 pc = 0x008000;
    while (interp_bridge_take_wai() == 0 && g_cpu.master_cycles < 400000u) {
      interp_bridge_set_deadline(g_cpu.master_cycles + 300000);
      interp_bridge_run_scheduled(&g_cpu, pc);
      pc = interp_bridge_resume_pc();
    }
    EXPECT_EQ(pc, 0x008008u);
    runtime_refresh_set(refresh, g_cpu.master_cycles);
    const u64 deadline = g_cpu.master_cycles + (kDotsPerLine - refresh) + past;
    const u64 steps = interp_recent_count();
    do {
      interp_bridge_set_deadline(one_instruction_a_run ? g_cpu.master_cycles + 1 : deadline);
      interp_bridge_run_scheduled(&g_cpu, pc);
      pc = interp_bridge_resume_pc();
    } while (g_cpu.master_cycles < deadline);
    interp_bridge_set_deadline(0);
    if (!one_instruction_a_run && interp_recent_count() - steps < 40) skipped_runs++;
    return Stop{g_cpu.master_cycles, g_cpu.cpu_cycles, pc, g_cpu.A, cpu_state_pack_p(&g_cpu)};
  };
  for (u64 refresh = 0; refresh < 140; ++refresh) {
    for (u64 past : {39u, 40u}) {
      const Stop interpreted = run(refresh, past, true);
      const Stop skipped = run(refresh, past, false);
      EXPECT_TRUE(skipped == interpreted)
          << "refresh " << refresh << " deadline " << past << " past it: stopped at " << std::hex << skipped.pc
          << " after " << std::dec << skipped.master << ", not " << std::hex << interpreted.pc << " after " << std::dec
          << interpreted.master;
    }
  }
  EXPECT_GT(skipped_runs, 0) << "no pass was skipped";
}

// The same wait with interrupts on: the sound CPU never answers, so the skip
// ends only at the beam's next event or the frame's end, and an H-IRQ on
// every line (or a V-IRQ, or both) with the NMI lands at every phase of the
// loop's pass. The handler keeps where the beam stood when it ran (the H and
// V counters latched) and writes a logged picture register. Played for a few
// frames through the frame driver, the program must come out the same as
// when no pass is ever skipped (a port-read hook turns the skip off, so that
// part runs in a child).
struct PollFrames {
  u64 master, cpu_cycles, steps;
  std::string seen;  // handler counts, latched counters, picture log, registers
};

PollFrames play_poll_frames(u8 nmitimen) {
  RomSpec spec;
  std::vector<u8> image = build_rom(spec);
  Asm main(0x8000);
  main.b({0x18, 0xFB, 0xE2, 0x30})                  // CLC; XCE; SEP #$30
      .op_b(0xA9, 0x55).op_w(0x8D, 0x4207)            // HTIME = $55
      .op_w(0x9C, 0x4208)
      .op_b(0xA9, 0x60).op_w(0x8D, 0x4209)            // VTIME = $60
      .op_w(0x9C, 0x420A)
      .op_b(0xA9, nmitimen).op_w(0x8D, 0x4200)
      .b({0x58});                                     // CLI
  const u32 loop = main.here();
  main.op_w(0xAD, 0x2140).op_b(0xC9, 0x55).branch(0xD0, loop);  // LDA $2140; CMP #$55; BNE
  Asm irq(0x9000);
  irq.b({0x48, 0xC2, 0x10})              // PHA; REP #$10
      .op_w(0xAD, 0x4211)                // acknowledge
      .op_w(0xAD, 0x2137)                // latch the counters
      .op_b(0xA6, 0x20)                  // LDX $20
      .op_w(0xAD, 0x213C).op_w(0x9D, 0x1000).b({0xE8})  // H low
      .op_w(0xAD, 0x213D).op_w(0x9D, 0x1000).b({0xE8})  // V low
      .op_b(0x86, 0x20)                  // STX $20
      .op_w(0x8D, 0x210D)                // a write the picture log stamps
      .b({0x68, 0x40});                  // PLA; RTI
  Asm nmi(0x9100);
  nmi.op_w(0xAD, 0x4210).op_w(0xEE, 0x0030).b({0x40});  // acknowledge; INC $30; RTI
  rom_put(image, spec, 0x8000, main.bytes);
  rom_put(image, spec, 0x9000, irq.bytes);
  rom_put(image, spec, 0x9100, nmi.bytes);
  rom_put(image, spec, 0xFFEA, {0x00, 0x91});
  rom_put(image, spec, 0xFFEE, {0x00, 0x90});
  EXPECT_NE(load_test_rom(image), nullptr);
  const u64 steps = interp_recent_count();
  for (int frame = 0; frame < 4; ++frame) runtime_run_frame(0);

  PollFrames r{g_cpu.master_cycles, g_cpu.cpu_cycles, interp_recent_count() - steps, {}};
  char line[160];
  const u32 logged = (u32)(g_wram[0x20] | g_wram[0x21] << 8);
  snprintf(line, sizeof line, "irq bytes %u nmi %u A=%04X X=%04X Y=%04X S=%04X P=%02X resume=%06X\n",
           logged, g_wram[0x30], g_cpu.A, g_cpu.X, g_cpu.Y, g_cpu.S, g_cpu.P, game_resume_pc());
  r.seen = line;
  for (u32 k = 0; k < logged && k < 0x1000; ++k) {
    snprintf(line, sizeof line, "%02X", g_wram[0x1000 + k]);
    r.seen += line;
  }
  std::vector<u8> log(ppu_log_snapshot_size());
  ppu_log_snapshot_save(log.data());
  u32 digest = 2166136261u;
  for (u8 byte : log) digest = (digest ^ byte) * 16777619u;
  snprintf(line, sizeof line, "\npicture log %08X\n", digest);
  r.seen += line;
  return r;
}

TEST_F(FastForward, PortPollSkipStopsShortOfABeamEventWithinOnePass) {
  const u8 settings[] = {0x90, 0xA0, 0xB0};  // H-IRQ, V-IRQ, both; each with the NMI
  for (u8 nmitimen : settings) {
    TempDir dir;
    const ChildRun unskipped = run_in_child(dir.path(), [&] {
      apu_add_port_read_hook([](u16, u8*) { return 0; });  // offered every read: no skip
      const PollFrames r = play_poll_frames(nmitimen);
      printf("%llu %llu %llu\n%s", (unsigned long long)r.master, (unsigned long long)r.cpu_cycles,
             (unsigned long long)r.steps, r.seen.c_str());
      fflush(stdout);
      return 0;
    }, {.split_streams = true});
    ASSERT_TRUE(unskipped.exited() && unskipped.exit_code() == 0) << unskipped.out;
    const std::string out = read_text_file(dir.path() + "/output.txt");
    unsigned long long master = 0, cycles = 0, steps = 0;
    int used = 0;
    ASSERT_EQ(sscanf(out.c_str(), "%llu %llu %llu\n%n", &master, &cycles, &steps, &used), 3) << out;

    const PollFrames skipped = play_poll_frames(nmitimen);
    EXPECT_EQ(skipped.master, master) << std::hex << (int)nmitimen;
    EXPECT_EQ(skipped.cpu_cycles, cycles) << std::hex << (int)nmitimen;
    EXPECT_EQ(skipped.seen, out.substr((size_t)used)) << std::hex << (int)nmitimen;
    EXPECT_LT(skipped.steps * 4, steps * 3) << "passes were skipped, " << std::hex << (int)nmitimen;
  }
}

// ---- Status polls -----------------------------------------------------------------------

// A wait on a status register or an APU port, played as a frame driver plays it: scheduled
// runs of `span` master cycles each, resumed where the last stopped, until
// the program's WAI. Every stop (reason, address, clock, cycles) and the end
// (clock, cycles, beam, registers, sound unit, interpreted steps).
struct StatusWait {
  std::string stops;
  u64 master, cpu_cycles, apu_cycles, steps;
  u32 line, dot;
  u16 a;
};

struct StatusPollCase {
  const char* what;
  std::vector<u8> code;  // at $8000, ending at a WAI
  u32 line;              // the beam's line at the start
  u64 after;             // master cycles into it
  void (*setup)();       // the console's settings, or null
  bool skips;            // whether passes may be skipped at all
  // When they are: the interpreted steps stay below this share of the
  // reference's, in percent.
  u64 most_percent = 50;
};

// With `interpreted`, a stop address no pass reaches fills the floor's
// hooks: the run takes its hooked build, whose steps are all interpreted,
// with the console level with the guest at every step.
StatusWait play_status_wait(FastForward* f, const StatusPollCase& c, bool interpreted, u64 span) {
  Asm a(0x8000);
  a.bytes = c.code;
  f->load(a, 0);
  f->beam_to_line(c.line);
  g_cpu.master_cycles += c.after;
  snes_catch_up(g_snes, g_cpu.master_cycles);
  g_cpu.i = 1;  // an IRQ, when one is enabled, waits
  if (c.setup) c.setup();
  const u32 never = 0xFFFFFF;
  InterpFloorHooks hooks{};
  hooks.stop_addresses = &never;
  hooks.stop_count = 1;
  interp_set_floor_hooks(interpreted ? &hooks : nullptr);
  apu_frame_open();
  StatusWait w{};
  const u64 steps = interp_recent_count();
  const u64 limit = g_cpu.master_cycles + 400000;
  u32 pc = 0x008000;
  char line[160];
  while (interp_bridge_take_wai() == 0 && g_cpu.master_cycles < limit) {
    interp_bridge_set_deadline(g_cpu.master_cycles + span);
    interp_bridge_run_scheduled(&g_cpu, pc);
    pc = interp_bridge_resume_pc();
    snprintf(line, sizeof line, "%s $%06X %llu %llu\n", interp_stop_reason_name(interp_bridge_last_stop()), pc,
             (unsigned long long)g_cpu.master_cycles, (unsigned long long)g_cpu.cpu_cycles);
    w.stops += line;
  }
  interp_bridge_set_deadline(0);
  interp_set_floor_hooks(nullptr);
  EXPECT_EQ(pc, 0x008000u + (u32)c.code.size()) << c.what << (interpreted ? " interpreted" : "");
  snes_catch_up(g_snes, g_cpu.master_cycles);
  w.master = g_cpu.master_cycles;
  w.cpu_cycles = g_cpu.cpu_cycles;
  w.apu_cycles = g_snes->apu->apu_cycles;
  w.steps = interp_recent_count() - steps;
  w.line = g_snes->line;
  w.dot = g_snes->dot;
  w.a = g_cpu.A;
  return w;
}

// Each wait ends where the beam (or the sound CPU) changes what the register
// shows, with deadlines falling inside it: skipped passes or not, every run
// stops at the same step for the same reason with the same clock, and the
// wait ends alike. Where an IRQ is enabled or the automatic joypad read is
// busy, nothing is skipped.
TEST_F(FastForward, PollSkipsStopWhereEveryPassRunsAndRefuseWhereTheyMust) {
  const StatusPollCase cases[] = {
      // LDA $4212; BPL: vertical blank begins at the end of line 224.
      {"$4212 until vertical blank", {0xAD, 0x12, 0x42, 0x10, 0xFB, 0xCB}, 218, 100, nullptr, true},
      // LDA $4210; BPL: the NMI flag rises at the same line end; the wait
      // is quiescent between (no volatile read), so its runs stop at step 66.
      {"$4210 until the NMI flag", {0xAD, 0x10, 0x42, 0x10, 0xFB, 0xCB}, 218, 100, nullptr, true},
      // The same over most of a frame: a pass that meets a line's end or a
      // refresh goes round as the passes before it did, so the passes after
      // it are skipped at once.
      {"$4210 from line 10 until the NMI flag", {0xAD, 0x10, 0x42, 0x10, 0xFB, 0xCB}, 10, 100, nullptr, true, 22},
      // LDA $4212; AND #$40; BEQ: H-blank begins inside the line, with no beam
      // event there.
      {"$4212 until H-blank", {0xAD, 0x12, 0x42, 0x29, 0x40, 0xF0, 0xF9, 0xCB}, 100, 0, nullptr, true},
      // LDA $4211; BPL with a V-IRQ at line 150, interrupts masked.
      {"$4211 until a V-IRQ",
       {0xAD, 0x11, 0x42, 0x10, 0xFB, 0xCB}, 140, 0,
       [] {
         g_snes->virq_enable = 1;
         g_snes->vtime = 150;
       },
       false},
      // LDA $4212; BPL with an H-IRQ enabled (its point is a beam event, so
      // only the refusal keeps the passes interpreted).
      {"$4212 with an H-IRQ",
       {0xAD, 0x12, 0x42, 0x10, 0xFB, 0xCB}, 220, 0,
       [] {
         g_snes->hirq_enable = 1;
         g_snes->htime = 200;
       },
       false},
      // LDA $4212; LSR; BCS: the automatic joypad read's busy bit falls
      // between beam events.
      {"$4212 until the joypad read ends",
       {0xAD, 0x12, 0x42, 0x4A, 0xB0, 0xFA, 0xCB}, 225, 40,
       [] {
         g_snes->auto_joypad = 1;
         g_snes->joypad_busy = 3000;
       },
       false},
      // LDA $2140; CMP #$AA; BNE: the port-poll skip beside it, up to the
      // sound CPU's answer, with the same deadlines.
      {"$2140 until the sound CPU is ready", {0xAD, 0x40, 0x21, 0xC9, 0xAA, 0xD0, 0xF9, 0xCB}, 100, 0, nullptr, true},
  };
  for (const StatusPollCase& c : cases) {
    for (u64 span : {2000ull, 300000ull}) {
      const StatusWait interpreted = play_status_wait(this, c, true, span);
      const StatusWait skipped = play_status_wait(this, c, false, span);
      const std::string what = std::string(c.what) + ", runs of " + std::to_string(span);
      EXPECT_EQ(skipped.stops, interpreted.stops) << what;
      EXPECT_EQ(skipped.master, interpreted.master) << what;
      EXPECT_EQ(skipped.cpu_cycles, interpreted.cpu_cycles) << what;
      EXPECT_EQ(skipped.apu_cycles, interpreted.apu_cycles) << what;
      EXPECT_EQ(skipped.line, interpreted.line) << what;
      EXPECT_EQ(skipped.dot, interpreted.dot) << what;
      EXPECT_EQ(skipped.a, interpreted.a) << what;
      if (c.skips) {
        EXPECT_LT(skipped.steps * 100, interpreted.steps * c.most_percent) << what;
      } else {
        EXPECT_EQ(skipped.steps, interpreted.steps) << what;
      }
    }
  }
}

// How far a status poll may skip, bound by bound, on a console on line 100
// and a two-step pass of 24 master cycles read 20 cycles past the console.
// With nothing else near, the line's end allows 43 passes (the refresh
// would allow 52); each case brings one bound nearer, or one refusal in.
TEST(StatusPollPasses, EveryBoundStopsTheSkipAndEveryRefusalRefusesIt) {
  struct Setting {
    Snes snes;
    StatusPass pass;
    u64 deadline, pending_apu, flush_threshold, cap;
  };
  struct Case {
    const char* what;
    void (*change)(Setting& s);
    u64 passes;
  } cases[] = {
      {"the line's end", [](Setting&) {}, 43},
      {"the line's end falls in the next pass", [](Setting& s) { s.pass.beam_event = s.pass.at + 24; }, 0},
      {"$4212 left of the H-blank dot", [](Setting& s) { s.pass.volatile_read = true; }, 29},
      {"$4212 in H-blank, up to the line's end",
       [](Setting& s) {
         s.pass.volatile_read = true;
         s.snes.dot = 1100;
         s.snes.master += 800;
         s.pass.at += 800;
       },
       10},
      {"the deadline", [](Setting& s) { s.deadline = s.pass.at + 500; }, 20},
      {"a deadline the reading step went past", [](Setting& s) { s.deadline = s.pass.at - 5; }, 0},
      {"the refresh", [](Setting& s) { s.pass.refresh = 1123; }, 10},
      {"the sound flush", [](Setting& s) { s.pending_apu = s.flush_threshold - 1 - 7 * 24; }, 7},
      {"the sound flush one pass on", [](Setting& s) { s.pending_apu = s.flush_threshold - 24; }, 0},
      {"the step cap", [](Setting& s) { s.cap = s.pass.j + 2 * 6; }, 4},
      {"the step cap at the next pass", [](Setting& s) { s.cap = s.pass.j + 2; }, 0},
      {"the quiescence chain's 64th step",
       [](Setting& s) {
         s.pass.chain = true;
         s.pass.j = 51;
       },
       6},
      {"the quiescence chain one pass short of its 64th step",
       [](Setting& s) {
         s.pass.chain = true;
         s.pass.j = 62;
       },
       0},
      {"an H-IRQ enabled", [](Setting& s) { s.snes.hirq_enable = 1; }, 0},
      {"a V-IRQ enabled", [](Setting& s) { s.snes.virq_enable = 1; }, 0},
      {"the automatic joypad read busy", [](Setting& s) { s.snes.joypad_busy = 1; }, 0},
      {"a general DMA busy", [](Setting& s) { s.snes.dma->busy = 1; }, 0},
  };
  static Dma dma;
  for (const Case& c : cases) {
    dma = Dma{};
    Setting s{};
    s.snes.dma = &dma;
    s.snes.line = 100;
    s.snes.dot = 300;
    s.snes.master = 5000000;
    s.pass.at = s.snes.master + 20;
    s.pass.pass = 24;
    s.pass.steps = 2;
    s.pass.j = 10;
    s.pass.refresh = 100;
    s.pass.beam_event = s.snes.master - 300 + kDotsPerLine;
    s.flush_threshold = 1 << 16;
    s.cap = 2000000;
    c.change(s);
    EXPECT_EQ(status_poll_passes(&s.snes, s.pass, s.deadline, s.pending_apu, s.flush_threshold, s.cap), c.passes)
        << c.what;
  }
}

// ---- Vertical blank ---------------------------------------------------------------------

struct VblankCase {
  const char* what;
  u8 branch;  // BPL $10 or BMI $30
  u32 line;
  bool virq;
  u16 vtime;
  long long skip;  // -1: no jump
};

// Reads "skip=N" from the "[VFF] fire" line of the first visit of the poll
// site, -1 when that visit did not jump.
long long fired_skip(const std::string& log) {
  size_t first = log.find("[VFF] entry");
  if (first == std::string::npos) return -2;
  size_t next = log.find("[VFF] entry", first + 1);
  size_t at = log.find("[VFF] fire", first);
  if (at == std::string::npos || at > next) return -1;
  at = log.find("skip=", at);
  return strtoll(log.c_str() + at + 5, nullptr, 10);
}

TEST_F(FastForward, VblankPollJumpsToTheLastPollBeforeTheBeamChanges) {
  // A 42-cycle poll (LDA $4212) from the start of the line; distances worked
  // out by hand from the line's offset in the frame (line x 1364).
  const VblankCase cases[] = {
      // 306,900 - 136,400 = 170,500, rounded up to whole polls: 4060 x 42
      {"BPL from line 100", 0x10, 100, false, 0, 170520},
      // (150 x 1364 - 136,400 - 1) rounded down to whole polls: 1623 x 42
      {"BPL with a V-IRQ at line 150", 0x10, 100, true, 150, 68166},
      // 357,368 - 313,720 = 43,648, rounded down: 1039 x 42
      {"BMI from line 230", 0x30, 230, false, 0, 43638},
      {"BMI with a V-IRQ still ahead", 0x30, 230, true, 240, -1},
      {"BPL on line 0", 0x10, 0, false, 0, -1},
      {"BPL on line 225", 0x10, 225, false, 0, -1},
  };
  const u32 saved_frame = g_frame_counter;
  for (const VblankCase& c : cases) {
    Asm a(0x8010);
    a.op_w(0xAD, 0x4212).branch(c.branch, 0x8010).b({0xCB});  // poll; branch back; WAI
    load(a, 12345);
    beam_to_line(c.line);
    ASSERT_EQ(g_snes->line, c.line);
    ASSERT_EQ(g_snes->dot, 0);
    g_snes->virq_enable = c.virq;
    g_snes->vtime = c.vtime;
    g_frame_counter = 20;
    InterpTitleTuning t{};
    t.poll_sites[5] = 0x008010;
    t.c2watch_lo = 1;
    interp_set_title_tuning(&t);

    testing::internal::CaptureStderr();
    const u64 before = g_cpu.master_cycles;
    interp_bridge_run_scheduled(&g_cpu, 0x008010);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[VFF] entry"), std::string::npos) << c.what;
    EXPECT_EQ(fired_skip(log), c.skip) << c.what << "\n" << log;
    if (c.skip > 0) {
      EXPECT_GE(g_cpu.master_cycles - before, (u64)c.skip) << c.what;
    }
  }
  g_frame_counter = saved_frame;
}

TEST_F(FastForward, VblankJumpHandsTheSoundUnitAllOfItsTime) {
  // From line 1 the jump (305,536 master cycles) is longer than one 188,220
  // piece: the rest must reach the sound unit too.
  Asm a(0x8010);
  a.op_w(0xAD, 0x4212).branch(0x10, 0x8010).b({0xCB});
  load(a, 777);
  beam_to_line(1);
  g_frame_counter = 20;
  InterpTitleTuning t{};
  t.poll_sites[0] = 0x008010;
  t.c2watch_lo = 1;
  interp_set_title_tuning(&t);
  Apu* apu = g_snes->apu;
  ASSERT_NE(apu, nullptr);
  interp_apu_flush(&g_cpu);
  const u64 apu_before = apu->apu_cycles;
  const u64 master_before = g_cpu.master_cycles;

  testing::internal::CaptureStderr();
  interp_bridge_run_scheduled(&g_cpu, 0x008010);
  std::string log = testing::internal::GetCapturedStderr();
  const long long skip = fired_skip(log);
  ASSERT_GT(skip, 188220) << log;
  EXPECT_EQ(interp_counters().pending_apu, 0u);
  // At least the jump itself, at most everything the clock moved (which also
  // holds refresh time the sound unit gets at the frame's end).
  constexpr double kRatio = 17088.0 / 357368.0;
  const double got = (double)(apu->apu_cycles - apu_before);
  EXPECT_GE(got, (double)skip * kRatio - 2);
  EXPECT_LE(got, (double)(g_cpu.master_cycles - master_before) * kRatio + 2);
  g_frame_counter = 0;
}

}  // namespace
