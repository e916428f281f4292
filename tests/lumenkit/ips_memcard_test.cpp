// IPS and IPS32 patches built in the test, and blank memory cards.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lumenkit/ips_patch.h"
#include "lumenkit/lumenkit_files.h"
#include "lumenkit/memcard.h"

namespace {

using Bytes = std::vector<u8>;

// Builds a patch byte by byte; the calls return the object so that records can be chained. The
// offset field is 3 bytes wide in IPS and 4 in IPS32. Nothing is checked, which lets the tests
// build broken patches.
struct Patch {
  Bytes bytes;
  int width;
  explicit Patch(bool ips32) : width(ips32 ? 4 : 3) {
    const char* header = ips32 ? "IPS32" : "PATCH";
    bytes.assign(header, header + 5);
  }
  // Appends the low n bytes of the value, highest first: be(0x454F46, 3) gives 45 4F 46, the
  // letters EOF.
  Patch& be(u64 value, int n) {
    for (int i = n - 1; i >= 0; i--) bytes.push_back((u8)(value >> (8 * i)));
    return *this;
  }
  Patch& raw(const std::string& text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
  }
  // A record is the offset, a 2-byte length and the bytes. Empty data would write length 0, which
  // marks a run, and more than 65535 bytes would not fit the length field.
  Patch& data(u64 offset, const Bytes& d) {
    be(offset, width).be(d.size(), 2);
    bytes.insert(bytes.end(), d.begin(), d.end());
    return *this;
  }
  // Length 0 announces a run: a 2-byte count and one fill byte follow.
  Patch& rle(u64 offset, u16 count, u8 fill) { return be(offset, width).be(0, 2).be(count, 2).be(fill, 1); }
  Patch& end() { return raw(width == 4 ? "EEOF" : "EOF"); }
};

// The pattern makes neighbouring bytes differ and has no zero among its first 50, so shifted or
// cleared data shows up.
Bytes rom_of(size_t n) {
  Bytes rom(n);
  for (size_t i = 0; i < n; i++) rom[i] = (u8)(i * 7 + 1);
  return rom;
}

struct IpsCase {
  const char* what;
  size_t rom_size;
  Bytes patch;
  bool ok;
  u64 length;  // of the image on success
};

TEST(IpsApply, Cases) {
  // Four bytes at offset 100 make a 50-byte ROM 104 long. Offset 0x454F46 spells EOF, so that
  // record ends the patch and the length stays 10. One or two stray bytes at the end are accepted,
  // but a record cut short fails. In IPS32, EOF plus a zero byte is the offset 0x454F4600, above
  // the limit.
  std::vector<IpsCase> cases = {
      {"marker only", 10, Patch(false).end().bytes, true, 10},
      {"marker only on an empty ROM", 0, Patch(false).end().bytes, true, 0},
      {"offset 0x454F46 reads as the marker", 10, Patch(false).data(0x454F46, {1, 2}).end().bytes, true, 10},
      {"write past the end zeroes the gap", 50, Patch(false).data(100, {9, 9, 9, 9}).end().bytes, true, 104},
      {"run of count 0 lengthens the image", 100, Patch(false).rle(200, 0, 0x55).end().bytes, true, 200},
      {"run fills", 16, Patch(false).rle(4, 8, 0xAB).end().bytes, true, 16},
      {"no marker: one byte left", 8, Patch(false).data(7, {5}).raw("E").bytes, true, 8},
      {"no marker: two bytes left", 8, Patch(false).data(7, {5}).raw("EO").bytes, true, 8},
      {"size field cut off", 8, Patch(false).be(0, 3).be(0, 1).bytes, false, 0},
      {"data past the end of the patch", 8, Patch(false).be(0, 3).be(4, 2).be(1, 1).bytes, false, 0},
      {"run count cut off", 8, Patch(false).be(0, 3).be(0, 2).be(3, 1).bytes, false, 0},
      {"run fill byte missing", 8, Patch(false).be(0, 3).be(0, 2).be(3, 2).bytes, false, 0},
      {"grows by doubling from 4096", 0, Patch(false).data(10000, {1}).end().bytes, true, 10001},
      {"IPS32 record and run", 4, Patch(true).data(0x10, {1, 2}).rle(0x20, 2, 7).end().bytes, true, 0x22},
      {"EOF inside IPS32 is an offset (past the limit)", 4, Patch(true).raw("EOF").be(0, 1).be(1, 2).be(1, 1).end().bytes,
       false, 0},
      {"IPS32 offset beyond the limit", 4, Patch(true).data(0xFFFFFFF0u, {1}).end().bytes, false, 0},
      {"IPS32 run ending at the limit", 0, Patch(true).rle(kLmkIpsMaxImage - 1, 1, 1).end().bytes, true,
       kLmkIpsMaxImage},
      {"IPS32 run one byte past the limit", 4, Patch(true).rle(kLmkIpsMaxImage - 1, 2, 1).end().bytes, false, 0},
      {"bad header", 4, Bytes{'P', 'A', 'T', 'C', 'X', 'E', 'O', 'F'}, false, 0},
      {"too short for IPS", 4, Bytes{'P', 'A', 'T', 'C', 'H', 'E', 'O'}, false, 0},
      {"too short for IPS32", 4, Bytes{'I', 'P', 'S', '3', '2', 'E', 'E', 'O'}, false, 0},
      {"shorter than a header", 4, Bytes{'P', 'A'}, false, 0},
  };
  for (const IpsCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes rom = rom_of(c.rom_size);
    // Any address that the function cannot return will do. A failed call must leave both outputs
    // as they were.
    u8* sentinel = (u8*)&cases;
    u8* out = sentinel;
    u64 out_size = 12345;
    // An empty ROM is passed as a null pointer, which is allowed with size 0 and refused with size
    // 5 in the next test.
    bool ok = lmk_ips_apply(c.rom_size ? rom.data() : nullptr, c.rom_size, c.patch.data(), c.patch.size(), &out,
                            &out_size);
    ASSERT_EQ(ok, c.ok);
    if (!ok) {
      EXPECT_EQ(out, sentinel);
      EXPECT_EQ(out_size, 12345u);
      continue;
    }
    EXPECT_EQ(out_size, c.length);
    // Bytes the patch did not touch keep the ROM's values.
    if (c.rom_size) {
      // No successful case writes below offset 4, so these first bytes must equal the ROM's.
      EXPECT_EQ(memcmp(out, rom.data(), std::min<size_t>(c.rom_size, 4)), 0);
    }
    // On success the caller owns the image and releases it with free.
    free(out);
  }
}

TEST(IpsApply, PatchedBytes) {
  Bytes rom = rom_of(50);
  // The second record lies below the first, so records need not come in rising order.
  Bytes patch = Patch(false).data(100, {9, 8, 7, 6}).rle(10, 3, 0xEE).end().bytes;
  u8* out = nullptr;
  u64 size = 0;
  ASSERT_TRUE(lmk_ips_apply(rom.data(), rom.size(), patch.data(), patch.size(), &out, &size));
  ASSERT_EQ(size, 104u);
  for (int i = 50; i < 100; i++) EXPECT_EQ(out[i], 0) << i;
  EXPECT_EQ(out[100], 9);
  EXPECT_EQ(out[103], 6);
  // The run covers bytes 10 to 12; bytes 9 and 13 on either side must be untouched.
  EXPECT_EQ(out[9], rom[9]);
  EXPECT_EQ(out[10], 0xEE);
  EXPECT_EQ(out[12], 0xEE);
  EXPECT_EQ(out[13], rom[13]);
  free(out);

  Bytes rle = Patch(false).rle(200, 0, 0x55).end().bytes;
  rom = rom_of(100);
  ASSERT_TRUE(lmk_ips_apply(rom.data(), rom.size(), rle.data(), rle.size(), &out, &size));
  EXPECT_EQ(memcmp(out, rom.data(), 100), 0);
  // A run of count 0 stretches the image to its offset, but the new bytes are 0, not the fill
  // value 0x55.
  for (int i = 100; i < 200; i++) EXPECT_EQ(out[i], 0) << i;
  free(out);

  EXPECT_FALSE(lmk_ips_apply(nullptr, 5, rle.data(), rle.size(), &out, &size));
  EXPECT_FALSE(lmk_ips_apply(rom.data(), rom.size(), nullptr, 8, &out, &size));
  EXPECT_FALSE(lmk_ips_apply(rom.data(), rom.size(), rle.data(), rle.size(), nullptr, &size));
  EXPECT_FALSE(lmk_ips_apply(rom.data(), rom.size(), rle.data(), rle.size(), &out, nullptr));
}

TEST(Memcard, FormatFramesAndChecksums) {
  std::vector<u8> card(kLmkMemcardSize);
  lmk_memcard_format(card.data());
  // The first 64 frames of 128 bytes end in the XOR of their other 127 bytes. For the header that
  // is 0x4D ^ 0x43 = 0x0E.
  EXPECT_EQ(card[0], 'M');
  EXPECT_EQ(card[1], 'C');
  EXPECT_EQ(card[127], 0x0E);
  EXPECT_EQ(card[128], 0xA0);
  EXPECT_EQ(card[255], 0xA0);
  EXPECT_EQ(card[128 + 8], 0xFF);
  // The FF bytes of frame 16 cancel out in the XOR, so its checksum is 0.
  EXPECT_EQ(card[16 * 128], 0xFF);
  EXPECT_EQ(card[16 * 128 + 4], 0x00);
  EXPECT_EQ(card[16 * 128 + 127], 0x00);
  EXPECT_EQ(card[36 * 128], 0x00);
  // Frame 63 repeats the header frame, which is why byte 8191 holds the header's checksum.
  EXPECT_EQ(memcmp(card.data() + 63 * 128, card.data(), 128), 0);
  EXPECT_EQ(card[8191], card[127]);
  // Past the first 64 * 128 = 8192 bytes the card is filled with FF and has no frame checksums.
  EXPECT_EQ(card[8192], 0xFF);
  EXPECT_EQ(card[kLmkMemcardSize - 1], 0xFF);
  // Every directory frame is free, links to no next block and holds nothing
  // else (its checksum is then $A0).
  for (int frame = 1; frame <= 15; frame++) {
    std::vector<u8> expected(128, 0);
    expected[0] = expected[127] = 0xA0;
    expected[8] = expected[9] = 0xFF;
    EXPECT_EQ(std::vector<u8>(card.begin() + frame * 128, card.begin() + (frame + 1) * 128), expected)
        << "directory frame " << frame;
  }
  for (int frame = 0; frame < 64; frame++) {
    u8 x = 0;
    for (int i = 0; i < 127; i++) x ^= card[frame * 128 + i];
    EXPECT_EQ(card[frame * 128 + 127], x) << "frame " << frame;
  }
}

TEST(Memcard, CreateIsExclusiveAndLeavesNoPartialCard) {
  LmkFilesRig rig;
  std::string path = rig.path("card.mcr");
  ASSERT_EQ(lmk_memcard_create(path.c_str()), 0);
  std::string bytes = rig.read("card.mcr");
  std::vector<u8> expected(kLmkMemcardSize);
  lmk_memcard_format(expected.data());
  ASSERT_EQ(bytes.size(), (size_t)kLmkMemcardSize);
  EXPECT_EQ(memcmp(bytes.data(), expected.data(), kLmkMemcardSize), 0);

  // An existing file makes the call fail and keeps its contents, so a player's card cannot be
  // overwritten by a blank one.
  rig.write("card.mcr", "mine");
  EXPECT_EQ(lmk_memcard_create(path.c_str()), -1);
  EXPECT_EQ(rig.read("card.mcr"), "mine");
  EXPECT_EQ(lmk_memcard_create(""), -1);
  EXPECT_EQ(lmk_memcard_create(nullptr), -1);

  // A write cut short by the file-size limit (in a child, so the limit
  // stays there): -1 and no file.
  std::string short_path = rig.path("short.mcr");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default this signal would kill the child at the limit. Ignored, it lets the write fail
    // with an error, which is the path under test.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    // _exit ends the child without running destructors or the rest of the tests, and its status
    // carries the result to the parent.
    _exit(lmk_memcard_create(short_path.c_str()) == -1 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(rig.exists("short.mcr"));
}

}  // namespace
