// coproc/cx4_core.cpp — the CX4 processor: its bus, the program cache,
// instruction execution, DMA and the one-step scheduler.
#include <cstdio>

#include "coproc/cx4.h"

namespace {

// Runs the CX4 one scheduler step at a time: cx4_step picks one activity by priority and, for an
// instruction, takes a word from the cached page, advances the program counter and hands the word
// to cx4_execute. Time is subtracted from budget, mostly by cx4_wait, which also finishes the
// single deferred bus access an instruction can leave running. Cache fills and DMA use the same
// bus functions and run to their end inside one step, so budget can go well below zero.
constexpr u32 kMask24 = 0xFFFFFF;

// The 12-bit address range is larger than the data RAM, so 0xC00-0xFFF repeats 0x800-0xBFF: 0xC10
// becomes 0x810. The argument must be at most 0xFFF, or the result can index past data_ram.
inline u32 fold(u32 x) { return x < 0xC00 ? x : x - 0x400; }

inline bool rom_area(u32 a) { return ((a & 0x400000) == 0 && (a & 0x8000)) || (a >> 16) >= 0xC0; }
inline bool bram_area(u32 a) { return (a & 0xF88000) == 0x700000; }

// The added cycle is the access itself, so a wait setting of 0 still costs 1. Addresses outside
// both areas cost 1 whatever the settings.
u32 area_wait(const Cx4* c, u32 a) {
  if (rom_area(a)) return c->rom_wait + 1u;
  if (bram_area(a)) return c->ram_wait + 1u;
  return 1;
}

inline u32 sext24(u32 v) { return (v & 0x800000) ? (v | 0xFF000000u) : (v & kMask24); }

// Looks at the low 24 bits alone, so a caller may pass a wider value such as an unmasked left
// shift. C and V keep their old values.
void set_nz(Cx4* c, u32 result) {
  c->n = (result >> 23) & 1;
  c->a = result & kMask24;
  c->z = c->a == 0;
}

// Both operands must fit in 24 bits, so that a sum above the mask means a carry. 0xFFFFFF + 1
// gives 0x1000000: A is 0, Z and C are set, and V is clear because the operand signs differ.
void add(Cx4* c, u32 x, u32 y) {
  const u32 s = x + y;
  c->n = (s >> 23) & 1;
  c->a = s & kMask24;
  c->z = c->a == 0;
  c->c = s > kMask24;
  c->v = ((~(x ^ y) & (x ^ s)) >> 23) & 1;
}

// A taken jump costs 2 cycles beyond the instruction's own. The far form takes its bank from P;
// nothing is loaded here, because the next cx4_step notices that the cached page no longer matches
// pb.
void jump(Cx4* c, u16 word, bool condition) {
  if (!condition) return;
  if (word & 0x200) c->pb = c->p & 0x7FFF;
  c->pc = static_cast<u8>(word);
  cx4_wait(c, 2);
}

// Counts 25 to 31, which a five-bit field can hold, shift by nothing. 24 is kept and empties A in
// the logical shifts.
u32 shift_amount(u32 amount) { return amount > 24 ? 0 : amount; }

// Only records the access; cx4_wait performs it later. The address is latched, so MAR may change
// at once, but a write takes its byte from MDR on completion, so MDR must hold it until then. A
// second start before completion replaces the first.
void start_bus_access(Cx4* c, bool write, u32 wait) {
  c->bus_address = c->mar & kMask24;
  c->bus_wait = static_cast<u8>(wait);
  c->bus_pending = 1;
  c->bus_reading = write ? 0 : 1;
  c->bus_writing = write ? 1 : 0;
}

constexpr u32 kConstants[16] = {0x000000, 0xFFFFFF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFFFF00, 0x800000, 0x7FFFFF,
                                0x008000, 0x007FFF, 0xFF7FFF, 0xFFFF7F, 0x010000, 0xFEFFFF, 0x000100, 0x00FEFF};

}  // namespace

void cx4_halt(Cx4* c) {
  c->halt = 1;
  if (!c->irq_mask) {
    c->i = 1;
    c->irq_line = 1;
  }
}

