// tests/runtime/interp_rig.h — a 65816 core over 16 MiB of flat memory that
// records every access, for the interpreter tests.
#pragma once

#include <initializer_list>
#include <ostream>
#include <vector>

#include "runtime/interp_cpu.h"

enum class BusKind { kRead8, kWrite8, kRead16, kWrite16 };

struct BusAccess {
  BusKind kind;
  u32 addr;
  u32 addr2;  // word hooks: address of the high byte
  u16 value;
  u8 rmw;  // word-write hook only
  bool operator==(const BusAccess&) const = default;
};

inline BusAccess rd(u32 addr, u8 v) { return {BusKind::kRead8, addr, 0, v, 0}; }
inline BusAccess wr(u32 addr, u8 v) { return {BusKind::kWrite8, addr, 0, v, 0}; }
inline BusAccess rdw(u32 lo, u32 hi, u16 v) { return {BusKind::kRead16, lo, hi, v, 0}; }
inline BusAccess wrw(u32 lo, u32 hi, u16 v, u8 rmw) { return {BusKind::kWrite16, lo, hi, v, rmw}; }

inline std::ostream& operator<<(std::ostream& os, const BusAccess& a) {
  static const char* names[] = {"read8", "write8", "read16", "write16"};
  char text[80];
  snprintf(text, sizeof(text), "%s($%06X,$%06X)=%04X rmw=%u", names[(int)a.kind], a.addr, a.addr2,
           a.value, a.rmw);
  return os << text;
}

struct InterpRig {
  std::vector<u8> mem = std::vector<u8>(1u << 24);
  std::vector<BusAccess> log;
  bool hooks_accept = true;  // what the word hooks answer
  u32 code_lo = 0, code_hi = 0;  // accesses in [code_lo, code_hi) are not logged
  InterpCpu cpu{};

  static u8 read8(void* ctx, u32 a) {
    auto* r = static_cast<InterpRig*>(ctx);
    u8 v = r->mem[a & 0xFFFFFF];
    r->note({BusKind::kRead8, a, 0, v, 0});
    return v;
  }
  static void write8(void* ctx, u32 a, u8 v) {
    auto* r = static_cast<InterpRig*>(ctx);
    r->mem[a & 0xFFFFFF] = v;
    r->note({BusKind::kWrite8, a, 0, v, 0});
  }
  static bool read16(void* ctx, u32 lo, u32 hi, u16* out) {
    auto* r = static_cast<InterpRig*>(ctx);
    if (!r->hooks_accept) return false;
    *out = (u16)(r->mem[lo & 0xFFFFFF] | r->mem[hi & 0xFFFFFF] << 8);
    r->note({BusKind::kRead16, lo, hi, *out, 0});
    return true;
  }
  static bool write16(void* ctx, u32 lo, u32 hi, u16 v, u8 rmw) {
    auto* r = static_cast<InterpRig*>(ctx);
    if (!r->hooks_accept) return false;
    r->mem[lo & 0xFFFFFF] = (u8)v;
    r->mem[hi & 0xFFFFFF] = (u8)(v >> 8);
    r->note({BusKind::kWrite16, lo, hi, v, rmw});
    return true;
  }

  void note(BusAccess a) {
    if (a.addr >= code_lo && a.addr < code_hi) return;
    log.push_back(a);
  }

  // Native mode, 8-bit registers, S = $1FF0, code at $00:8000.
  explicit InterpRig(bool with_hooks = false) {
    cpu.mem_ctx = this;
    cpu.read8 = read8;
    cpu.write8 = write8;
    if (with_hooks) {
      cpu.read16_hook = read16;
      cpu.write16_hook = write16;
    }
    cpu.brk_warning = 0;
    cpu.sp = 0x1FF0;
    cpu.pc = 0x8000;
    cpu.flag_m = cpu.flag_x = 1;
  }

  // Native mode with the given widths (1 = 8 bits), or emulation mode.
  void mode(int m, int x, int e = 0) {
    cpu.flag_e = (u8)e;
    cpu.flag_m = (u8)m;
    cpu.flag_x = (u8)x;
    cpu_set_p(&cpu, cpu_get_p(&cpu));
  }

  void poke(u32 addr, std::initializer_list<u8> bytes) {
    for (u8 b : bytes) mem[addr++ & 0xFFFFFF] = b;
  }
  void poke16(u32 addr, u16 v) { poke(addr, {(u8)v, (u8)(v >> 8)}); }
  u16 peek16(u32 addr) const { return (u16)(mem[addr] | mem[(addr + 1) & 0xFFFFFF] << 8); }

  // Places code at PB:PC and leaves its bytes out of the log.
  void code(const std::vector<u8>& bytes) {
    u32 at = (u32)cpu.pb << 16 | cpu.pc;
    for (size_t i = 0; i < bytes.size(); i++) mem[(at + i) & 0xFFFFFF] = bytes[i];
    code_lo = at;
    code_hi = at + (u32)bytes.size();
  }

  int step() { return cpu_run_opcode(&cpu); }
};
