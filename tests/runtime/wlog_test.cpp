/*
 * Checks the text of two guest write logs, one filtered by address range and one framed per call,
 * both steered by environment variables. A case sets the variables in a child process, loads a
 * small 65816 program, and stores either by running it or by calling the guest write functions
 * directly. The parent then judges the child's exit code and stderr and, in most cases, reads the
 * log file the child left. The variables must be set before the first store, and the child must
 * end through exit or a halt before the parent reads anything.
 */
#include "runtime/wlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "console/ppu.h"
#include "console/snes.h"
#include "runtime/floor.h"
#include "runtime/frame_runner.h"
#include "runtime/guest_bus.h"
#include "support/asm65816.h"
#include "support/runtime_fixture.h"
#include "support/death_test_dir.h"
#include "support/file_helpers.h"

// Both logs set themselves up once per process, so every case runs in a
// child process of its own.
namespace {

// Loads code at $8000 and prepares native mode with 8-bit registers.
void load_code(const Asm& code) {
  // The expected log lines rest on the state set here: S = $01FF puts the first push at $01FF, DB
  // = 0 sends STA $1E10 to bank 0, and D = 0 sends STA $10 to 00:0010. Native mode is needed too,
  // since REP #$20 cannot widen A in emulation mode.
  RomSpec spec;
  std::vector<u8> image = build_rom(spec);
  rom_put(image, spec, (u16)code.origin, code.bytes);
  ASSERT_NE(load_test_rom(image), nullptr);
  g_cpu.e = 0;
  g_cpu.m = g_cpu.x = 1;
  g_cpu.i = 1;
  g_cpu.D = 0;
  g_cpu.DB = 0;
  g_cpu.PB = 0;
  g_cpu.A = g_cpu.X = g_cpu.Y = 0;
  g_cpu.S = 0x1FF;
  interp_bridge_set_deadline(0);
  runtime_refresh_set(0, 0);
}

// The entry address becomes the name in the log: a store made in a subroutine at $8007 is still
// logged as interp@$008000. Programs end in WAI, and taking that wait afterwards lets one case
// make several runs in a row.
void run_at(u32 pc) {
  interp_bridge_run_scheduled(&g_cpu, pc);
  interp_bridge_take_wai();
}

// The members initialise in declaration order, and each needs the one before it: dir is made with
// tmp, log with dir. The threadsafe style runs the case again from its start in the child, so dir
// has to come out as the same folder in both processes.
struct WlogDeathTest : testing::Test {
  std::optional<TempDir> tmp;
  std::string dir = death_test_dir(tmp);
  std::string log = dir + "/w.log";
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  // Builds "lo:hi:path", so "1E00:1E7F" becomes "1E00:1E7F:" followed by the log's path. It must
  // be called inside the child's block, ahead of any store.
  void range(const char* lo_hi) { setenv("VANTOR_WLOG_ADDR", (std::string(lo_hi) + ":" + log).c_str(), 1); }
};

}  // namespace

