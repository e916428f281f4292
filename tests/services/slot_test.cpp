/*
 * Checks how save slots are named on disk and how the thumbnail file beside each slot is written,
 * read back and rejected when malformed. The path tests compare strings only, first from explicit
 * arguments and then through the title information in g_game_info. The thumbnail and folder tests
 * use relative names inside the InTempWorkDir fixture, and they inspect the raw bytes as well as
 * the returned results.
 */
#include "services/slot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "runtime/runtime.h"
#include "support/file_helpers.h"
#include "support/hostile_names.h"
#include "support/publish_check.h"
#include "support/work_dir.h"

namespace {

// A non-empty prefix is followed directly by the slot number, or by "quick" for slot 12, and the
// game id is ignored. A null or empty prefix gives "save" plus the number, or plain "quick", with
// the game id and an underscore in front when there is one.
TEST(SlotPath, NameTable) {
  struct Case {
    int slot;
    const char* prefix;
    const char* game_id;
    const char* name;
  } cases[] = {
      {0, "save", "duskmere", "saves/save0.sav"},
      {3, "save", "duskmere", "saves/save3.sav"},
      {11, "save", nullptr, "saves/save11.sav"},
      {12, "save", "duskmere", "saves/savequick.sav"},
      {13, "save", nullptr, "saves/save13.sav"},  // key commands reach 19
      {19, "save", nullptr, "saves/save19.sav"},
      {3, nullptr, "duskmere", "saves/duskmere_save3.sav"},
      {12, "", "duskmere", "saves/duskmere_quick.sav"},
      {3, nullptr, nullptr, "saves/save3.sav"},
      {12, "", "", "saves/quick.sav"},
  };
  for (const Case& c : cases) {
    char name[128];
    savestate_slot_path_for(c.slot, c.prefix, c.game_id, name, sizeof name);
    EXPECT_STREQ(name, c.name) << "slot " << c.slot;
  }
  // Twelve bytes hold the 11 characters of "saves/save3" and the terminator, so the extension is
  // cut and the result still ends in a null.
  char small[12];
  savestate_slot_path_for(3, "save", nullptr, small, sizeof small);
  EXPECT_STREQ(small, "saves/save3");
}

TEST(SlotPath, FollowsTheTitlesHooks) {
  GameInfo info = {};
  info.game_id = "duskmere";
  info.save_prefix = "save";
  // The global points at a local below, so it must be put back before this test returns.
  const GameInfo* before = g_game_info;
  g_game_info = &info;
  char name[128];
  savestate_slot_path(kQuickSlot, name, sizeof name);
  EXPECT_STREQ(name, "saves/savequick.sav");
  info.save_prefix = nullptr;
  savestate_slot_path(3, name, sizeof name);
  EXPECT_STREQ(name, "saves/duskmere_save3.sav");
  g_game_info = before;
}

using SlotThumbnailFile = InTempWorkDir;

TEST_F(SlotThumbnailFile, WriteThenReadBack) {
  auto pixels = std::make_unique<u32[]>(kThumbPixels);
  // The product wraps at 32 bits and the shift leaves 24, so the top byte stays 0xFF: pixel 1 is
  // 0xFF9E3779.
  for (u32 i = 0; i < kThumbPixels; ++i) pixels[i] = 0xFF000000u | i * 2654435761u >> 8;
  ASSERT_TRUE(slot_thumbnail_write("save0.sav", pixels.get()));
  std::string bytes = file_text("save0.sav.thumb");
  ASSERT_EQ(bytes.size(), kThumbFileSize);
  // The magic, then width 128 and height 112, low byte first. The explicit length keeps the
  // embedded nulls.
  EXPECT_EQ(bytes.substr(0, 12), std::string("STHB\x80\0\0\0\x70\0\0\0", 12));
  EXPECT_EQ(bytes.substr(12, 4), std::string("\0\0\0\xFF", 4));  // 0xFF000000, low byte first
  auto thumb = std::make_unique<SlotThumbnail>();
  ASSERT_TRUE(slot_thumbnail_read("save0.sav", thumb.get()));
  EXPECT_TRUE(thumb->valid);
  EXPECT_EQ(memcmp(thumb->pixels, pixels.get(), kThumbPixels * 4), 0);
  EXPECT_FALSE(slot_thumbnail_write("missing/save0.sav", pixels.get()));
}

// A thumbnail is published whole beside its slot file: a FIFO or a link at
// its name is replaced, never waited on or written through, and a failed
// write leaves the previous thumbnail.
TEST_F(SlotThumbnailFile, PublishedWholeOverWhateverStandsThere) {
  auto pixels = std::make_unique<u32[]>(kThumbPixels);
  expect_hostile_name_handled("save0.sav.thumb", AtTheName::replaced,
                              [&] { return slot_thumbnail_write("save0.sav", pixels.get()); });
  ASSERT_TRUE(slot_thumbnail_write("save0.sav", pixels.get()));
  // Had the blocked write gone through, the first pixel's bytes would read 56 34 12 FF instead of
  // zeros.
  pixels[0] = 0xFF123456;
  {
    NoTemporaryFiles blocked;
    EXPECT_FALSE(slot_thumbnail_write("save0.sav", pixels.get()));
  }
  EXPECT_EQ(file_text("save0.sav.thumb").substr(12, 4), std::string("\0\0\0\0", 4));
}

TEST_F(SlotThumbnailFile, ValidityRules) {
  auto pixels = std::make_unique<u32[]>(kThumbPixels);
  ASSERT_TRUE(slot_thumbnail_write("good.sav", pixels.get()));
  std::string good = file_text("good.sav.thumb");
  // The wrong-dimension cases keep the full file size, so only a check of the header fields can
  // reject them.
  struct Case {
    const char* what;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"exact", good, true},
      {"height 111", good.substr(0, 8) + std::string("\x6F\0\0\0", 4) + good.substr(12), false},
      {"width 127", good.substr(0, 4) + std::string("\x7F\0\0\0", 4) + good.substr(8), false},
      {"magic", "STHC" + good.substr(4), false},
      {"one pixel byte short", good.substr(0, good.size() - 1), false},
      {"header only", good.substr(0, 12), false},
      {"empty", "", false},
  };
  auto thumb = std::make_unique<SlotThumbnail>();
  for (const Case& c : cases) {
    write_file("case.sav.thumb", c.bytes);
    // Starts as the opposite of the expected value, so a read that leaves the flag untouched
    // fails.
    thumb->valid = !c.valid;
    EXPECT_EQ(slot_thumbnail_read("case.sav", thumb.get()), c.valid) << c.what;
    EXPECT_EQ(thumb->valid, c.valid) << c.what;
  }
  EXPECT_FALSE(slot_thumbnail_read("nothing.sav", thumb.get()));
}

using SaveDirs = InTempWorkDir;

TEST_F(SaveDirs, MakeDirsIsRepeatable) {
  savestate_make_dirs();
  savestate_make_dirs();
  EXPECT_TRUE(exists("saves"));
}

}  // namespace