u8 cx4_bus_read(Cx4* c, u32 address) {
  address &= kMask24;
  if (rom_area(address)) {
    if (!c->rom || !c->rom_size) return 0;
    // Drops address bit 15 and packs the banks as 32 KiB pieces: 0x018000 gives offset 0x8000, and
    // so does 0x818000, since bank bit 7 is masked away. The modulo repeats a smaller image
    // instead of reading past it.
    const u32 offset = ((address >> 1) & 0x1F8000) | (address & 0x7FFF);
    return c->rom[offset % c->rom_size];
  }
  if (bram_area(address)) {
    if (!c->ram || !c->ram_size) return 0;
    return c->ram[(((address >> 1) & 0x38000) | (address & 0x7FFF)) % c->ram_size];
  }
  // Bit 12 is not tested, so the data RAM appears at 0x6000 and again at 0x7000. Leaving out the
  // last 1 KiB of each block keeps the index below 3072; that part belongs to the registers.
  if ((address & 0x40E000) == 0x6000 && (address & 0xC00) != 0xC00) return c->data_ram[address & 0xFFF];
  if ((address & 0x40EC00) == 0x6C00) return cx4_reg_read(c, static_cast<u16>(address & 0x3FF));
  return 0;
}

// Decodes addresses in the same order and with the same folding as cx4_bus_read, and the two must
// stay in step. Writes to ROM, or to battery RAM that is absent, are dropped.
void cx4_bus_write(Cx4* c, u32 address, u8 value) {
  address &= kMask24;
  if (rom_area(address)) return;
  if (bram_area(address)) {
    if (c->ram && c->ram_size) c->ram[(((address >> 1) & 0x38000) | (address & 0x7FFF)) % c->ram_size] = value;
    return;
  }
  if ((address & 0x40E000) == 0x6000 && (address & 0xC00) != 0xC00) {
    c->data_ram[address & 0xFFF] = value;
    return;
  }
  if ((address & 0x40EC00) == 0x6C00) cx4_reg_write(c, static_cast<u16>(address & 0x3FF), value);
}

// A deferred bus access completes only once its wait count is used up; a
// wait with nothing pending only spends time.
void cx4_wait(Cx4* c, u32 cycles) {
  c->budget -= cycles;
  if (!c->bus_pending) return;
  if (cycles < c->bus_wait) {
    c->bus_wait = static_cast<u8>(c->bus_wait - cycles);
    return;
  }
  // Pending is cleared before the transfer, so a register handler reached through the bus sees
  // nothing outstanding. With bus_wait 3, a wait of 2 leaves 1, and a following wait of 1 does the
  // transfer.
  c->bus_pending = 0;
  c->bus_wait = 0;
  if (c->bus_reading) c->mdr = cx4_bus_read(c, c->bus_address);
  if (c->bus_writing) cx4_bus_write(c, c->bus_address, static_cast<u8>(c->mdr));
  c->bus_reading = 0;
  c->bus_writing = 0;
}

// Makes cache_page the page holding bank pb, loading it if neither page does. Returns 0 when a
// load is needed but both pages are locked, with cache_page back at its old value.
int cx4_cache_fill(Cx4* c) {
  c->cache_load_pending = 0;
  // A bank is 256 words of 2 bytes, hence 512: pb 2 with base 0x28000 gives 0x28400.
  const u32 target = (static_cast<u32>(c->pb) * 512 + c->cache_base) & kMask24;
  if (c->cache_address[c->cache_page] == target) return 1;
  // The other page is tried next and is also the first choice for replacement, so two banks can
  // alternate without reloading. A lock forbids replacing a page, not using it, so the match test
  // comes before the lock test.
  c->cache_page ^= 1;
  if (c->cache_address[c->cache_page] == target) return 1;
  if (c->cache_lock[c->cache_page]) {
    c->cache_page ^= 1;
    if (c->cache_lock[c->cache_page]) return 0;
  }
  c->cache_address[c->cache_page] = target;
  u32 address = target;
  u16* page = c->cache[c->cache_page];
  for (u32 i = 0; i < 256; i++) {
    // One wait covers both bytes of the word. It can also complete a deferred access started by
    // the program, because time passes for that access too.
    cx4_wait(c, area_wait(c, address));
    const u8 lo = cx4_bus_read(c, address);
    const u8 hi = cx4_bus_read(c, (address + 1) & kMask24);
    page[i] = static_cast<u16>(lo | hi << 8);
    address = (address + 2) & kMask24;
  }
  return 1;
}

