// console/cpu_io.h — the registers beside the CPU: joypad serial ports
// $4016/$4017, the control registers $4200-$420C (interrupt enables, WRIO,
// multiply and divide, IRQ positions, DMA and HDMA enables) and the status
// and result registers $4210-$421F.
#pragma once

#include "base/types.h"

struct Snes;

u8 snes_read_cpu_reg(Snes* snes, u16 address);
void snes_write_cpu_reg(Snes* snes, u16 address, u8 value);
// VANTOR_REG_TRACE: register traces on standard error (read once).
bool snes_reg_trace_enabled();
// The last value written to $420C, kept for the frame log's snapshots.
u8 snes_last_hdmaen();
void snes_set_last_hdmaen(u8 value);
// Master cycles a $420B write stalls the CPU for the given enable mask: the
// transfer's time from the beam's position (dma_transfer_cycles).
u64 snes_dma_stall_cycles(const Snes* snes, u8 mdmaen);
