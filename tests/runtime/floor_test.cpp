#include "runtime/floor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/apu.h"
#include "console/apu_sched.h"
#include "console/audio_stats.h"
#include "console/cpu_io.h"
#include "console/dsp.h"
#include "console/io_bridge.h"
#include "console/ppu.h"
#include "console/snes.h"
#include "console/spc.h"
#include "runtime/aot.h"
#include "runtime/floor_internal.h"
#include "support/asm65816.h"
#include "support/child_process.h"
#include "support/runtime_fixture.h"
#include "support/temp_dir.h"

namespace {

// The step cap is read once per process; 10 is raised to the floor of 1000.
[[maybe_unused]] const int kStepCapSet = setenv("VANTOR_INTERP_STEP_CAP", "10", 1);

// Code in bank $00 at $8000, run from a native-mode CpuState with 8-bit
// registers and interrupts enabled.
struct Floor : testing::Test {
  RomSpec spec;

  void load(const Asm& code, const std::vector<Asm>& more = {}) {
    std::vector<u8> image = build_rom(spec);
    rom_put(image, spec, (u16)code.origin, code.bytes);
    for (const Asm& piece : more) rom_put(image, spec, (u16)piece.origin, piece.bytes);
    ASSERT_NE(load_test_rom(image), nullptr);
    g_cpu.e = 0;
    g_cpu.m = g_cpu.x = 1;
    g_cpu.i = 0;
    g_cpu.S = 0x1FF;
    g_snes->irq_flag = 0;
    g_snes->hirq_enable = g_snes->virq_enable = 0;
    interp_bridge_take_wai();
    runtime_refresh_set(0, 0);
  }
};

}  // namespace

TEST_F(Floor, WaiStopsAfterTheInstruction) {
  Asm a(0x8000);
  a.b({0xEA, 0xCB, 0xEA});  // NOP; WAI; NOP
  load(a);
  const u64 start = g_cpu.master_cycles;
  const u64 cycles = g_cpu.cpu_cycles;
  EXPECT_EQ(interp_bridge_run_scheduled(&g_cpu, 0x008000), 1);
  EXPECT_EQ(interp_bridge_last_stop(), kStopWai);
  EXPECT_EQ(interp_bridge_resume_pc(), 0x008002u);
  EXPECT_EQ(interp_bridge_take_wai(), 1u);
  EXPECT_EQ(interp_bridge_take_wai(), 0u);
  // NOP: one 8-cycle fetch and one internal cycle; WAI: one fetch and two
  // internal cycles. The opcode peek is not charged.
  EXPECT_EQ(g_cpu.master_cycles - start, (8u + 6u) + (8u + 2 * 6u));
  EXPECT_EQ(g_cpu.cpu_cycles - cycles, 2u + 3u);
}

// The write log's register state is looked up at every run's entry: a tool
// that sets or clears it between two runs of one process has the registers
// in CpuState before each instruction exactly in the runs that start with it.
u16 g_x_at_port_write;
int note_x_at_port_write(u16, u8) {
  g_x_at_port_write = g_cpu.X;
  return 0;
}

TEST_F(Floor, RegisterStateSwitchIsLookedUpAtEveryRun) {
  Asm a(0x8000);
  a.op_b(0xA2, 0x37).op_w(0x8E, 0x2140).b({0xCB});  // LDX #$37; STX $2140; WAI
  load(a);
  ASSERT_TRUE(io_add_apu_port_write_hook(note_x_at_port_write));
  for (bool asked : {false, true, false, true}) {
    if (asked)
      setenv("VANTOR_WLOG_STATE", "", 1);  // present, even empty
    else
      unsetenv("VANTOR_WLOG_STATE");
    g_cpu.X = 0;
    g_x_at_port_write = 0xFFFF;
    EXPECT_EQ(interp_bridge_run_scheduled(&g_cpu, 0x008000), 1);
    interp_bridge_take_wai();
    EXPECT_EQ(g_x_at_port_write, asked ? 0x37 : 0) << "asked=" << asked;
  }
  unsetenv("VANTOR_WLOG_STATE");
  io_clear_apu_port_write_hooks();
}

TEST_F(Floor, DeadlineStopsAtTheLoop) {
  Asm a(0x8000);
  a.b({0xE8}).branch(0x80, 0x8000);  // INX; BRA (never repeats a state: not quiescent)
  load(a);
  const u64 deadline = g_cpu.master_cycles + 5000;
  interp_bridge_set_deadline(deadline);
  EXPECT_EQ(interp_bridge_run_scheduled(&g_cpu, 0x008000), 1);
  interp_bridge_set_deadline(0);
  EXPECT_EQ(interp_bridge_last_stop(), kStopDeadline);
  EXPECT_TRUE(interp_bridge_resume_pc() == 0x008000u || interp_bridge_resume_pc() == 0x008001u);
  EXPECT_GE(g_cpu.master_cycles, deadline);
  EXPECT_EQ(g_snes->master, g_cpu.master_cycles);  // the console is caught up
}

TEST_F(Floor, PendingIrqStopsFromTheSecondStep) {
  Asm a(0x8000);
  a.b({0xEA, 0xE8}).branch(0x80, 0x8001);  // NOP; INX; BRA
  load(a);
  g_snes->irq_flag = 1;
  EXPECT_EQ(interp_bridge_run_scheduled(&g_cpu, 0x008000), 1);
  EXPECT_EQ(interp_bridge_last_stop(), kStopIrqPending);
  EXPECT_EQ(interp_bridge_resume_pc(), 0x008001u);  // the first instruction still ran

  // With I set the IRQ does not stop the run.
  g_cpu.i = 1;
  interp_bridge_set_deadline(g_cpu.master_cycles + 2000);
  interp_bridge_run_scheduled(&g_cpu, 0x008000);
  interp_bridge_set_deadline(0);
  EXPECT_EQ(interp_bridge_last_stop(), kStopDeadline);
  g_snes->irq_flag = 0;
}

