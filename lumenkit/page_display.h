// lumenkit/page_display.h — the DISPLAY section of the video page, its
// shader row and aspect row, the VSync row an enabled mod overrides, and the
// FAST FORWARD block. Each draws one launcher frame's worth of rows.
#pragma once

#include <string>

#include "lumenkit/page_style.h"

void lmk_page_display(LmkLauncher* l, const LmkPageStyle* style);
// label_offset 0 follows the label with the style's label gap.
void lmk_page_shader(LmkLauncher* l, const LmkPageStyle* style, float label_offset);
// True when it drew the overridden VSync row.
bool lmk_page_vsync_override(LmkLauncher* l, const LmkPageStyle* style);
void lmk_page_fast_forward(LmkLauncher* l);
void lmk_page_aspect(LmkLauncher* l, const LmkPageStyle* style);

// The text stored for a listed preset: "assets/shaders/..." for the SNES,
// relative to the working folder otherwise, the listed path when either
// cannot be resolved.
std::string lmk_shader_stored_path(const LmkLauncher* l, const std::string& preset_path);

// The FAST FORWARD speed typed or slid to, in units (clamped to the range,
// halves away from zero); the current speed for a non-finite value.
int lmk_fast_forward_units(const LmkLauncher* l, double speed);
