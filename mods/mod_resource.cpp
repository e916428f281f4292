// mods/mod_resource.cpp — resource checks and the ROM hash cache.
#include "mods/mod_resource.h"

#include <system_error>
#include <vector>

#include "mods/mod_hooks.h"
#include "mods/mod_zip.h"
#include "runtime/digest.h"
#include "runtime/rom_identify.h"

namespace fs = std::filesystem;

// Created on first use and never freed, so the reference stays valid until the process ends, even
// for code that runs during exit.
std::map<std::string, ModRomHashEntry>& mod_rom_hash_cache() {
  static auto* cache = new std::map<std::string, ModRomHashEntry>();
  return *cache;
}

bool mod_rom_sha256_hex(const fs::path& path, std::string* hex, std::string* error) {
  std::vector<u8> bytes;
  if (!mod_zip_read_file(path, bytes, error)) return false;
  // The copier-header rule works on 32 KiB banks (the host's ROM check uses
  // 1 KiB); a file of 1,050,112 bytes therefore keeps all its bytes here.
  size_t skip = (bytes.size() >= 512 && (bytes.size() & 0x7FFF) == 0x200) ? 512 : 0;
  u8 digest[32];
  // For a file of 524,800 bytes, which is 16 * 32,768 + 512, the first 512 bytes are skipped and
  // 524,288 are hashed.
  sha256_digest(bytes.data() + skip, bytes.size() - skip, digest);
  char text[65];
  digest_to_hex(digest, 32, text);
  *hex = text;
  return true;
}

// Lets each early return give its status line and its result together; a null status is accepted.
static bool finish(std::string* status, const char* text, bool pass) {
  if (status) *status = text;
  return pass;
}

// Makes (or reuses) the explanation of a wrong ROM for the expected hash.
static const std::string& wrong_rom_verdict(ModRomHashEntry& entry, const std::string& path,
                                            const std::string& expected) {
  const ModRomCatalog& catalog = mod_rom_catalog();
  // An entry holds one verdict, so it is reused only for the same expected hash and an unchanged
  // catalog.
  if (entry.verdict_for == expected && entry.generation == catalog.generation && !entry.verdict.empty())
    return entry.verdict;
  char message[256] = {0};
  i32 verdict = rom_verify_file(path.c_str(), catalog.records, catalog.count, expected.c_str(), nullptr, nullptr,
                                nullptr, message, sizeof message);
  // The general text stands in for a zero result or an empty message, so the stored verdict is
  // never empty, which the reuse test above relies on.
  entry.verdict = (verdict == 0 || !message[0]) ? "Wrong ROM: select the original supported version" : message;
  entry.verdict_for = expected;
  entry.generation = catalog.generation;
  return entry.verdict;
}

bool mod_check_resource(const ModResource& resource, const std::string& path, std::string* status) {
  bool folder = mod_resource_is_folder(resource);
  // No path is fine for an optional resource, so callers that need one must still test for an
  // empty path after a pass.
  if (path.empty()) {
    if (!resource.required) return finish(status, "Not selected", true);
    return finish(status, folder ? "Required: select a folder" : "Required: select a file", false);
  }
  fs::path p(path);
  std::error_code ec;
  fs::file_status st = fs::status(p, ec);  // links followed; an unreadable status counts as missing
  if (folder && (ec || !fs::is_directory(st))) return finish(status, "Folder not found", false);
  if (!folder && (ec || !fs::is_regular_file(st))) return finish(status, "File not found", false);
  // A manifest size of 0 means that no size is demanded.
  if (!folder && resource.size != 0) {
    u64 size = fs::file_size(p, ec);
    if (ec || size != static_cast<u64>(resource.size)) return finish(status, "File size does not match", false);
  }
  // Without a SHA-256 the checks end here. A SHA-1 alone changes only the wording; it is not
  // compared here.
  if (resource.normalized_sha256.empty())
    return finish(status, resource.normalized_sha1.empty() ? "Selected" : "Selected; identity verified at launch",
                  true);

  u64 size = fs::file_size(p, ec);
  // Tested before the file is read, so an oversized file is never loaded. Exactly 64 MiB still
  // passes.
  if (ec || size > kModRomMaxBytes) return finish(status, "ROM size is invalid", false);
  fs::file_time_type stamp = fs::last_write_time(p, ec);
  if (ec) return finish(status, "Cannot read ROM", false);
  i64 write_time = static_cast<i64>(stamp.time_since_epoch().count());

  auto& cache = mod_rom_hash_cache();
  auto it = cache.find(path);
  // The hash is taken again when size or write time differs from the entry, so repeated checks of
  // an unchanged file do not read it.
  if (it == cache.end() || it->second.size != size || it->second.write_time != write_time) {
    std::string hex;
    if (!mod_rom_sha256_hex(p, &hex, nullptr)) return finish(status, "Cannot read ROM", false);
    // A fresh entry also drops the verdict made for the earlier contents.
    ModRomHashEntry entry;
    entry.size = size;
    entry.write_time = write_time;
    entry.sha256 = hex;
    it = cache.insert_or_assign(path, std::move(entry)).first;
  }
  // Compared as text, so the manifest's hash must be in lowercase as well.
  if (it->second.sha256 == resource.normalized_sha256) return finish(status, "ROM verified", true);
  if (status) *status = wrong_rom_verdict(it->second, path, resource.normalized_sha256);
  return false;
}
