// APU scheduling against the guest clock: targets per mode, frame-boundary
// syncs, the chunked run, the budget credited for touches and idle time.
#include <gtest/gtest.h>

#include <cstdlib>

#include "apu_sched_rig.h"

namespace {

TEST(ApuSchedFrameMode, TargetsStayInsideTheFrameAndTheFrameEndReachesTheNext) {
  SchedRig r;
  g_frame_counter = 5;
  g_console_guest_clock = 1000000;
  apu_frame_open();
  EXPECT_EQ(apu_target_cycle(), 5u * 17088);
  g_console_guest_clock += 178684;  // half a frame
  EXPECT_EQ(apu_target_cycle(), 5u * 17088 + 8544);
  g_console_guest_clock += 500000;  // far past the frame's end
  EXPECT_EQ(apu_target_cycle(), 5u * 17088 + 17087);

  // The frame end runs the APU to (n + 1) * 17088 from its anchor.
  ASSERT_TRUE(apu_queue_port_write(r.apu(), 0, 1, 5u * 17088));
  g_frame_counter = 6;
  apu_frame_sync();
  EXPECT_EQ(r.apu()->apu_cycles, 17088u);
  EXPECT_EQ(dsp_ring_write_pos(r.apu()->dsp), 534u);
}

TEST(ApuSchedAudioClock, EveryFrameGetsTheCyclesOfItsMasterTimeAndNoneAreLost) {
  SchedRig r;
  audio_clock_mode_enable();
  EXPECT_EQ(audio_clock_ratio(), 1.0);
  struct Step {
    u64 master;
    u64 cycles;  // 0: not checked by itself
  };
  // 300000 * 17088 / 357368 = 14344.9: the rest goes to the next frame; short
  // and long frames keep the sound on the guest clock.
  const Step steps[] = {{357368, 17088}, {300000, 14344}, {400000, 0}, {357368, 0}, {123457, 0},
                        {357368 * 3 + 5, 0}, {357368, 0}};
  u64 total = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.master);
    const u32 ring_before = dsp_ring_write_pos(r.apu()->dsp);
    const u64 apu_before = r.apu()->apu_cycles;
    r.frame(s.master);
    total += s.master;
    const u64 exact = total * 17088 / 357368;
    EXPECT_LE(r.apu()->apu_cycles, exact);
    EXPECT_GE(r.apu()->apu_cycles + 1, exact);
    if (s.cycles) {
      EXPECT_EQ(g_apu_sched.last_frame_cycles, s.cycles);
    }
    EXPECT_EQ(r.apu()->apu_cycles - apu_before, g_apu_sched.last_frame_cycles);
    EXPECT_EQ(audio_clock_ratio(), static_cast<f64>(g_apu_sched.last_frame_cycles) / 17088.0);
    const u32 made = dsp_ring_write_pos(r.apu()->dsp) - ring_before;
    EXPECT_LE(made * 32, g_apu_sched.last_frame_cycles + 32);
    EXPECT_GE(made * 32 + 32, g_apu_sched.last_frame_cycles);
    dsp_consume_samples(r.apu()->dsp, dsp_samples_available(r.apu()->dsp));
  }
}

// Frames whose master time is never a whole number of APU cycles: what each
// frame end leaves over goes to the next frame exactly, so over thousands of
// frames the APU stays within one cycle of the run's master time converted
// once (one master cycle kept or lost per frame would be a cycle every 21
// frames).
TEST(ApuSchedAudioClock, ThousandsOfUnevenFramesStayWithinOneCycleOfTheWholeRun) {
  SchedRig r;
  audio_clock_mode_enable();
  const u64 lengths[] = {1001, 2999, 5003, 777, 4181};
  u64 total = 0;
  for (int k = 0; k < 3000; ++k) {
    const u64 master = lengths[k % 5];
    r.frame(master);
    total += master;
    // The APU's own count stops at whole instructions; the frame ends'
    // targets are the cycles the frames were given.
    const u64 exact = total * 17088 / 357368;
    ASSERT_LE(g_apu_sched.end_target, exact) << "frame " << k;
    ASSERT_GE(g_apu_sched.end_target + 1, exact) << "frame " << k;
    dsp_consume_samples(r.apu()->dsp, dsp_samples_available(r.apu()->dsp));
  }
  EXPECT_GE(r.apu()->apu_cycles + 16, g_apu_sched.end_target);
}

TEST(ApuSchedFrameOpen, AnchorsAUnitThatNoWriteAnchoredSoFramesRunIt) {
  for (const bool audio_clock : {false, true}) {
    SCOPED_TRACE(audio_clock ? "audio-clock mode" : "frame mode");
    SchedRig r;
    if (audio_clock) audio_clock_mode_enable();
    for (int k = 1; k <= 3; ++k) {
      apu_frame_open();
      EXPECT_EQ(r.apu()->anchored, 1);
      *g_console_hooks.guest_clock += 357368;
      g_frame_counter++;
      apu_frame_sync();
      EXPECT_EQ(r.apu()->apu_cycles, k * 17088u);
      EXPECT_EQ(dsp_ring_write_pos(r.apu()->dsp), k * 534u);
    }
  }
}

TEST(ApuSchedSync, DoesNothingBeforeTheFirstQueuedWrite) {
  SchedRig r;
  g_apu_sched.guest_sync_active = 1;
  g_console_guest_clock = 357368 * 3;
  host_audio_lock();
  apu_sync_for_port_access();
  host_audio_unlock();
  EXPECT_EQ(r.apu()->apu_cycles, 0u);
}

int g_waits = 0;
void count_wait() { g_waits++; }

