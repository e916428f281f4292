// host/launcher_config.cpp — the rows the launcher window's choices set in
// "config.ini".
#include "host/launcher_config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/config.h"
#include "host/config_write.h"

const char* const kLauncherCrtShader = "assets/shaders/crt-soft.glslp";

namespace {

void put(UtilBuf* out, const char* text) { util_buf_append(out, text, strlen(text)); }

void put_int(UtilBuf* out, const char* key, int value) {
  char line[64];
  snprintf(line, sizeof line, "%s = %d\n", key, value);
  put(out, line);
}

void put_text(UtilBuf* out, const char* key, const char* value) {
  put(out, key);
  put(out, " = ");
  put(out, value);
  put(out, "\n");
}

// Stretch (3) is written as "1:1", which launcher_apply_config_line reads back as 3. A value
// outside 0 to 3 falls back to the first name, so the index stays inside the table.
const char* aspect_text(int aspect) {
  static const char* const names[4] = {"4:3", "16:9", "16:10", "1:1"};
  return aspect >= 0 && aspect < 4 ? names[aspect] : names[0];
}

}  // namespace

void launcher_config_text(UtilBuf* out, int fullscreen, int window_scale, int aspect, int filter, int vsync,
                          int volume, const char* shader) {
  put(out, "[Graphics]\n");
  put_text(out, "DisplayAspect", aspect_text(aspect));
  // This row and the next are derived from aspect, so the three cannot disagree: 16:10 (2) gives
  // Widescreen 1 and IgnoreAspectRatio 0, stretch (3) gives 0 and 1.
  put_int(out, "Widescreen", aspect == 1 || aspect == 2 ? 1 : 0);
  put_int(out, "IgnoreAspectRatio", aspect == 3 ? 1 : 0);
  put_int(out, "Fullscreen", fullscreen ? 1 : 0);
  put_int(out, "WindowScale", config_window_scale_limited(window_scale));
  put_int(out, "LinearFiltering", filter == 1 ? 1 : 0);
  // With no preset the Shader row is still written, with an empty value, so the merge replaces a
  // preset named there earlier.
  const char* preset = filter == 2 ? kLauncherCrtShader : shader ? shader : "";
  put_text(out, "Shader", preset);
  put_int(out, "VSync", vsync ? 1 : 0);
  // A shader preset shows only through the OpenGL output, which the
  // renderer choice selects.
  if (*preset) put(out, "OutputMethod = OpenGL\nRenderer = opengl\n");
  put(out, "\n[Sound]\n");
  put_int(out, "Volume", volume);
}

namespace {

// The text holds at most eleven rows: ten under [Graphics] when a preset is set, and Volume.
constexpr int kMaxLauncherRows = 12;

}  // namespace

void launcher_write_config(const char* path, int fullscreen, int window_scale, int aspect, int filter, int vsync,
                           int volume, const char* shader) {
  UtilBuf out = {};
  launcher_config_text(&out, fullscreen, window_scale, aspect, filter, vsync, volume, shader);
  // The appended text has no terminator of its own, and the strchr and strstr calls below need
  // one.
  const char nul = 0;
  util_buf_append(&out, &nul, 1);
  ConfigRow rows[kMaxLauncherRows];
  int count = 0;
  const char* section = "";
  char* text = reinterpret_cast<char*>(out.data);
  // Cuts the text in place: newline, "]" and " = " become terminators, and the rows point into the
  // buffer. It must therefore be freed after config_write_rows, not before.
  for (char* line = text; line;) {
    char* end = strchr(line, '\n');
    if (end) *end = 0;
    char* eq = strstr(line, " = ");
    if (line[0] == '[') {
      if (char* close = strchr(line, ']')) *close = 0;
      section = line + 1;
    } else if (eq && count < kMaxLauncherRows) {
      *eq = 0;
      rows[count++] = {section, line, eq + 3};
    }
    line = end ? end + 1 : nullptr;
  }
  config_write_rows(path, rows, count);
  free(out.data);
}
