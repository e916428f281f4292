// The built-in hardware tables against the published copies in the shared
// hardware-data folder (VANTOR_HWDATA, or "hwdata" beside VANTOR_TEST_ROMS).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/apu.h"
#include "console/dsp.h"

namespace {

// Checks the built-in boot ROM, Gaussian and rate tables against number files in a folder found
// through the environment. Each test skips when the Gaussian file can't be opened there, then
// parses its own file and asserts the count before indexing, so a short or absent file stops the
// test.
std::string hwdata_dir() {
  if (const char* dir = std::getenv("VANTOR_HWDATA"); dir && *dir) return dir;
  if (const char* roms = std::getenv("VANTOR_TEST_ROMS"); roms && *roms) {
    std::string path(roms);
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    // With trailing separators gone, "/a/roms/" gives "/a/hwdata" and a bare "roms" gives
    // "./hwdata".
    const size_t slash = path.find_last_of("/\\");
    return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/hwdata";
  }
  return {};
}

// Whitespace-separated numbers of a file, skipping '#' comment lines.
std::vector<long> read_numbers(const std::string& path, int base) {
  std::ifstream in(path);
  std::vector<long> values;
  std::string line;
  while (std::getline(in, line)) {
    // A '#' counts only in the first column; after leading space its line is parsed as numbers.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string word;
    while (words >> word) values.push_back(std::strtol(word.c_str(), nullptr, base));
  }
  return values;
}

// A macro because GTEST_SKIP returns from the function it expands in, which must be the test
// itself. The static_assert takes the caller's semicolon.
#define REQUIRE_HWDATA(var)                                                         \
  const std::string var = hwdata_dir();                                             \
  if (var.empty() || !std::ifstream(var + "/dsp_gauss.txt"))                        \
    GTEST_SKIP() << "hardware tables not found (set VANTOR_HWDATA); skipping";     \
  static_assert(true, "")

TEST(HardwareTables, BootRomMatches) {
  REQUIRE_HWDATA(dir);
  const std::vector<long> bytes = read_numbers(dir + "/spc700_ipl.hex", 16);
  ASSERT_EQ(bytes.size(), 64u);
  for (int i = 0; i < 64; i++) EXPECT_EQ(kApuBootRom[i], bytes[i]) << "byte " << i;
}

TEST(HardwareTables, GaussianTableMatches) {
  REQUIRE_HWDATA(dir);
  const std::vector<long> values = read_numbers(dir + "/dsp_gauss.txt", 10);
  ASSERT_EQ(values.size(), 512u);
  for (int i = 0; i < 512; i++) EXPECT_EQ(kDspGauss[i], values[i]) << "entry " << i;
}

TEST(HardwareTables, RatePeriodsMatch) {
  REQUIRE_HWDATA(dir);
  const std::vector<long> rows = read_numbers(dir + "/dsp_rates.txt", 10);  // rate period offset
  ASSERT_EQ(rows.size(), 32u * 3);
  for (int rate = 0; rate < 32; rate++) {
    EXPECT_EQ(rows[3 * rate], rate);
    // The offset column is not compared: rate 2 uses rows[6] and rows[7], not rows[8].
    EXPECT_EQ(kDspRates[rate], rows[3 * rate + 1]) << "rate " << rate;
  }
}

}  // namespace
