/*
 * Builds small cartridge images in memory and checks how a ROM is recognized, described, chosen
 * and remembered. The first tests call the identification and header functions directly on byte
 * buffers and compare verdicts and message text exactly. The RomSelect tests write the images to
 * files and run the launcher or the rom.cfg functions on them, checking the captured output and
 * what rom.cfg holds afterwards. That file is shared by all RomSelect tests, so the fixture saves
 * it before each one and restores it after. The last tests cover the bounded text appending
 * helper.
 */
#include "host/rom_select.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "host/cmdline.h"
#include "host/host_services.h"
#include "runtime/digest.h"
#include "support/file_helpers.h"
#include "support/hostile_names.h"
#include "support/publish_check.h"
#include "support/scoped_env.h"
#include "support/sdl_env.h"
#include "support/work_dir.h"

namespace {

using Bytes = std::vector<u8>;

// A LoROM image whose header at $7FC0 scores as a real one: printable title,
// map mode $20, reset vector $8000 and a checksum pair that matches.
Bytes lorom_image(u32 size, const char* title, u8 region = 1, bool fix_checksum = true) {
  // The header starts at $7FC0 and its last byte is at $7FFF, so the size must be at least 0x8000.
  // The title must fit the 21 bytes filled with spaces, since nothing here cuts it.
  Bytes rom(size);
  for (u32 i = 0; i < size; i++) rom[i] = (u8)(i * 7 + 3);
  u8* h = rom.data() + 0x7FC0;
  memset(h, ' ', 21);
  memcpy(h, title, strlen(title));
  h[0x15] = 0x20;
  h[0x19] = region;
  // The version byte 2 is what the expected messages show as "v1.2".
  h[0x1B] = 2;
  h[0x3C] = 0x00;
  h[0x3D] = 0x80;
  // FFFF/0000 contributes the same byte sum as any checksum and complement.
  h[0x1C] = h[0x1D] = 0xFF;
  h[0x1E] = h[0x1F] = 0x00;
  // The sum has to be taken after every other header byte is set. Writing the real pair afterwards
  // leaves it valid, because a byte and its complement add up to 255 whatever the value: two such
  // pairs give 510, the same as FF FF 00 00.
  u16 sum = rom_checksum(rom.data(), size);
  // Changing the sum before both halves are stored keeps checksum and complement consistent with
  // each other while neither fits the image. The header therefore still scores as real, and only
  // the comparison with the image's own sum tells that it was altered.
  if (!fix_checksum) sum ^= 0x1234;
  h[0x1C] = (u8)~sum;
  h[0x1D] = (u8)(~sum >> 8);
  h[0x1E] = (u8)sum;
  h[0x1F] = (u8)(sum >> 8);
  return rom;
}

// Hashes the bytes after the first skip ones, so a test can state the digest expected once a
// 512-byte copier header is left out. The text buffer has room for 64 hex digits and the
// terminator. The skip must not exceed the size, or the unsigned length would wrap.
std::string sha256_of(const Bytes& b, size_t skip = 0) {
  u8 d[32];
  sha256_digest(b.data() + skip, b.size() - skip, d);
  char hex[65];
  digest_to_hex(d, 32, hex);
  return hex;
}

// Keeps everything one identification returns. The message is copied into a string because the
// buffer it was written to lives only inside identify.
struct Identified {
  i32 verdict;
  RomCheckResult result;
  std::string message;
};

// Runs rom_identify with a full-size message buffer. A null title selects the short wording of the
// messages, a hint is added at the end of the long one, and a null expected hash means that no
// particular dump is asked for.
Identified identify(const Bytes& data, const std::vector<RomDumpRecord>& rows, const char* expected,
                    const char* title = "Orvale", const char* hint = nullptr) {
  Identified r;
  char message[kRomMessageSize];
  // An empty vector may give either a null or a non-null pointer, so the null is passed explicitly
  // to make the empty case the same everywhere.
  r.verdict = rom_identify(data.empty() ? nullptr : data.data(), data.size(), rows.data(), (i32)rows.size(),
                           expected, title, hint, &r.result, message, sizeof message);
  r.message = message;
  return r;
}

TEST(RomIdentify, CopierHeaderIsLeftOut) {
  Bytes rom = lorom_image(0x20000, "ORVALE");
  // The 512 extra bytes make the file 131584 bytes long, which leaves a remainder of 512 when
  // divided by 1024. All three digests must equal those of the bare image, so the header has to be
  // dropped before any of them is computed.
  Bytes headered(512, 0xAA);
  headered.insert(headered.end(), rom.begin(), rom.end());
  Identified plain = identify(rom, {}, nullptr);
  Identified with_header = identify(headered, {}, nullptr);
  EXPECT_EQ(plain.verdict, kRomAccepted);
  EXPECT_STREQ(plain.result.sha256_hex, with_header.result.sha256_hex);
  EXPECT_STREQ(plain.result.sha1_hex, with_header.result.sha1_hex);
  EXPECT_STREQ(plain.result.crc32_hex, with_header.result.crc32_hex);
  EXPECT_EQ(std::string(plain.result.sha256_hex), sha256_of(rom));
  char crc[9];
  snprintf(crc, sizeof crc, "%08X", crc32_digest(rom.data(), rom.size()));
  EXPECT_STREQ(plain.result.crc32_hex, crc);

  // 1536 bytes count as headered, 1024 do not.
  Bytes b1536(1536, 1), b1024(1024, 1);
  // The length alone decides: 1536 is 1024 + 512, so the first 512 bytes are skipped although they
  // hold nothing like a copier header, while 1024 leaves no remainder and is hashed whole.
  EXPECT_EQ(std::string(identify(b1536, {}, nullptr).result.sha256_hex), sha256_of(b1536, 512));
  EXPECT_EQ(std::string(identify(b1024, {}, nullptr).result.sha256_hex), sha256_of(b1024));
}

TEST(RomIdentify, VerdictsAndMessages) {
  Bytes right = lorom_image(0x20000, "ORVALE");
  // Title and region byte both differ from the expected image, so the digests differ. This dump
  // has its own row, which makes it a known but wrong one rather than an unknown one.
  Bytes other = lorom_image(0x20000, "ORVALE JP", 0);
  std::string right_sha = sha256_of(right), other_sha = sha256_of(other);
  std::vector<RomDumpRecord> rows = {
      {"Orvale (USA)", right_sha.c_str(), nullptr, nullptr, nullptr},
      {"Orvale (Japan)", other_sha.c_str(), nullptr, nullptr, "This is the first print."},
  };
  const char* expected = right_sha.c_str();

  Identified ok = identify(right, rows, expected);
  EXPECT_EQ(ok.verdict, kRomAccepted);
  EXPECT_EQ(ok.result.matched_index, 0);
  EXPECT_EQ(ok.message, "");

  std::string wanted = "Orvale (USA) (SHA-256 " + right_sha + ")";
  // The message is put together in a fixed order: what the file is, what is needed, the note from
  // the matched row, then the caller's hint.
  Identified wrong = identify(other, rows, expected, "Orvale", "Renaming does not help.");
  EXPECT_EQ(wrong.verdict, kRomWrongDump);
  EXPECT_EQ(wrong.result.matched_index, 1);
  EXPECT_EQ(wrong.message, "This is Orvale (Japan). Orvale needs " + wanted +
                               ". This is the first print. Renaming does not help.");
  Identified wrong_short = identify(other, rows, expected, nullptr);
  EXPECT_EQ(wrong_short.message, "Wrong ROM: this is Orvale (Japan). Select " + wanted + ".");

  // Region 8 is reported as Spain. No row has this digest, so the description must come from the
  // image's header, and matched_index must be -1 instead of a usable index.
  Bytes unknown = lorom_image(0x20000, "SOMETHING ELSE", 8);
  std::string unknown_sha = sha256_of(unknown);
  Identified u = identify(unknown, rows, expected);
  EXPECT_EQ(u.verdict, kRomUnknown);
  EXPECT_EQ(u.result.matched_index, -1);
  EXPECT_EQ(u.message, "Its header reads \"SOMETHING ELSE\" v1.2 (Spain). This file does not match any known dump "
                       "(its SHA-256 is " + unknown_sha +
                       "). It may be another revision or region, a hack, a translation or a bad dump. Orvale needs " +
                       wanted + ".");
  Identified u_short = identify(unknown, rows, expected, nullptr);
  EXPECT_EQ(u_short.message, "Not a known dump (header \"SOMETHING ELSE\" v1.2, Spain). Select " + wanted + ".");

  // Without a row for the expected dump the wanted name is generic.
  Identified bare = identify(unknown, {}, expected, nullptr);
  EXPECT_EQ(bare.message, "Not a known dump (header \"SOMETHING ELSE\" v1.2, Spain). Select the original ROM (SHA-256 " +
                              right_sha + ").");

  // Without a message buffer only the verdict comes back.
  RomCheckResult r;
  EXPECT_EQ(rom_identify(other.data(), other.size(), rows.data(), 2, expected, "Orvale", nullptr, &r, nullptr, 0),
            kRomWrongDump);
}

// One image can match several rows, since a row may be given by any one of its digests. With an
// expected hash the row carrying that hash is preferred, here index 1; without one the first match
// counts, here index 0 through its CRC.
TEST(RomIdentify, ExpectedRowWinsAmongSeveralMatches) {
  Bytes rom = lorom_image(0x10000, "ORVALE");
  std::string sha = sha256_of(rom);
  char crc[9];
  snprintf(crc, sizeof crc, "%08x", crc32_digest(rom.data(), rom.size()));
  std::vector<RomDumpRecord> rows = {
      {"by crc", nullptr, nullptr, crc, nullptr},  // lower case still matches
      {"by sha", sha.c_str(), nullptr, nullptr, nullptr},
      {"nothing", nullptr, nullptr, nullptr, nullptr},
  };
  EXPECT_EQ(identify(rom, rows, sha.c_str()).result.matched_index, 1);
  EXPECT_EQ(identify(rom, rows, nullptr).result.matched_index, 0);
  // A row without any digest matches nothing. Null fields have to be skipped, not taken as
  // agreeing with whatever they are compared to.
  EXPECT_FALSE(rom_dump_matches(&rows[2], sha.c_str(), "", crc));
  // This lookup goes by SHA-256 alone: row 0 has none and is passed over, and a hash that no row
  // holds gives -1.
  EXPECT_EQ(rom_dump_find(rows.data(), 3, sha.c_str()), 1);
  EXPECT_EQ(rom_dump_find(rows.data(), 3, "00"), -1);
}

// Each signature needs its full length before it counts: two bytes are enough for gzip, four for
// ZIP. A shorter beginning is an unknown file with a null archive kind, and no bytes at all is
// unreadable instead of unknown.
TEST(RomIdentify, ArchivesShortAndEmptyFiles) {
  const char* expected = "0000000000000000000000000000000000000000000000000000000000000000";
  struct Case {
    Bytes data;
    i32 verdict;
    const char* kind;
  } cases[] = {
      {{'P', 'K', 3, 4, 0, 0, 0, 0}, kRomArchive, "ZIP"},
      {{'P', 'K', 7, 8}, kRomArchive, "ZIP"},
      {{0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0, 4}, kRomArchive, "7-Zip"},
      {{'R', 'a', 'r', '!', 0x1A, 0x07, 0}, kRomArchive, "RAR"},
      {{0x1F, 0x8B}, kRomArchive, "gzip"},
      // too short to hold the signatures they begin
      {{'P', 'K', 3}, kRomUnknown, nullptr},
      {{'P'}, kRomUnknown, nullptr},
      {{0x1F}, kRomUnknown, nullptr},
      {{0x37, 0x7A, 0xBC}, kRomUnknown, nullptr},
      {{}, kRomUnreadable, nullptr},
  };
  for (const Case& c : cases) {
    // Copies on the heap of exactly the file's size, so reading past the end trips the sanitizer.
    Identified r = identify(c.data, {}, expected);
    EXPECT_EQ(r.verdict, c.verdict) << c.data.size();
    EXPECT_STREQ(r.result.archive_kind, c.kind) << c.data.size();
  }
  Identified zip = identify(cases[0].data, {}, expected);
  EXPECT_EQ(zip.message,
            "This is a ZIP archive, not a ROM. Extract it first, then select the .sfc or .smc file that was inside.");
  EXPECT_EQ(identify(cases[0].data, {}, expected, nullptr).message,
            "This is a ZIP archive: extract the ROM from it first.");
  EXPECT_EQ(identify({}, {}, expected).message, "This file is empty.");
  EXPECT_EQ(identify({}, {}, expected, nullptr).message, "Cannot read this file (it is empty).");
}

TEST(RomHeader, TheLauncherCallbackSaysWhetherItDescribedTheImage) {
  Bytes rom = lorom_image(0x10000, "ORVALE \"ES\"", 8);
  // The buffer starts with old text so that the test can tell a buffer that was cleared from one
  // that was left alone. When nothing is described, the callback has to return 0 and also empty
  // the text.
  char text[256] = "stale";
  EXPECT_NE(launcher_identify_rom_cb(nullptr, rom.data(), rom.size(), text, sizeof text), 0);
  // Quotation marks inside the title come out as spaces, so they cannot end the quoted title
  // early. The space and the first quote give the two spaces before ES, and the last quote is
  // trimmed with the padding.
  EXPECT_STREQ(text, "Its header reads \"ORVALE  ES\" v1.2 (Spain).");
  Bytes noise(0x10000, 0x01);
  snprintf(text, sizeof text, "stale");
  EXPECT_EQ(launcher_identify_rom_cb(nullptr, noise.data(), noise.size(), text, sizeof text), 0);
  EXPECT_STREQ(text, "");
  // With no buffer to write to, even an image that has a good header reports 0.
  EXPECT_EQ(launcher_identify_rom_cb(nullptr, rom.data(), rom.size(), nullptr, 0), 0);
}

TEST(RomHeader, ScoreAndDescriptions) {
  Bytes rom = lorom_image(0x10000, "ORVALE \"ES\"", 8);
  char text[256];
  ASSERT_TRUE(rom_header_text(rom.data(), rom.size(), true, text, sizeof text));
  EXPECT_STREQ(text, "header \"ORVALE  ES\" v1.2, Spain");
  ASSERT_TRUE(rom_header_describe(rom.data(), rom.size(), text, sizeof text));
  EXPECT_STREQ(text, "Its header reads \"ORVALE  ES\" v1.2 (Spain).");
  // All the features that lorom_image sets together reach 9. The altered images below drop some of
  // them to find the lowest score that still earns a description.
  EXPECT_EQ(rom_header_score(rom.data(), rom.size(), 0x7FC0), 9);
  EXPECT_EQ(rom_header_score(rom.data(), 0xFFFF, 0xFFC0), -1);  // one byte short of the header

  // The number 30 yields no region name, so the descriptions leave the region out instead of
  // printing a number.
  Bytes patched = lorom_image(0x10000, "ORVALE", 30, false);
  ASSERT_TRUE(rom_header_describe(patched.data(), patched.size(), text, sizeof text));
  EXPECT_STREQ(text, "Its header reads \"ORVALE\" v1.2, but its checksum no longer matches, so it has been patched or "
                     "is a bad dump.");
  ASSERT_TRUE(rom_header_text(patched.data(), patched.size(), true, text, sizeof text));
  EXPECT_STREQ(text, "header \"ORVALE\" v1.2, checksum mismatch");

  // 5 (checksum pair and reset vector) gives no description, 6 (and a title) does.
  Bytes five = lorom_image(0x10000, "ORVALE");
  // Changing these bytes leaves the checksum pair complementary although the image no longer adds
  // up to it. The score looks at the pair, so those points stay while map mode and title lose
  // theirs.
  five[0x7FC0 + 0x15] = 0x00;
  for (int i = 0; i < 21; i++) five[0x7FC0 + i] = 0x01;
  EXPECT_EQ(rom_header_score(five.data(), five.size(), 0x7FC0), 5);
  EXPECT_FALSE(rom_header_text(five.data(), five.size(), true, text, sizeof text));
  // Two of the 21 title bytes stay at 0x01, and the title still counts. Clearing the high byte of
  // the reset vector at the same time takes its points away, so 6 is reached by pair and title
  // without the vector.
  for (int i = 0; i < 19; i++) five[0x7FC0 + i] = 'A';
  five[0x7FC0 + 0x3D] = 0x00;
  EXPECT_EQ(rom_header_score(five.data(), five.size(), 0x7FC0), 6);
  EXPECT_TRUE(rom_header_text(five.data(), five.size(), true, text, sizeof text));
}

// A size that is not a power of two is summed as if its tail were repeated to fill the next one.
// For 3 MiB that is the first 2 MiB once and the remaining 1 MiB twice, kept to 16 bits. A single
// byte is already a power of two and is its own sum.
TEST(RomHeader, ChecksumRepeatsTheRemainder) {
  Bytes rom(3 << 20);
  for (size_t i = 0; i < rom.size(); i++) rom[i] = (u8)(i >> 12);
  u16 expect = 0;
  for (size_t i = 0; i < rom.size(); i++) expect = (u16)(expect + rom[i]);
  for (size_t i = 2 << 20; i < rom.size(); i++) expect = (u16)(expect + rom[i]);  // the last MiB twice
  EXPECT_EQ(rom_checksum(rom.data(), rom.size()), expect);
  u8 one = 9;
  EXPECT_EQ(rom_checksum(&one, 1), 9);
}

// Gives each test a work directory for the files it names by relative path, an SDL that shows no
// windows, and a rom.cfg it may overwrite. That config path does not come from the work directory,
// so its earlier content, or its absence, has to be put back by hand.
class RomSelect : public InTempWorkDir {
 protected:
  void SetUp() override {
    InTempWorkDir::SetUp();
    env_.emplace();
    env_->set("SDL_VIDEODRIVER", "dummy");  // never open a dialog or a box
    // Setting the variable is not enough by itself: SDL must read the environment again before the
    // launcher could ask for a dialog.
    ASSERT_TRUE(sdl_reread_environment());
    exe_relative_path("rom.cfg", cfg_, sizeof cfg_);
    had_cfg_ = read_file(cfg_, &saved_cfg_);
  }
  void TearDown() override {
    // If there was no rom.cfg before, the one a test left is removed, so that a later run does not
    // find a remembered path.
    if (had_cfg_) write_file(cfg_, saved_cfg_);
    else remove(cfg_);
    // The old environment must be back before SDL reads it again, otherwise SDL would keep the
    // dummy driver.
    env_.reset();
    sdl_reread_environment();  // the later tests' SDL sees their own driver
    InTempWorkDir::TearDown();
  }
  std::optional<ScopedEnv> env_;
  char cfg_[1024];
  bool had_cfg_ = false;
  std::string saved_cfg_;
};

// A ROM named on the command line is the user's explicit choice, so a failed identity check only
// warns. The relative name is made absolute from the current directory before it is printed,
// returned and remembered; it would otherwise depend on where the next launch starts.
TEST_F(RomSelect, ForcedRomThatDoesNotMatchIsUsedAfterAWarning) {
  Bytes rom = lorom_image(0x10000, "ORVALE");
  write_file("game.sfc", std::string(rom.begin(), rom.end()));
  std::string expected(64, '0');
  RomVerifyContext ctx = {expected.c_str(), nullptr, 0, "Orvale", nullptr};
  // Shaped like the arguments of main: a null ends the array and is not included in the count
  // passed on.
  std::vector<char*> argv = {const_cast<char*>("prog"), const_cast<char*>("game.sfc"), nullptr};
  char chosen[1024];
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(launcher_select_rom(2, argv.data(), chosen, sizeof chosen, &ctx));
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  char here[1024];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  EXPECT_EQ(std::string(chosen), std::string(here) + "/game.sfc");
  EXPECT_EQ(out, "[Launcher] ROM: " + std::string(chosen) + "\n");
  // Searching backwards from position 0 can match only at the very start, so this demands that the
  // text comes first in the error output.
  EXPECT_EQ(err.rfind("[Launcher] ROM not recognized: '" + std::string(chosen) + "'\n[Launcher] Its header reads", 0), 0u);
  EXPECT_NE(err.find("[Launcher] Warning: continuing anyway with an unverified ROM\n"), std::string::npos);
  char remembered[1024];
  ASSERT_TRUE(rom_cfg_read(remembered, sizeof remembered));
  EXPECT_STREQ(remembered, chosen);
}

// Unlike a ROM forced on the command line, a remembered one that fails the check is not used. The
// launcher would ask for another, but the dummy driver offers no dialog, so the selection fails.
// Without a title in the context the message speaks of "This game".
TEST_F(RomSelect, RememberedRomThatDoesNotMatchAsksAgain) {
  write_file("wrong.sfc", lorom_image(0x8000, "WRONG"));
  ASSERT_TRUE(rom_cfg_write("wrong.sfc"));
  std::string expected(64, '0');
  RomVerifyContext ctx = {expected.c_str(), nullptr, 0, nullptr, nullptr};
  std::vector<char*> argv = {const_cast<char*>("prog"), nullptr};
  char chosen[1024];
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(launcher_select_rom(1, argv.data(), chosen, sizeof chosen, &ctx));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[Launcher] ROM not recognized: 'wrong.sfc'\n"), std::string::npos);
  EXPECT_NE(err.find("This game needs the original ROM"), std::string::npos);
  EXPECT_NE(err.find("[Launcher] No ROM selected - exiting.\n"), std::string::npos);
}

// An option such as --paused is not taken for a ROM path, so the remembered one is used. It is
// returned just as rom.cfg holds it, still relative, while a path from the command line is made
// absolute.
TEST_F(RomSelect, RememberedRomThatMatchesIsTaken) {
  Bytes rom = lorom_image(0x10000, "ORVALE");
  write_file("good.smc", std::string(rom.begin(), rom.end()));
  std::string sha = sha256_of(rom);
  ASSERT_TRUE(rom_cfg_write("good.smc"));
  RomVerifyContext ctx = {sha.c_str(), nullptr, 0, "Orvale", nullptr};
  std::vector<char*> argv = {const_cast<char*>("prog"), const_cast<char*>("--paused"), nullptr};
  char chosen[1024];
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(launcher_select_rom(2, argv.data(), chosen, sizeof chosen, &ctx));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Launcher] ROM: good.smc\n");
  EXPECT_STREQ(chosen, "good.smc");
}

