// services/framedump.cpp — the presented picture's copy into the host's frame.
#include "services/framedump.h"

#include <cstring>

void frame_bmp_capture(void* dst, i32 dst_pitch, const u32* pixels, i32 width, i32 height) {
  if (!dst || !pixels || width < 1 || height < 1) return;
  size_t row_bytes = (size_t)width * 4;
  u8* out = static_cast<u8*>(dst);
  if (dst_pitch == (i32)row_bytes) {
    memcpy(out, pixels, row_bytes * (size_t)height);
    return;
  }
  for (i32 y = 0; y < height; y++) memcpy(out + (size_t)y * (size_t)dst_pitch, pixels + (size_t)y * width, row_bytes);
}
