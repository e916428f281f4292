// The launcher window and the bridge that hands it the host's settings.
#include "host/launcher_window.h"

#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/cmdline.h"
#include "host/config.h"
#include "host/config_internal.h"
#include "host/desktop_main.h"
#include "host/imgui/item_hooks.h"
#include "host/input.h"
#include "host/launcher_bridge.h"
#include "host/launcher_config.h"
#include "host/rom_select.h"
#include "host/title_glue.h"
#include "runtime/digest.h"
#include "runtime/rom_identify.h"
#include "services/host_log.h"
#include "support/child_process.h"
#include "support/file_helpers.h"
#include "support/rom_builder.h"
#include "support/sdl_env.h"
#include "support/work_dir.h"

namespace {

// The lines of a configuration text without those of the keys the launcher
// owns ([Graphics] picture keys, [Sound] Volume, and OutputMethod).
std::vector<std::string> lines_but_launcher_keys(const std::string& text) {
  static const char* const graphics[] = {"DisplayAspect", "Widescreen", "IgnoreAspectRatio", "Fullscreen",
                                         "WindowScale",   "LinearFiltering", "Shader", "VSync", "OutputMethod"};
  std::vector<std::string> out;
  std::string section;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    if (!line.empty() && line[0] == '[') section = line;
    std::string key = line.substr(0, line.find(" = "));
    bool owned = line.find(" = ") != std::string::npos &&
                 ((section == "[Graphics]" && std::find(std::begin(graphics), std::end(graphics), key) != std::end(graphics)) ||
                  (section == "[Sound]" && key == "Volume"));
    if (!owned && !line.empty()) out.push_back(line);
  }
  return out;
}

std::string rom_cfg_file() {
  char path[1024];
  if (!exe_relative_path("rom.cfg", path, sizeof path)) return "rom.cfg";
  return path;
}

std::string full_path(const std::string& p) {
  char* r = realpath(p.c_str(), nullptr);
  std::string s = r ? r : p;
  free(r);
  return s;
}

// ---- Reading config.ini and the preset cards -----------------------------------------

class LauncherLines : public InTempWorkDir {};

TEST_F(LauncherLines, ConfigLinesSetTheChoices) {
  struct Case {
    const char* text;
    int LauncherChoices::*field;
    int expected;
  };
  const Case cases[] = {
      {"DisplayAspect = 4:3\n", &LauncherChoices::display_aspect, 0},
      {"DisplayAspect = 16:9\n", &LauncherChoices::display_aspect, 1},
      {"DisplayAspect = 16:10\n", &LauncherChoices::display_aspect, 2},
      {"DisplayAspect = 1:1\n", &LauncherChoices::display_aspect, 3},
      {"DisplayAspect = SteamDeck\n", &LauncherChoices::display_aspect, 2},
      {"DisplayAspect = Stretch\n", &LauncherChoices::display_aspect, 3},
      {"DisplayAspect = 1\n", &LauncherChoices::display_aspect, 1},
      {"DisplayAspect = Wide\n", &LauncherChoices::display_aspect, 0},
      {"[Graphics]\nLinearFiltering = 1\nShader = assets/shaders/crt-soft.glslp\n", &LauncherChoices::filter, 2},
      {"[Graphics]\nShader = assets/shaders/crt-soft.glslp\nLinearFiltering = 1\n", &LauncherChoices::filter, 1},
      {"WindowScale = 0\n", &LauncherChoices::window_scale, 0},
      {"[KeyMap]\nFullscreen = Alt+Return\n", &LauncherChoices::fullscreen, 7},
      {"[Graphics]\nFullscreen = 0\n[KeyMap]\nFullscreen = Alt+Return\n", &LauncherChoices::fullscreen, 0},
      {"Volume = 10\n[Other]\nVolume = 20\n", &LauncherChoices::volume, 20},
      {"VSync = adaptive\n", &LauncherChoices::vsync, 7},
      {"Widescreen = 0\n", &LauncherChoices::widescreen, 0},
  };
  for (const Case& c : cases) {
    write_file("config.ini", c.text);
    LauncherChoices got = {7, 7, 7, 7, 7, 7, 7};
    launcher_read_config("config.ini", &got);
    EXPECT_EQ(got.*c.field, c.expected) << c.text;
  }
  LauncherChoices untouched = {1, 2, 3, 1, 1, 1, 50};
  launcher_read_config("missing.ini", &untouched);
  EXPECT_EQ(untouched.volume, 50);
}

