// console/audio_stats.cpp — the port event trace, the audio counters with
// their per-second report, and the sample-voice mixer.
#include "console/audio_stats.h"

#include <SDL3/SDL_timer.h>

#include <atomic>
#include <cstring>

#include "console/apu_sched.h"
#include "base/env.h"
#include "base/file_open.h"
#include "console/snes.h"

AudioStats g_audio_stats;

namespace {

constexpr u32 kDropRunSpan = kAudioStatsRing;  // records within which drops join the open run
constexpr i16 kAudibleLimit = 256;
constexpr u64 kReportIntervalMs = 1000;
// Reading the wall clock costs more than making a frame, so it is read for
// the first frame and then every 64th (about every 2 ms of sound).
constexpr u64 kClockCheckFrames = 64;

enum StatsKind : u8 {
  kStatsDspWrite = 16,
  kStatsConsume = 17,
  kStatsDropRun = 18,
};

// The internal statistics ring: events, S-DSP register writes, consume
// reports and drop runs, each with the phase it happened in.
struct StatsRecord {
  u8 kind;
  u8 phase;
  u8 a;
  u8 b;
  u32 value;
};

struct PortTrace {
  u8 spc_last_read;
  u8 delivered_since_read;
  u8 pending;            // a delivered nonzero value the SPC700 has not read
  u8 cpu_last_read;
  u8 spc_wrote_since_read;
  u8 spc_last_write;
};

struct Snapshot {
  u64 ms;
  u64 produced;
  u64 dropped;
  u64 consumed;
  i32 occupancy;
};

struct StatsOutput {
  u8 resolved;     // VANTOR_AUDIO_STATS read
  u8 header_done;
  FILE* file;      // null: off
  u8 owns_file;    // a file of our own (not standard error)
};

AudioEvent g_events[kAudioEventRing];
u64 g_event_count;
StatsRecord g_stats_ring[kAudioStatsRing];
// Both threads append to the statistics ring (which only a debugger reads)
// and close drop runs, so its count and the run flag are atomic: the sound
// unit's events need no lock.
std::atomic<u64> g_stats_count;
PortTrace g_ports[4];
Snapshot g_snapshots[kAudioSnapshotRing];
u64 g_snapshot_count;
std::atomic<u8> g_phase;  // set by the emulation thread, recorded by both
std::atomic<u8> g_drop_run_open;
u64 g_drop_run_start;  // statistics record count when the run opened
u64 g_last_report_ms;
u8 g_reported_once;
StatsOutput g_output;
AudioTracePositionFn g_trace_position;

u64 sdl_ms() { return SDL_GetTicks(); }
AudioStatsClock g_clock = sdl_ms;

SfxSample g_sfx_samples[kSfxSamples];
SfxVoice g_sfx_voices[kSfxVoices];

inline void stats_record(u8 kind, u8 a, u8 b, u32 value) {
  const u64 seq = g_stats_count.fetch_add(1, std::memory_order_relaxed);
  StatsRecord* r = &g_stats_ring[seq & (kAudioStatsRing - 1)];
  r->kind = kind;
  r->phase = g_phase.load(std::memory_order_relaxed);
  r->a = a;
  r->b = b;
  r->value = value;
}

void resolve_output() {
  StatsOutput* o = &g_output;
  o->resolved = 1;
  const char* v = env_text("VANTOR_AUDIO_STATS");
  if (!v || (v[0] == '0' && v[1] == 0)) return;
  if (v[0] == '1' && v[1] == 0) {
    o->file = stderr;
    return;
  }
  o->file = file_open_append(v);
  o->owns_file = o->file != nullptr;
}

void report(u64 now) {
  AudioStats* s = &g_audio_stats;
  Snapshot* snap = &g_snapshots[g_snapshot_count++ & (kAudioSnapshotRing - 1)];
  *snap = {now, s->produced, s->dropped, s->consumed, s->occupancy};
  if (!g_output.resolved) resolve_output();
  FILE* f = g_output.file;
  if (!f) return;
  if (!g_output.header_done) {
    g_output.header_done = 1;
    fputs("# ms produced consumed dropped dropped_audible drop_runs underflows consume_calls occupancy hiwater "
          "prod_cpu prod_audio missing_frames priming\n",
          f);
  }
  fprintf(f, "%llu %llu %llu %llu %llu %llu %llu %llu %u %u %llu %llu %llu %llu\n", (unsigned long long)now,
          (unsigned long long)s->produced, (unsigned long long)s->consumed, (unsigned long long)s->dropped,
          (unsigned long long)s->dropped_audible, (unsigned long long)s->drop_runs,
          (unsigned long long)s->underruns, (unsigned long long)s->consume_calls, (unsigned)s->occupancy,
          (unsigned)s->hiwater, (unsigned long long)s->produced_phase1, (unsigned long long)s->produced_phase2,
          (unsigned long long)s->missing_frames, (unsigned long long)s->prime_waits);
  fflush(f);
}

// Reading the wall clock costs more than making a frame: this runs at every
// kClockCheckFrames-th frame and reports once a second.
inline void check_clock() {
  const u64 now = g_clock();
  if (!g_reported_once || now - g_last_report_ms >= kReportIntervalMs) {
    g_reported_once = 1;
    g_last_report_ms = now;
    report(now);
  }
}

// n frames produced, the ring holding `occupancy` after the last: only that
// last one can come to a clock check, and the occupancy only grows in a run
// of frames, so it alone sets the high-water mark.
inline void count_frames(u32 n, u32 occupancy) {
  AudioStats* s = &g_audio_stats;
  s->produced += n;
  const u8 phase = g_phase.load(std::memory_order_relaxed);
  if (phase == 1) s->produced_phase1 += n;
  if (phase == 2) s->produced_phase2 += n;
  s->occupancy = static_cast<i32>(occupancy);
  if (s->occupancy > s->hiwater) s->hiwater = s->occupancy;
  if (s->produced % kClockCheckFrames == 1) check_clock();
}

inline i16 saturate16(i64 v) { return static_cast<i16>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// Whether a voice's loop can be played: a loop that ends at or before its
// start, or past the sample, would jump outside the data.
inline bool loop_playable(const SfxVoice& v, const SfxSample& s) {
  return v.loop && v.loop_end > v.loop_start && v.loop_end <= s.frames;
}

}  // namespace

const char* audio_event_name(u8 code) {
  switch (code) {
    case kAudioEventCpuWrite: return "cpu_wr";
    case kAudioEventSpcRead: return "spc_rd";
    case kAudioEventSpcWrite: return "spc_wr";
    case kAudioEventCpuRead: return "cpu_rd";
    case kAudioEventCpuAhead: return "cpu_ap";
    default: return "?";
  }
}

void audio_set_trace_position_fn(AudioTracePositionFn fn) { g_trace_position = fn; }

void audio_event_add(u8 code, u8 port, u8 value) {
  const u64 seq = g_event_count++;
  AudioEvent* e = &g_events[seq & (kAudioEventRing - 1)];
  e->sample = g_audio_stats.produced;
  e->frame = g_frame_counter;
  e->scanline = 0;
  e->hpos = 0;
  if (g_trace_position) g_trace_position(&e->scanline, &e->hpos, value, seq);
  e->code = code;
  e->port = port & 3;
  e->value = value;
  e->zero = 0;
  stats_record(code, port & 3, value, 0);
}

void audio_trace_cpu_port_write(u8 port, u8 value) {
  g_audio_stats.cpu_writes++;
  audio_event_add(kAudioEventCpuWrite, port, value);
}

void audio_trace_cpu_port_ahead(u8 port, u8 value) {
  PortTrace* t = &g_ports[port & 3];
  if (t->pending) g_audio_stats.overwrites[port & 3]++;
  t->delivered_since_read = 1;
  t->pending = value != 0;
  audio_event_add(kAudioEventCpuAhead, port, value);
}

void audio_trace_spc_port_read(u8 port, u8 value) {
  PortTrace* t = &g_ports[port & 3];
  g_audio_stats.spc_reads++;
  t->pending = 0;
  if (!t->delivered_since_read && value == t->spc_last_read) return;
  g_audio_stats.spc_read_changes++;
  t->delivered_since_read = 0;
  t->spc_last_read = value;
  audio_event_add(kAudioEventSpcRead, port, value);
}

bool audio_trace_spc_read_records(u8 port, u8 value) {
  const PortTrace* t = &g_ports[port & 3];
  return t->delivered_since_read || value != t->spc_last_read;
}

void audio_trace_spc_port_rereads(u8 port, u64 count) {
  // Reads of the value the last one saw change nothing but the count.
  (void)port;
  g_audio_stats.spc_reads += count;
}

void audio_trace_spc_port_write(u8 port, u8 value) {
  PortTrace* t = &g_ports[port & 3];
  t->spc_wrote_since_read = 1;
  if (value == t->spc_last_write) return;
  t->spc_last_write = value;
  g_audio_stats.spc_writes++;
  audio_event_add(kAudioEventSpcWrite, port, value);
}

void audio_trace_cpu_port_read(u8 port, u8 value) {
  PortTrace* t = &g_ports[port & 3];
  if (!t->spc_wrote_since_read && value == t->cpu_last_read) return;
  g_audio_stats.cpu_read_changes++;
  t->spc_wrote_since_read = 0;
  t->cpu_last_read = value;
  audio_event_add(kAudioEventCpuRead, port, value);
}

u32 audio_events_copy(u64 from, u32 capacity, AudioEvent* out, u64* oldest, u64* next) {
  host_audio_lock();
  const u64 newest = g_event_count;
  const u64 first = newest > kAudioEventRing ? newest - kAudioEventRing : 0;
  u32 count = 0;
  for (u64 seq = from > first ? from : first; seq < newest && count < capacity; seq++) {
    if (out) out[count] = g_events[seq & (kAudioEventRing - 1)];
    count++;
  }
  if (oldest) *oldest = first;
  if (next) *next = newest;
  host_audio_unlock();
  return count;
}

int audio_dma_events_query(u32, AudioDmaEvent*, u32, u32* count) {
  if (count) *count = 0;
  return 0;
}

void audio_stats_on_produce(i16 left, i16 right, bool dropped, u32 occupancy) {
  AudioStats* s = &g_audio_stats;
  if (dropped) {
    s->dropped++;
    if (left < -kAudibleLimit || left > kAudibleLimit || right < -kAudibleLimit || right > kAudibleLimit) {
      s->dropped_audible++;
    }
    if (!g_drop_run_open.load(std::memory_order_relaxed) ||
        g_stats_count.load(std::memory_order_relaxed) - g_drop_run_start >= kDropRunSpan) {
      s->drop_runs++;
      g_drop_run_open.store(1, std::memory_order_relaxed);
      g_drop_run_start = g_stats_count.load(std::memory_order_relaxed);
      stats_record(kStatsDropRun, 0, 0, occupancy);
    }
  } else {
    g_drop_run_open.store(0, std::memory_order_relaxed);
  }
  count_frames(1, occupancy);
}

namespace {

// Frames to count from here up to and with the next one whose number comes
// to a clock check, at most limit.
inline u32 frames_to_clock_check(u32 limit) {
  const u64 to_check = ((0 - g_audio_stats.produced) & (kClockCheckFrames - 1)) + 1;
  return to_check < limit ? static_cast<u32>(to_check) : limit;
}

}  // namespace

void audio_stats_on_produce_silence(u32 stored, u32 dropped, u32 occupancy) {
  // A stored frame closes any drop run; those after it find it closed.
  if (stored != 0) g_drop_run_open.store(0, std::memory_order_relaxed);
  while (stored != 0) {
    const u32 n = frames_to_clock_check(stored);
    occupancy += n;
    count_frames(n, occupancy);
    stored -= n;
  }
  if (dropped == 0) return;
  audio_stats_on_produce(0, 0, true, occupancy);
  dropped--;
  // The run the first drop opened or joined takes the others: nothing else
  // records in between, so none of them is far enough from its start to open
  // another. Silence is never audible.
  while (dropped != 0) {
    const u32 n = frames_to_clock_check(dropped);
    g_audio_stats.dropped += n;
    count_frames(n, occupancy);
    dropped -= n;
  }
}

void audio_stats_on_consume(u32 consumed, u32 remaining) {
  g_audio_stats.consumed += consumed;
  g_audio_stats.consume_calls++;
  g_drop_run_open.store(0, std::memory_order_relaxed);
  stats_record(kStatsConsume, 0, 0, remaining);
}

void audio_stats_on_prime_wait(u32) { g_audio_stats.prime_waits++; }

void audio_stats_on_underrun(u32, u32 missing_frames) {
  g_audio_stats.underruns++;
  g_audio_stats.missing_frames += missing_frames;
}

void audio_stats_on_idle_compensation(bool consuming, u64 cycles) {
  g_audio_stats.touch_catch_ups++;
  g_audio_stats.idle_cycles += cycles;
  g_audio_stats.last_idle = consuming ? 0 : 1;
}

void audio_stats_add_sync_cycles(int frame_sync, u64 cycles) {
  if (frame_sync) {
    g_audio_stats.frame_sync_cycles += cycles;
  } else {
    g_audio_stats.port_sync_cycles += cycles;
  }
}

void audio_stats_on_dsp_event(u8 reg, u8 value) {
  g_audio_stats.dsp_writes++;
  if (reg == 0x4C && value) g_audio_stats.key_on_writes++;
  g_drop_run_open.store(0, std::memory_order_relaxed);
  stats_record(kStatsDspWrite, reg, value, 0);
}

void audio_stats_set_phase(u8 phase) { g_phase.store(phase, std::memory_order_relaxed); }
u8 audio_stats_phase() { return g_phase.load(std::memory_order_relaxed); }

void audio_stats_set_clock(AudioStatsClock clock) { g_clock = clock ? clock : sdl_ms; }

void audio_stats_clear_for_test() {
  if (g_output.owns_file) fclose(g_output.file);
  g_output = {};
  g_audio_stats = {};
  std::memset(g_ports, 0, sizeof(g_ports));
  g_event_count = 0;
  g_stats_count.store(0, std::memory_order_relaxed);
  g_snapshot_count = 0;
  g_phase.store(0, std::memory_order_relaxed);
  g_drop_run_open.store(0, std::memory_order_relaxed);
  g_drop_run_start = 0;
  g_last_report_ms = 0;
  g_reported_once = 0;
}

void sfx_mix(i16* out, u32 frames, u32 rate, u32 channels) {
  if (!out || frames == 0 || rate < 8000 || rate > 192000 || (channels != 1 && channels != 2)) return;
  bool any = false;
  for (const SfxVoice& v : g_sfx_voices) any = any || v.sample != 0;
  if (!any) return;
  for (u32 i = 0; i < frames; i++) {
    i64 acc[2] = {out[i * channels], channels == 2 ? out[i * channels + 1] : 0};
    for (SfxVoice& v : g_sfx_voices) {
      if (v.sample < 1 || v.sample > static_cast<i32>(kSfxSamples)) continue;
      const SfxSample& s = g_sfx_samples[v.sample - 1];
      const u64 index = v.position >> 32;
      if (!s.pcm || index >= s.frames) continue;
      // The last frame has nothing after it: it plays as itself.
      const u64 next = index + 1 < s.frames ? index + 1 : index;
      const f64 f = static_cast<f64>(v.position & 0xFFFFFFFFu) / 4294967296.0;
      const f64 gain = v.volume / 100.0;
      const u32 sc = s.channels == 2 ? 2 : 1;
      f64 value[2];
      for (u32 c = 0; c < sc; c++) {
        const f64 a = s.pcm[index * sc + c];
        const f64 b = s.pcm[next * sc + c];
        value[c] = (a + (b - a) * f) * gain;
      }
      if (sc == 1) {
        acc[0] += static_cast<i64>(value[0]);
        acc[1] += static_cast<i64>(value[0]);
      } else if (channels == 2) {
        acc[0] += static_cast<i64>(value[0]);
        acc[1] += static_cast<i64>(value[1]);
      } else {
        acc[0] += static_cast<i64>((value[0] + value[1]) / 2);
      }
      const f64 factor = v.rate_factor != 0 ? v.rate_factor : 1024;
      const f64 step = factor / 1024.0 * s.rate / rate;
      v.position += step > 0 ? static_cast<u64>(step * 4294967296.0) : 0;
      const u64 at = v.position >> 32;
      if (loop_playable(v, s)) {
        if (at >= v.loop_end) {
          v.position -= static_cast<u64>(v.loop_end - v.loop_start) << 32;
          if ((v.position >> 32) >= v.loop_end) v.position = static_cast<u64>(v.loop_start) << 32;
        }
      } else if (at >= s.frames) {
        v.sample = 0;
      }
    }
    out[i * channels] = saturate16(acc[0]);
    if (channels == 2) out[i * channels + 1] = saturate16(acc[1]);
  }
}

void sfx_clear_voices() {
  host_audio_lock();
  std::memset(g_sfx_voices, 0, sizeof(g_sfx_voices));
  host_audio_unlock();
}

bool sfx_load_sample(u32 slot, const SfxSample& sample) {
  if (slot < 1 || slot > kSfxSamples || (sample.channels != 1 && sample.channels != 2)) return false;
  g_sfx_samples[slot - 1] = sample;
  return true;
}

bool sfx_start_voice(u32 voice, const SfxVoice& settings) {
  if (voice >= kSfxVoices) return false;
  g_sfx_voices[voice] = settings;
  return true;
}

const SfxVoice* sfx_voice(u32 voice) { return voice < kSfxVoices ? &g_sfx_voices[voice] : nullptr; }