// The range is held against the 16-bit offset alone, so banks $7E, $00 and $7F all match, while
// $1E80, one past the end, leaves no line. The frame counter of 3 shows up as f3.
TEST_F(WlogDeathTest, RangeLogsTheOffsetInEveryBank) {
  EXPECT_EXIT(
      {
        range("1E00:1E7F");
        Asm a(0x8000);
        a.op_b(0xA9, 0x11).op_l(0x8F, 0x7E1E10);  // LDA #$11; STA $7E1E10
        a.op_b(0xA9, 0x22).op_w(0x8D, 0x1E10);    // LDA #$22; STA $1E10 (bank 0)
        a.op_l(0x8F, 0x7E1E80).b({0xCB});         // STA $7E1E80 (outside); WAI
        load_code(a);
        g_frame_counter = 3;
        run_at(0x008000);
        guest_write16(&g_cpu, 0x7F, 0x1E20, 0xBEEF);  // outside any run
        exit(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(file_or_empty(log),
            "f3      7E:1E10=11 w1 interp@$008000\n"
            "f3      00:1E10=22 w1 interp@$008000\n"
            "f3      7F:1E20=BEEF w2 (none)\n");
}

// The range covers every offset, so a second line for the high byte, at 7E:0000 or 00:2000, would
// show up in the comparison.
TEST_F(WlogDeathTest, WordStraddlingIntoBytesIsLoggedOnce) {
  EXPECT_EXIT(
      {
        range("0000:FFFF");
        Asm a(0x8000);
        a.b({0xCB});
        load_code(a);
        guest_write16(&g_cpu, 0x7E, 0xFFFF, 0x1234);  // the high byte wraps within the bank
        guest_write16(&g_cpu, 0x00, 0x1FFF, 0x5678);  // the high byte is I/O
        exit(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(file_or_empty(log),
            "f0      7E:FFFF=1234 w2 (none)\n"
            "f0      00:1FFF=5678 w2 (none)\n");
}

// The cap "0xA" is ten. The loop's values 0 to 9 use it up without reaching the halt value $80, so
// exit code 0 shows that the 11th write did not halt.
TEST_F(WlogDeathTest, PastTheCapWritesAreCountedButNeitherLoggedNorHalted) {
  EXPECT_EXIT(
      {
        range("1E00:1E7F");
        setenv("VANTOR_WLOG_ADDR_CAP", "0xA", 1);
        setenv("VANTOR_WLOG_ADDR_HALT", "1E72:80", 1);
        Asm a(0x8000);
        a.b({0xCB});
        load_code(a);
        for (int k = 0; k < 10; ++k) guest_write8(&g_cpu, 0x7E, 0x1E72, (u8)k);
        guest_write8(&g_cpu, 0x7E, 0x1E72, 0x80);  // the 11th: no line, no halt
        exit(0);
      },
      testing::ExitedWithCode(0), "");
  std::string text = file_or_empty(log);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10);
  EXPECT_EQ(text.find("=80 "), std::string::npos);
}

// The setting is a work-RAM offset and a value, both in hex. The stores go through bank 0, whose
// low 8 KB mirrors work RAM. The second STA sits at $8007 because LDA # takes two bytes and STA
// absolute three: 2 + 3 + 2 = 7.
TEST_F(WlogDeathTest, HaltEndsTheProcessAtTheThreshold) {
  EXPECT_EXIT(
      {
        range("1E00:1E7F");
        setenv("VANTOR_WLOG_ADDR_HALT", "1E72:80", 1);
        Asm a(0x8000);
        a.op_b(0xA9, 0x7F).op_w(0x8D, 0x1E72);  // below the threshold: goes on
        a.op_b(0xA9, 0x80).op_w(0x8D, 0x1E72);  // at $8007: halts
        a.b({0xCB});
        load_code(a);
        run_at(0x008000);
        exit(0);
      },
      testing::ExitedWithCode(42),
      "^\\[wlog_addr\\] HALT: write of 80 to g_ram\\[1E72\\] at frame=0 func=interp@\\$008000 "
      "IPC=008007 -- exiting for post-mortem\n"
      "\\[interp_recent\\] last 4 interp steps \\(of 4 total\\):\n");
  // The halting write reaches the file before the process ends.
  EXPECT_EQ(file_or_empty(log),
            "f0      00:1E72=7F w1 interp@$008000\n"
            "f0      00:1E72=80 w1 interp@$008000\n");
}

// $8000 stored at $1E71 puts $00 there and $80 on $1E72, and the message names that byte, not the
// word. No program has run, hence "(none)" and an IPC of zero.
TEST_F(WlogDeathTest, WordWhoseHighByteLandsOnTheWatchedByteHalts) {
  EXPECT_EXIT(
      {
        range("1E00:1E7F");
        setenv("VANTOR_WLOG_ADDR_HALT", "1E72:80", 1);
        Asm a(0x8000);
        a.b({0xCB});
        load_code(a);
        guest_write16(&g_cpu, 0x7E, 0x1E70, 0x8080);  // neither byte on $1E72
        guest_write16(&g_cpu, 0x7E, 0x1E71, 0x8000);
        exit(0);
      },
      testing::ExitedWithCode(42),
      "^\\[wlog_addr\\] HALT: write of 80 to g_ram\\[1E72\\] at frame=0 func=\\(none\\) "
      "IPC=000000 -- exiting for post-mortem\n");
}

// A value too big for a byte, a value that is not hex, and an offset just past the 128 KB of work
// RAM (last offset $1FFFF).
TEST_F(WlogDeathTest, MalformedHaltsNeverHalt) {
  for (const char* halt : {"1E72:100", "1E72:zz", "20000:01"}) {
    EXPECT_EXIT(
        {
          range("0000:FFFF");
          setenv("VANTOR_WLOG_ADDR_HALT", halt, 1);
          Asm a(0x8000);
          a.b({0xCB});
          load_code(a);
          guest_write8(&g_cpu, 0x7E, 0x1E72, 0xFF);
          guest_write8(&g_cpu, 0x7F, 0x0000, 0xFF);
          exit(0);
        },
        testing::ExitedWithCode(0), "")
        << halt;
  }
}

// The range leaves out the stores to $2181-$2183 and $43xx that set up the transfers, so only the
// bytes that land in work RAM match it.
TEST_F(WlogDeathTest, ConsoleWritesCarryTheirOrigin) {
  EXPECT_EXIT(
      {
        range("1E00:1E7F");
        Asm a(0x8000);
        // The work-RAM port: address $001E30, then one byte through $2180.
        a.op_b(0xA9, 0x30).op_w(0x8D, 0x2181).op_b(0xA9, 0x1E).op_w(0x8D, 0x2182).op_w(0x9C, 0x2183);
        a.op_b(0xA9, 0xAB).op_w(0x8D, 0x2180);
        // One byte by DMA from $2134 into $7E:1E40.
        a.op_b(0xA9, 0x80).op_w(0x8D, 0x4300).op_b(0xA9, 0x34).op_w(0x8D, 0x4301);
        a.op_b(0xA9, 0x40).op_w(0x8D, 0x4302).op_b(0xA9, 0x1E).op_w(0x8D, 0x4303);
        a.op_b(0xA9, 0x7E).op_w(0x8D, 0x4304).op_b(0xA9, 0x01).op_w(0x8D, 0x4305);
        a.op_w(0x9C, 0x4306).op_b(0xA9, 0x01).op_w(0x8D, 0x420B);
        a.b({0xCB});
        load_code(a);
        run_at(0x008000);
        exit(0);
      },
      testing::ExitedWithCode(0), "");
  std::string text = file_or_empty(log);
  EXPECT_NE(text.find("f0      7E:1E30=AB w1 interp@$008000 via=wmdata\n"), std::string::npos) << text;
  size_t dma = text.find("f0      7E:1E40=");
  ASSERT_NE(dma, std::string::npos) << text;
  const std::string tail = " w1 interp@$008000 via=snes_write\n";
  // The prefix found above is 16 characters and the value two hex digits, so the tail starts at
  // 18. The value itself is skipped, as the case does not fix what $2134 returns.
  EXPECT_EQ(text.compare(dma + 18, tail.size(), tail), 0) << text;
}

// The stderr pattern is anchored at both ends: the picture unit's address, flip and latch fields
// must come out as they were set, and the open bus must still hold the written $5A, whether or not
// the state is logged.
TEST_F(WlogDeathTest, RegisterStateIsPeekedWithoutSideEffects) {
  struct Case {
    u16 d;
    bool state;
  } cases[] = {{0x2100, true}, {0x0000, true}, {0x2100, false}};
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          range("1E00:1E7F");
          if (c.state) setenv("VANTOR_WLOG_STATE", "1", 1);
          Asm a(0x8000);
          a.b({0xCB});
          load_code(a);
          Ppu* ppu = g_snes->ppu;
          ppu->oam_addr = 5;
          ppu->oam_second = 0;
          ppu->vram_addr = 0x1234;
          ppu->hcounter_flip = ppu->vcounter_flip = 1;
          ppu->counters_latched = 1;
          g_cpu.D = c.d;
          g_cpu.A = 0x5A;
          guest_write8(&g_cpu, 0x7E, 0x1E10, 0x5A);
          fprintf(stderr, "oam=%u/%u vram=%04X flips=%u/%u latched=%u bus=%02X\n", ppu->oam_addr,
                  ppu->oam_second, ppu->vram_addr, ppu->hcounter_flip, ppu->vcounter_flip,
                  ppu->counters_latched, g_cpu.open_bus);
          exit(0);
        },
        testing::ExitedWithCode(0), "^oam=5/0 vram=1234 flips=1/1 latched=1 bus=5A\n$")
        << std::hex << c.d;
    // The child for a later case passes through this loop again, skipping the earlier
    // EXPECT_EXITs. The checks below belong to the parent, which has a finished log to read.
    if (in_death_test_child()) continue;
    std::string line = file_or_empty(log);
    char suffix[96];
    snprintf(suffix, sizeof suffix, " A=005A X=0000 Y=0000 S=01FF D=%04X DB=00 M=1 Xf=1 IPC=000000 p34=", c.d);
    // The last case repeats the first one's D with the state off, so a line left over from the
    // first child would fail here: each process has to start the log afresh.
    EXPECT_EQ(line.find(suffix) != std::string::npos, c.state) << line;
    EXPECT_EQ(line.rfind("f0      7E:1E10=5A w1 (none)", 0), 0u) << line;
  }
}

// The run at $8000 writes nothing and takes no call number. A CALL line shows the registers at
// entry, not at the first write: call 0 has A=0000 although LDA #1 came before its store, and call
// 1 starts with the 1 that call 0 left.
TEST_F(WlogDeathTest, PerCallCaptureFramesTheFirstCallsThatWrite) {
  EXPECT_EXIT(
      {
        setenv("VANTOR_WLOG", log.c_str(), 1);
        setenv("VANTOR_WLOG_FUNC_PREFIX", "interp@$00", 1);
        setenv("VANTOR_WLOG_MAXCALLS", "2", 1);
        Asm a(0x8000);
        a.b({0xEA, 0xCB});  // $8000: no write
        a.bytes.resize(0x10, 0xEA);
        a.op_b(0xA9, 0x01).op_b(0x85, 0x10).b({0xCB});  // $8010: LDA #1; STA $10; WAI
        a.bytes.resize(0x20, 0xEA);
        a.op_b(0xA9, 0x02).op_b(0x85, 0x11).b({0xCB});  // $8020
        a.bytes.resize(0x30, 0xEA);
        a.op_b(0xA9, 0x03).op_b(0x85, 0x12).b({0xCB});  // $8030: past the maximum
        load_code(a);
        for (u32 pc : {0x008000u, 0x008010u, 0x008020u, 0x008030u}) run_at(pc);
        exit(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(file_or_empty(log),
            "# CALL 0 interp@$008010 A=0000 X=0000 Y=0000 M=1 Xf=1 DB=00 PB=00\n"
            "00:0010=01 w1\n"
            "# EXIT 0 A=0001 X=0000 Y=0000 M=1 Xf=1 DB=00\n"
            "# CALL 1 interp@$008020 A=0001 X=0000 Y=0000 M=1 Xf=1 DB=00 PB=00\n"
            "00:0011=02 w1\n"
            "# EXIT 1 A=0002 X=0000 Y=0000 M=1 Xf=1 DB=00\n");
}

// cap_first is never popped, so its EXIT line can only come from the reset, and it must stand
// before CALL 1.
TEST_F(WlogDeathTest, StackResetEndsAnOpenCapture) {
  EXPECT_EXIT(
      {
        setenv("VANTOR_WLOG", log.c_str(), 1);
        setenv("VANTOR_WLOG_FUNC_PREFIX", "cap_", 1);
        Asm a(0x8000);
        a.b({0xCB});
        load_code(a);
        recomp_stack_push("cap_first");
        guest_write8(&g_cpu, 0x7E, 0x0100, 0x01);
        recomp_stack_reset();
        recomp_stack_push("cap_second");
        guest_write8(&g_cpu, 0x7E, 0x0101, 0x02);
        recomp_stack_pop();
        exit(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(file_or_empty(log),
            "# CALL 0 cap_first A=0000 X=0000 Y=0000 M=1 Xf=1 DB=00 PB=00\n"
            "7E:0100=01 w1\n"
            "# EXIT 0 A=0000 X=0000 Y=0000 M=1 Xf=1 DB=00\n"
            "# CALL 1 cap_second A=0000 X=0000 Y=0000 M=1 Xf=1 DB=00 PB=00\n"
            "7E:0101=02 w1\n"
            "# EXIT 1 A=0000 X=0000 Y=0000 M=1 Xf=1 DB=00\n");
}

// The core tests the logs once per store and builds its common case
// without the note: pushes, word stores to work RAM and to the picture
// unit's ports must still be logged, each once.
TEST_F(WlogDeathTest, CoreStoresOfEveryKindAreLogged) {
  // PHA uses $01FF. JSR at $8003 then pushes $8005, the address of its own last byte, high byte
  // first: $80 at $01FE, $05 at $01FD. The subroutine ends in WAI and never returns, so nothing is
  // pulled.
  EXPECT_EXIT(
      {
        range("01F0:2117");
        Asm a(0x8000);
        a.op_b(0xA9, 0x33).b({0x48});                       // LDA #$33; PHA ($01FF)
        a.op_w(0x20, 0x8007).b({0xCB});                     // JSR $8007 ($01FE-$01FD); WAI
        a.op_b(0xC2, 0x20).op_w(0xA9, 0x1234);              // $8007: REP #$20; LDA #$1234
        a.op_w(0x8D, 0x01F0).op_w(0x8D, 0x2116).b({0xCB});  // STA $01F0; STA $2116; WAI
        load_code(a);
        run_at(0x008000);
        exit(0);
      },
      testing::ExitedWithCode(0), "");
  // Unlike guest_write16, which logs a work-RAM word as one w2 line, the core's word store gives
  // two w1 lines, low byte first. The word to $2116 stays a single w2 line.
  EXPECT_EQ(file_or_empty(log),
            "f0      00:01FF=33 w1 interp@$008000\n"
            "f0      00:01FE=80 w1 interp@$008000\n"
            "f0      00:01FD=05 w1 interp@$008000\n"
            "f0      00:01F0=34 w1 interp@$008000\n"  // a work-RAM word is its two bytes
            "f0      00:01F1=12 w1 interp@$008000\n"
            "f0      00:2116=1234 w2 interp@$008000\n");
}
