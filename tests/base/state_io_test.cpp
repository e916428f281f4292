/*
 * Checks that one walk over a struct's fields can measure, save, load or skip it, depending only
 * on the StateHandler passed in. sample_state makes the same two transfers in the same order every
 * time, and the tests then look at the handler's position and error. Memory, skip and file
 * handlers are each also run past the end of their data.
 */
#include "base/state_io.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Moved field by field, it takes 4 + 5 = 9 bytes, without the struct's tail padding.
struct Sample {
  u32 a;
  u8 b[5];
};

void sample_state(Sample* s, StateHandler* sh) {
  state_field(sh, &s->a);
  sh->transfer(sh, s->b, sizeof s->b);
}

TEST(StateMemHandler, MeasureSaveLoadRoundTrip) {
  Sample in = {0x12345678, {1, 2, 3, 4, 5}};
  // With no buffer, a saving handler only counts bytes; a loading one fails instead.
  StateHandler measure = state_mem_handler(nullptr, 0, true);
  sample_state(&in, &measure);
  ASSERT_FALSE(measure.error);
  ASSERT_EQ(measure.position, 9u);

  u8 buffer[9];
  StateHandler save = state_mem_handler(buffer, sizeof buffer, true);
  sample_state(&in, &save);
  ASSERT_FALSE(save.error);

  Sample out = {};
  StateHandler load = state_mem_handler(buffer, sizeof buffer, false);
  sample_state(&out, &load);
  ASSERT_FALSE(load.error);
  EXPECT_EQ(out.a, in.a);
  EXPECT_EQ(memcmp(out.b, in.b, 5), 0);
}

TEST(StateMemHandler, ShortBufferSetsErrorAndStopsTransfers) {
  u8 buffer[6] = {9, 9, 9, 9, 9, 9};
  Sample out = {};
  StateHandler load = state_mem_handler(buffer, sizeof buffer, false);
  // The u32 uses four of the six bytes; the five of b don't fit in the two left.
  sample_state(&out, &load);
  EXPECT_TRUE(load.error);
  EXPECT_EQ(load.position, 4u);  // the failing transfer moved nothing
  u32 more = 0;
  state_field(&load, &more);
  EXPECT_EQ(load.position, 4u);

  StateHandler read_without_buffer = state_mem_handler(nullptr, 0, false);
  state_field(&read_without_buffer, &more);
  EXPECT_TRUE(read_without_buffer.error);
}

TEST(StateMemHandler, PeekReadsAheadWithoutMoving) {
  u8 buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  StateHandler sh = state_mem_handler(buffer, sizeof buffer, false);
  sh.position = 2;
  u8 got[2] = {};
  // The offset counts from position: 2 + 4 = 6, the last two bytes.
  ASSERT_TRUE(sh.peek(&sh, 4, got, 2));
  EXPECT_EQ(got[0], 7);
  EXPECT_EQ(got[1], 8);
  EXPECT_EQ(sh.position, 2u);
  EXPECT_FALSE(sh.peek(&sh, 5, got, 2));  // one byte short
  // Added to position 2, this offset would wrap round to 1, so a plain sum would seem in range.
  EXPECT_FALSE(sh.peek(&sh, ~0ull, got, 2));

  StateHandler writer = state_mem_handler(buffer, sizeof buffer, true);
  EXPECT_FALSE(writer.peek(&writer, 0, got, 1));
}

TEST(StateSkipHandler, WalksPositionsOnly) {
  u8 image[10] = {};
  StateHandler sh = state_skip_handler(image, sizeof image);
  Sample s = {7, {}};
  sample_state(&s, &sh);
  EXPECT_FALSE(sh.error);
  EXPECT_EQ(sh.position, 9u);
  EXPECT_EQ(s.a, 7u);  // nothing copied
  EXPECT_TRUE(state_skipping(&sh));
  EXPECT_TRUE(state_loading(&sh));
  StateHandler mem = state_mem_handler(image, sizeof image, false);
  EXPECT_FALSE(state_skipping(&mem));
  // Only one of the ten bytes is left, too few for the u32.
  sample_state(&s, &sh);
  EXPECT_TRUE(sh.error);
}

TEST(StateFileHandler, ShortReadSetsError) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  Sample in = {42, {1, 1, 1, 1, 1}};
  StateHandler save = state_file_handler(f, true);
  sample_state(&in, &save);
  ASSERT_FALSE(save.error);
  // Reading starts at the first byte saved, and C requires a reposition or flush between writing
  // and reading one stream.
  rewind(f);
  Sample out = {};
  StateHandler load = state_file_handler(f, false);
  sample_state(&out, &load);
  EXPECT_FALSE(load.error);
  EXPECT_EQ(out.a, 42u);
  sample_state(&out, &load);
  EXPECT_TRUE(load.error);
  fclose(f);
}

}  // namespace
