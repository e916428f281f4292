// services/osd.cpp — the on-screen display's state and drawing.
#include "services/osd.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "services/gfx.h"

namespace {

// Keeps the texts, switches and timers of a two-line strip and a volume panel in one shared state,
// g_osd, and draws both into pixel buffers inside it. The setters change that state and mark a
// picture dirty when its content differs; the getters retire what has expired, redraw a dirty
// picture and hand out a pointer to the buffer. Expiry is checked only in the getters, so a toast
// or the panel ends at the first poll after its time. Frame-rate samples feed the badge, whose
// text is rebuilt in one function.
constexpr u32 kStripBackground = 0xFF202020;
constexpr u32 kWhite = 0xFFFFFFFF;
constexpr u32 kPanelBackground = 0xC0202020;
constexpr u32 kPanelTrack = 0xFF505050;
constexpr u32 kPanelTick = 0xFFC0C0C0;
// Both ends are inclusive: columns 22 to 37 make 16 pixels and rows 4 to 131 make 128, two rows
// for each of the 64 steps the bar can show.
constexpr int kTrackLeft = 22, kTrackRight = 37;
constexpr int kTrackTop = 4, kTrackBottom = 131;

u32 sdl_ticks() { return (u32)SDL_GetTicks(); }
u64 sdl_counter() { return SDL_GetPerformanceCounter(); }
u64 sdl_frequency() { return SDL_GetPerformanceFrequency(); }

struct Osd {
  char toast[kOsdTextMax + 1];
  bool toast_active;
  u32 toast_expiry;

  char badge[kOsdTextMax + 1];
  bool badge_present;
  bool show_fps;
  bool turbo;
  bool paused;

  f32 samples[kOsdFpsSamples];
  int index;
  bool filled;
  // The sum of the samples divided by 64 even while the ring is part empty; displayed_fps corrects
  // for that.
  f32 mean;
  u64 last_counter;
  bool have_counter;

  // Packed at strip_width pixels a row, not at the maximum width, so readers must use the width
  // returned with the pointer.
  u32 strip[kOsdStripMaxWidth * kOsdStripMaxHeight];
  i32 strip_width, strip_height;
  bool strip_dirty = true;

  int volume = -1;  // the first display counts as a change
  bool volume_visible;
  u32 volume_expiry;
  bool panel_dirty;
  u32 panel[kOsdPanelWidth * kOsdPanelHeight];

