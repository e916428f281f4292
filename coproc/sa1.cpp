// coproc/sa1.cpp — the SA-1: the main CPU's and the SA-1's views of ROM,
// I-RAM and BW-RAM, the register file at $2200-$23FF, write protection,
// vector substitution, and the SA-1's own 65816 run in step with the master
// clock. The units the registers drive live in sa1_units.cpp.
#include "coproc/sa1.h"

#include <cstdlib>
#include <cstring>

#include "base/state_io.h"

// The size must not be 0, which would pass the offset through unchanged, so callers test has_rom
// or has_bwram first. Sizes that are powers of two take the quick mask; a 0x300000-byte ROM takes
// the remainder, which turns 0x380000 into 0x080000.
static inline u32 wrap(u32 offset, u32 size) {
  return (size & (size - 1)) == 0 ? offset & (size - 1) : offset % size;
}

// The array holds decoded fields more than raw register bytes: one write to a control register is
// often split over several entries, many of them 0 or 1.
static u8 reg(const Sa1* sa1, u32 offset) { return sa1->regs[offset]; }
static u16 reg16(const Sa1* sa1, u32 offset) {
  return static_cast<u16>(sa1->regs[offset] | sa1->regs[offset + 1] << 8);
}
static void set_byte(Sa1* sa1, u32 offset, u32 byte, u8 value) { sa1->regs[offset + byte] = value; }


static inline bool has_rom(const Sa1* sa1) { return sa1->rom && sa1->rom_size; }
static inline bool has_bwram(const Sa1* sa1) { return sa1->bwram && sa1->bwram_size; }

// ROM offset behind an address of the ROM view, or false outside it.
static inline bool rom_view_offset(const Sa1* sa1, u8 bank, u16 offset, u32* out) {
  // The upper halves of banks $00-$3F and $80-$BF form one run of 32 KB pieces. Bank $81, offset
  // $8010 gives 0x208010, which lies in block 2.
  if (!(bank & 0x40) && (offset & 0x8000)) {
    u32 linear = bank < 0x80 ? bank * 0x8000u + (offset & 0x7FFF)
                             : 0x200000u + (bank & 0x3F) * 0x8000u + (offset & 0x7FFF);
    u32 block = (linear >> 20) & 3;
    // While its flag is clear, a 1 MB block of this area maps to its own place in the ROM; the
    // block number takes effect here only once the flag is set.
    if (reg(sa1, kSa1RegMapFlags + block))
      linear = reg(sa1, kSa1RegBlocks + block) * 0x100000u + (linear & 0xFFFFF);
    *out = linear;
    return true;
  }
  if (bank >= 0xC0) {
    // Banks $C0 and up use the block number whatever the flag says. Bank $D2, offset $1234 is
    // offset 0x21234 within the megabyte chosen by entry 1.
    u32 block = (bank >> 4) & 3;
    *out = reg(sa1, kSa1RegBlocks + block) * 0x100000u + ((static_cast<u32>(bank) << 16 | offset) & 0xFFFFF);
    return true;
  }
  return false;
}

static inline bool vector_substituted(const Sa1* sa1, u8 bank, u16 offset) {
  // Rejects nearly every address at once, since this test runs before each ROM view read. What
  // passes is $FFE0-$FFEF in bank $00 or $80.
  if ((offset & 0xFFF0) != 0xFFE0 || (bank & 0x7F) != 0) return false;
  if ((offset == 0xFFEA || offset == 0xFFEB) && reg(sa1, kSa1RegSubNmiVector)) return true;
  if ((offset == 0xFFEE || offset == 0xFFEF) && reg(sa1, kSa1RegSubIrqVector)) return true;
  return false;
}

static inline u8 rom_view_read(const Sa1* sa1, u8 bank, u16 offset, u8 open_bus) {
  if (vector_substituted(sa1, bank, offset)) {
    // Only the two substituted pairs get this far, so one comparison tells the NMI vector from the
    // IRQ vector. The odd address takes the high byte.
    u16 vector = reg16(sa1, offset <= 0xFFEB ? kSa1RegSubNmi : kSa1RegSubIrq);
    return static_cast<u8>(offset & 1 ? vector >> 8 : vector);
  }
  u32 rom_offset;
  if (!has_rom(sa1) || !rom_view_offset(sa1, bank, offset, &rom_offset)) return open_bus;
  return sa1->rom[wrap(rom_offset, sa1->rom_size)];
}

u8 sa1_read_mapped(Sa1* sa1, u8 bank, u16 offset, u8 open_bus) { return rom_view_read(sa1, bank, offset, open_bus); }

static u32 main_window_offset(const Sa1* sa1, u16 offset) {
  // The block number counts 8 KB steps: block 2 with offset $6010 reaches BW-RAM offset 0x4010.
  return reg(sa1, kSa1RegMainBwramBlock) * 0x2000u + (offset & 0x1FFF);
}

// A main-CPU BW-RAM read: the converted character while conversion type 1
// is on.
static u8 main_bwram_read(Sa1* sa1, u32 offset, u8 open_bus) {
  // Tested before has_bwram, so while a conversion is active its result takes the place of the raw
  // byte.
  if (sa1->conversion_active) return sa1_char_convert(sa1, offset);
  return has_bwram(sa1) ? sa1->bwram[wrap(offset, sa1->bwram_size)] : open_bus;
}

