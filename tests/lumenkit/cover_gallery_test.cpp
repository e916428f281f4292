// The cover gallery: the folder scan and its order, the pixel budget through
// a counting texture loader (and once with real textures under a display),
// rebuilds on a new disc id, browsing and the enlarged view.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "lumenkit/cover_gallery.h"
#include "support/imgui_harness.h"
#include "support/temp_dir.h"
#include "host/launcher_host.h"

namespace {

namespace fs = std::filesystem;

const char* const kNoCovers = "No readable cover images in this folder.";

void touch(const fs::path& p, const char* text = "x") { std::ofstream(p, std::ios::binary) << text; }

std::vector<std::string> names(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const std::string& p : paths) out.push_back(fs::path(p).filename().string());
  return out;
}

TEST(CoverScan, OrderByKindThenPath) {
  TempDir root;
  const fs::path disc = fs::path(root.path()) / "SLUS-01234";
  fs::create_directories(disc / "sub.png");
  for (const char* name : {"extra.jpeg", "notes.txt", "Disc1.TGA", "back.jpg", "front.png", "backdrop_front.png",
                           "zz.PNG", "cover.gif", "sub.png/inner.png"})
    touch(disc / name);
  EXPECT_EQ(names(lmk_cover_scan(root.path(), "SLUS-01234")),
            (std::vector<std::string>{"backdrop_front.png", "front.png", "back.jpg", "Disc1.TGA", "extra.jpeg",
                                      "zz.PNG"}));
  const std::vector<std::string> listed = lmk_cover_scan(root.path(), "SLUS-01234");
  ASSERT_FALSE(listed.empty());
  EXPECT_TRUE(fs::path(listed[0]).is_absolute());

  EXPECT_EQ(lmk_cover_kind("/x/FRONT_cover.png"), 0);
  EXPECT_EQ(lmk_cover_kind("/front/back.png"), 1) << "only the file name counts";
  EXPECT_EQ(lmk_cover_kind("discback.png"), 1) << "back is tested before disc";
  EXPECT_TRUE(lmk_file_entry_less("/a/x.png", "/a/x.png.png")) << "a prefix sorts first";
  EXPECT_TRUE(lmk_file_entry_less("/a/Z.png", "/a/\xC3\xA9.png")) << "bytes compare unsigned";
}