// Between the beam's events the plain build leaves the console behind and
// checks after a step, with one comparison, whether the guest clock reached
// the next one; the hooked build (any per-step callback) brings the console
// level after every step. An IRQ the beam raises must stop both at the same
// step, on a loop that gives the console no other reason to catch up.
TEST_F(Floor, BeamIrqsStopThePlainBuildWhereTheyStopTheHookedOne) {
  struct Case {
    const char* what;
    bool h, v;
    u16 htime, vtime;
    bool moves_htime;  // the loop writes X to HTIME, which moves the beam's next event
  } cases[] = {
      {"V-IRQ", false, true, 0, 100, false},
      {"V-IRQ mid-line", true, true, 200, 37, false},
      {"H-IRQ", true, false, 300, 0, false},
      {"H-IRQ the loop moves", true, false, 339, 0, true},
  };
  struct Stop {
    int reason;
    u32 pc;
    u16 x;
    u64 master;
    bool operator==(const Stop&) const = default;
  };
  auto run = [&](const Case& c, bool hooked) {
    Asm a(0x8000);
    if (c.moves_htime)
      a.b({0xE8, 0x8E, 0x07, 0x42}).branch(0x80, 0x8000);  // INX; STX $4207; BRA
    else
      a.b({0xE8, 0x86, 0x10}).branch(0x80, 0x8000);  // INX; STX $10 (progress, in work RAM); BRA
    load(a);
    snes_write_cpu_reg(g_snes, 0x4207, (u8)c.htime);
    snes_write_cpu_reg(g_snes, 0x4208, (u8)(c.htime >> 8));
    snes_write_cpu_reg(g_snes, 0x4209, (u8)c.vtime);
    snes_write_cpu_reg(g_snes, 0x420A, (u8)(c.vtime >> 8));
    snes_write_cpu_reg(g_snes, 0x4200, (u8)((c.h ? 0x10 : 0) | (c.v ? 0x20 : 0)));
    InterpFloorHooks hooks{};
    hooks.step = [](void*, const CpuState*, u32, u8) {};
    if (hooked) interp_set_floor_hooks(&hooks);
    interp_bridge_set_deadline(g_cpu.master_cycles + 400000);
    interp_bridge_run_scheduled(&g_cpu, 0x008000);
    interp_bridge_set_deadline(0);
    interp_set_floor_hooks(nullptr);
    return Stop{interp_bridge_last_stop(), interp_bridge_resume_pc(), g_cpu.X, g_cpu.master_cycles};
  };
  for (const Case& c : cases) {
    const Stop plain = run(c, false);
    EXPECT_EQ(plain.reason, kStopIrqPending) << c.what;
    EXPECT_GT(plain.x, 10) << c.what;  // well into the loop
    EXPECT_TRUE(plain == run(c, true)) << c.what << ": the plain run stopped at $" << std::hex << plain.pc
                                       << " with X=" << plain.x;
  }
}

TEST_F(Floor, StepCapEndsAnIdleLoopButNotOneThatWrites) {
  Asm idle(0x8000);
  idle.b({0xE8}).branch(0x80, 0x8000);  // INX; BRA: X keeps changing, so never quiescent
  Asm writer(0x8010);
  writer.b({0xE6, 0x10}).branch(0x80, 0x8010);  // INC $10; BRA
  Asm both(0x8000);
  both.bytes = idle.bytes;
  both.bytes.resize(0x10, 0xEA);
  both.bytes.insert(both.bytes.end(), writer.bytes.begin(), writer.bytes.end());
  load(both);

  const u64 start = g_cpu.cpu_cycles;
  EXPECT_EQ(interp_bridge_run_scheduled(&g_cpu, 0x008000), 0);
  EXPECT_EQ(interp_bridge_last_stop(), kStopStepCap);
  EXPECT_EQ(interp_bridge_resume_pc(), 0x008000u);
  EXPECT_EQ(g_cpu.cpu_cycles - start, 500u * (2u + 3u));  // exactly 1000 steps of INX and BRA

  // Every INC is progress, so 3000 instructions run until the deadline.
  g_wram[0x10] = 0;
  interp_bridge_set_deadline(g_cpu.master_cycles + 3000 * 40);
  EXPECT_EQ(interp_bridge_run_scheduled(&g_cpu, 0x008010), 1);
  interp_bridge_set_deadline(0);
  EXPECT_EQ(interp_bridge_last_stop(), kStopDeadline);
}

TEST_F(Floor, InterruptRunEndsAtRtiAndIgnoresWai) {
  Asm a(0x8000);
  a.b({0xCB, 0xE6, 0x10, 0x40});  // WAI; INC $10; RTI
  load(a);
  // The handler's return frame: P, then PC and PB (native).
  g_cpu.S = 0x1FB;
  g_wram[0x1FC] = 0x30;
  g_wram[0x1FD] = 0x34;
  g_wram[0x1FE] = 0x12;
  g_wram[0x1FF] = 0x00;
  g_wram[0x10] = 0;
  const u32 resume = interp_bridge_resume_pc();
  EXPECT_EQ(interp_bridge_run(&g_cpu, 0x008000), 1);
  EXPECT_EQ(g_wram[0x10], 1);
  EXPECT_EQ(g_cpu.S, 0x1FF);
  EXPECT_EQ(interp_bridge_resume_pc(), resume);  // an interrupt run records no resume address
  EXPECT_EQ(interp_bridge_take_wai(), 0u);
}

namespace {

// Whether any VRAM data-port write found the console behind the guest clock.
bool g_vram_write_saw_console_behind;

void note_console_at_vram_write(u32, u8) {
  if (g_snes->master < g_cpu.master_cycles) g_vram_write_saw_console_behind = true;
}

}  // namespace

