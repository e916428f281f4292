#include "host/cmdline.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/config.h"
#include "runtime/coverage.h"
#include "support/child_process.h"
#include "support/file_helpers.h"
#include "support/hostile_names.h"
#include "support/work_dir.h"

namespace {

struct Parsed {
  bool ok;
  CliOptions options;
  std::vector<std::string> left;  // argv after the parse, without argv[0]
  std::string err;
};

// The options point into their own buffers, so the record stays in place.
std::unique_ptr<Parsed> parse(std::vector<const char*> args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("prog"));
  for (const char* a : args) argv.push_back(const_cast<char*>(a));
  argv.push_back(nullptr);
  int argc = (int)argv.size() - 1;
  auto p = std::make_unique<Parsed>();
  ::testing::internal::CaptureStderr();
  p->ok = cli_parse(&argc, argv.data(), &p->options);
  p->err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(argv[argc], nullptr);
  for (int i = 1; i < argc; i++) p->left.push_back(argv[i]);
  return p;
}

std::string cwd() {
  char here[4096];
  return getcwd(here, sizeof here) ? here : "";
}

std::string usage_text() {
  ::testing::internal::CaptureStderr();
  cli_print_usage("prog", nullptr);
  return ::testing::internal::GetCapturedStderr();
}

// A parse sets the coverage switch's launch value, and switching capture off
// flushes through the hook an earlier test's runtime start installed (a
// checkpoint written into the working folder): no hook while parsing, and the
// switch as it was afterwards.
class CliParse : public ::testing::Test {
 protected:
  void SetUp() override { coverage_set_flush_hook(nullptr); }
  void TearDown() override { coverage_set_overrides(0, -1, -1); }
};

TEST_F(CliParse, OptionsTable) {
  struct Case {
    std::vector<const char*> args;
    bool ok;
    const char* err_begins;  // "" for nothing printed
  } cases[] = {
      {{"--paused", "--launcher", "--expose-coverage-mod"}, true, ""},
      {{"--coverage-capture=on"}, true, ""},
      {{"--coverage-capture=yes"}, false, "--coverage-capture requires on or off\n"},
      {{"--script"}, false, "--script requires a path\n\nusage: prog [options] [<rom>]\n"},
      {{"--launcher", "--no-launcher"}, false, "--launcher and --no-launcher are mutually exclusive\n\nusage: "},
      {{"--help", "--launcher", "--no-launcher"}, true, ""},
      {{"-h"}, true, ""},
      {{"--rom=x.sfc"}, true, ""},
  };
  for (const Case& c : cases) {
    auto p = parse(c.args);
    EXPECT_EQ(p->ok, c.ok) << c.args[0];
    EXPECT_EQ(p->err.substr(0, strlen(c.err_begins)), c.err_begins) << c.args[0];
    if (!*c.err_begins) {
      EXPECT_EQ(p->err, "") << c.args[0];
    }
  }
  auto p = parse({"--paused", "--no-launcher", "--coverage-capture=off"});
  EXPECT_EQ(p->options.paused, 1);
  EXPECT_EQ(p->options.no_launcher, 1);
  EXPECT_EQ(p->options.launcher, 0);
  EXPECT_EQ(p->options.coverage_capture, 0);
  EXPECT_EQ(parse({})->options.coverage_capture, -1);
  EXPECT_EQ(parse({"--help", "--launcher", "--no-launcher"})->options.help, 1);
  // An option is matched whole: --rom=x.sfc is not --rom.
  auto joined = parse({"--rom=x.sfc"});
  EXPECT_EQ(joined->options.rom, nullptr);
  EXPECT_EQ(joined->left, std::vector<std::string>{"--rom=x.sfc"});
}

TEST_F(CliParse, RomAndPathsBecomeAbsolute) {
  auto p = parse({"rom.sfc", "--paused"});
  ASSERT_TRUE(p->ok);
  EXPECT_EQ(std::string(p->options.rom), cwd() + "/rom.sfc");
  EXPECT_EQ(p->options.rom, p->options.paths[0]);
  EXPECT_TRUE(p->left.empty());

  p = parse({"--config", "../cfg/./config.ini", "--script", "/abs/run.txt", "--framedump", "dumps",
             "--resume-state", "saves/resume.sav"});
  ASSERT_TRUE(p->ok);
  std::string parent = cwd().substr(0, cwd().rfind('/'));
  EXPECT_EQ(std::string(p->options.config), parent + "/cfg/config.ini");
  EXPECT_STREQ(p->options.script, "/abs/run.txt");
  EXPECT_EQ(std::string(p->options.framedump), cwd() + "/dumps");
  EXPECT_EQ(std::string(p->options.resume_state), cwd() + "/saves/resume.sav");
}

