// mods/mod_store.cpp — scanning the package store, and "state.toml".
//
// The state file is written in a fixed layout of the mods' own small dialect
// and read back line by line with the manifest's line reader, tolerantly:
// [[package]], [[feature]] (with its [feature.values]), [[resource]] and
// [[shared_resource]] blocks; everything else is skipped, so a damaged file
// loses only what cannot be read.
//
// The writer's second mode (write_alternate_selection = 1) writes
// alternate_selection in place of selection: its packages, versions,
// features, enabled flags and option values, in the same layout. The
// resource paths of each of its features are copied over from selection:
// where selection holds the same package and feature, that entry's whole
// resource map replaces the feature's own (an id that selection lacks is not
// kept); a feature that selection does not hold keeps its own paths. Shared
// resources are written from shared_resources in both modes. The copy is
// made for the file only: neither map is changed by a write.
#include "mods/mod_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "base/file_atomic.h"
#include "base/file_open.h"

namespace fs = std::filesystem;

const char* const kModEngineOwnedId = "vantor.diagnostics.coverage";
const char* const kModEngineOwnedFeature = "capture";
const char* const kModEngineOwnedRefusal =
    "Coverage Capture is an engine-owned mod; it cannot be replaced by a package.";

ModManifest mod_engine_owned_manifest(const ModRuntime& runtime) {
  ModManifest m;
  m.engine_owned = 1;
  m.id = kModEngineOwnedId;
  m.version = "1.0.0";
  m.name = "Developer diagnostics";
  m.author = "vantor";
  m.description = "Local diagnostics shared by every SNES game.";
  m.targets.push_back({runtime.game_id, runtime.rom_sha256});
  ModFeature f;
  f.id = kModEngineOwnedFeature;
  f.name = "Coverage Capture";
  f.group = "Developer";
  f.description =
      "Record interpreted code and AOT candidates to local files. Checkpoints are saved automatically during play "
      "and on exit.";
  m.features.push_back(f);
  return m;
}

// ---- scan ------------------------------------------------------------------

// Walks one folder's sub-folders; false with the system's text when the
// folder cannot be opened. Errors while stepping raise (the entry points
// catch them).
template <typename Visit>
static bool each_subfolder(const fs::path& dir, std::string* error, Visit visit) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (error) *error = "cannot scan mods directory: " + ec.message();
    return false;
  }
  for (const fs::directory_entry& entry : it) {
    if (!entry.is_directory()) continue;
    if (!visit(entry.path())) return false;
  }
  return true;
}

bool mod_scan_packages(ModRuntime& runtime, std::string* error) {
  runtime.packages.clear();
  fs::path root = runtime.mods_dir / "packages";
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) {
    if (error) *error = "cannot create mods directory: " + ec.message();
    return false;
  }
  bool ok = each_subfolder(root, error, [&](const fs::path& id_dir) {
    return each_subfolder(id_dir, error, [&](const fs::path& version_dir) {
      fs::path manifest_path = version_dir / "manifest.toml";
      if (!fs::is_regular_file(manifest_path)) return true;  // not a package version
      ModManifest m;
      if (!mod_manifest_parse(manifest_path, &m, error)) return false;
      if (id_dir.filename().string() != m.id || version_dir.filename().string() != m.version) {
        if (error) *error = "package directory does not match manifest: " + manifest_path.string();
        return false;
      }
      if (m.id == kModEngineOwnedId) {
        if (error) *error = kModEngineOwnedRefusal;
        return false;
      }
      m.package_dir = version_dir;
      std::string version = m.version;
      runtime.packages[m.id][version] = std::move(m);
      return true;
    });
  });
  if (!ok) return false;
  runtime.packages[kModEngineOwnedId]["1.0.0"] = mod_engine_owned_manifest(runtime);
  return true;
}

