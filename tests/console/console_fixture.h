// tests/console/console_fixture.h — a whole console over its own work RAM,
// published as the process-wide console for the I/O bridge.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "console/apu_sched.h"
#include "console/cart.h"
#include "base/console_hooks.h"
#include "console/input.h"
#include "console/snes.h"

// The console lives for the whole process, as it does in the program; each
// test starts from a hard reset. Index 0 is the published console, 1 a second
// one for state transfers.
inline Snes* test_console(int index) {
  static u8 wram[2][kWramSize];
  static Snes* consoles[2] = {snes_new(wram[0]), snes_new(wram[1])};
  return consoles[index];
}

struct ConsoleFixture : ::testing::Test {
  Snes* snes = nullptr;
  Snes* other = nullptr;
  u8* wram = nullptr;

  void SetUp() override {
    snes = test_console(0);
    other = test_console(1);
    ASSERT_NE(snes, nullptr);
    wram = snes->wram;
    power_on(snes);
    power_on(other);
    g_snes = snes;
    console_hooks_reset();
    g_console_guest_clock = 0;
    g_console_open_bus = 0;
    // The sound scheduler as at start-up: no touches still to credit, and no
    // earlier call whose wall-clock gap would hand the sound CPU idle time.
    g_apu_sched = ApuSchedule{};
    g_apu_sched.touch_accounted = g_apu_touch_count;
  }
  void TearDown() override {
    g_snes = nullptr;
    console_hooks_reset();
    snes_set_dma_stall_hook(nullptr);
    snes_set_write_hook(nullptr);
    snes_set_irq_timing(true);
    snes_set_state_version(0);
  }

  // What a console fresh from snes_new holds after its first hard reset. A
  // hard reset keeps the cartridge, the master counter, the statistics and
  // the multitaps, so a test that loads a board, counts IRQ points or loads a
  // state that plugs a multitap in would otherwise leave them to the tests
  // after it.
  static void power_on(Snes* s) {
    if (s->cart->cart_type != kCartNone) cart_load(s->cart, kCartNone, nullptr, 0, 0);
    s->master = 0;
    snes_clear_irq_statistics(s);
    s->cycle_hdma_off = 0;
    s->pad1 = s->pad2 = 0;
    input_set_multitap(0, false);
    input_set_multitap(1, false);
    snes_reset(s, true);
  }

  // Catches up to target, collecting the master time of every IRQ point the
  // runner stopped at (the cycle at which the beam stood on the point).
  std::vector<u64> run_to(u64 target) {
    std::vector<u64> points;
    while (snes->master < target) {
      snes_catch_up(snes, target);
      if (snes->master < target) points.push_back(snes->master - 1);
    }
    return points;
  }
};
