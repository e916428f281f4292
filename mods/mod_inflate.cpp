// mods/mod_inflate.cpp — raw DEFLATE through zlib, bounded by the size that
// the archive's directory declares.
#include "mods/mod_inflate.h"

#include <algorithm>
#include <climits>

#include <zlib.h>

// The output grows in steps instead of being sized from the declared length at
// once, so an entry that claims far more than its data can hold never costs a
// large allocation before the stream itself runs out.
static constexpr u64 kFirstChunk = 64 * 1024;

bool mod_inflate(const u8* data, u64 length, u64 expected, std::vector<u8>& out) {
  out.clear();
  if (length > UINT_MAX || expected >= UINT_MAX) return false;
  // One byte of room past the expected size: a stream that is still producing
  // once the expected size is reached is longer than declared.
  const u64 limit = expected + 1;
  out.resize(std::min(limit, std::max(kFirstChunk, length * 4)));

  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return false;
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(length);
  int rc = Z_OK;
  for (;;) {
    zs.next_out = out.data() + zs.total_out;
    zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
    rc = inflate(&zs, Z_FINISH);
    if (rc != Z_BUF_ERROR || zs.avail_out != 0 || out.size() >= limit) break;
    out.resize(std::min(limit, u64(out.size()) * 2));
  }
  const u64 produced = zs.total_out;
  inflateEnd(&zs);
  out.resize(produced);
  return rc == Z_STREAM_END && produced == expected;
}
