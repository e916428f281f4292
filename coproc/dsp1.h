// coproc/dsp1.h — the DSP-1: a uPD77C25 running the chip's own firmware,
// its CPU ports and its clock against the console's master clock.
#pragma once

#include <cstddef>

#include "base/types.h"

struct StateHandler;

constexpr u32 kDsp1StateSize = 716;
constexpr u32 kDsp1FirmwareSize = 8192;
constexpr u32 kDsp1ClockHz = 7600000;
constexpr u32 kDsp1MasterHz = 21477272;
constexpr u32 kDsp1HleStateSize = 104;

// One flag set per accumulator.
struct Dsp1Flags {
  u8 ov0, ov1, z, c, s0, s1;
};

// One port access as the high-level command path records it.
struct Dsp1PortTrace {
  u64 master;
  u8 value;
  u8 is_write;
  u8 status;
  u8 phase;
  u8 command;
  u8 in_byte;
  u8 out_byte;
};

// The high-level command path's state: the DSP-1's commands computed
// directly, spoken over the same ports. The saved block has this record's
// natural layout, the padding saved as zeros.
struct Dsp1Hle {
  i16 projection[19];  // what $02 sets up for $06 and $0A
  u16 params[7];
  u16 results[4];
  u8 phase;  // kDsp1Hle...
  u8 command;
  u8 param_count;
  u8 result_count;
  u8 param_byte;
  u8 result_byte;
  u8 written_in_results;  // a write came while results were handed out
  u8 failed_command;
  u32 countdown;  // DSP cycles until RQM rises; 0: nothing pending
  u16 last_projection_params[6];
  u64 last_access_master;
  u8 last_access_valid;
};
static_assert(sizeof(Dsp1Hle) == kDsp1HleStateSize && offsetof(Dsp1Hle, countdown) == 68 &&
                  offsetof(Dsp1Hle, last_access_master) == 88,
              "the saved block has the record's layout");
enum : u8 { kDsp1HleIdle = 0, kDsp1HleParams = 1, kDsp1HleResults = 2, kDsp1HleStopped = 3 };

struct Dsp1 {
  // Processor state.
  u32 program_rom[2048];
  u16 data_rom[1024];
  u16 data_ram[256];
  u16 stack[16];
  u16 pc, rp, dp;
  u8 sp;
  u16 si, so;
  i16 k, l;
  u16 m, n;
  u16 a, b;
  u16 tr, trb;
  u16 dr;
  u8 p0, p1, ei, sic, soc, drc, dma, drs, usf0, usf1, rqm;
  u8 siak, soak;
  Dsp1Flags fa, fb;

  // Attachment.
  u32 firmware_present;
  u32 high_level_mode;  // 0: the firmware runs; nothing in the program sets it
  u32 missing_firmware_reports;
  u32 busy;
  u64 last_master;
  u32 remainder;
  i64 owed;
  u64 executed;
  // Timing trace.
  u64 executed_at_transfer;
  u8 trace_command;
  u16 trace_stage;
  u16 trace_words[7];
  u8 trace_word_count;
  // Port trace ring of the high-level path (unused while it is off).
  Dsp1PortTrace port_trace[32];
  u64 port_trace_count;
  Dsp1Hle hle;
  // Set at creation, reset and a real load: the next catch-up adopts the
  // master time instead of owing the chip everything since the last mark.
  u8 rebase;
};

// Allocated zero-filled; the cartridge releases it with a plain free().
Dsp1* dsp1_new();
// Searches the firmware image; 1 when one was loaded.
int dsp1_load_firmware(Dsp1* dsp1, const char* rom_path);
int dsp1_read_firmware_file(Dsp1* dsp1, const char* path);
// Installs an 8192-byte image; true when it was in the reversed byte order.
bool dsp1_set_firmware(Dsp1* dsp1, const u8* image);
void dsp1_reset(Dsp1* dsp1);
void dsp1_handle_state(Dsp1* dsp1, StateHandler* sh);
void dsp1_catch_up(Dsp1* dsp1, u64 master_time);

// Selector 1 is the status register, 0 the data register.
u8 dsp1_read(Dsp1* dsp1, int selector);
void dsp1_write(Dsp1* dsp1, int selector, u8 value);

bool dsp1_timing_trace_enabled();
// Parameter and result words of a DSP-1 command byte; false for others.
bool dsp1_hle_command_shape(u8 command, u8* params, u8* results);

// High-level command path (dsp1_hle.cpp), used while high_level_mode is set.
// Reset puts the port in 8-bit mode, ready for a command byte.
void dsp1_hle_reset(Dsp1* dsp1);
u8 dsp1_hle_read(Dsp1* dsp1, int selector);
void dsp1_hle_write(Dsp1* dsp1, int selector, u8 value);
// DSP cycles elapsed in a catch-up: the busy countdown runs down instead of
// firmware.
void dsp1_hle_elapse(Dsp1* dsp1, u64 cycles);
// The saved block (kDsp1HleStateSize bytes, little-endian); unpacking
// brings every loaded field to a value the path can work with.
void dsp1_hle_pack(const Dsp1Hle* hle, u8* block);
void dsp1_hle_unpack(Dsp1Hle* hle, const u8* block);
// Angle in 65536ths of a turn; Q15 sine and cosine.
void dsp1_sin_cos(u16 angle, i16* sine, i16* cosine);

// Interpreter (dsp1_core.cpp).
void dsp1_step(Dsp1* dsp1);
void dsp1_exec_alu(Dsp1* dsp1, u32 word);
void dsp1_exec_jump(Dsp1* dsp1, u32 word);
// value << 6 | DST, the layout of an LD word.
void dsp1_exec_load(Dsp1* dsp1, u32 word);
u16 dsp1_status_word(const Dsp1* dsp1);
// Clears the processor state (registers, RAM, stack, status, flags).
void dsp1_clear_processor(Dsp1* dsp1);
