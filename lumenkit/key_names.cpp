// lumenkit/key_names.cpp — key names for the binding files.
#include "lumenkit/key_names.h"

#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_scancode.h>

#include <cctype>
#include <cstring>

#include "base/types.h"

namespace {

// Names must be lower case, since the lookup lowers only the name it is given.
constexpr LmkKeyAlias kAliases[] = {
    {"enter", SDL_SCANCODE_RETURN},   {"return", SDL_SCANCODE_RETURN}, {"tab", SDL_SCANCODE_TAB},
    {"space", SDL_SCANCODE_SPACE},    {"lshift", SDL_SCANCODE_LSHIFT}, {"rshift", SDL_SCANCODE_RSHIFT},
    {"lctrl", SDL_SCANCODE_LCTRL},    {"rctrl", SDL_SCANCODE_RCTRL},   {"backslash", SDL_SCANCODE_BACKSLASH},
    {"escape", SDL_SCANCODE_ESCAPE},  {"esc", SDL_SCANCODE_ESCAPE},    {"backspace", SDL_SCANCODE_BACKSPACE},
};

}  // namespace

const char* lmk_key_display_name(int code) {
  static const char* const kMouse[] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};
  // Mouse codes come first because they lie above SDL's scancode range and the next check would
  // turn them into "None"; 513 maps to entry 0.
  if (code >= 513 && code <= 517) return kMouse[code - 513];
  if (code <= 0 || code >= SDL_SCANCODE_COUNT) return "None";
  const char* name = SDL_GetScancodeName((SDL_Scancode)code);
  // SDL returns an empty string for a scancode without a name.
  return name && *name ? name : "None";
}

int lmk_key_code_for(const char* name, const LmkKeyAlias* aliases, size_t count) {
  if (!name || !*name) return 0;
  // SDL's own names win; the aliases only add spellings SDL does not know, such as "lshift" for
  // "Left Shift".
  SDL_Scancode code = SDL_GetScancodeFromName(name);
  if (code != SDL_SCANCODE_UNKNOWN) return code;
  char lower[32];
  size_t n = 0;
  // Stops at 31 characters to leave room for the terminator.
  for (; name[n] && n < sizeof lower - 1; n++) lower[n] = (char)tolower((unsigned char)name[n]);
  lower[n] = 0;
  for (size_t i = 0; i < count; i++)
    if (strcmp(lower, aliases[i].name) == 0) return aliases[i].code;
  return 0;
}

int lmk_key_from_name(const char* name) {
  return lmk_key_code_for(name, kAliases, sizeof kAliases / sizeof kAliases[0]);
}
