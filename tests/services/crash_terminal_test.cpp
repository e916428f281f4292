/*
 * Checks a fixed-size line buffer: numbers must come out digit for digit as expected, a null text
 * must read as a placeholder, and text beyond the end must be dropped with the closing zero byte
 * kept.
 */
#include "services/crash_terminal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The crash lines are built by hand, without printf: each piece must read
// as printf would have written it.
TEST(CrashLine, NumbersReadAsPrintfWritesThem) {
  struct Case {
    u64 value;
    int digits;
    bool hex, upper;
    const char* text;
  } cases[] = {
      {0, 1, false, false, "0"},          {7, 3, false, false, "007"},
      {1234, 3, false, false, "1234"},    {~0ull, 1, false, false, "18446744073709551615"},
      {0, 1, true, false, "0"},           {0xDEADBEEF, 1, true, false, "deadbeef"},
      {0xFF, 4, true, true, "00FF"},      {0x12345, 4, true, true, "12345"},
      {~0ull, 1, true, false, "ffffffffffffffff"},
  };
  for (const Case& c : cases) {
    CrashLine line = {};
    if (c.hex) crash_line_add_hex(&line, c.value, c.digits, c.upper);
    else crash_line_add_decimal(&line, c.value, c.digits);
    // Built from text and length together, so a wrong length fails even when the characters are
    // right.
    EXPECT_EQ(std::string(line.text, line.length), c.text);
  }
  CrashLine line = {};
  crash_line_add(&line, nullptr);
  EXPECT_STREQ(line.text, "(null)");
}

TEST(CrashLine, AFullLineIsCutNeverOverrun) {
  CrashLine line = {};
  const std::string long_text(3000, 'x');
  crash_line_add(&line, long_text.c_str());
  crash_line_add_decimal(&line, 12345);
  // The 3000 characters fill every byte but the last, so the number added afterwards leaves no
  // trace.
  EXPECT_EQ(line.length, sizeof line.text - 1);
  EXPECT_EQ(std::string(line.text), std::string(sizeof line.text - 1, 'x'));
}

}  // namespace
