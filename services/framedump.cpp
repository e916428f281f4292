// services/framedump.cpp — the presented picture's copy, picture snapshots
// and the frame-dump directory.
#include "services/framedump.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/byte_order.h"
#include "base/env.h"
#include "base/file_atomic.h"
#include "console/ppu.h"
#include "runtime/digest.h"
#include "runtime/frame_runner.h"
#include "runtime/runtime.h"

namespace {

// Writes pictures and memory of a running game to files, along two paths that share only the small
// writers. On the first, frame_bmp_capture copies the picture to the host's frame and hands it to
// serve_snapshots, which keeps its settings and schedule in g_snap. On the second, framedump_init
// fills g_dump and installs the per-frame callback; until it succeeds, the frame, picture and
// video writers return without making a file. A file that cannot be opened is skipped without a
// message.
constexpr i64 kSeriesEndDefault = 2147483647;
constexpr i64 kDefaultStep = 60;
constexpr u32 kRewriteEvery = 60;
constexpr i32 kMaxBmpSide = 16384;
constexpr size_t kDirSize = 512;  // 511 characters kept
// Room beyond the folder for the longest name: "/frame_" is 7 characters, a u32 up to 10,
// "_cgram.bin" 10, and the terminator 1. That is 28 of the 32 extra bytes.
constexpr size_t kNameSize = kDirSize + 32;

// ---- Small writers -----------------------------------------------------------------------

// The 54-byte header of a 32-bit picture stored top row first.
void bmp_header_32(u8* h, i32 width, i32 height) {
  memset(h, 0, 54);
  // For 256 x 224 the pixels take 229376 bytes, so the size field at offset 2 holds 229430 with
  // the header.
  u32 image = (u32)width * (u32)height * 4;
  h[0] = 'B';
  h[1] = 'M';
  write_le32(h + 2, 54 + image);
  write_le32(h + 10, 54);
  write_le32(h + 14, 40);
  write_le32(h + 18, (u32)width);
  // The negative height is what marks the rows as top to bottom: 224 is stored as 0xFFFFFF20. A
  // positive one would show the picture upside down.
  write_le32(h + 22, (u32)-height);
  write_le16(h + 26, 1);
  write_le16(h + 28, 32);
  write_le32(h + 34, image);
}

// Writes rows of width pixels, each pitch bytes after the previous one.
void bmp_write_rows(const char* path, const u8* rows, i32 pitch, i32 width, i32 height) {
  FILE* f = file_open_write(path);
  if (!f) return;
  u8 header[54];
  bmp_header_32(header, width, height);
  fwrite(header, 1, sizeof header, f);
  // Only width x 4 bytes of each row are written, so padding between rows stays out of the file.
  // No row padding is needed, as 32-bit rows are already multiples of 4 bytes.
  for (i32 y = 0; y < height; y++) fwrite(rows + (size_t)y * (size_t)pitch, 4, (size_t)width, f);
  fclose(f);
}

void write_bytes(const char* path, const void* data, size_t length) {
  FILE* f = file_open_write(path);
  if (!f) return;
  fwrite(data, 1, length, f);
  fclose(f);
}

// Little-endian bytes of 16-bit words.
void write_words(const char* path, const u16* words, size_t count) {
  FILE* f = file_open_write(path);
  if (!f) return;
  for (size_t i = 0; i < count; i++) {
    // Splitting each word by shifts gives the same file whatever the host's byte order.
    u8 b[2] = {u8(words[i]), u8(words[i] >> 8)};
    fwrite(b, 1, 2, f);
  }
  fclose(f);
}

// A decimal number from the environment, or fallback.
i64 env_decimal(const char* name, i64 fallback) {
  const char* v = env_text(name);
  if (!v) return fallback;
  char* end = nullptr;
  long long n = strtoll(v, &end, 10);
  // An unmoved end pointer means no digits were found, which gives the fallback. Text after the
  // number is ignored: "12abc" reads as 12.
  return end != v ? (i64)n : fallback;
}

// An unsigned number in C syntax (decimal, 0x hex, 0 octal), or fallback.
u32 env_unsigned(const char* name, u32 fallback) {
  const char* v = env_text(name);
  if (!v) return fallback;
  char* end = nullptr;
  // Base 0 lets the prefix choose: "60", "0x3C" and "074" all give 60.
  unsigned long n = strtoul(v, &end, 0);
  return end != v ? (u32)n : fallback;
}

bool env_exactly_one(const char* name) {
  const char* v = env_text(name);
  return v && strcmp(v, "1") == 0;
}

// ---- Picture snapshots -------------------------------------------------------------------

constexpr size_t kPathSize = 1024;

// Settings and progress of the snapshots in one place, so that clearing the struct forgets both.
// While read is false the next capture loads the variables afresh.
struct Snapshots {
  bool read;
  char file[kPathSize];  // VANTOR_FRAME_BMP; empty: off
  i64 file_frame;
  bool file_written;
  u32 calls;
  char dir[kPathSize];  // VANTOR_FRAME_BMP_DIR; empty: off
  i64 next, end, step;
};
Snapshots g_snap;

void read_snapshot_settings() {
  Snapshots& s = g_snap;
  s = {};
  s.read = true;
  if (const char* v = env_text("VANTOR_FRAME_BMP")) snprintf(s.file, sizeof s.file, "%s", v);
  // A negative frame, the default, selects the mode that rewrites the file periodically instead of
  // writing it once.
  s.file_frame = env_decimal("VANTOR_FRAME_BMP_FRAME", -1);
  if (const char* v = env_text("VANTOR_FRAME_BMP_DIR")) snprintf(s.dir, sizeof s.dir, "%s", v);
  s.next = env_decimal("VANTOR_FRAME_BMP_START", 0);
  s.end = env_decimal("VANTOR_FRAME_BMP_END", kSeriesEndDefault);
  s.step = env_decimal("VANTOR_FRAME_BMP_STEP", kDefaultStep);
  // A step below 1 would keep next from advancing, and the loop in serve_snapshots would not end.
  if (s.step < 1) s.step = kDefaultStep;
}

void serve_snapshots(const u32* pixels, i32 width, i32 height) {
  Snapshots& s = g_snap;
  if (!s.read) read_snapshot_settings();
  const i64 counter = g_frame_counter;
  s.calls++;
  if (s.file[0]) {
    if (s.file_frame < 0) {
      // This mode counts captures, not frames: the file is replaced at the 60th, 120th and so on,
      // and holds a recent picture while the program runs.
      if (s.calls % kRewriteEvery == 0) bmp_write_32(s.file, pixels, width, height);
    } else if (!s.file_written && counter >= s.file_frame) {
      bmp_write_32(s.file, pixels, width, height);
      s.file_written = true;
    }
  }
  // A counter that jumps over several steps writes this picture under each
  // of their names.
  if (s.dir[0] && s.next >= 0) {
    char name[kPathSize + 64];
    // With start 0 and step 60, a first capture at counter 130 writes frames 0, 60 and 120 and
    // leaves next at 180. The end frame itself is included.
    while (s.next <= s.end && counter >= s.next) {
      snprintf(name, sizeof name, "%s/frame_%06lld.bmp", s.dir, (long long)s.next);
      bmp_write_32(name, pixels, width, height);
      s.next += s.step;
    }
  }
}

// ---- Frame-dump directory ----------------------------------------------------------------

struct FrameDump {
  bool on;
  char dir[kDirSize];
  bool pixels;
  u32 start, end;
};
FrameDump g_dump;

// Both ends are included. The on flag matters because a cleared g_dump has start and end 0 and
// would otherwise accept frame 0.
bool in_range(u32 frame) { return g_dump.on && frame >= g_dump.start && frame <= g_dump.end; }

// Files of one frame share a stem: frame 60 gives "frame_000060" plus the suffix. Numbers above
// six digits simply grow longer.
void dump_name(char* out, size_t size, u32 frame, const char* suffix) {
  snprintf(out, size, "%s/frame_%06u%s", g_dump.dir, frame, suffix);
}

void write_ppu_json(const char* path, u32 frame, const Ppu* ppu) {
  FILE* f = file_open_write(path);
  if (!f) return;
  const PpuRegs& r = ppu->regs;
  // The arguments must stay in the order of the keys: tm and ts fill screen_enabled, tmw and tsw
  // fill screen_windowed.
  fprintf(f,
          "{\"frame\":%u,\"bgmode\":%u,\"bg_tile_address\":%u,\"bg_maps\":[%u,%u,%u,%u],\"hscroll\":[%u,%u,%u,%u],"
          "\"vscroll\":[%u,%u,%u,%u],\"screen_enabled\":[%u,%u],\"screen_windowed\":[%u,%u],\"cgadsub\":%u,"
          "\"cgwsel\":%u,\"fixed_color\":%u,\"windowsel\":%u,\"window_positions\":[%u,%u,%u,%u]}\n",
          frame, r.bgmode, r.bg_tile_adr, r.bgsc[0], r.bgsc[1], r.bgsc[2], r.bgsc[3], r.hscroll[0], r.hscroll[1],
          r.hscroll[2], r.hscroll[3], r.vscroll[0], r.vscroll[1], r.vscroll[2], r.vscroll[3], r.tm, r.ts, r.tmw,
          r.tsw, r.cgadsub, r.cgwsel, r.fixed_color, r.windowsel, r.window[0], r.window[1], r.window[2],
          r.window[3]);
  fclose(f);
}

}  // namespace

