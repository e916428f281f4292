// console/bus.h — the console's CPU bus (24-bit A-bus addresses) and B bus
// ($21xx). DMA, the interrupt vectors and the APU-port byte reads go through
// here; the guest's own loads and stores take the guest bus and the I/O bridge.
#pragma once

#include "base/types.h"

struct Snes;

u8 snes_read(Snes* snes, u32 address);
void snes_write(Snes* snes, u32 address, u8 value);
// b_address is the low byte of $21xx.
u8 snes_read_bbus(Snes* snes, u8 b_address);
// An APU port ($2140-$217F as b_address $40-$7F) read right after a sync of
// the sound unit that reached the guest's time: the same read without a
// second sync.
u8 snes_read_apu_port_synced(Snes* snes, u8 b_address);
void snes_write_bbus(Snes* snes, u8 b_address, u8 value);
// The work-RAM data port's write ($2180): the B bus's, and a general DMA's
// byte straight to it.
void snes_write_wmdata(Snes* snes, u8 value);
