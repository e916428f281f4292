// services/rewind.cpp — the rewind ring, its capture, selection, restore and
// the filmstrip panel.
#include "services/rewind.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/env.h"
#include "console/snes.h"
#include "services/gfx.h"
#include "services/runahead.h"
#include "services/savestate.h"

namespace {

// Records console snapshots at regular intervals into a ring, lets the host step back through them
// on a filmstrip panel, and resumes from the chosen one. A thumbnail waits in the pending buffer
// until the next capture stores it beside the console image and the runtime block. While the panel
// is open, captures and thumbnails are refused, so selections keep pointing at the same slots.
// Confirming loads a slot and drops the newer ones. Settings must be given before initialisation,
// which reads them once until the ring is freed.
constexpr u64 kMeasureScratch = 2u << 20;
// Together with the interval below this is 60 x 6 = 360 frames, or 6 seconds at 60 frames a
// second.
constexpr int kDefaultDepth = 60;
constexpr int kDefaultInterval = 6;

constexpr u32 kPanelBackground = 0xE0101014;
constexpr u32 kTitleColour = 0xFFFFD24D;
constexpr u32 kTextColour = 0xFFE2E5EB;
constexpr u32 kTimelineTrack = 0xFF303030;
constexpr u32 kTimelineLit = 0xFFE0E0E0;
constexpr u32 kNoThumbnail = 0xFF202028;
constexpr u32 kFrameSelected = 0xFFFFFFFF;
constexpr u32 kFrameOther = 0xFF404048;
constexpr u32 kBandColour = 0xFF171B25;
constexpr u32 kKeyA = 0xFF6BE06B;
constexpr u32 kKeyB = 0xFFFF6B6B;

constexpr int kTimelineX = 12, kTimelineY = 30, kTimelineWidth = 488, kTimelineRows = 4;
// A step of 78 leaves 6 pixels between tiles 72 wide, which gives room for the frames drawn one
// pixel outside them.
constexpr int kTiles = 6, kTileX = 12, kTileStep = 78, kTileY = 42, kTileWidth = 72, kTileHeight = 63;

struct Ring {
  RewindSlot* slots;
  int depth, interval;
  // write_index is the slot the next capture fills; count is how many slots behind it belong to
  // the history, at most depth.
  int write_index, count;
  int frames;  // toward the next capture
  // 0 until the first due capture has measured it; slot buffers are sized from it.
  u64 snapshot_size;
  u32 pending[kRewindThumbWidth * kRewindThumbHeight];
  bool pending_filled;
  bool open;
  int selection;
  bool active = true;
  bool initialised;
  // Host settings.
  int host_enabled = 1;
  int host_depth, host_interval;
  u32 panel[kRewindPanelWidth * kRewindPanelHeight];
};

Ring g_ring;

// Takes a long so that strtol's whole range is compared before it is narrowed to int.
int clamp(long v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : (int)v; }

// An environment number, or fallback when unset or empty.
int env_number(const char* name, int fallback, int lo, int hi) {
  const char* text = env_text(name);
  if (!text) return fallback;
  // Text that does not start with a number parses as 0 and so ends at the lower limit, not at the
  // fallback.
  return clamp(strtol(text, nullptr, 10), lo, hi);
}

// The ring index of selection s (0 = newest), never a negative remainder.
int slot_index(int selection) {
  const int d = g_ring.depth;
  // With depth 60, write index 2 and selection 4, the remainder is -3, and adding the depth gives
  // slot 57.
  return ((g_ring.write_index - selection - 1) % d + d) % d;
}

u64 runtime_block_size() { return kRuntimeRecordSize + runtime_extras_size(); }

// The block is the fixed record followed by the extras. Both are read under one hold of the audio
// lock, and apply_runtime must use the same layout.
void capture_runtime(u8* block) {
  host_audio_lock();
  RuntimeRecord record;
  runtime_record_capture(&record);
  memcpy(block, &record, sizeof record);
  runtime_extras_capture(block + kRuntimeRecordSize);
  host_audio_unlock();
}

void apply_runtime(const u8* block) {
  RuntimeRecord record;
  memcpy(&record, block, sizeof record);
  host_audio_lock();
  runtime_record_apply(&record);
  runtime_extras_apply(block + kRuntimeRecordSize);
  host_audio_unlock();
}

// Buffers are allocated when a slot is first used and then kept for later laps of the ring. Either
// both exist or neither: a failure frees both, so the next attempt starts afresh.
bool ensure_slot_buffers(RewindSlot* slot) {
  if (slot->state && slot->runtime) return true;
  const u64 size = g_ring.snapshot_size;
  // Leaves headroom for later states larger than the measured one: 400000 bytes give 400000 +
  // 50000 + 4096 = 454096.
  const u64 capacity = size + size / 8 + 4096;
  if (!slot->state) slot->state = static_cast<u8*>(malloc(capacity));
  if (!slot->runtime) slot->runtime = static_cast<u8*>(malloc(runtime_block_size()));
  if (!slot->state || !slot->runtime) {
    free(slot->state);
    free(slot->runtime);
    slot->state = slot->runtime = nullptr;
    slot->capacity = 0;
    return false;
  }
  slot->capacity = capacity;
  return true;
}

// ---- Panel ----------------------------------------------------------------------------------
void draw_tile(u32* panel, int x, int y, const RewindSlot* slot) {
  if (!slot->has_thumbnail) {
    gfx_fill_rect(panel, kRewindPanelWidth, kRewindPanelHeight, x, y, kTileWidth, kTileHeight, kNoThumbnail);
    return;
  }
  for (int k = 0; k < kTileHeight; k++) {
    const int py = y + k;
    if (py < 0 || py >= kRewindPanelHeight) continue;
    // Picks the nearest source row by integer division; k stays below kTileHeight, so the result
    // stays below kRewindThumbHeight. Columns are scaled alike.
    const u32* row = slot->thumbnail + (size_t)(k * kRewindThumbHeight / kTileHeight) * kRewindThumbWidth;
    for (int c = 0; c < kTileWidth; c++) {
      const int px = x + c;
      if (px < 0 || px >= kRewindPanelWidth) continue;
      panel[(size_t)py * kRewindPanelWidth + px] = row[c * kRewindThumbWidth / kTileWidth] | 0xFF000000u;
    }
  }
}

void render_panel() {
  u32* p = g_ring.panel;
  const int w = kRewindPanelWidth, h = kRewindPanelHeight;
  for (int k = 0; k < w * h; k++) p[k] = kPanelBackground;
  gfx_draw_text(p, w, h, 12, 10, "REWIND", kTitleColour, 2);

  const int s = g_ring.selection;
  // The age counts frames at 60 a second: interval 6 and selection 5 give 30 / 60, shown as
  // "-0.5S".
  const float seconds = (float)(g_ring.interval * s) / 60.0f;
  int whole = (int)seconds;
  int tenths = (int)std::lround((seconds - (float)whole) * 10.0f);
  // Rounding can reach ten tenths: interval 7 and selection 17 give 1.983 seconds, which would
  // print as "1.10" without this carry.
  if (tenths >= 10) {
    whole += 1;
    tenths = 0;
  }
  char label[32];
  const int chars = snprintf(label, sizeof label, "-%d.%dS", whole, tenths);
  // Right-aligned at pixel 500, the end of the timeline, at 16 pixels a character.
  gfx_draw_text(p, w, h, 500 - 16 * chars, 10, label, kTextColour, 2);

  gfx_fill_rect(p, w, h, kTimelineX, kTimelineY, kTimelineWidth, kTimelineRows, kTimelineTrack);
  if (g_ring.count > 1) {
    // Full for the newest snapshot and shorter with age: of 11 snapshots, selection 5 lights 488 -
    // 244 = 244 pixels. The oldest comes to 0 and is raised to 2 so that a mark remains. The count
    // check above keeps the divisor from being zero.
    int lit = kTimelineWidth - s * kTimelineWidth / (g_ring.count - 1);
    if (lit < 2) lit = 2;
    gfx_fill_rect(p, w, h, kTimelineX, kTimelineY, lit, kTimelineRows, kTimelineLit);
  }

  // Slides a window of six along the history. With 20 snapshots, selection 10 shows 7 to 12 and
  // selection 19 shows 14 to 19. With fewer than six, the window starts at 0 and the left tiles
  // stay blank.
  int first = s - 3 < g_ring.count - 6 ? s - 3 : g_ring.count - 6;
  if (first < 0) first = 0;
  for (int j = 0; j < kTiles; j++) {
    const int snapshot = first + (kTiles - 1) - j;  // oldest on the left
    if (snapshot < 0 || snapshot >= g_ring.count) continue;
    const RewindSlot* slot = &g_ring.slots[slot_index(snapshot)];
    draw_tile(p, kTileX + kTileStep * j, kTileY, slot);
    const bool selected = snapshot == s;
    // The frame starts one pixel outside the tile and thickens inward, so the selected one also
    // covers the picture's outermost pixels.
    snes_rewind_draw_thumbs(p, kTileX - 1 + kTileStep * j, kTileY - 1, kTileWidth + 2, kTileHeight + 2,
                            selected ? kFrameSelected : kFrameOther, selected ? 2 : 1);
  }

  gfx_fill_rect(p, w, h, 0, 132, 512, 44, kBandColour);
  gfx_draw_keycap(p, w, h, 12, 145, 'A', kKeyA);
  gfx_draw_text(p, w, h, 36, 150, "SELECT", kTextColour, 1);
  gfx_draw_keycap(p, w, h, 120, 145, 'B', kKeyB);
  gfx_draw_text(p, w, h, 144, 150, "BACK", kTextColour, 1);
}

}  // namespace

