// console/ppu.cpp — the picture unit record, its registers and memories.
#include "console/ppu.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/env.h"
#include "console/ppu_internal.h"
#include "console/snes.h"
#include "base/state_io.h"

static_assert(std::endian::native == std::endian::little, "a VRAM word's low byte comes first");

namespace {

PpuVramWriteHook g_vram_write_hook = nullptr;
PpuTitleVramHook g_title_vram_hook = nullptr;

void sprite_cache_restart(Ppu* ppu) {
  ppu->motion_restart = 1;
  ppu->motion_last_line = -1;
}

// The word at VMADD as the port sees it; most games never remap it.
u16 read_buffer_reload(Ppu* ppu) {
  const u16 w = ppu->vram_remap ? ppu_vram_remap_address(ppu) : ppu->vram_addr;
  return ppu->mem.vram[w & 0x7FFF];
}

// Out of line: the observers are rarely set, and the data port's path stays
// a leaf.
[[gnu::noinline]] void notify_vram_hooks(u16 w, bool high, u8 value) {
  if (g_vram_write_hook) g_vram_write_hook((u32)w * 2 + (high ? 1 : 0), value);
  if (g_title_vram_hook) g_title_vram_hook(w);
}

void vram_data_write(Ppu* ppu, bool high, u8 value) {
  const u16 w = (ppu->vram_remap ? ppu_vram_remap_address(ppu) : ppu->vram_addr) & 0x7FFF;
  u16& word = ppu->mem.vram[w];
  reinterpret_cast<u8*>(&word)[high ? 1 : 0] = value;
  ppu->vram_changes++;
  if (g_vram_write_hook || g_title_vram_hook) notify_vram_hooks(w, high, value);
  wide_tilemap_on_vram_write(ppu, w, word);
  if ((ppu->vram_incr_high != 0) == high) ppu->vram_addr = (u16)(ppu->vram_addr + ppu->vram_step);
}

// OAM port step shared by $2104 writes and $2138 reads: the second byte of a
// pair moves the word address; wrapping switches between the two tables.
void oam_advance(Ppu* ppu) {
  ppu->oam_second = 0;
  ppu->oam_addr = (u8)(ppu->oam_addr + 1);
  if (ppu->oam_addr == 0) ppu->oam_high_flag = ppu->oam_high_flag ? 0 : 1;
}

void oam_data_write(Ppu* ppu, u8 value) {
  ppu->sprite_table_valid = 0;
  if (ppu->oam_high_flag) {
    ppu->mem.oam_high[(ppu->oam_addr & 0x0F) * 2 + ppu->oam_second] = value;
    ppu->oam_changes++;
    if (!ppu->oam_second) {
      ppu->oam_second = 1;
    } else {
      oam_advance(ppu);
    }
    return;
  }
  if (!ppu->oam_second) {
    ppu->oam_latch = value;
    ppu->oam_second = 1;
    return;
  }
  ppu->mem.oam[ppu->oam_addr] = (u16)((value << 8) | ppu->oam_latch);
  ppu->oam_changes++;
  oam_advance(ppu);
}

u8 oam_data_read(Ppu* ppu) {
  u8 v;
  if (ppu->oam_high_flag) {
    v = ppu->mem.oam_high[(ppu->oam_addr & 0x0F) * 2 + ppu->oam_second];
  } else {
    u16 word = ppu->mem.oam[ppu->oam_addr];
    v = ppu->oam_second ? (u8)(word >> 8) : (u8)word;
  }
  if (!ppu->oam_second) {
    ppu->oam_second = 1;
  } else {
    oam_advance(ppu);
  }
  return v;
}

// BG horizontal offsets keep the low three bits of the older byte.
u16 bg_hofs(Ppu* ppu, u8 v) {
  u16 r = (u16)(((v << 8) | (ppu->scroll_latch & 0xF8) | (ppu->hscroll_latch & 7)) & 0x3FF);
  ppu->scroll_latch = v;
  ppu->hscroll_latch = v;
  return r;
}

u16 bg_vofs(Ppu* ppu, u8 v) {
  u16 r = (u16)(((v << 8) | ppu->scroll_latch) & 0x3FF);
  ppu->scroll_latch = v;
  return r;
}

i16 m7_word(Ppu* ppu, u8 v, u16 mask) {
  u16 r = (u16)(((v << 8) | ppu->m7_latch) & mask);
  ppu->m7_latch = v;
  return (i16)r;
}


}  // namespace

