// services/modal_guard.h — SIGINT and SIGTERM end the program while a modal
// box or a file dialog waits for the player.
//
// SDL turns both signals into a quit event, which nothing reads while a box
// or a dialog waits; and the box or dialog runs in a child process the
// program waits for (SDL's message box forks one, a dialog starts zenity).
// While a guard is up the two signals are caught instead: a watcher thread
// ends the children started since the guard went up, logs
// "exit: signal N while <what> was open" and ends the process by the
// signal's own action. A signal the process was started ignoring (a
// background job's SIGINT) stays ignored.
#pragma once

#include <signal.h>

#include <vector>

struct ModalGuard {
  const char* what;  // "a message box", "a file dialog"
  bool up;           // false when this guard does nothing (another is up)
  struct sigaction saved[2];
  bool caught[2];
  std::vector<int> children_before;
};

// Guards nest: only the outermost one catches the signals.
void modal_guard_begin(ModalGuard* guard, const char* what);
void modal_guard_end(ModalGuard* guard);

// The process ids of this process's children, started by any of its
// threads; empty when the system cannot tell.
std::vector<int> modal_child_processes();
