// console/input.cpp — controller ports and multitaps.
#include "console/input.h"

#include <cstring>

#include "console/snes.h"
#include "base/state_io.h"

namespace {

// Shared by every function here and saved whole by input_handle_state. Button words move from pads
// to latched when latch_pads runs, and the serial counters then pick which latched bit a read
// returns.
InputPorts g_ports = {};

bool any_multitap() { return g_ports.multitap[0] || g_ports.multitap[1]; }

u8 wrio_bit(int port) { return port == 0 ? g_ports.wrio6 : g_ports.wrio7; }

// The port's serial counter: a multitap port keeps a second counter for the
// pair of pads it selects while its WRIO bit is clear.
u8* serial_counter(int port) {
  // Port 0 owns counters 0 and 1, port 1 owns 2 and 3. Switching WRIO in the middle of a read
  // therefore resumes each pair of pads where it stopped.
  int index = port * 2 + (g_ports.multitap[port] && !wrio_bit(port) ? 1 : 0);
  return &g_ports.serial[index];
}

void mark_connected() {
  int count = input_pad_count();
  for (int i = 0; i < count; i++) g_ports.connected[i] = 1;
}

// Swaps single bits, then pairs, nibbles and bytes, so 0x0001 becomes 0x8000. Latched words send
// bit 0 first, while the joypad registers hold that first button in bit 15.
u16 reverse16(u16 v) {
  v = (u16)((v & 0x5555) << 1 | (v >> 1 & 0x5555));
  v = (u16)((v & 0x3333) << 2 | (v >> 2 & 0x3333));
  v = (u16)((v & 0x0F0F) << 4 | (v >> 4 & 0x0F0F));
  return (u16)(v << 8 | v >> 8);
}

// Latches every pad as the strobe and the automatic read do.
void latch_pads(Snes* s) {
  // With no multitap the console's own pad words replace seats 0 and 1; otherwise the words given
  // to input_set_pad stand.
  if (!any_multitap()) {
    g_ports.pads[0] = s->pad1 & kPadButtonMask;
    g_ports.pads[1] = s->pad2 & kPadButtonMask;
  }
  memcpy(g_ports.latched, g_ports.pads, sizeof g_ports.latched);
  s->latched1 = g_ports.latched[0];
  s->latched2 = g_ports.latched[1];
  s->serial_count1 = s->serial_count2 = 0;
  memset(g_ports.serial, 0, sizeof g_ports.serial);
}

u8 serial_line(Snes* s, int port, int line, u8 c) {
  int seat = input_seat(port, line);
  if (seat < 0) return 0;
  if (s->strobe) {
    if (g_ports.multitap[port]) return line == 0 ? 0 : 1;
    if (!any_multitap()) {
      if (seat == 0) return s->pad1 & 1;
      if (seat == 1) return s->pad2 & 1;
    }
    return g_ports.pads[seat] & 1;
  }
  // Sixteen button bits come first, then a multitap reports whether the pad is connected; later
  // reads give 1.
  if (c < 16) return (g_ports.latched[seat] >> c) & 1;
  if (c == 16 && g_ports.multitap[port]) return g_ports.connected[seat] ? 1 : 0;
  return 1;
}

}  // namespace

InputPorts* input_ports() { return &g_ports; }

void input_reset() {
  u8 tap0 = g_ports.multitap[0], tap1 = g_ports.multitap[1];
  memset(&g_ports, 0, sizeof g_ports);
  g_ports.multitap[0] = tap0;
  g_ports.multitap[1] = tap1;
  // Must follow the restored multitap flags, since they decide how many seats are marked.
  mark_connected();
}

void input_set_multitap(int port, bool on) {
  if (port < 0 || port > 1) return;
  u8 v = on ? 1 : 0;
  if (g_ports.multitap[port] == v) return;
  g_ports.multitap[port] = v;
  mark_connected();
}

bool input_port_has_multitap(int port) {
  return port >= 0 && port <= 1 && g_ports.multitap[port];
}

int input_pad_count() { return 2 + 3 * (g_ports.multitap[0] ? 1 : 0) + 3 * (g_ports.multitap[1] ? 1 : 0); }

