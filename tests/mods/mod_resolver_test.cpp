// Resolving the selection into a plan, and the selection queries.
#include "mods/mod_resolver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "mods/mod_store.h"
#include "runtime/coverage.h"
#include "support/temp_dir.h"

namespace {

// Checks how installed manifests, the stored selection and the registered plugins become a plan,
// and how the queries on that selection answer. Each test fills one ModRuntime in memory, calls
// the resolver or a query, and compares the answer or the selection it wrote back. The plugin
// registry and the coverage switches belong to the process and not to the runtime, so the fixture
// resets them around each test. The ROM hash is just 64 equal hex digits: it only has to agree
// between the runtime and the targets.
const std::string kSha(64, 'd');

ModFeature feature(const std::string& id, bool on, std::vector<std::string> plugins = {}) {
  ModFeature f;
  f.id = id;
  f.name = id;
  f.default_enabled = on ? 1 : 0;
  f.plugins = std::move(plugins);
  return f;
}

// The resource is tied to its feature by id text alone, so the id passed here has to be that of a
// feature in the same manifest.
ModResource required_file(const std::string& feature, const std::string& id, bool required = true) {
  ModResource r;
  r.feature = feature;
  r.id = id;
  r.label = id;
  r.required = required ? 1 : 0;
  return r;
}

class Resolver : public testing::Test {
 public:  // the table's setup functions reach in
  void SetUp() override {
    rt_.game_id = "orvale";
    rt_.rom_sha256 = kSha;
    // The manifest is built from the runtime itself, so the game id and the ROM hash are filled in
    // first.
    rt_.packages[kModEngineOwnedId]["1.0.0"] = mod_engine_owned_manifest(rt_);
    mod_plugin_registry().clear();
    // Puts the coverage switches back to not exposed and not set by configuration; the request
    // that mods send is withdrawn separately.
    coverage_set_overrides(0, -1, -1);
    coverage_set_mod_request(0);
  }
  void TearDown() override {
    mod_plugin_registry().clear();
    coverage_set_overrides(0, -1, -1);
    coverage_set_mod_request(0);
  }
  // The returned reference points into rt_.packages, and tests go on using it after adding further
  // packages, so that container must keep its elements in place. Erasing the package ends the
  // reference.
  ModManifest& add(const std::string& id, std::vector<ModFeature> features, std::vector<ModResource> resources = {},
                   const std::string& target_game = "orvale") {
    ModManifest& m = rt_.packages[id]["1.0.0"];
    m.id = id;
    m.version = "1.0.0";
    // The matching target comes second, so looking at the first one is not enough. Both carry the
    // same hash, which leaves the game id to decide: with target_game "another" nothing matches
    // "orvale".
    m.targets = {{"other-game", kSha}, {target_game, kSha}};
    m.features = std::move(features);
    m.resources = std::move(resources);
    return m;
  }
  // Flattens a plan into one string, so that a single comparison covers the verdict, the
  // diagnostics, the active plugins and the order of both lists. A diagnostic without a rival
  // package prints "<>".
  static std::string describe(const ModResolution& r) {
    std::string s = "ok=" + std::to_string(r.ok);
    for (const ModDiagnostic& d : r.diagnostics)
      s += "\n" + d.package_id + "/" + d.feature_id + " <" +
           (d.other_package_id.empty() ? "" : d.other_package_id + "/" + d.other_feature_id) + "> " + d.key + ": " +
           d.message;
    for (const ModActivePlugin& p : r.active_plugins) s += "\nactive " + p.plugin_id + " " + p.package_id + "/" + p.feature_id;
    return s;
  }
  ModRuntime rt_;
};

void plugin_a() {}
void plugin_b() {}

TEST_F(Resolver, PlansFromTheEdgeCases) {
  const std::string claim = "Two enabled features claim the same trusted plugin.";
  struct Row {
    const char* what;
    // A plain function pointer, so the setup lambdas cannot capture anything; they get at the
    // runtime through the fixture pointer they are given.
    void (*setup)(Resolver*);
    std::string expect;
  };
  // Rows build on an empty store (the engine package only).
  const Row rows[] = {
      {"only the engine package", [](Resolver*) {}, "ok=1"},
      {"wrong target: one diagnostic, resources unexamined",
       [](Resolver* t) {
         // The expected key names the running game, "orvale", and not the "another" that the
         // manifest asks for. Resource "a" is required and has no path, yet adds no second line.
         t->add("demo", {feature("music", true)}, {required_file("music", "a")}, "another");
       },
       "ok=0\ndemo/music <> target:orvale: This feature does not support the selected stock ROM."},
      {"two missing required resources in manifest order",
       [](Resolver* t) {
         // "b" is declared before "a", so a plan that sorted its diagnostics by id would not
         // match.
         t->add("demo", {feature("music", true)}, {required_file("music", "b"), required_file("music", "a")});
       },
       "ok=0\ndemo/music <> resource:b: Required: select a file\ndemo/music <> resource:a: Required: select a file"},
      {"optional or disabled gives nothing",
       [](Resolver* t) {
         // Resource "a" is optional, and "b" is required by a feature that is off, so neither path
         // is asked for.
         t->add("demo", {feature("music", true), feature("off", false)},
                {required_file("music", "a", false), required_file("off", "b")});
       },
       "ok=1"},
      {"an optional resource whose chosen file is gone gives nothing",
       [](Resolver* t) {
         t->add("demo", {feature("music", true)}, {required_file("music", "a", false)});
         t->rt_.selection["demo"].features["music"].resources["a"] = "/nonexistent/track.pcm";
       },
       "ok=1"},
      {"an unregistered plugin",
       [](Resolver* t) { t->add("demo", {feature("music", true, {"p.none"})}); },
       "ok=0\ndemo/music <> plugin:p.none: The executable does not provide this trusted plugin."},
      {"a registered plugin without a callback",
       [](Resolver* t) {
         // The id is registered but its callback is null. Finding the entry is therefore not
         // enough, and the message is the same as for an unknown id.
         mod_plugin_registry()["p.null"] = {nullptr};
         t->add("demo", {feature("music", true, {"p.null"})});
       },
       "ok=0\ndemo/music <> plugin:p.null: The executable does not provide this trusted plugin."},
      {"one plugin claimed by two packages",
       [](Resolver* t) {
         // Alpha comes first and gets the plugin. Beta then finds it taken, which gives beta's
         // diagnostic followed by alpha's mirror of it. The plugin is still listed once, under
         // alpha, although the plan is refused.
         mod_plugin_registry()["p.a"] = {plugin_a};
         t->add("alpha", {feature("one", true, {"p.a"})});
         t->add("beta", {feature("two", true, {"p.a"})});
       },
       "ok=0\nbeta/two <alpha/one> plugin:p.a: " + claim + "\nalpha/one <beta/two> plugin:p.a: " + claim +
           "\nactive p.a alpha/one"},
      {"active plugins in plugin-id order",
       [](Resolver* t) {
         // The features claim p.b first and p.a second, while the expected plan lists p.a first:
         // plugin ids set the order, not the claims.
         mod_plugin_registry()["p.a"] = {plugin_a};
         mod_plugin_registry()["p.b"] = {plugin_b};
         t->add("alpha", {feature("one", true, {"p.b"}), feature("two", true, {"p.a"})});
       },
       "ok=1\nactive p.a alpha/two\nactive p.b alpha/one"},
      {"a selection naming an uninstalled package",
       [](Resolver* t) {
         // No manifest stands behind this entry, so its enabled feature gives neither a diagnostic
         // nor a refusal.
         t->rt_.selection["gone"].version = "1.0.0";
         t->rt_.selection["gone"].features["x"].enabled = 1;
       },
       "ok=1"},
  };
  for (const Row& r : rows) {
    // SetUp resets the global switches and rewrites the engine package, but it leaves other
    // packages and the selection alone. Those are removed by hand, so a row that adds a package
    // under a new id needs an erase here too.
    SetUp();
    rt_.packages.erase("demo");
    rt_.packages.erase("alpha");
    rt_.packages.erase("beta");
    rt_.selection.clear();
    r.setup(this);
    EXPECT_EQ(describe(mod_resolve_features(rt_)), r.expect) << r.what;
  }
}

TEST_F(Resolver, DefaultsEntriesAndSharedPaths) {
  ModManifest& demo = add("demo", {feature("music", true), feature("extra", false)});
  ModResolution r = mod_resolve_features(rt_);
  ASSERT_EQ(r.ok, 1);
  // Every feature of every selected manifest has an entry now.
  EXPECT_EQ(rt_.selection["demo"].version, "1.0.0");
  // Both features are counted, including "extra", which is off by default.
  EXPECT_EQ(rt_.selection["demo"].features.size(), 2u);
  EXPECT_EQ(rt_.selection[kModEngineOwnedId].features.count("capture"), 1u);
  EXPECT_EQ(rt_.selection["demo"].features["music"].enabled, 1);

  // A changed default applies until the user chooses.
  demo.features[0].default_enabled = 0;
  demo.features[1].default_enabled = 1;
  // Resolving stored enabled = 0 for "extra". Marking that as the user's choice makes the 0 hold
  // against the new default of 1.
  rt_.selection["demo"].features["extra"].explicit_choice = 1;  // chose "off"
  // The stored value is still 1 here, but without an explicit choice the manifest's new default of
  // 0 decides.
  EXPECT_FALSE(mod_feature_is_enabled(rt_, demo, demo.features[0]));
  EXPECT_FALSE(mod_feature_is_enabled(rt_, demo, demo.features[1]));

  // Option values: stored, else the default.
  ModOption vol;
  // The option is handed to the query directly and is not part of demo's manifest.
  vol.feature = "music";
  vol.id = "vol";
  vol.default_value = "3";
  EXPECT_EQ(mod_option_current_value(rt_, demo, demo.features[0], vol), "3");
  rt_.selection["demo"].features["music"].values["vol"] = "7";
  EXPECT_EQ(mod_option_current_value(rt_, demo, demo.features[0], vol), "7");

  // A path stored for one package is found for another and cached.
  ModResource a = required_file("music", "stock");
  a.shared_key = "stock-rom";
  add("alpha", {feature("music", true)}, {a});
  ModManifest& beta = add("beta", {feature("own", true)});
  ModResource b = required_file("own", "rom");
  b.shared_key = "stock-rom";
  beta.resources = {b};
  // Alpha declares the same shared key but has no path yet, so the search finds nothing, and the
  // miss is not cached either.
  EXPECT_EQ(mod_resource_path(rt_, beta, beta.features[0], b), "");
  EXPECT_EQ(rt_.shared_resources.count("stock-rom"), 0u);
  // Stored under alpha's feature and resource ids, which differ from beta's "own" and "rom"; only
  // the shared key links the two.
  rt_.selection["alpha"].features["music"].resources["stock"] = "/roms/stock.sfc";
  EXPECT_EQ(mod_resource_path(rt_, beta, beta.features[0], b), "/roms/stock.sfc");
  EXPECT_EQ(rt_.shared_resources["stock-rom"], "/roms/stock.sfc");
  rt_.shared_resources["stock-rom"] = "";  // a stored empty path wins
  // Alpha's stored path is still there, but an existing cache entry ends the search even when it
  // is empty.
  EXPECT_EQ(mod_resource_path(rt_, beta, beta.features[0], b), "");

  // Listing.
  EXPECT_EQ(mod_selected_manifests(rt_).size(), 4u);
  auto features = mod_feature_list(rt_);
  // One feature each from alpha, beta and the engine package, and two from demo.
  ASSERT_EQ(features.size(), 5u);
  EXPECT_EQ(features[0].first->id, "alpha");
  EXPECT_EQ(features[3].second->id, "extra");  // demo: music, then extra
}

TEST_F(Resolver, RivalsAreSwitchedOffExplicitly) {
  mod_plugin_registry()["p.a"] = {plugin_a};
  // The shared plugin is second in alpha's list, so the whole list has to be compared and not just
  // its head.
  ModManifest& alpha = add("alpha", {feature("one", true, {"p.x", "p.a"})});
  add("beta", {feature("two", true, {"p.a"}), feature("three", true, {"p.c"}), feature("four", true)});
  // No plan was resolved before this, so the selection starts empty and an entry found below was
  // put there by this call.
  mod_disable_plugin_rivals(rt_, alpha, alpha.features[0]);
  const ModFeatureSelection& two = rt_.selection["beta"].features["two"];
  EXPECT_EQ(two.enabled, 0);
  // Without the explicit mark, the default of "two", which is on, would switch it back on.
  EXPECT_EQ(two.explicit_choice, 1);
  EXPECT_EQ(rt_.selection["beta"].features.count("three"), 0u);  // shares nothing: untouched
  EXPECT_EQ(rt_.selection["alpha"].features.count("one"), 0u);   // the feature itself is skipped
}

TEST_F(Resolver, TheEngineFeatureIsTheCoverageSwitch) {
  const ModManifest& engine = rt_.packages[kModEngineOwnedId]["1.0.0"];
  const ModFeature& capture = engine.features[0];
  rt_.selection[kModEngineOwnedId].features["capture"] = {1, 1, {}, {}};
  // The plan itself is ignored; the call matters for the capture request it sends to the coverage
  // module.
  mod_resolve_features(rt_);
  EXPECT_EQ(coverage_is_enabled(), 1);
  coverage_set_mod_request(0);  // something else withdrew the request
  mod_resolve_features(rt_);    // every evaluation sends it again
  EXPECT_EQ(coverage_is_enabled(), 1);

  // Visible only while exposed or on.
  auto has_engine = [&] {
    for (const ModManifest* m : mod_visible_packages(rt_))
      if (m->engine_owned) return true;
    return false;
  };
  EXPECT_TRUE(has_engine());
  // Changed without resolving again, so the query has to follow the selection as it stands now.
  rt_.selection[kModEngineOwnedId].features["capture"].enabled = 0;
  EXPECT_FALSE(mod_feature_is_enabled(rt_, engine, capture));
  EXPECT_FALSE(has_engine());
  // Exposing the switch is enough to show the package while its feature is still off.
  coverage_set_overrides(1, -1, -1);
  EXPECT_TRUE(has_engine());

  // Capture switched on by the configuration: the feature reads on although
  // the request is off.
  coverage_set_overrides(0, 1, -1);
  EXPECT_TRUE(mod_feature_is_enabled(rt_, engine, capture));
  EXPECT_STREQ(coverage_enable_source(), "config");
  // The exposure was withdrawn again above, so the package is visible only because its feature
  // counts as on.
  EXPECT_TRUE(has_engine());
}

}  // namespace
