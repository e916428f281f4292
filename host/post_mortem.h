// host/post_mortem.h — "last_run_report.json", written whatever way the
// program ends (a normal exit, an abort, a fault), and the handlers that
// write it.
//
// The report is one JSON object: the reason and time, the environment
// members (services/crash_report.h), the fault, the guest's registers and a
// few work-RAM probes, the recomp call stack, the runtime's members and the
// process's threads. A crash or a recorded fatal text also leaves a
// time-stamped copy; a crash leaves a dump as well.
//
// Every thread is listed with its registers and its walked stack: the
// reporting thread's own, and every other thread's as a still picture taken
// while that thread is held (host/post_mortem_sample.cpp). Frames carry the
// source's function names and, where the module keeps line tables (the
// program's own code in every build), file and line.
#pragma once

#include <cstdio>

#include "base/types.h"
#include "host/post_mortem_symbols.h"
#include "services/crash_report.h"

constexpr const char* kPostMortemReportPath = "last_run_report.json";
constexpr int kPostMortemMaxRecompFrames = 64;
constexpr int kPostMortemMaxFrames = 24;
constexpr unsigned kPostMortemFaultAlarmSeconds = 10;
// What waiting for the other threads' pictures may cost one report in all,
// well inside the alarm: the symbol lookups and the rest of the report
// come after it.
constexpr u64 kPostMortemThreadBudgetNs = 3000000000ull;

// Start-up: the alternate signal stack, the abort handler, the fault
// handler (SIGSEGV, SIGBUS, SIGILL, SIGFPE) and the at-exit report.
void post_mortem_install();

// The abort signal: lines on standard error, the report, then _exit(128 + sig).
[[noreturn]] void crash_on_signal(int sig);
// At exit: the report with reason "atexit".
void crash_atexit();
// "  CpuState: A=... e=...\n" on standard error.
void crash_print_cpu_state();

// Writes the report: the reason is "atexit", "signal" (the abort) or the
// fault's signal name ("SIGSEGV", ...); the fault or null.
void post_mortem_write(const char* reason, const CrashException* exception);

// Members, each ending with a comma.
void post_mortem_cpu_wram(FILE* f);
// names[0] is the outermost function; the innermost min(depth, 64) are
// listed, innermost first.
void post_mortem_recomp_stack(FILE* f, int depth, const char* last_func, const char* const* names);
// The last members (no comma): "threads", and "threads_unanswered" with
// the threads that were not read because they did not answer in time or the
// budget was spent before their turn.
void post_mortem_threads(FILE* f, const CrashException* exception);
// The same with a budget of its own for waiting on the other threads.
void post_mortem_threads_within(FILE* f, const CrashException* exception, u64 budget_ns);
// The frames of one stack, at most kPostMortemMaxFrames: pcs[0] is the
// interrupted instruction itself when it equals rip, every other one a
// return address, looked up one byte back so that its line is the call's.
void post_mortem_frames(FILE* f, PostMortemSymbols* symbols, u64 rip, void* const* pcs, int count);

// A hook that adds members after the recomp stack (none is installed by
// the program itself); null removes it.
void post_mortem_set_extra_members(void (*hook)(FILE* f));

// ---- Linux layer (host/post_mortem_linux.cpp) -------------------------------------
// Access kind of a SIGSEGV or SIGBUS from the fault context: "read",
// "write" or "execute".
const char* post_mortem_access_kind(const CrashException* exception);
// Instruction, stack and frame pointers of the context (zeros without one).
void post_mortem_registers(const void* context, u64* rip, u64* rsp, u64* rbp);
// At most max return addresses of the calling thread, starting at the
// context's instruction when it is found among them.
int post_mortem_stack(const void* context, void** out, int max);
// The calling thread's own picture: from the fault's context when there is
// one; else its registers are captured now and the walk starts at the very
// instruction they name, so rip and the first frame agree.
struct ThreadSample;
void post_mortem_sample_self(const void* context, ThreadSample* out);
// The same from a context the calling thread captured itself (getcontext)
// in a frame that is still live: the frames of the walk itself, below the
// context's stack pointer, are left out.
void post_mortem_sample_captured(const void* context, ThreadSample* out);

// ---- Other threads (host/post_mortem_sample.cpp) ----------------------------------
// A still picture of another thread of this process. The reporter sends the
// thread a real-time signal of its own; the thread's handler stores its
// interrupted registers and walks its own stack into one preallocated slot,
// then waits until the reporter has copied the slot. Only async-signal-safe
// work happens in the handler (the walk's unwinder is loaded at start-up).
// A thread that does not answer within a bounded wait (it blocks the
// signal, it is stuck in the kernel) is left out and listed; a fault
// while it walks its stack abandons the walk, and the picture keeps the
// registers with no frames.
struct ThreadSample {
  u64 rip, rsp, rbp;
  void* pcs[kPostMortemMaxFrames];
  int count;
};
enum class ThreadAnswer { kAnswered, kEnded, kSilent };
// Takes the picture of thread tid (never the calling thread), waiting for
// its answer no later than deadline_ns (post_mortem_now_ns' clock). kEnded:
// the thread is gone; kSilent: it did not answer in time (or no picture can
// be taken any more); out is zeroed for both.
ThreadAnswer post_mortem_sample_thread(long tid, u64 deadline_ns, ThreadSample* out);
// A monotonic clock in nanoseconds, safe in a signal handler.
u64 post_mortem_now_ns();
// Called first by the fault handler: when the fault hit this thread while it
// walks its stack for a picture, jumps back out of the walk (and does not
// return). Does nothing otherwise.
void post_mortem_sample_fault_escape();
