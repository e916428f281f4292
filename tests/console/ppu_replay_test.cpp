// The register log and the frame-end replay: mid-frame writes take effect from
// the next line, vertical blank's writes from line 1, HDMA lines up with the
// console's own HDMA path, and the live registers and OAM port survive.
#include <gtest/gtest.h>

#include <type_traits>

#include "console/cpu_io.h"
#include "console/dma.h"
#include "console_fixture.h"
#include "ppu_fixture.h"
#include "console/apu_sched.h"  // g_frame_counter

namespace {

// Backdrop only: every pixel shows CGRAM 0.
void backdrop_scene(PpuFixture& f, u16 colour) {
  f.hide_sprites();
  f.w(0x00, 0x0F);
  f.w(0x2C, 0x00);
  f.cgram(0, colour);
}

// One guest frame: the log starts (or swaps) at line 225, writes happen at
// their lines, the beam leaves line 224.
struct GuestFrame {
  PpuFixture& f;
  explicit GuestFrame(PpuFixture& fx) : f(fx) {
    f.snes.line = 225;
    ppu_log_begin_frame(f.ppu);
  }
  void at(u16 line, u8 reg, u8 value) {
    f.snes.line = line;
    f.w(reg, value);
  }
  void end() {
    f.snes.line = 224;
    ppu_log_swap_frame();
    f.snes.line = 225;
  }
};

// BG1 in mode 1 whose 8-pixel columns alternate colours 1 and 2.
void column_scene(PpuFixture& f) {
  f.hide_sprites();
  f.w(0x00, 0x0F);
  f.w(0x05, 0x01);
  f.w(0x0B, 0x01);
  f.w(0x2C, 0x01);
  f.solid_tile(0x1000, 1, 4, 1);
  f.solid_tile(0x1000, 2, 4, 2);
  for (u32 i = 0; i < 1024; i++) f.vram(i, (u16)(1 + (i & 1)));
  f.cgram(1, 0x001F);
  f.cgram(2, 0x7C00);
}

}  // namespace

TEST(PpuReplay, BrightnessSplitAtLine100) {
  PpuFixture f;
  backdrop_scene(f, 0x7FFF);
  GuestFrame g(f);
  g.at(100, 0x00, 0x05);
  g.end();
  f.replay_frame();
  EXPECT_EQ(f.px(10, 0), 0xFFFFFFu);
  EXPECT_EQ(f.px(10, 99), 0xFFFFFFu) << "line 100 still shows the old brightness";
  const u32 dim = 255 * 5 / 15;
  EXPECT_EQ(f.px(10, 100), dim << 16 | dim << 8 | dim);
  EXPECT_EQ(f.px(10, 223), dim << 16 | dim << 8 | dim);
}

TEST(PpuReplay, ScrollSplitAndVblankWrites) {
  for (u32 flags : {0u, kPpuFlagLineRenderer}) {
    PpuFixture f(flags);
    column_scene(f);
    f.w(0x2C, 0x00);  // BG1 off at the frame start
    GuestFrame g(f);
    g.at(240, 0x2C, 0x01);  // vertical blank: BG1 on from line 1
    g.at(100, 0x0D, 0x08);  // during line 100: BG1 H offset 8
    g.at(100, 0x0D, 0x00);
    g.end();
    f.replay_frame();
    EXPECT_EQ(f.px(0, 0), xrgb(0x001F)) << flags;
    EXPECT_EQ(f.px(0, 99), xrgb(0x001F)) << flags;
    EXPECT_EQ(f.px(0, 100), xrgb(0x7C00)) << flags;
    EXPECT_EQ(f.px(8, 223), xrgb(0x001F)) << flags;
  }
}

TEST(PpuReplay, ForcedBlankRows) {
  PpuFixture f;
  backdrop_scene(f, 0x7FFF);
  GuestFrame g(f);
  g.at(50, 0x00, 0x80);
  g.at(60, 0x00, 0x0F);
  g.end();
  f.replay_frame();
  EXPECT_EQ(f.px(0, 49), 0xFFFFFFu);
  for (int row = 50; row < 60; row++)
    for (int x = 0; x < 256; x++) ASSERT_EQ(f.px(x, row), 0u) << row;
  EXPECT_EQ(f.px(0, 60), 0xFFFFFFu);
}

