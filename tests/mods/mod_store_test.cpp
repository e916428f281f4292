// The package store scan and "state.toml", on real folders.
#include "mods/mod_store.h"
#include "support/file_helpers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "support/publish_check.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Sixty-four characters, the length of a SHA-256 digest in hex. manifest_text() and SetUp() both
// use it, so the test packages target exactly the ROM that the runtime reports.
const std::string kSha(64, 'b');

// Only "extra" declares the resource "pack"; "music" declares none. TheReaderIsTolerant relies on
// that when a resource has to find its feature through the manifest. The id and version are pasted
// in without escaping, so callers must pass text that is valid inside a quoted string.
std::string manifest_text(const std::string& id, const std::string& version) {
  return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version +
         "\"\nname = \"Demo\"\n\n[[target]]\ngame_id = \"orvale\"\nrom_sha256 = \"" + kSha +
         "\"\n\n[[feature]]\nid = \"music\"\nname = \"Music\"\n\n[[feature]]\nid = \"extra\"\nname = \"Extra\"\n"
         "\n[[resource]]\nfeature = \"extra\"\nid = \"pack\"\nlabel = \"Pack\"\n";
}

// Googletest builds a new fixture for each test, so no test sees another's folder, packages or
// selection.
class Store : public testing::Test {
 protected:
  // Only the path of the store is set here and no folder is made. The first test needs that, since
  // it checks that a scan creates "packages" by itself.
  void SetUp() override {
    rt_ = ModRuntime{};
    rt_.mods_dir = fs::path(dir_.path()) / "mods";
    rt_.game_id = "orvale";
    rt_.rom_sha256 = kSha;
  }
  // The folder names are passed apart from the manifest text so that a test can make them
  // disagree, as with folder "1.0" holding version "1.0.0".
  void install(const std::string& id_dir, const std::string& version_dir, const std::string& text) {
    write_file_making_folders(rt_.mods_dir / "packages" / id_dir / version_dir / "manifest.toml", text);
  }
  fs::path state() const { return rt_.mods_dir / "state.toml"; }
  TempDir dir_;
  ModRuntime rt_;
};

TEST_F(Store, ScanWithoutAStoreMakesOneAndHoldsTheEnginePackage) {
  std::string error;
  ASSERT_TRUE(mod_scan_packages(rt_, &error)) << error;
  EXPECT_TRUE(fs::is_directory(rt_.mods_dir / "packages"));
  ASSERT_EQ(rt_.packages.size(), 1u);
  const ModManifest* engine = mod_selected_manifest(rt_, kModEngineOwnedId);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->engine_owned, 1);
  EXPECT_EQ(engine->version, "1.0.0");
  // The engine package has no manifest on disk. Its single target must carry the runtime's own
  // game_id and rom_sha256, the values given in SetUp().
  ASSERT_EQ(engine->targets.size(), 1u);
  EXPECT_EQ(engine->targets[0].game_id, "orvale");
  EXPECT_EQ(engine->targets[0].rom_sha256, kSha);
  ASSERT_EQ(engine->features.size(), 1u);
  EXPECT_EQ(engine->features[0].id, "capture");
  EXPECT_EQ(engine->features[0].group, "Developer");
  EXPECT_TRUE(rt_.selection.empty());  // looking a manifest up creates no entry
}

