/*
 * Checks how the settings writer merges the current settings into the text of a config file, and
 * how the launcher's template is built and merged. The golden cases compare whole output texts,
 * and a seeded round trip writes settings, parses them back and compares the fields. Other tests
 * go through the file itself: links, a FIFO, a size limit, blocked temporary files and a missing
 * file. The merge takes its values from the global g_config and its choice of rows partly from
 * g_config_reader, so a test sets those globals first and then calls the writer. Parsing
 * overwrites g_config, so tests that compare across a parse keep their own copy.
 */
#include "host/config_write.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "host/config.h"
#include "host/config_internal.h"
#include "host/launcher_config.h"
#include "support/file_helpers.h"
#include "support/publish_check.h"
#include "support/work_dir.h"

namespace {

// The rows a file without the section gets, with the reader's defaults.
const std::string kGraphics =
    "WindowScale = 3\nFullscreen = 0\nDisplayAspect = 4:3\nOutputMethod = SDL\nLinearFiltering = 0\n"
    "Shader = \nWidescreen = 0\nFrameBlend = 0\nVSync = 1\nRenderer = auto\n";
const std::string kSound = "EnableAudio = 1\nAudioFreq = 32000\nVolume = 100\n";
const std::string kGamepadMap = "EnableGamepad1 = true\nEnableGamepad2 = true\nGamepadDeadzone = 3277\n";
const std::string kGeneral = "SkipLauncher = 0\nRunAhead = 0\n";
const std::string kNetplay = "PlayerName = \n";
const std::string kController = "SourceP1 = 1\nSourceP2 = 0\n";

// A block without the line of one key.
std::string without(const std::string& block, const std::string& key) {
  // The search is for "key = " as plain text, and the cut runs through the newline of that row.
  // With "VSync" the row "VSync = 1\n" goes and its neighbours join up. A key that is absent
  // leaves the block unchanged.
  size_t at = block.find(key + " = ");
  if (at == std::string::npos) return block;
  return block.substr(0, at) + block.substr(block.find('\n', at) + 1);
}

// The appended sections, in row order, of those a text does not have.
std::string appended(const std::vector<std::string>& present) {
  // The array order is the order in which the writer must append missing sections, so moving an
  // entry changes nearly every expected text.
  const std::pair<const char*, const std::string*> blocks[] = {
      {"Graphics", &kGraphics}, {"Sound", &kSound},     {"GamepadMap", &kGamepadMap},
      {"General", &kGeneral},   {"Netplay", &kNetplay}, {"Controller", &kController},
  };
  std::string out;
  for (auto& [name, block] : blocks) {
    bool have = false;
    // p is a std::string, so this compares the characters of the names, not pointers.
    for (auto& p : present) have = have || p == name;
    // Each appended section starts with an empty line, also when the text before it is empty.
    if (!have) out += "\n[" + std::string(name) + "]\n" + *block;
  }
  return out;
}

// Puts the reader's global state back to two players and no owned rewind keys around each test,
// since a test may change it. The settings are reset last in SetUp, so that parse already sees the
// restored reader state.
class ConfigWriteTest : public InTempWorkDir {
 protected:
  void SetUp() override {
    InTempWorkDir::SetUp();
    g_config_reader.player_count = 2;
    g_config_reader.rewind_keys = false;
    g_config_reader.default_text = nullptr;
    reset_settings();
  }
  void TearDown() override {
    g_config_reader.rewind_keys = false;
    g_config_reader.player_count = 2;
    InTempWorkDir::TearDown();
  }
  // The reader's defaults, as with a missing file.
  static void reset_settings() {
    ::testing::internal::CaptureStderr();
    // No test may create a file of this name in the work directory, or the defaults would come
    // from it. Standard error is captured around the call only to keep it out of the test log.
    config_parse("no-such-config.ini");
    ::testing::internal::GetCapturedStderr();
  }
  // Runs the merge in memory, with no file involved. The result depends on g_config and
  // g_config_reader as they are at the call, not on the text alone. The copy uses the returned
  // length, and the buffer is the caller's to free.
  static std::string merged(const std::string& text) {
    UtilBuf out = {};
    config_write_merge(text.data(), text.size(), &out);
    std::string s(reinterpret_cast<const char*>(out.data), out.length);
    free(out.data);
    return s;
  }
};

// Pins the exact bytes of a merge. A row that is present is rewritten where it stands, missing
// rows go to the end of their section, and missing sections go to the end of the text.
TEST_F(ConfigWriteTest, GoldenMerges) {
  // Starts like a section header but runs on to 11 + 5000 = 5011 characters. It must come out
  // whole, with the missing rows placed after it.
  const std::string long_line = "[Graphics] " + std::string(5000, 'x');
  struct Case {
    const char* name;
    std::string input;
    // Runs after the reset and before the merge, so it only needs to set what differs from the
    // defaults.
    void (*settings)();
    std::string expected;
  };
  // In the lower-case case, "  vsync=1" turns into "VSync = adaptive" on the same line, losing its
  // indent and gaining the writer's spelling, while the header keeps its own. The other nine
  // graphics rows follow "# after". For line ends, "\r\n" counts as one and a lone "\r" as one
  // too, so "bar\r\r\n" gives "bar" and then an empty line.
  const Case cases[] = {
      {"comments only", "# a note\n; another\n", [] {}, "# a note\n; another\n" + appended({})},
      {"lower-case key under a lower-case header", "[graphics]\n# before\n  vsync=1\n# after\n",
       [] { g_config.VSync = 2; },
       "[graphics]\n# before\nVSync = adaptive\n# after\n" + without(kGraphics, "VSync") + appended({"Graphics"})},
      {"retired keys leave [Sound] only",
       "[Sound]\nMsu1Enabled = 1\n  # Msu1Dir = x\nVolume = 50\n[General]\nMsu1Dir = keep\n", [] {},
       "[Sound]\nVolume = 100\nEnableAudio = 1\nAudioFreq = 32000\n[General]\nMsu1Dir = keep\n" + kGeneral +
           appended({"Sound", "General"})},
      {"carriage returns dropped", "[Sound]\r\nVolume = 1\r\nfoo = bar\r\n", [] {},
       "[Sound]\nVolume = 100\nfoo = bar\nEnableAudio = 1\nAudioFreq = 32000\n" + appended({"Sound"})},
      {"carriage returns alone end lines", "[Sound]\rVolume = 1\rfoo = bar\r\r\n[General]\r", [] {},
       "[Sound]\nVolume = 100\nfoo = bar\n\nEnableAudio = 1\nAudioFreq = 32000\n[General]\n" + kGeneral +
           appended({"Sound", "General"})},
      {"two players add no rows of player 3", "[GamepadMap]\nEnableGamepad3 = true\n[Controller]\nSourceP3 = 2\n",
       [] {},
       "[GamepadMap]\nEnableGamepad3 = true\n" + kGamepadMap + "[Controller]\nSourceP3 = 2\n" + kController +
           appended({"GamepadMap", "Controller"})},
      {"three players write player 3", "[Controller]\n",
       [] {
         // A third player adds a row to two sections. [Controller] is in the input and gets
         // SourceP3 at its end. [GamepadMap] is appended, so the expected text swaps its
         // 23-character deadzone row for the same row followed by EnableGamepad3.
         config_set_player_count(3);
         g_config.SourceP[2] = 2;
       },
       "[Controller]\n" + kController + "SourceP3 = 2\n" +
           appended({"Controller"}).replace(appended({"Controller"}).find("GamepadDeadzone = 3277\n"), 23,
                                            "GamepadDeadzone = 3277\nEnableGamepad3 = false\n")},
      {"scale 0 and aspect 7", "[Graphics]\nWindowScale = 5\nDisplayAspect = 16:9\n",
       [] {
         // The two odd values are treated differently: scale 0 is a real setting and is written as
         // 0, while aspect 7 names no known ratio and is written as 4:3.
         g_config.WindowScale = 0;
         g_config.DisplayAspect = 7;
       },
       "[Graphics]\nWindowScale = 0\nDisplayAspect = 4:3\n" +
           without(without(kGraphics, "WindowScale"), "DisplayAspect") + appended({"Graphics"})},
      {"rewind and volume keys when owned", "",
       [] {
         // The [Rewind] rows are written only once this has been called. The case after this one
         // leaves it out and expects a lone "Depth = 5" to stay as it is.
         config_enable_rewind_keys();
         // With this flag set, the two volume keys are written as a [KeyMap] section of their own,
         // after [Rewind].
         g_config_reader.volume_keys_migrated = true;
       },
       appended({}) + "\n[Rewind]\nEnabled = 1\nDepth = 60\nInterval = 6\n\n[KeyMap]\nVolumeUp = Keypad +\n"
                      "VolumeDown = Keypad -\n"},
      {"unowned rewind lines stay", "[Rewind]\nDepth = 5\n", [] {}, "[Rewind]\nDepth = 5\n" + appended({})},
      {"foreign text stays as it is",
       "top = 1\n[Controller.03000000abcd]\nSourceP1 = 2\n[Graphics]\nMystery = 4\n" + long_line + "\n",
       [] {},
       "top = 1\n[Controller.03000000abcd]\nSourceP1 = 2\n[Graphics]\nMystery = 4\n" + long_line + "\n" +
           kGraphics + appended({"Graphics"})},
      {"every active line of a key, comments stay", "[Graphics]\n# VSync = 0\nVSync = 0\nVSync = 1\n",
       [] { g_config.VSync = 2; },
       "[Graphics]\n# VSync = 0\nVSync = adaptive\nVSync = adaptive\n" + without(kGraphics, "VSync") +
           appended({"Graphics"})},
      {"a commented line takes the row without an active one", "[Graphics]\n# VSync = 0\n# VSync = 1\n",
       [] {}, "[Graphics]\nVSync = 1\n# VSync = 1\n" + without(kGraphics, "VSync") + appended({"Graphics"})},
      {"alias sections", "[Video]\nVsync = 0\n# FrameBlend = 1\nLinearFilter = 1\nOther = 3\n",
       [] { g_config.LinearFiltering = 0; },
       "[Video]\nVsync = 1\n# FrameBlend = 1\nLinearFilter = 0\nOther = 3\n" + appended({})},
      // A key is matched whole, up to its "=": one whose name only begins
      // with an owned key's is the user's, active or commented.
      {"keys that only begin with an owned key stay",
       "[Graphics]\nVSyncMode = 5\n# RendererHint = x\nVSync = 0\nWindowScaleX=2\nRenderer = auto\n",
       [] { g_config.VSync = 2; },
       "[Graphics]\nVSyncMode = 5\n# RendererHint = x\nVSync = adaptive\nWindowScaleX=2\nRenderer = auto\n" +
           without(without(kGraphics, "VSync"), "Renderer") + appended({"Graphics"})},
      {"no newline at the end", "[Netplay]\nPlayerName = old", [] { snprintf(g_config.PlayerName, 64, "Ana"); },
       "[Netplay]\nPlayerName = Ana\n" + appended({"Netplay"})},
  };
  for (const Case& c : cases) {
    // The cases share the globals, so each one starts from the defaults again. Without this, the
    // three players or the owned rewind keys of one case would show up in the next.
    reset_settings();
    g_config_reader.player_count = 2;
    g_config_reader.rewind_keys = false;
    c.settings();
    EXPECT_EQ(merged(c.input), c.expected) << c.name;
  }
}

// Every owned setting written into a text reads back as written.
TEST_F(ConfigWriteTest, WhatIsWrittenReadsBack) {
  UtilBuf tmpl = {};
  launcher_config_text(&tmpl, 1, 3, 1, 1, 1, 80, nullptr);
  // The texts put the same key in awkward places: twice in a section, beside a commented line, in
  // a section that occurs twice, and under the alias sections [Video] and [Emulation]. Whichever
  // of those lines the reader goes by, it has to find the written value.
  const std::string corpus[] = {
      config_default_text(),
      std::string(reinterpret_cast<const char*>(tmpl.data), tmpl.length),
      "[Graphics]\nVSync = 0\nVSync = 1\nWindowScale = 2\nWindowScale = 4\n[Sound]\nVolume = 3\nVolume = 4\n",
      "[Graphics]\n#FrameBlend = 1\nFrameBlend = 0\n[GamepadMap]\n# GamepadDeadzone = 10000\nGamepadDeadzone = 10\n",
      "[Graphics]\nFullscreen = 1\n[Sound]\nVolume = 2\n[Graphics]\nFullscreen = 2\nRenderer = x\n",
      "[Graphics]\nVSync = 1\n[Video]\nVsync = 0\nFrameBlend = 1\nRenderer = software\nLinearFilter = 1\n"
      "RunAhead = 3\n[Emulation]\nRunAhead = 2\n",
  };
  // The corpus holds its own copy of the template text, so the buffer can go now.
  free(tmpl.data);
  // The fixed seed gives the same values on each run, so a failing round can be repeated.
  std::mt19937 rng(1234);
  // Gives 0 to n - 1; n must not be 0.
  auto pick = [&](int n) { return (int)(rng() % (u32)n); };
  // String literals, because Shader is stored as a bare pointer and has to outlive each round.
  static const char* const shaders[] = {nullptr, "shaders/a.glslp", "assets/shaders/crt-soft.glslp"};
  static const char* const renderers[] = {"", "opengl", "software"};
  static const u16 rates[] = {11025, 32040, 44100, 48000};
  // Needed for the three rewind fields below: without it the merge would not write them, and they
  // could not read back.
  config_enable_rewind_keys();
  // Six texts over 120 rounds give each text 20 different sets of values.
  for (int round = 0; round < 120; round++) {
    const std::string& text = corpus[round % (sizeof corpus / sizeof corpus[0])];
    reset_settings();
    // Starting from the defaults leaves the fields that are not picked below at valid values.
    Config want = g_config;
    // Stays within 1 to 10, the range that is used without a cap.
    want.WindowScale = (u8)(1 + pick(10));
    want.Fullscreen = (u8)pick(3);
    want.DisplayAspect = (u8)pick(4);
    want.OutputMethod = (u8)pick(3);
    want.LinearFiltering = (u8)pick(2);
    want.Shader = shaders[pick(3)];
    want.Widescreen = (u8)pick(2);
    want.EnableAudio = (u8)pick(2);
    want.AudioFreq = rates[pick(4)];
    want.EnableGamepad[0] = (u8)pick(2);
    want.EnableGamepad[1] = (u8)pick(2);
    want.SkipLauncher = (u8)pick(2);
    want.GamepadDeadzone = pick(9000);
    snprintf(want.PlayerName, sizeof want.PlayerName, "player%d", pick(1000));
    want.FrameBlend = (u8)pick(2);
    want.VSync = (u8)pick(3);
    snprintf(want.Renderer, sizeof want.Renderer, "%s", renderers[pick(3)]);
    want.RunAhead = pick(5);
    want.Volume = pick(101);
    want.SourceP[0] = pick(3);
    want.SourceP[1] = pick(3);
    want.rewind_enabled = (u8)pick(2);
    want.rewind_depth = 1 + pick(200);
    want.rewind_interval = 1 + pick(30);
    // The merge reads the global, so the wanted values have to be there before merged() is called.
    // The parse then replaces them, and want remains as the copy to compare with.
    g_config = want;
    write_file("config.ini", merged(text));
    ::testing::internal::CaptureStderr();
    config_parse("config.ini");
    ::testing::internal::GetCapturedStderr();
    const Config& got = g_config;
    std::string where = "round " + std::to_string(round) + "\n" + file_text("config.ini");
    EXPECT_EQ(got.WindowScale, want.WindowScale) << where;
    EXPECT_EQ(got.Fullscreen, want.Fullscreen) << where;
    EXPECT_EQ(got.DisplayAspect, want.DisplayAspect) << where;
    EXPECT_EQ(got.OutputMethod, want.OutputMethod) << where;
    EXPECT_EQ(got.LinearFiltering, want.LinearFiltering) << where;
    // A null shader is written as an empty value. EXPECT_STREQ tells null from "", so both sides
    // are brought to "" first.
    EXPECT_STREQ(got.Shader ? got.Shader : "", want.Shader ? want.Shader : "") << where;
    EXPECT_EQ(got.Widescreen, want.Widescreen) << where;
    EXPECT_EQ(got.EnableAudio, want.EnableAudio) << where;
    EXPECT_EQ(got.AudioFreq, want.AudioFreq) << where;
    EXPECT_EQ(got.EnableGamepad[0], want.EnableGamepad[0]) << where;
    EXPECT_EQ(got.EnableGamepad[1], want.EnableGamepad[1]) << where;
    EXPECT_EQ(got.SkipLauncher, want.SkipLauncher) << where;
    EXPECT_EQ(got.GamepadDeadzone, want.GamepadDeadzone) << where;
    EXPECT_STREQ(got.PlayerName, want.PlayerName) << where;
    EXPECT_EQ(got.FrameBlend, want.FrameBlend) << where;
    EXPECT_EQ(got.VSync, want.VSync) << where;
    // An empty renderer name is written as "auto" and so reads back as that word, not as an empty
    // one.
    EXPECT_STREQ(got.Renderer, want.Renderer[0] ? want.Renderer : "auto") << where;
    EXPECT_EQ(got.RunAhead, want.RunAhead) << where;
    EXPECT_EQ(got.Volume, want.Volume) << where;
    EXPECT_EQ(got.SourceP[0], want.SourceP[0]) << where;
    EXPECT_EQ(got.SourceP[1], want.SourceP[1]) << where;
    EXPECT_EQ(got.rewind_enabled, want.rewind_enabled) << where;
    EXPECT_EQ(got.rewind_depth, want.rewind_depth) << where;
    EXPECT_EQ(got.rewind_interval, want.rewind_interval) << where;
    // A deadzone that the writer itself produced, here 0 to 8999, must not be taken for an old
    // value that needs converting.
    EXPECT_FALSE(config_deadzone_migrated()) << where;
  }
}

// Replacing config.ini by a rename onto its own name would turn the link into a plain file, so the
// new text has to end up at the link's target.
TEST_F(ConfigWriteTest, WritesThroughALinkAndKeepsThePermissions) {
  ASSERT_EQ(mkdir("real", 0755), 0);
  write_file("real/target.ini", "[Sound]\nVolume = 10\n");
  ASSERT_EQ(chmod("real/target.ini", 0600), 0);
  ASSERT_EQ(symlink("real/target.ini", "config.ini"), 0);
  g_config.Volume = 40;
  // A null path stands for config.ini in the current directory.
  WriteConfigFile(nullptr);
  struct stat st;
  // lstat looks at the link itself; the stat below follows a path to the file.
  ASSERT_EQ(lstat("config.ini", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat("real/target.ini", &st), 0);
  // The mask drops the file type bits and keeps the permission bits. The 0600 set above must
  // survive even though new content was written.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // rfind with position 0 can only match at the very start, so this tests that the text begins
  // with the updated section. The appended sections follow it.
  EXPECT_EQ(file_text("real/target.ini").rfind("[Sound]\nVolume = 40\n", 0), 0u) << file_text("real/target.ini");
  EXPECT_FALSE(exists("config.ini.bak"));
  EXPECT_FALSE(exists("real/target.ini.bak"));
}

// A file that is there but could not be read is not replaced by the rows
// the writer owns; a missing or empty one is written.
TEST_F(ConfigWriteTest, LeavesAFileItCouldNotReadAlone) {
  // A FIFO exists but is no regular file. A plain blocking open for reading would wait for a
  // writer that never comes, so the call also has to return at all.
  ASSERT_EQ(mkfifo("config.ini", 0666), 0);
  g_config.Volume = 40;
  ::testing::internal::CaptureStderr();
  WriteConfigFile(nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Warning: unable to write config file config.ini\n");
  struct stat st;
  ASSERT_EQ(stat("config.ini", &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  write_file("empty.ini", "");
  WriteConfigFile("empty.ini");
  EXPECT_NE(file_text("empty.ini").find("Volume = 40"), std::string::npos);
}

// A write that cannot finish leaves the old file whole.
TEST_F(ConfigWriteTest, NeverHalfWritten) {
  const std::string old_text = "# mine\n[Sound]\nVolume = 10\n";
  write_file("config.ini", old_text);
  // Anything still buffered at the fork would exist in both processes and could be printed twice.
  fflush(stderr);
  // The size limit and the ignored signal belong to the process, so they are set in a child and
  // cannot disturb the other tests.
  pid_t child = fork();
  if (child == 0) {
    FILE* err = freopen("stderr.txt", "w", stderr);
    // _exit skips the exit handlers and buffered output inherited from the test program. The codes
    // 98 and 99 tell a failed setup from a finished run, which ends with 0.
    if (!err) _exit(98);
    // By default this signal ends the process when the limit is hit. Ignored, the write fails with
    // an error that the writer can handle.
    signal(SIGXFSZ, SIG_IGN);
    // The old text is 27 bytes, but the merged one far exceeds 64, so writing it must fail. The
    // warning is 48 bytes and still fits into stderr.txt, which is under the same limit.
    rlimit limit = {64, 64};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(99);
    g_config.Volume = 90;
    WriteConfigFile("config.ini");
    fflush(stderr);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(file_text("config.ini"), old_text);
  EXPECT_FALSE(exists("config.ini.tmp"));
  EXPECT_EQ(file_text("stderr.txt"), "Warning: unable to write config file config.ini\n");

  // Stays in force until the end of the test, so the second attempt fails in another way, this
  // time in the test process itself. The warning and the untouched file must be the same.
  NoTemporaryFiles blocked;
  ::testing::internal::CaptureStderr();
  WriteConfigFile("config.ini");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Warning: unable to write config file config.ini\n");
  EXPECT_EQ(file_text("config.ini"), old_text);
}

TEST_F(ConfigWriteTest, LeavesTheOldTemporaryNameAlone) {
  write_file("config.ini", "# mine\n[Sound]\nVolume = 10\n");
  g_config.Volume = 55;
  // The lambda always reports success, so the check after this call is what proves that the new
  // volume really reached the file.
  expect_publish_leaves_old_temporary_alone("config.ini", [] {
    WriteConfigFile("config.ini");
    return true;
  });
  EXPECT_NE(file_text("config.ini").find("Volume = 55"), std::string::npos) << file_text("config.ini");
}

// A settings file that is not there is made as the generated one, which
// the start read in its place, with this run's changes in it: the next
// start is the one this run had.
TEST_F(ConfigWriteTest, MissingFileIsTheGeneratedOneWithThisRunsChanges) {
  const std::string generated = config_default_text();
  config_parse("fresh.ini");  // not there: the generated text is read
  // A copy, because the second parse below overwrites g_config.
  const Config first = g_config;
  const u16 bigger = config_key_binding_lookup(SDLK_UP, SDL_KMOD_CTRL);
  EXPECT_NE(bigger, 0) << "the generated file binds Ctrl+Up";
  g_config.Volume = 55;
  WriteConfigFile("fresh.ini");
  const std::string text = file_text("fresh.ini");
  // g_config has not changed since the write, so merging the generated text again here must give
  // the same bytes as the file.
  EXPECT_EQ(text, merged(generated));
  for (const char* line : {"\n[KeyMap]\n", "\nNewRenderer = 1\n", "\nNoSpriteLimits = 1\n", "\nVolume = 55\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  ::testing::internal::CaptureStderr();
  config_parse("fresh.ini");
  // The written file must read back without a single warning.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(g_config.Volume, 55);
  EXPECT_EQ(g_config.NewRenderer, first.NewRenderer);
  EXPECT_EQ(g_config.NoSpriteLimits, first.NoSpriteLimits);
  EXPECT_EQ(g_config.AudioSamples, first.AudioSamples);
  EXPECT_EQ(config_window_scale_in_use(g_config), config_window_scale_in_use(first));
  EXPECT_EQ(config_key_binding_lookup(SDLK_UP, SDL_KMOD_CTRL), bigger);
  // An empty file that is there stays the user's: only the rows are added.
  write_file("empty.ini", "");
  // An empty file differs from a missing one: it gets the owned rows but not the generated key
  // bindings.
  WriteConfigFile("empty.ini");
  EXPECT_EQ(file_text("empty.ini").find("[KeyMap]"), std::string::npos);
}

// WindowScale 0 means the start's own scale: a write keeps it 0, so the
// next start opens the same window; other values are capped.
TEST_F(ConfigWriteTest, WindowScaleWrittenAsReadKeepsTheNextStartsSize) {
  // There is no WindowScale row here, so the parse leaves the automatic value.
  write_file("config.ini", "[Sound]\nVolume = 50\n");
  config_parse("config.ini");
  EXPECT_EQ(g_config.WindowScale, kWindowScaleAuto);
  const int first = config_window_scale_in_use(g_config);
  EXPECT_EQ(first, kWindowScaleStart);
  g_config.Volume = 60;  // a volume key, then the quit's write
  WriteConfigFile("config.ini");
  // The write must put down the stored 0, not the scale that 0 resolves to, or the automatic
  // choice would be lost after one run.
  EXPECT_NE(file_text("config.ini").find("\nWindowScale = 0\n"), std::string::npos) << file_text("config.ini");
  config_parse("config.ini");
  EXPECT_EQ(config_window_scale_in_use(g_config), first);
  // Pairs of stored value and scale in use: 0 and negative values give 2, 1 to 10 stand as they
  // are, and anything above is capped at 10.
  const int in_use[][2] = {{0, 2}, {1, 1}, {4, 4}, {10, 10}, {11, 10}, {255, 10}, {-3, 2}};
  for (const auto& c : in_use) EXPECT_EQ(config_window_scale_in_use(c[0]), c[1]) << c[0];
}

// ---- The launcher's template --------------------------------------------------------

std::string template_text(int fullscreen, int scale, int aspect, int filter, int vsync, int volume,
                          const char* shader) {
  UtilBuf out = {};
  launcher_config_text(&out, fullscreen, scale, aspect, filter, vsync, volume, shader);
  std::string s(reinterpret_cast<const char*>(out.data), out.length);
  free(out.data);
  return s;
}

std::string value_of(const std::string& text, const std::string& key) {
  // The leading newline ties the match to the start of a line, so a key that is the tail of a
  // longer one is not found there. A key on the very first line is not found either, which does
  // not matter for a template that opens with a header.
  size_t at = text.find("\n" + key + " = ");
  if (at == std::string::npos) return "<none>";
  at += key.size() + 4;
  return text.substr(at, text.find('\n', at) - at);
}

TEST(LauncherTemplate, BytesOfTheTemplate) {
  // Only the rows the window's choices set: every other key keeps the value
  // the configuration reader gives it.
  EXPECT_EQ(template_text(1, 3, 1, 1, 1, 80, nullptr),
            "[Graphics]\nDisplayAspect = 16:9\nWidescreen = 1\nIgnoreAspectRatio = 0\nFullscreen = 1\n"
            "WindowScale = 3\nLinearFiltering = 1\nShader = \nVSync = 1\n\n[Sound]\nVolume = 80\n");
  // Filter 2 selects the built-in shader, turns linear filtering off and adds the two OpenGL rows
  // that the template above does not have.
  EXPECT_EQ(template_text(0, 2, 0, 2, 0, 5, nullptr),
            "[Graphics]\nDisplayAspect = 4:3\nWidescreen = 0\nIgnoreAspectRatio = 0\nFullscreen = 0\n"
            "WindowScale = 2\nLinearFiltering = 0\nShader = assets/shaders/crt-soft.glslp\nVSync = 0\n"
            "OutputMethod = OpenGL\nRenderer = opengl\n\n[Sound]\nVolume = 5\n");
  struct Case {
    int fullscreen, scale, aspect, filter, vsync;
    const char* shader;
    const char *aspect_text, *wide, *ignore, *full, *scale_text, *linear, *shader_text, *vsync_text;
  };
  // Fullscreen 5 and vsync 5 are both written as 1. Filter 1 keeps the shader passed in, while
  // filter 2 replaces "my.glslp" with the built-in one. Aspect 3 gives 1:1 and is the one that
  // sets IgnoreAspectRatio; the unknown aspect 7 falls back to 4:3.
  const Case cases[] = {
      {0, 2, 0, 0, 0, nullptr, "4:3", "0", "0", "0", "2", "0", "", "0"},
      {5, 0, 2, 1, 5, "my.glslp", "16:10", "1", "0", "1", "0", "1", "my.glslp", "1"},
      {1, 4, 3, 2, 1, "my.glslp", "1:1", "0", "1", "1", "4", "0", "assets/shaders/crt-soft.glslp", "1"},
      {1, 4, 7, 2, 1, nullptr, "4:3", "0", "0", "1", "4", "0", "assets/shaders/crt-soft.glslp", "1"},
  };
  for (const Case& c : cases) {
    std::string t = template_text(c.fullscreen, c.scale, c.aspect, c.filter, c.vsync, 50, c.shader);
    SCOPED_TRACE(t);
    EXPECT_EQ(value_of(t, "DisplayAspect"), c.aspect_text);
    EXPECT_EQ(value_of(t, "Widescreen"), c.wide);
    EXPECT_EQ(value_of(t, "IgnoreAspectRatio"), c.ignore);
    EXPECT_EQ(value_of(t, "WindowScale"), c.scale_text);
    EXPECT_EQ(value_of(t, "LinearFiltering"), c.linear);
    EXPECT_EQ(value_of(t, "Shader"), c.shader_text);
    EXPECT_EQ(value_of(t, "VSync"), c.vsync_text);
    EXPECT_EQ(value_of(t, "Fullscreen"), c.full);
  }
}

// The launcher publishes only the keys its choices set: the user's comments,
// key bindings, unknown rows and other sections stay byte for byte.
TEST_F(ConfigWriteTest, LauncherMergesOnlyItsKeys) {
  // Fullscreen also occurs under [KeyMap], where it is a key binding. The launcher's own
  // Fullscreen row belongs to [Graphics], so the binding must not be touched.
  const std::string mine =
      "# my notes\n[General]\nAutosave = 1\n\n[Graphics]\n# how big\nWindowScale = 4\nNewRenderer = 1\n"
      "OutputMethod = SDL\nMyOwnKey = 7\n[KeyMap]\nFullscreen = Alt+Return\nWindowBigger = Ctrl+Up\n"
      "WindowSmaller = Ctrl+Down\n[Rewind]\nEnabled = 0\n";
  struct Case {
    const char* name;
    int filter;
    const char* shader;
    std::string expected;
  };
  // The user's [Graphics] section lacks these keys, so they are added after its last row.
  // WindowScale is there already and changes in place, below its comment.
  const std::string picture_keys =
      "DisplayAspect = 4:3\nWidescreen = 0\nIgnoreAspectRatio = 0\nFullscreen = 0\n";
  const Case cases[] = {
      {"sharp", 0, nullptr,
       "# my notes\n[General]\nAutosave = 1\n\n[Graphics]\n# how big\nWindowScale = 2\nNewRenderer = 1\n"
       "OutputMethod = SDL\nMyOwnKey = 7\n" + picture_keys + "LinearFiltering = 0\nShader = \nVSync = 1\n"
       "[KeyMap]\nFullscreen = Alt+Return\nWindowBigger = Ctrl+Up\nWindowSmaller = Ctrl+Down\n"
       "[Rewind]\nEnabled = 0\n\n[Sound]\nVolume = 70\n"},
      // A shader preset shows only through OpenGL: choosing one selects it.
      {"crt", 2, nullptr,
       "# my notes\n[General]\nAutosave = 1\n\n[Graphics]\n# how big\nWindowScale = 2\nNewRenderer = 1\n"
       "OutputMethod = OpenGL\nMyOwnKey = 7\n" + picture_keys +
       "LinearFiltering = 0\nShader = assets/shaders/crt-soft.glslp\nVSync = 1\nRenderer = opengl\n"
       "[KeyMap]\nFullscreen = Alt+Return\nWindowBigger = Ctrl+Up\nWindowSmaller = Ctrl+Down\n"
       "[Rewind]\nEnabled = 0\n\n[Sound]\nVolume = 70\n"},
  };
  for (const Case& c : cases) {
    // Each case starts from the user's text again, not from what the case before it wrote.
    write_file("config.ini", mine);
    launcher_write_config(nullptr, 0, 2, 0, c.filter, 1, 70, c.shader);
    EXPECT_EQ(file_text("config.ini"), c.expected) << c.name;
  }

  // The host then merges its own rows from the settings the launcher
  // applied; the user's lines still stand.
  g_config.Fullscreen = 0;
  g_config.WindowScale = 2;
  g_config.DisplayAspect = 0;
  g_config.Volume = 70;
  g_config.OutputMethod = 2;
  g_config.Shader = "assets/shaders/crt-soft.glslp";
  WriteConfigFile(nullptr);
  std::string m = file_text("config.ini");
  SCOPED_TRACE(m);
  for (const char* line : {"# my notes\n", "\nAutosave = 1\n", "# how big\n", "\nNewRenderer = 1\n",
                           "\nMyOwnKey = 7\n", "\nWindowBigger = Ctrl+Up\nWindowSmaller = Ctrl+Down\n",
                           "[Rewind]\nEnabled = 0\n", "\nOutputMethod = OpenGL\n"})
    EXPECT_NE(m.find(line), std::string::npos) << line;
}

// Unlike WriteConfigFile, which warns when it cannot write, the launcher's write is expected to
// fail silently, with the old file intact.
TEST_F(ConfigWriteTest, LauncherTemplateLeavesAnUnwritableFileAlone) {
  write_file("config.ini", "# mine\n");
  NoTemporaryFiles blocked;
  ::testing::internal::CaptureStderr();
  launcher_write_config("config.ini", 1, 3, 1, 1, 1, 100, nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(file_text("config.ini"), "# mine\n");
}

}  // namespace
