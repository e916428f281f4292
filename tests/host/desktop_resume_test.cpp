// A saved game carried across runs: the state loaded at start-up (the
// autosave slot, --resume-state) or by a script is the state the next frame
// runs from, whatever frame it comes in, and the autosave at exit keeps the
// loaded game's progress.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host/desktop_main.h"
#include "host/title_glue.h"
#include "runtime/frame_driver.h"
#include "support/asm65816.h"
#include "support/boot_transfers.h"
#include "support/desktop_child.h"
#include "support/rom_builder.h"
#include "support/temp_dir.h"

namespace {

void write_all(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), (std::streamsize)bytes.size());
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

constexpr int kSavedAfter = 30;  // frames the saving run plays before it quits
constexpr u32 kProgress = 0x12;  // work-RAM byte: frames played since the logo

// A game with a boot logo: its reset code shows the logo for three frames,
// then starts a new game (progress 0) whose main loop counts the frames in
// $12 and whose vertical-blank interrupt counts in $10 and paints the
// backdrop from the progress. Whatever starts from reset again shows it.
// With boot_transfers, the reset code first makes three general DMAs of
// 64 KiB, which halt the CPU for more than four frames.
class ResumeRun : public ::testing::Test {
 protected:
  TempDir dir;
  std::string rom = dir.path() + "/game.sfc";
  std::string config = dir.path() + "/config.ini";
  std::string saves = dir.path() + "/saves";

  void SetUp() override { build(false); }

  void build(bool boot_transfers) {
    Asm a(0x8000);
    a.b({0x78, 0x18, 0xFB});                     // SEI / CLC / XCE
    a.b({0xE2, 0x20, 0xC2, 0x10});               // SEP #$20 / REP #$10
    a.op_w(0xA2, 0x1FFF).b({0x9A});              // LDX #$1FFF / TXS
    if (boot_transfers) emit_boot_transfers(a);
    a.op_b(0x64, 0x10).op_b(0x64, kProgress);    // STZ $10 / STZ $12
    a.op_b(0xA9, 0x81).op_w(0x8D, 0x4200);       // NMI and the pad read on
    const u32 logo = a.here();
    a.op_b(0xA5, 0x10).op_b(0xC9, 0x03).branch(0x90, logo);  // until three interrupts
    a.op_b(0x64, kProgress);                     // a new game
    const u32 main = a.here();
    a.b({0xCB}).op_b(0xE6, kProgress).branch(0x80, main);  // WAI / INC $12 / BRA
    const u32 nmi = a.here();
    a.b({0x48}).op_w(0xAD, 0x4210).op_b(0xE6, 0x10);       // PHA / acknowledge / INC $10
    a.op_w(0x9C, 0x2121).op_b(0xA5, kProgress).op_w(0x8D, 0x2122).op_w(0x9C, 0x2122);  // backdrop
    a.op_b(0xA9, 0x0F).op_w(0x8D, 0x2100).b({0x68, 0x40});  // screen on / PLA / RTI
    RomSpec spec;
    std::vector<u8> image = build_rom(spec);
    rom_put(image, spec, 0x8000, a.bytes);
    rom_put(image, spec, 0xFFEA, {(u8)nmi, (u8)(nmi >> 8)});
    std::ofstream(rom, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                (std::streamsize)image.size());
    mkdir(saves.c_str(), 0777);
  }