TEST(CoverScan, KeysThatLeaveTheFolderGiveNothing) {
  TempDir root;
  fs::create_directories(fs::path(root.path()) / "inner" / "x");
  touch(fs::path(root.path()) / "inner" / "x" / "front.png");
  touch(fs::path(root.path()) / "inner" / ".hidden");
  const std::string inner = (fs::path(root.path()) / "inner").string();
  const std::string longest(64, 'a'), too_long(65, 'a');
  fs::create_directories(fs::path(inner) / longest);
  touch(fs::path(inner) / longest / "front.png");
  struct Case {
    std::string key;
    bool plain;
  } cases[] = {{"x", true},        {longest, true}, {"../x", false}, {".hidden", false}, {too_long, false},
               {"", false},        {"a/b", false},  {"..", false},   {"a b", false},     {"caf\xC3\xA9", false},
               {"SLUS_0.1-2", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(lmk_is_plain_name(c.key.c_str()), c.plain);
  }
  EXPECT_FALSE(lmk_is_plain_name(nullptr));
  EXPECT_EQ(lmk_cover_scan(inner, "x").size(), 1u);
  EXPECT_EQ(lmk_cover_scan(inner, longest).size(), 1u);
  EXPECT_TRUE(lmk_cover_scan(inner + "/x/sub", "../x").empty());
  EXPECT_TRUE(lmk_cover_scan(root.path(), "missing").empty());
}

TEST(CoverScan, SkipsLinksAndFilesAbove32MiB) {
  TempDir root;
  const fs::path disc = fs::path(root.path()) / "D";
  fs::create_directories(disc);
  touch(fs::path(root.path()) / "elsewhere.png");
  fs::create_symlink(fs::path(root.path()) / "elsewhere.png", disc / "front.png");
  for (auto [name, size] : {std::pair{"back.png", kLmkCoverFileLimit}, {"disc.png", kLmkCoverFileLimit + 1}}) {
    std::ofstream(disc / name).close();
    fs::resize_file(disc / name, size);  // sparse: no disc space needed
  }
  EXPECT_EQ(names(lmk_cover_scan(root.path(), "D")), (std::vector<std::string>{"back.png"}));
}

// A loader that hands out made-up textures for the file names it knows and
// records every load and release.
struct CountingLoader {
  std::map<std::string, std::pair<int, int>> sizes;
  std::vector<std::string> loaded;
  std::vector<u32> released;
  u32 next = 100;
  static LmkImage load(void* context, const char* path) {
    auto* self = static_cast<CountingLoader*>(context);
    self->loaded.push_back(fs::path(path).filename().string());
    auto it = self->sizes.find(fs::path(path).filename().string());
    if (it == self->sizes.end()) return {};
    return {self->next++, it->second.first, it->second.second};
  }
  static void release(void* context, LmkImage* image) {
    static_cast<CountingLoader*>(context)->released.push_back(image->texture);
    image->texture = 0;
  }
};

struct Gallery {
  ImguiHarness ui;
  TempDir root;
  CountingLoader loader;
  std::unique_ptr<LmkLauncher> l = make_test_launcher();
  std::string folder = root.path();
  std::function<void()> draw = [this] { lmk_page_cover_gallery(l.get(), 300, 400); };
  Gallery() {
    lmk_texture_loader = {CountingLoader::load, CountingLoader::release, &loader};
    l->cover_folder = folder.c_str();
  }
  ~Gallery() {
    lmk_cover_release(&lmk_cover_gallery);
    lmk_texture_loader = {};
    lmk_poster_image = {};
  }
  // Cover files of a disc, with the sizes the loader reports for them.
  void disc(const char* serial, std::map<std::string, std::pair<int, int>> files) {
    fs::create_directories(fs::path(folder) / serial);
    for (const auto& [name, size] : files) {
      touch(fs::path(folder) / serial / name);
      loader.sizes[name] = size;
    }
  }
  void select(const char* serial) { snprintf(l->disc_info.serial, sizeof l->disc_info.serial, "%s", serial); }
};

TEST(CoverGallery, BudgetKeepsTwoFullImagesAndFreesTheThird) {
  Gallery g;
  g.disc("SLUS-1", {{"front.png", {4096, 4096}}, {"back.png", {4096, 4096}}, {"extra.png", {1, 1}}});
  touch(fs::path(g.folder) / "SLUS-1" / "broken.png");  // fails to load
  g.select("SLUS-1");
  g.ui.frames(3, g.draw);
  EXPECT_EQ(g.loader.loaded, (std::vector<std::string>{"front.png", "back.png", "broken.png", "extra.png"}))
      << "every file loads once, in order, and not again on later frames";
  ASSERT_EQ(lmk_cover_gallery.images.size(), 2u);
  EXPECT_EQ(lmk_cover_gallery.files.size(), 4u);
  EXPECT_EQ(g.loader.released, (std::vector<u32>{102})) << "the third texture goes at once";
  EXPECT_TRUE(g.ui.shows("1 / 2"));

  g.select("SLUS-2");
  g.ui.frame(g.draw);
  EXPECT_EQ(g.loader.released, (std::vector<u32>{102, 100, 101})) << "a new disc id frees every texture";
  EXPECT_TRUE(lmk_cover_gallery.images.empty());
  EXPECT_EQ(lmk_cover_gallery.key, "SLUS-2");
  EXPECT_TRUE(g.ui.shows(kNoCovers));
}

TEST(CoverGallery, ArrowsAndCounterOnlyWithSeveralImages) {
  Gallery g;
  g.disc("ONE", {{"front.png", {30, 40}}});
  g.disc("THREE", {{"front.png", {30, 40}}, {"back.png", {30, 40}}, {"disc.png", {30, 30}}});
  g.select("ONE");
  g.ui.frames(2, g.draw);
  ASSERT_TRUE(g.ui.has("##enlarge_cover"));
  EXPECT_FALSE(g.ui.has("##cover_previous"));
  EXPECT_FALSE(g.ui.has("##cover_next"));
  EXPECT_FALSE(g.ui.shows("1 / 1"));

  g.select("THREE");
  g.ui.frames(2, g.draw);
  EXPECT_TRUE(g.ui.shows("1 / 3"));
  ASSERT_TRUE(g.ui.click("##cover_previous", g.draw));
  EXPECT_TRUE(g.ui.shows("3 / 3"));
  ASSERT_TRUE(g.ui.click("##cover_next", g.draw));
  ASSERT_TRUE(g.ui.click("##cover_next", g.draw));
  EXPECT_TRUE(g.ui.shows("2 / 3"));
  g.ui.frame(g.draw);
  EXPECT_EQ(g.loader.loaded.size(), 4u) << "browsing loads nothing";
}

TEST(CoverGallery, EnlargedViewOpensAndCloses) {
  Gallery g;
  g.disc("D", {{"front.png", {300, 300}}});
  g.select("D");
  g.ui.frames(2, g.draw);
  g.ui.hover("##enlarge_cover", g.draw);
  EXPECT_TRUE(g.ui.shows("Click to enlarge"));
  ASSERT_TRUE(g.ui.click("##enlarge_cover", g.draw));
  EXPECT_TRUE(lmk_cover_gallery.enlarged);
  ASSERT_TRUE(g.ui.has("##large_cover"));
  ASSERT_TRUE(g.ui.click("Close", g.draw));
  EXPECT_FALSE(lmk_cover_gallery.enlarged);
  EXPECT_FALSE(g.ui.has("##large_cover"));
}

TEST(CoverGallery, PosterThenPlaceholderWhenNothingLoads) {
  for (const char* serial : {"../x", ".hidden", "--", ""}) {
    SCOPED_TRACE(serial);
    Gallery g;
    g.disc("x", {{"front.png", {10, 10}}});
    g.disc("--", {{"front.png", {10, 10}}});  // "--" reads as no disc id, not as a folder
    g.select(serial);
    g.ui.frames(2, g.draw);
    EXPECT_TRUE(g.loader.loaded.empty());
    EXPECT_TRUE(g.ui.shows(kNoCovers));
    EXPECT_FALSE(g.ui.has("##enlarge_cover"));

    lmk_poster_image = {7, 100, 150};
    g.ui.frames(2, g.draw);
    EXPECT_FALSE(g.ui.shows(kNoCovers));
    EXPECT_TRUE(g.ui.has("##enlarge_cover")) << "the poster stands in";
  }
}

TEST(CoverGallery, DefaultRootIsArtworkBesideTheProgram) {
  Gallery g;
  static std::string base;
  base = g.folder + "/";
  const char* (*saved)() = lmk_base_path_source;
  lmk_base_path_source = [] { return base.c_str(); };
  g.l->cover_folder = "";
  fs::create_directories(fs::path(g.folder) / "artwork" / "D");
  touch(fs::path(g.folder) / "artwork" / "D" / "front.png");
  g.loader.sizes["front.png"] = {10, 10};
  g.select("D");
  g.ui.frame(g.draw);
  lmk_base_path_source = saved;
  ASSERT_EQ(lmk_cover_gallery.files.size(), 1u);
  EXPECT_EQ(lmk_cover_gallery.files[0], (fs::path(g.folder) / "artwork" / "D" / "front.png").string());
}

TEST(CoverThumbnail, FitsTheBoxAndCentresAcross) {
  ImguiHarness ui;
  const LmkImage wide = {5, 200, 100};
  ui.frame([&] { lmk_cover_thumbnail(&wide, 100, 100, "##thumb"); });
  const RecordedItem* item = ui.find("##thumb");
  ASSERT_NE(item, nullptr);
  EXPECT_FLOAT_EQ(item->rect.GetWidth(), 100);
  EXPECT_FLOAT_EQ(item->rect.GetHeight(), 50);
  const LmkImage tall = {5, 100, 200};
  float start = 0;
  ui.frame([&] {
    start = ImGui::GetCursorScreenPos().x;
    lmk_cover_thumbnail(&tall, 100, 100, "##thumb");
  });
  item = ui.find("##thumb");
  EXPECT_FLOAT_EQ(item->rect.GetWidth(), 50);
  EXPECT_FLOAT_EQ(item->rect.Min.x - start, 25);
}

// ---- with real textures ---------------------------------------------------------------

struct GlWindow {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  std::string why;
  GlWindow() {
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) {
      why = std::string("no display: ") + SDL_GetError();
      return;
    }
    window = SDL_CreateWindow("cover gallery", 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (window) context = SDL_GL_CreateContext(window);
    if (!context) {
      why = std::string("no OpenGL context: ") + SDL_GetError();
      return;
    }
    SDL_GL_MakeCurrent(window, context);
  }
  ~GlWindow() {
    if (context) SDL_GL_DestroyContext(context);
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
};

// The host's loader, with every load and release recorded.
struct RecordingLoader {
  std::vector<u32> loaded, released;
  static LmkImage load(void* context, const char* path) {
    LmkImage image = launcher_host_texture_loader.load(nullptr, path);
    static_cast<RecordingLoader*>(context)->loaded.push_back(image.texture);
    return image;
  }
  static void release(void* context, LmkImage* image) {
    static_cast<RecordingLoader*>(context)->released.push_back(image->texture);
    launcher_host_texture_loader.release(nullptr, image);
  }
};

void write_grey_png(const fs::path& path, int width, int height) {
  std::vector<u8> pixels((size_t)width * height, 0x80);
  stbi_write_png_compression_level = 1;
  ASSERT_NE(stbi_write_png(path.c_str(), width, height, 1, pixels.data(), width), 0) << path;
}

TEST(CoverGalleryGl, TwoFullSizeTexturesAreKeptAndTheThirdFreed) {
  GlWindow gl;
  if (!gl.context) GTEST_SKIP() << gl.why;
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  if (max_size < 4096) GTEST_SKIP() << "the driver's textures stop at " << max_size;

  TempDir root;
  const fs::path disc = fs::path(root.path()) / "SLES-00001";
  fs::create_directories(disc);
  write_grey_png(disc / "front.png", 4096, 4096);
  fs::copy_file(disc / "front.png", disc / "back.png");
  write_grey_png(disc / "extra.png", 8, 8);

  RecordingLoader loader;
  lmk_texture_loader = {RecordingLoader::load, RecordingLoader::release, &loader};
  ImguiHarness ui;
  auto l = make_test_launcher();
  const std::string folder = root.path();
  l->cover_folder = folder.c_str();
  snprintf(l->disc_info.serial, sizeof l->disc_info.serial, "SLES-00001");
  auto draw = [&] { lmk_page_cover_gallery(l.get(), 300, 400); };
  ui.frame(draw);

  ASSERT_EQ(loader.loaded.size(), 3u);
  for (u32 name : loader.loaded) EXPECT_NE(name, 0u);
  ASSERT_EQ(lmk_cover_gallery.images.size(), 2u);
  EXPECT_EQ(lmk_cover_gallery.images[0].width, 4096);
  EXPECT_EQ(loader.released, (std::vector<u32>{loader.loaded[2]}));
  EXPECT_TRUE(glIsTexture(loader.loaded[0]));
  EXPECT_TRUE(glIsTexture(loader.loaded[1]));
  EXPECT_FALSE(glIsTexture(loader.loaded[2]));

  snprintf(l->disc_info.serial, sizeof l->disc_info.serial, "SLES-00002");
  ui.frame(draw);
  EXPECT_EQ(loader.released.size(), 3u);
  EXPECT_FALSE(glIsTexture(loader.loaded[0]));
  EXPECT_FALSE(glIsTexture(loader.loaded[1]));
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  lmk_texture_loader = {};
}

}  // namespace
