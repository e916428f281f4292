// tests/support/child_process.h — runs a piece of a test in a child process,
// for code that ends the process, changes process-wide state or must not
// share the test's standard streams.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

struct ChildRun {
  int status = 0;   // as waitpid() reports it
  bool gave_up = false;  // still running at ChildOptions::give_up_seconds: killed
  std::string out;  // standard output, and standard error unless split
  std::string err;  // standard error alone, when split

  bool exited() const;
  bool killed_by(int signal) const;
  // The exit code, or 128 + the signal that ended the child.
  int exit_code() const;
};

struct ChildOptions {
  bool split_streams = false;  // standard error to ChildRun::err
  // End with exit() rather than _exit(), so at-exit handlers run.
  bool run_exit_handlers = false;
  // Standard error a pipe filled to the brim that nobody reads: every write
  // to it blocks (ChildRun::out then holds standard output alone).
  bool stderr_full_pipe = false;
  // A child still running this long after its start is killed (0: waits
  // for ever). A safety bound for children that may hang, not a measure.
  unsigned give_up_seconds = 0;
};

// Runs body in a child whose working folder is folder and whose standard
// streams go to files there ("output.txt", "errors.txt"). The child ends with
// body's return value unless body ends it first.
ChildRun run_in_child(const std::string& folder, const std::function<int()>& body, ChildOptions options = {});

// The unprivileged user a child becomes, since root reads and searches
// anything.
constexpr uid_t kNobody = 65534;

// run_in_child for a body that must meet the permissions of this process's
// folder as an ordinary user would: the child works there, as kNobody when
// the test runs as root (exit code 90: the folder could not be entered, 91:
// the user could not be changed).
ChildRun run_here_unprivileged(const std::string& streams_folder, const std::function<int()>& body);

// The whole content of a file, or "" when it cannot be read.
std::string read_text_file(const std::string& path);
