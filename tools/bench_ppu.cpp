// tools/bench_ppu.cpp — frames per second of the picture unit's rendering
// alone, on a busy scene: three backgrounds over random VRAM, 128 sprites,
// both windows, sub-screen colour math. Each renderer is measured at 256
// columns and with 64 extra columns per side; mode 7, hires mode 5,
// offset-per-tile mode 2 and mosaic for the per-pixel one.
//
//   bench_ppu [seconds per case] [case number]   (default 1 second, all cases)
//
// Frames per second of the thread's CPU time (one core).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "console/ppu.h"

namespace {

// What the test programs show: one 2 bpp layer of text on a backdrop, no
// sprites, no colour math.
void text_scene(Ppu* ppu) {
  memset(&ppu->regs, 0, sizeof ppu->regs);
  memset(&ppu->mem, 0, sizeof ppu->mem);
  for (int i = 0; i < 128; i++) ppu->mem.oam[i * 2] = 0xF000;
  for (u32 ch = 0; ch < 128; ch++)
    for (u32 row = 0; row < 8; row++) ppu->mem.vram[0x1000 + ch * 8 + row] = (u16)((ch * 37 + row * 11) & 0x7E);
  for (u32 i = 0; i < 1024; i++) ppu->mem.vram[i] = (u16)((i * 7) & 127);
  ppu->mem.cgram[0] = 0x2000;
  ppu->mem.cgram[1] = 0x7FFF;
  PpuRegs& r = ppu->regs;
  r.inidisp = 0x0F;
  r.bg_tile_adr = 0x0001;
  r.tm = 0x01;
}

void busy_scene(Ppu* ppu, u8 mode) {
  std::mt19937 rng(7);
  for (auto& w : ppu->mem.vram) w = (u16)rng();
  for (auto& c : ppu->mem.cgram) c = (u16)(rng() & 0x7FFF);
  for (int i = 0; i < 128; i++) {
    ppu->mem.oam[i * 2] = (u16)((rng() & 0xFF) | ((rng() % 224) << 8));
    ppu->mem.oam[i * 2 + 1] = (u16)rng();
  }
  for (auto& h : ppu->mem.oam_high) h = (u8)(rng() & 0xAA);  // some large, none wrapped
  PpuRegs& r = ppu->regs;
  r.inidisp = 0x0F;
  r.obsel = 0x02;
  r.bgmode = (u8)(mode | 0x08);
  r.bgsc[0] = 0x01;
  r.bgsc[1] = 0x0A;
  r.bgsc[2] = 0x10;
  r.bg_tile_adr = 0x0432;
  for (int i = 0; i < 4; i++) {
    r.hscroll[i] = (u16)(i * 37);
    r.vscroll[i] = (u16)(i * 11);
  }
  r.m7matrix[kM7A] = 0x00E0;
  r.m7matrix[kM7B] = 0x0040;
  r.m7matrix[kM7C] = -0x0040;
  r.m7matrix[kM7D] = 0x00E0;
  r.m7matrix[kM7X] = 128;
  r.m7matrix[kM7Y] = 112;
  r.tm = 0x17;
  r.ts = 0x16;
  r.tmw = 0x01;
  r.windowsel = 0x000002 | 0x200000;  // BG1 and the colour window: window 1
  r.window[0] = 60;
  r.window[1] = 180;
  r.cgwsel = 0x12;   // sub-screen addend, math inside the colour window
  r.cgadsub = 0x53;  // half add on BG1, BG2 and OBJ
  r.fixed_color = 0x1234;
}

enum class Mode7Scene : u8 { kBusy, kAlone, kFixedMath };

void change_scene(Ppu* ppu, Mode7Scene scene) {
  if (scene == Mode7Scene::kBusy) return;
  PpuRegs& r = ppu->regs;
  r.tm = scene == Mode7Scene::kAlone ? 0x01 : 0x11;
  r.ts = 0;
  r.tmw = 0;
  r.cgwsel = 0;
  r.cgadsub = scene == Mode7Scene::kAlone ? 0 : 0x31;  // add the fixed colour to BG1, OBJ, backdrop
}

// The thread's own CPU time, so that other work on a busy machine does not
// count against the renderer.
double cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

double frames_per_second(Ppu* ppu, double seconds) {
  const double start = cpu_seconds();
  u64 frames = 0;
  double elapsed = 0;
  do {
    for (int i = 0; i < 10; i++, frames++)
      for (int line = 0; line <= 224; line++) ppu_draw_line(ppu, line);
    elapsed = cpu_seconds() - start;
  } while (elapsed < seconds);
  return (double)frames / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 1.0;
  if (seconds <= 0) seconds = 1.0;
  Ppu* ppu = ppu_new(nullptr);
  if (!ppu) return 1;
  std::vector<u32> pixels(800 * 224);
  struct Case {
    const char* name;
    int mode;  // -1: the text scene
    u32 flags;
    u16 margin;
    u8 mosaic = 0;  // the mosaic register
    Mode7Scene m7 = Mode7Scene::kBusy;
  };
  const Case cases[] = {
      {"text, per-pixel renderer, 256 columns", -1, 0, 0},
      {"text, line renderer, 256 columns", -1, kPpuFlagLineRenderer, 0},
      {"mode 1, line renderer, 256 columns", 1, kPpuFlagLineRenderer, 0},
      {"mode 1, line renderer, 384 columns", 1, kPpuFlagLineRenderer, 64},
      {"mode 1, per-pixel renderer, 256 columns", 1, 0, 0},
      {"mode 1, per-pixel renderer, 384 columns", 1, 0, 64},
      {"mode 7, per-pixel renderer, 256 columns", 7, 0, 0},
      {"mode 5 hires, per-pixel renderer", 5, 0, 0},
      {"mode 2 offset-per-tile, per-pixel renderer", 2, 0, 0},
      {"mode 1 4x4 mosaic, per-pixel renderer", 1, 0, 0, 0x33},
      {"mode 7 BG1 alone, per-pixel renderer", 7, 0, 0, 0, Mode7Scene::kAlone},
      {"mode 7 fixed-colour math, per-pixel renderer", 7, 0, 0, 0, Mode7Scene::kFixedMath},
  };
  const int only = argc > 2 ? atoi(argv[2]) : -1;
  int index = 0;
  for (const Case& c : cases) {
    if (only >= 0 && index++ != only) continue;
    if (c.mode < 0) {
      text_scene(ppu);
    } else {
      busy_scene(ppu, (u8)c.mode);
      ppu->regs.mosaic = c.mosaic;
      change_scene(ppu, c.m7);
    }
    ppu_begin_drawing(ppu, pixels.data(), (256 + 2 * c.margin) * 4, c.flags);
    ppu_set_extra_side_space(ppu, c.margin);
    printf("%-44s %8.0f frames/s\n", c.name, frames_per_second(ppu, seconds));
  }
  free(ppu);
  return 0;
}
