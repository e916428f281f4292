// mods/mod_runtime.cpp — the mod runtime record, initialise and commit, the
// MSU-1 resource, published variants and plugin activation.
#include "mods/mod_runtime.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mods/mod_resolver.h"
#include "mods/mod_resource.h"
#include "mods/mod_store.h"
#include "runtime/registry.h"

namespace {

int system_set(const char* name, const char* value) { return setenv(name, value, 1); }
int system_unset(const char* name) { return unsetenv(name); }

}  // namespace

ModEnvOps g_mod_env_ops = {system_set, system_unset};

ModRuntime& mod_runtime_get() {
  static ModRuntime* runtime = new ModRuntime();
  return *runtime;
}

static bool is_lower_hex_sha256(const std::string& text) { return mod_is_sha256_hex(text); }

bool mod_initialize(const std::filesystem::path& mods_dir, const std::string& game_id, const std::string& rom_sha256,
                    std::string* error) {
  ModRuntime& rt = mod_runtime_get();
  rt = ModRuntime{};
  rt.mods_dir = mods_dir;
  rt.game_id = game_id;
  rt.rom_sha256 = rom_sha256;
  std::string message;
  auto fail = [&](const std::string& text) {
    rt.last_error = text;
    if (error && error != &rt.last_error) *error = text;
    return false;
  };
  if (rt.game_id.empty() || !is_lower_hex_sha256(rt.rom_sha256)) return fail("invalid SNES mod target identity");
  if (!mod_scan_packages(rt, &message)) return fail(message);
  if (!mod_state_read(rt, &message)) return fail(message);
  // Conflicts do not stop initialise: they stay in the plan and meet commit.
  rt.current = mod_resolve_features(rt);
  mod_publish_variants(rt);
  rt.initialised = 1;
  rt.last_error.clear();
  return true;
}

// The enabled features of installed packages (not the built-in one), each
// named with the state.toml line that turns it off; empty when no mod
// depends on the ROM being the expected one.
static std::string features_needing_the_rom(ModRuntime& rt) {
  const std::string state = (rt.mods_dir / "state.toml").string();
  std::string named;
  for (const ModManifest* m : mod_selected_manifests(rt)) {
    if (m->engine_owned) continue;
    for (const ModFeature& f : m->features) {
      if (!mod_feature_is_enabled(rt, *m, f)) continue;
      named += " Feature \"" + f.id + "\" of package \"" + m->id +
               "\" needs that ROM: to play without it, set enabled = false in its [[feature]] block (package_id = \"" +
               m->id + "\", id = \"" + f.id + "\") in " + state + ", adding the block if it is missing.";
    }
  }
  return named;
}

static bool same_conflict(const ModDiagnostic& a, const ModDiagnostic& b) {
  return a.package_id == b.other_package_id && a.feature_id == b.other_feature_id &&
         a.other_package_id == b.package_id && a.other_feature_id == b.feature_id && a.key == b.key;
}

// A plugin this program does not have is no quarrel between features: it
// is told under a heading of its own.
static bool missing_plugin(const ModDiagnostic& d) {
  return d.key.rfind("plugin:", 0) == 0 && d.other_package_id.empty();
}

// Each feature in conflict with its package, what stands in its way, and
// how to turn it off. Two features that claim one plugin are one sentence.
static std::string describe_conflicts(const ModRuntime& rt) {
  const std::vector<ModDiagnostic>& list = rt.current.diagnostics;
  std::string text;
  for (bool plugins : {false, true}) {
    std::string part;
    for (size_t i = 0; i < list.size(); i++) {
      const ModDiagnostic& d = list[i];
      if (missing_plugin(d) != plugins) continue;
      bool told = false;
      for (size_t j = 0; j < i && !told; j++) told = same_conflict(list[j], d);
      if (told) continue;
      part += " Feature \"" + d.feature_id + "\" of package \"" + d.package_id + "\"";
      if (!d.other_package_id.empty())
        part += " and feature \"" + d.other_feature_id + "\" of package \"" + d.other_package_id + "\"";
      part += " (" + d.key + "): " + d.message;
      if (part.back() != '.') part += '.';
    }
    if (part.empty()) continue;
    if (!text.empty()) text += ' ';
    text += plugins ? "The enabled mod features need plugins this program does not provide:"
                    : "The enabled mod features conflict:";
    text += part;
  }
  return text + " To play without a feature, set enabled = false in its [[feature]] block in " +
         (rt.mods_dir / "state.toml").string() + ".";
}

