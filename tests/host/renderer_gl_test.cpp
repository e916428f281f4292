// The OpenGL backend and shader presets in a real 3.3 core context (Mesa
// under Xvfb in CI), read back from the window.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <fstream>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "host/config.h"
#include "host/desktop_main.h"
#include "host/gl_functions.h"
#include "host/glsl_preset.h"
#include "host/renderer.h"
#include "host/renderer_gl.h"
#include "host/screenshot.h"
#include "host/title_glue.h"
#include "support/desktop_child.h"
#include "support/rom_builder.h"
#include "support/temp_dir.h"

namespace {

// A size that divides well into sample points: 4 columns of 250 pixels or 3 of about 333, and 2
// rows of 250.
constexpr int kWindowWidth = 1000;
constexpr int kWindowHeight = 500;

// The vertex stage every test shader shares.
const char* const kVertexStage =
    "#if defined(VERTEX)\n"
    "in vec4 VertexCoord;\n"
    "in vec2 TexCoord;\n"
    "out vec2 uv;\n"
    "uniform mat4 MVPMatrix;\n"
    "void main() { gl_Position = MVPMatrix * VertexCoord; uv = TexCoord; }\n"
    "#elif defined(FRAGMENT)\n"
    "in vec2 uv;\n"
    "out vec4 FragColor;\n";

std::string shader(const std::string& pragmas, const std::string& fragment) {
  return "#version 330\n" + pragmas + kVertexStage + fragment + "\n#endif\n";
}

struct Rgb {
  u8 r, g, b;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};
// GoogleTest prints failed comparisons through this operator. The casts matter because a u8 would
// be streamed as a character instead of a number.
std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "(" << (int)c.r << "," << (int)c.g << "," << (int)c.b << ")";
}

// One window and context for the whole suite; each test sets its own
// configuration and preset.
class OpenGl : public ::testing::Test {
 protected:
  static inline SDL_Window* window_ = nullptr;
  // Becomes true only once the window and the context both exist. Until then skip_reason_ says
  // what was lacking, and SetUp skips each test with it.
  static inline bool ready_ = false;
  static inline std::string skip_reason_;

