// runtime/guest_bus.cpp — the guest bus.
//
// Address classes, tested in this order: work RAM (banks $7E-$7F and the low
// mirror), the I/O space of the system banks, the board's coprocessor window,
// battery RAM, the LoROM gap, and ROM for everything else. Work RAM, its
// mirror and battery RAM are served without calls; the board type is tested
// before any coprocessor call.
//
// The cartridge hears the address of every guest write (the SA-1 takes it at
// catch-up). Reads leave it alone, so reading never changes what the board
// sees.
#include "runtime/guest_bus.h"

#include "console/bus.h"
#include "console/cart.h"
#include "console/io_bridge.h"
#include "console/snes.h"
#include "coproc/gsu.h"
#include "runtime/interp_cpu.h"
#include "runtime/runtime.h"
#include "runtime/wlog.h"


namespace {

enum GuestClass : u8 { kWram, kIo, kCoproc, kSram, kLoRomGap, kRom };

// Low work-RAM bytes a watch callback hears about; none are chosen in this
// program (nothing installs a watch), so every slot is out of range.
constexpr u32 kWatchNone = 0xFFFFFFFF;
const u32 kWatchedWram[8] = {kWatchNone, kWatchNone, kWatchNone, kWatchNone,
                             kWatchNone, kWatchNone, kWatchNone, kWatchNone};


constexpr bool system_bank(u8 bank) { return (bank & 0x40) == 0; }
inline bool apu_port(u16 offset) { return offset >= 0x2140 && offset <= 0x217F; }

inline u8 cart_type() { return g_snes && g_snes->cart ? g_snes->cart->cart_type : 0; }

bool coproc_window(u8 type, u8 bank, u16 offset) {
  switch (type) {
    case kCartSuperFx:
    case kCartSa1:
      return true;
    case kCartCx4:
      return system_bank(bank) && offset >= 0x6000 && offset <= 0x7FFF;
    case kCartDsp1LoRom:
    case kCartDsp1HiRom:
      return ((bank & 0x7F) <= 0x1F) && offset >= 0x6000 && offset <= 0x7FFF;
    default:
      return false;
  }
}

// Classifies an address; index receives the work-RAM or battery-RAM index.
GuestClass classify(u8 bank, u16 offset, u32* index) {
  if (bank == 0x7E) {
    *index = offset;
    return kWram;
  }
  if (bank == 0x7F) {
    *index = 0x10000u + offset;
    return kWram;
  }
  if (system_bank(bank)) {
    if (offset < 0x2000) {
      *index = offset;
      return kWram;
    }
    if (offset < 0x6000) return kIo;
  }
  u8 type = cart_type();
  if (coproc_window(type, bank, offset)) return kCoproc;
  i32 sram = guest_sram_offset(bank, offset);
  if (sram >= 0) {
    *index = (u32)sram;
    return kSram;
  }
  if (type == kCartLoRom && system_bank(bank) && offset >= 0x6000 && offset <= 0x7FFF)
    return kLoRomGap;
  return kRom;
}

inline u8 rom_byte(u8 bank, u16 offset) {
  const u8* p = rom_pointer_or_offrails((u32)bank << 16 | offset);
  return p ? *p : 0;
}

inline void count_io_touch(u16 offset) {
  g_io_touch_count += kGuestIoTouch;
  if (apu_port(offset)) g_apu_touch_count += kGuestIoTouch;
}

inline void store_wram(CpuState* cpu, u32 index, u8 value) {
  cpu->wram[index] = value;
  if (g_guest_wram_watch && index < 0x2000) {
    for (u32 watched : kWatchedWram)
      if (watched == index) g_guest_wram_watch(index, interp_last_opcode_pc);
  }
}


}  // namespace

i32 guest_wram_offset(u8 bank, u16 offset) {
  if (bank == 0x7E) return offset;
  if (bank == 0x7F) return 0x10000 + offset;
  if (system_bank(bank) && offset < 0x2000) return offset;
  return -1;
}

