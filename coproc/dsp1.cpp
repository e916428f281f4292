// coproc/dsp1.cpp — the DSP-1 attachment.
//
// The firmware interpreter is not modelled yet: no firmware is looked for,
// both ports read 0 and writes are dropped. The saved block keeps its size so
// states stay compatible once the interpreter arrives.
#include "coproc/dsp1.h"

#include <cstdlib>
#include <cstring>

#include "services/state_handler.h"

Dsp1* dsp1_new() { return static_cast<Dsp1*>(calloc(1, sizeof(Dsp1))); }

void dsp1_load_firmware(Dsp1* dsp1, const char* rom_path) {
  (void)dsp1;
  (void)rom_path;
}

void dsp1_reset(Dsp1* dsp1) {
  if (!dsp1) return;
  memset(dsp1->state, 0, sizeof dsp1->state);
}

void dsp1_handle_state(Dsp1* dsp1, StateHandler* sh) {
  if (!dsp1 || !sh) return;
  sh->transfer(sh, dsp1->state, sizeof dsp1->state);
}

void dsp1_catch_up(Dsp1* dsp1, u64 master_time) {
  (void)dsp1;
  (void)master_time;
}

u8 dsp1_read(Dsp1* dsp1, int port) {
  (void)dsp1;
  (void)port;
  return 0;
}

void dsp1_write(Dsp1* dsp1, int port, u8 value) {
  (void)dsp1;
  (void)port;
  (void)value;
}
