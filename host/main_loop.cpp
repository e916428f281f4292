// host/main_loop.cpp — one turn at a time: events, pause, pacing, the input
// word, the emulated frame, its after-frame work and presentation; then the
// ordered shutdown.
#include "host/main_loop.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/apu_sched.h"
#include "base/file_open.h"
#include "console/ppu.h"
#include "console/snes.h"
#include "host/config.h"
#include "host/config_write.h"
#include "host/audio_out.h"
#include "host/desktop_main.h"
#include "host/host_services.h"
#include "host/ingame_launcher.h"
#include "host/input.h"
#include "host/keybinds.h"
#include "host/main_loop_internal.h"
#include "host/platform.h"
#include "host/present.h"
#include "host/selftest.h"
#include "host/renderer.h"
#include "host/script.h"
#include "runtime/digest.h"
#include "runtime/frame_runner.h"
#include "runtime/runtime.h"
#include "services/crash_report.h"
#include "services/host_log.h"
#include "services/osd.h"
#include "services/rewind.h"
#include "services/runahead.h"
#include "services/slot.h"
#include "services/statemenu.h"
#include "services/sram.h"

namespace {

// In seconds: the descriptor is asked for its display rate at most four times a second, so a
// changed refresh rate is taken up within about a quarter of a second of running turns.
constexpr f64 kDisplayCheckInterval = 0.25;
constexpr u32 kPausedSleepMs = 16;
constexpr u32 kHeartbeatFrames = 3600;
// Under turbo only frame numbers divisible by this are presented: frames 1 to 15 are simulated
// unseen, frame 16 is shown, then frame 32.
constexpr u32 kTurboPresentEvery = 16;
constexpr u32 kModalPumpMs = 8;

PadGesture g_rewind_gesture;
bool g_rewind_gesture_held;  // held last turn: a gesture opens once per press
PadGesture g_launcher_gesture;  // only when the title offers the in-game launcher
bool g_launcher_gesture_held;

// The presentation-rate override: the descriptor's display_rate at 0, never
// below 0.
f64 display_rate_override() {
  const DesktopDescriptor* d = g_host_descriptor;
  if (!d || !d->display_rate) return 0;
  f64 hz = d->display_rate(0);
  return hz > 0 ? hz : 0;
}

// ---- Stage timing ---------------------------------------------------------------------
struct StageTimer {
  int stage;
  f64 start;
  // Without profiling the clock is not read and start stays 0. Profiling must therefore not be
  // switched on during a timer's life: the destructor would then add the whole clock value as the
  // stage's time.
  explicit StageTimer(int s) : stage(s), start(host_profile_active() ? host_now_seconds() : 0) {}
  ~StageTimer() {
    if (host_profile_active()) host_profile_add(stage, host_now_seconds() - start);
  }
};

// ---- One turn's pieces ------------------------------------------------------------------
void handle_key(const SDL_KeyboardEvent& key) {
  // A lookup result of 0 means the key has no command. Releases are passed on as well as presses,
  // so a command can act for as long as its key is down.
  u16 command = config_key_binding_lookup(key.key, key.mod);
  if (command) input_handle_command(command, key.down);
}

void handle_mouse_button(const SDL_MouseButtonEvent& button) {
  // Shift with a left double click toggles the window border, and only outside full screen. The
  // flag in g_host_window_flags is flipped first and SDL is then set from it, so the two agree.
  if (button.button != SDL_BUTTON_LEFT || button.clicks != 2 || !g_host_window) return;
  if (!(SDL_GetModState() & SDL_KMOD_SHIFT)) return;
  if (SDL_GetWindowFlags(g_host_window) & SDL_WINDOW_FULLSCREEN) return;
  g_host_window_flags ^= SDL_WINDOW_BORDERLESS;
  SDL_SetWindowBordered(g_host_window, !(g_host_window_flags & SDL_WINDOW_BORDERLESS));
}

void pump_events() {
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    // The pad handler sees each event first; what it takes never reaches the switch below.
    if (input_handle_pad_event(&event)) continue;
    switch (event.type) {
      case SDL_EVENT_QUIT:
        g_host_loop.exit_reason = "SDL_QUIT event";
        // Only the flag is cleared here: the rest of the queue is still drained, and loop_turn
        // tests the flag right after the pump, before anything more is simulated.
        g_host_loop.running = false;
        break;
      case SDL_EVENT_KEY_DOWN:
      case SDL_EVENT_KEY_UP:
        handle_key(event.key);
        break;
      case SDL_EVENT_MOUSE_BUTTON_DOWN:
        handle_mouse_button(event.button);
        break;
      case SDL_EVENT_MOUSE_WHEEL:
        if ((SDL_GetModState() & SDL_KMOD_CTRL) && event.wheel.y != 0) host_window_rescale(event.wheel.y > 0 ? 1 : -1);
        break;
      case SDL_EVENT_WINDOW_ENTER_FULLSCREEN:
      case SDL_EVENT_WINDOW_LEAVE_FULLSCREEN:
        if (g_host_window && event.window.windowID == SDL_GetWindowID(g_host_window))
          input_window_fullscreen_changed(event.type == SDL_EVENT_WINDOW_ENTER_FULLSCREEN);
        break;
      default:
        break;
    }
  }
}

