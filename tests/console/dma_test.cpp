// General DMA and HDMA.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "console/bus.h"
#include "console/cpu_io.h"
#include "console/dma.h"
#include "console/ppu.h"
#include "console/snes.h"
#include "console_fixture.h"
#include "console/apu_sched.h"  // g_frame_counter
#include "base/state_io.h"

namespace {

struct DmaTest : ConsoleFixture {
  Dma* dma = nullptr;
  void SetUp() override {
    ConsoleFixture::SetUp();
    dma = snes->dma;
  }
  void channel(int ch, u8 control, u8 b, u32 a24, u16 size) {
    const u32 base = 0x4300 + ch * 0x10;
    snes_write(snes, base + 0, control);
    snes_write(snes, base + 1, b);
    snes_write(snes, base + 2, (u8)a24);
    snes_write(snes, base + 3, (u8)(a24 >> 8));
    snes_write(snes, base + 4, (u8)(a24 >> 16));
    snes_write(snes, base + 5, (u8)size);
    snes_write(snes, base + 6, (u8)(size >> 8));
  }
  void wmadd(u32 a) {
    snes_write(snes, 0x2181, (u8)a);
    snes_write(snes, 0x2182, (u8)(a >> 8));
    snes_write(snes, 0x2183, (u8)(a >> 16));
  }
};

u64 g_stall = 0;
void capture_stall(Snes*, u64 cycles) { g_stall = cycles; }

TEST_F(DmaTest, Mode1CopiesWorkRamToVram) {
  for (u32 i = 0; i < 2048; i++) wram[0x1000 + i] = (u8)(i * 13 + 1);
  snes_write(snes, 0x2115, 0x80);
  snes_write(snes, 0x2116, 0x00);
  snes_write(snes, 0x2117, 0x00);
  channel(0, 0x01, 0x18, 0x7E1000, 2048);
  const u64 master = snes->master;
  snes_write(snes, 0x420B, 0x01);
  for (u32 w = 0; w < 1024; w++)
    ASSERT_EQ(snes->ppu->mem.vram[w], wram[0x1000 + 2 * w] | wram[0x1001 + 2 * w] << 8) << w;
  EXPECT_EQ(snes->ppu->vram_addr, 1024);
  // Without a stall hook the console itself runs the stall: 12 + 8 + 8 x 2048.
  EXPECT_EQ(snes->master - master, 12u + 8 + 8 * 2048);
  EXPECT_EQ(dma->channels[0].size, 0);
  EXPECT_EQ(dma->channels[0].a_address, 0x1800);
  EXPECT_EQ(dma->channels[0].dma_active, 0);
  EXPECT_EQ(dma->busy, 0);

  snes_set_dma_stall_hook(capture_stall);
  channel(0, 0x01, 0x18, 0x7E1000, 0);
  channel(3, 0x01, 0x18, 0x7E1000, 1);
  const u64 before = snes->master;
  snes_write(snes, 0x420B, 0x09);
  EXPECT_EQ(g_stall, 12u + (8 + 8 * 65536) + (8 + 8));
  EXPECT_EQ(snes->master, before);
}

TEST_F(DmaTest, StallRunsWholeAcrossAnIrqPoint) {
  snes_write(snes, 0x420A, 0);
  snes_write(snes, 0x4209, 2);
  snes_write(snes, 0x4200, 0x20);  // V-IRQ at line 2, inside the stall
  channel(0, 0x08, 0x80, 0x7E0000, 1024);
  snes_write(snes, 0x420B, 0x01);
  EXPECT_EQ(snes->master, 12u + 8 + 8 * 1024);
  EXPECT_EQ(snes->irq_flag, 1);
}

TEST_F(DmaTest, TransferModesVisitTheirBAddresses) {
  // History records carry the frame counter: give each case a frame of its own.
  u32& frame = g_frame_counter;
  frame = 5000;
  struct Case {
    u8 mode;
    u8 offsets[8];
  } cases[] = {
      {0, {0, 0, 0, 0, 0, 0, 0, 0}}, {1, {0, 1, 0, 1, 0, 1, 0, 1}}, {3, {0, 0, 1, 1, 0, 0, 1, 1}},
      {4, {0, 1, 2, 3, 0, 1, 2, 3}}, {5, {0, 1, 0, 1, 0, 1, 0, 1}}, {7, {0, 0, 1, 1, 0, 0, 1, 1}},
  };
  std::vector<PpuWriteRecord> records(kPpuHistoryEntries);
  for (const Case& c : cases) {
    frame++;
    for (int i = 0; i < 8; i++) wram[0x100 + i] = (u8)(0x40 + i);
    channel(2, c.mode, 0x23, 0x7E0100, 8);
    snes_write(snes, 0x420B, 0x04);
    i32 n = ppu_write_history_query(frame, records.data(), (i32)records.size(), nullptr);
    ASSERT_EQ(n, 8) << "mode " << (int)c.mode;
    for (int i = 0; i < 8; i++) {
      EXPECT_EQ(records[i].reg, 0x2123 + c.offsets[i]) << "mode " << (int)c.mode << " byte " << i;
      EXPECT_EQ(records[i].value, 0x40 + i);
      EXPECT_EQ(records[i].source, kPpuSourceDma);
    }
  }
  frame = 0;
}

struct VramTransfer {
  u8 bank;
  u16 address, vmadd, size;
  bool operator==(const VramTransfer&) const = default;
};
std::vector<VramTransfer> g_vram_transfers;
void note_vram_transfer(u8 bank, u16 address, u16 vmadd, u16 size) {
  g_vram_transfers.push_back({bank, address, vmadd, size});
}

// The VRAM observer hears of each enabled channel aimed at $2118 or $2119,
// with the VRAM address as the start of the whole transfer found it, before
// anything moves; other channels and a write of 0 go unheard.
TEST_F(DmaTest, VramHookHearsOfEachTransferToVramBeforeItRuns) {
  g_vram_transfers.clear();
  dma_set_vram_hook(note_vram_transfer);
  snes_write(snes, 0x2115, 0x80);
  snes_write(snes, 0x2116, 0x00);
  snes_write(snes, 0x2117, 0x12);
  channel(0, 0x01, 0x18, 0x7E1000, 0x0200);
  channel(1, 0x00, 0x22, 0x7E2000, 0x0020);  // CGRAM
  channel(3, 0x00, 0x19, 0x7F3456, 0x0100);
  channel(4, 0x01, 0x18, 0x7E4000, 0x0040);  // not enabled
  snes_write(snes, 0x420B, 0x00);
  snes_write(snes, 0x420B, 0x0B);
  dma_set_vram_hook(nullptr);
  const std::vector<VramTransfer> want = {{0x7E, 0x1000, 0x1200, 0x0200}, {0x7F, 0x3456, 0x1200, 0x0100}};
  EXPECT_TRUE(g_vram_transfers == want);
  EXPECT_EQ(snes->ppu->vram_addr, 0x1200 + 0x100 + 0x100) << "both transfers ran";
  channel(0, 0x01, 0x18, 0x7E1000, 0x0010);
  snes_write(snes, 0x420B, 0x01);
  EXPECT_EQ(g_vram_transfers.size(), 2u) << "removed, the hook hears nothing";
}

TEST_F(DmaTest, BToAReadsTheBBusIntoWorkRam) {
  for (int i = 0; i < 16; i++) wram[0x10000 + i] = (u8)(0xA0 + i);
  wmadd(0x10000);
  channel(1, 0x80, 0x80, 0x7E3000, 16);
  snes_write(snes, 0x420B, 0x02);
  for (int i = 0; i < 16; i++) EXPECT_EQ(wram[0x3000 + i], 0xA0 + i) << i;
  EXPECT_EQ(snes->wram_port, 0x10010u);
}

TEST_F(DmaTest, FixedAndDecrementingSources) {
  wram[0] = 0x10;
  wram[1] = 0x11;
  wram[5] = 0x55;
  wram[0xFFFF] = 0xEF;
  wram[0xFFFE] = 0xEE;
  wmadd(0x1000);
  channel(0, 0x08, 0x80, 0x7E0005, 8);  // fixed
  snes_write(snes, 0x420B, 0x01);
  for (int i = 0; i < 8; i++) EXPECT_EQ(wram[0x1000 + i], 0x55);
  EXPECT_EQ(dma->channels[0].a_address, 0x0005);

  wmadd(0x1100);
  channel(0, 0x10, 0x80, 0x7E0001, 4);  // decrementing, wraps inside the bank
  snes_write(snes, 0x420B, 0x01);
  const u8 expected[4] = {0x11, 0x10, 0xEF, 0xEE};
  EXPECT_EQ(memcmp(wram + 0x1100, expected, 4), 0);
  EXPECT_EQ(dma->channels[0].a_address, 0xFFFD);
  EXPECT_EQ(dma->channels[0].a_bank, 0x7E);
}

TEST_F(DmaTest, SizeZeroMovesAWholeBank) {
  wmadd(0x10000);
  channel(0, 0x08, 0x80, 0x7E0005, 0);
  snes_write(snes, 0x420B, 0x01);
  EXPECT_EQ(snes->wram_port, 0u);  // 65,536 bytes later, wrapped
  wmadd(0x2000);
  channel(0, 0x08, 0x80, 0x7E0005, 1);
  snes_write(snes, 0x420B, 0x01);
  EXPECT_EQ(snes->wram_port, 0x2001u);
}

// The console hands a general DMA whole stretches of time (up to a line's),
// and the unit moves a channel's due bytes in one go. Moved in stretches of
// any length or one dma_step at a time, a transfer must leave the same
// memories, the same channel registers and waits, and the same history:
// channels ending inside a stretch, a fixed and a decrementing source, an
// odd count in a two-register mode, and a channel from the B bus between
// them.
TEST_F(DmaTest, StretchesOfAnyLengthMoveWhatSingleStepsMove) {
  auto run_by_steps = [](Dma* d, u64 cycles) {
    while (d->busy) {
      if (d->wait > cycles) {
        d->wait -= (u32)cycles;
        return;
      }
      cycles -= d->wait;
      d->wait = 0;
      dma_step(d);
    }
  };
  auto set_up = [](Snes* s) {
    for (u32 i = 0; i < 0x400; i++) s->wram[0x2000 + i] = (u8)(i * 7 + 3);
    for (u32 i = 0; i < 16; i++) s->wram[0x18000 + i] = (u8)(0xC0 + i);
    snes_write(s, 0x2115, 0x80);
    snes_write(s, 0x2116, 0x40);
    snes_write(s, 0x2117, 0x12);
    snes_write(s, 0x2181, 0x00);
    snes_write(s, 0x2182, 0x80);
    snes_write(s, 0x2183, 0x01);
    const struct {
      int ch;
      u8 control, b;
      u32 a24;
      u16 size;
    } channels[] = {
        {0, 0x01, 0x18, 0x7E2000, 37},  // VRAM low and high, ending on a low byte
        {2, 0x13, 0x21, 0x7E23FF, 11},  // CGRAM address, address, data, data; decrementing
        {4, 0x80, 0x80, 0x7E3000, 5},   // from WMDATA into work RAM
        {5, 0x08, 0x80, 0x7E2005, 6},   // a fixed byte into WMDATA
    };
    for (const auto& c : channels) {
      const u32 base = 0x4300 + c.ch * 0x10;
      const u8 bytes[7] = {c.control, c.b, (u8)c.a24, (u8)(c.a24 >> 8), (u8)(c.a24 >> 16),
                           (u8)c.size, (u8)(c.size >> 8)};
      for (u32 r = 0; r < 7; r++) snes_write(s, base + r, bytes[r]);
    }
    dma_write_enable(s->dma, 0x35, false);
  };
  auto same = [](const Snes* a, const Snes* b) {
    return memcmp(a->dma->channels, b->dma->channels, sizeof a->dma->channels) == 0 &&
           a->dma->wait == b->dma->wait && a->dma->busy == b->dma->busy &&
           memcmp(&a->ppu->mem, &b->ppu->mem, sizeof a->ppu->mem) == 0 &&
           a->ppu->vram_addr == b->ppu->vram_addr && a->ppu->cgram_addr == b->ppu->cgram_addr &&
           memcmp(a->wram, b->wram, kWramSize) == 0 && a->wram_port == b->wram_port;
  };
  // Each console's history records carry a frame of their own.
  u32& frame = g_frame_counter;
  const u32 kStretches = 7100, kSteps = 7101;
  u32 seed = 99;
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    set_up(snes);
    set_up(other);
    frame = kStretches + 2 * round;
    while (snes->dma->busy || other->dma->busy) {
      seed = seed * 1103515245u + 12345u;
      // Stretches from one cycle to past the whole transfer.
      const u64 cycles = round == 2 ? 1000 : 1 + (seed >> 16) % (round ? 300 : 9);
      frame = kStretches + 2 * round;
      dma_run(snes->dma, cycles);
      frame = kSteps + 2 * round;
      run_by_steps(other->dma, cycles);
      ASSERT_TRUE(same(snes, other));
    }
    std::vector<PpuWriteRecord> a(64), b(64);
    const i32 na = ppu_write_history_query(kStretches + 2 * round, a.data(), 64, nullptr);
    const i32 nb = ppu_write_history_query(kSteps + 2 * round, b.data(), 64, nullptr);
    ASSERT_EQ(na, nb);
    EXPECT_GT(na, 0);
    for (i32 i = 0; i < na; i++) {
      EXPECT_EQ(a[i].reg, b[i].reg) << i;
      EXPECT_EQ(a[i].value, b[i].value) << i;
      EXPECT_EQ(a[i].source, kPpuSourceDma) << i;
    }
  }
  EXPECT_EQ(snes->wram[0x3000], 0xC0);
  EXPECT_EQ(snes->wram[0x18005], 0x05 * 7 + 3);
  frame = 0;
}

