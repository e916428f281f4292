// host/post_mortem_sample.cpp — still pictures of the process's other
// threads for the post-mortem report.
//
// Linux has no call that suspends a thread of one's own process and reads
// its registers, so the thread is asked to do it itself: the reporter sends
// it a real-time signal with tgkill, and the handler, running on that thread
// with the interrupted context in hand, copies the registers and walks its
// own stack into the one slot, then spins on the slot's state until the
// reporter has copied it. The handshake uses lock-free atomics, nanosleep
// and siglongjmp only, all safe in a signal handler. The walk is glibc's
// backtrace, which is not on the safe list only because its first call
// loads the unwinder: that call is made before the first request, and the
// unwinder then neither allocates nor locks (it finds each frame's unwind
// table through the loader's lock-free lookup).
//
// One picture at a time: the post-mortem lock serialises reports, and a
// report takes its threads one by one, so one preallocated slot is enough.
#include <errno.h>
#include <execinfo.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "host/post_mortem.h"

namespace {

enum SlotState : int {
  kIdle,       // free for a request
  kRequested,  // the signal is on its way to slot.tid
  kAnswering,  // the thread is in its handler, walking its stack
  kReady,      // the picture is in the slot; the thread is held
  kRelease,    // the reporter has its copy; the thread may go on
};

struct Slot {
  std::atomic<int> state{kIdle};
  std::atomic<long> tid{0};
  std::atomic<bool> walking{false};  // inside the guarded walk
  sigjmp_buf escape;
  ThreadSample sample;
};
Slot g_slot;

// A thread that began to answer and never finished keeps the slot: no
// further picture is taken in this process.
std::atomic<bool> g_slot_lost{false};
std::atomic<int> g_signal{0};

// Polls of 1 ms. A thread that is running or blocked in an interruptible
// call answers within microseconds; the bounds only limit what one thread
// that never answers costs the report. They count polls, not time, so a
// loaded machine, where each poll takes longer, gives a thread more time.
constexpr long kPollNanoseconds = 1000000;
constexpr int kAnswerPolls = 100;
// A thread that blocks the signal answers only once it unblocks it, which a
// thread that blocks everything never does: it gets a short chance only, so
// that a crowd of them does not spend the walk's budget.
constexpr int kBlockedAnswerPolls = 5;
constexpr int kHoldPolls = 2000;
constexpr u64 kNoDeadline = ~0ull;

long current_tid() { return (long)syscall(SYS_gettid); }

u64 now_ns() {
  timespec t = {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (u64)t.tv_sec * 1000000000ull + (u64)t.tv_nsec;
}

// At most polls polls, and none after deadline_ns.
bool wait_for_state(int wanted, int polls, u64 deadline_ns) {
  for (int i = 0;; i++) {
    if (g_slot.state.load() == wanted) return true;
    if (i == polls || now_ns() >= deadline_ns) return false;
    timespec pause = {0, kPollNanoseconds};
    nanosleep(&pause, nullptr);
  }
}

void sample_handler(int, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  int expected = kRequested;
  // Only the reporter's request for this very thread is answered: a signal
  // that arrives after the reporter gave up on the thread finds the slot
  // moved on, and one sent from outside finds no request.
  if (info && info->si_code == SI_TKILL && info->si_pid == getpid() && g_slot.tid.load() == current_tid() &&
      g_slot.state.compare_exchange_strong(expected, kAnswering)) {
    ThreadSample* s = &g_slot.sample;
    memset(s, 0, sizeof *s);
    post_mortem_registers(context, &s->rip, &s->rsp, &s->rbp);
    g_slot.walking.store(true);
    // A broken stack can fault the walk; the fault handler jumps back here
    // and the picture keeps its registers without frames.
    if (sigsetjmp(g_slot.escape, 1) == 0) s->count = post_mortem_stack(context, s->pcs, kPostMortemMaxFrames);
    else s->count = 0;
    g_slot.walking.store(false);
    g_slot.state.store(kReady);
    wait_for_state(kRelease, kHoldPolls, kNoDeadline);
    g_slot.state.store(kIdle);
  }
  errno = saved_errno;
}

void install_once() {
  if (g_signal.load()) return;
  // The unwinder loads on its first use, which a signal handler must not
  // be the one to do.
  void* warm[2];
  backtrace(warm, 2);
  // The highest real-time signals: libraries that take one count up from
  // SIGRTMIN.
  const int sig = SIGRTMAX - 1;
  struct sigaction action = {};
  action.sa_sigaction = sample_handler;
  // SA_RESTART: the held thread's interrupted system call resumes where the
  // kernel allows it. SA_ONSTACK: a thread with a signal stack of its own
  // answers on it, even when its stack pointer is broken.
  action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  if (sigaction(sig, &action, nullptr) == 0) g_signal.store(sig);
}

// Whether thread tid blocks sig now, from its status in /proc; false when
// that cannot be read.
bool thread_blocks(long tid, int sig) {
  char path[64];
  snprintf(path, sizeof path, "/proc/self/task/%ld/status", tid);
  FILE* f = fopen(path, "r");
  if (!f) return false;
  bool blocked = false;
  char line[256];
  while (fgets(line, sizeof line, f)) {
    unsigned long long mask = 0;
    if (sscanf(line, "SigBlk: %llx", &mask) == 1) {
      blocked = sig >= 1 && sig <= 64 && ((mask >> (sig - 1)) & 1);
      break;
    }
  }
  fclose(f);
  return blocked;
}

}  // namespace

u64 post_mortem_now_ns() { return now_ns(); }

ThreadAnswer post_mortem_sample_thread(long tid, u64 deadline_ns, ThreadSample* out) {
  memset(out, 0, sizeof *out);
  if (tid == current_tid() || g_slot_lost.load()) return ThreadAnswer::kSilent;
  install_once();
  if (!g_signal.load() || g_slot.state.load() != kIdle) return ThreadAnswer::kSilent;
  g_slot.tid.store(tid);
  g_slot.state.store(kRequested);
  ThreadAnswer result = ThreadAnswer::kSilent;
  const int window = thread_blocks(tid, g_signal.load()) ? kBlockedAnswerPolls : kAnswerPolls;
  if (syscall(SYS_tgkill, (long)getpid(), tid, g_signal.load()) == 0) {
    bool answered = wait_for_state(kReady, window, deadline_ns);
    int expected = kRequested;
    if (!answered && !g_slot.state.compare_exchange_strong(expected, kIdle)) {
      // It took the request after all: give its walk the time it needs,
      // as far as the budget allows.
      answered = wait_for_state(kReady, kHoldPolls, deadline_ns);
      if (!answered) g_slot_lost.store(true);
    }
    if (answered) {
      *out = g_slot.sample;
      int ready = kReady;
      g_slot.state.compare_exchange_strong(ready, kRelease);
      if (!wait_for_state(kIdle, kHoldPolls, kNoDeadline)) g_slot_lost.store(true);
      result = ThreadAnswer::kAnswered;
    }
  } else {
    g_slot.state.store(kIdle);
    if (errno == ESRCH) result = ThreadAnswer::kEnded;
  }
  g_slot.tid.store(0);
  return result;
}

void post_mortem_sample_fault_escape() {
  if (g_slot.walking.load() && g_slot.tid.load() == current_tid()) siglongjmp(g_slot.escape, 1);
}
