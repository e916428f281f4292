// host/renderer.h — the renderer backend table every frame is drawn through,
// the picture fit shared by the backends, the vsync mode they apply and the
// renderer choice list behind "config.ini"'s "Renderer" key.
//
// Pixels handed out by begin_draw are 32-bit words 0x00RRGGBB (the top byte
// is ignored), rows of pitch bytes, top row first.
#pragma once

#include "base/types.h"
#include "host/desktop_descriptor.h"

struct SDL_Window;

// One backend, chosen at start-up; the six operations in this order.
struct RendererOps {
  bool (*init)(SDL_Window* window);  // false on failure
  void (*destroy)();
  void (*output_size)(int* width, int* height);  // drawable size in pixels
  // A pixel area of the given picture size for this frame; *pixels is null
  // when none can be provided.
  void (*begin_draw)(int width, int height, void** pixels, int* pitch);
  void (*end_draw)();  // show what was drawn since begin_draw
  // Re-apply vsync (and the backend's filtering) after a settings change;
  // the argument is host_vsync_mode().
  void (*settings_changed)(int vsync);
};

// The installed backend; all slots null until start-up fills it.
extern RendererOps g_renderer_ops;

// ---- Picture fit ------------------------------------------------------------------
// Pixel ratio (numerator / denominator) of a "DisplayAspect" value; values
// above 3 count as 0 (4:3).
struct PixelRatio {
  i32 num, den;
};
PixelRatio renderer_pixel_ratio(int display_aspect);

using ViewportHook = void (*)(i32 picture_width, i32 picture_height, i32 output_width, i32 output_height,
                              HostRect* rect);

// Where a picture of pw x ph goes in a drawable of ow x oh: the largest
// rectangle with the aspect's pixel ratio, centred, with a gap of at most one
// picture pixel closed by stretching; the whole drawable when ignore_aspect
// is set or a size is below 1. The viewport hook, when given, may then move
// or resize a fitted rectangle (a stretched one stays as it is).
HostRect renderer_fit_picture(i32 pw, i32 ph, i32 ow, i32 oh, int display_aspect, bool ignore_aspect,
                              bool integer_scale, ViewportHook viewport);

// ---- Vsync and presentation rate --------------------------------------------------
// The descriptor's display-rate hook called with 0 when it exists and
// answers a positive rate, else 0.
f64 host_display_rate_override();
// 0 when a display-rate override is active or "DisableFrameDelay" is on;
// otherwise from "VSync": 0 gives 0, 2 gives -1 (adaptive), any other 1.
int host_vsync_mode();

// ---- Renderer choice list ---------------------------------------------------------
constexpr int kRendererListMax = 12;
constexpr int kRendererNameSize = 32;  // up to 31 characters and the NUL

// Builds the list once: "auto", "opengl", then SDL's render drivers.
void renderer_list_build();
// The list's labels, as the launcher settings offer them; *count gets the
// number of entries.
const char* const* renderer_list_labels(int* count);
// The entry name at an index, or null outside the list.
const char* renderer_list_name(int index);
// The index of the configured renderer, its name matched without regard to
// case. A name the list does not have is said once (where, given, used) and
// leaves the choice to OutputMethod.
int renderer_choice_index();
// Makes a list entry the configured renderer ("Renderer", "OutputMethod"
// and, for an SDL driver, the SDL_RENDER_DRIVER hint). A Renderer text that
// already selects the entry is kept as the user wrote it.
void renderer_select(int index);
