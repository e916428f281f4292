// console/ppu_log.cpp — the per-frame register log, the frame-end replay and
// the write history that diagnostic dumps read.
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "console/apu_sched.h"
#include "console/dma.h"
#include "base/env.h"
#include "console/ppu.h"
#include "console/ppu_internal.h"
#include "console/snes.h"

u8 g_ppu_write_source = kPpuSourceCpu;

namespace {

struct LogEntry {
  u16 rel_line;
  u16 reg;
  u8 value;
  u8 spare;
};

struct LogBuffer {
  PpuRegs regs;
  u8 scroll_latch, hscroll_latch, m7_latch;
  u8 hdmaen;
  u32 count;
  u32 overflow;
  LogEntry entries[kPpuLogEntries];
};

struct FrameLog {
  u32 enabled;
  u32 current;
  u32 completed;
  u32 replay_active;
  LogBuffer* replay;
  i32 cursor;
  u32 pending_hdmaen;
  u8 pending_hdmaen_value;
  u8 saved_oam[4];  // word address, high-table flag, second-byte flag, latch
  Ppu* ppu;         // the console's picture unit the log was enabled for
  u8 last_hdmaen;
  LogBuffer buffers[2];
};

FrameLog g_log;

struct History {
  u64 total;  // 64 bits: a 32-bit count wraps after hours of play
  PpuWriteRecord ring[kPpuHistoryEntries];
};

History g_history;
// The history's two-store record: frame, line and register, then value and
// source, in the machine's byte order.
static_assert(std::endian::native == std::endian::little &&
                  offsetof(PpuWriteRecord, render_line) == 4 && offsetof(PpuWriteRecord, reg) == 6 &&
                  offsetof(PpuWriteRecord, value) == 8 && offsetof(PpuWriteRecord, source) == 9,
              "history record layout");

i32 g_render_line = 225;
i32 g_render_frame = -1;

u8 g_layer_mask = 0xFF;
bool g_layer_mask_read = false;

const u32* g_frame_source = nullptr;

u32 frame_counter() { return g_frame_source ? *g_frame_source : g_frame_counter; }

// Log lines count from the start of vertical blank: line 225 is 0 and line
// 224 of the next frame is 261.
u16 rel_line(i32 line) { return (u16)(line >= 225 ? line - 225 : line + 37); }

void log_append(u16 reg, u16 line, u8 value) {
  LogBuffer& b = g_log.buffers[g_log.current];
  if (b.count >= kPpuLogEntries) {
    b.overflow++;
    return;
  }
  b.entries[b.count++] = LogEntry{rel_line(line), reg, value, 0};
}

void take_snapshot(LogBuffer* b, const Ppu* ppu) {
  b->regs = ppu->regs;
  b->scroll_latch = ppu->scroll_latch;
  b->hscroll_latch = ppu->hscroll_latch;
  b->m7_latch = ppu->m7_latch;
  b->hdmaen = g_log.last_hdmaen;
  b->count = 0;
  b->overflow = 0;
}

void replay_write(Ppu* ppu, const LogEntry& e) {
  u8 previous = g_ppu_write_source;
  g_ppu_write_source = kPpuSourceReplay;
  ppu_write(ppu, (u8)e.reg, e.value);
  g_ppu_write_source = previous;
}

// Applies the entries [from, count) of a buffer, HDMAEN entries skipped.
void replay_rest(Ppu* ppu, const LogBuffer& b, u32 from) {
  for (u32 i = from; i < b.count; i++) {
    if (b.entries[i].reg != 0x420C) replay_write(ppu, b.entries[i]);
  }
}

}  // namespace

void ppu_set_frame_counter_source(const u32* counter) { g_frame_source = counter; }

void ppu_stamp_render_line(i32 line) {
  g_render_line = line + 1;
  g_render_frame = (i32)frame_counter();
}

void ppu_write_history_add(u16 reg, u8 value) {
  const u32 frame = frame_counter();
  const i16 line = (i16)((i32)frame == g_render_frame ? g_render_line : 0);
  // One record written whole, in two stores (its spare bytes stay zero): the
  // busiest ports add one per write.
  const u64 head = frame | (u64)(u16)line << 32 | (u64)reg << 48;
  const u32 tail = value | (u32)g_ppu_write_source << 8;
  u8* at = reinterpret_cast<u8*>(&g_history.ring[g_history.total++ & (kPpuHistoryEntries - 1)]);
  memcpy(at, &head, 8);
  memcpy(at + 8, &tail, 4);
}

