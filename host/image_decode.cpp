// host/image_decode.cpp — see image_decode.h.
//
// libpng and libjpeg report errors by longjmp. The decoding functions below
// keep nothing with a destructor alive across their setjmp: what they
// allocate is held in volatile plain pointers and freed on both paths.
#include "host/image_decode.h"

#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "base/file_open.h"

// stb_image reads the other formats; PNG and JPEG stay with their own
// libraries, which refuse damage stb_image would pass over. Its dimension
// limit is the decoder's own, so that it never sizes a larger buffer even
// where a header check could be fooled.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_PNG
#define STBI_NO_JPEG
#define STBI_NO_STDIO
#define STBI_NO_FAILURE_STRINGS
#define STBI_MAX_DIMENSIONS 8192
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb_image.h>
#pragma GCC diagnostic pop

static_assert(kImageMaxSide == 8192, "the texts below name the largest side");
const char kImageTooManyPixels[] = "picture has too many pixels";
const char kImageTooWide[] = "picture wider than 8192 pixels";
const char kImageTooTall[] = "picture taller than 8192 pixels";
const char kImageWiderThanTexture[] = "picture wider than the largest texture";
const char kImageTallerThanTexture[] = "picture taller than the largest texture";
const char kImageUnknownFormat[] = "not a picture in a format this program reads";
const char kImageFileTooLarge[] = "file too large";

namespace {

const char* const kNoMemory = "out of memory";

// The caller's limits on a picture's size.
struct SizeLimits {
  u64 max_pixels;  // 0: none
  int max_side;    // 0: none beyond kImageMaxSide
};

const char* size_refusal(u64 width, u64 height, SizeLimits limits) {
  return image_size_refusal(width, height, limits.max_pixels, limits.max_side);
}

// ---- PNG ------------------------------------------------------------------------------

struct PngSource {
  const u8* data;
  size_t size, pos;
};

void png_read_bytes(png_structp png, png_bytep out, png_size_t count) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (count > source->size - source->pos) png_error(png, "cut short");
  memcpy(out, source->data + source->pos, count);
  source->pos += count;
}

// Errors and warnings alike. libpng warns where a file is damaged but could
// be read on (a chunk's checksum, a transparency table longer than the
// palette, a chunk longer than the file); such a picture is refused.
void png_fail(png_structp png, png_const_charp) { longjmp(png_jmpbuf(png), 1); }