void check_display_rate(f64 now) {
  if (now - g_host_loop.display_check_time < kDisplayCheckInterval) return;
  g_host_loop.display_check_time = now;
  // The simulation rate stands unless the descriptor answers with a rate above 0 for the measured
  // refresh rate. On a change the loop and the pacer must get the same value, and the presentation
  // deadline moves to now because the old one was reckoned at the former rate.
  f64 hz = g_host_sim_rate;
  if (const DesktopDescriptor* d = g_host_descriptor; d && d->display_rate) {
    f64 wanted = d->display_rate(host_display_refresh_hz());
    if (wanted > 0) hz = wanted;
  }
  if (hz != g_host_loop.present_hz) {
    g_host_loop.present_hz = hz;
    g_host_pacer.present_hz = hz;
    g_host_pacer.present_deadline = now;
  }
}

void present(f64 now, bool override_active) {
  // Blending needs presentations that fall between simulated frames, so it applies only under the
  // rate override and when the two rates differ. At 60 simulated and 60 presented the alpha stays
  // 1.0; at 60 and 144 the pacer works it out from the time.
  bool blend = override_active && g_host_loop.present_hz != g_host_pacer.sim_hz;
  g_host_present_alpha = blend ? pacer_blend_alpha(&g_host_pacer, now) : 1.0;
  host_present_frame();
  g_host_loop.presentations++;
  pacer_advance(&g_host_pacer, now);
}

void write_state_trace() {
  HostLoop& loop = g_host_loop;
  // The counter has already been raised for the frame just run, so a start frame of 100 makes
  // frame 100 the first row. Each row holds the decimal frame number, then in hexadecimal the work
  // RAM checksum and the CPU registers.
  if (!loop.state_trace || loop.frame_counter < loop.state_trace_start_frame) return;
  StageTimer timer(kStageStateTrace);
  const CpuState& c = g_cpu;
  fprintf(loop.state_trace, "%u,%08x,%04x,%04x,%04x,%04x,%04x,%02x,%02x,%02x\n", loop.frame_counter,
          crc32_digest(g_wram, kWramSize), c.A, c.X, c.Y, c.S, c.D, c.DB, c.PB, cpu_state_pack_p(&c));
}

// Players 3 and up, as many as the title seats.
void set_extra_pads() {
  const DesktopDescriptor* d = g_host_descriptor;
  // The title's player count is held to 2 to 8 and then lowered to the seats there are. With 5
  // players and 4 seats, players 3 and 4 are set; with one seat n is 2 and the loop does nothing.
  // Pads count from 0, so player 3 is pad 2.
  int n = d->players < 2 ? 2 : d->players > 8 ? 8 : d->players;
  int seats = input_seat_count();
  if (seats < n) n = seats < 2 ? 2 : seats;
  for (int player = 3; player <= n; player++) runtime_set_pad(player - 1, input_player_extra_bits(player - 1));
}

