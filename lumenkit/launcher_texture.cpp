// lumenkit/launcher_texture.cpp — releasing launcher images, and the
// pages' loader record.
#include "lumenkit/launcher_texture.h"

#include <SDL3/SDL_opengl.h>

void launcher_free_texture(LmkImage* image) {
  if (!image || image->texture == 0) return;
  GLuint name = image->texture;
  glDeleteTextures(1, &name);
  image->texture = 0;
}

LmkTextureLoader lmk_texture_loader = {};
