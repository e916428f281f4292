// The archive reader: directory checks, entry names, unpacking.
#include "mods/mod_zip.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "mods/libzip_writer.h"
#include "mods/zip_writer.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps line ends as they are on disk. A file that cannot be opened gives an empty
// string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Reads the directory and unpacks into folder; "" when both succeed.
std::string unpack(const std::vector<u8>& bytes, const fs::path& folder) {
  // The entries link the two steps: extraction works from the list that the directory read has
  // filled, so a failed read must return before it.
  std::vector<ModZipEntry> entries;
  std::string error;
  if (!mod_zip_read_directory(bytes, entries, &error)) return error;
  if (!mod_zip_extract(bytes, entries, folder, &error)) return error;
  return "";
}

// What counts is where the name leads after "..": "a/../b" ends at "b" and is accepted, while
// "a/.." ends at the folder itself and is refused. A letter and a colon at the start are refused
// as a drive, but "1:x" is an ordinary name. The length limit is 512, tested on both sides.
TEST(ModZipPath, RefusesEveryNameThatCouldLeaveItsFolder) {
  const struct {
    std::string path;
    bool safe;
  } cases[] = {
      {"../x", false}, {"/x", false},   {"\\x", false},          {"C:x", false},  {"c:", false},
      {".", false},    {"a/..", false}, {"a/./", false},         {"", false},     {"a/../..", false},
      {"a//", false},  {"a", true},     {"a/../b", true},        {"dir/f", true}, {std::string(512, 'n'), true},
      {std::string(513, 'n'), false},   {"1:x", true},           {"a:b/c", false},
  };
  for (const auto& c : cases) EXPECT_EQ(mod_zip_path_is_safe(c.path), c.safe) << '"' << c.path << '"';
}

TEST(ModZipFile, ReadsWholeFilesAndNamesWhatFailed) {
  TempDir tmp;
  const fs::path file = fs::path(tmp.path()) / "a.snesmod";
  std::vector<u8> bytes;
  std::string error;
  EXPECT_FALSE(mod_zip_read_file(file, bytes, &error));
  EXPECT_EQ(error, "cannot open " + file.string());
  // A folder can be opened but not read as a file, which gives the second message instead of the
  // first.
  EXPECT_FALSE(mod_zip_read_file(tmp.path(), bytes, &error));
  EXPECT_EQ(error, "cannot read " + tmp.path());

  std::ofstream(file, std::ios::binary) << "PK";
  ASSERT_TRUE(mod_zip_read_file(file, bytes, &error));
  EXPECT_EQ(bytes, (std::vector<u8>{'P', 'K'}));

  // Too large is known from the size alone (a sparse file costs no disk).
  fs::resize_file(file, kModZipMaxBytes + 1);
  EXPECT_FALSE(mod_zip_read_file(file, bytes, &error));
  EXPECT_EQ(error, "archive is too large");
}

TEST(ModZipDirectory, FindsTheEndRecordBehindTheLongestComment) {
  ZipTestArchive a;
  a.entries.push_back(zip_entry("f", "x"));
  // The comment length in a ZIP end record is a 16-bit field, so 65535 is the longest comment
  // possible and puts the record as far from the end of the file as a valid archive can.
  a.comment = std::string(65535, 'c');
  std::vector<ModZipEntry> entries;
  std::string error;
  ASSERT_TRUE(mod_zip_read_directory(zip_build(a), entries, &error)) << error;
  ASSERT_EQ(entries.size(), 1u);

  // One byte more puts the record past the searched span.
  a.trailing = "t";
  EXPECT_FALSE(mod_zip_read_directory(zip_build(a), entries, &error));
  EXPECT_EQ(error, "ZIP end record is missing");

  // An empty directory reads as no entries.
  EXPECT_TRUE(mod_zip_read_directory(zip_build({}), entries, &error));
  EXPECT_TRUE(entries.empty());
}

