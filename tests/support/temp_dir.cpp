/*
 * Creates a uniquely named folder or changes the working folder, and undoes it in the destructor.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>

#include <unistd.h>

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vantor-test-XXXXXX").string();
  // mkdtemp fills in the X's in place; on failure path_ stays empty and the destructor removes
  // nothing.
  if (char* made = mkdtemp(pattern.data())) path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

WorkingDir::WorkingDir(const std::string& path) {
  std::error_code ec;
  previous_ = std::filesystem::current_path(ec).string();
  std::filesystem::current_path(path, ec);
}

WorkingDir::~WorkingDir() {
  std::error_code ec;
  if (!previous_.empty()) std::filesystem::current_path(previous_, ec);
}
