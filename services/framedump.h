// services/framedump.h — the presented picture's copy into the host's frame
// and, for unattended runs, picture snapshots and the frame-dump directory.
#pragma once

#include "console/types.h"

// Copies a picture of width x height (contiguous rows of width x 4 bytes)
// into dst, whose rows are dst_pitch bytes apart.
void frame_bmp_capture(void* dst, i32 dst_pitch, const u32* pixels, i32 width, i32 height);