void input_set_pad(int index, u16 word) {
  if (index < 0 || index >= kInputPadSlots) return;
  g_ports.pads[index] = word & kPadButtonMask;
}

int input_seat(int port, int line) {
  if (port < 0 || port > 1 || line < 0 || line > 1) return -1;
  if (g_ports.multitap[port]) {
    int base = port == 0 ? 0 : (g_ports.multitap[0] ? 4 : 1);
    return base + line + (wrio_bit(port) ? 0 : 2);
  }
  if (line == 1) return -1;
  if (port == 1 && g_ports.multitap[0]) return 4;
  return port;
}

void input_handle_state(StateHandler* sh) {
  sh->transfer(sh, &g_ports, sizeof g_ports);
  if (state_loading(sh) && !state_skipping(sh)) {
    // Flags become 0/1 so that seat numbers stay inside the eight pads.
    for (int i = 0; i < kInputPadSlots; i++) {
      g_ports.pads[i] &= kPadButtonMask;
      g_ports.latched[i] &= kPadButtonMask;
      g_ports.connected[i] = g_ports.connected[i] ? 1 : 0;
    }
    for (int p = 0; p < 2; p++) g_ports.multitap[p] = g_ports.multitap[p] ? 1 : 0;
    g_ports.wrio6 = g_ports.wrio6 ? 1 : 0;
    g_ports.wrio7 = g_ports.wrio7 ? 1 : 0;
    g_ports.auto_valid = g_ports.auto_valid ? 1 : 0;
    g_ports.padding = 0;
  }
}

void input_auto_read(Snes* s) {
  latch_pads(s);
  for (int p = 0; p < 2; p++) {
    int seat = input_seat(p, 0);
    g_ports.auto_result[p] = seat >= 0 ? reverse16(g_ports.latched[seat]) : 0;
    g_ports.auto_result[p + 2] =
        g_ports.multitap[p] && seat >= 0 ? reverse16(g_ports.latched[seat + 1]) : 0;
    *serial_counter(p) = 16;
  }
  // The automatic read has used up all 16 button bits, so a manual read that follows continues
  // after them.
  s->serial_count1 = s->serial_count2 = 16;
  g_ports.auto_valid = 1;
}

u8 input_read_serial(Snes* s, int port) {
  if (port < 0 || port > 1) return 1;
  u8* counter = serial_counter(port);
  u8 c = *counter;
  u8 v = (u8)(serial_line(s, port, 0, c) | serial_line(s, port, 1, c) << 1);
  if (!s->strobe) {
    // Stops at 255, because wrapping to 0 would send the buttons again. While the strobe is high
    // the counter stays put.
    if (*counter < 255) ++*counter;
    if (!g_ports.multitap[port]) {
      u8* count = port == 0 ? &s->serial_count1 : &s->serial_count2;
      if (*count < 16) ++*count;
    }
  }
  return v;
}

void input_write_strobe(Snes* s, u8 value) {
  u8 bit = value & 1;
  // Writing 1 latches each time, and so does the change back to 0, which leaves the counters at
  // the first button. Writing 0 again must not latch, or it would restart a read in progress.
  if (bit || bit != s->strobe) latch_pads(s);
  s->strobe = bit;
}

void input_write_wrio(u8 value) {
  g_ports.wrio6 = (value >> 6) & 1;
  g_ports.wrio7 = (value >> 7) & 1;
}

u8 input_read_rdio_bits() { return (u8)(g_ports.wrio6 << 6 | g_ports.wrio7 << 7); }

u8 input_read_joy_reg(Snes* s, u16 address) {
  if (address < 0x4218 || address > 0x421F) return 0;
  int i = (address - 0x4218) / 2;
  bool high = (address & 1) != 0;
  u16 word = 0;
  // Without a multitap the registers follow the current pad words rather than auto_result, and
  // 0x421C to 0x421F read 0.
  if (!any_multitap()) {
    if (i == 0) word = reverse16(s->pad1 & kPadButtonMask);
    if (i == 1) word = reverse16(s->pad2 & kPadButtonMask);
  } else if (g_ports.auto_valid) {
    word = g_ports.auto_result[i];
  }
  return high ? (u8)(word >> 8) : (u8)word;
}
