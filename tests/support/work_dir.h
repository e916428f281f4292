// tests/support/work_dir.h — runs a test inside a fresh working directory,
// since the save files live at fixed paths relative to it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

class InTempWorkDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    previous_ = here;
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override { (void)!chdir(previous_.c_str()); }

 private:
  TempDir dir_;
  std::string previous_;
};
