// Rewind: arming, the capture cadence and ring order, the restore that resumes
// the guest exactly, refusals, and the filmstrip panel.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "console/ppu.h"
#include "runtime/digest.h"
#include "runtime/frame_driver.h"
#include "runtime/frame_runner.h"
#include "runtime/runtime.h"
#include "services/gfx.h"
#include "services/rewind.h"
#include "services/runahead.h"
#include "services/savestate.h"
#include "support/lockstep_rom.h"
#include "support/runtime_fixture.h"
#include "support/temp_dir.h"

namespace {

constexpr u32 kMarker = 0x1F000;  // a work-RAM byte no test title touches

void clear_env() {
  unsetenv("VANTOR_REWIND");
  unsetenv("VANTOR_REWIND_DEPTH");
  unsetenv("VANTOR_REWIND_INTERVAL");
}

// Arms the ring with host settings, its messages swallowed.
std::string arm(int depth, int interval) {
  testing::internal::CaptureStderr();
  snes_rewind_free();
  snes_rewind_configure(1, depth, interval);
  snes_rewind_init();
  return testing::internal::GetCapturedStderr();
}

struct Rewind : testing::Test {
  void SetUp() override {
    clear_env();
    ASSERT_NE(load_test_rom(build_rom(RomSpec{})), nullptr);
  }
  void TearDown() override {
    snes_rewind_free();
    snes_rewind_configure(1, 60, 6);
    clear_env();
  }
  // n frames' worth of capture calls, each frame with its own marker.
  static void frames(int n, u8* marker) {
    testing::internal::CaptureStderr();
    for (int k = 0; k < n; ++k) {
      g_wram[kMarker] = ++*marker;
      snes_rewind_capture();
    }
    testing::internal::GetCapturedStderr();
  }
};

}  // namespace

TEST_F(Rewind, ArmingFromTheEnvironmentAndTheHost) {
  struct Case {
    const char* rewind;  // null: unset
    const char* depth;
    const char* interval;
    int host_depth, host_interval;
    bool active;
    int want_depth, want_interval;
  } cases[] = {
      {nullptr, "2", nullptr, 0, 0, true, 4, 6},
      {nullptr, "500", nullptr, 0, 0, true, 240, 6},
      {nullptr, nullptr, "0", 0, 0, true, 60, 1},
      {nullptr, "", "", 10, 3, true, 10, 3},
      {"0x", nullptr, nullptr, 0, 0, false, 0, 0},
      {"0", nullptr, nullptr, 0, 0, false, 0, 0},
      {"1", nullptr, nullptr, 0, 0, true, 60, 6},
      {"", nullptr, nullptr, 0, 0, true, 60, 6},
      {nullptr, nullptr, nullptr, 100000, 1000, true, 240, 60},
  };
  for (const Case& c : cases) {
    clear_env();
    if (c.rewind) setenv("VANTOR_REWIND", c.rewind, 1);
    if (c.depth) setenv("VANTOR_REWIND_DEPTH", c.depth, 1);
    if (c.interval) setenv("VANTOR_REWIND_INTERVAL", c.interval, 1);
    snes_rewind_free();
    snes_rewind_configure(1, 60, 6);  // back to the defaults first
    testing::internal::CaptureStderr();
    snes_rewind_configure(1, c.host_depth, c.host_interval);
    snes_rewind_init();
    snes_rewind_init();  // once until freed
    const std::string err = testing::internal::GetCapturedStderr();
    const RewindInfo info = snes_rewind_info();
    const std::string name = std::string(c.rewind ? c.rewind : "-") + "/" + (c.depth ? c.depth : "-") + "/" +
                             (c.interval ? c.interval : "-") + "/" + std::to_string(c.host_depth);
    EXPECT_EQ(info.active != 0, c.active) << name;
    if (!c.active) {
      EXPECT_EQ(err, "") << name;
      continue;
    }
    EXPECT_EQ(info.depth, c.want_depth) << name;
    EXPECT_EQ(info.interval, c.want_interval) << name;
    char line[128];
    snprintf(line, sizeof line, "[snes_rewind] %d snapshots every %d frames (%.1fs of history)\n", c.want_depth,
             c.want_interval, c.want_interval * c.want_depth / 60.0);
    EXPECT_EQ(err, line) << name;
  }
}