  static void SetUpTestSuite() {
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) {
      skip_reason_ = std::string("no display: ") + SDL_GetError();
      return;
    }
    // The table is filled but not kept: the fixture calls the opengl_ functions directly. SDL
    // reads GL attributes when a window is created, so they have to be set before
    // SDL_CreateWindow.
    RendererOps ops = {};
    opengl_renderer_install(&ops);
    // Single-buffered, so what end_draw drew stays readable after its swap.
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 0);
    g_config = {};
    window_ = SDL_CreateWindow("gl test", kWindowWidth, kWindowHeight, SDL_WINDOW_OPENGL);
    if (!window_) {
      skip_reason_ = std::string("no window: ") + SDL_GetError();
      return;
    }
    opengl_set_swap_interval(0);
    if (!opengl_renderer_init(window_)) {
      skip_reason_ = "no OpenGL 3.3 core context";
      return;
    }
    ready_ = true;
  }
  static void TearDownTestSuite() {
    // The suite's teardown also runs when its setup stopped early, so there may be no window.
    if (window_) SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  TempDir dir;
  Config saved_;
  std::string shader_path_;

  void SetUp() override {
    // GTEST_SKIP returns from here, before saved_ is filled. GoogleTest still calls TearDown after
    // a skip, which is why TearDown tests ready_ too: without that it would copy an unfilled
    // saved_ over g_config.
    if (!ready_) GTEST_SKIP() << skip_reason_;
    saved_ = g_config;
    g_config.IgnoreAspectRatio = 1;  // the picture covers the whole window
    // Begins with the plain quad, whatever preset the test before had loaded.
    use_shader("");
    SDL_SyncWindow(window_);
    int w = 0, h = 0;
    opengl_renderer_output_size(&w, &h);
    ASSERT_EQ(w, kWindowWidth);
    ASSERT_EQ(h, kWindowHeight);
  }
  void TearDown() override {
    if (!ready_) return;
    // The preset goes first, while shader_path_ still exists. Restoring g_config then removes the
    // pointer into that string before the fixture is destroyed.
    use_shader("");
    g_config = saved_;
  }

  std::string write(const std::string& name, const std::string& text) {
    std::string path = dir.path() + "/" + name;
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(path) << text;
    return path;
  }

  // Applies a "Shader" path as a settings change does; returns what was
  // printed on standard error.
  std::string use_shader(const std::string& path) {
    // g_config.Shader is a bare pointer, so the text it points to must outlive this call. The
    // member keeps it for the length of the test.
    shader_path_ = path;
    g_config.Shader = shader_path_.c_str();
    testing::internal::CaptureStderr();
    // Called here for its effect on the shader: the tests expect it to read g_config.Shader and
    // load, keep or drop the preset.
    opengl_renderer_apply_vsync(0);
    return testing::internal::GetCapturedStderr();
  }
  // Null while the plain quad is in use, as after an empty path or a refused preset.
  const GlslPreset* preset() { return opengl_renderer_preset(); }

  // Draws one frame of w x h pixels (rows top first) and swaps.
  void draw(const std::vector<u32>& frame, int w, int h) {
    void* pixels = nullptr;
    int pitch = 0;
    opengl_renderer_begin_draw(w, h, &pixels, &pitch);
    ASSERT_NE(pixels, nullptr);
    // The pitch is the backend's, in bytes, and may differ from w * 4, so rows are copied one at a
    // time.
    for (int y = 0; y < h; y++) memcpy((u8*)pixels + y * pitch, &frame[(size_t)y * w], (size_t)w * 4);
    opengl_renderer_end_draw();
    // Waits until the drawing is complete, so that a test reading pixels next sees this frame.
    g_gl.Finish();
  }
  void draw_colour(u32 colour) { draw(std::vector<u32>(16, colour), 4, 4); }

  // The window's pixel at (x, y), y counted from the top.
  Rgb pixel(int x, int y) {
    u8 rgba[4] = {};
    g_gl.ReadBuffer(GL_FRONT);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    // GL counts rows from the bottom: y 125 from the top is read at 500 - 1 - 125 = 374.
    g_gl.ReadPixels(x, kWindowHeight - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    g_gl.ReadBuffer(GL_BACK);
    return {rgba[0], rgba[1], rgba[2]};
  }
  Rgb centre() { return pixel(kWindowWidth / 2, kWindowHeight / 2); }
};

// The casts keep the low 8 bits of each shift, so anything above bit 23 drops out: 0x123456 gives
// 12, 34, 56 in hex.
Rgb rgb(u32 xrgb) { return {(u8)(xrgb >> 16), (u8)(xrgb >> 8), (u8)xrgb}; }

TEST_F(OpenGl, PlainQuadShowsTheTopRowOnTopWithoutSwappingChannels) {
  // Columns red, green, blue, then one that is white on top, black below.
  const u32 frame[8] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x000000};
  draw(std::vector<u32>(frame, frame + 8), 4, 2);
  for (int row = 0; row < 2; row++) {
    for (int col = 0; col < 4; col++) {
      SCOPED_TRACE(testing::Message() << "row " << row << " column " << col);
      // Each source pixel covers 250 x 250 window pixels and is read at its middle: column 3 of
      // row 1 at (875, 375). Away from the edges, filtering between neighbours has the least
      // effect.
      EXPECT_EQ(pixel(col * 250 + 125, row * 250 + 125), rgb(frame[row * 4 + col]));
    }
  }
  EXPECT_EQ(g_gl.GetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(OpenGl, MultiPassPresetSizesPassesBindsLookupTexturesAndClampsParameters) {
  // A 3 x 2 RGB image: rows of 9 bytes, so a 4-byte unpack alignment would
  // skew the second row.
  const u8 lut[18] = {200, 100, 50, 10, 220, 30, 60, 70, 240, 200, 100, 50, 10, 220, 30, 60, 70, 240};
  ASSERT_TRUE(stbi_write_png((dir.path() + "/lut.png").c_str(), 3, 2, 3, lut, 9));
  write("first.glsl", shader("", "uniform sampler2D Texture;\n"
                                 "void main() { FragColor = vec4(texture(Texture, uv).rgb, 1.0); }"));
  write("final.glsl",
        shader("#pragma parameter GAIN \"Gain\" 0.5 0.0 1.0 0.1\n",
               "uniform sampler2D Texture;\nuniform sampler2D LUT;\nuniform sampler2D Pass1Texture;\n"
               "uniform float GAIN;\nuniform int FrameCount;\nuniform int FrameDirection;\n"
               "uniform vec2 OutputSize;\n"
               "void main() {\n"
               "  float a = texture(Pass1Texture, uv).a * texture(Texture, uv).a;\n"
               "  float keep = OutputSize.x > 0.0 && FrameDirection == 1 && FrameCount >= 0 ? 1.0 : 0.5;\n"
               "  FragColor = vec4(texture(LUT, uv).rgb * a * GAIN * keep, 1.0);\n"
               "}"));
  std::string path = write("chain.glslp",
                           "shaders = 2\n"
                           "shader0 = first.glsl\nscale_type0 = viewport\nscale0 = 2\n"
                           "shader1 = final.glsl\n"
                           "textures = LUT\nLUT = lut.png\n"
                           "parameters = GAIN\nGAIN = 3\n");
  std::string errors = use_shader(path);
  ASSERT_NE(preset(), nullptr) << errors;
  draw_colour(0x123456);

  const GlslPreset* p = preset();
  GLint width = 0, height = 0;
  // Asks GL for the size of the texture itself instead of trusting the preset's own record. Shader
  // passes count from 1 here: shader0 is passes[1] and shader1 is passes[2].
  g_gl.BindTexture(GL_TEXTURE_2D, p->passes[1].output_texture);
  g_gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  g_gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  g_gl.BindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(width, 2 * kWindowWidth);
  EXPECT_EQ(height, 2 * kWindowHeight);
  EXPECT_EQ(p->passes[2].output_width, kWindowWidth);

  GLfloat gain = 0;
  g_gl.GetUniformfv(p->passes[2].program, g_gl.GetUniformLocation(p->passes[2].program, "GAIN"), &gain);
  EXPECT_FLOAT_EQ(gain, 1.0f);
  for (int row = 0; row < 2; row++) {
    for (int col = 0; col < 3; col++) {
      SCOPED_TRACE(testing::Message() << "row " << row << " column " << col);
      const u8* c = &lut[row * 9 + col * 3];
      // The samples fall at x 166, 499 and 832, near the middle of the three columns. Row 0 of the
      // PNG must come out at the top of the window.
      EXPECT_EQ(pixel(col * 333 + 166, row * 250 + 125), (Rgb{c[0], c[1], c[2]}));
    }
  }
  EXPECT_EQ(g_gl.GetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(OpenGl, GreyLookupImagesShowAsGrey) {
  const u8 grey[3] = {40, 128, 220};
  // One channel per pixel: the loader has to spread each value over red, green and blue, so 40
  // shows as (40, 40, 40).
  ASSERT_TRUE(stbi_write_png((dir.path() + "/grey.png").c_str(), 3, 1, 1, grey, 3));
  write("grey.glsl", shader("", "uniform sampler2D Texture;\nuniform sampler2D GREY;\n"
                                "void main() { FragColor = vec4(texture(GREY, uv).rgb, texture(Texture, uv).a); }"));
  std::string errors = use_shader(write("grey.glslp", "shaders = 1\nshader0 = grey.glsl\ntextures = GREY\n"
                                                      "GREY = grey.png\nGREY_wrap_mode = clamp\n"));
  ASSERT_NE(preset(), nullptr) << errors;
  draw_colour(0);
  for (int col = 0; col < 3; col++) EXPECT_EQ(pixel(col * 333 + 166, 250), (Rgb{grey[col], grey[col], grey[col]}));
  EXPECT_EQ(g_gl.GetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(OpenGl, HistoryKeepsTheSeventhOlderFrameAndBindsNoEmptySlot) {
  // Prev6 shows the frame seven presentations back. Until one exists its
  // sampler keeps unit 0, the current frame.
  write("history.glsl",
        shader("#pragma parameter MIXV \"Mix\" 1.0 0.0 1.0 0.1\n",
               "uniform sampler2D Texture;\nuniform sampler2D Prev6Texture;\nuniform float MIXV;\n"
               "void main() { FragColor = mix(texture(Texture, uv), texture(Prev6Texture, uv), MIXV); }"));
  std::string errors = use_shader(write("history.glslp", "shaders = 1\nshader0 = history.glsl\n"));
  ASSERT_NE(preset(), nullptr) << errors;
  // Prev6 needs seven older frames, not six, because the numbering starts with an unnumbered Prev
  // one frame back. Exactly that many history textures should exist.
  EXPECT_EQ(preset()->prev_frames_used, 7);
  int textures = 0;
  for (const GlslTextureRecord& slot : preset()->history) textures += slot.texture != 0;
  EXPECT_EQ(textures, 7);

  // Gives each frame its own colour, so a picture from the wrong slot can't pass: frame 0 is
  // 0x100011 and frame 8 is 0x901811. At k = 15 the red part runs past 24 bits, which rgb() drops,
  // but frame 15 is expected to show frame 8.
  auto colour = [](int k) { return (u32)(0x100000 * (k + 1) + 0x000300 * k + 0x11); };
  for (int k = 0; k < 16; k++) {
    SCOPED_TRACE(testing::Message() << "frame " << k);
    draw_colour(colour(k));
    // Frames 0 to 6 have nothing seven back and show themselves. Frame 7 shows frame 0, and the
    // run to 15 goes on long enough for every slot to be reused.
    EXPECT_EQ(centre(), rgb(colour(k < 7 ? k : k - 7)));
  }
  EXPECT_EQ(g_gl.GetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(OpenGl, RefusedPresetsLeaveThePlainQuad) {
  write("ok.glsl", shader("", "uniform sampler2D Texture;\nvoid main() { FragColor = texture(Texture, uv); }"));
  // Includes itself without end, so the loader has to give up by itself and report the file as
  // unreadable.
  write("self.glsl", "#version 330\n#include \"self.glsl\"\n");
  write("broken.glsl", shader("", "void main() { FragColor = vec4(undeclared, 1.0); }"));
  struct Case {
    const char* name;
    std::string preset_text;
    const char* message;
  };
  const Case cases[] = {
      {"self-including", "shaders = 1\nshader0 = self.glsl\n", "Couldn't read shader in file '"},
      {"compile error", "shaders = 1\nshader0 = broken.glsl\n", "Error compiling fragment shader in file '"},
      {"missing shader", "shaders = 1\nshader0 = nowhere.glsl\n", "Couldn't read shader in file '"},
      {"no shader key", "shaders = 2\nshader0 = ok.glsl\n", "shader1 attribute missing"},
      {"too many passes", "shaders = 21\n", "Unable to read file '"},
  };
  // A preset that is not there says why.
  std::string missing = dir.path() + "/nowhere.glslp";
  std::string missing_errors = use_shader(missing);
  EXPECT_EQ(preset(), nullptr);
  EXPECT_NE(missing_errors.find("Unable to read file '" + missing + "': No such file or directory\n"),
            std::string::npos)
      << missing_errors;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a file name of its own, because applying the path already in use does not load
    // it again.
    std::string errors = use_shader(write(std::string(c.name) + ".glslp", c.preset_text));
    EXPECT_EQ(preset(), nullptr);
    EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
    // The quad still draws the frame.
    draw_colour(0x336699);
    EXPECT_EQ(centre(), rgb(0x336699));
  }
}

TEST_F(OpenGl, MissingLookupImageKeepsThePreset) {
  // Multiplying by 0.0 leaves the colour alone while the shader still refers to LUT.
  write("ok.glsl", shader("", "uniform sampler2D Texture;\nuniform sampler2D LUT;\n"
                              "void main() { FragColor = texture(Texture, uv) + 0.0 * texture(LUT, uv); }"));
  std::string errors =
      use_shader(write("lut.glslp", "shaders = 1\nshader0 = ok.glsl\ntextures = LUT\nLUT = gone.png\n"));
  // An image that does not exist is reported, but the preset stays in use. An image that exists
  // and can't be used refuses the whole preset instead, as
  // UnusableLookupImagesRefuseThePresetAndSayWhy checks.
  EXPECT_NE(preset(), nullptr);
  EXPECT_NE(errors.find("Unable to read PNG '" + dir.path() + "/gone.png'"), std::string::npos) << errors;
  draw_colour(0x808080);
  EXPECT_EQ(centre(), rgb(0x808080));
}

TEST_F(OpenGl, SingleShaderRunsOnePassAndTheSamePathLoadsOnce) {
  // The .bgra swizzle exchanges red and blue, so a red frame that shows as blue proves the shader
  // ran, and red again proves the plain quad is back.
  std::string path =
      write("one.glsl", shader("", "uniform sampler2D Texture;\nvoid main() { FragColor = texture(Texture, uv).bgra; }"));
  std::string errors = use_shader(path);
  ASSERT_NE(preset(), nullptr) << errors;
  EXPECT_EQ(preset()->pass_count, 1);
  EXPECT_EQ(errors, "[video] shader preset '" + path + "' loaded (1 passes)\n");
  draw_colour(0xFF0000);
  EXPECT_EQ(centre(), rgb(0x0000FF));
  const GlslPreset* loaded = preset();
  EXPECT_EQ(loaded->frame_count, 1u);
  // Re-applying the same path keeps the loaded preset and its frame count,
  // and says nothing again.
  EXPECT_EQ(use_shader(path), "");
  // The same pointer together with an unchanged frame_count shows that nothing was reloaded; a new
  // load would start counting afresh.
  EXPECT_EQ(preset(), loaded);
  EXPECT_EQ(preset()->frame_count, 1u);
  // The preset drew with its own vertex state: the quad still works after it.
  use_shader("");
  draw_colour(0xFF0000);
  EXPECT_EQ(centre(), rgb(0xFF0000));
}

TEST_F(OpenGl, PassSizesStayWithinWhatTheDriverCanMake) {
  write("copy.glsl", shader("", "uniform sampler2D Texture;\nvoid main() { FragColor = texture(Texture, uv); }"));
  GLint max_size = 0;
  g_gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  // The source is 4 pixels wide. A scale of 100000 asks for 400000 and is held to the driver's
  // limit or 8192, whichever is less; 0.0001 asks for 0.0004 and is raised to 1. Only the x scale
  // is set, so the height stays at the source's 4.
  const std::pair<const char*, int> cases[] = {{"100000", max_size < 8192 ? max_size : 8192}, {"0.0001", 1}};
  for (auto& [scale, expected] : cases) {
    SCOPED_TRACE(scale);
    std::string text = std::string("shaders = 2\nshader0 = copy.glsl\nscale_type0 = source\nscale_x0 = ") + scale +
                       "\nshader1 = copy.glsl\n";
    std::string errors = use_shader(write(std::string("size") + scale + ".glslp", text));
    ASSERT_NE(preset(), nullptr) << errors;
    draw_colour(0x202020);
    EXPECT_EQ(preset()->passes[1].output_width, expected);
    EXPECT_EQ(preset()->passes[1].output_height, 4);
    EXPECT_EQ(g_gl.GetError(), (GLenum)GL_NO_ERROR);
  }
}

TEST_F(OpenGl, ScalesThatAreNotAFiniteNumberAboveZeroRefuseThePreset) {
  write("copy.glsl", shader("", "uniform sampler2D Texture;\nvoid main() { FragColor = texture(Texture, uv); }"));
  const char* const keys[] = {"scale0", "scale_x0", "scale_y0"};
  // 1e39 is a finite number as text but lies beyond the largest float, about 3.4e38, so it has to
  // be refused like inf.
  const char* const values[] = {"inf", "-inf", "nan", "0", "-2", "1e39"};
  for (const char* key : keys) {
    for (const char* value : values) {
      SCOPED_TRACE(testing::Message() << key << " = " << value);
      std::string path = write("scale.glslp", std::string("shaders = 1\nshader0 = copy.glsl\nscale_type0 = viewport\n") +
                                                  key + " = " + value + "\n");
      std::string errors = use_shader(path);
      EXPECT_EQ(preset(), nullptr);
      // The key stands on the fourth line of the preset, after shaders, shader0 and scale_type0,
      // hence the ":4:" in the message.
      EXPECT_NE(errors.find(path + ":4: '" + key + "' is not a scale above 0: " + value), std::string::npos) << errors;
      // Every turn rewrites the same scale.glslp. Going back to the plain quad makes the next use
      // of that path a change, so the new text is read.
      use_shader("");
    }
  }
}

// Counts the texture images specified while it is in place.
struct TexImageCounter {
  static inline int count = 0;
  PFNGLTEXIMAGE2DPROC saved = g_gl.TexImage2D;
  static void APIENTRY counting(GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border,
                                GLenum format, GLenum type, const void* pixels) {
    count++;
    real(target, level, internal, w, h, border, format, type, pixels);
  }
  static inline PFNGLTEXIMAGE2DPROC real = nullptr;
  TexImageCounter() {
    real = saved;
    count = 0;
    g_gl.TexImage2D = counting;
  }
  ~TexImageCounter() { g_gl.TexImage2D = saved; }
};

TEST_F(OpenGl, HugeViewportScalesAreCappedAndTargetsMadeOnlyWhenTheirSizeChanges) {
  write("copy.glsl", shader("", "uniform sampler2D Texture;\nvoid main() { FragColor = texture(Texture, uv); }"));
  // The budget for a 1000 x 500 window: four times 1920 x 1080.
  const u64 budget = 4ull * 1920 * 1080;
  struct Case {
    const char* scale;
    int max_width, max_height;
  };
  const Case cases[] = {{"1e9", 8192, 8192}, {"20", 8192, 8192}, {"3", 3000, 1500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    std::string errors = use_shader(write(std::string("huge") + c.scale + ".glslp", std::string("shaders = 2\nshader0 = copy.glsl\n"
                                                                    "scale_type0 = viewport\nscale0 = ") +
                                                            c.scale + "\nshader1 = copy.glsl\n"));
    ASSERT_NE(preset(), nullptr) << errors;
    // The first frame makes the textures before the counter starts, so the two counted frames
    // should find everything in place.
    draw_colour(0x224466);
    TexImageCounter counter;
    for (int frame = 0; frame < 2; frame++) draw_colour(0x224466);
    const GlslPass& pass = preset()->passes[1];
    EXPECT_LE(pass.output_width, c.max_width);
    EXPECT_LE(pass.output_height, c.max_height);
    EXPECT_LE((u64)pass.output_width * pass.output_height, budget);
    // The lower bound keeps the cap from shrinking a target far more than the budget requires.
    EXPECT_GT((u64)pass.output_width * pass.output_height, budget / 2);
    // Frames of the same size make no texture again.
    EXPECT_EQ(TexImageCounter::count, 0);
    EXPECT_EQ(centre(), rgb(0x224466));
    EXPECT_EQ(g_gl.GetError(), (GLenum)GL_NO_ERROR);
  }
  // A source-scaled target follows the frame's size: made again when it changes.
  std::string errors = use_shader(write("source.glslp", "shaders = 2\nshader0 = copy.glsl\nscale_type0 = source\n"
                                                        "scale0 = 2\nshader1 = copy.glsl\n"));
  ASSERT_NE(preset(), nullptr) << errors;
  draw_colour(0x102030);
  TexImageCounter counter;
  draw_colour(0x102030);
  EXPECT_EQ(TexImageCounter::count, 0);
  // Going from 4 x 4 to 8 x 8 changes the size of the incoming frame and also of the pass target
  // at scale 2, which grows from 8 x 8 to 16 x 16.
  draw(std::vector<u32>(64, 0x102030), 8, 8);
  EXPECT_EQ(TexImageCounter::count, 2);
  EXPECT_EQ(preset()->passes[1].output_width, 16);
  EXPECT_EQ(centre(), rgb(0x102030));
}

// A PNG's header claiming another size (its checksum made right again).
void claim_png_size(const std::string& path, u32 width, u32 height) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  // 33 bytes hold the 8-byte PNG signature and the whole IHDR chunk: length, type, 13 bytes of
  // data and checksum. Width starts at offset 16 and height at 20, most significant byte first, so
  // 12000 is written as 00 00 2E E0.
  u8 header[33];
  f.read(reinterpret_cast<char*>(header), sizeof header);
  const u32 values[2] = {width, height};
  for (int i = 0; i < 2; i++)
    for (int b = 0; b < 4; b++) header[16 + 4 * i + b] = (u8)(values[i] >> (24 - 8 * b));
  // The checksum covers the chunk's type and data, 4 + 13 = 17 bytes from offset 12, and is stored
  // right after them at 29. It must be computed after the new size is in place.
  const uLong crc = crc32(0, header + 12, 17);
  for (int b = 0; b < 4; b++) header[29 + b] = (u8)(crc >> (24 - 8 * b));
  // The stream has just been read, so it needs a seek before it may write, and the header belongs
  // at the start.
  f.seekp(0);
  f.write(reinterpret_cast<const char*>(header), sizeof header);
}

TEST_F(OpenGl, UnusableLookupImagesRefuseThePresetAndSayWhy) {
  write("ok.glsl", shader("", "uniform sampler2D Texture;\nuniform sampler2D LUT;\n"
                              "void main() { FragColor = texture(Texture, uv) + 0.0 * texture(LUT, uv); }"));
  const u8 lut[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(stbi_write_png((dir.path() + "/huge.png").c_str(), 2, 1, 3, lut, 6));
  claim_png_size(dir.path() + "/huge.png", 12000, 12000);
  ASSERT_TRUE(stbi_write_png((dir.path() + "/cut.png").c_str(), 2, 1, 3, lut, 6));
  // 40 bytes keep the 33 of signature and header and 7 of what follows, so the size can be read
  // but the pixels can't.
  ASSERT_EQ(truncate((dir.path() + "/cut.png").c_str(), 40), 0);
  // A maximum above 255 means two bytes per sample: 2 x 2 pixels need 8 bytes, and 7 are given.
  // The content, not the .png ending, decides the format, as the PNM message shows.
  write("pgm.png", std::string("P5 2 2 65535\n") + std::string(7, 'x'));  // a byte short
  // Opening a FIFO for reading normally blocks until a writer comes, and there is none here, so
  // the loader must notice the file type or the test would hang.
  ASSERT_EQ(mkfifo((dir.path() + "/fifo.png").c_str(), 0600), 0);
  const std::pair<const char*, const char*> cases[] = {
      {"fifo.png", "not a regular file"},
      {"huge.png", "picture wider than 8192 pixels"},
      {"cut.png", "damaged PNG data"},
      {"pgm.png", "damaged PNM data"},
  };
  for (auto& [file, reason] : cases) {
    SCOPED_TRACE(file);
    std::string errors = use_shader(
        write(std::string(file) + ".glslp", std::string("shaders = 1\nshader0 = ok.glsl\ntextures = LUT\nLUT = ") + file + "\n"));
    EXPECT_EQ(preset(), nullptr);
    EXPECT_NE(errors.find("Unable to read PNG '" + dir.path() + "/" + file + "' for texture 'LUT': " + reason),
              std::string::npos)
        << errors;
    draw_colour(0x336699);
    EXPECT_EQ(centre(), rgb(0x336699));
  }
}

// Ten lookup textures of the largest size would take gigabytes: a preset's
// textures share one picture's worth of pixels, checked from each header
// before its pixels are decoded.
TEST_F(OpenGl, LookupTexturesShareOnePixelBudget) {
  write("ok.glsl", shader("", "uniform sampler2D Texture;\nuniform sampler2D A;\n"
                              "void main() { FragColor = texture(Texture, uv) + 0.0 * texture(A, uv); }"));
  const u8 lut[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(stbi_write_png((dir.path() + "/small.png").c_str(), 2, 1, 3, lut, 6));
  // Only its header holds the full size: decoding it fails.
  ASSERT_TRUE(stbi_write_png((dir.path() + "/full.png").c_str(), 2, 1, 3, lut, 6));
  // 8192 * 8192 is 67108864 pixels, exactly the budget. Alone it is allowed; after the 2 x 1
  // small.png, listed first, it is two pixels over.
  claim_png_size(dir.path() + "/full.png", 8192, 8192);
  const std::string full = dir.path() + "/full.png";
  const std::string one = write("one.glslp", "shaders = 1\nshader0 = ok.glsl\ntextures = B\nB = full.png\n");
  const std::string two =
      write("two.glslp", "shaders = 1\nshader0 = ok.glsl\ntextures = A;B\nA = small.png\nB = full.png\n");
  const std::pair<std::string, std::string> cases[] = {
      // Within the budget: the picture is decoded, and found damaged.
      {one, "Unable to read PNG '" + full + "' for texture 'B': damaged PNG data\n"},
      // Two pixels more: refused from the header.
      {two, "Unable to use shader preset '" + two + "': its lookup textures hold more than 67108864 pixels "
            "together; '" + full + "' for texture 'B' does not fit\n"},
  };
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path);
    std::string errors = use_shader(path);
    // Both presets are refused, so the message is what tells the cases apart: "damaged PNG data"
    // means decoding was tried, "does not fit" means the header was enough.
    EXPECT_EQ(preset(), nullptr);
    EXPECT_NE(errors.find(message), std::string::npos) << errors;
  }
}

TEST_F(OpenGl, TheBundledPresetLoadsBesideTheProgram) {
  std::string errors = use_shader("assets/shaders/crt-soft.glslp");
  ASSERT_NE(preset(), nullptr) << errors;
  // Comparing the whole text also proves that loading printed no warning.
  EXPECT_EQ(errors, "[video] shader preset 'assets/shaders/crt-soft.glslp' loaded (2 passes)\n");
  EXPECT_EQ(preset()->pass_count, 2);
  draw_colour(0xFFFFFF);
  EXPECT_EQ(g_gl.GetError(), (GLenum)GL_NO_ERROR);
}

}  // namespace

namespace {

f64 g_now = 0;
// Gives the screenshot code a time the test sets by hand, in seconds, so the half-second limit is
// tested without waiting.
f64 test_clock() { return g_now; }

TEST_F(OpenGl, ScreenshotSavesTheWindowWithoutItsFlashOncePerHalfSecond) {
  char cwd[1024];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Screenshots go to a relative "screenshots" directory, so the test works inside its temporary
  // one.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  g_config.OutputMethod = 2;
  screenshot_set_clock(test_clock);
  const u32 frame[8] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x102030, 0x405060, 0x708090, 0x000000};
  std::vector<u32> picture(frame, frame + 8);
  // Drawn before any request, so the pixels read below have no flash in them and can serve as the
  // reference for the saved file.
  draw(picture, 4, 2);
  std::vector<u8> window((size_t)kWindowWidth * kWindowHeight * 4);
  g_gl.ReadBuffer(GL_FRONT);
  // BGRA with the bottom row first is also how the saved file lays out its pixels, so the two can
  // be compared without conversion.
  g_gl.ReadPixels(0, 0, kWindowWidth, kWindowHeight, GL_BGRA, GL_UNSIGNED_BYTE, window.data());

  testing::internal::CaptureStdout();
  g_now = 100.0;
  host_request_screenshot();
  draw(picture, 4, 2);
  // 0.3 seconds after the first request is still within the half second, so this one must leave no
  // file and print nothing.
  g_now = 100.3;
  host_request_screenshot();
  draw(picture, 4, 2);
  std::string out = testing::internal::GetCapturedStdout();
  // The flash fades on the screenshot's clock: once it is over, a draw ends
  // it, and the next test's pictures are drawn without it.
  g_now = 101.0;
  draw(picture, 4, 2);
  screenshot_set_clock(nullptr);

  std::vector<std::string> files;
  if (DIR* d = opendir("screenshots")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') files.push_back(e->d_name);
    closedir(d);
  }
  // Goes back before the checks that follow, since a failed ASSERT leaves the test at once and
  // would strand later tests in a directory about to be removed.
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_EQ(files.size(), 1u) << out;
  EXPECT_EQ(files[0].substr(0, 11), "screenshot_");
  EXPECT_EQ(out, "Screenshot saved: screenshots/" + files[0] + "\n");
  std::ifstream f(dir.path() + "/screenshots/" + files[0], std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // 54 bytes of BMP headers, then 1000 * 500 * 4 = 2000000 bytes of pixels with no row padding.
  ASSERT_EQ(bytes.size(), 54 + window.size());
  EXPECT_TRUE(memcmp(bytes.data() + 54, window.data(), window.size()) == 0);
}

}  // namespace

// ---- The whole program --------------------------------------------------------------

namespace {

TEST(OpenGlProgram, RunsWithTheBundledPresetAndExitsCleanly) {
  if (!getenv("DISPLAY") || !*getenv("DISPLAY")) GTEST_SKIP() << "no display";
  TempDir dir;
  std::string rom = dir.path() + "/game.sfc";
  std::string config = dir.path() + "/c.ini";
  RomSpec spec;
  // The program loops forever, so the end of the run has to come from the frame count passed in
  // VANTOR_RUN_FRAMES below.
  spec.code = {0x78, 0xE6, 0x10, 0x80, 0xFC};  // SEI; loop: INC $10; BRA loop
  std::vector<u8> bytes = build_rom(spec);
  std::ofstream(rom, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
  // The launcher's saved settings carry "Renderer = auto", which leaves the
  // choice to OutputMethod.
  for (const char* renderer : {"", "Renderer = auto\n"}) {
    // Opening the stream empties the file, so the second turn replaces the first turn's settings,
    // and it is closed again before the child starts.
    std::ofstream(config) << "[Graphics]\nOutputMethod = OpenGL\n" << renderer
                          << "Shader = assets/shaders/crt-soft.glslp\n";
    DesktopChild how;
    how.real_video = true;
    how.env = {{"VANTOR_RUN_FRAMES", "30"}};
    ChildRun child =
        run_desktop_child(dir.path(), &g_title_descriptor, {"orvale", "--no-launcher", "--config", config, rom}, how);
    const std::string& out = child.out;
    ASSERT_TRUE(child.exited()) << out;
    EXPECT_EQ(child.exit_code(), 0) << renderer << out;
    EXPECT_NE(out.find("renderer initialized: opengl"), std::string::npos) << renderer << out;
    // Exit code 0 does not show that the preset worked, because a refused one falls back to the
    // plain quad. The output is therefore searched for the loader's complaints.
    for (const char* message : {"Unable to read", "Couldn't read", "compiling", "linking", "Shaders are supported"})
      EXPECT_EQ(out.find(message), std::string::npos) << message << "\n" << out;
  }
}

}  // namespace