Ppu* ppu_new(Snes* snes) {
  Ppu* ppu = (Ppu*)calloc(1, sizeof(Ppu));
  if (!ppu) return nullptr;
  ppu_forget_picture();  // a new unit may take an old one's place and buffer
  ppu->snes = snes;
  ppu->vram_step = 1;
  ppu->obj_edge_clip_switch = env_on(kSwObjEdgeClip);
  sprite_cache_restart(ppu);
  return ppu;
}

void ppu_reset(Ppu* ppu) {
  Snes* snes = ppu->snes;
  u32* pixels = ppu->pixels;
  i32 pitch = ppu->pitch;
  u32 flags = ppu->render_flags;
  u8 pal = ppu->pal ? 1 : 0;
  memset(ppu, 0, sizeof(Ppu));
  ppu->snes = snes;
  ppu->pixels = pixels;
  ppu->pitch = pitch;
  ppu->render_flags = flags;
  ppu->pal = pal;
  ppu->vram_step = 1;
  ppu->obj_edge_clip_switch = env_on(kSwObjEdgeClip);
  sprite_cache_restart(ppu);
}

void ppu_set_vram_write_hook(PpuVramWriteHook fn) { g_vram_write_hook = fn; }
void ppu_set_title_vram_hook(PpuTitleVramHook fn) { g_title_vram_hook = fn; }

u16 ppu_vram_remap_address(const Ppu* ppu) {
  u16 a = ppu->vram_addr;
  switch (ppu->vram_remap & 3) {
    case 1: return (u16)((a & 0xFF00) | ((a << 3) & 0xFF) | ((a >> 5) & 7));
    case 2: return (u16)((a & 0xFE00) | ((a << 3) & 0x1FF) | ((a >> 6) & 7));
    case 3: return (u16)((a & 0xFC00) | ((a << 3) & 0x3FF) | ((a >> 7) & 7));
    default: return a;
  }
}

