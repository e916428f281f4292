// tools/bench_apu.cpp — speed of the sound unit: the SPC700 running a busy
// loop while the S-DSP plays all eight voices with echo, reported as emulated
// seconds per wall-clock second, with the level of the sound it made (peak,
// RMS and the longest run of full-scale samples) as a check that it played.
//
//   bench_apu [emulated seconds, default 20]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "console/apu.h"
#include "console/dsp.h"
#include "console/spc.h"

namespace {

constexpr double kApuCyclesPerSecond = 17088.0 * 21477272.0 / 357368.0;  // about 1,026,968

// A loop that mixes the instruction kinds a sound driver uses: direct-page
// arithmetic, 16-bit moves, indexed loads, a multiply, a timer read, a DSP
// register write and a conditional branch.
const u8 kDriverLoop[] = {
    0x8F, 0x00, 0x10,  // MOV $10,#$00
    0xE4, 0x10,        // loop: MOV A,$10
    0x60,              // CLRC
    0x88, 0x03,        // ADC A,#$03
    0xC4, 0x10,        // MOV $10,A
    0xBA, 0x10,        // MOVW YA,$10
    0xDA, 0x12,        // MOVW $12,YA
    0x5D,              // MOV X,A
    0xF5, 0x00, 0x04,  // MOV A,$0400+X
    0xCF,              // MUL YA
    0xE4, 0xFD,        // MOV A,$FD (timer 0)
    0x8F, 0x2C, 0xF2,  // MOV $F2,#$2C (EVOLL)
    0xC4, 0xF3,        // MOV $F3,A
    0x2F, 0xE8,        // BRA loop
};

void setup(Apu* apu) {
  apu_reset(apu);
  u8* ram = apu->ram;
  // A looping BRR sample of 4 blocks with every filter in use.
  ram[0x0200] = 0x00;
  ram[0x0201] = 0x30;
  ram[0x0202] = 0x00;
  ram[0x0203] = 0x30;
  u16 a = 0x3000;
  for (int block = 0; block < 4; block++) {
    ram[a++] = static_cast<u8>(0xB0 | block << 2 | (block == 3 ? 3 : 0));
    for (int k = 0; k < 8; k++) {
      const int hi = static_cast<int>(std::lround(7 * std::sin((block * 16 + 2 * k) * 0.2)));
      const int lo = static_cast<int>(std::lround(7 * std::sin((block * 16 + 2 * k + 1) * 0.2)));
      ram[a++] = static_cast<u8>((hi & 15) << 4 | (lo & 15));
    }
  }
  for (int i = 0; i < static_cast<int>(sizeof(kDriverLoop)); i++) ram[0x0500 + i] = kDriverLoop[i];
  apu->rom_visible = 0;
  apu->spc->pc = 0x0500;
  apu_spc_write(apu, 0xFA, 0x10);
  apu_spc_write(apu, 0xF1, 0x01);

  Dsp* dsp = apu->dsp;
  for (int v = 0; v < 8; v++) {
    const u8 base = static_cast<u8>(v << 4);
    dsp_write(dsp, base | 0x0, 40);
    dsp_write(dsp, base | 0x1, 40);
    dsp_write(dsp, base | 0x2, static_cast<u8>(0x40 * v));
    dsp_write(dsp, base | 0x3, static_cast<u8>(0x08 + v));
    dsp_write(dsp, base | 0x4, 0);
    dsp_write(dsp, base | 0x5, 0x8F);
    dsp_write(dsp, base | 0x6, 0xE0);
    dsp_write(dsp, static_cast<u8>(base | 0xF), static_cast<u8>(v == 0 ? 0x7F : 0));
  }
  const u8 globals[][2] = {{0x5D, 0x02}, {0x0C, 0x60}, {0x1C, 0x60}, {0x2C, 0x20}, {0x3C, 0x20}, {0x0D, 0x40},
                           {0x2D, 0x02}, {0x4D, 0xFF}, {0x6D, 0x60}, {0x7D, 0x04}, {0x6C, 0x00}, {0x4C, 0xFF}};
  for (auto& g : globals) dsp_write(dsp, g[0], g[1]);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  if (!(seconds > 0)) {
    std::fprintf(stderr, "usage: bench_apu [emulated seconds]\n");
    return 2;
  }
  Apu* apu = apu_new();
  if (!apu) return 1;
  setup(apu);
  const u64 total = static_cast<u64>(seconds * kApuCyclesPerSecond);
  const u64 chunk = 17088;  // one emulated frame per call, as the frame sync runs it
  u64 done = 0;
  u64 checksum = 0;
  u64 samples = 0, clip_run = 0, longest_clip_run = 0;
  int peak = 0;
  double energy = 0;
  const auto start = std::chrono::steady_clock::now();
  while (done < total) {
    const u64 n = total - done < chunk ? total - done : chunk;
    apu_run_cycles(apu, n);
    done += n;
    // Drain the ring as the host would, folding it into a checksum so the
    // work cannot be optimised away.
    while (dsp_samples_available(apu->dsp) > 0) {
      i16 l, r;
      dsp_peek_sample(apu->dsp, 0, &l, &r);
      checksum = checksum * 31 + static_cast<u16>(l) + static_cast<u16>(r);
      for (const int v : {static_cast<int>(l), static_cast<int>(r)}) {
        peak = std::max(peak, std::abs(v));
        energy += static_cast<double>(v) * v;
        clip_run = (v == 32767 || v == -32768) ? clip_run + 1 : 0;
        longest_clip_run = std::max(longest_clip_run, clip_run);
      }
      samples += 2;
      dsp_consume_samples(apu->dsp, 1);
    }
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("bench_apu: %.1f emulated s of SPC700 + S-DSP in %.3f s: %.1f emulated s per wall s (%.1f MHz SPC700), checksum %016llx\n",
              seconds, wall, seconds / wall, done / wall / 1e6, static_cast<unsigned long long>(checksum));
  std::printf("bench_apu: output peak %d, RMS %.0f, longest full-scale run %llu samples\n", peak,
              samples ? std::sqrt(energy / static_cast<double>(samples)) : 0.0, static_cast<unsigned long long>(longest_clip_run));
  return 0;
}
