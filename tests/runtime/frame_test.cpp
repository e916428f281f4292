#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "console/apu.h"
#include "console/apu_sched.h"
#include "console/cart.h"
#include "console/dma.h"
#include "console/dsp.h"
#include "console/input.h"
#include "console/ppu.h"
#include "console/snes.h"
#include "runtime/coverage.h"
#include "runtime/digest.h"
#include "runtime/floor.h"
#include "runtime/frame_driver.h"
#include "runtime/frame_runner.h"
#include "runtime/registry.h"
#include "support/asm65816.h"
#include "support/child_process.h"
#include "support/runtime_fixture.h"
#include "support/temp_dir.h"

namespace {

constexpr u32 kPadB = 1u << 0, kPadUp = 1u << 4, kPadDown = 1u << 5, kPadA = 1u << 8;

// A LoROM title with battery RAM: its reset code counts its own runs in
// battery RAM, sets a red backdrop, and enables NMI and the automatic joypad
// read, then waits in WAI. The NMI handler counts NMIs at $10 and copies the
// joypad registers $4218/$4219 to $12/$13.
std::vector<u8> nmi_counter_rom(bool emulation_mode) {
  RomSpec spec;
  spec.cart_type = 0x02;
  spec.ram_size = 1;
  Asm a(0x8000);
  a.b({0x78});                                  // SEI
  if (!emulation_mode) a.b({0x18, 0xFB});       // CLC; XCE
  a.b({0xE2, 0x30});                            // SEP #$30
  a.b({0xA2, 0xFF, 0x9A});                      // LDX #$FF; TXS
  a.op_l(0xAF, 0x700000).b({0x1A}).op_l(0x8F, 0x700000);  // INC the run count
  a.b({0x64, 0x10});                            // STZ $10
  a.op_w(0x9C, 0x2121).b({0xA9, 0x1F}).op_w(0x8D, 0x2122).op_w(0x9C, 0x2122);  // colour 0 = red
  a.b({0xA9, 0x0F}).op_w(0x8D, 0x2100);         // display on, full brightness
  a.b({0xA9, 0x81}).op_w(0x8D, 0x4200);         // NMI and auto-joypad
  const u32 loop = a.here();
  a.b({0xCB}).branch(0x80, loop);               // WAI; BRA
  const u32 nmi = a.here();
  const u32 wait = a.here();
  a.op_w(0xAD, 0x4212).b({0x29, 0x01}).branch(0xD0, wait);  // until the joypad read is done
  a.b({0xE6, 0x10});                            // INC $10
  a.op_w(0xAD, 0x4218).b({0x85, 0x12}).op_w(0xAD, 0x4219).b({0x85, 0x13});
  a.b({0x40});                                  // RTI
  std::vector<u8> image = build_rom(spec);
  rom_put(image, spec, 0x8000, a.bytes);
  rom_put(image, spec, 0xFFEA, {(u8)nmi, (u8)(nmi >> 8)});
  return image;
}

struct Frames : testing::Test {
  std::vector<u32> pixels = std::vector<u32>((size_t)kPpuLineEntries * 224);
  void start(bool emulation_mode = false) {
    ASSERT_NE(load_test_rom(nmi_counter_rom(emulation_mode)), nullptr);
    ppu_begin_drawing(g_ppu, pixels.data(), kPpuLineEntries * 4, 0);
  }
  void run(int frames, u32 input) {
    for (int k = 0; k < frames; ++k) runtime_run_frame(input);
  }
};

}  // namespace

TEST_F(Frames, NmiCountJoypadAndBackdrop) {
  start();
  const u32 frame_before = g_frame_counter;
  run(60, kPadB | kPadUp | kPadDown | kPadA);
  EXPECT_EQ(g_frame_counter - frame_before, 60u);
  EXPECT_EQ(g_wram[0x10], 59);  // no NMI on the first frame
  // Up and Down cancel; B and A arrive in the joypad word's bits 15 and 7.
  EXPECT_EQ(g_wram[0x13], 0x80);
  EXPECT_EQ(g_wram[0x12], 0x80);
  EXPECT_EQ(g_sram[0], 1);

  game_render_frame();
  EXPECT_EQ(pixels[100 * kPpuLineEntries + g_ppu->extra_left + 128] & 0xFFFFFF, 0xFF0000u);
}

