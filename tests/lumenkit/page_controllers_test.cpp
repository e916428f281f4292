// The controller pages: the input-source list, the player tabs and card, the
// netplay seat, the Transfer Pak panel and the hotkey table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lumenkit/launcher_ports.h"
#include "lumenkit/lumenkit_files.h"
#include "lumenkit/page_controllers.h"
#include "support/imgui_harness.h"

namespace {

// Points the shell's connected-pad list at pads for one test.
struct ConnectedPads {
  // The vector owns the rows and the launcher's global list only borrows its buffer, so the object
  // has to stay alive, with its vector unchanged, through every call that lists the pads.
  std::vector<LmkConnectedPad> pads;
  explicit ConnectedPads(std::vector<LmkConnectedPad> list) : pads(std::move(list)) {
    // Reads the member, because the parameter of the same type was emptied by the move in the
    // initialiser.
    lmk_connected_pads = pads.data();
    lmk_connected_pad_count = (i32)pads.size();
  }
  // Leaves the list empty rather than putting back an earlier one, so when two of these overlap,
  // the later one decides what is listed.
  ~ConnectedPads() {
    lmk_connected_pads = nullptr;
    lmk_connected_pad_count = 0;
  }
};

LmkConnectedPad pad(i32 instance, const char* name, const char* identifier) {
  LmkConnectedPad p{};
  p.instance_id = instance;
  snprintf(p.name, sizeof p.name, "%s", name);
  snprintf(p.identifier, sizeof p.identifier, "%s", identifier);
  return p;
}

// The launcher stores the address of the platform held here, so a Rig has to stay where it was
// built. A null id skips that link and leaves the launcher without this platform, which the tests
// use for the no-platform case.
struct Rig : LmkFilesRig {
  LmkPlatform platform;
  std::unique_ptr<LmkLauncher> launcher = make_test_launcher();
  explicit Rig(const char* id) : platform(make_test_platform(id)) {
    if (id) launcher->platform = &platform;
    launcher->players_wanted = 2;
    launcher->port_limit = 4;
  }
  LmkLauncher* l() { return launcher.get(); }
  // Assigns source kind 2 with instance 10 + p, so player 0 gets instance 10 and player 1 gets 11.
  // These numbers stay clear of the small instance ids given to the connected pads.
  void gamepad(int p, const char* guid, const char* name = "Pad") { lmk_assign_port_device(l(), p, 2, 10 + p, name, guid); }
};

std::vector<std::string> captions(const std::vector<LmkInputSource>& list) {
  std::vector<std::string> out;
  for (const LmkInputSource& e : list) out.push_back(e.caption);
  return out;
}

using Captions = std::vector<std::string>;

// Five pads shrink to three rows: "Copy" repeats identifier "a" and is dropped, and the last pad
// has no identifier to be listed by. An empty name and the bare name "Gamepad" both become
// "Controller".
TEST(InputSources, ConnectedPadsAreDeduplicatedCappedAndNamed) {
  Rig rig("snes");
  ConnectedPads pads({pad(1, "Pro", "a"), pad(2, "Copy", "a"), pad(3, "", "b"), pad(4, "Gamepad", "c"),
                      pad(5, "No id", "")});
  EXPECT_EQ(captions(lmk_input_source_list(rig.l(), 0)), (Captions{"Pro", "Controller", "Controller"}));

  std::vector<LmkConnectedPad> many;
  // Forty distinct identifiers rule out deduplication, so the cut to 32 rows comes from the cap
  // alone. The first pads are the ones kept, which makes id31 the last row.
  for (int i = 0; i < 40; i++) many.push_back(pad(i, "P", ("id" + std::to_string(i)).c_str()));
  ConnectedPads lots(many);
  const std::vector<LmkInputSource> list = lmk_input_source_list(rig.l(), 0);
  ASSERT_EQ(list.size(), 32u);
  EXPECT_STREQ(list.back().identifier, "id31");
}

// The keys under [gamepads] are identifiers and their order is the row order. "stored" is
// connected and takes its live name, "mine" is connected too but has name_custom set, "gone" has
// no live pad, and "fresh" is not stored, so it follows the stored rows.
TEST(InputSources, PsxStoredPadsComeFirstWithLiveNamesAndStates) {
  Rig rig("psx");
  rig.write("input.ini",
            "[gamepads]\nstored = Old Name\nmine = Named By Me\ngone = Unplugged\n"
            "[mapping.mine]\nname_custom = 1\n");
  ConnectedPads pads({pad(7, "Live", "fresh"), pad(8, "Live Name", "stored"), pad(9, "Other", "mine")});
  // Gives the unstored pad to player 1, so the same row 3 reads as taken in player 0's list and as
  // selected in player 1's.
  rig.gamepad(1, "fresh");

  const std::vector<LmkInputSource> list = lmk_input_source_list(rig.l(), 0);
  EXPECT_EQ(captions(list), (Captions{"Live Name", "Named By Me", "Unplugged (disconnected)", "Live"}))
      << "a live name replaces only a stored name the user did not choose";
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].instance_id, 8) << "a connected stored pad takes the live instance id";
  EXPECT_FALSE(list[2].connected);
  EXPECT_TRUE(list[3].taken) << "player 2 uses it";
  EXPECT_FALSE(list[3].selected);
  EXPECT_FALSE(lmk_input_source_list(rig.l(), 1)[3].taken) << "a player's own pad is not taken";
  EXPECT_TRUE(lmk_input_source_list(rig.l(), 1)[3].selected);

  // A player whose pad is neither stored nor connected still sees it.
  rig.gamepad(0, "lost", "Gamepad");
  // The player's own missing pad goes in after the three stored rows and before the live one,
  // which moves "Live" to index 4. Its instance id is the 10 that the rig assigned to player 0.
  const std::vector<LmkInputSource> own = lmk_input_source_list(rig.l(), 0);
  ASSERT_EQ(own.size(), 5u);
  EXPECT_EQ(own[3].caption, std::string("Controller (disconnected)"));
  EXPECT_EQ(own[3].instance_id, 10);
  EXPECT_TRUE(own[3].selected);
}

