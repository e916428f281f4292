/*
 * Exercises the container format in memory: a payload is wrapped under an identity string, then
 * unwrapped and checked. Two helpers carry the round trip, and the cases compare exact sizes,
 * damaged copies, wrong identities and length limits. No state is shared between cases.
 */
#include "services/rsguard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Puts the payload at its final offset first, because rsguard_wrap gets no payload pointer. An
// empty result means the wrap was refused.
std::vector<u8> wrap(const std::string& payload, const char* identity) {
  std::vector<u8> buffer(kRsguardHeaderSize + payload.size() + 4);
  memcpy(buffer.data() + kRsguardHeaderSize, payload.data(), payload.size());
  u64 n = rsguard_wrap(buffer.data(), buffer.size(), payload.size(), identity);
  if (n != buffer.size()) buffer.clear();
  return buffer;
}

bool unwraps(const std::vector<u8>& data, const char* identity, std::string* payload = nullptr) {
  const u8* p = nullptr;
  u64 n = 0;
  if (!rsguard_unwrap(data.data(), data.size(), identity, &p, &n)) return false;
  if (payload) payload->assign(reinterpret_cast<const char*>(p), n);
  return true;
}

TEST(Rsguard, WrapLaysOutHeaderIdentityAndCrc) {
  std::vector<u8> c = wrap("SLTR-image", "abc");
  ASSERT_EQ(c.size(), 10u + 52u);
  EXPECT_EQ(memcmp(c.data(), "RSGUARD\x01", 8), 0);
  EXPECT_EQ(c[8], 10);
  EXPECT_EQ(memcmp(c.data() + 16, "abc\0\0\0", 6), 0);
  std::string payload;
  ASSERT_TRUE(unwraps(c, "abc", &payload));
  EXPECT_EQ(payload, "SLTR-image");
  EXPECT_EQ(rsguard_wrap(nullptr, 0, 1000, "abc"), 1052u);
  EXPECT_EQ(rsguard_wrap(c.data(), c.size() - 1, 10, "abc"), 0u);
  // The 52 bytes of overhead would carry this size to exactly 2^64, which wraps to 0.
  EXPECT_EQ(rsguard_wrap(nullptr, 0, ~0ull - 51, "abc"), 0u);
}

TEST(Rsguard, AnyFlippedByteIsRefused) {
  std::vector<u8> c = wrap("payload bytes", "abc");
  for (size_t i = 0; i < c.size(); ++i) {
    std::vector<u8> damaged = c;
    damaged[i] ^= 0x01;
    EXPECT_FALSE(unwraps(damaged, "abc")) << "byte " << i;
  }
  // One byte more or less is refused too, so the size must match exactly.
  std::vector<u8> longer = c;
  longer.push_back(0);
  EXPECT_FALSE(unwraps(longer, "abc"));
  EXPECT_FALSE(unwraps(std::vector<u8>(c.begin(), c.end() - 1), "abc"));
}

TEST(Rsguard, IdentityMustMatch) {
  std::vector<u8> c = wrap("x", "abc");
  EXPECT_FALSE(unwraps(c, "abd"));
  // A prefix of the stored identity must not match.
  EXPECT_FALSE(unwraps(c, "ab"));
  EXPECT_FALSE(unwraps(c, nullptr));  // a container needs an identity
  std::vector<u8> bare = {'S', 'L', 'T', 'R', 10, 0, 0, 0};
  std::string payload;
  EXPECT_TRUE(unwraps(bare, nullptr, &payload));
  // All 8 bytes come back, since bare data has no header to strip.
  EXPECT_EQ(payload.size(), 8u);
  EXPECT_FALSE(unwraps(bare, "abc"));  // bare data under an identity
}

TEST(Rsguard, IdentityLengthLimits) {
  std::string id31(31, 'i'), id32(32, 'i');
  EXPECT_TRUE(rsguard_identity_valid(id31.c_str()));
  EXPECT_FALSE(rsguard_identity_valid(id32.c_str()));
  EXPECT_FALSE(rsguard_identity_valid(""));
  EXPECT_FALSE(rsguard_identity_valid(nullptr));
  std::vector<u8> c = wrap("x", id31.c_str());
  ASSERT_FALSE(c.empty());
  EXPECT_TRUE(unwraps(c, id31.c_str()));
  EXPECT_TRUE(wrap("x", id32.c_str()).empty());
  // Shares its first 31 characters with the stored identity, so a truncating compare would accept
  // it.
  EXPECT_FALSE(unwraps(c, id32.c_str()));
}

}  // namespace