void frame_bmp_capture(void* dst, i32 dst_pitch, const u32* pixels, i32 width, i32 height) {
  if (!dst || !pixels || width < 1 || height < 1) return;
  size_t row_bytes = (size_t)width * 4;
  u8* out = static_cast<u8*>(dst);
  // Equal pitches allow one copy of the whole picture. Otherwise each row is copied alone and the
  // destination's padding is left untouched: a width of 256 with a pitch of 1088 leaves 64 bytes
  // per row.
  if (dst_pitch == (i32)row_bytes) {
    memcpy(out, pixels, row_bytes * (size_t)height);
  } else {
    for (i32 y = 0; y < height; y++)
      memcpy(out + (size_t)y * (size_t)dst_pitch, pixels + (size_t)y * width, row_bytes);
  }
  // Snapshots are taken from the source pixels, whose rows are contiguous as bmp_write_32 needs,
  // and not from dst with its own pitch.
  serve_snapshots(pixels, width, height);
}

void frame_bmp_reset() { g_snap = {}; }

void bmp_write_32(const char* path, const u32* pixels, i32 width, i32 height) {
  if (!path || !pixels || width < 1 || height < 1) return;
  bmp_write_rows(path, reinterpret_cast<const u8*>(pixels), width * 4, width, height);
}

