// The sound unit's I/O page, timers, port queue and serialised forms.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "apu_rig.h"
#include "console/audio_stats.h"
#include "base/state_io.h"

namespace {

// The main CPU's side of the ports, on a guest clock counted in APU cycles:
// writes go through the queue, reads first bring the APU up to the CPU.
struct CpuSide {
  Apu* apu;
  u64 now = 0;

  void write(int port, u8 value) {
    now += 12;
    while (!apu_queue_port_write(apu, static_cast<u8>(port), value, now)) apu_step(apu);
  }
  u8 read(int port) {
    now += 12;
    EXPECT_TRUE(apu_sync_to_cpu_time(apu, now, 1 << 20));
    return apu->spc_to_cpu[port];
  }
  bool wait_for(int port, u8 value) {
    for (int i = 0; i < 20000; i++) {
      if (read(port) == value) return true;
    }
    return false;
  }
};

TEST(ApuBootRom, UploadsAndStartsAProgramThroughThePortQueue) {
  ApuRig rig;
  // Before any queued write only the budget path runs the APU.
  for (int i = 0; i < 100 && !(rig.apu->spc_to_cpu[0] == 0xAA && rig.apu->spc_to_cpu[1] == 0xBB); i++) {
    apu_run_cycles(rig.apu, 256);
  }
  ASSERT_EQ(rig.apu->spc_to_cpu[0], 0xAA);
  ASSERT_EQ(rig.apu->spc_to_cpu[1], 0xBB);

  CpuSide cpu{rig.apu, rig.apu->apu_cycles};
  // loop: MOV A,$F5 / INC A / MOV $F6,A / BRA loop
  const u8 program[] = {0xE4, 0xF5, 0xBC, 0xC4, 0xF6, 0x2F, 0xF9};
  cpu.write(2, 0x00);
  cpu.write(3, 0x02);
  cpu.write(1, 0x01);
  cpu.write(0, 0xCC);
  ASSERT_TRUE(cpu.wait_for(0, 0xCC));
  for (u8 i = 0; i < sizeof(program); i++) {
    cpu.write(1, program[i]);
    cpu.write(0, i);
    ASSERT_TRUE(cpu.wait_for(0, i)) << "byte " << int(i);
  }
  const u8 kick = sizeof(program) + 1;
  cpu.write(2, 0x00);
  cpu.write(3, 0x02);
  cpu.write(1, 0x00);
  cpu.write(0, kick);
  ASSERT_TRUE(cpu.wait_for(0, kick));
  EXPECT_EQ(std::memcmp(rig.apu->ram + 0x0200, program, sizeof(program)), 0);

  cpu.write(1, 0x41);
  EXPECT_TRUE(cpu.wait_for(2, 0x42));
  EXPECT_EQ(rig.spc()->pc >= 0x0200 && rig.spc()->pc < 0x0207, true);
}

TEST(ApuIoPage, BootRomOverlaysRamUntilSwitchedOff) {
  ApuRig rig;
  apu_spc_write(rig.apu, 0xFFC0, 0x55);
  EXPECT_EQ(apu_spc_read(rig.apu, 0xFFC0), 0xCD);
  apu_spc_write(rig.apu, 0xF1, 0x00);
  EXPECT_EQ(apu_spc_read(rig.apu, 0xFFC0), 0x55);
  EXPECT_EQ(rig.apu->ram[0xF1], 0x00);  // I/O writes also reach RAM
}

TEST(ApuIoPage, CounterClearsWhenRead) {
  ApuRig rig;
  rig.apu->timers[0].counter = 9;
  EXPECT_EQ(apu_spc_read(rig.apu, 0xFD), 9);
  EXPECT_EQ(apu_spc_read(rig.apu, 0xFD), 0);
}

TEST(ApuIoPage, ControlClearsOnlyOnATimerEnableEdge) {
  ApuRig rig;
  apu_spc_write(rig.apu, 0xF1, 0x01);
  rig.apu->timers[0].divider = 3;
  rig.apu->timers[0].counter = 4;
  apu_spc_write(rig.apu, 0xF1, 0x01);  // already enabled: kept
  EXPECT_EQ(rig.apu->timers[0].divider, 3);
  EXPECT_EQ(rig.apu->timers[0].counter, 4);
  apu_spc_write(rig.apu, 0xF1, 0x00);
  apu_spc_write(rig.apu, 0xF1, 0x01);  // 0 -> 1: cleared
  EXPECT_EQ(rig.apu->timers[0].divider, 0);
  EXPECT_EQ(rig.apu->timers[0].counter, 0);
}

TEST(ApuIoPage, ControlClearsTheCpuInputPortsOnly) {
  ApuRig rig;
  for (int i = 0; i < 4; i++) {
    rig.apu->cpu_to_spc[i] = static_cast<u8>(0x10 + i);
    rig.apu->spc_to_cpu[i] = static_cast<u8>(0x20 + i);
  }
  apu_spc_write(rig.apu, 0xF1, 0x30);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(rig.apu->cpu_to_spc[i], 0);
    EXPECT_EQ(rig.apu->spc_to_cpu[i], 0x20 + i);
  }
}

