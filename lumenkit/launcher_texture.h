// lumenkit/launcher_texture.h — images the pages show, as the host's texture
// loader made them, and the loader the pages go through.
#pragma once

#include "base/types.h"

struct LmkImage {
  u32 texture;  // GL texture name; 0 means no image
  i32 width;
  i32 height;
};

// Deletes the image's texture and sets its name to 0; nothing for a null
// record or a name of 0. Needs the current OpenGL context.
void launcher_free_texture(LmkImage* image);

// How the pages turn an image file into a texture and give it back. load
// gets a UTF-8 path and returns texture 0 (sizes 0) on failure; release
// frees what load made. Both need the current OpenGL context.
struct LmkTextureLoader {
  LmkImage (*load)(void* context, const char* path);
  void (*release)(void* context, LmkImage* image);
  void* context;
};

// The loader in use: none (no images) until the host puts its own in; tests
// put theirs in.
extern LmkTextureLoader lmk_texture_loader;
