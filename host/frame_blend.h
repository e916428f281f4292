// host/frame_blend.h — mixes each presented frame half and half with the
// previous emulated frame, which smooths sprites a game shows only on every
// other frame.
//
// The blend of two XRGB words is, for each byte, the average rounded down:
// (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7F).
#pragma once

#include "base/types.h"

struct FrameBlender {
  u32* kept;        // the last emulated frame, width words per row, owned
  u64 capacity;     // in pixels, of kept and of prior
  u32 width, height;
  u32 valid;        // 1 when kept holds a frame of that size
  // The frame before the kept one, which repeats of the kept frame are
  // blended with, so that every present of one emulated frame shows the
  // same mix.
  u32* prior;
  u32 prior_valid;
};

FrameBlender* frame_blend_new();        // zero-filled; null without memory
void frame_blend_free(FrameBlender* b);  // null is ignored
void frame_blend_reset(FrameBlender* b);  // the next frame is shown unblended

// First present of an emulated frame: the frame becomes the kept one and,
// when a kept frame of the same size existed, is blended with it. 1 when
// blended; 0 when only kept or refused (null arguments, a size below 1, a
// pitch below width * 4).
int frame_blend_blend_and_keep(FrameBlender* b, u32* pixels, i32 width, i32 height, i32 pitch);
// The same emulated frame presented again: blended with the frame before
// it, as its first present was; nothing kept changes. 1 when blended.
int frame_blend_blend_with_kept(FrameBlender* b, u32* pixels, i32 width, i32 height, i32 pitch);

// One word's blend; the vector paths give the same result.
inline u32 frame_blend_pixel(u32 a, u32 b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu); }
