// Header scoring, board choice, copier headers, padding and battery-RAM sizing.
#include "console/rom_loader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/cart.h"
#include "console/snes.h"
#include "support/rom_builder.h"
#include "support/test_roms.h"

namespace {

// A console with only the cartridge attached: enough for the loader.
struct LoaderFixture {
  Snes snes{};
  // Tests build a new one for each case, so no cartridge carries over between cases.
  // AgreesWithTheLoadWithoutPrintingOrLoading also depends on the ROM pointer starting out null.
  LoaderFixture() { snes.cart = cart_new(&snes); }
  Cart* cart() { return snes.cart; }
};

// out holds everything the load printed. Comparing it for equality therefore also proves that no
// extra line appeared.
struct LoadResult {
  bool ok;
  std::string out;
};

// Runs the real loader with standard output captured. The flush pushes text still held in the
// stdio buffer into the capture before it is collected, so each load's output stays with that
// load.
LoadResult load(Snes* snes, const std::vector<u8>& image) {
  testing::internal::CaptureStdout();
  bool ok = snes_load(snes, image.data(), image.size());
  fflush(stdout);
  return {ok, testing::internal::GetCapturedStdout()};
}

// The header's title field is 21 bytes, filled up with spaces, and the load line prints it at full
// width. "PLAIN LOROM" has 11 characters and gains 10 spaces; a title longer than 21 would be cut.
std::string padded(const std::string& title) {
  std::string t = title;
  t.resize(21, ' ');
  return t;
}

// want_line is the complete expected output, so a case that also warns must put the warning in
// front of the load line.
struct BoardCase {
  const char* name;
  RomSpec spec;
  u8 want_type;
  std::string want_line;  // printed on standard output
};

// The image has to be long enough to contain its own header. A LoROM header at $7FC0 fits in 32
// KiB, while a HiROM header at $FFC0 needs 64 KiB.
RomSpec spec_of(RomLayout layout, const char* title, u8 map_mode, u8 cart_type, u8 maker = 0x01, u8 subtype = 0) {
  RomSpec s;
  s.layout = layout;
  s.size = layout == RomLayout::LoRom ? 0x8000 : 0x10000;
  s.title = title;
  s.map_mode = map_mode;
  s.cart_type = cart_type;
  s.maker = maker;
  s.subtype = subtype;
  return s;
}

// coproc and chips are the high and low halves of the cartridge type byte: $F3 is printed as
// coproc=15 chips=3, and $15 as coproc=1 chips=5. They are passed in separately rather than
// derived here, so the table states the expected split itself.
std::string line(const char* title, int coproc, int chips, int maker, int type) {
  char buf[160];
  snprintf(buf, sizeof buf, "[snes_load] name=%s coproc=%d chips=%d maker=%02x -> cartType=%d\n",
           padded(title).c_str(), coproc, chips, maker, type);
  return buf;
}

TEST(RomLoaderBoard, ChoosesBoardAndPrintsTheLoadLine) {
  const RomLayout Lo = RomLayout::LoRom, Hi = RomLayout::HiRom;
  // The type byte alone does not settle the board. STAR OCEAN has type $00 and still gets board 8
  // through its title. Types $F3 and $F5 both give coprocessor 15, but sub-type $10 selects board
  // 4, while sub-type $02 stays on plain LoROM and adds a warning.
  const BoardCase cases[] = {
      {"lorom", spec_of(Lo, "PLAIN LOROM", 0x20, 0x00), 1, line("PLAIN LOROM", 0, 0, 0x01, 1)},
      {"lorom battery", spec_of(Lo, "LOROM SRAM", 0x20, 0x02), 1, line("LOROM SRAM", 0, 2, 0x01, 1)},
      {"hirom fast", spec_of(Hi, "PLAIN HIROM", 0x31, 0x00), 2, line("PLAIN HIROM", 0, 0, 0x01, 2)},
      {"superfx", spec_of(Lo, "SUPERFX GAME", 0x20, 0x15), 3, line("SUPERFX GAME", 1, 5, 0x01, 3)},
      {"cx4", spec_of(Lo, "CX4 GAME", 0x20, 0xF3, 0x33, 0x10), 4, line("CX4 GAME", 15, 3, 0x33, 4)},
      {"dsp1 lorom", spec_of(Lo, "DSP LOROM", 0x20, 0x03), 5, line("DSP LOROM", 0, 3, 0x01, 5)},
      {"dsp1 hirom", spec_of(Hi, "SUPER MARIO KART", 0x31, 0x05), 6, line("SUPER MARIO KART", 0, 5, 0x01, 6)},
      {"sa1", spec_of(Lo, "SA1 GAME", 0x23, 0x35), 7, line("SA1 GAME", 3, 5, 0x01, 7)},
      {"sdd1 by chip", spec_of(Lo, "SDD1 GAME", 0x32, 0x43, 0x33), 8, line("SDD1 GAME", 4, 3, 0x33, 8)},
      {"sdd1 by title", spec_of(Lo, "STAR OCEAN", 0x32, 0x00), 8, line("STAR OCEAN", 0, 0, 0x01, 8)},
      {"sdd1 by title 2", spec_of(Lo, "STREET FIGHTER ZERO2", 0x32, 0x02), 8,
       line("STREET FIGHTER ZERO2", 0, 2, 0x01, 8)},
      {"custom coprocessor", spec_of(Lo, "ODD CHIP", 0x20, 0xF5, 0x33, 0x02), 1,
       "Warning! Unmodelled custom coprocessor ($FFBF sub-type 02) \xE2\x80\x94 its register window is unbacked; "
       "expect off-rails reads.\n" +
           line("ODD CHIP", 15, 5, 0x33, 1)},
  };
  for (const BoardCase& c : cases) {
    LoaderFixture f;
    LoadResult r = load(&f.snes, build_rom(c.spec));
    EXPECT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.out, c.want_line) << c.name;
    EXPECT_EQ(f.cart()->cart_type, c.want_type) << c.name;
  }
}

