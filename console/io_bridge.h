// console/io_bridge.h — the bank-less I/O bridge through which the guest bus
// reaches $2000-$5FFF of the system banks. Beside the console bus's decode it
// catches the console (and the board's coprocessor) up to the guest clock,
// keeps the guest's open-bus byte, serves 16-bit accesses whole where that
// matters (APU ports, VRAM data) and applies the APU write filters.
#pragma once

#include "console/ppu.h"
#include "console/snes.h"
#include "base/types.h"

// Offered every CPU write to an APU port; nonzero consumes the write.
using ApuPortWriteHook = int (*)(u16 address, u8 value);
constexpr int kApuPortWriteHookMax = 8;
// False when the list is full.
bool io_add_apu_port_write_hook(ApuPortWriteHook fn);
void io_clear_apu_port_write_hooks();

u8 io_read_byte(u16 address, u8 open_bus);
u16 io_read_word(u16 address);  // updates the guest's open-bus byte
void io_write_byte(u16 address, u8 value);
void io_write_word(u16 address, u16 value);

// True for the I/O writes whose effect does not depend on how far the console
// has run: the picture unit's memory ports and address registers (no log
// entry, no beam). They may go before a catch-up that is owed, as long as no
// console event lies between the console's time and the guest clock.
constexpr bool io_write_is_timeless(u16 address) { return ppu_write_is_timeless(address); }
// io_write_byte and io_write_word of such writes (both bytes of a word),
// without the console's catch-up first: for the interpreter floor, whose
// deferred catch-up never passes the console's next event. Every timeless
// write lands in the picture unit; the byte is inline so that the floor's
// port writes reach the picture unit's entry with no call on the way.
inline void io_write_timeless(u16 address, u8 value) {
  if (g_snes && g_snes->ppu) ppu_write(g_snes->ppu, (u8)address, value);
}
void io_write_word_timeless(u16 address, u16 value);

u8 io_read_cpu_reg(u16 address);
void io_write_cpu_reg(u16 address, u8 value);

// The CPU-to-APU port write shared with the console's B bus.
void runtime_apu_port_write(u16 address, u8 value);

// Pointer to the ROM byte behind a 24-bit address, for code that reads ROM
// directly; never null once a ROM is loaded.
const u8* rom_pointer_or_offrails(u32 address24);

// Bit 0 of the last $420D write (FastROM access timing).
u8 io_fastrom_bit();
// Sets the bit as a $420D write would (bit 0 of the value), for a rollback.
void io_set_fastrom_bit(u8 value);
// Told the new bit whenever it changes (a $420D write, a rollback), so that a
// reader keeping costs by the bit can rewrite them once instead of looking
// the bit up at every access. One listener; null for none.
using FastromListener = void (*)(u8 bit);
void io_set_fastrom_listener(FastromListener fn);
