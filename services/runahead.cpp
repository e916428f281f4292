// services/runahead.cpp — run-ahead, the runtime record and the runtime extras.
#include "services/runahead.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/apu.h"
#include "console/apu_sched.h"
#include "console/audio_pull.h"
#include "base/byte_order.h"
#include "console/cpu_io.h"
#include "console/dma.h"
#include "base/env.h"
#include "console/io_bridge.h"
#include "console/ppu.h"
#include "console/snes.h"
#include "runtime/floor.h"
#include "runtime/frame_driver.h"
#include "runtime/frame_runner.h"
#include "runtime/guest_bus.h"
#include "runtime/runtime.h"
#include "services/savestate.h"

const char kRunaheadNoCallback[] = "[runahead] host provided no frame capture; disabling run-ahead\n";
const char kRunaheadRefused[] =
    "[runahead] this build cannot rewind the game's execution position; disabling run-ahead\n";
const char kRunaheadNoBuffer[] = "[runahead] no snapshot buffer; running normally\n";

namespace {

constexpr u8 kRecordMagic[4] = {'R', 'B', 'R', 'S'};
constexpr int kMaxFrames = kRunaheadMaxFrames;
constexpr int kRefusalLimit = 120;

struct Runahead {
  int frames;
  RunaheadCaptureFn capture;
  void* context;
  u8* buffer;
  u64 size;
  int refusals;   // consecutive frames the title could not snapshot
  bool warned;    // shared by the no-callback and no-buffer messages
  u8* extras;     // the runtime extras taken with the last snapshot
  bool extras_valid;
};

Runahead g_ra;

// ---- Runtime extras: u32 resume PC, u8 waiting, the port state, the log, then the
// u64 master cycles of a DMA halt still owed ---------------------------------------
constexpr u64 kExtrasPortAt = 5;
// The log follows the port state directly. Its size comes from a call, so the offset of the owed
// stall behind it is a function and not a constant.
constexpr u64 kExtrasLogAt = kExtrasPortAt + kPpuPortStateSize;
u64 extras_stall_at() { return kExtrasLogAt + ppu_log_snapshot_size(); }

// Gives the audio scheduler a way to ask whether run-ahead is on. Each entry point that may come
// first installs it again, which is harmless.
void install_active_query() { g_apu_sched.runahead_active = runahead_active; }

const GameInfo* info() { return g_game_info; }

void capture(int phase) {
  if (g_ra.capture) g_ra.capture(g_ra.context, phase);
}

// The hidden frames' pictures are never shown, but drawing a frame moves the
// interlace field: a frame left undrawn would shift every later one.
void render_hidden_frame() {
  if (info() && info()->render_frame) info()->render_frame();
}

// Grows the buffer to the capacity; false when there is none.
bool ensure_buffer(u64 capacity) {
  if (capacity == 0) return false;
  if (g_ra.buffer && g_ra.size >= capacity) return true;
  // The result goes to a separate pointer because a failed realloc leaves the old block allocated;
  // overwriting g_ra.buffer would leak it. The buffer grows but never shrinks.
  u8* grown = static_cast<u8*>(realloc(g_ra.buffer, capacity));
  if (!grown) return false;
  g_ra.buffer = grown;
  g_ra.size = capacity;
  fprintf(stderr, "[runahead] snapshot buffer is %zu bytes\n", (size_t)capacity);
  return true;
}

}  // namespace

// ---- Runtime record ---------------------------------------------------------------------
void runtime_record_capture(RuntimeRecord* r) {
  if (!r) return;
  // Clears the gaps and the unused end of the bridge field, so equal machine states give equal
  // bytes there.
  memset(r, 0, sizeof *r);
  memcpy(r->magic, kRecordMagic, 4);
  r->version = kRuntimeRecordVersion;
  r->cpu = g_cpu;
  Snes* snes = g_snes;
  if (snes) {
    apu_save_port_queue(snes->apu, r->port_queue);
    r->console_master = snes->master;
  }
  r->apu_touch_count = g_apu_touch_count;
  r->touch_accounted = g_apu_sched.touch_accounted;
  r->touch_catch_up_clock = 0;
  r->frame_start_clock_frame = g_apu_sched.frame_start_clock_frame;
  r->io_touch_count = g_io_touch_count;
  r->frame_counter = g_frame_counter;
  r->guest_sync_active = g_apu_sched.guest_sync_active ? 1 : 0;
  InterpBridgeState bridge;
  interp_bridge_save_state(&bridge);
  memcpy(r->bridge, &bridge, sizeof bridge);
  r->fastrom = io_fastrom_bit();
  r->last_hdmaen = snes_last_hdmaen();
  r->interp_running = g_interp_running ? 1 : 0;
  runtime_refresh_get(&r->refresh_accumulator, &r->refresh_mark);
  if (snes && snes->dma) r->hdma_init_pending = dma_hdma_init_pending(snes->dma);
  if (snes) ppu_save_extra_state(snes->ppu, r->ppu_side);
  r->frame_start_clock_audio = g_apu_sched.frame_start_clock_audio;
  r->apu_base = g_apu_sched.apu_base;
  r->end_target = g_apu_sched.end_target;
  r->last_frame_cycles = g_apu_sched.last_frame_cycles;
}

