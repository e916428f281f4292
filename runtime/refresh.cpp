// runtime/refresh.cpp — the DRAM-refresh stall: the CPU loses 40 master cycles
// per scan line to work-RAM refresh. The floor charges it before and after
// every instruction from the guest time that passed since the last call.
#include "runtime/runtime.h"

namespace {

u64 g_refresh_mark;         // guest clock at the last refresh accounting; 0 = unset
u64 g_refresh_accumulator;  // guest time not yet charged, below one line after an update

constexpr u64 kRefreshCyclesPerLine = 40;
// A longer interval is a jump of the clock (a state change, a skipped wait),
// not guest time, and is forgiven.
constexpr u64 kRefreshForgiveLines = 4096;

}  // namespace

void runtime_apply_refresh_stall() {
  u64 t = g_cpu.master_cycles;
  // The floor calls this twice per instruction; the accumulator stays below
  // one line between calls, so most calls charge nothing.
  if (t == g_refresh_mark && g_refresh_accumulator < kDotsPerLine) return;
  if (g_refresh_mark != 0 && t >= g_refresh_mark) {
    g_refresh_accumulator += t - g_refresh_mark;
    u64 lines = g_refresh_accumulator < kDotsPerLine ? 0 : g_refresh_accumulator / kDotsPerLine;
    if (lines > kRefreshForgiveLines) {
      g_refresh_accumulator = 0;  // a jump of the clock is not charged
    } else if (lines >= 1) {
      g_refresh_accumulator %= kDotsPerLine;
      g_cpu.master_cycles += kRefreshCyclesPerLine * lines;
    }
  }
  g_refresh_mark = g_cpu.master_cycles;
}

void runtime_refresh_mark() { g_refresh_mark = g_cpu.master_cycles; }

void runtime_refresh_get(u64* accumulator, u64* mark) {
  if (accumulator) *accumulator = g_refresh_accumulator;
  if (mark) *mark = g_refresh_mark;
}

void runtime_refresh_set(u64 accumulator, u64 mark) {
  g_refresh_accumulator = accumulator;
  g_refresh_mark = mark;
}