TEST(InputSources, PlayersBeyondTheCountDoNotTakePads) {
  Rig rig("snes");
  ConnectedPads pads({pad(1, "Pro", "a")});
  // Index 2 is the third player, while the rig starts with two players wanted, so the assignment
  // exists but does not count until the number is raised.
  rig.gamepad(2, "a");
  EXPECT_FALSE(lmk_input_source_list(rig.l(), 0)[0].taken) << "two players wanted; player 3 is not counted";
  rig.l()->players_wanted = 3;
  EXPECT_TRUE(lmk_input_source_list(rig.l(), 0)[0].taken);
}

// Two pads with the same name and identifier can be told apart only by instance. The device
// setting holds the instance plus one, which leaves 0 free to mean that no device is set; then the
// first row whose identifier matches is selected.
TEST(InputSources, NesListsEveryConnectedPadAndSelectsByDevice) {
  Rig rig("nes");
  ConnectedPads pads({pad(1, "Same", "x"), pad(2, "Same", "x")});
  rig.l()->settings.source[0] = 2;
  rig.l()->settings.gamepad_device[0] = 3;  // instance 2
  strcpy(rig.l()->settings.gamepad_guid[0], "x");
  const std::vector<LmkInputSource> list = lmk_input_source_list(rig.l(), 0);
  ASSERT_EQ(list.size(), 2u) << "no deduplication on NES";
  EXPECT_FALSE(list[0].selected);
  EXPECT_TRUE(list[1].selected);
  rig.l()->settings.gamepad_device[0] = 0;
  EXPECT_TRUE(lmk_input_source_list(rig.l(), 0)[0].selected) << "without a device the identifier decides";
}

