// tests/support/sdl_env.h — SDL made to read the environment afresh.
#pragma once

#include <SDL3/SDL.h>

#include <cstdio>

// SDL takes its own copy of the environment at its first use and never
// looks again: a variable set after that (SDL_VIDEODRIVER in a child of the
// test program, whose parent used SDL in an earlier test) stays unseen. With
// no subsystem up, SDL_Quit() drops the copy and every hint, so the next use
// reads the environment as it is now. A subsystem still up is an earlier
// test's leftover (in a child, a display connection shared with the parent):
// false, with a line saying so.
inline bool sdl_reread_environment() {
  if (SDL_InitFlags up = SDL_WasInit(0)) {
    fprintf(stderr, "an earlier test left SDL subsystems 0x%x up\n", (unsigned)up);
    return false;
  }
  SDL_Quit();
  return true;
}
