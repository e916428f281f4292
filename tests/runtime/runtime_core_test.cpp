#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION

#include "console/apu_sched.h"
#include "base/console_hooks.h"
#include "console/ppu.h"
#include "host/image_decode.h"
#include "host/util.h"
#include "runtime/floor.h"
#include "runtime/frame_driver.h"
#include "runtime/frame_runner.h"
#include "runtime/runtime.h"
#include "support/asm65816.h"
#include "support/rom_builder.h"
#include "support/runtime_fixture.h"
#include "support/test_roms.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

struct Refresh : testing::Test {
  void SetUp() override {
    g_cpu.master_cycles = 0;
    runtime_refresh_set(0, 0);
  }
};

}  // namespace

TEST_F(Refresh, FirstCallOnlySetsTheMark) {
  g_cpu.master_cycles = 5000;
  runtime_apply_refresh_stall();
  u64 acc = 1, mark = 0;
  runtime_refresh_get(&acc, &mark);
  EXPECT_EQ(acc, 0u);
  EXPECT_EQ(mark, 5000u);
  EXPECT_EQ(g_cpu.master_cycles, 5000u);
}

TEST_F(Refresh, ChargesFortyCyclesPerWholeLine) {
  struct Case {
    u64 elapsed;
    u64 charged;
    u64 left;
  } cases[] = {{1364 * 3, 120, 0}, {1363, 0, 1363}, {1364 * 4096 + 5, 40 * 4096, 5}, {1364 * 4097, 0, 0}};
  for (const Case& c : cases) {
    runtime_refresh_set(0, 1000);
    g_cpu.master_cycles = 1000 + c.elapsed;
    runtime_apply_refresh_stall();
    u64 acc = 0, mark = 0;
    runtime_refresh_get(&acc, &mark);
    EXPECT_EQ(g_cpu.master_cycles, 1000 + c.elapsed + c.charged) << c.elapsed;
    EXPECT_EQ(acc, c.left) << c.elapsed;
    // The charged cycles are not guest time for the next call.
    EXPECT_EQ(mark, g_cpu.master_cycles);
  }
  // Part lines carry over: two calls of 700 cycles make one line.
  runtime_refresh_set(0, 1000);
  g_cpu.master_cycles = 1700;
  runtime_apply_refresh_stall();
  g_cpu.master_cycles += 700;
  runtime_apply_refresh_stall();
  EXPECT_EQ(g_cpu.master_cycles, 2400u + 40u);
}

// Guest time waits uncharged until a line has passed; a settle keeps it in
// the account, while a mark drops what came after the last settle or charge.
TEST_F(Refresh, SettledTimeCountsAndMarkedTimeDoesNot) {
  runtime_refresh_set(0, 1000);
  g_cpu.master_cycles = 1700;  // the CPU's time
  runtime_apply_refresh_stall();
  EXPECT_EQ(g_cpu.master_cycles, 1700u);  // nothing due yet
  runtime_refresh_settle();             // a run ends
  g_cpu.master_cycles += 5000;          // the clock moves without the CPU
  runtime_refresh_mark();
  g_cpu.master_cycles += 700;  // the CPU's time again: 1400 in all
  runtime_apply_refresh_stall();
  EXPECT_EQ(g_cpu.master_cycles, 1700u + 5000u + 700u + 40u);
  u64 acc = 0, mark = 0;
  runtime_refresh_get(&acc, &mark);
  EXPECT_EQ(acc, 1400u - 1364u);
  EXPECT_EQ(mark, g_cpu.master_cycles);
}

TEST(RecompStack, OverflowKeepsDepthAndPopsBackToThe63rd) {
  static std::string names[66];
  recomp_stack_reset();
  for (int k = 0; k < 65; ++k) {
    names[k] = "fn" + std::to_string(k);
    recomp_stack_push(names[k].c_str());
  }
  EXPECT_EQ(recomp_stack_depth(), 64);
  EXPECT_STREQ(recomp_current_name(), "fn64");
  recomp_stack_pop();
  EXPECT_EQ(recomp_stack_depth(), 63);
  EXPECT_STREQ(recomp_current_name(), "fn62");
  recomp_stack_reset();
  recomp_stack_pop();
  EXPECT_STREQ(recomp_current_name(), "(none)");
}

TEST(RecompStack, PrintsMostRecentFirst) {
  recomp_stack_reset();
  recomp_stack_push("outer");
  recomp_stack_push("inner");
  CaptureStderr();
  recomp_stack_print();
  EXPECT_EQ(GetCapturedStderr(), "Recomp call stack (2 deep):\n  [0] inner\n  [1] outer\n");
  recomp_stack_pop();
  EXPECT_STREQ(recomp_current_name(), "outer");
  recomp_stack_pop();
  EXPECT_STREQ(recomp_current_name(), "(none)");
}

