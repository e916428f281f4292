// host/launcher_config.cpp — the launcher's fixed configuration template.
#include "host/launcher_config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

const char* aspect_text(int aspect) {
  static const char* const names[4] = {"4:3", "16:9", "16:10", "1:1"};
  return aspect >= 0 && aspect < 4 ? names[aspect] : names[0];
}

}  // namespace

void launcher_config_text(UtilBuf* out, int fullscreen, int window_scale, int aspect, int filter, int vsync,
                          int volume, const char* shader) {
  put(out,
      "[General]\n"
      "Autosave = 0\n"
      "DisableFrameDelay = 0\n"
      "SkipLauncher = 0\n"
      "RunAhead = 0\n"
      "\n"
      "[Graphics]\n");
  put_text(out, "DisplayAspect", aspect_text(aspect));
  put_int(out, "Widescreen", aspect == 1 || aspect == 2 ? 1 : 0);
  put_int(out, "IgnoreAspectRatio", aspect == 3 ? 1 : 0);
  put_int(out, "Fullscreen", fullscreen ? 1 : 0);
  put_int(out, "WindowScale", window_scale);
  put(out, "NewRenderer = 0\n");
  put_int(out, "LinearFiltering", filter == 1 ? 1 : 0);
  put_text(out, "Shader", filter == 2 ? kLauncherCrtShader : shader ? shader : "");
  put(out,
      "NoSpriteLimits = 1\n"
      "OutputMethod = OpenGL\n"
      "FrameBlend = 0\n");
  put_int(out, "VSync", vsync ? 1 : 0);
  put(out,
      "Renderer = opengl\n"
      "\n"
      "[Sound]\n"
      "EnableAudio = 1\n");
  put_int(out, "Volume", volume);
  put(out,
      "AudioFreq = 48000\n"
      "AudioChannels = 2\n"
      "AudioSamples = 2048\n"
      "\n"
      "[KeyMap]\n"
      "Fullscreen = Alt+Return\n"
      "Turbo = Tab\n"
      "Reset = Ctrl+r\n"
      "Pause = Shift+p\n"
      "ToggleWidescreen = Alt+w\n"
      "SaveStateMenu = F11\n"
      "Rewind = F12\n"
      "\n"
      "[GamepadMap]\n"
      "EnableGamepad1 = true\n"
      "EnableGamepad2 = false\n"
      "Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n");
}

namespace {

// The keys the window's choices set. Every other line of the file (the
// user's comments, key bindings, other sections) is left as it is.
const char* const kLauncherKeys[][2] = {
    {"Graphics", "DisplayAspect"}, {"Graphics", "Widescreen"},      {"Graphics", "IgnoreAspectRatio"},
    {"Graphics", "Fullscreen"},    {"Graphics", "WindowScale"},     {"Graphics", "LinearFiltering"},
    {"Graphics", "Shader"},        {"Graphics", "VSync"},           {"Sound", "Volume"},
};
constexpr int kLauncherKeyCount = (int)(sizeof kLauncherKeys / sizeof kLauncherKeys[0]);
constexpr int kMaxLauncherRows = kLauncherKeyCount + 2;

bool launcher_owns(const char* section, const char* key, bool shader_chosen) {
  for (const auto& k : kLauncherKeys)
    if (strcmp(k[0], section) == 0 && strcmp(k[1], key) == 0) return true;
  // A shader preset shows only through the OpenGL output, which the
  // renderer choice selects.
  return shader_chosen && strcmp(section, "Graphics") == 0 &&
         (strcmp(key, "OutputMethod") == 0 || strcmp(key, "Renderer") == 0);
}

}  // namespace

void launcher_write_config(const char* path, int fullscreen, int window_scale, int aspect, int filter, int vsync,
                           int volume, const char* shader) {
  UtilBuf out = {};
  launcher_config_text(&out, fullscreen, window_scale, aspect, filter, vsync, volume, shader);
  const char nul = 0;
  util_buf_append(&out, &nul, 1);
  // The owned keys' lines of the template, with the template's values.
  const bool shader_chosen = filter == 2 || (shader && *shader);
  ConfigRow rows[kMaxLauncherRows];
  int count = 0;
  const char* section = "";
  char* text = reinterpret_cast<char*>(out.data);
  for (char* line = text; line;) {
    char* end = strchr(line, '\n');
    if (end) *end = 0;
    char* eq = strstr(line, " = ");
    if (line[0] == '[') {
      if (char* close = strchr(line, ']')) *close = 0;
      section = line + 1;
    } else if (eq) {
      *eq = 0;
      if (launcher_owns(section, line, shader_chosen) && count < kMaxLauncherRows)
        rows[count++] = {section, line, eq + 3};
    }
    line = end ? end + 1 : nullptr;
  }
  config_write_rows(path, rows, count);
  free(out.data);
}
