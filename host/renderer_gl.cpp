// host/renderer_gl.cpp — the OpenGL 3.3 core backend.
#include "host/renderer_gl.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/config.h"
#include "host/gl_functions.h"
#include "host/glsl_preset.h"
#include "host/screenshot.h"
#include "services/host_log.h"

namespace {

// Draws frames through OpenGL. The caller writes pixels into a CPU buffer handed out by
// begin_draw; end_draw uploads them into one texture and draws that either as a plain quad or
// through a shader preset, then swaps. Everything works on one shared state, g, and needs the
// context that init creates. The swap interval, viewport hook and screenshot request are only
// stored when set: the interval is applied by init or a settings change, the other two are read by
// end_draw.
constexpr f64 kFlashSeconds = 0.15;
constexpr size_t kPresetPathSize = 1024;

const char* const kVertexShader =
    "#version 330 core\nlayout(location = 0) in vec3 aPos; layout(location = 1) in vec2 aTexCoord; out vec2 "
    "TexCoord; void main(void) { gl_Position = vec4(aPos, 1.0); TexCoord = vec2(aTexCoord.x, aTexCoord.y); }";
const char* const kBlitShader =
    "#version 330 core\nout vec4 FragColor; in vec2 TexCoord; uniform sampler2D texture1; void main(void) { "
    "FragColor = texture(texture1, TexCoord); }";
const char* const kFlashShader =
    "#version 330 core\nout vec4 FragColor; uniform vec4 color; void main(void) { FragColor = color; }";

// Position (x, y, z) and texture coordinate (s, t); the frame's top row is
// at t = 0, so it is drawn at the top.
const GLfloat kQuad[20] = {
    -1, 1, 0, 0, 0,  //
    -1, -1, 0, 0, 1,  //
    1, 1, 0, 1, 0,  //
    1, -1, 0, 1, 1,  //
};

// The single instance is static and so starts zeroed. The viewport hook and swap interval may
// therefore be stored before init, which leaves those fields alone while it resets the texture
// size, flash, screenshot and preset state.
struct GlBackend {
  SDL_Window* window;
  SDL_GLContext context;
  u32* frame;  // XRGB words handed out by begin_draw
  // Only grows while allocations succeed, so it can exceed frame_width times frame_height after a
  // switch to a smaller picture.
  u32 frame_capacity;  // pixels
  int frame_width, frame_height;
  GlslTextureRecord input;  // the size it was last specified with
  GLuint quad_buffer, quad_array;
  GLuint blit_program, flash_program;
  GLint flash_color;
  int swap_interval;
  bool interval_set;
  ViewportHook viewport;
  GlslPreset* preset;
  char preset_path[kPresetPathSize];
  bool load_attempted;
  bool screenshot_pending;
  f64 flash_start;  // negative: no flash
};
GlBackend g = {};

// A driver that refuses an adaptive interval gets plain vsync.
void apply_swap_interval() {
  // Until the host has stored an interval, DisableFrameDelay alone decides between 0 and 1. The
  // separate flag is needed because a stored 0 is a valid choice.
  int interval = g.interval_set ? g.swap_interval : (g_config.DisableFrameDelay ? 0 : 1);
  if (!SDL_GL_SetSwapInterval(interval) && interval < 0) SDL_GL_SetSwapInterval(1);
}

GLuint compile(GLenum stage, const char* source) {
  GLuint shader = g_gl.CreateShader(stage);
  g_gl.ShaderSource(shader, 1, &source, nullptr);
  g_gl.CompileShader(shader);
  GLint ok = 0;
  g_gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[512] = {};
    g_gl.GetShaderInfoLog(shader, sizeof log, nullptr, log);
    printf("%s\n", log);
  }
  return shader;
}

