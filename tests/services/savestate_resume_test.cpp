// A SuperFX drawing demo resumed from its own save states: whichever frame
// the state was taken after, the frames that follow a load into a freshly
// started console are the unbroken run's, picture, work RAM and VRAM alike.
// The demo alternates the VRAM half its per-frame transfer fills, so a state
// that lost what the game set up for the next frame shows on every other one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/ppu.h"
#include "console/snes.h"
#include "runtime/digest.h"
#include "runtime/frame_driver.h"
#include "runtime/frame_runner.h"
#include "runtime/runtime.h"
#include "services/savestate.h"
#include "support/file_helpers.h"
#include "support/runtime_fixture.h"
#include "support/test_roms.h"

namespace {

using Bytes = std::vector<u8>;

constexpr int kRow = 256 + 2 * kPpuMaxMargin;
constexpr int kFirstSaved = 295;  // frames run before the first state
constexpr int kLastSaved = 315;
constexpr int kFollow = 2;  // frames compared after each load

struct FrameDigest {
  u32 pixels, wram, vram;
  bool operator==(const FrameDigest&) const = default;
};

class DemoResume : public ::testing::Test {
 protected:
  GameInfo info_{};
  std::vector<u32> pixels_ = std::vector<u32>(size_t(kRow) * 224);
  Bytes rom_;

  void TearDown() override {
    if (g_snes) ppu_begin_drawing(g_snes->ppu, nullptr, 0, 0);
    g_game_info = test_game_info();
  }

  // A console started afresh, as the program starts: the title's own state
  // hooks, so a state carries where the guest stands.
  void start() {
    ASSERT_NE(load_test_rom(rom_), nullptr);
    info_ = *test_game_info();
    info_.write_extra_state = game_write_state;
    info_.read_extra_state = game_read_state;
    info_.validate_state = game_validate_state;
    info_.after_load = game_after_state_load;
    g_game_info = &info_;
    ppu_begin_drawing(g_snes->ppu, pixels_.data(), kRow * i32(sizeof(u32)), 0);
  }

  FrameDigest frame() {
    runtime_run_frame(0);
    game_render_frame();
    return {crc32_digest(pixels_.data(), pixels_.size() * sizeof(u32)), crc32_digest(g_wram, kWramSize),
            crc32_digest(g_snes->ppu->mem.vram, sizeof g_snes->ppu->mem.vram)};
  }

  static Bytes save() {
    Bytes b(savestate_save_memory(nullptr, 0));
    EXPECT_EQ(savestate_save_memory(b.data(), b.size()), b.size());
    return b;
  }
};

TEST_F(DemoResume, EveryFrameOfARunResumesExactly) {
  REQUIRE_TEST_ROMS(roms);
  std::string bytes;
  const std::string path = roms + "/dma-hdma/GSU4BPP256x160PlotLine.sfc";
  ASSERT_TRUE(read_file(path, &bytes)) << path;
  rom_.assign(bytes.begin(), bytes.end());

  // One unbroken run: the state after each frame of the run and the digest
  // of every frame that follows one.
  ASSERT_NO_FATAL_FAILURE(start());
  for (int i = 0; i < kFirstSaved; ++i) runtime_run_frame(0);
  std::vector<Bytes> states;
  std::vector<FrameDigest> unbroken;
  for (int n = kFirstSaved; n <= kLastSaved + kFollow - 1; ++n) {
    if (n <= kLastSaved) states.push_back(save());
    unbroken.push_back(frame());
  }

  for (int n = kFirstSaved; n <= kLastSaved; ++n) {
    SCOPED_TRACE("state taken after " + std::to_string(n) + " frames");
    ASSERT_NO_FATAL_FAILURE(start());
    const Bytes& state = states[size_t(n - kFirstSaved)];
    ASSERT_TRUE(savestate_load_memory(state.data(), state.size())) << savestate_load_failure();
    for (int k = 0; k < kFollow; ++k) {
      const FrameDigest want = unbroken[size_t(n - kFirstSaved + k)];
      const FrameDigest got = frame();
      EXPECT_EQ(got.wram, want.wram) << "work RAM, frame " << k << " after the load";
      EXPECT_EQ(got.vram, want.vram) << "VRAM, frame " << k << " after the load";
      EXPECT_EQ(got.pixels, want.pixels) << "picture, frame " << k << " after the load";
    }
  }
}

}  // namespace