struct SourcePage {
  Rig rig;
  ImguiHarness ui;
  int player = 0;
  // The callback captures this, so the page must not be copied or moved. It reads player anew on
  // each frame, which lets a test switch players between frames.
  std::function<void()> draw = [this] { lmk_page_input_sources(rig.l(), player); };
  explicit SourcePage(const char* id) : rig(id) {}
};

TEST(InputSourcesPage, TakenEntriesAreInertAndSnesLoadsTheProfile) {
  SourcePage page("snes");
  // The profile section is keyed by the pad's identifier "b", not by its name, and has to be on
  // disk before the click that selects the pad.
  page.rig.write("config.ini", "[Controller.b]\nName = Blue\nDeadzone = 33\n");
  ConnectedPads pads({pad(1, "Red", "a"), pad(2, "Blue", "b")});
  page.rig.gamepad(1, "a");
  page.ui.frames(2, page.draw);
  ASSERT_TRUE(page.ui.has("Red"));
  EXPECT_TRUE(page.ui.find("Red")->disabled());
  // The result of the click is left unchecked; what matters is that player 0's source is still 0
  // afterwards.
  page.ui.click("Red", page.draw);
  EXPECT_EQ(page.rig.l()->settings.source[0], 0) << "a taken pad does nothing";

  ASSERT_TRUE(page.ui.click("Blue", page.draw));
  EXPECT_EQ(page.rig.l()->settings.source[0], 2);
  EXPECT_STREQ(page.rig.l()->settings.gamepad_guid[0], "b");
  EXPECT_EQ(page.rig.l()->settings.gamepad_device[0], 3);
  EXPECT_EQ(page.rig.l()->settings.deadzone_percent[0], 33) << "the pad's profile is loaded";
}

// Both keyboard rows store source 1, and keyboard_with_mouse tells them apart. With no pads
// connected, a disabled line stands in for the gamepad rows.
TEST(InputSourcesPage, KeyboardItemsAndTheEmptyList) {
  SourcePage page("snes");
  page.ui.frames(2, page.draw);
  EXPECT_TRUE(page.ui.has("Keyboard"));
  EXPECT_FALSE(page.ui.has("Keyboard + Mouse"));
  ASSERT_TRUE(page.ui.has("(no gamepad connected)"));
  EXPECT_TRUE(page.ui.find("(no gamepad connected)")->disabled());

  page.rig.l()->mouse_supported = 1;
  page.ui.frames(2, page.draw);
  ASSERT_TRUE(page.ui.click("Keyboard + Mouse", page.draw));
  EXPECT_EQ(page.rig.l()->settings.source[0], 1);
  EXPECT_EQ(page.rig.l()->settings.keyboard_with_mouse, 1);
  page.player = 1;
  page.ui.frames(2, page.draw);
  EXPECT_FALSE(page.ui.has("Keyboard + Mouse")) << "only the first player has the mouse";
}

// ---- controller list ----------------------------------------------------------------

struct ListPage {
  Rig rig;
  ImguiHarness ui;
  std::function<void()> draw = [this] { lmk_page_controller_list(rig.l(), &test_page_style()); };
  // The selected tab is a global that outlives the page, so it is reset here to keep one test's
  // choice out of the next. The default width is large enough for the side-by-side layout.
  explicit ListPage(const char* id, float width = 1400) : rig(id), ui(width, 2000) { lmk_selected_player_tab = 0; }
  // Counts the labels that contain the tab suffix instead of comparing whole captions, so the
  // result does not depend on the player text before it. It draws first, so callers need no frames
  // of their own.
  int tabs() {
    ui.frames(2, draw);
    int n = 0;
    for (const RecordedItem& item : ui.items()) n += item.label.find("###ptab") != std::string::npos;
    return n;
  }
};

