// coproc/sdd1_decode.cpp — the S-DD1 decompressor.
#include "coproc/sdd1_decode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/env.h"

namespace {

// One probability state: the Golomb code number its runs use, and the state that follows when a
// run ends without (next_mps) or with (next_lps) the less probable symbol.
struct Evolution {
  u8 code, next_mps, next_lps;
};

// States 1 to 24 are a ladder: a good run steps up one, a miss steps down one, with the ends held
// at 24 and 1. A zeroed context starts in state 0, moves to 25 and climbs 25 to 32 quickly; a miss
// there drops it onto the ladder, for example from 28 to 8.
constexpr Evolution kEvolution[33] = {
    {0, 25, 25}, {0, 2, 1},   {0, 3, 1},   {0, 4, 2},   {0, 5, 3},   {1, 6, 4},   {1, 7, 5},
    {1, 8, 6},   {1, 9, 7},   {2, 10, 8},  {2, 11, 9},  {2, 12, 10}, {2, 13, 11}, {3, 14, 12},
    {3, 15, 13}, {3, 16, 14}, {3, 17, 15}, {4, 18, 16}, {4, 19, 17}, {5, 20, 18}, {5, 21, 19},
    {6, 22, 20}, {6, 23, 21}, {7, 24, 22}, {7, 24, 23}, {0, 26, 1},  {1, 27, 2},  {2, 28, 4},
    {3, 29, 8},  {4, 30, 12}, {5, 31, 16}, {6, 32, 18}, {7, 24, 22},
};

// For index v with its top set bit at k: the k bits below it, inverted and
// read in reverse order.
struct RunTable {
  u8 entry[256];
  constexpr RunTable() : entry() {
    // Index 0 has no top set bit, so it is skipped and keeps the zero from the initialiser.
    for (u32 v = 1; v < 256; v++) {
      u32 k = 0;
      while ((v >> (k + 1)) != 0) k++;
      // For v = 13 (binary 1101) k is 3, the bits below are 101, inverted 010, and reversed still
      // 010, so the entry is 2.
      const u32 below = ~v & ((1u << k) - 1);
      u32 reversed = 0;
      for (u32 i = 0; i < k; i++) reversed |= ((below >> i) & 1) << (k - 1 - i);
      entry[v] = static_cast<u8>(reversed);
    }
  }
};
constexpr RunTable kRunTable;

// One counter per trace kind, for the whole process.
enum TraceKind { kBgPre, kGcrDebug, kGcr, kGrc, kBgMid, kBgPost, kBg, kPem, kCm, kTraceKinds };
u32 g_trace_lines[kTraceKinds];

// With kTrace false the test stops before the counter, so the untraced instantiations never touch
// the global counts.
template <bool kTrace>
inline bool trace_line(const Sdd1Decoder*, TraceKind kind) {
  return kTrace && thin_first_n(&g_trace_lines[kind], kSdd1DecoderTraceLimit);
}

// Masking here lets callers pass address + 1 without care: after $FFFFFF the stream goes on at 0.
inline u8 byte_at(const Sdd1Decoder* d, u32 address) { return d->source(d->ctx, address & 0xFFFFFF); }

}  // namespace

bool sdd1_debug_enabled() { return env_on(kSwSdd1Debug); }

u8 sdd1_run_table(u32 index) { return kRunTable.entry[index & 0xFF]; }

// The caller must set output_length before this call; it is the one field that survives the
// clearing. The source must be ready too, because the header byte is read here.
void sdd1_decoder_init(Sdd1Decoder* d, Sdd1ByteSource source, void* ctx, u32 address24) {
  const u16 length = d->output_length;
  memset(d, 0, sizeof *d);
  d->output_length = length;
  d->source = source;
  d->ctx = ctx;
  d->address = address24 & 0xFFFFFF;
  d->bit_position = 4;  // the header's low nibble is already code
  d->trace = sdd1_debug_enabled();
  // Reads through d->source and d->ctx, so it has to follow their assignment.
  const u8 header = byte_at(d, d->address);
  d->bitplane_type = header & 0xC0;
  d->context_bits = header & 0x30;
  // context_model changes the plane before using it, so these starting values are chosen to make
  // the first bit land in plane 0. For $40, 7 toggles to 6, and the step of 2 taken at bit 0 wraps
  // it to 0.
  switch (d->bitplane_type) {
    case 0x00: d->current_bitplane = 1; break;
    case 0x40: d->current_bitplane = 7; break;
    case 0x80: d->current_bitplane = 3; break;
    default: d->current_bitplane = 0; break;
  }
}

