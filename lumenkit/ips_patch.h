// lumenkit/ips_patch.h — applying an IPS or IPS32 patch to a ROM image in
// memory.
#pragma once

#include "base/types.h"

// Patched images may not grow past this: an IPS32 offset reaches 4 GiB, and
// an untrusted patch must not make the launcher allocate that much.
constexpr u64 kLmkIpsMaxImage = 256ull << 20;

// On success *out_image gets a new buffer (the caller frees it with free())
// and *out_size its length; on failure both are left untouched. rom may be
// null only when rom_size is 0.
bool lmk_ips_apply(const u8* rom, u64 rom_size, const u8* patch, u64 patch_size, u8** out_image, u64* out_size);
