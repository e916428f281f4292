// host/main_loop_input.cpp — the frame's input word.
#include "host/main_loop.h"

namespace {

constexpr u32 kDirectionBits = 0xF0;  // Up, Down, Left, Right of one player
constexpr int kPlayer2Shift = 12;
constexpr u32 kConnectedPad1 = 1u << 30;
constexpr u32 kConnectedPad2 = 1u << 31;
constexpr u32 kPadB = 1u << 0, kPadLeft = 1u << 6, kPadRight = 1u << 7, kPadA = 1u << 8;
constexpr u32 kScrubRepeatFirstMs = 350;
constexpr u32 kScrubRepeatMs = 90;

}  // namespace

HostInputWord host_compose_input_word(const HostInputSources* in) {
  HostInputWord out = {};
  // A direction held on the keyboard overrides a stick left off-centre.
  out.stick[0] = (in->prev_keyboard_word & kDirectionBits) ? 0 : in->stick[0];
  out.stick[1] = (in->prev_keyboard_word & (kDirectionBits << kPlayer2Shift)) ? 0 : in->stick[1];

  u32 p1 = (in->source[0] == 1 || in->source[0] == 2) ? in->keyboard_mask[0] : 0;
  u32 p2 = in->source[1] == 1 ? in->keyboard_mask[1] : 0;
  out.keyboard_word = (p1 & 0xFFF) | (p2 & 0xFFF) << kPlayer2Shift;

  out.buttons = out.stick[0] | out.keyboard_word | in->pad_word;
  if (in->filter_held) out.buttons = in->filter_held(out.buttons);
  out.held_mask = in->held_mask & out.buttons;

  u32 connected = 0;
  if (in->slot_connected[0] || in->source[0] != 0 || in->script_pad[0]) connected |= kConnectedPad1;
  if (in->slot_connected[1] || in->source[1] != 0 || in->script_pad[1]) connected |= kConnectedPad2;
  out.word = in->script_bits | (u32)out.stick[1] << kPlayer2Shift | (out.buttons & ~out.held_mask) | connected;
  return out;
}

FilmstripPadActions host_filmstrip_pad(FilmstripPad* pad, u32 buttons, u32 now_ms) {
  FilmstripPadActions out = {};
  const u32 pressed = buttons & ~pad->previous;
  pad->previous = buttons;
  int n = 0;
  if (pressed & kPadLeft) out.steps[n++] = -1;
  if (pressed & kPadRight) out.steps[n++] = 1;
  out.confirm = (pressed & kPadA) != 0;
  out.close = (pressed & kPadB) != 0;
  const u32 direction = buttons & (kPadLeft | kPadRight);
  const u32 alone = direction == kPadLeft || direction == kPadRight ? direction : 0;
  // The wait starts when a direction comes to be held alone, so letting go
  // of one of two held directions does not repeat the other at once.
  if (alone && (alone != pad->alone || (pressed & alone))) {
    pad->repeat_at = now_ms + kScrubRepeatFirstMs;
  } else if (alone && (i32)(now_ms - pad->repeat_at) >= 0) {
    out.repeat = alone == kPadLeft ? -1 : 1;
    pad->repeat_at = now_ms + kScrubRepeatMs;
  }
  pad->alone = alone;
  return out;
}