i32 guest_sram_offset(u8 bank, u16 offset) {
  if (!g_sram || g_sram_size <= 0) return -1;
  u32 mask = (u32)g_sram_size - 1;
  switch (cart_type()) {
    case kCartLoRom:
      // Banks $70-$7D and $F0-$FF below $8000 ($7E-$7F are work RAM).
      if (offset < 0x8000 && (bank & 0x7F) >= 0x70 && bank != 0x7E && bank != 0x7F)
        return (i32)((((u32)(bank & 0xF) << 15) | offset) & mask);
      return -1;
    case kCartDsp1LoRom:
    case kCartDsp1HiRom:
      if ((bank & 0x7F) >= 0x20 && (bank & 0x7F) <= 0x3F && offset >= 0x6000 && offset <= 0x7FFF)
        return (i32)((offset & 0x1FFFu) & mask);
      return -1;
    case kCartHiRom:
      if (system_bank(bank) && offset >= 0x6000 && offset <= 0x7FFF)
        return (i32)(((((u32)bank & 0x3F) << 13) | (offset & 0x1FFFu)) & mask);
      return -1;
    default:
      return -1;
  }
}

namespace {

constexpr u32 access_cycles(u32 address24, bool fastrom) {
  u8 bank = (u8)(address24 >> 16);
  u16 offset = (u16)address24;
  if (system_bank(bank)) {
    if (offset < 0x2000) return 8;
    if (offset < 0x4000) return 6;
    if (offset < 0x4200) return 12;
    if (offset < 0x6000) return 6;
    if (offset < 0x8000) return 8;
    if (bank & 0x80) return fastrom ? 6 : 8;
    return 8;
  }
  if (bank >= 0xC0) return fastrom ? 6 : 8;
  return 8;
}

static_assert(access_cycles(0x002100, false) == kGuestBbusCycles && access_cycles(0x8021FF, true) == kGuestBbusCycles,
              "the B bus costs the same in every system bank");

}  // namespace

u32 guest_access_cycles(u32 address24) { return access_cycles(address24, io_fastrom_bit() != 0); }

// ---- Page map -----------------------------------------------------------------------

GuestPage g_guest_pages[kGuestPageCount];
Cart* g_guest_pages_cart;
GuestFetchPage g_guest_fetch_page = {kGuestNoFetchPage, nullptr, 0};

