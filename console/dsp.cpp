// console/dsp.cpp — the S-DSP, run cycle by cycle within its 32-cycle frame.
#include "console/dsp.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "console/audio_shadow.h"
#include "console/audio_stats.h"
#include "console/snes.h"
#include "base/state_io.h"

static_assert(std::endian::native == std::endian::little, "the state block is stored in memory order");

// clang-format off
const i16 kDspGauss[512] = {
       0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
       1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    2,    2,    2,    2,    2,
       2,    2,    3,    3,    3,    3,    3,    4,    4,    4,    4,    4,    5,    5,    5,    5,
       6,    6,    6,    6,    7,    7,    7,    8,    8,    8,    9,    9,    9,   10,   10,   10,
      11,   11,   11,   12,   12,   13,   13,   14,   14,   15,   15,   15,   16,   16,   17,   17,
      18,   19,   19,   20,   20,   21,   21,   22,   23,   23,   24,   24,   25,   26,   27,   27,
      28,   29,   29,   30,   31,   32,   32,   33,   34,   35,   36,   36,   37,   38,   39,   40,
      41,   42,   43,   44,   45,   46,   47,   48,   49,   50,   51,   52,   53,   54,   55,   56,
      58,   59,   60,   61,   62,   64,   65,   66,   67,   69,   70,   71,   73,   74,   76,   77,
      78,   80,   81,   83,   84,   86,   87,   89,   90,   92,   94,   95,   97,   99,  100,  102,
     104,  106,  107,  109,  111,  113,  115,  117,  118,  120,  122,  124,  126,  128,  130,  132,
     134,  137,  139,  141,  143,  145,  147,  150,  152,  154,  156,  159,  161,  163,  166,  168,
     171,  173,  175,  178,  180,  183,  186,  188,  191,  193,  196,  199,  201,  204,  207,  210,
     212,  215,  218,  221,  224,  227,  230,  233,  236,  239,  242,  245,  248,  251,  254,  257,
     260,  263,  267,  270,  273,  276,  280,  283,  286,  290,  293,  297,  300,  304,  307,  311,
     314,  318,  321,  325,  328,  332,  336,  339,  343,  347,  351,  354,  358,  362,  366,  370,
     374,  378,  381,  385,  389,  393,  397,  401,  405,  410,  414,  418,  422,  426,  430,  434,
     439,  443,  447,  451,  456,  460,  464,  469,  473,  477,  482,  486,  491,  495,  499,  504,
     508,  513,  517,  522,  527,  531,  536,  540,  545,  550,  554,  559,  563,  568,  573,  577,
     582,  587,  592,  596,  601,  606,  611,  615,  620,  625,  630,  635,  640,  644,  649,  654,
     659,  664,  669,  674,  678,  683,  688,  693,  698,  703,  708,  713,  718,  723,  728,  732,
     737,  742,  747,  752,  757,  762,  767,  772,  777,  782,  787,  792,  797,  802,  806,  811,
     816,  821,  826,  831,  836,  841,  846,  851,  855,  860,  865,  870,  875,  880,  884,  889,
     894,  899,  904,  908,  913,  918,  923,  927,  932,  937,  941,  946,  951,  955,  960,  965,
     969,  974,  978,  983,  988,  992,  997, 1001, 1005, 1010, 1014, 1019, 1023, 1027, 1032, 1036,
    1040, 1045, 1049, 1053, 1057, 1061, 1066, 1070, 1074, 1078, 1082, 1086, 1090, 1094, 1098, 1102,
    1106, 1109, 1113, 1117, 1121, 1125, 1128, 1132, 1136, 1139, 1143, 1146, 1150, 1153, 1157, 1160,
    1164, 1167, 1170, 1174, 1177, 1180, 1183, 1186, 1190, 1193, 1196, 1199, 1202, 1205, 1207, 1210,
    1213, 1216, 1219, 1221, 1224, 1227, 1229, 1232, 1234, 1237, 1239, 1241, 1244, 1246, 1248, 1251,
    1253, 1255, 1257, 1259, 1261, 1263, 1265, 1267, 1269, 1270, 1272, 1274, 1275, 1277, 1279, 1280,
    1282, 1283, 1284, 1286, 1287, 1288, 1290, 1291, 1292, 1293, 1294, 1295, 1296, 1297, 1297, 1298,
    1299, 1300, 1300, 1301, 1302, 1302, 1303, 1303, 1303, 1304, 1304, 1304, 1304, 1304, 1305, 1305,
};

const u16 kDspRates[32] = {
       0, 2048, 1536, 1280, 1024,  768,  640,  512,  384,  320,  256,  192,  160,  128,   96,   80,
      64,   48,   40,   32,   24,   20,   16,   12,   10,    8,    6,    5,    4,    3,    2,    1,
};
// clang-format on

