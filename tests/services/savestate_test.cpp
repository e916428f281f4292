#include "services/savestate.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "console/apu.h"
#include "console/cart.h"
#include "console/cpu_io.h"
#include "console/dma.h"
#include "console/dsp.h"
#include "console/io_bridge.h"
#include "console/ppu.h"
#include "console/rom_loader.h"
#include "console/snes.h"
#include "base/state_io.h"
#include "coproc/dsp1.h"
#include "runtime/frame_driver.h"
#include "runtime/frame_runner.h"
#include "runtime/runtime.h"
#include "services/rsguard.h"
#include "services/slot.h"
#include "support/child_process.h"
#include "support/file_helpers.h"
#include "support/publish_check.h"
#include "support/rom_builder.h"
#include "support/temp_dir.h"
#include "support/unreachable_slots.h"
#include "support/work_dir.h"

namespace {

using Bytes = std::vector<u8>;

// Block places in an image of the fixture's console (a LoROM with 2 KiB of
// battery RAM and no coprocessor).
constexpr u64 kDspClockAt = 8 + 24 + 65576 + 33664 + 15;  // 99287
constexpr u64 kDmaAt = kDspClockAt + 72;                   // 99359
constexpr u64 kPpuAt = kDmaAt + 222;                       // 99581
constexpr u64 kCartAt = kPpuAt + 8 + 64 + 66592;           // 166245
constexpr u64 kTimingAt = kCartAt + 2048;                  // 168293
constexpr u64 kWramAt = kTimingAt + 96;                    // 168389
constexpr u64 kPortsAt = kWramAt + 131072 + 4 + 7;         // 299472
constexpr u64 kNmiFlagAt = kPortsAt + 58;                  // 299530
constexpr u64 kPpuPortsAt = kNmiFlagAt + 1;                // 299531
constexpr u64 kBusTimingAt = kPpuPortsAt + kPpuPortBlockSize;  // 299570
constexpr u64 kImageSize = kBusTimingAt + kSnesBusTimingBlockSize;  // 299573

struct Hooks {
  const char* identity;
  u32 validate_calls;
  bool validate_result;
  u32 after_load_version;
  u32 extra_word;  // written and read by the title's extra block when set
  bool use_extra;
  bool read_too_much;  // the title's reader asks for more than was written
} g_hooks;

const char* identity_hook() { return g_hooks.identity; }
bool validate_hook(const u8*, u64) {
  ++g_hooks.validate_calls;
  return g_hooks.validate_result;
}
void after_load_hook(u32 version) { g_hooks.after_load_version = version; }
void write_extra(StateHandler* sh) {
  if (g_hooks.use_extra) state_field(sh, &g_hooks.extra_word);
}
void read_extra(StateHandler* sh, u32) {
  state_field(sh, &g_hooks.extra_word);
  u64 more = 0;
  if (g_hooks.read_too_much) state_field(sh, &more);
}

GameInfo g_info = [] {
  GameInfo info = {};
  info.game_id = "duskmere";
  info.run_frame = game_run_frame;
  info.reset_notify = game_reset_notify;
  info.save_prefix = "save";
  info.write_extra_state = write_extra;
  info.read_extra_state = read_extra;
  info.after_load = after_load_hook;
  info.integrity_identity = identity_hook;
  info.validate_state = validate_hook;
  return info;
}();

// A LoROM with 2 KiB of battery RAM whose program idles; the fixture moves
// the units itself between frames so that every block of an image holds
// something that changes between saves.
std::vector<u8> fixture_rom() {
  RomSpec spec;
  spec.cart_type = 0x02;  // ROM, RAM and battery
  spec.ram_size = 1;
  return build_rom(spec);
}

class SaveState : public ::testing::Test {
 protected:
  // The fixture's own console, whatever an earlier test left loaded: the
  // block places above and the battery RAM are this cartridge's.
  static void SetUpTestSuite() {
    static std::vector<u8> rom = fixture_rom();
    runtime_set_game_info(&g_info);
    ASSERT_NE(runtime_init(rom.data(), i32(rom.size())), nullptr);
  }
  void SetUp() override {
    g_hooks = {};
    g_hooks.validate_result = true;
    g_info.min_state_version = 0;
    run_frames(3);
  }
  void TearDown() override { savestate_set_runahead_mode(false); }

