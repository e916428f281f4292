// console/ppu_internal.h — what the picture unit's source files share and
// nothing outside them needs.
#pragma once

#include "console/ppu.h"

// History and frame log for one register write of ppu_write ($21xx low byte).
void ppu_note_register_write(Ppu* ppu, u8 reg, u8 value);

// Render stamp: set by ppu_draw_line, read by the history.
void ppu_stamp_render_line(i32 line);

// Line-renderer driver and compositor, and the per-pixel renderer's row.
void ppu_draw_line_layers(Ppu* ppu, i32 line);
void ppu_draw_line_classic(Ppu* ppu, i32 line);

// Colour and mosaic tables, rebuilt when their key changes.
void ppu_update_bright_tables(Ppu* ppu);
void ppu_update_mosaic_table(Ppu* ppu);

// Pixels of one output row and how many of them the buffer can take.
u32* ppu_output_row(Ppu* ppu, i32 line, int* width);

// Fill line-buffer entries [from, to) with a value, four at a time.
void ppu_fill_line(u16* buffer, int from, int to, u16 value);
// Buffer span the backdrop fill covers: [*from, *to) in buffer entries.
void ppu_visible_span(const Ppu* ppu, int* from, int* to);

// 5-bit component to 8 bits.
inline u32 ppu_expand5(u32 c) { return (c << 3) | (c >> 2); }