bool decode_png(const u8* data, size_t size, int channels, SizeLimits limits, DecodedImage* out, const char** reason) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_fail);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(png ? &png : nullptr, nullptr, nullptr);
    *reason = kNoMemory;
    return false;
  }
  u8* volatile pixels = nullptr;
  png_bytep* volatile rows = nullptr;
  const char* volatile why = "damaged PNG data";
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    free(pixels);
    free(rows);
    *reason = why;
    return false;
  }
  PngSource source = {data, size, 0};
  png_set_read_fn(png, &source, png_read_bytes);
  // No chunk may claim more than the file holds: libpng sizes a chunk's
  // buffer from its length field before reading it.
  png_set_chunk_malloc_max(png, size);
  // Only the header, palette, transparency and picture data are used. The
  // other chunks (colour profiles, text, scale, time ...) are passed over
  // unread, their checksums still checked, so a profile libpng dislikes
  // does not refuse a sound picture.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
  if (const char* refusal = size_refusal(width, height, limits)) {
    why = refusal;
    png_error(png, "too large");
  }
  const bool transparent = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  const bool grey = (colour & PNG_COLOR_MASK_COLOR) == 0;
  const bool alpha = (colour & PNG_COLOR_MASK_ALPHA) != 0 || transparent;
  const int want = channels ? channels : (grey ? 1 : 3) + (alpha ? 1 : 0);
  if (depth == 16) png_set_strip_16(png);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (grey && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (transparent) png_set_tRNS_to_alpha(png);
  if (grey && want >= 3) png_set_gray_to_rgb(png);
  if (alpha && want == 3) png_set_strip_alpha(png);
  if (!alpha && want == 4) png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  if (interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t stride = (size_t)width * (size_t)want;
  if (png_get_channels(png, info) != want || png_get_rowbytes(png, info) != stride) png_error(png, "layout");
  pixels = static_cast<u8*>(malloc(stride * height));
  rows = static_cast<png_bytep*>(malloc(sizeof(png_bytep) * height));
  if (!pixels || !rows) {
    why = kNoMemory;
    png_error(png, "memory");
  }
  for (png_uint_32 y = 0; y < height; y++) rows[y] = pixels + stride * y;
  png_read_image(png, rows);
  png_destroy_read_struct(&png, &info, nullptr);
  free(rows);
  *out = {pixels, (int)width, (int)height, want};
  return true;
}

// ---- JPEG -----------------------------------------------------------------------------

// A progressive picture may hold any number of scans, each a pass over the
// whole picture; real ones have a dozen.
constexpr int kJpegMaxScans = 500;
// Bounds what the decoder may allocate for itself (a progressive picture
// keeps all its coefficients).
constexpr long kJpegMaxMemory = 512l << 20;

struct JpegErrors {
  jpeg_error_mgr manager;
  jmp_buf jump;
  const char* volatile why;
};

void jpeg_fail(j_common_ptr info) { longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }

// Warnings (corrupt data, data cut short) refuse the picture like errors.
void jpeg_message(j_common_ptr info, int level) {
  if (level < 0) jpeg_fail(info);
}

void jpeg_quiet(j_common_ptr) {}

void jpeg_progress(j_common_ptr info) {
  auto* d = reinterpret_cast<j_decompress_ptr>(info);
  if (d->input_scan_number > kJpegMaxScans) {
    reinterpret_cast<JpegErrors*>(info->err)->why = "JPEG picture with too many scans";
    jpeg_fail(info);
  }
}

bool decode_jpeg(const u8* data, size_t size, int channels, SizeLimits limits, DecodedImage* out,
                 const char** reason) {
  jpeg_decompress_struct d;
  JpegErrors errors;
  d.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpeg_fail;
  errors.manager.emit_message = jpeg_message;
  errors.manager.output_message = jpeg_quiet;
  errors.why = "damaged JPEG data";
  jpeg_progress_mgr progress = {};
  progress.progress_monitor = jpeg_progress;
  u8* volatile pixels = nullptr;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&d);
    free(pixels);
    *reason = errors.why;
    return false;
  }
  jpeg_create_decompress(&d);
  d.mem->max_memory_to_use = kJpegMaxMemory;
  d.progress = &progress;
  jpeg_mem_src(&d, data, (unsigned long)size);
  jpeg_read_header(&d, TRUE);
  if (const char* refusal = size_refusal(d.image_width, d.image_height, limits)) {
    errors.why = refusal;
    jpeg_fail(reinterpret_cast<j_common_ptr>(&d));
  }
  if (d.jpeg_color_space == JCS_CMYK || d.jpeg_color_space == JCS_YCCK) {
    errors.why = "CMYK JPEG pictures are not supported";
    jpeg_fail(reinterpret_cast<j_common_ptr>(&d));
  }
  const int want = channels ? channels : d.jpeg_color_space == JCS_GRAYSCALE ? 1 : 3;
  d.out_color_space = want == 1 ? JCS_GRAYSCALE : want == 3 ? JCS_EXT_RGB : JCS_EXT_RGBA;
  jpeg_start_decompress(&d);
  const size_t stride = (size_t)d.output_width * (size_t)want;
  if (d.output_components != want || d.output_width != d.image_width || d.output_height != d.image_height)
    jpeg_fail(reinterpret_cast<j_common_ptr>(&d));
  pixels = static_cast<u8*>(malloc(stride * d.output_height));
  if (!pixels) {
    errors.why = kNoMemory;
    jpeg_fail(reinterpret_cast<j_common_ptr>(&d));
  }
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = pixels + stride * d.output_scanline;
    if (jpeg_read_scanlines(&d, &row, 1) != 1) jpeg_fail(reinterpret_cast<j_common_ptr>(&d));
  }
  const int width = (int)d.output_width, height = (int)d.output_height;
  jpeg_destroy_decompress(&d);
  *out = {pixels, width, height, want};
  return true;
}

