#include "services/statemenu.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/snes.h"
#include "runtime/runtime.h"
#include "services/gfx.h"
#include "services/osd.h"
#include "services/slot.h"
#include "support/child_process.h"
#include "support/file_helpers.h"
#include "support/runtime_fixture.h"
#include "support/temp_dir.h"
#include "support/unreachable_slots.h"
#include "support/work_dir.h"

namespace {

u32 g_ms;
u32 fake_ticks() { return g_ms; }
u64 fake_zero() { return 0; }
const OsdClock kFakeClock = {fake_ticks, fake_zero, fake_zero};

// Runs in a fresh working folder with a console the runtime started, the
// browser and the on-screen display cleared.
class StateMenu : public InTempWorkDir {
 protected:
  static void SetUpTestSuite() {
    if (!g_snes) load_test_rom(build_rom(RomSpec{}));
  }
  void SetUp() override {
    InTempWorkDir::SetUp();
    ASSERT_NE(g_snes, nullptr);
    statemenu_reset();
    g_ms = 1000;
    osd_set_clock(&kFakeClock);
    osd_reset();
  }
  void TearDown() override {
    statemenu_reset();
    osd_reset();
    osd_set_clock(nullptr);
    InTempWorkDir::TearDown();
  }

  static void open() {
    statemenu_try_open(0);
    ASSERT_TRUE(statemenu_try_open(kStatemenuChord));
    statemenu_on_pad(kStatemenuChord, 0);
    statemenu_on_pad(0, 0);
  }
  // One press and release of a button.
  static void press(u32 button) {
    statemenu_on_pad(button, 0);
    statemenu_on_pad(0, 0);
  }

