// runtime/frame_runner.h — the one call that advances the console by a video
// frame with an input word, the console reset, the pad setter, the
// speculative-frame flag of run-ahead, the discontinuity counter and the hook
// the emulation lock runs when it is released.
#pragma once

#include "console/apu_sched.h"  // g_frame_counter
#include "base/types.h"

// Set by run-ahead around its hidden frames.
extern u8 g_speculative_frame;

// Input word: pad 1 in bits 0-11, pad 2 in bits 12-23 (B Y Select Start Up
// Down Left Right A X L R from bit 0); bits 24-31 reach only the input filter.
u8 runtime_run_frame(u32 input);
// flags bit 0 keeps the battery RAM.
void runtime_reset(u32 flags);
// port 0-7; ports 0 and 1 also reach the console's pad words.
void runtime_set_pad(int port, u16 word);
void runtime_set_speculative(u8 on);
u64 runtime_state_load_count();
// Raised by every console reset and every state load outside run-ahead.
void runtime_note_discontinuity();
void runtime_set_state_load_count(u64 count);
int input_seat_count();

using RuntimeAudioWaitHook = void (*)(void* unused);
void runtime_set_audio_wait_hook(RuntimeAudioWaitHook fn);
void runtime_run_audio_wait_hook();

// A title's sound player, made by the desktop descriptor's factory. This
// program calls one operation of its table, the third: once when the player
// is made, with position 0, and at every console reset, with -1.
struct AudioPlayer;
struct AudioPlayerOps {
  void* title_ops[2];  // the title's own; this program calls neither
  void (*reset)(AudioPlayer* player, f64 position);
};
struct AudioPlayer {
  const AudioPlayerOps* ops;
};
// The player the console reset tells, or null.
void runtime_set_audio_player(AudioPlayer* player);
// Its reset operation, when it has one.
void runtime_audio_player_reset(AudioPlayer* player, f64 position);

using FrameDumpCallback = void (*)(u32 frame_counter, const u8* wram);
void runtime_set_frame_dump_callback(FrameDumpCallback fn);

// Opposite directions cancelled in both pads (Up+Down, Left+Right).
u32 runtime_clean_input(u32 input);
