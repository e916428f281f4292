// Mods at start-up, end to end: the desktop program in a child process with a
// package installed from an archive into mods/preloaded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/desktop_main.h"
#include "host/title_glue.h"
#include "mods/mod_install.h"
#include "services/host_log.h"
#include "runtime/digest.h"
#include "support/desktop_child.h"
#include "support/msu_pack.h"
#include "support/rom_builder.h"
#include "support/stored_zip.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Creates the missing parent directories first, so a test can name a deep package path directly.
// Binary mode keeps ROM and archive bytes as they are, and a file already there is replaced.
void write_all(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

struct RunResult {
  int exit_code = -1;
  std::string out;
};

// Each test gets its own temporary directory holding a tiny ROM, a config file and an empty pack
// folder. The ROM's digests go into the descriptor and the manifest alike, so the plain ROM
// matches the mod target and a ROM with one changed byte does not.
class DesktopMods : public testing::Test {
 protected:
  void SetUp() override {
    RomSpec spec;
    // The branch offset 0xFC is -4, counted from the end of the five bytes: 5 - 4 = 1, the INC.
    // The loop never ends by itself, so the frame limit set in run() has to stop the program.
    spec.code = {0x78, 0xE6, 0x10, 0x80, 0xFC};  // SEI; loop: INC $10; BRA loop
    std::vector<u8> bytes = build_rom(spec);
    rom_bytes_.assign(bytes.begin(), bytes.end());
    write_all(rom_, rom_bytes_);
    u8 digest[32];
    sha256_digest(bytes.data(), bytes.size(), digest);
    // 32 bytes make 64 hex digits, plus the terminator.
    char hex[65];
    digest_to_hex(digest, 32, hex);
    sha_ = hex;
    char crc[9];
    snprintf(crc, sizeof crc, "%08x", crc32_digest(bytes.data(), bytes.size()));
    crc_upper_ = crc;
    // Only the descriptor's checksum is upper case; the game id below is built from crc, which
    // keeps its lower-case digits.
    for (char& c : crc_upper_) c = char(toupper(c));
    game_id_ = std::string("vantor-") + crc;
    descriptor_ = g_title_descriptor;
    // These three strings are members, so they stay alive as long as the descriptor. Changing one
    // after SetUp could leave the descriptor pointing at old text.
    descriptor_.rom_sha256 = sha_.c_str();
    descriptor_.rom_crc32 = crc_upper_.c_str();
    descriptor_.mods_game_id = game_id_.c_str();
    write_all(config_, "[General]\n");
    fs::create_directories(pack_);
  }

  // The target carries this ROM's game id and SHA-256. The resource is optional here; the conflict
  // test turns that one line into a required one.
  std::string manifest() const {
    return "format_version = 1\nid = \"music.pack\"\nversion = \"1.0.0\"\nname = \"Music\"\n\n[[target]]\n"
           "game_id = \"" + game_id_ + "\"\nrom_sha256 = \"" + sha_ +
           "\"\n\n[[feature]]\nid = \"msu1\"\nname = \"MSU-1 music\"\ndefault_enabled = true\n\n[[resource]]\n"
           "feature = \"msu1\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\nidentity = \"snes.msu1.pack\"\n"
           "required = false\n";
  }

  // A failed assertion returns from this helper only, so the calling test goes on.
  void install() {
    fs::path archive = fs::path(dir_.path()) / "music.snesmod";
    write_all(archive, stored_zip({{"manifest.toml", manifest()}}));
    std::string id, version, error;
    ASSERT_TRUE(mod_install_archive(mods_, archive, id, version, &error, false)) << error;
  }

  // Replaces the whole file, including anything an earlier run wrote to it. The pack path is given
  // in both cases, so only the enabled flag differs. There is no [[package]] block, which lets a
  // test tell the program's own rewrite from this text.
  void state(bool on) {
    write_all(mods_ / "state.toml", std::string("[[feature]]\npackage_id = \"music.pack\"\nid = \"msu1\"\nenabled = ") +
                                        (on ? "true" : "false") +
                                        "\n\n[[resource]]\npackage_id = \"music.pack\"\nfeature_id = \"msu1\"\n"
                                        "id = \"pack\"\npath = \"" + pack_.string() + "\"\n");
  }

  RunResult run(const std::string& rom, std::vector<std::pair<std::string, std::string>> env = {},
                DesktopChild how = {}) {
    // Two frames are enough to show that the main loop ran, and the limit makes the child exit.
    how.env.push_back({"VANTOR_RUN_FRAMES", "2"});
    how.env.insert(how.env.end(), env.begin(), env.end());
    ChildRun child = run_desktop_child(dir_.path(), &descriptor_,
                                       {"orvale", "--no-launcher", "--config", config_.string(), rom}, how);
    RunResult r;
    r.exit_code = child.exit_code();
    r.out = child.out;
    return r;
  }

  static bool has(const RunResult& r, const std::string& text) { return r.out.find(text) != std::string::npos; }

  // Must stay the first member: the paths below are initialised from it in declaration order.
  TempDir dir_;
  fs::path rom_ = fs::path(dir_.path()) / "game.sfc";
  fs::path config_ = fs::path(dir_.path()) / "config.ini";
  fs::path mods_ = fs::path(dir_.path()) / "mods/preloaded";
  fs::path pack_ = fs::path(dir_.path()) / "msu-pack";
  std::string rom_bytes_, sha_, crc_upper_, game_id_;
  DesktopDescriptor descriptor_;
};

TEST_F(DesktopMods, ACommittedPlanNamesItsPack) {
  install();
  state(true);
  std::string before = read_text_file(mods_ / "state.toml");
  RunResult r = run(rom_.string());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(has(r, "mods: plan committed (VANTOR_MSU1=" + pack_.string() + ")")) << r.out;
  std::string after = read_text_file(mods_ / "state.toml");
  EXPECT_NE(after, before);  // rewritten in the writer's own layout
  EXPECT_NE(after.find("[[package]]\nid = \"music.pack\"\nversion = \"1.0.0\"\n"), std::string::npos) << after;

  state(false);
  // The variable is set for the child, yet the plan reports it unset: with the feature off, the
  // user's value does not show up in the plan.
  r = run(rom_.string(), {{"VANTOR_MSU1", "/set/by/the/user"}});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(has(r, "mods: plan committed (VANTOR_MSU1=unset)")) << r.out;
}

TEST_F(DesktopMods, AnotherRomRunsOnlyWhileNoModNeedsIt) {
  install();
  std::string other = dir_.path() + "/other.sfc";
  std::string bytes = rom_bytes_;
  // Flipping bits of one byte keeps the size but changes the digest, so this ROM no longer matches
  // the target.
  bytes[0x100] ^= 0x55;
  write_all(other, bytes);

  state(false);
  RunResult r = run(other);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(has(r, "mods: warning: The selected ROM does not match this mod catalog target. (no enabled mod needs "
                     "this ROM)")) << r.out;
  EXPECT_TRUE(has(r, "exit: RUN_FRAMES reached after 2 frames")) << r.out;

  // The same ROM as before; only the enabled feature turns the warning into a refusal, and it
  // comes before the main loop.
  state(true);
  r = run(other);
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_TRUE(has(r, "mods: plan rejected: The selected ROM does not match this mod catalog target.")) << r.out;
  EXPECT_FALSE(has(r, "entering main loop")) << r.out;
}

// A stand-in for the desktop's message box: what it would show goes to
// standard error.
bool box_on_stderr(u32, const char* title, const char* text) {
  fprintf(stderr, "BOX %s: %s\n", title, text);
  return true;
}

// As a start from the desktop would: a video driver that may show boxes.
DesktopChild from_the_desktop() {
  DesktopChild how;
  how.real_video = true;
  how.unset = {"VANTOR_NO_MESSAGE_BOX"};
  // Set through the child's hook, so the function is replaced where the program runs.
  how.in_child = [] { g_host_message_box_fn = box_on_stderr; };
  return how;
}

// A refused plan ends the program in the fatal-error box too, with the text
// of standard error.
TEST_F(DesktopMods, RefusalsReachTheMessageBox) {
  install();
  state(true);
  std::string other = dir_.path() + "/other.sfc";
  std::string bytes = rom_bytes_;
  bytes[0x100] ^= 0x55;
  write_all(other, bytes);
  RunResult r = run(other, {}, from_the_desktop());
  EXPECT_EQ(r.exit_code, 1) << r.out;
  const std::string refusal = "mods: plan rejected: The selected ROM does not match this mod catalog target.";
  // The leading newline asks for the refusal at the start of a line. The box's copy follows its
  // title on the same line and cannot satisfy this check.
  EXPECT_TRUE(has(r, "\n" + refusal)) << r.out;
  // Only the first 50 characters are compared, up to "does not mat", so the box text may differ
  // after that.
  EXPECT_TRUE(has(r, std::string("BOX ") + descriptor_.window_title + ": " + refusal.substr(0, 50))) << r.out;
}

// Outside a launcher nothing is highlighted: the refusal names the features
// and packages in conflict.
TEST_F(DesktopMods, AConflictingPlanNamesTheConflicts) {
  install();
  std::string text = manifest();
  // "required = false" is 16 characters long, so the newline after it is kept.
  text.replace(text.find("required = false"), 16, "required = true");
  write_all(mods_ / "packages/music.pack/1.0.0/manifest.toml", text);
  // No [[resource]] block: the feature is on, but its now required pack has no path, and that is
  // the conflict.
  write_all(mods_ / "state.toml",
            "[[feature]]\npackage_id = \"music.pack\"\nid = \"msu1\"\nenabled = true\n");
  RunResult r = run(rom_.string(), {}, from_the_desktop());
  EXPECT_EQ(r.exit_code, 1) << r.out;
  const std::string refusal = "mods: plan rejected: The enabled mod features conflict: Feature \"msu1\" of package "
                              "\"music.pack\" (resource:pack): ";
  EXPECT_TRUE(has(r, "\n" + refusal)) << r.out;
  EXPECT_TRUE(has(r, "set enabled = false in its [[feature]] block in")) << r.out;
  EXPECT_FALSE(has(r, "highlighted")) << r.out;
  EXPECT_TRUE(has(r, "BOX ")) << r.out;
}

TEST_F(DesktopMods, ABrokenPackageLeavesTheGameRunningWithoutMods) {
  // Written straight into the packages folder, without going through the installer.
  write_all(mods_ / "packages/broken/1.0.0/manifest.toml", "this is not a manifest\n");
  RunResult r = run(rom_.string());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(has(r, "mods: unavailable: invalid manifest line 1")) << r.out;
  EXPECT_FALSE(has(r, "mods: plan committed")) << r.out;
  EXPECT_TRUE(has(r, "exit: RUN_FRAMES reached after 2 frames")) << r.out;
}

// The README's worked example, taken from the README itself: every block
// after a "<!-- mod example: PATH -->" line is the file PATH, with the two
// values a user fills in.
std::vector<std::pair<std::string, std::string>> readme_mod_example(const std::string& game_id,
                                                                    const std::string& sha) {
  // If the file cannot be opened, the loop never runs and the result is empty, which the caller's
  // count check catches.
  std::ifstream in(VANTOR_README);
  std::vector<std::pair<std::string, std::string>> files;
  const std::string marker = "<!-- mod example: ";
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, marker.size(), marker) != 0) continue;
    const std::string path = line.substr(marker.size(), line.find(" -->") - marker.size());
    std::string text;
    // The fence must come right after the marker line. Otherwise reading stops and the list comes
    // out short. Only three characters are compared, so a language name after the fence is fine.
    if (!std::getline(in, line) || line.compare(0, 3, "```") != 0) break;
    while (std::getline(in, line) && line.compare(0, 3, "```") != 0) text += line + "\n";
    // Replaces every occurrence, searching from the start each time. This ends because neither the
    // game id nor the hex digest contains a placeholder.
    for (auto [from, to] : {std::pair<std::string, std::string>{"vantor-YOUR_ROM_CRC32", game_id}, {"YOUR_ROM_SHA256", sha}})
      for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
    files.emplace_back(path, text);
  }
  return files;
}

