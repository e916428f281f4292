// host/frame_blend.cpp — the frame blender: 128-bit steps where the kept
// frame and the picture do not overlap, one word at a time for the rest.
#include "host/frame_blend.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Averages each picture in place with the one before it. The blender owns two tightly packed
// buffers: the newest unblended frame and its predecessor. Blend-and-keep swaps them, stores the
// new picture and blends it with the older one; blend-with-kept repeats that blend on a picture
// without storing anything. Both return 1 only if they blended, and a change of size starts the
// history again.
bool refused(const FrameBlender* b, const u32* pixels, i32 width, i32 height, i32 pitch) {
  return !b || !pixels || width < 1 || height < 1 || (i64)pitch < (i64)width * 4;
}

// Grows the kept buffer to a frame of this size; false (nothing changed)
// without memory.
bool fit(FrameBlender* b, i32 width, i32 height) {
  u64 need = (u64)width * (u64)height;
  if (b->capacity < need) {
    u32* kept = static_cast<u32*>(malloc(need * sizeof(u32)));
    u32* prior = static_cast<u32*>(malloc(need * sizeof(u32)));
    // Both buffers must exist before the old pair is released, so a failure leaves the blender as
    // it was.
    if (!kept || !prior) {
      free(kept);
      free(prior);
      return false;
    }
    free(b->kept);
    free(b->prior);
    b->kept = kept;
    b->prior = prior;
    b->capacity = need;
    b->valid = 0;
  }
  // The prior frame was packed for the old width, so its rows no longer line up even when the
  // buffer is reused.
  b->prior_valid = 0;
  b->width = (u32)width;
  b->height = (u32)height;
  return true;
}

bool overlap(const u32* a, const u32* b, i32 n) { return a < b + n && b < a + n; }

#if defined(__SSE2__)
inline __m128i blend4(__m128i a, __m128i b) {
  const __m128i low7 = _mm_set1_epi32(0x7F7F7F7F);
  // Averages each byte, rounding down: shared bits plus half the differing ones. The mask drops
  // the bit shifted in from the neighbouring byte. For FF and 02, 02 + 7E = 80.
  __m128i half = _mm_and_si128(_mm_srli_epi32(_mm_xor_si128(a, b), 1), low7);
  return _mm_add_epi32(_mm_and_si128(a, b), half);
}
#endif

// kept = row; row = blend(old, row), where old is the previous kept row.
void blend_and_keep_row(u32* row, u32* kept, const u32* old, i32 width) {
  i32 x = 0;
#if defined(__SSE2__)
  // A four-pixel step reads ahead of its writes, so overlapping rows take the one-word loop
  // instead.
  if (!overlap(row, kept, width) && !overlap(row, old, width)) {
    for (; x + 4 <= width; x += 4) {
      __m128i frame = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
      __m128i previous = _mm_loadu_si128(reinterpret_cast<const __m128i*>(old + x));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(kept + x), frame);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), blend4(previous, frame));
    }
  }
#endif
  // Finishes what the vector loop left: for width 10, the last 2 pixels.
  for (; x < width; x++) {
    u32 frame = row[x];
    kept[x] = frame;
    row[x] = frame_blend_pixel(old[x], frame);
  }
}

void blend_with_kept_row(u32* row, const u32* kept, i32 width) {
  i32 x = 0;
#if defined(__SSE2__)
  if (!overlap(row, kept, width)) {
    for (; x + 8 <= width; x += 8) {
      __m128i f0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
      __m128i f1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + 4));
      __m128i k0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kept + x));
      __m128i k1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kept + x + 4));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), blend4(k0, f0));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x + 4), blend4(k1, f1));
    }
  }
#endif
  for (; x < width; x++) row[x] = frame_blend_pixel(kept[x], row[x]);
}

u32* row_at(u32* pixels, i32 pitch, i32 y) {
  // The pitch counts bytes and may include padding, hence the step through u8.
  return reinterpret_cast<u32*>(reinterpret_cast<u8*>(pixels) + (size_t)y * (size_t)pitch);
}

}  // namespace

FrameBlender* frame_blend_new() { return static_cast<FrameBlender*>(calloc(1, sizeof(FrameBlender))); }

void frame_blend_free(FrameBlender* b) {
  if (!b) return;
  free(b->kept);
  free(b->prior);
  free(b);
}

void frame_blend_reset(FrameBlender* b) {
  if (!b) return;
  // Buffers and size stay, so the next picture of that size needs no allocation and is stored
  // unblended.
  b->valid = 0;
  b->prior_valid = 0;
}

int frame_blend_blend_and_keep(FrameBlender* b, u32* pixels, i32 width, i32 height, i32 pitch) {
  if (refused(b, pixels, width, height, pitch)) return 0;
  int result;
  if (b->kept && b->width == (u32)width && b->height == (u32)height) {
    result = b->valid ? 1 : 0;
  } else {
    if (!fit(b, width, height)) return 0;
    result = 0;
  }
  if (result) {
    // The kept frame becomes the prior one; the new frame takes its place.
    u32* old = b->kept;
    // Swapping saves a copy; the loop below then overwrites the frame from two pictures back.
    b->kept = b->prior;
    b->prior = old;
  }
  for (i32 y = 0; y < height; y++) {
    u32* row = row_at(pixels, pitch, y);
    u32* kept = b->kept + (size_t)y * (size_t)width;
    if (result) blend_and_keep_row(row, kept, b->prior + (size_t)y * (size_t)width, width);
    else memcpy(kept, row, (size_t)width * 4);
  }
  b->valid = 1;
  // The prior buffer holds a usable frame only after a swap, so from the second picture of a run
  // onwards.
  b->prior_valid = (u32)result;
  return result;
}

int frame_blend_blend_with_kept(FrameBlender* b, u32* pixels, i32 width, i32 height, i32 pitch) {
  if (refused(b, pixels, width, height, pitch)) return 0;
  if (!b->kept || b->width != (u32)width || b->height != (u32)height) {
    if (!fit(b, width, height)) return 0;
    b->valid = 0;
    return 0;
  }
  if (!b->valid || !b->prior_valid) return 0;
  // Blends with the prior frame, since the kept one is the newest picture itself and would leave a
  // repeat of it unblended.
  for (i32 y = 0; y < height; y++)
    blend_with_kept_row(row_at(pixels, pitch, y), b->prior + (size_t)y * (size_t)width, width);
  return 1;
}
