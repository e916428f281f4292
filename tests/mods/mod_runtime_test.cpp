// Initialise and commit on a real mods folder: the ROM check, the state file,
// the MSU-1 variable and the published variants.
#include "mods/mod_runtime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "mods/mod_entry.h"
#include "mods/mod_store.h"
#include "runtime/digest.h"
#include "runtime/registry.h"
#include "support/rom_builder.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Runs initialise, commit and plugin activation against a mods folder written to disk, and checks
// what they leave behind: the state file, the MSU-1 environment variable, error and conflict
// texts, published variants and plugin calls. Initialise loads the manifests and the state file
// and publishes the variants; commit then checks the plan and the ROM, and activation runs the
// plugins that were committed. The runtime, the environment, the variant registry and the hook
// lists are shared by the process. The fixture restores most of them, and the plugin test clears
// its own hooks.
std::string sha_hex(const std::vector<u8>& bytes, size_t skip = 0) {
  u8 digest[32];
  sha256_digest(bytes.data() + skip, bytes.size() - skip, digest);
  char text[65];
  digest_to_hex(digest, 32, text);
  return text;
}

// The stream is a temporary, so the file is flushed and closed before the function returns and can
// be read at once.
void write_bytes(const fs::path& p, const std::vector<u8>& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class Commit : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv(kModMsu1Variable);
    registries_clear_for_test();
    RomSpec spec;
    rom_bytes_ = build_rom(spec);
    sha_ = sha_hex(rom_bytes_);
    rom_ = dir_.path() + "/game.sfc";
    write_bytes(rom_, rom_bytes_);
    // Only the path is set. The folder appears when a test writes a package, which lets a test
    // check that nothing else created it.
    mods_ = fs::path(dir_.path()) / "mods";
  }
  void TearDown() override {
    // The runtime is global, so without this the next test would start with this test's packages
    // loaded.
    snes_mod_runtime_initialize_c(nullptr, "", nullptr);  // back to uninitialised
    unsetenv(kModMsu1Variable);
    // Some tests replace these functions with failing ones and leave the replacement to be undone
    // here.
    g_mod_env_ops = saved_ops_;
    registries_clear_for_test();
  }
  // A package with one feature and an MSU-1 folder resource.
  void package(const std::string& id, bool on, bool pack_required, const std::string& extra = "") {
    // Packages are found by path: packages, then the id, then the version. The extra text goes
    // after the pack's resource block, so it has to open a block of its own.
    write_text(mods_ / "packages" / id / "1.0.0" / "manifest.toml",
               "format_version = 1\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
                   "\"\n\n[[target]]\ngame_id = \"orvale\"\nrom_sha256 = \"" + sha_ +
                   "\"\n\n[[feature]]\nid = \"music\"\nname = \"Music\"\ndefault_enabled = " + (on ? "true" : "false") +
                   "\n\n[[resource]]\nfeature = \"music\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\n"
                   "identity = \"snes.msu1.pack\"\nrequired = " + (pack_required ? "true" : "false") + "\n" + extra);
  }
  // state_ collects the blocks of earlier calls and the whole file is rewritten, so a second call
  // keeps the first selection but replaces whatever a commit wrote. A block stores only a path and
  // no on/off choice, so the feature keeps its manifest default.
  void select_pack(const std::string& id, const std::string& path) {
    write_text(mods_ / "state.toml", state_ += "[[resource]]\npackage_id = \"" + id +
                                               "\"\nfeature_id = \"music\"\nid = \"pack\"\npath = \"" + path + "\"\n");
  }
  bool init() { return snes_mod_runtime_initialize_c(mods_.c_str(), "orvale", sha_.c_str()) == 1; }
  std::string error() const { return snes_mod_runtime_last_error_c(); }
  fs::path state() const { return mods_ / "state.toml"; }
  // A missing variable gets a text of its own, so it cannot be mistaken for one set to an empty
  // value.
  std::string msu1() const {
    const char* v = getenv(kModMsu1Variable);
    return v ? v : "(unset)";
  }

  TempDir dir_;
  std::vector<u8> rom_bytes_;
  std::string sha_, rom_, state_;
  fs::path mods_;
  // Initialised when the fixture is constructed, before a test body can replace the functions.
  ModEnvOps saved_ops_ = g_mod_env_ops;
};

