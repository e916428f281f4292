/*
 * Exercises the host's environment lookup, ROM identity parsing and ROM file search, which take
 * their settings from the descriptor that g_host_descriptor points to. Each test publishes an
 * empty descriptor through UseDescriptor, fills in the fields it needs and then calls the host
 * functions. The search tests also change the working directory, which the fixture restores
 * afterwards.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "host/desktop_main.h"
#include "host/host_services.h"
#include "support/rom_builder.h"
#include "support/temp_dir.h"

namespace {

// Publishes a descriptor for the duration of a test.
struct UseDescriptor {
  DesktopDescriptor d = {};
  explicit UseDescriptor() { g_host_descriptor = &d; }
  // Resets to null instead of the previous pointer, so two of these must not overlap.
  ~UseDescriptor() { g_host_descriptor = nullptr; }
};

TEST(HostEnv, VantorNameFirstThenTheTitlePrefix) {
  UseDescriptor use;
  setenv("VANTOR_RUN_FRAMES", "", 1);
  setenv("TITLE_RUN_FRAMES", "7", 1);
  EXPECT_EQ(host_env_get("RUN_FRAMES"), nullptr) << "no prefix: an empty value is absent";
  use.d.env_prefix = "TITLE";
  ASSERT_NE(host_env_get("RUN_FRAMES"), nullptr);
  EXPECT_STREQ(host_env_get("RUN_FRAMES"), "7");
  EXPECT_EQ(host_env_decimal("RUN_FRAMES", 0), 7);
  setenv("VANTOR_RUN_FRAMES", "12", 1);
  EXPECT_EQ(host_env_decimal("RUN_FRAMES", 0), 12);
  // The title variable still holds 7, so a result of 3 shows that unparsable text yields the
  // default without trying the second prefix.
  setenv("VANTOR_RUN_FRAMES", "soon", 1);
  EXPECT_EQ(host_env_decimal("RUN_FRAMES", 3), 3);
  unsetenv("VANTOR_RUN_FRAMES");
  unsetenv("TITLE_RUN_FRAMES");
}

TEST(HostRomIdentity, NeedsExactHexLengths) {
  UseDescriptor use;
  const std::string sha(64, 'a');
  struct Case {
    std::string sha256, crc32;
    bool ok;
  };
  const Case cases[] = {
      {sha, "1234ABCD", true},
      {sha.substr(1), "1234ABCD", false},
      {sha + "0", "1234ABCD", false},
      {sha, "1234ABC", false},
      {sha, "1234ABCG", false},
      {std::string(63, 'f') + "x", "00000000", false},
  };
  for (const Case& c : cases) {
    // The descriptor borrows these pointers; the strings in cases outlive every call that reads
    // them.
    use.d.rom_sha256 = c.sha256.c_str();
    use.d.rom_crc32 = c.crc32.c_str();
    u8 digest[32] = {};
    u32 crc = 0;
    EXPECT_EQ(host_parse_rom_identity(digest, &crc), c.ok) << c.sha256 << " " << c.crc32;
    if (c.ok) {
      EXPECT_EQ(digest[0], 0xAA);
      EXPECT_EQ(digest[31], 0xAA);
      EXPECT_EQ(crc, 0x1234ABCDu);
    }
  }
}

// The search run from a folder "sub" of a fresh folder.
class HostFindRom : public ::testing::Test {
 protected:
  void SetUp() override {
    sub = dir.path() + "/sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0777), 0);
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(sub.c_str()), 0);
  }
  // Runs before the members are destroyed, so the process has left the temporary folder by the
  // time dir goes away.
  void TearDown() override { ASSERT_EQ(chdir(cwd), 0); }
  void write_rom(const std::string& path) {
    const std::vector<u8> image = build_rom(RomSpec{});
    // The temporary stream closes at the end of this statement, so the whole image is written
    // before a search starts.
    std::ofstream(path, std::ios::binary).write((const char*)image.data(), (std::streamsize)image.size());
  }
  // Resolves symbolic links so that paths compare in canonical form; a path that cannot be
  // resolved gives an empty string.
  std::string full(const std::string& path) {
    char out[1024];
    return realpath(path.c_str(), out) ? out : "";
  }
  TempDir dir;
  std::string sub;
  char cwd[1024];
  UseDescriptor use;
};

TEST_F(HostFindRom, OtherExtensionInTheParentFolder) {
  write_rom(dir.path() + "/Game.smc");
  use.d.rom_file_name = "Game.sfc";
  char found[1024];
  EXPECT_TRUE(host_find_rom(found, sizeof found));
  EXPECT_EQ(found, full(dir.path() + "/Game.smc"));
  use.d.rom_file_name = "Other.sfc";
  // Prefilled to show that a failed search clears the buffer.
  char none[1024] = "stale";
  EXPECT_FALSE(host_find_rom(none, sizeof none));
  EXPECT_STREQ(none, "");
}

// A file named like the ROM that the console would refuse (a text file) is
// passed over with its reason, and the search goes on to the next place.
TEST_F(HostFindRom, AFileTheLoaderRefusesIsSkippedWithItsReason) {
  // These notes are 24 bytes with the newline, the size the message below reports.
  std::ofstream(sub + "/Game.sfc") << "my notes about the game\n";
  write_rom(dir.path() + "/Game.sfc");
  use.d.rom_file_name = "Game.sfc";
  char found[1024];
  testing::internal::CaptureStderr();
  const bool ok = host_find_rom(found, sizeof found);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ok);
  EXPECT_EQ(found, full(dir.path() + "/Game.sfc"));
  EXPECT_NE(said.find("[Launcher] Skipping 'Game.sfc' found by the ROM search: rom too small (24 bytes"),
            std::string::npos)
      << said;
}

}  // namespace