u64 ppu_write_history_total() { return g_history.total; }

i32 ppu_write_history_query(u32 frame, PpuWriteRecord* out, i32 capacity, i32* lost) {
  if (lost) *lost = 0;
  u64 total = g_history.total;
  if (total == 0) return 0;
  u64 retained = total < kPpuHistoryEntries ? total : kPpuHistoryEntries;
  u64 first = total - retained;
  if (lost && total > kPpuHistoryEntries) {
    // The oldest survivor already belongs to this frame's list (or is newer):
    // the start of the list was overwritten.
    const PpuWriteRecord& r = g_history.ring[first & (kPpuHistoryEntries - 1)];
    bool part_of_or_after = r.frame >= frame || (r.frame == frame - 1 && r.render_line > 224);
    *lost = part_of_or_after ? 1 : 0;
  }
  i32 n = 0;
  for (u64 i = first; i < total && n < capacity; i++) {
    const PpuWriteRecord& r = g_history.ring[i & (kPpuHistoryEntries - 1)];
    if (r.frame == frame && r.render_line < 225) {
      out[n++] = r;
    } else if (r.frame == frame - 1 && r.render_line > 224) {
      out[n] = r;
      out[n].frame = frame;
      out[n].render_line = -1;
      n++;
    }
  }
  return n;
}

void ppu_note_register_write(Ppu* ppu, u8 reg, u8 value) {
  // What a write to $2100 + index goes to: the history (bit 0; not the data
  // ports of OAM, VRAM and CGRAM) and the frame log (bit 1).
  static constexpr struct NoteTable {
    u8 to[0x34];
    constexpr NoteTable() : to() {
      for (u32 r = 0; r < 0x34; r++)
        to[r] = (u8)((r != 0x04 && r != 0x18 && r != 0x19 && r != 0x22 ? 1 : 0) |
                     (ppu_register_logged((u16)(0x2100 | r)) ? 2 : 0));
    }
  } kNote;
  if (reg >= 0x34) return;
  const u8 to = kNote.to[reg];
  if (to & 1) ppu_write_history_add((u16)(0x2100 | reg), value);
  if (!(to & 2) || ppu != g_log.ppu || !g_log.enabled || g_log.replay_active) return;
  if (g_ppu_write_source == kPpuSourceReplay) return;
  log_append((u16)(0x2100 | reg), ppu->snes ? ppu->snes->line : 0, value);
}

void ppu_begin_drawing(Ppu* ppu, u32* pixels, i32 pitch, u32 flags) {
  if (!g_layer_mask_read) {
    g_layer_mask_read = true;
    // Unsigned, any base ("0x" hexadecimal, leading "0" octal).
    if (const char* v = env_text("VANTOR_LAYER_MASK")) g_layer_mask = (u8)strtoul(v, nullptr, 0);
  }
  ppu->pixels = pixels;
  ppu->pitch = pitch;
  ppu->render_flags = flags;
}

u8 ppu_layer_mask() { return g_layer_mask; }

void ppu_log_begin_frame(Ppu* ppu) {
  g_log.replay_active = 0;
  if (g_log.enabled) return;
  g_log.ppu = ppu;
  take_snapshot(&g_log.buffers[0], ppu);
  g_log.current = 0;
  g_log.completed = 0;
  g_log.enabled = 1;
}

void ppu_log_swap_frame() {
  if (!g_log.enabled || !g_log.ppu) return;
  g_log.current = 1 - g_log.current;
  g_log.replay_active = 0;
  g_log.completed = 1;
  take_snapshot(&g_log.buffers[g_log.current], g_log.ppu);
}

void ppu_log_write(u16 reg, u16 line, u8 value) {
  if (reg == 0x420C) g_log.last_hdmaen = value;
  if (!g_log.enabled || g_log.replay_active) return;
  if (!ppu_register_logged(reg) || g_ppu_write_source == kPpuSourceReplay) return;
  log_append(reg, line, value);
}

void ppu_log_reset() {
  g_log.enabled = 0;
  g_log.completed = 0;
  g_log.replay_active = 0;
  g_log.replay = nullptr;
  g_log.pending_hdmaen = 0;
  g_log.ppu = nullptr;
}