TEST(ApuTimers, PeriodsAndTargets) {
  struct Case {
    int timer;
    u8 target;
    u64 cycles;
    u8 counter;
  };
  const Case cases[] = {
      {0, 1, 128 * 3, 3},          // 128-cycle stage for timers 0 and 1
      {1, 2, 128 * 6, 3},
      {2, 1, 16 * 5, 5},           // 16-cycle stage for timer 2
      {2, 0, 16 * 256 * 2, 2},     // target 0 counts 256 steps
      {0, 0, 128 * 256, 1},
      {2, 1, 16 * 17, 1},          // the counter has four bits
  };
  for (const Case& c : cases) {
    ApuRig rig;
    rig.spc()->stopped = 1;
    apu_spc_write(rig.apu, static_cast<u16>(0xFA + c.timer), c.target);
    apu_spc_write(rig.apu, 0xF1, static_cast<u8>(1 << c.timer));
    apu_run_cycles(rig.apu, c.cycles);
    EXPECT_EQ(rig.apu->timers[c.timer].counter, c.counter) << "timer " << c.timer << " target " << int(c.target);
  }
}

TEST(ApuQueue, StampsNeverDecreaseAndBackwardsTimeReanchors) {
  ApuRig rig;
  apu_run_cycles(rig.apu, 50);
  ASSERT_TRUE(apu_queue_port_write(rig.apu, 0, 1, 100));
  ASSERT_TRUE(apu_queue_port_write(rig.apu, 0, 2, 100));
  EXPECT_EQ(rig.apu->anchor_guest, 100u);
  EXPECT_EQ(rig.apu->anchor_apu, 50u);
  const u64 second = rig.apu->queue[1].stamp;
  ASSERT_TRUE(apu_queue_port_write(rig.apu, 0, 3, 90));
  EXPECT_EQ(rig.apu->anchor_guest, 90u);
  EXPECT_GE(rig.apu->queue[2].stamp, second);
}

TEST(ApuQueue, SyncDoesNothingBeforeTheFirstQueuedWrite) {
  ApuRig rig;
  EXPECT_TRUE(apu_sync_to_cpu_time(rig.apu, 100000, 1 << 20));
  EXPECT_EQ(rig.apu->apu_cycles, 0u);
}

TEST(ApuQueue, WritesBecomeVisibleAtTheirStamp) {
  ApuRig rig;
  rig.spc()->stopped = 1;
  ASSERT_TRUE(apu_queue_port_write(rig.apu, 2, 0x77, 1000));  // anchors: stamp = APU time 0
  ASSERT_TRUE(apu_queue_port_write(rig.apu, 3, 0x88, 1040));  // 40 cycles later
  apu_run_cycles(rig.apu, 1);
  EXPECT_EQ(rig.apu->cpu_to_spc[2], 0x77);
  apu_run_cycles(rig.apu, 39);
  EXPECT_EQ(rig.apu->cpu_to_spc[3], 0x00);
  apu_step(rig.apu);
  EXPECT_EQ(rig.apu->cpu_to_spc[3], 0x88);
  EXPECT_TRUE(apu_sync_to_cpu_time(rig.apu, 1040, 100));
}

// The quick check the port path makes before a sync must agree with the sync
// itself: a sync with no budget succeeds exactly when nothing needs to run.
TEST(ApuQueue, AtCpuTimeAgreesWithAZeroBudgetSync) {
  ApuRig rig;
  rig.spc()->stopped = 1;
  Apu* apu = rig.apu;
  EXPECT_TRUE(apu_at_cpu_time(apu, 5000));  // not anchored yet
  EXPECT_TRUE(apu_sync_to_cpu_time(apu, 5000, 0));
  apu_run_cycles(apu, 100);
  ASSERT_TRUE(apu_queue_port_write(apu, 0, 1, 1000));  // anchors 1000 at APU time 100
  apu_run_cycles(apu, 1);                              // ... and applies it
  ASSERT_TRUE(apu_queue_port_write(apu, 1, 2, 1030));  // due at 130
  const struct {
    u64 run_first;  // APU cycles run before the check
    u64 guest;
  } cases[] = {
      {0, 999},    // before the anchor
      {0, 1001},   // at the mapped target (101), the write not due yet
      {0, 1010},   // behind
      {29, 1030},  // at 130, the write due there
      {1, 1030},   // applied, at the target
      {0, 1020},   // past the target
  };
  for (const auto& c : cases) {
    apu_run_cycles(apu, c.run_first);
    SCOPED_TRACE(c.guest);
    EXPECT_EQ(apu_at_cpu_time(apu, c.guest), apu_sync_to_cpu_time(apu, c.guest, 0));
  }
  ASSERT_TRUE(apu_queue_port_write(apu, 2, 3, 900));  // backwards: re-anchors, stamp kept at 131
  EXPECT_EQ(apu_at_cpu_time(apu, 900), apu_sync_to_cpu_time(apu, 900, 0));
}

