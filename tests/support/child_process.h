// tests/support/child_process.h — runs a piece of a test in a child process,
// for code that ends the process, changes process-wide state or must not
// share the test's standard streams.
#pragma once

#include <functional>
#include <string>

struct ChildRun {
  int status = 0;   // as waitpid() reports it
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
};

// Runs body in a child whose working folder is folder and whose standard
// streams go to files there ("output.txt", "errors.txt"). The child ends with
// body's return value unless body ends it first.
ChildRun run_in_child(const std::string& folder, const std::function<int()>& body, ChildOptions options = {});

// The whole content of a file, or "" when it cannot be read.
std::string read_text_file(const std::string& path);
