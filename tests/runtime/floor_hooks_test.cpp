#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "console/snes.h"
#include "runtime/aot.h"
#include "runtime/floor.h"
#include "support/asm65816.h"
#include "support/child_process.h"
#include "support/runtime_fixture.h"
#include "support/temp_dir.h"

namespace {

// Code in bank $00 from $8000, run from a native-mode CpuState with 8-bit
// registers and interrupts enabled; the yield flag (work RAM byte 0) clear.
struct FloorHooks : testing::Test {
  RomSpec spec;

  void load(const std::vector<Asm>& pieces) {
    std::vector<u8> image = build_rom(spec);
    for (const Asm& a : pieces) rom_put(image, spec, (u16)a.origin, a.bytes);
    ASSERT_NE(load_test_rom(image), nullptr);
    g_cpu.e = 0;
    g_cpu.m = g_cpu.x = 1;
    g_cpu.i = 0;
    g_cpu.D = 0;
    g_cpu.DB = 0;
    g_cpu.S = 0x1FF;
    g_snes->irq_flag = 0;
    g_snes->hirq_enable = g_snes->virq_enable = 0;
    g_wram[0] = 0;
    interp_bridge_take_wai();
    interp_bridge_set_deadline(0);
    runtime_refresh_set(0, 0);
  }

