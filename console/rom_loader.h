// console/rom_loader.h — turns a ROM image into a mapped cartridge: finds the
// internal header by scoring the candidate places, recognises a 512-byte
// copier header, picks the board, sizes the battery RAM and pads the image.
#pragma once

#include <cstddef>

#include "base/types.h"

struct Snes;

// The four places an internal header may sit in a file: LoROM and HiROM,
// each with and without a 512-byte copier header in front.
constexpr u32 kHeaderLoRom = 0x7FC0;
constexpr u32 kHeaderLoRomCopier = 0x81C0;
constexpr u32 kHeaderHiRom = 0xFFC0;
constexpr u32 kHeaderHiRomCopier = 0x101C0;

constexpr u32 kRomMinSize = 32768;
// Largest image accepted: the S-DD1's bank registers reach sixteen 1 MiB
// blocks, more than any other board addresses; a file may carry a 512-byte
// copier header on top.
constexpr size_t kRomMaxSize = 16u << 20;
constexpr u64 kRomMaxFileSize = kRomMaxSize + 512;

// One parsed candidate header.
struct CartHeader {
  u8 header_version;  // 1; 2 with a zero 21st title byte; 3 with maker $33
  char title[22];     // non-printable bytes shown as '.'
  u8 speed;           // high nibble of the map-mode byte
  u8 map_type;        // low nibble of the map-mode byte
  u8 coprocessor;     // high nibble of the cartridge-type byte
  u8 chips;           // low nibble of the cartridge-type byte
  u32 rom_size;
  u32 ram_size;
  u8 region;
  u8 maker;
  u8 version;
  u16 checksum_complement;
  u16 checksum;
  char maker_code[3];
  char game_code[5];
  u32 flash_size;
  u32 expansion_ram_size;
  u8 special_version;
  u8 coprocessor_subtype;
  i16 score;  // -50 for a candidate that was not parsed
  u8 pal;
  u8 cart_type;
  // The raw map-mode and cartridge-type bytes, kept for the board choice.
  u8 map_mode_byte;
  u8 cart_type_byte;
};

// Fills and scores the candidate at place (one of the kHeader* offsets).
void snes_parse_header(const u8* data, size_t size, u32 place, CartHeader* header);

// Loads a ROM image into the console's cartridge; the caller keeps data.
// A refused image prints why and returns false, leaving the previous
// cartridge as it was.
bool snes_load(Snes* snes, const u8* data, size_t size);
// Whether a file of size bytes could be a ROM image at all, so that no more
// than a ROM is ever read; on refusal *reason gets the load's own text
// ("rom too large (...)").
bool snes_rom_size_check(u64 size, char* reason, size_t reason_size);
// Whether snes_load would take the image, found without printing or touching
// any cartridge; on refusal *reason gets the text the load would give.
bool snes_load_check(const u8* data, size_t size, char* reason, size_t reason_size);
// Why the last snes_load refused its image ("rom too small (1000 bytes, at
// least 32768)"); empty after a load that succeeded.
const char* snes_load_error();