// PC ran off the end of the current page.
static void page_wrap(Cx4* c) {
  if (c->cache_page == 1) {
    cx4_halt(c);
    return;
  }
  // Running on is possible only from page 0. The next bank comes from P, not from pb + 1, so the
  // program must have put it there beforehand.
  c->cache_page = 1;
  if (c->cache_lock[1]) {
    cx4_halt(c);
    return;
  }
  c->pb = c->p & 0x7FFF;
  if (!cx4_cache_fill(c)) cx4_halt(c);
}

// Lets a skip across the end of a page behave exactly like a fetch across it, since both go
// through page_wrap.
void cx4_pc_advance(Cx4* c) {
  c->pc = static_cast<u8>(c->pc + 1);
  if (c->pc == 0) page_wrap(c);
}

void cx4_dma(Cx4* c) {
  for (u32 i = 0; i < c->dma_length; i++) {
    const u32 s = (c->dma_source + i) & kMask24, t = (c->dma_target + i) & kMask24;
    // A copy within ROM or within battery RAM locks the chip. The test is made per byte, so
    // earlier bytes are already copied. dma_active stays set, but cx4_step tests lock first.
    if ((rom_area(s) && rom_area(t)) || (bram_area(s) && bram_area(t))) {
      c->lock = 1;
      return;
    }
    // Each byte pays for both ends: from ROM with rom_wait 3 to data RAM it costs 4 + 1 = 5
    // cycles.
    cx4_wait(c, area_wait(c, s));
    const u8 v = cx4_bus_read(c, s);
    cx4_wait(c, area_wait(c, t));
    cx4_bus_write(c, t, v);
  }
  c->dma_active = 0;
}

u32 cx4_special_reg(Cx4* c, u32 number) {
  number &= 0x7F;
  switch (number) {
    case 0x01: return static_cast<u32>(c->mul >> 24) & kMask24;
    case 0x02: return static_cast<u32>(c->mul) & kMask24;
    case 0x03: return c->mdr;
    case 0x08: return c->rom_reg;
    case 0x0C: return c->ram_reg;
    case 0x13: return c->mar;
    case 0x1C: return c->dpr;
    case 0x20: return c->pc;
    case 0x28: return c->p;
    // Reading this number starts a bus read and yields 0; the byte arrives in MDR after the wait.
    // Because of this side effect an instruction must fetch its register operand exactly once.
    case 0x2E: start_bus_access(c, false, c->rom_wait + 1u); return 0;
    case 0x2F: start_bus_access(c, false, c->ram_wait + 1u); return 0;
    default:
      if (number >= 0x50 && number <= 0x5F) return kConstants[number & 0xF];
      if (number >= 0x60) return c->gpr[number & 0xF];
      return 0;
  }
}

void cx4_special_reg_write(Cx4* c, u32 number, u32 value) {
  value &= kMask24;
  switch (number & 0x7F) {
    // The 48-bit product is written in halves, and each write keeps the other 24 bits.
    case 0x01: c->mul = (c->mul & kMask24) | static_cast<u64>(value) << 24; break;
    case 0x02: c->mul = (c->mul & 0xFFFFFF000000ull) | value; break;
    case 0x03: c->mdr = value; break;
    case 0x08: c->rom_reg = value; break;
    case 0x0C: c->ram_reg = value; break;
    case 0x13: c->mar = value; break;
    case 0x1C: c->dpr = value; break;
    case 0x20: c->pc = static_cast<u8>(value); break;
    case 0x28: c->p = value & 0x7FFF; break;
    case 0x2E: start_bus_access(c, true, c->rom_wait + 1u); break;
    case 0x2F: start_bus_access(c, true, c->ram_wait + 1u); break;
    default:
      if ((number & 0x7F) >= 0x60) c->gpr[number & 0xF] = value;
      break;
  }
}

