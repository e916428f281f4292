/*
 * Runs short 65816 programs through the interpreter and checks the diagnostics it leaves behind:
 * resume records, control-transfer edges, recent steps, run names, the cap report and the traces.
 * Most tests assemble code at $8000, load it through the fixture, run it to a WAI and inspect the
 * records. Counts outlive a single run, so tests in the shared process take a count first and look
 * only at what was added after it. Tests that need empty rings or a switch not yet read run in a
 * child process and match its stderr and exit code.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/snes.h"
#include "runtime/floor.h"
#include "runtime/floor_internal.h"
#include "runtime/frame_runner.h"
#include "support/asm65816.h"
#include "support/runtime_fixture.h"

namespace {

struct FloorDiag : testing::Test {
  RomSpec spec;

  // Leaves the CPU in native mode with 8-bit registers, direct page 0, the stack at $01FF and no
  // IRQ pending, whatever an earlier test left. A test that wants another register value must set
  // it after this call, or it is overwritten.
  void load(const Asm& code) {
    std::vector<u8> image = build_rom(spec);
    rom_put(image, spec, (u16)code.origin, code.bytes);
    ASSERT_NE(load_test_rom(image), nullptr);
    g_cpu.e = 0;
    g_cpu.m = g_cpu.x = 1;
    g_cpu.i = 0;
    g_cpu.D = 0;
    g_cpu.S = 0x1FF;
    g_snes->irq_flag = 0;
    g_snes->hirq_enable = g_snes->virq_enable = 0;
    interp_bridge_take_wai();
    // A deadline of 0 means none, so a run goes on until something else stops it, here mostly the
    // WAI.
    interp_bridge_set_deadline(0);
    runtime_refresh_set(0, 0);
  }
};

std::string read_all(FILE* f) {
  std::string text;
  // The writer leaves the position at the end of the file, so without the rewind nothing would be
  // read.
  rewind(f);
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
  return text;
}

// Escapes text for a death-test regular expression.
std::string literal(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (strchr("\\^$.|?*+()[]{}", ch)) out += '\\';
    out += ch;
  }
  return out;
}

// Records 8 unrelated edges, so the next ones cannot merge into older records.
void push_edges_out_of_the_merge_window() {
  // Each k gives its own pair of addresses, so the fillers do not merge with one another either.
  // Call this before taking the edge count, or the fillers are counted as the run's own edges.
  for (u32 k = 0; k < 8; ++k) interp_edge_record(0xFFFF00 + k, 0xFFFF00 + k, kEdgeJump, 0x4C, 0);
}

void put32(u8* p, u32 v) { memcpy(p, &v, 4); }
void put64(u8* p, u64 v) { memcpy(p, &v, 8); }

TEST(FloorBridgeBlock, FieldsSitAtTheirOffsetsAndARestoreIsRecordedOnce) {
  InterpBridgeState saved;
  // Kept for two uses: its valid tag is the base of the foreign block below, and loading it at the
  // end undoes what this test does to the shared bridge state.
  interp_bridge_save_state(&saved);

  // Bytes that are not set below stay zero, and the last comparison requires a save to write zeros
  // there too.
  u8 raw[sizeof(InterpBridgeState)] = {};
  put32(raw + 0, 0x49425253);
  put64(raw + 8, 111);      // pending APU cycles
  put64(raw + 16, 222);     // W
  put64(raw + 24, 333);     // V
  put64(raw + 32, 444);     // C
  put32(raw + 56, 0x01ABCD);  // resume PC
  put32(raw + 60, 1);       // WAI flag
  // The tag is stored in host byte order: on a little-endian machine 0x49425253 becomes 53 52 42
  // 49, which reads SRBI.
  EXPECT_EQ(memcmp(raw, "SRBI", 4), 0);
  InterpBridgeState block;
  memcpy(&block, raw, sizeof block);

  const u64 resumes = interp_resume_count();
  const u32 previous = interp_bridge_resume_pc();
  // A restore is recorded only if it changes the resume PC, so the test means something only when
  // the two differ beforehand.
  ASSERT_NE(previous, 0x01ABCDu);
  interp_bridge_load_state(&block);
  InterpCounters c = interp_counters();
  EXPECT_EQ(c.pending_apu, 111u);
  EXPECT_EQ(c.writes, 222u);
  EXPECT_EQ(c.volatile_reads, 333u);
  EXPECT_EQ(c.changed_reads, 444u);
  EXPECT_EQ(interp_bridge_resume_pc(), 0x01ABCDu);
  EXPECT_EQ(interp_bridge_take_wai(), 1u);
  // Records are indexed by the running count, so the count taken before the load is the new
  // record's index. The assertion comes first so that a record that does not exist is not read.
  ASSERT_EQ(interp_resume_count(), resumes + 1);
  const InterpResumeRecord* r = interp_resume_at(resumes);
  EXPECT_EQ(r->reason, kStopRollback);
  EXPECT_EQ(r->kind, kResumeRestore);
  EXPECT_EQ(r->previous, previous);
  EXPECT_EQ(r->next, 0x01ABCDu);
  // A restore is recorded with stack pointer 0; a stop records the CPU's own, as the next test
  // shows with $01F0.
  EXPECT_EQ(r->s, 0);

  // The same resume PC again: nothing recorded. A foreign tag: ignored.
  interp_bridge_load_state(&block);
  EXPECT_EQ(interp_resume_count(), resumes + 1);
  InterpBridgeState foreign = saved;
  // Only the tag is wrong. The rest of the block holds the earlier resume PC, so accepting it
  // would show in both checks below.
  foreign.tag ^= 1;
  interp_bridge_load_state(&foreign);
  EXPECT_EQ(interp_bridge_resume_pc(), 0x01ABCDu);
  EXPECT_EQ(interp_resume_count(), resumes + 1);

  u8 again[sizeof(InterpBridgeState)];
  interp_bridge_save_state((InterpBridgeState*)again);
  // The repeated load of the block also set the WAI flag again after the test had taken it, which
  // is why the saved bytes can match.
  EXPECT_EQ(memcmp(again, raw, sizeof raw), 0);
  interp_bridge_load_state(&saved);
}

TEST_F(FloorDiag, EveryStopIsARecordedResumeWrite) {
  Asm a(0x8000);
  a.b({0xEA, 0xCB});  // NOP; WAI
  load(a);
  const u32 previous = interp_bridge_resume_pc();
  const u64 resumes = interp_resume_count();
  // Differs from the $01FF that load sets, so the record must have taken the pointer from the
  // running CPU.
  g_cpu.S = 0x1F0;
  interp_bridge_run_scheduled(&g_cpu, 0x008000);
  ASSERT_EQ(interp_resume_count(), resumes + 1);
  const InterpResumeRecord* r = interp_resume_at(resumes);
  EXPECT_EQ(r->reason, kStopWai);
  EXPECT_EQ(r->kind, kResumeSet);
  EXPECT_EQ(r->previous, previous);
  // The NOP is at $8000 and the WAI at $8001; the run resumes behind the WAI.
  EXPECT_EQ(r->next, 0x008002u);
  EXPECT_EQ(r->s, 0x1F0);
  EXPECT_EQ(r->depth, 1);
  EXPECT_EQ(r->nesting, 1);
}

TEST_F(FloorDiag, RepeatedBranchesMergeIntoOneEdge) {
  Asm a(0x8000);
  a.op_b(0xA2, 100).b({0xCA}).branch(0xD0, 0x8002).b({0xCB});  // LDX #100; DEX; BNE; WAI
  load(a);
  push_edges_out_of_the_merge_window();
  const u64 edges = interp_edge_count();
  interp_bridge_run_scheduled(&g_cpu, 0x008000);
  ASSERT_EQ(interp_edge_count(), edges + 2);  // the entry and the loop's branch
  const InterpEdgeRecord* entry = interp_edge_at(edges);
  EXPECT_EQ(entry->kind, kEdgeEntry);
  EXPECT_EQ(entry->from, 0u);
  EXPECT_EQ(entry->to, 0x008000u);
  const InterpEdgeRecord* loop = interp_edge_at(edges + 1);
  EXPECT_EQ(loop->kind, kEdgeBranch);
  EXPECT_EQ(loop->from, 0x008003u);
  EXPECT_EQ(loop->to, 0x008002u);
  EXPECT_EQ(loop->opcode, 0xD0);
  // BNE runs 100 times but is taken only while X is not zero, from 99 down to 1. The last, untaken
  // one is not a transfer and adds nothing.
  EXPECT_EQ(loop->count, 99u);

  FILE* f = tmpfile();
  // Asks for the newest edge alone, so the entry edge is left out while the heading still gives
  // the full count.
  interp_edges_dump(1, f);
  char expected[160];
  snprintf(expected, sizeof expected,
           "[interp_edges] last 1 control transfers (of %llu recorded):\n"
           "  f%-6d..%-6d branch   $008003 -> $008002 op=D0 sp=01FF x99\n",
           (unsigned long long)interp_edge_count(), (int)g_frame_counter, (int)g_frame_counter);
  EXPECT_EQ(read_all(f), expected);
  fclose(f);
}

// The branches of an inner and an outer loop take turns; each keeps merging
// into its own record.
TEST_F(FloorDiag, AlternatingBranchesOfNestedLoopsMergeIntoTheirOwnEdges) {
  Asm a(0x8000);
  a.op_b(0xA0, 5);                                         // LDY #5
  a.op_b(0xA2, 4).b({0xCA}).branch(0xD0, 0x8004);          // $8002 LDX #4; DEX; BNE $8004
  a.b({0x88}).branch(0xD0, 0x8002).b({0xCB});              // DEY; BNE $8002; WAI
  load(a);
  push_edges_out_of_the_merge_window();
  const u64 edges = interp_edge_count();
  interp_bridge_run_scheduled(&g_cpu, 0x008000);
  ASSERT_EQ(interp_edge_count(), edges + 3);  // the entry and the two branches
  const InterpEdgeRecord* inner = interp_edge_at(edges + 1);
  const InterpEdgeRecord* outer = interp_edge_at(edges + 2);
  EXPECT_EQ(inner->from, 0x008005u);
  EXPECT_EQ(inner->to, 0x008004u);
  // X is loaded with 4 on each of 5 outer passes and BNE is taken at 3, 2 and 1, giving 15. The
  // outer branch is taken at Y = 4 to 1. Between two outer branches the inner one is recorded, so
  // merging has to look further back than the newest record.
  EXPECT_EQ(inner->count, 5u * 3u);
  EXPECT_EQ(outer->from, 0x008008u);
  EXPECT_EQ(outer->to, 0x008002u);
  EXPECT_EQ(outer->count, 4u);
}

// Returns are recorded as returns, whichever stack frame they pop: a return
// address pushed by hand, then RTS or RTL to the WAI at $8008.
TEST_F(FloorDiag, ReturnsAreRecordedAsReturns) {
  // RTS and RTL add one to the address they pull, so pushing $8007 leads to $8008. RTL also pulls
  // a bank, which PHK must push before PEA. That extra byte moves the return instruction from
  // $8003 to $8004.
  struct Case {
    const char* what;
    std::vector<u8> code;
    u32 from;
  } cases[] = {
      {"RTS", {0xF4, 0x07, 0x80, 0x60}, 0x008003},        // PEA $8007; RTS
      {"RTL", {0x4B, 0xF4, 0x07, 0x80, 0x6B}, 0x008004},  // PHK; PEA $8007; RTL
  };
  for (const Case& c : cases) {
    Asm a(0x8000);
    a.bytes = c.code;
    // Pads both programs with NOPs to eight bytes, which puts the WAI at $8008 in either case.
    a.bytes.resize(8, 0xEA);
    a.b({0xCB});
    load(a);
    push_edges_out_of_the_merge_window();
    const u64 edges = interp_edge_count();
    interp_bridge_run_scheduled(&g_cpu, 0x008000);
    EXPECT_EQ(interp_bridge_last_stop(), kStopWai) << c.what;
    ASSERT_EQ(interp_edge_count(), edges + 2) << c.what;  // the entry and the return
    const InterpEdgeRecord* back = interp_edge_at(edges + 1);
    EXPECT_EQ(back->from, c.from) << c.what;
    EXPECT_EQ(back->to, 0x008008u) << c.what;
    // c.code is the unpadded program, so its last byte is the return opcode.
    EXPECT_EQ(back->opcode, c.code.back()) << c.what;
    EXPECT_EQ(back->kind, kEdgeReturn) << c.what;
  }
}

TEST_F(FloorDiag, SixteenBitImmediatesAreNotMistakenForJumps) {
  Asm a(0x8000);
  // REP #$30 makes these immediates two bytes wide. Taking LDA #$1234 as a two-byte instruction
  // would run $12 as an opcode and throw off all that follows.
  a.op_b(0xC2, 0x30).op_w(0xA9, 0x1234).op_w(0xA2, 0x5678).op_w(0xC9, 0x1234).op_w(0xE0, 0x5678);
  a.op_b(0xE2, 0x30).op_b(0xA9, 0x12).op_b(0xA0, 0x34).b({0xCB});
  load(a);
  push_edges_out_of_the_merge_window();
  const u64 edges = interp_edge_count();
  interp_bridge_run_scheduled(&g_cpu, 0x008000);
  EXPECT_EQ(interp_bridge_last_stop(), kStopWai);
  EXPECT_EQ(interp_edge_count(), edges + 1);  // the entry only
  // The 8-bit LDA #$12 replaces only the low byte of $1234. SEP #$30 clears the high byte of X,
  // which turns $5678 into $0078.
  EXPECT_EQ(g_cpu.A, 0x1212);
  EXPECT_EQ(g_cpu.X, 0x0078);
}

// Lengths include the opcode. $A9 and $29 follow m, while $A2 and $C0 follow x; the rows where m
// and x differ catch a mix-up of the two. The remaining opcodes have fixed lengths, and BRK ($00)
// counts its signature byte.
TEST(FloorLength, ImmediatesFollowTheRegisterWidths) {
  struct Case {
    u8 op, m, x;
    u32 length;
  } cases[] = {{0xA9, 1, 1, 2}, {0xA9, 0, 1, 3}, {0x29, 0, 0, 3}, {0xA2, 1, 1, 2},
               {0xA2, 1, 0, 3}, {0xC0, 0, 0, 3}, {0xC0, 0, 1, 2}, {0x22, 1, 1, 4},
               {0x5C, 1, 1, 4}, {0xF4, 1, 1, 3}, {0x44, 1, 1, 3}, {0x62, 1, 1, 3},
               {0x82, 1, 1, 3}, {0xDC, 1, 1, 3}, {0x00, 1, 1, 2}, {0x6B, 1, 1, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(interp_insn_length(c.op, c.m, c.x), c.length) << std::hex << (int)c.op;
}

TEST_F(FloorDiag, CapReportPeeksTheComparedRegister) {
  // In a process of its own: the cap report is printed for a process's first
  // 32 caps only.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 1000 NOPs fill an interrupt run's step cap, which then stops in front of
  // CMP $4211. Reading $4211 would acknowledge the pending IRQ; the open bus
  // stays the last fetch's NOP.
  EXPECT_EXIT(
      {
        Asm a(0x8000);
        a.bytes.assign(1000, 0xEA);
        a.op_w(0xCD, 0x4211).b({0x40});
        load(a);
        g_cpu.i = 1;
        g_snes->irq_flag = 1;
        const int result = interp_bridge_run(&g_cpu, 0x008000);
        fprintf(stderr, "result=%d irq_flag=%d open_bus=$%02X\n", result, g_snes->irq_flag, g_cpu.open_bus);
        exit(0);
      },
      testing::ExitedWithCode(0),
      literal("[interp_cap] entry=$008000 last=$0083E7 op=$EA") + ".*" + literal("[diag] PC=$0083E8 op=$CD") +
          ".*" + literal("  -> CMP $4211 mem=$00\n") + ".*" + literal("result=0 irq_flag=1 open_bus=$EA\n"));
}

// ---- Fresh processes: the rings, the name table and switches read once ------------------

TEST_F(FloorDiag, RecentDumpPrintsTheStepsOldestFirst) {
  // This style starts the test binary again for the child, so no earlier test has put steps or
  // edges into the rings.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 99 NOPs and a WAI: 100 steps in a process that ran none before.
  std::string expected = "[interp_recent] last 100 interp steps (of 100 total):\n";
  char line[64];
  for (u32 k = 0; k < 100; ++k) {
    snprintf(line, sizeof line, "  f%-6d $%06X op=%02X sp=%04X\n", 7, 0x8000 + k, k < 99 ? 0xEA : 0xCB,
             0x1FF);
    expected += line;
  }
  // The step dump is followed by the edges. NOPs and a WAI transfer no control, so the run's entry
  // is the only one.
  expected += "[interp_edges] last 1 control transfers (of 1 recorded):\n";
  EXPECT_EXIT(
      {
        Asm a(0x8000);
        a.bytes.assign(99, 0xEA);
        a.b({0xCB});
        load(a);
        g_frame_counter = 7;
        interp_bridge_run_scheduled(&g_cpu, 0x008000);
        interp_recent_dump(512, nullptr);
        fflush(stderr);
        exit(0);
      },
      testing::ExitedWithCode(0), literal(expected));
}

// The first name and the 4095 from the loop fill the table's 4096 places, so the next new address
// gets the shared text. An address already in the table must still return the same pointer once it
// is full.
TEST(FloorNamesDeathTest, AFullNameTableNamesEveryFurtherRunAlike) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const char* first = floor_run_name(0x008000);
        bool distinct = true;
        for (u32 k = 1; k < 4096; ++k)
          distinct = strcmp(floor_run_name(0x010000 + k), "interp@(table full)") != 0 && distinct;
        const char* last = floor_run_name(0x020000);
        bool same = floor_run_name(0x008000) == first && strcmp(first, "interp@$008000") == 0;
        fprintf(stderr, "distinct=%d same=%d last=%s\n", distinct, same, last);
        exit(0);
      },
      testing::ExitedWithCode(0), "distinct=1 same=1 last=interp@\\(table full\\)");
}

TEST_F(FloorDiag, JumpIntoABadBankEndsTheProcessUnderTheTrap) {
  // The switch is set inside the child before its first run, because it is read only once per
  // process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The opcode is left open because the test puts no byte at $C01234. The three escaped bytes are
  // a dash in UTF-8, and the group before the last line lets other output stand in between.
  // Without the trap the child would end with 0 instead of 43.
  EXPECT_EXIT(
      {
        setenv("VANTOR_TRAP_BADPB", "1", 1);
        Asm a(0x8000);
        a.op_l(0x5C, 0xC01234);  // JML $C01234
        load(a);
        interp_bridge_run_scheduled(&g_cpu, 0x008000);
        exit(0);
      },
      testing::ExitedWithCode(43),
      "\\[trap-badpb\\] interp entered PB=\\$C0 at pc=\\$C01234 op=\\$[0-9A-F]{2} frame=0 "
      "sp=\\$01FF \xE2\x80\x94 corrupted control transfer\n"
      "\\[interp_trace\\] BAIL entry=\\$008000 total_steps=1\n"
      "(.|\n)*\\[interp_recent\\] last 2 interp steps");
}

// The pattern is anchored at both ends, so a single trace line on stderr would fail the test. The
// program's three one-byte instructions end at $8003.
TEST_F(FloorDiag, PcTraceOfZeroIsOff) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("VANTOR_INTERP_PCTRACE", "0", 1);
        Asm a(0x8000);
        a.b({0xEA, 0xEA, 0xCB});
        load(a);
        interp_bridge_run_scheduled(&g_cpu, 0x008000);
        fprintf(stderr, "ran to %06X\n", interp_bridge_resume_pc());
        exit(0);
      },
      testing::ExitedWithCode(0), "^ran to 008003\n$");
}

// With 2 as the value, the line showing the opcode appears for steps 0 and 2 only, while the lines
// before and after execution appear for step 1 as well. The cycles are those of one step: 2 for a
// NOP, 3 for the WAI.
TEST_F(FloorDiag, PcTraceEveryNthStep) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("VANTOR_INTERP_PCTRACE", "2", 1);
        Asm a(0x8000);
        a.b({0xEA, 0xEA, 0xCB});
        load(a);
        interp_bridge_run_scheduled(&g_cpu, 0x008000);
        exit(0);
      },
      testing::ExitedWithCode(0),
      "^\\[pctrace\\] step=0 pc=008000 op=EA\n"
      "\\[pctrace\\] step=0 pre-runOpcode pc=008000\n"
      "\\[pctrace\\] step=0 post-runOpcode cyc=2 pc=00:8001\n"
      "\\[pctrace\\] step=1 pre-runOpcode pc=008001\n"
      "\\[pctrace\\] step=1 post-runOpcode cyc=2 pc=00:8002\n"
      "\\[pctrace\\] step=2 pc=008002 op=CB\n"
      "\\[pctrace\\] step=2 pre-runOpcode pc=008002\n"
      "\\[pctrace\\] step=2 post-runOpcode cyc=3 pc=00:8003\n$");
}

}  // namespace