// A general DMA from the B bus can write HDMAEN through the A bus, in the
// middle of the stretch of time it runs in: the channel it enables sets its
// table up at that line's HDMA dot and writes its first unit on the next.
TEST_F(DmaTest, HdmaEnabledByAGeneralDmaStartsAtThatLinesHdmaDot) {
  snes_set_dma_stall_hook(capture_stall);
  wram[0x4000] = 0x01;  // one line: $77 to W1 left, then the table's end
  wram[0x4001] = 0x77;
  wram[0x4002] = 0x00;
  channel(1, 0x00, 0x26, 0x7E4000, 0);
  wram[0x10000] = 0x02;  // HDMAEN: channel 1, read from WMDATA
  wmadd(0x10000);
  channel(0, 0x80, 0x80, 0x00420C, 1);
  snes_run_cycles(snes, 100 * kDotsPerLine - snes->master);
  snes_write(snes, 0x420B, 0x01);
  snes_run_cycles(snes, kDotsPerLine);
  EXPECT_EQ(dma->channels[1].hdma_active, 1);
  EXPECT_EQ(dma->channels[1].table_address, 0x4001) << "set up on line 100";
  EXPECT_EQ(snes->ppu->regs.window[0], 0x00);
  snes_run_cycles(snes, kDotsPerLine);
  EXPECT_EQ(snes->ppu->regs.window[0], 0x77) << "written on line 101";
}

