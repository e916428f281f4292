// mods/mod_hooks.h — the process-wide hook lists through which trusted
// plugins take part in the emulation, the trusted-plugin registry and the
// known-dump catalog. All are created on first use and never destroyed.
#pragma once

#include <exception>
#include <map>
#include <string>
#include <vector>

#include "base/types.h"

struct RomDumpRecord;

using ModFrameHook = void (*)();
using ModApuWriteFilter = int (*)(u16 address, u8 value);
using ModResetHook = void (*)();
using ModPluginActivate = void (*)();

// A trusted plugin compiled into the program; a null callback counts as not
// provided.
struct ModPluginDescriptor {
  ModPluginActivate activate;
};

std::vector<ModFrameHook>& mod_frame_hooks();
std::vector<ModApuWriteFilter>& mod_apu_write_filters();
std::vector<ModResetHook>& mod_plugin_reset_hooks();
u32& mod_synthetic_sram_size();
// Plugin id -> descriptor. This program ships no plugin, so it stays empty.
std::map<std::string, ModPluginDescriptor>& mod_plugin_registry();

struct ModRomCatalog {
  const RomDumpRecord* records;
  int count;
  u32 generation;  // counts the calls that set it (wrapping)
};
ModRomCatalog& mod_rom_catalog();

// Reports a caught exception: "mods: %s failed: %s" on standard error, and
// "Mods are unavailable: " + message as the last error.
void mod_report_failure(const char* operation, const char* message);

// Runs body behind the C boundary: an exception is reported under name and
// fallback returned (nothing for a body without a result).
template <typename Result, typename Body>
Result mod_guarded(const char* name, Result fallback, Body body) {
  try {
    return body();
  } catch (const std::exception& e) {
    mod_report_failure(name, e.what());
  } catch (...) {
    mod_report_failure(name, "unknown exception");
  }
  return fallback;
}

template <typename Body>
void mod_guarded_void(const char* name, Body body) {
  try {
    body();
  } catch (const std::exception& e) {
    mod_report_failure(name, e.what());
  } catch (...) {
    mod_report_failure(name, "unknown exception");
  }
}
