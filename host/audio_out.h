// host/audio_out.h — the console's sound through one SDL audio stream on the
// default playback device.
//
// SDL's audio thread calls host_audio_callback whenever the stream wants
// more; the callback hands out blocks of one emulated frame's worth of
// host-rate audio (534 S-DSP frames), each made whole with audio_pull while
// it holds the emulation lock. On the emulation side host_audio_wait_drain
// keeps the console from running far ahead of the device: when the outermost
// emulation lock is released during a paced frame and more than 4096 frames
// wait in the S-DSP ring, the main thread sleeps in 1 ms steps until the
// device has caught up, at most 250 ms at a time.
//
// The stream, device, rate, channels, block size and block buffer are the
// host state published in host/desktop_main.h (g_host_audio_*).
#pragma once

#include "base/types.h"

struct SDL_AudioStream;

constexpr i32 kAudioOutChannels = 2;
constexpr u32 kAudioPrimeFrames = 2135;         // the first real block needs more than this queued
constexpr u32 kAudioBackPressureFrames = 4096;  // the emulation waits above this
constexpr u64 kAudioWaitLimitMs = 249;          // a wait is given up once more than this has passed
constexpr i32 kAudioGainUnity = 128;
constexpr int kAudioMaxListedOutputs = 8;

// Stream set-up at start-up, after the emulation lock exists. Without
// EnableAudio it logs "audio disabled in config" and opens nothing. A
// device that cannot be opened is reported and gives false (start-up fails
// with exit code 1). The stream starts playing here: SDL opens it paused,
// and from here on the main loop pauses and resumes it with the program's
// pause (host_audio_set_paused).
bool host_audio_open();
// Shutdown: pauses the device, destroys the stream and frees the block.
void host_audio_close();

// Volume 0..100 (stored back clamped) becomes the gain, 128 = unity.
void host_audio_apply_volume();
i32 host_audio_gain();

// SDL's stream callback (audio thread).
void host_audio_callback(void* userdata, SDL_AudioStream* stream, int additional, int total);
// The back-pressure hook installed with runtime_set_audio_wait_hook.
void host_audio_wait_drain(void* unused);
// After a pause that froze the emulation, a reset or a state load: silence
// until the ring is primed again, and whatever the stream still holds dropped.
void host_audio_resume();
// Follows the program's pause (no-op without a stream).
void host_audio_set_paused(bool paused);

// The clock the back-pressure wait measures and sleeps with; tests pass a
// fake one (null restores SDL's).
struct HostAudioClock {
  u64 (*ticks_ms)();
  void (*delay_ms)(u32 ms);
};
void host_audio_set_clock(const HostAudioClock* clock);

// Block bookkeeping, for tests and diagnostics.
struct HostAudioBlockState {
  bool primed;
  u32 frames_left;  // frames of the current block not yet handed out
};
HostAudioBlockState host_audio_block_state();
