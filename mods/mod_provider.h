// mods/mod_provider.h — the mod system's side of the launcher's provider table.
#pragma once

#include "mods/lmk_provider.h"

// The one table, filled at build time. The entry point hands it out only
// while the mod runtime is initialised.
extern const LmkModProvider mod_launcher_provider_table;

// False for bytes that are not well-formed UTF-8 (overlong forms, surrogates
// and values past U+10FFFF included).
bool mod_text_is_utf8(const char* text);