const ModManifest* mod_selected_manifest(const ModRuntime& runtime, const std::string& package_id) {
  auto pkg = runtime.packages.find(package_id);
  if (pkg == runtime.packages.end() || pkg->second.empty()) return nullptr;
  auto sel = runtime.selection.find(package_id);
  if (sel != runtime.selection.end() && !sel->second.version.empty()) {
    auto version = pkg->second.find(sel->second.version);
    if (version != pkg->second.end()) return &version->second;
  }
  return &pkg->second.rbegin()->second;
}

ModPackageSelection& mod_package_state(ModRuntime& runtime, const ModManifest& manifest) {
  ModPackageSelection& entry = runtime.selection[manifest.id];
  if (entry.version.empty()) entry.version = manifest.version;
  return entry;
}

// ---- writing ---------------------------------------------------------------

std::string mod_toml_quote(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    switch (ch) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += ch;  // other control bytes as they are: the reader takes them back unchanged
    }
  }
  out += '"';
  return out;
}

std::string mod_state_strip_comment(const std::string& line) { return mod_toml_strip_comment(line); }

using ModSelectionMap = std::map<std::string, ModPackageSelection>;

static std::string state_text(const ModRuntime& runtime, const ModSelectionMap& selection) {
  const auto Q = mod_toml_quote;
  std::string t = "format_version = 1\n";
  for (const auto& [key, path] : runtime.shared_resources)
    t += "\n[[shared_resource]]\nid = " + Q(key) + "\npath = " + Q(path) + "\n";
  for (const auto& [id, pkg] : selection)
    t += "\n[[package]]\nid = " + Q(id) + "\nversion = " + Q(pkg.version) + "\n";
  for (const auto& [id, pkg] : selection) {
    for (const auto& [fid, f] : pkg.features) {
      t += "\n[[feature]]\npackage_id = " + Q(id) + "\nid = " + Q(fid) + "\nenabled = " +
           (f.enabled ? "true" : "false") + "\n";
      if (!f.values.empty()) {
        t += "\n[feature.values]\n";
        for (const auto& [option, value] : f.values) t += option + " = " + Q(value) + "\n";
      }
      for (const auto& [rid, path] : f.resources) {
        if (path.empty()) continue;
        t += "\n[[resource]]\npackage_id = " + Q(id) + "\nfeature_id = " + Q(fid) + "\nid = " + Q(rid) +
             "\npath = " + Q(path) + "\n";
      }
    }
  }
  return t;
}

// The alternate selection with each feature's resource paths taken from the
// same feature of selection, where selection holds it.
static ModSelectionMap alternate_with_resources(const ModRuntime& runtime) {
  ModSelectionMap out = runtime.alternate_selection;
  for (auto& [id, pkg] : out) {
    auto from = runtime.selection.find(id);
    if (from == runtime.selection.end()) continue;
    for (auto& [fid, f] : pkg.features) {
      auto feature = from->second.features.find(fid);
      if (feature != from->second.features.end()) f.resources = feature->second.resources;
    }
  }
  return out;
}

bool mod_state_write(ModRuntime& runtime, std::string* error) {
  std::error_code ec;
  fs::create_directories(runtime.mods_dir, ec);  // a failure shows when the file is opened
  std::string text = runtime.write_alternate_selection
                         ? state_text(runtime, alternate_with_resources(runtime))
                         : state_text(runtime, runtime.selection);
  std::string target = (runtime.mods_dir / "state.toml").string();
  // The new file is synced and renamed over the old one in one step, so a
  // failure or a crash leaves the previous selection in place.
  errno = 0;
  FilePublish result = file_publish(target.c_str(), text.data(), text.size(), false);
  int saved = errno;
  const char* message = nullptr;
  switch (result) {
    case FilePublish::ok: return true;
    case FilePublish::open_failed: message = "cannot write mod state"; break;
    case FilePublish::write_failed:
    case FilePublish::rotate_failed: message = "cannot finish writing mod state"; break;
    case FilePublish::rename_failed:
      if (error) *error = std::string("cannot publish mod state: ") + strerror(saved);
      return false;
  }
  if (error) *error = message;
  return false;
}

// ---- reading ---------------------------------------------------------------