// The SNES shows no tabs for one player and stops at 8 for nine, although the rig sets port_limit
// to 4. PSX with four players wanted shows 2 tabs, or 4 with the multitap. The card and its
// Configure button appear in each case, even without tabs or a platform.
TEST(ControllerList, TabCounts) {
  struct Case {
    const char* platform;
    int wanted;
    int multitap;
    int tabs;
  } cases[] = {{"snes", 1, 0, 0}, {"snes", 9, 0, 8}, {"psx", 4, 0, 2}, {"psx", 4, 1, 4}, {nullptr, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.platform ? c.platform : "none") + " " + std::to_string(c.wanted));
    ListPage page(c.platform);
    page.rig.l()->players_wanted = c.wanted;
    page.rig.l()->settings.multitap = c.multitap;
    EXPECT_EQ(page.tabs(), c.tabs);
    EXPECT_TRUE(page.ui.has("Configure"));
  }
}

TEST(ControllerList, SeparatePakPagesEmptyTheList) {
  ListPage page("n64");
  page.rig.l()->pak_pages_separate = 1;
  page.ui.frames(2, page.draw);
  EXPECT_FALSE(page.ui.has("Configure"));
  EXPECT_FALSE(page.ui.has("##src"));
}

// Tab indices start at 0, so PLAYER 3 is tab 2, and Configure passes that same index on as the
// selected player. Going down to two players leaves index 2 out of range, and the next draw
// returns to tab 0.
TEST(ControllerList, TabsSelectTheCardAndAFallenTabResets) {
  ListPage page("snes");
  page.rig.l()->players_wanted = 4;
  page.tabs();
  ASSERT_TRUE(page.ui.click("PLAYER 3###ptab2", page.draw));
  EXPECT_EQ(lmk_selected_player_tab, 2);
  page.ui.frames(2, page.draw);  // the new card measures its height
  ASSERT_TRUE(page.ui.click("Configure", page.draw));
  EXPECT_EQ(page.rig.l()->selected_player, 2);
  EXPECT_EQ(page.rig.l()->page_request[0], 2);

  page.rig.l()->players_wanted = 2;
  page.ui.frames(2, page.draw);
  EXPECT_EQ(lmk_selected_player_tab, 0);
}

TEST(ControllerList, PakPanelBesideAWideCardAndBelowANarrowOne) {
  for (float width : {1400.0f, 600.0f}) {
    SCOPED_TRACE(width);
    ListPage page("n64", width);
    // State 1 puts a pak in the first port while its path stays empty, which is why the button to
    // look for is "Insert cartridge...".
    page.rig.l()->settings.pak_state[0] = 1;
    page.ui.frames(4, page.draw);  // nested blocks measure their heights
    const RecordedItem* configure = page.ui.find("Configure");
    const RecordedItem* insert = page.ui.find("Insert cartridge...");
    ASSERT_TRUE(configure && insert);
    if (width > 1000)
      EXPECT_GT(insert->rect.Min.x, configure->rect.Max.x) << "beside the card";
    else
      EXPECT_GT(insert->rect.Min.y, configure->rect.Max.y) << "below the card";
  }
}

// ---- netplay seat --------------------------------------------------------------------------

struct FakeSession {
  // Holds the answers that the callback table gives. Tests change these fields between calls, and
  // the next lookup sees the new values.
  LmkNetplayStatus status{};
  int status_ok = 0;
  std::vector<LmkNetplayRosterRow> roster;
  const char* own = nullptr;
  int resets = 0;
  LmkNetplaySession table{};
  FakeSession() {
    // The table points back at this object and every callback casts that pointer, so a session
    // must stay in place while a launcher refers to it.
    table.context = this;
    table.status = [](void* c, LmkNetplayStatus* out) {
      *out = static_cast<FakeSession*>(c)->status;
      return static_cast<FakeSession*>(c)->status_ok;
    };
    table.roster_count = [](void* c) { return (int)static_cast<FakeSession*>(c)->roster.size(); };
    // Copies the row without checking the index, so the caller has to stay below roster_count.
    table.roster_row = [](void* c, int i, LmkNetplayRosterRow* out) {
      *out = static_cast<FakeSession*>(c)->roster[(size_t)i];
      return 1;
    };
    table.own_name = [](void* c) { return static_cast<FakeSession*>(c)->own; };
    table.reset = [](void* c) { static_cast<FakeSession*>(c)->resets++; };
  }
  void row(int seat, const char* name) {
    LmkNetplayRosterRow r{};
    r.seat = seat;
    snprintf(r.name, sizeof r.name, "%s", name);
    roster.push_back(r);
  }
};

