// base/console_hooks.h — what the console needs from the code that runs a
// guest on it: where the guest clock and the guest's open-bus byte live, and
// the few calls it makes upward (the refresh charge, the mod system's APU and
// battery-RAM hooks, the emulation lock's wait hook, the fatal exit and the
// guest's position for diagnostics). The runtime fills the record once at
// start-up; until then every field has a default that stands alone, so the
// console runs, is tested and benchmarked with nothing above it.
#pragma once

#include "base/types.h"

struct InterpCpu;
struct StateHandler;

// Where the guest stood when a diagnostic line is printed.
struct ConsoleGuestContext {
  u8 pb, db;
  u16 s;
  const char* function;  // innermost compiled function, null when none
  u32 interp_pc;         // instruction the interpreter floor runs, 0 between runs
};

// Where one 65816 core keeps the registers a coprocessor reads and sets
// between its steps.
struct ConsoleCpuFields {
  u16* pc;
  u8* pb;
  u8* db;
  u16* x;
  u16* sp;
  u8* flag_m;
  u8* flag_x;
  u8* flag_e;
  u8* flag_i;
  u8* irq_wanted;
  u8* nmi_wanted;
  u8* waiting;
  u8* stopped;
};

using ConsoleCpuRead8Fn = u8 (*)(void* ctx, u32 address);
using ConsoleCpuWrite8Fn = void (*)(void* ctx, u32 address, u8 value);

struct ConsoleHooks {
  // Never null: the defaults point at the console's own stand-ins.
  u64* guest_clock;           // master cycles the console and cartridge are caught up to
  u8* open_bus;               // the byte an unmapped guest read answers
  const u8* interp_running;   // nonzero while the interpreter floor drives the clock
  // Never null: the defaults do nothing (or, for fatal, print and exit 1).
  void (*refresh_reset)(u64 mark);                 // at the APU timing reset
  int (*apu_write_filter)(u16 address, u8 value);  // nonzero consumes the write
  int (*synthetic_sram_size)();                    // battery RAM asked for, 0 none
  void (*audio_wait)();                            // the lock's outermost release
  void (*fatal)(const char* text);                 // does not return
  void (*guest_context)(ConsoleGuestContext* out);

  // The 65816 core a coprocessor runs as its own processor (the SA-1's).
  // cpu_new is null in a program without one: such a chip stays held. The
  // others are called only with a core that cpu_new made; free() releases it.
  InterpCpu* (*cpu_new)(void* ctx, ConsoleCpuRead8Fn read8, ConsoleCpuWrite8Fn write8);
  void (*cpu_reset)(InterpCpu* cpu);
  int (*cpu_run_opcode)(InterpCpu* cpu);
  void (*cpu_handle_state)(InterpCpu* cpu, StateHandler* sh);
  void (*cpu_set_brk_warning)(InterpCpu* cpu, u8 on);
  void (*cpu_fields)(InterpCpu* cpu, ConsoleCpuFields* out);
  // Coverage capture of a coprocessor's steps: record_cost is called only
  // while *coverage_enabled is nonzero (negative: not decided yet) and does
  // nothing when capture turns out to be off.
  const i8* coverage_enabled;
  void (*coverage_record_cost)(u8 processor, u32 pc24, u8 entry_mx, u8 e, u32 cycles);
};

extern ConsoleHooks g_console_hooks;

// Sets every field back to its default.
void console_hooks_reset();

// The stand-ins the defaults point at, for tests and tools without a runtime.
extern u64 g_console_guest_clock;
extern u8 g_console_open_bus;

inline u64 console_guest_clock() { return *g_console_hooks.guest_clock; }
