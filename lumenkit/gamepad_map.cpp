// lumenkit/gamepad_map.cpp — reading and writing the SNES pad layout.
#include "lumenkit/gamepad_map.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lumenkit/lmk_ini.h"

namespace {

// Translates between the pad lines of the config file and arrays of twelve button names, and looks
// up single values in the per-device sections. Both readers load the whole file, cut it into lines
// in place and free it before returning, so results are copied into the caller's buffers. Nothing
// is cached: each call reads the file again. Writing joins the names into one comma-separated
// value and replaces a single key.
const char* const kDefaults[kLmkGamepadMapButtons] = {
    "DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start", "B", "A", "Y", "X", "Lb", "Rb",
};
// Entry i is the config position shown at display position i; the last two, 5 and 4, put Start
// before Select.
constexpr int kDisplayOrder[kLmkGamepadMapButtons] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};

const char* key_for(int player) { return player == 1 ? "ControlsP2" : "Controls"; }

// Splits the data into lines at line feeds.
std::vector<char*> split_lines(char* data) {
  // The pointers lead into data, which is cut up in place, so it must outlive them. A line feed at
  // the very end adds no empty line.
  std::vector<char*> lines;
  for (char* p = data; p && *p;) {
    lines.push_back(p);
    char* nl = strchr(p, '\n');
    if (!nl) break;
    *nl = 0;
    p = nl + 1;
  }
  return lines;
}

}  // namespace

void lmk_gamepadmap_read(int player, char out[kLmkGamepadMapButtons][48]) {
  // Filled in first, so a missing file, section or key leaves the full default layout.
  for (int i = 0; i < kLmkGamepadMapButtons; i++) lmk_copy_text(out[i], 48, kDefaults[i]);
  char* data = lmk_read_text_file(lmk_config_file(), nullptr);
  if (!data) return;
  const char* wanted = key_for(player);
  bool in_section = false;
  for (char* raw : split_lines(data)) {
    char* line = lmk_trim_blanks(raw);
    if (*line == '[') {
      char* end = strchr(line + 1, ']');
      size_t length = end ? (size_t)(end - line - 1) : strlen(line + 1);
      in_section = length == 10 && lmk_span_equals_nocase(line + 1, length, "GamepadMap");
      continue;
    }
    if (!in_section || !*line || *line == '#') continue;
    char* eq = strchr(line, '=');
    if (!eq) continue;
    size_t key_length = (size_t)(eq - line);
    while (key_length > 0 && (line[key_length - 1] == ' ' || line[key_length - 1] == '\t')) key_length--;
    if (!lmk_span_equals_nocase(line, key_length, wanted)) continue;
    char* value = eq + 1;
    if (char* hash = strchr(value, '#')) *hash = 0;
    // Names replace the defaults by position: "X, Y" sets the first two and leaves ten defaults,
    // while an empty field, as in "X,,Y", empties its button.
    for (int i = 0; i < kLmkGamepadMapButtons && value; i++) {
      char* comma = strchr(value, ',');
      if (comma) *comma = 0;
      lmk_copy_text(out[i], 48, lmk_trim_blanks(value));
      value = comma ? comma + 1 : nullptr;
    }
    // The first line with the wanted key decides; later ones are not looked at.
    break;
  }
  free(data);
}

void lmk_gamepadmap_read_ordered(int player, char out[kLmkGamepadMapButtons][48]) {
  char config[kLmkGamepadMapButtons][48];
  lmk_gamepadmap_read(player, config);
  for (int i = 0; i < kLmkGamepadMapButtons; i++) lmk_copy_text(out[i], 48, config[kDisplayOrder[i]]);
}

void lmk_gamepadmap_join(const char* const names[kLmkGamepadMapButtons], char* out, u64 capacity) {
  std::string joined;
  for (int i = 0; i < kLmkGamepadMapButtons; i++) {
    if (i) joined += ", ";
    joined += names[i] ? names[i] : "";
  }
  // Together with the terminator this fills the 768 bytes of lmk_gamepadmap_write exactly. Twelve
  // names of 47 characters need 12 * 47 + 11 * 2 = 586, so names from the read functions are not
  // cut.
  if (joined.size() > 767) joined.resize(767);
  lmk_copy_text(out, capacity, joined.c_str());
}

bool lmk_gamepadmap_write(int player, const char* const names[kLmkGamepadMapButtons]) {
  char joined[768];
  lmk_gamepadmap_join(names, joined, sizeof joined);
  return ini_set_key(lmk_config_file(), "GamepadMap", key_for(player), joined);
}

// Writes the defaults out as a normal line instead of removing the key.
bool lmk_gamepadmap_reset(int player) { return lmk_gamepadmap_write(player, kDefaults); }

int lmk_controller_section_get(const char* guid, const char* key, char* out, u64 capacity) {
  // Cleared before the checks, so out holds an empty string on each path that returns 0.
  if (out && capacity) out[0] = 0;
  if (!guid || !*guid || !key || !*key || !out || !capacity) return 0;
  std::string wanted = std::string("Controller.") + guid;
  char* data = lmk_read_text_file(lmk_config_file(), nullptr);
  if (!data) return 0;
  int result = 0;
  bool in_section = false;
  for (char* raw : split_lines(data)) {
    char* line = lmk_trim_blanks(raw);
    if (!*line || *line == '#' || *line == ';') continue;
    if (*line == '[') {
      char* end = strchr(line + 1, ']');
      size_t length = end ? (size_t)(end - line - 1) : strlen(line + 1);
      in_section = lmk_span_equals_nocase(line + 1, length, wanted.c_str());
      continue;
    }
    if (!in_section) continue;
    char* eq = strchr(line, '=');
    if (!eq) continue;
    *eq = 0;
    if (!lmk_span_equals_nocase(lmk_trim_blanks(line), strlen(lmk_trim_blanks(line)), key)) continue;
    // Unlike the layout reader, this does not cut the value at "#", so a text containing one is
    // kept.
    char* value = lmk_trim_blanks(eq + 1);
    lmk_copy_text(out, capacity, value);
    // A key that is present but empty counts as not set, and the search still ends here.
    result = *value ? 1 : 0;
    break;
  }
  free(data);
  return result;
}

void lmk_pad_name_pretty(const char* name, char* out, u64 capacity) {
  struct Pretty {
    const char* name;
    const char* text;
  };
  static const Pretty kNames[] = {
      {"DpadUp", "D-Pad Up"}, {"DpadDown", "D-Pad Down"}, {"DpadLeft", "D-Pad Left"}, {"DpadRight", "D-Pad Right"},
      {"Back", "Back"},       {"Guide", "Guide"},         {"Start", "Start"},         {"L1", "L1"},
      {"Lb", "L1"},           {"R1", "R1"},               {"Rb", "R1"},               {"L2", "L2"},
      {"R2", "R2"},           {"L3", "L3"},               {"R3", "R3"},
  };
  if (!name || !*name) {
    lmk_copy_text(out, capacity, "(unbound)");
    return;
  }
  for (const Pretty& entry : kNames)
    if (lmk_span_equals_nocase(name, strlen(name), entry.name)) {
      lmk_copy_text(out, capacity, entry.text);
      return;
    }
  // Names outside the table, such as "A" or "X", are shown as they are.
  lmk_copy_text(out, capacity, name);
}