// Each row builds a store with a single version folder and scans it. An empty text leaves that
// folder without a manifest, which the scan must pass over rather than report.
TEST_F(Store, ScanFixtures) {
  const struct {
    const char* what;
    std::string id_dir, version_dir, text;
    std::string error;  // empty: the scan succeeds
  } rows[] = {
      {"no manifest", "demo", "1.0.0", "", ""},
      {"broken manifest", "demo", "1.0.0", "oops\n", "invalid manifest line 1"},
      {"version folder differs", "demo", "1.0", manifest_text("demo", "1.0.0"), "package directory does not match manifest: "},
      {"id folder differs", "other", "1.0.0", manifest_text("demo", "1.0.0"), "package directory does not match manifest: "},
      {"engine id", kModEngineOwnedId, "1.0.0", manifest_text(kModEngineOwnedId, "1.0.0"),
       "Coverage Capture is an engine-owned mod; it cannot be replaced by a package."},
  };
  for (const auto& r : rows) {
    // The whole store goes before each row. Otherwise the broken manifest of the second row would
    // still be there to fail the scans after it.
    fs::remove_all(rt_.mods_dir);
    fs::path version = rt_.mods_dir / "packages" / r.id_dir / r.version_dir;
    fs::create_directories(version);
    if (!r.text.empty()) write_file_making_folders(version / "manifest.toml", r.text);
    std::string error;
    bool ok = mod_scan_packages(rt_, &error);
    EXPECT_EQ(ok, r.error.empty()) << r.what << ": " << error;
    // Only the start of the message is compared, because the mismatch text goes on with a path.
    // For a row that expects success the prefix is empty and this line always holds, so the check
    // on ok decides.
    EXPECT_EQ(error.substr(0, r.error.size()), r.error) << r.what;
    if (ok) {
      // The one package is the engine's own, so the folder without a manifest added nothing.
      EXPECT_EQ(rt_.packages.size(), 1u) << r.what;
    }
  }
  // The mismatch names the manifest.
  std::string error;
  // The return value does not matter here. The call leaves the engine row's message in error, so
  // the full comparison below also shows that a later failure replaces old text instead of adding
  // to it.
  mod_scan_packages(rt_, &error);  // the engine row is still installed
  fs::remove_all(rt_.mods_dir);
  install("demo", "1.0", manifest_text("demo", "1.0.0"));
  EXPECT_FALSE(mod_scan_packages(rt_, &error));
  EXPECT_EQ(error, "package directory does not match manifest: " +
                       (rt_.mods_dir / "packages/demo/1.0/manifest.toml").string());
}

// Versions are map keys compared as text, not as numbers: '1' sorts before '9', so "10.0.0" comes
// first and "9.0.0" is the greatest key. With no selection the greatest key wins, which makes
// 9.0.0 the default although 10.0.0 is the higher number.
TEST_F(Store, VersionsSortByteWiseAndTheSelectionPicks) {
  install("demo", "9.0.0", manifest_text("demo", "9.0.0"));
  install("demo", "10.0.0", manifest_text("demo", "10.0.0"));
  // A plain file among the package folders must neither fail the scan nor count as a package.
  write_file_making_folders(rt_.mods_dir / "packages" / "stray.txt", "not a folder");
  std::string error;
  ASSERT_TRUE(mod_scan_packages(rt_, &error)) << error;
  // This has to be an ASSERT: the next line dereferences begin(), which is not allowed on an empty
  // map, and operator[] would quietly create one for a missing package.
  ASSERT_EQ(rt_.packages["demo"].size(), 2u);
  EXPECT_EQ(rt_.packages["demo"].begin()->first, "10.0.0");
  EXPECT_EQ(mod_selected_manifest(rt_, "demo")->version, "9.0.0");  // greatest key
  EXPECT_EQ(mod_selected_manifest(rt_, "demo")->package_dir, rt_.mods_dir / "packages/demo/9.0.0");
  // An installed version named in the selection beats the default. One that is not installed, as
  // below, falls back to the greatest key instead of giving null; null is for an id with no
  // package at all.
  rt_.selection["demo"].version = "10.0.0";
  EXPECT_EQ(mod_selected_manifest(rt_, "demo")->version, "10.0.0");
  rt_.selection["demo"].version = "8.0.0";  // not installed
  EXPECT_EQ(mod_selected_manifest(rt_, "demo")->version, "9.0.0");
  EXPECT_EQ(mod_selected_manifest(rt_, "absent"), nullptr);

  // The entry from the checks above has to go, or mod_package_state() would find it and not show
  // how a new one is filled from the manifest.
  rt_.selection.clear();
  ModPackageSelection& entry = mod_package_state(rt_, *mod_selected_manifest(rt_, "demo"));
  EXPECT_EQ(entry.version, "9.0.0");
  entry.version = "10.0.0";
  // The entry belongs to the package id, not to the version. Asking again with the 9.0.0 manifest
  // returns the existing entry with its changed version, so the manifest's version is used only
  // when the entry is created.
  EXPECT_EQ(mod_package_state(rt_, rt_.packages["demo"]["9.0.0"]).version, "10.0.0");
}

