// tests/support/lockstep_rom.cpp — the lockstep title (see the header).
#include "support/lockstep_rom.h"


#include "support/asm65816.h"
#include "support/rom_builder.h"
#include "support/sound_rom.h"

namespace {

// A counted loop over X from 0 to end (exclusive) around body.
template <typename Body>
void emit_x_loop(Asm& a, u16 end, Body body) {
  a.op_w(0xA2, 0x0000);  // LDX #0
  const u32 top = a.here();
  body();
  a.b({0xE8}).op_w(0xE0, end).branch(0xD0, top);  // INX / CPX #end / BNE
}

}  // namespace

std::vector<u8> lockstep_rom() {
  // The sound program counts at $00 and shows the count on port 1:
  // loop: INC $00 / MOV A,$00 / MOV $F5,A / BRA loop
  const std::vector<u8> upload = sound_upload({0xAB, 0x00, 0xE4, 0x00, 0xC4, 0xF5, 0x2F, 0xF8});
  constexpr u16 kUploadAt = 0xC000;
  constexpr u16 kGradientAt = 0xD000;

  Asm a(0x8000);
  a.b({0x78, 0x18, 0xFB});                     // SEI / CLC / XCE
  a.b({0xE2, 0x20, 0xC2, 0x10});               // SEP #$20 / REP #$10
  a.op_w(0xA2, 0x1FFF).b({0x9A});              // LDX #$1FFF / TXS
  emit_sound_upload(a, kUploadAt, (u16)upload.size());

  a.op_b(0xA9, 0x80).op_w(0x8D, 0x2100);       // forced blank
  a.op_b(0xA9, 0x01).op_w(0x8D, 0x2105);       // mode 1
  a.op_w(0x9C, 0x2107);                        // BG1 map at word $0000
  a.op_b(0xA9, 0x01).op_w(0x8D, 0x210B);       // BG1 tiles at word $1000
  a.op_b(0xA9, 0x80).op_w(0x8D, 0x2115);       // step after the high byte
  a.op_w(0xA2, 0x0000).op_w(0x8E, 0x2116);     // VMADD $0000
  emit_x_loop(a, 0x0400, [&] {                 // map entry = tile X & 7
    a.b({0x8A}).op_b(0x29, 0x07).op_w(0x8D, 0x2118).op_w(0x9C, 0x2119);
  });
  a.op_w(0xA2, 0x1000).op_w(0x8E, 0x2116);     // VMADD $1000
  emit_x_loop(a, 0x0080, [&] {                 // 8 tiles of 16 words
    a.b({0x8A}).op_w(0x8D, 0x2118).b({0x8A}).op_b(0x49, 0xFF).op_w(0x8D, 0x2119);
  });
  a.op_w(0x9C, 0x2121);                        // CGADD 0
  emit_x_loop(a, 0x0020, [&] {                 // 32 colours
    a.b({0x8A, 0x0A, 0x0A}).op_w(0x8D, 0x2122).b({0x8A}).op_w(0x8D, 0x2122);
  });
  a.op_b(0xA9, 0x01).op_w(0x8D, 0x212C);       // BG1 on the main screen
  a.op_w(0x9C, 0x2130);                        // fixed colour as the addend
  a.op_b(0xA9, 0x20).op_w(0x8D, 0x2131);       // add it to the backdrop
  a.op_w(0x9C, 0x4300);                        // HDMA 0: one byte per line
  a.op_b(0xA9, 0x32).op_w(0x8D, 0x4301);       // to COLDATA
  a.op_w(0xA2, kGradientAt).op_w(0x8E, 0x4302);
  a.op_w(0x9C, 0x4304);
  a.op_b(0xA9, 0x0F).op_w(0x8D, 0x2100);       // display on
  a.op_b(0xA9, 0x81).op_w(0x8D, 0x4200);       // NMI and the joypad read

  const u32 main = a.here();
  a.op_w(0xAD, 0x2141).op_b(0x85, kLockstepApuCounter);     // LDA $2141 / STA $22
  a.op_b(0xC2, 0x20).op_b(0xE6, kLockstepWork).op_b(0xE2, 0x20);  // REP #$20 / INC $20 / SEP #$20
  a.op_b(0xA5, kLockstepNmiOff).branch(0xF0, main);         // LDA $14 / BEQ main
  a.op_w(0xA0, 40);                                         // LDY #40
  const u32 wait_out = a.here();
  a.op_w(0xAD, 0x4212).branch(0x30, wait_out);              // until vertical blank ends
  const u32 wait_in = a.here();
  a.op_w(0xAD, 0x4212).branch(0x10, wait_in);               // until it begins
  a.op_b(0xE6, kLockstepPolledVblanks);                     // INC $16
  a.b({0x88}).branch(0xD0, wait_out);                       // DEY / BNE
  a.op_b(0x64, kLockstepNmiOff);                            // STZ $14
  a.op_b(0xA9, 0x81).op_w(0x8D, 0x4200);                    // NMI back on
  a.branch(0x80, main);

  const u32 nmi = a.here();
  a.op_b(0xC2, 0x20).b({0x48}).op_b(0xE2, 0x20);            // REP #$20 / PHA / SEP #$20
  a.op_w(0xAD, 0x4210);                                     // acknowledge
  a.op_b(0xC2, 0x20).op_b(0xE6, kLockstepNmiCount).op_b(0xE2, 0x20);
  a.op_b(0xA5, kLockstepNmiCount).op_b(0x29, 0x07);         // LDA $10 / AND #7
  a.b({0xD0, 0x08});                                        // BNE +8 (past the BG1HOFS write)
  a.op_b(0xA5, kLockstepApuCounter).op_w(0x8D, 0x210D).op_w(0x9C, 0x210D);
  a.op_b(0xA5, kLockstepPad).op_w(0x8D, 0x210E).op_w(0x9C, 0x210E);  // BG1VOFS = pad
  a.op_w(0xAD, 0x213F).op_b(0x29, 0x80).b({0x4A, 0x4A, 0x4A});  // the interlace field (bit 7) ...
  a.op_b(0x09, 0x01).op_w(0x8D, 0x2106);                    // ... as BG1's mosaic size
  a.op_b(0xA9, 0x01).op_w(0x8D, 0x420C);                    // HDMA channel 0
  const u32 joypad = a.here();
  a.op_w(0xAD, 0x4212).op_b(0x29, 0x01).branch(0xD0, joypad);
  a.op_w(0xAD, 0x4218).op_b(0x85, kLockstepPad).op_w(0xAD, 0x4219).op_b(0x85, kLockstepPad + 1);
  a.op_b(0xA5, kLockstepNmiCount).op_b(0xC9, 100);          // NMI 100 turns NMI off
  a.b({0xD0, 0x0B});                                        // BNE done (+11)
  a.op_b(0xA5, kLockstepNmiCount + 1).b({0xD0, 0x07});      // LDA $11 / BNE done
  a.op_b(0xA9, 0x01).op_w(0x8D, 0x4200);                    // joypad read only
  a.op_b(0x85, kLockstepNmiOff);                            // STA $14 (1)
  a.op_b(0xC2, 0x20).b({0x68, 0x40});                       // done: REP #$20 / PLA / RTI

  std::vector<u8> gradient;
  for (int k = 0; k < 14; ++k) gradient.insert(gradient.end(), {0x10, (u8)(0x20 | (k * 2 + 1))});
  gradient.push_back(0x00);

  RomSpec spec;
  std::vector<u8> image = build_rom(spec);
  rom_put(image, spec, 0x8000, a.bytes);
  rom_put(image, spec, kUploadAt, upload);
  rom_put(image, spec, kGradientAt, gradient);
  rom_put(image, spec, 0xFFEA, {(u8)nmi, (u8)(nmi >> 8)});
  return image;
}
