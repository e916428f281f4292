// The page table: the platforms' page lists against the table, the
// visibility tests, the tile arithmetic of the save and Transfer Pak pages,
// and every listed page drawn over plain and randomly flagged launchers.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl3.h>

#include <cstring>
#include <random>
#include <set>
#include <string>

#include "lumenkit/page_controllers.h"
#include "lumenkit/page_table.h"
#include "lumenkit/lumenkit_files.h"
#include "support/imgui_harness.h"

namespace {

// Checks the table and the platform lists against each other. A page has one group, so the group
// comparison also catches an id listed under two groups, while the set catches one repeated inside
// a group.
TEST(PageTable, EveryListedIdIsInTheTableWithItsGroupOnce) {
  std::set<std::string> ids;
  for (const LmkPage& page : lmk_page_table) {
    // insert reports false in second when the id was already there.
    EXPECT_TRUE(ids.insert(page.id).second) << "duplicate id " << page.id;
    EXPECT_NE(page.draw, nullptr) << page.id;
  }
  std::set<std::string> platforms;
  for (const LmkPlatform& p : lmk_platforms) {
    SCOPED_TRACE(p.id);
    EXPECT_TRUE(platforms.insert(p.id).second);
    for (int group = 0; group < 3; group++) {
      std::set<std::string> listed;
      ASSERT_NE(p.pages[group], nullptr);
      // Each list ends with a null pointer, so a list without one would be read past its end.
      for (const char* const* id = p.pages[group]; *id; id++) {
        const LmkPage* page = lmk_page_find(*id);
        // Has to stop the test, because the page is dereferenced on the next line.
        ASSERT_NE(page, nullptr) << *id;
        EXPECT_EQ(page->group, group) << *id;
        EXPECT_TRUE(listed.insert(*id).second) << "listed twice: " << *id;
      }
    }
  }
  // Pins the number of platforms; adding or removing one means changing this count.
  EXPECT_EQ(platforms.size(), 11u);
  EXPECT_EQ(lmk_platform_find("psx")->save_kind, 2);
  EXPECT_EQ(lmk_platform_find("nds")->memcard_slots, 0);
  EXPECT_EQ(lmk_platform_find("xbox"), nullptr);
}

// Builds up one launcher step by step, so each expectation rests on the values set before it. A
// page with a null visible function, such as game, has no condition of its own.
TEST(PageTable, Visibility) {
  std::unique_ptr<LmkLauncher> l = make_test_launcher();
  EXPECT_EQ(lmk_page_find("game")->visible, nullptr);
  EXPECT_EQ(lmk_page_find("solar")->visible, lmk_page_solar_visible);
  for (LmkPageVisibleFn visible : {lmk_page_identity_visible, lmk_page_save_visible, lmk_page_tpak_visible,
                                    lmk_page_input_visible, lmk_page_system_visible, lmk_page_solar_visible})
    EXPECT_FALSE(visible(l.get())) << "a zeroed launcher shows none of them";

  l->identity_page = 1;
  l->solar_sensor = 1;
  EXPECT_TRUE(lmk_page_identity_visible(l.get()));
  EXPECT_TRUE(lmk_page_solar_visible(l.get()));

  // A local platform that the launcher points to, so later changes to save_kind or id take effect
  // without setting the pointer again.
  LmkPlatform platform = make_test_platform("snes");
  l->platform = &platform;
  // Kind 1 needs save_import_offered, kind 0 hides the page even with it, and kind 2 shows the
  // page without it.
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
  // pak_state counts from 0, so index 2 is port 3. With two players wanted only indexes 0 and 1
  // count, although port_limit allows four.
  l->settings.pak_state[2] = 1;
  l->pak_pages_separate = 1;
  EXPECT_FALSE(lmk_page_tpak_visible(l.get())) << "port 3 is not counted for two players";
  l->settings.pak_state[1] = 1;
  EXPECT_TRUE(lmk_page_tpak_visible(l.get()));
  // The pak stays in port 2; dropping the separate pages alone is enough to hide this one.
  l->pak_pages_separate = 0;
  EXPECT_FALSE(lmk_page_tpak_visible(l.get()));

  l->bios_required = 1;
  EXPECT_TRUE(lmk_page_system_visible(l.get()));
  // A built-in BIOS leaves nothing to choose, so the page goes away although a BIOS is still
  // required.
  l->bios.built_in = 1;
  EXPECT_FALSE(lmk_page_system_visible(l.get()));

  platform.id = "psx";
  l->players_wanted = 4;
  EXPECT_TRUE(lmk_page_input_visible(l.get())) << "the multitap row";
}

// Tiles are 300 wide, or as wide as the page when that is less, and as many as fit go on a row. At
// 700 with a gap of 6, two tiles take 606 and a third would need 912, so per_row is 2; at 1000 all
// three fit.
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
  // Any count other than 1 is read as two cards, including zero, a negative number and 3.
  for (int slots : {0, 3, -1, 2}) {
    p.memcard_slots = slots;
    EXPECT_EQ(lmk_save_card_slots(&p), 2) << slots;
  }
  p.memcard_slots = 1;
  EXPECT_EQ(lmk_save_card_slots(&p), 1);
  EXPECT_EQ(lmk_save_card_slots(nullptr), 2);
}

