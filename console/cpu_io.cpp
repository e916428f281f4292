// console/cpu_io.cpp — CPU I/O registers.
#include "console/cpu_io.h"

#include <cstdio>

#include "console/dma.h"
#include "base/env.h"
#include "console/input.h"
#include "console/ppu.h"
#include "base/console_hooks.h"
#include "console/snes.h"

namespace {

u8 g_last_hdmaen = 0;
u32 g_nmitimen_traces = 0;
u32 g_dma_trigger_traces = 0;

// A program that polls $4212 while the interpreter floor is not driving the
// clock would otherwise wait forever; each poll moves the beam a little.
constexpr u64 kHvbjoyPollCycles = 64;

u8 read_hvbjoy(Snes* s) {
  if (!*g_console_hooks.interp_running) snes_advance_beam_quietly(s, kHvbjoyPollCycles);
  u8 v = 0;
  if (s->in_vblank || s->line >= 225) v |= 0x80;
  if (s->dot >= kHdmaDot) v |= 0x40;
  if (s->joypad_busy > 0) v |= 0x01;
  return v;
}

void write_nmitimen(Snes* s, u8 v) {
  s->auto_joypad = v & 1;
  if (!s->auto_joypad) s->joypad_busy = 0;
  s->hirq_enable = (v >> 4) & 1;
  s->virq_enable = (v >> 5) & 1;
  s->nmi_enable = (v >> 7) & 1;
  if (!s->hirq_enable && !s->virq_enable) s->irq_flag = 0;
  if (snes_reg_trace_enabled() && thin_first_n(&g_nmitimen_traces, 20))
    fprintf(stderr, "[CPU_W] $4200=$%02X (NMI=%d IRQ_h=%d IRQ_v=%d AJR=%d)\n", v, s->nmi_enable,
            s->hirq_enable, s->virq_enable, s->auto_joypad);
}

void write_wrio(Snes* s, u8 v) {
  // A falling bit 7 latches the H/V counters exactly as reading $2137 does.
  if (s->wrio_bit7 && !(v & 0x80) && s->ppu) ppu_latch_counters(s->ppu);
  s->wrio_bit7 = (v >> 7) & 1;
  input_write_wrio(v);
}

void write_wrdivb(Snes* s, u8 v) {
  if (v) {
    s->rddiv = (u16)(s->wrdiv / v);
    s->rdmpy = (u16)(s->wrdiv % v);
  } else {
    s->rddiv = 0xFFFF;
    s->rdmpy = s->wrdiv;
  }
}

void write_vtime_low(Snes* s, u8 v) {
  s->vtime = (u16)((s->vtime & 0x100) | v);
  if (s->virq_enable && s->line <= 224 && s->vtime < s->line) {
    s->late_vtime_count++;
    s->late_vtime = s->vtime;
    s->late_vtime_line = s->line;
  }
}

void trace_dma_trigger(const Snes* s, u8 v) {
  if (!v || !snes_reg_trace_enabled() || !s->dma || !thin_first_n(&g_dma_trigger_traces, 30)) return;
  for (int ch = 0; ch < 8; ch++) {
    if (!(v >> ch & 1)) continue;
    const DmaChannel& c = s->dma->channels[ch];
    fprintf(stderr, "[DMA_TRIG] ch%d bAdr=$%02X src=%02X:%04X size=$%04X\n", ch, c.b_address,
            c.a_bank, c.a_address, c.size);
  }
}

// A $420B write starts general DMA and halts the CPU for the whole transfer.
// The bytes move while the console's time passes over the halt, so the
// visible lines' HDMA, which has priority, comes between them where the beam
// crosses its points, and a transfer that outlasts the frame goes on in the
// next one.
void write_mdmaen(Snes* s, u8 v) {
  trace_dma_trigger(s, v);
  u64 stall = snes_dma_stall_cycles(s, v);
  if (s->dma) dma_write_enable(s->dma, v, false);
  if (SnesDmaStallHook hook = snes_dma_stall_hook()) {
    hook(s, stall);
    return;
  }
  // The runner stops one cycle past an IRQ point; carry on from there so
  // the whole stall is run.
  while (stall) {
    u64 chunk = stall > 0xFFFFFFFFull ? 0xFFFFFFFFull : stall;
    u64 ran = snes_cycle_runner(s, chunk);
    s->master += ran;
    stall -= ran;
  }
}

void write_hdmaen(Snes* s, u8 v) {
  g_last_hdmaen = v;
  ppu_write_history_add(0x420C, v);
  ppu_log_write(0x420C, s->line, v);
  if (s->dma) dma_write_enable(s->dma, v, true);
}

}  // namespace

bool snes_reg_trace_enabled() { return env_on(kSwRegTrace); }
u8 snes_last_hdmaen() { return g_last_hdmaen; }
void snes_set_last_hdmaen(u8 value) { g_last_hdmaen = value; }

u64 snes_dma_stall_cycles(const Snes* s, u8 mdmaen) {
  if (s->dma) return dma_transfer_cycles(s->dma, mdmaen, s->line, s->dot);
  u64 stall = 12;
  for (int ch = 0; ch < 8; ch++)
    if (mdmaen >> ch & 1) stall += 8 + 8 * 0x10000ull;
  return stall;
}

u8 snes_read_cpu_reg(Snes* s, u16 address) {
  switch (address) {
    case 0x4016: return input_read_serial(s, 0);
    case 0x4017: return input_read_serial(s, 1);
    case 0x4210: {
      u8 v = (s->nmi_flag || s->nmi_latch) ? 0x82 : 0x02;
      s->nmi_flag = s->nmi_latch = 0;
      return v;
    }
    case 0x4211: {
      u8 v = s->irq_flag ? 0x80 : 0x00;
      s->irq_flag = 0;
      return v;
    }
    case 0x4212: return read_hvbjoy(s);
    case 0x4213: return input_read_rdio_bits();
    case 0x4214: return (u8)s->rddiv;
    case 0x4215: return (u8)(s->rddiv >> 8);
    case 0x4216: return (u8)s->rdmpy;
    case 0x4217: return (u8)(s->rdmpy >> 8);
    default:
      if (address >= 0x4218 && address <= 0x421F) return input_read_joy_reg(s, address);
      return 0;
  }
}

void snes_write_cpu_reg(Snes* s, u16 address, u8 v) {
  switch (address) {
    case 0x4016: input_write_strobe(s, v); return;
    case 0x4200: write_nmitimen(s, v); return;
    case 0x4201: write_wrio(s, v); return;
    case 0x4202: s->wrmpya = v; return;
    case 0x4203: s->rdmpy = (u16)(s->wrmpya * v); return;
    case 0x4204: s->wrdiv = (u16)((s->wrdiv & 0xFF00) | v); return;
    case 0x4205: s->wrdiv = (u16)((s->wrdiv & 0x00FF) | v << 8); return;
    case 0x4206: write_wrdivb(s, v); return;
    case 0x4207: s->htime = (u16)((s->htime & 0x100) | v); return;
    case 0x4208: s->htime = (u16)((s->htime & 0x0FF) | (v & 1) << 8); return;
    case 0x4209: write_vtime_low(s, v); return;
    case 0x420A: s->vtime = (u16)((s->vtime & 0x0FF) | (v & 1) << 8); return;
    case 0x420B: write_mdmaen(s, v); return;
    case 0x420C: write_hdmaen(s, v); return;
    default: return;
  }
}
