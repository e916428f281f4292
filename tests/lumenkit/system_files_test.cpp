// BIOS choice, disc identification, the selection files, memory cards,
// paks, the battery save and the password record.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/cmdline.h"
#include "lumenkit/lumenkit_files.h"
#include "lumenkit/system_files.h"

namespace {

// The executable seems to live in "<dir>/exe/program", so the selection
// files never land in the build folder.
std::string g_exe_path;
// Fails while no path is set, so a caller then sees the executable's location as unknown.
// Otherwise snprintf cuts the path to the buffer and always ends it with a zero.
bool fake_exe_path(char* buffer, u32 size) {
  if (g_exe_path.empty()) return false;
  snprintf(buffer, size, "%s", g_exe_path.c_str());
  return true;
}

// Joins the files rig with a launcher and points the executable lookup into the rig's folder. The
// lookup and g_exe_path are globals, so only one rig may be alive at a time: the destructor of a
// second one would clear both under the first.
struct Rig : LmkFilesRig {
  std::unique_ptr<LmkLauncher> launcher = std::make_unique<LmkLauncher>();
  // Starts zeroed, so media_kind is 0, the cartridge case, until a test changes it. The launcher
  // holds a pointer to it, not a copy.
  LmkPlatform platform{};
  Rig() {
    // Only the folder has to exist, since selection files are written into it. The file "program"
    // itself is not created.
    mkdir(path("exe").c_str(), 0700);
    g_exe_path = path("exe/program");
    lmk_exe_path_source = fake_exe_path;
    launcher->platform = &platform;
  }
  // Both globals are put back, so nothing that runs after this rig can resolve a path into its
  // folder.
  ~Rig() {
    lmk_exe_path_source = nullptr;
    g_exe_path.clear();
  }
  LmkLauncher* l() { return launcher.get(); }
  // Marks a game as loaded by filling the identity directly, without opening a file, so the path
  // need not exist.
  void select(const std::string& game) {
    launcher->identity.loaded = 1;
    snprintf(launcher->identity.path, sizeof launcher->identity.path, "%s", game.c_str());
  }
};

// ---- BIOS ------------------------------------------------------------------------

enum Judge { kNoCallback, kJudgedFalse, kUsable, kUnusable, kNeedsRebuild };
// The verdict that judge_bios gives next. It is a global because the callback receives no context
// pointer.
Judge g_judge;
// A return of 0 means the check itself failed; 1 means that out holds the verdict. Only kUsable
// writes a status, so the other texts in the table come from the launcher. kUnusable leaves out as
// it came, so its rows hold only if the launcher passes a cleared result.
int judge_bios(const char*, LmkBiosCheck* out) {
  switch (g_judge) {
    case kJudgedFalse: return 0;
    case kUsable: out->usable = 1; snprintf(out->status, sizeof out->status, "Good BIOS"); return 1;
    case kUnusable: return 1;
    case kNeedsRebuild: out->needs_rebuild = 1; return 1;
    default: return 0;
  }
}

// Compared in full with the launcher's status, so a change of wording there must be made here too.
const char* const kRebuildText =
    "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use OpenBIOS).";

// The first three fields are the input, the rest is the state expected after lmk_bios_select. For
// example, kJudgedFalse with a file chosen keeps the old path when no rebuild is available, but
// switches to the new one and remembers the old as previous when it is. The new file is pending in
// both.
struct BiosCase {
  Judge judge;
  bool rebuild_available;
  bool empty_choice;
  const char* path_after;  // "old", "new" or ""
  const char* status;
  bool pending, previous, rejected, needs_rebuild;
  const char* bios_cfg;  // "untouched", "new" or "removed"
};

// An empty choice clears the path and removes bios.cfg in all five of its rows, whatever the
// verdict. For a chosen file, bios.cfg is rewritten only when the file is accepted: with no
// callback or with kUsable.
TEST(Bios, SelectTable) {
  const BiosCase cases[] = {
      {kNoCallback, false, false, "new", "", false, false, false, false, "new"},
      {kNoCallback, false, true, "", "Using OpenBIOS.", false, false, false, false, "removed"},
      {kJudgedFalse, false, false, "old", "BIOS verification failed.", true, false, false, true, "untouched"},
      {kJudgedFalse, true, false, "new", "BIOS verification failed.", true, true, false, false, "untouched"},
      {kJudgedFalse, false, true, "", "BIOS verification failed.", false, false, false, false, "removed"},
      {kUsable, false, false, "new", "Good BIOS", false, false, false, false, "new"},
      {kUsable, true, true, "", "Good BIOS", false, false, false, false, "removed"},
      {kUnusable, false, false, "old", "That file is not a usable BIOS.", false, false, true, false, "untouched"},
      {kUnusable, true, true, "", "", false, false, false, false, "removed"},
      {kNeedsRebuild, false, false, "old", kRebuildText, true, false, false, true, "untouched"},
      {kNeedsRebuild, true, false, "new", kRebuildText, true, true, false, false, "untouched"},
      {kNeedsRebuild, true, true, "", "", false, false, false, false, "removed"},
  };
  for (const BiosCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "judge " << c.judge << " rebuild " << c.rebuild_available << " empty "
                                    << c.empty_choice);
    Rig rig;
    LmkLauncher* l = rig.l();
    l->bios_required = 1;
    l->rebuild_available = c.rebuild_available;
    // The callback stays null for kNoCallback, which is not the same as a callback returning 0:
    // the first accepts the file with an empty status, the second reports a failed verification.
    if (c.judge != kNoCallback) l->bios_check = judge_bios;
    g_judge = c.judge;
    std::string old_path = rig.path("old.bin"), new_path = rig.path("new.bin");
    rig.write("new.bin", "bios");
    snprintf(l->settings.bios_path, sizeof l->settings.bios_path, "%s", old_path.c_str());
    // The marker text lets a row tell a bios.cfg that was left alone from one that was rewritten
    // or removed.
    rig.write("bios.cfg", "untouched\n");
    // The choice is a bare file name, yet the checks expect the form that rig.path gives, so the
    // name has to be resolved before it is stored.
    lmk_bios_select(l, c.empty_choice ? "" : "new.bin");
    std::string expected_path = std::string(c.path_after) == "old" ? old_path
                                : std::string(c.path_after) == "new" ? new_path
                                                                     : "";
    EXPECT_EQ(l->settings.bios_path, expected_path);
    EXPECT_STREQ(l->bios.status, c.status);
    EXPECT_EQ(l->bios.pending_path, c.pending ? new_path : "");
    EXPECT_EQ(l->bios.previous_path, c.previous ? old_path : "");
    EXPECT_EQ(l->bios.previous_saved, c.previous ? 1 : 0);
    EXPECT_EQ(l->bios.rejected, c.rejected ? 1 : 0);
    EXPECT_EQ(l->bios.needs_rebuild, c.needs_rebuild ? 1 : 0);
    std::string cfg = rig.read("bios.cfg");
    std::string want = std::string(c.bios_cfg) == "untouched" ? "untouched\n"
                       : std::string(c.bios_cfg) == "new"     ? new_path + "\n"
                                                              : "<missing>";
    EXPECT_EQ(cfg, want);
  }
}

