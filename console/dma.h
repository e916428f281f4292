// console/dma.h — the eight DMA/HDMA channels of $4300-$437F: general DMA
// between the A bus and the B bus, one byte every 8 master cycles from the
// $420B write on while the CPU is halted, and HDMA, one unit per channel per
// visible line with direct or indirect tables. A channel has one register set
// for both: a general transfer moves $43x2/3 and counts $43x5/6 down, HDMA
// walks $43x8/9 and $43xA (and $43x5/6 when indirect), and $43x0/$43x1 serve
// both.
#pragma once

#include <cstddef>

#include "base/types.h"

struct Snes;
struct StateHandler;

// Laid out as the save state stores it (26 bytes).
struct DmaChannel {
  u8 b_address;  // $43x1
  u8 pad0;
  u16 a_address;  // $43x2/$43x3
  u8 a_bank;      // $43x4
  u8 pad1;
  u16 size;  // $43x5/$43x6; HDMA's indirect address
  u8 indirect_bank;  // $43x7
  u8 pad2;
  u16 table_address;  // $43x8/$43x9
  u8 line_counter;    // $43xA
  u8 spare_byte;      // $43xB and $43xF
  u8 dma_active;
  u8 hdma_active;
  u8 mode;       // $43x0 bits 0-2
  u8 fixed;      // bit 3
  u8 decrement;  // bit 4
  u8 indirect;   // bit 6
  u8 from_b;     // bit 7
  u8 spare_bit;  // bit 5
  u8 do_transfer;
  u8 terminated;
  u8 pattern_index;  // 0-3
  u8 pad3;
};
static_assert(sizeof(DmaChannel) == 26, "channel is saved whole");
static_assert(offsetof(DmaChannel, a_address) == 2 && offsetof(DmaChannel, size) == 6 &&
                  offsetof(DmaChannel, table_address) == 10 && offsetof(DmaChannel, mode) == 16 &&
                  offsetof(DmaChannel, pattern_index) == 24,
              "channel layout is part of the save state");

struct DmaHdmaWrite {
  u8 line;  // 0-224
  u8 b_address;
  u8 value;
};
// Eight channels of four bytes on each of the 225 lines that run HDMA.
constexpr u32 kDmaHdmaRecordSize = 225 * 8 * 4;

struct Dma {
  Snes* snes;
  u8 hdma_init_pending;  // bit n: channel n sets up its table before its next HDMA line
  DmaChannel channels[8];
  u32 wait;  // master cycles until the general DMA's next step
  u8 busy;   // a general DMA is in progress
  // Bit n: channel n runs HDMA (its hdma_active is set). Worked out from the
  // channels, kept here so that every catch-up asks once; not in the state.
  u8 hdma_channels;
  // HDMA's B-bus writes of this frame's lines 0-224, in order, for the
  // frame-end render to make while it draws (dma_hdma_line_recorded); not
  // part of the state: each frame's HDMA set-up starts it afresh.
  u16 hdma_writes;
  u16 hdma_replayed;
  DmaHdmaWrite hdma_record[kDmaHdmaRecordSize];
};

constexpr u32 kDmaStateSize = 222;
constexpr u32 kDmaStateSizeOld = 216;

// Optional observer of general DMA aimed at VRAM; none in this program.
using DmaVramHook = void (*)(u8 a_bank, u16 a_address, u16 vmadd, u16 size);
void dma_set_vram_hook(DmaVramHook fn);

Dma* dma_new(Snes* snes);
void dma_reset(Dma* dma);
void dma_handle_state(Dma* dma, StateHandler* sh);
// True when a state being loaded carries the older 216-byte block here: the
// version is 7 or below and the picture unit's header follows 216 bytes on.
bool dma_state_block_is_old(StateHandler* sh);

u8 dma_read_reg(Dma* dma, u16 address);
void dma_write_reg(Dma* dma, u16 address, u8 value);
// $420B (hdma false) and $420C (hdma true). $420B only starts the transfer:
// its bytes move as the console's time passes (dma_run).
void dma_write_enable(Dma* dma, u8 value, bool hdma);
// One step of general DMA: one byte of the lowest channel still active, or
// the transfer's end; false once idle.
bool dma_step(Dma* dma);
// Lets `cycles` master cycles of a general DMA pass: the steps that fall due.
void dma_run(Dma* dma, u64 cycles);
// Master cycles a general DMA of the channels in `mdmaen` started with the
// beam at (line, dot) takes: 12, and 8 per byte and 8 per channel, but a
// channel whose HDMA runs before its last byte ends there.
u64 dma_transfer_cycles(const Dma* dma, u8 mdmaen, u16 line, u16 dot);
// The longest of them: all eight channels with 64 KiB each (a size of 0),
// 4,194,380 master cycles, under twelve frames.
constexpr u64 kDmaLongestTransfer = 12 + 8 * (8 * 0x10000ull + 8);

// Frame-start HDMA set-up (line 0); it also starts the frame's record.
void dma_hdma_init_frame(Dma* dma);
// One line of HDMA, its units written to the B bus.
void dma_hdma_line(Dma* dma);
// The same, the units' B-bus writes kept in the record for the frame-end
// render instead: the channels move on in the console's time, beside the
// general DMA, while the picture's writes wait for the line they belong to.
void dma_hdma_line_recorded(Dma* dma, u16 line);
// Moves the current unit of every running HDMA channel to the B bus and
// leaves every channel register as it found it: a line's units written
// again without stepping any table.
void dma_hdma_first_transfer(Dma* dma);
// The render's side: makes the recorded writes of the lines up to `line` not
// yet made, through the B bus as HDMA writes. dma_hdma_replay_start rewinds.
void dma_hdma_replay_start(Dma* dma);
void dma_hdma_replay_to_line(Dma* dma, u16 line);

void dma_transfer_byte(Dma* dma, u16 a_address, u8 a_bank, u8 b_address, bool from_b, int channel);

u8 dma_hdma_init_pending(const Dma* dma);
void dma_set_hdma_init_pending(Dma* dma, u8 value);