TEST(RuntimeCore, MapperNamesAndGameId) {
  const char* expected[] = {"unknown", "lorom", "hirom", "superfx", "cx4", "dsp1", "dsp1_hirom", "sa1",
                            "sdd1", "unknown", "unknown"};
  for (int type = 0; type <= 10; ++type) EXPECT_STREQ(runtime_mapper_name(type), expected[type]);

  const GameInfo* saved = g_game_info;
  g_game_info = nullptr;
  EXPECT_STREQ(runtime_game_id(), "unknown");
  GameInfo info{};
  g_game_info = &info;
  EXPECT_STREQ(runtime_game_id(), "unknown");
  info.game_id = "duskmere";
  EXPECT_STREQ(runtime_game_id(), "duskmere");
  g_game_info = saved;
}

TEST(RuntimeCore, PostMortemMembers) {
  char buffer[512] = {};
  FILE* f = fmemopen(buffer, sizeof buffer, "w");
  crash_print_unresolved_abandons(f);
  crash_print_stack_balance(f);
  fclose(f);
  EXPECT_STREQ(buffer,
               "  \"unresolved_abandons\": {\n    \"total_hits\": 0,\n    \"distinct_sites\": 0,\n"
               "    \"overflowed_hits\": 0,\n    \"sites\": [\n    ]\n  },\n"
               "  \"stack_balance\": [],\n  \"stack_balance_disabled\": true,\n");
}

namespace {

std::string unresolved_abandons_text() {
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  crash_print_unresolved_abandons(f);
  fclose(f);
  std::string out(text, size);
  free(text);
  return out;
}

// Puts the table back as the program has it (empty) whatever a test did.
struct AbandonTableScope {
  ~AbandonTableScope() { g_unresolved_abandons = {}; }
};

}  // namespace

TEST(RuntimeCore, UnresolvedAbandonsListTheTableSitesInOrder) {
  AbandonTableScope scope;
  AbandonTable& t = g_unresolved_abandons;
  t.sites[0] = {0x808123, 5, 10, 42, 0xFF};
  t.sites[1] = {0x00C0DE, 1, 7, 7, 0};
  t.distinct_sites = 2;
  t.total_hits = 9;
  t.overflowed_hits = 3;
  EXPECT_EQ(unresolved_abandons_text(),
            "  \"unresolved_abandons\": {\n    \"total_hits\": 9,\n    \"distinct_sites\": 2,\n"
            "    \"overflowed_hits\": 3,\n    \"sites\": ["
            "\n      {\"site\": \"0x808123\", \"hits\": 5, \"first_frame\": 10, \"last_frame\": 42, \"last_hrv\": 255},"
            "\n      {\"site\": \"0x00C0DE\", \"hits\": 1, \"first_frame\": 7, \"last_frame\": 7, \"last_hrv\": 0}"
            "\n    ]\n  },\n");

  // A count past either end of the table lists no more than the table holds.
  struct Case {
    i32 count;
    size_t listed;
  } cases[] = {{-1, 0}, {kAbandonSiteCapacity, (size_t)kAbandonSiteCapacity}, {1000, (size_t)kAbandonSiteCapacity}};
  for (const Case& c : cases) {
    t.distinct_sites = c.count;
    const std::string out = unresolved_abandons_text();
    size_t listed = 0;
    for (size_t at = out.find("{\"site\""); at != std::string::npos; at = out.find("{\"site\"", at + 1)) listed++;
    EXPECT_EQ(listed, c.listed) << c.count;
    EXPECT_NE(out.find("\"distinct_sites\": " + std::to_string(c.count) + ",\n"), std::string::npos) << out;
  }
}

namespace {

// A LoROM whose reset code stores a marker in work RAM and then idles at its
// own address, so a start that resumes somewhere else is seen.
std::vector<u8> marker_rom(u8 marker, u16 idle_at) {
  Asm a(0x8000);
  a.b({0x78, 0x18, 0xFB, 0xE2, 0x30});            // SEI / CLC / XCE / SEP #$30
  a.op_b(0xA9, marker).op_w(0x8D, 0x0010);        // LDA #marker / STA $0010
  a.op_w(0x4C, idle_at);                          // JMP idle
  RomSpec spec;
  spec.code = a.bytes;
  std::vector<u8> image = build_rom(spec);
  rom_put(image, spec, idle_at, {0x80, 0xFE});    // BRA *
  return image;
}

}  // namespace