  // The toast line shows exactly this text.
  static void expect_toast(const char* text) {
    const u32* pixels = nullptr;
    i32 w = 0, h = 0;
    ASSERT_TRUE(osd_get_strip(&pixels, &w, &h)) << text;
    std::vector<u32> expected((size_t)w * h);
    gfx_fill_rect(expected.data(), w, h, 0, 0, w, h, 0xFF202020);
    osd_draw_text(expected.data(), w, h, 2, 2, text, 0xFFFFFFFF);
    ASSERT_EQ(w, 8 + 16 * (i32)strlen(text)) << text;
    EXPECT_EQ(memcmp(pixels, expected.data(), expected.size() * 4), 0) << text;
  }
  static void expect_no_toast() {
    const u32* pixels = nullptr;
    i32 w = 0, h = 0;
    EXPECT_FALSE(osd_get_strip(&pixels, &w, &h));
  }
};

// ---- Input rules ---------------------------------------------------------------------

TEST_F(StateMenu, PadScript) {
  enum Call { kTryOpen, kPad };
  struct Step {
    Call call;
    u32 pad;
    u32 ms;
    bool open;
    int selection;
  } steps[] = {
      {kTryOpen, kMenuPadR, 0, false, 0},
      {kTryOpen, kStatemenuChord, 0, true, 0},  // completed by Select
      {kPad, kStatemenuChord, 0, true, 0},      // still held: nothing new
      {kPad, kMenuPadR, 10, true, 0},
      {kPad, kStatemenuChord, 20, false, 0},  // completed again: closes
      {kTryOpen, kStatemenuChord, 30, false, 0},  // held across the close
      {kTryOpen, kStatemenuChord, 40, false, 0},
      {kTryOpen, 0, 50, false, 0},
      {kTryOpen, kStatemenuChord, 60, true, 0},  // released and pressed again
      {kTryOpen, 0, 60, true, 0},                // already open: nothing
      // Holding Down: at once, after 350 ms, then every 90 ms.
      {kPad, kMenuPadDown, 1000, true, 1},
      {kPad, kMenuPadDown, 1349, true, 1},
      {kPad, kMenuPadDown, 1350, true, 2},
      {kPad, kMenuPadDown, 1439, true, 2},
      {kPad, kMenuPadDown, 1440, true, 3},
      {kPad, kMenuPadDown, 1529, true, 3},
      {kPad, kMenuPadDown, 1530, true, 4},
      {kPad, 0, 1540, true, 4},
      {kPad, kMenuPadUp, 1541, true, 3},             // a new direction moves at once
      {kPad, kMenuPadUp | kMenuPadDown, 1542, true, 4},  // Down wins over Up
      {kPad, 0, 1543, true, 4},
      {kPad, kMenuPadUp, 1544, true, 3},
      {kPad, kMenuPadUp, 1545, true, 3},
      {kPad, 0, 1546, true, 3},
      {kPad, kMenuPadB, 1547, false, 3},  // B closes
  };
  int i = 0;
  for (const Step& s : steps) {
    if (s.call == kTryOpen) statemenu_try_open(s.pad);
    else statemenu_on_pad(s.pad, s.ms);
    EXPECT_EQ(statemenu_is_open(), s.open) << "step " << i;
    EXPECT_EQ(statemenu_selection(), s.selection) << "step " << i;
    i++;
  }
}

TEST_F(StateMenu, SelectionWrapsOverThirteenEntries) {
  open();
  statemenu_on_key('q', false);
  ASSERT_EQ(statemenu_selection(), kQuickSlot);
  press(kMenuPadDown);
  EXPECT_EQ(statemenu_selection(), 0);
  press(kMenuPadUp);
  EXPECT_EQ(statemenu_selection(), kQuickSlot);
}

TEST_F(StateMenu, AWithDownOnlyLoads) {
  open();
  statemenu_on_pad(kMenuPadA | kMenuPadDown, 0);
  EXPECT_EQ(statemenu_selection(), 0);
  EXPECT_STREQ(statemenu_status(), "SLOT 01 IS EMPTY");
  // Keeping the direction held afterwards is a new direction: it moves.
  statemenu_on_pad(kMenuPadA | kMenuPadDown, 5);
  EXPECT_EQ(statemenu_selection(), 1);
  EXPECT_STREQ(statemenu_status(), "");
}

TEST_F(StateMenu, Keys) {
  struct Case {
    u32 key;
    int selection;
  } cases[] = {{'1', 0}, {'9', 8}, {'0', 9}, {'-', 10}, {'=', 11}, {'q', 12}, {'5', 4}, {'a', 4}, {'Q', 4}};
  open();
  for (const Case& c : cases) {
    statemenu_on_key(c.key, false);
    EXPECT_EQ(statemenu_selection(), c.selection) << (char)c.key;
  }
  statemenu_on_key('2', true);  // repeats are ignored
  EXPECT_EQ(statemenu_selection(), 4);
  statemenu_on_key(27, true);
  EXPECT_TRUE(statemenu_is_open());
  statemenu_on_key(27, false);
  EXPECT_FALSE(statemenu_is_open());
  statemenu_on_key('1', false);  // closed: ignored
  EXPECT_EQ(statemenu_selection(), 4);
  open();
  statemenu_on_key(8, false);
  EXPECT_FALSE(statemenu_is_open());
}

TEST_F(StateMenu, ButtonsHeldAtCloseWaitForTheirRelease) {
  open();
  statemenu_on_pad(kMenuPadX | kMenuPadA, 0);  // held (saving; what it does is not the point)
  statemenu_on_pad(kMenuPadX | kMenuPadA | kMenuPadB, 0);
  ASSERT_FALSE(statemenu_is_open());
  EXPECT_EQ(statemenu_filter_held_buttons(kMenuPadX | kMenuPadA | kMenuPadB), 0u);
  EXPECT_EQ(statemenu_filter_held_buttons(kMenuPadX | kMenuPadUp), kMenuPadUp);  // pressed later: passes
  EXPECT_EQ(statemenu_filter_held_buttons(kMenuPadX | kMenuPadA), kMenuPadA);    // A was released once
  EXPECT_EQ(statemenu_filter_held_buttons(kMenuPadX), 0u);
  EXPECT_EQ(statemenu_filter_held_buttons(0), 0u);
  EXPECT_EQ(statemenu_filter_held_buttons(kMenuPadX | kMenuPadB), kMenuPadX | kMenuPadB);
}

// ---- Actions -------------------------------------------------------------------------

TEST_F(StateMenu, EmptySlotSaveAndLoad) {
  open();
  statemenu_on_key('5', false);
  press(kMenuPadA);
  EXPECT_STREQ(statemenu_status(), "SLOT 05 IS EMPTY");
  expect_toast("Slot 5 empty");
  write_file("saves/save4.sav", "");  // an empty file is no state either
  press(kMenuPadA);
  EXPECT_STREQ(statemenu_status(), "SLOT 05 IS EMPTY");

  statemenu_on_key('1', false);
  EXPECT_STREQ(statemenu_status(), "");
  press(kMenuPadX);
  EXPECT_STREQ(statemenu_status(), "SAVED SLOT 01");
  expect_toast("Slot 1 saved");
  EXPECT_GT(file_text("saves/save0.sav").size(), 1000u);
  EXPECT_TRUE(statemenu_is_open());
  press(kMenuPadA);
  EXPECT_FALSE(statemenu_is_open());
  EXPECT_STREQ(statemenu_status(), "");
  expect_toast("Slot 1 loaded");
}

// A save, a load and an empty slot from the browser print the very lines the
// keys' savestate_slot_do prints for the same slot.
TEST_F(StateMenu, SavesAndLoadsPrintTheKeysLines) {
  auto printed = [](const std::function<void()>& act) {
    ::testing::internal::CaptureStdout();
    act();
    return ::testing::internal::GetCapturedStdout();
  };
  savestate_make_dirs();
  const std::string keys_empty = printed([] { savestate_slot_do(0, 2); });
  const std::string keys_save = printed([] { savestate_slot_do(kSlotOpSave, 2); });
  const std::string keys_load = printed([] { savestate_slot_do(0, 2); });
  ASSERT_EQ(keys_save, "*** Saving slot 03: saves/save2.sav\n");
  ASSERT_EQ(remove("saves/save2.sav"), 0);
  remove("saves/save2.sav.thumb");

  open();
  statemenu_on_key('3', false);
  EXPECT_EQ(printed([] { press(kMenuPadA); }), keys_empty);
  EXPECT_EQ(printed([] { press(kMenuPadX); }), keys_save);
  EXPECT_EQ(printed([] { press(kMenuPadA); }), keys_load);
  EXPECT_FALSE(statemenu_is_open());
}

TEST_F(StateMenu, FailuresKeepThePanelOpen) {
  open();
  savestate_make_dirs();
  write_file("saves/save0.sav", "not a state image");
  press(kMenuPadA);
  EXPECT_TRUE(statemenu_is_open());
  EXPECT_STREQ(statemenu_status(), "LOAD FAILED: SLOT 01");
  expect_no_toast();

  // A saves "folder" that is a file: nothing can be written under it.
  ASSERT_EQ(remove("saves/save0.sav"), 0);
  ASSERT_EQ(rmdir("saves"), 0);
  write_file("saves", "x");
  press(kMenuPadX);
  EXPECT_TRUE(statemenu_is_open());
  EXPECT_STREQ(statemenu_status(), "SAVE FAILED: SLOT 01");
  expect_no_toast();
  statemenu_on_key('q', false);
  press(kMenuPadX);
  EXPECT_STREQ(statemenu_status(), "QUICK SAVE FAILED");
}

TEST_F(StateMenu, QuickSlotTexts) {
  open();
  statemenu_on_key('q', false);
  press(kMenuPadA);
  EXPECT_STREQ(statemenu_status(), "QUICK SLOT IS EMPTY");
  expect_toast("Quick slot is empty");
  press(kMenuPadX);
  EXPECT_STREQ(statemenu_status(), "QUICK STATE SAVED");
  expect_toast("Quick state saved");
  EXPECT_TRUE(exists("saves/savequick.sav"));
  press(kMenuPadA);
  EXPECT_FALSE(statemenu_is_open());
  expect_toast("Quick state loaded");

  open();
  write_file("saves/savequick.sav", "damaged");
  press(kMenuPadA);
  EXPECT_STREQ(statemenu_status(), "QUICK LOAD FAILED");
}

// ---- Thumbnails ----------------------------------------------------------------------

std::vector<u32> test_picture(i32 w, i32 h) {
  std::vector<u32> p((size_t)w * h);
  for (i32 y = 0; y < h; y++)
    for (i32 x = 0; x < w; x++) p[(size_t)y * w + x] = (u32)(y << 12 | x);  // alpha 0
  return p;
}

void expect_thumbnail_of(const std::string& slot_path, const std::vector<u32>& picture, i32 w, i32 h) {
  std::string bytes = file_text(slot_path + ".thumb");
  ASSERT_EQ(bytes.size(), kThumbFileSize);
  auto thumb = std::make_unique<SlotThumbnail>();
  ASSERT_TRUE(slot_thumbnail_read(slot_path.c_str(), thumb.get()));
  int wrong = 0;
  for (u32 i = 0; i < kThumbHeight; i++)
    for (u32 j = 0; j < kThumbWidth; j++)
      wrong += thumb->pixels[i * kThumbWidth + j] !=
               (picture[(size_t)(h * i / kThumbHeight) * w + w * j / kThumbWidth] | 0xFF000000u);
  EXPECT_EQ(wrong, 0);
}

TEST_F(StateMenu, SaveWritesThePendingThumbnail) {
  std::vector<u32> before = test_picture(256, 224), later = test_picture(300, 200);
  for (u32& p : later) p ^= 0x00ABCDEF;
  statemenu_capture_thumbnail(nullptr, 256, 224);  // ignored
  statemenu_capture_thumbnail(before.data(), 0, 224);
  press(kMenuPadX);  // closed: nothing happens
  EXPECT_FALSE(exists("saves"));

  statemenu_capture_thumbnail(before.data(), 256, 224);
  open();
  statemenu_capture_thumbnail(later.data(), 300, 200);  // frozen while open
  press(kMenuPadX);
  ASSERT_STREQ(statemenu_status(), "SAVED SLOT 01");
  expect_thumbnail_of("saves/save0.sav", before, 256, 224);

  // Without any picture a save writes no thumbnail.
  statemenu_reset();
  open();
  statemenu_on_key('2', false);
  press(kMenuPadX);
  ASSERT_STREQ(statemenu_status(), "SAVED SLOT 02");
  EXPECT_FALSE(exists("saves/save1.sav.thumb"));
}

std::vector<u32> g_captured;
i32 g_captured_w, g_captured_h;
int g_capture_calls;
int capture(u32* pixels, i32 capacity, i32* w, i32* h) {
  g_capture_calls++;
  EXPECT_EQ(capacity, kStatemenuCapturePixels);
  for (size_t i = 0; i < g_captured.size() && i < (size_t)capacity; i++) pixels[i] = g_captured[i];
  *w = g_captured_w;
  *h = g_captured_h;
  return 1;
}

TEST_F(StateMenu, SaveTakesTheCallbacksPictureWhenItFits) {
  std::vector<u32> pending = test_picture(256, 224);
  statemenu_capture_thumbnail(pending.data(), 256, 224);
  statemenu_set_capture_callback(capture);
  g_capture_calls = 0;
  g_captured = test_picture(384, 224);
  for (u32& p : g_captured) p ^= 0x00550000;
  g_captured_w = 384;
  g_captured_h = 224;
  open();
  press(kMenuPadX);
  EXPECT_EQ(g_capture_calls, 1);
  expect_thumbnail_of("saves/save0.sav", g_captured, 384, 224);

  // A capture that fails (a size past the buffer, no picture) gives its
  // save no thumbnail: the last save's picture is not this state's.
  const struct {
    char key;
    i32 w, h;
    const char* slot;
  } failing[] = {{'2', 1024, 257, "saves/save1.sav"}, {'3', 0, 224, "saves/save2.sav"}};
  for (const auto& f : failing) {
    g_captured_w = f.w;
    g_captured_h = f.h;
    statemenu_on_key(f.key, false);
    press(kMenuPadX);
    EXPECT_TRUE(exists(f.slot));
    EXPECT_FALSE(exists(std::string(f.slot) + ".thumb")) << f.slot;
  }
  // A picture that fills the buffer exactly is used.
  g_captured = test_picture(1024, 256);
  g_captured_w = 1024;
  g_captured_h = 256;
  statemenu_on_key('5', false);
  press(kMenuPadX);
  expect_thumbnail_of("saves/save4.sav", g_captured, 1024, 256);
}

// ---- Panel ---------------------------------------------------------------------------

class StateMenuPanel : public StateMenu {
 protected:
  void SetUp() override {
    StateMenu::SetUp();
    const char* tz = getenv("TZ");
    saved_tz_ = tz ? tz : "";
    had_tz_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (had_tz_) setenv("TZ", saved_tz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    StateMenu::TearDown();
  }
  void grab() {
    i32 w = 0, h = 0;
    ASSERT_TRUE(statemenu_get_panel(&panel_, &w, &h));
    ASSERT_EQ(w, 512);
    ASSERT_EQ(h, 448);
  }
  u32 at(i32 x, i32 y) const { return panel_[(size_t)y * 512 + x]; }
  // How many pixels around (x, y) differ from text in colour over the
  // background bg.
  int wrong_pixels(i32 x, i32 y, const char* text, u32 colour, u32 bg) const {
    const i32 w = 8 * (i32)strlen(text) + 2, h = 10;
    std::vector<u32> expected((size_t)w * h, bg);
    gfx_draw_text(expected.data(), w, h, 1, 1, text, colour, 1);
    int wrong = 0;
    for (i32 yy = 0; yy < h; yy++)
      for (i32 xx = 0; xx < w; xx++) wrong += at(x - 1 + xx, y - 1 + yy) != expected[(size_t)yy * w + xx];
    return wrong;
  }
  // The panel around (x, y) shows text in colour over the background bg.
  void expect_text(i32 x, i32 y, const char* text, u32 colour, u32 bg) {
    EXPECT_EQ(wrong_pixels(x, y, text, colour, bg), 0) << "\"" << text << "\" at " << x << "," << y;
  }

  const u32* panel_ = nullptr;

 private:
  std::string saved_tz_;
  bool had_tz_ = false;
};

TEST_F(StateMenuPanel, LayoutOfTheRows) {
  constexpr u32 kAccent = 0xFFFFD24D;
  // Slot 0 saved with a picture and a known date; slot 1 missing.
  std::vector<u32> picture = test_picture(256, 224);
  statemenu_capture_thumbnail(picture.data(), 256, 224);
  open();
  press(kMenuPadX);
  struct utimbuf times = {1700000000, 1700000000};  // 2023-11-14 22:13:20 UTC
  ASSERT_EQ(utime("saves/save0.sav", &times), 0);
  statemenu_reset();
  open();
  grab();

  EXPECT_EQ(at(0, 45), 0xFF0F1118u);  // background
  EXPECT_EQ(at(5, 5), 0xFF171B25u);   // header band
  EXPECT_EQ(at(5, 40), 0xFF0F1118u);
  EXPECT_EQ(at(5, 400), 0xFF171B25u);  // footer band
  expect_text(20, 42, "01-03 / 13", 0xFF7F8796, 0xFF0F1118);
  expect_text(384, 16, "SELECT+R MENU", 0xFFB8BDC8, 0xFF171B25);

  // Row 0 (top 52): selected, accent outline, its thumbnail and date.
  EXPECT_EQ(at(20, 52), kAccent);
  EXPECT_EQ(at(491, 157), kAccent);
  EXPECT_EQ(at(21, 53), 0xFF2B2830u);
  expect_text(32, 66, "SLOT 01", kAccent, 0xFF2B2830);
  expect_text(242, 94, "2023-11-14 22:13", 0xFFFFFFFF, 0xFF2B2830);
  expect_text(420, 136, "SELECT", kAccent, 0xFF2B2830);
  EXPECT_EQ(at(108, 55), 0xFF3A4352u);  // the picture's outline
  for (i32 r : {1, 50, 98})
    for (i32 c : {1, 60, 114})
      EXPECT_EQ(at(108 + c, 55 + r), picture[(size_t)(224 * (r * 112 / 100) / 112) * 256 + 256 * (c * 128 / 116) / 128] |
                                         0xFF000000u)
          << c << "," << r;

  // Row 1 (top 164): slot 1, never saved.
  EXPECT_EQ(at(20, 164), 0xFF303746u);
  EXPECT_EQ(at(21, 165), 0xFF191D27u);
  expect_text(32, 178, "SLOT 02", 0xFFE2E5EB, 0xFF191D27);
  EXPECT_EQ(at(108, 167), 0xFF3A4352u);
  EXPECT_EQ(at(110, 169), 0xFF242A35u);
  expect_text(142, 210, "NEW", 0xFF707887, 0xFF242A35);
  expect_text(242, 206, "NEW SLOT", 0xFFB2B8C2, 0xFF191D27);
  EXPECT_EQ(at(420, 248), 0xFF191D27u);  // no "SELECT"

  // Footer: key caps and the keyboard help; no status line.
  EXPECT_EQ(at(29, 398), 0xFF6BE06Bu);  // top of the "A" cap's ring
  EXPECT_EQ(at(29, 400), 0xFF171B25u);
  expect_text(44, 402, "LOAD", 0xFFE2E5EB, 0xFF171B25);
  expect_text(20, 422, "KEYS: ARROWS SLOT  X LOAD  S SAVE  ESC BACK  Q QUICK", 0xFFB8BDC8, 0xFF171B25);
  for (i32 x = 20; x < 200; x++) ASSERT_EQ(at(x, 438), 0xFF171B25u) << x;
}

// A save made with the panel open shows its picture in the slot's row at
// once, without closing and opening the panel.
TEST_F(StateMenuPanel, ASaveShowsItsThumbnailInItsRowAtOnce) {
  std::vector<u32> picture = test_picture(256, 224);
  statemenu_capture_thumbnail(picture.data(), 256, 224);
  open();
  grab();
  expect_text(142, 98, "NEW", 0xFF707887, 0xFF242A35);
  press(kMenuPadX);
  ASSERT_STREQ(statemenu_status(), "SAVED SLOT 01");
  grab();
  for (i32 r : {1, 50, 98})
    for (i32 c : {1, 60, 114})
      EXPECT_EQ(at(108 + c, 55 + r), picture[(size_t)(224 * (r * 112 / 100) / 112) * 256 + 256 * (c * 128 / 116) / 128] |
                                         0xFF000000u)
          << c << "," << r;
}

TEST_F(StateMenuPanel, TheSelectionScrollsAndTheStatusShows) {
  // Slot 1 saved but without a thumbnail: "SAVED" in the picture area.
  open();
  statemenu_on_key('2', false);
  press(kMenuPadX);
  ASSERT_FALSE(exists("saves/save1.sav.thumb"));
  statemenu_reset();
  open();
  statemenu_on_key('=', false);  // slot 11: rows 10, 11, 12
  grab();
  expect_text(20, 42, "11-13 / 13", 0xFF7F8796, 0xFF0F1118);
  expect_text(32, 178, "SLOT 12", 0xFFFFD24D, 0xFF2B2830);
  expect_text(32, 290, "QUICK", 0xFFE2E5EB, 0xFF191D27);
  statemenu_on_key('q', false);  // the last entry keeps the same three rows, itself at the bottom
  grab();
  expect_text(20, 42, "11-13 / 13", 0xFF7F8796, 0xFF0F1118);
  expect_text(32, 290, "QUICK", 0xFFFFD24D, 0xFF2B2830);

  statemenu_on_key('2', false);  // slot 1 in the middle row
  press(kMenuPadA);                  // a saved state loads and closes the panel
  open();
  statemenu_on_key('5', false);
  press(kMenuPadA);
  grab();
  expect_text(20, 436, "SLOT 05 IS EMPTY", 0xFFFFD24D, 0xFF171B25);
  statemenu_on_key('2', false);
  grab();
  expect_text(32, 178, "SLOT 02", 0xFFFFD24D, 0xFF2B2830);
  expect_text(142, 210, "SAVED", 0xFF9AA3B2, 0xFF242A35);
  statemenu_close();
  const u32* pixels = reinterpret_cast<const u32*>(1);
  i32 w = 1, h = 1;
  EXPECT_FALSE(statemenu_get_panel(&pixels, &w, &h));
  EXPECT_EQ(pixels, nullptr);
  EXPECT_EQ(w + h, 0);
}

// A slot whose file stands but cannot be reached is not empty: its row reads
// as saved, like a damaged slot's, and loading it fails with the reason the
// slot load gives, keeping the panel open. Each case runs in a child, so
// that the folder without search permission is tried as an unprivileged
// user (root searches anything).
TEST_F(StateMenuPanel, AnUnreachableSlotIsNotShownAsEmpty) {
  savestate_make_dirs();
  ASSERT_TRUE(savestate_slot_do(kSlotOpSave, 1));
  const std::string state = file_text("saves/save1.sav");
  const std::vector<UnreachableSlot> cases = unreachable_slots();
  ASSERT_EQ(chmod(".", 0755), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    TempDir streams;
    ChildRun run = run_here_unprivileged(streams.path(), [&] {
      statemenu_reset();
      statemenu_try_open(kStatemenuChord);
      grab();
      // Row 0, selected: the picture area's word and the date.
      printf("picture: %s\n", wrong_pixels(142, 98, "SAVED", 0xFF9AA3B2, 0xFF242A35) == 0 ? "SAVED"
                              : wrong_pixels(142, 98, "NEW", 0xFF707887, 0xFF242A35) == 0 ? "NEW"
                                                                                          : "?");
      printf("new slot: %d\n", wrong_pixels(242, 94, "NEW SLOT", 0xFFFFFFFF, 0xFF2B2830) == 0);
      press(kMenuPadA);
      const u32* strip = nullptr;
      i32 w = 0, h = 0;
      printf("status: %s, open %d, toast %d\n", statemenu_status(), statemenu_is_open(),
             osd_get_strip(&strip, &w, &h));
      return 0;
    });
    c.undo();
    EXPECT_EQ(run.exit_code(), 0) << run.out;
    EXPECT_NE(run.out.find("picture: SAVED\nnew slot: 0\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(std::string("*** Loading slot 01 failed: saves/save0.sav: ") + c.reason + "\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("status: LOAD FAILED: SLOT 01, open 1, toast 0\n"), std::string::npos) << run.out;
    EXPECT_EQ(file_text("saves/save1.sav"), state);
  }
}

}  // namespace
