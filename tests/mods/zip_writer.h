// tests/mods/zip_writer.h — builds ZIP archives byte by byte for the archive
// reader's tests. Every field the reader looks at can be set to any value, so
// a test can write exactly the damaged or hostile archive it needs.
#pragma once

#include <zlib.h>

#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/types.h"
#include "runtime/digest.h"

struct ZipTestEntry {
  std::string name;
  std::string data;   // the unpacked content
  u16 method = 0;     // 8 deflates data with zlib; any other value stores it as it is
  u16 flags = 0;
  u16 made_by = 20;   // high byte 3 marks a Unix archiver
  u32 external_attributes = 0;
  bool data_descriptor = false;  // zeros in the local header, sizes after the data
  // Overrides of what the writer would compute.
  std::optional<std::string> payload;  // the bytes stored as the entry's data
  std::optional<u32> crc32, compressed_size, uncompressed_size, local_header_offset;
  std::optional<u16> central_name_length;
  std::string central_extra, central_comment, local_extra;
  std::optional<u32> local_signature;
};

struct ZipTestArchive {
  std::vector<ZipTestEntry> entries;
  std::string comment;
  std::optional<u16> entry_count;
  std::optional<u32> directory_size, directory_offset;
  std::string trailing;  // bytes after the end record
};

// An entry with the given content; tweak (when given) then changes any field.
template <typename Tweak = void (*)(ZipTestEntry&)>
inline ZipTestEntry zip_entry(std::string name, std::string data = "", u16 method = 0, Tweak tweak = nullptr) {
  ZipTestEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.method = method;
  if constexpr (!std::is_pointer_v<Tweak>) tweak(e);
  else if (tweak) tweak(e);
  return e;
}

inline std::string zip_deflate_raw(const std::string& data) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

inline void zip_put16(std::string& s, u32 v) {
  s.push_back(char(v & 0xFF));
  s.push_back(char(v >> 8 & 0xFF));
}
inline void zip_put32(std::string& s, u32 v) {
  zip_put16(s, v & 0xFFFF);
  zip_put16(s, v >> 16);
}

inline std::vector<u8> zip_build(const ZipTestArchive& archive) {
  std::string out, central;
  for (const ZipTestEntry& e : archive.entries) {
    const std::string payload = e.payload ? *e.payload : e.method == 8 ? zip_deflate_raw(e.data) : e.data;
    const u32 crc = e.crc32 ? *e.crc32 : crc32_digest(e.data.data(), e.data.size());
    const u32 csize = e.compressed_size ? *e.compressed_size : u32(payload.size());
    const u32 usize = e.uncompressed_size ? *e.uncompressed_size : u32(e.data.size());
    const u32 offset = e.local_header_offset ? *e.local_header_offset : u32(out.size());
    const u16 flags = u16(e.flags | (e.data_descriptor ? 8 : 0));

    zip_put32(out, e.local_signature ? *e.local_signature : 0x04034B50);
    zip_put16(out, 20);
    zip_put16(out, flags);
    zip_put16(out, e.method);
    zip_put32(out, 0);  // time and date
    zip_put32(out, e.data_descriptor ? 0 : crc);
    zip_put32(out, e.data_descriptor ? 0 : csize);
    zip_put32(out, e.data_descriptor ? 0 : usize);
    zip_put16(out, u32(e.name.size()));
    zip_put16(out, u32(e.local_extra.size()));
    out += e.name + e.local_extra + payload;
    if (e.data_descriptor) {
      zip_put32(out, 0x08074B50);
      zip_put32(out, crc);
      zip_put32(out, csize);
      zip_put32(out, usize);
    }

    zip_put32(central, 0x02014B50);
    zip_put16(central, e.made_by);
    zip_put16(central, 20);
    zip_put16(central, flags);
    zip_put16(central, e.method);
    zip_put32(central, 0);
    zip_put32(central, crc);
    zip_put32(central, csize);
    zip_put32(central, usize);
    zip_put16(central, e.central_name_length ? *e.central_name_length : u32(e.name.size()));
    zip_put16(central, u32(e.central_extra.size()));
    zip_put16(central, u32(e.central_comment.size()));
    zip_put16(central, 0);  // disk
    zip_put16(central, 0);  // internal attributes
    zip_put32(central, e.external_attributes);
    zip_put32(central, offset);
    central += e.name + e.central_extra + e.central_comment;
  }
  const u32 dir_offset = u32(out.size());
  out += central;
  const u16 count = archive.entry_count ? *archive.entry_count : u16(archive.entries.size());
  zip_put32(out, 0x06054B50);
  zip_put16(out, 0);
  zip_put16(out, 0);
  zip_put16(out, count);
  zip_put16(out, count);
  zip_put32(out, archive.directory_size ? *archive.directory_size : u32(central.size()));
  zip_put32(out, archive.directory_offset ? *archive.directory_offset : dir_offset);
  zip_put16(out, u32(archive.comment.size()));
  out += archive.comment + archive.trailing;
  return std::vector<u8>(out.begin(), out.end());
}
