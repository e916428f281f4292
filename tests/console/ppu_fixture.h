// tests/console/ppu_fixture.h — a picture unit on a bare console record with
// an output buffer, and small helpers to build VRAM/CGRAM/OAM scenes.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include "console/ppu.h"
#include "console/snes.h"

struct PpuFixture {
  Snes snes{};
  Ppu* ppu = nullptr;
  std::vector<u32> pixels;
  int pitch_pixels = 256;

  explicit PpuFixture(u32 flags = 0, int pitch = 256) {
    ppu_log_reset();
    ppu = ppu_new(&snes);
    snes.ppu = ppu;
    pitch_pixels = pitch;
    pixels.assign((size_t)pitch * 224, 0xDEADBEEFu);
    ppu_begin_drawing(ppu, pixels.data(), pitch * 4, flags);
  }
  ~PpuFixture() {
    ppu_log_reset();
    free(ppu);
  }
  PpuFixture(const PpuFixture&) = delete;
  PpuFixture& operator=(const PpuFixture&) = delete;

  void w(u8 reg, u8 value) { ppu_write(ppu, reg, value); }
  // Two writes of a latched register: low byte, then high byte.
  void w16(u8 reg, u16 value) {
    w(reg, (u8)value);
    w(reg, (u8)(value >> 8));
  }
  void vmadd(u16 a) {
    w(0x16, (u8)a);
    w(0x17, (u8)(a >> 8));
  }
  u8 r(u8 reg) { return ppu_read(ppu, reg); }

  void set_flags(u32 flags) { ppu_begin_drawing(ppu, pixels.data(), pitch_pixels * 4, flags); }
  void cgram(int index, u16 bgr) { ppu->mem.cgram[index] = bgr; }
  void vram(u32 word, u16 value) { ppu->mem.vram[word & 0x7FFF] = value; }

  // Every pixel of character ch (at char_base words) is colour c.
  void solid_tile(u32 char_base, u32 ch, int bpp, u32 c) {
    for (u32 row = 0; row < 8; row++) {
      for (int plane = 0; plane < bpp; plane += 2) {
        u16 lo = (c >> plane) & 1 ? 0xFF : 0x00;
        u16 hi = (c >> (plane + 1)) & 1 ? 0xFF : 0x00;
        vram(char_base + ch * (u32)(bpp * 4) + row + (u32)plane * 4, (u16)(lo | hi << 8));
      }
    }
  }
  // Pixel (px, py) of character ch is colour c (other pixels untouched).
  void tile_pixel(u32 char_base, u32 ch, int bpp, int px, int py, u32 c) {
    for (int plane = 0; plane < bpp; plane++) {
      u32 a = char_base + ch * (u32)(bpp * 4) + (u32)py + (u32)(plane / 2) * 8;
      u16 bit = (u16)(0x80 >> px) << ((plane & 1) * 8);
      u16 v = ppu->mem.vram[a & 0x7FFF];
      v = (c >> plane) & 1 ? (u16)(v | bit) : (u16)(v & ~bit);
      vram(a, v);
    }
  }
  // Sprite i: 9-bit x, y, tile, attribute byte, large flag.
  void sprite(int i, int x, int y, u8 tile, u8 attr, bool large = false) {
    ppu->mem.oam[i * 2] = (u16)((x & 0xFF) | (y & 0xFF) << 8);
    ppu->mem.oam[i * 2 + 1] = (u16)(tile | attr << 8);
    u8& hb = ppu->mem.oam_high[i >> 2];
    int sh = (i & 3) * 2;
    hb = (u8)((hb & ~(3 << sh)) | (((x >> 8) & 1) << sh) | ((large ? 1 : 0) << (sh + 1)));
  }
  // Moves every sprite off the picture (y = 240).
  void hide_sprites() {
    for (int i = 0; i < 128; i++) sprite(i, 0, 240, 0, 0);
  }

  // Draws a whole frame from the live registers (no log).
  void draw_frame() {
    for (int line = 0; line <= 224; line++) ppu_draw_line(ppu, line);
  }
  // The frame-end render the program runs (this console has no DMA unit, so
  // no HDMA).
  void replay_frame() { ppu_render_frame(&snes); }

  int row_width() const { return 256 + 2 * ppu->margin; }
  // Pixel at screen column x (may be in the margins) of output row y.
  u32 px(int x, int y) const { return pixels[(size_t)y * pitch_pixels + ppu->margin + x]; }
  u32 raw(int i, int y) const { return pixels[(size_t)y * pitch_pixels + i]; }
};

// 15-bit colour to the output pixel at full brightness.
inline u32 xrgb(u16 bgr) {
  auto e = [](u32 c) { return (c << 3) | (c >> 2); };
  return e(bgr & 31) << 16 | e((bgr >> 5) & 31) << 8 | e((bgr >> 10) & 31);
}
