// The S-DD1: decompressor, memory map, registers, DMA and CPU streams, state.
#include "coproc/sdd1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "console/cart.h"
#include "console/ppu.h"
#include "console/snes.h"
#include "coproc/sdd1_decode.h"
#include "runtime/frame_runner.h"
#include "services/savestate.h"
#include "base/state_io.h"
#include "support/asm65816.h"
#include "support/runtime_fixture.h"

namespace {

// A compressed stream in memory at address 0, recording what is read.
struct Source {
  std::vector<u8> bytes;
  u32 highest_read = 0;
  static u8 read(void* ctx, u32 address) {
    Source* s = static_cast<Source*>(ctx);
    s->highest_read = std::max(s->highest_read, address);
    return address < s->bytes.size() ? s->bytes[address] : 0;
  }
};

std::vector<u8> decode(Source* src, u32 length, u32* final_address = nullptr) {
  Sdd1Decoder d;
  d.output_length = static_cast<u16>(length);
  sdd1_decoder_init(&d, Source::read, src, 0);
  std::vector<u8> out(length ? length : 0x10000);
  sdd1_decompress(&d, out.data());
  if (final_address) *final_address = d.address;
  return out;
}

// --- Decoder -----------------------------------------------------------------

TEST(Sdd1Decoder, HandTracedStreams) {
  // $C8 $00: type $C0 (each byte from bit 0 up), context bits $00; the code
  // starts at bit 4 of the header: 1000, then the zero byte.
  //  bit 0 (plane 0, context 0, state 0, code 0): codeword $80 is an escape:
  //        run table[1] = 0 MPSs then an LPS -> 1; state 0 toggles context
  //        0's MPS to 1 and moves to state 25.
  //  bit 1 (plane 1, context 16, code 0): codeword 0 is a run of one MPS -> 0;
  //        context 16 moves to state 25.
  //  bit 2 (context 0, state 25, MPS 1): a one-MPS run gives 1 ^ 0 = 1; state 26.
  //  bit 3 (context 16): 0, and the header's last code bit is used up, so the
  //        address moves to the zero byte.
  //  bit 4 (context 0, state 26, code 1): codeword 0 -> a run of 2 MPSs, the
  //        first gives 1.
  //  bit 5 (context 16, state 26, code 1): the second MPS of that code-1
  //        run (the generator is per code, not per context) ends it -> 0.
  //  bit 6 (context 0, code 1): a fresh run of 2, first MPS -> 1.
  //  bit 7 (context 16, state 27, code 2): a run of 4 begins -> 0.
  // Bits 0, 2, 4 and 6 are set: $55. Three bits of the zero byte are used.
  Source c0{{0xC8, 0x00}};
  u32 end = 0;
  EXPECT_EQ(decode(&c0, 1, &end), std::vector<u8>({0x55}));
  EXPECT_EQ(end, 1u);
  EXPECT_LE(c0.highest_read, end + 1);

  // $C8 $80: bits 0 to 3 as above, the fourth codeword ending on the
  // header's last bit, so bit 4 reads the next byte from its first bit.
  //  bit 4 (context 0, state 26, code 1): codeword $80 is an escape, run
  //        table[2] = 1 MPS then an LPS; the MPS gives 1.
  //  bit 5 (context 16, state 26, MPS 0): that run's LPS -> 1.
  //  bit 6 (context 0, code 1): codeword 0 (bits 2 and 3), a run of 2 -> 1.
  //  bit 7 (context 16, state 2, code 0): a run of one MPS -> 0.
  // Bits 0, 2, 4, 5 and 6 are set: $75.
  Source boundary{{0xC8, 0x80}};
  EXPECT_EQ(decode(&boundary, 1, &end), std::vector<u8>({0x75}));
  EXPECT_EQ(end, 1u);

  // $08 $00: type $00 alternates planes 0 and 1 into r1 and r2 from bit 7
  // down, with the same code bits: plane 0 gives 1, 0, 1, 0 ... and plane 1
  // stays 0.
  Source t00{{0x08, 0x00}};
  EXPECT_EQ(decode(&t00, 2, &end), std::vector<u8>({0xAA, 0x00}));
  EXPECT_LE(t00.highest_read, end + 1);
  Source t00_odd{{0x08, 0x00, 0x00, 0x00}};
  EXPECT_EQ(decode(&t00_odd, 3, &end), std::vector<u8>({0xAA, 0x00, 0x00}));
  EXPECT_GE(t00_odd.highest_read, 2u);  // the second pair needs the byte at +2
  EXPECT_LE(t00_odd.highest_read, end + 1);
}

// Type $40 works on one plane pair for 128 bits and then moves two planes on
// (planes 0/1, 2/3, 4/5 here), each pair with a history of its own. The
// expected bytes follow the decoding steps one by one for a code stream of
// $55 bytes; 40 bytes reach the third pair.
TEST(Sdd1Decoder, Type40MovesToTheNextPlanePairEvery128Bits) {
  Source src{std::vector<u8>(49, 0x55)};
  src.bytes[0] = 0x40;
  u32 end = 0;
  const std::vector<u8> expected = {
      0x08, 0x0D, 0x1F, 0x40, 0x23, 0x78, 0x72, 0x6C, 0xE7, 0x0E, 0x97, 0x1B, 0x3E, 0xED,
      0x7C, 0x9A, 0x30, 0x18, 0x67, 0xD0, 0xAF, 0x89, 0xCB, 0x4F, 0x5A, 0xA6, 0xDB, 0x84,
      0x1A, 0x59, 0x6C, 0x17, 0x13, 0xA4, 0x0C, 0x13, 0x1F, 0xBC, 0xC1, 0x36,
  };
  EXPECT_EQ(decode(&src, 40, &end), expected);
  EXPECT_EQ(end, 38u);
}

TEST(Sdd1Decoder, ZeroCodeBitsGiveZerosForEveryTypeAndContextMode) {
  for (u8 type : {0x00, 0x40, 0x80, 0xC0})
    for (u8 bits : {0x00, 0x10, 0x20, 0x30})
      for (u32 length : {1u, 2u, 3u, 0u}) {
        Source src{{static_cast<u8>(type | bits)}};
        u32 end = 0;
        std::vector<u8> out = decode(&src, length, &end);
        EXPECT_EQ(out.size(), length ? length : 0x10000u);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](u8 v) { return v == 0; }))
            << int(type) << " " << int(bits) << " " << length;
        EXPECT_LE(src.highest_read, end + 1);
      }
}