namespace {

[[gnu::noinline]] void write_register(Ppu* ppu, u8 reg, u8 value) {
  ppu_note_register_write(ppu, reg, value);
  PpuRegs& r = ppu->regs;
  switch (reg) {
    case 0x00: r.inidisp = value; break;
    case 0x01: r.obsel = value; break;
    case 0x02:
      r.oam_addr_lo = value;
      ppu->oam_addr = value;
      ppu->oam_high_flag = r.oam_addr_hi & 1;
      ppu->oam_second = 0;
      break;
    case 0x03:
      r.oam_addr_hi = value;
      ppu->oam_high_flag = value & 1;
      ppu->oam_addr = r.oam_addr_lo;
      ppu->oam_second = 0;
      break;
    case 0x04: oam_data_write(ppu, value); break;
    case 0x05: r.bgmode = value; break;
    case 0x06:
      r.mosaic = value;
      ppu->mosaic_start_line = 0;
      break;
    case 0x07: case 0x08: case 0x09: case 0x0A: r.bgsc[reg - 0x07] = value; break;
    case 0x0B: r.bg_tile_adr = (u16)((r.bg_tile_adr & 0xFF00) | value); break;
    case 0x0C: r.bg_tile_adr = (u16)((r.bg_tile_adr & 0x00FF) | (value << 8)); break;
    case 0x0D:
      r.m7matrix[kM7Hofs] = m7_word(ppu, value, 0x1FFF);
      r.hscroll[0] = bg_hofs(ppu, value);
      break;
    case 0x0E:
      r.m7matrix[kM7Vofs] = m7_word(ppu, value, 0x1FFF);
      r.vscroll[0] = bg_vofs(ppu, value);
      break;
    case 0x0F: r.hscroll[1] = bg_hofs(ppu, value); break;
    case 0x10: r.vscroll[1] = bg_vofs(ppu, value); break;
    case 0x11: r.hscroll[2] = bg_hofs(ppu, value); break;
    case 0x12: r.vscroll[2] = bg_vofs(ppu, value); break;
    case 0x13: r.hscroll[3] = bg_hofs(ppu, value); break;
    case 0x14: r.vscroll[3] = bg_vofs(ppu, value); break;
    // $2115-$2119 take the short path of ppu_write.
    case 0x1A: r.m7sel = value; break;
    case 0x1B: case 0x1C: case 0x1D: case 0x1E:
      r.m7matrix[reg - 0x1B] = m7_word(ppu, value, 0xFFFF);
      break;
    case 0x1F: r.m7matrix[kM7X] = m7_word(ppu, value, 0x1FFF); break;
    case 0x20: r.m7matrix[kM7Y] = m7_word(ppu, value, 0x1FFF); break;
    case 0x21:
      ppu->cgram_addr = value;
      ppu->cgram_second = 0;
      break;
    case 0x22:
      if (!ppu->cgram_second) {
        ppu->cgram_latch = value;
        ppu->cgram_second = 1;
      } else {
        ppu->mem.cgram[ppu->cgram_addr] = (u16)((value << 8) | ppu->cgram_latch);
        ppu->colour_cache_valid = 0;
        ppu->cgram_addr = (u8)(ppu->cgram_addr + 1);
        ppu->cgram_second = 0;
      }
      break;
    case 0x23: r.windowsel = (r.windowsel & 0xFFFF00u) | value; break;
    case 0x24: r.windowsel = (r.windowsel & 0xFF00FFu) | ((u32)value << 8); break;
    case 0x25: r.windowsel = (r.windowsel & 0x00FFFFu) | ((u32)value << 16); break;
    case 0x26: case 0x27: case 0x28: case 0x29: r.window[reg - 0x26] = value; break;
    case 0x2A: r.wbgobjlog = (u16)((r.wbgobjlog & 0xFF00) | value); break;
    case 0x2B: r.wbgobjlog = (u16)((r.wbgobjlog & 0x00FF) | (value << 8)); break;
    case 0x2C: r.tm = value; break;
    case 0x2D: r.ts = value; break;
    case 0x2E: r.tmw = value; break;
    case 0x2F: r.tsw = value; break;
    case 0x30: r.cgwsel = value; break;
    case 0x31: r.cgadsub = value; break;
    case 0x32: {
      u16 c = value & 0x1F;
      u16 f = r.fixed_color;
      if (value & 0x80) f = (u16)((f & ~(0x1F << 10)) | (c << 10));
      if (value & 0x40) f = (u16)((f & ~(0x1F << 5)) | (c << 5));
      if (value & 0x20) f = (u16)((f & ~0x1F) | c);
      r.fixed_color = f;
      break;
    }
    case 0x33: r.setini = value; break;
    default: break;  // $2134 and above are read-only or unmapped
  }
}

// VMAIN ($2115) and VMADD ($2116/$2117): in the history but never in the
// frame log, and a game that fills VRAM by hand writes them between every
// few data bytes, so they skip the register switch.
void vram_port_write(Ppu* ppu, u8 reg, u8 value) {
  ppu_write_history_add((u16)(0x2100 | reg), value);
  if (reg == 0x15) {
    static constexpr u16 kSteps[4] = {1, 32, 128, 128};
    ppu->vram_step = kSteps[value & 3];
    ppu->vram_incr_high = (value >> 7) & 1;
    ppu->vram_remap = (value >> 2) & 3;
    return;
  }
  // $2116 is VMADD's low byte, $2117 its high byte. The word is put together
  // here and stored whole: the reload reads it back at once, and a word read
  // right behind a byte store into it waits until the store reaches the cache.
  const u16 a = ppu->vram_addr;
  ppu->vram_addr = reg == 0x16 ? (u16)((a & 0xFF00) | value) : (u16)((a & 0x00FF) | value << 8);
  ppu->vram_read_buffer = read_buffer_reload(ppu);
}

}  // namespace