  // Runs frames frames with the autosave setting, dumping every frame's work
  // RAM and picture into dump (when given).
  ChildRun play(int frames, bool autosave, std::vector<std::string> extra = {}, const std::string& dump = "") {
    std::ofstream(config) << "[General]\nAutosave = " << (autosave ? 1 : 0) << "\n";
    std::vector<std::string> args = {"orvale", "--no-launcher", "--config", config};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!dump.empty()) args.insert(args.end(), {"--framedump", dump});
    args.push_back(rom);
    DesktopChild how;
    how.env = {{"VANTOR_RUN_FRAMES", std::to_string(frames)}, {"VANTOR_FRAMEDUMP_PIXELS", "1"}};
    return run_desktop_child(dir.path(), &g_title_descriptor, std::move(args), how);
  }

  // A dumped frame: its work RAM and its picture.
  std::string frame(const std::string& dump, int index) {
    char base[32];
    snprintf(base, sizeof base, "/frame_%06d", index);
    return read_text_file(dump + base + "_wram.bin") + read_text_file(dump + base + ".bmp");
  }
  static int progress(const std::string& frame) { return frame.size() > kProgress ? (u8)frame[kProgress] : -1; }

  // The saved game (slot 0 after saved_after frames) and the frames that
  // follow the save in one unbroken run.
  std::string saved_state;
  std::vector<std::string> after_save;
  void save_and_record(int follow, int saved_after = kSavedAfter) {
    ChildRun r = play(saved_after, true);
    ASSERT_EQ(r.exit_code(), 0) << r.out;
    saved_state = read_text_file(saves + "/save0.sav");
    ASSERT_FALSE(saved_state.empty()) << r.out;
    remove((saves + "/save0.sav").c_str());
    const std::string dump = dir.path() + "/unbroken" + std::to_string(saved_after);
    r = play(saved_after + follow, false, {}, dump);
    ASSERT_EQ(r.exit_code(), 0) << r.out;
    after_save.clear();
    for (int i = 0; i < follow; i++) after_save.push_back(frame(dump, saved_after + i));
    if (saved_after == kSavedAfter) {
      ASSERT_GT(progress(after_save[0]), 20);
    }
  }

  // Loads the saved game through a script after `before` frames and compares
  // the frames that follow with the unbroken run's.
  void load_by_script_and_compare(int before) {
    const int follow = (int)after_save.size();
    const std::string dump = dir.path() + "/script" + std::to_string(before);
    write_all(saves + "/save1.sav", saved_state);
    const std::string script = dir.path() + "/load.txt";
    std::ofstream(script) << "wait " << before << "\nloadstate 1\n";
    ChildRun r = play(before + follow, false, {"--script", script}, dump);
    ASSERT_EQ(r.exit_code(), 0) << r.out;
    for (int i = 0; i < follow; i++) {
      const std::string got = frame(dump, before + i);
      EXPECT_EQ(progress(got), progress(after_save[i])) << "frame " << i << " after the load\n" << r.out;
      EXPECT_TRUE(got == after_save[i]) << "frame " << i << " after the load differs";
    }
  }
};

// Each way of loading, at each frame: the frames after the load are the
// frames after the save.
TEST_F(ResumeRun, LoadedStateIsTheStateTheNextFramesRunFrom) {
  constexpr int kFollow = 3;
  save_and_record(kFollow);
  struct Case {
    const char* way;
    int before;  // frames played before the load
  };
  const Case cases[] = {{"autosave", 0}, {"resume", 0}, {"script", 0},
                        {"script", 1},   {"script", 2}, {"script", 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.way) + " after " + std::to_string(c.before) + " frame(s)");
    const std::string dump = dir.path() + "/" + c.way + std::to_string(c.before);
    const std::string resume = dir.path() + "/resume.state";
    std::vector<std::string> extra;
    bool autosave = false;
    if (std::string(c.way) == "autosave") {
      write_all(saves + "/save0.sav", saved_state);
      autosave = true;
    } else if (std::string(c.way) == "resume") {
      write_all(resume, saved_state);
      extra = {"--resume-state", resume};
    } else {
      write_all(saves + "/save1.sav", saved_state);
      const std::string script = dir.path() + "/load.txt";
      std::ofstream(script) << "wait " << c.before << "\nloadstate 1\n";
      extra = {"--script", script};
    }
    ChildRun r = play(c.before + kFollow, autosave, extra, dump);
    ASSERT_EQ(r.exit_code(), 0) << r.out;
    for (int i = 0; i < kFollow; i++) {
      const std::string got = frame(dump, c.before + i);
      EXPECT_EQ(progress(got), progress(after_save[i])) << "frame " << i << " after the load\n" << r.out;
      EXPECT_TRUE(got == after_save[i]) << "frame " << i << " after the load differs";
    }
    if (std::string(c.way) == "resume") {
      EXPECT_FALSE(exists(resume)) << "a loaded resume state is deleted";
    }
    remove((saves + "/save0.sav").c_str());
  }
}

