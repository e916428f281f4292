// host/glsl_preset.cpp — reading, building and drawing GLSL shader presets.
#include "host/glsl_preset.h"

#include <SDL3/SDL.h>

#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/file_atomic.h"
#include "host/config.h"
#include "host/gl_functions.h"
#include "host/image_decode.h"
#include "host/util.h"
#include "services/host_log.h"

namespace {

// ---- Preset text --------------------------------------------------------------------

bool ends_with(const char* text, const char* suffix) {
  // The length test comes first, so text + n - m never points before the start of a text shorter
  // than the suffix.
  size_t n = strlen(text), m = strlen(suffix);
  return n >= m && strcmp(text + n - m, suffix) == 0;
}

char* copy_text(const char* text) {
  char* copy = nullptr;
  util_replace_string(&copy, text);
  return copy;
}

// A file named by a preset or an including shader, relative to the folder
// of the file that names it; an absolute name stays as it is.
char* relative_to(const char* owner, const char* name) {
  // A null or empty owner means there is no folder to be relative to, as for a single .glsl file,
  // and the name is taken as given. Callers free the result in both cases.
  if (name[0] == '/' || !owner || !*owner) return copy_text(name);
  return util_sibling_path(owner, name);
}

// Entry 0 stands for the input picture and the shaders are entries 1 to count, so each pass finds
// its source at index i - 1. The zero fill leaves filter at 0, which sample_input reads as not
// chosen. A scale of 0 would shrink targets to one pixel, hence the 1.0 defaults.
void glsl_passes_alloc(GlslPreset* preset, int count) {
  preset->pass_count = count;
  preset->passes = static_cast<GlslPass*>(calloc((size_t)count + 1, sizeof(GlslPass)));
  if (!preset->passes) host_fatal("malloc failed");
  for (int i = 0; i <= count; i++) {
    preset->passes[i].scale_x = 1.0f;
    preset->passes[i].scale_y = 1.0f;
    preset->passes[i].wrap_mode = GL_CLAMP_TO_BORDER;
  }
}

u8 scale_type(const char* value) {
  if (util_str_iequal(value, "source")) return kGlslScaleSource;
  if (util_str_iequal(value, "viewport")) return kGlslScaleViewport;
  if (util_str_iequal(value, "absolute")) return kGlslScaleAbsolute;
  // An unknown word counts as no scale type, so pass_size uses its default rule and the preset
  // still loads.
  return kGlslScaleUnset;
}

bool parse_bool(const char* value) {
  bool b = false;
  return util_parse_bool(value, &b) && b;
}

// The pass index written right after name in key ("shader3" -> 3), or -1
// when the rest of the key is not all digits or the index is not below
// count; such a key is left to the later rules.
int pass_index(const char* key, const char* name, int count) {
  const char* rest = util_skip_prefix(key, name);
  if (!rest || !*rest) return -1;
  int index = 0;
  // Digits are still checked once index has reached count, but no longer added, so a long number
  // cannot overflow. With count 4, "shader999999" stops growing at 9 and is refused.
  for (; *rest; rest++) {
    if (*rest < '0' || *rest > '9') return -1;
    if (index < count) index = index * 10 + (*rest - '0');
  }
  return index < count ? index : -1;
}

enum PassKey {
  kKeyShader, kKeyFilterLinear, kKeyScaleType, kKeyScaleTypeX, kKeyScaleTypeY, kKeyScale, kKeyScaleX,
  kKeyScaleY, kKeyWrapMode, kKeyMipmapInput, kKeyFrameCountMod, kKeyFloatFramebuffer, kKeySrgbFramebuffer,
  kKeyAlias,
};
struct PassKeyName {
  const char* name;
  PassKey key;
};
// The order of the entries is free although "scale" also begins "scale_x": pass_index wants only
// digits after the name, so for "scale_x1" the entry "scale" leaves "_x1" and is passed over.
constexpr PassKeyName kPassKeys[] = {
    {"shader", kKeyShader},
    {"filter_linear", kKeyFilterLinear},
    {"scale_type", kKeyScaleType},
    {"scale_type_x", kKeyScaleTypeX},
    {"scale_type_y", kKeyScaleTypeY},
    {"scale", kKeyScale},
    {"scale_x", kKeyScaleX},
    {"scale_y", kKeyScaleY},
    {"wrap_mode", kKeyWrapMode},
    {"mipmap_input", kKeyMipmapInput},
    {"frame_count_mod", kKeyFrameCountMod},
    {"float_framebuffer", kKeyFloatFramebuffer},
    {"srgb_framebuffer", kKeySrgbFramebuffer},
    {"alias", kKeyAlias},
};

// A pass's scale factor: a finite number above 0, or the value is refused.
bool read_scale(const char* value, f32* out) {
  const f64 scale = atof(value);
  // atof gives 0 for text that is not a number, so that is refused here too. The FLT_MAX test
  // keeps a value such as 1e300 from overflowing in the cast to f32.
  if (!std::isfinite(scale) || !(scale > 0) || scale > FLT_MAX) return false;
  *out = (f32)scale;
  return true;
}

// False when the value is refused (a scale that is not a finite number
// above 0).
bool set_pass_key(GlslPass* pass, PassKey key, const char* value) {
  f32 scale = 0;
  switch (key) {
    case kKeyShader: util_replace_string(&pass->shader_path, value); break;
    case kKeyFilterLinear: pass->filter = parse_bool(value) ? GL_LINEAR : GL_NEAREST; break;
    case kKeyScaleType: pass->scale_type_x = pass->scale_type_y = scale_type(value); break;
    case kKeyScaleTypeX: pass->scale_type_x = scale_type(value); break;
    case kKeyScaleTypeY: pass->scale_type_y = scale_type(value); break;
    // Sets both axes. Keys apply in file order, so a later scale_x or scale_y line still changes
    // one of them.
    case kKeyScale:
      if (!read_scale(value, &scale)) return false;
      pass->scale_x = pass->scale_y = scale;
      break;
    case kKeyScaleX:
      if (!read_scale(value, &scale)) return false;
      pass->scale_x = scale;
      break;
    case kKeyScaleY:
      if (!read_scale(value, &scale)) return false;
      pass->scale_y = scale;
      break;
    case kKeyWrapMode: pass->wrap_mode = glsl_wrap_mode(value); break;
    case kKeyMipmapInput: pass->mipmap_input = parse_bool(value); break;
    // Text without digits gives 0, which glsl_pass_bind_inputs takes as no modulus.
    case kKeyFrameCountMod: pass->frame_count_mod = (u32)strtoul(value, nullptr, 10); break;
    case kKeyFloatFramebuffer: pass->float_framebuffer = parse_bool(value); break;
    case kKeySrgbFramebuffer: pass->srgb_framebuffer = parse_bool(value); break;
    // Accepted and dropped, so that the key does not end up in the unknown-key note.
    case kKeyAlias: break;
  }
  return true;
}

enum PassKeyResult { kNotAPassKey, kPassKeySet, kPassKeyRefused };

PassKeyResult apply_pass_key(GlslPreset* preset, const char* key, const char* value) {
  for (const PassKeyName& k : kPassKeys) {
    // Preset keys count passes from 0 while entry 0 of the array is the input, so "shader0" goes
    // to passes[1]. An index outside the pass count matches nothing here, and the parser goes on
    // to its other rules.
    int index = pass_index(key, k.name, preset->pass_count);
    if (index < 0) continue;
    return set_pass_key(&preset->passes[index + 1], k.key, value) ? kPassKeySet : kPassKeyRefused;
  }
  return kNotAPassKey;
}

// Splits a ";"-separated list in place, calling take for each non-empty name.
template <typename Take>
void each_list_name(char* list, Take take) {
  char* cursor = list;
  while (char* name = util_next_field(&cursor, ';')) {
    size_t n = strlen(name);
    while (n && (name[n - 1] == ' ' || name[n - 1] == '\t')) name[--n] = 0;
    // The name lies in the caller's buffer, so a callback that keeps it must copy it.
    if (*name) take(name);
  }
}

void add_textures(GlslPreset* preset, char* list) {
  each_list_name(list, [preset](const char* name) {
    // Names past the limit are dropped without failing the preset.
    if (preset->texture_count >= kGlslMaxTextures) return;
    GlslTexture& t = preset->textures[preset->texture_count++];
    t.name = copy_text(name);
    t.filter = GL_NEAREST;
    t.wrap_mode = GL_CLAMP_TO_BORDER;
  });
}

bool apply_texture_key(GlslPreset* preset, const char* key, const char* value) {
  for (int i = 0; i < preset->texture_count; i++) {
    GlslTexture& t = preset->textures[i];
    // One texture's name can begin another's. With textures "A" and "AB", the key "AB_linear"
    // leaves "B_linear" for A, which is no known suffix, so the search goes on and AB takes it.
    const char* rest = util_skip_prefix(key, t.name);
    if (!rest) continue;
    if (!*rest) util_replace_string(&t.path, value);
    else if (strcmp(rest, "_wrap_mode") == 0) t.wrap_mode = glsl_wrap_mode(value);
    else if (strcmp(rest, "_mipmap") == 0) t.mipmap = parse_bool(value);
    else if (strcmp(rest, "_linear") == 0) t.filter = parse_bool(value) ? GL_LINEAR : GL_NEAREST;
    else continue;
    return true;
  }
  return false;
}

GlslParam* find_param(GlslPreset* preset, const char* name) {
  for (int i = 0; i < preset->param_count; i++)
    if (strcmp(preset->params[i].name, name) == 0) return &preset->params[i];
  return nullptr;
}

// ---- Shader sources -----------------------------------------------------------------

// One source's read: the files being read (for cycles), and what all the
// reads so far have taken in. A file included many times is read, and
// counted, each time, so a fan of includes cannot grow the source past the
// budget either.
struct IncludeStack {
  // One entry more than the depth limit: the top file sits at index 0 and the deepest permitted
  // include at index kGlslMaxIncludeDepth.
  char* files[kGlslMaxIncludeDepth + 1];  // resolved names of the files being read
  int depth;
  u64 bytes_read;
  int files_read;
  char why[kUtilShownSize * 2 + 96];  // why the read failed
};

bool source_failed(IncludeStack* stack, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Returns false so that a caller can record the reason and fail in one return statement. A reason
// longer than the buffer is cut.
bool source_failed(IncludeStack* stack, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vsnprintf(stack->why, sizeof stack->why, fmt, args);
  va_end(args);
  return false;
}

void declare_parameter(GlslPreset* preset, char* rest) {
  char* cursor = rest;
  char* tokens[5] = {};
  for (char*& token : tokens) {
    if (!*cursor) break;
    token = util_next_token(&cursor);
  }
  if (!tokens[0] || !*tokens[0]) return;
  GlslParam* param = glsl_param_get(preset, tokens[0]);
  if (!param->from_preset) param->value = tokens[2] ? (f32)atof(tokens[2]) : 0.0f;
  param->minimum = tokens[3] ? (f32)atof(tokens[3]) : 0.0f;
  param->maximum = tokens[4] ? (f32)atof(tokens[4]) : 0.0f;
}

bool read_source_into(GlslPreset* preset, const char* path, UtilBuf* out, IncludeStack* stack);

// "#include" followed by a blank-delimited or quoted name.
bool include_file(GlslPreset* preset, const char* owner, char* rest, UtilBuf* out, IncludeStack* stack) {
  char* cursor = rest;
  char* name = util_next_token(&cursor);
  if (!*name) return source_failed(stack, "'%s' has an #include without a file name", util_shown(owner).text);
  // owner is the including file's path as it was opened, not its resolved name, so an include
  // inside a symlinked file is looked up beside the link.
  char* path = relative_to(owner, name);
  bool ok = read_source_into(preset, path, out, stack);
  free(path);
  return ok;
}

// The text of one file of the source, within what is left of the budget;
// null with the reason in stack->why.
char* read_source_file(const char* path, IncludeStack* stack) {
  if (++stack->files_read > kGlslMaxSourceFiles) {
    source_failed(stack, "its includes read more than %d files, at '%s'", kGlslMaxSourceFiles, util_shown(path).text);
    return nullptr;
  }
  // Each read is capped to what was left, so bytes_read stays within the budget and this
  // subtraction cannot wrap.
  const u64 left = kGlslMaxSourceBytes - stack->bytes_read;
  u64 length = 0;
  // Cleared so that a leftover EFBIG cannot be taken for this read's failure below.
  errno = 0;
  char* text = util_read_text_file(path, &length, left);
  if (text) {
    stack->bytes_read += length;
    return text;
  }
  // EFBIG means the cap was hit. length then tells a file that is too large by itself from one
  // that is only too large for what the earlier reads left, so it has to hold the file's size
  // after a refusal too.
  if (errno != EFBIG)
    source_failed(stack, "'%s': %s", util_shown(path).text, util_read_failure(path, errno));
  else if (length > kGlslMaxSourceBytes)
    source_failed(stack, "'%s' is %llu bytes, more than a shader source can be (at most %llu)", util_shown(path).text,
                  (unsigned long long)length, (unsigned long long)kGlslMaxSourceBytes);
  else
    source_failed(stack, "its includes would pass %llu bytes together, at '%s'", (unsigned long long)kGlslMaxSourceBytes,
                  util_shown(path).text);
  return nullptr;
}

// Appends path's lines to out. A file that is already being read (a cycle),
// a nesting deeper than the limit, or more text than the budget fails, as a
// missing file does.
bool read_source_into(GlslPreset* preset, const char* path, UtilBuf* out, IncludeStack* stack) {
  // depth counts the files already open, so the top file enters with 0. The test also keeps the
  // push onto files inside the array.
  if (stack->depth > kGlslMaxIncludeDepth)
    return source_failed(stack, "its includes nest more than %d deep, at '%s'", kGlslMaxIncludeDepth,
                         util_shown(path).text);
  // Resolved names make two spellings of one file, such as a.inc and x/../a.inc, compare equal in
  // the loop check.
  char* resolved = realpath(path, nullptr);
  if (!resolved) return source_failed(stack, "'%s': %s", util_shown(path).text, util_read_failure(path, errno));
  // Only files still being read are compared, so one file may be included twice in a row; what is
  // refused is a file that includes itself, directly or through others.
  for (int i = 0; i < stack->depth; i++) {
    if (strcmp(stack->files[i], resolved) == 0) {
      free(resolved);
      return source_failed(stack, "the includes make a loop: '%s' is being read already", util_shown(path).text);
    }
  }
  char* text = read_source_file(path, stack);
  if (!text) {
    free(resolved);
    return false;
  }
  // The stack owns resolved from here on, and the pop at the end frees it after success and
  // failure alike.
  stack->files[stack->depth++] = resolved;
  bool ok = true;
  char* cursor = text;
  // A final newline leaves cursor at the terminator and ends the loop, so no blank line is added.
  // A last line without a newline still gets one, which keeps it apart from the text that follows
  // the include.
  while (ok && cursor && *cursor) {
    char* line = cursor;
    char* end = strchr(line, '\n');
    if (end) {
      *end = 0;
      cursor = end + 1;
    } else {
      cursor = nullptr;
    }
    const char* start = line;
    while (*start == ' ' || *start == '\t') start++;
    // This is a plain text match ahead of any preprocessing, so an #include inside a false #if is
    // read as well. The included lines go to out at this point, in place of the directive. rest
    // points into text, a private buffer, so the tokenizer may cut it in place.
    if (const char* rest = util_skip_prefix(start, "#include")) {
      ok = include_file(preset, path, const_cast<char*>(rest), out, stack);
    } else if (const char* params = util_skip_prefix(start, "#pragma parameter")) {
      // The declaration is recorded in the preset and left out of the text that is compiled.
      declare_parameter(preset, const_cast<char*>(params));
    } else {
      util_buf_append(out, line, strlen(line));
      util_buf_append(out, "\n", 1);
    }
  }
  free(text);
  free(stack->files[--stack->depth]);
  return ok;
}

// ---- Building -----------------------------------------------------------------------

void print_log(const char* verdict, const char* what, const char* path, const char* log) {
  fprintf(stderr, "%s %s shader in file '%s':\n%s\n", verdict, what, util_shown(path).text, log);
}

// Both stages are compiled from the same text and told apart by the VERTEX or FRAGMENT define.
// GLSL wants #version ahead of other code, so the source's own #version line is passed first, the
// defines second and the rest third; a source that does not begin with one gets 330. A length of
// -1 tells GL that the string ends at its null.
bool glsl_compile_stage(GlslPass* pass, const char* path, GLenum stage, const char* source) {
  const char* strings[3];
  GLint lengths[3];
  const char* rest = source;
  if (util_skip_prefix(source, "#version")) {
    const char* eol = strchr(source, '\n');
    rest = eol ? eol + 1 : source + strlen(source);
    strings[0] = source;
    // Takes in the newline, so that the first define starts on a line of its own.
    lengths[0] = (GLint)(rest - source);
  } else {
    strings[0] = "#version 330\n";
    lengths[0] = -1;
  }
  bool vertex = stage == GL_VERTEX_SHADER;
  strings[1] = vertex ? "#define VERTEX\n#define PARAMETER_UNIFORM\n" : "#define FRAGMENT\n#define PARAMETER_UNIFORM\n";
  lengths[1] = -1;
  strings[2] = rest;
  lengths[2] = -1;

  GLuint shader = g_gl.CreateShader(stage);
  g_gl.ShaderSource(shader, 3, strings, lengths);
  g_gl.CompileShader(shader);
  GLint status = 0;
  g_gl.GetShaderiv(shader, GL_COMPILE_STATUS, &status);
  char log[256] = {};
  GLsizei length = 0;
  g_gl.GetShaderInfoLog(shader, sizeof log, &length, log);
  const char* what = vertex ? "vertex" : "fragment";
  // A driver may write warnings for a shader that did compile, so a log with text is printed in
  // both cases.
  if (!status || length > 0) print_log(status ? "While compiling" : "Error compiling", what, path, log);
  if (!status) {
    g_gl.DeleteShader(shader);
    return false;
  }
  g_gl.AttachShader(pass->program, shader);
  // An attached shader is only marked by this call and goes away with its program, so the pass has
  // just the program to clean up.
  g_gl.DeleteShader(shader);
  return true;
}

bool link_pass(GlslPass* pass, const char* path) {
  g_gl.LinkProgram(pass->program);
  GLint status = 0;
  g_gl.GetProgramiv(pass->program, GL_LINK_STATUS, &status);
  char log[256] = {};
  GLsizei length = 0;
  g_gl.GetProgramInfoLog(pass->program, sizeof log, &length, log);
  if (!status || length > 0)
    fprintf(stderr, "%s linking shader in file '%s':\n%s\n", status ? "While" : "Error", util_shown(path).text, log);
  return status != 0;
}

bool build_pass(GlslPreset* preset, int index, const char* folder_owner) {
  GlslPass* pass = &preset->passes[index];
  // The shaders line makes the entries and each numbered shader line fills one later, so a preset
  // that leaves a line out gets here with a null path. The message uses the preset's own
  // numbering, from 0.
  if (!pass->shader_path) {
    fprintf(stderr, "shader%d attribute missing\n", index - 1);
    return false;
  }
  char* path = relative_to(folder_owner, pass->shader_path);
  const char* why = "";
  // Reading also declares the source's parameters in the preset, so all passes are built before
  // clamp_params and glsl_bind_uniforms run.
  char* source = glsl_read_source(preset, path, &why);
  if (!source || !*source) {
    fprintf(stderr, "Couldn't read shader in file '%s': %s\n", util_shown(path).text, why);
    free(source);
    free(path);
    return false;
  }
  // Stored in the pass at once, so that after a failure in a later step glsl_preset_free finds it
  // and deletes it.
  pass->program = g_gl.CreateProgram();
  bool ok = glsl_compile_stage(pass, path, GL_VERTEX_SHADER, source) &&
            glsl_compile_stage(pass, path, GL_FRAGMENT_SHADER, source) && link_pass(pass, path);
  free(source);
  free(path);
  if (!ok) return false;
  // Only names are made here. Storage waits for specify_output, because the sizes depend on the
  // input and viewport of each draw.
  g_gl.GenFramebuffers(1, &pass->framebuffer);
  g_gl.GenTextures(1, &pass->output_texture);
  return true;
}

GLint min_filter(u32 filter, bool mipmap) {
  // A mipmap filter is chosen only when levels are generated: a texture that lacks them is
  // incomplete under such a filter and does not sample properly.
  if (!mipmap) return (GLint)filter;
  return filter == GL_LINEAR ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
}

// Uploads a decoded image. Rows of 1- and 3-channel images are not 4-byte
// aligned, and a core context has no luminance formats: grey (and grey with
// alpha) is uploaded as red (and green) and swizzled back to grey.
void upload_image(const u8* pixels, int width, int height, int channels) {
  // An RGB row of 3 pixels is 9 bytes; with the default alignment of 4, GL would step 12 bytes to
  // the next row and skew the picture.
  g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  GLenum format = GL_RGBA;
  if (channels == 3) format = GL_RGB;
  if (channels == 2) format = GL_RG;
  if (channels == 1) format = GL_RED;
  if (channels <= 2) {
    // With one channel, alpha reads as a constant 1 and the picture is opaque; with two, the
    // second channel is the alpha.
    GLint alpha = channels == 2 ? GL_GREEN : GL_ONE;
    GLint swizzle[4] = {GL_RED, GL_RED, GL_RED, alpha};
    g_gl.TexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
  }
  g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, format, GL_UNSIGNED_BYTE, pixels);
  g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

// False when the texture's image exists but cannot be used (not a regular
// file, too large, damaged, more pixels than *pixels_left of the preset's
// budget): the preset is then refused as a whole. A missing image leaves the
// texture empty.
bool load_lookup_texture(GlslTexture* t, const char* folder_owner, const char* preset_path, u64* pixels_left) {
  g_gl.GenTextures(1, &t->texture);
  g_gl.BindTexture(GL_TEXTURE_2D, t->texture);
  g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, (GLint)t->wrap_mode);
  g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, (GLint)t->wrap_mode);
  g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, (GLint)t->filter);
  g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter(t->filter, t->mipmap));
  bool usable = true;
  if (t->path) {
    char* path = relative_to(folder_owner, t->path);
    DecodedImage image = {};
    const char* reason = nullptr;
    // The decoder takes a cap of 0 as none: with the budget spent, a
    // 1-pixel picture gets through it and is refused here.
    const bool decoded = image_decode_file(path, 0, &image, &reason, *pixels_left ? *pixels_left : 1);
    const u64 pixels = decoded ? (u64)image.width * (u64)image.height : 0;
    if (decoded && pixels <= *pixels_left) {
      upload_image(image.pixels, image.width, image.height, image.channels);
      *pixels_left -= pixels;
    } else if (decoded || reason == kImageTooManyPixels) {
      // The decoder's refusal is recognised by comparing pointers, so reason has to be
      // kImageTooManyPixels itself and not an equal text.
      usable = false;
      fprintf(stderr,
              "Unable to use shader preset '%s': its lookup textures hold more than %llu pixels together; "
              "'%s' for texture '%s' does not fit\n",
              util_shown(preset_path).text, (unsigned long long)kGlslMaxLookupPixels, util_shown(path).text,
              util_shown(t->name).text);
    } else {
      // Asked only after the decode failed. ENOENT is required because another error, such as a
      // folder that may not be searched, does not show that the file is absent.
      usable = access(path, F_OK) != 0 && errno == ENOENT;
      fprintf(stderr, "Unable to read PNG '%s' for texture '%s': %s\n", util_shown(path).text, util_shown(t->name).text,
              reason);
    }
    image_free(&image);
    free(path);
  }
  // Has to follow the upload, since the smaller levels are computed from level 0.
  if (t->mipmap) g_gl.GenerateMipmap(GL_TEXTURE_2D);
  g_gl.BindTexture(GL_TEXTURE_2D, 0);
  return usable;
}