void sa1_protected_write(Sa1* sa1, u32 offset, u8 value) {
  if (!has_bwram(sa1)) return;
  // Either CPU's write enable lifts the protection for both, since writes from the two sides meet
  // in this function.
  bool enabled = reg(sa1, kSa1RegMainBwramWrite) || reg(sa1, kSa1RegSa1BwramWrite);
  // Protection covers the start of BW-RAM, in a size that doubles with each step: 2 protects the
  // first 0x400 bytes, and from 10 up the whole 18-bit range is covered. The offset is tested
  // before it is wrapped to the real size.
  if (!enabled && (offset & 0x3FFFF) < (256u << reg(sa1, kSa1RegProtectSize))) return;
  sa1->bwram[wrap(offset, sa1->bwram_size)] = value;
}

// Borrows the ROM and BW-RAM pointers without copying them; sa1_free leaves both alone, so they
// have to outlive the Sa1. Returns null if either allocation fails.
Sa1* sa1_new(u8* rom, u32 rom_size, u8* bwram, u32 bwram_size) {
  Sa1* sa1 = static_cast<Sa1*>(calloc(1, sizeof(Sa1)));
  if (!sa1) return nullptr;
  sa1->rom = rom;
  sa1->rom_size = rom_size;
  sa1->bwram = bwram;
  sa1->bwram_size = bwram_size;
  const ConsoleHooks& h = g_console_hooks;
  // Without this hook there is no core, and held() then keeps catch-up from touching the core's
  // fields.
  if (h.cpu_new) {
    sa1->core = h.cpu_new(sa1, sa1_core_read, sa1_core_write);
    if (!sa1->core) {
      free(sa1);
      return nullptr;
    }
    // Fills in the pointers to the core's registers, through which the rest of the file reads and
    // changes them.
    h.cpu_fields(sa1->core, &sa1->cpu);
  }
  sa1_reset(sa1);
  return sa1;
}

void sa1_free(Sa1* sa1) {
  if (!sa1) return;
  // The core is released with plain free(), so cpu_new has to hand back memory from the malloc
  // family.
  free(sa1->core);
  free(sa1);
}

void sa1_reset(Sa1* sa1) {
  if (!sa1) return;
  memset(sa1->regs, 0, sizeof sa1->regs);
  memset(sa1->iram, 0, sizeof sa1->iram);
  memset(sa1->core_state, 0, sizeof sa1->core_state);
  // The SA-1 starts held in reset and stays there until the main CPU clears bit 5 of $2200.
  sa1->regs[kSa1RegReset] = 1;
  // Block i shows megabyte i, so the mapping starts out as a straight view of the ROM.
  for (u8 i = 0; i < 4; i++) sa1->regs[kSa1RegBlocks + i] = i;
  // 15 is the largest protected size, which covers the whole BW-RAM range until a write enable is
  // set.
  sa1->regs[kSa1RegProtectSize] = 15;
  sa1->regs[kSa1RegBitReaderWidth] = 16;
  sa1->cpu_address = 0;
  sa1->pending_kind = 0;
  // Comes after the registers are set because the core's vector read goes through sa1_core_read
  // and the mapping they hold.
  if (sa1->core) {
    // Reads the ROM's reset vector; the real start address comes with the
    // release from reset ($2200).
    g_console_hooks.cpu_reset(sa1->core);
    g_console_hooks.cpu_set_brk_warning(sa1->core, 0);
  }
  sa1->master_time = 0;
  sa1->instruction_count = 0;
  sa1->h_counter = 0;
  sa1->v_counter = 0;
  sa1->conversion_row = 0;
  sa1->conversion_active = 0;
  sa1->wait_cycles = 0;
  sa1->open_bus = 0xFF;
  // Makes the next catch-up adopt its target as the current time instead of running the SA-1
  // through all the time since 0.
  sa1->rebase = 1;
}

