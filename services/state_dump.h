// services/state_dump.h — a one-shot dump of the machine at one frame, for
// comparison against a reference: the presented picture, the memories, the
// picture unit's registers and DMA channels, the frame's logged picture-unit
// writes, the APU port events, the SuperFX run log and a summary.
//
// Every file is "<dir>/<base><suffix>" ("<base><suffix>" with an empty
// directory), at most 1023 characters: a longer one is refused, never cut.
// Main thread, between frames.
#pragma once

#include <cstddef>
#include <cstdio>

#include "base/types.h"

// The dump. pixels is the host's picture buffer (rows pitch bytes apart, the
// 256-column picture at column margin), null for none. 0 when every file was
// written whole; -1 when any could not be opened or written (each is said on
// standard error, a cut one removed, and the rest still written), with why
// (when given) naming the first of them and the reason.
int state_dump(const char* dir, const char* base, const u32* pixels, i32 pitch, i32 margin, i32 height, u32 frame,
               char* why = nullptr, size_t why_size = 0);

// Opens one file of the set for writing as file_open_write does (never
// through a link, never waiting on a FIFO); says so with the reason on
// standard error and returns null when it cannot.
FILE* state_dump_open(const char* dir, const char* base, const char* suffix);
// The ".fb.bgrx" and ".fb.bmp" picture files; 0 or -1.
int state_dump_framebuffer(const char* dir, const char* base, const u32* pixels, i32 pitch, i32 margin, i32 height);
void state_dump_regs_json(const char* dir, const char* base, u32 frame);

// The dumped picture's columns: the wide picture from column 0 when the
// margin is set and the rows hold it, else 256 columns from column margin.
struct StateDumpGeometry {
  i32 width;
  i32 first_column;
};
StateDumpGeometry state_dump_geometry(i32 pitch, i32 margin);
