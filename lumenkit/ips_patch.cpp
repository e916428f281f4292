// lumenkit/ips_patch.cpp — the IPS and IPS32 applier.
#include "lumenkit/ips_patch.h"

#include <cstdlib>
#include <cstring>

namespace {

u64 read_be(const u8* p, int bytes) {
  u64 value = 0;
  for (int i = 0; i < bytes; i++) value = value << 8 | p[i];
  return value;
}

// Grows the buffer to hold end bytes, doubling from its capacity.
bool reserve(u8** buffer, u64* capacity, u64 end) {
  if (end <= *capacity) return true;
  // Starts from 1 because doubling a capacity of 0 would never reach end.
  u64 grown = *capacity ? *capacity : 1;
  while (grown < end) grown = grown > (u64)INT64_MAX / 2 ? end : grown * 2;
  u8* bigger = (u8*)realloc(*buffer, grown);
  // A failed realloc leaves the old block valid, so the caller still owns it and frees it.
  if (!bigger) return false;
  *buffer = bigger;
  *capacity = grown;
  return true;
}

}  // namespace

bool lmk_ips_apply(const u8* rom, u64 rom_size, const u8* patch, u64 patch_size, u8** out_image, u64* out_size) {
  if (!out_image || !out_size || (rom_size && !rom) || !patch || patch_size < 5) return false;
  int width;  // bytes of an offset, and of the end marker
  const char* marker;
  if (memcmp(patch, "PATCH", 5) == 0) {
    width = 3;
    marker = "EOF";
  } else if (memcmp(patch, "IPS32", 5) == 0) {
    width = 4;
    marker = "EEOF";
  } else {
    return false;
  }
  // Guarantees the first offset or marker can be read; the check at the loop's end does the same
  // for each later round.
  if (patch_size < (u64)(5 + width)) return false;
  // A ROM already above the cap can still be patched, but not grown.
  u64 limit = rom_size > kLmkIpsMaxImage ? rom_size : kLmkIpsMaxImage;

  u64 capacity = rom_size ? rom_size : 4096;
  u8* image = (u8*)malloc(capacity);
  if (!image) return false;
  if (rom_size) memcpy(image, rom, rom_size);
  u64 length = rom_size;

  u64 pos = 5;
  bool ok = false;
  for (;;) {
    // Tested before the offset is decoded, so the marker's bytes end the patch even where a record
    // could start.
    if (patch_size - pos >= (u64)width && memcmp(patch + pos, marker, (size_t)width) == 0) {
      ok = true;
      break;
    }
    u64 offset = read_be(patch + pos, width);
    pos += (u64)width;
    if (patch_size - pos < 2) break;
    u64 size = read_be(patch + pos, 2);
    pos += 2;
    u64 count = size;
    int fill = -1;
    // Size 0 marks a run: a two-byte count, then the fill byte. In the three-byte form, 00 00 10,
    // 00 00, 00 04, FF writes four FF bytes at offset 16.
    if (size == 0) {
      if (patch_size - pos < 3) break;
      count = read_be(patch + pos, 2);
      fill = patch[pos + 2];
      pos += 3;
    } else if (patch_size - pos < size) {
      break;
    }
    // Offset and count are at most 32 and 16 bits, so this 64-bit sum cannot wrap.
    u64 end = offset + count;
    if (end > limit || !reserve(&image, &capacity, end)) break;
    if (end > length) {
      // Grown memory is uninitialised. With length 100, a 4-byte record at 120 zeroes 100 to 123
      // before its data is copied.
      memset(image + length, 0, (size_t)(end - length));
      length = end;
    }
    if (fill >= 0) {
      memset(image + offset, fill, (size_t)count);
    } else {
      memcpy(image + offset, patch + pos, (size_t)size);
      pos += size;
    }
    // Too little left for another offset counts as a normal end, even without a marker.
    if (patch_size - pos < (u64)width) {
      ok = true;
      break;
    }
  }
  if (!ok) {
    free(image);
    return false;
  }
  *out_image = image;
  *out_size = length;
  return true;
}
