/*
 * Injects small tables of compiled bodies and RAM guards into the dispatcher, then checks which
 * call runs a body, which falls back and what is printed. A test sets m and x in g_cpu to pick one
 * of four body slots, calls by address, and compares the result with the reason the dispatcher
 * gives. The tables, g_cpu, g_wram and the refusal counts are global, so the fixture resets them
 * around each test.
 */
#include "runtime/aot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/runtime.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// The 7 tells a body that ran from the 0 that aot_call gives when none did.
int body_result_7(CpuState*) { return 7; }

// Dispatch over the built-in tables and over injected tables; the console is
// not created, so the mirror rule sees no cartridge.
struct Dispatch : testing::Test {
  Snes* saved_snes = nullptr;
  void SetUp() override {
    // Refusal counts outlive a test, and the messages print them, so an expected [x1] needs a
    // fresh start.
    ram_guard_clear_refusals_for_test();
    saved_snes = g_snes;
    g_snes = nullptr;
    cpu_state_init(&g_cpu, g_wram);
    memset(g_wram, 0, sizeof g_wram);
  }
  void TearDown() override {
    aot_set_active_tables(nullptr, 0, nullptr, 0);
    g_snes = saved_snes;
  }
};

}  // namespace

TEST_F(Dispatch, DefaultTablesHoldNoBody) {
  // The miss count is cumulative, so the test compares a difference. Five aot_call misses add 5;
  // the aot_has_body and aot_return_skip queries add nothing.
  u64 misses = aot_miss_count();
  for (u32 address : {0x000200u, 0x000204u, 0x008000u, 0x7E2000u, 0xC01234u}) {
    EXPECT_EQ(aot_call(&g_cpu, address, 2), 0) << std::hex << address;
    EXPECT_FALSE(aot_has_body(&g_cpu, address));
    EXPECT_EQ(aot_return_skip(address), 0);
  }
  EXPECT_EQ(aot_miss_count(), misses + 5);
  // $000200 has an entry without bodies, hence missing_exact_variant below and not missing_entry.
  EXPECT_NE(aot_entry_find(0x000200), nullptr);
  EXPECT_EQ(aot_entry_find(0x000201), nullptr);

  struct Case {
    u32 address;
    const char* reason;
  } cases[] = {{0x000200, "missing_exact_variant"},
               {0x000204, "missing_exact_variant"},
               {0x000208, "missing_entry"},
               {0x7E0200, "missing_entry"}};
  for (const Case& c : cases)
    for (u8 variant = 0; variant < 4; ++variant)
      EXPECT_STREQ(aot_fallback_reason(c.address, variant), c.reason) << std::hex << c.address;
}

TEST_F(Dispatch, BankMirrorFindsTheTwinEntryWithoutACartridge) {
  // Slot 3 alone is filled, and m = x = 1 selects it. The closing 2 is what aot_return_skip
  // reports.
  static const AotEntry entries[] = {{0x008000, {nullptr, nullptr, nullptr, body_result_7}, 2}};
  aot_set_active_tables(entries, 1, nullptr, 0);
  g_cpu.m = g_cpu.x = 1;
  // $808000 is not in the table; it differs from $008000 in bit 23 alone.
  EXPECT_EQ(aot_call(&g_cpu, 0x808000, 3), 7);
  EXPECT_EQ(g_cpu.entry_kind, 3);
  EXPECT_EQ(aot_return_skip(0x808000), 2);
  // Another variant has no body there.
  g_cpu.m = 0;
  EXPECT_FALSE(aot_has_body(&g_cpu, 0x008000));
  EXPECT_STREQ(aot_fallback_reason(0x808000, 0), "missing_exact_variant");
  EXPECT_STREQ(aot_fallback_reason(0x808000, 3), "compiled_entry_available_check_policy");
}

