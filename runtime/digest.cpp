// runtime/digest.cpp — the published digest algorithms, unchanged.
#include "runtime/digest.h"

#include <cstring>

namespace {

// n must stay between 1 and 31: with n at 0 the other shift would be by 32, which is undefined for
// a u32. The same holds for rotr; the digests here pass constants from 1 to 30.
u32 rotl(u32 x, int n) { return (x << n) | (x >> (32 - n)); }
u32 rotr(u32 x, int n) { return (x >> n) | (x << (32 - n)); }

u32 load_be32(const u8* p) {
  // The casts come before the shifts because a u8 promotes to int, where a top byte of 0x80 or
  // more would shift into the sign bit.
  return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
}

void store_be32(u8* p, u32 v) {
  p[0] = (u8)(v >> 24);
  p[1] = (u8)(v >> 16);
  p[2] = (u8)(v >> 8);
  p[3] = (u8)v;
}

// Merkle-Damgard padding shared by SHA-1 and SHA-256: the message, a 1 bit,
// zeros, and the bit length as a big-endian u64.
template <typename Block, typename State>
void md_digest(State* state, Block block_fn, const void* data, u64 length) {
  const u8* bytes = static_cast<const u8*>(data);
  // Whole blocks are hashed straight from the caller's buffer; only the last 0 to 63 bytes are
  // copied, to be padded.
  u64 full = length / 64;
  for (u64 i = 0; i < full; i++) block_fn(state, bytes + i * 64);
  u8 tail[128] = {};
  u64 rest = length % 64;
  // The test keeps memcpy from receiving a null pointer when an empty message has no buffer.
  if (rest) std::memcpy(tail, bytes + full * 64, rest);
  tail[rest] = 0x80;
  // The 0x80 byte and the 8 length bytes need 9 bytes after the rest: 55 + 9 = 64 still fits one
  // block, 56 + 9 = 65 spills into a second.
  u64 tail_len = rest < 56 ? 64 : 128;
  u64 bits = length << 3;
  // Fills the length backwards from the last byte. A 3-byte message has 24 bits, so tail[63] is
  // 0x18 and the seven bytes before it stay 0.
  for (int i = 0; i < 8; i++) tail[tail_len - 1 - i] = (u8)(bits >> (8 * i));
  block_fn(state, tail);
  if (tail_len == 128) block_fn(state, tail + 64);
}

// t[s][i] is what byte i contributes to the register once s zero bytes have followed it, which
// lets crc32_update combine eight bytes with independent lookups.
struct CrcTables {
  u32 t[8][256];
  CrcTables() {
    for (u32 i = 0; i < 256; i++) {
      u32 c = i;
      for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    // Needs t[0] complete first, since the low byte of the previous entry can select any of its
    // 256 values.
    for (u32 i = 0; i < 256; i++)
      for (int s = 1; s < 8; s++) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
};

const CrcTables& crc_tables() {
  // Built once, on the first call; C++ makes that initialization thread-safe, and the tables are
  // only read afterwards.
  static const CrcTables tables;
  return tables;
}

}  // namespace

void sha1_block(u32 state[5], const u8 block[64]) {
  u32 w[80];
  for (int i = 0; i < 16; i++) w[i] = load_be32(block + 4 * i);
  for (int i = 16; i < 80; i++) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  u32 a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int i = 0; i < 80; i++) {
    u32 f, k;
    if (i < 20) { f = (b & c) | (~b & d); k = 0x5A827999; }
    else if (i < 40) { f = b ^ c ^ d; k = 0x6ED9EBA1; }
    else if (i < 60) { f = (b & c) | (b & d) | (c & d); k = 0x8F1BBCDC; }
    else { f = b ^ c ^ d; k = 0xCA62C1D6; }
    u32 t = rotl(a, 5) + f + e + k + w[i];
    // The order matters: each variable takes its neighbour's old value before that neighbour is
    // overwritten, and t was computed while a and e were still old.
    e = d; d = c; c = rotl(b, 30); b = a; a = t;
  }
  // Adding to the incoming state chains the blocks, so they must be passed in message order.
  state[0] += a; state[1] += b; state[2] += c; state[3] += d; state[4] += e;
}

void sha1_digest(const void* data, u64 length, u8 out[20]) {
  u32 state[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  md_digest(state, sha1_block, data, length);
  for (int i = 0; i < 5; i++) store_be32(out + 4 * i, state[i]);
}

void sha256_block(u32 state[8], const u8 block[64]) {
  static const u32 k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
  u32 w[64];
  for (int i = 0; i < 16; i++) w[i] = load_be32(block + 4 * i);
  for (int i = 16; i < 64; i++) {
    u32 s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    u32 s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  u32 a = state[0], b = state[1], c = state[2], d = state[3];
  u32 e = state[4], f = state[5], g = state[6], h = state[7];
  for (int i = 0; i < 64; i++) {
    u32 t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
    u32 t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // e takes d + t1 before d is overwritten with c.
    h = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
  }
  state[0] += a; state[1] += b; state[2] += c; state[3] += d;
  state[4] += e; state[5] += f; state[6] += g; state[7] += h;
}

void sha256_digest(const void* data, u64 length, u8 out[32]) {
  u32 state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  md_digest(state, sha256_block, data, length);
  for (int i = 0; i < 8; i++) store_be32(out + 4 * i, state[i]);
}

// A buffer may be fed in pieces by passing each result as the next crc; a length of 0 returns crc
// unchanged.
u32 crc32_update(u32 crc, const void* data, u64 length) {
  const CrcTables& tb = crc_tables();
  const u8* p = static_cast<const u8*>(data);
  // Slicing-by-8: eight bytes per step, the rest one at a time.
  while (length >= 8) {
    // Assembled byte by byte, so the host's byte order and the buffer's alignment do not matter.
    u32 lo = crc ^ ((u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24);
    // p[0] has seven bytes after it in this step and so uses t[7]; p[7] has none and uses t[0].
    crc = tb.t[7][lo & 0xFF] ^ tb.t[6][(lo >> 8) & 0xFF] ^ tb.t[5][(lo >> 16) & 0xFF] ^
          tb.t[4][lo >> 24] ^ tb.t[3][p[4]] ^ tb.t[2][p[5]] ^ tb.t[1][p[6]] ^ tb.t[0][p[7]];
    p += 8;
    length -= 8;
  }
  while (length--) crc = tb.t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

u32 crc32_digest(const void* data, u64 length) {
  // Empty input leaves the register at all ones, so the result is 0.
  return ~crc32_update(0xFFFFFFFFu, data, length);
}

void digest_to_hex(const u8* digest, u32 length, char* out) {
  static const char hex[] = "0123456789abcdef";
  for (u32 i = 0; i < length; i++) {
    out[2 * i] = hex[digest[i] >> 4];
    out[2 * i + 1] = hex[digest[i] & 15];
  }
  out[2 * length] = 0;
}