TEST(Sdd1Decoder, NoReadPastTheFinalAddress) {
  std::vector<u8> bytes(0x20000);
  u32 x = 12345;
  for (u8& b : bytes) b = static_cast<u8>((x = x * 1103515245 + 12345) >> 16);
  for (u8 header : {0x00, 0x50, 0xA0, 0xF0}) {
    Source src{bytes};
    src.bytes[0] = static_cast<u8>(header | (bytes[0] & 0x0F));
    u32 end = 0;
    decode(&src, 4097, &end);
    EXPECT_LE(src.highest_read, end + 1) << int(header);
    EXPECT_GT(end, 100u);
  }
}

TEST(Sdd1Decoder, RunTableAndEscapes) {
  EXPECT_EQ(sdd1_run_table(0), 0);
  EXPECT_EQ(sdd1_run_table(1), 0);
  EXPECT_EQ(sdd1_run_table(4), 3);
  EXPECT_EQ(sdd1_run_table(6), 2);
  EXPECT_EQ(sdd1_run_table(7), 0);
  EXPECT_EQ(sdd1_run_table(0x80), 127);
  EXPECT_EQ(sdd1_run_table(0xFF), 0);
  EXPECT_EQ(sdd1_run_table(0xC0), 126);

  // Where a codeword ends decides where the next one starts: one that uses
  // up its byte's last bit moves the address on at once.
  const struct Case {
    const char* what;
    u8 bit_position, code, b0, b1;
    u8 codeword, position_after;
    u32 address_after;
  } cases[] = {
      // 10 from $02, then the top six bits of $C0.
      {"code 3 straddling two bytes", 6, 3, 0x02, 0xC0, 0xB0, 2, 1},
      {"code 3 escape ending on the boundary", 4, 3, 0x08, 0xA0, 0x8A, 0, 1},
      {"code 0 run ending on the boundary", 7, 0, 0x00, 0xFF, 0x00, 0, 1},
      {"code 0 escape ending on the boundary", 7, 0, 0x01, 0xFF, 0xFF, 0, 1},
      {"code 2 inside its byte", 2, 2, 0x20, 0x00, 0x80, 5, 0},
  };
  for (const Case& c : cases) {
    Source one{{c.b0, c.b1}};
    Sdd1Decoder g;
    g.output_length = 1;
    sdd1_decoder_init(&g, Source::read, &one, 0);
    g.bit_position = c.bit_position;
    EXPECT_EQ(sdd1_golomb_read(&g, c.code), c.codeword) << c.what;
    EXPECT_EQ(g.address, c.address_after) << c.what;
    EXPECT_EQ(g.bit_position, c.position_after) << c.what;
  }
  // With code 0 an escape is an LPS right away.
  Source src{{0x80, 0x00}};
  Sdd1Decoder d;
  d.output_length = 1;
  sdd1_decoder_init(&d, Source::read, &src, 0);
  d.bit_position = 0;
  d.address = 0;
  u8 end = 0;
  EXPECT_EQ(sdd1_bit_generator(&d, 0, &end), 1);
  EXPECT_EQ(end, 1);
}

