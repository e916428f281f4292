// services/crash_platform.h — what the crash report asks of the operating
// system: version, processor, memory, the loaded modules, the time stamp.
// Each query degrades to empty values or zeros when the system cannot say.
#pragma once

#include "base/types.h"

struct CrashOsInfo {
  unsigned long major, minor, build;  // kernel release numbers
  u32 arch;             // processor architecture code (9 x86-64, 12 ARM64, 0 x86, 5 ARM, 0xFFFF other)
  unsigned long cpus;   // processors online
  char cpu_brand[64];   // empty when unknown
  u64 ram_total_mb;
  u64 ram_avail_mb;
};

struct CrashModule {
  u64 base;
  u64 size;
  char path[512];
};

constexpr int kCrashMaxModules = 256;

// The platform name written into the report.
const char* crash_platform_name();
void crash_platform_os_info(CrashOsInfo* info);
// Link time stamp of the program's own executable; 0 when its format has none.
u32 crash_platform_exe_timestamp();
// Fills at most max mapped files of the process; -1 when the list cannot be read.
int crash_platform_modules(CrashModule* out, int max);
// "%Y%m%d_%H%M%S" of the current UTC time, or "unknown".
void crash_platform_utc_stamp(char* out, u32 size);
