// host/post_mortem.cpp — the post-mortem report.
#include "host/post_mortem.h"

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/file_open.h"
#include "runtime/aot.h"
#include "runtime/coverage.h"
#include "runtime/floor.h"
#include "runtime/frame_runner.h"
#include "runtime/guest_bus.h"
#include "runtime/runtime.h"
#include "services/crash_terminal.h"
#include "services/host_log.h"

namespace {

pthread_mutex_t g_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
// Reports this thread is inside: a fault in the writer re-enters it.
thread_local int g_entries = 0;
void (*g_extra_members)(FILE* f) = nullptr;

struct WramProbe {
  const char* label;
  u32 offset;
  u32 bytes;
};
constexpr WramProbe kWramProbes[] = {
    {"GameMode_0100", 0x0100, 16},       {"DP_0080", 0x0080, 32},
    {"DP_low_0000", 0x0000, 32},         {"sprite_type_009E", 0x009E, 12},
    {"sprite_status_14C8", 0x14C8, 12},  {"player_state_1925", 0x1925, 32},
    {"init_sig_7F8000", 0x18000, 4},
};

void print_head(FILE* f, const char* reason) {
  char escaped[128];
  crash_json_escape(escaped, sizeof escaped, reason ? reason : "unknown");
  char stamp[32] = "?";
  time_t now = time(nullptr);
  struct tm utc;
  if (!gmtime_r(&now, &utc) || !strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc)) strcpy(stamp, "?");
  fprintf(f, "{\n  \"reason\": \"%s\",\n  \"timestamp\": \"%s\",\n", escaped, stamp);
}

// A sent signal (si_code 0 or below) touched no address.
bool is_access_fault(const CrashException* e) {
  return (e->signal == SIGSEGV || e->signal == SIGBUS) && e->code > 0;
}

void print_seh(FILE* f, const CrashException* e) {
  if (!e) {
    fputs("  \"seh\": null,\n", f);
    return;
  }
  char name[256];
  crash_json_escape(name, sizeof name, recomp_current_name());
  fprintf(f, "  \"seh\": {\n    \"code\": %lu,\n    \"address\": %llu,\n    \"last_recomp_func\": \"%s\"",
          (unsigned long)e->signal, (unsigned long long)(uintptr_t)e->address, name);
  if (is_access_fault(e))
    fprintf(f, ",\n    \"access\": \"%s\",\n    \"fault_addr\": %llu", post_mortem_access_kind(e),
            (unsigned long long)(uintptr_t)e->fault_addr);
  fputs("\n  },\n", f);
}

void print_status(FILE* f) {
  fprintf(f,
          "  \"status\": {\n    \"frame\": %d,\n    \"main_cycles\": %llu,\n    \"trace_write_idx\": %llu,\n"
          "    \"dbpb_write_idx\": %llu\n  },\n",
          (int)g_frame_counter, (unsigned long long)g_io_touch_count, 0ull, 0ull);
}

void print_runtime_members(FILE* f) {
  crash_print_stack_balance(f);
  crash_print_unresolved_abandons(f);
  crash_print_dispatch_log(f);
  crash_print_disabled_probes(f);
  coverage_print_execution_share(f);
  fputs("  \"trace_recent\": {\"disabled\": true},\n", f);
  fputs("  \"dbpb_recent\": {\"disabled\": true},\n", f);
  fputs("  \"scoped_tripwire\": {\"disabled\": true},\n", f);
  fputs("  \"px_tripwire\": {\"disabled\": true},\n", f);
}

void print_preserved(const char* copy) {
  CrashLine line = {};
  crash_line_add(&line, "[post_mortem] crash report preserved: ");
  crash_line_add(&line, copy);
  crash_line_add(&line, "\n");
  crash_terminal_print(&line);
}

// full: the extra members and the threads; a report written again from a
// fault inside the first one leaves out what may have caused it.
void write_members(FILE* f, const char* reason, const CrashException* e, bool full) {
  print_head(f, reason);
  crash_print_environment(f);
  print_seh(f, e);
  print_status(f);
  post_mortem_cpu_wram(f);
  const char* names[kPostMortemMaxRecompFrames];
  int depth = recomp_stack_depth();
  for (int i = 0; i < kPostMortemMaxRecompFrames; i++) names[i] = recomp_stack_name(i);
  post_mortem_recomp_stack(f, depth, recomp_current_name(), names);
  if (full && g_extra_members) g_extra_members(f);
  print_runtime_members(f);
  if (full) post_mortem_threads(f, e);
  else fputs("  \"threads\": []\n", f);
  fputs("}\n", f);
}

// A report worth keeping (a crash's, a fatal error's) whose fixed name is
// taken by something else (a link, a FIFO, a folder, a file that cannot be
// written) still goes to the name of its copy, written once.
void write_report_elsewhere(const char* reason, const CrashException* e, bool full) {
  const char* name = crash_report_copy_name();
  FILE* f = file_open_write(name);
  if (!f) {
    crash_print_cannot_write(name, errno);
    return;
  }
  write_members(f, reason, e, full);
  if (!file_close_written(f, true, name)) {
    crash_print_cannot_write(name, errno);
    return;
  }
  print_preserved(name);
}