// One launcher is refreshed again and again while its settings change, so each step starts from
// the state the last one left.
TEST(Bios, RefreshTextsAndNames) {
  Rig rig;
  LmkLauncher* l = rig.l();
  lmk_bios_refresh(l);
  EXPECT_EQ(l->bios.satisfied, 1);  // not required
  l->bios_required = 1;
  // Set directly instead of through lmk_bios_select, so that the refresh itself meets a path whose
  // file is gone.
  snprintf(l->settings.bios_path, sizeof l->settings.bios_path, "%s", rig.path("missing.bin").c_str());
  lmk_bios_refresh(l);
  EXPECT_STREQ(l->bios.status, "BIOS file not found.");
  EXPECT_TRUE(lmk_bios_attention(l));
  l->settings.bios_path[0] = 0;
  // With an empty path the callback is still asked. Its verdict decides whether the BIOS need is
  // satisfied, and its text becomes the status.
  l->bios_check = judge_bios;
  g_judge = kUnusable;
  lmk_bios_refresh(l);
  EXPECT_EQ(l->bios.satisfied, 0);
  EXPECT_STREQ(l->bios.status, "");
  g_judge = kUsable;
  lmk_bios_refresh(l);
  EXPECT_STREQ(l->bios.status, "Good BIOS");
  // Same choice again: nothing happens.
  l->bios.status[0] = 0;
  // The status was emptied first because the callback still answers kUsable: a second check would
  // write "Good BIOS" again and show up here.
  lmk_bios_select(l, "");
  EXPECT_STREQ(l->bios.status, "");
}