void sa1_handle_state(Sa1* sa1, StateHandler* sh) {
  if (!sa1 || !sh) return;
  // Save and load share this one sequence, so changing the order or size of a transfer changes the
  // state format. With no core, the raw core_state bytes take its place.
  if (sa1->core)
    g_console_hooks.cpu_handle_state(sa1->core, sh);
  else
    sh->transfer(sh, sa1->core_state, sizeof sa1->core_state);
  sh->transfer(sh, sa1->regs, sizeof sa1->regs);
  sh->transfer(sh, sa1->iram, sizeof sa1->iram);
  state_field(sh, &sa1->master_time);
  state_field(sh, &sa1->instruction_count);
  state_field(sh, &sa1->h_counter);
  state_field(sh, &sa1->v_counter);
  state_field(sh, &sa1->conversion_row);
  state_field(sh, &sa1->conversion_active);
  state_field(sh, &sa1->open_bus);
  state_field(sh, &sa1->pending_kind);
  state_field(sh, &sa1->wait_cycles);
  state_field(sh, &sa1->cpu_address);
  // The repairs below apply only to a load that really took place. They bring loaded values back
  // into the ranges that register writes produce, which other code relies on for shifts, offsets
  // and bitwise tests.
  if (state_loading(sh) && !state_skipping(sh) && !sh->error) {
    sa1->cpu_address &= 0xFFFFFF;
    sa1->conversion_row &= 15;
    sa1->conversion_active &= 1;
    for (u32 i = 0; i < 4; i++) sa1->regs[kSa1RegBlocks + i] &= 7;
    sa1->regs[kSa1RegMainBwramBlock] &= 0x1F;
    sa1->regs[kSa1RegProtectSize] &= 15;
    // As their writes leave them.
    if (sa1->regs[kSa1RegColourDepth] > 2) sa1->regs[kSa1RegColourDepth] = 2;
    if (sa1->regs[kSa1RegCharsPerLine] > 5) sa1->regs[kSa1RegCharsPerLine] = 5;
    u8& width = sa1->regs[kSa1RegBitReaderWidth];
    // Zero in the low four bits stands for 16, as in a write to $2258; a stored 16 therefore comes
    // through unchanged.
    width = (width & 15) ? (width & 15) : 16;
    sa1->regs[kSa1RegBitOffset] &= 7;
    sa1->regs[kSa1RegSa1BwramBlock] &= 0x7F;
    sa1->regs[kSa1RegDmaSource] &= 3;
    // The three addresses are 24 bits wide, so their fourth byte has to be 0.
    sa1->regs[kSa1RegDmaSourceAddress + 3] = 0;
    sa1->regs[kSa1RegDmaDestAddress + 3] = 0;
    sa1->regs[kSa1RegBitReaderAddress + 3] = 0;
    // Single-bit entries hold 0 or 1, messages four bits, as their writes
    // leave them.
    static constexpr u8 kBits[] = {0,  1,  2,  3,  5,  6,  14, 15, 16, 18, 19, 20, 21, 26, 27, 28, 34, 35,
                                   36, 37, 43, 45, 46, 50, 51, 52, 53, 54, 56, 70, 87, 88, 104, 105,
                                   112, 113, 114, 115, 116, 117};
    // irq_level combines entries with bitwise &, and the status reads shift them into place; a
    // value such as 2 would go wrong in both.
    for (u8 offset : kBits) sa1->regs[offset] = sa1->regs[offset] ? 1 : 0;
    sa1->regs[kSa1RegMessageToSa1] &= 15;
    sa1->regs[kSa1RegMessageToMain] &= 15;
    if (sa1->pending_kind > 2) sa1->pending_kind = 0;
    if (sa1->h_counter >= 2048) sa1->h_counter = 0;
    sa1->v_counter &= 0x1FF;
    // The loaded master_time may not match the caller's clock, so the next catch-up starts from
    // its target.
    sa1->rebase = 1;
  }
}

void sa1_set_cpu_address(Sa1* sa1, u32 address24) {
  // Kept for main_cpu_in_rom, which decides from it whether the SA-1 has to wait for the ROM.
  if (sa1) sa1->cpu_address = address24 & 0xFFFFFF;
}

// A missing core counts as held, so code past this test may follow the pointers in sa1->cpu.
static bool held(const Sa1* sa1) { return !sa1->core || reg(sa1, kSa1RegReset) || reg(sa1, kSa1RegWait); }

// An enabled SA-1 interrupt source is pending. The core's request follows
// this level each step: a request left standing after the handler cleared
// its source would be taken again, through the ROM's own vector.
static bool irq_level(const Sa1* sa1) {
  return (reg(sa1, kSa1RegSa1IrqEnable) & reg(sa1, kSa1RegSa1IrqFlag)) |
         (reg(sa1, kSa1RegTimerIrqEnable) & reg(sa1, kSa1RegTimerFlag)) |
         (reg(sa1, kSa1RegDmaIrqEnable) & reg(sa1, kSa1RegDmaFlag));
}

// The core runs an instruction in its next step (rather than staying
// stopped or waiting, or entering an interrupt): only then is PB:PC the
// address of code about to run.
static bool about_to_execute(const Sa1* sa1) {
  const ConsoleCpuFields& c = sa1->cpu;
  if (*c.stopped || *c.nmi_wanted) return false;
  if (*c.waiting && !*c.irq_wanted) return false;
  return *c.flag_i || !*c.irq_wanted;
}

static void call_compiled_hook(Sa1* sa1, u32 pc24) {
  for (u32 address : sa1->hook_addresses) {
    // A zero entry ends the list, so address 0 cannot carry a hook.
    if (address == 0) return;
    if (address != pc24) continue;
    // The pointers lead to the live I-RAM and BW-RAM, not to copies. The hook's result is ignored
    // and the instruction still runs in the core afterwards.
    const Sa1CompiledCall call = {pc24,       sa1->master_time, sa1->iram, sa1->bwram,
                                  kSa1IramSize, sa1->bwram_size, *sa1->cpu.x};
    sa1->hook_calls++;
    (void)sa1->hook_fn(sa1->hook_ctx, &call);
    return;
  }
}

static bool nmi_level(const Sa1* sa1) { return reg(sa1, kSa1RegNmiEnable) && reg(sa1, kSa1RegNmiFlag); }

// The NMI is taken on the edge: raised once when enable and flag both become
// set. Raising it every step while they stay set would re-enter the handler
// before it can acknowledge the flag.
static void nmi_edge(Sa1* sa1, bool before) {
  // The caller must sample nmi_level before it changes enable or flag; sampled later, the edge
  // would be lost.
  if (!before && nmi_level(sa1) && sa1->core) *sa1->cpu.nmi_wanted = 1;
}