TEST(ApuSchedSync, LongRunsReleaseTheLockBetweenChunksAndGiveUpAtTheBudget) {
  SchedRig r;
  ASSERT_TRUE(apu_queue_port_write(r.apu(), 0, 1, 0));
  const ConsoleHooks saved = g_console_hooks;
  g_console_hooks.audio_wait = count_wait;
  audio_wait_state()->wait_allowed = 1;
  g_waits = 0;
  host_audio_lock();
  EXPECT_TRUE(apu_run_to_target(50000));  // 17,088 first, then two chunks
  EXPECT_EQ(r.apu()->apu_cycles, 50000u);
  EXPECT_EQ(g_waits, 2);
  EXPECT_FALSE(apu_run_to_target(50000 + 2000000));
  EXPECT_EQ(r.apu()->apu_cycles, 50000u + 1048576);
  host_audio_unlock();
  audio_wait_state()->wait_allowed = 0;
  g_console_hooks = saved;
}

TEST(ApuSchedBudget, TouchesCreditTwoSeventhsOfTheirFactor) {
  SchedRig r;
  setenv("VANTOR_APU_TOUCH_CYCLES", " 512", 1);
  g_apu_touch_count = 256;  // one port touch
  apu_touch_catch_up();
  unsetenv("VANTOR_APU_TOUCH_CYCLES");
  EXPECT_NEAR(r.snes->apu_budget, 512.0 * 2 / 7, 1e-9);  // about 146.3
  g_apu_sched.touch_factor = -1;
  g_apu_touch_count = 0;
}

// The host's wall clock, moved by the test: how soon a busy machine runs
// the test does not change what it sees.
u64 g_wall_now_ms;
u64 wall_now() { return g_wall_now_ms; }

TEST(ApuSchedBudget, IdleHostAddsWallClockTimeCappedPerCall) {
  SchedRig r;
  g_wall_now_ms = 1000;
  apu_sched_set_clock(wall_now);
  apu_touch_catch_up();  // first call: no previous time yet
  EXPECT_EQ(r.snes->apu_budget, 0.0);
  g_wall_now_ms += 45;
  apu_touch_catch_up();
  EXPECT_EQ(r.snes->apu_budget, 32.0 * 1024);  // capped at 32 ms a call
  r.snes->apu_budget = 0;
  g_wall_now_ms += 5;
  apu_touch_catch_up();
  EXPECT_EQ(r.snes->apu_budget, 5.0 * 1024);

  // A host that consumed within the last 250 ms is not idle; one that last
  // consumed 250 ms ago is again.
  r.apu()->dsp->st.ring_write = r.apu()->dsp->st.ring_read = 10;
  r.snes->apu_budget = 0;
  apu_touch_catch_up();
  g_wall_now_ms += 249;
  apu_touch_catch_up();
  EXPECT_EQ(r.snes->apu_budget, 0.0);
  g_wall_now_ms += 1;
  apu_touch_catch_up();
  EXPECT_EQ(r.snes->apu_budget, 1.0 * 1024);
  apu_sched_set_clock(nullptr);
}

TEST(ApuSchedBudget, CatchUpRunsAtMostTenThousandCycles) {
  SchedRig r;
  r.snes->apu_budget = 25000;
  snes_apu_catch_up(r.snes.get());
  EXPECT_EQ(r.apu()->apu_cycles, 10000u);
  EXPECT_EQ(r.snes->apu_budget, 0.0);  // the excess is cut, not carried
}

TEST(ApuSchedPortSync, FrameModeRunsTheBudgetAndGuestModeTheTarget) {
  SchedRig r;
  r.snes->apu_budget = 300;
  host_audio_lock();
  apu_sync_for_port_access();  // not synchronised yet: the budget path
  EXPECT_EQ(r.apu()->apu_cycles, 300u);
  g_apu_sched.guest_sync_active = 1;
  ASSERT_TRUE(apu_queue_port_write(r.apu(), 0, 1, apu_target_cycle()));
  g_console_guest_clock += 357368 / 2;
  apu_sync_for_port_access();
  host_audio_unlock();
  EXPECT_EQ(r.apu()->apu_cycles, 300u + 8544);
}

u64 g_refresh_mark = 0;
void note_refresh_reset(u64 mark) { g_refresh_mark = mark; }

TEST(ApuSchedReset, TimingResetClearsTheFrameBookkeepingAtTheGuestClock) {
  SchedRig r;
  const ConsoleHooks saved = g_console_hooks;
  g_console_hooks.refresh_reset = note_refresh_reset;
  audio_clock_mode_enable();
  r.frame(400000);
  g_apu_touch_count = 5 * 256;
  g_io_touch_count = 7 * 256;
  g_console_guest_clock = 123456789;
  audio_timing_reset();
  EXPECT_EQ(g_frame_counter, 0u);
  EXPECT_EQ(apu_guest_sync_active(), 0);
  EXPECT_EQ(g_apu_sched.frame_start_clock_frame, 123456789u);
  EXPECT_EQ(g_apu_sched.frame_start_clock_audio, 0u);
  EXPECT_EQ(g_apu_sched.apu_base, 0u);
  EXPECT_EQ(g_apu_sched.end_target, 0u);
  EXPECT_EQ(g_apu_sched.last_frame_cycles, 0u);
  EXPECT_EQ(audio_clock_ratio(), 1.0);
  EXPECT_EQ(g_apu_touch_count, 0u);
  EXPECT_EQ(g_apu_sched.touch_accounted, 0u);
  EXPECT_EQ(g_io_touch_count, 0u);
  EXPECT_EQ(audio_clock_mode_enabled(), 1);  // never cleared
  EXPECT_EQ(g_refresh_mark, 123456789u);  // the refresh charge restarts there
  g_console_hooks = saved;
}

}  // namespace
