// Game-file selection and identification, the identity report, the disc
// list and the MSU-1 patched copy, over files written in a temporary folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lumenkit/lmk_media.h"
#include "lumenkit/lumenkit_files.h"
#include "runtime/digest.h"

namespace {

using Bytes = std::vector<u8>;

// Fills a buffer with repeatable bytes. i * 31 alone repeats every 256 bytes, so i >> 8 shifts
// each block by one: byte 0 is seed and byte 256 is seed + 1. The first byte equals the seed,
// which the callback test below relies on.
Bytes pattern_bytes(u64 size, u8 seed) {
  Bytes b(size);
  for (u64 i = 0; i < size; i++) b[i] = (u8)(i * 31 + seed + (i >> 8));
  return b;
}

// Gives the expected digest as lower-case text; 65 leaves room for 64 digits and the terminator.
std::string sha256_hex(const u8* data, u64 size) {
  u8 d[32];
  sha256_digest(data, size, d);
  char hex[65];
  digest_to_hex(d, 32, hex);
  return hex;
}

// A launcher with a platform and a title, over a temporary folder. The launcher points at the
// platform member, so a rig must stay where it was built. Digest expectations, known dumps and
// discs are left to each test.
struct Rig : LmkFilesRig {
  std::unique_ptr<LmkLauncher> launcher = std::make_unique<LmkLauncher>();
  LmkPlatform platform{};
  Rig() {
    platform.id = "snes";
    launcher->platform = &platform;
    launcher->title = "Test Game";
    launcher->disc_current = -1;
  }
  LmkLauncher* l() { return launcher.get(); }
  // Writes the bytes, zeros included, and returns the full path that the selection calls take.
  std::string put(const std::string& name, const Bytes& bytes) const {
    write(name, std::string(bytes.begin(), bytes.end()));
    return path(name);
  }
};

// ---- identification -----------------------------------------------------------

enum Expect { kMet, kFailed, kNoExpectation };
// Which listed dump carries the file's own SHA-256: a supported one, an unsupported one, or none.
enum Best { kBestSupported, kBestUnsupported, kNoBest };

struct IdentifyCase {
  Expect expect;
  Best best;
  bool any_supported;  // the other, non-matching dump is supported
  // As these tests show: 0 not judged, 1 accepted, 2 nothing to judge against, 3 a known but wrong
  // dump, 4 unknown, 5 an archive, 6 empty or unreadable.
  i32 verdict;
  // Empty expects no message; "B" puts kBuiltFrom in the place of %R and "O" puts kOtherRequired
  // there.
  const char* message;  // "%R" stands for the required text
};

const char* const kHint = "Check the region.";
// Describes the "USA 1.1" entry that each case lists; its digest is "ab" 32 times and never
// matches the file.
const char* const kOtherRequired =
    "USA 1.1 (SHA-256 abababababababababababababababababababababababababababababababab)";
// Used when no supported dump is listed, so that only the expected digest, 32 bytes of 0x11, can
// say what is needed.
const char* const kBuiltFrom =
    "the ROM it was built from (SHA-256 1111111111111111111111111111111111111111111111111111111111111111)";

// A met expectation or a matching supported dump gives verdict 1, even if the other one fails.
// Otherwise the file is wrong (3) when an unsupported dump names it and unknown (4) when none
// does. With neither an expectation nor a supported dump there is no requirement to miss, so the
// verdict is 2 without a message. A listed supported dump is named as the requirement in
// preference to the expected digest.
TEST(LmkIdentify, VerdictAndMessageAcrossExpectationsAndKnownDumps) {
  const std::string wrong = "This is Europe. Test Game needs %R. Overdumped. Check the region.";
  const std::string unknown =
      "This file matches no known dump: it may be another revision or region, a hack, a translation or a bad dump. "
      "Test Game needs %R. Check the region.";
  const IdentifyCase cases[] = {
      {kMet, kBestSupported, true, 1, ""},         {kMet, kBestUnsupported, false, 1, ""},
      {kMet, kBestUnsupported, true, 1, ""},       {kMet, kNoBest, false, 1, ""},
      {kMet, kNoBest, true, 1, ""},                {kFailed, kBestSupported, true, 1, ""},
      {kFailed, kBestUnsupported, false, 3, "B"},  {kFailed, kBestUnsupported, true, 3, "O"},
      {kFailed, kNoBest, false, 4, "B"},           {kFailed, kNoBest, true, 4, "O"},
      {kNoExpectation, kBestSupported, true, 1, ""}, {kNoExpectation, kBestUnsupported, false, 2, ""},
      {kNoExpectation, kBestUnsupported, true, 3, "O"}, {kNoExpectation, kNoBest, false, 2, ""},
      {kNoExpectation, kNoBest, true, 4, "O"},
  };
  const Bytes rom = pattern_bytes(4096, 7);
  u8 digest[32];
  sha256_digest(rom.data(), rom.size(), digest);
  const std::string hex = sha256_hex(rom.data(), rom.size());
  static const u8 kOtherDigest[1][32] = {{0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                          0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                          0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11}};
  const std::string other(64, 'a');
  std::string abab;
  for (int i = 0; i < 32; i++) abab += "ab";
  for (const IdentifyCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "expect " << c.expect << " best " << c.best << " any " << c.any_supported);
    Rig rig;
    LmkLauncher* l = rig.l();
    l->identify_hint = kHint;
    u8 expected[1][32];
    memcpy(expected[0], c.expect == kMet ? digest : kOtherDigest[0], 32);
    // Without an expectation the launcher's pointer and count stay as they were built, although
    // the local array is filled.
    if (c.expect != kNoExpectation) {
      l->expected_sha256 = expected;
      l->expected_sha256_count = 1;
    }
    std::vector<LmkRomVariant> dumps;
    dumps.push_back({"USA 1.1", abab.c_str(), nullptr, nullptr, c.any_supported ? 1 : 0, nullptr});
    if (c.best == kBestSupported) dumps.push_back({"Japan", hex.c_str(), nullptr, nullptr, 1, nullptr});
    if (c.best == kBestUnsupported) dumps.push_back({"Europe", hex.c_str(), nullptr, nullptr, 0, "Overdumped."});
    // Taken only after the last push_back, since growing the vector would move the entries. The
    // entries point into hex and abab, which outlive the loop.
    l->known_dumps = dumps.data();
    l->known_dump_count = (i32)dumps.size();
    lmk_identify_media(l, rom.data(), rom.size());
    EXPECT_EQ(l->identity.verdict, c.verdict);
    std::string message;
    if (c.message[0]) {
      message = c.verdict == 3 ? wrong : unknown;
      message.replace(message.find("%R"), 2, c.message[0] == 'B' ? kBuiltFrom : kOtherRequired);
    }
    EXPECT_EQ(l->identity.message, message);
    EXPECT_STREQ(l->identity.identified_as, c.best == kBestSupported     ? "Japan"
                                            : c.best == kBestUnsupported ? "Europe"
                                                                         : "");
    // This flag reports the expected digest alone: a failed expectation with a supported dump has
    // verdict 1 and still no match here.
    EXPECT_EQ(l->identity.sha256_match, c.expect == kMet);
    EXPECT_EQ(l->identity.sha256, hex);
  }
}

