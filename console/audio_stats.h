// console/audio_stats.h — the counters and the port event trace that watch
// the sound unit. The sound unit calls these hooks at fixed points; for now
// they record nothing (the counters, event ring and per-second report are
// still to come), so they cost a call and change no emulated state.
#pragma once

#include "console/types.h"

// Port event trace (emulation lock held).
void audio_trace_cpu_port_write(u8 port, u8 value);
void audio_trace_cpu_port_read(u8 port, u8 value);
void audio_trace_cpu_port_ahead(u8 port, u8 value);
void audio_trace_spc_port_read(u8 port, u8 value);
void audio_trace_spc_port_write(u8 port, u8 value);

// Counter hooks.
void audio_stats_on_produce(i16 left, i16 right, bool dropped, u32 occupancy);
void audio_stats_on_consume(u32 consumed, u32 remaining);
void audio_stats_on_prime_wait(u32 occupancy);
void audio_stats_on_underrun(u32 occupancy, u32 missing_frames);
void audio_stats_on_idle_compensation(bool consuming, u64 cycles);
void audio_stats_add_sync_cycles(int frame_sync, u64 cycles);
void audio_stats_on_dsp_event(u8 reg, u8 value);
void audio_stats_set_phase(u8 phase);

// Sample-voice mixer: adds the playing sample voices into a host block.
// Nothing in this program loads a sample, so no voice ever plays.
void sfx_mix(i16* out, u32 frames, u32 rate, u32 channels);
void sfx_clear_voices();

// Where the port event trace takes its beam position from (line, dot).
using AudioTracePositionFn = void (*)(i16* line, u16* dot, u8 value, u64 sequence);
void audio_set_trace_position_fn(AudioTracePositionFn fn);
