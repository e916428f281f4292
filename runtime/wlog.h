// runtime/wlog.h — developer logs of guest writes: the per-call capture of
// selected functions and the address-range log. The guest bus feeds both
// before it performs a write.
#pragma once

#include <cstdio>

#include "base/types.h"

// Per-call capture records writes (tested on every guest write).
extern u8 g_wlog_call_active;
// Address-range log: 0 not yet set up, 1 off, 2 on.
extern u8 g_wlog_addr_state;

bool wlog_enabled();
void wlog_begin_call(const char* name);
void wlog_end_call();
void wlog_record(u8 bank, u16 offset, u16 value, int width);

void wlog_addr_init();
void wlog_addr_record(u8 bank, u16 offset, u16 value, int width, const char* origin);
void wlog_addr_observer(u32 wram_index, u8 value, const char* origin);

// Called with 512 and standard error before the address halt ends the
// process; the floor registers its recent-steps dump at start-up.
using WlogHaltDumpFn = void (*)(int n, FILE* f);
void wlog_set_halt_dump(WlogHaltDumpFn fn);

// wlog_note_guest_write while a log is on or not yet set up.
void wlog_note_guest_write_logged(u8 bank, u16 offset, u16 value, int width);

// Whether a guest write has something to note: a log on or not yet set up.
// Both logs are off in every ordinary run, so one test of both states keeps
// the rest out of line.
inline bool wlog_guest_writes_noted() {
  return __builtin_expect((g_wlog_call_active | (g_wlog_addr_state ^ 1)) != 0, 0);
}

// Called by the guest bus for one write of width 1 or 2.
inline void wlog_note_guest_write(u8 bank, u16 offset, u16 value, int width) {
  if (wlog_guest_writes_noted()) wlog_note_guest_write_logged(bank, offset, value, width);
}
