// The I/O bridge between the guest bus and the I/O space.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "console/apu.h"
#include "console/apu_sched.h"
#include "console/cart.h"
#include "console/cpu_io.h"
#include "console/dma.h"
#include "console/io_bridge.h"
#include "console/ppu.h"
#include "console/snes.h"
#include "console/spc.h"
#include "console_fixture.h"
#include "coproc/sdd1.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

std::vector<std::pair<u16, u8>> g_port_writes;
int consume_port_write(u16 address, u8 value) {
  g_port_writes.push_back({address, value});
  return 1;
}

struct Bridge : ConsoleFixture {
  void TearDown() override {
    io_clear_apu_port_write_hooks();
    ConsoleFixture::TearDown();
  }
};

TEST_F(Bridge, ApuPortWordWriteGoesHighPortFirst) {
  g_port_writes.clear();
  ASSERT_TRUE(io_add_apu_port_write_hook(consume_port_write));
  io_write_word(0x2140, 0xBBAA);
  io_write_word(0x2142, 0xDDCC);
  EXPECT_EQ(g_port_writes, (std::vector<std::pair<u16, u8>>{
                               {0x2141, 0xBB}, {0x2140, 0xAA}, {0x2143, 0xDD}, {0x2142, 0xCC}}));
  EXPECT_EQ(snes->apu->cpu_to_spc[0], 0);  // consumed
}

TEST_F(Bridge, UnconsumedPortWriteReachesTheSoundUnit) {
  io_write_byte(0x2141, 0x5E);
  io_write_byte(0x217E, 0x3C);  // mirrors port 2
  EXPECT_EQ(snes->apu->cpu_to_spc[1], 0x5E);
  EXPECT_EQ(snes->apu->cpu_to_spc[2], 0x3C);
}

// A mod's filter that takes the writes to port 1.
int take_port_1(u16 address, u8) { return address == 0x2141; }

TEST_F(Bridge, ModFilterDropsItsWriteBeforeTheHooksAndTheSoundUnit) {
  g_port_writes.clear();
  g_console_hooks.apu_write_filter = take_port_1;
  io_write_byte(0x2141, 0x5E);
  io_write_byte(0x2140, 0x21);
  EXPECT_EQ(snes->apu->cpu_to_spc[1], 0);
  EXPECT_EQ(snes->apu->cpu_to_spc[0], 0x21);
  // The filter comes first: a write it takes never reaches the port hooks.
  ASSERT_TRUE(io_add_apu_port_write_hook(consume_port_write));
  io_write_byte(0x2141, 0x6F);
  io_write_byte(0x2142, 0x32);
  EXPECT_EQ(g_port_writes, (std::vector<std::pair<u16, u8>>{{0x2142, 0x32}}));
}

// In guest-clock mode a port write is queued, stamped with the APU time the
// guest clock stands at, and reaches the sound CPU only when the APU gets
// there: two writes 50 lines apart arrive that many APU cycles apart.
TEST_F(Bridge, GuestClockPortWritesWaitInTheQueueForTheirTime) {
  g_apu_sched = ApuSchedule{};
  g_apu_sched.guest_sync_active = 1;
  const u32 frames = g_frame_counter;
  g_frame_counter = 0;
  Apu* apu = snes->apu;
  g_console_guest_clock = 10 * kDotsPerLine;
  const u64 first_target = apu_target_cycle();
  io_write_byte(0x2142, 0x77);
  g_console_guest_clock = 60 * kDotsPerLine;
  const u64 gap = apu_target_cycle() - first_target;
  ASSERT_GT(gap, 0u);
  io_write_byte(0x2142, 0x88);
  EXPECT_EQ(apu->cpu_to_spc[2], 0);
  ASSERT_EQ(apu->queue_write - apu->queue_read, 2u);
  const ApuPortWrite first = apu->queue[apu->queue_read & (kApuQueueSize - 1)];
  const ApuPortWrite second = apu->queue[(apu->queue_read + 1) & (kApuQueueSize - 1)];
  EXPECT_EQ(second.stamp - first.stamp, gap);
  EXPECT_EQ(first.port, 2);
  EXPECT_EQ(first.value, 0x77);
  apu_run_cycles(apu, first.stamp + 1 - apu->apu_cycles);
  EXPECT_EQ(apu->cpu_to_spc[2], 0x77);
  apu_run_cycles(apu, second.stamp - apu->apu_cycles);
  EXPECT_EQ(apu->cpu_to_spc[2], 0x77);
  apu_run_cycles(apu, 1);
  EXPECT_EQ(apu->cpu_to_spc[2], 0x88);
  g_apu_sched = ApuSchedule{};
  g_frame_counter = frames;
}