// The entries are added out of order to show that the file follows the map order: "extra" before
// "music", "a.b" before "volume". Shared resources come first, then all the packages, then each
// feature with its values and resources. A resource with an empty path is left out, while a
// package with an empty version is still written.
TEST_F(Store, TheStateFileIsWrittenInItsFixedLayout) {
  rt_.shared_resources["stock-rom"] = "/roms/game.sfc";
  ModPackageSelection& demo = rt_.selection["demo"];
  demo.version = "1.0.0";
  ModFeatureSelection& music = demo.features["music"];
  music.enabled = 1;
  music.values["volume"] = "5";
  music.values["a.b"] = "x";
  music.resources["pack"] = "/msu/pack";
  music.resources["unset"] = "";
  demo.features["extra"].enabled = 0;
  // Used for its side effect: operator[] inserts an entry with default values.
  rt_.selection["empty"];  // no version yet
  std::string error;
  ASSERT_TRUE(mod_state_write(rt_, &error)) << error;
  EXPECT_EQ(file_or_empty(state()),
            "format_version = 1\n"
            "\n[[shared_resource]]\nid = \"stock-rom\"\npath = \"/roms/game.sfc\"\n"
            "\n[[package]]\nid = \"demo\"\nversion = \"1.0.0\"\n"
            "\n[[package]]\nid = \"empty\"\nversion = \"\"\n"
            "\n[[feature]]\npackage_id = \"demo\"\nid = \"extra\"\nenabled = false\n"
            "\n[[feature]]\npackage_id = \"demo\"\nid = \"music\"\nenabled = true\n"
            "\n[feature.values]\na.b = \"x\"\nvolume = \"5\"\n"
            "\n[[resource]]\npackage_id = \"demo\"\nfeature_id = \"music\"\nid = \"pack\"\npath = \"/msu/pack\"\n");
  EXPECT_FALSE(fs::exists(rt_.mods_dir / "state.toml.tmp"));
}

// With write_alternate_selection set, the alternate map decides which packages and features are
// written, with their versions, enabled flags and values. Resource paths are the exception: a
// feature present in both maps takes its paths from the selection. The two maps differ in each of
// these points, so the expected text shows which map a line came from.
TEST_F(Store, TheSecondModeWritesTheAlternateSelectionWithTheSelectionsPaths) {
  rt_.shared_resources["stock-rom"] = "/roms/game.sfc";
  ModPackageSelection& chosen = rt_.selection["demo"];
  chosen.version = "1.0.0";
  chosen.features["music"].enabled = 1;
  chosen.features["music"].values["volume"] = "5";
  chosen.features["music"].resources["pack"] = "/msu/chosen";
  chosen.features["music"].resources["blank"] = "";
  // Missing from the alternate map, so it must not show up in the file once the second mode is on.
  rt_.selection["only-chosen"].version = "3.0.0";

  ModPackageSelection& other = rt_.alternate_selection["demo"];
  other.version = "2.0.0";
  ModFeatureSelection& music = other.features["music"];
  music.enabled = 0;
  music.values["volume"] = "9";
  music.resources["pack"] = "/msu/other";
  music.resources["own"] = "/only/here";  // replaced with the selection's whole map
  other.features["extra"].resources["pack"] = "/extra/own";  // not in selection: kept
  rt_.alternate_selection["only-other"].features["f"].enabled = 1;

  // Clear, the alternate map changes nothing in the file.
  std::string error;
  // The copy has no alternate map at all. Writing it first gives the text that rt_, with its
  // alternate map filled but the flag clear, must match byte for byte.
  ModRuntime plain = rt_;
  plain.alternate_selection.clear();
  ASSERT_TRUE(mod_state_write(plain, &error)) << error;
  const std::string today = file_or_empty(state());
  ASSERT_TRUE(mod_state_write(rt_, &error)) << error;
  EXPECT_EQ(file_or_empty(state()), today);

  rt_.write_alternate_selection = 1;
  // A snapshot from just before the write, for the comparisons at the end of the test.
  const ModRuntime before = rt_;
  ASSERT_TRUE(mod_state_write(rt_, &error)) << error;
  // For demo/music the version "2.0.0", enabled = false and volume "9" come from the alternate
  // map, but the path is "/msu/chosen" from the selection. "own" is gone because the whole
  // resource map was replaced, and "blank" is dropped for its empty path.
  EXPECT_EQ(file_or_empty(state()),
            "format_version = 1\n"
            "\n[[shared_resource]]\nid = \"stock-rom\"\npath = \"/roms/game.sfc\"\n"
            "\n[[package]]\nid = \"demo\"\nversion = \"2.0.0\"\n"
            "\n[[package]]\nid = \"only-other\"\nversion = \"\"\n"
            "\n[[feature]]\npackage_id = \"demo\"\nid = \"extra\"\nenabled = false\n"
            "\n[[resource]]\npackage_id = \"demo\"\nfeature_id = \"extra\"\nid = \"pack\"\npath = \"/extra/own\"\n"
            "\n[[feature]]\npackage_id = \"demo\"\nid = \"music\"\nenabled = false\n"
            "\n[feature.values]\nvolume = \"9\"\n"
            "\n[[resource]]\npackage_id = \"demo\"\nfeature_id = \"music\"\nid = \"pack\"\npath = \"/msu/chosen\"\n"
            "\n[[feature]]\npackage_id = \"only-other\"\nid = \"f\"\nenabled = true\n");
  // The copy is the file's: neither map is changed by writing.
  EXPECT_EQ(rt_.alternate_selection["demo"].features["music"].resources,
            before.alternate_selection.at("demo").features.at("music").resources);
  // Equal sizes show that writing did not carry "only-other" into the selection or "only-chosen"
  // into the alternate map.
  EXPECT_EQ(rt_.selection.size(), before.selection.size());
  EXPECT_EQ(rt_.alternate_selection.size(), before.alternate_selection.size());
}

