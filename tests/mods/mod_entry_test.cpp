// The mod system's flat entry points in a build without plugins.
#include "mods/mod_entry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "mods/mod_hooks.h"
#include "support/temp_dir.h"

namespace {

// Calls the mod system's C functions as a host would and checks what they return when no mods can
// run. No test here gets the runtime initialised: setup is refused for a bad identity or because
// the package store cannot be made. The catalog and the hook lists work even so. They are shared
// by the whole process, so the tests compare the generation with a starting value and empty the
// lists at the end.
const char* kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(ModEntry, InitialiseRefusesABadTargetIdentity) {
  std::string upper(kSha);
  // The same hash in capitals must be refused: only lower case is accepted.
  for (char& c : upper) c = static_cast<char>(toupper(c));
  const struct {
    const char* game_id;
    const char* sha;
  } cases[] = {{"", kSha}, {nullptr, kSha}, {"orvale", upper.c_str()}, {"orvale", ""}, {"orvale", nullptr},
               {"orvale", "0123"}};
  for (const auto& c : cases) {
    EXPECT_EQ(snes_mod_runtime_initialize_c(nullptr, c.game_id, c.sha), 0);
    EXPECT_STREQ(snes_mod_runtime_last_error_c(), "invalid SNES mod target identity");
    EXPECT_EQ(snes_mod_runtime_launcher_provider_c(), nullptr);
  }
}

TEST(ModEntry, WithoutAPackageStoreTheHostRunsWithoutMods) {
  // The store cannot be made under a plain file.
  TempDir dir;
  std::ofstream(dir.path() + "/file") << "x";
  const std::string mods = dir.path() + "/file/mods";
  EXPECT_EQ(snes_mod_runtime_initialize_c(mods.c_str(), "orvale", kSha), 0);
  const char* error = snes_mod_runtime_last_error_c();
  ASSERT_NE(error, nullptr);
  // rfind from position 0 tests for a prefix, which leaves the rest of the message free.
  EXPECT_EQ(std::string(error).rfind("cannot create mods directory: ", 0), 0u) << error;
  EXPECT_EQ(snes_mod_runtime_launcher_provider_c(), nullptr);
  // Not initialised: commit succeeds and changes nothing.
  EXPECT_EQ(snes_mod_runtime_commit_c("/no/such/rom.sfc"), 1);
  EXPECT_EQ(snes_mod_runtime_commit_c(nullptr), 1);
  EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 0);
}

TEST(ModEntry, CatalogIsKeptByPointerAndEveryCallAdvancesTheGeneration) {
  // Only the address matters to this test, so a pointer to something else will do.
  auto* fake = reinterpret_cast<const RomDumpRecord*>(&kSha);
  u32 g0 = mod_rom_catalog().generation;
  snes_mod_runtime_set_rom_catalog_c(fake, 2);
  EXPECT_EQ(mod_rom_catalog().records, fake);
  EXPECT_EQ(mod_rom_catalog().count, 2);
  // A count of 0 drops the pointer too, just as a null pointer below drops the count of 3.
  snes_mod_runtime_set_rom_catalog_c(fake, 0);
  EXPECT_EQ(mod_rom_catalog().records, nullptr);
  EXPECT_EQ(mod_rom_catalog().count, 0);
  snes_mod_runtime_set_rom_catalog_c(nullptr, 3);
  EXPECT_EQ(mod_rom_catalog().count, 0);
  // Three calls, three steps, including those that only emptied the catalog.
  EXPECT_EQ(mod_rom_catalog().generation, g0 + 3);
}

int g_ticks_after_throw = 0;
int g_filter_calls = 0;

TEST(ModEntry, HooksRunInOrderAndAThrowEndsTheWalk) {
  g_filter_calls = 0;
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2140, 1), 0);  // no filters

  mod_apu_write_filters().push_back([](u16, u8) { g_filter_calls++; return 0; });
  mod_apu_write_filters().push_back([](u16 a, u8) { g_filter_calls++; return a == 0x2141 ? 1 : 0; });
  mod_apu_write_filters().push_back([](u16, u8) -> int { throw std::runtime_error("filter broke"); });
  // The first filter passes, the second claims 0x2141 and ends the walk, so the third, which would
  // throw, is not reached.
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2141, 0), 1);
  EXPECT_EQ(g_filter_calls, 2);
  testing::internal::CaptureStderr();
  // At 0x2140 the second filter passes as well and the third throws. The exception stops at the
  // entry point, and the answer is 0, as with no filters.
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2140, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "mods: snes_mod_runtime_filter_apu_write_c failed: filter broke\n");

  // An int is not a std::exception and carries no text, so the message can only say "unknown
  // exception".
  mod_frame_hooks().push_back([] { throw 42; });
  mod_frame_hooks().push_back([] { g_ticks_after_throw++; });
  testing::internal::CaptureStderr();
  snes_mod_runtime_frame_tick_c();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "mods: snes_mod_runtime_frame_tick_c failed: unknown exception\n");
  EXPECT_EQ(g_ticks_after_throw, 0);
  EXPECT_STREQ(snes_mod_runtime_last_error_c(), "Mods are unavailable: unknown exception");

  // Activation acts only on an initialised runtime, so the lists stay.
  snes_mod_runtime_activate_plugins_c();
  EXPECT_EQ(mod_frame_hooks().size(), 2u);
  mod_frame_hooks().clear();
  mod_apu_write_filters().clear();
}

}  // namespace
