// base/byte_order.h — little-endian byte order, the order of every file,
// image and record the program writes and of the console's own words.
#pragma once

#include "base/types.h"

inline u16 read_le16(const u8* p) { return (u16)(p[0] | p[1] << 8); }
inline u32 read_le32(const u8* p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }
inline u64 read_le64(const u8* p) { return (u64)read_le32(p) | (u64)read_le32(p + 4) << 32; }

inline void write_le16(u8* p, u16 v) {
  p[0] = (u8)v;
  p[1] = (u8)(v >> 8);
}
inline void write_le32(u8* p, u32 v) {
  for (int i = 0; i < 4; i++) p[i] = (u8)(v >> (8 * i));
}
inline void write_le64(u8* p, u64 v) {
  for (int i = 0; i < 8; i++) p[i] = (u8)(v >> (8 * i));
}