// The picture unit's memory ports see nothing of the beam, so a run that
// writes them keeps the console's catch-up deferred across the writes, and
// ends with the same memory, clock and beam as runs of one instruction each,
// after every one of which the console is level with the guest.
TEST_F(Floor, PictureMemoryWritesLeaveTheCatchUpDeferred) {
  struct End {
    std::vector<u16> words;
    u16 vram_addr;
    u64 master, cpu_cycles, beam, elapsed;
    u16 line, dot;
    bool console_behind;
  };
  const auto run = [&](bool one_instruction_a_run) {
    Asm a(0x8000);
    a.op_b(0xA9, 0x80).op_w(0x8D, 0x2115);                       // VMAIN: step after the high byte
    a.op_b(0xC2, 0x20).op_w(0xA9, 0x1234).op_w(0x8D, 0x2116);    // VMADD = $1234 as one word
    a.op_b(0xE2, 0x20);
    const u32 loop = a.here();
    a.b({0x8A}).op_w(0x8D, 0x2118).op_w(0x8D, 0x2119).b({0xE8});  // TXA; STA VMDATAL; STA VMDATAH; INX
    a.op_b(0xE0, 0x40).branch(0xD0, loop).b({0xCB});              // CPX #$40; BNE; WAI
    load(a);
    g_cpu.X = 0;
    const u64 start = g_cpu.master_cycles;
    g_vram_write_saw_console_behind = false;
    ppu_set_vram_write_hook(note_console_at_vram_write);
    u32 pc = 0x008000;
    while (interp_bridge_take_wai() == 0 && g_cpu.master_cycles < 100000) {
      interp_bridge_set_deadline(one_instruction_a_run ? g_cpu.master_cycles + 1 : 0);
      interp_bridge_run_scheduled(&g_cpu, pc);
      pc = interp_bridge_resume_pc();
    }
    interp_bridge_set_deadline(0);
    ppu_set_vram_write_hook(nullptr);
    const Ppu* ppu = g_snes->ppu;
    return End{std::vector<u16>(ppu->mem.vram + 0x1234, ppu->mem.vram + 0x1234 + 0x40), ppu->vram_addr,
               g_cpu.master_cycles, g_cpu.cpu_cycles, g_snes->master, g_cpu.master_cycles - start,
               g_snes->line, g_snes->dot, g_vram_write_saw_console_behind};
  };
  const End stepped = run(true);
  const End whole = run(false);
  EXPECT_EQ(stepped.words[0x3F], 0x3F3F);
  EXPECT_EQ(stepped.vram_addr, 0x1234 + 0x40);
  EXPECT_GT(stepped.elapsed, 3u * 1364u);  // the writes go on across line ends
  EXPECT_FALSE(stepped.console_behind);
  EXPECT_TRUE(whole.console_behind);
  EXPECT_EQ(whole.words, stepped.words);
  EXPECT_EQ(whole.vram_addr, stepped.vram_addr);
  EXPECT_EQ(whole.master, stepped.master);
  EXPECT_EQ(whole.cpu_cycles, stepped.cpu_cycles);
  EXPECT_EQ(whole.beam, stepped.beam);
  EXPECT_EQ(whole.line, stepped.line);
  EXPECT_EQ(whole.dot, stepped.dot);
}

// An operand word of plain memory costs and leaves on the bus what its two
// byte reads would, whether it lies in one page or runs into the next: JMP
// abs takes three 8-cycle reads and leaves the target's high byte as the
// open-bus value.
TEST_F(Floor, OperandWordsReadAsTheirTwoBytes) {
  const u16 target = 0xA5C3;
  const u8 jmp[3] = {0x4C, (u8)target, (u8)(target >> 8)};  // JMP $A5C3
  struct Case {
    const char* what;
    u32 at;  // the JMP
  } cases[] = {
      {"ROM, within a page", 0x008FF0},
      {"ROM, across a page's end", 0x009FFE},
      {"work RAM of bank $7E, within a page", 0x7E2FF0},
      {"work RAM of bank $7E, across a page's end", 0x7E3FFE},
  };
  Asm rom(0x8FF0);
  rom.b({jmp[0], jmp[1], jmp[2]});
  rom.bytes.resize(0x9FFE - 0x8FF0, 0xEA);
  rom.b({jmp[0], jmp[1], jmp[2]});
  load(rom);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.at >> 16 == 0x7E)
      for (u32 k = 0; k < 3; ++k) g_wram[(c.at + k) & 0xFFFF] = jmp[k];
    const u64 master = g_cpu.master_cycles, cycles = g_cpu.cpu_cycles;
    interp_bridge_set_deadline(g_cpu.master_cycles + 1);
    interp_bridge_run_scheduled(&g_cpu, c.at);
    interp_bridge_set_deadline(0);
    EXPECT_EQ(interp_bridge_resume_pc(), (c.at & 0xFF0000) | target);
    EXPECT_EQ(g_cpu.cpu_cycles - cycles, 3u);
    EXPECT_EQ(g_cpu.master_cycles - master, 3u * 8u);
    EXPECT_EQ(g_cpu.open_bus, target >> 8);
  }
}

// Operands come from the page the last ones came from while they stay in it:
// each step must still cost what its addresses cost now, after a $420D write
// changes the FastROM bit, in the slow twin of a fast bank at the same
// offsets, and where the program counter wraps from a bank's end to the low
// work RAM, whose every byte is a volatile read.
TEST_F(Floor, OperandsCostWhatTheirAddressesCostNow) {
  Asm fast(0x808000);
  fast.op_b(0xA2, 0x11).op_b(0xA9, 0x01).op_w(0x8D, 0x420D);  // LDX #$11; LDA #$01; STA $420D
  fast.op_b(0xA2, 0x22).op_l(0x5C, 0x00800D);                 // LDX #$22; JML $00800D
  fast.op_b(0xA2, 0x33).op_l(0x5C, 0x808013);                 // LDX #$33; JML $808013
  fast.op_b(0xA9, 0x00).op_w(0x8D, 0x420D);                   // LDA #$00; STA $420D
  fast.op_b(0xA2, 0x44);                                      // LDX #$44
  Asm page_start(0x00F000);
  page_start.b({0xA5});  // what an operand cache that ignored the bank's wrap would read
  Asm bank_end(0x00FFFF);
  bank_end.b({0x5C});  // JML, its operand at $000000-$000002
  load(fast, {page_start, bank_end});
  const u8 target[3] = {0x0D, 0x80, 0x80};  // $80800D
  std::copy(std::begin(target), std::end(target), g_wram);
  io_set_fastrom_bit(0);
  const struct Step {
    const char* what;
    u32 at;
    u32 master;  // 8 per slow access, 6 per fast one
    u8 x;        // X after the step (the operand of each LDX)
    u64 volatile_reads = 0;
  } steps[] = {
      {"LDX # in bank $80, FastROM off", 0x808000, 2 * 8, 0x11},
      {"LDA #", 0x808002, 2 * 8, 0x11},
      {"STA $420D: three slow fetches and the I/O write", 0x808004, 3 * 8 + 6, 0x11},
      {"LDX # after the bit is set", 0x808007, 2 * 6, 0x22},
      {"JML", 0x808009, 4 * 6, 0x22},
      {"LDX # in bank $00, slow whatever the bit", 0x00800D, 2 * 8, 0x33},
      {"JML back", 0x00800F, 4 * 8, 0x33},
      {"LDA #", 0x808013, 2 * 6, 0x33},
      {"STA $420D", 0x808015, 3 * 6 + 6, 0x33},
      {"LDX # after the bit is cleared", 0x808018, 2 * 8, 0x44},
      {"JML at a bank's end: the operand in low work RAM", 0x00FFFF, 4 * 8, 0x44, 3},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const u64 master = g_cpu.master_cycles, volatile_reads = g_volatile_reads;
    interp_bridge_set_deadline(g_cpu.master_cycles + 1);
    interp_bridge_run_scheduled(&g_cpu, step.at);
    interp_bridge_set_deadline(0);
    EXPECT_EQ(g_cpu.master_cycles - master, step.master);
    EXPECT_EQ(g_cpu.X & 0xFF, step.x);
    EXPECT_EQ(g_volatile_reads - volatile_reads, step.volatile_reads);
  }
  EXPECT_EQ(interp_bridge_resume_pc(), 0x80800Du);
  EXPECT_EQ(g_cpu.open_bus, 0x80);
  io_set_fastrom_bit(0);
}