// ---- discs and launching --------------------------------------------------------------

int blocking_disc(const char*, LmkDiscInfo* out) {
  memset(out->serial, 'S', sizeof out->serial);  // no terminator: the launcher cuts it
  snprintf(out->region, sizeof out->region, "PAL");
  // Neither 0 nor 1, so the test can see that the launcher turns it into a plain 1.
  out->iso_ok = 5;
  out->verification = 2;
  out->track_count = 3;
  out->tracks_ok = 2;
  out->launch_blocked = 1;
  return 1;
}

// The order of the steps matters. A blocked launch stays blocked for this launcher, so the checks
// that expect a launch to be allowed come before blocking_disc is installed.
TEST(Disc, IdentifyAndTheLaunchGate) {
  Rig rig;
  LmkLauncher* l = rig.l();
  EXPECT_TRUE(lmk_can_launch(l));  // cartridge platform
  rig.platform.media_kind = 1;
  EXPECT_FALSE(lmk_can_launch(l));  // no disc
  rig.select("/discs/game.cue");
  lmk_disc_identify(l);
  // Without a callback the launcher fills in the details itself: NTSC-U while no region is set, a
  // serial of ten characters and verification 1.
  EXPECT_STREQ(l->disc_info.region, "NTSC-U");
  EXPECT_EQ(strlen(l->disc_info.serial), 10u);
  EXPECT_EQ(l->disc_info.verification, 1);
  EXPECT_TRUE(lmk_can_launch(l));
  l->region = "NTSC-J";
  lmk_disc_identify(l);
  EXPECT_STREQ(l->disc_info.region, "NTSC-J");
  // A running build closes the gate on its own. It is reset afterwards so that the later refusals
  // can come only from the block.
  l->build_running = 1;
  EXPECT_FALSE(lmk_can_launch(l));
  l->build_running = 0;

  l->disc_identify = blocking_disc;
  lmk_disc_identify(l);
  // Fifteen characters: the callback filled the whole field, and the launcher gives up its last
  // byte for the terminator.
  EXPECT_STREQ(l->disc_info.serial, "SSSSSSSSSSSSSSS");
  EXPECT_STREQ(l->disc_info.region, "PAL");
  EXPECT_EQ(l->disc_info.iso_ok, 1);
  EXPECT_EQ(l->disc_info.track_count, 3);
  EXPECT_EQ(l->page_request[1], 2);
  EXPECT_FALSE(lmk_can_launch(l));
  // The block is never lifted, whatever disc comes next.
  l->disc_identify = nullptr;
  lmk_disc_identify(l);
  EXPECT_EQ(l->disc_info.verification, 1);
  EXPECT_FALSE(lmk_can_launch(l));

  // With no game loaded, identification has to wipe the details of the previous disc instead of
  // leaving them on show.
  l->identity.loaded = 0;
  lmk_disc_identify(l);
  EXPECT_STREQ(l->disc_info.serial, "");
}

// ---- selection files -------------------------------------------------------------------

struct Notified {
  // Counts rather than flags, so a repeated call with the same values is still seen.
  int single = 0, multi = 0;
  std::string game, bios;
  std::vector<std::string> discs;
};
// The strings are copied, so later checks do not depend on how long the launcher's buffers live.
// Neither pointer may be null here; having no BIOS is expected as an empty string.
void on_single(void* context, const char* game, const char* bios) {
  auto* n = (Notified*)context;
  n->single++;
  n->game = game;
  n->bios = bios;
}
void on_multi(void* context, const char* const* discs, i32 count, const char* bios) {
  auto* n = (Notified*)context;
  n->multi++;
  // Copies count strings starting at discs, in the order given, so the test can also check the
  // order.
  n->discs.assign(discs, discs + count);
  n->bios = bios;
}