TEST(Sdd1Decoder, EvolutionTransitions) {
  struct Case {
    u8 state;
    bool lps;
    u8 next;
    bool toggles;
  } cases[] = {{0, true, 25, true},  {1, true, 1, true},   {2, true, 1, false},   {0, false, 25, false},
               {24, false, 24, false}, {25, true, 1, false}, {32, false, 24, false}, {32, true, 22, false},
               {16, false, 17, false}, {16, true, 15, false}};
  for (const Case& c : cases) {
    Source src{{0x00}};
    Sdd1Decoder d;
    d.output_length = 1;
    sdd1_decoder_init(&d, Source::read, &src, 0);
    d.context_status[3] = c.state;
    d.context_mps[3] = 1;
    // Force the generator's run: one MPS left, or an LPS alone.
    const u8 tables[33] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3,
                           4, 4, 5, 5, 6, 6, 7, 7, 0, 1, 2, 3, 4, 5, 6, 7};
    const u8 code = tables[c.state];
    d.mps_count[code] = c.lps ? 0 : 1;
    d.lps_flag[code] = c.lps ? 1 : 0;
    EXPECT_EQ(sdd1_probability_estimate(&d, 3), c.lps ? 0 : 1) << int(c.state);
    EXPECT_EQ(d.context_status[3], c.next) << int(c.state);
    EXPECT_EQ(d.context_mps[3], c.toggles ? 0 : 1) << int(c.state);
  }
}

// --- Mapping and registers ---------------------------------------------------

struct Board {
  std::vector<u8> rom = std::vector<u8>(0x800000);
  Sdd1* sdd1;
  explicit Board(u32 size = 0x800000) {
    rom.resize(size);
    sdd1 = sdd1_new(rom.data(), size, nullptr, 0);
    sdd1_reset(sdd1);
  }
  ~Board() { sdd1_free(sdd1); }
};

TEST(Sdd1Map, BanksAndRemapBits) {
  Board b;
  const u32 none = 0xFFFFFFFFu;
  EXPECT_EQ(sdd1_mmc_rom_offset(b.sdd1, 0xD12345), 0x112345u);
  sdd1_write_reg(b.sdd1, 0x4805, 0x07);
  EXPECT_EQ(sdd1_mmc_rom_offset(b.sdd1, 0xD12345), 0x712345u);
  sdd1_write_reg(b.sdd1, 0x4804, 0xFF);
  EXPECT_EQ(sdd1_read_reg(b.sdd1, 0x4804), 0x8F);
  EXPECT_EQ(sdd1_mmc_rom_offset(b.sdd1, 0xC00000), none);  // block 15 lies past 8 MiB
  EXPECT_EQ(sdd1_mmc_read(b.sdd1, 0xC00000), 0);
  EXPECT_EQ(sdd1_lorom_offset(b.sdd1, 0x20, 0x8000), 0x100000u);
  sdd1_write_reg(b.sdd1, 0x4805, 0x80);
  EXPECT_EQ(sdd1_lorom_offset(b.sdd1, 0x20, 0x8000), 0u);
  EXPECT_EQ(sdd1_lorom_offset(b.sdd1, 0xA1, 0x8000), 0x108000u);
  sdd1_write_reg(b.sdd1, 0x4807, 0x80);
  EXPECT_EQ(sdd1_lorom_offset(b.sdd1, 0xA1, 0x8000), 0x008000u);
  EXPECT_EQ(sdd1_lorom_offset(b.sdd1, 0x00, 0x7FFF), none);
  EXPECT_EQ(sdd1_lorom_offset(b.sdd1, 0x40, 0x8000), none);
  Board small(0x10000);
  EXPECT_EQ(sdd1_lorom_offset(small.sdd1, 0x02, 0x8000), none);
  EXPECT_EQ(sdd1_mmc_rom_offset(small.sdd1, 0xC10000), none);
  EXPECT_EQ(sdd1_mmc_rom_offset(nullptr, 0xC00000), none);
  EXPECT_EQ(sdd1_read_reg(b.sdd1, 0x4802), 0);
  EXPECT_EQ(sdd1_read_reg(b.sdd1, 0x480C), 0);
}

