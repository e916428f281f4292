// host/screenshot.cpp — screenshots and presentation dumps.
#include "host/screenshot.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/file_open.h"
#include "host/config.h"
#include "host/host_services.h"
#include "host/main_loop.h"
#include "host/platform.h"
#include "host/renderer_gl.h"
#include "runtime/digest.h"
#include "services/host_log.h"

namespace {

// Turns finished pixels into image files by two separate paths. A player's request passes a time
// limiter and is handed to the OpenGL backend; the window's pixels come back later as a bottom-up
// BMP under a name built from the local time. Unattended runs instead pass presented frames and
// overlay screens through here, and environment options decide which become PPM images or rows of
// a CSV log. That second path keeps its cached options, open log and counters in one shared state,
// which lasts until it is reset; the limiter's state is separate and survives that reset.
constexpr u32 kPathSize = 1024;

f64 (*g_clock)() = host_now_seconds;
// Means nothing until g_accepted_once is set, so the first request passes whatever the clock
// reads.
f64 g_last_accepted = -1;
bool g_accepted_once = false;

// The all-zero state is the start of a run: options unread, log closed, nothing written. Resetting
// relies on that.
struct DumpState {
  bool options_read;
  u32 screenshot_frame;
  const char* dir;
  const char* log_path;
  i64 from, to;
  bool screenshot_written;
  FILE* log;
  // Counts only the presents that passed the frame range, and numbers both the CSV rows and the
  // PPM files.
  u32 presents;
  bool overlay_written[2];
};
DumpState g_dump;

// Stores low byte first by shifting, so the file comes out the same whatever the host's byte
// order.
void put16(u8* p, u32 v) {
  p[0] = (u8)v;
  p[1] = (u8)(v >> 8);
}
void put32(u8* p, u32 v) {
  for (int i = 0; i < 4; i++) p[i] = (u8)(v >> (8 * i));
}

// Numbers with base detection; text that is no number reads as 0.
i64 option_number(const char* name, i64 fallback) {
  const char* text = host_env_get(name);
  // Base 0 lets the prefix choose: "0x10" gives 16, "010" gives 8 and "10" gives 10.
  return text ? strtoll(text, nullptr, 0) : fallback;
}

void read_options() {
  DumpState& d = g_dump;
  if (d.options_read) return;
  d.options_read = true;
  // With the default of 1, a present made while the frame number is still 0 is passed over.
  d.screenshot_frame = (u32)option_number("SCREENSHOT_FRAME", 1);
  d.dir = host_env_get("SCREENSHOT_DIR");
  d.log_path = host_env_get("PRESENT_LOG");
  d.from = option_number("SCREENSHOT_FROM", 0);
  d.to = option_number("SCREENSHOT_TO", 2147483647);
}

// Checksum of the rows as they lie in memory: the raw CRC-32 update from a
// register of 0, without the final inversion.
u32 frame_crc(const u32* pixels, i32 pitch, i32 width, i32 height) {
  u32 crc = 0;
  const u8* row = reinterpret_cast<const u8*>(pixels);
  // Takes in width * 4 bytes of each row but steps by pitch, so padding between rows never changes
  // the checksum.
  for (i32 y = 0; y < height; y++, row += pitch) crc = crc32_update(crc, row, (u64)width * 4);
  return crc;
}

// The plain mean of all red, green and blue values, from 0 to 255, unweighted and with the top
// byte ignored. A picture of solid 0x00FF0000 gives 255 / 3 = 85.
f64 frame_luma(const u32* pixels, i32 pitch, i32 width, i32 height) {
  if (width < 1 || height < 1) return 0;
  u64 sum = 0;
  const u8* row = reinterpret_cast<const u8*>(pixels);
  for (i32 y = 0; y < height; y++, row += pitch) {
    const u32* p = reinterpret_cast<const u32*>(row);
    for (i32 x = 0; x < width; x++) sum += ((p[x] >> 16) & 0xFF) + ((p[x] >> 8) & 0xFF) + (p[x] & 0xFF);
  }
  return (f64)sum / ((f64)width * 3 * height);
}

// The caller makes sure that at least one of log_path and dir is set. PRESENT_LOG wins when both
// are. After a failed open d.log stays null, so the next frame in range tries again.
void open_log() {
  DumpState& d = g_dump;
  char path[kPathSize];
  if (d.log_path) snprintf(path, sizeof path, "%s", d.log_path);
  else snprintf(path, sizeof path, "%s/presents.csv", d.dir);
  d.log = file_open_write(path);
  if (d.log) fputs("present,frame,alpha,crc32,luma\n", d.log);
  else host_log("screenshot: cannot open %s: %s", path, file_write_failure(errno));
}

// Opening and writing fail apart because the overlay dump stays silent about the first and logs
// the second.
enum PpmResult { kPpmWritten, kPpmCannotOpen, kPpmCannotWrite };

// Why the last write_ppm_file failed, for its message.
const char* g_ppm_failure = "";

PpmResult write_ppm_file(const char* path, const u32* pixels, i32 pitch, i32 width, i32 height) {
  FILE* f = file_open_write(path);
  if (!f) {
    g_ppm_failure = file_write_failure(errno);
    return kPpmCannotOpen;
  }
  bool ok = fprintf(f, "P6\n%d %d\n255\n", width, height) > 0;
  // One packed row of three bytes per pixel, reused for every line. A picture without width needs
  // no buffer, so null counts as a failure only when width is positive.
  u8* row = width > 0 ? static_cast<u8*>(malloc((size_t)width * 3)) : nullptr;
  if (width > 0 && !row) ok = false;
  const u8* src = reinterpret_cast<const u8*>(pixels);
  for (i32 y = 0; ok && y < height; y++, src += pitch) {
    const u32* p = reinterpret_cast<const u32*>(src);
    for (i32 x = 0; x < width; x++) {
      row[x * 3 + 0] = (u8)(p[x] >> 16);
      row[x * 3 + 1] = (u8)(p[x] >> 8);
      row[x * 3 + 2] = (u8)p[x];
    }
    ok = fwrite(row, 1, (size_t)width * 3, f) == (size_t)width * 3;
  }
  free(row);
  // Closing takes the outcome so far, so an earlier failure and one that shows only at the close
  // both end up below.
  if (file_close_written(f, ok, path)) return kPpmWritten;
  g_ppm_failure = strerror(errno ? errno : EIO);
  return kPpmCannotWrite;
}

}  // namespace