namespace {

// What the map was built from; a difference means the mapping may have moved.
struct PageKey {
  const Cart* cart;
  const u8* rom;
  u32 rom_size, rom_mask;
  const u8* cart_sram;
  const u8* sram;
  i32 sram_size;
  u8 cart_type;
  bool operator==(const PageKey&) const = default;
};

PageKey g_page_key;

// A SuperFX board's ROM pages: fast while the chip does not own the ROM bus
// (GO and RON, SCMR bit 4, both set), when the CPU reads the plain bytes;
// slow while it does, when the CPU reads the chip's filler pattern.
u16 g_superfx_rom_pages[kGuestPageCount];
u32 g_superfx_rom_page_count;
bool g_superfx_rom_fast;

bool superfx_owns_rom(const Gsu* gsu) { return (gsu->sfr & kSfrGo) && (gsu->scmr & 0x10); }

// The host address of a SuperFX ROM page, or null when its bytes do not lie
// in one run of the image.
const u8* superfx_rom_page(const Gsu* gsu, u8 bank, u16 offset) {
  const i64 at = cart_superfx_rom_offset(bank, offset);
  if (at < 0 || !gsu->rom || (gsu->rom_mask & kGuestPageMask) != kGuestPageMask) return nullptr;
  const u32 first = (u32)at & gsu->rom_mask;
  if ((u64)first + kGuestPageMask >= gsu->rom_size) return nullptr;
  return gsu->rom + first;
}

PageKey current_key() {
  PageKey k{};
  Cart* cart = g_snes ? g_snes->cart : nullptr;
  k.cart = cart;
  if (cart) {
    k.rom = cart->rom;
    k.rom_size = cart->rom_size;
    k.rom_mask = cart->rom_mask;
    k.cart_sram = cart->sram;
    k.cart_type = cart->cart_type;
  }
  k.sram = g_sram;
  k.sram_size = g_sram_size;
  return k;
}

// Plain boards only: the others map banks at run time or overlay ROM.
bool plain_board(u8 type) {
  return type == kCartLoRom || type == kCartHiRom || type == kCartDsp1LoRom ||
         type == kCartDsp1HiRom;
}

// Every page boundary of the classes above falls on a 4 KiB boundary, so the
// first byte's class is the page's; a ROM page is fast only when its bytes lie
// in one run of the image.
GuestPage build_page(Cart* cart, u32 page) {
  GuestPage p{};
  const u32 first = page << kGuestPageShift;
  const u8 bank = (u8)(first >> 16);
  const u16 offset = (u16)first;
  u32 index = 0;
  const GuestClass cls = classify(bank, offset, &index);
  if (cls == kWram) {
    p.kind = kGuestPageWram;
    p.wram = index;
  } else if (cls == kCoproc && cart && cart->cart_type == kCartSuperFx && cart->gsu) {
    if (const u8* start = superfx_rom_page(cart->gsu, bank, offset)) {
      p.rom = start;
      g_superfx_rom_pages[g_superfx_rom_page_count++] = (u16)page;
      p.kind = g_superfx_rom_fast ? kGuestPageRom : kGuestPageSlow;
      p.cycles[0] = (u8)access_cycles(first, false);
      p.cycles[1] = (u8)access_cycles(first, true);
    }
  } else if (cls == kRom && cart && plain_board(cart->cart_type)) {
    const u8* start = cart_rom_pointer(cart, bank, offset);
    const u8* last = cart_rom_pointer(cart, bank, (u16)(offset + kGuestPageMask));
    const bool whole_run = cart->rom_mask ? cart->rom_mask >= kGuestPageMask
                                          : cart->rom_size % (kGuestPageMask + 1) == 0;
    if (start && last == start + kGuestPageMask && whole_run) {
      p.kind = kGuestPageRom;
      p.rom = start;
    }
  }
  if (p.kind != kGuestPageSlow) {
    p.cycles[0] = (u8)access_cycles(first, false);
    p.cycles[1] = (u8)access_cycles(first, true);
  }
  p.cost = p.cycles[io_fastrom_bit()];
  return p;
}

// A charge reads one byte per page: each page's cost follows the bit.
void follow_fastrom(u8 bit) {
  for (GuestPage& page : g_guest_pages) page.cost = page.cycles[bit & 1];
  guest_forget_fetch_page();
}

}  // namespace

void guest_bus_map_pages() {
  io_set_fastrom_listener(follow_fastrom);
  guest_forget_fetch_page();
  g_page_key = current_key();
  Cart* cart = g_snes ? g_snes->cart : nullptr;
  g_guest_pages_cart = cart;
  g_superfx_rom_page_count = 0;
  g_superfx_rom_fast = cart && cart->cart_type == kCartSuperFx && cart->gsu && !superfx_owns_rom(cart->gsu);
  for (u32 page = 0; page < kGuestPageCount; ++page)
    g_guest_pages[page] = cart ? build_page(cart, page) : GuestPage{};
}

void guest_bus_check_pages() {
  if (!(current_key() == g_page_key)) guest_bus_map_pages();
  guest_bus_follow_superfx();
}

void guest_bus_follow_superfx() {
  const Cart* cart = g_guest_pages_cart;
  if (!cart || cart->cart_type != kCartSuperFx || !cart->gsu) return;
  const bool fast = !superfx_owns_rom(cart->gsu);
  if (fast == g_superfx_rom_fast) return;
  g_superfx_rom_fast = fast;
  guest_forget_fetch_page();
  const u8 kind = fast ? kGuestPageRom : kGuestPageSlow;
  for (u32 k = 0; k < g_superfx_rom_page_count; ++k) g_guest_pages[g_superfx_rom_pages[k]].kind = kind;
}

