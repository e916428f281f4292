// lumenkit/key_names.h — how the binding files and labels spell key codes.
#pragma once

#include <cstddef>

// SDL's name of a scancode, "Mouse1".."Mouse5" for 513..517, "None" for 0
// or a code without a name.
const char* lmk_key_display_name(int code);
// SDL's scancode for a key name, or one of a few aliases; 0 when unknown.
int lmk_key_from_name(const char* name);

// A lower-case key name of a binding file and its code.
struct LmkKeyAlias {
  const char* name;
  int code;
};
// SDL's scancode for a key name, else the code of the alias its lower-case
// spelling names; 0 when neither knows it.
int lmk_key_code_for(const char* name, const LmkKeyAlias* aliases, size_t count);
