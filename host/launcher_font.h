// host/launcher_font.h — font files the launcher window may hand to its
// rasteriser. Nothing ships a font, so whatever file stands where the window
// looks is read as untrusted data.
#pragma once

#include <vector>

#include "base/types.h"

// Files above this are refused before they are read.
constexpr long long kLauncherFontMaxBytes = 32ll << 20;

// Reads a TrueType or OpenType font through file_open_read (a FIFO or a
// device is refused, never waited on) and has FreeType open it and load and
// render every glyph it maps in the Latin-1 range, the letters the window
// draws. On success *bytes holds the file; on failure *reason (when given)
// points at a static text saying why.
bool launcher_font_read(const char* path, std::vector<u8>* bytes, const char** reason);

// Tries the files in order and hands the first one launcher_font_read takes
// to use (which may refuse it too, with a reason). Each file that stands
// there but cannot be used is named on standard error with the reason, and
// so is the outcome: the file loaded as the kind ("bold", "regular") of
// font, or that none was found and where it was looked for. The index of
// the file taken, or -1.
using LauncherFontUse = bool (*)(std::vector<u8>* bytes, void* user, const char** reason);
int launcher_font_pick(const char* kind, const char* const* files, int count, LauncherFontUse use, void* user);