namespace {

enum class Block { none, shared, package, feature, values, resource };

// Reads the file in the writer's layout and never fails on what it holds:
// lines it does not know, and values that do not parse, are skipped.
class StateReader {
 public:
  explicit StateReader(ModRuntime& rt) : rt_(rt) {}

  void line(const ModTextLine& line) {
    const std::string& t = line.text;
    if (t == "[[shared_resource]]") {
      block_ = Block::shared;
      key_.clear();
      return;
    }
    if (t == "[[package]]" || t == "[[feature]]" || t == "[[resource]]") {
      block_ = t == "[[package]]" ? Block::package : t == "[[feature]]" ? Block::feature : Block::resource;
      package_.clear();
      feature_.clear();
      key_.clear();
      return;
    }
    if (t == "[feature.values]") {
      block_ = Block::values;  // for the [[feature]] before it
      return;
    }
    if (line.kind == ModTextLine::entry) entry(line.name, line.value);
  }

 private:
  ModPackageSelection& package_entry() { return rt_.selection[package_]; }
  ModFeatureSelection& feature_entry() { return rt_.selection[package_].features[feature_]; }

  void entry(const std::string& key, const std::string& value) {
    std::string s;
    u8 b = 0;
    bool text = mod_toml_parse_string(value, &s);
    switch (block_) {
      case Block::none: break;
      case Block::shared:
        if (key == "id" && text) key_ = s;
        if (key == "path" && text && !key_.empty()) rt_.shared_resources[key_] = s;
        break;
      case Block::package:
        if (key == "id" && text) {
          package_ = s;
          package_entry();
        }
        if (key == "version" && text && !package_.empty()) package_entry().version = s;
        break;
      case Block::feature:
        if (key == "package_id" && text) {
          package_ = s;
          package_entry();
        }
        if (key == "id" && text) {
          feature_ = s;
          if (!package_.empty()) feature_entry();
        }
        if (key == "enabled" && mod_toml_parse_bool(value, &b) && !package_.empty() && !feature_.empty()) {
          feature_entry().enabled = b;
          feature_entry().explicit_choice = 1;
        }
        break;
      case Block::values:
        if (text && !package_.empty() && !feature_.empty()) feature_entry().values[key] = s;
        break;
      case Block::resource:
        if (key == "package_id" && text) {
          package_ = s;
          package_entry();
        }
        if (key == "feature_id" && text) {
          feature_ = s;
          if (!package_.empty()) feature_entry();
        }
        if (key == "id" && text) resource_id(s);
        if (key == "path" && text && !package_.empty() && !feature_.empty() && !key_.empty())
          feature_entry().resources[key_] = s;
        break;
    }
  }

  // A block without feature_id belongs to the first feature of the selected
  // manifest that declares the resource; with none the block is dropped.
  void resource_id(const std::string& id) {
    key_ = id;
    if (!package_.empty() && feature_.empty()) {
      if (const ModManifest* m = mod_selected_manifest(rt_, package_)) {
        for (const ModFeature& f : m->features) {
          if (mod_manifest_find_resource(*m, f.id, id)) {
            feature_ = f.id;
            feature_entry();
            break;
          }
        }
      }
    }
    if (!package_.empty() && !feature_.empty()) feature_entry().resources[key_];
  }

  ModRuntime& rt_;
  Block block_ = Block::none;
  std::string package_, feature_, key_;
};

}  // namespace

bool mod_state_read(ModRuntime& runtime, std::string* error) {
  runtime.selection.clear();
  runtime.shared_resources.clear();
  fs::path path = runtime.mods_dir / "state.toml";
  if (!fs::exists(path)) return true;  // raises when existence cannot be told
  // A folder or a FIFO is refused rather than waited on.
  FILE* f = file_open_read(path.c_str());
  if (!f) {
    if (error) *error = "cannot read mod state";
    return false;
  }
  ModTextReader lines(f, ModTextMode::tolerant);
  StateReader reader(runtime);
  ModTextLine line;
  while (lines.next(&line)) reader.line(line);
  fclose(f);
  return true;
}