// The same three files are expected in the rig's own folder, in the executable's folder and in the
// folder of anchor_path. The empty prefix in the loop stands for the first.
TEST(Selection, OneDiscAndTheThreeFolders) {
  Rig rig;
  LmkLauncher* l = rig.l();
  Notified n;
  l->select_single = on_single;
  l->select_context = &n;
  l->bios_required = 1;
  snprintf(l->settings.bios_path, sizeof l->settings.bios_path, "/bios/scph.bin");
  mkdir(rig.path("anchor").c_str(), 0700);
  // host.exe is not created: only the folder part of the anchor is needed.
  snprintf(l->anchor_path, sizeof l->anchor_path, "%s", rig.path("anchor/host.exe").c_str());
  rig.select("/games/one.iso");
  lmk_commit_selection(l);
  for (const char* folder : {"", "exe/", "anchor/"}) {
    EXPECT_EQ(rig.read(std::string(folder) + "rom.cfg"), "/games/one.iso\n") << folder;
    EXPECT_EQ(rig.read(std::string(folder) + "disc.cfg"), "/games/one.iso\n") << folder;
    EXPECT_EQ(rig.read(std::string(folder) + "bios.cfg"), "/bios/scph.bin\n") << folder;
  }
  EXPECT_EQ(n.single, 1);
  EXPECT_EQ(n.game, "/games/one.iso");
  EXPECT_EQ(n.bios, "/bios/scph.bin");

  // "Use OpenBIOS": bios.cfg goes away; do-not-persist writes nothing.
  lmk_set_bios_path(l, "");
  EXPECT_FALSE(rig.exists("bios.cfg"));
  EXPECT_FALSE(rig.exists("exe/bios.cfg"));
  EXPECT_EQ(n.bios, "");
  l->do_not_persist = 1;
  rig.select("/games/two.iso");
  lmk_commit_selection(l);
  EXPECT_EQ(rig.read("rom.cfg"), "/games/one.iso\n");
  // Three calls: the first commit, the change of the BIOS path and this commit. do_not_persist
  // holds back the files but not the callback, which still receives two.iso.
  EXPECT_EQ(n.single, 3);
  EXPECT_EQ(n.game, "/games/two.iso");
}

// Runs once with both disc files on disk and once with neither. disc.cfg lists both discs only
// when they are present, while the multi-disc callback gets both paths either way and the single
// one stays silent.
TEST(Selection, TwoDiscs) {
  for (bool present : {true, false}) {
    SCOPED_TRACE(present);
    Rig rig;
    LmkLauncher* l = rig.l();
    Notified n;
    l->select_single = on_single;
    l->select_multi = on_multi;
    l->select_context = &n;
    std::string a = rig.path("a.cue"), b = rig.path("b.cue");
    // The path in the second entry is a decoy: disc_paths[1], set next, must win over it. The
    // first entry gets no such override and points into a, which must therefore stay unchanged
    // while the launcher uses it.
    LmkDiscEntry discs[2] = {{1, "Disc 1", a.c_str()}, {2, "Disc 2", "unused"}};
    snprintf(l->disc_paths[1], sizeof l->disc_paths[1], "%s", b.c_str());
    l->discs = discs;
    l->disc_count = 2;
    if (present) {
      rig.write("a.cue", "");
      rig.write("b.cue", "");
    }
    EXPECT_EQ(lmk_discs_present(l), present ? 2 : 0);
    rig.select(a);
    lmk_commit_selection(l);
    EXPECT_EQ(rig.read("disc.cfg"), present ? a + "\n" + b + "\n" : a + "\n");
    EXPECT_EQ(n.multi, 1);
    EXPECT_EQ(n.discs, (std::vector<std::string>{a, b}));
    EXPECT_EQ(n.single, 0);
  }
}