TEST(ModZipDirectory, EntriesKeepTheirDirectoryValues) {
  ZipTestArchive a;
  // Backslashes in the stored name come back as slashes in the entry, so later steps deal with one
  // separator only.
  a.entries.push_back(zip_entry("dir\\sub\\f.txt", "hello", 8));
  a.entries.push_back(zip_entry("folder/", "", 0, [](ZipTestEntry& e) {
    e.made_by = 0x031E;
    // ZIP keeps a Unix file mode in the upper 16 bits of this field, hence the shift. 040755 is
    // the octal mode of a directory.
    e.external_attributes = 040755u << 16;
  }));
  std::vector<u8> bytes = zip_build(a);
  std::vector<ModZipEntry> entries;
  // The error pointer may be null.
  ASSERT_TRUE(mod_zip_read_directory(bytes, entries, nullptr));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "dir/sub/f.txt");
  EXPECT_EQ(entries[0].method, 8);
  EXPECT_EQ(entries[0].crc32, crc32_digest("hello", 5));
  EXPECT_EQ(entries[0].uncompressed_size, 5u);
  EXPECT_EQ(entries[0].local_header_offset, 0u);
  EXPECT_FALSE(entries[0].is_directory);
  EXPECT_EQ(entries[1].name, "folder/");
  EXPECT_TRUE(entries[1].is_directory);
}

TEST(ModZipExtract, UnpacksWhereTheNormalisedNameLeads) {
  TempDir tmp;
  // The folder does not exist yet; unpacking has to create it.
  const fs::path target = fs::path(tmp.path()) / "stage";
  ZipTestArchive a;
  // The name is reduced to "b" before anything is written, so no folder "a" may appear. The last
  // entry has the same target, and the later one replaces the earlier.
  a.entries.push_back(zip_entry("a/../b", "bee"));
  a.entries.push_back(zip_entry("dir\\sub\\f.txt", std::string(5000, 'q') + "end", 8));
  a.entries.push_back(zip_entry("empty/"));
  // With a data descriptor the sizes and checksum follow the data instead of standing in its local
  // header, so the reader has to take them from the directory.
  a.entries.push_back(zip_entry("dd.txt", "described later", 8, [](ZipTestEntry& e) { e.data_descriptor = true; }));
  a.entries.push_back(zip_entry("b", "second b wins"));
  ASSERT_EQ(unpack(zip_build(a), target), "");
  EXPECT_EQ(slurp(target / "b"), "second b wins");
  EXPECT_FALSE(fs::exists(target / "a"));
  EXPECT_EQ(slurp(target / "dir" / "sub" / "f.txt"), std::string(5000, 'q') + "end");
  EXPECT_TRUE(fs::is_directory(target / "empty"));
  EXPECT_EQ(slurp(target / "dd.txt"), "described later");
}

// Some bytes that compress poorly and some that compress well.
std::string sample_bytes(size_t n, u32 seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) {
    // Unsigned arithmetic wraps, so a given seed yields the same bytes on each run. Every third
    // byte is a fixed 'r', which gives the compressor something to gain; the others come from the
    // upper bits of the seed.
    seed = seed * 1103515245 + 12345;
    s[i] = i % 3 ? char(seed >> 16) : 'r';
  }
  return s;
}

TEST(ModZipExtract, UnpacksWhatAnArchiverWroteByteForByte) {
  TempDir tmp;
  const fs::path archive = fs::path(tmp.path()) / "pack.snesmod";
  // The list covers a folder entry, an empty file, and a file below "deep/er/still", folders that
  // have no entry of their own and must be made on the way.
  const std::vector<LibzipFile> files = {
      {"manifest.toml", "id = \"demo\"\n", true},
      {"stored.bin", sample_bytes(70000, 1), false},
      {"deep/", "", false},
      {"deep/er/still/deflated.bin", sample_bytes(200000, 2), true},
      {"deep/empty.txt", "", true},
  };
  // The longest possible comment again, this time written by libzip and not by the test's own
  // archive builder.
  ASSERT_TRUE(libzip_write(archive.string(), files, std::string(65535, '#')));

  std::vector<u8> bytes;
  std::string error;
  ASSERT_TRUE(mod_zip_read_file(archive, bytes, &error)) << error;
  const fs::path target = fs::path(tmp.path()) / "out";
  ASSERT_EQ(unpack(bytes, target), "");
  for (const LibzipFile& f : files) {
    // A name ending in a slash is a folder, so there is no content to compare.
    if (f.name.back() == '/') {
      EXPECT_TRUE(fs::is_directory(target / f.name)) << f.name;
    } else {
      EXPECT_EQ(slurp(target / f.name), f.data) << f.name;
    }
  }
}

}  // namespace
