// services/framedump.h — the presented picture's copy into the host's frame
// and, for unattended runs, picture snapshots and the frame-dump directory.
//
// Picture snapshots follow the VANTOR_FRAME_BMP variables against the frame
// runner's counter. The frame-dump directory (--framedump) receives each
// frame's work-RAM checksum and copy from the frame runner's per-frame
// callback and, on request (VANTOR_FRAMEDUMP_PIXELS / _VIDEO), the presented
// picture and the picture unit's memories and registers from presentation.
#pragma once

#include "base/types.h"

struct Ppu;

// Copies a picture of width x height (contiguous rows of width x 4 bytes)
// into dst, whose rows are dst_pitch bytes apart, then writes the snapshots
// the VANTOR_FRAME_BMP variables ask for.
void frame_bmp_capture(void* dst, i32 dst_pitch, const u32* pixels, i32 width, i32 height);
// Forgets the snapshot variables and schedule; they are read again at the
// next capture (tests).
void frame_bmp_reset();

// A 32-bit picture file: 54-byte header (height stored negative: rows top to
// bottom), then width x height pixels from contiguous rows, as they lie in
// memory. A file that cannot be created is skipped.
void bmp_write_32(const char* path, const u32* pixels, i32 width, i32 height);

// Reads VANTOR_FRAMEDUMP_PIXELS, _START and _END, creates the directory (one
// level), installs framedump_write_frame as the frame runner's per-frame
// callback and says so on standard error. A folder that cannot be made or
// written to is refused with the reason on standard error (false).
bool framedump_init(const char* dir);
// The frame's JSON summary and work-RAM copy (nothing for a null work RAM, a
// frame out of range, or a hidden run-ahead frame).
void framedump_write_frame(u32 frame, const u8* wram);
void framedump_write_json(const char* path, u32 frame, const u8* wram);
// The presented picture (rows pitch bytes apart) when pixels are enabled.
void framedump_write_bmp(u32 frame, const u32* pixels, i32 pitch, i32 width, i32 height);
// VRAM, CGRAM and the register line when VANTOR_FRAMEDUMP_VIDEO is "1" too.
void framedump_write_video(u32 frame, const Ppu* ppu);
