/*
 * Writes an MSU-1 pack to disk and computes the samples its track should give when played.
 * write_msu_test_pack joins the pieces: the ROM, the patterned data file and the ramp tracks all
 * end in msu_write_file. The track it returns can go straight to msu_reference for the expected
 * sound. The target folder must already exist, since nothing here makes one.
 */
#include "support/msu_pack.h"

#include <fstream>

#include "support/asm65816.h"
#include "support/rom_builder.h"

MsuTrack msu_ramp_track(u32 count, u32 loop_point) {
  MsuTrack t;
  t.loop_point = loop_point;
  for (u32 k = 0; k < count; k++) {
    t.frames.push_back(static_cast<i16>(1000 + k));
    t.frames.push_back(static_cast<i16>(-1000 - static_cast<i32>(k)));
  }
  return t;
}

void msu_write_file(const std::string& path, const std::vector<u8>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_msu_track(const std::string& path, const MsuTrack& track) {
  std::vector<u8> bytes;
  if (track.header) {
    bytes = {'M', 'S', 'U', '1'};
    // Low byte first: 2205 is 0x089D and is stored as 9D 08 00 00.
    for (int i = 0; i < 4; i++) bytes.push_back(static_cast<u8>(track.loop_point >> (8 * i)));
  }
  for (i16 v : track.frames) {
    bytes.push_back(static_cast<u8>(v));
    bytes.push_back(static_cast<u8>(static_cast<u16>(v) >> 8));
  }
  msu_write_file(path, bytes);
}

std::vector<u8> msu_test_rom() {
  Asm a(0x8000);
  a.b({0x78});  // SEI
  const u8 seek[4] = {0x00, 0x01, 0x00, 0x00};
  for (u16 r = 0; r < 4; r++) a.op_b(0xA9, seek[r]).op_w(0x8D, static_cast<u16>(0x2000 + r));  // LDA #; STA $200r
  for (u16 r = 2; r <= 7; r++) a.op_w(0xAD, static_cast<u16>(0x2000 + r)).op_b(0x85, static_cast<u8>(0x0E + r));
  for (u8 k = 0; k < 8; k++) a.op_w(0xAD, 0x2001).op_b(0x85, static_cast<u8>(0x16 + k));
  // The track number must be in before the 3 written to $2007, whose bits 0 and 1 mean play and
  // repeat.
  a.op_b(0xA9, 0x01).op_w(0x8D, 0x2004);
  a.op_b(0xA9, 0x00).op_w(0x8D, 0x2005);
  a.op_b(0xA9, 0xFF).op_w(0x8D, 0x2006);
  a.op_b(0xA9, 0x03).op_w(0x8D, 0x2007);
  a.op_w(0xAD, 0x2000).op_b(0x85, 0x1E);
  a.branch(0x80, a.here());  // BRA *
  RomSpec spec;
  spec.title = "MSU TEST";
  spec.code = a.bytes;
  return build_rom(spec);
}

MsuTrack write_msu_test_pack(const std::string& dir) {
  msu_write_file(dir + "/game.sfc", msu_test_rom());
  std::vector<u8> data(1024);
  for (u32 i = 0; i < data.size(); i++) data[i] = msu_data_byte(i);
  msu_write_file(dir + "/game.msu", data);
  const MsuTrack track = msu_ramp_track(4410, 2205);
  write_msu_track(dir + "/game-1.pcm", track);
  write_msu_track(dir + "/game-2.pcm", msu_ramp_track(100, 0));
  write_msu_track(dir + "/other-1.pcm", msu_ramp_track(100, 0));
  return track;
}

std::vector<i16> msu_reference(const MsuTrack& track, bool repeat, f64 rate, u32 frames, u8 volume) {
  const u32 count = track.count();
  // A loop point at or past the end counts as 0, which also keeps count - loop above zero for a
  // track with frames.
  const u32 loop = track.loop_point < count ? track.loop_point : 0;
  auto frame = [&](u64 j, int ch) -> i32 {
    if (j >= count) {
      if (!repeat) return 0;
      // With 4410 frames looping at 2205, frame 4410 becomes 2205, 6614 becomes 4409 and 6615 is
      // 2205 again.
      j = loop + (j - count) % (count - loop);
    }
    return track.frames[2 * j + ch];
  };
  std::vector<i16> out(2 * static_cast<size_t>(frames));
  const f64 s = 44100.0 / rate;
  for (u32 i = 0; i < frames; i++) {
    // Multiplying afresh for each frame keeps rounding errors from adding up. At 48000 Hz output
    // frame 2 falls at 1.8375, so g is 1 and f is 0.8375.
    const f64 x = i * s;
    const u64 g = static_cast<u64>(x);
    const f64 f = x - static_cast<f64>(g);
    for (int ch = 0; ch < 2; ch++) {
      const i32 a = frame(g, ch);
      const i32 b = frame(g + 1, ch);
      const i32 v = volume * static_cast<i32>(a + (b - a) * f) / 255;
      out[2 * i + ch] = static_cast<i16>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
    }
  }
  return out;
}
