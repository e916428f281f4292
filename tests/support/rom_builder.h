// tests/support/rom_builder.h — synthetic ROM images for tests.
//
// Builds a LoROM or HiROM image with an internal header (title, map-mode and
// cartridge-type bytes, sizes, region, maker, a valid checksum) and a code
// blob at the reset vector. Example:
//
//   RomSpec spec;
//   spec.layout = RomLayout::HiRom;
//   spec.code = {0xA9, 0x01, 0x80, 0xFE};   // LDA #$01; BRA *
//   std::vector<u8> image = build_rom(spec);
//
// Bank-0 addresses ($8000-$FFFF) of the image are reached with rom_put().
#pragma once

#include <string>
#include <vector>

#include "base/types.h"

enum class RomLayout { LoRom, HiRom };

struct RomSpec {
  RomLayout layout = RomLayout::LoRom;
  u32 size = 0x8000;            // image bytes, not counting a copier header
  bool copier_header = false;   // prepend 512 zero bytes
  std::string title = "TEST ROM";  // padded with blanks to 21 characters
  int map_mode = -1;            // -1: $20 for LoROM, $21 for HiROM
  u8 cart_type = 0x00;          // coprocessor nibble << 4 | chips nibble
  u8 ram_size = 0;              // header byte: 1024 << n bytes of battery RAM
  u8 region = 1;                // 1 = North America (NTSC)
  u8 maker = 0x01;              // $33 adds the extended header
  u8 subtype = 0;               // byte before the header (extended headers)
  u8 expansion_ram = 0;         // extended header byte at H - 3
  u16 reset_vector = 0x8000;
  // Placed at the reset vector; the default is SEI then an endless BRA.
  std::vector<u8> code = {0x78, 0x80, 0xFE};
  u8 fill = 0x00;               // every byte not otherwise set
};

std::vector<u8> build_rom(const RomSpec& spec);

// File offset of a bank-0 address in the image's layout, copier header
// included when the description asks for one.
u32 rom_file_offset(const RomSpec& spec, u16 address);

// Writes bytes at a bank-0 address and refreshes the checksum.
void rom_put(std::vector<u8>& image, const RomSpec& spec, u16 address, const std::vector<u8>& bytes);