// A run takes its next opcode from the page of the last one while it stays
// there: the opcodes it reads, and records, must still be those of the
// address, when the code goes on into the next page, moves to another bank at
// the same offset, rewrites itself in work RAM, or comes back to a page after
// code the bus serves (the low work-RAM mirror).
TEST_F(Floor, EachOpcodeIsTheOneAtItsAddress) {
  Asm rom(0x8000);
  rom.op_b(0xA2, 0x11).op_l(0x5C, 0x7E8000);    // LDX #$11; JML $7E8000
  rom.bytes.resize(0x8FFF - 0x8000, 0xEA);
  rom.b({0xE8, 0xE8}).op_l(0x5C, 0x000100);     // $8FFF: INX; $9000: INX; JML $000100
  rom.b({0xE8, 0xCB});                          // $9005: INX; WAI
  load(rom);
  Asm bank7e(0x7E8000);
  bank7e.op_b(0xA9, 0xE8).op_l(0x8F, 0x7E8008);  // LDA #$E8; STA $7E8008 (the NOP below becomes INX)
  bank7e.op_b(0xA2, 0x22).b({0xEA});             // LDX #$22; NOP
  bank7e.op_l(0x5C, 0x008FFF);                   // JML $008FFF
  std::copy(bank7e.bytes.begin(), bank7e.bytes.end(), g_wram + 0x8000);
  Asm low(0x000100);
  low.b({0xE8}).op_l(0x5C, 0x009005);  // INX; JML $009005
  std::copy(low.bytes.begin(), low.bytes.end(), g_wram + 0x100);

  const u64 first = g_recent_total;
  EXPECT_EQ(interp_bridge_run_scheduled(&g_cpu, 0x008000), 1);
  EXPECT_EQ(interp_bridge_last_stop(), kStopWai);
  EXPECT_EQ(g_cpu.X & 0xFF, 0x27);  // $22, then five INX
  const struct Step {
    u32 pc24;
    u8 op;
  } expected[] = {
      {0x008000, 0xA2}, {0x008002, 0x5C}, {0x7E8000, 0xA9}, {0x7E8002, 0x8F}, {0x7E8006, 0xA2},
      {0x7E8008, 0xE8}, {0x7E8009, 0x5C}, {0x008FFF, 0xE8}, {0x009000, 0xE8}, {0x009001, 0x5C},
      {0x000100, 0xE8}, {0x000101, 0x5C}, {0x009005, 0xE8}, {0x009006, 0xCB},
  };
  ASSERT_EQ(g_recent_total - first, std::size(expected));
  for (u64 k = 0; k < std::size(expected); ++k) {
    const RecentStep& r = g_recent[(first + k) % kRecentSize];
    EXPECT_EQ(r.pc24, expected[k].pc24) << "step " << k;
    EXPECT_EQ(r.op, expected[k].op) << "step " << k;
  }
}

// A push or a pull costs and counts what a load or a store of its byte
// would: 8 master cycles and a volatile read in the low work-RAM mirror, the
// I/O space's 6 cycles and no volatile read just above it, and the page-1
// address in emulation mode.
TEST_F(Floor, StackBytesCostAndCountAsTheirAddresses) {
  Asm a(0x8000);
  a.b({0x48, 0x68});  // PHA; PLA
  load(a);
  struct Case {
    const char* what;
    u8 e;
    u16 s;         // S before the push
    u16 touched;   // where the push writes and the pull reads
    u64 access;    // master cycles of that access
    bool is_volatile;
  } cases[] = {
      {"native, page 1", 0, 0x01FF, 0x01FF, 8, true},
      {"native, the mirror's last byte", 0, 0x1FFF, 0x1FFF, 8, true},
      {"native, just above the mirror", 0, 0x2000, 0x2000, 6, false},
      {"emulation, S outside page 1", 1, 0x05FF, 0x01FF, 8, true},
  };
  // PHA and PLA: the opcode (8 cycles in slow ROM), the stack byte, and one
  // internal cycle for PHA, two for PLA.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_cpu.e = c.e;
    g_cpu.S = c.s;
    g_cpu.A = 0x5A;
    if (c.touched < 0x2000) g_wram[c.touched] = 0;
    const auto step = [&](u32 pc) {
      interp_bridge_set_deadline(g_cpu.master_cycles + 1);
      interp_bridge_run_scheduled(&g_cpu, pc);
      interp_bridge_set_deadline(0);
    };
    const InterpCounters before = interp_counters();
    u64 master = g_cpu.master_cycles;
    step(0x008000);
    EXPECT_EQ(g_cpu.master_cycles - master, 8 + c.access + 6);
    EXPECT_EQ(interp_counters().writes - before.writes, 1u);
    if (c.touched < 0x2000) {
      EXPECT_EQ(g_wram[c.touched], 0x5A);
    }
    g_cpu.A = 0;
    const InterpCounters pushed = interp_counters();
    master = g_cpu.master_cycles;
    step(0x008001);
    EXPECT_EQ(g_cpu.master_cycles - master, 8 + c.access + 2 * 6);
    EXPECT_EQ(g_cpu.S, c.e ? (u16)(0x0100 | (c.s & 0xFF)) : c.s);
    const InterpCounters pulled = interp_counters();
    EXPECT_EQ(pulled.volatile_reads - pushed.volatile_reads, c.is_volatile ? 1u : 0u);
    EXPECT_EQ(pulled.volatile_byte_reads - pushed.volatile_byte_reads, c.is_volatile ? 1u : 0u);
    if (c.touched < 0x2000) {
      EXPECT_EQ(g_cpu.A & 0xFF, 0x5A);
      EXPECT_EQ(g_cpu.open_bus, 0x5A);
    }
  }
  g_cpu.e = 0;
}

