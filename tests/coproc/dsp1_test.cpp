// The DSP-1: interpreter, firmware loader, ports, clock and saved block.
#include "coproc/dsp1.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "console/cart.h"
#include "console/snes.h"
#include "dsp1_words.h"
#include "runtime/frame_runner.h"
#include "services/savestate.h"
#include "base/state_io.h"
#include "support/asm65816.h"
#include "support/runtime_fixture.h"
#include "support/temp_dir.h"

namespace {

// Chip records come back from dsp1_new and are released with free, not delete, so this deleter has
// to match that allocation. Each Dsp1Ptr owns its record, and a failed ASSERT that leaves a test
// early still releases it.
struct FreeDsp1 {
  void operator()(Dsp1* d) const { free(d); }
};
using Dsp1Ptr = std::unique_ptr<Dsp1, FreeDsp1>;

// A chip with a program installed (the loader's messages are not wanted).
Dsp1Ptr chip_with(const std::vector<u32>& program, const std::vector<u16>& data = {}) {
  // The program words and data words are packed into one firmware image and go in through
  // dsp1_set_firmware, the same call that ByteOrders checks. The data words end up in data_rom
  // from index 0, which the load test below relies on when it reads ROM[2] as 0x3333.
  Dsp1Ptr d(dsp1_new());
  std::vector<u8> image = dsp1_image(program, data);
  dsp1_set_firmware(d.get(), image.data());
  return d;
}

// Runs one instruction word placed at the chip's PC.
void run_word(Dsp1* d, u32 word) {
  // The word overwrites program ROM at the current PC, so no firmware has to be installed and
  // consecutive calls run consecutive words, even after a jump. The mask keeps the index within
  // the 2048 program words.
  d->program_rom[d->pc & 0x7FF] = word;
  dsp1_step(d);
}

// Opening the stream cuts an existing file back to nothing, so a test may write the same name
// again with another size. A failed ASSERT here returns only from this helper, not from the test
// that called it.
void write_file(const std::string& path, size_t size, u8 fill = 0) {
  std::ofstream out(path, std::ios::binary);
  if (fill == 0) {
    // Zeros as a sparse file, so that sizes past 4 GiB cost nothing.
    out.close();
    // truncate grows the file just emptied to the wanted size, and the grown part reads as zeros.
    // The stream is closed first so that nothing it still holds can reach the file afterwards.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0) << path;
    return;
  }
  std::vector<char> bytes(size, static_cast<char>(fill));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void write_bytes(const std::string& path, const std::vector<u8>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// --- Interpreter -------------------------------------------------------------

struct AluModel {
  u16 r;
  u8 c, ov0;
};

// Wide-arithmetic reference for the six arithmetic codes.
AluModel arithmetic_model(u32 alu, u16 q, u16 p, u32 cin) {
  // The same operands are taken twice, zero-extended for the carry and sign-extended for the
  // overflow, in types wide enough never to wrap. For code 4 with q = 0 and p = 1 the unsigned
  // result is -1, so C is set as a borrow and R is 0xFFFF, while the signed result -1 fits and OV0
  // stays 0. For code 5 with 0x7FFF + 1 it is the other way round: 32768 sets OV0 but not C.
  const i32 sq = static_cast<i16>(q);
  i32 sp = static_cast<i16>(p);
  i64 wide_unsigned, wide_signed;
  bool subtract;
  switch (alu) {
    case 4: subtract = true; wide_unsigned = i64(q) - p; wide_signed = sq - sp; break;
    case 5: subtract = false; wide_unsigned = i64(q) + p; wide_signed = sq + sp; break;
    case 6: subtract = true; wide_unsigned = i64(q) - p - cin; wide_signed = sq - sp - i32(cin); break;
    case 7: subtract = false; wide_unsigned = i64(q) + p + cin; wide_signed = sq + sp + i32(cin); break;
    case 8: subtract = true; wide_unsigned = i64(q) - 1; wide_signed = sq - 1; break;
    default: subtract = false; wide_unsigned = i64(q) + 1; wide_signed = sq + 1; break;
  }
  AluModel m;
  m.r = static_cast<u16>(wide_unsigned);
  m.c = subtract ? wide_unsigned < 0 : wide_unsigned > 0xFFFF;
  m.ov0 = wide_signed < -32768 || wide_signed > 32767;
  return m;
}

u16 logic_model(u32 alu, u16 q, u16 p, u32 cin) {
  // The left shifts differ in what they bring in: code 12 takes the carry, codes 13 and 14 fill
  // with ones, and code 15 swaps the bytes. Code 11 copies the sign bit down, so 0x8000 becomes
  // 0xC000. The casts drop the bits that the promotion to int would keep, such as those of 0x7FFF
  // << 4.
  switch (alu) {
    case 1: return q | p;
    case 2: return q & p;
    case 3: return q ^ p;
    case 10: return static_cast<u16>(~q);
    case 11: return static_cast<u16>((q >> 1) | (q & 0x8000));
    case 12: return static_cast<u16>(q << 1 | cin);
    case 13: return static_cast<u16>(q << 2 | 3);
    case 14: return static_cast<u16>(q << 4 | 0xF);
    default: return static_cast<u16>(q << 8 | q >> 8);
  }
}

TEST(Dsp1Alu, EveryCodeAgainstAWideModel) {
  // The four values sit on both sides of the signed and the unsigned limit, so pairs of them reach
  // carry, borrow, overflow and a zero result. With both carry values and fifteen codes this makes
  // 480 runs, each on a fresh chip so that no flag carries over.
  const u16 values[] = {0x0000, 0x7FFF, 0x8000, 0xFFFF};
  for (u32 alu = 1; alu <= 15; alu++)
    for (u16 q : values)
      for (u16 p : values)
        for (u32 cin = 0; cin <= 1; cin++) {
          Dsp1Ptr d(dsp1_new());
          d->a = q;
          d->tr = p;
          d->fb.c = static_cast<u8>(cin);  // the carry in of A comes from B's flags
          // A's own carry is the opposite of the carry in, so codes 6, 7 and 12 give a wrong
          // result if the core takes it from the accumulator's own flag set.
          d->fa.c = static_cast<u8>(cin ^ 1);
          // PSELECT 1 feeds the word's source, here TR, to the ALU as operand P. ASL is left at 0,
          // which selects A as the accumulator and FA as the flag set to update.
          run_word(d.get(), dsp1_op({.pselect = 1, .alu = alu, .src = kSrcTr}));
          SCOPED_TRACE(testing::Message() << "alu " << alu << " q " << q << " p " << p << " c " << cin);
          const bool arithmetic = alu >= 4 && alu <= 9;
          u16 r;
          u8 c = 0, ov0 = 0;
          if (arithmetic) {
            AluModel m = arithmetic_model(alu, q, p, cin);
            r = m.r;
            c = m.c;
            ov0 = m.ov0;
          } else {
            r = logic_model(alu, q, p, cin);
            // Of the codes without arithmetic only the two single-bit shifts produce a carry, and
            // it is the bit that falls out: bit 0 for the right shift and bit 15 for the left one.
            // The others must leave C at 0.
            if (alu == 11) c = q & 1;
            if (alu == 12) c = q >> 15;
          }
          EXPECT_EQ(d->a, r);
          EXPECT_EQ(d->fa.c, c);
          EXPECT_EQ(d->fa.ov0, ov0);
          EXPECT_EQ(d->fa.ov1, ov0);  // old OV1 was 0
          EXPECT_EQ(d->fa.z, r == 0);
          EXPECT_EQ(d->fa.s0, r >> 15);
          EXPECT_EQ(d->fa.s1, r >> 15);
          EXPECT_EQ(d->tr, p);
        }
}

TEST(Dsp1Alu, OverflowLatchKeepsTheOldSign) {
  // The four steps share one chip because each depends on the OV1 and S1 that the step before left
  // behind. Storing into A directly sets up the next operand without disturbing those flags.
  Dsp1Ptr d(dsp1_new());
  d->a = 0x7FFF;
  // $7FFF + 1 overflows: OV1 latches, S1 takes the new sign.
  run_word(d.get(), dsp1_op({.alu = kAluInc}));
  EXPECT_EQ(d->fa.ov1, 1);
  EXPECT_EQ(d->fa.s1, 1);
  // With OV1 latched S1 stays while S0 follows the result.
  d->a = 0x0001;
  run_word(d.get(), dsp1_op({.alu = kAluInc}));
  EXPECT_EQ(d->fa.s0, 0);
  EXPECT_EQ(d->fa.s1, 1);
  EXPECT_EQ(d->fa.ov1, 1);
  // A second overflow while latched: OV1 = (S0 == S1).
  d->a = 0x7FFF;
  run_word(d.get(), dsp1_op({.alu = kAluInc}));
  EXPECT_EQ(d->fa.s0, 1);
  EXPECT_EQ(d->fa.ov1, 1);
  d->a = 0x8000;
  run_word(d.get(), dsp1_op({.alu = 8}));  // $8000 - 1 overflows, S0 0, S1 1
  EXPECT_EQ(d->fa.ov1, 0);
}

TEST(Dsp1Core, CarryComesFromTheOtherAccumulator) {
  Dsp1Ptr d(dsp1_new());
  d->fb.c = 1;
  d->a = 5;
  d->tr = 2;
  // 5 + 2 gives 8 only if the carry comes from B's flags. The second half swaps the roles: B
  // shifts 0x4000 left to 0x8000 and A's carry fills bit 0. fa.c has to be set by hand before
  // that, since the addition has just written it.
  run_word(d.get(), dsp1_op({.pselect = 1, .alu = kAluAdc, .src = kSrcTr}));
  EXPECT_EQ(d->a, 8);
  d->fa.c = 1;
  d->b = 0x4000;
  run_word(d.get(), dsp1_op({.alu = kAluShl1, .asl = 1}));
  EXPECT_EQ(d->b, 0x8001);
}

TEST(Dsp1Core, DestinationGetsTheValueFromBeforeTheAlu) {
  Dsp1Ptr d(dsp1_new());
  d->a = 0x1000;
  // A is accumulator, operand P and move source all at once. The move hands B the 0x1000 from
  // before the addition; a core that ran the ALU first would store 0x2000 there.
  run_word(d.get(), dsp1_op({.pselect = 1, .alu = kAluAdd, .src = kSrcA, .dst = kDstB}));
  EXPECT_EQ(d->b, 0x1000);
  EXPECT_EQ(d->a, 0x2000);
}

TEST(Dsp1Core, PointerUpdates) {
  // DPL works on the low nibble of DP without carrying into the high one, and DPHM is XORed into
  // the high nibble, so 0x25 with DPHM 3 becomes 0x15. In the last two rows the moved value 0x0377
  // is cut to the pointer's width: DP takes 0x77 and RP takes 0x377. The other pointer still
  // moves, as in 0x11 to 0x02 for DP.
  struct Case {
    const char* name;
    u16 dp, rp;
    Dsp1Op op;
    u16 want_dp, want_rp;
  } cases[] = {
      {"DPL increments within its nibble", 0x2F, 0, {.dpl = 1}, 0x20, 0},
      {"DPL decrements within its nibble", 0x20, 0, {.dpl = 2}, 0x2F, 0},
      {"DPL clears", 0x2C, 0, {.dpl = 3}, 0x20, 0},
      {"DPHM flips the high nibble", 0x25, 0, {.dphm = 3}, 0x15, 0},
      {"RPDCR wraps RP", 0, 0, {.rpdcr = 1}, 0, 0x3FF},
      // DST 4 keeps its DP but still takes RPDCR.
      {"DP destination", 0x11, 5, {.dpl = 1, .dphm = 1, .rpdcr = 1, .src = kSrcTr, .dst = kDstDp}, 0x77, 4},
      // DST 5 keeps its RP but DP still moves.
      {"RP destination", 0x11, 5, {.dpl = 1, .dphm = 1, .rpdcr = 1, .src = kSrcTr, .dst = kDstRp}, 0x02, 0x377},
  };
  for (const Case& c : cases) {
    Dsp1Ptr d(dsp1_new());
    d->dp = c.dp;
    d->rp = c.rp;
    // TR is loaded for every row, but only the two rows that name it as their source read it.
    d->tr = 0x0377;
    run_word(d.get(), dsp1_op(c.op));
    EXPECT_EQ(d->dp, c.want_dp) << c.name;
    EXPECT_EQ(d->rp, c.want_rp) << c.name;
  }
}

TEST(Dsp1Core, CallStackWrapsAtSixteen) {
  Dsp1Ptr d(dsp1_new());
  for (u32 i = 0; i < 16; i++) {
    // A different PC before each call gives each stack slot its own return address, PC + 1. The
    // sixteenth call, made at 120, leaves 121 in slot 15 and brings SP back round to 0.
    d->pc = static_cast<u16>(i * 8);
    run_word(d.get(), dsp1_jp(0x140, 0x400 + i));
  }
  EXPECT_EQ(d->sp, 0);
  EXPECT_EQ(d->pc, 0x40F);
  EXPECT_EQ(d->stack[15], 15 * 8 + 1);
  // The return steps SP down before it reads, so from 0 it wraps to 15 and finds the last address
  // pushed.
  run_word(d.get(), dsp1_rt({}));  // pops stack[15]
  EXPECT_EQ(d->sp, 15);
  EXPECT_EQ(d->pc, 15 * 8 + 1);
}

TEST(Dsp1Core, ReturnRunsItsMoveFirst) {
  Dsp1Ptr d(dsp1_new());
  d->stack[0] = 0x123;
  d->sp = 1;
  // A return word has the same fields as an ordinary operation. Here it must move TR into A and
  // also take its PC from stack[0], both within one step.
  d->tr = 0x5555;
  run_word(d.get(), dsp1_rt({.src = kSrcTr, .dst = kDstA}));
  EXPECT_EQ(d->a, 0x5555);
  EXPECT_EQ(d->pc, 0x123);
}

TEST(Dsp1Core, PortAndStatusMoves) {
  Dsp1Ptr d(dsp1_new());
  // The two sources read the same register and differ only in the side effect: this one leaves RQM
  // alone, while kSrcDr raises it to call for the host.
  run_word(d.get(), dsp1_op({.src = kSrcDrNoRqm}));
  EXPECT_EQ(d->rqm, 0);
  run_word(d.get(), dsp1_op({.src = kSrcDr}));
  EXPECT_EQ(d->rqm, 1);
  // DRS is set by hand so that the following moves can show that a write to SR reaches neither RQM
  // nor DRS. Both keep their value when all ones are written and again when zeros are, whereas DRC
  // follows the written word.
  d->drs = 1;
  d->tr = 0xFFFF;
  run_word(d.get(), dsp1_op({.src = kSrcTr, .dst = kDstSr}));
  EXPECT_EQ(d->rqm, 1);
  EXPECT_EQ(d->drs, 1);
  EXPECT_EQ(d->drc, 1);
  EXPECT_EQ(dsp1_status_word(d.get()), 0x6F83 | 0x8000);  // DRS hidden in 8-bit mode
  d->tr = 0;
  run_word(d.get(), dsp1_op({.src = kSrcTr, .dst = kDstSr}));
  EXPECT_EQ(dsp1_status_word(d.get()), 0x9000);  // RQM and DRS shown in 16-bit mode
}

TEST(Dsp1Core, SignSourceFollowsAccumulatorA) {
  Dsp1Ptr d(dsp1_new());
  d->b = 0x8000;
  // B's S1 is 1 and A's is still 0, so the first reading of SGN must give 0x8000. Once A is
  // negative too, the same source gives 0x7FFF. Taking the flag from B would make the first
  // reading wrong.
  run_word(d.get(), dsp1_op({.alu = kAluOr, .asl = 1}));  // B's flags get S1 = 1
  run_word(d.get(), dsp1_op({.src = kSrcSgn, .dst = kDstTr}));
  EXPECT_EQ(d->tr, 0x8000);
  d->a = 0x8000;
  run_word(d.get(), dsp1_op({.alu = kAluOr}));
  run_word(d.get(), dsp1_op({.src = kSrcSgn, .dst = kDstTr}));
  EXPECT_EQ(d->tr, 0x7FFF);
}

TEST(Dsp1Core, Jumps) {
  // Each code runs on a new chip whose PC is 0, so a jump that is not taken shows up as PC 1. Most
  // codes come with their opposite, which guards against a condition that is wired the wrong way
  // round or ignored.
  struct Case {
    u32 brch;
    bool taken;
  } cases[] = {{0x0B4, true}, {0x0B8, true}, {0x0B6, false}, {0x0BA, false}, {0x100, true},
               {0x101, true}, {0x0BC, true}, {0x0BE, false}, {0x0B0, true}, {0x0B1, false},
               {0x0B2, false}, {0x0B3, true}, {0x0FF, false}, {0x082, false}, {0x080, true}};
  for (const Case& c : cases) {
    Dsp1Ptr d(dsp1_new());
    run_word(d.get(), dsp1_jp(c.brch, 0x234));
    EXPECT_EQ(d->pc, c.taken ? 0x234 : 1) << std::hex << c.brch;
  }
  Dsp1Ptr d(dsp1_new());
  // Code 0x000 takes its target from SO and ignores the address in the word. Only eleven bits
  // count: 0xF9AB & 0x7FF is 0x1AB.
  d->so = 0xF9AB;
  run_word(d.get(), dsp1_jp(0x000, 0x234));
  EXPECT_EQ(d->pc, 0x1AB);
}

TEST(Dsp1Core, MultiplierFollowsEveryInstruction) {
  Dsp1Ptr d(dsp1_new());
  // M is the product of K and L shifted right by 15, and N holds the bits below it. 0x4000 x
  // 0x3000 is 0x0C000000, which gives M = 0x1800. Since the product is renewed after each
  // instruction, the next word can already add it. In the last step -32768 x -1 is 32768, which is
  // exactly 1 in M and 0 in N.
  d->l = 0x4000;  // 0.5
  run_word(d.get(), dsp1_ld(0x3000, kDstK));
  EXPECT_EQ(d->m, 0x1800);
  run_word(d.get(), dsp1_op({.pselect = 2, .alu = kAluAdd}));  // A += M
  EXPECT_EQ(d->a, 0x1800);
  run_word(d.get(), dsp1_ld(0x8000, kDstK));
  EXPECT_EQ(d->m, 0xC000);
  EXPECT_EQ(d->n, 0x0000);
  run_word(d.get(), dsp1_ld(0xFFFF, kDstL));  // -32768 x -1
  EXPECT_EQ(d->m, 0x0001);
  EXPECT_EQ(d->n, 0x0000);
}

TEST(Dsp1Core, LoadsReachTheDataPathsWithoutMovingPointers) {
  Dsp1Ptr d = chip_with({}, {0x1111, 0x2222, 0x3333});
  // DP 0x05 and RP 2 are chosen so that the paired loads have an address of their own to hit:
  // ROM[2] holds 0x3333, and DP | 0x40 is 0x45, where 0x0777 is put. The plain RAM load must use
  // 0x05 without the extra bit.
  d->dp = 0x05;
  d->rp = 2;
  d->data_ram[0x45] = 0x0777;
  run_word(d.get(), dsp1_ld(0xABCD, 11));  // K = value, L = ROM[RP]
  EXPECT_EQ(static_cast<u16>(d->k), 0xABCD);
  EXPECT_EQ(static_cast<u16>(d->l), 0x3333);
  run_word(d.get(), dsp1_ld(0x1234, 12));  // L = value, K = RAM[DP | $40]
  EXPECT_EQ(static_cast<u16>(d->l), 0x1234);
  EXPECT_EQ(static_cast<u16>(d->k), 0x0777);
  run_word(d.get(), dsp1_ld(0x4321, kDstRam));
  EXPECT_EQ(d->data_ram[0x05], 0x4321);
  EXPECT_EQ(d->dp, 0x05);
  EXPECT_EQ(d->rp, 2);
}

// --- Firmware ----------------------------------------------------------------

struct FirmwareFolder : testing::Test {
  TempDir dir;
  std::unique_ptr<WorkingDir> cwd;
  // The loader looks at an environment variable and at relative paths, so each test starts with
  // the variable unset and its working directory in an empty folder. A firmware image on the
  // developer's machine then cannot change the outcome.
  void SetUp() override {
    unsetenv("VANTOR_DSP1_ROM");
    cwd = std::make_unique<WorkingDir>(dir.path());
  }
  void TearDown() override {
    // The working-directory guard goes before the temporary folder, which is a member and is
    // destroyed only after TearDown.
    cwd.reset();
    unsetenv("VANTOR_DSP1_ROM");
  }
  // Only the messages of this one load are returned, since capturing starts just before the call
  // and ends just after it. result is optional because most callers judge by the text alone.
  std::string load(Dsp1* d, const char* rom_path = nullptr, int* result = nullptr) {
    testing::internal::CaptureStderr();
    int r = dsp1_load_firmware(d, rom_path);
    if (result) *result = r;
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(FirmwareFolder, SizesAndMessages) {
  // Only exactly 8192 bytes are accepted, with a near miss on each side. The last row is 2^32
  // bytes, a size that would come out as 0 if it passed through a 32-bit integer; the message has
  // to print it in full.
  struct Case {
    size_t size;
    int result;
    const char* message;
  } cases[] = {
      {100, 0, "[dsp1] dsp1b.rom is 100 bytes, expected 8192 - ignoring\n"},
      {8191, 0, "[dsp1] dsp1b.rom is 8191 bytes, expected 8192 - ignoring\n"},
      {8192, 1, "[dsp1] loaded dsp1b.rom (ares firmware byte order)\n"},
      {8193, 0, "[dsp1] dsp1b.rom is 8193 bytes, expected 8192 - ignoring\n"},
      {20000, 0, "[dsp1] dsp1b.rom is 20000 bytes, expected 8192 - ignoring\n"},
      {size_t{4} << 30, 0, "[dsp1] dsp1b.rom is 4294967296 bytes, expected 8192 - ignoring\n"},
  };
  const std::string banner = "[dsp1] implementation=LLE (build-fixed)\n";
  const std::string missing =
      "[dsp1] LLE build requires an 8192-byte DSP-1 firmware image. Set VANTOR_DSP1_ROM or place "
      "dsp1b.rom/dsp1.rom nearby. DSP-1 will not execute without firmware.\n";
  for (const Case& c : cases) {
    write_file("dsp1b.rom", c.size);
    Dsp1Ptr d(dsp1_new());
    int result = -1;
    std::string err = load(d.get(), nullptr, &result);
    EXPECT_EQ(result, c.result) << c.size;
    // The whole output is compared, so an extra or reordered line fails as well. A rejected file
    // does not end the search, which is why the closing line follows it when nothing else is
    // found.
    EXPECT_EQ(err, banner + c.message + (c.result ? "" : missing)) << c.size;
    EXPECT_EQ(d->firmware_present, static_cast<u32>(c.result));
  }
}

TEST_F(FirmwareFolder, SearchOrder) {
  Dsp1Ptr d(dsp1_new());
  // Nothing there at all: only the banner and the closing line.
  std::string err = load(d.get());
  // The size message is the one that contains "is " with a trailing blank. The banner and the
  // closing line do not, and this check depends on that staying so.
  EXPECT_EQ(err.find("is "), std::string::npos);
  EXPECT_NE(err.find("requires an 8192-byte"), std::string::npos);

  std::filesystem::create_directory("firmware");
  std::filesystem::create_directory("roms");
  write_file("firmware/dsp1.bin", 8192);
  write_file("roms/dsp1.rom", 8192);
  // A file of the wrong size sits in the working directory throughout. The loads must report it
  // and go on, or find a good image before it matters, as with firmware/dsp1.bin here.
  write_file("dsp1.bin", 10);
  EXPECT_NE(load(d.get()).find("loaded firmware/dsp1.bin"), std::string::npos);
  std::filesystem::remove("firmware/dsp1.bin");
  // The folder of the ROM path is searched too. game.sfc itself does not exist; only its directory
  // part is needed to reach roms/dsp1.rom.
  err = load(d.get(), "roms/game.sfc");
  EXPECT_NE(err.find("dsp1.bin is 10 bytes"), std::string::npos);
  EXPECT_NE(err.find("loaded roms/dsp1.rom"), std::string::npos);
  // The variable comes first; an unopenable one is passed over silently.
  write_file("mine.bin", 8192);
  setenv("VANTOR_DSP1_ROM", "mine.bin", 1);
  EXPECT_NE(load(d.get()).find("loaded mine.bin"), std::string::npos);
  setenv("VANTOR_DSP1_ROM", "absent.bin", 1);
  err = load(d.get());
  EXPECT_EQ(err.find("absent"), std::string::npos);
  EXPECT_NE(err.find("[dsp1] dsp1.bin is 10 bytes, expected 8192 - ignoring\n"), std::string::npos);
  // A directory can sometimes be opened like a file, so it is a case of its own: it must be
  // skipped without a message naming it.
  std::filesystem::create_directory("folder.rom");
  setenv("VANTOR_DSP1_ROM", "folder.rom", 1);
  EXPECT_EQ(load(d.get()).find("folder.rom"), std::string::npos);
}

// The first three bytes decide the order, and either order must produce the same program word: 00
// C0 97 and 97 C0 00 both give 0x97C000. The pair built on C5 does the same with 0xC51234.
TEST(Dsp1Firmware, ByteOrders) {
  struct Case {
    u8 b0, b1, b2;
    bool reversed;
  } cases[] = {{0x00, 0xC0, 0x97, false}, {0x97, 0xC0, 0x00, true}, {0xC5, 0x12, 0x34, true},
               {0x34, 0x12, 0xC5, false}};
  for (const Case& c : cases) {
    std::vector<u8> image(8192, 0);
    image[0] = c.b0;
    image[1] = c.b1;
    image[2] = c.b2;
    // The program takes 2048 words of three bytes, so the data ROM starts at byte 6144. Its
    // two-byte words follow the order found for the program: 12 34 reads as 0x1234 when reversed
    // and as 0x3412 otherwise.
    image[6144] = 0x12;
    image[6145] = 0x34;
    Dsp1Ptr d(dsp1_new());
    EXPECT_EQ(dsp1_set_firmware(d.get(), image.data()), c.reversed) << int(c.b0);
    const u32 le = c.b0 | c.b1 << 8 | c.b2 << 16, be = c.b0 << 16 | c.b1 << 8 | c.b2;
    EXPECT_EQ(d->program_rom[0], c.reversed ? be : le);
    EXPECT_EQ(d->data_rom[0], c.reversed ? 0x1234 : 0x3412);
    EXPECT_EQ(d->firmware_present, 1u);
  }
}

// --- Ports -------------------------------------------------------------------

TEST(Dsp1Ports, SixteenBitPairs) {
  Dsp1Ptr d(dsp1_new());
  // RQM is raised by hand because no program runs here to do it. It falls only with the second
  // byte of a pair, and DRS tells which byte is next; the status 0x90 is RQM (0x80) together with
  // DRS (0x10).
  d->rqm = 1;
  dsp1_write(d.get(), 0, 0x34);
  EXPECT_EQ(d->drs, 1);
  EXPECT_EQ(d->rqm, 1);  // a single byte leaves RQM alone
  EXPECT_EQ(dsp1_read(d.get(), 1), 0x90);
  dsp1_write(d.get(), 0, 0x12);
  EXPECT_EQ(d->dr, 0x1234);
  EXPECT_EQ(d->drs, 0);
  EXPECT_EQ(d->rqm, 0);
  d->rqm = 1;
  EXPECT_EQ(dsp1_read(d.get(), 0), 0x34);
  EXPECT_EQ(d->rqm, 1);
  EXPECT_EQ(dsp1_read(d.get(), 0), 0x12);
  EXPECT_EQ(d->rqm, 0);
  dsp1_write(d.get(), 1, 0xFF);  // the status port takes no writes
  EXPECT_EQ(d->dr, 0x1234);
  EXPECT_EQ(dsp1_read(nullptr, 0), 0);
}

// A board without the chip passes a null record to every operation; each
// treats it as absent and answers what an absent chip answers.
TEST(Dsp1Absent, EveryOperationTakesANullRecord) {
  // Static storage lets the lambdas below name the image without capturing it, and only a lambda
  // without captures converts to the plain function pointer in Case.
  static const u8 image[kDsp1FirmwareSize] = {};
  // A saving handler with no buffer only counts the bytes it is given, so its position at the end
  // shows whether the absent chip tried to store something.
  StateHandler measure = state_mem_handler(nullptr, 0, true);
  struct Case {
    const char* name;
    // Operations that return nothing are written with a comma and a 0, so that they fit the same
    // signature. For those rows the check is simply that the call comes back.
    int (*call)(StateHandler* sh);
    int answer;
  };
  const Case cases[] = {
      {"load_firmware", [](StateHandler*) { return dsp1_load_firmware(nullptr, nullptr); }, 0},
      {"read_firmware_file", [](StateHandler*) { return dsp1_read_firmware_file(nullptr, "dsp1.rom"); }, 0},
      {"set_firmware", [](StateHandler*) { return (int)dsp1_set_firmware(nullptr, image); }, 0},
      {"reset", [](StateHandler*) { return dsp1_reset(nullptr), 0; }, 0},
      {"handle_state", [](StateHandler* sh) { return dsp1_handle_state(nullptr, sh), 0; }, 0},
      {"catch_up", [](StateHandler*) { return dsp1_catch_up(nullptr, 1000000), 0; }, 0},
      {"read", [](StateHandler*) { return (int)dsp1_read(nullptr, 0); }, 0},
      {"read status", [](StateHandler*) { return (int)dsp1_read(nullptr, 1); }, 0},
      {"write", [](StateHandler*) { return dsp1_write(nullptr, 0, 0x5A), 0; }, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(&measure), c.answer) << c.name;
  EXPECT_EQ(measure.position, 0u) << "an absent chip transfers nothing";
}

TEST(Dsp1Ports, EightBitModeAndItsStatus) {
  Dsp1Ptr d(dsp1_new());
  d->drc = 1;
  d->drs = 1;
  d->rqm = 1;
  // The high byte 0xAB shows that an 8-bit transfer replaces only the low half of DR. One byte
  // completes the transfer in this mode, so RQM falls at once, even though DRS was left set.
  d->dr = 0xAB00;
  EXPECT_EQ(dsp1_read(d.get(), 1), 0x84);  // RQM and DRC, never DRS
  dsp1_write(d.get(), 0, 0x5C);
  EXPECT_EQ(d->dr, 0xAB5C);
  EXPECT_EQ(d->rqm, 0);
  d->rqm = 1;
  EXPECT_EQ(dsp1_read(d.get(), 0), 0x5C);
  EXPECT_EQ(d->rqm, 0);
}

TEST(Dsp1Ports, ResetBetweenTheBytesStartsAFreshWord) {
  Dsp1Ptr d(dsp1_new());
  // This byte is the low half of a word whose high half never comes. If the reset kept DRS set,
  // 0x22 would complete the old word and 0x33 would begin another; instead the two bytes form
  // 0x3322.
  dsp1_write(d.get(), 0, 0x11);
  dsp1_reset(d.get());
  EXPECT_EQ(d->drs, 0);
  dsp1_write(d.get(), 0, 0x22);
  dsp1_write(d.get(), 0, 0x33);
  EXPECT_EQ(d->dr, 0x3322);
}

// --- Clock -------------------------------------------------------------------

std::vector<u32> spin_program() { return {dsp1_jp(0x100, 0)}; }

TEST(Dsp1Clock, SmallDeltasAddUpToOneLargeOne) {
  Dsp1Ptr one = chip_with(spin_program()), many = chip_with(spin_program());
  dsp1_catch_up(one.get(), 1000);
  // Both chips adopt tick 1000 first, because the first catch-up only sets the base. One then
  // takes 100000 ticks in a single step and the other in steps of 7. Each step of 7 is worth 2.47
  // instructions, so the totals agree only if the fraction is carried in remainder: 35386 for
  // both.
  dsp1_catch_up(many.get(), 1000);
  dsp1_catch_up(one.get(), 1000 + 100000);
  for (u64 t = 1000; t < 1000 + 100000; t += 7) dsp1_catch_up(many.get(), t);
  dsp1_catch_up(many.get(), 1000 + 100000);
  EXPECT_EQ(one->executed, many->executed);
  EXPECT_EQ(one->remainder, many->remainder);
  EXPECT_EQ(one->executed, 100000ull * 7600000 / 21477272);
}

TEST(Dsp1Clock, RemainderAndStillTime) {
  Dsp1Ptr d = chip_with(spin_program());
  dsp1_catch_up(d.get(), 50);  // the first catch-up only takes the time
  EXPECT_EQ(d->executed, 0u);
  // Three ticks are 3 x 7600000 = 22800000 units. One instruction costs 21477272 of them, and the
  // remaining 1322728 stay for the next call.
  dsp1_catch_up(d.get(), 53);
  EXPECT_EQ(d->executed, 1u);
  EXPECT_EQ(d->remainder, 1322728u);
  dsp1_catch_up(d.get(), 53);
  // Time that runs backwards must not wrap into a huge unsigned delta. Nothing is executed and the
  // earlier time becomes the new base.
  dsp1_catch_up(d.get(), 40);
  EXPECT_EQ(d->executed, 1u);
  EXPECT_EQ(d->last_master, 40u);
}

TEST(Dsp1Clock, ResetLateInTheRunOwesNothing) {
  Dsp1Ptr d = chip_with(spin_program());
  dsp1_catch_up(d.get(), 1000);
  dsp1_reset(d.get());
  // The count is read after the reset, so the test holds whether or not a reset clears it. The
  // next catch-up only takes the time, and the one after covers 21477272 ticks, exactly 7600000
  // instructions.
  const u64 executed = d->executed;
  dsp1_catch_up(d.get(), 1000000000000ull);
  EXPECT_EQ(d->executed, executed);
  dsp1_catch_up(d.get(), 1000000000000ull + 21477272);
  EXPECT_EQ(d->executed - executed, 7600000u);
}

TEST(Dsp1Clock, MissingFirmwareIsReportedOncePerChip) {
  Dsp1Ptr d(dsp1_new());
  testing::internal::CaptureStderr();
  // Ten catch-ups give one message, and owed stays 0, so the time that passes without firmware
  // does not pile up as work.
  for (u64 t = 0; t < 10; t++) dsp1_catch_up(d.get(), t * 1000);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[dsp1] firmware missing; DSP-1 will not execute. Set VANTOR_DSP1_ROM or place dsp1b.rom/dsp1.rom "
            "nearby.\n");
  EXPECT_EQ(d->executed, 0u);
  EXPECT_EQ(d->owed, 0);
}

// --- State -------------------------------------------------------------------

std::vector<u8> save_block(Dsp1* d) {
  // The block has a fixed size and the position check proves that a save fills it exactly. A field
  // added to the state without a matching change of kDsp1StateSize fails here, in every test that
  // saves.
  std::vector<u8> block(kDsp1StateSize);
  StateHandler sh = state_mem_handler(block.data(), block.size(), true);
  dsp1_handle_state(d, &sh);
  EXPECT_EQ(sh.position, kDsp1StateSize);
  return block;
}

TEST(Dsp1State, BlockLayoutAndRoundTrip) {
  Dsp1Ptr d = chip_with(dsp1_echo_program());
  // These offsets pin the layout of stored files, so fields must not be moved. Data RAM comes
  // first with two bytes per word, low byte first, which puts word 3 at byte 6; the registers
  // begin after its 512 bytes.
  d->pc = 0x2A5;
  d->fa.c = 1;
  d->fb.z = 1;
  d->data_ram[3] = 0xBEEF;
  d->owed = 77;
  d->remainder = 12345;
  d->rqm = 1;
  std::vector<u8> block = save_block(d.get());
  EXPECT_EQ(block[544] | block[545] << 8, 0x2A5);
  EXPECT_EQ(block[588 + 3], 1);  // flag set A's C
  EXPECT_EQ(block[594 + 2], 1);  // flag set B's Z
  EXPECT_EQ(block[6] | block[7] << 8, 0xBEEF);
  EXPECT_EQ(block[512 + 72], 1);  // RQM

  Dsp1Ptr e = chip_with(dsp1_echo_program());
  StateHandler sh = state_mem_handler(block.data(), block.size(), false);
  dsp1_handle_state(e.get(), &sh);
  // Saving the loaded chip again and comparing whole blocks covers each stored field at once,
  // including those the test never set.
  EXPECT_EQ(save_block(e.get()), block);
}

TEST(Dsp1State, DamagedBlockIsBroughtToWidthAndDryRunTouchesNothing) {
  Dsp1Ptr d = chip_with(spin_program());
  // A block of 0xFF gives each register more bits than it has. The load must cut PC to 11 bits, RP
  // to 10, DP to 8 and SP to 4, and flags to 0 or 1, because several of them index arrays.
  std::vector<u8> block(kDsp1StateSize, 0xFF);
  StateHandler skip = state_skip_handler(block.data(), block.size());
  dsp1_handle_state(d.get(), &skip);
  EXPECT_EQ(d->pc, 0);
  EXPECT_EQ(d->sp, 0);
  EXPECT_EQ(d->rqm, 0);

  StateHandler sh = state_mem_handler(block.data(), block.size(), false);
  dsp1_handle_state(d.get(), &sh);
  EXPECT_EQ(d->pc, 0x7FF);
  EXPECT_EQ(d->rp, 0x3FF);
  EXPECT_EQ(d->dp, 0xFF);
  EXPECT_EQ(d->sp, 15);
  EXPECT_EQ(d->rqm, 1);
  EXPECT_EQ(d->fa.ov0, 1);
  EXPECT_EQ(d->owed, 0);  // -1 as i64
  EXPECT_LT(d->remainder, 21477272u);
  memset(block.data() + 600, 0x7F, 8);  // a huge owed count
  // The handler has run to the end of the block, so a new one is needed to load from the start
  // again. The owed count 0x7F7F7F7F7F7F7F7F is limited to 65536, which keeps a damaged file from
  // stalling the next catch-up.
  sh = state_mem_handler(block.data(), block.size(), false);
  dsp1_handle_state(d.get(), &sh);
  EXPECT_EQ(d->owed, 65536);
  // The load re-bases: the next catch-up runs nothing, then the clock runs on.
  dsp1_catch_up(d.get(), 5000000000ull);
  EXPECT_EQ(d->executed, 0u);
}

// --- High-level command path -------------------------------------------------

// A chip in high-level mode, as a test switches it on (nothing else does).
Dsp1Ptr hle_chip() {
  Dsp1Ptr d(dsp1_new());
  // The mode is switched on before the reset, so the reset prepares the command path: the first
  // status read then shows 0x84, ready for a command. No firmware is installed, and none is needed
  // in this mode.
  d->high_level_mode = 1;
  dsp1_reset(d.get());
  return d;
}

// Polls the status port until RQM rises, as a game does.
bool wait_rqm(Dsp1* d) {
  // While the clock stands still each access takes up to 6 cycles off the countdown, so polling
  // alone makes RQM rise. The longest wait in these tests, 529 cycles, ends within about 90 polls;
  // the limit of 200 only stops a chip that never answers.
  for (int i = 0; i < 200; i++)
    if (dsp1_read(d, 1) & 0x80) return true;
  return false;
}

// Result words read byte by byte, each word once RQM is up.
std::vector<u16> hle_results(Dsp1* d, size_t count) {
  std::vector<u16> out;
  // A word that never becomes ready ends the loop early, and the short list then fails the size
  // check in expect_results. The low byte is stored in its own statement so that the two reads
  // happen in a fixed order.
  for (size_t i = 0; i < count; i++) {
    if (!wait_rqm(d)) return out;
    const u8 lo = dsp1_read(d, 0);
    out.push_back(static_cast<u16>(lo | dsp1_read(d, 0) << 8));
  }
  return out;
}

// A command through the data port byte by byte, each byte once RQM is up.
std::vector<u16> hle_run(Dsp1* d, u8 command, const std::vector<u16>& params, size_t results) {
  // The command is a single byte in 8-bit mode, and each parameter is a 16-bit word, low byte
  // first. With results 0 the call stops right after the last parameter byte, before an access
  // eats into the countdown; several tests use that to inspect it.
  if (!wait_rqm(d)) return {};
  dsp1_write(d, 0, command);
  for (u16 p : params) {
    if (!wait_rqm(d)) return {};
    dsp1_write(d, 0, static_cast<u8>(p));
    dsp1_write(d, 0, static_cast<u8>(p >> 8));
  }
  return hle_results(d, results);
}

struct Want {
  double value;
  double slack = 0;
};

void expect_results(const std::vector<u16>& got, const std::vector<Want>& want, const char* name) {
  // The sizes are checked first because the loop indexes got by the length of want. The words are
  // compared as signed values, and a slack of 0 asks for an exact match.
  ASSERT_EQ(got.size(), want.size()) << name;
  for (size_t i = 0; i < want.size(); i++)
    EXPECT_NEAR(static_cast<i16>(got[i]), want[i].value, want[i].slack) << name << " result " << i;
}

TEST(Dsp1Hle, EachCommandThroughThePorts) {
  // The exact rows can be followed by hand. For the vector size, 28000000 = 427 x 65536 + 16128,
  // low word first. The comparison doubles the difference of the squares and keeps the high word:
  // 26000000 / 65536 gives 396, and -1980000 / 65536 rounds down to -31. Multiplying 0x8000 by
  // itself gives 32768, which wraps to -32768.
  const struct Case {
    const char* name;
    u8 command;
    std::vector<u16> params;
    std::vector<Want> want;
  } cases[] = {
      {"multiply", 0x00, {0x4000, 0x3000}, {{0x1800}}},
      {"multiply, negative", 0x00, {0xC000, 0x3000}, {{-0x1800}}},
      {"multiply, -1 x -1 wraps like the multiplier", 0x00, {0x8000, 0x8000}, {{-32768}}},
      {"multiply, odd", 0x20, {0x4000, 0x3000}, {{0x1801}}},
      // 20000 (sin, cos) of $1234 / 65536 of a turn: between table steps.
      {"sine and cosine", 0x04, {0x1234, 20000}, {{8641.2, 2}, {18036.8, 2}}},
      {"sine and cosine, 90 degrees", 0x04, {0x4000, 10000}, {{10000, 1}, {0}}},
      // 1000^2 + 2000^2 + 3000^2 = 14,000,000 as two words of twice the sum.
      {"vector size", 0x08, {1000, 2000, 3000}, {{16128}, {427}}},
      {"2D rotation by 45 degrees", 0x0C, {0x2000, 1000, 2000}, {{2121.3, 2}, {707.1, 2}}},
      {"2D rotation saturates", 0x0C, {0x2000, 32767, 32767}, {{32767}, {0, 1}}},
      // 1 / 0.75 = 0.6667 x 2^1; 1 / (-2048/32768 x 2^3) = -0.99997 x 2^1.
      {"inverse", 0x10, {0x6000, 0}, {{21845.3, 2}, {1}}},
      {"inverse, small negative", 0x10, {0xF800, 3}, {{-32767, 2}, {1}}},
      {"inverse of zero", 0x10, {0, 0}, {{0x7FFF}, {0x2F}}},
      {"vector size comparison", 0x18, {1000, 2000, 3000, 1000}, {{396}}},
      {"vector size comparison, negative", 0x18, {100, 0, 0, 1000}, {{-31}}},
      {"vector size comparison saturates", 0x18, {32767, 32767, 32767, 0}, {{32767}}},
      {"vector length", 0x28, {3000, 4000, 0}, {{5000, 1}}},
      {"vector length of a unit vector", 0x28, {0, 0xFFFF, 0}, {{1}}},
      {"vector length of zero", 0x28, {0, 0, 0}, {{0}}},
      {"vector length saturates", 0x28, {32767, 32767, 32767}, {{32767}}},
      {"no operation", 0x80, {}, {}},
  };
  for (const Case& c : cases) {
    // A new chip for each row keeps one command's outcome from helping or spoiling the next.
    Dsp1Ptr d = hle_chip();
    expect_results(hle_run(d.get(), c.command, c.params, c.want.size()), c.want, c.name);
    // Back in 8-bit mode, ready for the next command, with $80 in the port.
    EXPECT_EQ(d->hle.phase, kDsp1HleIdle) << c.name;
    ASSERT_TRUE(wait_rqm(d.get())) << c.name;
    EXPECT_EQ(dsp1_read(d.get(), 1), 0x84) << c.name;
    EXPECT_EQ(dsp1_read(d.get(), 0), 0x80) << c.name;
  }
}

TEST(Dsp1Hle, WordsGoLowByteFirstAndRqmDropsBetweenThem) {
  Dsp1Ptr d = hle_chip();
  EXPECT_EQ(dsp1_read(d.get(), 1), 0x84);  // 8-bit mode, waiting for a command
  dsp1_write(d.get(), 0, 0x00);
  EXPECT_EQ(d->rqm, 0);
  // The status read does two things: it takes the remaining cycles, which lets RQM rise, and then
  // reports the new state. DRC has gone, so the parameters travel as 16-bit words.
  EXPECT_EQ(dsp1_read(d.get(), 1), 0x80);  // 16-bit mode now
  dsp1_write(d.get(), 0, 0x00);
  EXPECT_EQ(dsp1_read(d.get(), 1), 0x90);  // DRS: the high byte is next, RQM stays up
  dsp1_write(d.get(), 0, 0x40);
  EXPECT_EQ(d->rqm, 0);
  EXPECT_EQ(d->hle.countdown, 2u);
  // The multiply's own four cycles come after the last byte; the next
  // access, finding the clock still, takes them.
  ASSERT_TRUE(wait_rqm(d.get()));
  dsp1_write(d.get(), 0, 0x00);
  dsp1_write(d.get(), 0, 0x20);
  EXPECT_EQ(d->hle.countdown, 4u);
  // The countdown of 4 is within what one access covers, so this read both finishes the
  // calculation and delivers the low byte. After the last result byte the chip is idle again with
  // 3 cycles to go before it takes a command.
  EXPECT_EQ(dsp1_read(d.get(), 0), 0x00);
  EXPECT_EQ(dsp1_read(d.get(), 1), 0x90);
  EXPECT_EQ(dsp1_read(d.get(), 0), 0x10);  // 0.5 x 0.25 = $1000
  EXPECT_EQ(d->hle.countdown, 3u);
  EXPECT_EQ(d->hle.phase, kDsp1HleIdle);
  // A read while RQM is still low hands out nothing and moves nothing.
  hle_run(d.get(), 0x10, {0x4000, 0}, 0);
  EXPECT_EQ(d->hle.countdown, 40u);
  // 40 cycles are more than one access covers: it takes 6, leaves 34 and returns 0. result_byte
  // stays at 0, so the program that reads too early loses no result.
  EXPECT_EQ(dsp1_read(d.get(), 0), 0);
  EXPECT_EQ(d->hle.result_byte, 0);
  EXPECT_EQ(d->hle.countdown, 34u);
}

TEST(Dsp1Hle, CountdownRunsWithTheClockAndWithAccessesThatFindItStill) {
  Dsp1Ptr d = hle_chip();
  hle_run(d.get(), 0x10, {0x4000}, 0);
  // The second parameter is written without polling. The first of its bytes takes the short
  // hand-over countdown itself and is accepted, after which the inverse's 40 cycles begin.
  dsp1_write(d.get(), 0, 0x00);
  dsp1_write(d.get(), 0, 0x00);
  ASSERT_EQ(d->hle.countdown, 40u);
  testing::internal::CaptureStderr();
  dsp1_catch_up(d.get(), 1000);        // adopts the clock
  // 111 ticks are worth 39.28 DSP cycles and 114 ticks 40.34, so RQM must rise between the two
  // calls and not before.
  dsp1_catch_up(d.get(), 1000 + 111);  // 39 DSP cycles
  EXPECT_EQ(d->rqm, 0);
  EXPECT_EQ(dsp1_read(d.get(), 1), 0x00);  // the clock moved: this access costs nothing
  dsp1_catch_up(d.get(), 1000 + 114);      // the 40th
  EXPECT_EQ(d->rqm, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // no firmware wanted
  EXPECT_EQ(d->executed, 0u);
  // Two results: the first word's hand-over takes 2 cycles, which one access
  // with the clock standing still covers.
  dsp1_read(d.get(), 0);
  dsp1_read(d.get(), 0);
  EXPECT_EQ(d->rqm, 0);
  EXPECT_EQ(dsp1_read(d.get(), 1), 0x80);
}

TEST(Dsp1Hle, Estimates) {
  // The estimate of $02 varies with the first and the sixth parameter, so its rows change those
  // two: 2176 against 2048 gives 529 and 483, and with 3808 the sixth word moves it between 505
  // and 521. The other commands listed here have one figure each on a fresh chip.
  const struct Case {
    u8 command;
    std::vector<u16> params;
    u32 cycles;
  } cases[] = {
      {0x00, {1, 2}, 4},
      {0x20, {1, 2}, 4},
      {0x04, {1, 2}, 4},
      {0x0C, {1, 2, 3}, 4},
      {0x08, {1, 2, 3}, 6},
      {0x18, {1, 2, 3, 4}, 6},
      {0x0A, {1}, 130},
      {0x10, {1, 2}, 40},
      {0x28, {1, 2, 3}, 65},
      {0x02, {2176, 0, 0, 0, 0, 0, 0}, 529},
      {0x02, {2048, 0, 0, 0, 0, 0, 0}, 483},
      {0x02, {100, 0, 0, 0, 0, 0x8000, 0}, 503},
      {0x02, {3808, 0, 0, 0, 0, 0x8000, 0}, 505},
      {0x02, {3808, 0, 0, 0, 0, 192, 0}, 517},
      {0x02, {3808, 0, 0, 0, 0, 5, 0}, 521},
      {0x06, {1, 2, 3}, 338},  // nothing projected yet
  };
  for (const Case& c : cases) {
    Dsp1Ptr d = hle_chip();
    // No results are asked for, because a poll for RQM would already lower the countdown being
    // checked.
    hle_run(d.get(), c.command, c.params, 0);
    EXPECT_EQ(d->hle.countdown, c.cycles) << std::hex << int(c.command) << " " << c.params[0];
  }
}

// The eye looks level-north and 45 degrees down at F = (0, 0, 100) from
// 256 units back (screen at 100 from the eye), so it sits at
// (0, -181.02, 281.02) and the view runs along (0, 0.7071, -0.7071).
const std::vector<u16> kProjection = {0, 0, 100, 156, 100, 0x0000, 0x2000};

TEST(Dsp1Hle, ProjectionSetUpThenPointsThenRasterLines) {
  // One chip serves the whole test, since $06 and $0A work from the projection that $02 stored.
  // The third result of $06 and the values of $0A carry eight fraction bits: 100 / 397.4 is
  // 0.2516, and times 256 that is 64.4.
  Dsp1Ptr d = hle_chip();
  // The ground under F on line 100 x 100 x 0.7071 / (256 + 70.71); the
  // horizon 100 lines up; the centre ray meets the ground at (0, 100).
  expect_results(hle_run(d.get(), 0x02, kProjection, 4), {{21.64, 1}, {-100, 1}, {0, 1}, {100, 1}}, "$02");
  // (0, 100, 0) is on the centre ray, 397.4 units deep: M = 100 / 397.4.
  expect_results(hle_run(d.get(), 0x06, {0, 100, 0}, 3), {{0, 1}, {0, 1}, {64.4, 1}}, "$06 centre");
  // 50 units east of it: 100 x 50 / 397.4 columns right.
  expect_results(hle_run(d.get(), 0x06, {50, 100, 0}, 3), {{12.58, 1}, {0, 1}, {64.4, 1}}, "$06 east");
  // Behind the eye: nothing to show, and the shortest run.
  hle_run(d.get(), 0x06, {0, 0xFC18, 0}, 0);
  EXPECT_EQ(d->hle.countdown, 298u);
  expect_results(hle_results(d.get(), 3), {{0}, {0}, {0}}, "$06 behind");
  // Line 0 meets the ground 3.974 units per pixel (281.02 / 70.71); a line
  // further down comes 3.974 x 100 / 70.71 = 5.62 units nearer.
  expect_results(hle_run(d.get(), 0x0A, {0}, 4), {{1017.4, 2}, {0, 1}, {0, 1}, {-1438.7, 2}}, "$0A line 0");
  // Reading on gives line 1 without a new command: 281.02 / 71.42 and
  // 3.935 x 100 / 71.42.
  EXPECT_EQ(d->hle.countdown, 121u);
  // The line number in the first parameter is stepped by the chip itself once a set has been read,
  // which is how the next set is computed without a command.
  EXPECT_EQ(d->hle.params[0], 1);
  expect_results(hle_results(d.get(), 4), {{1007.3, 2}, {0, 1}, {0, 1}, {-1410.5, 2}}, "$0A line 1");
  // A write ends the repetition once the set in hand (line 2) is taken.
  ASSERT_TRUE(wait_rqm(d.get()));
  // The written byte takes the place of one of the eight byte transfers of the set in hand, so
  // seven reads finish it. Only then does the chip go idle instead of computing another line.
  dsp1_write(d.get(), 0, 0x00);
  for (int i = 0; i < 7; i++) {
    ASSERT_TRUE(wait_rqm(d.get()));
    dsp1_read(d.get(), 0);
  }
  EXPECT_EQ(d->hle.phase, kDsp1HleIdle);
  EXPECT_EQ(d->hle.countdown, 3u);
  // Lines at and above the horizon show no ground.
  expect_results(hle_run(d.get(), 0x0A, {0xFF9C}, 4), {{0}, {0}, {0}, {0}}, "$0A horizon");
  // Eight writes use up the set that was prepared after the horizon line. The number matters
  // because $00 is also the multiply command: a ninth write would start one and the idle check
  // below would fail.
  for (int i = 0; i < 8; i++) {
    ASSERT_TRUE(wait_rqm(d.get()));
    dsp1_write(d.get(), 0, 0x00);
  }
  EXPECT_EQ(d->hle.phase, kDsp1HleIdle);
  expect_results(hle_run(d.get(), 0x00, {0x4000, 0x4000}, 1), {{0x2000}}, "multiply afterwards");
}

TEST(Dsp1Hle, UnknownCommandStopsWithTheRecentAccesses) {
  Dsp1Ptr d = hle_chip();
  testing::internal::CaptureStderr();
  // This read is there to put an R line in the log ahead of the failing write. Each line shows the
  // state as it was before the access, hence sr=84 and command=00 even for the write of 3f.
  EXPECT_EQ(dsp1_read(d.get(), 1), 0x84);
  dsp1_write(d.get(), 0, 0x3F);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[dsp1-host] master=0 R=84 sr=84 phase=0 command=00 input_byte=0 output_byte=0\n"
            "[dsp1-host] master=0 W=3f sr=84 phase=0 command=00 input_byte=0 output_byte=0\n"
            "[dsp1] HLE stopped on unsupported or invalid command 3f; rebuild with VANTOR_DSP1_IMPL=LLE and provide "
            "firmware\n");
  EXPECT_EQ(d->hle.phase, kDsp1HleStopped);
  EXPECT_EQ(d->hle.failed_command, 0x3F);
  // Stopped for good: RQM never rises and the ports answer nothing.
  testing::internal::CaptureStderr();
  // Once stopped, neither writes nor clock time restart the chip. Status 0x04 is DRC alone, and
  // nothing more is printed, not even the message about firmware.
  dsp1_write(d.get(), 0, 0x00);
  dsp1_catch_up(d.get(), 1);
  dsp1_catch_up(d.get(), 100000);
  EXPECT_EQ(dsp1_read(d.get(), 1), 0x04);
  EXPECT_EQ(dsp1_read(d.get(), 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // After more than 32 accesses only the last 32 are printed, oldest first,
  // each with the clock's time at that access.
  d = hle_chip();
  // Forty reads are logged at ticks 10 to 49, and the failing write is one more entry. With 32
  // kept, the write leaves room for 31 reads, so the printout starts at tick 19.
  for (u64 t = 10; t < 50; t++) {
    dsp1_catch_up(d.get(), t);
    dsp1_read(d.get(), 1);
  }
  testing::internal::CaptureStderr();
  dsp1_write(d.get(), 0, 0x01);
  std::string want;
  for (u64 t = 19; t < 50; t++)
    want += "[dsp1-host] master=" + std::to_string(t) + " R=84 sr=84 phase=0 command=00 input_byte=0 output_byte=0\n";
  want += "[dsp1-host] master=49 W=01 sr=84 phase=0 command=00 input_byte=0 output_byte=0\n";
  want += "[dsp1] HLE stopped on unsupported or invalid command 01; rebuild with VANTOR_DSP1_IMPL=LLE and provide "
          "firmware\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), want);
}

TEST(Dsp1Hle, StateRoundTripMidCommand) {
  // A script of port bytes (-1 reads), each taken once RQM is up: a
  // projection, a point, and raster lines read on into the repetition.
  std::vector<int> script = {0x02};
  for (u16 w : kProjection) script.insert(script.end(), {w & 0xFF, w >> 8});
  script.insert(script.end(), 8, -1);
  script.insert(script.end(), {0x06, 50, 0, 100, 0, 0, 0});
  script.insert(script.end(), 6, -1);
  script.insert(script.end(), {0x0A, 5, 0});
  script.insert(script.end(), 12, -1);
  // Index i counts port bytes, not words, so a run can be cut at an arbitrary byte. Waiting before
  // each byte costs nothing in the middle of a word, because RQM stays up there.
  const auto run = [](Dsp1* d, const std::vector<int>& ops, size_t from, size_t to) {
    std::vector<u8> reads;
    for (size_t i = from; i < to; i++) {
      EXPECT_TRUE(wait_rqm(d)) << i;
      if (ops[i] < 0)
        reads.push_back(dsp1_read(d, 0));
      else
        dsp1_write(d, 0, static_cast<u8>(ops[i]));
    }
    return reads;
  };
  // The uncut run supplies the reference. The cut at 36 falls after the point's results and before
  // $0A, so the second chip has to get its projection from the block alone.
  Dsp1Ptr straight = hle_chip();
  const std::vector<u8> all = run(straight.get(), script, 0, script.size());
  // Cut inside a parameter word, between words, inside a result word, and
  // inside the repeated raster set.
  for (size_t cut : {size_t{6}, size_t{9}, size_t{18}, size_t{36}, script.size() - 3}) {
    Dsp1Ptr d = hle_chip();
    const std::vector<u8> before = run(d.get(), script, 0, cut);
    const std::vector<u8> block = save_block(d.get());
    Dsp1Ptr e = hle_chip();
    StateHandler sh = state_mem_handler(const_cast<u8*>(block.data()), block.size(), false);
    dsp1_handle_state(e.get(), &sh);
    // Compared before the second chip goes on, since its first access already changes the state.
    EXPECT_EQ(save_block(e.get()), block) << cut;
    std::vector<u8> reads = before;
    const std::vector<u8> after = run(e.get(), script, cut, script.size());
    reads.insert(reads.end(), after.begin(), after.end());
    EXPECT_EQ(reads, all) << cut;
  }
}

TEST(Dsp1Hle, DamagedStateIsBroughtToWhatThePathCanUse) {
  const struct Case {
    u8 phase, command, param_byte, result_byte;
    u8 want_phase;
  } cases[] = {
      {1, 0x02, 0xEE, 0, kDsp1HleParams},
      {2, 0x0A, 0, 0xEE, kDsp1HleResults},
      {2, 0x77, 0, 3, kDsp1HleIdle},   // not a command
      {1, 0x80, 5, 0, kDsp1HleIdle},   // takes no parameters
      {0xFF, 0x00, 0xFF, 0xFF, kDsp1HleStopped},
  };
  for (const Case& c : cases) {
    Dsp1Ptr d = hle_chip();
    std::vector<u8> block = save_block(d.get());
    // The command path's fields are the last kDsp1HleStateSize bytes of the block. From offset 60
    // on, 37 bytes are filled with 0xFF, and then phase, command and the two byte indices are set
    // per row. The counts stay damaged and must come back within 7 parameters and 4 results.
    u8* hle = block.data() + kDsp1StateSize - kDsp1HleStateSize;
    memset(hle + 60, 0xFF, 37);
    hle[60] = c.phase;
    hle[61] = c.command;
    hle[64] = c.param_byte;
    hle[65] = c.result_byte;
    StateHandler sh = state_mem_handler(block.data(), block.size(), false);
    dsp1_handle_state(d.get(), &sh);
    EXPECT_EQ(d->hle.phase, c.want_phase) << int(c.command);
    EXPECT_LE(d->hle.param_count, 7);
    EXPECT_LE(d->hle.result_count, 4);
    EXPECT_LE(d->hle.countdown, 0xFFFFu);
    // Whatever was loaded, the ports stay inside the words.
    for (int i = 0; i < 40; i++) {
      dsp1_write(d.get(), 0, 0x00);
      dsp1_read(d.get(), 0);
    }
  }
}

TEST(Dsp1Hle, ResultIndexLoadedAtTheCommandsEndStartsItsResultsAgain) {
  const struct Case {
    u8 command, results;
  } cases[] = {{0x00, 1}, {0x06, 3}, {0x0A, 4}};
  const u16 words[4] = {0x1111, 0x2222, 0x3333, 0x4444};
  for (const Case& c : cases) {
    Dsp1Ptr d = hle_chip();
    // The block of an idle chip is the starting point, and only the fields under test are changed.
    // The result words sit at offset 52, low byte first.
    std::vector<u8> block = save_block(d.get());
    u8* hle = block.data() + kDsp1StateSize - kDsp1HleStateSize;
    for (int i = 0; i < 4; i++) {
      hle[52 + 2 * i] = static_cast<u8>(words[i]);
      hle[53 + 2 * i] = static_cast<u8>(words[i] >> 8);
    }
    hle[60] = kDsp1HleResults;
    hle[61] = c.command;
    // Two bytes per result make this index point just past the last one, a position a running chip
    // does not rest in. The load must go back to the first byte, so the full set can be read.
    hle[65] = static_cast<u8>(2 * c.results);
    Dsp1Ptr e = hle_chip();
    StateHandler sh = state_mem_handler(block.data(), block.size(), false);
    dsp1_handle_state(e.get(), &sh);
    EXPECT_EQ(hle_results(e.get(), c.results), std::vector<u16>(words, words + c.results)) << int(c.command);
  }
}

TEST(Dsp1Hle, ParameterIndexLoadedAtTheCommandsEndStartsItsParametersAgain) {
  const struct Case {
    u8 command;
    std::vector<u16> params;
    size_t results;
  } cases[] = {
      {0x00, {0x4000, 0x2000}, 1},
      {0x06, {0x0100, 0xFF00, 0x0200}, 3},
      {0x28, {0x0300, 0x0400, 0x0500}, 1},
  };
  for (const Case& c : cases) {
    Dsp1Ptr fresh = hle_chip();
    // A fresh chip given the same parameters supplies the expected words. $06 runs without a
    // projection on both chips, so they are still comparable.
    const std::vector<u16> want = hle_run(fresh.get(), c.command, c.params, c.results);
    ASSERT_EQ(want.size(), c.results) << int(c.command);

    Dsp1Ptr d = hle_chip();
    std::vector<u8> block = save_block(d.get());
    u8* hle = block.data() + kDsp1StateSize - kDsp1HleStateSize;
    hle[60] = kDsp1HleParams;
    hle[61] = c.command;
    // The index stands just past the last parameter byte. Left so, the next write would land
    // beyond this command's words; restarted at 0, the chip accepts a complete set and answers
    // like the fresh one.
    hle[64] = static_cast<u8>(2 * c.params.size());
    Dsp1Ptr e = hle_chip();
    StateHandler sh = state_mem_handler(block.data(), block.size(), false);
    dsp1_handle_state(e.get(), &sh);
    for (u16 p : c.params) {
      ASSERT_TRUE(wait_rqm(e.get())) << int(c.command);
      dsp1_write(e.get(), 0, static_cast<u8>(p));
      dsp1_write(e.get(), 0, static_cast<u8>(p >> 8));
    }
    EXPECT_EQ(hle_results(e.get(), c.results), want) << int(c.command);
  }
}

// --- On the console ----------------------------------------------------------

// A board-5 title that trades 64 words with the chip, one per frame from
// its NMI handler: it collects the answer to the word it handed over in the
// previous frame (into $0200+X low, $0300+X high) and hands over the next,
// X | $1200. Between frames a word is always in flight.
std::vector<u8> echo_rom() {
  RomSpec spec;
  spec.map_mode = 0x20;
  spec.cart_type = 0x03;
  Asm a(0x8000);
  a.b({0x78, 0x18, 0xFB, 0xE2, 0x30});   // SEI; CLC; XCE; SEP #$30
  a.b({0xA2, 0xFF, 0x9A});               // LDX #$FF; TXS
  // $10 is the index of the current word and $11 tells whether an answer is due. Both are cleared
  // before NMI is enabled, because the handler reads them on its first run.
  a.b({0x64, 0x10, 0x64, 0x11});         // STZ $10; STZ $11
  a.b({0xA9, 0x80}).op_w(0x8D, 0x4200);  // NMI on
  const u32 idle = a.here();
  a.b({0xCB}).branch(0x80, idle);        // WAI; BRA
  const u32 nmi = a.here();
  // $11 is loaded last so that the zero flag tested by the BEQ belongs to it. On the first NMI it
  // is 0 and the handler skips collecting an answer.
  a.b({0xA6, 0x10, 0xA5, 0x11});         // LDX $10; LDA $11
  a.b({0xF0, 0x00});                     // BEQ hand_over (patched below)
  // The branch is written with a placeholder distance, and the index of that byte is kept until
  // the target is known. A distance counts from the byte after the operand, which is why 1 is
  // added when it is patched.
  const size_t beq_at = a.bytes.size() - 1;
  const u32 w2 = a.here();
  // The status port is at $7000 and RQM is its top bit, so BPL loops while it is clear. The data
  // port at $6000 is then read twice, low byte first.
  a.op_w(0xAD, 0x7000).branch(0x10, w2);  // until RQM
  a.op_w(0xAD, 0x6000).op_w(0x9D, 0x0200).op_w(0xAD, 0x6000).op_w(0x9D, 0x0300);
  a.b({0xE8, 0x86, 0x10});                // INX; STX $10
  const u32 hand_over = a.here();
  a.bytes[beq_at] = static_cast<u8>(hand_over - (a.origin + beq_at + 1));
  a.b({0xE0, 0x40, 0xF0, 0x00});          // CPX #$40; BEQ done
  const size_t beq_done = a.bytes.size() - 1;
  const u32 w1 = a.here();
  a.op_w(0xAD, 0x7000).branch(0x10, w1);
  // STX sends the low byte and the constant 0x12 follows as the high byte. The chip answers with
  // the word plus one, so the high byte stays 0x12 and marks an entry as answered.
  a.op_w(0x8E, 0x6000).b({0xA9, 0x12}).op_w(0x8D, 0x6000);
  a.b({0xA9, 0x01, 0x85, 0x11});          // LDA #1; STA $11
  const u32 done = a.here();
  a.bytes[beq_done] = static_cast<u8>(done - (a.origin + beq_done + 1));
  a.b({0x40});                            // RTI
  std::vector<u8> image = build_rom(spec);
  rom_put(image, spec, 0x8000, a.bytes);
  // The program has left emulation mode with XCE, so the NMI goes through the native vector at
  // $FFEA, stored low byte first.
  rom_put(image, spec, 0xFFEA, {static_cast<u8>(nmi), static_cast<u8>(nmi >> 8)});
  return image;
}

struct EchoBoard : testing::Test {
  TempDir dir;
  void SetUp() override {
    const std::string fw = dir.path() + "/echo.rom";
    std::vector<u8> image = dsp1_image(dsp1_echo_program());
    write_bytes(fw, image);
    // The variable is needed only while the ROM loads. It is unset before the first ASSERT, so a
    // failure cannot leave it behind for other tests. The capture just keeps the loader's messages
    // out of the test output.
    setenv("VANTOR_DSP1_ROM", fw.c_str(), 1);
    testing::internal::CaptureStderr();
    Snes* snes = load_test_rom(echo_rom());
    testing::internal::GetCapturedStderr();
    unsetenv("VANTOR_DSP1_ROM");
    ASSERT_NE(snes, nullptr);
    ASSERT_EQ(g_snes->cart->cart_type, kCartDsp1LoRom);
    ASSERT_EQ(g_snes->cart->dsp1->firmware_present, 1u);
  }
  static std::vector<u8> results() {
    // The range covers both tables, the low bytes at $0200 and the high bytes at $0300, so one
    // comparison checks whole words.
    std::vector<u8> r(g_wram + 0x200, g_wram + 0x400);
    return r;
  }
  static int exchanged() {
    // Answers are stored in order of X, so the count stops at the first entry whose high byte is
    // not 0x12.
    int n = 0;
    while (n < 64 && g_wram[0x300 + n] == 0x12) n++;
    return n;
  }
};

TEST_F(EchoBoard, WordsTravelBothWaysAndSurviveASaveMidExchange) {
  // Four frames are enough to start the exchange and far too few to end it. The two checks that
  // follow make sure that the save really happens with answers stored and another word in the
  // chip.
  for (int i = 0; i < 4; i++) runtime_run_frame(0);
  const int before_save = exchanged();
  ASSERT_GT(before_save, 0);
  ASSERT_EQ(g_wram[0x11], 1);  // a word is in flight
  // Called without a buffer, the save returns the size it needs; the second call fills a buffer of
  // just that size.
  std::vector<u8> image(savestate_save_memory(nullptr, 0));
  ASSERT_EQ(savestate_save_memory(image.data(), image.size()), image.size());
  // One word per frame makes 70 frames enough for the rest of the 64. Word x is handed over as
  // 0x1200 + x and returns one higher, so entry 63 holds 64.
  for (int i = 0; i < 70; i++) runtime_run_frame(0);
  const std::vector<u8> straight = results();
  ASSERT_EQ(exchanged(), 64);
  for (int x = 0; x < 64; x++) EXPECT_EQ(straight[x], x + 1) << x;

  ASSERT_TRUE(savestate_load_memory(image.data(), image.size()));
  // The load must bring work RAM back to the earlier count. The same 70 frames then give the same
  // tables only if the chip's half of the exchange was restored together with the CPU's.
  EXPECT_EQ(exchanged(), before_save);
  for (int i = 0; i < 70; i++) runtime_run_frame(0);
  EXPECT_EQ(results(), straight);
}

}  // namespace