TEST(ApuQueue, FullQueueRefusesUntilTheOldestIsApplied) {
  ApuRig rig;
  rig.spc()->stopped = 1;
  for (u32 i = 0; i < kApuQueueSize; i++) ASSERT_TRUE(apu_queue_port_write(rig.apu, 0, u8(i), 10 + i));
  EXPECT_FALSE(apu_queue_port_write(rig.apu, 1, 0xEE, 5000));
  int steps = 0;
  while (!apu_queue_port_write(rig.apu, 1, 0xEE, 5000)) {
    apu_step(rig.apu);
    steps++;
  }
  EXPECT_EQ(steps, 1);  // the oldest was due at once
  EXPECT_EQ(rig.apu->queue_write - rig.apu->queue_read, kApuQueueSize);
}

// Everything apu_step can change, compared between two units.
void expect_same_unit(const Apu* a, const Apu* b) {
  EXPECT_EQ(std::memcmp(a->ram, b->ram, sizeof(a->ram)), 0);
  EXPECT_EQ(std::memcmp(a->cpu_to_spc, b->cpu_to_spc, 4), 0);
  EXPECT_EQ(std::memcmp(a->spc_to_cpu, b->spc_to_cpu, 4), 0);
  EXPECT_EQ(std::memcmp(a->aux, b->aux, 2), 0);
  EXPECT_EQ(std::memcmp(a->timers, b->timers, sizeof(a->timers)), 0);
  EXPECT_EQ(a->op_cycles_left, b->op_cycles_left);
  EXPECT_EQ(a->cycle_counter, b->cycle_counter);
  EXPECT_EQ(a->apu_cycles, b->apu_cycles);
  EXPECT_EQ(a->queue_read, b->queue_read);
  EXPECT_EQ(a->dsp_addr, b->dsp_addr);
  EXPECT_EQ(a->rom_visible, b->rom_visible);
  EXPECT_EQ(std::memcmp(&a->dsp->st, &b->dsp->st, sizeof(a->dsp->st)), 0);
  EXPECT_EQ(std::memcmp(&a->dsp->ck, &b->dsp->ck, sizeof(a->dsp->ck)), 0);
  EXPECT_EQ(a->spc->pc, b->spc->pc);
  EXPECT_EQ(a->spc->a, b->spc->a);
  EXPECT_EQ(a->spc->x, b->spc->x);
  EXPECT_EQ(a->spc->y, b->spc->y);
  EXPECT_EQ(a->spc->sp, b->spc->sp);
  EXPECT_EQ(spc_get_psw(a->spc), spc_get_psw(b->spc));
}

// Runs total cycles in spans of 1 to longest cycles, drawn at random.
void run_in_random_spans(Apu* apu, u64 total, u64 longest, std::mt19937& rng) {
  for (u64 done = 0; done < total;) {
    u64 chunk = 1 + rng() % longest;
    if (chunk > total - done) chunk = total - done;
    apu_run_cycles(apu, chunk);
    done += chunk;
  }
}

// The same cycles in spans of 1 to longest cycles, drawn at random, and in
// single steps, with the two units compared after every span: a wait taken
// whole must leave the instruction in progress where the steps leave it.
void run_spans_beside_steps(Apu* spans, Apu* steps, u64 total, u64 longest, std::mt19937& rng) {
  for (u64 done = 0; done < total && !::testing::Test::HasFailure();) {
    u64 chunk = 1 + rng() % longest;
    if (chunk > total - done) chunk = total - done;
    apu_run_cycles(spans, chunk);
    for (u64 i = 0; i < chunk; i++) apu_step(steps);
    done += chunk;
    expect_same_unit(spans, steps);
  }
}

