// services/rsguard.cpp — the integrity container around save-state images.
#include "services/rsguard.h"

#include <cstring>

#include "base/byte_order.h"
#include "runtime/digest.h"

namespace {

constexpr u8 kMagic[8] = {'R', 'S', 'G', 'U', 'A', 'R', 'D', 0x01};

// Copies the text without its terminator and with no bound of its own, so callers must pass it
// through rsguard_identity_valid first. The zero fill lets rsguard_unwrap compare the whole field.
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
  // Without this check n + 52 could wrap to a small total that passes the capacity test.
  if (n > ~0ull - kRsguardOverhead) return 0;
  u64 total = n + kRsguardOverhead;
  if (!buffer) return total;
  if (capacity < total) return 0;
  memcpy(buffer, kMagic, sizeof kMagic);
  write_le64(buffer + 8, n);
  identity_field(identity, buffer + 16);
  // Comes last because the CRC covers the header as well as the payload.
  write_le32(buffer + kRsguardHeaderSize + n, crc32_digest(buffer, kRsguardHeaderSize + n));
  return total;
}

bool rsguard_unwrap(const u8* data, u64 length, const char* identity, const u8** payload,
                    u64* payload_length) {
  if (!data || !payload || !payload_length) return false;
  if (length >= sizeof kMagic && memcmp(data, kMagic, sizeof kMagic) == 0) {
    if (!rsguard_identity_valid(identity) || length < kRsguardOverhead) return false;
    u64 n = read_le64(data + 8);
    // The length must match exactly: a 100-byte payload needs 152 bytes. The minimum checked above
    // keeps the subtraction from wrapping.
    if (n != length - kRsguardOverhead) return false;
    u8 expected[kRsguardIdentityField];
    identity_field(identity, expected);
    if (memcmp(data + 16, expected, sizeof expected) != 0) return false;
    if (read_le32(data + length - 4) != crc32_digest(data, length - 4)) return false;
    *payload = data + kRsguardHeaderSize;
    *payload_length = n;
    return true;
  }
  // A title with an identity takes no bare data, so an image without a container is refused.
  if (identity) return false;
  *payload = data;
  *payload_length = length;
  return true;
}
