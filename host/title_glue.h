// host/title_glue.h — what binds the generic runtime and host to Orvale:
// the descriptor, the GameInfo frame callbacks, the picture-geometry hooks
// and the program module registered at start-up.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/types.h"
#include "host/desktop_descriptor.h"

struct GameInfo;

extern const DesktopDescriptor g_title_descriptor;
extern const GameInfo g_title_game_info;

// GameInfo callbacks.
void title_run_frame();
void title_draw_frame();
void title_reset();

// Descriptor hooks. The picture is 384 x 224 for 16:9, 352 x 224 for 16:10,
// else 256 x 224; the frame hook asks the picture unit for the matching
// widescreen columns; the viewport fits the chosen aspect in the window.
void title_screen_size(i32 output_width, i32 output_height, i32* picture_width, i32* picture_height);
void title_apply_widescreen(u32 frame_number);
void title_viewport_fit(i32 picture_width, i32 picture_height, i32 output_width, i32 output_height, HostRect* rect);

// The largest rectangle of the given aspect centred in width x height; all
// zero when a size or the aspect is not above 0.
HostRect title_fit_aspect(f64 aspect, i32 width, i32 height);

// Called by the picture unit on every VRAM data-port write.
void title_vram_write_hook(u16 word_address);

struct TitleSettings {
  std::string profile;
  std::string language = "en";
  std::string mode = "off";
  std::map<std::string, std::string> values;
  std::string note;
  std::vector<std::string> lists[3];
  u8 watch_vram = 0;
  u8 enabled = 1;
  u8 vram_written = 1;
  u64 counters[3] = {0, 0, 0};
};

// Created on first use, destroyed at exit.
TitleSettings* title_settings();

// Fills and registers the title's program module (runs before main).
void title_register_program_module();
