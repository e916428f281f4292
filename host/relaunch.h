// host/relaunch.h — starting this program again with a new command line
// (the restart after a setting a running game cannot take).
#pragma once

#include <sys/types.h>

// Starts this executable with the arguments (argv[0..argc-1] follow the
// program path). Nothing is inherited beyond standard input, output and
// error; the arguments reach the new process byte for byte.
bool relaunch_self(int argc, char** argv);

// The same start for a given program; *pid (may be null) gets the child.
bool relaunch_spawn(const char* program, int argc, char** argv, pid_t* pid);
