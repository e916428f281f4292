// host/main_loop_internal.h — what the loop's own files share.
#pragma once

#include "base/types.h"

// Profiling is enabled by FRAME_TIMING (a path: the timing table is
// allocated) or HOST_PROFILE, and becomes active at start_frame (0 = 1).
void host_profile_configure(const char* frame_timing_path, bool host_profile, u32 start_frame);
// Called with the published frame index at the top of every turn.
void host_profile_tick(u32 frame_index, f64 now);
// Writes the frame-timing file (when FRAME_TIMING set one up) and frees it.
void host_profile_write_timing();
// The profile window and stage lines, when profiling became active.
void host_profile_summary(f64 end_time);
