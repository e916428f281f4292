// tools/bench_coproc.cpp — speed of the cartridge coprocessors, one mode per
// chip. Each mode drives the chip through its own catch-up (or decoder) for a
// few seconds and prints its rate against the speed the console needs.
// Usage: bench_coproc MODE [seconds]   (MODE: dsp1, cx4, sdd1, superfx, sa1)
// The sa1 mode runs whole frames through the runtime, both processors busy.
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "coproc/cx4.h"
#include "coproc/dsp1.h"
#include "console/cart.h"
#include "coproc/gsu.h"
#include "coproc/sa1.h"
#include "coproc/sdd1_decode.h"
#include "runtime/frame_driver.h"
#include "runtime/frame_runner.h"
#include "runtime/runtime.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// --- DSP-1 -------------------------------------------------------------------

u32 dsp1_op(u32 pselect, u32 alu, u32 asl, u32 dpl, u32 src, u32 dst) {
  return pselect << 20 | alu << 16 | asl << 15 | dpl << 13 | src << 4 | dst;
}
u32 dsp1_jp(u32 brch, u32 target) { return 2u << 22 | brch << 13 | target << 2; }
u32 dsp1_ld(u16 value, u32 dst) { return 3u << 22 | static_cast<u32>(value) << 6 | dst; }

// A multiply-accumulate loop over the data RAM: K from RAM, L from the data
// ROM, A += M, B += N, with the pointers walking as firmware does.
int bench_dsp1(double seconds) {
  std::vector<u32> program = {
      dsp1_ld(0, 4),                        // DP = 0
      dsp1_op(0, 0, 0, 1, 15, 10),          // K = RAM[DP], DP++
      dsp1_op(0, 0, 0, 0, 6, 13),           // L = ROM[RP]
      dsp1_op(2, 5, 0, 0, 0, 0),            // A += M
      dsp1_op(3, 5, 1, 0, 1, 15),           // B += N; RAM[DP] = A
      dsp1_op(0, 9, 0, 0, 0, 0) | 1u << 8,  // A += 1, RP--
      dsp1_jp(0x0B1, 1),                    // until DPL wraps
      dsp1_jp(0x100, 0),
  };
  static Dsp1 chip;
  std::vector<u8> image(kDsp1FirmwareSize, 0);
  for (size_t i = 0; i < program.size(); i++) {
    image[i * 3] = static_cast<u8>(program[i]);
    image[i * 3 + 1] = static_cast<u8>(program[i] >> 8);
    image[i * 3 + 2] = static_cast<u8>(program[i] >> 16);
  }
  for (u32 i = 0; i < 1024; i++) {
    image[6144 + i * 2] = static_cast<u8>(i * 37);
    image[6144 + i * 2 + 1] = static_cast<u8>(i >> 2);
  }
  dsp1_set_firmware(&chip, image.data());
  u64 master = 0;
  dsp1_catch_up(&chip, master);
  const Clock::time_point start = Clock::now();
  const u64 slice = 21477272 / 60;  // one frame of master time per catch-up
  while (seconds_since(start) < seconds)
    for (int i = 0; i < 60; i++) dsp1_catch_up(&chip, master += slice);
  const double elapsed = seconds_since(start);
  const double rate = static_cast<double>(chip.executed) / elapsed;
  printf("dsp1: %.1f M instructions/s, %.2fx the chip's 7.6 M (A=%04X)\n", rate / 1e6, rate / 7.6e6, chip.a);
  return 0;
}

// --- CX4 ---------------------------------------------------------------------

// An eight-instruction loop of loads, adds, logic, a shift, stores and a jump;
// GPR0 counts the rounds.
int bench_cx4(double seconds) {
  const u16 program[8] = {0x6060, 0x8401, 0xE060, 0x6061, 0xAC5A, 0xDC01, 0xE061, 0x0800};
  static std::vector<u8> rom(0x100000);
  for (u32 i = 0; i < 8; i++) {
    rom[i * 2] = static_cast<u8>(program[i]);
    rom[i * 2 + 1] = static_cast<u8>(program[i] >> 8);
  }
  Cx4* chip = cx4_new(rom.data(), static_cast<u32>(rom.size()), nullptr, 0);
  cx4_synthesize_data_rom(chip);
  cx4_reg_write(chip, 0x34A, 0x80);  // cache base $008000
  cx4_reg_write(chip, 0x34F, 0x00);  // run from PB 0, PC 0
  u64 master = 0, rounds = 0;
  u32 last = 0;
  cx4_catch_up(chip, master);
  const u64 slice = 21477272 / 60;
  const Clock::time_point start = Clock::now();
  while (seconds_since(start) < seconds) {
    cx4_catch_up(chip, master += slice);
    rounds += (chip->gpr[0] - last) & 0xFFFFFF;
    last = chip->gpr[0];
  }
  const double elapsed = seconds_since(start);
  const double rate = static_cast<double>(rounds * 8) / elapsed;
  printf("cx4: %.1f M steps/s, %.2fx the chip's 20 M\n", rate / 1e6, rate / 20e6);
  free(chip);
  return 0;
}