bool mod_commit(const std::filesystem::path& rom_path, std::string* error) {
  ModRuntime& rt = mod_runtime_get();
  rt.conflicts.clear();
  if (!rt.initialised) return true;  // nothing to commit
  auto fail = [&](const std::string& text) {
    rt.last_error = text;
    if (error && error != &rt.last_error) *error = text;
    return false;
  };
  if (!rom_path.empty()) {
    std::string hex, message;
    bool other_rom = false;
    if (!mod_rom_sha256_hex(rom_path, &hex, &message)) {
      // message holds the reader's text
    } else if (hex != rt.rom_sha256) {
      message = "The selected ROM does not match this mod catalog target.";
      other_rom = true;
    }
    if (!message.empty()) {
      // A ROM that no enabled mod depends on is the host's business: it warns
      // about a command-line ROM and runs it, or fails to load it itself.
      const std::string needed_by = features_needing_the_rom(rt);
      if (!needed_by.empty()) return fail(other_rom ? message + needed_by : message);
      fprintf(stderr, "mods: warning: %s (no enabled mod needs this ROM)\n", message.c_str());
    }
  }
  rt.current = mod_resolve_features(rt);
  if (!rt.current.ok) {
    rt.conflicts = describe_conflicts(rt);
    return fail("Resolve the highlighted mod conflicts before Play.");
  }
  std::string message;
  if (!mod_state_write(rt, &message)) return fail(message);
  rt.committed = rt.current;
  if (!mod_apply_msu1_environment(rt, &message)) {
    // No pack outlives the plan that replaced it.
    g_mod_env_ops.unset(kModMsu1Variable);
    return fail(message);
  }
  mod_publish_variants(rt);
  rt.last_error.clear();
  return true;
}

void mod_resolve_pending() {
  ModRuntime& rt = mod_runtime_get();
  rt.current = mod_resolve_features(rt);
}

bool mod_apply_msu1_environment(ModRuntime& rt, std::string* error) {
  std::string chosen;
  // Every pack that passed, named by its feature and package, so that a
  // second one does not go unused without a word.
  std::vector<std::string> packs;
  for (const ModManifest* m : mod_selected_manifests(rt)) {
    for (const ModFeature& f : m->features) {
      if (!mod_feature_is_enabled(rt, *m, f)) continue;
      for (const ModResource& r : m->resources) {
        if (r.feature != f.id || r.identity != "snes.msu1.pack") continue;
        std::string path = mod_resource_path(rt, *m, f, r);
        std::string status;
        if (!mod_check_resource(r, path, &status)) {
          if (error) *error = status;
          return false;
        }
        // An optional pack that is not selected passes its check with no
        // path; it must not hide a selected pack after it.
        if (path.empty()) continue;
        if (chosen.empty()) chosen = path;
        packs.push_back("feature \"" + f.id + "\" of package \"" + m->id + "\" (" + path + ")");
      }
    }
  }
  if (packs.size() > 1) {
    std::string unused;
    for (size_t i = 1; i < packs.size(); i++) {
      if (i > 1) unused += "; ";
      unused += packs[i];
    }
    fprintf(stderr, "mods: %zu MSU-1 packs are enabled and one can play: the pack of %s is used (first by package id); "
                    "not used: %s\n",
            packs.size(), packs[0].c_str(), unused.c_str());
  }
  if (!chosen.empty()) {
    if (g_mod_env_ops.set(kModMsu1Variable, chosen.c_str()) != 0) {
      if (error) *error = "cannot set MSU-1 resource environment";
      return false;
    }
    return true;
  }
  // An empty value would still be a set variable here: remove it.
  if (g_mod_env_ops.unset(kModMsu1Variable) != 0) {
    if (error) *error = "cannot clear MSU-1 resource environment";
    return false;
  }
  return true;
}

