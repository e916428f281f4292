// host/renderer_sdl.cpp — the SDL 2D renderer backend.
#include "host/renderer_sdl.h"

#include <SDL3/SDL.h>

#include <cstdio>

#include "host/config.h"
#include "host/desktop_main.h"
#include "host/host_services.h"
#include "host/present.h"
#include "services/host_log.h"

namespace {

// Draws frames through SDL's 2D renderer, using one streaming texture the size of the picture.
// begin_draw fits the picture to the window, locks the texture and hands its memory to the caller;
// end_draw unlocks it, draws it into the fitted rectangle and presents. Both share g_sdl, where a
// null renderer turns the drawing calls into no-ops before init and after destroy.
struct SdlBackend {
  SDL_Renderer* renderer;
  SDL_Texture* texture;
  int texture_width, texture_height;
  SDL_Rect src;  // x, y 0; the size of the last begin_draw
  HostRect dst;  // the fitted rectangle
  bool locked;
};
SdlBackend g_sdl;

bool is_software_renderer() {
  const char* name = g_sdl.renderer ? SDL_GetRendererName(g_sdl.renderer) : nullptr;
  return name && SDL_strcmp(name, SDL_SOFTWARE_RENDERER) == 0;
}

// The software renderer has no vsync to set; an adaptive mode that the
// driver refuses falls back to plain vsync.
void apply_vsync() {
  if (!g_sdl.renderer || is_software_renderer()) return;
  int mode = host_vsync_mode();
  if (!SDL_SetRenderVSync(g_sdl.renderer, mode) && mode == -1) SDL_SetRenderVSync(g_sdl.renderer, 1);
}

// Scaling is a property of the texture, not the renderer, so it is set on each new texture and
// again on the existing one after a settings change.
void apply_scale_mode(SDL_Texture* texture) {
  SDL_SetTextureScaleMode(texture, g_config.LinearFiltering ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST);
}

SDL_Texture* create_texture(int width, int height) {
  SDL_Texture* texture =
      SDL_CreateTexture(g_sdl.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
  if (!texture) return nullptr;
  // The pixel words have 0 in the top byte, which this format reads as alpha; with alpha blending
  // the picture would be invisible.
  SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
  apply_scale_mode(texture);
  // Recorded only on success; begin_draw compares against this size to decide whether the texture
  // can be reused.
  g_sdl.texture_width = width;
  g_sdl.texture_height = height;
  return texture;
}

f64 window_display_hz(SDL_Window* window) {
  const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(window));
  return mode && mode->refresh_rate > 0 ? mode->refresh_rate : 60.0;
}

}  // namespace

bool sdl_renderer_init(SDL_Window* window) {
  if (g_config.Shader && *g_config.Shader)
    fprintf(stderr, "Warning: Shaders are supported only with the OpenGL backend\n");
  g_sdl = {};
  // A null name lets SDL choose, which honours the render driver hint that renderer_select may
  // have set.
  g_sdl.renderer = SDL_CreateRenderer(window, g_config.OutputMethod == 1 ? SDL_SOFTWARE_RENDERER : nullptr);
  if (!g_sdl.renderer) {
    printf("Failed to create renderer: %s\n", SDL_GetError());
    return false;
  }
  apply_vsync();

  if (host_env_get("HOST_PROFILE") || host_env_get("FRAME_TIMING")) {
    const char* name = SDL_GetRendererName(g_sdl.renderer);
    int vsync = 0;
    // -2 marks a failed query, distinct from the modes set here: 0, 1 and -1 for adaptive.
    if (!SDL_GetRenderVSync(g_sdl.renderer, &vsync)) vsync = -2;
    printf("Renderer: %s (vsync=%d display_hz=%.3f simulation_hz=%.6f)\n", name ? name : "(unknown)", vsync,
           window_display_hz(window), g_host_sim_rate);
  }

  // Sizes the texture for the expected picture, so begin_draw need not replace it if the first
  // frame matches.
  int width = g_present_geometry.width > 0 ? g_present_geometry.width : desktop_picture_width(g_host_descriptor);
  int height =
      g_present_geometry.height > 0 ? g_present_geometry.height : desktop_picture_height(g_host_descriptor);
  g_sdl.texture = create_texture(width, height);
  if (!g_sdl.texture) {
    printf("Failed to create texture: %s\n", SDL_GetError());
    SDL_DestroyRenderer(g_sdl.renderer);
    g_sdl.renderer = nullptr;
    return false;
  }
  return true;
}

