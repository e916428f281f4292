// Interpreter core: the step, idle states, interrupt entry, reset and the
// register block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/interp_rig.h"
#include "base/state_io.h"

namespace {

// A native-mode rig with NMI and IRQ vectors, a NOP stream at $8000 and a
// handler of NOPs at $9000 (NMI) and $A000 (IRQ).
struct IrqRig : InterpRig {
  explicit IrqRig(bool hooks = false) : InterpRig(hooks) {
    // In native mode the 65816 takes its NMI vector from $FFEA and its IRQ vector from $FFEE. The
    // reset vector at $FFFC matters only to tests that call cpu_reset.
    poke16(0xFFEA, 0x9000);
    poke16(0xFFEE, 0xA000);
    poke16(0xFFFC, 0x8000);
    for (u32 a = 0x8000; a < 0x8010; a++) mem[a] = 0xEA;
    for (u32 a = 0x9000; a < 0x9010; a++) mem[a] = 0xEA;
    for (u32 a = 0xA000; a < 0xA010; a++) mem[a] = 0xEA;
  }
};

TEST(InterpCore, NewCoreIsZeroedWithTheBrkWarningOn) {
  int ctx = 0;
  InterpCpu* cpu = cpu_new(&ctx, InterpRig::read8, InterpRig::write8);
  ASSERT_NE(cpu, nullptr);
  EXPECT_EQ(cpu->mem_ctx, &ctx);
  EXPECT_EQ(cpu->read16_hook, nullptr);
  EXPECT_EQ(cpu->write16_hook, nullptr);
  EXPECT_EQ(cpu->brk_warning, 1);
  // ORing the fields checks them together: one nonzero field is enough to make the result nonzero.
  EXPECT_EQ(cpu->pc | cpu->sp | cpu->a | cpu->flag_e | cpu->flag_i | cpu->stopped | cpu->cycles, 0);
  cpu_set_brk_warning(cpu, 0);
  EXPECT_EQ(cpu->brk_warning, 0);
  cpu_set_brk_warning(nullptr, 1);  // ignored
  free(cpu);
}

// The rig is built with the word hooks on, yet the log must show two single-byte reads, low byte
// first. Registers and requests are dirtied beforehand so that a field the reset forgets to clear
// shows up.
TEST(InterpCore, ResetReadsTheVectorByteByByte) {
  InterpRig rig(true);
  rig.poke16(0xFFFC, 0x8123);
  rig.cpu.a = rig.cpu.x = rig.cpu.y = rig.cpu.dp = 0x1234;
  rig.cpu.pb = rig.cpu.db = 0x7E;
  rig.cpu.stopped = rig.cpu.waiting = rig.cpu.nmi_wanted = rig.cpu.irq_wanted = 1;
  rig.cpu.brk_warning = 1;
  cpu_reset(&rig.cpu);
  EXPECT_EQ(rig.log, (std::vector<BusAccess>{rd(0xFFFC, 0x23), rd(0xFFFD, 0x81)}));
  EXPECT_EQ(rig.cpu.pc, 0x8123);
  EXPECT_EQ(rig.cpu.sp, 0x0100);
  // $34 is M ($20), X ($10) and I ($04): 8-bit widths with IRQs masked.
  EXPECT_EQ(cpu_get_p(&rig.cpu), 0x34);
  EXPECT_EQ(rig.cpu.flag_e, 1);
  EXPECT_EQ(rig.cpu.a | rig.cpu.x | rig.cpu.y | rig.cpu.dp | rig.cpu.pb | rig.cpu.db, 0);
  EXPECT_EQ(rig.cpu.stopped | rig.cpu.waiting | rig.cpu.nmi_wanted | rig.cpu.irq_wanted, 0);
  // The warning switch is a setting of the owner, not processor state, so a reset keeps it.
  EXPECT_EQ(rig.cpu.brk_warning, 1);
}

// STP costs 3 cycles, then a stopped core answers 1 cycle per step. The requests stay pending and
// neither the stack pointer nor the instruction count moves.
TEST(InterpCore, StopIgnoresEverythingUntilReset) {
  IrqRig rig;
  rig.code({0xDB});
  EXPECT_EQ(rig.step(), 3);
  u16 pc = rig.cpu.pc;
  rig.cpu.nmi_wanted = 1;
  rig.cpu.irq_wanted = 1;
  u64 before = interp_total_instructions();
  for (int i = 0; i < 4; i++) EXPECT_EQ(rig.step(), 1);
  EXPECT_EQ(rig.cpu.pc, pc);
  EXPECT_EQ(rig.cpu.sp, 0x1FF0);
  EXPECT_EQ(rig.cpu.nmi_wanted, 1);
  EXPECT_EQ(interp_total_instructions(), before);
  // Moves the reset vector past the STP at $8000; otherwise the step after the reset would stop
  // the core again.
  rig.poke16(0xFFFC, 0x8001);
  cpu_reset(&rig.cpu);
  EXPECT_EQ(rig.cpu.stopped, 0);
  EXPECT_EQ(rig.step(), 2);  // the NOP after the STP
}

TEST(InterpCore, WaitIdlesUntilARequestThenTakesTheNmi) {
  IrqRig rig;
  rig.code({0xCB});
  EXPECT_EQ(rig.step(), 3);
  EXPECT_EQ(rig.cpu.waiting, 1);
  for (int i = 0; i < 3; i++) EXPECT_EQ(rig.step(), 1);
  EXPECT_EQ(rig.cpu.pc, 0x8001);
  rig.cpu.nmi_wanted = 1;
  // One step both ends the wait and enters the handler, so the 8 cycles are the interrupt entry
  // alone.
  EXPECT_EQ(rig.step(), 8);
  EXPECT_EQ(rig.cpu.waiting, 0);
  EXPECT_EQ(rig.cpu.nmi_wanted, 0);
  EXPECT_EQ(rig.cpu.pc, 0x9000);
  // With the stack pointer starting at $1FF0, the bank goes to $1FF0, the high byte of the return
  // address to $1FEF and the low byte to $1FEE, where this word read starts.
  EXPECT_EQ(rig.peek16(0x1FEE), 0x8001);  // the instruction after WAI
}

TEST(InterpCore, WaitWithIrqsMaskedEndsWithoutTakingTheIrq) {
  IrqRig rig;
  rig.cpu.flag_i = 1;
  rig.code({0xCB});
  rig.step();
  rig.cpu.irq_wanted = 1;
  EXPECT_EQ(rig.step(), 2);  // the NOP after WAI runs
  EXPECT_EQ(rig.cpu.waiting, 0);
  EXPECT_EQ(rig.cpu.pc, 0x8002);
  EXPECT_EQ(rig.cpu.irq_wanted, 1);
}

TEST(InterpCore, NmiBeforeIrqAndTheIrqWaitsForI) {
  IrqRig rig;
  rig.poke(0x9000, {0x40});  // the NMI handler is an RTI
  rig.cpu.nmi_wanted = 1;
  rig.cpu.irq_wanted = 1;
  EXPECT_EQ(rig.step(), 8);
  EXPECT_EQ(rig.cpu.pc, 0x9000);
  EXPECT_EQ(rig.cpu.irq_wanted, 1);
  EXPECT_EQ(rig.cpu.flag_i, 1);
  EXPECT_EQ(rig.step(), 7);  // RTI restores I = 0
  EXPECT_EQ(rig.cpu.pc, 0x8000);
  EXPECT_EQ(rig.step(), 8);  // now the IRQ
  EXPECT_EQ(rig.cpu.pc, 0xA000);
  EXPECT_EQ(rig.cpu.irq_wanted, 0);
}

TEST(InterpCore, MaskedIrqIsNeitherTakenNorCleared) {
  IrqRig rig;
  rig.cpu.flag_i = 1;
  rig.cpu.irq_wanted = 1;
  EXPECT_EQ(rig.step(), 2);
  EXPECT_EQ(rig.cpu.pc, 0x8001);
  EXPECT_EQ(rig.cpu.irq_wanted, 1);
}

// The expected log is the same for both values of E: bank, high byte, low byte and status are
// pushed as single bytes, then the vector at $FFEE is read as one word through the hook.
TEST(InterpCore, InterruptEntryPushesBankInBothModes) {
  for (int e : {0, 1}) {
    SCOPED_TRACE(e ? "emulation" : "native");
    IrqRig rig(true);
    rig.cpu.flag_e = (u8)e;
    rig.cpu.sp = 0x01F0;
    rig.cpu.pb = 0x12;
    rig.cpu.pc = 0x3456;
    rig.cpu.flag_d = 1;
    rig.cpu.flag_c = 1;
    rig.cpu.irq_wanted = 1;
    EXPECT_EQ(rig.step(), 8);
    EXPECT_EQ(rig.log, (std::vector<BusAccess>{wr(0x01F0, 0x12), wr(0x01EF, 0x34), wr(0x01EE, 0x56),
                                               wr(0x01ED, 0x39), rdw(0xFFEE, 0xFFEF, 0xA000)}));
    EXPECT_EQ(rig.cpu.pb, 0);
    EXPECT_EQ(rig.cpu.pc, 0xA000);
    EXPECT_EQ(rig.cpu.flag_i, 1);
    EXPECT_EQ(rig.cpu.flag_d, 0);
  }
}

TEST(InterpCore, StepCountsInstructionsAndNotesTheOpcodeAddress) {
  IrqRig rig;
  rig.cpu.pb = 0x00;
  rig.cpu.pc = 0x8004;
  // The totals are shared by all cores in the process, so only differences from a snapshot mean
  // anything.
  u64 n = interp_total_instructions();
  u64 cycles = interp_total_cycles();
  EXPECT_EQ(rig.step(), 2);
  EXPECT_EQ(interp_last_opcode_pc, 0x008004u);
  EXPECT_EQ(interp_total_instructions() - n, 1u);
  EXPECT_EQ(interp_total_cycles() - cycles, 2u);
  rig.cpu.nmi_wanted = 1;
  rig.step();  // interrupt entries are not instructions
  EXPECT_EQ(interp_total_instructions() - n, 1u);
  EXPECT_NE(perf_counter_ns(), 0u);
}

// An opcode the owner has read already: the same step, the same accesses but
// for the opcode read, the same counters.
TEST(InterpCore, PrefetchedStepMatchesTheStepWithoutReadingTheOpcode) {
  const std::vector<u8> program = {0xA9, 0x42,        // LDA #$42
                                   0x8D, 0x00, 0x20,  // STA $2000
                                   0xEE, 0x00, 0x20,  // INC $2000
                                   0x80, 0xF6};       // BRA back to the LDA
  InterpRig plain, fetched;
  std::copy(program.begin(), program.end(), plain.mem.begin() + 0x8000);
  std::copy(program.begin(), program.end(), fetched.mem.begin() + 0x8000);
  // Eight steps are two passes of the four-instruction loop: the branch offset $F6 is -10, from
  // $800A back to $8000.
  for (int k = 0; k < 8; ++k) {
    // Taken before stepping, since the step moves the program counter; it is both the address to
    // fetch from and the one the core must note.
    const u32 at = (u32)fetched.cpu.pb << 16 | fetched.cpu.pc;
    const u64 n = interp_total_instructions();
    const int plain_cycles = plain.step();
    const int fetched_cycles = cpu_run_fetched(&fetched.cpu, fetched.mem[at]);
    EXPECT_EQ(fetched_cycles, plain_cycles) << "step " << k;
    // Both rigs feed the same total, one instruction from each.
    EXPECT_EQ(interp_total_instructions() - n, 2u);
    EXPECT_EQ(interp_last_opcode_pc, at);
    ASSERT_FALSE(plain.log.empty());
    EXPECT_EQ(plain.log.front(), rd(at, fetched.mem[at]));  // the opcode read, and only there
    // With the opcode read removed, the remaining operand and data accesses must match in content
    // and order.
    plain.log.erase(plain.log.begin());
    EXPECT_EQ(fetched.log, plain.log) << "step " << k;
    plain.log.clear();
    fetched.log.clear();
  }
  // Compares the fields from a up to, but not including, cycles. Memory is compared separately;
  // $2000 ends as $43, the stored $42 after the INC.
  EXPECT_EQ(memcmp(&plain.cpu.a, &fetched.cpu.a, offsetof(InterpCpu, cycles) - offsetof(InterpCpu, a)), 0);
  EXPECT_EQ(plain.mem[0x2000], fetched.mem[0x2000]);
}

// ---------------------------------------------------------------------------
// Register block

TEST(InterpState, RoundTripRestoresRegistersRequestsAndIdleState) {
  IrqRig rig;
  InterpCpu& c = rig.cpu;
  c.a = 0x1122;
  c.x = 0x3344;
  c.y = 0x5566;
  c.sp = 0x1FAB;
  c.pc = 0x8765;
  c.dp = 0x4300;
  c.pb = 0x7E;
  c.db = 0x7F;
  c.flag_m = c.flag_x = 0;
  c.flag_c = c.flag_v = c.flag_d = 1;
  c.irq_wanted = c.waiting = 1;
  c.brk_warning = 0;

  u8 image[64] = {};
  StateHandler save = state_mem_handler(image, sizeof(image), true);
  cpu_handle_state(&c, &save);
  ASSERT_EQ(save.error, 0);
  ASSERT_EQ(save.position, kInterpCpuStateSize);
  // Six little-endian words come first (a, x, y, sp, pc, dp), then pb and db, then fourteen
  // single-byte flags. A = $1122 is therefore stored as $22, $11.
  const u8 expected[28] = {0x22, 0x11, 0x44, 0x33, 0x66, 0x55, 0xAB, 0x1F, 0x65, 0x87, 0x00, 0x43, 0x7E, 0x7F,
                           1,    0,    1,    0,    0,    1,    0,    0,    0,    1,    0,    1,    0,    0};
  EXPECT_EQ(memcmp(image, expected, sizeof(expected)), 0);

  IrqRig other;
  StateHandler load = state_mem_handler(image, kInterpCpuStateSize, false);
  cpu_handle_state(&other.cpu, &load);
  ASSERT_EQ(load.error, 0);
  u8 again[64] = {};
  StateHandler resave = state_mem_handler(again, sizeof(again), true);
  // Saving the loaded core again compares the whole block at once, including fields without a
  // check of their own.
  cpu_handle_state(&other.cpu, &resave);
  EXPECT_EQ(memcmp(image, again, kInterpCpuStateSize), 0);
  EXPECT_EQ(other.cpu.waiting, 1);
  EXPECT_EQ(other.cpu.irq_wanted, 1);
  // The loaded core resumes: the request ends the wait and the IRQ is taken.
  EXPECT_EQ(other.step(), 8);
}

// Flag and request bytes come from a file: anything but 0 means set, and the
// register widths follow the loaded flags.
TEST(InterpState, LoadNormalisesFlagBytes) {
  u8 image[28] = {0x34, 0x12, 0xCD, 0xAB, 0xEF, 0xBE, 0xF0, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
                  0xFF, 2,    0,    0x80, 7,    0,    9,    0,    1,    5,    0,    0,    0x10, 3};
  IrqRig rig;
  StateHandler load = state_mem_handler(image, sizeof(image), false);
  cpu_handle_state(&rig.cpu, &load);
  ASSERT_EQ(load.error, 0);
  const InterpCpu& c = rig.cpu;
  EXPECT_EQ(c.flag_c, 1);
  EXPECT_EQ(c.flag_z, 1);
  EXPECT_EQ(c.flag_v, 0);
  EXPECT_EQ(c.flag_n, 1);
  EXPECT_EQ(c.flag_i, 1);
  EXPECT_EQ(c.flag_d, 0);
  // The image asks for E = 1, and emulation mode holds both widths at 8 bits whatever their own
  // bytes say; one of the two is 0 in the image.
  EXPECT_EQ(c.flag_x, 1);  // forced by E
  EXPECT_EQ(c.flag_m, 1);  // forced by E
  EXPECT_EQ(c.flag_e, 1);
  EXPECT_EQ(c.irq_wanted, 1);
  EXPECT_EQ(c.nmi_wanted, 0);
  EXPECT_EQ(c.stopped, 1);
  EXPECT_EQ(c.brk_warning, 1);
  // $B7 is N ($80), M ($20), X ($10), I ($04), Z ($02) and C ($01).
  EXPECT_EQ(cpu_get_p(&c), 0xB7);
  // An 8-bit index register has no high byte, so the stored $ABCD loads as $00CD and $BEEF as
  // $00EF. The accumulator keeps its high byte, and $1234 survives.
  EXPECT_EQ(c.x, 0x00CD);
  EXPECT_EQ(c.y, 0x00EF);
  EXPECT_EQ(c.a, 0x1234);
  EXPECT_EQ(c.sp, 0x01F0);
}

// Ten bytes would fill the first few registers, giving a = $0201, before running out. The load
// must report the error and apply nothing, so a failed load cannot leave a half-replaced core.
TEST(InterpState, TruncatedLoadLeavesTheCoreAlone) {
  u8 image[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  IrqRig rig;
  rig.cpu.a = 0x5555;
  StateHandler load = state_mem_handler(image, sizeof(image), false);
  cpu_handle_state(&rig.cpu, &load);
  EXPECT_EQ(load.error, 1);
  EXPECT_EQ(rig.cpu.a, 0x5555);
  EXPECT_EQ(rig.cpu.pc, 0x8000);
}

}  // namespace
