// Run-ahead over the real console: the rollback leaves the machine exactly as
// the real frame did, the shown picture is the one that many frames ahead,
// the sound is the plain run's, and every refusal path turns run-ahead off
// the way it should.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "console/apu.h"
#include "console/apu_sched.h"
#include "console/audio_pull.h"
#include "console/dsp.h"
#include "console/ppu.h"
#include "console/snes.h"
#include "runtime/digest.h"
#include "runtime/frame_driver.h"
#include "runtime/frame_runner.h"
#include "runtime/runtime.h"
#include "services/runahead.h"
#include "services/savestate.h"
#include "support/asm65816.h"
#include "support/boot_transfers.h"
#include "support/lockstep_rom.h"
#include "support/runtime_fixture.h"
#include "support/temp_dir.h"

namespace {

constexpr u32 kPadB = 1u << 0, kPadY = 1u << 1, kPadUp = 1u << 4, kPadRight = 1u << 7, kPadA = 1u << 8;
constexpr int kLockstepFrames = 170;

u32 input_at(int frame) {
  static const u32 kInputs[] = {0, kPadA | kPadRight, kPadB, kPadUp | kPadY};
  return kInputs[(frame / 20) % 4];
}

// What one host frame leaves behind.
struct FrameRow {
  u32 image, record, extras, picture;
  u32 resume_pc, waiting, ring_write, frame_counter;
};

struct RunLog {
  std::vector<FrameRow> rows;
  std::vector<i16> audio;
  std::vector<u8> wram_end;  // $00-$3F after the last frame
};

std::vector<u32> g_pixels;

void render_both_phases(void*, int) { game_render_frame(); }

u32 image_digest() {
  static std::vector<u8> buffer(2u << 20);
  const u64 n = savestate_save_memory(buffer.data(), buffer.size());
  return n ? crc32_digest(buffer.data(), n) : 0;
}

u32 record_digest() {
  RuntimeRecord r;
  runtime_record_capture(&r);
  r.cpu.wram = nullptr;  // the process's own address
  return crc32_digest(&r, sizeof r);
}

u32 extras_digest() {
  std::vector<u8> extras(runtime_extras_size());
  runtime_extras_capture(extras.data());
  return crc32_digest(extras.data(), extras.size());
}

// The child's whole run: the lockstep title for kLockstepFrames host frames,
// plain (frames_ahead 0) or through run-ahead, with the sound pulled at 48 kHz
// after every host frame as the headless runner takes it.
void lockstep_child(int frames_ahead, bool audio_clock, const std::string& out_path) {
  if (audio_clock) audio_clock_mode_enable();
  if (!load_test_rom(lockstep_rom())) _exit(3);
  g_pixels.assign((size_t)kPpuLineEntries * 224, 0);
  ppu_begin_drawing(g_ppu, g_pixels.data(), kPpuLineEntries * 4, 0);
  host_audio_lock();
  audio_resampler_reset();
  audio_set_output_rate(48000);
  host_audio_unlock();
  runahead_set_capture_callback(render_both_phases, nullptr);
  runahead_set_frames(frames_ahead);

  RunLog log;
  f64 due = 0;
  for (int k = 0; k < kLockstepFrames; ++k) {
    const u32 input = input_at(k);
    if (!runahead_run_frame(input)) {
      runtime_run_frame(input);
      game_render_frame();
    }
    FrameRow row = {};
    row.image = image_digest();
    row.record = record_digest();
    row.extras = extras_digest();
    row.picture = crc32_digest(g_pixels.data(), g_pixels.size() * 4);
    row.resume_pc = game_resume_pc();
    row.waiting = game_waiting() ? 1 : 0;
    row.ring_write = audio_ring_write_pos();
    row.frame_counter = g_frame_counter;
    log.rows.push_back(row);
    due += 48000 / 60.098811862;
    const u32 n = (u32)due;
    due -= n;
    log.audio.resize(log.audio.size() + 2 * n);
    audio_pull(log.audio.data() + log.audio.size() - 2 * n, n, 2);
  }
  std::ofstream f(out_path, std::ios::binary);
  f.write((const char*)log.rows.data(), (std::streamsize)(log.rows.size() * sizeof(FrameRow)));
  f.write((const char*)log.audio.data(), (std::streamsize)(log.audio.size() * sizeof(i16)));
  f.write((const char*)g_wram, 0x40);
  f.close();
  _exit(f ? 0 : 4);
}

bool read_log(const std::string& path, RunLog* log) {
  std::ifstream f(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t rows = kLockstepFrames * sizeof(FrameRow);
  if (bytes.size() < rows + 0x40) return false;
  log->rows.resize(kLockstepFrames);
  memcpy(log->rows.data(), bytes.data(), rows);
  const size_t audio_bytes = bytes.size() - rows - 0x40;
  log->audio.resize(audio_bytes / 2);
  memcpy(log->audio.data(), bytes.data() + rows, audio_bytes);
  log->wram_end.assign(bytes.end() - 0x40, bytes.end());
  return true;
}

struct Lockstep : testing::Test {
  TempDir dir;
  // Every run in its own child process (the console is process-wide), all at
  // once; index = audio_clock * 5 + frames ahead.
  RunLog logs[10];
  void SetUp() override {
    pid_t children[10];
    for (int k = 0; k < 10; ++k) {
      fflush(stdout);
      fflush(stderr);
      children[k] = fork();
      if (children[k] == 0) lockstep_child(k % 5, k >= 5, path(k));
    }
    for (int k = 0; k < 10; ++k) {
      int status = 0;
      waitpid(children[k], &status, 0);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "run " << k << " status " << status;
      ASSERT_TRUE(read_log(path(k), &logs[k])) << k;
    }
  }
  std::string path(int k) const { return dir.path() + "/run" + std::to_string(k) + ".bin"; }
};

}  // namespace

TEST_F(Lockstep, RunAheadRollbackMatchesThePlainRunEveryFrame) {
  for (int mode = 0; mode < 2; ++mode) {
    const RunLog& plain = logs[mode * 5];
    // The title did what it is there for: the NMI-off stretch, the sound CPU
    // answering, scrolling and sound.
    ASSERT_EQ(plain.wram_end[kLockstepPolledVblanks], 40) << mode;
    ASSERT_NE(plain.wram_end[kLockstepApuCounter], 0) << mode;
    ASSERT_GT(plain.wram_end[kLockstepNmiCount], 120) << mode;
    int loud = 0;
    for (i16 v : plain.audio) loud += v > 1000 || v < -1000;
    ASSERT_GT(loud, 1000) << mode;

    for (int n = 1; n <= 4; ++n) {
      const RunLog& ahead = logs[mode * 5 + n];
      const char* name = mode ? "audio-clock" : "frame";
      int compared_pictures = 0;
      for (int k = 0; k < kLockstepFrames; ++k) {
        const FrameRow& p = plain.rows[k];
        const FrameRow& a = ahead.rows[k];
        ASSERT_EQ(a.image, p.image) << name << " N=" << n << " frame " << k;
        ASSERT_EQ(a.record, p.record) << name << " N=" << n << " frame " << k;
        ASSERT_EQ(a.resume_pc, p.resume_pc) << name << " N=" << n << " frame " << k;
        ASSERT_EQ(a.waiting, p.waiting) << name << " N=" << n << " frame " << k;
        ASSERT_EQ(a.ring_write, p.ring_write) << name << " N=" << n << " frame " << k;
        ASSERT_EQ(a.frame_counter, p.frame_counter) << name << " N=" << n << " frame " << k;
        ASSERT_EQ(a.extras, p.extras) << name << " N=" << n << " frame " << k;
        bool holds = k + n < kLockstepFrames;
        for (int j = 1; holds && j <= n; ++j) holds = input_at(k + j) == input_at(k);
        if (!holds) continue;
        ASSERT_EQ(a.picture, plain.rows[k + n].picture) << name << " N=" << n << " picture " << k;
        compared_pictures++;
      }
      EXPECT_GT(compared_pictures, kLockstepFrames / 2) << name << " N=" << n;
      ASSERT_EQ(ahead.audio.size(), plain.audio.size()) << name << " N=" << n;
      EXPECT_TRUE(ahead.audio == plain.audio) << name << " N=" << n;
    }
  }
}

// ---- One call, its phases and its refusals, in this process ------------------------------
namespace {

struct TitleHooks {
  int validate_calls = 0;
  u64 snapshot_size = 16;   // what extra_snapshot_size answers
  bool restore_accepts = true;
  bool validate_accepts = true;  // what validate_state answers
};
TitleHooks g_title;
GameInfo g_hooked;

const GameInfo* hooked_game_info(bool with_extra_block) {
  g_hooked = *test_game_info();
  g_hooked.validate_state = [](const u8*, u64) {
    g_title.validate_calls++;
    return g_title.validate_accepts;
  };
  g_hooked.extra_snapshot_size = [] { return g_title.snapshot_size; };
  if (with_extra_block) {
    g_hooked.save_runahead_extra = [](u8* dst, u64 capacity) -> u64 {
      if (capacity < 16) return 0;
      memset(dst, 0x5A, 16);
      return 16;
    };
    g_hooked.restore_runahead_extra = [](const u8*, u64 length) { return g_title.restore_accepts && length == 16 ? 1 : 0; };
  }
  return &g_hooked;
}

struct Call {
  int phase;
  u32 frame_counter;
  u32 ring_write;
  CpuState cpu;
};
std::vector<Call> g_calls;

void note_phase(void*, int phase) {
  game_render_frame();
  g_calls.push_back({phase, g_frame_counter, audio_ring_write_pos(), g_cpu});
}

struct RunaheadCall : testing::Test {
  std::vector<u32> pixels = std::vector<u32>((size_t)kPpuLineEntries * 224);
  void SetUp() override {
    g_title = {};
    ASSERT_NE(load_test_rom(lockstep_rom()), nullptr);
    ppu_begin_drawing(g_ppu, pixels.data(), kPpuLineEntries * 4, 0);
    for (int k = 0; k < 30; ++k) runtime_run_frame(0);
    runahead_set_capture_callback(note_phase, nullptr);
    set_frames(2);
    g_calls.clear();
  }
  void TearDown() override {
    set_frames(0);
    runahead_free();
    runahead_set_capture_callback(nullptr, nullptr);
    g_game_info = test_game_info();
  }
  static std::string set_frames(int n) {
    testing::internal::CaptureStderr();
    runahead_set_frames(n);
    return testing::internal::GetCapturedStderr();
  }
  // One host frame whose rollback fails: it says so and turns run-ahead off.
  static void run_frame_whose_rollback_fails() {
    testing::internal::CaptureStderr();
    ASSERT_EQ(runahead_run_frame(0), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[runahead] rollback load FAILED; disabling run-ahead (the guest has advanced 2 extra frame(s))\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(runahead_frames(), 0);
  }
  static std::vector<int> phases() {
    std::vector<int> p;
    for (const Call& c : g_calls) p.push_back(c.phase);
    return p;
  }
};

}  // namespace

TEST_F(RunaheadCall, RealFrameThenSpeculationThenTheRealFrameBack) {
  const u32 frames = g_frame_counter;
  const u64 loads = runtime_state_load_count();
  testing::internal::CaptureStderr();
  ASSERT_EQ(runahead_run_frame(0), 1);
  ASSERT_EQ(runahead_run_frame(0), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(phases(), (std::vector<int>{0, 1, 0, 1}));
  // Phase 0 sees the real frame; phase 1 two frames further (one hidden,
  // one shown); afterwards the counters are the real frame's again.
  EXPECT_EQ(g_calls[0].frame_counter, frames + 1);
  EXPECT_EQ(g_calls[1].frame_counter, frames + 3);
  EXPECT_EQ(g_frame_counter, frames + 2);
  EXPECT_EQ(g_calls[2].ring_write, audio_ring_write_pos());
  EXPECT_EQ(g_calls[2].cpu.master_cycles, g_cpu.master_cycles);
  EXPECT_EQ(runtime_state_load_count(), loads);  // rollbacks are no loads
  // The buffer is allocated once.
  EXPECT_EQ(err, "[runahead] snapshot buffer is " + std::to_string(runahead_snapshot_capacity()) + " bytes\n");
  EXPECT_FALSE(g_speculative_frame);
}

// A title reads the console's frame-hidden flag from its hooks: the real
// frame keeps the host's value, every speculative frame but the last is
// hidden, and the host's value is back for phase 1 and after the rollback.
std::vector<int> g_hidden_seen;

TEST_F(RunaheadCall, SpeculativeFramesButTheLastAreHiddenFromTheTitle) {
  static GameInfo asks;
  asks = *test_game_info();
  asks.input_filter = [](u32*) {
    g_hidden_seen.push_back(g_snes->frame_hidden);
    return true;
  };
  g_game_info = &asks;
  // The capture callback's entries are 100 + 10 x phase + the flag; after
  // phase 1 the host's picture work may leave the flag as it likes.
  runahead_set_capture_callback(
      [](void*, int phase) {
        g_hidden_seen.push_back(100 + 10 * phase + g_snes->frame_hidden);
        if (phase == 1) g_snes->frame_hidden = 9;
      },
      nullptr);
  set_frames(3);
  g_hidden_seen.clear();
  g_snes->frame_hidden = 7;
  testing::internal::CaptureStderr();
  ASSERT_EQ(runahead_run_frame(0), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_hidden_seen, (std::vector<int>{7, 107, 1, 1, 0, 117}));
  EXPECT_EQ(g_snes->frame_hidden, 7);
}

// The rollback puts the ring's write position back where the real frame
// left it, whatever the speculative frames made: here a title hook lets
// their sound through the silencing, and each host frame still hands the
// sound output one emulated frame of samples, as a frame without run-ahead
// does.
TEST_F(RunaheadCall, EachHostFrameHandsTheSoundOneFrameOfSamples) {
  // The ring emptied before each frame, as the sound output would: a full
  // ring takes nothing more.
  const auto drain = [] {
    Dsp* dsp = g_snes->apu->dsp;
    host_audio_lock();
    dsp_consume_samples(dsp, dsp_samples_available(dsp));
    host_audio_unlock();
  };
  drain();
  u32 before = audio_ring_write_pos();
  runtime_run_frame(0);
  const u32 plain = audio_ring_write_pos() - before;
  ASSERT_GT(plain, 500u);
  static GameInfo loud;
  loud = *test_game_info();
  loud.after_frame = [] {
    if (g_speculative_frame) dsp_set_output_suppressed(g_snes->apu->dsp, false);
  };
  g_game_info = &loud;
  testing::internal::CaptureStderr();
  for (int k = 0; k < 3; ++k) {
    drain();
    before = audio_ring_write_pos();
    g_calls.clear();
    ASSERT_EQ(runahead_run_frame(0), 1);
    ASSERT_EQ(phases(), (std::vector<int>{0, 1}));
    EXPECT_GT(g_calls[1].ring_write, g_calls[0].ring_write) << "the speculative frames made sound";
    EXPECT_EQ(audio_ring_write_pos(), g_calls[0].ring_write) << k;
    EXPECT_EQ(audio_ring_write_pos() - before, plain) << k;
  }
  testing::internal::GetCapturedStderr();
}

TEST_F(RunaheadCall, FallbacksRunTheRealFrameAloneWithPhaseOne) {
  g_game_info = hooked_game_info(false);
  g_title.snapshot_size = 0;
  testing::internal::CaptureStderr();
  // A title that cannot snapshot: phase 1 alone, and off after 120 in a row.
  for (int k = 1; k < 120; ++k) ASSERT_EQ(runahead_run_frame(0), 1);
  EXPECT_EQ(runahead_frames(), 2);
  g_title.snapshot_size = 16;  // one frame it can: the count starts again
  ASSERT_EQ(runahead_run_frame(0), 1);
  g_title.snapshot_size = 0;
  for (int k = 1; k < 120; ++k) ASSERT_EQ(runahead_run_frame(0), 1);
  EXPECT_EQ(runahead_frames(), 2);
  const u32 frames = g_frame_counter;
  g_calls.clear();
  ASSERT_EQ(runahead_run_frame(0), 1);
  EXPECT_EQ(phases(), (std::vector<int>{1}));
  EXPECT_EQ(g_frame_counter, frames + 1);
  EXPECT_EQ(runahead_frames(), 0);
  EXPECT_EQ(runahead_run_frame(0), 0);  // off: the host runs the frame
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[runahead] snapshot buffer is " + std::to_string(kRunaheadBaseCapacity + 16) + " bytes\n" +
                kRunaheadRefused);

  // No capture callback: off at once, with the message once.
  set_frames(2);
  runahead_set_capture_callback(nullptr, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(runahead_run_frame(0), 0);
  runahead_set_frames(2);
  EXPECT_EQ(runahead_run_frame(0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string(kRunaheadNoCallback) + "[runahead] 2 frame(s)\n");
  EXPECT_EQ(runahead_frames(), 0);
}

TEST_F(RunaheadCall, DamagedSnapshotsAreRefusedBeforeAnyLoad) {
  g_game_info = hooked_game_info(false);
  std::vector<u8> snapshot(runahead_snapshot_capacity());
  const u64 length = runahead_snapshot_save(snapshot.data(), snapshot.size());
  ASSERT_GT(length, kRunaheadSnapshotTail);
  const u32 saved = image_digest();
  for (int k = 0; k < 3; ++k) runtime_run_frame(0);
  const u32 moved = image_digest();
  ASSERT_NE(moved, saved);

  auto put_u32 = [](std::vector<u8>& b, u64 at, u32 v) { memcpy(&b[at], &v, 4); };
  struct Case {
    const char* name;
    void (*damage)(std::vector<u8>&, u64, decltype(put_u32)&);
    u64 length_change;
  };
  const Case cases[] = {
      {"magic", [](std::vector<u8>& b, u64 n, decltype(put_u32)&) { b[n - kRuntimeRecordSize] ^= 1; }, 0},
      {"version 6", [](std::vector<u8>& b, u64 n, decltype(put_u32)& put) { put(b, n - kRuntimeRecordSize + 4, 6); },
       0},
      {"e past the end",
       [](std::vector<u8>& b, u64 n, decltype(put_u32)& put) {
         put(b, n - kRunaheadSnapshotTail, (u32)(n - kRunaheadSnapshotTail + 1));
       },
       0},
  };
  for (const Case& c : cases) {
    std::vector<u8> damaged = snapshot;
    c.damage(damaged, length, put_u32);
    g_title.validate_calls = 0;
    EXPECT_FALSE(runahead_snapshot_restore(damaged.data(), length)) << c.name;
    EXPECT_EQ(g_title.validate_calls, 0) << c.name;
    EXPECT_EQ(image_digest(), moved) << c.name;
  }
  // The tail alone: the record is the last 18568 bytes and nothing is left
  // for an image.
  std::vector<u8> tail(snapshot.begin() + (long)(length - kRunaheadSnapshotTail), snapshot.begin() + (long)length);
  EXPECT_FALSE(runahead_snapshot_restore(tail.data(), tail.size()));
  EXPECT_EQ(g_title.validate_calls, 0);

  // The intact snapshot comes back whole.
  EXPECT_TRUE(runahead_snapshot_restore(snapshot.data(), length));
  EXPECT_EQ(image_digest(), saved);
}

TEST_F(RunaheadCall, RefusedExtraBlockStillRollsTheGuestBack) {
  g_game_info = hooked_game_info(true);
  g_title.restore_accepts = false;
  const u32 frames = g_frame_counter;
  run_frame_whose_rollback_fails();
  // The image was loaded: the guest's registers and clocks are the snapshot's,
  // not the speculative frames'.
  ASSERT_EQ(phases(), (std::vector<int>{0, 1}));
  const CpuState& snapshotted = g_calls[0].cpu;
  EXPECT_EQ(g_cpu.master_cycles, snapshotted.master_cycles);
  EXPECT_EQ(g_cpu.cpu_cycles, snapshotted.cpu_cycles);
  EXPECT_EQ(g_cpu.A, snapshotted.A);
  EXPECT_EQ(g_cpu.S, snapshotted.S);
  EXPECT_EQ(g_snes->master, snapshotted.master_cycles);
  EXPECT_EQ(g_frame_counter, frames + 1);
}

// A rollback whose image the title refuses leaves the guest where the
// speculative frames took it, but the frame counter and the frame-hidden
// flag are the real frame's again, and the next frames are plain ones.
TEST_F(RunaheadCall, FailedRollbackStillPutsTheFrameCounterBack) {
  g_game_info = hooked_game_info(false);
  g_title.validate_accepts = false;
  const u32 frames = g_frame_counter;
  g_snes->frame_hidden = 3;
  run_frame_whose_rollback_fails();
  EXPECT_GT(g_title.validate_calls, 0);
  EXPECT_EQ(g_frame_counter, frames + 1);
  EXPECT_EQ(g_snes->frame_hidden, 3);
  EXPECT_FALSE(g_speculative_frame);
}

TEST_F(RunaheadCall, FramesFromTheEnvironmentAreClamped) {
  struct Case {
    const char* value;  // null: unset
    int frames;
    const char* printed;
  };
  const Case cases[] = {
      {"9", 4, "[runahead] 4 frame(s)\n"},
      {"-3", 0, "[runahead] 0 frame(s) (off)\n"},
      {"-3", 0, ""},
      {"", 0, ""},
      {"1", 1, "[runahead] 1 frame(s)\n"},
      {nullptr, 1, ""},
  };
  for (const Case& c : cases) {
    if (c.value)
      setenv("VANTOR_RUNAHEAD", c.value, 1);
    else
      unsetenv("VANTOR_RUNAHEAD");
    testing::internal::CaptureStderr();
    runahead_init_from_env();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(runahead_frames(), c.frames) << (c.value ? c.value : "(unset)");
  }
  unsetenv("VANTOR_RUNAHEAD");
  EXPECT_TRUE(runahead_active());
}

// A boot whose general DMAs halt the CPU across several frame ends: every
// rollback puts back the part of the halt that the real frame left owed, not
// what the speculative frames left of it.
namespace {

u64 g_owed_after_real_frame;

void note_owed_halt(void*, int phase) {
  game_render_frame();
  if (phase == 0) g_owed_after_real_frame = game_dma_stall_owed();
}

}  // namespace

TEST(RunaheadOwedHalt, RollbackPutsBackTheHaltTheRealFrameOwes) {
  Asm a(0x8000);
  a.b({0x78, 0x18, 0xFB, 0xE2, 0x20, 0xC2, 0x10});  // SEI / CLC / XCE / SEP #$20 / REP #$10
  emit_boot_transfers(a);
  a.branch(0x80, a.here());  // BRA *
  RomSpec spec;
  std::vector<u8> image = build_rom(spec);
  rom_put(image, spec, 0x8000, a.bytes);
  ASSERT_NE(load_test_rom(image), nullptr);
  std::vector<u32> pixels((size_t)kPpuLineEntries * 224);
  ppu_begin_drawing(g_ppu, pixels.data(), kPpuLineEntries * 4, 0);
  runahead_set_capture_callback(note_owed_halt, nullptr);
  testing::internal::CaptureStderr();
  runahead_set_frames(2);
  int owing = 0;
  for (int k = 0; k < 8; ++k) {
    g_owed_after_real_frame = ~0ull;
    ASSERT_EQ(runahead_run_frame(0), 1);
    EXPECT_EQ(game_dma_stall_owed(), g_owed_after_real_frame) << "frame " << k;
    owing += g_owed_after_real_frame != 0;
  }
  runahead_set_frames(0);
  testing::internal::GetCapturedStderr();
  runahead_free();
  runahead_set_capture_callback(nullptr, nullptr);
  EXPECT_GE(owing, 3) << "the halt runs over several frame ends";
}
