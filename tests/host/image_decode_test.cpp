// The picture decoder: every format by its signature (TGA by its header),
// every PNG colour type to the channels asked for, and the refusals of
// damaged, oversized and disguised pictures and of files that are not
// regular.
//
// With VANTOR_IMAGE_CORPUS naming a folder, every picture the tests build is
// also written there as a seed for tools/fuzz/image_decode_fuzz.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <jpeglib.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "host/image_decode.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<u8>;

// Seeds the fuzz corpus (the first byte picks the channels: 0 the picture's own).
void keep_for_corpus(const std::string& name, const Bytes& data) {
  const char* dir = getenv("VANTOR_IMAGE_CORPUS");
  if (!dir || !*dir) return;
  mkdir(dir, 0755);
  std::ofstream out(std::string(dir) + "/" + name, std::ios::binary);
  out.put(0);
  out.write(reinterpret_cast<const char*>(data.data()), (std::streamsize)data.size());
}

void append_bytes(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

struct PngSpec {
  int colour;  // PNG_COLOR_TYPE_*
  int depth;
  int width, height;
  Bytes rows;          // packed rows as the PNG holds them
  Bytes palette;       // RGB triples, for a palette picture
  Bytes transparency;  // tRNS entries, for a palette picture
  bool interlaced = false;
};

// A PNG written by libpng itself, for the colour types and depths the
// program's own writer never makes.
Bytes png_of(const PngSpec& s) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, append_bytes, nullptr);
  png_set_IHDR(png, info, s.width, s.height, s.depth, s.colour,
               s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  for (size_t i = 0; i + 2 < s.palette.size(); i += 3)
    palette.push_back({s.palette[i], s.palette[i + 1], s.palette[i + 2]});
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), (int)palette.size());
  if (!s.transparency.empty())
    png_set_tRNS(png, info, s.transparency.data(), (int)s.transparency.size(), nullptr);
  png_write_info(png, info);
  const size_t stride = s.rows.size() / (size_t)s.height;
  std::vector<png_bytep> rows;
  for (int y = 0; y < s.height; y++) rows.push_back(const_cast<u8*>(s.rows.data()) + stride * (size_t)y);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A JPEG written by libjpeg: 1 channel grey, 3 colour; progressive on asking.
Bytes jpeg_of(int width, int height, int channels, const Bytes& pixels, bool progressive = false) {
  jpeg_compress_struct c;
  jpeg_error_mgr errors;
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = (JDIMENSION)width;
  c.image_height = (JDIMENSION)height;
  c.input_components = channels;
  c.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;  // full colour resolution
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<u8*>(pixels.data()) + (size_t)c.next_scanline * width * channels;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes out(buffer, buffer + size);
  free(buffer);
  return out;
}

// A 4 x 4 RGB gradient, smooth enough for JPEG to keep close.
Bytes gradient_rgb() {
  Bytes p;
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) p.insert(p.end(), {(u8)(40 + 40 * x), (u8)(60 + 30 * y), 128});
  return p;
}

// The PNG with its header's width and height replaced (and the header's
// checksum made right again, so only the size is wrong).
Bytes png_claiming(Bytes png, u32 width, u32 height) {
  const u32 values[2] = {width, height};
  for (int i = 0; i < 2; i++)
    for (int b = 0; b < 4; b++) png[16 + 4 * i + b] = (u8)(values[i] >> (24 - 8 * b));
  const uLong crc = crc32(0, png.data() + 12, 17);
  for (int b = 0; b < 4; b++) png[29 + b] = (u8)(crc >> (24 - 8 * b));
  return png;
}

// The JPEG with its frame header's height and width replaced.
Bytes jpeg_claiming(Bytes jpeg, u16 width, u16 height) {
  for (size_t i = 2; i + 9 < jpeg.size(); i++) {
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      jpeg[i + 5] = (u8)(height >> 8), jpeg[i + 6] = (u8)height;
      jpeg[i + 7] = (u8)(width >> 8), jpeg[i + 8] = (u8)width;
      break;
    }
  }
  return jpeg;
}