TEST_F(Commit, BeforeInitialiseNothingIsWritten) {
  // The empty game id makes initialise fail. The commit that follows still returns 1, because
  // without an initialised runtime there is nothing to refuse.
  EXPECT_EQ(snes_mod_runtime_initialize_c(mods_.c_str(), "", sha_.c_str()), 0);
  EXPECT_EQ(snes_mod_runtime_commit_c(rom_.c_str()), 1);
  EXPECT_FALSE(fs::exists(mods_));
}

TEST_F(Commit, TheRomCheckAndTheStateFile) {
  package("demo", true, false);
  RomSpec headered_spec;
  headered_spec.copier_header = true;
  std::string headered = dir_.path() + "/headered.smc";
  write_bytes(headered, build_rom(headered_spec));  // 33,280 bytes
  std::string other = dir_.path() + "/other.sfc";
  std::vector<u8> other_bytes = rom_bytes_;
  // A single flipped bit with the size unchanged, so only the hash can tell this file from the
  // right ROM.
  other_bytes[100] ^= 1;
  write_bytes(other, other_bytes);
  const std::string missing = dir_.path() + "/missing.sfc";

  // The same ROM fault gives two outcomes. With a feature on, the commit fails and sets the error;
  // with nothing on, it succeeds and prints a warning instead. A null path leaves the ROM
  // unchecked.
  const struct {
    const char* what;
    const char* rom;
    bool feature_on;
    int result;
    std::string error;
    bool warned;
  } rows[] = {
      {"no ROM path", nullptr, true, 1, "", false},
      {"a headered ROM", headered.c_str(), true, 1, "", false},
      {"the ROM", rom_.c_str(), true, 1, "", false},
      // The refusal says which feature needs the ROM and how to turn it off.
      {"a wrong ROM with a feature on", other.c_str(), true, 0,
       "The selected ROM does not match this mod catalog target. Feature \"music\" of package \"demo\" needs that "
       "ROM: to play without it, set enabled = false in its [[feature]] block (package_id = \"demo\", id = "
       "\"music\") in " + (mods_ / "state.toml").string() + ", adding the block if it is missing.",
       false},
      {"a missing ROM with a feature on", missing.c_str(), true, 0, "cannot open " + missing, false},
      {"a wrong ROM, nothing on", other.c_str(), false, 1, "", true},
      {"a missing ROM, nothing on", missing.c_str(), false, 1, "", true},
  };
  for (const auto& r : rows) {
    // An earlier row may have left a state file, which would carry its selection over and spoil
    // the check that a refused commit writes none.
    fs::remove_all(mods_);
    package("demo", r.feature_on, false);
    ASSERT_TRUE(init()) << error();
    // Capturing starts after initialise, so the text compared below is the commit's alone.
    testing::internal::CaptureStderr();
    EXPECT_EQ(snes_mod_runtime_commit_c(r.rom), r.result) << r.what;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error(), r.error) << r.what;
    // The state file is written exactly when the commit succeeds, also when it succeeded with a
    // warning.
    EXPECT_EQ(fs::exists(state()), r.result == 1) << r.what;
    if (r.warned) {
      // Only the rows with a warning get here, and both have a path, so the null path of the first
      // row is not turned into a string.
      std::string reason = std::string(r.rom) == other ? "The selected ROM does not match this mod catalog target."
                                                       : "cannot open " + missing;
      EXPECT_EQ(err, "mods: warning: " + reason + " (no enabled mod needs this ROM)\n") << r.what;
    } else {
      EXPECT_EQ(err, "") << r.what;
    }
  }
}

TEST_F(Commit, AConflictRefusesThePlanButNotInitialise) {
  package("demo", true, true);  // a required pack that is not selected
  // Initialise only loads, so the unselected pack does not matter until the commit.
  ASSERT_TRUE(init()) << error();
  EXPECT_EQ(snes_mod_runtime_commit_c(rom_.c_str()), 0);
  EXPECT_EQ(error(), "Resolve the highlighted mod conflicts before Play.");
  const std::string conflicts = snes_mod_runtime_conflicts_c();
  // rfind with position 0 tests whether the text begins with this heading.
  EXPECT_EQ(conflicts.rfind("The enabled mod features conflict: Feature \"music\" of package \"demo\" (resource:", 0),
            0u)
      << conflicts;
  // A refused plan leaves the disk as it was.
  EXPECT_FALSE(fs::exists(state()));
}

