// Installing archives into the package store: what publishes, and that
// nothing else ever changes the mods folder.
#include "mods/mod_install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "mods/hostile_archives.h"
#include "mods/libzip_writer.h"
#include "mods/mod_runtime.h"
#include "mods/mod_store.h"
#include "mods/zip_writer.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Reads in binary so that contents compare byte for byte. A file that cannot be opened gives an
// empty string, the same as an empty file, so the tests check absence with fs::exists instead.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces any earlier file of that name. The temporary stream closes at the end of its statement,
// so the bytes are in the file before a caller goes on to install or list it.
void spill(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

void spill(const fs::path& p, const std::vector<u8>& bytes) {
  spill(p, std::string(bytes.begin(), bytes.end()));
}

// Every path under root with its content ("/" for a folder).
std::map<std::string, std::string> listing(const fs::path& root) {
  // The map sorts by relative path, so two listings compare equal whatever order the directory
  // iterator visits entries in.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out[fs::relative(e.path(), root).string()] = e.is_directory() ? "/" : slurp(e.path());
  return out;
}

// Swaps the first quoted "demo" (6 characters with its quotes) and the first quoted "1.0.0" (7).
// The new text goes in unescaped, so a backslash in version is read as an escape by the manifest
// parser. Both strings must be present, or replace() throws.
std::string manifest_with(const std::string& id, const std::string& version) {
  std::string m = kDemoManifest;
  m.replace(m.find("\"demo\""), 6, "\"" + id + "\"");
  m.replace(m.find("\"1.0.0\""), 7, "\"" + version + "\"");
  return m;
}

// Archives are written to root and packages go to its subfolder mods, so writing an archive never
// shows up in listing(mods). The package put there beforehand lets a listing reveal damage to
// unrelated contents too.
class ModInstall : public testing::Test {
 protected:
  void SetUp() override {
    root = tmp.path();
    mods = root / "mods";
    // A store that already holds a package and a stray file.
    spill(mods / "packages" / "other" / "2.0.0" / "manifest.toml", manifest_with("other", "2.0.0"));
    spill(mods / "state.toml", "format_version = 1\n");
  }

  // Installs bytes written to name beside the mods folder.
  bool install(const std::vector<u8>& bytes, std::string* error, const std::string& name = "pack.snesmod",
               bool replace = false) {
    spill(root / name, bytes);
    return mod_install_archive(mods, root / name, id, version, error, replace);
  }

  TempDir tmp;
  fs::path root, mods;
  // Handed to mod_install_archive, which sets them to the package's id and version when an install
  // succeeds.
  std::string id, version;
};

TEST_F(ModInstall, HostileArchivesLeaveTheModsFolderAsItWas) {
  std::vector<HostileArchive> rows = hostile_archives();
  ZipTestArchive nested;
  nested.entries.push_back(zip_entry("pkg/manifest.toml", kDemoManifest));
  rows.push_back({"manifest only in a subfolder", zip_build(nested), "archive has no root manifest.toml"});
  ZipTestArchive folder;
  // A trailing slash makes the entry a folder, so the name manifest.toml exists at the root
  // without being a file that can be read.
  folder.entries.push_back(zip_entry("manifest.toml/"));
  folder.entries.push_back(zip_entry("manifest.toml/x", kDemoManifest));
  rows.push_back({"manifest.toml as a folder", zip_build(folder), "archive has no root manifest.toml"});
  ZipTestArchive broken;
  // Both lines are well formed, but version and name are absent, so the refusal comes from the
  // check of the whole manifest and not from a single line.
  broken.entries.push_back(zip_entry("manifest.toml", "format_version = 1\nid = \"demo\"\n"));
  rows.push_back({"manifest missing fields", zip_build(broken), "manifest is missing required package fields"});
  rows.push_back({"no entries", zip_build({}), "archive has no root manifest.toml"});

  // Taken once for all rows: whatever one row leaves behind also fails the comparison of the rows
  // after it.
  const auto before = listing(mods);
  for (const HostileArchive& row : rows) {
    std::string error;
    EXPECT_FALSE(install(row.bytes, &error)) << row.label;
    EXPECT_EQ(error, row.message) << row.label;
    EXPECT_EQ(listing(mods), before) << row.label;
  }
}

TEST_F(ModInstall, OnlyTheExactExtensionIsTaken) {
  const std::vector<u8> good = build_with_manifest({});
  const auto before = listing(mods);
  // The archive is good, so the name alone decides. The comparison is case sensitive and looks at
  // the last suffix; a bare ".snesmod" is a file name without an extension to std::filesystem.
  for (const char* name : {"pack.SNESMOD", "pack.snesmod.zip", "pack", ".snesmod", "pack.snesmo"}) {
    std::string error;
    EXPECT_FALSE(install(good, &error, name)) << name;
    EXPECT_EQ(error, "SNES mod archives must use the .snesmod extension") << name;
  }
  std::string error;
  EXPECT_FALSE(mod_install_archive(mods, root / "missing.snesmod", id, version, &error, false));
  EXPECT_EQ(error, "cannot open " + (root / "missing.snesmod").string());
  EXPECT_EQ(listing(mods), before);
}

TEST_F(ModInstall, PublishesAnArchiverWrittenPackageOnce) {
  // The long track ends in "end" so that a copy cut short or padded at its tail differs from the
  // source.
  const std::vector<LibzipFile> files = {
      {"manifest.toml", kDemoManifest, true},
      {"music/", "", false},
      {"music/pack/track-1.pcm", std::string(100000, '\x11') + "end", true},
      {"music/pack/stored.msu", "stored bytes", false},
  };
  ASSERT_TRUE(libzip_write((root / "demo.snesmod").string(), files, std::string(65535, 'c')));
  std::string error;
  ASSERT_TRUE(mod_install_archive(mods, root / "demo.snesmod", id, version, &error, false)) << error;
  EXPECT_EQ(id, "demo");
  EXPECT_EQ(version, "1.0.0");
  const fs::path dest = mods / "packages" / "demo" / "1.0.0";
  for (const LibzipFile& f : files) {
    if (f.name.back() != '/') {
      EXPECT_EQ(slurp(dest / f.name), f.data) << f.name;
    }
  }
  // rfind with position 0 can match only at the start of the name, so a result of 0 means the name
  // begins with the prefix.
  for (const auto& e : fs::directory_iterator(mods))
    EXPECT_NE(e.path().filename().string().rfind(".staging-", 0), 0u) << e.path();

  ModRuntime rt;
  rt.mods_dir = mods;
  ASSERT_TRUE(mod_scan_packages(rt, &error)) << error;
  ASSERT_TRUE(rt.packages.count("demo"));
  EXPECT_TRUE(rt.packages["demo"].count("1.0.0"));

  // Twice: refused, the first copy untouched.
  const auto before = listing(mods);
  EXPECT_FALSE(mod_install_archive(mods, root / "demo.snesmod", id, version, &error, false));
  EXPECT_EQ(error, "demo 1.0.0 is already installed");
  EXPECT_EQ(listing(mods), before);

  // With replace on, the new contents take the old one's place.
  ASSERT_TRUE(libzip_write((root / "demo.snesmod").string(), {{"manifest.toml", kDemoManifest, true}}));
  ASSERT_TRUE(mod_install_archive(mods, root / "demo.snesmod", id, version, &error, true)) << error;
  // The archive now holds just a manifest. The missing music folder shows that replacing swaps the
  // whole version folder and does not merge into it.
  EXPECT_FALSE(fs::exists(dest / "music"));
  EXPECT_TRUE(fs::exists(dest / "manifest.toml"));
}

TEST_F(ModInstall, VersionsThatAreNotOneFolderNameAndTheEngineIdPublishNothing) {
  const struct {
    // Versions pass through C++ and then manifest escapes: "a\\\\b" is written as a\\b and read as
    // a\b, and "1\\t0" is read with a tab. The NUL row gives its length, 3, because a plain C
    // string would stop at the NUL. Splitting "\x01" "0" keeps the 0 out of the hex escape.
    std::string id, version, message;
  } cases[] = {
      {"demo", "../x", "manifest version is not a valid folder name"},
      {"demo", "a/b", "manifest version is not a valid folder name"},
      {"demo", "a\\\\b", "manifest version is not a valid folder name"},
      {"demo", "c:", "manifest version is not a valid folder name"},
      {"demo", "..", "manifest version is not a valid folder name"},
      {"demo", ".", "manifest version is not a valid folder name"},
      {"demo", std::string("1\0" "0", 3), "manifest version is not a valid folder name"},  // a raw NUL byte
      {"demo", "1\x01" "0", "manifest version is not a valid folder name"},
      {"demo", "1\\t0", "manifest version is not a valid folder name"},
      {"vantor.diagnostics.coverage", "1.0.0",
       "Coverage Capture is an engine-owned mod; it cannot be replaced by a package."},
  };
  const auto before = listing(mods);
  for (const auto& c : cases) {
    ZipTestArchive a;
    a.entries.push_back(zip_entry("manifest.toml", manifest_with(c.id, c.version)));
    std::string error;
    EXPECT_FALSE(install(zip_build(a), &error)) << c.version;
    EXPECT_EQ(error, c.message) << c.version;
    EXPECT_EQ(listing(mods), before) << c.version;
  }
}

// A few hundred deflated bytes that unpack to keys nested 10,000 levels deep
// are one bad line of the manifest, refused with its number.
TEST_F(ModInstall, DeeplyNestedKeysAreRefusedAtTheirLine) {
  std::string key = "a";
  for (int i = 1; i < 10000; i++) key += ".a";
  const std::string manifest = manifest_with("demo", "1.0.0");
  // The manifest ends in a newline, so the appended text starts one line after its last: newlines
  // counted, plus one.
  const size_t line = (size_t)std::count(manifest.begin(), manifest.end(), '\n') + 1;
  ZipTestArchive a;
  a.entries.push_back(zip_entry("manifest.toml", manifest + key + " = { x = " + std::string(10000, '[') + " }\n", 8));
  const std::vector<u8> archive = zip_build(a);
  EXPECT_LT(archive.size(), 1024u);
  const auto before = listing(mods);
  std::string error;
  EXPECT_FALSE(install(archive, &error));
  EXPECT_EQ(error, "invalid or unsupported manifest field '" + key + "' on line " + std::to_string(line));
  EXPECT_EQ(listing(mods), before);
}

TEST_F(ModInstall, StagingIsNeverReusedAndNeverLeftBehind) {
  // A leftover folder of the very count the clock gives is left alone.
  u64 (*clock)() = g_mod_staging_clock;
  g_mod_staging_clock = [] { return u64(42); };
  spill(mods / ".staging-42" / "keep", "earlier run");
  std::string error;
  EXPECT_TRUE(install(build_with_manifest({zip_entry("a.bin", "new")}), &error)) << error;
  EXPECT_EQ(slurp(mods / ".staging-42" / "keep"), "earlier run");
  EXPECT_FALSE(fs::exists(mods / ".staging-42" / "a.bin"));
  EXPECT_FALSE(fs::exists(mods / ".staging-43"));
  EXPECT_EQ(slurp(mods / "packages" / "demo" / "1.0.0" / "a.bin"), "new");
  g_mod_staging_clock = clock;
  fs::remove_all(mods / ".staging-42");

  // A version too long for the file system makes the existence test throw;
  // the staging folder goes all the same.
  ZipTestArchive a;
  a.entries.push_back(zip_entry("manifest.toml", manifest_with("demo", std::string(300, 'v'))));
  const auto before = listing(mods);
  // The exception leaves the installer, so the unchanged listing shows that the staging folder is
  // removed during unwinding as well as on an ordinary return.
  EXPECT_THROW(install(zip_build(a), &error), fs::filesystem_error);
  EXPECT_EQ(listing(mods), before);
}

TEST_F(ModInstall, AFailedPublishLeavesNoIdFolder) {
  // The package's id folder cannot be made: a file holds its name.
  spill(mods / "packages" / "demo", "not a folder");
  const auto before = listing(mods);
  std::string error;
  EXPECT_FALSE(install(build_with_manifest({}), &error));
  // Only the start is compared, since the rest of the message depends on the system's error text.
  EXPECT_EQ(error.rfind("cannot publish installed package: ", 0), 0u) << error;
  EXPECT_EQ(listing(mods), before);

  // No mods folder can be made either: the staging folder fails first.
  spill(root / "plain-file", "x");
  // Uses the archive that install() wrote above. The mods path is itself a regular file, so
  // nothing can be created below it.
  EXPECT_FALSE(mod_install_archive(root / "plain-file", root / "pack.snesmod", id, version, &error, false));
  EXPECT_EQ(error, "cannot create staging directory: Not a directory");
}

}  // namespace