TEST(LmkIdentify, SupportedDumpWinsAndEveryGivenExpectationMustMatch) {
  Rig rig;
  LmkLauncher* l = rig.l();
  const Bytes rom = pattern_bytes(2048, 3);
  const std::string hex = sha256_hex(rom.data(), rom.size());
  // The unsupported entry comes first and has the same digest, so taking the first match would
  // give "Bad".
  LmkRomVariant dumps[] = {{"Bad", hex.c_str(), nullptr, nullptr, 0, "n"}, {"Good", hex.c_str(), nullptr, nullptr, 1, nullptr}};
  l->known_dumps = dumps;
  l->known_dump_count = 2;
  lmk_identify_media(l, rom.data(), rom.size());
  EXPECT_EQ(l->identity.verdict, 1);
  EXPECT_STREQ(l->identity.identified_as, "Good");

  // A matching CRC-32 with a failing SHA-1 is not enough; the message
  // comes from the callback's description of the file.
  Rig other;
  LmkLauncher* m = other.l();
  m->crc32_given = 1;
  m->expected_crc32 = crc32_digest(rom.data(), rom.size());
  const char* sha1s[] = {"", "0000000000000000000000000000000000000000"};
  m->expected_sha1 = sha1s;
  m->expected_sha1_count = 2;
  // A lambda without captures converts to the plain function pointer the launcher holds. Its text
  // takes the place of the general sentence about other revisions, hacks and bad dumps. The first
  // byte is 03 because the pattern's seed is 3.
  m->identify = [](void*, const u8* bytes, u64 size, char* out, u32 cap) {
    snprintf(out, cap, "Header: %u bytes, first %02X.", (unsigned)size, bytes[0]);
    return 1;
  };
  lmk_identify_media(m, rom.data(), rom.size());
  EXPECT_TRUE(m->identity.crc32_match);
  EXPECT_FALSE(m->identity.sha1_match);
  EXPECT_EQ(m->identity.verdict, 4);
  // Eight digits and a terminator, in upper case as in the identity and the message.
  char crc[9];
  snprintf(crc, sizeof crc, "%08X", m->expected_crc32);
  // An empty first SHA-1 text names nothing; the CRC-32 does.
  EXPECT_EQ(std::string(m->identity.message),
            std::string("This file matches no known dump. Header: 2048 bytes, first 03. Test Game needs the ROM it was "
                        "built from (CRC32 ") + crc + ").");
  EXPECT_STREQ(m->identity.crc32, crc);
}

