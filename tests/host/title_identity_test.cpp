// The desktop program as it is for a user who built it from their own dump:
// a second build of the title glue (tests/identity) whose expected dump is
// the MSU-1 test game, run as a child process. The ROM checks, the
// known-dump row, the coverage identity and the mod system, from the command
// line to the MSU-1 device.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "mods/lmk_provider.h"
#include "mods/mod_entry.h"
#include "runtime/aot.h"
#include "runtime/digest.h"
#include "runtime/registry.h"
#include "support/child_process.h"
#include "support/msu_pack.h"
#include "support/rom_builder.h"
#include "support/stored_zip.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

void write_all(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string as_text(const std::vector<u8>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A program run in folder with the given arguments (the program name first)
// and environment, on SDL's dummy drivers.
ChildRun run_program(const std::string& folder, const char* program, std::vector<std::string> args, const Env& env) {
  return run_in_child(folder, [&] {
    unsetenv("VANTOR_MSU1");
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program, argv.data());
    perror("execv");
    return 127;
  });
}

class BuiltIdentity : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(pack_);
    track_ = write_msu_test_pack(pack_.string());
    const std::vector<u8> game = msu_test_rom();
    write_all(rom_, as_text(game));
    u8 digest[32];
    sha256_digest(game.data(), game.size(), digest);
    char hex[65];
    digest_to_hex(digest, 32, hex);
    sha_ = hex;
    char crc[9];
    snprintf(crc, sizeof crc, "%08x", crc32_digest(game.data(), game.size()));
    game_id_ = std::string("vantor-") + crc;

    RomSpec other;
    other.code = {0x78, 0x80, 0xFE};  // SEI; BRA *
    write_all(other_rom_, as_text(build_rom(other)));
    write_all(config_, "[General]\n");
  }

  // The package as a user gets it: a .snesmod archive whose target is the
  // built identity, with one feature that points the MSU-1 device at a pack.
  std::string archive() const {
    const std::string manifest =
        "format_version = 1\nid = \"music.pack\"\nversion = \"1.0.0\"\nname = \"Music\"\n\n[[target]]\n"
        "game_id = \"" + game_id_ + "\"\nrom_sha256 = \"" + sha_ +
        "\"\n\n[[feature]]\nid = \"msu1\"\nname = \"MSU-1 music\"\ndefault_enabled = false\n\n[[resource]]\n"
        "feature = \"msu1\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\nidentity = \"snes.msu1.pack\"\n"
        "required = false\n";
    const fs::path path = fs::path(dir_.path()) / "music.snesmod";
    write_all(path, stored_zip({{"manifest.toml", manifest}}));
    return path.string();
  }

  // Installs the package and chooses the feature and the pack the way the
  // launcher does, through the mod system's provider table (in a child, so
  // that the mod runtime of this process stays untouched).
  void install_package(bool feature_on) {
    const std::string package = archive();
    fs::create_directories(mods_);
    ChildRun r = run_in_child(dir_.path(), [&] {
      auto failed = [](const char* step) {
        fprintf(stderr, "%s: %s\n", step, snes_mod_runtime_last_error_c());
        return 1;
      };
      if (!snes_mod_runtime_initialize_c(mods_.c_str(), game_id_.c_str(), sha_.c_str())) return failed("initialise");
      const LmkModProvider* p = snes_mod_runtime_launcher_provider_c();
      if (!p->install(p->context, package.c_str())) return failed("install");
      if (!p->feature_enable(p->context, "music.pack", "msu1", feature_on ? 1 : 0)) return failed("feature");
      if (!p->feature_resource_set_path(p->context, "music.pack", "msu1", "pack", pack_.c_str()))
        return failed("resource");
      if (!p->commit(p->context, nullptr)) return failed("commit");
      return 0;
    });
    ASSERT_EQ(r.exit_code(), 0) << r.out;
  }

  ChildRun run(const fs::path& rom, const Env& env = {}, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"orvale", "--no-launcher", "--config", config_.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(rom.string());
    Env all = {{"VANTOR_RUN_FRAMES", "4"}};
    all.insert(all.end(), env.begin(), env.end());
    return run_program(dir_.path(), ORVALE_IDENTITY_PROGRAM, args, all);
  }

  static bool has(const ChildRun& r, const std::string& text) { return r.out.find(text) != std::string::npos; }

  TempDir dir_;
  fs::path rom_ = fs::path(dir_.path()) / "game.sfc";
  fs::path other_rom_ = fs::path(dir_.path()) / "other.sfc";
  fs::path config_ = fs::path(dir_.path()) / "config.ini";
  fs::path mods_ = fs::path(dir_.path()) / "mods/preloaded";
  fs::path pack_ = fs::path(dir_.path()) / "msu-pack";
  MsuTrack track_;
  std::string sha_, game_id_;
};

