// runtime/refresh.cpp — the DRAM-refresh stall: the CPU loses 40 master cycles
// per scan line to work-RAM refresh. The floor charges it before and after
// every instruction from the guest time that passed since the last call.
#include "runtime/runtime.h"

RefreshClock g_refresh_clock;

namespace {

constexpr u64 kRefreshCyclesPerLine = 40;
// A longer interval is a jump of the clock (a state change, a skipped wait),
// not guest time, and is forgiven.
constexpr u64 kRefreshForgiveLines = 4096;

}  // namespace

void runtime_charge_refresh_stall() {
  RefreshClock& r = g_refresh_clock;
  const u64 t = g_cpu.master_cycles;
  if (r.armed && t >= r.mark) {
    r.accumulator += t - r.mark;
    u64 lines = r.accumulator < kDotsPerLine ? 0 : r.accumulator / kDotsPerLine;
    if (lines > kRefreshForgiveLines) {
      r.accumulator = 0;  // a jump of the clock is not charged
    } else if (lines >= 1) {
      r.accumulator %= kDotsPerLine;
      g_cpu.master_cycles += kRefreshCyclesPerLine * lines;
    }
  }
  r.mark = g_cpu.master_cycles;
  r.armed = r.mark != 0;
}

void runtime_refresh_mark() {
  g_refresh_clock.mark = g_cpu.master_cycles;
  g_refresh_clock.armed = g_refresh_clock.mark != 0;
}

void runtime_refresh_get(u64* accumulator, u64* mark) {
  if (accumulator) *accumulator = g_refresh_clock.accumulator;
  if (mark) *mark = g_refresh_clock.mark;
}

void runtime_refresh_set(u64 accumulator, u64 mark) {
  g_refresh_clock.accumulator = accumulator;
  g_refresh_clock.mark = mark;
  g_refresh_clock.armed = mark != 0;
}

u64 runtime_refresh_pending() {
  const RefreshClock& r = g_refresh_clock;
  const u64 t = g_cpu.master_cycles;
  return r.accumulator + (r.armed && t >= r.mark ? t - r.mark : 0);
}

void runtime_refresh_resume(u64 pending) {
  g_refresh_clock.accumulator = pending;
  g_refresh_clock.mark = g_cpu.master_cycles;
  g_refresh_clock.armed = 1;
}
