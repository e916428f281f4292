// lumenkit/shader_presets.cpp — the shader preset scan.
#include "lumenkit/shader_presets.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "lumenkit/page_style.h"

namespace fs = std::filesystem;

// Builds the list of shader presets by walking the shader folder, and matches a stored setting
// against a listed file. Each scan empties the list, filters by extension and hidden parts,
// derives a display name from the path inside the folder, and sorts by that name. Problems with
// the folder or a file shorten the list and are not reported.
std::vector<LmkShaderPreset> lmk_shader_presets;

namespace {

bool shader_extension(const fs::path& p) {
  std::string ext = p.extension().string();
  for (char& c : ext) c = (char)tolower((unsigned char)c);
  return ext == ".glsl" || ext == ".glslp";
}

std::string forward(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// A path that does not exist sets ec or compares unequal, so it matches nothing.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

const std::string& lmk_shader_folder() {
  static const std::string folder = lmk_path_from_base("assets/shaders");
  return folder;
}

// A ".." component also begins with a dot and so counts as hidden; the scan relies on this.
bool lmk_path_has_hidden_part(const std::string& path) {
  for (const fs::path& part : fs::path(forward(path))) {
    const std::string s = part.string();
    if (!s.empty() && (s[0] == '_' || s[0] == '.')) return true;
  }
  return false;
}

std::string lmk_shader_display_name(const std::string& relative_path) {
  std::string text = forward(relative_path);
  const u64 slash = text.rfind('/');
  const u64 file_start = slash == std::string::npos ? 0 : slash + 1;
  const u64 dot = text.rfind('.');
  // Only a dot inside the file name starts an extension, so "v1.2/blur" keeps its dot.
  // "crt/crt-lottes.glsl" becomes "Crt Crt Lottes".
  if (dot != std::string::npos && dot > file_start) text.erase(dot);
  for (char& c : text)
    if (c == '-' || c == '_' || c == '/') c = ' ';
  bool after_blank = true;
  for (char& c : text) {
    if (isspace((unsigned char)c)) {
      after_blank = true;
    } else {
      if (after_blank) c = (char)toupper((unsigned char)c);
      after_blank = false;
    }
  }
  return text;
}

void lmk_shader_scan() {
  lmk_shader_presets.clear();
  const fs::path folder(lmk_shader_folder());
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  const fs::path canonical_folder = fs::weakly_canonical(folder, ec);
  if (ec) return;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // A separate error code lets one bad entry be skipped without ending the walk, which stops on
    // ec.
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || entry_ec || !shader_extension(it->path())) continue;
    // Links are resolved here, so one that leads out of the folder gets a relative path starting
    // with ".." and is dropped below.
    const fs::path file = fs::weakly_canonical(it->path(), entry_ec);
    if (entry_ec) continue;
    const std::string relative = file.lexically_relative(canonical_folder).generic_string();
    if (relative.empty() || lmk_path_has_hidden_part(relative)) continue;
    lmk_shader_presets.push_back({lmk_shader_display_name(relative), forward(it->path().generic_string())});
  }
  std::sort(lmk_shader_presets.begin(), lmk_shader_presets.end(),
            [](const LmkShaderPreset& a, const LmkShaderPreset& b) { return a.name < b.name; });
}

bool lmk_shader_path_matches(const std::string& preset_path, const char* stored_text) {
  const std::string stored = lmk_str_or_empty(stored_text);
  if (stored.empty() || preset_path.empty()) return false;
  // The stored text is tried as it stands, then as a path relative to the base folder.
  return same_file(stored, preset_path) || same_file(lmk_path_from_base(stored.c_str()), preset_path);
}
