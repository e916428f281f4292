// Instruction executor: addressing and wraps, bus access order, cycles,
// emulation-mode rules, decimal arithmetic, block moves, and a whole program.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/interp_rig.h"

namespace {

// Starting state of a test case. The defaults give native mode with 8-bit accumulator and index
// registers, S at $1FF0 and code at 00:8000, so a case names just the members it changes. The
// expected stack addresses and PCs in the tables count on these defaults; changing one shifts many
// expectations.
struct Regs {
  int e = 0, m = 1, x = 1;
  u16 a = 0, xr = 0, yr = 0, d = 0, sp = 0x1FF0;
  u8 db = 0, pb = 0;
  u16 pc = 0x8000;
};

// Copies the case into the CPU. The three mode bits go through rig.mode instead of being assigned
// like the registers. Arithmetic and interrupt flags are not part of Regs, so a test that needs
// one sets it after this call.
void apply(InterpRig& rig, const Regs& r) {
  rig.cpu.pb = r.pb;
  rig.cpu.pc = r.pc;
  rig.cpu.db = r.db;
  rig.cpu.dp = r.d;
  rig.cpu.sp = r.sp;
  rig.cpu.a = r.a;
  rig.cpu.x = r.xr;
  rig.cpu.y = r.yr;
  rig.mode(r.m, r.x, r.e);
}

// One byte of test memory at a full 24-bit address. Words in the tables are spelled as two
// entries, which lets a case put the halves in different banks or at opposite ends of one.
struct Poke {
  u32 addr;
  u8 value;
};

// ---------------------------------------------------------------------------
// Effective addresses: which data bytes a load reads, in which order.

struct LoadCase {
  const char* name;
  Regs regs;
  std::vector<u8> code;
  std::vector<Poke> memory;
  // The complete data traffic of one instruction, in order. Fetches of bytes placed with rig.code
  // are not expected here: the three-byte LDA abs lists just its two data reads.
  std::vector<BusAccess> accesses;
  // Compared against all 16 bits of A. An 8-bit load can still be written as a plain byte, such as
  // 0x5A, because A starts at zero and its high byte stays so.
  u16 a;
};

// The cases separate two kinds of address arithmetic. Direct-page addresses and pointers stay in
// bank 0: D $FFF0 plus operand $20 is $10010, which reads 00:0010. Data addresses formed with DB
// or a long pointer carry into the bank: DB $7E with $FFF0 plus X $20 reads 7F:0010, and FF:FFFF
// plus 1 comes back to 00:0000.
TEST(InterpAddressing, LoadsReadTheRightBytes) {
  const std::vector<LoadCase> cases = {
      {"abs 16-bit runs into the next bank", {.m = 0, .db = 0x7E}, {0xAD, 0xFF, 0xFF},
       {{0x7EFFFF, 0x34}, {0x7F0000, 0x12}}, {rd(0x7EFFFF, 0x34), rd(0x7F0000, 0x12)}, 0x1234},
      {"dp,X in emulation does not wrap in the page", {.e = 1, .xr = 0x10, .sp = 0x01FF}, {0xB5, 0xFF},
       {{0x00010F, 0xAB}}, {rd(0x00010F, 0xAB)}, 0x00AB},
      {"dp wraps in bank 0", {.d = 0xFFF0}, {0xA5, 0x20}, {{0x000010, 0x5A}}, {rd(0x000010, 0x5A)}, 0x5A},
      {"dp,X past $FFFF wraps in bank 0", {.x = 0, .xr = 0x0020, .d = 0xFF00}, {0xB5, 0xF0},
       {{0x000010, 0x5B}, {0x010010, 0xEE}}, {rd(0x000010, 0x5B)}, 0x5B},
      {"16-bit dp: second byte wraps to $0000", {.m = 0, .d = 0xFF00}, {0xA5, 0xFF},
       {{0x00FFFF, 0x22}, {0x000000, 0x11}}, {rd(0x00FFFF, 0x22), rd(0x000000, 0x11)}, 0x1122},
      {"(dp): pointer in bank 0, data in DB", {.db = 0x12}, {0xB2, 0xFF},
       {{0x0000FF, 0x56}, {0x000100, 0x34}, {0x123456, 0x77}},
       {rd(0x0000FF, 0x56), rd(0x000100, 0x34), rd(0x123456, 0x77)}, 0x77},
      {"(dp,X): pointer wraps at $FFFF", {.xr = 0x01, .d = 0xFFFE, .db = 0x03}, {0xA1, 0x00},
       {{0x00FFFF, 0x00}, {0x000000, 0x20}, {0x032000, 0x99}},
       {rd(0x00FFFF, 0x00), rd(0x000000, 0x20), rd(0x032000, 0x99)}, 0x99},
      {"(dp),Y runs into the next bank", {.yr = 0x02, .db = 0x12}, {0xB1, 0x10},
       {{0x10, 0xFF}, {0x11, 0xFF}, {0x130001, 0x42}}, {rd(0x10, 0xFF), rd(0x11, 0xFF), rd(0x130001, 0x42)},
       0x42},
      {"[dp] takes its bank from dp+2", {}, {0xA7, 0x20}, {{0x20, 0x00}, {0x21, 0x80}, {0x22, 0x7F}, {0x7F8000, 0x3C}},
       {rd(0x20, 0x00), rd(0x21, 0x80), rd(0x22, 0x7F), rd(0x7F8000, 0x3C)}, 0x3C},
      {"[dp],Y wraps at 24 bits", {.yr = 0x01}, {0xB7, 0x20},
       {{0x20, 0xFF}, {0x21, 0xFF}, {0x22, 0xFF}, {0x000000, 0x3D}},
       {rd(0x20, 0xFF), rd(0x21, 0xFF), rd(0x22, 0xFF), rd(0x000000, 0x3D)}, 0x3D},
      {"sr,S in emulation does not wrap in the page", {.e = 1, .sp = 0x01FF}, {0xA3, 0x02}, {{0x000201, 0x61}},
       {rd(0x000201, 0x61)}, 0x61},
      {"(sr,S),Y: pointer beside S, data from DB plus Y", {.yr = 0x04}, {0xB3, 0x02},
       {{0x1FF2, 0xFE}, {0x1FF3, 0xFF}, {0x010002, 0x62}}, {rd(0x1FF2, 0xFE), rd(0x1FF3, 0xFF), rd(0x010002, 0x62)},
       0x62},
      {"long,X wraps at 24 bits", {.xr = 0x01}, {0xBF, 0xFF, 0xFF, 0xFF}, {{0x000000, 0x63}}, {rd(0x000000, 0x63)},
       0x63},
      {"abs,X carries into the bank", {.xr = 0x20, .db = 0x7E}, {0xBD, 0xF0, 0xFF}, {{0x7F0010, 0x64}},
       {rd(0x7F0010, 0x64)}, 0x64},
      {"abs,Y 16-bit: second byte in the next bank", {.m = 0}, {0xB9, 0xFF, 0xFF},
       {{0x00FFFF, 0x01}, {0x010000, 0x02}}, {rd(0x00FFFF, 0x01), rd(0x010000, 0x02)}, 0x0201},
  };
  for (const LoadCase& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh rig for every case, so memory, registers and the access log carry nothing over from
    // the case before.
    InterpRig rig;
    apply(rig, k.regs);
    // This call receives bytes but no address, so the case's PB and PC are put in place by apply
    // first.
    rig.code(k.code);
    for (const Poke& p : k.memory) rig.mem[p.addr] = p.value;
    rig.step();
    // Comparing the whole log catches a wrong address, a swapped order, and also an extra or
    // missing access that would leave A correct.
    EXPECT_EQ(rig.log, k.accesses);
    EXPECT_EQ(rig.cpu.a, k.a);
  }
}

// The opcode sits at the last byte of bank 5, so its operand must come from 05:0000. PC runs from
// $FFFF through $0000 to $0001 while PB stays at 5.
TEST(InterpAddressing, OperandFetchWrapsWithinTheProgramBank) {
  InterpRig rig;
  apply(rig, {.pb = 0x05, .pc = 0xFFFF});
  rig.poke(0x05FFFF, {0xA9});
  rig.poke(0x050000, {0x7A});
  // A decoy: if the fetch carried into the next bank, A would end up as $11 instead of $7A.
  rig.poke(0x060000, {0x11});
  rig.step();
  EXPECT_EQ(rig.cpu.a & 0xFF, 0x7A);
  EXPECT_EQ(rig.cpu.pc, 0x0001);
  EXPECT_EQ(rig.cpu.pb, 0x05);
}

struct JumpCase {
  const char* name;
  Regs regs;
  std::vector<u8> code;
  std::vector<Poke> memory;
  // Data reads that fetch the jump target. Empty for jumps whose target or displacement is in the
  // instruction itself, which also checks that those touch no data.
  std::vector<BusAccess> accesses;
  u8 pb;
  u16 pc;
};

// Where a pointer is read depends on the mode. JMP (abs) and JML [abs] read bank 0 even with PB
// $12, while JMP (abs,X) reads the program bank, and $FFFE plus X 2 wraps to 12:0000. Branches
// count from the next instruction: BRL at $FFF0 is three bytes, so $FFF3 + $20 = $10013, which
// becomes $0013 in the same bank; BRA $FE gives $8002 - 2 = $8000.
TEST(InterpAddressing, IndirectJumpsReadTheirPointers) {
  const std::vector<JumpCase> cases = {
      {"JMP (abs) reads the pointer in bank 0 and keeps PB", {.pb = 0x12}, {0x6C, 0xFF, 0x10},
       {{0x0010FF, 0x34}, {0x001100, 0x12}}, {rd(0x0010FF, 0x34), rd(0x001100, 0x12)}, 0x12, 0x1234},
      {"JMP (abs,X) wraps the pointer within PB", {.xr = 0x02, .pb = 0x12}, {0x7C, 0xFE, 0xFF},
       {{0x120000, 0x78}, {0x120001, 0x56}}, {rd(0x120000, 0x78), rd(0x120001, 0x56)}, 0x12, 0x5678},
      {"JML [abs] takes the bank from operand + 2 in bank 0", {.pb = 0x12}, {0xDC, 0xFE, 0xFF},
       {{0x00FFFE, 0xCD}, {0x00FFFF, 0xAB}, {0x000000, 0x7E}},
       {rd(0x00FFFE, 0xCD), rd(0x00FFFF, 0xAB), rd(0x000000, 0x7E)}, 0x7E, 0xABCD},
      {"JML long", {}, {0x5C, 0x56, 0x34, 0x12}, {}, {}, 0x12, 0x3456},
      {"BRL wraps within the bank", {.pb = 0x02, .pc = 0xFFF0}, {0x82, 0x20, 0x00}, {}, {}, 0x02, 0x0013},
      {"BRA backwards", {}, {0x80, 0xFE}, {}, {}, 0x00, 0x8000},
  };
  for (const JumpCase& k : cases) {
    SCOPED_TRACE(k.name);
    InterpRig rig;
    apply(rig, k.regs);
    rig.code(k.code);
    for (const Poke& p : k.memory) rig.mem[p.addr] = p.value;
    rig.step();
    EXPECT_EQ(rig.log, k.accesses);
    EXPECT_EQ(rig.cpu.pb, k.pb);
    EXPECT_EQ(rig.cpu.pc, k.pc);
  }
}

// JSL occupies $8000 to $8003 and pushes PB, then $80, then $03: the address of its last byte, not
// of the next instruction. RTL makes up the difference by adding one, which gives $8004. The two
// halves must change together or every call returns one byte off.
TEST(InterpAddressing, CallsPushTheLastOperandByteAndReturnsAddOne) {
  InterpRig rig;
  apply(rig, {.pb = 0x01});
  rig.code({0x22, 0x00, 0x90, 0x7E});  // JSL $7E9000
  rig.poke(0x7E9000, {0x6B});           // RTL
  rig.step();
  EXPECT_EQ(rig.log, (std::vector<BusAccess>{wr(0x1FF0, 0x01), wr(0x1FEF, 0x80), wr(0x1FEE, 0x03)}));
  EXPECT_EQ(rig.cpu.pb, 0x7E);
  EXPECT_EQ(rig.cpu.pc, 0x9000);
  rig.step();
  EXPECT_EQ(rig.cpu.pb, 0x01);
  EXPECT_EQ(rig.cpu.pc, 0x8004);
  EXPECT_EQ(rig.cpu.sp, 0x1FF0);

  // JSR (abs,X) reads its pointer before it pushes.
  InterpRig jsr;
  // With X = 2 the pointer is read from $9002. The instruction is three bytes long, so the word
  // pushed is $8002. A full log comparison fixes the reads before the writes.
  apply(jsr, {.xr = 0x02});
  jsr.code({0xFC, 0x00, 0x90});
  jsr.poke(0x009002, {0x00, 0xA0});
  jsr.step();
  EXPECT_EQ(jsr.log, (std::vector<BusAccess>{rd(0x9002, 0x00), rd(0x9003, 0xA0), wr(0x1FF0, 0x80),
                                             wr(0x1FEF, 0x02)}));
  EXPECT_EQ(jsr.cpu.pc, 0xA000);
}

TEST(InterpAddressing, PushEffectiveAddresses) {
  // PER pushes the operand plus the PC after it; PEI the word at the dp address.
  InterpRig rig;
  // No apply here: the expected addresses rest on the rig's own starting state, with PC $8000 and
  // S $1FF0. The first three bytes are PER, so its sum is $8003 + $10 = $8013.
  rig.code({0x62, 0x10, 0x00, 0xD4, 0x40});
  rig.poke16(0x40, 0xBEEF);
  rig.step();
  // S points at the next free byte. A word pushed from $1FF0 therefore lies at $1FEF and $1FF0,
  // low byte first, and the second one at $1FED and $1FEE.
  EXPECT_EQ(rig.peek16(0x1FEF), 0x8013);
  rig.step();
  EXPECT_EQ(rig.peek16(0x1FED), 0xBEEF);
  EXPECT_EQ(rig.cpu.sp, 0x1FEC);
}

// ---------------------------------------------------------------------------
// Order of bus accesses, with and without the word hooks.

struct OrderCase {
  const char* name;
  // Whether the rig is built with the word hooks at all.
  bool hooks;
  // Whether installed hooks take the access. A hook that declines must leave the instruction to do
  // the same byte accesses as if there were no hook.
  bool hooks_accept;
  Regs regs;
  std::vector<u8> code;
  std::vector<Poke> memory;
  // Word accesses through a hook appear as one rdw or wrw entry holding both byte addresses,
  // because the second byte may be in another bank or wrap to $0000. The last argument of wrw is 0
  // for the plain stores and 1 for the read-modify-write, whose byte form writes the high byte
  // first.
  std::vector<BusAccess> accesses;
};

// Byte order is visible to anything that reacts to single writes, so it is checked separately from
// the values. INC of $00FF reads low then high, and writes $01 to $2001 before $00 to $2000. ASL
// of $8001 with declining hooks gives $0002 and must show that same high-first order. An 8-bit
// operation stays a byte access even when hooks are available.
TEST(InterpBusOrder, WordAccesses) {
  const std::vector<OrderCase> cases = {
      {"16-bit store writes low then high", false, false, {.m = 0, .a = 0x1234}, {0x8D, 0x00, 0x20}, {},
       {wr(0x2000, 0x34), wr(0x2001, 0x12)}},
      {"16-bit read-modify-write writes high then low", false, false, {.m = 0}, {0xEE, 0x00, 0x20},
       {{0x2000, 0xFF}, {0x2001, 0x00}}, {rd(0x2000, 0xFF), rd(0x2001, 0x00), wr(0x2001, 0x01), wr(0x2000, 0x00)}},
      {"8-bit read-modify-write reads once and writes once", true, true, {}, {0x0E, 0x00, 0x20},
       {{0x2000, 0x81}}, {rd(0x2000, 0x81), wr(0x2000, 0x02)}},
      {"store through the hook", true, true, {.m = 0, .a = 0x1234, .db = 0x7E}, {0x8D, 0xFF, 0xFF}, {},
       {wrw(0x7EFFFF, 0x7F0000, 0x1234, 0)}},
      {"read-modify-write through the hooks", true, true, {.m = 0}, {0xEE, 0x00, 0x20},
       {{0x2000, 0xFF}, {0x2001, 0x00}}, {rdw(0x2000, 0x2001, 0x00FF), wrw(0x2000, 0x2001, 0x0100, 1)}},
      {"declined hooks fall back to byte order", true, false, {.m = 0}, {0x1E, 0x00, 0x20},
       {{0x2000, 0x01}, {0x2001, 0x80}}, {rd(0x2000, 0x01), rd(0x2001, 0x80), wr(0x2001, 0x00), wr(0x2000, 0x02)}},
      {"dp word in bank 0 through the hook", true, true, {.m = 0, .a = 0xA55A, .d = 0xFF00}, {0x85, 0xFF}, {},
       {wrw(0x00FFFF, 0x000000, 0xA55A, 0)}},
      {"pointer words through the hook", true, true, {.db = 0x7E}, {0xB2, 0x10}, {{0x10, 0x00}, {0x11, 0x90}},
       {rdw(0x10, 0x11, 0x9000), rd(0x7E9000, 0x00)}},
      {"pushes and pulls never use the hooks", true, true, {.m = 0, .a = 0x1234}, {0x48, 0x68}, {},
       {wr(0x1FF0, 0x12), wr(0x1FEF, 0x34)}},
  };
  for (const OrderCase& k : cases) {
    SCOPED_TRACE(k.name);
    // Hook presence is chosen at construction, acceptance afterwards; both are settled before the
    // single step below.
    InterpRig rig(k.hooks);
    rig.hooks_accept = k.hooks_accept;
    apply(rig, k.regs);
    rig.code(k.code);
    for (const Poke& p : k.memory) rig.mem[p.addr] = p.value;
    rig.step();
    EXPECT_EQ(rig.log, k.accesses);
  }
}

// The counterpart of the push case above: the rig is built with the hooks, yet the word arrives as
// two byte reads. The pull increments S before each read, so S $1FF0 reads $1FF1 and $1FF2 and
// ends on the last byte read.
TEST(InterpBusOrder, WordPullReadsLowThenHigh) {
  InterpRig rig(true);
  apply(rig, {.m = 0});
  rig.code({0x68});
  rig.poke(0x1FF1, {0x34, 0x12});
  rig.step();
  EXPECT_EQ(rig.log, (std::vector<BusAccess>{rd(0x1FF1, 0x34), rd(0x1FF2, 0x12)}));
  EXPECT_EQ(rig.cpu.a, 0x1234);
  EXPECT_EQ(rig.cpu.sp, 0x1FF2);
}

// ---------------------------------------------------------------------------
// Cycles: the adders on top of the base table.

struct CycleCase {
  const char* name;
  Regs regs;
  std::vector<u8> code;
  std::vector<Poke> memory;
  // Total returned by one step, base count and adders together.
  int cycles;
  // Lets a case decide whether BEQ is taken. It is the last member with a default, so the other
  // rows can leave it out.
  u8 flag_z = 0;
};

// Adders pile up independently. LDA abs,X costs 4, one more for a 16-bit index and one more for a
// 16-bit accumulator, making 6. With an 8-bit index the extra cycle depends on the page: $20F8 +
// $10 = $2108 crosses, $2000 + $10 does not. Stores cost 5 either way. A 16-bit read-modify-write
// adds two, one for the extra read and one for the extra write, so INC abs takes 8.
TEST(InterpCycles, Adders) {
  const std::vector<CycleCase> cases = {
      {"LDA abs,X, 8-bit index, same page", {.xr = 0x10}, {0xBD, 0x00, 0x20}, {}, 4},
      {"LDA abs,X, 8-bit index, page crossed", {.xr = 0x10}, {0xBD, 0xF8, 0x20}, {}, 5},
      {"LDA abs,X, 16-bit index", {.x = 0, .xr = 0x10}, {0xBD, 0x00, 0x20}, {}, 5},
      {"LDA abs,X, 16-bit index and accumulator", {.m = 0, .x = 0, .xr = 0x10}, {0xBD, 0x00, 0x20}, {}, 6},
      {"STA abs,X, page crossed", {.xr = 0x10}, {0x9D, 0xF8, 0x20}, {}, 5},
      {"STA abs,X, same page", {.xr = 0x10}, {0x9D, 0x00, 0x20}, {}, 5},
      {"LDA (dp),Y, page crossed", {.yr = 0x10}, {0xB1, 0x10}, {{0x10, 0xF8}, {0x11, 0x20}}, 6},
      {"LDA [dp],Y has no index rule", {.x = 0, .yr = 0x10}, {0xB7, 0x10}, {}, 6},
      {"LDX abs,Y, 16-bit index", {.x = 0}, {0xBE, 0x00, 0x20}, {}, 6},
      {"LDA dp with D low byte nonzero", {.d = 0x0001}, {0xA5, 0x10}, {}, 4},
      {"LDA dp with a page-aligned D", {.d = 0x0100}, {0xA5, 0x10}, {}, 3},
      {"LDA [dp],Y with D low byte nonzero", {.d = 0x0080}, {0xB7, 0x10}, {}, 7},
      {"PEI with D low byte nonzero", {.d = 0x0001}, {0xD4, 0x10}, {}, 7},
      {"LDA # 16-bit", {.m = 0}, {0xA9, 0x00, 0x00}, {}, 3},
      {"LDY # 16-bit", {.x = 0}, {0xA0, 0x00, 0x00}, {}, 3},
      {"STZ abs 16-bit", {.m = 0}, {0x9C, 0x00, 0x20}, {}, 5},
      {"STX dp 16-bit", {.x = 0}, {0x86, 0x10}, {}, 4},
      {"INC abs 16-bit", {.m = 0}, {0xEE, 0x00, 0x20}, {}, 8},
      {"ASL dp 16-bit", {.m = 0}, {0x06, 0x10}, {}, 7},
      {"INC A 16-bit", {.m = 0}, {0x1A}, {}, 2},
      {"BIT abs,X 16-bit, page crossed", {.m = 0, .xr = 0x10}, {0x3C, 0xF8, 0x20}, {}, 6},
      {"BNE taken", {}, {0xD0, 0x02}, {}, 3},
      {"BNE taken across a page", {.pc = 0x80FD}, {0xD0, 0x10}, {}, 3},
      {"BNE taken across a page, emulation", {.e = 1, .sp = 0x01FF, .pc = 0x80FD}, {0xD0, 0x10}, {}, 3},
      {"BEQ not taken", {}, {0xF0, 0x02}, {}, 2},
      {"BEQ taken", {}, {0xF0, 0x02}, {}, 3, 1},
      {"BRA", {}, {0x80, 0x02}, {}, 3},
      {"BRL", {}, {0x82, 0x02, 0x00}, {}, 4},
      {"PHA 16-bit", {.m = 0}, {0x48}, {}, 4},
      {"PLX 16-bit", {.x = 0}, {0xFA}, {}, 5},
      {"PHD", {}, {0x0B}, {}, 4},
      {"RTI", {}, {0x40}, {}, 7},
      {"RTI, emulation", {.e = 1, .sp = 0x01F0}, {0x40}, {}, 7},
      {"COP", {}, {0x02, 0x00}, {}, 8},
      {"COP, emulation", {.e = 1, .sp = 0x01FF}, {0x02, 0x00}, {}, 8},
      {"BRK", {}, {0x00, 0x00}, {}, 8},
      {"BRK, emulation", {.e = 1, .sp = 0x01FF}, {0x00, 0x00}, {}, 7},
      {"MVN, one byte", {}, {0x54, 0x00, 0x00}, {}, 7},
      {"WAI", {}, {0xCB}, {}, 3},
      {"STP", {}, {0xDB}, {}, 3},
      {"JSR (abs,X)", {}, {0xFC, 0x00, 0x90}, {}, 8},
  };
  for (const CycleCase& k : cases) {
    SCOPED_TRACE(k.name);
    InterpRig rig;
    apply(rig, k.regs);
    // Set after apply, since Regs carries no condition flags.
    rig.cpu.flag_z = k.flag_z;
    rig.code(k.code);
    for (const Poke& p : k.memory) rig.mem[p.addr] = p.value;
    EXPECT_EQ(rig.step(), k.cycles);
  }
}

// Every opcode in every register-width variant. The expected count is built
// from an independent description of the instruction set: the base table plus
// the adders by mnemonic and addressing mode. Memory is zero, X = Y = 0 and
// all flags but M, X and E are clear, so nothing crosses a page and BPL, BVC,
// BCC and BNE are the taken branches.
// clang-format off
const u8 kBaseTable[256] = {
    7, 6, 7, 4, 5, 3, 5, 6, 3, 2, 2, 4, 6, 4, 6, 5,  // 0
    2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 2, 2, 6, 4, 7, 5,  // 1
    6, 6, 8, 4, 3, 3, 5, 6, 4, 2, 2, 5, 4, 4, 6, 5,  // 2
    2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 2, 2, 4, 4, 7, 5,  // 3
    6, 6, 2, 4, 7, 3, 5, 6, 3, 2, 2, 3, 3, 4, 6, 5,  // 4
    2, 5, 5, 7, 7, 4, 6, 6, 2, 4, 3, 2, 4, 4, 7, 5,  // 5
    6, 6, 6, 4, 3, 3, 5, 6, 4, 2, 2, 6, 5, 4, 6, 5,  // 6
    2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 4, 2, 6, 4, 7, 5,  // 7
    3, 6, 4, 4, 3, 3, 3, 6, 2, 2, 2, 3, 4, 4, 4, 5,  // 8
    2, 6, 5, 7, 4, 4, 4, 6, 2, 5, 2, 2, 4, 5, 5, 5,  // 9
    2, 6, 2, 4, 3, 3, 3, 6, 2, 2, 2, 4, 4, 4, 4, 5,  // A
    2, 5, 5, 7, 4, 4, 4, 6, 2, 4, 2, 2, 4, 4, 4, 5,  // B
    2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // C
    2, 5, 5, 7, 6, 4, 6, 6, 2, 4, 3, 3, 6, 4, 7, 5,  // D
    2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // E
    2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 4, 2, 8, 4, 7, 5,  // F
};

// Mnemonic and addressing mode of each opcode.
const char* const kOpcodes[256] = {
  "BRK imp","ORA dxi","COP imp","ORA sr", "TSB dp", "ORA dp", "ASL dp", "ORA dil","PHP imp","ORA imm","ASL acc","PHD imp","TSB abs","ORA abs","ASL abs","ORA lng",
  "BPL rel","ORA diy","ORA dpi","ORA siy","TRB dp", "ORA dpx","ASL dpx","ORA dly","CLC imp","ORA aby","INC acc","TCS imp","TRB abs","ORA abx","ASL abx","ORA lnx",
  "JSR abs","AND dxi","JSL lng","AND sr", "BIT dp", "AND dp", "ROL dp", "AND dil","PLP imp","AND imm","ROL acc","PLD imp","BIT abs","AND abs","ROL abs","AND lng",
  "BMI rel","AND diy","AND dpi","AND siy","BIT dpx","AND dpx","ROL dpx","AND dly","SEC imp","AND aby","DEC acc","TSC imp","BIT abx","AND abx","ROL abx","AND lnx",
  "RTI imp","EOR dxi","WDM imp","EOR sr", "MVP blk","EOR dp", "LSR dp", "EOR dil","PHA imp","EOR imm","LSR acc","PHK imp","JMP abs","EOR abs","LSR abs","EOR lng",
  "BVC rel","EOR diy","EOR dpi","EOR siy","MVN blk","EOR dpx","LSR dpx","EOR dly","CLI imp","EOR aby","PHY imp","TCD imp","JML lng","EOR abx","LSR abx","EOR lnx",
  "RTS imp","ADC dxi","PER imp","ADC sr", "STZ dp", "ADC dp", "ROR dp", "ADC dil","PLA imp","ADC imm","ROR acc","RTL imp","JMP ind","ADC abs","ROR abs","ADC lng",
  "BVS rel","ADC diy","ADC dpi","ADC siy","STZ dpx","ADC dpx","ROR dpx","ADC dly","SEI imp","ADC aby","PLY imp","TDC imp","JMP aix","ADC abx","ROR abx","ADC lnx",
  "BRA rel","STA dxi","BRL imp","STA sr", "STY dp", "STA dp", "STX dp", "STA dil","DEY imp","BIT imm","TXA imp","PHB imp","STY abs","STA abs","STX abs","STA lng",
  "BCC rel","STA diy","STA dpi","STA siy","STY dpx","STA dpx","STX dpy","STA dly","TYA imp","STA aby","TXS imp","TXY imp","STZ abs","STA abx","STZ abx","STA lnx",
  "LDY imm","LDA dxi","LDX imm","LDA sr", "LDY dp", "LDA dp", "LDX dp", "LDA dil","TAY imp","LDA imm","TAX imp","PLB imp","LDY abs","LDA abs","LDX abs","LDA lng",
  "BCS rel","LDA diy","LDA dpi","LDA siy","LDY dpx","LDA dpx","LDX dpy","LDA dly","CLV imp","LDA aby","TSX imp","TYX imp","LDY abx","LDA abx","LDX aby","LDA lnx",
  "CPY imm","CMP dxi","REP imm","CMP sr", "CPY dp", "CMP dp", "DEC dp", "CMP dil","INY imp","CMP imm","DEX imp","WAI imp","CPY abs","CMP abs","DEC abs","CMP lng",
  "BNE rel","CMP diy","CMP dpi","CMP siy","PEI dp", "CMP dpx","DEC dpx","CMP dly","CLD imp","CMP aby","PHX imp","STP imp","JML ail","CMP abx","DEC abx","CMP lnx",
  "CPX imm","SBC dxi","SEP imm","SBC sr", "CPX dp", "SBC dp", "INC dp", "SBC dil","INX imp","SBC imm","NOP imp","XBA imp","CPX abs","SBC abs","INC abs","SBC lng",
  "BEQ rel","SBC diy","SBC dpi","SBC siy","PEA imp","SBC dpx","INC dpx","SBC dly","SED imp","SBC aby","PLX imp","XCE imp","JSR aix","SBC abx","INC abx","SBC lnx",
};
// clang-format on

int expected_cycles(u8 opcode, int m, int x, int e, u16 d) {
  // Each kOpcodes entry is a three-letter mnemonic, one space, then the mode from index 4 on. A
  // longer mnemonic or a second space would make the comparisons below fail without any error.
  std::string mne(kOpcodes[opcode], 3);
  std::string mode(kOpcodes[opcode] + 4);
  // Compares by string content; listing a mnemonic that does not exist simply never matches.
  auto is = [&](std::initializer_list<const char*> names) {
    for (const char* n : names)
      if (mne == n) return true;
    return false;
  };
  int cycles = kBaseTable[opcode];
  // The modes that add D to an operand. PEI is listed as "dp" in the table so that it gets this
  // adder too.
  bool dp_mode = mode == "dp" || mode == "dpx" || mode == "dpy" || mode == "dxi" || mode == "dpi" ||
                 mode == "diy" || mode == "dil" || mode == "dly";
  // Only the low byte of D matters: $0001 costs a cycle, $0100 does not.
  if (dp_mode && (d & 0xFF)) cycles++;
  // Reads are split by the register whose width decides the operand size: M for the accumulator
  // group, X for the index group. BIT belongs to the first even though it loads nothing.
  bool m_read = is({"ADC", "AND", "BIT", "CMP", "EOR", "LDA", "ORA", "SBC"});
  bool x_read = is({"CPX", "CPY", "LDX", "LDY"});
  if ((m_read && !m) || (x_read && !x)) cycles++;
  // Stores are kept apart from the reads because they must not pick up the index adder further
  // down; their base counts do not vary with the index.
  if ((is({"STA", "STZ"}) && !m) || (is({"STX", "STY"}) && !x)) cycles++;
  // Two extra cycles for a second byte read and a second byte written. The accumulator forms touch
  // no memory and stay at their base count.
  if (is({"ASL", "LSR", "ROL", "ROR", "INC", "DEC", "TSB", "TRB"}) && mode != "acc" && !m) cycles += 2;
  // Looks only at the index width. An 8-bit index would also pay for a page crossing, but this
  // function has no address to judge by, so it is valid only for setups like the sweep's, where
  // nothing crosses.
  if ((m_read || x_read) && (mode == "abx" || mode == "aby" || mode == "diy") && !x) cycles++;
  // Tied to the sweep's clear flags, which make exactly these four conditional branches taken.
  // With other flags this line would be wrong.
  if (is({"BPL", "BVC", "BCC", "BNE"})) cycles++;
  if ((is({"PHA", "PLA"}) && !m) || (is({"PHX", "PHY", "PLX", "PLY"}) && !x)) cycles++;
  // RTI and COP get their cycle in both modes, BRK only in native mode: 7 from the table in
  // emulation, 8 otherwise.
  if (is({"RTI", "COP"}) || (mne == "BRK" && !e)) cycles++;
  return cycles;
}

// Runs 2 values of D by 5 variants by 256 opcodes, 2560 single steps, each from the same clean
// state. One rig is shared, so everything an opcode can leave behind has to be undone by hand
// before the next.
TEST(InterpCycles, SweepOfEveryOpcodeAndVariant) {
  struct Variant {
    int m, x, e;
  };
  // Emulation mode appears once because it forces both register widths to 8 bits; native mode has
  // all four combinations.
  const Variant variants[] = {{1, 1, 1}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}};
  InterpRig rig;
  for (u16 d : {0x0000, 0x0001}) {
    for (const Variant& v : variants) {
      for (int op = 0; op < 256; op++) {
        // Clears banks 0 and 1, where earlier opcodes may have stored or pushed something. It also
        // guarantees that operands and pointers read as zero, which the expected counts assume.
        std::fill(rig.mem.begin(), rig.mem.begin() + 0x20000, 0);
        // A new CPU state drops flags and, above all, the stop left by STP, which would otherwise
        // make the following opcode not execute. It drops the memory callbacks as well, so the
        // next three lines must attach them again.
        rig.cpu = InterpCpu{};
        rig.cpu.mem_ctx = &rig;
        rig.cpu.read8 = InterpRig::read8;
        rig.cpu.write8 = InterpRig::write8;
        // In emulation mode the stack starts in page 1, in native mode at the usual test address.
        apply(rig, {.e = v.e, .m = v.m, .x = v.x, .d = d, .sp = (u16)(v.e ? 0x01FF : 0x1FF0)});
        // Only the opcode is written; the cleared memory after it supplies zero operands of
        // whatever length the instruction takes.
        rig.poke(0x8000, {(u8)op});
        int got = rig.step();
        EXPECT_EQ(got, expected_cycles((u8)op, v.m, v.x, v.e, d))
            << kOpcodes[op] << " opcode $" << std::hex << op << " m=" << v.m << " x=" << v.x << " e=" << v.e
            << " d=" << d;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Emulation mode

TEST(InterpEmulation, StackBytesStayInPageOne) {
  // From S $0100 the first push goes to $0100 and the next one wraps to $01FF instead of $00FF,
  // leaving S at $01FE.
  InterpRig rig;
  apply(rig, {.e = 1, .d = 0xABCD, .sp = 0x0100});
  rig.code({0x0B});  // PHD
  rig.step();
  EXPECT_EQ(rig.log, (std::vector<BusAccess>{wr(0x000100, 0xAB), wr(0x0001FF, 0xCD)}));
  EXPECT_EQ(rig.cpu.sp, 0x01FE);

  // Same wrap in the middle of a three-byte push: PB at $0101, $80 at $0100, $03 at $01FF.
  InterpRig jsl;
  apply(jsl, {.e = 1, .sp = 0x0101, .pb = 0x02});
  jsl.code({0x22, 0x00, 0x90, 0x03});
  jsl.step();
  EXPECT_EQ(jsl.log, (std::vector<BusAccess>{wr(0x000101, 0x02), wr(0x000100, 0x80), wr(0x0001FF, 0x03)}));

  // Pulling goes the other way: S $01FF increments to $0100, not $0200. The $EE at $0200 is there
  // to show up in D if the wrap were missing.
  InterpRig pull;
  apply(pull, {.e = 1, .sp = 0x01FF});
  pull.code({0x2B});  // PLD
  pull.poke(0x000100, {0x34, 0x12});
  pull.poke(0x000200, {0xEE});
  pull.step();
  EXPECT_EQ(pull.log, (std::vector<BusAccess>{rd(0x000100, 0x34), rd(0x000101, 0x12)}));
  EXPECT_EQ(pull.cpu.dp, 0x1234);
  EXPECT_EQ(pull.cpu.sp, 0x0101);
}

// TCS and TXS keep all 16 bits of the source, but a push and the pull that
// undoes it still meet in page 1.
TEST(InterpEmulation, TransferToPageZeroStackKeepsPushAndPullTogether) {
  // TCS leaves S at $0050, outside page 1. PHA then writes to $0150, not $0050, and S becomes
  // $014F; PLA increments it to $0150 and reads the same byte.
  InterpRig rig;
  apply(rig, {.e = 1, .a = 0x0050, .sp = 0x01FF});
  rig.code({0x1B, 0xA9, 0x77, 0x48, 0xA9, 0x00, 0x68});  // TCS; LDA #$77; PHA; LDA #0; PLA
  rig.step();
  EXPECT_EQ(rig.cpu.sp, 0x0050);
  rig.step();
  rig.step();
  EXPECT_EQ(rig.mem[0x000150], 0x77);
  EXPECT_EQ(rig.mem[0x000050], 0x00);
  EXPECT_EQ(rig.cpu.sp, 0x014F);
  // LDA #0 wipes A first, so the $77 checked afterwards can only have come from the stack.
  rig.step();
  rig.step();
  EXPECT_EQ(rig.cpu.a & 0xFF, 0x77);
  EXPECT_EQ(rig.cpu.sp, 0x0150);

  // TXS with X $FF puts $00FF in S, and the push lands at $01FF. Again the transfer itself does
  // not correct the high byte; the push does.
  InterpRig txs;
  apply(txs, {.e = 1, .a = 0x0066, .xr = 0x00FF, .sp = 0x01F0});
  txs.code({0x9A, 0x48});  // TXS; PHA
  txs.step();
  EXPECT_EQ(txs.cpu.sp, 0x00FF);
  txs.step();
  EXPECT_EQ(txs.log, (std::vector<BusAccess>{wr(0x0001FF, 0x66)}));
}

// BRK at $8000 pushes $8002, past the byte that follows the opcode, then the status $31: M, X and
// the carry set below. There is no bank write in the log. RTI starts from S $01FC and pulls
// status, PC low, PC high and one more byte; that fourth pull comes after $01FF and so wraps to
// $0100.
TEST(InterpEmulation, BrkPushesNoBankAndRtiPullsOne) {
  InterpRig rig;
  apply(rig, {.e = 1, .sp = 0x01FF, .pb = 0x00, .pc = 0x8000});
  rig.cpu.flag_c = 1;
  rig.code({0x00, 0xEA});
  rig.poke16(0xFFFE, 0x9000);
  // Decoy in the native BRK vector. Taking it would send PC to $DEAD instead of $9000.
  rig.poke16(0xFFE6, 0xDEAD);
  rig.poke(0x009000, {0x40});  // RTI
  rig.step();
  EXPECT_EQ(rig.log, (std::vector<BusAccess>{wr(0x0001FF, 0x80), wr(0x0001FE, 0x02), wr(0x0001FD, 0x31),
                                             rd(0x00FFFE, 0x00), rd(0x00FFFF, 0x90)}));
  EXPECT_EQ(rig.cpu.pc, 0x9000);
  EXPECT_EQ(rig.cpu.flag_i, 1);
  // Starts the second list at RTI. Its opcode was placed with poke, and unlike bytes from rig.code
  // its fetch does appear in the log.
  rig.log.clear();
  rig.mem[0x000100] = 0x7E;  // the byte RTI takes as PB
  rig.step();
  EXPECT_EQ(rig.log, (std::vector<BusAccess>{rd(0x009000, 0x40), rd(0x0001FD, 0x31), rd(0x0001FE, 0x02),
                                             rd(0x0001FF, 0x80), rd(0x000100, 0x7E)}));
  EXPECT_EQ(rig.cpu.pb, 0x7E);
  EXPECT_EQ(rig.cpu.pc, 0x8002);
  EXPECT_EQ(rig.cpu.sp, 0x0100);
}

// Four bytes go down from S $01F0: bank at $01F0, return address $8002 at $01EF and $01EE, status
// at $01ED. Decimal mode is set beforehand to prove the order: the pushed status $38 still
// contains D, while the live flag is already 0 afterwards. PB must be 0 because the vector holds
// only 16 bits.
TEST(InterpEmulation, NativeBrkAndCopPushTheBank) {
  struct Case {
    const char* name;
    int e;
    u8 opcode;
    u16 vector;
  };
  const Case cases[] = {
      {"BRK native", 0, 0x00, 0xFFE6}, {"COP native", 0, 0x02, 0xFFE4}, {"COP emulation", 1, 0x02, 0xFFE4}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    InterpRig rig;
    apply(rig, {.e = k.e, .sp = 0x01F0, .pb = 0x12});
    rig.cpu.flag_d = 1;
    rig.code({k.opcode, 0x00});
    rig.poke16(k.vector, 0x4321);
    rig.step();
    EXPECT_EQ(rig.mem[0x0001F0], 0x12);
    EXPECT_EQ(rig.peek16(0x0001EE), 0x8002);
    EXPECT_EQ(rig.mem[0x0001ED], 0x38);  // M X D as they were
    EXPECT_EQ(rig.cpu.sp, 0x01EC);
    EXPECT_EQ(rig.cpu.pb, 0x00);
    EXPECT_EQ(rig.cpu.pc, 0x4321);
    EXPECT_EQ(rig.cpu.flag_d, 0);
    EXPECT_EQ(rig.cpu.flag_i, 1);
  }
}

TEST(InterpEmulation, StatusWritesKeepEightBitRegisters) {
  InterpRig rig;
  apply(rig, {.e = 1, .sp = 0x01FF});
  // REP #$30 asks for both width bits to be cleared, which emulation mode must refuse.
  rig.code({0xC2, 0x30, 0x28});  // REP #$30; PLP
  rig.step();
  EXPECT_EQ(rig.cpu.flag_m, 1);
  EXPECT_EQ(rig.cpu.flag_x, 1);
  // S is $01FF, so PLP pulls from $0100. A zero status byte tries to clear M and X by the second
  // route.
  rig.poke(0x000100, {0x00});
  rig.step();
  EXPECT_EQ(rig.cpu.flag_m, 1);
  EXPECT_EQ(rig.cpu.flag_x, 1);

  // XCE into emulation mode: 8-bit registers, S in page 1, C takes the old E.
  InterpRig xce;
  apply(xce, {.m = 0, .x = 0, .xr = 0x1234, .yr = 0xABCD, .sp = 0x1FF0});
  xce.cpu.flag_c = 1;
  // Two exchanges in a row. The first swaps C = 1 with E = 0; the second swaps them back, so C
  // ends at 1 and E at 0. S keeps its low byte on entry, $1FF0 becoming $01F0, and the index high
  // bytes are lost for good.
  xce.code({0xFB, 0xFB});
  xce.step();
  EXPECT_EQ(xce.cpu.flag_e, 1);
  EXPECT_EQ(xce.cpu.flag_c, 0);
  EXPECT_EQ(xce.cpu.flag_m, 1);
  EXPECT_EQ(xce.cpu.x, 0x34);
  EXPECT_EQ(xce.cpu.y, 0xCD);
  EXPECT_EQ(xce.cpu.sp, 0x01F0);
  // And back to native mode: the widths stay 8 bits until a REP.
  xce.step();
  EXPECT_EQ(xce.cpu.flag_e, 0);
  EXPECT_EQ(xce.cpu.flag_c, 1);
  EXPECT_EQ(xce.cpu.flag_m, 1);
  EXPECT_EQ(xce.cpu.flag_x, 1);

  // SEP #$10 in native mode clears the index high bytes.
  InterpRig sep;
  // Bit $10 is the index width. The high bytes are discarded, not hidden: $1234 becomes $0034.
  apply(sep, {.x = 0, .xr = 0x1234, .yr = 0x5678});
  sep.code({0xE2, 0x10});
  sep.step();
  EXPECT_EQ(sep.cpu.x, 0x34);
  EXPECT_EQ(sep.cpu.y, 0x78);
}

// ---------------------------------------------------------------------------
// Decimal mode

struct BcdCase {
  const char* name;
  bool sbc;
  // 1 for 8-bit and 0 for 16-bit operands, the same sense as the M flag.
  int m;
  u16 a;
  u16 operand;
  // For SBC, 1 means no borrow and 0 subtracts one more, which is why $00 - $00 with 0 gives $99.
  u8 carry_in;
  u16 result;
  u8 carry;
  int overflow;  // -1: not checked
};

// Adjustment works digit by digit. $58 + $46 + 1: 8 + 6 + 1 = 15 gives 5 and a carry, then 5 + 4 +
// 1 = 10 gives 0 and a carry out, so $05 with C = 1. Invalid digits follow the same path: $0F +
// $01 makes 16, plus 6 is 22, leaving 6 and a carry, so $16. In $20 - $0F, 0 - 15 borrows and the
// correction by 6 leaves $B, so $1B.
TEST(InterpDecimal, AdcAndSbcVectors) {
  const BcdCase cases[] = {
      {"$58 + $46 + 1", false, 1, 0x58, 0x46, 1, 0x05, 1, 1},
      {"$99 + $01", false, 1, 0x99, 0x01, 0, 0x00, 1, 0},
      {"$12 + $34", false, 1, 0x12, 0x34, 0, 0x46, 0, 0},
      {"digits summing to exactly 9 need no adjust", false, 1, 0x04, 0x05, 0, 0x09, 0, 0},
      {"invalid $0F + $01", false, 1, 0x0F, 0x01, 0, 0x16, 0, 0},
      {"invalid $FF + $FF", false, 1, 0xFF, 0xFF, 0, 0x54, 1, 0},
      {"16-bit $1999 + $0001", false, 0, 0x1999, 0x0001, 0, 0x2000, 0, 0},
      {"16-bit $9999 + $0001", false, 0, 0x9999, 0x0001, 0, 0x0000, 1, 0},
      {"16-bit $1234 + $8765 + 1", false, 0, 0x1234, 0x8765, 1, 0x0000, 1, -1},
      {"16-bit invalid $00FA + $0000", false, 0, 0x00FA, 0x0000, 0, 0x0160, 0, 0},
      {"$46 - $12", true, 1, 0x46, 0x12, 1, 0x34, 1, 0},
      {"$00 - $01", true, 1, 0x00, 0x01, 1, 0x99, 0, 0},
      {"$00 - $00 - borrow", true, 1, 0x00, 0x00, 0, 0x99, 0, 0},
      {"$80 - $01 overflows", true, 1, 0x80, 0x01, 1, 0x79, 1, 1},
      {"invalid $20 - $0F", true, 1, 0x20, 0x0F, 1, 0x1B, 1, -1},
      {"16-bit $1000 - $0001", true, 0, 0x1000, 0x0001, 1, 0x0999, 1, 0},
      {"16-bit $0000 - $0001", true, 0, 0x0000, 0x0001, 1, 0x9999, 0, 0},
      {"16-bit $5000 - $2345", true, 0, 0x5000, 0x2345, 1, 0x2655, 1, 0},
  };
  for (const BcdCase& k : cases) {
    SCOPED_TRACE(k.name);
    InterpRig rig;
    // In 8-bit mode the high byte of A must survive.
    apply(rig, {.m = k.m, .a = (u16)(k.m ? 0xAB00 | k.a : k.a)});
    rig.cpu.flag_d = 1;
    rig.cpu.flag_c = k.carry_in;
    u8 opcode = k.sbc ? 0xE9 : 0x69;
    // The immediate operand is as long as the accumulator is wide; a wrong length would leave the
    // operand short or a stray byte behind it.
    if (k.m)
      rig.code({opcode, (u8)k.operand});
    else
      rig.code({opcode, (u8)k.operand, (u8)(k.operand >> 8)});
    rig.step();
    EXPECT_EQ(rig.cpu.a, k.m ? 0xAB00 | k.result : k.result);
    EXPECT_EQ(rig.cpu.flag_c, k.carry);
    if (k.overflow >= 0) {
      EXPECT_EQ(rig.cpu.flag_v, k.overflow);
    }
    // Z and N are checked against the adjusted result at the width in use: $99 sets N in 8-bit
    // mode, $0999 does not in 16-bit mode.
    EXPECT_EQ(rig.cpu.flag_z, k.result == 0);
    EXPECT_EQ(rig.cpu.flag_n, k.m ? k.result >> 7 : k.result >> 15);
  }
}

TEST(InterpDecimal, BinaryModeFlags) {
  // $7F + $01 overflows, $FF + $01 carries; SBC borrows through the carry.
  InterpRig rig;
  // ADC #$01, ADC #$80, SEC, SBC #$01, starting from A = $7F. The steps give $80 with V, then $80
  // + $80 = $100, so $00 with C, V and Z, and finally $00 - $01 = $FF with C cleared to signal the
  // borrow.
  rig.code({0x69, 0x01, 0x69, 0x80, 0x38, 0xE9, 0x01});
  rig.cpu.a = 0x7F;
  rig.step();
  EXPECT_EQ(rig.cpu.a, 0x80);
  EXPECT_EQ(rig.cpu.flag_v, 1);
  EXPECT_EQ(rig.cpu.flag_c, 0);
  EXPECT_EQ(rig.cpu.flag_n, 1);
  rig.step();
  EXPECT_EQ(rig.cpu.a, 0x00);
  EXPECT_EQ(rig.cpu.flag_c, 1);
  EXPECT_EQ(rig.cpu.flag_z, 1);
  EXPECT_EQ(rig.cpu.flag_v, 1);
  // Two steps: SEC, so that the subtraction starts without a borrow, then SBC.
  rig.step();
  rig.step();
  EXPECT_EQ(rig.cpu.a, 0xFF);
  EXPECT_EQ(rig.cpu.flag_c, 0);
  EXPECT_EQ(rig.cpu.flag_v, 0);
}

// ---------------------------------------------------------------------------
// Block moves

TEST(InterpBlockMove, MvnMovesOneBytePerStep) {
  InterpRig rig;
  // A holds the byte count minus one, so 2 moves three bytes.
  apply(rig, {.x = 0, .a = 2, .xr = 0x1000, .yr = 0x2000});
  rig.code({0x54, 0x7F, 0x7E});  // MVN $7E -> $7F
  rig.poke(0x7E1000, {0xA1, 0xA2, 0xA3, 0xA4});
  for (int i = 0; i < 3; i++) {
    // PC stays on the instruction until the count runs out, so each step runs MVN again for one
    // byte and costs 7 cycles. After the third byte A goes from 0 to $FFFF and PC moves past the
    // three-byte instruction.
    EXPECT_EQ(rig.cpu.pc, 0x8000);
    EXPECT_EQ(rig.step(), 7);
  }
  EXPECT_EQ(rig.cpu.pc, 0x8003);
  EXPECT_EQ(rig.cpu.a, 0xFFFF);
  EXPECT_EQ(rig.cpu.x, 0x1003);
  EXPECT_EQ(rig.cpu.y, 0x2003);
  // DB is left at the destination bank, the first operand byte in memory.
  EXPECT_EQ(rig.cpu.db, 0x7F);
  EXPECT_EQ(rig.mem[0x7F2000], 0xA1);
  EXPECT_EQ(rig.mem[0x7F2002], 0xA3);
  // The fourth source byte must not be copied; this catches a count that runs one too far.
  EXPECT_EQ(rig.mem[0x7F2003], 0x00);
}

// With A = 1 two bytes move. The first goes from 01:0001 to 02:0000; then X drops to 0 and Y wraps
// from $00 to $FF within 8 bits, so the second goes from 01:0000 to 02:00FF. X and Y end at $FF
// and $FE with no borrow into a high byte.
TEST(InterpBlockMove, MvpCountsDownAndEightBitIndexWraps) {
  InterpRig rig;
  apply(rig, {.x = 1, .a = 1, .xr = 0x01, .yr = 0x00});
  rig.code({0x44, 0x02, 0x01});  // MVP $01 -> $02
  rig.poke(0x010000, {0xB0, 0xB1});
  rig.step();
  rig.step();
  EXPECT_EQ(rig.mem[0x020000], 0xB1);
  EXPECT_EQ(rig.mem[0x0200FF], 0xB0);
  EXPECT_EQ(rig.cpu.x, 0xFF);
  EXPECT_EQ(rig.cpu.y, 0xFE);
  EXPECT_EQ(rig.cpu.a, 0xFFFF);
  EXPECT_EQ(rig.cpu.pc, 0x8003);
}

// ---------------------------------------------------------------------------
// Transfers and the rest of the data sheet's register rules

struct TransferCase {
  const char* name;
  Regs regs;
  u8 opcode;
  // Every register after the step, not just the destination, so a transfer that disturbs another
  // one is noticed.
  u16 a, x, y, sp, d;
  u8 z, n;
};

// The destination decides how many bits move and which bit gives N. A = $1280 into an 8-bit X
// yields $80 with N set; into a 16-bit X it yields $1280 with N clear. An 8-bit A keeps its upper
// half: $AB00 takes $34 and becomes $AB34. XBA is the exception, judging the new low byte even
// with a 16-bit A: $80FF becomes $FF80 and N comes from $80.
TEST(InterpTransfers, WidthsFollowTheDestination) {
  const TransferCase cases[] = {
      {"TAX 8-bit index takes the low byte", {.a = 0x1280}, 0xAA, 0x1280, 0x0080, 0, 0x1FF0, 0, 0, 1},
      {"TAX 16-bit index takes all of A", {.x = 0, .a = 0x1280}, 0xAA, 0x1280, 0x1280, 0, 0x1FF0, 0, 0, 0},
      {"TXA 8-bit accumulator keeps the high byte", {.x = 0, .a = 0xAB00, .xr = 0x1234}, 0x8A, 0xAB34, 0x1234, 0,
       0x1FF0, 0, 0, 0},
      {"TYA 16-bit accumulator from 8-bit Y", {.m = 0, .a = 0xFFFF, .yr = 0x0080}, 0x98, 0x0080, 0, 0x0080,
       0x1FF0, 0, 0, 0},
      {"TSX 8-bit index", {.sp = 0x1F00}, 0xBA, 0, 0x0000, 0, 0x1F00, 0, 1, 0},
      {"TSC is 16 bits in any width", {.sp = 0x81F0}, 0x3B, 0x81F0, 0, 0, 0x81F0, 0, 0, 1},
      {"TCD is 16 bits in any width", {.a = 0x8000}, 0x5B, 0x8000, 0, 0, 0x1FF0, 0x8000, 0, 1},
      {"TDC is 16 bits in any width", {.a = 0xFFFF, .d = 0x0000}, 0x7B, 0x0000, 0, 0, 0x1FF0, 0, 1, 0},
      {"XBA flags from the new low byte", {.m = 0, .a = 0x80FF}, 0xEB, 0xFF80, 0, 0, 0x1FF0, 0, 0, 1},
      {"TXY 16-bit", {.x = 0, .xr = 0x8001}, 0x9B, 0, 0x8001, 0x8001, 0x1FF0, 0, 0, 1},
  };
  for (const TransferCase& k : cases) {
    SCOPED_TRACE(k.name);
    InterpRig rig;
    apply(rig, k.regs);
    rig.code({k.opcode});
    rig.step();
    EXPECT_EQ(rig.cpu.a, k.a);
    EXPECT_EQ(rig.cpu.x, k.x);
    EXPECT_EQ(rig.cpu.y, k.y);
    EXPECT_EQ(rig.cpu.sp, k.sp);
    EXPECT_EQ(rig.cpu.dp, k.d);
    EXPECT_EQ(rig.cpu.flag_z, k.z);
    EXPECT_EQ(rig.cpu.flag_n, k.n);
  }
}

TEST(InterpOperations, BitAndTestAndSet) {
  // BIT immediate changes only Z; BIT memory takes N and V from the operand.
  InterpRig rig;
  // BIT #$C0, BIT $2000, TSB $2001, TRB $2001. With A = $01 the immediate form finds no common
  // bit, so Z is set, but N and V stay 0 although bits 7 and 6 of the operand are set. The same
  // value read from memory sets both.
  rig.code({0x89, 0xC0, 0x2C, 0x00, 0x20, 0x0C, 0x01, 0x20, 0x1C, 0x01, 0x20});
  rig.cpu.a = 0x01;
  rig.cpu.flag_n = 0;
  rig.cpu.flag_v = 0;
  rig.poke(0x2000, {0xC0, 0x03});
  rig.step();
  EXPECT_EQ(rig.cpu.flag_z, 1);
  EXPECT_EQ(rig.cpu.flag_n, 0);
  EXPECT_EQ(rig.cpu.flag_v, 0);
  rig.step();
  EXPECT_EQ(rig.cpu.flag_z, 1);
  EXPECT_EQ(rig.cpu.flag_n, 1);
  EXPECT_EQ(rig.cpu.flag_v, 1);
  rig.step();  // TSB $2001: Z from A AND memory before the write
  EXPECT_EQ(rig.cpu.flag_z, 0);
  EXPECT_EQ(rig.mem[0x2001], 0x03);
  // Clears the bits of A from the byte: $03 without $01 leaves $02.
  rig.step();  // TRB $2001
  EXPECT_EQ(rig.mem[0x2001], 0x02);
}

TEST(InterpOperations, TestAndSetOrResetOnDisjointBitsSetZero) {
  // Z comes from A AND the old byte: no shared bit sets it, whatever the
  // write leaves behind.
  struct Case {
    const char* name;
    u8 opcode;
    u8 written;
  };
  // From $F0 and A = $03, TSB writes $F3 and TRB writes $F0. Neither is zero, so an implementation
  // that took Z from the written byte would fail here.
  const Case cases[] = {{"TSB", 0x0C, 0xF3}, {"TRB", 0x1C, 0xF0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    InterpRig rig;
    rig.code({k.opcode, 0x00, 0x20});
    rig.cpu.a = 0x03;
    // Cleared first, so a flag that the instruction never updates cannot pass as a set one.
    rig.cpu.flag_z = 0;
    rig.poke(0x2000, {0xF0});
    rig.step();
    EXPECT_EQ(rig.cpu.flag_z, 1);
    EXPECT_EQ(rig.mem[0x2000], k.written);
  }
}

TEST(InterpOperations, TitlePeaOperandClearsY) {
  // The setting is a global shared by every test in the process, so the old value is put back at
  // the end. EXPECT failures do not leave the function, so the restore is still reached.
  const i32 saved = interp_pea_clears_y_operand;
  interp_pea_clears_y_operand = 0x1234;
  InterpRig rig;
  apply(rig, {.x = 0, .yr = 0x5555});
  // PEA $1235, then PEA $1234. The first does not match the setting and must leave Y alone; the
  // second matches, clears Y and must still push its word.
  rig.code({0xF4, 0x35, 0x12, 0xF4, 0x34, 0x12});
  rig.step();
  EXPECT_EQ(rig.cpu.y, 0x5555);
  rig.step();
  EXPECT_EQ(rig.cpu.y, 0x0000);
  EXPECT_EQ(rig.peek16(0x1FED), 0x1234);
  interp_pea_clears_y_operand = saved;
}

// ---------------------------------------------------------------------------
// A hand-assembled program run to STP.

TEST(InterpProgram, RunsToStpWithExactStateAndCycles) {
  InterpRig rig;
  rig.poke16(0xFFFC, 0x8000);
  // clang-format off
  rig.poke(0x8000, {
      0x18,              // CLC
      0xFB,              // XCE            native mode; C takes the old E (1)
      0xC2, 0x30,        // REP #$30
      0xA2, 0x00, 0x00,  // LDX #$0000
      0xA9, 0x00, 0x00,  // LDA #$0000
      0x7D, 0x00, 0x90,  // loop: ADC $9000,X
      0xE8,              // INX
      0xE8,              // INX
      0xE0, 0x06, 0x00,  // CPX #$0006
      0xD0, 0xF6,        // BNE loop
      0x8D, 0x00, 0xA0,  // STA $A000
      0x20, 0x30, 0x80,  // JSR $8030
      0xDB,              // STP
  });
  rig.poke(0x8030, {
      0xF8,              // SED
      0xE2, 0x20,        // SEP #$20
      0xA9, 0x58,        // LDA #$58
      0x38,              // SEC
      0x69, 0x46,        // ADC #$46      decimal: $05, C = 1, V = 1
      0xD8,              // CLD
      0x85, 0x10,        // STA $10
      0x60,              // RTS
  });
  // clang-format on
  rig.poke(0x9000, {0x02, 0x01, 0x04, 0x03, 0x00, 0x10});
  // Called after the memory is filled, because reset takes PC from the vector at $FFFC.
  cpu_reset(&rig.cpu);
  // The counter is not tied to this rig, so the test compares the difference and not the absolute
  // value.
  u64 instructions_before = interp_total_instructions();
  int total = 0, steps = 0;
  // The step limit turns a program that never reaches STP into a failed expectation instead of a
  // hang.
  while (!rig.cpu.stopped && steps < 1000) {
    total += rig.step();
    steps++;
  }
  // 5 instructions before the loop, 3 passes of 5, STA and JSR, 8 in the subroutine, and STP: 31.
  // The cycles are 13 + (16 + 16 + 15) + 5 + 6 + 22 + 3 = 96; the last pass is one shorter because
  // BNE falls through.
  EXPECT_EQ(steps, 31);
  EXPECT_EQ(total, 96);
  EXPECT_EQ(interp_total_instructions() - instructions_before, 31u);
  // The subroutine works on 8 bits, so $05 replaces the low byte while the $14 of the 16-bit sum
  // stays above it.
  EXPECT_EQ(rig.cpu.a, 0x1405);
  EXPECT_EQ(rig.cpu.x, 0x0006);
  EXPECT_EQ(rig.cpu.y, 0x0000);
  EXPECT_EQ(rig.cpu.sp, 0x0100);
  EXPECT_EQ(rig.cpu.pc, 0x801B);
  EXPECT_EQ(rig.cpu.pb, 0x00);
  EXPECT_EQ(rig.cpu.db, 0x00);
  EXPECT_EQ(cpu_get_p(&rig.cpu), 0x65);  // V M I C
  EXPECT_EQ(rig.cpu.flag_e, 0);
  // The carry left by XCE enters the first addition: 0 + $0102 + 1 = $0103. CPX then clears the
  // carry while X is below 6, so $0304 and $1000 add plainly, giving $1407.
  EXPECT_EQ(rig.peek16(0xA000), 0x1407);
  EXPECT_EQ(rig.mem[0x0010], 0x05);
  EXPECT_EQ(rig.peek16(0x00FF), 0x8019);  // JSR's return address
  // A stopped CPU still reports one cycle per step, so a caller that adds up cycles keeps
  // advancing.
  EXPECT_EQ(rig.step(), 1);
}

}  // namespace
