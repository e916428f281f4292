// host/post_mortem_linux.cpp — the crash handlers and the stack walk on
// Linux: an abort handler, a fault handler for SIGSEGV, SIGBUS, SIGILL and
// SIGFPE on an alternate stack, and the at-exit report.
#include <execinfo.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/post_mortem.h"
#include "runtime/runtime.h"
#include "services/crash_terminal.h"

namespace {

// Large enough for the report writer's buffers, so a stack overflow still
// gets its report.
constexpr size_t kAltStackSize = 256 * 1024;
alignas(16) char g_alt_stack[kAltStackSize];

const int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// x86-64 page-fault error code bits.
constexpr u64 kPageFaultWrite = 1u << 1;
constexpr u64 kPageFaultFetch = 1u << 4;

const char* last_func_or(const char* fallback) {
  const char* name = recomp_current_name();
  return name && *name ? name : fallback;
}

// Fixed texts: the handler must not format through the C library's tables.
struct SignalText {
  int sig;
  const char* name;  // also the report's reason
  const char* what;
};
const SignalText kSignalTexts[] = {
    {SIGSEGV, "SIGSEGV", "segmentation fault"}, {SIGBUS, "SIGBUS", "bus error"},
    {SIGILL, "SIGILL", "illegal instruction"},  {SIGFPE, "SIGFPE", "arithmetic exception"},
    {SIGABRT, "SIGABRT", "abort"},
};
const SignalText kUnknownSignal = {0, "signal", "unknown"};

const SignalText& signal_text(int sig) {
  for (const SignalText& t : kSignalTexts)
    if (t.sig == sig) return t;
  return kUnknownSignal;
}

// The banners of the crashes being reported, built before the report and
// printed after it: a fault inside the writer adds its own after the one it
// interrupted, so the crash that started it all stays on the terminal, and
// the alarm prints them when the writer never finishes.
constexpr int kMaxBanners = 4;
struct Banner {
  CrashLine line;
  std::atomic<bool> ready, printed;
};
Banner g_banners[kMaxBanners];
std::atomic<int> g_banner_count{0};
std::atomic<bool> g_guest_state_printed{false};

// Null once the table is full: the first crashes are the ones worth keeping.
CrashLine* claim_banner() {
  const int at = g_banner_count.fetch_add(1);
  if (at >= kMaxBanners) return nullptr;
  g_banners[at].line = {};
  return &g_banners[at].line;
}

void finish_banner(CrashLine* line) {
  for (Banner& banner : g_banners)
    if (&banner.line == line) banner.ready.store(true);
}

void fault_banner(CrashLine* line, const SignalText& text, int sig, u64 rip, const CrashException& e,
                  const siginfo_t* info, bool sent) {
  crash_line_add(line, "\n*** CRASH: ");
  crash_line_add(line, text.name);
  crash_line_add(line, " (");
  crash_line_add(line, text.what);
  crash_line_add(line, ") ");
  crash_line_add_decimal(line, (u64)sig);
  crash_line_add(line, " at 0x");
  crash_line_add_hex(line, rip);
  crash_line_add(line, ", last recomp func: ");
  crash_line_add(line, last_func_or("(none)"));
  crash_line_add(line, " ***\n");
  if (sent) {
    crash_line_add(line, "    sent by process ");
    crash_line_add_decimal(line, (u64)info->si_pid);
    crash_line_add(line, "; not a fault of this program\n");
  } else if (sig == SIGSEGV || sig == SIGBUS) {
    crash_line_add(line, "    invalid ");
    crash_line_add(line, post_mortem_access_kind(&e));
    crash_line_add(line, " of address 0x");
    crash_line_add_hex(line, (u64)(uintptr_t)e.fault_addr);
    crash_line_add(line, "\n");
  } else {
    crash_line_add(line, "    fault at instruction 0x");
    crash_line_add_hex(line, (u64)(uintptr_t)e.fault_addr);
    crash_line_add(line, "\n");
  }
}

// The register line and the recomp call stack, innermost first.
void print_guest_state() {
  crash_print_cpu_state();
  const int depth = recomp_stack_depth();
  CrashLine line = {};
  crash_line_add(&line, "Recomp call stack (");
  crash_line_add_decimal(&line, (u64)(depth > 0 ? depth : 0));
  crash_line_add(&line, " deep):\n");
  crash_terminal_print(&line);
  for (int k = 0; k < depth && k < kRecompStackDepth; ++k) {
    line = {};
    crash_line_add(&line, "  [");
    crash_line_add_decimal(&line, (u64)k);
    crash_line_add(&line, "] ");
    crash_line_add(&line, recomp_stack_name(depth - 1 - k));
    crash_line_add(&line, "\n");
    crash_terminal_print(&line);
  }
}

// Every finished banner not yet printed, then the guest state once.
void print_crash_lines() {
  for (Banner& banner : g_banners)
    if (banner.ready.load() && !banner.printed.exchange(true)) crash_terminal_print(&banner.line);
  if (!g_guest_state_printed.exchange(true)) print_guest_state();
}

// Text the program left in standard error's buffer goes out too when no
// other thread holds the stream and the write cannot wait. This thread may
// hold it itself (the crash hit inside stdio), so it comes last, with the
// fault signals back at their default action: a fault in the flush then
// ends the process as the crash would have.
void flush_stderr_when_free() {
  for (int sig : kFaultSignals) signal(sig, SIG_DFL);
  if (!crash_terminal_ready() || ftrylockfile(stderr) != 0) return;
  fflush_unlocked(stderr);
  funlockfile(stderr);
}

// The writer did not finish before the alarm: what is known goes out (the
// lines it held back first), then the alarm ends the process. Should these
// lines block after all, a second alarm, with its default action, bounds
// them: the handler runs with SA_NODEFER, so that alarm is not held off
// until the handler returns, which it would never do.
constexpr unsigned kLinesAlarmSeconds = 2;
void alarm_handler(int sig) {
  signal(sig, SIG_DFL);
  alarm(kLinesAlarmSeconds);
  crash_terminal_release();
  print_crash_lines();
  raise(sig);
}

// Arms the alarm that ends a writer stuck on a lock the crash left held,
// and turns the terminal raw.
void begin_crash_report() {
  crash_terminal_begin_raw();
  struct sigaction action = {};
  action.sa_handler = alarm_handler;
  action.sa_flags = SA_NODEFER;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
  alarm(kPostMortemFaultAlarmSeconds);
}

void fault_handler(int sig, siginfo_t* info, void* context) {
  // A fault while this thread walks its stack for another thread's report
  // is no crash of the program: the walk is abandoned.
  post_mortem_sample_fault_escape();
  begin_crash_report();
  u64 rip = 0, rsp = 0, rbp = 0;
  post_mortem_registers(context, &rip, &rsp, &rbp);
  CrashException e = {};
  e.signal = sig;
  e.code = info ? info->si_code : 0;
  e.address = reinterpret_cast<const void*>(rip);
  e.fault_addr = info ? info->si_addr : nullptr;
  e.context = context;
  // A signal another process sent (kill, sigqueue) carries its pid where a
  // fault carries the address.
  const bool sent = info && info->si_code <= 0;
  if (sent) e.fault_addr = nullptr;
  const SignalText& text = signal_text(sig);
  if (CrashLine* banner = claim_banner()) {
    fault_banner(banner, text, sig, rip, e, info, sent);
    finish_banner(banner);
  }
  // The report comes first: the terminal may be a pipe nobody reads.
  post_mortem_write(text.name, &e);
  print_crash_lines();
  flush_stderr_when_free();
  // The system's own action follows: the exit status and any core dump
  // stay what they would have been without the handler.
  raise(sig);
}

void abort_handler(int sig) { crash_on_signal(sig); }

}  // namespace

