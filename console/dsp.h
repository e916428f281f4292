// console/dsp.h — the S-DSP: eight BRR voices with Gaussian interpolation,
// ADSR/GAIN envelopes, pitch modulation and noise, the master volume and the
// echo unit with its 8-tap FIR filter. It works per output frame: every 32
// APU cycles dsp_cycle makes one stereo frame and appends it to an 8192-frame
// ring that the host pulls from.
//
// Samples are held at half scale inside (decoded BRR samples are 15-bit,
// voice outputs -16384..16383); the master stage brings the mix back to full
// 16-bit scale.
#pragma once

#include <cstddef>

#include "console/types.h"

struct StateHandler;
struct AudioShadow;

constexpr u32 kDspRingFrames = 8192;
constexpr u32 kDspRingMask = kDspRingFrames - 1;
constexpr u32 kDspStateSize = 33664;
constexpr u32 kDspRingBlockSize = 32776;  // ring + write count + read count

enum DspEnvState : u8 {
  kEnvAttack = 0,
  kEnvDecay = 1,
  kEnvSustain = 2,
  kEnvRelease = 4,
};

enum DspPeriod : u8 { kPeriodAttack = 0, kPeriodDecay = 1, kPeriodSustain = 2, kPeriodGain = 3 };

// One voice, 86 bytes, laid out as the save state stores it.
struct DspVoice {
  u16 pitch;          // 14 bits
  u16 counter;        // bits 12-15 sample in block, bits 4-11 interpolation
  u8 pitch_mod;
  u8 kon_delay;       // samples left of the key-on sequence (0 outside it)
  i16 buf[19];        // last three samples of the previous block, then 16
  u8 srcn;
  u8 pad1;
  u16 brr_addr;       // address of the next BRR block
  u8 brr_flags;       // end/loop bits of the current block
  u8 pad2;
  i16 old1;           // newest decoded sample
  i16 old2;           // second newest
  u8 noise_on;
  u8 pad3;
  u16 periods[4];     // attack, decay, sustain, gain
  u16 period_counter;
  u8 env_state;       // DspEnvState
  u8 pad4;
  u16 sustain_boundary;  // (SL + 1) * 256
  u8 use_gain;        // ADSR1 bit 7 clear
  u8 gain_mode;       // GAIN bits 5-6
  u8 direct_gain;     // GAIN bit 7 clear
  u8 pad5;
  u16 direct_gain_value;
  u16 envelope;       // 0-2047
  u8 key_on;          // pending
  u8 key_off;
  i16 output;         // after the envelope
  i8 vol_l, vol_r;
  u8 echo_on;
  u8 pad6;
};
static_assert(sizeof(DspVoice) == 86, "voice layout is serialised whole");

// Everything the save state holds, in its order (33664 bytes).
struct DspState {
  u8 regs[128];        // what dsp_read returns
  DspVoice voices[8];
  u16 dir;             // DIR * 256
  u8 even;             // toggles after every frame
  u8 mute;             // FLG bit 6
  u8 soft_reset;       // FLG bit 7
  i8 mvol_l, mvol_r;
  u8 pad0;
  i16 noise;           // 15-bit value, sign-extended
  u16 noise_period;
  u16 noise_counter;
  u8 echo_writes;      // FLG bit 5 clear
  i8 evol_l, evol_r;
  i8 efb;
  u16 esa;             // ESA * 256
  i16 echo_length;     // stereo samples: EDL * 512, or 1
  i16 echo_remaining;  // before the buffer wraps
  i16 echo_pos;
  u8 fir_index;        // 0-7
  i8 fir[8];
  u8 pad1;
  i16 fir_l[8];
  i16 fir_r[8];
  i16 ring[kDspRingFrames][2];
  u32 ring_write;
  u32 ring_read;
  u32 pad2;
};
static_assert(sizeof(DspState) == kDspStateSize, "state layout is serialised whole");
static_assert(offsetof(DspState, voices) == 128 && offsetof(DspState, dir) == 816 &&
                  offsetof(DspState, noise) == 824 && offsetof(DspState, echo_writes) == 830 &&
                  offsetof(DspState, esa) == 834 && offsetof(DspState, fir_index) == 842 &&
                  offsetof(DspState, fir_l) == 852 && offsetof(DspState, ring) == 884 &&
                  offsetof(DspState, ring_write) == 33652,
              "state block offsets");

struct Dsp {
  u8* ram;                 // the audio unit's 64 KiB
  u8 output_suppressed;    // set while run-ahead computes speculative frames
  AudioShadow* shadow;     // null unless the shadow mixer is switched on
  void* solo;              // voice-solo copy; never created here
  DspState st;
};

Dsp* dsp_new(u8* ram);
void dsp_reset(Dsp* dsp);
// One output frame.
void dsp_cycle(Dsp* dsp);
u8 dsp_read(const Dsp* dsp, u8 reg);
void dsp_write(Dsp* dsp, u8 reg, u8 value);
void dsp_handle_state(Dsp* dsp, StateHandler* sh);

// Output ring (emulation lock held).
u32 dsp_samples_available(const Dsp* dsp);
void dsp_consume_samples(Dsp* dsp, u32 n);
void dsp_peek_sample(const Dsp* dsp, u32 offset, i16* left, i16* right);
u32 dsp_ring_write_pos(const Dsp* dsp);
void dsp_set_ring_write_pos(Dsp* dsp, u32 count);
void dsp_save_ring(const Dsp* dsp, u8* block);
void dsp_restore_ring(Dsp* dsp, const u8* block);
void dsp_set_output_suppressed(Dsp* dsp, bool flag);

// The published S-DSP tables.
extern const i16 kDspGauss[512];
extern const u16 kDspRates[32];