TEST_F(Frames, EachFrameEndsAtLine225) {
  start();
  run(3, 0);
  EXPECT_EQ(g_snes->line, 225);
  EXPECT_EQ(g_snes->dot, 0);
  EXPECT_EQ(g_snes->master, g_cpu.master_cycles);
  const u64 before = g_cpu.master_cycles;
  run(1, 0);
  EXPECT_EQ(g_cpu.master_cycles - before, (u64)kMasterPerFrame);
}

namespace {

// Start-up as many programs do it: three general DMAs of 64 KiB each (about
// 1.5 frames apiece) to VRAM from a fixed ROM byte, one $420B write each, the
// count of finished ones at $20, then an endless loop.
std::vector<u8> long_dma_rom() {
  RomSpec spec;
  Asm a(0x8000);
  a.b({0x78, 0x18, 0xFB, 0xC2, 0x10, 0xE2, 0x20});  // SEI; CLC; XCE; REP #$10; SEP #$20
  a.b({0xA9, 0x80}).op_w(0x8D, 0x2100);             // forced blank
  a.b({0x64, 0x20});                                 // STZ $20
  a.b({0xA9, 0x09}).op_w(0x8D, 0x4300);             // fixed source, mode 1
  a.b({0xA9, 0x18}).op_w(0x8D, 0x4301);             // to $2118/$2119
  a.b({0xA2, 0x00, 0x80}).op_w(0x8E, 0x4302);       // from $00:8000
  a.b({0xA9, 0x00}).op_w(0x8D, 0x4304);
  for (int k = 0; k < 3; ++k) {
    a.b({0xA2, 0x00, 0x00}).op_w(0x8E, 0x4305);     // 65,536 bytes
    a.b({0xA9, 0x01}).op_w(0x8D, 0x420B);           // go
    a.b({0xE6, 0x20});                               // INC $20
  }
  a.branch(0x80, a.here());
  std::vector<u8> image = build_rom(spec);
  rom_put(image, spec, 0x8000, a.bytes);
  return image;
}

}  // namespace

TEST(LongDma, FramesKeepTheirLengthAndTheirSoundWhileTheCpuIsHalted) {
  // Done DMAs after each frame: the first frame (line 0 to 225) ends inside
  // the first transfer, and each frame end cuts the transfer in progress.
  const u8 done_after[] = {0, 1, 1, 2, 3, 3, 3};
  for (const bool audio_clock : {false, true}) {
    SCOPED_TRACE(audio_clock ? "audio-clock mode" : "frame mode");
    const ApuSchedule saved = g_apu_sched;
    g_apu_sched = ApuSchedule{};
    if (audio_clock) audio_clock_mode_enable();
    ASSERT_NE(load_test_rom(long_dma_rom()), nullptr);
    u64 first_end = 0;
    u32 first_ring = 0;
    for (size_t k = 0; k < sizeof done_after; ++k) {
      SCOPED_TRACE(k + 1);
      runtime_run_frame(0);
      // Each frame ends at line 225, past it by no more than the instruction
      // that crossed it (here the $420B write itself).
      EXPECT_EQ(g_snes->line, 225);
      EXPECT_LT(g_snes->dot, 100);
      EXPECT_EQ(g_wram[0x20], done_after[k]);
      const u32 ring = dsp_ring_write_pos(g_snes->apu->dsp);
      if (k == 0) {  // the first frame starts at line 0
        first_end = g_cpu.master_cycles;
        first_ring = ring;
        continue;
      }
      const u64 since = g_cpu.master_cycles - first_end;
      EXPECT_GE(since + 100, k * (u64)kMasterPerFrame);
      EXPECT_LE(since, k * (u64)kMasterPerFrame + 100);
      EXPECT_NEAR((f64)(ring - first_ring), k * 534.0, 1.0);
    }
    g_apu_sched = saved;
  }
}

