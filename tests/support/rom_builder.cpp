// tests/support/rom_builder.cpp — synthetic ROM images for tests.
#include "support/rom_builder.h"

#include <algorithm>
#include <cstring>

// Offset of the header within the image, copier header excluded; both values are where bank-0
// address $FFC0 lands.
static u32 header_place(const RomSpec& spec) { return spec.layout == RomLayout::LoRom ? 0x7FC0 : 0xFFC0; }
static u32 copier_bytes(const RomSpec& spec) { return spec.copier_header ? 512 : 0; }

u32 rom_file_offset(const RomSpec& spec, u16 address) {
  // LoROM drops the top address bit, so $8000 is offset 0 and $FFC0 is 0x7FC0; HiROM uses the
  // address as it is.
  u32 in_image = spec.layout == RomLayout::LoRom ? (address & 0x7FFFu) : address;
  return copier_bytes(spec) + in_image;
}

// Sum of every image byte in 16 bits, with the checksum pair counted as
// $0000/$FFFF (whose bytes add up the same as any checksum and complement).
static void refresh_checksum(std::vector<u8>& image, const RomSpec& spec) {
  u8* H = image.data() + copier_bytes(spec) + header_place(spec);
  H[0x1C] = 0xFF;
  H[0x1D] = 0xFF;
  H[0x1E] = 0x00;
  H[0x1F] = 0x00;
  u16 sum = 0;
  // Starts after the copier header, which is no part of the sum. A sum of 0x1234 is stored as CB
  // ED 34 12, complement first.
  for (size_t i = copier_bytes(spec); i < image.size(); i++) sum = static_cast<u16>(sum + image[i]);
  u16 complement = static_cast<u16>(~sum);
  H[0x1C] = static_cast<u8>(complement);
  H[0x1D] = static_cast<u8>(complement >> 8);
  H[0x1E] = static_cast<u8>(sum);
  H[0x1F] = static_cast<u8>(sum >> 8);
}

std::vector<u8> build_rom(const RomSpec& spec) {
  u32 place = header_place(spec);
  // Makes room for the whole header and the vectors: a HiROM spec left at 0x8000 bytes grows to
  // 0x10000.
  u32 size = std::max<u32>(spec.size, place + 0x40);
  std::vector<u8> image(copier_bytes(spec) + size, spec.fill);
  if (spec.copier_header) std::fill(image.begin(), image.begin() + 512, 0);
  u8* H = image.data() + copier_bytes(spec) + place;

  std::string title = spec.title.substr(0, 21);
  title.resize(21, ' ');
  memcpy(H, title.data(), 21);
  H[0x15] = static_cast<u8>(spec.map_mode >= 0 ? spec.map_mode : (spec.layout == RomLayout::LoRom ? 0x20 : 0x21));
  H[0x16] = spec.cart_type;
  // Ends as the smallest n with 1024 << n at least the size: 0x8000 gives 5, 0xC000 gives 6.
  u8 rom_shift = 0;
  while ((1024u << rom_shift) < size) rom_shift++;
  H[0x17] = rom_shift;
  H[0x18] = spec.ram_size;
  H[0x19] = spec.region;
  H[0x1A] = spec.maker;
  H[0x1B] = 0;
  if (spec.maker == 0x33) {
    memcpy(H - 16, "01", 2);
    memcpy(H - 14, "TEST", 4);
    H[-3] = spec.expansion_ram;
  }
  H[-1] = spec.subtype;

  // Emulation-mode and native vectors all point at the code.
  for (u32 v = 0x24; v < 0x40; v += 2) {
    H[v] = static_cast<u8>(spec.reset_vector);
    H[v + 1] = static_cast<u8>(spec.reset_vector >> 8);
  }
  u32 code_at = rom_file_offset(spec, spec.reset_vector);
  // Written after the header and vectors, so code long enough to reach them replaces their bytes;
  // what would pass the image's end is dropped.
  for (size_t i = 0; i < spec.code.size() && code_at + i < image.size(); i++) image[code_at + i] = spec.code[i];
  refresh_checksum(image, spec);
  return image;
}

// The spec must match the one the image was built from, as its layout and copier header locate
// both the bytes and the checksum.
void rom_put(std::vector<u8>& image, const RomSpec& spec, u16 address, const std::vector<u8>& bytes) {
  u32 at = rom_file_offset(spec, address);
  for (size_t i = 0; i < bytes.size() && at + i < image.size(); i++) image[at + i] = bytes[i];
  refresh_checksum(image, spec);
}