// Puts a compressed stream at $C0:8000 (ROM offset $8000).
void put_stream(Board& b, const std::vector<u8>& stream) { std::copy(stream.begin(), stream.end(), b.rom.begin() + 0x8000); }

void mirror_channel(Sdd1* s, int ch, u32 address, u16 size) {
  const u16 base = static_cast<u16>(0x4300 | ch << 4);
  const u8 bytes[5] = {static_cast<u8>(address), static_cast<u8>(address >> 8), static_cast<u8>(address >> 16),
                       static_cast<u8>(size), static_cast<u8>(size >> 8)};
  for (u16 i = 0; i < 5; i++) {
    sdd1_write_dma_reg(s, static_cast<u16>(base + 2 + i), bytes[i]);
    sdd1_write_dma_reg(s, static_cast<u16>(base + 2 + i), bytes[i]);  // twice changes nothing
  }
}

TEST(Sdd1Streams, DmaArmingAndTheByteCount) {
  Board b;
  put_stream(b, {0x08, 0x00});
  sdd1_arm_channel(b.sdd1, 1, 0xC08000, 2);  // $4800 clear: nothing
  EXPECT_FALSE(sdd1_channel_armed(b.sdd1, 1));
  sdd1_write_reg(b.sdd1, 0x4800, 0x02);
  sdd1_write_reg(b.sdd1, 0x4801, 0x02);
  sdd1_arm_channel(b.sdd1, 1, 0xC08000, 0);
  ASSERT_TRUE(sdd1_channel_armed(b.sdd1, 1));
  u32 count = 0;
  std::vector<u8> got;
  while (sdd1_channel_armed(b.sdd1, 1) && count < 0x20000) {
    got.push_back(sdd1_dma_read_byte(b.sdd1, 1, 0xC0, 0x18));
    count++;
  }
  EXPECT_EQ(count, 0x10000u);
  EXPECT_EQ(got[0], 0xAA);
  EXPECT_EQ(got[1], 0x00);
  EXPECT_EQ(sdd1_read_reg(b.sdd1, 0x4801), 0);
  EXPECT_EQ(sdd1_dma_read_byte(b.sdd1, 1, 0xC0, 0x18), 0);
  EXPECT_EQ(sdd1_dma_read_byte(b.sdd1, 9, 0xC0, 0x18), 0);
}

TEST(Sdd1Streams, CpuReadsOfOneAddressGiveConsecutiveBytes) {
  Board b;
  put_stream(b, {0x08, 0x00});
  mirror_channel(b.sdd1, 2, 0xC08000, 4);
  u8 v = 0;
  EXPECT_FALSE(sdd1_cpu_read_decompress(b.sdd1, 0xC08000, &v));  // not enabled
  sdd1_write_reg(b.sdd1, 0x4800, 0x04);
  sdd1_write_reg(b.sdd1, 0x4801, 0x04);
  EXPECT_FALSE(sdd1_cpu_read_decompress(b.sdd1, 0xC08001, &v));
  std::vector<u8> got;
  for (int i = 0; i < 4; i++) {
    ASSERT_TRUE(sdd1_cpu_read_decompress(b.sdd1, 0xC08000, &v));
    got.push_back(v);
  }
  EXPECT_EQ(got, std::vector<u8>({0xAA, 0x00, 0x00, 0x00}));
  EXPECT_EQ(sdd1_read_reg(b.sdd1, 0x4801), 0);  // the stream is used up
  EXPECT_FALSE(sdd1_cpu_read_decompress(b.sdd1, 0xC08000, &v));

  // Clearing the channel's $4801 bit drops the buffer: the next stream
  // starts from its first byte.
  sdd1_write_reg(b.sdd1, 0x4801, 0x04);
  ASSERT_TRUE(sdd1_cpu_read_decompress(b.sdd1, 0xC08000, &v));
  sdd1_write_reg(b.sdd1, 0x4801, 0x00);
  EXPECT_EQ(b.sdd1->cpu[2].buffer, nullptr);
  sdd1_write_reg(b.sdd1, 0x4801, 0x04);
  ASSERT_TRUE(sdd1_cpu_read_decompress(b.sdd1, 0xC08000, &v));
  EXPECT_EQ(v, 0xAA);
}

