#include "services/osd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "services/gfx.h"

namespace {

constexpr u32 kWhite = 0xFFFFFFFF;
constexpr u32 kStripGrey = 0xFF202020;

u32 g_ms;
u64 g_counter;
u64 g_frequency = 1000000;
u32 fake_ticks() { return g_ms; }
u64 fake_counter() { return g_counter; }
u64 fake_frequency() { return g_frequency; }
const OsdClock kFakeClock = {fake_ticks, fake_counter, fake_frequency};

class Osd : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ms = 0;
    g_counter = 0;
    g_frequency = 1000000;
    osd_set_clock(&kFakeClock);
    osd_reset();
  }
  void TearDown() override {
    osd_reset();
    osd_set_clock(nullptr);
  }

  struct Picture {
    bool shown;
    const u32* pixels;
    i32 w, h;
    u32 at(i32 x, i32 y) const { return pixels[(size_t)y * w + x]; }
  };
  static Picture strip() {
    Picture p{};
    p.shown = osd_get_strip(&p.pixels, &p.w, &p.h);
    return p;
  }
  static Picture panel() {
    Picture p{};
    p.shown = osd_get_volume_panel(&p.pixels, &p.w, &p.h);
    return p;
  }
  // One frame-rate sample after dt counter ticks.
  static f32 frame(u64 dt) {
    g_counter += dt;
    return osd_update_fps();
  }
};