namespace {

// The folder exists and takes new files (a fresh file is made and removed
// again; nothing already in it is opened).
bool folder_writable(const char* dir, int* error) {
  struct stat st;
  // The comma stores the reason first and then returns false. errno is read directly after the
  // failed stat, before another call can change it.
  if (stat(dir, &st) != 0) return *error = errno, false;
  if (!S_ISDIR(st.st_mode)) return *error = ENOTDIR, false;
  return file_folder_writable(dir, error);
}

}  // namespace

bool framedump_init(const char* dir) {
  FrameDump& d = g_dump;
  d = {};
  if (!dir || !*dir) return true;
  // snprintf returns the length the full path needed, so a path of 512 characters or more is
  // refused rather than cut to name a different folder.
  if ((size_t)snprintf(d.dir, sizeof d.dir, "%s", dir) >= sizeof d.dir) {
    fprintf(stderr, "framedump: cannot write to '%s': the path is too long\n", dir);
    d = {};
    return false;
  }
  d.pixels = env_exactly_one("VANTOR_FRAMEDUMP_PIXELS");
  d.start = env_unsigned("VANTOR_FRAMEDUMP_START", 0);
  d.end = env_unsigned("VANTOR_FRAMEDUMP_END", 0xFFFFFFFFu);
  // The result is not looked at because an existing folder also makes mkdir fail; folder_writable
  // decides and supplies the reason.
  mkdir(d.dir, 0777);
  int error = 0;
  if (!folder_writable(d.dir, &error)) {
    fprintf(stderr, "framedump: cannot write to '%s': %s\n", d.dir, strerror(error));
    d = {};
    return false;
  }
  // Set only after every check has passed, so a refused folder leaves the dump off.
  d.on = true;
  runtime_set_frame_dump_callback(framedump_write_frame);
  fprintf(stderr, "framedump: writing to '%s' frames %u..%u (%s)\n", d.dir, d.start, d.end,
          d.pixels ? "work RAM, summaries and pictures" : "work RAM and summaries");
  return true;
}

void framedump_write_json(const char* path, u32 frame, const u8* wram) {
  FILE* f = file_open_write(path);
  if (!f) return;
  fprintf(f, "{\n  \"frame\": %u,\n  \"wram_size\": %u,\n  \"crc32_wram\": \"0x%08X\"\n}\n", frame, kWramSize,
          crc32_digest(wram, kWramSize));
  fclose(f);
}

void framedump_write_frame(u32 frame, const u8* wram) {
  // Run-ahead's hidden frames never happened; their numbers come again.
  if (!wram || g_speculative_frame || !in_range(frame)) return;
  char name[kNameSize];
  dump_name(name, sizeof name, frame, ".json");
  framedump_write_json(name, frame, wram);
  dump_name(name, sizeof name, frame, "_wram.bin");
  write_bytes(name, wram, kWramSize);
}

void framedump_write_bmp(u32 frame, const u32* pixels, i32 pitch, i32 width, i32 height) {
  if (!g_dump.pixels || !in_range(frame) || !pixels) return;
  // The side limit keeps the image size within the header's 32-bit field: 16384 x 16384 x 4 is
  // 2^30. A pitch shorter than a row is refused, since rows would overlap.
  if (width < 1 || width > kMaxBmpSide || height < 1 || height > kMaxBmpSide || (i64)pitch < (i64)width * 4) return;
  char name[kNameSize];
  dump_name(name, sizeof name, frame, ".bmp");
  bmp_write_rows(name, reinterpret_cast<const u8*>(pixels), pitch, width, height);
}

void framedump_write_video(u32 frame, const Ppu* ppu) {
  if (!g_dump.pixels || !ppu || !in_range(frame)) return;
  // Looked up here on each call that gets this far, whereas the pixels switch was stored by
  // framedump_init.
  if (!env_exactly_one("VANTOR_FRAMEDUMP_VIDEO")) return;
  char name[kNameSize];
  dump_name(name, sizeof name, frame, "_vram.bin");
  // 0x8000 words make a 64 KiB file; the 256 colour words below make 512 bytes.
  write_words(name, ppu->mem.vram, 0x8000);
  dump_name(name, sizeof name, frame, "_cgram.bin");
  write_words(name, ppu->mem.cgram, 256);
  dump_name(name, sizeof name, frame, "_ppu.json");
  write_ppu_json(name, frame, ppu);
}
