// runtime/frame_driver.h — runs the guest for one video frame on the
// interpreter floor, from wherever the last frame stopped to the start of line
// 225, and draws the frame's picture afterwards from the register log.
#pragma once

#include "console/types.h"

struct StateHandler;

void game_run_frame();
void game_render_frame();
// The next frame starts at the reset vector.
void game_reset_notify();
bool game_irq_pending();
void game_enter_interrupt(u16 vector, u64 deadline);

// Where the guest stands (the resume point, the waiting flag and its
// registers), as a title's extra block of a save state: a state loaded at any
// frame, the first included, resumes the guest where it was saved. Reading
// ignores a block that is missing or not this one's.
void game_write_state(StateHandler* sh);
void game_read_state(StateHandler* sh, u32 version);

// Frame-driver state, for tests and diagnostics.
u32 game_resume_pc();
bool game_waiting();
// Puts both fields back, as a rollback of the machine to an earlier frame
// end needs.
void game_set_resume_state(u32 resume_pc, bool waiting);
