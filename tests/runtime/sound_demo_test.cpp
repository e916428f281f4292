// The public pitch-modulation sound demo against its reference recording
// (600 frames, 16-bit stereo at 32,040 Hz). The demo's 65816 code uploads a
// sound program that keys voice 1 (a looped cello sample at direct GAIN, with
// echo) and, a second later, voice 0 (a quiet square at a very low pitch) as
// voice 1's pitch modulator. Until the modulator is keyed on, the S-DSP's
// frames follow the recording sample for sample: the upload, BRR decoding,
// interpolation, envelope, echo and FIR all show in that second. Over the
// whole run the sound is as loud as the recording, and its loudness swells
// with the period the modulation gives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "console/apu.h"
#include "console/apu_sched.h"
#include "console/audio_stats.h"
#include "console/dsp.h"
#include "host/util.h"
#include "runtime/frame_runner.h"
#include "support/runtime_fixture.h"
#include "support/test_roms.h"

namespace {

constexpr u32 kRate = 32040;

std::vector<u8> read_bytes(const std::string& path) {
  u64 size = 0;
  char* data = util_read_file(path.c_str(), &size);
  std::vector<u8> bytes;
  if (data) bytes.assign(data, data + size);
  free(data);
  return bytes;
}

u32 le(const u8* p, int n) {
  u32 v = 0;
  for (int i = n - 1; i >= 0; i--) v = v << 8 | p[i];
  return v;
}

// The mid channel ((left + right) / 2) of a 16-bit stereo WAV file at
// 32,040 Hz; empty when the file is anything else.
std::vector<f64> read_wav_mid(const std::string& path) {
  const std::vector<u8> f = read_bytes(path);
  std::vector<f64> mid;
  if (f.size() < 12 || std::memcmp(f.data(), "RIFF", 4) != 0 || std::memcmp(f.data() + 8, "WAVE", 4) != 0) return mid;
  bool format_ok = false;
  for (size_t at = 12; at + 8 <= f.size();) {
    const u32 size = le(&f[at + 4], 4);
    const u8* body = &f[at + 8];
    if (at + 8 + size > f.size()) break;
    if (std::memcmp(&f[at], "fmt ", 4) == 0 && size >= 16) {
      format_ok = le(body, 2) == 1 && le(body + 2, 2) == 2 && le(body + 4, 4) == kRate && le(body + 14, 2) == 16;
    } else if (std::memcmp(&f[at], "data", 4) == 0 && format_ok) {
      for (u32 i = 0; i + 4 <= size; i += 4) {
        const i16 l = static_cast<i16>(le(body + i, 2));
        const i16 r = static_cast<i16>(le(body + i + 2, 2));
        mid.push_back((static_cast<f64>(l) + static_cast<f64>(r)) / 2);
      }
    }
    at += 8 + size + (size & 1);
  }
  return mid;
}

// Every S-DSP frame of the program's first `frames` emulated frames, as the
// mid channel, taken straight from the output ring.
std::vector<f64> run_mid(const std::vector<u8>& rom, int frames) {
  std::vector<f64> mid;
  if (!load_test_rom(rom)) return mid;
  for (int frame = 0; frame < frames; frame++) {
    runtime_run_frame(0);
    Dsp* dsp = g_snes->apu->dsp;
    const u32 n = dsp_samples_available(dsp);
    for (u32 i = 0; i < n; i++) {
      i16 l = 0, r = 0;
      dsp_peek_sample(dsp, i, &l, &r);
      mid.push_back((static_cast<f64>(l) + static_cast<f64>(r)) / 2);
    }
    dsp_consume_samples(dsp, n);
  }
  return mid;
}

f64 correlation(const f64* a, const f64* b, size_t n) {
  f64 ma = 0, mb = 0;
  for (size_t i = 0; i < n; i++) ma += a[i], mb += b[i];
  ma /= static_cast<f64>(n);
  mb /= static_cast<f64>(n);
  f64 ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < n; i++) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// Where the note is well under way: the first frame of magnitude 1000 or more
// (the echo unit's start gives a few frames of about 100 before it).
size_t onset(const std::vector<f64>& x) {
  for (size_t i = 0; i < x.size(); i++) {
    if (std::fabs(x[i]) >= 1000) return i;
  }
  return x.size();
}

// RMS of consecutive windows of `width` frames.
std::vector<f64> loudness(const f64* x, size_t n, size_t width) {
  std::vector<f64> e;
  for (size_t at = 0; at + width <= n; at += width) {
    f64 sum = 0;
    for (size_t i = at; i < at + width; i++) sum += x[i] * x[i];
    e.push_back(std::sqrt(sum / static_cast<f64>(width)));
  }
  return e;
}

// The lag, in windows between `lo` and `hi`, at which the loudness curve
// best matches itself.
size_t swell_period(const std::vector<f64>& e, size_t lo, size_t hi) {
  size_t best = lo;
  f64 best_c = -2;
  for (size_t lag = lo; lag <= hi; lag++) {
    const f64 c = correlation(e.data(), e.data() + lag, e.size() - lag);
    if (c > best_c) best_c = c, best = lag;
  }
  return best;
}

TEST(SoundDemo, PitchModulationDemoFollowsItsRecording) {
  REQUIRE_TEST_ROMS(roms);
  const std::string base = roms + "/sound/PitchMod/PitchMod";
  const std::vector<u8> rom = read_bytes(base + ".sfc");
  ASSERT_FALSE(rom.empty()) << base << ".sfc";
  const std::vector<f64> ref = read_wav_mid(base + ".ref.wav");
  ASSERT_GT(ref.size(), size_t{9 * kRate}) << base << ".ref.wav";
  const std::vector<f64> ours = run_mid(rom, 600);
  ASSERT_GT(ours.size(), size_t{9 * kRate});
  // 534 S-DSP frames to an emulated frame, within one per 100 frames.
  EXPECT_NEAR(static_cast<f64>(ours.size()), 600.0 * 534, 6.0);

  // The two recordings start at different moments; line them up on the note.
  const size_t start = onset(ours);
  const size_t ref_start = onset(ref);
  ASSERT_LT(start, size_t{kRate});
  ASSERT_LT(ref_start, size_t{kRate});

  // Until the modulator is keyed on (a second after the note), sample for
  // sample. A frame early or late already gives less than 0.996.
  constexpr size_t kSteady = kRate * 85 / 100;
  constexpr size_t kSearch = 48;
  ASSERT_GT(ref_start, kSearch);
  ASSERT_LE(ref_start + kSearch + kSteady, ref.size());
  f64 best = -2;
  size_t shift = 0;
  for (size_t s = ref_start - kSearch; s <= ref_start + kSearch; s++) {
    const f64 c = correlation(ours.data() + start, ref.data() + s, kSteady);
    if (c > best) best = c, shift = s;
  }
  EXPECT_GT(best, 0.999);

  // The whole run: as loud as the recording, and swelling with the same
  // period (without the modulation the period is about 195 ms; with it, as
  // recorded, about 155 ms).
  const size_t n = std::min(ours.size() - start, ref.size() - shift);
  const std::vector<f64> ours_e = loudness(ours.data() + start, n, kRate / 50);
  const std::vector<f64> ref_e = loudness(ref.data() + shift, n, kRate / 50);
  f64 ours_mean = 0, ref_mean = 0;
  for (size_t i = 0; i < ours_e.size(); i++) ours_mean += ours_e[i], ref_mean += ref_e[i];
  EXPECT_NEAR(ours_mean / ref_mean, 1.0, 0.1);
  // The loudness contour of the whole run, in quarter-second windows,
  // follows the recording's: the modulator's key-on starts its sample over
  // from the first one, wherever its pitch counter stood, so the vibrato
  // sets in when the recording's does.
  const std::vector<f64> ours_q = loudness(ours.data() + start, n, kRate / 4);
  const std::vector<f64> ref_q = loudness(ref.data() + shift, n, kRate / 4);
  const f64 contour = correlation(ours_q.data(), ref_q.data(), ours_q.size());
  printf("[pitchmod] loudness contour against the recording: %.3f\n", contour);
  EXPECT_GT(contour, 0.8);

  // Sample for sample through the modulator's key-on a second after the note
  // and the key-ons the sound program's runaway code makes after it, up to
  // 1.2 s after the note. Only the frame where the echo first reads its
  // buffer differs, each time the echo comes round (every 0.24 s).
  const size_t exact = kRate * 12 / 10;
  ASSERT_GT(n, exact);
  int differing = 0;
  for (size_t i = 0; i < exact; i++) differing += ours[start + i] != ref[shift + i];
  EXPECT_LE(differing, 8) << "frames that differ in the first 1.2 s after the note";

  // The loudness in 2.5 ms windows follows the recording in every 2-second
  // span of the run.
  for (size_t second = 0; (second + 2) * kRate <= n; second++) {
    const std::vector<f64> ours_w = loudness(ours.data() + start + second * kRate, 2 * kRate, kRate / 400);
    const std::vector<f64> ref_w = loudness(ref.data() + shift + second * kRate, 2 * kRate, kRate / 400);
    const f64 c = correlation(ours_w.data(), ref_w.data(), ours_w.size());
    printf("[pitchmod] loudness in seconds %zu-%zu: %.3f\n", second, second + 2, c);
    EXPECT_GE(c, 0.93) << "seconds " << second << "-" << second + 2;
  }

  const size_t from = 2 * kRate;  // the modulation well under way
  ASSERT_GT(n, from + 6 * kRate);
  const std::vector<f64> ours_fine = loudness(ours.data() + start + from, n - from, kRate / 200);
  const std::vector<f64> ref_fine = loudness(ref.data() + shift + from, n - from, kRate / 200);
  const size_t ours_period = swell_period(ours_fine, 20, 50);
  const size_t ref_period = swell_period(ref_fine, 20, 50);
  EXPECT_NEAR(static_cast<f64>(ours_period), static_cast<f64>(ref_period), 1.0)
      << "in 5 ms steps: ours " << ours_period << ", recorded " << ref_period;
}

}  // namespace