// Takes a snapshot of keyboard, sticks and pads together with the word and mask kept from the last
// frame. Script bits and the held-button filter stay zero, so a caller that wants them must fill
// them in before composing.
HostInputSources gather_input_sources() {
  HostInputSources sources = {};
  sources.prev_keyboard_word = g_host_loop.prev_keyboard_word;
  const bool* keys = SDL_GetKeyboardState(nullptr);
  for (int p = 0; p < 2; p++) {
    sources.stick[p] = input_stick_bits(p);
    sources.keyboard_mask[p] = keybinds_joypad_mask(keys, p + 1);
    sources.source[p] = g_config.SourceP[p];
    sources.slot_connected[p] = input_slot_connected(p);
  }
  sources.pad_word = input_gamepad_word();
  sources.held_mask = g_host_loop.held_mask;
  return sources;
}

// Players 1 and 2's buttons as they are held now, before any filter.
u32 held_buttons() {
  HostInputSources sources = gather_input_sources();
  return host_compose_input_word(&sources).buttons;
}

}  // namespace

// One pass of a modal loop: pumps the events, then returns the buttons held now joined with those
// pressed during the pump. A tap that went down and up again between two passes would be lost if
// only the present state were read.
u32 host_modal_pass_buttons(bool* running, InputKeyCallback on_key) {
  ModalPresses presses;
  input_pump_modal_events(running, on_key, &presses);
  HostInputSources sources = gather_input_sources();
  if (presses.key_count) {
    // The keys as held now, with those that went down during the pump.
    int count = 0;
    const bool* now = SDL_GetKeyboardState(&count);
    // Static, so it is shared between calls and cleared on each one. SDL's own array is read-only,
    // hence the copy, which is limited to the shorter of the two lengths before the pumped presses
    // are added.
    static bool keys[SDL_SCANCODE_COUNT];
    const int n = count < SDL_SCANCODE_COUNT ? count : SDL_SCANCODE_COUNT;
    memset(keys, 0, sizeof keys);
    if (now) memcpy(keys, now, (size_t)n * sizeof keys[0]);
    for (int i = 0; i < presses.key_count; i++)
      if (presses.keys[i] >= 0 && presses.keys[i] < SDL_SCANCODE_COUNT) keys[presses.keys[i]] = true;
    for (int p = 0; p < 2; p++) sources.keyboard_mask[p] = keybinds_joypad_mask(keys, p + 1);
  }
  sources.pad_word |= presses.pad_word;
  return host_compose_input_word(&sources).buttons;
}