  // Kept up by the toast, badge and volume operations and reset by
  // osd_clear_strip; the display's own bookkeeping, read by nobody.
  bool changed;
};

Osd g_osd;
const OsdClock* g_clock = &kOsdSdlClock;

u32 now_ms() { return g_clock->ticks_ms(); }
// Survives the wrap of the 32-bit clock: now 0xFFFFFFF0 and expiry 0x10 differ by -32, so the time
// is not reached. It holds for spans below 2^31 ms.
bool reached(u32 now, u32 expiry) { return (i32)(now - expiry) >= 0; }

void clear_samples() {
  Osd& o = g_osd;
  memset(o.samples, 0, sizeof o.samples);
  o.index = 0;
  o.filled = false;
  o.mean = 0;
  o.last_counter = 0;
  o.have_counter = false;
}

// Until the ring has filled once, the mean is scaled up to the samples taken: ten samples of 60
// give a mean of 9.375, and 9.375 x 64 / 10 is 60.
f32 displayed_fps() {
  const Osd& o = g_osd;
  if (o.filled) return o.mean;
  if (o.index == 0) return 0;
  return o.mean * kOsdFpsSamples / o.index;
}

// Every switch that affects the badge ends here. An unchanged text returns early, so a steady
// frame rate does not cause a redraw of the strip.
void osd_update_badge() {
  Osd& o = g_osd;
  char text[kOsdTextMax + 1] = "";
  int fps = (int)std::lround(displayed_fps());
  if (o.paused) snprintf(text, sizeof text, "PAUSED");
  else if (o.show_fps && o.turbo) snprintf(text, sizeof text, "%d FPS  TURBO", fps);
  else if (o.show_fps) snprintf(text, sizeof text, "%d FPS", fps);
  else if (o.turbo) snprintf(text, sizeof text, "TURBO");
  if (strcmp(text, o.badge) == 0) return;
  memcpy(o.badge, text, sizeof text);
  o.badge_present = text[0] != 0;
  o.strip_dirty = true;
  o.changed = true;
}

int drawn_length(const char* text) {
  size_t n = strlen(text);
  return n > (size_t)kOsdDrawnMax ? kOsdDrawnMax : (int)n;
}

void osd_render_strip() {
  Osd& o = g_osd;
  int longest = 0;
  if (o.badge_present) longest = drawn_length(o.badge);
  if (o.toast_active && drawn_length(o.toast) > longest) longest = drawn_length(o.toast);
  // Each character advances 16 pixels, with 8 left for the margins: "60 FPS" gives 8 + 16 x 6 =
  // 104.
  i32 width = 8 + 16 * longest;
  if (width < 1) width = 1;
  if (width > kOsdStripMaxWidth) width = kOsdStripMaxWidth;
  i32 height = o.badge_present && o.toast_active ? 42 : 24;
  o.strip_width = width;
  o.strip_height = height;
  gfx_fill_rect(o.strip, width, height, 0, 0, width, height, kStripBackground);
  if (o.badge_present) osd_draw_text(o.strip, width, height, 2, 2, o.badge, kWhite);
  if (o.toast_active) osd_draw_text(o.strip, width, height, 2, o.badge_present ? 11 : 2, o.toast, kWhite);
  o.strip_dirty = false;
}

void osd_render_volume_panel() {
  Osd& o = g_osd;
  const i32 w = kOsdPanelWidth, h = kOsdPanelHeight;
  const i32 track_w = kTrackRight - kTrackLeft + 1;
  gfx_fill_rect(o.panel, w, h, 0, 0, w, h, kPanelBackground);
  gfx_fill_rect(o.panel, w, h, kTrackLeft, kTrackTop, track_w, kTrackBottom - kTrackTop + 1, kPanelTrack);
  // Rounds to 64 steps of two rows: volume 50 gives (3200 + 50) / 100 = 32 steps, 64 rows; 100
  // fills all 128 rows and 0 none.
  int rows = 2 * ((o.volume * 64 + 50) / 100);
  gfx_fill_rect(o.panel, w, h, kTrackLeft, kTrackBottom + 1 - rows, track_w, rows, kWhite);
  // The tops of the bar at 75, 50 and 25 percent: 132 less 96, 64 and 32 rows.
  for (int row : {36, 68, 100}) {
    gfx_fill_rect(o.panel, w, h, kTrackLeft - 2, row, 2, 2, kPanelTick);
    gfx_fill_rect(o.panel, w, h, kTrackRight + 1, row, 2, 2, kPanelTick);
  }
  char text[8];
  int chars = snprintf(text, sizeof text, "%d%%", o.volume);
  // Centred in units of 2 pixels, the panel being 30 wide and a character 8: "50%" starts at unit
  // 3, while "100%" starts at -1, two pixels left of the panel.
  osd_draw_text(o.panel, w, h, (30 - 8 * chars) / 2, 69, text, kWhite);
  o.panel_dirty = false;
}

}  // namespace

const OsdClock kOsdSdlClock = {sdl_ticks, sdl_counter, sdl_frequency};

void osd_set_clock(const OsdClock* clock) { g_clock = clock ? clock : &kOsdSdlClock; }

void osd_reset() {
  // Zeroing also wipes the two non-zero defaults, so they are set again below. The installed clock
  // lies outside g_osd and stays.
  memset(static_cast<void*>(&g_osd), 0, sizeof g_osd);
  g_osd.strip_dirty = true;
  g_osd.volume = -1;
}

void osd_toast(const char* text, int duration_ms) {
  if (!text || !*text) return;
  if (duration_ms < 1) duration_ms = kOsdDefaultToastMs;
  Osd& o = g_osd;
  snprintf(o.toast, sizeof o.toast, "%s", text);
  o.toast_expiry = now_ms() + (u32)duration_ms;
  o.toast_active = true;
  o.strip_dirty = true;
  o.changed = true;
}

void osd_toast_slot_saved(int n) {
  char text[32];
  snprintf(text, sizeof text, "Slot %d saved", n);
  osd_toast(text, kOsdDefaultToastMs);
}

void osd_toast_slot_loaded(int n) {
  char text[32];
  snprintf(text, sizeof text, "Slot %d loaded", n);
  osd_toast(text, kOsdDefaultToastMs);
}