void ppu_write(Ppu* ppu, u8 reg, u8 value) {
  // The VRAM data port, the busiest by far, is neither in the history nor
  // in the frame log; every other register but the VRAM address and step
  // goes out of line.
  if ((reg & 0xFE) == 0x18) {
    vram_data_write(ppu, reg & 1, value);
    return;
  }
  if ((u8)(reg - 0x15) < 3) {
    vram_port_write(ppu, reg, value);
    return;
  }
  write_register(ppu, reg, value);
}

void ppu_latch_counters(Ppu* ppu) {
  const Snes* snes = ppu->snes;
  ppu->hcounter = snes ? (u16)(snes->dot / 4) : 0;
  ppu->vcounter = snes ? snes->line : 0;
  ppu->hcounter_flip = 0;
  ppu->vcounter_flip = 0;
  ppu->counters_latched = 1;
}

u8 ppu_read(Ppu* ppu, u8 reg) {
  switch (reg) {
    case 0x34: case 0x35: case 0x36: {
      i32 p = (i32)ppu->regs.m7matrix[kM7A] * (i32)(i8)(ppu->regs.m7matrix[kM7B] >> 8);
      return (u8)((u32)p >> ((reg - 0x34) * 8));
    }
    case 0x37:
      ppu_latch_counters(ppu);
      return 0;
    case 0x38: return oam_data_read(ppu);
    case 0x39: case 0x3A: {
      bool high = reg == 0x3A;
      u8 v = high ? (u8)(ppu->vram_read_buffer >> 8) : (u8)ppu->vram_read_buffer;
      if ((ppu->vram_incr_high != 0) == high) {
        ppu->vram_read_buffer = read_buffer_reload(ppu);
        ppu->vram_addr = (u16)(ppu->vram_addr + ppu->vram_step);
      }
      return v;
    }
    case 0x3B: {
      u16 word = ppu->mem.cgram[ppu->cgram_addr];
      if (!ppu->cgram_second) {
        ppu->cgram_second = 1;
        return (u8)word;
      }
      ppu->cgram_second = 0;
      ppu->cgram_addr = (u8)(ppu->cgram_addr + 1);
      return (u8)((word >> 8) & 0x7F);
    }
    case 0x3C: {
      u8 v = ppu->hcounter_flip ? (u8)((ppu->hcounter >> 8) & 1) : (u8)ppu->hcounter;
      ppu->hcounter_flip ^= 1;
      return v;
    }
    case 0x3D: {
      u8 v = ppu->vcounter_flip ? (u8)((ppu->vcounter >> 8) & 1) : (u8)ppu->vcounter;
      ppu->vcounter_flip ^= 1;
      return v;
    }
    case 0x3E: return (u8)((ppu->obj_time_over * 2 + ppu->obj_range_over) * 64 + 1);
    case 0x3F: {
      u8 v = 3;
      // The unit's own flag, set from the cartridge header at load: a title
      // that clears it reads NTSC whatever its cartridge says.
      if (ppu->pal) v |= 0x10;
      v = (u8)(v + (ppu->interlace_field ? 0x80 : 0) + (ppu->counters_latched ? 0x40 : 0));
      ppu->hcounter_flip = 0;
      ppu->vcounter_flip = 0;
      ppu->counters_latched = 0;
      return v;
    }
    default: return 0;
  }
}

void ppu_set_pal(Ppu* ppu, u8 pal) {
  if (ppu) ppu->pal = pal;
}

void ppu_latch_overscan(Ppu* ppu) { ppu->overscan = (ppu->regs.setini >> 2) & 1; }

