// host/present.cpp — settling the picture size and presenting frames.
#include "host/present.h"

#include <SDL3/SDL.h>

#include <cstring>

#include "console/apu_sched.h"
#include "console/ppu.h"
#include "host/config.h"
#include "host/desktop_main.h"
#include "host/frame_blend.h"
#include "host/host_services.h"
#include "host/main_loop.h"
#include "host/platform.h"
#include "host/renderer.h"
#include "host/screenshot.h"
#include "runtime/frame_runner.h"
#include "runtime/runtime.h"
#include "services/framedump.h"
#include "services/gfx.h"
#include "services/osd.h"
#include "services/rewind.h"
#include "services/statemenu.h"

u32 g_picture_buffer[kPictureBufferWidth * kPictureBufferHeight];
PresentGeometry g_present_geometry;

namespace {

constexpr u32 kStagingPixels = kStagingBytes / 4;

struct Presenter {
  u32 staging[kStagingPixels];
  u32 last_frame[kStagingPixels];  // the composed frame before the on-screen display
  i32 last_width, last_height;     // 0 until a frame was kept
  u32 last_blended_frame;          // 0: nothing kept for blending
  // What the picture unit drew into the picture buffer: the columns of its
  // rows and their pitch, as of the frame that was last simulated.
  bool drawn_known;
  u32 drawn_frame;
  i32 drawn_width;
  i32 drawn_pitch;
};
Presenter g_presenter;

// ---- Stage timing ---------------------------------------------------------------------
f64 stage_clock() { return host_profile_active() ? host_now_seconds() : 0; }
void stage_add(int stage, f64 start) {
  if (host_profile_active()) host_profile_add(stage, host_now_seconds() - start);
}

// ---- Sizes ----------------------------------------------------------------------------
void settle_drawable(i32* width, i32* height) {
  int w = 0, h = 0;
  if (g_renderer_ops.output_size) g_renderer_ops.output_size(&w, &h);
  if ((w <= 0 || h <= 0) && g_host_window) SDL_GetWindowSize(g_host_window, &w, &h);
  PresentGeometry& g = g_present_geometry;
  if (w <= 0 || h <= 0) {
    w = g.drawable_width;
    h = g.drawable_height;
  } else {
    g.drawable_width = w;
    g.drawable_height = h;
  }
  *width = w;
  *height = h;
}

bool widescreen_capable() { return g_host_descriptor && g_host_descriptor->widescreen_capable; }

// The picture unit draws 256 columns plus its margin on each side, never
// more than a row of the pitch it was given.
void note_drawn_picture() {
  Presenter& p = g_presenter;
  u32 frame = g_host_loop.last_simulated_frame;
  if (p.drawn_known && p.drawn_frame == frame) return;
  if (!g_ppu || g_ppu->pixels != g_picture_buffer || g_ppu->pitch <= 0) {
    p.drawn_known = false;
    return;
  }
  i32 columns = 256 + 2 * g_ppu->margin;
  if (columns > g_ppu->pitch / 4) columns = g_ppu->pitch / 4;
  p.drawn_known = true;
  p.drawn_frame = frame;
  p.drawn_width = columns;
  p.drawn_pitch = g_ppu->pitch;
}

// The picture as it lies in the picture buffer, as contiguous rows of
// *width. A title's frame hook may leave the picture unit fewer columns than
// the settled picture (no widescreen columns in a wide picture); those
// columns were never drawn and would show stale pixels beside a picture
// pushed to the left, so only the drawn columns are presented.
void settle_presented_picture(i32* width, i32 height) {
  Presenter& p = g_presenter;
  if (!p.drawn_known) return;
  if (p.drawn_width < *width) *width = p.drawn_width;
  i32 row_bytes = *width * 4;
  if (p.drawn_pitch == row_bytes) return;
  // Close up the rows (forward, so no row is overwritten before it moves),
  // and remember that they are now contiguous in case this frame is shown
  // again before the next one is drawn.
  u8* base = reinterpret_cast<u8*>(g_picture_buffer);
  ppu_forget_picture();  // the rows are no longer where the picture unit drew them
  if (height > kPictureBufferHeight) height = kPictureBufferHeight;
  for (i32 y = 1; y < height; y++)
    memmove(base + (size_t)y * row_bytes, base + (size_t)y * p.drawn_pitch, (size_t)row_bytes);
  p.drawn_pitch = row_bytes;
  p.drawn_width = *width;
}

}  // namespace