namespace {

// NMI on, then one $420B write of two fixed-source transfers of $FFF0 bytes
// each (close to three frames), then an endless loop. The NMI handler counts
// its runs at $42 and, on its first, copies channel 1's count ($4315/$4316)
// to $40/$41: 0 once the transfer's last byte has moved.
std::vector<u8> nmi_during_dma_rom() {
  RomSpec spec;
  Asm a(0x8000);
  a.b({0x78, 0x18, 0xFB, 0xC2, 0x10, 0xE2, 0x20});  // SEI; CLC; XCE; REP #$10; SEP #$20
  a.b({0xA9, 0x80}).op_w(0x8D, 0x2100);             // forced blank
  a.b({0x64, 0x42});                                 // STZ $42
  for (u16 base : {0x4300, 0x4310}) {
    a.b({0xA9, 0x09}).op_w(0x8D, base);               // fixed source, mode 1
    a.b({0xA9, 0x18}).op_w(0x8D, base + 1);           // to $2118/$2119
    a.b({0xA2, 0x00, 0x80}).op_w(0x8E, base + 2);     // from $00:8000
    a.op_w(0x9C, base + 4);
    a.b({0xA2, 0xF0, 0xFF}).op_w(0x8E, base + 5);     // $FFF0 bytes
  }
  a.b({0xA9, 0x80}).op_w(0x8D, 0x4200);             // NMI on
  a.b({0xA9, 0x03}).op_w(0x8D, 0x420B);             // go
  a.branch(0x80, a.here());
  const u32 nmi = a.here();
  a.b({0xA5, 0x42});                                 // LDA $42
  const u32 skip_at = a.here();
  a.b({0xD0, 0x00});                                 // BNE done (patched)
  a.op_w(0xAD, 0x4315).b({0x85, 0x40}).op_w(0xAD, 0x4316).b({0x85, 0x41});
  const u32 done = a.here();
  a.b({0xE6, 0x42, 0x40});                           // INC $42; RTI
  a.bytes[skip_at - 0x8000 + 1] = (u8)(done - skip_at - 2);
  std::vector<u8> image = build_rom(spec);
  rom_put(image, spec, 0x8000, a.bytes);
  rom_put(image, spec, 0xFFEA, {(u8)nmi, (u8)(nmi >> 8)});
  return image;
}

}  // namespace

TEST(LongDma, NmiWaitsForTheTransfersLastByte) {
  ASSERT_NE(load_test_rom(nmi_during_dma_rom()), nullptr);
  // Frames 2 and 3 are halted throughout: their NMIs are held; the fourth
  // frame's comes once the rest of the halt has passed.
  for (int k = 0; k < 3; ++k) runtime_run_frame(0);
  EXPECT_EQ(g_wram[0x42], 0);
  for (int k = 0; k < 3; ++k) runtime_run_frame(0);
  EXPECT_GE(g_wram[0x42], 1);
  EXPECT_EQ(g_wram[0x40] | g_wram[0x41] << 8, 0) << "the first NMI ran inside the transfer";
}

