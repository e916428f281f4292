// S-DSP: voices, envelopes, echo, read-back registers, the output ring and
// the state block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "apu_rig.h"
#include "console/audio_shadow.h"
#include "console/audio_stats.h"
#include "base/state_io.h"

namespace {

// One S-DSP over its own 64 KiB, so that AddressSanitizer sees any access
// beyond audio RAM.
struct DspRig {
  std::unique_ptr<u8[]> ram{new u8[kApuRamSize]()};
  Dsp* dsp = dsp_new(ram.get());

  DspRig() { dsp_reset(dsp); }
  ~DspRig() {
    dsp_solo_free(dsp);
    std::free(dsp);
  }
  DspRig(const DspRig&) = delete;
  DspRig& operator=(const DspRig&) = delete;

  void w(u8 reg, u8 value) { dsp_write(dsp, reg, value); }
  void frames(int n) {
    for (int i = 0; i < n; i++) dsp_cycle(dsp);
  }
  i16 left(u32 index) const { return dsp->st.ring[index & kDspRingMask][0]; }
};

// Voice 0 loops one BRR block: eight samples of +7 and eight of -8 at shift
// 12, filter 0, end+loop flags. Pitch $1000 moves one sample per frame.
// ADSR: attack rate 15 (+1024 a frame), decay rate 0 (period 64), sustain
// level 7 (boundary 2048), sustain rate 0 (never). Volumes 64 (x1), master
// 127, echo volume 64, EFB 0, FIR c7 = 64 (x1, the newest sample), others 0,
// EDL 0 (the same four bytes every frame, so the echo is one frame late).
void setup_square_wave(DspRig& r) {
  u8* ram = r.ram.get();
  ram[0x0200] = 0x00;  // directory entry 0: start $0300, loop $0300
  ram[0x0201] = 0x03;
  ram[0x0202] = 0x00;
  ram[0x0203] = 0x03;
  const u8 block[9] = {0xC3, 0x77, 0x77, 0x77, 0x77, 0x88, 0x88, 0x88, 0x88};
  std::memcpy(ram + 0x0300, block, sizeof(block));
  r.w(0x5D, 0x02);  // DIR
  r.w(0x00, 64);    // VOLL
  r.w(0x01, 64);    // VOLR
  r.w(0x02, 0x00);  // PITCHL
  r.w(0x03, 0x10);  // PITCHH
  r.w(0x04, 0x00);  // SRCN
  r.w(0x05, 0x8F);  // ADSR1
  r.w(0x06, 0xE0);  // ADSR2
  r.w(0x0C, 127);   // MVOLL
  r.w(0x1C, 127);   // MVOLR
  r.w(0x2C, 64);    // EVOLL
  r.w(0x3C, 64);    // EVOLR
  r.w(0x0D, 0);     // EFB
  r.w(0x4D, 0x01);  // EON
  r.w(0x6D, 0x80);  // ESA = $8000
  r.w(0x7D, 0x00);  // EDL
  r.w(0x7F, 64);    // FIR c7
  r.w(0x6C, 0x00);  // FLG: no reset, no mute, echo writes on
  r.w(0x7C, 0x00);  // ENDX cleared
  r.w(0x4C, 0x01);  // KON voice 0
}

TEST(DspVoice, LoopingSquareWaveWithAdsrAndEcho) {
  DspRig r;
  setup_square_wave(r);
  // Output n is the n-th frame: the first is the one the reset finds under
  // way, so voice 0's third step (its output, key-on and envelope) in frame
  // n makes output n + 2. Frame 0 polls the key-on and voice 0 takes it
  // (output 2, still 0: it had nothing to play); frames 1-5 give 0 while the
  // block is decoded (frame 2) and the envelope starts (frame 5: 1024);
  // frame 6 plays the block's first sample (i = 3) at 1024 and reaches 2047
  // and decay. The counter moves after each output: i = frame - 3 until it
  // overflows at frame 18.
  r.frames(9);
  for (u32 i = 0; i < 8; i++) EXPECT_EQ(r.left(i), 0) << "output " << i;
  // Output 8 (frame 6), i = 3: taps b3-b6 are all +7 << 12 >> 1 = 14336;
  // G[255] = 370, G[511] = 1305, G[256] = 374, G[0] = 0:
  //   14336*370>>10 + 14336*1305>>10 + 14336*374>>10 = 5180 + 18270 + 5236 = 28686
  //   sample = 28686 >> 1 = 14343; output = 14343*1024 >> 11 = 7171
  //   master: 7171*127 >> 7 = 7114; no echo yet
  EXPECT_EQ(r.left(8), 7114);
  EXPECT_EQ(dsp_read(r.dsp, 0x08), 2047 >> 4);   // ENVX
  EXPECT_EQ(dsp_read(r.dsp, 0x09), 14335 >> 7);  // OUTX of frame 7, i = 4 at 2047
  EXPECT_EQ(dsp_read(r.dsp, 0x7C), 0x00);        // no block end yet

  r.frames(9);
  // Output 10 (frame 8), i = 5: the same taps at 2047:
  //   output = 14343*2047 >> 11 = 14335; master: 14335*127 = 1820545, >> 7 = 14223
  //   echo: frame 7's output written with bit 0 cleared = 14334; read back
  //   14334 >> 1 = 7167, FIR 7167 & ~1 = 7166, 64*7166 >> 7 = 3583
  //   left = 14223 + 3583 = 17806
  EXPECT_EQ(r.left(10), 17806);
  EXPECT_EQ(r.dsp->st.ring[10][1], 17806);
  // Output 17 (frame 15), i = 12: taps are -8 << 12 >> 1 = -16384:
  //   -5920 - 20880 - 5984 = -32784, kept to 16 bits = 32752 (the hardware's wrap)
  //   sample = 16376; output = 16376*2047 >> 11 = 16368; master 16368*127 >> 7 = 16240
  //   echo: 16368 >> 1 = 8184, 64*8184 >> 7 = 4092; left = 20332
  EXPECT_EQ(r.left(17), 20332);

  r.frames(9);
  // The block ended with the loop flag at frame 18: ENDX bit 0, and output
  // 25 (frame 23, i = 5 of the second pass) is output 10 again.
  EXPECT_EQ(dsp_read(r.dsp, 0x7C), 0x01);
  EXPECT_EQ(r.left(25), 17806);

  r.frames(74 - 27);
  // Frame 70 ran the first decay step (the 64th frame in decay) after its
  // output: 2047 - ((2046 >> 8) + 1) = 2039 < 2048, so sustain (rate 0)
  // holds it. Output 73 has frame 71's output (i = 4 of the fifth pass) and,
  // in the echo, frame 70's (i = 3):
  //   output = 14343*2039 >> 11 = 14279; master 14279*127 >> 7 = 14167
  //   echo: 14335 as in output 10, 3583; left = 17750
  EXPECT_EQ(r.left(73), 17750);
  r.frames(1);
  //   echo now at 2039: 14278 >> 1 = 7139, & ~1 = 7138, 64*7138 >> 7 = 3569; left = 17736
  EXPECT_EQ(r.left(74), 17736);
  EXPECT_EQ(r.dsp->st.voices[0].env_state, kEnvSustain);
  EXPECT_EQ(dsp_read(r.dsp, 0x08), 2039 >> 4);
}

// A key-on starts the voice over wherever its pitch counter stood: the
// sample that takes it and the five after it are silent, then the block
// plays from its first sample at the envelope's first step, the same every
// time.
TEST(DspVoice, KeyOnRestartsTheVoiceWhereverItsCounterStood) {
  std::vector<i16> first;
  for (const u16 counter : {0x0000, 0x7123, 0xFFF0}) {
    DspRig r;
    setup_square_wave(r);
    r.w(0x4D, 0x00);  // no echo
    r.frames(1);      // the frame the reset found: no key-on poll
    r.dsp->st.voices[0].counter = counter;
    r.frames(40);
    std::vector<i16> out;
    for (u32 i = 1; i <= 40; i++) out.push_back(r.left(i));
    // Output 2 takes the key-on, 3-7 are the silent five.
    for (int i = 0; i < 7; i++) EXPECT_EQ(out[i], 0) << "output " << i + 1 << ", counter " << counter;
    EXPECT_EQ(out[7], (7171 * 127) >> 7) << "the first sample at half attack, counter " << counter;
    if (first.empty()) {
      first = out;
    } else {
      EXPECT_EQ(out, first) << "counter " << counter;
    }
  }
}

// The shadow mixer beside the hardware on the square: its half-amplitude
// float mix calibrates to a gain near 2, then tracks and takes over, and
// from then on the ring holds the float mix, truncated and clamped.
TEST(DspVoice, ShadowMixerTakesOverOnTheSquare) {
  DspRig r;
  setenv("VANTOR_AUDIO_SHADOW", "1", 1);
  testing::internal::CaptureStderr();
  AudioShadow* shadow = audio_shadow_new();
  testing::internal::GetCapturedStderr();
  unsetenv("VANTOR_AUDIO_SHADOW");
  ASSERT_NE(shadow, nullptr);
  r.dsp->shadow = shadow;
  setup_square_wave(r);
  r.w(0x2C, 0);  // no echo in the output
  r.w(0x3C, 0);
  const u32 window = kShadowWindowPoints * kShadowFramesPerPoint;
  for (u32 i = 0; i < 6 * window && !shadow->armed; i++) {
    dsp_cycle(r.dsp);
    dsp_consume_samples(r.dsp, dsp_samples_available(r.dsp));
  }
  ASSERT_TRUE(shadow->armed);
  EXPECT_TRUE(shadow->calibrated);
  EXPECT_NEAR(shadow->gain, 2.0f, 0.3f);
  EXPECT_EQ(shadow->degrade_count, 0u);
  int differing = 0;
  for (int i = 0; i < 2000; i++) {
    // The mix is made where the frame goes out, before voice 0 (whose frame
    // starts earliest) moves on to the next.
    const u32 written = r.dsp->st.ring_write;
    while (r.dsp->st.ring_write == written) dsp_run_to(r.dsp, r.dsp->ck.clock + 1);
    f32 l = 0, rr = 0;
    audio_shadow_mix_voices(shadow, r.dsp, &l, &rr);
    const i32 want_l = l >= 32767 ? 32767 : l <= -32768 ? -32768 : static_cast<i32>(l);
    const i32 want_r = rr >= 32767 ? 32767 : rr <= -32768 ? -32768 : static_cast<i32>(rr);
    const i16* slot = r.dsp->st.ring[(r.dsp->st.ring_write - 1) & kDspRingMask];
    ASSERT_EQ(slot[0], want_l) << "frame " << i;
    ASSERT_EQ(slot[1], want_r) << "frame " << i;
    differing += slot[0] != static_cast<i16>(r.dsp->st.voices[0].output * 127 >> 7);
    dsp_consume_samples(r.dsp, dsp_samples_available(r.dsp));
    dsp_cycle(r.dsp);
  }
  EXPECT_GT(differing, 0) << "the float mix, not the hardware's";
  r.dsp->shadow = nullptr;
  std::free(shadow);
}

TEST(DspVoice, SustainDecayStopsAtZero) {
  DspRig r;
  setup_square_wave(r);
  r.w(0x06, 0x1F);  // sustain level 0 (boundary 256), sustain rate 31 (every frame)
  r.w(0x05, 0xFF);  // decay rate 7 (period 2)
  r.w(0x4D, 0x00);  // no echo
  r.frames(4000);
  EXPECT_EQ(r.dsp->st.voices[0].envelope, 0);
  for (u32 i = 3000; i < 4000; i++) ASSERT_EQ(r.left(i), 0) << "frame " << i;
  EXPECT_EQ(dsp_read(r.dsp, 0x08), 0);
}

TEST(DspVoice, KeyOnWaitsForAnEvenFrameAndKeyOffWins) {
  DspRig r;
  r.w(0x6C, 0x00);
  r.w(0x4C, 0x05);
  r.w(0x4C, 0x00);  // a clear write does not cancel the pending key-on
  EXPECT_EQ(dsp_read(r.dsp, 0x4C), 0);
  EXPECT_EQ(r.dsp->st.voices[0].key_on, 1);
  EXPECT_EQ(r.dsp->st.voices[2].key_on, 1);
  r.w(0x5C, 0x04);  // KOFF voice 2
  r.frames(1);  // the frame the reset found polls nothing
  EXPECT_EQ(r.dsp->st.voices[0].kon_delay, 0);
  r.frames(1);  // the poll: voice 0's step comes after it, voice 2's before
  EXPECT_GT(r.dsp->st.voices[0].kon_delay, 0);
  EXPECT_EQ(r.dsp->st.voices[0].env_state, kEnvAttack);
  r.frames(1);  // voice 2 meets its key-off beside the key-on: the key-off wins
  EXPECT_EQ(r.dsp->st.voices[2].kon_delay, 0);
  EXPECT_EQ(r.dsp->st.voices[2].env_state, kEnvRelease);
  EXPECT_EQ(r.dsp->st.voices[0].key_on, 1);  // pending until the next poll
  r.frames(1);
  EXPECT_EQ(r.dsp->st.voices[0].key_on, 0);
  EXPECT_EQ(r.dsp->st.voices[2].key_on, 0);
}

TEST(DspVoice, ResetLeavesTheOutputMutedUntilFlgIsWritten) {
  DspRig r;
  EXPECT_EQ(dsp_read(r.dsp, 0x6C), 0);
  EXPECT_EQ(dsp_read(r.dsp, 0x7C), 0xFF);
  setup_square_wave(r);
  r.w(0x6C, 0xC0);  // soft reset and mute again
  r.frames(40);
  for (u32 i = 0; i < 40; i++) ASSERT_EQ(r.left(i), 0);
  EXPECT_EQ(r.dsp->st.voices[0].env_state, kEnvRelease);
}

// The register writes of a sound program that never writes ADSR1 and relies
// on its cleared value selecting GAIN: voice 1 at direct gain $7F, pitch
// modulated by voice 0 (a quiet square keyed later), echo on voice 1.
TEST(DspVoice, GainSelectedByTheClearedAdsr1PlaysAfterReset) {
  DspRig r;
  u8* ram = r.ram.get();
  const u8 directory[8] = {0x00, 0x05, 0x00, 0x05, 0x09, 0x05, 0x09, 0x05};
  std::memcpy(ram + 0x0400, directory, sizeof(directory));
  const u8 square[9] = {0xC3, 0x77, 0x99, 0x77, 0x99, 0x77, 0x99, 0x77, 0x99};
  const u8 ramp[9] = {0xC3, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  std::memcpy(ram + 0x0500, square, sizeof(square));
  std::memcpy(ram + 0x0509, ramp, sizeof(ramp));
  const u8 writes[][2] = {
      {0x6C, 0x20}, {0x4C, 0x00}, {0x5C, 0xFF}, {0x2D, 0x00}, {0x3D, 0x00}, {0x4D, 0x00}, {0x2C, 0x00},
      {0x3C, 0x00}, {0x5D, 0x04}, {0x5C, 0x00}, {0x0C, 0x7F}, {0x1C, 0x7F}, {0x6D, 0x88}, {0x7D, 0x0F},
      {0x4D, 0x02}, {0x6C, 0x00}, {0x0D, 0x64}, {0x0F, 0x7F}, {0x1F, 0x00}, {0x2F, 0x00}, {0x3F, 0x00},
      {0x4F, 0x00}, {0x5F, 0x00}, {0x6F, 0x00}, {0x7F, 0x00}, {0x2C, 0x19}, {0x3C, 0x19}, {0x04, 0x00},
      {0x14, 0x01}, {0x2D, 0x02}, {0x00, 0x00}, {0x01, 0x00}, {0x07, 0x02}, {0x10, 0x7F}, {0x11, 0x7F},
      {0x17, 0x7F}, {0x02, 0x03}, {0x03, 0x00}, {0x12, 0xBB}, {0x13, 0x08}, {0x4C, 0x02},
  };
  for (const auto& w : writes) r.w(w[0], w[1]);
  r.frames(4000);
  const DspVoice& v1 = r.dsp->st.voices[1];
  EXPECT_EQ(v1.env_state, kEnvAttack);
  EXPECT_EQ(v1.envelope, 0x7F * 16);
  int peak = 0;
  for (u32 i = 2000; i < 4000; i++) peak = std::max(peak, std::abs(int{r.left(i)}));
  EXPECT_GT(peak, 16000);

  // Voice 0 keyed: it stays out of the mix (volume 0) but bends voice 1's
  // pitch by its output, a few percent either way.
  r.w(0x4C, 0x01);
  int slower = 0, faster = 0;
  for (int i = 0; i < 40000; i++) {
    const u16 before = r.dsp->st.voices[1].counter;
    r.frames(1);
    const u16 step = static_cast<u16>(r.dsp->st.voices[1].counter - before);
    ASSERT_GT(step, 0x8BB * 95 / 100);
    ASSERT_LT(step, 0x8BB * 105 / 100);
    slower += step < 0x8BB;
    faster += step > 0x8BB;
  }
  EXPECT_GT(slower, 1000);
  EXPECT_GT(faster, 1000);
  EXPECT_EQ(r.dsp->st.voices[0].envelope, 2 * 16);
}

TEST(DspBrr, ShiftsAboveTwelveGiveZeroOrMinus2048) {
  DspRig r;
  u8* ram = r.ram.get();
  ram[0x0300] = 0xD0;  // shift 13, filter 0
  for (int i = 0; i < 8; i++) ram[0x0301 + i] = static_cast<u8>(i % 2 ? 0x7F : 0x08);
  r.dsp->st.voices[0].brr_addr = 0x0300;
  r.dsp->st.voices[0].pitch = 0x3FFF;
  r.dsp->st.voices[0].counter = 0xFFFF;
  r.frames(1);
  const i16* b = r.dsp->st.voices[0].buf;
  EXPECT_EQ(b[3], 0);      // nibble 0
  EXPECT_EQ(b[4], -2048);  // nibble 8
  EXPECT_EQ(b[5], 0);      // nibble 7
  EXPECT_EQ(b[6], -2048);  // nibble 15 (-1)
}

// One block per filter and shift, decoded from the two previous samples.
// Outputs worked out from the published formulas: s = (n << shift) >> 1,
// plus filter 1: o1 + (-o1 >> 4); filter 2: 2 o1 + (-3 o1 >> 5) - o2 +
// (o2 >> 4); filter 3: 2 o1 + (-13 o1 >> 6) - o2 + (3 o2 >> 4); clamped to
// 16 bits, then kept to 15 bits with the sign of bit 14.
TEST(DspBrr, FiltersOneToThreeFromThePreviousSamples) {
  struct Case {
    const char* name;
    u8 header;
    u8 data[8];
    i16 o1, o2;
    i16 want[16];
  };
  const Case cases[] = {
      {"filter 1, shift 8, rising from 100", 0x84, {0x12, 0x34, 0x56, 0x70, 0x00, 0x00, 0x00, 0x00}, 100, 0,
       {221, 463, 818, 1278, 1838, 2491, 3231, 3029, 2839, 2661, 2494, 2338, 2191, 2054, 1925, 1804}},
      {"filter 1, shift 4, negative", 0x44, {0x9A, 0xBC, 0xDE, 0xF8, 0x88, 0x11, 0x22, 0x33}, -1000, -900,
       {-994, -980, -959, -932, -898, -858, -813, -827, -840, -852, -791, -734, -673, -615, -553, -495}},
      {"filter 2, shift 6", 0x68, {0x7F, 0x80, 0x19, 0xE2, 0x3C, 0x4D, 0x5B, 0x6A}, 1234, 987,
       {1650, 1956, 1925, 1835, 1724, 1341, 875, 473, 176, -237, -489, -807, -921, -1160, -1157, -1311}},
      {"filter 3, shift 10, through the 15-bit wrap", 0xAC, {0x13, 0x57, 0x9B, 0xDF, 0xEC, 0xA8, 0x64, 0x20}, -3000,
       2500,
       {-6911, -8446, -7002, -2136, -1734, -3941, -7210, -10266, -13613, 14600, -1, -15961, 7160, -4887, -13576,
        12343}},
      {"filter 2, shift 12, clamped then wrapped", 0xC8, {0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77}, 16000,
       15000,
       {-1995, -4467, 7690, -1, 7124, -4852, -1593, 15847, -1, -523, 13339, -1, 1828, -14948, -15873, -1909}},
  };
  for (const Case& c : cases) {
    DspRig r;
    r.ram[0x0300] = c.header;
    std::memcpy(r.ram.get() + 0x0301, c.data, 8);
    DspVoice& v = r.dsp->st.voices[0];
    v.brr_addr = 0x0300;
    v.old1 = c.o1;
    v.old2 = c.o2;
    v.pitch = 0x3FFF;
    v.counter = 0xFFFF;
    r.frames(1);
    for (int j = 0; j < 16; j++) EXPECT_EQ(v.buf[3 + j], c.want[j]) << c.name << ", sample " << j;
    EXPECT_EQ(v.old1, c.want[15]) << c.name;
    EXPECT_EQ(v.old2, c.want[14]) << c.name;
  }
}

// Pitch modulation: voice 1's step is its pitch scaled by voice 0's output
// of the same frame, ((out >> 4) + 1024) x pitch >> 10, at most $3FFF.
// Voice 0 plays its noise value at direct gain $7F (envelope 2032), so its
// output is noise x 2032 >> 11.
TEST(DspPitchMod, StepFollowsThePreviousVoicesOutput) {
  struct Case {
    const char* name;
    i16 noise;
    u16 pitch;
    u8 pmon;
    u16 step;
  };
  const Case cases[] = {
      {"positive source: 8128 >> 4 = 508", 8192, 0x1000, 0x02, (1532 * 0x1000) >> 10},
      {"negative source: -8128 >> 4 = -508", -8192, 0x1000, 0x02, (516 * 0x1000) >> 10},
      {"full positive scale: 16255 >> 4 = 1015", 16383, 0x1000, 0x02, (2039 * 0x1000) >> 10},
      {"full negative scale: -16256 >> 4 = -1016", -16384, 0x1000, 0x02, (8 * 0x1000) >> 10},
      {"modulated step limited to $3FFF", 8192, 0x3000, 0x02, 0x3FFF},
      {"a silent source leaves the pitch", 0, 0x0ABC, 0x02, 0x0ABC},
      {"without PMON the pitch stands", 8192, 0x1000, 0x00, 0x1000},
  };
  for (const Case& c : cases) {
    DspRig r;
    r.w(0x6C, 0x00);
    r.w(0x3D, 0x01);  // voice 0 plays noise
    r.w(0x07, 0x7F);  // direct gain $7F
    r.dsp->st.voices[0].env_state = kEnvSustain;
    r.dsp->st.noise = c.noise;
    r.w(0x12, static_cast<u8>(c.pitch));
    r.w(0x13, static_cast<u8>(c.pitch >> 8));
    r.w(0x2D, c.pmon | 0x01);  // bit 0 never modulates voice 0
    // Voice 0's envelope reaches $7F after its first output; voice 1, whose
    // frame starts after voice 0's, steps once by its bare pitch, then by
    // the modulated step.
    r.frames(2);
    EXPECT_EQ(r.dsp->st.voices[0].output, (c.noise * 2032) >> 11) << c.name;
    EXPECT_EQ(r.dsp->st.voices[1].counter, c.pitch) << c.name;
    r.frames(1);
    EXPECT_EQ(r.dsp->st.voices[0].counter, 0) << c.name;  // voice 0's own pitch is 0
    EXPECT_EQ(r.dsp->st.voices[1].counter, c.pitch + c.step) << c.name;
  }
}

// The square wave on voice 0 and a second wave on voice 1 (pitch $0C00, its
// own volumes), both with echo.
void setup_two_voices(DspRig& r) {
  setup_square_wave(r);
  u8* ram = r.ram.get();
  ram[0x0204] = 0x00;  // directory entry 1: start $0400, loop $0400
  ram[0x0205] = 0x04;
  ram[0x0206] = 0x00;
  ram[0x0207] = 0x04;
  const u8 block[9] = {0xB3, 0x12, 0x34, 0x56, 0x70, 0xFE, 0xDC, 0xBA, 0x98};
  std::memcpy(ram + 0x0400, block, sizeof(block));
  r.w(0x10, 40);
  r.w(0x11, static_cast<u8>(-30));
  r.w(0x12, 0x00);
  r.w(0x13, 0x0C);
  r.w(0x14, 0x01);
  r.w(0x15, 0x8F);
  r.w(0x16, 0xE0);
  r.w(0x4D, 0x03);  // EON
  r.w(0x4C, 0x02);  // KON voice 1 as well
}

std::vector<i16> ring_of(const DspRig& r) {
  const i16* first = &r.dsp->st.ring[0][0];
  return std::vector<i16>(first, first + 2 * dsp_ring_write_pos(r.dsp));
}

TEST(DspSolo, TheRingHoldsTheSelectedVoiceAloneOrTheFullMixWhenDisabled) {
  constexpr int kFrames = 300;
  DspRig full, alone;
  setup_two_voices(full);
  setup_two_voices(alone);
  alone.w(0x10, 0);  // voice 1 silent
  alone.w(0x11, 0);
  full.frames(kFrames);
  alone.frames(kFrames);
  ASSERT_NE(ring_of(full), ring_of(alone)) << "voice 1 must be heard in the full mix";

  for (const bool disabled : {false, true}) {
    SCOPED_TRACE(disabled ? "disabled" : "voice 0 selected");
    DspRig solo;
    ASSERT_NE(dsp_solo_new(solo.dsp, 0x01), nullptr);
    solo.dsp->solo->disabled = disabled ? 1 : 0;
    setup_two_voices(solo);
    // Odd stretches, so that the copy and the S-DSP stop within frames.
    const u32 end = full.dsp->ck.clock;
    while (solo.dsp->ck.clock != end) dsp_run_to(solo.dsp, std::min(solo.dsp->ck.clock + 7, end));
    EXPECT_EQ(ring_of(solo), disabled ? ring_of(full) : ring_of(alone));
    // The copy's echo stays in its own memory.
    EXPECT_EQ(std::memcmp(solo.ram.get(), full.ram.get(), kApuRamSize), 0);
  }
}

TEST(DspSolo, SelectingAndFreeingTheCopyChangeWhatTheRingTakes) {
  DspRig full, alone, solo;
  setup_two_voices(full);
  setup_two_voices(alone);
  alone.w(0x10, 0);
  alone.w(0x11, 0);
  ASSERT_NE(dsp_solo_new(solo.dsp, 0x00), nullptr);  // no voice heard
  setup_two_voices(solo);
  auto frames = [&](int n) {
    for (DspRig* r : {&full, &alone, &solo}) r->frames(n);
  };
  // The last 40 frames of two rings agree.
  auto last_agree = [](const DspRig& a, const DspRig& b) {
    const std::vector<i16> x = ring_of(a), y = ring_of(b);
    return std::equal(x.end() - 80, x.end(), y.end() - 80);
  };
  frames(100);
  EXPECT_EQ(ring_of(solo), std::vector<i16>(200, 0));
  // A frame later the echo of what the copy heard before has passed.
  dsp_solo_select(solo.dsp, 0x01);
  frames(50);
  EXPECT_TRUE(last_agree(solo, alone));
  EXPECT_FALSE(last_agree(solo, full));
  dsp_solo_free(solo.dsp);
  EXPECT_EQ(solo.dsp->solo, nullptr);
  frames(50);
  EXPECT_TRUE(last_agree(solo, full));
}

TEST(DspEcho, ZeroDelayReadsAndWritesTheSameFourBytes) {
  DspRig r;
  r.w(0x6C, 0x00);
  r.w(0x6D, 0x40);
  r.w(0x7D, 0x00);
  EXPECT_EQ(r.dsp->st.echo_length, 1);
  // A stored echo sample of 1001 fed back through c7 = 64 and EFB = 127:
  //   frame 0: 1001 >> 1 = 500, FIR 500, input 500*127 >> 7 = 496
  //   frame 1: 248, input 248*127 >> 7 = 246
  //   frame 2: 123, FIR 122 (bit 0 cleared), input 122*127 >> 7 = 121, stored as 120
  r.ram[0x4000] = 0xE9;
  r.ram[0x4001] = 0x03;
  r.w(0x7F, 64);
  r.w(0x0D, 127);
  r.frames(4);  // the frame the reset found still reads at ESA 0
  EXPECT_EQ(r.dsp->st.echo_pos, 0);
  EXPECT_EQ(r.ram[0x4000], 120);
  EXPECT_EQ(r.ram[0x4001], 0);
  for (int i = 4; i < 8; i++) EXPECT_EQ(r.ram[0x4000 + i], 0);
}

// With only the first coefficient set (the usual no-filter setting) the
// filter passes the oldest of its eight samples: a stored echo sample is
// heard from the eighth frame that reads it.
TEST(DspEcho, TheFirstTapAloneGivesTheOldestSample) {
  DspRig r;
  r.w(0x6C, 0x20);  // on, echo writes off: the buffer holds its sample
  r.w(0x6D, 0x40);
  r.w(0x7D, 0x00);
  for (int side = 0; side < 2; side++) {
    r.ram[0x4000 + 2 * side] = 0xE9;  // 1001, read as 500
    r.ram[0x4001 + 2 * side] = 0x03;
  }
  r.w(0x0F, 64);   // c0 = 64 (x1)
  r.w(0x2C, 127);  // EVOL: 500 * 127 >> 7 = 496
  r.w(0x3C, 127);
  int heard_at = -1;
  for (int f = 0; f < 20; f++) {
    r.frames(1);
    const int reads = static_cast<int>(std::count(r.dsp->st.fir_l, r.dsp->st.fir_l + 8, 500));
    const i16 left = r.left(dsp_ring_write_pos(r.dsp) - 1);
    EXPECT_EQ(left, reads >= 8 ? 496 : 0) << f;
    if (left != 0 && heard_at < 0) heard_at = f;
  }
  EXPECT_GE(heard_at, 7);
}

TEST(DspRing, DropsAtCapacityAndKeepsTheOldest) {
  DspRig r;
  r.frames(kDspRingFrames);
  EXPECT_EQ(dsp_samples_available(r.dsp), kDspRingFrames);
  r.dsp->st.ring[0][0] = 1234;
  r.frames(5);
  EXPECT_EQ(dsp_samples_available(r.dsp), kDspRingFrames);
  EXPECT_EQ(r.dsp->st.ring[0][0], 1234);
  dsp_consume_samples(r.dsp, 10);
  EXPECT_EQ(dsp_samples_available(r.dsp), kDspRingFrames - 10);
  dsp_consume_samples(r.dsp, 1u << 20);  // limited to what is there
  EXPECT_EQ(dsp_samples_available(r.dsp), 0u);
}

TEST(DspRing, SuppressedOutputWritesNothing) {
  DspRig r;
  dsp_set_output_suppressed(r.dsp, true);
  r.frames(10);
  EXPECT_EQ(dsp_ring_write_pos(r.dsp), 0u);
  dsp_set_output_suppressed(r.dsp, false);
  r.frames(10);
  EXPECT_EQ(dsp_ring_write_pos(r.dsp), 10u);
  dsp_set_ring_write_pos(r.dsp, 4);
  EXPECT_EQ(dsp_samples_available(r.dsp), 4u);
  dsp_consume_samples(r.dsp, 4);
  dsp_set_ring_write_pos(r.dsp, 2);  // behind the reader: the reader follows
  EXPECT_EQ(dsp_samples_available(r.dsp), 0u);
  EXPECT_EQ(dsp_ring_write_pos(nullptr), 0u);
}

TEST(DspMemory, EveryAudioRamAccessWrapsAt64KiB) {
  DspRig r;
  std::mt19937 rng(7);
  for (u32 i = 0; i < kApuRamSize; i++) r.ram[i] = static_cast<u8>(rng());
  r.w(0x6C, 0x00);
  r.w(0x5D, 0xFF);  // DIR $FF00: entry $FF lies at $102FC without the wrap
  r.w(0x6D, 0xFF);  // ESA $FF00 with the longest delay
  r.w(0x7D, 0x0F);
  for (int v = 0; v < 8; v++) {
    r.w(static_cast<u8>(v << 4 | 0x04), 0xFF);
    r.w(static_cast<u8>(v << 4 | 0x03), 0x3F);
    r.w(static_cast<u8>(v << 4 | 0x00), 0x7F);
    r.dsp->st.voices[v].brr_addr = 0xFFFC;
  }
  r.w(0x4D, 0xFF);
  r.w(0x4C, 0xFF);
  r.frames(20000);
  SUCCEED();
}

TEST(DspState, DamagedBlocksAreBoundedOnLoad) {
  std::mt19937 rng(99);
  for (int trial = 0; trial < 8; trial++) {
    DspRig r;
    std::vector<u8> block(kDspStateSize);
    for (u8& b : block) b = trial == 0 ? 0xFF : static_cast<u8>(rng());
    StateHandler load = state_mem_handler(block.data(), block.size(), false);
    dsp_handle_state(r.dsp, &load);
    ASSERT_FALSE(load.error);
    const DspState& st = r.dsp->st;
    EXPECT_LT(st.fir_index, 8);
    EXPECT_GE(st.echo_length, 1);
    EXPECT_LE(st.echo_length, 7680);
    EXPECT_GE(st.echo_pos, 0);
    EXPECT_LT(st.echo_pos, 7680);
    EXPECT_LE(st.ring_write - st.ring_read, kDspRingFrames);
    for (const DspVoice& v : st.voices) EXPECT_LE(v.envelope, 2047);
    r.frames(3000);  // runs clean under AddressSanitizer
  }
}

// The S-DSP keeps which voices rest and looks only at the others; a loaded
// state or a register write must make it look again, or a voice that plays
// in the loaded state, or is keyed on, would stay silent.
TEST(DspState, VoicesThatRestedPlayAfterALoadOrAWrite) {
  DspRig playing;
  setup_square_wave(playing);
  playing.frames(40);
  std::vector<u8> saved(kDspStateSize + kDspClockStateSize);
  StateHandler save = state_mem_handler(saved.data(), saved.size(), true);
  dsp_handle_state(playing.dsp, &save);
  dsp_handle_clock_state(playing.dsp, &save);
  ASSERT_FALSE(save.error);

  // Loaded over a silent S-DSP: it goes on as the one that played.
  DspRig loaded;
  std::memcpy(loaded.ram.get(), playing.ram.get(), kApuRamSize);
  loaded.frames(20);  // every voice at rest
  StateHandler load = state_mem_handler(saved.data(), saved.size(), false);
  dsp_handle_state(loaded.dsp, &load);
  dsp_handle_clock_state(loaded.dsp, &load);
  ASSERT_FALSE(load.error);
  playing.frames(200);
  loaded.frames(200);
  EXPECT_EQ(std::memcmp(&loaded.dsp->st, &playing.dsp->st, sizeof(DspState)), 0);

  // Keyed on after resting: the same sound as a voice keyed on at once.
  DspRig fresh, rested;
  rested.frames(20);
  for (DspRig* r : {&fresh, &rested}) {
    setup_square_wave(*r);
    r->frames(100);
  }
  for (u32 i = 0; i < 100; i++) EXPECT_EQ(rested.left(20 + i), fresh.left(i)) << i;
  EXPECT_NE(fresh.left(60), 0);
}

// Voice 3 released (silent at once after a reset), with pitch $1234 so that
// it still steps until the pitch is cleared.
void release_moving_voice(DspRig& r) {
  r.w(0x6C, 0x20);  // FLG: out of reset, echo writes off
  r.w(0x5C, 0xFF);  // KOFF every voice
  r.w(0x32, 0x34);
  r.w(0x33, 0x12);
  r.frames(8);
}

// A resting voice's read-back registers are its own: a value written to its
// ENVX or OUTX is not what the voice shows, so the voice is not at rest
// until its steps have put its envelope and output (0) back.
TEST(DspRest, AWrittenEnvxOrOutxIsPutBackByTheVoicesSteps) {
  for (u8 reg : {0x38, 0x39}) {
    DspRig r;
    release_moving_voice(r);
    r.w(0x32, 0x00);
    r.w(0x33, 0x00);
    r.frames(4);
    ASSERT_EQ(r.dsp->rest_voices & 0x08, 0x08) << "voice 3 rests";
    r.w(reg, 0x55);
    r.frames(4);
    EXPECT_EQ(dsp_read(r.dsp, reg), 0) << std::hex << int(reg);
  }
}

// A voice that comes to rest still holding the pitch it latched while it
// moved (the pitch cleared between two of its frames) ends with what its
// steps latch from pitch 0, when whole frames leave those steps out as when
// a cycle at a time runs them.
TEST(DspRest, AVoiceComingToRestDropsTheLatchOfItsLastPitch) {
  DspRig bulk, single;
  for (DspRig* r : {&bulk, &single}) {
    release_moving_voice(*r);
    ASSERT_EQ(r->dsp->ck.voices[3].pitch, 0x1234);
    r->w(0x32, 0x00);
    r->w(0x33, 0x00);
  }
  const u32 end = bulk.dsp->ck.clock + 32 * 4;
  dsp_run_to(bulk.dsp, end);
  while (single.dsp->ck.clock != end) dsp_run_to(single.dsp, single.dsp->ck.clock + 1);
  EXPECT_EQ(bulk.dsp->rest_voices & 0x08, 0x08) << "voice 3 rests";
  EXPECT_EQ(bulk.dsp->ck.voices[3].pitch, 0);
  EXPECT_EQ(std::memcmp(&bulk.dsp->ck, &single.dsp->ck, sizeof(DspClock)), 0);
  EXPECT_EQ(std::memcmp(&bulk.dsp->st, &single.dsp->st, sizeof(DspState)), 0);
}

// Quiet frames (every voice at rest, the echo filter's coefficients 0) are
// made together when a run covers several; a cycle at a time makes each on
// its own. Both must leave the same S-DSP, echo buffer, ring and counters,
// with the clock checked at the same frames: with echo writes on and off,
// echo lengths that wrap the buffer and audio RAM, the noise running, a soft
// reset, and a ring that fills up within the run or is full from its start.
struct QuietCase {
  const char* name;
  u8 flg;
  u8 edl;
  u8 esa;
  u32 ring_free;  // frames of room in the ring as the run starts
  u32 cycles;
};

std::vector<u64> g_clock_reads;  // the counters as each clock check found them
u64 logging_clock() {
  g_clock_reads.insert(g_clock_reads.end(),
                       {g_audio_stats.produced, g_audio_stats.dropped, g_audio_stats.drop_runs,
                        static_cast<u64>(g_audio_stats.occupancy), static_cast<u64>(g_audio_stats.hiwater)});
  return g_clock_reads.size() * 300;  // a report every few checks
}

void setup_quiet(DspRig& r, const QuietCase& c) {
  std::mt19937 rng(11);
  for (u32 i = 0; i < kApuRamSize; i++) r.ram[i] = static_cast<u8>(rng());
  // Soft reset (every voice released: they rest) and the slowest noise,
  // whose count a faster rate then finds past its period.
  r.w(0x6C, 0xA1);
  r.frames(2);
  r.w(0x6C, c.flg);
  r.w(0x7D, c.edl);
  r.w(0x6D, c.esa);
  r.w(0x5C, 0x5A);  // KOFF, latched by the polls
  r.w(0x0D, 0x40);  // EFB, with nothing to feed back
  r.w(0x2C, 0x30);  // EVOL
  dsp_set_ring_write_pos(r.dsp, kDspRingFrames - c.ring_free);
}

std::vector<u64> counters_after(DspRig& r, const QuietCase& c, bool stepped) {
  audio_stats_clear_for_test();
  g_clock_reads.clear();
  audio_stats_set_clock(logging_clock);
  const u32 end = r.dsp->ck.clock + c.cycles;
  if (stepped) {
    while (r.dsp->ck.clock != end) dsp_run_to(r.dsp, r.dsp->ck.clock + 1);
  } else {
    // Two runs, so that the second starts within the echo buffer.
    dsp_run_to(r.dsp, end - c.cycles / 3 * 2);
    dsp_run_to(r.dsp, end);
  }
  audio_stats_set_clock(nullptr);
  std::vector<u64> out = g_clock_reads;
  out.insert(out.end(), {g_audio_stats.produced, g_audio_stats.produced_phase1, g_audio_stats.dropped,
                         g_audio_stats.drop_runs, g_audio_stats.dropped_audible,
                         static_cast<u64>(g_audio_stats.occupancy), static_cast<u64>(g_audio_stats.hiwater)});
  audio_stats_clear_for_test();
  return out;
}

TEST(DspQuiet, RunsOfQuietFramesEndAsIfStepped) {
  const QuietCase cases[] = {
      {"echo writes, EDL 0", 0x00, 0x00, 0x40, 8192, 32 * 300 + 7},
      {"echo writes, EDL 3 across the RAM's end", 0x00, 0x03, 0xF8, 8192, 32 * 5000},
      {"no echo writes, noise", 0x3F, 0x02, 0x10, 8192, 32 * 2000 + 31},
      {"soft reset, noise, ring filling", 0x9A, 0x01, 0x20, 100, 32 * 900 + 1},
      {"ring full", 0x00, 0x05, 0x80, 0, 32 * 700},
      {"no echo writes, EDL 0, slow noise", 0x2C, 0x00, 0x30, 8192, 32 * 3000 + 5},
      {"no echo writes, the longest buffer", 0x20, 0x0F, 0x00, 8192, 32 * 20000},
  };
  for (const QuietCase& c : cases) {
    SCOPED_TRACE(c.name);
    DspRig stepped, bulk;
    setup_quiet(stepped, c);
    setup_quiet(bulk, c);
    const std::vector<u64> want = counters_after(stepped, c, true);
    const std::vector<u64> got = counters_after(bulk, c, false);
    EXPECT_EQ(bulk.dsp->rest_voices, 0xFF) << "every voice rests";
    EXPECT_GE(want.size(), 7u + 5 * 3) << "the clock was checked at least three times";
    EXPECT_EQ(got, want);
    EXPECT_EQ(std::memcmp(&bulk.dsp->st, &stepped.dsp->st, sizeof(DspState)), 0);
    EXPECT_EQ(std::memcmp(&bulk.dsp->ck, &stepped.dsp->ck, sizeof(DspClock)), 0);
    EXPECT_EQ(std::memcmp(bulk.ram.get(), stepped.ram.get(), kApuRamSize), 0);
  }
}

TEST(DspState, RoundTripRestoresTheRing) {
  DspRig r;
  setup_square_wave(r);
  r.frames(100);
  std::vector<u8> saved(kDspStateSize), again(kDspStateSize);
  StateHandler save = state_mem_handler(saved.data(), saved.size(), true);
  dsp_handle_state(r.dsp, &save);
  ASSERT_EQ(save.position, kDspStateSize);
  const i16 frame20 = r.left(20);
  dsp_consume_samples(r.dsp, 50);
  r.frames(200);
  StateHandler load = state_mem_handler(saved.data(), saved.size(), false);
  dsp_handle_state(r.dsp, &load);
  EXPECT_EQ(dsp_ring_write_pos(r.dsp), 100u);
  EXPECT_EQ(dsp_samples_available(r.dsp), 100u);
  EXPECT_EQ(r.left(20), frame20);
  StateHandler resave = state_mem_handler(again.data(), again.size(), true);
  dsp_handle_state(r.dsp, &resave);
  EXPECT_EQ(saved, again);

  std::vector<u8> ring(kDspRingBlockSize);
  dsp_save_ring(r.dsp, ring.data());
  r.frames(10);
  dsp_restore_ring(r.dsp, ring.data());
  EXPECT_EQ(dsp_ring_write_pos(r.dsp), 100u);
}

}  // namespace