TEST_F(Rewind, CaptureCadenceRingOrderAndConfirm) {
  arm(4, 6);
  u8 marker = 0;
  frames(5, &marker);
  EXPECT_EQ(snes_rewind_info().count, 0);
  frames(1, &marker);  // the 6th call captures
  EXPECT_EQ(snes_rewind_info().count, 1);
  EXPECT_FALSE(snes_rewind_open());  // one snapshot is no history
  frames(6 * 6, &marker);            // seven captures in all, depth 4
  ASSERT_EQ(snes_rewind_info().count, 4);
  // Selection s holds capture 7 - s, whose marker is 6 x (7 - s).
  for (int s = 0; s < 4; ++s) {
    ASSERT_TRUE(snes_rewind_open());
    for (int k = 0; k < s; ++k) snes_rewind_step(-1);
    snes_rewind_confirm();
    EXPECT_EQ(g_wram[kMarker], 6 * (7 - s)) << s;
    EXPECT_FALSE(snes_rewind_is_open());
    // Put the ring back for the next selection.
    snes_rewind_free();
    arm(4, 6);
    marker = 0;
    frames(6 * 7, &marker);
  }

  // Confirming selection 3 of ten leaves seven, the restored one newest.
  arm(20, 1);
  marker = 0;
  frames(10, &marker);
  ASSERT_TRUE(snes_rewind_open());
  for (int k = 0; k < 3; ++k) snes_rewind_step(-1);
  snes_rewind_step(-1);
  snes_rewind_step(1);  // one newer again: selection 3
  EXPECT_EQ(snes_rewind_info().selection, 3);
  const u8* dropped = snes_rewind_slot(snes_rewind_info().write_index - 3)->state;
  snes_rewind_confirm();
  EXPECT_EQ(g_wram[kMarker], 7);
  EXPECT_EQ(snes_rewind_info().count, 7);
  ASSERT_TRUE(snes_rewind_open());
  EXPECT_EQ(snes_rewind_info().selection, 0);
  snes_rewind_close();
  // The next capture reuses the first dropped slot's buffer.
  frames(1, &marker);
  EXPECT_EQ(snes_rewind_info().count, 8);
  EXPECT_EQ(snes_rewind_slot(snes_rewind_info().write_index - 1)->state, dropped);
  // Steps stay inside the ring.
  ASSERT_TRUE(snes_rewind_open());
  for (int k = 0; k < 20; ++k) snes_rewind_step(-1);
  EXPECT_EQ(snes_rewind_info().selection, 7);
  for (int k = 0; k < 20; ++k) snes_rewind_step(1);
  EXPECT_EQ(snes_rewind_info().selection, 0);
  snes_rewind_close();
}

// A restore past the ring's first slot moves the write position back across
// the wrap, and the capture cadence starts again from the restored moment.
TEST_F(Rewind, ConfirmAcrossTheWrapRestartsTheCadence) {
  arm(4, 6);
  u8 marker = 0;
  frames(6 * 5, &marker);  // five captures in four slots: the next write is slot 1
  frames(2, &marker);      // two frames toward the sixth
  ASSERT_EQ(snes_rewind_info().write_index, 1);
  ASSERT_TRUE(snes_rewind_open());
  for (int k = 0; k < 3; ++k) snes_rewind_step(-1);
  snes_rewind_confirm();
  EXPECT_EQ(g_wram[kMarker], 12);  // the second capture
  EXPECT_EQ(snes_rewind_info().count, 1);
  EXPECT_EQ(snes_rewind_info().write_index, 2);
  frames(5, &marker);
  EXPECT_EQ(snes_rewind_info().count, 1) << "six frames after the restore, not four";
  frames(1, &marker);
  EXPECT_EQ(snes_rewind_info().count, 2);
  EXPECT_EQ(snes_rewind_slot(2)->valid, 1);
  // While the filmstrip is open the frames stand still: nothing is captured.
  ASSERT_TRUE(snes_rewind_open());
  frames(12, &marker);
  EXPECT_EQ(snes_rewind_info().count, 2);
  snes_rewind_step(-1);
  snes_rewind_confirm();
  EXPECT_EQ(g_wram[kMarker], 12);
}

TEST_F(Rewind, RefusedSnapshotKeepsTheRingAndTheMachine) {
  arm(8, 1);
  u8 marker = 0;
  frames(4, &marker);
  ASSERT_TRUE(snes_rewind_open());
  snes_rewind_step(-1);
  RewindSlot* slot = const_cast<RewindSlot*>(snes_rewind_slot(snes_rewind_info().write_index - 2));
  slot->state[0] ^= 0xFF;  // the image's magic
  const u32 before = crc32_digest(g_wram, kWramSize);
  testing::internal::CaptureStderr();
  snes_rewind_confirm();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[snes_rewind] snapshot 1 refused; staying put\n");
  EXPECT_FALSE(snes_rewind_is_open());
  EXPECT_EQ(snes_rewind_info().count, 4);
  EXPECT_EQ(crc32_digest(g_wram, kWramSize), before);
  EXPECT_EQ(g_wram[kMarker], 4);
}

