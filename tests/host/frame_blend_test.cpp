#include "host/frame_blend.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

u32 byte_floor_average(u32 a, u32 b) {
  u32 out = 0;
  for (int shift = 0; shift < 32; shift += 8) out |= ((((a >> shift) & 0xFF) + ((b >> shift) & 0xFF)) / 2) << shift;
  return out;
}

TEST(FrameBlendPixel, IsTheFloorAverageOfEachByte) {
  EXPECT_EQ(frame_blend_pixel(0x00FF0000, 0x00000000), 0x007F0000u);
  EXPECT_EQ(frame_blend_pixel(0x00010101, 0x00000000), 0x00000000u);
  EXPECT_EQ(frame_blend_pixel(0x00FFFFFF, 0x00FFFFFF), 0x00FFFFFFu);
  std::mt19937 rng(7);
  for (int i = 0; i < 10000; i++) {
    u32 a = rng(), b = rng();
    ASSERT_EQ(frame_blend_pixel(a, b), byte_floor_average(a, b)) << std::hex << a << " " << b;
  }
}

TEST(FrameBlendSequence, KeepBlendRepeatResizeReset) {
  FrameBlender* b = frame_blend_new();
  ASSERT_NE(b, nullptr);
  std::vector<u32> a(4 * 2, 0x00FF0000), c(4 * 2, 0x00000000);
  // The first frame is only kept.
  std::vector<u32> f = a;
  EXPECT_EQ(frame_blend_blend_and_keep(b, f.data(), 4, 2, 16), 0);
  EXPECT_EQ(f, a);
  // Shown again, it has no frame before it to mix with and stays as it is.
  EXPECT_EQ(frame_blend_blend_with_kept(b, f.data(), 4, 2, 16), 0);
  EXPECT_EQ(f, a);
  // The next one shows the mix and becomes the kept frame.
  f = c;
  EXPECT_EQ(frame_blend_blend_and_keep(b, f.data(), 4, 2, 16), 1);
  EXPECT_EQ(f, std::vector<u32>(8, 0x007F0000));
  // Presented again, the same frame shows the same mix.
  f = c;
  EXPECT_EQ(frame_blend_blend_with_kept(b, f.data(), 4, 2, 16), 1);
  EXPECT_EQ(f, std::vector<u32>(8, 0x007F0000));
  // A new width shows one frame unblended.
  std::vector<u32> wide(6 * 2, 0x00FFFFFF);
  f = wide;
  EXPECT_EQ(frame_blend_blend_and_keep(b, f.data(), 6, 2, 24), 0);
  EXPECT_EQ(f, wide);
  f = std::vector<u32>(12, 0);
  EXPECT_EQ(frame_blend_blend_and_keep(b, f.data(), 6, 2, 24), 1);
  EXPECT_EQ(f[0], 0x007F7F7Fu);
  // With a size change a repeat neither blends nor keeps.
  f = a;
  EXPECT_EQ(frame_blend_blend_with_kept(b, f.data(), 4, 2, 16), 0);
  EXPECT_EQ(f, a);
  EXPECT_EQ(frame_blend_blend_and_keep(b, f.data(), 4, 2, 16), 0);
  // After a reset the next frame is unblended.
  frame_blend_reset(b);
  f = c;
  EXPECT_EQ(frame_blend_blend_with_kept(b, f.data(), 4, 2, 16), 0);
  EXPECT_EQ(frame_blend_blend_and_keep(b, f.data(), 4, 2, 16), 0);
  EXPECT_EQ(f, c);
  // Refused calls change nothing.
  f = a;
  EXPECT_EQ(frame_blend_blend_and_keep(b, f.data(), 4, 2, 15), 0);
  EXPECT_EQ(frame_blend_blend_with_kept(b, f.data(), 4, 2, 15), 0);
  EXPECT_EQ(frame_blend_blend_and_keep(b, nullptr, 4, 2, 16), 0);
  EXPECT_EQ(frame_blend_blend_and_keep(b, f.data(), 0, 2, 16), 0);
  EXPECT_EQ(frame_blend_blend_and_keep(nullptr, f.data(), 4, 2, 16), 0);
  EXPECT_EQ(f, a);
  EXPECT_EQ(frame_blend_blend_and_keep(b, f.data(), 4, 2, 16), 1);  // the kept frame survived: c
  EXPECT_EQ(f, std::vector<u32>(8, 0x007F0000));
  frame_blend_free(b);
  frame_blend_free(nullptr);
  frame_blend_reset(nullptr);
}

// The vector steps and the one-word tail give the word-by-word result for
// every width and padded pitch.
TEST(FrameBlendVector, MatchesTheScalarBlend) {
  std::mt19937 rng(99);
  for (i32 width = 1; width <= 17; width++) {
    for (i32 pad : {0, 1, 3}) {
      const i32 height = 3;
      i32 pitch = (width + pad) * 4;
      std::vector<u32> first((size_t)(width + pad) * height), second(first.size()), third(first.size());
      for (auto* v : {&first, &second, &third})
        for (u32& p : *v) p = rng();
      FrameBlender* b = frame_blend_new();
      std::vector<u32> f = first;
      frame_blend_blend_and_keep(b, f.data(), width, height, pitch);
      f = second;
      ASSERT_EQ(frame_blend_blend_and_keep(b, f.data(), width, height, pitch), 1);
      // A repeat of the second frame blends with the first, as its first
      // present did; third stands for its pixels as composed again.
      std::vector<u32> g = third;
      ASSERT_EQ(frame_blend_blend_with_kept(b, g.data(), width, height, pitch), 1);
      for (i32 y = 0; y < height; y++)
        for (i32 x = 0; x < width + pad; x++) {
          size_t i = (size_t)y * (width + pad) + x;
          if (x < width) {
            ASSERT_EQ(f[i], byte_floor_average(first[i], second[i])) << width << " " << pad;
            ASSERT_EQ(g[i], byte_floor_average(first[i], third[i])) << width << " " << pad;
          } else {
            ASSERT_EQ(f[i], second[i]) << "padding is left alone";
            ASSERT_EQ(g[i], third[i]) << "padding is left alone";
          }
        }
      frame_blend_free(b);
    }
  }
}

}  // namespace
