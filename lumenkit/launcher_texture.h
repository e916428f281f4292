// lumenkit/launcher_texture.h — images the pages show, as the host's texture
// loader made them.
#pragma once

#include "console/types.h"

struct LmkImage {
  u32 texture;  // GL texture name; 0 means no image
  i32 width;
  i32 height;
};

// Deletes the image's texture and sets its name to 0; nothing for a null
// record or a name of 0. Needs the current OpenGL context.
void launcher_free_texture(LmkImage* image);
