// tools/bench_rewind.cpp — the rewind ring's memory and capture cost over a
// synthetic title: depth 60, a capture every 6 frames, 3,000 frames.
//
// Prints the bound (depth x (slot record + slot capacity + runtime record and
// extras)), the resident memory the ring added, and the time per capture.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "console/ppu.h"
#include "runtime/frame_driver.h"
#include "runtime/frame_runner.h"
#include "runtime/runtime.h"
#include "services/rewind.h"
#include "services/runahead.h"

namespace {

constexpr int kDepth = 60, kInterval = 6, kFrames = 3000;

// A 32 KiB LoROM whose reset code counts in work RAM forever:
// SEI; CLC; XCE; loop: INC $10; INC $1000; BRA loop.
std::vector<u8> synthetic_rom() {
  std::vector<u8> rom(0x8000, 0);
  const u8 code[] = {0x78, 0x18, 0xFB, 0xE6, 0x10, 0xEE, 0x00, 0x10, 0x80, 0xF9};
  memcpy(rom.data(), code, sizeof code);
  u8* h = rom.data() + 0x7FC0;
  memcpy(h, "BENCH REWIND         ", 21);
  h[0x15] = 0x20;
  h[0x17] = 0x05;
  h[0x19] = 0x01;
  h[0x1A] = 0x01;
  for (int v = 0x24; v < 0x40; v += 2) {
    h[v] = 0x00;
    h[v + 1] = 0x80;
  }
  h[0x1C] = 0xFF;
  h[0x1D] = 0xFF;
  u16 sum = 0;
  for (u8 b : rom) sum = (u16)(sum + b);
  h[0x1C] = (u8)~sum;
  h[0x1D] = (u8)(~sum >> 8);
  h[0x1E] = (u8)sum;
  h[0x1F] = (u8)(sum >> 8);
  return rom;
}

// Resident set size in bytes, from /proc/self/statm.
u64 resident_bytes() {
  FILE* f = fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long long pages = 0, resident = 0;
  const int n = fscanf(f, "%llu %llu", &pages, &resident);
  fclose(f);
  return n == 2 ? (u64)resident * 4096 : 0;
}

}  // namespace

int main() {
  static GameInfo game = [] {
    GameInfo g{};
    g.game_id = "bench-rewind";
    g.run_frame = game_run_frame;
    g.render_frame = game_render_frame;
    g.reset_notify = game_reset_notify;
    g.save_prefix = "save";
    return g;
  }();
  runtime_set_game_info(&game);
  std::vector<u8> rom = synthetic_rom();
  if (!runtime_init(rom.data(), (i32)rom.size())) return 1;
  std::vector<u32> pixels((size_t)kPpuLineEntries * 224);
  ppu_begin_drawing(g_ppu, pixels.data(), kPpuLineEntries * 4, 0);

  // Warm everything but the ring up first.
  for (int k = 0; k < 60; ++k) {
    runtime_run_frame(0);
    game_render_frame();
  }
  const u64 before = resident_bytes();
  snes_rewind_configure(1, kDepth, kInterval);
  snes_rewind_init();
  double capture_seconds = 0;
  int captures = 0;
  for (int k = 0; k < kFrames; ++k) {
    runtime_run_frame(0);
    game_render_frame();
    snes_rewind_set_thumbnail(pixels.data(), kPpuLineEntries, 224);
    const int count = snes_rewind_info().count, write = snes_rewind_info().write_index;
    auto t0 = std::chrono::steady_clock::now();
    snes_rewind_capture();
    auto t1 = std::chrono::steady_clock::now();
    const RewindInfo info = snes_rewind_info();
    if (info.count != count || info.write_index != write) {
      capture_seconds += std::chrono::duration<double>(t1 - t0).count();
      captures++;
    }
  }
  const u64 growth = resident_bytes() - before;
  const RewindInfo info = snes_rewind_info();
  const u64 size = info.snapshot_size;
  const u64 capacity = size + size / 8 + 4096;
  const u64 bound = (u64)kDepth * (sizeof(RewindSlot) + capacity + kRuntimeRecordSize + runtime_extras_size());
  printf("snapshot=%llu bytes capacity=%llu bytes record+extras=%llu bytes slot=%zu bytes\n",
         (unsigned long long)size, (unsigned long long)capacity,
         (unsigned long long)(kRuntimeRecordSize + runtime_extras_size()), sizeof(RewindSlot));
  printf("bound=%.2f MiB growth=%.2f MiB captures=%d us_per_capture=%.1f\n", bound / 1048576.0, growth / 1048576.0,
         captures, captures ? capture_seconds * 1e6 / captures : 0.0);
  snes_rewind_free();
  return growth <= bound + (1u << 20) ? 0 : 1;
}