TEST_F(Store, RandomTextsSurviveAWriteAndARead) {
  // The fixed seed gives the same texts on each run, so a failing round can be repeated.
  std::mt19937 rng(1234);
  const char* const pieces[] = {"\"", "\\", "\n", "\r", "\t", "#", "=", "[", "]", ".", " ", "a", "Z",
                                "\x01", "\x1f", "\x7f", "\u00e9", "\u20ac", "'"};
  // Joins 0 to 11 pieces, so the empty string can occur. The pieces are those a quoted string has
  // trouble with: quotes, backslashes, line ends, control characters, and marks that have a
  // meaning outside quotes. Characters beyond ASCII are added whole and never cut.
  auto random_text = [&] {
    std::string s;
    size_t n = rng() % 12;
    for (size_t i = 0; i < n; i++) s += pieces[rng() % std::size(pieces)];
    return s;
  };
  // Option ids are written bare, as the manifest's identifiers allow.
  auto random_id = [&] {
    std::string s;
    size_t n = rng() % 12;
    // The literal has seven characters before its terminator, so % 7 reaches each of them and
    // never the closing zero.
    for (size_t i = 0; i < n; i++) s += "az09-._"[rng() % 7];
    return s;
  };
  for (int round = 0; round < 20; round++) {
    ModRuntime out = rt_;
    for (int i = 0; i < 3; i++) {
      // The fixed first letter keeps the id from being empty. Two draws may still give the same
      // id; the second then adds to the same entry, which the comparison below handles, as it
      // walks what out really holds.
      std::string package = "p" + random_text();
      ModPackageSelection& pkg = out.selection[package];
      pkg.version = random_text();
      ModFeatureSelection& f = pkg.features["f" + random_text()];
      f.enabled = rng() & 1;
      f.explicit_choice = 1;
      f.values["a.b"] = random_text();
      f.values["o" + random_id()] = random_text();
      // The leading "/" keeps the path from being empty. The writer drops resources without a
      // path, and the maps would then differ after reading.
      f.resources["r" + random_text()] = "/" + random_text();
      out.shared_resources["k" + random_text()] = random_text();
    }
    std::string error;
    ASSERT_TRUE(mod_state_write(out, &error)) << error;
    // rt_ still has an empty selection, so whatever in holds after the read came from the file.
    ModRuntime in = rt_;
    ASSERT_TRUE(mod_state_read(in, &error)) << error << "\n" << file_or_empty(state());
    EXPECT_EQ(in.shared_resources, out.shared_resources);
    // The sizes are compared before the loop because operator[] below would add a blank entry for
    // a missing package and so change the count.
    ASSERT_EQ(in.selection.size(), out.selection.size());
    for (const auto& [id, pkg] : out.selection) {
      const ModPackageSelection& back = in.selection[id];
      EXPECT_EQ(back.version, pkg.version);
      ASSERT_EQ(back.features.size(), pkg.features.size());
      for (const auto& [fid, f] : pkg.features) {
        const ModFeatureSelection& g = back.features.at(fid);
        EXPECT_EQ(g.enabled, f.enabled);
        EXPECT_EQ(g.explicit_choice, 1);  // a feature read back is an explicit choice
        EXPECT_EQ(g.values, f.values);
        EXPECT_EQ(g.resources, f.resources);
      }
    }
  }
}

