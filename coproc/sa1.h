// coproc/sa1.h — the SA-1 as the cartridge sees it.
#pragma once

#include "base/console_hooks.h"
#include "base/types.h"

struct StateHandler;
struct InterpCpu;

constexpr u32 kSa1IramSize = 2048;
constexpr u32 kSa1RegFileSize = 128;
constexpr u32 kSa1CoreStateSize = 28;
constexpr u32 kSa1StateSize = 2238;

// Byte offsets into the register file (its layout is also the saved one).
constexpr u32 kSa1RegIrqToSa1 = 0;
constexpr u32 kSa1RegWait = 1;
constexpr u32 kSa1RegReset = 2;
constexpr u32 kSa1RegNmiToSa1 = 3;
constexpr u32 kSa1RegMessageToSa1 = 4;
constexpr u32 kSa1RegResetVector = 8;
constexpr u32 kSa1RegNmiVector = 10;
constexpr u32 kSa1RegIrqVector = 12;
constexpr u32 kSa1RegIrqToMain = 14;
constexpr u32 kSa1RegMainIrqEnable = 5;
constexpr u32 kSa1RegCharIrqEnable = 6;
constexpr u32 kSa1RegSubIrqVector = 15;
constexpr u32 kSa1RegSubNmiVector = 16;
constexpr u32 kSa1RegMessageToMain = 17;
constexpr u32 kSa1RegSa1IrqEnable = 18;
constexpr u32 kSa1RegTimerIrqEnable = 19;
constexpr u32 kSa1RegDmaIrqEnable = 20;
constexpr u32 kSa1RegNmiEnable = 21;
constexpr u32 kSa1RegSubNmi = 22;
constexpr u32 kSa1RegSubIrq = 24;
constexpr u32 kSa1RegTimerLinear = 26;
constexpr u32 kSa1RegTimerVOn = 27;
constexpr u32 kSa1RegTimerHOn = 28;
constexpr u32 kSa1RegHCompare = 30;
constexpr u32 kSa1RegVCompare = 32;
constexpr u32 kSa1RegMapFlags = 34;
constexpr u32 kSa1RegBlocks = 38;
constexpr u32 kSa1RegMainBwramBlock = 42;
constexpr u32 kSa1RegBitmapView = 43;
constexpr u32 kSa1RegSa1BwramBlock = 44;
constexpr u32 kSa1RegMainBwramWrite = 45;
constexpr u32 kSa1RegSa1BwramWrite = 46;
constexpr u32 kSa1RegProtectSize = 47;
constexpr u32 kSa1RegMainIramEnables = 48;
constexpr u32 kSa1RegSa1IramEnables = 49;
constexpr u32 kSa1RegDmaEnable = 50;
constexpr u32 kSa1RegDmaPriority = 51;
constexpr u32 kSa1RegCharConvert = 52;
constexpr u32 kSa1RegConvertType = 53;
constexpr u32 kSa1RegDmaDest = 54;
constexpr u32 kSa1RegDmaSource = 55;
constexpr u32 kSa1RegConvertEnd = 56;
constexpr u32 kSa1RegCharsPerLine = 57;
constexpr u32 kSa1RegColourDepth = 58;
constexpr u32 kSa1RegDmaSourceAddress = 60;
constexpr u32 kSa1RegDmaDestAddress = 64;
constexpr u32 kSa1RegDmaCount = 68;
constexpr u32 kSa1RegBitmapFormat = 70;
constexpr u32 kSa1RegBitmapRegs = 71;
constexpr u32 kSa1RegCumulative = 87;
constexpr u32 kSa1RegDivide = 88;
constexpr u32 kSa1RegMultiplicand = 90;
constexpr u32 kSa1RegMultiplier = 92;
constexpr u32 kSa1RegResult = 96;
constexpr u32 kSa1RegOverflow = 104;
constexpr u32 kSa1RegBitReaderAuto = 105;
constexpr u32 kSa1RegBitReaderWidth = 106;
constexpr u32 kSa1RegBitOffset = 107;
constexpr u32 kSa1RegBitReaderAddress = 108;
constexpr u32 kSa1RegMainIrqFlag = 112;
constexpr u32 kSa1RegCharIrqFlag = 113;
constexpr u32 kSa1RegSa1IrqFlag = 114;
constexpr u32 kSa1RegTimerFlag = 115;
constexpr u32 kSa1RegDmaFlag = 116;
constexpr u32 kSa1RegNmiFlag = 117;
constexpr u32 kSa1RegLatchedH = 118;
constexpr u32 kSa1RegLatchedV = 120;

// What a compiled function of the SA-1's program is handed when the SA-1 is
// about to run the instruction at its address.
struct Sa1CompiledCall {
  u32 pc24;  // PB:PC
  u64 master_time;
  u8* iram;
  u8* bwram;  // may be null
  u64 iram_size;
  u64 bwram_size;
  u16 x;
};
// The result is not used: the SA-1 runs the instruction as usual.
using Sa1CompiledFn = int (*)(void* ctx, const Sa1CompiledCall* call);
constexpr u32 kSa1HookAddresses = 4;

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
  // The core's registers that the catch-up and the $2200 restart drive.
  ConsoleCpuFields cpu;
  // Core registers as saved, held here in a program without a 65816 core
  // (the chip then stays held).
  u8 core_state[kSa1CoreStateSize];
  // Compiled-function hook: with a function set, PB:PC is compared before
  // each instruction with the addresses in order (0 ends the list) and the
  // first match calls it. Nothing in the program sets it; reset and state
  // loads leave it alone.
  Sa1CompiledFn hook_fn;
  void* hook_ctx;
  u32 hook_addresses[kSa1HookAddresses];
  u64 hook_calls;
  // Set at creation, reset and a real load: the next catch-up adopts the
  // master time instead of walking all the time since the mark.
  u8 rebase;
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

// The SA-1 processor's view of memory (its core's callbacks).
u8 sa1_core_read(void* ctx, u32 address24);
void sa1_core_write(void* ctx, u32 address24, u8 value);

// Register writes by side, and the registers both sides share.
void sa1_write_reg_cpu(Sa1* sa1, u16 address, u8 value);
void sa1_write_reg_sa1(Sa1* sa1, u16 address, u8 value);
void sa1_write_reg_common(Sa1* sa1, u16 address, u8 value);
u8 sa1_read_mapped(Sa1* sa1, u8 bank, u16 offset, u8 open_bus);
u8 sa1_bitmap_read(Sa1* sa1, u32 pixel);
void sa1_bitmap_write(Sa1* sa1, u32 pixel, u8 value);
void sa1_protected_write(Sa1* sa1, u32 offset, u8 value);

// Units (sa1_units.cpp).
void sa1_timer_advance(Sa1* sa1, u64 master_cycles);
void sa1_normal_dma(Sa1* sa1);
u8 sa1_char_convert(Sa1* sa1, u32 bwram_offset);
void sa1_char_convert_row(Sa1* sa1);
void sa1_arithmetic(Sa1* sa1);
u8 sa1_varlen_read(Sa1* sa1, bool high);
void sa1_varlen_advance(Sa1* sa1, u32 bits);
u8 sa1_varlen_rom_byte(Sa1* sa1, u32 address24);