TEST_F(Bridge, WordReadsOfThePorts) {
  snes->apu->spc_to_cpu[0] = 0x01;
  snes->apu->spc_to_cpu[1] = 0x02;
  snes->apu->spc_to_cpu[3] = 0x12;
  EXPECT_EQ(io_read_word(0x2140), 0x0201);
  EXPECT_EQ(g_console_open_bus, 0x02);
  // $217F pairs port 3 with WMDATA, not with port 0.
  snes->wram_port = 0x300;
  wram[0x300] = 0x34;
  EXPECT_EQ(io_read_word(0x217F), 0x3412);
  EXPECT_EQ(snes->wram_port, 0x301u);
  EXPECT_EQ(g_console_open_bus, 0x34);
}

// Port-read hooks, offered in the order they were added: the first passes
// every byte on but ends the chain at port 1; the second replaces port 0's
// byte; the third sees what the second left. A word read offers each of its
// bytes. Hooks stay for the process, so the reads run in a child, which
// prints what each hook was offered and what the reads gave.
std::string g_offered;
void note_offer(char hook, u16 address, u8 value) {
  char text[24];
  snprintf(text, sizeof text, "%c%04X=%02X ", hook, address, value);
  g_offered += text;
}
int hook_ends_at_port_1(u16 address, u8* value) {
  note_offer('a', address, *value);
  return (address & 3) == 1;
}
int hook_replaces_port_0(u16 address, u8* value) {
  note_offer('b', address, *value);
  if ((address & 3) == 0) *value = 0x5A;
  return 0;
}
int hook_adds_one(u16 address, u8* value) {
  note_offer('c', address, *value);
  ++*value;
  return 0;
}

TEST_F(Bridge, PortReadHooksReplaceBytesInTurnAndTheFirstToAnswerEndsTheChain) {
  TempDir dir;
  const ChildRun run = run_in_child(dir.path(), [&] {
    for (ApuPortReadHook hook : {hook_ends_at_port_1, hook_replaces_port_0, hook_adds_one})
      if (!apu_add_port_read_hook(hook)) return 2;
    for (int i = 3; i < kApuPortReadHookMax; i++)
      if (!apu_add_port_read_hook(hook_adds_one)) return 3;
    if (apu_add_port_read_hook(hook_adds_one) || apu_add_port_read_hook(nullptr)) return 4;  // full
    // The sound CPU stopped, so that its boot ROM writes no port meanwhile.
    snes->apu->spc->stopped = 1;
    for (int port = 0; port < 4; port++) snes->apu->spc_to_cpu[port] = static_cast<u8>(0x10 * (port + 1));
    std::string out;
    char text[40];
    for (u16 address : {0x2140, 0x2141, 0x2146}) {  // $2146 mirrors port 2
      g_offered.clear();
      const u8 value = io_read_byte(address, 0);
      snprintf(text, sizeof text, "byte %04X -> %02X: ", address, value);
      out += text + g_offered + "\n";
    }
    g_offered.clear();
    const u16 word = io_read_word(0x2140);
    snprintf(text, sizeof text, "word 2140 -> %04X: ", word);
    out += text + g_offered + "\n";
    fputs(out.c_str(), stdout);
    return 0;
  });
  ASSERT_TRUE(run.exited()) << run.out;
  EXPECT_EQ(run.exit_code(), 0) << run.out;
  // Hooks 4-8 each add one as well.
  EXPECT_EQ(run.out,
            "byte 2140 -> 60: a2140=10 b2140=10 c2140=5A c2140=5B c2140=5C c2140=5D c2140=5E c2140=5F \n"
            "byte 2141 -> 20: a2141=20 \n"
            "byte 2146 -> 36: a2146=30 b2146=30 c2146=30 c2146=31 c2146=32 c2146=33 c2146=34 c2146=35 \n"
            "word 2140 -> 2060: a2140=10 b2140=10 c2140=5A c2140=5B c2140=5C c2140=5D c2140=5E c2140=5F "
            "a2141=20 \n");
}

TEST_F(Bridge, VramWordStoreFollowsVmain) {
  struct Case {
    const char* name;
    u8 vmain;
    u16 vmadd;
    u16 low_at, high_at;  // words that receive the low and the high byte
    u16 vmadd_after;
  } cases[] = {
      {"step after high, no remap: one word", 0x80, 0x0100, 0x0100, 0x0100, 0x0101},
      {"step after low: the high byte lands one word on", 0x00, 0x0200, 0x0200, 0x0201, 0x0201},
      {"remap mode 1", 0x84, 0x0001, 0x0008, 0x0008, 0x0002},
      {"step 32 after high", 0x81, 0x0300, 0x0300, 0x0300, 0x0320},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memset(snes->ppu->mem.vram, 0, sizeof snes->ppu->mem.vram);
    io_write_byte(0x2115, c.vmain);
    io_write_byte(0x2116, (u8)c.vmadd);
    io_write_byte(0x2117, (u8)(c.vmadd >> 8));
    io_write_word(0x2118, 0xBEEF);
    EXPECT_EQ(snes->ppu->mem.vram[c.low_at] & 0xFF, 0xEF);
    EXPECT_EQ(snes->ppu->mem.vram[c.high_at] >> 8, 0xBE);
    EXPECT_EQ(snes->ppu->vram_addr, c.vmadd_after);
  }
}