  // Runs frames of the guest and moves every unit besides: picture-register
  // and colour writes, a sound port, work and battery RAM.
  static void run_frames(int n) {
    static u32 step = 0;
    for (int i = 0; i < n; ++i, ++step) {
      runtime_run_frame(step * 0x111 & 0xFFF);
      g_wram[step * 37 % kWramSize] ^= u8(step + 1);
      g_snes->cart->sram[step % g_snes->cart->sram_size] += 3;
      ppu_write(g_snes->ppu, 0x21, u8(step));
      ppu_write(g_snes->ppu, 0x22, u8(step * 5));
      ppu_write(g_snes->ppu, 0x22, u8(step * 7));
      ppu_write(g_snes->ppu, 0x0D, u8(step));
      apu_write_port_now(g_snes->apu, 0, u8(step));
    }
  }
  static Bytes save() {
    u64 size = savestate_save_memory(nullptr, 0);
    Bytes image(size);
    EXPECT_EQ(savestate_save_memory(image.data(), size), size);
    return image;
  }
  static bool load(const Bytes& image) { return savestate_load_memory(image.data(), image.size()); }
};

// Everything a refused load must leave alone: the serialised state and the
// raw records of every unit, the clocks and the counters.
struct ConsoleSnapshot {
  Bytes image;
  Bytes snes, regs, dma, ppu, apu, ring;
  u64 loads;
  u32 version;

