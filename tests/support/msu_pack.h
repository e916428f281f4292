// tests/support/msu_pack.h — MSU-1 packs for tests: track files, a small
// pack with a game that reads the registers and starts track 1, and a
// reference model of how a track sounds at a host rate.
#pragma once

#include <string>
#include <vector>

#include "base/types.h"

struct MsuTrack {
  std::vector<i16> frames;  // interleaved stereo
  bool header = true;       // "MSU1" and the loop point first
  u32 loop_point = 0;
  u32 count() const { return static_cast<u32>(frames.size() / 2); }
};

// count frames with left = 1000 + k and right = -1000 - k.
MsuTrack msu_ramp_track(u32 count, u32 loop_point);
void write_msu_track(const std::string& path, const MsuTrack& track);
void msu_write_file(const std::string& path, const std::vector<u8>& bytes);

// The data file's byte at an offset.
inline u8 msu_data_byte(u32 offset) { return static_cast<u8>(offset * 7 + 3); }

// A game that seeks the data port to 256, copies $2002-$2007 to work RAM
// $0010-$0015 and eight data bytes to $0016-$001D, starts track 1 (volume
// $FF, repeat) and copies the status to $001E.
std::vector<u8> msu_test_rom();

// dir/game.sfc, game.msu (1024 bytes), game-1.pcm (a ramp of 4410 frames
// looping at 2205), game-2.pcm and other-1.pcm. Returns track 1.
MsuTrack write_msu_test_pack(const std::string& dir);

// The track played from its first frame at the output rate: linear
// interpolation at 44,100 / rate track frames per output frame, looping to
// the loop point with repeat, silence after the end without.
std::vector<i16> msu_reference(const MsuTrack& track, bool repeat, f64 rate, u32 frames, u8 volume = 255);