TEST(ApuRunCycles, EqualsSingleStepsOverRandomPrograms) {
  std::mt19937 rng(1234);
  for (int trial = 0; trial < 12; trial++) {
    ApuRig spans, steps;
    for (Apu* apu : {spans.apu, steps.apu}) apu->rom_visible = trial & 1;
    std::mt19937 fill(rng());
    for (u32 i = 0; i < kApuRamSize; i++) {
      u8 b = static_cast<u8>(fill());
      if (trial % 3 != 2 && (b == 0xEF || b == 0xFF)) b = 0x00;  // keep the core running (every third may stop)
      spans.apu->ram[i] = steps.apu->ram[i] = b;
    }
    const u16 pc = static_cast<u16>(rng());
    spans.spc()->pc = steps.spc()->pc = pc;
    for (Apu* apu : {spans.apu, steps.apu}) {
      apu_spc_write(apu, 0xFA, 3);
      apu_spc_write(apu, 0xFC, 1);
      apu_spc_write(apu, 0xF1, 0x07 | (trial & 1) << 7);
    }
    const u64 total = 20000;
    u64 guest = 0;
    for (int w = 0; w < 300; w++) {
      guest += rng() % 120;
      const u8 port = static_cast<u8>(rng() & 3), value = static_cast<u8>(rng());
      ASSERT_TRUE(apu_queue_port_write(spans.apu, port, value, guest));
      ASSERT_TRUE(apu_queue_port_write(steps.apu, port, value, guest));
    }
    run_in_random_spans(spans.apu, total, 700, rng);
    for (u64 i = 0; i < total; i++) apu_step(steps.apu);
    SCOPED_TRACE(trial);
    expect_same_unit(spans.apu, steps.apu);
  }
}

// A program that reads the three counters after long waits (so that many
// divider steps fall between two reads), and now and then lowers a target
// below the divider and restarts the timers through $F1.
TEST(ApuRunCycles, TimerReadsAfterLongWaitsMatchSingleSteps) {
  const std::initializer_list<u8> program = {
      0x8F, 0x03, 0xFA,  // MOV $FA,#3
      0x8F, 0x00, 0xFB,  // MOV $FB,#0 (256 steps)
      0x8F, 0x00, 0xFC,  // MOV $FC,#0
      0x8F, 0x07, 0xF1,  // MOV $F1,#7
      0xCD, 0x00,        // MOV X,#0
      0x8F, 0x08, 0x20,  // loop: MOV $20,#8
      0x8D, 0xC8,        // wait: MOV Y,#200
      0xFE, 0xFE,        // DBNZ Y,*
      0x6E, 0x20, 0xF9,  // DBNZ $20,wait (about 9,600 cycles in all)
      0xE4, 0xFD,        // MOV A,$FD
      0xD5, 0x00, 0x03,  // MOV $0300+X,A
      0xEC, 0xFE, 0x00,  // MOV Y,$00FE
      0xDD,              // MOV A,Y
      0xD5, 0x00, 0x04,  // MOV $0400+X,A
      0xE4, 0xFF,        // MOV A,$FF
      0xD5, 0x00, 0x05,  // MOV $0500+X,A
      0x3D,              // INC X
      0xC8, 0x08,        // CMP X,#8
      0xD0, 0xE0,        // BNE loop
      0x8F, 0x01, 0xFA,  // MOV $FA,#1 (below the divider)
      0x8F, 0x02, 0xF1,  // MOV $F1,#2
      0x8F, 0x07, 0xF1,  // MOV $F1,#7 (enable edges clear 0 and 2)
      0xCD, 0x00,        // MOV X,#0
      0x2F, 0xD3,        // BRA loop
  };
  std::mt19937 rng(99);
  for (u64 longest : {1u, 40u, 700u, 20000u}) {
    ApuRig spans, steps;
    spans.program(0x0200, program);
    steps.program(0x0200, program);
    const u64 total = 400000;
    run_in_random_spans(spans.apu, total, longest, rng);
    for (u64 i = 0; i < total; i++) apu_step(steps.apu);
    SCOPED_TRACE(longest);
    expect_same_unit(spans.apu, steps.apu);
    // The program ran as meant: every counter was seen moving.
    for (u16 base : {0x0300, 0x0400, 0x0500}) {
      bool moved = false;
      for (u16 i = 0; i < 8; i++) moved |= steps.apu->ram[base + i] != 0;
      EXPECT_TRUE(moved) << std::hex << base;
    }
    EXPECT_EQ(spans.apu->timers_owed, 0u);
  }
}

