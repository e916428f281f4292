// tools/fuzz/image_decode_fuzz.cpp — libFuzzer target for the picture
// decoder (PNG, JPEG, and BMP, GIF, PSD, HDR, PIC, PNM and TGA). Build as
// tools/fuzz/savestate_load_fuzz.cpp says; seed it with the pictures the
// decoder's tests write when VANTOR_IMAGE_CORPUS names a folder:
//   VANTOR_IMAGE_CORPUS=corpus build/asan/tests/host_tests --gtest_filter='ImageDecode*'
//   build/fuzz/tools/image_decode_fuzz -max_total_time=600 -rss_limit_mb=3072 corpus
//
// The first byte picks the channel count asked for (the picture's own, RGB
// or RGBA) and whether a largest side of 64 pixels is set, as the launcher
// sets its largest texture; the rest is the picture. Every pixel of a
// decoded picture is read, so a buffer sized short of what the decoder
// claims shows up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "host/image_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const int kChannels[3] = {0, 3, 4};
  const int channels = kChannels[data[0] % 3];
  const int max_side = (data[0] / 3) % 2 ? 64 : 0;
  const int side_limit = max_side ? max_side : kImageMaxSide;
  DecodedImage image = {};
  const char* reason = nullptr;
  if (image_decode_memory(data + 1, size - 1, channels, &image, &reason, 0, max_side)) {
    if (image.width <= 0 || image.height <= 0 || image.width > side_limit || image.height > side_limit ||
        image.channels < 1 || image.channels > 4 || (channels && image.channels != channels))
      abort();
    const size_t bytes = (size_t)image.width * (size_t)image.height * (size_t)image.channels;
    unsigned sum = 0;
    for (size_t i = 0; i < bytes; i++) sum += image.pixels[i];
    if (sum == 0xFFFFFFFFu) abort();  // keeps the reads
    image_free(&image);
  } else if (!reason || image.pixels) {
    abort();
  }
  return 0;
}
