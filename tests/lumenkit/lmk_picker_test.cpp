// Pick requests through a scripted dialog table: the filter check, the
// dispatch to the built-in browser, the browser's start folders, the request
// builders and the mod-resource walk. The last tests run the real dialog
// layer against a stand-in zenity under a display.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "lumenkit/lmk_dialogs.h"
#include "lumenkit/lmk_picker.h"
#include "lumenkit/lumenkit_files.h"
#include "mods/lmk_provider.h"
#include "host/launcher_host.h"

namespace {

// One recorded dialog call. A null argument is stored as "<null>", so a test can tell a null
// pointer from an empty string.
struct DialogCall {
  std::string kind, title, description, start;
  std::vector<std::string> patterns;
};

// Shared state between a test and the scripted dialogs. Answers are taken from the front, one per
// call, and a call with none left gets 0, which the tests use as a cancel. Assigning a fresh
// Script{} drops leftover answers and restarts the call indexes at 0.
struct Script {
  bool available = true;
  std::deque<std::pair<int, std::string>> answers;  // result, path
  std::vector<DialogCall> calls;
  std::vector<std::string> boxes;  // "title|message|type|icon|button"
} g_script;

// Common body of the scripted open, save and folder dialogs. The call is recorded before an answer
// is looked up, so cancelled and failing calls count too. Result 1 copies the path to out; for
// other results out is left untouched and the number is passed through.
int answer(const char* kind, const char* title, const char* const* patterns, int count, const char* description,
           const char* start, char* out, u64 capacity) {
  DialogCall call{kind, title ? title : "<null>", description ? description : "<null>", start ? start : "<null>", {}};
  for (int i = 0; i < count; i++) call.patterns.push_back(patterns[i] ? patterns[i] : "<null>");
  g_script.calls.push_back(call);
  if (g_script.answers.empty()) return 0;
  auto [result, path] = g_script.answers.front();
  g_script.answers.pop_front();
  if (result == 1) {
    // The NUL needs a byte as well, so a path as long as the buffer is too long: with capacity
    // 512, 511 characters are copied and 512 give result 2 instead of a cut path.
    if (path.size() >= capacity) return 2;
    snprintf(out, capacity, "%s", path.c_str());
  }
  return result;
}

// Entries are positional: availability, open, save, folder, message box. Open and save have no
// start folder to report, so their calls record start as "<null>", while the folder entry does the
// same for its description.
const LmkDialogKit kScripted = {
    [] { return g_script.available; },
    [](const char* t, const char* const* p, int n, const char* d, char* o, u64 c) {
      return answer("open", t, p, n, d, nullptr, o, c);
    },
    [](const char* t, const char* const* p, int n, const char* d, char* o, u64 c) {
      return answer("save", t, p, n, d, nullptr, o, c);
    },
    [](const char* t, const char* s, char* o, u64 c) { return answer("folder", t, nullptr, 0, nullptr, s, o, c); },
    [](const char* t, const char* m, const char* type, const char* icon, int button) {
      // Message boxes are joined into one string so that a test can compare title, text, type,
      // icon and button in a single check. They take no scripted answer.
      g_script.boxes.push_back(std::string(t) + "|" + m + "|" + type + "|" + icon + "|" + std::to_string(button));
    },
};

// Restores an environment variable when the test ends.
struct EnvGuard {
  std::string name;
  // Keeps "unset" apart from "set but empty": both leave value as "", but the first is restored
  // with unsetenv and the second with setenv to "".
  bool had;
  std::string value;
  explicit EnvGuard(const char* n) : name(n) {
    const char* v = getenv(n);
    had = v != nullptr;
    // The text is copied because the pointer from getenv may stop being valid once the variable is
    // changed.
    value = v ? v : "";
  }
  ~EnvGuard() {
    if (had)
      setenv(name.c_str(), value.c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};

// Fixture for the scripted tests. It resets the global script, dialog kit, browser state and
// fallback flag, so no test or loop pass sees what an earlier one left there.
struct Rig : LmkFilesRig {
  std::unique_ptr<LmkLauncher> launcher = std::make_unique<LmkLauncher>();
  LmkPlatform platform{};
  // Members are initialised before the constructor body runs, so the guards have saved the
  // caller's values by the time the body unsets two of them. They restore after the destructor
  // body.
  EnvGuard home{"HOME"}, appimage{"RECOMP_APPIMAGE_PATH"}, hint{"RECOMP_DISC_HINT"};
  Rig() {
    g_script = Script{};
    lmk_dialog_kit = kScripted;
    lmk_browser = LmkBrowserState{};
    lmk_picker_fallback = false;
    launcher->platform = &platform;
    launcher->disc_current = -1;
    unsetenv("RECOMP_APPIMAGE_PATH");
    unsetenv("RECOMP_DISC_HINT");
  }
  ~Rig() { lmk_dialog_kit = lmk_no_dialogs; }
  LmkLauncher* l() { return launcher.get(); }
};

const char* const kRefused =
    "That file type is not allowed for this picker.\nPlease choose a file matching the filter (for PlayStation "
    "discs, select the .cue sheet).";

// The extension is what follows the last dot of the file name, compared without regard to case:
// "disc.CUE" passes "*.cue". For "archive.tar.gz" that is "gz", so "*.gz" accepts it and
// "*.tar.gz" does not. A dot in a folder name, as in "/games.cue/readme", does not count, and an
// empty pattern list accepts any name.
TEST(LmkPickFilter, OnlyTheLastExtensionIsCompared) {
  struct Case {
    std::vector<const char*> patterns;
    const char* path;
    bool accepted;
  } cases[] = {
      {{"*.cue", "*.bin"}, "D:\\games\\disc.CUE", true},
      {{"*.cue", "*.bin"}, "D:\\games\\disc.img", false},
      {{"*.tar.gz"}, "/tmp/archive.tar.gz", false},
      {{"*.gz"}, "/tmp/archive.tar.gz", true},
      {{"*.cue"}, "", false},
      {{"*.cue"}, "/games.cue/readme", false},
      {{nullptr, "", "cue", "*.", "*"}, "README", true},
      {{"*.*"}, "README", true},
      {{}, "anything.xyz", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Rig rig;
    // The check gets a writable copy because it empties the path when it refuses it.
    char path[256];
    snprintf(path, sizeof path, "%s", c.path);
    int r = lmk_pick_check_filter(nullptr, c.patterns.data(), (int)c.patterns.size(), path);
    EXPECT_EQ(r, c.accepted ? 0 : 1);
    if (c.accepted) {
      EXPECT_STREQ(path, c.path);
      EXPECT_TRUE(g_script.boxes.empty());
    } else {
      EXPECT_STREQ(path, "");
      ASSERT_EQ(g_script.boxes.size(), 1u);
      // A refusal shows exactly one warning box, and the null title passed above becomes "Select
      // file" there.
      EXPECT_EQ(g_script.boxes[0], std::string("Select file|") + kRefused + "|ok|warning|1");
    }
  }
}

// Both a null and an empty title are replaced by the picker's default. No answers are queued, so
// the first three calls end as cancels and only their recorded arguments matter.
TEST(LmkPickers, DefaultTitlesAndBadBuffers) {
  Rig rig;
  char out[64];
  lmk_pick_open_file(nullptr, nullptr, 0, nullptr, out, sizeof out);
  lmk_pick_save_file("", nullptr, 0, nullptr, out, sizeof out);
  lmk_pick_folder(nullptr, nullptr, out, sizeof out);
  ASSERT_EQ(g_script.calls.size(), 3u);
  EXPECT_EQ(g_script.calls[0].title, "Select file");
  EXPECT_EQ(g_script.calls[1].title, "Save file");
  EXPECT_EQ(g_script.calls[2].title, "Select folder");
  // A null start folder reaches the dialog as an empty string, not as null.
  EXPECT_EQ(g_script.calls[2].start, "");
  // A null buffer or a zero capacity returns -1 before the dialog layer is reached, which is why
  // the call count below is still 3.
  EXPECT_EQ(lmk_pick_open_file("t", nullptr, 0, nullptr, nullptr, 10), -1);
  EXPECT_EQ(lmk_pick_folder("t", nullptr, out, 0), -1);
  EXPECT_EQ(g_script.calls.size(), 3u);
}

// Each row sends one request through lmk_file_pick. Result 1 with an accepted path calls back with
// it; a cancel, a refused type or a path that does not fit calls back with null. A result of -1 or
// an unknown mode such as 7 does not call back but hands the request to the built-in browser.
TEST(LmkDispatch, ResultsReachTheCallbackOrTheBrowser) {
  struct Case {
    i32 mode;
    int result;
    std::string answer;
    bool called;     // the callback ran
    bool with_path;  // ... with the answer
    bool browser;
  } cases[] = {
      {kLmkPickOpen, 1, "/games/a.sfc", true, true, false},
      {kLmkPickOpen, 1, "/games/a.txt", true, false, false},  // refused by the filter
      {kLmkPickSave, 1, "/saves/new.txt", true, true, false},
      {kLmkPickFolder, 1, "/music", true, true, false},
      {kLmkPickOpen, 0, "", true, false, false},
      {kLmkPickOpen, -1, "", false, false, true},
      {kLmkPickFolder, -1, "", false, false, true},
      {7, 1, "/games/a.sfc", false, false, true},
      {kLmkPickOpen, 1, "/" + std::string(599, 'x') + ".sfc", true, false, false},
      // The result buffer holds 512 bytes: 511 and the NUL fit, 512 do not.
      {kLmkPickOpen, 1, "/" + std::string(506, 'x') + ".sfc", true, true, false},
      {kLmkPickOpen, 1, "/" + std::string(507, 'x') + ".sfc", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " result " << c.result << " " << c.answer.size());
    Rig rig;
    g_script.answers.push_back({c.result, c.answer});
    int calls = 0;
    std::string got = "<none>";
    LmkPickRequest r;
    r.mode = c.mode;
    r.title = "Pick one";
    r.patterns = {"*.sfc"};
    r.description = "Games";
    // The callback captures this pass's locals by reference, and the browser may keep it. It must
    // not run after the pass ends; the next Rig replaces lmk_browser and drops it.
    r.callback = [&](const char* path) {
      calls++;
      got = path ? path : "<null>";
    };
    lmk_file_pick(rig.l(), std::move(r));
    EXPECT_EQ(calls, c.called ? 1 : 0);
    if (c.called) {
      EXPECT_EQ(got, c.with_path ? c.answer : "<null>");
    }
    EXPECT_EQ(lmk_picker_fallback, c.browser);
    EXPECT_EQ(lmk_browser.open, c.browser);
    if (c.browser) {
      EXPECT_STREQ(lmk_browser.title, "Pick one");
      EXPECT_EQ(lmk_browser.mode, c.mode);
      EXPECT_EQ(lmk_browser.patterns, std::vector<std::string>{"*.sfc"});
      EXPECT_EQ(lmk_browser.description, "Games");
      // Checked with ASSERT because calling an empty std::function throws. The call that follows
      // shows the request's own callback was moved into the browser, so a later choice still
      // reaches the requester.
      ASSERT_TRUE(lmk_browser.callback);
      lmk_browser.callback("/later");
      EXPECT_EQ(got, "/later");
    }
    if (c.mode == kLmkPickOpen && !g_script.calls.empty()) {
      EXPECT_EQ(g_script.calls[0].title, "Pick one");
      EXPECT_EQ(g_script.calls[0].description, "Games");
    }
  }
}

// The fallback flag stays false here although the browser opens: it marks a dialog that was tried
// and failed, not a desktop without dialogs. An empty title is also kept as it is, with no default
// filled in.
TEST(LmkDispatch, WithoutDesktopDialogsTheBrowserOpensDirectly) {
  Rig rig;
  g_script.available = false;
  lmk_file_pick_folder(rig.l(), "", [](const char*) {});
  EXPECT_TRUE(lmk_browser.open);
  EXPECT_FALSE(lmk_picker_fallback);
  EXPECT_TRUE(g_script.calls.empty());
  EXPECT_STREQ(lmk_browser.title, "");
}

// ---- the built-in browser's start --------------------------------------------------

TEST(LmkBrowser, StartFolderRules) {
  Rig rig;
  mkdir(rig.path("home").c_str(), 0700);
  mkdir(rig.path("apps").c_str(), 0700);
  rig.write("apps/game.sfc", "x");
  // The expectations below treat the rig's directory as the working folder, so they depend on
  // LmkFilesRig having made it current.
  const std::string cwd = rig.dir.path();
  LmkLauncher* l = rig.l();

  // The sources are added one at a time, from the weakest up: HOME alone, then the AppImage's
  // folder, which wins over HOME while it exists.
  setenv("HOME", rig.path("home").c_str(), 1);
  EXPECT_EQ(lmk_browser_start_folder(l, ""), rig.path("home"));
  // The AppImage file itself is not created; its folder existing is enough for the folder to be
  // proposed.
  setenv("RECOMP_APPIMAGE_PATH", rig.path("apps/Orvale.AppImage").c_str(), 1);
  EXPECT_EQ(lmk_browser_start_folder(l, nullptr), rig.path("apps"));
  setenv("RECOMP_APPIMAGE_PATH", rig.path("gone/Orvale.AppImage").c_str(), 1);
  EXPECT_EQ(lmk_browser_start_folder(l, nullptr), rig.path("home"));
  // A missing HOME is still the proposal; opening then falls back to the working folder.
  setenv("HOME", rig.path("nowhere").c_str(), 1);
  // A start path that does not exist is skipped, as is the AppImage folder that is gone, which
  // leaves HOME.
  EXPECT_EQ(lmk_browser_start_folder(l, rig.path("missing.sfc").c_str()), rig.path("nowhere"));
  lmk_file_browser_open(l, LmkPickRequest{});
  EXPECT_EQ(lmk_browser.folder, cwd);
  EXPECT_STREQ(lmk_browser.title, "");
  EXPECT_TRUE(lmk_browser.rescan);
  unsetenv("HOME");
  EXPECT_EQ(lmk_browser_start_folder(l, nullptr), cwd);

  // The loaded game comes before the environment.
  snprintf(l->identity.path, sizeof l->identity.path, "%s", rig.path("apps/game.sfc").c_str());
  // The result is the game file's full path, not its folder, so callers must expect a file here as
  // well as a folder.
  EXPECT_EQ(lmk_browser_start_folder(l, nullptr), rig.path("apps/game.sfc"));
}

// A start path naming a file is split: its folder is opened and its name fills the name field. A
// folder pick leaves that field empty, since a file name is no answer to it.
TEST(LmkBrowser, AFileStartProposesItsNameExceptForFolders) {
  Rig rig;
  rig.write("game.sfc", "x");
  for (i32 mode : {kLmkPickOpen, kLmkPickSave, kLmkPickFolder}) {
    SCOPED_TRACE(mode);
    LmkPickRequest r;
    r.mode = mode;
    r.title = std::string(200, 't');
    r.start_path = rig.path("game.sfc");
    r.browser_flag = true;
    lmk_file_browser_open(rig.l(), std::move(r));
    EXPECT_EQ(lmk_browser.folder, rig.dir.path());
    EXPECT_STREQ(lmk_browser.file_name, mode == kLmkPickFolder ? "" : "game.sfc");
    // The browser's title is a fixed-size array, so the 200 characters are cut to 95 plus the NUL.
    EXPECT_EQ(strlen(lmk_browser.title), 95u);
    EXPECT_TRUE(lmk_browser.browser_flag);
  }
}

// ---- request builders ----------------------------------------------------------------

TEST(LmkRequests, MediaAndBiosPicks) {
  Rig rig;
  LmkLauncher* l = rig.l();
  rig.write("hint.cue", "x");
  rig.write("game.sfc", "x");
  // The null in the middle is dropped without ending the list: three entries give two patterns,
  // and "*.smc" after the gap is kept.
  const char* patterns[] = {"*.sfc", nullptr, "*.smc"};
  LmkPickRequest r = lmk_media_pick_start(l, nullptr, patterns, 3, nullptr, false);
  EXPECT_EQ(r.title, "Select game file");
  EXPECT_EQ(r.patterns, (std::vector<std::string>{"*.sfc", "*.smc"}));
  EXPECT_EQ(r.start_path, "");
  setenv("RECOMP_DISC_HINT", rig.path("hint.cue").c_str(), 1);
  EXPECT_EQ(lmk_media_pick_start(l, "T", patterns, 3, "D", true).start_path, rig.path("hint.cue"));

  // The picked game is selected and identified.
  g_script.answers.push_back({1, rig.path("game.sfc")});
  lmk_media_pick(l, nullptr, patterns, 3, nullptr, false);
  EXPECT_EQ(l->identity.path, rig.path("game.sfc"));
  EXPECT_EQ(l->identity.verdict, 2);
  // RECOMP_DISC_HINT is still set to hint.cue at this point, so this shows that the loaded game
  // outranks the hint as the start path.
  EXPECT_EQ(lmk_media_pick_start(l, "T", patterns, 3, "D", true).start_path, rig.path("game.sfc"));

  // A new script makes the BIOS pick call 0. It is not reset again before the second BIOS pick,
  // which is therefore call 1.
  g_script = Script{};
  rig.write("scph.bin", "b");
  g_script.answers.push_back({1, rig.path("scph.bin")});
  lmk_bios_pick(l, nullptr, false);
  ASSERT_EQ(g_script.calls.size(), 1u);
  EXPECT_EQ(g_script.calls[0].title, "Select BIOS file");
  EXPECT_EQ(g_script.calls[0].patterns, (std::vector<std::string>{"*.bin", "*.rom"}));
  EXPECT_EQ(g_script.calls[0].description, "BIOS image (.bin .rom)");
  EXPECT_STREQ(l->settings.bios_path, rig.path("scph.bin").c_str());

  // Patterns set on the launcher replace the default "*.bin" and "*.rom" pair, and the description
  // then loses its list of extensions. The null entry is dropped here too.
  const char* bios[] = {"*.img", nullptr};
  l->bios_patterns = bios;
  l->bios_pattern_count = 2;
  // No answer is left in the queue, so this pick is cancelled; only the recorded request is of
  // interest.
  lmk_bios_pick(l, "Firmware", false);
  EXPECT_EQ(g_script.calls[1].patterns, std::vector<std::string>{"*.img"});
  EXPECT_EQ(g_script.calls[1].description, "BIOS image");
}

// ---- mod resources ---------------------------------------------------------------

struct FakeProvider {
  std::vector<LmkModResourceRow> rows;
  std::vector<std::string> sets;
  bool refuse = false;
  std::string error;
};
// The provider callbacks ignore their context argument and read this pointer instead. It refers to
// a local of the running test, so it must be set before the provider is used and not used after
// that test ends.
FakeProvider* g_provider;

// The default pattern text holds an empty piece between its two commas, so the walk test also
// shows that such pieces are dropped. The format decides the dialog: "file" asks with the open
// dialog, "folder" with the folder dialog.
LmkModResourceRow resource(const char* id, const char* label, int required, const char* format = "file",
                           const char* patterns = "*.bin,,*.rom") {
  LmkModResourceRow r{};
  snprintf(r.id, sizeof r.id, "%s", id);
  snprintf(r.label, sizeof r.label, "%s", label);
  snprintf(r.format, sizeof r.format, "%s", format);
  snprintf(r.file_patterns, sizeof r.file_patterns, "%s", patterns);
  r.required = required;
  return r;
}

LmkModProvider fake_provider() {
  LmkModProvider p{};
  p.feature_resource_count = [](void*, const char*, const char*) { return (int)g_provider->rows.size(); };
  // The index is not checked, so it must stay below the count reported above.
  p.feature_resource_get = [](void*, const char*, const char*, int i, LmkModResourceRow* row) {
    *row = g_provider->rows[i];
    return 1;
  };
  // Storing a path checks nothing; the row then shows the check's outcome
  // (here: a path naming "bad" fails it).
  p.feature_resource_set_path = [](void*, const char* pkg, const char* feat, const char* id, const char* path) {
    // Recorded before the refusal check, so a refused path still appears in sets although the rows
    // stay unchanged.
    g_provider->sets.push_back(std::string(pkg) + "/" + feat + "/" + id + "=" + path);
    if (g_provider->refuse) return 0;
    for (LmkModResourceRow& row : g_provider->rows) {
      if (strcmp(row.id, id) != 0) continue;
      snprintf(row.path, sizeof row.path, "%s", path);
      row.ok = strstr(path, "bad") ? 0 : 1;
      snprintf(row.status, sizeof row.status, "%s", row.ok ? "Ready" : "Does not match the expected ROM");
    }
    // Success is returned even when no row has the id. The "Gone" case below relies on this: the
    // store succeeds and only the later look at the row fails.
    return 1;
  };
  p.error = [](void*) { return g_provider->error.c_str(); };
  return p;
}

// Rows are walked in order. "Extras" is not required and is skipped, so three rows give two
// dialogs. Each stored path triggers the next question, and the status line left at the end is
// that of the last resource asked for.
TEST(LmkModResources, WalkAsksForEachMissingRequiredResource) {
  Rig rig;
  FakeProvider fake;
  fake.rows = {resource("a", "Base ROM", 1), resource("b", "Extras", 0), resource("c", "Music", 1, "folder", "")};
  g_provider = &fake;
  LmkModProvider provider = fake_provider();
  rig.l()->mod_provider = &provider;

  g_script.answers = {{1, "/x/base.bin"}, {1, "/x/music"}};
  lmk_mod_resource_list(rig.l(), "pkg", "feat", 0);
  ASSERT_EQ(g_script.calls.size(), 2u);
  EXPECT_EQ(g_script.calls[0].kind, "open");
  EXPECT_EQ(g_script.calls[0].title, "Base ROM");
  EXPECT_EQ(g_script.calls[0].patterns, (std::vector<std::string>{"*.bin", "*.rom"}));
  EXPECT_EQ(g_script.calls[0].description, "<null>");
  EXPECT_EQ(g_script.calls[1].kind, "folder");
  EXPECT_EQ(g_script.calls[1].title, "Music");
  EXPECT_EQ(fake.sets, (std::vector<std::string>{"pkg/feat/a=/x/base.bin", "pkg/feat/c=/x/music"}));
  EXPECT_STREQ(rig.l()->mod_status, "Music verified. Changes apply on PLAY.");

  // A cancel stops the walk with its message.
  const std::vector<LmkModResourceRow> unset = {resource("a", "Base ROM", 1), resource("b", "Extras", 0),
                                                resource("c", "Music", 1, "folder", "")};
  // The first walk stored paths in the rows and marked them ok, so they must be put back or
  // nothing would be missing and no dialog would open.
  fake.rows = unset;
  g_script = Script{};
  fake.sets.clear();
  lmk_mod_resource_list(rig.l(), "pkg", "feat", 0);
  EXPECT_EQ(g_script.calls.size(), 1u);
  // The script has no answers, so the first dialog is cancelled: nothing is stored and "Music" is
  // not asked for.
  EXPECT_TRUE(fake.sets.empty());
  EXPECT_STREQ(rig.l()->mod_status, "Base ROM not selected. Select it under Files before PLAY.");

  // A refused path shows the provider's error (or the fixed text) and stops.
  for (const char* error : {"Wrong checksum.", ""}) {
    fake.rows = unset;
    g_script = Script{};
    g_script.answers = {{1, "/x/bad.bin"}};
    fake.refuse = true;
    // In the second pass the provider has no error text, so the status must fall back to the fixed
    // message instead of being left blank.
    fake.error = error;
    lmk_mod_resource_list(rig.l(), "pkg", "feat", 0);
    EXPECT_EQ(g_script.calls.size(), 1u);
    EXPECT_STREQ(rig.l()->mod_status, *error ? error : "The mod operation failed.");
  }

  // "Verified" only once the row says the file passed its check.
  fake.refuse = false;
  const struct {
    const char* what;
    const char* path;
    const char* status;
  } checks[] = {
      {"passes", "/x/good.bin", "Base ROM verified. Changes apply on PLAY."},
      {"fails its check", "/x/bad.bin", "Base ROM: Does not match the expected ROM"},
  };
  for (const auto& c : checks) {
    g_script = Script{};
    g_script.answers = {{1, c.path}};
    bool done_ok = false;
    // The bool passed to the callback tells whether the path was stored, not whether the file
    // passed its check. "/x/bad.bin" therefore reports true while the status line carries the
    // row's failure text.
    lmk_mod_resource_pick(rig.l(), "pkg", "feat", fake.rows[0], [&](const char*, bool ok) { done_ok = ok; });
    EXPECT_STREQ(rig.l()->mod_status, c.status) << c.what;
    EXPECT_TRUE(done_ok) << c.what;  // the path was stored either way
  }
  // A row the provider no longer lists cannot be called verified.
  g_script = Script{};
  g_script.answers = {{1, "/x/good.bin"}};
  // The completion callback may be null; the status line is still written.
  lmk_mod_resource_pick(rig.l(), "pkg", "feat", resource("gone", "Gone", 1), nullptr);
  EXPECT_STREQ(rig.l()->mod_status, "Gone could not be checked.");

  // Without the set operation nothing is asked.
  g_script = Script{};
  // The launcher holds a pointer to this provider, so clearing the operation here takes effect for
  // the calls below without setting it again.
  provider.feature_resource_set_path = nullptr;
  lmk_mod_resource_list(rig.l(), "pkg", "feat", 0);
  bool called = false;
  lmk_mod_resource_pick(rig.l(), "pkg", "feat", fake.rows[0], [&](const char*, bool) { called = true; });
  EXPECT_TRUE(g_script.calls.empty());
  EXPECT_FALSE(called);
}

// ---- the desktop layer ---------------------------------------------------------------

TEST(LmkDialogs, FilterTextKeepsOnlyPlainPatternPieces) {
  // The leading "*." is removed and the rest joined with ";", with case kept. "*.a;b" is dropped
  // because its semicolon would read as two entries, "*.$(x)" for its other characters, and the
  // null is skipped, so eight entries give five.
  const char* patterns[] = {"*.cue", "*.BIN", "*", "*.a;b", "*.$(x)", "*.tar.gz", nullptr, "*.-_9"};
  char out[128];
  lmk_dialog_filter_text(patterns, 8, out, sizeof out);
  EXPECT_STREQ(out, "cue;BIN;*;tar.gz;-_9");
  char clean[32];
  // Control characters are removed, not replaced: the newline, tab and escape vanish, while "[1m"
  // after the escape is ordinary text and stays.
  lmk_dialog_clean_text("Base\nROM\t\x1b[1m", clean, sizeof clean);
  EXPECT_STREQ(clean, "BaseROM[1m");
}

// A stand-in zenity on PATH that records its arguments, one per line.
struct ZenityRig : LmkFilesRig {
  EnvGuard path_guard{"PATH"};
  ZenityRig(const std::string& answer, int exit_code) {
    mkdir(path("bin").c_str(), 0700);
    // The version query is answered first and exits, so args.txt holds only the arguments of real
    // dialog calls. The answer and the file path are pasted between single quotes, so neither may
    // contain one.
    write("bin/zenity",
          "#!/bin/sh\n"
          "if [ \"$1\" = --version ]; then echo 3.44.0; exit 0; fi\n"
          "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + path("args.txt") + "'; done\n"
          "printf '%s\\n' '" + answer + "'\n"
          "exit " + std::to_string(exit_code) + "\n");
    chmod(path("bin/zenity").c_str(), 0755);
    setenv("PATH", (path("bin") + ":/usr/bin:/bin").c_str(), 1);
    lmk_dialog_kit = launcher_host_dialogs;
    lmk_browser = LmkBrowserState{};
    lmk_picker_fallback = false;
  }
  ~ZenityRig() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
};

// Returns false without a display or when SDL's video start fails, and callers then skip. The hint
// makes SDL use zenity instead of another dialog driver, and it must be set before a dialog is
// shown.
bool display_ready() {
  const char* display = getenv("DISPLAY");
  if (!display || !*display) return false;
  SDL_SetHint(SDL_HINT_FILE_DIALOG_DRIVER, "zenity");
  return SDL_InitSubSystem(SDL_INIT_VIDEO);
}

// The title holds shell syntax that must arrive unexpanded. The second pattern must not reach the
// arguments at all, since the filter text drops pieces with such characters.
TEST(LmkDialogs, ZenityGetsTheTitleAsOneLiteralArgument) {
  ZenityRig rig("/games/disc.cue", 0);
  if (!display_ready()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  const char* title = "$(touch pwned)`id`";
  const char* patterns[] = {"*.cue", "*.$(touch pwned2)"};
  char out[512];
  EXPECT_EQ(lmk_pick_open_file(title, patterns, 2, "Discs\n$(touch pwned3)", out, sizeof out), 1);
  EXPECT_STREQ(out, "/games/disc.cue");
  std::string args = rig.read("args.txt");
  EXPECT_NE(args.find(title), std::string::npos) << args;
  EXPECT_EQ(args.find("pwned2"), std::string::npos) << args;
  // Had a shell expanded any of the three texts, touch would have created a file of that name in
  // the working folder.
  for (const char* name : {"pwned", "pwned2", "pwned3"}) EXPECT_FALSE(rig.exists(name)) << name;
}

TEST(LmkDialogs, ZenityCancelAndMissingZenity) {
  {
    ZenityRig rig("", 1);
    if (!display_ready()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    int calls = 0;
    // Starts as a non-null value, so the null seen below must have come from the callback.
    const char* got = "unset";
    lmk_file_pick_folder(nullptr, "Music", [&](const char* path) {
      calls++;
      got = path;
    });
    // Exit code 1 from zenity is a cancel, not a failure: the callback runs once with null and the
    // browser is not used.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got, nullptr);
    EXPECT_FALSE(lmk_picker_fallback);
  }
  {
    ZenityRig rig("", 0);
    // This folder is never created, so no zenity can be found. The picker then reports -1, and the
    // same failure in a full request sets the fallback flag and opens the browser.
    setenv("PATH", rig.path("empty").c_str(), 1);
    if (!display_ready()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    char out[64];
    EXPECT_EQ(lmk_pick_save_file(nullptr, nullptr, 0, nullptr, out, sizeof out), -1);
    lmk_file_pick_open(nullptr, "Game", {"*.sfc"}, nullptr, [](const char*) {});
    EXPECT_TRUE(lmk_picker_fallback);
    EXPECT_TRUE(lmk_browser.open);
  }
}

}  // namespace
