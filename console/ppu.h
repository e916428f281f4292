// console/ppu.h — the picture unit: registers $2100-$213F, VRAM, CGRAM, OAM,
// the per-frame register log that is replayed at frame end, and the scanline
// renderer (backgrounds, mode 7, sprites, windows, colour math, widescreen
// columns).
//
// The guest never waits for drawing: every register write is applied at once
// and logged with its scanline; after the guest frame the frame-end render
// restores the frame-start registers and replays the log line by line while
// it draws lines 1-224 into the host's XRGB buffer.
#pragma once

#include <cstddef>

#include "base/types.h"

struct Snes;
struct StateHandler;

// ---------------------------------------------------------------------------
// Register block: 64 bytes, serialised verbatim, so the offsets are part of
// the save-state format. Note cgadsub before cgwsel, and m7sel/setini after
// bg_tile_adr.
struct PpuRegs {
  u8 inidisp;        // $2100: bit 7 forced blank, bits 0-3 brightness
  u8 obsel;          // $2101
  u8 oam_addr_lo;    // $2102 as written
  u8 oam_addr_hi;    // $2103 as written (bit 0 table, bit 7 priority rotation)
  u8 bgmode;         // $2105
  u8 mosaic;         // $2106
  u8 bgsc[4];        // $2107-$210A
  u16 bg_tile_adr;   // $210B low byte, $210C high byte
  u8 m7sel;          // $211A
  u8 setini;         // $2133
  u16 hscroll[4];    // 10 bits
  u16 vscroll[4];    // 10 bits
  // A, B, C, D (signed 16 bits), X, Y (13 bits), HOFS, VOFS (13 bits).
  i16 m7matrix[8];
  u16 fixed_color;   // 15-bit BGR
  u32 windowsel;     // $2123 | $2124 << 8 | $2125 << 16; nibble 4n per layer
  u8 window[4];      // $2126-$2129: W1 left, W1 right, W2 left, W2 right
  u16 wbgobjlog;     // $212A | $212B << 8; 2 bits per layer
  u8 tm, ts, tmw, tsw;
  u8 cgadsub;        // $2131
  u8 cgwsel;         // $2130
};
static_assert(sizeof(PpuRegs) == 64, "register block is serialised whole");
static_assert(offsetof(PpuRegs, m7matrix) == 30 && offsetof(PpuRegs, windowsel) == 48 &&
                  offsetof(PpuRegs, cgwsel) == 63,
              "register block layout");

enum PpuMatrix { kM7A = 0, kM7B, kM7C, kM7D, kM7X, kM7Y, kM7Hofs, kM7Vofs };

// The four memories, contiguous in the order the state stores them.
struct PpuMemory {
  u16 cgram[256];
  u16 oam[256];
  u8 oam_high[32];
  u16 vram[0x8000];
};
static_assert(sizeof(PpuMemory) == 66592, "memories are serialised as one run");

constexpr int kPpuLineEntries = 800;   // 256 + 2 x 272
constexpr int kPpuLineOrigin = 272;    // screen column x lives at entry x + 272
constexpr int kPpuMaxMargin = 272;
constexpr u16 kPpuBackdrop = 0x0500;   // level $05, CGRAM index 0
constexpr u32 kPpuExtraStateSize = 920;

// Render flags given to ppu_begin_drawing.
constexpr u32 kPpuFlagLineRenderer = 1u << 0;
constexpr u32 kPpuFlagNoSpriteLimits = 1u << 3;

// Window spans of one layer on one line: span i covers [edge[i], edge[i+1]).
struct PpuSpans {
  i16 edge[6];
  u8 count;
  u8 inside;  // bit i: span i is inside the layer's combined window
};

struct Ppu {
  Snes* snes;  // the console that owns this unit (beam position, cartridge)
  PpuRegs regs;

  // Port state and latches (not serialised).
  u16 vram_addr;          // VMADD
  u8 vram_incr_high;      // VMAIN bit 7: step after the high byte
  u8 vram_remap;          // VMAIN bits 2-3
  u16 vram_step;          // 1, 32 or 128
  u16 vram_read_buffer;
  u8 cgram_addr, cgram_second, cgram_latch;
  u8 oam_addr, oam_high_flag, oam_second, oam_latch;
  u8 obj_time_over, obj_range_over;
  u8 scroll_latch, hscroll_latch, mosaic_start_line, m7_latch;
  i32 m7_start_x, m7_start_y;
  u8 interlace_field, pal, overscan, interlace;
  u16 hcounter, vcounter;
  u8 hcounter_flip, vcounter_flip, counters_latched;

  // Widescreen geometry: E columns per side of the output row, and the drawn
  // extents -left .. 255 + right.
  u16 extra_left, extra_right, margin;

