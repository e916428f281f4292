// services/state_handler.h — the state handler now lives with the console
// (console/state_io.h); this name stays for code above the console that still
// includes it.
#pragma once

#include "console/state_io.h"