TEST_F(DesktopMods, TheReadmeExampleStarts) {
  const auto files = readme_mod_example(game_id_, sha_);
  ASSERT_EQ(files.size(), 2u) << "the manifest and the state file";
  EXPECT_EQ(files[0].first, "mods/preloaded/packages/orvale-msu1/1.0.0/manifest.toml");
  EXPECT_EQ(files[1].first, "mods/preloaded/state.toml");
  for (const auto& [path, text] : files) write_all(fs::path(dir_.path()) / path, text);
  fs::create_directories(fs::path(dir_.path()) / "msu");
  // The pack goes into msu under the temporary directory, and the plan line below shows the
  // relative path msu.
  write_msu_test_pack(dir_.path() + "/msu");
  RunResult r = run(rom_.string());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(has(r, "mods: plan committed (VANTOR_MSU1=msu)")) << r.out;

  // With another ROM the refusal says how to turn the feature off.
  std::string bytes = rom_bytes_;
  bytes[0x100] ^= 0x55;
  write_all(dir_.path() + "/other.sfc", bytes);
  r = run(dir_.path() + "/other.sfc");
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_TRUE(has(r, "Feature \"msu1\" of package \"orvale-msu1\" needs that ROM: to play without it, set enabled = "
                     "false in its [[feature]] block (package_id = \"orvale-msu1\", id = \"msu1\") in mods/preloaded/"
                     "state.toml"))
      << r.out;
}

}  // namespace