// A refusal must come before anything in the console is replaced. Each case loads a good cartridge
// first, then checks that its board type, its ROM buffer and a byte read through the bus are
// unchanged after the refused load.
TEST(RomLoaderBoard, RefusesUnsupportedDspBoardsAndKeepsThePreviousCartridge) {
  const struct {
    RomSpec spec;
    const char* want;
  } cases[] = {
      // $20/$05 is refused whatever the title.
      {spec_of(RomLayout::LoRom, "SUPER MARIO KART", 0x20, 0x05),
       "Failed to load rom: unsupported NEC DSP board (map=20, cartridge type=05)\n"},
      // The HiROM board needs the title together with $31/$05.
      {spec_of(RomLayout::HiRom, "OTHER KART", 0x31, 0x05),
       "Failed to load rom: unsupported NEC DSP board (map=31, cartridge type=05)\n"},
      {spec_of(RomLayout::HiRom, "SUPER MARIO KART", 0x31, 0x03),
       "Failed to load rom: unsupported NEC DSP board (map=31, cartridge type=03)\n"},
  };
  for (const auto& c : cases) {
    LoaderFixture f;
    RomSpec first;
    // A recognisable fill byte. The read of $00:9000 at the end lands at offset $1000 of the LoROM
    // image, in the filled area, so it shows that the old contents are still there and not just
    // the old pointer.
    first.fill = 0x5A;
    ASSERT_TRUE(load(&f.snes, build_rom(first)).ok);
    u8* rom_before = f.cart()->rom;
    LoadResult r = load(&f.snes, build_rom(c.spec));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(f.cart()->cart_type, kCartLoRom);
    EXPECT_EQ(f.cart()->rom, rom_before);
    EXPECT_EQ(cart_read(f.cart(), 0x00, 0x9000), 0x5A);
  }
}

