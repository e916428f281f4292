// host/relaunch.cpp — posix_spawn with an argument vector: no shell and no
// quoting rules stand between the arguments and the new process.
#include "host/relaunch.h"

#include <spawn.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/cmdline.h"

extern char** environ;

bool relaunch_spawn(const char* program, int argc, char** argv, pid_t* pid) {
  std::vector<char*> args;
  args.push_back(const_cast<char*>(program));
  for (int i = 0; i < argc; i++) args.push_back(argv[i]);
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only the three standard streams reach the new process.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t child = 0;
  int error = posix_spawn(&child, program, &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    std::string line;
    for (size_t i = 0; args[i]; i++) {
      if (i) line += ' ';
      line += '"';
      line += args[i];
      line += '"';
    }
    fprintf(stderr, "[relaunch] CreateProcess failed (%lu): %s\n", (unsigned long)error, line.c_str());
    return false;
  }
  if (pid) *pid = child;
  return true;
}

bool relaunch_self(int argc, char** argv) {
  char exe[1024];
  if (!exe_module_path(exe, sizeof exe)) {
    fprintf(stderr, "[relaunch] cannot determine this executable's path\n");
    return false;
  }
  return relaunch_spawn(exe, argc, argv, nullptr);
}
