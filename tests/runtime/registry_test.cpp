/*
 * Checks the limits and refusals of two process-wide registries, one for program modules and one
 * for variants, through their public functions. Refusals are judged by the return value and, for
 * most of them, by the exact stderr text captured around the call. The variant tests also follow
 * record pointers: adding a known package id again updates its record, and pruning moves the
 * survivors and the current record together. Each test starts from cleared registries.
 */
#include "runtime/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Clearing on both sides keeps records from leaking between tests, and the one afterwards also
// drops module pointers to a test's own locals.
struct Registries : testing::Test {
  void SetUp() override { registries_clear_for_test(); }
  void TearDown() override { registries_clear_for_test(); }
};

// The copy stops one byte short of the field, so the zeroed last byte still ends an id that is too
// long.
VariantPackagePart package(const char* id) {
  VariantPackagePart p{};
  strncpy(p.id, id, sizeof p.id - 1);
  return p;
}

}  // namespace

TEST_F(Registries, ModuleRefusalsPrintTheirLineAndKeepTheFirstSixteen) {
  // Static storage, because the registry hands back the very module pointers it was given; the
  // clear below keeps a repeated run from appending to old ids.
  static std::vector<std::string> ids;
  static ProgramModule modules[17];
  ids.clear();
  for (int k = 0; k < 17; ++k) ids.push_back("mod" + std::to_string(k));
  // Taken only once the vector is full: growing it moves the strings, which could leave earlier
  // c_str() pointers dangling.
  for (int k = 0; k < 17; ++k) modules[k].id = ids[k].c_str();

  for (int k = 0; k < 16; ++k) EXPECT_EQ(program_module_register(&modules[k]), 1);
  CaptureStderr();
  EXPECT_EQ(program_module_register(&modules[16]), 0);
  EXPECT_EQ(GetCapturedStderr(), "[program-module] registry full (16); module 'mod16' dropped\n");
  EXPECT_EQ(program_module_count(), 16u);
  EXPECT_EQ(program_module_lookup("mod15"), &modules[15]);
  EXPECT_EQ(program_module_lookup("mod16"), nullptr);
  EXPECT_EQ(program_module_lookup(nullptr), nullptr);
  // Registering alone makes no module active, even with sixteen present.
  EXPECT_EQ(program_module_active(), nullptr);
}

TEST_F(Registries, ModuleWithoutIdOrWithADuplicateIdIsRefused) {
  ProgramModule main_a{}, main_b{}, empty{}, unnamed{};
  main_a.id = main_b.id = "main";
  empty.id = "";
  EXPECT_EQ(program_module_register(&main_a), 1);

  CaptureStderr();
  EXPECT_EQ(program_module_register(&main_b), 0);
  EXPECT_EQ(program_module_register(&empty), 0);
  // The id here is null from value initialisation; a null module pointer gets the same message.
  EXPECT_EQ(program_module_register(&unnamed), 0);
  EXPECT_EQ(program_module_register(nullptr), 0);
  EXPECT_EQ(GetCapturedStderr(),
            "[program-module] duplicate module id 'main' -- two generated trees claim the same "
            "identity; the second is ignored\n"
            "[program-module] refusing a module with no id\n"
            "[program-module] refusing a module with no id\n"
            "[program-module] refusing a module with no id\n");
  EXPECT_EQ(program_module_lookup("main"), &main_a);
}

TEST_F(Registries, PackageVariantGetsDefaultsAndAClampedPokeCount) {
  VariantPackagePart p = package("hard-mode");
  p.boot_poke_count = 12;
  VariantRecord* rec = variant_registry_add_package(&p);
  ASSERT_NE(rec, nullptr);
  EXPECT_STREQ(rec->package.display_name, "hard-mode");
  EXPECT_STREQ(rec->package.save_namespace, "hard-mode");
  EXPECT_STREQ(rec->package.selector_group, "default");
  // 12 requested pokes are cut to 8.
  EXPECT_EQ(rec->package.boot_poke_count, 8u);
  EXPECT_EQ(rec->builtin, 0);
  EXPECT_STREQ(rec->status, "not yet checked");

  VariantPackagePart again = package("hard-mode");
  strcpy(again.display_name, "Hard");
  // A repeated package id returns the same record with the new contents, so the count stays 1.
  EXPECT_EQ(variant_registry_add_package(&again), rec);
  EXPECT_STREQ(rec->package.display_name, "Hard");
  EXPECT_EQ(variant_registry_count(), 1u);

  VariantPackagePart no_id = package("");
  EXPECT_EQ(variant_registry_add_package(&no_id), nullptr);
  EXPECT_EQ(variant_registry_add_package(nullptr), nullptr);
}

TEST_F(Registries, PackageVariantCollidingWithABuiltinIsRefused) {
  VariantRecord* builtin = variant_registry_find_or_add("base");
  ASSERT_NE(builtin, nullptr);
  strcpy(builtin->package.id, "base");
  // This flag causes the refusal; without it a package of the same id would update the record.
  builtin->builtin = 1;

  VariantPackagePart p = package("base");
  CaptureStderr();
  EXPECT_EQ(variant_registry_add_package(&p), nullptr);
  EXPECT_EQ(GetCapturedStderr(),
            "[variant] package variant 'base' collides with the title's builtin variant; ignored\n");
  EXPECT_EQ(builtin->builtin, 1);
}

TEST_F(Registries, VariantRegistryFullRefusesThe33rd) {
  for (int k = 0; k < 32; ++k) {
    VariantPackagePart p = package(("v" + std::to_string(k)).c_str());
    ASSERT_NE(variant_registry_add_package(&p), nullptr);
  }
  VariantPackagePart extra = package("v32");
  CaptureStderr();
  EXPECT_EQ(variant_registry_add_package(&extra), nullptr);
  EXPECT_EQ(GetCapturedStderr(), "[variant] registry full (32); 'v32' dropped\n");
  EXPECT_EQ(variant_registry_count(), 32u);
}

TEST_F(Registries, PruneKeepsBuiltinsInOrderAndMovesTheCurrentRecord) {
  const char* ids[] = {"pkg-a", "own-1", "pkg-b", "own-2"};
  for (const char* id : ids) {
    VariantRecord* rec = variant_registry_find_or_add(id);
    strcpy(rec->package.id, id);
    rec->builtin = id[0] == 'o';
  }
  variant_registry_set_current(variant_registry_at(3));  // own-2
  variant_registry_prune();
  ASSERT_EQ(variant_registry_count(), 2u);
  EXPECT_STREQ(variant_registry_at(0)->package.id, "own-1");
  EXPECT_STREQ(variant_registry_at(1)->package.id, "own-2");
  // own-2 slides from index 3 to 1, so the current selection has to follow the record, not its old
  // slot.
  EXPECT_EQ(variant_registry_current(), variant_registry_at(1));

  // A dropped current record hands over to the first survivor.
  VariantPackagePart p = package("pkg-c");
  // pkg-c lands behind the two builtins and is not one itself, so the next prune removes the
  // current record.
  variant_registry_set_current(variant_registry_add_package(&p));
  variant_registry_prune();
  EXPECT_EQ(variant_registry_current(), variant_registry_at(0));
}

TEST_F(Registries, PruneWithoutBuiltinsEmptiesTheRegistry) {
  VariantPackagePart p = package("pkg");
  variant_registry_set_current(variant_registry_add_package(&p));
  variant_registry_prune();
  EXPECT_EQ(variant_registry_count(), 0u);
  // With no survivor to take over, the current record becomes null.
  EXPECT_EQ(variant_registry_current(), nullptr);
}