namespace {

// The save-state browser, modal: the guest stays frozen until it closes.
void run_statemenu() {
  HostLoop& loop = g_host_loop;
  host_log("save-state browser OPEN - guest frozen until it closes (pad B, or Escape/Backspace on the keyboard)");
  loop.modal_overlay = true;
  host_audio_set_paused(true);
  u32 pumps = 0;
  while (statemenu_is_open() && loop.running) {
    // This pump takes the place of pump_events while the browser is open, so a quit arrives here.
    // The browser is then closed before leaving, and the lines after the loop still restore the
    // sound and the modal flag.
    const u32 buttons = host_modal_pass_buttons(&loop.running, statemenu_on_key);
    if (!loop.running) {
      statemenu_close();
      break;
    }
    if (overlay_selftest_pad_step(pumps, true)) statemenu_close();
    statemenu_on_pad(buttons, (u32)SDL_GetTicks());
    overlay_present_and_dump();
    SDL_Delay(kModalPumpMs);
    pumps++;
  }
  loop.modal_overlay = false;
  host_audio_resume();
  // The browser can be opened while the game is paused, so the sound returns to the loop's pause
  // state and is not simply started.
  host_audio_set_paused(loop.paused);
  // Buttons still down at closing join held_mask. run_due_frame takes that mask out of what it
  // offers to statemenu_try_open, so the press that closed the browser does not count towards
  // opening it again.
  loop.held_mask |= held_buttons();
  host_log("save-state browser CLOSED after %u pumps - guest resuming", pumps);
  host_after_state_load();
}

// The picture unit's picture as the next save's and the rewind ring's thumbnail.
void offer_thumbnail() {
  if (!g_ppu || !g_ppu->pixels) return;
  const DesktopDescriptor* d = g_host_descriptor;
  // Only a title able to show widescreen uses the presented width; for others the picture is 256
  // pixels wide whatever the window's geometry says.
  i32 width = d && d->widescreen_capable ? g_present_geometry.width : 256;
  statemenu_capture_thumbnail(g_ppu->pixels, width, g_present_geometry.height);
  snes_rewind_set_thumbnail(g_ppu->pixels, width, g_present_geometry.height);
}

// The rewind filmstrip, modal: the guest stays frozen until it closes.
void run_filmstrip() {
  HostLoop& loop = g_host_loop;
  host_log("rewind filmstrip OPEN - guest frozen until it closes (pad B, or Escape; Left/Right scrub, A or Enter commits)");
  loop.modal_overlay = true;
  host_audio_set_paused(true);
  RewindKeyActions actions = {snes_rewind_confirm, snes_rewind_close, snes_rewind_step};
  // The actions record is a local of this function, so its registration must not outlast the call.
  // Both ways out of the loop pass the nullptr call below.
  rewind_filmstrip_set_actions(&actions);
  u32 pumps = 0;
  // Starts from the buttons already down at opening, which after a pad gesture include the
  // gesture's own.
  FilmstripPad pad = {held_buttons(), 0, 0};
  while (snes_rewind_is_open() && loop.running) {
    const u32 buttons = host_modal_pass_buttons(&loop.running, rewind_filmstrip_key);
    if (!loop.running) {
      snes_rewind_close();
      break;
    }
    if (overlay_selftest_pad_step(pumps, false)) snes_rewind_close();
    const FilmstripPadActions act = host_filmstrip_pad(&pad, buttons, (u32)SDL_GetTicks());
    for (int step : act.steps)
      if (step) snes_rewind_step(step);
    if (act.confirm) snes_rewind_confirm();
    if (act.close) snes_rewind_close();
    if (act.repeat) snes_rewind_step(act.repeat);
    // Any of the actions above may have closed the strip; leaving here avoids presenting the
    // overlay once more after that.
    if (!snes_rewind_is_open()) break;
    overlay_present_and_dump();
    SDL_Delay(kModalPumpMs);
    pumps++;
  }
  rewind_filmstrip_set_actions(nullptr);
  loop.modal_overlay = false;
  host_audio_resume();
  host_audio_set_paused(loop.paused);
  // A committed rewind is no reason to empty the ring.
  loop.state_load_count = runtime_state_load_count();
  loop.held_mask |= held_buttons();
  host_log("rewind filmstrip CLOSED after %u pumps - guest resuming", pumps);
  host_after_state_load();
}

// The rewind request, or the rewind gesture newly held on pad 1.
bool rewind_wanted(u32 raw_buttons) {
  // The gesture is evaluated before the request is looked at, so its held flag is updated on every
  // call. Inside the || it would be skipped whenever a request was pending, and a gesture still
  // held would later pass for a new one.
  bool fresh = input_gesture_fresh(&g_rewind_gesture, &g_rewind_gesture_held, raw_buttons, input_slot_buttons(0));
  return g_host_loop.rewind_request || fresh;
}

// Runs what is due: the launcher, the filmstrip or the browser, each of which returns without
// simulating, or else one guest frame. A simulated frame goes through input, guest, hooks, rewind
// capture, pacing and presentation in that order. The descriptor must be set, as it is used here
// without a test.
void run_due_frame(f64 now, bool pacing, bool override_active) {
  HostLoop& loop = g_host_loop;
  const DesktopDescriptor* d = g_host_descriptor;

  HostInputSources sources = gather_input_sources();
  // The filter is set for this composition only; held_buttons composes without it, so the gestures
  // below are judged on the buttons as they really are.
  sources.filter_held = statemenu_filter_held_buttons;
  HostInputWord input = host_compose_input_word(&sources);
  // Where the composition returned other stick bits than it was given, the input side is told to
  // drop its own for that player.
  for (int p = 0; p < 2; p++)
    if (input.stick[p] != sources.stick[p]) input_clear_stick_bits(p);
  loop.prev_keyboard_word = input.keyboard_word;
  loop.held_mask = input.held_mask;

  const u32 raw_buttons = held_buttons();
  if (d->ingame_launcher_offered &&
      input_gesture_fresh(&g_launcher_gesture, &g_launcher_gesture_held, raw_buttons, input_slot_buttons(0)) &&
      !snes_rewind_is_open() && !statemenu_is_open()) {
    ingame_launcher_run(&loop.running, &loop.exit_reason);
    return;
  }
  if (rewind_wanted(raw_buttons) && !snes_rewind_is_open() && !statemenu_is_open() && snes_rewind_open()) {
    loop.rewind_request = false;
    run_filmstrip();
    return;
  }
  loop.rewind_request = false;
  statemenu_try_open(input.buttons & ~loop.held_mask);
  if (loop.statemenu_request) {
    loop.statemenu_request = false;
    // As if the chord had just been completed.
    if (!statemenu_is_open()) {
      // The call with no buttons comes first so that the chord after it counts as newly completed,
      // even if some of its buttons were already down.
      statemenu_try_open(0);
      statemenu_try_open(kStatemenuChord);
    }
  }
  if (statemenu_is_open()) {
    run_statemenu();
    return;
  }
  // A paused turn gets this far only to serve a request. If nothing opened, for instance because
  // snes_rewind_open failed, the guest must still not advance.
  if (loop.paused) return;

  // The script steps after all the early returns above, so modal and paused turns do not use up
  // its frames.
  const u32 script_bits = script_step();
  if (script_has_quit()) {
    loop.script_timed_out = script_timed_out();
    loop.exit_reason = script_end_reason();
    loop.running = false;
    return;
  }
  sources.script_bits = script_bits;
  sources.script_pad[0] = (script_players() & 1) != 0;
  sources.script_pad[1] = (script_players() & 2) != 0;
  // The same sources are composed again with the script's bits added, and only the word is taken.
  // The keyboard word and held mask stored above come from the first pass, so script input does
  // not leak into them.
  input.word = host_compose_input_word(&sources).word;

  set_extra_pads();
  if (d->input) d->input(now);
  AudioWaitState* wait = audio_wait_state();
  // Waiting on the sound is allowed only for a paced frame with the audio running; the permission
  // is withdrawn again after the rewind capture, before the host's own pacing.
  wait->wait_allowed = pacing && g_host_audio_running;

  f64 frame_start = host_now_seconds();
  bool ran_ahead = false;
  {
    StageTimer timer(kStageGuest);
    // A result of 0 means run-ahead did not run the frame, and the plain runner takes it. Turbo
    // skips run-ahead altogether. Either way the guest advances by one frame before the counter is
    // raised.
    if (!loop.turbo) ran_ahead = runahead_run_frame(input.word) != 0;
    if (!ran_ahead) runtime_run_frame(input.word);
    script_apply_forced_pokes();
    // Per emulated frame: under turbo the badge shows the simulation rate.
    osd_update_fps();
  }

  loop.frame_counter++;
  loop.last_simulated_frame = loop.frame_counter;
  {
    StageTimer timer(kStageGameHook);
    if (d->frame_stats) {
      f64 t = host_now_seconds();
      HostFrameStats stats = {loop.frame_counter, t - loop.start_seconds, t - frame_start, g_host_audio_rate};
      d->frame_stats(&stats, t - loop.start_seconds);
    }
  }
  if (loop.frame_counter == 1) host_log("first frame simulated");
  if (loop.frame_counter % kHeartbeatFrames == 0) host_log("heartbeat: frame=%u", loop.frame_counter);

  bool hidden = loop.turbo && loop.frame_counter % kTurboPresentEvery != 0;
  if (g_snes) g_snes->frame_hidden = hidden;
  osd_set_turbo(loop.turbo);

  {
    StageTimer timer(kStageRasterCapture);
    // Run-ahead's capture callback ran them for the frame it showed.
    if (!ran_ahead) host_after_frame_hooks(loop.frame_counter);
    // The thumbnail must be offered before the capture, so that the ring has this frame's picture
    // at hand and not the previous one's.
    offer_thumbnail();
    snes_rewind_capture();
    wait->wait_allowed = 0;
  }
  write_state_trace();

  now = host_now_seconds();
  // Unpaced running resets the pacer after every frame, so no old deadlines are left to be made up
  // when pacing returns.
  if (pacing) {
    bool catching_up = d->catch_up && d->catch_up() != 0;
    pacer_next_frame(&g_host_pacer, now, catching_up, audio_clock_ratio());
  } else {
    pacer_reset(&g_host_pacer, now, g_host_sim_rate, loop.present_hz);
  }

  bool limit_reached = loop.run_frames && loop.frame_counter >= loop.run_frames;
  // Without the override each frame that is not hidden is presented at once. With it, presentation
  // waits for its own deadline, except on the last frame of a limited run. A hidden frame stays
  // hidden even then: a turbo run limited to 100 frames last presents frame 96.
  if (!hidden && !(override_active && !pacer_present_due(&g_host_pacer, now) && !limit_reached))
    present(now, override_active);

  host_selftests_frame_step(loop.frame_counter);
  if (limit_reached) {
    loop.exit_reason = "RUN_FRAMES reached";
    loop.running = false;
  }
}

// One turn; false when the loop ends.
bool loop_turn() {
  HostLoop& loop = g_host_loop;
  f64 now = host_now_seconds();
  loop.current_frame_index = loop.frame_counter + 1;
  host_profile_tick(loop.current_frame_index, now);

  u64 loads = runtime_state_load_count();
  // A changed count means a state load or reset since the last look, after which the recorded
  // history no longer leads to the present state. run_filmstrip stores the new count itself, so a
  // committed rewind does not come through here.
  if (loads != loop.state_load_count) {
    host_audio_resume();
    // Every load and reset starts the history afresh.
    snes_rewind_free();
    snes_rewind_init();
    loop.state_load_count = loads;
  }
  crash_test_tick();

  {
    StageTimer timer(kStageEventPump);
    pump_events();
    host_selftests_step(loop.frame_counter);
  }
  if (!loop.running) return false;
  // The launcher gives way to a pending browser or rewind request; its own request stays set and
  // is served on a later turn.
  if (loop.launcher_request && !loop.statemenu_request && !loop.rewind_request) {
    loop.launcher_request = false;
    ingame_launcher_run(&loop.running, &loop.exit_reason);
    if (!loop.running) return false;
  }

  if (loop.paused != loop.was_paused) {
    host_audio_set_paused(loop.paused);
    // The badge says so while paused, and the rate starts afresh after it.
    osd_set_paused(loop.paused);
    if (loop.paused && !loop.pause_shown) host_present_paused(false);
    loop.was_paused = loop.paused;
  }
  // Each idle turn resets the pacer, so the time spent paused is not owed as frames afterwards. A
  // pending request lets the turn go on, which is how the overlays can open during a pause.
  if (loop.paused && !loop.statemenu_request && !loop.rewind_request && !loop.launcher_request) {
    pacer_reset(&g_host_pacer, host_now_seconds(), g_host_sim_rate, loop.present_hz);
    SDL_Delay(kPausedSleepMs);
    return true;
  }

  bool pacing = !loop.turbo && !g_config.DisableFrameDelay;
  bool override_active = pacing && display_rate_override() > 0;
  now = host_now_seconds();
  check_display_rate(now);
  // Comes after the display check so that the pacer restarts with the rate just found.
  if (loop.resync_request) {
    pacer_reset(&g_host_pacer, now, g_host_sim_rate, loop.present_hz);
    loop.resync_request = false;
  }

  // Nothing to simulate yet: wait for the simulation deadline or, under the override, for the
  // nearer of the pacer's deadlines, presenting first if that is due. The turn then ends instead
  // of running the frame, so events are pumped again before the guest reads its input.
  if (pacing && !pacer_frame_due(&g_host_pacer, now)) {
    f64 wake = g_host_pacer.sim_deadline;
    if (override_active) {
      if (pacer_present_due(&g_host_pacer, now)) present(now, override_active);
      wake = pacer_next_deadline(&g_host_pacer);
    }
    host_wait_until(wake);
    return true;
  }

  run_due_frame(now, pacing, override_active);
  return loop.running;
}

}  // namespace

