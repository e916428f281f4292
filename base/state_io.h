// base/state_io.h — the serialisation handler every unit's state routine
// takes. The same routine saves when the handler writes and loads when it
// reads; after an error every transfer is a no-op, so a routine always runs to
// its end and the caller tests the error flag once.
#pragma once

#include <cstdio>
#include <cstring>

#include "base/types.h"

struct StateHandler;
using StateTransferFn = void (*)(StateHandler* sh, void* data, u64 length);
using StatePeekFn = bool (*)(StateHandler* sh, u64 offset_ahead, void* dest, u64 length);

struct StateHandler {
  StateTransferFn transfer;
  StatePeekFn peek;  // null when the variant cannot look ahead
  // File variant.
  FILE* file;
  // Memory and skip variants.
  u8* buffer;  // null: measure only (memory variant)
  u64 capacity;
  u64 position;
  u8 writing;  // 1 save, 0 load
  u8 error;
  const void* watch_data;
  u64 watch_length;
  u64* watch_out;
};

void state_file_transfer(StateHandler* sh, void* data, u64 length);
void state_mem_transfer(StateHandler* sh, void* data, u64 length);
bool state_mem_peek(StateHandler* sh, u64 offset_ahead, void* dest, u64 length);
void state_skip_transfer(StateHandler* sh, void* data, u64 length);

StateHandler state_file_handler(FILE* file, bool writing);
// buffer may be null with writing set to measure the size of a state.
StateHandler state_mem_handler(u8* buffer, u64 capacity, bool writing);
// Walks an image in memory without copying anything (dry runs).
StateHandler state_skip_handler(const u8* buffer, u64 capacity);

// Why an image is refused, in words for a message ("it is cut short"): a
// state routine or a title's state check that refuses one says so here, and
// the loader passes it on. The text is copied (cut to 191 bytes); null
// clears it. Main thread only.
void state_set_refusal(const char* why);
// The last text set, or null when none was set since the last clear.
const char* state_refusal();

// Convenience for state routines: one field at a time.
template <typename T>
inline void state_field(StateHandler* sh, T* field) {
  sh->transfer(sh, field, sizeof(T));
}

// Chips keep fixed-layout saved blocks packed by hand: a value stored or read
// at a byte offset in host order, asking no alignment of the block.
template <typename T>
inline void block_put(u8* block, u32 offset, T value) {
  memcpy(block + offset, &value, sizeof value);
}

template <typename T>
inline T block_get(const u8* block, u32 offset) {
  T value;
  memcpy(&value, block + offset, sizeof value);
  return value;
}

inline bool state_loading(const StateHandler* sh) { return !sh->writing; }

// True for the dry-run walk of an image before a load: nothing is copied, so
// a unit's routine must leave its record untouched, including the masking and
// rebuilding it does after a real load.
inline bool state_skipping(const StateHandler* sh) { return sh->transfer == state_skip_transfer; }
