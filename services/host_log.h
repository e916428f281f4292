// services/host_log.h — host log lines and the fatal-error exit.
#pragma once

#include <cstdio>

#include "console/types.h"

// Logs one line on standard error with the elapsed-time prefix.
int host_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

void host_set_fatal(const char* text);
bool host_has_fatal();

// Records the text, reports it and exits with code 1.
[[noreturn]] void host_fatal(const char* text);
