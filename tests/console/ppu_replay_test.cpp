// The register log and the frame-end replay: mid-frame writes take effect from
// the next line, vertical blank's writes from line 1, HDMA lines up with the
// console's own HDMA path, and the live registers and OAM port survive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "console/cpu_io.h"
#include "console/dma.h"
#include "console_fixture.h"
#include "ppu_fixture.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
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

// ---------------------------------------------------------------------------
// Each thing the picture memo compares, changed alone between two frames that
// are otherwise alike: every frame's picture and the whole unit after it
// equal those of a run that draws every frame. The scenes keep frames: a
// steady one whose VRAM port moves every frame, an interlaced one (no frame
// is like the last drawn one at an odd distance from it), one run without a
// register log, and one whose HDMA writes a colour on its lines.

namespace {

enum class MemoRig { kLogged, kInterlaced, kUnlogged, kHdma };

struct MemoTarget {
  PpuFixture* f = nullptr;  // the picture-unit rigs
  Console* c = nullptr;     // the HDMA rig
  Ppu* ppu = nullptr;
  u16 split_line = 120;  // where the frame's scroll split falls
  u8 split_scroll = 4;
};

struct MemoCase {
  const char* name;
  MemoRig rig;
  void (*before_frame)(MemoTarget&);   // the change the guest frame then makes
  void (*before_render)(MemoTarget&);  // a change made between the frame and its render
};

// The scroll moves by split_scroll from the line after split_line and comes
// back in line 224, which no line shows: every frame starts alike.
void split_frame(MemoTarget& t, int frame) {
  GuestFrame g(*t.f);
  g.at(t.split_line, 0x0D, t.split_scroll);
  g.at(t.split_line, 0x0D, 0x00);
  g.at(224, 0x0D, 0x00);
  g.at(224, 0x0D, 0x00);
  g.end();
  t.f->vmadd((u16)(0x4000 + frame * 0x20));  // the port moves on every frame
}

struct MemoFrame {
  std::vector<u32> pixels;
  std::vector<u8> unit;
  bool operator==(const MemoFrame&) const = default;
};

MemoFrame take_memo_frame(const std::vector<u32>& pixels, const Ppu* ppu) {
  Ppu unit = *ppu;
  unit.snes = nullptr;  // each run has its own console and buffer
  unit.pixels = nullptr;
  const u8* bytes = reinterpret_cast<const u8*>(&unit);
  return {pixels, std::vector<u8>(bytes, bytes + sizeof unit)};
}

constexpr int kMemoFrames = 6;
constexpr int kMemoChangedFrame = 4;  // frames 2 and 3 are kept when nothing changes

constexpr u32 kNotDrawn = 0xDEADBEEFu;  // no drawn pixel has its top byte set

// Six frames; the case's change comes with frame 4. drawn: every render
// follows ppu_forget_picture(). kept, when given, says which frames kept
// the last picture (their first pixel is not drawn again).
std::vector<MemoFrame> run_memo_case(const MemoCase& mc, bool drawn, std::vector<bool>* kept = nullptr) {
  std::vector<MemoFrame> frames;
  MemoTarget t;
  auto change = [&](int frame, void (*hook)(MemoTarget&)) {
    if (frame == kMemoChangedFrame && hook) hook(t);
  };
  auto render = [&](std::vector<u32>& pixels, void (*draw)(void*), void* with) {
    if (drawn) ppu_forget_picture();
    const u32 first = pixels[0];
    if (kept) pixels[0] = kNotDrawn;
    draw(with);
    if (kept) {
      kept->push_back(pixels[0] == kNotDrawn);
      pixels[0] = kept->back() ? first : pixels[0];
    }
    frames.push_back(take_memo_frame(pixels, t.ppu));
  };
  if (mc.rig == MemoRig::kHdma) {
    Console console(1);
    ppu_forget_picture();  // the rig's console outlives the unit's last run
    t.c = &console;
    t.ppu = console.snes->ppu;
    for (int frame = 0; frame < kMemoFrames; frame++) {
      change(frame, mc.before_frame);
      if (frame == 0)
        run_frame_leaving_hdma_to_the_render(console.snes);
      else
        snes_run_cycles(console.snes, kMasterPerFrame);
      change(frame, mc.before_render);
      render(console.pixels, [](void* snes) { ppu_render_frame(static_cast<Snes*>(snes)); }, console.snes);
    }
    return frames;
  }
  PpuFixture f;
  t.f = &f;
  t.ppu = f.ppu;
  memo_scene(f, mc.rig == MemoRig::kInterlaced);
  // The sprite's last row in the other field too: whichever field a frame
  // shows, the unit's line state ends alike, and only the field tells the
  // two pictures apart.
  for (int x = 0; x < 8; x++) f.tile_pixel(0x0000, 3, 4, x, 7, 2);
  f.w(0x0D, 0x00);
  f.w(0x0D, 0x00);
  for (int frame = 0; frame < kMemoFrames; frame++) {
    change(frame, mc.before_frame);
    if (mc.rig == MemoRig::kUnlogged)
      f.vmadd((u16)(0x4000 + frame * 0x20));
    else
      split_frame(t, frame);
    change(frame, mc.before_render);
    render(f.pixels, [](void* fx) { static_cast<PpuFixture*>(fx)->replay_frame(); }, &f);
  }
  return frames;
}

}  // namespace