namespace {

// Reads one codeword, left-aligned in the result. A clear first bit is the whole codeword; a set
// one is followed by n more bits. The caller tests bit 7 first, since the bits below it mean
// nothing when it is clear.
template <bool kTrace>
inline u8 golomb_read(Sdd1Decoder* d, u32 n) {
  const u8 b0 = byte_at(d, d->address);
  const u8 old = d->bit_position;
  u8 codeword = static_cast<u8>(b0 << old);
  d->bit_position = static_cast<u8>(old + 1);
  if (trace_line<kTrace>(d, kGcrDebug))
    fprintf(stderr, "[SDD1_GCR_DEBUG] byte_ptr=%u byte0=%02X bit_count=%u code_len=%u codeword_partial=%02X\n",
            d->address, b0, d->bit_position, n, codeword);
  if (codeword & 0x80) {
    const u8 b1 = byte_at(d, d->address + 1);
    // The codeword has at most 1 + 7 bits, so two bytes always cover it. With old = 0 the shift is
    // by 8 and adds nothing, as b0 already holds all of it.
    codeword = static_cast<u8>(codeword | (b1 >> (8 - old)));
    d->bit_position = static_cast<u8>(d->bit_position + n);
    if (trace_line<kTrace>(d, kGcr))
      fprintf(stderr, "[SDD1_GCR] byte0=%02X byte1=%02X bit_count=%u code_len=%u codeword=%02X ESCAPE\n", b0, b1,
              d->bit_position, n, codeword);
  } else if (trace_line<kTrace>(d, kGcr)) {
    fprintf(stderr, "[SDD1_GCR] byte0=%02X bit_count=%u code_len=%u codeword=%02X\n", b0, d->bit_position, n,
            codeword);
  }
  // The position is at most 7 + 1 + 7 = 15 here, so moving on by one byte is enough.
  if (d->bit_position >= 8) {
    d->address = (d->address + 1) & 0xFFFFFF;
    d->bit_position = static_cast<u8>(d->bit_position - 8);
  }
  return codeword;
}

// Returns 0 for the more probable symbol and 1 for the less probable one, not the final pixel bit.
// Run state belongs to the code number, so contexts that share a code number draw from the same
// run.
template <bool kTrace>
inline u8 bit_generator(Sdd1Decoder* d, u32 n, u8* end_of_run) {
  const bool new_run = d->mps_count[n] == 0 && d->lps_flag[n] == 0;
  if (trace_line<kTrace>(d, kBgPre))
    fprintf(stderr, "[SDD1_BG_PRE] code_num=%u MPScount(BEFORE)=%u LPSind(BEFORE)=%u will_call_getRunCount=%u\n", n,
            d->mps_count[n], d->lps_flag[n], new_run ? 1u : 0u);
  if (new_run) {
    const u8 c = golomb_read<kTrace>(d, n);
    if (c & 0x80) {
      d->lps_flag[n] = 1;
      // The shift leaves the leading 1 and the n bits after it. With n = 3 and c = $D0 the index
      // is 13 and the entry 2: two more probable symbols, then the less probable one.
      d->mps_count[n] = kRunTable.entry[c >> (7 - n)];
      if (trace_line<kTrace>(d, kGrc))
        fprintf(stderr, "[SDD1_GRC] code_num=%u codeword=%02X -> LPSind=1 MPScount=%u (table_idx=%u)\n", n, c,
                d->mps_count[n], static_cast<u32>(c >> (7 - n)));
    } else {
      d->lps_flag[n] = 0;
      // A clear codeword is a full run of 2^n more probable symbols with no miss at its end; 128
      // for n = 7 still fits the byte.
      d->mps_count[n] = static_cast<u8>(1u << n);
      if (trace_line<kTrace>(d, kGrc))
        fprintf(stderr, "[SDD1_GRC] code_num=%u codeword=%02X -> LPSind=0 MPScount=%u\n", n, c, d->mps_count[n]);
    }
  }
  if (trace_line<kTrace>(d, kBgMid))
    fprintf(stderr, "[SDD1_BG_MID] code_num=%u MPScount(AFTER)=%u LPSind(AFTER)=%u\n", n, d->mps_count[n],
            d->lps_flag[n]);
  u8 bit;
  if (d->mps_count[n]) {
    d->mps_count[n]--;
    bit = 0;
  } else {
    // Clearing the flag with the count at 0 makes the next call for this code number read a new
    // codeword.
    d->lps_flag[n] = 0;
    bit = 1;
  }
  if (trace_line<kTrace>(d, kBgPost))
    fprintf(stderr, "[SDD1_BG_POST] code_num=%u MPScount=%u LPSind=%u -> bit=%u\n", n, d->mps_count[n],
            d->lps_flag[n], bit);
  *end_of_run = d->mps_count[n] == 0 && d->lps_flag[n] == 0;
  if (trace_line<kTrace>(d, kBg))
    fprintf(stderr, "[SDD1_BG] code_num=%u MPScount=%u LPSind=%u -> bit=%u endOfRun=%u\n", n, d->mps_count[n],
            d->lps_flag[n], bit, *end_of_run);
  return bit;
}

// Turns the generator's symbol into a real bit by XOR with the context's more probable value. The
// state moves only at the end of a run, not at each bit.
template <bool kTrace>
inline u8 probability_estimate(Sdd1Decoder* d, u32 context) {
  const u8 s = d->context_status[context];
  const u8 m = d->context_mps[context];
  const u32 code = kEvolution[s].code;
  u8 end = 0;
  const u8 bit = bit_generator<kTrace>(d, code, &end);
  if (end) {
    if (bit) {
      // Only in states 0 and 1 does a miss also swap the more probable value. The bit returned
      // below uses m, saved before the swap.
      if (s < 2) d->context_mps[context] ^= 1;
      d->context_status[context] = kEvolution[s].next_lps;
    } else {
      d->context_status[context] = kEvolution[s].next_mps;
    }
  }
  if (trace_line<kTrace>(d, kPem))
    fprintf(stderr, "[SDD1_PEM] context=%u currStatus=%u code_num=%u currentMPS=%u bit=%u endOfRun=%u\n", context, s,
            code, m, bit, end);
  return m ^ bit;
}

template <bool kTrace>
inline u8 context_model(Sdd1Decoder* d) {
  switch (d->bitplane_type) {
    case 0x00: d->current_bitplane ^= 1; break;
    case 0x40:
      d->current_bitplane ^= 1;
      // 128 bits are 64 for each plane of a pair, or 16 output bytes; then the next pair takes
      // over, 6/7 being followed by 0/1.
      if ((d->bit_number & 0x7F) == 0) d->current_bitplane = (d->current_bitplane + 2) & 7;
      break;
    case 0x80:
      d->current_bitplane ^= 1;
      if ((d->bit_number & 0x7F) == 0) d->current_bitplane ^= 2;
      break;
    default: d->current_bitplane = d->bit_number & 7; break;
  }
  const u32 plane = d->current_bitplane & 7;
  const u32 p = d->previous_bits[plane];
  // Odd planes use contexts 16 to 31 and even ones 0 to 15, which stays inside the 32-entry
  // arrays.
  u32 context = (plane & 1) << 4;
  // Bit j of p is the plane's bit decoded j + 1 steps earlier: bit 0 is the previous one, bit 7
  // the one eight back. For $00, p = $81 gives 1 | 4 = 5.
  switch (d->context_bits) {
    case 0x00: context |= (p & 1) | ((p >> 5) & 0x0E); break;
    case 0x10: context |= (p & 1) | ((p >> 5) & 0x0C); break;
    case 0x20: context |= (p & 1) | ((p >> 5) & 0x06); break;
    default: context |= (p & 3) | ((p >> 5) & 0x0C); break;
  }
  const u8 bit = probability_estimate<kTrace>(d, context);
  d->previous_bits[plane] = static_cast<u16>(p << 1 | bit);
  if (trace_line<kTrace>(d, kCm))
    fprintf(stderr,
            "[SDD1_CM] bitplane_type=%02X contextBitsInfo=%02X bit_number=%u currBitplane=%u currContext=%u -> "
            "bit=%u\n",
            d->bitplane_type, d->context_bits, d->bit_number, plane, context, bit);
  // This wraps at 65536, which does no harm because only its low seven bits are used.
  d->bit_number++;
  return bit;
}

// The buffer must hold the full length, 65536 bytes when output_length is 0.
template <bool kTrace>
void decompress(Sdd1Decoder* d, u8* buffer) {
  const u32 length = d->output_length ? d->output_length : 0x10000u;
  if (d->bitplane_type == 0xC0) {
    for (u32 i = 0; i < length; i++) {
      u32 byte = 0;
      // Bit k of the byte comes from plane k, because context_model picks the plane from
      // bit_number & 7 in this mode.
      for (u32 k = 0; k < 8; k++) byte |= static_cast<u32>(context_model<kTrace>(d)) << k;
      buffer[i] = static_cast<u8>(byte);
    }
    return;
  }
  u8 r2 = 0;
  for (u32 i = 0; i < length; i++) {
    if (i & 1) {
      buffer[i] = r2;
      continue;
    }
    u32 r1 = 0, high = 0;
    // The two calls must stay in this order: context_model alternates planes, so the first yields
    // the even plane and the second the odd one. Sixteen bits make two bytes, and the odd one
    // waits in r2 for the next pass.
    for (int k = 7; k >= 0; k--) {
      r1 |= static_cast<u32>(context_model<kTrace>(d)) << k;
      high |= static_cast<u32>(context_model<kTrace>(d)) << k;
    }
    buffer[i] = static_cast<u8>(r1);
    r2 = static_cast<u8>(high);
  }
}

}  // namespace

u8 sdd1_golomb_read(Sdd1Decoder* d, u32 n) { return d->trace ? golomb_read<true>(d, n) : golomb_read<false>(d, n); }

u8 sdd1_bit_generator(Sdd1Decoder* d, u32 n, u8* end_of_run) {
  return d->trace ? bit_generator<true>(d, n, end_of_run) : bit_generator<false>(d, n, end_of_run);
}

u8 sdd1_probability_estimate(Sdd1Decoder* d, u32 context) {
  return d->trace ? probability_estimate<true>(d, context) : probability_estimate<false>(d, context);
}

u8 sdd1_context_model(Sdd1Decoder* d) { return d->trace ? context_model<true>(d) : context_model<false>(d); }

// The trace choice is made once per stream, which keeps the test out of the per-bit loops.
void sdd1_decompress(Sdd1Decoder* d, u8* buffer) {
  if (d->trace)
    decompress<true>(d, buffer);
  else
    decompress<false>(d, buffer);
}