// ---- Screenshot command ----------------------------------------------------------------

void screenshot_set_clock(f64 (*now)()) {
  g_clock = now ? now : host_now_seconds;
  // A time taken from the old clock can't be compared with the new one, so the next request is
  // accepted at once.
  g_accepted_once = false;
}

f64 screenshot_clock_seconds() { return g_clock(); }

void host_request_screenshot() {
  f64 now = g_clock();
  if (g_accepted_once && now - g_last_accepted < kScreenshotMinInterval) return;
  // The interval is used up before the output method is looked at, so the refusal message below is
  // held to the same rate as real screenshots.
  g_accepted_once = true;
  g_last_accepted = now;
  if (g_config.OutputMethod == 2) {
    opengl_request_screenshot();
  } else {
    fprintf(stderr,
            "Screenshots require OutputMethod = OpenGL in config.ini (shaders share the same limitation).\n");
  }
}

// ---- BMP ------------------------------------------------------------------------------

void screenshot_bmp_header(u8 out[kBmpHeaderSize], int width, int height) {
  // Four bytes per pixel keep each row a multiple of four, so no row padding is counted. For 256 x
  // 224 the image is 229376 bytes and the whole file 229430.
  u32 image = (u32)width * (u32)height * 4;
  memset(out, 0, kBmpHeaderSize);
  out[0] = 'B';
  out[1] = 'M';
  put32(out + 2, kBmpHeaderSize + image);
  put32(out + 10, kBmpHeaderSize);
  put32(out + 14, 40);
  put32(out + 18, (u32)width);
  // A positive height marks the rows as bottom-up, which is the order the pixels must arrive in.
  put32(out + 22, (u32)height);
  put16(out + 26, 1);
  put16(out + 28, 32);
  put32(out + 34, image);
}

namespace {

// Writes the picture to a file just opened for it, and says the outcome.
bool write_bmp_to(FILE* f, const char* path, const u8* bgra, int width, int height) {
  u8 header[kBmpHeaderSize];
  screenshot_bmp_header(header, width, height);
  size_t image = (size_t)width * (size_t)height * 4;
  bool ok = fwrite(header, 1, sizeof header, f) == sizeof header;
  if (ok && image) ok = fwrite(bgra, 1, image, f) == image;
  if (!file_close_written(f, ok, path)) {
    fprintf(stderr, "Screenshot: couldn't write '%s': %s\n", path, strerror(errno ? errno : EIO));
    return false;
  }
  printf("Screenshot saved: %s\n", path);
  return true;
}

}  // namespace

bool screenshot_write_bmp(const char* path, const u8* bgra, int width, int height) {
  FILE* f = file_open_write(path);
  if (!f) {
    fprintf(stderr, "Screenshot: couldn't open '%s' for writing: %s\n", path, file_write_failure(errno));
    return false;
  }
  return write_bmp_to(f, path, bgra, width, height);
}

