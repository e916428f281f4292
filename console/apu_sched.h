// console/apu_sched.h — the sound unit's time against the guest clock: the
// APU target of the current guest instant, the port-access sync, the chunked
// run to a target and the budget credited for port touches; and the
// port-read hooks of the CPU side.
#pragma once

#include "console/types.h"

void audio_clock_mode_enable();
u8 audio_clock_mode_enabled();
u8 apu_guest_sync_active();
// The APU time at which the guest clock stands now.
u64 apu_target_cycle();
// Brings the APU up to the CPU before a port read; the caller holds the lock.
void apu_sync_for_port_access();
// Runs the APU to a target in chunks, releasing the emulation lock between
// them; false when the budget ran out. The caller holds the lock.
bool apu_run_to_target(u64 target);
// Credits the budget for port touches (frame mode). The caller holds the lock.
void apu_touch_catch_up();

// Offered every CPU byte read of an APU port; may replace the value, and a
// nonzero answer ends the chain.
using ApuPortReadHook = int (*)(u16 address, u8* value);
constexpr int kApuPortReadHookMax = 8;
bool apu_add_port_read_hook(ApuPortReadHook fn);
u8 runtime_apu_port_read_filter(u16 address, u8 value);