// A plugin this program lacks is told under its own heading, not as a
// conflict between features; a real conflict keeps its heading before it.
TEST_F(Commit, AMissingPluginHasAHeadingOfItsOwn) {
  const std::string plugin = "\n[[plugin]]\nfeature = \"music\"\nid = \"p.none\"\n";
  const std::string missing =
      "The enabled mod features need plugins this program does not provide: Feature \"music\" of package \"demo\" "
      "(plugin:p.none): The executable does not provide this trusted plugin.";
  // The first round has only the missing plugin; the second adds a conflict, to check the order of
  // the two headings.
  for (bool pack_required : {false, true}) {
    package("demo", true, pack_required, plugin);  // a required pack is left unselected
    ASSERT_TRUE(init()) << error();
    EXPECT_EQ(snes_mod_runtime_commit_c(rom_.c_str()), 0);
    const std::string conflicts = snes_mod_runtime_conflicts_c();
    const size_t at = conflicts.find(missing);
    EXPECT_NE(at, std::string::npos) << conflicts;
    if (pack_required) {
      EXPECT_EQ(conflicts.rfind("The enabled mod features conflict: Feature \"music\" of package \"demo\" (resource:pack)",
                                0),
                0u)
          << conflicts;
      // The first "plugin:" in the whole text has to be the one inside the missing-plugin part. An
      // earlier one would mean that the conflict part lists the plugin as well.
      EXPECT_EQ(conflicts.find("plugin:", 0), at + missing.find("plugin:")) << "the plugin is told once";
    } else {
      EXPECT_EQ(at, 0u) << conflicts;
      EXPECT_EQ(conflicts.find("conflict:"), std::string::npos) << conflicts;
    }
    // The advice on switching a feature off is given in both rounds, whichever headings came
    // before it.
    EXPECT_NE(conflicts.find(" To play without a feature, set enabled = false"), std::string::npos) << conflicts;
  }
}

TEST_F(Commit, TheMsu1Variable) {
  fs::path pack_a = fs::path(dir_.path()) / "pack-a";
  fs::path pack_b = fs::path(dir_.path()) / "pack-b";
  fs::create_directories(pack_a);
  fs::create_directories(pack_b);
  package("alpha", true, false);
  package("beta", true, false);

  // An optional pack left unselected does not hide a selected one after it.
  select_pack("beta", pack_b.string());
  ASSERT_TRUE(init()) << error();
  ASSERT_EQ(snes_mod_runtime_commit_c(rom_.c_str()), 1) << error();
  // Alpha comes first but has no path, so it is passed over and beta's pack is used.
  EXPECT_EQ(msu1(), pack_b.string());

  // Of two packs the first in package order wins, and the log says which
  // is used and which is not; both are checked.
  select_pack("alpha", pack_a.string());
  ASSERT_TRUE(init()) << error();
  testing::internal::CaptureStderr();
  ASSERT_EQ(snes_mod_runtime_commit_c(rom_.c_str()), 1) << error();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "mods: 2 MSU-1 packs are enabled and one can play: the pack of feature \"music\" of package \"alpha\" (" +
                pack_a.string() + ") is used (first by package id); not used: feature \"music\" of package \"beta\" (" +
                pack_b.string() + ")\n");
  EXPECT_EQ(msu1(), pack_a.string());

  // The feature switched off in the same process: the next commit removes it.
  ModRuntime& rt = mod_runtime_get();
  // The values are enabled, explicit choice, option values and resource paths, so this records a
  // deliberate "off" and drops the pack path as well. The runtime is edited in memory, and the
  // next commit works from it without another initialise.
  for (const char* id : {"alpha", "beta"}) rt.selection[id].features["music"] = {0, 1, {}, {}};
  ASSERT_EQ(snes_mod_runtime_commit_c(rom_.c_str()), 1) << error();
  EXPECT_EQ(getenv(kModMsu1Variable), nullptr);

  // Set before the program started, and no pack: removed.
  setenv(kModMsu1Variable, "/user/pack", 1);
  ASSERT_EQ(snes_mod_runtime_commit_c(rom_.c_str()), 1) << error();
  EXPECT_EQ(getenv(kModMsu1Variable), nullptr);

  // A pack that fails its check fails the commit, and no variable stays.
  rt.selection["alpha"].features["music"] = {1, 1, {}, {{"pack", dir_.path() + "/gone"}}};
  // Set beforehand, so the null check below shows that the failed commit removed the variable and
  // did not merely leave it unset.
  setenv(kModMsu1Variable, "/left/over", 1);
  EXPECT_EQ(snes_mod_runtime_commit_c(rom_.c_str()), 0);
  EXPECT_EQ(error(), "Folder not found");
  EXPECT_EQ(getenv(kModMsu1Variable), nullptr);

  // The environment refusing the variable.
  rt.selection["alpha"].features["music"].resources["pack"] = pack_a.string();
  g_mod_env_ops.set = [](const char*, const char*) { return -1; };
  EXPECT_EQ(snes_mod_runtime_commit_c(rom_.c_str()), 0);
  EXPECT_EQ(error(), "cannot set MSU-1 resource environment");
  // Setting works again, so the next failure can only come from clearing.
  g_mod_env_ops = saved_ops_;
  rt.selection["alpha"].features["music"].enabled = 0;
  g_mod_env_ops.unset = [](const char*) { return -1; };
  // The variable is not set at this point, yet the commit fails: clearing is attempted even when
  // there is nothing to remove.
  EXPECT_EQ(snes_mod_runtime_commit_c(rom_.c_str()), 0);
  EXPECT_EQ(error(), "cannot clear MSU-1 resource environment");
}