TEST(RomLoaderSize, RefusesTooSmallAndTooLargeImages) {
  LoaderFixture f;
  RomSpec spec;
  std::vector<u8> image = build_rom(spec);
  ASSERT_EQ(image.size(), 32768u);
  EXPECT_TRUE(load(&f.snes, image).ok);  // exactly 32 KiB: one candidate place

  // One byte below the minimum, which pins the limit at exactly 32768.
  image.pop_back();
  LoadResult r = load(&f.snes, image);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.out, "Failed to load rom: rom too small (32767 bytes, at least 32768)\n");
  // The stored reason is the printed message without its "Failed to load rom: " prefix and without
  // the newline.
  EXPECT_STREQ(snes_load_error(), "rom too small (32767 bytes, at least 32768)") << "kept for the player's message";

  // 16 MiB is 16777216 bytes, and a file may be 512 bytes longer, the length of a copier header.
  // 16777216 + 513 = 16777729 is thus the first refused size, although the message names the limit
  // without the extra 512.
  std::vector<u8> huge((16u << 20) + 513, 0);
  r = load(&f.snes, huge);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.out, "Failed to load rom: rom too large (16777729 bytes, at most 16777216)\n");
  EXPECT_STREQ(snes_load_error(), "rom too large (16777729 bytes, at most 16777216)");
  EXPECT_EQ(f.cart()->rom_size, 32768u);  // the earlier cartridge stays
}

// The check made before a ROM is chosen gives the load's own verdict and
// text, prints nothing and leaves the cartridge alone; the size alone is
// judged before any byte is read.
TEST(RomLoaderCheck, AgreesWithTheLoadWithoutPrintingOrLoading) {
  std::vector<u8> short_image = build_rom(RomSpec{});
  short_image.pop_back();
  const std::vector<u8> images[] = {
      build_rom(RomSpec{}),
      short_image,
      build_rom(spec_of(RomLayout::LoRom, "SUPER MARIO KART", 0x20, 0x05)),
      std::vector<u8>(kRomMaxFileSize + 1, 0),
      std::vector<u8>(100, 'x'),  // a text file picked by mistake
  };
  for (const std::vector<u8>& image : images) {
    LoaderFixture f;
    testing::internal::CaptureStdout();
    // The starting text makes a refusal that leaves the buffer unwritten fail the comparison with
    // the load's reason below.
    char reason[160] = "untouched";
    const bool ok = snes_load_check(image.data(), image.size(), reason, sizeof reason);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << image.size();
    // This has to be checked before the load in the next statement, which attaches a ROM when the
    // image is good.
    EXPECT_EQ(f.cart()->rom, nullptr) << image.size();
    EXPECT_EQ(ok, load(&f.snes, image).ok) << image.size();
    if (!ok) {
      // snes_load_error() gives the reason of the load just made, so this comparison is only
      // meaningful after that load has been refused.
      EXPECT_STREQ(reason, snes_load_error()) << image.size();
    }
  }

  // The sizes are 64-bit on purpose. 1 << 40 cut to 32 bits would be 0 and would be reported as
  // too small instead of too large.
  const struct {
    u64 size;
    const char* reason;  // null: could be a ROM
  } sizes[] = {
      {0, "rom too small (0 bytes, at least 32768)"},
      {kRomMinSize - 1, "rom too small (32767 bytes, at least 32768)"},
      {kRomMinSize, nullptr},
      {kRomMaxFileSize, nullptr},
      {kRomMaxFileSize + 1, "rom too large (16777729 bytes, at most 16777216)"},
      {1ull << 30, "rom too large (1073741824 bytes, at most 16777216)"},
      {1ull << 40, "rom too large (1099511627776 bytes, at most 16777216)"},
  };
  for (const auto& c : sizes) {
    char reason[160] = "";
    EXPECT_EQ(snes_rom_size_check(c.size, reason, sizeof reason), c.reason == nullptr) << c.size;
    // An accepted size must leave the reason buffer as it was, here empty.
    EXPECT_STREQ(reason, c.reason ? c.reason : "") << c.size;
  }
}

TEST(RomLoaderCopier, CopierHeaderedLoRomMapsBank0ToFileByte200) {
  RomSpec spec;
  spec.copier_header = true;
  spec.size = 0x20000;
  spec.code = {0x78, 0x18, 0xFB};  // SEI CLC XCE
  std::vector<u8> image = build_rom(spec);
  ASSERT_EQ(image[0x200], 0x78);

  CartHeader at_copier;
  snes_parse_header(image.data(), image.size(), kHeaderLoRomCopier, &at_copier);
  // The right place must win outright against each of the other three. With a tie, the choice
  // would depend on the order in which the places are tried.
  for (u32 place : {kHeaderLoRom, kHeaderHiRom, kHeaderHiRomCopier}) {
    CartHeader other;
    snes_parse_header(image.data(), image.size(), place, &other);
    EXPECT_GT(at_copier.score, other.score) << std::hex << place;
  }

  LoaderFixture f;
  ASSERT_TRUE(load(&f.snes, image).ok);
  // The 512 copier bytes are not counted in either size. As 0x20000 is already a power of two, no
  // padding is added and both sizes agree.
  EXPECT_EQ(f.cart()->unpadded_size, 0x20000u);
  EXPECT_EQ(f.cart()->rom_size, 0x20000u);
  EXPECT_EQ(cart_read(f.cart(), 0x00, 0x8000), 0x78);
  EXPECT_EQ(cart_read(f.cart(), 0x00, 0x8001), 0x18);
}