// Save, quit with Autosave on, start again, and again: every start resumes
// where the last run quit, never at a fresh boot.
TEST_F(ResumeRun, AutosaveAtExitKeepsTheLoadedGame) {
  constexpr int kFollow = 8;
  save_and_record(kFollow);
  write_all(saves + "/save0.sav", saved_state);
  ChildRun r = play(4, true);  // resumes, plays 4 frames, saves at exit
  ASSERT_EQ(r.exit_code(), 0) << r.out;
  EXPECT_NE(r.out.find("savestate load: saves/save0.sav"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Saving slot 0"), std::string::npos) << r.out;
  const std::string dump = dir.path() + "/again";
  r = play(1, true, {}, dump);  // resumes from the exit's save
  ASSERT_EQ(r.exit_code(), 0) << r.out;
  EXPECT_EQ(progress(frame(dump, 0)), progress(after_save[4])) << r.out;
  EXPECT_TRUE(frame(dump, 0) == after_save[4]);
}

// The headless runner's state is the program's: handed to --resume-state, the
// game goes on from the headless run's last frame. The same state without
// the record of where the game stands is refused with the reason and kept,
// never loaded and then booted from reset.
TEST_F(ResumeRun, HeadlessStateResumesInTheProgramAndOneWithoutTheRecordIsRefused) {
  constexpr int kFollow = 3;
  save_and_record(kFollow);
  const std::string state = dir.path() + "/headless.state";
  const std::string command = std::string(VANTOR_HEADLESS) + " '" + rom + "' --frames " + std::to_string(kSavedAfter) +
                              " --state '" + state + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string image = read_text_file(state);
  ASSERT_TRUE(game_state_has_record(reinterpret_cast<const u8*>(image.data()), image.size()));

  const std::string dump = dir.path() + "/headless";
  ChildRun r = play(kFollow, false, {"--resume-state", state}, dump);
  ASSERT_EQ(r.exit_code(), 0) << r.out;
  EXPECT_NE(r.out.find("resume state loaded: " + state), std::string::npos) << r.out;
  for (int i = 0; i < kFollow; i++) {
    const std::string got = frame(dump, i);
    EXPECT_EQ(progress(got), progress(after_save[i])) << "frame " << i << "\n" << r.out;
    EXPECT_TRUE(got == after_save[i]) << "frame " << i << " differs from the unbroken run's";
  }

  // An older runner's state: the console's blocks alone, without the record
  // that ends the image.
  const size_t record = image.rfind("GRUN");
  ASSERT_NE(record, std::string::npos);
  write_all(state, image.substr(0, record));
  r = play(1, false, {"--resume-state", state}, dir.path() + "/bare");
  ASSERT_EQ(r.exit_code(), 0) << r.out;
  EXPECT_NE(r.out.find("resume state FAILED to load (kept): " + state + ": " + kStateWithoutRecord), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("resume state loaded"), std::string::npos) << r.out;
  EXPECT_TRUE(exists(state)) << "a refused state is kept";

  // A record that owes a DMA halt no console can owe would keep the game
  // black for good: refused with the reason, and kept.
  std::string owing = image;
  for (int i = 0; i < 8; i++) owing[record + 8 + 28 + i] = '\xFF';
  write_all(state, owing);
  r = play(1, false, {"--resume-state", state}, dir.path() + "/owing");
  ASSERT_EQ(r.exit_code(), 0) << r.out;
  EXPECT_NE(r.out.find("resume state FAILED to load (kept): " + state +
                       ": it is damaged: its record of where the game stands holds a DMA halt still owed of "
                       "18446744073709551615"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("resume state loaded"), std::string::npos) << r.out;
  EXPECT_TRUE(exists(state)) << "a refused state is kept";
}

// A boot whose transfers halt the CPU across frame ends: a state saved while
// part of the halt is still owed owes it again after the load, and a load
// made while the running boot owes one drops that halt with the frames it
// belonged to. Either way the game keeps the unbroken run's pace.
class ResumeAfterBootTransfers : public ResumeRun {
 protected:
  void SetUp() override { build(true); }
};

TEST_F(ResumeAfterBootTransfers, LoadsDuringAndAfterTheHaltKeepTheUnbrokenRunsFrames) {
  constexpr int kFollow = 12;  // past the halt and the logo, into the counting
  for (int saved_after : {2, 30}) {
    save_and_record(kFollow, saved_after);
    ASSERT_NE(progress(after_save[kFollow - 1]), progress(after_save[kFollow - 2])) << "the game counts by then";
    for (int before : {0, 1, 2, 3, 10}) {
      SCOPED_TRACE("saved after " + std::to_string(saved_after) + " frames, loaded after " + std::to_string(before));
      load_by_script_and_compare(before);
    }
  }
}

}  // namespace