TEST(PpuReplay, LiveRegistersAndOamPortSurviveTheRender) {
  PpuFixture f;
  backdrop_scene(f, 0x7FFF);
  GuestFrame g(f);
  g.at(10, 0x02, 0x20);
  g.at(10, 0x04, 0x34);  // first byte of a pair: latched, flag set
  g.at(224, 0x2C, 0x01);  // made during line 224: not in this picture
  g.end();
  g.at(225, 0x31, 0x41);  // after the swap
  f.replay_frame();
  EXPECT_EQ(f.px(0, 223), 0xFFFFFFu);
  EXPECT_EQ(f.ppu->regs.tm, 0x01);
  EXPECT_EQ(f.ppu->regs.cgadsub, 0x41);
  f.w(0x04, 0x12);
  EXPECT_EQ(f.ppu->mem.oam[0x20], 0x1234) << "OAM port continues where the guest left it";
}

TEST(PpuReplay, WithoutAnyGuestFrameTheLiveRegistersAreDrawn) {
  PpuFixture f;
  backdrop_scene(f, 0x001F);
  f.replay_frame();
  EXPECT_EQ(f.px(0, 0), xrgb(0x001F));
  EXPECT_EQ(f.px(255, 223), xrgb(0x001F));
}

TEST(PpuReplay, OverflowDropsTheExcessWrites) {
  PpuFixture f;
  backdrop_scene(f, 0x7FFF);
  GuestFrame g(f);
  for (u32 i = 0; i < kPpuLogEntries; i++) g.at(5, 0x31, 0x00);
  g.at(100, 0x00, 0x00);  // the 4097th write is lost to the picture
  g.end();
  f.replay_frame();
  EXPECT_EQ(f.px(0, 150), 0xFFFFFFu);
}

TEST(PpuHistory, ReplayedWritesCarryTheLineTheyWereDrawnFor) {
  // Vertical blank's and line 0's writes are replayed for line 1; a write
  // made during line 100 for line 101.
  PpuFixture f;
  backdrop_scene(f, 0x7FFF);
  g_frame_counter = 700;
  GuestFrame g(f);
  g.at(240, 0x2C, 0x01);
  g.at(0, 0x2D, 0x02);
  g.at(100, 0x2E, 0x03);
  g.end();
  f.replay_frame();
  PpuWriteRecord out[64];
  const i32 n = ppu_write_history_query(700, out, 64, nullptr);
  struct Want {
    u16 reg;
    i16 line;
  } wants[] = {{0x212C, 1}, {0x212D, 1}, {0x212E, 101}};
  for (const Want& w : wants) {
    int seen = 0;
    for (i32 i = 0; i < n; i++)
      if (out[i].source == kPpuSourceReplay && out[i].reg == w.reg) {
        EXPECT_EQ(out[i].render_line, w.line) << std::hex << w.reg;
        seen++;
      }
    EXPECT_EQ(seen, 1) << std::hex << w.reg;
  }
  g_frame_counter = 0;
}

TEST(PpuHistory, FrameQueryAndPreviousFrameFlush) {
  static_assert(std::is_same_v<decltype(ppu_write_history_total()), u64>,
                "the history total must not wrap in a long session");
  PpuFixture f;
  g_frame_counter = 1000;
  ppu_draw_line(f.ppu, 224);  // render stamp: frame 1000, line 225
  f.w(0x2C, 0x11);            // after that frame's render
  g_frame_counter = 1001;
  f.w(0x2D, 0x22);  // the guest's frame 1001
  ppu_draw_line(f.ppu, 0);
  f.w(0x2E, 0x33);  // during frame 1001's render
  f.w(0x18, 0x00);  // data ports are not recorded
  PpuWriteRecord out[8];
  i32 lost = -1;
  i32 n = ppu_write_history_query(1001, out, 8, &lost);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(out[0].reg, 0x212C);
  EXPECT_EQ(out[0].render_line, -1);
  EXPECT_EQ(out[0].frame, 1001u);
  EXPECT_EQ(out[1].reg, 0x212D);
  EXPECT_EQ(out[1].render_line, 0);
  EXPECT_EQ(out[2].reg, 0x212E);
  EXPECT_EQ(out[2].render_line, 1);
  EXPECT_EQ(out[2].source, kPpuSourceCpu);

  g_frame_counter = 2000;
  for (u32 i = 0; i <= kPpuHistoryEntries; i++) ppu_write_history_add(0x2100, 0);
  ppu_write_history_query(2000, out, 8, &lost);
  EXPECT_EQ(lost, 1) << "the start of frame 2000 was overwritten";
  g_frame_counter = 2001;
  ppu_write_history_add(0x2100, 0);
  EXPECT_EQ(ppu_write_history_query(2001, out, 8, &lost), 1);
  EXPECT_EQ(lost, 0);
  g_frame_counter = 0;
}

