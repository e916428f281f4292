// base/state_io.cpp — file, memory and skip state handlers.
#include "base/state_io.h"

#include <cstdio>
#include <cstring>

namespace {
char g_refusal[192];
// Kept apart from the text so that an empty reason still counts as one: state_refusal then returns
// "" and not null.
bool g_refused;
}  // namespace

void state_set_refusal(const char* why) {
  g_refused = why != nullptr;
  snprintf(g_refusal, sizeof g_refusal, "%s", why ? why : "");
}

const char* state_refusal() { return g_refused ? g_refusal : nullptr; }

void state_file_transfer(StateHandler* sh, void* data, u64 length) {
  if (sh->error) return;
  size_t done = sh->writing ? fwrite(data, 1, length, sh->file) : fread(data, 1, length, sh->file);
  // A short count, at the end of the file or on a failed write, sets the error, but the bytes
  // already moved stay moved.
  if (done != length) sh->error = 1;
}

void state_mem_transfer(StateHandler* sh, void* data, u64 length) {
  if (sh->error) return;
  u64 end = sh->position + length;
  // A sum that wrapped past 64 bits would come out small and pass the capacity test below.
  if (end < sh->position) {
    sh->error = 1;
    return;
  }
  if (sh->buffer) {
    if (end > sh->capacity) {
      sh->error = 1;
      return;
    }
    if (sh->writing)
      memcpy(sh->buffer + sh->position, data, length);
    else
      memcpy(data, sh->buffer + sh->position, length);
  } else if (!sh->writing) {
    // Without a buffer only a save can go on, counting bytes; a load has no source.
    sh->error = 1;
    return;
  }
  // Notes where the watched block starts, so this must come before position moves on. Length is
  // compared too, because a struct and its first member share an address.
  if (sh->watch_out && data == sh->watch_data && length == sh->watch_length)
    *sh->watch_out = sh->position;
  sh->position = end;
}

bool state_mem_peek(StateHandler* sh, u64 offset_ahead, void* dest, u64 length) {
  if (sh->writing || sh->error || !sh->buffer) return false;
  if (sh->position > sh->capacity) return false;
  u64 remaining = sh->capacity - sh->position;
  // Subtracting avoids overflow: with capacity 100 and position 90, an offset of 4 leaves 6 bytes,
  // so a length of 7 is refused. Neither position nor error changes.
  if (offset_ahead > remaining || remaining - offset_ahead < length) return false;
  memcpy(dest, sh->buffer + sh->position + offset_ahead, length);
  return true;
}

void state_skip_transfer(StateHandler* sh, void* /*data*/, u64 length) {
  if (sh->error) return;
  if (sh->position <= sh->capacity && sh->capacity - sh->position >= length)
    sh->position += length;
  else
    sh->error = 1;
}

StateHandler state_file_handler(FILE* file, bool writing) {
  StateHandler sh = {};
  sh.transfer = state_file_transfer;
  sh.file = file;
  sh.writing = writing ? 1 : 0;
  return sh;
}

StateHandler state_mem_handler(u8* buffer, u64 capacity, bool writing) {
  StateHandler sh = {};
  sh.transfer = state_mem_transfer;
  sh.peek = state_mem_peek;
  sh.buffer = buffer;
  sh.capacity = capacity;
  sh.writing = writing ? 1 : 0;
  return sh;
}

StateHandler state_skip_handler(const u8* buffer, u64 capacity) {
  // writing stays 0, so routines take their load path and state_mem_peek agrees to look ahead.
  StateHandler sh = {};
  sh.transfer = state_skip_transfer;
  sh.peek = state_mem_peek;
  sh.buffer = const_cast<u8*>(buffer);  // only read through peek
  sh.capacity = capacity;
  return sh;
}
