// host/gl_functions.cpp — the OpenGL entry points, through SDL.
#include "host/gl_functions.h"

#include <SDL3/SDL.h>

#include <cstdio>

// Fills the shared record of entry points through SDL's lookup for the current context, and reads
// that context's version through the same record, so loading comes first.
GlFunctions g_gl;

bool gl_load_functions() {
  GlFunctions loaded = {};
  bool ok = true;
// Each name is tried even after one has failed, so a single run reports every missing function.
#define VANTOR_GL_LOAD(type, name)                                           \
  loaded.name = reinterpret_cast<type>(SDL_GL_GetProcAddress("gl" #name));   \
  if (!loaded.name) {                                                        \
    fprintf(stderr, "OpenGL function gl%s is not available\n", #name);      \
    ok = false;                                                              \
  }
  VANTOR_GL_FUNCTIONS(VANTOR_GL_LOAD)
#undef VANTOR_GL_LOAD
  if (ok) g_gl = loaded;
  return ok;
}

int gl_context_version() {
  if (!g_gl.GetIntegerv) return 0;
  GLint major = 0, minor = 0;
  g_gl.GetIntegerv(GL_MAJOR_VERSION, &major);
  g_gl.GetIntegerv(GL_MINOR_VERSION, &minor);
  // Contexts older than 3.0 know neither query and leave the values alone.
  if (major <= 0) return 0;
  return major * 10 + minor;
}