  static Bytes raw(const void* p, size_t n) {
    const u8* b = static_cast<const u8*>(p);
    return Bytes(b, b + n);
  }
  static ConsoleSnapshot take() {
    ConsoleSnapshot s;
    u64 size = savestate_save_memory(nullptr, 0);
    s.image.resize(size);
    savestate_save_memory(s.image.data(), size);
    s.snes = raw(g_snes, sizeof *g_snes);
    s.regs = raw(g_snes->cpu_regs, sizeof *g_snes->cpu_regs);
    s.dma = raw(g_snes->dma, sizeof *g_snes->dma);
    s.ppu = raw(g_snes->ppu, sizeof *g_snes->ppu);
    s.apu = raw(g_snes->apu, sizeof *g_snes->apu);
    s.ring.resize(kDspRingBlockSize);
    dsp_save_ring(g_snes->apu->dsp, s.ring.data());
    s.loads = runtime_state_load_count();
    s.version = snes_state_version();
    return s;
  }
  bool operator==(const ConsoleSnapshot&) const = default;
  // Names what differs, for the failure message.
  std::string diff(const ConsoleSnapshot& o) const {
    std::string out;
    auto field = [&](const char* name, const Bytes& a, const Bytes& b) {
      if (a == b) return;
      size_t at = 0;
      while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
      out += std::string(name) + " at " + std::to_string(at) + "; ";
    };
    field("image", image, o.image);
    field("snes", snes, o.snes);
    field("regs", regs, o.regs);
    field("dma", dma, o.dma);
    field("ppu", ppu, o.ppu);
    field("apu", apu, o.apu);
    field("ring", ring, o.ring);
    if (loads != o.loads) out += "load count; ";
    if (version != o.version) out += "state version; ";
    return out;
  }
};

TEST_F(SaveState, RoundTripIsByteExact) {
  Bytes a = save();
  ASSERT_EQ(a.size(), kImageSize);
  EXPECT_EQ(memcmp(a.data(), "SLTR\x0D\0\0\0", 8), 0);
  EXPECT_EQ(memcmp(a.data() + kPpuAt, "PPU0\x60\x04\x01\x00", 8), 0);
  run_frames(5);
  ASSERT_NE(save(), a);  // the console moved on
  u64 loads = runtime_state_load_count();
  ASSERT_TRUE(load(a));
  EXPECT_EQ(runtime_state_load_count(), loads + 1);
  EXPECT_EQ(g_hooks.after_load_version, 13u);
  EXPECT_EQ(g_snes->master, g_cpu.master_cycles);
  EXPECT_EQ(save(), a);
}

TEST_F(SaveState, MeasureMatchesWrite) {
  EXPECT_EQ(savestate_save_memory(nullptr, 0), kImageSize);
  Bytes exact(kImageSize);
  EXPECT_EQ(savestate_save_memory(exact.data(), kImageSize - 1), 0u);
  EXPECT_EQ(savestate_save_memory(exact.data(), kImageSize), kImageSize);

  g_hooks.use_extra = true;
  g_hooks.extra_word = 0xA1B2C3D4;
  EXPECT_EQ(savestate_save_memory(nullptr, 0), kImageSize + 4);
  Bytes with_extra = save();
  EXPECT_EQ(memcmp(with_extra.data() + kImageSize, "\xD4\xC3\xB2\xA1", 4), 0);
  g_hooks.extra_word = 0;
  ASSERT_TRUE(load(with_extra));
  EXPECT_EQ(g_hooks.extra_word, 0xA1B2C3D4u);
  // The dry run walks the title's block too: a block that reads more than
  // it holds is refused before the console changes.
  g_hooks.read_too_much = true;
  u64 loads = runtime_state_load_count();
  g_hooks.after_load_version = 0;
  run_frames(1);
  const Bytes before = save();
  EXPECT_FALSE(load(with_extra));
  EXPECT_EQ(runtime_state_load_count(), loads);
  EXPECT_EQ(g_hooks.after_load_version, 0u);
  EXPECT_TRUE(save() == before) << "the console changed";
  g_hooks.read_too_much = false;

  g_hooks.use_extra = false;
  g_hooks.identity = "abc";
  EXPECT_EQ(savestate_save_memory(nullptr, 0), kImageSize + 52);
  Bytes contained = save();
  ASSERT_EQ(contained.size(), kImageSize + 52);
  EXPECT_EQ(memcmp(contained.data(), "RSGUARD\x01", 8), 0);
  EXPECT_EQ(memcmp(contained.data() + 48, "SLTR", 4), 0);
  Bytes small(20);
  EXPECT_EQ(savestate_save_memory(small.data(), small.size()), 0u);
}

TEST_F(SaveState, ContainerGuardsTheImage) {
  g_hooks.identity = "abc";
  Bytes c = save();
  ASSERT_TRUE(load(c));
  for (u64 at : {u64(3), u64(20), u64(48 + kWramAt), u64(c.size() - 1)}) {
    Bytes damaged = c;
    damaged[at] ^= 0x40;
    EXPECT_FALSE(load(damaged)) << "byte " << at;
  }
  g_hooks.identity = "abd";
  EXPECT_FALSE(load(c));
  g_hooks.identity = nullptr;
  EXPECT_FALSE(load(c));
  Bytes bare = save();
  g_hooks.identity = "abc";
  EXPECT_FALSE(load(bare));
  std::string id32(32, 'i');
  g_hooks.identity = id32.c_str();
  EXPECT_EQ(savestate_save_memory(nullptr, 0), 0u);
  EXPECT_FALSE(load(c));
}

// Every refusal leaves the live console exactly as it was.
TEST_F(SaveState, RefusalsChangeNothing) {
  Bytes good = save();
  run_frames(2);
  auto with = [&](auto change) {
    Bytes b = good;
    change(b);
    return b;
  };
  auto version = [&](u8 v) { return with([v](Bytes& b) { b[4] = v; }); };
  auto cut = [&](u64 n) { return Bytes(good.begin(), good.begin() + n); };
  struct Case {
    const char* what;
    Bytes image;
    u32 min_version;
    bool validate;
  } cases[] = {
      {"DSP-1 magic on a plain cartridge", with([](Bytes& b) { b[2] = 'P', b[3] = '1'; }), 0, true},
      {"wrong magic", with([](Bytes& b) { b[0] = 'X'; }), 0, true},
      {"version 5", version(5), 0, true},
      {"version 14", version(14), 0, true},
      {"version above u8", with([](Bytes& b) { b[5] = 1; }), 0, true},
      {"below the title's minimum", good, 14, true},
      {"title's check refuses", good, 0, false},
      {"header only", cut(8), 0, true},
      {"seven bytes", cut(7), 0, true},
      {"inside the sound unit", cut(5000), 0, true},
      {"inside the DMA block", cut(kDmaAt + 100), 0, true},
      {"inside the picture unit", cut(kPpuAt + 1000), 0, true},
      {"inside the battery RAM", cut(kCartAt + 10), 0, true},
      {"inside the work RAM", cut(kWramAt + 70000), 0, true},
      {"last byte missing", cut(good.size() - 1), 0, true},
      {"picture unit header damaged", with([](Bytes& b) { b[kPpuAt + 2] = 'V'; }), 0, true},
      {"picture unit size damaged", with([](Bytes& b) { b[kPpuAt + 5] = 0x05; }), 0, true},
  };
  for (const Case& c : cases) {
    g_info.min_state_version = c.min_version;
    g_hooks.validate_result = c.validate;
    ConsoleSnapshot before = ConsoleSnapshot::take();
    EXPECT_FALSE(load(c.image)) << c.what;
    EXPECT_EQ(ConsoleSnapshot::take().diff(before), "") << c.what;
  }
  g_info.min_state_version = 10;
  g_hooks.validate_result = true;
  EXPECT_TRUE(load(good));
  EXPECT_FALSE(savestate_load_memory(nullptr, 0));
  Bytes huge(kStateMaxImage + 1);
  memcpy(huge.data(), good.data(), good.size());
  EXPECT_FALSE(load(huge));
}

TEST_F(SaveState, OlderVersionsLoad) {
  Bytes current = save();
  // Version 7: no S-DSP clock block, the 216-byte DMA block, the 40-byte
  // timing block, no controller-port block and no NMI flag byte.
  Bytes v7(current.begin(), current.begin() + kDspClockAt);
  v7[4] = 7;
  const u8* dma = current.data() + kDmaAt;
  v7.insert(v7.end(), dma, dma + 208);
  v7.insert(v7.end(), dma + 210, dma + 215);  // wait and busy
  v7.insert(v7.end(), 3, 0);
  v7.insert(v7.end(), current.begin() + kPpuAt, current.begin() + kTimingAt);
  const u8* t = current.data() + kTimingAt;
  u8 old_timing[40] = {};
  memcpy(old_timing, t, 26);
  old_timing[26] = t[80];
  old_timing[27] = t[82];
  memcpy(old_timing + 28, t + 84, 2);
  memcpy(old_timing + 32, t + 88, 6);
  v7.insert(v7.end(), old_timing, old_timing + 40);
  v7.insert(v7.end(), current.begin() + kWramAt, current.begin() + kPortsAt);

  run_frames(2);
  ASSERT_TRUE(load(v7));
  EXPECT_EQ(g_hooks.after_load_version, 7u);
  Bytes again = save();
  EXPECT_TRUE(std::equal(current.begin(), current.begin() + kDspClockAt, again.begin()));
  EXPECT_TRUE(std::equal(current.begin() + kDmaAt, current.begin() + kTimingAt, again.begin() + kDmaAt));
  EXPECT_TRUE(std::equal(current.begin() + kTimingAt, current.begin() + kTimingAt + 26, again.begin() + kTimingAt));
  EXPECT_TRUE(std::equal(current.begin() + kWramAt, current.begin() + kPortsAt, again.begin() + kWramAt));
  EXPECT_EQ(again[kNmiFlagAt], 0);  // no NMI flag before version 10

  Bytes damaged = v7;
  damaged[kDspClockAt + 216] = 'Q';  // the picture unit's header after the old block
  ConsoleSnapshot before = ConsoleSnapshot::take();
  EXPECT_FALSE(load(damaged));
  EXPECT_EQ(ConsoleSnapshot::take().diff(before), "");
}

// What a game set up in the ports for its next frame (the VRAM address and
// step of its next transfer, half of a colour, a scroll latch) comes back
// with the image; an image from before the ports travelled leaves the
// running console's and loads the rest as before.
TEST_F(SaveState, PortsAndLatchesTravelWithTheImage) {
  Ppu* ppu = g_snes->ppu;
  auto set_ports = [&](u8 vmain, u16 vmadd, u8 cgadd, u8 half, u8 scroll) {
    ppu_write(ppu, 0x15, vmain);
    ppu_write(ppu, 0x16, u8(vmadd));
    ppu_write(ppu, 0x17, u8(vmadd >> 8));
    ppu_write(ppu, 0x21, cgadd);
    ppu_write(ppu, 0x22, half);
    ppu_write(ppu, 0x0D, scroll);
  };
  auto ports = [&] {
    return std::vector<u32>{ppu->vram_addr,  ppu->vram_step,    ppu->vram_incr_high, ppu->vram_remap,
                            ppu->cgram_addr, ppu->cgram_second, ppu->cgram_latch,    ppu->scroll_latch};
  };
  set_ports(0x81, 0x1400, 0x40, 0x1F, 0x77);
  const std::vector<u32> saved = ports();
  const Bytes image = save();
  ASSERT_EQ(image.size(), kImageSize);
  ppu_write(ppu, 0x22, 0x03);  // completes the colour: the latch toggles back
  set_ports(0x0C, 0x0000, 0x00, 0x55, 0x11);
  ppu_write(ppu, 0x22, 0x66);
  const std::vector<u32> other = ports();
  ASSERT_NE(other, saved);
  ASSERT_TRUE(load(image));
  EXPECT_EQ(ports(), saved);

  Bytes v11(image.begin(), image.begin() + kPpuPortsAt);
  v11[4] = 11;
  set_ports(0x0C, 0x0000, 0x00, 0x55, 0x11);
  ppu_write(ppu, 0x22, 0x66);
  ASSERT_TRUE(load(v11));
  EXPECT_EQ(g_hooks.after_load_version, 11u);
  EXPECT_EQ(ports(), other);
  const Bytes again = save();
  EXPECT_TRUE(std::equal(image.begin() + 8, image.begin() + kPpuPortsAt, again.begin() + 8));
}

// A state taken in the middle of a frame, just after the game enabled an
// HDMA channel whose table is still to be set up on the next line, in a
// FastROM game: a console that starts afresh and loads it reads ROM at the
// fast speed and sets the table up on that line, as the unbroken run does.
// An image from before these bytes travelled gives them as a reset does.
TEST_F(SaveState, RomSpeedAndOwedHdmaSetUpTravelWithTheImage) {
  const Bytes at_frame_end = save();
  const u8 table[] = {0x02, 0x11, 0x01, 0x22, 0x00};  // 2 lines of $11, 1 of $22, end
  memcpy(g_wram + 0x0100, table, sizeof table);
  for (const auto& [reg, value] : {std::pair<u32, u8>{0x4300, 0x00}, {0x4301, 0x0D}, {0x4302, 0x00},
                                   {0x4303, 0x01}, {0x4304, 0x7E}})
    snes_write(g_snes, reg, value);
  auto run_lines = [](u32 lines) { snes_catch_up(g_snes, g_snes->master + u64(lines) * kDotsPerLine); };
  run_lines(kLinesPerFrame - g_snes->line + 100);  // into the next frame's line 100
  ASSERT_EQ(g_snes->line, 100);
  snes_write(g_snes, 0x00420C, 0x01);
  io_set_fastrom_bit(1);
  ASSERT_EQ(dma_hdma_init_pending(g_snes->dma), 0x01);
  const Bytes owed = save();
  ASSERT_EQ(owed.size(), kImageSize);
  auto channel = [] {
    const DmaChannel& c = g_snes->dma->channels[0];
    const u8* b = reinterpret_cast<const u8*>(&c);
    return Bytes(b, b + sizeof c);
  };
  run_lines(4);
  const Bytes unbroken = channel();
  ASSERT_EQ(dma_hdma_init_pending(g_snes->dma), 0);

  snes_reset(g_snes, false);  // a console that starts afresh
  ASSERT_EQ(io_fastrom_bit(), 0);
  ASSERT_TRUE(load(owed)) << savestate_load_failure();
  EXPECT_EQ(io_fastrom_bit(), 1);
  EXPECT_EQ(snes_last_hdmaen(), 0x01);
  EXPECT_EQ(dma_hdma_init_pending(g_snes->dma), 0x01);
  run_lines(4);
  EXPECT_EQ(channel(), unbroken);

  Bytes v12(owed.begin(), owed.begin() + kBusTimingAt);
  v12[4] = 12;
  ASSERT_TRUE(load(v12));
  EXPECT_EQ(io_fastrom_bit(), 0);
  EXPECT_EQ(snes_last_hdmaen(), 0);
  EXPECT_EQ(dma_hdma_init_pending(g_snes->dma), 0);
  const Bytes again = save();
  EXPECT_TRUE(std::equal(owed.begin() + 8, owed.begin() + kBusTimingAt, again.begin() + 8));

  ASSERT_TRUE(load(at_frame_end));
  EXPECT_EQ(save(), at_frame_end);
}

// The magic follows the cartridge: "SLP1" while a DSP-1 is inserted.
TEST_F(SaveState, MagicFollowsTheDsp1) {
  Bytes plain = save();
  g_snes->cart->dsp1 = dsp1_new();
  Bytes with_dsp1 = save();
  EXPECT_EQ(memcmp(with_dsp1.data(), "SLP1", 4), 0);
  EXPECT_EQ(with_dsp1.size(), plain.size() + kDsp1StateSize);
  EXPECT_FALSE(load(plain));
  EXPECT_TRUE(load(with_dsp1));
  free(g_snes->cart->dsp1);
  g_snes->cart->dsp1 = nullptr;
  EXPECT_FALSE(load(with_dsp1));
  EXPECT_TRUE(load(plain));
}

TEST_F(SaveState, RunAheadLoadKeepsTheSoundRing) {
  Bytes a = save();
  run_frames(4);
  Bytes ring_before(kDspRingBlockSize), ring_after(kDspRingBlockSize);
  dsp_save_ring(g_snes->apu->dsp, ring_before.data());
  u64 loads = runtime_state_load_count();
  savestate_set_runahead_mode(true);
  ASSERT_TRUE(load(a));
  savestate_set_runahead_mode(false);
  dsp_save_ring(g_snes->apu->dsp, ring_after.data());
  EXPECT_EQ(ring_after, ring_before);
  EXPECT_EQ(runtime_state_load_count(), loads + 1);  // run-ahead puts the count back itself
}

// The picture drawn after a load must come from the loaded registers: the
// register log's frame-start snapshot from before the load would otherwise
// be replayed over them.
TEST_F(SaveState, FirstPictureAfterALoadShowsTheLoadedScene) {
  constexpr int kRow = 256 + 2 * kPpuMaxMargin;
  std::vector<u32> pixels(size_t(kRow) * 224);
  ppu_begin_drawing(g_snes->ppu, pixels.data(), kRow * i32(sizeof(u32)), 0);
  Ppu* ppu = g_snes->ppu;
  auto reg = [&](u8 r, u8 v) { ppu_write(ppu, r, v); };
  auto frame = [&] {
    runtime_run_frame(0);
    game_render_frame();
    return pixels;
  };
  // BG1 in mode 0: a tile of colour 1 beside a tile of colour 0 repeated over
  // the map, so the horizontal offset moves the stripes.
  reg(0x00, 0x80);
  reg(0x05, 0x00);
  reg(0x07, 0x00);  // map at word 0
  reg(0x0B, 0x01);  // tiles at word $1000
  reg(0x15, 0x80);
  reg(0x16, 0x00);
  reg(0x17, 0x00);
  for (int i = 0; i < 32 * 32; i++) {
    reg(0x18, u8(i & 1));
    reg(0x19, 0x00);
  }
  reg(0x16, 0x10);  // tile 1: every pixel colour 1 (bit plane 0 set)
  reg(0x17, 0x10);
  for (int i = 0; i < 16; i++) {
    reg(0x18, 0xFF);
    reg(0x19, 0x00);
  }
  reg(0x21, 0x00);
  for (u8 b : {0x00, 0x7C, 0xFF, 0x03}) reg(0x22, b);  // backdrop red, colour 1 yellow
  reg(0x2C, 0x01);  // BG1 on the main screen
  reg(0x0D, 0x00);
  reg(0x0D, 0x00);
  reg(0x00, 0x0F);  // scene A: full brightness, offset 0
  frame();
  const Bytes image = save();
  const std::vector<u32> after_save = frame();

  reg(0x0D, 0x03);  // scene B: offset 3, brightness 5
  reg(0x0D, 0x00);
  reg(0x00, 0x05);
  frame();
  const std::vector<u32> scene_b = frame();
  ASSERT_NE(scene_b, after_save);

  ASSERT_TRUE(load(image));
  EXPECT_TRUE(frame() == after_save) << "the first picture after the load shows the registers from before it";
  EXPECT_EQ(ppu->regs.inidisp, 0x0F);
  ppu_begin_drawing(g_snes->ppu, nullptr, 0, 0);
}

class SaveStateFiles : public SaveState {
 protected:
  void SetUp() override {
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    previous_ = here;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    SaveState::SetUp();
  }
  void TearDown() override {
    SaveState::TearDown();
    (void)!chdir(previous_.c_str());
  }
  TempDir dir_;
  std::string previous_;
};

TEST_F(SaveStateFiles, SlotSaveAndLoad) {
  testing::internal::CaptureStdout();
  ASSERT_TRUE(savestate_slot_do(kSlotOpSave, 3));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "*** Saving slot 04: saves/save3.sav\n");
  Bytes image = save();
  std::string file = file_text("saves/save3.sav");
  EXPECT_EQ(file, std::string(image.begin(), image.end()));
  EXPECT_FALSE(exists("saves/save3.sav.tmp"));
  EXPECT_FALSE(exists("saves/save3.sav.bak"));
  run_frames(2);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(savestate_slot_do(0, 3));
  EXPECT_FALSE(savestate_slot_do(0, kQuickSlot));  // no such file
  // Only a slot that holds a state is announced, and logged, as a load.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "*** Loading slot 04: saves/save3.sav\n*** Nothing is saved in the quick slot: it is empty\n");
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("savestate load: saves/save3.sav\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("savestate load: saves/savequick.sav"), std::string::npos) << log;
  EXPECT_EQ(save(), image);
  // Messages number the slots as the save-state browser does.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(savestate_slot_do(0, 0));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "*** Nothing is saved in slot 01: it is empty\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(save(), image);

  ASSERT_TRUE(savestate_save_file("saves/resume.sav"));
  run_frames(1);
  EXPECT_TRUE(savestate_load_file("saves/resume.sav"));
  EXPECT_EQ(save(), image);
  write_file("saves/empty.sav", "");
  EXPECT_FALSE(savestate_load_file("saves/empty.sav"));
}

TEST_F(SaveStateFiles, FailedSlotSaveKeepsThePreviousState) {
  ASSERT_TRUE(savestate_slot_do(kSlotOpSave, 4));
  std::string good = file_text("saves/save4.sav");
  NoTemporaryFiles blocked;
  run_frames(1);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(savestate_slot_do(kSlotOpSave, 4));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "*** Saving slot 05: saves/save4.sav\nFailed fopen for save: saves/save4.sav: Permission denied\n");
  EXPECT_EQ(file_text("saves/save4.sav"), good);
}