void osd_toast_slot_empty(int n) {
  char text[32];
  snprintf(text, sizeof text, "Slot %d empty", n);
  osd_toast(text, kOsdDefaultToastMs);
}

void osd_set_show_fps(int on) {
  Osd& o = g_osd;
  // Only the change from off to on clears the samples; repeating "on" must not restart a running
  // average.
  if (on && !o.show_fps) clear_samples();
  o.show_fps = on != 0;
  osd_update_badge();
}

void osd_toggle_fps() { osd_set_show_fps(!g_osd.show_fps); }

void osd_set_turbo(int on) {
  g_osd.turbo = on != 0;
  osd_update_badge();
}

void osd_set_paused(int on) {
  Osd& o = g_osd;
  if (o.paused && !on) clear_samples();
  o.paused = on != 0;
  osd_update_badge();
}

f32 osd_update_fps() {
  Osd& o = g_osd;
  u64 counter = g_clock->perf_counter();
  u64 frequency = g_clock->perf_frequency();
  // The first call after a clear only stores the counter, since a rate needs two readings. Equal
  // readings are skipped because they would divide by zero.
  if (o.have_counter && frequency != 0 && counter != o.last_counter) {
    f32 sample = (f32)((f64)frequency / (f64)(counter - o.last_counter));
    // Swaps the oldest sample's share for the new one without summing the ring: with 64 samples of
    // 60, a new 30 moves the mean by -30 / 64 to about 59.5.
    o.mean += (sample - o.samples[o.index]) / kOsdFpsSamples;
    o.samples[o.index] = sample;
    o.index = (o.index + 1) % kOsdFpsSamples;
    if (o.index == 0) o.filled = true;
  }
  o.last_counter = counter;
  o.have_counter = true;
  if (o.show_fps) osd_update_badge();
  return displayed_fps();
}

void osd_show_volume(int volume) {
  Osd& o = g_osd;
  if (volume < 0) volume = 0;
  if (volume > 100) volume = 100;
  // Showing the same volume again only extends the time; the picture already drawn is kept.
  if (volume != o.volume) o.panel_dirty = true;
  o.volume = volume;
  o.volume_visible = true;
  o.volume_expiry = now_ms() + kOsdVolumeShowMs;
  o.changed = true;
}

bool osd_get_strip(const u32** pixels, i32* width, i32* height) {
  Osd& o = g_osd;
  *pixels = nullptr;
  *width = *height = 0;
  // An expired toast makes the strip dirty, because a remaining badge needs the one-line layout
  // again.
  if (o.toast_active && reached(now_ms(), o.toast_expiry)) {
    o.toast_active = false;
    o.strip_dirty = true;
    o.changed = true;
  }
  if (!o.toast_active && !o.badge_present) return false;
  if (o.strip_dirty) osd_render_strip();
  *pixels = o.strip;
  *width = o.strip_width;
  *height = o.strip_height;
  return true;
}

bool osd_get_volume_panel(const u32** pixels, i32* width, i32* height) {
  Osd& o = g_osd;
  *pixels = nullptr;
  *width = *height = 0;
  if (o.volume_visible && reached(now_ms(), o.volume_expiry)) {
    o.volume_visible = false;
    o.changed = true;
  }
  if (!o.volume_visible) return false;
  if (o.panel_dirty) osd_render_volume_panel();
  *pixels = o.panel;
  *width = kOsdPanelWidth;
  *height = kOsdPanelHeight;
  return true;
}

void osd_clear_strip() { g_osd.changed = false; }

void osd_draw_text(u32* pixels, i32 width, i32 height, i32 x_units, i32 y_units, const char* text, u32 colour) {
  if (!pixels || !text) return;
  const i64 x = 2 * (i64)x_units, y = 2 * (i64)y_units;
  for (int i = 0; i < kOsdDrawnMax && text[i]; i++) {
    // Computed in 64 bits so that large unit positions cannot overflow. Characters right of the
    // picture end the loop, while those too far left to fit an i32 are skipped, as later ones may
    // still be visible.
    i64 pen = x + 16 * (i64)i;
    if (pen >= width || y >= height || y < INT32_MIN) break;
    if (pen < INT32_MIN) continue;
    gfx_draw_glyph(pixels, width, height, (i32)pen, (i32)y, gfx_font_glyph(text[i]), colour, 2);
  }
}
