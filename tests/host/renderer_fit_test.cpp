/*
 * Checks the decisions taken before a frame reaches the screen: where the picture goes in the
 * drawable, which vsync mode applies and which renderer the settings choose. The fit is tested by
 * passing numbers in, while the vsync and renderer tests write to g_config and put the saved copy
 * back at the end. Hooks are plain functions without a context argument, so they talk to the tests
 * through globals.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/config.h"
#include "host/desktop_main.h"
#include "host/renderer.h"

namespace {

std::string text(const HostRect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height);
}

TEST(PictureFit, Table) {
  // Without integer scaling the picture grows until one side meets the drawable, and is then
  // centred. 4:3 in 1280 x 720 gives width 720 * 4 / 3 = 960 and x (1280 - 960) / 2 = 160. Square
  // pixels give 720 * 256 / 224 = 822.9, rounded to 823. Integer scaling takes the smaller whole
  // factor: 1280 / 256 = 5 and 720 / 224 = 3.2 give 3, so 768 x 672.
  struct Case {
    const char* what;
    i32 pw, ph, ow, oh;
    int aspect;
    bool ignore, integer;
    HostRect want;
  } cases[] = {
      {"4:3 in 720p", 256, 224, 1280, 720, 0, false, false, {160, 0, 960, 720}},
      {"square pixels in 720p", 256, 224, 1280, 720, 1, false, false, {228, 0, 823, 720}},
      {"square picture in 720p", 256, 224, 1280, 720, 3, false, false, {280, 0, 720, 720}},
      {"2-pixel gap is closed", 256, 224, 1282, 1120, 1, false, false, {0, 0, 1282, 1120}},
      {"gap of exactly ceil(515/256) = 3 closed", 256, 224, 515, 448, 1, false, false, {0, 0, 515, 448}},
      {"gap of ceil + 1 stays", 256, 224, 516, 448, 1, false, false, {2, 0, 512, 448}},
      {"vertical gap of exactly ceil(451/224) = 3 closed", 256, 224, 512, 451, 1, false, false, {0, 0, 512, 451}},
      {"vertical gap of ceil + 1 stays", 256, 224, 512, 452, 1, false, false, {0, 2, 512, 448}},
      {"wide picture, square pixels", 384, 224, 1920, 1080, 1, false, false, {34, 0, 1851, 1080}},
      {"ignoring the aspect stretches", 256, 224, 1000, 300, 0, true, false, {0, 0, 1000, 300}},
      {"aspect above 3 counts as 4:3", 256, 224, 1280, 720, 7, false, false, {160, 0, 960, 720}},
      {"negative aspect counts as 4:3", 256, 224, 1280, 720, -1, false, false, {160, 0, 960, 720}},
      {"no picture: whole drawable", 0, 224, 640, 480, 0, false, false, {0, 0, 640, 480}},
      {"negative picture height", 256, -4, 640, 480, 0, false, false, {0, 0, 640, 480}},
      {"empty drawable: one pixel", 256, 224, 0, 0, 0, false, false, {0, 0, 1, 1}},
      {"negative drawable width", 256, 224, -5, 720, 0, false, false, {0, 0, 1, 720}},
      {"integer scale rounds down, no gap closing", 256, 224, 1280, 720, 1, false, true, {256, 24, 768, 672}},
      {"integer scale below 1 is kept", 256, 224, 200, 100, 1, false, true, {43, 0, 114, 100}},
  };
  for (const Case& c : cases) {
    HostRect r = renderer_fit_picture(c.pw, c.ph, c.ow, c.oh, c.aspect, c.ignore, c.integer, nullptr);
    EXPECT_EQ(text(r), text(c.want)) << c.what;
  }
}

// The arguments of the latest hook call, with the rectangle as it came in.
struct HookCall {
  int calls;
  i32 pw, ph, ow, oh;
  HostRect seen;
};
HookCall g_hook;

void moving_hook(i32 pw, i32 ph, i32 ow, i32 oh, HostRect* rect) {
  g_hook.calls++;
  g_hook.pw = pw;
  g_hook.ph = ph;
  g_hook.ow = ow;
  g_hook.oh = oh;
  // The same rectangle carries the fit in and the hook's answer out, so it must be copied before
  // the lines below overwrite it.
  g_hook.seen = *rect;
  rect->x = 10;
  rect->y = 20;
  rect->width = 300;
  rect->height = 200;
}

TEST(PictureFit, ViewportHookGetsTheFitAndHasTheLastWord) {
  g_hook = {};
  HostRect r = renderer_fit_picture(256, 224, 1280, 720, 0, false, false, moving_hook);
  EXPECT_EQ(g_hook.calls, 1);
  EXPECT_EQ(text(g_hook.seen), "160,0 960x720");
  EXPECT_EQ(g_hook.pw, 256);
  EXPECT_EQ(g_hook.ph, 224);
  EXPECT_EQ(g_hook.ow, 1280);
  EXPECT_EQ(g_hook.oh, 720);
  EXPECT_EQ(text(r), "10,20 300x200");

  // A stretched picture is not re-fitted by the hook.
  g_hook = {};
  r = renderer_fit_picture(256, 224, 1000, 300, 0, true, false, moving_hook);
  EXPECT_EQ(g_hook.calls, 0);
  EXPECT_EQ(text(r), "0,0 1000x300");
}

// ---- Vsync mode -----------------------------------------------------------------------

f64 g_display_rate = 0;
// Ignores the rate passed in, so each table row sets the answer through g_display_rate.
f64 display_rate_hook(f64) { return g_display_rate; }

// Installs an empty descriptor for one test. The member initializers run before the constructor
// body, so saved holds the earlier pointer, and the destructor puts it back before the
// descriptor's storage goes away.
struct DescriptorScope {
  DesktopDescriptor descriptor = {};
  const DesktopDescriptor* saved = g_host_descriptor;
  DescriptorScope() { g_host_descriptor = &descriptor; }
  ~DescriptorScope() { g_host_descriptor = saved; }
};

TEST(VsyncMode, FromSettingsAndOverride) {
  DescriptorScope scope;
  Config saved = g_config;
  struct Case {
    u8 vsync, disable_frame_delay;
    bool hook;
    f64 rate;
    int want;
  } cases[] = {
      {0, 0, false, 0, 0},  {1, 0, false, 0, 1},   {2, 0, false, 0, -1},  {7, 0, false, 0, 1},
      {2, 1, false, 0, 0},  // no frame delay wins over adaptive
      {1, 0, true, 120, 0},  // a display-rate override turns vsync off
      {1, 0, true, 0, 1},    // a hook answering 0 is no override
      {2, 0, true, -30, -1},
  };
  for (const Case& c : cases) {
    g_config.VSync = c.vsync;
    g_config.DisableFrameDelay = c.disable_frame_delay;
    scope.descriptor.display_rate = c.hook ? display_rate_hook : nullptr;
    g_display_rate = c.rate;
    EXPECT_EQ(host_vsync_mode(), c.want) << "VSync=" << int(c.vsync) << " DFD=" << int(c.disable_frame_delay)
                                         << " rate=" << c.rate;
    // A rate counts as an override only above 0: the -30 row expects 0.0 here and keeps the
    // adaptive mode -1.
    EXPECT_EQ(host_display_rate_override(), c.hook && c.rate > 0 ? c.rate : 0.0);
  }
  g_config = saved;
}

// ---- Renderer choice list ---------------------------------------------------------------

int index_of(const char* name) {
  int count = 0;
  renderer_list_labels(&count);
  for (int i = 0; i < count; i++)
    if (strcmp(renderer_list_name(i), name) == 0) return i;
  return -1;
}

TEST(RendererList, AutoAndOpenGlFirstThenSdlDriversWithoutGl) {
  int count = 0;
  const char* const* labels = renderer_list_labels(&count);
  ASSERT_GE(count, 2);
  ASSERT_LE(count, kRendererListMax);
  EXPECT_STREQ(renderer_list_name(0), "auto");
  EXPECT_STREQ(labels[0], "Auto");
  EXPECT_STREQ(renderer_list_name(1), "opengl");
  EXPECT_STREQ(labels[1], "OpenGL");
  for (int i = 2; i < count; i++) {
    std::string name = renderer_list_name(i);
    // The OpenGL family is left out from index 2 on, so "opengl" is listed once, at index 1.
    EXPECT_TRUE(name != "opengl" && name != "opengles2" && name != "opengles" && !name.empty()) << name;
    if (name == "software") {
      EXPECT_STREQ(labels[i], "Software");
    }
  }
  // Both neighbours of the valid range, count and -1, answer null rather than a name.
  EXPECT_EQ(renderer_list_name(count), nullptr);
  EXPECT_EQ(renderer_list_name(-1), nullptr);
}

TEST(RendererList, ChoiceAndSelection) {
  Config saved = g_config;
  // Without a name, and with the launcher's "auto", OutputMethod chooses.
  for (const char* name : {"", "auto"}) {
    snprintf(g_config.Renderer, sizeof g_config.Renderer, "%s", name);
    // OutputMethod and list index are different numberings: 2 means index 1 (opengl), 0 means
    // index 0 (auto), and 1 means wherever "software" stands.
    g_config.OutputMethod = 2;
    EXPECT_EQ(renderer_choice_index(), 1) << name;
    g_config.OutputMethod = 0;
    EXPECT_EQ(renderer_choice_index(), 0) << name;
    const int software = index_of("software");
    g_config.OutputMethod = 1;
    if (software >= 0) {
      EXPECT_EQ(renderer_choice_index(), software) << name;
    }
  }

  // A driver this build lacks: named with the value used, the choice left
  // to OutputMethod (as "auto" leaves it), nothing changed yet.
  snprintf(g_config.Renderer, sizeof g_config.Renderer, "%s", "direct3d12");
  g_config.OutputMethod = 2;
  testing::internal::CaptureStderr();
  EXPECT_EQ(renderer_choice_index(), 1);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("Renderer = direct3d12 names no renderer of this build (auto, opengl"), std::string::npos)
      << said;
  EXPECT_NE(said.find("; using opengl, as OutputMethod gives it\n"), std::string::npos) << said;
  EXPECT_EQ(g_config.OutputMethod, 2);
  // Moves OutputMethod away from 2, so the 2 expected after renderer_select(1) must have been
  // written by that call.
  g_config.OutputMethod = 1;

  renderer_select(1);
  EXPECT_STREQ(g_config.Renderer, "opengl");
  EXPECT_EQ(g_config.OutputMethod, 2);
  int software = index_of("software");
  if (software >= 0) {
    renderer_select(software);
    EXPECT_STREQ(g_config.Renderer, "software");
    EXPECT_EQ(g_config.OutputMethod, 1);
    // Selecting writes both settings, and reading them back must lead to the same index.
    EXPECT_EQ(renderer_choice_index(), software);
  }
  renderer_select(99);  // outside the list: Auto
  EXPECT_STREQ(g_config.Renderer, "auto");
  EXPECT_EQ(g_config.OutputMethod, 0);
  g_config = saved;
}

}  // namespace