void host_wait_until(f64 wake) {
  StageTimer timer(kStageDeadlineWait);
  pacer_wait_until(pacer_host_clock(), wake);
}

void host_parse_pad_gestures() {
  g_rewind_gesture = input_parse_pad_gesture(g_config.RewindGesture, "Select+R3", "rewind", "RewindGesture");
  const DesktopDescriptor* d = g_host_descriptor;
  // Cleared first, so that a title which does not offer the launcher is left with no gesture from
  // an earlier parse.
  g_launcher_gesture = {};
  if (d && d->ingame_launcher_offered)
    g_launcher_gesture = input_parse_pad_gesture(g_config.LauncherGesture, "Select+L3", "launcher", "LauncherGesture");
}

// Called once for a shown frame, either by run_due_frame or through the run-ahead callback. The
// order matters: output size, the title's frame hook, rendering, then the post-frame hooks that
// receive the picture. They get null when there is no picture unit.
void host_after_frame_hooks(u32 frame) {
  host_update_output_size();
  const DesktopDescriptor* d = g_host_descriptor;
  if (d && d->frame) d->frame(frame);
  if (g_game_info && g_game_info->render_frame) g_game_info->render_frame();
  const u32* picture = g_ppu ? g_ppu->pixels : nullptr;
  if (d && d->post_frame) d->post_frame(picture, frame);
  if (d && d->post_frame_2) d->post_frame_2(picture, frame);
}