void cx4_call_push(Cx4* c, u8 target, bool far, bool condition) {
  if (!condition) return;
  // A ninth nested call pushes the oldest entry out. cx4_step has already moved pc past the call,
  // so the saved value is the return address: bank 2 with pc 0x10 is stored as 0x210.
  for (int i = 7; i > 0; i--) c->call_stack[i] = c->call_stack[i - 1];
  c->call_stack[0] = (static_cast<u32>(c->pb) << 8 | c->pc) & 0x7FFFFF;
  if (far) c->pb = c->p & 0x7FFF;
  c->pc = target;
  cx4_wait(c, 2);
}

// Sets flags but leaves A alone, so compares drop the result and subtractions assign it. C means
// no borrow: 5 - 7 returns 0xFFFFFE with N set and C clear.
u32 cx4_alu_subtract(Cx4* c, u32 x, u32 y) {
  x &= kMask24;
  y &= kMask24;
  const u32 d = x - y;
  c->n = (d >> 23) & 1;
  c->z = (d & kMask24) == 0;
  c->c = x >= y;
  c->v = ((~(x ^ y) & (x ^ d)) >> 23) & 1;
  return d & kMask24;
}

// Fills from the sign bit: 0x800000 shifted by 4 becomes 0xF80000. Extending A to 32 bits first
// puts the sign where the host shift expects it.
u32 cx4_alu_shift_right(Cx4* c, u32 amount) {
  amount = shift_amount(amount);
  const u32 a = c->a & kMask24;
  u32 r;
  if (amount == 24)
    r = (a & 0x800000) ? kMask24 : 0;
  else
    r = (static_cast<u32>(static_cast<i32>(sext24(a)) >> amount)) & kMask24;
  set_nz(c, r);
  return c->a;
}

u32 cx4_alu_rotate_right(Cx4* c, u32 amount) {
  amount = shift_amount(amount);
  const u32 a = c->a & kMask24;
  const u32 r = (amount == 0 || amount == 24) ? a : ((a >> amount) | (a << (24 - amount))) & kMask24;
  set_nz(c, r);
  return c->a;
}

void cx4_rdrom(Cx4* c, u32 index) {
  // The message is printed once, and the read still goes ahead.
  if (!c->data_rom_ready && !c->rdrom_warned) {
    c->rdrom_warned = 1;
    fprintf(stderr,
            "[cx4] RDROM executed before the HG51B S169 data ROM was initialized \xE2\x80\x94\n[cx4] every result "
            "derived from it will be wrong (reading zeros).\n[cx4] Call cx4_load_firmware() during cartridge "
            "initialization.\n");
  }
  c->rom_reg = c->data_rom[index & 0x3FF] & kMask24;
}