// keep: a copy under a name of its own is wanted. The copy is read back
// from the very file written, never through the fixed name again, where a
// link to someone's private file may stand by now.
void write_report(const char* reason, const CrashException* e, bool full, bool keep) {
  // Never through a link or into a FIFO at the name: waiting here would
  // hang the program at its exit.
  FILE* f = keep ? file_open_write_readable(kPostMortemReportPath) : file_open_write(kPostMortemReportPath);
  if (!f) {
    crash_print_cannot_write(kPostMortemReportPath, errno);
    if (keep) write_report_elsewhere(reason, e, full);
    return;
  }
  write_members(f, reason, e, full);
  const char* copy = keep ? crash_preserve_report(f) : nullptr;
  fclose(f);
  if (copy) print_preserved(copy);
}

}  // namespace

void post_mortem_set_extra_members(void (*hook)(FILE* f)) { g_extra_members = hook; }

// Printed by the crash handlers, so built without stdio (services/crash_terminal.h).
void crash_print_cpu_state() {
  interp_sync_regs_to_cpu_state();  // a crash inside a run: the core holds the registers
  const CpuState& c = g_cpu;
  struct Field {
    const char* label;
    u32 value;
    int digits;
  };
  const Field fields[] = {{"  CpuState: A=", c.A, 4}, {" X=", c.X, 4},  {" Y=", c.Y, 4},   {" S=", c.S, 4},
                          {" D=", c.D, 4},            {" DB=", c.DB, 2}, {" PB=", c.PB, 2}, {" P=", c.P, 2}};
  CrashLine line = {};
  for (const Field& field : fields) {
    crash_line_add(&line, field.label);
    crash_line_add_hex(&line, field.value, field.digits, true);
  }
  const Field flags[] = {{" m=", c.m, 1}, {" x=", c.x, 1}, {" e=", c.e, 1}};
  for (const Field& flag : flags) {
    crash_line_add(&line, flag.label);
    crash_line_add_decimal(&line, flag.value);
  }
  crash_line_add(&line, "\n");
  crash_terminal_print(&line);
}

void post_mortem_cpu_wram(FILE* f) {
  interp_sync_regs_to_cpu_state();
  const CpuState& c = g_cpu;
  fprintf(f,
          "  \"cpu\": {\n    \"A\": %u, \"X\": %u, \"Y\": %u, \"S\": %u, \"D\": %u,\n    \"DB\": %u, \"PB\": %u, "
          "\"P\": %u,\n    \"m_flag\": %u, \"x_flag\": %u, \"emulation\": %u\n  },\n",
          c.A, c.X, c.Y, c.S, c.D, c.DB, c.PB, c.P, c.m, c.x, c.e);
  fputs("  \"wram\": {\n", f);
  bool first = true;
  for (const WramProbe& probe : kWramProbes) {
    fprintf(f, "%s    \"%s\": [", first ? "" : ",\n", probe.label);
    for (u32 i = 0; i < probe.bytes; i++) fprintf(f, "%s%u", i ? "," : "", g_wram[probe.offset + i]);
    fputc(']', f);
    first = false;
  }
  fputs("\n  },\n", f);
}

void post_mortem_recomp_stack(FILE* f, int depth, const char* last_func, const char* const* names) {
  char escaped[256];
  crash_json_escape(escaped, sizeof escaped, last_func ? last_func : "(none)");
  fprintf(f, "  \"recomp_stack\": {\n    \"top\": %d,\n    \"last_func\": \"%s\",\n    \"frames\": [", depth,
          escaped);
  int shown = depth < kPostMortemMaxRecompFrames ? depth : kPostMortemMaxRecompFrames;
  for (int i = shown - 1; i >= 0; i--) {
    crash_json_escape(escaped, sizeof escaped, names[i] ? names[i] : "?");
    fprintf(f, "%s\"%s\"", i == shown - 1 ? "" : ",", escaped);
  }
  fputs("]\n  },\n", f);
}

void post_mortem_frames(FILE* f, PostMortemSymbols* symbols, u64 rip, void* const* pcs, int count) {
  if (count > kPostMortemMaxFrames) count = kPostMortemMaxFrames;
  char name[256], file[512];
  for (int i = 0; i < count && pcs[i]; i++) {
    const u64 pc = (u64)(uintptr_t)pcs[i];
    // A return address points after its call, which may already be the
    // next line or the next function.
    const bool exact = i == 0 && pc == rip;
    PostMortemSource source;
    post_mortem_symbols_lookup(symbols, exact ? pc : pc - 1, &source);
    crash_json_escape(name, sizeof name, source.name);
    crash_json_escape(file, sizeof file, source.file);
    fprintf(f, "%s{\"i\":%d,\"pc\":%llu,\"name\":\"%s\",\"file\":\"%s\",\"line\":%lu}", i ? "," : "", i,
            (unsigned long long)pc, name, file, source.line);
  }
}