// A 16-bit load or store of plain memory costs, counts and leaves on the bus
// what its two byte accesses would, wherever the high byte lands: in the same
// page, across a page's or a bank's end (long addressing carries into the
// next bank), or past the low work-RAM mirror into the I/O space.
TEST_F(Floor, DataWordsCostAndCountAsTheirTwoBytes) {
  struct Case {
    const char* what;
    u32 at;          // the word's low byte
    int lo_index;    // work-RAM index of each byte, -1 where it is not work RAM
    int hi_index;
    u64 access;      // master cycles of the two data accesses
    u64 volatiles;   // volatile byte reads of the load
    bool stored;     // the store reaches both bytes
  } cases[] = {
      {"bank $7E, within a page", 0x7E2FF0, 0x2FF0, 0x2FF1, 16, 0, true},
      {"bank $7E, across a page's end", 0x7E2FFF, 0x2FFF, 0x3000, 16, 0, true},
      {"bank $7E's end into bank $7F", 0x7EFFFF, 0xFFFF, 0x10000, 16, 0, true},
      {"low mirror, within a page", 0x000FF0, 0x0FF0, 0x0FF1, 16, 2, true},
      {"low mirror, across a page's end", 0x000FFF, 0x0FFF, 0x1000, 16, 2, true},
      {"low mirror's last byte into the I/O space", 0x001FFF, 0x1FFF, -1, 8 + 6, 1, false},
      {"ROM's last byte into the next bank's mirror", 0x00FFFF, -1, 0x0000, 16, 1, false},
  };
  constexpr size_t kCases = sizeof cases / sizeof cases[0];
  // Per case at $8000 + 8k: LDA long (16-bit); STA long.
  Asm a(0x8000);
  for (const Case& c : cases) a.op_l(0xAF, c.at).op_l(0x8F, c.at);
  std::vector<u8> image = build_rom(spec);
  rom_put(image, spec, 0x8000, a.bytes);
  rom_put(image, spec, 0xFFFF, {0xC3});  // the ROM case's low byte
  ASSERT_NE(load_test_rom(image), nullptr);
  g_cpu.e = 0;
  g_cpu.x = 1;
  g_cpu.i = 0;
  g_cpu.S = 0x1FF;
  g_snes->irq_flag = 0;
  g_snes->hirq_enable = g_snes->virq_enable = 0;
  const auto step = [&](u32 pc) {
    runtime_refresh_set(0, 0);  // no refresh stall inside the measured step
    interp_bridge_set_deadline(g_cpu.master_cycles + 1);
    interp_bridge_run_scheduled(&g_cpu, pc);
    interp_bridge_set_deadline(0);
  };
  for (size_t k = 0; k < kCases; ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.what);
    const u32 pc = 0x008000 + 8 * (u32)k;
    if (c.lo_index >= 0) g_wram[c.lo_index] = 0x34;
    if (c.hi_index >= 0) g_wram[c.hi_index] = 0x12;
    g_cpu.m = 0;
    g_cpu.A = 0;
    const u8 lo = c.lo_index >= 0 ? 0x34 : 0xC3;
    // The I/O byte past the mirror reads the open bus: the low byte.
    const u8 hi = c.hi_index >= 0 ? 0x12 : lo;
    InterpCounters before = interp_counters();
    u64 master = g_cpu.master_cycles;
    step(pc);
    EXPECT_EQ(g_cpu.A, (u16)(hi << 8 | lo));
    EXPECT_EQ(g_cpu.open_bus, hi);
    EXPECT_EQ(g_cpu.master_cycles - master, 4 * 8 + c.access);  // opcode and operand in slow ROM
    EXPECT_EQ(interp_counters().volatile_byte_reads - before.volatile_byte_reads, c.volatiles);
    if (!c.stored) continue;
    g_cpu.m = 0;
    g_cpu.A = 0xBEEF;
    before = interp_counters();
    master = g_cpu.master_cycles;
    step(pc + 4);
    EXPECT_EQ(g_wram[c.lo_index], 0xEF);
    EXPECT_EQ(g_wram[c.hi_index], 0xBE);
    EXPECT_EQ(g_cpu.open_bus, 0xBE);
    EXPECT_EQ(g_cpu.master_cycles - master, 4 * 8 + c.access);
    EXPECT_EQ(interp_counters().writes - before.writes, 2u);
  }
  g_cpu.m = 1;
}

