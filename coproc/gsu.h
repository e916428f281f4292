// coproc/gsu.h — the SuperFX (GSU): sixteen 16-bit registers, a one-byte
// pipeline, buffered ROM and RAM ports, a 512-byte instruction cache and two
// pixel caches that turn PLOT into planar character writes.
//
// The record lays out the saved part of the chip (R0 through the bytes after
// the IRQ line) as one contiguous 696-byte block in save-state order.
#pragma once

#include <cstddef>

#include "base/types.h"

struct StateHandler;

struct GsuReg {
  u16 value;
  u8 written;
  u8 zero;
};

struct GsuPixelCache {
  u16 offset;  // character offset, $FFFF = none
  u8 pending;  // pixel mask still to be written
  u8 data[8];
  u8 zero;
};

// One step as the trace ring keeps it.
struct GsuTraceEntry {
  u64 step;
  u16 r15;
  u16 sfr;
  u8 pbr;
  u8 opcode;
  u8 zero[2];
};

// SFR bits.
constexpr u16 kSfrZ = 1 << 1, kSfrCy = 1 << 2, kSfrS = 1 << 3, kSfrOv = 1 << 4, kSfrGo = 1 << 5, kSfrR = 1 << 6,
              kSfrAlt1 = 1 << 8, kSfrAlt2 = 1 << 9, kSfrB = 1 << 12, kSfrIrq = 1 << 15;

struct Gsu;

// A breakpoint hook runs before the instruction at its address (PBR << 16 |
// address) executes. Setting the record's redirect flag and address makes the
// chip continue at that address of the same bank instead.
struct GsuBreakpointHook {
  u32 address;
  void (*fn)(Gsu* gsu, u32 address, void* ctx);
  void* ctx;
};

// What a widescreen capture keeps and what its replay needs. The trigger, the
// two RAM offsets, the rows and the clear list come from the title, not the
// chip.
constexpr u32 kGsuClearListSize = 16;
struct GsuCapture {
  u16 width;          // 2 x extra + B + 1 of the latest capture
  u16 extra_columns;  // columns added on each side; 0 = no capture
  u8 rows;
  u8 captured, replay_requested, side_plotting, replay_result;
  u8 clear_count;                // words of the clear list in use
  u16 clear[kGsuClearListSize];  // RAM offsets of words zeroed before a replay
  u16 read_back[2];              // A and B as the capture read them
  u16 start_r15;                 // R15 of the captured start
  u16 trigger_r15;
  u16 ram_offset[2];  // where the program keeps its first and last column (A, B)
  u16 trigger_bank;
};

// The side buffers hold up to 800 columns of 192 rows.
constexpr u32 kGsuSideBufferSize = 153600;
constexpr u32 kGsuSideMaxWidth = 800;

struct GsuMirrorCore;

struct Gsu {
  u8* rom;  // owned by the cartridge
  u32 rom_size, rom_mask;
  u8* ram;  // the cartridge's battery RAM
  u32 ram_size, ram_mask;

  // Saved block starts here.
  GsuReg r[16];
  u16 sfr;
  u8 pbr, rombr, rambr, zero0;
  u16 cbr;
  u8 scbr, scmr, colr, por, bramr, vcr, cfgr, clsr;
  u8 pipeline, zero1;
  u16 ram_address;
  u8 sreg, dreg;
  u8 zero2[2];
  u32 rom_buffer_countdown;
  u8 rom_buffer_data;
  u8 zero3[3];
  u32 ram_buffer_countdown;
  u16 ram_buffer_address;
  u8 ram_buffer_data;
  u8 cache[512];
  u8 line_valid[32];
  u8 zero4;
  GsuPixelCache pixel_cache[2];
  u64 master_time;
  i64 budget;
  u8 irq_line;  // nonzero while the SuperFX asserts its IRQ; callers only read it
  u8 zero5[7];
  // Saved block ends here.

  u64 step_count;
  GsuTraceEntry trace[256];  // entry = step count & 255
  u32 breakpoint_address;    // PBR << 16 | R15 at the latest fetch; $FFFFFFFF none
  GsuBreakpointHook* hooks;  // malloc'd; released with the record
  u16 hook_count, hook_capacity;
  u8 redirect_requested;  // set by a hook, with the address to go on at
  u16 redirect_address;
  u32 replay_mode;  // kGsuReplay*
  // The side colour and coverage buffers (kGsuSideBufferSize bytes each), two
  // further buffers, and the record and RAM saved at a capture (the RAM as
  // large as the chip's). All malloc'd; released with the record.
  u8* side_colour;
  u8* side_coverage;
  u8* further[2];
  Gsu* saved_record;
  u8* saved_ram;
  GsuCapture capture;
  GsuMirrorCore* mirror;  // malloc'd; released with the record
  // Set at creation, reset and a real load: the next catch-up adopts the
  // master time (keeping the budget) instead of owing the time since the mark.
  u8 rebase;
};

