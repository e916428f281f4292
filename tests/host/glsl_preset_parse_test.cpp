// Reading ".glslp" preset files: no OpenGL context involved.
#include <gtest/gtest.h>

#include <GL/glcorearb.h>

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>

#include "host/glsl_preset.h"
#include "support/temp_dir.h"

namespace {

struct Parsed {
  bool ok = false;
  GlslPreset preset = {};
  std::string errors;
};

// Frees what the parse allocated without touching OpenGL.
void free_parsed(GlslPreset* p) {
  // The array holds pass_count + 1 entries, since the preset's own passes start at index 1 (see
  // pass() below), so the loop includes pass_count. For two passes it frees the paths of entries
  // 0, 1 and 2. A null array ends the loop at once, whatever the count says.
  for (int i = 0; p->passes && i <= p->pass_count; i++) free(p->passes[i].shader_path);
  free(p->passes);
  for (int t = 0; t < p->texture_count; t++) {
    free(p->textures[t].name);
    free(p->textures[t].path);
  }
  for (int i = 0; i < p->param_count; i++) free(p->params[i].name);
  // Zeroing the struct after this free lets a second call find null pointers and zero counts.
  // Tests that free between cases rely on it, because TearDown frees the same preset once more.
  free(p->params);
  *p = {};
}

class GlslPresetParse : public ::testing::Test {
 protected:
  TempDir dir;
  Parsed parsed;
  // Built from dir, so dir has to stay declared above it: members are initialised in declaration
  // order.
  std::string path = dir.path() + "/test.glslp";

  void TearDown() override { free_parsed(&parsed.preset); }

  // Returns the fixture's own result, not a copy. A later call overwrites what an earlier
  // reference sees, so a test that parses again first releases the earlier allocations with
  // free_parsed.
  Parsed& parse(const std::string& text) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the parser opens it.
    std::ofstream(path) << text;
    testing::internal::CaptureStderr();
    parsed.ok = glsl_preset_parse(&parsed.preset, path.c_str());
    parsed.errors = testing::internal::GetCapturedStderr();
    return parsed;
  }
  const GlslPass& pass(int index) { return parsed.preset.passes[index + 1]; }
};

