// mods/mod_inflate.h — unpacking one DEFLATE entry of a mod archive.
#pragma once

#include <vector>

#include "base/types.h"

// Decodes a raw DEFLATE stream (no zlib or gzip wrapper) into out. Succeeds
// only when the stream's final block was reached and it produced exactly
// expected bytes; bytes after the final block are ignored. On failure out
// holds whatever was decoded and the caller discards it. Prints nothing.
bool mod_inflate(const u8* data, u64 length, u64 expected, std::vector<u8>& out);