// The Controls page and the hint name the keys the game answers to: the
// buttons of keybinds.ini and the commands of [KeyMap], defaults included.
TEST_F(LauncherLines, ControlsShowTheRealKeys) {
  struct Case {
    const char* name;
    const char* keybinds;  // null: no file
    const char* keymap;
    const char* moves, *ab, *fullscreen, *states, *hint_key;
  };
  const Case cases[] = {
      {"defaults", nullptr, "", "Up / Down / Left / Right", "X / Z", "Alt+Return",
       "Guardar: Shift+F1-F10; Cargar: F1-F10; Men\xc3\xba: F11", "Alt+Return"},
      // F7 and F9 go to the menu and full screen: slots 7 and 9 load with no key.
      {"the player's own", "[player1]\nup = W\ndown = S\nleft = A\nright = D\na = K\n",
       "Fullscreen = Ctrl+f, F9\nSaveStateMenu = F7\nSave = Ctrl+1, Ctrl+2\n", "W / S / A / D", "K / Z",
       "Ctrl+F / F9", "Guardar: Ctrl+1, Ctrl+2; Cargar: F1-F6, F8, F10; Men\xc3\xba: F7", "Ctrl+F / F9"},
      {"the other layout's loads", nullptr,
       "SaveStateMenu = F7\nRewind = F8\nLoad = F1,F2,F3,F4,F5,F6,F11,F12,F9,F10\nSave = None\n",
       "Up / Down / Left / Right", "X / Z", "Alt+Return", "Cargar: F1-F6, F11, F12, F9, F10; Men\xc3\xba: F7",
       "Alt+Return"},
      {"unbound", nullptr, "Fullscreen = None\nSaveStateMenu = None\nSave = None\nLoad = None\n",
       "Up / Down / Left / Right", "X / Z", "-", "-", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    remove("keybinds.ini");
    if (c.keybinds) write_file("keybinds.ini", c.keybinds);
    write_file("config.ini", std::string("[KeyMap]\n") + c.keymap);
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    config_parse("config.ini");
    LauncherControls got;
    launcher_describe_controls("keybinds.ini", &got);
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    EXPECT_STREQ(got.keyboard[0], c.moves);
    EXPECT_STREQ(got.keyboard[1], c.ab);
    EXPECT_STREQ(got.keyboard[5], c.fullscreen);
    EXPECT_STREQ(got.keyboard[6], c.states);
    const std::string hint = got.hint;
    EXPECT_EQ(hint.find("F11 para"), std::string::npos) << hint;
    if (c.hint_key) {
      EXPECT_NE(hint.find(std::string("pulsa ") + c.hint_key + " para alternar ventana"), std::string::npos) << hint;
    } else {
      EXPECT_EQ(hint.find("alternar ventana"), std::string::npos) << hint;
    }
  }
  remove("keybinds.ini");
}

// The Controls page's gamepad line with two virtual pads: it names the first
// connected, the other once the first is gone, and the keyboard without
// any.
TEST_F(LauncherLines, GamepadLineNamesTheFirstConnectedPad) {
  ASSERT_TRUE(sdl_reread_environment());
  SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
  ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
  const auto attach = [](const char* name) {
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = 6;
    desc.nbuttons = 15;
    desc.name = name;
    const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
    EXPECT_NE(id, 0u) << SDL_GetError();
    return id;
  };
  const std::string keyboard =
      "Teclado activo (Conecta cualquier mando Xbox, PlayStation o Switch por USB/Bluetooth).";
  char line[160];
  EXPECT_FALSE(launcher_gamepad_line(line, sizeof line));
  EXPECT_EQ(line, keyboard);
  const SDL_JoystickID first = attach("Pad Uno"), second = attach("Pad Dos");
  EXPECT_TRUE(launcher_gamepad_line(line, sizeof line));
  EXPECT_STREQ(line, "Mando detectado: Pad Uno");
  SDL_DetachVirtualJoystick(first);
  EXPECT_TRUE(launcher_gamepad_line(line, sizeof line));
  EXPECT_STREQ(line, "Mando detectado: Pad Dos");
  SDL_DetachVirtualJoystick(second);
  EXPECT_FALSE(launcher_gamepad_line(line, sizeof line));
  EXPECT_EQ(line, keyboard);
  SDL_Quit();
}

// "verificada" only for the dump the game info names.
TEST_F(LauncherLines, OnlyTheNamedDumpIsVerified) {
  const std::string rom(0x8000, '\x42');
  write_file("game.sfc", rom);
  u8 digest[32];
  sha256_digest(rom.data(), rom.size(), digest);
  u8 other[32] = {1};
  LmkGameInfo info = {};
  info.title = "Orvale";
  EXPECT_FALSE(launcher_rom_verified("game.sfc", &info)) << "identity checks off";
  EXPECT_FALSE(launcher_rom_verified("game.sfc", nullptr));
  info.identity_valid = 1;
  info.expected_sha256 = &other;
  info.expected_sha256_count = 1;
  // Another dump: the ROM line says which dump the game needs, by its label.
  char other_hex[65];
  digest_to_hex(other, 32, other_hex);
  LmkRomVariant wanted = {"Orvale (USA)", other_hex, nullptr, nullptr, 1, nullptr};
  info.rom_variants = &wanted;
  info.rom_variant_count = 1;
  char why[kRomMessageSize] = "stale";
  EXPECT_FALSE(launcher_rom_verified("game.sfc", &info, why, sizeof why)) << "another dump";
  EXPECT_NE(std::string(why).find("Orvale needs Orvale (USA) (SHA-256 " + std::string(other_hex) + ")"),
            std::string::npos)
      << why;
  info.expected_sha256 = &digest;
  EXPECT_TRUE(launcher_rom_verified("game.sfc", &info, why, sizeof why));
  EXPECT_STREQ(why, "");
  EXPECT_FALSE(launcher_rom_verified("missing.sfc", &info, why, sizeof why));
  EXPECT_STREQ(why, "") << "a missing file is not called a wrong dump";
}

TEST(LauncherCards, StartCardFromTheChoices) {
  struct Case {
    int scale, aspect, widescreen, card;
  };
  const Case cases[] = {
      {3, 1, 1, 0}, {5, 1, 1, 0}, {2, 1, 1, 3}, {3, 2, 1, 1}, {3, 3, 1, 3}, {3, 0, 1, 2}, {3, 1, 0, 2}, {3, 2, 0, 2},
  };
  for (const Case& c : cases) {
    LauncherChoices ch = {1, c.scale, c.aspect, c.widescreen, 1, 1, 100};
    EXPECT_EQ(launcher_preset_card(ch), c.card) << c.scale << " " << c.aspect << " " << c.widescreen;
  }
}

// ---- Finding a ROM ------------------------------------------------------------------

class LauncherFindRom : public InTempWorkDir {};

TEST_F(LauncherFindRom, NamesAndFolders) {
  ASSERT_EQ(mkdir("work", 0755), 0);
  ASSERT_EQ(mkdir("roms para recompilar", 0755), 0);
  write_file("here.sfc", "x");
  write_file("up.smc", "x");
  write_file("LOUD.SMC", "x");
  write_file("roms para recompilar/deep.sfc", "x");
  write_file("nodot.sfc", "x");
  ASSERT_EQ(chdir("work"), 0);
  std::string root = full_path("..");
  struct Case {
    const char* name;
    const char* found;  // relative to the temporary folder, null: not found
  };
  const Case cases[] = {
      {"../here.sfc", "here.sfc"},
      {"here.sfc", "here.sfc"},
      {"up.sfc", "up.smc"},
      {"LOUD.sfc", "LOUD.SMC"},
      {"deep.smc", "roms para recompilar/deep.sfc"},
      {"nodot", nullptr},
      {"missing.sfc", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    char out[1024] = "unchanged";
    bool ok = launcher_find_rom(c.name, out, sizeof out);
    EXPECT_EQ(ok, c.found != nullptr) << c.name;
    if (c.found) {
      EXPECT_EQ(std::string(out), root + "/" + c.found) << c.name;
    }
  }
  std::string long_name(1000, 'n');
  long_name += ".sfc";
  char out[64];
  EXPECT_FALSE(launcher_find_rom(long_name.c_str(), out, sizeof out));
  EXPECT_FALSE(launcher_find_rom(nullptr, out, sizeof out));
  // A short buffer gets the start of the path, terminated.
  char small[8];
  EXPECT_TRUE(launcher_find_rom("up.smc", small, sizeof small));
  EXPECT_EQ(strlen(small), 7u);
}

// ---- The settings bridge ------------------------------------------------------------

class LauncherBridge : public InTempWorkDir {
 protected:
  DesktopDescriptor d = g_title_descriptor;
  void SetUp() override {
    InTempWorkDir::SetUp();
    g_host_descriptor = &d;
    g_host_rom_catalog = nullptr;
    g_host_rom_catalog_count = 0;
    g_host_config_path = nullptr;
    g_config_reader.player_count = 2;
  }
  void TearDown() override {
    g_host_descriptor = nullptr;
    g_host_rom_catalog = nullptr;
    g_host_rom_catalog_count = 0;
    InTempWorkDir::TearDown();
  }
  void parse(const std::string& text) {
    write_file("config.ini", text);
    ::testing::internal::CaptureStderr();
    config_parse("config.ini");
    ::testing::internal::GetCapturedStderr();
  }
  LmkSettings s = {};
  LmkGameInfo info = {};
  void build() { launcher_settings_build(&s, &info, "config.ini", false); }
  void apply() { launcher_settings_apply(&s, "config.ini"); }
};

TEST_F(LauncherBridge, BuildAndApplyEdgeCases) {
  parse("[GamepadMap]\nGamepadDeadzone = 3277\nEnableGamepad2 = false\n[Graphics]\nVSync = 0\nWindowScale = 0\n");
  build();
  EXPECT_EQ(s.deadzone_percent[0], 10);
  EXPECT_EQ(s.deadzone_percent[7], 10);
  EXPECT_EQ(s.source[0], 2);  // EnableGamepad1 defaults to true
  EXPECT_EQ(s.source[1], 0);
  EXPECT_EQ(s.vsync, 2);
  EXPECT_EQ(s.window_scale, kWindowScaleAuto);  // automatic stays automatic, not the start's 2 written as 2
  s.deadzone_percent[0] = 10;
  s.audio_on = 0;
  s.aspect_choice = 3;  // "Pantalla Completa (Estirado)"
  s.gamepad_device[1] = 5;
  s.source[1] = 2;
  apply();
  EXPECT_EQ(g_config.GamepadDeadzone, 3277);
  EXPECT_EQ(g_config.VSync, 0);
  EXPECT_EQ(g_config.EnableAudio, 1);
  EXPECT_EQ(g_config.DisplayAspect, 3);
  EXPECT_EQ(g_config.IgnoreAspectRatio, 1);
  EXPECT_EQ(g_config.Widescreen, 0);
  EXPECT_EQ(g_input.remembered[1], 5);
  EXPECT_EQ(g_config.EnableGamepad[1], 1);
  EXPECT_EQ(g_config.WindowScale, kWindowScaleAuto);
  std::string written = file_text("config.ini");
  EXPECT_NE(written.find("VSync = 0\n"), std::string::npos) << written;
  EXPECT_NE(written.find("\nWindowScale = 0\n"), std::string::npos) << written;
  EXPECT_NE(written.find("EnableGamepad2 = true\n"), std::string::npos) << written;

  parse("[GamepadMap]\nEnableGamepad2 = true\n[Graphics]\nVSync = adaptive\n[Controller]\nSourceP1 = 0\n");
  build();
  EXPECT_EQ(s.source[0], 0);  // given in the file
  EXPECT_EQ(s.source[1], 2);
  EXPECT_EQ(s.vsync, 3);
  apply();
  EXPECT_EQ(g_config.VSync, 2);

  struct AspectCase {
    int choice, aspect, wide, ignore;
  };
  const AspectCase aspects[] = {{0, 0, 0, 0}, {1, 1, 1, 0}, {2, 2, 1, 0}, {3, 3, 0, 1}, {4, 0, 0, 0}, {-1, 0, 0, 0}};
  for (const AspectCase& a : aspects) {
    build();
    s.aspect_choice = a.choice;
    apply();
    EXPECT_EQ(g_config.DisplayAspect, a.aspect) << a.choice;
    EXPECT_EQ(g_config.Widescreen, a.wide) << a.choice;
    EXPECT_EQ(g_config.IgnoreAspectRatio, a.ignore) << a.choice;
  }
}

TEST_F(LauncherBridge, LongShaderPathIsCut) {
  std::string shader(600, 's');
  parse("[Graphics]\nShader = " + shader + "\n");
  build();
  EXPECT_EQ(strlen(s.shader_path), 511u);
  apply();
  ASSERT_NE(g_config.Shader, nullptr);
  EXPECT_EQ(std::string(g_config.Shader), shader.substr(0, 511));
  s.shader_path[0] = 0;
  apply();
  EXPECT_EQ(g_config.Shader, nullptr);
}

TEST_F(LauncherBridge, GameInfoOfThisTitle) {
  RomDumpRecord rows[2] = {{"Orvale (USA)", "AB", nullptr, "12345678", nullptr},
                           {"Other", nullptr, "cd", nullptr, "a note"}};
  g_host_rom_catalog = rows;
  g_host_rom_catalog_count = 2;
  parse("");
  build();
  EXPECT_STREQ(info.title, "Orvale");
  EXPECT_STREQ(info.subtitle, "(USA)");
  EXPECT_STREQ(info.platform_title, "SUPER NINTENDO");
  EXPECT_STREQ(info.media_name, "ROM");
  EXPECT_EQ(info.platform_id, nullptr);
  EXPECT_EQ(info.platform_flag, 1);
  EXPECT_EQ(info.players, 1);
  EXPECT_STREQ(info.sram_path, "saves/save.srm");
  EXPECT_STREQ(info.config_path, "config.ini");
  EXPECT_EQ(info.identity_valid, 0);
  EXPECT_EQ(info.aspect_label_count, 4);
  EXPECT_STREQ(info.aspect_title, "Modo de Pantalla");
  EXPECT_EQ(info.generic_aspect, 0);
  ASSERT_EQ(info.rom_variant_count, 2);
  EXPECT_STREQ(info.rom_variants[0].label, "Orvale (USA)");
  EXPECT_STREQ(info.rom_variants[1].note, "a note");
  EXPECT_EQ(info.rom_variants[0].supported, 0);  // this build names no dump
  EXPECT_NE(info.identify, nullptr);
  EXPECT_GT(info.renderer_choice_count, 1);
  launcher_settings_build(&s, &info, nullptr, true);
  EXPECT_EQ(info.sram_path, nullptr);
  EXPECT_EQ(info.in_game, 1);
}

// A title asking for an aspect choice without labels gets three, each
// standing for one DisplayAspect value both ways.
TEST_F(LauncherBridge, GenericAspectChoice) {
  d.aspect_labels = nullptr;
  d.aspect_label_count = 0;
  d.aspect_choice = 1;
  const int display_for_choice[] = {0, 1, 3};
  for (int choice = 0; choice < 3; choice++) {
    parse("");
    build();
    ASSERT_EQ(info.aspect_label_count, 3);
    EXPECT_EQ(info.generic_aspect, 1);
    s.aspect_choice = choice;
    apply();
    EXPECT_EQ(g_config.DisplayAspect, display_for_choice[choice]);
    build();
    EXPECT_EQ(s.aspect_choice, choice);
  }
}

// The window starts from what the configuration reader made of the file:
// a key the file leaves out starts at the reader's default, so the launcher
// shows (and hands back) what the game would run with.
TEST_F(LauncherBridge, StartChoicesAreTheReadersForKeysTheFileLeavesOut) {
  const std::string texts[] = {
      config_default_text(),
      "",
      "[Graphics]\nLinearFiltering = 1\nVSync = 0\nFullscreen = 1\nDisplayAspect = 16:10\n[Sound]\nVolume = 30\n",
      "[Graphics]\nShader = assets/shaders/crt-soft.glslp\nVSync = adaptive\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    parse(text);
    build();
    LauncherChoices c = launcher_start_choices(&s);
    launcher_read_config("config.ini", &c);
    const Config& g = g_config;
    EXPECT_EQ(c.fullscreen, g.Fullscreen);
    EXPECT_EQ(c.window_scale, g.WindowScale);  // 0 (automatic) included
    EXPECT_EQ(c.display_aspect, g.DisplayAspect);
    EXPECT_EQ(c.widescreen, g.DisplayAspect == 1 || g.DisplayAspect == 2 ? 1 : 0);
    EXPECT_EQ(c.filter, g.Shader ? 2 : g.LinearFiltering);
    EXPECT_EQ(c.vsync, g.VSync ? 1 : 0);
    EXPECT_EQ(c.volume, g.Volume);
  }
  // Without a record, the window's own start values.
  const LauncherChoices alone = launcher_start_choices(nullptr);
  EXPECT_EQ(alone.fullscreen, 1);
  EXPECT_EQ(alone.window_scale, 3);
  EXPECT_EQ(alone.display_aspect, 1);
  EXPECT_EQ(alone.filter, 1);
  EXPECT_EQ(alone.volume, 100);
}

// The Audio page names the rate the sound stream opens at.
TEST_F(LauncherBridge, AudioLineShowsTheRateTheSoundOpensAt) {
  struct Case {
    const char* config;  // null: the record's rate set directly
    int record_rate;
    const char* shown;
  };
  const Case cases[] = {
      {"[Sound]\nAudioFreq = 32000\n", 0, "32.000 Hz"},
      {"[Sound]\nAudioFreq = 48000\n", 0, "48.000 Hz"},
      {"[Sound]\nAudioFreq = 11025\n", 0, "11.025 Hz"},
      {"[Sound]\nAudioFreq = 96000\n", 0, "44.100 Hz"},
      {nullptr, 48001, "44.100 Hz"},
      {nullptr, 11024, "44.100 Hz"},
  };
  for (const Case& c : cases) {
    parse(c.config ? c.config : "");
    build();
    if (!c.config) s.audio_rate = c.record_rate;
    char line[160];
    launcher_audio_line(&s, line, sizeof line);
    EXPECT_EQ(std::string(line),
              std::string("Salida de audio: ") + c.shown + " / 16-bit Est\xc3\xa9reo (SNES S-DSP + SPC700 Nativo).")
        << (c.config ? c.config : "record");
  }
  parse("[Sound]\nAudioFreq = 22050\n");
  char line[160];
  launcher_audio_line(nullptr, line, sizeof line);
  EXPECT_NE(std::string(line).find(" 22.050 Hz "), std::string::npos) << line;
}

// ---- The real window ----------------------------------------------------------------

struct Script {
  std::vector<LauncherFrame> frames;  // copies without the items
  std::vector<std::string> clicks;    // item ids to click, one per frame from frame 1
  int escape_at = -1;
  int return_at = -1;
  bool check_still_open_at_escape = false;
  int frames_seen = 0;
  unsigned char corner[4] = {};
  std::vector<LauncherItem> first_items;
  std::vector<LauncherItem> last_items;  // of the last frame drawn
  int width = 0, height = 0;             // the window's, at the last frame
};

void push_click(const LauncherFrame* f, const LauncherItem& it) {
  float x = (it.x0 + it.x1) / 2, y = (it.y0 + it.y1) / 2;
  SDL_Event e = {};
  e.type = SDL_EVENT_MOUSE_MOTION;
  e.motion.windowID = f->window_id;
  e.motion.x = x;
  e.motion.y = y;
  SDL_PushEvent(&e);
  e = {};
  e.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
  e.button.windowID = f->window_id;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.down = true;
  e.button.clicks = 1;
  e.button.x = x;
  e.button.y = y;
  SDL_PushEvent(&e);
  e.type = SDL_EVENT_MOUSE_BUTTON_UP;
  e.button.down = false;
  SDL_PushEvent(&e);
}

void push_key(const LauncherFrame* f, SDL_Scancode code) {
  SDL_Event e = {};
  e.type = SDL_EVENT_KEY_DOWN;
  e.key.windowID = f->window_id;
  e.key.scancode = code;
  e.key.key = SDL_GetKeyFromScancode(code, SDL_KMOD_NONE, false);
  e.key.down = true;
  SDL_PushEvent(&e);
}

void script_hook(const LauncherFrame* f, void* user) {
  Script* s = static_cast<Script*>(user);
  s->frames_seen++;
  if (f->frame == 0) {
    glReadPixels(1, f->height - 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, s->corner);
    s->first_items.assign(f->items, f->items + f->item_count);
  }
  s->last_items.assign(f->items, f->items + f->item_count);
  s->width = f->width;
  s->height = f->height;
  int step = f->frame - 1;
  if (step >= 0 && step < (int)s->clicks.size()) {
    for (int i = 0; i < f->item_count; i++)
      if (s->clicks[step] == f->items[i].id) push_click(f, f->items[i]);
  }
  if (f->frame == s->return_at) push_key(f, SDL_SCANCODE_RETURN);
  if (f->frame == s->escape_at) push_key(f, SDL_SCANCODE_ESCAPE);
  if (f->frame > 200) push_key(f, SDL_SCANCODE_ESCAPE);  // never hang
}

int g_picks = 0;
std::string g_pick_answer;
std::vector<std::string> g_pick_queue;  // answered first, in order ("" cancels)
bool fake_picker(SDL_Window*, char* out, u32 size) {
  g_picks++;
  std::string answer = g_pick_answer;
  if (!g_pick_queue.empty()) {
    answer = g_pick_queue.front();
    g_pick_queue.erase(g_pick_queue.begin());
  }
  if (answer.empty()) return false;
  snprintf(out, size, "%s", answer.c_str());
  return true;
}

class LauncherWindow : public InTempWorkDir {
 protected:
  void SetUp() override {
    const char* display = getenv("DISPLAY");
    const char* driver = getenv("SDL_VIDEODRIVER");
    if (!display || !*display || (driver && strcmp(driver, "dummy") == 0))
      GTEST_SKIP() << "no X display (the window tests run under Xvfb)";
    InTempWorkDir::SetUp();
    remove(rom_cfg_file().c_str());
    // There, as start-up leaves it: the window's writer adds its rows to it.
    write_file("config.ini", "");
    launcher_set_picker(fake_picker);
    g_picks = 0;
    g_pick_answer.clear();
    g_pick_queue.clear();
    write_file("fake.sfc", build_rom(RomSpec{}));
    fake_rom = full_path("fake.sfc");
    // The record as the host builds it from a file of the window's own choices.
    settings.fullscreen = 1;
    settings.window_scale = 3;
    settings.aspect_choice = 1;
    settings.linear_filter = 1;
    settings.volume = 100;
    settings.vsync = 1;
    info.title = "Orvale";
  }
  void TearDown() override {
    launcher_set_picker(nullptr);
    launcher_set_frame_hook(nullptr, nullptr);
    // The launcher leaves SDL up for the game that follows it: ended here as
    // at the program's exit, so that the children of later tests do not
    // inherit this test's display connection.
    SDL_Quit();
    remove(rom_cfg_file().c_str());
    InTempWorkDir::TearDown();
  }
  int run(Script* script, const char* current_rom) {
    launcher_set_frame_hook(script_hook, script);
    out_rom[0] = 0;
    return launcher_run(nullptr, &settings, &info, ".", current_rom, out_rom, sizeof out_rom);
  }
  LmkSettings settings = {};
  LmkGameInfo info = {};
  std::string fake_rom;
  char out_rom[1024] = {};
};

TEST_F(LauncherWindow, EscapeQuitsAndWritesItsChoices) {
  Script script;
  script.escape_at = 2;
  EXPECT_EQ(run(&script, fake_rom.c_str()), kLauncherQuit);
  EXPECT_EQ(file_text("config.ini"),
            "\n[Graphics]\nDisplayAspect = 16:9\nWidescreen = 1\nIgnoreAspectRatio = 0\nFullscreen = 1\n"
            "WindowScale = 3\nLinearFiltering = 1\nShader = \nVSync = 1\n\n[Sound]\nVolume = 100\n");
  EXPECT_EQ(file_text(rom_cfg_file()), fake_rom + "\n");
  EXPECT_EQ(std::string(out_rom), fake_rom);
  // The first frame shows the banner's gradient from its top-left colour.
  EXPECT_NEAR(script.corner[0], 14, 3);
  EXPECT_NEAR(script.corner[1], 24, 3);
  EXPECT_NEAR(script.corner[2], 45, 3);
  bool has_cards = false;
  for (const LauncherItem& it : script.first_items) has_cards = has_cards || std::string(it.id) == "card2";
  EXPECT_TRUE(has_cards);
}

// At the window's size every control of the first page and of the page
// with the widest rows lies inside the window: rows wrap rather than run
// off its right edge.
TEST_F(LauncherWindow, EveryControlIsInsideTheWindow) {
  Script script;
  script.clicks = {"Picture"};
  script.escape_at = 4;
  EXPECT_EQ(run(&script, fake_rom.c_str()), kLauncherQuit);
  ASSERT_GT(script.width, 0);
  for (const auto* items : {&script.first_items, &script.last_items}) {
    bool cards = false, stretch = false;
    for (const LauncherItem& it : *items) {
      cards = cards || std::string(it.id) == "card3";
      stretch = stretch || std::string(it.id) == "Estirado Completo";
      EXPECT_GE(it.x0, 0) << it.id;
      EXPECT_LE(it.x1, script.width + 0.5f) << it.id << " in a window " << script.width << " wide";
      EXPECT_LE(it.y1, script.height + 0.5f) << it.id << " in a window " << script.height << " high";
    }
    EXPECT_TRUE(items == &script.first_items ? cards : stretch) << "the page was drawn";
  }
}

TEST_F(LauncherWindow, ThirdCardSetsTheOriginalPreset) {
  Script script;
  script.clicks = {"card2"};
  script.escape_at = 6;
  EXPECT_EQ(run(&script, fake_rom.c_str()), kLauncherQuit);
  std::string t = file_text("config.ini");
  EXPECT_EQ(t,
            "\n[Graphics]\nDisplayAspect = 4:3\nWidescreen = 0\nIgnoreAspectRatio = 0\nFullscreen = 0\n"
            "WindowScale = 3\nLinearFiltering = 0\nShader = \nVSync = 1\n\n[Sound]\nVolume = 100\n");
  EXPECT_EQ(settings.window_scale, 3);
  EXPECT_EQ(settings.aspect_choice, 0);
  EXPECT_EQ(settings.fullscreen, 0);
  EXPECT_EQ(settings.linear_filter, 0);
  EXPECT_EQ(settings.widescreen, 0);
}

TEST_F(LauncherWindow, ReturnWithoutARomOpensThePicker) {
  remove("fake.sfc");
  Script script;
  script.return_at = 1;
  script.escape_at = 5;
  EXPECT_EQ(run(&script, nullptr), kLauncherQuit);
  EXPECT_EQ(g_picks, 1);
  EXPECT_GE(script.frames_seen, 6);  // cancelling kept the window open

  write_file("picked.bin", build_rom(RomSpec{}));
  g_pick_answer = full_path("picked.bin");
  Script again;
  again.return_at = 1;
  settings.vsync = 3;  // adaptive stays: the player did not touch VSync
  EXPECT_EQ(run(&again, nullptr), kLauncherPlay);
  EXPECT_EQ(std::string(out_rom), g_pick_answer);
  EXPECT_EQ(file_text(rom_cfg_file()), g_pick_answer + "\n");
  EXPECT_EQ(settings.fullscreen, 1);
  EXPECT_EQ(settings.window_scale, 3);
  EXPECT_EQ(settings.aspect_choice, 1);
  EXPECT_EQ(settings.linear_filter, 1);
  EXPECT_EQ(settings.volume, 100);
  EXPECT_EQ(settings.vsync, 3);
}

bool has_item(const std::vector<LauncherItem>& items, const char* id) {
  return std::any_of(items.begin(), items.end(), [&](const LauncherItem& it) { return std::string(it.id) == id; });
}

// A file the console's loader would refuse (here a short text file named
// like a ROM) is never called ready, never played and never remembered:
// the picker asks again, and a refused file in rom.cfg shows its reason.
TEST_F(LauncherWindow, FileTheLoaderRefusesIsNeitherPlayedNorRemembered) {
  remove("fake.sfc");
  write_file("notes.sfc", "these are my notes, not a game\n");
  const std::string notes = full_path("notes.sfc");
  mkdir("folder.sfc", 0755);
  Script refused;
  refused.return_at = 1;
  refused.escape_at = 4;
  g_pick_queue = {notes, full_path("folder.sfc"), ""};
  // Unattended, so no message box waits for an answer (and the parent never
  // reads the switch that the forked tests set for themselves).
  host_set_unattended(true);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run(&refused, nullptr), kLauncherQuit);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_picks, 3);  // asked again after each refusal, until cancelled
  // Said as the start-up's dialog says it, once for each.
  EXPECT_NE(said.find("[Launcher] Cannot use '" + notes + "': rom too small (31 bytes"), std::string::npos) << said;
  EXPECT_NE(said.find("[Launcher] Cannot use '" + full_path("folder.sfc") + "': it is a folder, not a file"),
            std::string::npos)
      << said;
  EXPECT_FALSE(exists(rom_cfg_file()));
  EXPECT_TRUE(has_item(refused.last_items, "status:refused"));
  EXPECT_TRUE(has_item(refused.last_items, "rom:refused"));
  EXPECT_FALSE(has_item(refused.last_items, "status:ready"));

  // A refused answer, then a ROM: the ROM is played and remembered.
  write_file("good.sfc", build_rom(RomSpec{}));
  const std::string good = full_path("good.sfc");
  g_picks = 0;
  g_pick_queue = {notes, good};
  Script then_good;
  then_good.return_at = 1;
  EXPECT_EQ(run(&then_good, nullptr), kLauncherPlay);
  EXPECT_EQ(g_picks, 2);
  EXPECT_EQ(std::string(out_rom), good);
  EXPECT_EQ(file_text(rom_cfg_file()), good + "\n");

  // Remembered from an older start: shown with its reason, and Return
  // opens the picker instead of playing it.
  write_file(rom_cfg_file(), notes + "\n");
  g_picks = 0;
  Script remembered;
  remembered.return_at = 2;
  remembered.escape_at = 4;
  EXPECT_EQ(run(&remembered, nullptr), kLauncherQuit);
  EXPECT_EQ(g_picks, 1);
  EXPECT_TRUE(has_item(remembered.first_items, "status:refused"));
  EXPECT_FALSE(has_item(remembered.first_items, "status:ready"));
  EXPECT_EQ(file_text(rom_cfg_file()), notes + "\n");  // left as it was, not rewritten
  host_set_unattended(false);
}

