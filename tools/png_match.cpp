// tools/png_match.cpp — compares two pictures the way the test-ROM checks
// want: every channel at the console's colour depth of 5 bits, so the way a
// capture expanded 5-bit colour to 8 bits does not matter. A channel matches
// when its top 5 bits agree or when both round to the same 5-bit level: the
// reference pictures were taken with different expansions (the same level
// 30 appears as $F7 in one and $F8 in another).
//
//   png_match ACTUAL EXPECTED    exit 0 when they match, 1 when they differ
//   png_match --nonblank ACTUAL  exit 0 when the picture holds more than one colour
//
// Exit code 2 for a bad command line or an unreadable picture.
#include <cstdio>
#include <cstring>

#include "host/image_decode.h"

namespace {

struct Picture {
  int width = 0, height = 0;
  unsigned char* rgb = nullptr;
  DecodedImage image = {};
  ~Picture() { image_free(&image); }
  bool load(const char* path) {
    const char* reason = nullptr;
    if (!image_decode_file(path, 3, &image, &reason)) {
      fprintf(stderr, "png_match: cannot read %s: %s\n", path, reason);
      return false;
    }
    width = image.width;
    height = image.height;
    rgb = image.pixels;
    return true;
  }
  const unsigned char* at(int x, int y) const { return rgb + ((size_t)y * width + x) * 3; }
};

int level(unsigned char v) { return (v * 31 + 127) / 255; }

bool same_level(unsigned char a, unsigned char b) { return (a >> 3) == (b >> 3) || level(a) == level(b); }

int nonblank(const char* path) {
  Picture p;
  if (!p.load(path)) return 2;
  const unsigned char* first = p.at(0, 0);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      if (memcmp(p.at(x, y), first, 3) != 0) return 0;
  fprintf(stderr, "png_match: %s is one colour (%02X%02X%02X)\n", path, first[0], first[1], first[2]);
  return 1;
}

int compare(const char* actual_path, const char* expected_path) {
  Picture actual, expected;
  if (!actual.load(actual_path) || !expected.load(expected_path)) return 2;
  if (actual.width != expected.width || actual.height != expected.height) {
    fprintf(stderr, "png_match: size %dx%d, expected %dx%d\n", actual.width, actual.height,
            expected.width, expected.height);
    return 1;
  }
  long differing = 0;
  int first_x = -1, first_y = -1;
  for (int y = 0; y < actual.height; ++y) {
    for (int x = 0; x < actual.width; ++x) {
      const unsigned char* a = actual.at(x, y);
      const unsigned char* e = expected.at(x, y);
      bool same = true;
      for (int c = 0; c < 3; ++c) same = same && same_level(a[c], e[c]);
      if (same) continue;
      if (differing++ == 0) {
        first_x = x;
        first_y = y;
      }
    }
  }
  if (differing == 0) return 0;
  const unsigned char* a = actual.at(first_x, first_y);
  const unsigned char* e = expected.at(first_x, first_y);
  fprintf(stderr, "png_match: %ld pixels differ; first at (%d,%d): %02X%02X%02X, expected %02X%02X%02X\n",
          differing, first_x, first_y, a[0], a[1], a[2], e[0], e[1], e[2]);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && !strcmp(argv[1], "--nonblank")) return nonblank(argv[2]);
  if (argc == 3 && argv[1][0] != '-') return compare(argv[1], argv[2]);
  fprintf(stderr, "usage: png_match ACTUAL EXPECTED | png_match --nonblank ACTUAL\n");
  return 2;
}