// The top six bits select the instruction. In the arithmetic and shift groups an even number takes
// a register operand and the odd one after it an immediate.
void cx4_execute(Cx4* c, u16 word) {
  const u32 g = word >> 10;
  const u32 h = word >> 8;
  const u32 imm = word & 0xFF;
  const u32 r = word & 0x7F;
  const u32 n5 = word & 0x1F;
  static constexpr u32 kShift[4] = {0, 1, 8, 16};
  // Bits 8 and 9 pre-shift A by 0, 1, 8 or 16 for the arithmetic and logic groups: A 0x000123 with
  // selector 2 gives 0x012300. A itself is not changed.
  const u32 x = (c->a << kShift[(word >> 8) & 3]) & kMask24;
  switch (g) {
    case 2: jump(c, word, true); break;
    case 3: jump(c, word, c->z); break;
    case 4: jump(c, word, c->c); break;
    case 5: jump(c, word, c->n); break;
    case 6: jump(c, word, c->v); break;
    case 7:
      // Spends exactly the cycles left, so the access has finished before the next instruction.
      if (c->bus_pending) cx4_wait(c, c->bus_wait);
      break;
    case 9: {
      static constexpr int kFlag[4] = {3, 2, 1, 0};  // $24 V, $25 C, $26 Z, $27 N
      const u8 flags[4] = {c->n, c->z, c->c, c->v};
      // Skips the next word when the flag equals bit 0 of this one, so one opcode tests for both
      // set and clear: 0x2501 skips when carry is set.
      if (flags[kFlag[h & 3]] == (word & 1)) {
        cx4_pc_advance(c);
        cx4_wait(c, 1);
      }
      break;
    }
    case 10: cx4_call_push(c, static_cast<u8>(imm), word & 0x200, true); break;
    case 11: cx4_call_push(c, static_cast<u8>(imm), word & 0x200, c->z); break;
    case 12: cx4_call_push(c, static_cast<u8>(imm), word & 0x200, c->c); break;
    case 13: cx4_call_push(c, static_cast<u8>(imm), word & 0x200, c->n); break;
    case 14: cx4_call_push(c, static_cast<u8>(imm), word & 0x200, c->v); break;
    case 15: {
      // Zeros enter at the old end, so once the stored entries are used up, a further return goes
      // to bank 0, pc 0.
      const u32 entry = c->call_stack[0];
      for (int i = 0; i < 7; i++) c->call_stack[i] = c->call_stack[i + 1];
      c->call_stack[7] = 0;
      c->pc = static_cast<u8>(entry);
      c->pb = (entry >> 8) & 0x7FFF;
      cx4_wait(c, 2);
      break;
    }
    case 16: c->mar = (c->mar + 1) & kMask24; break;
    case 18: cx4_alu_subtract(c, cx4_special_reg(c, r), x); break;
    case 19: cx4_alu_subtract(c, imm, x); break;
    case 20: cx4_alu_subtract(c, x, cx4_special_reg(c, r)); break;
    case 21: cx4_alu_subtract(c, x, imm); break;
    case 22:
      if (h == 0x59) set_nz(c, sext24(static_cast<u32>(static_cast<i32>(static_cast<i8>(c->a)))));
      if (h == 0x5A) set_nz(c, static_cast<u32>(static_cast<i32>(static_cast<i16>(c->a))) & kMask24);
      break;
    case 24:
      switch (h & 3) {
        case 0: c->a = cx4_special_reg(c, r) & kMask24; break;
        case 1: c->mdr = cx4_special_reg(c, r) & kMask24; break;
        case 2: c->mar = cx4_special_reg(c, r) & kMask24; break;
        default: c->p = c->gpr[word & 0xF] & 0x7FFF; break;
      }
      break;
    case 25:
      switch (h & 3) {
        case 0: c->a = imm; break;
        case 1: c->mdr = imm; break;
        case 2: c->mar = imm; break;
        default: c->p = static_cast<u16>(imm); break;
      }
      break;
    case 26:
    case 27:
      if ((h & 3) != 3) {
        const u32 address = g == 26 ? (c->a & 0xFFF) : ((c->dpr + imm) & 0xFFF);
        const u32 shift = (h & 3) * 8;
        // Replaces one byte lane and keeps the other two: 0xAB into lane 1 of 0x112233 gives
        // 0x11AB33.
        c->ram_reg = (c->ram_reg & ~(0xFFu << shift) & kMask24) | static_cast<u32>(c->data_ram[fold(address)]) << shift;
      }
      break;
    case 28: cx4_rdrom(c, c->a); break;
    case 29: cx4_rdrom(c, word & 0x3FF); break;
    case 31:
      // P is built a byte at a time, each form keeping the other half: low 0x12 and high 0x02 give
      // 0x0212.
      if (h == 0x7C) c->p = ((c->p & 0xFF00) | imm) & 0x7FFF;
      if (h == 0x7D) c->p = static_cast<u16>((c->p & 0x00FF) | (imm & 0x7F) << 8);
      break;
    case 32: add(c, x, cx4_special_reg(c, r) & kMask24); break;
    case 33: add(c, x, imm); break;
    case 34: c->a = cx4_alu_subtract(c, cx4_special_reg(c, r), x); break;
    case 35: c->a = cx4_alu_subtract(c, imm, x); break;
    case 36: c->a = cx4_alu_subtract(c, x, cx4_special_reg(c, r)); break;
    case 37: c->a = cx4_alu_subtract(c, x, imm); break;
    case 38: {
      // Both factors are signed, and 48 bits hold any 24 by 24 product: -1 times 2 is stored as
      // 0xFFFFFFFFFFFE. Flags are untouched.
      const i64 product = static_cast<i64>(static_cast<i32>(sext24(c->a))) *
                          static_cast<i32>(sext24(cx4_special_reg(c, r)));
      c->mul = static_cast<u64>(product) & 0xFFFFFFFFFFFFull;
      break;
    }
    case 39: {
      // Here the immediate is unsigned, 0 to 255, while A stays signed.
      const i64 product = static_cast<i64>(static_cast<i32>(sext24(c->a))) * static_cast<i64>(imm);
      c->mul = static_cast<u64>(product) & 0xFFFFFFFFFFFFull;
      break;
    }
    case 40: set_nz(c, ~(x ^ cx4_special_reg(c, r)) & kMask24); break;
    case 41: set_nz(c, ~(x ^ imm) & kMask24); break;
    case 42: set_nz(c, x ^ cx4_special_reg(c, r)); break;
    case 43: set_nz(c, x ^ imm); break;
    case 44: set_nz(c, x & cx4_special_reg(c, r)); break;
    case 45:
      set_nz(c, x & imm);
      c->n = 0;
      break;
    case 46: set_nz(c, x | cx4_special_reg(c, r)); break;
    case 47: set_nz(c, x | imm); break;
    case 48:
    case 49: {
      const u32 amount = shift_amount(g == 48 ? cx4_special_reg(c, r) & 31 : n5);
      set_nz(c, (c->a & kMask24) >> amount);
      break;
    }
    case 50: cx4_alu_shift_right(c, cx4_special_reg(c, r) & 31); break;
    case 51: cx4_alu_shift_right(c, n5); break;
    case 52: cx4_alu_rotate_right(c, cx4_special_reg(c, r) & 31); break;
    case 53: cx4_alu_rotate_right(c, n5); break;
    case 54:
    case 55: {
      const u32 amount = shift_amount(g == 54 ? cx4_special_reg(c, r) & 31 : n5);
      set_nz(c, (c->a & kMask24) << amount);
      break;
    }
    case 56:
      if (h == 0xE0) cx4_special_reg_write(c, r, c->a);
      if (h == 0xE1) cx4_special_reg_write(c, r, c->mdr);
      break;
    case 58:
    case 59:
      if ((h & 3) != 3) {
        const u32 address = g == 58 ? (c->a & 0xFFF) : ((c->dpr + imm) & 0xFFF);
        c->data_ram[fold(address)] = static_cast<u8>(c->ram_reg >> ((h & 3) * 8));
      }
      break;
    case 60: {
      const u32 t = c->a;
      c->a = c->gpr[word & 0xF] & kMask24;
      c->gpr[word & 0xF] = t & kMask24;
      break;
    }
    case 62:
      c->a = 0;
      c->p = 0;
      c->ram_reg = 0;
      c->dpr = 0;
      break;
    case 63: cx4_halt(c); break;
    default: break;
  }
}

