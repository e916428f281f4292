// services/statemenu.h — the save-state browser: an in-game panel, opened
// with Select+R, listing the twelve numbered slots and the quick slot with
// thumbnails and file dates, that saves to or loads from the selected one.
//
// The host runs it as a modal loop with the guest frozen: it feeds the pad
// word and the keys, and composes the 512 x 448 panel over the last frame.
// Main thread only.
#pragma once

#include "base/types.h"

// The host's 12-bit controller word.
constexpr u32 kMenuPadB = 1u << 0;
constexpr u32 kMenuPadSelect = 1u << 2;
constexpr u32 kMenuPadUp = 1u << 4;
constexpr u32 kMenuPadDown = 1u << 5;
constexpr u32 kMenuPadA = 1u << 8;
constexpr u32 kMenuPadX = 1u << 9;
constexpr u32 kMenuPadR = 1u << 11;
constexpr u32 kStatemenuChord = kMenuPadSelect | kMenuPadR;  // 0x804

constexpr int kStatemenuEntries = 13;  // slots 0-11 and the quick slot
constexpr i32 kStatemenuPanelWidth = 512;
constexpr i32 kStatemenuPanelHeight = 448;
constexpr i32 kStatemenuCapturePixels = 262144;
constexpr u32 kStatemenuRepeatDelayMs = 350;
constexpr u32 kStatemenuRepeatMs = 90;
constexpr int kStatemenuStatusMax = 47;

// The host's picture source for thumbnails: nonzero with the picture's size
// when it wrote one of at most capacity pixels (rows width pixels apart).
using StatemenuCaptureFn = int (*)(u32* pixels, i32 capacity_pixels, i32* width, i32* height);
void statemenu_set_capture_callback(StatemenuCaptureFn callback);

// Opens on a newly completed Select+R chord; true when it opened.
bool statemenu_try_open(u32 pad);
// Navigation and actions while open; now_ms drives the held-direction repeat.
void statemenu_on_pad(u32 pad, u32 now_ms);
// Key-down events while open (SDL key codes; repeats are ignored).
void statemenu_on_key(u32 key, bool repeat);
bool statemenu_is_open();
void statemenu_close();
// The pad word without the buttons held when the panel closed; each leaves
// the mask once it is seen released.
u32 statemenu_filter_held_buttons(u32 pad);

// The picture unit's picture after a frame (rows width pixels apart): the
// pending thumbnail of the next save, frozen while the panel is open.
void statemenu_capture_thumbnail(const u32* pixels, i32 width, i32 height);

// While open: the panel (drawn again when something changed); otherwise
// false with null and zeros.
bool statemenu_get_panel(const u32** pixels, i32* width, i32* height);

// For tests and the status line: the selection (12 the quick slot) and the
// status text ("" when none).
int statemenu_selection();
const char* statemenu_status();
// Closed, nothing pending, no callback (start-up and tests).
void statemenu_reset();
