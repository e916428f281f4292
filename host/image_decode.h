// host/image_decode.h — decoding the pictures that come from outside the
// program (launcher poster and banner, cover gallery, shader lookup
// textures): PNG through libpng, JPEG through libjpeg-turbo, and BMP, GIF
// (its first frame), PSD, HDR, PIC, PNM (P5 and P6) and TGA through
// stb_image.
//
// The format is chosen by the data's signature, never by the file name (TGA,
// which has none, by a header that reads as one); other data is refused. The
// picture's size is read from its header and refused above kImageMaxSide
// pixels a side, or the caller's limits, before any pixel buffer is sized;
// so is data too short to hold the picture its header claims. A damaged
// picture (a decoder error or warning, data cut short) is refused whole
// rather than shown in part.
#pragma once

#include <cstddef>

#include "base/types.h"

constexpr int kImageMaxSide = 8192;
// The reasons given for a picture of more pixels than the caller's
// max_pixels, a side longer than kImageMaxSide or the caller's max_side, a
// file in none of the formats above, and a file larger than any picture
// within the limits can be in its format.
extern const char kImageTooManyPixels[];
extern const char kImageTooWide[];
extern const char kImageTooTall[];
extern const char kImageWiderThanTexture[];
extern const char kImageTallerThanTexture[];
extern const char kImageUnknownFormat[];
extern const char kImageFileTooLarge[];

// The refusal of a width x height picture under the limits below (a side
// over kImageMaxSide first, then max_side, then max_pixels; 0: none), or
// null when it may be decoded.
const char* image_size_refusal(u64 width, u64 height, u64 max_pixels, int max_side);

struct DecodedImage {
  u8* pixels;    // rows top first, tightly packed; release with image_free
  int width, height;
  int channels;  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
};

// Decodes size bytes of picture data to 8 bits a channel. channels 0 keeps
// the picture's own channel count (a PNG palette becomes RGB or RGBA; what
// stb_image reads comes at the count it gives the format), 3 gives RGB
// (alpha dropped) and 4 RGBA (opaque when the picture has no alpha). On
// failure returns false, leaves *out empty and points *reason (when given)
// at a static text saying why. max_pixels and max_side, when not 0, also
// refuse a picture of more pixels than that or a side longer than that,
// again from its header.
bool image_decode_memory(const u8* data, size_t size, int channels, DecodedImage* out, const char** reason,
                         u64 max_pixels = 0, int max_side = 0);

// A picture file's bytes, opened with file_open_read (so a FIFO or a device
// is refused rather than waited on). Its format and header are read first:
// a picture beyond the limits (as above) is refused before the rest is read,
// and so is a file larger than any picture within them can be in its
// format. On success *data (release with free) holds *size bytes; on
// failure *reason (when given) says why: the strerror text of a failed
// open, "not a regular file", or the reasons above.
bool image_file_read(const char* path, u8** data, size_t* size, const char** reason, u64 max_pixels = 0,
                     int max_side = 0);

// image_file_read, then image_decode_memory.
bool image_decode_file(const char* path, int channels, DecodedImage* out, const char** reason,
                       u64 max_pixels = 0, int max_side = 0);

void image_free(DecodedImage* image);