namespace {

constexpr i16 kEchoLengthMax = 15 * 512;
constexpr u16 kEnvelopeMax = 2047;

inline i32 clamp16(i32 v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

// Every audio-RAM address wraps at 16 bits, so no register value or sample
// data can send a read or write past the 64 KiB.
inline u8 ram_at(const Dsp* dsp, u32 address) { return dsp->ram[address & 0xFFFF]; }
inline u16 ram_word(const Dsp* dsp, u32 address) {
  return static_cast<u16>(ram_at(dsp, address) | ram_at(dsp, address + 1) << 8);
}

inline u16 directory_entry(const Dsp* dsp, u8 srcn, u32 which) {
  return ram_word(dsp, static_cast<u32>(dsp->st.dir) + 4u * srcn + which);
}

void decode_brr_block(Dsp* dsp, int k) {
  DspState* st = &dsp->st;
  DspVoice* v = &st->voices[k];
  v->buf[0] = v->buf[16];
  v->buf[1] = v->buf[17];
  v->buf[2] = v->buf[18];
  if (v->brr_flags == 1 || v->brr_flags == 3) {
    v->brr_addr = directory_entry(dsp, v->srcn, 2);
    st->regs[0x7C] |= static_cast<u8>(1 << k);
    if (v->brr_flags == 1) {
      v->env_state = kEnvRelease;
      v->envelope = 0;
    }
  }
  const u8 header = ram_at(dsp, v->brr_addr);
  v->brr_addr++;
  v->brr_flags = header & 3;
  const int shift = header >> 4;
  const int filter = (header >> 2) & 3;
  i32 o1 = v->old1;
  i32 o2 = v->old2;
  for (int j = 0; j < 16; j++) {
    const u8 byte = ram_at(dsp, v->brr_addr);
    const int nibble = (j & 1) ? (byte & 15) : (byte >> 4);
    if (j & 1) v->brr_addr++;
    const i32 n = nibble >= 8 ? nibble - 16 : nibble;
    i32 s = shift <= 12 ? (n * (1 << shift)) >> 1 : (n >= 0 ? 0 : -2048);
    switch (filter) {
      case 1: s += o1 + (-o1 >> 4); break;
      case 2: s += 2 * o1 + ((-3 * o1) >> 5) - o2 + (o2 >> 4); break;
      case 3: s += 2 * o1 + ((-13 * o1) >> 6) - o2 + ((3 * o2) >> 4); break;
      default: break;
    }
    s = clamp16(s);
    const i16 stored = static_cast<i16>(static_cast<i16>(s * 2) >> 1);  // low 15 bits
    v->buf[3 + j] = stored;
    o2 = o1;
    o1 = stored;
  }
  v->old1 = static_cast<i16>(o1);
  v->old2 = static_cast<i16>(o2);
}

// Decay and sustain (and GAIN's exponential mode) drop by 1/256 of the level
// plus one. At 0 the formula would wrap to 65,280 (a full-scale burst), so 0
// stays 0.
inline u16 exponential_decrease(u16 level) {
  if (level == 0) return 0;
  return static_cast<u16>(level - (((level - 1) >> 8) + 1));
}

void envelope_step(DspVoice* v) {
  i32 level = v->envelope;
  if (v->env_state == kEnvRelease) {
    level -= 8;
    v->envelope = static_cast<u16>(level < 0 ? 0 : level);
    return;
  }
  if (v->use_gain) {
    switch (v->gain_mode) {
      case 0: level -= 32; if (level < 0) level = 0; break;
      case 1: level = exponential_decrease(static_cast<u16>(level)); break;
      case 2: level += 32; if (level > kEnvelopeMax) level = kEnvelopeMax; break;
      default: level += level < 1536 ? 32 : 8; if (level > kEnvelopeMax) level = kEnvelopeMax; break;
    }
  } else if (v->env_state == kEnvAttack) {
    level += v->periods[kPeriodAttack] == 1 ? 1024 : 32;
    if (level > kEnvelopeMax) level = kEnvelopeMax;
  } else {
    level = exponential_decrease(static_cast<u16>(level));
  }
  if (v->env_state == kEnvAttack && level >= 2016) {
    v->env_state = kEnvDecay;
  } else if (v->env_state == kEnvDecay && level < v->sustain_boundary) {
    v->env_state = kEnvSustain;
  }
  v->envelope = static_cast<u16>(level);
}

inline i32 interpolate(const DspVoice* v) {
  const int i = v->counter >> 12;
  const int p = (v->counter >> 4) & 255;
  const i16* b = v->buf + i;
  i32 s = (b[0] * kDspGauss[255 - p]) >> 10;
  s += (b[1] * kDspGauss[511 - p]) >> 10;
  s += (b[2] * kDspGauss[256 + p]) >> 10;
  s = static_cast<i16>(s);  // the hardware keeps 16 bits after three taps
  s += (b[3] * kDspGauss[p]) >> 10;
  return clamp16(s) >> 1;
}

// A voice that is released at level 0, not keyed on, standing still (pitch
// 0) and already showing 0 would step to exactly where it is.
// (All the fields in one test: most voices are at rest, and each would pass
// every one of the tests in turn.)
inline bool voice_at_rest(const Dsp* dsp, const DspVoice* v, int k) {
  const DspState* st = &dsp->st;
  const u32 busy = v->pitch | static_cast<u32>(v->env_state ^ kEnvRelease) | v->envelope | v->key_on | v->kon_delay |
                   (dsp->ck.kon >> k & 1) | static_cast<u16>(v->output) | st->regs[k << 4 | 0x8] |
                   st->regs[k << 4 | 0x9];
  return busy == 0;
}

// A key-on runs over six frames after the one that takes it (which still
// plays the last sample of what went before): the first reads the start
// address, the second decodes the first block, the fifth starts the envelope
// and still gives 0, and the sixth is the first sample of the block. The
// pitch counter stands still until then. kon_delay counts those frames down
// from kKeyOnSamples at each third step; the second and fourth steps act on
// its value.
constexpr u8 kKeyOnSamples = 6;
constexpr u8 kKeyOnAddress = 6;   // at the second step of the first frame
constexpr u8 kKeyOnDecode = 4;    // at the fourth step of the second frame
constexpr u8 kKeyOnEnvelope = 1;  // the envelope runs from here on
// Interpolation index 0 of the first block: the decode buffer keeps three
// samples of the block before, so the taps start at entry 3.
constexpr u16 kKeyOnCounter = 0x3000;

inline void envelope_tick(DspVoice* v) {
  if (v->env_state != kEnvRelease && v->use_gain && v->direct_gain) {
    v->envelope = v->direct_gain_value;
  } else if (v->env_state == kEnvRelease) {
    envelope_step(v);
  } else {
    const int which = v->use_gain ? int{kPeriodGain} : (v->env_state > kEnvSustain ? int{kPeriodSustain} : int{v->env_state});
    const u16 period = v->periods[which];
    if (period != 0) {
      v->period_counter++;
      if (v->period_counter >= period) {
        v->period_counter = 0;
        envelope_step(v);
      }
    }
  }
}

// The voice steps. Voice k's frame runs over nine cycles of the 32 (see
// run_step for where each falls): it reads its pitch, computes its output
// from where its counter stands, handles key-on and key-off and moves its
// envelope, then mixes itself in and moves its counter.

// Second step: PITCHL, and the start address of a key-on.
inline void voice_s2(Dsp* dsp, int k) {
  DspState* st = &dsp->st;
  DspVoice* v = &st->voices[k];
  dsp->ck.voices[k].pitch = v->pitch & 0xFF;
  if (v->kon_delay == kKeyOnAddress) {
    v->brr_flags = 0;
    v->brr_addr = ram_word(dsp, static_cast<u32>(dsp->ck.dir) * 256 + 4u * v->srcn);
    std::memset(v->buf, 0, sizeof(v->buf));
  }
}

// Third step, first part: PITCHH, then the modulation by the output the voice
// before has just made.
inline void voice_s3a(Dsp* dsp, int k) {
  DspState* st = &dsp->st;
  DspVoiceClock* vc = &dsp->ck.voices[k];
  vc->pitch = static_cast<u16>(vc->pitch | (st->voices[k].pitch & 0x3F00));
  u32 step = vc->pitch;
  if (k > 0 && (dsp->ck.pmon & ~dsp->ck.non) >> k & 1) {
    step = static_cast<u32>(((st->voices[k - 1].output >> 4) + 1024) * static_cast<i32>(vc->pitch)) >> 10;
    if (step > 0x3FFF) step = 0x3FFF;
  }
  vc->step = static_cast<u16>(step);
}

// Third step, last part: the output, key-on and key-off, the envelope.
inline void voice_s3c(Dsp* dsp, int k) {
  DspState* st = &dsp->st;
  DspVoice* v = &st->voices[k];
  if (voice_at_rest(dsp, v, k)) return;  // it stays silent and adds nothing

  // The sample only matters when the envelope lets it through.
  i32 sample = 0;
  if (v->envelope != 0) sample = (dsp->ck.non >> k & 1) ? st->noise : interpolate(v);
  v->output = static_cast<i16>((sample * v->envelope) >> 11);
  st->regs[k << 4 | 0x9] = static_cast<u8>(v->output >> 7);

  // Key-on and key-off take what the last poll read, on the frames it reads.
  bool envelope_runs = true;
  bool keyed_on = false;
  if (st->even) {
    if (dsp->ck.koff >> k & 1) {
      v->env_state = kEnvRelease;
    } else if (dsp->ck.kon >> k & 1) {
      v->kon_delay = kKeyOnSamples;
      v->envelope = 0;
      v->env_state = kEnvAttack;
      st->regs[0x7C] &= static_cast<u8>(~(1 << k));
      keyed_on = true;
      envelope_runs = false;
    }
  }
  if (!keyed_on && v->kon_delay) {
    v->kon_delay--;
    envelope_runs = v->kon_delay <= kKeyOnEnvelope;
  }
  if (st->soft_reset) {
    v->env_state = kEnvRelease;
    v->envelope = 0;
  }
  if (envelope_runs) envelope_tick(v);
  st->regs[k << 4 | 0x8] = static_cast<u8>(v->envelope >> 4);
}

inline i16 mix_into(i16 sum, i16 output, i8 volume) {
  return static_cast<i16>(clamp16(sum + ((output * volume) >> 6)));
}

// One side of a voice's mix: into the voices' sum, and into the echo's input
// when the voice has echo.
inline void mix_side(DspClock* ck, const DspVoice* v, int k, i8 volume, i16* mix, i16* echo_in) {
  *mix = mix_into(*mix, v->output, volume);
  if (ck->eon >> k & 1) *echo_in = mix_into(*echo_in, v->output, volume);
}

// Fourth step: VOLL and the left mix; the counter moves, decoding a block
// when it runs off the one it is in.
inline void voice_s4(Dsp* dsp, int k) {
  DspState* st = &dsp->st;
  DspVoice* v = &st->voices[k];
  DspClock* ck = &dsp->ck;
  mix_side(ck, v, k, v->vol_l, &ck->mix_l, &ck->echo_in_l);
  if (v->kon_delay) {
    if (v->kon_delay == kKeyOnDecode) {
      decode_brr_block(dsp, k);
      v->counter = kKeyOnCounter;
    } else if (v->kon_delay == kKeyOnEnvelope) {
      v->kon_delay = 0;
    }
    return;
  }
  const u32 step = ck->voices[k].step;
  if (step == 0) return;
  if (v->counter + step > 0xFFFF) decode_brr_block(dsp, k);
  v->counter = static_cast<u16>(v->counter + step);
}

// Fifth step: VOLR and the right mix.
inline void voice_s5(Dsp* dsp, int k) {
  const DspVoice* v = &dsp->st.voices[k];
  DspClock* ck = &dsp->ck;
  mix_side(ck, v, k, v->vol_r, &ck->mix_r, &ck->echo_in_r);
}

// The echo buffer's sample at `at` as the FIR history holds it (its word
// halved); the buffer wraps within the 64 KiB.
inline i16 echo_sample(const u8* echo, u16 at) {
  const i16 word = static_cast<i16>(echo[at] | echo[static_cast<u16>(at + 1)] << 8);
  return static_cast<i16>(word >> 1);
}

// The echo buffer's sample for one side goes into that side's FIR history.
inline void echo_read(Dsp* dsp, int side) {
  DspState* st = &dsp->st;
  const u8 idx = st->fir_index & 7;
  (side ? st->fir_r : st->fir_l)[idx] = echo_sample(dsp->echo_ram, static_cast<u16>(dsp->ck.echo_addr + 2 * side));
}

inline i32 fir_output(const Dsp* dsp, const i16* h) {
  const i8* c = dsp->ck.fir;
  const u8 idx = dsp->st.fir_index & 7;
  u64 taps;
  std::memcpy(&taps, c, sizeof taps);
  i32 sum = 0;
  if ((taps & ~u64{0xFF}) == 0) {
    // The first tap alone, the usual setting that filters nothing: the
    // others add 0.
    sum = static_cast<i16>((c[0] * h[(idx + 1) & 7]) >> 6);
  } else {
    for (int j = 0; j < 7; j++) sum += (c[j] * h[(idx + j + 1) & 7]) >> 6;
    sum = static_cast<i16>(sum);
    sum += (c[7] * h[idx]) >> 6;
  }
  return clamp16(sum) & ~1;
}

inline bool fir_silent(const Dsp* dsp) {
  u64 coefficients;
  std::memcpy(&coefficients, dsp->ck.fir, sizeof coefficients);
  return coefficients == 0;
}

// The master stage of one side: the voices at the master volume, and the
// filtered echo at the echo volume; the filtered echo also feeds back.
inline void master_side(Dsp* dsp, int side, i16* main, i16* echo) {
  DspState* st = &dsp->st;
  DspClock* ck = &dsp->ck;
  const i32 fir = fir_silent(dsp) ? 0 : fir_output(dsp, side ? st->fir_r : st->fir_l);
  i16* mix = side ? &ck->mix_r : &ck->mix_l;
  *main = static_cast<i16>(clamp16((*mix * (side ? st->mvol_r : st->mvol_l)) >> 7));
  *echo = static_cast<i16>(clamp16(((side ? st->evol_r : st->evol_l) * fir) >> 7));
  *mix = 0;
  i16* in = side ? &ck->echo_in_r : &ck->echo_in_l;
  *in = static_cast<i16>(clamp16(*in + ((fir * ck->efb) >> 7)));
}

// The voice-solo step. The copy's own solo pointer leads back to its record,
// where it leaves each frame; the console's S-DSP, which runs each stretch of
// the frame just after the copy, takes that frame in place of its own.
void solo_mix(Dsp* dsp, i32* left, i32* right) {
  DspSolo* solo = dsp->solo;
  if (dsp == &solo->image) {
    solo->frame[0] = static_cast<i16>(*left);
    solo->frame[1] = static_cast<i16>(*right);
    return;
  }
  if (solo->disabled) return;
  *left = solo->frame[0];
  *right = solo->frame[1];
}

// The frame is complete once the right side is made: into the ring with it.
void output_frame(Dsp* dsp, i16 main_r, i16 echo_r) {
  DspState* st = &dsp->st;
  i32 left = dsp->ck.main_l;
  i32 right = main_r;
  if (dsp->shadow) {
    i16 l = static_cast<i16>(left);
    i16 r = static_cast<i16>(right);
    audio_shadow_process(dsp->shadow, dsp, &l, &r);
    left = l;
    right = r;
  }
  left = clamp16(left + dsp->ck.echo_out_l);
  right = clamp16(right + echo_r);
  if (st->mute) left = right = 0;
  if (dsp->solo) solo_mix(dsp, &left, &right);
  if (dsp->output_suppressed) return;
  // The ring and the counters are the audio thread's too: this is where the
  // running sound unit needs the emulation lock, unless its run holds it.
  const bool lock = !dsp->ring_held;
  if (lock) host_audio_lock();
  const bool room = st->ring_write - st->ring_read < kDspRingFrames;
  if (room) {
    i16* slot = st->ring[st->ring_write & kDspRingMask];
    slot[0] = static_cast<i16>(left);
    slot[1] = static_cast<i16>(right);
    st->ring_write++;
  }
  audio_stats_on_produce(static_cast<i16>(left), static_cast<i16>(right), !room, st->ring_write - st->ring_read);
  if (lock) host_audio_unlock();
}

inline void echo_write(Dsp* dsp, int side) {
  DspClock* ck = &dsp->ck;
  const i16 in = side ? ck->echo_in_r : ck->echo_in_l;
  if (side ? ck->echo_write_r : ck->echo_write_l) {
    const u16 a = static_cast<u16>(ck->echo_addr + 2 * side);
    dsp->echo_ram[a] = static_cast<u8>(in & 0xFE);
    dsp->echo_ram[static_cast<u16>(a + 1)] = static_cast<u8>(in >> 8);
  }
  (side ? ck->echo_in_r : ck->echo_in_l) = 0;
}

// One step of the noise generator's 15-bit shift register.
inline void noise_step(DspState* st) {
  const u16 n = static_cast<u16>(st->noise);
  const u16 next = static_cast<u16>(((n >> 1) & 0x3FFF) | (((n ^ (n >> 1)) & 1) << 14));
  st->noise = static_cast<i16>(static_cast<i16>(next << 1) >> 1);
}

inline void noise_clock(DspState* st) {
  if (st->noise_period == 0) return;
  st->noise_counter++;
  if (st->noise_counter >= st->noise_period) {
    st->noise_counter = 0;
    noise_step(st);
  }
}

inline i16 echo_length_for(u8 edl) { return static_cast<i16>((edl & 15) ? (edl & 15) * 512 : 1); }

// The steps of the frame that belong to no voice.

// The key-ons written and not yet polled away, one bit per voice as in KON.
inline u8 pending_key_ons(const DspState* st) {
  u8 bits = 0;
  for (int k = 0; k < 8; k++) bits = static_cast<u8>(bits | (st->voices[k].key_on & 1) << k);
  return bits;
}

// The echo buffer's place for this frame, from the ESA read last frame.
inline void echo_start(Dsp* dsp) {
  dsp->ck.echo_addr = static_cast<u16>(dsp->ck.esa * 256 + 4u * static_cast<u16>(dsp->st.echo_pos));
}

inline void read_fir(Dsp* dsp, int from, int to) {
  for (int j = from; j < to; j++) dsp->ck.fir[j] = dsp->st.fir[j];
}

// The frame's last cycles: the echo length at the buffer's start, the next
// ESA, and every other frame the key-on poll. A key-on stays in the poll for
// two frames, then leaves the pending bits.
inline void misc_29(Dsp* dsp) {
  DspState* st = &dsp->st;
  DspClock* ck = &dsp->ck;
  st->even ^= 1;
  if (st->even) {
    for (int k = 0; k < 8; k++) {
      if (ck->kon >> k & 1) st->voices[k].key_on = 0;
    }
  }
  echo_write(dsp, 0);
  if (st->echo_pos == 0) {
    st->echo_length = echo_length_for(st->regs[0x7D]);
    st->echo_remaining = st->echo_length;
  }
  ck->esa = st->regs[0x6D];
  ck->echo_write_r = st->echo_writes;
}

inline void misc_30(Dsp* dsp) {
  DspState* st = &dsp->st;
  DspClock* ck = &dsp->ck;
  echo_write(dsp, 1);
  st->echo_pos++;
  st->fir_index = (st->fir_index + 1) & 7;
  if (--st->echo_remaining <= 0) {
    st->echo_remaining = st->echo_length;
    st->echo_pos = 0;
  }
  noise_clock(st);
  if (st->even) {
    ck->kon = pending_key_ons(st);
    ck->koff = st->regs[0x5C];
  }
}

// One cycle of the frame. Each voice's steps 2-5 fall at fixed cycles, voice
// 0's spread around the frame's end (it starts first, in the frame before).
// rest: voices at rest for the whole frame (bit k for voice k), whose steps
// are left out; only a whole frame passes one (see run_frames).
// kWhole: the step is one of a whole frame's, run together.
template <int kCycle, bool kVoices = true, bool kWhole = false>
inline void run_step(Dsp* dsp, u8 rest = 0) {
  DspClock* ck = &dsp->ck;
  // Step 2 of voice k (PITCHL) falls at cycle 3k - 3, voice 0's at 21.
  constexpr int s2_voice = kCycle == 21 ? 0 : (kCycle % 3 == 0 && kCycle / 3 + 1 <= 7) ? kCycle / 3 + 1 : -1;
  constexpr int s3_voice = kCycle == 30 ? 0 : (kCycle % 3 == 1 && kCycle / 3 + 1 <= 7) ? kCycle / 3 + 1 : -1;
  constexpr int s4_voice = kCycle == 31 ? 0 : (kCycle % 3 == 2 && kCycle / 3 + 1 <= 7) ? kCycle / 3 + 1 : -1;
  constexpr int s5_voice = kCycle == 0 ? 0 : (kCycle % 3 == 0 && kCycle >= 3 && kCycle / 3 <= 7) ? kCycle / 3 : -1;
  const auto runs = [rest](int k) { return !(rest >> k & 1); };
  if constexpr (kVoices && s5_voice >= 0) {
    if (runs(s5_voice)) voice_s5(dsp, s5_voice);
  }
  if constexpr (kVoices && s2_voice >= 0) {
    if (runs(s2_voice)) voice_s2(dsp, s2_voice);
  }
  if constexpr (kVoices && s3_voice > 0) {
    if (runs(s3_voice)) {
      voice_s3a(dsp, s3_voice);
      voice_s3c(dsp, s3_voice);
    }
  }
  if constexpr (kVoices && kCycle == 22) {
    if (runs(0)) voice_s3a(dsp, 0);
  }
  if constexpr (kCycle == 30) {
    misc_30(dsp);  // voice 0 takes the key-ons this poll reads
    if constexpr (kVoices) {
      if (runs(0)) voice_s3c(dsp, 0);
    }
  }
  if constexpr (kVoices && s4_voice >= 0) {
    if (runs(s4_voice)) voice_s4(dsp, s4_voice);
  }
  // Within a whole frame no register write comes between these cycles, so
  // the coefficients are read at once.
  if constexpr (kCycle == 22) {
    echo_start(dsp);
    echo_read(dsp, 0);
    read_fir(dsp, 0, kWhole ? 8 : 1);
  }
  if constexpr (kCycle == 23) {
    echo_read(dsp, 1);
    if constexpr (!kWhole) read_fir(dsp, 1, 3);
  }
  if constexpr (kCycle == 24 && !kWhole) read_fir(dsp, 3, 6);
  if constexpr (kCycle == 25 && !kWhole) read_fir(dsp, 6, 8);
  if constexpr (kCycle == 26) {
    ck->efb = dsp->st.efb;
    master_side(dsp, 0, &ck->main_l, &ck->echo_out_l);
  }
  if constexpr (kCycle == 27) {
    i16 main_r, echo_r;
    master_side(dsp, 1, &main_r, &echo_r);
    output_frame(dsp, main_r, echo_r);
    ck->pmon = static_cast<u8>(dsp->st.regs[0x2D] & 0xFE);
  }
  if constexpr (kCycle == 28) {
    ck->non = dsp->st.regs[0x3D];
    ck->eon = dsp->st.regs[0x4D];
    ck->dir = dsp->st.regs[0x5D];
    ck->echo_write_l = dsp->st.echo_writes;
  }
  if constexpr (kCycle == 29) misc_29(dsp);
}

template <bool kVoices, int... kCycles>
inline void run_whole_frame(Dsp* dsp, u8 rest, std::integer_sequence<int, kCycles...>) {
  (run_step<kCycles, kVoices, true>(dsp, rest), ...);
}

// The voices at rest as a frame begins, bit k for voice k. A voice at rest
// that cannot be keyed on (a key-on is pending until the poll after next)
// stays as it is through the frame, whatever the others do: nothing but its
// own steps and a key-on moves it, and it gives the next voice's pitch
// modulation and the mixes 0, as its steps would. Its steps can be left
// out, its latch holding what they latch from pitch 0.
// Only the voices whose bits are set in `asked` are looked at.
inline u8 voices_at_rest(const Dsp* dsp, u8 asked) {
  u8 rest = 0;
  for (int k = 0; k < 8; k++) {
    if (asked >> k & 1) rest = static_cast<u8>(rest | voice_at_rest(dsp, &dsp->st.voices[k], k) << k);
  }
  return rest;
}

template <int... kCycles>
inline void run_one_step(Dsp* dsp, int cycle, std::integer_sequence<int, kCycles...>) {
  using Step = void (*)(Dsp*, u8);
  static constexpr Step kSteps[] = {&run_step<kCycles>...};
  kSteps[cycle](dsp, 0);
}

using FrameCycles = std::make_integer_sequence<int, 32>;

inline i16 sign_extend15(i16 v) { return static_cast<i16>(static_cast<i16>(v << 1) >> 1); }

void apply_register(Dsp* dsp, u8 reg, u8 value);
void solo_image(Dsp* dsp);

// The registers a frame latches once, as they stand now.
void latch_frame_registers(DspClock* ck, const DspState* st) {
  ck->pmon = static_cast<u8>(st->regs[0x2D] & 0xFE);
  ck->non = st->regs[0x3D];
  ck->eon = st->regs[0x4D];
  ck->dir = st->regs[0x5D];
  ck->esa = st->regs[0x6D];
  ck->echo_write_l = ck->echo_write_r = st->echo_writes;
  ck->efb = st->efb;
  std::memcpy(ck->fir, st->fir, sizeof(ck->fir));
}

// Nothing read ahead: the latches hold what the registers hold, and the S-DSP
// is at `clock`.
void restart_clock(Dsp* dsp, u32 clock) {
  DspClock* ck = &dsp->ck;
  const DspState* st = &dsp->st;
  std::memset(ck, 0, sizeof(*ck));
  ck->clock = clock;
  ck->koff = st->regs[0x5C];
  latch_frame_registers(ck, st);
}

}  // namespace

Dsp* dsp_new(u8* ram) {
  Dsp* dsp = static_cast<Dsp*>(std::calloc(1, sizeof(Dsp)));
  if (!dsp) return nullptr;
  dsp->ram = ram;
  dsp->echo_ram = ram;
  dsp->shadow = audio_shadow_new();
  return dsp;
}

void dsp_reset(Dsp* dsp) {
  dsp->output_suppressed = 0;
  dsp->rest_voices = 0;
  DspState* st = &dsp->st;
  std::memset(st, 0, sizeof(*st));
  st->regs[0x7C] = 0xFF;
  st->mute = 1;
  st->soft_reset = 1;
  st->noise = static_cast<i16>(0xC000);
  st->echo_length = 1;
  st->echo_remaining = 1;
  // The voices must mean what their cleared registers say: ADSR1 = 0 selects
  // the GAIN register and GAIN = 0 is direct gain 0. Sound programs that set
  // only GAIN rely on this; cleared voice bytes alone would mean ADSR with
  // period 0, whose envelope never rises.
  for (u8 k = 0; k < 8; k++) {
    for (u8 r = 0; r <= 7; r++) apply_register(dsp, static_cast<u8>(k << 4 | r), 0);
  }
  // The reset finds the S-DSP within a frame (see kDspFramePhase), which it
  // finishes: its toggle flips at the end of that frame, so the first key-on
  // poll falls in the first whole one.
  restart_clock(dsp, 0);
  st->even = 1;
  if (dsp->solo) solo_image(dsp);
}

void dsp_cycle(Dsp* dsp) { dsp_run_to(dsp, dsp->ck.clock + 32 - dsp_frame_cycle(dsp->ck.clock)); }

namespace {

void run_frames(Dsp* dsp, u32 clock);

// A run that makes more than one frame takes the emulation lock once for all
// of them rather than once a frame.
void run_to(Dsp* dsp, u32 clock) {
  if (static_cast<i32>(clock - dsp->ck.clock) <= 32 || dsp->output_suppressed) {
    run_frames(dsp, clock);
    return;
  }
  host_audio_lock();
  dsp->ring_held = 1;
  run_frames(dsp, clock);
  dsp->ring_held = 0;
  host_audio_unlock();
}

// ---- quiet frames ------------------------------------------------------------
//
// Between the sound program's register writes the S-DSP mostly makes
// silence: every voice rests and the echo filter's coefficients are all 0.
// Such a frame only reads its place in the echo buffer into the filter's
// history, writes zeros back there (with echo writes on), moves the echo
// position and the noise, toggles the key-on poll and hands the ring a
// silent frame; everything else it latches or mixes comes out the same in
// every frame. A run of them is made here with just those moving parts per
// frame, and its frames go to the ring at once.

// Whether the frame starting now is quiet, given that every voice rests in
// it. The mixes are empty then anyway (a resting voice's output is 0, and
// the master stage and the echo writes clear them); they are looked at all
// the same, as the shadow mixer and the voice-solo copy, which see each
// frame as made.
inline bool frame_is_quiet(const Dsp* dsp) {
  const DspClock* ck = &dsp->ck;
  u64 coefficients;
  std::memcpy(&coefficients, dsp->st.fir, sizeof coefficients);
  const u32 mixes = static_cast<u16>(ck->mix_l) | static_cast<u16>(ck->mix_r) | static_cast<u16>(ck->echo_in_l) |
                    static_cast<u16>(ck->echo_in_r);
  return coefficients == 0 && mixes == 0 && !dsp->shadow && !dsp->solo;
}

// n silent frames into the ring, counted as output_frame counts them.
void output_silence(Dsp* dsp, u32 n) {
  if (dsp->output_suppressed) return;
  DspState* st = &dsp->st;
  const bool lock = !dsp->ring_held;
  if (lock) host_audio_lock();
  const u32 occupancy = st->ring_write - st->ring_read;
  const u32 room = occupancy < kDspRingFrames ? kDspRingFrames - occupancy : 0;
  const u32 stored = n < room ? n : room;
  for (u32 i = 0; i < stored; i++) {
    i16* slot = st->ring[(st->ring_write + i) & kDspRingMask];
    slot[0] = slot[1] = 0;
  }
  st->ring_write += stored;
  audio_stats_on_produce_silence(stored, n - stored, occupancy);
  if (lock) host_audio_unlock();
}

// The echo position moved over k frames as k frames move it: up to the
// buffer's end, where it wraps, and from its start in rounds of the length
// that each start reads.
void advance_echo_position(DspState* st, u32 k) {
  if (k == 0) return;
  if (st->echo_pos != 0) {
    const u32 to_end = static_cast<u32>(st->echo_remaining);  // at least 1
    if (k < to_end) {
      st->echo_pos = static_cast<i16>(st->echo_pos + k);
      st->echo_remaining = static_cast<i16>(st->echo_remaining - k);
      return;
    }
    k -= to_end;
    st->echo_pos = 0;
    st->echo_remaining = st->echo_length;
    if (k == 0) return;
  }
  const i16 length = echo_length_for(st->regs[0x7D]);
  const u32 into = k % static_cast<u32>(length);
  st->echo_length = length;
  st->echo_pos = static_cast<i16>(into);
  st->echo_remaining = static_cast<i16>(length - into);
}

// The noise clocked over k frames: its counter to the first step, then a
// step every period.
void advance_noise(DspState* st, u32 k) {
  const u32 period = st->noise_period;
  if (period == 0 || k == 0) return;
  const u32 counter = st->noise_counter;
  const u32 first = counter + 1 >= period ? 1 : period - counter;
  if (k < first) {
    st->noise_counter = static_cast<u16>(counter + k);
    return;
  }
  const u32 steps = 1 + (k - first) / period;
  for (u32 i = 0; i < steps; i++) noise_step(st);
  st->noise_counter = static_cast<u16>((k - first) % period);
}

// Frames of a quiet run whose echo reads the last eight frames' reads
// replace in the filter's history: with echo writes off they leave nothing
// else behind, so only their moving parts are advanced.
constexpr u32 kFirHistory = 8;

// n whole quiet frames from the frame's start (all voices at rest, see
// frame_is_quiet), as run_whole_frame would make them one by one.
void run_quiet_frames(Dsp* dsp, u32 n) {
  DspState* st = &dsp->st;
  DspClock* ck = &dsp->ck;
  u8* const echo = dsp->echo_ram;
  const bool writes = st->echo_writes;  // both sides latch it within each frame
  u32 esa = ck->esa;                     // the first frame's, latched in the frame before
  u16 addr = ck->echo_addr;
  u32 from = 0;
  if (!writes && n > kFirHistory) {
    from = n - kFirHistory;
    advance_echo_position(st, from);
    st->fir_index = static_cast<u8>((st->fir_index + from) & 7);
    esa = st->regs[0x6D];
  }
  // The moving parts stay in locals through the frames: the stores to the
  // filter's history could otherwise be taken to change them.
  const u32 next_esa = st->regs[0x6D];
  const i32 start_length = echo_length_for(st->regs[0x7D]);  // read at each buffer start
  i32 pos = st->echo_pos, remaining = st->echo_remaining, length = st->echo_length;
  u32 index = st->fir_index;
  if (!writes && start_length == 1 && pos == 0 && esa == next_esa) {
    // A one-sample buffer read and never written: every frame reads the same
    // four bytes, and the position stays at the start.
    addr = static_cast<u16>(esa * 256);
    const i16 left = echo_sample(echo, addr);
    const i16 right = echo_sample(echo, static_cast<u16>(addr + 2));
    for (u32 f = from; f < n; f++, index++) {
      st->fir_l[index & 7] = left;
      st->fir_r[index & 7] = right;
    }
    remaining = length = 1;
    from = n;
  }
  for (u32 f = from; f < n; f++) {
    addr = static_cast<u16>(esa * 256 + 4u * static_cast<u16>(pos));
    const u32 slot = index & 7;
    st->fir_l[slot] = echo_sample(echo, addr);
    st->fir_r[slot] = echo_sample(echo, static_cast<u16>(addr + 2));
    if (writes) {  // the mixes hold 0
      echo[addr] = echo[static_cast<u16>(addr + 1)] = 0;
      echo[static_cast<u16>(addr + 2)] = echo[static_cast<u16>(addr + 3)] = 0;
    }
    if (pos == 0) remaining = length = start_length;
    pos++;
    index++;
    if (--remaining <= 0) {
      remaining = length;
      pos = 0;
    }
    esa = next_esa;
  }
  st->echo_pos = static_cast<i16>(pos);
  st->echo_remaining = static_cast<i16>(remaining);
  st->echo_length = static_cast<i16>(length);
  st->fir_index = static_cast<u8>(index & 7);
  advance_noise(st, n);
  // The poll reads KOFF in the frames that end even (no key-on is pending:
  // the voices rest).
  if (n >= 2 || !st->even) ck->koff = st->regs[0x5C];
  st->even = static_cast<u8>(st->even ^ (n & 1));
  ck->echo_addr = addr;
  ck->main_l = ck->echo_out_l = 0;
  latch_frame_registers(ck, st);
  output_silence(dsp, n);
}

// A voice at rest stays so whatever the S-DSP does: its steps, left out in
// whole frames and run in single ones, latch pitch 0, mix 0 and leave it as
// it is, and nothing else moves it but a register write (see rest_voices).
void run_frames(Dsp* dsp, u32 clock) {
  DspClock* ck = &dsp->ck;
  u8 rest = dsp->rest_voices;
  while (static_cast<i32>(clock - ck->clock) > 0) {
    const u32 cycle = dsp_frame_cycle(ck->clock);
    if (cycle == 0 && clock - ck->clock >= 32) {
      if (rest != 0xFF) {
        const u8 found = voices_at_rest(dsp, static_cast<u8>(~rest));
        for (int k = 0; k < 8; k++) {
          if (found >> k & 1) ck->voices[k] = {};  // what pitch 0 would latch
        }
        rest = static_cast<u8>(rest | found);
      }
      if (rest == 0xFF && frame_is_quiet(dsp)) {
        const u32 frames = (clock - ck->clock) / 32;
        run_quiet_frames(dsp, frames);
        ck->clock += 32 * frames;
        continue;
      }
      if (rest == 0xFF)
        run_whole_frame<false>(dsp, rest, FrameCycles{});
      else
        run_whole_frame<true>(dsp, rest, FrameCycles{});
      ck->clock += 32;
    } else {
      run_one_step(dsp, static_cast<int>(cycle), FrameCycles{});
      ck->clock++;
    }
  }
  dsp->rest_voices = rest;
}

// The copy runs each stretch up to a frame's end just before the console's
// S-DSP runs it, so its frame is made when the console's is.
void run_beside_solo(Dsp* dsp, u32 clock) {
  Dsp* copy = &dsp->solo->image;
  while (static_cast<i32>(clock - dsp->ck.clock) > 0) {
    const u32 frame_end = dsp->ck.clock + 32 - dsp_frame_cycle(dsp->ck.clock);
    const u32 to = static_cast<i32>(clock - frame_end) < 0 ? clock : frame_end;
    run_to(copy, to);
    run_to(dsp, to);
  }
}

// The copy hears a voice at the console's volumes, or not at all.
void solo_volumes(Dsp* dsp) {
  DspSolo* solo = dsp->solo;
  for (int k = 0; k < 8; k++) {
    const bool heard = solo->voices >> k & 1;
    solo->image.st.voices[k].vol_l = heard ? dsp->st.voices[k].vol_l : 0;
    solo->image.st.voices[k].vol_r = heard ? dsp->st.voices[k].vol_r : 0;
  }
}

// The copy as the console's S-DSP stands now, echo buffer and all.
void solo_image(Dsp* dsp) {
  DspSolo* solo = dsp->solo;
  Dsp* copy = &solo->image;
  std::memcpy(solo->ram, dsp->ram, sizeof(solo->ram));
  copy->ram = dsp->ram;
  copy->echo_ram = solo->ram;
  copy->output_suppressed = 1;  // it hands its frames over, never to the ring
  copy->shadow = nullptr;
  copy->solo = solo;
  copy->st = dsp->st;
  copy->ck = dsp->ck;
  copy->rest_voices = dsp->rest_voices;
  solo_volumes(dsp);
}

}  // namespace

void dsp_run_to(Dsp* dsp, u32 clock) {
  if (dsp->solo) {
    run_beside_solo(dsp, clock);
    return;
  }
  run_to(dsp, clock);
}

void dsp_align_clock(Dsp* dsp, u32 clock) {
  restart_clock(dsp, clock - dsp_frame_cycle(clock));
  dsp->rest_voices = 0;  // the key-ons latched are gone
  if (dsp->solo) solo_image(dsp);
}

u8 dsp_read(const Dsp* dsp, u8 reg) {
  reg &= 0x7F;
  if (reg == 0x4C) return 0;
  return dsp->st.regs[reg];
}

namespace {

// What a register write does to the model, besides the mirror.
void apply_register(Dsp* dsp, u8 reg, u8 value) {
  DspState* st = &dsp->st;
  const int x = reg >> 4;
  DspVoice* v = &st->voices[x];
  switch (reg & 0x0F) {
    case 0x0: v->vol_l = static_cast<i8>(value); break;
    case 0x1: v->vol_r = static_cast<i8>(value); break;
    case 0x2: v->pitch = static_cast<u16>((v->pitch & 0x3F00) | value); break;
    case 0x3: v->pitch = static_cast<u16>((v->pitch & 0x00FF) | (value & 0x3F) << 8); break;
    case 0x4: v->srcn = value; break;
    case 0x5:
      v->periods[kPeriodAttack] = kDspRates[2 * (value & 15) + 1];
      v->periods[kPeriodDecay] = kDspRates[2 * ((value >> 4) & 7) + 16];
      v->use_gain = (value & 0x80) ? 0 : 1;
      break;
    case 0x6:
      v->periods[kPeriodSustain] = kDspRates[value & 31];
      v->sustain_boundary = static_cast<u16>(((value >> 5) + 1) * 256);
      break;
    case 0x7:
      v->direct_gain = (value & 0x80) ? 0 : 1;
      if (v->direct_gain) {
        v->direct_gain_value = static_cast<u16>((value & 0x7F) * 16);
      } else {
        v->gain_mode = (value >> 5) & 3;
        v->periods[kPeriodGain] = kDspRates[value & 31];
      }
      break;
    case 0xC:
      switch (x) {
        case 0: st->mvol_l = static_cast<i8>(value); break;
        case 1: st->mvol_r = static_cast<i8>(value); break;
        case 2: st->evol_l = static_cast<i8>(value); break;
        case 3: st->evol_r = static_cast<i8>(value); break;
        case 4:
          for (int k = 0; k < 8; k++) {
            if (value & (1 << k)) st->voices[k].key_on = 1;
          }
          break;
        case 5:
          for (int k = 0; k < 8; k++) st->voices[k].key_off = (value >> k) & 1;
          break;
        case 6:
          st->soft_reset = value >> 7;
          st->mute = (value >> 6) & 1;
          st->echo_writes = (value & 0x20) ? 0 : 1;
          st->noise_period = kDspRates[value & 31];
          break;
        default:  // ENDX: the mirror is cleared below
          break;
      }
      break;
    case 0xD:
      switch (x) {
        case 0: st->efb = static_cast<i8>(value); break;
        case 2:
          for (int k = 0; k < 8; k++) st->voices[k].pitch_mod = (value >> k) & 1;
          break;
        case 3:
          for (int k = 0; k < 8; k++) st->voices[k].noise_on = (value >> k) & 1;
          break;
        case 4:
          for (int k = 0; k < 8; k++) st->voices[k].echo_on = (value >> k) & 1;
          break;
        case 5: st->dir = static_cast<u16>(value << 8); break;
        case 6: st->esa = static_cast<u16>(value << 8); break;
        case 7: st->echo_length = echo_length_for(value); break;
        default: break;
      }
      break;
    case 0xF: st->fir[x] = static_cast<i8>(value); break;
    default: break;  // ENVX, OUTX and the unused registers: mirror only
  }
}

}  // namespace

void dsp_write(Dsp* dsp, u8 reg, u8 value) {
  reg &= 0x7F;
  audio_stats_on_dsp_event(reg, value);
  apply_register(dsp, reg, value);
  dsp->st.regs[reg] = reg == 0x7C ? 0 : value;
  dsp->rest_voices = 0;
  if (dsp->solo) {
    Dsp* copy = &dsp->solo->image;
    apply_register(copy, reg, value);
    copy->st.regs[reg] = dsp->st.regs[reg];
    copy->rest_voices = 0;
    solo_volumes(dsp);
  }
}

void dsp_handle_state(Dsp* dsp, StateHandler* sh) {
  DspState* st = &dsp->st;
  sh->transfer(sh, st, sizeof(*st));
  if (sh->writing || state_skipping(sh)) return;
  dsp->rest_voices = 0;
  // A damaged or edited state must not steer any index or address outside
  // its range.
  for (DspVoice& v : st->voices) {
    v.pitch &= 0x3FFF;
    v.pitch_mod &= 1;
    v.brr_flags &= 3;
    v.noise_on &= 1;
    if (v.env_state != kEnvAttack && v.env_state != kEnvDecay && v.env_state != kEnvSustain) v.env_state = kEnvRelease;
    v.use_gain &= 1;
    v.gain_mode &= 3;
    v.direct_gain &= 1;
    if (v.direct_gain_value > 0x7F * 16) v.direct_gain_value = 0x7F * 16;
    if (v.envelope > kEnvelopeMax) v.envelope = kEnvelopeMax;
    v.key_on &= 1;
    if (v.kon_delay > kKeyOnSamples) v.kon_delay = kKeyOnSamples;
    v.key_off &= 1;
    v.echo_on &= 1;
  }
  st->even &= 1;
  st->mute &= 1;
  st->soft_reset &= 1;
  st->echo_writes &= 1;
  st->noise = sign_extend15(st->noise);
  if (st->echo_length < 1 || st->echo_length > kEchoLengthMax) st->echo_length = echo_length_for(st->regs[0x7D]);
  if (st->echo_remaining < 1 || st->echo_remaining > kEchoLengthMax) st->echo_remaining = 1;
  if (st->echo_pos < 0 || st->echo_pos >= kEchoLengthMax) st->echo_pos = 0;
  st->fir_index &= 7;
  if (st->ring_write - st->ring_read > kDspRingFrames) st->ring_read = st->ring_write - kDspRingFrames;
}

void dsp_handle_clock_state(Dsp* dsp, StateHandler* sh) {
  sh->transfer(sh, &dsp->ck, sizeof(dsp->ck));
  if (!sh->writing && !state_skipping(sh)) dsp->rest_voices = 0;
  // Every field is a latch of a register or a clamped sum; none steers an
  // index or an address beyond what 16 bits reach.
  if (dsp->solo && !sh->writing && !state_skipping(sh)) solo_image(dsp);
}

u32 dsp_samples_available(const Dsp* dsp) { return dsp->st.ring_write - dsp->st.ring_read; }

void dsp_consume_samples(Dsp* dsp, u32 n) {
  const u32 available = dsp_samples_available(dsp);
  if (n > available) n = available;
  if (n == 0) return;
  dsp->st.ring_read += n;
  audio_stats_on_consume(n, available - n);
}

void dsp_peek_sample(const Dsp* dsp, u32 offset, i16* left, i16* right) {
  const i16* slot = dsp->st.ring[(dsp->st.ring_read + offset) & kDspRingMask];
  *left = slot[0];
  *right = slot[1];
}

u32 dsp_ring_write_pos(const Dsp* dsp) { return dsp ? dsp->st.ring_write : 0; }

void dsp_set_ring_write_pos(Dsp* dsp, u32 count) {
  if (!dsp) return;
  dsp->st.ring_write = count;
  // Never leave the reader ahead of the writer.
  if (static_cast<i32>(count - dsp->st.ring_read) < 0) dsp->st.ring_read = count;
}

void dsp_save_ring(const Dsp* dsp, u8* block) {
  if (!dsp || !block) return;
  std::memcpy(block, dsp->st.ring, sizeof(dsp->st.ring));
  std::memcpy(block + sizeof(dsp->st.ring), &dsp->st.ring_write, 4);
  std::memcpy(block + sizeof(dsp->st.ring) + 4, &dsp->st.ring_read, 4);
}

void dsp_restore_ring(Dsp* dsp, const u8* block) {
  if (!dsp || !block) return;
  std::memcpy(dsp->st.ring, block, sizeof(dsp->st.ring));
  std::memcpy(&dsp->st.ring_write, block + sizeof(dsp->st.ring), 4);
  std::memcpy(&dsp->st.ring_read, block + sizeof(dsp->st.ring) + 4, 4);
  if (dsp->st.ring_write - dsp->st.ring_read > kDspRingFrames) dsp->st.ring_read = dsp->st.ring_write - kDspRingFrames;
}

void dsp_set_output_suppressed(Dsp* dsp, bool flag) {
  if (dsp) dsp->output_suppressed = flag ? 1 : 0;
}

DspSolo* dsp_solo_new(Dsp* dsp, u8 voices) {
  DspSolo* solo = static_cast<DspSolo*>(std::calloc(1, sizeof(DspSolo)));
  if (!solo) return nullptr;
  dsp_solo_free(dsp);
  solo->voices = voices;
  dsp->solo = solo;
  solo_image(dsp);
  return solo;
}

void dsp_solo_select(Dsp* dsp, u8 voices) {
  if (!dsp->solo) return;
  dsp->solo->voices = voices;
  solo_volumes(dsp);
}

void dsp_solo_free(Dsp* dsp) {
  std::free(dsp->solo);
  dsp->solo = nullptr;
}
