// host/title_glue.cpp — Orvale's picture geometry by DisplayAspect, the
// widescreen request to the picture unit, and the title settings record.
#include "host/title_glue.h"

#include "console/ppu.h"
#include "host/config.h"
#include "runtime/runtime.h"

namespace {

// Turns the DisplayAspect setting into a picture size, a widescreen request to the picture unit
// and a rectangle in the window, and owns the one title settings record. The first two must agree
// on width: 256 plus 64 columns on both sides is 384, and 256 plus 48 on both sides is 352.
constexpr i32 kPictureHeight = 224;

enum DisplayAspect : u8 { kAspect4x3 = 0, kAspect16x9 = 1, kAspect16x10 = 2, kAspectStretch = 3 };

}  // namespace

void title_screen_size(i32, i32, i32* picture_width, i32* picture_height) {
  i32 width = g_config.DisplayAspect == kAspect16x9 ? 384 : g_config.DisplayAspect == kAspect16x10 ? 352 : 256;
  if (picture_width) *picture_width = width;
  if (picture_height) *picture_height = kPictureHeight;
}

void title_apply_widescreen(u32) {
  if (!g_ppu) return;
  ppu_set_pal(g_ppu, 0);  // $213F reports NTSC whatever the cartridge says
  bool wide = !g_config.IgnoreAspectRatio &&
              (g_config.DisplayAspect == kAspect16x9 || g_config.DisplayAspect == kAspect16x10);
  if (wide)
    ppu_set_extra_width(g_ppu, g_config.DisplayAspect == kAspect16x9 ? 64 : 48);
  else
    ppu_set_extra_side_space(g_ppu, 0);
}

// A window wider than the aspect keeps its full height, otherwise its full width. With 1920 x 1200
// and 16:9, 1.6 is below 1.78, so the height becomes 1080 and y is 60.
HostRect title_fit_aspect(f64 aspect, i32 width, i32 height) {
  HostRect r = {0, 0, 0, 0};
  // Written as !(aspect > 0) so that a NaN aspect is refused too.
  if (width <= 0 || height <= 0 || !(aspect > 0)) return r;
  i32 fitted_w, fitted_h;
  if ((f64)width / height > aspect) {
    fitted_w = (i32)(height * aspect + 0.5);
    fitted_h = height;
  } else {
    fitted_w = width;
    fitted_h = (i32)(width / aspect + 0.5);
  }
  // Rounding can reach 0: a 1 x 1 window with aspect 4 gives a height of (i32)0.75.
  if (fitted_w < 1) fitted_w = 1;
  if (fitted_h < 1) fitted_h = 1;
  r.x = (width - fitted_w) / 2;
  r.y = (height - fitted_h) / 2;
  r.width = fitted_w;
  r.height = fitted_h;
  return r;
}

void title_viewport_fit(i32, i32, i32 output_width, i32 output_height, HostRect* rect) {
  if (!rect) return;
  switch (g_config.DisplayAspect) {
    case kAspect4x3: *rect = title_fit_aspect(4.0 / 3.0, output_width, output_height); break;
    case kAspect16x9: *rect = title_fit_aspect(16.0 / 9.0, output_width, output_height); break;
    case kAspect16x10: *rect = title_fit_aspect(16.0 / 10.0, output_width, output_height); break;
    // Stretch, and a setting outside the enum, fill the output.
    default:
      *rect = {0, 0, output_width > 1 ? output_width : 1, output_height > 1 ? output_height : 1};
      break;
  }
}

TitleSettings* title_settings() {
  static TitleSettings settings;  // made on first use, destroyed at exit
  return &settings;
}

void title_vram_write_hook(u16) {
  TitleSettings* s = title_settings();
  // The flag is only raised here, and only while watching is on.
  if (s->watch_vram) s->vram_written = 1;
}