// ---- The formats stb_image reads ------------------------------------------------------

bool pnm_space(u8 c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// stb_image reads a PNM header's three numbers into an int with no bound, so
// a header with a number of more than nine digits is refused unread. The
// numbers are found as stb_image finds them: past white space and comments.
bool pnm_numbers_fit(const u8* data, size_t size) {
  size_t i = 2;
  for (int number = 0; number < 3; number++) {
    for (;;) {
      while (i < size && pnm_space(data[i])) i++;
      if (i >= size || data[i] != '#') break;
      while (i < size && data[i] != '\n' && data[i] != '\r') i++;
    }
    size_t digits = 0;
    for (; i < size && data[i] >= '0' && data[i] <= '9'; i++) digits++;
    if (digits > 9) return false;
  }
  return true;
}

// A PSD whose channels include an alpha plane is stored matted against
// white, and stb_image takes the matte out with no bound on the result:
// colours darker than the matte allows convert out of a byte's range
// (undefined behaviour, and garbage shown). No call asks it to leave the
// planes as stored, so such a PSD is refused; the channel count is the
// header's (so a fourth plane of any kind counts).
const char* psd_refusal(const u8* data, size_t size) {
  if (size >= 14 && ((u32)data[12] << 8 | data[13]) >= 4) return "PSD pictures with an alpha channel are not supported";
  return nullptr;
}

// The bytes stb_image reads, with its rule at the end of the data: a read
// there gives 0, and the end is reached once the last byte is taken.
struct ByteWalk {
  const u8* data;
  size_t size, pos;
  bool past;
  u8 next() {
    if (pos < size) return data[pos++];
    past = true;
    return 0;
  }
  bool at_end() const { return pos >= size; }
};

// One header line as stb_image's HDR reader takes it: up to a line feed,
// at most 1023 bytes kept, a NUL ending the text early.
void hdr_line(ByteWalk* in, char (&text)[1024]) {
  size_t n = 0;
  char c = (char)in->next();
  while (!in->at_end() && c != '\n') {
    text[n++] = c;
    if (n == sizeof text - 1) {
      while (!in->at_end() && in->next() != '\n') {
      }
      break;
    }
    c = (char)in->next();
  }
  text[n] = 0;
}

// stb_image reads an RLE HDR picture's run counts with no regard for the
// end of the data, past which it reads zeros: in a picture cut inside its
// runs it takes empty runs for ever. The header and the runs are walked
// here as it walks them, and data that ends before its runs cover the
// picture is refused unread. Runs it finds damaged it refuses itself.
// From the first row not marked as run-length coded it starts the picture
// again unencoded, reading pixel by pixel past the end of the data too:
// data that cannot hold them is refused as well.
const char* hdr_refusal(const u8* data, size_t size) {
  ByteWalk in = {data, size, 0, false};
  char text[1024];
  hdr_line(&in, text);  // the signature
  do hdr_line(&in, text);
  while (text[0] != 0);
  hdr_line(&in, text);
  if (strncmp(text, "-Y ", 3) != 0) return nullptr;
  char* at = text + 3;
  const int height = (int)strtol(at, &at, 10);
  while (*at == ' ') at++;
  if (strncmp(at, "+X ", 3) != 0) return nullptr;
  const int width = (int)strtol(at + 3, nullptr, 10);
  // Narrower pictures are unencoded, and read in bounded steps.
  if (width < 8 || width > kImageMaxSide || height <= 0 || height > kImageMaxSide) return nullptr;
  const u64 unencoded = (u64)width * (u64)height * 4;
  for (int row = 0; row < height; row++) {
    const u8 c1 = in.next(), c2 = in.next(), high = in.next();
    if (in.past) return "damaged HDR data";
    if (c1 != 2 || c2 != 2 || (high & 0x80)) return unencoded - 3 > size - in.pos ? "damaged HDR data" : nullptr;
    if ((high << 8 | in.next()) != width) return nullptr;
    for (int channel = 0; channel < 4; channel++) {
      for (int x = 0; x < width;) {
        int count = in.next();
        if (count > 128) {
          in.next();
          count -= 128;
        } else if ((size_t)count > size - in.pos) {
          return "damaged HDR data";
        } else {
          in.pos += (size_t)count;
        }
        if (in.past) return "damaged HDR data";
        if (count > width - x) return nullptr;
        x += count;
      }
    }
  }
  return nullptr;
}

// The fewest bytes a file of the formats below can hold a width x height
// picture in. stb_image sizes the picture from its header and, where the
// data runs out, reads zeros through every pixel left before the picture is
// refused as cut short: a header-sized file claiming the largest picture
// cost seconds. Data that cannot hold the picture is refused first.
u64 bmp_least_bytes(const u8* data, size_t size, u64 width, u64 height, int) {
  // The bits a pixel sit in the header, whose length comes first.
  const size_t at = size >= 18 && data[14] == 12 ? 24 : 28;
  const u64 bits = size >= at + 2 ? (u64)(data[at] | data[at + 1] << 8) : 1;
  return height * ((width * (bits ? bits : 1) + 31) / 32 * 4);  // rows padded to four bytes
}

u64 tga_least_bytes(const u8* data, size_t, u64 width, u64 height, int) {
  const u64 pixel = data[16] > 8 ? (data[16] + 7u) / 8 : 1, pixels = width * height;
  return data[2] >= 8 ? (pixels + 127) / 128 * (1 + pixel) : pixels * pixel;  // types 9-11: runs of up to 128
}

u64 pnm_least_bytes(const u8*, size_t, u64 width, u64 height, int channels) {
  return width * height * (u64)channels;
}

u64 psd_least_bytes(const u8* data, size_t size, u64 width, u64 height, int) {
  const u64 channels = ((u64)data[12] << 8 | data[13]) ? ((u64)data[12] << 8 | data[13]) : 1;
  const u64 sample = data[23] == 16 ? 2 : 1;
  // Past the header, three sections, each after its length.
  size_t at = 26;
  for (int section = 0; section < 3; section++) {
    if (size < at + 4) return 0;
    const u64 length = (u64)data[at] << 24 | (u64)data[at + 1] << 16 | (u64)data[at + 2] << 8 | data[at + 3];
    if (length > size - at - 4) return 0;
    at += 4 + (size_t)length;
  }
  if (size < at + 2) return 0;
  const u32 compression = (u32)data[at] << 8 | data[at + 1];
  if (compression == 0) return width * height * channels * sample;
  // Run-length coded: a table of each row's length, then rows of runs of
  // up to 128 samples in two bytes.
  return compression == 1 ? height * channels * (2 + (width + 127) / 128 * 2) : 0;
}

// How a format is told and read. TGA has no signature and is tried last.
enum class Reader { png, jpeg, stb };
struct Format {
  const char* signature;
  size_t length;
  Reader reader;
  const char* damaged;
  // The channel count asked of stb_image: 0, the picture's own, but RGBA for
  // PIC, whose reader converts the picture it failed to read (a null
  // buffer) to any other count.
  int decoded_channels;
  // The refusal of data stb_image would misread, before it sees any; null:
  // it reads any data of the format safely.
  const char* (*refusal)(const u8* data, size_t size);
  // The fewest bytes that can hold the picture the header describes (with
  // the channel count stb_image gives it), for data of at least a header;
  // null: not bounded here.
  u64 (*least_bytes)(const u8* data, size_t size, u64 width, u64 height, int channels);
  // The most a pixel can take in a file of the format, in sixteenths of a
  // byte: its deepest samples stored plainly, or its coder's worst case.
  u32 file_sixteenths_per_pixel;
};
const char* pnm_refusal(const u8* data, size_t size) {
  return pnm_numbers_fit(data, size) ? nullptr : "damaged PNM data";
}
const Format kFormats[] = {
    // 16-bit RGBA, with deflate's stored blocks and the chunks' framing.
    {"\x89PNG\r\n\x1A\n", 8, Reader::png, "damaged PNG data", 0, nullptr, nullptr, 130},
    // Three full-resolution components of the longest Huffman codes.
    {"\xFF\xD8\xFF", 3, Reader::jpeg, "damaged JPEG data", 0, nullptr, nullptr, 160},
    // 32 bits a pixel, rows padded to four bytes.
    {"BM", 2, Reader::stb, "damaged BMP data", 0, nullptr, bmp_least_bytes, 64},
    // The first frame's 12-bit codes, in sub-blocks; later frames are side data.
    {"GIF87a", 6, Reader::stb, "damaged GIF data", 0, nullptr, nullptr, 32},
    {"GIF89a", 6, Reader::stb, "damaged GIF data", 0, nullptr, nullptr, 32},
    // Three 16-bit planes, run-length coded at their worst.
    {"8BPS", 4, Reader::stb, "damaged PSD data", 0, psd_refusal, psd_least_bytes, 97},
    // Four bytes a pixel, run-length coded at their worst.
    {"#?RADIANCE\n", 11, Reader::stb, "damaged HDR data", 0, hdr_refusal, nullptr, 65},
    {"#?RGBE\n", 7, Reader::stb, "damaged HDR data", 0, hdr_refusal, nullptr, 65},
    // Four 8-bit channels in packets of one pixel each.
    {"\x53\x80\xF6\x34", 4, Reader::stb, "damaged PIC data", 4, nullptr, nullptr, 128},
    // 16-bit grey or RGB.
    {"P5", 2, Reader::stb, "damaged PNM data", 0, pnm_refusal, pnm_least_bytes, 96},
    {"P6", 2, Reader::stb, "damaged PNM data", 0, pnm_refusal, pnm_least_bytes, 96},
};
// 32 bits a pixel, run-length coded one pixel a packet.
const Format kTga = {"", 0, Reader::stb, "damaged TGA data", 0, nullptr, tga_least_bytes, 80};

// The data as stb_image reads it, noting a read past the end: stb_image
// reads zeros there and would show a picture cut short as if whole.
struct StbSource {
  const u8* data;
  size_t size, pos;
  bool overrun;
};

int stb_read(void* user, char* out, int count) {
  auto* source = static_cast<StbSource*>(user);
  const size_t left = source->size - source->pos;
  if (left == 0) {
    source->overrun = true;
    return 0;
  }
  const size_t n = (size_t)count < left ? (size_t)count : left;
  memcpy(out, source->data + source->pos, n);
  source->pos += n;
  return (int)n;
}

void stb_skip(void* user, int count) {
  auto* source = static_cast<StbSource*>(user);
  if (count < 0) {
    const size_t back = (size_t)-(i64)count;
    source->pos = back > source->pos ? 0 : source->pos - back;
    return;
  }
  const size_t left = source->size - source->pos;
  if ((size_t)count > left) source->overrun = true;
  source->pos += (size_t)count < left ? (size_t)count : left;
}

int stb_eof(void* user) {
  auto* source = static_cast<StbSource*>(user);
  return source->pos >= source->size;
}

const stbi_io_callbacks kStbCallbacks = {stb_read, stb_skip, stb_eof};

// Grey, grey and alpha, RGB or RGBA to RGB (alpha dropped) or RGBA
// (opaque when there was no alpha), or RGBA to RGB.
bool convert_channels(DecodedImage* image, int want) {
  const size_t count = (size_t)image->width * (size_t)image->height;
  u8* to = static_cast<u8*>(malloc(count * (size_t)want));
  if (!to) return false;
  const int n = image->channels;
  const bool grey = n < 3, alpha = n == 2 || n == 4;
  for (size_t i = 0; i < count; i++) {
    const u8* p = image->pixels + i * (size_t)n;
    u8* q = to + i * (size_t)want;
    q[0] = p[0];
    q[1] = grey ? p[0] : p[1];
    q[2] = grey ? p[0] : p[2];
    if (want == 4) q[3] = alpha ? p[n - 1] : 0xFF;
  }
  free(image->pixels);
  image->pixels = to;
  image->channels = want;
  return true;
}

// The picture's size comes from its header first; only a picture within
// the limits is decoded.
bool decode_stb(const u8* data, size_t size, int channels, SizeLimits limits, const Format& format,
                DecodedImage* out, const char** reason) {
  *reason = format.damaged;
  if (size > (size_t)INT32_MAX) return false;
  if (const char* refusal = format.refusal ? format.refusal(data, size) : nullptr) {
    *reason = refusal;
    return false;
  }
  int width = 0, height = 0, header_channels = 0;
  if (!stbi_info_from_memory(data, (int)size, &width, &height, &header_channels) || width <= 0 || height <= 0)
    return false;
  if (const char* refusal = size_refusal((u64)width, (u64)height, limits)) {
    *reason = refusal;
    return false;
  }
  if (format.least_bytes && size < format.least_bytes(data, size, (u64)width, (u64)height, header_channels))
    return false;
  // Converted here rather than by stb_image, whose conversion sizes a 16-bit
  // picture's buffer for 8-bit samples.
  StbSource source = {data, size, 0, false};
  int w = 0, h = 0, own = 0;
  u8* pixels = stbi_load_from_callbacks(&kStbCallbacks, &source, &w, &h, &own, format.decoded_channels);
  if (!pixels || source.overrun || w != width || h != height || own < 1 || own > 4) {
    stbi_image_free(pixels);
    return false;
  }
  // stb_image's buffer is released with free, as image_free does.
  *out = {pixels, w, h, format.decoded_channels ? format.decoded_channels : own};
  const int want = channels ? channels : own;
  if (want != out->channels && !convert_channels(out, want)) {
    image_free(out);
    *reason = kNoMemory;
    return false;
  }
  return true;
}

// The format data of size bytes is in, by its signature (TGA by a header
// that reads as one); null for none.
const Format* format_of(const u8* data, size_t size) {
  for (const Format& f : kFormats)
    if (size >= f.length && memcmp(data, f.signature, f.length) == 0) return &f;
  int width = 0, height = 0, own = 0;
  if (size > 0 && size <= (size_t)INT32_MAX && stbi_info_from_memory(data, (int)size, &width, &height, &own))
    return &kTga;
  return nullptr;
}

u32 big_endian(const u8* p, int bytes) {
  u32 v = 0;
  for (int i = 0; i < bytes; i++) v = v << 8 | p[i];
  return v;
}

// A JPEG's size from its frame header, past the markers before it.
bool jpeg_header_size(const u8* data, size_t size, u64* width, u64* height) {
  size_t i = 2;
  while (i + 4 <= size) {
    if (data[i] != 0xFF) return false;
    const u8 marker = data[i + 1];
    if (marker == 0xFF) {  // fill byte
      i++;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // markers without a length
      i += 2;
      continue;
    }
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (i + 9 > size) return false;
      *height = big_endian(data + i + 5, 2);
      *width = big_endian(data + i + 7, 2);
      return true;
    }
    if (marker == 0xDA || marker == 0xD9) return false;
    i += 2 + big_endian(data + i + 2, 2);
  }
  return false;
}