// Runs once all sources are read, because a later one may still declare or change a range. A value
// of 3 in a range of 0 to 2 becomes 2.
void clamp_params(GlslPreset* preset) {
  for (int i = 0; i < preset->param_count; i++) {
    GlslParam& p = preset->params[i];
    if (p.minimum > p.value) p.value = p.minimum;
    else if (p.maximum < p.value) p.value = p.maximum;
  }
}

// The prefix picks the group: "" gives Texture and InputSize, "Prev2" gives Prev2Texture and
// Prev2InputSize. GL answers -1 for a name the linked program does not use, and the drawing code
// takes that as nothing to set. TexCoord is looked up as an attribute because it differs by
// vertex.
void lookup_set(GLuint program, const char* prefix, GlslTextureSet* set) {
  char name[64];
  snprintf(name, sizeof name, "%sTexture", prefix);
  set->texture = g_gl.GetUniformLocation(program, name);
  snprintf(name, sizeof name, "%sInputSize", prefix);
  set->input_size = g_gl.GetUniformLocation(program, name);
  snprintf(name, sizeof name, "%sTextureSize", prefix);
  set->texture_size = g_gl.GetUniformLocation(program, name);
  snprintf(name, sizeof name, "%sTexCoord", prefix);
  set->tex_coord = g_gl.GetAttribLocation(program, name);
}

