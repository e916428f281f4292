// console/dsp.h — the S-DSP: eight BRR voices with Gaussian interpolation,
// ADSR/GAIN envelopes, pitch modulation and noise, the master volume and the
// echo unit with its 8-tap FIR filter. One output frame takes 32 APU cycles,
// and each cycle does what the chip does at that point of the frame: a voice
// reads its pitch, computes its sample and mixes it in at its own cycles, the
// echo unit reads, filters and writes at its own, and key-on and key-off are
// polled every other frame. The audio unit runs the cycles in bulk and only
// catches the S-DSP up to the exact cycle when the sound CPU touches one of
// its registers, so a register write lands between the same reads as on the
// console. Each frame goes to an 8192-frame ring that the host pulls from.
//
// Samples are held at half scale inside (decoded BRR samples are 15-bit,
// voice outputs -16384..16383); the master stage brings the mix back to full
// 16-bit scale.
#pragma once

#include <cstddef>

#include "base/types.h"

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

// Where the S-DSP's frame stands against the sound CPU: its cycle 0 falls
// where the audio unit's cycle counter is kDspFramePhase mod 32, and the
// first frame starts that many cycles after a reset. Nothing documents this
// phase; it is the one at which the timers' ticks, the key-on polls and the
// sound program's own register writes meet as in the public pitch-modulation
// demo's recording, which this model follows sample for sample through its
// first seconds. A reset finds the S-DSP at cycle 32 - kDspFramePhase of a
// frame.
constexpr u32 kDspFramePhase = 28;

// The cycle of its frame (0-31) the S-DSP is at when the audio unit's cycle
// counter reads `clock`.
inline u32 dsp_frame_cycle(u32 clock) { return (clock - kDspFramePhase) & 31; }

// What the S-DSP holds between the cycles of one frame: the registers it has
// read ahead of their use, the mix being built, and where it is in the
// frame. Saved after the state block (kDspClockStateSize bytes).
struct DspVoiceClock {
  u16 pitch;  // PITCHL read at the voice's second step, PITCHH at its third
  u16 step;   // that pitch after modulation, added at the fourth
};
struct DspClock {
  u32 clock;      // the APU cycle counter value the next step belongs to
  u8 kon;         // key-ons taken by the last poll
  u8 koff;        // KOFF as the last poll read it
  u8 pmon, non, eon, dir, esa;
  u8 echo_write_l, echo_write_r;  // FLG bit 5 clear, read for each side
  i8 fir[8];      // coefficients as read for this frame's filter
  i8 efb;
  u8 pad0, pad1;
  u16 echo_addr;  // this frame's place in the echo buffer
  i16 main_l, echo_out_l;          // the left side, made one cycle before the right
  i16 mix_l, mix_r;                // voices summed so far for the next frame
  i16 echo_in_l, echo_in_r;
  DspVoiceClock voices[8];
  u16 pad2;
};
constexpr u32 kDspClockStateSize = 72;
static_assert(sizeof(DspClock) == kDspClockStateSize, "the clock block is serialised whole");

struct DspSolo;

struct Dsp {
  u8* ram;                 // the audio unit's 64 KiB
  u8* echo_ram;            // where the echo unit reads and writes: ram, or a voice-solo copy's own
  u8 output_suppressed;    // set while run-ahead computes speculative frames
  u8 ring_held;            // a run of several frames holds the emulation lock for the ring
  // Voices known to be at rest (bit k for voice k). Nothing the S-DSP does
  // wakes one, only a register write, a reset or a loaded state, which clear
  // this; so the frames look at the other voices alone. Whatever changes
  // the state block must go through those.
  u8 rest_voices;
  AudioShadow* shadow;     // null unless the shadow mixer is switched on
  DspSolo* solo;           // the voice-solo copy, null unless dsp_solo_new made one
  DspState st;
  DspClock ck;
};

// The voice-solo copy: a second S-DSP that runs beside the console's on the
// same register writes, with the voices outside its mask held at volume 0.
// While it exists and is not disabled, the ring takes its frames in place of
// the full mix, so it holds the selected voices alone, their echo included.
// The copy plays the samples from audio RAM but echoes into its own 64 KiB
// (audio RAM as it stood when the copy was made), so that its echo never
// lands in the sound program's memory.
struct DspSolo {
  Dsp image;
  u8 ram[0x10000];
  u8 voices;     // bit k: voice k is heard
  u8 disabled;   // nonzero: the ring takes the full mix
  i16 frame[2];  // the copy's latest frame, left and right
};

Dsp* dsp_new(u8* ram);
void dsp_reset(Dsp* dsp);
// Runs to the end of the frame in progress (a whole frame from its start).
void dsp_cycle(Dsp* dsp);
// Runs every step before APU cycle `clock` (a wrapping cycle counter); the
// clock never goes back.
void dsp_run_to(Dsp* dsp, u32 clock);
// Puts the S-DSP at the start of the frame holding APU cycle `clock`, with
// nothing read ahead: for states saved before the clock block existed.
void dsp_align_clock(Dsp* dsp, u32 clock);
u8 dsp_read(const Dsp* dsp, u8 reg);
void dsp_write(Dsp* dsp, u8 reg, u8 value);
void dsp_handle_state(Dsp* dsp, StateHandler* sh);
// The clock block (kDspClockStateSize bytes), saved after the audio unit's.
void dsp_handle_clock_state(Dsp* dsp, StateHandler* sh);

// Output ring (emulation lock held).
u32 dsp_samples_available(const Dsp* dsp);
void dsp_consume_samples(Dsp* dsp, u32 n);
void dsp_peek_sample(const Dsp* dsp, u32 offset, i16* left, i16* right);
u32 dsp_ring_write_pos(const Dsp* dsp);
void dsp_set_ring_write_pos(Dsp* dsp, u32 count);
void dsp_save_ring(const Dsp* dsp, u8* block);
void dsp_restore_ring(Dsp* dsp, const u8* block);
void dsp_set_output_suppressed(Dsp* dsp, bool flag);

// Makes the voice-solo copy from the S-DSP as it stands (replacing any
// earlier copy), hearing the voices whose bits are set; null, with nothing
// changed, when there is no memory for it. A reset or a state load makes it
// afresh from the console's S-DSP.
DspSolo* dsp_solo_new(Dsp* dsp, u8 voices);
// Hears the voices whose bits are set from the next frame on.
void dsp_solo_select(Dsp* dsp, u8 voices);
// Frees the copy; the ring takes the full mix again.
void dsp_solo_free(Dsp* dsp);

// The published S-DSP tables.
extern const i16 kDspGauss[512];
extern const u16 kDspRates[32];
