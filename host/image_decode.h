// host/image_decode.h — decoding the pictures that come from outside the
// program (launcher poster and banner, cover gallery, shader lookup
// textures): PNG through libpng and JPEG through libjpeg-turbo, nothing else.
//
// The format is chosen by the data's signature, never by the file name; data
// that is neither refused. The picture's size is read from its header and
// refused above kImageMaxSide pixels a side before any pixel buffer is
// sized. A damaged picture (a decoder error or warning) is refused whole
// rather than shown in part.
#pragma once

#include <cstddef>

#include "console/types.h"

constexpr int kImageMaxSide = 8192;
// Files above this are refused before they are read.
constexpr long long kImageMaxFileBytes = 64ll << 20;
// The reason given for a picture of more pixels than the caller's max_pixels.
extern const char kImageTooManyPixels[];

struct DecodedImage {
  u8* pixels;    // rows top first, tightly packed; release with image_free
  int width, height;
  int channels;  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
};

// Decodes size bytes of PNG or JPEG data to 8 bits a channel. channels 0
// keeps the picture's own channel count (a palette becomes RGB or RGBA),
// 3 gives RGB (alpha dropped) and 4 RGBA (opaque when the picture has no
// alpha). On failure returns false, leaves *out empty and points *reason
// (when given) at a static text saying why. max_pixels, when not 0, also
// refuses a picture of more pixels than that, again from its header.
bool image_decode_memory(const u8* data, size_t size, int channels, DecodedImage* out, const char** reason,
                         u64 max_pixels = 0);

// The same for a file, opened with file_open_read (so a FIFO or a device
// is refused rather than waited on); *reason also covers the file itself:
// the strerror text of a failed open, "not a regular file", "file too
// large".
bool image_decode_file(const char* path, int channels, DecodedImage* out, const char** reason,
                       u64 max_pixels = 0);

void image_free(DecodedImage* image);