// A 16-bit pull reads, costs and counts its two bytes wherever they lie: in
// one page of the low mirror, across a page's end, across the mirror's end
// into the I/O space, and across S's wrap from $FFFF.
TEST_F(Floor, WordPullsCostAndCountAsTheirTwoBytes) {
  Asm a(0x8000);
  a.b({0xFA});  // PLX
  load(a);
  struct Case {
    const char* what;
    u16 s;            // S before the pull
    int lo_at, hi_at;  // the bytes pulled, -1 where not work RAM
    u64 access;        // master cycles of the two reads
    u64 volatiles;
  } cases[] = {
      {"page 1", 0x01FD, 0x01FE, 0x01FF, 16, 2},
      {"across a page's end", 0x0FFE, 0x0FFF, 0x1000, 16, 2},
      {"across the mirror's end", 0x1FFE, 0x1FFF, -1, 8 + 6, 1},
      {"across the wrap of S", 0xFFFF, 0x0000, 0x0001, 16, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_wram[c.lo_at] = 0x34;
    if (c.hi_at >= 0) g_wram[c.hi_at] = 0x12;
    const u8 hi = c.hi_at >= 0 ? 0x12 : 0x34;  // the I/O byte reads the open bus
    g_cpu.e = 0;
    g_cpu.x = 0;
    g_cpu.S = c.s;
    g_cpu.X = 0;
    const InterpCounters before = interp_counters();
    const u64 master = g_cpu.master_cycles;
    runtime_refresh_set(0, 0);
    interp_bridge_set_deadline(g_cpu.master_cycles + 1);
    interp_bridge_run_scheduled(&g_cpu, 0x008000);
    interp_bridge_set_deadline(0);
    EXPECT_EQ(g_cpu.X, (u16)(hi << 8 | 0x34));
    EXPECT_EQ(g_cpu.S, (u16)(c.s + 2));
    EXPECT_EQ(g_cpu.open_bus, hi);
    // The opcode in slow ROM, the two bytes, two internal cycles.
    EXPECT_EQ(g_cpu.master_cycles - master, 8 + c.access + 2 * 6);
    EXPECT_EQ(interp_counters().volatile_byte_reads - before.volatile_byte_reads, c.volatiles);
  }
  g_cpu.x = 1;
}

namespace {

// The builds of the run loop a read through the decode is made in: the plain
// build's inline paths (a scheduled run), the core's own callbacks (the same
// run from the low work-RAM mirror, whose opcodes the bus serves), the general
// build (an interrupt run) and the hooked build (a scheduled run with a step
// hook).
enum class Build { kPlain, kCallbacks, kGeneral, kHooked };
constexpr Build kBuilds[] = {Build::kPlain, Build::kCallbacks, Build::kGeneral, Build::kHooked};
const char* build_name(Build b) {
  switch (b) {
    case Build::kPlain: return "plain build";
    case Build::kCallbacks: return "plain build, the core's callbacks";
    case Build::kGeneral: return "general build (interrupt run)";
    case Build::kHooked: return "hooked build";
  }
  return "?";
}

// Pieces of code at $8000 + 8k of ROM, and copied to $0100 + 8k of work RAM:
// one four-byte instruction, then RTI for the interrupt run.
struct FloorReads : Floor {
  void load_pieces(const std::vector<std::array<u8, 4>>& insns) {
    Asm a(0x8000);
    for (const auto& insn : insns) {
      a.b({insn[0], insn[1], insn[2], insn[3], 0x40});
      a.bytes.resize(a.bytes.size() + 3, 0xEA);
    }
    load(a);
    std::copy(a.bytes.begin(), a.bytes.end(), g_wram + 0x100);
  }

  // The guest clock's advance over one run from at: the first instruction
  // alone, or for the interrupt run the handler up to its RTI.
  static u64 run(Build build, u32 at, u8 m) {
    InterpFloorHooks hooks{};
    hooks.step = [](void*, const CpuState*, u32, u8) {};
    if (build == Build::kHooked) interp_set_floor_hooks(&hooks);
    runtime_refresh_set(0, 0);
    g_cpu.m = m;
    const u64 start = g_cpu.master_cycles;
    if (build == Build::kGeneral) {
      // The handler's return frame: P with 8-bit registers, then PC and PB.
      g_cpu.S = 0x1FB;
      g_wram[0x1FC] = 0x30;
      g_wram[0x1FD] = 0x00;
      g_wram[0x1FE] = 0x80;
      g_wram[0x1FF] = 0x00;
      interp_bridge_run(&g_cpu, at);
    } else {
      interp_bridge_set_deadline(start + 1);
      interp_bridge_run_scheduled(&g_cpu, at);
      interp_bridge_set_deadline(0);
    }
    interp_set_floor_hooks(nullptr);
    return g_cpu.master_cycles - start;
  }

  // Master cycles of piece k's instruction in the build.
  static u64 instruction_cost(Build build, u32 k, u8 m) {
    const u32 rom = 0x008000 + 8 * k;
    if (build == Build::kCallbacks) return run(build, 0x000100 + 8 * k, m);
    if (build == Build::kGeneral) return run(build, rom, m) - run(build, rom + 4, m);
    return run(build, rom, m);
  }
};

}  // namespace

// A read through the decode costs its address's speed, byte by byte: 12
// master cycles in $4000-$41FF (the FastROM bit changes nothing there), 8 in
// $6000-$7FFF and in battery RAM, 6 in the rest of the I/O space. A word of
// the I/O space is charged at both of its addresses, also where only one of
// them is slow; one that runs out of it is two byte reads. Only the slow
// addresses tell a charged access from an internal cycle, which costs 6 too.
TEST_F(FloorReads, DecodedReadsCostTheirAddressesSpeedInEveryBuild) {
  struct Case {
    const char* what;
    u32 address;
    u8 m;  // 0: a 16-bit load
    bool fastrom;
    u64 access;  // master cycles of the data access
  } cases[] = {
      {"joypad serial port", 0x004016, 1, false, 12},
      {"joypad serial port, FastROM set", 0x804017, 1, true, 12},
      {"LoROM gap", 0x006000, 1, false, 8},
      {"battery RAM", 0x700000, 1, false, 8},
      {"CPU status register", 0x004211, 1, false, 6},
      {"word of the joypad serial ports", 0x004016, 0, false, 12 + 12},
      {"word, the high byte slow", 0x003FFF, 0, false, 6 + 12},
      {"word, the low byte slow", 0x0041FF, 0, false, 12 + 6},
      {"word out of the I/O space: two byte reads", 0x005FFF, 0, false, 6 + 8},
  };
  spec.cart_type = 0x02;  // ROM, RAM and battery
  spec.ram_size = 1;
  std::vector<std::array<u8, 4>> loads;
  for (const Case& c : cases) loads.push_back({0xAF, (u8)c.address, (u8)(c.address >> 8), (u8)(c.address >> 16)});
  load_pieces(loads);
  for (Build build : kBuilds)
    for (u32 k = 0; k < std::size(cases); ++k) {
      const Case& c = cases[k];
      SCOPED_TRACE(testing::Message() << build_name(build) << ": " << c.what);
      io_set_fastrom_bit(c.fastrom);
      // LDA long: four fetches of 8 cycles (bank $00 and the low mirror are
      // slow whatever the bit), then the data.
      EXPECT_EQ(instruction_cost(build, k, c.m), 4 * 8 + c.access);
      io_set_fastrom_bit(0);
    }
  g_cpu.m = 1;
}

// An APU-port read finds the sound unit exactly where the guest clock stands
// at the read, whether the floor still owes the unit that time (the flush
// before the read hands it over) or owes it nothing (the read's own sync
// runs it): one APU cycle short of the boot ROM's first port write it reads
// the port as it was, at that cycle $AA. A read that brought the unit to any
// later time (the end of its step) would read $AA in both.
TEST_F(FloorReads, ApuPortReadSeesTheSoundUnitAtTheGuestClockOfTheRead) {
  load_pieces({{0xAF, 0x40, 0x21, 0x00}});  // LDA $002140
  apu_frame_open();
  Apu* apu = g_snes->apu;
  u64 write_after = 0;  // APU cycles from the anchor to the write
  u8 earlier = apu->spc_to_cpu[0];
  while (apu->spc_to_cpu[0] != 0xAA && write_after < kApuCyclesPerFrame) {
    earlier = apu->spc_to_cpu[0];
    apu_run_cycles(apu, 1);
    ++write_after;
  }
  ASSERT_EQ(apu->spc_to_cpu[0], 0xAA);
  constexpr u8 kUnread = 0x5A;  // A before the load
  ASSERT_NE(earlier, kUnread);

  for (Build build : kBuilds)
    for (bool owed : {true, false})
      for (bool written : {false, true}) {
        SCOPED_TRACE(testing::Message() << build_name(build) << (owed ? ", time owed" : ", nothing owed")
                                        << (written ? ", at the write" : ", a cycle short of it"));
        load_pieces({{0xAF, 0x40, 0x21, 0x00}});
        apu_frame_open();
        apu = g_snes->apu;
        const u64 start = g_cpu.master_cycles, unit = apu->apu_cycles;
        u64 ahead = 0;  // the first guest clock whose APU time is at the write
        while (apu_time_for(apu, apu_target_cycle_at(start + ahead)) < unit + write_after) ++ahead;
        if (!written) --ahead;
        g_cpu.master_cycles = start + ahead;
        g_pending_apu = owed ? ahead : 0;
        g_cpu.A = kUnread;
        const u32 at = build == Build::kCallbacks ? 0x000100 : 0x008000;
        run(build, at, 1);
        EXPECT_EQ(g_cpu.A & 0xFF, written ? 0xAA : earlier);
      }
}

TEST(FloorVolatile, AddressTable) {
  struct Case {
    u32 address;
    bool is_volatile;
  } cases[] = {{0x000010, true},  {0x7E0010, false}, {0x801FFF, true},  {0x002133, false},
               {0x002134, true},  {0x00217F, true},  {0x002180, false}, {0x003000, true},
               {0x0032FF, true},  {0x004016, true},  {0x004017, true},  {0x004018, false},
               {0x004212, true},  {0x004211, false}, {0xC00000, false}, {0x400010, false}};
  for (const Case& c : cases) EXPECT_EQ(interp_is_volatile_read(c.address), c.is_volatile) << std::hex << c.address;
}

// Word accesses are served whole only inside $2000-$5FFF of the system
// banks; one that starts on the last byte of a region, or anywhere else, is
// declined so that the core makes two byte accesses.
TEST_F(Floor, WordAccessesSplitAtTheEdgesOfTheIoSpace) {
  load(Asm(0x8000).b({0x80, 0xFE}));
  struct Case {
    u32 address, address2;
    bool handled;
  } cases[] = {
      {0x001FFF, 0x002000, false},  // work RAM's last byte and the I/O space
      {0x002000, 0x002001, true},   {0x005FFE, 0x005FFF, true},
      {0x005FFF, 0x006000, false},  // into the cartridge's area
      {0x802000, 0x802001, true},   {0x402000, 0x402001, false},  // bank bit 6 set
      {0x002000, 0x002002, false},  // not consecutive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.address << " " << c.address2);
    u16 word = 0;
    EXPECT_EQ(interp_bus_read16(&g_cpu, c.address, c.address2, &word), c.handled);
    EXPECT_EQ(interp_bus_write16(&g_cpu, c.address, c.address2, 0, 0), c.handled);
    EXPECT_FALSE(interp_bus_write16(&g_cpu, c.address, c.address2, 0, 1));  // read-modify-write
  }
}

// A soft flush that finds the sound unit owed its most time runs the owed
// cycles and the rest up to the guest together: it must leave the unit, and
// count the rest as port-sync time, exactly as a full flush, which runs them
// one after the other.
TEST_F(Floor, SoftApuFlushAtTheOwedLimitDoesWhatAFullFlushDoes) {
  struct After {
    u64 apu_cycles, owed, port_sync;
    u32 ring_write;
    u16 spc_pc;
  };
  const auto flush_with = [this](void (*flush)(CpuState*)) {
    load(Asm(0x8000).b({0x80, 0xFE}));
    g_apu_sched.guest_sync_active = 1;
    Apu* apu = g_snes->apu;
    apu_anchor(apu, apu_target_cycle());
    g_cpu.master_cycles += kMasterCyclesPerFrame / 2;  // 8,544 APU cycles on
    apu_owe_cycles(apu, 300);                          // past the soft flush's limit
    g_pending_apu = 1;
    const u64 port_sync = g_audio_stats.port_sync_cycles;
    flush(&g_cpu);
    return After{apu->apu_cycles, apu->owed, g_audio_stats.port_sync_cycles - port_sync,
                 dsp_ring_write_pos(apu->dsp), apu->spc->pc};
  };
  const After full = flush_with(interp_apu_flush);
  const After soft = flush_with(interp_apu_flush_soft);
  g_apu_sched.guest_sync_active = 0;
  EXPECT_EQ(full.port_sync, 8544u - 300u);
  EXPECT_EQ(soft.apu_cycles, full.apu_cycles);
  EXPECT_EQ(soft.owed, 0u);
  EXPECT_EQ(soft.port_sync, full.port_sync);
  EXPECT_EQ(soft.ring_write, full.ring_write);
  EXPECT_EQ(soft.spc_pc, full.spc_pc);
}

// The threshold is read once per process: each value is read by this test
// program started afresh, running only the check below with the value and
// the threshold it should give.
TEST(FloorFlushThreshold, IsTheOneTheEnvironmentGives) {
  const char* expected = getenv("VANTOR_TEST_FLUSH_THRESHOLD");
  EXPECT_EQ(interp_apu_flush_threshold(), expected ? strtoull(expected, nullptr, 10) : 1024u);
}

TEST(FloorFlushThreshold, ParsedWithBaseDetection) {
  struct Case {
    const char* value;  // null: unset
    const char* threshold;
  } cases[] = {{nullptr, "1024"}, {"", "1024"}, {"2048", "2048"}, {"0x400", "1024"},
               {"010", "8"},      {"-5", "0"},   {"0", "0"}};
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    ChildRun run = run_in_child(dir.path(), [&] {
      if (c.value)
        setenv("VANTOR_LLE_APU_FLUSH_THRESH", c.value, 1);
      else
        unsetenv("VANTOR_LLE_APU_FLUSH_THRESH");
      setenv("VANTOR_TEST_FLUSH_THRESHOLD", c.threshold, 1);
      char filter[] = "--gtest_filter=FloorFlushThreshold.IsTheOneTheEnvironmentGives";
      char* argv[] = {self, filter, nullptr};
      execv(self, argv);
      return 127;
    });
    EXPECT_EQ(run.exit_code(), 0) << run.out;
  }
}