Bytes cut(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

void put_u32(Bytes* b, size_t at, u32 v) {
  for (int i = 0; i < 4; i++) (*b)[at + i] = (u8)(v >> (24 - 8 * i));
}

// The PNG with one more chunk just before its first IDAT. The length field
// says `claimed` bytes when that is given (the data holds what it holds);
// the checksum is right unless asked otherwise.
Bytes with_chunk(Bytes png, const char* type, const Bytes& data, u32 claimed = 0, bool good_crc = true) {
  size_t at = 8;
  while (at + 8 <= png.size() && memcmp(&png[at + 4], "IDAT", 4) != 0) {
    const u32 length = (u32)png[at] << 24 | (u32)png[at + 1] << 16 | (u32)png[at + 2] << 8 | png[at + 3];
    at += 12 + length;
  }
  Bytes chunk(8);
  put_u32(&chunk, 0, claimed ? claimed : (u32)data.size());
  memcpy(&chunk[4], type, 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  chunk.resize(chunk.size() + 4);
  const uLong crc = crc32(0, chunk.data() + 4, (uInt)(chunk.size() - 8));
  put_u32(&chunk, chunk.size() - 4, good_crc ? (u32)crc : (u32)crc ^ 1);
  png.insert(png.begin() + (long)at, chunk.begin(), chunk.end());
  return png;
}

// Where a JPEG's entropy-coded data starts: just past its first scan header.
size_t jpeg_scan_data(const Bytes& jpeg) {
  for (size_t i = 2; i + 3 < jpeg.size(); i++)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) return i + 2 + ((size_t)jpeg[i + 2] << 8 | jpeg[i + 3]);
  return 0;
}

struct Decoded {
  bool ok;
  DecodedImage image;
  std::string reason;
  ~Decoded() { image_free(&image); }
};

void decode(const Bytes& data, int channels, Decoded* d, u64 max_pixels = 0) {
  const char* reason = nullptr;
  d->ok = image_decode_memory(data.data(), data.size(), channels, &d->image, &reason, max_pixels);
  d->reason = reason ? reason : "";
}

Bytes pixels_of(const DecodedImage& image) {
  return Bytes(image.pixels, image.pixels + (size_t)image.width * image.height * image.channels);
}

TEST(ImageDecode, PngColourTypesGiveTheChannelsAskedFor) {
  const Bytes grey = png_of({PNG_COLOR_TYPE_GRAY, 8, 3, 1, {0, 128, 255}, {}, {}});
  const Bytes grey16 = png_of({PNG_COLOR_TYPE_GRAY, 16, 2, 1, {0x12, 0x34, 0xAB, 0xCD}, {}, {}});
  const Bytes grey2 = png_of({PNG_COLOR_TYPE_GRAY, 2, 4, 1, {0x1B}, {}, {}});  // levels 0, 1, 2, 3
  const Bytes grey_alpha = png_of({PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2, 1, {10, 20, 30, 40}, {}, {}});
  const Bytes rgb = png_of({PNG_COLOR_TYPE_RGB, 8, 2, 1, {1, 2, 3, 4, 5, 6}, {}, {}});
  const Bytes rgba16 =
      png_of({PNG_COLOR_TYPE_RGB_ALPHA, 16, 1, 1, {0x10, 0, 0x20, 0, 0x30, 0, 0x40, 0}, {}, {}});
  // Two palette entries, the second half transparent; pixels 1, 0.
  const Bytes palette = png_of({PNG_COLOR_TYPE_PALETTE, 8, 2, 1, {1, 0}, {9, 8, 7, 200, 100, 50}, {255, 128}});
  Bytes checker;
  for (int y = 0; y < 9; y++)
    for (int x = 0; x < 9; x++) checker.push_back((u8)((x + y) % 2 ? 255 : 0));
  const Bytes interlaced = png_of({PNG_COLOR_TYPE_GRAY, 8, 9, 9, checker, {}, {}, true});
  struct Case {
    const char* name;
    const Bytes& png;
    int channels;
    int width, height, expected_channels;
    Bytes pixels;
  };
  const Case cases[] = {
      {"grey", grey, 0, 3, 1, 1, {0, 128, 255}},
      {"grey as RGB", grey, 3, 3, 1, 3, {0, 0, 0, 128, 128, 128, 255, 255, 255}},
      {"grey as RGBA", grey, 4, 3, 1, 4, {0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255}},
      {"16-bit grey keeps the high byte", grey16, 0, 2, 1, 1, {0x12, 0xAB}},
      {"2-bit grey spreads to 8 bits", grey2, 0, 4, 1, 1, {0, 85, 170, 255}},
      {"grey and alpha", grey_alpha, 0, 2, 1, 2, {10, 20, 30, 40}},
      {"grey and alpha as RGBA", grey_alpha, 4, 2, 1, 4, {10, 10, 10, 20, 30, 30, 30, 40}},
      {"RGB", rgb, 0, 2, 1, 3, {1, 2, 3, 4, 5, 6}},
      {"RGB as RGBA", rgb, 4, 2, 1, 4, {1, 2, 3, 255, 4, 5, 6, 255}},
      {"16-bit RGBA", rgba16, 0, 1, 1, 4, {0x10, 0x20, 0x30, 0x40}},
      {"16-bit RGBA as RGB", rgba16, 3, 1, 1, 3, {0x10, 0x20, 0x30}},
      {"palette with transparency", palette, 0, 2, 1, 4, {200, 100, 50, 128, 9, 8, 7, 255}},
      {"interlaced", interlaced, 0, 9, 9, 1, checker},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.png.empty());
    keep_for_corpus(std::string("png-") + c.name, c.png);
    Decoded d;
    decode(c.png, c.channels, &d);
    ASSERT_TRUE(d.ok) << d.reason;
    EXPECT_EQ(d.image.width, c.width);
    EXPECT_EQ(d.image.height, c.height);
    ASSERT_EQ(d.image.channels, c.expected_channels);
    EXPECT_EQ(pixels_of(d.image), c.pixels);
  }
}

TEST(ImageDecode, JpegColourAndGrey) {
  const Bytes colour = jpeg_of(4, 4, 3, gradient_rgb());
  const Bytes progressive = jpeg_of(4, 4, 3, gradient_rgb(), true);
  const Bytes grey = jpeg_of(4, 1, 1, {0, 80, 160, 240});
  keep_for_corpus("jpeg-colour", colour);
  keep_for_corpus("jpeg-progressive", progressive);
  keep_for_corpus("jpeg-grey", grey);
  struct Case {
    const char* name;
    const Bytes& jpeg;
    int channels, expected_channels;
    Bytes near;  // what the pixels come close to
  };
  Bytes colour_rgba;
  const Bytes rgb = gradient_rgb();
  for (size_t i = 0; i < rgb.size(); i += 3) colour_rgba.insert(colour_rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
  const Case cases[] = {
      {"colour", colour, 0, 3, rgb},
      {"colour as RGBA", colour, 4, 4, colour_rgba},
      {"progressive", progressive, 0, 3, rgb},
      {"grey", grey, 0, 1, {0, 80, 160, 240}},
      {"grey as RGB", grey, 3, 3, {0, 0, 0, 80, 80, 80, 160, 160, 160, 240, 240, 240}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d;
    decode(c.jpeg, c.channels, &d);
    ASSERT_TRUE(d.ok) << d.reason;
    ASSERT_EQ(d.image.channels, c.expected_channels);
    const Bytes got = pixels_of(d.image);
    ASSERT_EQ(got.size(), c.near.size());
    for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], c.near[i], 6) << "byte " << i;
  }
}

