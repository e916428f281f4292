// runtime/runtime.h — the runtime core: the one console, the guest register
// record, the title's hook record, the recomp call stack and the DRAM-refresh
// charge. Every layer reads the published pointers below.
#pragma once

#include <cstdio>

#include "console/snes.h"
#include "base/types.h"
#include "runtime/cpu_state.h"

struct StateHandler;
struct Dma;
struct Ppu;

// The title's hook record: twenty 8-byte slots in this order. A null slot is
// skipped by its caller.
struct GameInfo {
  const char* game_id;
  void (*on_created)();
  void (*run_frame)();  // required
  void (*render_frame)();
  void* reserved;
  const char* save_prefix;
  void (*write_extra_state)(StateHandler* sh);
  void (*read_extra_state)(StateHandler* sh, u32 version);
  void (*after_load)(u32 version);
  void (*reset_notify)();
  void (*after_reset)();
  i32 coverage_default;
  u32 min_state_version;
  u64 (*extra_snapshot_size)();
  u64 (*save_runahead_extra)(u8* dst, u64 capacity);         // bytes written, 0 = failure
  int (*restore_runahead_extra)(const u8* src, u64 length);  // 0 = reject
  const char* (*integrity_identity)();
  bool (*validate_state)(const u8* image, u64 length);
  bool (*allow_save_load)();
  bool (*input_filter)(u32* input);  // false skips the whole frame
  void (*after_frame)();
};
static_assert(sizeof(GameInfo) == 20 * 8, "twenty 8-byte slots");

// ---- Process-wide runtime state (zero at start, lives until exit) ----------
extern u8 g_wram[kWramSize];
// g_snes, the published console, is declared with the console (console/snes.h).
extern SnesCpuRegs* g_snes_cpu_regs; // the console's own register block
extern Dma* g_dma;
extern Ppu* g_ppu;
extern u8* g_rom;                    // the cartridge's ROM data after a successful load
extern u8* g_sram;                   // battery RAM
extern i32 g_sram_size;
extern CpuState g_cpu;
extern const GameInfo* g_game_info;

// ---- Start-up ---------------------------------------------------------------
void runtime_set_game_info(const GameInfo* info);
// Creates the console over g_wram and loads the ROM; null when it does not load
// (the console stays allocated and published). size 0 sets up a console
// without a cartridge image.
Snes* runtime_init(const u8* rom, i32 size);
// The title's game id, or "unknown".
const char* runtime_game_id();
// Board name recorded with a coverage run.
const char* runtime_mapper_name(int cart_type);

// Points the console's hook record (base/console_hooks.h) at the guest
// clock, the open-bus byte, the floor's running flag and the runtime's and
// mod system's hooks. Done before main and again by runtime_init; the fatal
// hook stays the console's own until the host sets it.
void runtime_install_console_hooks();

// Console callbacks installed by runtime_init.
void runtime_dma_stall_cb(Snes* snes, u64 cycles);
void runtime_beam_position_cb(i16* line, u16* dot, u8 value, u64 sequence);

void runtime_exit_checkpoint();

// ---- DRAM refresh -----------------------------------------------------------
constexpr u64 kRefreshCyclesPerLine = 40;
// A longer interval is a jump of the clock (a state change, a skipped wait),
// not guest time, and is forgiven.
constexpr u64 kRefreshForgiveLines = 4096;
// Charges 40 master cycles per whole scan line of guest time since the last
// call; called before and after every interpreted instruction, so the check
// that nothing is due is inline and the charge itself is not. Until a line
// has passed, the calls have nothing to do: the guest time since the mark
// joins the accumulator only when a line falls due or the clock is read.
struct RefreshClock {
  u64 mark;         // guest clock at the last refresh accounting
  u64 accumulator;  // guest time not yet charged up to the mark, below one line after an update
  u64 due;          // guest clock at which a whole line has passed (0: at the next call)
  u8 armed;         // a mark is set (a mark of 0 is none, except after a resume)
};
extern RefreshClock g_refresh_clock;
void runtime_charge_refresh_stall();
inline void runtime_apply_refresh_stall() {
  // A clock behind the mark (rolled back) restarts the mark at once.
  const u64 t = g_cpu.master_cycles;
  if (t < g_refresh_clock.due && t >= g_refresh_clock.mark) return;
  runtime_charge_refresh_stall();
}
// Restarts the accounting at the guest clock now: the time since the last
// charge (or settle) that has not yet joined the accumulator is dropped.
void runtime_refresh_mark();
// Brings the accounting up to the guest clock now, as a call of
// runtime_apply_refresh_stall would, but charges nothing. The floor does it
// when a run ends, so that the CPU's time counts and the time the frame
// driver then moves the clock by (and marks) does not.
void runtime_refresh_settle();
// The accumulator and the mark as if the stall had been applied at the guest
// clock now (settles the accounting first).
void runtime_refresh_get(u64* accumulator, u64* mark);
void runtime_refresh_set(u64 accumulator, u64 mark);
// Guest time not yet charged, counted to the guest clock now; and its
// continuation from the guest clock now, as a state load needs (the clock
// goes on from where it was, the guest from where it was saved).
u64 runtime_refresh_pending();
void runtime_refresh_resume(u64 pending);

// Native-mode values in the console's register block: E 0, S $01FF, D 0,
// M 0, X 0, decimal 0, I 1.
void snes_cpu_regs_runtime_init();

// ---- Recomp call stack --------------------------------------------------------
constexpr int kRecompStackDepth = 64;
void recomp_stack_push(const char* name);
void recomp_stack_pop();
void recomp_stack_reset();
void recomp_stack_print();
int recomp_stack_depth();
// The name at a depth (0 the outermost); null outside the stack.
const char* recomp_stack_name(int index);
// Innermost function name; "(none)" when the stack is empty.
const char* recomp_current_name();
void recomp_set_current_name(const char* name);

// ---- Post-mortem members --------------------------------------------------------
// Guest call sites whose abandoned calls were never resolved, one entry per
// site, with the counters the report prints. Nothing in this program records
// into the table, so the member reports zeros and an empty list.
constexpr int kAbandonSiteCapacity = 64;
struct AbandonSite {
  u32 site;  // guest address
  u64 hits;
  i32 first_frame, last_frame;
  u8 last_hrv;  // the beam byte at the last hit
};
struct AbandonTable {
  AbandonSite sites[kAbandonSiteCapacity];
  i32 distinct_sites;   // entries in use
  u64 total_hits;
  u64 overflowed_hits;  // hits of sites that found the table full
};
extern AbandonTable g_unresolved_abandons;
void crash_print_unresolved_abandons(FILE* f);
void crash_print_stack_balance(FILE* f);
