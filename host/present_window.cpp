// host/present_window.cpp — window scaling for the WindowBigger and
// WindowSmaller commands.
#include <SDL3/SDL.h>

#include "host/config.h"
#include "host/desktop_descriptor.h"
#include "host/desktop_main.h"
#include "host/present.h"
#include "services/host_log.h"

namespace {

struct Borders {
  int top, left, bottom, right;
};

Borders window_borders(SDL_Window* window) {
  Borders b = {};
  // Without a known frame, assume a typical title bar and thin edges.
  if (!SDL_GetWindowBordersSize(window, &b.top, &b.left, &b.bottom, &b.right)) b = {31, 1, 1, 1};
  return b;
}

int max_int(int a, int b) { return a > b ? a : b; }
int min_int(int a, int b) { return a < b ? a : b; }

}  // namespace

void host_window_base_size(int* width, int* height) {
  const DesktopDescriptor* d = g_host_descriptor;
  i32 picture_width = g_present_geometry.width > 0 ? g_present_geometry.width : g_host_picture_width;
  *width = d && d->default_window_width ? d->default_window_width(picture_width) : (picture_width * 5 + 2) / 4;
  *height = d && d->default_window_height ? d->default_window_height() : 240;
}

namespace {

// The largest scale whose window, frame included, fits the display's usable
// area (a quarter of a step over is let through: the frame is a guess until
// the window exists); kWindowScaleMax when the area is unknown.
int largest_fitting(SDL_DisplayID display, SDL_Window* window, SDL_Rect* area) {
  int base_w = 0, base_h = 0;
  host_window_base_size(&base_w, &base_h);
  if (base_w < 1 || base_h < 1 || !display || !SDL_GetDisplayUsableBounds(display, area)) return kWindowScaleMax;
  Borders b = window ? window_borders(window) : Borders{31, 1, 1, 1};
  int largest =
      min_int((base_w / 4 + area->w - b.left - b.right) / base_w, (base_h / 4 + area->h - b.top - b.bottom) / base_h);
  return max_int(min_int(largest, kWindowScaleMax), 1);
}

}  // namespace

int host_window_fitting_scale(int scale, u32 display, SDL_Window* window) {
  SDL_Rect area = {};
  const int largest = largest_fitting(display, window, &area);
  if (scale <= largest) return scale;
  int base_w = 0, base_h = 0;
  host_window_base_size(&base_w, &base_h);
  host_log("window scale %d does not fit the display's usable area %dx%d: opening at %d (%dx%d); the setting stays %d",
           scale, area.w, area.h, largest, base_w * largest, base_h * largest, g_config.WindowScale);
  return largest;
}

void host_window_rescale(int step) {
  SDL_Window* window = g_host_window;
  if (!window) return;
  if (SDL_GetWindowFlags(window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)) return;

  int base_w = 0, base_h = 0;
  host_window_base_size(&base_w, &base_h);
  if (base_w < 1 || base_h < 1) return;

  SDL_DisplayID display = SDL_GetDisplayForWindow(window);
  SDL_Rect area = {};
  bool area_known = display && SDL_GetDisplayUsableBounds(display, &area);
  Borders b = window_borders(window);

  // A step past the largest that fits stops there without a word; a scale
  // set elsewhere that does not fit is said.
  int scale = g_host_window_scale + step;
  if (step > 0) scale = min_int(scale, largest_fitting(display, window, &area));
  else scale = host_window_fitting_scale(min_int(scale, kWindowScaleMax), display, window);
  if (scale < 2) scale = 1;
  g_host_window_scale = scale;

  int width = base_w * scale, height = base_h * scale;
  SDL_SetWindowSize(window, width, height);
  if (!area_known) {
    SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED_DISPLAY(display), SDL_WINDOWPOS_CENTERED_DISPLAY(display));
    return;
  }
  // Centre on the pointer, but keep the whole frame inside the usable area.
  float px = 0, py = 0;
  SDL_GetGlobalMouseState(&px, &py);
  int x = max_int(min_int((int)px - width / 2, area.x + area.w - width - b.left - b.right), area.x + b.left);
  int y = max_int(min_int((int)py - height / 2, area.y + area.h - height - b.top - b.bottom), area.y + b.top);
  SDL_SetWindowPosition(window, x, y);
}
