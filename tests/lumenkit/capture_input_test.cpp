// How a capture ends: Escape cancels, Backspace unbinds, and a code of the
// captured device lands in the target's store, or nowhere for targets that
// have none.
#include <gtest/gtest.h>

#include <SDL3/SDL_scancode.h>

#include <cstring>
#include <functional>
#include <memory>

#include "lumenkit/capture_input.h"
#include "lumenkit/gb_prefs.h"
#include "lumenkit/launcher_ports.h"
#include "lumenkit/lumenkit_files.h"
#include "lumenkit/psx_keymap.h"

namespace {

constexpr int kEsc = SDL_SCANCODE_ESCAPE;
constexpr int kBackspace = SDL_SCANCODE_BACKSPACE;
constexpr int kKeyK = SDL_SCANCODE_K;
constexpr int kPadCode = 1003;  // a chord of buttons 0 and 1

// The order matters, as the tests name inputs by index: 6 is Cross and 2 is Left. A rig with fewer
// rows uses the first ones.
const LmkBindingRow kRows[24] = {{"Up"},    {"Down"},  {"Left"},  {"Right"}, {"Triangle"}, {"Circle"},
                                 {"Cross"}, {"Square"}, {"L1"},   {"L2"},    {"R1"},       {"R2"},
                                 {"L3"},    {"R3"},    {"Start"}, {"Select"}, {"LS Up"},   {"LS Down"},
                                 {"LS Left"}, {"LS Right"}, {"RS Up"}, {"RS Down"}, {"RS Left"}, {"RS Right"}};

// The launcher keeps a pointer to the platform member, so the rig has to stay where it was built.
// Eight shortcut rows make row 7, used below, the last one.
struct Rig : LmkFilesRig {
  LmkPlatform platform{};
  std::unique_ptr<LmkLauncher> launcher = std::make_unique<LmkLauncher>();
  explicit Rig(const char* id, int rows = 24) {
    platform.id = id;
    platform.rows = kRows;
    platform.row_count = rows;
    launcher->platform = &platform;
    launcher->shortcut_row_count = 8;
  }
  LmkLauncher* l() { return launcher.get(); }
};

// One target with a store: how to start its capture and read it back.
struct StoreCase {
  const char* name;
  const char* platform;
  bool in_game;
  bool pad;  // the capture wants a pad code
  std::function<void(LmkLauncher*)> begin;
  std::function<int(LmkLauncher*)> stored;
};

// Each begin aims at player 1, and stored reads the same slot back. For targets kept in a file,
// the loaded copy is dropped before reading, so a change that only reached memory would fail the
// test. The live cases need the launcher opened in a game and are read from the launcher itself.
const StoreCase kStores[] = {
    {"shortcut key", "snes", false, false, [](LmkLauncher* l) { lmk_capture_begin_row(l, 5, 0); },
     [](LmkLauncher* l) { return l->settings.shortcut_keys[5]; }},
    {"shortcut pad", "psx", false, true, [](LmkLauncher* l) { lmk_capture_begin_row(l, 7, 1); },
     [](LmkLauncher* l) { return l->settings.shortcut_pad_codes[7]; }},
    {"psx primary key", "psx", false, false, [](LmkLauncher* l) { lmk_capture_begin_binding_mode(l, 6, 0); },
     [](LmkLauncher*) {
       lmk_psx_keymap_unload();  // read back what reached the file
       return lmk_psx_keymap_get(lmk_binds_file("keybinds.ini"), 0, 6, 0);
     }},
    {"psx alternate key", "psx", false, false, [](LmkLauncher* l) { lmk_capture_begin_binding_mode(l, 2, 1); },
     [](LmkLauncher*) {
       lmk_psx_keymap_unload();
       return lmk_psx_keymap_get(lmk_binds_file("keybinds.ini"), 0, 2, 1);
     }},
    {"gb key", "gb", false, false, [](LmkLauncher* l) { lmk_capture_begin_binding_mode(l, 4, 1); },
     [](LmkLauncher*) {
       lmk_gb_prefs_unload();
       return lmk_gb_key_get(lmk_binds_file("runtime_prefs.ini"), 4, 1);
     }},
    {"live key", "snes", true, false, [](LmkLauncher* l) { lmk_capture_begin_binding(l, 9); },
     [](LmkLauncher* l) { return lmk_live_binding(l, 0, 0, 9); }},
    {"live pad", "nes", true, true, [](LmkLauncher* l) { lmk_capture_begin_chain(l, 3); },
     [](LmkLauncher* l) { return lmk_live_binding(l, 1, 0, 3); }},
};

// Checks each capture flag besides listening, since one left set would not show from listening
// alone.
bool idle(const LmkLauncher* l) {
  return !l->listening && !l->binding_capture && !l->shortcut_capture && !l->camera_capture && !l->hotkey_capture;
}

TEST(CaptureInput, EscapeBackspaceAndACodeForEachStore) {
  for (const StoreCase& c : kStores) {
    SCOPED_TRACE(c.name);
    const int code = c.pad ? kPadCode : kKeyK;
    {
      Rig rig(c.platform, std::string(c.platform) == "gb" ? 8 : 24);
      rig.l()->opened_in_game = c.in_game;
      c.begin(rig.l());
      ASSERT_TRUE(rig.l()->listening);
      // Read after the capture has begun, so it also serves as the value that Escape must leave in
      // place.
      const int before = c.stored(rig.l());
      // A code from the other device is refused and the capture goes on: a key can't end a pad
      // capture, nor a pad code a key capture.
      EXPECT_FALSE(lmk_capture_input(rig.l(), c.pad ? kKeyK : kPadCode, !c.pad)) << "the other device";
      EXPECT_TRUE(rig.l()->listening);
      // Sent as a key even when the capture wants a pad code, so a user can always cancel from the
      // keyboard.
      EXPECT_TRUE(lmk_capture_input(rig.l(), kEsc, false));
      EXPECT_TRUE(idle(rig.l()));
      EXPECT_EQ(c.stored(rig.l()), before) << "Escape stores nothing";

      c.begin(rig.l());
      EXPECT_TRUE(lmk_capture_input(rig.l(), code, c.pad));
      EXPECT_TRUE(idle(rig.l()));
      EXPECT_EQ(c.stored(rig.l()), code);

      // Runs after a real code was stored, so that reading 0 proves the binding was removed and
      // not merely never set.
      c.begin(rig.l());
      EXPECT_TRUE(lmk_capture_input(rig.l(), kBackspace, false));
      EXPECT_TRUE(idle(rig.l()));
      EXPECT_EQ(c.stored(rig.l()), 0) << "Backspace unbinds";
    }
  }
}

// The input is accepted and the capture ends as usual, but the settings must be the same byte for
// byte.
TEST(CaptureInput, TargetsWithoutAStoreEndUnchanged) {
  struct Case {
    const char* platform;
    std::function<void(LmkLauncher*)> begin;
  } cases[] = {
      {"n64", [](LmkLauncher* l) { lmk_capture_begin_binding(l, 2); }},
      {"snes", [](LmkLauncher* l) { lmk_capture_begin_binding(l, 2); }},
      {"psx", [](LmkLauncher* l) { lmk_capture_begin_chain(l, 2); }},  // the PlayStation pad file
      {"nes", [](LmkLauncher* l) { lmk_capture_begin_camera_key(l, 4); }},
      {"snes", [](LmkLauncher* l) { lmk_hotkey_capture_begin(l, 3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform);
    Rig rig(c.platform, 12);
    c.begin(rig.l());
    // Copied after the capture has begun, so only what the input itself changes is compared.
    const auto before = std::make_unique<LmkSettings>(rig.l()->settings);
    // Asks the launcher which device it waits for, because a code from the wrong one would be
    // refused and the capture would never end.
    const bool pad = rig.l()->capture_from_gamepad;
    EXPECT_TRUE(lmk_capture_input(rig.l(), pad ? kPadCode : kKeyK, pad));
    EXPECT_TRUE(idle(rig.l()));
    EXPECT_EQ(memcmp(before.get(), &rig.l()->settings, sizeof(LmkSettings)), 0);
  }
  Rig rig("snes");
  EXPECT_FALSE(lmk_capture_input(rig.l(), kKeyK, false)) << "nothing is listening";
}

TEST(CaptureInput, MapAllMovesThroughEveryInputAndEscapeEndsIt) {
  Rig rig("psx", 3);
  lmk_capture_begin_psx_all(rig.l());
  // Each accepted key starts the capture of the next row by itself, with no further begin call.
  // The rows get A, B and C in turn, so row 2 holds C when the file is read back.
  for (int row = 0; row < 3; row++) {
    ASSERT_TRUE(rig.l()->listening) << row;
    EXPECT_EQ(rig.l()->capture_row, row);
    EXPECT_TRUE(rig.l()->capture_chain);
    EXPECT_TRUE(lmk_capture_input(rig.l(), SDL_SCANCODE_A + row, false));
  }
  EXPECT_TRUE(idle(rig.l()));
  EXPECT_FALSE(rig.l()->capture_chain) << "the chain ends after the last input";
  lmk_psx_keymap_unload();
  EXPECT_EQ(lmk_psx_keymap_get(lmk_binds_file("keybinds.ini"), 0, 2, 0), SDL_SCANCODE_C);

  // Escape on the first input ends the whole chain; it does not skip to the next row.
  lmk_capture_begin_psx_all(rig.l());
  EXPECT_TRUE(lmk_capture_input(rig.l(), kEsc, false));
  EXPECT_TRUE(idle(rig.l()));
  EXPECT_FALSE(rig.l()->capture_chain);
}

}  // namespace