// A second start in one process behaves as the first: the new program runs
// from its reset vector, not from where the previous one was left.
TEST(RuntimeStart, SecondStartRunsTheNewProgramFromItsResetVector) {
  runtime_set_game_info(test_game_info());
  const std::vector<u8> first = marker_rom(0x11, 0x9000);
  const std::vector<u8> second = marker_rom(0x22, 0xA000);
  testing::internal::CaptureStdout();
  ASSERT_NE(runtime_init(first.data(), i32(first.size())), nullptr);
  for (int i = 0; i < 60; i++) runtime_run_frame(0);
  EXPECT_EQ(g_wram[0x10], 0x11);
  EXPECT_EQ(game_resume_pc() & 0xFFFF, 0x9000u);
  ASSERT_NE(runtime_init(second.data(), i32(second.size())), nullptr);
  testing::internal::GetCapturedStdout();
  for (int i = 0; i < 3; i++) runtime_run_frame(0);
  EXPECT_EQ(g_wram[0x10], 0x22);
  EXPECT_EQ(game_resume_pc() & 0xFFFF, 0xA000u);
}

// The same with two test programs: the second one's picture matches its
// screenshot.
TEST(RuntimeStart, SecondStartShowsTheNewProgramsPicture) {
  REQUIRE_TEST_ROMS(roms);
  auto read = [](const std::string& path) {
    u64 size = 0;
    char* data = util_read_file(path.c_str(), &size);
    std::vector<u8> bytes;
    if (data) bytes.assign(data, data + size);
    free(data);
    return bytes;
  };
  const std::vector<u8> first = read(roms + "/krom/PPU/Mode7/RotZoom/RotZoom.sfc");
  const std::string base = roms + "/krom/HelloWorld/HelloWorld";
  const std::vector<u8> second = read(base + ".sfc");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  DecodedImage picture = {};
  ASSERT_TRUE(image_decode_file((base + ".png").c_str(), 3, &picture, nullptr));
  const unsigned char* expected = picture.pixels;
  ASSERT_EQ(picture.width * picture.height, 256 * 224);

  constexpr int kRow = 256 + 2 * kPpuMaxMargin;
  std::vector<u32> pixels(size_t(kRow) * 224);
  runtime_set_game_info(test_game_info());
  testing::internal::CaptureStdout();
  ASSERT_NE(runtime_init(first.data(), i32(first.size())), nullptr);
  ppu_begin_drawing(g_snes->ppu, pixels.data(), kRow * i32(sizeof(u32)), 0);
  for (int i = 0; i < 60; i++) {
    runtime_run_frame(0);
    game_render_frame();
  }
  ASSERT_NE(runtime_init(second.data(), i32(second.size())), nullptr);
  testing::internal::GetCapturedStdout();
  ppu_begin_drawing(g_snes->ppu, pixels.data(), kRow * i32(sizeof(u32)), 0);
  for (int i = 0; i < 300; i++) {
    runtime_run_frame(0);
    game_render_frame();
  }
  // Colour compared at the console's 5 bits a channel.
  auto level = [](u32 v) { return int((v * 31 + 127) / 255); };
  int wrong = 0;
  for (int y = 0; y < 224; y++) {
    for (int x = 0; x < 256; x++) {
      const u32 got = pixels[size_t(y) * kRow + g_snes->ppu->extra_left + x];
      const unsigned char* e = expected + (size_t(y) * 256 + x) * 3;
      for (int c = 0; c < 3; c++) {
        const u32 g = got >> (16 - 8 * c) & 0xFF;
        if ((g >> 3) != u32(e[c] >> 3) && level(g) != level(e[c])) {
          wrong++;
          break;
        }
      }
    }
  }
  image_free(&picture);
  ppu_begin_drawing(g_snes->ppu, nullptr, 0, 0);
  EXPECT_EQ(wrong, 0);
}

// The console reads the guest clock and the open-bus byte through its hook
// record; the runtime points that record at its own state before main, so the
// console follows the guest without runtime_init.
TEST(RuntimeCore, ConsoleFollowsTheGuestRecordAndRestartsTheRefreshCharge) {
  EXPECT_EQ(g_console_hooks.guest_clock, &g_cpu.master_cycles);
  EXPECT_EQ(g_console_hooks.open_bus, &g_cpu.open_bus);
  EXPECT_EQ(g_console_hooks.interp_running, &g_interp_running);
  g_cpu.master_cycles = 777777;
  runtime_refresh_set(99, 5);
  audio_timing_reset();
  u64 acc = 1, mark = 0;
  runtime_refresh_get(&acc, &mark);
  EXPECT_EQ(acc, 0u);
  EXPECT_EQ(mark, 777777u);

  g_interp_current_pc = 0x80ABCD;
  g_cpu.PB = 0x80;
  g_cpu.DB = 0x7E;
  g_cpu.S = 0x1FF0;
  ConsoleGuestContext at{};
  g_console_hooks.guest_context(&at);
  EXPECT_EQ(at.pb, 0x80);
  EXPECT_EQ(at.db, 0x7E);
  EXPECT_EQ(at.s, 0x1FF0);
  EXPECT_EQ(at.interp_pc, 0x80ABCDu);
  EXPECT_STREQ(at.function, recomp_current_name());
  g_interp_current_pc = 0;
  g_cpu = CpuState{};
}
