// The S-DSP's frame against the sound CPU's cycles: where a register write
// lands, that running in bulk or a cycle at a time gives the same sound, and
// that a state taken within a frame goes on as the unbroken run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "apu_rig.h"
#include "base/state_io.h"

namespace {

// A sound program that plays voice 0, a looped square, on and off, and in
// a loop whose length drifts against the 32-cycle frame writes its volume
// and the echo volume every pass, so that writes fall at every cycle of the
// frame in turn. Every 64 passes voice 0 stops (soft reset, pitch 0) for 32,
// so that all voices rest, and is keyed on again.
void load_busy_program(ApuRig& rig) {
  u8* ram = rig.apu->ram;
  const u8 directory[4] = {0x00, 0x05, 0x00, 0x05};  // at $0400: start and loop $0500
  for (int i = 0; i < 4; i++) ram[0x0400 + i] = directory[i];
  const u8 square[9] = {0xB3, 0x77, 0x99, 0x77, 0x99, 0x77, 0x99, 0x77, 0x99};
  for (int i = 0; i < 9; i++) ram[0x0500 + i] = square[i];
  auto dsp = [](std::vector<u8>& code, u8 reg, u8 value) {
    code.insert(code.end(), {0x8F, reg, 0xF2, 0x8F, value, 0xF3});  // MOV $F2,#reg; MOV $F3,#value
  };
  std::vector<u8> code;
  dsp(code, 0x6C, 0x00);  // FLG: on, echo writes on
  dsp(code, 0x5C, 0xFE);  // KOFF every voice but 0: they rest
  dsp(code, 0x5D, 0x04);  // DIR $0400
  dsp(code, 0x6D, 0x60);  // ESA $6000
  dsp(code, 0x7D, 0x01);  // EDL 1
  dsp(code, 0x4D, 0x01);  // EON voice 0
  dsp(code, 0x0D, 0x40);  // EFB
  dsp(code, 0x7F, 0x60);  // FIR c7
  dsp(code, 0x0C, 0x7F);  // MVOLL
  dsp(code, 0x1C, 0x7F);  // MVOLR
  dsp(code, 0x07, 0x7F);  // GAIN direct $7F
  dsp(code, 0x01, 0x50);  // VOLR
  const u16 loop = static_cast<u16>(0x0200 + code.size());
  code.insert(code.end(), {0x3D, 0x7D});              // INC X; MOV A,X
  code.insert(code.end(), {0x8F, 0x00, 0xF2, 0xC4, 0xF3});  // VOLL := A
  code.insert(code.end(), {0x8F, 0x2C, 0xF2, 0xC4, 0xF3});  // EVOLL := A
  code.insert(code.end(), {0x28, 0x3F, 0x68, 0x20, 0xD0, 12});  // AND A,#$3F; CMP A,#$20; BNE
  dsp(code, 0x6C, 0x80);  // soft reset: voice 0 silent at once
  dsp(code, 0x03, 0x00);  // and standing still
  code.insert(code.end(), {0x68, 0x00, 0xD0, 18});  // CMP A,#0; BNE
  dsp(code, 0x6C, 0x00);
  dsp(code, 0x03, 0x08);  // PITCHH: half a sample a frame
  dsp(code, 0x4C, 0x01);  // KON
  code.insert(code.end(), {0x00, 0x5F, static_cast<u8>(loop), static_cast<u8>(loop >> 8)});  // NOP; JMP loop
  rig.program(0x0200, {});
  for (size_t i = 0; i < code.size(); i++) ram[0x0200 + i] = code[i];
  rig.apu->op_cycles_left = 0;
}

std::vector<i16> ring_of(const Dsp* dsp) {
  std::vector<i16> out;
  for (u32 i = 0; i < dsp->st.ring_write && i < kDspRingFrames; i++) {
    out.push_back(dsp->st.ring[i][0]);
    out.push_back(dsp->st.ring[i][1]);
  }
  return out;
}

TEST(DspClock, AWriteToTheDspLandsAtTheInstructionsLastCycle) {
  ApuRig rig;
  rig.program(0x0200, {0x8F, 0x0C, 0xF2, 0x8F, 0x7F, 0xF3, 0x2F, 0xFE});  // MVOLL := $7F; BRA *
  rig.apu->op_cycles_left = 0;
  const u32 start = rig.apu->cycle_counter;
  // Five cycles of MOV $F2,#imm, then the first cycle of MOV $F3,#imm, which
  // runs the whole instruction: the S-DSP is brought to its fifth cycle.
  for (int i = 0; i < 6; i++) apu_step(rig.apu);
  EXPECT_EQ(rig.dsp()->st.mvol_l, 0x7F);
  EXPECT_EQ(rig.dsp()->ck.clock, start + 5 + 4);
}

// The same cycles two ways: in uneven bulk runs (lengths stepping by
// run * mul % mod + 1, so that they end anywhere in a frame and in an
// instruction), and one cycle at a time with the S-DSP brought along.
void run_bulk_and_stepped(ApuRig& bulk, ApuRig& single, u64 cycles, u64 mul, u64 mod) {
  for (u64 done = 0, run = 1; done < cycles; done += run, run = run * mul % mod + 1) {
    apu_run_cycles(bulk.apu, run < cycles - done ? run : cycles - done);
  }
  for (u64 i = 0; i < cycles; i++) {
    dsp_run_to(single.dsp(), single.apu->cycle_counter);
    apu_step(single.apu);
  }
}

// Bulk runs, which the S-DSP follows in whole frames (skipping the voices
// while all rest), against a run in which it is brought along one cycle at
// a time.
TEST(DspClock, BulkRunsAndSingleCyclesMakeTheSameSound) {
  ApuRig bulk, single;
  load_busy_program(bulk);
  load_busy_program(single);
  constexpr u64 kCycles = 200000;
  run_bulk_and_stepped(bulk, single, kCycles, 7, 1013);
  const std::vector<i16> a = ring_of(bulk.dsp());
  ASSERT_GT(a.size(), 6000u);
  int loud = 0, silent = 0;
  for (i16 s : a) loud += s > 1000 || s < -1000, silent += s == 0;
  EXPECT_GT(loud, 1000) << "the square plays";
  EXPECT_GT(silent, 1000) << "and stops";
  EXPECT_EQ(a, ring_of(single.dsp()));
}

// From silence (every voice released at level 0, pitch 0), the voice is set
// up, `nops` NOPs pass, and KON for it is written; the pitch stays 0, so
// every voice rests until the key-on is polled.
void load_key_on_from_silence(ApuRig& rig, int nops, u8 voice = 0) {
  u8* ram = rig.apu->ram;
  const u8 directory[4] = {0x00, 0x05, 0x00, 0x05};
  for (int i = 0; i < 4; i++) ram[0x0400 + i] = directory[i];
  const u8 square[9] = {0xB3, 0x77, 0x99, 0x77, 0x99, 0x77, 0x99, 0x77, 0x99};
  for (int i = 0; i < 9; i++) ram[0x0500 + i] = square[i];
  std::vector<u8> code;
  auto dsp = [&code](u8 reg, u8 value) { code.insert(code.end(), {0x8F, reg, 0xF2, 0x8F, value, 0xF3}); };
  dsp(0x5C, 0xFF);                           // KOFF every voice
  code.insert(code.end(), {0x8D, 40, 0xFE, 0xFE});  // MOV Y,#40; DBNZ Y,*: two polls pass
  dsp(0x5C, 0x00);
  dsp(0x6C, 0x00);  // FLG: on
  dsp(0x5D, 0x04);  // DIR $0400
  dsp(0x0C, 0x7F);  // MVOLL
  dsp(0x1C, 0x7F);  // MVOLR
  const u8 v = static_cast<u8>(voice << 4);
  dsp(v | 0x00, 0x7F);  // VOLL
  dsp(v | 0x01, 0x7F);  // VOLR
  dsp(v | 0x07, 0x7F);  // GAIN direct $7F
  code.insert(code.end(), static_cast<size_t>(nops), 0x00);
  dsp(0x4C, static_cast<u8>(1 << voice));  // KON
  code.insert(code.end(), {0x2F, 0xFE});  // BRA *
  rig.program(0x0200, {});
  for (size_t i = 0; i < code.size(); i++) ram[0x0200 + i] = code[i];
  rig.apu->op_cycles_left = 0;
}

// The key-on written while every voice rests falls in either parity of the
// poll and anywhere in the frame; whole frames must not skip past it.
TEST(DspClock, KeyOnFromSilenceSoundsTheSameInBulkAsCycleByCycle) {
  for (int nops = 0; nops < 64; nops++) {
    SCOPED_TRACE(nops);
    ApuRig bulk, single;
    load_key_on_from_silence(bulk, nops);
    load_key_on_from_silence(single, nops);
    constexpr u64 kCycles = 2000;
    apu_run_cycles(bulk.apu, kCycles);
    for (u64 i = 0; i < kCycles; i++) {
      dsp_run_to(single.dsp(), single.apu->cycle_counter);
      apu_step(single.apu);
    }
    const std::vector<i16> a = ring_of(bulk.dsp());
    EXPECT_TRUE(std::any_of(a.begin(), a.end(), [](i16 v) { return v != 0; })) << "the voice sounds";
    EXPECT_EQ(a, ring_of(single.dsp()));
  }
}

// A key-on the poll has latched for a voice whose step comes in the next
// frame (voice 7's, at cycle 19), with its pending bit already gone (as in
// a state image that holds only the latch): the frame that starts then must
// run its voices, or the key-on is lost when the next poll reads nothing.
TEST(DspClock, AKeyOnOnlyLatchedSoundsTheSameInBulkAsCycleByCycle) {
  constexpr u8 kVoice = 7;
  const auto to_latched_frame_start = [](ApuRig& rig) {
    load_key_on_from_silence(rig, 0, kVoice);
    for (int i = 0; i < 20000; i++) {
      dsp_run_to(rig.dsp(), rig.apu->cycle_counter);
      const DspClock& ck = rig.dsp()->ck;
      if ((ck.kon >> kVoice & 1) && dsp_frame_cycle(ck.clock) == 0) break;
      apu_step(rig.apu);
    }
    DspVoice& v = rig.dsp()->st.voices[kVoice];
    ASSERT_TRUE(rig.dsp()->ck.kon >> kVoice & 1) << "the poll latched the key-on";
    ASSERT_EQ(v.kon_delay, 0) << "and the voice has not taken it yet";
    v.key_on = 0;
  };
  ApuRig bulk, single;
  to_latched_frame_start(bulk);
  to_latched_frame_start(single);
  if (HasFatalFailure()) return;
  const u32 written = bulk.dsp()->st.ring_write;
  ASSERT_EQ(single.dsp()->st.ring_write, written);
  constexpr u64 kCycles = 2000;
  apu_run_cycles(bulk.apu, kCycles);
  for (u64 i = 0; i < kCycles; i++) {
    dsp_run_to(single.dsp(), single.apu->cycle_counter);
    apu_step(single.apu);
  }
  const std::vector<i16> a = ring_of(bulk.dsp());
  const std::vector<i16> after(a.begin() + 2 * written, a.end());
  EXPECT_TRUE(std::any_of(after.begin(), after.end(), [](i16 v) { return v != 0; })) << "the voice sounds";
  EXPECT_EQ(a, ring_of(single.dsp()));
}

// Voices 1 and 7 play, the others rest beside them: voice 0 (whose frame
// straddles the frame's end) modulates voice 1, voice 1 modulates the resting
// voice 2, and every voice feeds the echo. Voice 7 is released and stopped
// (pitch 0) in turns, so that it comes to rest and is keyed on again.
void load_resting_neighbours(ApuRig& rig) {
  u8* ram = rig.apu->ram;
  const u8 directory[4] = {0x00, 0x05, 0x00, 0x05};
  for (int i = 0; i < 4; i++) ram[0x0400 + i] = directory[i];
  const u8 square[9] = {0xB3, 0x77, 0x99, 0x77, 0x99, 0x77, 0x99, 0x77, 0x99};
  for (int i = 0; i < 9; i++) ram[0x0500 + i] = square[i];
  std::vector<u8> code;
  auto dsp = [&code](u8 reg, u8 value) { code.insert(code.end(), {0x8F, reg, 0xF2, 0x8F, value, 0xF3}); };
  // MOV X,#8; MOV Y,#0; DBNZ Y,*; DEC X; BNE: 8 x 256 passes, past a release.
  auto wait = [&code] { code.insert(code.end(), {0xCD, 0x08, 0x8D, 0x00, 0xFE, 0xFE, 0x1D, 0xD0, 0xF9}); };
  dsp(0x6C, 0x00);  // FLG: on, echo writes on
  dsp(0x5D, 0x04);  // DIR $0400
  dsp(0x0C, 0x7F);  // MVOLL
  dsp(0x1C, 0x7F);  // MVOLR
  dsp(0x4D, 0xFF);  // EON every voice
  dsp(0x6D, 0x60);  // ESA $6000
  dsp(0x7D, 0x01);  // EDL 1
  dsp(0x0D, 0x40);  // EFB
  dsp(0x7F, 0x60);  // FIR c7
  dsp(0x2D, 0x06);  // PMON voices 1 and 2
  dsp(0x10, 0x7F);  // voice 1: VOLL, VOLR, GAIN direct $7F, PITCHH
  dsp(0x11, 0x7F);
  dsp(0x17, 0x7F);
  dsp(0x13, 0x08);
  dsp(0x70, 0x40);  // voice 7 likewise
  dsp(0x71, 0x60);
  dsp(0x77, 0x7F);
  dsp(0x4C, 0x02);  // KON voice 1
  const u16 loop = static_cast<u16>(0x0200 + code.size());
  dsp(0x5C, 0x00);
  dsp(0x73, 0x04);
  dsp(0x4C, 0x80);  // KON voice 7
  wait();
  dsp(0x5C, 0x80);  // KOFF voice 7
  dsp(0x73, 0x00);  // and stopped
  wait();
  wait();
  code.insert(code.end(), {0x5F, static_cast<u8>(loop), static_cast<u8>(loop >> 8)});  // JMP loop
  rig.program(0x0200, {});
  for (size_t i = 0; i < code.size(); i++) ram[0x0200 + i] = code[i];
  rig.apu->op_cycles_left = 0;
}

// Whole frames leave the resting voices' steps out; a cycle at a time runs
// every step. The sound and the whole S-DSP (registers, voices, latches) end
// the same.
TEST(DspClock, RestingVoicesBesidePlayingOnesEndAsIfStepped) {
  ApuRig bulk, single;
  load_resting_neighbours(bulk);
  load_resting_neighbours(single);
  constexpr u64 kCycles = 120000;
  run_bulk_and_stepped(bulk, single, kCycles, 5, 2039);
  // Both S-DSPs brought to where the sound CPUs stand.
  dsp_run_to(bulk.dsp(), bulk.apu->cycle_counter);
  dsp_run_to(single.dsp(), single.apu->cycle_counter);
  const std::vector<i16> a = ring_of(bulk.dsp());
  ASSERT_GT(a.size(), 3000u);
  EXPECT_TRUE(std::any_of(a.begin(), a.end(), [](i16 v) { return v > 1000 || v < -1000; })) << "they play";
  EXPECT_EQ(a, ring_of(single.dsp()));
  EXPECT_EQ(bulk.dsp()->ck.clock, single.dsp()->ck.clock);
  EXPECT_EQ(std::memcmp(&bulk.dsp()->st, &single.dsp()->st, sizeof(DspState)), 0);
  EXPECT_EQ(std::memcmp(&bulk.dsp()->ck, &single.dsp()->ck, sizeof(DspClock)), 0);
}

TEST(DspClock, AStateTakenWithinAFrameGoesOnAsTheUnbrokenRun) {
  for (const u64 at : {40001u, 40017u, 40030u}) {
    SCOPED_TRACE(at);
    ApuRig rig, resumed;
    load_busy_program(rig);
    load_busy_program(resumed);
    apu_run_cycles(rig.apu, at);
    StateHandler measure = state_mem_handler(nullptr, 0, true);
    apu_handle_state(rig.apu, &measure);
    std::vector<u8> image(measure.position);
    StateHandler save = state_mem_handler(image.data(), image.size(), true);
    apu_handle_state(rig.apu, &save);
    apu_run_cycles(rig.apu, 30000);

    apu_run_cycles(resumed.apu, 5000);  // somewhere else entirely
    StateHandler load = state_mem_handler(image.data(), image.size(), false);
    apu_handle_state(resumed.apu, &load);
    ASSERT_FALSE(load.error);
    apu_run_cycles(resumed.apu, 30000);
    EXPECT_EQ(ring_of(resumed.dsp()), ring_of(rig.dsp()));
  }
}

}  // namespace
