// mods/mod_resolver.cpp — the feature resolver and the selection queries.
#include "mods/mod_resolver.h"

#include <map>

#include "mods/mod_resource.h"
#include "mods/mod_store.h"
#include "runtime/coverage.h"

// Turns the stored selection into a plan. The resolver walks the selected manifest of each
// package, keeps the enabled features, and tests target, required resources and plugin claims,
// collecting diagnostics instead of stopping at the first. The queries for options, paths and
// lists work on the same runtime record. Selection entries are reached through one helper that
// creates a missing entry, so even a plain question can add to the stored state.
static ModFeatureSelection& feature_state(ModRuntime& runtime, const ModManifest& manifest,
                                          const std::string& feature_id) {
  return mod_package_state(runtime, manifest).features[feature_id];
}

bool mod_feature_is_enabled(ModRuntime& runtime, const ModManifest& manifest, const ModFeature& feature) {
  ModFeatureSelection& entry = feature_state(runtime, manifest, feature.id);
  // Without an explicit choice the default is copied in on each call, so a stored value survives
  // only when explicit_choice is set with it.
  if (!entry.explicit_choice) entry.enabled = feature.default_enabled;
  if (!manifest.engine_owned) return entry.enabled != 0;
  // The built-in feature is coverage capture itself: the selection is only
  // a request, weighed against the other sources of the capture switch.
  coverage_set_mod_request(entry.enabled);
  return coverage_is_enabled() != 0;
}

// Game id and ROM hash must match within the same target entry. A manifest without targets matches
// no game.
static bool targets_this_game(const ModRuntime& runtime, const ModManifest& manifest) {
  for (const ModTarget& t : manifest.targets)
    if (t.game_id == runtime.game_id && t.rom_sha256 == runtime.rom_sha256) return true;
  return false;
}

static void add_diagnostic(ModResolution& r, ModDiagnostic d) {
  r.ok = 0;
  r.diagnostics.push_back(std::move(d));
}

ModResolution mod_resolve_features(ModRuntime& runtime) {
  ModResolution result;
  // Maps each plugin to the first feature that claimed it. Later claimants are compared with that
  // one.
  std::map<std::string, ModActivePlugin> claims;
  const auto& registry = mod_plugin_registry();
  for (const auto& [package_id, versions] : runtime.packages) {
    const ModManifest* m = mod_selected_manifest(runtime, package_id);
    if (!m) continue;
    for (const ModFeature& f : m->features) {
      if (!mod_feature_is_enabled(runtime, *m, f)) continue;
      if (!targets_this_game(runtime, *m)) {
        add_diagnostic(result, {m->id, f.id, "", "", "target:" + runtime.game_id,
                                "This feature does not support the selected stock ROM."});
        // Skipping the rest keeps a feature for another game from claiming plugins and so from
        // conflicting with features that can run.
        continue;
      }
      for (const ModResource& r : m->resources) {
        // Resources are listed per package and tied to a feature by id. An optional resource never
        // blocks the plan here, even when its stored path is bad.
        if (r.feature != f.id || !r.required) continue;
        std::string status;
        if (!mod_check_resource(r, mod_resource_path(runtime, *m, f, r), &status))
          add_diagnostic(result, {m->id, f.id, "", "", "resource:" + r.id, status});
      }
      for (const std::string& plugin : f.plugins) {
        std::string key = "plugin:" + plugin;
        auto found = registry.find(plugin);
        // A registered plugin without an activate function counts as missing, so the plan holds
        // only callable entries.
        if (found == registry.end() || !found->second.activate) {
          add_diagnostic(result, {m->id, f.id, "", "", key, "The executable does not provide this trusted plugin."});
          continue;
        }
        auto claim = claims.find(plugin);
        if (claim == claims.end()) {
          claims.emplace(plugin, ModActivePlugin{plugin, m->id, f.id, found->second.activate});
          continue;
        }
        const ModActivePlugin& first = claim->second;
        const char* text = "Two enabled features claim the same trusted plugin.";
        // Each side gets its own mirrored diagnostic. If A, B and C claim one plugin, A keeps the
        // claim and the pairs A-B and A-C are reported, four entries in all; B-C is not.
        add_diagnostic(result, {m->id, f.id, first.package_id, first.feature_id, key, text});
        add_diagnostic(result, {first.package_id, first.feature_id, m->id, f.id, key, text});
      }
    }
  }
  // The map is sorted, so plugins are listed in order of plugin id, not of package.
  for (auto& [id, plugin] : claims) result.active_plugins.push_back(plugin);
  return result;
}

