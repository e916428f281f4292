/*
 * Builds a ZIP archive in memory. For each file it appends a local header and the raw bytes to the
 * output while collecting a matching central directory record in a second string. The directory
 * and the end record follow once all files are in, because they need the final offsets.
 */
#include "support/stored_zip.h"

#include "base/types.h"

namespace {

// The archive's own CRC-32 (the console tests link this file without the
// runtime's digests).
u32 crc32_of(const std::string& data) {
  u32 crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    // Bit-by-bit reflected CRC-32: the text 123456789 gives 0xCBF43926.
    for (int k = 0; k < 8; k++) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

void put16(std::string& out, u32 v) {
  out += char(v & 0xFF);
  out += char((v >> 8) & 0xFF);
}
void put32(std::string& out, u32 v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

}  // namespace

std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out, central;
  for (const auto& [name, data] : files) {
    // Taken before the local header is appended, because the directory entry must point at that
    // header.
    u32 offset = u32(out.size());
    u32 crc = crc32_of(data);
    auto header = [&](std::string& to, bool local) {
      put32(to, local ? 0x04034b50 : 0x02014b50);
      if (!local) put16(to, 20);
      put16(to, 20);
      put16(to, 0);  // flags
      put16(to, 0);  // stored
      put32(to, 0);  // time and date
      put32(to, crc);
      // Compressed size, then uncompressed size, equal because the bytes are stored as they are.
      put32(to, u32(data.size()));
      put32(to, u32(data.size()));
      put16(to, u32(name.size()));
      put16(to, 0);
      if (!local) {
        put16(to, 0);  // comment
        put16(to, 0);  // disk
        put16(to, 0);  // internal attributes
        put32(to, 0);  // external attributes
        put32(to, offset);
      }
      to += name;
    };
    header(out, true);
    out += data;
    header(central, false);
  }
  u32 central_offset = u32(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, u32(files.size()));
  put16(out, u32(files.size()));
  put32(out, u32(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  return out;
}
