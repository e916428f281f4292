// The game page, the disc check, the memory-card panel and the SYSTEM and
// SOLAR SENSOR sections, drawn headless and driven through recorded items;
// shown text is read back through ImGui's log.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "lumenkit/lmk_dialogs.h"
#include "lumenkit/lmk_media.h"
#include "lumenkit/lmk_picker.h"
#include "lumenkit/lumenkit_files.h"
#include "lumenkit/page_game.h"
#include "support/imgui_harness.h"

namespace {

// The text draw shows; an auto-sized child shows its items from its second
// frame.
std::string shown_text(ImguiHarness& ui, const std::function<void()>& draw) {
  ui.frames(2, draw);
  return ui.text();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The kit's lambdas capture nothing, so the script they follow lives in this global. Answers are
// used up from the front, while titles collects the title of each request.
struct Picks {
  bool available = true;
  std::deque<std::string> answers;
  std::vector<std::string> titles;
} g_picks;

int scripted_pick(const char* title, char* out, u64 capacity) {
  // The title is logged before the queue is looked at, so a pick that ends up cancelled still
  // leaves its title behind.
  g_picks.titles.push_back(title ? title : "");
  // An empty queue acts as a cancelled dialog: 0 is returned and out is left untouched.
  if (g_picks.answers.empty()) return 0;
  snprintf(out, capacity, "%s", g_picks.answers.front().c_str());
  g_picks.answers.pop_front();
  return 1;
}

// The three pickers share one queue, so a test can script an answer without knowing which of them
// the page opens. The last entry discards its message, so no dialog can hold up a run.
const LmkDialogKit kScriptedPicker = {
    [] { return g_picks.available; },
    [](const char* t, const char* const*, int, const char*, char* o, u64 c) { return scripted_pick(t, o, c); },
    [](const char* t, const char* const*, int, const char*, char* o, u64 c) { return scripted_pick(t, o, c); },
    [](const char* t, const char*, char* o, u64 c) { return scripted_pick(t, o, c); },
    [](const char*, const char*, const char*, const char*, int) {},
};

// A launcher wired to a scripted picker, on top of the file rig. The constructor resets the
// globals the page reads, so values that differ from its defaults must be set after a Page is
// made. The draw function captures this and the launcher points at the platform member, so a Page
// must stay where it was built.
struct Page : LmkFilesRig {
  ImguiHarness ui;
  std::unique_ptr<LmkLauncher> l = make_test_launcher();
  LmkPlatform platform = make_test_platform("snes");
  std::function<void()> draw = [this] { lmk_page_game_details(l.get(), &test_page_style(), false); };
  Page() {
    g_picks = Picks{};
    lmk_dialog_kit = kScriptedPicker;
    lmk_picker_fallback = false;
    lmk_browser = LmkBrowserState{};
    lmk_page_content_height = 0;
    l->platform = &platform;
    // The value is an index from 0, and -1 picks no disc; a test that wants disc 2 sets 1
    // afterwards.
    l->disc_current = -1;
  }
  ~Page() {
    // The kit is a global too, and later tests in the same program must not inherit the scripted
    // one.
    lmk_dialog_kit = lmk_no_dialogs;
    lmk_picker_fallback = false;
    lmk_page_content_height = 0;
  }
  // Turns the cartridge platform into a disc one in place; the launcher already points at it, so
  // it needs no new pointer. The table has three entries, so discs may be 0 to 3.
  void disc_game(int discs) {
    platform.id = "psx";
    platform.media_kind = 1;
    // Static because the launcher keeps a bare pointer to the table after this call returns.
    static const LmkDiscEntry kDiscs[3] = {{1, nullptr, nullptr}, {2, nullptr, nullptr}, {3, nullptr, nullptr}};
    l->discs = kDiscs;
    l->disc_count = discs;
  }
};

// The current disc counts from 0, so 1 of 3 reads "Disc 2", while a lone disc gets no number. An
// SBI hook adds "/ SBI" to the caption, but the picker title takes it only when there is no disc
// number.
TEST(GamePage, CaptionAndPickerTitle) {
  struct Case {
    const char* what;
    int discs, current;
    bool sbi;
    const char* caption;
    const char* title;
  } cases[] = {
      {"cartridge", 0, 0, false, "Browse For ROM", "Select ROM"},
      {"one disc", 1, 0, false, "Browse For Disc", "Select Disc"},
      {"disc 2 of 3", 3, 1, false, "Browse For Disc 2", "Select Disc 2"},
      {"one disc with SBI", 1, 0, true, "Browse For Disc / SBI", "Select Disc / SBI"},
      {"disc 2 of 3 with SBI", 3, 1, true, "Browse For Disc 2 / SBI", "Select Disc 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Page page;
    if (c.discs > 0) {
      page.disc_game(c.discs);
      page.l->media_noun = "Disc";
      page.l->disc_current = c.current;
    }
    // The hook does no work here; having one set is enough to change the caption.
    if (c.sbi) page.l->sbi_companion = [](const char*, const char*, char*, i32, char*, i32) { return 0; };
    page.ui.frames(2, page.draw);
    ASSERT_TRUE(page.ui.click(c.caption, page.draw));
    // No answer is queued, so the click is a cancelled pick that leaves just its title. Comparing
    // the whole list also shows that the picker opened exactly once.
    EXPECT_EQ(g_picks.titles, std::vector<std::string>{c.title});
  }
}

// The limit is 198 + 16 + 96 = 310: a height of 309 leaves 95 pixels and no cover, and 310 leaves
// exactly 96 and shows it.
TEST(GamePage, CoverNeedsNinetySixPixelsAfterTheAllowance) {
  // 198 for a cartridge page and twice the child's 8 px padding.
  struct Case {
    float content_height;
    bool cover;
  } cases[] = {{0, false}, {309, false}, {310, true}, {2000, true}};
  // Holds the button's position without a cover. It is taken from the first case, so the row with
  // height 0 must stay first in the table.
  float bare = -1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_height);
    Page page;
    lmk_page_content_height = c.content_height;
    page.ui.frames(2, page.draw);
    ASSERT_TRUE(page.ui.has("Browse For ROM"));
    const float y = page.ui.find("Browse For ROM")->rect.Min.y;
    if (bare < 0) bare = y;
    // A cover sits above the button and pushes it down by more than its own 96 pixels; without one
    // the button stays at the bare position.
    EXPECT_EQ(y > bare + 96, c.cover) << y << " against " << bare;
  }
}

TEST(GamePage, DiscPlatformsShowTheCoverGallery) {
  Page page;
  page.disc_game(1);
  const char* const kEmptyGallery = "No readable cover images in this folder.";
  EXPECT_FALSE(contains(shown_text(page.ui, page.draw), kEmptyGallery)) << "no content height, no cover";
  // Well over the height a cover needs, so the gallery must appear; it is recognised by the
  // message it shows for a folder with no images.
  lmk_page_content_height = 2000;
  const std::string text = shown_text(page.ui, page.draw);
  EXPECT_TRUE(contains(text, kEmptyGallery)) << text;
  EXPECT_TRUE(contains(text, "No disc selected")) << "the disc check takes the verdict's place";
}

TEST(GamePage, SelectionLockReplacesThePickerAndDiscCombo) {
  Page page;
  page.disc_game(3);
  // The disc check is drawn in frames of its own, apart from the details page. The harness answers
  // for what was drawn last, so each part is drawn and then queried before the other takes its
  // turn.
  auto disc_check = [&] { lmk_page_disc_check(page.l.get(), &test_page_style(), 400); };
  page.ui.frames(2, page.draw);
  EXPECT_TRUE(page.ui.has("Browse For ROM 1"));
  page.ui.frame(disc_check);
  EXPECT_TRUE(page.ui.has("##disc_selection"));

  page.l->selection_lock = 1;
  const std::string text = shown_text(page.ui, page.draw);
  EXPECT_TRUE(contains(text, "This disc was chosen before the game started.")) << text;
  EXPECT_FALSE(page.ui.has("Browse For ROM 1"));
  page.ui.frame(disc_check);
  EXPECT_FALSE(page.ui.has("##disc_selection"));
}

// Two separate causes lead to the built-in browser: the flag says the desktop picker failed, or
// the kit reports that none is available. Each has its own message, and both offer the same
// button.
TEST(GamePage, BuiltInBrowserFallback) {
  for (bool fallback : {true, false}) {
    SCOPED_TRACE(fallback ? "the desktop picker failed" : "no desktop picker");
    Page page;
    lmk_picker_fallback = fallback;
    g_picks.available = fallback;
    const std::string text = shown_text(page.ui, page.draw);
    EXPECT_TRUE(contains(text, fallback ? "The desktop file picker could not run."
                                        : "No desktop file picker (zenity/kdialog) found."))
        << text;
    page.write("other.sfc", "rom");
    ASSERT_TRUE(page.ui.click("Browse For ROM (built-in)", page.draw));
    ASSERT_TRUE(lmk_browser.open);
    EXPECT_STREQ(lmk_browser.title, "Select ROM");
    ASSERT_TRUE(lmk_browser.callback);
    // Calling the callback directly stands in for choosing a file in the browser, and shows that
    // the choice reaches the launcher's identity.
    lmk_browser.callback(page.path("other.sfc").c_str());
    EXPECT_STREQ(page.l->identity.file_name, "other.sfc");
  }
  // A new Page puts both causes back to normal, so the extra button has to be gone.
  Page page;
  page.ui.frames(2, page.draw);
  EXPECT_FALSE(page.ui.has("Browse For ROM (built-in)"));
}

TEST(GamePage, CopyDetailsFillsTheClipboard) {
  Page page;
  page.write("game.sfc", "not the game");
  page.l->crc32_given = 1;
  // The file's content is not what this checksum expects, so selecting it leaves a message in the
  // identity, which the assertion below relies on.
  page.l->expected_crc32 = 0x12345678;
  lmk_select_media(page.l.get(), page.path("game.sfc").c_str());
  ASSERT_TRUE(page.l->identity.message[0]);
  page.ui.frames(2, page.draw);
  // Emptied first, so text left from before cannot pass for the copied report.
  ImGui::SetClipboardText("");
  ASSERT_TRUE(page.ui.click("Copy details", page.draw));
  char report[2048];
  lmk_identity_report(page.l.get(), report, sizeof report);
  // Without this check an empty report would equal the emptied clipboard and the test would pass
  // with nothing copied.
  ASSERT_GT(strlen(report), 0u);
  EXPECT_STREQ(ImGui::GetClipboardText(), report);
}

TEST(GamePage, PatchRomWritesAndSelectsTheMsu1Copy) {
  Page page;
  std::string rom(8192, '\0');
  // Gives a pattern that repeats every 256 bytes. Offsets 2 and 3 hold 14 and 21, which differ
  // from the 0xAA and 0xBB the patch puts there, so its effect can be seen.
  for (size_t i = 0; i < rom.size(); i++) rom[i] = (char)(i * 7);
  page.write("game.sfc", rom);
  // An IPS patch with one record: the 5-byte header, a 3-byte offset of 2, a 2-byte length of 2,
  // the two data bytes and the 3-byte end mark, 15 in all. The length is passed because the zero
  // bytes would end a C string early. The literal is split because the E of EOF would otherwise be
  // read as another hex digit after \xBB.
  page.write("msu.ips", std::string("PATCH\0\0\x02\0\x02\xAA\xBB" "EOF", 15));
  const std::string patch = page.path("msu.ips");
  page.l->msu1_supported = 1;
  // The launcher holds this pointer, so the patch string has to live as long as the page is drawn.
  page.l->msu1_patch_path = patch.c_str();
  page.l->crc32_given = 1;
  // The checksum is taken from the unpatched bytes, so the selected file counts as the expected
  // ROM.
  page.l->expected_crc32 = lmk_crc32(rom.data(), rom.size());
  lmk_select_media(page.l.get(), page.path("game.sfc").c_str());
  page.ui.frames(3, page.draw);  // the block is a child of the page's own
  ASSERT_TRUE(page.ui.has("Skip (Play Unpatched)"));
  ASSERT_TRUE(page.ui.click("Patch ROM", page.draw));

  std::string patched = rom;
  patched[2] = (char)0xAA;
  patched[3] = (char)0xBB;
  EXPECT_EQ(page.read("game.msu1.sfc"), patched);
  // Patching writes a separate copy, so the player's own file must keep its bytes.
  EXPECT_EQ(page.read("game.sfc"), rom);
  EXPECT_STREQ(page.l->identity.file_name, "game.msu1.sfc");
  EXPECT_FALSE(page.ui.has("Patch ROM")) << "the offer is gone once handled";
  EXPECT_FALSE(page.ui.has("Skip (Play Unpatched)"));
}

// ---- the disc check --------------------------------------------------------------------

TEST(DiscCheck, VerdictAndChecklist) {
  // The unloaded row has verification 1 on purpose: without a disc that result must not show as
  // verified. The values 1 to 3 have verdicts of their own, and 7 falls through to "not
  // recognized".
  struct Case {
    bool loaded;
    int verification;
    const char* verdict;
  } cases[] = {{false, 1, "No disc selected"},
               {true, 1, "Disc verified"},
               {true, 2, "Disc verified (warnings)"},
               {true, 3, "Disc verification failed"},
               {true, 7, "Disc not recognized"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verdict);
    ImguiHarness ui;
    auto l = make_test_launcher();
    l->identity.loaded = c.loaded;
    l->disc_info.verification = c.verification;
    strcpy(l->disc_info.serial, "SLUS-00001");
    l->disc_info.sbi_status = 1;
    const std::string text = shown_text(ui, [&] { lmk_page_disc_check(l.get(), &test_page_style(), 400); });
    EXPECT_TRUE(contains(text, c.verdict)) << text;
    // The serial is filled in for each row, yet it may appear only once a disc is loaded.
    EXPECT_EQ(contains(text, "SLUS-00001"), c.loaded);
    EXPECT_EQ(contains(text, "Missing"), c.loaded);
  }
}

TEST(DiscCheck, TracksRowOnlyWhenShown) {
  ImguiHarness ui;
  auto l = make_test_launcher();
  l->identity.loaded = 1;
  l->disc_info.track_count = 0;
  strcpy(l->disc_info.track_message, "Track 3 is missing");
  auto draw = [&] { lmk_page_disc_check(l.get(), &test_page_style(), 400); };
  // The search is for the plural, which "Track 3 is missing" does not contain, so the message
  // cannot be mistaken for the row's label.
  EXPECT_FALSE(contains(shown_text(ui, draw), "Tracks"));
  // With a track count of 0 the row was hidden; netplay alone brings it up, and with it the reason
  // the tracks are not in order.
  l->netplay = 1;
  const std::string text = shown_text(ui, draw);
  EXPECT_TRUE(contains(text, "Tracks")) << text;
  EXPECT_TRUE(contains(text, "Track 3 is missing"));
  // Netplay stays on, so this step shows the count replacing the message, not the count bringing
  // up the row.
  l->disc_info.tracks_ok = 1;
  l->disc_info.track_count = 12;
  const std::string ok = shown_text(ui, draw);
  EXPECT_TRUE(contains(ok, "12"));
  EXPECT_FALSE(contains(ok, "Track 3 is missing"));
}

// ---- memory cards ------------------------------------------------------------------------

// The alphas (1..255) of the last frame's vertices drawn in colour c; the
// transparent fringe of antialiased shapes is left out.
std::vector<int> alphas_of(const float c[4]) {
  // The alpha is masked off on both sides of the comparison, so a faded shape still matches by its
  // red, green and blue.
  const ImU32 want = ImGui::ColorConvertFloat4ToU32(ImVec4(c[0], c[1], c[2], 1)) & ~IM_COL32_A_MASK;
  std::vector<int> out;
  const ImDrawData* data = ImGui::GetDrawData();
  for (const ImDrawList* list : data->CmdLists)
    for (const ImDrawVert& v : list->VtxBuffer)
      if ((v.col & ~IM_COL32_A_MASK) == want && (v.col & IM_COL32_A_MASK))
        out.push_back((int)(v.col >> IM_COL32_A_SHIFT));
  return out;
}

TEST(MemoryCardPanel, DisabledCardIsDrawnAtFortyPercentBelowThePicture) {
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled ? "enabled" : "disabled");
    ImguiHarness ui;
    auto l = make_test_launcher();
    l->memcard_inspected[1] = 1;
    // Bits 0 to 14 mark all fifteen blocks as used, so there are accent-coloured cells to measure
    // even when the disabled card's name is not in that colour.
    l->memcard_blocks[1] = 0x7FFF;
    l->settings.memory_card_enabled[1] = enabled;
    ui.frame([&] { lmk_page_memory_cards(l.get(), &test_page_style(), 1); });
    // Only the used cells (and the card name while enabled) take the accent.
    const std::vector<int> alphas = alphas_of(test_page_style().accent);
    // With no matching vertices the loop below would check nothing and pass.
    ASSERT_FALSE(alphas.empty());
    // Forty percent of 255 is 102.
    for (int a : alphas) EXPECT_EQ(a, enabled ? 255 : 102);
  }
}