GLuint build_program(const char* fragment) {
  GLuint vs = compile(GL_VERTEX_SHADER, kVertexShader);
  GLuint fs = compile(GL_FRAGMENT_SHADER, fragment);
  GLuint program = g_gl.CreateProgram();
  g_gl.AttachShader(program, vs);
  g_gl.AttachShader(program, fs);
  g_gl.LinkProgram(program);
  GLint ok = 0;
  g_gl.GetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[512] = {};
    g_gl.GetProgramInfoLog(program, sizeof log, nullptr, log);
    printf("%s\n", log);
  }
  // A shader attached to a program is only marked for deletion, so both objects go away together
  // with the program and need no further tracking.
  g_gl.DeleteShader(vs);
  g_gl.DeleteShader(fs);
  return program;
}

// A core profile draws nothing without a vertex array object. Each vertex takes 5 floats, so the
// stride is 20 bytes and the texture coordinate starts at byte 12. The attribute calls record the
// bound buffer in the array object, which is why the buffer can be unbound at the end and draws
// bind only the array.
void create_quad() {
  g_gl.GenVertexArrays(1, &g.quad_array);
  g_gl.GenBuffers(1, &g.quad_buffer);
  g_gl.BindVertexArray(g.quad_array);
  g_gl.BindBuffer(GL_ARRAY_BUFFER, g.quad_buffer);
  g_gl.BufferData(GL_ARRAY_BUFFER, sizeof kQuad, kQuad, GL_STATIC_DRAW);
  g_gl.VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(GLfloat), nullptr);
  g_gl.EnableVertexAttribArray(0);
  g_gl.VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(GLfloat),
                           reinterpret_cast<const void*>(3 * sizeof(GLfloat)));
  g_gl.EnableVertexAttribArray(1);
  g_gl.BindVertexArray(0);
  g_gl.BindBuffer(GL_ARRAY_BUFFER, 0);
}

// Each 0x00RRGGBB word, read as blue-green-red-alpha with the reversed
// packing, lands as red, green, blue.
void upload_frame() {
  if (!g.frame) return;
  g_gl.BindTexture(GL_TEXTURE_2D, g.input.texture);
  // An unchanged size reuses the texture's storage. Init sets the recorded size to 0 x 0, so the
  // first real frame takes the other branch, which allocates storage and records the new size.
  // Presets receive this same record, so it must match the texture.
  if (g.frame_width == g.input.width && g.frame_height == g.input.height) {
    g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, g.frame_width, g.frame_height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                       g.frame);
  } else {
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, g.frame_width, g.frame_height, 0, GL_BGRA,
                    GL_UNSIGNED_INT_8_8_8_8_REV, g.frame);
    g.input.width = (u16)g.frame_width;
    g.input.height = (u16)g.frame_height;
  }
}

void draw_quad(const HostRect& r, int window_height) {
  // HostRect counts y from the top, GL from the bottom. In a window 480 high, a rectangle at y 0
  // with height 448 gets the GL origin 480 - 0 - 448 = 32.
  g_gl.Viewport(r.x, window_height - r.y - r.height, r.width, r.height);
  g_gl.UseProgram(g.blit_program);
  g_gl.ActiveTexture(GL_TEXTURE0);
  g_gl.BindTexture(GL_TEXTURE_2D, g.input.texture);
  // The filter is set on each draw, so a change of LinearFiltering shows in the next frame without
  // a reload.
  GLint filter = g_config.LinearFiltering ? GL_LINEAR : GL_NEAREST;
  g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  // A preset may have left another wrap mode; linear sampling must not
  // reach across to the opposite edge.
  g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  g_gl.BindVertexArray(g.quad_array);
  g_gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  g_gl.BindVertexArray(0);
  g_gl.UseProgram(0);
}