void sa1_catch_up(Sa1* sa1, u64 target) {
  if (!sa1) return;
  // After a reset or a load there is no common starting time, so this call runs nothing and just
  // takes over the clock.
  if (sa1->rebase) {
    sa1->rebase = 0;
    sa1->master_time = target;
    return;
  }
  const ConsoleHooks& h = g_console_hooks;
  // Instructions run whole, so master_time may end past the target; the surplus is carried over
  // and shortens the next call's work.
  while (sa1->master_time < target) {
    if (held(sa1)) {
      // Nothing changes while held: the passes of two master cycles each
      // are walked in one go.
      const u64 cycles = (target - sa1->master_time + 1) & ~1ull;
      // The time left is rounded up to an even count, 5 becoming 6. The timer goes on counting
      // while the CPU is held.
      sa1->master_time += cycles;
      sa1_timer_advance(sa1, cycles);
      break;
    }
    const bool irq = irq_level(sa1);
    *sa1->cpu.irq_wanted = irq;
    // Tells sa1_core_read which vector register to answer with if this step enters an interrupt.
    // NMI comes before IRQ.
    sa1->pending_kind = *sa1->cpu.nmi_wanted ? 1 : irq ? 2 : 0;
    // Starts from zero at each step, because the bus functions add their waits to it while the
    // instruction runs.
    sa1->wait_cycles = 0;
    // The address and the M, X and E flags are taken before the step, since the instruction itself
    // may change them.
    const u32 pc24 = static_cast<u32>(*sa1->cpu.pb) << 16 | *sa1->cpu.pc;
    if (sa1->hook_fn && about_to_execute(sa1)) call_compiled_hook(sa1, pc24);
    const u8 mx = static_cast<u8>(*sa1->cpu.flag_m << 1 | *sa1->cpu.flag_x);
    const u8 e = *sa1->cpu.flag_e;
    int cycles = h.cpu_run_opcode(sa1->core);
    // A step that reported no time would leave master_time in place and the loop would not end.
    if (cycles < 1) cycles = 1;
    if (*h.coverage_enabled) h.coverage_record_cost(1, pc24, mx, e, static_cast<u32>(cycles));
    // One SA-1 cycle lasts two master cycles, waits included: 3 cycles and 1 wait make 8.
    const u64 delta = 2ull * (static_cast<u64>(cycles) + sa1->wait_cycles);
    sa1->master_time += delta;
    sa1_timer_advance(sa1, delta);
    sa1->instruction_count++;
    // Outside a step, reads of the vector addresses go back to the ROM.
    sa1->pending_kind = 0;
  }
}

u8 sa1_read(Sa1* sa1, u8 bank, u16 offset, u8 open_bus) {
  if (!sa1) return open_bus;
  // Stored first, so that helpers which fall back on the open bus see the main CPU's value.
  sa1->open_bus = open_bus;
  u8 value = open_bus;
  if ((bank & 0x40) == 0) {
    // $2300 is the one register that answers here; reads of the others in this range return the
    // open bus.
    if (offset >= 0x2200 && offset <= 0x23FF) {
      if (offset == 0x2300)
        value = static_cast<u8>(reg(sa1, kSa1RegMainIrqFlag) << 7 | reg(sa1, kSa1RegSubIrqVector) << 6 |
                                reg(sa1, kSa1RegCharIrqFlag) << 5 | reg(sa1, kSa1RegSubNmiVector) << 4 |
                                (reg(sa1, kSa1RegMessageToMain) & 15));
    } else if (offset >= 0x3000 && offset <= 0x37FF) {
      value = sa1->iram[offset & 0x7FF];
    } else if (offset >= 0x6000 && offset <= 0x7FFF) {
      value = main_bwram_read(sa1, main_window_offset(sa1, offset), open_bus);
    } else {
      // Offsets below $8000 that matched nothing above lie outside the ROM view, and come back as
      // open bus.
      value = sa1_read_mapped(sa1, bank, offset, open_bus);
    }
  } else if (bank <= 0x4F) {
    // Banks $40-$4F show BW-RAM in a straight line: bank $42, offset $0010 is 0x20010.
    value = main_bwram_read(sa1, static_cast<u32>(bank & 0xF) << 16 | offset, open_bus);
  } else {
    value = sa1_read_mapped(sa1, bank, offset, open_bus);
  }
  sa1->open_bus = value;
  return value;
}

void sa1_write(Sa1* sa1, u8 bank, u16 offset, u8 value) {
  if (!sa1) return;
  // The value stays on the bus even if protection or an unmapped address drops the write.
  sa1->open_bus = value;
  if ((bank & 0x40) == 0) {
    if (offset >= 0x3000 && offset <= 0x37FF) {
      // One enable bit covers 256 bytes of I-RAM: a write to $3480 needs bit 4.
      if (reg(sa1, kSa1RegMainIramEnables) >> ((offset >> 8) & 7) & 1) sa1->iram[offset & 0x7FF] = value;
    } else if (offset >= 0x6000 && offset <= 0x7FFF) {
      sa1_protected_write(sa1, main_window_offset(sa1, offset), value);
    }
    else if (offset >= 0x2200 && offset <= 0x23FF)
      sa1_write_reg_cpu(sa1, offset, value);
  } else if (bank <= 0x4F) {
    sa1_protected_write(sa1, static_cast<u32>(bank & 0xF) << 16 | offset, value);
  }
}

u8* sa1_rom_pointer(Sa1* sa1, u8 bank, u16 offset) {
  // Gives null wherever no stored byte lies behind the address, such as the registers or a
  // substituted vector. A write through the pointer would pass by the enables and the BW-RAM
  // protection.
  if (!sa1) return nullptr;
  if ((bank & 0x40) == 0) {
    if (offset >= 0x3000 && offset <= 0x37FF) return &sa1->iram[offset & 0x7FF];
    if (offset >= 0x6000 && offset <= 0x7FFF)
      return has_bwram(sa1) ? &sa1->bwram[wrap(main_window_offset(sa1, offset), sa1->bwram_size)] : nullptr;
  } else if (bank <= 0x4F) {
    return has_bwram(sa1) ? &sa1->bwram[wrap(static_cast<u32>(bank & 0xF) << 16 | offset, sa1->bwram_size)]
                          : nullptr;
  }
  if (vector_substituted(sa1, bank, offset)) return nullptr;
  u32 rom_offset;
  if (!has_rom(sa1) || !rom_view_offset(sa1, bank, offset, &rom_offset)) return nullptr;
  return &sa1->rom[wrap(rom_offset, sa1->rom_size)];
}