// The picture's size as its header gives it in the first size bytes of a
// file; false when they do not hold it.
bool header_size(const Format& format, const u8* data, size_t size, u64* width, u64* height) {
  switch (format.reader) {
    case Reader::png:
      if (size < 24 || memcmp(data + 12, "IHDR", 4) != 0) return false;
      *width = big_endian(data + 16, 4);
      *height = big_endian(data + 20, 4);
      return true;
    case Reader::jpeg:
      return jpeg_header_size(data, size, width, height);
    case Reader::stb:
      break;
  }
  int w = 0, h = 0, own = 0;
  if (size > (size_t)INT32_MAX || (format.refusal && format.refusal(data, size)) ||
      !stbi_info_from_memory(data, (int)size, &w, &h, &own) || w < 0 || h < 0)
    return false;
  *width = (u64)w;
  *height = (u64)h;
  return true;
}

// What image_file_read reads before the rest: enough for every header (a
// JPEG's frame header may follow a few markers of side data).
constexpr size_t kHeadBytes = 256 << 10;
// Room in a file for what it holds beside its pixels (colour maps,
// profiles, comments, thumbnails, a GIF's later frames).
constexpr u64 kSideDataBytes = 16ull << 20;

// The largest file of the format a picture within the limits can be.
u64 file_bound(const Format& format, SizeLimits limits) {
  const u64 side = limits.max_side > 0 && limits.max_side < kImageMaxSide ? (u64)limits.max_side : (u64)kImageMaxSide;
  u64 pixels = side * side;
  if (limits.max_pixels && limits.max_pixels < pixels) pixels = limits.max_pixels;
  return pixels * format.file_sixteenths_per_pixel / 16 + kSideDataBytes;
}

