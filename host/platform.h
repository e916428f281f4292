// host/platform.h — the few operating-system services the desktop start-up
// and main loop need, in one small layer (Linux forms).
#pragma once

#include <vector>

#include "base/types.h"

// The performance counter in seconds.
f64 host_now_seconds();
// User plus system CPU time of the process in seconds, -1 when unknown.
f64 host_process_cpu_seconds();

// The absolute, resolved path of an existing file; false when the file does
// not exist or the result does not fit.
bool platform_full_path(const char* path, char* buffer, u32 size);
// Creates one folder; true when it exists afterwards.
bool platform_mkdir(const char* path);
// True for an existing regular file (not a folder or a device).
bool platform_is_regular_file(const char* path);
bool platform_chdir(const char* path);
bool platform_getcwd(char* buffer, u32 size);
bool platform_delete_file(const char* path);
// Moves from over to, replacing to in one step.
bool platform_replace_file(const char* from, const char* to);
