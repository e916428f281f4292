// lumenkit/n64_input.cpp — N64 input.cfg.
#include "lumenkit/n64_input.h"

#include <SDL3/SDL_keyboard.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lumenkit/lmk_ini.h"

namespace {

// Keeps one in-memory table of bindings, two slots for each input of each device, and moves it
// between input.cfg and the callers. The getter and the reset load the file on first use, and the
// reset then writes the whole table back. Reading starts from the built-in defaults and lays the
// file's lines over them. A file that exists but could not be read sets a flag that blocks
// writing, so its contents stay as they are. The label function stands apart: it turns a kind and
// a code into display text without touching the table.
struct N64Binding {
  i32 kind;
  i32 code;
};

// The index is the device number. The reader compares against the same two words as literals, so a
// change here has to be made there too.
const char* const kDevices[kLmkN64Devices] = {"kb", "pad"};
const char* const kInputs[kLmkN64Inputs] = {
    "A", "B", "Z", "START", "DPAD_UP", "DPAD_DOWN", "DPAD_LEFT", "DPAD_RIGHT", "L",
    "R", "C_UP", "C_DOWN", "C_LEFT", "C_RIGHT", "STICK_UP", "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT",
};
// Entry i is the file word for kind i + 1, so the order must follow the binding kinds in the
// header: "axis+" sits at index 2 and is kind 3.
const char* const kFields[] = {"key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};

constexpr N64Binding kNone = {kN64None, -1};
// Indexed by device, then input in the order of kInputs, then slot. Each pair is a kind and a
// code: the pad's Z has {3, 4} and {3, 5}, the plus side of axes 4 and 5, which the label function
// shows as LT and RT.
constexpr N64Binding kDefaults[kLmkN64Devices][kLmkN64Inputs][2] = {
    {
        {{1, 27}, kNone}, {{1, 29}, kNone}, {{1, 225}, {1, 44}}, {{1, 40}, {1, 88}},
        {{1, 82}, kNone}, {{1, 81}, kNone}, {{1, 80}, kNone}, {{1, 79}, kNone},
        {{1, 20}, kNone}, {{1, 8}, kNone}, {{1, 12}, kNone}, {{1, 14}, kNone},
        {{1, 13}, kNone}, {{1, 15}, kNone}, {{1, 26}, kNone}, {{1, 22}, kNone},
        {{1, 4}, kNone}, {{1, 7}, kNone},
    },
    {
        {{2, 0}, kNone}, {{2, 1}, kNone}, {{3, 4}, {3, 5}}, {{2, 6}, kNone},
        {{2, 11}, kNone}, {{2, 12}, kNone}, {{2, 13}, kNone}, {{2, 14}, kNone},
        {{2, 9}, kNone}, {{2, 10}, kNone}, {{4, 3}, kNone}, {{3, 3}, kNone},
        {{4, 2}, kNone}, {{3, 2}, kNone}, {{4, 1}, kNone}, {{3, 1}, kNone},
        {{4, 0}, kNone}, {{3, 0}, kNone},
    },
};

struct N64Table {
  N64Binding slots[kLmkN64Devices][kLmkN64Inputs][2];
  bool loaded;
  bool unreadable;  // the file exists but could not be read: never written over
};
N64Table g_n64;

// The path matters for the first load alone; after that the table answers for whatever path is
// passed. The flag is set even when the file was missing or unreadable, so the defaults then stand
// without another try.
void ensure_loaded(const char* path) {
  if (g_n64.loaded) return;
  lmk_n64_input_cfg_read(path);
  g_n64.loaded = true;
}

const char* cfg_path(const char* path) { return path && *path ? path : "input.cfg"; }

}  // namespace

// Zeroing also clears the loaded and unreadable flags, so the next getter or reset reads the file
// afresh.
void lmk_n64_input_unload() { memset(&g_n64, 0, sizeof g_n64); }

// The word before the colon picks the kind and the number after it the code: "axis-:3" gives kind
// 4, code 3. Text after the digits is ignored, but a field with no digits is refused.
bool lmk_n64_parse_field(const char* field, i32* out_kind, i32* out_code) {
  if (!field) return false;
  const char* colon = strchr(field, ':');
  if (!colon) return false;
  std::string name(field, (size_t)(colon - field));
  for (int i = 0; i < 7; i++) {
    if (name != kFields[i]) continue;
    char* end = nullptr;
    long value = strtol(colon + 1, &end, 10);
    if (end == colon + 1) return false;
    *out_kind = i + 1;
    *out_code = (i32)value;
    return true;
  }
  return false;
}

void lmk_n64_input_cfg_read(const char* path) {
  // The defaults go in before the file is opened, so a failed open or a skipped line leaves usable
  // bindings behind.
  memcpy(g_n64.slots, kDefaults, sizeof kDefaults);
  FILE* f = lmk_open_read(cfg_path(path), kLmkTextFileMax);
  // A missing file is a normal first start and may be created later; any other failure to open
  // blocks the writer.
  g_n64.unreadable = !f && errno != ENOENT;
  if (!f) return;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, f)) {
    size_t n = strlen(buffer);
    while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r')) n--;
    buffer[n] = 0;
    if (!buffer[0] || buffer[0] == '#') continue;
    char* eq = strchr(buffer, '=');
    if (!eq) continue;
    *eq = 0;
    // The first and last dots split the left side: "kb.Z.1=key:44" gives device 0, input 2, slot 1
    // and the binding {1, 44}. With fewer than two dots there is no input name, and the line is
    // skipped.
    char* first_dot = strchr(buffer, '.');
    char* last_dot = strrchr(buffer, '.');
    if (!first_dot || first_dot == last_dot) continue;
    std::string device_name(buffer, (size_t)(first_dot - buffer));
    std::string input_name(first_dot + 1, (size_t)(last_dot - first_dot - 1));
    int device = device_name == "kb" ? 0 : device_name == "pad" ? 1 : -1;
    int input = -1;
    for (int i = 0; i < kLmkN64Inputs && input < 0; i++)
      if (input_name == kInputs[i]) input = i;
    char* end = nullptr;
    long slot = strtol(last_dot + 1, &end, 10);
    if (device < 0 || input < 0 || end == last_dot + 1 || (slot != 0 && slot != 1)) continue;
    N64Binding binding = kNone;
    const char* field = eq + 1;
    // The word "none" stores the empty binding, while a field that does not parse leaves the
    // slot's earlier value alone.
    if (strcmp(field, "none") != 0 && !lmk_n64_parse_field(field, &binding.kind, &binding.code)) continue;
    g_n64.slots[device][input][slot] = binding;
    // The writer leaves empty slots out, so a slot 0 line alone means no
    // second binding.
    if (slot == 0) g_n64.slots[device][input][1] = kNone;
  }
  fclose(f);
}

