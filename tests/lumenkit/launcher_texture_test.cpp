// Releasing a launcher image needs a real OpenGL context (Xvfb with Mesa).
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>

#include "lumenkit/launcher_texture.h"

namespace {

// Uploads a 1x1 texture in a hidden window's context, frees it through launcher_free_texture and
// asks OpenGL whether the name is gone. Texture calls need a current context, so the window and
// context come first and are torn down in reverse order.
TEST(LauncherTexture, FreeDeletesTheTextureAndClearsItsName) {
  if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) GTEST_SKIP() << "no display: " << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("texture test", 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!window) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    GTEST_SKIP() << "no window: " << SDL_GetError();
  }
  SDL_GLContext context = SDL_GL_CreateContext(window);
  ASSERT_NE(context, nullptr) << SDL_GetError();
  SDL_GL_MakeCurrent(window, context);

  GLuint name = 0;
  glGenTextures(1, &name);
  // glGenTextures only reserves a name; glIsTexture stays false until the first bind, so the check
  // before the free depends on this call.
  glBindTexture(GL_TEXTURE_2D, name);
  const u8 pixel[4] = {1, 2, 3, 4};
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  glBindTexture(GL_TEXTURE_2D, 0);
  ASSERT_TRUE(glIsTexture(name));
  LmkImage image = {name, 1, 1};
  launcher_free_texture(&image);
  EXPECT_EQ(image.texture, 0u);
  EXPECT_FALSE(glIsTexture(name));
  EXPECT_EQ(image.width, 1);

  // Name 0 stands for no texture: the call leaves the sizes at 5 and, as with null, raises no
  // OpenGL error.
  LmkImage empty = {0, 5, 5};
  launcher_free_texture(&empty);
  EXPECT_EQ(empty.width, 5);
  launcher_free_texture(nullptr);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

  SDL_GL_DestroyContext(context);
  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
