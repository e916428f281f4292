// coproc/sdd1_decode.h — the S-DD1 decompressor: Golomb code reader, bit
// generators, probability estimation and the bitplane context model.
//
// A decoder is a plain record on the caller's stack; one call decompresses a
// whole stream into the caller's buffer.
#pragma once

#include "base/types.h"

// Returns the compressed byte at a 24-bit address.
using Sdd1ByteSource = u8 (*)(void* ctx, u32 address24);

struct Sdd1Decoder {
  Sdd1ByteSource source;
  void* ctx;
  u32 address;       // compressed byte being consumed
  u8 bit_position;   // bits of it already consumed, most significant first
  u8 mps_count[8];   // per code number
  u8 lps_flag[8];
  u8 context_status[32];
  u8 context_mps[32];
  u8 bitplane_type;  // header & $C0
  u8 context_bits;   // header & $30
  u8 current_bitplane;
  u16 previous_bits[8];
  u16 bit_number;
  u16 output_length;  // 0 means 65536
  u8 trace;           // per-bit lines on standard error (capped per kind)
};

void sdd1_decoder_init(Sdd1Decoder* d, Sdd1ByteSource source, void* ctx, u32 address24);
// Writes the output length (65536 for 0) in bytes.
void sdd1_decompress(Sdd1Decoder* d, u8* buffer);
u8 sdd1_golomb_read(Sdd1Decoder* d, u32 code_number);
u8 sdd1_bit_generator(Sdd1Decoder* d, u32 code_number, u8* end_of_run);
u8 sdd1_probability_estimate(Sdd1Decoder* d, u32 context);
u8 sdd1_context_model(Sdd1Decoder* d);
// Run-length table entry for a codeword index.
u8 sdd1_run_table(u32 index);

// Whether VANTOR_SDD1_DEBUG is set (any value); read once per process.
bool sdd1_debug_enabled();
// Lines each per-bit trace kind may print in the whole process.
constexpr u32 kSdd1DecoderTraceLimit = 64;