// The window as drawn so far (the picture, without the flash), read back
// bottom row first as blue, green, red, alpha.
void take_pending_screenshot(int ow, int oh) {
  if (!g.screenshot_pending) return;
  // Cleared before anything can fail, so one request makes one attempt and is not repeated every
  // frame.
  g.screenshot_pending = false;
  if (ow < 1 || oh < 1) return;
  u8* pixels = static_cast<u8*>(malloc((size_t)ow * (size_t)oh * 4));
  if (!pixels) return;
  // Rows of 4-byte pixels are always a multiple of 4 long, so this alignment adds no padding and
  // the buffer size is exact: 1920 x 1080 needs 8,294,400 bytes.
  g_gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
  g_gl.ReadPixels(0, 0, ow, oh, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
  // Only a saved screenshot starts the flash. end_draw calls draw_flash right afterwards, so the
  // flash begins in the same frame yet is not in the saved image.
  if (screenshot_save_window(pixels, ow, oh)) g.flash_start = screenshot_clock_seconds();
  free(pixels);
}

// Lays a white quad over the whole window, fading linearly from half opacity to nothing: at 0 s
// alpha is 0.5, at 0.075 s it is 0.25, and from 0.15 s on the flash is switched off by a negative
// start time.
void draw_flash(int ow, int oh) {
  if (g.flash_start < 0) return;
  f64 elapsed = screenshot_clock_seconds() - g.flash_start;
  g_gl.Viewport(0, 0, ow, oh);
  if (elapsed >= kFlashSeconds) {
    g.flash_start = -1;
    return;
  }
  g_gl.Enable(GL_BLEND);
  g_gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  g_gl.UseProgram(g.flash_program);
  g_gl.Uniform4f(g.flash_color, 1, 1, 1, (GLfloat)((1 - elapsed / kFlashSeconds) * 0.5));
  g_gl.BindVertexArray(g.quad_array);
  g_gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  g_gl.BindVertexArray(0);
  g_gl.UseProgram(0);
  // Blending must not stay on: frame words carry 0 in the top byte, which becomes alpha, so the
  // next plain quad would blend away to nothing.
  g_gl.Disable(GL_BLEND);
}

}  // namespace

// Call this before the window is created, because SDL reads these attributes when it makes the
// window and the context.
void opengl_renderer_install(RendererOps* ops) {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  ops->init = opengl_renderer_init;
  ops->destroy = [] {};
  ops->output_size = opengl_renderer_output_size;
  ops->begin_draw = opengl_renderer_begin_draw;
  ops->end_draw = opengl_renderer_end_draw;
  ops->settings_changed = opengl_renderer_apply_vsync;
}

// The order matters: creating the context makes it current, the swap interval needs a current
// context, and the function table must be loaded before the first call through g_gl. The preset
// comes last, once the GL objects exist.
bool opengl_renderer_init(SDL_Window* window) {
  g.window = window;
  g.context = SDL_GL_CreateContext(window);
  // Without a context (or with an entry point missing) no GL call may
  // follow: start-up fails instead.
  if (!g.context) {
    fprintf(stderr, "Failed to create OpenGL context: %s\n", SDL_GetError());
    return false;
  }
  apply_swap_interval();
  if (!gl_load_functions()) {
    SDL_GL_DestroyContext(g.context);
    g.context = nullptr;
    return false;
  }
  if (gl_context_version() < 33) host_fatal("You need OpenGL 3.3");

  g_gl.GenTextures(1, &g.input.texture);
  g.input.width = g.input.height = 0;
  create_quad();
  g.blit_program = build_program(kBlitShader);
  g.flash_program = build_program(kFlashShader);
  g.flash_color = g_gl.GetUniformLocation(g.flash_program, "color");
  g.flash_start = -1;
  g.screenshot_pending = false;
  g.preset = nullptr;
  // Makes the reload below load the preset even when the path equals one remembered from before.
  g.load_attempted = false;
  opengl_reload_shader();
  return true;
}