void runtime_record_apply(const RuntimeRecord* r) {
  if (!r) return;
  // The record holds the WRAM pointer that was live at capture. The current one is saved around
  // the structure copy so that the guest keeps addressing the memory it has now.
  u8* wram = g_cpu.wram;
  g_cpu = r->cpu;
  g_cpu.wram = wram;
  Snes* snes = g_snes;
  if (snes) {
    apu_restore_port_queue(snes->apu, r->port_queue);
    snes->master = r->console_master;
  }
  g_apu_touch_count = r->apu_touch_count;
  g_apu_sched.touch_accounted = r->touch_accounted;
  g_apu_sched.frame_start_clock_frame = r->frame_start_clock_frame;
  g_io_touch_count = r->io_touch_count;
  g_frame_counter = r->frame_counter;
  g_apu_sched.guest_sync_active = r->guest_sync_active ? 1 : 0;
  InterpBridgeState bridge;
  memcpy(&bridge, r->bridge, sizeof bridge);
  interp_bridge_load_state(&bridge);
  io_set_fastrom_bit(r->fastrom);
  snes_set_last_hdmaen(r->last_hdmaen);
  g_interp_running = r->interp_running ? 1 : 0;
  runtime_refresh_set(r->refresh_accumulator, r->refresh_mark);
  if (snes && snes->dma) dma_set_hdma_init_pending(snes->dma, r->hdma_init_pending);
  if (snes) ppu_restore_extra_state(snes->ppu, r->ppu_side);
  g_apu_sched.frame_start_clock_audio = r->frame_start_clock_audio;
  g_apu_sched.apu_base = r->apu_base;
  g_apu_sched.end_target = r->end_target;
  g_apu_sched.last_frame_cycles = r->last_frame_cycles;
}

// ---- Runtime extras -----------------------------------------------------------------------
u64 runtime_extras_size() { return extras_stall_at() + 8; }

// The caller supplies runtime_extras_size() bytes. Without a picture unit the port state is
// zeroed, so the later offsets stay the same and no byte is left unset.
void runtime_extras_capture(u8* out) {
  if (!out) return;
  write_le32(out, game_resume_pc());
  out[4] = game_waiting() ? 1 : 0;
  if (g_snes && g_snes->ppu)
    ppu_save_port_state(g_snes->ppu, out + kExtrasPortAt);
  else
    memset(out + kExtrasPortAt, 0, kPpuPortStateSize);
  ppu_log_snapshot_save(out + kExtrasLogAt);
  const u64 owed = game_dma_stall_owed();
  // The 64-bit count is stored as two words, low half first; runtime_extras_apply joins them in
  // the same order.
  write_le32(out + extras_stall_at(), (u32)owed);
  write_le32(out + extras_stall_at() + 4, (u32)(owed >> 32));
}

void runtime_extras_apply(const u8* in) {
  if (!in) return;
  game_set_resume_state(read_le32(in), in[4] != 0);
  if (g_snes && g_snes->ppu) ppu_restore_port_state(g_snes->ppu, in + kExtrasPortAt);
  ppu_log_snapshot_restore(in + kExtrasLogAt);
  game_set_dma_stall_owed(read_le32(in + extras_stall_at()) | (u64)read_le32(in + extras_stall_at() + 4) << 32);
}

// ---- Snapshot -------------------------------------------------------------------------------
u64 runahead_snapshot_capacity() {
  u64 capacity = kRunaheadBaseCapacity;
  const GameInfo* gi = info();
  if (gi && gi->extra_snapshot_size) capacity += gi->extra_snapshot_size();
  return capacity;
}

