// tools/vantor-headless.cpp — runs a ROM without a window or an audio device,
// for tests and benchmarks:
//
//   vantor-headless ROM [--frames N] [--png FILE] [--wav FILE] [--state FILE] [--pad HEX]
//
// Loads the ROM through the runtime, runs N frames (default 300) with the
// input word (through run-ahead when VANTOR_RUNAHEAD asks for it, so the
// picture written is the one a player would see), renders every frame
// through the frame-end render, and writes the last picture as a 256x224 PNG
// (widescreen columns cropped) and the sound as a 48 kHz stereo WAV file. The
// sound is pulled after every frame, exactly as much as that frame made, so
// the file keeps the emulation's tempo. --state writes the save-state image of
// the console as the last frame left it, as the program's own save writes it
// (the title's record of where the game stands included, so the program's
// --resume-state goes on from there), published whole through a temporary
// file so a kill during the write leaves the old file or the new one; what
// such a kill left beside it goes at the next run, once it has stood a few
// minutes; only a regular file or a link at its name is replaced, anything
// else there (a device, a FIFO, a socket, a folder) is refused with the
// reason. The picture and the sound are written as dump files are: a link,
// a FIFO or a folder at the name is refused with the reason. The last line
// printed is
// "frames=N seconds=S fps=F". A ROM that does not load exits with 1 after the
// loader's message; a file larger than any ROM is refused with the loader's
// reason before any of it is read.
#include <sys/stat.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "console/audio_pull.h"
#include "base/file_atomic.h"
#include "base/file_open.h"
#include "console/msu1.h"
#include "console/ppu.h"
#include "console/rom_loader.h"
#include "console/snes.h"
#include "host/title_glue.h"
#include "host/util.h"
#include "runtime/frame_driver.h"
#include "runtime/frame_runner.h"
#include "runtime/runtime.h"
#include "services/runahead.h"
#include "services/savestate.h"

