// services/rsguard.cpp — the integrity container around save-state images.
#include "services/rsguard.h"

#include <cstring>

#include "runtime/digest.h"

namespace {

constexpr u8 kMagic[8] = {'R', 'S', 'G', 'U', 'A', 'R', 'D', 0x01};

void put_u32(u8* p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = u8(v >> (8 * i));
}
void put_u64(u8* p, u64 v) {
  for (int i = 0; i < 8; ++i) p[i] = u8(v >> (8 * i));
}
u32 get_u32(const u8* p) {
  u32 v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
u64 get_u64(const u8* p) {
  u64 v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

void identity_field(const char* identity, u8 out[kRsguardIdentityField]) {
  memset(out, 0, kRsguardIdentityField);
  memcpy(out, identity, strlen(identity));
}

}  // namespace

bool rsguard_identity_valid(const char* identity) {
  if (!identity || !identity[0]) return false;
  return strnlen(identity, kRsguardIdentityField) < kRsguardIdentityField;
}

u64 rsguard_wrap(u8* buffer, u64 capacity, u64 n, const char* identity) {
  if (!rsguard_identity_valid(identity)) return 0;
  if (n > ~0ull - kRsguardOverhead) return 0;
  u64 total = n + kRsguardOverhead;
  if (!buffer) return total;
  if (capacity < total) return 0;
  memcpy(buffer, kMagic, sizeof kMagic);
  put_u64(buffer + 8, n);
  identity_field(identity, buffer + 16);
  put_u32(buffer + kRsguardHeaderSize + n, crc32_digest(buffer, kRsguardHeaderSize + n));
  return total;
}

bool rsguard_unwrap(const u8* data, u64 length, const char* identity, const u8** payload,
                    u64* payload_length) {
  if (!data || !payload || !payload_length) return false;
  if (length >= sizeof kMagic && memcmp(data, kMagic, sizeof kMagic) == 0) {
    if (!rsguard_identity_valid(identity) || length < kRsguardOverhead) return false;
    u64 n = get_u64(data + 8);
    if (n != length - kRsguardOverhead) return false;
    u8 expected[kRsguardIdentityField];
    identity_field(identity, expected);
    if (memcmp(data + 16, expected, sizeof expected) != 0) return false;
    if (get_u32(data + length - 4) != crc32_digest(data, length - 4)) return false;
    *payload = data + kRsguardHeaderSize;
    *payload_length = n;
    return true;
  }
  if (identity) return false;
  *payload = data;
  *payload_length = length;
  return true;
}
