#include "services/state_dump.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "console/apu_sched.h"
#include "console/audio_stats.h"
#include "console/cart.h"
#include "console/dma.h"
#include "console/ppu.h"
#include "console/snes.h"
#include "runtime/runtime.h"
#include "support/child_process.h"
#include "support/file_helpers.h"
#include "support/hostile_names.h"
#include "support/json_check.h"
#include "support/runtime_fixture.h"
#include "support/work_dir.h"

namespace {

u32 le32(const std::string& b, size_t at) {
  return (u32)(u8)b[at] | (u32)(u8)b[at + 1] << 8 | (u32)(u8)b[at + 2] << 16 | (u32)(u8)b[at + 3] << 24;
}

// A picture buffer of rows pitch bytes apart, exactly as large as its rows,
// so that a read past it shows under the address sanitizer.
struct Picture {
  i32 pitch, height;
  std::vector<u32> words;
  Picture(i32 p, i32 h) : pitch(p), height(h), words((size_t)p / 4 * h) {
    for (size_t i = 0; i < words.size(); i++) words[i] = 0xFF000000u | (u32)(i * 2654435761u >> 8);
  }
  u32 at(i32 x, i32 y) const { return words[(size_t)y * (pitch / 4) + x]; }
};

// A console with 2 KiB of battery RAM, started by the runtime for the suite
// (whatever console an earlier suite left).
class StateDump : public InTempWorkDir {
 protected:
  static void SetUpTestSuite() {
    RomSpec spec;
    spec.cart_type = 0x02;
    spec.ram_size = 1;
    load_test_rom(build_rom(spec));
  }
  void SetUp() override {
    InTempWorkDir::SetUp();
    ASSERT_NE(g_snes, nullptr);
    ASSERT_EQ(g_snes->cart->sram_size, 2048u);
    audio_stats_clear_for_test();  // no port events of an earlier test in the dump
    testing::internal::CaptureStderr();
  }
  void TearDown() override {
    stderr_ = testing::internal::GetCapturedStderr();
    InTempWorkDir::TearDown();
  }
  std::string stderr_;
};

TEST(StateDumpGeometry, WideOnlyWhenTheRowsHoldIt) {
  struct Case {
    i32 margin, pitch, width, first;
  } cases[] = {
      {0, 1024, 256, 0}, {32, 1280, 320, 0}, {1, 1032, 258, 0}, {32, 1279, 256, 32}, {8, 1024, 256, 8}, {0, 3200, 256, 0},
  };
  for (const Case& c : cases) {
    StateDumpGeometry g = state_dump_geometry(c.pitch, c.margin);
    EXPECT_EQ(g.width, c.width) << c.margin << " " << c.pitch;
    EXPECT_EQ(g.first_column, c.first) << c.margin << " " << c.pitch;
  }
}

// The port event trace from its oldest event, each with its time.
TEST_F(StateDump, ApuTableListsThePortEvents) {
  audio_stats_clear_for_test();
  g_frame_counter = 41;
  g_snes->line = 100;
  g_snes->dot = 520;
  audio_stats_on_produce(0, 0, false, 1);
  audio_trace_cpu_port_write(1, 0xAB);
  audio_trace_cpu_port_ahead(1, 0xAB);
  audio_trace_spc_port_read(1, 0xAB);
  mkdir("out", 0777);
  Picture pic(1024, 2);
  state_dump("out", "d", pic.words.data(), pic.pitch, 0, pic.height, 7);
  EXPECT_EQ(file_text("out/d.apu.tsv"),
            "# frame\tscanline\thclock\tevent\tport\tvalue\tsample\n"
            "41\t100\t520\tcpu_wr\t1\tAB\t1\n"
            "41\t100\t520\tcpu_ap\t1\tAB\t1\n"
            "41\t100\t520\tspc_rd\t1\tAB\t1\n");
  audio_stats_clear_for_test();
}

TEST_F(StateDump, EveryFileWithItsSize) {
  Picture pic(1280, 4);
  EXPECT_EQ(state_dump("out", "d", pic.words.data(), pic.pitch, 32, pic.height, 7), -1);  // no folder yet
  mkdir("out", 0777);
  ASSERT_EQ(state_dump("out", "d", pic.words.data(), pic.pitch, 32, pic.height, 7), 0);
  const size_t bmp_row = (320 * 3 + 3) & ~3u;
  struct File {
    const char* suffix;
    size_t size;
  } files[] = {
      {".fb.bgrx", 320u * 4 * 4}, {".fb.bmp", 54 + bmp_row * 4}, {".wram.bin", 131072}, {".vram.bin", 65536},
      {".cgram.bin", 512},        {".oam.bin", 544},             {".sram.bin", 2048},   {".apu_ram.bin", 65536},
  };
  for (const File& f : files) EXPECT_EQ(file_text(std::string("out/d") + f.suffix).size(), f.size) << f.suffix;
  for (const char* s : {".regs.json", ".ppuw.tsv", ".dma.tsv", ".apu.tsv", ".info.json"})
    EXPECT_TRUE(exists(std::string("out/d") + s)) << s;
  EXPECT_FALSE(exists("out/d.gsu.tsv"));  // no SuperFX
  EXPECT_EQ(file_text("out/d.wram.bin"), std::string(reinterpret_cast<const char*>(g_wram), kWramSize));
  EXPECT_EQ(file_text("out/d.sram.bin"), std::string(reinterpret_cast<const char*>(g_snes->cart->sram), 2048));
  EXPECT_EQ(file_text("out/d.dma.tsv"), "# frame\tline\tphase\tchannel\tdir\tsource\tbreg\tdest\tsize\n");
  EXPECT_EQ(file_text("out/d.apu.tsv"), "# frame\tscanline\thclock\tevent\tport\tvalue\tsample\n");

  // The pictures: the wide rows from column 0, top to bottom as stored, and
  // bottom to top in the bitmap.
  const std::string bgrx = file_text("out/d.fb.bgrx");
  u32 word;
  memcpy(&word, &bgrx[(size_t)(2 * 320 + 5) * 4], 4);
  EXPECT_EQ(word, pic.at(5, 2));
  const std::string bmp = file_text("out/d.fb.bmp");
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(le32(bmp, 2), 54 + bmp_row * 4);
  EXPECT_EQ(le32(bmp, 10), 54u);
  EXPECT_EQ(le32(bmp, 14), 40u);
  EXPECT_EQ(le32(bmp, 18), 320u);
  EXPECT_EQ(le32(bmp, 22), 4u);  // positive: bottom row first
  EXPECT_EQ(bmp.substr(26, 4), std::string("\x01\x00\x18\x00", 4));
  EXPECT_EQ(le32(bmp, 30), 0u);
  EXPECT_EQ(le32(bmp, 34), bmp_row * 4);
  EXPECT_EQ(bmp.substr(38, 16), std::string(16, '\0'));
  const u32 bottom_left = pic.at(0, 3);
  EXPECT_EQ(bmp.substr(54, 3), std::string(reinterpret_cast<const char*>(&bottom_left), 3));
}

TEST_F(StateDump, NarrowPictureRowsArePadded) {
  Picture pic(1032, 3);  // margin 1: the 258-column wide picture
  ASSERT_EQ(state_dump("", "w", pic.words.data(), pic.pitch, 1, pic.height, 1), 0);
  const std::string bmp = file_text("w.fb.bmp");  // no leading slash with an empty folder
  ASSERT_EQ(bmp.size(), 54u + 3 * 776);
  for (int row = 0; row < 3; row++) EXPECT_EQ(bmp.substr(54 + row * 776 + 774, 2), std::string(2, '\0')) << row;
  const u32 bottom = pic.at(257, 2);  // the bottom row comes first
  EXPECT_EQ(bmp.substr(54 + 771, 3), std::string(reinterpret_cast<const char*>(&bottom), 3));

  // Margin 8 in 1024-byte rows: the 256 columns from column 8 overrun each
  // row, so neither picture file is written.
  Picture narrow(1024, 2);
  EXPECT_EQ(state_dump("", "n", narrow.words.data(), narrow.pitch, 8, narrow.height, 1), -1);
  EXPECT_FALSE(exists("n.fb.bgrx"));
  EXPECT_FALSE(exists("n.fb.bmp"));
  EXPECT_TRUE(exists("n.wram.bin"));
  // The same margin in rows that hold it: 256 columns from column 8.
  Picture roomy(1056, 2);
  ASSERT_EQ(state_dump("", "r", roomy.words.data(), roomy.pitch, 8, roomy.height, 1), 0);
  const std::string bgrx = file_text("r.fb.bgrx");
  ASSERT_EQ(bgrx.size(), 256u * 4 * 2);
  u32 first;
  memcpy(&first, &bgrx[256 * 4], 4);
  EXPECT_EQ(first, roomy.at(8, 1));
}

TEST_F(StateDump, WithoutPictureOrBatteryRam) {
  u32 saved = g_snes->cart->sram_size;
  g_snes->cart->sram_size = 0;
  EXPECT_EQ(state_dump("", "s", nullptr, 0, 0, 0, 3), 0);
  g_snes->cart->sram_size = saved;
  EXPECT_FALSE(exists("s.sram.bin"));
  EXPECT_FALSE(exists("s.fb.bgrx"));
  EXPECT_TRUE(exists("s.vram.bin"));
  const std::string info = file_text("s.info.json");
  EXPECT_TRUE(JsonCheck::valid(info)) << info;
  EXPECT_NE(info.find("{\"frame\": 3, \"fb_width\": 256, \"fb_height\": 0, \"pixel_format\": \"BGRX8888\", "
                      "\"source\": \"vantor\", \"layer_mask\": "),
            std::string::npos)
      << info;
  EXPECT_NE(info.find("\"sram_size\": 0, "), std::string::npos) << info;
}

TEST_F(StateDump, RegistersJson) {
  PpuRegs& r = g_snes->ppu->regs;
  const PpuRegs saved = r;
  r.cgwsel = 0x12;
  r.cgadsub = 0x34;
  r.m7matrix[0] = -2;
  r.bg_tile_adr = 0x4321;
  DmaChannel& ch3 = g_snes->dma->channels[3];
  const DmaChannel saved_ch3 = ch3;
  ch3.mode = 5;
  ch3.indirect = 0;
  ch3.from_b = 1;
  ASSERT_EQ(state_dump("", "r", nullptr, 0, 0, 0, 9), 0);
  r = saved;
  ch3 = saved_ch3;
  const std::string json = file_text("r.regs.json");
  EXPECT_TRUE(JsonCheck::valid(json)) << json;
  EXPECT_EQ(json.substr(0, 18), "{\n  \"frame\": 9,\n  ");
  EXPECT_NE(json.find("\n  \"cgwsel\": 18, \"cgadsub\": 52,\n"), std::string::npos) << json;
  EXPECT_NE(json.find("\"m7matrix\": [-2, "), std::string::npos) << json;
  EXPECT_NE(json.find("\"bg_tile_adr\": 17185,\n"), std::string::npos) << json;
  EXPECT_NE(json.find("    {\"ch\": 3, \"mode\": 5, \"indirect\": 0, \"fromB\": 1, "), std::string::npos) << json;
  EXPECT_NE(json.find("\"hdmaActive\": 0}\n  ]\n}\n"), std::string::npos) << json;
  EXPECT_EQ(json.find("\"hdmaActive\": 0},\n  ]"), std::string::npos) << json;
}

TEST_F(StateDump, PictureUnitWritesOfTheFrame) {
  static u32 counter = 500;
  ppu_set_frame_counter_source(&counter);
  ppu_set_write_source(kPpuSourceDma);
  ppu_write_history_add(0x2105, 0x09);
  ppu_set_write_source(kPpuSourceHdma);
  ppu_write_history_add(0x2126, 0x40);
  ppu_set_write_source(kPpuSourceCpu);
  counter = 501;
  ppu_write_history_add(0x2100, 0x0F);
  ASSERT_EQ(state_dump("", "p", nullptr, 0, 0, 0, 500), 0);
  std::string tsv = file_text("p.ppuw.tsv");
  EXPECT_EQ(tsv, "# frame\tline\taddr\tvalue\tsource\n500\t0\t2105\t09\tdma\n500\t0\t2126\t40\thdma\n") << tsv;

  // More writes in one frame than the history holds: the header says so.
  counter = 502;
  for (u32 i = 0; i < kPpuHistoryEntries + 10; i++) ppu_write_history_add(0x2122, (u8)i);
  ASSERT_EQ(state_dump("", "q", nullptr, 0, 0, 0, 502), 0);
  tsv = file_text("q.ppuw.tsv");
  EXPECT_EQ(tsv.substr(0, tsv.find('\n') + 1), "# frame\tline\taddr\tvalue\tsource\t(ring evicted part of this frame)\n");
  EXPECT_EQ(std::count(tsv.begin(), tsv.end(), '\n'), 65536 + 1);
  ppu_set_frame_counter_source(nullptr);
}

TEST_F(StateDump, FailedFileCountsAndTheRestIsWritten) {
  mkdir("x.wram.bin", 0777);  // a folder where the work-RAM file goes
  EXPECT_EQ(state_dump("", "x", nullptr, 0, 0, 0, 1), -1);
  EXPECT_TRUE(exists("x.vram.bin"));
  EXPECT_TRUE(exists("x.info.json"));
  const std::string said = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();  // for TearDown
  EXPECT_EQ(said, "state_dump: cannot open 'x.wram.bin': it is a folder\n");
}

// Every member counts, the tables, the registers and the summary too: a
// folder at any name makes the dump fail with that file and the reason,
// and the other files are still written.
TEST_F(StateDump, AnyMemberThatFailsFailsTheDump) {
  Picture pic(1024, 2);
  for (const char* suffix : {".fb.bmp", ".sram.bin", ".apu_ram.bin", ".regs.json", ".ppuw.tsv", ".dma.tsv",
                             ".apu.tsv", ".info.json"}) {
    SCOPED_TRACE(suffix);
    const std::string taken = std::string("f") + suffix;
    unlink(taken.c_str());  // written by the dump before
    ASSERT_EQ(mkdir(taken.c_str(), 0777), 0);
    char why[1200] = "unset";
    EXPECT_EQ(state_dump("", "f", pic.words.data(), pic.pitch, 0, pic.height, 4, why, sizeof why), -1);
    EXPECT_EQ(std::string(why), "cannot write '" + taken + "': it is a folder");
    EXPECT_TRUE(exists("f.wram.bin"));
    EXPECT_TRUE(exists(std::string("f") + (strcmp(suffix, ".info.json") == 0 ? ".apu.tsv" : ".info.json")));
    ASSERT_EQ(rmdir(taken.c_str()), 0);
  }
  unlink("f.vram.bin");
  unlink("f.oam.bin");
  ASSERT_EQ(mkdir("f.vram.bin", 0777), 0);
  ASSERT_EQ(mkdir("f.oam.bin", 0777), 0);
  char why[1200];
  EXPECT_EQ(state_dump("", "f", nullptr, 0, 0, 0, 4, why, sizeof why), -1);
  EXPECT_EQ(std::string(why), "cannot write 'f.vram.bin': it is a folder (and 1 more files)");
  rmdir("f.vram.bin");
  rmdir("f.oam.bin");
  EXPECT_EQ(state_dump("", "f", nullptr, 0, 0, 0, 4, why, sizeof why), 0);
  EXPECT_STREQ(why, "");
}

// A member's name holding a FIFO or a link: the dump neither waits nor
// writes through it, and says it failed.
TEST_F(StateDump, MembersAreNeverWrittenThroughLinksOrFifos) {
  for (const char* suffix : {".wram.bin", ".regs.json", ".info.json"}) {
    expect_hostile_name_handled(std::string("h") + suffix, AtTheName::refused,
                                [] { return state_dump("", "h", nullptr, 0, 0, 0, 1) == 0; });
  }
  // A member that is a second name of a user's file: the file keeps its
  // bytes and the dump fails with the reason.
  TempDir outside;
  const std::string precious = outside.path() + "/precious";
  write_file(precious, "a user's 19 bytes.\n");
  ASSERT_EQ(link(precious.c_str(), "k.wram.bin"), 0);
  char why[1200];
  EXPECT_EQ(state_dump("", "k", nullptr, 0, 0, 0, 1, why, sizeof why), -1);
  EXPECT_STREQ(why, "cannot write 'k.wram.bin': it is a hard link to another file");
  EXPECT_EQ(file_text(precious), "a user's 19 bytes.\n");
}

// Member paths hold at most 1023 characters. One that would be longer is
// refused with its reason and never cut: the cut name ("x.wram.b") may be a
// user's file, which keeps its bytes. At exactly 1023 the member is written.
TEST_F(StateDump, AMemberPathTooLongIsRefusedNotCut) {
  // A dump folder path of exactly that many characters, made of components
  // a file system takes.
  auto make_folder = [](size_t length) {
    std::string dir = "d";
    mkdir(dir.c_str(), 0777);
    while (dir.size() < length) {
      dir += "/" + std::string(std::min<size_t>(200, length - dir.size() - 1), 'd');
      mkdir(dir.c_str(), 0777);
    }
    return dir;
  };
  const std::string wram = "/x.wram.bin";
  for (const size_t length : {1023 - wram.size(), 1024 - wram.size()}) {
    SCOPED_TRACE(length);
    const std::string dir = make_folder(length);
    ASSERT_EQ(dir.size(), length);
    const std::string cut = dir + "/x.wram.b";
    write_file(cut, "a user's file");
    char why[1200];
    testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    const int result = state_dump(dir.c_str(), "x", nullptr, 0, 0, 0, 1, why, sizeof why);
    const std::string said = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();  // for TearDown
    EXPECT_EQ(file_text(cut), "a user's file");
    if (length + wram.size() == 1023) {
      EXPECT_EQ(file_text(dir + wram).size(), 131072u);
      continue;
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(std::string(why).rfind("cannot write 'x.wram.bin': its path in the dump folder is longer than 1023 "
                                      "characters (and ", 0),
              0u)
        << why;
    EXPECT_NE(said.find("state_dump: cannot open '" + dir + wram +
                        "': its path in the dump folder is longer than 1023 characters\n"),
              std::string::npos)
        << said;
    EXPECT_FALSE(exists(dir + wram));
    // What was written is whole members whose paths fit, nothing cut.
    const std::vector<std::string> members = {"x.oam.bin", "x.dma.tsv", "x.apu.tsv"};
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(e.path() == cut || std::count(members.begin(), members.end(), name) == 1) << name;
    }
  }
}

// A member that cannot be written whole (the disk full) is removed, not
// left cut.
TEST_F(StateDump, ACutMemberIsRemoved) {
  TempDir streams;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string here = cwd;
  ChildRun run = run_in_child(streams.path(), [&] {
    if (chdir(here.c_str()) != 0) return 2;
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {100000, 100000};  // below the 128 KiB of work RAM
    setrlimit(RLIMIT_FSIZE, &limit);
    char why[1200];
    const int result = state_dump("", "c", nullptr, 0, 0, 0, 1, why, sizeof why);
    fprintf(stderr, "why: %s\n", why);
    return result == -1 ? 0 : 1;
  });
  EXPECT_EQ(run.exit_code(), 0) << run.out;
  EXPECT_NE(run.out.find("state_dump: cannot write 'c.wram.bin': File too large\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("why: cannot write 'c.wram.bin': File too large\n"), std::string::npos) << run.out;
  EXPECT_FALSE(exists("c.wram.bin"));
  EXPECT_TRUE(exists("c.vram.bin"));
}

}  // namespace