TEST(MemoryCardPanel, UsedBlocksNameAndPickers) {
  Page page;
  page.platform.id = "psx";
  page.l->memcard_inspected[0] = 1;
  // Bits 0, 2 and 5 make three used blocks. Bit 15 lies outside the fifteen, so the text must read
  // 3 and not 4.
  page.l->memcard_blocks[0] = (1 << 0) | (1 << 2) | (1 << 5) | 0x8000;  // bit 15 is no block
  auto draw = [&] { lmk_page_memory_cards(page.l.get(), &test_page_style(), 0); };
  std::string text = shown_text(page.ui, draw);
  EXPECT_TRUE(contains(text, "3 / 15")) << text;
  EXPECT_TRUE(contains(text, "Memory Card 1"));

  ASSERT_TRUE(page.ui.click("Enabled", draw));
  EXPECT_EQ(page.l->settings.memory_card_enabled[0], 1);

  // The scripted answer names a file that does not exist yet; New has to create it, which is why
  // its folder is made before the click.
  g_picks.answers.push_back(page.path("cards/slot1.mcd"));
  mkdir(page.path("cards").c_str(), 0700);
  ASSERT_TRUE(page.ui.click("New", draw));
  EXPECT_EQ(g_picks.titles.back(), "Create new memory card");
  EXPECT_TRUE(page.exists("cards/slot1.mcd")) << "New writes a blank card";
  text = shown_text(page.ui, draw);
  EXPECT_TRUE(contains(text, "slot1.mcd")) << text;
}

