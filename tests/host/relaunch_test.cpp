/*
 * Starts /bin/sh through relaunch_spawn and lets the child report what it received: its arguments
 * and its open descriptors go to a file in a temporary directory. The parent waits for the shell
 * to exit before it reads that file. The last test covers a program that does not exist, where the
 * result is false and a line on standard error.
 */
#include "host/relaunch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/file_helpers.h"
#include "support/temp_dir.h"

namespace {

int wait_for(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which no exit code can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Relaunch, ArgumentsArriveByteForByte) {
  TempDir dir;
  std::string out = dir.path() + "/args.txt";
  // After sh -c, the argument behind the script becomes $0, so the output path goes there and "$@"
  // holds just the strings under test.
  std::vector<std::string> args = {
      "-c", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$0\"", out,
      "two words", "say \"hi\"", "tail\\", "tails\\\\", "", "mixed \\\" quote",
  };
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  pid_t pid = 0;
  ASSERT_TRUE(relaunch_spawn("/bin/sh", (int)argv.size(), argv.data(), &pid));
  EXPECT_EQ(wait_for(pid), 0);
  EXPECT_EQ(file_text(out), "[two words]\n[say \"hi\"]\n[tail\\]\n[tails\\\\]\n[]\n[mixed \\\" quote]\n");
}

TEST(Relaunch, OnlyTheStandardStreamsAreInherited) {
  TempDir dir;
  std::string out = dir.path() + "/fds.txt";
  int fd = open((dir.path() + "/held.txt").c_str(), O_WRONLY | O_CREAT, 0644);  // no close-on-exec
  ASSERT_GT(fd, 2);
  std::string script = "ls /proc/$$/fd > \"$0\"";
  std::vector<std::string> args = {"-c", script, out};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  pid_t pid = 0;
  ASSERT_TRUE(relaunch_spawn("/bin/sh", (int)argv.size(), argv.data(), &pid));
  EXPECT_EQ(wait_for(pid), 0);
  close(fd);
  // The shell's own descriptors for the redirection may show too.
  std::string listed = "\n" + file_text(out);
  // Newlines on both sides match a whole line, so 3 is not found in 13.
  EXPECT_EQ(listed.find("\n" + std::to_string(fd) + "\n"), std::string::npos) << listed;
  for (const char* standard : {"\n0\n", "\n1\n", "\n2\n"})
    EXPECT_NE(listed.find(standard), std::string::npos) << listed;
}

TEST(Relaunch, FailureIsReported) {
  char* none[] = {nullptr};
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(relaunch_spawn("/nonexistent/program", 0, none, nullptr));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("[relaunch] CreateProcess failed (2): \"/nonexistent/program\"", 0), 0u) << err;
}

}  // namespace
