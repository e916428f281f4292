// runtime/audio_wait_hook.cpp — the hook the emulation lock runs when its
// outermost holder releases it (the host's audio back-pressure wait).
#include "runtime/frame_runner.h"

namespace {
RuntimeAudioWaitHook g_wait_hook = nullptr;
thread_local bool t_inside_hook = false;
}  // namespace

void runtime_set_audio_wait_hook(RuntimeAudioWaitHook fn) { g_wait_hook = fn; }

void runtime_run_audio_wait_hook() {
  if (!g_wait_hook || g_speculative_frame || t_inside_hook) return;
  t_inside_hook = true;
  g_wait_hook(nullptr);
  t_inside_hook = false;
}
