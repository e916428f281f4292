// The record of where the guest stands, at the end of a save state: a record
// no console could have written is refused with its reason before anything
// changes, the record is found in one place only, older layouts keep what
// they carry, and a state without one leaves no halt of the replaced frames.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/dma.h"
#include "console/snes.h"
#include "runtime/frame_driver.h"
#include "runtime/frame_runner.h"
#include "runtime/runtime.h"
#include "services/savestate.h"
#include "support/runtime_fixture.h"

namespace {

using Bytes = std::vector<u8>;

// Payload offsets of the fields in the record as this build writes it.
constexpr u64 kRecordSize = 8 + 44;
constexpr u64 kResumeAt = 8, kWaitingAt = 12, kFlagsAt = 8 + 18, kOwedAt = 8 + 28, kRefreshAt = 8 + 36;
// The most a frame end can leave owed: the longest general DMA and one
// refresh charge of 4096 lines.
constexpr u64 kMostOwed = kDmaLongestTransfer + 40 * 4096;

void put_u64(Bytes& b, u64 at, u64 v) {
  for (int i = 0; i < 8; ++i) b[at + i] = u8(v >> (8 * i));
}
void put_u32(Bytes& b, u64 at, u32 v) {
  for (int i = 0; i < 4; ++i) b[at + i] = u8(v >> (8 * i));
}

class GuestRecord : public ::testing::Test {
 protected:
  GameInfo info_{};

  void SetUp() override {
    RomSpec spec;
    spec.code = {0x78, 0xE6, 0x10, 0x80, 0xFC};  // SEI / INC $10 / BRA
    ASSERT_NE(load_test_rom(build_rom(spec)), nullptr);
    info_ = *test_game_info();
    info_.write_extra_state = game_write_state;
    info_.read_extra_state = game_read_state;
    info_.validate_state = game_validate_state;
    info_.after_load = game_after_state_load;
    g_game_info = &info_;
    for (int i = 0; i < 3; ++i) runtime_run_frame(0);
  }
  void TearDown() override { g_game_info = test_game_info(); }

