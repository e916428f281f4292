// tests/coproc/dsp1_words.h — an encoder for DSP-1 instruction words and a
// firmware image builder, for hand-assembled test programs.
#pragma once

#include <cstring>
#include <vector>

#include "base/types.h"

struct Dsp1Op {
  u32 pselect = 0, alu = 0, asl = 0, dpl = 0, dphm = 0, rpdcr = 0, src = 0, dst = 0;
};

inline u32 dsp1_op_word(u32 kind, const Dsp1Op& o) {
  return kind << 22 | o.pselect << 20 | o.alu << 16 | o.asl << 15 | o.dpl << 13 | o.dphm << 9 | o.rpdcr << 8 |
         o.src << 4 | o.dst;
}
inline u32 dsp1_op(const Dsp1Op& o) { return dsp1_op_word(0, o); }
inline u32 dsp1_rt(const Dsp1Op& o) { return dsp1_op_word(1, o); }
inline u32 dsp1_jp(u32 brch, u32 target) { return 2u << 22 | brch << 13 | target << 2; }
inline u32 dsp1_ld(u16 value, u32 dst) { return 3u << 22 | static_cast<u32>(value) << 6 | dst; }

// Sources and destinations used by the tests.
enum : u32 {
  kSrcTrb = 0, kSrcA = 1, kSrcB = 2, kSrcTr = 3, kSrcDp = 4, kSrcRp = 5, kSrcRom = 6, kSrcSgn = 7,
  kSrcDr = 8, kSrcDrNoRqm = 9, kSrcSr = 10, kSrcK = 13, kSrcL = 14, kSrcRam = 15,
};
enum : u32 {
  kDstNone = 0, kDstA = 1, kDstB = 2, kDstTr = 3, kDstDp = 4, kDstRp = 5, kDstDr = 6, kDstSr = 7,
  kDstSo = 8, kDstK = 10, kDstL = 13, kDstTrb = 14, kDstRam = 15,
};
enum : u32 { kAluOr = 1, kAluSub = 4, kAluAdd = 5, kAluSbb = 6, kAluAdc = 7, kAluInc = 9, kAluShl1 = 12 };

// An 8192-byte image in the little-endian order: program words then the
// data ROM.
inline std::vector<u8> dsp1_image(const std::vector<u32>& program, const std::vector<u16>& data = {}) {
  std::vector<u8> image(8192, 0);
  for (size_t i = 0; i < program.size() && i < 2048; i++) {
    image[i * 3] = static_cast<u8>(program[i]);
    image[i * 3 + 1] = static_cast<u8>(program[i] >> 8);
    image[i * 3 + 2] = static_cast<u8>(program[i] >> 16);
  }
  for (size_t i = 0; i < data.size() && i < 1024; i++) {
    image[6144 + i * 2] = static_cast<u8>(data[i]);
    image[6144 + i * 2 + 1] = static_cast<u8>(data[i] >> 8);
  }
  return image;
}

// Takes a word from the CPU, adds 1 and hands it back, forever.
inline std::vector<u32> dsp1_echo_program() {
  return {
      dsp1_op({.src = kSrcDr}),                          // 0: ask for a word (RQM = 1)
      dsp1_jp(0x0BE, 1),                                 // 1: wait while RQM = 1
      dsp1_op({.src = kSrcDrNoRqm, .dst = kDstA}),       // 2: A = DR
      dsp1_op({.alu = kAluInc}),                         // 3: A += 1
      dsp1_op({.src = kSrcA, .dst = kDstDr}),            // 4: DR = A, RQM = 1
      dsp1_jp(0x0BE, 5),                                 // 5: wait for the CPU's read
      dsp1_jp(0x100, 0),                                 // 6: again
  };
}
