// services/rsguard.h — the integrity container that binds a save-state image
// to the title's identity text and lets damaged files be recognised.
//
// Layout, little-endian, n = payload length:
//   0   8  "RSGUARD" followed by the byte 0x01
//   8   8  u64 n
//   16  32 identity text (1-31 bytes), zero-filled
//   48  n  payload (a save-state image)
//   48+n 4 u32 CRC-32 of everything before it
#pragma once

#include "base/types.h"

constexpr u64 kRsguardHeaderSize = 48;
constexpr u64 kRsguardOverhead = 52;  // header plus the trailing CRC
constexpr u32 kRsguardIdentityField = 32;

// Non-null, non-empty and shorter than 32 characters.
bool rsguard_identity_valid(const char* identity);

// Completes a container around the n payload bytes the caller has already
// placed at offset 48 of buffer. Returns n + 52, or 0 on failure; with a null
// buffer it only measures.
u64 rsguard_wrap(u8* buffer, u64 capacity, u64 n, const char* identity);

// Checks a container against identity and points at its payload (not copied).
// Bare data without the container magic is accepted as its own payload only
// when identity is null.
bool rsguard_unwrap(const u8* data, u64 length, const char* identity, const u8** payload,
                    u64* payload_length);
