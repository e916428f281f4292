// services/crash_platform.cpp — Linux answers to the crash report's
// questions, read from uname, sysconf, /proc and the processor itself.
#include "services/crash_platform.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

// Up to three dot-separated numbers of a kernel release ("6.1.0-18-amd64").
void parse_release(const char* text, unsigned long out[3]) {
  out[0] = out[1] = out[2] = 0;
  const char* p = text;
  for (int i = 0; i < 3; i++) {
    if (*p < '0' || *p > '9') return;
    char* end = nullptr;
    out[i] = strtoul(p, &end, 10);
    p = end;
    // Any character but a dot ends the parse, and numbers not reached stay 0: "6.1.0-18-amd64"
    // gives 6, 1, 0, while "6.8-rc1" gives 6, 8, 0.
    if (*p != '.') return;
    p++;
  }
}

u32 arch_code(const char* machine) {
  if (strcmp(machine, "x86_64") == 0) return 9;
  if (strcmp(machine, "aarch64") == 0 || strcmp(machine, "arm64") == 0) return 12;
  // The second character is left open, so i386 and i686 both match.
  if (machine[0] == 'i' && strcmp(machine + 2, "86") == 0) return 0;
  // A prefix test, so "armv7l" gives 5. "arm64" would match as well, which is why the exact
  // comparison above has to come first.
  if (strncmp(machine, "arm", 3) == 0) return 5;
  return 0xFFFF;
}

void cpu_brand(char* out, size_t size) {
  out[0] = 0;
#if defined(__x86_64__) || defined(__i386__)
  unsigned regs[12];
  unsigned highest = __get_cpuid_max(0x80000000u, nullptr);
  // The brand string needs all three leaves up to 0x80000004; on a processor without them out
  // stays empty.
  if (highest < 0x80000004u) return;
  for (unsigned leaf = 0; leaf < 3; leaf++)
    __cpuid(0x80000002u + leaf, regs[leaf * 4], regs[leaf * 4 + 1], regs[leaf * 4 + 2], regs[leaf * 4 + 3]);
  // Three leaves of four 4-byte registers make 48 bytes, which need not include a terminator,
  // hence the extra byte.
  char brand[49];
  memcpy(brand, regs, 48);
  brand[48] = 0;
  snprintf(out, size, "%s", brand);
#else
  FILE* f = fopen("/proc/cpuinfo", "r");
  if (!f) return;
  char line[256];
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, "model name", 10) != 0) continue;
    const char* colon = strchr(line, ':');
    if (!colon) break;
    colon++;
    while (*colon == ' ' || *colon == '\t') colon++;
    snprintf(out, size, "%s", colon);
    size_t n = strlen(out);
    while (n && (out[n - 1] == '\n' || out[n - 1] == ' ')) out[--n] = 0;
    break;
  }
  fclose(f);
#endif
}

// Total and available memory from /proc/meminfo, in KiB.
void memory_kib(u64* total, u64* avail) {
  *total = *avail = 0;
  FILE* f = fopen("/proc/meminfo", "r");
  if (!f) return;
  char line[128];
  while (fgets(line, sizeof line, f)) {
    unsigned long long v = 0;
    if (sscanf(line, "MemTotal: %llu kB", &v) == 1) *total = v;
    else if (sscanf(line, "MemAvailable: %llu kB", &v) == 1) *avail = v;
  }
  fclose(f);
}

}  // namespace

const char* crash_platform_name() { return "linux"; }

void crash_platform_os_info(CrashOsInfo* info) {
  memset(info, 0, sizeof *info);
  struct utsname u;
  if (uname(&u) == 0) {
    unsigned long numbers[3];
    // If uname fails, this is skipped and the version numbers keep the zeros from the memset.
    parse_release(u.release, numbers);
    info->major = numbers[0];
    info->minor = numbers[1];
    info->build = numbers[2];
    info->arch = arch_code(u.machine);
  } else {
    info->arch = 0xFFFF;
  }
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 on failure, which would turn into a huge unsigned count.
  info->cpus = cpus > 0 ? (unsigned long)cpus : 0;
  cpu_brand(info->cpu_brand, sizeof info->cpu_brand);
  u64 total, avail;
  memory_kib(&total, &avail);
  info->ram_total_mb = total / 1024;
  info->ram_avail_mb = avail / 1024;
}

// ELF executables carry no link time stamp.
u32 crash_platform_exe_timestamp() { return 0; }

int crash_platform_modules(CrashModule* out, int max) {
  FILE* f = fopen("/proc/self/maps", "r");
  if (!f) return -1;
  int count = 0;
  char line[1024];
  while (fgets(line, sizeof line, f)) {
    unsigned long long start = 0, end = 0;
    int path_at = -1;
    // The four skipped fields are permissions, offset, device and inode. %n does not add to
    // sscanf's result, so path_at still being -1 is what shows that the line ended too early.
    if (sscanf(line, "%llx-%llx %*s %*s %*s %*s %n", &start, &end, &path_at) < 2 || path_at < 0) continue;
    char* path = line + path_at;
    if (path[0] != '/') continue;  // anonymous memory, stacks, the vdso
    size_t n = strlen(path);
    // A line longer than the buffer keeps its path cut; skip the rest of it.
    bool whole = n && path[n - 1] == '\n';
    while (n && (path[n - 1] == '\n' || path[n - 1] == ' ')) path[--n] = 0;
    if (!whole) {
      int c;
      // Without this the next fgets would return the tail of the same line as if it were a new
      // mapping.
      while ((c = fgetc(f)) != EOF && c != '\n') {}
    }
    int i = 0;
    while (i < count && strcmp(out[i].path, path) != 0) i++;
    // A file is usually mapped as several segments, merged here into one span: 0x1000-0x2000
    // followed by 0x2000-0x5000 becomes base 0x1000, size 0x4000. Gaps between segments count
    // towards the size.
    if (i < count) {
      u64 lo = start < out[i].base ? start : out[i].base;
      u64 hi = end > out[i].base + out[i].size ? end : out[i].base + out[i].size;
      out[i].base = lo;
      out[i].size = hi - lo;
      continue;
    }
    // Reading goes on when the array is full, because later lines can still widen a module already
    // listed.
    if (count == max) continue;
    CrashModule* m = &out[count++];
    m->base = start;
    m->size = end - start;
    snprintf(m->path, sizeof m->path, "%s", path);
  }
  fclose(f);
  return count;
}

void crash_platform_utc_stamp(char* out, u32 size) {
  time_t now = time(nullptr);
  struct tm utc;
  // strftime returns 0 when the result does not fit and leaves the buffer unspecified, so it is
  // overwritten. The stamp takes 15 characters plus the terminator.
  if (!gmtime_r(&now, &utc) || strftime(out, size, "%Y%m%d_%H%M%S", &utc) == 0)
    snprintf(out, size, "unknown");
}
