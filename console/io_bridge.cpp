// console/io_bridge.cpp — the guest bus's way into the I/O space.
#include "console/io_bridge.h"

#include <cstdio>

#include "console/apu.h"
#include "console/apu_sched.h"
#include "console/audio_stats.h"
#include "console/bus.h"
#include "console/cart.h"
#include "base/console_hooks.h"
#include "console/cpu_io.h"
#include "console/dma.h"
#include "base/env.h"
#include "console/msu1.h"
#include "console/ppu.h"
#include "console/snes.h"
#include "coproc/cx4.h"
#include "coproc/sa1.h"
#include "coproc/sdd1.h"

namespace {

ApuPortWriteHook g_write_hooks[kApuPortWriteHookMax];
int g_write_hook_count = 0;
u8 g_fastrom = 0;
FastromListener g_fastrom_listener = nullptr;
bool g_offrails_reported = false;

inline bool in_range(u16 a, u16 lo, u16 hi) { return a >= lo && a <= hi; }
inline bool is_apu_port(u16 a) { return in_range(a, 0x2140, 0x217F); }

Cart* cart() { return g_snes ? g_snes->cart : nullptr; }
u8 cart_type() { return cart() ? cart()->cart_type : kCartNone; }
bool sa1_window(u16 a) {
  return cart_type() == kCartSa1 && cart()->sa1 && (in_range(a, 0x2200, 0x23FF) || in_range(a, 0x3000, 0x37FF));
}
bool superfx_window(u16 a) { return cart_type() == kCartSuperFx && in_range(a, 0x3000, 0x32FF); }
bool sdd1_window(u16 a) { return cart_type() == kCartSdd1 && in_range(a, 0x4800, 0x4807); }

void catch_up_console() {
  if (g_snes) snes_catch_up(g_snes, console_guest_clock());
}
void catch_up_cart() {
  if (cart()) cart_catch_up(cart(), console_guest_clock());
}

// Every hook sees the write; any one of them may consume it.
bool write_hooks_consume(u16 address, u8 value) {
  bool consumed = false;
  for (int i = 0; i < g_write_hook_count; i++)
    if (g_write_hooks[i](address, value)) consumed = true;
  return consumed;
}

// In frame mode the APU is brought level with the credited budget before a
// port is touched; in guest-clock mode the port queue carries the timing.
void apu_frame_mode_catch_up() {
  apu_touch_catch_up();
  snes_apu_catch_up(g_snes);
}

void apu_port_locked_write(u16 address, u8 value) {
  Apu* apu = g_snes ? g_snes->apu : nullptr;
  if (!apu) return;
  const u8 port = address & 3;
  host_audio_lock();
  if (!apu_guest_sync_active()) apu_frame_mode_catch_up();
  audio_trace_cpu_port_write(port, value);
  if (apu_guest_sync_active()) {
    const u64 stamp = apu_target_cycle();
    while (!apu_queue_port_write(apu, port, value, stamp)) apu_step(apu);
  } else {
    apu_write_port_now(apu, port, value);
  }
  host_audio_unlock();
}

u16 apu_port_word_read(u16 address) {
  Apu* apu = g_snes ? g_snes->apu : nullptr;
  if (!apu) return (u16)(*g_console_hooks.open_bus << 8 | *g_console_hooks.open_bus);
  host_audio_lock();
  // One sync for both bytes: the same as a byte read's (run to the APU target
  // in guest-clock mode, the budget catch-up in frame mode).
  apu_sync_for_port_access();
  u8 lo = apu->spc_to_cpu[address & 3];
  u8 hi = apu->spc_to_cpu[(address + 1) & 3];
  host_audio_unlock();
  lo = runtime_apu_port_read_filter(address, lo);
  hi = runtime_apu_port_read_filter((u16)(address + 1), hi);
  *g_console_hooks.open_bus = hi;
  return (u16)(lo | hi << 8);
}

// A word is written as two byte writes of one kind: with the console's
// catch-up before each, or without.
using ByteWrite = void (*)(u16 address, u8 value);

// The one-word VRAM store is only the same as two byte writes when VMAIN asks
// for no address remap and steps after the high byte; otherwise each byte
// goes through the data port as the hardware would see it.

void vram_word_write(u16 value, ByteWrite write_byte) {
  Ppu* ppu = g_snes ? g_snes->ppu : nullptr;
  if (ppu && ppu->vram_remap == 0 && ppu->vram_incr_high) {
    ppu_vram_store_word(ppu, value);
    return;
  }
  write_byte(0x2118, (u8)value);
  write_byte(0x2119, (u8)(value >> 8));
}

void write_word(u16 a, u16 v, ByteWrite write_byte) {
  if (a == 0x2118) {
    vram_word_write(v, write_byte);
    return;
  }
  if (is_apu_port(a)) {
    // Port pairs are written high first, so a driver polling the low port
    // sees its partner already in place.
    write_byte((u16)(a + 1), (u8)(v >> 8));
    write_byte(a, (u8)v);
    return;
  }
  write_byte(a, (u8)v);
  write_byte((u16)(a + 1), (u8)(v >> 8));
}

}  // namespace

