// runtime/frame_driver.h — runs the guest for one video frame on the
// interpreter floor, from wherever the last frame stopped to the start of line
// 225, and draws the frame's picture afterwards from the register log.
#pragma once

#include "base/types.h"

struct StateHandler;

void game_run_frame();
void game_render_frame();
// The next frame starts at the reset vector.
void game_reset_notify();
bool game_irq_pending();
void game_enter_interrupt(u16 vector, u64 deadline);
// The CPU's halt for a general DMA, in master cycles. Within a run with a
// deadline (the frame's end) the clock moves only to the deadline; the rest
// of the halt is owed and passes at the start of the next frame, before the
// CPU (and the NMI that vertical blank latched meanwhile) goes on.
void game_dma_stall(u64 cycles);

// Where the guest stands (the resume point, the waiting flag, its registers,
// the DMA halt it still owes and its refresh phase), as a title's extra block
// of a save state: a state loaded at any frame, the first included, resumes
// the guest where it was saved. The block ends the image and starts where
// the console's blocks end; reading refuses (through the handler's error,
// with the reason for state_refusal) bytes there that are not the block,
// bytes between, and a block whose resume point, waiting flag, processor
// flags, owed halt or refresh time no console can hold. Called with the skip
// handler (the loader's dry run) it only checks.
void game_write_state(StateHandler* sh);
void game_read_state(StateHandler* sh, u32 version);
// Whether the image ends with that block.
bool game_state_has_record(const u8* image, u64 length);
// The title's state check: before the guest has run a frame an image without
// the block is refused, with kStateWithoutRecord as the reason, since
// nothing would resume it.
bool game_validate_state(const u8* image, u64 length);
extern const char kStateWithoutRecord[];
// The title's after-load hook: a state without the block leaves the guest
// where it stands but owes none of the live machine's DMA halt.
void game_after_state_load(u32 version);

// Frame-driver state, for tests and diagnostics.
u32 game_resume_pc();
bool game_waiting();
// Puts both fields back, as a rollback of the machine to an earlier frame
// end needs.
void game_set_resume_state(u32 resume_pc, bool waiting);
// Master cycles of a general DMA's halt still to pass.
u64 game_dma_stall_owed();
void game_set_dma_stall_owed(u64 cycles);