// ---------------------------------------------------------------------------
// HDMA in the frame-end render against the console's own per-line HDMA.

namespace {

constexpr u16 kColourA = 0x001F, kColourB = 0x03E0, kColourC = 0x7C00;

struct Console {
  Snes* snes = nullptr;
  std::vector<u32> pixels = std::vector<u32>(256 * 224, 0);
  explicit Console(int index) {
    ppu_log_reset();
    snes = test_console(index);
    snes->master = 0;
    snes_reset(snes, true);
    u8* wram = snes->wram;
    ppu_begin_drawing(snes->ppu, pixels.data(), 256 * 4, 0);
    Ppu* p = snes->ppu;
    ppu_write(p, 0x00, 0x0F);
    ppu_write(p, 0x2C, 0x00);
    for (int i = 0; i < 128; i++) p->mem.oam[i * 2] = 0xF000;
    // Channel 0, mode 3 to $2121: CGRAM address twice, then a colour word.
    // Lines: 50 x A (one transfer), 3 x B repeated, then C once, then stop.
    const u8 table[] = {50,   0, 0, (u8)kColourA, (u8)(kColourA >> 8),
                        0x83, 0, 0, (u8)kColourB, (u8)(kColourB >> 8),
                        0,    0, (u8)(kColourB + 1), (u8)((kColourB + 1) >> 8),
                        0,    0, (u8)(kColourB + 2), (u8)((kColourB + 2) >> 8),
                        1,    0, 0, (u8)kColourC, (u8)(kColourC >> 8),
                        0};
    memcpy(wram + 0x1000, table, sizeof table);
    dma_write_reg(snes->dma, 0x4300, 0x03);
    dma_write_reg(snes->dma, 0x4301, 0x21);
    dma_write_reg(snes->dma, 0x4302, 0x00);
    dma_write_reg(snes->dma, 0x4303, 0x10);
    dma_write_reg(snes->dma, 0x4304, 0x7E);
  }
  ~Console() {
    ppu_log_reset();
    ppu_begin_drawing(snes->ppu, nullptr, 0, 0);
  }
};

// A frame run with HDMA's writes left to the render, HDMAEN written in
// vertical blank: the DMA unit runs the tables with the frame and keeps each
// line's writes. Ends at line 225.
void run_frame_leaving_hdma_to_the_render(Snes* r) {
  snes_set_cycle_hdma(r, false);
  ppu_log_begin_frame(r->ppu);
  snes_run_cycles(r, (u64)230 * kDotsPerLine);
  snes_write_cpu_reg(r, 0x420C, 0x01);
  snes_run_cycles(r, (u64)(kLinesPerFrame - 230 + 225) * kDotsPerLine);
}

}  // namespace

