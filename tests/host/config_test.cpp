/*
 * Runs the settings reader on small ini texts and checks two things for each: the values left in
 * g_config and the binding tables, and the exact text printed on stderr. Most tests go through
 * parse(), which writes config.ini in the working directory, calls config_parse and hands back the
 * captured messages; key() and pad() then ask the binding tables which command a key or button
 * gives. The reader, g_config and g_config_reader are process-wide state, so a test depends on
 * SetUp putting the reader's options back and on config_parse starting from defaults again. Files
 * lying beside config.ini, config.local.ini above all, take part in later reads until they are
 * removed. The remaining tests cover includes, size and time limits, the writer, the launcher's
 * partial re-reads and the fatal table limits.
 */
#include "host/config.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "host/config_internal.h"
#include "host/config_write.h"
#include "host/renderer.h"
#include "support/file_helpers.h"
#include "support/work_dir.h"

namespace {

// Fixture for the tests below. They use relative file names throughout, so the base class's SetUp
// has to run before anything is written.
class ConfigTest : public InTempWorkDir {
 protected:
  void SetUp() override {
    InTempWorkDir::SetUp();
    // These options live outside g_config and outlast a test. AlternateLayout,
    // OpenLauncherDefaultOnlyWhenOffered, DefaultPadBindings and DefaultTextReadsWithoutComplaint
    // change them through the config_ functions, so without this reset the results would depend on
    // the order in which tests run in one process.
    g_config_reader.alternate_layout = false;
    g_config_reader.open_launcher_default = false;
    g_config_reader.player_count = 2;
    g_config_reader.default_text = nullptr;
  }
  // Parses config.ini holding text and returns what the reader printed.
  std::string parse(const std::string& text) {
    // Replaces config.ini only. A config.local.ini planted earlier in the same test stays and is
    // read as well, which some tests rely on and others avoid by removing it.
    write_file("config.ini", text);
    ::testing::internal::CaptureStderr();
    // A null path means config.ini in the working directory, followed by config.local.ini if there
    // is one.
    config_parse(nullptr);
    return ::testing::internal::GetCapturedStderr();
  }
  // Parses each case's text alone and checks the field it sets and what the
  // reader printed.
  template <class Cases>
  void expect_lines(const Cases& cases) {
    // The cases share one process, so the table also checks that each read starts from the
    // defaults: in SectionsAndKeys, Fullscreen=2 is followed by a case that expects fullscreen to
    // be 0 again.
    for (const auto& c : cases) {
      std::string err = parse(c.ini);
      // The field is a function called here, after parse, so it reads what this case's text has
      // just set. The ini text is added to the failure message to tell the rows apart.
      EXPECT_EQ(c.field(), c.expected) << c.ini;
      EXPECT_EQ(err, c.message) << c.ini;
    }
  }
};

// Gives the command bound to a key with the given SDL modifier bits, or 0 when nothing is bound.
u16 key(SDL_Keycode k, u16 mods = 0) { return config_key_binding_lookup(k, mods); }

// One row of a table: a whole config.ini, the setting to look at and what is expected of it. The
// row's message must equal the full stderr text, so an extra line fails the case too.
struct LineCase {
  const char* ini;
  // A function rather than a member pointer, because the settings have different types. Returning
  // long gives them one type to compare, and lets the unset value -1 through.
  long (*field)();
  long expected;
  const char* message;  // what the reader prints, "" for nothing
};

long fullscreen() { return g_config.Fullscreen; }
long volume() { return g_config.Volume; }
long aspect() { return g_config.DisplayAspect; }
long vsync() { return g_config.VSync; }
long frame_blend() { return g_config.FrameBlend; }
// Players and pads are numbered from 1 in the file and from 0 in the arrays, so SourceP2 is
// element 1, and EnableGamepad3 further down is element 2.
long source_p2() { return g_config.SourceP[1]; }
long source_p3() { return g_config.SourceP[2]; }
long deadzone() { return g_config.GamepadDeadzone; }
long autosave() { return g_config.Autosave; }
long output_method() { return g_config.OutputMethod; }
long coverage() { return g_config.CoverageCapture; }
long rewind_depth() { return g_config.rewind_depth; }
long linear() { return g_config.LinearFiltering; }
long run_ahead() { return g_config.RunAhead; }
long gamepad3() { return g_config.EnableGamepad[2]; }
long audio_freq() { return g_config.AudioFreq; }
long window_scale() { return g_config.WindowScale; }
long audio_channels() { return g_config.AudioChannels; }
long audio_samples() { return g_config.AudioSamples; }
long skip_launcher() { return g_config.SkipLauncher; }

// Covers how a line finds its setting. [Video], [Emulation] and [General] reach some of the same
// fields as [Graphics], and whether an unknown key is reported depends on the section: [Sound] and
// [Graphics] name it, [Video], [Rewind] and [Controller] pass over it silently. After an unknown
// section header its lines are dropped with that one message.
TEST_F(ConfigTest, SectionsAndKeys) {
  // The last rows use numbers that would look valid once cut to a narrow field. 96000 in 16 bits
  // is 30464, inside the allowed range, and 257 in 8 bits is 1, a valid channel count. 266 in 8
  // bits is 10, the very value expected, so there only the message shows that the check came
  // first. RunAhead = 99999999999 does not even fit 32 bits and still ends at the upper limit, 4.
  const LineCase cases[] = {
      // sections: case-insensitive, trailing spaces, aliases, unknown ones
      {"[graphics]\nFullscreen = 1\n", fullscreen, 1, ""},
      {"[GRAPHICS]   \nFullscreen=2\n", fullscreen, 2, ""},
      {"[Controller.Pad1]\nAnything = 5\n", fullscreen, 0, ""},
      {"[Bogus]\nFullscreen = 1\n", fullscreen, 0, "config.ini:1: Invalid .ini section [Bogus]; its lines are ignored\n"},
      {"Fullscreen = 1\n", fullscreen, 0, "config.ini:1: Expecting [section]\n"},
      {"[Graphics]\n\nFullscreen\n", fullscreen, 0, "config.ini:3: Expecting 'key=value'\n"},
      {"[Sound]\nVolum = 50\n", volume, 100, "config.ini:2: Unknown key 'Volum' in [Sound]; the line is ignored\n"},
      {"[Graphics]\nNoSuchKey = 1\n", fullscreen, 0, "config.ini:2: Unknown key 'NoSuchKey' in [Graphics]; the line is ignored\n"},
      {"[Features]\nAnything = 1\n", fullscreen, 0, "config.ini:2: Unknown key 'Anything' in [Features]; the line is ignored\n"},
      {"[Video]\nFrameBlend = on\nWhatever = 3\n", frame_blend, 1, ""},
      {"[Emulation]\nVsync = off\n", vsync, 0, ""},
      {"[Emulation]\nLinearFilter = yes\n", linear, 1, ""},
      {"[Video]\nRunAhead = 2\n", run_ahead, 2, ""},
      {"[Video]\nRunAhead = 2147483647\n", run_ahead, 4, "config.ini:2: RunAhead = 2147483647 is outside 0..4; using 4\n"},
      {"[General]\nRunAhead = 99999999999\n", run_ahead, 4,
       "config.ini:2: RunAhead = 99999999999 is outside 0..4; using 4\n"},
      {"[Video]\nRunAhead = -7\n", run_ahead, 0, "config.ini:2: RunAhead = -7 is outside 0..4; using 0\n"},
      {"[Sound]\nVolume = 250\n", volume, 100, "config.ini:2: Volume = 250 is outside 0..100; using 100\n"},
      {"[Sound]\nVolume = -3\n", volume, 0, "config.ini:2: Volume = -3 is outside 0..100; using 0\n"},
      {"[Sound]\nVolume = 80   # loud enough\n", volume, 80, ""},
      {"[Graphics]\nDisplayAspect = Deck\n", aspect, 2, ""},
      {"[Graphics]\nDisplayAspect = estirado\n", aspect, 3, ""},
      {"[Graphics]\nDisplayAspect = 4:3 classic\n", aspect, 0,
       "config.ini:2: Can't parse DisplayAspect = 4:3 classic; keeping 4:3\n"},
      {"[Graphics]\nVSync = adaptive\n", vsync, 2, ""},
      {"[Graphics]\nVSync = 2\n", vsync, 2, ""},
      {"[Graphics]\nVSync = sometimes\n", vsync, 1, "config.ini:2: Can't parse VSync = sometimes; keeping 1\n"},
      {"[Graphics]\nOutputMethod = opengl\n", output_method, 2, ""},
      {"[Graphics]\nOutputMethod = sdl\n", output_method, 0, ""},
      {"[Controller]\nSourceP2 = 2\n", source_p2, 2, ""},
      {"[Controller]\nSourceP3 = 3\n", source_p3, 0, "config.ini:2: Can't parse SourceP3 = 3; keeping 0\n"},
      {"[Controller]\nSourceP9 = 7\nSourceP = 1\nOther = x\n", source_p3, 0, ""},
      {"[GamepadMap]\nGamepadDeadzone = 10000\n", deadzone, 3277, ""},
      {"[GamepadMap]\nGamepadDeadzone = 5000\n", deadzone, 5000, ""},
      {"[GamepadMap]\nEnableGamepad3 = true\n", gamepad3, 1, ""},
      {"[GamepadMap]\nEnableGamepad9 = true\n", gamepad3, 0, "config.ini:2: Unknown key 'EnableGamepad9' in [GamepadMap]; the line is ignored\n"},
      {"[General]\nAutosave = 5\n", autosave, 1, ""},
      {"[General]\nSkipLauncher = perhaps\n", autosave, 0,
       "config.ini:2: Can't parse SkipLauncher = perhaps; keeping 0\n"},
      {"[Diagnostics]\nCoverageCapture = yes\n", coverage, 1, ""},
      {"[Diagnostics]\nCoverageCapture = 5\n", coverage, -1,
       "config.ini:2: Can't parse CoverageCapture = 5; keeping it unset\n"},
      {"[Diagnostics]\nVerbose = 1\n", coverage, -1, "config.ini:2: Unknown key 'Verbose' in [Diagnostics]; the line is ignored\n"},
      {"[Rewind]\nDepth = 30\nSpeed = 9\n", rewind_depth, 30, ""},
      {"[Netplay]\nNickname = x\n", fullscreen, 0, "config.ini:2: Unknown key 'Nickname' in [Netplay]; the line is ignored\n"},
      // values that do not fit their field are range-checked before narrowing
      {"[Sound]\nAudioFreq = 96000\n", audio_freq, 44100,
       "config.ini:2: AudioFreq = 96000 is outside 11025..48000 Hz; using 44100\n"},
      {"[Sound]\nAudioFreq = 48000\n", audio_freq, 48000, ""},
      {"[Sound]\nAudioChannels = 257\n", audio_channels, 2, "config.ini:2: AudioChannels = 257 is neither 1 nor 2; using 2\n"},
      {"[Graphics]\nWindowScale = 266\n", window_scale, 10, "config.ini:2: WindowScale = 266 is more than 10; using 10\n"},
      {"[Graphics]\nWindowScale = 4\n", window_scale, 4, ""},
      {"[Graphics]\nFullscreen = 257\n", fullscreen, 0, "config.ini:2: Fullscreen = 257 is not 0, 1 or 2; using 0\n"},
  };
  expect_lines(cases);
}

// Every value the reader limits or replaces is named with its file and line,
// the value given and the value used.
TEST_F(ConfigTest, ValuesLimitedOrReplacedAreNamed) {
  // Rows sit on both sides of each limit, as with 11024 and 11025. Volume, RunAhead and
  // WindowScale go to the nearest limit, while AudioFreq, AudioSamples, AudioChannels and
  // Fullscreen fall back to a fixed value: 11024 becomes 44100, not 11025. 65536 is a power of two
  // but past the 32768 limit, so it is replaced as well.
  const LineCase cases[] = {
      {"[Sound]\nVolume = 150\n", volume, 100, "config.ini:2: Volume = 150 is outside 0..100; using 100\n"},
      {"[Sound]\nVolume = 0\n", volume, 0, ""},
      {"[Sound]\nAudioFreq = 11024\n", audio_freq, 44100,
       "config.ini:2: AudioFreq = 11024 is outside 11025..48000 Hz; using 44100\n"},
      {"[Sound]\nAudioFreq = 11025\n", audio_freq, 11025, ""},
      {"[Sound]\nAudioSamples = 1000\n", audio_samples, 2048,
       "config.ini:2: AudioSamples = 1000 is not a power of two from 1 to 32768; using 2048\n"},
      {"[Sound]\nAudioSamples = 0\n", audio_samples, 2048,
       "config.ini:2: AudioSamples = 0 is not a power of two from 1 to 32768; using 2048\n"},
      {"[Sound]\nAudioSamples = 65536\n", audio_samples, 2048,
       "config.ini:2: AudioSamples = 65536 is not a power of two from 1 to 32768; using 2048\n"},
      {"[Sound]\nAudioSamples = 4096\n", audio_samples, 4096, ""},
      {"[Sound]\nAudioSamples = 32768\n", audio_samples, 32768, ""},
      {"[Sound]\nAudioSamples = 1\n", audio_samples, 1, ""},
      {"[Sound]\nAudioChannels = 1\n", audio_channels, 1, ""},
      {"[Sound]\nAudioChannels = 0\n", audio_channels, 2, "config.ini:2: AudioChannels = 0 is neither 1 nor 2; using 2\n"},
      {"[Graphics]\nFullscreen = 3\n", fullscreen, 0, "config.ini:2: Fullscreen = 3 is not 0, 1 or 2; using 0\n"},
      {"[Graphics]\nFullscreen = 2\n", fullscreen, 2, ""},
      {"[Graphics]\nWindowScale = 15\n", window_scale, 10, "config.ini:2: WindowScale = 15 is more than 10; using 10\n"},
      {"[Graphics]\nWindowScale = -1\n", window_scale, 0,
       "config.ini:2: WindowScale = -1 is below 0; using 0 (automatic)\n"},
      {"[General]\nRunAhead = 5\n", run_ahead, 4, "config.ini:2: RunAhead = 5 is outside 0..4; using 4\n"},
  };
  expect_lines(cases);
  // Texts longer than their field are cut at a character and named.
  std::string err = parse("[Graphics]\nRenderer = " + std::string(40, 'r') + "\n[Netplay]\nPlayerName = " +
                          std::string(62, 'n') + "\xc3\xa9\n");
  // The player name is 62 letters and a two-byte character, 64 bytes for a limit of 63. A cut at
  // byte 63 would leave half of that character, so the reader goes back to 62. The renderer name
  // is plain ASCII and is cut at exactly 31.
  EXPECT_EQ(err, "config.ini:2: Renderer = " + std::string(40, 'r') + " is longer than 31 bytes; using '" +
                     std::string(31, 'r') + "'\nconfig.ini:4: PlayerName = " + std::string(62, 'n') +
                     "\xc3\xa9 is longer than 63 bytes; using '" + std::string(62, 'n') + "'\n");
  EXPECT_EQ(std::string(g_config.PlayerName), std::string(62, 'n'));
  // config.local.ini is named as the file it is.
  write_file("config.local.ini", "[Sound]\nAudioFreq = 96000\n");
  // The local file is read second, so its refused 96000 gives 44100 even though config.ini held a
  // valid 22050. A message naming config.ini would send the user to the wrong file.
  EXPECT_EQ(parse("[Sound]\nAudioFreq = 22050\n"),
            "config.local.ini:2: AudioFreq = 96000 is outside 11025..48000 Hz; using 44100\n");
  remove("config.local.ini");
}

// A Renderer name picks the output over OutputMethod; when a file gives both
// and they disagree, one line says which decides and why.
TEST_F(ConfigTest, RendererAndOutputMethodThatDisagreeAreNamed) {
  // The tail shared by all the disagreement messages. It is a std::string so that the literals in
  // the table can be joined to it with +.
  const std::string why =
      ": a Renderer other than auto names the output; set Renderer = auto to let OutputMethod choose\n";
  // The message starts with the place of the Renderer line, since that one decides, and gives the
  // OutputMethod line's place in brackets. The rows swap the order of the two lines, put them in
  // different sections and split them over two files, so the comparison has to wait until
  // everything is read.
  const struct {
    const char* ini;
    const char* local;  // config.local.ini, or null
    std::string message;
  } cases[] = {
      {"[Graphics]\nOutputMethod = SDL\nRenderer = opengl\n", nullptr,
       "config.ini:3: Renderer = opengl decides the output, not OutputMethod = SDL (config.ini:2)" + why},
      {"[Graphics]\nRenderer = vulkan\nOutputMethod = OpenGL\n", nullptr,
       "config.ini:2: Renderer = vulkan decides the output, not OutputMethod = OpenGL (config.ini:3)" + why},
      {"[Video]\nRenderer = software\n[Graphics]\nOutputMethod = OpenGL\n", nullptr,
       "config.ini:2: Renderer = software decides the output, not OutputMethod = OpenGL (config.ini:4)" + why},
      {"[Graphics]\nRenderer = opengl\nOutputMethod = OpenGL\n", "[Graphics]\nOutputMethod = SDL-Software\n",
       "config.ini:2: Renderer = opengl decides the output, not OutputMethod = SDL-Software (config.local.ini:2)" +
           why},
      // Names match without regard to case, as section names do.
      {"[Graphics]\nRenderer = OpenGL\nOutputMethod = SDL\n", nullptr,
       "config.ini:2: Renderer = OpenGL decides the output, not OutputMethod = SDL (config.ini:3)" + why},
      {"[Graphics]\nRenderer = AUTO\nOutputMethod = OpenGL\n", nullptr, ""},
      // Agreeing, or one of the two not given: nothing to say.
      {"[Graphics]\nRenderer = opengl\nOutputMethod = OpenGL\n", nullptr, ""},
      {"[Graphics]\nRenderer = Software\nOutputMethod = SDL-Software\n", nullptr, ""},
      {"[Graphics]\nRenderer = software\nOutputMethod = SDL-Software\n", nullptr, ""},
      {"[Graphics]\nRenderer = vulkan\nOutputMethod = SDL\n", nullptr, ""},
      {"[Graphics]\nRenderer = auto\nOutputMethod = OpenGL\n", nullptr, ""},
      {"[Graphics]\nRenderer =\nOutputMethod = OpenGL\n", nullptr, ""},
      {"[Graphics]\nRenderer = opengl\n", nullptr, ""},
      {"[Graphics]\nOutputMethod = SDL\n", "[Graphics]\nRenderer = auto\n", ""},
  };
  for (const auto& c : cases) {
    // Rows without a local file must not see the one from an earlier row, hence the removal at the
    // end of the loop. Where there is nothing to remove, the failed call does no harm.
    if (c.local) write_file("config.local.ini", c.local);
    EXPECT_EQ(parse(c.ini), c.message) << c.ini;
    remove("config.local.ini");
  }
}

// The renderer a Renderer line names, in any case; a name the build lacks is
// said with its place, the value given and the one used. What the user
// wrote is written back as written unless the renderer is changed.
TEST_F(ConfigTest, RendererNamesMatchInAnyCaseAndStayAsWritten) {
  // The list of renderers is built before the loop, because the choice below looks names up in it
  // by index.
  renderer_list_build();
  const struct {
    const char* ini;
    // The list's own spelling, which may differ in case from what the file says.
    const char* chosen;  // the entry start-up takes
    const char* said;    // what the choice prints, "" for nothing
  } cases[] = {
      {"[Graphics]\nRenderer = OpenGL\nOutputMethod = SDL\n", "opengl", ""},
      {"[Graphics]\nRenderer = oPenGl\n", "opengl", ""},
      {"[Graphics]\nRenderer = Auto\nOutputMethod = OpenGL\n", "opengl", ""},
      {"[Graphics]\nRenderer = Vulkan9\nOutputMethod = OpenGL\n", "opengl",
       "config.ini:2: Renderer = Vulkan9 names no renderer of this build (auto, opengl"},
      {"[Graphics]\nOutputMethod = SDL\nRenderer = nothing-here\n", "auto",
       "config.ini:3: Renderer = nothing-here names no renderer of this build (auto, opengl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    // The returned text is dropped on purpose: a Renderer and OutputMethod that disagree are
    // reported here, and the test above covers that. This test looks at what the choice prints
    // afterwards.
    parse(c.ini);
    // Copied before renderer_select runs, since selecting a renderer can change g_config.Renderer,
    // as the last part of this test shows.
    const std::string given = g_config.Renderer;
    ::testing::internal::CaptureStderr();
    // Both calls are inside the capture, so a message counts whichever of the two prints it, and
    // printing it twice without the expected start would show up in the silent rows.
    const int index = renderer_choice_index();
    renderer_select(index);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_STREQ(renderer_list_name(index), c.chosen);
    // An empty string has the terminating NUL as its first character, so this is false for the
    // rows that expect silence.
    if (*c.said) {
      // rfind with position 0 can match only at the start, so this is a starts-with test. The
      // expected text stops after "opengl" because the names that follow depend on the renderers
      // in the build.
      EXPECT_EQ(said.rfind(c.said, 0), 0u) << said;
      // The fallback comes from OutputMethod: OpenGL gives opengl for Vulkan9, and SDL gives auto
      // for nothing-here.
      EXPECT_NE(said.find("; using " + std::string(c.chosen) + ", as OutputMethod gives it\n"), std::string::npos)
          << said;
    } else {
      EXPECT_EQ(said, "");
    }
    // A saved volume change leaves the line as the user wrote it.
    g_config.Volume = 40;
    WriteConfigFile("config.ini");
    const std::string written = file_text("config.ini");
    // The newlines on both sides make the match a whole line, so a spelling such as oPenGl must
    // come back letter for letter with nothing after it.
    EXPECT_NE(written.find("\nRenderer = " + given + "\n"), std::string::npos) << written;
  }
  // A renderer the user changes is written as chosen.
  parse("[Graphics]\nRenderer = OpenGL\n");
  // Entry 0 is auto, as the line written below shows.
  renderer_select(0);
  WriteConfigFile("config.ini");
  EXPECT_NE(file_text("config.ini").find("\nRenderer = auto\n"), std::string::npos) << file_text("config.ini");
}

// A present file that leaves keys out gives them the reader's own values,
// not the generated file's: a hand-written config.ini without
// NoSpriteLimits keeps the sprite limit, one without WindowBigger binds no
// key to it.
TEST_F(ConfigTest, DefaultsBeforeReading) {
  // An empty config.ini still counts as present. That is the difference from a missing file, which
  // starts with the generated text's values instead.
  std::string err = parse("");
  EXPECT_EQ(err, "");
  EXPECT_EQ(g_config.EnableAudio, 1);
  // Differs from the generated file's 32000, as the window scale here, 0, differs from its 3.
  // These pairs tell the two sets of defaults apart.
  EXPECT_EQ(g_config.AudioFreq, 32040);
  EXPECT_EQ(g_config.WindowScale, 0);
  EXPECT_EQ(g_config.NewRenderer, 0);
  EXPECT_EQ(g_config.NoSpriteLimits, 0);
  EXPECT_EQ(key(SDLK_UP, SDL_KMOD_CTRL), 0);
  EXPECT_EQ(key(SDLK_DOWN, SDL_KMOD_CTRL), 0);
  EXPECT_EQ(g_config.AudioSamples, 2048);
  EXPECT_EQ(g_config.Volume, 100);
  // -1 stands for not given, which a plain 0 could not express because 0 is a valid answer to a
  // yes/no setting.
  EXPECT_EQ(g_config.CoverageCapture, -1);
  EXPECT_EQ(g_config.EnableGamepad[1], 1);
  EXPECT_EQ(g_config.EnableGamepad[2], 0);
  EXPECT_EQ(g_config.SourceP[0], 1);
  EXPECT_EQ(g_config.GamepadDeadzone, 3277);
  EXPECT_EQ(g_config.rewind_depth, 60);
  EXPECT_EQ(g_config.rewind_interval, 6);
  // The deadzone is 3277 here because that is the default. The same number also results from a
  // line saying 10000, so the flag is needed to tell the two apart.
  EXPECT_FALSE(config_deadzone_migrated());
}

// Text settings come in two kinds. Renderer, PlayerName and RewindGesture are arrays inside Config
// with a size limit, while Shader is a pointer that is null when there is no shader.
TEST_F(ConfigTest, TextValues) {
  parse("[Graphics]\nShader = shaders/crt.glslp\nRenderer = " + std::string(40, 'r') +
        "\n[Netplay]\nPlayerName = Ana\n[Controller]\nRewindGesture = Select+R3\nSourceP4 = 2\n");
  EXPECT_STREQ(g_config.Shader, "shaders/crt.glslp");
  EXPECT_EQ(std::string(g_config.Renderer), std::string(31, 'r'));
  EXPECT_STREQ(g_config.PlayerName, "Ana");
  EXPECT_STREQ(g_config.RewindGesture, "Select+R3");
  // The index counts from 0, so SourceP4 is 3. SourceP1 has a default value of 1, yet it does not
  // count as given, because no line in the file set it.
  EXPECT_TRUE(config_source_given(3));
  EXPECT_FALSE(config_source_given(0));
  parse("[Graphics]\nShader =\n");
  // An empty value ends as null rather than as a pointer to an empty string, so code using it can
  // test the pointer alone.
  EXPECT_EQ(g_config.Shader, nullptr);
}

const char* const kSizeAgain =
    "config.ini:3: WindowSize given again in [Graphics] (first on line 2); this later line's value is used\n";

// One line sets two fields, and they have to change together. A value that is refused must not
// leave a new width beside an old height.
TEST_F(ConfigTest, WindowSizeLinesReplaceBothNumbers) {
  parse("[Graphics]\nWindowSize = 1280x720\n");
  EXPECT_EQ(g_config.window_width, 1280);
  EXPECT_EQ(g_config.window_height, 720);
  // A later line (as config.local.ini gives) replaces width and height.
  write_file("config.local.ini", "[Graphics]\nWindowSize = 800x600\n");
  parse("[Graphics]\nWindowSize = 1280x720\n");
  EXPECT_EQ(g_config.window_width, 800);
  EXPECT_EQ(g_config.window_height, 600);
  // Left in place, the local file would win over the config.ini texts below and each of them would
  // end at 800x600.
  remove("config.local.ini");
  // A refused one-number value leaves the size alone.
  std::string err = parse("[Graphics]\nWindowSize = 1280x720\nWindowSize = 640\n");
  EXPECT_EQ(err, std::string(kSizeAgain) + "config.ini:3: Can't parse WindowSize = 640; keeping 1280x720\n");
  EXPECT_EQ(g_config.window_width, 1280);
  EXPECT_EQ(g_config.window_height, 720);
  // Auto is stored as 0 for both sides, which here has to replace the earlier 1280x720.
  parse("[Graphics]\nWindowSize = 1280x720\nWindowSize = auto\n");
  EXPECT_EQ(g_config.window_width, 0);
  EXPECT_EQ(g_config.window_height, 0);
}

TEST_F(ConfigTest, WindowSizeIsKeptWithinBounds) {
  // Too large a side is brought down on its own, so 99999999999x720 becomes 16384x720 although its
  // width does not fit 32 bits. A zero or negative side gives up the whole size and goes to Auto,
  // 0 and 0, instead of keeping the earlier line's size.
  struct Case {
    const char* value;
    i32 width, height;
    bool warned;
    const char* limited;  // what the line is limited to, or null
  } cases[] = {
      {"100000x100000", kMaxWindowSide, kMaxWindowSide, false, "16384x16384"},
      {"99999999999x720", kMaxWindowSide, 720, false, "16384x720"},
      {"16384x16384", kMaxWindowSide, kMaxWindowSide, false, nullptr},
      {"-640x480", 0, 0, true, nullptr},
      {"640x-480", 0, 0, true, nullptr},
      {"0x0", 0, 0, true, nullptr},
      {"1x1", 1, 1, false, nullptr},
  };
  for (const Case& c : cases) {
    // The first line sets 1280x720 so that an expected 0 proves the size was replaced. Without it,
    // 0 could just be the default left untouched.
    std::string err = parse(std::string("[Graphics]\nWindowSize = 1280x720\nWindowSize = ") + c.value + "\n");
    EXPECT_EQ(g_config.window_width, c.width) << c.value;
    EXPECT_EQ(g_config.window_height, c.height) << c.value;
    // Builds the message in two steps. No row is both warned and limited, so the second step
    // overwrites only an empty note.
    std::string note = c.warned ? std::string("config.ini:3: Warning: WindowSize ") + c.value +
                                      " is not a window size; using Auto\n"
                                : std::string();
    if (c.limited)
      note = std::string("config.ini:3: WindowSize = ") + c.value + " is larger than 16384x16384; using " + c.limited +
             "\n";
    // An exact match, so 16384x16384 and 1x1, which are within bounds, must give the repeat notice
    // and nothing else.
    EXPECT_EQ(err, kSizeAgain + note) << c.value;
  }
}

TEST_F(ConfigTest, LocalFileOverridesOnlyItsKeys) {
  // The local file is read after config.ini: its 40 wins over 90, and AudioSamples, which it does
  // not mention, keeps the 1024 from config.ini.
  write_file("config.local.ini", "[Sound]\nVolume = 40\n");
  parse("[Sound]\nVolume = 90\nAudioSamples = 1024\n");
  EXPECT_EQ(g_config.Volume, 40);
  EXPECT_EQ(g_config.AudioSamples, 1024);
}

// A config.local.ini that stands but cannot be read is said as config.ini's
// is, with the reason; none at all says nothing.
TEST_F(ConfigTest, UnreadableLocalFileIsSaid) {
  const struct {
    const char* what;
    // The lambdas capture nothing, so they convert to plain function pointers. They return void
    // because ASSERT_ macros leave the function with a bare return; a failure ends the lambda
    // only, and the loop body goes on.
    void (*plant)();
    std::string reason;
  } cases[] = {
      {"folder", [] { ASSERT_EQ(mkdir("config.local.ini", 0777), 0); }, "it is a folder"},
      {"FIFO", [] { ASSERT_EQ(mkfifo("config.local.ini", 0666), 0); }, "it is not a regular file"},
      {"1 GiB",
       [] {
         // The file begins with a valid setting, and truncate then stretches it to 1 GiB. If any
         // of it were read, Volume would come out as 40 instead of 90.
         write_file("config.local.ini", "[Sound]\nVolume = 40\n");
         ASSERT_EQ(truncate("config.local.ini", off_t(1) << 30), 0);
       },
       "it is 1073741824 bytes, more than a settings file can be (at most 4194304)"},
      {"dangling link", [] { ASSERT_EQ(symlink("gone.ini", "config.local.ini"), 0); }, "No such file or directory"},
  };
  // The baseline: with no local file at all the reader says nothing, so the messages in the loop
  // come from what each row plants.
  EXPECT_EQ(parse("[Sound]\nVolume = 90\n"), "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    EXPECT_EQ(parse("[Sound]\nVolume = 90\n"), "Warning: Unable to read config file config.local.ini: " + c.reason + "\n");
    EXPECT_EQ(g_config.Volume, 90);
    ::testing::internal::CaptureStderr();
    // The launcher reads the same files again for the keys. The user has already been told about
    // the local file, so this read has to stay silent.
    config_load_keymap(nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the launcher's re-read says it again";
    // On POSIX systems remove deletes an empty folder as well as a file, and for a link it deletes
    // the link itself, so one call clears up after each of the rows.
    remove("config.local.ini");
  }
}

TEST_F(ConfigTest, IncludesAreRelativeToTheIncludingFile) {
  ASSERT_EQ(mkdir("conf", 0777), 0);
  // The included file exists only in conf, so the name must be resolved against the folder of
  // main.ini and not the working directory. The quotes allow the space in the name.
  write_file("conf/main.ini", "[Sound]\n!include \"more settings.ini\"\nAudioSamples = 512\n");
  write_file("conf/more settings.ini", "[Sound]\nVolume = 33\n");
  ::testing::internal::CaptureStderr();
  config_parse("conf/main.ini");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(g_config.Volume, 33);
  // The include had its own section state; the includer's section goes on.
  EXPECT_EQ(g_config.AudioSamples, 512);

  std::string err = parse("!include missing.ini\n");
  // A failed include is worded "Unable to read", while a file given to the reader directly is
  // "Unable to read config file". The tests match the full text, so the two wordings have to stay
  // distinct.
  EXPECT_EQ(err, "Warning: Unable to read missing.ini: No such file or directory\n");
  ASSERT_EQ(mkdir("folder.ini", 0777), 0);
  err = parse("!include folder.ini\n");
  EXPECT_EQ(err, "Warning: Unable to read folder.ini: it is a folder\n");
}

TEST_F(ConfigTest, IncludesStopTwelveFilesDeep) {
  // Builds a chain in which config.ini includes f2.ini, that includes f3.ini and so on to f12.ini,
  // which includes nothing. Each file sets Volume to its own number before its include, so the
  // final value tells how far the reader got.
  for (int i = 2; i <= 12; i++) {
    std::string body = "[Sound]\nVolume = " + std::to_string(i) + "\n";
    if (i < 12) body += "!include f" + std::to_string(i + 1) + ".ini\n";
    write_file("f" + std::to_string(i) + ".ini", body);
  }
  std::string err = parse("!include f2.ini\n");
  // Counted from config.ini at depth 0, f2.ini is at depth 1 and f11.ini at depth 10, the last one
  // allowed. f12.ini would be at 11 and is refused, which leaves Volume at 11.
  EXPECT_EQ(err, "Warning: Unable to read f12.ini: includes nest at most 10 deep\n");
  EXPECT_EQ(g_config.Volume, 11);
}

TEST_F(ConfigTest, IncludesOfAFileAlreadyReadAreRefused) {
  // A file that includes itself five times is read once and each include
  // refused, instead of fanning out ten levels deep.
  std::string err = parse(
      "[Sound]\nVolume = 40\n!include config.ini\n!include config.ini\n!include config.ini\n"
      "!include config.ini\n!include config.ini\n");
  // The refusal is printed for each include line, and reading goes on after it, so five includes
  // give five messages.
  std::string once = "Warning: Unable to read config.ini: the includes make a loop: it is being read already\n";
  EXPECT_EQ(err, once + once + once + once + once);
  EXPECT_EQ(g_config.Volume, 40);

  // A circle through another file, and the same file under another name.
  write_file("b.ini", "[Sound]\nAudioSamples = 512\n!include config.ini\n");
  // A link gives the same file a second name. Comparing names would let it through, so the reader
  // has to recognise the file itself.
  ASSERT_EQ(symlink("config.ini", "alias.ini"), 0);
  // Two different refusals are expected. config.ini is still being read when b.ini and alias.ini
  // lead back to it, which is a loop; b.ini has been finished by the time of its second include,
  // so it is merely a repeat.
  err = parse("!include b.ini\n!include alias.ini\n!include b.ini\n");
  EXPECT_EQ(err,
            "Warning: Unable to read config.ini: the includes make a loop: it is being read already\n"
            "Warning: Unable to read alias.ini: the includes make a loop: it is being read already\n"
            "Warning: Unable to read b.ini: it was read already\n");
  EXPECT_EQ(g_config.AudioSamples, 512);
}

TEST_F(ConfigTest, FifosAreRefusedWithoutWaiting) {
  // Opening a FIFO for reading normally waits until something opens it for writing. Nothing does
  // so here, so a reader that opened it in the ordinary way would hang this test instead of
  // failing it.
  ASSERT_EQ(mkfifo("pipe.ini", 0666), 0);
  EXPECT_EQ(parse("!include pipe.ini\n"), "Warning: Unable to read pipe.ini: it is not a regular file\n");
  ::testing::internal::CaptureStderr();
  config_parse("pipe.ini");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Warning: Unable to read config file pipe.ini: it is not a regular file\n");
  EXPECT_EQ(g_config.Volume, 100);
}

// A generated or damaged file of many lines is read in time linear in its
// lines, and says at most a screenful about it.
TEST_F(ConfigTest, LargeFilesAreReadInLinearTime) {
  // [Rewind] is used because it passes over unknown keys silently, so the time is spent on lines
  // and not on messages. The names are all different, which makes the search for repeated keys
  // look as far as it ever has to.
  std::string text = "[Rewind]\n";
  for (int i = 0; i < 100000; i++) text += "Key" + std::to_string(i) + " = 1\n";
  // clock counts processor time of this process, so a busy machine disturbs the limit less than
  // wall time would.
  const clock_t start = clock();
  EXPECT_EQ(parse(text), "");
  const double seconds = double(clock() - start) / CLOCKS_PER_SEC;
  // Well under a second in a release build; a scan of the earlier keys for
  // every key took minutes.
  EXPECT_LT(seconds, 2.0) << "processor seconds for 100000 keys";

  std::string bad = "[Graphics]\n";
  for (int i = 0; i < 1000; i++) bad += "Bogus" + std::to_string(i) + " = 1\n";
  const std::string err = parse(bad);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 21) << err;
  EXPECT_NE(err.find("config.ini:21: "), std::string::npos);
  EXPECT_EQ(err.find("config.ini:22: "), std::string::npos);
  EXPECT_NE(err.find("\nconfig.ini: 980 more messages about this file not shown\n"), std::string::npos) << err;
}

// An include's messages are counted against the include, and the includer
// goes on with its own count afterwards: each file shows its first 20.
TEST_F(ConfigTest, EachIncludedFileHasItsOwnMessageCount) {
  // Returns count lines of unknown keys, numbered upwards from from. The calls below use ranges
  // that do not overlap, so no name repeats within a file and no notice about a key given twice is
  // added to the count.
  auto bogus = [](int from, int count) {
    std::string lines;
    for (int i = from; i < from + count; i++) lines += "Bogus" + std::to_string(i) + " = 1\n";
    return lines;
  };
  write_file("inc.ini", "[Sound]\n" + bogus(100, 25));
  const std::string err = parse("[Sound]\n" + bogus(0, 15) + "!include inc.ini\n" + bogus(15, 10));
  // The sum follows the order of printing: 15 from config.ini, 20 from inc.ini and its closing
  // line for 5 more, then 5 from config.ini, which reach its own 20, and its closing line for the
  // last 5. That is 42.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 15 + 20 + 1 + 5 + 1) << err;
  EXPECT_NE(err.find("inc.ini:21: "), std::string::npos) << err;
  EXPECT_EQ(err.find("inc.ini:22: "), std::string::npos) << err;
  EXPECT_NE(err.find("\ninc.ini: 5 more messages about this file not shown\n"), std::string::npos) << err;
  // The includer's lines 18 to 22 are its 16th to 20th messages.
  EXPECT_NE(err.find("config.ini:22: "), std::string::npos) << err;
  EXPECT_EQ(err.find("config.ini:23: "), std::string::npos) << err;
  EXPECT_NE(err.find("\nconfig.ini: 5 more messages about this file not shown\n"), std::string::npos) << err;
}

// A file no settings file can be is refused by its size, before any of it
// is read, and the writer leaves it alone too.
TEST_F(ConfigTest, FilesTooLargeForSettingsAreRefused) {
  const struct {
    u64 size;
    // Exactly kConfigMaxFileSize is still accepted, and one byte more is refused.
    bool refused;
  } cases[] = {{kConfigMaxFileSize, false}, {kConfigMaxFileSize + 1, true}, {u64(1) << 30, true}};
  for (const auto& c : cases) {
    write_file("big.ini", "[Sound]\nVolume = 40\n");
    // truncate fills the added part with NUL bytes. Volume is on a line of its own before them, so
    // the accepted file still sets it; the complaints about the NUL bytes are not checked here.
    ASSERT_EQ(truncate("big.ini", off_t(c.size)), 0);
    ::testing::internal::CaptureStderr();
    const clock_t start = clock();
    config_parse("big.ini");
    const double seconds = double(clock() - start) / CLOCKS_PER_SEC;
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.refused) {
      // The size in the message is the file's length on disk, not a count of bytes read.
      EXPECT_EQ(err, "Warning: Unable to read config file big.ini: it is " + std::to_string(c.size) +
                         " bytes, more than a settings file can be (at most 4194304)\n");
      // Supports the claim that the size alone decides: the time has to stay small for the 1 GiB
      // file too.
      EXPECT_LT(seconds, 0.5) << c.size;
      ::testing::internal::CaptureStderr();
      // The writer must refuse as well. The size checked afterwards shows that the file was
      // neither cut short nor replaced by a fresh one.
      WriteConfigFile("big.ini");
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Warning: unable to write config file big.ini\n");
      struct stat st;
      ASSERT_EQ(stat("big.ini", &st), 0);
      EXPECT_EQ(u64(st.st_size), c.size);
    } else {
      EXPECT_EQ(g_config.Volume, 40) << err;
    }
  }
}

// A file and its includes together are bounded too: each may be as large as
// a settings file can be, but the read stops taking them in once they would
// pass the total, and says which file and why.
TEST_F(ConfigTest, IncludesTogetherAreBounded) {
  // 3 MiB is below the 4194304 bytes allowed for one file, so a refusal can come only from the
  // total.
  const u64 each = 3u << 20;
  std::string comments;
  while (comments.size() + 1024 <= each) comments += "#" + std::string(1022, 'c') + "\n";
  // Cuts the 1024-byte comment lines to one byte less than the target, so that the newline added
  // next makes the text exactly 3145728 bytes and still ends its last line.
  comments.resize(each - 1, 'c');
  comments += "\n";
  std::string main = "[Sound]\n";
  for (int i = 1; i <= 6; i++) {
    // The two setting lines take 19 bytes, 8 for the section and 11 for Volume, and the comments
    // fill the rest. Each part is therefore 3145728 - 20 + 19 = 3145727 bytes.
    write_file("part" + std::to_string(i) + ".ini", "[Sound]\nVolume = " + std::to_string(i) + "\n" +
                                                      comments.substr(0, each - 20));
    main += "!include part" + std::to_string(i) + ".ini\n";
  }
  const std::string err = parse(main);
  // Five parts come to 15728635 bytes, and config.ini adds little to that. A sixth would bring the
  // sum to about 18.9 million, past 16777216, so it is refused whole.
  EXPECT_EQ(err, "Warning: Unable to read part6.ini: with its " + std::to_string(each - 20 + 19) +
                     " bytes the settings files read at once would pass 16777216 bytes together\n");
  // The fifth part was the last one read. Settings taken in before the refusal stay.
  EXPECT_EQ(g_config.Volume, 5);
}

// Bytes that steer a terminal (clear it, retitle it) are shown escaped in
// every message that repeats a line's text.
TEST_F(ConfigTest, ControlBytesInMessagesAreEscaped) {
  // In the expected texts a doubled backslash is one printed backslash, so the message shows the
  // escape as visible characters. The two bytes c2 9b are one character, U+009B, a control that
  // terminals can treat like ESC and [, and it is shown by its code point. That literal is split
  // in two because a hex escape would otherwise take the digit 2 as part of itself.
  const struct {
    std::string ini, message;
  } cases[] = {
      {"[Sound]\nVolume = \x1b[2J\n", "config.ini:2: Can't parse Volume = \\x1b[2J; keeping 100\n"},
      {"[Sound]\nVol\x1b]0;owned\x07 = 1\n", "config.ini:2: Unknown key 'Vol\\x1b]0;owned\\x07' in [Sound]; the line is ignored\n"},
      {"[\x1b[2J]\n", "config.ini:1: Invalid .ini section [\\x1b[2J]; its lines are ignored\n"},
      {"[KeyMap]\nTurbo = \xc2\x9b" "2J\n",
       "config.ini:2: Unknown key: '\\u009b2J' in Turbo; keeping its default, Tab\n"},
      {"[KeyMap]\nTurbo = q\nReset = \x1bq\n", "config.ini:3: Unknown key: '\\x1bq' in Reset; keeping its default, Ctrl+R\n"},
      {"[GamepadMap]\nTurbo = \x1b[5m\n", "config.ini:2: Unknown gamepad button: '\\x1b[5m' in Turbo; it stays unbound\n"},
      {"[Graphics]\nWindowSize = -1x5\x1b[2J\n",
       "config.ini:2: Warning: WindowSize -1x5\\x1b[2J is not a window size; using Auto\n"},
      {"!include \x1b[2J.ini\n", "Warning: Unable to read \\x1b[2J.ini: No such file or directory\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.ini), c.message) << c.ini;
}

// Lines end at a newline, a carriage return and a newline, or a carriage
// return alone; a NUL byte is named and its line skipped instead of ending
// the file there.
TEST_F(ConfigTest, LineEndsAndNulBytes) {
  using namespace std::string_literals;
  const struct {
    std::string ini;
    int volume, samples;
    const char* message;
  } cases[] = {
      {"[Sound]\rVolume = 40\rAudioSamples = 512\r", 40, 512, ""},
      {"[Sound]\r\nVolume = 40\r\nAudioSamples = 512", 40, 512, ""},
      {"[Sound]\rVolume = 40\r\nAudioSamples = 512\nBogus\r", 40, 512, "config.ini:4: Expecting 'key=value'\n"},
      {"[Sound]\nVolume = 40\nAudio\0Samples = 512\nAudioSamples = 256\n"s, 40, 256,
       "config.ini:3: NUL byte in the line (a damaged file?); the line is ignored\n"},
      {"[Sound]\nVolume = 40\0\0\0\n\0\nAudioSamples = 512\n"s, 100, 512,
       "config.ini:2: NUL byte in the line (a damaged file?); the line is ignored\n"
       "config.ini:3: NUL byte in the line (a damaged file?); the line is ignored\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.ini), c.message) << c.ini;
    EXPECT_EQ(g_config.Volume, c.volume) << c.ini;
    EXPECT_EQ(g_config.AudioSamples, c.samples) << c.ini;
  }
}

TEST_F(ConfigTest, LeadingByteOrderMarkIsSkipped) {
  EXPECT_EQ(parse("\xEF\xBB\xBF[Sound]\nVolume = 40\n"), "");
  EXPECT_EQ(g_config.Volume, 40);
  // Only at the start: elsewhere the bytes are part of the text.
  EXPECT_EQ(parse("[Sound]\n\xEF\xBB\xBFVolume = 40\n"), "config.ini:2: Unknown key '\xEF\xBB\xBFVolume' in [Sound]; the line is ignored\n");
}

// Every setting and every binding a start begins with.
struct StartingSettings {
  Config config;
  std::vector<std::string> keys;  // the keys of each command
  std::vector<u16> pads;          // the command of each pad button, alone
};

// Takes a snapshot of the global state as it stands, so that two reads can be compared after the
// second has overwritten the first. Call it directly after the read it is meant to record.
StartingSettings starting_settings() {
  StartingSettings s = {g_config, {}, {}};
  // The kept_text pointer is not carried along in the copy, and it is not among the fields
  // compared below.
  s.config.kept_text = nullptr;
  // Starts at 1 because 0 means no command. keys[0] therefore belongs to command 1, which the
  // comparison makes up for when it prints i + 1.
  for (u16 command = 1; command < kConfigCommandCount; command++) {
    char names[256];
    config_key_binding_names(command, names, sizeof names);
    s.keys.push_back(names);
  }
  // A code is the player's number times kPadButtonCount plus the button, as pad() computes it, so
  // this runs through the buttons of eight players with nothing else held.
  for (u16 code = 0; code < 8 * kPadButtonCount; code++) s.pads.push_back(config_pad_binding_lookup(code, 0));
  return s;
}

// Compares two snapshots field by field, with how naming the situation in a failure.
void expect_same_start(const StartingSettings& a, const StartingSettings& b, const char* how) {
  const Config &x = a.config, &y = b.config;
// Macros, so that a failure prints the field's name through #field. Arrays go through SAME_BYTES,
// because == on two arrays would compare their addresses and not their contents.
#define SAME(field) EXPECT_EQ(x.field, y.field) << how << ": " #field
#define SAME_BYTES(field) EXPECT_EQ(memcmp(x.field, y.field, sizeof x.field), 0) << how << ": " #field
  // The list is kept by hand: a field added to Config is compared only once it is named here.
  // Shader is a pointer, so SAME compares the address and not the text.
  SAME(window_width); SAME(window_height); SAME(NewRenderer); SAME(IgnoreAspectRatio); SAME(DisplayAspect);
  SAME(Fullscreen); SAME(WindowScale); SAME(EnableAudio); SAME(LinearFiltering); SAME(OutputMethod);
  SAME(AudioFreq); SAME(AudioChannels); SAME(AudioSamples); SAME(Autosave); SAME(NoSpriteLimits);
  SAME(Widescreen); SAME(DisplayPerfInTitle); SAME(DisableFrameDelay); SAME(SkipLauncher);
  SAME(ExposeCoverageMod); SAME(CoverageCapture); SAME_BYTES(PlayerName); SAME_BYTES(RewindGesture);
  SAME_BYTES(LauncherGesture); SAME(FrameBlend); SAME(VSync); SAME(rewind_enabled); SAME(rewind_depth);
  SAME(rewind_interval); SAME(RunAhead); SAME_BYTES(Renderer); SAME(Volume); SAME(EnableSnes9xOracle);
  SAME(Shader); SAME_BYTES(EnableGamepad); SAME_BYTES(SourceP); SAME(GamepadDeadzone); SAME(dirty);
#undef SAME
#undef SAME_BYTES
  for (size_t i = 0; i < a.keys.size(); i++)
    EXPECT_EQ(a.keys[i], b.keys[i]) << how << ": keys of command " << i + 1;
  EXPECT_EQ(a.pads, b.pads) << how;
}

// A start without a configuration file (a --config path that is not
// there) begins with what the generated config.ini says, in both layouts;
// and the shared defaults are what the reader starts from.
TEST_F(ConfigTest, AMissingFileStartsAsTheGeneratedOne) {
  for (bool alternate : {false, true}) {
    // Set before both reads, because the layout changes the default keys as well as the generated
    // text. After the loop it stays true, so the second half of the test runs in the alternate
    // layout.
    g_config_reader.alternate_layout = alternate;
    const char* how = alternate ? "alternate layout" : "standard layout";
    ::testing::internal::CaptureStderr();
    config_parse("nowhere.ini");
    ::testing::internal::GetCapturedStderr();
    // Taken before the parse below, which overwrites g_config and the bindings.
    const StartingSettings missing = starting_settings();
    EXPECT_EQ(parse(config_default_text()), "") << how;
    expect_same_start(missing, starting_settings(), how);
  }
  // Each way a file is missing starts with the generated file's values.
  const struct {
    const char* name;
    // Puts the obstacle in place: nothing at all, a folder, or a file one byte over the size
    // limit. Each has its own name, so nothing needs clearing away between rows.
    void (*make)();
  } missing_ways[] = {
      {"nowhere.ini", [] {}},
      {"folder.ini", [] { mkdir("folder.ini", 0777); }},
      {"big.ini", [] {
         write_file("big.ini", "");
         (void)!truncate("big.ini", off_t(kConfigMaxFileSize + 1));
       }},
  };
  for (const auto& way : missing_ways) {
    way.make();
    ::testing::internal::CaptureStderr();
    config_parse(way.name);
    ::testing::internal::GetCapturedStderr();
    // These are values on which the generated file and the reader's own defaults differ, here 3
    // against 0, so they show which of the two sets was used.
    EXPECT_EQ(g_config.WindowScale, 3) << way.name;
    EXPECT_EQ(g_config.NewRenderer, 1) << way.name;
    EXPECT_EQ(g_config.NoSpriteLimits, 1) << way.name;
    EXPECT_EQ(g_config.AudioFreq, 32000) << way.name;
    EXPECT_EQ(key(SDLK_UP, SDL_KMOD_CTRL), kCmdWindowBigger) << way.name;
    // The launcher's re-read of the keys binds the same.
    config_load_keymap(way.name);
    // The re-read has to fall back to the generated keys by itself. With the reader's own defaults
    // Ctrl+Up would be bound to nothing.
    EXPECT_EQ(key(SDLK_UP, SDL_KMOD_CTRL), kCmdWindowBigger) << way.name;
  }
  // The shared defaults must still be the reader's own after all these reads, so falling back to
  // the generated text may not write into them.
  EXPECT_EQ(config_defaults().WindowScale, 0);
  EXPECT_EQ(config_defaults().AudioFreq, 32040);
}

TEST_F(ConfigTest, UnreadableFileKeepsDefaults) {
  ::testing::internal::CaptureStderr();
  config_parse("nowhere.ini");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Warning: Unable to read config file nowhere.ini: No such file or directory\n");
  // Volume and F1 are the same in both sets of defaults, so this test checks the message and that
  // a failed read leaves the program usable.
  EXPECT_EQ(g_config.Volume, 100);
  EXPECT_EQ(key(SDLK_F1), kCmdLoad);
}

TEST_F(ConfigTest, DefaultKeyBindings) {
  parse("");
  EXPECT_EQ(key(SDLK_F1), kCmdLoad);
  // A setting that takes a list uses consecutive command numbers, one for each field. F1 is the
  // first Load slot, kCmdLoad, and F10 the tenth, kCmdLoad + 9.
  EXPECT_EQ(key(SDLK_F10), kCmdLoad + 9);
  // Lookups pass the left or right modifier that SDL reports, and either side has to match a
  // binding written simply as Shift, Alt or Ctrl.
  EXPECT_EQ(key(SDLK_F1, SDL_KMOD_LSHIFT), kCmdSave);
  EXPECT_EQ(key(SDLK_RETURN, SDL_KMOD_RALT), kCmdFullscreen);
  EXPECT_EQ(key(SDLK_RETURN), kCmdControlsP1 + 5);
  EXPECT_EQ(key(SDLK_R, SDL_KMOD_LCTRL), kCmdReset);
  EXPECT_EQ(key(SDLK_P), kCmdPauseDimmed);
  EXPECT_EQ(key(SDLK_P, SDL_KMOD_SHIFT), kCmdPause);
  EXPECT_EQ(key(SDLK_KP_PLUS), kCmdVolumeUp);
  EXPECT_EQ(key(SDLK_F11), kCmdSaveStateMenu);
  EXPECT_EQ(key(SDLK_F12), kCmdRewind);
  EXPECT_EQ(key(SDLK_W, SDL_KMOD_ALT), kCmdToggleWidescreen);
  EXPECT_EQ(key(SDLK_L, SDL_KMOD_CTRL), 0);  // no in-game launcher
  EXPECT_EQ(key(SDLK_Q), 0);
  // A modifier key does not count its own modifier.
  EXPECT_EQ(key(SDLK_RSHIFT, SDL_KMOD_RSHIFT), kCmdControlsP1 + 4);
  // Keycodes outside the table's bits never match.
  EXPECT_EQ(key(SDLK_F1 | 0x1000), 0);
}

TEST_F(ConfigTest, KeyListsAndConflicts) {
  // The rows show who gets a contested key. Two lines that both ask for q leave it with the first
  // and print a message, but a key that is both a Load slot and SaveStateMenu goes to the menu in
  // either order, silently. Defaults come last and give way without a word. Within a list an empty
  // field keeps its place: in Load = F1,,F3 the F3 is the third slot, kCmdLoad + 2, and the second
  // has no key. A list that stops early leaves the rest unbound, so Controls = Up, Down binds
  // nothing to Left.
  struct Case {
    const char* keymap;
    SDL_Keycode k;
    u16 mods;
    u16 command;
    const char* message;
  } cases[] = {
      {"Pause = p", SDLK_P, 0, kCmdPause, ""},  // PauseDimmed's default p is refused silently
      {"Load = F1\nSaveStateMenu = F1", SDLK_F1, 0, kCmdSaveStateMenu, ""},
      {"SaveStateMenu = F1\nLoad = F1", SDLK_F1, 0, kCmdSaveStateMenu, ""},
      {"Rewind = Shift+F2", SDLK_F2, SDL_KMOD_SHIFT, kCmdRewind, ""},
      {"Load = F1,,F3", SDLK_F3, 0, kCmdLoad + 2, ""},
      {"Load = F1,,F3", SDLK_F2, 0, 0, ""},
      {"Load = None, (unbound), F5", SDLK_F5, 0, kCmdLoad + 2, ""},
      {"Turbo = q, w", SDLK_W, 0, kCmdTurbo, ""},
      {"turbo = ctrl+SHIFT+q", SDLK_Q, SDL_KMOD_CTRL | SDL_KMOD_SHIFT, kCmdTurbo, ""},
      {"Reset = q\nTurbo = q", SDLK_Q, 0, kCmdReset, "config.ini:3: Duplicate key: 'q'\n"},
      {"Null = Tab", SDLK_TAB, 0, 0, ""},  // holds Tab against Turbo's default
      {"Controls = Up, Down", SDLK_LEFT, 0, 0, ""},
      {"Controls = Up, Down", SDLK_DOWN, 0, kCmdControlsP1 + 1, ""},
      {"ControlsP3 = i", SDLK_I, 0, kCmdControlsP3, ""},
      {"ToggleRunAhead = F9", SDLK_F9, 0, kCmdToggleRunAhead, ""},  // defaults never complain
      {"Bogus = F9", SDLK_F9, 0, kCmdLoad + 8, "config.ini:2: Unknown key 'Bogus' in [KeyMap]; the line is ignored\n"},
  };
  for (const Case& c : cases) {
    std::string err = parse(std::string("[KeyMap]\n") + c.keymap + "\n");
    EXPECT_EQ(key(c.k, c.mods), c.command) << c.keymap;
    EXPECT_EQ(err, c.message) << c.keymap;
  }
}

// A value that does not parse is named with its file, line and key, and the
// key keeps what it had (its default, or an earlier line's value) instead of
// becoming 0 or unbound.
TEST_F(ConfigTest, TyposKeepTheDefault) {
  // The kept value is printed the way the file would say it: OutputMethod is stored as 2 but
  // reported as OpenGL. Volume = - has a sign and no digits, so it is no number, whereas 100%
  // starts with one and is accepted.
  const LineCase cases[] = {
      {"[Sound]\nVolume = loud\n", volume, 100, "config.ini:2: Can't parse Volume = loud; keeping 100\n"},
      {"[Sound]\nVolume = 100%\n", volume, 100, ""},  // the number counts, the rest is ignored
      {"[Sound]\nVolume = -\n", volume, 100, "config.ini:2: Can't parse Volume = -; keeping 100\n"},
      {"[Graphics]\nFullscreen = yes\n", fullscreen, 0, "config.ini:2: Can't parse Fullscreen = yes; keeping 0\n"},
      {"[Graphics]\nOutputMethod = OpenGL\nOutputMethod = Vulkan\n", output_method, 2,
       "config.ini:3: OutputMethod given again in [Graphics] (first on line 2); this later line's value is used\n"
       "config.ini:3: Can't parse OutputMethod = Vulkan; keeping OpenGL\n"},
      {"[General]\nAutosave = yes\n", autosave, 0, "config.ini:2: Can't parse Autosave = yes; keeping 0\n"},
      {"[Video]\nRunAhead = lots\n", run_ahead, 0, "config.ini:2: Can't parse RunAhead = lots; keeping 0\n"},
      {"[GamepadMap]\nGamepadDeadzone = half\n", deadzone, 3277,
       "config.ini:2: Can't parse GamepadDeadzone = half; keeping 3277\n"},
      {"[Rewind]\nDepth = deep\n", rewind_depth, 60, "config.ini:2: Can't parse Depth = deep; keeping 60\n"},
      {"[Controller]\nSourceP2 = pad\n", source_p2, 0, "config.ini:2: Can't parse SourceP2 = pad; keeping 0\n"},
  };
  expect_lines(cases);
  // config.local.ini is named as the file it is.
  write_file("config.local.ini", "[Sound]\nVolume = quiet\n");
  // What is kept is the value at that moment, 40 from config.ini, and not the default of 100.
  EXPECT_EQ(parse("[Sound]\nVolume = 40\n"), "config.local.ini:2: Can't parse Volume = quiet; keeping 40\n");
  EXPECT_EQ(g_config.Volume, 40);
  remove("config.local.ini");
}

// A key field that names no key keeps the command's default key.
TEST_F(ConfigTest, KeyTyposKeepTheDefaultKey) {
  // In a list a refused field falls back to the default for its own place. In Load = F1, Banana,
  // F3 the second slot keeps F2, while the fourth, which the line does not mention, gets no key,
  // so F4 gives 0. Screenshot has no default to keep, so it stays unbound. Repeated key lines add
  // up, unlike value settings, where the later line replaces the earlier.
  struct Case {
    const char* keymap;
    SDL_Keycode k;
    u16 mods;
    u16 command;
    const char* message;
  } cases[] = {
      {"DisplayPerf = Ctrl+Banana", SDLK_F, 0, kCmdDisplayPerf,
       "config.ini:2: Unknown key: 'Ctrl+Banana' in DisplayPerf; keeping its default, F\n"},
      {"Turbo = NoSuchKey", SDLK_TAB, 0, kCmdTurbo,
       "config.ini:2: Unknown key: 'NoSuchKey' in Turbo; keeping its default, Tab\n"},
      {"Reset = Banana", SDLK_R, SDL_KMOD_CTRL, kCmdReset,
       "config.ini:2: Unknown key: 'Banana' in Reset; keeping its default, Ctrl+R\n"},
      {"Load = F1, Banana, F3", SDLK_F2, 0, kCmdLoad + 1,
       "config.ini:2: Unknown key: 'Banana' in Load; keeping its default, F2\n"},
      {"Load = F1, Banana, F3", SDLK_F4, 0, 0, "config.ini:2: Unknown key: 'Banana' in Load; keeping its default, F2\n"},
      {"Screenshot = Banana", SDLK_F9, 0, kCmdLoad + 8,
       "config.ini:2: Unknown key: 'Banana' in Screenshot; it stays unbound\n"},
      {"Turbo = q\nTurbo = e", SDLK_Q, 0, kCmdTurbo,
       "config.ini:3: Turbo given again in [KeyMap] (first on line 2); the keys of both lines are bound\n"},
      {"Turbo = q\nTurbo = e", SDLK_E, 0, kCmdTurbo,
       "config.ini:3: Turbo given again in [KeyMap] (first on line 2); the keys of both lines are bound\n"},
  };
  for (const Case& c : cases) {
    std::string err = parse(std::string("[KeyMap]\n") + c.keymap + "\n");
    EXPECT_EQ(key(c.k, c.mods), c.command) << c.keymap;
    EXPECT_EQ(err, c.message) << c.keymap;
  }
  // The launcher's re-read binds the same keys and says nothing again.
  write_file("config.ini", "[KeyMap]\nDisplayPerf = Banana\nTurbo = q\nTurbo = e\n");
  ::testing::internal::CaptureStderr();
  config_load_keymap(nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // Shows that the re-read applies the same fallback: DisplayPerf = Banana still ends at F
  // although nothing is printed.
  EXPECT_EQ(key(SDLK_F), kCmdDisplayPerf);
}

// A key given twice in one section of a file is named with both lines.
TEST_F(ConfigTest, KeysGivenTwiceAreReported) {
  // Repeats are tracked by section and without regard to case, even when another section comes in
  // between. [Emulation] and [Video] count as one section, which is why the message for the third
  // row says [Video]; [Graphics] and [Video] are two, though both set the same field.
  const LineCase cases[] = {
      {"[General]\nSkipLauncher = 0\nSkipLauncher = 1\n", skip_launcher, 1,
       "config.ini:3: SkipLauncher given again in [General] (first on line 2); this later line's value is used\n"},
      {"[General]\nskiplauncher = 1\n[Sound]\n[General]\nSkipLauncher = 0\n", skip_launcher, 0,
       "config.ini:5: SkipLauncher given again in [General] (first on line 2); this later line's value is used\n"},
      {"[Video]\nFrameBlend = 1\n[Emulation]\nFrameBlend = 0\n", frame_blend, 0,
       "config.ini:4: FrameBlend given again in [Video] (first on line 2); this later line's value is used\n"},
      // Another section, or another file, may set the same setting.
      {"[Graphics]\nFrameBlend = 1\n[Video]\nFrameBlend = 0\n", frame_blend, 0, ""},
      {"[Controller.Pad1]\nA = 1\nA = 2\n", frame_blend, 0, ""},
  };
  expect_lines(cases);
  write_file("more.ini", "[General]\nSkipLauncher = 1\n");
  write_file("config.local.ini", "[General]\nSkipLauncher = 0\n");
  // The value goes from 0 in config.ini to 1 in the include and back to 0 in the local file. Each
  // file keeps its own record of keys, so none of this counts as a repeat.
  EXPECT_EQ(parse("[General]\nSkipLauncher = 0\n!include more.ini\n"), "");
  EXPECT_EQ(g_config.SkipLauncher, 0);
  remove("config.local.ini");
}

TEST_F(ConfigTest, OldVolumeKeysMoveToTheKeypad) {
  parse("[KeyMap]\nVolumeUp = Shift+=\nVolumeDown = Shift+-\n");
  // The flag tells that the old pair, Shift+= and Shift+-, was found and replaced. The replaced
  // keys are free afterwards, so Shift+= gives 0.
  EXPECT_TRUE(config_volume_keys_migrated());
  EXPECT_EQ(key(SDLK_KP_PLUS), kCmdVolumeUp);
  EXPECT_EQ(key(SDLK_KP_MINUS), kCmdVolumeDown);
  EXPECT_EQ(key(SDLK_EQUALS, SDL_KMOD_SHIFT), 0);
  parse("[KeyMap]\nVolumeUp = Keypad +\n");
  // The flag belongs to the latest read: it was true above and has to be cleared by a file that
  // already uses the keypad.
  EXPECT_FALSE(config_volume_keys_migrated());
}

TEST_F(ConfigTest, AlternateLayout) {
  // Called before parse, since the default keys are chosen while reading.
  config_use_alternate_layout();
  parse("");
  EXPECT_EQ(key(SDLK_F7), kCmdSaveStateMenu);
  EXPECT_EQ(key(SDLK_F8), kCmdRewind);
  // The menu and rewind take F7 and F8 in this layout, so the seventh and eighth Load slots,
  // kCmdLoad + 6 and + 7, move to F11 and F12.
  EXPECT_EQ(key(SDLK_F11), kCmdLoad + 6);
  EXPECT_EQ(key(SDLK_F12), kCmdLoad + 7);
  // An old file's F7/F8 for the 7th and 8th load slots move with it.
  parse("[KeyMap]\nLoad = F1,F2,F3,F4,F5,F6,F7,F8\n");
  EXPECT_EQ(key(SDLK_F11), kCmdLoad + 6);
  EXPECT_EQ(key(SDLK_F12), kCmdLoad + 7);
  EXPECT_EQ(key(SDLK_F7), kCmdSaveStateMenu);
  // The generated text has to follow the layout too. If it still listed the standard keys, writing
  // it out and reading it back would undo the choice.
  std::string text = config_default_text();
  EXPECT_NE(text.find("SaveStateMenu = F7\nRewind = F8\nLoad = F1,F2,F3,F4,F5,F6,F11,F12,F9,F10\nSave = "),
            std::string::npos);
  EXPECT_EQ(text.find("Rewind = F12"), std::string::npos);
}

TEST_F(ConfigTest, OpenLauncherDefaultOnlyWhenOffered) {
  // Called before parse, which adds the defaults. Without the call Ctrl+L is bound to nothing, as
  // DefaultKeyBindings checks.
  config_bind_open_launcher();
  parse("");
  EXPECT_EQ(key(SDLK_L, SDL_KMOD_CTRL), kCmdOpenLauncher);
}

TEST_F(ConfigTest, DefaultTextReadsWithoutComplaint) {
  // The generated file is read by the same strict reader as a user's, so a setting renamed in one
  // place and not in the other would show here as a message.
  std::string err = parse(config_default_text());
  EXPECT_EQ(err, "");
  EXPECT_EQ(g_config.WindowScale, 3);
  EXPECT_EQ(g_config.NewRenderer, 1);
  EXPECT_EQ(g_config.AudioFreq, 32000);
  EXPECT_EQ(key(SDLK_UP, SDL_KMOD_CTRL), kCmdWindowBigger);
  // A bare button is a valid code for the first player, because that player's number is 0 and adds
  // nothing.
  EXPECT_EQ(config_pad_binding_lookup(kPadB, 0), kCmdControlsP1 + 6);
  // Replaces the generated text for the rest of the process until it is reset; SetUp does that by
  // putting default_text back to null.
  config_set_default_text("[General]\n");
  EXPECT_STREQ(config_default_text(), "[General]\n");
}

// Builds the code the pad table uses, player times kPadButtonCount plus button, with players
// counted from 0. held has one bit for each button that is down, 1 << button.
u16 pad(int player, u8 button, i32 held = 0) {
  return config_pad_binding_lookup((u16)(player * kPadButtonCount + button), held);
}

TEST_F(ConfigTest, DefaultPadBindings) {
  parse("");
  EXPECT_EQ(pad(0, kPadDpadUp), kCmdControlsP1);
  EXPECT_EQ(pad(0, kPadBack), kCmdControlsP1 + 4);
  EXPECT_EQ(pad(0, kPadB), kCmdControlsP1 + 6);  // the SNES A sits where the pad's B is
  EXPECT_EQ(pad(0, kPadA), kCmdControlsP1 + 7);
  EXPECT_EQ(pad(0, kPadR1), kCmdControlsP1 + 11);
  EXPECT_EQ(pad(1, kPadDpadUp), kCmdControlsP2);
  EXPECT_EQ(pad(2, kPadDpadUp), 0);  // only the player count gets defaults
  // Takes effect at the next read, so parse has to follow. Until then the third and fourth pads
  // have no bindings.
  config_set_player_count(4);
  parse("");
  // Each player has 12 consecutive commands. The fourth player's follow the third's, so the Y
  // button, at place 8, is kCmdControlsP3 + 12 + 8.
  EXPECT_EQ(pad(3, kPadY), kCmdControlsP3 + 12 + 8);
}

TEST_F(ConfigTest, PadRowsAndModifierChains) {
  // Names match without regard to case, spaces around + are allowed, and lb is accepted as another
  // name for L1. In a chain the last name is the button and the ones before it must be held.
  std::string err = parse(
      "[GamepadMap]\nControls = DpadUp, dpaddown, Bogus, DpadRight\n"
      "Fullscreen = Back+Start, A\nReset = Back + Guide+Start\nPause = lb\n"
      "Turbo = Back+Starts\n");
  EXPECT_EQ(err,
            "config.ini:2: Unknown gamepad button: 'Bogus' in Controls; keeping its default, DpadLeft\n"
            "config.ini:6: Unknown gamepad button: 'Back+Starts' in Turbo; it stays unbound\n");
  EXPECT_EQ(pad(0, kPadDpadDown), kCmdControlsP1 + 1);
  EXPECT_EQ(pad(0, kPadDpadLeft), kCmdControlsP1 + 2);   // the refused field keeps its default
  EXPECT_EQ(pad(0, kPadDpadRight), kCmdControlsP1 + 3);  // and its place
  EXPECT_EQ(pad(0, kPadA), 0);                           // Controls given: no defaults; one field per command
  EXPECT_EQ(pad(0, kPadL1), kCmdPause);
  i32 back = 1 << kPadBack, guide = 1 << kPadGuide;
  // Back held with Start also fits Fullscreen, so the longer chain has to win. The bit of Start
  // itself is set, as it would be while the button is down, and must not disturb the match.
  EXPECT_EQ(pad(0, kPadStart, back | guide | (1 << kPadStart)), kCmdReset);
  EXPECT_EQ(pad(0, kPadStart, back), kCmdFullscreen);
  // With nothing held neither chain fits, and the Controls line given above stops before Start, so
  // there is no plain binding to fall back on.
  EXPECT_EQ(pad(0, kPadStart, 0), 0);
  EXPECT_EQ(pad(1, kPadDpadUp), kCmdControlsP2);  // player 2 still gets defaults
}

TEST_F(ConfigTest, LauncherReReadsOnlyItsSection) {
  // The first read takes in all sections. The file is then changed behind the reader's back, and
  // the two calls below may pick up only the keys and the pads.
  parse("[Sound]\nVolume = 50\n[KeyMap]\nTurbo = q\n[GamepadMap]\nEnableGamepad1 = false\nPause = Back+A\n");
  write_file("config.ini",
             "[Sound]\nVolume = 10\n[KeyMap]\nTurbo = e\n[Bogus]\n[GamepadMap]\nEnableGamepad1 = true\n"
             "EnableGamepad3 = true\nPause = Back+X\n");
  ::testing::internal::CaptureStderr();
  config_load_keymap(nullptr);
  config_load_gamepad_map(nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(g_config.Volume, 50);
  EXPECT_EQ(key(SDLK_E), kCmdTurbo);
  // The old bindings are cleared before the re-read; otherwise q would still be bound beside e. F1
  // below shows that the defaults are added again.
  EXPECT_EQ(key(SDLK_Q), 0);
  EXPECT_EQ(key(SDLK_F1), kCmdLoad);
  EXPECT_EQ(g_config.EnableGamepad[0], 0);  // kept from the first read
  // A pad setting that the first read did not find is taken from the re-read, unlike
  // EnableGamepad1, which was given as false and keeps that.
  EXPECT_EQ(g_config.EnableGamepad[2], 1);
  i32 back = 1 << kPadBack;
  EXPECT_EQ(pad(0, kPadX, back), kCmdPause);
  // Pause has moved to Back+X, so Back with A fits no chain any more and falls through to A's
  // plain binding, even though Back is held.
  EXPECT_EQ(pad(0, kPadA, back), kCmdControlsP1 + 7);
}

TEST_F(ConfigTest, HandleKeyTakesSectionNames) {
  parse("");
  EXPECT_TRUE(config_handle_key("Sound", "volume", "12"));
  EXPECT_EQ(g_config.Volume, 12);
  // True says that the section is known, not that the key is: Ignored is no setting, yet the call
  // succeeds. The section name may come with or without its brackets and in any case.
  EXPECT_TRUE(config_handle_key("[emulation]", "Ignored", "x"));
  EXPECT_FALSE(config_handle_key("Nope", "Volume", "1"));
  // 9 is no vsync mode, so finding it unchanged proves that a refused value writes nothing to the
  // output.
  u8 v = 9;
  EXPECT_FALSE(config_parse_vsync("3", &v));
  EXPECT_EQ(v, 9);
}

TEST_F(ConfigTest, KeyTableLimitIsFatal) {
  // With this style googletest starts the test program afresh for the child process instead of
  // only forking, which is the dependable way when threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The loop adds 20000 different key codes, more than the table holds, and the program is
  // expected to stop with code 1 before it ends. If the limit were missing, the exit(0) after the
  // loop would give the wrong code and fail the test. The dummy video driver keeps SDL from
  // needing a display in the child.
  EXPECT_EXIT(
      {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        config_clear_key_bindings();
        for (u32 i = 1; i <= 20000; i++) config_add_key_binding((u16)i, kCmdTurbo);
        exit(0);
      },
      ::testing::ExitedWithCode(1), "Error: Too many keys\n");
  // The same button without modifiers is added 2000 times, so repeated pad bindings count against
  // the limit too.
  EXPECT_EXIT(
      {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        config_clear_pad_bindings();
        for (u32 i = 0; i < 2000; i++) config_add_pad_binding(0, 0, kCmdTurbo);
        exit(0);
      },
      ::testing::ExitedWithCode(1), "Error: Too many joypad keys\n");
}

}  // namespace