u8 guest_read8(CpuState* cpu, u8 bank, u16 offset) {
  guest_note_cpu_address(bank, offset);
  u32 index = 0;
  u8 value;
  switch (classify(bank, offset, &index)) {
    case kWram:
      value = cpu->wram[index];
      break;
    case kIo:
      count_io_touch(offset);
      value = io_read_byte(offset, cpu->open_bus);
      break;
    case kCoproc:
      value = cart_read(g_snes->cart, bank, offset);
      break;
    case kSram:
      value = g_sram[index];
      break;
    case kLoRomGap:
      return cpu->open_bus;
    default:
      value = rom_byte(bank, offset);
      break;
  }
  cpu->open_bus = value;
  return value;
}

u8 guest_read8_io(CpuState* cpu, u8 bank, u16 offset) {
  guest_note_cpu_address(bank, offset);
  count_io_touch(offset);
  const u8 value = io_read_byte(offset, cpu->open_bus);
  cpu->open_bus = value;
  return value;
}

u8 guest_read8_apu_port(CpuState* cpu, u8 bank, u16 offset, bool synced) {
  guest_note_cpu_address(bank, offset);
  count_io_touch(offset);
  const u8 value = !g_snes ? cpu->open_bus
                   : synced ? snes_read_apu_port_synced(g_snes, (u8)offset)
                            : snes_read_bbus(g_snes, (u8)offset);
  cpu->open_bus = value;
  return value;
}

u8 guest_peek8(const CpuState* cpu, u8 bank, u16 offset) {
  u32 index = 0;
  switch (classify(bank, offset, &index)) {
    case kWram:
      return cpu->wram[index];
    case kSram:
      return g_sram[index];
    case kLoRomGap:
      return cpu->open_bus;
    case kRom:
      return rom_byte(bank, offset);
    default:
      return 0;
  }
}

u16 guest_read16(CpuState* cpu, u8 bank, u16 offset) {
  guest_note_cpu_address(bank, offset);
  const u16 next = (u16)(offset + 1);
  u32 index = 0, index2 = 0;
  u8 lo, hi;
  switch (classify(bank, offset, &index)) {
    case kWram:
      lo = cpu->wram[index];
      if (classify(bank, next, &index2) == kWram) {
        hi = cpu->wram[index2];
        cpu->open_bus = hi;
      } else {
        cpu->open_bus = lo;
        hi = guest_read8(cpu, bank, next);  // $1FFF of the low mirror: the high byte is I/O
      }
      break;
    case kIo:
      g_io_touch_count += kGuestIoTouch;
      if (apu_port(offset)) {
        g_apu_touch_count += kGuestIoTouch;
        u16 word = io_read_word(offset);
        cpu->open_bus = (u8)(word >> 8);
        return word;
      }
      lo = io_read_byte(offset, cpu->open_bus);
      cpu->open_bus = lo;
      if (classify(bank, next, &index2) == kIo) {
        hi = io_read_byte(next, lo);
        cpu->open_bus = hi;
      } else {
        hi = guest_read8(cpu, bank, next);  // $5FFF: the high byte lies past the I/O space
      }
      break;
    case kCoproc: {
      Cart* cart = g_snes->cart;
      lo = cart_read(cart, bank, offset);
      cpu->open_bus = lo;
      if (classify(bank, next, &index2) == kCoproc) {
        hi = cart_read(cart, bank, next);
        cpu->open_bus = hi;
      } else {
        hi = guest_read8(cpu, bank, next);
      }
      break;
    }
    case kSram:
      lo = g_sram[index];
      cpu->open_bus = lo;
      if (classify(bank, next, &index2) == kSram) {
        hi = g_sram[index2];
        cpu->open_bus = hi;
      } else {
        hi = guest_read8(cpu, bank, next);
      }
      break;
    case kLoRomGap:
      lo = guest_read8(cpu, bank, offset);
      hi = guest_read8(cpu, bank, next);
      break;
    default:
      // The high byte gets its own decode: at the last byte of the image, or
      // where the next offset maps elsewhere, the byte after the pointer is
      // not the byte at that address.
      lo = rom_byte(bank, offset);
      cpu->open_bus = lo;
      if (classify(bank, next, &index2) == kRom) {
        hi = rom_byte(bank, next);
        cpu->open_bus = hi;
      } else {
        hi = guest_read8(cpu, bank, next);
      }
      break;
  }
  return (u16)(lo | hi << 8);
}