void host_runahead_capture_cb(void* context, int which) {
  if (which == 0) {
    if (g_game_info && g_game_info->render_frame) g_game_info->render_frame();
    return;
  }
  const u32* counter = static_cast<const u32*>(context);
  // Run-ahead calls this while the frame is still running, before run_due_frame raises the
  // counter. For the first frame the counter reads 0, and the hooks get 1, the same number they
  // get without run-ahead.
  host_after_frame_hooks((counter ? *counter : g_host_loop.frame_counter) + 1);
}

void host_loop_prepare() {
  HostLoop& loop = g_host_loop;
  loop = {};
  loop.exit_reason = kExitLoopEnded;
  loop.running = true;
  loop.paused = loop.was_paused = false;

  i64 run_frames = host_env_decimal("RUN_FRAMES", 0);
  // Zero or a negative value means no limit.
  loop.run_frames = run_frames > 0 ? (u32)run_frames : 0;
  if (const char* path = host_env_get("STATE_TRACE")) loop.state_trace = file_open_write(path);
  i64 trace_start = host_env_decimal("STATE_TRACE_START_FRAME", 1);
  loop.state_trace_start_frame = trace_start > 0 ? (u32)trace_start : 0;
  const char* profile = host_env_get("HOST_PROFILE");
  // Text that is not a number reads as 0 and leaves the profile off, just as "0" does.
  bool host_profile = profile && strtod(profile, nullptr) != 0;
  i64 profile_start = host_env_decimal("HOST_PROFILE_START_FRAME", 1);
  host_profile_configure(host_env_get("FRAME_TIMING"), host_profile, profile_start > 0 ? (u32)profile_start : 1);

  loop.start_seconds = host_now_seconds();
  loop.start_cpu_seconds = host_process_cpu_seconds();
  f64 override_hz = display_rate_override();
  loop.present_hz = override_hz > 0 ? override_hz : g_host_sim_rate;
  pacer_reset(&g_host_pacer, loop.start_seconds, g_host_sim_rate, loop.present_hz);
  if (host_env_decimal("OSD_FPS", 0) != 0 || g_config.DisplayPerfInTitle) osd_set_show_fps(1);
  statemenu_set_capture_callback(host_capture_presented_frame);
  input_set_browser_key_handler(statemenu_on_key);
  snes_rewind_init();
  g_rewind_gesture_held = g_launcher_gesture_held = false;
  // Takes the present count as the baseline, so that states loaded before the loop began do not
  // empty the ring on the first turn.
  loop.state_load_count = runtime_state_load_count();
  // The callback keeps the address of the counter, which stays valid because the loop record is
  // global and is only ever reset in place.
  runahead_set_capture_callback(host_runahead_capture_cb, &loop.frame_counter);
}