// Reports 0 x 0 when there is no window or the query fails. The fit then yields a 1 x 1 rectangle,
// and a pending screenshot is dropped.
void opengl_renderer_output_size(int* width, int* height) {
  int w = 0, h = 0;
  if (!g.window || !SDL_GetWindowSizeInPixels(g.window, &w, &h)) w = h = 0;
  *width = w;
  *height = h;
}

// The buffer is reallocated only when the picture needs more pixels than it holds: 256 x 224 needs
// 57,344 pixels, or 229,376 bytes. Old contents are not carried over. Negative sizes count as 0
// pixels.
void opengl_renderer_begin_draw(int width, int height, void** pixels, int* pitch) {
  u64 need = (u64)(width > 0 ? width : 0) * (u64)(height > 0 ? height : 0);
  if (need > g.frame_capacity) {
    free(g.frame);
    // At this limit the byte count is 0xFFFFFFFC, which still fits in 32 bits; a larger request
    // gives no buffer and the caller sees null pixels.
    g.frame = need <= 0x3FFFFFFF ? static_cast<u32*>(malloc(need * 4)) : nullptr;
    g.frame_capacity = g.frame ? (u32)need : 0;
  }
  *pixels = g.frame_capacity ? g.frame : nullptr;
  *pitch = width * 4;
  g.frame_width = width;
  g.frame_height = height;
}

void opengl_renderer_end_draw() {
  if (!g.context) return;
  int ow = 0, oh = 0;
  opengl_renderer_output_size(&ow, &oh);
  HostRect r = renderer_fit_picture(g.frame_width, g.frame_height, ow, oh, g_config.DisplayAspect,
                                    g_config.IgnoreAspectRatio != 0, false, g.viewport);
  // Steps from here on depend on their order: the clear blackens the bars around the picture, the
  // screenshot must read the back buffer before the swap leaves it undefined, and the flash goes
  // on top last.
  upload_frame();
  g_gl.Viewport(0, 0, ow, oh);
  g_gl.ClearColor(0, 0, 0, 1);
  g_gl.Clear(GL_COLOR_BUFFER_BIT);
  if (g.preset) glsl_preset_render(g.preset, &g.input, r.x, oh - r.y - r.height, r.width, r.height);
  else draw_quad(r, oh);
  take_pending_screenshot(ow, oh);
  draw_flash(ow, oh);
  SDL_GL_SwapWindow(g.window);
}

void opengl_renderer_apply_vsync(int /*vsync*/) {
  // SDL applies a swap interval to the current context, and a preset reload makes GL calls, so the
  // context is made current first.
  if (g.context) SDL_GL_MakeCurrent(g.window, g.context);
  apply_swap_interval();
  opengl_reload_shader();
}

void opengl_set_swap_interval(int interval) {
  g.swap_interval = interval;
  g.interval_set = true;
}

void opengl_set_viewport_hook(ViewportHook hook) { g.viewport = hook; }

void opengl_request_screenshot() { g.screenshot_pending = true; }

// A failed load is remembered like a successful one, so it is not retried until the path changes.
// An empty or null setting frees the old preset and returns to the plain quad.
void opengl_reload_shader() {
  const char* wanted = g_config.Shader ? g_config.Shader : "";
  if (g.load_attempted && strcmp(wanted, g.preset_path) == 0) return;
  // Returns before the path is recorded, so a call made ahead of init does not stop init from
  // loading the preset.
  if (!g.context) return;
  glsl_preset_free(g.preset);
  g.preset = nullptr;
  snprintf(g.preset_path, sizeof g.preset_path, "%s", wanted);
  g.load_attempted = true;
  if (*wanted) g.preset = glsl_preset_load(wanted);
  // Said once per chosen preset: a reload of the same one stops above.
  if (g.preset) fprintf(stderr, "[video] shader preset '%s' loaded (%d passes)\n", wanted, g.preset->pass_count);
}

// The pointer is valid only until opengl_reload_shader replaces the preset, so fetch it again
// rather than keeping it.
const GlslPreset* opengl_renderer_preset() { return g.preset; }