// A few hundred bytes whose scale chunk claims 1.5 GiB: libpng sizes the
// chunk's buffer from that field before reading it.
Bytes png_with_huge_scale(const Bytes& png) {
  Bytes scale = {'1', '1', 0, '1'};
  scale.resize(300, '1');
  return with_chunk(png, "sCAL", scale, 1610612754u);
}

// What decoding a picture in a child process cost it: processor time and
// how far its peak resident memory rose above where it stood.
struct DecodeCost {
  bool refused;
  double seconds;
  long peak_rise_kib;
};

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return atol(line.c_str() + n);
  return -1;
}

DecodeCost decode_cost_in_child(const Bytes& data) {
  DecodeCost cost = {false, -1, -1};
  int fds[2];
  if (pipe(fds) != 0) return cost;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    DecodeCost c;
    const long before = status_kib("VmRSS:");
    const std::clock_t start = std::clock();
    Decoded d;
    decode(data, 0, &d);
    c.seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    c.peak_rise_kib = status_kib("VmHWM:") - before;
    c.refused = !d.ok;
    _exit(write(fds[1], &c, sizeof c) == (ssize_t)sizeof c ? 0 : 1);
  }
  close(fds[1]);
  if (child > 0) {
    if (read(fds[0], &cost, sizeof cost) != (ssize_t)sizeof cost) cost = {false, -1, -1};
    waitpid(child, nullptr, 0);
  }
  close(fds[0]);
  return cost;
}

// The chunk is refused before its claimed size is allocated or filled; an
// unbounded reader spends seconds and gigabytes on it.
TEST(ImageDecode, AChunkClaimingGigabytesCostsNeitherTimeNorMemory) {
  const Bytes png = png_of({PNG_COLOR_TYPE_RGB, 8, 2, 1, {1, 2, 3, 4, 5, 6}, {}, {}});
  const DecodeCost cost = decode_cost_in_child(png_with_huge_scale(png));
  ASSERT_GE(cost.seconds, 0) << "the child reported nothing";
  EXPECT_TRUE(cost.refused);
  EXPECT_LT(cost.seconds, 0.5);
  EXPECT_LT(cost.peak_rise_kib, 64 * 1024);
}

TEST(ImageDecode, RefusesDisguisedDamagedAndOversizedPictures) {
  const Bytes png = png_of({PNG_COLOR_TYPE_RGB, 8, 2, 1, {1, 2, 3, 4, 5, 6}, {}, {}});
  const Bytes jpeg = jpeg_of(4, 4, 3, gradient_rgb());
  // A 16-bit grey PGM: what a poster named .png may really hold.
  const std::string pgm = std::string("P5 2 2 65535\n") + std::string(8, '\x7F');
  const std::string text = "no picture at all\n";
  Bytes bad_idat = png;
  bad_idat[bad_idat.size() - 20] ^= 0x55;  // inside the picture data (and its checksum)
  // A JPEG whose Huffman table counts more codes than a table can hold.
  Bytes bad_huffman = {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x13, 0x00};
  for (int i = 0; i < 16; i++) bad_huffman.push_back(0xFF);
  bad_huffman.insert(bad_huffman.end(), 60, 0x01);
  bad_huffman.insert(bad_huffman.end(), {0xFF, 0xD9});
  const Bytes huge_scale = png_with_huge_scale(png);
  struct Case {
    const char* name;
    Bytes data;
    const char* reason;
    u64 max_pixels;
  };
  const Case cases[] = {
      {"empty", {}, "not a picture in a format this program reads", 0},
      {"text", Bytes(text.begin(), text.end()), "not a picture in a format this program reads", 0},
      {"16-bit PGM cut short", cut(Bytes(pgm.begin(), pgm.end()), pgm.size() - 1), "damaged PNM data", 0},
      {"PNG signature alone", cut(png, 8), "damaged PNG data", 0},
      {"PNG cut short", cut(png, png.size() / 2), "damaged PNG data", 0},
      {"PNG with damaged picture data", bad_idat, "damaged PNG data", 0},
      {"PNG of 12000 x 12000", png_claiming(png, 12000, 12000), "picture wider than 8192 pixels", 0},
      {"PNG of 8193 x 1", png_claiming(png, 8193, 1), "picture wider than 8192 pixels", 0},
      {"PNG with a chunk longer than the file", huge_scale, "damaged PNG data", 0},
      {"PNG above the caller's pixel cap", png, "picture has too many pixels", 1},
      {"JPEG cut short", cut(jpeg, jpeg.size() / 2), "damaged JPEG data", 0},
      {"JPEG with a bad Huffman table", bad_huffman, "damaged JPEG data", 0},
      {"JPEG of 12000 x 12000", jpeg_claiming(jpeg, 12000, 12000), "picture wider than 8192 pixels", 0},
      {"JPEG above the caller's pixel cap", jpeg, "picture has too many pixels", 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keep_for_corpus(std::string("refused-") + c.name, c.data);
    const std::clock_t start = std::clock();
    Decoded d;
    decode(c.data, 0, &d, c.max_pixels);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.reason, c.reason);
    EXPECT_EQ(d.image.pixels, nullptr);
    // Refused from the header, not after decoding the claimed size: counted
    // in processor time, which a busy machine does not stretch.
    EXPECT_LT(static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC, 2.0);
  }
  // The 4 x 4 JPEG fits a cap of exactly its size.
  Decoded fits;
  decode(jpeg, 0, &fits, 16);
  EXPECT_TRUE(fits.ok) << fits.reason;
}