// Waits on a port, each released by a queued write part-way through, run in
// long spans and in single steps: the spans take whole passes of the wait at
// once, which must leave the same unit and count the same port reads.
TEST(ApuRunCycles, WaitsOnAPortMatchSingleSteps) {
  struct Case {
    const char* name;
    std::vector<u8> setup;  // run first, at $0300, then jumps to the wait
    std::vector<u8> wait;   // at $0200, followed by MOV $F5,#$5A / BRA *
    u8 port, early, release;  // early: written at once; release: part-way
    bool waits = true;        // reads the port over and over
  };
  const std::vector<u8> none;
  // Echo buffer over $0100-$08FF with echo writes on: some 64 S-DSP frames
  // into the wait, the echo overwrites the wait itself.
  const std::vector<u8> echo_on = {0x8F, 0x6D, 0xF2, 0x8F, 0x01, 0xF3, 0x8F, 0x7D, 0xF2,
                                   0x8F, 0x01, 0xF3, 0x8F, 0x6C, 0xF2, 0x8F, 0x00, 0xF3};
  const Case cases[] = {
      {"cmp imm / bne", none, {0x78, 0xCC, 0xF4, 0xD0, 0xFB}, 0, 0x11, 0xCC},
      {"mov a / beq", none, {0xE4, 0xF5, 0xF0, 0xFC}, 1, 0x00, 0x40},
      {"cmp x / bne", {0xCD, 0x33}, {0x3E, 0xF6, 0xD0, 0xFC}, 2, 0x01, 0x33},
      {"mov y / bne", none, {0xEB, 0xF7, 0xD0, 0xFC}, 3, 0x01, 0x00},
      {"cmp y / bmi", {0x8D, 0x10}, {0x7E, 0xF4, 0x30, 0xFC}, 0, 0x80, 0x01},
      {"cmp a / bcc", {0xE8, 0x05}, {0x64, 0xF5, 0x90, 0xFC}, 1, 0x09, 0x02},
      {"bbc7", none, {0xF3, 0xF6, 0xFD}, 2, 0x7F, 0x80},
      {"page one is not a port", {0x40}, {0xE4, 0xF4, 0xF0, 0xFC}, 0, 0x00, 0x01, false},
      {"wait in the echo buffer", echo_on, {0x78, 0xCC, 0xF4, 0xD0, 0xFB}, 0, 0x11, 0xCC, false},
  };
  std::mt19937 rng(17);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto load = [&c](ApuRig* rig) {
      std::vector<u8> setup = c.setup;
      setup.insert(setup.end(), {0x5F, 0x00, 0x02});  // JMP $0200
      rig->program(0x0300, {});
      for (size_t i = 0; i < setup.size(); i++) rig->apu->ram[0x0300 + i] = setup[i];
      std::vector<u8> wait = c.wait;
      wait.insert(wait.end(), {0x8F, 0x5A, 0xF5, 0x2F, 0xFE});
      for (size_t i = 0; i < wait.size(); i++) rig->apu->ram[0x0200 + i] = wait[i];
      ASSERT_TRUE(apu_queue_port_write(rig->apu, c.port, c.early, 1));
      ASSERT_TRUE(apu_queue_port_write(rig->apu, c.port, c.release, 9001));
    };
    ApuRig spans, steps;
    load(&spans);
    load(&steps);
    const u64 total = 20000;
    const u64 before = g_audio_stats.spc_reads;
    for (u64 done = 0; done < total; done += 2500) apu_run_cycles(spans.apu, 2500);
    const u64 span_reads = g_audio_stats.spc_reads - before;
    for (u64 i = 0; i < total; i++) apu_step(steps.apu);
    const u64 step_reads = g_audio_stats.spc_reads - before - span_reads;
    expect_same_unit(spans.apu, steps.apu);
    EXPECT_EQ(span_reads, step_reads);
    if (c.waits) {
      EXPECT_GT(step_reads, 100u);
    }
    // And compared at the end of every short span, where a wait may stand
    // anywhere in a pass.
    ApuRig short_spans, short_steps;
    load(&short_spans);
    load(&short_steps);
    run_spans_beside_steps(short_spans.apu, short_steps.apu, total, 40, rng);
  }
  // The waits that end on the release got past it.
  ApuRig rig;
  rig.program(0x0200, {0x78, 0xCC, 0xF4, 0xD0, 0xFB, 0x8F, 0x5A, 0xF5, 0x2F, 0xFE});
  ASSERT_TRUE(apu_queue_port_write(rig.apu, 0, 0x11, 1));
  ASSERT_TRUE(apu_queue_port_write(rig.apu, 0, 0xCC, 9001));
  apu_run_cycles(rig.apu, 9000);
  EXPECT_EQ(rig.apu->spc_to_cpu[1], 0);
  apu_run_cycles(rig.apu, 20);
  EXPECT_EQ(rig.apu->spc_to_cpu[1], 0x5A);
}