TEST_F(CliParse, FlagRomOverridesPositional) {
  auto p = parse({"--rom", "a.sfc", "b.sfc"});
  EXPECT_EQ(p->err, "note: --rom a.sfc overrides the positional ROM b.sfc\n");
  EXPECT_EQ(std::string(p->options.rom), cwd() + "/a.sfc");
  p = parse({"--rom", "a.sfc", "a.sfc"});
  EXPECT_EQ(p->err, "");
  EXPECT_EQ(std::string(p->options.rom), cwd() + "/a.sfc");
}

TEST_F(CliParse, LeftoversAndUnknownOptions) {
  auto p = parse({"-x", "first.sfc", "second.sfc", "", "-"});
  ASSERT_TRUE(p->ok);
  EXPECT_EQ(std::string(p->options.rom), cwd() + "/first.sfc");
  EXPECT_EQ(p->left, (std::vector<std::string>{"-x", "second.sfc", "", "-"}));

  std::vector<char*> argv = {const_cast<char*>("prog"), const_cast<char*>("second.sfc"), const_cast<char*>("-"),
                             nullptr};
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(cli_reject_unknown(3, argv.data(), "prog", nullptr));
  argv = {const_cast<char*>("prog"), const_cast<char*>("-x"), nullptr};
  EXPECT_FALSE(cli_reject_unknown(2, argv.data(), "prog", "extra text\n"));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "unknown option: -x\n\n" + usage_text() + "extra text\n");
}

// Usage asked for with --help goes to standard output, nothing to standard error.
TEST(CliUsage, HelpGoesToStandardOutput) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  cli_print_help("prog");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(out, usage_text());
}

