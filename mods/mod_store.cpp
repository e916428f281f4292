// mods/mod_store.cpp — scanning the package store, and "state.toml".
//
// The state file is TOML written in a fixed layout and read back with toml++.
// The reader walks the parsed tree in file order with the same small state
// machine as the layout: [[package]], [[feature]] (with its [feature.values]),
// [[resource]] and [[shared_resource]] blocks; everything else is skipped.
#include "mods/mod_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include <toml++/toml.h>

#include "console/file_atomic.h"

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
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char esc[8];
          snprintf(esc, sizeof esc, "\\u%04X", c);
          out += esc;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string mod_state_strip_comment(const std::string& line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); i++) {
    char c = line[i];
    if (quoted && c == '\\') {
      i++;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == '#' && !quoted) {
      return line.substr(0, i);
    }
  }
  return line;
}

// Option ids are written bare where TOML reads them back as one key;
// anything else (a "." would make a dotted key) is quoted.
static std::string option_key(const std::string& id) {
  bool bare = !id.empty();
  for (char c : id)
    bare = bare && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-');
  return bare ? id : mod_toml_quote(id);
}

static std::string state_text(const ModRuntime& runtime) {
  const auto Q = mod_toml_quote;
  std::string t = "format_version = 1\n";
  for (const auto& [key, path] : runtime.shared_resources)
    t += "\n[[shared_resource]]\nid = " + Q(key) + "\npath = " + Q(path) + "\n";
  for (const auto& [id, pkg] : runtime.selection)
    t += "\n[[package]]\nid = " + Q(id) + "\nversion = " + Q(pkg.version) + "\n";
  for (const auto& [id, pkg] : runtime.selection) {
    for (const auto& [fid, f] : pkg.features) {
      t += "\n[[feature]]\npackage_id = " + Q(id) + "\nid = " + Q(fid) + "\nenabled = " +
           (f.enabled ? "true" : "false") + "\n";
      if (!f.values.empty()) {
        t += "\n[feature.values]\n";
        for (const auto& [option, value] : f.values) t += option_key(option) + " = " + Q(value) + "\n";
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

bool mod_state_write(ModRuntime& runtime, std::string* error) {
  std::error_code ec;
  fs::create_directories(runtime.mods_dir, ec);  // a failure shows when the file is opened
  std::string text = state_text(runtime);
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

enum class Block { shared, package, feature, values, resource };

struct Entry {
  u32 line;
  u32 column;
  Block block;
  const toml::table* table;
};

// The keys of a table in file order, leaving out the ones that hold tables
// of their own (a feature's values come after its keys).
std::vector<std::pair<std::string, const toml::node*>> keys_in_order(const toml::table& table) {
  std::vector<std::pair<std::string, const toml::node*>> keys;
  for (auto&& [k, v] : table) keys.emplace_back(std::string(k.str()), &v);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    const auto& sa = a.second->source().begin;
    const auto& sb = b.second->source().begin;
    return sa.line != sb.line ? sa.line < sb.line : sa.column < sb.column;
  });
  return keys;
}

class StateReader {
 public:
  explicit StateReader(ModRuntime& rt) : rt_(rt) {}

  void block(Block kind, const toml::table& table) {
    if (kind == Block::shared) {
      key_.clear();
    } else if (kind != Block::values) {
      package_.clear();
      feature_.clear();
      key_.clear();
    }
    for (const auto& [key, value] : keys_in_order(table)) {
      if (kind == Block::feature && key == "values") continue;
      this->key(kind, key, *value);
    }
    if (kind == Block::feature) {
      if (const toml::node* values = table.get("values"); values && values->as_table())
        block(Block::values, *values->as_table());
    }
  }

 private:
  ModPackageSelection& package_entry() { return rt_.selection[package_]; }
  ModFeatureSelection& feature_entry() { return rt_.selection[package_].features[feature_]; }

  void key(Block kind, const std::string& key, const toml::node& value) {
    const toml::value<std::string>* s = value.as_string();
    const toml::value<bool>* b = value.as_boolean();
    switch (kind) {
      case Block::shared:
        if (key == "id" && s) key_ = s->get();
        if (key == "path" && s && !key_.empty()) rt_.shared_resources[key_] = s->get();
        break;
      case Block::package:
        if (key == "id" && s) {
          package_ = s->get();
          package_entry();
        }
        if (key == "version" && s && !package_.empty()) package_entry().version = s->get();
        break;
      case Block::feature:
        if (key == "package_id" && s) {
          package_ = s->get();
          package_entry();
        }
        if (key == "id" && s) {
          feature_ = s->get();
          if (!package_.empty()) feature_entry();
        }
        if (key == "enabled" && b && !package_.empty() && !feature_.empty()) {
          feature_entry().enabled = b->get() ? 1 : 0;
          feature_entry().explicit_choice = 1;
        }
        break;
      case Block::values:
        if (s && !package_.empty() && !feature_.empty()) feature_entry().values[key] = s->get();
        break;
      case Block::resource:
        if (key == "package_id" && s) {
          package_ = s->get();
          package_entry();
        }
        if (key == "feature_id" && s) {
          feature_ = s->get();
          if (!package_.empty()) feature_entry();
        }
        if (key == "id" && s) resource_id(s->get());
        if (key == "path" && s && !package_.empty() && !feature_.empty() && !key_.empty())
          feature_entry().resources[key_] = s->get();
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
  std::string package_, feature_, key_;
};

// False when the file cannot be opened or read (a folder or a FIFO is refused).
bool read_whole(const fs::path& path, std::string* text) {
  FILE* f = file_open_read(path.c_str());
  if (!f) return false;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) text->append(chunk, got);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

}  // namespace

bool mod_state_read(ModRuntime& runtime, std::string* error) {
  runtime.selection.clear();
  runtime.shared_resources.clear();
  fs::path path = runtime.mods_dir / "state.toml";
  if (!fs::exists(path)) return true;  // raises when existence cannot be told
  std::string text;
  if (!read_whole(path, &text)) {
    if (error) *error = "cannot read mod state";
    return false;
  }
  toml::table root;
  try {
    root = toml::parse(text, path.string());
  } catch (const toml::parse_error& e) {
    // Reading it as empty would let the next commit overwrite the user's
    // selection, so the file stays as it is and initialise fails.
    if (error) *error = "invalid mod state line " + std::to_string(e.source().begin.line);
    return false;
  }

  const struct {
    const char* name;
    Block block;
  } arrays[] = {{"shared_resource", Block::shared}, {"package", Block::package}, {"feature", Block::feature},
                {"resource", Block::resource}};
  std::vector<Entry> entries;
  for (const auto& a : arrays) {
    const toml::array* list = root[a.name].as_array();
    if (!list) continue;
    for (const toml::node& e : *list)
      if (const toml::table* t = e.as_table())
        entries.push_back({t->source().begin.line, t->source().begin.column, a.block, t});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
  });
  StateReader reader(runtime);
  for (const Entry& e : entries) reader.block(e.block, *e.table);
  return true;
}
