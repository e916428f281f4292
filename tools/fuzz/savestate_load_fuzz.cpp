// tools/fuzz/savestate_load_fuzz.cpp — libFuzzer target for the save-state
// loader. Build with clang: cmake -B build/fuzz -DVANTOR_FUZZ=ON
// -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang, then run
// build/fuzz/tools/savestate_load_fuzz -max_total_time=300.
//
// An input whose first byte is even is handed to the loader as it is. With an
// odd first byte it is a patch over a real image of the running console: a
// u32 length to cut the image to, then (u32 offset, u8 value) pairs; this
// reaches the deep blocks that random bytes never get past the header to.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>

#include "console/rom_loader.h"
#include "base/byte_order.h"
#include "console/snes.h"
#include "runtime/runtime.h"
#include "services/savestate.h"

namespace {

std::vector<u8> g_image;
GameInfo g_info = {};

// A 32 KiB LoROM with 2 KiB of battery RAM: its code never runs, it only
// gives the console a cartridge whose blocks the images carry.
std::vector<u8> plain_lorom() {
  std::vector<u8> rom(0x8000, 0);
  u8* h = rom.data() + 0x7FC0;
  memcpy(h, "FUZZ                 ", 21);
  h[0x15] = 0x20;  // LoROM
  h[0x16] = 0x02;  // ROM, RAM and battery
  h[0x17] = 0x05;  // 32 KiB
  h[0x18] = 0x01;  // 2 KiB battery RAM
  h[0x19] = 0x01;
  h[0x3D] = 0x80;  // reset vector $8000
  h[0x1C] = h[0x1D] = 0xFF;
  u16 sum = 0;
  for (u8 b : rom) sum = u16(sum + b);
  h[0x1C] = u8(~sum);
  h[0x1D] = u8(~sum >> 8);
  h[0x1E] = u8(sum);
  h[0x1F] = u8(sum >> 8);
  return rom;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static std::vector<u8> rom = plain_lorom();
  g_info.game_id = "fuzz";
  g_game_info = &g_info;
  g_snes = snes_new(g_wram);
  if (!snes_load(g_snes, rom.data(), rom.size())) abort();
  snes_reset(g_snes, true);
  u64 size = savestate_save_memory(nullptr, 0);
  g_image.resize(size);
  if (!size || savestate_save_memory(g_image.data(), size) != size) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (!(data[0] & 1)) {
    savestate_load_memory(data + 1, size - 1);
    return 0;
  }
  std::vector<u8> image = g_image;
  if (size >= 5) image.resize(std::min<u64>(image.size(), read_le32(data + 1)));
  for (size_t at = 5; at + 5 <= size; at += 5) {
    u32 offset = read_le32(data + at);
    if (!image.empty()) image[offset % image.size()] = data[at + 4];
  }
  savestate_load_memory(image.data(), image.size());
  return 0;
}