// ---- SYSTEM ------------------------------------------------------------------------------

TEST(SystemSection, PsxBiosAndFmvButtons) {
  Page page;
  page.platform.id = "psx";
  page.platform.media_kind = 1;
  // The callback is empty, so the test watches the request flag that the click sets instead of any
  // work being done.
  page.l->fmv_optimize = [](LmkLauncher*) {};
  auto draw = [&] { lmk_page_system_settings(page.l.get(), &test_page_style()); };
  page.ui.frame(draw);
  ASSERT_TRUE(page.ui.has("Use OpenBIOS"));
  EXPECT_TRUE(page.ui.find("Use OpenBIOS")->disabled()) << "OpenBIOS is already in use";

  page.l->identity.loaded = 1;
  strcpy(page.l->identity.path, "/games/disc.cue");
  // The button needs a real serial and no running build: "--" and an empty serial both leave it
  // greyed. The enabled row must stay last, because the click after the loop uses the state it
  // leaves.
  struct Case {
    const char* serial;
    u8 build_running;
    bool enabled;
  } cases[] = {{"--", 0, false}, {"", 0, false}, {"SLUS-00001", 1, false}, {"SLUS-00001", 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    strcpy(page.l->disc_info.serial, c.serial);
    page.l->build_running = c.build_running;
    page.ui.frame(draw);
    ASSERT_TRUE(page.ui.has("Optimize FMV Playback"));
    EXPECT_EQ(!page.ui.find("Optimize FMV Playback")->disabled(), c.enabled);
  }
  ASSERT_TRUE(page.ui.click("Optimize FMV Playback", draw));
  EXPECT_EQ(page.l->fmv_optimize_requested, 1);
}

TEST(SystemSection, ChosenBiosCanBeCleared) {
  Page page;
  page.platform.id = "gba";
  page.write("gba_bios.bin", std::string(16384, '\0'));
  // This name also ends up in the picker's title, as checked below.
  page.l->bios_name = "gba_bios.bin";
  auto draw = [&] { lmk_page_system_settings(page.l.get(), &test_page_style()); };
  page.ui.frame(draw);
  EXPECT_FALSE(page.ui.has("Clear"));
  g_picks.answers.push_back(page.path("gba_bios.bin"));
  ASSERT_TRUE(page.ui.click("Select BIOS...", draw));
  EXPECT_EQ(g_picks.titles.back(), "Select gba_bios.bin");
  // The pick must have reached the settings here, or finding an empty path after Clear would prove
  // nothing.
  EXPECT_STRNE(page.l->settings.bios_path, "");
  page.ui.frame(draw);
  ASSERT_TRUE(page.ui.click("Clear", draw));
  EXPECT_STREQ(page.l->settings.bios_path, "");
}

// ---- SOLAR SENSOR --------------------------------------------------------------------------

TEST(SolarSensor, FixedHidesTheLiveRowsAndEditsStore) {
  ImguiHarness ui;
  auto l = make_test_launcher();
  l->solar_sensor = 1;
  auto draw = [&] { lmk_page_solar_sensor(l.get(), &test_page_style()); };
  ui.frame(draw);
  EXPECT_TRUE(ui.has("Edit"));
  // ImGui does not display what follows ##, but it is part of the label the harness records, so it
  // tells the two Edit buttons apart.
  EXPECT_TRUE(ui.has("Edit##cc"));
  EXPECT_TRUE(ui.has("##solarfullsun"));
  EXPECT_FALSE(ui.has("##solarlevel"));

  ASSERT_TRUE(ui.click("Edit", draw));
  ASSERT_TRUE(ui.type_into("##solarzip", "10115", draw));
  EXPECT_STREQ(l->settings.solar_postal_code, "10115") << "Enter stores the code";
  EXPECT_FALSE(ui.has("##solarzip"));
  ASSERT_TRUE(ui.click("Edit##cc", draw));
  ASSERT_TRUE(ui.click("Cancel##cc", draw));
  // Cancel closes the country editor without storing anything, unlike Enter in the postal code
  // field.
  EXPECT_STREQ(l->settings.solar_country_code, "");

  ASSERT_TRUE(ui.click("Fixed", draw));
  EXPECT_EQ(l->settings.solar_light_source, 1);
  // The chosen source is marked on its own button with a check mark, written here as its UTF-8
  // bytes.
  EXPECT_TRUE(ui.has("Fixed \xE2\x9C\x93"));
  EXPECT_TRUE(ui.has("##solarlevel"));
  EXPECT_FALSE(ui.has("Edit"));
  EXPECT_FALSE(ui.has("Edit##cc"));
  EXPECT_FALSE(ui.has("##solarfullsun"));
}

}  // namespace
