// console/ppu_render.cpp — ppu_draw_line: frame preparation, colour tables and
// the background renderers.
#include <cstring>

#include "console/ppu.h"
#include "console/ppu_internal.h"

void ppu_update_bright_tables(Ppu* ppu) {
  u8 b = ppu->regs.inidisp & 0x0F;
  if (ppu->bright_key == b) return;
  ppu->bright_key = b;
  for (int i = 0; i < 63; i++) {
    u32 c = i < 32 ? (u32)i : 31u;
    ppu->bright[i] = (u8)(ppu_expand5(c) * b / 15);
  }
  for (int j = 0; j < 64; j++) ppu->halved[j] = ppu->bright[j >> 1];
}

void ppu_update_mosaic_table(Ppu* ppu) {
  u8 size = (u8)((ppu->regs.mosaic >> 4) + 1);
  u8 key = (u8)(size + 1);
  if (ppu->mosaic_key == key) return;
  ppu->mosaic_key = key;
  for (int i = 0; i < 256; i++) ppu->mosaic_table[i] = (u8)(i - i % size);
}

u32* ppu_output_row(Ppu* ppu, i32 line, int* width) {
  int w = 256 + 2 * ppu->margin;
  if (!ppu->pixels || ppu->pitch <= 0 || line < 1 || line > 224) {
    *width = 0;
    return nullptr;
  }
  // Never write past the row the host gave.
  if (w > ppu->pitch / 4) w = ppu->pitch / 4;
  *width = w;
  return (u32*)((u8*)ppu->pixels + (size_t)(line - 1) * (size_t)ppu->pitch);
}

void ppu_fill_line(u16* buffer, int from, int to, u16 value) {
  for (int i = from; i < to; i++) buffer[i] = value;
}

void ppu_visible_span(const Ppu* ppu, int* from, int* to) {
  int e = ppu->margin;
  *from = (kPpuLineOrigin - e) & ~3;
  int end = (e + 531) & ~3;
  *to = end > kPpuLineEntries ? kPpuLineEntries : end;
}

void ppu_draw_line(Ppu* ppu, i32 line) {
  ppu_stamp_render_line(line);
  ppu_update_sprite_motion(ppu, line);
  if (line == 0) {
    ppu_update_mosaic_table(ppu);
    ppu->mosaic_start_line = 1;
    ppu->obj_time_over = 0;
    ppu->obj_range_over = 0;
    ppu->interlace_field ^= 1;
    return;
  }
  if (line < 1 || line > 224) return;
  ppu_update_bright_tables(ppu);
  int from, to;
  ppu_visible_span(ppu, &from, &to);
  ppu_fill_line(ppu->obj_line, from, to, kPpuBackdrop);
  ppu->sprites_on_line =
      !(ppu->regs.inidisp & 0x80) && ppu_evaluate_sprites(ppu, line - 1) ? 1 : 0;
  if ((ppu->render_flags & kPpuFlagLineRenderer) && (ppu->regs.bgmode & 7) <= 3) {
    ppu_draw_line_layers(ppu, line);
  } else {
    ppu_draw_line_classic(ppu, line);
  }
}

void ppu_draw_line_layers(Ppu* ppu, i32 line) {
  int width;
  u32* row = ppu_output_row(ppu, line, &width);
  if (row) memset(row, 0, (size_t)width * 4);
}

void ppu_draw_line_classic(Ppu* ppu, i32 line) {
  int width;
  u32* row = ppu_output_row(ppu, line, &width);
  if (row) memset(row, 0, (size_t)width * 4);
}
