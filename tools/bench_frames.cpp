// tools/bench_frames.cpp — whole-console speed: emulated frames per second.
//
// Plays every test program under the given folders (default: the krom folder
// under VANTOR_TEST_ROMS, else ../shared/testroms/krom, and the moving scene
// of tools/scenes when the build assembled it) for a fixed number of
// frames in this one process, once with the frame-end picture and once
// without it, and prints frames/s and processor seconds per program and, for
// each family (CPU, SPC700, PPU, SuperFX), the slowest of each run. Frames/s
// follow the wall clock, which a loaded machine stretches; processor seconds
// count only this process's time.
//
//   bench_frames [--frames N] [--no-picture] [ROM or folder ...]
//
// --no-picture runs only the second pass (for profiling the rest).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <string>
#include <vector>

#include "console/cart.h"
#include "console/ppu.h"
#include "console/snes.h"
#include "host/util.h"
#include "runtime/frame_driver.h"
#include "runtime/frame_runner.h"
#include "runtime/runtime.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRowPixels = 256 + 2 * kPpuMaxMargin;
constexpr int kHeight = 224;

const GameInfo kBenchGame = [] {
  GameInfo info{};
  info.game_id = "bench";
  info.run_frame = game_run_frame;
  info.render_frame = game_render_frame;
  info.save_prefix = "bench";
  info.reset_notify = game_reset_notify;
  return info;
}();

// Families of test programs: SuperFX boards by their board, the rest by
// the folder they sit in (anything that is neither sound CPU nor picture
// unit counts as CPU).
enum Family { kFamilyCpu, kFamilySpc700, kFamilyPpu, kFamilySuperFx, kFamilyCount };
const char* const kFamilyNames[kFamilyCount] = {"CPU", "SPC700", "PPU", "SuperFX"};

Family family_of(const fs::path& rom, bool superfx) {
  if (superfx) return kFamilySuperFx;
  const std::string path = rom.generic_string();
  if (path.find("SPC700") != std::string::npos) return kFamilySpc700;
  if (path.find("/PPU/") != std::string::npos) return kFamilyPpu;
  return kFamilyCpu;
}

struct Result {
  std::string name;
  Family family = kFamilyCpu;
  double with_picture = 0;
  double without_picture = 0;
  double cpu_with_picture = 0;  // processor seconds of each pass
  double cpu_without_picture = 0;
};

double processor_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

void collect(const fs::path& path, std::vector<fs::path>* roms) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file(ec) && it->path().extension() == ".sfc") roms->push_back(it->path());
  } else if (fs::is_regular_file(path, ec)) {
    roms->push_back(path);
  } else {
    fprintf(stderr, "bench_frames: no ROM or folder at %s\n", path.c_str());
  }
}

// Loads the ROM afresh; false when it does not load.
bool load(const fs::path& rom, bool* superfx) {
  u64 size = 0;
  char* data = util_read_file(rom.c_str(), &size);
  if (!data || size == 0 || size > 0x7FFFFFFF) {
    free(data);
    return false;
  }
  Snes* snes = runtime_init((const u8*)data, (i32)size);
  free(data);
  if (!snes) return false;
  *superfx = snes->cart && snes->cart->cart_type == kCartSuperFx;
  return true;
}

// Frames per second of one pass, the console freshly loaded; the pass's
// processor seconds in *cpu.
double run(long frames, bool picture, double* cpu) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = processor_seconds();
  for (long k = 0; k < frames; ++k) {
    runtime_run_frame(0);
    if (picture) game_render_frame();
  }
  *cpu = processor_seconds() - cpu_start;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return seconds > 0 ? (double)frames / seconds : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  long frames = 3000;
  bool picture_pass = true;
  std::vector<fs::path> roots;
  for (int k = 1; k < argc; ++k) {
    if (!strcmp(argv[k], "--frames") && k + 1 < argc) {
      frames = strtol(argv[++k], nullptr, 10);
      if (frames <= 0) {
        fprintf(stderr, "bench_frames: --frames wants a positive count\n");
        return 2;
      }
    } else if (!strcmp(argv[k], "--no-picture")) {
      picture_pass = false;
    } else if (argv[k][0] == '-') {
      fprintf(stderr, "usage: bench_frames [--frames N] [--no-picture] [ROM or folder ...]\n");
      return 2;
    } else {
      roots.emplace_back(argv[k]);
    }
  }
  if (roots.empty()) {
    const char* env = getenv("VANTOR_TEST_ROMS");
    roots.push_back(fs::path(env && *env ? env : "../shared/testroms") / "krom");
#ifdef VANTOR_MOVING_SCENE
    roots.emplace_back(VANTOR_MOVING_SCENE);
#else
    fprintf(stderr, "bench_frames: the moving scene is left out: there was no ca65 to assemble it\n");
#endif
  }
  std::vector<fs::path> roms;
  for (const fs::path& root : roots) collect(root, &roms);
  std::sort(roms.begin(), roms.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename() < b.filename();
  });

  runtime_set_game_info(&kBenchGame);
  std::vector<u32> pixels((size_t)kRowPixels * kHeight, 0);
  std::vector<Result> results;
  for (const fs::path& rom : roms) {
    Result r;
    r.name = rom.stem().string();
    bool superfx = false;
    if (picture_pass) {
      if (!load(rom, &superfx)) {
        fprintf(stderr, "bench_frames: %s does not load\n", rom.c_str());
        continue;
      }
      ppu_begin_drawing(g_snes->ppu, pixels.data(), kRowPixels * (i32)sizeof(u32), 0);
      r.with_picture = run(frames, true, &r.cpu_with_picture);
    }
    if (!load(rom, &superfx)) continue;
    r.family = family_of(rom, superfx);
    r.without_picture = run(frames, false, &r.cpu_without_picture);
    if (picture_pass)
      printf("%-28s %-7s %8.1f frames/s %7.3f s   %8.1f %7.3f s without the picture\n", r.name.c_str(),
             kFamilyNames[r.family], r.with_picture, r.cpu_with_picture, r.without_picture,
             r.cpu_without_picture);
    else
      printf("%-28s %-7s %8.1f frames/s %7.3f s without the picture\n", r.name.c_str(),
             kFamilyNames[r.family], r.without_picture, r.cpu_without_picture);
    fflush(stdout);
    results.push_back(r);
  }
  if (results.empty()) {
    fprintf(stderr, "bench_frames: no test programs found\n");
    return 1;
  }
  // The slowest program of a family (all of them for kFamilyCount); null
  // when the family has none.
  const auto slowest = [&](double Result::*field, int family) -> const Result* {
    const Result* slow = nullptr;
    for (const Result& r : results)
      if ((family == kFamilyCount || r.family == family) && (!slow || r.*field < slow->*field)) slow = &r;
    return slow;
  };
  printf("%ld frames each, %zu programs\n", frames, results.size());
  for (int family = 0; family <= kFamilyCount; ++family) {
    const char* what = family == kFamilyCount ? "" : kFamilyNames[family];
    const char* gap = family == kFamilyCount ? "" : " ";
    if (picture_pass)
      if (const Result* s = slowest(&Result::with_picture, family))
        printf("slowest%s%s: %s %.1f frames/s\n", gap, what, s->name.c_str(), s->with_picture);
    if (const Result* s = slowest(&Result::without_picture, family))
      printf("slowest%s%s without the picture: %s %.1f frames/s\n", gap, what, s->name.c_str(),
             s->without_picture);
  }
  return 0;
}