// ---- HDMA ---------------------------------------------------------------------

struct Hdma : DmaTest {
  // Runs the frame set-up and then `lines` HDMA lines on channel 0 aimed at
  // WMDATA; returns the byte each line wrote, or -1 for none.
  std::vector<int> run(u8 control, u8 indirect_bank, int lines) {
    wmadd(0x18000);
    channel(0, control, 0x80, 0x7E4000, 0);
    snes_write(snes, 0x4307, indirect_bank);
    snes_write(snes, 0x420C, 0x01);
    dma_hdma_init_frame(dma);
    std::vector<int> out;
    for (int l = 0; l < lines; l++) {
      u32 before = snes->wram_port;
      dma_hdma_line(dma);
      out.push_back(snes->wram_port == before ? -1 : wram[before]);
    }
    return out;
  }
};

TEST_F(Hdma, LineCounterCases) {
  struct Case {
    const char* name;
    std::vector<u8> table;
    std::vector<int> lines;
  } cases[] = {
      {"repeat $82 moves on two lines", {0x82, 0xA1, 0xA2, 0x00}, {0xA1, 0xA2, -1, -1}},
      {"$02 moves on the first line only", {0x02, 0xB1, 0x01, 0xB2, 0x00}, {0xB1, -1, 0xB2, -1}},
      {"$01 and $81 move once", {0x01, 0xC1, 0x81, 0xC2, 0x00}, {0xC1, 0xC2, -1}},
      {"zero terminates at once", {0x00, 0xD1}, {-1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memcpy(wram + 0x4000, c.table.data(), c.table.size());
    EXPECT_EQ(run(0x00, 0, (int)c.lines.size()), c.lines);
    EXPECT_EQ(dma->channels[0].terminated, 1);
  }
}

TEST_F(Hdma, IndirectTablesReadThroughTheIndirectBank) {
  const u8 table[] = {0x03, 0x00, 0x50, 0x81, 0x00, 0x60, 0x00};
  memcpy(wram + 0x4000, table, sizeof table);
  wram[0x15000] = 0xE1;  // $7F:5000
  wram[0x16000] = 0xE2;  // $7F:6000
  wram[0x05000] = 0x99;  // $7E:5000, must not be read
  EXPECT_EQ(run(0x40, 0x7F, 6), (std::vector<int>{0xE1, -1, -1, 0xE2, -1, -1}));
}

TEST_F(Hdma, EnablingARunningChannelKeepsItsTable) {
  const u8 table[] = {0xFF, 1, 2, 3, 4, 5, 6, 7, 8};
  memcpy(wram + 0x4000, table, sizeof table);
  run(0x00, 0, 2);
  const u16 at = dma->channels[0].table_address;
  snes_write(snes, 0x420C, 0x01);
  dma_hdma_line(dma);
  EXPECT_EQ(dma->channels[0].table_address, at + 1);
  snes_write(snes, 0x420C, 0x00);
  snes_write(snes, 0x420C, 0x01);
  dma_hdma_line(dma);  // restarts: fetches the first entry, moves nothing
  EXPECT_EQ(dma->channels[0].table_address, 0x4001);
  EXPECT_EQ(dma->channels[0].line_counter, 0xFF);
}

TEST_F(Hdma, FirstTransferMovesAUnitAndRestoresTheChannel) {
  struct Case {
    const char* name;
    std::vector<u8> table;
    int lines;  // HDMA lines run before
    int moved;  // the byte written, or -1 for none
  } cases[] = {
      {"a unit due", {0x81, 0x5A, 0x00}, 0, 0x5A},
      {"the second line of $02 moves nothing", {0x02, 0x6B, 0x00}, 1, -1},
      {"a terminated table moves nothing", {0x00, 0x7C}, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memcpy(wram + 0x4000, c.table.data(), c.table.size());
    run(0x00, 0, c.lines);
    const DmaChannel before = dma->channels[0];
    const u32 port = snes->wram_port;
    dma_hdma_first_transfer(dma);
    EXPECT_EQ(snes->wram_port == port ? -1 : wram[port], c.moved);
    EXPECT_EQ(memcmp(&before, &dma->channels[0], sizeof before), 0);
  }
}

TEST_F(Hdma, ModeTwoWritesOneRegisterTwiceAndEndedIndirectTablesStayPut) {
  u32& frame = g_frame_counter;
  frame = 6000;
  // Mode 2: two bytes to the same register each line, two table bytes a line.
  const u8 direct[] = {0x83, 0x11, 0x12, 0x21, 0x22, 0x31, 0x32, 0x00};
  memcpy(wram + 0x4000, direct, sizeof direct);
  channel(0, 0x02, 0x23, 0x7E4000, 0);
  snes_write(snes, 0x420C, 0x01);
  dma_hdma_init_frame(dma);
  std::vector<PpuWriteRecord> records(64);
  for (int line = 0; line < 2; line++) {
    frame++;
    dma_hdma_line(dma);
    EXPECT_EQ(dma->channels[0].table_address, 0x4001 + 2 * (line + 1)) << "line " << line;
    ASSERT_EQ(ppu_write_history_query(frame, records.data(), 64, nullptr), 2) << "line " << line;
    for (int j = 0; j < 2; j++) {
      EXPECT_EQ(records[j].reg, 0x2123) << "line " << line;
      EXPECT_EQ(records[j].value, direct[1 + 2 * line + j]) << "line " << line;
    }
  }
  frame = 0;

  // An indirect table whose line count 0 ends it: the table address stops
  // just past the 0, the indirect address just past the last byte read.
  const u8 indirect[] = {0x01, 0x00, 0x50, 0x00, 0x77, 0x66};
  memcpy(wram + 0x4000, indirect, sizeof indirect);
  EXPECT_EQ(run(0x40, 0x7E, 3), (std::vector<int>{wram[0x5000], -1, -1}));
  EXPECT_EQ(dma->channels[0].terminated, 1);
  EXPECT_EQ(dma_read_reg(dma, 0x4308) | dma_read_reg(dma, 0x4309) << 8, 0x4004);
  EXPECT_EQ(dma_read_reg(dma, 0x4305) | dma_read_reg(dma, 0x4306) << 8, 0x5001);
}

// ---- general DMA beside HDMA -------------------------------------------------------

// Channel 1 runs HDMA to WMDATA from a table at $7E:4000 (two entries of 127
// lines, a byte each: all the visible lines), the cycle runner making its
// writes; channel 0 never does. Both take general transfers from $7E:8000.
struct DmaBesideHdma : DmaTest {
  void SetUp() override {
    DmaTest::SetUp();
    snes_set_dma_stall_hook(capture_stall);
    for (u32 entry : {0x4000u, 0x4080u}) {
      wram[entry] = 0xFF;
      for (u32 i = 0; i < 127; i++) wram[entry + 1 + i] = (u8)(entry / 2 + 0x40 + i);
    }
    wram[0x4100] = 0x00;
    for (u32 i = 0; i < 0x1000; i++) wram[0x8000 + i] = (u8)(i * 7 + 3);
    wmadd(0x10000);
    channel(1, 0x00, 0x80, 0x7E4000, 0);
    snes_write(snes, 0x420C, 0x02);
    dma_hdma_init_frame(dma);
  }
  // The beam stands at (line, dot): every line before it ran its HDMA.
  void beam_to(u16 line, u16 dot) {
    snes_run_cycles(snes, (u64)line * kDotsPerLine + dot - snes->master);
    ASSERT_EQ(snes->line, line);
    ASSERT_EQ(snes->dot, dot);
  }
  // What WMDATA received since `from` (HDMA units and general bytes alike).
  std::vector<u8> received(u32 from) const {
    return std::vector<u8>(wram + from, wram + snes->wram_port);
  }
};

TEST_F(DmaBesideHdma, TransferEndsWhereItsChannelsHdmaRuns) {
  struct Case {
    const char* name;
    u16 line, dot;
    bool table_ended;
    u16 size0, size1;  // 0: channel not in the transfer
    u16 left1;         // channel 1's count afterwards
    u64 cycles;
  } cases[] = {
      // The byte due at the HDMA dot itself still moves: 12 + 8 x 126 = 1020.
      {"cut at this line's HDMA", 100, 0, false, 0, 200, 200 - 127, 12 + 8 * 127},
      {"done before the HDMA dot", 100, 0, false, 0, 100, 0, 12 + 8 * 100 + 8},
      {"ended table: runs through the lines", 100, 0, true, 0, 200, 0, 12 + 8 * 200 + 8},
      {"after line 224's HDMA: whole", 224, 1100, false, 0, 200, 0, 12 + 8 * 200 + 8},
      {"frame set-up before its first byte", 261, 0, true, 200, 16, 16, 12 + 8 * 200 + 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.table_ended) wram[0x4000] = 0x00;
    dma_hdma_init_frame(dma);
    beam_to(c.line, c.dot);
    if (c.size0) channel(0, 0x00, 0x80, 0x7E8000, c.size0);
    channel(1, 0x00, 0x80, 0x7E8000 + c.size0, c.size1);
    const u64 start = snes->master;
    snes_write(snes, 0x420B, (c.size0 ? 0x01 : 0) | 0x02);
    EXPECT_EQ(g_stall, c.cycles);
    // The halt the CPU is charged ends with the transfer's last step.
    snes_run_cycles(snes, g_stall - 1);
    EXPECT_EQ(dma->busy, 1);
    snes_run_cycles(snes, 1);
    EXPECT_EQ(dma->busy, 0);
    EXPECT_EQ(snes->master - start, c.cycles);
    EXPECT_EQ(dma->channels[1].size, c.left1);
    EXPECT_EQ(dma->channels[1].a_address, 0x8000 + c.size0 + (c.size1 - c.left1));
    EXPECT_EQ(dma->channels[1].dma_active, 0);
  }
}

TEST_F(DmaBesideHdma, TwoTransfersInAFrameSetWhereTheTableGoesOn) {
  // Lines 0-9 to WMDATA. Then a transfer of 8 bytes in mode 1 to VRAM, then
  // one of 2 bytes to CGRAM: the table goes on from where it stood, its
  // units shaped and aimed by the settings each transfer left.
  beam_to(10, 0);
  EXPECT_EQ(received(0x10000), std::vector<u8>(wram + 0x4001, wram + 0x4001 + 10));
  const u32 port = snes->wram_port;
  snes_write(snes, 0x2115, 0x80);
  snes_write(snes, 0x2116, 0x00);
  snes_write(snes, 0x2117, 0x00);
  channel(1, 0x01, 0x18, 0x7E8000, 8);
  snes_write(snes, 0x420B, 0x02);
  beam_to(20, 0);
  snes_write(snes, 0x2121, 0x00);
  channel(1, 0x02, 0x22, 0x7E8100, 2);
  snes_write(snes, 0x420B, 0x02);
  beam_to(30, 0);

  EXPECT_EQ(snes->wram_port, port) << "no unit went to WMDATA after the first transfer";
  const u16* vram = snes->ppu->mem.vram;
  for (int w = 0; w < 4; w++)
    EXPECT_EQ(vram[w], wram[0x8000 + 2 * w] | wram[0x8001 + 2 * w] << 8) << "general word " << w;
  // Lines 10-19: two table bytes a line to $2118/$2119.
  for (int w = 0; w < 10; w++)
    EXPECT_EQ(vram[4 + w], wram[0x400B + 2 * w] | wram[0x400C + 2 * w] << 8) << "HDMA word " << w;
  // Lines 20-29: mode 2, two bytes a line to $2122: one colour a line.
  const u16* cgram = snes->ppu->mem.cgram;
  EXPECT_EQ(cgram[0], wram[0x8100] | wram[0x8101] << 8);
  for (int k = 0; k < 10; k++)
    EXPECT_EQ(cgram[1 + k], wram[0x401F + 2 * k] | wram[0x4020 + 2 * k] << 8) << "line " << 20 + k;
  // The transfers moved the address and the count; the table its own.
  const DmaChannel& c = dma->channels[1];
  EXPECT_EQ(c.a_address, 0x8102);
  EXPECT_EQ(c.size, 0);
  EXPECT_EQ(c.table_address, 0x4001 + 10 + 2 * 10 + 2 * 10);
  EXPECT_EQ(c.line_counter, 0xFF - 30);
}

TEST_F(DmaBesideHdma, IndirectHdmaGoesOnFromTheCountTheTransferLeft) {
  // An indirect table: one entry for 127 lines reading on from $7E:5000.
  struct Case {
    const char* name;
    u16 size;
    u16 read_from;  // where the line's unit is read after the transfer
  } cases[] = {
      {"transfer done: the count is 0", 0x0020, 0x0000},
      {"cut at the HDMA dot: 127 bytes moved", 0x0200, 0x0200 - 127},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const u8 table[] = {0xFF, 0x00, 0x50, 0x00};
    memcpy(wram + 0x4000, table, sizeof table);
    for (int i = 0; i < 16; i++) wram[0x5000 + i] = (u8)(0xA0 + i);
    for (u32 i = 0; i < 0x300; i++) wram[i] = (u8)(i ^ 0x5A);
    channel(1, 0x40, 0x80, 0x7E4000, 0);
    snes_write(snes, 0x4317, 0x7E);
    dma_hdma_init_frame(dma);
    beam_to(5, 0);
    EXPECT_EQ(received(0x10000), std::vector<u8>(wram + 0x5000, wram + 0x5005));
    // $43x5/6 is the count for the transfer and HDMA's indirect address.
    channel(1, 0x40, 0x80, 0x7E8000, c.size);
    snes_write(snes, 0x420B, 0x02);
    beam_to(8, 0);
    // The general bytes all came before line 5's HDMA; lines 5-7's units last.
    const std::vector<u8> units(wram + snes->wram_port - 3, wram + snes->wram_port);
    EXPECT_EQ(units, std::vector<u8>(wram + c.read_from, wram + c.read_from + 3));
    EXPECT_EQ(dma->channels[1].size, c.read_from + 3);
  }
}

// ---- state ----------------------------------------------------------------------

TEST_F(DmaTest, ChannelStateRoundTripAndDamagedFields) {
  channel(5, 0xD3, 0x22, 0x123456, 0x789A);
  snes_write(snes, 0x435A, 0x42);
  u8 block[kDmaStateSize];
  StateHandler save = state_mem_handler(block, sizeof block, true);
  dma_handle_state(dma, &save);
  ASSERT_FALSE(save.error);
  ASSERT_EQ(save.position, kDmaStateSize);

  StateHandler load = state_mem_handler(block, sizeof block, false);
  dma_handle_state(other->dma, &load);
  ASSERT_FALSE(load.error);
  EXPECT_EQ(memcmp(other->dma->channels, dma->channels, sizeof dma->channels), 0);
  EXPECT_EQ(dma_read_reg(other->dma, 0x4350), 0xD3);

  block[5 * 26 + 16] = 0xFF;                  // mode
  block[5 * 26 + 24] = 0xFF;                  // pattern_index
  memset(block + 210, 0xFF, 4);               // wait
  block[214] = 1;                             // busy
  StateHandler damaged = state_mem_handler(block, sizeof block, false);
  dma_handle_state(other->dma, &damaged);
  EXPECT_LT(other->dma->channels[5].mode, 8);
  EXPECT_LT(other->dma->channels[5].pattern_index, 4);
  EXPECT_EQ(other->dma->wait, 0u);
  EXPECT_EQ(other->dma->busy, 0);
  // The next $420B write finishes at once instead of counting wait down.
  snes_write(other, 0x4355, 4);
  snes_write(other, 0x4356, 0);
  snes_write(other, 0x420B, 0x20);
  EXPECT_EQ(other->dma->channels[5].dma_active, 0);
}

// Which channels run HDMA decides where the console's catch-up must stop on a
// visible line: a loaded state brings its own set, whatever ran before.
TEST_F(DmaTest, LoadedStateSetsWhereTheBeamStopsForHdma) {
  const struct {
    const char* name;
    u8 saved_hdmaen, running_hdmaen;
    u32 until;  // master cycles from dot 100 of line 10 to the next event
  } cases[] = {
      {"state runs HDMA, console did not", 0x24, 0x00, kHdmaDot - 100},
      {"state runs none, console did", 0x00, 0x81, kDotsPerLine - 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dma_write_enable(dma, c.saved_hdmaen, true);
    u8 block[kDmaStateSize];
    StateHandler save = state_mem_handler(block, sizeof block, true);
    dma_handle_state(dma, &save);
    ASSERT_FALSE(save.error);
    dma_write_enable(other->dma, c.running_hdmaen, true);
    StateHandler load = state_mem_handler(block, sizeof block, false);
    dma_handle_state(other->dma, &load);
    ASSERT_FALSE(load.error);
    other->line = 10;
    other->dot = 100;
    EXPECT_EQ(snes_next_event(other) - other->master, c.until);
  }
}

}  // namespace
