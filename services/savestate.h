// services/savestate.h — the save-state image and its writers and loader.
//
// Image, little-endian: magic "SLTR" ("SLP1" with a DSP-1 cartridge), u32
// format version (written as kStateVersion), the console's blocks as
// snes_handle_state lays them out, then the title's extra block when it has
// one. No length, checksum or end marker of its own; when the title gives an
// integrity identity the image travels inside the integrity container
// (rsguard.h).
#pragma once

#include "base/types.h"

constexpr u32 kStateVersion = 13;
constexpr u32 kStateOldestVersion = 6;
constexpr u64 kStateMaxImage = 16u << 20;  // 16 MiB
constexpr u64 kStateHeaderSize = 8;

// Writes an image (or its container) into buffer; the bytes written, 0 on
// any failure. A null buffer measures: the size a real call needs.
u64 savestate_save_memory(u8* buffer, u64 capacity);
bool savestate_save_file(const char* path);
// Why the last savestate_save_file failed, in words that follow the file's
// name in a message ("it is a folder"); empty after one that wrote the file.
const char* savestate_save_failure();

// Checks and loads an image (or its container). Every refusal is silent and
// leaves the console as it was; callers report, with the reason below. The
// title's extra block is walked by the dry run too (its read routine is
// called with the skip handler and must change nothing then).
bool savestate_load_memory(const u8* data, u64 length);
bool savestate_load_file(const char* path);
// Why the last load refused, in words that follow the file's name in a
// message ("it is cut short", "it is a folder"); empty after a load that
// went through.
const char* savestate_load_failure();

// Set by run-ahead around its rollback loads: the loader then keeps the
// sound output ring, the resampler and the sample voices as they are.
void savestate_set_runahead_mode(bool on);
bool savestate_runahead_mode();
