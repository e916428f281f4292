// mods/mod_install.cpp — unpack, validate, publish.
#include "mods/mod_install.h"

#include <chrono>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "mods/mod_manifest.h"
#include "mods/mod_store.h"
#include "mods/mod_zip.h"

namespace fs = std::filesystem;

static constexpr int kStagingAttempts = 1000;

static u64 steady_count() { return static_cast<u64>(std::chrono::steady_clock::now().time_since_epoch().count()); }
u64 (*g_mod_staging_clock)() = steady_count;

namespace {

// Removes the staging folder on every way out of the install (errors,
// exceptions) except a publish, after which it no longer exists.
struct StagingGuard {
  fs::path folder;
  ~StagingGuard() {
    if (!folder.empty()) mod_remove_staging(folder);
  }
};

}  // namespace

static bool fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

bool mod_version_is_folder_name(const std::string& version) {
  if (version.empty() || version == "." || version == "..") return false;
  for (char c : version)
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

// A new folder named by the steady clock. One left behind by an earlier run
// with the same count is never reused: the next count is taken instead.
static bool make_staging(const fs::path& mods_dir, fs::path& staging, std::string* error) {
  std::error_code ec;
  fs::create_directories(mods_dir, ec);
  u64 ticks = g_mod_staging_clock();
  for (int attempt = 0; attempt < kStagingAttempts; attempt++, ticks++) {
    fs::path candidate = mods_dir / (".staging-" + std::to_string(ticks));
    if (fs::create_directory(candidate, ec)) {
      staging = candidate;
      return true;
    }
    if (ec && ec != std::errc::file_exists) break;
  }
  if (!ec) ec = std::make_error_code(std::errc::file_exists);
  return fail(error, "cannot create staging directory: " + ec.message());
}

static void sync_folder(const fs::path& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// The files were synced as they were written; their folder entries are made
// durable here, before the rename makes the package visible.
static void sync_tree(const fs::path& root) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec)) sync_folder(it->path());
  sync_folder(root);
}

bool mod_install_archive(const fs::path& mods_dir, const fs::path& archive, std::string& id, std::string& version,
                         std::string* error, bool replace) {
  if (archive.extension() != ".snesmod") return fail(error, "SNES mod archives must use the .snesmod extension");

  std::vector<u8> bytes;
  std::vector<ModZipEntry> entries;
  if (!mod_zip_read_file(archive, bytes, error)) return false;
  if (!mod_zip_read_directory(bytes, entries, error)) return false;
  bool has_manifest = false;
  for (const ModZipEntry& e : entries)
    if (!e.is_directory && e.name == "manifest.toml") has_manifest = true;
  if (!has_manifest) return fail(error, "archive has no root manifest.toml");

  StagingGuard guard;
  if (!make_staging(mods_dir, guard.folder, error)) return false;
  if (!mod_zip_extract(bytes, entries, guard.folder, error)) return false;
  bytes = {};

  ModManifest manifest;
  if (!mod_manifest_parse(guard.folder / "manifest.toml", &manifest, error)) return false;
  if (!mod_version_is_folder_name(manifest.version)) return fail(error, "manifest version is not a valid folder name");
  // The store scan refuses a folder with the engine's own id, so publishing
  // one would leave every later scan failing.
  if (manifest.id == kModEngineOwnedId) return fail(error, kModEngineOwnedRefusal);

  const fs::path id_dir = mods_dir / "packages" / manifest.id;
  const fs::path destination = id_dir / manifest.version;
  if (fs::exists(destination)) {
    if (!replace) return fail(error, manifest.id + " " + manifest.version + " is already installed");
    std::error_code ec;
    fs::remove_all(destination, ec);
    if (ec) return fail(error, "cannot replace the installed package: " + ec.message());
  }

  std::error_code ec;
  const bool made_id_dir = fs::create_directories(id_dir, ec);
  if (ec) return fail(error, "cannot publish installed package: " + ec.message());
  sync_tree(guard.folder);
  fs::rename(guard.folder, destination, ec);
  if (ec) {
    std::error_code ignored;
    if (made_id_dir) fs::remove(id_dir, ignored);
    return fail(error, "cannot publish installed package: " + ec.message());
  }
  guard.folder.clear();
  sync_folder(id_dir);
  if (made_id_dir) sync_folder(id_dir.parent_path());

  id = manifest.id;
  version = manifest.version;
  return true;
}
