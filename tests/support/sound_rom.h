// tests/support/sound_rom.h — a ROM whose 65816 code uploads an SPC700
// program and a BRR sample through the boot ROM's port protocol; the SPC700
// sets up the S-DSP and keys on a looping square wave of 16 samples at pitch
// $0400, so the console plays a steady 32040 / 64 = 500.625 Hz tone.
#pragma once

#include <vector>

#include "console/types.h"

constexpr double kSoundRomToneHz = 32040.0 / 64.0;

std::vector<u8> sound_program_rom();