TEST(Selection, CfgLineAndExeDir) {
  Rig rig;
  lmk_write_cfg_line(rig.path("").c_str(), "x.cfg", "value");
  EXPECT_EQ(rig.read("x.cfg"), "value\n");
  // A null value deletes the file instead of leaving an empty one.
  lmk_write_cfg_line(rig.dir.path().c_str(), "x.cfg", nullptr);
  EXPECT_FALSE(rig.exists("x.cfg"));
  // Nothing to check afterwards; the call only has to return.
  lmk_write_cfg_line(nullptr, nullptr, "v");
  // A path of 1100 characters or more is not written.
  std::string folder = rig.dir.path();
  while (folder.size() < 1080) folder += "/" + std::string(std::min<size_t>(200, 1080 - folder.size()), 'd');
  // The loop adds parts of at most 200 characters because common file systems limit a single name
  // to 255 bytes. It can end one past 1080: from 880 it adds a slash and 200 letters, which makes
  // 1081.
  std::filesystem::create_directories(folder);
  // Each name fills the path up to a total length. With a folder of 1081 characters the names get
  // 1099 - 1081 - 1 = 17 and 18 characters, so the full paths are 1099 and 1100 long.
  std::string name_1099(1099 - folder.size() - 1, 'n'), name_1100(1100 - folder.size() - 1, 'n');
  lmk_write_cfg_line(folder.c_str(), name_1099.c_str(), "v");
  lmk_write_cfg_line(folder.c_str(), name_1100.c_str(), "v");
  EXPECT_TRUE(std::filesystem::exists(folder + "/" + name_1099));
  EXPECT_FALSE(std::filesystem::exists(folder + "/" + name_1100));

  char dir[64] = "junk";
  g_exe_path = "/opt/emu/bin/program";
  EXPECT_EQ(lmk_exe_dir(dir, sizeof dir), 1);
  EXPECT_STREQ(dir, "/opt/emu/bin");
  // "/opt/emu/bin" needs 13 bytes with its terminator. A buffer of 6 must give a failure, not a
  // cut path that names another folder.
  EXPECT_EQ(lmk_exe_dir(dir, 6), 0);
  g_exe_path = "program";
  // A path without a slash has no folder part. The call fails and empties dir, so the folder from
  // the earlier call cannot be taken for the answer.
  EXPECT_EQ(lmk_exe_dir(dir, sizeof dir), 0);
  EXPECT_STREQ(dir, "");
  EXPECT_EQ(lmk_exe_dir(dir, 1), 0);
}

// ---- memory cards and paks ----------------------------------------------------------------

int inspect_card(const char*, LmkMemcardInfo* out) {
  out->formatted = 1;
  // Blocks 0 and 14 become bits 0 and 14 of the mask: 0x0001 + 0x4000 = 0x4001, the value checked
  // below.
  out->block_used[0] = out->block_used[14] = 1;
  return 1;
}

TEST(Memcards, BlocksCreationAndInspection) {
  Rig rig;
  LmkLauncher* l = rig.l();
  // With neither a callback nor a card the launcher shows fixed patterns: 0x25 is blocks 0, 2 and
  // 5, and 0x09 is blocks 0 and 3. Index 2 gives an empty mask.
  EXPECT_EQ(lmk_memcard_blocks(l, 0), 0x25);
  EXPECT_EQ(lmk_memcard_blocks(l, 1), 0x09);
  EXPECT_EQ(lmk_memcard_blocks(l, 2), 0);
  std::string card = rig.path("card1.mcr");
  lmk_memcard_set_path(l, 0, card.c_str());
  EXPECT_EQ(l->memcard_created[0], 1);
  EXPECT_STREQ(l->settings.memory_card_path[0], card.c_str());
  // Once slot 0 has a real card the fixed pattern must vanish, even though no callback can read
  // the card yet.
  EXPECT_EQ(lmk_memcard_blocks(l, 0), 0);
  rig.write("taken.mcr", "x");
  lmk_memcard_set_path(l, 1, rig.path("taken.mcr").c_str());  // exists: the slot stays
  EXPECT_STREQ(l->settings.memory_card_path[1], "");
  l->memcard_inspect = inspect_card;
  // lmk_memcard_set_path creates a card and leaves the slot alone if the file exists;
  // lmk_memcard_set_text accepts the card created above and has it inspected.
  lmk_memcard_set_text(l, 1, card.c_str());
  EXPECT_EQ(l->memcard_inspected[1], 1);
  EXPECT_EQ(l->memcard_formatted[1], 1);
  EXPECT_EQ(lmk_memcard_blocks(l, 1), 0x4001);
  lmk_memcard_set_text(l, 1, nullptr);
  EXPECT_EQ(lmk_memcard_blocks(l, 1), 0);  // a callback exists: nothing made up
}

