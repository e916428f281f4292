// runtime/guest_bus.h — the guest's view of the 24-bit address space: work RAM
// directly, the I/O space through the I/O bridge, coprocessor windows, battery
// RAM and ROM through the cartridge, and the master-cycle cost of one access.
#pragma once

#include "console/apu_sched.h"
#include "console/cart.h"
#include "console/io_bridge.h"
#include "console/snes.h"
#include "base/types.h"
#include "runtime/cpu_state.h"
#include "runtime/wlog.h"

// The touch counters g_io_touch_count and g_apu_touch_count that every guest
// access to the I/O space advances are declared with APU scheduling.

// Work-RAM watch: called for stores to a few title-specific low work-RAM
// bytes with the work-RAM index and the last opcode address. Nothing installs
// one in this program.
using GuestWramWatchFn = void (*)(u32 wram_index, u32 opcode_pc);
extern GuestWramWatchFn g_guest_wram_watch;

u8 guest_read8(CpuState* cpu, u8 bank, u16 offset);
// guest_read8 of the I/O space of a system bank ($2000-$5FFF), without the
// decode on the way.
u8 guest_read8_io(CpuState* cpu, u8 bank, u16 offset);
u16 guest_read16(CpuState* cpu, u8 bank, u16 offset);
void guest_write8(CpuState* cpu, u8 bank, u16 offset, u8 value);
// guest_write8 of the I/O space of a system bank ($2000-$5FFF), without the
// decode on the way.
void guest_write8_io(CpuState* cpu, u8 bank, u16 offset, u8 value);

// What one access to the I/O space adds to g_io_touch_count.
constexpr u64 kGuestIoTouch = 256;

// The cartridge hears every access's address: the SA-1 times its ROM
// accesses against the main CPU's latest one, read or write.
inline void guest_note_cpu_address(u8 bank, u16 offset) {
  if (g_snes && g_snes->cart) cart_set_cpu_address(g_snes->cart, bank, offset);
}

// guest_write8_io for a byte or a word that io_write_is_timeless accepts
// (both bytes of a word), without the console's catch-up: for the
// interpreter floor, whose deferred catch-up never passes the console's next
// event. The byte is inline: the floor's picture-port writes reach the
// picture unit's entry without a call on the way. A caller that has seen
// wlog_guest_writes_noted false may leave the note out (note false).
inline void guest_write8_io_timeless(CpuState* cpu, u8 bank, u16 offset, u8 value, bool note = true) {
  cpu->open_bus = value;
  if (note) wlog_note_guest_write(bank, offset, value, 1);
  guest_note_cpu_address(bank, offset);
  g_io_touch_count += kGuestIoTouch;
  io_write_timeless(offset, value);
}
// The word: inline as well, so that the floor's word stores to the picture
// unit's ports make one call, the bridge's word write.
inline void guest_write16_io_timeless(CpuState* cpu, u8 bank, u16 offset, u16 value, bool note = true) {
  cpu->open_bus = (u8)value;
  if (note) wlog_note_guest_write(bank, offset, value, 2);
  guest_note_cpu_address(bank, offset);
  g_io_touch_count += kGuestIoTouch;
  io_write_word_timeless(offset, value);
  cpu->open_bus = (u8)(value >> 8);
}
void guest_write16(CpuState* cpu, u8 bank, u16 offset, u16 value);
// guest_read8 of an APU port ($2140-$217F of a system bank), without the
// decode on the way; synced: the sound unit was just brought level with the
// guest (apu_sync_for_port_access returned true), so the read syncs no more.
u8 guest_read8_apu_port(CpuState* cpu, u8 bank, u16 offset, bool synced);

// The byte a read would give, without touching anything: work RAM, battery
// RAM and ROM directly, 0 for the I/O space and coprocessor windows, the
// current open-bus value in the LoROM gap. The open bus stays as it is.
u8 guest_peek8(const CpuState* cpu, u8 bank, u16 offset);

// Master cycles of one access at a 24-bit address: 6, 8 or 12.
u32 guest_access_cycles(u32 address24);
// Those of the B bus ($2100-$21FF of a system bank), whatever the FastROM bit.
constexpr u32 kGuestBbusCycles = 6;
// Index into battery RAM, or -1.
i32 guest_sram_offset(u8 bank, u16 offset);
// 17-bit index into work RAM, or -1.
i32 guest_wram_offset(u8 bank, u16 offset);

// Page map of the 24-bit space in 4 KiB pages, for the interpreter's reads
// and writes: plain work RAM and plain ROM pages carry where their bytes lie
// and what one access costs; every other page (I/O, coprocessor windows,
// battery RAM, the LoROM gap, boards that map banks at run time) is slow and
// goes through guest_read8 / guest_write8 as before.
enum GuestPageKind : u8 { kGuestPageSlow, kGuestPageWram, kGuestPageRom };

struct GuestPage {
  const u8* rom;  // kGuestPageRom: the host address of the page's first byte
  u32 wram;       // kGuestPageWram: the work-RAM index of the page's first byte
  u8 kind;
  u8 cycles[2];   // master cycles of one access, with the FastROM bit clear / set
  u8 cost;        // cycles[] for the current FastROM bit, rewritten when the bit changes
};

constexpr u32 kGuestPageShift = 12;
constexpr u32 kGuestPageCount = 1u << (24 - kGuestPageShift);
constexpr u32 kGuestPageMask = (1u << kGuestPageShift) - 1;

extern GuestPage g_guest_pages[kGuestPageCount];
// The cartridge the map was built for (its address hears every access).
extern Cart* g_guest_pages_cart;

// The plain page the interpreter floor's core last fetched an operand from:
// the next operand there is read without a look at the map. Forgotten
// whenever a page of the map changes its kind or its cost, and by the floor
// at the start of each run.
struct GuestFetchPage {
  u32 first;        // address of the page's first byte; kGuestNoFetchPage: none
  const u8* bytes;  // the page's bytes
  u8 cost;          // the page's cost
};
// Above every 24-bit address, so that no address falls in the page.
constexpr u32 kGuestNoFetchPage = 1u << 31;
extern GuestFetchPage g_guest_fetch_page;
inline void guest_forget_fetch_page() { g_guest_fetch_page.first = kGuestNoFetchPage; }

// Builds the map from the loaded cartridge (all pages slow without one).
void guest_bus_map_pages();
// Rebuilds the map when the cartridge's mapping is not the one it was built
// for (a new ROM, a changed board); cheap when nothing changed.
void guest_bus_check_pages();
// A SuperFX board's ROM pages are fast only while the chip leaves the ROM bus
// to the CPU: after anything that may have started or stopped it or changed
// its SCMR (a CPU step, a catch-up, a state load), the map follows.
void guest_bus_follow_superfx();
