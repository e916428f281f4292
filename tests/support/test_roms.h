// tests/support/test_roms.h — where the shared test programs are.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// The folder named by VANTOR_TEST_ROMS, or empty when it is unset.
inline std::string test_roms_dir() {
  const char* dir = std::getenv("VANTOR_TEST_ROMS");
  return dir && *dir ? std::string(dir) : std::string();
}

// Skips the current test when the test programs are not available.
#define REQUIRE_TEST_ROMS(dir_var)                                              \
  std::string dir_var = test_roms_dir();                                        \
  if (dir_var.empty()) GTEST_SKIP() << "VANTOR_TEST_ROMS is not set; skipping"; \
  static_assert(true, "")
