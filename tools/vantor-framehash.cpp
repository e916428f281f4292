// tools/vantor-framehash.cpp — prints what a run produced, frame by frame, so
// that two builds can be compared for exactness (scripts/compare_builds.sh):
//
//   vantor-framehash ROM [--frames N]
//
// Loads the ROM through the runtime as the headless runner does, runs N frames
// (default 3000) with no input, draws every frame through the frame-end render
// and prints, per frame, one line
//
//   F picture wram aram sound master cpu_master line dot
//
// with 64-bit hashes of the 256x224 picture (widescreen columns cropped), work
// RAM, sound RAM and the sound that frame made (the S-DSP's own frames, taken
// one for one), then the console's master counter, the CPU's master-cycle
// count and the beam's line and dot in decimal. Two last lines give the hash
// of the save-state image the run ends with and of the whole sound:
//
//   state HASH BYTES
//   sound HASH FRAMES
//
// A ROM that does not load exits with 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "console/apu.h"
#include "console/audio_pull.h"
#include "console/msu1.h"
#include "console/ppu.h"
#include "console/snes.h"
#include "host/title_glue.h"
#include "host/util.h"
#include "runtime/cpu_state.h"
#include "runtime/frame_driver.h"
#include "runtime/frame_runner.h"
#include "runtime/runtime.h"
#include "services/savestate.h"

namespace {

constexpr int kWidth = 256;
constexpr int kHeight = 224;
constexpr int kRowPixels = kWidth + 2 * kPpuMaxMargin;

const GameInfo kHashGame = [] {
  GameInfo info{};
  info.game_id = "framehash";
  info.run_frame = game_run_frame;
  info.render_frame = game_render_frame;
  info.save_prefix = "save";
  info.reset_notify = game_reset_notify;
  // The program's own state hooks, so the state compared is the program's.
  info.write_extra_state = g_title_game_info.write_extra_state;
  info.read_extra_state = g_title_game_info.read_extra_state;
  info.validate_state = g_title_game_info.validate_state;
  info.after_load = g_title_game_info.after_load;
  return info;
}();

// A word-at-a-time hash: exactness is all it must show, and it must not cost
// more than the frame it checks. Continues from h.
u64 hash_bytes(const void* data, size_t size, u64 h = 0x9E3779B97F4A7C15ull) {
  const u8* p = static_cast<const u8*>(data);
  auto mix = [&h](u64 w) {
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  };
  size_t k = 0;
  for (; k + 8 <= size; k += 8) {
    u64 w;
    memcpy(&w, p + k, 8);
    mix(w);
  }
  u64 tail = 0;
  memcpy(&tail, p + k, size - k);
  mix(tail ^ ((u64)size << 56));
  return h;
}

u64 hash_picture(const std::vector<u32>& pixels, int left) {
  u64 h = 0x9E3779B97F4A7C15ull;
  for (int y = 0; y < kHeight; ++y)
    h = hash_bytes(pixels.data() + (size_t)y * kRowPixels + left, kWidth * sizeof(u32), h);
  return h;
}

bool load_rom(const char* path) {
  u64 size = 0;
  char* data = util_read_file(path, &size);
  if (!data || size == 0 || size > 0x7FFFFFFF) {
    free(data);
    return false;
  }
  msu1_set_rom_path(path);
  Snes* snes = runtime_init((const u8*)data, (i32)size);
  free(data);
  return snes != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const char* rom = nullptr;
  long frames = 3000;
  for (int k = 1; k < argc; ++k) {
    if (!strcmp(argv[k], "--frames") && k + 1 < argc) {
      char* end = nullptr;
      frames = strtol(argv[++k], &end, 10);
      if (*end || frames <= 0) rom = nullptr, frames = -1;
    } else if (argv[k][0] != '-' && !rom) {
      rom = argv[k];
    } else {
      frames = -1;
    }
  }
  if (!rom || frames <= 0) {
    fprintf(stderr, "usage: vantor-framehash ROM [--frames N]\n");
    return 2;
  }
  runtime_set_game_info(&kHashGame);
  if (!load_rom(rom)) {
    fprintf(stderr, "vantor-framehash: cannot load %s\n", rom);
    return 1;
  }
  Snes* snes = g_snes;
  std::vector<u32> pixels((size_t)kRowPixels * kHeight, 0);
  ppu_begin_drawing(snes->ppu, pixels.data(), kRowPixels * (i32)sizeof(u32), 0);

  // The S-DSP's frames one for one: nothing steers, nothing resamples.
  audio_set_output_rate(kAudioDspRate);
  audio_set_fixed_step(true);
  std::vector<i16> sound;
  u64 produced = 0, pulled = 0;
  u64 sound_hash = 0x9E3779B97F4A7C15ull;

  for (long frame = 0; frame < frames; ++frame) {
    const u32 ring_before = audio_ring_write_pos();
    runtime_run_frame(0);
    game_render_frame();
    produced += audio_ring_write_pos() - ring_before;
    const u64 due = audio_output_frames_for(produced);
    const u32 n = (u32)(due - pulled);
    sound.resize((size_t)n * 2);
    if (n) audio_pull(sound.data(), n, 2);
    pulled = due;
    const u64 frame_sound = hash_bytes(sound.data(), sound.size() * sizeof(i16));
    sound_hash = hash_bytes(sound.data(), sound.size() * sizeof(i16), sound_hash);
    printf("%ld %016llx %016llx %016llx %016llx %llu %llu %u %u\n", frame,
           (unsigned long long)hash_picture(pixels, snes->ppu->extra_left),
           (unsigned long long)hash_bytes(snes->wram, kWramSize),
           (unsigned long long)hash_bytes(snes->apu->ram, kApuRamSize),
           (unsigned long long)frame_sound, (unsigned long long)snes->master,
           (unsigned long long)g_cpu.master_cycles, snes->line, snes->dot);
  }
  std::vector<u8> state(savestate_save_memory(nullptr, 0));
  const u64 state_size = savestate_save_memory(state.data(), state.size());
  printf("state %016llx %llu\n", (unsigned long long)hash_bytes(state.data(), state_size),
         (unsigned long long)state_size);
  printf("sound %016llx %llu\n", (unsigned long long)sound_hash, (unsigned long long)pulled);
  return 0;
}
