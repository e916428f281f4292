// tests/support/publish_check.h — what every publisher of a file owes: the
// fixed name "<target>.tmp" that older builds wrote through is left alone,
// whatever stands there; and a temporary file that cannot be made fails the
// publish.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "base/file_atomic.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

// Stands a FIFO, then a symbolic link to a file outside the target's folder,
// at "<target>.tmp" and runs publish (true when it published) in a child
// given two minutes (a guard against waiting for ever on the FIFO, with room
// for sanitizer builds on a busy machine): it must end, publish, leave the FIFO or the link (and
// the file it points at) as they were, and leave the target a regular file.
inline void expect_publish_leaves_old_temporary_alone(const std::string& target,
                                                      const std::function<bool()>& publish) {
  const std::string old = target + ".tmp";
  TempDir outside;
  const std::string precious = outside.path() + "/precious";
  std::ofstream(precious) << "precious";
  char cwd[PATH_MAX] = {};
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "a FIFO at " + old : "a link at " + old);
    unlink(old.c_str());
    ASSERT_EQ(fifo ? mkfifo(old.c_str(), 0600) : symlink(precious.c_str(), old.c_str()), 0) << old;
    TempDir streams;
    const std::string here = cwd;
    ChildRun run = run_in_child(streams.path(), [&] {
      alarm(120);
      if (chdir(here.c_str()) != 0) return 2;
      return publish() ? 0 : 1;
    });
    EXPECT_TRUE(run.exited()) << (run.killed_by(SIGALRM) ? "still waiting after two minutes" : "crashed");
    EXPECT_EQ(run.exit_code(), 0) << run.out;
    struct stat st;
    ASSERT_EQ(lstat(old.c_str(), &st), 0);
    EXPECT_TRUE(fifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode));
    std::ifstream in(precious);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
    ASSERT_EQ(lstat(target.c_str(), &st), 0) << target;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << target;
    unlink(old.c_str());
  }
}

// While in scope, no temporary file can be made: publishes fail as on a
// folder that cannot be written.
class NoTemporaryFiles {
 public:
  NoTemporaryFiles() : saved_(g_file_ops) {
    g_file_ops.create = [](const char*, int) {
      errno = EACCES;
      return -1;
    };
  }
  ~NoTemporaryFiles() { g_file_ops = saved_; }
  NoTemporaryFiles(const NoTemporaryFiles&) = delete;
  NoTemporaryFiles& operator=(const NoTemporaryFiles&) = delete;

 private:
  FileOps saved_;
};
