// runtime/refresh.cpp — the DRAM-refresh stall: the CPU loses 40 master cycles
// per scan line to work-RAM refresh. The floor charges it before and after
// every instruction from the guest time that passed since the last charge.
#include "runtime/runtime.h"

RefreshClock g_refresh_clock;

namespace {

// After any change of the mark or the accumulator: where the next whole line
// falls due (at once when no mark is set or a line is already owed).
void update_due(RefreshClock& r) {
  r.due = !r.armed ? 0 : r.accumulator >= kDotsPerLine ? r.mark : r.mark + (kDotsPerLine - r.accumulator);
}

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
  runtime_refresh_mark();
}

void runtime_refresh_mark() {
  RefreshClock& r = g_refresh_clock;
  r.mark = g_cpu.master_cycles;
  r.armed = r.mark != 0;
  update_due(r);
}

void runtime_refresh_settle() {
  RefreshClock& r = g_refresh_clock;
  const u64 t = g_cpu.master_cycles;
  if (r.armed && t >= r.mark) r.accumulator += t - r.mark;
  runtime_refresh_mark();
}

void runtime_refresh_get(u64* accumulator, u64* mark) {
  const RefreshClock& r = g_refresh_clock;
  runtime_refresh_settle();
  if (accumulator) *accumulator = r.accumulator;
  if (mark) *mark = r.mark;
}

void runtime_refresh_set(u64 accumulator, u64 mark) {
  RefreshClock& r = g_refresh_clock;
  r.accumulator = accumulator;
  r.mark = mark;
  r.armed = mark != 0;
  update_due(r);
}

u64 runtime_refresh_pending() {
  const RefreshClock& r = g_refresh_clock;
  const u64 t = g_cpu.master_cycles;
  return r.accumulator + (r.armed && t >= r.mark ? t - r.mark : 0);
}

void runtime_refresh_resume(u64 pending) {
  RefreshClock& r = g_refresh_clock;
  r.accumulator = pending;
  r.mark = g_cpu.master_cycles;
  r.armed = 1;
  update_due(r);
}