namespace {

// Threads the walk could not read: listed after the threads member, so a
// reader knows whose stacks are missing.
constexpr int kMaxUnanswered = 4096;
long g_unanswered[kMaxUnanswered];

// The thread's name from /proc, escaped; empty when it cannot be read.
void thread_name(long tid, char* escaped, size_t size) {
  char path[64], comm[128] = {};
  snprintf(path, sizeof path, "/proc/self/task/%ld/comm", tid);
  if (FILE* c = fopen(path, "r")) {
    if (!fgets(comm, sizeof comm, c)) comm[0] = 0;
    fclose(c);
  }
  comm[strcspn(comm, "\n")] = 0;
  crash_json_escape(escaped, size, comm);
}

bool thread_alive(long tid) { return syscall(SYS_tgkill, (long)getpid(), tid, 0) == 0 || errno != ESRCH; }

void print_unanswered(FILE* f, const long* tids, int count) {
  if (count == 0) {
    fputs("\n  ]\n", f);
    return;
  }
  fputs("\n  ],\n  \"threads_unanswered\": [", f);
  char name[256];
  for (int i = 0; i < count; i++) {
    thread_name(tids[i], name, sizeof name);
    fprintf(f, "%s{\"tid\":%lu,\"name\":\"%s\"}", i ? "," : "", (unsigned long)tids[i], name);
  }
  fputs("]\n", f);
}

}  // namespace

void post_mortem_threads(FILE* f, const CrashException* e) {
  post_mortem_threads_within(f, e, kPostMortemThreadBudgetNs);
}

void post_mortem_threads_within(FILE* f, const CrashException* e, u64 budget_ns) {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) {
    fputs("  \"threads\": [],\n  \"threads_error\": \"snapshot_failed\"\n", f);
    return;
  }
  PostMortemSymbols* symbols = post_mortem_symbols_open();
  fputs("  \"threads\": [\n", f);
  const long self = (long)gettid();
  const void* context = e ? e->context : nullptr;
  // Each thread that does not answer costs a bounded wait; the walk as a
  // whole must end well before the fault alarm, however many there are.
  const u64 deadline = post_mortem_now_ns() + budget_ns;
  int unanswered = 0;
  bool first = true;
  while (dirent* entry = readdir(tasks)) {
    char* end = nullptr;
    long tid = strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end) continue;
    // Every other thread is held only while its picture is taken; its
    // entry is written, and its addresses looked up, after it goes on.
    ThreadSample sample;
    if (tid == self) {
      post_mortem_sample_self(context, &sample);
    } else {
      ThreadAnswer answer = ThreadAnswer::kSilent;
      if (post_mortem_now_ns() < deadline) answer = post_mortem_sample_thread(tid, deadline, &sample);
      // One that ended before its turn, or while it was asked, leaves no
      // stack to miss.
      if (answer == ThreadAnswer::kSilent && !thread_alive(tid)) answer = ThreadAnswer::kEnded;
      if (answer == ThreadAnswer::kSilent && unanswered < kMaxUnanswered) g_unanswered[unanswered++] = tid;
      if (answer != ThreadAnswer::kAnswered) continue;
    }
    char name[256];
    thread_name(tid, name, sizeof name);
    fprintf(f, "%s    {\"tid\":%lu,\"name\":\"%s\",\"rip\":%llu,\"rsp\":%llu,\"rbp\":%llu,\"frames\":[", first ? "" : ",\n",
            (unsigned long)tid, name, (unsigned long long)sample.rip, (unsigned long long)sample.rsp,
            (unsigned long long)sample.rbp);
    first = false;
    post_mortem_frames(f, symbols, sample.rip, sample.pcs, sample.count);
    fputs("]}", f);
  }
  post_mortem_symbols_close(symbols);
  closedir(tasks);
  print_unanswered(f, g_unanswered, unanswered);
}

void post_mortem_write(const char* reason, const CrashException* exception) {
  pthread_mutex_lock(&g_lock);
  int entry = ++g_entries;
  // A fault while writing the report re-enters here on the same thread:
  // write once more, leaving out what may have faulted; a third time, stop.
  if (entry > 2) _exit(1);
  // Every reason but a normal exit is a crash: "signal" for the abort, the
  // fault's signal name for a fault.
  bool crash = strcmp(reason, "atexit") != 0;
  // Nothing goes to the terminal before the report is on disk (the dump's
  // log line included): standard error may be a pipe nobody reads.
  crash_terminal_hold();
  if (crash) crash_write_minidump(exception);
  write_report(reason, exception, entry == 1, crash || host_fatal_text());
  crash_terminal_release();
  // An exit may end without flushing the streams; a crash has written raw.
  if (!crash_terminal_raw()) fflush(stderr);
  g_entries--;
  pthread_mutex_unlock(&g_lock);
}

void crash_atexit() { post_mortem_write("atexit", nullptr); }
