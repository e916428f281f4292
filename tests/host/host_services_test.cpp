// Host options, platform names and the launcher's ROM-variant test.
#include "host/host_services.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "host/config.h"
#include "host/desktop_main.h"
#include "host/ingame_launcher.h"
#include "lumenkit/launcher_info.h"
#include "host/platform_names.h"
#include "host/rom_select.h"
#include "host/input.h"
#include "runtime/runtime.h"
#include "services/rewind.h"
#include "support/rom_builder.h"
#include "support/runtime_fixture.h"
#include "support/temp_dir.h"

namespace {

// The variable read is the name with VANTOR_ in front. The number's own prefix picks the base, so
// 010 is octal 8; junk, an empty value and an unset variable all give -1.
TEST(HostServicesOptions, CachedFrameNumbersTakeBasePrefixes) {
  struct Case {
    const char* value;
    i64 expected;
  };
  const Case cases[] = {{"16", 16}, {"0x10", 16}, {"010", 8}, {"junk", -1}, {"", -1}, {nullptr, -1}};
  for (const Case& c : cases) {
    if (c.value) setenv("VANTOR_VOLUME_DEMO", c.value, 1);
    else unsetenv("VANTOR_VOLUME_DEMO");
    // Values are cached at the first read, so without this each case would get the first case's
    // answer.
    host_env_forget_cached();
    EXPECT_EQ(host_env_cached("VOLUME_DEMO"), c.expected) << (c.value ? c.value : "(unset)");
  }
  // Read once: a later change is not seen.
  setenv("VANTOR_OVERLAY_SELFTEST", "7", 1);
  host_env_forget_cached();
  EXPECT_EQ(host_env_cached("OVERLAY_SELFTEST"), 7);
  setenv("VANTOR_OVERLAY_SELFTEST", "9", 1);
  EXPECT_EQ(host_env_cached("OVERLAY_SELFTEST"), 7);
  unsetenv("VANTOR_OVERLAY_SELFTEST");
  // Even removing the variable leaves the cached 7. The forget below then keeps it from reaching
  // later tests.
  EXPECT_EQ(host_env_cached("OVERLAY_SELFTEST"), 7);
  unsetenv("VANTOR_VOLUME_DEMO");
  host_env_forget_cached();
}

TEST(HostServicesPlatform, FamilyNames) {
  struct Case {
    const char* name;
    bool known;
    const char* title;
    const char* media;
  };
  const Case cases[] = {
      {"SNES", true, "SUPER NINTENDO", "ROM"},         {"Sfc", true, "SUPER NINTENDO", "ROM"},
      {"supernintendo", true, "SUPER NINTENDO", "ROM"}, {"SuperNintendo", true, "SUPER NINTENDO", "ROM"},
      {"super nintendo", false, nullptr, "ROM"},        {"psx", true, "PLAYSTATION", "Disc"},
      {"GBC", true, "GAME BOY COLOR", "ROM"},           {"gb", true, "GAME BOY", "ROM"},
      {"md", true, "SEGA GENESIS", "ROM"},              {"", false, nullptr, "ROM"},
  };
  for (const Case& c : cases) {
    LmkGameInfo info = {};
    // The stale pointer shows whether the call clears the field: unknown and SNES names must leave
    // it null.
    info.platform_id = "stale";
    EXPECT_EQ(platform_fill_info(c.name, &info), c.known) << c.name;
    // EXPECT_STREQ takes two nulls as equal, so this also checks that an unknown name gives no
    // title.
    EXPECT_STREQ(info.platform_title, c.title) << c.name;
    EXPECT_STREQ(info.media_name, c.media) << c.name;
    if (!c.known || platform_is_snes(c.name)) {
      EXPECT_EQ(info.platform_id, nullptr) << c.name;
    }
  }
  LmkGameInfo snes = {};
  platform_fill_info("snes", &snes);
  EXPECT_EQ(snes.platform_flag, 1);
  EXPECT_TRUE(platform_is_snes("SFC"));
  EXPECT_FALSE(platform_is_snes("nes"));
  EXPECT_TRUE(platform_is_nes("Famicom"));
  EXPECT_TRUE(platform_is_psx("PS1"));
  EXPECT_TRUE(platform_is_genesis("MegaDrive"));
  EXPECT_TRUE(platform_is_gameboy("DMG"));
  EXPECT_TRUE(platform_is_gameboy_color("cgb"));
  EXPECT_TRUE(platform_is_nds("ds"));
  EXPECT_FALSE(platform_is_gameboy("gbc"));
}

TEST(HostServicesVariants, ShaOrAcceptedSha1) {
  const char* accepted[] = {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"};
  DesktopDescriptor d = {};
  d.accepted_sha1 = accepted;
  d.accepted_sha1_count = 1;
  const DesktopDescriptor* saved = g_host_descriptor;
  // The matcher reads the global descriptor, so the test points it at a local one. It has to be
  // put back before the function ends, or the global would dangle.
  g_host_descriptor = &d;
  std::string sha(64, 'c');
  std::string sha_upper(64, 'C');
  RomDumpRecord by_sha = {"a", sha_upper.c_str(), nullptr, nullptr, nullptr};
  RomDumpRecord by_sha1 = {"b", nullptr, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", nullptr, nullptr};
  RomDumpRecord neither = {"c", nullptr, nullptr, nullptr, nullptr};

  d.rom_sha256 = sha.c_str();
  EXPECT_TRUE(host_rom_variant_matches(&by_sha));  // mixed case hex matches
  EXPECT_FALSE(host_rom_variant_matches(&by_sha1));  // with a SHA-256 only it counts
  EXPECT_FALSE(host_rom_variant_matches(&neither));

  std::string short_sha(63, 'c');  // not a SHA-256: the SHA-1 list decides
  d.rom_sha256 = short_sha.c_str();
  EXPECT_FALSE(host_rom_variant_matches(&by_sha));
  EXPECT_TRUE(host_rom_variant_matches(&by_sha1));
  u8 digest[32];
  u32 crc;
  // The CRC here is eight hex digits, yet the identity is refused because the SHA-256 is one digit
  // short.
  d.rom_crc32 = "1234ABCD";
  EXPECT_FALSE(host_parse_rom_identity(digest, &crc));

  // Only the letters A-F fold.
  RomDumpRecord other_letters = {"d", nullptr, "GAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", nullptr, nullptr};
  // G and g differ by case alone, and the rest of the string folds to a match, so this first
  // letter decides the result. The 63-digit SHA-256 is still set, which keeps the SHA-1 list in
  // use.
  const char* accepted_g[] = {"gaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"};
  d.accepted_sha1 = accepted_g;
  EXPECT_FALSE(host_rom_variant_matches(&other_letters));
  g_host_descriptor = saved;
}

// The first of the changes a running game cannot take is the one reported.
TEST(HostServicesRestartReason, FirstChangeInOrder) {
  Config before = {};
  before.EnableAudio = 1;
  before.AudioFreq = 48000;
  struct Case {
    const char* name;
    void (*change)(Config*, SettingsChange*);
    const char* reason;
  };
  // The order is ROM, audio output, renderer, audio rate, mods, self-test. Rows that set several
  // changes pair a reason with ones further down: with AudioFreq at 32040 and the mods changed,
  // the rate is reported. Null means the game can take the change without a restart.
  const Case cases[] = {
      {"nothing", [](Config*, SettingsChange*) {}, nullptr},
      {"live settings only", [](Config* c, SettingsChange*) { c->Volume = 3, c->FrameBlend = 1, c->VSync = 2; }, nullptr},
      {"everything", [](Config* c, SettingsChange* s) {
         s->rom_changed = s->mods_changed = s->selftest_restart = true;
         c->EnableAudio = 0, c->OutputMethod = 2, c->AudioFreq = 44100;
       }, "a different ROM"},
      {"audio and renderer", [](Config* c, SettingsChange*) { c->EnableAudio = 0, c->OutputMethod = 2; },
       "audio output"},
      {"renderer name", [](Config* c, SettingsChange* s) {
         // The renderer's name counts as a renderer change even while OutputMethod stays the same.
         snprintf(c->Renderer, sizeof c->Renderer, "opengl");
         s->mods_changed = true;
       }, "the renderer"},
      {"rate and mods", [](Config* c, SettingsChange* s) { c->AudioFreq = 32040, s->mods_changed = true; },
       "the audio rate"},
      {"mods and self-test", [](Config*, SettingsChange* s) { s->mods_changed = s->selftest_restart = true; },
       "the mods"},
      {"self-test", [](Config*, SettingsChange* s) { s->selftest_restart = true; }, "the self-test"},
  };
  for (const Case& c : cases) {
    Config after = before;
    SettingsChange change = {};
    c.change(&after, &change);
    const char* got = ingame_restart_reason(before, after, change);
    EXPECT_STREQ(got, c.reason) << c.name;
  }
}

// Settings changed in the launcher over a running game: the ring follows the
// rewind settings only for a title that offers them, and run-ahead follows
// its count.
int g_runahead_frames = -1;
TEST(HostServicesApplySettings, RewindAndRunAheadFollowTheirSettings) {
  TempDir dir;
  WorkingDir here(dir.path());  // keybinds.ini is read (and written) here
  ASSERT_NE(load_test_rom(build_rom(RomSpec{})), nullptr);
  const DesktopDescriptor* saved = g_host_descriptor;
  DesktopDescriptor d = {};
  g_host_descriptor = &d;
  InputHostHooks hooks = {};
  // The lambda captures nothing, so it records the count in a global.
  hooks.runahead_set_frames = [](int frames) { g_runahead_frames = frames; };
  input_set_host_hooks(&hooks);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  snes_rewind_free();
  // The ring starts at depth 60 and interval 6, distinct from the 8 and 2 set below, so reading
  // the depth tells whether the new settings were applied.
  snes_rewind_configure(1, 60, 6);
  snes_rewind_init();

  const Config original = g_config;
  g_config.rewind_enabled = 1;
  g_config.rewind_depth = 60;
  g_config.rewind_interval = 6;
  const Config before = g_config;
  g_config.rewind_depth = 8;
  g_config.rewind_interval = 2;
  g_config.RunAhead = before.RunAhead + 1;
  // d is zeroed, so rewind is not offered and the ring must keep its 60. The second call gets the
  // same before, so the offer flag is the one setting that differs.
  host_apply_changed_settings(&before);
  const int offered_not = snes_rewind_info().depth;
  d.rewind_offered = 1;
  host_apply_changed_settings(&before);
  const RewindInfo armed = snes_rewind_info();
  Config was = g_config;
  g_config.rewind_enabled = 0;
  host_apply_changed_settings(&was);
  const RewindInfo off = snes_rewind_info();
  // The checks wait until the captures end, because gtest prints failures to standard output and
  // the captured text is thrown away here.
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();

  EXPECT_EQ(offered_not, 60);
  EXPECT_EQ(armed.depth, 8);
  EXPECT_EQ(armed.interval, 2);
  EXPECT_EQ(armed.active, 1);
  EXPECT_EQ(off.active, 0);
  EXPECT_EQ(g_runahead_frames, before.RunAhead + 1);

  // The configuration, the ring, the hooks and the descriptor outlive this test, so each is put
  // back for the tests that follow; g_host_descriptor would otherwise point at a dead local.
  g_config = original;
  snes_rewind_free();
  snes_rewind_configure(1, 60, 6);
  input_set_host_hooks(nullptr);
  g_host_descriptor = saved;
}

}  // namespace
