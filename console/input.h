// console/input.h — the console's two controller ports with optional
// multitaps (up to eight pads), the serial reads of $4016/$4017, the joypad
// strobe and the automatic joypad read behind $4218-$421F.
#pragma once

#include "base/types.h"

struct Snes;
struct StateHandler;

constexpr int kInputPadSlots = 8;
constexpr u16 kPadButtonMask = 0x0FFF;

// One process-wide record, saved whole (58 bytes). Button words hold bit n as
// the n-th bit a pad shifts out: B Y Select Start Up Down Left Right A X L R.
struct InputPorts {
  u16 pads[kInputPadSlots];
  u8 connected[kInputPadSlots];
  u8 multitap[2];
  u8 wrio6, wrio7;  // bits 6 and 7 of the last $4201 write
  u16 latched[kInputPadSlots];
  // Index port x 2 + 1 when that port has a multitap and its WRIO bit is clear.
  u8 serial[4];
  u16 auto_result[4];  // $4218-$421F: port 0 line 1, port 1 line 1, port 0 line 2, port 1 line 2
  u8 auto_valid;
  u8 padding;
};
static_assert(sizeof(InputPorts) == 58, "controller ports are saved whole");

InputPorts* input_ports();

void input_reset();
void input_set_multitap(int port, bool on);
bool input_port_has_multitap(int port);
int input_pad_count();  // 2, 5 or 8
void input_set_pad(int index, u16 word);
void input_handle_state(StateHandler* sh);

// The pad that feeds data line `line` (0 or 1) of a port, or -1 for none.
int input_seat(int port, int line);

void input_auto_read(Snes* snes);
u8 input_read_serial(Snes* snes, int port);
void input_write_strobe(Snes* snes, u8 value);
void input_write_wrio(u8 value);
u8 input_read_rdio_bits();
u8 input_read_joy_reg(Snes* snes, u16 address);