// Waits on a timer's counter, each followed by a count of the waits at $30
// and a delay that grows with it, run in spans of random length and in
// single steps: the
// spans take whole passes of a wait at once, up to the cycle at which the
// counter counts. Timers with each reload, a target of 0 (256 steps), a
// target lowered below the divider (the steps go round), a counter that
// counts while the loop is away from its wait, and a stopped timer.
TEST(ApuRunCycles, WaitsOnATimerMatchSingleSteps) {
  struct Case {
    const char* name;
    std::vector<u8> setup;  // then the wait at $0210, the count and the delay
    std::vector<u8> wait;
    u64 cycles;
    bool counts = true;
  };
  const Case cases[] = {
      {"bbc0 $fd, target 2", {0x8F, 0x02, 0xFA, 0x8F, 0x01, 0xF1}, {0x13, 0xFD, 0xFD}, 30000},
      {"bbc0 $fe, target 0", {0x8F, 0x00, 0xFB, 0x8F, 0x02, 0xF1}, {0x13, 0xFE, 0xFD}, 200000},
      {"mov a,$ff / beq, target 1", {0x8F, 0x01, 0xFC, 0x8F, 0x04, 0xF1}, {0xE4, 0xFF, 0xF0, 0xFC}, 20000},
      {"cmp $ff,#0 / beq, target 3", {0x8F, 0x03, 0xFC, 0x8F, 0x04, 0xF1}, {0x78, 0x00, 0xFF, 0xF0, 0xFB}, 20000},
      // Target 40, enabled, about 1,300 cycles (ten steps), then target 2.
      {"target below the divider",
       {0x8F, 0x28, 0xFA, 0x8F, 0x01, 0xF1, 0x8D, 0x00, 0xFE, 0xFE, 0x8F, 0x02, 0xFA},
       {0x13, 0xFD, 0xFD},
       60000},
      {"stopped timer", {0x8F, 0x01, 0xFA}, {0x13, 0xFD, 0xFD}, 20000, false},
  };
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApuRig spans, steps;
    for (ApuRig* rig : {&spans, &steps}) {
      std::vector<u8> code = c.setup;
      code.resize(0x10, 0x00);  // NOPs up to the wait
      code.insert(code.end(), c.wait.begin(), c.wait.end());
      // INC $30; MOV Y,$30; DBNZ Y,*; BRA wait: ever longer times away.
      const u8 back = static_cast<u8>(-static_cast<int>(c.wait.size() + 8));
      code.insert(code.end(), {0xAB, 0x30, 0xEB, 0x30, 0xFE, 0xFE, 0x2F, back});
      rig->program(0x0200, {});
      for (size_t i = 0; i < code.size(); i++) rig->apu->ram[0x0200 + i] = code[i];
    }
    run_spans_beside_steps(spans.apu, steps.apu, c.cycles, 3000, rng);
    EXPECT_EQ(spans.apu->ram[0x30], steps.apu->ram[0x30]);
    if (c.counts) {
      EXPECT_GE(steps.apu->ram[0x30], 5) << "the waits ended";
    } else {
      EXPECT_EQ(steps.apu->ram[0x30], 0);
    }
  }
}

// The port events recorded while a unit runs (code, port, value and the
// S-DSP frames made by then), from a cleared trace.
std::vector<AudioEvent> events_while(Apu* apu, void (*run)(Apu* apu)) {
  audio_stats_clear_for_test();
  run(apu);
  std::vector<AudioEvent> out(kAudioEventRing);
  u64 oldest = 0, next = 0;
  out.resize(audio_events_copy(0, kAudioEventRing, out.data(), &oldest, &next));
  return out;
}

// A wait is known again at the next run by its code and the registers it
// leaves: a program that rewrites its wait's branch (BNE to BEQ) and comes
// back with the same registers and port value must meet the new code.
TEST(ApuRunCycles, ARewrittenWaitIsJudgedAnew) {
  ApuRig spans, steps;
  for (ApuRig* rig : {&spans, &steps}) {
    rig->program(0x0040, {
                             0x78, 0xCC, 0xF4,  // wait: CMP $F4,#$CC
                             0xD0, 0xFB,        // BNE wait
                             0xAB, 0x30,        // INC $30 (counts the ways out)
                             0x8F, 0xF0, 0x43,  // MOV $43,#$F0: the BNE becomes BEQ
                             0xC8, 0xFF,        // CMP X,#$FF: the flags a pass left
                             0x5F, 0x40, 0x00,  // JMP wait
                         });
    ASSERT_TRUE(apu_queue_port_write(rig->apu, 0, 0x11, 1));
    ASSERT_TRUE(apu_queue_port_write(rig->apu, 0, 0xCC, 3000));
    ASSERT_TRUE(apu_queue_port_write(rig->apu, 0, 0x11, 3006));
  }
  std::mt19937 rng(3);
  run_spans_beside_steps(spans.apu, steps.apu, 8000, 500, rng);
  EXPECT_EQ(spans.apu->ram[0x30], steps.apu->ram[0x30]);
  EXPECT_GT(steps.apu->ram[0x30], 2) << "the rewritten wait lets the program out";
}