// The CRT choice is a shader preset, which shows only through the OpenGL
// output: choosing it selects that output; the other filters leave the
// output as it was.
TEST_F(LauncherWindow, CrtFilterReachesTheSettings) {
  write_file("config.ini", "[Graphics]\nOutputMethod = SDL\nShader = assets/shaders/crt-soft.glslp\n");
  Script script;
  script.escape_at = 1;
  settings.output_method = 0;
  static const char* const renderers[] = {"Auto", "OpenGL", "Software"};
  info.renderer_choices = renderers;
  info.renderer_choice_count = 3;
  settings.renderer_choice = 0;
  EXPECT_EQ(run(&script, fake_rom.c_str()), kLauncherQuit);
  EXPECT_STREQ(settings.shader_path, "assets/shaders/crt-soft.glslp");
  EXPECT_EQ(settings.linear_filter, 0);
  EXPECT_EQ(settings.output_method, 2);
  EXPECT_EQ(settings.renderer_choice, 1);
  EXPECT_NE(file_text("config.ini").find("\nRenderer = opengl\n"), std::string::npos);
  EXPECT_NE(file_text("config.ini").find("[Graphics]\nOutputMethod = OpenGL\n"), std::string::npos);
  // Back to a plain filter, the preset goes; another shader stays.
  write_file("config.ini", "[Graphics]\nOutputMethod = SDL-Software\nLinearFiltering = 1\n");
  settings.output_method = 1;
  settings.renderer_choice = 2;
  EXPECT_EQ(run(&script, fake_rom.c_str()), kLauncherQuit);
  EXPECT_STREQ(settings.shader_path, "");
  EXPECT_EQ(settings.output_method, 1);
  EXPECT_EQ(settings.renderer_choice, 2);
  EXPECT_NE(file_text("config.ini").find("[Graphics]\nOutputMethod = SDL-Software\n"), std::string::npos);
  snprintf(settings.shader_path, sizeof settings.shader_path, "mine.glslp");
  EXPECT_EQ(run(&script, fake_rom.c_str()), kLauncherQuit);
  EXPECT_STREQ(settings.shader_path, "mine.glslp");
}