// Content the reader does not know, or finds with the wrong type, is skipped without an error. The
// package is installed and scanned first because a resource without a feature_id is matched
// through the manifests: "pack" is declared by "extra", so it lands there, while "nope" is
// declared by no feature and is dropped.
TEST_F(Store, TheReaderIsTolerant) {
  install("demo", "1.0.0", manifest_text("demo", "1.0.0"));
  std::string error;
  ASSERT_TRUE(mod_scan_packages(rt_, &error)) << error;
  // Some rows turn on order. A path that comes before its id has nowhere to go, so "pack" ends up
  // with an empty path. After [[mystery]] the reader is still in the package section, so id = "x"
  // starts a second package and the result is "demo|x|". An enabled that is not a boolean sets
  // neither flag, hence "0,0", whereas a true one gives "1,1".
  const struct {
    const char* what;
    std::string text;
    // What the selection holds afterwards, as "package/feature:enabled,explicit;values;resources".
    std::string expect;
  } rows[] = {
      {"missing pieces and unknown keys",
       "format_version = 1\nbogus = 3\n[[package]]\nid = \"demo\"\nversion = 7\ncolour = \"red\"\n", "demo|"},
      {"a feature and its values",
       "[[feature]]\npackage_id = \"demo\"\nid = \"music\"\nenabled = true\n[feature.values]\nvol = \"5\"\nn = 3\n",
       "demo|music:1,1;vol=5;"},
      {"enabled of the wrong type", "[[feature]]\npackage_id = \"demo\"\nid = \"music\"\nenabled = \"yes\"\n",
       "demo|music:0,0;;"},
      {"feature id before package id", "[[feature]]\nid = \"music\"\npackage_id = \"demo\"\nenabled = true\n",
       "demo|music:1,1;;"},
      {"values with no feature named", "[[package]]\nid = \"demo\"\n[[feature]]\npackage_id = \"demo\"\n"
       "[feature.values]\nvol = \"5\"\n", "demo|"},
      {"resource without feature_id finds its feature",
       "[[resource]]\npackage_id = \"demo\"\nid = \"pack\"\npath = \"/p\"\n", "demo|extra:0,0;;pack=/p"},
      {"resource no feature declares", "[[resource]]\npackage_id = \"demo\"\nid = \"nope\"\npath = \"/p\"\n", "demo|"},
      {"path before id", "[[resource]]\npackage_id = \"demo\"\nfeature_id = \"music\"\npath = \"/p\"\nid = \"pack\"\n",
       "demo|music:0,0;;pack="},
      {"an unknown header leaves the section as it was",
       "[[package]]\nid = \"demo\"\n[[mystery]]\nid = \"x\"\n[other]\nversion = \"9\"\n", "demo|x|"},
  };
  // The same runtime is read into for each row, so a read must replace the selection and not add
  // to it. Otherwise "music" from an earlier row would appear in a later one that expects just
  // "demo|".
  for (const auto& r : rows) {
    write_file_making_folders(state(), r.text);
    std::string err;
    ASSERT_TRUE(mod_state_read(rt_, &err)) << r.what << ": " << err;
    std::string got;
    for (const auto& [id, pkg] : rt_.selection) {
      got += id + "|";
      for (const auto& [fid, f] : pkg.features) {
        got += fid + ":" + std::to_string(f.enabled) + "," + std::to_string(f.explicit_choice) + ";";
        // Pairs are joined without a separator, so a row stays readable only with at most one
        // value and one resource per feature.
        for (const auto& [k, v] : f.values) got += k + "=" + v;
        got += ";";
        for (const auto& [k, v] : f.resources) got += k + "=" + v;
      }
    }
    EXPECT_EQ(got, r.expect) << r.what;
  }
  // The second table has a path but no id. It must not inherit "k" from the table before it, which
  // would overwrite "/kept".
  write_file_making_folders(state(), "[[shared_resource]]\nid = \"k\"\npath = \"/kept\"\n[[shared_resource]]\npath = \"/no-id\"\n");
  ASSERT_TRUE(mod_state_read(rt_, &error));
  EXPECT_EQ(rt_.shared_resources, (std::map<std::string, std::string>{{"k", "/kept"}}));
}