void host_update_output_size() {
  i32 ow = 0, oh = 0;
  settle_drawable(&ow, &oh);

  const DesktopDescriptor* d = g_host_descriptor;
  i32 width = d ? desktop_picture_width(d) : 256;
  i32 height = d ? desktop_picture_height(d) : 224;
  if (d && d->output_size) d->output_size(ow, oh, &width, &height);
  bool wide = widescreen_capable();
  if (width < 1 || width > (wide ? kPictureMaxWidth : kPictureMaxWidthNarrow)) width = 256;
  if (height < 1 || height > kPictureMaxHeight) height = 224;

  // A widescreen-capable picture narrower than 256 gets no margin: the
  // picture unit then draws only as many columns as a row holds.
  i32 margin = wide && width > 256 ? (width - 256) / 2 : 0;
  g_host_widescreen_margin = margin;
  g_host_widescreen = margin != 0;
  g_host_render_flags = (g_host_render_flags & kPpuFlagLineRenderer) | (g_config.NoSpriteLimits ? kPpuFlagNoSpriteLimits : 0);

  PresentGeometry& g = g_present_geometry;
  g.width = width;
  g.height = height;
  g.pitch = wide ? width * 4 : 256 * 4;
  if (g_ppu) {
    // Widescreen columns are drawn only by the line renderer.
    u32 flags = g_host_render_flags | (margin ? kPpuFlagLineRenderer : 0);
    ppu_begin_drawing(g_ppu, g_picture_buffer, g.pitch, flags);
    ppu_set_extra_side_space(g_ppu, (u16)margin);
  }
}

void host_present_frame() {
  note_drawn_picture();
  host_update_output_size();
  const RendererOps& ops = g_renderer_ops;
  if (!ops.begin_draw || !ops.end_draw) return;
  i32 width = g_present_geometry.width;
  i32 height = g_present_geometry.height;
  settle_presented_picture(&width, height);

  f64 t = stage_clock();
  void* target = nullptr;
  int target_pitch = 0;
  ops.begin_draw(width, height, &target, &target_pitch);
  stage_add(kStageSurfaceAcquire, t);
  if (!target) {
    t = stage_clock();
    ops.end_draw();
    stage_add(kStageUploadPresent, t);
    return;
  }

  t = stage_clock();
  Presenter& p = g_presenter;
  u32 frame_bytes = (u32)width * (u32)height * 4;
  bool blend = g_config.FrameBlend && g_host_frame_blender && frame_bytes <= kBlendableBytes;
  bool staged = frame_bytes <= kStagingBytes;
  u32* frame = staged ? p.staging : static_cast<u32*>(target);
  i32 pitch = staged ? width * 4 : target_pitch;

  const DesktopDescriptor* d = g_host_descriptor;
  bool filled = d && d->present && d->present(frame, pitch, g_picture_buffer, width, height, g_host_present_alpha);
  if (!filled) frame_bmp_capture(frame, pitch, g_picture_buffer, width, height);

  if (blend) {
    u32 simulated = g_host_loop.last_simulated_frame;
    if (simulated == p.last_blended_frame) {
      frame_blend_blend_with_kept(g_host_frame_blender, frame, width, height, pitch);
    } else {
      frame_blend_blend_and_keep(g_host_frame_blender, frame, width, height, pitch);
      p.last_blended_frame = simulated;
    }
  }

  if (staged) {
    memcpy(p.last_frame, frame, frame_bytes);
    p.last_width = width;
    p.last_height = height;
  }
  host_compose_overlays(frame, pitch, width, height, 2, true);
  u32 dumped = g_frame_counter ? g_frame_counter - 1 : 0;
  framedump_write_bmp(dumped, frame, pitch, width, height);
  framedump_write_video(dumped, g_ppu);
  present_dump_frame(frame, pitch, width, height);

  if (staged) {
    u8* out = static_cast<u8*>(target);
    size_t row_bytes = (size_t)width * 4;
    for (i32 y = 0; y < height; y++)
      memcpy(out + (size_t)y * (size_t)target_pitch, frame + (size_t)y * width, row_bytes);
  }
  stage_add(kStageCompose, t);

  t = stage_clock();
  ops.end_draw();
  stage_add(kStageUploadPresent, t);
  if (host_profile_active()) host_frame_timing_append(host_now_seconds(), audio_clock_ratio());
}

void host_compose_overlays(u32* pixels, i32 pitch, i32 width, i32 height, i32 divisor, bool strip) {
  if (divisor < 1) divisor = 1;
  const u32* picture = nullptr;
  i32 w = 0, h = 0;
  if (strip && osd_get_strip(&picture, &w, &h))
    gfx_blit_alpha(pixels, pitch, width, height, picture, w, h, 4 / divisor, 4 / divisor, w / divisor, h / divisor);
  if (osd_get_volume_panel(&picture, &w, &h)) {
    i32 x = width - 4 / divisor - w / divisor;
    i32 y = (height - h / divisor) / 2;
    gfx_blit_alpha(pixels, pitch, width, height, picture, w, h, x, y, w / divisor, h / divisor);
  }
  osd_clear_strip();
}