// A non-zero state answers with the status seat directly. In state 0 a name is looked up in the
// roster: "me" sits at position 1 with seat -1 and gives 1, while "you" gives its explicit seat 5.
TEST(NetplaySeat, StatusThenRosterThenReset) {
  ListPage page("snes");
  FakeSession session;
  page.rig.l()->netplay = 1;
  page.rig.l()->netplay_session = &session.table;
  session.status_ok = 1;
  session.status.state = 3;
  session.status.seat = 2;
  EXPECT_EQ(lmk_netplay_seat(page.rig.l()), 2);

  // State 0 sends the lookup to the roster; a negative seat counts by position.
  session.status.state = 0;
  session.own = "me";
  session.row(5, "you");
  session.row(-1, "me");
  EXPECT_EQ(lmk_netplay_seat(page.rig.l()), 1);
  snprintf(page.rig.l()->settings.player_name, 64, "%s", "you");
  EXPECT_EQ(lmk_netplay_seat(page.rig.l()), 5) << "the local player name comes before the session's";
  EXPECT_EQ(session.resets, 0);

  // The session's own name "me" is still in the roster, but a player name that is set and not
  // found does not fall back to it.
  snprintf(page.rig.l()->settings.player_name, 64, "%s", "nobody");
  page.ui.frame(page.draw);
  EXPECT_EQ(session.resets, 1) << "no match resets the session once that frame";
  EXPECT_EQ(lmk_netplay_seat(page.rig.l()), 0);

  // The callbacks would dereference a null context, so the lookup must return 0 before using any
  // of them. The second reset therefore comes from the direct call just above.
  session.table.context = nullptr;
  EXPECT_EQ(lmk_netplay_seat(page.rig.l()), 0);
  EXPECT_EQ(session.resets, 2);
}

// ---- Transfer Pak panel --------------------------------------------------------------------

struct PakPanel {
  Rig rig{"n64"};
  ImguiHarness ui;
  // Draws the panel for port index 1, so the tests fill and read element 1 of the per-port
  // settings.
  std::function<void()> draw = [this] { lmk_page_pak(rig.l(), &test_page_style(), 1, 420); };
};

// Searching backwards from position 0 can match only at the start, so this is a prefix test. It
// also catches labels that carry an id suffix.
bool any_label_starts(const ImguiHarness& ui, const std::string& prefix) {
  for (const RecordedItem& item : ui.items())
    if (item.label.rfind(prefix, 0) == 0) return true;
  return false;
}

// Loading a cartridge path brings up the change, remove and save buttons. Remove clears the path
// and sets the state to 1, so the panel goes back to offering an insert instead of vanishing.
TEST(TransferPak, RemoveKeepsThePakInThePort) {
  PakPanel panel;
  LmkLauncher* l = panel.rig.l();
  snprintf(l->settings.pak_path[1], 512, "%s", "C:\\games\\cart.gbc");
  panel.ui.frames(2, panel.draw);
  EXPECT_TRUE(panel.ui.has("Change cartridge..."));
  EXPECT_TRUE(panel.ui.has("Browse save..."));
  ASSERT_TRUE(panel.ui.click("Remove", panel.draw));
  EXPECT_STREQ(l->settings.pak_path[1], "");
  EXPECT_EQ(l->settings.pak_state[1], 1) << "an automatic pak is switched on rather than lost";
  panel.ui.frames(2, panel.draw);
  EXPECT_TRUE(panel.ui.has("Insert cartridge..."));
  EXPECT_FALSE(panel.ui.has("Remove"));
  EXPECT_FALSE(panel.ui.has("Browse save..."));
  EXPECT_FALSE(any_label_starts(panel.ui, "Use default"));
}

