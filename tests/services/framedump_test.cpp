/*
 * Runs the frame dump and the snapshot pictures under different environment variables and judges
 * them by the files they leave in a temporary work directory and by what they print to stderr. The
 * settings, counters and callback are global to the process, so the fixture clears them around
 * each test. Tests set the variables before framedump_init or frame_bmp_reset, except for the
 * video switch, which is looked up at each frame. Snapshots take their frame from g_frame_counter,
 * while the dump calls are given the frame number as an argument.
 */
#include "services/framedump.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <cstring>
#include <string>
#include <vector>

#include "console/ppu.h"
#include "runtime/frame_runner.h"
#include "runtime/runtime.h"
#include "support/file_helpers.h"
#include "support/json_check.h"
#include "support/scoped_env.h"
#include "support/work_dir.h"

namespace {

// Each byte is cast to u8 first: where char is signed, a byte such as 0xF0 would otherwise spread
// ones over the higher bits. The bytes 36 00 00 00 read as 54.
u32 le32(const std::string& b, size_t at) {
  return (u32)(u8)b[at] | (u32)(u8)b[at + 1] << 8 | (u32)(u8)b[at + 2] << 16 | (u32)(u8)b[at + 3] << 24;
}

// The 54-byte header of a 32-bit picture, field by field.
void expect_header_32(const std::string& b, i32 width, i32 height) {
  // A fatal failure leaves only this helper, before the reads below run past the end of a short
  // file; the calling test goes on.
  ASSERT_GE(b.size(), 54u);
  // Rows of four-byte pixels need no padding, so 3 x 2 pixels take 24 bytes and the file 78.
  const u32 image = (u32)(width * height * 4);
  EXPECT_EQ(b.substr(0, 2), "BM");
  EXPECT_EQ(le32(b, 2), 54 + image);
  EXPECT_EQ(le32(b, 6), 0u);
  EXPECT_EQ(le32(b, 10), 54u);
  EXPECT_EQ(le32(b, 14), 40u);
  EXPECT_EQ((i32)le32(b, 18), width);
  // A negative height marks rows stored top first, the order in which the tests compare the
  // pixels.
  EXPECT_EQ((i32)le32(b, 22), -height);
  // The explicit length keeps the zero bytes, which would end an ordinary C string.
  EXPECT_EQ(b.substr(26, 4), std::string("\x01\x00\x20\x00", 4));  // planes 1, 32 bits
  EXPECT_EQ(le32(b, 30), 0u);
  EXPECT_EQ(le32(b, 34), image);
  EXPECT_EQ(b.substr(38, 16), std::string(16, '\0'));
  EXPECT_EQ(b.size(), 54 + image);
}

class FrameDump : public InTempWorkDir {
 protected:
  void SetUp() override {
    InTempWorkDir::SetUp();
    // Cleared ahead of the reset, so values from the surrounding shell cannot change what a test
    // sees.
    for (const char* v : {"VANTOR_FRAME_BMP", "VANTOR_FRAME_BMP_FRAME", "VANTOR_FRAME_BMP_DIR", "VANTOR_FRAME_BMP_START",
                          "VANTOR_FRAME_BMP_END", "VANTOR_FRAME_BMP_STEP", "VANTOR_FRAMEDUMP_PIXELS",
                          "VANTOR_FRAMEDUMP_START", "VANTOR_FRAMEDUMP_END", "VANTOR_FRAMEDUMP_VIDEO"})
      env_.set(v, nullptr);
    frame_bmp_reset();
    // present_at overwrites the counter, so its old value is kept for TearDown.
    saved_counter_ = g_frame_counter;
  }
  void TearDown() override {
    frame_bmp_reset();
    framedump_init(nullptr);
    runtime_set_frame_dump_callback(nullptr);
    g_frame_counter = saved_counter_;
    // A test may have raised this flag; left at 1 it would silence the dump in later tests.
    g_speculative_frame = 0;
    InTempWorkDir::TearDown();
  }
  // One presented 4 x 2 picture at the frame runner's counter.
  static void present_at(u32 counter) {
    g_frame_counter = counter;
    static const u32 picture[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    u32 dst[8];
    // 16 is the length of a row in bytes, 4 pixels of 4 bytes.
    frame_bmp_capture(dst, 16, picture, 4, 2);
  }
  // Probes each possible name from 0 to last, so the list comes out in frame order and a picture
  // past last goes unseen. The folder and its slash are cut from the front: for "series0" that is
  // 8 characters.
  static std::vector<std::string> series(const std::string& dir, int last) {
    std::vector<std::string> names;
    char name[64];
    for (int f = 0; f <= last; f++) {
      snprintf(name, sizeof name, "%s/frame_%06d.bmp", dir.c_str(), f);
      if (exists(name)) names.push_back(name + dir.size() + 1);
    }
    return names;
  }

  ScopedEnv env_;
  u32 saved_counter_ = 0;
};

TEST_F(FrameDump, PictureFileHeaderAndRows) {
  const u32 pixels[3 * 2] = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00, 0x01020304, 0xA0B0C0D0};
  bmp_write_32("p.bmp", pixels, 3, 2);
  std::string b = file_text("p.bmp");
  expect_header_32(b, 3, 2);
  EXPECT_EQ(b.substr(54), std::string(reinterpret_cast<const char*>(pixels), sizeof pixels));  // top row first
  bmp_write_32("missing/p.bmp", pixels, 3, 2);  // skipped
  EXPECT_FALSE(exists("missing/p.bmp"));