// Only stores the values for the next snes_rewind_init; a ring already set up is not changed. A
// depth or interval of zero or less keeps the earlier setting.
void snes_rewind_configure(int enabled, int depth, int interval) {
  g_ring.host_enabled = enabled ? 1 : 0;
  if (depth > 0) g_ring.host_depth = depth;
  if (interval > 0) g_ring.host_interval = interval;
}

void snes_rewind_init() {
  if (g_ring.initialised) return;
  g_ring.initialised = true;
  const char* off = env_text("VANTOR_REWIND");
  // The environment can switch rewinding off but cannot switch it on against the host's setting.
  if (!g_ring.host_enabled || (off && off[0] == '0')) {
    g_ring.active = false;
    return;
  }
  // The host's values are clamped as the environment's are: a huge depth
  // would otherwise allocate gigabytes of images.
  const int host_depth = g_ring.host_depth < 1 ? kDefaultDepth : g_ring.host_depth;
  const int host_interval = g_ring.host_interval < 1 ? kDefaultInterval : g_ring.host_interval;
  // A number in the environment wins over the host's value, and both are held to the same limits.
  g_ring.depth = env_number("VANTOR_REWIND_DEPTH", clamp(host_depth, kRewindDepthMin, kRewindDepthMax),
                            kRewindDepthMin, kRewindDepthMax);
  g_ring.interval = env_number("VANTOR_REWIND_INTERVAL", clamp(host_interval, kRewindIntervalMin, kRewindIntervalMax),
                               kRewindIntervalMin, kRewindIntervalMax);
  // Zeroed slots matter: null buffers tell ensure_slot_buffers to allocate, and a zero valid flag
  // marks a slot without a snapshot.
  g_ring.slots = static_cast<RewindSlot*>(calloc((size_t)g_ring.depth, sizeof(RewindSlot)));
  if (!g_ring.slots) {
    fprintf(stderr, "[snes_rewind] could not allocate %d slots; disabled\n", g_ring.depth);
    g_ring.active = false;
    return;
  }
  fprintf(stderr, "[snes_rewind] %d snapshots every %d frames (%.1fs of history)\n", g_ring.depth, g_ring.interval,
          g_ring.interval * g_ring.depth / 60.0);
}