// The same message buffer is used throughout, so the accepted case also shows that the earlier
// text is cleared. A missing file and an empty one share the verdict but have different messages.
TEST_F(RomSelect, VerifyFileReadsAndRefusesMissingFiles) {
  std::string expected(64, '0');
  char message[kRomMessageSize];
  RomCheckResult r;
  EXPECT_EQ(rom_verify_file("missing.sfc", nullptr, 0, expected.c_str(), "Orvale", nullptr, &r, message,
                            sizeof message),
            kRomUnreadable);
  EXPECT_STREQ(message, "This file could not be read. It may have been moved or deleted.");
  EXPECT_EQ(rom_verify_file("missing.sfc", nullptr, 0, expected.c_str(), nullptr, nullptr, &r, message,
                            sizeof message),
            kRomUnreadable);
  EXPECT_STREQ(message, "Cannot read this file.");
  // Without an expected dump nothing is read and everything passes.
  EXPECT_EQ(rom_verify_file("missing.sfc", nullptr, 0, nullptr, "Orvale", nullptr, &r, message, sizeof message),
            kRomAccepted);
  EXPECT_STREQ(message, "");
  write_file("empty.sfc", "");
  EXPECT_EQ(rom_verify_file("empty.sfc", nullptr, 0, expected.c_str(), "Orvale", nullptr, &r, message,
                            sizeof message),
            kRomUnreadable);
  EXPECT_STREQ(message, "This file is empty.");
}

