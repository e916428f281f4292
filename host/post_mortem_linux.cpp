// host/post_mortem_linux.cpp — the crash handlers and the stack walk on
// Linux: an abort handler, a fault handler for SIGSEGV, SIGBUS, SIGILL and
// SIGFPE on an alternate stack, and the at-exit report.
#include <execinfo.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/post_mortem.h"
#include "runtime/runtime.h"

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

void fault_handler(int sig, siginfo_t* info, void* context) {
  // A fault while this thread walks its stack for another thread's report
  // is no crash of the program: the walk is abandoned.
  post_mortem_sample_fault_escape();
  // Locks the allocator or stdio held when the fault hit would block the
  // writer for ever; the alarm's default action then ends the process.
  signal(SIGALRM, SIG_DFL);
  alarm(kPostMortemFaultAlarmSeconds);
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
  fprintf(stderr, "\n*** CRASH: %s (%s) %d at 0x%llx, last recomp func: %s ***\n", text.name, text.what, sig,
          (unsigned long long)rip, last_func_or("(none)"));
  if (sent)
    fprintf(stderr, "    sent by process %ld; not a fault of this program\n", (long)info->si_pid);
  else if (sig == SIGSEGV || sig == SIGBUS)
    fprintf(stderr, "    invalid %s of address 0x%llx\n", post_mortem_access_kind(&e),
            (unsigned long long)(uintptr_t)e.fault_addr);
  else
    fprintf(stderr, "    fault at instruction 0x%llx\n", (unsigned long long)(uintptr_t)e.fault_addr);
  crash_print_cpu_state();
  recomp_stack_print();
  fflush(stderr);
  post_mortem_write(text.name, &e);
  // The system's own action follows: the exit status and any core dump
  // stay what they would have been without the handler.
  signal(sig, SIG_DFL);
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
    return;
  }
  ucontext_t now;
  if (getcontext(&now) == 0) post_mortem_registers(&now, rip, rsp, rbp);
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
  signal(SIGALRM, SIG_DFL);
  alarm(kPostMortemFaultAlarmSeconds);
  fprintf(stderr, "\n*** CRASH (signal %d) in recomp func: %s ***\n", sig, last_func_or("(unknown)"));
  crash_print_cpu_state();
  recomp_stack_print();
  fflush(stderr);
  post_mortem_write("signal", nullptr);
  _exit(128 + sig);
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
