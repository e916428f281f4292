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

// Canonical Huffman codes for a list of code lengths, as a compressor
// assigns them; an over-subscribed list still gets codes (they collide).
std::vector<u32> canonical_codes(const std::vector<u8>& lengths) {
  u32 count[16] = {}, next[16] = {};
  for (u8 l : lengths)
    if (l) count[l]++;
  u32 code = 0;
  for (int bits = 1; bits < 16; bits++) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  std::vector<u32> codes(lengths.size());
  for (size_t s = 0; s < lengths.size(); s++)
    if (lengths[s]) codes[s] = next[lengths[s]]++;
  return codes;
}

// One final dynamic block: its header (the literal/length and distance code
// lengths sent through a code-length code), then the literals and the end
// of block. HLIT and HDIST are the two lists' sizes.
struct DynamicBlock {
  std::vector<u8> lit = std::vector<u8>(257), dist = std::vector<u8>(1);
  // Code-length code: 0-12 in 4 bits, 13-18 in 5 bits (complete).
  std::vector<u8> code_lengths = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5};
  bool repeat_first = false;  // a repeat of the previous length before any length
  std::string literals;

  std::vector<u8> bytes() const {
    static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    BitWriter w;
    w.bit(1);
    w.value(2, 2);
    w.value((u32)lit.size() - 257, 5);
    w.value((u32)dist.size() - 1, 5);
    w.value(19 - 4, 4);
    for (int sym : kOrder) w.value(code_lengths[sym], 3);
    const std::vector<u32> cl = canonical_codes(code_lengths);
    if (repeat_first) {
      w.code(cl[16], code_lengths[16]);
      w.value(0, 2);
    }
    for (const std::vector<u8>* list : {&lit, &dist})
      for (u8 len : *list) w.code(cl[len], code_lengths[len]);
    const std::vector<u32> lc = canonical_codes(lit);
    for (unsigned char c : literals) w.code(lc[c], lit[c]);
    w.code(lc[256], lit[256]);
    return w.bytes;
  }
};

DynamicBlock literal_a_block(size_t hlit = 257, size_t hdist = 2) {
  DynamicBlock b;
  b.lit.assign(hlit, 0);
  b.dist.assign(hdist, 0);
  b.lit['A'] = b.lit[256] = 1;
  b.dist[0] = b.dist[hdist - 1] = 1;
  b.literals = "A";
  return b;
}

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

// Dynamic block headers: complete codes and a lone one-bit code are taken;
// incomplete or over-subscribed codes, more than 286 literal/length or 30
// distance codes, no code at all and a repeat with nothing to repeat are
// refused as damaged.
TEST(ModInflate, DynamicBlockHeaders) {
  struct Case {
    const char* label;
    DynamicBlock block;
    bool ok;
  };
  std::vector<Case> cases;
  cases.push_back({"complete codes", literal_a_block(), true});
  {
    DynamicBlock b = literal_a_block(257, 1);  // one distance code of one bit
    cases.push_back({"lone one-bit distance code", b, true});
    b.lit['A'] = 0;  // and only the end of block for the literals
    b.literals = "";
    cases.push_back({"lone one-bit literal/length code", b, true});
    b.dist[0] = 2;
    cases.push_back({"lone two-bit distance code", b, false});
  }
  {
    DynamicBlock b = literal_a_block();
    b.lit['A'] = b.lit[256] = 2;
    cases.push_back({"incomplete literal/length code", b, false});
    b = literal_a_block(257, 3);
    b.dist[0] = b.dist[2] = 2;
    cases.push_back({"incomplete distance code", b, false});
    b = literal_a_block();
    b.code_lengths[18] = 0;
    cases.push_back({"incomplete code-length code", b, false});
  }
  cases.push_back({"HLIT 286", literal_a_block(286), true});
  cases.push_back({"HLIT 287", literal_a_block(287), false});
  cases.push_back({"HLIT 288", literal_a_block(288), false});
  cases.push_back({"HDIST 30", literal_a_block(257, 30), true});
  cases.push_back({"HDIST 31", literal_a_block(257, 31), false});
  cases.push_back({"HDIST 32", literal_a_block(257, 32), false});
  cases.push_back({"HLIT 286 and HDIST 30", literal_a_block(286, 30), true});
  {
    DynamicBlock b = literal_a_block();
    b.lit['B'] = 1;
    cases.push_back({"over-subscribed literal/length code", b, false});
    b = literal_a_block(257, 3);
    b.dist[1] = 1;
    cases.push_back({"over-subscribed distance code", b, false});
    b = literal_a_block();
    b.code_lengths[0] = 3;
    cases.push_back({"over-subscribed code-length code", b, false});
    b = literal_a_block();
    b.lit.assign(257, 0);
    b.dist.assign(2, 0);
    b.literals = "";
    cases.push_back({"all lengths zero", b, false});
    b = literal_a_block();
    b.repeat_first = true;
    cases.push_back({"repeat code first", b, false});
  }
  for (const Case& c : cases) {
    const std::vector<u8> stream = c.block.bytes();
    std::vector<u8> out;
    const bool ok = mod_inflate(stream.data(), stream.size(), c.block.literals.size(), out);
    EXPECT_EQ(ok, c.ok) << c.label;
    if (ok) {
      EXPECT_EQ(std::string(out.begin(), out.end()), c.block.literals) << c.label;
    }
  }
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
