// services/crash_minidump.cpp — the crash dump written beside the report.
//
// Linux has no in-process minidump writer, so the dump is a plain-text file
// of what a debugger needs first from the faulting thread: the signal and
// fault address, its registers, the process's threads, the memory map and a
// raw window of its stack (at most 64 KiB above the stack pointer). Other
// threads' registers and stacks, and memory reached through pointers, are
// not captured; a core dump from the system is the place for those.
#include "services/crash_report.h"

#include <fcntl.h>
#include <dirent.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/file_open.h"
#include "services/crash_platform.h"
#include "services/host_log.h"

namespace {

constexpr u64 kStackWindow = 64 * 1024;

struct Registers {
  bool valid;
  u64 pc, sp, fp;
};

Registers registers_of(const CrashException* e) {
  Registers r = {};
  if (!e || !e->context) return r;
  const ucontext_t* uc = static_cast<const ucontext_t*>(e->context);
#if defined(__x86_64__)
  r.valid = true;
  r.pc = (u64)uc->uc_mcontext.gregs[REG_RIP];
  r.sp = (u64)uc->uc_mcontext.gregs[REG_RSP];
  r.fp = (u64)uc->uc_mcontext.gregs[REG_RBP];
#elif defined(__aarch64__)
  r.valid = true;
  r.pc = (u64)uc->uc_mcontext.pc;
  r.sp = (u64)uc->uc_mcontext.sp;
  r.fp = (u64)uc->uc_mcontext.regs[29];
#else
  (void)uc;
#endif
  return r;
}

void write_general_registers(FILE* f, const CrashException* e) {
  if (!e || !e->context) return;
#if defined(__x86_64__)
  static const char* const names[] = {"r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15", "rdi",
                                      "rsi", "rbp", "rbx", "rdx", "rax", "rcx", "rsp", "rip", "eflags"};
  const ucontext_t* uc = static_cast<const ucontext_t*>(e->context);
  for (int i = 0; i < 18; i++)
    fprintf(f, "%s=0x%016llx%s", names[i], (unsigned long long)uc->uc_mcontext.gregs[i], i % 4 == 3 ? "\n" : " ");
  fputc('\n', f);
#elif defined(__aarch64__)
  const ucontext_t* uc = static_cast<const ucontext_t*>(e->context);
  for (int i = 0; i < 31; i++)
    fprintf(f, "x%d=0x%016llx%s", i, (unsigned long long)uc->uc_mcontext.regs[i], i % 4 == 3 ? "\n" : " ");
  fputc('\n', f);
#else
  (void)e;
#endif
}

void write_threads(FILE* f) {
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return;
  fputs("threads:\n", f);
  while (struct dirent* d = readdir(dir)) {
    if (d->d_name[0] < '0' || d->d_name[0] > '9') continue;
    char path[300], name[64] = "";
    snprintf(path, sizeof path, "/proc/self/task/%s/comm", d->d_name);
    if (FILE* c = fopen(path, "r")) {
      if (!fgets(name, sizeof name, c)) name[0] = 0;
      fclose(c);
    }
    size_t n = strlen(name);
    if (n && name[n - 1] == '\n') name[n - 1] = 0;
    fprintf(f, "  %s %s\n", d->d_name, name);
  }
  closedir(dir);
}

// Copies /proc/self/maps and finds the mapping that holds address.
bool write_maps(FILE* f, u64 address, u64* map_end) {
  FILE* maps = fopen("/proc/self/maps", "r");
  if (!maps) return false;
  fputs("maps:\n", f);
  bool found = false;
  char line[1024];
  while (fgets(line, sizeof line, maps)) {
    fputs(line, f);
    unsigned long long lo = 0, hi = 0;
    if (!found && sscanf(line, "%llx-%llx", &lo, &hi) == 2 && address >= lo && address < hi) {
      found = true;
      *map_end = hi;
    }
  }
  fclose(maps);
  return found;
}

// Stack memory holds the sanitizer's poisoned red zones; reading them raw is
// the point here, so this copy is not instrumented.
__attribute__((no_sanitize("address"))) void copy_raw(u8* dst, u64 address, u64 n) {
  const volatile u8* src = reinterpret_cast<const volatile u8*>(address);
  for (u64 i = 0; i < n; i++) dst[i] = src[i];
}

void write_stack(FILE* f, u64 sp, u64 map_end) {
  u64 length = map_end - sp;
  if (length > kStackWindow) length = kStackWindow;
  fprintf(f, "stack 0x%016llx %llu\n", (unsigned long long)sp, (unsigned long long)length);
  u8 row_bytes[16];
  for (u64 row = 0; row < length; row += 16) {
    u64 n = length - row < 16 ? length - row : 16;
    copy_raw(row_bytes, sp + row, n);
    fprintf(f, "%016llx:", (unsigned long long)(sp + row));
    for (u64 i = 0; i < n; i++) fprintf(f, " %02x", row_bytes[i]);
    fputc('\n', f);
  }
}

}  // namespace

const char* crash_write_minidump(const CrashException* exception) {
  static char name[1100];
  char stamp[32];
  crash_platform_utc_stamp(stamp, sizeof stamp);
  snprintf(name, sizeof name, "%s/crash_minidump_%s.dmp", ".", stamp);

  // Never through a link or into a FIFO at the name: waiting here would
  // hang the crashing program.
  FILE* f = file_open_write(name);
  if (!f) return nullptr;

  Registers regs = registers_of(exception);
  u64 sp = regs.valid ? regs.sp : (u64)(uintptr_t)&regs;
  fprintf(f, "crash dump 1\npid: %d\ngame: %s %s\n", (int)getpid(), host_report_game(), host_report_version());
  if (exception) {
    fprintf(f, "signal: %d code: %d\naddress: %p\nfault_addr: %p\n", exception->signal, exception->code,
            exception->address, exception->fault_addr);
  } else {
    fputs("signal: none (written on request)\n", f);
  }
  if (regs.valid)
    fprintf(f, "pc=0x%016llx sp=0x%016llx fp=0x%016llx\n", (unsigned long long)regs.pc,
            (unsigned long long)regs.sp, (unsigned long long)regs.fp);
  write_general_registers(f, exception);
  write_threads(f);
  u64 map_end = 0;
  if (write_maps(f, sp, &map_end)) write_stack(f, sp, map_end);

  bool ok = !ferror(f);
  if (fclose(f) != 0) ok = false;
  if (!ok) {
    unlink(name);
    return nullptr;
  }
  host_log("minidump written: %s", name);
  return name;
}
