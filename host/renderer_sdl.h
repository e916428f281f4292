// host/renderer_sdl.h — the backend over SDL's 2D renderer: one streaming
// ARGB8888 texture the picture is written into, copied to the fitted
// rectangle of the window and presented.
#pragma once

#include "host/renderer.h"

struct SDL_Renderer;

bool sdl_renderer_init(SDL_Window* window);
void sdl_renderer_destroy();
void sdl_renderer_output_size(int* width, int* height);
void sdl_renderer_begin_draw(int width, int height, void** pixels, int* pitch);
void sdl_renderer_end_draw();
// Re-applies vsync from host_vsync_mode (the argument is not used) and the
// texture's scale mode from "LinearFiltering".
void sdl_renderer_apply_vsync(int vsync);

// Fills the table with the six operations above.
void sdl_renderer_install(RendererOps* ops);

// The SDL renderer while the backend is up, else null (for the dimmed pause
// screen, which draws straight into the target).
SDL_Renderer* sdl_renderer_handle();