namespace {

// A white backdrop whose brightness an HDMA table on channel 1 sets on every
// line (15, then 8, then 4 from line 128). Each frame, some twenty lines into
// the picture, one $420B write starts general DMA on the channels in
// `general`: channel 0 sends two bytes to CGRAM, and channel 1, when asked,
// sends 16 bytes of its table start to $2100. The NMI handler programs both
// channels again for the next frame.
std::vector<u8> hdma_channel_dma_rom(u8 general) {
  RomSpec spec;
  Asm a(0x8000);
  a.b({0x78, 0x18, 0xFB, 0xC2, 0x10, 0xE2, 0x20});  // SEI; CLC; XCE; REP #$10; SEP #$20
  a.op_w(0x9C, 0x2121).b({0xA9, 0xFF}).op_w(0x8D, 0x2122).b({0xA9, 0x7F}).op_w(0x8D, 0x2122);
  a.b({0xA9, 0x0F}).op_w(0x8D, 0x2100);
  const u32 call_setup = a.here();
  a.op_w(0x20, 0x0000);                              // JSR setup (patched below)
  a.b({0xA9, 0x02}).op_w(0x8D, 0x420C);             // HDMA on channel 1
  a.b({0xA9, 0x80}).op_w(0x8D, 0x4200);             // NMI on
  const u32 loop = a.here();
  a.b({0xCB});                                       // WAI: the NMI at line 225
  const u32 vblank = a.here();
  a.op_w(0xAD, 0x4212).branch(0x30, vblank);        // until vertical blank ends
  a.b({0xA2, 0x00, 0x04});                           // LDX #$0400
  const u32 spin = a.here();
  a.b({0xCA}).branch(0xD0, spin);                    // DEX; BNE: some twenty lines
  a.b({0xA9, general}).op_w(0x8D, 0x420B);
  a.branch(0x80, loop);
  const u32 nmi = a.here();
  a.b({0x48, 0xDA});                                 // PHA; PHX
  const u32 call_again = a.here();
  a.op_w(0x20, 0x0000);                              // JSR setup
  a.b({0xFA, 0x68, 0x40});                           // PLX; PLA; RTI
  const u32 setup = a.here();
  a.op_w(0x9C, 0x4310).op_w(0x9C, 0x4311);          // channel 1: direct, mode 0, to $2100
  a.b({0xA2, 0x00, 0x90}).op_w(0x8E, 0x4312).op_w(0x9C, 0x4314);  // table at $00:9000
  a.b({0xA2, 0x10, 0x00}).op_w(0x8E, 0x4315);       // 16 bytes for a general DMA
  a.op_w(0x9C, 0x4300).b({0xA9, 0x22}).op_w(0x8D, 0x4301);  // channel 0: mode 0 to $2122
  a.b({0xA2, 0x00, 0x92}).op_w(0x8E, 0x4302).op_w(0x9C, 0x4304);
  a.b({0xA2, 0x02, 0x00}).op_w(0x8E, 0x4305);
  a.b({0x60});                                       // RTS
  a.bytes[call_setup - 0x8000 + 1] = (u8)setup;
  a.bytes[call_setup - 0x8000 + 2] = (u8)(setup >> 8);
  a.bytes[call_again - 0x8000 + 1] = (u8)setup;
  a.bytes[call_again - 0x8000 + 2] = (u8)(setup >> 8);

  std::vector<u8> table;
  for (u8 brightness : {0x0F, 0x08, 0x04}) {
    table.push_back(0x80 | 64);  // 64 lines, a byte each
    table.insert(table.end(), 64, brightness);
  }
  table.push_back(0x00);
  std::vector<u8> image = build_rom(spec);
  rom_put(image, spec, 0x8000, a.bytes);
  rom_put(image, spec, 0x9000, table);
  rom_put(image, spec, 0xFFEA, {(u8)nmi, (u8)(nmi >> 8)});
  return image;
}

}  // namespace

TEST(HdmaChannelDma, GeneralDmaOnTheHdmaChannelLeavesItsTableRunning) {
  struct Run {
    std::vector<u32> pixels = std::vector<u32>((size_t)kPpuLineEntries * 224);
    DmaChannel channel1{};
  };
  auto run = [](u8 general) {
    Run r;
    EXPECT_NE(load_test_rom(hdma_channel_dma_rom(general)), nullptr);
    ppu_begin_drawing(g_ppu, r.pixels.data(), kPpuLineEntries * 4, 0);
    for (int k = 0; k < 4; ++k) {
      runtime_run_frame(0);
      game_render_frame();
    }
    r.channel1 = g_snes->dma->channels[1];
    return r;
  };
  const Run alone = run(0x01);   // general DMA on channel 0 only
  const Run shared = run(0x03);  // and on the HDMA channel
  const auto at = [](const Run& r, int line) {
    return r.pixels[(size_t)line * kPpuLineEntries + g_ppu->extra_left + 128] & 0xFFFFFF;
  };
  // The table runs: three brightness bands.
  EXPECT_NE(at(alone, 40), at(alone, 100));
  EXPECT_NE(at(alone, 100), at(alone, 200));
  EXPECT_EQ(alone.pixels, shared.pixels);
  EXPECT_EQ(shared.channel1.table_address, alone.channel1.table_address);
  EXPECT_EQ(shared.channel1.line_counter, alone.channel1.line_counter);
  // One set of registers: the general transfer moved the channel's address
  // and count, which the next NMI programs again.
  EXPECT_EQ(alone.channel1.a_address, 0x9000);
  EXPECT_EQ(alone.channel1.size, 0x0010);
  EXPECT_EQ(shared.channel1.a_address, 0x9010);
  EXPECT_EQ(shared.channel1.size, 0x0000);
}

