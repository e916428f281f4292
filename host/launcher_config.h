// host/launcher_config.h — the launcher window's configuration writer: the
// rows its choices set are merged into "config.ini"; every other line stays
// as the user left it, and every other key keeps the value the
// configuration reader gives it (the file's, else the reader's default).
// The host merges its own rows in right after (config_write.h).
#pragma once

#include "host/util.h"

// The rows for the given choices, as configuration text appended to out:
// the [Graphics] picture keys and, when a shader is chosen, OutputMethod and
// Renderer (a preset shows only through OpenGL), and the [Sound] Volume.
//   aspect: 0 4:3, 1 16:9, 2 16:10, 3 stretch (others write 4:3)
//   filter: 0 sharp, 1 smooth, 2 CRT scanlines (the crt-soft preset)
//   shader: may be null; used only when the filter is not 2
void launcher_config_text(UtilBuf* out, int fullscreen, int window_scale, int aspect, int filter, int vsync,
                          int volume, const char* shader);

// Merges those rows into path (null or empty: "config.ini") in one step. A
// file that cannot be written is left as it was, without a message.
void launcher_write_config(const char* path, int fullscreen, int window_scale, int aspect, int filter, int vsync,
                           int volume, const char* shader);

// The preset the CRT scanlines filter selects.
extern const char* const kLauncherCrtShader;
