// coproc/dsp1.h — the DSP-1 as the cartridge sees it.
#pragma once

#include "console/types.h"

struct StateHandler;

constexpr u32 kDsp1StateSize = 716;
constexpr u32 kDsp1FirmwareSize = 8192;

struct Dsp1 {
  u8 firmware_loaded;
  // The chip's saved block, kept whole until its interpreter is modelled.
  u8 state[kDsp1StateSize];
};

// Allocated zero-filled; the cartridge releases it with a plain free().
Dsp1* dsp1_new();
void dsp1_load_firmware(Dsp1* dsp1, const char* rom_path);
void dsp1_reset(Dsp1* dsp1);
void dsp1_handle_state(Dsp1* dsp1, StateHandler* sh);
void dsp1_catch_up(Dsp1* dsp1, u64 master_time);

// Port 1 is the status register, port 0 the data register.
u8 dsp1_read(Dsp1* dsp1, int port);
void dsp1_write(Dsp1* dsp1, int port, u8 value);