// Returns the extra path as the title, so the test can see whether a second path arrived or came
// as null.
int inspect_pak(const char*, const char* second, LmkPakInfo* out) {
  snprintf(out->title, sizeof out->title, "%s", second ? second : "(none)");
  return 1;
}

TEST(Paks, StateToggleAndInspection) {
  Rig rig;
  LmkLauncher* l = rig.l();
  l->players_wanted = 2;
  l->port_limit = 2;
  EXPECT_FALSE(lmk_pak_state(l, 0));
  lmk_pak_toggle(l, 0);
  EXPECT_TRUE(lmk_pak_state(l, 0));
  lmk_pak_toggle(l, 0);
  EXPECT_FALSE(lmk_pak_state(l, 0));
  // Switched off by the toggle is stored as -1, which differs from the 0 that lmk_pak_clear leaves
  // below.
  EXPECT_EQ(l->settings.pak_state[0], -1);
  l->pak_inspect = inspect_pak;
  lmk_pak_set_path(l, 1, "pak.mpk");
  EXPECT_TRUE(lmk_pak_state(l, 1));
  EXPECT_STREQ(l->pak_info[1].title, "(none)");
  lmk_pak_set_extra_path(l, 1, "cart.gb");
  // Setting the extra path has to run the inspection again, or the title would still read
  // "(none)".
  EXPECT_STREQ(l->pak_info[1].title, "cart.gb");
  lmk_pak_clear(l, 1);
  EXPECT_EQ(l->settings.pak_state[1], 0);
  EXPECT_EQ(l->pak_inspected[1], 0);
  lmk_pak_set_path(l, 3, "pak.mpk");  // beyond the shown ports: kept, not counted
  EXPECT_FALSE(lmk_pak_state(l, 3));
}

// ---- battery save ---------------------------------------------------------------------------

TEST(BatterySave, AFailedBackupKeepsTheSave) {
  Rig rig;
  LmkLauncher* l = rig.l();
  std::string save = rig.path("save.srm");
  l->save_path = save.c_str();
  rig.write("save.srm", "SAVE");
  rig.write("other.srm", "OTHER");
  // A folder holds the backup's name, and a file can neither be opened for writing nor renamed
  // over a folder.
  mkdir(rig.path("save.srm.bak").c_str(), 0700);  // the backup cannot be made
  testing::internal::CaptureStderr();
  EXPECT_FALSE(lmk_backup_and_remove(l));
  // The import must stop as well: without a backup it would overwrite the only copy of the save.
  EXPECT_FALSE(lmk_replace_with_backup(l, rig.path("other.srm").c_str()));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("launcher: backup of " + save + " failed; save kept"), std::string::npos);
  EXPECT_EQ(rig.read("save.srm"), "SAVE");
  // A failure may leave neither the import copy nor the temporary backup behind.
  EXPECT_FALSE(rig.exists("save.srm.import"));
  EXPECT_FALSE(rig.exists("save.srm.bak.tmp"));
}