TEST_F(Rewind, PanelLabelTimelineAndTiles) {
  auto label_shows = [](const char* text) {
    const u32* panel = nullptr;
    int w = 0, h = 0;
    if (!snes_rewind_get_panel(&panel, &w, &h)) return false;
    std::vector<u32> expected(panel, panel + (size_t)w * h);
    const int x = 500 - 16 * (int)strlen(text);
    gfx_fill_rect(expected.data(), w, h, x, 10, 16 * (int)strlen(text), 16, 0xE0101014);
    gfx_draw_text(expected.data(), w, h, x, 10, text, 0xFFE2E5EB, 2);
    for (int y = 10; y < 26; ++y)
      for (int px = x; px < 500; ++px)
        if (panel[y * w + px] != expected[y * w + px]) return false;
    return panel[10 * w + 500] == 0xE0101014u;  // nothing past x 500
  };
  auto select = [](int s) {
    snes_rewind_close();
    snes_rewind_open();
    for (int k = 0; k < s; ++k) snes_rewind_step(-1);
  };

  arm(20, 6);
  u8 marker = 0;
  frames(6 * 12, &marker);
  const u32* panel = nullptr;
  int w = 0, h = 0;
  EXPECT_FALSE(snes_rewind_get_panel(&panel, &w, &h));
  EXPECT_EQ(panel, nullptr);
  EXPECT_EQ(w, 0);
  ASSERT_TRUE(snes_rewind_open());
  ASSERT_TRUE(snes_rewind_get_panel(&panel, &w, &h));
  EXPECT_EQ(w, 512);
  EXPECT_EQ(h, 176);
  EXPECT_TRUE(label_shows("-0.0S"));
  // The whole timeline is lit for the newest snapshot.
  EXPECT_EQ(panel[31 * w + 12], 0xFFE0E0E0u);
  EXPECT_EQ(panel[31 * w + 499], 0xFFE0E0E0u);
  EXPECT_EQ(panel[31 * w + 500], 0xE0101014u);
  // The newest snapshot is the rightmost tile, framed in white, 2 pixels.
  const int tile5 = 11 + 78 * 5;
  snes_rewind_get_panel(&panel, &w, &h);
  EXPECT_EQ(panel[41 * w + tile5], 0xFFFFFFFFu);
  EXPECT_EQ(panel[42 * w + tile5 + 1], 0xFFFFFFFFu);
  EXPECT_EQ(panel[41 * w + 11], 0xFF404048u);      // another tile's frame
  EXPECT_EQ(panel[42 * w + 12], 0xFF202028u);      // a tile without a thumbnail
  EXPECT_EQ(panel[80 * w + 5], 0xE0101014u);       // background beside the tiles
  EXPECT_EQ(panel[140 * w + 300], 0xFF171B25u);    // the bottom band

  select(7);
  EXPECT_TRUE(label_shows("-0.7S"));
  select(10);
  EXPECT_TRUE(label_shows("-1.0S"));
  select(11);  // the oldest
  snes_rewind_get_panel(&panel, &w, &h);
  EXPECT_EQ(panel[31 * w + 13], 0xFFE0E0E0u);
  EXPECT_EQ(panel[31 * w + 14], 0xFF303030u);
  // The oldest snapshot is the leftmost tile once the strip has scrolled.
  EXPECT_EQ(panel[41 * w + 11], 0xFFFFFFFFu);

  // 59 frames back at one frame apart is 0.98 s: the tenths carry.
  arm(60, 1);
  marker = 0;
  frames(60, &marker);
  select(59);
  EXPECT_TRUE(label_shows("-1.0S"));
  snes_rewind_close();
}

