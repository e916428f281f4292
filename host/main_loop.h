// host/main_loop.h — the desktop's main loop: events, pacing, the frame's
// input word, one emulated frame per due turn, the after-frame hooks,
// presentation, pause and turbo, and the ordered shutdown.
#pragma once

#include <cstdio>

#include "base/types.h"
#include "host/pacer.h"

// ---- Loop state (one instance, main thread) ------------------------------------
struct HostLoop {
  u32 frame_counter;          // frames simulated
  u64 presentations;
  bool running;
  const char* exit_reason;    // "loop ended" until something ends the loop
  u32 current_frame_index;    // frame counter + 1, tags profile maxima
  u32 last_simulated_frame;   // published after every frame
  bool paused;
  bool turbo;
  // Overlay requests raised by key commands and served by the loop.
  bool statemenu_request;
  bool rewind_request;
  bool launcher_request;
  bool resync_request;        // console reset, state loads, overlay closes
  bool modal_overlay;         // a modal overlay has the guest frozen
  u32 held_mask;              // buttons held when an overlay closed, masked until released
  u64 state_load_count;       // the runtime's count as last seen
  f64 display_check_time;
  f64 present_hz;             // current presentation rate
  bool was_paused;            // the paused flag of the previous turn
  bool pause_shown;           // the paused picture is up (the dimmed pause shows its own)
  u32 prev_keyboard_word;     // the keyboard word of the previous turn
  bool script_timed_out;      // a script's "until" step timed out
  bool restart_requested;     // only the in-game launcher asks for one
  // Host options read at start-up.
  u32 run_frames;             // 0 = unlimited
  FILE* state_trace;
  u32 state_trace_start_frame;
  f64 start_seconds;          // start-up finished
  f64 start_cpu_seconds;
};
extern HostLoop g_host_loop;
extern FramePacer g_host_pacer;
// The blend weight the current presentation is made with (1 = the frame as
// simulated).
extern f64 g_host_present_alpha;

constexpr const char* kExitLoopEnded = "loop ended";

// ---- Input word ------------------------------------------------------------------
// The sources one frame's input word is composed from (players 1 and 2).
struct HostInputSources {
  u32 prev_keyboard_word;  // keyboard word of the previous turn
  u8 stick[2];             // stick direction bits of gamepad slots 1 and 2 (bits 4-7)
  u16 keyboard_mask[2];    // keyboard buttons of players 1 and 2 from the key bindings
  i32 source[2];           // SourceP1, SourceP2: 0 none, 1 keyboard, 2 gamepad
  u32 pad_word;            // gamepad buttons, player 1 in bits 0-11, player 2 in 12-23
  u32 held_mask;
  u32 script_bits;
  bool script_pad[2];      // the script declares the pad connected
  bool slot_connected[2];  // the gamepad slot holds a device
  // Drops buttons still held from when an overlay closed (null: none).
  u32 (*filter_held)(u32 buttons);
};
struct HostInputWord {
  u8 stick[2];        // after a keyboard direction cleared the stick
  u32 keyboard_word;  // player 1 | player 2 << 12
  u32 buttons;        // stick 1 | keyboard | pad, as the overlays see them, filtered
  u32 held_mask;      // kept only while still pressed
  u32 word;           // what the frame runs with
};
// Pure: the frame's input word from its sources.
HostInputWord host_compose_input_word(const HostInputSources* in);

// The rewind filmstrip's pad over its pumps: newly pressed buttons act once;
// one of Left or Right held alone repeats its step 350 ms after it began to
// be held alone and then every 90 ms (both held repeat nothing).
struct FilmstripPad {
  u32 previous;   // buttons of the last pump
  u32 repeat_at;  // tick of the next repeated step
  u32 alone;      // the direction held alone at the last pump, 0 none
};
struct FilmstripPadActions {
  int steps[2];   // in order: -1 older, +1 newer; 0 none
  bool confirm;   // A
  bool close;     // B
  int repeat;     // a held direction's repeated step, 0 none
};
FilmstripPadActions host_filmstrip_pad(FilmstripPad* pad, u32 buttons, u32 now_ms);
// One pass of a modal overlay's pump: the events handled, then players 1
// and 2's buttons as held, with every press the pump saw latched in, so a
// tap pressed and released within one pass is seen on this pass and let go
// on the next.
u32 host_modal_pass_buttons(bool* running, void (*on_key)(u32 key, bool repeat));

// ---- Profile -----------------------------------------------------------------------
enum HostStage : int {
  kStageGuest,
  kStageRasterCapture,
  kStageSurfaceAcquire,
  kStageCompose,
  kStageUploadPresent,
  kStageStateTrace,
  kStageGameHook,
  kStageEventPump,
  kStageDeadlineWait,
  kStageCount
};
extern const char* const kHostStageNames[kStageCount];
constexpr u32 kFrameTimingCapacity = 36000;

// True once profiling became active (FRAME_TIMING or HOST_PROFILE).
bool host_profile_active();
// Adds a measured stage time (presentation adds its three stages).
void host_profile_add(int stage, f64 seconds);
// One frame-timing record per presentation while the table has room.
void host_frame_timing_append(f64 now, f64 guest_periods);

// ---- Frame statistics handed to the descriptor's frame_stats hook --------------------
struct HostFrameStats {
  u32 frame;
  f64 seconds_since_start;
  f64 frame_seconds;
  i32 audio_rate;  // 0 without audio
};

// ---- The loop ------------------------------------------------------------------------
// Loop state, host options, pacer and the services that start with the loop.
void host_loop_prepare();
// Runs until the player quits, a scripted run ends or a frame limit is hit.
void host_main_loop();
// Writes the summaries, saves, frees and stops SDL; the process exit code.
int host_shutdown();

// Start-up: the pad gestures of [Controller]: the rewind gesture (default
// Select+R3) and, when the title offers the in-game launcher, its gesture
// (default Select+L3).
void host_parse_pad_gestures();

// Output size, the descriptor's frame hook, the title's render-frame
// callback, then post_frame and post_frame_2.
void host_after_frame_hooks(u32 frame);
// Run-ahead's capture callback; context is the frame counter's address.
void host_runahead_capture_cb(void* context, int which);

// Wait for a wake time on the host clock, measured as "deadline-wait".
void host_wait_until(f64 wake);
