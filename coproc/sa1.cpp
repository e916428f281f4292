// coproc/sa1.cpp — the SA-1 attachment.
//
// The SA-1's own processor and its units (timer, DMA, character conversion,
// arithmetic, bit reader) are not modelled yet, so the chip stays as a reset
// leaves it: the processor is held, register writes are dropped, and the main
// CPU sees the ROM, I-RAM and BW-RAM through the power-on mapping. Write
// protection is honoured, so at power-on I-RAM and BW-RAM ignore writes until
// the enables (which need the register file) are set.
#include "coproc/sa1.h"

#include <cstdlib>
#include <cstring>

#include "services/state_handler.h"

static u32 wrap(u32 offset, u32 size) {
  return (size & (size - 1)) == 0 ? offset & (size - 1) : offset % size;
}

static u8 reg(const Sa1* sa1, u32 offset) { return sa1->regs[offset]; }
static u16 reg16(const Sa1* sa1, u32 offset) {
  return static_cast<u16>(sa1->regs[offset] | sa1->regs[offset + 1] << 8);
}

static bool has_rom(const Sa1* sa1) { return sa1->rom && sa1->rom_size; }
static bool has_bwram(const Sa1* sa1) { return sa1->bwram && sa1->bwram_size; }

// ROM offset behind an address of the ROM view, or false outside it.
static bool rom_view_offset(const Sa1* sa1, u8 bank, u16 offset, u32* out) {
  if (!(bank & 0x40) && (offset & 0x8000)) {
    u32 linear = bank < 0x80 ? bank * 0x8000u + (offset & 0x7FFF)
                             : 0x200000u + (bank & 0x3F) * 0x8000u + (offset & 0x7FFF);
    u32 block = (linear >> 20) & 3;
    if (reg(sa1, kSa1RegMapFlags + block))
      linear = reg(sa1, kSa1RegBlocks + block) * 0x100000u + (linear & 0xFFFFF);
    *out = linear;
    return true;
  }
  if (bank >= 0xC0) {
    u32 block = (bank >> 4) & 3;
    *out = reg(sa1, kSa1RegBlocks + block) * 0x100000u + ((static_cast<u32>(bank) << 16 | offset) & 0xFFFFF);
    return true;
  }
  return false;
}

static bool vector_substituted(const Sa1* sa1, u8 bank, u16 offset) {
  if (bank != 0x00 && bank != 0x80) return false;
  if ((offset == 0xFFEA || offset == 0xFFEB) && reg(sa1, kSa1RegSubNmiVector)) return true;
  if ((offset == 0xFFEE || offset == 0xFFEF) && reg(sa1, kSa1RegSubIrqVector)) return true;
  return false;
}

static u8 read_mapped(const Sa1* sa1, u8 bank, u16 offset, u8 open_bus) {
  if (vector_substituted(sa1, bank, offset)) {
    u16 vector = reg16(sa1, offset <= 0xFFEB ? kSa1RegSubNmi : kSa1RegSubIrq);
    return static_cast<u8>(offset & 1 ? vector >> 8 : vector);
  }
  u32 rom_offset;
  if (!has_rom(sa1) || !rom_view_offset(sa1, bank, offset, &rom_offset)) return open_bus;
  return sa1->rom[wrap(rom_offset, sa1->rom_size)];
}

static u32 main_window_offset(const Sa1* sa1, u16 offset) {
  return reg(sa1, kSa1RegMainBwramBlock) * 0x2000u + (offset & 0x1FFF);
}

static void protected_bwram_write(Sa1* sa1, u32 offset, u8 value) {
  if (!has_bwram(sa1)) return;
  bool enabled = reg(sa1, kSa1RegMainBwramWrite) || reg(sa1, kSa1RegSa1BwramWrite);
  if (!enabled && (offset & 0x3FFFF) < (256u << reg(sa1, kSa1RegProtectSize))) return;
  sa1->bwram[wrap(offset, sa1->bwram_size)] = value;
}

Sa1* sa1_new(u8* rom, u32 rom_size, u8* bwram, u32 bwram_size) {
  Sa1* sa1 = static_cast<Sa1*>(calloc(1, sizeof(Sa1)));
  if (!sa1) return nullptr;
  sa1->rom = rom;
  sa1->rom_size = rom_size;
  sa1->bwram = bwram;
  sa1->bwram_size = bwram_size;
  sa1_reset(sa1);
  return sa1;
}