void sdl_renderer_destroy() {
  // The texture goes first, because destroying a renderer also frees its textures and the pointer
  // would then be stale.
  if (g_sdl.texture) SDL_DestroyTexture(g_sdl.texture);
  if (g_sdl.renderer) SDL_DestroyRenderer(g_sdl.renderer);
  g_sdl = {};
}

void sdl_renderer_output_size(int* width, int* height) {
  int w = 0, h = 0;
  if (!g_sdl.renderer || !SDL_GetRenderOutputSize(g_sdl.renderer, &w, &h)) w = h = 0;
  *width = w;
  *height = h;
}

void sdl_renderer_begin_draw(int width, int height, void** pixels, int* pitch) {
  *pixels = nullptr;
  *pitch = 0;
  if (!g_sdl.renderer) return;
  if (!g_sdl.texture || g_sdl.texture_width != width || g_sdl.texture_height != height) {
    if (g_sdl.texture) SDL_DestroyTexture(g_sdl.texture);
    g_sdl.texture = create_texture(width, height);
    if (!g_sdl.texture) host_fatal("SDL texture allocation failed");
  }
  SDL_SetTextureBlendMode(g_sdl.texture, SDL_BLENDMODE_NONE);
  int ow = 0, oh = 0;
  sdl_renderer_output_size(&ow, &oh);
  const DesktopDescriptor* d = g_host_descriptor;
  // Fitted anew each frame, so a resized window takes effect at the next begin_draw. Without a
  // viewport hook, 256 x 224 at 4:3 in 1920 x 1080 becomes 1440 x 1080 at x 240.
  g_sdl.dst = renderer_fit_picture(width, height, ow, oh, g_config.DisplayAspect, g_config.IgnoreAspectRatio != 0,
                                   false, d ? d->viewport : nullptr);
  g_sdl.src = {0, 0, width, height};
  // Locked memory is write-only and need not hold the previous picture, so the caller has to fill
  // the whole area. Rows must be stepped by the returned pitch, which may exceed width times 4.
  if (!SDL_LockTexture(g_sdl.texture, &g_sdl.src, pixels, pitch)) {
    printf("Failed to lock texture: %s\n", SDL_GetError());
    *pixels = nullptr;
    *pitch = 0;
    return;
  }
  g_sdl.locked = true;
}

void sdl_renderer_end_draw() {
  if (!g_sdl.renderer) return;
  // Without a locked texture (a failed lock) the texture still holds the
  // previous picture, which is shown again.
  if (g_sdl.locked) {
    SDL_UnlockTexture(g_sdl.texture);
    g_sdl.locked = false;
  }
  // Clears the bars around the fitted rectangle too; after a present the back buffer's contents
  // cannot be relied on.
  SDL_RenderClear(g_sdl.renderer);
  SDL_FRect src = {(float)g_sdl.src.x, (float)g_sdl.src.y, (float)g_sdl.src.w, (float)g_sdl.src.h};
  SDL_FRect dst = {(float)g_sdl.dst.x, (float)g_sdl.dst.y, (float)g_sdl.dst.width, (float)g_sdl.dst.height};
  if (g_sdl.texture) SDL_RenderTexture(g_sdl.renderer, g_sdl.texture, &src, &dst);
  SDL_RenderPresent(g_sdl.renderer);
}

// The argument is ignored because apply_vsync asks host_vsync_mode itself.
void sdl_renderer_apply_vsync(int /*vsync*/) {
  if (!g_sdl.renderer) return;
  apply_vsync();
  if (g_sdl.texture) apply_scale_mode(g_sdl.texture);
}

void sdl_renderer_install(RendererOps* ops) {
  ops->init = sdl_renderer_init;
  ops->destroy = sdl_renderer_destroy;
  ops->output_size = sdl_renderer_output_size;
  ops->begin_draw = sdl_renderer_begin_draw;
  ops->end_draw = sdl_renderer_end_draw;
  ops->settings_changed = sdl_renderer_apply_vsync;
}

// Null before init, after a failed init and after destroy. The backend keeps ownership, so callers
// must not destroy it.
SDL_Renderer* sdl_renderer_handle() { return g_sdl.renderer; }
