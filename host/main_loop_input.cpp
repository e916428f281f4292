// host/main_loop_input.cpp — the frame's input word.
#include "host/main_loop.h"

namespace {

constexpr u32 kDirectionBits = 0xF0;  // Up, Down, Left, Right of one player
constexpr int kPlayer2Shift = 12;
constexpr u32 kConnectedPad1 = 1u << 30;
constexpr u32 kConnectedPad2 = 1u << 31;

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
