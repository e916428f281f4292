// mods/mod_hooks.h — the process-wide hook lists through which trusted
// plugins take part in the emulation, and the known-dump catalog.
#pragma once

#include <vector>

#include "console/types.h"

struct RomDumpRecord;

using ModFrameHook = void (*)();
using ModApuWriteFilter = int (*)(u16 address, u8 value);
using ModResetHook = void (*)();

std::vector<ModFrameHook>& mod_frame_hooks();
std::vector<ModApuWriteFilter>& mod_apu_write_filters();
std::vector<ModResetHook>& mod_plugin_reset_hooks();
u32& mod_synthetic_sram_size();

struct ModRomCatalog {
  const RomDumpRecord* records;
  int count;
  u32 generation;  // counts the calls that set it (wrapping)
};
ModRomCatalog& mod_rom_catalog();

// Reports a caught exception: "mods: %s failed: %s" on standard error, and
// "Mods are unavailable: " + message as the last error.
void mod_report_failure(const char* operation, const char* message);