void sa1_free(Sa1* sa1) { free(sa1); }

void sa1_reset(Sa1* sa1) {
  if (!sa1) return;
  memset(sa1->regs, 0, sizeof sa1->regs);
  memset(sa1->iram, 0, sizeof sa1->iram);
  memset(sa1->core_state, 0, sizeof sa1->core_state);
  sa1->regs[kSa1RegReset] = 1;
  for (u8 i = 0; i < 4; i++) sa1->regs[kSa1RegBlocks + i] = i;
  sa1->regs[kSa1RegProtectSize] = 15;
  sa1->regs[kSa1RegBitReaderWidth] = 16;
  sa1->master_time = 0;
  sa1->instruction_count = 0;
  sa1->h_counter = 0;
  sa1->v_counter = 0;
  sa1->conversion_row = 0;
  sa1->conversion_active = 0;
  sa1->wait_cycles = 0;
  sa1->cpu_address = 0;
  sa1->open_bus = 0xFF;
  sa1->pending_kind = 0;
}

void sa1_handle_state(Sa1* sa1, StateHandler* sh) {
  if (!sa1 || !sh) return;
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
  if (state_loading(sh)) {
    sa1->cpu_address &= 0xFFFFFF;
    sa1->conversion_row &= 15;
    for (u32 i = 0; i < 4; i++) sa1->regs[kSa1RegBlocks + i] &= 7;
    sa1->regs[kSa1RegMainBwramBlock] &= 0x1F;
    sa1->regs[kSa1RegProtectSize] &= 15;
  }
}

void sa1_set_cpu_address(Sa1* sa1, u32 address24) {
  if (sa1) sa1->cpu_address = address24 & 0xFFFFFF;
}

void sa1_catch_up(Sa1* sa1, u64 master_time) {
  // The processor is held: time passes and nothing runs.
  if (sa1 && sa1->master_time < master_time) sa1->master_time = master_time;
}

u8 sa1_read(Sa1* sa1, u8 bank, u16 offset, u8 open_bus) {
  if (!sa1) return open_bus;
  sa1->open_bus = open_bus;
  u8 value = open_bus;
  if ((bank & 0x40) == 0) {
    if (offset >= 0x2200 && offset <= 0x23FF) {
      if (offset == 0x2300)
        value = static_cast<u8>(reg(sa1, kSa1RegMainIrqFlag) << 7 | reg(sa1, kSa1RegSubIrqVector) << 6 |
                                reg(sa1, kSa1RegCharIrqFlag) << 5 | reg(sa1, kSa1RegSubNmiVector) << 4 |
                                (reg(sa1, kSa1RegMessageToMain) & 15));
    } else if (offset >= 0x3000 && offset <= 0x37FF) {
      value = sa1->iram[offset & 0x7FF];
    } else if (offset >= 0x6000 && offset <= 0x7FFF) {
      if (has_bwram(sa1)) value = sa1->bwram[wrap(main_window_offset(sa1, offset), sa1->bwram_size)];
    } else {
      value = read_mapped(sa1, bank, offset, open_bus);
    }
  } else if (bank <= 0x4F) {
    if (has_bwram(sa1)) value = sa1->bwram[wrap(static_cast<u32>(bank & 0xF) << 16 | offset, sa1->bwram_size)];
  } else {
    value = read_mapped(sa1, bank, offset, open_bus);
  }
  sa1->open_bus = value;
  return value;
}

void sa1_write(Sa1* sa1, u8 bank, u16 offset, u8 value) {
  if (!sa1) return;
  sa1->open_bus = value;
  if ((bank & 0x40) == 0) {
    if (offset >= 0x3000 && offset <= 0x37FF) {
      if (reg(sa1, kSa1RegMainIramEnables) >> ((offset >> 8) & 7) & 1) sa1->iram[offset & 0x7FF] = value;
    } else if (offset >= 0x6000 && offset <= 0x7FFF) {
      protected_bwram_write(sa1, main_window_offset(sa1, offset), value);
    }
    // Register writes ($2200-$23FF) need the register file's effects.
  } else if (bank <= 0x4F) {
    protected_bwram_write(sa1, static_cast<u32>(bank & 0xF) << 16 | offset, value);
  }
}

u8* sa1_rom_pointer(Sa1* sa1, u8 bank, u16 offset) {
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