void host_present_paused(bool dim) {
  const RendererOps& ops = g_renderer_ops;
  if (!ops.begin_draw || !ops.end_draw) return;
  Presenter& p = g_presenter;
  bool kept = p.last_width > 0 && p.last_height > 0;
  i32 width = kept ? p.last_width : g_present_geometry.width;
  i32 height = kept ? p.last_height : g_present_geometry.height;
  if (width < 1 || height < 1) {
    width = g_host_descriptor ? desktop_picture_width(g_host_descriptor) : 256;
    height = g_host_descriptor ? desktop_picture_height(g_host_descriptor) : 224;
  }
  void* target = nullptr;
  int target_pitch = 0;
  ops.begin_draw(width, height, &target, &target_pitch);
  if (target) {
    u8* out = static_cast<u8*>(target);
    for (i32 y = 0; y < height; y++) {
      u32* row = reinterpret_cast<u32*>(out + (size_t)y * (size_t)target_pitch);
      if (!kept) {
        memset(row, 0, (size_t)width * 4);
        continue;
      }
      const u32* src = p.last_frame + (size_t)y * p.last_width;
      if (!dim) {
        memcpy(row, src, (size_t)width * 4);
        continue;
      }
      // Black at alpha $9F blended over: each channel keeps $60/$FF of itself.
      for (i32 x = 0; x < width; x++) {
        u32 c = src[x], v = 0;
        for (int shift = 0; shift <= 16; shift += 8) v |= ((((c >> shift) & 0xFF) * 0x60 + 127) / 255) << shift;
        row[x] = v;
      }
    }
    host_compose_overlays(reinterpret_cast<u32*>(target), target_pitch, width, height, 2, true);
  }
  ops.end_draw();
}

void overlay_present_and_dump() {
  const RendererOps& ops = g_renderer_ops;
  if (!ops.begin_draw || !ops.end_draw) return;
  Presenter& p = g_presenter;
  bool kept = p.last_width > 0 && p.last_height > 0;
  i32 width = 2 * (kept ? p.last_width : g_present_geometry.width);
  i32 height = 2 * (kept ? p.last_height : g_present_geometry.height);
  void* target = nullptr;
  int target_pitch = 0;
  if (width > 0 && height > 0) ops.begin_draw(width, height, &target, &target_pitch);
  if (target) {
    u8* out = static_cast<u8*>(target);
    for (i32 y = 0; y < height; y++) {
      u32* row = reinterpret_cast<u32*>(out + (size_t)y * (size_t)target_pitch);
      if (!kept) {
        memset(row, 0, (size_t)width * 4);
        continue;
      }
      const u32* src = p.last_frame + (size_t)(y / 2) * p.last_width;
      for (i32 x = 0; x < width; x++) row[x] = src[x / 2];
    }
    // The save-state browser's panel over the background, as large as fits;
    // the rewind filmstrip blended over the bottom at full width.
    const u32* panel = nullptr;
    i32 panel_w = 0, panel_h = 0;
    bool browser = statemenu_get_panel(&panel, &panel_w, &panel_h);
    bool filmstrip = !browser && snes_rewind_get_panel(&panel, &panel_w, &panel_h);
    if (browser) {
      gfx_fit_scale(reinterpret_cast<u32*>(target), target_pitch, width, height, panel, panel_w, panel_h);
    } else if (filmstrip) {
      i32 frame_h = height / 2;
      i32 out_h = panel_h >= 1 && panel_h <= frame_h ? panel_h : height / 3;
      gfx_blit_alpha(reinterpret_cast<u32*>(target), target_pitch, width, height, panel, panel_w, panel_h, 0,
                     height - out_h, width, out_h);
    }
    // The strip (frame rate, toasts) would cover the panel's title.
    host_compose_overlays(reinterpret_cast<u32*>(target), target_pitch, width, height, width < 512 ? 2 : 1,
                          !browser && !filmstrip);
    if (browser || filmstrip)
      present_dump_overlay(browser ? kOverlayDumpBrowser : kOverlayDumpFilmstrip, reinterpret_cast<u32*>(target),
                           target_pitch, width, height);
  }
  ops.end_draw();
}

int host_capture_presented_frame(u32* buffer, i32 capacity_pixels, i32* width, i32* height) {
  const DesktopDescriptor* d = g_host_descriptor;
  if (!d || !d->present || !buffer) return 0;
  i32 w = g_present_geometry.width, h = g_present_geometry.height;
  if (w < 1 || h < 1 || (i64)capacity_pixels < (i64)w * h) return 0;
  if (!d->present(buffer, w * 4, g_picture_buffer, w, h, 1.0)) return 0;
  *width = w;
  *height = h;
  return 1;
}

void host_present_reset_blend() { g_presenter.last_blended_frame = 0; }

void host_present_restart() {
  Presenter& p = g_presenter;
  p.last_width = p.last_height = 0;
  p.last_blended_frame = 0;
  p.drawn_known = false;
}

f64 host_display_refresh_hz() {
  if (!g_host_window) return 60.0;
  const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(g_host_window));
  return mode && mode->refresh_rate > 0 ? mode->refresh_rate : 60.0;
}