// Unlike save tiles, these stretch to fill the row, with two columns at most. For 900 and a gap of
// 12 each gets (900 - 12) / 2 = 444, and four paks keep that width on two rows. At 200 the halves
// would be only 94, so the layout drops to one column.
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
  // Captures by reference, so changes made to the launcher between frames show up in the next
  // draw.
  auto draw = [&] { lmk_page_tpak(l.get(), &test_page_style()); };
  ui.frames(4, draw);
  EXPECT_FALSE(ui.has("Insert cartridge...")) << "no pak: nothing is drawn";

  // A state of -1 on port 1 must not count as a pak, which leaves port 2 as the only tile.
  l->settings.pak_state[0] = -1;
  l->settings.pak_state[1] = 1;
  ui.frames(4, draw);
  int ports[4];
  // The ports written are zero-based, so the 1 expected below means port 2. The array has room for
  // all four.
  ASSERT_EQ(lmk_tpak_ports(l.get(), ports), 1);
  EXPECT_EQ(ports[0], 1);
  EXPECT_TRUE(ui.has("Insert cartridge..."));
  const RecordedItem* tile = nullptr;
  for (const RecordedItem& item : ui.items()) {
    // rfind with position 0 can match only at the start of the label, which makes it a prefix
    // test.
    EXPECT_EQ(item.label.rfind("page/pk0_", 0), std::string::npos) << "port 1 has no pak";
    if (item.label.rfind("page/pk1_", 0) == 0) tile = &item;
  }
  // Stops here if no tile was found, as the width check dereferences the pointer.
  ASSERT_NE(tile, nullptr);
  // A single tile takes all the room between the left and right window padding, as in the one-pak
  // case of the tile arithmetic.
  EXPECT_FLOAT_EQ(tile->rect.GetWidth(), 900 - 2 * ImGui::GetStyle().WindowPadding.x) << "one tile, full width";
}

// A block keeps its fixed height only while the global setting is on and no optional row is
// offered. The video and audio blocks are judged separately.
TEST(PageTable, FixedHeightBlocks) {
  std::unique_ptr<LmkLauncher> l = make_test_launcher();
  EXPECT_TRUE(lmk_page_video_fixed(l.get()));
  EXPECT_TRUE(lmk_page_audio_fixed(l.get()));
  // A global shared with the other tests, so it is set back to true before the rest of the checks,
  // which depend on it.
  lmk_fixed_height_settings = false;
  EXPECT_FALSE(lmk_page_video_fixed(l.get()));
  EXPECT_FALSE(lmk_page_audio_fixed(l.get()));
  lmk_fixed_height_settings = true;

  for (u8 LmkLauncher::*flag : {&LmkLauncher::shaders_supported, &LmkLauncher::vsync_row_offered,
                                &LmkLauncher::rewind_offered, &LmkLauncher::hd_textures_offered}) {
    // Each flag gets its own launcher, so it must break the video block alone, and must leave the
    // audio block fixed.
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
  // The field is a non-const pointer to text that the caller keeps; the literal outlives the
  // frames drawn below.
  l->identity_page_data = const_cast<char*>(note);
  ImguiHarness ui;
  auto draw = [&] { lmk_page_identity(l.get(), &test_page_style()); };
  ui.frames(3, draw);
  EXPECT_TRUE(ui.shows(note));
  // The typed name lands in the settings straight from the edit field, with no separate save step.
  ASSERT_TRUE(ui.type_into("##identity_name", "Rika", draw));
  EXPECT_STREQ(l->settings.player_name, "Rika");
}

// Follows the slot rule through to the drawn page: 0 and 3 slots give two cards, 1 gives one. The
// quick mods tile comes on top, so two slots with it make three.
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
    // Adds 1 for each label that starts with page/mcc and has no /mcp in it, so items nested
    // inside a tile are not counted as tiles.
    for (const RecordedItem& item : ui.items())
      tiles += item.label.rfind("page/mcc", 0) == 0 && item.label.find("/mcp") == std::string::npos;
    EXPECT_EQ(tiles, c.tiles);
  }
  // The page must leave this global off once it has been drawn.
  EXPECT_FALSE(lmk_save_tile_stretch);
}

