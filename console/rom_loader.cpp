// console/rom_loader.cpp — ROM loader and header scoring.
#include "console/rom_loader.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/byte_order.h"
#include "console/cart.h"
#include "base/console_hooks.h"
#include "console/ppu.h"
#include "console/snes.h"

static char g_load_error[160];

// Prints why the image was refused and keeps the reason for the caller.
static bool refuse(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vsnprintf(g_load_error, sizeof g_load_error, fmt, args);
  va_end(args);
  printf("Failed to load rom: %s\n", g_load_error);
  return false;
}

static bool refuse_out_of_memory(size_t size) { return refuse("out of memory for %zu bytes", size); }

// The reason texts are formatted in one place, for the load and for the
// checks made before it.
static void say(char* out, size_t out_size, const char* fmt, ...) {
  if (!out || out_size == 0) return;
  va_list args;
  va_start(args, fmt);
  vsnprintf(out, out_size, fmt, args);
  va_end(args);
}

static void say_too_large(u64 size, char* out, size_t out_size) {
  say(out, out_size, "rom too large (%llu bytes, at most %zu)", (unsigned long long)size, kRomMaxSize);
}

const char* snes_load_error() { return g_load_error; }

// A header size byte: 1 KiB << n. Bytes whose size would not fit 32 bits read
// as the largest size, so the board's cap applies instead of a wrap to 0.
static u32 kib_shifted(u8 n) {
  n &= 31;
  return n >= 22 ? 0x80000000u : 1024u << n;
}

