// The CX4: core instructions and flags, cache paging, calls, bus accesses,
// DMA, the computed data ROM, the register window, the clock and a program
// run from the console.
#include "coproc/cx4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "console/cart.h"
#include "console/snes.h"
#include "runtime/frame_runner.h"
#include "services/savestate.h"
#include "base/state_io.h"
#include "support/asm65816.h"
#include "support/runtime_fixture.h"
#include "support/temp_dir.h"

namespace {

// --- A word assembler --------------------------------------------------------

// Group g (word bits 15-10), accumulator shift k (bits 9-8), low byte.
constexpr u16 cx4_word(u32 g, u32 k, u32 low) { return static_cast<u16>(g << 10 | (k & 3) << 8 | (low & 0xFF)); }
// Word 0 is also what a zero-filled ROM holds, so program space that a test leaves untouched runs
// as NOPs.
constexpr u16 kNop = 0x0000;
// The far form sets shift field 2, which makes the jump load PB from P as well; the near form
// changes PC alone. jmp(0x40, true) gives the word $0A40.
constexpr u16 jmp(u8 target, bool far = false) { return cx4_word(2, far ? 2 : 0, target); }
constexpr u16 jz(u8 target) { return cx4_word(3, 0, target); }
constexpr u16 call(u8 target) { return cx4_word(10, 0, target); }
constexpr u16 ret() { return cx4_word(15, 0, 0); }
constexpr u16 wait_bus() { return cx4_word(7, 0, 0); }
constexpr u16 load_a_reg(u8 reg) { return static_cast<u16>(0x6000 | reg); }    // A = reg
constexpr u16 load_a_imm(u8 imm) { return static_cast<u16>(0x6400 | imm); }    // A = imm
constexpr u16 load_mar_imm(u8 imm) { return static_cast<u16>(0x6600 | imm); }  // MAR = imm
constexpr u16 store_a(u8 reg) { return static_cast<u16>(0xE000 | reg); }       // reg = A
constexpr u16 store_mdr(u8 reg) { return static_cast<u16>(0xE100 | reg); }     // reg = MDR
// With k = 3 the accumulator is shifted left 16 bits before the addition, so A = 1 plus immediate
// 0 gives $010000.
constexpr u16 add_imm(u8 imm, u32 k = 0) { return cx4_word(33, k, imm); }
constexpr u16 sub_imm(u8 imm) { return cx4_word(37, 0, imm); }  // A = A - imm
// Subtracts as sub_imm does but drops the result: A keeps its value and the flags are the whole
// outcome.
constexpr u16 cmp_imm(u8 imm) { return cx4_word(21, 0, imm); }  // flags of A - imm
constexpr u16 rsub_imm(u8 imm) { return cx4_word(35, 0, imm); } // A = imm - A
constexpr u16 and_imm(u8 imm) { return cx4_word(45, 0, imm); }
constexpr u16 xor_imm(u8 imm) { return cx4_word(43, 0, imm); }
// Shift counts up to 24 take full effect and 25 acts as 0: lsr(24) turns $800000 into 0, while
// lsr(25) leaves $800000.
constexpr u16 lsr(u8 n) { return cx4_word(49, 0, n); }
constexpr u16 asr(u8 n) { return cx4_word(51, 0, n); }
// Rotates within 24 bits, so 24 comes full circle. A count of 25 is a rotation by 0, not by 1:
// $123456 stays as it is instead of becoming $091A2B.
constexpr u16 ror(u8 n) { return cx4_word(53, 0, n); }
constexpr u16 shl(u8 n) { return cx4_word(55, 0, n); }
constexpr u16 halt() { return 0xFC00; }
// Register numbers for the low byte of a load or store. GPR n is $60 + n. Naming kBusRom or
// kBusRam does not move data at once: it starts a bus access at the address in MAR, which takes
// cycles to finish.
constexpr u8 kGpr0 = 0x60, kMdrReg = 0x03, kRamReg = 0x0C, kBusRom = 0x2E, kBusRam = 0x2F;

struct FreeCx4 {
  void operator()(Cx4* c) const { free(c); }
};
using Cx4Ptr = std::unique_ptr<Cx4, FreeCx4>;

// A chip over a 1 MiB ROM and 8 KiB of battery RAM whose ROM holds `code`
// at the bus address $00:8000 (program bank 0 with cache base $8000).
struct Chip {
  // The chip gets raw pointers into both vectors, so they must not be resized after construction.
  // They are declared before `c` and therefore outlive it on destruction.
  std::vector<u8> rom = std::vector<u8>(0x100000);
  std::vector<u8> ram = std::vector<u8>(0x2000);
  Cx4Ptr c;
  // Leaves the chip halted with its data ROM filled and its cache base set; nothing runs until
  // start() or a direct cx4_execute(). `at_word` counts 16-bit words from ROM offset 0, which the
  // chip sees at $00:8000.
  explicit Chip(const std::vector<u16>& code = {}, u32 at_word = 0) {
    c.reset(cx4_new(rom.data(), static_cast<u32>(rom.size()), ram.data(), static_cast<u32>(ram.size())));
    cx4_synthesize_data_rom(c.get());
    put(code, at_word);
    cx4_reg_write(c.get(), 0x349, 0x00);  // cache base $008000
    cx4_reg_write(c.get(), 0x34A, 0x80);
  }
  // Stores words low byte first. Program bank n begins at word n * 256, so word 768 is the first
  // word of bank 3, at ROM byte 1536. There is no bounds check: the code has to fit in the 1 MiB
  // ROM.
  void put(const std::vector<u16>& code, u32 at_word) {
    for (size_t i = 0; i < code.size(); i++) {
      rom[(at_word + i) * 2] = static_cast<u8>(code[i]);
      rom[(at_word + i) * 2 + 1] = static_cast<u8>(code[i] >> 8);
    }
  }
  // Starts execution at program bank pb, PC pc.
  void start(u16 pb = 0, u8 pc = 0) {
    // PB must be complete before the last write, because writing $7F4F is what sets a halted chip
    // running.
    cx4_reg_write(c.get(), 0x34D, static_cast<u8>(pb));
    cx4_reg_write(c.get(), 0x34E, static_cast<u8>(pb >> 8));
    cx4_reg_write(c.get(), 0x34F, pc);
  }
  void steps(int n) {
    for (int i = 0; i < n; i++) cx4_step(c.get());
  }
};

// --- Arithmetic and flags ----------------------------------------------------

TEST(Cx4Alu, FlagTable) {
  // One row per instruction: the starting A, the word to execute, and the A and flags expected
  // afterwards.
  struct Case {
    const char* name;
    u32 a;
    u16 word;
    u32 want_a;
    // C = 1 after a subtraction means that no borrow occurred. In the subtract and compare rows V
    // is the opposite of C instead of the usual signed overflow: $800000 - 1 wants V = 0 and 1 - 2
    // wants V = 1.
    int n, z, c, v;  // -1: not checked
  } cases[] = {
      {"add overflow", 0x7FFFFF, add_imm(1), 0x800000, 1, 0, 0, 1},
      {"add carry to zero", 0xFFFFFF, add_imm(1), 0x000000, 0, 1, 1, 0},
      {"add of the shifted A", 0x000001, add_imm(0, 3), 0x010000, 0, 0, 0, 0},
      {"compare 0 - 1", 0x000000, cmp_imm(1), 0x000000, 1, 0, 0, 1},
      {"compare equal", 0x000005, cmp_imm(5), 0x000005, 0, 1, 1, 0},
      {"subtract borrow", 0x000001, sub_imm(2), 0xFFFFFF, 1, 0, 0, 1},
      {"subtract without borrow", 0x800000, sub_imm(1), 0x7FFFFF, 0, 0, 1, 0},
      {"reverse subtract", 0x000001, rsub_imm(3), 0x000002, 0, 0, 1, 0},
      {"and immediate clears N", 0x1234FF, and_imm(0x0F), 0x00000F, 0, 0, -1, -1},
      {"xor to zero", 0x0000AA, xor_imm(0xAA), 0x000000, 0, 1, -1, -1},
      {"asr by 0", 0x800000, asr(0), 0x800000, 1, 0, -1, -1},
      {"asr by 1", 0x800000, asr(1), 0xC00000, 1, 0, -1, -1},
      {"asr by 23", 0x800000, asr(23), 0xFFFFFF, 1, 0, -1, -1},
      {"asr by 24", 0x800000, asr(24), 0xFFFFFF, 1, 0, -1, -1},
      {"asr by 25 counts as 0", 0x800000, asr(25), 0x800000, 1, 0, -1, -1},
      {"asr by 24 of a positive", 0x400000, asr(24), 0x000000, 0, 1, -1, -1},
      {"ror by 1", 0x000001, ror(1), 0x800000, 1, 0, -1, -1},
      {"ror by 23", 0x800000, ror(23), 0x000001, 0, 0, -1, -1},
      {"ror by 24", 0x123456, ror(24), 0x123456, 0, 0, -1, -1},
      {"ror by 25", 0x123456, ror(25), 0x123456, 0, 0, -1, -1},
      {"lsr by 1", 0x800000, lsr(1), 0x400000, 0, 0, -1, -1},
      {"lsr by 23", 0x800000, lsr(23), 0x000001, 0, 0, -1, -1},
      {"lsr by 24", 0x800000, lsr(24), 0x000000, 0, 1, -1, -1},
      {"lsr by 25", 0x800000, lsr(25), 0x800000, 1, 0, -1, -1},
      {"shl by 1", 0x400000, shl(1), 0x800000, 1, 0, -1, -1},
      {"shl by 23", 0x000001, shl(23), 0x800000, 1, 0, -1, -1},
      {"shl by 24", 0x000001, shl(24), 0x000000, 0, 1, -1, -1},
      {"shl by 25", 0x000001, shl(25), 0x000001, 0, 0, -1, -1},
      {"sign-extend a byte", 0x123480, 0x5900, 0xFFFF80, 1, 0, -1, -1},
      {"sign-extend a word", 0x127FFF, 0x5A00, 0x007FFF, 0, 0, -1, -1},
  };
  for (const Case& t : cases) {
    // A new chip for each row keeps flags and registers of one case from leaking into the next.
    Chip chip;
    Cx4* c = chip.c.get();
    c->a = t.a;
    // Starting from 1 makes a wanted 0 prove that the instruction cleared the flag, and lets the
    // rows marked -1 show that C was left alone.
    c->c = c->v = 1;  // shown only where the rule leaves them
    if (t.c == -1) c->c = 1;
    cx4_execute(c, t.word);
    EXPECT_EQ(c->a, t.want_a) << t.name;
    if (t.n >= 0) {
      EXPECT_EQ(c->n, t.n) << t.name;
    }
    if (t.z >= 0) {
      EXPECT_EQ(c->z, t.z) << t.name;
    }
    if (t.c >= 0) {
      EXPECT_EQ(c->c, t.c) << t.name;
    }
    if (t.v >= 0) {
      EXPECT_EQ(c->v, t.v) << t.name;
    }
    if (t.c < 0) {
      EXPECT_EQ(c->c, 1) << t.name << ": logic and shifts keep C";
    }
  }
}

TEST(Cx4Alu, MultiplyAndRegisters) {
  Chip chip;
  Cx4* c = chip.c.get();
  c->a = 0xFFFFFE;  // -2
  c->gpr[1] = 0x000003;
  // The product is a signed 48-bit value: -2 * 3 = -6 is $FFFFFFFFFFFA. Special register 1 reads
  // its upper 24 bits and register 2 its lower 24.
  cx4_execute(c, cx4_word(38, 0, 0x61));  // MUL = A x GPR1, signed
  EXPECT_EQ(c->mul, 0xFFFFFFFFFFFAull);
  EXPECT_EQ(cx4_special_reg(c, 0x01), 0xFFFFFFu);
  EXPECT_EQ(cx4_special_reg(c, 0x02), 0xFFFFFAu);
  // An immediate of $FF counts as 255, giving -510; taken as a signed byte it would be -1 and give
  // +2. The expected value is masked because the cast to u64 extends the sign beyond 48 bits.
  cx4_execute(c, cx4_word(39, 0, 0xFF));  // x imm, unsigned
  EXPECT_EQ(c->mul, static_cast<u64>(-2 * 255) & 0xFFFFFFFFFFFFull);
  EXPECT_EQ(cx4_special_reg(c, 0x50 + 6), 0x800000u);
  EXPECT_EQ(cx4_special_reg(c, 0x5F), 0x00FEFFu);
  c->a = 0x000002;
  c->gpr[1] = 0xFFFFFF;  // the register's value is signed too
  cx4_execute(c, cx4_word(38, 0, 0x61));
  EXPECT_EQ(c->mul, 0xFFFFFFFFFFFEull);
  // A is given a bit above its 24, which the store has to drop: $1ABCDEF arrives in GPR5 as
  // $ABCDEF.
  c->a = 0x1ABCDEF;
  cx4_execute(c, store_a(0x65));
  EXPECT_EQ(c->gpr[5], 0xABCDEFu);
  cx4_execute(c, 0xF005);  // exchange A and GPR5
  EXPECT_EQ(c->a, 0xABCDEFu);
}

// The two groups swap the operands, so the same pair of values must give opposite N and C. With A
// = 1 and the register at 2, group 18 computes 2 - 1 (C = 1, no borrow) and group 20 computes 1 -
// 2 (N = 1, C = 0).
TEST(Cx4Alu, CompareWithARegisterInBothOrders) {
  const struct Case {
    u32 group;  // 18: register - A, 20: A - register
    u32 a, reg;
    u8 n, z, c;
  } cases[] = {
      {18, 1, 2, 0, 0, 1},
      {20, 1, 2, 1, 0, 0},
      {18, 2, 1, 1, 0, 0},
      {20, 2, 1, 0, 0, 1},
      {20, 7, 7, 0, 1, 1},
  };
  for (const Case& t : cases) {
    Chip chip;
    Cx4* c = chip.c.get();
    c->a = t.a;
    c->gpr[1] = t.reg;
    cx4_execute(c, cx4_word(t.group, 0, 0x61));
    EXPECT_EQ(c->a, t.a) << t.group << ": a compare keeps A";
    EXPECT_EQ(c->n, t.n) << t.group << " " << t.a << " " << t.reg;
    EXPECT_EQ(c->z, t.z) << t.group << " " << t.a << " " << t.reg;
    EXPECT_EQ(c->c, t.c) << t.group << " " << t.a << " " << t.reg;
  }
}

// The immediate forms follow the same rule as the register forms: C = 1 when nothing is borrowed,
// and equal operands set both Z and C.
TEST(Cx4Alu, CompareWithAnImmediateInBothOrders) {
  const struct Case {
    u32 group;  // 19: immediate - A, 21: A - immediate
    u32 a;
    u8 imm;
    u8 n, z, c;
  } cases[] = {
      {19, 1, 2, 0, 0, 1},
      {21, 1, 2, 1, 0, 0},
      {19, 2, 1, 1, 0, 0},
      {21, 2, 1, 0, 0, 1},
      {19, 0x42, 0x42, 0, 1, 1},
  };
  for (const Case& t : cases) {
    Chip chip;
    Cx4* c = chip.c.get();
    c->a = t.a;
    cx4_execute(c, cx4_word(t.group, 0, t.imm));
    EXPECT_EQ(c->a, t.a) << t.group << ": a compare keeps A";
    EXPECT_EQ(c->n, t.n) << t.group << " " << t.a << " " << int(t.imm);
    EXPECT_EQ(c->z, t.z) << t.group << " " << t.a << " " << int(t.imm);
    EXPECT_EQ(c->c, t.c) << t.group << " " << t.a << " " << int(t.imm);
  }
}

// --- Core --------------------------------------------------------------------

TEST(Cx4Core, RunningOffPageZeroMovesToPageOneAndOffPageOneHalts) {
  Chip chip;
  Cx4* c = chip.c.get();
  // P supplies the program bank that execution enters when it runs off the end of page 0.
  c->p = 3;
  // PB 3 lies 512 bytes per bank past $8000: ROM words 768-1023.
  chip.put({load_a_imm(0x42)}, 768);
  // A fill takes the other page unless the current one matches: a CPU load
  // asked for page 1 lands in page 0, which is then locked so that the next
  // fill (after page 0) goes to page 1.
  cx4_reg_write(c, 0x348, 1);
  // One step completes the requested load, after which page 0 holds bank 0.
  chip.steps(1);
  ASSERT_EQ(c->cache_page, 0);
  // Locks page 0, so the fill for bank 3 cannot replace it and has to use page 1.
  cx4_reg_write(c, 0x34C, 1);
  chip.start();
  chip.steps(256);  // the 256 NOPs of page 0
  EXPECT_EQ(c->pb, 3);
  EXPECT_EQ(c->cache_page, 1);
  EXPECT_EQ(c->halt, 0);
  chip.steps(1);
  EXPECT_EQ(c->a, 0x42u);
  // The load above was word 0 of page 1; 254 more instructions leave just the last of its 256
  // words. The next step runs that word, falls off the page and halts the chip, which raises the
  // interrupt line.
  chip.steps(254);
  EXPECT_EQ(c->halt, 0);
  chip.steps(1);
  EXPECT_EQ(c->halt, 1);
  EXPECT_EQ(c->irq_line, 1);
  EXPECT_EQ(cx4_irq_line(c), 1);
  // Only $7F51 bit 0 lowers the line; $7F5E clears I alone.
  cx4_reg_write(c, 0x35E, 0);
  EXPECT_EQ(c->i, 0);
  EXPECT_EQ(c->irq_line, 1);
  cx4_reg_write(c, 0x351, 1);
  EXPECT_EQ(c->irq_line, 0);
}

TEST(Cx4Core, CallStackKeepsEightAndEmptyReturnsGoToTheStart) {
  Chip chip;
  Cx4* c = chip.c.get();
  // Nine calls from nine different places: call i returns to PB i, PC $10 + i. cx4_execute() does
  // not advance PC itself, so the address pushed is exactly the one set here.
  for (u32 i = 0; i < 9; i++) {
    c->pb = static_cast<u16>(i);
    c->pc = static_cast<u8>(0x10 + i);
    cx4_execute(c, call(0x80));
  }
  EXPECT_EQ(c->pc, 0x80);
  // Returns come back newest first, 8 down to 1. Entry 0 was pushed out by the ninth call.
  for (int i = 8; i >= 1; i--) {
    cx4_execute(c, ret());
    EXPECT_EQ(c->pb, i);
    EXPECT_EQ(c->pc, 0x10 + i);
  }
  cx4_execute(c, ret());  // the oldest was dropped: the stack is empty
  // The dropped entry was PB 0, PC $10, so it is the PC of 0 checked next that tells an empty
  // stack from a surviving ninth entry.
  EXPECT_EQ(c->pb, 0);
  EXPECT_EQ(c->pc, 0);
}

TEST(Cx4Core, JumpsAndSkips) {
  Chip chip;
  Cx4* c = chip.c.get();
  c->p = 0x12;
  cx4_execute(c, jmp(0x40, true));
  EXPECT_EQ(c->pb, 0x12);
  EXPECT_EQ(c->pc, 0x40);
  c->z = 0;
  // Z is 0, so the jump is not taken and PC stays at $40.
  cx4_execute(c, jz(0x10));
  EXPECT_EQ(c->pc, 0x40);
  c->c = 1;
  // Bit 0 of the word is the value C must have for the skip. A skip adds one to PC, here $40 to
  // $41.
  cx4_execute(c, 0x2501);  // skip when C = 1
  EXPECT_EQ(c->pc, 0x41);
  cx4_execute(c, 0x2500);  // skip when C = 0: no
  EXPECT_EQ(c->pc, 0x41);
}

TEST(Cx4Core, BusReadWaitsAndAWaitWithNothingPendingRepeatsNothing) {
  Chip chip;
  Cx4* c = chip.c.get();
  chip.rom[0x10] = 0x5C;
  // $00:8010 is ROM offset $10, where the byte was just placed. MDR gets a different value so that
  // the moment the read lands can be seen.
  c->mar = 0x008010;
  c->mdr = 0x77;
  cx4_execute(c, load_a_reg(kBusRom));  // starts the read, reads 0
  EXPECT_EQ(c->a, 0u);
  EXPECT_EQ(c->mdr, 0x77u);
  EXPECT_TRUE(cx4_is_busy(c));
  cx4_wait(c, 1);
  EXPECT_EQ(c->mdr, 0x77u);  // 3 of the 4 cycles are left
  // The wait instruction runs out the remaining cycles; only then does MDR take the byte and the
  // chip stop being busy.
  cx4_execute(c, wait_bus());
  EXPECT_EQ(c->mdr, 0x5Cu);
  EXPECT_FALSE(cx4_is_busy(c));

  // A store to battery RAM lands once; later waits do not store it again.
  c->mar = 0x700020;
  c->mdr = 0x99;
  cx4_execute(c, store_mdr(kBusRam));
  // Ten cycles are more than the store needs, so it has landed by the check below.
  cx4_wait(c, 10);
  EXPECT_EQ(chip.ram[0x20], 0x99);
  // Changing the byte behind the chip's back exposes a repeated store, which would bring $99 back.
  chip.ram[0x20] = 0x11;
  cx4_wait(c, 10);
  cx4_execute(c, wait_bus());
  EXPECT_EQ(chip.ram[0x20], 0x11);
}

TEST(Cx4Core, DmaCopiesAndAnIllegalOneLocksUntilReleased) {
  Chip chip;
  Cx4* c = chip.c.get();
  for (u32 i = 0; i < 4; i++) chip.rom[i] = static_cast<u8>(0xA0 + i);
  // Programs a transfer one register byte at a time: source at $7F40-$7F42, length at $7F43-$7F44,
  // target at $7F45-$7F47. The top target byte must come last because writing $7F47 starts the
  // transfer on a halted chip, using whatever the other registers hold.
  auto dma = [&](u32 source, u32 target, u16 length) {
    for (u32 i = 0; i < 3; i++) cx4_reg_write(c, static_cast<u16>(0x340 + i), static_cast<u8>(source >> (8 * i)));
    cx4_reg_write(c, 0x343, static_cast<u8>(length));
    cx4_reg_write(c, 0x344, static_cast<u8>(length >> 8));
    for (u32 i = 0; i < 3; i++) cx4_reg_write(c, static_cast<u16>(0x345 + i), static_cast<u8>(target >> (8 * i)));
  };
  // Copies from ROM offset 0 to the start of battery RAM. The transfer is pending after the
  // register writes and a single step carries it out in full.
  dma(0x008000, 0x700000, 4);
  EXPECT_TRUE(cx4_is_busy(c));
  chip.steps(1);
  EXPECT_FALSE(cx4_is_busy(c));
  EXPECT_EQ(std::vector<u8>(chip.ram.begin(), chip.ram.begin() + 4), std::vector<u8>({0xA0, 0xA1, 0xA2, 0xA3}));

  dma(0xC08000, 0x008000, 4);
  // Stepping does not clear the lock: the chip stays busy until $7F53 is written.
  chip.steps(3);
  EXPECT_EQ(c->lock, 1);
  EXPECT_TRUE(cx4_is_busy(c));
  cx4_reg_write(c, 0x353, 0);
  EXPECT_EQ(c->lock, 0);
  EXPECT_FALSE(cx4_is_busy(c));
  // More steps after the release show that the refused transfer was cancelled and is not tried
  // again.
  chip.steps(3);
  EXPECT_EQ(c->lock, 0);

  // A DMA write while the chip runs stores the byte but starts nothing.
  chip.start();
  cx4_reg_write(c, 0x347, 0x12);
  EXPECT_EQ(c->dma_active, 0);
  // The byte did reach the target register, so the write was accepted and just the start was
  // withheld.
  EXPECT_EQ(c->dma_target >> 16, 0x12u);
}

TEST(Cx4Core, RamRegisterInstructionsStayInsideTheDataRam) {
  Chip chip;
  Cx4* c = chip.c.get();
  for (u32 i = 0; i < kCx4DataRamSize; i++) c->data_ram[i] = static_cast<u8>(i * 7);
  // The sweep goes past the end of the data RAM, up to $FFF, and has no expectation of its own: an
  // index outside the array would show as a crash or a memory checker's report.
  for (u32 a = 0; a < 0x1000; a++) {
    c->a = a;
    // The $68-$6A words load one byte of the RAM register from the address in A, and the $E8-$EA
    // words store one byte of it: low, middle, high.
    for (u16 op : {0x6800, 0x6900, 0x6A00, 0xE800, 0xE900, 0xEA00}) cx4_execute(c, op);
    c->a = a;
  }
  for (u32 dpr = 0; dpr < 0x1000; dpr += 1)
    for (u32 imm : {0u, 1u, 0x80u, 0xFFu}) {
      // These forms address data RAM by DPR plus the word's low byte, so the sum can exceed $FFF:
      // $FFF + $FF is $10FE.
      c->dpr = dpr;
      for (u16 op : {0x6C00, 0x6D00, 0x6E00, 0xEC00, 0xED00, 0xEE00}) cx4_execute(c, static_cast<u16>(op | imm));
    }
  // $C10 folds onto $810, and the pointer forms fold the same way.
  c->ram_reg = 0x00ABCD;
  c->a = 0xC10;
  cx4_execute(c, 0xE800);
  EXPECT_EQ(c->data_ram[0x810], 0xCD);
  c->dpr = 0xC00;
  // DPR $C00 plus $10 is $C10 again, which folds to $810; this word stores the middle byte of
  // $00ABCD.
  cx4_execute(c, 0xED10);
  EXPECT_EQ(c->data_ram[0x810], 0xAB);
  // Bits above the 24 of the register are set on purpose. Loading the low byte from $810 must give
  // $0000AB, with those bits gone.
  c->ram_reg = 0xFF000000u;
  cx4_execute(c, 0x6C10);
  EXPECT_EQ(c->ram_reg, 0x0000ABu);
}

// --- Data ROM ----------------------------------------------------------------

u64 isqrt_reference(u64 v) {
  // Bisection that keeps lo * lo <= v < hi * hi; hi starts at 2^32, whose square is above any u64.
  // It ends when the two are neighbours, so lo is the root rounded down. For v = 1 << 40 it gives
  // $100000, the value of table entry 257.
  u64 lo = 0, hi = 1ull << 32;
  while (lo + 1 < hi) {
    const u64 mid = (lo + hi) / 2;
    (static_cast<unsigned __int128>(mid) * mid <= v ? lo : hi) = mid;
  }
  return lo;
}

// Checks the table section by section: reciprocals at 0, square roots at 256, sine at 512, arcsine
// at 640, tangent at 768 and cosine at 896.
TEST(Cx4DataRom, ComputedTable) {
  Chip chip;
  const u32* rom = chip.c->data_rom;
  EXPECT_EQ(chip.c->data_rom_ready, 1u);
  EXPECT_EQ(rom[0], 0xFFFFFFu);
  EXPECT_EQ(rom[1], 0x800000u);
  EXPECT_EQ(rom[3], 0x2AAAAAu);
  EXPECT_EQ(rom[257], 0x100000u);
  EXPECT_EQ(rom[768 + 64], 0x10000u);
  // The cosine of 0 scales to $1000000, which needs 25 bits; the entry holds the largest 24-bit
  // value instead.
  EXPECT_EQ(rom[896], 0xFFFFFFu);
  // Starts at 1 because entry 0 has no quotient; it is checked above as $FFFFFF.
  for (u32 i = 1; i < 256; i++) EXPECT_EQ(rom[i], 0x800000u / i) << i;
  for (u64 j = 0; j < 256; j++) EXPECT_EQ(rom[256 + j], isqrt_reference(j << 40)) << j;
  for (u32 k = 1; k < 128; k++) {
    EXPECT_GE(rom[512 + k], rom[511 + k]) << "sine " << k;
    EXPECT_GE(rom[640 + k], rom[639 + k]) << "asin " << k;
    EXPECT_GE(rom[768 + k], rom[767 + k]) << "tan " << k;
  }
  // Against a long-double recomputation. Products this close to an integer
  // may round either way in double precision; they are listed and checked
  // by value instead.
  std::vector<u32> near_integer;
  for (u32 k = 0; k < 128; k++) {
    // Entry k stands for the angle k * pi / 256, so a section of 128 entries covers 0 up to just
    // below a quarter turn. Entry 64 is pi / 4, whose tangent of 1 scales to $10000.
    const long double angle = (static_cast<long double>(k) * 3.141592653589793L) * 0.00390625L;
    const long double products[4] = {sinl(angle) * 16777216.0L, asinl(k * 0.0078125L) * 5340353.715440872L,
                                     tanl(angle) * 65536.0L, cosl(angle) * 16777216.0L};
    for (u32 part = 0; part < 4; part++) {
      const u32 index = 512 + part * 128 + k;
      const long double p = products[part];
      const long double frac = p - floorl(p);
      // The table rounds down, so a product a hair below or above an integer can land on either of
      // two values; such entries are set aside.
      if (frac < 1e-7L || frac > 1 - 1e-7L) {
        near_integer.push_back(index);
        continue;
      }
      u32 want = static_cast<u32>(static_cast<i64>(floorl(p))) & 0xFFFFFF;
      EXPECT_EQ(rom[index], want) << index;
    }
  }
  // Entries were collected by k first and section second, so 832 (k = 64) comes after 896 (k = 0)
  // until sorted.
  std::sort(near_integer.begin(), near_integer.end());
  // The exact list matters: a further entry near an integer would otherwise drop out of the
  // comparison unnoticed. The five are the k = 0 entry of each section and the tangent of pi / 4.
  EXPECT_EQ(near_integer, std::vector<u32>({512, 640, 768, 832, 896}));
  EXPECT_EQ(rom[512], 0u);
  EXPECT_EQ(rom[640], 0u);
  EXPECT_EQ(rom[768], 0u);
}

// Runs each test in an empty directory of its own with the override variable unset, so the loader
// sees just the table files that the test writes.
struct DataRomFiles : testing::Test {
  TempDir dir;
  std::unique_ptr<WorkingDir> cwd;
  void SetUp() override {
    unsetenv("VANTOR_CX4_ROM");
    cwd = std::make_unique<WorkingDir>(dir.path());
  }
  void TearDown() override {
    // The working directory is given up here, before `dir` is destroyed along with the fixture.
    cwd.reset();
    unsetenv("VANTOR_CX4_ROM");
  }
};

// Writes entries as three bytes, low byte first, into a file of exactly `size` bytes. An entry
// that does not fit whole is left as zeros: at 3071 bytes entry 1023 would need bytes 3069-3071,
// so it is skipped. At 3073 bytes one zero byte follows the table.
void write_table(const char* path, const u32* table, size_t size) {
  std::vector<u8> bytes(size, 0);
  for (size_t i = 0; i < 1024 && i * 3 + 2 < size; i++) {
    bytes[i * 3] = static_cast<u8>(table[i]);
    bytes[i * 3 + 1] = static_cast<u8>(table[i] >> 8);
    bytes[i * 3 + 2] = static_cast<u8>(table[i] >> 16);
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST_F(DataRomFiles, SizesVerificationAndMismatch) {
  Chip chip;
  u32 table[1024];
  memcpy(table, chip.c->data_rom, sizeof table);
  auto load = [&](Cx4* c) {
    testing::internal::CaptureStderr();
    // The return value is 1 in each case of this test, a missing or rejected file included; the
    // message on stderr is what tells the outcomes apart.
    EXPECT_EQ(cx4_load_firmware(c, nullptr), 1);
    return testing::internal::GetCapturedStderr();
  };
  Chip fresh;
  EXPECT_EQ(load(fresh.c.get()),
            "[cx4] data ROM synthesized from closed forms (no cx4.rom present to cross-check against; none is "
            "required)\n");
  // One byte short: the file is ignored and the computed table stays in use.
  write_table("cx4.rom", table, 3071);
  std::string err = load(fresh.c.get());
  EXPECT_NE(err.find("[cx4] cx4.rom is 3071 bytes, expected 3072 \xE2\x80\x94 ignoring\n"), std::string::npos);
  EXPECT_NE(err.find("none is required"), std::string::npos);
  write_table("cx4.rom", table, 3072);
  EXPECT_EQ(load(fresh.c.get()), "[cx4] data ROM synthesis VERIFIED bit-exact against cx4.rom (1024/1024)\n");
  // One byte too long is accepted; the extra byte does not disturb the comparison.
  write_table("cx4.rom", table, 3073);
  EXPECT_EQ(load(fresh.c.get()), "[cx4] data ROM synthesis VERIFIED bit-exact against cx4.rom (1024/1024)\n");
  // Flips one bit of one entry, so the report must count 1 difference and name index 700.
  table[700] ^= 0x10;
  write_table("other.rom", table, 3072);
  // An intact cx4.rom is still in the directory, so a mismatch report naming other.rom proves that
  // the variable takes precedence.
  setenv("VANTOR_CX4_ROM", "other.rom", 1);
  char expected[600];
  snprintf(expected, sizeof expected,
           "\n[cx4] ***  SYNTHESIS MISMATCH  ***\n[cx4] 1 of 1024 synthesized entries differ from other.rom (first "
           "at 700:\n[cx4] synth=%#08x file=%#08x). Trusting the FILE and continuing.\n[cx4] This means the "
           "closed-form model is wrong on this platform's\n[cx4] libm \xE2\x80\x94 please report it; see "
           "tests/test_cx4_datarom.\n\n",
           table[700] ^ 0x10, table[700]);
  EXPECT_EQ(load(fresh.c.get()), expected);
  // On a mismatch the entry from the file replaces the computed one.
  EXPECT_EQ(fresh.c->data_rom[700], table[700]);
}

TEST(Cx4DataRom, RdromBeforeTheTableWarnsOnce) {
  std::vector<u8> rom(0x8000);
  // Built directly instead of through Chip, whose constructor would already have filled the table.
  // This chip also has no battery RAM.
  Cx4Ptr c(cx4_new(rom.data(), static_cast<u32>(rom.size()), nullptr, 0));
  testing::internal::CaptureStderr();
  cx4_execute(c.get(), 0x7405);  // RDROM entry 5
  cx4_execute(c.get(), 0x7406);
  // Two reads ran, yet the captured text must hold the warning a single time.
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[cx4] RDROM executed before the HG51B S169 data ROM was initialized \xE2\x80\x94\n[cx4] every result "
            "derived from it will be wrong (reading zeros).\n[cx4] Call cx4_load_firmware() during cartridge "
            "initialization.\n");
  EXPECT_EQ(c->rom_reg, 0u);
}

// --- Register window ---------------------------------------------------------

TEST(Cx4Window, EveryRegisterAddress) {
  // A new chip for each address, because some of these writes start a cache load, a transfer or
  // the program and would disturb later reads.
  for (u32 r = 0x7F40; r <= 0x7FFF; r++) {
    Chip chip;
    Cx4* c = chip.c.get();
    const u16 offset = static_cast<u16>(r & 0x3FF);
    cx4_reg_write(c, offset, 0xA5);
    // Addresses that none of the conditions below name must read back 0 after the write.
    u8 want = 0;
    if ((r >= 0x7F40 && r <= 0x7F47) || (r >= 0x7F49 && r <= 0x7F4B) || r == 0x7F4D || r == 0x7F4F ||
        (r >= 0x7F60 && r <= 0x7FAF) || (r >= 0x7FC0 && r <= 0x7FEF))
      want = 0xA5;
    // One-bit registers: $A5 keeps bit 0 and reads back as 1.
    if (r == 0x7F48 || r == 0x7F4C || r == 0x7F51 || r == 0x7F52) want = 1;
    // This is the high byte of PB, whose top bit does not exist: $A5 & $7F = $25.
    if (r == 0x7F4E) want = 0x25;  // 15 bits
    // Two 3-bit fields share the byte, so bits 7 and 3 are lost: $A5 & $77 = $25.
    if (r == 0x7F50) want = 0x25;  // ROM wait 2, RAM wait 5
    if (r >= 0x7F55 && r <= 0x7F5C && r != 0x7F58 && r != 0x7F5A) want = 0x01;  // suspended
    if (r == 0x7F4F) {
      // Execution started (the chip was halted): status shows it running.
      EXPECT_EQ(cx4_reg_read(c, 0x353), 0x40);
    }
    EXPECT_EQ(cx4_reg_read(c, offset), want) << std::hex << r;
    // Three consecutive bytes make one GPR, and $7FC0 up repeats $7F80 up: $7FC4 gives 4 / 3 = 1,
    // so GPR1. Whichever byte was written, nothing may appear above bit 23.
    if (r >= 0x7F80 && r <= 0x7FEF && want) {
      EXPECT_EQ(c->gpr[(r & 0x3F) / 3] >> 24, 0u);
    }
  }
  Chip chip;
  cx4_reg_write(chip.c.get(), 0x340, 0xFF);
  EXPECT_EQ(chip.c->dma_source, 0xFFu);
  cx4_reg_write(chip.c.get(), 0x348, 0);  // a cache load: busy
  EXPECT_EQ(cx4_reg_read(chip.c.get(), 0x357), 0xC0);
  EXPECT_EQ(cx4_reg_read(chip.c.get(), 0x359), 0xC0);
  EXPECT_EQ(cx4_reg_read(chip.c.get(), 0x358), 0x00);
  // The CPU window: data RAM twice, registers in the top pages.
  cx4_write(chip.c.get(), 0x6005, 0x12);
  // The byte written at $6005 is read at $7005, since the data RAM shows up in both places.
  EXPECT_EQ(cx4_read(chip.c.get(), 0x7005), 0x12);
  EXPECT_EQ(cx4_read(chip.c.get(), 0x7F4D), cx4_reg_read(chip.c.get(), 0x34D));
  // The window gives direct pointers to $C00 bytes, $6000-$6BFF; the addresses just outside on
  // both sides give null.
  EXPECT_NE(cx4_data_ram_pointer(chip.c.get(), 0x006BFF), nullptr);
  EXPECT_EQ(cx4_data_ram_pointer(chip.c.get(), 0x006C00), nullptr);
  EXPECT_EQ(cx4_data_ram_pointer(chip.c.get(), 0x005FFF), nullptr);
  EXPECT_EQ(cx4_data_ram_pointer(nullptr, 0x006000), nullptr);
}

// --- Clock and state ---------------------------------------------------------

TEST(Cx4Clock, HaltedChipKeepsNoTimeAndTheSameTimeRunsNothing) {
  // A jump to itself never halts, so a started chip uses up whatever time it is given.
  Chip chip({jmp(0)});
  Cx4* c = chip.c.get();
  cx4_catch_up(c, 1000);  // adopts the time
  cx4_catch_up(c, 2000000);
  EXPECT_EQ(c->budget, 0);  // halted and idle: the time is dropped
  chip.start();
  // About a hundredth of a second of master clock. The chip runs until its budget is spent, and
  // the last step may take it below zero.
  cx4_catch_up(c, 2000000 + 21477272 / 100);
  EXPECT_LE(c->budget, 0);
  EXPECT_GT(c->budget, -300);  // the page fill may overspend
  const i64 budget = c->budget;
  // No time has passed since the last call, so the debt must neither grow nor be paid off.
  cx4_catch_up(c, 2000000 + 21477272 / 100);
  EXPECT_EQ(c->budget, budget);
  // Reset also forgets the time reached so far; the next call adopts the new time as its starting
  // point instead of running the whole gap.
  cx4_reset(c);
  cx4_catch_up(c, 100000000000ull);  // a reset late in the run owes nothing
  EXPECT_EQ(c->budget, 0);
}

TEST(Cx4State, BlockLayoutAndDamagedBlocks) {
  Chip chip;
  Cx4* c = chip.c.get();
  // Distinct values in fields spread over the block, so that a shifted or missing field shows up
  // at one of the offsets below.
  c->pb = 0x1234;
  c->a = 0xABCDEF;
  c->gpr[15] = 0x654321;
  c->cache_page = 1;
  c->dma_length = 0x4321;
  c->call_stack[7] = 0x55AA;
  c->budget = -77;
  std::vector<u8> block(kCx4StateSize);
  StateHandler sh = state_mem_handler(block.data(), block.size(), true);
  cx4_handle_state(c, &sh);
  ASSERT_EQ(sh.position, kCx4StateSize);
  // Registers start at byte 4096 and take 112 bytes, with the control fields after them. GPRs are
  // four bytes each from regs + 44, which puts GPR15 at regs + 104; call stack entries are four
  // bytes each from control + 84, which puts entry 7 at control + 112.
  const u32 regs = 4096, control = regs + 112;
  EXPECT_EQ(block[regs] | block[regs + 1] << 8, 0x1234);
  EXPECT_EQ(block[regs + 8], 0xEF);
  EXPECT_EQ(block[regs + 44 + 60], 0x21);
  EXPECT_EQ(block[control + 41], 1);
  EXPECT_EQ(block[control + 72] | block[control + 73] << 8, 0x4321);
  EXPECT_EQ(block[control + 84 + 28], 0xAA);
  // The budget is a 64-bit value stored low byte first; -77 fits in one signed byte, so its lowest
  // byte is enough to check.
  EXPECT_EQ(static_cast<i8>(block[control + 84 + 32 + 1]), -77);

  // Loading into a second chip and saving again must reproduce the block byte for byte, so a value
  // lost on the way in shows up as a difference.
  Chip other;
  sh = state_mem_handler(block.data(), block.size(), false);
  cx4_handle_state(other.c.get(), &sh);
  std::vector<u8> again(kCx4StateSize);
  sh = state_mem_handler(again.data(), again.size(), true);
  cx4_handle_state(other.c.get(), &sh);
  EXPECT_EQ(again, block);

  std::vector<u8> damaged(kCx4StateSize, 0xFF);
  // All $FF bytes would read as a budget of just -1, so the field is overwritten to give a huge
  // positive one.
  memset(damaged.data() + control + 84 + 33, 0x7F, 8);  // a huge budget
  // The skip handler passes over a block without applying it: PB keeps the value loaded before.
  StateHandler skip = state_skip_handler(damaged.data(), damaged.size());
  cx4_handle_state(other.c.get(), &skip);
  EXPECT_EQ(other.c->pb, 0x1234);
  sh = state_mem_handler(damaged.data(), damaged.size(), false);
  cx4_handle_state(other.c.get(), &sh);
  Cx4* d = other.c.get();
  // Loading forces each field back into its range: $FF becomes 1 for a page or a flag, 7 for a
  // 3-bit wait, and PB keeps 15 bits. Out-of-range values would otherwise be used later as indices
  // or counts.
  EXPECT_EQ(d->cache_page, 1);
  EXPECT_EQ(d->halt, 1);
  EXPECT_EQ(d->rom_wait, 7);
  EXPECT_EQ(d->pb, 0x7FFF);
  EXPECT_EQ(d->a, 0xFFFFFFu);
  EXPECT_EQ(d->bus_wait, 8);
  EXPECT_LE(d->budget, 2000000);
  cx4_catch_up(d, 123456789);  // re-based: nothing runs
  EXPECT_LE(d->budget, 2000000);
  for (int i = 0; i < 50; i++) cx4_step(d);  // and stepping stays in bounds
}

// --- On the console ----------------------------------------------------------

// The CX4 program: GPR0 += 3 for $40000 rounds, then GPR0's three bytes go
// to data RAM 0-2 and the chip halts.
std::vector<u16> counting_program() {
  // Jump targets are word indexes into this list, so adding or removing a word means renumbering
  // them. An immediate has 8 bits, hence $10 << 14 for $40000. The loop of 8 words makes about 2
  // million instructions, long enough for a save to fall in the middle; the result is 3 * $40000 =
  // $0C0000.
  return {
      load_a_imm(0x00), store_a(kGpr0),           // 0-1: GPR0 = 0
      load_a_imm(0x10), shl(14), store_a(0x61),   // 2-4: GPR1 = $40000
      load_a_reg(kGpr0), add_imm(3), store_a(kGpr0),  // 5-7
      load_a_reg(0x61), sub_imm(1), store_a(0x61),    // 8-10
      jz(13), jmp(5),                                 // 11-12
      load_a_reg(kGpr0), store_a(kRamReg),            // 13-14
      0xEC00, 0xED01, 0xEE02,                         // 15-17: data RAM 0-2
      halt(),                                         // 18
  };
}

// A board-4 title (coprocessor $F, sub-type $10) that starts the program from
// bank 2 ($02:8000, ROM $10000), waits in WAI and copies the results in its
// IRQ handler: $7F80-$7F82 to $30-$32, $6000-$6002 to $33-$35, counting
// IRQs at $36.
std::vector<u8> cx4_rom() {
  RomSpec spec;
  spec.size = 0x40000;
  spec.cart_type = 0xF3;
  spec.subtype = 0x10;
  spec.maker = 0x33;
  Asm a(0x8000);
  // The stack starts at $00FF and grows down, well clear of the results at $30-$36.
  a.b({0x78, 0x18, 0xFB, 0xE2, 0x30, 0xA2, 0xFF, 0x9A});  // SEI; native; 8-bit; S = $FF
  a.b({0x64, 0x36});                                       // STZ $36
  // Sets the cache base to $02:8000, which is ROM offset 2 * $8000 = $10000, where the program is
  // copied below.
  a.b({0xA9, 0x00}).op_w(0x8D, 0x7F49).b({0xA9, 0x80}).op_w(0x8D, 0x7F4A);
  a.b({0xA9, 0x02}).op_w(0x8D, 0x7F4B);
  // Bank 0 is selected and $7F51 bit 0 is left clear before the run starts with the write to $7F4F
  // on the next line.
  a.b({0xA9, 0x00}).op_w(0x8D, 0x7F4D).op_w(0x8D, 0x7F4E).op_w(0x8D, 0x7F51);
  a.b({0xA9, 0x00}).op_w(0x8D, 0x7F4F);  // run from PC 0
  a.b({0x58});                           // CLI
  const u32 idle = a.here();
  // WAI sleeps until the interrupt; the branch goes back to sleep after the handler, so a second
  // interrupt would be counted too.
  a.b({0xCB}).branch(0x80, idle);
  const u32 irq = a.here();
  for (u16 i = 0; i < 3; i++) a.op_w(0xAD, static_cast<u16>(0x7F80 + i)).b({0x85, static_cast<u8>(0x30 + i)});
  for (u16 i = 0; i < 3; i++) a.op_w(0xAD, static_cast<u16>(0x6000 + i)).b({0x85, static_cast<u8>(0x33 + i)});
  // The chip holds its line up until $7F51 bit 0 is set. Without this write the interrupt would be
  // taken again right after RTI and the count would pass 1.
  a.b({0xE6, 0x36, 0xA9, 0x01}).op_w(0x8D, 0x7F51);  // count; acknowledge
  a.b({0x40});
  std::vector<u8> image = build_rom(spec);
  std::vector<u16> program = counting_program();
  for (size_t i = 0; i < program.size(); i++) {
    image[0x10000 + i * 2] = static_cast<u8>(program[i]);
    image[0x10000 + i * 2 + 1] = static_cast<u8>(program[i] >> 8);
  }
  rom_put(image, spec, 0x8000, a.bytes);
  // $FFEE is the native-mode IRQ vector, the one used after the switch at the start of the
  // program.
  rom_put(image, spec, 0xFFEE, {static_cast<u8>(irq), static_cast<u8>(irq >> 8)});
  return image;
}

TEST(Cx4Console, VectorsWhileBusyAndAProgramThatSurvivesASave) {
  // Captured and thrown away: loading a CX4 title prints a message about its data ROM.
  testing::internal::CaptureStderr();
  Snes* snes = load_test_rom(cx4_rom());
  testing::internal::GetCapturedStderr();
  ASSERT_NE(snes, nullptr);
  Cart* cart = snes->cart;
  ASSERT_EQ(cart->cart_type, kCartCx4);
  // Read before the chip is made busy, to compare with after the reset.
  const u8 vector_reset_low = cart_read(cart, 0x00, 0xFFFC);
  // While a cache load is pending the CPU's vectors come from the chip.
  cart_write(cart, 0x00, 0x7F6A, 0x5A);
  cart_write(cart, 0x00, 0x7F43, 0x34);
  cart_write(cart, 0x00, 0x7F48, 0x00);
  // The answer comes from the register with the same low six bits: $FFEA reads $7F6A, and $FFC3
  // below reads $7F43.
  EXPECT_EQ(cart_read(cart, 0x00, 0xFFEA), 0x5A);
  EXPECT_EQ(cart_read(cart, 0x80, 0xFFEA), 0x5A);
  EXPECT_EQ(cart_read(cart, 0x00, 0xFFC3), 0x34);
  // The reset drops the pending load, so vectors come from the ROM again and the console can run.
  cart_reset(cart);
  EXPECT_EQ(cart_read(cart, 0x00, 0xFFFC), vector_reset_low);

  for (int i = 0; i < 3; i++) runtime_run_frame(0);
  ASSERT_EQ(g_wram[0x36], 0);  // still counting
  ASSERT_EQ(cart->cx4->halt, 0);
  // The first call, without a buffer, just reports the size needed.
  std::vector<u8> image(savestate_save_memory(nullptr, 0));
  ASSERT_EQ(savestate_save_memory(image.data(), image.size()), image.size());
  for (int i = 0; i < 30; i++) runtime_run_frame(0);
  const std::vector<u8> straight(g_wram + 0x30, g_wram + 0x37);
  // $0C0000 low byte first, once from GPR0 through the register window and once from data RAM,
  // then an interrupt count of 1.
  EXPECT_EQ(straight, std::vector<u8>({0x00, 0x00, 0x0C, 0x00, 0x00, 0x0C, 0x01}));

  ASSERT_TRUE(savestate_load_memory(image.data(), image.size()));
  // The count is back at 0, so the results compared below must be produced again by the restored
  // chip and are not left over from the first run.
  EXPECT_EQ(g_wram[0x36], 0);
  for (int i = 0; i < 30; i++) runtime_run_frame(0);
  EXPECT_EQ(std::vector<u8>(g_wram + 0x30, g_wram + 0x37), straight);
}

}  // namespace
