// console/console_hooks.cpp — the console's calls upward and their defaults.
#include "console/console_hooks.h"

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

constexpr ConsoleHooks kDefaults = {
    &g_console_guest_clock, &g_console_open_bus, &kNotInterpreting, no_refresh, no_apu_write_filter,
    no_synthetic_sram,      no_audio_wait,       exit_fatal,        no_guest_context,
};

}  // namespace

// Constant-initialised, so a runtime that fills it from a static initialiser
// never finds it unset.
constinit ConsoleHooks g_console_hooks = kDefaults;

void console_hooks_reset() { g_console_hooks = kDefaults; }