TEST_F(RomSelect, RomCfgHoldsOneLine) {
  // Reading stops at the first line break, and the carriage return is dropped too, so a file saved
  // with Windows line ends gives a clean path.
  write_file(cfg_, "/roms/orvale.sfc\r\nsecond line\n");
  char path[1024];
  ASSERT_TRUE(rom_cfg_read(path, sizeof path));
  EXPECT_STREQ(path, "/roms/orvale.sfc");
  EXPECT_FALSE(rom_cfg_write(""));
  // A file that exists but has an empty first line counts as remembering nothing. Callers must go
  // by the result of the read, not by whether the file is there.
  write_file(cfg_, "\r\n");
  EXPECT_FALSE(rom_cfg_read(path, sizeof path));
  EXPECT_TRUE(file_exists(cfg_));
  EXPECT_FALSE(file_exists(""));
}

// The remembered path is published whole: a FIFO or a link at rom.cfg is
// replaced, never waited on or written through; a failed write keeps the
// path remembered before.
TEST_F(RomSelect, RomCfgIsPublishedWhole) {
  expect_hostile_name_handled(cfg_, AtTheName::replaced, [] { return rom_cfg_write("/roms/a.sfc"); });
  ASSERT_TRUE(rom_cfg_write("/roms/b.sfc"));
  {
    // While this object lives, the new content has nowhere to be written before it replaces
    // rom.cfg. The write must then fail with a message and leave the old file untouched; the block
    // ends the restriction before the file is read back.
    NoTemporaryFiles blocked;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(rom_cfg_write("/roms/c.sfc"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string("Unable to write ") + cfg_ + ": Permission denied\n");
  }
  EXPECT_EQ(file_text(cfg_), "/roms/b.sfc\n");
}

// The peak resident size of this process, in KiB.
long peak_kib() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives this value in KiB. It is a high-water mark that does not fall when memory is
  // freed, so the difference between two readings shows even a buffer that was released in
  // between.
  return usage.ru_maxrss;
}

