// host/present_window.cpp — window scaling for the WindowBigger and
// WindowSmaller commands.
#include <SDL3/SDL.h>

#include "host/desktop_main.h"
#include "host/present.h"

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

void host_window_rescale(int step) {
  SDL_Window* window = g_host_window;
  if (!window) return;
  if (SDL_GetWindowFlags(window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)) return;

  const DesktopDescriptor* d = g_host_descriptor;
  i32 picture_width = g_present_geometry.width > 0 ? g_present_geometry.width : g_host_picture_width;
  int base_w = d && d->default_window_width ? d->default_window_width(picture_width) : (picture_width * 5 + 2) / 4;
  int base_h = d && d->default_window_height ? d->default_window_height() : 240;
  if (base_w < 1 || base_h < 1) return;

  int largest = kWindowScaleMax;
  SDL_DisplayID display = SDL_GetDisplayForWindow(window);
  SDL_Rect area = {};
  bool area_known = display && SDL_GetDisplayUsableBounds(display, &area);
  Borders b = window_borders(window);
  if (area_known) {
    largest = min_int((base_w / 4 + area.w - b.left - b.right) / base_w, (base_h / 4 + area.h - b.top - b.bottom) / base_h);
  }

  int scale = g_host_window_scale + step;
  if (scale > largest) scale = largest;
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
