// runtime/floor_bus.cpp — the interpreter floor's bus callbacks: the accesses
// that leave the core's inline paths (the work RAM of the system banks, the
// decode, the I/O space's words, the APU ports and the told register writes)
// and the interp_bus_* entry points.
//
// The run loop's core (floor.cpp) inlines the plain paths itself
// (floor_internal.h) and comes here only for the slow ones, which were out of
// line already.
#include "runtime/floor.h"
#include "runtime/floor_internal.h"

#include <cstdio>

#include "base/env.h"
#include "console/apu.h"
#include "console/apu_sched.h"
#include "console/cart.h"
#include "console/io_bridge.h"
#include "console/snes.h"
#include "runtime/guest_bus.h"

using namespace floor_bus;

bool interp_is_volatile_read(u32 address) {
  if (system_bank(address)) {
    u16 o = (u16)address;
    return o < 0x2000 || (o >= 0x2134 && o <= 0x217F) || (o >= 0x3000 && o <= 0x32FF) ||
           o == 0x4016 || o == 0x4017 || o == 0x4212;
  }
  return g_snes && g_snes->cart && g_snes->cart->cart_type == 8;
}

// Work RAM of the system banks: a volatile read.
[[gnu::noinline]] u8 floor_bus::read8_low_wram(CpuState* cpu, u32 address, const GuestPage& page) {
  return read_low_wram(cpu, address, page);
}

// A word of it within one page: its two byte reads.
[[gnu::noinline]] u16 floor_bus::read16_low_wram(CpuState* cpu, u32 address, const GuestPage& page) {
  const u8 lo = read_low_wram(cpu, address, page);
  return (u16)(lo | read_low_wram(cpu, address + 1, page) << 8);
}

// Everything but plain work RAM and ROM: the full decode.
[[gnu::noinline]] u8 floor_bus::read8_decoded(CpuState* cpu, u32 address) {
  g_step_went_out = true;
  settle_beam_keeping_event();
  ++g_slow_reads;
  charge_access(address);
  bool is_volatile = interp_is_volatile_read(address);
  if (is_volatile) {
    ++g_volatile_reads;
    ++g_volatile_byte_reads;
  }
  u8 value;
  if (apu_port(address)) {
    const bool synced = apu_flush(cpu);
    value = guest_read8_apu_port(cpu, (u8)(address >> 16), (u16)address, synced);
    if (g_accounting) {
      g_port_read_seen = true;
      g_port_read_address = address;
      g_port_read_value = value;
      g_port_read_clock = cpu->master_cycles;
    }
  } else if (system_bank(address) && (u16)address >= 0x2000 && (u16)address < 0x6000) {
    value = guest_read8_io(cpu, (u8)(address >> 16), (u16)address);
    if (g_accounting && (u16)address >= 0x4210 && (u16)address <= 0x4212) {
      g_status_read_seen = true;
      g_status_read_address = address;
      g_status_read_value = value;
    }
  } else {
    value = guest_read8(cpu, (u8)(address >> 16), (u16)address);
  }
  if (is_volatile) note_volatile_value(address, value);
  return value;
}

// Plain ROM and all work RAM are served here with the same effects as the
// decode, which stays out of line (work RAM of the system banks is volatile,
// ROM and banks $7E-$7F are not).
u8 interp_bus_read8(void* ctx, u32 address) { return read8_as<false>((CpuState*)ctx, address); }

namespace {

// Word accesses are served whole only in the I/O space of the system banks
// (APU ports and VRAM data want both bytes at once); elsewhere the core makes
// two byte accesses.
bool word_access_handled(u32 address, u32 address2) {
  u16 offset = (u16)address;
  return address2 == address + 1 && system_bank(address) && offset >= 0x2000 && offset <= 0x5FFE;
}

}  // namespace

bool interp_bus_read16(void* ctx, u32 address, u32 address2, u16* out) {
  CpuState* cpu = (CpuState*)ctx;
  address &= 0xFFFFFF;
  address2 &= 0xFFFFFF;
  if (!word_access_handled(address, address2)) return false;
  g_step_went_out = true;
  settle_beam_keeping_event();
  ++g_slow_reads;
  charge_access(address);
  charge_access(address2);
  bool is_volatile = interp_is_volatile_read(address) || interp_is_volatile_read(address2);
  if (is_volatile) ++g_volatile_reads;
  bool port = apu_port(address) || apu_port(address2);
  if (port) interp_apu_flush(cpu);
  u16 value = guest_read16(cpu, (u8)(address >> 16), (u16)address);
  if (is_volatile) {
    note_volatile_value(address, (u8)value);
    note_volatile_value(address2, (u8)(value >> 8));
  }
  if ((u16)address == 0x2140 && env_on(kSwApuPortDiag)) {
    static u32 printed;
    static u32 last = 0xFFFFFFFF;
    if (value != last && thin_first_n(&printed, 256)) {
      fprintf(stderr, "[apu_port] read $2140=%04X pc-master=%llu pending=%llu\n", value,
              (unsigned long long)cpu->master_cycles, (unsigned long long)g_pending_apu);
      last = value;
    }
  }
  *out = value;
  return true;
}