bool sa1_irq_pending(Sa1* sa1) {
  if (!sa1) return false;
  return (reg(sa1, kSa1RegMainIrqEnable) && reg(sa1, kSa1RegMainIrqFlag)) ||
         (reg(sa1, kSa1RegCharIrqEnable) && reg(sa1, kSa1RegCharIrqFlag));
}

// --- Bitmap view -------------------------------------------------------------

u8 sa1_bitmap_read(Sa1* sa1, u32 pixel) {
  // A byte holds four pixels when the format bit is set and two otherwise, with the lowest pixel
  // in the lowest bits. Pixel 5 is bits 2-3 of byte 1 in the first case and the high nibble of
  // byte 2 in the second.
  const bool two_bits = reg(sa1, kSa1RegBitmapFormat);
  const u32 byte_offset = two_bits ? pixel >> 2 : pixel >> 1;
  const u8 byte = has_bwram(sa1) ? sa1->bwram[wrap(byte_offset, sa1->bwram_size)] : sa1->open_bus;
  if (two_bits) return (byte >> ((pixel & 3) * 2)) & 3;
  return (pixel & 1) ? byte >> 4 : byte & 15;
}

void sa1_bitmap_write(Sa1* sa1, u32 pixel, u8 value) {
  if (!has_bwram(sa1)) return;
  const bool two_bits = reg(sa1, kSa1RegBitmapFormat);
  const u32 byte_offset = two_bits ? pixel >> 2 : pixel >> 1;
  // The byte is read first so that its other pixels survive the write, which then passes through
  // the same protection as a plain BW-RAM write.
  u8 byte = sa1->bwram[wrap(byte_offset, sa1->bwram_size)];
  if (two_bits) {
    const u32 shift = (pixel & 3) * 2;
    byte = static_cast<u8>((byte & ~(3u << shift)) | (value & 3u) << shift);
  } else {
    byte = (pixel & 1) ? static_cast<u8>((byte & 0x0F) | (value & 15) << 4) : static_cast<u8>((byte & 0xF0) | (value & 15));
  }
  sa1_protected_write(sa1, byte_offset, byte);
}

// --- The SA-1's bus ----------------------------------------------------------

static inline bool main_cpu_in_rom(const Sa1* sa1) {
  // Works on the last address given to sa1_set_cpu_address, so the waits are only as exact as that
  // address is current.
  const u32 bank = sa1->cpu_address >> 16;
  return (!(bank & 0x40) && (sa1->cpu_address & 0x8000)) || bank >= 0xC0;
}

static bool rom_area(u32 address) {
  const u32 bank = address >> 16;
  return (!(bank & 0x40) && (address & 0x8000)) || bank >= 0xC0;
}

static u8 sa1_reg_read(Sa1* sa1, u16 address) {
  switch (address) {
    case 0x2301:
      return static_cast<u8>(reg(sa1, kSa1RegSa1IrqFlag) << 7 | reg(sa1, kSa1RegTimerFlag) << 6 |
                             reg(sa1, kSa1RegDmaFlag) << 5 | reg(sa1, kSa1RegNmiFlag) << 4 |
                             (reg(sa1, kSa1RegMessageToSa1) & 15));
    case 0x2302: {
      // Reading the low H byte latches both counters, and $2303-$2305 then return the latched
      // bytes. A program has to read $2302 first to get four bytes of the same moment. The counter
      // runs four times as fast as the value shown: 1000 reads as 250.
      const u16 h = static_cast<u16>(sa1->h_counter >> 2);
      sa1->regs[kSa1RegLatchedH] = static_cast<u8>(h);
      sa1->regs[kSa1RegLatchedH + 1] = static_cast<u8>(h >> 8);
      sa1->regs[kSa1RegLatchedV] = static_cast<u8>(sa1->v_counter);
      sa1->regs[kSa1RegLatchedV + 1] = static_cast<u8>(sa1->v_counter >> 8);
      return static_cast<u8>(h);
    }
    case 0x2303: return reg(sa1, kSa1RegLatchedH + 1);
    case 0x2304: return reg(sa1, kSa1RegLatchedV);
    case 0x2305: return reg(sa1, kSa1RegLatchedV + 1);
    case 0x2306: case 0x2307: case 0x2308: case 0x2309: case 0x230A: return reg(sa1, kSa1RegResult + (address - 0x2306));
    case 0x230B: return reg(sa1, kSa1RegOverflow) ? 0x80 : 0;
    case 0x230C: return sa1_varlen_read(sa1, false);
    case 0x230D: return sa1_varlen_read(sa1, true);
    default: return 0xFF;
  }
}

static u8 sa1_window_read(Sa1* sa1, u32 o) {
  // In the bitmap view the offset counts pixels, not bytes.
  if (reg(sa1, kSa1RegBitmapView)) return sa1_bitmap_read(sa1, o);
  return has_bwram(sa1) ? sa1->bwram[wrap(o, sa1->bwram_size)] : sa1->open_bus;
}