void mod_disable_plugin_rivals(ModRuntime& runtime, const ModManifest& manifest, const ModFeature& feature) {
  for (const auto& [package_id, versions] : runtime.packages) {
    const ModManifest* s = mod_selected_manifest(runtime, package_id);
    if (!s) continue;
    for (const ModFeature& g : s->features) {
      // Both ids are compared because two packages may use the same feature id. The given feature
      // itself is left as it is; this function does not enable it.
      if ((s->id == manifest.id && g.id == feature.id) || g.plugins.empty()) continue;
      bool shared = false;
      for (const std::string& p : g.plugins) {
        for (const std::string& q : feature.plugins) shared = shared || p == q;
        if (shared) break;
      }
      // The shared test comes first, so unrelated features are not queried and gain no selection
      // entry.
      if (!shared || !mod_feature_is_enabled(runtime, *s, g)) continue;
      ModFeatureSelection& entry = feature_state(runtime, *s, g.id);
      entry.enabled = 0;
      // Without this mark, the next mod_feature_is_enabled call would put a default of 1 back over
      // the 0.
      entry.explicit_choice = 1;
      // Capture keeps its own copy of the request, so it is withdrawn at once and not at the next
      // query.
      if (s->engine_owned) coverage_set_mod_request(0);
    }
  }
}

std::string mod_option_current_value(ModRuntime& runtime, const ModManifest& manifest, const ModFeature& feature,
                                     const ModOption& option) {
  const ModFeatureSelection& entry = feature_state(runtime, manifest, feature.id);
  auto it = entry.values.find(option.id);
  // A stored empty string is a value too and hides the default.
  return it != entry.values.end() ? it->second : option.default_value;
}

std::string mod_resource_path(ModRuntime& runtime, const ModManifest& manifest, const ModFeature& feature,
                              const ModResource& resource) {
  if (resource.shared_key.empty()) {
    const ModFeatureSelection& entry = feature_state(runtime, manifest, feature.id);
    auto it = entry.resources.find(resource.id);
    return it != entry.resources.end() ? it->second : std::string();
  }
  auto shared = runtime.shared_resources.find(resource.shared_key);
  if (shared != runtime.shared_resources.end()) return shared->second;  // even a stored ""
  // Nothing is cached for the key yet, so every selected package is searched for a resource with
  // the same key. The first path that is not empty wins, whether or not the feature it belongs to
  // is enabled.
  for (const auto& [package_id, versions] : runtime.packages) {
    const ModManifest* m = mod_selected_manifest(runtime, package_id);
    if (!m) continue;
    for (const ModResource& r : m->resources) {
      if (r.shared_key != resource.shared_key) continue;
      const ModFeatureSelection& entry = feature_state(runtime, *m, r.feature);
      auto it = entry.resources.find(r.id);
      if (it == entry.resources.end() || it->second.empty()) continue;
      // From here on the cached path answers for the key, and later changes to the per-feature
      // entries are not looked at. A failed search is not cached and runs again next time.
      runtime.shared_resources[resource.shared_key] = it->second;
      return it->second;
    }
  }
  return std::string();
}

std::vector<const ModManifest*> mod_selected_manifests(const ModRuntime& runtime) {
  std::vector<const ModManifest*> list;
  for (const auto& [package_id, versions] : runtime.packages)
    if (const ModManifest* m = mod_selected_manifest(runtime, package_id)) list.push_back(m);
  return list;
}

// The pairs point into the manifests and copy nothing, so the list must not outlive them.
std::vector<std::pair<const ModManifest*, const ModFeature*>> mod_feature_list(const ModRuntime& runtime) {
  std::vector<std::pair<const ModManifest*, const ModFeature*>> list;
  for (const ModManifest* m : mod_selected_manifests(runtime))
    for (const ModFeature& f : m->features) list.emplace_back(m, &f);
  return list;
}

std::vector<const ModManifest*> mod_visible_packages(const ModRuntime& runtime) {
  std::vector<const ModManifest*> list;
  // Capture that is already on also shows the package, even when it is not exposed. Unlike
  // mod_feature_is_enabled, this sends no request.
  bool show_engine = coverage_mod_exposed() || coverage_is_enabled();
  for (const ModManifest* m : mod_selected_manifests(runtime))
    if (!m->engine_owned || show_engine) list.push_back(m);
  return list;
}
