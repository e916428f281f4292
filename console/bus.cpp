// console/bus.cpp — address decode of the console's CPU bus and B bus.
#include "console/bus.h"

#include "console/apu.h"
#include "console/apu_sched.h"
#include "console/audio_stats.h"
#include "console/cart.h"
#include "console/cpu_io.h"
#include "console/dma.h"
#include "console/io_bridge.h"
#include "console/ppu.h"
#include "console/snes.h"
#include "coproc/sdd1.h"

namespace {

constexpr u32 kWramMask = kWramSize - 1;

inline bool is_wram_bank(u8 bank) { return bank == 0x7E || bank == 0x7F; }
// Banks $00-$3F and $80-$BF carry the system area below $8000.
inline bool is_system_bank(u8 bank) { return (bank & 0x40) == 0; }

inline void observe(u32 offset, u8 value, const char* region) {
  if (SnesWriteObserver fn = snes_write_hook()) fn(offset, value, region);
}

// The SPC700's answer on one of the four output ports, brought up to the CPU's
// time and passed through the port-read hooks. The sound unit belongs to the
// emulation thread; the S-DSP takes the emulation lock itself where it hands
// frames to the audio thread.
u8 apu_port_byte_read(Snes* s, u8 b_address, bool synced) {
  if (!s->apu) return 0;
  const u8 port = b_address & 3;
  if (!synced) apu_sync_for_port_access();
  u8 value = s->apu->spc_to_cpu[port];
  value = runtime_apu_port_read_filter((u16)(0x2100 | b_address), value);
  audio_trace_cpu_port_read(port, value);
  return value;
}

inline void wram_port_advance(Snes* s) { s->wram_port = (s->wram_port + 1) & kWramMask; }

}  // namespace

u8 snes_read_bbus(Snes* s, u8 b) {
  if (b < 0x40) return s->ppu ? ppu_read(s->ppu, b) : 0;
  if (b < 0x80) return apu_port_byte_read(s, b, false);
  if (b == 0x80) {
    u8 v = s->wram[s->wram_port & kWramMask];
    wram_port_advance(s);
    return v;
  }
  return 0;
}

u8 snes_read_apu_port_synced(Snes* s, u8 b_address) { return apu_port_byte_read(s, b_address, true); }

void snes_write_wmdata(Snes* s, u8 value) {
  const u32 at = s->wram_port & kWramMask;
  s->wram[at] = value;
  observe(at, value, "wmdata");
  wram_port_advance(s);
}

void snes_write_bbus(Snes* s, u8 b, u8 value) {
  if (b < 0x40) {
    if (s->ppu) ppu_write(s->ppu, b, value);
    return;
  }
  if (b < 0x80) {
    runtime_apu_port_write((u16)(0x2100 | b), value);
    return;
  }
  switch (b) {
    case 0x80: snes_write_wmdata(s, value); return;
    case 0x81: s->wram_port = (s->wram_port & 0x1FF00) | value; return;
    case 0x82: s->wram_port = (s->wram_port & 0x100FF) | (u32)value << 8; return;
    case 0x83: s->wram_port = (s->wram_port & 0x0FFFF) | (u32)(value & 1) << 16; return;
    default: return;
  }
}

u8 snes_read(Snes* s, u32 address) {
  const u8 bank = (u8)(address >> 16);
  const u16 offset = (u16)address;
  if (is_wram_bank(bank)) return s->wram[address & kWramMask];
  if (is_system_bank(bank)) {
    if (offset < 0x2000) return s->wram[offset];
    if (offset >= 0x2100 && offset < 0x2200) return snes_read_bbus(s, (u8)offset);
    if (offset == 0x4016 || offset == 0x4017 || (offset >= 0x4200 && offset < 0x4220))
      return snes_read_cpu_reg(s, offset);
    if (offset >= 0x4300 && offset < 0x4380) return s->dma ? dma_read_reg(s->dma, offset) : 0;
  }
  return s->cart ? cart_read(s->cart, bank, offset) : 0;
}

void snes_write(Snes* s, u32 address, u8 value) {
  const u8 bank = (u8)(address >> 16);
  const u16 offset = (u16)address;
  if (is_wram_bank(bank)) {
    const u32 at = address & kWramMask;
    s->wram[at] = value;
    observe(at, value, "snes_write");
  } else if (is_system_bank(bank)) {
    if (offset < 0x2000) {
      s->wram[offset] = value;
      observe(offset, value, "snes_write_mirror");
    } else if (offset >= 0x2100 && offset < 0x2200) {
      snes_write_bbus(s, (u8)offset, value);
    } else if (offset == 0x4016 || (offset >= 0x4200 && offset < 0x4220)) {
      snes_write_cpu_reg(s, offset, value);
    } else if (offset >= 0x4300 && offset < 0x4380) {
      if (s->dma) dma_write_reg(s->dma, offset, value);
      if (s->cart && s->cart->cart_type == kCartSdd1 && s->cart->sdd1)
        sdd1_write_dma_reg(s->cart->sdd1, offset, value);
    }
  }
  // Every write also reaches the board; it ignores what it does not map.
  if (s->cart) cart_write(s->cart, bank, offset, value);
}