TEST(PpuReplayHdma, BackdropChangesOnTheLinesTheConsolesHdmaGives) {
  // The console's own path: frame-start set-up at line 0, one step at dot
  // 1024 of every line; line n shows what the step of line n - 1 wrote.
  Console live(0);
  dma_write_enable(live.snes->dma, 0x01, true);
  snes_set_cycle_hdma(live.snes, true);
  snes_run_cycles(live.snes, kMasterPerFrame);  // to line 0 of the next frame
  ASSERT_EQ(live.snes->line, 0);
  std::vector<u16> shown(225, 0);
  for (int line = 0; line < 224; line++) {
    snes_run_cycles(live.snes, kDotsPerLine);
    shown[line + 1] = live.snes->ppu->mem.cgram[0];
  }
  EXPECT_EQ(shown[1], kColourA);
  EXPECT_EQ(shown[50], kColourA);
  EXPECT_EQ(shown[51], kColourB);
  EXPECT_EQ(shown[53], kColourB + 2);
  EXPECT_EQ(shown[54], kColourC);

  // The frame-end render of a frame run with HDMA's writes left to it, and
  // HDMAEN written in vertical blank: the DMA unit ran the tables with the
  // frame and kept each line's writes for the render.
  Console render(1);
  Snes* r = render.snes;
  run_frame_leaving_hdma_to_the_render(r);
  ASSERT_EQ(r->line, 225);
  EXPECT_EQ(r->ppu->mem.cgram[0], 0) << "the frame's HDMA writes waited for the render";
  ppu_render_frame(r);
  for (int line = 1; line <= 224; line++)
    ASSERT_EQ(render.pixels[(size_t)(line - 1) * 256 + 10], xrgb(shown[line])) << "line " << line;
  EXPECT_EQ(render.snes->cycle_hdma_off, 1);
}

// ---------------------------------------------------------------------------
// A frame whose render starts from what the last one started from keeps the
// picture that one drew; every other frame is drawn. Either way the picture
// and the unit end as a drawn frame leaves them.

namespace {

// BG1 columns with a sprite over them, a scroll split in the log, and the
// unit's VRAM port left where a transfer ended.
void memo_scene(PpuFixture& f, bool interlaced) {
  column_scene(f);
  f.w(0x01, 0x00);  // OBJ characters at VRAM word 0
  for (int row = 0; row < 8; row += 2)  // even rows only: the field shows
    for (int x = 0; x < 8; x++) f.tile_pixel(0x0000, 3, 4, x, row, 2);
  f.sprite(0, 40, 60, 3, 0x30);
  f.cgram(130, 0x7FFF);
  f.w(0x2C, 0x11);
  f.w(0x33, interlaced ? 0x02 : 0x00);  // OBJ interlace: the field picks the rows
}

void memo_frame(PpuFixture& f) {
  GuestFrame g(f);
  g.at(120, 0x0D, 0x04);
  g.at(120, 0x0D, 0x00);
  g.end();
}

struct MemoRun {
  std::vector<u32> pixels;
  std::vector<u8> unit;
};

// Four frames of the scene; the change is made before the last render, which
// follows ppu_forget_picture() when drawn is set.
MemoRun run_memo_frames(bool interlaced, void (*change)(PpuFixture&), bool drawn) {
  PpuFixture f;
  memo_scene(f, interlaced);
  for (int frame = 0; frame < 4; frame++) {
    memo_frame(f);
    if (frame == 3) {
      change(f);
      if (drawn) ppu_forget_picture();
    }
    f.vmadd((u16)(0x4000 + frame * 0x20));  // the port moves on every frame
    f.replay_frame();
  }
  Ppu unit = *f.ppu;
  unit.snes = nullptr;  // each run has its own console and buffer
  unit.pixels = nullptr;
  const u8* bytes = reinterpret_cast<const u8*>(&unit);
  return {f.pixels, std::vector<u8>(bytes, bytes + sizeof unit)};
}

}  // namespace

