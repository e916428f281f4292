#include "services/crash_report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "services/host_log.h"
#include "support/child_process.h"
#include "support/file_helpers.h"
#include "support/json_check.h"
#include "support/temp_dir.h"
#include "support/work_dir.h"

namespace {

std::string escaped(const char* text, size_t limit = 256) {
  std::string out(limit, '\0');
  size_t n = crash_json_escape(out.data(), limit, text);
  out.resize(n);
  return out;
}

TEST(CrashJsonEscape, EscapesQuotesSlashesAndControlBytes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "plain"},
      {"a\"b\\c", "a\\\"b\\\\c"},
      {"line\nret\rtab\t", "line\\nret\\rtab\\t"},
      {"\x01\x1f", "\\u0001\\u001f"},
      {"Orval\xc3\xa9 \xe2\x80\x94 ok", "Orval\xc3\xa9 \xe2\x80\x94 ok"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(escaped(c.in), c.out) << c.in;
  EXPECT_EQ(escaped(nullptr), "");
}

// A ROM path or thread name need not be UTF-8: every byte that is not part
// of a well-formed character is escaped as the code point of its value, so
// the report always parses, and well-formed characters around it pass.
TEST(CrashJsonEscape, EscapesEveryByteThatIsNotUtf8) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"rom\xff.sfc", "rom\\u00ff.sfc"},
      {"caf\xe9 \xc3\xa9", "caf\\u00e9 \xc3\xa9"},       // Latin-1 beside UTF-8
      {"\x80\xbf", "\\u0080\\u00bf"},                     // continuation bytes alone
      {"\xc0\xaf", "\\u00c0\\u00af"},                     // an overlong '/'
      {"\xe0\x80\xaf", "\\u00e0\\u0080\\u00af"},          // an overlong three-byte form
      {"\xed\xa0\x80", "\\u00ed\\u00a0\\u0080"},          // a UTF-16 surrogate
      {"\xf4\x90\x80\x80", "\\u00f4\\u0090\\u0080\\u0080"},  // above U+10FFFF
      {"\xf5\xf8\xfe", "\\u00f5\\u00f8\\u00fe"},
      {"\xc3\"", "\\u00c3\\\""},                         // a lead byte before a quote
      {"\xf0\x9f\x98\x80\xe2\x80", "\xf0\x9f\x98\x80"},  // a cut character still drops
  };
  for (const Case& c : cases) {
    const std::string out = escaped(c.in);
    EXPECT_EQ(out, c.out) << c.in;
    EXPECT_TRUE(JsonCheck::valid("\"" + out + "\"")) << out;
  }
  // At the limit an escape of a stray byte is never split either.
  EXPECT_EQ(escaped("abc\xff", 10), "abc\\u00ff");
  EXPECT_EQ(escaped("abcd\xff", 10), "abcd");
}

TEST(CrashJsonEscape, CutsAtTheLimitOnCharacterBoundaries) {
  // Stops once fewer than 7 bytes remain, so the widest escape and the NUL fit.
  EXPECT_EQ(escaped("abcdefghij", 10), "abcd");
  // A byte-wise cut would stop after the first byte of the third letter.
  EXPECT_EQ(escaped("a\xc3\xa9\xc3\xa9\xc3\xa9", 10), "a\xc3\xa9\xc3\xa9");
  // A text already cut inside a character drops the partial character.
  EXPECT_EQ(escaped("ab\xc3"), "ab");
  EXPECT_EQ(escaped("ab\xe2\x80"), "ab");
  // An escape is never split either.
  EXPECT_EQ(escaped("abc\"", 10), "abc\\\"");
  EXPECT_EQ(escaped("abcd\"", 10), "abcd");
  std::string long_path = "/home/usuario/Juegos/" + std::string(600, 'a') + "\xc3\xb1";
  std::string out = escaped(long_path.c_str(), 512);
  EXPECT_LT(out.size(), 512u);
  EXPECT_TRUE(JsonCheck::valid("\"" + out + "\""));
}

TEST(Utf8CompletePrefix, DropsOnlyAnUnfinishedLastCharacter) {
  struct Case {
    const char* text;
    size_t keep;
  } cases[] = {
      {"abc", 3}, {"ab\xc3", 2}, {"ab\xc3\xa9", 4}, {"a\xe2\x80", 1}, {"a\xf0\x9f\x98", 1}, {"a\xf0\x9f\x98\x80", 5},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_complete_prefix(c.text, strlen(c.text)), c.keep) << c.text;
}

std::string environment_report() {
  FILE* f = tmpfile();
  fputs("{\n", f);
  crash_print_environment(f);
  crash_print_disabled_probes(f);
  fputs("  \"end\": 0\n}\n", f);
  long n = ftell(f);
  std::string text((size_t)n, '\0');
  rewind(f);
  text.resize(fread(text.data(), 1, (size_t)n, f));
  fclose(f);
  return text;
}