// Why a file of `total` bytes starting with these is refused unread, or null.
const char* file_refusal(const u8* head, size_t size, u64 total, SizeLimits limits) {
  const Format* format = format_of(head, size);
  if (!format) return kImageUnknownFormat;
  u64 width = 0, height = 0;
  if (header_size(*format, head, size, &width, &height))
    if (const char* refusal = size_refusal(width, height, limits)) return refusal;
  return total > file_bound(*format, limits) ? kImageFileTooLarge : nullptr;
}

}  // namespace

const char* image_size_refusal(u64 width, u64 height, u64 max_pixels, int max_side) {
  if (width > (u64)kImageMaxSide) return kImageTooWide;
  if (height > (u64)kImageMaxSide) return kImageTooTall;
  if (max_side > 0 && width > (u64)max_side) return kImageWiderThanTexture;
  if (max_side > 0 && height > (u64)max_side) return kImageTallerThanTexture;
  if (max_pixels && width * height > max_pixels) return kImageTooManyPixels;
  return nullptr;
}

bool image_decode_memory(const u8* data, size_t size, int channels, DecodedImage* out, const char** reason,
                         u64 max_pixels, int max_side) {
  const char* ignored = nullptr;
  if (!reason) reason = &ignored;
  if (!out) return false;
  *out = {};
  if (channels != 0 && channels != 3 && channels != 4) {
    *reason = "unsupported channel count";
    return false;
  }
  const SizeLimits limits = {max_pixels, max_side};
  *reason = kImageUnknownFormat;
  const Format* format = data ? format_of(data, size) : nullptr;
  if (!format) return false;
  switch (format->reader) {
    case Reader::png:
      return decode_png(data, size, channels, limits, out, reason);
    case Reader::jpeg:
      return decode_jpeg(data, size, channels, limits, out, reason);
    case Reader::stb:
      break;
  }
  return decode_stb(data, size, channels, limits, *format, out, reason);
}

