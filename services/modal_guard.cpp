// services/modal_guard.cpp — see modal_guard.h.
#include "services/modal_guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "services/crash_terminal.h"
#include "services/host_log.h"

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM};

// The guard that is up, and the pipe its handler tells the watcher through:
// write(2) is all a signal handler may do here.
ModalGuard* g_guard = nullptr;
std::atomic<int> g_pipe_write{-1};
int g_pipe_read = -1;
pthread_t g_watcher;

void note_signal(int sig) {
  const int saved_errno = errno;
  const int fd = g_pipe_write.load();
  if (fd >= 0) (void)!write(fd, &sig, sizeof sig);
  errno = saved_errno;
}

// The children run with the termination signals blocked (a dialog is
// started from one of SDL's threads, which block them) or not at all
// reached by them (only this process was signalled): only SIGKILL is sure.
[[noreturn]] void end_by_signal(const ModalGuard* guard, int sig) {
  for (int pid : modal_child_processes())
    if (std::find(guard->children_before.begin(), guard->children_before.end(), pid) ==
        guard->children_before.end())
      kill(pid, SIGKILL);
  // The process ends next: its last line must not wait on a standard error
  // that nobody reads (the crash handlers' raw terminal drops it instead).
  crash_terminal_begin_raw();
  host_log("exit: signal %d while %s was open", sig, guard->what);
  signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  _exit(128 + sig);
}

// 0 from the pipe: the guard came down.
void* watch(void* arg) {
  const ModalGuard* guard = static_cast<const ModalGuard*>(arg);
  int sig = 0;
  ssize_t n;
  do {
    n = read(g_pipe_read, &sig, sizeof sig);
  } while (n < 0 && errno == EINTR);
  if (n == (ssize_t)sizeof sig && sig != 0) end_by_signal(guard, sig);
  return nullptr;
}

bool start_watcher(ModalGuard* guard) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  // The handler never waits on a full pipe.
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  g_pipe_read = fds[0];
  g_pipe_write.store(fds[1]);
  if (pthread_create(&g_watcher, nullptr, watch, guard) == 0) return true;
  g_pipe_write.store(-1);
  close(fds[0]);
  close(fds[1]);
  return false;
}

void stop_watcher() {
  const int stop = 0;
  const int fd = g_pipe_write.load();
  (void)!write(fd, &stop, sizeof stop);
  pthread_join(g_watcher, nullptr);
  g_pipe_write.store(-1);
  close(fd);
  close(g_pipe_read);
  g_pipe_read = -1;
}

}  // namespace

void modal_guard_begin(ModalGuard* guard, const char* what) {
  guard->what = what;
  guard->up = false;
  if (g_guard) return;
  guard->children_before = modal_child_processes();
  if (!start_watcher(guard)) return;
  guard->up = true;
  g_guard = guard;
  for (int i = 0; i < 2; i++) {
    sigaction(kEndingSignals[i], nullptr, &guard->saved[i]);
    guard->caught[i] = guard->saved[i].sa_handler != SIG_IGN;
    if (!guard->caught[i]) continue;
    struct sigaction action = {};
    action.sa_handler = note_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(kEndingSignals[i], &action, nullptr);
  }
}

void modal_guard_end(ModalGuard* guard) {
  if (!guard->up) return;
  // A signal caught before the handlers go back is still the watcher's:
  // it reads the pipe in order, and the stop request comes last.
  for (int i = 0; i < 2; i++)
    if (guard->caught[i]) sigaction(kEndingSignals[i], &guard->saved[i], nullptr);
  stop_watcher();
  guard->up = false;
  g_guard = nullptr;
}

std::vector<int> modal_child_processes() {
  std::vector<int> pids;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return pids;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    char path[300];
    snprintf(path, sizeof path, "/proc/self/task/%s/children", task->d_name);
    FILE* f = fopen(path, "r");
    if (!f) continue;
    int pid = 0;
    while (fscanf(f, "%d", &pid) == 1) pids.push_back(pid);
    fclose(f);
  }
  closedir(tasks);
  return pids;
}
