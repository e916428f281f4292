// tests/support/runtime_fixture.h — loads a synthetic ROM through runtime_init
// with a frame-driver title record, so tests can drive the guest bus, the
// floor and whole frames against the real console.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "console/msu1.h"
#include "runtime/frame_driver.h"
#include "runtime/runtime.h"
#include "support/rom_builder.h"

inline const GameInfo* test_game_info() {
  static const GameInfo info = [] {
    GameInfo g{};
    g.game_id = "runtime-test";
    g.run_frame = game_run_frame;
    g.render_frame = game_render_frame;
    g.reset_notify = game_reset_notify;
    g.save_prefix = "save";
    return g;
  }();
  return &info;
}

// Loads the image and starts the guest from scratch (the next frame enters at
// the reset vector). The ROM's path, when given, goes to the MSU-1 device as
// the programs pass it.
inline Snes* load_test_rom(const std::vector<u8>& image, const char* rom_path = nullptr) {
  testing::internal::CaptureStdout();  // the loader's "[snes_load]" line, the MSU-1's lines
  runtime_set_game_info(test_game_info());
  if (rom_path) msu1_set_rom_path(rom_path);
  Snes* snes = runtime_init(image.data(), (i32)image.size());
  testing::internal::GetCapturedStdout();
  game_reset_notify();
  return snes;
}
