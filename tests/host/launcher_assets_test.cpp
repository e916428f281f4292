// The launcher window's fonts and poster, which come from whatever files
// stand where it looks: damaged ones are named in the log and passed over for
// the next place (in the end the system's Lato faces, when installed, else
// the built-in font), and a missing poster gives the gradient banner.
#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/cmdline.h"
#include "host/launcher_font.h"
#include "host/launcher_window.h"
#include "support/temp_dir.h"

namespace {

// A real font from the system, when it has one (fonts-dejavu-core).
const char* const kSystemFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(LauncherFontFile, OnlyFontsFreeTypeCanDrawAreTaken) {
  const std::string font = read_all(kSystemFont);
  if (font.empty()) GTEST_SKIP() << "no " << kSystemFont;
  TempDir dir;
  const std::string d = dir.path() + "/";
  write_file(d + "whole.ttf", font);
  // A font cut off at a third: its glyph data lies past the end.
  write_file(d + "cut.ttf", font.substr(0, font.size() / 3));
  write_file(d + "empty.ttf", "");
  write_file(d + "junk.ttf", std::string("\x00\x01\x00\x00", 4) + std::string(500, '\x7F'));
  // A sound font of one 40-pixel bitmap strike: it opens, sizes to the
  // window's 40 pixels and renders, but cannot be drawn at the other sizes.
  write_file(d + "bitmap.bdf",
             "STARTFONT 2.1\nFONT -misc-strike-medium-r-normal--40-400-75-75-c-20-iso10646-1\nSIZE 40 75 75\n"
             "FONTBOUNDINGBOX 2 2 0 0\nSTARTPROPERTIES 3\nPIXEL_SIZE 40\nFONT_ASCENT 2\nFONT_DESCENT 0\n"
             "ENDPROPERTIES\nCHARS 1\nSTARTCHAR A\nENCODING 65\nSWIDTH 500 0\nDWIDTH 2 0\nBBX 2 2 0 0\nBITMAP\n"
             "C0\n40\nENDCHAR\nENDFONT\n");
  ASSERT_EQ(mkfifo((d + "fifo.ttf").c_str(), 0600), 0);
  struct Case {
    const char* file;
    const char* reason;  // null: taken
  };
  const Case cases[] = {
      {"whole.ttf", nullptr},
      {"cut.ttf", "not a font file the rasteriser can read"},
      {"empty.ttf", "not a font file the rasteriser can read"},
      {"junk.ttf", "not a font file the rasteriser can read"},
      {"bitmap.bdf", "not a scalable font"},
      {"fifo.ttf", "not a regular file"},
      {"missing.ttf", strerror(ENOENT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<u8> bytes;
    const char* reason = nullptr;
    const bool ok = launcher_font_read((d + c.file).c_str(), &bytes, &reason);
    EXPECT_EQ(ok, c.reason == nullptr);
    if (ok) EXPECT_EQ(bytes.size(), font.size());
    else EXPECT_STREQ(reason, c.reason);
  }
}

bool take_font(std::vector<u8>*, void* user, const char**) {
  ++*static_cast<int*>(user);
  return true;
}

bool refuse_font(std::vector<u8>*, void*, const char** reason) {
  *reason = "the rasteriser refused it";
  return false;
}

// The first usable file of the list is taken and named; each one that
// stands there but cannot be used is named with its reason, and with none
// usable the log says where it looked.
TEST(LauncherFontFile, FirstUsableFontIsTakenAndTheOutcomeIsSaid) {
  const std::string font = read_all(kSystemFont);
  if (font.empty()) GTEST_SKIP() << "no " << kSystemFont;
  TempDir dir;
  const std::string d = dir.path() + "/";
  write_file(d + "junk.ttf", "junk");
  write_file(d + "good.ttf", font);
  const std::string missing = d + "missing.ttf", junk = d + "junk.ttf", good = d + "good.ttf";
  const char* const files[] = {missing.c_str(), junk.c_str(), good.c_str()};

  int taken = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(launcher_font_pick("bold", files, 3, take_font, &taken), 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "launcher: cannot use font " + junk + ": not a font file the rasteriser can read\n"
            "launcher: bold font: " + good + "\n");
  EXPECT_EQ(taken, 1);

  testing::internal::CaptureStderr();
  EXPECT_EQ(launcher_font_pick("regular", files, 3, refuse_font, nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "launcher: cannot use font " + junk + ": not a font file the rasteriser can read\n"
            "launcher: cannot use font " + good + ": the rasteriser refused it\n"
            "launcher: no regular font found (looked for " + missing + ", " + junk + ", " + good +
                "); the built-in font stands in\n");
}

struct FirstFrame {
  int fonts = -1;
  unsigned char corner[4] = {};
  int frames = 0;
};

void look_and_quit(const LauncherFrame* f, void* user) {
  auto* seen = static_cast<FirstFrame*>(user);
  if (seen->frames++ == 0) {
    seen->fonts = ImGui::GetIO().Fonts->Fonts.Size;
    glReadPixels(1, f->height - 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, seen->corner);
  }
  SDL_Event e = {};
  e.type = SDL_EVENT_KEY_DOWN;
  e.key.windowID = f->window_id;
  e.key.scancode = SDL_SCANCODE_ESCAPE;
  e.key.down = true;
  SDL_PushEvent(&e);
}

// Opens the launcher window in the working folder over a stand-in game file,
// quits at its first frame (what it drew goes to *seen) and gives what the
// window printed. The window writes "rom.cfg" beside the program; it goes
// again afterwards.
std::string open_and_quit_launcher(FirstFrame* seen) {
  write_file("game.sfc", "not really a rom");
  char rom_cfg[1024] = "rom.cfg";
  exe_relative_path("rom.cfg", rom_cfg, sizeof rom_cfg);
  remove(rom_cfg);
  launcher_set_frame_hook(look_and_quit, seen);
  LmkSettings settings = {};
  LmkGameInfo info = {};
  info.title = "Orvale";
  char out_rom[1024] = {};
  testing::internal::CaptureStderr();
  const int result = launcher_run(nullptr, &settings, &info, ".", "game.sfc", out_rom, sizeof out_rom);
  const std::string log = testing::internal::GetCapturedStderr();
  launcher_set_frame_hook(nullptr, nullptr);
  // The launcher leaves SDL up for the game that follows it: ended here as at
  // the program's exit, so that the children of later tests do not inherit
  // this test's display connection.
  SDL_Quit();
  remove(rom_cfg);
  EXPECT_EQ(result, kLauncherQuit);
  return log;
}

TEST(LauncherAssets, DamagedFontsAndPostersArePassedOver) {
  const char* display = getenv("DISPLAY");
  const char* driver = getenv("SDL_VIDEODRIVER");
  if (!display || !*display || (driver && strcmp(driver, "dummy") == 0))
    GTEST_SKIP() << "no X display (the window tests run under Xvfb)";
  const std::string font = read_all(kSystemFont);
  TempDir dir;
  WorkingDir here(dir.path());
  ASSERT_EQ(mkdir("assets", 0755), 0);
  ASSERT_EQ(mkdir("assets/fonts", 0755), 0);
  ASSERT_EQ(mkdir("assets/img", 0755), 0);
  // The bold font cut off (or, without a system font, bytes that only start
  // like one); a FIFO where the regular one should be.
  write_file("assets/fonts/LatoLatin-Bold.ttf", font.empty() ? std::string("\x00\x01\x00\x00", 4) + std::string(300, 'x')
                                                             : font.substr(0, font.size() / 3));
  ASSERT_EQ(mkfifo("assets/fonts/LatoLatin-Regular.ttf", 0600), 0);
  // A 16-bit grey PGM a byte short named as a PNG, a FIFO named as a BMP,
  // a JPEG whose Huffman table counts more codes than fit, and a BMP taller
  // than any picture the launcher takes.
  write_file("assets/img/poster.png", std::string("P5 2 2 65535\n") + std::string(7, '\x7F'));
  ASSERT_EQ(mkfifo("assets/img/poster.bmp", 0600), 0);
  std::string jpeg = "\xFF\xD8\xFF\xC4" + std::string("\x00\x13\x00", 3) + std::string(16, '\xFF');
  jpeg += std::string(60, '\x01') + "\xFF\xD9";
  write_file("assets/img/poster_raw.jpg", jpeg);
  // A run-length coded BMP, which only SDL reads, 1000 x 10000 pixels.
  const std::string bmp =
      std::string("BM\0\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\xE8\x03\0\0\x10\x27\0\0\x01\0\x08\0\x01", 31);
  write_file("assets/img/boxart.bmp", bmp + std::string(40, '\0'));
  FirstFrame seen;
  const std::string log = open_and_quit_launcher(&seen);
  // After the damaged files, the system's faces when they are installed;
  // else ImGui's default font alone.
  const char* const lato_bold = "/usr/share/fonts/truetype/lato/Lato-Bold.ttf";
  const char* const lato_regular = "/usr/share/fonts/truetype/lato/Lato-Regular.ttf";
  const bool lato = access(lato_bold, R_OK) == 0 && access(lato_regular, R_OK) == 0;
  EXPECT_EQ(seen.fonts, lato ? 2 : 1);
  const std::string bold_outcome = lato ? std::string("launcher: bold font: ") + lato_bold + "\n"
                                        : std::string("launcher: no bold font found (looked for ");
  const std::string regular_outcome = lato ? std::string("launcher: regular font: ") + lato_regular + "\n"
                                           : std::string("launcher: no regular font found (looked for ");
  // No poster: the banner's gradient from its top-left colour.
  EXPECT_NEAR(seen.corner[0], 14, 3);
  EXPECT_NEAR(seen.corner[1], 24, 3);
  EXPECT_NEAR(seen.corner[2], 45, 3);
  const std::string lines[] = {
      "launcher: cannot use font assets/fonts/LatoLatin-Bold.ttf: not a font file the rasteriser can read\n",
      bold_outcome,
      "launcher: cannot use font assets/fonts/LatoLatin-Regular.ttf: not a regular file\n",
      regular_outcome,
      "launcher: cannot use poster assets/img/poster.png: damaged PNM data\n",
      "launcher: cannot use poster assets/img/poster.bmp: not a regular file\n",
      "launcher: cannot use poster assets/img/poster_raw.jpg: damaged JPEG data\n",
      "launcher: cannot use poster assets/img/boxart.bmp: picture taller than 8192 pixels\n",
  };
  for (const std::string& line : lines) EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
}

// A TGA box art, the one poster file present, fills the banner.
TEST(LauncherAssets, ATgaBoxArtIsThePoster) {
  const char* display = getenv("DISPLAY");
  const char* driver = getenv("SDL_VIDEODRIVER");
  if (!display || !*display || (driver && strcmp(driver, "dummy") == 0))
    GTEST_SKIP() << "no X display (the window tests run under Xvfb)";
  TempDir dir;
  WorkingDir here(dir.path());
  ASSERT_EQ(mkdir("assets", 0755), 0);
  ASSERT_EQ(mkdir("assets/img", 0755), 0);
  // 8 x 8 pixels of (200, 40, 90), uncompressed, rows from the bottom.
  std::string tga = std::string("\0\0\x02", 3) + std::string(9, '\0') + std::string("\x08\0\x08\0\x18\0", 6);
  for (int i = 0; i < 64; i++) tga += std::string("\x5A\x28\xC8", 3);  // blue, green, red
  write_file("assets/img/boxart.tga", tga);
  FirstFrame seen;
  const std::string log = open_and_quit_launcher(&seen);
  EXPECT_EQ(log.find("cannot use poster"), std::string::npos) << log;
  EXPECT_NEAR(seen.corner[0], 200, 3);
  EXPECT_NEAR(seen.corner[1], 40, 3);
  EXPECT_NEAR(seen.corner[2], 90, 3);
}

}  // namespace