  void TearDown() override {
    interp_set_floor_hooks(nullptr);
    aot_set_active_tables(nullptr, 0, nullptr, 0);
    interp_bridge_set_deadline(0);
  }
};

const InterpResumeRecord& last_resume() { return *interp_resume_at(interp_resume_count() - 1); }

// ---- Stop addresses and per-address hooks ----------------------------------------------

TEST_F(FloorHooks, StopAddressEndsARunButNotOneResumedThere) {
  Asm a(0x8000);
  a.b({0xEA, 0xEA, 0xEA, 0xCB});  // NOP x3; WAI
  load({a});
  const u32 stops[] = {0x008002, 0x00FFF0};
  InterpFloorHooks h{};
  h.stop_addresses = stops;
  h.stop_count = 2;
  interp_set_floor_hooks(&h);

  EXPECT_EQ(interp_bridge_run_scheduled(&g_cpu, 0x008000), 1);
  EXPECT_EQ(interp_bridge_last_stop(), kStopExternal);
  EXPECT_EQ(interp_bridge_resume_pc(), 0x008002u);
  EXPECT_EQ(last_resume().kind, kResumeSet);

  EXPECT_EQ(interp_bridge_run_scheduled(&g_cpu, 0x008002), 1);
  EXPECT_EQ(interp_bridge_last_stop(), kStopWai);
  EXPECT_EQ(interp_bridge_resume_pc(), 0x008004u);
}

// An address hook that records what it saw and answers as the case says.
struct HookCase {
  const char* what;
  u32 answer;   // where the hook says to go on (0: its own address)
  u16 set_a;    // written into CpuState's A by the hook
  int stop;     // the run's stop reason
  u32 resume;
  u16 a;        // A at the stop
};

u32 hook_answer(void* ctx, CpuState* cpu, u32 pc24) {
  const HookCase* c = static_cast<const HookCase*>(ctx);
  EXPECT_EQ(pc24, 0x008002u) << c->what;
  EXPECT_EQ(cpu->A & 0xFF, 0x01) << c->what;  // the LDA before it ran
  cpu->A = c->set_a;
  return c->answer ? c->answer : pc24;
}

TEST_F(FloorHooks, AddressHookGoesOnRedirectsOrStops) {
  // $8000 LDA #1; $8002 INC A; $8003 INC A; $8004 WAI
  const HookCase cases[] = {
      {"goes on with the hook's registers", 0, 0x0010, kStopWai, 0x008005, 0x0012},
      {"redirected past one INC", 0x008003, 0x0020, kStopWai, 0x008005, 0x0021},
      {"stops", kInterpHookStop, 0x0001, kStopExternal, 0x008002, 0x0001},
  };
  for (const HookCase& c : cases) {
    Asm a(0x8000);
    a.op_b(0xA9, 0x01).b({0x1A, 0x1A, 0xCB});
    load({a});
    const InterpAddressHook hooks[] = {{0x008002, hook_answer, (void*)&c}};
    InterpFloorHooks h{};
    h.address_hooks = hooks;
    h.address_hook_count = 1;
    interp_set_floor_hooks(&h);
    EXPECT_EQ(interp_bridge_run_scheduled(&g_cpu, 0x008000), 1) << c.what;
    EXPECT_EQ(interp_bridge_last_stop(), c.stop) << c.what;
    EXPECT_EQ(interp_bridge_resume_pc(), c.resume) << c.what;
    EXPECT_EQ(g_cpu.A & 0xFF, c.a) << c.what;
  }
}

// ---- Per-step and pre-call callbacks, excluded targets ----------------------------------

struct Seen {
  std::vector<std::string> steps, calls;
};

void note_step(void* ctx, const CpuState* cpu, u32 pc24, u8 op) {
  char text[48];
  snprintf(text, sizeof text, "%06X %02X A=%02X S=%04X", pc24, op, cpu->A & 0xFF, cpu->S);
  static_cast<Seen*>(ctx)->steps.push_back(text);
}

void note_call(void* ctx, const CpuState* cpu, u32 site, u32 target, u8 op) {
  char text[48];
  snprintf(text, sizeof text, "%06X>%06X %02X S=%04X", site, target, op, cpu->S);
  static_cast<Seen*>(ctx)->calls.push_back(text);
}

// A compiled body for $9000: A := $42 and the return address consumed.
int body_sets_a(CpuState* cpu) {
  cpu->A = 0x42;
  cpu->S = (u16)(cpu->S + 2);
  return 0;
}

TEST_F(FloorHooks, CallbacksSeeEveryStepAndCallAndExcludedTargetsStayInterpreted) {
  // $8000 JSR $9000; $8003 WAI; $9000 LDA #$11; $9002 RTS
  Asm a(0x8000);
  a.op_w(0x20, 0x9000).b({0xCB});
  Asm sub(0x9000);
  sub.op_b(0xA9, 0x11).b({0x60});
  static const AotEntry entries[] = {{0x009000, {body_sets_a, body_sets_a, body_sets_a, body_sets_a}, 0}};

  for (bool excluded : {false, true}) {
    load({a, sub});
    aot_set_active_tables(entries, 1, nullptr, 0);
    Seen seen;
    const u32 targets[] = {0x009000};
    InterpFloorHooks h{};
    h.step = note_step;
    h.before_call = note_call;
    h.excluded_targets = excluded ? targets : nullptr;
    h.excluded_count = excluded ? 1 : 0;
    h.ctx = &seen;
    interp_set_floor_hooks(&h);
    g_cpu.A = 0;

    EXPECT_EQ(interp_bridge_run_scheduled(&g_cpu, 0x008000), 1);
    EXPECT_EQ(interp_bridge_last_stop(), kStopWai);
    const std::vector<std::string> calls = {"008000>009000 20 S=01FD"};
    EXPECT_EQ(seen.calls, calls);
    if (excluded) {
      EXPECT_EQ(g_cpu.A & 0xFF, 0x11);
      const std::vector<std::string> steps = {"008000 20 A=00 S=01FF", "009000 A9 A=00 S=01FD",
                                              "009002 60 A=11 S=01FD", "008003 CB A=11 S=01FF"};
      EXPECT_EQ(seen.steps, steps);
    } else {
      EXPECT_EQ(g_cpu.A & 0xFF, 0x42);
      const std::vector<std::string> steps = {"008000 20 A=00 S=01FF", "008003 CB A=42 S=01FF"};
      EXPECT_EQ(seen.steps, steps);
    }
  }
}

// The pre-call callback alone is a filled table: the run takes the hooked
// build, and every JSR and JSL is reported before it is made.
TEST_F(FloorHooks, APreCallCallbackAloneSeesEveryJsrAndJsl) {
  // $8000 JSR $9000; $8003 JSL $00A000; $8007 JSR $9000; $800A WAI
  // $9000 RTS; $A000 RTL
  Asm a(0x8000);
  a.op_w(0x20, 0x9000).op_l(0x22, 0x00A000).op_w(0x20, 0x9000).b({0xCB});
  Asm sub(0x9000);
  sub.b({0x60});
  Asm far(0xA000);
  far.b({0x6B});
  load({a, sub, far});
  Seen seen;
  InterpFloorHooks h{};
  h.before_call = note_call;
  h.ctx = &seen;
  interp_set_floor_hooks(&h);

  EXPECT_EQ(interp_bridge_run_scheduled(&g_cpu, 0x008000), 1);
  EXPECT_EQ(interp_bridge_last_stop(), kStopWai);
  const std::vector<std::string> calls = {"008000>009000 20 S=01FD", "008003>00A000 22 S=01FC",
                                          "008007>009000 20 S=01FD"};
  EXPECT_EQ(seen.calls, calls);
  EXPECT_TRUE(seen.steps.empty());
}

// ---- Spin addresses -----------------------------------------------------------------------

TEST_F(FloorHooks, SpinAddressLoopIsInterpretedOnInsteadOfEndingQuiescent) {
  Asm a(0x8000);
  a.branch(0x80, 0x8000);  // BRA *
  const u32 spins[] = {0x008000};
  for (bool listed : {false, true}) {
    load({a});
    InterpFloorHooks h{};
    h.spin_addresses = listed ? spins : nullptr;
    h.spin_count = listed ? 1 : 0;
    interp_set_floor_hooks(&h);
    const u64 start = g_cpu.master_cycles;
    interp_bridge_set_deadline(start + 20000);
    EXPECT_EQ(interp_bridge_run_scheduled(&g_cpu, 0x008000), 1);
    EXPECT_EQ(interp_bridge_last_stop(), listed ? kStopDeadline : kStopQuiescent);
    if (listed) {
      EXPECT_GE(g_cpu.master_cycles, start + 20000);
    }
  }
}

// ---- Plain call runs -----------------------------------------------------------------------

TEST_F(FloorHooks, CallRunEndsAtTheReturnThatLiftsSAboveItsEntry) {
  struct Case {
    const char* what;
    u16 entry_s;
    std::vector<u8> code;  // at $9000
    u16 s_after;
    u16 a_after;
  } cases[] = {
      // A nested JSR/RTS returns to the run's own level; the outer RTS ends it.
      {"RTS after a nested call", 0x1FD, {0x20, 0x10, 0x90, 0x60}, 0x1FF, 0x07},
      {"RTL", 0x1FC, {0xA9, 0x05, 0x6B}, 0x1FF, 0x05},
      // PLA lifts S above the entry, but only a return ends the run.
      {"a pull is no return", 0x1FD, {0x68, 0x48, 0xA9, 0x05, 0x60}, 0x1FF, 0x05},
  };
  for (const Case& c : cases) {
    Asm body(0x9000);
    body.bytes = c.code;
    Asm inner(0x9010);
    inner.op_b(0xA9, 0x07).b({0x60});  // LDA #7; RTS
    load({body, inner});
    g_cpu.S = c.entry_s;
    const u64 resumes = interp_resume_count();
    const u32 resume_pc = interp_bridge_resume_pc();
    EXPECT_EQ(interp_bridge_run_call(&g_cpu, 0x009000), 1) << c.what;
    EXPECT_EQ(g_cpu.S, c.s_after) << c.what;
    EXPECT_EQ(g_cpu.A & 0xFF, c.a_after) << c.what;
    EXPECT_EQ(interp_resume_count(), resumes) << c.what;
    EXPECT_EQ(interp_bridge_resume_pc(), resume_pc) << c.what;
  }
}

// ---- Yield runs ------------------------------------------------------------------------------

struct YieldCase {
  const char* what;
  std::vector<u8> code;  // at $8000
  bool irq;              // an interrupt due from the start
  int result;
  int stop;
  u8 kind;
  u32 resume;
  u64 steps = 0;  // the steps the run made (0: not checked)
};

const YieldCase kYieldCases[] = {
    {"the flag changes", {0xEA, 0xE6, 0x00, 0xEA, 0x80, 0xFE}, false, 1, kStopYieldFlag, kResumeSet, 0x008003},
    {"the deadline", {0x80, 0xFE}, false, kInterpUnwind, kStopDeadlineUnwind, kResumeUnwindArm, 0x008000},
    {"an interrupt due", {0xEA, 0xEA, 0x80, 0xFE}, true, kInterpUnwind, kStopYieldUnwind, kResumeUnwindArm,
     0x008001},
    {"WAI", {0xEA, 0xCB, 0xEA}, false, kInterpUnwind, kStopYieldPrimitive, kResumeUnwindArm, 0x008002},
    // LDA $10 (low work RAM: volatile); BRA back. The first read changes the
    // read cache, the next eight are stable; the gate stops the step after.
    {"a stable poll", {0xA5, 0x10, 0x80, 0xFC}, false, kInterpUnwind, kStopStablePoll, kResumeUnwindArm, 0x008002},
    {"a poll of the auto-read", {0xAD, 0x18, 0x42, 0x80, 0xFB}, false, kInterpUnwind, kStopJoypadWait,
     kResumeUnwindArm, 0x008003},
    {"a poll of the serial port", {0xAD, 0x16, 0x40, 0x80, 0xFB}, false, kInterpUnwind, kStopJoypadWait,
     kResumeUnwindArm, 0x008003},
    {"a poll of the second serial port", {0xAD, 0x17, 0x40, 0x80, 0xFB}, false, kInterpUnwind, kStopJoypadWait,
     kResumeUnwindArm, 0x008003},
    // Every auto-read register counts, and a 16-bit read is one read: the
    // gate stops after the eighth load (eight loads and seven branches),
    // whether it reads one register or two.
    {"a poll of the last auto-read register", {0xAD, 0x1F, 0x42, 0x80, 0xFB}, false, kInterpUnwind,
     kStopJoypadWait, kResumeUnwindArm, 0x008003, 15},
    {"a 16-bit poll of the auto-read", {0xC2, 0x20, 0xAD, 0x18, 0x42, 0x80, 0xFB}, false, kInterpUnwind,
     kStopJoypadWait, kResumeUnwindArm, 0x008005, 16},
    {"a 16-bit poll of the last auto-read register", {0xC2, 0x20, 0xAD, 0x1F, 0x42, 0x80, 0xFB}, false,
     kInterpUnwind, kStopJoypadWait, kResumeUnwindArm, 0x008005, 16},
};

// Runs one case; the poll gates as the process has them.
void run_yield_case(FloorHooks* f, const YieldCase& c) {
  Asm a(0x8000);
  a.bytes = c.code;
  f->load({a});
  g_snes->irq_flag = c.irq;
  interp_bridge_set_deadline(g_cpu.master_cycles + 10000);
  const u64 resumes = interp_resume_count();
  const u64 steps = interp_recent_count();
  const int result = interp_bridge_run_yield(&g_cpu, 0x008000);
  interp_bridge_set_deadline(0);
  g_snes->irq_flag = 0;
  EXPECT_EQ(result, c.result) << c.what;
  EXPECT_EQ(interp_bridge_last_stop(), c.stop) << c.what << ": " << interp_stop_reason_name(interp_bridge_last_stop());
  if (c.resume) {
    EXPECT_EQ(interp_bridge_resume_pc(), c.resume) << c.what;
  }
  if (c.steps) {
    EXPECT_EQ(interp_recent_count() - steps, c.steps) << c.what;
  }
  ASSERT_EQ(interp_resume_count(), resumes + 1) << c.what;
  EXPECT_EQ(last_resume().kind, c.kind) << c.what;
  u32 armed = 0;
  EXPECT_EQ(interp_bridge_unwind_armed(&armed), c.result == kInterpUnwind) << c.what;
  if (c.result == kInterpUnwind) {
    EXPECT_EQ(armed, interp_bridge_resume_pc()) << c.what;
  }
}

// The poll gates' switch is read once per process: the gated cases run in
// this program started afresh for each value (their stops as the value says).
TEST_F(FloorHooks, YieldRunEndsAtTheFlagOrUnwindsForWhatOnlyTheFrameBrings) {
  const char* no_gate = getenv("VANTOR_NO_POLLGATE");
  const bool gates = !no_gate || !no_gate[0] || no_gate[0] == '0';
  for (YieldCase c : kYieldCases) {
    if (!gates && (c.stop == kStopStablePoll || c.stop == kStopJoypadWait)) {
      c.stop = kStopDeadlineUnwind;
      c.resume = 0;  // wherever the deadline finds the loop
      c.steps = 0;
    }
    run_yield_case(this, c);
  }
  if (!gates) return;
  // The stable poll: one changing read, then the eight the gate counts.
  Asm a(0x8000);
  a.bytes = kYieldCases[4].code;
  load({a});
  interp_bridge_set_deadline(g_cpu.master_cycles + 10000);
  const u64 reads = interp_counters().volatile_reads;
  interp_bridge_run_yield(&g_cpu, 0x008000);
  EXPECT_EQ(interp_counters().volatile_reads - reads, 9u);
}

TEST(FloorPollGates, FollowVantorNoPollgate) {
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  TempDir dir;
  for (const char* value : {"1", "yes", "0", "0x", ""}) {
    SCOPED_TRACE(value);
    ChildRun run = run_in_child(dir.path(), [&] {
      setenv("VANTOR_NO_POLLGATE", value, 1);
      char filter[] = "--gtest_filter=FloorHooks.YieldRunEndsAtTheFlagOrUnwindsForWhatOnlyTheFrameBrings";
      char* argv[] = {self, filter, nullptr};
      execv(self, argv);
      return 127;
    });
    EXPECT_EQ(run.exit_code(), 0) << run.out;
  }
}

// A wait loop at $9800 (BRA *) that a compiled body hands to a yield run; the
// body at $9500 passes the unwind on.
int body_yields(CpuState* cpu) {
  const int r = interp_bridge_run_yield(cpu, 0x009800);
  return r == kInterpUnwind ? r : 0;
}
// A body at $9000 that runs the routine at $9400 (JSR $9500; RTS) as a plain
// call run, as a body does for a routine it has no code for.
int body_calls(CpuState* cpu) {
  const int r = interp_bridge_run_call(cpu, 0x009400);
  if (r == kInterpUnwind) return r;
  cpu->S = (u16)(cpu->S + 2);
  return 0;
}

TEST_F(FloorHooks, UnwindPassesThroughNestedRunsToTheScheduledRun) {
  // $8000 JSR $9000; WAI. Body $9000 -> call run $9400 -> JSR $9500 -> body
  // -> yield run at $9800, which meets the deadline.
  Asm a(0x8000);
  a.op_w(0x20, 0x9000).b({0xCB});
  Asm mid(0x9400);
  mid.op_w(0x20, 0x9500).b({0x60});
  Asm wait(0x9800);
  wait.branch(0x80, 0x9800);
  load({a, mid, wait});
  static const AotEntry entries[] = {
      {0x009000, {body_calls, body_calls, body_calls, body_calls}, 0},
      {0x009500, {body_yields, body_yields, body_yields, body_yields}, 0},
  };
  aot_set_active_tables(entries, 2, nullptr, 0);
  const u64 resumes = interp_resume_count();
  interp_bridge_set_deadline(g_cpu.master_cycles + 10000);

  EXPECT_EQ(interp_bridge_run_scheduled(&g_cpu, 0x008000), 1);
  EXPECT_EQ(interp_bridge_resume_pc(), 0x009800u);
  EXPECT_EQ(interp_bridge_last_stop(), kStopDeadlineUnwind);
  EXPECT_FALSE(interp_bridge_unwind_armed(nullptr));
  // Both JSRs' return addresses are still on the guest's stack.
  EXPECT_EQ(g_cpu.S, 0x1FBu);

  struct Expected {
    u8 reason, kind;
    u32 next;
  } expected[] = {
      {kStopDeadlineUnwind, kResumeUnwindArm, 0x009800},
      {kStopNestedHandoff, kResumeUnwindArm, 0x009800},
      {kStopDeadlineUnwind, kResumeUnwindConsume, 0x009800},
  };
  ASSERT_EQ(interp_resume_count(), resumes + 3);
  for (u32 k = 0; k < 3; ++k) {
    const InterpResumeRecord* r = interp_resume_at(resumes + k);
    EXPECT_EQ(r->reason, expected[k].reason) << k;
    EXPECT_EQ(r->kind, expected[k].kind) << k;
    EXPECT_EQ(r->next, expected[k].next) << k;
  }
  // The yield run sat three floor runs deep, the consuming run one.
  EXPECT_EQ(interp_resume_at(resumes)->depth, 3);
  EXPECT_EQ(interp_resume_at(resumes + 2)->depth, 1);

  // The frame driver's next run goes on with the wait interpreted.
  interp_bridge_set_deadline(g_cpu.master_cycles + 2000);
  EXPECT_EQ(interp_bridge_run_scheduled(&g_cpu, interp_bridge_resume_pc()), 1);
  EXPECT_EQ(interp_bridge_last_stop(), kStopQuiescent);
}

}  // namespace