void glsl_bind_uniforms(GlslPreset* preset) {
  // Stored column by column, this maps the unit square of the vertex buffer to clip space: x
  // becomes 2x - 1, so 0 goes to -1 and 1 to 1, and y likewise. A program keeps its uniforms, so
  // setting it once at load is enough.
  static const GLfloat kMvp[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1};
  int used = 0;
  for (int i = 1; i <= preset->pass_count; i++) {
    GlslPass* pass = &preset->passes[i];
    GLuint program = pass->program;
    g_gl.UseProgram(program);
    GLint mvp = g_gl.GetUniformLocation(program, "MVPMatrix");
    if (mvp >= 0) g_gl.UniformMatrix4fv(mvp, 1, GL_FALSE, kMvp);
    lookup_set(program, "", &pass->source);
    pass->output_size = g_gl.GetUniformLocation(program, "OutputSize");
    pass->frame_count = g_gl.GetUniformLocation(program, "FrameCount");
    pass->frame_direction = g_gl.GetUniformLocation(program, "FrameDirection");
    pass->lut_tex_coord = g_gl.GetAttribLocation(program, "LUTTexCoord");
    pass->vertex_coord = g_gl.GetAttribLocation(program, "VertexCoord");
    lookup_set(program, "Orig", &pass->orig);
    char prefix[32];
    // The names run Prev, Prev1 up to Prev6, with no Prev0. used ends as the highest index sampled
    // by any pass, plus one: if only Prev2 is read it is 3, since a frame has to pass through the
    // nearer places to get there.
    for (int k = 0; k < 7; k++) {
      if (k == 0) snprintf(prefix, sizeof prefix, "Prev");
      else snprintf(prefix, sizeof prefix, "Prev%d", k);
      lookup_set(program, prefix, &pass->prev[k]);
      if (pass->prev[k].texture >= 0 && k + 1 > used) used = k + 1;
    }
    // 0 is a valid location, so the zero fill would pass for a real one; entries past pass_count
    // need -1.
    for (int k = 0; k < kGlslMaxPasses; k++) pass->pass[k] = pass->pass_prev[k] = {-1, -1, -1, -1};
    for (int k = 0; k < preset->pass_count; k++) {
      snprintf(prefix, sizeof prefix, "Pass%d", k);
      lookup_set(program, prefix, &pass->pass[k]);
      snprintf(prefix, sizeof prefix, "PassPrev%d", k);
      lookup_set(program, prefix, &pass->pass_prev[k]);
    }
    for (int t = 0; t < kGlslMaxTextures; t++)
      pass->lookup[t] = t < preset->texture_count ? g_gl.GetUniformLocation(program, preset->textures[t].name) : -1;
    // Each parameter is looked up in each pass, since one source may declare what another one
    // uses.
    for (int p = 0; p < preset->param_count; p++)
      preset->params[p].location[i] = g_gl.GetUniformLocation(program, preset->params[p].name);
  }
  g_gl.UseProgram(0);
  preset->prev_frames_used = used;
}

