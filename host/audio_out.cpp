// host/audio_out.cpp — the audio stream, its callback and the back-pressure
// wait of the emulation.
#include "host/audio_out.h"

#include <SDL3/SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/apu.h"
#include "console/audio_pull.h"
#include "console/audio_stats.h"
#include "console/dsp.h"
#include "console/snes.h"
#include "host/config.h"
#include "host/desktop_main.h"
#include "runtime/frame_runner.h"
#include "runtime/runtime.h"
#include "services/host_log.h"

namespace {

// The block being handed out and what the callback needs besides it. The
// block pointers and the primed flag change only under the emulation mutex;
// the gain is written by the main thread without it, so it is atomic.
struct HostAudioOut {
  i16* read;  // next frame of the block still to hand out
  i16* end;   // equal to read when the block is used up
  u8 primed;  // 0 until the first block made from real data
  std::atomic<i32> gain{kAudioGainUnity};
  u8* scratch;  // callback output, grown to the largest request
  size_t scratch_size;
  SDL_AtomicInt first_callback_logged;
};
HostAudioOut g_out;

u64 sdl_ticks() { return SDL_GetTicks(); }
void sdl_delay(u32 ms) { SDL_Delay(ms); }
const HostAudioClock kSdlClock = {sdl_ticks, sdl_delay};
HostAudioClock g_clock = kSdlClock;

// The hook's own guard: the unlock inside the wait runs the runtime's wait
// hook again, which must not re-enter the wait on this thread.
thread_local bool t_draining = false;

Dsp* console_dsp() { return g_snes && g_snes->apu ? g_snes->apu->dsp : nullptr; }

u32 block_bytes() { return host_audio_block_bytes(g_host_audio_frames_per_block, g_host_audio_channels); }

bool grow_scratch(size_t n) {
  if (n <= g_out.scratch_size) return true;
  u8* bigger = (u8*)realloc(g_out.scratch, n);
  if (!bigger) return false;
  g_out.scratch = bigger;
  g_out.scratch_size = n;
  return true;
}

// Makes the next whole block (mutex held): real sound once the ring was
// primed, silence and an underrun count before.
void make_block() {
  i16* block = g_host_audio_block;
  u32 frames = (u32)g_host_audio_frames_per_block;
  Dsp* dsp = console_dsp();
  u32 available = dsp ? dsp_samples_available(dsp) : 0;
  if (g_out.primed || available > kAudioPrimeFrames) {
    g_out.primed = 1;
    audio_pull(block, frames, g_host_audio_channels);
  } else {
    memset(block, 0, block_bytes());
    audio_stats_on_underrun(available, frames);
  }
  g_out.read = block;
  g_out.end = block + (size_t)frames * (size_t)g_host_audio_channels;
}

void copy_out(u8* dst, const u8* src, u32 n, i32 gain) {
  if (gain == kAudioGainUnity) {
    memcpy(dst, src, n);
    return;
  }
  memset(dst, 0, n);
  SDL_MixAudio(dst, src, SDL_AUDIO_S16LE, n, (float)gain / (float)kAudioGainUnity);
}

void list_outputs() {
  int count = 0;
  SDL_AudioDeviceID* devices = SDL_GetAudioPlaybackDevices(&count);
  host_log("audio outputs: %d device(s)", count);
  for (int i = 0; i < count && i < kAudioMaxListedOutputs; i++) {
    const char* name = SDL_GetAudioDeviceName(devices[i]);
    host_log("audio output[%d]: %s", i, name ? name : "(unknown)");
  }
  SDL_free(devices);
}

}  // namespace

bool host_audio_open() {
  if (!g_config.EnableAudio) {
    host_log("audio disabled in config");
    g_host_audio_rate = 0;
    return true;
  }
  list_outputs();

  // Always stereo: the sound unit's blocks are, whatever AudioChannels says.
  SDL_AudioSpec want = {SDL_AUDIO_S16LE, kAudioOutChannels, g_config.AudioFreq};
  g_host_audio_stream =
      SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &want, host_audio_callback, nullptr);
  g_host_audio_device = g_host_audio_stream ? SDL_GetAudioStreamDevice(g_host_audio_stream) : 0;
  if (!g_host_audio_device) {
    host_log("audio device open FAILED: %s", SDL_GetError());
    printf("Failed to open audio device: %s\n", SDL_GetError());
    if (g_host_audio_stream) SDL_DestroyAudioStream(g_host_audio_stream);
    g_host_audio_stream = nullptr;
    return false;
  }
  SDL_AudioSpec got = want;
  SDL_GetAudioStreamFormat(g_host_audio_stream, &got, nullptr);

  g_host_audio_channels = kAudioOutChannels;
  g_host_audio_rate = got.freq;
  runtime_set_audio_wait_hook(host_audio_wait_drain);
  audio_set_output_rate(g_host_audio_rate);
  g_host_audio_frames_per_block = host_audio_frames_per_block(g_host_audio_rate);
  free(g_host_audio_block);
  g_host_audio_block = (i16*)calloc(1, block_bytes());
  if (!g_host_audio_block) host_fatal("audio block: out of memory");
  g_out.read = g_out.end = nullptr;
  g_out.primed = 0;
  g_host_audio_running = true;
  host_log("audio device opened: freq=%d (want %d) ch=%d samples=%d frames_per_block=%d", g_host_audio_rate,
           want.freq, g_host_audio_channels, g_config.AudioSamples, g_host_audio_frames_per_block);

  // SDL opens the device paused and nothing else would resume it, so the
  // game would stay silent: it plays from here, and the main loop pauses it
  // with the program.
  SDL_ResumeAudioStreamDevice(g_host_audio_stream);
  return true;
}