TEST(Sdd1Streams, FailedAllocationsFallBack) {
  Board b;
  put_stream(b, {0x08, 0x00});
  sdd1_write_reg(b.sdd1, 0x4800, 0x05);
  sdd1_write_reg(b.sdd1, 0x4801, 0x05);
  mirror_channel(b.sdd1, 2, 0xC08000, 4);
  sdd1_arm_channel(b.sdd1, 0, 0xC08000, 16);
  sdd1_fail_allocations(true);
  u8 v = 0;
  EXPECT_FALSE(sdd1_cpu_read_decompress(b.sdd1, 0xC08000, &v));  // the map answers instead
  EXPECT_EQ(sdd1_dma_read_byte(b.sdd1, 0, 0xC0, 0x18), 0);
  sdd1_fail_allocations(false);
  EXPECT_FALSE(sdd1_channel_armed(b.sdd1, 0));
  EXPECT_EQ(sdd1_read_reg(b.sdd1, 0x4801), 0x04);
  EXPECT_TRUE(sdd1_cpu_read_decompress(b.sdd1, 0xC08000, &v));
}

// --- State -------------------------------------------------------------------

std::vector<u8> save_block(Sdd1* s) {
  std::vector<u8> block(kSdd1StateSize);
  StateHandler sh = state_mem_handler(block.data(), block.size(), true);
  sdd1_handle_state(s, &sh);
  EXPECT_EQ(sh.position, kSdd1StateSize);
  return block;
}

TEST(Sdd1State, RoundTripAndACpuStreamStartsAfresh) {
  Board b;
  put_stream(b, {0x08, 0x00});
  sdd1_write_reg(b.sdd1, 0x4800, 0x06);
  sdd1_write_reg(b.sdd1, 0x4801, 0x06);
  sdd1_write_reg(b.sdd1, 0x4806, 0x05);
  mirror_channel(b.sdd1, 2, 0xC08000, 6);
  sdd1_arm_channel(b.sdd1, 1, 0xC08000, 300);
  u8 v = 0;
  ASSERT_TRUE(sdd1_cpu_read_decompress(b.sdd1, 0xC08000, &v));
  std::vector<u8> block = save_block(b.sdd1);
  EXPECT_EQ(block[0], 0x06);
  EXPECT_EQ(block[4], 0x05);
  EXPECT_EQ(block[6 + 14], 1);  // channel 1 armed
  // A dry run leaves the stream where it is.
  StateHandler skip = state_skip_handler(block.data(), block.size());
  sdd1_handle_state(b.sdd1, &skip);
  ASSERT_TRUE(sdd1_cpu_read_decompress(b.sdd1, 0xC08000, &v));
  EXPECT_EQ(v, 0x00);  // the second byte
  // A real load restarts it.
  StateHandler sh = state_mem_handler(block.data(), block.size(), false);
  sdd1_handle_state(b.sdd1, &sh);
  EXPECT_EQ(save_block(b.sdd1), block);
  ASSERT_TRUE(sdd1_cpu_read_decompress(b.sdd1, 0xC08000, &v));
  EXPECT_EQ(v, 0xAA);
  EXPECT_TRUE(sdd1_channel_armed(b.sdd1, 1));
  EXPECT_EQ(sdd1_dma_read_byte(b.sdd1, 1, 0xC0, 0x18), 0xAA);
}

// --- On the console ----------------------------------------------------------