// Makes the textures that the first draws hand back to the caller. With prev_frames_used at 2 the
// last two slots get one each: at frame_count 0 the index 0 - 2 wraps to the slot before the last,
// provided the number of slots divides 2^32. After that, textures only change places between the
// caller and the ring.
void create_history_and_vertices(GlslPreset* preset) {
  for (int k = 0; k < preset->prev_frames_used; k++) {
    GlslTextureRecord& slot = preset->history[kGlslHistorySlots - 1 - k];
    g_gl.GenTextures(1, &slot.texture);
    // Width 0 marks a slot without a picture, which glsl_pass_bind_inputs skips.
    slot.width = slot.height = 0;
  }
  // Two sets of four corners in triangle strip order. The first serves as positions, and as
  // texture coordinates between passes. The second has v reversed, so corner (0,0) reads (0,1);
  // the last pass uses it to turn the picture over, because GL counts window rows from the bottom.
  static const GLfloat kVertices[16] = {0, 0, 1, 0, 0, 1, 1, 1, 0, 1, 1, 1, 0, 0, 1, 0};
  g_gl.GenVertexArrays(1, &preset->vertex_array);
  g_gl.GenBuffers(1, &preset->vertex_buffer);
  g_gl.BindBuffer(GL_ARRAY_BUFFER, preset->vertex_buffer);
  g_gl.BufferData(GL_ARRAY_BUFFER, sizeof kVertices, kVertices, GL_STATIC_DRAW);
  g_gl.BindBuffer(GL_ARRAY_BUFFER, 0);
}