// ---- smoke pass ---------------------------------------------------------------------

// The capability bytes and counts a shell may set; the smoke pass flips them.
u8 LmkLauncher::*const kFlags[] = {
    &LmkLauncher::msu1_supported,        &LmkLauncher::save_import_offered,
    &LmkLauncher::solar_sensor,          &LmkLauncher::open_launcher_hotkey,
    &LmkLauncher::integer_scaling_offered, &LmkLauncher::hd_textures_offered,
    &LmkLauncher::zapper_present,        &LmkLauncher::threaded_rendering_offered,
    &LmkLauncher::linear_filter_hidden,  &LmkLauncher::bindings_hidden,
    &LmkLauncher::mouse_supported,       &LmkLauncher::motion_supported,
    &LmkLauncher::scaling_filter_offered, &LmkLauncher::affine_smoothing_offered,
    &LmkLauncher::frame_blend_offered,   &LmkLauncher::run_ahead_offered,
    &LmkLauncher::shaders_supported,     &LmkLauncher::netplay,
    &LmkLauncher::aspect_experimental,   &LmkLauncher::aspect_locked_fullscreen,
    &LmkLauncher::assist_shortcuts,      &LmkLauncher::virtual_stylus_offered,
    &LmkLauncher::opened_in_game,        &LmkLauncher::port_types_offered,
    &LmkLauncher::port_type_selectable,  &LmkLauncher::pak_pages_separate,
    &LmkLauncher::window_size_row,       &LmkLauncher::renderer_choice_offered,
    &LmkLauncher::resolution_choice_offered, &LmkLauncher::antialiasing_offered,
    &LmkLauncher::texture_filtering_offered, &LmkLauncher::fmv_filtering_offered,
    &LmkLauncher::screen_model_offered,  &LmkLauncher::scanlines_offered,
    &LmkLauncher::frame_interpolation_offered, &LmkLauncher::hq_spu_offered,
    &LmkLauncher::rewind_offered,        &LmkLauncher::vsync_row_offered,
    &LmkLauncher::skip_fmv_offered,      &LmkLauncher::bios_required,
    &LmkLauncher::identity_page,         &LmkLauncher::quick_mods_tile,
};

// Uses up random numbers in a fixed order, so a seed always yields the same launchers. Adding a
// flag or a field shifts all values drawn after it, and a failure seen before may then need
// another seed to show again.
void randomize(LmkLauncher* l, std::mt19937& rng) {
  for (u8 LmkLauncher::*flag : kFlags) l->*flag = (u8)(rng() & 1);
  // Reaches from 0 to 9, beyond the eight source slots filled below, so pages must cope with a
  // player count larger than their arrays.
  l->players_wanted = (i32)(rng() % 10);
  l->port_limit = (i32)(rng() % 5);
  for (int p = 0; p < 8; p++) l->settings.source[p] = (i32)(rng() % 3);
  // The cast comes before the subtraction, so the result runs from -1 to 1 instead of wrapping
  // around as an unsigned value.
  for (int p = 0; p < 4; p++) l->settings.pak_state[p] = (i32)(rng() % 3) - 1;
  l->settings.multitap = (i32)(rng() & 1);
  l->aspect_mask = (i32)(rng() % 7);
}

// The ASSERT leaves only this helper, not the test that called it; the failure is still recorded
// and the caller goes on to its next round.
void draw_listed_pages(LmkLauncher* l, const LmkPlatform& platform, ImguiHarness& ui) {
  for (int group = 0; group < 3; group++)
    for (const char* const* id = platform.pages[group]; *id; id++) {
      const LmkPage* page = lmk_page_find(*id);
      ASSERT_NE(page, nullptr);
      // Hidden pages are drawn too: a shell may draw one before it asks.
      ui.frames(3, [&] { page->draw(l, &test_page_style()); });
    }
}