// ---- The formats read through stb_image ------------------------------------------------

// Six RGB pixels, three a row.
const Bytes kSix = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 170, 180};

void append_written(void* context, void* data, int size) {
  auto* out = static_cast<Bytes*>(context);
  out->insert(out->end(), static_cast<u8*>(data), static_cast<u8*>(data) + size);
}

Bytes tga_of(const Bytes& pixels, int w, int h, int comp, bool rle) {
  Bytes out;
  stbi_write_tga_with_rle = rle ? 1 : 0;
  stbi_write_tga_to_func(append_written, &out, w, h, comp, pixels.data());
  return out;
}

Bytes bmp_of(const Bytes& pixels, int w, int h, int comp) {
  Bytes out;
  stbi_write_bmp_to_func(append_written, &out, w, h, comp, pixels.data());
  return out;
}

Bytes hdr_of(const std::vector<float>& pixels, int w, int h) {
  Bytes out;
  stbi_write_hdr_to_func(append_written, &out, w, h, 3, pixels.data());
  return out;
}

Bytes text_then(const std::string& header, const Bytes& body) {
  Bytes out(header.begin(), header.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A PSD of planes, one after another, each w x h bytes, uncompressed.
Bytes psd_of(const Bytes& planes, int w, int h, int channels) {
  Bytes out = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, (u8)channels};
  for (int v : {h, w}) out.insert(out.end(), {(u8)(v >> 24), (u8)(v >> 16), (u8)(v >> 8), (u8)v});
  out.insert(out.end(), {0, 8, 0, 3});  // 8 bits, RGB mode
  out.insert(out.end(), 12, 0);         // no colour data, resources or layers
  out.insert(out.end(), {0, 0});        // raw planes
  out.insert(out.end(), planes.begin(), planes.end());
  return out;
}

// A Softimage PIC of uncompressed RGB rows.
Bytes pic_of(const Bytes& rgb, int w, int h) {
  Bytes out = {0x53, 0x80, 0xF6, 0x34};
  out.insert(out.end(), 84, 0);  // version, comment, id
  out.insert(out.end(), {'P', 'I', 'C', 'T', (u8)(w >> 8), (u8)w, (u8)(h >> 8), (u8)h});
  out.insert(out.end(), 8, 0);               // ratio, fields, padding
  out.insert(out.end(), {0, 8, 0, 0xE0});    // one packet: 8 bits, uncompressed, R G B
  out.insert(out.end(), rgb.begin(), rgb.end());
  return out;
}

// One red pixel from a two-colour palette (clear, index 0, end in 3-bit codes).
const Bytes kGif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF,
                    0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3B};

Bytes planes_of(const Bytes& rgb) {
  Bytes out;
  for (int c = 0; c < 3; c++)
    for (size_t i = (size_t)c; i < rgb.size(); i += 3) out.push_back(rgb[i]);
  return out;
}

Bytes with_alpha(const Bytes& rgb, u8 alpha) {
  Bytes out;
  for (size_t i = 0; i < rgb.size(); i += 3) out.insert(out.end(), {rgb[i], rgb[i + 1], rgb[i + 2], alpha});
  return out;
}