// The executable's copy of a bundled shader, when it has one.
char* bundled_path(const char* path) {
  // Null, whether for another folder, an unreadable file or no memory, makes the caller fall back
  // to the path as given.
  if (!util_skip_prefix(path, "assets/shaders/")) return nullptr;
  // SDL keeps this string, so it is not freed here. It ends in a path separator, so none is added.
  const char* base = SDL_GetBasePath();
  if (!base) return nullptr;
  size_t n = strlen(base) + strlen(path) + 1;
  char* full = static_cast<char*>(malloc(n));
  if (!full) return nullptr;
  snprintf(full, n, "%s%s", base, path);
  if (!file_readable(full)) {
    free(full);
    return nullptr;
  }
  return full;
}

// ---- Drawing ------------------------------------------------------------------------

// A pass's target is never made larger than this a side, nor (both sides
// shrunk alike) of more pixels than kPassAreaFactor times the viewport's, or
// of a 1920 x 1080 viewport when that is smaller.
constexpr int kPassMaxSide = 8192;
constexpr u64 kPassAreaFactor = 4;
constexpr u64 kPassMinArea = 1920 * 1080;

// Gives one side of a target. A previous side of 256 at source scale 2 gives 512, a viewport side
// of 1080 at viewport scale 0.5 gives 540, and an absolute scale of 320 gives 320. With no type
// set, the last pass fills the viewport and the others scale their source.
u16 pass_size(u8 type, f32 scale, int previous, int viewport, bool final, int max_side) {
  f64 size;
  switch (type) {
    case kGlslScaleSource: size = (f64)previous * scale; break;
    case kGlslScaleViewport: size = (f64)viewport * scale; break;
    case kGlslScaleAbsolute: size = scale; break;
    default: size = final ? (f64)viewport : (f64)previous * scale; break;
  }
  // Written as a negation so that NaN gives 1 as well.
  if (!(size >= 1)) return 1;
  if (size > max_side) size = max_side;
  // max_side is at most kPassMaxSide, so the value fits in 16 bits; the fraction is dropped.
  return (u16)size;
}

void fit_pass_area(GlslPass* pass, int viewport_width, int viewport_height) {
  // Negative sides count as 0, since the cast to u64 would make them huge.
  u64 viewport = (u64)(viewport_width > 0 ? viewport_width : 0) * (u64)(viewport_height > 0 ? viewport_height : 0);
  const u64 budget = kPassAreaFactor * (viewport > kPassMinArea ? viewport : kPassMinArea);
  const u64 area = (u64)pass->output_width * pass->output_height;
  if (area <= budget) return;
  // Both sides are multiplied by the square root of the area ratio, which keeps the shape. With a
  // 1920 x 1080 viewport the budget is 8294400 pixels; a target of 8192 x 8192 has 67108864, so
  // shrink is 0.3515625 and both sides become 2880.
  const f64 shrink = std::sqrt((f64)budget / (f64)area);
  const f64 w = std::floor(pass->output_width * shrink), h = std::floor(pass->output_height * shrink);
  pass->output_width = (u16)(w < 1 ? 1 : w);
  pass->output_height = (u16)(h < 1 ? 1 : h);
}