TEST(PageSmoke, EveryPlatformDrawsEveryListedPage) {
  LmkFilesRig files;  // pages that read their files find none
  // One generator with a fixed seed runs through all platforms, so every round gets other values
  // and yet each test run repeats them.
  std::mt19937 rng(20261216);
  for (const LmkPlatform& platform : lmk_platforms) {
    SCOPED_TRACE(platform.id);
    for (int round = 0; round < 4; round++) {
      std::unique_ptr<LmkLauncher> l = make_test_launcher();
      l->platform = &platform;
      // Round 0 keeps the plain launcher; the other three rounds draw random ones.
      if (round > 0) randomize(l.get(), rng);
      // A new harness per round keeps open popups, focus and scroll positions from carrying over.
      ImguiHarness ui;
      draw_listed_pages(l.get(), platform, ui);
    }
  }
}

// The same pass through the real SDL3 window and OpenGL 3 renderer (under
// Xvfb in the test run).
TEST(PageSmoke, RealBackendsDrawEveryPlatformsPages) {
  const char* display = getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display (the backend pass runs under Xvfb)";
  // SDL 3 returns true on success. A machine without video skips the test instead of failing it.
  if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) GTEST_SKIP() << "no video: " << SDL_GetError();
  // The version and profile must be set before the window is created, since SDL uses them for the
  // window and its context.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_Window* window = SDL_CreateWindow("pages", 1000, 800, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  SDL_GLContext gl = window ? SDL_GL_CreateContext(window) : nullptr;
  // Releases what was already made before skipping, because GTEST_SKIP returns from the test at
  // once. The window may be null here or may have been created without a context.
  if (!gl) {
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    GTEST_SKIP() << "no OpenGL 3.3 context: " << SDL_GetError();
  }
  SDL_GL_MakeCurrent(window, gl);
  ImGuiContext* ctx = ImGui::CreateContext();
  // Without a file name ImGui neither loads nor writes its ini file, so saved window positions
  // cannot influence the run.
  ImGui::GetIO().IniFilename = nullptr;
  ASSERT_TRUE(ImGui_ImplSDL3_InitForOpenGL(window, gl));
  // The shader version has to suit the 3.3 core context requested above.
  ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330"));
  // A global pointer used outside the harness; it is cleared again once the pages are drawn.
  lmk_current_style = &test_page_style();

  LmkFilesRig files;
  std::mt19937 rng(7);
  int frames = 0;
  for (const LmkPlatform& platform : lmk_platforms) {
    std::unique_ptr<LmkLauncher> l = make_test_launcher();
    l->platform = &platform;
    randomize(l.get(), rng);
    for (int group = 0; group < 3; group++)
      for (const char* const* id = platform.pages[group]; *id; id++) {
        const LmkPage* page = lmk_page_find(*id);
        ASSERT_NE(page, nullptr);
        // Two frames per page, as ImGui knows some sizes only from the frame before.
        for (int f = 0; f < 2; f++, frames++) {
          SDL_Event e;
          while (SDL_PollEvent(&e)) ImGui_ImplSDL3_ProcessEvent(&e);
          // Both backends go before ImGui::NewFrame, which relies on the display size and frame
          // time that the SDL backend supplies.
          ImGui_ImplOpenGL3_NewFrame();
          ImGui_ImplSDL3_NewFrame();
          ImGui::NewFrame();
          ImGui::SetNextWindowPos(ImVec2(0, 0));
          ImGui::SetNextWindowSize(ImVec2(1000, 800));
          ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
          page->draw(l.get(), &test_page_style());
          ImGui::End();
          // Completes the draw data, so it must come after End and before the renderer fetches
          // that data.
          ImGui::Render();
          ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
          SDL_GL_SwapWindow(window);
        }
      }
  }
  // With empty page lists the loops would pass without drawing anything; this makes that a
  // failure.
  EXPECT_GT(frames, 0);
  lmk_current_style = nullptr;
  // Taken down in reverse: both backends while the ImGui and OpenGL contexts still exist, then the
  // ImGui context, the OpenGL context and last the window.
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL3_Shutdown();
  ImGui::DestroyContext(ctx);
  SDL_GL_DestroyContext(gl);
  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