const char* post_mortem_access_kind(const CrashException* e) {
#if defined(__x86_64__)
  if (e && e->context) {
    const ucontext_t* uc = static_cast<const ucontext_t*>(e->context);
    u64 err = (u64)uc->uc_mcontext.gregs[REG_ERR];
    if (err & kPageFaultFetch) return "execute";
    if (err & kPageFaultWrite) return "write";
  }
#else
  (void)e;
#endif
  return "read";
}

void post_mortem_registers(const void* context, u64* rip, u64* rsp, u64* rbp) {
  *rip = *rsp = *rbp = 0;
#if defined(__x86_64__)
  if (context) {
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
    *rip = (u64)uc->uc_mcontext.gregs[REG_RIP];
    *rsp = (u64)uc->uc_mcontext.gregs[REG_RSP];
    *rbp = (u64)uc->uc_mcontext.gregs[REG_RBP];
  }
#else
  (void)context;
#endif
}

int post_mortem_stack(const void* context, void** out, int max) {
  void* all[64 + kPostMortemMaxFrames];
  int n = backtrace(all, (int)(sizeof all / sizeof all[0]));
  // Frames of the handler and the writer come first: start at the
  // faulting instruction when the walk passes it.
  int start = 1;
  u64 rip = 0, rsp = 0, rbp = 0;
  if (context) post_mortem_registers(context, &rip, &rsp, &rbp);
  for (int i = 0; rip && i < n; i++) {
    if ((u64)(uintptr_t)all[i] == rip) {
      start = i;
      break;
    }
  }
  int count = 0;
  for (int i = start; i < n && count < max; i++) {
    if (!all[i]) break;
    out[count++] = all[i];
  }
  return count;
}

