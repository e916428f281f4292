// tests/lumenkit/shader_test_base.h — the executable folder the page tests
// see: one temporary folder per test program, since the shader folder is
// resolved once and kept.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "lumenkit/page_style.h"

inline const std::string& shader_test_base() {
  static const std::string base = [] {
    char pattern[] = "/tmp/lmk_base_XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp") + "/";
  }();
  static const bool installed = [] {
    lmk_base_path_source = [] { return shader_test_base().c_str(); };
    return true;
  }();
  (void)installed;
  return base;
}

// Installed before the first test runs: the shader folder is resolved on its
// first use, and in one test process that can be a page drawn by any test.
inline const bool g_shader_test_base_installed = (shader_test_base(), true);

// "<base>assets/shaders", emptied.
inline std::filesystem::path shader_test_folder() {
  const std::filesystem::path folder = std::filesystem::path(shader_test_base()) / "assets/shaders";
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder, ec);
  return folder;
}