TEST(CliUsage, NamesTheProgram) {
  std::string text = usage_text();
  EXPECT_EQ(text.rfind("usage: prog [options] [<rom>]\n\n  <rom>                 ROM to run.", 0), 0u);
  EXPECT_NE(text.find("\n  --help, -h            this message.\n"), std::string::npos);
  // What a new user looks for: the dump files under their real names, that
  // pictures need the variable, what skips the launcher, what --config does
  // with a missing file, and how to quit.
  for (const char* line : {
           "(frame_NNNNNN_wram.bin) and a summary\n                        (frame_NNNNNN.json)",
           "VANTOR_FRAMEDUMP_PIXELS=1\n                        adds its picture (.bmp)",
           "  --paused              start paused (p resumes); skips the launcher.\n",
           "a missing file\n                        is not created",
           "\nTo quit, close the game window (or press Ctrl+C in the terminal);\nno key quits.\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  ::testing::internal::CaptureStderr();
  cli_print_usage("", nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("usage: <game> [options]", 0), 0u);
}

TEST(ExePaths, ExecutableFolderAndName) {
  char dir[1024], path[1024], name[256], rel[1024];
  exe_dir(dir, sizeof dir);
  ASSERT_TRUE(exe_module_path(path, sizeof path));
  EXPECT_EQ(std::string(path).rfind(dir, 0), 0u);
  EXPECT_EQ(dir[strlen(dir) - 1], '/');
  ASSERT_TRUE(exe_base_name(name, sizeof name));
  EXPECT_EQ(std::string(dir) + name, path);
  ASSERT_TRUE(exe_relative_path("rom.cfg", rel, sizeof rel));
  EXPECT_EQ(std::string(rel), std::string(dir) + "rom.cfg");
  EXPECT_FALSE(exe_relative_path("rom.cfg", rel, 4));
  EXPECT_FALSE(path_make_absolute("", rel, sizeof rel));
  EXPECT_FALSE(path_make_absolute("x", rel, 3));
  ASSERT_TRUE(path_make_absolute("/a/b/../../..//c/.", rel, sizeof rel));
  EXPECT_STREQ(rel, "/c");
}

// Without the system's link, argv[0] stands for the executable when it names
// a folder: made absolute against the folder the program started in.
TEST(ExePaths, Argv0MadeAbsolute) {
  TempDir dir;
  WorkingDir here(dir.path());
  const struct {
    const char* argv0;
    std::string path;  // empty: not found this way
  } cases[] = {
      {"build/release/orvale", dir.path() + "/build/release/orvale"},
      {"./orvale", dir.path() + "/orvale"},
      {"../x/orvale", dir.path().substr(0, dir.path().rfind('/')) + "/x/orvale"},
      {"/opt/game/orvale", "/opt/game/orvale"},
      {"orvale", ""},  // found on PATH: not in the working folder
      {"", ""},
      {nullptr, ""},
  };
  for (const auto& c : cases) {
    char out[1024];
    const bool found = exe_path_from_argv0(c.argv0, out, sizeof out);
    EXPECT_EQ(found, !c.path.empty()) << (c.argv0 ? c.argv0 : "(null)");
    if (found) {
      EXPECT_EQ(out, c.path) << c.argv0;
    }
  }
}

using Anchor = InTempWorkDir;

TEST_F(Anchor, FindsConfigInTheTwoParentsOnly) {
  std::string root = cwd();
  ASSERT_EQ(mkdir("a", 0777), 0);
  ASSERT_EQ(mkdir("a/b", 0777), 0);
  ASSERT_EQ(mkdir("a/b/c", 0777), 0);
  write_file("a/config.ini", "");
  ASSERT_EQ(chdir("a/b/c"), 0);
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(config_dir_search());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Found config.ini in " + root + "/a\n");
  EXPECT_EQ(cwd(), root + "/a");

  // Three levels up is too far.
  ASSERT_EQ(chdir((root + "/a/b/c").c_str()), 0);
  remove((root + "/a/config.ini").c_str());
  write_file(root + "/config.ini", "");
  EXPECT_FALSE(config_dir_search());
  EXPECT_EQ(cwd(), root + "/a/b/c");

  // Found in the current folder: no message, no change.
  ASSERT_EQ(chdir(root.c_str()), 0);
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(config_dir_search());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(Anchor, GeneratesOnlyAMissingConfigFile) {
  ::testing::internal::CaptureStdout();
  config_generate_if_missing(nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[config.ini] Generated config.ini in the anchored directory\n");
  EXPECT_EQ(file_text("config.ini"), config_default_text());

  // A file that is there but cannot be read stays as it is.
  remove("config.ini");
  ASSERT_EQ(mkfifo("config.ini", 0666), 0);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  config_generate_if_missing("/somewhere/orvale");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  struct stat st;
  ASSERT_EQ(stat("config.ini", &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The generated file appears whole or not at all: a run killed while it
// writes (here by the file-size limit) leaves no cut config.ini, so the
// next start generates it again; and a link at the name is not written
// through.
TEST_F(Anchor, TheGeneratedConfigIsWholeOrMissing) {
  const size_t length = strlen(config_default_text());
  ASSERT_GT(length, 1024u);
  TempDir streams;
  const std::string here = cwd();
  ChildRun killed = run_in_child(streams.path(), [&] {
    if (chdir(here.c_str()) != 0) return 2;
    struct rlimit limit = {1024, 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    config_generate_if_missing(nullptr);
    return 0;
  });
  ASSERT_TRUE(killed.killed_by(SIGXFSZ)) << killed.out;
  EXPECT_FALSE(exists("config.ini"));
  ::testing::internal::CaptureStdout();
  config_generate_if_missing(nullptr);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(file_text("config.ini"), config_default_text());

  remove("config.ini");
  TempDir outside;
  const std::string missing = outside.path() + "/missing.ini";
  ASSERT_EQ(symlink(missing.c_str(), "config.ini"), 0);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  config_generate_if_missing(nullptr);
  ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(exists(missing));
  struct stat st;
  ASSERT_EQ(lstat("config.ini", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(Anchor, AnchorsToTheWritableExecutableFolder) {
  std::string here = cwd();
  char dir[1024];
  exe_dir(dir, sizeof dir);
  ::testing::internal::CaptureStderr();
  bool anchored = launcher_anchor_exe_dir();
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(anchored);
  EXPECT_EQ(err, std::string("[Launcher] Config/saves anchored to '") + dir + "'.\n");
  EXPECT_EQ(cwd() + "/", dir);
  EXPECT_FALSE(exists(std::string(dir) + ".vantor_write_probe"));
  ASSERT_EQ(chdir(here.c_str()), 0);
}

// The write probe makes a file of a fresh name: a FIFO or a link standing
// at the name it once used is neither waited on nor followed (a user's file
// behind the link keeps its bytes), and the folder still counts as writable.
TEST_F(Anchor, TheWriteProbeOpensNothingThatIsThere) {
  char dir[1024];
  exe_dir(dir, sizeof dir);
  expect_hostile_name_handled(std::string(dir) + ".vantor_write_probe", AtTheName::passed,
                              [] { return launcher_anchor_exe_dir(); });
  DIR* d = opendir(dir);
  ASSERT_NE(d, nullptr);
  while (dirent* e = readdir(d)) EXPECT_NE(std::string(e->d_name).rfind(".vantor_write_probe", 0), 0u) << e->d_name;
  closedir(d);
}

}  // namespace
