// services/runahead.h — run-ahead: each host frame runs the real frame, takes
// a snapshot, runs 1 to 4 more frames with the same input so that the picture
// shown is that many frames ahead of the game's own input lag, and rolls the
// machine back to the snapshot.
//
// A save-state image holds the console but not the guest runtime's registers,
// clocks and bookkeeping: the runtime record "RBRS" carries those, and the
// runtime extras carry what neither holds but a rollback must put back (the
// frame driver's resume point, the picture unit's register log and port
// state). Rewind keeps the same record and extras with each of its images.
//
// Snapshot, in one buffer: the image (a bytes, written by
// savestate_save_memory), the title's run-ahead extra block (e bytes), u32 e,
// then the record; a + e + 18572 bytes in all.
#pragma once

#include <cstddef>

#include "base/types.h"
#include "runtime/cpu_state.h"

// Little-endian, zero-filled before it is written; the gaps stay zero.
struct RuntimeRecord {
  u8 magic[4];                  // "RBRS"
  u32 version;                  // 7
  CpuState cpu;                 // the live WRAM pointer is kept on apply
  u8 port_queue[16440];         // apu_save_port_queue
  u64 console_master;           // Snes::master
  u64 apu_touch_count;
  u64 touch_accounted;
  u64 touch_catch_up_clock;     // no unit keeps this clock: written 0, ignored on apply
  u64 frame_start_clock_frame;
  u64 io_touch_count;
  u32 frame_counter;
  u8 guest_sync_active;
  u8 gap0[3];
  u8 bridge[1024];              // InterpBridgeState (584 bytes) and zeros
  u8 fastrom;
  u8 last_hdmaen;
  u8 interp_running;
  u8 gap1[5];
  u64 refresh_accumulator;
  u64 refresh_mark;
  u8 hdma_init_pending;
  u8 gap2[7];
  u8 ppu_side[920];             // ppu_save_extra_state
  u64 frame_start_clock_audio;
  u64 apu_base;
  u64 end_target;
  u64 last_frame_cycles;
};
static_assert(sizeof(RuntimeRecord) == 18568, "runtime record size");
static_assert(offsetof(RuntimeRecord, cpu) == 8 && offsetof(RuntimeRecord, port_queue) == 64 &&
                  offsetof(RuntimeRecord, console_master) == 16504 &&
                  offsetof(RuntimeRecord, touch_catch_up_clock) == 16528 &&
                  offsetof(RuntimeRecord, frame_counter) == 16552 &&
                  offsetof(RuntimeRecord, guest_sync_active) == 16556 && offsetof(RuntimeRecord, bridge) == 16560 &&
                  offsetof(RuntimeRecord, fastrom) == 17584 && offsetof(RuntimeRecord, refresh_accumulator) == 17592 &&
                  offsetof(RuntimeRecord, hdma_init_pending) == 17608 && offsetof(RuntimeRecord, ppu_side) == 17616 &&
                  offsetof(RuntimeRecord, frame_start_clock_audio) == 18536,
              "runtime record layout");

constexpr u32 kRuntimeRecordVersion = 7;
constexpr u64 kRuntimeRecordSize = sizeof(RuntimeRecord);
constexpr u64 kRunaheadSnapshotTail = kRuntimeRecordSize + 4;  // u32 e, then the record
// 1 MiB for the image and the title's extra block, plus the tail.
constexpr u64 kRunaheadBaseCapacity = (1u << 20) + kRunaheadSnapshotTail;

// Both run under the emulation lock.
void runtime_record_capture(RuntimeRecord* record);
void runtime_record_apply(const RuntimeRecord* record);

// The runtime extras: runtime_extras_size() bytes.
u64 runtime_extras_size();
void runtime_extras_capture(u8* out);
void runtime_extras_apply(const u8* in);

// ---- Run-ahead ------------------------------------------------------------------
// Phase 0: the real frame has run, the snapshot is next. Phase 1: after the
// speculative frames (before the rollback), or in place of them when
// run-ahead ran the real frame alone.
using RunaheadCaptureFn = void (*)(void* context, int phase);

// 0 when run-ahead did not run the frame (the caller runs an ordinary one),
// 1 when it did.
int runahead_run_frame(u32 input);
constexpr int kRunaheadMaxFrames = 4;

// Clamps to 0..kRunaheadMaxFrames; a change prints "[runahead] %d frame(s)%s\n".
void runahead_set_frames(int frames);
int runahead_frames();
// VANTOR_RUNAHEAD, when set and not empty, as runahead_set_frames.
void runahead_init_from_env();
void runahead_set_capture_callback(RunaheadCaptureFn fn, void* context);
// Frames ahead >= 1 and a console exists.
bool runahead_active();
void runahead_free();

// The snapshot's size in bytes, 0 on failure. The runtime extras taken with
// it are kept by run-ahead and put back by the next restore.
u64 runahead_snapshot_save(u8* buffer, u64 capacity);
bool runahead_snapshot_restore(const u8* buffer, u64 length);
u64 runahead_snapshot_capacity();

extern const char kRunaheadNoCallback[];
extern const char kRunaheadRefused[];
extern const char kRunaheadNoBuffer[];