void ppu_log_restore_frame_start(Ppu* ppu) {
  if (!g_log.enabled) return;
  LogBuffer* b = &g_log.buffers[g_log.completed ? 1 - g_log.current : g_log.current];
  g_log.saved_oam[0] = ppu->oam_addr;
  g_log.saved_oam[1] = ppu->oam_high_flag;
  g_log.saved_oam[2] = ppu->oam_second;
  g_log.saved_oam[3] = ppu->oam_latch;
  ppu->regs = b->regs;
  ppu->scroll_latch = b->scroll_latch;
  ppu->hscroll_latch = b->hscroll_latch;
  ppu->m7_latch = b->m7_latch;
  g_log.replay = b;
  g_log.replay_active = 1;
  g_log.cursor = 0;
  g_log.pending_hdmaen = 0;
}

void ppu_replay_writes_to_line(Ppu* ppu, i32 line) {
  if (!g_log.enabled || !g_log.replay || line < 0) return;
  const LogBuffer& b = *g_log.replay;
  u16 until = rel_line(line);
  while ((u32)g_log.cursor < b.count && b.entries[g_log.cursor].rel_line <= until) {
    const LogEntry& e = b.entries[g_log.cursor];
    if (e.reg == 0x420C) {
      g_log.pending_hdmaen_value = e.value;
      g_log.pending_hdmaen = 1;
    } else {
      replay_write(ppu, e);
    }
    g_log.cursor++;
  }
}

int ppu_log_take_hdmaen(u8* out) {
  if (!g_log.pending_hdmaen) return 0;
  g_log.pending_hdmaen = 0;
  *out = g_log.pending_hdmaen_value;
  return 1;
}

void ppu_log_flush_remaining(Ppu* ppu) {
  if (!g_log.enabled || !g_log.replay_active) return;
  g_log.replay_active = 0;
  if (g_log.completed) {
    // Writes made during line 224 are not part of the picture but the guest
    // made them: the live registers must hold them before the writes that
    // followed the swap.
    if (g_log.replay) replay_rest(ppu, *g_log.replay, (u32)g_log.cursor);
    replay_rest(ppu, g_log.buffers[g_log.current], 0);
  }
  ppu->oam_addr = g_log.saved_oam[0];
  ppu->oam_high_flag = g_log.saved_oam[1] ? 1 : 0;
  ppu->oam_second = g_log.saved_oam[2] ? 1 : 0;
  ppu->oam_latch = g_log.saved_oam[3];
}

// The log's pointers (the replay buffer, the picture unit) point into this
// process's own records, which outlive every snapshot, so a byte copy of the
// whole log is a faithful one.
u64 ppu_log_snapshot_size() { return sizeof(FrameLog); }
void ppu_log_snapshot_save(u8* out) {
  if (out) memcpy(out, &g_log, sizeof g_log);
}
void ppu_log_snapshot_restore(const u8* in) {
  if (in) memcpy(&g_log, in, sizeof g_log);
}