void host_main_loop() {
  host_log("entering main loop");
  // Closing an earlier window can leave a quit event behind, which would end the game on its first
  // turn. The pump comes first because the flush removes only what is already in SDL's queue.
  SDL_PumpEvents();
  SDL_FlushEvent(SDL_EVENT_QUIT);
  while (loop_turn()) {}
}

// Saves first, while the guest and its services still exist, then takes the host down from users
// to providers: the audio stream before its lock, the renderer before the window, the window
// before SDL. A failed save does not stop the rest; it is only reported in the exit code.
int host_shutdown() {
  HostLoop& loop = g_host_loop;
  // Both clocks are read before any of the closing work, so the totals cover the run alone.
  f64 end = host_now_seconds();
  f64 end_cpu = host_process_cpu_seconds();
  if (loop.state_trace) {
    fclose(loop.state_trace);
    loop.state_trace = nullptr;
  }

  f64 seconds = end - loop.start_seconds;
  // -1 marks CPU time that is not known: a reading failed, or the end lies before the start.
  f64 cpu = (loop.start_cpu_seconds < 0 || end_cpu < 0 || end_cpu < loop.start_cpu_seconds)
                ? -1.0
                : end_cpu - loop.start_cpu_seconds;
  host_profile_write_timing();
  host_log("exit: %s after %u frames", loop.exit_reason, loop.frame_counter);
  host_log("video totals: simulations=%u presentations=%llu seconds=%.3f", loop.frame_counter,
           (unsigned long long)loop.presentations, seconds);
  host_log("frame service: implementation=%s seconds=%.9f fps=%.3f cpu_seconds=%.9f", "HLE", seconds,
           seconds > 0 ? loop.frame_counter / seconds : 0.0, cpu);
  host_profile_summary(end);

  // This run's state and battery save are what a quit must not lose: when
  // either could not be written, the exit code says so.
  const bool autosaved = !g_config.Autosave || savestate_slot_do(kSlotOpSave, 0);
  if (g_config.dirty) WriteConfigFile(g_host_config_path);
  // Attempted whether or not the autosave succeeded, since each holds progress the other may not.
  const bool battery_saved = sram_save() != 0;
  host_frame_blend_shutdown();
  snes_rewind_free();
  runahead_free();
  const DesktopDescriptor* d = g_host_descriptor;
  if (d && d->shutdown) d->shutdown();

  host_audio_close();
  host_audio_lock_destroy();

  if (g_renderer_ops.destroy) g_renderer_ops.destroy();

  if (g_host_window) {
    SDL_DestroyWindow(g_host_window);
    g_host_window = nullptr;
  }
  SDL_Quit();
  free(g_host_rom_bytes);
  g_host_rom_bytes = nullptr;
  bool restart = false;
  // Comes last so that a new process finds the configuration and saves written and the window and
  // sound released.
  bool restarted = host_restart_if_requested(&restart);
  if (restart) host_log(restarted ? "in-game launcher: restarted" : "in-game launcher: restart FAILED; start the game again");
  fflush(stdout);
  fflush(stderr);
  // A failed restart or save gives 1 and outranks a script timeout, which gives 3. A lost save is
  // reported even when the restart worked.
  if (restart && !restarted) return 1;
  if (!battery_saved || !autosaved) return 1;
  return loop.script_timed_out ? 3 : 0;
}
