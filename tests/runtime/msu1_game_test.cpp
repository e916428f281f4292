// A game reaching the MSU-1 through the guest bus and the I/O bridge, with the
// pack found beside the ROM.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "console/msu1.h"
#include "runtime/frame_runner.h"
#include "runtime/runtime.h"
#include "support/msu_pack.h"
#include "support/runtime_fixture.h"
#include "support/temp_dir.h"

namespace {

TEST(Msu1Game, GameReadsTheIdentifierTheDataFileAndItsStatus) {
  TempDir dir;
  write_msu_test_pack(dir.path());
  const std::string rom = dir.path() + "/game.sfc";
  setenv("VANTOR_MSU1", "auto", 1);
  ASSERT_NE(load_test_rom(msu_test_rom(), rom.c_str()), nullptr);
  EXPECT_EQ(std::string(g_msu1.base), dir.path() + "/game");
  runtime_run_frame(0);

  EXPECT_EQ(std::string(reinterpret_cast<const char*>(g_wram + 0x10), 6), "S-MSU1");
  for (u32 k = 0; k < 8; k++) EXPECT_EQ(g_wram[0x16 + k], msu_data_byte(256 + k)) << "data byte " << k;
  EXPECT_EQ(g_wram[0x1E], 0x31) << "playing with repeat";

  unsetenv("VANTOR_MSU1");
  msu1_init_from_env();
}

}  // namespace