// A wait taken whole that reads a newly delivered value records the read
// with the S-DSP frames made by its cycle, though a wait otherwise leaves
// the S-DSP behind: new values for the wait land at every cycle of a pass
// and of a frame.
TEST(ApuRunCycles, AWaitsReadOfANewValueCountsTheFramesOfSingleSteps) {
  const std::initializer_list<u8> program = {
      0x78, 0xC0, 0xF4,  // wait: CMP $F4,#$C0
      0xB0, 0xFB,        // BCS wait (waits while port 0 holds $C0 or more)
      0x2F, 0xFE,        // BRA *
  };
  static u64 span;
  for (u64 at = 3000; at < 3000 + 2 * 32; at++) {
    SCOPED_TRACE(at);
    ApuRig spans, steps;
    for (ApuRig* rig : {&spans, &steps}) {
      rig->program(0x0200, program);
      ASSERT_TRUE(apu_queue_port_write(rig->apu, 0, 0xC1, 1));
      ASSERT_TRUE(apu_queue_port_write(rig->apu, 0, 0xC2, at));  // the last: the queue is empty for its read
    }
    span = 97 + at % 13;
    const auto a = events_while(spans.apu, [](Apu* apu) {
      for (u64 done = 0; done < 5000; done += span) apu_run_cycles(apu, span);
    });
    const auto b = events_while(steps.apu, [](Apu* apu) {
      for (u64 done = 0; done < 5000; done += span)
        for (u64 i = 0; i < span; i++) apu_step(apu);
    });
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(a.size(), 4u) << "each value delivered and read";
    for (size_t i = 0; i < a.size(); i++) {
      EXPECT_EQ(a[i].code, b[i].code) << i;
      EXPECT_EQ(a[i].sample, b[i].sample) << i;
    }
  }
}

// Runs of many cycles make the S-DSP's frames in batches; every port event
// (a queued write reaching the SPC700, its reads and writes of the ports)
// must still count the frames made by its cycle, as in single steps.
TEST(ApuRunCycles, PortEventsCountTheFramesOfSingleSteps) {
  const std::initializer_list<u8> program = {
      0xE4, 0xF4,        // loop: MOV A,$F4
      0xC4, 0xF5,        // MOV $F5,A (reads $F5 first)
      0x8D, 0x11,        // MOV Y,#17
      0xFE, 0xFE,        // DBNZ Y,* (about two S-DSP frames)
      0xAB, 0xF6,        // INC $F6
      0x78, 0xC0, 0xF4,  // wait: CMP $F4,#$C0
      0xB0, 0xFB,        // BCS wait (waits while port 0 holds $C0 or more)
      0x2F, 0xEF,        // BRA loop
  };
  static std::mt19937 rng;
  rng.seed(7);
  static u64 longest;
  for (u64 span : {37u, 700u, 5000u}) {
    longest = span;
    SCOPED_TRACE(span);
    ApuRig spans, steps;
    for (ApuRig* rig : {&spans, &steps}) {
      rig->program(0x0200, program);
      std::mt19937 writes(11);
      u64 guest = 0;
      for (int w = 0; w < 200; w++) {
        guest += 1 + writes() % 300;
        ASSERT_TRUE(apu_queue_port_write(rig->apu, 0, static_cast<u8>(writes()), guest));
      }
    }
    const auto a = events_while(spans.apu, [](Apu* apu) { run_in_random_spans(apu, 70000, longest, rng); });
    const auto b = events_while(steps.apu, [](Apu* apu) {
      for (int i = 0; i < 70000; i++) apu_step(apu);
    });
    expect_same_unit(spans.apu, steps.apu);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_GT(a.size(), 300u);
    for (size_t i = 0; i < a.size(); i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(a[i].code, b[i].code);
      EXPECT_EQ(a[i].port, b[i].port);
      EXPECT_EQ(a[i].value, b[i].value);
      EXPECT_EQ(a[i].sample, b[i].sample);
    }
  }
}

