// The console record: scanline timing, IRQ and NMI points, catch-up, the
// save-state blocks.
#include <gtest/gtest.h>

#include <SDL3/SDL_mutex.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "console/apu.h"
#include "console/cpu_io.h"
#include "console/dsp.h"
#include "console/dma.h"
#include "console/input.h"
#include "console/io_bridge.h"
#include "console/ppu.h"
#include "console/snes.h"
#include "console_fixture.h"
#include "base/state_io.h"

namespace {

// Drives the console through its clock and save-state code and checks where the beam, flags and
// counters end up. One dot is one master clock here, so a position is line * kLine + dot, and
// snes_catch_up stops short of its target when an IRQ point fires. The state tests fill a console
// with stir, save it, then load, damage or cut down the image, relying on the block order that
// kTail adds up. The ROM speed bit, last HDMA enable value and state version are set without a
// console argument, so both consoles share them. The last test checks the nesting audio lock.
constexpr u64 kLine = kDotsPerLine;
constexpr u64 kFrame = kMasterPerFrame;
constexpr u64 kNmiRise = 225 * kLine;

// The positions are written before the enables in $4200, so the IRQ is not switched on with
// half-written HTIME or VTIME. The $4200 write replaces the whole register and clears the
// automatic joypad bit; callers that want that bit must write $4200 again afterwards.
void set_irq(Snes* s, bool h, bool v, u16 htime, u16 vtime) {
  snes_write_cpu_reg(s, 0x4207, (u8)htime);
  snes_write_cpu_reg(s, 0x4208, (u8)(htime >> 8));
  snes_write_cpu_reg(s, 0x4209, (u8)vtime);
  snes_write_cpu_reg(s, 0x420A, (u8)(vtime >> 8));
  snes_write_cpu_reg(s, 0x4200, (u8)((h ? 0x10 : 0) | (v ? 0x20 : 0)));
}

using SnesTiming = ConsoleFixture;

TEST_F(SnesTiming, IrqSettingsOverThreeFrames) {
  struct Case {
    const char* name;
    bool h, v;
    u16 htime, vtime;
    std::vector<u64> points_in_frame;  // master offsets inside each frame
  } cases[] = {
      {"V-IRQ fires at dot 0 of VTIME", false, true, 0, 100, {100 * kLine}},
      {"H+V fires at HTIME x 4", true, true, 100, 50, {50 * kLine + 400}},
      {"HTIME 340 is dot 1360", true, true, 340, 224, {224 * kLine + 1360}},
      {"HTIME above 340 never fires", true, true, 341, 10, {}},
      {"VTIME past the frame never fires", false, true, 0, 300, {}},
      {"line 261 still fires", true, true, 0, 261, {261 * kLine}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter is set to 0 before the reset so that each case starts its frames at master 0 and
    // the expected offsets can be written as k * kFrame + p.
    snes->master = 0;
    snes_reset(snes, true);
    set_irq(snes, c.h, c.v, c.htime, c.vtime);
    const i32 count0 = snes->irq_count, quiet0 = snes->quiet_frames;  // a reset keeps statistics
    std::vector<u64> expected;
    std::vector<u64> got;
    for (u64 k = 0; k < 3; k++) {
      for (u64 p : c.points_in_frame) expected.push_back(k * kFrame + p);
      auto before = run_to(k * kFrame + kNmiRise - 1);
      got.insert(got.end(), before.begin(), before.end());
      EXPECT_EQ(snes->nmi_flag, 0);
      auto at = run_to(k * kFrame + kNmiRise);
      got.insert(got.end(), at.begin(), at.end());
      EXPECT_EQ(snes->nmi_flag, 1) << "frame " << k;
      EXPECT_EQ(snes->line, 225);
      auto rest = run_to((k + 1) * kFrame);
      got.insert(got.end(), rest.begin(), rest.end());
      EXPECT_EQ(snes->nmi_flag, 0);
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(snes->irq_count - count0, (i32)expected.size());
    // A frame in which the enabled IRQ never fires counts as quiet. The two cases without points
    // therefore add 3 over three frames, the others add 0.
    EXPECT_EQ(snes->quiet_frames - quiet0, expected.empty() ? 3 : 0);
  }
}

// With the V enable off, VTIME plays no part. HTIME 10 gives dot 40 on each of the 262 lines,
// vertical blank included.
TEST_F(SnesTiming, HIrqAloneFiresOnEveryLine) {
  set_irq(snes, true, false, 10, 0);
  auto points = run_to(kFrame);
  ASSERT_EQ(points.size(), 262u);
  for (u64 l = 0; l < 262; l++) EXPECT_EQ(points[l], l * kLine + 40) << l;
}

// The beam stops one dot past the point, at 5 * kLine + 1 for VTIME 5, so a caller has to call
// again to reach its target. Since the beam has then left the point, the second call runs through
// to 10 * kLine and the count stays at 1. Reading $4211 returns the flag in bit 7 and clears it,
// hence 0x80 and then 0x00.
TEST_F(SnesTiming, CatchUpStopsOnePastThePointAndDoesNotRefire) {
  set_irq(snes, false, true, 0, 5);
  snes_catch_up(snes, 10 * kLine);
  EXPECT_EQ(snes->master, 5 * kLine + 1);
  EXPECT_EQ(snes->dot, 1);
  EXPECT_EQ(snes->irq_flag, 1);
  snes_catch_up(snes, 10 * kLine);
  EXPECT_EQ(snes->master, 10 * kLine);
  EXPECT_EQ(snes->irq_count, 1);
  EXPECT_EQ(snes_read_cpu_reg(snes, 0x4211), 0x80);
  EXPECT_EQ(snes_read_cpu_reg(snes, 0x4211), 0x00);
}

// The floor merges catch-ups that end before the beam's next event. Two
// consoles, one caught up after every short step and one only when the target
// reaches snes_next_event, must agree at every merged catch-up and on every
// IRQ flag, whatever the IRQ, HDMA and joypad settings (a setting written
// mid-run settles the merged console first, as an I/O access does).
TEST_F(SnesTiming, MergedCatchUpsMatchStepwiseOnes) {
  struct Case {
    const char* name;
    bool h, v;
    u16 htime, vtime;
    bool hdma, joypad;
  } cases[] = {
      {"no IRQ", false, false, 0x1FF, 0x1FF, false, false},
      {"H-IRQ on every line", true, false, 100, 0, false, false},
      {"H-IRQ past the HDMA dot", true, false, 300, 0, false, false},
      {"V-IRQ at dot 0", false, true, 0, 50, false, false},
      {"H+V IRQ on the last dot", true, true, 340, 224, true, true},
      {"HTIME 0 in vertical blank", true, true, 0, 230, true, true},
  };
  // Compares the clock, the beam, the flags and the IRQ statistics. It holds only once both
  // consoles have been caught up to the same target, because the merged one lags behind between
  // events.
  auto same = [](const Snes* a, const Snes* b) {
    return a->master == b->master && a->dot == b->dot && a->line == b->line &&
           a->irq_flag == b->irq_flag && a->irq_count == b->irq_count &&
           a->irq_fired == b->irq_fired && a->missed_count == b->missed_count &&
           a->missed_point == b->missed_point && a->missed_late == b->missed_late &&
           a->nmi_flag == b->nmi_flag && a->quiet_frames == b->quiet_frames &&
           a->joypad_busy == b->joypad_busy && a->in_vblank == b->in_vblank;
  };
  // A reset keeps the statistics; these consoles serve the other tests too.
  auto clear_statistics = [](Snes* s) {
    s->irq_count = s->quiet_frames = s->missed_count = s->late_vtime_count = 0;
    s->quiet_vtime = s->missed_line = s->missed_late = 0;
    s->missed_point = 0;
    s->irq_fired = 0;
    s->late_vtime = s->late_vtime_line = 0;
  };
  Snes* both[2] = {snes, other};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (Snes* s : both) {
      s->master = 0;
      snes_reset(s, true);
      clear_statistics(s);
      // The field switches HDMA off, so the case's flag goes in inverted.
      s->cycle_hdma_off = c.hdma ? 0 : 1;
      if (c.joypad) snes_write_cpu_reg(s, 0x4200, 0x01);
    }
    u64 target = 0, event = 0;
    u32 seed = 12345;
    int merged = 0;
    for (int step = 0; target < 2 * kFrame + 5000; ++step) {
      // The case's IRQ settings are first written here, at step 3000. The merged console is
      // settled first because the dots it still owes belong to the time before the write and must
      // run under the old settings.
      if (step == 3000) {  // the settings change mid-line, maybe behind the IRQ point
        snes_catch_up(other, target);
        for (Snes* s : both) {
          set_irq(s, c.h, c.v, c.htime, c.vtime);
          // set_irq has just cleared bit 0 of $4200. The register is rebuilt from the enables the
          // console now holds, H in bit 4 and V in bit 5, with the joypad bit added.
          if (c.joypad) snes_write_cpu_reg(s, 0x4200, (u8)(s->hirq_enable << 4 | s->virq_enable << 5 | 1));
        }
        // The new settings may bring the next event closer than the one remembered. Zero makes the
        // merge test fail on this step, so the console is caught up and the event asked for again.
        event = 0;
      }
      // A fixed seed makes the run repeatable. Each step adds 2 to 41 clocks, so the targets land
      // on changing dots of the line.
      seed = seed * 1103515245u + 12345u;
      target += 2 + (seed >> 16) % 40;
      snes_catch_up(snes, target);
      // A step may be skipped while the target is short of the next event and not behind the
      // lagging console's own counter. A target behind that counter goes to snes_catch_up, which
      // also has to set the counter back.
      if (target < event && target >= other->master) {
        ++merged;
      } else {
        snes_catch_up(other, target);
        event = snes_next_event(other);
        ASSERT_TRUE(same(snes, other)) << "at " << target;
      }
      // Checked on skipped steps too: an IRQ that the stepwise console raises during a merge would
      // show here as a flag the lagging one lacks. Both flags are then cleared together so that
      // the next IRQ can be seen.
      ASSERT_EQ(snes->irq_flag, other->irq_flag) << "at " << target;
      if (snes->irq_flag) snes->irq_flag = other->irq_flag = 0;  // the guest reads $4211
    }
    // The loop can end in the middle of a merge, so the lagging console is settled before the last
    // comparison. The merge count shows that the skipping branch really ran; without it, two
    // consoles stepped alike would pass trivially.
    snes_catch_up(other, target);
    EXPECT_TRUE(same(snes, other));
    EXPECT_GT(merged, 10000);
  }
  for (Snes* s : both) clear_statistics(s);
}

// Enabling an IRQ whose point the beam has already passed on the same line must not raise it late.
// The beam stands on dot 500 and the point was dot 400, so missed_late is 100 and missed_line is
// 3.
TEST_F(SnesTiming, PassedPointIsCountedAsMissedNotFired) {
  snes_catch_up(snes, 3 * kLine + 500);
  set_irq(snes, true, true, 100, 3);  // dot 400 of line 3, already behind the beam
  snes_catch_up(snes, 4 * kLine);
  EXPECT_EQ(snes->irq_flag, 0);
  EXPECT_EQ(snes->irq_count, 0);
  EXPECT_EQ(snes->missed_count, 1);
  EXPECT_EQ(snes->missed_line, 3);
  EXPECT_EQ(snes->missed_late, 100);
}

// Compares the prediction with a real run. HTIME 200 is dot 800, so from start 123 the prediction
// is 677; the runner stops one past the point, at 801, and 801 - 1 - 123 gives 677 again. The
// starts include the last dot of the frame, from which the distance has to wrap into the next one.
TEST_F(SnesTiming, CyclesToIrqMatchesWhereTheRunnerStops) {
  struct Case {
    bool h, v;
    u16 htime, vtime;
  } settings[] = {{true, false, 200, 0}, {false, true, 0, 40}, {true, true, 17, 230}, {true, true, 0, 0}};
  const u64 starts[] = {0, 123, 40 * kLine, 40 * kLine + 1, 230 * kLine + 70, 261 * kLine + 1363};
  for (const Case& c : settings) {
    for (u64 start : starts) {
      snes->master = 0;
      snes_reset(snes, true);
      snes_catch_up(snes, start);
      set_irq(snes, c.h, c.v, c.htime, c.vtime);
      u32 predicted = snes_cycles_to_irq(snes);
      // A beam standing exactly on the point counts as past it here, while
      // the runner still fires it at once.
      if (predicted == kFrame) continue;
      // Each setting has a point in every frame, so two frames are always enough to reach one.
      snes_catch_up(snes, start + 2 * kFrame);
      SCOPED_TRACE(::testing::Message() << "htime " << c.htime << " vtime " << c.vtime << " start " << start);
      ASSERT_EQ(snes->irq_flag, 1);
      EXPECT_EQ(snes->master - 1 - start, predicted);
      EXPECT_EQ(snes_cycles_to_irq(snes), 0u);  // flag already set
    }
  }
}

TEST_F(SnesTiming, CyclesToLine) {
  EXPECT_EQ(snes_cycles_to_line(snes, 0), 0u);
  EXPECT_EQ(snes_cycles_to_line(snes, 225), 225 * kLine);
  EXPECT_EQ(snes_cycles_to_line(snes, 262), 0u);
  snes_catch_up(snes, 225 * kLine + 10);
  EXPECT_EQ(snes_cycles_to_line(snes, 225), kFrame - 10);
  EXPECT_EQ(snes_cycles_to_line(snes, 0), 37 * kLine - 10);
  EXPECT_EQ(snes_cycles_to_line(nullptr, 5), 0u);
}

// Reading $4210 clears the NMI flag in bit 7 and leaves the low bits, so 0x82 becomes 0x02.
TEST_F(SnesTiming, NmiFlagReadsOnceThroughRdnmi) {
  snes_catch_up(snes, kNmiRise + 100);
  EXPECT_EQ(snes_read_cpu_reg(snes, 0x4210), 0x82);
  EXPECT_EQ(snes_read_cpu_reg(snes, 0x4210), 0x02);
}

// A target behind the counter sets master back to 10, but the beam stays on dot 1000. After that,
// master and the beam position no longer match.
TEST_F(SnesTiming, TargetInThePastMovesOnlyTheCounter) {
  snes_catch_up(snes, 1000);
  snes_catch_up(snes, 10);
  EXPECT_EQ(snes->master, 10u);
  EXPECT_EQ(snes->dot, 1000);
}

TEST_F(SnesTiming, AutomaticJoypadReadAtLine225) {
  snes->pad1 = 0x0123;
  snes_write_cpu_reg(snes, 0x4200, 0x01);
  snes_catch_up(snes, kNmiRise + 100);
  EXPECT_EQ(snes->joypad_busy, kAutoJoypadCycles - 100);
  EXPECT_EQ(snes->latched1, 0x0123);
  EXPECT_EQ(snes->serial_count1, 16);
  snes_catch_up(snes, kNmiRise + kAutoJoypadCycles);
  EXPECT_EQ(snes->joypad_busy, 0);
}

// ---- save state ---------------------------------------------------------------

using SnesState = ConsoleFixture;

// Walks the state twice. The first handler has no buffer and just advances its position, which
// gives the image size; the second writes into a buffer of that size. Both walks must take the
// same path, which the check on the final position confirms.
std::vector<u8> save_state(Snes* s) {
  StateHandler measure = state_mem_handler(nullptr, 0, true);
  snes_handle_state(s, &measure);
  std::vector<u8> image(measure.position);
  StateHandler save = state_mem_handler(image.data(), image.size(), true);
  snes_handle_state(s, &save);
  EXPECT_FALSE(save.error);
  EXPECT_EQ(save.position, image.size());
  return image;
}

// Success means that there was no error and that the image was used up exactly. Leftover bytes
// fail too, so a layout read under the wrong version does not pass unnoticed.
bool load_state(Snes* s, std::vector<u8>& image) {
  StateHandler load = state_mem_handler(image.data(), image.size(), false);
  snes_handle_state(s, &load);
  if (load.error || load.position != image.size())
    ADD_FAILURE() << "error " << (int)load.error << " at " << load.position << " of " << image.size();
  return !load.error && load.position == image.size();
}

// Offsets of the console's own tail blocks, counted back from the end.
constexpr size_t kTail =
    96 + kWramSize + 4 + 7 + sizeof(InputPorts) + 1 + kPpuPortBlockSize + kSnesBusTimingBlockSize;

void stir(Snes* s) {
  for (u32 i = 0; i < kWramSize; i++) s->wram[i] = (u8)(i * 7 + 3);
  snes_write_cpu_reg(s, 0x4202, 0x12);
  snes_write_cpu_reg(s, 0x4203, 0x34);
  snes_write_cpu_reg(s, 0x4204, 0x78);
  snes_write_cpu_reg(s, 0x4205, 0x56);
  set_irq(s, true, true, 77, 150);
  s->pad1 = 0x0ABC;
  // 0x31 keeps the H and V enables that set_irq wrote and adds automatic joypad reading.
  snes_write_cpu_reg(s, 0x4200, 0x31);
  snes_catch_up(s, 2 * kFrame + 5000);
  s->apu_budget = 123.5;
  s->wram_port = 0x1ABCD;
  snes_write(s, 0x004300, 0x01);
  snes_write(s, 0x004301, 0x18);
  input_set_pad(3, 0x0555);
  s->cpu_regs->e = 0;
}

TEST_F(SnesState, RoundTripIsByteIdentical) {
  stir(snes);
  std::vector<u8> first = save_state(snes);

  ASSERT_TRUE(load_state(other, first));
  EXPECT_EQ(other->dot, snes->dot);
  EXPECT_EQ(other->line, snes->line);
  EXPECT_EQ(other->rdmpy, snes->rdmpy);
  EXPECT_EQ(other->wram_port, 0x1ABCDu);
  EXPECT_EQ(other->apu_budget, 123.5);
  EXPECT_EQ(memcmp(other->wram, wram, kWramSize), 0);
  // Saving the loaded console again compares the whole image, including the blocks that have no
  // check of their own above.
  std::vector<u8> second = save_state(other);
  EXPECT_EQ(first, second);
}

TEST_F(SnesState, TimingBlockLayout) {
  stir(snes);
  std::vector<u8> image = save_state(snes);
  // The tail has a fixed size, so counting back from the end finds the timing block however long
  // the register, audio and DMA blocks before it are. Its 16-bit fields are stored low byte first:
  // 0x12 * 0x34 = 0x03A8 lies at 88 as A8 03.
  const u8* t = image.data() + image.size() - kTail;
  EXPECT_EQ(t[0] | t[1] << 8, snes->dot);
  EXPECT_EQ(t[2] | t[3] << 8, snes->line);
  EXPECT_EQ(t[20] | t[21] << 8, 77);
  EXPECT_EQ(t[22] | t[23] << 8, 150);
  EXPECT_EQ(t[82], 1);  // auto_joypad
  EXPECT_EQ(t[88] | t[89] << 8, 0x12 * 0x34);
  EXPECT_EQ(t[90] | t[91] << 8, 0x5678);
  // These gap bytes must be written as zeros; otherwise two saves of the same console could differ
  // and the byte comparisons would fail.
  for (int pad : {4, 5, 6, 7, 19, 26, 27, 39, 60, 61, 62, 63, 83, 94, 95}) EXPECT_EQ(t[pad], 0) << pad;
}

TEST_F(SnesState, DamagedTimingPortAndInputFieldsAreClampedOnLoad) {
  stir(snes);
  std::vector<u8> image = save_state(snes);
  u8* t = image.data() + image.size() - kTail;
  memset(t, 0xFF, 96);  // dot, line, budget (NaN), IRQ positions ...
  u8* tail = t + 96 + kWramSize;
  // WRAM port, serial, ports, ROM speed and HDMA bytes
  memset(tail, 0xFF, 4 + 7 + sizeof(InputPorts) + 1 + kPpuPortBlockSize + kSnesBusTimingBlockSize);
  // The load has to succeed although the fields are out of range: it brings them into range and
  // does not reject the image. A budget of all ones is NaN, which fails both range checks below
  // unless the load replaces it.
  ASSERT_TRUE(load_state(snes, image));
  EXPECT_EQ(io_fastrom_bit(), 1);
  EXPECT_EQ(dma_hdma_init_pending(snes->dma), 0);  // no channel runs HDMA
  // The ROM speed bit and the HDMA enable value do not belong to one console, so they are put back
  // by hand before they can reach other tests.
  io_set_fastrom_bit(0);
  snes_set_last_hdmaen(0);
  EXPECT_EQ(snes->ppu->vram_step, 1);  // no VMAIN write gives another step
  EXPECT_LT(snes->ppu->vram_remap, 4);
  EXPECT_EQ(snes->ppu->cgram_second, 1);
  EXPECT_LT(snes->dot, kDotsPerLine);
  EXPECT_LT(snes->line, kLinesPerFrame);
  EXPECT_LT(snes->wram_port, kWramSize);
  EXPECT_GE(snes->apu_budget, 0.0);
  EXPECT_LE(snes->apu_budget, 10000.0);
  EXPECT_LE(snes->serial_count1, 16);
  // The console keeps running on what it loaded.
  snes_catch_up(snes, snes->master + 2 * kFrame);
  for (int i = 0; i < 4; i++) snes_read(snes, 0x002180);
  snes_write(snes, 0x002180, 1);
  // Forty reads are more than the 16 bits a serial latch holds, so the ports are also read past
  // their last bit.
  for (int i = 0; i < 40; i++) {
    snes_read(snes, 0x004016);
    snes_read(snes, 0x004017);
  }
  for (u16 a = 0x4218; a < 0x4220; a++) snes_read(snes, a);
  snes_apu_catch_up(snes);
}

// Where a record's block lies in the console's state image.
u64 block_offset(Snes* s, const void* data, u64 length) {
  // Uses a measuring handler that notes the position at which the given block passes through. If
  // no block matches, the result stays 0, so callers check it before cutting.
  StateHandler finder = state_mem_handler(nullptr, 0, true);
  u64 at = 0;
  finder.watch_data = data;
  finder.watch_length = length;
  finder.watch_out = &at;
  snes_handle_state(s, &finder);
  return at;
}

// Builds each older image by cutting bytes out of the next newer one, then loads it under that
// version number. The version has to be set before the load, because the test passes no other sign
// of the layout.
TEST_F(SnesState, OlderVersionsLoadTheirLayouts) {
  stir(snes);
  apu_run_cycles(snes->apu, 1000);
  const std::vector<u8> v13 = save_state(snes);
  // Version 12: no ROM speed or HDMA bytes after the picture unit's ports;
  // the console takes them as a reset gives them.
  std::vector<u8> v12(v13.begin(), v13.end() - kSnesBusTimingBlockSize);
  // Both values are set away from their reset state so that the zeros checked after the load must
  // come from the load itself.
  io_set_fastrom_bit(1);
  snes_set_last_hdmaen(0x81);
  snes_set_state_version(12);
  ASSERT_TRUE(load_state(other, v12));
  EXPECT_EQ(io_fastrom_bit(), 0);
  EXPECT_EQ(snes_last_hdmaen(), 0);
  // Version 11: no picture-unit ports after the NMI flag.
  std::vector<u8> v11(v12.begin(), v12.end() - kPpuPortBlockSize);
  snes_set_state_version(11);
  ASSERT_TRUE(load_state(other, v11));
  // Version 10: no S-DSP clock block. The S-DSP starts the frame it was in.
  const u64 clock_at = block_offset(snes, &snes->apu->dsp->ck, sizeof(DspClock));
  ASSERT_GT(clock_at, 0u);
  std::vector<u8> v10(v11.begin(), v11.begin() + clock_at);
  v10.insert(v10.end(), v11.begin() + clock_at + kDspClockStateSize, v11.end());
  snes_set_state_version(10);
  ASSERT_TRUE(load_state(other, v10));
  const DspClock& ck = other->apu->dsp->ck;
  // Without a stored clock, the load derives it from the audio unit's cycle counter, rounded down
  // to a 32-cycle frame. If the counter is 1000 past kDspFramePhase, the clock lands 992 past it,
  // 8 cycles behind.
  EXPECT_EQ((ck.clock - kDspFramePhase) % 32, 0u);
  EXPECT_LT(other->apu->cycle_counter - ck.clock, 32u);
  snes_set_state_version(0);

  // Where the DMA block starts in version 10: after the register block and
  // the audio unit's.
  u64 dma_at = block_offset(snes, &snes->dma->channels[0], sizeof(DmaChannel));
  ASSERT_GT(dma_at, clock_at);
  // The offset was measured with the clock block present. That block lies before the DMA block, so
  // in version 10 everything behind it starts kDspClockStateSize earlier.
  dma_at -= kDspClockStateSize;

  // Version 7 with the 216-byte DMA block and the 40-byte timing block.
  const size_t timing_at = v10.size() - (kTail - kPpuPortBlockSize - kSnesBusTimingBlockSize);
  // The old DMA block is 208 channel bytes, 5 bytes taken from behind a 2-byte gap, and 3 zeros,
  // 216 in all. Copying then resumes after the full newer block and runs up to the timing block.
  std::vector<u8> v7(v10.begin(), v10.begin() + dma_at + 208);
  const u8* old_dma_tail = v10.data() + dma_at + 208 + 2;  // wait, busy
  v7.insert(v7.end(), old_dma_tail, old_dma_tail + 5);
  v7.insert(v7.end(), 3, 0);
  v7.insert(v7.end(), v10.begin() + dma_at + kDmaStateSize, v10.begin() + timing_at);
  u8 t40[40] = {};
  const u8* t96 = v10.data() + timing_at;
  // The first 26 bytes are the same in both timing blocks. The later fields move: auto_joypad goes
  // from 82 to 27, and the product from 88 to 32. Bytes 30, 31, 38 and 39 stay zero.
  memcpy(t40, t96, 26);
  t40[26] = t96[80];
  t40[27] = t96[82];
  memcpy(t40 + 28, t96 + 84, 2);
  memcpy(t40 + 32, t96 + 88, 6);
  v7.insert(v7.end(), t40, t40 + 40);
  // Work RAM, its port and the serial latches; no controller ports, no NMI flag.
  v7.insert(v7.end(), v10.begin() + timing_at + 96, v10.end() - 1 - sizeof(InputPorts));

  // Version 7 carries no NMI flag, so it is set here to show that the load clears it.
  other->nmi_flag = 1;
  snes_set_state_version(7);
  ASSERT_TRUE(load_state(other, v7));
  EXPECT_EQ(other->dot, snes->dot);
  EXPECT_EQ(other->line, snes->line);
  EXPECT_EQ(other->htime, 77);
  EXPECT_EQ(other->rdmpy, snes->rdmpy);
  EXPECT_EQ(other->rddiv, snes->rddiv);
  EXPECT_EQ(other->wrmpya, 0);  // not in the older block
  EXPECT_EQ(other->irq_count, 0);
  EXPECT_EQ(other->nmi_flag, 0);
  EXPECT_EQ(other->dma->channels[0].b_address, 0x18);
  EXPECT_EQ(other->wram_port, 0x1ABCDu);
  EXPECT_EQ(memcmp(other->wram, wram, kWramSize), 0);

  // Version 5: no timing block, no serial latches, no ports, no NMI flag.
  std::vector<u8> v5(v7.begin(), v7.end() - (40 + kWramSize + 4 + 7));
  v5.insert(v5.end(), v10.begin() + timing_at + 96, v10.begin() + timing_at + 96 + kWramSize + 4);
  snes_set_state_version(5);
  other->strobe = 1;
  ASSERT_TRUE(load_state(other, v5));
  EXPECT_EQ(other->strobe, 0);
  EXPECT_EQ(other->wram_port, 0x1ABCDu);
}

TEST_F(SnesState, DryRunLeavesTheRecordAlone) {
  stir(snes);
  std::vector<u8> image = save_state(snes);
  u8* t = image.data() + image.size() - kTail;
  // The timing block gets values the console does not hold, so a dry run that stored anything from
  // it would change the record. The handler must still walk the image to its end.
  memset(t, 0x11, 96);
  Snes before = *snes;
  StateHandler dry = state_skip_handler(image.data(), image.size());
  snes_handle_state(snes, &dry);
  EXPECT_FALSE(dry.error);
  EXPECT_EQ(dry.position, image.size());
  EXPECT_EQ(memcmp(&before, snes, sizeof before), 0);
}

// The owning thread may take the lock again, and the depth counts how often. One unlock out of two
// leaves depth 1 and the mutex still held, so the other thread must keep waiting.
TEST(EmulationLock, NestsPerThreadAndExcludesOtherThreads) {
  AudioWaitState* w = audio_wait_state();
  host_audio_lock();
  host_audio_lock();
  EXPECT_EQ(w->depth, 2);
  host_audio_unlock();
  EXPECT_EQ(w->depth, 1);
  // The audio callback takes the mutex directly; it must wait for us.
  std::atomic<bool> got{false};
  std::thread other([&] {
    SDL_LockMutex(host_audio_mutex());
    got = true;
    SDL_UnlockMutex(host_audio_mutex());
  });
  // Gives the thread time to reach the mutex. If it starts late, the check below still passes, so
  // a slow machine cannot make the test fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(got.load());
  // The last unlock has to come before the join, because the thread cannot finish while the mutex
  // is held here.
  host_audio_unlock();
  other.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(w->depth, 0);
}

}  // namespace