// Lives for one pass's draw. unit is the next free texture unit, counted up from 0, and final
// selects the texture coordinates with v reversed.
struct BindState {
  GLint unit;
  u32 enabled_attributes;  // bit per attribute location enabled for the pass
  bool final;
};

void enable_attribute(BindState* state, GLint location, GLintptr offset) {
  if (location < 0) return;
  g_gl.EnableVertexAttribArray((GLuint)location);
  // With a buffer bound, the pointer argument is a byte offset into it, so glsl_preset_render
  // binds the vertex buffer first. A stride of 0 means the pairs of floats are packed together.
  g_gl.VertexAttribPointer((GLuint)location, 2, GL_FLOAT, GL_FALSE, 0, reinterpret_cast<const void*>(offset));
  // Remembered so that the attribute can be switched off after the draw: the vertex array is
  // shared by all passes, and the next one may use other locations.
  if (location < 32) state->enabled_attributes |= 1u << location;
}

// Eight floats are the four points of the first set, so this lands on the second one.
GLintptr tex_coord_offset(const BindState* state) { return state->final ? 8 * sizeof(GLfloat) : 0; }

// Takes one unit per call, even for a texture that is already bound: in pass 1, Texture and Orig
// are the same picture on two units.
void glsl_bind_input(BindState* state, GLint sampler, GLuint texture) {
  g_gl.ActiveTexture(GL_TEXTURE0 + state->unit);
  g_gl.BindTexture(GL_TEXTURE_2D, texture);
  g_gl.Uniform1i(sampler, state->unit);
  state->unit++;
}

void glsl_bind_texture_set(BindState* state, const GlslTextureSet& set, GLuint texture, u16 width, u16 height) {
  // Returns before a unit is taken, so samplers the shader does not use cost none of GL's limited
  // units.
  if (set.texture < 0) return;
  glsl_bind_input(state, set.texture, texture);
  if (set.input_size >= 0) g_gl.Uniform2f(set.input_size, width, height);
  if (set.texture_size >= 0) g_gl.Uniform2f(set.texture_size, width, height);
  enable_attribute(state, set.tex_coord, tex_coord_offset(state));
}

void glsl_pass_bind_inputs(GlslPreset* preset, int i, BindState* state) {
  GlslPass* pass = &preset->passes[i];
  const GlslPass& previous = preset->passes[i - 1];
  glsl_bind_texture_set(state, pass->source, previous.output_texture, previous.output_width, previous.output_height);
  if (pass->output_size >= 0) g_gl.Uniform2f(pass->output_size, pass->output_width, pass->output_height);
  if (pass->frame_count >= 0) {
    // With a modulus of 60, frame 125 is passed as 5. A modulus of 0 means no reduction, and the
    // test also avoids a division by zero.
    u32 count = pass->frame_count_mod ? preset->frame_count % pass->frame_count_mod : preset->frame_count;
    g_gl.Uniform1i(pass->frame_count, (GLint)count);
  }
  if (pass->frame_direction >= 0) g_gl.Uniform1i(pass->frame_direction, 1);
  enable_attribute(state, pass->lut_tex_coord, tex_coord_offset(state));
  enable_attribute(state, pass->vertex_coord, 0);
  const GlslPass& input = preset->passes[0];
  glsl_bind_texture_set(state, pass->orig, input.output_texture, input.output_width, input.output_height);
  for (int k = 0; k < preset->prev_frames_used; k++) {
    // Render stores the input before it counts up, so slot frame_count - 1 holds the last frame.
    // At frame_count 5, Prev is slot 4 and Prev2 is slot 2.
    const GlslTextureRecord& slot = preset->history[(preset->frame_count - 1 - (u32)k) % kGlslHistorySlots];
    if (slot.width) glsl_bind_texture_set(state, pass->prev[k], slot.texture, slot.width, slot.height);
  }
  for (int t = 0; t < preset->texture_count; t++)
    if (pass->lookup[t] >= 0) glsl_bind_input(state, pass->lookup[t], preset->textures[t].texture);
  // Finished passes are offered under two names, by number and by distance back: in pass 4, the
  // output of pass 3 is both Pass3 and PassPrev1. The pass's own target is left out, since
  // sampling a texture while drawing into it is undefined.
  for (int k = 1; k < i; k++) {
    const GlslPass& done = preset->passes[k];
    glsl_bind_texture_set(state, pass->pass[k], done.output_texture, done.output_width, done.output_height);
    glsl_bind_texture_set(state, pass->pass_prev[i - k], done.output_texture, done.output_width,
                          done.output_height);
  }
  for (int p = 0; p < preset->param_count; p++)
    if (preset->params[p].location[i] >= 0) g_gl.Uniform1f(preset->params[p].location[i], preset->params[p].value);
  // The calls above leave the last used unit active, while specify_output binds its texture for
  // the next pass without choosing a unit.
  g_gl.ActiveTexture(GL_TEXTURE0);
}

// The pass's target texture is made again only when its size changed.
void specify_output(GlslPass& pass) {
  g_gl.BindTexture(GL_TEXTURE_2D, pass.output_texture);
  g_gl.BindFramebuffer(GL_FRAMEBUFFER, pass.framebuffer);
  // target_width and target_height are the size of the storage that exists, output_width and
  // output_height the size this draw wants. While they agree, the storage and its attachment are
  // used again.
  if (pass.target_width != pass.output_width || pass.target_height != pass.output_height) {
    GLint internal = GL_RGBA8;
    GLenum type = GL_UNSIGNED_BYTE;
    // A preset that asks for both kinds of target gets sRGB.
    if (pass.srgb_framebuffer) internal = GL_SRGB8_ALPHA8;
    else if (pass.float_framebuffer) internal = GL_RGBA32F, type = GL_FLOAT;
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, internal, pass.output_width, pass.output_height, 0, GL_RGBA, type, nullptr);
    g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, pass.output_texture, 0);
    pass.target_width = pass.output_width;
    pass.target_height = pass.output_height;
  }
  g_gl.Viewport(0, 0, pass.output_width, pass.output_height);
}

