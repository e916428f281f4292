// mods/mod_hooks.cpp — hook lists, the known-dump catalog and failure reports.
#include "mods/mod_hooks.h"

#include <cstdio>

#include "mods/mod_runtime.h"

// Keeps the state that plugins and the runtime share in function-local statics and hands it out by
// reference, so callers edit the one instance. The lists and the registry live on the heap, which
// keeps them usable during program exit.
std::vector<ModFrameHook>& mod_frame_hooks() {
  static auto* hooks = new std::vector<ModFrameHook>();
  return *hooks;
}

std::vector<ModApuWriteFilter>& mod_apu_write_filters() {
  static auto* filters = new std::vector<ModApuWriteFilter>();
  return *filters;
}

std::vector<ModResetHook>& mod_plugin_reset_hooks() {
  static auto* hooks = new std::vector<ModResetHook>();
  return *hooks;
}

u32& mod_synthetic_sram_size() {
  static u32 size = 0;
  return size;
}

std::map<std::string, ModPluginDescriptor>& mod_plugin_registry() {
  static auto* registry = new std::map<std::string, ModPluginDescriptor>();
  return *registry;
}

ModRomCatalog& mod_rom_catalog() {
  // Before the first set call this is null records, count 0, generation 0.
  static ModRomCatalog catalog{};
  return catalog;
}

void mod_report_failure(const char* operation, const char* message) {
  fprintf(stderr, "mods: %s failed: %s\n", operation, message);
  mod_runtime_get().last_error = std::string("Mods are unavailable: ") + message;
}
