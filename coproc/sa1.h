// coproc/sa1.h — the SA-1 as the cartridge sees it.
#pragma once

#include "console/types.h"

struct StateHandler;
struct InterpCpu;

constexpr u32 kSa1IramSize = 2048;
constexpr u32 kSa1RegFileSize = 128;
constexpr u32 kSa1CoreStateSize = 28;
constexpr u32 kSa1StateSize = 2238;

// Byte offsets into the register file (its layout is also the saved one).
constexpr u32 kSa1RegReset = 2;
constexpr u32 kSa1RegMainIrqEnable = 5;
constexpr u32 kSa1RegCharIrqEnable = 6;
constexpr u32 kSa1RegSubIrqVector = 15;
constexpr u32 kSa1RegSubNmiVector = 16;
constexpr u32 kSa1RegMessageToMain = 17;
constexpr u32 kSa1RegSubNmi = 22;
constexpr u32 kSa1RegSubIrq = 24;
constexpr u32 kSa1RegMapFlags = 34;
constexpr u32 kSa1RegBlocks = 38;
constexpr u32 kSa1RegMainBwramBlock = 42;
constexpr u32 kSa1RegMainBwramWrite = 45;
constexpr u32 kSa1RegSa1BwramWrite = 46;
constexpr u32 kSa1RegProtectSize = 47;
constexpr u32 kSa1RegMainIramEnables = 48;
constexpr u32 kSa1RegBitReaderWidth = 106;
constexpr u32 kSa1RegMainIrqFlag = 112;
constexpr u32 kSa1RegCharIrqFlag = 113;

struct Sa1 {
  u8* rom;  // owned by the cartridge
  u32 rom_size;
  u8* bwram;  // the cartridge's battery RAM; may be null
  u32 bwram_size;
  u8 iram[kSa1IramSize];
  InterpCpu* core;
  u8 regs[kSa1RegFileSize];
  u64 master_time;
  u64 instruction_count;
  u32 h_counter;
  u16 v_counter;
  u8 conversion_row;
  u8 conversion_active;
  u8 open_bus;
  u8 pending_kind;
  u32 wait_cycles;
  u32 cpu_address;
  // Core registers as saved, held here while the SA-1 has no core.
  u8 core_state[kSa1CoreStateSize];
};

Sa1* sa1_new(u8* rom, u32 rom_size, u8* bwram, u32 bwram_size);
void sa1_free(Sa1* sa1);
void sa1_reset(Sa1* sa1);
void sa1_handle_state(Sa1* sa1, StateHandler* sh);
void sa1_set_cpu_address(Sa1* sa1, u32 address24);
void sa1_catch_up(Sa1* sa1, u64 master_time);

// Every main-CPU access in SA-1 cartridge space.
u8 sa1_read(Sa1* sa1, u8 bank, u16 offset, u8 open_bus);
void sa1_write(Sa1* sa1, u8 bank, u16 offset, u8 value);
u8* sa1_rom_pointer(Sa1* sa1, u8 bank, u16 offset);

// True when the SA-1 asserts an interrupt towards the main CPU. No side effect.
bool sa1_irq_pending(Sa1* sa1);