TEST(PpuPictureMemo, EachInputItComparesRedrawsWhenItAloneChanges) {
  const MemoCase cases[] = {
      {"nothing", MemoRig::kLogged, nullptr, nullptr},
      {"nothing, interlaced", MemoRig::kInterlaced, nullptr, nullptr},
      {"the log: a write a line later", MemoRig::kLogged, [](MemoTarget& t) { t.split_line = 121; }, nullptr},
      {"the log: a write's value", MemoRig::kLogged, [](MemoTarget& t) { t.split_scroll = 5; }, nullptr},
      {"a register, with no log running", MemoRig::kUnlogged, nullptr,
       [](MemoTarget& t) { t.f->w(0x2C, 0x01); }},
      {"a line drawn outside a render, the unit left as it was", MemoRig::kLogged, nullptr,
       [](MemoTarget& t) {
         t.ppu->regs.inidisp = 0x08;  // line 5 drawn dimmer
         ppu_draw_line(t.ppu, 5);
         t.ppu->regs.inidisp = 0x0F;
         ppu_draw_line(t.ppu, 224);  // as the render left the line state
       }},
      {"nothing, HDMA writing a colour", MemoRig::kHdma, nullptr, nullptr},
      {"HDMA: a colour in its table", MemoRig::kHdma,
       [](MemoTarget& t) {
         u8* colour = t.c->snes->wram + 0x1000 + 8;  // the second entry's colour word
         colour[1] ^= 0x04;
       },
       nullptr},
  };
  for (const MemoCase& mc : cases) {
    // The memo is at work: the frame before the change keeps the picture,
    // but where the field alternates.
    std::vector<bool> kept;
    run_memo_case(mc, false, &kept);
    EXPECT_EQ(kept[kMemoChangedFrame - 1], mc.rig != MemoRig::kInterlaced) << mc.name;
    const std::vector<MemoFrame> drawn = run_memo_case(mc, true);
    const std::vector<MemoFrame> memo = run_memo_case(mc, false);
    for (int frame = 0; frame < kMemoFrames; frame++) {
      EXPECT_EQ(memo[frame].pixels, drawn[frame].pixels) << mc.name << ": the picture of frame " << frame;
      EXPECT_EQ(memo[frame].unit, drawn[frame].unit) << mc.name << ": the unit after frame " << frame;
    }
  }
}