TEST_F(Dispatch, RamGuardAllowsMatchingCodeAndThinsItsRefusals) {
  static const u8 code[] = {0xA9, 0x01, 0x60};
  static AotEntry entries[] = {{0x7E2000, {nullptr, nullptr, nullptr, body_result_7}, 0},
                               {0x7E3000, {nullptr, nullptr, nullptr, body_result_7}, 0}};
  // The hash covers the same three bytes that are copied to work RAM below, so the first check
  // matches. $7E3000 gets no record, for the last case.
  static RamGuard guards[] = {{0x7E2000, 3, fnv1a32(code, 3)}};
  aot_set_active_tables(entries, 2, guards, 1);
  g_cpu.m = g_cpu.x = 1;
  memcpy(g_wram + 0x2000, code, 3);

  EXPECT_EQ(ram_guard_check(&g_cpu, 0x7E2000), 0);
  EXPECT_EQ(aot_call(&g_cpu, 0x7E2000, 2), 7);
  EXPECT_STREQ(aot_fallback_reason(0x7E2000, 3), "compiled_entry_available_check_policy");
  // Guarding reads work RAM directly: the guest's open-bus byte stays put.
  g_cpu.open_bus = 0x5A;
  ram_guard_check(&g_cpu, 0x7E2000);
  EXPECT_EQ(g_cpu.open_bus, 0x5A);

  g_wram[0x2001] = 0x02;  // the code changed since it was compiled
  // Asking for the reason does not count as a refusal: the first call in the loop still prints
  // [x1].
  EXPECT_STREQ(aot_fallback_reason(0x7E2000, 3), "ram_guard_mismatch");
  std::string printed;
  for (int k = 1; k <= 9; ++k) {
    CaptureStderr();
    EXPECT_EQ(aot_call(&g_cpu, 0x7E2000, 2), 0);
    printed += GetCapturedStderr();
  }
  // Printed on the 1st, 2nd, 4th and 8th refusal only.
  u32 got = fnv1a32(g_wram + 0x2000, 3);
  char line[256];
  std::string expected;
  for (int n : {1, 2, 4, 8}) {
    snprintf(line, sizeof line,
             "[ram-guard] $7E2000 live WRAM bytes no longer match the recompiled snapshot "
             "(expected FNV %08X, got %08X); running interpreter floor [x%d]\n",
             guards[0].fnv1a, got, n);
    expected += line;
  }
  EXPECT_EQ(printed, expected);

  // $7E3000 has a count of its own, so it starts at [x1] after nine refusals of $7E2000.
  CaptureStderr();
  EXPECT_EQ(ram_guard_check(&g_cpu, 0x7E3000), 1);
  EXPECT_EQ(GetCapturedStderr(),
            "[ram-guard] $7E3000 has an AOT body but no guard record; refusing to bounce, running "
            "interpreter floor [x1]\n");
  EXPECT_STREQ(aot_fallback_reason(0x7E3000, 3), "ram_guard_missing");
  // Outside work RAM nothing is guarded.
  EXPECT_EQ(ram_guard_check(&g_cpu, 0x008000), 0);
}

TEST_F(Dispatch, RefusalsPast32AddressesCountInTheFirstRow) {
  ram_guard_clear_refusals_for_test();
  static AotEntry entries[33];
  for (u32 k = 0; k < 33; ++k)
    entries[k] = {0x7F0000 + k * 16, {nullptr, nullptr, nullptr, body_result_7}, 0};
  // This address matches none of the 33 entries, so each check is refused for want of a record.
  static const RamGuard guards[] = {{0xFFFFFFFF, 0, 0}};
  aot_set_active_tables(entries, 33, guards, 1);

  CaptureStderr();
  for (u32 k = 0; k < 32; ++k) ram_guard_check(&g_cpu, entries[k].address);
  GetCapturedStderr();
  const u32 extra = entries[32].address;
  std::string printed;
  for (int k = 0; k < 3; ++k) {
    CaptureStderr();
    EXPECT_EQ(ram_guard_check(&g_cpu, extra), 1);
    printed += GetCapturedStderr();
  }
  // The first row holds its own refusal plus three from $7F0200: 1 + 3 = 4. Its count passes 2, 3
  // and 4 on the way, so messages appear at 2 and 4.
  EXPECT_EQ(ram_guard_refusals(entries[0].address), 4u);
  EXPECT_EQ(ram_guard_refusals(extra), 0u);
  EXPECT_EQ(printed,
            "[ram-guard] $7F0200 has an AOT body but no guard record; refusing to bounce, running "
            "interpreter floor [x2]\n"
            "[ram-guard] $7F0200 has an AOT body but no guard record; refusing to bounce, running "
            "interpreter floor [x4]\n");
}

TEST(DispatchLog, CrashMemberIsFixed) {
  char buffer[256] = {};
  FILE* f = fmemopen(buffer, sizeof buffer, "w");
  crash_print_dispatch_log(f);
  // Closing flushes the stream into the buffer, so it must precede the comparison.
  fclose(f);
  EXPECT_STREQ(buffer, "  \"dispatch_log\": {\"disabled\":true,\"total\":0,\"shown\":0,\"events\":[]},\n");
}
