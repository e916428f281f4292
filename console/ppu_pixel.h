// console/ppu_pixel.h — the per-pixel renderer one column at a time: a
// screen's pixel at a column, and a column of the output row from it. The
// row renderer (ppu_draw_line_classic) draws the same pixels a whole line at
// once and is the one the picture unit uses; these answer for one column,
// for tools and for holding the row renderer to its definition.
#pragma once

#include "console/ppu.h"

// A screen's pixel: its colour in 5-bit components and the code of the
// layer it comes from (0-3 BG1-BG4, 4 OBJ of palettes 4-7, 5 the backdrop,
// 6 OBJ of palettes 0-3, which never takes colour math).
struct PpuScreenPixel {
  u16 colour;  // BGR555
  u8 code;
};

// The front pixel of the main (screen 0) or sub (screen 1) screen at screen
// column x of a line: the first layer in the mode's priority order that is
// enabled on that screen, not masked by its window at x and not transparent
// there; the backdrop when there is none, and for a column beyond the line
// buffers. Reads the OBJ line buffer as the last ppu_draw_line of this line
// left it.
PpuScreenPixel ppu_pixel_for_screen(Ppu* ppu, int screen, int x, i32 line);

// Output pixel of screen column x of a line: the main pixel, clipped by the
// colour window, with colour math against the sub pixel or the fixed colour
// and master brightness, written at row index margin + x. Columns outside
// the drawn extents, and every column in forced blank, are zero.
void ppu_draw_pixel_classic(Ppu* ppu, int x, i32 line);