TEST_F(GlslPresetParse, RefusesAFirstKeyOtherThanShadersAndCountsOutsideTheRange) {
  struct Case {
    const char* text;
    const char* message;  // expected on standard error, or ""
  };
  const Case cases[] = {
      {"shader0 = a.glsl\nshaders = 1\n", ":1: Expecting 'shaders'"},
      {"# comment\n\nfoo = 1\n", ":3: Expecting 'shaders'"},
      {"shaders = 21\nshader0 = a.glsl\n", ""},
      {"shaders = 0\n", ""},
      {"shaders = -3\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Parsed& r = parse(c.text);
    EXPECT_FALSE(r.ok);
    if (*c.message) {
      EXPECT_NE(r.errors.find(path + c.message), std::string::npos) << r.errors;
    }
    free_parsed(&r.preset);
  }
}

TEST_F(GlslPresetParse, ReadsPerPassKeysOnlyWithAnIndexBelowTheCount) {
  Parsed& r = parse(
      "shaders = 2\n"
      "shader0 = \"first pass.glsl\" # a comment\n"
      "shader1 = second.glsl\n"
      "shader2 = beyond.glsl\n"
      "shaderx = nothing.glsl\n"
      "scale_type0 = Source\n"
      "scale_type_x0 = viewport\n"
      "scale0 = 2.5\n"
      "scale_y1 = 3\n"
      "scale_type_y1 = ABSOLUTE\n"
      "filter_linear0 = TRUE\n"
      "filter_linear1 = perhaps\n"
      "mipmap_input1 = yes\n"
      "float_framebuffer0 = on\n"
      "srgb_framebuffer1 = 1\n"
      "frame_count_mod1 = 4\n"
      "alias0 = ignored\n"
      "just a line\n");
  ASSERT_TRUE(r.ok) << r.errors;
  EXPECT_EQ(r.preset.pass_count, 2);
  EXPECT_STREQ(pass(0).shader_path, "first pass.glsl");
  EXPECT_STREQ(pass(1).shader_path, "second.glsl");
  // scale_type0 sets both axes and the later scale_type_x0 replaces x, leaving y at Source.
  EXPECT_EQ(pass(0).scale_type_x, kGlslScaleViewport);
  EXPECT_EQ(pass(0).scale_type_y, kGlslScaleSource);
  EXPECT_FLOAT_EQ(pass(0).scale_x, 2.5f);
  EXPECT_FLOAT_EQ(pass(0).scale_y, 2.5f);
  EXPECT_FLOAT_EQ(pass(1).scale_x, 1.0f);
  EXPECT_FLOAT_EQ(pass(1).scale_y, 3.0f);
  EXPECT_EQ(pass(1).scale_type_x, kGlslScaleUnset);
  EXPECT_EQ(pass(1).scale_type_y, kGlslScaleAbsolute);
  EXPECT_EQ(pass(0).filter, (u32)GL_LINEAR);
  // The word perhaps is not one of the true spellings, so it gives nearest filtering without
  // failing the parse.
  EXPECT_EQ(pass(1).filter, (u32)GL_NEAREST);
  EXPECT_EQ(pass(1).mipmap_input, 1);
  EXPECT_EQ(pass(0).float_framebuffer, 1);
  EXPECT_EQ(pass(1).srgb_framebuffer, 1);
  EXPECT_EQ(pass(1).frame_count_mod, 4u);
  EXPECT_EQ(pass(0).wrap_mode, (u32)GL_CLAMP_TO_BORDER);
  // An index at the count, or no index, falls through to "Unknown key".
  EXPECT_NE(r.errors.find(":4: Unknown key 'shader2'"), std::string::npos) << r.errors;
  EXPECT_NE(r.errors.find(":5: Unknown key 'shaderx'"), std::string::npos) << r.errors;
  EXPECT_NE(r.errors.find(":18: Expecting key=value"), std::string::npos) << r.errors;
  EXPECT_EQ(r.errors.find("alias0"), std::string::npos) << r.errors;
}

TEST_F(GlslPresetParse, MapsWrapModeNames) {
  const std::pair<const char*, u32> cases[] = {
      {"repeat", GL_REPEAT},
      {"REPEAT", GL_REPEAT},
      {"clamp_to_edge", GL_CLAMP_TO_EDGE},
      {"clamp", GL_CLAMP_TO_EDGE},  // a core context has no GL_CLAMP
      {"clamp_to_border", GL_CLAMP_TO_BORDER},
      {"mirrored", GL_CLAMP_TO_BORDER},
  };
  for (auto& [name, mode] : cases) EXPECT_EQ(glsl_wrap_mode(name), mode) << name;
}

// The spaces and the trailing semicolon in the list add no third name. LUT2 must match the second
// texture, although it also begins with LUT. The second textures line is not taken, so OTHER does
// not become a texture and its own line is an unknown key.
TEST_F(GlslPresetParse, TakesTheTextureListOnceWithEachTexturesSuffixKeys) {
  Parsed& r = parse(
      "shaders = 1\n"
      "shader0 = a.glsl\n"
      "textures = LUT; LUT2 ;\n"
      "textures = OTHER\n"
      "LUT = images/lut.png\n"
      "LUT_wrap_mode = repeat\n"
      "LUT_mipmap = true\n"
      "LUT_linear = true\n"
      "LUT2 = \"second.png\"\n"
      "OTHER = other.png\n");
  ASSERT_TRUE(r.ok) << r.errors;
  ASSERT_EQ(r.preset.texture_count, 2);
  const GlslTexture& lut = r.preset.textures[0];
  const GlslTexture& lut2 = r.preset.textures[1];
  EXPECT_STREQ(lut.name, "LUT");
  EXPECT_STREQ(lut.path, "images/lut.png");
  EXPECT_EQ(lut.wrap_mode, (u32)GL_REPEAT);
  EXPECT_TRUE(lut.mipmap);
  EXPECT_EQ(lut.filter, (u32)GL_LINEAR);
  EXPECT_STREQ(lut2.name, "LUT2");
  EXPECT_STREQ(lut2.path, "second.png");
  EXPECT_EQ(lut2.filter, (u32)GL_NEAREST);
  EXPECT_EQ(lut2.wrap_mode, (u32)GL_CLAMP_TO_BORDER);
  EXPECT_FALSE(lut2.mipmap);
  EXPECT_NE(r.errors.find("Unknown key 'OTHER'"), std::string::npos) << r.errors;
}

// GAIN is listed twice and makes one entry, in the position of its first mention. CURVE has no
// value line, so its from_preset stays false.
TEST_F(GlslPresetParse, AddsEachListedParameterOnceWithThePresetsValue) {
  Parsed& r = parse(
      "shaders = 1\n"
      "shader0 = a.glsl\n"
      "parameters = GAIN;CURVE;GAIN\n"
      "GAIN = 0.75\n"
      "UNLISTED = 2\n");
  ASSERT_TRUE(r.ok) << r.errors;
  ASSERT_EQ(r.preset.param_count, 2);
  EXPECT_STREQ(r.preset.params[0].name, "GAIN");
  EXPECT_TRUE(r.preset.params[0].from_preset);
  EXPECT_FLOAT_EQ(r.preset.params[0].value, 0.75f);
  EXPECT_STREQ(r.preset.params[1].name, "CURVE");
  EXPECT_FALSE(r.preset.params[1].from_preset);
  EXPECT_NE(r.errors.find("Unknown key 'UNLISTED'"), std::string::npos) << r.errors;
}

TEST_F(GlslPresetParse, SourcesExpandIncludesDeclareParametersAndRefuseCycles) {
  std::ofstream(dir.path() + "/common.inc") << "float shared_value;\n#pragma parameter CURVE \"Curve\" 0.5 0 2\n";
  std::ofstream(dir.path() + "/main.glsl")
      << "#version 330\n  #include \"common.inc\"\n#pragma parameter GAIN \"Gain of it\" 0.25 0.0 1.0 0.05\nvoid f();";
  std::ofstream(dir.path() + "/self.glsl") << "#version 330\n#include self.glsl\n";
  std::ofstream(dir.path() + "/a.glsl") << "#include b.glsl\n";
  std::ofstream(dir.path() + "/b.glsl") << "#include a.glsl\n";

  GlslPreset& p = parsed.preset;
  // glsl_param_get creates the entry on the first call and finds it again on the second, which is
  // why the count below is 2: GAIN from here and CURVE from the include.
  glsl_param_get(&p, "GAIN")->value = 3;
  glsl_param_get(&p, "GAIN")->from_preset = true;
  char* source = glsl_read_source(&p, (dir.path() + "/main.glsl").c_str());
  ASSERT_NE(source, nullptr);
  EXPECT_STREQ(source, "#version 330\nfloat shared_value;\nvoid f();\n");
  free(source);
  ASSERT_EQ(p.param_count, 2);
  // The preset's value stays; the declaration gives the range.
  EXPECT_FLOAT_EQ(p.params[0].value, 3.0f);
  EXPECT_FLOAT_EQ(p.params[0].minimum, 0.0f);
  EXPECT_FLOAT_EQ(p.params[0].maximum, 1.0f);
  EXPECT_FLOAT_EQ(p.params[1].value, 0.5f);
  EXPECT_FLOAT_EQ(p.params[1].maximum, 2.0f);

  // Each refusal names the file and the reason.
  const std::pair<const char*, std::string> refused[] = {
      {"/self.glsl", "the includes make a loop: '" + dir.path() + "/self.glsl' is being read already"},
      {"/a.glsl", "the includes make a loop: '" + dir.path() + "/a.glsl' is being read already"},
      {"/missing.glsl", "'" + dir.path() + "/missing.glsl': No such file or directory"},
  };
  for (const auto& [name, reason] : refused) {
    const char* why = "";
    EXPECT_EQ(glsl_read_source(&p, (dir.path() + name).c_str(), &why), nullptr) << name;
    // One side is a std::string, so this compares text, not pointers. For a.glsl the loop runs a,
    // b, a, and the message names the file met the second time.
    EXPECT_EQ(why, reason);
  }
}

// A source is bounded as a whole: includes that fan out (each file
// including the next ten times) are refused once they have read too many
// files or too many bytes, in well under a second, and so is one file
// larger than a source can be. Within the budget a source reads.
TEST_F(GlslPresetParse, BoundsTheExpandedSource) {
  // Writes f0 to f9, where each file but the last includes the next ten times. Fully expanded that
  // would be 10^9 reads of f9 alone. With 200-byte bodies, 1024 files stay far below 4194304 bytes
  // and the file count runs out first; with 204800-byte bodies about twenty files use up the
  // bytes.
  auto fan = [&](size_t body) {
    for (int i = 0; i < 10; i++) {
      std::ofstream f(dir.path() + "/f" + std::to_string(i) + ".glsl");
      f << std::string(body, 'x') << "\n";
      for (int k = 0; i < 9 && k < 10; k++) f << "#include f" << i + 1 << ".glsl\n";
    }
  };
  const std::string first = dir.path() + "/f0.glsl";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string reason;  // empty: the source reads
  } cases[] = {
      {"a fan of small files", [&] { fan(200); },
       "its includes read more than 1024 files, at '" + dir.path() + "/f9.glsl'"},
      {"a fan of large files", [&] { fan(200 << 10); },
       "its includes would pass 4194304 bytes together, at '" + dir.path() + "/f9.glsl'"},
      {"one file too large", [&] { std::ofstream(first) << std::string(kGlslMaxSourceBytes + 1, 'x'); },
       "'" + first + "' is 4194305 bytes, more than a shader source can be (at most 4194304)"},
      {"one file of the largest size", [&] { std::ofstream(first) << std::string(kGlslMaxSourceBytes, 'x'); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The files are written here, not when the table is built, because the cases share the name
    // f0.glsl and each one replaces the last.
    c.make();
    const clock_t start = clock();
    const char* why = "";
    char* source = glsl_read_source(&parsed.preset, first.c_str(), &why);
    EXPECT_LT(double(clock() - start) / CLOCKS_PER_SEC, 1.0);
    EXPECT_EQ(source == nullptr, !c.reason.empty());
    EXPECT_EQ(why, c.reason);
    free(source);
  }
}

// A preset file far larger than any preset is refused unread; the warnings
// about its lines show control bytes escaped and stop at twenty, then say
// how many more there were.
TEST_F(GlslPresetParse, BoundsThePresetAndItsWarnings) {
  std::ofstream(path) << "shaders = 1\n";
  // Grows the file to 1 GiB without writing the data, behind a valid first line, so the size is
  // what gets it refused.
  ASSERT_EQ(truncate(path.c_str(), off_t(1) << 30), 0);
  testing::internal::CaptureStderr();
  const clock_t start = clock();
  EXPECT_EQ(glsl_preset_load(path.c_str()), nullptr);
  EXPECT_LT(double(clock() - start) / CLOCKS_PER_SEC, 0.5);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Unable to read file '" + path + "': it is more than 1048576 bytes, more than a shader preset can be\n");

  std::string text = "shaders = 1\nshader0 = a.glsl\n\x1b]0;owned\x07 = 1\nscale0 = \x1b[2J\n";
  Parsed& r = parse(text);
  EXPECT_FALSE(r.ok);
  // Matching the whole output shows that the raw control bytes are not printed: each comes out as
  // four characters such as \x1b. An unknown key alone is a warning; the bad scale makes the parse
  // fail.
  EXPECT_EQ(r.errors, path + ":3: Unknown key '\\x1b]0;owned\\x07'\n" + path +
                          ":4: 'scale0' is not a scale above 0: \\x1b[2J\n");
  free_parsed(&r.preset);
  text = "shaders = 1\nshader0 = a.glsl\n";
  for (int i = 0; i < 1000; i++) text += "key" + std::to_string(i) + " = 1\n";
  parse(text);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 21) << r.errors;
  EXPECT_NE(r.errors.find(path + ":22: Unknown key 'key19'\n"), std::string::npos) << r.errors;
  EXPECT_NE(r.errors.find("\n" + path + ": 980 more messages about this file not shown\n"), std::string::npos)
      << r.errors;
}

TEST_F(GlslPresetParse, LimitsTheIncludeDepth) {
  // A chain of distinct files deeper than the limit fails; one within it reads.
  auto chain = [&](int files) {
    // A chain of n files nests n - 1 includes, and the last file holds the one line that comes
    // out. So kGlslMaxIncludeDepth + 1 files sit exactly at the limit, and one more file goes past
    // it.
    for (int i = 0; i < files; i++) {
      std::ofstream f(dir.path() + "/c" + std::to_string(i) + ".glsl");
      if (i + 1 < files) f << "#include c" << i + 1 << ".glsl\n";
      else f << "end\n";
    }
  };
  chain(kGlslMaxIncludeDepth + 1);
  char* source = glsl_read_source(&parsed.preset, (dir.path() + "/c0.glsl").c_str());
  EXPECT_STREQ(source, "end\n");
  free(source);
  chain(kGlslMaxIncludeDepth + 2);
  EXPECT_EQ(glsl_read_source(&parsed.preset, (dir.path() + "/c0.glsl").c_str()), nullptr);
}

}  // namespace
