// Resource checks and the ROM identity cache, on real files.
#include "mods/mod_resource.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mods/mod_entry.h"
#include "mods/mod_hooks.h"
#include "runtime/digest.h"
#include "runtime/rom_identify.h"
#include "support/file_helpers.h"
#include "support/rom_builder.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Runs the resource check and the ROM hashing against real files in a temporary folder, since
// sizes, time stamps and permissions take part in the verdict. Expected hashes are computed here
// from the bytes in memory and compared with what the code under test reads from disk. Two things
// outlive a single check: a cache of ROM hashes keyed by path text, and the host's ROM catalog,
// which shapes the message for a wrong ROM. Tests that depend on the catalog set it first, and one
// that installs its own takes it away at the end.
std::string sha_hex(const u8* data, size_t size) {
  u8 digest[32];
  sha256_digest(data, size, digest);
  char text[65];
  digest_to_hex(digest, 32, text);
  return text;
}

// Repeatable filler bytes. The product i * 131 repeats every 256 bytes, so the i >> 9 term raises
// each 512-byte block by one and keeps a skipped block from looking like its neighbour. Seeds 1
// and 2 give bytes that differ by 7 at each position.
std::vector<u8> pattern(size_t size, u32 seed) {
  std::vector<u8> v(size);
  for (size_t i = 0; i < size; i++) v[i] = u8((i * 131u + seed * 7u + (i >> 9)) & 0xFF);
  return v;
}

// A 512-byte header is skipped only when the size leaves 512 over a multiple of 32,768. 1,049,088
// is 32 banks plus 512, so it is skipped; 1,050,112 leaves 1,536 and is hashed whole, although it
// does leave 512 over a multiple of 1,024.
TEST(ModRomHash, TheCopierHeaderRuleWorksOn32KiBBanks) {
  TempDir dir;
  const struct {
    size_t size;
    size_t skipped;
  } rows[] = {{1048576, 0}, {1049088, 512}, {1050112, 0}, {33280, 512}, {512, 512}, {511, 0}};
  for (const auto& r : rows) {
    std::vector<u8> bytes = pattern(r.size, u32(r.size));
    fs::path p = fs::path(dir.path()) / ("rom" + std::to_string(r.size));
    write_file(p, bytes);
    std::string hex, error;
    ASSERT_TRUE(mod_rom_sha256_hex(p, &hex, &error)) << error;
    // For the 512-byte file nothing is left after the skip, so the expected value is the hash of
    // empty input.
    EXPECT_EQ(hex, sha_hex(bytes.data() + r.skipped, r.size - r.skipped)) << r.size;
  }
  std::string hex, error;
  EXPECT_FALSE(mod_rom_sha256_hex(fs::path(dir.path()) / "none", &hex, &error));
  EXPECT_EQ(error, "cannot open " + dir.path() + "/none");
}

class Resource : public testing::Test {
 protected:
  fs::path file(const std::string& name, const std::vector<u8>& bytes) {
    fs::path p = fs::path(dir_.path()) / name;
    write_file(p, bytes);
    return p;
  }
  // The hash fields stay empty, so no identity is checked unless a test fills one in. An empty
  // format means a file, and size 0 means that any size will do.
  static ModResource resource(const char* format, i64 size, bool required) {
    ModResource r;
    r.id = "res";
    r.format = format;
    r.size = size;
    r.required = required ? 1 : 0;
    return r;
  }
  TempDir dir_;
};