namespace {

// The byte write without the write logs: a word write that falls back to
// bytes has logged itself once already.
void write8_unlogged(CpuState* cpu, u8 bank, u16 offset, u8 value) {
  cpu->open_bus = value;
  guest_note_cpu_address(bank, offset);
  u32 index = 0;
  switch (classify(bank, offset, &index)) {
    case kWram:
      store_wram(cpu, index, value);
      break;
    case kIo:
      count_io_touch(offset);
      io_write_byte(offset, value);
      break;
    case kCoproc:
      cart_write(g_snes->cart, bank, offset, value);
      break;
    case kSram:
      g_sram[index] = value;
      break;
    default:
      break;  // ROM and the LoROM gap drop writes
  }
}

}  // namespace

void guest_write8_io(CpuState* cpu, u8 bank, u16 offset, u8 value) {
  cpu->open_bus = value;
  wlog_note_guest_write(bank, offset, value, 1);
  guest_note_cpu_address(bank, offset);
  count_io_touch(offset);
  io_write_byte(offset, value);
}

void guest_write8(CpuState* cpu, u8 bank, u16 offset, u8 value) {
  cpu->open_bus = value;
  wlog_note_guest_write(bank, offset, value, 1);
  write8_unlogged(cpu, bank, offset, value);
}

void guest_write16(CpuState* cpu, u8 bank, u16 offset, u16 value) {
  const u16 next = (u16)(offset + 1);
  const u8 lo = (u8)value, hi = (u8)(value >> 8);
  cpu->open_bus = lo;
  wlog_note_guest_write(bank, offset, value, 2);
  guest_note_cpu_address(bank, offset);
  u32 index = 0, index2 = 0;
  switch (classify(bank, offset, &index)) {
    case kWram:
      if (classify(bank, next, &index2) == kWram && index2 == index + 1) {
        store_wram(cpu, index, lo);
        store_wram(cpu, index2, hi);
      } else {
        // The word straddles the end of a bank or of the low mirror.
        write8_unlogged(cpu, bank, offset, lo);
        write8_unlogged(cpu, bank, next, hi);
      }
      break;
    case kIo:
      g_io_touch_count += kGuestIoTouch;
      if (apu_port(offset)) g_apu_touch_count += kGuestIoTouch;
      if (classify(bank, next, &index2) == kIo) {
        io_write_word(offset, value);
      } else {
        io_write_byte(offset, lo);  // $5FFF: the high byte lies past the I/O space
        write8_unlogged(cpu, bank, next, hi);
      }
      break;
    case kCoproc: {
      Cart* cart = g_snes->cart;
      cart_write(cart, bank, offset, lo);
      if (classify(bank, next, &index2) == kCoproc)
        cart_write(cart, bank, next, hi);
      else
        write8_unlogged(cpu, bank, next, hi);
      break;
    }
    case kSram:
      g_sram[index] = lo;
      if (classify(bank, next, &index2) == kSram)
        g_sram[index2] = hi;
      else
        write8_unlogged(cpu, bank, next, hi);
      break;
    default:
      break;
  }
  cpu->open_bus = hi;
}