namespace {

constexpr int kWidth = 256;
constexpr int kHeight = 224;
constexpr int kRowPixels = kWidth + 2 * kPpuMaxMargin;
constexpr u32 kWavRate = 48000;

const GameInfo kHeadlessGame = [] {
  GameInfo info{};
  info.game_id = "headless";
  info.run_frame = game_run_frame;
  info.render_frame = game_render_frame;
  info.save_prefix = "save";
  info.reset_notify = game_reset_notify;
  // The program's own state hooks: the states written here are the program's.
  info.write_extra_state = g_title_game_info.write_extra_state;
  info.read_extra_state = g_title_game_info.read_extra_state;
  info.validate_state = g_title_game_info.validate_state;
  info.after_load = g_title_game_info.after_load;
  return info;
}();

// Run-ahead renders the real frame before its snapshot and the last
// speculative frame before the rollback; the second is the one shown.
void render_phase(void*, int) {
  if (g_game_info->render_frame) g_game_info->render_frame();
}

struct Options {
  const char* rom = nullptr;
  long frames = 300;
  const char* png = nullptr;
  const char* wav = nullptr;
  const char* state = nullptr;
  u32 pad = 0;
};

void usage() {
  fprintf(stderr, "usage: vantor-headless ROM [--frames N] [--png FILE] [--wav FILE] [--state FILE] [--pad HEX]\n");
}

bool parse_number(const char* text, int base, unsigned long long limit, unsigned long long* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  unsigned long long v = strtoull(text, &end, base);
  if (*end || text[0] == '-' || v > limit) return false;
  *out = v;
  return true;
}

bool parse_options(int argc, char** argv, Options* o) {
  for (int k = 1; k < argc; ++k) {
    const char* arg = argv[k];
    const char* value = k + 1 < argc ? argv[k + 1] : nullptr;
    unsigned long long n = 0;
    if (!strcmp(arg, "--frames")) {
      if (!parse_number(value, 10, 100000000ull, &n)) {
        fprintf(stderr, "vantor-headless: --frames %s%s%s: not a whole number of frames from 0 to 100000000\n",
                value ? "'" : "", value ? value : "needs a value", value ? "'" : "");
        return false;
      }
      o->frames = (long)n;
      ++k;
    } else if (!strcmp(arg, "--png")) {
      if (!value) return false;
      o->png = value;
      ++k;
    } else if (!strcmp(arg, "--wav")) {
      if (!value) return false;
      o->wav = value;
      ++k;
    } else if (!strcmp(arg, "--state")) {
      if (!value) return false;
      o->state = value;
      ++k;
    } else if (!strcmp(arg, "--pad")) {
      if (!parse_number(value, 16, 0xFFFFFFFFull, &n)) {
        fprintf(stderr, "vantor-headless: --pad %s%s%s: not a hexadecimal button word from 0 to FFFFFFFF\n",
                value ? "'" : "", value ? value : "needs a value", value ? "'" : "");
        return false;
      }
      o->pad = (u32)n;
      ++k;
    } else if (arg[0] == '-' || o->rom) {
      return false;
    } else {
      o->rom = arg;
    }
  }
  return o->rom != nullptr;
}

// Writes the bytes through the program's own opener for dump files: a link
// (symbolic or hard), a FIFO, a device or a folder at the name is refused
// without waiting or writing into it, and the reason is said. A file that
// could not be filled (a full disk, an I/O error) is removed, so no empty
// or cut picture or sound file is left behind.
bool write_file(const char* path, const std::vector<u8>& bytes) {
  FILE* f = file_open_write(path);
  if (!f) {
    fprintf(stderr, "vantor-headless: cannot write %s: %s\n", path, file_write_failure(errno));
    return false;
  }
  errno = 0;
  const bool written = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (file_close_written(f, written, path)) return true;
  fprintf(stderr, "vantor-headless: cannot write %s: %s\n", path, strerror(errno));
  return false;
}

void append_png(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<u8>*>(context);
  const u8* bytes = static_cast<const u8*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

// The visible 256 columns of each row as 24-bit RGB.
bool write_png(const char* path, const u32* pixels, int row_pixels, int left) {
  std::vector<u8> rgb((size_t)kWidth * kHeight * 3);
  for (int y = 0; y < kHeight; ++y) {
    const u32* row = pixels + (size_t)y * row_pixels + left;
    for (int x = 0; x < kWidth; ++x) {
      u8* out = &rgb[((size_t)y * kWidth + x) * 3];
      out[0] = (u8)(row[x] >> 16);
      out[1] = (u8)(row[x] >> 8);
      out[2] = (u8)row[x];
    }
  }
  std::vector<u8> png;
  if (!stbi_write_png_to_func(append_png, &png, kWidth, kHeight, 3, rgb.data(), kWidth * 3)) {
    fprintf(stderr, "vantor-headless: cannot write %s: the picture could not be encoded\n", path);
    return false;
  }
  return write_file(path, png);
}

// 16-bit stereo PCM at 48 kHz.
bool write_wav(const char* path, const std::vector<i16>& samples) {
  const u32 data_bytes = (u32)(samples.size() * sizeof(i16));
  std::vector<u8> out;
  out.reserve(44 + (size_t)data_bytes);
  auto text = [&](const char* t) { out.insert(out.end(), t, t + strlen(t)); };
  auto u32le = [&](u32 v) { out.insert(out.end(), {(u8)v, (u8)(v >> 8), (u8)(v >> 16), (u8)(v >> 24)}); };
  auto u16le = [&](u16 v) { out.insert(out.end(), {(u8)v, (u8)(v >> 8)}); };
  text("RIFF");
  u32le(36 + data_bytes);
  text("WAVEfmt ");
  u32le(16);
  u16le(1);  // PCM
  u16le(2);
  u32le(kWavRate);
  u32le(kWavRate * 4);
  u16le(4);
  u16le(16);
  text("data");
  u32le(data_bytes);
  for (i16 v : samples) u16le((u16)v);
  return write_file(path, out);
}

// The state replaces a regular file or a link at its name (the link
// itself, never what it names). Anything else there is not the runner's to
// replace: a device node (as root, "/dev/null" itself), a FIFO, a socket or
// a folder is refused with the reason. Null when the name may be written.
const char* state_target_refusal(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0 || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return nullptr;
  return S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file";
}

bool write_state(const char* path) {
  const char* why = state_target_refusal(path);
  if (!why) {
    // What earlier runs killed while they wrote the state left beside it.
    file_remove_stale_temporaries(path);
    if (savestate_save_file(path)) return true;
    why = savestate_save_failure();
  }
  fprintf(stderr, "vantor-headless: cannot write %s: %s\n", path, why[0] ? why : "the state could not be written");
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parse_options(argc, argv, &opt)) {
    usage();
    return 2;
  }
  FILE* rom = file_open_read(opt.rom);
  if (!rom) {
    fprintf(stderr, "vantor-headless: cannot read %s\n", opt.rom);
    return 1;
  }
  // Nothing larger than a ROM can be is read: the size decides first.
  struct stat st;
  char too_large[160];
  if (fstat(fileno(rom), &st) == 0 && (u64)st.st_size > kRomMaxFileSize) {
    snes_rom_size_check((u64)st.st_size, too_large, sizeof too_large);
    fprintf(stderr, "vantor-headless: cannot load %s: %s\n", opt.rom, too_large);
    fclose(rom);
    return 1;
  }
  u64 size = 0;
  char* data = util_read_stream(rom, &size);
  fclose(rom);
  if (!data) {
    fprintf(stderr, "vantor-headless: cannot read %s\n", opt.rom);
    return 1;
  }
  if (size == 0 || size > 0x7FFFFFFF) {
    fprintf(stderr, "vantor-headless: %s is not a ROM image\n", opt.rom);
    free(data);
    return 1;
  }

  runtime_set_game_info(&kHeadlessGame);
  msu1_set_rom_path(opt.rom);
  Snes* snes = runtime_init((const u8*)data, (i32)size);
  free(data);
  if (!snes) return 1;

  std::vector<u32> pixels((size_t)kRowPixels * kHeight, 0);
  ppu_begin_drawing(snes->ppu, pixels.data(), kRowPixels * (i32)sizeof(u32), 0);

  // Nothing drains the ring in real time here, so the resampler must not
  // steer: every frame's ring frames become exactly their share of output.
  std::vector<i16> sound;
  u64 produced = 0;
  u64 pulled = 0;
  if (opt.wav) {
    audio_set_output_rate(kWavRate);
    audio_set_fixed_step(true);
  }

  runahead_set_capture_callback(render_phase, nullptr);
  runahead_init_from_env();

  auto start = std::chrono::steady_clock::now();
  for (long frame = 0; frame < opt.frames; ++frame) {
    const u32 ring_before = audio_ring_write_pos();
    if (!runahead_run_frame(opt.pad)) {
      runtime_run_frame(opt.pad);
      if (g_game_info->render_frame) g_game_info->render_frame();
    }
    if (opt.wav) {
      produced += audio_ring_write_pos() - ring_before;
      const u64 due = audio_output_frames_for(produced);
      const u32 n = (u32)(due - pulled);
      sound.resize(sound.size() + (size_t)n * 2);
      audio_pull(sound.data() + sound.size() - (size_t)n * 2, n, 2);
      pulled = due;
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  runahead_free();

  int status = 0;
  if (opt.png && !write_png(opt.png, pixels.data(), kRowPixels, snes->ppu->extra_left)) status = 1;
  if (opt.wav && !write_wav(opt.wav, sound)) status = 1;
  if (opt.state && !write_state(opt.state)) status = 1;
  printf("frames=%ld seconds=%.3f fps=%.1f\n", opt.frames, seconds,
         seconds > 0 ? (double)opt.frames / seconds : 0.0);
  return status;
}