// ---- A picture drawn again from the same things ---------------------------------
// A render is a function of the unit as the render finds it (its registers,
// ports, latches, caches, memories and where it draws), the frame's log, the
// writes HDMA kept and the layer mask. When all of them are as the last
// render found them, the picture that render left in the output is this
// one's, and the unit ends as it left it: the lines are not drawn again, and
// the unit takes the state that render ended with. The replays still run as
// a drawn frame's do: HDMA writes reach the B bus, and the history records
// every replayed write with its line.
//
// Three things are not compared as they stand:
// - the write counts: no line is drawn from them;
// - the VRAM port (address, step, remapping, read buffer), unless an HDMA
//   write of the frame goes to it: no line reads it, and only such a write
//   would use it during the render;
// - the interlace field, unless the frame may draw interlaced (SETINI's
//   interlace bits at the start or written during it): the render only
//   flips it.
// A kept picture leaves the first two as the frame made them and flips the
// field, as drawing would have.
namespace {

constexpr size_t kVramPortAt = offsetof(Ppu, vram_addr);
constexpr size_t kVramPortEnd = offsetof(Ppu, cgram_addr);
constexpr size_t kFieldAt = offsetof(Ppu, interlace_field);
constexpr size_t kWriteCountsAt = offsetof(Ppu, vram_changes);
static_assert(kVramPortAt < kVramPortEnd && kVramPortEnd < kFieldAt && kFieldAt < kWriteCountsAt &&
                  offsetof(Ppu, oam_changes) + sizeof(u32) == offsetof(Ppu, mem),
              "the unit's layout the picture memo compares");
constexpr size_t kLogHeadSize = offsetof(LogBuffer, entries);

// The log buffers a render reads, by their part in it (the two swap places
// from frame to frame): the one replayed line by line, and the one whose
// writes came after the swap (none before the first swap).
struct RenderLogs {
  const LogBuffer* replayed;
  const LogBuffer* after_swap;
};
RenderLogs render_logs() {
  if (!g_log.completed) return {&g_log.buffers[g_log.current], nullptr};
  return {&g_log.buffers[1 - g_log.current], &g_log.buffers[g_log.current]};
}

struct PictureMemo {
  bool unit_known;      // before and after hold a render's start and end
  bool memories_known;  // memories holds what that render found
  u8 layer_mask;
  u32 log_enabled, log_completed;
  u32 hdma_writes;  // ~0u: no DMA unit
  u8 before[kWriteCountsAt];
  u8 after[kWriteCountsAt];
  PpuMemory memories;
  LogBuffer logs[2];  // the replayed buffer and the one after the swap: heads and entries in use
  DmaHdmaWrite hdma[kDmaHdmaRecordSize];
};

PictureMemo g_memo;

u32 hdma_write_count(const Dma* dma) { return dma ? dma->hdma_writes : ~0u; }

bool hdma_writes_vram_ports(const Dma* dma) {
  if (!dma) return false;
  for (u32 i = 0; i < dma->hdma_writes; i++)
    if ((u8)(dma->hdma_record[i].b_address - 0x15) <= 0x19 - 0x15) return true;
  return false;
}

constexpr u8 kSetiniInterlace = 0x03;  // BG and OBJ interlace

bool may_draw_interlaced(const Ppu* ppu, const LogBuffer* replayed, const Dma* dma) {
  if ((ppu->regs.setini | replayed->regs.setini) & kSetiniInterlace) return true;
  for (u32 i = 0; i < replayed->count; i++)
    if (replayed->entries[i].reg == 0x2133) return true;
  if (dma)
    for (u32 i = 0; i < dma->hdma_writes; i++)
      if (dma->hdma_record[i].b_address == 0x33) return true;
  return false;
}

bool same_log(const LogBuffer* now, const LogBuffer& then) {
  if (!now) return true;  // not read: the memo's copy is never compared either
  return memcmp(now, &then, kLogHeadSize) == 0 &&
         memcmp(now->entries, then.entries, now->count * sizeof(LogEntry)) == 0;
}

void keep_log(const LogBuffer* now, LogBuffer* copy) {
  if (!now) return;
  memcpy(copy, now, kLogHeadSize);
  memcpy(copy->entries, now->entries, now->count * sizeof(LogEntry));
}

bool same_bytes(const u8* a, const u8* b, size_t from, size_t to) {
  return memcmp(a + from, b + from, to - from) == 0;
}

bool same_unit(const PictureMemo& m, const Ppu* ppu, const Dma* dma, const LogBuffer* replayed) {
  const u8* unit = reinterpret_cast<const u8*>(ppu);
  const u8* then = m.before;
  return same_bytes(then, unit, 0, kVramPortAt) && same_bytes(then, unit, kVramPortEnd, kFieldAt) &&
         same_bytes(then, unit, kFieldAt + 1, kWriteCountsAt) &&
         (!hdma_writes_vram_ports(dma) || same_bytes(then, unit, kVramPortAt, kVramPortEnd)) &&
         (!may_draw_interlaced(ppu, replayed, dma) || then[kFieldAt] == unit[kFieldAt]);
}

enum class Repeat { kNo, kUnitOnly, kWhole };

// How much of what the render is about to draw from is as the last render
// found it.
Repeat repeated_inputs(const Ppu* ppu, const Dma* dma) {
  const PictureMemo& m = g_memo;
  if (!m.unit_known || m.layer_mask != g_layer_mask || m.log_enabled != g_log.enabled ||
      m.log_completed != g_log.completed || m.hdma_writes != hdma_write_count(dma))
    return Repeat::kNo;
  const RenderLogs logs = render_logs();
  if (!same_log(logs.replayed, m.logs[0]) || !same_log(logs.after_swap, m.logs[1]) ||
      !same_unit(m, ppu, dma, logs.replayed))
    return Repeat::kNo;
  if (dma && memcmp(m.hdma, dma->hdma_record, dma->hdma_writes * sizeof(DmaHdmaWrite)) != 0)
    return Repeat::kNo;
  if (!m.memories_known || memcmp(&m.memories, &ppu->mem, sizeof m.memories) != 0) return Repeat::kUnitOnly;
  return Repeat::kWhole;
}

// What a render about to draw starts from. The memories are kept only once
// the rest has come back: a picture that moves every frame copies only the
// unit's own state.
void memo_note_start(const Ppu* ppu, const Dma* dma, Repeat repeat) {
  PictureMemo& m = g_memo;
  m.unit_known = false;  // until the render ends
  m.layer_mask = g_layer_mask;
  m.log_enabled = g_log.enabled;
  m.log_completed = g_log.completed;
  m.hdma_writes = hdma_write_count(dma);
  memcpy(m.before, ppu, kWriteCountsAt);
  const RenderLogs logs = render_logs();
  keep_log(logs.replayed, &m.logs[0]);
  keep_log(logs.after_swap, &m.logs[1]);
  if (dma) memcpy(m.hdma, dma->hdma_record, dma->hdma_writes * sizeof(DmaHdmaWrite));
  m.memories_known = repeat == Repeat::kUnitOnly;
  if (m.memories_known) memcpy(&m.memories, &ppu->mem, sizeof m.memories);
}

void memo_note_end(const Ppu* ppu) {
  memcpy(g_memo.after, ppu, kWriteCountsAt);
  g_memo.unit_known = true;
}

// A kept picture: the unit as the last render left it, but for the VRAM port
// and the write counts, which are the frame's own, and the field, flipped.
void memo_restore_end(Ppu* ppu, u8 field) {
  u8* unit = reinterpret_cast<u8*>(ppu);
  memcpy(unit, g_memo.after, kVramPortAt);
  memcpy(unit + kVramPortEnd, g_memo.after + kVramPortEnd, kWriteCountsAt - kVramPortEnd);
  ppu->interlace_field = field ^ 1;
}

// A kept picture's lines are only stamped, for the replayed writes' records.
void draw_or_stamp(Ppu* ppu, i32 line, bool kept) {
  if (kept) {
    ppu_stamp_render_line(line);
  } else {
    ppu_draw_line(ppu, line);
  }
}

}  // namespace