void host_audio_close() {
  if (g_host_audio_stream) {
    SDL_PauseAudioStreamDevice(g_host_audio_stream);
    SDL_DestroyAudioStream(g_host_audio_stream);  // waits for a running callback
    g_host_audio_stream = nullptr;
  }
  g_host_audio_device = 0;
  g_host_audio_running = false;
  runtime_set_audio_wait_hook(nullptr);
  free(g_host_audio_block);
  g_host_audio_block = nullptr;
  g_out.read = g_out.end = nullptr;
  g_out.primed = 0;
  free(g_out.scratch);
  g_out.scratch = nullptr;
  g_out.scratch_size = 0;
}

void host_audio_apply_volume() {
  i32 v = g_config.Volume;
  v = v < 0 ? 0 : v > 100 ? 100 : v;
  g_config.Volume = v;
  g_out.gain.store((v * kAudioGainUnity + 50) / 100, std::memory_order_relaxed);
}

i32 host_audio_gain() { return g_out.gain.load(std::memory_order_relaxed); }

void host_audio_callback(void* /*userdata*/, SDL_AudioStream* stream, int additional, int /*total*/) {
  if (additional < 1) return;
  size_t n = (size_t)additional;
  if (!grow_scratch(n)) return;
  if (SDL_CompareAndSwapAtomicInt(&g_out.first_callback_logged, 0, 1))
    host_log("first audio callback (len=%d)", additional);

  // The whole request under the mutex, taken directly: the callback is not
  // an emulation-lock holder and must not run the back-pressure wait.
  SDL_LockMutex(host_audio_mutex());
  if (g_host_audio_block && g_host_audio_frames_per_block > 0) {
    i32 gain = g_out.gain.load(std::memory_order_relaxed);
    size_t done = 0;
    while (done < n) {
      if (g_out.read == g_out.end) make_block();
      size_t left = (size_t)((u8*)g_out.end - (u8*)g_out.read);
      size_t take = n - done < left ? n - done : left;
      copy_out(g_out.scratch + done, (const u8*)g_out.read, (u32)take, gain);
      g_out.read = (i16*)((u8*)g_out.read + take);
      done += take;
    }
  } else {
    memset(g_out.scratch, 0, n);
  }
  SDL_UnlockMutex(host_audio_mutex());
  SDL_PutAudioStreamData(stream, g_out.scratch, additional);
}

void host_audio_wait_drain(void* /*unused*/) {
  AudioWaitState* w = audio_wait_state();
  if (t_draining || !w->wait_allowed || !console_dsp()) return;
  t_draining = true;
  u64 start = g_clock.ticks_ms();
  for (;;) {
    host_audio_lock();
    Dsp* dsp = console_dsp();
    u32 queued = dsp ? dsp_samples_available(dsp) : 0;
    u32 read_count = dsp ? dsp->st.ring_read : 0;
    host_audio_unlock();

    if (queued <= kAudioBackPressureFrames) {
      w->stalled = 0;
      break;
    }
    // The device consumed nothing since the last give-up: do not wait again.
    if (w->stalled && read_count == w->stall_read_count) break;
    w->stalled = 0;
    if (g_clock.ticks_ms() - start > kAudioWaitLimitMs) {
      w->stalled = 1;
      w->stall_read_count = read_count;
      break;
    }
    g_clock.delay_ms(1);
  }
  t_draining = false;
}

void host_audio_resume() {
  host_audio_lock();
  g_out.primed = 0;
  g_out.end = g_out.read;
  host_audio_unlock();
  if (g_host_audio_stream) SDL_ClearAudioStream(g_host_audio_stream);
}

void host_audio_set_paused(bool paused) {
  if (!g_host_audio_stream) return;
  if (paused) SDL_PauseAudioStreamDevice(g_host_audio_stream);
  else SDL_ResumeAudioStreamDevice(g_host_audio_stream);
}

void host_audio_set_clock(const HostAudioClock* clock) { g_clock = clock ? *clock : kSdlClock; }

HostAudioBlockState host_audio_block_state() {
  SDL_LockMutex(host_audio_mutex());
  HostAudioBlockState s = {};
  s.primed = g_out.primed != 0;
  if (g_host_audio_channels > 0 && g_out.end > g_out.read)
    s.frames_left = (u32)((g_out.end - g_out.read) / g_host_audio_channels);
  SDL_UnlockMutex(host_audio_mutex());
  return s;
}