// One chain of steps, each working on the save and backup that the last one left, so the steps
// cannot be reordered.
TEST(BatterySave, BackupImportAndImportOfTheBackup) {
  Rig rig;
  LmkLauncher* l = rig.l();
  std::string save = rig.path("save.srm");
  l->save_path = save.c_str();
  rig.write("save.srm", "FIRST");
  // Refused before any backup is made, which is why no .bak file may appear.
  EXPECT_FALSE(lmk_replace_with_backup(l, save.c_str()));  // onto itself
  EXPECT_EQ(rig.read("save.srm"), "FIRST");
  EXPECT_FALSE(rig.exists("save.srm.bak"));

  rig.write("new.srm", "SECOND");
  EXPECT_TRUE(lmk_replace_with_backup(l, rig.path("new.srm").c_str()));
  EXPECT_EQ(rig.read("save.srm"), "SECOND");
  EXPECT_EQ(rig.read("save.srm.bak"), "FIRST");
  // Importing the backup brings it back, and the replaced save becomes the backup.
  EXPECT_TRUE(lmk_replace_with_backup(l, rig.path("save.srm.bak").c_str()));
  // The source here is the very file that the backup step overwrites. Its content must be secured
  // first, or SECOND would replace it and FIRST would be lost.
  EXPECT_EQ(rig.read("save.srm"), "FIRST");
  EXPECT_EQ(rig.read("save.srm.bak"), "SECOND");

  EXPECT_TRUE(lmk_backup_and_remove(l));
  EXPECT_FALSE(rig.exists("save.srm"));
  // The save held FIRST when it was removed, so it takes the place of SECOND in the backup.
  EXPECT_EQ(rig.read("save.srm.bak"), "FIRST");
  EXPECT_FALSE(lmk_backup_and_remove(l));  // nothing to back up
  // Without a save, an import only copies.
  EXPECT_TRUE(lmk_replace_with_backup(l, rig.path("new.srm").c_str()));
  EXPECT_EQ(rig.read("save.srm"), "SECOND");
  // With no save to back up, the older backup has to survive the import.
  EXPECT_EQ(rig.read("save.srm.bak"), "FIRST");
}