static char printable(u8 c) { return (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '.'; }

static void copy_printable(char* out, const u8* in, size_t n) {
  for (size_t i = 0; i < n; i++) out[i] = printable(in[i]);
  out[n] = 0;
}

static i16 score_first_instruction(const u8* data, size_t size, u32 place, const CartHeader* h, u16 vector) {
  i16 s = (h->speed == 2 || h->speed == 3) ? -9 : -18;
  // The reset target seen through bank 0 of the layout this place implies.
  size_t target = static_cast<size_t>(place) + (vector & 0x7FFF) - 0x7FC0;
  if (target >= size) return static_cast<i16>(s - 6);
  u8 op = data[target];
  s = static_cast<i16>(s + ((op == 0x78 || op == 0x18) ? 20 : 14));  // SEI, CLC
  if (op == 0x4C || op == 0x5C || op == 0x9C) s = static_cast<i16>(s + 3);  // JMP, JML, STZ
  if (op == 0x00 || op == 0xFF || op == 0xDB) s = static_cast<i16>(s - 6);  // BRK, SBC long, STP
  return s;
}

void snes_parse_header(const u8* data, size_t size, u32 place, CartHeader* h) {
  memset(h, 0, sizeof *h);
  h->score = -50;
  h->cart_type = (place == kHeaderLoRom || place == kHeaderLoRomCopier) ? kCartLoRom : kCartHiRom;
  // The header spans H-16 .. H+$3F (the reset vector sits at H+$3C).
  if (place < 16 || size < static_cast<size_t>(place) + 0x40) return;
  const u8* H = data + place;

  copy_printable(h->title, H, 21);
  h->map_mode_byte = H[0x15];
  h->cart_type_byte = H[0x16];
  h->speed = H[0x15] >> 4;
  h->map_type = H[0x15] & 15;
  h->coprocessor = H[0x16] >> 4;
  h->chips = H[0x16] & 15;
  h->rom_size = kib_shifted(H[0x17]);
  h->ram_size = kib_shifted(H[0x18]);
  h->region = H[0x19];
  h->maker = H[0x1A];
  h->version = H[0x1B];
  h->checksum_complement = read_le16(H + 0x1C);
  h->checksum = read_le16(H + 0x1E);
  h->pal = ((h->region >= 2 && h->region <= 12) || h->region == 17) ? 1 : 0;

  h->header_version = 1;
  if (h->maker == 0x33)
    h->header_version = 3;
  else if (H[0x14] == 0)
    h->header_version = 2;
  if (h->header_version == 3) {
    copy_printable(h->maker_code, H - 16, 2);
    copy_printable(h->game_code, H - 14, 4);
    h->flash_size = 1024u << (H[-4] & 31);
    h->expansion_ram_size = kib_shifted(H[-3]);
    h->special_version = H[-2];
  }
  if (h->header_version >= 2) h->coprocessor_subtype = H[-1];

  u16 vector = read_le16(H + 0x3C);
  i16 score = 0;
  score += h->region <= 20 ? 5 : -2;
  score += (h->chips == 7 || h->chips == 8 || h->chips >= 11) ? -2 : 5;
  score += static_cast<u16>(h->checksum + h->checksum_complement) == 0xFFFF ? 8 : -6;
  score += vector >= 0x8000 ? 8 : -20;
  score += (h->coprocessor >= 6 && h->coprocessor <= 13) ? -2 : 5;
  score += (h->map_type <= 3 || h->map_type == 5) ? 5 : -2;
  score += score_first_instruction(data, size, place, h, vector);
  h->score = score;
}

static bool title_starts_with(const CartHeader* h, const char* prefix) {
  return strncmp(h->title, prefix, strlen(prefix)) == 0;
}

// Chooses the board, or returns 0 with the reason the image is refused.
static u8 choose_board(const CartHeader* h, char* reason, size_t reason_size) {
  u8 type = h->cart_type;
  if (h->coprocessor == 1)
    type = kCartSuperFx;
  else if (h->coprocessor == 3)
    type = kCartSa1;
  else if (h->coprocessor == 0xF && h->coprocessor_subtype == 0x10)
    type = kCartCx4;

  if (h->coprocessor == 0 && (h->chips == 3 || h->chips == 5)) {
    if (h->map_mode_byte == 0x20 && h->cart_type_byte == 0x03) {
      type = kCartDsp1LoRom;
    } else if (strcmp(h->title, "SUPER MARIO KART     ") == 0 && h->map_mode_byte == 0x31 &&
               h->cart_type_byte == 0x05) {
      type = kCartDsp1HiRom;
    } else {
      say(reason, reason_size, "unsupported NEC DSP board (map=%x, cartridge type=%02x)", h->map_mode_byte,
          h->cart_type_byte);
      return 0;
    }
  }
  if (type > 7) {
    say(reason, reason_size, "unsupported type (%d)", type);
    return 0;
  }
  if ((h->coprocessor == 4 && (h->chips == 3 || h->chips == 5) && h->maker == 0x33) ||
      title_starts_with(h, "STAR OCEAN") || title_starts_with(h, "STREET FIGHTER ALPHA2") ||
      title_starts_with(h, "STREET FIGHTER ZERO2"))
    type = kCartSdd1;
  return type;
}

static u32 synthetic_sram_size() {
  int size = g_console_hooks.synthetic_sram_size();
  return size > 0 ? static_cast<u32>(size) : 0;
}

// Battery RAM the board carries at most. A damaged header can ask for up to
// 2 GiB, which would be allocated and then written to disk with every save.
static u32 sram_cap(u8 type) {
  switch (type) {
    case kCartSuperFx: return 256u << 10;  // the expansion size the header may give
    case kCartSa1: return 256u << 10;      // BW-RAM as banks $40-$43 map it
    default: return 128u << 10;
  }
}

static u32 choose_sram_size(const CartHeader* h, u8 type) {
  u32 size;
  switch (type) {
    case kCartSuperFx:
      if (h->header_version == 3 && h->expansion_ram_size > 1024 && h->expansion_ram_size <= (256u << 10))
        size = h->expansion_ram_size;
      else if (h->ram_size > 1024)
        size = h->ram_size;
      else
        size = 64u << 10;
      break;
    case kCartCx4: size = synthetic_sram_size(); break;
    case kCartDsp1LoRom:
    case kCartDsp1HiRom:
    case kCartSa1:
    case kCartSdd1: size = h->ram_size > 1024 ? h->ram_size : synthetic_sram_size(); break;
    default:
      if (h->chips == 0)
        size = synthetic_sram_size();
      else
        size = h->ram_size ? h->ram_size : synthetic_sram_size();
      break;
  }
  u32 cap = sram_cap(type);
  if (size > cap) {
    printf("[snes_load] battery RAM of %u bytes is more than this board carries; using %u bytes\n", size, cap);
    size = cap;
  }
  return size;
}

bool snes_rom_size_check(u64 size, char* reason, size_t reason_size) {
  if (size < kRomMinSize) {
    say(reason, reason_size, "rom too small (%llu bytes, at least %u)", (unsigned long long)size, kRomMinSize);
    return false;
  }
  // The upper bound also keeps every size below 4 GiB for the cartridge.
  if (size > kRomMaxFileSize) {
    say_too_large(size, reason, reason_size);
    return false;
  }
  return true;
}

// What the load settles before it touches the cartridge: the header, whether
// a copier header leads the image, and the board. False, with the reason,
// for an image the load refuses.
struct ImageChoice {
  CartHeader header;
  size_t skip;  // 512 with a copier header
  u8 type;
};

static bool examine_image(const u8* data, size_t size, ImageChoice* c, char* reason, size_t reason_size) {
  if (!snes_rom_size_check(size, reason, reason_size)) return false;
  static const u32 kPlaces[4] = {kHeaderLoRom, kHeaderLoRomCopier, kHeaderHiRom, kHeaderHiRomCopier};
  static const size_t kNeeded[4] = {0, 0x8200, 0x10000, 0x10200};
  CartHeader headers[4];
  for (int i = 0; i < 4; i++) {
    if (size >= kNeeded[i]) {
      snes_parse_header(data, size, kPlaces[i], &headers[i]);
    } else {
      memset(&headers[i], 0, sizeof headers[i]);
      headers[i].score = -50;
    }
  }
  int chosen = 0;
  i16 best = headers[0].score > 0 ? headers[0].score : 0;
  for (int i = 1; i < 4; i++) {
    if (headers[i].score > best) {
      chosen = i;
      best = headers[i].score;
    }
  }
  c->header = headers[chosen];
  c->skip = kPlaces[chosen] == kHeaderLoRomCopier || kPlaces[chosen] == kHeaderHiRomCopier ? 512 : 0;
  if (size - c->skip > kRomMaxSize) {
    say_too_large(size - c->skip, reason, reason_size);
    return false;
  }
  c->type = choose_board(&c->header, reason, reason_size);
  return c->type != 0;
}

bool snes_load_check(const u8* data, size_t size, char* reason, size_t reason_size) {
  ImageChoice choice;
  return examine_image(data, size, &choice, reason, reason_size);
}

static size_t padded_size(size_t size) {
  size_t n = kRomMinSize;
  while (n < size) n <<= 1;
  return n;
}

// Fills buf[size..n) by repeating the image's tail: each set bit of the
// filled length, from the lowest, mirrors the block that ends there.
static void mirror_to_power_of_two(u8* buf, size_t size, size_t n) {
  size_t f = size;
  for (size_t len = 1; f < n && len < n; len <<= 1) {
    if (f & len) {
      memcpy(buf + f, buf + f - len, len);
      f += len;
    }
  }
}

bool snes_load(Snes* snes, const u8* data, size_t size) {
  g_load_error[0] = 0;
  ImageChoice choice;
  char reason[sizeof g_load_error];
  if (!examine_image(data, size, &choice, reason, sizeof reason)) return refuse("%s", reason);
  const CartHeader* h = &choice.header;
  const u8 type = choice.type;
  data += choice.skip;
  size -= choice.skip;
  if (h->coprocessor == 0xF && h->coprocessor_subtype != 0x10)
    printf("Warning! Unmodelled custom coprocessor ($FFBF sub-type %02x) \xE2\x80\x94 its register window is "
           "unbacked; expect off-rails reads.\n",
           h->coprocessor_subtype);
  printf("[snes_load] name=%s coproc=%d chips=%d maker=%02x -> cartType=%d\n", h->title, h->coprocessor,
         h->chips, h->maker, type);

  size_t n = padded_size(size);
  u8* buf = static_cast<u8*>(malloc(n));
  if (!buf) return refuse_out_of_memory(n);
  memcpy(buf, data, size);
  mirror_to_power_of_two(buf, size, n);

  u32 sram_size = choose_sram_size(h, type);
  Cart* cart = snes->cart;
  bool ok = cart_load(cart, type, buf, static_cast<u32>(n), sram_size);
  free(buf);
  if (!ok) return refuse_out_of_memory(n);
  cart->unpadded_size = static_cast<u32>(size);
  cart->pal = h->pal;
  ppu_set_pal(snes->ppu, h->pal);
  return true;
}