  static Bytes save() {
    Bytes b(savestate_save_memory(nullptr, 0));
    EXPECT_EQ(savestate_save_memory(b.data(), b.size()), b.size());
    return b;
  }
  static bool load(const Bytes& b) { return savestate_load_memory(b.data(), b.size()); }
  static u64 record_at(const Bytes& b) { return b.size() - kRecordSize; }
  // Expects the load refused with a reason holding `reason`, the machine and
  // the owed halt as they were.
  static void expect_refused(const Bytes& image, const std::string& reason) {
    const Bytes before = save();
    const u64 owed = game_dma_stall_owed();
    const u64 loads = runtime_state_load_count();
    EXPECT_FALSE(load(image));
    EXPECT_NE(std::string(savestate_load_failure()).find(reason), std::string::npos) << savestate_load_failure();
    EXPECT_EQ(runtime_state_load_count(), loads);
    EXPECT_EQ(game_dma_stall_owed(), owed);
    EXPECT_TRUE(save() == before) << "the machine changed";
  }
};

TEST_F(GuestRecord, FieldsNoConsoleCanHoldAreRefusedBeforeAnythingChanges) {
  game_set_dma_stall_owed(kMostOwed);
  const Bytes intact = save();
  const u64 r = record_at(intact);
  ASSERT_EQ(memcmp(intact.data() + r, "GRUN", 4), 0);
  game_set_dma_stall_owed(77);
  struct Case {
    const char* what;
    u64 at;
    u64 value;
    int width;
    const char* reason;
  };
  const Case cases[] = {
      {"owed halt of 2^64-1", kOwedAt, ~0ull, 8, "a DMA halt still owed of 18446744073709551615"},
      {"owed halt of 10^9", kOwedAt, 1000000000ull, 8, "a DMA halt still owed of 1000000000"},
      {"owed halt one past the most", kOwedAt, kMostOwed + 1, 8, "a DMA halt still owed"},
      {"refresh of 2^64-1", kRefreshAt, ~0ull, 8, "a refresh time still to charge"},
      {"resume point past 24 bits", kResumeAt, 0x1000000, 4, "a resume point of 16777216"},
      {"waiting flag 2", kWaitingAt, 2, 1, "a waiting flag of 2"},
      {"emulation flag 2", kFlagsAt + 2, 2, 1, "a processor flag of 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = intact;
    if (c.width == 8) put_u64(bad, r + c.at, c.value);
    else if (c.width == 4) put_u32(bad, r + c.at, (u32)c.value);
    else bad[r + c.at] = (u8)c.value;
    expect_refused(bad, "it is damaged: its record of where the game stands holds ");
    expect_refused(bad, c.reason);
  }
  // The most a console can owe is still a state it can have saved.
  ASSERT_TRUE(load(intact)) << savestate_load_failure();
  EXPECT_EQ(game_dma_stall_owed(), kMostOwed);
  EXPECT_STREQ(savestate_load_failure(), "");
}

// Bytes around the record: between the console's blocks and the record, or
// after it. Refused whether or not the guest has started, never read as a
// state without the record (which would boot the loaded memory from reset).
TEST_F(GuestRecord, RecordApartFromTheConsoleBlocksIsRefused) {
  const Bytes intact = save();
  const u64 r = record_at(intact);
  Bytes junk_before = intact;
  junk_before.insert(junk_before.begin() + (long)r, {0xDE, 0xAD, 0xBE, 0xEF});
  Bytes junk_after = intact;
  junk_after.insert(junk_after.end(), {0xDE, 0xAD});
  ASSERT_TRUE(game_state_has_record(junk_before.data(), junk_before.size()));
  for (bool started : {true, false}) {
    SCOPED_TRACE(started ? "running guest" : "guest not started");
    if (!started) game_reset_notify();
    expect_refused(junk_before, "4 bytes stand between the console's blocks and the record");
    expect_refused(junk_after, "are not a record of where the game stands");
  }
  game_reset_notify();
  ASSERT_TRUE(load(intact)) << savestate_load_failure();
  EXPECT_NE(game_resume_pc(), 0u) << "the guest goes on from the record";
}

// A state cut short says so, not that the cut took its record away.
TEST_F(GuestRecord, CutStateIsRefusedAsCutShort) {
  const Bytes intact = save();
  game_reset_notify();  // before the first frame a missing record is refused too
  // Inside the console's blocks, and inside the record: in its name, its
  // length and its fields.
  for (u64 keep : {u64(12), intact.size() / 2, record_at(intact) - 1, record_at(intact) + 2, record_at(intact) + 6,
                   record_at(intact) + 9, intact.size() - 1}) {
    SCOPED_TRACE(keep);
    expect_refused(Bytes(intact.begin(), intact.begin() + (long)keep), "it is cut short");
  }
  expect_refused(Bytes(intact.begin(), intact.begin() + (long)record_at(intact)), kStateWithoutRecord);
}

// Older records: one with the owed halt but no refresh time keeps its halt;
// the oldest, without either, owes none; so does a state without a record,
// whatever the live machine owed.
TEST_F(GuestRecord, OlderLayoutsAndNoRecordSetTheOwedHalt) {
  game_set_dma_stall_owed(123456);
  const Bytes intact = save();
  const u64 r = record_at(intact);
  Bytes no_refresh(intact.begin(), intact.end() - 8);
  put_u32(no_refresh, r + 4, 36);
  Bytes oldest(intact.begin(), intact.end() - 16);
  put_u32(oldest, r + 4, 28);
  const Bytes no_record(intact.begin(), intact.begin() + (long)r);
  struct Case {
    const char* what;
    const Bytes& image;
    u64 owed;
  };
  const Case cases[] = {{"owed halt, no refresh", no_refresh, 123456},
                        {"neither", oldest, 0},
                        {"no record", no_record, 0},
                        {"this build's", intact, 123456}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    game_set_dma_stall_owed(999);
    ASSERT_TRUE(load(c.image)) << savestate_load_failure();
    EXPECT_EQ(game_dma_stall_owed(), c.owed);
  }
}

}  // namespace