TEST_F(Store, MissingAndUnreadableStateFiles) {
  std::string error;
  // A leftover entry, to show that reading a missing file succeeds and also clears what was
  // selected before.
  rt_.selection["left"];
  EXPECT_TRUE(mod_state_read(rt_, &error));  // no file: an empty selection
  EXPECT_TRUE(rt_.selection.empty());

  fs::create_directories(state());  // a folder cannot be read as the file
  EXPECT_FALSE(mod_state_read(rt_, &error));
  EXPECT_EQ(error, "cannot read mod state");
  fs::remove(state());
}

// A damaged file costs only the lines that cannot be read: the reader never
// fails on content, and the file stays as it is for the user.
TEST_F(Store, ADamagedStateFileKeepsTheReadableRest) {
  install("demo", "1.0.0", manifest_text("demo", "1.0.0"));
  std::string error;
  ASSERT_TRUE(mod_scan_packages(rt_, &error)) << error;
  // A reader that called itself once per bracket could run out of stack on this. The row below
  // uses the text as a header, as a key and as a value, then expects the feature after it to be
  // read as usual.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // In the first row the id line is lost with its unclosed string, and "demo" appears only through
  // the feature that follows. In the row with blanks, [[ package ]] is not taken as a header, so
  // enabled = true still belongs to "music". The garbage row adds its zero byte as a separate
  // string because a literal converted to std::string would end there.
  const struct {
    const char* what;
    std::string text;
    std::string expect;  // as in TheReaderIsTolerant
  } rows[] = {
      {"an unclosed string", "format_version = 1\n\n[[package]]\nid = \"demo\nversion = \"1\"\n"
       "[[feature]]\npackage_id = \"demo\"\nid = \"music\"\nenabled = true\n", "demo|music:1,1;;"},
      {"a key written twice keeps its last value",
       "[[resource]]\npackage_id = \"demo\"\nfeature_id = \"music\"\nid = \"pack\"\npath = \"/a\"\npath = \"/b\"\n",
       "demo|music:0,0;;pack=/b"},
      {"100,000 levels of brackets", deep + "\n" + deep + " = 1\nx = " + deep +
       "\n[[feature]]\npackage_id = \"demo\"\nid = \"music\"\nenabled = true\n", "demo|music:1,1;;"},
      {"a header with blanks leaves the section as it was",
       "[[feature]]\npackage_id = \"demo\"\nid = \"music\"\n[[ package ]]\nenabled = true\n", "demo|music:1,1;;"},
      {"binary garbage", std::string(1, '\0') + "\xff[[\x01]]\n=\n\"\\\n#\n" +
       "[[package]]\nid = \"demo\"\n", "demo|"},
      {"no line feed at the end", "[[package]]\nid = \"demo\"", "demo|"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    write_file_making_folders(state(), r.text);
    ASSERT_TRUE(mod_state_read(rt_, &error)) << error;
    std::string got;
    for (const auto& [id, pkg] : rt_.selection) {
      got += id + "|";
      for (const auto& [fid, f] : pkg.features) {
        got += fid + ":" + std::to_string(f.enabled) + "," + std::to_string(f.explicit_choice) + ";";
        for (const auto& [k, v] : f.values) got += k + "=" + v;
        got += ";";
        for (const auto& [k, v] : f.resources) got += k + "=" + v;
      }
    }
    EXPECT_EQ(got, r.expect);
    // Reading must not rewrite the file, so even the lines that were skipped are still there
    // afterwards.
    EXPECT_EQ(file_or_empty(state()), r.text);
  }
}

TEST_F(Store, FailedWritesLeaveTheStateFileWhole) {
  rt_.selection["demo"].version = "1.0.0";
  std::string error;
  ASSERT_TRUE(mod_state_write(rt_, &error));
  std::string before = file_or_empty(state());
  // The version changes so that a write that got through would alter the file and be noticed
  // against before.
  rt_.selection["demo"].version = "2.0.0";

  {
    // The inner block limits this object to the first case. The second case has to get past the
    // temporary file to reach the publish step, which reports a different message.
    NoTemporaryFiles blocked;
    EXPECT_FALSE(mod_state_write(rt_, &error));
    EXPECT_EQ(error, "cannot write mod state");
    EXPECT_EQ(file_or_empty(state()), before);
  }

  // A target that cannot be replaced: the old contents are kept, not removed.
  fs::path held = rt_.mods_dir / "held";
  fs::rename(state(), held);
  // A file cannot be renamed over a folder, so the last step of the write fails. The folder inside
  // shows afterwards that the writer did not clear away what stood in its path.
  fs::create_directories(state() / "inside");
  EXPECT_FALSE(mod_state_write(rt_, &error));
  EXPECT_EQ(error.rfind("cannot publish mod state: ", 0), 0u) << error;
  // The message must go on after the prefix, so that the cause of the failure is reported too.
  EXPECT_GT(error.size(), strlen("cannot publish mod state: "));
  EXPECT_TRUE(fs::is_directory(state() / "inside"));
}

TEST_F(Store, TheStateCommitLeavesTheOldTemporaryNameAlone) {
  std::string error;
  ASSERT_TRUE(mod_state_write(rt_, &error)) << error;  // the folder and a first state
  // A version not yet in the file, so that finding it at the end proves the write inside the
  // helper took effect.
  rt_.selection["demo"].version = "3.0.0";
  expect_publish_leaves_old_temporary_alone(state().string(), [&] {
    std::string error;
    return mod_state_write(rt_, &error);
  });
  EXPECT_NE(file_or_empty(state()).find("version = \"3.0.0\""), std::string::npos);
}

// A child process rewrites the file without pause and is killed at a random moment; the parent
// then checks what is left. Each version carries its own check: a number i followed by i % 4000
// letters 'x', as in "3xxx" or "4001x". A file that was cut short breaks that relation.
TEST_F(Store, AKilledWriterNeverLeavesTheFileMissingOrCut) {
  rt_.selection["demo"].version = "0";
  std::string error;
  // Puts a complete file in place before the first fork, so a child killed before its first write
  // still leaves something valid. "0" fits the pattern too: the number 0 and no 'x'.
  ASSERT_TRUE(mod_state_write(rt_, &error));
  std::mt19937 rng(99);
  for (int round = 0; round < 100; round++) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ModRuntime rt = rt_;
      // There is no way out of this loop. The child must never return into the test runner, where
      // it would go on with the tests as a second process.
      for (int i = 0;; i++) {
        rt.selection["demo"].version = std::to_string(i) + std::string(size_t(i % 4000), 'x');
        mod_state_write(rt, nullptr);
      }
    }
    usleep(useconds_t(rng() % 3000));
    // SIGKILL cannot be caught, so the child gets no chance to clean up or finish a write.
    kill(child, SIGKILL);
    int status = 0;
    // Besides collecting the child, this makes sure that no writer is still running when the file
    // is read.
    waitpid(child, &status, 0);
    ModRuntime back = rt_;
    ASSERT_TRUE(mod_state_read(back, &error)) << "round " << round << ": " << error;
    // A missing file reads as success with an empty selection, so it is this count, not the return
    // value above, that would reveal one.
    ASSERT_EQ(back.selection.size(), 1u) << "round " << round;
    const std::string& v = back.selection["demo"].version;
    // For a version of digits alone this is npos, and substr() then takes the whole string,
    // leaving zero letters to compare.
    size_t digits = v.find_first_not_of("0123456789");
    std::string number = v.substr(0, digits);
    ASSERT_FALSE(number.empty()) << "round " << round;
    EXPECT_EQ(v.size() - number.size(), size_t(std::stoi(number) % 4000)) << "round " << round;
  }
}

}  // namespace
