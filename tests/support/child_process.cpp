// tests/support/child_process.cpp — see child_process.h.
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

// Runs a test body in a forked child and hands back its wait status together with what it printed.
// The parent flushes its own streams, forks, waits with an optional time bound, and reads the log
// files only after the child has ended. Exit codes 98 and 99 mean the child's setup failed before
// the body started.
bool ChildRun::exited() const { return WIFEXITED(status); }
bool ChildRun::killed_by(int signal) const { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }
int ChildRun::exit_code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

namespace {

// A pipe whose write end is full: the read end is returned in fds[0] and
// never read while the child runs.
bool full_pipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  const int flags = fcntl(fds[1], F_GETFL);
  // Non-blocking during the fill, so the write that finds no room returns an error instead of
  // hanging the parent.
  fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
  static const char chunk[4096] = {};
  while (write(fds[1], chunk, sizeof chunk) > 0) {}
  // Any room the last chunk left, byte by byte.
  while (write(fds[1], chunk, 1) > 0) {}
  fcntl(fds[1], F_SETFL, flags);  // a blocking standard error, as a program gets
  return true;
}

// waitpid, but not longer than seconds (0: no bound) from now.
bool wait_bounded(pid_t child, int* status, unsigned seconds) {
  if (seconds > 0) {
    // A pidfd turns readable when its process ends, which lets poll wait for the child with a
    // timeout.
    const int pidfd = (int)syscall(SYS_pidfd_open, child, 0);
    if (pidfd >= 0) {
      pollfd p = {pidfd, POLLIN, 0};
      const int ready = poll(&p, 1, (int)(seconds * 1000));
      close(pidfd);
      if (ready == 0) {
        kill(child, SIGKILL);
        // The killed child is still reaped, so status reports SIGKILL and exit_code() gives 128 +
        // 9 = 137.
        waitpid(child, status, 0);
        return false;
      }
    }
  }
  waitpid(child, status, 0);
  return true;
}

void redirect(int stream, const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) _exit(98);
  dup2(fd, stream);
  close(fd);
}

}  // namespace

ChildRun run_in_child(const std::string& folder, const std::function<int()>& body, ChildOptions options) {
  const std::string out_log = folder + "/output.txt", err_log = folder + "/errors.txt";
  // Whatever the test buffered must not be written twice.
  fflush(stdout);
  fflush(stderr);
  int full[2] = {-1, -1};
  if (options.stderr_full_pipe && !full_pipe(full)) {
    ChildRun failed;
    failed.status = -1;
    return failed;
  }
  pid_t child = fork();
  if (child == 0) {
    // Redirected before the chdir below, so a relative folder still resolves from the parent's
    // working folder.
    redirect(1, out_log);
    if (options.stderr_full_pipe) {
      dup2(full[1], 2);
      close(full[0]);
      close(full[1]);
    }
    else if (options.split_streams) redirect(2, err_log);
    else dup2(1, 2);
    if (chdir(folder.c_str()) != 0) _exit(99);
    int code = body();
    // _exit does not flush stdio, so buffered output would be lost without this.
    fflush(stdout);
    fflush(stderr);
    if (options.run_exit_handlers) exit(code);
    _exit(code);
  }
  ChildRun run;
  if (full[1] >= 0) close(full[1]);
  if (child < 0) {
    run.status = -1;
  } else {
    run.gave_up = !wait_bounded(child, &run.status, options.give_up_seconds);
  }
  // Held open until the child has ended: with no reader left, its writes would fail instead of
  // blocking.
  if (full[0] >= 0) close(full[0]);
  if (child < 0) return run;
  run.out = read_text_file(out_log);
  if (options.split_streams) run.err = read_text_file(err_log);
  return run;
}

ChildRun run_here_unprivileged(const std::string& streams_folder, const std::function<int()>& body) {
  char here[4096];
  if (!getcwd(here, sizeof here)) here[0] = 0;
  return run_in_child(streams_folder, [&] {
    if (chdir(here) != 0) return 90;
    // The group changes first, because after setuid the process no longer has the privilege to
    // change it.
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) return 91;
    return body();
  });
}

std::string read_text_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}