TEST(RomLoaderScore, TermsOfTheScore) {
  // A clean LoROM header scores every bonus (5+5+8+8+5+5) and SEI behind a
  // speed nibble of 2 (-9 + 20).
  RomSpec spec;
  std::vector<u8> image = build_rom(spec);
  CartHeader h;
  snes_parse_header(image.data(), image.size(), kHeaderLoRom, &h);
  // The sum is 47; the last 11 is the -9 + 20 of the opcode and speed terms together.
  const i16 base = 5 + 5 + 8 + 8 + 5 + 5 + 11;
  EXPECT_EQ(h.score, base);

  // delta is the change from that total, not the value of the term itself. A region of 21 gives 47
  // - 7 = 40, a reset vector of $7000 gives 47 - 28 = 19, and BRK as the first opcode gives 47 -
  // 12 = 35.
  const struct {
    const char* name;
    void (*edit)(RomSpec&);
    int delta;
  } cases[] = {
      {"speed nibble 3", [](RomSpec& s) { s.map_mode = 0x30; }, 0},
      {"speed nibble 0", [](RomSpec& s) { s.map_mode = 0x00; }, -9},
      {"map type 5 keeps its bonus", [](RomSpec& s) { s.map_mode = 0x25; }, 0},
      {"map type 4", [](RomSpec& s) { s.map_mode = 0x24; }, -7},
      {"region above 20", [](RomSpec& s) { s.region = 21; }, -7},
      {"chips 7", [](RomSpec& s) { s.cart_type = 0x07; }, -7},
      {"coprocessor 6", [](RomSpec& s) { s.cart_type = 0x60; }, -7},
      {"reset vector below $8000", [](RomSpec& s) { s.reset_vector = 0x7000; }, -28},
      {"JMP first", [](RomSpec& s) { s.code = {0x4C, 0x00, 0x80}; }, -6 + 3},
      {"BRK first", [](RomSpec& s) { s.code = {0x00}; }, -6 - 6},
  };
  for (const auto& c : cases) {
    // Each edit starts from a default spec and changes one field, so the difference in score
    // belongs to that field alone.
    RomSpec edited;
    c.edit(edited);
    std::vector<u8> img = build_rom(edited);
    CartHeader e;
    snes_parse_header(img.data(), img.size(), kHeaderLoRom, &e);
    EXPECT_EQ(e.score, base + c.delta) << c.name;
  }

  // A bad checksum costs 14.
  image[0x7FDE] ^= 1;
  // Byte $7FDE is the low byte of the checksum word. Flipping a bit there, with the complement
  // left alone, means the two no longer add up to $FFFF, and the score falls from 47 to 33.
  snes_parse_header(image.data(), image.size(), kHeaderLoRom, &h);
  EXPECT_EQ(h.score, base - 14);
}

TEST(RomLoaderScore, NonPositiveScoresFallBackToTheFirstPlace) {
  // A zero image: every candidate scores at or below 0, so $7FC0 stands.
  std::vector<u8> zeros(0x20000, 0);
  // 0x20000 bytes are enough to hold all four candidate headers, so the fallback is decided by the
  // scores and not by places lying past the end of the image.
  LoaderFixture f;
  LoadResult r = load(&f.snes, zeros);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(f.cart()->cart_type, kCartLoRom);
  EXPECT_EQ(f.cart()->unpadded_size, 0x20000u);
}