// The order of the tests is the priority. Halt comes after a pending cache load and DMA, so a
// halted chip still carries those out.
void cx4_step(Cx4* c) {
  if (c->lock) {
    cx4_wait(c, 1);
  } else if (c->suspend) {
    // A nonzero duration is spent in one go and ends the suspension. With zero, each step costs
    // one cycle and suspend stays set until something else clears it.
    if (c->suspend_duration) {
      cx4_wait(c, c->suspend_duration);
      c->suspend = 0;
      c->suspend_duration = 0;
    } else {
      cx4_wait(c, 1);
    }
  } else if (c->cache_load_pending) {
    cx4_cache_fill(c);
  } else if (c->dma_active) {
    cx4_dma(c);
  } else if (c->halt) {
    cx4_wait(c, 1);
  } else if (c->cache_address[c->cache_page] != ((static_cast<u32>(c->pb) * 512 + c->cache_base) & kMask24) &&
             !cx4_cache_fill(c)) {
    cx4_halt(c);
  } else {
    // The word must be read before pc moves, because page_wrap can switch or reload the page. It
    // is still executed when the wrap halts the chip.
    const u16 word = c->cache[c->cache_page][c->pc];
    if (++c->pc == 0) page_wrap(c);
    if (c->bus_pending)
      cx4_wait(c, 1);
    else
      c->budget -= 1;
    cx4_execute(c, word);
  }
}