// A ROM that is not the dump the game needs is never called ready: the
// status line warns from the first frame on. Play still runs it, as the
// player chose it with the warning in view.
TEST_F(LauncherWindow, WrongDumpIsNotCalledReady) {
  u8 other[32] = {7};
  info.identity_valid = 1;
  info.expected_sha256 = &other;
  info.expected_sha256_count = 1;
  auto has = [](const std::vector<LauncherItem>& items, const char* id) {
    return std::any_of(items.begin(), items.end(), [&](const LauncherItem& it) { return std::string(it.id) == id; });
  };
  Script wrong;
  wrong.return_at = 2;
  EXPECT_EQ(run(&wrong, fake_rom.c_str()), kLauncherPlay);
  EXPECT_EQ(std::string(out_rom), fake_rom);
  EXPECT_TRUE(has(wrong.first_items, "status:wrong-dump"));
  EXPECT_FALSE(has(wrong.first_items, "status:ready"));
  EXPECT_FALSE(has(wrong.last_items, "status:ready"));

  const std::string rom = file_text("fake.sfc");
  u8 digest[32];
  sha256_digest(rom.data(), rom.size(), digest);
  info.expected_sha256 = &digest;
  Script right;
  right.escape_at = 1;
  EXPECT_EQ(run(&right, fake_rom.c_str()), kLauncherQuit);
  EXPECT_TRUE(has(right.first_items, "status:ready"));
  EXPECT_FALSE(has(right.first_items, "status:wrong-dump"));
}