u64 runahead_snapshot_save(u8* buffer, u64 capacity) {
  if (!buffer || !g_snes) return 0;
  const u64 a = savestate_save_memory(buffer, capacity);
  // Besides catching a failed image, this guarantees that the subtraction for the title's room
  // below cannot wrap.
  if (a == 0 || capacity < a + kRunaheadSnapshotTail) return 0;
  u64 e = 0;
  const GameInfo* gi = info();
  if (gi && gi->save_runahead_extra) {
    const u64 room = capacity - a - kRunaheadSnapshotTail;
    e = gi->save_runahead_extra(buffer + a, room);
    // A block that claims more than it was given is no block.
    if (e == 0 || e > room || e > 0xFFFFFFFFu) return 0;
  }
  // The size goes behind the title's block so that a restore, which knows just the total length,
  // can work backwards. With a = 300000 and e = 100, the size is at 300100, the record at 300104
  // and the total is 318672; restore reads e at 318672 - 18572 = 300100 and finds the image length
  // 300000.
  write_le32(buffer + a + e, (u32)e);
  // Allocated on first use and kept until runahead_free. If it fails the snapshot still succeeds,
  // but extras_valid stays false and the restore puts back the record alone.
  if (!g_ra.extras) g_ra.extras = static_cast<u8*>(malloc(runtime_extras_size()));
  // One lock spans the record and the extras, so both describe the same moment.
  host_audio_lock();
  RuntimeRecord record;
  runtime_record_capture(&record);
  memcpy(buffer + a + e + 4, &record, sizeof record);
  g_ra.extras_valid = g_ra.extras != nullptr;
  if (g_ra.extras) runtime_extras_capture(g_ra.extras);
  host_audio_unlock();
  return a + e + kRunaheadSnapshotTail;
}

bool runahead_snapshot_restore(const u8* buffer, u64 length) {
  if (!buffer || !g_snes || length <= kRunaheadSnapshotTail) return false;
  RuntimeRecord record;
  // Copied out before use because the title's block can have any size, which may leave the record
  // unaligned in the buffer.
  memcpy(&record, buffer + length - kRuntimeRecordSize, sizeof record);
  if (memcmp(record.magic, kRecordMagic, 4) != 0 || record.version != kRuntimeRecordVersion) return false;
  const u64 e = read_le32(buffer + length - kRunaheadSnapshotTail);
  // A size larger than what precedes the tail would make the image length below wrap.
  if (e > length - kRunaheadSnapshotTail) return false;
  const u64 image_length = length - kRunaheadSnapshotTail - e;

  // Run-ahead mode makes the loader keep the audio ring and the playing voices, which an ordinary
  // load would reprime and clear. The previous mode is put back on success and failure alike, and
  // the load count is reset so that a rollback does not count as a loaded state.
  const bool previous_mode = savestate_runahead_mode();
  const u64 loads = runtime_state_load_count();
  savestate_set_runahead_mode(true);
  const bool loaded = savestate_load_memory(buffer, image_length);
  savestate_set_runahead_mode(previous_mode);
  runtime_set_state_load_count(loads);
  if (!loaded) return false;

  bool accepted = true;
  if (e > 0) {
    const GameInfo* gi = info();
    // A block in the snapshot with no routine to read it counts as refused; a snapshot without a
    // block needs no routine.
    accepted = gi && gi->restore_runahead_extra && gi->restore_runahead_extra(buffer + image_length, e) != 0;
  }
  // The console is already the snapshot's: the guest's registers, clocks and
  // resume point must follow it even when the title's block was refused, or
  // the guest would go on from the speculative frames' position over the
  // snapshot's memory.
  host_audio_lock();
  runtime_record_apply(&record);
  // The extras come from the latest runahead_snapshot_save, not from this buffer, so only the most
  // recent snapshot can be restored with matching extras. They stay valid afterwards, and the same
  // snapshot may be restored again.
  if (g_ra.extras_valid) runtime_extras_apply(g_ra.extras);
  host_audio_unlock();
  return accepted;
}

// ---- Settings ---------------------------------------------------------------------------------
void runahead_set_frames(int frames) {
  install_active_query();
  const int n = frames < 0 ? 0 : frames > kMaxFrames ? kMaxFrames : frames;
  if (n == g_ra.frames) return;
  g_ra.frames = n;
  fprintf(stderr, "[runahead] %d frame(s)%s\n", n, n == 0 ? " (off)" : "");
}

int runahead_frames() { return g_ra.frames; }