bool io_add_apu_port_write_hook(ApuPortWriteHook fn) {
  if (!fn || g_write_hook_count >= kApuPortWriteHookMax) return false;
  g_write_hooks[g_write_hook_count++] = fn;
  return true;
}

void io_clear_apu_port_write_hooks() { g_write_hook_count = 0; }

u8 io_fastrom_bit() { return g_fastrom; }
void io_set_fastrom_bit(u8 value) {
  const u8 bit = value & 1;
  if (bit == g_fastrom) return;
  g_fastrom = bit;
  if (g_fastrom_listener) g_fastrom_listener(bit);
}
void io_set_fastrom_listener(FastromListener fn) { g_fastrom_listener = fn; }

namespace {

// From $4000 up only the S-DD1's window lies beside the CPU registers and
// the DMA unit, which programs poll the most ($4212 while they wait for a
// blank): that half is decoded first.
u8 io_read_upper(Snes* s, u16 a, u8 open_bus) {
  if (!s) return open_bus;
  if (a == 0x4016 || a == 0x4017 || in_range(a, 0x4200, 0x421F)) return snes_read_cpu_reg(s, a);
  if (in_range(a, 0x4300, 0x437F)) return s->dma ? dma_read_reg(s->dma, a) : open_bus;
  if (sdd1_window(a)) {
    catch_up_cart();
    return cart_read(s->cart, 0, a);
  }
  return open_bus;
}

}  // namespace

u8 io_read_byte(u16 a, u8 open_bus) {
  Snes* s = g_snes;
  if (a >= 0x4000) return io_read_upper(s, a, open_bus);
  if (sa1_window(a)) {
    catch_up_cart();
    return sa1_read(cart()->sa1, 0, a, open_bus);
  }
  if (in_range(a, 0x2000, 0x2007)) return msu1_is_active() ? msu1_read(a) : open_bus;
  if (!s) return open_bus;
  if (a == 0x2137) {
    catch_up_console();
    return s->ppu ? ppu_read(s->ppu, 0x37) : open_bus;
  }
  if (superfx_window(a)) {
    catch_up_cart();
    return cart_read(s->cart, 0, a);
  }
  if (in_range(a, 0x2100, 0x213F)) return s->ppu ? ppu_read(s->ppu, (u8)a) : open_bus;
  if (is_apu_port(a)) return snes_read(s, a);
  if (a == 0x2180) return snes_read_bbus(s, 0x80);
  return open_bus;
}

