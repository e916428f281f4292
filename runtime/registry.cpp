// runtime/registry.cpp — program-module and variant registries.
#include "runtime/registry.h"

#include <cstdio>
#include <cstring>

namespace {

// Keeps two fixed tables that live for the whole process: pointers to program modules and variant
// records held by value. Registration appends after checking for duplicates and room, and lookups
// scan the used part of a table in order. Variant functions hand out pointers into the table
// itself, so pruning, which closes gaps, can leave an older pointer on a different or empty slot.
// The current variant is such a pointer and is moved along by the prune.
const ProgramModule* g_modules[kProgramModuleCapacity];
u32 g_module_count;
const ProgramModule* g_active_module;  // nothing sets it in this program

VariantRecord g_variants[kVariantCapacity];
u32 g_variant_count;
VariantRecord* g_current_variant;

// Cuts at cap - 1 characters and always terminates; cap must be at least 1, since cap - 1 would
// wrap at 0.
void copy_text(char* dst, const char* src, size_t cap) {
  size_t n = strnlen(src, cap - 1);
  memcpy(dst, src, n);
  dst[n] = 0;
}

VariantRecord* variant_find(const char* id) {
  if (!id) return nullptr;
  for (u32 k = 0; k < g_variant_count; ++k)
    if (strncmp(g_variants[k].package.id, id, sizeof g_variants[k].package.id) == 0)
      return &g_variants[k];
  return nullptr;
}

}  // namespace

int program_module_register(const ProgramModule* module) {
  if (!module || !module->id || !module->id[0]) {
    fprintf(stderr, "[program-module] refusing a module with no id\n");
    return 0;
  }
  if (program_module_lookup(module->id)) {
    fprintf(stderr,
            "[program-module] duplicate module id '%s' -- two generated trees claim the same "
            "identity; the second is ignored\n",
            module->id);
    return 0;
  }
  if (g_module_count >= kProgramModuleCapacity) {
    fprintf(stderr, "[program-module] registry full (%u); module '%s' dropped\n",
            kProgramModuleCapacity, module->id);
    return 0;
  }
  // Only the pointer is kept, so the module and its id must outlive the registry.
  g_modules[g_module_count++] = module;
  return 1;
}

const ProgramModule* program_module_lookup(const char* id) {
  if (!id) return nullptr;
  for (u32 k = 0; k < g_module_count; ++k)
    if (strcmp(g_modules[k]->id, id) == 0) return g_modules[k];
  return nullptr;
}

const ProgramModule* program_module_active() { return g_active_module; }
u32 program_module_count() { return g_module_count; }

VariantRecord* variant_registry_find_or_add(const char* id) {
  if (VariantRecord* found = variant_find(id)) return found;
  if (g_variant_count >= kVariantCapacity) {
    fprintf(stderr, "[variant] registry full (%u); '%s' dropped\n", kVariantCapacity,
            id ? id : "(null)");
    return nullptr;
  }
  VariantRecord* rec = &g_variants[g_variant_count++];
  // The id is not stored here: the caller must fill package.id, or a later search for the same id
  // will miss this record and add another.
  memset(rec, 0, sizeof *rec);
  return rec;
}

void variant_registry_prune() {
  u32 kept = 0;
  VariantRecord* current = nullptr;
  for (u32 k = 0; k < g_variant_count; ++k) {
    if (!g_variants[k].builtin) continue;
    // Tested before the move, while the slot address still names the old record. With builtin A,
    // package B and builtin C as current, C moves from slot 2 to slot 1 and current follows it.
    if (&g_variants[k] == g_current_variant) current = &g_variants[kept];
    if (kept != k) g_variants[kept] = g_variants[k];
    ++kept;
  }
  for (u32 k = kept; k < g_variant_count; ++k) memset(&g_variants[k], 0, sizeof g_variants[k]);
  g_variant_count = kept;
  g_current_variant = current;
  // A current variant that was pruned, or never set, falls back to the first builtin.
  if (!g_current_variant && g_variant_count > 0) g_current_variant = &g_variants[0];
}

VariantRecord* variant_registry_add_package(const VariantPackagePart* src) {
  if (!src || !src->id[0]) return nullptr;
  char id[64];
  // The id is cut before the search, so a long id finds the record stored earlier under its cut
  // form.
  copy_text(id, src->id, sizeof id);
  // A builtin is never overwritten, whereas an earlier package record with this id is replaced in
  // place.
  if (VariantRecord* existing = variant_find(id); existing && existing->builtin) {
    fprintf(stderr, "[variant] package variant '%s' collides with the title's builtin variant; ignored\n",
            id);
    return nullptr;
  }
  VariantRecord* rec = variant_registry_find_or_add(id);
  if (!rec) return nullptr;
  rec->package = *src;
  VariantPackagePart& p = rec->package;
  // The struct copy brought in the uncut id; the terminated key goes back over it.
  memcpy(p.id, id, sizeof id);
  p.display_name[63] = p.save_namespace[63] = p.selector_group[63] = 0;
  if (!p.display_name[0]) copy_text(p.display_name, id, sizeof p.display_name);
  if (!p.save_namespace[0]) copy_text(p.save_namespace, id, sizeof p.save_namespace);
  if (!p.selector_group[0]) copy_text(p.selector_group, "default", sizeof p.selector_group);
  // Keeps the count within the boot_pokes array.
  if (p.boot_poke_count > 8) p.boot_poke_count = 8;
  rec->builtin = 0;
  copy_text(rec->status, "not yet checked", sizeof rec->status);
  rec->reserved = 0;
  return rec;
}

u32 variant_registry_count() { return g_variant_count; }

VariantRecord* variant_registry_at(u32 index) {
  return index < g_variant_count ? &g_variants[index] : nullptr;
}

VariantRecord* variant_registry_current() { return g_current_variant; }
void variant_registry_set_current(VariantRecord* record) { g_current_variant = record; }

void registries_clear_for_test() {
  g_module_count = 0;
  memset(g_modules, 0, sizeof g_modules);
  g_variant_count = 0;
  memset(g_variants, 0, sizeof g_variants);
  g_current_variant = nullptr;
}