void sample_input(const GlslPass& pass, const GlslPass& previous, bool final) {
  // The pass's own choice comes first. Without one, sampling is nearest, except that the last pass
  // follows the LinearFiltering setting.
  u32 filter = pass.filter ? pass.filter : (final && g_config.LinearFiltering ? GL_LINEAR : GL_NEAREST);
  g_gl.ActiveTexture(GL_TEXTURE0);
  // Also takes the pass's own target off unit 0, where specify_output left it bound. The settings
  // below belong to the texture and not to the pass, so a later pass that reads it under another
  // name sees whatever was set last.
  g_gl.BindTexture(GL_TEXTURE_2D, previous.output_texture);
  g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, (GLint)filter);
  g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter(filter, pass.mipmap_input));
  // Done again for each draw, because the picture in level 0 is new each time.
  if (pass.mipmap_input) g_gl.GenerateMipmap(GL_TEXTURE_2D);
  g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, (GLint)pass.wrap_mode);
  g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, (GLint)pass.wrap_mode);
}

}  // namespace

// ---- Reading ------------------------------------------------------------------------

u32 glsl_wrap_mode(const char* name) {
  if (util_str_iequal(name, "repeat")) return GL_REPEAT;
  // A core context has no GL_CLAMP; clamping to the edge is its nearest form.
  if (util_str_iequal(name, "clamp_to_edge") || util_str_iequal(name, "clamp")) return GL_CLAMP_TO_EDGE;
  return GL_CLAMP_TO_BORDER;
}

// Finds the named parameter or adds one with value 0. Adding may move the array, so a GlslParam
// pointer from an earlier call must not be used after another parameter is added.
GlslParam* glsl_param_get(GlslPreset* preset, const char* name) {
  if (GlslParam* found = find_param(preset, name)) return found;
  if (preset->param_count == preset->param_capacity) {
    int capacity = preset->param_capacity ? preset->param_capacity * 2 : 8;
    auto* grown = static_cast<GlslParam*>(realloc(preset->params, (size_t)capacity * sizeof(GlslParam)));
    if (!grown) host_fatal("malloc failed");
    preset->params = grown;
    preset->param_capacity = capacity;
  }
  GlslParam* param = &preset->params[preset->param_count++];
  *param = {};
  param->name = copy_text(name);
  for (i32& location : param->location) location = -1;
  return param;
}

// The first key must be shaders, as its count sizes the array that the numbered keys index. Later
// keys are tried as pass key, texture list, parameter list, texture key and parameter, in that
// order, and an unknown one is only noted. After a failure the preset may be partly filled and is
// still the caller's to free. *read_error is nonzero only when the file could not be read, which
// sets that apart from a malformed preset.
bool glsl_preset_parse(GlslPreset* preset, const char* path, int* read_error) {
  if (read_error) *read_error = 0;
  errno = 0;
  u64 length = 0;
  char* text = util_read_text_file(path, &length, kGlslMaxPresetBytes);
  if (!text) {
    if (read_error) *read_error = errno ? errno : EIO;
    return false;
  }
  char* cursor = text;
  UtilFileNotes notes = {"", path, 0, 0};
  // A reference, so that the notes carry the current line number.
  int& line_number = notes.line;
  bool failed = false;
  while (!failed && cursor) {
    char* line = util_next_line(&cursor);
    line_number++;
    if (!*line) continue;
    char* value = util_split_key_value(line);
    if (!value) {
      util_file_note(&notes, "Expecting key=value\n");
      continue;
    }
    const char* key = line;
    // Text after the closing quote is dropped; without one, the rest of the line is the value.
    if (*value == '"') {
      value++;
      if (char* close = strchr(value, '"')) *close = 0;
    }
    if (preset->pass_count == 0) {
      if (strcmp(key, "shaders") != 0) {
        util_file_note(&notes, "Expecting 'shaders'\n");
        failed = true;
        break;
      }
      long count = strtol(value, nullptr, 10);
      // strtol gives 0 for text that is not a number and stops at the limits of long for an
      // overlong one, so both are refused.
      if (count < 1 || count > kGlslMaxPasses) {
        failed = true;
        break;
      }
      glsl_passes_alloc(preset, (int)count);
      continue;
    }
    const PassKeyResult pass_key = apply_pass_key(preset, key, value);
    if (pass_key == kPassKeyRefused) {
      util_file_note(&notes, "'%s' is not a scale above 0: %s\n", util_shown(key).text, util_shown(value).text);
      failed = true;
      break;
    }
    if (pass_key == kPassKeySet) continue;
    if (strcmp(key, "textures") == 0) {
      if (preset->texture_count == 0) add_textures(preset, value);
      continue;
    }
    if (strcmp(key, "parameters") == 0) {
      // Listing a name makes the entry that the last rule below looks up, so a parameter's value
      // line has to come after the list.
      each_list_name(value, [preset](const char* name) { glsl_param_get(preset, name); });
      continue;
    }
    if (apply_texture_key(preset, key, value)) continue;
    if (GlslParam* param = find_param(preset, key)) {
      param->value = (f32)atof(value);
      // Keeps declare_parameter from putting the shader's default in place of this value when the
      // sources are read later.
      param->from_preset = true;
      continue;
    }
    util_file_note(&notes, "Unknown key '%s'\n", util_shown(key).text);
  }
  util_messages_not_shown("", path, notes.count);
  free(text);
  // A file without a key line never sets pass_count and fails here.
  return !failed && preset->pass_count > 0;
}

char* glsl_read_source(GlslPreset* preset, const char* path, const char** why) {
  UtilBuf out = {};
  // Static because *why points into it after the return. The reason holds until the next call, and
  // two threads must not read sources at the same time.
  static IncludeStack stack;
  stack = {};
  if (!read_source_into(preset, path, &out, &stack)) {
    util_buf_free(&out.data);
    if (why) *why = stack.why;
    return nullptr;
  }
  // Adds the terminating null, which length counts, so a source without text has length 1.
  util_buf_append(&out, "", 1);
  if (why) *why = out.length > 1 ? "" : "it holds no shader text";
  return reinterpret_cast<char*>(out.data);
}

// ---- Loading ------------------------------------------------------------------------