TEST(RomLoaderRegion, PalFlagFromTheRegionByte) {
  // The pairs 1/2 and 12/13 pin both ends of the PAL range, and 17 is a PAL region outside it.
  const struct {
    u8 region;
    u8 pal;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {12, 1}, {13, 0}, {17, 1}};
  for (const auto& c : cases) {
    RomSpec spec;
    spec.region = c.region;
    LoaderFixture f;
    ASSERT_TRUE(load(&f.snes, build_rom(spec)).ok);
    EXPECT_EQ(f.cart()->pal, c.pal) << int(c.region);
  }
}

// The tail is as long as the lowest set bit of the size and is doubled until the size is a power
// of two. For 0x1A0000 the tail is 0x20000: copying it gives 0x1C0000, whose tail is now 0x40000,
// and copying that gives 0x200000. The second copy's source includes what the first one wrote, so
// their order matters.
TEST(RomLoaderPadding, PadsToAPowerOfTwoByMirroringTheTail) {
  const struct {
    u32 size, padded;
    // Each copy, in the padded image: destination, length, source.
    std::vector<std::array<u32, 3>> copies;
  } cases[] = {
      {0x180000, 0x200000, {{0x180000, 0x80000, 0x100000}}},
      {0x300000, 0x400000, {{0x300000, 0x100000, 0x200000}}},
      {0x1A0000, 0x200000, {{0x1A0000, 0x20000, 0x180000}, {0x1C0000, 0x40000, 0x180000}}},
  };
  for (const auto& c : cases) {
    RomSpec spec;
    spec.size = c.size;
    std::vector<u8> image = build_rom(spec);
    // Filling starts at 0x8000 to keep the LoROM header at $7FC0 intact. i * 7 alone repeats every
    // 256 bytes, so a copy taken from the wrong 64 KiB bank would still match; adding the bank
    // number makes the banks differ.
    for (u32 i = 0x8000; i < c.size; i++) image[i] = static_cast<u8>(i * 7 + (i >> 16));
    LoaderFixture f;
    ASSERT_TRUE(load(&f.snes, image).ok);
    // This must stop the test on failure, because the comparisons below would read past the end of
    // a smaller buffer.
    ASSERT_EQ(f.cart()->rom_size, c.padded);
    EXPECT_EQ(f.cart()->unpadded_size, c.size);
    EXPECT_EQ(0, memcmp(f.cart()->rom, image.data(), c.size));
    for (const auto& copy : c.copies)
      EXPECT_EQ(0, memcmp(f.cart()->rom + copy[0], f.cart()->rom + copy[2], copy[1])) << std::hex << c.size;
  }
}

TEST(RomLoaderSram, BatteryRamSizePerBoard) {
  // A RAM byte n means 1 KiB << n, so 3 gives 8192 and 5 gives 32768. Zero depends on the board: 1
  // KiB on LoROM, 64 KiB on SuperFX and none on SA-1. With maker $33 the SuperFX size comes from
  // the expansion RAM byte instead.
  const struct {
    const char* name;
    RomSpec spec;
    u32 want;
  } cases[] = {
      {"ROM only ignores the RAM byte", [] { RomSpec s; s.ram_size = 3; return s; }(), 0},
      {"ROM+RAM+battery", [] { RomSpec s; s.cart_type = 0x02; s.ram_size = 3; return s; }(), 8192},
      {"zero RAM byte is 1 KiB", [] { RomSpec s; s.cart_type = 0x02; return s; }(), 1024},
      {"superfx default", [] { RomSpec s; s.cart_type = 0x15; return s; }(), 65536},
      {"superfx RAM byte", [] { RomSpec s; s.cart_type = 0x15; s.ram_size = 5; return s; }(), 32768},
      {"superfx expansion", [] { RomSpec s; s.cart_type = 0x15; s.maker = 0x33; s.expansion_ram = 5; return s; }(),
       32768},
      {"cx4 has none", [] { RomSpec s; s.cart_type = 0xF3; s.maker = 0x33; s.subtype = 0x10; s.ram_size = 3; return s; }(),
       0},
      {"sa1 RAM byte", [] { RomSpec s; s.cart_type = 0x35; s.map_mode = 0x23; s.ram_size = 6; return s; }(), 65536},
      {"sa1 none", [] { RomSpec s; s.cart_type = 0x35; s.map_mode = 0x23; return s; }(), 0},
  };
  for (const auto& c : cases) {
    LoaderFixture f;
    ASSERT_TRUE(load(&f.snes, build_rom(c.spec)).ok) << c.name;
    EXPECT_EQ(f.cart()->sram_size, c.want) << c.name;
    // The buffer is null exactly when the size is 0, so either one can be used to tell that a
    // board has no battery RAM.
    EXPECT_EQ(f.cart()->sram == nullptr, c.want == 0) << c.name;
  }
}

