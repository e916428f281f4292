// console/ppu_obj.cpp — sprites, windows and the sprite-motion cache.
#include "console/ppu.h"
#include "console/ppu_internal.h"

int ppu_sprite_x(const Ppu* ppu, int index) {
  index &= 127;
  int x = ppu->mem.oam[index * 2] & 0xFF;
  if ((ppu->mem.oam_high[index >> 2] >> ((index & 3) * 2)) & 1) x |= 0x100;
  if (x >= 256 + ppu->extra_right) x -= 512;
  return x;
}

bool ppu_evaluate_sprites(Ppu*, i32) { return false; }

void ppu_update_sprite_motion(Ppu*, i32) {}

int ppu_window_test(const Ppu*, int, int) { return 0; }

void ppu_window_spans(PpuSpans* out, const Ppu*, int, int, int left, int right) {
  out->edge[0] = (i16)-left;
  out->edge[1] = (i16)(256 + right);
  out->count = 1;
  out->inside = 0;
}