// A board-8 title (coprocessor 4, chips 3, maker $33) whose reset code sets
// $4800/$4801 to the given channel-0 bits and DMAs `size` bytes from
// $C0:8000 to VRAM through $2118/$2119.
std::vector<u8> dma_rom(u8 enable, u16 size) {
  RomSpec spec;
  spec.size = 0x40000;
  spec.cart_type = 0x43;
  spec.maker = 0x33;
  Asm a(0x8000);
  a.b({0x78, 0x18, 0xFB, 0xE2, 0x20, 0xC2, 0x10});  // SEI; CLC; XCE; SEP #$20; REP #$10
  a.b({0xA9, 0x80}).op_w(0x8D, 0x2100).op_w(0x8D, 0x2115);
  a.b({0xA2, 0x00, 0x00}).op_w(0x8E, 0x2116);
  a.b({0xA9, enable}).op_w(0x8D, 0x4800).op_w(0x8D, 0x4801);
  a.b({0xA9, 0x01}).op_w(0x8D, 0x4300).b({0xA9, 0x18}).op_w(0x8D, 0x4301);
  a.b({0xA2, 0x00, 0x80}).op_w(0x8E, 0x4302).b({0xA9, 0xC0}).op_w(0x8D, 0x4304);
  a.b({0xA2, static_cast<u8>(size), static_cast<u8>(size >> 8)}).op_w(0x8E, 0x4305);
  a.b({0xA9, 0x01}).op_w(0x8D, 0x420B);
  const u32 idle = a.here();
  a.branch(0x80, idle);
  std::vector<u8> image = build_rom(spec);
  image[0x8000] = 0x08;  // $C0:8000, the stream
  image[0x8001] = 0x00;
  image[0x8002] = 0x5A;
  rom_put(image, spec, 0x8000, a.bytes);
  return image;
}

Snes* start(const std::vector<u8>& image) {
  Snes* snes = load_test_rom(image);
  if (!snes) return nullptr;
  EXPECT_EQ(snes->cart->cart_type, kCartSdd1);
  runtime_run_frame(0);
  return snes;
}

TEST(Sdd1Console, DmaFromTheDecompressorFillsVram) {
  ASSERT_NE(start(dma_rom(0x01, 4)), nullptr);
  Source src{{0x08, 0x00, 0x5A}};
  std::vector<u8> want = decode(&src, 4);
  EXPECT_EQ(want[0], 0xAA);
  EXPECT_EQ(g_snes->ppu->mem.vram[0], want[0] | want[1] << 8);
  EXPECT_EQ(g_snes->ppu->mem.vram[1], want[2] | want[3] << 8);
  EXPECT_EQ(g_snes->ppu->mem.vram[2], 0);
  EXPECT_EQ(sdd1_read_reg(g_snes->cart->sdd1, 0x4801), 0);
}

TEST(Sdd1Console, SizeZeroDeliversAWholeBankOfBytes) {
  ASSERT_NE(start(dma_rom(0x01, 0)), nullptr);
  runtime_run_frame(0);  // the transfer (about 1.5 frames) ends in the second
  Source src{{0x08, 0x00, 0x5A}};
  std::vector<u8> want = decode(&src, 0);
  for (u32 w = 0; w < 0x8000; w += 0x777)
    ASSERT_EQ(g_snes->ppu->mem.vram[w], want[w * 2] | want[w * 2 + 1] << 8) << w;
  EXPECT_EQ(sdd1_read_reg(g_snes->cart->sdd1, 0x4801), 0);
  EXPECT_FALSE(sdd1_channel_armed(g_snes->cart->sdd1, 0));
}

TEST(Sdd1Console, AChannelNotEnabledCopiesRawRom) {
  ASSERT_NE(start(dma_rom(0x00, 4)), nullptr);
  EXPECT_EQ(g_snes->ppu->mem.vram[0], 0x0008);
  EXPECT_EQ(g_snes->ppu->mem.vram[1] & 0xFF, 0x5A);
}

TEST(Sdd1Console, ARefusedLoadLeavesTheChipAlone) {
  ASSERT_NE(start(dma_rom(0x00, 4)), nullptr);
  Sdd1* s = g_snes->cart->sdd1;
  std::vector<u8> image(savestate_save_memory(nullptr, 0));
  ASSERT_EQ(savestate_save_memory(image.data(), image.size()), image.size());
  sdd1_write_reg(s, 0x4800, 0x04);
  sdd1_write_reg(s, 0x4801, 0x04);
  mirror_channel(s, 2, 0xC08000, 8);
  u8 v = 0;
  ASSERT_TRUE(sdd1_cpu_read_decompress(s, 0xC08000, &v));
  image.resize(image.size() - 1);  // the last block is cut short
  EXPECT_FALSE(savestate_load_memory(image.data(), image.size()));
  EXPECT_EQ(sdd1_read_reg(s, 0x4801), 0x04);
  ASSERT_TRUE(sdd1_cpu_read_decompress(s, 0xC08000, &v));
  EXPECT_EQ(v, 0x00);  // the stream goes on
}

}  // namespace
