// The page table: the platforms' page lists against the table, the
// visibility tests, the tile arithmetic of the save and Transfer Pak pages,
// and every listed page drawn over plain and randomly flagged launchers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lumenkit/page_controllers.h"
#include "lumenkit/page_table.h"
#include "lumenkit/lumenkit_files.h"
#include "support/imgui_harness.h"

namespace {

TEST(PageTable, Visibility) {
  std::unique_ptr<LmkLauncher> l = make_test_launcher();
  for (LmkPageVisibleFn visible : {lmk_page_identity_visible, lmk_page_save_visible, lmk_page_tpak_visible,
                                    lmk_page_input_visible, lmk_page_system_visible, lmk_page_solar_visible})
    EXPECT_FALSE(visible(l.get())) << "a zeroed launcher shows none of them";

  l->identity_page = 1;
  l->solar_sensor = 1;
  EXPECT_TRUE(lmk_page_identity_visible(l.get()));
  EXPECT_TRUE(lmk_page_solar_visible(l.get()));

  LmkPlatform platform = make_test_platform("snes");
  l->platform = &platform;
  platform.save_kind = 1;
  EXPECT_FALSE(lmk_page_save_visible(l.get()));
  l->save_import_offered = 1;
  EXPECT_TRUE(lmk_page_save_visible(l.get()));
  platform.save_kind = 0;
  EXPECT_FALSE(lmk_page_save_visible(l.get()));
  l->save_import_offered = 0;
  platform.save_kind = 2;
  EXPECT_TRUE(lmk_page_save_visible(l.get()));

  // Transfer Pak page: separate pak pages and a pak on a counted port.
  l->players_wanted = 2;
  l->port_limit = 4;
  l->settings.pak_state[2] = 1;
  l->pak_pages_separate = 1;
  EXPECT_FALSE(lmk_page_tpak_visible(l.get())) << "port 3 is not counted for two players";
  l->settings.pak_state[1] = 1;
  EXPECT_TRUE(lmk_page_tpak_visible(l.get()));
  l->pak_pages_separate = 0;
  EXPECT_FALSE(lmk_page_tpak_visible(l.get()));

  l->bios_required = 1;
  EXPECT_TRUE(lmk_page_system_visible(l.get()));
  l->bios.built_in = 1;
  EXPECT_FALSE(lmk_page_system_visible(l.get()));

  platform.id = "psx";
  l->players_wanted = 4;
  EXPECT_TRUE(lmk_page_input_visible(l.get())) << "the multitap row";
}

TEST(PageTable, SaveTiles) {
  struct Case {
    float width, gap;
    int tiles;
    float tile;
    int per_row;
  } cases[] = {
      {250, 6, 1, 250, 1}, {700, 6, 3, 300, 2}, {1000, 6, 3, 300, 3}, {250, 6, 2, 250, 1}, {299, 6, 1, 299, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " " + std::to_string(c.tiles));
    const LmkTileLayout layout = lmk_save_tile_layout(c.width, c.gap, c.tiles);
    EXPECT_FLOAT_EQ(layout.width, c.tile);
    EXPECT_EQ(layout.per_row, c.per_row);
  }
  LmkPlatform p{};
  for (int slots : {0, 3, -1, 2}) {
    p.memcard_slots = slots;
    EXPECT_EQ(lmk_save_card_slots(&p), 2) << slots;
  }
  p.memcard_slots = 1;
  EXPECT_EQ(lmk_save_card_slots(&p), 1);
  EXPECT_EQ(lmk_save_card_slots(nullptr), 2);
}

TEST(PageTable, TransferPakTiles) {
  struct Case {
    float width, gap;
    int count;
    float tile;
    int columns;
  } cases[] = {
      {900, 12, 1, 900, 1}, {900, 12, 2, 444, 2}, {900, 12, 4, 444, 2}, {200, 12, 3, 200, 1}, {0.5f, 12, 1, 0.5f, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " " + std::to_string(c.count));
    const LmkTileLayout layout = lmk_tpak_tile_layout(c.width, c.gap, c.count);
    EXPECT_FLOAT_EQ(layout.width, c.tile);
    EXPECT_EQ(layout.per_row, c.columns);
  }
}

TEST(PageTable, TransferPakPageShowsOnlyPortsWithAPak) {
  std::unique_ptr<LmkLauncher> l = make_test_launcher();
  LmkPlatform platform = make_test_platform("n64");
  l->platform = &platform;
  l->players_wanted = 2;
  l->port_limit = 4;
  l->pak_pages_separate = 1;
  ImguiHarness ui(900, 2000);
  auto draw = [&] { lmk_page_tpak(l.get(), &test_page_style()); };
  ui.frames(4, draw);
  EXPECT_FALSE(ui.has("Insert cartridge...")) << "no pak: nothing is drawn";

  l->settings.pak_state[0] = -1;
  l->settings.pak_state[1] = 1;
  ui.frames(4, draw);
  int ports[4];
  ASSERT_EQ(lmk_tpak_ports(l.get(), ports), 1);
  EXPECT_EQ(ports[0], 1);
  EXPECT_TRUE(ui.has("Insert cartridge..."));
  const RecordedItem* tile = nullptr;
  for (const RecordedItem& item : ui.items()) {
    EXPECT_EQ(item.label.rfind("page/pk0_", 0), std::string::npos) << "port 1 has no pak";
    if (item.label.rfind("page/pk1_", 0) == 0) tile = &item;
  }
  ASSERT_NE(tile, nullptr);
  EXPECT_FLOAT_EQ(tile->rect.GetWidth(), 900 - 2 * ImGui::GetStyle().WindowPadding.x) << "one tile, full width";
}

TEST(PageTable, FixedHeightBlocks) {
  std::unique_ptr<LmkLauncher> l = make_test_launcher();
  EXPECT_TRUE(lmk_page_video_fixed(l.get()));
  EXPECT_TRUE(lmk_page_audio_fixed(l.get()));
  lmk_fixed_height_settings = false;
  EXPECT_FALSE(lmk_page_video_fixed(l.get()));
  EXPECT_FALSE(lmk_page_audio_fixed(l.get()));
  lmk_fixed_height_settings = true;

  for (u8 LmkLauncher::*flag : {&LmkLauncher::shaders_supported, &LmkLauncher::vsync_row_offered,
                                &LmkLauncher::rewind_offered, &LmkLauncher::hd_textures_offered}) {
    std::unique_ptr<LmkLauncher> one = make_test_launcher();
    one.get()->*flag = 1;
    EXPECT_FALSE(lmk_page_video_fixed(one.get()));
    EXPECT_TRUE(lmk_page_audio_fixed(one.get()));
  }
  l->aspect_mask = 2;
  EXPECT_FALSE(lmk_page_video_fixed(l.get()));
  l->audio_device_count = 1;
  EXPECT_FALSE(lmk_page_audio_fixed(l.get()));
}

TEST(PageTable, IdentityPageEditsTheOnlineName) {
  std::unique_ptr<LmkLauncher> l = make_test_launcher();
  const char* note = "Shown to other players.";
  l->identity_page = 1;
  l->identity_page_data = const_cast<char*>(note);
  ImguiHarness ui;
  auto draw = [&] { lmk_page_identity(l.get(), &test_page_style()); };
  ui.frames(3, draw);
  EXPECT_TRUE(ui.shows(note));
  ASSERT_TRUE(ui.type_into("##identity_name", "Rika", draw));
  EXPECT_STREQ(l->settings.player_name, "Rika");
}

TEST(PageTable, SavePageTiles) {
  struct Case {
    int slots;
    u8 quick_mods;
    int tiles;
  } cases[] = {{0, 0, 2}, {3, 0, 2}, {1, 0, 1}, {2, 1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.slots) + (c.quick_mods ? " + quick mods" : ""));
    LmkFilesRig files;
    std::unique_ptr<LmkLauncher> l = make_test_launcher();
    LmkPlatform platform = make_test_platform("psx");
    platform.save_kind = 2;
    platform.memcard_slots = c.slots;
    l->platform = &platform;
    l->quick_mods_tile = c.quick_mods;
    ImguiHarness ui(700, 2000);
    ui.frames(3, [&] { lmk_page_save(l.get(), &test_page_style()); });
    int tiles = 0;
    for (const RecordedItem& item : ui.items())
      tiles += item.label.rfind("page/mcc", 0) == 0 && item.label.find("/mcp") == std::string::npos;
    EXPECT_EQ(tiles, c.tiles);
  }
  EXPECT_FALSE(lmk_save_tile_stretch);
}

}  // namespace