// The expected dump starts without a word about the ROM, and its coverage
// checkpoint names the ROM and the build that ran it.
TEST_F(BuiltIdentity, TheExpectedDumpStartsQuietly) {
  const std::string checkpoint = dir_.path() + "/coverage.json";
  ChildRun r = run(rom_, {{"VANTOR_TIER2", "1"}, {"VANTOR_TIER2_MANIFEST", checkpoint}});
  ASSERT_EQ(r.exit_code(), 0) << r.out;
  EXPECT_TRUE(has(r, "exit: RUN_FRAMES reached after 4 frames")) << r.out;
  for (const char* warning : {"ROM not recognized", "Wrong ROM", "unverified ROM", "mods: warning", "mods: unavailable"})
    EXPECT_FALSE(has(r, warning)) << warning << "\n" << r.out;

  const std::string json = read_text_file(checkpoint);
  const ProgramModule* m = program_module_lookup("main");  // this build's module: the same digests
  ASSERT_NE(m, nullptr);
  EXPECT_NE(json.find("\"rom_sha256\":\"" + sha_ + "\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"program_digest\":\"" + std::string(m->program_digest) + "\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"generation_digest\":\"" + std::string(m->generation_digest) + "\""), std::string::npos)
      << json;
}

// Another ROM named on the command line is explained against the known-dump
// row, which names the title, and is used all the same.
TEST_F(BuiltIdentity, AnotherRomIsExplainedAndRunsUnattended) {
  ChildRun r = run(other_rom_);
  ASSERT_EQ(r.exit_code(), 0) << r.out;
  EXPECT_TRUE(has(r, "[Launcher] ROM not recognized: '" + other_rom_.string() + "'\n")) << r.out;
  EXPECT_TRUE(has(r, "Orvale needs Orvale (USA) (SHA-256 " + sha_ + ").")) << r.out;
  EXPECT_TRUE(has(r, "[Launcher] Warning: continuing anyway with an unverified ROM\n")) << r.out;
  EXPECT_TRUE(has(r, "exit: RUN_FRAMES reached after 4 frames")) << r.out;
}

