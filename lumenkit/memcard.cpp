// lumenkit/memcard.cpp — formatting and creating memory cards.
#include "lumenkit/memcard.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kFrame = 128;

void seal(unsigned char* frame) {
  unsigned char x = 0;
  for (int i = 0; i < kFrame - 1; i++) x ^= frame[i];
  frame[kFrame - 1] = x;
}

}  // namespace

void lmk_memcard_format(unsigned char* buffer) {
  if (!buffer) return;
  memset(buffer, 0, 8192);
  memset(buffer + 8192, 0xFF, kLmkMemcardSize - 8192);
  buffer[0] = 'M';
  buffer[1] = 'C';
  seal(buffer);
  for (int f = 1; f <= 15; f++) {
    unsigned char* frame = buffer + f * kFrame;
    frame[0] = 0xA0;
    frame[8] = frame[9] = 0xFF;
    seal(frame);
  }
  for (int f = 16; f <= 35; f++) {
    unsigned char* frame = buffer + f * kFrame;
    memset(frame, 0xFF, 4);
    frame[8] = frame[9] = 0xFF;
    seal(frame);
  }
  memcpy(buffer + 63 * kFrame, buffer, kFrame);
}

int lmk_memcard_create(const char* path) {
  if (!path || !*path) return -1;
  unsigned char* image = (unsigned char*)malloc(kLmkMemcardSize);
  if (!image) return -1;
  lmk_memcard_format(image);
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) {
    free(image);
    return -1;
  }
  FILE* f = fdopen(fd, "wb");
  bool ok = false;
  if (!f) {
    close(fd);
  } else {
    ok = fwrite(image, 1, kLmkMemcardSize, f) == (size_t)kLmkMemcardSize;
    ok = fflush(f) == 0 && ok;
    ok = fclose(f) == 0 && ok;
  }
  free(image);
  // This call made the file: a partial card would block every retry (the
  // creation is exclusive) and could later be picked as a card.
  if (!ok) unlink(path);
  return ok ? 0 : -1;
}
