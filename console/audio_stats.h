// console/audio_stats.h — three small services around the sound unit:
//
// - the port event trace: every CPU-APU port exchange with its time (output
//   frame, emulated frame, line, dot) in a 65,536-entry ring that the state
//   dump writes out;
// - the audio counters: the output ring's health (frames produced, consumed,
//   dropped, underruns, occupancy), written once a second to standard error
//   or a file when VANTOR_AUDIO_STATS asks for it;
// - the sample-voice mixer: eight PCM voices mixed into the host block, for
//   titles that play sampled effects (nothing in this program starts one).
//
// The sound unit calls the hooks at fixed points on the emulation thread (the
// S-DSP's frame hook with the emulation lock held, as the audio thread's
// consume hooks are); they only count and store, so they stay cheap on the
// S-DSP's path.
#pragma once

#include <cstdio>

#include "base/types.h"

constexpr u32 kAudioEventRing = 65536;
constexpr u32 kAudioStatsRing = 16384;
constexpr u32 kAudioSnapshotRing = 512;

enum AudioEventCode : u8 {
  kAudioEventCpuWrite = 4,   // "cpu_wr"
  kAudioEventSpcRead = 5,    // "spc_rd"
  kAudioEventSpcWrite = 6,   // "spc_wr"
  kAudioEventCpuRead = 7,    // "cpu_rd"
  kAudioEventCpuAhead = 8,   // "cpu_ap": a CPU value became visible to the SPC700
};
// The name the state dump prints for a code ("?" for unknown codes).
const char* audio_event_name(u8 code);

struct AudioEvent {
  u64 sample;     // S-DSP frames produced or dropped so far
  u32 frame;      // emulated frame
  i16 scanline;
  u16 hpos;
  u8 code;
  u8 port;        // 0-3
  u8 value;
  u8 zero;
};

// The counters; process-wide and never reset while the program runs.
struct AudioStats {
  u64 produced;         // frames offered to the ring, stored or dropped
  u64 produced_phase1;  // ... while an APU sync or catch-up runs
  u64 produced_phase2;
  u64 dropped;
  u64 drop_runs;
  u64 dropped_audible;  // left or right outside -256..256
  u64 consumed;
  u64 consume_calls;
  u64 underruns;
  u64 missing_frames;
  u64 prime_waits;
  i32 occupancy;
  i32 hiwater;
  u64 dsp_writes;
  u64 key_on_writes;    // KON with a nonzero value
  u64 touch_catch_ups;
  u64 idle_cycles;
  u8 last_idle;         // the host was not consuming at the last catch-up
  u64 frame_sync_cycles;
  u64 port_sync_cycles;
  u64 cpu_writes;
  u64 spc_reads;
  u64 spc_read_changes;
  u64 spc_writes;
  u64 cpu_read_changes;
  u64 overwrites[4];    // delivered nonzero values replaced before the SPC700 read them
};
extern AudioStats g_audio_stats;

// Port event trace (emulation thread).
void audio_trace_cpu_port_write(u8 port, u8 value);
void audio_trace_cpu_port_read(u8 port, u8 value);
void audio_trace_cpu_port_ahead(u8 port, u8 value);
void audio_trace_spc_port_read(u8 port, u8 value);
// Whether that read would record an event (and so the S-DSP frames made by
// then), rather than only count.
bool audio_trace_spc_read_records(u8 port, u8 value);
// count more SPC700 reads of a port right after one traced above, which
// found the same value.
void audio_trace_spc_port_rereads(u8 port, u64 count);
void audio_trace_spc_port_write(u8 port, u8 value);
void audio_event_add(u8 code, u8 port, u8 value);

// Copies recorded events from sequence from (or the oldest still held) up to
// capacity records; oldest and next receive the ring's window. Takes the
// emulation lock. Returns the count copied.
u32 audio_events_copy(u64 from, u32 capacity, AudioEvent* out, u64* oldest, u64* next);

// DMA events seen by the sound unit for a frame: there are none in this
// program (count 0, returns 0).
struct AudioDmaEvent {
  i32 frame;
  i32 line;
  u32 size;
  u16 a_address;
  u16 dest;
  u8 channel;
  u8 a_bank;
  u8 b_register;
  u8 flags;       // bit 0: during HDMA ("raster", else "cpu"); bit 1: B to A
};
static_assert(sizeof(AudioDmaEvent) == 20, "4096 events fill 80 KiB");
int audio_dma_events_query(u32 frame, AudioDmaEvent* out, u32 capacity, u32* count);

// Counter hooks.
void audio_stats_on_produce(i16 left, i16 right, bool dropped, u32 occupancy);
// What that many calls with left = right = 0 do: `stored` frames that found
// room in a ring holding `occupancy` frames, then `dropped` that found none.
// Only with nothing else counted or recorded in between (the emulation lock
// held through them).
void audio_stats_on_produce_silence(u32 stored, u32 dropped, u32 occupancy);
void audio_stats_on_consume(u32 consumed, u32 remaining);
void audio_stats_on_prime_wait(u32 occupancy);
void audio_stats_on_underrun(u32 occupancy, u32 missing_frames);
void audio_stats_on_idle_compensation(bool consuming, u64 cycles);
void audio_stats_add_sync_cycles(int frame_sync, u64 cycles);
void audio_stats_on_dsp_event(u8 reg, u8 value);
void audio_stats_set_phase(u8 phase);
u8 audio_stats_phase();

// The wall clock of the per-second lines, in ms (SDL's tick count unless a
// test installs its own; null restores it).
using AudioStatsClock = u64 (*)();
void audio_stats_set_clock(AudioStatsClock clock);
// Back to the start: counters, rings, trace state and the output (which reads
// VANTOR_AUDIO_STATS again at the next per-second point).
void audio_stats_clear_for_test();

// Sample-voice mixer.
constexpr u32 kSfxSamples = 64;
constexpr u32 kSfxVoices = 8;
struct SfxSample {
  const i16* pcm;   // interleaved when stereo
  u32 frames;
  u32 rate;
  u32 channels;     // 1 or 2
};
struct SfxVoice {
  i32 sample;       // slot 1-64, 0 = free
  u64 position;     // frames, 32.32 fixed point
  i32 volume;       // percent
  i32 rate_factor;  // 1024 = normal speed; 0 counts as 1024
  i32 loop;
  u32 loop_start;   // frames
  u32 loop_end;
};
// Adds the playing voices into a host block of frames x channels samples.
void sfx_mix(i16* out, u32 frames, u32 rate, u32 channels);
// Stops every voice (takes the emulation lock).
void sfx_clear_voices();
// Loads a sample into slot 1-64 and starts a voice on it; false when the slot
// or the voice is out of range. Nothing in this program plays sampled
// effects; tests and titles that do use this.
bool sfx_load_sample(u32 slot, const SfxSample& sample);
bool sfx_start_voice(u32 voice, const SfxVoice& settings);
const SfxVoice* sfx_voice(u32 voice);

// Where the port event trace takes its beam position from (line, dot).
using AudioTracePositionFn = void (*)(i16* line, u16* dot, u8 value, u64 sequence);
void audio_set_trace_position_fn(AudioTracePositionFn fn);