// ---- Layout at other window sizes ---------------------------------------------------

// Every item ImGui lays out, recorded through its item hooks with the
// windows it stands in, innermost first: what is visible of each and how
// far each can scroll.
struct ViewOf {
  std::string name;
  ImRect inner;
  ImVec2 scroll, scroll_max;
  bool bar_x, bar_y;
};
struct LaidOutItem {
  ImGuiID id;
  ImRect rect;
  std::string label;
  std::vector<ViewOf> views;
};

struct ItemRecorder {
  std::vector<LaidOutItem> building, last;
  static void add(void* user, ImGuiID id, const ImRect& rect, ImGuiItemFlags) {
    // Windows and their scrollbars are no controls.
    ImGuiWindow* here = ImGui::GetCurrentWindow();
    if (ImGui::FindWindowByID(id) || id == ImGui::GetWindowScrollbarID(here, ImGuiAxis_X) ||
        id == ImGui::GetWindowScrollbarID(here, ImGuiAxis_Y))
      return;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (w->ChildId == id) return;
    LaidOutItem item;
    item.id = id;
    item.rect = rect;
    for (ImGuiWindow* w = here; w; w = w->ParentWindow)
      item.views.push_back({w->Name, w->InnerRect, w->Scroll, w->ScrollMax, w->ScrollbarX, w->ScrollbarY});
    // Only the launcher's own window (not ImGui's implicit one).
    if (item.views.back().name == "SNESLauncherMain") static_cast<ItemRecorder*>(user)->building.push_back(item);
  }
  static void info(void* user, ImGuiID id, const char* label, ImGuiItemStatusFlags) {
    auto* r = static_cast<ItemRecorder*>(user);
    if (!r->building.empty() && r->building.back().id == id && label) r->building.back().label = label;
  }
  // At the end of a frame: from the next one on, items are recorded.
  void end_frame() {
    ImGui::GetCurrentContext()->TestEngineHookItems = true;
    g_imgui_item_sink = {add, info, this};
    last.swap(building);
    building.clear();
  }
};

