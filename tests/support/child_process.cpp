// tests/support/child_process.cpp — see child_process.h.
#include "support/child_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

bool ChildRun::exited() const { return WIFEXITED(status); }
bool ChildRun::killed_by(int signal) const { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }
int ChildRun::exit_code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

namespace {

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
  pid_t child = fork();
  if (child == 0) {
    redirect(1, out_log);
    if (options.split_streams) redirect(2, err_log);
    else dup2(1, 2);
    if (chdir(folder.c_str()) != 0) _exit(99);
    int code = body();
    fflush(stdout);
    fflush(stderr);
    if (options.run_exit_handlers) exit(code);
    _exit(code);
  }
  ChildRun run;
  if (child < 0) {
    run.status = -1;
    return run;
  }
  waitpid(child, &run.status, 0);
  run.out = read_text_file(out_log);
  if (options.split_streams) run.err = read_text_file(err_log);
  return run;
}

ChildRun run_here_unprivileged(const std::string& streams_folder, const std::function<int()>& body) {
  char here[4096];
  if (!getcwd(here, sizeof here)) here[0] = 0;
  return run_in_child(streams_folder, [&] {
    if (chdir(here) != 0) return 90;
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
