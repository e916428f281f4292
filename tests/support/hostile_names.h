// tests/support/hostile_names.h — what every writer owes when something other
// than its own regular file stands at the name it writes: it never waits on a
// FIFO, never writes through a symbolic link (a link to a missing file must
// not make that file), and never says it wrote what it did not.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

// What the writer does with the FIFO or link at its name.
enum class AtTheName {
  refused,   // reports failure; the FIFO or link stays as it was
  replaced,  // publishes whole: reports success; the name is now a regular file
  passed,    // reports success without touching the name (the folder probe)
};

// Stands, in turn, a FIFO, a symbolic link to a file outside the folder and a
// link to a missing file outside it at path, and runs write (true when it
// reports the file written) in a child in the test's working folder, given
// two minutes as a guard against waiting for ever (room for slow sanitizer
// builds on a busy machine). The child must end with what `expected` says,
// and the link's target must keep its bytes, the missing one stay missing.
inline void expect_hostile_name_handled(const std::string& path, AtTheName expected,
                                        const std::function<bool()>& write) {
  TempDir outside;
  const std::string precious = outside.path() + "/precious";
  const std::string missing = outside.path() + "/missing";
  std::ofstream(precious) << "a user's 19 bytes.\n";
  char cwd[PATH_MAX] = {};
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  enum Kind { kFifo, kLink, kDangling };
  for (const Kind kind : {kFifo, kLink, kDangling}) {
    SCOPED_TRACE(kind == kFifo ? "a FIFO at " + path : kind == kLink ? "a link at " + path
                                                                     : "a link to a missing file at " + path);
    unlink(path.c_str());
    const int made = kind == kFifo   ? mkfifo(path.c_str(), 0600)
                     : kind == kLink ? symlink(precious.c_str(), path.c_str())
                                     : symlink(missing.c_str(), path.c_str());
    ASSERT_EQ(made, 0) << path;
    TempDir streams;
    const std::string here = cwd;
    ChildRun run = run_in_child(streams.path(), [&] {
      alarm(120);
      if (chdir(here.c_str()) != 0) return 2;
      return write() ? 0 : 1;
    });
    if (!run.exited()) {
      ADD_FAILURE() << (run.killed_by(SIGALRM) ? "still waiting after two minutes" : "crashed") << "\n" << run.out;
      unlink(path.c_str());
      continue;
    }
    EXPECT_EQ(run.exit_code(), expected == AtTheName::refused ? 1 : 0) << run.out;
    std::ifstream in(precious);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a user's 19 bytes.\n");
    struct stat st;
    EXPECT_NE(lstat(missing.c_str(), &st), 0) << "a file was made through the link";
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    if (expected == AtTheName::replaced) EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
    else EXPECT_TRUE(kind == kFifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode)) << path;
    unlink(path.c_str());
  }
}
