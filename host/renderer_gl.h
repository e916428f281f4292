// host/renderer_gl.h — the OpenGL 3.3 backend: the frame is uploaded into a
// texture and drawn with a textured quad or through a GLSL shader preset
// ("Shader" in config.ini); it also takes the window screenshots and draws
// their flash.
#pragma once

#include "host/renderer.h"

struct GlslPreset;

// Asks SDL for a 3.3 core context and fills the table with the operations
// below (destroy does nothing: the context lives until the process ends).
void opengl_renderer_install(RendererOps* ops);

bool opengl_renderer_init(SDL_Window* window);
void opengl_renderer_output_size(int* width, int* height);
void opengl_renderer_begin_draw(int width, int height, void** pixels, int* pitch);
void opengl_renderer_end_draw();
// Re-applies the swap interval the host stored last and reloads the preset
// when "Shader" changed. The argument is not read.
void opengl_renderer_apply_vsync(int vsync);

// The host's swap interval (host_vsync_mode), set before init and before
// every settings change.
void opengl_set_swap_interval(int interval);
void opengl_set_viewport_hook(ViewportHook hook);
// The next end_draw writes a screenshot of the window.
void opengl_request_screenshot();
// Loads the preset named by "Shader" unless that path is the one loaded
// (or tried) last.
void opengl_reload_shader();

// The loaded preset, or null (the plain quad is drawn).
const GlslPreset* opengl_renderer_preset();
