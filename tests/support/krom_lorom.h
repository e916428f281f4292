// tests/support/krom_lorom.h — a minimal LoROM machine for running the public
// CPU and sound test programs on the bare 65816 core: work RAM, the ROM, the
// two status registers the programs poll while they wait for vertical blank,
// and optionally the four APU ports. Every program prints "PASS" or "FAIL"
// from one string in its ROM; the machine counts the CPU's reads of each word.
// Picture registers are ignored, so nothing is drawn, and the programs do not
// notice.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/interp_cpu.h"

struct KromLoRom {
  std::vector<u8> rom;
  std::vector<u8> wram = std::vector<u8>(0x20000);
  u32 fail_offset = 0, pass_offset = 0;
  int fails = 0, passes = 0;
  u8 open_bus = 0;
  u8 nmi_flag = 0;  // $4210 bit 7
  u8 nmi_enable = 0;
  bool vblank = false;
  // The APU ports $2140-$217F; null: they read as open bus and ignore writes.
  void* port_ctx = nullptr;
  u8 (*port_read)(void* ctx, u8 port) = nullptr;
  void (*port_write)(void* ctx, u8 port, u8 value) = nullptr;

  // Reads the program and finds its result words; false when either fails.
  bool load(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    rom.resize(1 << 20);
    rom.resize(std::fread(rom.data(), 1, rom.size(), f));
    std::fclose(f);
    if (rom.size() < 0x8000) return false;
    const std::string text(rom.begin(), rom.end());
    const size_t words = text.find("FAILPASS");
    if (words == std::string::npos) return false;
    fail_offset = static_cast<u32>(words);
    pass_offset = static_cast<u32>(words) + 4;
    return true;
  }

  u8 rom_byte(u32 bank, u32 offset) {
    const u32 index = static_cast<u32>(((bank & 0x7F) * 0x8000 + (offset & 0x7FFF)) % rom.size());
    if (index == fail_offset) fails++;
    if (index == pass_offset) passes++;
    return rom[index];
  }

  static bool is_port(u32 offset) { return offset >= 0x2140 && offset <= 0x217F; }

  u8 read(u32 address) {
    const u32 bank = address >> 16, offset = address & 0xFFFF;
    if (bank == 0x7E || bank == 0x7F) return wram[address - 0x7E0000];
    if ((bank & 0x40) == 0 && offset < 0x8000) {
      if (offset < 0x2000) return wram[offset];
      if (is_port(offset) && port_read) return port_read(port_ctx, static_cast<u8>(offset & 3));
      if (offset == 0x4210) {  // bits 4-6 are open bus; the PHL program relies on it
        const u8 v = static_cast<u8>(nmi_flag | (open_bus & 0x70) | 0x02);
        nmi_flag = 0;
        return v;
      }
      if (offset == 0x4212) return vblank ? 0x80 : 0x00;
      return open_bus;
    }
    return rom_byte(bank, offset);
  }

  void write(u32 address, u8 value) {
    const u32 bank = address >> 16, offset = address & 0xFFFF;
    if (bank == 0x7E || bank == 0x7F) {
      wram[address - 0x7E0000] = value;
    } else if ((bank & 0x40) == 0 && offset < 0x2000) {
      wram[offset] = value;
    } else if ((bank & 0x40) == 0 && is_port(offset)) {
      if (port_write) port_write(port_ctx, static_cast<u8>(offset & 3), value);
    } else if ((bank & 0x40) == 0 && offset == 0x4200) {
      nmi_enable = value & 0x80;
    }
  }

  static u8 read8(void* ctx, u32 a) {
    auto* m = static_cast<KromLoRom*>(ctx);
    return m->open_bus = m->read(a);
  }
  static void write8(void* ctx, u32 a, u8 v) { static_cast<KromLoRom*>(ctx)->write(a, v); }

  // True when the instruction at PB:PC jumps to itself (the programs end so).
  // Reads the ROM directly, so that the check is not counted as a CPU read.
  bool at_final_loop(const InterpCpu& c) const {
    if (c.pc < 0x8000) return false;
    auto byte = [&](u32 offset) { return rom[((c.pb & 0x7F) * 0x8000 + ((c.pc + offset) & 0x7FFF)) % rom.size()]; };
    const u8 op = byte(0);
    return (op == 0x80 && byte(1) == 0xFE) || (op == 0x4C && static_cast<u16>(byte(1) | byte(2) << 8) == c.pc);
  }

  // Half a frame has passed: vertical blank starts or ends, and its start
  // raises the NMI flag and, when enabled, the NMI.
  void half_frame(InterpCpu* c) {
    vblank = !vblank;
    if (vblank) {
      nmi_flag = 0x80;
      if (nmi_enable) c->nmi_wanted = 1;
    }
  }
};