// Whether the item can be brought wholly into view by scrolling the windows
// it stands in, on the axes where they show a scrollbar (without scrolling
// anything when may_scroll is false).
bool reachable(const LaidOutItem& item, bool may_scroll, std::string* why) {
  constexpr float kSlack = 1.0f;
  ImRect r = item.rect;
  for (size_t level = 0; level < item.views.size(); level++) {
    const ViewOf& v = item.views[level];
    float shift[2];
    for (int axis = 0; axis < 2; axis++) {
      const float lo_edge = axis ? r.Min.y : r.Min.x, hi_edge = axis ? r.Max.y : r.Max.x;
      const float view_lo = axis ? v.inner.Min.y : v.inner.Min.x, view_hi = axis ? v.inner.Max.y : v.inner.Max.x;
      const bool bar = may_scroll && (axis ? v.bar_y : v.bar_x);
      const float scroll = axis ? v.scroll.y : v.scroll.x, scroll_max = axis ? v.scroll_max.y : v.scroll_max.x;
      // Scrolling by d moves the item by -d: it needs hi - d <= view_hi and
      // lo - d >= view_lo, with scroll + d in 0..scroll_max.
      const float need_lo = fmaxf(hi_edge - view_hi - kSlack, bar ? -scroll : 0.0f);
      const float need_hi = fminf(lo_edge - view_lo + kSlack, bar ? scroll_max - scroll : 0.0f);
      if (need_lo > need_hi + 0.01f) {
        char text[300];
        snprintf(text, sizeof text, "%s [%.1f, %.1f] out of view [%.1f, %.1f] of %s (scroll %.1f of %.1f, %s)",
                 axis ? "rows" : "columns", lo_edge, hi_edge, view_lo, view_hi, v.name.c_str(), scroll, scroll_max,
                 bar ? "scrollbar" : "no scrollbar");
        *why = text;
        return false;
      }
      shift[axis] = fmaxf(need_lo, fminf(0.0f, need_hi));
    }
    r.Min.x -= shift[0];
    r.Max.x -= shift[0];
    r.Min.y -= shift[1];
    r.Max.y -= shift[1];
  }
  return true;
}

