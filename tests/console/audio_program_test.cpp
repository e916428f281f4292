// A sound program end to end: 65816 code uploads an SPC700 program and a BRR
// sample through the boot ROM's port protocol; the SPC700 sets up the S-DSP
// and keys on a looping square wave; the frames run through the runtime and
// the sound is pulled at 48 kHz as the host would take it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "console/audio_pull.h"
#include "runtime/frame_runner.h"
#include "support/asm65816.h"
#include "support/runtime_fixture.h"

namespace {

// What is uploaded to audio RAM $0200: the SPC700 program, the sample
// directory at $0300 and one BRR block at $0310.
std::vector<u8> sound_upload() {
  std::vector<u8> spc;
  auto dsp = [&](u8 reg, u8 value) {
    spc.insert(spc.end(), {0x8F, reg, 0xF2, 0x8F, value, 0xF3});  // MOV $F2,#reg / MOV $F3,#value
  };
  dsp(0x6C, 0x20);  // FLG: out of soft reset, unmuted, no echo writes
  dsp(0x5D, 0x03);  // DIR $0300
  dsp(0x00, 0x40);  // voice 0 volume
  dsp(0x01, 0x40);
  dsp(0x02, 0x00);  // pitch $0400: a 16-sample period at 8 kHz, 500 Hz
  dsp(0x03, 0x04);
  dsp(0x04, 0x00);  // source 0
  dsp(0x05, 0x8F);  // ADSR: fastest attack, slowest decay
  dsp(0x06, 0xE0);  // sustain level 7, no sustain decay
  dsp(0x0C, 0x60);  // master volume
  dsp(0x1C, 0x60);
  dsp(0x5C, 0x00);  // KOFF
  dsp(0x4C, 0x01);  // KON voice 0
  spc.insert(spc.end(), {0x2F, 0xFE});  // BRA *
  std::vector<u8> ram(0x119, 0);
  std::copy(spc.begin(), spc.end(), ram.begin());
  const u8 directory[4] = {0x10, 0x03, 0x10, 0x03};
  std::copy(directory, directory + 4, ram.begin() + 0x100);
  const u8 block[9] = {0xB3, 0x77, 0x77, 0x77, 0x77, 0x99, 0x99, 0x99, 0x99};  // +7 x8, -7 x8, end+loop
  std::copy(block, block + 9, ram.begin() + 0x110);
  return ram;
}

// The 65816 side of the boot ROM's upload protocol.
std::vector<u8> sound_program_rom() {
  const std::vector<u8> upload = sound_upload();
  const u16 data = 0xC000;
  const u16 length = static_cast<u16>(upload.size());
  Asm a(0x8000);
  a.b({0x78, 0x18, 0xFB});  // SEI / CLC / XCE
  a.b({0xE2, 0x20, 0xC2, 0x10});  // SEP #$20 / REP #$10
  const u32 ready = a.here();
  a.op_w(0xAD, 0x2140).op_b(0xC9, 0xAA).branch(0xD0, ready);  // wait for $BBAA
  a.op_w(0xAD, 0x2141).op_b(0xC9, 0xBB).branch(0xD0, ready);
  a.op_b(0xA9, 0x00).op_w(0x8D, 0x2142).op_b(0xA9, 0x02).op_w(0x8D, 0x2143);  // destination $0200
  a.op_b(0xA9, 0x01).op_w(0x8D, 0x2141).op_b(0xA9, 0xCC).op_w(0x8D, 0x2140);  // start a transfer
  const u32 kicked = a.here();
  a.op_w(0xCD, 0x2140).branch(0xD0, kicked);
  a.op_w(0xA2, 0x0000);  // LDX #0
  const u32 next = a.here();
  a.op_w(0xBD, data).op_w(0x8D, 0x2141);  // LDA data,X / STA $2141
  a.b({0x8A}).op_w(0x8D, 0x2140);          // TXA / STA $2140
  const u32 echo = a.here();
  a.op_w(0xCD, 0x2140).branch(0xD0, echo);
  a.b({0xE8}).op_w(0xE0, length).branch(0xD0, next);  // INX / CPX #length
  u8 start_index = static_cast<u8>(length + 1);
  if (start_index == 0) start_index = 1;
  a.op_b(0xA9, 0x00).op_w(0x8D, 0x2142).op_b(0xA9, 0x02).op_w(0x8D, 0x2143);  // jump to $0200
  a.op_w(0x9C, 0x2141).op_b(0xA9, start_index).op_w(0x8D, 0x2140);
  const u32 started = a.here();
  a.op_w(0xCD, 0x2140).branch(0xD0, started);
  const u32 idle = a.here();
  a.branch(0x80, idle);

  RomSpec spec;
  spec.code = a.bytes;
  std::vector<u8> image = build_rom(spec);
  rom_put(image, spec, data, upload);
  return image;
}

TEST(AudioProgram, UploadedSoundProgramPlaysThroughThePull) {
  ASSERT_NE(load_test_rom(sound_program_rom()), nullptr);
  host_audio_lock();
  audio_resampler_reset();
  audio_set_output_rate(48000);
  host_audio_unlock();

  std::vector<i16> sound;
  f64 due = 0;
  for (int frame = 0; frame < 240; frame++) {
    runtime_run_frame(0);
    due += 48000 / 60.098811862;
    const u32 n = static_cast<u32>(due);
    due -= n;
    sound.resize(sound.size() + 2 * n);
    audio_pull(sound.data() + sound.size() - 2 * n, n, 2);
  }
  audio_set_output_rate(32040);

  // The last second: a steady square wave at 500 Hz, well inside full scale.
  const size_t from = sound.size() - 2 * 48000;
  int peak = 0, longest_clip = 0, clip = 0, crossings = 0;
  f64 energy = 0;
  for (size_t i = from; i < sound.size(); i++) {
    const int v = sound[i];
    peak = std::max(peak, std::abs(v));
    energy += static_cast<f64>(v) * v;
    clip = (v == 32767 || v == -32768) ? clip + 1 : 0;
    longest_clip = std::max(longest_clip, clip);
    if (i >= from + 2 && (i & 1) == 0 && (sound[i - 2] < 0) != (v < 0)) crossings++;
  }
  const f64 rms = std::sqrt(energy / static_cast<f64>(sound.size() - from));
  EXPECT_GT(peak, 2000);
  EXPECT_GT(rms, 1000.0);
  EXPECT_EQ(longest_clip, 0);
  EXPECT_NEAR(crossings, 1000, 60);  // two sign changes per period of the left channel
  EXPECT_EQ(g_audio_resampler.priming, 0);
}

}  // namespace