bool screenshot_save_window(const u8* bgra, int width, int height) {
  platform_mkdir("screenshots");
  time_t now = time(nullptr);
  struct tm local = {};
  localtime_r(&now, &local);
  char stem[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
  snprintf(stem, sizeof stem, "screenshots/screenshot_%04d%02d%02d_%02d%02d%02d", local.tm_year + 1900,
           local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  // The command is taken twice a second, the name changes once: the first
  // picture of a second keeps the plain name, later ones get "_2", "_3"...
  // Each name is created new, so no picture ever replaces another file.
  char path[80];
  for (int n = 1; n <= kScreenshotNamesPerSecond; n++) {
    if (n == 1) snprintf(path, sizeof path, "%s.bmp", stem);
    else snprintf(path, sizeof path, "%s_%d.bmp", stem, n);
    FILE* f = file_open_new(path);
    if (f) return write_bmp_to(f, path, bgra, width, height);
    // Only a taken name is worth another number. Any other error, such as a missing folder, would
    // meet the next name too, so the search stops.
    if (errno != EEXIST) {
      fprintf(stderr, "Screenshot: couldn't open '%s' for writing: %s\n", path, file_write_failure(errno));
      return false;
    }
  }
  fprintf(stderr, "Screenshot: not saved: '%s.bmp' and its %d numbered names are all taken\n", stem,
          kScreenshotNamesPerSecond - 1);
  return false;
}

// ---- PPM ------------------------------------------------------------------------------

void screenshot_write_ppm(const char* path, const u32* pixels, i32 pitch, i32 width, i32 height, u32 frame,
                          bool log) {
  // Failures are logged whatever the log flag says; it silences only the success line.
  switch (write_ppm_file(path, pixels, pitch, width, height)) {
    case kPpmCannotOpen: host_log("screenshot: cannot open %s: %s", path, g_ppm_failure); return;
    case kPpmCannotWrite: host_log("screenshot: cannot write %s: %s", path, g_ppm_failure); return;
    case kPpmWritten: break;
  }
  if (log) host_log("screenshot: wrote %s (%dx%d) at frame %u", path, width, height, frame);
}

// ---- Presentation dumps ---------------------------------------------------------------

void present_dump_frame(const u32* pixels, i32 pitch, i32 width, i32 height) {
  DumpState& d = g_dump;
  read_options();
  u32 frame = g_host_loop.last_simulated_frame;
  if (!d.screenshot_written) {
    const char* path = host_env_get("SCREENSHOT");
    if (path && frame >= d.screenshot_frame) {
      screenshot_write_ppm(path, pixels, pitch, width, height, frame, true);
      // Set whether or not the write succeeded, so SCREENSHOT gets a single attempt per run.
      d.screenshot_written = true;
    }
  }
  if (!d.dir && !d.log_path) return;
  // Both bounds are inclusive. The comparison is made in 64 bits, so a negative bound keeps its
  // sign instead of wrapping to a huge frame number.
  if ((i64)frame < d.from || (i64)frame > d.to) return;
  if (!d.log) open_log();
  if (d.log) {
    fprintf(d.log, "%u,%u,%.4f,%08x,%.3f\n", d.presents, frame, g_host_present_alpha,
            frame_crc(pixels, pitch, width, height), frame_luma(pixels, pitch, width, height));
    // Flushed after each row, so the rows written so far survive a run that is cut off.
    fflush(d.log);
  }
  if (d.dir) {
    char path[kPathSize];
    snprintf(path, sizeof path, "%s/present_%06u.ppm", d.dir, d.presents);
    screenshot_write_ppm(path, pixels, pitch, width, height, frame, false);
  }
  // Raised once per present after both outputs have used it, so row 12 of the log describes
  // present_000012.ppm.
  d.presents++;
}

void present_dump_overlay(OverlayDumpMode mode, const u32* pixels, i32 pitch, i32 width, i32 height) {
  bool browser = mode == kOverlayDumpBrowser;
  // Each mode has its own flag, so dumping the browser does not use up the filmstrip's image.
  bool& written = g_dump.overlay_written[browser ? 0 : 1];
  if (written) return;
  const char* path = host_env_get(browser ? "OVERLAY_DUMP" : "REWIND_DUMP");
  if (!path) return;
  // A path that cannot be opened is tried again at the next overlay present.
  PpmResult result = write_ppm_file(path, pixels, pitch, width, height);
  if (result == kPpmCannotWrite) host_log("screenshot: cannot write %s: %s", path, g_ppm_failure);
  // The flag stays clear after any failure, so a failed write is also tried again, and logged each
  // time.
  if (result != kPpmWritten) return;
  written = true;
  fprintf(stderr, "[overlay_dump] wrote %s (%dx%d, %s)\n", path, width, height,
          browser ? "save-state browser" : "rewind filmstrip");
}

void present_dump_reset() {
  // Closed first, because clearing the state drops the only handle to the log. The next present
  // then reads the options afresh and numbers from 0.
  if (g_dump.log) fclose(g_dump.log);
  g_dump = {};
}
