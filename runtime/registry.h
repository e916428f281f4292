// runtime/registry.h — the fixed-capacity registries of generated program
// modules and of variants (the title's own and those that mod packages add).
#pragma once

#include "base/types.h"
#include "runtime/aot.h"

constexpr u32 kProgramModuleCapacity = 16;
constexpr u32 kVariantCapacity = 32;

struct VariantBootPoke {
  u32 address;
  u8 value;
};

// The part of a variant record that the mod system fills, zero-filled before
// use; texts are NUL-terminated and cut to fit.
struct VariantPackagePart {
  char id[64];  // the key
  char display_name[64];
  char module[64];
  char save_namespace[64];
  char selector_group[64];
  i32 selector_order;
  i32 selector_present;
  u32 selector_wram_address;
  u8 selector_value;
  char package_id[64];
  char feature_id[64];
  char source_rom_id[64];
  u8 source_rom_sha256[32];
  i32 source_hash_present;
  char patch_path[1024];
  u8 patch_target_sha256[32];
  i32 patch_hash_present;
  VariantBootPoke boot_pokes[8];
  u32 boot_poke_count;
  u32 boot_entry;
};

struct VariantRecord {
  VariantPackagePart package;
  i32 builtin;  // nonzero for the title's own variants
  char status[160];
  u64 reserved;
};

int program_module_register(const ProgramModule* module);
const ProgramModule* program_module_lookup(const char* id);
const ProgramModule* program_module_active();
u32 program_module_count();

VariantRecord* variant_registry_find_or_add(const char* id);
void variant_registry_prune();
VariantRecord* variant_registry_add_package(const VariantPackagePart* package_part);
u32 variant_registry_count();
VariantRecord* variant_registry_at(u32 index);
VariantRecord* variant_registry_current();
void variant_registry_set_current(VariantRecord* record);

// Empties both registries; tests only.
void registries_clear_for_test();