void snes_rewind_capture() {
  if (!g_ring.active || !g_ring.slots || g_ring.open) return;
  if (++g_ring.frames < g_ring.interval) return;
  // Reset before the work, so a capture that fails waits a whole interval before the next try.
  g_ring.frames = 0;
  // The size is found by saving once into a scratch buffer. If that fails it stays 0, and the next
  // due capture measures again.
  if (g_ring.snapshot_size == 0) {
    u8* scratch = static_cast<u8*>(malloc(kMeasureScratch));
    const u64 size = scratch ? savestate_save_memory(scratch, kMeasureScratch) : 0;
    free(scratch);
    if (size == 0) return;
    g_ring.snapshot_size = size;
    fprintf(stderr, "[snes_rewind] snapshot is %zu bytes; ring is %.1f MB\n", (size_t)size,
            (double)g_ring.depth * (double)size / 1048576.0);
  }
  // Once the ring is full, this slot holds the oldest snapshot, which is overwritten.
  RewindSlot* slot = &g_ring.slots[g_ring.write_index];
  if (!ensure_slot_buffers(slot)) return;
  const u64 length = savestate_save_memory(slot->state, slot->capacity);
  // The write index stays, so the next due capture reuses this slot. In a full ring it still
  // counts as the oldest entry, and snes_rewind_confirm turns it down by its valid flag.
  if (length == 0) {
    slot->valid = 0;
    return;
  }
  capture_runtime(slot->runtime);
  slot->length = length;
  slot->valid = 1;
  // The pending picture is not cleared by a capture, so without a new thumbnail the next snapshot
  // repeats it.
  slot->has_thumbnail = g_ring.pending_filled ? 1 : 0;
  if (g_ring.pending_filled) memcpy(slot->thumbnail, g_ring.pending, sizeof g_ring.pending);
  g_ring.write_index = (g_ring.write_index + 1) % g_ring.depth;
  if (g_ring.count < g_ring.depth) g_ring.count++;
}

