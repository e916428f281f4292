// tools/bench_cpu.cpp — speed of the 65816 interpreter core over flat memory.
//
// Runs a loop that mixes loads, stores, arithmetic, indexed and indirect
// addressing, width changes, calls and stack traffic for a few seconds and
// prints millions of instructions per second. Usage: bench_cpu [seconds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "runtime/interp_cpu.h"

namespace {

u8* g_memory = nullptr;  // 16 MiB, every 24-bit address

u8 flat_read8(void*, u32 address) { return g_memory[address]; }
void flat_write8(void*, u32 address, u8 value) { g_memory[address] = value; }

// A tiny assembler: bytes with labels for branch and call targets.
struct Program {
  std::vector<u8> bytes;
  u16 origin = 0x8000;
  void emit(std::initializer_list<u8> b) { bytes.insert(bytes.end(), b); }
  u16 here() const { return (u16)(origin + bytes.size()); }
  void emit_word(u16 w) { emit({(u8)w, (u8)(w >> 8)}); }
  void branch_to(u8 opcode, u16 target) {
    int offset = target - (here() + 2);
    emit({opcode, (u8)(i8)offset});
  }
};

Program build_program() {
  Program p;
  p.emit({0x18, 0xFB});        // CLC; XCE        native mode
  p.emit({0xC2, 0x30});        // REP #$30        16-bit A, X, Y
  p.emit({0xA2, 0x00, 0x00});  // LDX #0
  p.emit({0xA0, 0x02, 0x00});  // LDY #2
  p.emit({0xA9, 0x00, 0x7E});  // LDA #$7E00
  p.emit({0x85, 0x11});        // STA $11         [$10] -> $7E:xx00
  p.emit({0xA9, 0x00, 0x04});  // LDA #$0400
  p.emit({0x85, 0x12});        // STA $12         ($12) -> $0400
  u16 loop = p.here();
  p.emit({0xBD, 0x00, 0x01});  // LDA $0100,X
  p.emit({0x69, 0x03, 0x00});  // ADC #3
  p.emit({0x9D, 0x00, 0x02});  // STA $0200,X
  p.emit({0xE8, 0xE8});        // INX; INX
  p.emit({0x8A});              // TXA
  p.emit({0x29, 0xFE, 0x00});  // AND #$00FE
  p.emit({0xAA});              // TAX
  u16 call_site = p.here();
  p.emit({0x20, 0x00, 0x00});  // JSR sub (patched)
  p.emit({0x48, 0x68});        // PHA; PLA
  p.emit({0xE2, 0x20});        // SEP #$20
  p.emit({0xB7, 0x10});        // LDA [$10],Y
  p.emit({0xE6, 0x20});        // INC $20
  p.emit({0xC2, 0x20});        // REP #$20
  p.emit({0xB1, 0x12});        // LDA ($12),Y
  p.emit({0xC9, 0xFF, 0xFF});  // CMP #$FFFF
  p.branch_to(0xD0, loop);     // BNE loop
  p.branch_to(0x80, loop);     // BRA loop
  u16 sub = p.here();
  p.emit({0xA5, 0x30});        // LDA $30
  p.emit({0x0A});              // ASL A
  p.emit({0x49, 0x55, 0x55});  // EOR #$5555
  p.emit({0x85, 0x32});        // STA $32
  p.emit({0x60});              // RTS
  size_t at = call_site - p.origin + 1;
  p.bytes[at] = (u8)sub;
  p.bytes[at + 1] = (u8)(sub >> 8);
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 3.0;
  if (seconds <= 0) seconds = 3.0;
  g_memory = static_cast<u8*>(calloc(1, 1u << 24));
  if (!g_memory) {
    fprintf(stderr, "bench_cpu: out of memory\n");
    return 1;
  }
  Program program = build_program();
  for (size_t i = 0; i < program.bytes.size(); i++) g_memory[program.origin + i] = program.bytes[i];
  g_memory[0xFFFC] = (u8)program.origin;
  g_memory[0xFFFD] = (u8)(program.origin >> 8);

  InterpCpu* cpu = cpu_new(nullptr, flat_read8, flat_write8);
  if (!cpu) return 1;
  cpu_reset(cpu);

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const u64 instructions_before = interp_total_instructions();
  u64 cycles = 0;
  double elapsed = 0;
  do {
    for (int i = 0; i < 1 << 20; i++) cycles += (u64)cpu_run_opcode(cpu);
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds);
  const u64 instructions = interp_total_instructions() - instructions_before;

  printf("%llu instructions, %llu cycles in %.2f s: %.1f M instructions/s (%.2f cycles/instruction)\n",
         (unsigned long long)instructions, (unsigned long long)cycles, elapsed, instructions / elapsed / 1e6,
         (double)cycles / (double)instructions);
  free(cpu);
  free(g_memory);
  return 0;
}
