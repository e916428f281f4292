// tests/support/boot_transfers.h — boot code whose general DMAs halt the CPU
// across several frame ends, for the tests of the halt that a frame end cuts
// off and the next frame owes.
#pragma once

#include "support/asm65816.h"

// Three general DMAs of 64 KiB each, started by one $420B write: about 4.4
// frames of halt. Needs 8-bit A and 16-bit X; the bytes go to $21FF, where
// nothing answers, so nothing but time changes.
inline void emit_boot_transfers(Asm& a) {
  for (u16 channel : {0x4300, 0x4310, 0x4320}) {
    a.op_b(0xA9, 0x08).op_w(0x8D, channel);                                 // fixed source, one register
    a.op_b(0xA9, 0xFF).op_w(0x8D, (u16)(channel + 1));                      // B bus $21FF
    a.op_w(0xA2, 0x8000).op_w(0x8E, (u16)(channel + 2)).op_w(0x9C, (u16)(channel + 4));  // from $00:8000
    a.op_w(0xA2, 0x0000).op_w(0x8E, (u16)(channel + 5));                    // a count of 0: 64 KiB
  }
  a.op_b(0xA9, 0x07).op_w(0x8D, 0x420B);  // all three, one after the other
}
