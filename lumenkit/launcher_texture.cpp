// lumenkit/launcher_texture.cpp — releasing launcher images, and the host's
// loader behind the pages' loader record.
#include "lumenkit/launcher_texture.h"

#include <SDL3/SDL_opengl.h>

#include "host/launcher_window.h"

void launcher_free_texture(LmkImage* image) {
  if (!image || image->texture == 0) return;
  GLuint name = image->texture;
  glDeleteTextures(1, &name);
  image->texture = 0;
}

namespace {

LmkImage host_load(void*, const char* path) {
  const LauncherTexture t = launcher_load_texture(path);
  if (!t.texture) return {};
  return {t.texture, t.width, t.height};
}

void host_release(void*, LmkImage* image) { launcher_free_texture(image); }

}  // namespace

const LmkTextureLoader lmk_host_texture_loader = {host_load, host_release, nullptr};
LmkTextureLoader lmk_texture_loader = lmk_host_texture_loader;