// A state file that cannot be written says which and why.
TEST_F(SaveStateFiles, FailedWritesNameTheFileAndTheReason) {
  ASSERT_EQ(mkdir("st.dir", 0777), 0);
  ASSERT_EQ(mkdir("st.dir/inside", 0777), 0);  // a folder that is not empty
  const struct {
    const char* path;
    const char* printed;
  } cases[] = {
      {"st.dir", "Save write error: st.dir: it is a folder\n"},
      {"no-such-folder/x.sav", "Failed fopen for save: no-such-folder/x.sav: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(savestate_save_file(c.path));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
  }
}

// A slot or state file that does not load says which and why, and the
// machine stays as it was.
TEST_F(SaveStateFiles, FailedLoadsNameTheFileAndTheRealReason) {
  savestate_make_dirs();
  const Bytes image = save();
  std::mt19937 rng(7);
  std::string noise(1000, 0);
  for (char& c : noise) c = char(rng());
  noise[0] = 'x';  // never the magic by chance
  const struct {
    const char* what;
    std::function<void()> make;
    const char* reason;
  } cases[] = {
      {"1,000 random bytes", [&] { write_file("saves/save0.sav", noise); }, "it is not a save state"},
      {"a FIFO", [] { ASSERT_EQ(mkfifo("saves/save0.sav", 0666), 0); }, "it is not a regular file"},
      {"a folder", [] { ASSERT_EQ(mkdir("saves/save0.sav", 0777), 0); }, "it is a folder"},
      {"an empty file", [] { write_file("saves/save0.sav", ""); }, "it is empty"},
      {"a state cut short", [&] { write_file("saves/save0.sav", std::string(image.begin(), image.begin() + 5000)); },
       "it is cut short"},
      {"another cartridge's state", [&] {
         Bytes other = image;
         memcpy(other.data(), "SLP1", 4);
         write_file("saves/save0.sav", other);
       }, "it was saved with a DSP-1 cartridge"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("saves/save0.sav");
    c.make();
    run_frames(1);
    const Bytes before = save();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(savestate_slot_do(0, 0));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string line = std::string("*** Loading slot 01 failed: saves/save0.sav: ") + c.reason;
    EXPECT_NE(out.find("*** Loading slot 01: saves/save0.sav\n" + line), std::string::npos) << out;
    EXPECT_NE(log.find(std::string("savestate load failed: saves/save0.sav: ") + c.reason), std::string::npos) << log;
    EXPECT_NE(std::string(savestate_slot_load_failure()).find(c.reason), std::string::npos);
    EXPECT_FALSE(savestate_load_file("saves/save0.sav"));
    EXPECT_NE(std::string(savestate_load_failure()).find(c.reason), std::string::npos) << savestate_load_failure();
    EXPECT_TRUE(save() == before);
  }
  std::filesystem::remove_all("saves/save0.sav");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(savestate_slot_do(0, 0));
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(savestate_slot_load_failure(), "") << "an empty slot is no failed load";
}

// A slot is empty only when nothing stands at its name in a folder that can
// be searched. A slot that cannot be reached is a failed load with its
// reason, and the state file is left where it is. The folder without search
// permission is tried as an unprivileged user, since root searches anything.
TEST_F(SaveStateFiles, UnreachableSlotIsNotCalledEmpty) {
  savestate_make_dirs();
  ASSERT_TRUE(savestate_slot_do(kSlotOpSave, 1));
  const std::string state = file_text("saves/save1.sav");
  const std::vector<UnreachableSlot> cases = unreachable_slots();
  ASSERT_EQ(chmod(".", 0755), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    TempDir streams;
    ChildRun run = run_here_unprivileged(streams.path(), [&] {
      const bool loaded = savestate_slot_do(0, 0);
      printf("failure: %s\n", savestate_slot_load_failure());
      return loaded ? 92 : 0;
    });
    c.undo();
    EXPECT_EQ(run.exit_code(), 0) << run.out;
    EXPECT_EQ(run.out.find("Nothing is saved"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(std::string("*** Loading slot 01 failed: saves/save0.sav: ") + c.reason + "\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(std::string("failure: ") + c.reason + "\n"), std::string::npos) << run.out;
    EXPECT_EQ(file_text("saves/save1.sav"), state);
  }
}

TEST_F(SaveStateFiles, SlotSaveLeavesTheOldTemporaryNameAlone) {
  savestate_make_dirs();
  testing::internal::CaptureStdout();
  expect_publish_leaves_old_temporary_alone("saves/save6.sav", [] { return savestate_slot_do(kSlotOpSave, 6); });
  testing::internal::GetCapturedStdout();
  const Bytes image = save();
  EXPECT_EQ(file_text("saves/save6.sav"), std::string(image.begin(), image.end()));
}

// A slot save killed at any moment leaves the previous or the new state whole.
TEST_F(SaveStateFiles, KilledSlotSaveNeverLosesTheFile) {
  ASSERT_TRUE(savestate_slot_do(kSlotOpSave, 5));
  Bytes first = save();
  run_frames(1);
  Bytes second = save();
  ASSERT_NE(first, second);
  ASSERT_TRUE(load(first));
  std::mt19937 rng(99);
  for (int round = 0; round < 100; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      freopen("/dev/null", "w", stdout);
      for (u32 i = 0;; ++i) {
        load(i & 1 ? first : second);
        savestate_slot_do(kSlotOpSave, 5);
      }
    }
    usleep(std::uniform_int_distribution<int>(0, 20000)(rng));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    std::string bytes;
    ASSERT_TRUE(read_file("saves/save5.sav", &bytes)) << "round " << round;
    Bytes got(bytes.begin(), bytes.end());
    ASSERT_TRUE(got == first || got == second) << "round " << round << " size " << got.size();
  }
}

}  // namespace