u16 io_read_word(u16 a) {
  // Only a word wholly inside the APU ports reads both ports in one sync; a
  // word at $217F pairs port 3 with WMDATA at $2180, so it takes two byte reads.
  if (is_apu_port(a) && is_apu_port((u16)(a + 1))) return apu_port_word_read(a);
  u8 lo = io_read_byte(a, *g_console_hooks.open_bus);
  *g_console_hooks.open_bus = lo;
  u8 hi = io_read_byte((u16)(a + 1), *g_console_hooks.open_bus);
  *g_console_hooks.open_bus = hi;
  return (u16)(lo | hi << 8);
}

void io_write_byte(u16 a, u8 v) {
  Snes* s = g_snes;
  catch_up_console();
  // The picture unit's registers first: the busiest, and no window lies there.
  if (in_range(a, 0x2100, 0x213F)) {
    if (s && s->ppu) ppu_write(s->ppu, (u8)a, v);
    return;
  }
  if (sa1_window(a)) {
    catch_up_cart();
    cart_write(cart(), 0, a, v);
    return;
  }
  if (in_range(a, 0x2000, 0x2007)) {
    if (msu1_is_active()) msu1_write(a, v);
    return;
  }
  if (!s) return;
  if (superfx_window(a)) {
    catch_up_cart();
    cart_write(s->cart, 0, a, v);
    return;
  }
  if (is_apu_port(a)) {
    if (g_console_hooks.apu_write_filter(a, v)) return;
    if (write_hooks_consume(a, v)) return;
    apu_port_locked_write(a, v);
    return;
  }
  if (in_range(a, 0x2180, 0x2183)) {
    snes_write_bbus(s, (u8)a, v);
    return;
  }
  if (a == 0x4016 || in_range(a, 0x4200, 0x421F)) {
    if (a == 0x420C) snes_set_last_hdmaen(v);
    if (a == 0x420D) io_set_fastrom_bit(v);
    snes_write_cpu_reg(s, a, v);
    return;
  }
  if (in_range(a, 0x4300, 0x437F)) {
    if (s->dma) dma_write_reg(s->dma, a, v);
    // The decompressor compares CPU reads against its copy of the channel
    // sources; the guest programs those registers through here.
    if (cart_type() == kCartSdd1 && s->cart->sdd1) sdd1_write_dma_reg(s->cart->sdd1, a, v);
    return;
  }
  if (sdd1_window(a)) {
    catch_up_cart();
    cart_write(s->cart, 0, a, v);
  }
}

void io_write_word(u16 a, u16 v) { write_word(a, v, io_write_byte); }

void io_write_word_timeless(u16 a, u16 v) { write_word(a, v, io_write_timeless); }

u8 io_read_cpu_reg(u16 a) { return g_snes ? snes_read_cpu_reg(g_snes, a) : 0; }

void io_write_cpu_reg(u16 a, u8 v) {
  if (g_snes) snes_write_cpu_reg(g_snes, a, v);
}

void runtime_apu_port_write(u16 address, u8 value) {
  if (write_hooks_consume(address, value)) return;
  apu_port_locked_write(address, value);
}

const u8* rom_pointer_or_offrails(u32 address24) {
  const u8 bank = (u8)(address24 >> 16);
  const u16 offset = (u16)address24;
  Cart* c = cart();
  if (c && c->cart_type == kCartCx4 && c->cx4 && offset >= 0x6000 && !(bank & 0x40)) {
    if (u8* p = cx4_data_ram_pointer(c->cx4, address24)) return p;
  }
  u8* p = c ? cart_rom_pointer(c, bank, offset) : nullptr;
  if (p && bank != 0x7E && bank != 0x7F) return p;
  if (!g_offrails_reported) {
    g_offrails_reported = true;
    if (env_on(kSwOffrailsStderr)) {
      ConsoleGuestContext at;
      g_console_hooks.guest_context(&at);
      fprintf(stderr, "[off-rails-romptr] addr=$%06X PB=$%02X DB=$%02X S=$%04X func=%s interp=$%06X\n",
              address24 & 0xFFFFFF, at.pb, at.db, at.s, at.function ? at.function : "<none>", at.interp_pc);
    }
  }
  if (p) return p;
  return c ? c->rom : nullptr;
}