  // Sprite-motion cache (carried in the run-ahead side block).
  u8 motion_restart;
  i16 motion_last_line;
  i16 motion_x[128];
  u32 motion_sig[128];
  u8 motion_seen[16];
  u8 motion_stable[128];

  // OBJ edge clip, an extension point left out of the renderer: an enable
  // byte and per-sprite masks that would hide sprites crossing into the left
  // margin. Nothing sets the byte, so VANTOR_WS_OBJ_EDGE_CLIP (read once per
  // run, kept here at creation and reset) has no effect.
  u8 obj_edge_clip_enable;
  u8 obj_edge_clip_switch;
  u8 obj_edge_clip_mask[128];

  // Renderer caches.
  u8 mosaic_key;       // mosaic size + 1; 0 = not built
  u8 bright_key;       // brightness the tables were built for
  u8 sprites_on_line;
  u32 render_flags;

  // Line buffers: level in the high byte, CGRAM index in the low byte.
  u16 main_line[kPpuLineEntries];
  u16 sub_line[kPpuLineEntries];
  u16 obj_line[kPpuLineEntries];

  // Output.
  i32 pitch;
  u32* pixels;

  // Colour tables.
  u8 bright[63];
  u8 halved[64];
  u8 mosaic_table[256];
  // Output pixel of every CGRAM entry at the current brightness, and the
  // size of every sprite with the lines each one covers; each is rebuilt at
  // the frame preparation and when a port write, a brightness change or a
  // size setting makes it stale.
  u8 colour_cache_valid;
  u8 sprite_table_valid;
  u8 sprite_table_obsel;
  u8 sprite_table_interlace;
  u8 sprite_size[128];
  u32 colour_cache[256];
  u64 sprite_lines[256][2];  // bit i: sprite i covers the line

  u32 vram_changes, oam_changes;

  PpuMemory mem;
};

// ---------------------------------------------------------------------------
// Record, registers and memories.
Ppu* ppu_new(Snes* snes);
void ppu_reset(Ppu* ppu);
void ppu_handle_state(Ppu* ppu, StateHandler* sh);
// The ports and latches between the registers and the memories (VRAM,
// CGRAM and OAM addresses with their write latches, the scroll and mode-7
// latches, the counter latches and the field): the writes a game made in
// one frame for the next one, such as the VRAM address its next transfer
// goes to. The TV system stays the cartridge's. Images of version 12 on.
void ppu_handle_port_state(Ppu* ppu, StateHandler* sh);
constexpr u32 kPpuPortBlockSize = 39;
u8 ppu_read(Ppu* ppu, u8 reg);
void ppu_write(Ppu* ppu, u8 reg, u8 value);
u16 ppu_vram_remap_address(const Ppu* ppu);
void ppu_set_pal(Ppu* ppu, u8 pal);
void ppu_latch_overscan(Ppu* ppu);
void ppu_vblank_latch(Ppu* ppu);
// Latches the H/V counters from the beam, as a read of $2137 does (also used
// when WRIO bit 7 falls).
void ppu_latch_counters(Ppu* ppu);
// The I/O bridge's 16-bit store to $2118: the whole word at the unremapped
// VMADD, then VMADD advances by the step. No log, history or write hooks.
void ppu_vram_store_word(Ppu* ppu, u16 value);
// Run-ahead side block (kPpuExtraStateSize bytes): OAM port latches and the
// sprite-motion cache. Both do nothing when either pointer is null.
void ppu_save_extra_state(const Ppu* ppu, u8* block);
void ppu_restore_extra_state(Ppu* ppu, const u8* block);
// The port state and latches the image does not carry (VRAM and CGRAM
// addresses and flags, write latches, counter latches, the interlace field)
// and the sprite cache's restart flag, as kPpuPortStateSize bytes: what
// rolling the machine back needs beside the side block.
constexpr size_t kPpuPortFieldsSize = offsetof(Ppu, extra_left) - offsetof(Ppu, vram_addr);
constexpr size_t kPpuPortStateSize = kPpuPortFieldsSize + 1;
void ppu_save_port_state(const Ppu* ppu, u8* block);
void ppu_restore_port_state(Ppu* ppu, const u8* block);
void ppu_reset_sprite_cache(Ppu* ppu);

// Optional process-wide VRAM data-port observers, null by default:
// fn(VRAM byte address, value) and the title's fn(VRAM word address).
using PpuVramWriteHook = void (*)(u32 byte_address, u8 value);
using PpuTitleVramHook = void (*)(u16 word_address);
void ppu_set_vram_write_hook(PpuVramWriteHook fn);
void ppu_set_title_vram_hook(PpuTitleVramHook fn);

// ---------------------------------------------------------------------------
// Register log, frame-end replay and the write history.

// Origin of the current register write, recorded in the history.
enum : u8 { kPpuSourceCpu = 0, kPpuSourceDma = 1, kPpuSourceHdma = 2, kPpuSourceReplay = 3 };
extern u8 g_ppu_write_source;
inline void ppu_set_write_source(u8 tag) { g_ppu_write_source = tag; }

