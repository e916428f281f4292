// Controller ports: multitap seats, strobe and serial reads, automatic read.
#include <gtest/gtest.h>

#include "console/input.h"
#include "console/snes.h"

namespace {

struct InputFixture : ::testing::Test {
  Snes snes = {};
  void SetUp() override {
    input_set_multitap(0, false);
    input_set_multitap(1, false);
    input_reset();
  }
  void TearDown() override {
    input_set_multitap(0, false);
    input_set_multitap(1, false);
    input_reset();
  }
  // Reads 16 serial bits of a port's two data lines.
  void shift_out(int port, u16* line0, u16* line1) {
    *line0 = *line1 = 0;
    for (int i = 0; i < 16; i++) {
      u8 v = input_read_serial(&snes, port);
      *line0 |= (u16)((v & 1) << i);
      *line1 |= (u16)(((v >> 1) & 1) << i);
    }
  }
};

TEST_F(InputFixture, SeatTableFollowsMultitapsAndWrioBits) {
  struct Case {
    bool tap0, tap1;
    u8 wrio;  // $4201 value
    int seats[4];  // port 0 line 0, port 0 line 1, port 1 line 0, port 1 line 1
    int pads;
  } cases[] = {
      {false, false, 0xC0, {0, -1, 1, -1}, 2},
      {false, true, 0x80, {0, -1, 1, 2}, 5},
      {false, true, 0x00, {0, -1, 3, 4}, 5},
      {true, false, 0x40, {0, 1, 4, -1}, 5},
      {true, false, 0x00, {2, 3, 4, -1}, 5},
      {true, true, 0xC0, {0, 1, 4, 5}, 8},
      {true, true, 0x00, {2, 3, 6, 7}, 8},
  };
  for (const Case& c : cases) {
    input_set_multitap(0, c.tap0);
    input_set_multitap(1, c.tap1);
    input_write_wrio(c.wrio);
    SCOPED_TRACE(::testing::Message() << "taps " << c.tap0 << c.tap1 << " wrio " << (int)c.wrio);
    EXPECT_EQ(input_pad_count(), c.pads);
    EXPECT_EQ(input_seat(0, 0), c.seats[0]);
    EXPECT_EQ(input_seat(0, 1), c.seats[1]);
    EXPECT_EQ(input_seat(1, 0), c.seats[2]);
    EXPECT_EQ(input_seat(1, 1), c.seats[3]);
    for (int i = 0; i < c.pads; i++) EXPECT_TRUE(input_ports()->connected[i]) << i;
  }
}

TEST_F(InputFixture, MultitapInPortOneDeliversItsPadPairs) {
  input_set_multitap(1, true);
  for (int i = 0; i < 5; i++) input_set_pad(i, (u16)(0x100 + i));
  input_write_wrio(0x80);
  input_write_strobe(&snes, 1);
  input_write_strobe(&snes, 0);
  u16 l0, l1;
  shift_out(1, &l0, &l1);
  EXPECT_EQ(l0, 0x101);
  EXPECT_EQ(l1, 0x102);

  input_write_wrio(0x00);
  input_write_strobe(&snes, 1);
  input_write_strobe(&snes, 0);
  shift_out(1, &l0, &l1);
  EXPECT_EQ(l0, 0x103);
  EXPECT_EQ(l1, 0x104);
  // Bit 16 of a multitap line is the pad's presence; beyond it the lines read 1.
  EXPECT_EQ(input_read_serial(&snes, 1), 3);
}

TEST_F(InputFixture, AutoReadFillsJoypadRegistersAndEmptiesSerialPorts) {
  // B, Start, Right and A, R: $4219 reads B Y Sel St U D L R, $4218 A X L R.
  snes.pad1 = 0x001 | 0x008 | 0x080 | 0x100 | 0x800;
  snes.pad2 = 0x200;  // X
  input_auto_read(&snes);
  EXPECT_EQ(input_read_joy_reg(&snes, 0x4219), 0x91);
  EXPECT_EQ(input_read_joy_reg(&snes, 0x4218), 0x90);
  EXPECT_EQ(input_read_joy_reg(&snes, 0x421A), 0x40);
  EXPECT_EQ(input_read_joy_reg(&snes, 0x421B), 0x00);
  EXPECT_EQ(input_read_joy_reg(&snes, 0x421C), 0x00);
  EXPECT_EQ(snes.serial_count1, 16);
  EXPECT_EQ(snes.latched1, snes.pad1);
  for (int i = 0; i < 3; i++) EXPECT_EQ(input_read_serial(&snes, 0) & 1, 1);
}

TEST_F(InputFixture, StrobeHighAnswersLiveButtonBAndSerialShiftsLatchedWord) {
  snes.pad1 = 0x0A5;
  input_write_strobe(&snes, 1);
  EXPECT_EQ(input_read_serial(&snes, 0), 1);
  snes.pad1 = 0;
  EXPECT_EQ(input_read_serial(&snes, 0), 0);  // live word while the strobe is high
  snes.pad1 = 0x0A5;
  input_write_strobe(&snes, 1);
  input_write_strobe(&snes, 0);
  snes.pad1 = 0;  // the latch holds
  u16 l0, l1;
  shift_out(0, &l0, &l1);
  EXPECT_EQ(l0, 0x0A5);
  EXPECT_EQ(l1, 0);
  EXPECT_EQ(snes.serial_count1, 16);
  EXPECT_EQ(input_read_serial(&snes, 0), 1);
  EXPECT_EQ(input_read_serial(&snes, 2), 1);  // no third port
}

}  // namespace
