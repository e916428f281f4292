// console/dma.h — the eight DMA/HDMA channels of $4300-$437F: general DMA
// between the A bus and the B bus, run to completion inside a $420B write, and
// HDMA, one unit per channel per visible line with direct or indirect tables.
#pragma once

#include <cstddef>

#include "console/types.h"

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

struct Dma {
  Snes* snes;
  u8 hdma_init_pending;  // bit n: channel n sets up its table before its next HDMA line
  DmaChannel channels[8];
  u32 wait;  // count-down of the general DMA step
  u8 busy;   // a general DMA is in progress
  // A general DMA on a running HDMA channel after the frame's HDMA set-up,
  // while the frame-end render runs the frame's HDMA: bit n keeps channel n's
  // registers from before the transfer for the render's HDMA (see
  // dma_hdma_replay_begin). Not part of the state: the render clears it.
  u8 hdma_kept;
  DmaChannel hdma_kept_regs[8];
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
// $420B (hdma false) and $420C (hdma true).
void dma_write_enable(Dma* dma, u8 value, bool hdma);
// One step of general DMA; false once idle.
bool dma_step(Dma* dma);

void dma_hdma_init_frame(Dma* dma);
void dma_hdma_line(Dma* dma);
// Around the frame-end render's HDMA: a channel that a general DMA used after
// the frame's HDMA set-up runs its HDMA on its registers from before that
// transfer, as the console's HDMA (which has priority over general DMA and
// runs on its own lines) saw them; afterwards the channel keeps what the
// general DMA left (address, count) with the HDMA's table progress.
void dma_hdma_replay_begin(Dma* dma);
void dma_hdma_replay_end(Dma* dma);

void dma_transfer_byte(Dma* dma, u16 a_address, u8 a_bank, u8 b_address, bool from_b, int channel);

u8 dma_hdma_init_pending(const Dma* dma);
void dma_set_hdma_init_pending(Dma* dma, u8 value);