constexpr u32 kGsuStateSize = 696;
static_assert(offsetof(Gsu, irq_line) - offsetof(Gsu, r) == 688, "GSU state layout");
static_assert(offsetof(Gsu, step_count) - offsetof(Gsu, r) == kGsuStateSize, "GSU state size");

constexpr u32 kGsuReplayNone = 0, kGsuReplayWidescreen = 1, kGsuReplayMirror = 2;

// A second chip that re-runs a chosen program of the first over its own copy
// of the RAM, once the first has stopped.
struct GsuMirrorCore {
  Gsu core;
  u8* ram;  // the RAM copy, as large as the primary's; allocated at the first copy
  u8 trigger_bank;
  u16 trigger_address;
  // Called at the copy; the result is the armed byte: nonzero runs the mirror
  // once the primary stops.
  u8 (*start)(void* ctx, Gsu* primary, u8* ram_copy);
  void* start_ctx;
  // Called after the run; null when the step limit ended it.
  void (*complete)(void* ctx, Gsu* mirror);
  void* complete_ctx;
  u8 armed, run;
};

// One run of the SuperFX, as the state dump lists them.
struct GsuRunLogEntry {
  u64 start_master;
  u64 stop_master;  // 0 while the run has not stopped
  u32 pc24;         // PBR:R15 at the start
};

constexpr i32 kGsuRunLogSize = 4096;

Gsu* gsu_new(u8* rom, u32 rom_size, u8* ram, u32 ram_size);
void gsu_free(Gsu* gsu);
void gsu_reset(Gsu* gsu);
void gsu_handle_state(Gsu* gsu, StateHandler* sh);
void gsu_catch_up(Gsu* gsu, u64 master_time);

// Register and cache window $3000-$32FF.
u8 gsu_read_reg(Gsu* gsu, u16 offset);
void gsu_write_reg(Gsu* gsu, u16 offset, u8 value);

// RAM at an offset the cartridge has already reduced; ROM at a linear offset.
u8 gsu_read_ram(Gsu* gsu, u32 address, u8 value);
void gsu_write_ram(Gsu* gsu, u32 address, u8 value);
u8 gsu_read_rom(Gsu* gsu, u32 address, u8 value);

// Copies the newest min(max_count, logged, 4096) runs, oldest first.
i32 gsu_copy_run_log(GsuRunLogEntry* entries, i32 max_count);
// Empties the process-wide run log (tests).
void gsu_reset_run_log();

// Runs the mirror core until it stops (at most 20,000,000 steps), then its
// completion callback; true when it stopped by itself.
bool gsu_run_mirror_core(GsuMirrorCore* mirror);
// Replays the captured program over a scratch copy of the saved RAM with the
// wider columns, plotting into the side buffers; true when it stopped by
// itself within 20,000,000 steps.
bool gsu_widescreen_replay(Gsu* gsu);

// Inside the chip (gsu.cpp, gsu_exec.cpp).
void gsu_step(Gsu* gsu);
void gsu_execute(Gsu* gsu, u8 opcode);
// gsu_execute with PLOT and RPIX on the side buffers (a replay's copy).
void gsu_execute_side(Gsu* gsu, u8 opcode);
u8 gsu_pipe(Gsu* gsu);
void gsu_wait(Gsu* gsu, u32 cycles);
u8 gsu_bus_read(Gsu* gsu, u32 address24);
u8 gsu_cache_fetch(Gsu* gsu, u16 address);
u8 gsu_load_ram_byte(Gsu* gsu, u16 address);
void gsu_store_ram_byte(Gsu* gsu, u16 address, u8 value);
void gsu_pixel_cache_flush(Gsu* gsu, GsuPixelCache* cache);
void gsu_pixel_plot(Gsu* gsu, u8 x, u8 y, u8 colour);
u32 gsu_plot_address(Gsu* gsu, u8 x, u8 y);
u32 gsu_bits_per_pixel(const Gsu* gsu);
// 5 master cycles with the fast clock, else 6.
inline u32 gsu_access_cost(const Gsu* gsu) { return (gsu->clsr & 1) ? 5 : 6; }
void gsu_invalidate_cache(Gsu* gsu);
// A STOP: fills the run log's stop time for this chip's open run.
void gsu_log_stop(Gsu* gsu);
// A STOP with a replay mode set: arms the mirror core or asks for the
// widescreen replay, and runs it once this step is over.
void gsu_replay_stop(Gsu* gsu);
// The colour of pixel (x, y) in the character data, read plane by plane;
// each plane costs a RAM access when timed.
u8 gsu_read_pixel(Gsu* gsu, u8 x, u8 y, bool timed);