// Four routines with compiled bodies, called in turn by a scheduled run:
// each routine interpreted marks its byte ($10-$13), a body marks nothing.
// Which calls stay interpreted follows the bounce switches, which are read
// once per process: each setting is read by this test program started
// afresh, running only the check below with the targets that setting keeps.
int body_returns(CpuState* cpu) {
  cpu->S = (u16)(cpu->S + 2);
  return 0;
}

TEST_F(Floor, CallTargetsStayInterpretedAsTheBounceSwitchesSay) {
  // $8000 JSR $8100; JSR $8110; JSR $8120; JSR $8130; WAI
  // $81n0 INC $1n; RTS
  Asm a(0x8000);
  for (u16 n = 0; n < 4; n++) a.op_w(0x20, (u16)(0x8100 + 0x10 * n));
  a.b({0xCB});
  a.bytes.resize(0x100, 0xEA);
  for (u8 n = 0; n < 4; n++) {
    a.op_b(0xE6, (u8)(0x10 + n)).b({0x60});
    a.bytes.resize(0x100 + 0x10 * (n + 1u), 0xEA);
  }
  load(a);
  static const AotEntry entries[] = {
      {0x008100, {body_returns, body_returns, body_returns, body_returns}, 0},
      {0x008110, {body_returns, body_returns, body_returns, body_returns}, 0},
      {0x008120, {body_returns, body_returns, body_returns, body_returns}, 0},
      {0x008130, {body_returns, body_returns, body_returns, body_returns}, 0},
  };
  aot_set_active_tables(entries, 4, nullptr, 0);
  for (int n = 0; n < 4; n++) g_wram[0x10 + n] = 0;
  EXPECT_EQ(interp_bridge_run_scheduled(&g_cpu, 0x008000), 1);
  aot_set_active_tables(nullptr, 0, nullptr, 0);
  EXPECT_EQ(interp_bridge_last_stop(), kStopWai);
  EXPECT_EQ(g_cpu.S, 0x1FF);
  std::string kept;
  for (int n = 0; n < 4; n++) {
    if (!g_wram[0x10 + n]) continue;
    char text[8];
    snprintf(text, sizeof text, "%s%04X", kept.empty() ? "" : " ", 0x8100 + 0x10 * n);
    kept += text;
  }
  const char* expected = getenv("VANTOR_TEST_KEPT_TARGETS");
  EXPECT_EQ(kept, expected ? expected : "");
}

