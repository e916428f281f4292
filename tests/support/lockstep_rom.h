// tests/support/lockstep_rom.h — a synthetic title that exercises everything a
// rollback to an earlier frame end must put back.
//
// Its reset code uploads a sound program (a looping tone, and a counter the
// sound CPU writes to port 1 without pause), sets up a BG1 picture and an
// HDMA gradient on the fixed colour, and enables NMI with the automatic
// joypad read. The main loop never waits: it copies port 1 to $22 and counts
// at $20 (16 bits), so every frame ends in the middle of its work. The NMI
// handler counts frames at $10 (16 bits), writes the sound CPU's counter into
// BG1HOFS every 8th frame (so the picture shows when the sound CPU answers),
// puts the joypad byte of the previous frame into BG1VOFS, turns the
// interlace field read from $213F into BG1's mosaic size, enables HDMA and
// copies $4218/$4219 to $12/$13. At NMI 100 it turns NMI off; the main loop
// then polls 40 vertical blanks through $4212 (counting them at $16) before
// turning it back on.
#pragma once

#include <vector>

#include "base/types.h"

std::vector<u8> lockstep_rom();

// WRAM addresses the title keeps its counters at.
constexpr u32 kLockstepNmiCount = 0x10;
constexpr u32 kLockstepPad = 0x12;
constexpr u32 kLockstepNmiOff = 0x14;
constexpr u32 kLockstepPolledVblanks = 0x16;
constexpr u32 kLockstepWork = 0x20;
constexpr u32 kLockstepApuCounter = 0x22;
