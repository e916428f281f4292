// mods/mod_provider.cpp — lists and edits for a launcher, read into its rows.
//
// Every function answers 0 at once for a null text, a null row or a negative
// index, and silently for an unknown package, feature, option or resource,
// leaving the last error alone. Every edit resolves the selection again and
// empties the last error. Exceptions stop at each function's catch-all.
#include "mods/mod_provider.h"

#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/mod_hooks.h"
#include "mods/mod_install.h"
#include "mods/mod_resolver.h"
#include "mods/mod_resource.h"
#include "mods/mod_runtime.h"
#include "mods/mod_store.h"
#include "runtime/coverage.h"

namespace fs = std::filesystem;

namespace {

// Copies text cut to the array less one byte; the row was zeroed first, so
// the text always ends in a NUL.
template <size_t N>
void put(char (&field)[N], const std::string& text) {
  // The bound is N itself: for a char[8], a 7-byte text is copied whole and an 8-byte text gives
  // its first 7 bytes. No NUL is written here, so a second put of a shorter text into the same
  // field would leave the tail of the first. The cut counts bytes, so it can fall inside a
  // multi-byte UTF-8 character.
  memcpy(field, text.data(), text.size() < N ? text.size() : N - 1);
}

// Row must be a plain struct, since memset overwrites it bytewise. The getters call this only
// after their index and lookup checks, so a call that fails one of those leaves the caller's row
// as it was. Counters and flags that are only added to or raised later rely on this zero start.
template <typename Row>
Row* zeroed(Row* row) {
  memset(row, 0, sizeof *row);
  return row;
}

// The last step of a successful edit, whose 1 becomes the edit's own answer. Clearing after the
// resolve means last_error is empty on return whatever it held before. Failing edits return
// without coming here, which is how their message survives for provider_error.
int edited(ModRuntime& rt) {
  mod_resolve_pending();
  rt.last_error.clear();
  return 1;
}

// Stops at the first enabled feature; a manifest without features gives false.
bool any_feature_enabled(ModRuntime& rt, const ModManifest& m) {
  for (const ModFeature& f : m.features)
    if (mod_feature_is_enabled(rt, m, f)) return true;
  return false;
}

// Options sit in one list for the whole manifest and name their feature by id, so counting means a
// scan of the full list.
int option_count(const ModManifest& m, const std::string& feature_id) {
  int n = 0;
  for (const ModOption& o : m.options)
    if (o.feature == feature_id) n++;
  return n;
}

// The selected manifest and one of its features, or false when either is unknown.
bool find_feature(const ModRuntime& rt, const char* package, const char* feature, const ModManifest** m,
                  const ModFeature** f) {
  *m = mod_selected_manifest(rt, package);
  *f = *m ? mod_manifest_find_feature(**m, feature) : nullptr;
  // Both outputs are written on every path, so callers may pass uninitialized pointers. On false,
  // *m may still be set (known package, unknown feature), but *f is null.
  return *f != nullptr;
}

// The index-th entry among those that pass keep, or null.
template <typename T, typename Keep>
const T* nth(const std::vector<T>& list, int index, Keep keep) {
  // The index drops only for items that pass keep, because && skips the decrement for the rest.
  // With index 1 and a list of rejected, kept, kept, the second item takes it from 1 to 0 and the
  // third is returned. The result points into the list, so the list must outlive it; callers
  // refuse negative indexes beforehand.
  for (const T& item : list)
    if (keep(item) && index-- == 0) return &item;
  return nullptr;
}

int provider_package_count(void*) {
  // The list is built anew for this call and again in provider_package_get, so an index holds only
  // as long as the runtime does not change between the two.
  return mod_guarded("provider_package_count", 0,
                 [] { return static_cast<int>(mod_visible_packages(mod_runtime_get()).size()); });
}

int provider_package_get(void*, int index, LmkModPackageRow* row) {
  if (!row || index < 0) return 0;
  return mod_guarded("provider_package_get", 0, [&] {
    ModRuntime& rt = mod_runtime_get();
    const std::vector<const ModManifest*> visible = mod_visible_packages(rt);
    // The negative test above must come first: cast to size_t, -1 would become a huge number
    // instead of a plain wrong index.
    if (static_cast<size_t>(index) >= visible.size()) return 0;
    const ModManifest& m = *visible[index];
    zeroed(row);
    put(row->id, m.id);
    put(row->version, m.version);
    put(row->name, m.name);
    put(row->author, m.author);
    put(row->description, m.description);
    put(row->license, m.license);
    row->removable = m.engine_owned ? 0 : 1;
    // One enabled feature is enough to mark the package enabled. The option count is a sum over
    // features, so two features with 2 and 3 options give 5; the options themselves are read per
    // feature through provider_feature_option_get.
    for (const ModFeature& f : m.features) {
      if (mod_feature_is_enabled(rt, m, f)) row->enabled = 1;
      row->option_count += option_count(m, f.id);
    }
    // Matching on the package id alone lets a diagnostic on a single feature mark the whole
    // package row.
    for (const ModDiagnostic& d : rt.current.diagnostics)
      if (d.package_id == m.id) row->needs_attention = 1;
    // Attention outranks enabled, so a package with a running feature and a diagnostic reads
    // "Needs attention".
    put(row->status, row->needs_attention ? "Needs attention" : row->enabled ? "Enabled" : "Installed");
    return 1;
  });
}

// Packages have no options of their own.
int provider_option_get(void*) { return 0; }
int provider_choice_get(void*) { return 0; }

int provider_version_count(void*, const char* package) {
  if (!package) return 0;
  return mod_guarded("provider_version_count", 0, [&] {
    const ModRuntime& rt = mod_runtime_get();
    // Looked up with find, so asking about an unknown id adds no entry to the map.
    auto it = rt.packages.find(package);
    return it == rt.packages.end() ? 0 : static_cast<int>(it->second.size());
  });
}

int provider_version_get(void*, const char* package, int index, LmkModVersionRow* row) {
  if (!package || !row || index < 0) return 0;
  return mod_guarded("provider_version_get", 0, [&] {
    ModRuntime& rt = mod_runtime_get();
    auto it = rt.packages.find(package);
    if (it == rt.packages.end() || static_cast<size_t>(index) >= it->second.size()) return 0;
    // Map iterators move one step at a time, hence the advance from begin; the size check above
    // keeps it short of end.
    auto version = it->second.begin();
    std::advance(version, index);  // the map keeps byte order: 1.10.0 before 1.9.0
    zeroed(row);
    put(row->version, version->first);
    const ModManifest* selected = mod_selected_manifest(rt, package);
    // Only the selected version can be held by enabled features. With 1.0 and 1.1 installed and
    // 1.1 selected with a feature on, the row for 1.1 has selected 1 and removable 0, the row for
    // 1.0 selected 0 and removable 1.
    if (selected && selected->version == version->first) {
      row->selected = 1;
      row->removable = any_feature_enabled(rt, *selected) ? 0 : 1;
    } else {
      row->removable = 1;
    }
    return 1;
  });
}

int provider_install(void*, const char* archive) {
  if (!archive) return 0;
  return mod_guarded("provider_install", 0, [&] {
    ModRuntime& rt = mod_runtime_get();
    std::string id, version, error;
    // The || runs the scan only after a successful install, and both steps share one error text.
    // The scan has to precede the resolve in edited, so that the resolve meets a package list that
    // includes the new version.
    if (!mod_install_archive(rt.mods_dir, fs::path(archive), id, version, &error, false) ||
        !mod_scan_packages(rt, &error)) {
      rt.last_error = error;
      return 0;
    }
    // The installed version becomes the selected one even if another was selected before. The
    // subscript creates the entry for a package not seen until now; no feature is switched on
    // here.
    rt.selection[id].version = version;
    return edited(rt);
  });
}

int provider_remove(void*, const char* package, const char* version) {
  if (!package || !version) return 0;
  return mod_guarded("provider_remove", 0, [&] {
    ModRuntime& rt = mod_runtime_get();
    const ModManifest* selected = mod_selected_manifest(rt, package);
    // Refused without a message, and last_error keeps its earlier text.
    if (selected && selected->engine_owned) return 0;
    // Enabled features block only the version they belong to; another version of the same package
    // can go while the selected one is in use.
    if (selected && selected->version == version && any_feature_enabled(rt, *selected)) {
      rt.last_error = "Disable this package's features before removing it.";
      return 0;
    }
    auto pkg = rt.packages.find(package);
    if (pkg == rt.packages.end() || !pkg->second.count(version)) {
      rt.last_error = "Cannot remove package version.";
      return 0;
    }
    // The count above proved the version present, so ver is not end; it is looked up again to get
    // at the stored key.
    auto ver = pkg->second.find(version);
    // Only names that the scan itself found make up the folder, so no text
    // from the caller ever reaches the removal.
    const fs::path folder = rt.mods_dir / "packages" / pkg->first / ver->first;
    std::error_code ec;
    // The order matters: remove_all fills ec before ec is read. A return of 0 means nothing was
    // deleted, while on an error it returns the largest uintmax_t value, which only the ec test
    // catches.
    if (!fs::exists(folder) || fs::remove_all(folder, ec) == 0 || ec) {
      rt.last_error = "Cannot remove package version.";
      return 0;
    }
    std::string error;
    // The package list must match the disk again before edited resolves. The scan may change
    // rt.packages, so selected, pkg and ver must not be used from here on.
    if (!mod_scan_packages(rt, &error)) {
      rt.last_error = error;
      return 0;
    }
    return edited(rt);
  });
}

int provider_enable(void*, const char* package, int on) {
  if (!package) return 0;
  return mod_guarded("provider_enable", 0, [&] {
    ModRuntime& rt = mod_runtime_get();
    const ModManifest* m = mod_selected_manifest(rt, package);
    if (!m) return 0;
    for (const ModFeature& f : m->features) {
      // The subscript creates the feature's record on first use, and the local reference fs hides
      // the namespace alias of the same name inside this loop.
      ModFeatureSelection& fs = mod_package_state(rt, *m).features[f.id];
      fs.enabled = on ? 1 : 0;
      // Set for off as well as on, so a feature switched off by hand differs from one never
      // touched.
      fs.explicit_choice = 1;
      if (on) mod_disable_plugin_rivals(rt, *m, f);
    }
    return edited(rt);
  });
}

int provider_select(void*, const char* package, const char* version) {
  if (!package || !version) return 0;
  return mod_guarded("provider_select", 0, [&] {
    ModRuntime& rt = mod_runtime_get();
    auto pkg = rt.packages.find(package);
    // The version must be one the scan found, so the selection is never pointed from here at a
    // version that is not installed.
    if (pkg == rt.packages.end() || !pkg->second.count(version)) {
      rt.last_error = "Unknown package version.";
      return 0;
    }
    rt.selection[package].version = version;
    return edited(rt);
  });
}

int provider_set_option(void*) {
  return mod_guarded("provider_set_option", 0, [] {
    mod_runtime_get().last_error = "Package-level options are not used; edit the feature.";
    return 0;
  });
}

int provider_commit(void*, const char* rom_path) {
  return mod_guarded("provider_commit", 0, [&] {
    ModRuntime& rt = mod_runtime_get();
    // A null rom_path is passed on as an empty path. mod_commit gets last_error itself to write
    // into, so its message needs no copying; on success the text is cleared by hand because this
    // function does not go through edited.
    if (!mod_commit(rom_path ? fs::path(rom_path) : fs::path(), &rt.last_error)) return 0;
    rt.last_error.clear();
    return 1;
  });
}

const char* provider_error(void*) {
  // The cast gives the null the same type as the lambda's result. The returned pointer is the
  // buffer of last_error itself, valid only until that string next changes, so a caller that wants
  // to keep the text must copy it before making another edit.
  return mod_guarded("provider_error", static_cast<const char*>(nullptr),
                 [] { return mod_runtime_get().last_error.c_str(); });
}

int provider_feature_count(void*) {
  return mod_guarded("provider_feature_count", 0,
                 [] { return static_cast<int>(mod_feature_list(mod_runtime_get()).size()); });
}

int provider_feature_get(void*, int index, LmkModFeatureRow* row) {
  if (!row || index < 0) return 0;
  return mod_guarded("provider_feature_get", 0, [&] {
    ModRuntime& rt = mod_runtime_get();
    // Each entry pairs a manifest with one of its features, which makes the index run across
    // packages and not within one.
    const auto list = mod_feature_list(rt);
    if (static_cast<size_t>(index) >= list.size()) return 0;
    const ModManifest& m = *list[index].first;
    const ModFeature& f = *list[index].second;
    zeroed(row);
    put(row->feature_id, f.id);
    put(row->package_id, m.id);
    put(row->version, m.version);
    put(row->package_name, m.name);
    put(row->feature_name, f.name);
    put(row->author, m.author);
    put(row->description, f.description);
    put(row->group, f.group);
    row->enabled = mod_feature_is_enabled(rt, m, f) ? 1 : 0;
    // The && binds before the ?:, so locked is 1 only for an engine-owned feature while
    // coverage_mod_exposed() is false; ordinary features get 0.
    row->locked = m.engine_owned && !coverage_mod_exposed() ? 1 : 0;
    row->option_count = option_count(m, f.id);
    // Both ids must match here, so a diagnostic on one feature leaves the rows of its siblings
    // alone, unlike the package row.
    for (const ModDiagnostic& d : rt.current.diagnostics)
      if (d.package_id == m.id && d.feature_id == f.id) row->needs_attention = 1;
    // The engine-owned feature reports its state with the source that decided it in parentheses;
    // needs_attention may still be set in its row but does not alter this text.
    if (m.engine_owned) {
      put(row->status, std::string(row->enabled ? "Capturing" : "Disabled") + " (" + coverage_enable_source() + ")");
    } else {
      put(row->status, row->needs_attention ? "Needs attention" : row->enabled ? "Enabled" : "Disabled");
    }
    return 1;
  });
}

int provider_feature_option_get(void*, const char* package, const char* feature, int index, LmkModOptionRow* row) {
  if (!package || !feature || !row || index < 0) return 0;
  return mod_guarded("provider_feature_option_get", 0, [&] {
    ModRuntime& rt = mod_runtime_get();
    const ModManifest* m;
    const ModFeature* f;
    if (!find_feature(rt, package, feature, &m, &f)) return 0;
    // The index counts only this feature's options. If the manifest lists options for features a,
    // b, a, then index 1 for a is the third entry.
    const ModOption* o = nth(m->options, index, [&](const ModOption& x) { return x.feature == f->id; });
    if (!o) return 0;
    zeroed(row);
    put(row->id, o->id);
    put(row->label, o->label);
    put(row->description, o->description);
    put(row->group, o->group);
    put(row->value, mod_option_current_value(rt, *m, *f, *o));
    put(row->default_value, o->default_value);
    // Spelled out instead of copied, so the row's codes do not depend on the numbering of
    // ModOptionType; a type that is neither boolean nor choice goes out as 2.
    row->type = o->type == kModOptionBoolean ? 0 : o->type == kModOptionChoice ? 1 : 2;
    row->min = o->min;
    row->max = o->max;
    row->step = o->step;
    row->choice_count = static_cast<int>(o->choices.size());
    return 1;
  });
}

int provider_feature_choice_get(void*, const char* package, const char* feature, const char* option, int index,
                                LmkModChoiceRow* row) {
  if (!package || !feature || !option || !row || index < 0) return 0;
  return mod_guarded("provider_feature_choice_get", 0, [&] {
    ModRuntime& rt = mod_runtime_get();
    const ModManifest* m;
    const ModFeature* f;
    if (!find_feature(rt, package, feature, &m, &f)) return 0;
    const ModOption* o = mod_manifest_find_option(*m, feature, option);
    // An option without choices fails this test for every index, so booleans and integers need no
    // case of their own.
    if (!o || static_cast<size_t>(index) >= o->choices.size()) return 0;
    zeroed(row);
    put(row->value, o->choices[index].value);
    put(row->label, o->choices[index].label);
    return 1;
  });
}

int provider_feature_enable(void*, const char* package, const char* feature, int on) {
  if (!package || !feature) return 0;
  return mod_guarded("provider_feature_enable", 0, [&] {
    ModRuntime& rt = mod_runtime_get();
    const ModManifest* m;
    const ModFeature* f;
    if (!find_feature(rt, package, feature, &m, &f)) return 0;
    ModFeatureSelection& fs = mod_package_state(rt, *m).features[f->id];
    fs.enabled = on ? 1 : 0;
    fs.explicit_choice = 1;
    // The engine's own feature is capture itself: the request goes out now.
    if (m->engine_owned) coverage_set_mod_request(on ? 1 : 0);
    // Rivals are switched off before edited runs, so the resolve sees the finished selection and
    // not a state with both sides on. Switching a feature off does not bring its rivals back here.
    if (on) mod_disable_plugin_rivals(rt, *m, *f);
    return edited(rt);
  });
}

int provider_feature_set_option(void*, const char* package, const char* feature, const char* option,
                                const char* value) {
  if (!package || !feature || !option || !value) return 0;
  return mod_guarded("provider_feature_set_option", 0, [&] {
    ModRuntime& rt = mod_runtime_get();
    const ModManifest* m;
    const ModFeature* f;
    if (!find_feature(rt, package, feature, &m, &f)) return 0;
    const ModOption* o = mod_manifest_find_option(*m, feature, option);
    if (!o) return 0;
    std::string error;
    // Checked before anything is stored, so a refused value leaves the old one in force. By the
    // rule in mod_manifest.h, an integer with min 2, max 10 and step 4 takes 2, 6 and 10 but not
    // 8.
    if (!mod_option_validate_value(*o, value, &error)) {
      rt.last_error = error;
      return 0;
    }
    // The text is kept as given under the manifest's own ids; the subscripts create the records on
    // first use.
    mod_package_state(rt, *m).features[f->id].values[o->id] = value;
    return edited(rt);
  });
}

int provider_diagnostic_count(void*, const char* package, const char* feature) {
  if (!package || !feature) return 0;
  return mod_guarded("provider_diagnostic_count", 0, [&] {
    int n = 0;
    // No manifest lookup is needed: unknown ids match nothing and count 0. The filter must stay
    // the same as in provider_diagnostic_get, so that indexes 0 to n-1 all find an entry.
    for (const ModDiagnostic& d : mod_runtime_get().current.diagnostics)
      if (d.package_id == package && d.feature_id == feature) n++;
    return n;
  });
}

int provider_diagnostic_get(void*, const char* package, const char* feature, int index, LmkModDiagnosticRow* row) {
  if (!package || !feature || !row || index < 0) return 0;
  return mod_guarded("provider_diagnostic_get", 0, [&] {
    const ModDiagnostic* d = nth(mod_runtime_get().current.diagnostics, index, [&](const ModDiagnostic& x) {
      return x.package_id == package && x.feature_id == feature;
    });
    if (!d) return 0;
    zeroed(row);
    // A fixed value, the same for every diagnostic and not read from the record.
    row->severity = 2;
    put(row->key, d->key);
    put(row->message, d->message);
    put(row->other_package, d->other_package_id);
    put(row->other_feature, d->other_feature_id);
    return 1;
  });
}

int provider_feature_resource_count(void*, const char* package, const char* feature) {
  if (!package || !feature) return 0;
  return mod_guarded("provider_feature_resource_count", 0, [&] {
    const ModManifest* m;
    const ModFeature* f;
    if (!find_feature(mod_runtime_get(), package, feature, &m, &f)) return 0;
    int n = 0;
    for (const ModResource& r : m->resources)
      if (r.feature == f->id) n++;
    return n;
  });
}

int provider_feature_resource_get(void*, const char* package, const char* feature, int index,
                                  LmkModResourceRow* row) {
  if (!package || !feature || !row || index < 0) return 0;
  return mod_guarded("provider_feature_resource_get", 0, [&] {
    ModRuntime& rt = mod_runtime_get();
    const ModManifest* m;
    const ModFeature* f;
    if (!find_feature(rt, package, feature, &m, &f)) return 0;
    const ModResource* r = nth(m->resources, index, [&](const ModResource& x) { return x.feature == f->id; });
    if (!r) return 0;
    const std::string path = mod_resource_path(rt, *m, *f, *r);
    std::string status;
    // The check runs on each read of the row, so status and ok describe the path as it stands at
    // this call. A failed check is still a filled row and an answer of 1; required and ok are
    // separate, and an optional resource can be not ok.
    const bool ok = mod_check_resource(*r, path, &status);
    zeroed(row);
    put(row->id, r->id);
    put(row->label, r->label);
    put(row->description, r->description);
    put(row->path, path);
    put(row->status, status);
    put(row->file_patterns, r->file_patterns);
    put(row->file_description, r->file_description);
    row->required = r->required ? 1 : 0;
    row->ok = ok ? 1 : 0;
    put(row->format, r->format);
    return 1;
  });
}

int provider_feature_resource_set_path(void*, const char* package, const char* feature, const char* resource,
                                       const char* path) {
  if (!package || !feature || !resource || !path) return 0;
  return mod_guarded("provider_feature_resource_set_path", 0, [&] {
    ModRuntime& rt = mod_runtime_get();
    const ModManifest* m;
    const ModFeature* f;
    if (!find_feature(rt, package, feature, &m, &f)) return 0;
    const ModResource* r = mod_manifest_find_resource(*m, feature, resource);
    if (!r) return 0;
    // Stored as given: a file name need not be UTF-8, and state.toml keeps
    // its bytes as they are.
    if (!r->shared_key.empty()) {
      rt.shared_resources[r->shared_key] = path;
    } else {
      mod_package_state(rt, *m).features[f->id].resources[r->id] = path;
    }
    // The path itself is not checked here, so a wrong file still answers 1;
    // provider_feature_resource_get reports on it.
    return edited(rt);
  });
}

}  // namespace

// The entries are matched to the fields of LmkModProvider by position, so the nulls hold places
// and must stay. Swapped entries with the same signature, such as provider_package_count and
// provider_feature_count, would still compile. None of the functions reads its leading void*
// argument; their state comes from mod_runtime_get().
const LmkModProvider mod_launcher_provider_table = {
    nullptr,
    provider_package_count,
    provider_package_get,
    provider_option_get,
    provider_choice_get,
    provider_version_count,
    provider_version_get,
    provider_install,
    provider_remove,
    provider_enable,
    provider_select,
    provider_set_option,
    provider_commit,
    provider_error,
    provider_feature_count,
    provider_feature_get,
    provider_feature_option_get,
    provider_feature_choice_get,
    provider_feature_enable,
    provider_feature_set_option,
    provider_diagnostic_count,
    provider_diagnostic_get,
    ".snesmod",
    "Vantor mod package (.snesmod)",
    nullptr,
    provider_feature_resource_count,
    provider_feature_resource_get,
    provider_feature_resource_set_path,
    nullptr,
    nullptr,
    0,
};