void snes_rewind_set_thumbnail(const u32* pixels, int width, int height) {
  if (!g_ring.active || !g_ring.slots || g_ring.open || !pixels || width <= 0 || height <= 0) return;
  for (int i = 0; i < kRewindThumbHeight; i++) {
    // Rows must lie exactly width pixels apart. The product is taken in 64 bits so that large
    // pictures do not overflow.
    const u32* row = pixels + (size_t)((i64)height * i / kRewindThumbHeight) * (size_t)width;
    for (int j = 0; j < kRewindThumbWidth; j++)
      g_ring.pending[i * kRewindThumbWidth + j] = row[(i64)width * j / kRewindThumbWidth] | 0xFF000000u;
  }
  g_ring.pending_filled = true;
}

bool snes_rewind_open() {
  // A single snapshot leaves nothing to step to, so at least two are needed.
  if (!g_ring.active || !g_ring.slots || g_ring.count < 2) return false;
  g_ring.open = true;
  g_ring.selection = 0;
  return true;
}

bool snes_rewind_is_open() { return g_ring.open; }

void snes_rewind_step(int direction) {
  if (!g_ring.open) return;
  // Negative goes back in time, to a higher selection; zero or positive goes toward the newest.
  // The ends are clamped, without wrapping round.
  int s = g_ring.selection + (direction < 0 ? 1 : -1);
  if (s > g_ring.count - 1) s = g_ring.count - 1;
  if (s < 0) s = 0;
  g_ring.selection = s;
}

void snes_rewind_close() {
  g_ring.open = false;
  g_ring.selection = 0;
}

