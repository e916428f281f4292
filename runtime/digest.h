// runtime/digest.h — SHA-1, SHA-256 and CRC-32 over byte buffers.
// The one-shot functions are complete in one call; digests come out as raw
// bytes (callers print them as lowercase hex, "%02x" per byte).
#pragma once

#include "base/types.h"

void sha1_block(u32 state[5], const u8 block[64]);
void sha1_digest(const void* data, u64 length, u8 out[20]);

void sha256_block(u32 state[8], const u8 block[64]);
void sha256_digest(const void* data, u64 length, u8 out[32]);

// The standard CRC-32 (reflected polynomial 0xEDB88320, register started at
// all ones, final value inverted).
u32 crc32_digest(const void* data, u64 length);
// The raw register update: no initial or final inversion; the caller picks both.
u32 crc32_update(u32 crc, const void* data, u64 length);

// Lowercase hex of a digest into out (2 * length + 1 bytes).
void digest_to_hex(const u8* digest, u32 length, char* out);