void ppu_forget_picture() { g_memo.unit_known = false; }

void ppu_render_frame(Snes* snes) {
  if (!snes || !snes->ppu) return;
  Ppu* ppu = snes->ppu;
  Dma* dma = snes->dma;
  const Repeat repeat = repeated_inputs(ppu, dma);
  const bool kept = repeat == Repeat::kWhole;
  const u8 field = ppu->interlace_field;
  if (!kept) memo_note_start(ppu, dma, repeat);
  snes_set_cycle_hdma(snes, false);
  ppu_log_restore_frame_start(ppu);
  // The frame's preparation comes first: it starts the vertical mosaic at
  // line 1 and stamps what follows as line 1's, so that a $2106 write in
  // vertical blank still restarts the mosaic at line 0.
  draw_or_stamp(ppu, 0, kept);
  // HDMA ran with the frame, in the console's time: the DMA unit had each
  // HDMAEN write when the guest made it, and kept the writes of each line's
  // units, which come after that line's logged writes.
  u8 hdmaen;
  ppu_replay_writes_to_line(ppu, 261);
  ppu_log_take_hdmaen(&hdmaen);
  if (dma) dma_hdma_replay_start(dma);
  for (i32 line = 1; line <= 224; line++) {
    ppu_replay_writes_to_line(ppu, line - 1);
    ppu_log_take_hdmaen(&hdmaen);
    if (dma) dma_hdma_replay_to_line(dma, (u16)(line - 1));
    draw_or_stamp(ppu, line, kept);
  }
  // Line 224's own writes and HDMA belong to no drawn line, but the guest's
  // registers hold them.
  ppu_replay_writes_to_line(ppu, 224);
  if (dma) dma_hdma_replay_to_line(dma, 224);
  ppu_log_flush_remaining(ppu);
  if (kept) {
    memo_restore_end(ppu, field);
  } else {
    memo_note_end(ppu);
  }
}
