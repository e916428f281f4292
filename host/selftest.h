// host/selftest.h — developer self-tests and dumps driven by host options:
// the key-map dump (KEYMAP_DUMP), the volume demo (VOLUME_DEMO) and the
// overlay self-test pad (OVERLAY_SELFTEST_PAD).
#pragma once

#include "base/types.h"

// Prints which probed key each command is bound to.
void host_keymap_dump();
// Start-up: attaches the virtual pad when OVERLAY_SELFTEST_PAD is 0 or more.
void host_selftests_arm();
// Each main-loop turn, after the events.
void host_selftests_step(u32 frame_counter);
// After each emulated frame: loading through the save-state browser
// (OVERLAY_SELFTEST_LOADAT) and driving it (OVERLAY_SELFTEST with
// OVERLAY_SELFTEST_SAVEONLY or OVERLAY_SELFTEST_SAVELOAD).
void host_selftests_frame_step(u32 frame_counter);