void crash_on_signal(int sig) {
  begin_crash_report();
  if (CrashLine* banner = claim_banner()) {
    crash_line_add(banner, "\n*** CRASH (signal ");
    crash_line_add_decimal(banner, (u64)sig);
    crash_line_add(banner, ") in recomp func: ");
    crash_line_add(banner, last_func_or("(unknown)"));
    crash_line_add(banner, " ***\n");
    finish_banner(banner);
  }
  post_mortem_write("signal", nullptr);
  print_crash_lines();
  flush_stderr_when_free();
  _exit(128 + sig);
}

namespace {

// The walk from a context captured in a frame that is still live. Each step
// gives a return address with the CFA of the frame it returns from, which
// is the stack pointer of the frame it returns into: frames inside the walk
// (the unwinder, any wrapper of it) give CFAs below the captured stack
// pointer and are dropped; the first step at or above it returns into the
// captured frame itself, whose instruction is the captured one.
struct SelfWalk {
  u64 rip, rsp;
  bool reached;
  ThreadSample* out;
};

_Unwind_Reason_Code self_walk_step(_Unwind_Context* context, void* arg) {
  SelfWalk* walk = static_cast<SelfWalk*>(arg);
  ThreadSample* out = walk->out;
  u64 pc = (u64)_Unwind_GetIP(context);
  if (!walk->reached) {
    if ((u64)_Unwind_GetCFA(context) < walk->rsp) return _URC_NO_REASON;
    walk->reached = true;
    pc = walk->rip;
  }
  if (!pc) return _URC_END_OF_STACK;
  out->pcs[out->count++] = reinterpret_cast<void*>(pc);
  return out->count < kPostMortemMaxFrames ? _URC_NO_REASON : _URC_END_OF_STACK;
}

}  // namespace

void post_mortem_sample_self(const void* context, ThreadSample* out) {
  memset(out, 0, sizeof *out);
  if (context) {
    post_mortem_registers(context, &out->rip, &out->rsp, &out->rbp);
    out->count = post_mortem_stack(context, out->pcs, kPostMortemMaxFrames);
    return;
  }
  ucontext_t now;
  if (getcontext(&now) != 0) return;
  post_mortem_sample_captured(&now, out);
}

void post_mortem_sample_captured(const void* context, ThreadSample* out) {
  memset(out, 0, sizeof *out);
  post_mortem_registers(context, &out->rip, &out->rsp, &out->rbp);
  if (!out->rip) return;
  // Cut at the stack pointer, the one register that always bounds the live
  // frames: a build without frame pointers leaves anything in rbp.
  SelfWalk walk = {out->rip, out->rsp, false, out};
  _Unwind_Backtrace(self_walk_step, &walk);
}

void post_mortem_install() {
  // The unwinder loads on first use; loading it inside a fault handler
  // could need the very locks the fault left held.
  void* warm[2];
  backtrace(warm, 2);

  stack_t alt = {};
  alt.ss_sp = g_alt_stack;
  alt.ss_size = sizeof g_alt_stack;
  sigaltstack(&alt, nullptr);

  struct sigaction abort_action = {};
  abort_action.sa_handler = abort_handler;
  abort_action.sa_flags = SA_ONSTACK;
  sigemptyset(&abort_action.sa_mask);
  sigaction(SIGABRT, &abort_action, nullptr);

  // SA_NODEFER: a fault inside the writer reaches the handler again, which
  // writes the report once more (post_mortem_write counts the entries).
  struct sigaction fault_action = {};
  fault_action.sa_sigaction = fault_handler;
  fault_action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&fault_action.sa_mask);
  for (int sig : kFaultSignals) sigaction(sig, &fault_action, nullptr);

  atexit(crash_atexit);
}