// --- S-DD1 -------------------------------------------------------------------

u8 stream_byte(void* ctx, u32 address) { return static_cast<const u8*>(ctx)[address & 0x1FFFF]; }

// Decodes 64 KiB streams over fixed pseudo-random code bytes, one per
// bitplane type and context mode.
int bench_sdd1(double seconds) {
  static u8 code[0x20000];
  u32 x = 0x12345678;
  for (u8& b : code) b = static_cast<u8>((x = x * 1664525 + 1013904223) >> 24);
  static u8 out[0x10000];
  u64 bytes = 0, checksum = 0;
  const Clock::time_point start = Clock::now();
  for (u32 round = 0; seconds_since(start) < seconds; round++) {
    code[0] = static_cast<u8>((round * 0x10) & 0xF0) | (code[0] & 0x0F);
    Sdd1Decoder d;
    d.output_length = 0;  // 65536
    sdd1_decoder_init(&d, stream_byte, code, 0);
    sdd1_decompress(&d, out);
    bytes += sizeof out;
    checksum += out[round & 0xFFFF];
  }
  const double elapsed = seconds_since(start);
  printf("sdd1: %.1f MB/s decoded, %.2f ms per 64 KiB stream (check %llu)\n", bytes / elapsed / 1e6,
         elapsed * 1e3 / (static_cast<double>(bytes) / sizeof out), static_cast<unsigned long long>(checksum));
  return 0;
}

// --- SuperFX -----------------------------------------------------------------

// Plots a 256 x 192 screen at 4 bits per pixel, one colour per column, over
// and over: COLOR, PLOT and LOOP per pixel, a compare and branch per line.
int bench_superfx(double seconds) {
  const u8 program[] = {
      0xA2, 0x00,              // 0: IBT R2, #0
      0xA1, 0x00,              // 2: IBT R1, #0
      0xFC, 0x00, 0x01,        // 4: IWT R12, #256
      0xFD, 0x0A, 0x00,        // 7: IWT R13, #10
      0xB1, 0x4E,              // 10: FROM R1; COLOR
      0x4C,                    // 12: PLOT
      0x3C, 0x01,              // 13: LOOP; NOP
      0xD2,                    // 15: INC R2
      0xF3, 0xC0, 0x00,        // 16: IWT R3, #192
      0xB2, 0x3F, 0x63,        // 19: FROM R2; CMP R3
      0x08, 0xEA, 0x01,        // 22: BNE 2; NOP
      0xA2, 0x00,              // 25: IBT R2, #0
      0x05, 0xE5, 0x01,        // 27: BRA 2; NOP
  };
  static std::vector<u8> rom(0x100000), ram(0x10000);
  memcpy(rom.data(), program, sizeof program);
  Gsu* chip = gsu_new(rom.data(), static_cast<u32>(rom.size()), ram.data(), static_cast<u32>(ram.size()));
  gsu_write_reg(chip, 0x303A, 0x21);  // 4 bits per pixel, 192 lines
  gsu_write_reg(chip, 0x3039, 0x01);  // fast clock
  u64 master = 0;
  gsu_catch_up(chip, master);
  gsu_write_reg(chip, 0x301E, 0x00);
  gsu_write_reg(chip, 0x301F, 0x00);
  const u64 slice = 21477272 / 60;
  const Clock::time_point start = Clock::now();
  while (seconds_since(start) < seconds)
    for (int i = 0; i < 60; i++) gsu_catch_up(chip, master += slice);
  const double elapsed = seconds_since(start);
  printf("superfx: %.2fx the console's 21,477,272 master cycles per second (%llu steps, line %u)\n",
         static_cast<double>(master) / elapsed / 21477272.0, static_cast<unsigned long long>(chip->step_count),
         chip->r[2].value);
  gsu_free(chip);
  return 0;
}

// --- SA-1 --------------------------------------------------------------------