TEST(BatterySave, CopyFailuresLeaveNoPartialFile) {
  Rig rig;
  // A read error (a folder read as a file) is a failure.
  EXPECT_FALSE(lmk_copy_file(rig.dir.path().c_str(), rig.path("out").c_str()));
  EXPECT_FALSE(rig.exists("out"));
  EXPECT_FALSE(rig.exists("out.tmp"));
  EXPECT_FALSE(lmk_copy_file(rig.path("missing").c_str(), rig.path("out").c_str()));

  rig.write("big", std::string(100000, 'b'));
  rig.write("out", "old");
  std::string from = rig.path("big"), to = rig.path("out");
  // The size limit covers a whole process, and a lowered hard limit cannot be raised again without
  // privilege. It is therefore set in a child, and the parent can still copy the full file
  // afterwards.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Writing past the limit raises SIGXFSZ, which ends the process by default. When it is
    // ignored, the write returns an error that the copy can report.
    signal(SIGXFSZ, SIG_IGN);
    // Far below the 100000 bytes of the source, so the copy breaks off partway.
    struct rlimit limit = {16384, 16384};
    setrlimit(RLIMIT_FSIZE, &limit);
    // Exit code 0 means the copy failed as wanted. _exit skips the exit handlers and stream
    // buffers inherited from the parent.
    _exit(lmk_copy_file(from.c_str(), to.c_str()) ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The failed copy must not have touched the existing target.
  EXPECT_EQ(rig.read("out"), "old");
  EXPECT_FALSE(rig.exists("out.tmp"));
  EXPECT_TRUE(lmk_copy_file(from.c_str(), to.c_str()));
  EXPECT_EQ(rig.read("out"), std::string(100000, 'b'));
}

// ---- password ----------------------------------------------------------------------------------

TEST(Password, RecordRoundTripAndPadding) {
  // length is the file size expected after storing. The record takes 22 bytes, so offset 3000
  // gives 3022. Size 0 with offset 0 is padded to 2048, size 4096 is reached by padding, and a
  // file of 5000 bytes is not cut down to a size of 10.
  struct Case {
    i32 size, offset;
    size_t initial;
    size_t length;
  } cases[] = {{0, 3000, 100, 3022}, {0, 0, 100, 2048}, {4096, -5, 0, 4096}, {10, 0, 5000, 5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    Rig rig;
    LmkLauncher* l = rig.l();
    std::string record = rig.path("game.sav");
    l->password_record_file = record.c_str();
    l->password_file_size = c.size;
    l->password_record_offset = c.offset;
    if (c.initial) rig.write("game.sav", std::string(c.initial, 'x'));
    // Blanks and hyphens are dropped wherever they stand, and the twelve digits are grouped by
    // four again.
    lmk_password_store(l, " 1234-5678\t- 8765\n");
    EXPECT_STREQ(l->password_text, "1234-5678-8765");
    std::string bytes = rig.read("game.sav");
    EXPECT_EQ(bytes.size(), c.length);
    // A negative offset counts as 0.
    size_t at = c.offset > 0 ? (size_t)c.offset : 0;
    // The length is given because the zero byte belongs to the magic; without it the string would
    // end after seven characters.
    EXPECT_EQ(bytes.substr(at, 8), std::string("QELTRAN\0", 8));
    if (c.initial) {
      // The old content outside the record is kept. In the first row byte 99 lies before the
      // record, in the second it lies behind the 22 bytes written at 0.
      EXPECT_EQ(bytes[c.initial - 1], 'x');
    }
    // Emptied so that the text checked next can only have come from the file.
    l->password_text[0] = 0;
    lmk_password_load(l);
    EXPECT_STREQ(l->password_text, "1234-5678-8765");
  }
}

TEST(Password, BadInputAndCorruptRecords) {
  Rig rig;
  LmkLauncher* l = rig.l();
  std::string record = rig.path("game.sav");
  l->password_record_file = record.c_str();
  // The first differs from the accepted 1234-5678-8765 only in its last digit, the next two have
  // 11 and 13 digits, and the last has letters between its groups. None of them may create the
  // file.
  for (const char* bad : {"1234-5678-8769", "1234-5678-876", "1234-5678-87654", "1234a5678b8765"}) {
    lmk_password_store(l, bad);
    EXPECT_FALSE(rig.exists("game.sav")) << bad;
  }
  lmk_password_store(l, "111122223333");
  ASSERT_STREQ(l->password_text, "1111-2222-3333");
  const std::string good = rig.read("game.sav");
  // The offsets follow the record: magic in bytes 0 to 7, version in 8, twelve digits in 9 to 20,
  // check byte in 21.
  struct Corruption {
    const char* what;
    size_t at;
    char value;
  } corruptions[] = {{"magic", 0, 'X'}, {"magic's zero byte", 7, 1}, {"version", 8, 2},
                     {"a digit of 9", 9, 9}, {"a digit of 0", 20, 0}, {"check byte", 21, 0}};
  for (const Corruption& c : corruptions) {
    std::string bytes = good;
    // A byte that already holds the wanted value gets the next one instead, so every row really
    // changes the record, even if the check byte happens to be 0.
    bytes[c.at] = c.value == bytes[c.at] ? (char)(c.value + 1) : c.value;
    rig.write("game.sav", bytes);
    lmk_password_load(l);
    EXPECT_STREQ(l->password_text, "") << c.what;
  }
  // Ten bytes hold only the magic, the version and the first digit.
  rig.write("game.sav", good.substr(0, 10));
  lmk_password_load(l);
  EXPECT_STREQ(l->password_text, "");
}

TEST(Password, PlainTextFile) {
  Rig rig;
  LmkLauncher* l = rig.l();
  std::string text = rig.path("password.txt");
  l->password_text_file = text.c_str();
  // A text file takes the password as it is, without the digit rules of the record, and stores it
  // as one line.
  lmk_password_store(l, "HELLO WORLD");
  EXPECT_EQ(rig.read("password.txt"), "HELLO WORLD\n");
  EXPECT_STREQ(l->password_text, "HELLO WORLD");
  // Only the first line counts, and the carriage return before its line feed must not end up in
  // the text.
  rig.write("password.txt", "second\r\nthird\n");
  lmk_password_load(l);
  EXPECT_STREQ(l->password_text, "second");
}

}  // namespace
