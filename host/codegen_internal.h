// host/codegen_internal.h — the state the code-regeneration set-up and the
// generator run share, and the child-process layer under them.
#pragma once

#include <sys/types.h>

#include <cstdio>

#include "host/codegen.h"

struct CodegenState {
  const CodegenDesc* desc;
  char root[kCodegenPathSize];
  char script[kCodegenPathSize];
  char python[kCodegenPathSize];
  char cmake[kCodegenPathSize];
  char build[kCodegenPathSize];
  char expected_exe[kCodegenPathSize];
  char helper[kCodegenPathSize];
  char pack[kCodegenPathSize];
  char display_name[128];
  char cfg_folder[256];
  char output_folder[256];
  char functions_header[256];
  bool has_functions_header;
  char cmake_target[256];
  char exe_dir[kCodegenPathSize];
  bool project_tree;
  bool rebuild_scheduled;
  bool cfg_roots;
  FILE* log;
  char log_path[kCodegenPathSize];
};
extern CodegenState g_codegen;

// Starts program with argv in folder (null: here), its standard output on
// stdout_fd when not negative; the child's id in *pid.
bool codegen_spawn_child(const char* program, const char* const* argv, const char* folder, int stdout_fd,
                         pid_t* pid);
// As codegen_run_wait, with the standard output redirected.
bool codegen_spawn(const char* const* argv, const char* folder, int stdout_fd, int* exit_code);