bool image_file_read(const char* path, u8** data, size_t* size, const char** reason, u64 max_pixels, int max_side) {
  const char* ignored = nullptr;
  if (!reason) reason = &ignored;
  *data = nullptr;
  *size = 0;
  FILE* f = file_open_read(path);
  if (!f) {
    *reason = errno == EINVAL ? "not a regular file" : strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || st.st_size < 0 || (u64)st.st_size > (u64)SIZE_MAX) {
    fclose(f);
    *reason = "cannot read the file";
    return false;
  }
  const size_t total = (size_t)st.st_size, head = total < kHeadBytes ? total : kHeadBytes;
  u8* bytes = static_cast<u8*>(malloc(head ? head : 1));
  const char* why = !bytes ? kNoMemory : fread(bytes, 1, head, f) != head ? "cannot read the file" : nullptr;
  if (!why) why = file_refusal(bytes, head, total, {max_pixels, max_side});
  if (!why && total > head) {
    u8* all = static_cast<u8*>(realloc(bytes, total));
    if (!all) why = kNoMemory;
    else bytes = all;
    if (all && fread(bytes + head, 1, total - head, f) != total - head) why = "cannot read the file";
  }
  fclose(f);
  if (why) {
    free(bytes);
    *reason = why;
    return false;
  }
  *data = bytes;
  *size = total;
  return true;
}

bool image_decode_file(const char* path, int channels, DecodedImage* out, const char** reason, u64 max_pixels,
                       int max_side) {
  const char* ignored = nullptr;
  if (!reason) reason = &ignored;
  if (out) *out = {};
  u8* data = nullptr;
  size_t size = 0;
  if (!image_file_read(path, &data, &size, reason, max_pixels, max_side)) return false;
  const bool ok = image_decode_memory(data, size, channels, out, reason, max_pixels, max_side);
  free(data);
  return ok;
}

void image_free(DecodedImage* image) {
  if (!image) return;
  free(image->pixels);
  *image = {};
}
