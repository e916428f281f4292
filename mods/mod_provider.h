// mods/mod_provider.h — the mod system's side of the launcher's provider table.
#pragma once

#include "mods/lmk_provider.h"

// The one table, filled at build time. The entry point hands it out only
// while the mod runtime is initialised.
extern const LmkModProvider mod_launcher_provider_table;
