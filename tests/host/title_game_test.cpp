/*
 * Pins down the constant tables through which the title presents itself to the desktop host and
 * the runtime. The tests only read globals: the descriptor with its strings and callbacks, the
 * GameInfo it points to, and the program module found in the registry under "main". The expected
 * ROM identity comes from build macros, so the checks adapt to builds with and without a
 * configured dump.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/title_glue.h"
#include "orvale_identity.h"
#include "runtime/aot.h"
#include "runtime/registry.h"
#include "runtime/runtime.h"

namespace {

TEST(TitleDescriptor, OrvaleValues) {
  const DesktopDescriptor& d = g_title_descriptor;
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(desktop_descriptor_check(&d));
  // Stderr is captured around the check because a complete descriptor must pass in silence, not
  // merely return true.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_STREQ(d.display_name, "Orvale");
  EXPECT_STREQ(d.window_title, "Orvale Recompiled");
  EXPECT_EQ(d.launcher_title, nullptr);
  EXPECT_STREQ(d.region, "USA");
  EXPECT_STREQ(d.rom_file_name, "Orvale (ESP).sfc");
  EXPECT_STREQ(d.version, "1.0.0");
  EXPECT_STREQ(d.sram_path, "saves/save.srm");
  EXPECT_EQ(d.players, 1);
  EXPECT_EQ(d.widescreen_capable, 1);
  EXPECT_EQ(d.output_size, title_screen_size);
  EXPECT_EQ(d.frame, title_apply_widescreen);
  EXPECT_EQ(d.viewport, title_viewport_fit);
  // Fatal on mismatch, since the lines below index the labels up to 3.
  ASSERT_EQ(d.aspect_label_count, 4);
  EXPECT_STREQ(d.aspect_labels[0], "4:3 (Original Cl\xc3\xa1sico)");
  EXPECT_STREQ(d.aspect_labels[3], "Pantalla Completa (Estirado)");
  EXPECT_STREQ(d.aspect_title, "Modo de Pantalla");
}

// The expected dump's identity is the one the build was configured with
// (ORVALE_ROM_SHA256 and ORVALE_ROM_CRC32); without it its checks stay off.
TEST(TitleDescriptor, RomIdentityIsTheConfiguredOne) {
  const DesktopDescriptor& d = g_title_descriptor;
  const ProgramModule* m = program_module_lookup("main");
  ASSERT_NE(m, nullptr);
  const std::string sha = ORVALE_ROM_SHA256, crc = ORVALE_ROM_CRC32;
  // Zeroed up front because only the branch with an identity fills it, while the memcmp at the end
  // runs in both cases.
  u8 raw[32] = {};
  if (sha.empty()) {
    EXPECT_EQ(d.rom_sha256, nullptr);
    EXPECT_EQ(d.rom_crc32, nullptr);
    EXPECT_EQ(d.mods_game_id, nullptr);
  } else {
    EXPECT_STREQ(d.rom_sha256, sha.c_str());
    EXPECT_STREQ(d.rom_crc32, crc.c_str());
    EXPECT_EQ(std::string(d.mods_game_id), "vantor-" + crc);
    // Two hex digits make one byte: i = 3 reads characters 6 and 7, so "1f" there becomes 31.
    for (int i = 0; i < 32; i++) raw[i] = u8(std::stoi(sha.substr(2 * i, 2), nullptr, 16));
  }
  EXPECT_EQ(memcmp(m->reserved_digest, raw, sizeof raw), 0);
}

TEST(TitleGameInfo, SlotsAndProgramModule) {
  const GameInfo& g = g_title_game_info;
  EXPECT_EQ(g_title_descriptor.game_info, &g);
  EXPECT_STREQ(g.game_id, "duskmere");
  EXPECT_STREQ(g.save_prefix, "save");
  EXPECT_EQ(g.run_frame, title_run_frame);
  EXPECT_EQ(g.render_frame, title_draw_frame);
  EXPECT_EQ(g.reset_notify, title_reset);
  EXPECT_EQ(g.on_created, nullptr);
  EXPECT_EQ(g.after_reset, nullptr);
  EXPECT_EQ(g.input_filter, nullptr);
  EXPECT_EQ(g.coverage_default, 0);
  EXPECT_EQ(g.min_state_version, 0u);

  // Registered by a static initialiser before the test started.
  const ProgramModule* m = program_module_lookup("main");
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->entry_count, 2u);
  EXPECT_EQ(m->entries[0].address, 0x000200u);
  EXPECT_EQ(m->entries[1].address, 0x000204u);
  EXPECT_EQ(m->entries[0].body[0], nullptr);
  ASSERT_EQ(m->guard_count, 1u);
  EXPECT_EQ(m->guards[0].address, 0xFFFFFFFFu);
  EXPECT_EQ(m->guards[0].length, 0u);
  EXPECT_EQ(m->reserved_word, 0x180000u);
  EXPECT_STREQ(m->label, "");
  // Worked out by the build from its sources: never empty.
  for (const char* digest : {m->program_digest, m->generation_digest}) {
    ASSERT_NE(digest, nullptr);
    EXPECT_EQ(strlen(digest), 64u) << digest;
    // strspn counts leading lowercase hex digits, so 64 here, with the length above, rules out any
    // other character; an uppercase letter at index 10 would give 10.
    EXPECT_EQ(strspn(digest, "0123456789abcdef"), 64u) << digest;
  }
  EXPECT_STRNE(m->program_digest, m->generation_digest);
}

}  // namespace
