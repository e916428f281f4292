// The display page in a real window, as the launcher shell draws it: SDL3
// with an OpenGL 3.3 core context and both ImGui backends (Xvfb with Mesa).
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl3.h>

#include "lumenkit/page_display.h"
#include "support/imgui_harness.h"

namespace {

// Each stage SetUp completes is recorded in a member, because gtest still runs TearDown after a
// skip or a fatal failure in SetUp, and TearDown must undo just the stages that were reached.
class PageWindow : public testing::Test {
 protected:
  void SetUp() override {
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) GTEST_SKIP() << "no display: " << SDL_GetError();
    video_up_ = true;
    // SDL reads these attributes when it creates the window and the context, so they have to be
    // set before both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    window_ = SDL_CreateWindow("display page", 1000, 900, SDL_WINDOW_OPENGL);
    if (!window_) GTEST_SKIP() << "no window: " << SDL_GetError();
    gl_ = SDL_GL_CreateContext(window_);
    if (!gl_) GTEST_SKIP() << "no OpenGL 3.3 context: " << SDL_GetError();
    SDL_GL_MakeCurrent(window_, gl_);
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    // Without an ini file, ImGui neither loads a window layout left by an earlier run nor writes
    // one to the working directory.
    ImGui::GetIO().IniFilename = nullptr;
    ASSERT_TRUE(ImGui_ImplSDL3_InitForOpenGL(window_, gl_));
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330"));
    backends_up_ = true;
  }
  void TearDown() override {
    // The backends keep their data in the ImGui context and hold GL objects, so they go first,
    // while both contexts still exist.
    if (backends_up_) {
      ImGui_ImplOpenGL3_Shutdown();
      ImGui_ImplSDL3_Shutdown();
    }
    if (ImGui::GetCurrentContext()) ImGui::DestroyContext();
    if (gl_) SDL_GL_DestroyContext(gl_);
    if (window_) SDL_DestroyWindow(window_);
    if (video_up_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  // One shell frame around draw; the GL error state after the swap.
  GLenum frame(const std::function<void()>& draw) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) ImGui_ImplSDL3_ProcessEvent(&event);
    // Both backends start their frame before ImGui::NewFrame, which takes the display size and
    // input they supply.
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    draw();
    ImGui::End();
    ImGui::Render();
    int w = 0, h = 0;
    // The viewport is in pixels, which can differ from the window size on a high-density display.
    SDL_GetWindowSizeInPixels(window_, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(0.1f, 0.1f, 0.1f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(window_);
    // GL keeps an error until it is read, so one raised while drawing is still there after the
    // swap.
    return glGetError();
  }

  SDL_Window* window_ = nullptr;
  SDL_GLContext gl_ = nullptr;
  bool video_up_ = false;
  bool backends_up_ = false;
};

TEST_F(PageWindow, DisplayPageDrawsThirtyFramesWithoutAGlError) {
  auto l = make_test_launcher();
  // The extended list with most of its rows, then the fast-forward block.
  l->rewind_offered = 1;
  l->vsync_row_offered = 1;
  l->antialiasing_offered = 1;
  l->fmv_filtering_offered = 1;
  l->scanlines_offered = 1;
  l->shaders_supported = 1;
  l->hd_textures_offered = 1;
  l->fast_forward_min = 10;
  l->fast_forward_max = 50;
  l->fast_forward_step = 10;
  l->settings.fast_forward_speed = 20;
  const auto draw = [&] {
    lmk_page_display(l.get(), &test_page_style());
    lmk_page_fast_forward(l.get());
  };
  for (int i = 0; i < 30; i++) {
    ASSERT_EQ(frame(draw), (GLenum)GL_NO_ERROR) << "frame " << i;
  }
  EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0) << "the page drew something";
}

}  // namespace