// Only the second path is cleared; the cartridge path has to survive.
TEST(TransferPak, UseDefaultClearsTheBatterySave) {
  PakPanel panel;
  LmkLauncher* l = panel.rig.l();
  snprintf(l->settings.pak_path[1], 512, "%s", "cart.gb");
  snprintf(l->settings.second_pak_path[1], 512, "%s", "cart.srm");
  panel.ui.frames(2, panel.draw);
  ASSERT_TRUE(panel.ui.click("Use default", panel.draw));
  EXPECT_STREQ(l->settings.second_pak_path[1], "");
  EXPECT_STREQ(l->settings.pak_path[1], "cart.gb");
}

// ---- hotkeys ----------------------------------------------------------------------------------

TEST(Hotkeys, Mask) {
  // Without a platform the base is 2047, bits 0 to 10; with one, the platform's own mask replaces
  // it. The solar sensor adds 0x3800, bits 11 to 13, and the launcher hotkey adds 0x10000, bit 16,
  // so 0x5 with solar gives 0x3805. A mask of -1 is cut to 18 bits, 0x3FFFF.
  struct Case {
    bool platform;
    i32 platform_mask;
    u8 solar, open_launcher;
    u32 mask;
  } cases[] = {
      {false, 0, 0, 0, 2047},
      {false, 0, 1, 1, 2047 | 0x3800 | 0x10000},
      {true, 0x5, 0, 0, 0x5},
      {true, 0x5, 1, 0, 0x3805},
      {true, 0x5, 0, 1, 0x10005},
      {true, -1, 0, 0, 0x3FFFF},  // only the 18 actions exist
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    Rig rig(c.platform ? "snes" : nullptr);
    rig.platform.hotkey_mask = c.platform_mask;
    rig.l()->solar_sensor = c.solar;
    rig.l()->open_launcher_hotkey = c.open_launcher;
    EXPECT_EQ(lmk_hotkey_mask(rig.l()), c.mask);
  }
}

// With no platform and the solar sensor on, the mask covers bits 0 to 13, so rows 10 and 13 appear
// while 14 and 16 do not. The number after ##hk is the action index, the same one that
// hotkey_labels and hotkey_action use.
TEST(Hotkeys, TableShowsTheMaskedActionsAndAClickStartsTheCapture) {
  Rig rig(nullptr);
  rig.l()->solar_sensor = 1;
  snprintf(rig.l()->hotkey_labels[1], kLmkLabelSize, "%s", "F5");
  ImguiHarness ui;
  auto draw = [&] { lmk_page_hotkeys_list(rig.l(), &test_page_style()); };
  ui.frames(2, draw);
  EXPECT_TRUE(ui.has("(unbound)##hk10")) << "Toggle renderer";
  EXPECT_TRUE(ui.has("(unbound)##hk13")) << "Resume live solar";
  EXPECT_FALSE(ui.has("(unbound)##hk14")) << "Rewind";
  EXPECT_FALSE(ui.has("(unbound)##hk16")) << "Open launcher";
  EXPECT_TRUE(ui.has("F5##hk1"));
  ASSERT_TRUE(ui.click("(unbound)##hk12", draw));
  EXPECT_EQ(rig.l()->hotkey_capture, 1);
  EXPECT_EQ(rig.l()->hotkey_action, 12);
  EXPECT_TRUE(ui.has("[ press... ]##hk12"));
}

}  // namespace
