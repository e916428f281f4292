// host/present.h — frame presentation: settling the picture size for the
// drawable, composing the frame the picture unit drew (title hook or plain
// copy, blending, on-screen display) and showing it through the renderer
// backend; the overlay presentation of the save-state browser and the rewind
// filmstrip; window scaling and the display refresh rate.
#pragma once

#include "base/types.h"

constexpr i32 kPictureBufferWidth = 800;
constexpr i32 kPictureBufferHeight = 240;
constexpr u32 kStagingBytes = 983040;      // frames up to this size are composed here
constexpr u32 kBlendableBytes = 768000;    // frames up to this size may be blended
constexpr i32 kPictureMaxWidth = 800;      // widescreen-capable titles
constexpr i32 kPictureMaxWidthNarrow = 1024;
constexpr i32 kPictureMaxHeight = 240;

// The picture unit's output for the current frame (XRGB words).
extern u32 g_picture_buffer[kPictureBufferWidth * kPictureBufferHeight];

// The picture size as host_update_output_size last settled it (the margin,
// its flag and the render flags go to g_host_widescreen_margin,
// g_host_widescreen and g_host_render_flags).
struct PresentGeometry {
  i32 width, height;
  i32 pitch;            // bytes per row of the picture buffer
  i32 drawable_width;   // last known drawable size
  i32 drawable_height;
};
extern PresentGeometry g_present_geometry;

// Settles the drawable and picture sizes and configures the picture unit
// for the next frame.
void host_update_output_size();
// Presents the current frame through the installed backend.
void host_present_frame();
// Presents the last frame at twice its size with the open overlay (the
// save-state browser or the rewind filmstrip).
void overlay_present_and_dump();
// Shows the last presented frame again (black before the first) with the
// on-screen display; dim lays black at alpha $9F over the picture first.
void host_present_paused(bool dim);
// Draws the on-screen display's volume panel into a frame, and its message
// strip when `strip` is set.
void host_compose_overlays(u32* pixels, i32 pitch, i32 width, i32 height, i32 divisor, bool strip);
// The save-state browser's thumbnail source: 1 with the picture size in
// *width and *height, or 0.
int host_capture_presented_frame(u32* buffer, i32 capacity_pixels, i32* width, i32* height);
// Changes the window scale by step (WindowBigger +1, WindowSmaller -1; 0
// re-applies the current scale).
void host_window_rescale(int step);
// The window of scale 1 for the picture in use; a scale multiplies both.
void host_window_base_size(int* width, int* height);
// The scale, or the largest below it whose window fits the display's usable
// area (said in the log); the window may be null before it exists.
int host_window_fitting_scale(int scale, u32 display, struct SDL_Window* window);
// The refresh rate of the window's display, 60 when unknown.
f64 host_display_refresh_hz();

// Forget the kept blend frame (after a console reset or when blending is
// switched), so the next presentation keeps a fresh one.
void host_present_reset_blend();
// Forget everything kept from the previous run's pictures (a new start of the
// runtime in this process): the kept frame, the blend frame and what the
// picture unit was known to draw.
void host_present_restart();