namespace {

void copy_text(char* field, size_t capacity, const std::string& text) {
  size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  memcpy(field, text.data(), n);
  field[n] = 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 64 hex digits into 32 bytes; false at the first character that is not one.
bool decode_sha256(const std::string& hex, u8 out[32]) {
  if (hex.size() != 64) return false;
  for (size_t i = 0; i < 32; i++) {
    int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = u8(hi << 4 | lo);
  }
  return true;
}

// The patch file beside the package; a path that names a root (a drive or a
// slash) stands alone.
std::string patch_path(const ModManifest& m, const std::string& file) {
  bool rooted = (file.size() >= 2 && std::isalpha(static_cast<unsigned char>(file[0])) && file[1] == ':') ||
                (!file.empty() && (file[0] == '/' || file[0] == '\\'));
  return rooted ? file : (m.package_dir / file).string();
}

void publish_variant(const ModManifest& m, const ModVariant& v) {
  VariantPackagePart part;
  memset(&part, 0, sizeof part);
  copy_text(part.id, sizeof part.id, v.id);
  copy_text(part.display_name, sizeof part.display_name, v.display_name);
  copy_text(part.module, sizeof part.module, v.module);
  copy_text(part.save_namespace, sizeof part.save_namespace, v.save_namespace);
  copy_text(part.selector_group, sizeof part.selector_group, v.selector_group);
  part.selector_order = static_cast<i32>(static_cast<u32>(static_cast<u64>(v.selector_order) & 0xFFFFFFFFu));
  part.selector_present = v.selector_wram_present ? 1 : 0;
  part.selector_wram_address = v.selector_wram_address;
  part.selector_value = v.selector_wram_value;
  copy_text(part.package_id, sizeof part.package_id, m.id);
  copy_text(part.feature_id, sizeof part.feature_id, v.feature);
  copy_text(part.source_rom_id, sizeof part.source_rom_id, v.source_rom);
  if (!v.source_rom.empty()) {
    const ModResource* r = mod_manifest_find_resource(m, v.feature, v.source_rom);
    if (r && r->sha256.size() == 64) part.source_hash_present = decode_sha256(r->sha256, part.source_rom_sha256);
  }
  if (!v.patch.empty()) {
    for (const ModPatch& p : m.patches) {
      if (p.feature != v.feature || p.id != v.patch) continue;
      // A path cut to fit would name another file: leave it out instead.
      std::string path = patch_path(m, p.file);
      if (path.size() < sizeof part.patch_path) copy_text(part.patch_path, sizeof part.patch_path, path);
      if (p.target_sha256.size() == 64)
        part.patch_hash_present = decode_sha256(p.target_sha256, part.patch_target_sha256);
      break;
    }
  }
  size_t pokes = v.boot_pokes.size() < 8 ? v.boot_pokes.size() : 8;
  for (size_t i = 0; i < pokes; i++) part.boot_pokes[i] = {v.boot_pokes[i].address, v.boot_pokes[i].value};
  part.boot_poke_count = static_cast<u32>(pokes);
  part.boot_entry = v.boot_entry;
  variant_registry_add_package(&part);
}

}  // namespace

void mod_publish_variants(ModRuntime& rt) {
  variant_registry_prune();
  for (const ModManifest* m : mod_selected_manifests(rt))
    for (const ModVariant& v : m->variants) publish_variant(*m, v);
}

void mod_activate_plugins() {
  ModRuntime& rt = mod_runtime_get();
  if (!rt.initialised) return;
  mod_frame_hooks().clear();
  mod_apu_write_filters().clear();
  mod_synthetic_sram_size() = 0;
  for (ModResetHook hook : mod_plugin_reset_hooks())
    if (hook) hook();
  for (const ModActivePlugin& p : rt.committed.active_plugins)
    if (p.activate) p.activate();
}
