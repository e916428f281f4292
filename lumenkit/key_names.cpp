// lumenkit/key_names.cpp — key names for the binding files.
#include "lumenkit/key_names.h"

#include <SDL3/SDL_keyboard.h>

const char* lmk_key_display_name(int code) {
  static const char* const kMouse[] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};
  if (code >= 513 && code <= 517) return kMouse[code - 513];
  if (code <= 0 || code >= SDL_SCANCODE_COUNT) return "None";
  const char* name = SDL_GetScancodeName((SDL_Scancode)code);
  return name && *name ? name : "None";
}