void snes_rewind_confirm() {
  if (!g_ring.open) return;
  // Closed before anything can fail, so the panel is gone on every way out, even when the game
  // state stays as it was.
  g_ring.open = false;
  const int s = g_ring.selection;
  const RewindSlot* slot = &g_ring.slots[slot_index(s)];
  if (!slot->state || !slot->valid) return;
  // The console image is loaded first; if it is refused, the runtime block is not applied and the
  // history is kept.
  if (!savestate_load_memory(slot->state, slot->length)) {
    fprintf(stderr, "[snes_rewind] snapshot %d refused; staying put\n", s);
    return;
  }
  // The image holds the console; the guest's registers, clocks, resume point
  // and register log come back from the block taken with it.
  apply_runtime(slot->runtime);
  // The restored snapshot becomes the newest. With write index 10, count 30 and selection 4, the
  // index becomes 6 and the count 26, and selection 0 now finds slot 5, as selection 4 did before.
  g_ring.count -= s;
  g_ring.write_index = ((g_ring.write_index - s) % g_ring.depth + g_ring.depth) % g_ring.depth;
  g_ring.selection = 0;
  g_ring.frames = 0;
}

bool snes_rewind_get_panel(const u32** pixels, int* width, int* height) {
  if (!g_ring.open || !g_ring.slots) {
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return false;
  }
  // Redrawn in full on each call into the one shared buffer, so an earlier returned pointer shows
  // the new picture too.
  render_panel();
  if (pixels) *pixels = g_ring.panel;
  if (width) *width = kRewindPanelWidth;
  if (height) *height = kRewindPanelHeight;
  return true;
}

// Draws only a rectangular outline, not pictures. The thickness grows inward from the given
// bounds, and pixels outside the panel are dropped one by one.
void snes_rewind_draw_thumbs(u32* panel, int x, int y, int width, int height, u32 colour, int thickness) {
  if (!panel) return;
  auto put = [&](int px, int py) {
    if (px >= 0 && px < kRewindPanelWidth && py >= 0 && py < kRewindPanelHeight)
      panel[(size_t)py * kRewindPanelWidth + px] = colour;
  };
  for (int t = 0; t < thickness; t++) {
    for (int c = x; c < x + width; c++) {
      put(c, y + t);
      put(c, y + height - thickness + t);
    }
    for (int r = y; r < y + height; r++) {
      put(x + t, r);
      put(x + width - thickness + t, r);
    }
  }
}

// Returns the ring to its state before initialisation but keeps the host's settings, so a later
// snes_rewind_init can build it again from them. Slot pointers handed out earlier become invalid.
void snes_rewind_free() {
  if (g_ring.slots) {
    for (int k = 0; k < g_ring.depth; k++) {
      free(g_ring.slots[k].state);
      free(g_ring.slots[k].runtime);
    }
    free(g_ring.slots);
  }
  g_ring.slots = nullptr;
  g_ring.write_index = g_ring.count = g_ring.selection = g_ring.frames = 0;
  g_ring.snapshot_size = 0;
  g_ring.pending_filled = false;
  g_ring.active = true;
  g_ring.open = false;
  g_ring.initialised = false;
}

RewindInfo snes_rewind_info() {
  RewindInfo r;
  r.active = g_ring.active;
  // Differs from active, which is also true before initialisation: armed means that the slots
  // exist.
  r.armed = g_ring.slots != nullptr;
  r.open = g_ring.open;
  r.depth = g_ring.depth;
  r.interval = g_ring.interval;
  r.write_index = g_ring.write_index;
  r.count = g_ring.count;
  r.selection = g_ring.selection;
  r.snapshot_size = g_ring.snapshot_size;
  return r;
}

// The index is a position in the ring's storage, not an age; slots that were never filled are
// returned as well.
const RewindSlot* snes_rewind_slot(int index) {
  if (!g_ring.slots || index < 0 || index >= g_ring.depth) return nullptr;
  return &g_ring.slots[index];
}