// One window size and the page shown there, and what the frame drew once
// the layout settled.
struct LayoutStep {
  LayoutStep(int w, int h, const char* page_tab) : width(w), height(h), tab(page_tab) {}
  int width, height;
  const char* tab;  // null: the page stays
  std::vector<LauncherItem> noted;
  std::vector<LaidOutItem> laid_out;
  int shown_width = 0, shown_height = 0;
};

struct LayoutScript {
  std::vector<LayoutStep> steps;
  ItemRecorder recorder;
  float scale = 0;  // the window's interface scale, from its first height
  static constexpr int kFramesPerStep = 12;
};

void layout_hook(const LauncherFrame* f, void* user) {
  auto* s = static_cast<LayoutScript*>(user);
  s->recorder.end_frame();
  if (f->frame == 0) s->scale = std::clamp(f->height / 1080.0f, 0.8f, 2.5f);
  const int step = f->frame / LayoutScript::kFramesPerStep, at = f->frame % LayoutScript::kFramesPerStep;
  if (step >= (int)s->steps.size()) {
    if (at == 0) push_key(f, SDL_SCANCODE_ESCAPE);  // once: a key left over would end the next run
    return;
  }
  LayoutStep& st = s->steps[step];
  if (at == 0) {
    SDL_Window* w = SDL_GetWindowFromID(f->window_id);
    SDL_SetWindowFullscreen(w, false);
    SDL_SetWindowSize(w, st.width, st.height);
    SDL_SyncWindow(w);
  } else if (at == 5 && st.tab) {
    for (int i = 0; i < f->item_count; i++)
      if (std::string(f->items[i].id) == st.tab) push_click(f, f->items[i]);
  } else if (at == LayoutScript::kFramesPerStep - 1) {
    st.noted.assign(f->items, f->items + f->item_count);
    st.laid_out = s->recorder.last;
    st.shown_width = f->width;
    st.shown_height = f->height;
  }
}

class LauncherLayout : public LauncherWindow {
 protected:
  void TearDown() override {
    g_imgui_item_sink = {};
    LauncherWindow::TearDown();
  }
  void run_layout(LayoutScript* script) {
    launcher_set_frame_hook(layout_hook, script);
    EXPECT_EQ(launcher_run(nullptr, &settings, &info, ".", fake_rom.c_str(), out_rom, sizeof out_rom), kLauncherQuit);
    for (const LayoutStep& st : script->steps) {
      ASSERT_EQ(st.shown_width, st.width) << "the window did not take the size";
      ASSERT_EQ(st.shown_height, st.height) << "the window did not take the size";
      ASSERT_FALSE(st.laid_out.empty());
    }
  }
};

const LauncherItem* noted(const LayoutStep& st, const char* id) {
  for (const LauncherItem& it : st.noted)
    if (std::string(it.id) == id) return &it;
  return nullptr;
}

// An item's name for a message: the window's own id for it, else ImGui's
// label (which a clipped item does not report).
std::string name_of(const LayoutStep& st, const LaidOutItem& item) {
  for (const LauncherItem& it : st.noted)
    if (fabsf(it.x0 - item.rect.Min.x) < 0.01f && fabsf(it.y0 - item.rect.Min.y) < 0.01f) return it.id;
  return item.label.empty() ? "an unnamed item" : item.label;
}

// The launcher's four cards as one step laid them out.
void note_cards(const LayoutStep& st, const LauncherItem* cards[4]) {
  for (int i = 0; i < 4; i++) {
    cards[i] = noted(st, ("card" + std::to_string(i)).c_str());
    ASSERT_NE(cards[i], nullptr) << i;
  }
}

// Where the four preset cards fit on one line under their width cap, the
// fourth lies in view, inside its page and the window: the line is sized for
// its three gaps.
TEST_F(LauncherLayout, FourCardsOnOneLineStayInView) {
  LayoutScript script;
  for (int width : {1280, 1240, 1200, 1160, 1120, 1080}) script.steps.emplace_back(width, 900, nullptr);
  run_layout(&script);
  if (HasFatalFailure()) return;
  int one_line = 0;
  for (const LayoutStep& st : script.steps) {
    SCOPED_TRACE("window " + std::to_string(st.width) + " wide");
    const LauncherItem* cards[4];
    note_cards(st, cards);
    if (HasFatalFailure()) return;
    const float card_w = cards[3]->x1 - cards[3]->x0;
    if (cards[3]->y0 != cards[0]->y0 || card_w >= 210 * script.scale - 0.5f) continue;
    one_line++;
    const LaidOutItem* fourth = nullptr;
    for (const LaidOutItem& it : st.laid_out)
      if (fabsf(it.rect.Min.x - cards[3]->x0) < 0.01f && fabsf(it.rect.Min.y - cards[3]->y0) < 0.01f) fourth = &it;
    ASSERT_NE(fourth, nullptr);
    std::string why;
    EXPECT_TRUE(reachable(*fourth, false, &why)) << "fourth card " << why;
    EXPECT_LE(cards[3]->x1, st.width);
  }
  EXPECT_GT(one_line, 0) << "no width put the four cards on one line under their cap";
}

// Where the cards stand two by two below their width cap, the second card
// of each line ends inside the panel's content, as far from its right edge
// as the first card starts from its left: each line is sized for its gap.
TEST_F(LauncherLayout, TwoCardsOnALineStayInView) {
  LayoutScript script;
  for (int width : {760, 720, 680, 640}) script.steps.emplace_back(width, 900, nullptr);
  run_layout(&script);
  if (HasFatalFailure()) return;
  int two_by_two = 0;
  for (const LayoutStep& st : script.steps) {
    SCOPED_TRACE("window " + std::to_string(st.width) + " wide");
    const LauncherItem* cards[4];
    note_cards(st, cards);
    if (HasFatalFailure()) return;
    const float card_w = cards[1]->x1 - cards[1]->x0;
    const bool paired = cards[1]->y0 == cards[0]->y0 && cards[2]->y0 > cards[0]->y0 && cards[3]->y0 == cards[2]->y0;
    if (!paired || card_w >= 210 * script.scale - 0.5f) continue;
    two_by_two++;
    for (int second : {1, 3}) {
      const LaidOutItem* card = nullptr;
      for (const LaidOutItem& it : st.laid_out)
        if (fabsf(it.rect.Min.x - cards[second]->x0) < 0.01f && fabsf(it.rect.Min.y - cards[second]->y0) < 0.01f)
          card = &it;
      ASSERT_NE(card, nullptr) << second;
      std::string why;
      EXPECT_TRUE(reachable(*card, true, &why)) << "card " << second << " " << why;
      const ImRect& panel = card->views.front().inner;
      const float padding = cards[second - 1]->x0 - panel.Min.x;
      EXPECT_LE(cards[second]->x1, panel.Max.x - padding + 0.5f)
          << "card " << second << " in [" << panel.Min.x << ", " << panel.Max.x << "] padded " << padding;
    }
  }
  EXPECT_GT(two_by_two, 0) << "no width put the cards two by two under their cap";
}