// A damaged state file is no reason to run without mods: what can be read of
// the selection still applies.
TEST_F(Commit, ADamagedStateFileLeavesModsAvailable) {
  fs::path pack = fs::path(dir_.path()) / "pack";
  fs::create_directories(pack);
  package("demo", true, false);
  // A broken table header, an unclosed string, 100,000 opening braces and stray bytes. The good
  // block is appended after all of this, so the reader has to recover from each of them to reach
  // it.
  state_ = "format_version = 1\n[[package]\nid = \"demo\n" + std::string(100000, '{') + "\n\x01\xff = =\n";
  select_pack("demo", pack.string());
  ASSERT_TRUE(init()) << error();
  ASSERT_EQ(snes_mod_runtime_commit_c(rom_.c_str()), 1) << error();
  EXPECT_EQ(msu1(), pack.string());
}

// Returns a pointer into the registry, or null when no variant has the id. Publishing again can
// change the registry, so tests look the record up anew afterwards.
const VariantRecord* find_variant(const char* id) {
  for (u32 i = 0; i < variant_registry_count(); i++)
    if (strcmp(variant_registry_at(i)->package.id, id) == 0) return variant_registry_at(i);
  return nullptr;
}

TEST_F(Commit, VariantsArePublishedForSelectedPackages) {
  const std::string long_name(70, 'n');
  package("demo", false, false,
          "\n[[external_rom]]\nfeature = \"music\"\nid = \"stock\"\nlabel = \"Stock\"\nsha256 = \"" +
              std::string(62, 'a') + "0f\"\n"
              "\n[[patch]]\nfeature = \"music\"\nid = \"fix\"\nfile = \"patches/fix.bps\"\ntarget_sha256 = \"" +
              std::string(64, 'b') + "\"\n"
              "\n[[variant]]\nfeature = \"music\"\nid = \"first\"\nmodule = \"mod\"\ndisplay_name = \"" + long_name +
              "\"\nselector_order = -1\nselector_wram = \"0x100=7\"\nsource_rom = \"stock\"\npatch = \"fix\"\n"
              "boot_pokes = \"1=1,2=2,3=3,4=4,5=5,6=6,7=7,8=8\"\nboot_entry = 0x8000\n"
              "\n[[variant]]\nfeature = \"music\"\nid = \"second\"\nmodule = \"mod\"\nselector_order = 4294967301\n");
  testing::internal::CaptureStderr();  // the patch deprecation line
  // No commit follows in this test: initialise alone publishes the variants.
  ASSERT_TRUE(init()) << error();
  testing::internal::GetCapturedStderr();
  const VariantRecord* first = find_variant("first");
  ASSERT_NE(first, nullptr);  // published although the feature is off
  const VariantPackagePart& p = first->package;
  // The 70-character name is cut to 63, not rejected.
  EXPECT_EQ(strlen(p.display_name), 63u);
  EXPECT_EQ(p.selector_order, -1);
  EXPECT_EQ(p.selector_present, 1);
  EXPECT_EQ(p.selector_wram_address, 0x100u);
  EXPECT_EQ(p.selector_value, 7);
  EXPECT_STREQ(p.package_id, "demo");
  EXPECT_STREQ(p.feature_id, "music");
  EXPECT_STREQ(p.source_rom_id, "stock");
  EXPECT_EQ(p.source_hash_present, 1);
  // The hash text is 62 times "a" and then "0f", which decodes to 31 bytes of 0xAA and a last byte
  // of 0x0F. Checking both ends covers digit order and length.
  EXPECT_EQ(p.source_rom_sha256[0], 0xAA);
  EXPECT_EQ(p.source_rom_sha256[31], 0x0F);
  // The manifest gives the path relative to its package; the published one is joined to the
  // package folder.
  EXPECT_EQ(p.patch_path, (mods_ / "packages/demo/1.0.0/patches/fix.bps").string());
  EXPECT_EQ(p.patch_hash_present, 1);
  EXPECT_EQ(p.patch_target_sha256[5], 0xBB);
  EXPECT_EQ(p.boot_poke_count, 8u);
  // The eighth entry, "8=8", so none was lost at the end of the list.
  EXPECT_EQ(p.boot_pokes[7].address, 8u);
  EXPECT_EQ(p.boot_entry, 0x8000u);
  ASSERT_NE(find_variant("second"), nullptr);
  // 4,294,967,301 is 4,294,967,296 plus 5.
  EXPECT_EQ(find_variant("second")->package.selector_order, 5);  // the low 32 bits

  // Hash texts built in memory reach the decoder unvalidated: upper case
  // decodes, another character leaves the hash out.
  ModRuntime& rt = mod_runtime_get();
  ModManifest& m = rt.packages["demo"]["1.0.0"];
  // Index 1 because the external ROM joins the same list as the pack, which the manifest declares
  // first.
  m.resources[1].sha256 = std::string(62, 'A') + "0F";
  // The length is right and only the last character is not a hex digit, so the whole text has to
  // be decoded before the hash counts as present.
  m.patches[0].target_sha256 = std::string(63, 'b') + "g";
  m.patches[0].file = std::string(1100, 'p');  // a path that does not fit
  mod_publish_variants(rt);
  first = find_variant("first");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->package.source_hash_present, 1);
  EXPECT_EQ(first->package.source_rom_sha256[0], 0xAA);
  EXPECT_EQ(first->package.patch_hash_present, 0);
  // Unlike the display name, a path that is too long is left empty and not cut, since a shortened
  // path would name a different file.
  EXPECT_STREQ(first->package.patch_path, "");

  // A new initialise without the package prunes what was published.
  fs::remove_all(mods_ / "packages" / "demo");
  ASSERT_TRUE(init()) << error();
  EXPECT_EQ(find_variant("first"), nullptr);
  EXPECT_EQ(find_variant("second"), nullptr);
}