namespace {

u32 g_port_diag_lines;

// A guest store that touches an APU port (one byte, or a word of which either
// byte is a port): the pending APU time is handed over first so the write is
// stamped where the guest stands, and the sound unit is brought level with the
// guest after it.
void write_apu_port(CpuState* cpu, u32 address, u16 value, bool word) {
  const u16 offset = (u16)address;
  if (env_on(kSwApuPortDiag) && thin_first_n(&g_port_diag_lines, 131072)) {
    if (word)
      fprintf(stderr, "[apu_port] writew $%04X=%04X master=%llu\n", offset, value,
              (unsigned long long)cpu->master_cycles);
    else
      fprintf(stderr, "[apu_port] write $%04X=%02X master=%llu\n", offset, value,
              (unsigned long long)cpu->master_cycles);
  }
  interp_apu_flush(cpu);
  if (word)
    guest_write16(cpu, (u8)(address >> 16), offset, value);
  else
    guest_write8(cpu, (u8)(address >> 16), offset, (u8)value);
  if (!g_snes || !g_snes->apu) return;
  apu_sync_for_port_access();
}

}  // namespace

namespace {

[[gnu::noinline]] void write8_timeless(CpuState* cpu, u32 address, u8 value) {
  write8_timeless_as<false>(cpu, address, value);
}

}  // namespace

// Every other write but plain work RAM's, with the console brought level
// first.
[[gnu::noinline]] void floor_bus::write8_decoded(CpuState* cpu, u32 address, u8 value) {
  g_step_went_out = true;
  const u16 offset = (u16)address;
  if (b_bus(address))
    settle_beam_keeping_event();
  else
    settle_beam();
  charge_access(address);
  ++g_writes;
  if (apu_port(address))
    write_apu_port(cpu, address, value, false);
  else if (system_bank(address) && offset >= 0x2000 && offset < 0x6000)
    guest_write8_io(cpu, (u8)(address >> 16), offset, value);
  else
    guest_write8(cpu, (u8)(address >> 16), offset, value);
}

namespace {

// A write of $2100-$43FF while VANTOR_REGWRITE_DIAG is set: told before and
// after, and never taken as plain work RAM.
[[gnu::noinline]] void write8_told(CpuState* cpu, u32 address, u8 value) {
  const u16 offset = (u16)address;
  fprintf(stderr, "[regwrite] -> $%04X = %02X\n", offset, value);
  if (system_bank(address) && io_write_is_timeless(offset))
    write8_timeless(cpu, address, value);
  else
    write8_decoded(cpu, address, value);
  fprintf(stderr, "[regwrite]    $%04X done\n", offset);
}

}  // namespace

// A write while VANTOR_REGWRITE_DIAG is on or not yet read: $2100-$43FF is
// told, everything else goes its usual way.
[[gnu::noinline]] void floor_bus::write8_checked(CpuState* cpu, u32 address, u8 value) {
  const u16 offset = (u16)address;
  if (env_on(kSwRegwriteDiag) && offset >= 0x2100 && offset <= 0x43FF) {
    write8_told(cpu, address, value);
    return;
  }
  const GuestPage& page = g_guest_pages[address >> kGuestPageShift];
  if (page.kind == kGuestPageWram && !g_guest_wram_watch) {
    write_wram(cpu, address, page, value);
    return;
  }
  if (timeless_write(address))
    write8_timeless(cpu, address, value);
  else
    write8_decoded(cpu, address, value);
}

void interp_bus_write8(void* ctx, u32 address, u8 value) { write8_as<false>((CpuState*)ctx, address, value); }

bool interp_bus_write16(void* ctx, u32 address, u32 address2, u16 value, u8 is_rmw) {
  CpuState* cpu = (CpuState*)ctx;
  address &= 0xFFFFFF;
  address2 &= 0xFFFFFF;
  if (is_rmw || !word_access_handled(address, address2)) return false;
  g_step_went_out = true;
  const u16 offset = (u16)address;
  const bool timeless = io_write_is_timeless(offset) && io_write_is_timeless((u16)address2);
  if (!timeless) {
    if (b_bus(address) && b_bus(address2))
      settle_beam_keeping_event();
    else
      settle_beam();
  }
  charge_access(address);
  charge_access(address2);
  ++g_writes;
  if (timeless)
    guest_write16_io_timeless(cpu, (u8)(address >> 16), offset, value);
  else if (!apu_port(address) && !apu_port(address2))
    guest_write16(cpu, (u8)(address >> 16), offset, value);
  else
    write_apu_port(cpu, address, value, true);
  return true;
}
