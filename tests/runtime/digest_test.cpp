/*
 * Checks the SHA-1, SHA-256 and CRC-32 routines against fixed expected values. The SHA tests hash
 * a whole string in one call and compare hex text, so a mismatch prints readably. The CRC tests
 * also feed one buffer in two pieces, carrying the running value from call to call, and require
 * the one-call result.
 */
#include "runtime/digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The buffer has room for 64 digits and a terminator, so n may be 32 at most. The return reads up
// to the terminator, which digest_to_hex has to write.
std::string hex(const u8* d, u32 n) {
  char out[65];
  digest_to_hex(d, n, out);
  return out;
}

std::string sha1_hex(const std::string& s) {
  u8 d[20];
  sha1_digest(s.data(), s.size(), d);
  return hex(d, 20);
}

std::string sha256_hex(const std::string& s) {
  u8 d[32];
  sha256_digest(s.data(), s.size(), d);
  return hex(d, 32);
}

struct ShaVector {
  std::string input;
  const char* sha1;
  const char* sha256;
};

const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

TEST(Sha, PublishedVectors) {
  const ShaVector vectors[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {k448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const ShaVector& v : vectors) {
    EXPECT_EQ(sha1_hex(v.input), v.sha1) << v.input.size() << " bytes";
    EXPECT_EQ(sha256_hex(v.input), v.sha256) << v.input.size() << " bytes";
  }
}

TEST(Sha, PaddingBoundaries) {
  // 55 bytes fit the length in one block; 56 need a second one.
  EXPECT_EQ(sha256_hex(std::string(55, 'a')),
            "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318");
  // 56 data bytes, one marker byte and the 8-byte length make 65, one more than a block holds.
  EXPECT_EQ(sha256_hex(std::string(56, 'a')),
            "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
  EXPECT_EQ(sha1_hex(std::string(55, 'a')), "c1c8bbdc22796e28c0e15163d20899b65621d65a");
  EXPECT_EQ(sha1_hex(std::string(56, 'a')), "c2db330f6083854c99d4b5bfb6e8f29f201be699");
}

TEST(Crc32, KnownValues) {
  EXPECT_EQ(crc32_digest("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32_digest("", 0), 0u);
  EXPECT_EQ(crc32_update(0, "", 0), 0u);
}

TEST(Crc32, UpdateInPiecesEqualsOneCall) {
  std::vector<u8> data(1000);
  for (size_t i = 0; i < data.size(); i++) data[i] = (u8)(i * 31 + 7);
  u32 whole = crc32_digest(data.data(), data.size());
  // crc32_update neither seeds nor inverts: the caller starts it at all ones and complements the
  // end value, which crc32_digest does itself.
  EXPECT_EQ(~crc32_update(0xFFFFFFFFu, data.data(), data.size()), whole);
  // Uneven pieces cross the eight-byte steps at every offset.
  for (size_t split : {1u, 3u, 7u, 8u, 9u, 500u, 999u}) {
    u32 crc = crc32_update(0xFFFFFFFFu, data.data(), split);
    // The second call needs the raw running value; complementing it between the pieces would
    // change the result.
    crc = crc32_update(crc, data.data() + split, data.size() - split);
    EXPECT_EQ(~crc, whole) << "split at " << split;
  }
}

}  // namespace