// A size 512 bytes over a multiple of 1024 means a copier header, so 1 MiB + 512 loses its first
// 512 bytes and exactly 1 MiB loses none. The iNES signature is decided first: 16384 + 512 also
// leaves 512, yet only the 16 header bytes are skipped.
TEST(LmkIdentify, CopierAndInesHeadersAreLeftOutOfTheDigests) {
  struct Case {
    const char* name;
    u64 size;
    bool ines;
    u64 skip;
  } cases[] = {
      {"1 MiB + 512", (1u << 20) + 512, false, 512},
      {"exactly 1 MiB", 1u << 20, false, 0},
      {"iNES 16 KiB + 16", 16384 + 16, true, 16},
      {"iNES, size % 1024 == 512", 16384 + 512, true, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    Bytes b = pattern_bytes(c.size, 9);
    // Overwrites the start of the pattern; a length of 4 leaves out the literal's terminator.
    if (c.ines) memcpy(b.data(), "NES\x1A", 4);
    lmk_identify_media(rig.l(), b.data(), b.size());
    EXPECT_EQ(rig.l()->identity.sha256, sha256_hex(b.data() + c.skip, c.size - c.skip));
    EXPECT_EQ(rig.l()->identity.verdict, 2);
  }
}

// A signature counts only when it is complete: five of the six 7-Zip bytes or "PK" with a single
// byte after it are treated as ordinary files. "PK" followed by 1 and 2 is not accepted either.
TEST(LmkIdentify, ArchivesAreRecognisedBySignature) {
  struct Case {
    Bytes bytes;
    const char* kind;  // null: not an archive
  } cases[] = {
      {{'P', 'K', 3, 4, 0, 0, 0, 0}, "ZIP"},
      {{'P', 'K', 5, 6}, "ZIP"},
      {{'P', 'K', 7, 8, 1, 2, 3}, "ZIP"},
      {{'P', 'K', 3}, nullptr},
      {{'P', 'K', 1, 2, 3, 4}, nullptr},
      {{0x1F, 0x8B, 8, 0}, "gzip"},
      {{0x1F, 0x8B, 8, 0, 0, 0}, "gzip"},
      {{0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0, 4}, "7-Zip"},
      {{0x37, 0x7A, 0xBC, 0xAF, 0x27}, nullptr},
      {{'R', 'a', 'r', '!', 0x1A, 0x07, 0}, "RAR"},
      {{0x1F}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes.size() << " bytes, " << (c.kind ? c.kind : "none"));
    Rig rig;
    // The noun is used twice in the archive message, so a value other than the usual one shows
    // that both places take it from the launcher.
    rig.l()->media_noun = "cartridge";
    lmk_identify_media(rig.l(), c.bytes.data(), c.bytes.size());
    // Files that are not archives go on to normal identification, which ends at 2 because this rig
    // expects nothing.
    if (!c.kind) {
      EXPECT_EQ(rig.l()->identity.verdict, 2);
      continue;
    }
    EXPECT_EQ(rig.l()->identity.verdict, 5);
    EXPECT_EQ(std::string(rig.l()->identity.message),
              std::string("This is a ") + c.kind +
                  " archive, not a cartridge. Extract it first, then select the cartridge file that was inside.");
  }
}

// The inputs are the usual check strings for these algorithms. SHA-256 is run through both
// sha256_digest and lmk_sha256, which must agree.
TEST(LmkIdentify, DigestsMatchPublishedVectors) {
  const char* abc = "abc";
  EXPECT_EQ(lmk_crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(lmk_crc32("", 0), 0u);
  u8 sha1[20];
  lmk_sha1(abc, 3, sha1);
  char hex[41];
  lmk_hex20(sha1, hex);
  EXPECT_STREQ(hex, "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha256_hex((const u8*)abc, 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  u8 sha256[32];
  lmk_sha256(abc, 3, sha256);
  char hex64[65];
  digest_to_hex(sha256, 32, hex64);
  EXPECT_STREQ(hex64, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Null and empty texts are not compared, and an entry with no digest text at all matches nothing.
// The rest must each match, ignoring case: "both" fails when the file's SHA-1 is null, although
// its CRC-32 fits.
TEST(LmkIdentify, KnownDumpMatchNeedsEveryNonEmptyText) {
  LmkRomVariant none = {"n", "", nullptr, "", 1, nullptr};
  LmkRomVariant crc_only = {"c", nullptr, nullptr, "abcd1234", 1, nullptr};
  LmkRomVariant both = {"b", nullptr, "FFEE", "ABCD1234", 1, nullptr};
  EXPECT_FALSE(lmk_rom_variant_match(&none, "x", "y", "z"));
  EXPECT_TRUE(lmk_rom_variant_match(&crc_only, "x", nullptr, "ABCD1234"));
  EXPECT_TRUE(lmk_rom_variant_match(&both, nullptr, "ffee", "abcd1234"));
  EXPECT_FALSE(lmk_rom_variant_match(&both, nullptr, nullptr, "abcd1234"));
}

// ---- selection --------------------------------------------------------------------

TEST(LmkSelect, EmptyVanishedAndReadableFiles) {
  // One launcher goes through the selections in turn, so each result must replace what the one
  // before left behind.
  Rig rig;
  LmkLauncher* l = rig.l();
  rig.put("empty.sfc", {});
  lmk_select_media(l, rig.path("empty.sfc").c_str());
  EXPECT_EQ(l->identity.verdict, 6);
  EXPECT_STREQ(l->identity.message, "This file is empty.");
  EXPECT_STREQ(l->identity.size_text, "--");
  EXPECT_STREQ(l->identity.file_name, "empty.sfc");

  lmk_select_media(l, rig.path("gone.sfc").c_str());
  EXPECT_EQ(l->identity.verdict, 6);
  EXPECT_STREQ(l->identity.message, "This file could not be opened. It may have been moved or deleted.");

  // The 512 extra bytes count as a copier header, so the digest covers only the 1 MiB after them.
  const Bytes rom = pattern_bytes((1u << 20) + 512, 1);
  std::string path = rig.put("game.sfc", rom);
  lmk_select_media(l, path.c_str());
  EXPECT_EQ(l->identity.verdict, 2);
  EXPECT_STREQ(l->identity.size_text, "1.00 MB (8 Mbit)");
  EXPECT_EQ(l->identity.sha256, sha256_hex(rom.data() + 512, 1u << 20));

  // Null clears the selection: nothing is loaded, and the verdict returns to 0.
  lmk_select_media(l, nullptr);
  EXPECT_EQ(l->identity.loaded, 0);
  EXPECT_EQ(l->identity.verdict, 0);
  EXPECT_STREQ(l->identity.file_name, "(none)");
  char text[64];
  lmk_verdict_text(l, text, sizeof text);
  EXPECT_STREQ(text, "No ROM loaded");
}

// For media kind 1 the size is still reported, 3 MiB being 24 Mbit, but no digest is made and the
// verdict stays 0.
TEST(LmkSelect, DiscImagesAreNotReadWhole) {
  Rig rig;
  rig.platform.media_kind = 1;
  rig.put("disc.cue", pattern_bytes(3 << 20, 2));
  lmk_select_media(rig.l(), rig.path("disc.cue").c_str());
  EXPECT_EQ(rig.l()->identity.verdict, 0);
  EXPECT_STREQ(rig.l()->identity.size_text, "3.00 MB (24 Mbit)");
  EXPECT_STREQ(rig.l()->identity.sha256, "");
}

// Under the lock another path and null are both ignored. The verdict is set to 0 by hand before
// the last call, so the 2 afterwards proves that the same path was identified again.
TEST(LmkSelect, LockAllowsOnlyTheSelectedPath) {
  Rig rig;
  LmkLauncher* l = rig.l();
  std::string a = rig.put("a.sfc", pattern_bytes(1024, 1));
  std::string b = rig.put("b.sfc", pattern_bytes(1024, 2));
  lmk_select_media(l, a.c_str());
  l->selection_lock = 1;
  lmk_select_media(l, b.c_str());
  lmk_select_media(l, nullptr);
  EXPECT_EQ(l->identity.path, a);
  // The same path runs the selection again.
  l->identity.verdict = 0;
  lmk_select_media(l, a.c_str());
  EXPECT_EQ(l->identity.verdict, 2);
}

// The callback is a plain function without a context argument, so its answer and call count live
// in globals. They keep their values between steps, and the test sets them before each step that
// depends on them.
std::string g_sbi_answer;
int g_sbi_calls;
// An empty answer means refusal: it returns 0 with the message "refused". Otherwise it returns 1
// and hands back the path to select.
int sbi_answer(const char*, const char*, char* path, i32 capacity, char* message, i32 message_capacity) {
  g_sbi_calls++;
  snprintf(message, message_capacity, "%s", g_sbi_answer.empty() ? "refused" : "attached");
  snprintf(path, capacity, "%s", g_sbi_answer.c_str());
  return g_sbi_answer.empty() ? 0 : 1;
}

TEST(LmkSelect, SbiFilesGoThroughTheHost) {
  Rig rig;
  LmkLauncher* l = rig.l();
  rig.platform.media_kind = 1;
  l->sbi_companion = sbi_answer;
  // No disc is selected yet, so the file is turned down with a message and nothing gets loaded.
  // The extension is recognised in upper case too.
  lmk_select_media(l, rig.path("disc.SBI").c_str());
  EXPECT_STREQ(l->sbi_message, "Select a supported disc first, then select its matching SBI file.");
  EXPECT_EQ(l->identity.loaded, 0);

  std::string disc = rig.put("disc.cue", {1, 2, 3});
  lmk_select_media(l, disc.c_str());
  g_sbi_calls = 0;
  g_sbi_answer = disc;
  // The launcher selects the path the host returns, not the SBI file it was given.
  lmk_select_media(l, rig.path("disc.sbi").c_str());
  EXPECT_EQ(g_sbi_calls, 1);
  EXPECT_EQ(l->identity.path, disc);

  // A refusal keeps the host's message and the selection.
  g_sbi_answer.clear();
  lmk_select_media(l, rig.path("disc.sbi").c_str());
  EXPECT_STREQ(l->sbi_message, "refused");
  EXPECT_EQ(l->identity.path, disc);

  // An answer that is itself an SBI file is selected, not sent back.
  g_sbi_calls = 0;
  g_sbi_answer = rig.path("other.sbi");
  lmk_select_media(l, rig.path("disc.sbi").c_str());
  // A count of one shows that the returned .sbi path did not start another round through the
  // callback.
  EXPECT_EQ(g_sbi_calls, 1);
  EXPECT_EQ(l->identity.path, g_sbi_answer);
}

TEST(LmkSelect, IdentityReportListsEveryKnownFact) {
  Rig rig;
  LmkLauncher* l = rig.l();
  const Bytes rom = pattern_bytes(2048, 5);
  const std::string hex = sha256_hex(rom.data(), rom.size());
  // The file matches the unsupported "Prototype" by SHA-256, while "Retail" is the supported entry
  // and thus the requirement. It has only a CRC-32, so the report quotes that digest for it.
  LmkRomVariant dumps[] = {{"Prototype", hex.c_str(), nullptr, nullptr, 0, nullptr},
                           {"Retail", nullptr, nullptr, "0BADF00D", 1, nullptr}};
  l->known_dumps = dumps;
  l->known_dump_count = 2;
  std::string path = rig.put("proto.sfc", rom);
  lmk_select_media(l, path.c_str());
  char report[2048];
  u64 n = lmk_identity_report(l, report, sizeof report);
  // The return value is the length without the terminator.
  EXPECT_EQ(n, strlen(report));
  std::string expected = "Test Game: Wrong ROM\nFile: " + path + "\nSHA-256: " + hex + "\nSHA-1: " + l->identity.sha1 +
                         "\nCRC32: " + l->identity.crc32 +
                         "\nIdentified as: Prototype\nRequired: Retail (CRC32 0BADF00D)\n"
                         "This is Prototype. Test Game needs Retail (CRC32 0BADF00D).\n";
  EXPECT_EQ(report, expected);
  // A null buffer or a capacity of 0 yields 0, since not even the terminator can be stored.
  EXPECT_EQ(lmk_identity_report(l, nullptr, 10), 0u);
  EXPECT_EQ(lmk_identity_report(l, report, 0), 0u);
  // A small buffer holds a cut, terminated report.
  EXPECT_EQ(lmk_identity_report(l, report, 8), 7u);
  EXPECT_STREQ(report, "Test Ga");
}

// ---- discs ----------------------------------------------------------------------

TEST(LmkDiscs, ResolveFindsTheDiscByFileName) {
  Rig rig;
  LmkLauncher* l = rig.l();
  rig.platform.media_kind = 1;
  // The first entry has number 0 and no label, so both fall back to its position plus one: "Disc
  // 1" and current disc 1. The second keeps its own number, 5, and its label.
  const LmkDiscEntry entries[] = {{0, "", "/media/one.cue"}, {5, "Second", "/media/Two.CUE"}};
  l->discs = entries;
  l->disc_count = 2;
  l->disc_current = 0;
  EXPECT_STREQ(lmk_disc_label(l, 0), "Disc 1");
  EXPECT_STREQ(lmk_disc_label(l, 1), "Second");
  EXPECT_STREQ(lmk_disc_label(l, 2), "");
  EXPECT_EQ(lmk_disc_number(l, 1), 5);

  // This file lies in the temporary folder, not in /media, but "two.cue" equals "Two.CUE" when the
  // folder and case are ignored. Disc index 1 becomes current, and its chosen path stays empty.
  std::string two = rig.put("two.cue", {1});
  lmk_select_media(l, two.c_str());
  EXPECT_EQ(lmk_disc_current(l), 1);
  EXPECT_EQ(l->settings.current_disc, 5);
  EXPECT_STREQ(l->disc_paths[1], "");

  // A file no entry names becomes the current disc's chosen path.
  std::string other = rig.put("bonus.cue", {1});
  lmk_select_media(l, other.c_str());
  EXPECT_EQ(l->disc_paths[1], other);
  // Disc 0 has no chosen path of its own, so the entry's path is selected, even though no such
  // file was written.
  lmk_disc_select(l, 0);
  EXPECT_STREQ(l->identity.path, "/media/one.cue");
  EXPECT_EQ(l->settings.current_disc, 1);

  EXPECT_TRUE(lmk_same_file_name("C:\\Games\\A.cue", "/mnt/a.CUE"));
  // Paths that end in a separator have no file name, and two missing names do not count as equal.
  EXPECT_FALSE(lmk_same_file_name("/x/", "/y/"));
  EXPECT_FALSE(lmk_same_file_name("", ""));
}

// ---- MSU-1 -----------------------------------------------------------------------

// An IPS patch that writes two bytes at offset 2.
Bytes tiny_ips() { return {'P', 'A', 'T', 'C', 'H', 0, 0, 2, 0, 2, 0xAA, 0xBB, 'E', 'O', 'F'}; }

// Starts a test with a ROM selected and the patch on offer. The launcher only gets a pointer to
// the patch path, so the text is kept in a member. The expected CRC-32 must be set before the
// selection, because that is when the offer is decided.
struct MsuRig : Rig {
  Bytes rom = pattern_bytes(8192, 4);
  std::string rom_path;
  std::string patch_path;
  explicit MsuRig(const std::string& name) {
    rom_path = put(name, rom);
    patch_path = put("msu.ips", tiny_ips());
    launcher->msu1_supported = 1;
    launcher->msu1_patch_path = patch_path.c_str();
    launcher->crc32_given = 1;
    launcher->expected_crc32 = crc32_digest(rom.data(), rom.size());
    lmk_select_media(l(), rom_path.c_str());
  }
};

// ".msu1" goes before the extension, or at the end of a name without one. The ROM itself must stay
// unchanged, while the copy differs in bytes 2 and 3. Success selects the copy, closes the offer
// and leaves no temporary file.
TEST(LmkMsu1, PatchedCopyIsWrittenBesideTheRomAndSelected) {
  for (const char* name : {"game.sfc", "game"}) {
    SCOPED_TRACE(name);
    MsuRig rig(name);
    LmkLauncher* l = rig.l();
    ASSERT_EQ(l->msu1_patch_offered, 1);
    lmk_msu1_apply_patch(l);
    std::string target = std::string(name) == "game" ? "game.msu1" : "game.msu1.sfc";
    Bytes patched = rig.rom;
    patched[2] = 0xAA;
    patched[3] = 0xBB;
    EXPECT_EQ(rig.read(target), std::string(patched.begin(), patched.end()));
    EXPECT_EQ(rig.read(name), std::string(rig.rom.begin(), rig.rom.end()));
    EXPECT_EQ(l->identity.path, rig.path(target));
    EXPECT_EQ(l->msu1_patch_handled, 1);
    EXPECT_EQ(l->msu1_patch_offered, 0);
    EXPECT_FALSE(rig.exists(target + ".tmp"));
  }
}

TEST(LmkMsu1, FailedWritesLeaveNoFileAndKeepTheOffer) {
  {
    MsuRig rig("game.sfc");
    // A folder under the target's name cannot be replaced by a file, so the last step of the write
    // fails. The folder must survive and the temporary file must be gone.
    mkdir(rig.path("game.msu1.sfc").c_str(), 0700);
    lmk_msu1_apply_patch(rig.l());
    struct stat st;
    ASSERT_EQ(stat(rig.path("game.msu1.sfc").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_FALSE(rig.exists("game.msu1.sfc.tmp"));
    EXPECT_EQ(rig.l()->msu1_patch_offered, 1);
    EXPECT_EQ(rig.l()->msu1_patch_handled, 0);
    EXPECT_EQ(rig.l()->identity.path, rig.rom_path);
  }
  {
    // A file-size limit below the ROM's size makes the write fail part-way.
    MsuRig rig("game.sfc");
    // A lowered hard limit cannot be raised again without privileges, so it is set in a child
    // process and the rest of the tests keep theirs.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The signal's default action would kill the child; ignored, it lets the write return an
      // error that the launcher can handle.
      signal(SIGXFSZ, SIG_IGN);
      // The ROM is 8192 bytes, so the write stops half-way.
      struct rlimit limit = {4096, 4096};
      setrlimit(RLIMIT_FSIZE, &limit);
      lmk_msu1_apply_patch(rig.l());
      bool kept = rig.l()->msu1_patch_offered == 1 && rig.l()->msu1_patch_handled == 0 &&
                  rig.l()->identity.path == rig.rom_path;
      // Failed expectations in the child would not reach the parent's results, so the outcome
      // travels as the exit status. _exit also skips destructors, and the child's copy of the rig
      // does no clean-up in the folder that the parent still checks.
      _exit(kept ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Fails if a signal ended the child, in which case there is no exit status to read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(rig.exists("game.msu1.sfc"));
    EXPECT_FALSE(rig.exists("game.msu1.sfc.tmp"));
  }
}

// Skipping marks the patch as handled, and selecting the same ROM again does not bring the offer
// back.
TEST(LmkMsu1, OfferNeedsTheExpectedCrcAndSkipClosesIt) {
  MsuRig rig("game.sfc");
  LmkLauncher* l = rig.l();
  lmk_skip_msu1_patch(l);
  EXPECT_EQ(l->msu1_patch_offered, 0);
  EXPECT_EQ(l->msu1_patch_handled, 1);
  lmk_select_media(l, rig.rom_path.c_str());
  EXPECT_EQ(l->msu1_patch_offered, 0);

  MsuRig wrong("game.sfc");
  // Flipping one bit makes the CRC-32 differ from the file's. The constructor had already made the
  // offer, so the new selection must withdraw it.
  wrong.l()->expected_crc32 ^= 1;
  lmk_select_media(wrong.l(), wrong.rom_path.c_str());
  EXPECT_EQ(wrong.l()->msu1_patch_offered, 0);
  // Without an offer, applying the patch does nothing, even though the patch file is there.
  lmk_msu1_apply_patch(wrong.l());
  EXPECT_FALSE(wrong.exists("game.msu1.sfc"));
}

}  // namespace