struct PpuWriteRecord {
  u32 frame;
  i16 render_line;
  u16 reg;  // $21xx or $420C
  u8 value;
  u8 source;
};
static_assert(sizeof(PpuWriteRecord) == 12, "history record");

constexpr u32 kPpuLogEntries = 4096;
constexpr u32 kPpuHistoryEntries = 0x20000;

// Where the history and the render stamp read the frame counter; null (the
// default) means the runtime's frame counter.
void ppu_set_frame_counter_source(const u32* counter);

// The registers the frame log keeps, each write stamped with the beam's line
// ($21xx and HDMAEN $420C): everything but the memory ports and address
// registers of OAM, VRAM and CGRAM ($2104, $2115-$2119, $2121-$2122) and the
// read-only registers from $2134 up.
constexpr bool ppu_register_logged(u16 reg) {
  if (reg == 0x420C) return true;
  if ((reg & 0xFF00) != 0x2100) return false;
  const u8 r = (u8)reg;
  return r <= 0x03 || (r >= 0x05 && r <= 0x14) || (r >= 0x1A && r <= 0x20) || (r >= 0x23 && r <= 0x33);
}

// A CPU write to $2100-$213F that the log does not stamp: nothing it does
// depends on where the beam stands.
constexpr u64 kPpuTimelessWrites = [] {
  u64 mask = 0;
  for (u32 r = 0; r < 64; ++r)
    if (!ppu_register_logged((u16)(0x2100 | r))) mask |= 1ull << r;
  return mask;
}();
constexpr bool ppu_write_is_timeless(u16 address) {
  return (address & 0xFFC0) == 0x2100 && (kPpuTimelessWrites >> (address & 63) & 1);
}

void ppu_begin_drawing(Ppu* ppu, u32* pixels, i32 pitch, u32 flags);
u8 ppu_layer_mask();
void ppu_log_begin_frame(Ppu* ppu);
void ppu_log_swap_frame();
void ppu_log_write(u16 reg, u16 line, u8 value);
void ppu_log_reset();
void ppu_log_restore_frame_start(Ppu* ppu);
void ppu_replay_writes_to_line(Ppu* ppu, i32 line);
int ppu_log_take_hdmaen(u8* out);
void ppu_log_flush_remaining(Ppu* ppu);
// The whole register log (both frame buffers, which one is current, the
// replay position, the HDMAEN tracking) as ppu_log_snapshot_size() bytes, so
// that a rollback puts the next frame-end render exactly where it was.
u64 ppu_log_snapshot_size();
void ppu_log_snapshot_save(u8* out);
void ppu_log_snapshot_restore(const u8* in);
void ppu_write_history_add(u16 reg, u8 value);
i32 ppu_write_history_query(u32 frame, PpuWriteRecord* out, i32 capacity, i32* lost);
// Total records ever added to the history (64-bit: it does not wrap).
u64 ppu_write_history_total();

// The whole frame-end render of the console's picture unit: restore the
// frame-start registers, prepare the frame (line 0), replay vertical blank's
// writes, then for lines 1-224 replay the writes up to the previous line,
// make the previous line's HDMA writes that the DMA unit recorded while the
// frame ran, and draw the line; finally apply line 224's writes and HDMA and
// the writes made after the log switched buffers. The HDMA step of line n,
// taken after line n's writes, shows on line n+1, as on the console.
void ppu_render_frame(Snes* snes);
// A render that would start from the same unit, log, HDMA writes and layer
// mask as the last one keeps the picture that one drew. Whoever changes the
// drawn picture outside a render says so here; the next render then draws
// every line. A new unit starts over by itself.
void ppu_forget_picture();

// ---------------------------------------------------------------------------
// Rendering.
void ppu_draw_line(Ppu* ppu, i32 line);

// Sprites, windows, colour math.
bool ppu_evaluate_sprites(Ppu* ppu, i32 line);
int ppu_sprite_x(const Ppu* ppu, int index);
void ppu_update_sprite_motion(Ppu* ppu, i32 line);
void ppu_window_spans(PpuSpans* out, const Ppu* ppu, int layer, int line, int left, int right);
int ppu_window_test(const Ppu* ppu, int layer, int x);

// Widescreen columns.
void ppu_set_extra_side_space(Ppu* ppu, u16 n);
void ppu_set_extra_width(Ppu* ppu, u16 n);
void ppu_clear_margin_rules(Ppu* ppu);
void ppu_layer_extent(const Ppu* ppu, int layer, int* left, int* right);
// Feeds the wide tilemap store with a VRAM word; the store is never enabled
// in this program, so tile fetches use the ordinary tilemap wrap.
void wide_tilemap_on_vram_write(Ppu* ppu, u16 word_address, u16 value);
