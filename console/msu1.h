// console/msu1.h — the MSU-1 cartridge extension at $2000-$2007: a large
// read-only data file ("%s.msu") read through a seekable port, and numbered
// 44,100 Hz stereo tracks ("%s-%u.pcm") that are mixed into every host audio
// block. It is an add-on switched on by VANTOR_MSU1: a pack base path, a
// folder holding a pack, or "1"/"on"/"auto"/"true" for a base taken from the
// ROM's path.
#pragma once

#include <cstddef>
#include <cstdio>

#include "base/types.h"

constexpr u32 kMsu1BaseSize = 1024;
constexpr u32 kMsu1CarryFrames = 8;
constexpr u32 kMsu1TrackRate = 44100;

// Names a track file in place of "%s-%u.pcm"; false when there is none.
using Msu1TrackProvider = bool (*)(void* ctx, const char* base, u16 track, char* path, size_t capacity);

struct Msu1State {
  u8 enabled;
  u8 automatic;   // the base comes from the ROM path
  u8 base_known;
  char base[kMsu1BaseSize];  // the pack's base name without extension
  FILE* track;
  u32 loop_point;   // frames
  u32 header_size;  // 8 with an "MSU1" header, else 0
  u8 playing;
  u8 repeat;
  u8 track_error;
  u8 volume;
  u8 track_low;     // latched by $2004
  FILE* data;
  u8 data_tried;
  u8 seek[4];       // $2000-$2003
  // Mixer state, kept across initialisations.
  i16* frames;      // interleaved stereo
  u32 frames_capacity;
  u32 carried;
  i16 carry[kMsu1CarryFrames][2];
  f64 position;     // fractional position in track frames
  Msu1TrackProvider track_provider;
  void* track_provider_ctx;
};
extern Msu1State g_msu1;

// At runtime start: closes what is open, clears the registers and reads
// VANTOR_MSU1; prints the "[MSU-1] enabled" line and, when the base is a
// folder, picks the pack in it.
void msu1_init_from_env();
// The ROM's path, for an automatic base (the name without its extension).
void msu1_set_rom_path(const char* path);
// When the base names a folder: the prefix with the most "<prefix>-<n>.pcm"
// tracks becomes the base inside it.
void msu1_autodetect_pack();
bool msu1_is_active();
// Once the base is settled: true when the pack's data file ("%s.msu") opens;
// otherwise says which file is missing and why on standard output. An
// inactive device has nothing to check (true).
bool msu1_check_pack();
// Register access; both take the emulation lock.
u8 msu1_read(u16 address);
void msu1_write(u16 address, u8 value);
// Adds the playing track to a host block of stereo frames at the output rate
// (emulation lock held, inside audio_pull).
void msu1_mix(i16* out, u32 frames);