void ppu_vblank_latch(Ppu* ppu) {
  if (!(ppu->regs.inidisp & 0x80)) {
    ppu->oam_addr = ppu->regs.oam_addr_lo;
    ppu->oam_high_flag = ppu->regs.oam_addr_hi & 1;
    ppu->oam_second = 0;
  }
  ppu->interlace = ppu->regs.setini & 1;
}

void ppu_vram_store_word(Ppu* ppu, u16 value) {
  u16 w = ppu->vram_addr & 0x7FFF;
  ppu->mem.vram[w] = value;
  ppu->vram_changes++;
  wide_tilemap_on_vram_write(ppu, w, value);
  ppu->vram_addr = (u16)(ppu->vram_addr + ppu->vram_step);
}

void wide_tilemap_on_vram_write(Ppu*, u16, u16) {}

void ppu_handle_state(Ppu* ppu, StateHandler* sh) {
  u8 header[8] = {'P', 'P', 'U', '0', 0x60, 0x04, 0x01, 0x00};
  sh->transfer(sh, header, sizeof header);
  sh->transfer(sh, &ppu->regs, sizeof ppu->regs);
  if (!state_loading(sh)) {
    sh->transfer(sh, &ppu->mem, sizeof ppu->mem);
    return;
  }
  // Keep the old memories to tell whether the load changed them.
  static PpuMemory before;
  memcpy(&before, &ppu->mem, sizeof before);
  sh->transfer(sh, &ppu->mem, sizeof ppu->mem);
  ppu->colour_cache_valid = 0;
  ppu->sprite_table_valid = 0;
  if (memcmp(before.vram, ppu->mem.vram, sizeof before.vram) != 0) ppu->vram_changes++;
  if (memcmp(before.oam, ppu->mem.oam, sizeof before.oam) != 0 ||
      memcmp(before.oam_high, ppu->mem.oam_high, sizeof before.oam_high) != 0)
    ppu->oam_changes++;
}

void ppu_handle_port_state(Ppu* ppu, StateHandler* sh) {
  Ppu& p = *ppu;
  state_field(sh, &p.vram_addr);
  state_field(sh, &p.vram_incr_high);
  state_field(sh, &p.vram_remap);
  state_field(sh, &p.vram_step);
  state_field(sh, &p.vram_read_buffer);
  for (u8* v : {&p.cgram_addr, &p.cgram_second, &p.cgram_latch, &p.oam_addr, &p.oam_high_flag, &p.oam_second,
                &p.oam_latch, &p.obj_time_over, &p.obj_range_over, &p.scroll_latch, &p.hscroll_latch,
                &p.mosaic_start_line, &p.m7_latch})
    state_field(sh, v);
  state_field(sh, &p.m7_start_x);
  state_field(sh, &p.m7_start_y);
  for (u8* v : {&p.interlace_field, &p.overscan, &p.interlace}) state_field(sh, v);
  state_field(sh, &p.hcounter);
  state_field(sh, &p.vcounter);
  for (u8* v : {&p.hcounter_flip, &p.vcounter_flip, &p.counters_latched}) state_field(sh, v);
  if (!state_loading(sh) || state_skipping(sh) || sh->error) return;
  // A damaged image must not give the ports a step or a flag no write can.
  if (p.vram_step != 1 && p.vram_step != 32 && p.vram_step != 128) p.vram_step = 1;
  p.vram_remap &= 3;
  for (u8* v : {&p.vram_incr_high, &p.cgram_second, &p.oam_high_flag, &p.oam_second, &p.obj_time_over,
                &p.obj_range_over, &p.interlace_field, &p.overscan, &p.interlace, &p.hcounter_flip,
                &p.vcounter_flip, &p.counters_latched})
    *v = *v ? 1 : 0;
  // The interlace and counter fields feed the cached tables' keys.
  p.colour_cache_valid = 0;
  p.sprite_table_valid = 0;
}

