#include "services/host_log.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/rom_identify.h"
#include "services/crash_report.h"
#include "support/json_check.h"

namespace {

std::string breadcrumbs_member() {
  FILE* f = tmpfile();
  crash_print_breadcrumbs(f);
  long n = ftell(f);
  std::string text((size_t)n, '\0');
  rewind(f);
  size_t got = fread(text.data(), 1, (size_t)n, f);
  text.resize(got);
  fclose(f);
  return text;
}

// The member is one JSON object key; wrap it to check the whole text.
bool member_is_valid_json(const std::string& member) {
  return JsonCheck::valid("{\n" + member + "  \"end\": 0\n}");
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

TEST(HostLogDeathTest, FirstLineReadsZeroSeconds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        host_log("first line %d", 7);
        exit(0);
      },
      ::testing::ExitedWithCode(0), "^\\[host \\+0\\.00[0-9]s\\] first line 7\n");
}

TEST(HostLog, RingKeepsTheNewest160OldestFirst) {
  u32 before = host_log_write_index();
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 200; i++) host_log("line %d", i);
  ::testing::internal::GetCapturedStderr();
  std::string member = breadcrumbs_member();
  EXPECT_NE(member.find("\"write_idx\": " + std::to_string(before + 200)), std::string::npos);
  EXPECT_EQ(count_of(member, "{\"t_ms\""), 160);
  EXPECT_EQ(member.find("\"msg\": \"line 39\""), std::string::npos);
  size_t oldest = member.find("\"msg\": \"line 40\"");
  size_t newest = member.find("\"msg\": \"line 199\"");
  ASSERT_NE(oldest, std::string::npos);
  ASSERT_NE(newest, std::string::npos);
  EXPECT_LT(oldest, newest);
  EXPECT_TRUE(member_is_valid_json(member));
}

TEST(HostLog, MessagesAreEscapedAndCutOnCharacterBoundaries) {
  ::testing::internal::CaptureStderr();
  host_log("say \"hi\"\tnow");
  // 190 ASCII bytes and a two-byte letter: the 191-byte cut falls inside it.
  host_log("%s\xc3\xa9 tail", std::string(190, 'a').c_str());
  ::testing::internal::GetCapturedStderr();
  const Breadcrumb* cut = host_log_breadcrumb(host_log_write_index() - 1);
  EXPECT_EQ(std::string(cut->message), std::string(190, 'a'));
  std::string member = breadcrumbs_member();
  EXPECT_NE(member.find("say \\\"hi\\\"\\tnow"), std::string::npos);
  EXPECT_TRUE(member_is_valid_json(member));
}

TEST(HostLog, FatalTextIsRecordedAndReported) {
  ::testing::internal::CaptureStderr();
  host_set_fatal(nullptr);
  EXPECT_TRUE(host_has_fatal());
  EXPECT_STREQ(host_fatal_text(), "(null)");
  host_set_fatal("disk \"full\"");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("] FATAL: disk \"full\"\n"), std::string::npos);
  std::string member = breadcrumbs_member();
  EXPECT_NE(member.find("  \"fatal\": \"disk \\\"full\\\"\",\n"), std::string::npos);
  EXPECT_TRUE(member_is_valid_json(member));
}

TEST(HostLog, ReportIdentityDefaultsAndCuts) {
  EXPECT_STREQ(host_report_game(), "unknown");
  EXPECT_STREQ(host_report_version(), "dev");
  ::testing::internal::CaptureStderr();
  host_report(std::string(100, 'g').c_str(), nullptr);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string(host_report_game()), std::string(63, 'g'));
  EXPECT_STREQ(host_report_version(), "dev");
  EXPECT_NE(err.find("host_report: " + std::string(63, 'g') + " dev\n"), std::string::npos);
}

// The fatal exit must not wait on a message box in unattended runs.
TEST(HostFatalDeathTest, ExitsWithCodeOneAndTheText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        host_fatal("unable to load rom");
      },
      ::testing::ExitedWithCode(1), "FATAL: unable to load rom\nError: unable to load rom\n");
  EXPECT_EXIT(
      {
        host_set_unattended(true);
        host_fatal("scripted stop");
      },
      ::testing::ExitedWithCode(1), "Error: scripted stop\n");
}