TEST_F(Frames, ResetRestartsAtTheResetVectorAndKeepsBatteryRamOnRequest) {
  start();
  run(10, 0);
  ASSERT_EQ(g_sram[0], 1);
  const u64 loads = runtime_state_load_count();
  runtime_reset(1);
  EXPECT_EQ(runtime_state_load_count(), loads + 1);
  EXPECT_EQ(g_frame_counter, 0u);
  EXPECT_EQ(game_resume_pc(), 0u);
  run(10, 0);
  EXPECT_EQ(g_sram[0], 2);  // the reset code ran again over the kept battery RAM
  EXPECT_EQ(g_wram[0x10], 9);

  runtime_reset(0);
  EXPECT_EQ(g_sram[0], 0);
  run(1, 0);
  EXPECT_EQ(g_sram[0], 1);
}

namespace {

// A stand-in sound player that counts its reset operation's calls.
struct CountingPlayer {
  AudioPlayer player;
  int resets = 0;
  f64 last = 0;
};
CountingPlayer g_counting;
void counting_reset(AudioPlayer* p, f64 position) {
  CountingPlayer* c = reinterpret_cast<CountingPlayer*>(p);
  c->resets++;
  c->last = position;
}
const AudioPlayerOps kCountingOps = {{nullptr, nullptr}, counting_reset};

}  // namespace

TEST_F(Frames, EveryResetTellsTheAudioPlayerWithMinusOne) {
  start();
  g_counting = {{&kCountingOps}};
  runtime_set_audio_player(&g_counting.player);
  run(2, 0);
  EXPECT_EQ(g_counting.resets, 0);  // frames alone call nothing
  runtime_reset(1);
  runtime_reset(0);
  EXPECT_EQ(g_counting.resets, 2);
  EXPECT_EQ(g_counting.last, -1.0);
  // A player without the operation, and no player, are passed over.
  const AudioPlayerOps no_reset = {{nullptr, nullptr}, nullptr};
  AudioPlayer bare = {&no_reset};
  runtime_set_audio_player(&bare);
  runtime_reset(1);
  runtime_set_audio_player(nullptr);
  runtime_reset(1);
  EXPECT_EQ(g_counting.resets, 2);
}

TEST_F(Frames, EmulationModeNmiRoundTripKeepsTheStack) {
  start(true);
  run(2, 0);
  ASSERT_EQ(g_cpu.e, 1);
  const u16 s = g_cpu.S;
  run(20, 0);
  EXPECT_EQ(g_wram[0x10], 21);
  EXPECT_EQ(g_cpu.S, s);
  EXPECT_EQ(g_cpu.S, 0x01FF);
}

TEST_F(Frames, InputFilterCanSkipTheWholeFrame) {
  start();
  static bool allow;
  static GameInfo filtered;
  filtered = *test_game_info();
  filtered.input_filter = [](u32* input) {
    *input |= kPadA;
    return allow;
  };
  g_game_info = &filtered;
  allow = false;
  const u32 frames = g_frame_counter;
  const u64 clock = g_cpu.master_cycles;
  runtime_run_frame(0);
  EXPECT_EQ(g_frame_counter, frames);
  EXPECT_EQ(g_cpu.master_cycles, clock);
  allow = true;
  run(5, 0);
  EXPECT_EQ(g_wram[0x12], 0x80);  // the filter's A press reached the pad
  g_game_info = test_game_info();
}