// What the console would refuse is refused before it is chosen, with the
// reason; the size is judged before a byte is read, so a file of 1 GiB costs
// no more memory than a ROM does.
TEST_F(RomSelect, UsableRomIsOneTheLoaderTakes) {
  // 0x8000 is 32768 bytes, exactly the smallest size accepted, so this file also tests the lower
  // limit.
  write_file("good.sfc", lorom_image(0x8000, "ORVALE"));
  write_file("notes.txt", std::string("a text file, picked by mistake\n"));
  Bytes dsp = lorom_image(0x8000, "DSP BOARD");
  dsp[0x7FC0 + 0x16] = 0x05;  // a DSP chip on a board the console has not got
  write_file("dsp.sfc", dsp);
  ASSERT_EQ(mkdir("folder.sfc", 0700), 0);
  // Opening a FIFO for reading normally blocks until something opens it for writing. The file type
  // must therefore be checked first, or this test would hang.
  ASSERT_EQ(mkfifo("fifo.sfc", 0600), 0);
  {
    FILE* f = fopen("huge.sfc", "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ftruncate(fileno(f), 1ll << 30), 0);  // sparse: no disk used
    fclose(f);
  }
  const struct {
    const char* path;
    const char* reason;  // null: usable
  } cases[] = {
      {"good.sfc", nullptr},
      {"missing.sfc", "No such file or directory"},
      {"folder.sfc", "it is a folder, not a file"},
      {"fifo.sfc", "it is not a regular file"},  // never waited on
      {"notes.txt", "rom too small (31 bytes, at least 32768)"},
      {"dsp.sfc", "unsupported NEC DSP board (map=20, cartridge type=05)"},
      {"huge.sfc", "rom too large (1073741824 bytes, at most 16777216)"},
  };
  const long before = peak_kib();
  for (const auto& c : cases) {
    // The starting text shows that the reason is written in both cases: set on refusal, emptied
    // when the file is usable.
    char reason[256] = "untouched";
    EXPECT_EQ(rom_file_usable(c.path, reason, sizeof reason), c.reason == nullptr) << c.path;
    EXPECT_STREQ(reason, c.reason ? c.reason : "") << c.path;
  }
  // The shift gives 262144 KiB, or 256 MiB: far above what a 16 MiB ROM needs and far below the 1
  // GiB that reading the large file would add.
  EXPECT_LT(peak_kib() - before, 256l << 10) << "the 1 GiB file was read";

  // None of them but the ROM is remembered: rom.cfg keeps what it held.
  ASSERT_TRUE(rom_cfg_write("/roms/kept.sfc"));
  for (const auto& c : cases) {
    if (c.reason) {
      // Remembering checks the file before writing, while rom_cfg_write stores a path without
      // looking at what it names. That is why "/roms/kept.sfc" could be stored above without
      // existing.
      EXPECT_FALSE(rom_cfg_remember(c.path)) << c.path;
    }
  }
  EXPECT_EQ(file_text(cfg_), "/roms/kept.sfc\n");
  EXPECT_TRUE(rom_cfg_remember("good.sfc"));
  EXPECT_EQ(file_text(cfg_), "good.sfc\n");
}

// The identity check too judges a file larger than any ROM by its size
// alone: refused as no known dump, with the reason, and never read.
TEST_F(RomSelect, VerifyFileRefusesAFileLargerThanAnyRomUnread) {
  FILE* f = fopen("huge.sfc", "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(ftruncate(fileno(f), 1ll << 30), 0);  // sparse: no disk used
  fclose(f);
  const std::string expected(64, '0');
  char message[kRomMessageSize];
  RomCheckResult r;
  const long before = peak_kib();
  EXPECT_EQ(rom_verify_file("huge.sfc", nullptr, 0, expected.c_str(), "Orvale", nullptr, &r, message, sizeof message),
            kRomUnknown);
  // This limit is 512 bytes above the loader's 16777216, which leaves room for a copier header on
  // the largest image.
  EXPECT_STREQ(message,
               "This file is 1073741824 bytes, more than any ROM image can be (at most 16777728 bytes), so it is not one.");
  EXPECT_EQ(rom_verify_file("huge.sfc", nullptr, 0, expected.c_str(), nullptr, nullptr, &r, message, sizeof message),
            kRomUnknown);
  EXPECT_STREQ(message, "Not a ROM: 1073741824 bytes, at most 16777728.");
  EXPECT_LT(peak_kib() - before, 256l << 10) << "the 1 GiB file was read";
}

// A remembered ROM that cannot be used is refused with the reason and
// rom.cfg is named; with no dialog to ask in, the selection ends.
TEST_F(RomSelect, RememberedRomThatCannotBeUsedNamesRomCfg) {
  write_file("notes.txt", std::string(32, 't'));
  // One file exists but is too small, the other was never created. Both must end the same way,
  // with the reason first and then the name of the config file the path came from.
  for (const char* remembered : {"notes.txt", "deleted.sfc"}) {
    ASSERT_TRUE(rom_cfg_write(remembered));
    RomVerifyContext ctx = {nullptr, nullptr, 0, "Orvale", nullptr};  // no identity: only the loader's checks
    std::vector<char*> argv = {const_cast<char*>("prog"), nullptr};
    char chosen[1024];
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(launcher_select_rom(1, argv.data(), chosen, sizeof chosen, &ctx)) << remembered;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::string("[Launcher] Cannot use '") + remembered + "': "), std::string::npos) << err;
    EXPECT_NE(err.find(std::string("[Launcher] The ROM remembered in ") + cfg_ + " cannot be used; choose another one.\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[Launcher] No ROM selected - exiting.\n"), std::string::npos) << err;
  }
}

