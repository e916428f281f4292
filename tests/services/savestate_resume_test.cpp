// Programs resumed from their own save states in a freshly started console:
// the frames that follow a load are the unbroken run's.
// - A SuperFX drawing demo, whichever frame the state was taken after:
//   picture, work RAM and VRAM alike. The demo alternates the VRAM half its
//   per-frame transfer fills, so a state that lost what the game set up for
//   the next frame shows on every other one.
// - FastROM programs, which set the ROM speed once at boot: each frame ends
//   at the same guest clock (counted from the state) and beam dot, which a
//   resume at the slow speed moves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/io_bridge.h"
#include "console/ppu.h"
#include "console/snes.h"
#include "runtime/digest.h"
#include "runtime/frame_driver.h"
#include "runtime/frame_runner.h"
#include "runtime/runtime.h"
#include "services/savestate.h"
#include "support/file_helpers.h"
#include "support/rom_builder.h"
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

// Where each frame ends: the guest clock counted from the state and the
// beam's dot.
struct FrameEdge {
  u64 master;
  u16 dot;
  bool operator==(const FrameEdge&) const = default;
};

std::vector<FrameEdge> frame_edges(int frames) {
  std::vector<FrameEdge> edges;
  const u64 from = g_cpu.master_cycles;
  for (int i = 0; i < frames; ++i) {
    runtime_run_frame(0);
    edges.push_back({g_cpu.master_cycles - from, g_snes->dot});
  }
  return edges;
}

// Sets MEMSEL's FastROM bit at boot, then counts in registers forever from
// bank $80, where every opcode and operand fetch takes the ROM speed.
std::vector<u8> fastrom_counter_rom() {
  RomSpec spec;
  spec.map_mode = 0x30;  // LoROM, FastROM
  spec.code = {0x78, 0x18, 0xFB,              // SEI; CLC; XCE
               0xA9, 0x01, 0x8D, 0x0D, 0x42,  // LDA #$01; STA $420D
               0x5C, 0x0C, 0x80, 0x80,        // JML $80800C
               0xE8, 0xC8, 0x80, 0xFC};       // INX; INY; BRA $800C
  return build_rom(spec);
}

TEST_F(DemoResume, FastRomFramesEndWhereTheUnbrokenRunsDo) {
  struct Program {
    const char* name;
    std::string path;  // empty: the synthetic program
    int frames_before;
  };
  std::vector<Program> programs = {{"synthetic counter in bank $80", "", 30}};
  const std::string roms = test_roms_dir();
  if (!roms.empty()) {
    for (const char* name : {"LoROMFastROM", "HiROMFastROM"})
      programs.push_back({name, roms + "/krom/BANK/" + name + "/BANK" + name + ".sfc", 300});
  } else {
    printf("VANTOR_TEST_ROMS is not set; the shared FastROM programs are skipped\n");
  }
  constexpr int kEdges = 60;
  for (const Program& p : programs) {
    SCOPED_TRACE(p.name);
    if (p.path.empty()) {
      rom_ = fastrom_counter_rom();
    } else {
      std::string bytes;
      ASSERT_TRUE(read_file(p.path, &bytes)) << p.path;
      rom_.assign(bytes.begin(), bytes.end());
    }
    ASSERT_NO_FATAL_FAILURE(start());
    for (int i = 0; i < p.frames_before; ++i) runtime_run_frame(0);
    ASSERT_EQ(io_fastrom_bit(), 1) << "the program runs from fast ROM";
    const Bytes state = save();
    const std::vector<FrameEdge> unbroken = frame_edges(kEdges);

    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(io_fastrom_bit(), 0) << "a console that starts afresh reads ROM slowly";
    ASSERT_TRUE(savestate_load_memory(state.data(), state.size())) << savestate_load_failure();
    const std::vector<FrameEdge> resumed = frame_edges(kEdges);
    int agree = 0;
    for (int i = 0; i < kEdges; ++i) agree += resumed[size_t(i)] == unbroken[size_t(i)];
    EXPECT_EQ(agree, kEdges) << "frame edges that agree with the unbroken run's";
  }
}

}  // namespace
