// mods/mod_resolver.h — turning the user's selection into a plan against the
// running game, and the selection queries the runtime and a launcher share.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "mods/mod_runtime.h"

// Resolves every selected package: targets, required resources and trusted
// plugins of each enabled feature. Creates missing selection entries.
ModResolution mod_resolve_features(ModRuntime& runtime);

// The feature's effective state; a feature the user never chose follows the
// manifest default. For the built-in coverage package the request is sent to
// coverage capture and capture's own state is the answer.
bool mod_feature_is_enabled(ModRuntime& runtime, const ModManifest& manifest, const ModFeature& feature);

// Switches off (explicitly) every other enabled feature that shares a plugin
// with the feature.
void mod_disable_plugin_rivals(ModRuntime& runtime, const ModManifest& manifest, const ModFeature& feature);

// The stored value, else the option's default.
std::string mod_option_current_value(ModRuntime& runtime, const ModManifest& manifest, const ModFeature& feature,
                                     const ModOption& option);

// The stored path; a resource with a shared key takes the path that any
// package stored for the key (cached once found).
std::string mod_resource_path(ModRuntime& runtime, const ModManifest& manifest, const ModFeature& feature,
                              const ModResource& resource);

std::vector<const ModManifest*> mod_selected_manifests(const ModRuntime& runtime);
std::vector<std::pair<const ModManifest*, const ModFeature*>> mod_feature_list(const ModRuntime& runtime);
// The selected manifests; the built-in coverage package only while coverage
// is exposed or on.
std::vector<const ModManifest*> mod_visible_packages(const ModRuntime& runtime);