TEST(CrashMembers, EnvironmentIsValidJsonInMemberOrder) {
  ::testing::internal::CaptureStderr();
  host_log("before the report");
  ::testing::internal::GetCapturedStderr();
  std::string report = environment_report();
  EXPECT_TRUE(JsonCheck::valid(report)) << report;
  size_t order[] = {report.find("\"build\""), report.find("\"os\""), report.find("\"sdl\""),
                    report.find("\"modules\""), report.find("\"breadcrumbs\""), report.find("\"ppu_frames\"")};
  for (size_t i = 0; i + 1 < sizeof order / sizeof order[0]; i++) EXPECT_LT(order[i], order[i + 1]);
  EXPECT_NE(report.find("\"platform\": \"linux\""), std::string::npos);
  EXPECT_NE(report.find("\"pe_timestamp\": 0}"), std::string::npos);
  EXPECT_EQ(report.find("\"cpus\": 0,"), std::string::npos);
  EXPECT_EQ(report.find("\"ram_total_mb\": 0,"), std::string::npos);
  // The test program itself is among the modules.
  char self[1024];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  EXPECT_NE(report.find(std::string("\"path\": \"") + self + "\""), std::string::npos);
}

using CrashFiles = InTempWorkDir;

// The copy is read from the report's own stream, from its start, wherever
// the stream stands.
TEST_F(CrashFiles, PreserveCopiesTheReport) {
  FILE* report = fopen("last_run_report.json", "w+");
  ASSERT_NE(report, nullptr);
  fputs(std::string(10000, 'r').c_str(), report);
  const char* name = crash_preserve_report(report);
  fclose(report);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(name).rfind("./crash_report_", 0), 0u);
  EXPECT_EQ(file_text(name), std::string(10000, 'r'));
  EXPECT_EQ(crash_preserve_report(nullptr), nullptr);
}

// The copy is made while the program ends: a FIFO or a link at its name
// (the name is the time, so one stands for each of the next seconds) is
// neither waited on nor written through, and no copy is claimed.
TEST_F(CrashFiles, PreserveNeverWritesThroughALinkOrIntoAFifo) {
  write_file("last_run_report.json", "{}");
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFOs" : "links");
    TempDir outside;
    const std::string precious = outside.path() + "/precious";
    write_file(precious, "precious");
    std::vector<std::string> names;
    for (time_t t = time(nullptr), end = t + 4; t < end; t++) {
      struct tm utc;
      char stamp[32];
      ASSERT_NE(gmtime_r(&t, &utc), nullptr);
      strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &utc);
      names.push_back(std::string("crash_report_") + stamp + ".json");
      ASSERT_EQ(fifo ? mkfifo(names.back().c_str(), 0600) : symlink(precious.c_str(), names.back().c_str()), 0);
    }
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string here = cwd;
    TempDir streams;
    ChildRun run = run_in_child(streams.path(), [&] {
      alarm(120);
      if (chdir(here.c_str()) != 0) return 2;
      FILE* report = fopen("last_run_report.json", "r");
      return report && crash_preserve_report(report) ? 0 : 1;
    });
    ASSERT_TRUE(run.exited()) << "still waiting or crashed";
    EXPECT_EQ(run.exit_code(), 1) << run.out;
    EXPECT_NE(run.out.find("[post_mortem] cannot write ./crash_report_"), std::string::npos) << run.out;
    EXPECT_EQ(file_text(precious), "precious");
    for (const std::string& name : names) EXPECT_EQ(unlink(name.c_str()), 0) << name;
  }
}

TEST_F(CrashFiles, PreserveFailsOnAReadErrorAndLeavesNoCopy) {
  // A folder opens for reading but every read fails.
  ASSERT_EQ(mkdir("report_dir", 0777), 0);
  FILE* folder = fopen("report_dir", "r");
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(crash_preserve_report(folder), nullptr);
  fclose(folder);
  char stamp_glob[] = "crash_report_";
  bool copy_left = false;
  FILE* ls = popen("ls", "r");
  char line[256];
  while (ls && fgets(line, sizeof line, ls)) copy_left |= strncmp(line, stamp_glob, strlen(stamp_glob)) == 0;
  if (ls) pclose(ls);
  EXPECT_FALSE(copy_left);
}

TEST_F(CrashFiles, DumpHoldsRegistersMapsAndStack) {
  ucontext_t uc;
  ASSERT_EQ(getcontext(&uc), 0);
  int local = 0;
  CrashException e = {11, 1, &local, nullptr, &uc};
  ::testing::internal::CaptureStderr();
  const char* name = crash_write_minidump(&e);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(name, nullptr);
  EXPECT_NE(err.find(std::string("minidump written: ") + name), std::string::npos);
  std::string dump = file_text(name);
  EXPECT_NE(dump.find("signal: 11 code: 1"), std::string::npos);
  EXPECT_NE(dump.find("\nmaps:\n"), std::string::npos);
  EXPECT_NE(dump.find("\nstack 0x"), std::string::npos);
  EXPECT_NE(crash_write_minidump(nullptr), nullptr);
}

TEST(CrashDrillDeathTest, DieModeExitsOnTheHundredAndTwentiethTurn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("VANTOR_CRASH_TEST", "die", 1);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        for (int i = 0; i < 119; i++) crash_test_tick();
        fprintf(stderr, "survived 119\n");
        crash_test_tick();
        exit(0);
      },
      ::testing::ExitedWithCode(1),
      "survived 119\n.*VANTOR_CRASH_TEST firing \\(mode=die\\)\n.*Error: VANTOR_CRASH_TEST=die drill\n");
}

TEST(CrashDrill, UnsetDoesNothing) {
  unsetenv("VANTOR_CRASH_TEST");
  for (int i = 0; i < 300; i++) crash_test_tick();
}

}  // namespace
