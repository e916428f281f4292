// tools/bench_console.cpp — speed of the console's clock: the catch-up that
// follows every interpreted instruction (a few master cycles at a time, with
// and without an H-IRQ stopping it on every line, with four HDMA channels
// running), and a 64 KiB general DMA into VRAM.
//
//   bench_console [emulated frames, default 600]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "console/bus.h"
#include "console/cpu_io.h"
#include "console/snes.h"

namespace {

u8 g_wram[kWramSize];

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

void setup_hdma(Snes* s) {
  // Four channels on a repeat table of 112 lines x 2 into BG scroll registers.
  for (int i = 0; i < 0x400; i++) g_wram[0x4000 + i] = (u8)i;
  g_wram[0x4000] = 0xF0;
  for (int ch = 0; ch < 4; ch++) {
    u32 base = 0x4300 + ch * 0x10;
    snes_write(s, base + 0, 0x02);
    snes_write(s, base + 1, (u8)(0x0D + ch * 2));
    snes_write(s, base + 2, 0x00);
    snes_write(s, base + 3, 0x40);
    snes_write(s, base + 4, 0x7E);
  }
  snes_write(s, 0x420C, 0x0F);
}

void bench_catch_up(Snes* s, u64 frames, bool hirq, u64 step) {
  snes_reset(s, true);
  s->master = 0;
  setup_hdma(s);
  if (hirq) {
    snes_write(s, 0x4207, 100);
    snes_write(s, 0x4208, 0);
    snes_write(s, 0x4200, 0x10);
  }
  const u64 target = frames * kMasterPerFrame;
  u64 calls = 0, guest = 0;
  auto t0 = Clock::now();
  while (guest < target) {
    guest += step;
    while (s->master < guest) {
      snes_catch_up(s, guest);
      calls++;
    }
    s->irq_flag = 0;
  }
  double secs = seconds_since(t0);
  printf("catch-up %2llu cycles/call, H-IRQ %-3s: %6.1f ns/call, %8.0f frames/s\n",
         (unsigned long long)step, hirq ? "on" : "off", secs * 1e9 / (double)calls,
         (double)frames / secs);
}

void bench_dma(Snes* s, int runs) {
  snes_reset(s, true);
  snes_set_dma_stall_hook([](Snes*, u64) {});
  auto t0 = Clock::now();
  for (int r = 0; r < runs; r++) {
    snes_write(s, 0x2115, 0x80);
    snes_write(s, 0x4300, 0x01);
    snes_write(s, 0x4301, 0x18);
    snes_write(s, 0x4302, 0x00);
    snes_write(s, 0x4303, 0x00);
    snes_write(s, 0x4304, 0x7E);
    snes_write(s, 0x4305, 0x00);
    snes_write(s, 0x4306, 0x00);
    snes_write(s, 0x420B, 0x01);
  }
  double secs = seconds_since(t0);
  printf("general DMA WRAM->VRAM: %.1f MB/s\n", runs * 65536.0 / secs / 1e6);
  snes_set_dma_stall_hook(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  u64 frames = argc > 1 ? strtoull(argv[1], nullptr, 10) : 600;
  Snes* s = snes_new(g_wram);
  if (!s) return 1;
  bench_catch_up(s, frames, false, 8);
  bench_catch_up(s, frames, true, 8);
  bench_catch_up(s, frames, true, 40);
  bench_dma(s, 200);
  return 0;
}
