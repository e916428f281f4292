// host/config_default.cpp — the text a missing "config.ini" is generated from.
#include <cstring>
#include <string>

#include "host/config.h"
#include "host/config_internal.h"

namespace {

// Supplies the configuration text used when there is no file to read. A text set by the descriptor
// comes first, then the built-in one, or a variant of it for the alternate layout. That variant is
// cut and joined from the built-in text by searching for two of its lines, so rewording
// "SaveStateMenu = F11" or the "Load =" line here would quietly turn the variant off.
const char kDefaultConfig[] =
    "[General]\n"
    "# Automatically save state on quit and reload on start\n"
    "Autosave = 0\n"
    "\n"
    "# Disable the SDL_Delay that happens each frame (slightly better\n"
    "# perf if your display is set to exactly 60hz)\n"
    "DisableFrameDelay = 0\n"
    "\n"
    "[Graphics]\n"
    "# Window size (Auto or WidthxHeight)\n"
    "WindowSize = Auto\n"
    "\n"
    "# Fullscreen mode (0=windowed, 1=desktop fullscreen, 2=fullscreen w/mode change)\n"
    "Fullscreen = 0\n"
    "\n"
    "# Window scale (1=100%, 2=200%, 3=300%, etc.)\n"
    "WindowScale = 3\n"
    "\n"
    "# Use the optimized SNES PPU implementation\n"
    "NewRenderer = 1\n"
    "\n"
    "# Don't keep the aspect ratio\n"
    "IgnoreAspectRatio = 0\n"
    "\n"
    "# Remove the sprite limits per scan line\n"
    "NoSpriteLimits = 1\n"
    "\n"
    "[Sound]\n"
    "EnableAudio = 1\n"
    "\n"
    "# 0..100; VolumeUp / VolumeDown move it in 5% steps and show a bar.\n"
    "Volume = 100\n"
    "\n"
    "AudioFreq = 32000\n"
    "AudioChannels = 2\n"
    "AudioSamples = 2048\n"
    "\n"
    "[KeyMap]\n"
    "# This section is for system-level shortcuts (save/load state,\n"
    "# fullscreen, pause, etc.). The 12 SNES controller buttons live\n"
    "# in keybinds.ini next to the executable.\n"
    "Fullscreen = Alt+Return\n"
    "Reset = Ctrl+r\n"
    "Pause = Shift+p\n"
    "PauseDimmed = p\n"
    "Turbo = Tab\n"
    "WindowBigger = Ctrl+Up\n"
    "WindowSmaller = Ctrl+Down\n"
    "VolumeUp = Keypad +\n"
    "VolumeDown = Keypad -\n"
    "DisplayPerf = f\n"
    "ToggleRenderer = r\n"
    "SaveStateMenu = F11\n"
    "Rewind = F12\n"
    "\n"
    "Load =      F1,     F2,     F3,     F4,     F5,     F6,     F7,     F8,     F9,     F10\n"
    "Save = Shift+F1,Shift+F2,Shift+F3,Shift+F4,Shift+F5,Shift+F6,Shift+F7,Shift+F8,Shift+F9,Shift+F10\n"
    "\n"
    "[GamepadMap]\n"
    "# Enable each player's gamepad slot. SDL_GameController-compatible\n"
    "# controllers (Xbox, PlayStation, Switch Pro, etc.) auto-detect\n"
    "# when plugged in. Set to false to force keyboard-only.\n"
    "EnableGamepad1 = true\n"
    "EnableGamepad2 = true\n"
    "\n"
    "# Default Xbox-layout mapping. Order matches kKeys_Controls:\n"
    "#   Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R\n"
    "# Edit + restart to rebind. Shoulder = L1/Lb (top), trigger = L2.\n"
    "Controls =   DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n"
    "ControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n";

// The alternate layout moves the overlays to F7/F8 and the 7th and 8th load
// slots to F11/F12: everything before "SaveStateMenu = F11", the three new
// lines, then everything after the "Load =" line that follows.
std::string alternate_text() {
  std::string text = kDefaultConfig;
  // Each search starts where the previous one matched, so "Load =" is the one after the menu line.
  // A failed search passes npos on and the next fails too; the check below then returns the text
  // unchanged.
  size_t menu = text.find("SaveStateMenu = F11\n");
  size_t load = text.find("Load =", menu);
  size_t after = text.find('\n', load);
  if (menu == std::string::npos || load == std::string::npos || after == std::string::npos) return text;
  // The cut removes the old SaveStateMenu, Rewind and Load lines and the blank line between them.
  // The new lines end in their own newline, hence the + 1 that skips the old one. The 7th and 8th
  // fields become F11 and F12, matching default_keys_for in config_bindings.cpp.
  return text.substr(0, menu) + "SaveStateMenu = F7\nRewind = F8\nLoad = F1,F2,F3,F4,F5,F6,F11,F12,F9,F10\n" +
         text.substr(after + 1);
}

}  // namespace

const char* config_default_text() {
  if (g_config_reader.default_text) return g_config_reader.default_text;
  if (!g_config_reader.alternate_layout) return kDefaultConfig;
  // Built on the first call that needs it and kept for the process, so the returned pointer stays
  // valid and callers must not free it.
  static const std::string alternate = alternate_text();
  return alternate.c_str();
}
