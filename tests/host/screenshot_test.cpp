// Screenshot files, the presentation log and image dumps, and the whole
// program writing them under SDL's dummy drivers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/config.h"
#include "host/desktop_main.h"
#include "host/main_loop.h"
#include "host/screenshot.h"
#include "host/title_glue.h"
#include "runtime/digest.h"
#include "support/desktop_child.h"
#include "support/hostile_names.h"
#include "support/rom_builder.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/file_helpers.h"
#include "support/work_dir.h"

namespace {

// A newline at the end of the text adds no empty last element, so the size of the result is the
// number of lines written. The line counts in the log tests depend on that.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

// Each byte goes through u8 before widening: a plain char may be signed, and 0xFF would then
// become 0xFFFFFFFF and swamp the higher bytes in the OR. The caller must make sure that at + 3
// lies inside the string.
u32 le32(const std::string& b, size_t at) {
  return (u32)(u8)b[at] | (u32)(u8)b[at + 1] << 8 | (u32)(u8)b[at + 2] << 16 | (u32)(u8)b[at + 3] << 24;
}

// The fixture clears these names and run_program unsets them for its child, so options set in the
// developer's own shell cannot change a result. An option added to the dump code belongs here too.
constexpr const char* kDumpOptions[] = {
    "VANTOR_SCREENSHOT",      "VANTOR_SCREENSHOT_FRAME", "VANTOR_SCREENSHOT_DIR", "VANTOR_PRESENT_LOG",
    "VANTOR_SCREENSHOT_FROM", "VANTOR_SCREENSHOT_TO",    "VANTOR_OVERLAY_DUMP",   "VANTOR_REWIND_DUMP",
};

// ---- File bytes ----------------------------------------------------------------------

TEST(ScreenshotFile, BmpHoldsTheHeaderFieldsAndPixelsAsReadBack) {
  TempDir dir;
  // Two rows of three pixels as the window reads back: bottom row first.
  std::vector<u8> bgra(3 * 2 * 4);
  // The 24 values run from 1 to 162 in steps of 7 without wrapping, so no two bytes are equal and
  // a swapped row, channel or offset shows up in the comparison.
  for (size_t i = 0; i < bgra.size(); i++) bgra[i] = (u8)(i * 7 + 1);
  std::string path = dir.path() + "/shot.bmp";
  testing::internal::CaptureStdout();
  ASSERT_TRUE(screenshot_write_bmp(path.c_str(), bgra.data(), 3, 2));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Screenshot saved: " + path + "\n");

  std::string b = read_text_file(path);
  // 54 is the 14-byte file header plus the 40-byte info header. At four bytes a pixel each row is
  // 12 bytes, already a multiple of four, so BMP needs no row padding.
  ASSERT_EQ(b.size(), 54u + 3 * 2 * 4);
  EXPECT_EQ(b.substr(0, 2), "BM");
  EXPECT_EQ(le32(b, 2), 54u + 24);
  EXPECT_EQ(le32(b, 6), 0u);
  EXPECT_EQ(le32(b, 10), 54u);
  EXPECT_EQ(le32(b, 14), 40u);
  EXPECT_EQ(le32(b, 18), 3u);
  // A positive height in a BMP means the bottom row comes first. That is the order the window is
  // read back in, which is why the pixel bytes are expected unchanged at the end.
  EXPECT_EQ(le32(b, 22), 2u);
  EXPECT_EQ((u8)b[26] | (u8)b[27] << 8, 1);
  EXPECT_EQ((u8)b[28] | (u8)b[29] << 8, 32);
  EXPECT_EQ(le32(b, 30), 0u);
  EXPECT_EQ(le32(b, 34), 24u);
  for (size_t at = 38; at < 54; at += 4) EXPECT_EQ(le32(b, at), 0u) << at;
  EXPECT_EQ(b.substr(54), std::string(bgra.begin(), bgra.end()));

  u8 header[kBmpHeaderSize];
  screenshot_bmp_header(header, 1920, 1080);
  // 1920 * 1080 * 4 + 54 = 8294454, or 0x7E9036. Unlike the small picture above, this size fills
  // three bytes of the field, so a writer that stored only the low byte or two would fail here.
  EXPECT_EQ(le32(std::string((char*)header, sizeof header), 2), 8294454u);
}

TEST(ScreenshotFile, PpmHoldsRgbRowsTopFirstWhateverThePitch) {
  TempDir dir;
  // 3 x 2 pixels in rows of 5 words: the two words past each row are not
  // part of the picture.
  const u32 frame[10] = {0xFF112233, 0x00445566, 0x00778899, 0xDEADBEEF, 0xDEADBEEF,
                         0x00AABBCC, 0x00DDEEFF, 0x00010203, 0xDEADBEEF, 0xDEADBEEF};
  std::string path = dir.path() + "/frame.ppm";
  // The pitch is in bytes: 5 words of 4 bytes make 20. The first pixel has 0xFF in its top byte
  // and the others 0x00, yet each gives just three bytes: 0xFF112233 becomes 11 22 33.
  screenshot_write_ppm(path.c_str(), frame, 20, 3, 2, 7, false);
  const u8 pixels[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99,
                       0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01, 0x02, 0x03};
  EXPECT_EQ(read_text_file(path), "P6\n3 2\n255\n" + std::string((const char*)pixels, sizeof pixels));
}

// Both writers on a file-size limit below their image: the failure is
// reported and no truncated file is left behind.
TEST(ScreenshotFile, AFullDiskIsReportedAndLeavesNoFile) {
  TempDir dir;
  std::string bmp = dir.path() + "/full.bmp", ppm = dir.path() + "/full.ppm";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  // Text still buffered at the fork would be copied into the child and flushed there into the
  // pipe, mixing the parent's output with the messages checked below.
  fflush(stdout);
  fflush(stderr);
  // The limit and the redirected output are set in a child because they apply to a whole process
  // and would otherwise hit the test runner as well.
  pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    dup2(out[1], 1);
    dup2(out[1], 2);
    // By default this signal kills the process when a write passes the limit. Ignored, it lets the
    // write fail with EFBIG, which gives the "File too large" text expected below.
    signal(SIGXFSZ, SIG_IGN);
    // 200 bytes leave room for either header but not for the pixels: the BMP needs 54 + 16384
    // bytes and the PPM 13 + 12288. The limit does not apply to pipes, so the messages still get
    // through.
    struct rlimit limit = {200, 200};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::vector<u8> bgra(64 * 64 * 4, 0x55);
    std::vector<u32> xrgb(64 * 64, 0x123456);
    bool saved = screenshot_write_bmp(bmp.c_str(), bgra.data(), 64, 64);
    screenshot_write_ppm(ppm.c_str(), xrgb.data(), 64 * 4, 64, 64, 1, true);
    fflush(stdout);
    fflush(stderr);
    // The exit code carries the BMP writer's result to the parent: 0 when it reported failure, as
    // it must here, and 1 when it claimed success.
    exit(saved ? 1 : 0);
  }
  // While the parent holds its own copy of the write end, read never reports end of file and the
  // loop below would not finish.
  close(out[1]);
  std::string text;
  char buffer[4096];
  // The pipe is drained before waitpid. The other way round, a child with more output than the
  // pipe holds would block on its write while the parent waited for it.
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, (size_t)n);
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << text;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the BMP was reported as saved\n" << text;
  EXPECT_NE(text.find("Screenshot: couldn't write '" + bmp + "': File too large\n"), std::string::npos) << text;
  EXPECT_NE(text.find("screenshot: cannot write " + ppm + ": File too large"), std::string::npos) << text;
  EXPECT_EQ(text.find("Screenshot saved"), std::string::npos) << text;
  EXPECT_EQ(text.find("screenshot: wrote"), std::string::npos) << text;
  EXPECT_FALSE(exists(bmp));
  EXPECT_FALSE(exists(ppm));
}

