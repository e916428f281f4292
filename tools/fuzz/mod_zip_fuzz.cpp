// tools/fuzz/mod_zip_fuzz.cpp — libFuzzer target for the mod archive reader.
// Build with clang: cmake -B build/fuzz -DVANTOR_FUZZ=ON -DVANTOR_BUILD_TESTS=OFF
// -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang, then run
// build/fuzz/tools/mod_zip_fuzz -max_total_time=600.
//
// An input whose first byte is even is read as an archive as it is. With an
// odd first byte it is a patch over a small well-formed archive (stored and
// deflated files, a folder, a data descriptor): (u32 offset, u8 value) pairs.
// That reaches the entry checks and the unpacker, which random bytes seldom
// get to. Whatever the directory accepts is unpacked into a temporary folder,
// and nothing may be written outside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/mod_zip.h"
#include "base/byte_order.h"
#include "tests/mods/zip_writer.h"

namespace fs = std::filesystem;

namespace {

std::vector<u8> g_seed;
fs::path g_root;

// Every path under the root must stay inside its target folder.
void check_contained(const fs::path& target) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(g_root, ec))
    if (entry.path() != target) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ZipTestArchive a;
  a.entries.push_back(zip_entry("manifest.toml", "format_version = 1\nid = \"demo\"\n", 8));
  a.entries.push_back(zip_entry("dir\\stored.bin", "stored bytes", 0));
  a.entries.push_back(zip_entry("dir/sub/", ""));
  a.entries.push_back(zip_entry("dir/sub/dd.txt", std::string(300, 'd') + "tail", 8,
                                [](ZipTestEntry& e) { e.data_descriptor = true; }));
  a.comment = "comment";
  g_seed = zip_build(a);
  // Memory-backed when the system has it: every unpacked file is synced.
  std::error_code ec;
  const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string pattern = (base / "vantor-zipfuzz-XXXXXX").string();
  if (!mkdtemp(pattern.data())) abort();
  g_root = pattern;
  atexit([] {
    std::error_code ec;
    fs::remove_all(g_root, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<u8> archive;
  if (!(data[0] & 1)) {
    archive.assign(data + 1, data + size);
  } else {
    archive = g_seed;
    for (size_t at = 1; at + 5 <= size; at += 5) archive[read_le32(data + at) % archive.size()] = data[at + 4];
  }
  std::vector<ModZipEntry> entries;
  std::string error;
  if (!mod_zip_read_directory(archive, entries, &error)) return 0;
  const fs::path target = g_root / "stage";
  mod_zip_extract(archive, entries, target, &error);
  check_contained(target);
  mod_remove_staging(target);
  return 0;
}