// While the fatal box waits for the player, a termination request still ends
// the program: SDL's handler (which only queues a quit event) is let go.
TEST(HostFatalDeathTest, TerminationEndsTheProgramWhileTheBoxIsUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    EXPECT_EXIT(
        {
          signal(sig, [](int) {});  // as SDL leaves it
          host_release_termination_signals();
          raise(sig);
          exit(0);
        },
        ::testing::KilledBySignal(sig), "")
        << sig;
  }
}

TEST(HostFatal, MessageBoxPolicy) {
  unsetenv("VANTOR_NO_MESSAGE_BOX");
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  EXPECT_FALSE(host_message_box_allowed());
  setenv("SDL_VIDEODRIVER", "dummyish", 1);
  EXPECT_TRUE(host_message_box_allowed());
  host_set_unattended(true);
  EXPECT_FALSE(host_message_box_allowed());
  host_set_unattended(false);
  unsetenv("SDL_VIDEODRIVER");
}

// Message boxes show each line of their text as one line: the text is
// broken at word boundaries.
TEST(MessageBoxText, BreaksAtWordsIntoShortLines) {
  struct Case {
    const char* text;
    unsigned width;
    const char* shown;
  };
  const Case cases[] = {
      {"short text", 70, "short text"},
      {"aaa bbb", 7, "aaa bbb"},  // a word that ends on the last column stays
      {"aaa bbb ccc", 7, "aaa bbb\nccc"},
      {"one\n\ntwo three", 5, "one\n\ntwo\nthree"},  // the text's own breaks stay
      {"a   b \n  c", 70, "a b\nc"},                // runs of blanks are one break point
      {"abcdefghij xy", 4, "abcd\nefgh\nij\nxy"},   // a word longer than a line is cut
      // Characters, not bytes, fill a line; a cut never splits one.
      {"\xc3\xb1\xc3\xb1\xc3\xb1\xc3\xb1 \xc3\xb1", 6, "\xc3\xb1\xc3\xb1\xc3\xb1\xc3\xb1 \xc3\xb1"},
      {"\xc3\xa1\xc3\xa9\xc3\xad\xc3\xb3\xc3\xba", 2, "\xc3\xa1\xc3\xa9\n\xc3\xad\xc3\xb3\n\xc3\xba"},
      {"", 70, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(host_message_box_text(c.text, c.width), c.shown) << c.text;
  EXPECT_EQ(host_message_box_text(nullptr), "");
}

// The wrong-dump warning, the longest box the program shows, fits on a
// screen and keeps every word.
TEST(MessageBoxText, TheWrongDumpWarningFitsAndKeepsItsWords) {
  const std::string rom(0x8000, '\x11');
  const RomDumpRecord dumps[] = {{"Orvale (USA)", "5e8b7c1d2f3a4b6c8d9e0f1a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e", nullptr,
                                  nullptr, nullptr}};
  char message[kRomMessageSize];
  RomCheckResult result;
  rom_identify(reinterpret_cast<const u8*>(rom.data()), rom.size(), dumps, 1, dumps[0].sha256, "Orvale",
               "Headered (.smc) and headerless (.sfc) copies of the right dump both work; renaming a file does not "
               "change which dump it is.",
               &result, message, sizeof message);
  ASSERT_GT(strlen(message), 2u * kMessageBoxLineChars) << message;
  const std::string shown = host_message_box_text(message);
  std::string joined;
  size_t start = 0;
  while (start <= shown.size()) {
    size_t end = shown.find('\n', start);
    if (end == std::string::npos) end = shown.size();
    const std::string line = shown.substr(start, end - start);
    EXPECT_LE(line.size(), kMessageBoxLineChars) << line;
    EXPECT_FALSE(line.empty() || line.front() == ' ' || line.back() == ' ') << "[" << line << "]";
    joined += (joined.empty() ? "" : " ") + line;
    start = end + 1;
  }
  EXPECT_EQ(joined, message);
}

}  // namespace
