// tests/console/apu_rig.h — a sound unit on its own, for the sound tests.
#pragma once

#include <cstdlib>
#include <initializer_list>

#include "console/apu.h"
#include "console/dsp.h"
#include "console/spc.h"

struct ApuRig {
  Apu* apu;

  ApuRig() {
    apu = apu_new();
    apu_reset(apu);
  }
  ~ApuRig() {
    std::free(apu->spc->trace);
    std::free(apu->spc);
    std::free(apu->dsp);
    std::free(apu);
  }
  ApuRig(const ApuRig&) = delete;
  ApuRig& operator=(const ApuRig&) = delete;

  Spc* spc() const { return apu->spc; }
  Dsp* dsp() const { return apu->dsp; }

  // Puts a program in RAM and points the SPC700 at it with the boot ROM off.
  void program(u16 at, std::initializer_list<u8> bytes) {
    u16 a = at;
    for (u8 b : bytes) apu->ram[a++] = b;
    apu->rom_visible = 0;
    apu->spc->pc = at;
  }
  // Runs one instruction and returns its cycle count.
  u8 run() { return spc_run_opcode(apu->spc); }
};