TEST(PpuPictureMemo, EveryFrameEndsAsADrawnOne) {
  struct Case {
    const char* name;
    void (*change)(PpuFixture&);
  };
  const Case cases[] = {
      {"nothing", [](PpuFixture&) {}},
      {"VRAM rewritten with what it held", [](PpuFixture& f) {
         f.vmadd(0x0005);
         f.w(0x18, (u8)f.ppu->mem.vram[5]);
         f.w(0x19, (u8)(f.ppu->mem.vram[5] >> 8));
       }},
      {"VRAM through the port", [](PpuFixture& f) {
         f.vmadd(0x0005);
         f.w(0x18, 0x02);
         f.w(0x19, 0x00);
       }},
      {"VRAM written in place", [](PpuFixture& f) { f.vram(0x1000 + 16 + 3, 0x0000); }},
      {"CGRAM", [](PpuFixture& f) { f.cgram(2, 0x03E0); }},
      {"OAM", [](PpuFixture& f) { f.sprite(0, 44, 60, 3, 0x30); }},
      {"a register", [](PpuFixture& f) { f.w(0x2C, 0x01); }},
      {"another place to draw", [](PpuFixture& f) {
         f.pixels.assign(f.pixels.size(), 0xDEADBEEFu);
         f.pixels.shrink_to_fit();
         std::vector<u32> moved(f.pixels.size(), 0xDEADBEEFu);
         f.pixels.swap(moved);
         f.set_flags(0);
       }},
      {"a line drawn outside a render", [](PpuFixture& f) {
         f.w(0x21, 0);
         ppu_draw_line(f.ppu, 0);
         ppu_draw_line(f.ppu, 5);
         f.pixels[4 * 256 + 7] = 0;
       }},
  };
  for (bool interlaced : {false, true}) {
    for (const Case& c : cases) {
      const MemoRun memo = run_memo_frames(interlaced, c.change, false);
      const MemoRun drawn = run_memo_frames(interlaced, c.change, true);
      EXPECT_EQ(memo.pixels, drawn.pixels) << c.name << (interlaced ? ", interlaced" : "");
      EXPECT_EQ(memo.unit, drawn.unit) << c.name << (interlaced ? ", interlaced" : "");
    }
  }
}

TEST(PpuPictureMemo, AFrameLikeTheLastIsNotDrawnAgain) {
  PpuFixture f;
  memo_scene(f, false);
  for (int frame = 0; frame < 3; frame++) {
    memo_frame(f);
    f.replay_frame();
  }
  const std::vector<u32> picture = f.pixels;
  ASSERT_NE(picture[60 * 256 + 40], 0u);
  f.pixels[60 * 256 + 40] = 0;  // where the sprite shows
  memo_frame(f);
  f.replay_frame();
  EXPECT_EQ(f.pixels[60 * 256 + 40], 0u) << "the kept picture is the one in the output";
  const u8 field = f.ppu->interlace_field;
  memo_frame(f);
  f.replay_frame();
  EXPECT_NE(f.ppu->interlace_field, field) << "a kept frame still flips the field";

  ppu_forget_picture();
  memo_frame(f);
  f.replay_frame();
  EXPECT_EQ(f.pixels, picture);
}

TEST(PpuPictureMemo, AKeptFrameMakesItsHdmaWritesOnTheirLines) {
  // The render makes the frame's HDMA writes: a kept frame makes them too,
  // recorded with the lines a drawn frame gives them, and ends with what
  // they leave in CGRAM.
  Console render(1);
  Snes* r = render.snes;
  run_frame_leaving_hdma_to_the_render(r);
  ASSERT_EQ(r->line, 225);
  constexpr u32 kFirst = 500;
  for (u32 k = 0; k < 4; k++) {  // the last one is kept
    g_frame_counter = kFirst + k;
    if (k == 3) render.pixels.assign(render.pixels.size(), 0);
    ppu_render_frame(r);
  }
  EXPECT_EQ(render.pixels[0], 0u) << "the last frame kept the picture";
  EXPECT_EQ(r->ppu->mem.cgram[0], kColourC);
  PpuWriteRecord drawn[64], kept[64];
  const i32 n = ppu_write_history_query(kFirst + 2, drawn, 64, nullptr);
  ASSERT_GT(n, 0);
  ASSERT_EQ(ppu_write_history_query(kFirst + 3, kept, 64, nullptr), n);
  for (i32 i = 0; i < n; i++) {
    EXPECT_EQ(kept[i].render_line, drawn[i].render_line) << i;
    EXPECT_EQ(kept[i].reg, drawn[i].reg) << i;
    EXPECT_EQ(kept[i].value, drawn[i].value) << i;
  }
  g_frame_counter = 0;
}
