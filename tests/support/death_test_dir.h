// tests/support/death_test_dir.h — a folder shared by a death test and its
// child. In the "threadsafe" style the child runs the test again from the
// start, so a folder made there would not be the parent's: the parent makes
// it and hands its path to the child through the environment. Sets the
// "threadsafe" style, which the child test needs to know it is one.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/temp_dir.h"

inline std::string death_test_dir(std::optional<TempDir>& mine) {
  static const char* const kVariable = "VANTOR_TEST_CHILD_DIR";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (testing::internal::InDeathTestChild()) return getenv(kVariable);
  mine.emplace();
  setenv(kVariable, mine->path().c_str(), 1);
  return mine->path();
}

// Checks that follow one death test and come before the next run again in
// the next one's child, over files that have moved on since: guard them.
inline bool in_death_test_child() { return testing::internal::InDeathTestChild(); }