// Writes the table as it stands and loads nothing itself, so it must be filled first: a zeroed
// table holds kind 0 throughout and would yield just the comment lines.
bool lmk_n64_input_cfg_write(const char* path) {
  if (g_n64.unreadable) {
    fprintf(stderr, "launcher: not writing %s: it could not be read\n", cfg_path(path));
    return false;
  }
  std::string text =
      "# N64 input bindings, one per line: <device>.<input>.<slot>=<field>\n"
      "# device: kb (keyboard) or pad (the controller layout shared by all gamepads)\n"
      "# field: key:<scancode>, button:<n>, axis+:<n>, axis-:<n> or none\n"
      "# slot: 0 or 1 (two bindings per input)\n";
  for (int device = 0; device < kLmkN64Devices; device++)
    for (int input = 0; input < kLmkN64Inputs; input++)
      for (int slot = 0; slot < 2; slot++) {
        N64Binding b = g_n64.slots[device][input][slot];
        if (b.kind == kN64None) continue;
        char field[32];
        if (b.kind >= 1 && b.kind <= 7)
          snprintf(field, sizeof field, "%s:%d", kFields[b.kind - 1], b.code);
        else
          snprintf(field, sizeof field, "none");
        lmk_appendf(&text, "%s.%s.%d=%s\n", kDevices[device], kInputs[input], slot, field);
      }
  return lmk_publish(cfg_path(path), text);
}

void lmk_n64_input_get(const char* path, int device, int input, int slot, i32* out_kind, i32* out_code) {
  ensure_loaded(path);
  N64Binding b = kNone;
  if (device >= 0 && device < kLmkN64Devices && input >= 0 && input < kLmkN64Inputs && slot >= 0 && slot < 2)
    b = g_n64.slots[device][input][slot];
  if (out_kind) *out_kind = b.kind;
  if (out_code) *out_code = b.code;
}

bool lmk_n64_input_reset(const char* path, int device) {
  ensure_loaded(path);
  if (device < 0 || device >= kLmkN64Devices) return false;
  // Copies one device's block of defaults; the other device keeps its bindings, and both go into
  // the file.
  memcpy(g_n64.slots[device], kDefaults[device], sizeof kDefaults[device]);
  return lmk_n64_input_cfg_write(path);
}

void lmk_n64_input_label(i32 kind, i32 code, char* out, u64 capacity) {
  static const char* const kButtons[] = {"A",     "B",     "X",  "Y",  "Back",     "Guide",      "Start",     "L3",
                                         "R3",    "LB",    "RB", "D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right"};
  static const char* const kPlus[] = {"L-Stick Right", "L-Stick Down", "R-Stick Right", "R-Stick Down", "LT", "RT"};
  static const char* const kMinus[] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
  char text[64];
  switch (kind) {
    case kN64Key: {
      // Code 0 is SDL's unknown scancode. It, codes outside SDL's range and keys without a name
      // all fall back to a numbered text such as "Key 300".
      const char* name = code > 0 && code < SDL_SCANCODE_COUNT ? SDL_GetScancodeName((SDL_Scancode)code) : "";
      if (name && *name) snprintf(text, sizeof text, "%s", name);
      else snprintf(text, sizeof text, "Key %d", code);
      break;
    }
    // The tables follow SDL's gamepad button and axis numbering, and the bounds 15 and 6 are their
    // lengths; change them together.
    case kN64Button: snprintf(text, sizeof text, "%s", code >= 0 && code < 15 ? kButtons[code] : "Button"); break;
    case kN64AxisPlus: snprintf(text, sizeof text, "%s", code >= 0 && code < 6 ? kPlus[code] : "Axis+"); break;
    case kN64AxisMinus: snprintf(text, sizeof text, "%s", code >= 0 && code < 6 ? kMinus[code] : "Axis-"); break;
    case kN64JoyButton: snprintf(text, sizeof text, "Btn %d", code); break;
    case kN64JoyAxisPlus: snprintf(text, sizeof text, "Axis %d+", code); break;
    case kN64JoyAxisMinus: snprintf(text, sizeof text, "Axis %d-", code); break;
    default: snprintf(text, sizeof text, "\u2014"); break;
  }
  lmk_copy_text(out, capacity, text);
}
