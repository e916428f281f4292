#include <gtest/gtest.h>

#include <string>

#include "runtime/runtime.h"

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
