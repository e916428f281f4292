// services/rewind.h — rewind: a ring of recent save-state images, one every
// few frames, each with a small thumbnail of the picture shown when it was
// taken; a scrub panel (the filmstrip) to pick one; and the restore that
// drops every newer one.
//
// Beside each image the ring keeps the runtime record and the runtime extras
// of run-ahead (services/runahead.h), so that a restored entry resumes the
// guest exactly where it was: registers, clocks, resume point and register
// log included. The images themselves are ordinary save-state images.
//
// The host owns the keys and the modal loop; this unit owns the ring, the
// capture, the selection, the restore and the 512 x 176 panel picture.
#pragma once

#include "base/types.h"

constexpr int kRewindThumbWidth = 128;
constexpr int kRewindThumbHeight = 112;
constexpr int kRewindPanelWidth = 512;
constexpr int kRewindPanelHeight = 176;
constexpr int kRewindDepthMin = 4, kRewindDepthMax = 240;
constexpr int kRewindIntervalMin = 1, kRewindIntervalMax = 60;

struct RewindSlot {
  u8* state;        // image buffer, allocated on the slot's first use and kept
  u64 length;
  u64 capacity;
  u32 thumbnail[kRewindThumbWidth * kRewindThumbHeight];  // ARGB, alpha 0xFF
  i32 has_thumbnail;
  i32 valid;
  u8* runtime;      // the runtime record, then the runtime extras, taken with the image
};

// Stores enabled as 0 or 1; depth and interval only when above 0. Clamped
// when the ring is armed.
void snes_rewind_configure(int enabled, int depth, int interval);
// Arms the ring once until freed (reads the environment).
void snes_rewind_init();
// Once per emulated frame.
void snes_rewind_capture();
// The picture just produced, rows width pixels apart.
void snes_rewind_set_thumbnail(const u32* pixels, int width, int height);

bool snes_rewind_open();
bool snes_rewind_is_open();
// Negative: one snapshot older; anything else one newer.
void snes_rewind_step(int direction);
void snes_rewind_confirm();
void snes_rewind_close();
// The panel while open; otherwise false with null and zeros.
bool snes_rewind_get_panel(const u32** pixels, int* width, int* height);
void snes_rewind_free();

// A frame of the given thickness around (x, y, width, height), clipped to the
// panel buffer.
void snes_rewind_draw_thumbs(u32* panel, int x, int y, int width, int height, u32 colour, int thickness);

// For tests and the benchmark.
struct RewindInfo {
  int active, armed, open;
  int depth, interval;
  int write_index, count, selection;
  u64 snapshot_size;
};
RewindInfo snes_rewind_info();
const RewindSlot* snes_rewind_slot(int index);