void runahead_init_from_env() {
  install_active_query();
  const char* text = env_text("VANTOR_RUNAHEAD");
  // An unset or empty variable leaves the current setting alone, while text that does not start
  // with a number parses as 0 and turns run-ahead off.
  if (!text || !*text) return;
  const long value = strtol(text, nullptr, 10);
  // Clamped while still a long, since a large value might not survive the conversion to int.
  runahead_set_frames(value < 0 ? 0 : value > kMaxFrames ? kMaxFrames : (int)value);
}

void runahead_set_capture_callback(RunaheadCaptureFn fn, void* context) {
  g_ra.capture = fn;
  g_ra.context = context;
}

bool runahead_active() { return g_ra.frames >= 1 && g_snes != nullptr; }

// Clearing the pointers and the size lets the next frame allocate afresh. The frame count and the
// callback are kept, so run-ahead itself stays switched on.
void runahead_free() {
  free(g_ra.buffer);
  g_ra.buffer = nullptr;
  g_ra.size = 0;
  free(g_ra.extras);
  g_ra.extras = nullptr;
  g_ra.extras_valid = false;
}

// ---- One host frame ------------------------------------------------------------------------------
int runahead_run_frame(u32 input) {
  install_active_query();
  if (g_ra.frames <= 0 || !g_snes) return 0;
  if (!g_ra.capture) {
    if (!g_ra.warned) fputs(kRunaheadNoCallback, stderr);
    g_ra.warned = true;
    // With the count at 0, later calls leave at the first test until runahead_set_frames turns
    // run-ahead on again.
    g_ra.frames = 0;
    return 0;
  }

  // The real frame. From here on each return must be 1, or the caller would run a second ordinary
  // frame with the same input.
  runtime_run_frame(input);

  const GameInfo* gi = info();
  // A title that reports an extra size of 0 cannot be snapshotted at this moment. The real frame
  // is shown as it is, and the 120th such frame in a row switches run-ahead off; one frame that
  // can be snapshotted starts the count over.
  if (gi && gi->extra_snapshot_size && gi->extra_snapshot_size() == 0) {
    if (++g_ra.refusals >= kRefusalLimit) {
      fputs(kRunaheadRefused, stderr);
      g_ra.frames = 0;
    }
    capture(1);
    return 1;
  }
  g_ra.refusals = 0;

  // A failed allocation does not switch run-ahead off: it is tried again on the next frame, and
  // the message is printed at most once.
  if (!ensure_buffer(runahead_snapshot_capacity())) {
    if (!g_ra.warned) fputs(kRunaheadNoBuffer, stderr);
    g_ra.warned = true;
    capture(1);
    return 1;
  }

  capture(0);
  const u64 length = runahead_snapshot_save(g_ra.buffer, g_ra.size);
  if (length == 0) {
    capture(1);
    return 1;
  }

  Snes* snes = g_snes;
  // These are put back by hand after the speculative frames, so they return to their values even
  // if the rollback fails.
  const u8 hidden = snes->frame_hidden;
  const u32 frame_counter = g_frame_counter;
  const u32 ring_write = audio_ring_write_pos();
  runtime_set_speculative(1);
  // Every speculative frame but the last is hidden; the capture callback
  // shows the last one.
  for (int i = 1; i <= g_ra.frames; i++) {
    // With 3 frames ahead, frames 1 and 2 are hidden and drawn here, and frame 3 is left for the
    // callback. With 1 frame ahead nothing is hidden.
    const bool hide = i < g_ra.frames;
    snes->frame_hidden = hide ? 1 : 0;
    runtime_run_frame(input);
    if (hide) render_hidden_frame();
  }
  snes->frame_hidden = hidden;
  // Must come before the rollback, while the console still holds the picture of the last
  // speculative frame.
  capture(1);
  // Moves the write position back to where the real frame left it, so that the speculative frames
  // add no sound to the queue.
  audio_set_ring_write_pos(ring_write);

  if (!runahead_snapshot_restore(g_ra.buffer, length)) {
    fprintf(stderr, "[runahead] rollback load FAILED; disabling run-ahead (the guest has advanced %d extra frame(s))\n",
            g_ra.frames);
    // The guest may still be at the speculative position, so run-ahead stops rather than drift
    // further ahead with each host frame. The lines below run in this case too.
    g_ra.frames = 0;
  }
  g_frame_counter = frame_counter;
  // Set a second time because the rollback has loaded the console in between.
  snes->frame_hidden = hidden;
  // Cleared only after the rollback, so the restore still runs as part of the speculative stretch;
  // a failed rollback reaches this line as well.
  runtime_set_speculative(0);
  return 1;
}
