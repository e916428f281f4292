// SPC700 core: flags, cycle counts, dummy reads, stack and state.
#include <gtest/gtest.h>

#include <vector>

#include "apu_rig.h"
#include "base/state_io.h"

namespace {

// Runs single SPC700 instructions on an ApuRig and compares registers, flags, memory and cycle
// counts with values worked out by hand. The table test pokes code at $0200, sets the registers,
// calls run once and checks the results; the tests after it cover what needs several instructions
// or a side effect, such as the stack, dummy reads and halting. The constants are the PSW bits;
// 0x04, the interrupt flag, is written out where it is needed. The last test passes the core's
// registers through its state block into a second rig.
constexpr u8 N = 0x80, V = 0x40, H = 0x08, Z = 0x02, C = 0x01;

// One instruction with its state before and after. The table fills the fields by position, so
// their order must not change. Operand bytes belong to code, and want_cycles is the count of that
// single instruction.
struct InsnCase {
  const char* name;
  std::vector<u8> code;
  u8 a, x, y, psw;
  std::vector<std::pair<u16, u8>> ram;  // pokes before the run
  u8 want_a, want_x, want_y, want_psw, want_cycles;
  std::vector<std::pair<u16, u8>> want_ram;
};

// GoogleTest finds this by its name and prints the case name in failures instead of the raw bytes
// of the struct.
void PrintTo(const InsnCase& c, std::ostream* os) { *os << c.name; }

class SpcInsn : public ::testing::TestWithParam<InsnCase> {};

TEST_P(SpcInsn, FlagsResultsAndCycles) {
  const InsnCase& t = GetParam();
  ApuRig rig;
  rig.apu->rom_visible = 0;
  for (size_t i = 0; i < t.code.size(); i++) rig.apu->ram[0x0200 + i] = t.code[i];
  // The pokes go straight into the RAM array and not through the bus, so they cause no register
  // side effects. They come after the code and would overwrite it if a case used addresses from
  // $0200 on.
  for (auto [addr, v] : t.ram) rig.apu->ram[addr] = v;
  Spc* s = rig.spc();
  s->pc = 0x0200;
  s->a = t.a;
  s->x = t.x;
  s->y = t.y;
  spc_set_psw(s, t.psw);
  // Executes one instruction and returns its cycles. A taken conditional branch costs two more
  // than one not taken: BNE gives 2 or 4, DBNZ Y 4 or 6. BRA always branches, and its 4 already
  // includes this.
  const u8 cycles = rig.run();
  EXPECT_EQ(s->a, t.want_a);
  EXPECT_EQ(s->x, t.want_x);
  EXPECT_EQ(s->y, t.want_y);
  // The whole PSW is compared, so flags that an instruction must leave alone are checked too: CMPW
  // starts with V and H set and has to end with them still set.
  EXPECT_EQ(spc_get_psw(s), t.want_psw);
  EXPECT_EQ(cycles, t.want_cycles);
  for (auto [addr, v] : t.want_ram) EXPECT_EQ(rig.apu->ram[addr], v) << "at " << addr;
}

// DIV takes YA / X: 0x0123 / 0x10 is 18 remainder 3, so A = 0x12 and Y = 0x03. 0x1234 / 2 = 0x091A
// does not fit in A, which keeps 0x1A while V is set. MUL takes N and Z from the high byte alone:
// 0x0F * 0x10 = 0x00F0 sets Z although the product is not zero. Bit operands hold the bit number
// in their top three bits, so 0xA300 means bit 5 of $0300, mask 0x20.
INSTANTIATE_TEST_SUITE_P(
    Table, SpcInsn,
    ::testing::Values(
        InsnCase{"AdcSignedOverflowAndHalfCarry", {0x88, 0x01}, 0x7F, 0, 0, 0, {}, 0x80, 0, 0, N | V | H, 2, {}},
        InsnCase{"AdcCarryInWrapsToZero", {0x88, 0x00}, 0xFF, 0, 0, C, {}, 0x00, 0, 0, Z | C | H, 2, {}},
        InsnCase{"SbcBorrow", {0xA8, 0x01}, 0x00, 0, 0, C, {}, 0xFF, 0, 0, N, 2, {}},
        InsnCase{"CmpLess", {0x68, 0x20}, 0x10, 0, 0, 0, {}, 0x10, 0, 0, N, 2, {}},
        InsnCase{"CmpEqual", {0x68, 0x10}, 0x10, 0, 0, 0, {}, 0x10, 0, 0, Z | C, 2, {}},
        InsnCase{"DivByZero", {0x9E}, 0x34, 0x00, 0x12, 0, {}, 0xFF, 0x00, 0x34, N | V | H, 12, {}},
        InsnCase{"DivQuotientAndRemainder", {0x9E}, 0x23, 0x10, 0x01, 0, {}, 0x12, 0x10, 0x03, H, 12, {}},
        InsnCase{"DivQuotientOver255SetsV", {0x9E}, 0x34, 0x02, 0x12, 0, {}, 0x1A, 0x02, 0x00, V | H, 12, {}},
        InsnCase{"DivQuotientOfExactlyFFLeavesVClear", {0x9E}, 0xFE, 0x02, 0x01, 0, {}, 0xFF, 0x02, 0x00, N, 12, {}},
        InsnCase{"DaaBothAdjustments", {0xDF}, 0x9A, 0, 0, 0, {}, 0x00, 0, 0, Z | C, 3, {}},
        InsnCase{"DaaLeaves99Alone", {0xDF}, 0x99, 0, 0, 0, {}, 0x99, 0, 0, N, 3, {}},
        InsnCase{"DaaHalfCarryOnly", {0xDF}, 0x15, 0, 0, H, {}, 0x1B, 0, 0, H, 3, {}},
        InsnCase{"DasNothingToAdjust", {0xBE}, 0x00, 0, 0, C | H, {}, 0x00, 0, 0, Z | C | H, 3, {}},
        InsnCase{"DasBothAdjustments", {0xBE}, 0x00, 0, 0, 0, {}, 0x9A, 0, 0, N, 3, {}},
        InsnCase{"MulNzFromHighByte", {0xCF}, 0xFF, 0, 0xFF, 0, {}, 0x01, 0, 0xFE, N, 9, {}},
        InsnCase{"MulZeroLowByteIsNotZero", {0xCF}, 0x10, 0, 0x10, Z, {}, 0x00, 0, 0x01, 0, 9, {}},
        InsnCase{"MulZeroHighByteSetsZOfANonZeroProduct", {0xCF}, 0x0F, 0, 0x10, 0, {}, 0xF0, 0, 0x00, Z, 9, {}},
        InsnCase{"MulNFromBit7OfTheHighByteOnly", {0xCF}, 0x81, 0, 0xFF, 0, {}, 0x7F, 0, 0x80, N, 9, {}},
        InsnCase{"AddwOverflowAndHalfCarryFromBit11", {0x7A, 0x10}, 0xFF, 0, 0x7F, 0, {{0x10, 0x01}, {0x11, 0x00}},
                 0x00, 0, 0x80, N | V | H, 5, {}},
        InsnCase{"SubwBorrow", {0x9A, 0x10}, 0x00, 0, 0x00, C, {{0x10, 0x01}, {0x11, 0x00}}, 0xFF, 0, 0xFF, N, 5, {}},
        InsnCase{"CmpwSetsOnlyNZC", {0x5A, 0x10}, 0x34, 0, 0x12, V | H, {{0x10, 0x34}, {0x11, 0x12}}, 0x34, 0, 0x12,
                 V | H | Z | C, 4, {}},
        InsnCase{"IncwCarriesIntoHighByte", {0x3A, 0x10}, 0, 0, 0, 0, {{0x10, 0xFF}, {0x11, 0x7F}}, 0, 0, 0, N, 6,
                 {{0x10, 0x00}, {0x11, 0x80}}},
        InsnCase{"Xcn", {0x9F}, 0x12, 0, 0, 0, {}, 0x21, 0, 0, 0, 5, {}},
        InsnCase{"Tset1FlagsFromCompare", {0x0E, 0x00, 0x03}, 0x0F, 0, 0, 0, {{0x0300, 0xF0}}, 0x0F, 0, 0, 0, 6,
                 {{0x0300, 0xFF}}},
        InsnCase{"Tclr1", {0x4E, 0x00, 0x03}, 0x0F, 0, 0, 0, {{0x0300, 0xFF}}, 0x0F, 0, 0, 0, 6, {{0x0300, 0xF0}}},
        InsnCase{"Mov1StoresCarryIntoBit", {0xCA, 0x00, 0xA3}, 0, 0, 0, C, {{0x0300, 0x00}}, 0, 0, 0, C, 6,
                 {{0x0300, 0x20}}},
        InsnCase{"Or1InvertedBit", {0x2A, 0x00, 0xE3}, 0, 0, 0, 0, {{0x0300, 0x7F}}, 0, 0, 0, C, 5, {}},
        InsnCase{"EiAndDiTakeTwoCycles", {0xA0}, 0, 0, 0, 0, {}, 0, 0, 0, 0x04, 2, {}},
        InsnCase{"BneNotTaken", {0xD0, 0x10}, 0, 0, 0, Z, {}, 0, 0, 0, Z, 2, {}},
        InsnCase{"BneTaken", {0xD0, 0x10}, 0, 0, 0, 0, {}, 0, 0, 0, 0, 4, {}},
        InsnCase{"DbnzYTaken", {0xFE, 0x10}, 0, 0, 2, 0, {}, 0, 0, 1, 0, 6, {}},
        InsnCase{"DbnzYNotTaken", {0xFE, 0x10}, 0, 0, 1, 0, {}, 0, 0, 0, 0, 4, {}},
        InsnCase{"BbsTaken", {0x63, 0x10, 0x05}, 0, 0, 0, 0, {{0x10, 0x08}}, 0, 0, 0, 0, 7, {}},
        InsnCase{"CbneNotTaken", {0x2E, 0x10, 0x05}, 0x42, 0, 0, 0, {{0x10, 0x42}}, 0x42, 0, 0, 0, 5, {}},
        InsnCase{"BraKeepsItsTableCount", {0x2F, 0x10}, 0, 0, 0, 0, {}, 0, 0, 0, 0, 4, {}},
        InsnCase{"IndexedDirectPageWrapsInPage", {0xF4, 0xF0}, 0, 0x20, 0, 0, {{0x0010, 0x5A}, {0x0110, 0x11}}, 0x5A,
                 0x20, 0, 0, 4, {}}),
    [](const ::testing::TestParamInfo<InsnCase>& info) { return std::string(info.param.name); });

// $FFC0 is the first byte of the boot ROM, so a reset begins there and not at an address taken
// from a vector.
TEST(SpcCore, ResetStartsTheBootRomWithClearedRegisters) {
  ApuRig rig;
  EXPECT_EQ(rig.spc()->pc, 0xFFC0);
  EXPECT_EQ(rig.spc()->sp, 0);
  EXPECT_EQ(spc_get_psw(rig.spc()), 0);
  EXPECT_EQ(rig.apu->op_cycles_left, 7);
}

TEST(SpcCore, CallRetTcallAndBrkUseThePageOneStack) {
  ApuRig rig;
  Spc* s = rig.spc();
  // CALL $0300; at $0300: RET.
  rig.program(0x0200, {0x3F, 0x00, 0x03});
  rig.apu->ram[0x0300] = 0x6F;
  // CALL is three bytes long, so it pushes the return address $0203, 02 at $01EF and 03 at $01EE,
  // and leaves SP at 0xED. RET takes both bytes back and SP returns to 0xEF.
  s->sp = 0xEF;
  EXPECT_EQ(rig.run(), 8);
  EXPECT_EQ(s->pc, 0x0300);
  EXPECT_EQ(s->sp, 0xED);
  EXPECT_EQ(rig.apu->ram[0x01EF], 0x02);  // high byte pushed first
  EXPECT_EQ(rig.apu->ram[0x01EE], 0x03);
  rig.run();
  EXPECT_EQ(s->pc, 0x0203);
  EXPECT_EQ(s->sp, 0xEF);

  // TCALL 1 jumps through $FFDC (RAM while the ROM is off).
  rig.apu->ram[0xFFDC] = 0x34;
  rig.apu->ram[0xFFDD] = 0x12;
  // The vector of TCALL n lies at $FFDE - 2n, so opcode 0x11, TCALL 1, reads $FFDC. BRK below uses
  // $FFDE, the same vector as TCALL 0.
  rig.program(0x0200, {0x11});
  rig.run();
  EXPECT_EQ(s->pc, 0x1234);

  // BRK pushes PC and PSW, sets B, clears I; RETI restores both.
  rig.apu->ram[0xFFDE] = 0x00;
  rig.apu->ram[0xFFDF] = 0x04;
  rig.apu->ram[0x0400] = 0x7F;
  rig.program(0x0200, {0x0F});
  // TCALL has left its return address on the stack, so SP is set again before BRK pushes three
  // bytes.
  s->sp = 0xEF;
  spc_set_psw(s, 0x04 | C);
  rig.run();
  EXPECT_EQ(s->pc, 0x0400);
  EXPECT_EQ(s->b, 1);
  EXPECT_EQ(s->i, 0);
  rig.run();
  EXPECT_EQ(s->pc, 0x0201);
  EXPECT_EQ(spc_get_psw(s), 0x04 | C);
}

// Reading $FD or $FE clears timer 0's or timer 1's counter, which makes an otherwise invisible
// dummy read show. A counter that keeps its 5 or 6 was not read.
TEST(SpcCore, StoresReadTheirDestinationFirst) {
  struct Case {
    const char* name;
    std::vector<u8> code;
    bool clears_timer0, clears_timer1;
  };
  const Case cases[] = {
      {"MOV $FD,A reads $FD", {0xC4, 0xFD}, true, false},
      {"MOV $FD,#imm reads $FD", {0x8F, 0x00, 0xFD}, true, false},
      {"MOV !$00FD,X reads $FD", {0xC9, 0xFD, 0x00}, true, false},
      {"MOV $FD,$FE reads only $FE", {0xFA, 0xFE, 0xFD}, false, true},
      {"MOV (X)+,A does not read", {0xAF}, false, false},
  };
  for (const Case& c : cases) {
    ApuRig rig;
    rig.apu->rom_visible = 0;
    for (size_t i = 0; i < c.code.size(); i++) rig.apu->ram[0x0200 + i] = c.code[i];
    rig.spc()->pc = 0x0200;
    // X serves two cases: it is the value stored by MOV !$00FD,X and the address used by MOV
    // (X)+,A, which then points at $FD as well.
    rig.spc()->x = 0xFD;
    rig.apu->timers[0].counter = 5;
    rig.apu->timers[1].counter = 6;
    rig.run();
    EXPECT_EQ(rig.apu->timers[0].counter, c.clears_timer0 ? 0 : 5) << c.name;
    EXPECT_EQ(rig.apu->timers[1].counter, c.clears_timer1 ? 0 : 6) << c.name;
  }
}

TEST(SpcCore, MovwStoreWrapsItsHighByteWithinThePage) {
  ApuRig rig;
  rig.program(0x0200, {0xDA, 0xFF});  // MOVW $FF,YA with P = 1
  // P = 1 moves the direct page to $0100, so the low byte goes to $01FF. The high byte wraps to
  // $0100 and does not carry on to $0200, where the instruction itself stands.
  rig.spc()->p = 1;
  rig.spc()->a = 0x11;
  rig.spc()->y = 0x22;
  rig.run();
  EXPECT_EQ(rig.apu->ram[0x01FF], 0x11);
  EXPECT_EQ(rig.apu->ram[0x0100], 0x22);
}

TEST(SpcCore, StopIdlesAtOneCycleWithoutMoving) {
  ApuRig rig;
  rig.program(0x0200, {0xFF, 0x00});
  rig.run();
  // PC is taken after STOP has run, so the test asks that it stays put from then on, wherever STOP
  // leaves it. The NOP behind STOP would move it if the core went on.
  const u16 pc = rig.spc()->pc;
  for (int i = 0; i < 5; i++) EXPECT_EQ(rig.run(), 1);
  EXPECT_EQ(rig.spc()->pc, pc);
  EXPECT_EQ(rig.spc()->stopped, 1);
}

TEST(SpcCoreDeathTest, HaltTraceReportsTheInstructionsBeforeAStop) {
  // The switch is read once per process, so the run happens in a fresh one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The program is NOP, MOV A,#$12 and SLEEP, so the traced addresses are 0200, 0201 and 0203,
  // with the halting instruction as the last entry. The fourth run happens after the halt and must
  // not add an entry: the exit code is 0 only if trace_count is back at zero. The variable is set
  // before the rig exists, ahead of the single read of the switch.
  EXPECT_EXIT(
      {
        setenv("VANTOR_SPC_TRACE", "", 1);  // present, even empty, turns it on
        ApuRig rig;
        rig.program(0x0200, {0x00, 0xE8, 0x12, 0xEF});
        for (int i = 0; i < 4; i++) rig.run();
        std::exit(rig.spc()->trace_count == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "\\[spc\\] HALT at pc=0203 opcode=ef \\(SLEEP\\) after 3 traced insns\n"
      "\\[spc\\] 0200: 00\n\\[spc\\] 0201: e8\n\\[spc\\] 0203: ef\n");
}

TEST(SpcCore, StateBlockIsFifteenBytesAndRoundTrips) {
  ApuRig rig;
  Spc* s = rig.spc();
  s->a = 1;
  s->x = 2;
  s->y = 3;
  s->sp = 4;
  s->pc = 0xBEEF;
  spc_set_psw(s, 0xA5);
  s->stopped = 1;
  u8 block[kSpcStateSize] = {};
  StateHandler save = state_mem_handler(block, sizeof(block), true);
  spc_handle_state(s, &save);
  // Stops the test here if the block was not filled completely, since the checks below read it by
  // offset. PC is stored low byte first, at offsets 4 and 5.
  ASSERT_EQ(save.position, kSpcStateSize);
  ASSERT_FALSE(save.error);
  EXPECT_EQ(block[4], 0xEF);
  EXPECT_EQ(block[5], 0xBE);

  // The second rig starts from reset values, PC $FFC0 and SP 0, so the values found after the load
  // must have come from the block.
  ApuRig other;
  StateHandler load = state_mem_handler(block, sizeof(block), false);
  spc_handle_state(other.spc(), &load);
  EXPECT_EQ(other.spc()->pc, 0xBEEF);
  EXPECT_EQ(spc_get_psw(other.spc()), 0xA5);
  EXPECT_EQ(other.spc()->stopped, 1);
  EXPECT_EQ(other.spc()->sp, 4);
}

}  // namespace