TEST_F(Rewind, ThumbnailIsScaledIntoTheSelectedTile) {
  arm(8, 1);
  std::vector<u32> picture(256 * 224);
  for (int y = 0; y < 224; ++y)
    for (int x = 0; x < 256; ++x) picture[y * 256 + x] = (u32)(x < 128 ? 0x00FF0000 : 0x000000FF);
  u8 marker = 0;
  snes_rewind_set_thumbnail(picture.data(), 256, 224);
  frames(2, &marker);
  const RewindSlot* slot = snes_rewind_slot(snes_rewind_info().write_index - 1);
  ASSERT_TRUE(slot->has_thumbnail);
  EXPECT_EQ(slot->thumbnail[0], 0xFFFF0000u);  // alpha forced
  EXPECT_EQ(slot->thumbnail[127], 0xFF0000FFu);
  ASSERT_TRUE(snes_rewind_open());
  const u32* panel = nullptr;
  int w = 0, h = 0;
  ASSERT_TRUE(snes_rewind_get_panel(&panel, &w, &h));
  const int x = 12 + 78 * 5;
  EXPECT_EQ(panel[60 * w + x + 10], 0xFFFF0000u);
  EXPECT_EQ(panel[60 * w + x + 60], 0xFF0000FFu);
  snes_rewind_close();
}

// ---- Scrub back and resume over the real console ------------------------------------------
namespace {

constexpr int kScrubFrames = 300;
constexpr int kOpenAt = 200;

u32 input_at(int frame) {
  static const u32 kInputs[] = {0, 1u << 8 | 1u << 7, 1u << 0, 1u << 4 | 1u << 1};
  return kInputs[(frame / 20) % 4];
}

struct Digests {
  u32 image, record, picture;
};

std::vector<u32> g_pixels;

Digests frame_digests() {
  static std::vector<u8> buffer(2u << 20);
  Digests d;
  const u64 n = savestate_save_memory(buffer.data(), buffer.size());
  d.image = crc32_digest(buffer.data(), n);
  RuntimeRecord r;
  runtime_record_capture(&r);
  r.cpu.wram = nullptr;
  d.record = crc32_digest(&r, sizeof r);
  d.picture = crc32_digest(g_pixels.data(), g_pixels.size() * 4);
  return d;
}

// Frames run as the host runs them: frame, picture, thumbnail, capture.
void scrub_child(bool rewind_at_open, const std::string& out) {
  if (!load_test_rom(lockstep_rom())) _exit(3);
  g_pixels.assign((size_t)kPpuLineEntries * 224, 0);
  ppu_begin_drawing(g_ppu, g_pixels.data(), kPpuLineEntries * 4, 0);
  snes_rewind_configure(1, 60, 6);
  snes_rewind_init();
  std::vector<Digests> log(kScrubFrames + 1);
  int frame = 0;  // frames completed
  bool rewound = false;
  while (frame < kScrubFrames) {
    if (rewind_at_open && !rewound && frame == kOpenAt) {
      rewound = true;
      if (!snes_rewind_open()) _exit(5);
      for (int k = 0; k < 5; ++k) snes_rewind_step(-1);
      snes_rewind_confirm();
      // Selection 5 of captures every 6 frames: the one after frame 198 - 30.
      frame = kOpenAt - 2 - 30;
      continue;
    }
    runtime_run_frame(input_at(frame));
    game_render_frame();
    snes_rewind_set_thumbnail(g_pixels.data(), kPpuLineEntries, 224);
    snes_rewind_capture();
    ++frame;
    log[frame] = frame_digests();
  }
  std::ofstream f(out, std::ios::binary);
  f.write((const char*)log.data(), (std::streamsize)(log.size() * sizeof(Digests)));
  f.close();
  _exit(f ? 0 : 4);
}

}  // namespace

TEST(RewindScrub, ConfirmedRewindResumesExactlyAsTheFirstRun) {
  TempDir dir;
  std::string paths[2] = {dir.path() + "/straight.bin", dir.path() + "/rewound.bin"};
  pid_t children[2];
  for (int k = 0; k < 2; ++k) {
    fflush(stdout);
    fflush(stderr);
    children[k] = fork();
    if (children[k] == 0) scrub_child(k == 1, paths[k]);
  }
  std::vector<Digests> logs[2];
  for (int k = 0; k < 2; ++k) {
    int status = 0;
    waitpid(children[k], &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << k << " status " << status;
    std::ifstream f(paths[k], std::ios::binary);
    logs[k].resize(kScrubFrames + 1);
    f.read((char*)logs[k].data(), (std::streamsize)(logs[k].size() * sizeof(Digests)));
    ASSERT_TRUE(f) << k;
  }
  for (int frame = kOpenAt - 31; frame <= kScrubFrames; ++frame) {
    ASSERT_EQ(logs[1][frame].image, logs[0][frame].image) << frame;
    ASSERT_EQ(logs[1][frame].record, logs[0][frame].record) << frame;
    ASSERT_EQ(logs[1][frame].picture, logs[0][frame].picture) << frame;
  }
}