// A speculative frame runs the guest with the sound unit's output held back,
// and clearing the flag gives the output back.
TEST_F(Frames, SpeculativeFramesRunWithTheSoundOutputSilenced) {
  start();
  run(2, 0);
  Apu* apu = g_snes->apu;
  Dsp* dsp = apu->dsp;
  dsp_consume_samples(dsp, dsp_samples_available(dsp));  // room in the ring, as a player keeps it
  runtime_set_speculative(1);
  EXPECT_EQ(g_speculative_frame, 1);
  const u32 frames = g_frame_counter;
  const u8 nmis = g_wram[0x10];
  run(1, 0);
  EXPECT_EQ(g_frame_counter, frames + 1);
  EXPECT_EQ(g_wram[0x10], (u8)(nmis + 1));  // the guest ran
  const u32 ring = dsp_ring_write_pos(dsp);
  apu_run_cycles(apu, 32 * 64);  // 64 output samples' worth
  EXPECT_EQ(dsp_ring_write_pos(dsp), ring);
  runtime_set_speculative(0);
  EXPECT_EQ(g_speculative_frame, 0);
  apu_run_cycles(apu, 32 * 64);
  EXPECT_GE(dsp_ring_write_pos(dsp) - ring, 63u);
}

// The multitap setting and the trace files are read on the first frame of a
// process. The tests below start this program afresh with their settings,
// running only this: three frames of the NMI program, then the seat count.
TEST_F(Frames, ThreeFramesOfAFreshProcess) {
  start();
  run(3, 0);
  printf("seats %d\n", input_pad_count());
  fflush(stdout);
}

