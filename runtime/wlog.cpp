// runtime/wlog.cpp — write logs. Neither log is part of this build yet: both
// set themselves up as off, so the write path pays only its two flag tests.
#include "runtime/wlog.h"

u8 g_wlog_call_active;
u8 g_wlog_addr_state;

namespace {
WlogHaltDumpFn g_halt_dump;
}  // namespace

void wlog_set_halt_dump(WlogHaltDumpFn fn) { g_halt_dump = fn; }

bool wlog_enabled() { return false; }
void wlog_begin_call(const char*) {}
void wlog_end_call() {}
void wlog_record(u8, u16, u16, int) {}

void wlog_addr_init() { g_wlog_addr_state = 1; }
void wlog_addr_record(u8, u16, u16, int, const char*) {}
void wlog_addr_observer(u32, u8, const char*) {}