TEST_F(Osd, NothingIsShownAtFirst) {
  const u32* pixels = reinterpret_cast<const u32*>(1);
  i32 w = 5, h = 5;
  EXPECT_FALSE(osd_get_strip(&pixels, &w, &h));
  EXPECT_EQ(pixels, nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  pixels = reinterpret_cast<const u32*>(1);
  w = h = 5;
  EXPECT_FALSE(osd_get_volume_panel(&pixels, &w, &h));
  EXPECT_EQ(pixels, nullptr);
  EXPECT_EQ(w + h, 0);
  osd_toast(nullptr, 100);
  osd_toast("", 100);
  EXPECT_FALSE(strip().shown);
}

TEST_F(Osd, ToastOutlivesTheTickWrap) {
  g_ms = 0xFFFFF000;
  osd_toast("Hello", 8000);
  g_ms = 0x00000100;  // wrapped, 4,352 ms later
  EXPECT_TRUE(strip().shown);
  g_ms = 0xFFFFF000 + 7999;
  EXPECT_TRUE(strip().shown);
  g_ms = 0xFFFFF000 + 8000;
  EXPECT_FALSE(strip().shown);
}

TEST_F(Osd, ToastDurationsAndReplacement) {
  osd_toast("first", 0);  // below 1 means 2000
  g_ms = 1999;
  EXPECT_TRUE(strip().shown);
  g_ms = 2000;
  EXPECT_FALSE(strip().shown);

  g_ms = 10000;
  osd_toast("first", 2000);
  g_ms = 11500;
  osd_toast("second toast", 2000);  // restarts the time
  g_ms = 13000;
  Picture p = strip();
  ASSERT_TRUE(p.shown);
  EXPECT_EQ(p.w, 8 + 16 * 12);
  g_ms = 13500;
  EXPECT_FALSE(strip().shown);
}

TEST_F(Osd, StripSizes) {
  const std::string seventy(70, 'x');
  osd_toast(seventy.c_str(), 1000);  // stored as 63 characters
  Picture p = strip();
  ASSERT_TRUE(p.shown);
  EXPECT_EQ(p.w, 8 + 16 * 63);
  EXPECT_EQ(p.h, 24);

  osd_reset();
  osd_set_turbo(1);
  p = strip();
  ASSERT_TRUE(p.shown);
  EXPECT_EQ(p.w, 8 + 16 * 5);  // "TURBO"
  EXPECT_EQ(p.h, 24);

  osd_set_show_fps(1);  // "0 FPS  TURBO"
  osd_toast("Slot 3 saved", 2000);
  p = strip();
  ASSERT_TRUE(p.shown);
  EXPECT_EQ(p.w, 8 + 16 * 12);
  EXPECT_EQ(p.h, 42);

  osd_set_turbo(0);
  osd_set_show_fps(0);
  p = strip();
  ASSERT_TRUE(p.shown);  // the toast alone
  EXPECT_EQ(p.h, 24);
  g_ms = 2000;
  EXPECT_FALSE(strip().shown);
}

TEST_F(Osd, StripDrawsInTwoPixelUnits) {
  // 'T' has a full top row over columns 0-5: pixels 4-15 of rows 4-5.
  osd_set_turbo(1);
  osd_toast("T", 2000);
  Picture p = strip();
  ASSERT_TRUE(p.shown);
  ASSERT_EQ(p.h, 42);
  EXPECT_EQ(p.at(0, 0), kStripGrey);
  EXPECT_EQ(p.at(3, 4), kStripGrey);
  EXPECT_EQ(p.at(4, 4), kWhite);
  EXPECT_EQ(p.at(15, 5), kWhite);
  EXPECT_EQ(p.at(16, 4), kStripGrey);
  EXPECT_EQ(p.at(4, 3), kStripGrey);
  // The toast's line starts at pixel row 22.
  EXPECT_EQ(p.at(4, 21), kStripGrey);
  EXPECT_EQ(p.at(4, 22), kWhite);
  EXPECT_EQ(p.at(15, 23), kWhite);
}

TEST_F(Osd, OnlyVisibleCharactersOfTheWiderSetAreKept) {
  u32 a[16 * 16] = {}, b[16 * 16] = {};
  osd_draw_text(a, 16, 16, 0, 0, "{", kWhite);
  osd_draw_text(b, 16, 16, 0, 0, "?", kWhite);
  EXPECT_NE(memcmp(a, b, sizeof a), 0);
  u32 c[16 * 16] = {};
  osd_draw_text(c, 16, 16, 0, 0, "\x7f", kWhite);
  EXPECT_EQ(memcmp(b, c, sizeof b), 0);
}

TEST_F(Osd, VolumePanelLevels) {
  struct Case {
    int volume, rows;
  } cases[] = {{100, 128}, {1, 2}, {0, 0}, {-5, 0}, {150, 128}, {50, 64}, {75, 96}};
  for (const Case& c : cases) {
    osd_show_volume(c.volume);
    Picture p = panel();
    ASSERT_TRUE(p.shown);
    ASSERT_EQ(p.w, 60);
    ASSERT_EQ(p.h, 160);
    int lit = 0;
    for (i32 y = 0; y < 136; y++) lit += p.at(30, y) == kWhite;  // above the text
    EXPECT_EQ(lit, c.rows) << c.volume;
    // The level grows up from row 131 over the grey track.
    if (c.rows > 0) {
      EXPECT_EQ(p.at(22, 132 - c.rows), kWhite) << c.volume;
    }
    if (c.rows < 128) {
      EXPECT_EQ(p.at(37, 131 - c.rows), 0xFF505050u) << c.volume;
    }
    EXPECT_EQ(p.at(22, 3), 0xC0202020u);
    EXPECT_EQ(p.at(21, 50), 0xC0202020u);
    EXPECT_EQ(p.at(38, 50), 0xC0202020u);
  }
}

TEST_F(Osd, VolumePanelTicksTextAndLifetime) {
  osd_show_volume(0);  // the first value counts as a change even at 0
  Picture p = panel();
  ASSERT_TRUE(p.shown);
  EXPECT_EQ(p.at(0, 0), 0xC0202020u);
  for (i32 row : {36, 37, 68, 69, 100, 101})
    for (i32 col : {20, 21, 38, 39}) EXPECT_EQ(p.at(col, row), 0xFFC0C0C0u) << col << "," << row;
  EXPECT_EQ(p.at(20, 38), 0xC0202020u);
  // "0%" is 32 pixels wide from pixel 14 at row 138; the top row of '0'
  // lights glyph columns 1-5, pixels 16-25.
  EXPECT_EQ(p.at(15, 138), 0xC0202020u);
  EXPECT_EQ(p.at(16, 138), kWhite);
  EXPECT_EQ(p.at(25, 139), kWhite);

  // "100%" starts 2 pixels left of the panel: '1' row 1 (columns 1-3) shows
  // as pixels 0-5, clipped at the edge.
  osd_show_volume(100);
  p = panel();
  ASSERT_TRUE(p.shown);
  EXPECT_EQ(p.at(0, 140), kWhite);
  EXPECT_EQ(p.at(5, 140), kWhite);
  EXPECT_EQ(p.at(6, 140), 0xC0202020u);

  g_ms = 1499;
  EXPECT_TRUE(panel().shown);
  osd_show_volume(100);  // an unchanged value still restarts the time
  g_ms = 1499 + 1499;
  EXPECT_TRUE(panel().shown);
  g_ms = 1499 + 1500;
  EXPECT_FALSE(panel().shown);
}

TEST_F(Osd, FrameRateAverage) {
  osd_set_show_fps(1);
  EXPECT_EQ(osd_update_fps(), 0.0f);  // the first frame has no interval
  Picture p = strip();
  ASSERT_TRUE(p.shown);
  EXPECT_EQ(p.w, 8 + 16 * 5);  // "0 FPS"
  EXPECT_NEAR(frame(16667), 60.0f, 0.01f);
  EXPECT_EQ(strip().w, 8 + 16 * 6);  // "60 FPS"
  osd_set_turbo(1);
  EXPECT_EQ(strip().w, 8 + 16 * 13);  // "60 FPS  TURBO"

  // Before the ring fills the mean is over the samples taken so far.
  osd_set_show_fps(0);
  osd_set_show_fps(1);  // restarts
  EXPECT_EQ(osd_update_fps(), 0.0f);
  EXPECT_NEAR(frame(10000), 100.0f, 1e-3f);
  EXPECT_NEAR(frame(20000), 75.0f, 1e-3f);
  EXPECT_NEAR(frame(10000), 250.0f / 3, 1e-3f);
  EXPECT_NEAR(frame(0), 250.0f / 3, 1e-3f);  // a counter that did not move takes no sample
  // 64 samples alternating 100 and 50: the exact mean, then the ring rolls.
  for (int i = 3; i < 64; i++) frame(i % 2 ? 20000 : 10000);
  EXPECT_NEAR(frame(10000), 75.0f, 1e-3f);  // replaces a 100 with a 100
  EXPECT_NEAR(frame(10000), 75.0f + 50.0f / 64, 1e-3f);  // replaces a 50 with a 100

  // Without a frequency nothing is sampled.
  osd_set_show_fps(0);
  osd_set_show_fps(1);
  g_frequency = 0;
  osd_update_fps();
  EXPECT_EQ(frame(1000), 0.0f);
}

}  // namespace

namespace {

// While paused the badge says so, whether the rate is shown or not, and
// resuming starts the average afresh: the pause is no frame interval.
TEST_F(Osd, PausedBadgeReplacesTheRate) {
  EXPECT_FALSE(strip().shown);
  osd_set_paused(1);
  Picture p = strip();
  ASSERT_TRUE(p.shown);
  EXPECT_EQ(p.w, 8 + 16 * 6);  // "PAUSED"
  osd_set_paused(0);
  EXPECT_FALSE(strip().shown);

  osd_set_show_fps(1);
  osd_update_fps();
  EXPECT_NEAR(frame(16667), 60.0f, 0.01f);
  osd_set_paused(1);
  EXPECT_EQ(strip().w, 8 + 16 * 6) << "no stale rate while paused";
  g_counter += 5000000;  // five seconds paused
  osd_set_paused(0);
  EXPECT_EQ(osd_update_fps(), 0.0f) << "the first frame after the pause has no interval";
  EXPECT_NEAR(frame(16667), 60.0f, 0.01f);
  EXPECT_EQ(strip().w, 8 + 16 * 6);  // "60 FPS"
}

}  // namespace
