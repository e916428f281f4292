// tests/support/sound_rom.cpp — a ROM that uploads a small sound program.
#include "support/sound_rom.h"

#include <algorithm>

#include "support/asm65816.h"
#include "support/rom_builder.h"

// What is uploaded to audio RAM $0200: the SPC700 program, the sample
// directory at $0300 and one BRR block at $0310.
std::vector<u8> sound_upload(const std::vector<u8>& program_end) {
  std::vector<u8> spc;
  auto dsp = [&](u8 reg, u8 value) {
    spc.insert(spc.end(), {0x8F, reg, 0xF2, 0x8F, value, 0xF3});  // MOV $F2,#reg / MOV $F3,#value
  };
  dsp(0x6C, 0x20);  // FLG: out of soft reset, unmuted, no echo writes
  dsp(0x5D, 0x03);  // DIR $0300
  dsp(0x00, 0x40);  // voice 0 volume
  dsp(0x01, 0x40);
  dsp(0x02, 0x00);  // pitch $0400: a 16-sample period at 8 kHz, 500 Hz
  dsp(0x03, 0x04);
  dsp(0x04, 0x00);  // source 0
  dsp(0x05, 0x8F);  // ADSR: fastest attack, slowest decay
  dsp(0x06, 0xE0);  // sustain level 7, no sustain decay
  dsp(0x0C, 0x60);  // master volume
  dsp(0x1C, 0x60);
  dsp(0x5C, 0x00);  // KOFF
  dsp(0x4C, 0x01);  // KON voice 0
  spc.insert(spc.end(), program_end.begin(), program_end.end());
  std::vector<u8> ram(0x119, 0);
  std::copy(spc.begin(), spc.end(), ram.begin());
  const u8 directory[4] = {0x10, 0x03, 0x10, 0x03};
  std::copy(directory, directory + 4, ram.begin() + 0x100);
  const u8 block[9] = {0xB3, 0x77, 0x77, 0x77, 0x77, 0x99, 0x99, 0x99, 0x99};  // +7 x8, -7 x8, end+loop
  std::copy(block, block + 9, ram.begin() + 0x110);
  return ram;
}

void emit_sound_upload(Asm& a, u16 data, u16 length) {
  const u32 ready = a.here();
  a.op_w(0xAD, 0x2140).op_b(0xC9, 0xAA).branch(0xD0, ready);  // wait for $BBAA
  a.op_w(0xAD, 0x2141).op_b(0xC9, 0xBB).branch(0xD0, ready);
  a.op_b(0xA9, 0x00).op_w(0x8D, 0x2142).op_b(0xA9, 0x02).op_w(0x8D, 0x2143);  // destination $0200
  a.op_b(0xA9, 0x01).op_w(0x8D, 0x2141).op_b(0xA9, 0xCC).op_w(0x8D, 0x2140);  // start a transfer
  const u32 kicked = a.here();
  a.op_w(0xCD, 0x2140).branch(0xD0, kicked);
  a.op_w(0xA2, 0x0000);  // LDX #0
  const u32 next = a.here();
  a.op_w(0xBD, data).op_w(0x8D, 0x2141);  // LDA data,X / STA $2141
  a.b({0x8A}).op_w(0x8D, 0x2140);          // TXA / STA $2140
  const u32 echo = a.here();
  a.op_w(0xCD, 0x2140).branch(0xD0, echo);
  a.b({0xE8}).op_w(0xE0, length).branch(0xD0, next);  // INX / CPX #length
  u8 start_index = static_cast<u8>(length + 1);
  if (start_index == 0) start_index = 1;
  a.op_b(0xA9, 0x00).op_w(0x8D, 0x2142).op_b(0xA9, 0x02).op_w(0x8D, 0x2143);  // jump to $0200
  a.op_w(0x9C, 0x2141).op_b(0xA9, start_index).op_w(0x8D, 0x2140);
  const u32 started = a.here();
  a.op_w(0xCD, 0x2140).branch(0xD0, started);
}

std::vector<u8> sound_program_rom() {
  const std::vector<u8> upload = sound_upload({0x2F, 0xFE});  // BRA *
  const u16 data = 0xC000;
  Asm a(0x8000);
  a.b({0x78, 0x18, 0xFB});  // SEI / CLC / XCE
  a.b({0xE2, 0x20, 0xC2, 0x10});  // SEP #$20 / REP #$10
  emit_sound_upload(a, data, static_cast<u16>(upload.size()));
  const u32 idle = a.here();
  a.branch(0x80, idle);

  RomSpec spec;
  spec.code = a.bytes;
  std::vector<u8> image = build_rom(spec);
  rom_put(image, spec, data, upload);
  return image;
}