// Cycles owed to the unit run before whatever it does next: each operation
// sees the unit exactly as if they had been run at once.
TEST(ApuOwedCycles, RunBeforeTheNextOperation) {
  struct Case {
    const char* name;
    void (*op)(Apu* apu);
  };
  const Case cases[] = {
      {"queued write", [](Apu* apu) { ASSERT_TRUE(apu_queue_port_write(apu, 1, 0x77, 500)); }},
      {"port write now", [](Apu* apu) { apu_write_port_now(apu, 2, 0x66); }},
      {"sync", [](Apu* apu) { apu_sync_to_cpu_time(apu, 4000, 1 << 20); }},
      {"step", [](Apu* apu) { apu_step(apu); }},
      {"run", [](Apu* apu) { apu_run_cycles(apu, 37); }},
      {"settle", [](Apu* apu) { apu_settle(apu); }},
      {"port queue block", [](Apu* apu) {
         std::vector<u8> block(kApuPortQueueBlockSize);
         apu_save_port_queue(apu, block.data());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApuRig now, owed;
    for (ApuRig* rig : {&now, &owed}) {
      // The boot ROM waits on port 0 while its first transfer is on its way.
      ASSERT_TRUE(apu_queue_port_write(rig->apu, 0, 0xCC, 300));
    }
    for (int i = 0; i < 60; i++) {
      const u64 n = 3 + i % 7;
      apu_run_cycles(now.apu, n);
      if (i == 0) {
        apu_run_cycles(owed.apu, n);  // the queued write is applied: owing needs an empty queue
      } else {
        apu_owe_cycles(owed.apu, n);
      }
    }
    EXPECT_GT(owed.apu->owed, 0u);
    c.op(now.apu);
    c.op(owed.apu);
    EXPECT_EQ(owed.apu->owed, 0u);
    expect_same_unit(now.apu, owed.apu);
  }
  // A save state shows the owed cycles run.
  ApuRig now, owed;
  apu_run_cycles(now.apu, 333);
  apu_owe_cycles(owed.apu, 333);
  std::vector<u8> a(u64{kApuStateSize} + kDspStateSize + kSpcStateSize), b(a.size());
  StateHandler save_now = state_mem_handler(a.data(), a.size(), true);
  StateHandler save_owed = state_mem_handler(b.data(), b.size(), true);
  apu_handle_state(now.apu, &save_now);
  apu_handle_state(owed.apu, &save_owed);
  EXPECT_EQ(a, b);
}

TEST(ApuState, BlockSizesAndRoundTrip) {
  ApuRig rig;
  apu_run_cycles(rig.apu, 30000);
  rig.apu->timers[2] = {5, 6, 7, 8, 1};
  StateHandler measure = state_mem_handler(nullptr, 0, true);
  apu_handle_state(rig.apu, &measure);
  ASSERT_EQ(measure.position, u64{kApuStateSize} + kDspStateSize + kSpcStateSize + kDspClockStateSize);

  std::vector<u8> first(measure.position), second(measure.position);
  StateHandler save = state_mem_handler(first.data(), first.size(), true);
  apu_handle_state(rig.apu, &save);
  ASSERT_FALSE(save.error);
  EXPECT_EQ(first[65554 + 10], 5);  // timer 2's countdown sits at its documented offset
  EXPECT_EQ(first[65554 + 14], 1);

  apu_run_cycles(rig.apu, 5000);
  StateHandler load = state_mem_handler(first.data(), first.size(), false);
  apu_handle_state(rig.apu, &load);
  ASSERT_FALSE(load.error);
  StateHandler again = state_mem_handler(second.data(), second.size(), true);
  apu_handle_state(rig.apu, &again);
  EXPECT_EQ(first, second);
}

TEST(ApuState, DryRunLeavesTheUnitAlone) {
  ApuRig rig;
  apu_run_cycles(rig.apu, 3000);
  std::vector<u8> image(u64{kApuStateSize} + kDspStateSize + kSpcStateSize + kDspClockStateSize, 0);
  const u16 pc = rig.spc()->pc;
  const u8 port = rig.apu->spc_to_cpu[0];
  StateHandler skip = state_skip_handler(image.data(), image.size());
  apu_handle_state(rig.apu, &skip);
  EXPECT_FALSE(skip.error);
  EXPECT_EQ(rig.spc()->pc, pc);
  EXPECT_EQ(rig.apu->spc_to_cpu[0], port);
  EXPECT_EQ(rig.apu->rom_visible, 1);
}

TEST(ApuState, PortQueueBlockRoundTripsAndBoundsItsCounts) {
  ApuRig rig;
  ASSERT_TRUE(apu_queue_port_write(rig.apu, 1, 0x5A, 500));
  ASSERT_TRUE(apu_queue_port_write(rig.apu, 2, 0xA5, 540));
  std::vector<u8> block(kApuPortQueueBlockSize, 0xCC);
  apu_save_port_queue(rig.apu, block.data());
  EXPECT_EQ(block[16433], 0);  // padding is zero

  ApuRig other;
  apu_restore_port_queue(other.apu, block.data());
  EXPECT_EQ(other.apu->queue_write - other.apu->queue_read, 2u);
  EXPECT_EQ(other.apu->queue[1].value, 0xA5);
  EXPECT_EQ(other.apu->anchored, 1);
  EXPECT_EQ(other.apu->last_guest_stamp, 540u);

  // A damaged block claiming a huge backlog is cut to the queue's size.
  block[16384] = 0;
  block[16388] = 0xFF;
  block[16389] = 0xFF;
  apu_restore_port_queue(other.apu, block.data());
  EXPECT_LE(other.apu->queue_write - other.apu->queue_read, kApuQueueSize);
  apu_save_port_queue(nullptr, block.data());
  apu_restore_port_queue(other.apu, nullptr);
}

}  // namespace