// A launcher made small (800 x 560): on every page, every control lies in
// the window or can be scrolled into view by a scrollbar of the region it
// stands in.
TEST_F(LauncherLayout, SmallWindowKeepsEveryControlReachable) {
  LayoutScript script;
  script.steps = {{800, 560, nullptr}, {800, 560, "Picture"}, {800, 560, "Controls"}, {800, 560, "Audio"}};
  run_layout(&script);
  if (HasFatalFailure()) return;
  const char* const shown[] = {"card3", "Estirado Completo", "KeymapTable", "##vol_slider"};
  for (size_t i = 0; i < script.steps.size(); i++) {
    const LayoutStep& st = script.steps[i];
    SCOPED_TRACE(std::string("page with ") + shown[i]);
    EXPECT_NE(noted(st, shown[i]), nullptr) << "the page was not shown";
    for (const char* id : {"main", "Salir", "Play", "Audio"}) EXPECT_NE(noted(st, id), nullptr) << id;
    for (const LaidOutItem& it : st.laid_out) {
      std::string why;
      EXPECT_TRUE(reachable(it, true, &why)) << name_of(st, it) << ": " << why;
    }
  }
}

// At both sizes nothing is cut or overlaps: the main button's label, with or
// without a ROM, fits its button; the banner's three lines stand apart
// inside it; the heading and the status line stay clear of the corner's
// triangles (everything right of the line from its top-left to its
// bottom-right corner).
TEST_F(LauncherLayout, LabelsFitAndNothingOverlaps) {
  for (bool with_rom : {true, false}) {
    if (!with_rom) {
      fake_rom.clear();
      remove(rom_cfg_file().c_str());  // the first run remembered the ROM
    }
    LayoutScript script;
    script.steps = {{1280, 1024, nullptr}, {800, 560, nullptr}};
    run_layout(&script);
    if (HasFatalFailure()) return;
    for (const LayoutStep& st : script.steps) {
      SCOPED_TRACE(std::to_string(st.width) + "x" + std::to_string(st.height) + (with_rom ? " with" : " without") +
                   " a ROM");
      for (const char* id : {"main", "Salir"}) {
        const LauncherItem* button = noted(st, id);
        const LauncherItem* label = noted(st, (std::string(id) + ":label").c_str());
        ASSERT_TRUE(button && label) << id;
        // ImGui clips a label to the button less its frame padding (12s).
        const float pad = 12 * script.scale - 0.5f;
        EXPECT_GE(label->x0, button->x0 + pad) << id << ": its label is cut";
        EXPECT_LE(label->x1, button->x1 - pad) << id << ": its label is cut";
      }
      const LauncherItem* banner = noted(st, "banner");
      const LauncherItem* lines[3] = {noted(st, "banner:title"), noted(st, "banner:subtitle"), noted(st, "banner:line")};
      ASSERT_TRUE(banner && lines[0] && lines[1] && lines[2]);
      for (int i = 0; i < 3; i++) {
        EXPECT_LE(lines[i]->x1, banner->x1 + 0.5f) << i;
        EXPECT_LE(lines[i]->y1, banner->y1 + 0.5f) << i;
        if (i) {
          EXPECT_LE(lines[i - 1]->y1, lines[i]->y0 + 0.5f) << "banner line " << i - 1 << " runs into " << i;
        }
      }
      const LauncherItem* corner = noted(st, "corner");
      ASSERT_NE(corner, nullptr);
      for (const LauncherItem& it : st.noted) {
        const std::string id = it.id;
        if (id.rfind("status:", 0) != 0) continue;
        if (it.y0 >= corner->y1) continue;
        EXPECT_LE(it.x1, corner->x0 + (it.y0 - corner->y0) + 0.5f) << id << " runs under the corner";
      }
    }
  }
}

// Play over the generated file with the user's own comments and rows: only
// the launcher's keys change, every other line stays as it was.
TEST_F(LauncherWindow, PlayKeepsEveryLineButItsOwnKeys) {
  const std::string before = std::string(config_default_text()) +
                             "\n# my own notes\n[KeyMap]\nScreenshot = Ctrl+s\n[MyTool]\nColour = blue\n";
  write_file("config.ini", before);
  Script script;
  script.clicks = {"card1"};
  script.return_at = 4;
  EXPECT_EQ(run(&script, fake_rom.c_str()), kLauncherPlay);
  const std::string after = file_text("config.ini");
  EXPECT_TRUE(lines_but_launcher_keys(after) == lines_but_launcher_keys(before)) << after;
  // The card's choices are in.
  EXPECT_NE(after.find("\nDisplayAspect = 16:10\n"), std::string::npos) << after;
  EXPECT_NE(after.find("\nWindowScale = 2\n"), std::string::npos) << after;
  EXPECT_NE(after.find("\nWindowBigger = Ctrl+Up\nWindowSmaller = Ctrl+Down\n"), std::string::npos) << after;
}

// A window whose OpenGL context cannot be made (no-error together with
// debug is refused by every driver) is a launcher that cannot open: result
// 2 with SDL's reason, nothing drawn and nothing written.
TEST(LauncherNoWindow, MissingOpenGlContextGivesTwoWithTheReason) {
  const char* display = getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display (the window tests run under Xvfb)";
  TempDir dir;
  std::string cfg = rom_cfg_file();
  remove(cfg.c_str());
  ChildRun child = run_in_child(dir.path(), [] {
    unsetenv("SDL_VIDEODRIVER");
    if (!sdl_reread_environment()) return 125;
    if (!SDL_Init(SDL_INIT_VIDEO)) return 90;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_DEBUG_FLAG);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_NO_ERROR, 1);
    LmkSettings s = {};
    char out[64] = {};
    return launcher_run(nullptr, &s, nullptr, ".", "/bin/sh", out, sizeof out);
  });
  ASSERT_TRUE(child.exited()) << child.out;
  EXPECT_EQ(child.exit_code(), kLauncherNoWindow) << child.out;
  EXPECT_NE(child.out.find("launcher: cannot create an OpenGL 3.3 context: "), std::string::npos) << child.out;
  EXPECT_FALSE(exists(dir.path() + "/config.ini"));
  EXPECT_FALSE(exists(cfg));
}

TEST(LauncherNoWindow, DummyVideoGivesTwoAndWritesNothing) {
  TempDir dir;
  std::string cfg = rom_cfg_file();
  remove(cfg.c_str());
  ChildRun child = run_in_child(dir.path(), [] {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (!sdl_reread_environment()) return 125;
    LmkSettings s = {};
    char out[64] = {};
    return launcher_run(nullptr, &s, nullptr, ".", "/bin/sh", out, sizeof out);
  });
  ASSERT_TRUE(child.exited()) << child.out;
  EXPECT_EQ(child.exit_code(), kLauncherNoWindow) << child.out;
  EXPECT_FALSE(exists(dir.path() + "/config.ini"));
  EXPECT_FALSE(exists(cfg));
}

}  // namespace
