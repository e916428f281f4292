// The launcher's provider table, driven slot by slot as a launcher would, on
// a real store in a temporary folder with archives made by the test.
#include "mods/lmk_provider.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "mods/mod_entry.h"
#include "mods/mod_hooks.h"
#include "mods/mod_resolver.h"
#include "mods/mod_runtime.h"
#include "mods/mod_store.h"
#include "mods/zip_writer.h"
#include "runtime/coverage.h"
#include "runtime/registry.h"
#include "support/file_helpers.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The manifests and start() both use this text, so every package made here targets the ROM the
// runtime is told about. It has 64 hex digits, the length of a SHA-256.
const char* kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// This package comes from the provider itself: its feature is listed even when the store has no
// package folder.
const char* kEngine = "vantor.diagnostics.coverage";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The parent folders are made first because ofstream creates only the file. The temporary stream
// closes at the end of its statement, so the text can be read back as soon as this returns.
void spill(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Maps each path relative to root to its contents, so two snapshots compare equal only if names
// and bytes both match. Folders are entered as "/", which lets an empty folder that was left
// behind or removed show up too.
std::map<std::string, std::string> listing(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out[fs::relative(e.path(), root).string()] = e.is_directory() ? "/" : slurp(e.path());
  return out;
}

// A manifest for this game; extra is appended (features, options, ...).
std::string manifest(const std::string& id, const std::string& version, const std::string& extra,
                     const std::string& name = "Demo") {
  // The package keys must come before [[target]], since in TOML a key belongs to the table header
  // above it. For the same reason extra has to open with its own [[...]] header, or its first keys
  // would fall into the target.
  return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + name +
         "\"\nauthor = \"Someone\"\n\n[[target]]\ngame_id = \"orvale\"\nrom_sha256 = \"" + kSha + "\"\n\n" + extra;
}

// The order here fixes the indexes the tests use: option 0 is "loud", option 1 is "style", and
// resource 0 is "pack". Each [[option.choice]] joins the nearest [[option]] above it, so both
// choices belong to "style", with "wild" at index 1.
const char* kMusic =
    "[[feature]]\nid = \"music\"\nname = \"Music\"\n\n"
    "[[option]]\nfeature = \"music\"\nid = \"loud\"\nlabel = \"Loud\"\ntype = \"boolean\"\ndefault = false\n\n"
    "[[option]]\nfeature = \"music\"\nid = \"style\"\nlabel = \"Style\"\ntype = \"choice\"\ndefault = \"calm\"\n"
    "[[option.choice]]\nvalue = \"calm\"\nlabel = \"Calm\"\n[[option.choice]]\nvalue = \"wild\"\nlabel = \"Wild\"\n\n"
    "[[resource]]\nfeature = \"music\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"directory\"\n"
    "shared_key = \"msu-pack\"\nrequired = false\n";

// The slots by index, as a launcher sees them.
struct Slots {
  const LmkModProvider* p;
  void* const* slot() const { return reinterpret_cast<void* const*>(p); }
  template <typename Fn>
  Fn at(int i) const {
    return reinterpret_cast<Fn>(slot()[i]);
  }
};

// Each test gets its own temporary folder with an empty mods store in it. SetUp does not start the
// runtime, so a test can lay out packages and register plugins before it calls start().
class ModProvider : public testing::Test {
 protected:
  void SetUp() override {
    mods = fs::path(tmp.path()) / "mods";
    fs::create_directories(mods);
    // The test process inherits its environment, so a value set in the shell would otherwise reach
    // the runtime.
    unsetenv(kModMsu1Variable);
    // Not exposed, capture off, no configuration or launch value.
    coverage_set_overrides(0, -1, -1);
    coverage_set_mod_request(0);
  }
  // The runtime, the coverage settings and the registries are process-wide and outlive the
  // fixture, so whatever a test changed has to be undone for the next one. This runs before tmp is
  // destroyed, while the store folder still exists.
  void TearDown() override {
    snes_mod_runtime_initialize_c(nullptr, "", nullptr);  // back to uninitialised
    unsetenv(kModMsu1Variable);
    coverage_set_overrides(0, -1, -1);
    coverage_set_mod_request(0);
    mod_plugin_registry().clear();
    registries_clear_for_test();
  }

  // A second call in the same test stands for the next launch, with the selection read again from
  // disk. A failed ASSERT here leaves only this helper, not the test that called it.
  void start() {
    ASSERT_EQ(snes_mod_runtime_initialize_c(mods.string().c_str(), "orvale", kSha), 1)
        << snes_mod_runtime_last_error_c();
    p = snes_mod_runtime_launcher_provider_c();
    ASSERT_NE(p, nullptr);
  }

  // Builds a package archive with a manifest and one data file and returns its path. The archive
  // lies beside the mods folder, not in it, so it never appears in listing(mods).
  std::string archive(const std::string& name, const std::string& manifest_text) {
    ZipTestArchive a;
    a.entries.push_back(zip_entry("manifest.toml", manifest_text, 8));
    a.entries.push_back(zip_entry("data/readme.txt", "hello"));
    const std::vector<u8> bytes = zip_build(a);
    const fs::path path = fs::path(tmp.path()) / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path.string();
  }

  // Puts a package straight into the store as packages/id/version, without the install slot. Tests
  // call it before start(), so that the packages are there when the runtime reads the store.
  void install_folder(const std::string& id, const std::string& version, const std::string& text) {
    spill(mods / "packages" / id / version / "manifest.toml", text);
  }

  // Returns a copy of the message, so a saved one can still be compared after later calls.
  std::string error() const { return p->error(nullptr); }

  // The package row of id, zeroed when not listed.
  LmkModPackageRow package_row(const std::string& id) {
    LmkModPackageRow row{};
    for (int i = 0; i < p->package_count(nullptr); i++)
      if (p->package_get(nullptr, i, &row) && row.id == id) return row;
    // By now row may hold the last package read, so a fresh zeroed row is returned. An empty id
    // therefore means "not listed".
    return LmkModPackageRow{};
  }
  // Both ids have to match, because two packages may use the same feature id, as "demo" and
  // "other" do with "voice". When nothing matches, the row comes back zeroed.
  LmkModFeatureRow feature_row(const std::string& package, const std::string& feature) {
    LmkModFeatureRow row{};
    for (int i = 0; i < p->feature_count(nullptr); i++)
      if (p->feature_get(nullptr, i, &row) && row.package_id == package && row.feature_id == feature) return row;
    return LmkModFeatureRow{};
  }

  TempDir tmp;
  fs::path mods;
  const LmkModProvider* p = nullptr;
};

TEST_F(ModProvider, TheTableIsFilledAsTheLauncherReadsIt) {
  start();
  EXPECT_STREQ(p->archive_pattern, ".snesmod");
  EXPECT_STREQ(p->archive_description, "Vantor mod package (.snesmod)");
  // Reading the struct as an array of pointers checks the position of each slot and not just its
  // name. A member added, removed or moved ahead of slot 28 would shift the null slots checked
  // below.
  const void* const* slots = reinterpret_cast<const void* const*>(p);
  for (int i : {0, 24, 28, 29}) EXPECT_EQ(slots[i], nullptr) << i;
  for (int i = 1; i < 28; i++) {
    if (i != 24) {
      EXPECT_NE(slots[i], nullptr) << i;
    }
  }
  EXPECT_EQ(p->strict_lock, 0u);
}

TEST_F(ModProvider, BadArgumentsGiveZeroAndLeaveTheLastError) {
  install_folder("demo", "1.0.0", manifest("demo", "1.0.0", kMusic));
  start();
  // This call is refused with a known message, which then serves as the sentinel. The bad calls
  // below must neither replace it nor clear it.
  EXPECT_EQ(p->set_option(nullptr), 0);
  const std::string sentinel = error();
  // This has to hold before going on: with an empty sentinel, the final comparison could not tell
  // a kept message from a cleared one.
  ASSERT_EQ(sentinel, "Package-level options are not used; edit the feature.");

  LmkModPackageRow pr;
  LmkModVersionRow vr;
  LmkModFeatureRow fr;
  LmkModOptionRow orow;
  LmkModChoiceRow cr;
  LmkModDiagnosticRow dr;
  LmkModResourceRow rr;
  // Indexes run from 0 to count - 1, so each count is itself the first index past the end.
  const int n_packages = p->package_count(nullptr), n_features = p->feature_count(nullptr);
  // All the calls run in order while this array is being initialised, and the loop below only
  // checks their results. The "past" indexes follow from the single installed package: one version
  // makes index 1 too high, two options make 2 too high, and one resource makes 1 too high.
  const struct {
    const char* call;
    int result;
  } cases[] = {
      {"package_get -1", p->package_get(nullptr, -1, &pr)},
      {"package_get past", p->package_get(nullptr, n_packages, &pr)},
      {"package_get null row", p->package_get(nullptr, 0, nullptr)},
      {"option_get", p->option_get(nullptr)},
      {"choice_get", p->choice_get(nullptr)},
      {"version_count null", p->version_count(nullptr, nullptr)},
      {"version_count unknown", p->version_count(nullptr, "nope")},
      {"version_get -1", p->version_get(nullptr, "demo", -1, &vr)},
      {"version_get past", p->version_get(nullptr, "demo", 1, &vr)},
      {"version_get null row", p->version_get(nullptr, "demo", 0, nullptr)},
      {"install null", p->install(nullptr, nullptr)},
      {"remove null", p->remove(nullptr, nullptr, "1.0.0")},
      {"remove engine", p->remove(nullptr, kEngine, "1.0.0")},
      {"enable null", p->enable(nullptr, nullptr, 1)},
      {"enable unknown", p->enable(nullptr, "nope", 1)},
      {"select null", p->select(nullptr, "demo", nullptr)},
      {"feature_get -1", p->feature_get(nullptr, -1, &fr)},
      {"feature_get past", p->feature_get(nullptr, n_features, &fr)},
      {"feature_get null row", p->feature_get(nullptr, 0, nullptr)},
      {"feature_option_get unknown feature", p->feature_option_get(nullptr, "demo", "nope", 0, &orow)},
      {"feature_option_get past", p->feature_option_get(nullptr, "demo", "music", 2, &orow)},
      {"feature_option_get -1", p->feature_option_get(nullptr, "demo", "music", -1, &orow)},
      {"feature_choice_get unknown option", p->feature_choice_get(nullptr, "demo", "music", "nope", 0, &cr)},
      {"feature_choice_get past", p->feature_choice_get(nullptr, "demo", "music", "style", 2, &cr)},
      {"feature_choice_get null option", p->feature_choice_get(nullptr, "demo", "music", nullptr, 0, &cr)},
      {"feature_enable unknown", p->feature_enable(nullptr, "demo", "nope", 1)},
      {"feature_enable null", p->feature_enable(nullptr, nullptr, "music", 1)},
      {"feature_set_option unknown", p->feature_set_option(nullptr, "demo", "music", "nope", "true")},
      {"feature_set_option null value", p->feature_set_option(nullptr, "demo", "music", "loud", nullptr)},
      {"diagnostic_count null", p->diagnostic_count(nullptr, "demo", nullptr)},
      {"diagnostic_get -1", p->diagnostic_get(nullptr, "demo", "music", -1, &dr)},
      {"diagnostic_get none", p->diagnostic_get(nullptr, "demo", "music", 0, &dr)},
      {"resource_count unknown", p->feature_resource_count(nullptr, "nope", "music")},
      {"resource_get past", p->feature_resource_get(nullptr, "demo", "music", 1, &rr)},
      {"resource_get null row", p->feature_resource_get(nullptr, "demo", "music", 0, nullptr)},
      {"resource_set_path unknown", p->feature_resource_set_path(nullptr, "demo", "music", "nope", "/x")},
      {"resource_set_path null", p->feature_resource_set_path(nullptr, "demo", "music", "pack", nullptr)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.result, 0) << c.call;
  }
  // One check covers the whole batch, since any call above that set or cleared the message would
  // show here.
  EXPECT_EQ(error(), sentinel);
}

TEST_F(ModProvider, RowsAreZeroFilledAndCutToTheirFields) {
  // Longer than the name field, so the row must cut it: 127 characters are kept and the terminator
  // follows.
  const std::string long_name(200, 'N');
  // These two versions tell number order from text order. By number 1.10.0 is newer than 1.9.0,
  // while a text sort would put 1.9.0 higher because '9' is greater than '1'.
  install_folder("demo", "1.9.0", manifest("demo", "1.9.0", kMusic, long_name));
  install_folder("demo", "1.10.0", manifest("demo", "1.10.0", kMusic, long_name));
  start();
  // Selecting the older version separates selection from order: the list runs newest first, so the
  // selected flag must appear at index 1 and not at index 0.
  ASSERT_EQ(p->select(nullptr, "demo", "1.9.0"), 1);

  LmkModPackageRow row;
  memset(&row, 0xAA, sizeof row);
  row = package_row("demo");
  ASSERT_STREQ(row.id, "demo");
  EXPECT_EQ(std::string(row.name), std::string(127, 'N'));
  EXPECT_STREQ(row.version, "1.9.0");
  EXPECT_STREQ(row.status, "Installed");
  EXPECT_EQ(row.option_count, 2);
  EXPECT_EQ(row.removable, 1);
  for (char c : row.reserved_a) ASSERT_EQ(c, 0);
  for (char c : row.reserved_b) ASSERT_EQ(c, 0);

  LmkModFeatureRow fr;
  // The row is filled with junk and passed straight to the provider, so zeros in the reserved
  // bytes can only come from feature_get itself. A row zeroed beforehand would pass either way.
  memset(&fr, 0xAA, sizeof fr);
  ASSERT_EQ(p->feature_get(nullptr, 0, &fr), 1);  // "demo" sorts before the engine's package
  EXPECT_STREQ(fr.feature_id, "music");
  for (char c : fr.reserved_a) ASSERT_EQ(c, 0);
  for (char c : fr.reserved_b) ASSERT_EQ(c, 0);
  // The OR is zero only when all four fields are zero.
  EXPECT_EQ(fr.launcher_flag_a | fr.launcher_unused | fr.launcher_flag_b | fr.forces_vsync_off, 0);

  ASSERT_EQ(p->version_count(nullptr, "demo"), 2);
  LmkModVersionRow v0, v1;
  ASSERT_EQ(p->version_get(nullptr, "demo", 0, &v0), 1);
  ASSERT_EQ(p->version_get(nullptr, "demo", 1, &v1), 1);
  EXPECT_STREQ(v0.version, "1.10.0");
  EXPECT_STREQ(v1.version, "1.9.0");
  EXPECT_EQ(v0.selected, 0);
  EXPECT_EQ(v1.selected, 1);
  EXPECT_EQ(v1.removable, 1);
  // Enabling a feature locks only the selected version against removal. So 1.9.0 goes from
  // removable to not removable, while 1.10.0 stays removable.
  ASSERT_EQ(p->feature_enable(nullptr, "demo", "music", 1), 1);
  ASSERT_EQ(p->version_get(nullptr, "demo", 1, &v1), 1);
  EXPECT_EQ(v1.removable, 0);
  ASSERT_EQ(p->version_get(nullptr, "demo", 0, &v0), 1);
  EXPECT_EQ(v0.removable, 1);
  EXPECT_STREQ(package_row("demo").status, "Enabled");
}

TEST_F(ModProvider, TheEngineFeatureShowsCaptureAndItsSource) {
  start();
  // Off and not exposed: the package is hidden, its feature listed and locked.
  EXPECT_STREQ(package_row(kEngine).id, "");
  // The feature is counted although its package is hidden, so the feature list can hold rows whose
  // package is not in the package list.
  EXPECT_EQ(p->feature_count(nullptr), 1);
  LmkModFeatureRow fr = feature_row(kEngine, "capture");
  EXPECT_EQ(fr.locked, 1);
  EXPECT_EQ(fr.enabled, 0);
  // rfind with position 0 matches only at the start, so this is a prefix test. The reason in the
  // parentheses is left open.
  EXPECT_EQ(std::string(fr.status).rfind("Disabled (", 0), 0u) << fr.status;

  coverage_set_overrides(0, 1, -1);  // the configuration switches capture on
  // The override is set first and then resolved. The row is fetched again afterwards because
  // feature_row returns a copy, which does not follow later changes.
  coverage_resolve_enabled();
  fr = feature_row(kEngine, "capture");
  EXPECT_STREQ(fr.status, "Capturing (config)");
  EXPECT_EQ(fr.enabled, 1);
  EXPECT_EQ(fr.locked, 1);
  EXPECT_STREQ(package_row(kEngine).id, kEngine);
  EXPECT_EQ(package_row(kEngine).removable, 0);

  // Only the first argument differs from the call before. Capture was already on there and the
  // feature was still locked, so the lock follows exposure and not the capture state.
  coverage_set_overrides(1, 1, -1);  // exposed by the launch options
  coverage_resolve_enabled();
  EXPECT_EQ(feature_row(kEngine, "capture").locked, 0);
}

TEST_F(ModProvider, InstallSelectRemoveAndTheirRefusals) {
  start();
  const std::string v1 = archive("demo-1.snesmod", manifest("demo", "1.0.0", kMusic));
  ASSERT_EQ(p->install(nullptr, v1.c_str()), 1) << error();
  EXPECT_EQ(error(), "");
  EXPECT_STREQ(package_row("demo").version, "1.0.0");
  EXPECT_EQ(slurp(mods / "packages" / "demo" / "1.0.0" / "data" / "readme.txt"), "hello");

  // The snapshot holds every file and folder in the store, so the refused install below must leave
  // neither changed files nor leftovers of a partial unpack.
  auto before = listing(mods);
  EXPECT_EQ(p->install(nullptr, v1.c_str()), 0);
  EXPECT_EQ(error(), "demo 1.0.0 is already installed");
  EXPECT_EQ(listing(mods), before);

  const std::string v2 = archive("demo-2.snesmod", manifest("demo", "2.0.0", kMusic));
  ASSERT_EQ(p->install(nullptr, v2.c_str()), 1) << error();
  // Installing a second version also selects it, with no call to select.
  EXPECT_STREQ(package_row("demo").version, "2.0.0");

  // A refused select sets a message, and the successful one after it clears that message again.
  EXPECT_EQ(p->select(nullptr, "demo", "3.0.0"), 0);
  EXPECT_EQ(error(), "Unknown package version.");
  ASSERT_EQ(p->select(nullptr, "demo", "1.0.0"), 1);
  EXPECT_EQ(error(), "");
  EXPECT_STREQ(package_row("demo").version, "1.0.0");

  // Names that are not an installed version remove nothing.
  before = listing(mods);
  // The third name, joined to the package folder as a path, would lead to the installed 2.0.0
  // folder. It must still be refused, because it is not itself the name of an installed version.
  for (const char* version : {"../x", "..", "1.0.0/../2.0.0", "", "9.9.9"}) {
    EXPECT_EQ(p->remove(nullptr, "demo", version), 0) << version;
    EXPECT_EQ(error(), "Cannot remove package version.") << version;
  }
  // Read as a path, packages/../packages is the whole package folder, so the package id has to be
  // refused just as the version is.
  EXPECT_EQ(p->remove(nullptr, "..", "packages"), 0);
  EXPECT_EQ(listing(mods), before);

  ASSERT_EQ(p->enable(nullptr, "demo", 1), 1);
  EXPECT_EQ(p->remove(nullptr, "demo", "1.0.0"), 0);
  EXPECT_EQ(error(), "Disable this package's features before removing it.");
  // Another version goes even while the selected one is on.
  ASSERT_EQ(p->remove(nullptr, "demo", "2.0.0"), 1) << error();
  EXPECT_FALSE(fs::exists(mods / "packages" / "demo" / "2.0.0"));
  // With its features off, the selected version can go too. It is the last one, so the package is
  // left with no versions.
  ASSERT_EQ(p->enable(nullptr, "demo", 0), 1);
  ASSERT_EQ(p->remove(nullptr, "demo", "1.0.0"), 1) << error();
  EXPECT_EQ(error(), "");
  EXPECT_EQ(p->version_count(nullptr, "demo"), 0);
}

TEST_F(ModProvider, OptionsResourcesAndRivalsEditTheSelection) {
  // Both packages include this text, so each has a "voice" feature claiming the same plugin,
  // "audio-hook".
  const std::string rival_feature =
      "[[feature]]\nid = \"voice\"\nname = \"Voice\"\n\n[[plugin]]\nfeature = \"voice\"\nid = \"audio-hook\"\n\n";
  install_folder("demo", "1.0.0", manifest("demo", "1.0.0", std::string(kMusic) + "\n" + rival_feature));
  install_folder("other", "1.0.0",
                 manifest("other", "1.0.0",
                          rival_feature + "[[resource]]\nfeature = \"voice\"\nid = \"songs\"\nlabel = \"Songs\"\n"
                                          "format = \"directory\"\nshared_key = \"msu-pack\"\nrequired = false\n"));
  // An empty function is enough, as only the claim on the plugin matters here. It is registered
  // before start() so that the name is known when the packages are read, and TearDown clears it.
  mod_plugin_registry()["audio-hook"] = ModPluginDescriptor{[] {}};
  start();

  // Only "true" and "false" are taken for a boolean. The message names the option by its label,
  // "Loud", and the value read back below is still the default.
  EXPECT_EQ(p->feature_set_option(nullptr, "demo", "music", "loud", "yes"), 0);
  EXPECT_EQ(error(), "Loud must be true or false");
  LmkModOptionRow o;
  ASSERT_EQ(p->feature_option_get(nullptr, "demo", "music", 0, &o), 1);
  EXPECT_STREQ(o.value, "false");
  ASSERT_EQ(p->feature_set_option(nullptr, "demo", "music", "loud", "true"), 1);
  EXPECT_EQ(error(), "");
  ASSERT_EQ(p->feature_option_get(nullptr, "demo", "music", 0, &o), 1);
  EXPECT_STREQ(o.value, "true");
  // The type is a number in the row: 0 for a boolean option and 1 for a choice.
  EXPECT_EQ(o.type, 0);
  ASSERT_EQ(p->feature_option_get(nullptr, "demo", "music", 1, &o), 1);
  EXPECT_EQ(o.type, 1);
  EXPECT_EQ(o.choice_count, 2);
  LmkModChoiceRow c;
  ASSERT_EQ(p->feature_choice_get(nullptr, "demo", "music", "style", 1, &c), 1);
  EXPECT_STREQ(c.value, "wild");
  EXPECT_STREQ(c.label, "Wild");

  // A path under a shared key shows in the other package's row as well.
  const std::string pack = (fs::path(tmp.path()) / "pack").string();
  fs::create_directories(pack);
  ASSERT_EQ(p->feature_resource_set_path(nullptr, "demo", "music", "pack", pack.c_str()), 1);
  EXPECT_EQ(error(), "");
  LmkModResourceRow r;
  ASSERT_EQ(p->feature_resource_count(nullptr, "other", "voice"), 1);
  ASSERT_EQ(p->feature_resource_get(nullptr, "other", "voice", 0, &r), 1);
  EXPECT_STREQ(r.id, "songs");
  EXPECT_EQ(r.path, pack);
  EXPECT_STREQ(r.format, "directory");

  // A path that is not UTF-8 is stored as given (the end of the test takes
  // it through state.toml).
  const std::string odd = pack + "/\xff\xfe";
  fs::create_directories(odd);
  ASSERT_EQ(p->feature_resource_set_path(nullptr, "demo", "music", "pack", odd.c_str()), 1);
  EXPECT_EQ(error(), "");
  ASSERT_EQ(p->feature_resource_get(nullptr, "other", "voice", 0, &r), 1);
  EXPECT_EQ(r.path, odd);

  // Two features claiming one plugin: switching one on switches the other off.
  ASSERT_EQ(p->feature_enable(nullptr, "other", "voice", 1), 1);
  ASSERT_EQ(p->feature_enable(nullptr, "demo", "voice", 1), 1);
  EXPECT_EQ(feature_row("other", "voice").enabled, 0);
  EXPECT_EQ(feature_row("demo", "voice").enabled, 1);
  EXPECT_EQ(p->diagnostic_count(nullptr, "demo", "voice"), 0);
  // The row shows only that the feature is off, so the stored selection is read directly. The
  // rival must be recorded as an explicit "off", not as a feature nobody has decided on.
  const ModFeatureSelection& rival = mod_runtime_get().selection["other"].features["voice"];
  EXPECT_EQ(rival.enabled, 0);
  EXPECT_EQ(rival.explicit_choice, 1);

  // A commit and the next start carry the path through state.toml byte for
  // byte.
  ASSERT_EQ(p->commit(nullptr, nullptr), 1) << error();
  // Searching for the raw bytes between quotes shows that the path is written unescaped. Reading
  // it back alone would not tell this apart from an escaped form.
  EXPECT_NE(file_or_empty((mods / "state.toml").string()).find("\"" + odd + "\""), std::string::npos);
  start();
  ASSERT_EQ(p->feature_resource_get(nullptr, "demo", "music", 0, &r), 1);
  EXPECT_EQ(r.path, odd);
  ASSERT_EQ(p->feature_resource_get(nullptr, "other", "voice", 0, &r), 1);
  EXPECT_EQ(r.path, odd);
}

TEST_F(ModProvider, EditsStayInMemoryUntilCommitWritesThem) {
  install_folder("demo", "1.0.0", manifest("demo", "1.0.0", kMusic));
  install_folder("demo", "2.0.0", manifest("demo", "2.0.0", kMusic));
  start();
  const fs::path state = mods / "state.toml";
  const std::string pack = (fs::path(tmp.path()) / "pack").string();
  fs::create_directories(pack);
  ASSERT_EQ(p->select(nullptr, "demo", "1.0.0"), 1);
  ASSERT_EQ(p->feature_enable(nullptr, "demo", "music", 1), 1);
  // "wild" differs from the manifest's default "calm", so a selection lost on the way to disk
  // would show after the restart.
  ASSERT_EQ(p->feature_set_option(nullptr, "demo", "music", "style", "wild"), 1);
  ASSERT_EQ(p->feature_resource_set_path(nullptr, "demo", "music", "pack", pack.c_str()), 1);
  // Four edits have succeeded by now, yet no state file exists: commit is what writes it.
  EXPECT_FALSE(fs::exists(state));

  // A null ROM means no ROM check: the plan is written as it stands.
  ASSERT_EQ(p->commit(nullptr, nullptr), 1) << error();
  EXPECT_EQ(error(), "");
  ASSERT_TRUE(fs::exists(state));

  // The next start reads the same selection back.
  start();
  // start() has set the runtime up anew, so these values come from state.toml and not from the
  // edits made earlier.
  EXPECT_STREQ(package_row("demo").version, "1.0.0");
  EXPECT_EQ(feature_row("demo", "music").enabled, 1);
  LmkModOptionRow o;
  ASSERT_EQ(p->feature_option_get(nullptr, "demo", "music", 1, &o), 1);
  EXPECT_STREQ(o.value, "wild");
  LmkModResourceRow r;
  ASSERT_EQ(p->feature_resource_get(nullptr, "demo", "music", 0, &r), 1);
  EXPECT_EQ(r.path, pack);
}

TEST_F(ModProvider, ABrokenStoreFailsTheInstallAndStaysSafe) {
  install_folder("demo", "1.0.0", manifest("demo", "1.0.0", kMusic));
  start();
  // Written after start(), so the runtime came up on a good store and first meets this manifest
  // when the install reads the packages again.
  spill(mods / "packages" / "broken" / "1.0.0" / "manifest.toml", "format_version = 1\n");
  const std::string a = archive("good.snesmod", manifest("good", "1.0.0", kMusic));
  // The archive itself is fine. The error is about the "broken" package, and the files of "good"
  // are already in place, so a 0 from install does not always mean that the store is unchanged.
  EXPECT_EQ(p->install(nullptr, a.c_str()), 0);
  EXPECT_EQ(error(), "manifest is missing required package fields");
  EXPECT_TRUE(fs::exists(mods / "packages" / "good" / "1.0.0" / "manifest.toml"));

  // The package map is partial now (no engine package): rows and edits stay safe.
  LmkModPackageRow pr;
  LmkModFeatureRow fr;
  // The results are ignored from here on, because what each call returns on a partial map is not
  // the point. The test passes if they all come back without a crash.
  for (int i = 0; i < p->package_count(nullptr); i++) p->package_get(nullptr, i, &pr);
  for (int i = 0; i < p->feature_count(nullptr); i++) p->feature_get(nullptr, i, &fr);
  p->feature_enable(nullptr, kEngine, "capture", 1);
  p->enable(nullptr, "demo", 1);
  p->remove(nullptr, kEngine, "1.0.0");
  p->select(nullptr, kEngine, "1.0.0");
  p->feature_set_option(nullptr, "demo", "music", "loud", "true");
  SUCCEED();
}

}  // namespace
