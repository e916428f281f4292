// host/launcher_bridge.h — hands the launcher window its two records and
// takes its edited settings back into Config and "config.ini".
#pragma once

#include "lumenkit/launcher_info.h"

// Fills both records from Config, the descriptor and the start-up state.
void launcher_settings_build(LmkSettings* settings, LmkGameInfo* info, const char* config_path, bool in_game);
// Copies the edited settings into Config, merges them into the file and
// re-reads its key and pad bindings.
void launcher_settings_apply(const LmkSettings* settings, const char* config_path);

// The launcher's three labels used when a title asks for an aspect choice
// without labels of its own; they stand for DisplayAspect 0, 1 and 3.
constexpr int kGenericAspectCount = 3;
extern const char* const kGenericAspectLabels[kGenericAspectCount];
int launcher_generic_aspect_choice(int display_aspect);
int launcher_generic_display_aspect(int choice);
