// host/screenshot.h — the player's screenshots (BMP files of the OpenGL
// window) and, for unattended runs, PPM images of presented frames, the
// presentation log and the one-off images of the save-state browser and the
// rewind filmstrip.
#pragma once

#include "base/types.h"

constexpr u32 kBmpHeaderSize = 54;
constexpr f64 kScreenshotMinInterval = 0.5;  // seconds between accepted commands
constexpr int kScreenshotNamesPerSecond = 100;  // the plain name, then "_2" to "_100"

// The Screenshot command: at most one accepted per half second. OpenGL
// takes it at the end of its next frame; the SDL backends cannot.
void host_request_screenshot();
// The clock the command is timed with (host_now_seconds unless a test
// replaces it; null restores it).
void screenshot_set_clock(f64 (*now)());
// That clock now: the flash after a saved screenshot is timed on it too.
f64 screenshot_clock_seconds();

// The 54-byte header of a 32-bit, bottom-up BMP of width x height.
void screenshot_bmp_header(u8 out[kBmpHeaderSize], int width, int height);
// Writes a BMP of blue-green-red-alpha pixels, bottom row first; false with
// the message on standard error (and no file left) when it fails.
bool screenshot_write_bmp(const char* path, const u8* bgra, int width, int height);
// The window's pixels as read back: writes "screenshots/screenshot_<local
// date and time>.bmp", or "..._2.bmp" and on when that name is taken, each
// created new (nothing at a name is ever replaced); true when the file was
// saved (the flash follows).
bool screenshot_save_window(const u8* bgra, int width, int height);

// Writes a PPM of XRGB rows (pitch bytes apart); with log, the host log
// gets the line naming the frame. A failed write leaves no file.
void screenshot_write_ppm(const char* path, const u32* pixels, i32 pitch, i32 width, i32 height, u32 frame,
                          bool log);

// The dumps of one composed frame, after the on-screen display and before
// the backend: "SCREENSHOT", "SCREENSHOT_DIR" and "PRESENT_LOG".
void present_dump_frame(const u32* pixels, i32 pitch, i32 width, i32 height);

enum OverlayDumpMode {
  kOverlayDumpBrowser,    // "OVERLAY_DUMP": the save-state browser
  kOverlayDumpFilmstrip,  // "REWIND_DUMP": the rewind filmstrip
};
// One image per run of the composed overlay screen in that mode.
void present_dump_overlay(OverlayDumpMode mode, const u32* pixels, i32 pitch, i32 width, i32 height);

// Forgets the cached options, the open log, the counters and the written
// flags, as at the start of a run.
void present_dump_reset();