TEST_F(Resource, EveryStatusText) {
  RomSpec spec;
  spec.size = 0x8000;
  std::vector<u8> rom = build_rom(spec);
  std::string rom_sha = sha_hex(rom.data(), rom.size());
  fs::path rom_path = file("game.sfc", rom);
  // The spec is otherwise unchanged, so the bytes behind the header are the ones rom_sha was taken
  // from.
  spec.copier_header = true;
  fs::path headered = file("headered.smc", build_rom(spec));
  fs::path other = file("other.sfc", pattern(0x8000, 3));
  // One byte more than 1 MiB, to miss a declared size of 1,048,576 by one.
  fs::path mib = file("mib.bin", std::vector<u8>(1048577, 1));
  fs::path folder = fs::path(dir_.path()) / "folder";
  fs::create_directories(folder);
  fs::path huge = fs::path(dir_.path()) / "huge.sfc";  // 65 MiB, sparse
  int fd = open(huge.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // Sets the length without writing data; the check is expected to refuse the file on its size
  // alone.
  ASSERT_EQ(ftruncate(fd, 65 * 1024 * 1024), 0);
  close(fd);

  // The host's check takes 512 bytes off this size, this one does not, so the
  // host calls it the expected dump while the hashes here differ.
  std::vector<u8> odd = pattern(1050112, 9);
  fs::path odd_path = file("odd.sfc", odd);
  ModResource odd_res = resource("", 0, true);
  // Covers the 1,049,600 bytes after the first 512, while the check hashes all 1,050,112.
  odd_res.normalized_sha256 = sha_hex(odd.data() + 512, odd.size() - 512);

  ModResource rom_res = resource("", 0, true);
  rom_res.normalized_sha256 = rom_sha;
  // Declares a folder and a ROM hash together. The folder is found, and the check then fails at
  // the ROM stage.
  ModResource folder_rom = resource("folder", 0, true);
  folder_rom.normalized_sha256 = rom_sha;
  ModResource sha1_only = resource("", 0, true);
  // No file here has this SHA-1, and the row still passes: this check only reports that the
  // identity is verified later.
  sha1_only.normalized_sha1 = std::string(40, 'c');

  // The catalog is shared by the whole process, and the "Not a known dump" row needs it to be
  // empty.
  snes_mod_runtime_set_rom_catalog_c(nullptr, 0);
  const struct {
    const char* what;
    ModResource res;
    std::string path;
    bool pass;
    std::string status;
  } rows[] = {
      {"required file, no path", resource("", 0, true), "", false, "Required: select a file"},
      {"required folder, no path", resource("directory", 0, true), "", false, "Required: select a folder"},
      {"optional, no path", resource("folder", 0, false), "", true, "Not selected"},
      {"folder given a file", resource("folder", 0, true), rom_path.string(), false, "Folder not found"},
      {"file given a folder", resource("", 0, true), folder.string(), false, "File not found"},
      {"missing file", resource("", 0, true), dir_.path() + "/none", false, "File not found"},
      {"size off by one", resource("", 1048576, true), mib.string(), false, "File size does not match"},
      {"size 0 takes any size", resource("", 0, true), mib.string(), true, "Selected"},
      {"declared size fits", resource("", 1048577, true), mib.string(), true, "Selected"},
      {"folder", resource("folder", 0, true), folder.string(), true, "Selected"},
      {"sha1 only", sha1_only, other.string(), true, "Selected; identity verified at launch"},
      {"65 MiB", rom_res, huge.string(), false, "ROM size is invalid"},
      {"folder declaring a ROM", folder_rom, folder.string(), false, "ROM size is invalid"},
      {"right ROM", rom_res, rom_path.string(), true, "ROM verified"},
      {"right ROM with a header", rom_res, headered.string(), true, "ROM verified"},
      {"wrong ROM, no catalog", rom_res, other.string(), false, "Not a known dump"},
      {"wrong ROM the host accepts", odd_res, odd_path.string(), false,
       "Wrong ROM: select the original supported version"},
  };
  for (const auto& r : rows) {
    std::string status;
    EXPECT_EQ(mod_check_resource(r.res, r.path, &status), r.pass) << r.what;
    // Only the start of the text is compared, so a row can give the fixed beginning of a longer
    // message.
    EXPECT_EQ(status.substr(0, r.status.size()), r.status) << r.what << ": " << status;
    EXPECT_EQ(mod_check_resource(r.res, r.path, nullptr), r.pass) << r.what;  // no status: same verdict
  }
  EXPECT_EQ(mod_rom_hash_cache().count(huge.string()), 0u);  // refused before any read

  // A file the process may not read: checked as another user.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  // A path that was not checked before, so no cached hash can answer in place of the read.
  fs::path locked = file("locked.sfc", rom);
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  // Giving up root cannot be undone within a process, so it happens in a child and the tests that
  // follow keep their rights.
  pid_t child = fork();
  if (child == 0) {
    // Root can read a file of mode 0, so the child first switches to an unprivileged user. Exit
    // code 2 means that the switch failed. _exit skips the exit handlers and buffered output
    // inherited from the parent.
    if (getuid() == 0 && setuid(65534) != 0) _exit(2);
    std::string status;
    bool pass = mod_check_resource(rom_res, locked.string(), &status);
    _exit(!pass && status == "Cannot read ROM" ? 0 : 1);
  }
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << "unreadable ROM";
}

TEST_F(Resource, TheHashIsCachedPerPathSizeAndTimeStamp) {
  std::vector<u8> good = pattern(0x8000, 1);
  ModResource res = resource("", 0, true);
  res.normalized_sha256 = sha_hex(good.data(), good.size());
  fs::path p = file("cached.sfc", good);
  std::string status;
  EXPECT_TRUE(mod_check_resource(res, p.string(), &status));
  EXPECT_EQ(status, "ROM verified");

  struct stat before;
  ASSERT_EQ(stat(p.c_str(), &before), 0);
  write_file(p, pattern(0x8000, 2));  // other bytes, same size
  // Puts both time stamps back to the nanosecond, so path, size and time all match the cached
  // entry.
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  // The file now holds the wrong bytes, so a pass can only come from the cached hash.
  EXPECT_TRUE(mod_check_resource(res, p.string(), &status)) << "re-read although nothing changed";

  // The modulo keeps the value in the range utimensat accepts: 999,999,999 becomes 0, which still
  // differs from the old stamp.
  times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;  // one nanosecond later
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  EXPECT_FALSE(mod_check_resource(res, p.string(), &status));

  // Another text for the same file is another entry.
  EXPECT_FALSE(mod_check_resource(res, dir_.path() + "/./cached.sfc", &status));
  EXPECT_EQ(mod_rom_hash_cache().count(dir_.path() + "/./cached.sfc"), 1u);
}

TEST_F(Resource, AWrongRomIsExplainedOncePerCatalog) {
  std::vector<u8> expected = pattern(0x8000, 5);
  std::vector<u8> wrong = pattern(0x8000, 6);
  std::string expected_sha = sha_hex(expected.data(), expected.size());
  std::string wrong_sha = sha_hex(wrong.data(), wrong.size());
  // The catalog records hold bare pointers, so the label, the hash strings and the records are
  // static and stay alive while the catalog is installed.
  static char label[32];
  snprintf(label, sizeof label, "%s", "Beta dump");
  static std::string keep_expected, keep_wrong;
  keep_expected = expected_sha;
  keep_wrong = wrong_sha;
  static RomDumpRecord catalog[2];
  catalog[0] = {"Release", keep_expected.c_str(), nullptr, nullptr, nullptr};
  catalog[1] = {label, keep_wrong.c_str(), nullptr, nullptr, nullptr};
  snes_mod_runtime_set_rom_catalog_c(catalog, 2);

  ModResource res = resource("", 0, true);
  res.normalized_sha256 = expected_sha;
  fs::path p = file("beta.sfc", wrong);
  std::string status;
  EXPECT_FALSE(mod_check_resource(res, p.string(), &status));
  // The message names both the dump that was found and the one that was expected.
  EXPECT_NE(status.find("Beta dump"), std::string::npos) << status;
  EXPECT_NE(status.find("Release"), std::string::npos) << status;

  // Changes the text behind the catalog's pointer in place, without telling the runtime.
  snprintf(label, sizeof label, "%s", "Renamed");
  EXPECT_FALSE(mod_check_resource(res, p.string(), &status));
  EXPECT_NE(status.find("Beta dump"), std::string::npos) << "the cached verdict is kept: " << status;

  // Installing a catalog drops the cached verdicts, even when it is the same array as before.
  snes_mod_runtime_set_rom_catalog_c(catalog, 2);
  EXPECT_FALSE(mod_check_resource(res, p.string(), &status));
  EXPECT_NE(status.find("Renamed"), std::string::npos) << status;

  // A verdict is made for one expected hash; another expectation remakes it.
  ModResource other = res;
  other.normalized_sha256 = wrong_sha;
  EXPECT_TRUE(mod_check_resource(other, p.string(), &status));
  snes_mod_runtime_set_rom_catalog_c(nullptr, 0);
}

}  // namespace