// Ordered for the common case: code and data fetched from ROM, then I-RAM.
u8 sa1_core_read(void* ctx, u32 address24) {
  Sa1* sa1 = static_cast<Sa1*>(ctx);
  const u8 bank = static_cast<u8>(address24 >> 16);
  const u16 offset = static_cast<u16>(address24);
  u8 value;
  if (!(bank & 0x40)) {
    if (offset & 0x8000) {
      // While an interrupt is pending, the core's NMI and IRQ vector reads, native and emulation,
      // are answered from the vector registers instead of the ROM. The masked test comes first to
      // spare ordinary ROM reads the long list.
      if (bank == 0 && sa1->pending_kind && (offset & 0xFFE0) == 0xFFE0 &&
          (offset == 0xFFEA || offset == 0xFFEB || offset == 0xFFEE || offset == 0xFFEF || offset == 0xFFFA ||
           offset == 0xFFFB || offset == 0xFFFE || offset == 0xFFFF)) {
        const u16 vector = reg16(sa1, sa1->pending_kind == 1 ? kSa1RegNmiVector : kSa1RegIrqVector);
        value = static_cast<u8>(offset & 1 ? vector >> 8 : vector);
      } else {
        // Adds one wait when the main CPU's address is in ROM as well, as the bool counts as 0 or
        // 1.
        sa1->wait_cycles += main_cpu_in_rom(sa1);
        value = rom_view_read(sa1, bank, offset, sa1->open_bus);
      }
    } else if (offset < 0x0800 || (offset >= 0x3000 && offset <= 0x37FF)) {
      // The same 2 KB appears at $0000 and at $3000; the mask brings both to the same index.
      value = sa1->iram[offset & 0x7FF];
    } else if (offset >= 0x6000) {
      // BW-RAM costs a wait whatever the main CPU is doing, unlike ROM.
      sa1->wait_cycles++;
      value = sa1_window_read(sa1, reg(sa1, kSa1RegSa1BwramBlock) * 0x2000u + (offset & 0x1FFF));
    } else if (offset >= 0x2200 && offset <= 0x23FF) {
      value = sa1_reg_read(sa1, offset);
    } else {
      sa1->wait_cycles += main_cpu_in_rom(sa1);
      value = sa1->open_bus;  // outside the ROM view
    }
  } else if (bank >= 0x70) {
    // Banks $70-$7F also come here and read as open bus, because rom_view_offset turns them down.
    sa1->wait_cycles += main_cpu_in_rom(sa1);
    value = rom_view_read(sa1, bank, offset, sa1->open_bus);
  } else if (bank < 0x60) {
    sa1->wait_cycles++;
    const u32 o = static_cast<u32>(bank - 0x40) << 16 | offset;
    value = has_bwram(sa1) ? sa1->bwram[wrap(o, sa1->bwram_size)] : sa1->open_bus;
  } else {
    sa1->wait_cycles++;
    // Banks $60-$6F address pixels, so bank $61, offset 0 is pixel 0x10000.
    value = sa1_bitmap_read(sa1, static_cast<u32>(bank - 0x60) << 16 | offset);
  }
  sa1->open_bus = value;
  return value;
}

void sa1_core_write(void* ctx, u32 address24, u8 value) {
  Sa1* sa1 = static_cast<Sa1*>(ctx);
  sa1->open_bus = value;
  const u8 bank = static_cast<u8>(address24 >> 16);
  const u16 offset = static_cast<u16>(address24);
  if (!(bank & 0x40) && offset >= 0x2200 && offset <= 0x23FF) {
    sa1_write_reg_sa1(sa1, offset, value);
  } else if (!(bank & 0x40) && (offset <= 0x07FF || (offset >= 0x3000 && offset <= 0x37FF))) {
    // Uses the SA-1's own enable bits, separate from the main CPU's, and they apply at both places
    // where I-RAM appears.
    if (reg(sa1, kSa1RegSa1IramEnables) >> ((offset >> 8) & 7) & 1) sa1->iram[offset & 0x7FF] = value;
  } else if (!(bank & 0x40) && offset >= 0x6000 && offset <= 0x7FFF) {
    sa1->wait_cycles++;
    const u32 o = reg(sa1, kSa1RegSa1BwramBlock) * 0x2000u + (offset & 0x1FFF);
    if (reg(sa1, kSa1RegBitmapView))
      sa1_bitmap_write(sa1, o, value);
    else
      sa1_protected_write(sa1, o, value);
  } else if (bank >= 0x40 && bank <= 0x5F) {
    sa1->wait_cycles++;
    sa1_protected_write(sa1, static_cast<u32>(bank - 0x40) << 16 | offset, value);
  } else if (bank >= 0x60 && bank <= 0x6F) {
    sa1->wait_cycles++;
    sa1_bitmap_write(sa1, static_cast<u32>(bank - 0x60) << 16 | offset, value);
  } else if (rom_area(address24) && main_cpu_in_rom(sa1)) {
    // A write to ROM changes nothing, but it still costs the wait if the main CPU is there too.
    sa1->wait_cycles++;
  }
}

// --- Register writes ---------------------------------------------------------