TEST(RomLoaderSram, DamagedRamSizeIsCappedPerBoard) {
  // asked is the size the warning reports and want is the size after the cap. Byte 21 asks for 1
  // KiB << 21 = 2 GiB. Byte $16 would ask for 1 KiB << 22, which wraps to 0 in 32 bits and would
  // look like no RAM, so it is held at 2 GiB before the cap.
  const struct {
    const char* name;
    RomSpec spec;
    u32 asked, want;
  } cases[] = {
      {"lorom", [] { RomSpec s; s.cart_type = 0x02; s.ram_size = 21; return s; }(), 1u << 31, 128u << 10},
      {"sa1", [] { RomSpec s; s.cart_type = 0x35; s.map_mode = 0x23; s.ram_size = 20; return s; }(), 1u << 30,
       256u << 10},
      {"superfx", [] { RomSpec s; s.cart_type = 0x15; s.ram_size = 19; return s; }(), 1u << 29, 256u << 10},
      // Size bytes past 2 GiB read as the largest size, never as none.
      {"lorom $16", [] { RomSpec s; s.cart_type = 0x02; s.ram_size = 0x16; return s; }(), 1u << 31, 128u << 10},
      {"lorom $1F", [] { RomSpec s; s.cart_type = 0x02; s.ram_size = 0x1F; return s; }(), 1u << 31, 128u << 10},
      {"sa1 $16", [] { RomSpec s; s.cart_type = 0x35; s.map_mode = 0x23; s.ram_size = 0x16; return s; }(), 1u << 31,
       256u << 10},
  };
  for (const auto& c : cases) {
    LoaderFixture f;
    LoadResult r = load(&f.snes, build_rom(c.spec));
    ASSERT_TRUE(r.ok) << c.name;
    EXPECT_EQ(f.cart()->sram_size, c.want) << c.name;
    char warn[160];
    snprintf(warn, sizeof warn, "[snes_load] battery RAM of %u bytes is more than this board carries; using %u bytes\n",
             c.asked, c.want);
    // A search instead of an equality check, since the normal load line is printed as well.
    EXPECT_NE(r.out.find(warn), std::string::npos) << c.name << ": " << r.out;
  }
}

TEST(RomLoaderKrom, BankTestProgramsAreIdentifiedAsTheirBoards) {
  REQUIRE_TEST_ROMS(dir);
  const struct {
    const char* file;
    u8 type;
    const char* title;
  } cases[] = {
      {"BANK/LoROMSlowROM/BANKLoROMSlowROM.sfc", kCartLoRom, "BANK LOROM SLOWROM"},
      {"BANK/LoROMFastROM/BANKLoROMFastROM.sfc", kCartLoRom, "BANK LOROM FASTROM"},
      {"BANK/HiROMSlowROM/BANKHiROMSlowROM.sfc", kCartHiRom, "BANK HIROM SLOWROM"},
      {"BANK/HiROMFastROM/BANKHiROMFastROM.sfc", kCartHiRom, "BANK HIROM FASTROM"},
      {"BANK/WRAM/BANKWRAM.sfc", kCartLoRom, "BANK WRAM"},
  };
  for (const auto& c : cases) {
    std::ifstream in(dir + "/krom/" + c.file, std::ios::binary);
    ASSERT_TRUE(in) << c.file;
    std::vector<u8> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LoaderFixture f;
    LoadResult r = load(&f.snes, image);
    ASSERT_TRUE(r.ok) << c.file;
    EXPECT_EQ(f.cart()->cart_type, c.type) << c.file;
    EXPECT_EQ(r.out, line(c.title, 0, 0, 0x00, c.type)) << c.file;
    // Equal sizes show that the loader took no copier header off these files.
    EXPECT_EQ(f.cart()->unpadded_size, image.size());
  }
}

}  // namespace