GlslPreset* glsl_preset_load(const char* wanted) {
  char* bundled = bundled_path(wanted);
  const char* path = bundled ? bundled : wanted;
  auto* preset = static_cast<GlslPreset*>(calloc(1, sizeof(GlslPreset)));
  if (!preset) host_fatal("malloc failed");

  // A single shader is named as given; a preset's files are relative to it.
  const char* folder_owner = path;
  bool ok = true;
  if (ends_with(path, ".glsl")) {
    glsl_passes_alloc(preset, 1);
    preset->passes[1].shader_path = copy_text(path);
    // With no owner, relative_to leaves the path unchanged; otherwise the folder in
    // "shaders/a.glsl" would be applied twice.
    folder_owner = nullptr;
  } else {
    int read_error = 0;
    if (!glsl_preset_parse(preset, path, &read_error)) {
      char too_large[80];
      snprintf(too_large, sizeof too_large, "it is more than %llu bytes, more than a shader preset can be",
               (unsigned long long)kGlslMaxPresetBytes);
      const char* why = read_error == EFBIG ? too_large
                        : read_error        ? util_read_failure(path, read_error)
                                            : "not a usable shader preset";
      fprintf(stderr, "Unable to read file '%s': %s\n", util_shown(path).text, why);
      ok = false;
    }
  }
  for (int i = 1; ok && i <= preset->pass_count; i++) ok = build_pass(preset, i, folder_owner);
  // One budget for all lookup textures together; each one that is uploaded lowers it for the next.
  u64 pixels_left = kGlslMaxLookupPixels;
  for (int t = 0; ok && t < preset->texture_count; t++)
    ok = load_lookup_texture(&preset->textures[t], folder_owner, path, &pixels_left);
  if (ok) {
    // The order matters: clamping needs the ranges from all sources, the lookup needs linked
    // programs and the full parameter list, and the history is sized by the prev_frames_used that
    // the lookup finds.
    clamp_params(preset);
    glsl_bind_uniforms(preset);
    create_history_and_vertices(preset);
  }
  free(bundled);
  if (!ok) {
    glsl_preset_free(preset);
    return nullptr;
  }
  return preset;
}

// Takes a preset at any stage of loading, since the zero fill leaves unused names 0 and pointers
// null. One that was only parsed makes no GL calls; one that holds GL objects needs its context to
// be current.
void glsl_preset_free(GlslPreset* preset) {
  if (!preset) return;
  // Entry 0's texture is the caller's input texture, not the preset's.
  for (int i = 1; preset->passes && i <= preset->pass_count; i++) {
    GlslPass& pass = preset->passes[i];
    if (pass.program) g_gl.DeleteProgram(pass.program);
    if (pass.framebuffer) g_gl.DeleteFramebuffers(1, &pass.framebuffer);
    if (pass.output_texture) g_gl.DeleteTextures(1, &pass.output_texture);
  }
  for (int i = 0; preset->passes && i <= preset->pass_count; i++) free(preset->passes[i].shader_path);
  free(preset->passes);
  for (int t = 0; t < preset->texture_count; t++) {
    GlslTexture& texture = preset->textures[t];
    if (texture.texture) g_gl.DeleteTextures(1, &texture.texture);
    free(texture.name);
    free(texture.path);
  }
  for (int p = 0; p < preset->param_count; p++) free(preset->params[p].name);
  free(preset->params);
  // The ring may hold textures that began as the caller's inputs. After the exchange in
  // glsl_preset_render they belong to the preset, and the one in the caller's record does not.
  for (GlslTextureRecord& slot : preset->history)
    if (slot.texture) g_gl.DeleteTextures(1, &slot.texture);
  if (preset->vertex_buffer) g_gl.DeleteBuffers(1, &preset->vertex_buffer);
  if (preset->vertex_array) g_gl.DeleteVertexArrays(1, &preset->vertex_array);
  free(preset);
}

// ---- Drawing ------------------------------------------------------------------------

void glsl_preset_render(GlslPreset* preset, GlslTextureRecord* input, int x, int y, int width, int height) {
  GlslPass* passes = preset->passes;
  // Filled in from the input on each draw, so that pass 1 reads its source from entry i - 1 like
  // the other passes.
  passes[0].output_texture = input->texture;
  passes[0].output_width = input->width;
  passes[0].output_height = input->height;
  GLint target = 0, max_size = 0;
  // Asked before specify_output binds other framebuffers; the last pass draws into this one, and
  // it is bound again at the end.
  g_gl.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
  g_gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  if (max_size < 1) max_size = 1;
  if (max_size > kPassMaxSide) max_size = kPassMaxSide;
  g_gl.BindVertexArray(preset->vertex_array);
  g_gl.BindBuffer(GL_ARRAY_BUFFER, preset->vertex_buffer);

  for (int i = 1; i <= preset->pass_count; i++) {
    GlslPass& pass = passes[i];
    const GlslPass& previous = passes[i - 1];
    bool final = i == preset->pass_count;
    // Uses the previous pass's output size, so the sizes have to be worked out in pass order,
    // within the draw loop.
    pass.output_width = pass_size(pass.scale_type_x, pass.scale_x, previous.output_width, width, final, max_size);
    pass.output_height =
        pass_size(pass.scale_type_y, pass.scale_y, previous.output_height, height, final, max_size);
    fit_pass_area(&pass, width, height);
    if (final) {
      g_gl.BindFramebuffer(GL_FRAMEBUFFER, (GLuint)target);
      g_gl.Viewport(x, y, width, height);
    } else {
      specify_output(pass);
    }
    bool srgb = !final && pass.srgb_framebuffer;
    // GL encodes to sRGB only while this is enabled, so it is held to passes with such a target
    // and cannot affect the final draw.
    if (srgb) g_gl.Enable(GL_FRAMEBUFFER_SRGB);
    sample_input(pass, previous, final);

    g_gl.UseProgram(pass.program);
    BindState state = {0, 0, final};
    glsl_pass_bind_inputs(preset, i, &state);
    g_gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    for (GLuint a = 0; a < 32; a++)
      if (state.enabled_attributes & (1u << a)) g_gl.DisableVertexAttribArray(a);
    if (srgb) g_gl.Disable(GL_FRAMEBUFFER_SRGB);
  }

  g_gl.BindFramebuffer(GL_FRAMEBUFFER, (GLuint)target);
  g_gl.UseProgram(0);
  g_gl.BindTexture(GL_TEXTURE_2D, 0);
  g_gl.BindBuffer(GL_ARRAY_BUFFER, 0);
  g_gl.BindVertexArray(0);

  // The ring keeps the recent inputs; the oldest one's texture goes back to
  // the caller, who uploads the next frame into it.
  if (preset->prev_frames_used) {
    u32 count = preset->frame_count;
    preset->history[count % kGlslHistorySlots] = *input;
    // With prev_frames_used at 2 and count 5, the input goes into slot 5 and slot 3 comes out,
    // leaving 5 and 4 for the next draw. In the first draws the record handed back has width and
    // height 0.
    GlslTextureRecord& recycled = preset->history[(count - (u32)preset->prev_frames_used) % kGlslHistorySlots];
    *input = recycled;
    // Emptied because the caller holds that texture now, and glsl_preset_free must not delete it.
    recycled = {};
  }
  preset->frame_count++;
}
