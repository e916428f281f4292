// console/dma.cpp — general DMA and HDMA.
#include "console/dma.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/bus.h"
#include "base/env.h"
#include "console/cart.h"
#include "console/ppu.h"
#include "console/snes.h"
#include "coproc/sdd1.h"
#include "base/state_io.h"

namespace {

// B-address offsets of the 1st to 4th byte of a unit, by transfer mode.
constexpr u8 kPattern[8][4] = {
    {0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
    {0, 1, 2, 3}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
};
constexpr u8 kHdmaUnitBytes[8] = {1, 2, 2, 4, 4, 4, 2, 4};

DmaVramHook g_vram_hook = nullptr;

// VANTOR_DMA_DEBUG is on when the variable exists, whatever its value.
bool dma_debug() { return env_on(kSwDmaDebug); }

struct DmaTraceCounters {
  u32 cfg_lo, cfg_hi, cfg_bank;
  u32 sdd1_arm, channel, sdd1_byte, cgram_byte;
  bool armed_warned;
};
DmaTraceCounters g_trace = {};

bool trace_once_more(u32* counter, u32 limit) {
  if (*counter >= limit) return false;
  ++*counter;
  return true;
}

void set_write_source(u8 tag) { ppu_set_write_source(tag); }

Cart* cart_of(const Dma* d) { return d->snes ? d->snes->cart : nullptr; }

Sdd1* sdd1_of(const Dma* d) {
  Cart* cart = cart_of(d);
  return cart && cart->cart_type == kCartSdd1 ? cart->sdd1 : nullptr;
}

u32 transfer_bytes(u16 size) { return size ? size : 0x10000u; }

// General DMA's time, as the $420B stall charges it (snes_dma_stall_cycles):
// 12 master cycles for the transfer, 8 for each byte and 8 more for each
// channel, the last counted at the channel's end.
constexpr u32 kStartWait = 12;
constexpr u32 kByteWait = 8;
constexpr u32 kChannelEndWait = 8;
constexpr u32 kStepMostWait = kByteWait + kChannelEndWait;
static_assert(kDmaLongestTransfer == kStartWait + 8 * (kByteWait * 0x10000ull + kChannelEndWait));

void hdma_fetch_entry(Dma* d, DmaChannel* c) {
  Snes* s = d->snes;
  c->line_counter = snes_read(s, (u32)c->a_bank << 16 | c->table_address);
  c->table_address++;
  c->terminated = c->line_counter == 0;
  if (c->indirect && !c->terminated) {
    u8 lo = snes_read(s, (u32)c->a_bank << 16 | c->table_address);
    c->table_address++;
    u8 hi = snes_read(s, (u32)c->a_bank << 16 | c->table_address);
    c->table_address++;
    c->size = (u16)(lo | hi << 8);
  }
  c->do_transfer = !c->terminated;
}

// A channel's HDMA, its set-up and each line it runs, ends a general
// transfer the channel has not finished (or not begun): the one register set
// cannot serve both, and HDMA has priority.
void hdma_takes_channel(DmaChannel* c) {
  if (!c->dma_active) return;
  c->dma_active = 0;
  c->pattern_index = 0;
}

void hdma_start_table(Dma* d, int ch) {
  DmaChannel* c = &d->channels[ch];
  d->hdma_init_pending &= (u8)~(1u << ch);
  hdma_takes_channel(c);
  c->table_address = c->a_address;
  hdma_fetch_entry(d, c);
  c->pattern_index = 0;
}

// One HDMA unit: always from the A bus to the B bus, whatever from_b says.
// With a record line, the B-bus writes go to the frame's record instead.
void hdma_move_unit(Dma* d, DmaChannel* c, int record_line) {
  Snes* s = d->snes;
  const u8 mode = c->mode & 7;
  set_write_source(kPpuSourceHdma);
  for (int j = 0; j < kHdmaUnitBytes[mode]; j++) {
    u8 v;
    if (c->indirect) {
      v = snes_read(s, (u32)c->indirect_bank << 16 | c->size);
      c->size++;
    } else {
      v = snes_read(s, (u32)c->a_bank << 16 | c->table_address);
      c->table_address++;
    }
    const u8 b = (u8)(c->b_address + kPattern[mode][j]);
    if (record_line < 0)
      snes_write_bbus(s, b, v);
    else if (d->hdma_writes < kDmaHdmaRecordSize)
      d->hdma_record[d->hdma_writes++] = DmaHdmaWrite{(u8)record_line, b, v};
  }
  set_write_source(kPpuSourceCpu);
}

void hdma_line(Dma* d, int record_line) {
  // Most lines of most frames run no HDMA at all.
  if (!d->hdma_channels) return;
  for (int ch = 0; ch < 8; ch++) {
    DmaChannel* c = &d->channels[ch];
    if (!c->hdma_active) continue;
    if (d->hdma_init_pending >> ch & 1) {
      hdma_start_table(d, ch);
      continue;
    }
    if (c->terminated) continue;
    hdma_takes_channel(c);
    if (c->do_transfer) hdma_move_unit(d, c, record_line);
    c->line_counter--;
    c->do_transfer = (c->line_counter >> 7) & 1;
    if ((c->line_counter & 0x7F) == 0) hdma_fetch_entry(d, c);
  }
}

void warn_dma_outside_rom(Dma* d, u8 value) {
  Cart* cart = cart_of(d);
  if (g_trace.armed_warned || !cart) return;
  if (cart->cart_type != kCartLoRom && cart->cart_type != kCartDsp1LoRom) return;
  for (int ch = 0; ch < 8; ch++) {
    const DmaChannel& c = d->channels[ch];
    if (!(value >> ch & 1) || c.from_b || c.a_bank < 0x80 || c.a_address >= 0x8000) continue;
    g_trace.armed_warned = true;
    fprintf(stderr,
            "[dma] channel %d armed from $%02X:%04X, which is not ROM on this cartridge (%u bytes to "
            "$21%02X)\n",
            ch, c.a_bank, c.a_address, transfer_bytes(c.size), c.b_address);
    return;
  }
}

void arm_sdd1_channels(Dma* d, u8 value) {
  Cart* cart = cart_of(d);
  if (!cart || cart->cart_type != kCartSdd1) return;
  Sdd1* sdd1 = cart->sdd1;
  if (dma_debug()) {
    for (int ch = 0; ch < 8; ch++) {
      if (!(value >> ch & 1) || !trace_once_more(&g_trace.sdd1_arm, 20)) continue;
      const DmaChannel& c = d->channels[ch];
      fprintf(stderr,
              "[DMA_SDD1_ARM] ch%d mode=%d bAdr=$%02X src=%02X:%04X size=$%04X r4800=$%02X "
              "r4801=$%02X\n",
              ch, c.mode, c.b_address, c.a_bank, c.a_address, c.size,
              sdd1_read_reg(sdd1, 0x4800), sdd1_read_reg(sdd1, 0x4801));
    }
  }
  if (!sdd1) return;
  for (int ch = 0; ch < 8; ch++) {
    const DmaChannel& c = d->channels[ch];
    if (!(value >> ch & 1) || c.from_b || c.a_bank < 0xC0) continue;
    sdd1_arm_channel(sdd1, ch, (u32)c.a_bank << 16 | c.a_address, c.size);
  }
}

void report_vram_channels(Dma* d, u8 value) {
  Ppu* ppu = d->snes ? d->snes->ppu : nullptr;
  if (!value || !ppu) return;
  for (int ch = 0; ch < 8; ch++) {
    if (!(value >> ch & 1)) continue;
    const DmaChannel& c = d->channels[ch];
    const u16 vmadd = ppu->vram_addr;
    if ((c.b_address == 0x18 || c.b_address == 0x19) && g_vram_hook)
      g_vram_hook(c.a_bank, c.a_address, vmadd, c.size);
    bool watched = c.b_address == 0x18 || c.b_address == 0x19 || c.b_address == 0x21 ||
                   c.b_address == 0x22;
    if (watched && dma_debug() && trace_once_more(&g_trace.channel, 50))
      fprintf(stderr,
              "[DMA_CH%d] mode=%d bAdr=$%02X src=%02X:%04X size=$%04X vmadd=$%04X fixed=%d dec=%d "
              "fromB=%d\n",
              ch, c.mode, c.b_address, c.a_bank, c.a_address, c.size, vmadd, c.fixed, c.decrement,
              c.from_b);
  }
}

void trace_config_write(const DmaChannel& c, int ch, int reg, u8 value, u8 old_bank) {
  if (!dma_debug()) return;
  if (reg == 2 && trace_once_more(&g_trace.cfg_lo, 40))
    fprintf(stderr, "[DMA_CFG] ch%d $43%01X(aAdr_lo)=$%02X -> aAdr=$%04X\n", ch, reg, value,
            c.a_address);
  else if (reg == 3 && trace_once_more(&g_trace.cfg_hi, 40))
    fprintf(stderr, "[DMA_CFG] ch%d $43%01X(aAdr_hi)=$%02X -> aAdr=$%04X\n", ch, reg, value,
            c.a_address);
  else if (reg == 4 && trace_once_more(&g_trace.cfg_bank, 40))
    fprintf(stderr, "[DMA_CFG] ch%d $43%01X(bank)=$%02X (was $%02X) src=$%02X:%04X\n", ch, reg,
            value, old_bank, c.a_bank, c.a_address);
}

void handle_channels(Dma* d, StateHandler* sh) {
  for (DmaChannel& c : d->channels) sh->transfer(sh, &c, sizeof c);
}

}  // namespace

void dma_set_vram_hook(DmaVramHook fn) { g_vram_hook = fn; }

Dma* dma_new(Snes* snes) {
  Dma* d = (Dma*)calloc(1, sizeof(Dma));
  if (d) d->snes = snes;
  return d;
}

void dma_reset(Dma* d) {
  for (DmaChannel& c : d->channels) {
    c = DmaChannel{};
    c.b_address = 0xFF;
    c.a_address = 0xFFFF;
    c.a_bank = 0xFF;
    c.size = 0xFFFF;
    c.indirect_bank = 0xFF;
    c.table_address = 0xFFFF;
    c.line_counter = 0xFF;
    c.spare_byte = 0xFF;
    c.mode = 7;
    c.fixed = c.decrement = c.indirect = c.from_b = c.spare_bit = 1;
  }
  d->hdma_init_pending = 0;
  d->hdma_channels = 0;
  d->wait = 0;
  d->busy = 0;
  d->hdma_writes = d->hdma_replayed = 0;
}

bool dma_state_block_is_old(StateHandler* sh) {
  if (sh->writing || !sh->peek || snes_state_version() > 7) return false;
  static const u8 kPpuHeader[8] = {'P', 'P', 'U', '0', 0x60, 0x04, 0x01, 0x00};
  u8 ahead[8];
  return sh->peek(sh, kDmaStateSizeOld, ahead, sizeof ahead) && memcmp(ahead, kPpuHeader, 8) == 0;
}

void dma_handle_state(Dma* d, StateHandler* sh) {
  const bool old_layout = dma_state_block_is_old(sh);
  u8 zeros[7] = {};
  handle_channels(d, sh);
  if (!old_layout) sh->transfer(sh, zeros, 2);
  state_field(sh, &d->wait);
  state_field(sh, &d->busy);
  sh->transfer(sh, zeros, old_layout ? 3 : 7);
  if (!state_loading(sh) || state_skipping(sh)) return;
  // The step indexes the pattern table with mode and pattern_index, and a
  // state written while a transfer ran holds it half done: busy, with the
  // cycles to its next step (at most a byte's and a channel's end). A damaged
  // one must neither read outside the table nor keep a transfer without a
  // channel going.
  u8 active = 0;
  d->hdma_channels = 0;
  for (int ch = 0; ch < 8; ch++) {
    DmaChannel& c = d->channels[ch];
    c.mode &= 7;
    c.pattern_index &= 3;
    c.pad0 = c.pad1 = c.pad2 = c.pad3 = 0;
    c.dma_active = c.dma_active ? 1 : 0;
    active |= c.dma_active;
    if (c.hdma_active) d->hdma_channels |= (u8)(1u << ch);
  }
  d->busy = d->busy && active ? 1 : 0;
  d->wait = d->busy ? std::min<u32>(d->wait, kStepMostWait) : 0;
  if (old_layout) d->hdma_init_pending = 0;
}

u8 dma_read_reg(Dma* d, u16 address) {
  const DmaChannel& c = d->channels[(address >> 4) & 7];
  switch (address & 0xF) {
    case 0x0:
      return (u8)(c.mode | c.fixed << 3 | c.decrement << 4 | c.spare_bit << 5 | c.indirect << 6 |
                  c.from_b << 7);
    case 0x1: return c.b_address;
    case 0x2: return (u8)c.a_address;
    case 0x3: return (u8)(c.a_address >> 8);
    case 0x4: return c.a_bank;
    case 0x5: return (u8)c.size;
    case 0x6: return (u8)(c.size >> 8);
    case 0x7: return c.indirect_bank;
    case 0x8: return (u8)c.table_address;
    case 0x9: return (u8)(c.table_address >> 8);
    case 0xA: return c.line_counter;
    case 0xB:
    case 0xF: return c.spare_byte;
    default: return 0;
  }
}

void dma_write_reg(Dma* d, u16 address, u8 v) {
  const int ch = (address >> 4) & 7;
  const int reg = address & 0xF;
  DmaChannel& c = d->channels[ch];
  const u8 old_bank = c.a_bank;
  switch (reg) {
    case 0x0:
      c.mode = v & 7;
      c.fixed = (v >> 3) & 1;
      c.decrement = (v >> 4) & 1;
      c.spare_bit = (v >> 5) & 1;
      c.indirect = (v >> 6) & 1;
      c.from_b = (v >> 7) & 1;
      break;
    case 0x1: c.b_address = v; break;
    case 0x2: c.a_address = (u16)((c.a_address & 0xFF00) | v); break;
    case 0x3: c.a_address = (u16)((c.a_address & 0x00FF) | v << 8); break;
    case 0x4: c.a_bank = v; break;
    case 0x5: c.size = (u16)((c.size & 0xFF00) | v); break;
    case 0x6: c.size = (u16)((c.size & 0x00FF) | v << 8); break;
    case 0x7: c.indirect_bank = v; break;
    case 0x8: c.table_address = (u16)((c.table_address & 0xFF00) | v); break;
    case 0x9: c.table_address = (u16)((c.table_address & 0x00FF) | v << 8); break;
    case 0xA: c.line_counter = v; break;
    case 0xB:
    case 0xF: c.spare_byte = v; break;
    default: return;
  }
  trace_config_write(c, ch, reg, v, old_bank);
}

void dma_write_enable(Dma* d, u8 value, bool hdma) {
  if (hdma) {
    for (int ch = 0; ch < 8; ch++) {
      DmaChannel& c = d->channels[ch];
      const u8 bit = (u8)(1u << ch);
      if (value & bit) {
        if (!c.hdma_active) d->hdma_init_pending |= bit;
      } else {
        d->hdma_init_pending &= (u8)~bit;
      }
      c.hdma_active = (value >> ch) & 1;
    }
    d->hdma_channels = value;
    return;
  }
  warn_dma_outside_rom(d, value);
  for (int ch = 0; ch < 8; ch++) d->channels[ch].dma_active = (value >> ch) & 1;
  d->busy = value != 0;
  // The transfer's own set-up comes before its first byte.
  d->wait = value ? kStartWait : 0;
  arm_sdd1_channels(d, value);
  report_vram_channels(d, value);
}

namespace {

// Where an A-bus address lies in plain memory: work RAM or a plain board's
// ROM, the sources nearly every transfer reads; null for everything that
// takes the console bus (the I/O registers, SRAM, the coprocessor boards).
inline const u8* plain_source(Snes* s, u8 bank, u16 offset) {
  if (bank == 0x7E || bank == 0x7F) return &s->wram[((u32)bank << 16 | offset) & (kWramSize - 1)];
  if (!(bank & 0x40) && offset < 0x2000) return &s->wram[offset];
  return s->cart ? cart_plain_rom_upper(s->cart, bank, offset) : nullptr;
}

// The A-bus byte of a general DMA: plain memory read in place, the rest
// through the console bus.
inline u8 read_a_bus(Snes* s, u32 a) {
  if (const u8* plain = plain_source(s, (u8)(a >> 16), (u16)a)) return *plain;
  return snes_read(s, a);
}

// The S-DD1 decompresses what an armed channel reads.
[[gnu::noinline]] void transfer_sdd1_byte(Snes* s, Sdd1* sdd1, u8 a_bank, u8 b_address,
                                          int channel) {
  u8 v = sdd1_dma_read_byte(sdd1, channel, a_bank, b_address);
  if (dma_debug() && trace_once_more(&g_trace.sdd1_byte, 30))
    fprintf(stderr, "[SDD1_DMA] ch%d bAdr=$%02X val=$%02X\n", channel, b_address, v);
  snes_write_bbus(s, b_address, v);
}

[[gnu::noinline]] void trace_cgram_byte(u8 v, u16 a_address, u8 a_bank, u8 b_address, int channel) {
  if (!dma_debug() || !trace_once_more(&g_trace.cgram_byte, 30)) return;
  const u32 a = (u32)a_bank << 16 | a_address;
  fprintf(stderr, "[DMA_CGRAM] ch%d bAdr=$%02X val=$%02X src=%02X:%04X fullAddr=%06X\n", channel,
          b_address, v, a_bank, a_address, a);
}

}  // namespace

bool dma_step(Dma* d) {
  if (!d->busy) return false;
  int ch = 0;
  while (ch < 8 && !d->channels[ch].dma_active) ch++;
  if (ch == 8) {
    d->busy = 0;
    d->wait = 0;
    return true;
  }
  DmaChannel& c = d->channels[ch];
  const u8 b = (u8)(c.b_address + kPattern[c.mode & 7][c.pattern_index & 3]);
  c.pattern_index = (c.pattern_index + 1) & 3;
  set_write_source(kPpuSourceDma);
  dma_transfer_byte(d, c.a_address, c.a_bank, b, c.from_b, ch);
  set_write_source(kPpuSourceCpu);
  d->wait += kByteWait;
  if (!c.fixed) c.a_address = (u16)(c.decrement ? c.a_address - 1 : c.a_address + 1);
  const u16 before = c.size;
  c.size--;
  if (before == 1) {
    c.pattern_index = 0;
    c.dma_active = 0;
    d->wait += kChannelEndWait;
  }
  return true;
}

namespace {

// Master cycles from the beam at (line, dot) to the next point where HDMA
// takes channel c: the next visible line's HDMA dot while its table runs (or
// waits for its set-up), else the next frame's set-up at line 0.
u64 cycles_to_channel_hdma(const Dma* d, int ch, u16 line, u16 dot) {
  const DmaChannel& c = d->channels[ch];
  const u64 now = (u64)line * kDotsPerLine + dot;
  const u64 frame_start = (u64)kLinesPerFrame * kDotsPerLine;
  if (!c.terminated || (d->hdma_init_pending >> ch & 1)) {
    u64 at = (u64)line * kDotsPerLine + kHdmaDot;
    if (dot >= kHdmaDot) at += kDotsPerLine;
    if (at < (u64)225 * kDotsPerLine) return at - now;
  }
  return frame_start - now;
}

}  // namespace

u64 dma_transfer_cycles(const Dma* d, u8 mdmaen, u16 line, u16 dot) {
  if (line >= kLinesPerFrame) line = kLinesPerFrame - 1;
  if (dot >= kDotsPerLine) dot = kDotsPerLine - 1;
  u64 t = kStartWait;  // the first byte falls due here
  for (int ch = 0; ch < 8; ch++) {
    if (!(mdmaen >> ch & 1)) continue;
    const u64 bytes = transfer_bytes(d->channels[ch].size);
    const u64 own = kByteWait * bytes + kChannelEndWait;
    if (!d->channels[ch].hdma_active) {
      t += own;
      continue;
    }
    // The bytes due up to the HDMA point move before it; the channel's end
    // is then the slot after its last byte.
    const u64 point = cycles_to_channel_hdma(d, ch, line, dot);
    const u64 moved = point < t ? 0 : (point - t) / kByteWait + 1;
    t += moved >= bytes ? own : kByteWait * moved;
  }
  return t;
}

namespace {

// One byte to the B bus; the picture unit's ports and the work-RAM port,
// the common targets, with no stop on the way.
inline void write_b(Snes* s, u8 b, u8 v) {
  if (b < 0x40 && s->ppu)
    ppu_write(s->ppu, b, v);
  else if (b == 0x80)
    snes_write_wmdata(s, v);
  else
    snes_write_bbus(s, b, v);
}

// The steps of one channel that fall due within `cycles` (the first falls
// due now), as dma_step takes them one by one, with the channel found once:
// its bytes go on while they are due and it has any. Returns the cycles
// left. A transfer from the B bus (its A-bus writes may reach the channel's
// own registers) and any on the S-DD1's board take dma_step.
u64 run_due_steps(Dma* d, u64 cycles) {
  int ch = 0;
  while (ch < 8 && !d->channels[ch].dma_active) ch++;
  if (ch == 8 || d->channels[ch].from_b || sdd1_of(d)) {
    dma_step(d);
    return cycles;
  }
  DmaChannel* c = &d->channels[ch];
  Snes* s = d->snes;
  const u8* pattern = kPattern[c->mode & 7];
  // The steps due now: one, and one more for every byte's wait the cycles
  // hold, up to the channel's last byte. Every step but the last is paid in
  // full; the last leaves its wait (and the channel's end) owed.
  const u32 left = transfer_bytes(c->size);
  const u64 due = cycles / kByteWait + 1;
  const u32 steps = due < left ? (u32)due : left;
  const bool ends = steps == left;
  // No B-bus write reaches the channel's registers, so its settings hold
  // for the whole run; its address, count and pattern step move per byte.
  const u8 b_address = c->b_address;
  const bool fixed_address = c->fixed;
  const u16 a_step = c->decrement ? 0xFFFF : 1;
  // A fixed address in plain memory is read in place, again per byte: a
  // transfer into the work-RAM port may write its own source.
  const u8* fixed = fixed_address ? plain_source(s, c->a_bank, c->a_address) : nullptr;
  set_write_source(kPpuSourceDma);
  for (u32 i = 0; i < steps; i++) {
    const u8 b = (u8)(b_address + pattern[c->pattern_index & 3]);
    c->pattern_index = (c->pattern_index + 1) & 3;
    const u8 v = fixed ? *fixed : read_a_bus(s, (u32)c->a_bank << 16 | c->a_address);
    if (b == 0x21 || b == 0x22) trace_cgram_byte(v, c->a_address, c->a_bank, b, ch);
    write_b(s, b, v);
    if (!fixed_address) c->a_address = (u16)(c->a_address + a_step);
    c->size--;
  }
  cycles -= (u64)(steps - 1) * kByteWait;
  d->wait = kByteWait;
  if (ends) {
    c->pattern_index = 0;
    c->dma_active = 0;
    d->wait += kChannelEndWait;
  }
  set_write_source(kPpuSourceCpu);
  return cycles;
}

}  // namespace

void dma_run(Dma* d, u64 cycles) {
  while (d->busy) {
    if (d->wait > cycles) {
      d->wait -= (u32)cycles;
      return;
    }
    cycles -= d->wait;
    d->wait = 0;
    cycles = run_due_steps(d, cycles);
  }
}

void dma_transfer_byte(Dma* d, u16 a_address, u8 a_bank, u8 b_address, bool from_b, int channel) {
  Snes* s = d->snes;
  const u32 a = (u32)a_bank << 16 | a_address;
  if (from_b) {
    snes_write(s, a, snes_read_bbus(s, b_address));
    return;
  }
  Sdd1* sdd1 = sdd1_of(d);
  if (sdd1 && sdd1_channel_armed(sdd1, channel)) {
    transfer_sdd1_byte(s, sdd1, a_bank, b_address, channel);
    return;
  }
  u8 v = read_a_bus(s, a);
  if (b_address == 0x21 || b_address == 0x22) trace_cgram_byte(v, a_address, a_bank, b_address, channel);
  snes_write_bbus(s, b_address, v);
}

void dma_hdma_init_frame(Dma* d) {
  d->hdma_writes = d->hdma_replayed = 0;
  for (int ch = 0; ch < 8; ch++)
    if (d->channels[ch].hdma_active) hdma_start_table(d, ch);
}

void dma_hdma_line(Dma* d) { hdma_line(d, -1); }

void dma_hdma_line_recorded(Dma* d, u16 line) { hdma_line(d, line); }

void dma_hdma_first_transfer(Dma* d) {
  for (DmaChannel& c : d->channels) {
    if (!c.hdma_active || c.terminated || !c.do_transfer) continue;
    const DmaChannel saved = c;
    hdma_move_unit(d, &c, -1);
    c = saved;
  }
}

void dma_hdma_replay_start(Dma* d) { d->hdma_replayed = 0; }

void dma_hdma_replay_to_line(Dma* d, u16 line) {
  Snes* s = d->snes;
  if (!s) return;
  set_write_source(kPpuSourceHdma);
  while (d->hdma_replayed < d->hdma_writes && d->hdma_record[d->hdma_replayed].line <= line) {
    const DmaHdmaWrite& w = d->hdma_record[d->hdma_replayed++];
    snes_write_bbus(s, w.b_address, w.value);
  }
  set_write_source(kPpuSourceCpu);
}

u8 dma_hdma_init_pending(const Dma* d) { return d->hdma_init_pending; }
void dma_set_hdma_init_pending(Dma* d, u8 value) { d->hdma_init_pending = value; }
