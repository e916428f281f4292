// console/audio_stats.cpp — hook points of the audio counters and port trace.
#include "console/audio_stats.h"

namespace {
AudioTracePositionFn g_trace_position;
}  // namespace

void audio_set_trace_position_fn(AudioTracePositionFn fn) { g_trace_position = fn; }

void audio_trace_cpu_port_write(u8, u8) {}
void audio_trace_cpu_port_read(u8, u8) {}
void audio_trace_cpu_port_ahead(u8, u8) {}
void audio_trace_spc_port_read(u8, u8) {}
void audio_trace_spc_port_write(u8, u8) {}

void audio_stats_on_produce(i16, i16, bool, u32) {}
void audio_stats_on_consume(u32, u32) {}
void audio_stats_on_prime_wait(u32) {}
void audio_stats_on_underrun(u32, u32) {}
void audio_stats_on_idle_compensation(bool, u64) {}
void audio_stats_add_sync_cycles(int, u64) {}
void audio_stats_on_dsp_event(u8, u8) {}
void audio_stats_set_phase(u8) {}

void sfx_mix(i16*, u32, u32, u32) {}
void sfx_clear_voices() {}
