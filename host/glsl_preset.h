// host/glsl_preset.h — GLSL shader presets: a ".glslp" file (or one ".glsl"
// shader) read into a chain of up to 20 passes with their framebuffers,
// lookup textures, previous-frame history and tunable parameters, and the
// drawing of one frame through that chain.
//
// A preset needs a current OpenGL 3.3 context and the loaded entry points
// (host/gl_functions.h), except for glsl_preset_parse, which only reads text.
#pragma once

#include "base/types.h"

constexpr int kGlslMaxPasses = 20;
constexpr int kGlslMaxTextures = 10;
constexpr int kGlslHistorySlots = 8;
constexpr int kGlslMaxIncludeDepth = 16;
// What one shader source may take in with all its includes (a file
// included twice counts twice): far more than any real shader, far less
// than makes a driver take seconds and gigabytes to refuse it.
constexpr u64 kGlslMaxSourceBytes = 4u << 20;
constexpr int kGlslMaxSourceFiles = 1024;
// The largest preset file read; a larger one is refused unread.
constexpr u64 kGlslMaxPresetBytes = 1u << 20;
// The pixels all of a preset's lookup textures may hold together: one
// picture of the largest size the decoder takes. Ten such would cost
// gigabytes and a minute to load.
constexpr u64 kGlslMaxLookupPixels = 8192ull * 8192ull;

enum GlslScaleType : u8 {
  kGlslScaleUnset = 0,
  kGlslScaleSource = 1,
  kGlslScaleViewport = 2,
  kGlslScaleAbsolute = 3,
};

// The four locations looked up from one prefix P: the uniforms P"Texture",
// P"InputSize", P"TextureSize" and the attribute P"TexCoord" (-1 = absent).
struct GlslTextureSet {
  i32 texture, input_size, texture_size, tex_coord;
};

struct GlslPass {
  char* shader_path;
  u8 scale_type_x, scale_type_y;
  u8 float_framebuffer, srgb_framebuffer, mipmap_input;
  f32 scale_x, scale_y;
  u32 wrap_mode;        // GL enum
  u32 frame_count_mod;  // 0 = none
  u32 program, framebuffer;
  u32 filter;           // GL enum, 0 = unset
  u32 output_texture;
  u16 output_width, output_height;
  u16 target_width, target_height;  // the size the output texture was last made with (0: never)
  GlslTextureSet source;
  i32 output_size, frame_count, frame_direction;
  i32 lut_tex_coord, vertex_coord;  // attributes
  GlslTextureSet orig;
  GlslTextureSet prev[7];  // "Prev", then "Prev1" .. "Prev6"
  GlslTextureSet pass[kGlslMaxPasses];
  GlslTextureSet pass_prev[kGlslMaxPasses];
  i32 lookup[kGlslMaxTextures];  // sampler of each lookup texture
};

struct GlslParam {
  char* name;
  bool from_preset;  // the preset gave the value
  f32 value, minimum, maximum;
  i32 location[kGlslMaxPasses + 1];  // per pass (index 1..pass count)
};

struct GlslTexture {
  char* name;
  char* path;  // may be null
  u32 filter;  // GL enum, nearest by default
  u32 texture;
  u32 wrap_mode;
  bool mipmap;
};

// A texture and the size it was last specified with (0 x 0: never).
struct GlslTextureRecord {
  u32 texture;
  u16 width, height;
};

struct GlslPreset {
  int pass_count;
  GlslPass* passes;  // pass_count + 1; entry 0 stands for the frame input
  GlslParam* params;
  int param_count, param_capacity;
  GlslTexture textures[kGlslMaxTextures];
  int texture_count;
  u32 vertex_buffer;  // 16 floats: the unit square, then with t flipped
  u32 vertex_array;   // the preset's own, so the backend's quad stays as it is
  u32 frame_count;
  int prev_frames_used;  // 0..7
  GlslTextureRecord history[kGlslHistorySlots];
};

// Reads a ".glslp" file into preset (which starts zeroed); false when the
// file cannot be read, its first key is not "shaders" or the pass count is
// outside 1..20. Warnings for other bad lines go to standard error. When
// the file itself could not be read, *read_error (when given) gets errno's
// reason; otherwise 0.
bool glsl_preset_parse(GlslPreset* preset, const char* path, int* read_error = nullptr);
// GL wrap mode for a wrap-mode name.
u32 glsl_wrap_mode(const char* name);
// The parameter of that name, added when absent.
GlslParam* glsl_param_get(GlslPreset* preset, const char* name);
// The shader file's text with "#include" lines expanded and "#pragma
// parameter" lines taken out (declaring their parameters); null when a file
// is missing, or the includes nest too deep, in a cycle, or past the
// budget, with the reason, naming the file, in *why (when given; "it holds
// no shader text" for an empty result, else empty).
char* glsl_read_source(GlslPreset* preset, const char* path, const char** why = nullptr);

// Loads a preset (".glslp") or a single shader (".glsl"): null with the
// reason on standard error when anything fails.
GlslPreset* glsl_preset_load(const char* path);
void glsl_preset_free(GlslPreset* preset);
// Draws input through the chain; the last pass lands in the viewport
// (x, y, width, height, in GL's bottom-left convention) of the framebuffer
// bound on entry. With history in use, *input is swapped for a recycled
// texture that the caller uploads the next frame into.
void glsl_preset_render(GlslPreset* preset, GlslTextureRecord* input, int x, int y, int width, int height);
