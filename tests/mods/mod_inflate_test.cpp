// Unpacking DEFLATE entries: exactly the declared size, nothing else.
#include "mods/mod_inflate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mods/zip_writer.h"

namespace {

// Writes DEFLATE bit fields: plain values least significant bit first,
// Huffman codes most significant bit first.
struct BitWriter {
  std::vector<u8> bytes;
  int used = 8;
  void bit(u32 b) {
    if (used == 8) {
      bytes.push_back(0);
      used = 0;
    }
    bytes.back() |= u8((b & 1) << used++);
  }
  void value(u32 v, int n) {
    for (int i = 0; i < n; i++) bit(v >> i);
  }
  void code(u32 c, int n) {
    for (int i = n - 1; i >= 0; i--) bit(c >> i);
  }
  // Fixed-code symbols.
  void literal(u32 sym) {
    if (sym < 144) code(0x30 + sym, 8);
    else if (sym < 256) code(0x190 + sym - 144, 9);
    else if (sym < 280) code(sym - 256, 7);
    else code(0xC0 + sym - 280, 8);
  }
  void fixed_header(bool final) {
    bit(final);
    value(1, 2);
  }
};

std::vector<u8> bytes_of(const std::string& s) { return std::vector<u8>(s.begin(), s.end()); }

TEST(ModInflate, KeepsToTheDeclaredSize) {
  const std::string text = "the quick brown fox jumps over the lazy dog, the quick brown fox again and again";
  const std::vector<u8> packed = bytes_of(zip_deflate_raw(text));

  BitWriter no_distance;  // a match before anything was written
  no_distance.fixed_header(true);
  no_distance.literal(257);
  no_distance.code(0, 5);

  BitWriter long_match;  // 'A', then 258 more from one byte back
  long_match.fixed_header(true);
  long_match.literal('A');
  long_match.literal(285);
  long_match.code(0, 5);
  long_match.literal(256);

  BitWriter bad_length_symbol, bad_distance_symbol;
  bad_length_symbol.fixed_header(true);
  bad_length_symbol.literal(286);
  bad_distance_symbol.fixed_header(true);
  bad_distance_symbol.literal('A');
  bad_distance_symbol.literal(257);
  bad_distance_symbol.code(30, 5);

  std::vector<u8> cut(packed.begin(), packed.begin() + packed.size() / 2);
  std::vector<u8> trailing = packed;
  trailing.insert(trailing.end(), {'j', 'u', 'n', 'k'});

  const struct {
    const char* label;
    std::vector<u8> stream;
    u64 expected;
    bool ok;
  } cases[] = {
      {"exact size", packed, text.size(), true},
      {"one byte fewer than declared", packed, text.size() + 1, false},
      {"one byte more than declared", packed, text.size() - 1, false},
      {"cut mid-block", cut, text.size(), false},
      {"no final block", {0x00, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'}, 3, false},
      {"bytes after the final block", trailing, text.size(), true},
      {"distance before the start", no_distance.bytes, 3, false},
      {"block type 3", {0x07, 0x00}, 0, false},
      {"stored NLEN not the complement", {0x01, 0x03, 0x00, 0x00, 0x00, 'a', 'b', 'c'}, 3, false},
      {"empty stored final block", {0x01, 0x00, 0x00, 0xFF, 0xFF}, 0, true},
      {"no input at all", {}, 0, false},
      {"length 258 at distance 1", long_match.bytes, 259, true},
      {"length symbol 286", bad_length_symbol.bytes, 1, false},
      {"distance symbol 30", bad_distance_symbol.bytes, 4, false},
  };
  for (const auto& c : cases) {
    std::vector<u8> out;
    EXPECT_EQ(mod_inflate(c.stream.data(), c.stream.size(), c.expected, out), c.ok) << c.label;
    if (c.ok) {
      EXPECT_EQ(out.size(), c.expected) << c.label;
    }
  }

  std::vector<u8> out;
  ASSERT_TRUE(mod_inflate(long_match.bytes.data(), long_match.bytes.size(), 259, out));
  EXPECT_EQ(std::string(out.begin(), out.end()), std::string(259, 'A'));
  ASSERT_TRUE(mod_inflate(packed.data(), packed.size(), text.size(), out));
  EXPECT_EQ(std::string(out.begin(), out.end()), text);
}

TEST(ModInflate, ALyingSizeCostsNoLargeAllocation) {
  // A few bytes that claim 200 MiB: the stream runs out long before, and the
  // output never grew anywhere near the claim.
  const std::vector<u8> packed = bytes_of(zip_deflate_raw(std::string(1000, 'x')));
  std::vector<u8> out;
  EXPECT_FALSE(mod_inflate(packed.data(), packed.size(), 200u << 20, out));
  EXPECT_EQ(out.size(), 1000u);
  EXPECT_LT(out.capacity(), 1u << 20);

  // A large real entry still unpacks through the growing buffer.
  const std::string big(3 << 20, 'z');
  const std::vector<u8> big_packed = bytes_of(zip_deflate_raw(big));
  ASSERT_TRUE(mod_inflate(big_packed.data(), big_packed.size(), big.size(), out));
  EXPECT_EQ(out.size(), big.size());
}

}  // namespace