  // The dump reads rows pitch bytes apart.
  env_.set("VANTOR_FRAMEDUMP_PIXELS", "1");
  framedump_init("out");
  // Rows start 5 pixels (20 bytes) apart but only 3 are part of the picture; a writer that ignored
  // the pitch would put the 0xEEEEEEEE fillers into the file.
  const u32 pitched[5 * 2] = {1, 2, 3, 0xEEEEEEEE, 0xEEEEEEEE, 4, 5, 6, 0xEEEEEEEE, 0xEEEEEEEE};
  framedump_write_bmp(7, pitched, 20, 3, 2);
  b = file_text("out/frame_000007.bmp");
  expect_header_32(b, 3, 2);
  const u32 rows[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(b.substr(54), std::string(reinterpret_cast<const char*>(rows), sizeof rows));

  // The first pitch, 8 bytes, is too short for 3 pixels, which need 12. The next two have no width
  // or no height. The last has pitch to spare, 262148 bytes where 16385 pixels need 65540, so a
  // short row is not what gets it refused.
  struct Bad {
    i32 pitch, width, height;
  } bad[] = {{8, 3, 2}, {0, 0, 2}, {12, 3, 0}, {65536 * 4 + 4, 16385, 1}};
  for (const Bad& c : bad) {
    // Removed before each try, so one wrongly written file does not fail the cases after it.
    remove("out/frame_000008.bmp");
    framedump_write_bmp(8, pitched, c.pitch, c.width, c.height);
    EXPECT_FALSE(exists("out/frame_000008.bmp")) << c.pitch << " " << c.width << "x" << c.height;
  }
  framedump_write_bmp(8, nullptr, 20, 3, 2);
  EXPECT_FALSE(exists("out/frame_000008.bmp"));
}

// With no variables set, pictures are due at 0, 60, 120 and so on. A file is named after the frame
// that was due, not the counter that caught it: in the last case counter 15 writes frame_000000
// and counter 75 writes frame_000060, which also shows that a step of "0" falls back to 60.
TEST_F(FrameDump, SnapshotSeriesSchedule) {
  struct Case {
    const char* start;
    const char* end;
    const char* step;
    std::vector<u32> counters;  // one presented frame at each
    std::vector<std::string> files;
  } cases[] = {
      {nullptr, nullptr, nullptr, {0, 1, 59, 60, 61, 119, 120, 121},
       {"frame_000000.bmp", "frame_000060.bmp", "frame_000120.bmp"}},
      // A jump over three steps writes the picture under each name.
      {nullptr, nullptr, nullptr, {0, 200}, {"frame_000000.bmp", "frame_000060.bmp", "frame_000120.bmp",
                                            "frame_000180.bmp"}},
      {"10", "100", "45", {0, 9, 10, 54, 55, 99, 100, 150}, {"frame_000010.bmp", "frame_000055.bmp", "frame_000100.bmp"}},
      {nullptr, "60", nullptr, {0, 60, 120, 180}, {"frame_000000.bmp", "frame_000060.bmp"}},  // END stops it
      {"-1", nullptr, nullptr, {0, 60, 120}, {}},                                            // off
      {"0x10", nullptr, "0", {15, 16, 75, 76}, {"frame_000000.bmp", "frame_000060.bmp"}},  // decimal: "0x10" is 0
  };
  int i = 0;
  for (const Case& c : cases) {
    std::string dir = "series" + std::to_string(i++);
    // The folder has to exist beforehand: the first test shows that a picture aimed at a missing
    // one is skipped.
    mkdir(dir.c_str(), 0777);
    env_.set("VANTOR_FRAME_BMP_DIR", dir.c_str());
    env_.set("VANTOR_FRAME_BMP_START", c.start);
    env_.set("VANTOR_FRAME_BMP_END", c.end);
    env_.set("VANTOR_FRAME_BMP_STEP", c.step);
    // Comes after the variables, so the next capture takes up this case's schedule from its start
    // and not from where the last case stopped.
    frame_bmp_reset();
    for (u32 counter : c.counters) present_at(counter);
    // 250 lies past the highest counter presented, 200, so pictures written too early are listed
    // too.
    EXPECT_EQ(series(dir, 250), c.files) << dir;
  }
}

TEST_F(FrameDump, SingleSnapshotFile) {
  env_.set("VANTOR_FRAME_BMP", "shot.bmp");
  for (u32 call = 1; call <= 59; call++) present_at(call);
  EXPECT_FALSE(exists("shot.bmp"));
  present_at(60);  // every 60th call rewrites it
  EXPECT_TRUE(exists("shot.bmp"));
  expect_header_32(file_text("shot.bmp"), 4, 2);
  // Deleting the file is how a rewrite is seen; left in place, it would look the same whether or
  // not it was written again.
  remove("shot.bmp");
  for (u32 call = 61; call <= 119; call++) present_at(call);
  EXPECT_FALSE(exists("shot.bmp"));
  present_at(120);
  EXPECT_TRUE(exists("shot.bmp"));

  remove("shot.bmp");
  env_.set("VANTOR_FRAME_BMP_FRAME", "100");
  frame_bmp_reset();
  present_at(0);
  // The counter then jumps from 99 to 130 and never equals 100, so a plain equality test would
  // miss the picture.
  present_at(99);
  EXPECT_FALSE(exists("shot.bmp"));
  present_at(130);  // the first call at or past the frame
  EXPECT_TRUE(exists("shot.bmp"));
  remove("shot.bmp");
  present_at(131);
  present_at(200);
  EXPECT_FALSE(exists("shot.bmp"));  // once
}

TEST_F(FrameDump, ZeroWorkRamSummary) {
  std::vector<u8> wram(kWramSize, 0);
  framedump_write_json("f.json", 5, wram.data());
  const std::string text = file_text("f.json");
  // The whole text is compared, so key order, spacing and the final line break belong to the
  // format. Zeroed RAM makes the checksum a constant.
  EXPECT_EQ(text, "{\n  \"frame\": 5,\n  \"wram_size\": 131072,\n  \"crc32_wram\": \"0x7EE8CDCD\"\n}\n");
  EXPECT_TRUE(JsonCheck::valid(text));
}

TEST_F(FrameDump, RangeVariablesAndSwitches) {
  std::vector<u8> wram(kWramSize, 0xA5);
  struct Case {
    const char* start;
    const char* end;
    const char* pixels;
    // For the open range, last is 30 only because the loops below stop there; the printed line
    // shows the real limit, 4294967295.
    u32 first, last;
    bool pictures;
  } cases[] = {
      {"0x10", nullptr, "1", 16, 30, true},
      {"010", "9", "11", 8, 9, false},  // octal 8; "11" is not "1"
      {"3", "0x5", "", 3, 5, false},
  };
  int i = 0;
  for (const Case& c : cases) {
    std::string dir = "dump" + std::to_string(i++);
    env_.set("VANTOR_FRAMEDUMP_START", c.start);
    env_.set("VANTOR_FRAMEDUMP_END", c.end);
    env_.set("VANTOR_FRAMEDUMP_PIXELS", c.pixels);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(framedump_init(dir.c_str()));
    const std::string said = testing::internal::GetCapturedStderr();
    char line[160];
    snprintf(line, sizeof line, "framedump: writing to '%s' frames %u..%u (%s)\n", dir.c_str(), c.first,
             c.end ? c.last : 4294967295u, c.pictures ? "work RAM, summaries and pictures" : "work RAM and summaries");
    EXPECT_EQ(said, line);
    const u32 pixel = 0xFF00FF00;
    for (u32 f = 0; f <= 30; f++) {
      framedump_write_frame(f, wram.data());
      framedump_write_bmp(f, &pixel, 4, 1, 1);
    }
    // Frames outside the range are probed as well, to catch one too many at either end. Both ends
    // count as inside, so 8..9 gives two frames.
    for (u32 f = 0; f <= 30; f++) {
      char name[64];
      snprintf(name, sizeof name, "%s/frame_%06u", dir.c_str(), f);
      const bool in = f >= c.first && f <= c.last;
      EXPECT_EQ(exists(std::string(name) + ".json"), in) << name;
      EXPECT_EQ(exists(std::string(name) + "_wram.bin"), in) << name;
      EXPECT_EQ(exists(std::string(name) + ".bmp"), in && c.pictures) << name;
      EXPECT_FALSE(exists(std::string(name) + "_vram.bin")) << name;  // no VIDEO
    }
  }
}

TEST_F(FrameDump, HiddenRunAheadFramesWriteNothing) {
  std::vector<u8> wram(kWramSize, 1);
  framedump_init("out");
  // The same frame number is tried hidden and then shown, so only the flag can explain the
  // difference.
  g_speculative_frame = 1;
  framedump_write_frame(4, wram.data());
  EXPECT_FALSE(exists("out/frame_000004.json"));
  g_speculative_frame = 0;
  framedump_write_frame(4, wram.data());
  EXPECT_TRUE(exists("out/frame_000004.json"));
  EXPECT_EQ(file_text("out/frame_000004_wram.bin"), std::string(kWramSize, '\1'));
  // Without work RAM not even the summary is written.
  framedump_write_frame(5, nullptr);
  EXPECT_FALSE(exists("out/frame_000005.json"));
}

TEST_F(FrameDump, VideoFiles) {
  env_.set("VANTOR_FRAMEDUMP_PIXELS", "1");
  framedump_init("out");
  Ppu* ppu = ppu_new(nullptr);
  // Times 3, cut to 16 bits, still gives each word a value of its own, so a shifted copy would
  // show.
  for (u32 i = 0; i < 0x8000; i++) ppu->mem.vram[i] = (u16)(i * 3);
  for (u32 i = 0; i < 256; i++) ppu->mem.cgram[i] = (u16)(0x7FFF - i);
  PpuRegs& r = ppu->regs;
  r.bgmode = 1;
  r.bg_tile_adr = 0x1234;
  for (int i = 0; i < 4; i++) {
    r.bgsc[i] = (u8)(0x10 + i);
    r.hscroll[i] = (u16)(100 + i);
    r.vscroll[i] = (u16)(200 + i);
    r.window[i] = (u8)(40 + i);
  }
  r.tm = 0x13;
  r.ts = 0x02;
  r.tmw = 0x11;
  r.tsw = 0x01;
  r.cgadsub = 0x41;
  r.cgwsel = 0x22;
  r.fixed_color = 0x7C1F;
  r.windowsel = 0x030201;

  framedump_write_video(2, ppu);  // VIDEO not set
  EXPECT_FALSE(exists("out/frame_000002_vram.bin"));
  env_.set("VANTOR_FRAMEDUMP_VIDEO", "1");  // read at each frame
  framedump_write_video(2, ppu);
  const std::string vram = file_text("out/frame_000002_vram.bin");
  ASSERT_EQ(vram.size(), 65536u);
  // Word 0x1001 holds 0x3003 and is stored low byte first: 0x03 at byte 0x2002, 0x30 at 0x2003.
  EXPECT_EQ((u8)vram[2 * 0x1001], (u8)(0x3003 & 0xFF));
  EXPECT_EQ((u8)vram[2 * 0x1001 + 1], (u8)(0x3003 >> 8));
  const std::string cgram = file_text("out/frame_000002_cgram.bin");
  ASSERT_EQ(cgram.size(), 512u);
  EXPECT_EQ(cgram.substr(0, 2), std::string("\xFF\x7F", 2));
  const std::string json = file_text("out/frame_000002_ppu.json");
  EXPECT_TRUE(JsonCheck::valid(json)) << json;
  // Registers are printed in decimal: 0x1234 is 4660, 0x7C1F is 31775. tm and ts share one list,
  // tmw and tsw the next.
  EXPECT_EQ(json,
            "{\"frame\":2,\"bgmode\":1,\"bg_tile_address\":4660,\"bg_maps\":[16,17,18,19],\"hscroll\":[100,101,102,103],"
            "\"vscroll\":[200,201,202,203],\"screen_enabled\":[19,2],\"screen_windowed\":[17,1],\"cgadsub\":65,"
            "\"cgwsel\":34,\"fixed_color\":31775,\"windowsel\":197121,\"window_positions\":[40,41,42,43]}\n");
  // Only the exact text "1" turns the files on, as with the pictures switch.
  env_.set("VANTOR_FRAMEDUMP_VIDEO", "11");
  framedump_write_video(3, ppu);
  EXPECT_FALSE(exists("out/frame_000003_vram.bin"));
  free(ppu);
}

}  // namespace

namespace {

// A folder the dump cannot write to is refused at the start, with the
// reason, and nothing is installed; a run would otherwise end "well" with
// nothing written.
TEST_F(FrameDump, UnwritableFolderIsRefusedWithTheReason) {
  { std::ofstream("plain") << "a file"; }
  // /proc takes no new folders even from root, so the first case fails for whichever user runs the
  // tests. The other two run into a plain file where a folder is needed.
  const struct {
    const char* dir;
    const char* reason;
  } cases[] = {
      {"/proc/nope/fd", "No such file or directory"},
      {"plain", "Not a directory"},
      {"plain/sub", "Not a directory"},
  };
  for (auto c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(framedump_init(c.dir)) << c.dir;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("framedump: cannot write to '") + c.dir + "': " + c.reason + "\n");
    std::vector<u8> wram(0x20000, 1);
    framedump_write_frame(1, wram.data());  // not on: writes nothing, anywhere
  }
  EXPECT_FALSE(exists("plain/frame_000001.json"));
  testing::internal::CaptureStderr();
  EXPECT_TRUE(framedump_init("fresh"));
  // Read back only to end the capture; RangeVariablesAndSwitches checks the wording.
  testing::internal::GetCapturedStderr();
  std::vector<u8> wram(0x20000, 1);
  framedump_write_frame(1, wram.data());
  EXPECT_TRUE(exists("fresh/frame_000001.json"));
  // Finding out whether the folder can be written must leave nothing behind among the frames.
  EXPECT_FALSE(exists("fresh/.framedump_probe"));
}

}  // namespace