// A ROM's path, from the command line or from rom.cfg, is shown as the
// settings reader shows a line's text: bytes that steer a terminal come out
// escaped in every line that repeats it.
TEST_F(RomSelect, PathsInMessagesAreEscaped) {
  // A hex escape in a literal takes every hex digit that follows it. The characters after these
  // are '[', ']' and 't', none of them a hex digit, so each escape ends where it is meant to.
  const std::string forced = "ga\x1b[2Jme.sfc", remembered = "no\x1b]0;owned\x07tes.txt";
  Bytes rom = lorom_image(0x10000, "ORVALE");
  write_file(forced, std::string(rom.begin(), rom.end()));
  write_file(remembered, std::string(32, 't'));
  std::string expected(64, '0');
  RomVerifyContext ctx = {expected.c_str(), nullptr, 0, "Orvale", nullptr};
  std::vector<char*> argv = {const_cast<char*>("prog"), const_cast<char*>(forced.c_str()), nullptr};
  char chosen[1024];
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(launcher_select_rom(2, argv.data(), chosen, sizeof chosen, &ctx));
  const std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  char here[1024];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  // The doubled backslash makes this the visible four characters \x1b, which is what the output
  // must hold in place of the single escape byte.
  const std::string shown = std::string(here) + "/ga\\x1b[2Jme.sfc";
  EXPECT_EQ(out, "[Launcher] ROM: " + shown + "\n");
  EXPECT_EQ(err.rfind("[Launcher] ROM not recognized: '" + shown + "'\n", 0), 0u) << err;

  // The launch above has its own path to remember, so rom.cfg is written again to make the second
  // launch start from the other name.
  ASSERT_TRUE(rom_cfg_write(remembered.c_str()));
  argv = {const_cast<char*>("prog"), nullptr};
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(launcher_select_rom(1, argv.data(), chosen, sizeof chosen, &ctx));
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[Launcher] Cannot use 'no\\x1b]0;owned\\x07tes.txt': "), std::string::npos) << err;
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
}