// Side block layout: 0 OAM word address, 1 high-table flag, 2 second-byte
// flag, 3 low-byte latch, 4 last line, 6 last X[128], 262 (2 unused bytes),
// 264 last OAM words[128], 776 seen bitmap[16], 792 stable counters[128].
void ppu_save_extra_state(const Ppu* ppu, u8* block) {
  if (!ppu || !block) return;
  block[0] = ppu->oam_addr;
  block[1] = ppu->oam_high_flag ? 1 : 0;
  block[2] = ppu->oam_second ? 1 : 0;
  block[3] = ppu->oam_latch;
  memcpy(block + 4, &ppu->motion_last_line, 2);
  memcpy(block + 6, ppu->motion_x, sizeof ppu->motion_x);
  memcpy(block + 264, ppu->motion_sig, sizeof ppu->motion_sig);
  memcpy(block + 776, ppu->motion_seen, sizeof ppu->motion_seen);
  memcpy(block + 792, ppu->motion_stable, sizeof ppu->motion_stable);
}

void ppu_restore_extra_state(Ppu* ppu, const u8* block) {
  if (!ppu || !block) return;
  ppu->oam_addr = block[0];
  ppu->oam_high_flag = block[1] ? 1 : 0;
  ppu->oam_second = block[2] ? 1 : 0;
  ppu->oam_latch = block[3];
  memcpy(&ppu->motion_last_line, block + 4, 2);
  memcpy(ppu->motion_x, block + 6, sizeof ppu->motion_x);
  memcpy(ppu->motion_sig, block + 264, sizeof ppu->motion_sig);
  memcpy(ppu->motion_seen, block + 776, sizeof ppu->motion_seen);
  memcpy(ppu->motion_stable, block + 792, sizeof ppu->motion_stable);
}

void ppu_save_port_state(const Ppu* ppu, u8* block) {
  if (!ppu || !block) return;
  memcpy(block, &ppu->vram_addr, kPpuPortFieldsSize);
  block[kPpuPortFieldsSize] = ppu->motion_restart;
}

void ppu_restore_port_state(Ppu* ppu, const u8* block) {
  if (!ppu || !block) return;
  memcpy(&ppu->vram_addr, block, kPpuPortFieldsSize);
  ppu->motion_restart = block[kPpuPortFieldsSize] ? 1 : 0;
  // The interlace and counter fields feed the cached tables' keys.
  ppu->colour_cache_valid = 0;
  ppu->sprite_table_valid = 0;
}

void ppu_reset_sprite_cache(Ppu* ppu) {
  if (!ppu) return;
  sprite_cache_restart(ppu);
  memset(ppu->motion_x, 0, sizeof ppu->motion_x);
  memset(ppu->motion_sig, 0, sizeof ppu->motion_sig);
  memset(ppu->motion_seen, 0, sizeof ppu->motion_seen);
  memset(ppu->motion_stable, 0, sizeof ppu->motion_stable);
}

// ---------------------------------------------------------------------------
// Widescreen geometry.

void ppu_set_extra_side_space(Ppu* ppu, u16 n) {
  u16 e = n > kPpuMaxMargin ? (u16)kPpuMaxMargin : n;
  ppu->margin = ppu->extra_left = ppu->extra_right = e;
  ppu_clear_margin_rules(ppu);
}

void ppu_set_extra_width(Ppu* ppu, u16 n) {
  ppu->margin = n > kPpuMaxMargin ? (u16)kPpuMaxMargin : n;
  ppu->extra_left = ppu->extra_right = 0;
  ppu_clear_margin_rules(ppu);
}

// The margin rules (stretching or mirroring the centre into the margins) are
// never set in this program, so there is nothing to clear.
void ppu_clear_margin_rules(Ppu*) {}

void ppu_layer_extent(const Ppu* ppu, int layer, int* left, int* right) {
  // BG3 usually carries status bars and text boxes; it stays in the centre.
  if (layer == 2) {
    *left = *right = 0;
    return;
  }
  *left = ppu->extra_left;
  *right = ppu->extra_right;
}