static ChildRun run_fresh_frames(const std::string& folder, const std::vector<std::pair<const char*, std::string>>& env) {
  static char self[4096];
  if (!self[0] && readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return ChildRun{};
  return run_in_child(folder, [&] {
    for (const auto& [name, value] : env) setenv(name, value.c_str(), 1);
    char filter[] = "--gtest_filter=Frames.ThreeFramesOfAFreshProcess";
    char* argv[] = {self, filter, nullptr};
    execv(self, argv);
    return 127;
  });
}

TEST(FrameRunnerSettings, MultitapPorts) {
  struct Case {
    const char* value;
    const char* line;
  } cases[] = {
      {"both", "vantor: multitap port1=1 port2=1 (8 seats)\n"},
      {"8", "vantor: multitap port1=1 port2=1 (8 seats)\n"},
      {"port1", "vantor: multitap port1=1 port2=0 (5 seats)\n"},
      {"2", "vantor: multitap port1=0 port2=1 (5 seats)\n"},
      {"off", "vantor: multitap port1=0 port2=0 (2 seats)\n"},
      {"three", "SNES_MULTITAP=three not understood (expected port1, port2, both, or off)"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ChildRun run = run_fresh_frames(dir.path(), {{"SNES_MULTITAP", c.value}});
    EXPECT_EQ(run.exit_code(), 0) << run.out;
    EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
  }
  ChildRun unset = run_fresh_frames(dir.path(), {});
  EXPECT_EQ(unset.out.find("multitap"), std::string::npos) << unset.out;
  EXPECT_NE(unset.out.find("seats 2\n"), std::string::npos) << unset.out;
}

// Each trace file starts with every byte at frame 1 and then holds one line
// per byte that changed, with its old value; the sound output file holds
// 4-byte stereo frames from the second frame on.
TEST(FrameRunnerSettings, TraceFiles) {
  TempDir dir;
  const std::string wram = dir.path() + "/wram.jsonl", regs = dir.path() + "/dspregs.jsonl";
  const std::string out = dir.path() + "/dsp.raw";
  ChildRun run = run_fresh_frames(dir.path(), {{"VANTOR_WRAM_TRACE_FILE", wram},
                                               {"VANTOR_DSPREG_TRACE_FILE", regs},
                                               {"VANTOR_DSPOUT", out},
                                               {"VANTOR_APURAM_TRACE_FILE", dir.path() + "/no/such/folder"}});
  ASSERT_EQ(run.exit_code(), 0) << run.out;
  auto lines_of = [](const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
  };
  const std::string w = read_text_file(wram);
  EXPECT_EQ(lines_of(w, "{\"f\":1,"), 8192u);
  EXPECT_EQ(w.rfind("{\"f\":1,\"adr\":\"0x00000\",\"old\":\"0x00\",\"val\":\"0x", 0), 0u) << w.substr(0, 80);
  // The NMI handler counts at $10 from the second frame on.
  EXPECT_NE(w.find("{\"f\":2,\"adr\":\"0x00010\",\"old\":\"0x00\",\"val\":\"0x01\"}\n"), std::string::npos);
  EXPECT_NE(w.find("{\"f\":3,\"adr\":\"0x00010\",\"old\":\"0x01\",\"val\":\"0x02\"}\n"), std::string::npos);
  EXPECT_EQ(lines_of(read_text_file(regs), "{\"f\":1,"), 128u);
  const std::string samples = read_text_file(out);
  EXPECT_GT(samples.size(), 0u);
  EXPECT_EQ(samples.size() % 4, 0u);
}

TEST(FrameInput, OppositeDirectionsCancel) {
  struct Case {
    u32 in, out;
  } cases[] = {{kPadUp | kPadDown, 0},
               {kPadUp | kPadDown | (1u << 6), 1u << 6},
               {(1u << 6) | (1u << 7) | kPadB, kPadB},
               {(1u << 16) | (1u << 17) | (1u << 18), 1u << 18},
               {(1u << 18) | (1u << 19) | (1u << 24), 1u << 24}};
  for (const Case& c : cases) EXPECT_EQ(runtime_clean_input(c.in), c.out) << std::hex << c.in;
}

TEST(RuntimeInit, IdentityOfTheRun) {
  RomSpec spec;
  std::vector<u8> image = build_rom(spec);
  image.resize(0x9000, 0xEA);  // an image that is not a power of two
  ASSERT_NE(load_test_rom(image), nullptr);
  u8 digest[32];
  char hex[65];
  sha256_digest(image.data(), image.size(), digest);
  digest_to_hex(digest, 32, hex);
  const CoverageIdentity* id = coverage_identity();
  EXPECT_TRUE(coverage_has_identity());
  EXPECT_STREQ(id->rom_sha256, hex);
  EXPECT_STREQ(id->module_id, "main");
  EXPECT_STREQ(id->program_digest, "");
  EXPECT_STREQ(id->generation_digest, "");
  EXPECT_STREQ(id->mapper, "lorom");
  EXPECT_EQ(g_rom, g_snes->cart->rom);

  static ProgramModule module{};
  module.id = "main";
  module.program_digest = "1111111111111111111111111111111111111111111111111111111111111111";
  module.generation_digest = "2222222222222222222222222222222222222222222222222222222222222222";
  registries_clear_for_test();
  ASSERT_EQ(program_module_register(&module), 1);
  spec.layout = RomLayout::HiRom;
  spec.size = 0x10000;
  ASSERT_NE(load_test_rom(build_rom(spec)), nullptr);
  EXPECT_STREQ(id->program_digest, module.program_digest);
  EXPECT_STREQ(id->generation_digest, module.generation_digest);
  EXPECT_STREQ(id->mapper, "hirom");
  registries_clear_for_test();
}

TEST(RuntimeInit, RefusedRomReturnsNullAndNoRomGetsScratchBatteryRam) {
  std::vector<u8> small(0x7FFF, 0);
  runtime_set_game_info(test_game_info());
  testing::internal::CaptureStdout();
  EXPECT_EQ(runtime_init(small.data(), (i32)small.size()), nullptr);
  testing::internal::GetCapturedStdout();
  EXPECT_NE(g_snes, nullptr);  // the console stays published

  ASSERT_NE(runtime_init(nullptr, 0), nullptr);
  ASSERT_EQ(g_sram_size, 2048);
  for (int k = 0; k < 2048; ++k) ASSERT_EQ(g_sram[k], 0) << k;
}

namespace {

// Mode 1 with BG1 alone, each line of its characters a colour of its own;
// the NMI handler writes $2106 = $31 (4x4 mosaic on BG1) in every vertical
// blank.
std::vector<u8> vblank_mosaic_rom() {
  RomSpec spec;
  Asm a(0x8000);
  a.b({0x78, 0x18, 0xFB, 0xE2, 0x30});        // SEI; CLC; XCE; SEP #$30
  a.b({0xA9, 0x01}).op_w(0x8D, 0x2105);       // mode 1
  a.b({0x9C, 0x07, 0x21});                    // STZ $2107: BG1 map at 0
  a.b({0xA9, 0x01}).op_w(0x8D, 0x210B);       // BG1 characters at $1000
  a.b({0xA9, 0x01}).op_w(0x8D, 0x212C);       // BG1 on the main screen
  a.b({0xA9, 0x0F}).op_w(0x8D, 0x2100);       // display on
  a.b({0xA9, 0x80}).op_w(0x8D, 0x4200);       // NMI
  const u32 loop = a.here();
  a.b({0xCB}).branch(0x80, loop);             // WAI; BRA
  const u32 nmi = a.here();
  a.b({0xA9, 0x31}).op_w(0x8D, 0x2106).b({0x40});  // LDA #$31; STA $2106; RTI
  std::vector<u8> image = build_rom(spec);
  rom_put(image, spec, 0x8000, a.bytes);
  rom_put(image, spec, 0xFFEA, {(u8)nmi, (u8)(nmi >> 8)});
  return image;
}

}  // namespace

// The program's own frame end: a $2106 write in vertical blank restarts the
// vertical mosaic at line 0, so both renderers draw the same blocks.
TEST(FrameEnd, VerticalBlankMosaicWriteGivesBothRenderersTheSameBlocks) {
  ASSERT_NE(load_test_rom(vblank_mosaic_rom()), nullptr);
  Ppu* p = g_ppu;
  for (u32 ty = 0; ty < 32; ty++)
    for (u32 tx = 0; tx < 32; tx++) p->mem.vram[ty * 32 + tx] = (u16)((tx + 3 * ty) % 16);
  for (u32 ch = 0; ch < 16; ch++)
    for (u32 row = 0; row < 8; row++) {
      const u32 c = 1 + (row + ch) % 15;
      p->mem.vram[0x1000 + ch * 16 + row] = (u16)((c & 1 ? 0x00FF : 0) | (c & 2 ? 0xFF00 : 0));
      p->mem.vram[0x1000 + ch * 16 + 8 + row] = (u16)((c & 4 ? 0x00FF : 0) | (c & 8 ? 0xFF00 : 0));
    }
  for (int i = 0; i < 16; i++) p->mem.cgram[i] = (u16)(0x0843 * i);
  for (int frame = 0; frame < 3; frame++) runtime_run_frame(0);

  std::vector<u32> drawn[2];
  const u32 flags[2] = {0, kPpuFlagLineRenderer};
  for (int r = 0; r < 2; r++) {
    drawn[r].assign((size_t)256 * 224, 0);
    ppu_begin_drawing(p, drawn[r].data(), 256 * 4, flags[r]);
    game_render_frame();
  }
  ppu_begin_drawing(p, nullptr, 0, 0);
  for (int row = 0; row < 224; row++) {
    const int line = row + 1;
    for (int x = 0; x < 256; x++)
      ASSERT_EQ(drawn[0][(size_t)row * 256 + x], drawn[1][(size_t)row * 256 + x]) << x << "," << row;
    // Lines 1-3 show line 0's block, 4-7 line 4's, and so on.
    const int first_row = std::max(line - line % 4, 1) - 1;
    ASSERT_EQ(drawn[0][(size_t)row * 256], drawn[0][(size_t)first_row * 256]) << row;
  }
  EXPECT_NE(drawn[0][0], drawn[0][4 * 256]) << "the picture has blocks to tell apart";
}