// rom.cfg gives back its first line, cut at 1023 bytes: a path it could not
// give back whole is not written, and what it held stays.
TEST_F(RomSelect, RomCfgRefusesPathsItCannotGiveBackWhole) {
  // The slash and 1022 letters make 1023 bytes, which just fills a 1024-byte buffer with its
  // terminator. One more letter is refused, because reading it back would name a different file.
  const std::string longest = "/" + std::string(1022, 'r');
  const struct {
    std::string path;
    const char* why;  // null: remembered
  } cases[] = {
      {"x\ny.sfc", "it holds a line break"},
      {"x\ry.sfc", "it holds a line break"},
      {"/roms/y.sfc\n", "it holds a line break"},
      {longest + "r", "it is too long"},
      {longest, nullptr},
      {"/roms/tab\there.sfc", nullptr},
  };
  for (const auto& c : cases) {
    // Each case starts from the same known path, so a refused write can be told from one that
    // changed or emptied the file.
    ASSERT_TRUE(rom_cfg_write("/roms/kept.sfc"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(rom_cfg_write(c.path.c_str()), c.why == nullptr) << c.path;
    const std::string err = ::testing::internal::GetCapturedStderr();
    char back[1024];
    ASSERT_TRUE(rom_cfg_read(back, sizeof back));
    if (c.why) {
      EXPECT_EQ(err, std::string("[Launcher] This ROM's path is not remembered in ") + cfg_ + ": " + c.why +
                         ", which that file cannot keep.\n");
      EXPECT_STREQ(back, "/roms/kept.sfc") << c.path;
    } else {
      EXPECT_EQ(err, "");
      // The tab case shows that only line breaks are refused; other control characters come back
      // unchanged.
      EXPECT_EQ(std::string(back), c.path);
    }
  }

  // Named on the command line, such a ROM still runs; it is only not kept.
  Bytes rom = lorom_image(0x8000, "ORVALE");
  write_file("x\ny.sfc", rom);
  write_file("x", rom);  // the file a cut line would name
  ASSERT_TRUE(rom_cfg_write("/roms/kept.sfc"));
  RomVerifyContext ctx = {nullptr, nullptr, 0, "Orvale", nullptr};
  std::vector<char*> argv = {const_cast<char*>("prog"), const_cast<char*>("x\ny.sfc"), nullptr};
  char chosen[1024];
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(launcher_select_rom(2, argv.data(), chosen, sizeof chosen, &ctx));
  ::testing::internal::GetCapturedStdout();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("it holds a line break"), std::string::npos);
  // The last seven characters are the whole file name, line break included. Only the ending is
  // compared because the directory is put in front of it.
  EXPECT_EQ(std::string(chosen).substr(std::string(chosen).size() - 7), "x\ny.sfc");
  EXPECT_EQ(file_text(cfg_), "/roms/kept.sfc\n");
}

TEST(StrbufAppendf, AppendsWhileRoomIsLeft) {
  // Three of the eight bytes are used and one is kept for the terminator, so four characters fit:
  // "defg" is added and "hij" is lost. The next call finds no room and must leave the text as it
  // is.
  char buf[8] = "abc";
  strbuf_appendf(buf, sizeof buf, "%s", "defghij");
  EXPECT_STREQ(buf, "abcdefg");
  strbuf_appendf(buf, sizeof buf, "x");
  EXPECT_STREQ(buf, "abcdefg");
}

// The result is the formatted text's length, cut or not, or the length
// already there when no byte was free.
TEST(StrbufAppendf, ReturnsTheFormattedLengthOrTheCurrentOne) {
  struct Case {
    const char* name;
    const char* before;
    u32 size;
    const char* appended;
    i32 result;
    const char* after;
  } cases[] = {
      {"fits", "ab", 8, "cd", 2, "abcd"},
      {"cut", "ab", 8, "cdefghij", 8, "abcdefg"},
      {"one byte left", "abcdef", 8, "xyz", 3, "abcdefx"},
      {"full", "abcdefg", 8, "xyz", 7, "abcdefg"},
      {"empty text", "", 8, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char buf[8] = {};
    snprintf(buf, sizeof buf, "%s", c.before);
    // In the "cut" case five characters fit but the result is 8, the length of the whole text, as
    // with snprintf. In the "full" case the result is 7, the length already in the buffer, not the
    // 3 that were to be added.
    EXPECT_EQ(strbuf_appendf(buf, c.size, "%s", c.appended), c.result);
    EXPECT_STREQ(buf, c.after);
  }
  // A null buffer is accepted and gives 0, whatever size is passed with it.
  EXPECT_EQ(strbuf_appendf(nullptr, 8, "x"), 0);
}

}  // namespace