TEST_F(Bridge, UnmappedAddressesUseTheOpenBus) {
  EXPECT_EQ(io_read_byte(0x2184, 0x5A), 0x5A);
  EXPECT_EQ(io_read_byte(0x5000, 0x6B), 0x6B);
  EXPECT_EQ(io_read_byte(0x2003, 0x7C), 0x7C);  // no MSU-1
  g_console_open_bus = 0x3D;
  EXPECT_EQ(io_read_word(0x2184), 0x3D3D);
  const u32 port = snes->wram_port;
  io_write_byte(0x2184, 0x99);
  EXPECT_EQ(snes->wram_port, port);
  EXPECT_EQ(wram[port], 0);
}

TEST_F(Bridge, RegistersReachTheConsole) {
  io_write_byte(0x4016, 1);
  EXPECT_EQ(snes->strobe, 1);
  io_write_byte(0x420D, 0x03);
  EXPECT_EQ(io_fastrom_bit(), 1);
  io_write_byte(0x420C, 0x81);
  EXPECT_EQ(snes_last_hdmaen(), 0x81);
  io_write_byte(0x2181, 0x20);
  io_write_byte(0x2180, 0x44);
  EXPECT_EQ(wram[0x20], 0x44);
  io_write_byte(0x4302, 0x77);
  EXPECT_EQ(io_read_byte(0x4302, 0), 0x77);
}

TEST_F(Bridge, CounterLatchSeesTheGuestClock) {
  g_console_guest_clock = 50 * kDotsPerLine + 400;
  io_read_byte(0x2137, 0);
  EXPECT_EQ(snes->master, g_console_guest_clock);
  EXPECT_EQ(io_read_byte(0x213C, 0), 100);
  EXPECT_EQ(io_read_byte(0x213C, 0), 0);
  EXPECT_EQ(io_read_byte(0x213D, 0), 50);
  // Writes catch the console up too.
  g_console_guest_clock += 1000;
  io_write_byte(0x2105, 1);
  EXPECT_EQ(snes->master, g_console_guest_clock);
}

void guest_in_main_loop(ConsoleGuestContext* out) {
  *out = ConsoleGuestContext{0x81, 0x7E, 0x1FF0, "main_loop", 0x808123};
}

TEST_F(Bridge, RomPointerFallsBackToTheImageAndWarnsOnce) {
  g_console_hooks.guest_context = guest_in_main_loop;
  std::vector<u8> rom(0x8000);
  for (size_t i = 0; i < rom.size(); i++) rom[i] = (u8)i;
  ASSERT_TRUE(cart_load(snes->cart, kCartLoRom, rom.data(), (u32)rom.size(), 0));
  EXPECT_EQ(rom_pointer_or_offrails(0x808123), snes->cart->rom + 0x123);
  setenv("VANTOR_OFFRAILS_STDERR", "1", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(rom_pointer_or_offrails(0x7E8000), snes->cart->rom);
  EXPECT_EQ(rom_pointer_or_offrails(0x001000), snes->cart->rom);
  std::string err = testing::internal::GetCapturedStderr();
  unsetenv("VANTOR_OFFRAILS_STDERR");
  EXPECT_EQ(err, "[off-rails-romptr] addr=$7E8000 PB=$81 DB=$7E S=$1FF0 func=main_loop interp=$808123\n");
}

}  // namespace

namespace {

TEST_F(Bridge, DmaRegisterWritesReachTheDecompressorMirror) {
  std::vector<u8> rom(0x100000);
  ASSERT_TRUE(cart_load(snes->cart, kCartSdd1, rom.data(), (u32)rom.size(), 0));
  ASSERT_NE(snes->cart->sdd1, nullptr);
  io_write_byte(0x4322, 0x34);
  io_write_byte(0x4323, 0x12);
  io_write_byte(0x4324, 0xC5);
  io_write_byte(0x4325, 0x00);
  io_write_byte(0x4326, 0x08);
  EXPECT_EQ(snes->cart->sdd1->cpu[2].address, 0xC51234u);
  EXPECT_EQ(snes->cart->sdd1->cpu[2].size, 0x0800);
  EXPECT_EQ(snes->dma->channels[2].a_bank, 0xC5);
}

}  // namespace