// Every shared test program, in the desktop's audio-clock mode: N frames make
// the S-DSP frames of N frames of master time (534 each), within one per 100
// frames, in the ring and in the audio statistics' production count.
TEST(SoundClock, EveryTestProgramMakesItsFramesSamplesInAudioClockMode) {
  REQUIRE_TEST_ROMS(roms);
  std::vector<std::string> paths;
  for (const auto& e : std::filesystem::recursive_directory_iterator(roms)) {
    if (e.path().extension() == ".sfc") paths.push_back(e.path().string());
  }
  ASSERT_FALSE(paths.empty());
  constexpr int kFrames = 100;
  const ApuSchedule saved = g_apu_sched;
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    g_apu_sched = ApuSchedule{};
    audio_clock_mode_enable();
    ASSERT_TRUE(load_test_rom(read_bytes(path), path.c_str()));
    runtime_run_frame(0);  // the first frame starts at line 0
    const u32 ring = dsp_ring_write_pos(g_snes->apu->dsp);
    const u64 produced = g_audio_stats.produced;
    for (int k = 0; k < kFrames; k++) {
      runtime_run_frame(0);
      Dsp* dsp = g_snes->apu->dsp;
      dsp_consume_samples(dsp, dsp_samples_available(dsp));
    }
    EXPECT_NEAR(static_cast<f64>(dsp_ring_write_pos(g_snes->apu->dsp) - ring), kFrames * 534.0, 1.0);
    EXPECT_NEAR(static_cast<f64>(g_audio_stats.produced - produced), kFrames * 534.0, 1.0);
  }
  g_apu_sched = saved;
}
