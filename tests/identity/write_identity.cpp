// tests/identity/write_identity.cpp — the identity header for the title glue's
// test build: the MSU-1 test game (support/msu_pack.h) as the expected dump.
//   write_identity HEADER
// The header is rewritten only when its text changes.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/digest.h"
#include "support/msu_pack.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_identity HEADER\n");
    return 2;
  }
  const std::vector<u8> rom = msu_test_rom();
  u8 sha[32];
  sha256_digest(rom.data(), rom.size(), sha);
  char sha_hex[65];
  digest_to_hex(sha, 32, sha_hex);
  char crc_hex[9];
  std::snprintf(crc_hex, sizeof crc_hex, "%08x", crc32_digest(rom.data(), rom.size()));

  const std::string text = std::string("// Written by the test build (tests/identity/write_identity.cpp); do not edit.\n") +
                           "#pragma once\n#define ORVALE_ROM_SHA256 \"" + sha_hex + "\"\n#define ORVALE_ROM_CRC32 \"" +
                           crc_hex + "\"\n";
  std::stringstream old;
  old << std::ifstream(argv[1], std::ios::binary).rdbuf();
  if (old.str() == text) return 0;
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  return out.flush() ? 0 : 1;
}
