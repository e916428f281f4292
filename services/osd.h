// services/osd.h — the on-screen display: a strip in the top-left corner
// with the badge line ("60 FPS", "TURBO") and a short-lived toast line, and
// the volume panel shown for a moment after each volume change.
//
// This unit owns their state and draws both pictures; the host decides
// where to compose them over the game. Main thread only.
#pragma once

#include "base/types.h"

constexpr int kOsdTextMax = 63;           // characters kept of a toast or badge
constexpr int kOsdDrawnMax = 64;          // characters drawn of a line
constexpr int kOsdStripMaxWidth = 1032;   // 8 + 16 x 64
constexpr int kOsdStripMaxHeight = 42;
constexpr int kOsdPanelWidth = 60;
constexpr int kOsdPanelHeight = 160;
constexpr u32 kOsdVolumeShowMs = 1500;
constexpr int kOsdDefaultToastMs = 2000;
constexpr int kOsdFpsSamples = 64;

// Where time comes from: the low 32 bits of SDL's millisecond ticks (wrapping
// is fine, expiries are compared as signed differences) and the performance
// counter for the frame rate. Tests put their own clock here.
struct OsdClock {
  u32 (*ticks_ms)();
  u64 (*perf_counter)();
  u64 (*perf_frequency)();
};
extern const OsdClock kOsdSdlClock;
// Installs clock (null: SDL's).
void osd_set_clock(const OsdClock* clock);

// Everything hidden, samples and switches cleared (start-up and tests).
void osd_reset();

// A toast for duration_ms (below 1: 2000); null or empty text is ignored.
void osd_toast(const char* text, int duration_ms);
void osd_toast_slot_saved(int n);
void osd_toast_slot_loaded(int n);
void osd_toast_slot_empty(int n);

void osd_set_show_fps(int on);  // turning it on restarts the average
void osd_toggle_fps();
void osd_set_turbo(int on);
// While paused the badge reads "PAUSED" (in place of the frame rate, shown
// or not); resuming restarts the average, so the pause is no sample.
void osd_set_paused(int on);
// Takes one frame-rate sample; returns the frame rate the badge shows.
f32 osd_update_fps();

void osd_show_volume(int volume);

// The pictures while visible; otherwise false with null and zeros.
bool osd_get_strip(const u32** pixels, i32* width, i32* height);
bool osd_get_volume_panel(const u32** pixels, i32* width, i32* height);
// Called after each composition of the pictures.
void osd_clear_strip();

// Text in the display's font (characters 32-126), each glyph pixel doubled;
// x and y in units of 2 pixels; at most 64 characters.
void osd_draw_text(u32* pixels, i32 width, i32 height, i32 x_units, i32 y_units, const char* text, u32 colour);