// The layer mask is read from VANTOR_LAYER_MASK when a process first begins
// drawing; a render made before that drew with every layer. The runs below
// start a fresh process each: the unit renders three alike frames into its
// buffer, then drawing begins there with the same buffer (the unit is as it
// was) and the mask hides BG1. The next render must draw without BG1, as a
// run that draws every frame does.
namespace {

// BG1 in mode 1, every tile colour 1 over a colour-0 backdrop; no register
// log runs, so every render draws the live registers.
std::string layer_mask_run(bool drawn) {
  Snes snes{};
  Ppu* ppu = ppu_new(&snes);
  snes.ppu = ppu;
  std::vector<u32> pixels(256 * 224, 0);
  ppu->pixels = pixels.data();  // where drawing will begin, so beginning changes no byte of the unit
  ppu->pitch = 256 * 4;
  for (int i = 0; i < 128; i++) ppu->mem.oam[i * 2] = 0xF000;
  ppu_write(ppu, 0x00, 0x0F);
  ppu_write(ppu, 0x05, 0x01);
  ppu_write(ppu, 0x0B, 0x01);  // BG1 characters at word $1000
  ppu_write(ppu, 0x2C, 0x01);
  for (u32 row = 0; row < 8; row++) ppu->mem.vram[0x1000 + 16 + row] = 0x00FF;  // tile 1, plane 0
  for (u32 i = 0; i < 1024; i++) ppu->mem.vram[i] = 1;
  ppu->mem.cgram[0] = 0x7C00;
  ppu->mem.cgram[1] = 0x001F;
  for (int frame = 0; frame < 4; frame++) {
    if (frame == 3) ppu_begin_drawing(ppu, pixels.data(), 256 * 4, 0);
    if (drawn) ppu_forget_picture();
    ppu_render_frame(&snes);
  }
  Ppu unit = *ppu;
  unit.snes = nullptr;
  unit.pixels = nullptr;
  u64 hash = 1469598103934665603ull;  // FNV-1a over the picture and the unit
  auto mix = [&](const void* p, size_t n) {
    for (size_t i = 0; i < n; i++) hash = (hash ^ static_cast<const u8*>(p)[i]) * 1099511628211ull;
  };
  mix(pixels.data(), pixels.size() * sizeof(u32));
  mix(&unit, sizeof unit);
  char line[96];
  snprintf(line, sizeof line, "mask %02x bg1 %s digest %016llx\n", ppu_layer_mask(),
           pixels[10 * 256 + 3] == xrgb(0x001F) ? "shown" : "hidden", (unsigned long long)hash);
  free(ppu);
  ppu_log_reset();
  return line;
}

}  // namespace

TEST(PpuPictureMemoFreshProcess, KeepsWhatItMay) { printf("%s", layer_mask_run(false).c_str()); }
TEST(PpuPictureMemoFreshProcess, DrawsEveryFrame) { printf("%s", layer_mask_run(true).c_str()); }

TEST(PpuPictureMemo, ALayerMaskTakenAfterTheFirstRendersIsDrawn) {
  static char self[4096];
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  TempDir dir;
  auto fresh = [&](const char* test) {
    ChildRun run = run_in_child(dir.path(), [&] {
      setenv("VANTOR_LAYER_MASK", "0x0E", 1);  // BG1 hidden
      std::string filter = std::string("--gtest_filter=PpuPictureMemoFreshProcess.") + test;
      char* argv[] = {self, filter.data(), nullptr};
      execv(self, argv);
      return 127;
    });
    EXPECT_EQ(run.exit_code(), 0) << run.out;
    const size_t at = run.out.find("mask ");
    return at == std::string::npos ? run.out : run.out.substr(at, run.out.find('\n', at) - at);
  };
  const std::string drawn = fresh("DrawsEveryFrame");
  EXPECT_EQ(drawn.substr(0, 19), "mask 0e bg1 hidden ") << drawn;
  EXPECT_EQ(fresh("KeepsWhatItMay"), drawn);
}