// A FIFO or a link at a screenshot's or image dump's name is neither waited
// on nor written through: the image is refused and the failure said.
TEST(ScreenshotFile, NeverWrittenThroughLinksOrIntoFifos) {
  TempDir dir;
  std::vector<u8> bgra(4 * 4 * 4, 0x55);
  std::vector<u32> xrgb(4 * 4, 0x123456);
  const std::string bmp = dir.path() + "/shot.bmp", ppm = dir.path() + "/frame.ppm";
  expect_hostile_name_handled(bmp, AtTheName::refused, [&] {
    testing::internal::CaptureStderr();
    const bool saved = screenshot_write_bmp(bmp.c_str(), bgra.data(), 4, 4);
    const std::string said = testing::internal::GetCapturedStderr();
    // rfind with position 0 matches only at the start of the text, so this is a "starts with"
    // test. The lambda returns true if the writer claimed success or gave anything but the
    // expected refusal.
    return saved || said.rfind("Screenshot: couldn't open '" + bmp + "' for writing: it is ", 0) != 0;
  });
  expect_hostile_name_handled(ppm, AtTheName::refused, [&] {
    screenshot_write_ppm(ppm.c_str(), xrgb.data(), 16, 4, 4, 1, true);
    struct stat st;
    // This call's result is not used, so the file system is asked instead. lstat does not follow a
    // link, so a link left at the name does not count as a written picture even if its target is a
    // regular file.
    return lstat(ppm.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  });
}

// Pictures taken within one second each get a name of their own: the first
// the plain one, later ones a suffix; nothing already at a name (an earlier
// picture of that second, a link to a user's file) is replaced or written
// through.
class ScreenshotNames : public InTempWorkDir {};

TEST_F(ScreenshotNames, PicturesWithinASecondNeverReplaceAnother) {
  write_file("precious.txt", std::string("a user's"));
  mkdir("screenshots", 0755);
  // The plain names of this second and the next two are taken by an
  // earlier picture, the first suffixes by a link, a FIFO and a folder.
  const time_t now = time(nullptr);
  std::vector<std::string> earlier;
  // Three seconds are prepared because the clock may tick between reading it here and saving the
  // first picture. Whichever of them that picture falls in, its first four names are taken.
  for (time_t t = now; t < now + 3; t++) {
    struct tm local = {};
    localtime_r(&t, &local);
    char stem[80];
    strftime(stem, sizeof stem, "screenshots/screenshot_%Y%m%d_%H%M%S", &local);
    earlier.push_back(std::string(stem) + ".bmp");
    write_file(earlier.back(), std::string("an earlier picture"));
    // A link's relative target is resolved from the folder holding the link, hence the "../" to
    // reach the file beside screenshots.
    ASSERT_EQ(symlink("../precious.txt", (std::string(stem) + "_2.bmp").c_str()), 0);
    ASSERT_EQ(mkfifo((std::string(stem) + "_3.bmp").c_str(), 0666), 0);
    ASSERT_EQ(mkdir((std::string(stem) + "_4.bmp").c_str(), 0755), 0);
  }
  std::vector<std::string> saved;
  for (int shot = 0; shot < 4; shot++) {
    // Each picture is filled with its own value, 0x10 to 0x13, so the byte read back at the end
    // shows which picture a file really holds.
    std::vector<u8> bgra(4 * 4 * 4, (u8)(0x10 + shot));
    testing::internal::CaptureStdout();
    const bool ok = screenshot_save_window(bgra.data(), 4, 4);
    const std::string said = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << said;
    ASSERT_EQ(said.rfind("Screenshot saved: screenshots/screenshot_", 0), 0u) << said;
    // What remains after cutting the prefix and the final newline is the file name.
    saved.push_back(said.substr(strlen("Screenshot saved: "), said.size() - strlen("Screenshot saved: ") - 1));
  }
  EXPECT_EQ(file_text("precious.txt"), "a user's");
  for (const std::string& name : earlier) EXPECT_EQ(file_text(name), "an earlier picture") << name;
  // The plain name and "_2" to "_4" were taken: the first picture of that second has "_5".
  EXPECT_NE(saved[0].find("_5.bmp"), std::string::npos) << saved[0];
  // Only the first name's suffix is fixed. Later pictures may share its second or fall in a
  // following one, so they are checked for being distinct rather than for a certain number.
  for (size_t i = 0; i < saved.size(); i++) {
    SCOPED_TRACE(saved[i]);
    for (size_t k = 0; k < i; k++) EXPECT_NE(saved[i], saved[k]);
    struct stat st;
    ASSERT_EQ(lstat(saved[i].c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    const std::string bytes = file_text(saved[i]);
    ASSERT_EQ(bytes.size(), kBmpHeaderSize + 64);
    EXPECT_EQ((u8)bytes[kBmpHeaderSize], 0x10 + i) << "each file holds its own picture";
  }
}

// ---- Screenshot command --------------------------------------------------------------

f64 g_fake_now = 0;
// Reads a global, so the test can move time between requests without installing the clock again.
f64 fake_clock() { return g_fake_now; }

TEST(ScreenshotCommand, SdlBackendsPrintOneMessagePerHalfSecond) {
  Config saved = g_config;
  g_config.OutputMethod = 0;
  screenshot_set_clock(fake_clock);
  testing::internal::CaptureStderr();
  // 10.3 and 10.49 fall within half a second of the message at 10.0 and stay silent. 10.5 is
  // exactly half a second later and prints, so the bound is inclusive and silent requests do not
  // restart the wait. 10.7 is only 0.2 after the second message.
  for (f64 t : {10.0, 10.3, 10.49, 10.5, 10.7}) {
    g_fake_now = t;
    host_request_screenshot();
  }
  std::string err = testing::internal::GetCapturedStderr();
  screenshot_set_clock(nullptr);
  g_config = saved;
  const std::string line =
      "Screenshots require OutputMethod = OpenGL in config.ini (shaders share the same limitation).\n";
  EXPECT_EQ(err, line + line);  // at 10.0 and 10.5
}

// ---- Presentation log ----------------------------------------------------------------

class PresentDump : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv env;
  u32 saved_frame_ = 0;
  f64 saved_alpha_ = 0;

  // Tests set their options after this has run, so the dump code must read them after the reset.
  // The saved values are globals shared with other tests in the process.
  void SetUp() override {
    for (const char* name : kDumpOptions) env.clear(name);
    saved_frame_ = g_host_loop.last_simulated_frame;
    saved_alpha_ = g_host_present_alpha;
    g_host_present_alpha = 1.0;
    present_dump_reset();
  }
  // Runs before the members are destroyed, so the dump state is reset while the folder and the
  // test's variables still exist.
  void TearDown() override {
    present_dump_reset();
    g_host_loop.last_simulated_frame = saved_frame_;
    g_host_present_alpha = saved_alpha_;
  }
  // present_dump_frame takes no frame number; it finds it in g_host_loop, which therefore has to
  // be set first. The pitch is in bytes.
  void present(u32 frame, const std::vector<u32>& pixels, i32 pitch, i32 width, i32 height) {
    g_host_loop.last_simulated_frame = frame;
    present_dump_frame(pixels.data(), pitch, width, height);
  }
};

TEST_F(PresentDump, LogsOneLinePerPresentInRangeWithChecksumAndBrightness) {
  env.set("VANTOR_SCREENSHOT_DIR", dir.path());
  env.set("VANTOR_SCREENSHOT_FROM", "0x3");
  env.set("VANTOR_SCREENSHOT_TO", "010");  // octal: 8
  // 2 x 2 pixels in rows of 3 words; the third word of a row is not checked.
  std::vector<u32> known = {0x00FF0000, 0x0000FF00, 0x77777777, 0x000000FF, 0x00FFFFFF, 0x77777777};
  std::vector<u32> zero(6, 0);
  u32 crc = 0;
  // The checksum runs on from row to row, 8 bytes for the two visible pixels each time, with the
  // first result passed into the second call. Index 3 is where the second row starts.
  crc = crc32_update(crc, &known[0], 8);
  crc = crc32_update(crc, &known[3], 8);

  present(2, known, 12, 2, 2);  // before the range
  present(3, zero, 12, 2, 2);
  g_host_present_alpha = 0.25;
  present(4, known, 12, 2, 2);
  present(4, known, 12, 2, 2);  // the same frame presented again
  present(8, zero, 12, 2, 2);
  present(9, known, 12, 2, 2);  // after the range

  std::vector<std::string> lines = lines_of(read_text_file(dir.path() + "/presents.csv"));
  char expected_known[64];
  // The doubled percent sign leaves "%u" in the result, which is then used as a format itself to
  // fill in present numbers 1 and 2. The brightness is a plain mean over channels: red, green and
  // blue give 255 each and white three times that, so 1530 / 12 = 127.500.
  snprintf(expected_known, sizeof expected_known, "%%u,4,0.2500,%08x,%.3f", crc, (255.0 * 6) / (2 * 3 * 2));
  char first[64], second[64];
  snprintf(first, sizeof first, expected_known, 1u);
  snprintf(second, sizeof second, expected_known, 2u);
  // Both ends of the range are logged. The present of frame 2 used up no number, so frame 3 is
  // number 0, and the repeated frame 4 gets a line of its own.
  std::vector<std::string> expected = {"present,frame,alpha,crc32,luma", "0,3,1.0000,00000000,0.000", first, second,
                                       "3,8,0.2500,00000000,0.000"};
  EXPECT_EQ(lines, expected);
  // One image per logged present, numbered by presentation.
  for (int i = 0; i < 4; i++) {
    char name[32];
    snprintf(name, sizeof name, "/present_%06d.ppm", i);
    EXPECT_TRUE(exists(dir.path() + name)) << name;
  }
  EXPECT_FALSE(exists(dir.path() + "/present_000004.ppm"));
  EXPECT_EQ(read_text_file(dir.path() + "/present_000001.ppm").substr(0, 11), "P6\n2 2\n255\n");
}

TEST_F(PresentDump, RetriesALogThatCannotBeOpenedAndWritesNoImagesWithoutTheFolder) {
  std::string log = dir.path() + "/later/log.csv";
  env.set("VANTOR_PRESENT_LOG", log);
  std::vector<u32> frame(4, 0x010203);
  present(1, frame, 8, 2, 2);  // the folder does not exist yet
  ASSERT_EQ(mkdir((dir.path() + "/later").c_str(), 0755), 0);
  present(2, frame, 8, 2, 2);
  present(3, frame, 8, 2, 2);
  std::vector<std::string> lines = lines_of(read_text_file(log));
  ASSERT_EQ(lines.size(), 3u) << read_text_file(log);
  EXPECT_EQ(lines[0], "present,frame,alpha,crc32,luma");
  EXPECT_EQ(lines[1].substr(0, 4), "1,2,");  // the failed present was counted
  EXPECT_EQ(lines[2].substr(0, 4), "2,3,");
  EXPECT_FALSE(exists(dir.path() + "/later/present_000000.ppm"));
}

TEST_F(PresentDump, WritesTheScreenshotOnceFromItsFrame) {
  std::string path = dir.path() + "/shot.ppm";
  env.set("VANTOR_SCREENSHOT", path);
  env.set("VANTOR_SCREENSHOT_FRAME", "0x10");
  std::vector<u32> frame(4, 0x00AA00);
  testing::internal::CaptureStderr();
  present(15, frame, 8, 2, 2);
  EXPECT_FALSE(exists(path));
  present(16, frame, 8, 2, 2);
  // Deleting the picture makes a second write visible: if frame 17 wrote it again, the file would
  // be back.
  remove(path.c_str());
  present(17, frame, 8, 2, 2);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(exists(path));  // once per run
  EXPECT_NE(err.find("screenshot: wrote " + path + " (2x2) at frame 16"), std::string::npos) << err;
}

TEST_F(PresentDump, OverlayImagesAreWrittenOncePerModeAndRetriedUntilTheyOpen) {
  std::string browser = dir.path() + "/menu/browser.ppm", filmstrip = dir.path() + "/strip.ppm";
  env.set("VANTOR_OVERLAY_DUMP", browser);
  env.set("VANTOR_REWIND_DUMP", filmstrip);
  std::vector<u32> screen(8 * 4, 0x202020);
  testing::internal::CaptureStderr();
  // This failed attempt must print nothing, since the captured text is compared whole at the end.
  // It must not count as the one write either, or the first round of the loop would produce no
  // file.
  present_dump_overlay(kOverlayDumpBrowser, screen.data(), 32, 8, 4);  // no folder yet
  ASSERT_EQ(mkdir((dir.path() + "/menu").c_str(), 0755), 0);
  for (int i = 0; i < 3; i++) {
    present_dump_overlay(kOverlayDumpBrowser, screen.data(), 32, 8, 4);
    present_dump_overlay(kOverlayDumpFilmstrip, screen.data(), 32, 8, 4);
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_text_file(browser).substr(0, 11), "P6\n8 4\n255\n");
  EXPECT_EQ(read_text_file(filmstrip).size(), 11u + 8 * 4 * 3);
  const std::string browser_line = "[overlay_dump] wrote " + browser + " (8x4, save-state browser)\n";
  const std::string strip_line = "[overlay_dump] wrote " + filmstrip + " (8x4, rewind filmstrip)\n";
  EXPECT_EQ(err, browser_line + strip_line);
}

// ---- The whole program ---------------------------------------------------------------

struct RunResult {
  int exit_code = -1;
  std::string out;
};

RunResult run_program(const std::string& folder, const std::vector<std::pair<const char*, std::string>>& env) {
  std::string rom = folder + "/game.sfc", config = folder + "/c.ini";
  RomSpec spec;
  // The branch offset 0xFC is -4, counted from the byte after the branch: 5 - 4 = 1, the INC. The
  // program therefore loops forever, and the run has to be ended by the frame count the tests
  // pass.
  spec.code = {0x78, 0xE6, 0x10, 0x80, 0xFC};  // SEI; loop: INC $10; BRA loop
  std::vector<u8> bytes = build_rom(spec);
  // Both streams are temporaries, closed at the end of their statements, so the ROM and the config
  // are complete on disk before the child starts.
  std::ofstream(rom, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
  std::ofstream(config) << "[General]\n";
  DesktopChild how;
  how.unset.assign(std::begin(kDumpOptions), std::end(kDumpOptions));
  for (auto& [k, v] : env) how.env.emplace_back(k, v);
  ChildRun child = run_desktop_child(folder, &g_title_descriptor, {"orvale", "--no-launcher", "--config", config, rom}, how);
  RunResult r;
  r.exit_code = child.exit_code();
  r.out = child.out;
  return r;
}

TEST(PresentDumpProgram, WritesTheScreenshotAtItsFrame) {
  TempDir dir;
  RunResult r = run_program(dir.path(), {{"VANTOR_SCREENSHOT", "f.ppm"},
                                         {"VANTOR_SCREENSHOT_FRAME", "0x10"},
                                         {"VANTOR_RUN_FRAMES", "20"}});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  size_t at = r.out.find("screenshot: wrote f.ppm (");
  ASSERT_NE(at, std::string::npos) << r.out;
  int width = 0, height = 0;
  unsigned frame = 0;
  // The picture's size is not assumed. It is taken from the message and then held against the
  // image's header and length, so the three must agree.
  ASSERT_EQ(sscanf(r.out.c_str() + at, "screenshot: wrote f.ppm (%dx%d) at frame %u", &width, &height, &frame), 3);
  EXPECT_EQ(frame, 16u);
  // Searching from one past the first match finds only a second message, which would mean the
  // picture was written twice.
  EXPECT_EQ(r.out.find("screenshot: wrote", at + 1), std::string::npos) << r.out;
  std::string image = read_text_file(dir.path() + "/f.ppm");
  std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  EXPECT_EQ(image.substr(0, header.size()), header);
  EXPECT_EQ(image.size(), header.size() + (size_t)width * height * 3);
}

TEST(PresentDumpProgram, DumpsEveryPresentIntoTheFolderWithARepeatableLog) {
  std::vector<std::string> crcs[2];
  for (int run = 0; run < 2; run++) {
    TempDir dir;
    std::string out = dir.path() + "/out";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    RunResult r = run_program(dir.path(), {{"VANTOR_SCREENSHOT_DIR", "out"}, {"VANTOR_RUN_FRAMES", "10"}});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::vector<std::string> lines = lines_of(read_text_file(out + "/presents.csv"));
    // One heading and ten presents, one for each of the 10 frames run.
    ASSERT_EQ(lines.size(), 11u) << r.out;
    EXPECT_EQ(lines[0], "present,frame,alpha,crc32,luma");
    for (size_t i = 1; i < lines.size(); i++) {
      EXPECT_EQ(lines[i].substr(0, lines[i].find(',')), std::to_string(i - 1));
      // present,frame,alpha,crc32,luma: keep the checksum column.
      std::stringstream fields(lines[i]);
      std::string field;
      // The fourth read leaves the fourth column in field: "3,8,0.2500,00000000,0.000" gives
      // "00000000".
      for (int f = 0; f < 4; f++) std::getline(fields, field, ',');
      crcs[run].push_back(field);
      char name[32];
      snprintf(name, sizeof name, "/present_%06zu.ppm", i - 1);
      EXPECT_TRUE(exists(out + name)) << name;
    }
    EXPECT_FALSE(exists(out + "/present_000010.ppm"));
  }
  // Both runs use the same ROM and settings in fresh folders, so any difference means that the
  // picture depends on something outside them, such as timing or uninitialised memory.
  EXPECT_EQ(crcs[0], crcs[1]);
}

}  // namespace