TEST(ImageDecode, OtherFormatsDecodeAtTheirOwnChannelCount) {
  const Bytes rgba = with_alpha(kSix, 77);
  const Bytes grey = {0, 50, 100, 150, 200, 250};
  const Bytes grey_alpha = {0, 255, 50, 200, 100, 150, 150, 100, 200, 50, 250, 0};
  struct Case {
    const char* name;
    Bytes data;
    int width, height, channels;  // as decoded at the picture's own count
    Bytes pixels;
  };
  const Case cases[] = {
      {"TGA", tga_of(kSix, 3, 2, 3, false), 3, 2, 3, kSix},
      {"TGA, run-length coded", tga_of(kSix, 3, 2, 3, true), 3, 2, 3, kSix},
      {"TGA with alpha", tga_of(rgba, 3, 2, 4, false), 3, 2, 4, rgba},
      {"grey TGA", tga_of(grey, 3, 2, 1, true), 3, 2, 1, grey},
      {"grey and alpha TGA", tga_of(grey_alpha, 3, 2, 2, false), 3, 2, 2, grey_alpha},
      {"BMP", bmp_of(kSix, 3, 2, 3), 3, 2, 3, kSix},
      {"PPM", text_then("P6\n3 2\n255\n", kSix), 3, 2, 3, kSix},
      {"PGM", text_then("P5 3 2 255\n", grey), 3, 2, 1, grey},
      {"16-bit PGM", text_then("P5 2 2 65535\n", Bytes(8, 0x7F)), 2, 2, 1, Bytes(4, 0x7F)},
      {"PSD", psd_of(planes_of(kSix), 3, 2, 3), 3, 2, 4, with_alpha(kSix, 255)},
      {"PIC", pic_of(kSix, 3, 2), 3, 2, 3, kSix},
      {"GIF", kGif, 1, 1, 4, {255, 0, 0, 255}},
      {"HDR", hdr_of({1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 1}, 2, 2), 2, 2, 3, {255, 0, 0, 0, 255, 0, 0, 0, 0, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keep_for_corpus(c.name, c.data);
    Decoded own;
    decode(c.data, 0, &own);
    ASSERT_TRUE(own.ok) << own.reason;
    EXPECT_EQ(own.image.width, c.width);
    EXPECT_EQ(own.image.height, c.height);
    EXPECT_EQ(own.image.channels, c.channels);
    EXPECT_EQ(pixels_of(own.image), c.pixels);
    // As RGBA: grey spread over the three colours, the alpha kept (opaque
    // where there was none).
    Bytes rgba;
    for (size_t i = 0; i < c.pixels.size(); i += (size_t)c.channels) {
      const u8* p = &c.pixels[i];
      const bool grey_only = c.channels < 3, alpha = c.channels == 2 || c.channels == 4;
      rgba.insert(rgba.end(),
                  {p[0], grey_only ? p[0] : p[1], grey_only ? p[0] : p[2], alpha ? p[c.channels - 1] : (u8)255});
    }
    Decoded four;
    decode(c.data, 4, &four);
    ASSERT_TRUE(four.ok) << four.reason;
    EXPECT_EQ(four.image.channels, 4);
    EXPECT_EQ(pixels_of(four.image), rgba);
  }
}

TEST(ImageDecode, OtherFormatsAreRefusedFromTheirHeadersOrWhenCutShort) {
  const Bytes tga = tga_of(kSix, 3, 2, 3, false);
  Bytes wide_tga = tga;  // 12000 columns claimed
  wide_tga[12] = 12000 & 0xFF;
  wide_tga[13] = 12000 >> 8;
  const Bytes bmp = bmp_of(kSix, 3, 2, 3);
  const Bytes gif = kGif;
  struct Case {
    const char* name;
    Bytes data;
    const char* reason;
    u64 max_pixels;
    int max_side;
  };
  const Case cases[] = {
      {"TGA cut short", cut(tga, tga.size() - 1), "damaged TGA data", 0, 0},
      {"run-length TGA cut short", cut(tga_of(kSix, 3, 2, 3, true), 20), "damaged TGA data", 0, 0},
      {"BMP cut short", cut(bmp, bmp.size() - 3), "damaged BMP data", 0, 0},
      {"BMP header alone", cut(bmp, 14), "damaged BMP data", 0, 0},
      {"PPM cut short", text_then("P6\n3 2\n255\n", cut(kSix, 17)), "damaged PNM data", 0, 0},
      {"PPM of 9000 x 1", text_then("P6 9000 1 255\n", Bytes(27000, 1)), "picture wider than 8192 pixels", 0, 0},
      {"PPM with an 11-digit width", text_then("P6 # a comment\n99999999999 2 255\n", kSix), "damaged PNM data", 0, 0},
      // Ten digits: more than an int is sure to hold, even with leading zeros.
      {"PPM with a 10-digit width", text_then("P6 0000000003 2 255\n", kSix), "damaged PNM data", 0, 0},
      {"PPM with a 10-digit height", text_then("P6 3 2147483650 255\n", kSix), "damaged PNM data", 0, 0},
      {"PPM with a 10-digit maximum", text_then("P6 3 2 0000000255\n", kSix), "damaged PNM data", 0, 0},
      {"PPM with a 9-digit width", text_then("P6 999999999 2 255\n", kSix), "picture wider than 8192 pixels", 0, 0},
      // Dark colours under a faint alpha: taking out the white matte would
      // convert -65025 to a byte.
      {"PSD with an alpha channel", psd_of({0, 0, 0, 1}, 1, 1, 4),
       "PSD pictures with an alpha channel are not supported", 0, 0},
      {"TGA of 12000 columns", wide_tga, "picture wider than 8192 pixels", 0, 0},
      {"PSD cut short", cut(psd_of(planes_of(kSix), 3, 2, 3), 40), "damaged PSD data", 0, 0},
      {"PIC cut short", cut(pic_of(kSix, 3, 2), 110), "damaged PIC data", 0, 0},
      {"GIF cut short", cut(gif, 30), "damaged GIF data", 0, 0},
      {"HDR header alone", text_then("#?RADIANCE\n", {}), "damaged HDR data", 0, 0},
      {"TGA above the caller's pixel cap", tga, "picture has too many pixels", 5, 0},
      {"TGA wider than the largest texture", tga, "picture wider than the largest texture", 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keep_for_corpus(std::string("refused-") + c.name, c.data);
    const char* reason = nullptr;
    DecodedImage image = {};
    EXPECT_FALSE(image_decode_memory(c.data.data(), c.data.size(), 0, &image, &reason, c.max_pixels, c.max_side));
    EXPECT_STREQ(reason, c.reason);
    EXPECT_EQ(image.pixels, nullptr);
  }
  // A cap of exactly the picture's size lets it through.
  DecodedImage fits = {};
  const char* reason = nullptr;
  EXPECT_TRUE(image_decode_memory(tga.data(), tga.size(), 0, &fits, &reason, 6, 3)) << reason;
  image_free(&fits);
}

// What the child below is doing, for its report when its time runs out.
char g_child_doing[160];

void child_out_of_time(int) {
  const char text[] = "out of processor time while decoding ";
  if (write(1, text, sizeof text - 1) > 0 && write(1, g_child_doing, strlen(g_child_doing)) > 0) _exit(2);
  _exit(3);
}

// What work() reported, run in a child held to `seconds` of processor time
// so that a decoder caught in a loop ends the child rather than the tests
// (the report then names what work() last put in g_child_doing); a child
// that did not end normally adds how it ended.
std::string in_child_with_cpu_limit(int seconds, const std::function<std::string()>& work) {
  TempDir dir;
  const ChildRun run = run_in_child(dir.path(), [&] {
    signal(SIGXCPU, child_out_of_time);
    const rlimit limit = {(rlim_t)seconds, (rlim_t)seconds + 1};
    setrlimit(RLIMIT_CPU, &limit);
    const std::string report = work();
    return write(1, report.data(), report.size()) == (ssize_t)report.size() ? 0 : 1;
  });
  return run.out + (run.exit_code() ? "child ended with " + std::to_string(run.exit_code()) + "\n" : "");
}

// A valid picture of every format cut at every length: each cut is refused
// or, where only bytes after the picture are gone, shows the whole picture,
// and none costs the decoder more than a fraction of a second. A reader
// that waits for data that never comes loops on the zeros it reads past
// the end (an RLE HDR picture did, for ever).
TEST(ImageDecode, EveryCutOfEveryFormatEndsQuickly) {
  Bytes noise;
  u32 seed = 99;
  for (int i = 0; i < 8 * 8 * 3; i++) noise.push_back((u8)((seed = seed * 1103515245u + 12345u) >> 24));
  std::vector<float> light;
  for (int i = 0; i < 9 * 2 * 3; i++) light.push_back((float)(i % 7) / 3.0f);
  const std::string hdr_head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 8\n";
  const std::pair<const char*, Bytes> files[] = {
      {"PNG", png_of({PNG_COLOR_TYPE_RGB, 8, 8, 8, noise, {}, {}})},
      {"interlaced PNG", png_of({PNG_COLOR_TYPE_RGB, 8, 8, 8, noise, {}, {}, true})},
      {"JPEG", jpeg_of(8, 8, 3, noise)},
      {"progressive JPEG", jpeg_of(8, 8, 3, noise, true)},
      {"BMP", bmp_of(kSix, 3, 2, 3)},
      {"TGA", tga_of(kSix, 3, 2, 3, false)},
      {"run-length TGA", tga_of(kSix, 3, 2, 3, true)},
      {"GIF", kGif},
      {"PSD", psd_of(planes_of(kSix), 3, 2, 3)},
      {"flat HDR", hdr_of({1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 1}, 2, 2)},
      {"RLE HDR", hdr_of(light, 9, 2)},
      {"PIC", pic_of(kSix, 3, 2)},
      {"PPM", text_then("P6\n3 2\n255\n", kSix)},
      {"16-bit PGM", text_then("P5 2 2 65535\n", Bytes(8, 0x7F))},
  };
  const std::string report = in_child_with_cpu_limit(20, [&] {
    std::string out;
    // The first row's marker, then nothing.
    snprintf(g_child_doing, sizeof g_child_doing, "an RLE HDR picture of its first row's marker alone\n");
    Decoded marker_only;
    decode(text_then(hdr_head, {2, 2, 0, 8}), 0, &marker_only);
    if (marker_only.ok || marker_only.reason != "damaged HDR data")
      out += "RLE HDR ending after its first row's marker: " + marker_only.reason + "\n";
    for (const auto& [name, whole] : files) {
      Decoded full;
      decode(whole, 0, &full);
      if (!full.ok) {
        out += std::string(name) + " whole: " + full.reason + "\n";
        continue;
      }
      for (size_t n = 0; n < whole.size(); n++) {
        const std::string at = std::string(name) + " cut to " + std::to_string(n) + " bytes: ";
        snprintf(g_child_doing, sizeof g_child_doing, "%s\n", at.c_str());
        const std::clock_t start = std::clock();
        Decoded d;
        decode(cut(whole, n), 0, &d);
        const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
        if (seconds > 0.25) out += at + std::to_string(seconds) + " s\n";
        if (d.ok && pixels_of(d.image) != pixels_of(full.image)) out += at + "another picture\n";
        if (!d.ok && d.reason.empty()) out += at + "no reason\n";
      }
    }
    return out;
  });
  EXPECT_EQ(report, "");
}

// A header claiming the largest picture over a few bytes of data: the
// library would size the picture and read zeros through all of its pixels
// (seconds of processor time) before refusing it as cut short.
TEST(ImageDecode, DataThatCannotHoldItsPictureIsRefusedUnread) {
  auto le = [](Bytes b, std::initializer_list<std::pair<size_t, u32>> fields) {
    for (auto [at, v] : fields) b[at] = (u8)v, b[at + 1] = (u8)(v >> 8);
    return b;
  };
  const Bytes tga = le(tga_of(kSix, 3, 2, 3, false), {{12, 8192}, {14, 8192}});
  Bytes rle_tga = le(tga_of(kSix, 3, 2, 3, true), {{12, 8192}, {14, 8192}});
  Bytes bmp = bmp_of(kSix, 3, 2, 3);
  for (int i = 0; i < 2; i++) bmp[18 + 4 * i] = 0, bmp[19 + 4 * i] = 0x20;  // 8192 x 8192
  Bytes psd = psd_of(planes_of(kSix), 3, 2, 3);
  for (size_t at : {14u, 18u}) psd[at] = 0, psd[at + 1] = 0, psd[at + 2] = 0x20, psd[at + 3] = 0;
  Bytes rle_psd = psd;
  rle_psd[39] = 1;
  const std::pair<const char*, Bytes> cases[] = {
      {"TGA", tga},
      {"run-length TGA", rle_tga},
      {"BMP", bmp},
      {"PSD", psd},
      {"run-length PSD", rle_psd},
      {"16-bit PGM", text_then("P5 8192 8192 65535\n", Bytes(64, 0))},
      {"HDR of unencoded rows", text_then("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8192 +X 8192\n", Bytes(64, 1))},
  };
  for (const auto& [name, data] : cases) {
    SCOPED_TRACE(name);
    const std::clock_t start = std::clock();
    Decoded d;
    decode(data, 0, &d);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.reason.substr(0, 8), "damaged ");
    EXPECT_LT(static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC, 0.1);
  }
}

// A file is judged by the picture its header describes: 32-bit pictures of
// 4096 x 4096, the most pixels the launcher takes, are a little over 64 MiB
// and load; past the limits the refusal names what is too large. Only a
// file larger than any picture within the limits can be in its format is
// refused for its size.
TEST(ImageDecode, FilesAreJudgedByTheirHeaderNotTheirSize) {
  TempDir dir;
  constexpr u64 kLauncherPixels = 16777216;
  auto le = [](Bytes* b, u32 v, int bytes) {
    for (int i = 0; i < bytes; i++) b->push_back(i < 4 ? (u8)(v >> (8 * i)) : 0);
  };
  // Headers of uncompressed 32-bit pictures, rows from the bottom.
  auto bmp_header = [&](u32 w, u32 h) {
    Bytes b = {'B', 'M'};
    le(&b, 54 + w * h * 4, 4), le(&b, 0, 4), le(&b, 54, 4), le(&b, 40, 4), le(&b, w, 4), le(&b, h, 4);
    le(&b, 1, 2), le(&b, 32, 2), le(&b, 0, 4), le(&b, w * h * 4, 4), le(&b, 0, 16);
    return b;
  };
  auto tga_header = [&](u32 w, u32 h) {
    Bytes b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    le(&b, w, 2), le(&b, h, 2), b.push_back(32), b.push_back(8);
    return b;
  };
  // The header, the first pixel (blue, green, red, alpha), then zeros to
  // `size` bytes, written sparse.
  auto write_picture = [&](const char* name, const Bytes& header, u64 size) {
    const std::string path = dir.path() + "/" + name;
    Bytes start = header;
    start.insert(start.end(), {10, 20, 30, 40});
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(start.data()), (std::streamsize)start.size());
    EXPECT_EQ(truncate(path.c_str(), (off_t)size), 0);
    return path;
  };
  const u64 full = 4096ull * 4096 * 4;
  struct Case {
    const char* name;
    std::string path;
    u64 max_pixels;
    int max_side;
    const char* reason;  // null: decodes
  };
  const Case cases[] = {
      {"BMP of 4096 x 4096", write_picture("full.bmp", bmp_header(4096, 4096), 54 + full), kLauncherPixels, 0, nullptr},
      {"TGA of 4096 x 4096", write_picture("full.tga", tga_header(4096, 4096), 18 + full), kLauncherPixels, 0, nullptr},
      {"BMP of 4097 x 4096", write_picture("more.bmp", bmp_header(4097, 4096), 54 + full + 4096 * 4),
       kLauncherPixels, 0, "picture has too many pixels"},
      {"TGA of 10000 x 1000", write_picture("wide.tga", tga_header(10000, 1000), 18 + 40000000ull), 0, 0,
       "picture wider than 8192 pixels"},
      {"TGA of 1000 x 10000", write_picture("tall.tga", tga_header(1000, 10000), 18 + 40000000ull), 0, 0,
       "picture taller than 8192 pixels"},
      {"TGA of 4096 x 4096 past a texture of 4000", write_picture("side.tga", tga_header(4096, 4096), 18 + full), 0,
       4000, "picture wider than the largest texture"},
      {"TGA of 3 x 4096 past a texture of 4000", write_picture("high.tga", tga_header(3, 4096), 18 + 3 * 4096 * 4), 0,
       4000, "picture taller than the largest texture"},
      // 3 x 2 pixels and 17 MiB after them: more than a picture of 6 pixels
      // and its side data can hold, but within what an unlimited one can.
      {"BMP with 17 MiB after 6 pixels", write_picture("padded.bmp", bmp_header(3, 2), 17u << 20), 6, 0,
       "file too large"},
      {"the same BMP without a limit", dir.path() + "/padded.bmp", 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedImage image = {};
    const char* reason = nullptr;
    const bool ok = image_decode_file(c.path.c_str(), 4, &image, &reason, c.max_pixels, c.max_side);
    if (c.reason) {
      EXPECT_FALSE(ok);
      EXPECT_STREQ(reason, c.reason);
    } else {
      ASSERT_TRUE(ok) << reason;
      // The first pixel stored is the bottom row's first.
      const u8* bottom_left = image.pixels + (size_t)(image.height - 1) * image.width * 4;
      EXPECT_EQ(Bytes(bottom_left, bottom_left + 3), (Bytes{30, 20, 10}));
    }
    image_free(&image);
  }
}

TEST(ImageDecode, SidesOfExactly8192DecodeAndOneMoreIsRefused) {
  struct Case {
    const char* name;
    Bytes data;
    int width, height;
    bool ok;
  };
  auto png = [](int w, int h) { return png_of({PNG_COLOR_TYPE_GRAY, 8, w, h, Bytes((size_t)w * h, 90), {}, {}}); };
  auto jpeg = [](int w, int h) { return jpeg_of(w, h, 1, Bytes((size_t)w * h, 90)); };
  const Case cases[] = {
      {"PNG 8192 wide", png(8192, 1), 8192, 1, true},    {"PNG 8192 high", png(1, 8192), 1, 8192, true},
      {"PNG 8193 wide", png(8193, 1), 8193, 1, false},   {"PNG 8193 high", png(1, 8193), 1, 8193, false},
      {"JPEG 8192 wide", jpeg(8192, 8), 8192, 8, true},  {"JPEG 8192 high", jpeg(8, 8192), 8, 8192, true},
      {"JPEG 8193 wide", jpeg(8193, 8), 8193, 8, false}, {"JPEG 8193 high", jpeg(8, 8193), 8, 8193, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.data.empty());
    Decoded d;
    decode(c.data, 0, &d);
    ASSERT_EQ(d.ok, c.ok) << d.reason;
    if (c.ok) {
      EXPECT_EQ(d.image.width, c.width);
      EXPECT_EQ(d.image.height, c.height);
      EXPECT_NEAR(d.image.pixels[(size_t)c.width * c.height - 1], 90, 2);
    } else {
      EXPECT_EQ(d.reason, c.width > 8192 ? "picture wider than 8192 pixels" : "picture taller than 8192 pixels");
    }
  }
}

// libpng reads on past some damage with only a warning, and would show a
// picture other than the one meant (a palette's transparency dropped).
// Chunks the decoder has no use for are passed over unread, so nonsense in
// them refuses nothing while their checksums hold.
TEST(ImageDecode, PngDamageLibpngOnlyWarnsAboutIsRefused) {
  const Bytes palette = png_of({PNG_COLOR_TYPE_PALETTE, 8, 2, 1, {1, 0}, {9, 8, 7, 200, 100, 50}, {}});
  const Bytes rgb = png_of({PNG_COLOR_TYPE_RGB, 8, 2, 1, {1, 2, 3, 4, 5, 6}, {}, {}});
  const Bytes zero_gamma = {0, 0, 0, 0};
  const Bytes junk_profile = {'x', 0, 0, 0xDE, 0xAD, 0xBE, 0xEF};  // name, method 0, not deflate data
  const Bytes bad_scale = {9, 'x'};
  struct Case {
    const char* name;
    Bytes data;
    bool ok;
  };
  const Case cases[] = {
      {"transparency longer than the palette", with_chunk(palette, "tRNS", {255, 128, 0}), false},
      {"text chunk with a wrong checksum", with_chunk(rgb, "tEXt", {'T', 'i', 't', 'l', 'e', 0, 'x'}, 0, false),
       false},
      {"unknown chunk with a wrong checksum", with_chunk(rgb, "vaNt", {1, 2, 3}, 0, false), false},
      {"gamma of zero", with_chunk(rgb, "gAMA", zero_gamma), true},
      {"colour profile that does not inflate", with_chunk(rgb, "iCCP", junk_profile), true},
      {"scale with no units", with_chunk(rgb, "sCAL", bad_scale), true},
      {"pixel size chunk of the wrong length", with_chunk(rgb, "pHYs", {1, 2, 3}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keep_for_corpus(std::string("warned-") + c.name, c.data);
    Decoded d;
    decode(c.data, 0, &d);
    ASSERT_EQ(d.ok, c.ok) << d.reason;
    if (c.ok) EXPECT_EQ(pixels_of(d.image), (Bytes{1, 2, 3, 4, 5, 6}));
    else EXPECT_EQ(d.reason, "damaged PNG data");
  }
}

// libjpeg fills what is missing or unreadable in the scan with grey and
// only warns; the decoder refuses the picture instead of showing it in part.
TEST(ImageDecode, JpegDamageTheDecoderOnlyWarnsAboutIsRefused) {
  Bytes noise;
  u32 seed = 12345;
  for (int i = 0; i < 32 * 32 * 3; i++) noise.push_back((u8)((seed = seed * 1103515245u + 12345u) >> 24));
  const Bytes jpeg = jpeg_of(32, 32, 3, noise);
  const size_t scan = jpeg_scan_data(jpeg);
  ASSERT_GT(scan, 0u);
  ASSERT_GT(jpeg.size(), scan + 200);
  // A restart marker where the picture declares no restarts.
  Bytes marker = jpeg;
  marker[(scan + jpeg.size()) / 2] = 0xFF;
  marker[(scan + jpeg.size()) / 2 + 1] = 0xD4;
  const std::pair<const char*, Bytes> cases[] = {
      {"scan data ending before its end marker", cut(jpeg, (scan + jpeg.size()) / 2)},
      {"marker inside the scan data", marker},
  };
  for (const auto& [name, data] : cases) {
    SCOPED_TRACE(name);
    keep_for_corpus(std::string("warned-") + name, data);
    Decoded d;
    decode(data, 0, &d);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.reason, "damaged JPEG data");
    EXPECT_EQ(d.image.pixels, nullptr);
  }
  Decoded whole;
  decode(jpeg, 0, &whole);
  EXPECT_TRUE(whole.ok) << whole.reason;
}

TEST(ImageDecode, FilesAreReadOnlyWhenRegular) {
  TempDir dir;
  const std::string good = dir.path() + "/good.png", fifo = dir.path() + "/fifo.png";
  const Bytes png = png_of({PNG_COLOR_TYPE_RGB, 8, 2, 1, {1, 2, 3, 4, 5, 6}, {}, {}});
  std::ofstream(good, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), (std::streamsize)png.size());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    bool ok;
    std::string reason;
  };
  const Case cases[] = {
      {good, true, ""},
      {fifo, false, "not a regular file"},
      {dir.path() + "/missing.png", false, strerror(ENOENT)},
      {dir.path(), false, strerror(EISDIR)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    DecodedImage image = {};
    const char* reason = nullptr;
    EXPECT_EQ(image_decode_file(c.path.c_str(), 4, &image, &reason), c.ok);
    if (c.ok) {
      EXPECT_EQ(pixels_of(image), (Bytes{1, 2, 3, 255, 4, 5, 6, 255}));
    } else {
      ASSERT_NE(reason, nullptr);
      EXPECT_EQ(std::string(reason), c.reason);
    }
    image_free(&image);
  }
}

}  // namespace
