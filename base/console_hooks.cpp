// base/console_hooks.cpp — the console's calls upward and their defaults.
#include "base/console_hooks.h"

#include <cstdio>
#include <cstdlib>

u64 g_console_guest_clock;
u8 g_console_open_bus;

namespace {

const u8 kNotInterpreting = 0;

void no_refresh(u64) {}
int no_apu_write_filter(u16, u8) { return 0; }
int no_synthetic_sram() { return 0; }
void no_audio_wait() {}
void exit_fatal(const char* text) {
  std::fprintf(stderr, "Error: %s\n", text ? text : "(null)");
  std::exit(1);
}
void no_guest_context(ConsoleGuestContext* out) { *out = ConsoleGuestContext{}; }
void no_cpu(InterpCpu*) {}
int no_cpu_step(InterpCpu*) { return 1; }
void no_cpu_state(InterpCpu*, StateHandler*) {}
void no_cpu_switch(InterpCpu*, u8) {}
void no_cpu_fields(InterpCpu*, ConsoleCpuFields* out) { *out = ConsoleCpuFields{}; }
const i8 kCoverageOff = 0;
void no_coverage_cost(u8, u32, u8, u8, u32) {}

constexpr ConsoleHooks kDefaults = {
    &g_console_guest_clock, &g_console_open_bus, &kNotInterpreting, no_refresh, no_apu_write_filter,
    no_synthetic_sram,      no_audio_wait,       exit_fatal,        no_guest_context,
    nullptr,                no_cpu,              no_cpu_step,       no_cpu_state,
    no_cpu_switch,          no_cpu_fields,       &kCoverageOff,     no_coverage_cost,
};

}  // namespace

// Constant-initialised, so a runtime that fills it from a static initialiser
// never finds it unset.
constinit ConsoleHooks g_console_hooks = kDefaults;

void console_hooks_reset() { g_console_hooks = kDefaults; }