void sa1_write_reg_common(Sa1* sa1, u16 address, u8 v) {
  switch (address) {
    case 0x2231: {
      const u8 depth = v & 3;
      const u8 per_line = (v >> 2) & 7;
      // Out-of-range choices fall to the largest valid one: a value of 0x1F asks for depth 3 and 7
      // characters per line, and stores 2 and 5.
      sa1->regs[kSa1RegColourDepth] = depth == 3 ? 2 : depth;
      sa1->regs[kSa1RegCharsPerLine] = per_line > 5 ? 5 : per_line;
      sa1->regs[kSa1RegConvertEnd] = v >> 7;
      // Ends the conversion, after which the main CPU's BW-RAM reads return raw bytes again.
      if (v & 0x80) sa1->conversion_active = 0;
      break;
    }
    case 0x2232: case 0x2233: case 0x2234: set_byte(sa1, kSa1RegDmaSourceAddress, address - 0x2232, v); break;
    case 0x2235: set_byte(sa1, kSa1RegDmaDestAddress, 0, v); break;
    case 0x2236:
      set_byte(sa1, kSa1RegDmaDestAddress, 1, v);
      // The middle address byte starts a transfer when DmaDest is 0, and the top byte in $2237
      // does so when it is 1. Source, count and the lower destination bytes must therefore be in
      // place before that write.
      if (reg(sa1, kSa1RegDmaEnable)) {
        if (reg(sa1, kSa1RegCharConvert) && reg(sa1, kSa1RegConvertType)) {
          sa1->conversion_active = 1;
          // Tells the main CPU, if it has this interrupt enabled, that converted characters can be
          // read.
          sa1->regs[kSa1RegCharIrqFlag] = 1;
        } else if (!reg(sa1, kSa1RegCharConvert) && !reg(sa1, kSa1RegDmaDest)) {
          sa1_normal_dma(sa1);
        }
      }
      break;
    case 0x2237:
      set_byte(sa1, kSa1RegDmaDestAddress, 2, v);
      if (reg(sa1, kSa1RegDmaEnable) && !reg(sa1, kSa1RegCharConvert) && reg(sa1, kSa1RegDmaDest))
        sa1_normal_dma(sa1);
      break;
    default: break;
  }
}

void sa1_write_reg_cpu(Sa1* sa1, u16 address, u8 v) {
  if (!sa1) return;
  switch (address) {
    case 0x2200: {
      // Acts on the change from held to released, so further writes with the reset bit clear do
      // not restart the core.
      if (reg(sa1, kSa1RegReset) && !(v & 0x20)) {
        // Out of reset: the core restarts at the vector the main CPU set.
        if (sa1->core) {
          // cpu_reset loads the ROM's own vector, so the start address from $2203-$2204 has to be
          // written after it, not before.
          g_console_hooks.cpu_reset(sa1->core);
          *sa1->cpu.pc = reg16(sa1, kSa1RegResetVector);
          *sa1->cpu.pb = 0;
          *sa1->cpu.db = 0;
          *sa1->cpu.waiting = 0;
          *sa1->cpu.stopped = 0;
        }
        sa1->regs[kSa1RegSa1IramEnables] = 0;
      }
      // Taken before the flag can change below, as nmi_edge needs the old level.
      const bool nmi_before = nmi_level(sa1);
      sa1->regs[kSa1RegReset] = (v >> 5) & 1;
      sa1->regs[kSa1RegMessageToSa1] = v & 15;
      sa1->regs[kSa1RegNmiToSa1] = (v >> 4) & 1;
      sa1->regs[kSa1RegWait] = (v >> 6) & 1;
      sa1->regs[kSa1RegIrqToSa1] = v >> 7;
      // A 1 raises the flag, but a 0 does not lower it; the SA-1 acknowledges it through $220B.
      if (v & 0x80) sa1->regs[kSa1RegSa1IrqFlag] = 1;
      if (v & 0x10) sa1->regs[kSa1RegNmiFlag] = 1;
      nmi_edge(sa1, nmi_before);
      break;
    }
    case 0x2201:
      sa1->regs[kSa1RegMainIrqEnable] = v >> 7;
      sa1->regs[kSa1RegCharIrqEnable] = (v >> 5) & 1;
      break;
    case 0x2202:
      // Writing a 1 clears the matching flag, and a 0 leaves it standing.
      if (v & 0x20) sa1->regs[kSa1RegCharIrqFlag] = 0;
      if (v & 0x80) sa1->regs[kSa1RegMainIrqFlag] = 0;
      break;
    case 0x2203: case 0x2204: case 0x2205: case 0x2206: case 0x2207: case 0x2208:
      sa1->regs[kSa1RegResetVector + (address - 0x2203)] = v;
      break;
    case 0x2220: case 0x2221: case 0x2222: case 0x2223:
      // Bit 7 goes to the map flag and the low three bits to the block number: 0x85 shows the
      // megabyte at 0x500000 with the flag set.
      sa1->regs[kSa1RegMapFlags + (address - 0x2220)] = v >> 7;
      sa1->regs[kSa1RegBlocks + (address - 0x2220)] = v & 7;
      break;
    case 0x2224: sa1->regs[kSa1RegMainBwramBlock] = v & 0x1F; break;
    case 0x2226: sa1->regs[kSa1RegMainBwramWrite] = v >> 7; break;
    case 0x2228: sa1->regs[kSa1RegProtectSize] = v & 15; break;
    case 0x2229: sa1->regs[kSa1RegMainIramEnables] = v; break;
    case 0x2231: case 0x2232: case 0x2233: case 0x2234: case 0x2235: case 0x2236: case 0x2237:
      sa1_write_reg_common(sa1, address, v);
      break;
    default: break;
  }
}

