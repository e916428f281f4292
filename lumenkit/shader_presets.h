// lumenkit/shader_presets.h — the shader presets found under the
// executable's "assets/shaders" folder.
#pragma once

#include <string>
#include <vector>

struct LmkShaderPreset {
  std::string name;  // display name
  std::string path;  // full path, forward slashes
};

// Rebuilt by each scan, kept until the next one.
extern std::vector<LmkShaderPreset> lmk_shader_presets;

// Lists every ".glsl" and ".glslp" file below the shader folder, skipping
// hidden parts, sorted by display name. Never reports an error.
void lmk_shader_scan();
// The shader folder, resolved on the first call and kept.
const std::string& lmk_shader_folder();
std::string lmk_shader_display_name(const std::string& relative_path);
// Some component begins with "_" or ".".
bool lmk_path_has_hidden_part(const std::string& path);
// The listed preset and the stored setting name the same file.
bool lmk_shader_path_matches(const std::string& preset_path, const char* stored_text);
