// tests/support/sound_rom.h — a ROM whose 65816 code uploads an SPC700
// program and a BRR sample through the boot ROM's port protocol; the SPC700
// sets up the S-DSP and keys on a looping square wave of 16 samples at pitch
// $0400, so the console plays a steady 32040 / 64 = 500.625 Hz tone.
#pragma once

#include <vector>

#include "base/types.h"

struct Asm;

constexpr double kSoundRomToneHz = 32040.0 / 64.0;

std::vector<u8> sound_program_rom();

// The audio RAM image the ROM uploads to $0200 (program, sample directory at
// $0300, the BRR block at $0310), the SPC700 program ending in program_end
// once the voice is keyed on.
std::vector<u8> sound_upload(const std::vector<u8>& program_end);
// The 65816 side of the boot ROM's upload protocol, for an image at data in
// bank 0 (A 8 bits, X 16 bits); it returns once the SPC700 runs it.
void emit_sound_upload(Asm& a, u16 data, u16 length);