// Counters at namespace scope, so the plugin and hook lambdas can reach them without capturing
// anything.
int g_activated = 0;
int g_reset = 0;

TEST_F(Commit, ActivationRunsTheCommittedPlugins) {
  g_activated = g_reset = 0;
  // Registered before the commit, because the plan is refused when a plugin it needs has no
  // callback.
  mod_plugin_registry()["p.one"] = {[] { g_activated++; }};
  mod_plugin_reset_hooks().push_back([] { g_reset++; });
  package("demo", true, false, "\n[[plugin]]\nfeature = \"music\"\nid = \"p.one\"\n");
  ASSERT_TRUE(init()) << error();
  snes_mod_runtime_activate_plugins_c();
  EXPECT_EQ(g_activated, 0);  // nothing committed yet
  // The reset hooks run on each activation, even when there is no committed plugin to start.
  EXPECT_EQ(g_reset, 1);
  ASSERT_EQ(snes_mod_runtime_commit_c(rom_.c_str()), 1) << error();
  // Leftovers of an earlier activation: a frame hook and a synthetic SRAM size. Activating again
  // has to drop both before the plugins set up their own, or hooks would pile up with each start.
  mod_frame_hooks().push_back([] {});
  mod_synthetic_sram_size() = 2048;
  snes_mod_runtime_activate_plugins_c();
  EXPECT_EQ(g_activated, 1);
  EXPECT_TRUE(mod_frame_hooks().empty());
  EXPECT_EQ(mod_synthetic_sram_size(), 0u);
  // The fixture does not touch the plugin registry or the reset hooks, so they are emptied here;
  // otherwise these lambdas would stay registered for later tests.
  mod_plugin_registry().clear();
  mod_plugin_reset_hooks().clear();
}

}  // namespace