TEST(FloorBounce, SwitchesAndTheTargetFileAreReadAsWritten) {
  // The file: a value cut to 24 bits; a bank that must match exactly; a
  // line that does not begin with a digit; and a line read in two pieces
  // (63 characters, then the rest), the second of which names a target.
  const std::string list = "FF008100\n808110\n 008120\n9FFFFF" + std::string(57, ' ') + "8130\n";
  struct Case {
    const char* bounce;  // null: unset
    const char* target;
    bool file;
    const char* kept;
  } cases[] = {
      {nullptr, nullptr, false, ""},
      {"0", nullptr, false, "8100 8110 8120 8130"},
      {"01", nullptr, false, "8100 8110 8120 8130"},
      {"1", nullptr, false, ""},
      {nullptr, "808110", false, "8110"},
      {nullptr, nullptr, true, "8100 8130"},
      {"1", "8120", true, "8100 8120 8130"},
  };
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  TempDir dir;
  const std::string path = dir.path() + "/targets.txt";
  std::ofstream(path) << list;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bounce ? c.bounce : "-") + " " + (c.target ? c.target : "-") + (c.file ? " file" : ""));
    ChildRun run = run_in_child(dir.path(), [&] {
      if (c.bounce)
        setenv("VANTOR_LLE_BOUNCE", c.bounce, 1);
      else
        unsetenv("VANTOR_LLE_BOUNCE");
      if (c.target)
        setenv("VANTOR_LLE_INTERP_TARGET", c.target, 1);
      else
        unsetenv("VANTOR_LLE_INTERP_TARGET");
      if (c.file)
        setenv("VANTOR_LLE_INTERP_TARGET_FILE", path.c_str(), 1);
      else
        unsetenv("VANTOR_LLE_INTERP_TARGET_FILE");
      setenv("VANTOR_TEST_KEPT_TARGETS", c.kept, 1);
      char filter[] = "--gtest_filter=Floor.CallTargetsStayInterpretedAsTheBounceSwitchesSay";
      char* argv[] = {self, filter, nullptr};
      execv(self, argv);
      return 127;
    });
    EXPECT_EQ(run.exit_code(), 0) << run.out;
  }
}

TEST(FloorNames, StopReasonNames) {
  EXPECT_STREQ(interp_stop_reason_name(kStopIrqPending), "irq_pending");
  EXPECT_STREQ(interp_stop_reason_name(kStopWai), "wai");
  EXPECT_STREQ(interp_stop_reason_name(kStopStepCap), "step_cap");
  EXPECT_STREQ(interp_stop_reason_name(kStopRollback), "rollback");
  EXPECT_STREQ(interp_stop_reason_name(16), "?");
}

TEST(FloorState, BridgeBlockRoundTrip) {
  InterpBridgeState saved;
  interp_bridge_save_state(&saved);
  EXPECT_EQ(saved.tag, kInterpBridgeStateTag);
  const u32 resume = interp_bridge_resume_pc();

  InterpBridgeState changed = saved;
  changed.resume_pc = 0x00ABCD;
  changed.wai_flag = 1;
  interp_bridge_load_state(&changed);
  EXPECT_EQ(interp_bridge_resume_pc(), 0x00ABCDu);
  EXPECT_EQ(interp_bridge_last_stop(), kStopRollback);
  EXPECT_EQ(interp_bridge_take_wai(), 1u);

  InterpBridgeState foreign = saved;
  foreign.tag = 0;
  interp_bridge_load_state(&foreign);  // ignored
  EXPECT_EQ(interp_bridge_resume_pc(), 0x00ABCDu);
  interp_bridge_load_state(nullptr);
  interp_bridge_save_state(nullptr);

  interp_bridge_load_state(&saved);
  EXPECT_EQ(interp_bridge_resume_pc(), resume);
}