void sa1_write_reg_sa1(Sa1* sa1, u16 address, u8 v) {
  if (!sa1) return;
  switch (address) {
    case 0x2209:
      sa1->regs[kSa1RegMessageToMain] = v & 15;
      sa1->regs[kSa1RegSubNmiVector] = (v >> 4) & 1;
      sa1->regs[kSa1RegSubIrqVector] = (v >> 6) & 1;
      sa1->regs[kSa1RegIrqToMain] = v >> 7;
      if (v & 0x80) sa1->regs[kSa1RegMainIrqFlag] = 1;
      break;
    case 0x220A: {
      // Enabling NMI while its flag is already set also counts as an edge, so the level is sampled
      // here too.
      const bool nmi_before = nmi_level(sa1);
      sa1->regs[kSa1RegSa1IrqEnable] = v >> 7;
      sa1->regs[kSa1RegTimerIrqEnable] = (v >> 6) & 1;
      sa1->regs[kSa1RegDmaIrqEnable] = (v >> 5) & 1;
      sa1->regs[kSa1RegNmiEnable] = (v >> 4) & 1;
      nmi_edge(sa1, nmi_before);
      break;
    }
    case 0x220B:
      // Clearing the flag lowers the level, which lets the next NMI request make a new edge.
      if (v & 0x10) sa1->regs[kSa1RegNmiFlag] = 0;
      if (v & 0x20) sa1->regs[kSa1RegDmaFlag] = 0;
      if (v & 0x40) sa1->regs[kSa1RegTimerFlag] = 0;
      if (v & 0x80) sa1->regs[kSa1RegSa1IrqFlag] = 0;
      break;
    case 0x220C: case 0x220D: case 0x220E: case 0x220F: sa1->regs[kSa1RegSubNmi + (address - 0x220C)] = v; break;
    case 0x2210:
      sa1->regs[kSa1RegTimerHOn] = v & 1;
      sa1->regs[kSa1RegTimerVOn] = (v >> 1) & 1;
      sa1->regs[kSa1RegTimerLinear] = v >> 7;
      break;
    case 0x2211:
      // The written value does not matter; the write itself restarts both counters.
      sa1->h_counter = 0;
      sa1->v_counter = 0;
      break;
    case 0x2212: case 0x2213: case 0x2214: case 0x2215: sa1->regs[kSa1RegHCompare + (address - 0x2212)] = v; break;
    case 0x2225:
      sa1->regs[kSa1RegBitmapView] = v >> 7;
      sa1->regs[kSa1RegSa1BwramBlock] = v & 0x7F;
      break;
    case 0x2227: sa1->regs[kSa1RegSa1BwramWrite] = v >> 7; break;
    case 0x222A: sa1->regs[kSa1RegSa1IramEnables] = v; break;
    case 0x2230:
      sa1->regs[kSa1RegDmaSource] = v & 3;
      sa1->regs[kSa1RegDmaDest] = (v >> 2) & 1;
      sa1->regs[kSa1RegConvertType] = (v >> 4) & 1;
      sa1->regs[kSa1RegCharConvert] = (v >> 5) & 1;
      sa1->regs[kSa1RegDmaPriority] = (v >> 6) & 1;
      sa1->regs[kSa1RegDmaEnable] = v >> 7;
      // Switching DMA off rewinds character conversion to its first row.
      if (!(v & 0x80)) sa1->conversion_row = 0;
      break;
    case 0x2231: case 0x2232: case 0x2233: case 0x2234: case 0x2235: case 0x2236: case 0x2237:
      sa1_write_reg_common(sa1, address, v);
      break;
    case 0x2238: case 0x2239: sa1->regs[kSa1RegDmaCount + (address - 0x2238)] = v; break;
    case 0x223F: sa1->regs[kSa1RegBitmapFormat] = v >> 7; break;
    case 0x2250:
      sa1->regs[kSa1RegDivide] = v & 1;
      sa1->regs[kSa1RegCumulative] = (v >> 1) & 1;
      // Choosing cumulative mode also clears the running result, so a new sum starts from 0.
      if (v & 2) memset(sa1->regs + kSa1RegResult, 0, 8);
      break;
    case 0x2251: case 0x2252: sa1->regs[kSa1RegMultiplicand + (address - 0x2251)] = v; break;
    case 0x2253: sa1->regs[kSa1RegMultiplier] = v; break;
    case 0x2254:
      sa1->regs[kSa1RegMultiplier + 1] = v;
      // The high byte of the multiplier starts the calculation and therefore has to be written
      // last.
      sa1_arithmetic(sa1);
      break;
    case 0x2258:
      sa1->regs[kSa1RegBitReaderWidth] = (v & 15) ? (v & 15) : 16;
      sa1->regs[kSa1RegBitReaderAuto] = v >> 7;
      // Without automatic advance, this write moves the bit position on at once, by the width just
      // stored.
      if (!(v & 0x80)) sa1_varlen_advance(sa1, reg(sa1, kSa1RegBitReaderWidth));
      break;
    case 0x2259: case 0x225A: sa1->regs[kSa1RegBitReaderAddress + (address - 0x2259)] = v; break;
    case 0x225B:
      sa1->regs[kSa1RegBitReaderAddress + 2] = v;
      // The top address byte also rewinds the bit offset, so a new stream starts at bit 0 of its
      // first byte.
      sa1->regs[kSa1RegBitOffset] = 0;
      break;
    default:
      if (address >= 0x2240 && address <= 0x224F) {
        sa1->regs[kSa1RegBitmapRegs + (address - 0x2240)] = v;
        // The sixteen bitmap registers form two halves of eight. Writing the last byte of either
        // half converts a row, so the other seven have to be written before it.
        if ((address == 0x2247 || address == 0x224F) && reg(sa1, kSa1RegDmaEnable) && reg(sa1, kSa1RegCharConvert) &&
            !reg(sa1, kSa1RegConvertType))
          sa1_char_convert_row(sa1);
      }
      break;
  }
}
