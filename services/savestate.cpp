// services/savestate.cpp — save-state image writers and loader.
#include "services/savestate.h"

namespace {

bool g_runahead_mode = false;

}  // namespace

void savestate_set_runahead_mode(bool on) { g_runahead_mode = on; }
bool savestate_runahead_mode() { return g_runahead_mode; }

// Until the console's state routines are wired in, every operation refuses.
u64 savestate_save_memory(u8*, u64) { return 0; }
bool savestate_save_file(const char*) { return false; }
bool savestate_load_memory(const u8*, u64) { return false; }
bool savestate_load_file(const char*) { return false; }