// A package for this game, installed and chosen beforehand, is scanned,
// resolved and committed at start-up, and the MSU-1 device plays its pack.
TEST_F(BuiltIdentity, AnInstalledPackagePlaysItsPack) {
  install_package(true);
  write_all(mods_ / "state.toml", read_text_file(mods_ / "state.toml") + "# a line the writer drops\n");
  const std::string dump = dir_.path() + "/dump";
  ChildRun r = run(rom_, {}, {"--framedump", dump});
  ASSERT_EQ(r.exit_code(), 0) << r.out;
  EXPECT_TRUE(has(r, "mods: plan committed (VANTOR_MSU1=" + pack_.string() + ")")) << r.out;
  const std::string state = read_text_file(mods_ / "state.toml");
  EXPECT_EQ(state.find("# a line the writer drops"), std::string::npos) << "written again at start-up:\n" << state;
  EXPECT_NE(state.find("music.pack"), std::string::npos) << state;
  EXPECT_TRUE(has(r, "[MSU-1] pack base auto-detected: " + pack_.string() + "/game (2 tracks)\n")) << r.out;

  // The game read the pack's data file and started track 1 with repeat.
  const std::string wram = read_text_file(dump + "/frame_000003_wram.bin");
  ASSERT_EQ(wram.size(), 131072u);
  for (u32 k = 0; k < 8; k++) EXPECT_EQ(u8(wram[0x16 + k]), msu_data_byte(256 + k)) << "data byte " << k;
  EXPECT_EQ(u8(wram[0x1E]), 0x31) << "playing with repeat";

  // The same pack, handed over as the plan hands it, sounds as the track.
  const std::string wav = dir_.path() + "/out.wav";
  ChildRun h = run_program(dir_.path(), VANTOR_HEADLESS, {"vantor-headless", rom_.string(), "--frames", "30", "--wav", wav},
                           {{"VANTOR_MSU1", pack_.string()}});
  ASSERT_EQ(h.exit_code(), 0) << h.out;
  const std::string bytes = read_text_file(wav);
  ASSERT_GT(bytes.size(), 44u);
  std::vector<i16> samples((bytes.size() - 44) / 2);
  memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
  size_t first = 0;
  while (first < samples.size() && samples[first] == 0) first++;
  first &= ~size_t(1);
  const u32 frames = u32((samples.size() - first) / 2);
  ASSERT_GT(frames, 10000u) << "the track, past its loop point";
  const std::vector<i16> want = msu_reference(track_, true, 48000, frames);
  for (u32 i = 0; i < 2 * frames; i++) ASSERT_NEAR(samples[first + i], want[i], 1) << "sample " << i;
}

// The wrong ROM with the package installed: refused when a feature of the
// package is on, used with a warning when none is.
TEST_F(BuiltIdentity, TheWrongRomStopsOnlyWhenAFeatureNeedsTheGame) {
  struct Case {
    bool feature_on;
    int exit_code;
    const char* line;
  };
  for (const Case& c : {Case{true, 1, "mods: plan rejected: The selected ROM does not match this mod catalog target. Feature \""},
                        Case{false, 0,
                             "mods: warning: The selected ROM does not match this mod catalog target. (no enabled mod "
                             "needs this ROM)"}}) {
    SCOPED_TRACE(c.feature_on ? "feature on" : "feature off");
    fs::remove_all(mods_);
    install_package(c.feature_on);
    ChildRun r = run(other_rom_);
    EXPECT_EQ(r.exit_code(), c.exit_code) << r.out;
    EXPECT_TRUE(has(r, c.line)) << r.out;
    EXPECT_EQ(has(r, "entering main loop"), !c.feature_on) << r.out;
  }
}

// Started by a relative path from another folder, the program reads the
// keybinds.ini beside itself, though start-up has changed folder to its own
// by then. (The program is linked into a folder of the test's, so that what
// it keeps beside itself stays there.)
TEST_F(BuiltIdentity, StartedByARelativePathReadsTheKeysBesideIt) {
  const fs::path bin = fs::path(dir_.path()) / "build/release";
  fs::create_directories(bin);
  std::error_code linked;
  fs::create_hard_link(ORVALE_IDENTITY_PROGRAM, bin / "orvale", linked);
  if (linked) fs::copy_file(ORVALE_IDENTITY_PROGRAM, bin / "orvale");
  const std::string keys = "[player1]\na = Q\n";
  write_all(bin / "keybinds.ini", keys);
  ChildRun r = run_program(dir_.path(), "build/release/orvale", {"build/release/orvale", "--no-launcher", rom_.string()},
                           {{"VANTOR_RUN_FRAMES", "2"}});
  ASSERT_EQ(r.exit_code(), 0) << r.out;
  EXPECT_TRUE(has(r, "[Launcher] Config/saves anchored to '" + bin.string() + "/'.")) << r.out;
  EXPECT_TRUE(has(r, "[Keybinds] Loaded " + bin.string() + "/keybinds.ini\n")) << r.out;
  EXPECT_FALSE(has(r, "[Keybinds] Unable to write")) << r.out;
  EXPECT_EQ(read_text_file(bin / "keybinds.ini"), keys);
}

}  // namespace