// A 32 KiB SA-1 image (map mode $23, 8 KiB BW-RAM) with a valid header. The
// main CPU releases the SA-1 and loops over work RAM and I-RAM reads; the
// SA-1 loops over I-RAM, BW-RAM and ROM in 16-bit mode.
std::vector<u8> sa1_bench_image() {
  std::vector<u8> rom(0x8000, 0);
  const u8 main_code[] = {
      0x78, 0x18, 0xFB, 0xE2, 0x30,  // SEI; CLC; XCE; SEP #$30
      0xA9, 0x00, 0x8D, 0x03, 0x22,  // SA-1 reset vector $9000
      0xA9, 0x90, 0x8D, 0x04, 0x22,  //
      0x9C, 0x00, 0x22,              // STZ $2200: release
      0xE6, 0x10,                    // loop: INC $10
      0xAD, 0x00, 0x30,              // LDA $3000
      0x85, 0x11,                    // STA $11
      0x80, 0xF7,                    // BRA loop
  };
  const u8 sa1_code[] = {
      0x18, 0xFB, 0xC2, 0x30,  // CLC; XCE; REP #$30
      0xA9, 0xFF, 0x00,        // LDA #$00FF
      0x8D, 0x2A, 0x22,        // STA $222A: I-RAM writes
      0xA2, 0x00, 0x00,        // LDX #0
      0xE8,                    // loop: INX
      0x8A,                    // TXA
      0x6D, 0x00, 0x60,        // ADC $6000 (BW-RAM)
      0x7D, 0x00, 0x80,        // ADC $8000,X (ROM)
      0x85, 0x20,              // STA $20 (I-RAM)
      0x8D, 0x00, 0x30,        // STA $3000
      0x80, 0xF1,              // BRA loop
  };
  memcpy(rom.data(), main_code, sizeof main_code);
  memcpy(rom.data() + 0x1000, sa1_code, sizeof sa1_code);
  u8* h = rom.data() + 0x7FC0;
  memcpy(h, "SA1 BENCH            ", 21);
  h[0x15] = 0x23;  // map mode
  h[0x16] = 0x35;  // SA-1 with battery RAM
  h[0x17] = 0x05;  // 32 KiB
  h[0x18] = 0x03;  // 8 KiB
  h[0x19] = 0x01;
  h[0x1A] = 0x01;
  for (u32 v = 0x24; v < 0x40; v += 2) h[v + 1] = 0x80;  // every vector at $8000
  h[0x1C] = 0xFF;
  h[0x1D] = 0xFF;
  u16 sum = 0;
  for (u8 b : rom) sum = static_cast<u16>(sum + b);
  h[0x1C] = static_cast<u8>(~sum);
  h[0x1D] = static_cast<u8>(~sum >> 8);
  h[0x1E] = static_cast<u8>(sum);
  h[0x1F] = static_cast<u8>(sum >> 8);
  return rom;
}

int bench_sa1(double seconds) {
  static GameInfo info{};
  info.game_id = "bench-sa1";
  info.run_frame = game_run_frame;
  info.render_frame = game_render_frame;
  info.reset_notify = game_reset_notify;
  info.save_prefix = "bench";
  runtime_set_game_info(&info);
  const std::vector<u8> image = sa1_bench_image();
  Snes* snes = runtime_init(image.data(), static_cast<i32>(image.size()));
  if (!snes || !snes->cart || !snes->cart->sa1) {
    fprintf(stderr, "bench_coproc: the SA-1 image did not load\n");
    return 1;
  }
  game_reset_notify();
  Sa1* sa1 = snes->cart->sa1;
  runtime_run_frame(0);  // start-up, not timed
  const u64 steps0 = sa1->instruction_count;
  u64 frames = 0;
  const Clock::time_point start = Clock::now();
  const std::clock_t cpu_start = std::clock();
  while (seconds_since(start) < seconds) {
    for (int i = 0; i < 10; i++) runtime_run_frame(0);
    frames += 10;
  }
  const double elapsed = seconds_since(start);
  const double cpu_seconds = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  const double steps = static_cast<double>(sa1->instruction_count - steps0);
  // On a shared machine the second figure shows what one whole core gives.
  printf("sa1: %.1f frames/s (target 120; %.1f per CPU second), SA-1 %.2f M steps/s, %.0f steps a frame\n",
         frames / elapsed, cpu_seconds > 0 ? frames / cpu_seconds : 0.0, steps / elapsed / 1e6,
         steps / static_cast<double>(frames));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bench_coproc dsp1|cx4|sdd1|superfx|sa1 [seconds]\n");
    return 2;
  }
  const double seconds = argc > 2 ? atof(argv[2]) : 3.0;
  if (strcmp(argv[1], "dsp1") == 0) return bench_dsp1(seconds);
  if (strcmp(argv[1], "sdd1") == 0) return bench_sdd1(seconds);
  if (strcmp(argv[1], "cx4") == 0) return bench_cx4(seconds);
  if (strcmp(argv[1], "superfx") == 0) return bench_superfx(seconds);
  if (strcmp(argv[1], "sa1") == 0) return bench_sa1(seconds);
  fprintf(stderr, "bench_coproc: unknown mode %s\n", argv[1]);
  return 2;
}
