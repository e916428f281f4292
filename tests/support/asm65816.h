// tests/support/asm65816.h — a byte emitter for hand-assembled 65816 test
// code: opcodes with their operands, and relative branches to known addresses.
#pragma once

#include <initializer_list>
#include <vector>

#include "base/types.h"

struct Asm {
  u32 origin;
  std::vector<u8> bytes;

  explicit Asm(u32 origin24) : origin(origin24) {}
  u32 here() const { return origin + (u32)bytes.size(); }
  Asm& b(std::initializer_list<u8> v) {
    bytes.insert(bytes.end(), v);
    return *this;
  }
  Asm& op_b(u8 op, u8 v) { return b({op, v}); }
  Asm& op_w(u8 op, u16 w) { return b({op, (u8)w, (u8)(w >> 8)}); }
  Asm& op_l(u8 op, u32 a) { return b({op, (u8)a, (u8)(a >> 8), (u8)(a >> 16)}); }
  // Relative branch (BRA $80, BNE $D0, ...) to an address.
  Asm& branch(u8 op, u32 target) {
    int rel = (int)target - (int)(here() + 2);
    return b({op, (u8)(i8)rel});
  }
};
