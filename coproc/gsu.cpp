// coproc/gsu.cpp — the SuperFX's bus, cycle model, instruction cache, pixel
// caches, stepping and catch-up, the CPU interface and the saved block.
//
// Every access costs master cycles from a budget that the master clock
// refills, so the chip runs whole instructions ahead and pays back later.
#include "coproc/gsu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/state_io.h"

namespace {

// A catch-up that reaches this limit keeps its unspent budget, so the next call goes on from
// there.
constexpr u32 kMaxStepsPerCatchUp = 2000000;
constexpr i64 kIdleStepCycles = 6;  // what a step costs while the chip is stopped
// A mirror run or a widescreen replay that has not stopped by then never will.
constexpr u32 kReplayStepLimit = 20000000;
// 357,368 cycles, the bound a loaded budget is held to in either direction.
constexpr i64 kFrameMasterCycles = 1364 * 262;

// The run log is process-wide: the state dump lists every run of the chip.
struct RunLog {
  // A ring indexed by count & (size - 1), which needs the size to be a power of two.
  GsuRunLogEntry entries[kGsuRunLogSize];
  // Runs logged since the last clear. It is not capped at the ring size, and readers work out what
  // is still held from it.
  u32 count;
  // Compared by address alone, so gsu_free clears it: a later chip allocated at the same address
  // must not claim the old run.
  const Gsu* latest;
};
RunLog g_run_log;

// The mask acts as a modulo for power-of-two sizes. Size 0 gives mask 0, so accesses must still
// test the pointer.
u32 mask_for(u32 size) { return size ? size - 1 : 0; }

// Sets the nonzero defaults alone and relies on the caller having zeroed the saved block. Plotting
// forms offsets up to 255 << 5 | 31 = 8191, so 0xFFFF can never match one.
void set_power_on(Gsu* g) {
  g->vcr = 4;
  g->pipeline = 1;  // NOP
  g->pixel_cache[0].offset = 0xFFFF;
  g->pixel_cache[1].offset = 0xFFFF;
  g->breakpoint_address = 0xFFFFFFFFu;
  g->rebase = 1;
}

// Starts or restarts the countdown; the byte itself is read in gsu_wait when the count reaches
// zero.
void start_rom_buffer(Gsu* g) {
  g->sfr |= kSfrR;
  g->rom_buffer_countdown = gsu_access_cost(g);
}

}  // namespace

// The ROM and RAM stay the caller's: gsu_free does not release them. Returns null when the
// allocation fails.
Gsu* gsu_new(u8* rom, u32 rom_size, u8* ram, u32 ram_size) {
  Gsu* g = static_cast<Gsu*>(calloc(1, sizeof(Gsu)));
  if (!g) return nullptr;
  g->rom = rom;
  g->rom_size = rom_size;
  g->rom_mask = mask_for(rom_size);
  g->ram = ram;
  g->ram_size = ram_size;
  g->ram_mask = mask_for(ram_size);
  set_power_on(g);
  return g;
}

void gsu_free(Gsu* g) {
  if (!g) return;
  if (g_run_log.latest == g) g_run_log.latest = nullptr;
  free(g->hooks);
  free(g->side_colour);
  free(g->side_coverage);
  free(g->further[0]);
  free(g->further[1]);
  free(g->saved_record);
  free(g->saved_ram);
  // The mirror's embedded core had its own pointers cleared when it was copied, so its RAM copy is
  // the one extra block to free.
  if (g->mirror) free(g->mirror->ram);
  free(g->mirror);
  free(g);
}

void gsu_reset(Gsu* g) {
  if (!g) return;
  // Clears from R0 to the end of the saved block in one go; the size assertions in the header keep
  // this from reaching the fields after it. The master time becomes 0 too, which is why
  // set_power_on must ask for a rebase.
  memset(g->r, 0, kGsuStateSize);
  g->step_count = 0;
  memset(g->trace, 0, sizeof g->trace);
  // The debugging and widescreen set-up outlives a reset: the hooks, the
  // replay mode, the buffers, the extra columns and the mirror core stay.
  g->redirect_requested = 0;
  g->redirect_address = 0;
  const u16 extra = g->capture.extra_columns;
  // Besides the extra columns, all capture fields go to zero, including the trigger, the RAM
  // offsets and the clear list.
  g->capture = GsuCapture{};
  g->capture.extra_columns = extra;
  if (g->mirror) g->mirror->armed = 0;
  set_power_on(g);
}

// The cached bytes stay in place; with its flag clear, a line is refilled at the next fetch from
// it.
void gsu_invalidate_cache(Gsu* g) { memset(g->line_valid, 0, sizeof g->line_valid); }

// --- Bus and cycles ----------------------------------------------------------

u8 gsu_bus_read(Gsu* g, u32 a) {
  const u32 bank = (a >> 16) & 0xFF;
  // Packs 32 KB per bank and ignores address bit 15: $02:8123 and $02:0123 both give offset
  // 0x10123 before the mask.
  if (bank <= 0x3F) return g->rom ? g->rom[(((a >> 1) & 0x1F8000) | (a & 0x7FFF)) & g->rom_mask] : 0;
  if (bank <= 0x5F) return g->rom ? g->rom[a & g->rom_mask] : 0;
  if (bank == 0x70 || bank == 0x71) return g->ram ? g->ram[a & g->ram_mask] : 0;
  return 0;
}

// All of the chip's time passes through here, so both buffered ports move on while other work is
// charged. A port's transfer takes place at the moment its countdown runs out.
void gsu_wait(Gsu* g, u32 n) {
  if (g->rom_buffer_countdown) {
    // Takes at most what is left, so the unsigned count cannot wrap: with 6 left, waits of 5 and 5
    // take 5 and then 1.
    g->rom_buffer_countdown -= n < g->rom_buffer_countdown ? n : g->rom_buffer_countdown;
    if (!g->rom_buffer_countdown) {
      g->sfr &= static_cast<u16>(~kSfrR);
      // Uses ROMBR and R14 as they are now, not as they were when the load began.
      g->rom_buffer_data = gsu_bus_read(g, static_cast<u32>(g->rombr) << 16 | g->r[14].value);
    }
  }
  if (g->ram_buffer_countdown) {
    g->ram_buffer_countdown -= n < g->ram_buffer_countdown ? n : g->ram_buffer_countdown;
    // The bank is also taken at completion, so a RAMBR change while a store is pending would
    // redirect it.
    const u32 bank = 0x70u + g->rambr;
    if (!g->ram_buffer_countdown && (bank == 0x70 || bank == 0x71) && g->ram)
      g->ram[(bank << 16 | g->ram_buffer_address) & g->ram_mask] = g->ram_buffer_data;
  }
  // This may go below zero; the debt is paid from the time the next catch-up adds.
  g->budget -= n;
}

// Waits out a pending store first, so a load right after a store to the same address sees the new
// byte. The load adds no access cost of its own here.
u8 gsu_load_ram_byte(Gsu* g, u16 address) {
  if (g->ram_buffer_countdown) gsu_wait(g, g->ram_buffer_countdown);
  return gsu_bus_read(g, (0x70u + g->rambr) << 16 | address);
}

// The port holds a single byte, so an earlier store must land before this one takes its place. The
// call then returns at once and the write finishes during later waits.
void gsu_store_ram_byte(Gsu* g, u16 address, u8 value) {
  if (g->ram_buffer_countdown) gsu_wait(g, g->ram_buffer_countdown);
  g->ram_buffer_address = address;
  g->ram_buffer_data = value;
  g->ram_buffer_countdown = gsu_access_cost(g);
}

u8 gsu_cache_fetch(Gsu* g, u16 address) {
  // The distance wraps at 16 bits: with CBR 0xFFF0, address 0x0010 is 0x20 into the window. An
  // address just below CBR becomes a large value and misses the cache.
  const u32 d = static_cast<u16>(address - g->cbr);
  if (d < 512) {
    const u32 line = d >> 4;
    if (g->line_valid[line]) {
      gsu_wait(g, (g->clsr & 1) ? 1 : 2);
    } else {
      // Finds the line's first address. With CBR 0x8000 and address 0x8123, d is 0x123, the line
      // is 0x12 and bytes 0x8120 to 0x812F fill cache 0x120 to 0x12F.
      const u32 base = ((d & 0xFFF0) + g->cbr) & 0xFFF0;
      // A miss pays for the whole line at once: 16 accesses, 80 cycles with the fast clock or 96
      // without.
      for (u32 j = 0; j < 16; j++) {
        gsu_wait(g, gsu_access_cost(g));
        g->cache[(d & 0x1F0) + j] = gsu_bus_read(g, static_cast<u32>(g->pbr) << 16 | ((base + j) & 0xFFFF));
      }
      g->line_valid[line] = 1;
    }
    return g->cache[d];
  }
  // An uncached fetch shares the port with the buffers, so it must wait for the transfer under
  // way. For RAM this also lets a pending store land before the fetch reads.
  if (g->pbr >= 0x60) {
    if (g->ram_buffer_countdown) gsu_wait(g, g->ram_buffer_countdown);
  } else if (g->rom_buffer_countdown) {
    gsu_wait(g, g->rom_buffer_countdown);
  }
  gsu_wait(g, gsu_access_cost(g));
  return gsu_bus_read(g, static_cast<u32>(g->pbr) << 16 | address);
}

// --- Plotting ----------------------------------------------------------------

u32 gsu_bits_per_pixel(const Gsu* g) {
  static constexpr u32 kBits[4] = {2, 4, 4, 8};
  return kBits[g->scmr & 3];
}

u32 gsu_plot_address(Gsu* g, u8 x, u8 y) {
  // Joins SCMR bit 5 (high) and bit 2 (low) into 0 to 3; 3 selects the block layout below, as does
  // POR bit 4.
  const u32 height = ((g->scmr >> 5) & 1) << 1 | ((g->scmr >> 2) & 1);
  u32 character;
  if ((g->por & 0x10) || height == 3) {
    // Characters are numbered 16 to a row inside 128 by 128 pixel quadrants. For x = 136, y = 8:
    // 0x100 for the right half, 0x10 for the second row and 1 for the column give 0x111.
    character = ((y & 0x80u) << 2) | ((x & 0x80u) << 1) | ((y & 0x78u) << 1) | ((x >> 3) & 0xFu);
  } else {
    // Here characters run down each column, 16, 20 or 24 to a column. With 16, x = 20 and y = 9
    // give 2 * 16 + 1 = 33.
    static constexpr u32 kColumn[3] = {16, 20, 24};
    character = (x >> 3) * kColumn[height] + (y >> 3);
  }
  // A character takes 8 bytes per bitplane and each pixel row moves on by 2. Character 33 at 4
  // bits per pixel with y = 9 and SCBR 1 gives 1024 + 2 + 1056 = 0x822 past 0x700000.
  return (0x700000u + g->scbr * 1024u + (y & 7u) * 2 + character * gsu_bits_per_pixel(g) * 8) & 0xFFFFFF;
}

// Turns eight chunky pixels into one byte per bitplane in RAM. With nothing pending it costs no
// cycles.
void gsu_pixel_cache_flush(Gsu* g, GsuPixelCache* c) {
  if (!c->pending) return;
  // Undoes the offset gsu_pixel_plot packs: 0x123 gives x = 3 * 8 = 24 and y = 9.
  const u8 x = static_cast<u8>((c->offset & 31) * 8);
  const u8 y = static_cast<u8>((c->offset >> 5) & 0xFF);
  const u32 base = gsu_plot_address(g, x, y);
  const u32 planes = gsu_bits_per_pixel(g);
  for (u32 i = 0; i < planes; i++) {
    u8 byte = 0;
    for (u32 b = 0; b < 8; b++) byte = static_cast<u8>(byte | ((c->data[b] >> i) & 1) << b);
    // Planes lie in pairs, 16 bytes apart: plane 5 is at base + 2 * 16 + 1 = base + 33.
    const u32 address = (base + (i >> 1) * 16 + (i & 1)) & 0xFFFFFF;
    // A partly filled row merges with the byte in RAM to keep the pixels not plotted, which
    // doubles the accesses: 8 instead of 4 at 4 bits per pixel.
    if (c->pending != 0xFF) {
      gsu_wait(g, gsu_access_cost(g));
      byte = static_cast<u8>((byte & c->pending) | (gsu_bus_read(g, address) & ~c->pending));
    }
    gsu_wait(g, gsu_access_cost(g));
    const u32 bank = address >> 16;
    if ((bank == 0x70 || bank == 0x71) && g->ram) g->ram[address & g->ram_mask] = byte;
  }
  c->pending = 0;
}

// Sees RAM alone, not pixels still waiting in the two caches, so a caller that needs those must
// flush first.
u8 gsu_read_pixel(Gsu* g, u8 x, u8 y, bool timed) {
  const u32 base = gsu_plot_address(g, x, y);
  const u32 planes = gsu_bits_per_pixel(g);
  u32 colour = 0;
  for (u32 i = 0; i < planes; i++) {
    if (timed) gsu_wait(g, gsu_access_cost(g));
    const u8 plane = gsu_bus_read(g, (base + (i >> 1) * 16 + (i & 1)) & 0xFFFFFF);
    colour |= ((plane >> (7 - (x & 7u))) & 1u) << i;
  }
  return static_cast<u8>(colour);
}

// Pixels gather in the first cache and pass to the second when the row is full or the plot moves
// to another row. RAM is written when the second must make room, so it holds the older pixels.
void gsu_pixel_plot(Gsu* g, u8 x, u8 y, u8 colour) {
  GsuPixelCache* c0 = &g->pixel_cache[0];
  GsuPixelCache* c1 = &g->pixel_cache[1];
  const u16 offset = static_cast<u16>(y << 5 | x >> 3);
  if (offset != c0->offset) {
    gsu_pixel_cache_flush(g, c1);
    *c1 = *c0;
    c0->pending = 0;
    c0->offset = offset;
  }
  // The leftmost pixel is bit 7, matching the planar byte: x = 3 gives bit 4.
  const u32 bit = 7 - (x & 7u);
  c0->data[bit] = colour;
  c0->pending = static_cast<u8>(c0->pending | 1u << bit);
  // The first cache keeps its offset here, so later plots to this row go on in it while the second
  // still holds the full one.
  if (c0->pending == 0xFF) {
    gsu_pixel_cache_flush(g, c1);
    *c1 = *c0;
    c0->pending = 0;
  }
}

// --- Stepping ----------------------------------------------------------------

u8 gsu_pipe(Gsu* g) {
  const u8 byte = g->pipeline;
  g->r[15].value++;
  g->breakpoint_address = static_cast<u32>(g->pbr) << 16 | g->r[15].value;
  g->pipeline = gsu_cache_fetch(g, g->r[15].value);
  g->r[15].written = 0;
  return byte;
}

namespace {

// The end of a step: a written R14 starts a ROM buffer load, and R15 moves
// on unless the instruction wrote it.
inline void end_step(Gsu* g) {
  if (g->r[14].written) {
    g->r[14].written = 0;
    start_rom_buffer(g);
  }
  if (!g->r[15].written) g->r[15].value++;
  g->r[15].written = 0;
}

// Calls the first hook at the address about to execute; true when the hook
// sent the chip elsewhere, which ends the step.
bool run_breakpoint_hook(Gsu* g) {
  if (!g->hooks || g->breakpoint_address == 0xFFFFFFFFu) return false;
  for (u32 i = 0; i < g->hook_count; i++) {
    const GsuBreakpointHook hook = g->hooks[i];  // the hook may change the list
    if (hook.address != g->breakpoint_address) continue;
    // Drops any stale request, so that just the one made by this hook counts.
    g->redirect_requested = 0;
    if (hook.fn) hook.fn(g, hook.address, hook.ctx);
    if (!g->redirect_requested) return false;
    g->redirect_requested = 0;
    const u16 target = g->redirect_address;
    g->breakpoint_address = static_cast<u32>(g->pbr) << 16 | target;
    // The opcode already in the pipeline belongs to the old path, so it is replaced at once. R15
    // then stands one past the target, as it does before any ordinary step.
    g->pipeline = gsu_cache_fetch(g, target);
    g->r[15].value = static_cast<u16>(target + 1);
    return true;
  }
  return false;
}

// One step, with the instruction set given (the side-plotting one for a
// widescreen replay).
template <void (*Execute)(Gsu*, u8)>
inline void step(Gsu* g) {
  if (!(g->sfr & kSfrGo)) {
    // Time still passes while stopped, which lets a pending ROM load or RAM store finish.
    gsu_wait(g, 6);
    return;
  }
  if (g->hook_count && run_breakpoint_hook(g)) return;
  g->step_count++;
  // The count is raised first, so step 1 is entry 1 and step 256 is entry 0. The R15 kept is one
  // past the traced opcode.
  g->trace[g->step_count & 255] = GsuTraceEntry{g->step_count, g->r[15].value, g->sfr, g->pbr, g->pipeline, {0, 0}};
  g->breakpoint_address = static_cast<u32>(g->pbr) << 16 | g->r[15].value;
  const u8 opcode = g->pipeline;
  // Fetching before execution gives jumps their delay slot. If the opcode from 0x8000 jumps to
  // 0x9000, the byte from 0x8001 is already here and runs next, while 0x9000 is fetched.
  g->pipeline = gsu_cache_fetch(g, g->r[15].value);
  // Clears the mark a CPU write to R15 left, so end_step reacts to this instruction's own write
  // alone.
  g->r[15].written = 0;
  Execute(g, opcode);
  end_step(g);
}

}  // namespace

void gsu_step(Gsu* g) { step<gsu_execute>(g); }

void gsu_catch_up(Gsu* g, u64 master_time) {
  if (!g) return;
  const u64 previous = g->master_time;
  g->master_time = master_time;
  if (g->rebase) {
    g->rebase = 0;  // the saved budget stays
    return;
  }
  // A clock that runs backwards gives no usable interval, so the budget is dropped and counting
  // resumes from the new time.
  if (master_time < previous) {
    g->budget = 0;
    return;
  }
  g->budget += static_cast<i64>(master_time - previous);
  // A step starts with as few as 6 cycles in hand and may cost more; the overrun leaves a negative
  // budget that delays later steps.
  for (u32 steps = 0; g->budget >= kIdleStepCycles && steps < kMaxStepsPerCatchUp; steps++) {
    if (!(g->sfr & kSfrGo) && !g->rom_buffer_countdown && !g->ram_buffer_countdown) {
      // Stopped with both ports settled, an idle step only spends its cycles:
      // take all the ones the budget (and the step limit) allows at once.
      const u64 idle = static_cast<u64>(g->budget) / kIdleStepCycles;
      const u64 left = kMaxStepsPerCatchUp - steps;
      // With a budget of 100, 16 idle steps take 96 cycles and 4 remain for the next call.
      g->budget -= static_cast<i64>((idle < left ? idle : left) * kIdleStepCycles);
      return;
    }
    gsu_step(g);
  }
}

// --- Run log -----------------------------------------------------------------

void gsu_log_stop(Gsu* g) {
  // A mirror core or replay copy has another address than the chip that logged the run, so its own
  // STOP leaves the entry alone.
  if (!g_run_log.count || g_run_log.latest != g) return;
  GsuRunLogEntry* e = &g_run_log.entries[(g_run_log.count - 1) & (kGsuRunLogSize - 1)];
  if (e->stop_master) return;
  // Budget left over is time the chip has not yet used, so the stop lies that far before the
  // master time: 10,000 with 400 left gives 9,600.
  e->stop_master = g->master_time - static_cast<u64>(g->budget > 0 ? g->budget : 0);
}

i32 gsu_copy_run_log(GsuRunLogEntry* entries, i32 max_count) {
  u32 n = max_count < 0 ? 0 : static_cast<u32>(max_count);
  const u32 available = g_run_log.count < static_cast<u32>(kGsuRunLogSize) ? g_run_log.count : kGsuRunLogSize;
  if (n > available) n = available;
  // Starts n runs back from the newest and wraps: with 5,000 logged and 4,096 wanted, the first
  // entry copied is at index 904.
  for (u32 i = 0; i < n; i++)
    entries[i] = g_run_log.entries[(g_run_log.count - n + i) & (kGsuRunLogSize - 1)];
  return static_cast<i32>(n);
}

void gsu_reset_run_log() { memset(&g_run_log, 0, sizeof g_run_log); }

// --- Debugging and widescreen replays --------------------------------------
//
// Nothing in the program sets these up; a replay mode, a mirror core or the
// capture settings come from whoever debugs or widens a title.

namespace {

// Little-endian, with each byte masked by itself, so a word at the last RAM byte takes its high
// half from offset 0.
u16 ram_word(const u8* ram, u32 mask, u32 offset) {
  return static_cast<u16>(ram[offset & mask] | ram[(offset + 1) & mask] << 8);
}

void set_ram_word(u8* ram, u32 mask, u32 offset, u16 value) {
  ram[offset & mask] = static_cast<u8>(value);
  ram[(offset + 1) & mask] = static_cast<u8>(value >> 8);
}

void clear_capture_flags(GsuCapture* c) {
  c->captured = 0;
  c->replay_requested = 0;
  c->side_plotting = 0;
  c->replay_result = 0;
}

// A start at the mirror core's trigger: the mirror takes a copy of the chip
// and its RAM, and owns nothing of the primary's.
void mirror_start(Gsu* g) {
  GsuMirrorCore* m = g->mirror;
  if (!m || !m->start || g->pbr != m->trigger_bank || g->r[15].value != m->trigger_address) return;
  if (!m->ram && g->ram && g->ram_size) {
    m->ram = static_cast<u8*>(malloc(g->ram_size));
    if (!m->ram) return;
  }
  // The plain copy also brings the primary's pointers, so each one it must not use or own is
  // replaced or cleared below.
  m->core = *g;
  if (g->ram) memcpy(m->ram, g->ram, g->ram_size);
  Gsu* c = &m->core;
  c->ram = g->ram ? m->ram : nullptr;
  c->replay_mode = kGsuReplayNone;
  c->mirror = nullptr;
  clear_capture_flags(&c->capture);
  c->hooks = nullptr;
  c->hook_count = c->hook_capacity = 0;
  c->side_colour = c->side_coverage = c->further[0] = c->further[1] = nullptr;
  c->saved_record = nullptr;
  c->saved_ram = nullptr;
  // The callback gets the RAM copy before the mirror has run, and can still change it.
  m->armed = m->start(m->start_ctx, g, m->ram);
  m->run = 0;
}

// A start at the capture trigger: the program's column range (A, B) must
// leave a picture no wider than the side buffers.
void capture_start(Gsu* g) {
  GsuCapture* c = &g->capture;
  if (g->pbr != c->trigger_bank || g->r[15].value != c->trigger_r15) return;
  if (!c->extra_columns || !g->side_colour || !g->saved_record || !g->saved_ram || !g->ram) return;
  const u16 a = ram_word(g->ram, g->ram_mask, c->ram_offset[0]);
  const u16 b = ram_word(g->ram, g->ram_mask, c->ram_offset[1]);
  // Computed in 32 bits so that large values cannot wrap below the limit: 32 extra columns and B =
  // 255 give 64 + 256 = 320.
  const u32 width = 2u * c->extra_columns + b + 1;
  if (width > kGsuSideMaxWidth || b < a) return;
  c->width = static_cast<u16>(width);
  c->read_back[0] = a;
  c->read_back[1] = b;
  c->start_r15 = g->r[15].value;
  // The saved record still points at the primary's RAM and buffers; the replay swaps those
  // pointers in its own copy before it runs.
  memcpy(g->saved_record, g, sizeof(Gsu));
  memcpy(g->saved_ram, g->ram, g->ram_size);
  c->captured = 1;
}

void replay_start(Gsu* g) {
  if (g->replay_mode == kGsuReplayMirror) mirror_start(g);
  if (g->replay_mode == kGsuReplayWidescreen) capture_start(g);
}

}  // namespace

void gsu_replay_stop(Gsu* g) {
  GsuMirrorCore* m = g->mirror;
  const bool mirror = m && m->armed;
  if (mirror) {
    m->armed = 0;
    m->run = 1;
  }
  GsuCapture* c = &g->capture;
  const bool replay = c->captured;
  if (replay) {
    c->captured = 0;
    c->replay_requested = 1;
  }
  if (!mirror && !replay) return;
  // The runs come after the STOP's step; ending the step here keeps the step
  // loop itself free of a test for them. The step's own end then has nothing
  // left to do.
  end_step(g);
  // Keeps the step's own end_step from moving R15 a second time.
  g->r[15].written = 1;
  if (m && m->run) gsu_run_mirror_core(m);
  if (c->replay_requested) {
    c->replay_requested = 0;
    // Clears what an earlier replay plotted before the new picture is drawn.
    if (g->side_colour) memset(g->side_colour, 0, kGsuSideBufferSize);
    if (g->side_coverage) memset(g->side_coverage, 0, kGsuSideBufferSize);
    c->replay_result = gsu_widescreen_replay(g) ? 1 : 0;
  }
}

bool gsu_run_mirror_core(GsuMirrorCore* m) {
  if (!m) return false;
  m->run = 0;
  Gsu* core = &m->core;
  // Steps directly without a budget, so the mirror runs to its end inside the primary's step and
  // takes none of the primary's cycles.
  for (u32 steps = 0; (core->sfr & kSfrGo) && steps < kReplayStepLimit; steps++) gsu_step(core);
  const bool stopped = !(core->sfr & kSfrGo);
  if (m->complete) m->complete(m->complete_ctx, stopped ? core : nullptr);
  return stopped;
}

bool gsu_widescreen_replay(Gsu* g) {
  if (!g || !g->saved_record || !g->saved_ram || !g->ram_size) return false;
  u8* scratch = static_cast<u8*>(malloc(g->ram_size));
  Gsu* copy = static_cast<Gsu*>(malloc(sizeof(Gsu)));
  if (!scratch || !copy) {
    free(scratch);
    free(copy);
    return false;
  }
  memcpy(scratch, g->saved_ram, g->ram_size);
  memcpy(copy, g->saved_record, sizeof(Gsu));
  const GsuCapture& c = g->capture;
  copy->ram = scratch;
  // Takes the live settings, not those in the saved record, so changes made since the capture
  // apply.
  copy->capture = c;
  clear_capture_flags(&copy->capture);
  copy->capture.side_plotting = 1;
  // The buffers are shared, so the replay's plots reach the primary's. That is why the copy is
  // released with plain free and not gsu_free.
  copy->side_colour = g->side_colour;
  copy->side_coverage = g->side_coverage;
  copy->hooks = nullptr;
  copy->hook_count = copy->hook_capacity = 0;
  copy->mirror = nullptr;
  copy->saved_record = nullptr;
  copy->saved_ram = nullptr;

  const u32 count = c.clear_count < kGsuClearListSize ? c.clear_count : kGsuClearListSize;
  // A word whose second byte would lie outside RAM is skipped.
  for (u32 i = 0; i < count; i++)
    if (c.clear[i] + 1u < g->ram_size) set_ram_word(scratch, g->ram_mask, c.clear[i], 0);
  // The second cache holds older pixels and may cover the same row, so it goes first and the newer
  // ones win. Both must reach RAM before gsu_read_pixel reads it.
  gsu_pixel_cache_flush(copy, &copy->pixel_cache[1]);
  gsu_pixel_cache_flush(copy, &copy->pixel_cache[0]);
  // What the program had drawn before the capture moves to its place between
  // the extra columns; the character data holds at most 256 columns.
  const u16 a = c.read_back[0], b = c.read_back[1];
  const u32 last_column = b < 255 ? b : 255;
  if (g->side_colour)
    for (u32 y = 0; y < c.rows; y++)
      for (u32 x = 0; x <= last_column; x++) {
        // With 320 columns and 32 extra, pixel (5, 2) goes to 640 + 32 + 5 = 677.
        const u32 i = y * c.width + c.extra_columns + x;
        if (i < kGsuSideBufferSize)
          g->side_colour[i] = gsu_read_pixel(copy, static_cast<u8>(x), static_cast<u8>(y), false);
      }
  set_ram_word(scratch, g->ram_mask, c.ram_offset[0], static_cast<u16>(c.extra_columns + a));
  // B grows by both margins and becomes the picture's width less one: 64 + 255 = 319 for a width
  // of 320.
  set_ram_word(scratch, g->ram_mask, c.ram_offset[1], static_cast<u16>(2 * c.extra_columns + b));

  for (u32 steps = 0; (copy->sfr & kSfrGo) && steps < kReplayStepLimit; steps++) step<gsu_execute_side>(copy);
  const bool stopped = !(copy->sfr & kSfrGo);
  if (!stopped) fputs("[superfx] widescreen replay exceeded guard\n", stderr);
  free(copy);
  free(scratch);
  return stopped;
}

// --- CPU interface -----------------------------------------------------------

u8 gsu_read_reg(Gsu* g, u16 offset) {
  if (!g) return 0;
  const u32 a = (offset & 0x3FF) | 0x3000;
  if (a >= 0x3100 && a <= 0x32FF) return g->cache[(g->cbr + (a - 0x3100)) & 0x1FF];
  if (a <= 0x301F) {
    const u16 v = g->r[(a >> 1) & 15].value;
    return static_cast<u8>(a & 1 ? v >> 8 : v);
  }
  switch (a) {
    case 0x3030: return static_cast<u8>(g->sfr);
    case 0x3031: {
      // Taken before the IRQ bit is cleared, so the reader still sees the bit this read
      // acknowledges.
      const u8 high = static_cast<u8>(g->sfr >> 8);
      g->sfr &= static_cast<u16>(~kSfrIrq);
      g->irq_line = 0;
      return high;
    }
    case 0x3034: return g->pbr;
    case 0x3036: return g->rombr;
    case 0x303B: return g->vcr;
    case 0x303C: return g->rambr;
    case 0x303E: return static_cast<u8>(g->cbr);
    case 0x303F: return static_cast<u8>(g->cbr >> 8);
    default: return 0;
  }
}

void gsu_write_reg(Gsu* g, u16 offset, u8 value) {
  if (!g) return;
  const u32 a = (offset & 0x3FF) | 0x3000;
  if (a >= 0x3100 && a <= 0x32FF) {
    const u32 k = (g->cbr + (a - 0x3100)) & 0x1FF;
    g->cache[k] = value;
    // A line counts as valid once its last byte is written, so an upload has to write that byte
    // after the others.
    if ((k & 15) == 15) g->line_valid[k >> 4] = 1;
    return;
  }
  if (a <= 0x301F) {
    GsuReg* r = &g->r[(a >> 1) & 15];
    r->value = static_cast<u16>(a & 1 ? (r->value & 0x00FF) | value << 8 : (r->value & 0xFF00) | value);
    r->written = 1;
    if (((a >> 1) & 15) == 14) start_rom_buffer(g);
    // Writing the high byte of R15 starts the chip, so the low byte must be written before it.
    if (a == 0x301F) {
      g->sfr |= kSfrGo;
      GsuRunLogEntry* e = &g_run_log.entries[g_run_log.count & (kGsuRunLogSize - 1)];
      *e = GsuRunLogEntry{g->master_time, 0, static_cast<u32>(g->pbr) << 16 | g->r[15].value};
      g_run_log.count++;
      g_run_log.latest = g;
      // Comes after R15 is complete, since the mirror and capture triggers compare it.
      if (g->replay_mode) replay_start(g);
    }
    return;
  }
  switch (a) {
    case 0x3030: {
      const bool was_running = g->sfr & kSfrGo;
      g->sfr = static_cast<u16>((g->sfr & 0xFF00) | value);
      // Stopping a running chip from the CPU side also drops its cache; writing zero to a stopped
      // one leaves CBR and the lines alone.
      if (was_running && !(value & kSfrGo)) {
        g->cbr = 0;
        gsu_invalidate_cache(g);
      }
      break;
    }
    case 0x3031: g->sfr = static_cast<u16>((g->sfr & 0x00FF) | value << 8); break;
    case 0x3033: g->bramr = value & 1; break;
    case 0x3034:
      g->pbr = value & 0x7F;
      // Cached lines carry no bank number, so bytes of the old bank would otherwise be run as the
      // new one's.
      gsu_invalidate_cache(g);
      break;
    case 0x3037: g->cfgr = value & 0xA0; break;
    case 0x3038: g->scbr = value; break;
    case 0x3039: g->clsr = value & 1; break;
    case 0x303A: g->scmr = value & 0x3F; break;
    // The other registers ignore writes, including ROMBR, RAMBR and CBR, which can be read.
    default: break;
  }
}

u8 gsu_read_ram(Gsu* g, u32 address, u8 value) {
  if (!g || !g->ram) return value;
  // While the chip runs with this SCMR bit set, RAM is not visible to the reader, who gets the
  // passed-in value back.
  if ((g->sfr & kSfrGo) && (g->scmr & 0x08)) return value;
  return g->ram[address & g->ram_mask];
}

void gsu_write_ram(Gsu* g, u32 address, u8 value) {
  if (g && g->ram) g->ram[address & g->ram_mask] = value;
}

u8 gsu_read_rom(Gsu* g, u32 address, u8 value) {
  if (!g || !g->rom) return value;
  if ((g->sfr & kSfrGo) && (g->scmr & 0x10)) {
    static constexpr u8 kPattern[16] = {0, 1, 0, 1, 4, 1, 0, 1, 0, 1, 8, 1, 0, 1, 12, 1};
    // The low four address bits pick the byte, so the pattern repeats every 16 addresses whatever
    // the ROM holds.
    return kPattern[address & 15];
  }
  return g->rom[address & g->rom_mask];
}

// --- State -------------------------------------------------------------------

void gsu_handle_state(Gsu* g, StateHandler* sh) {
  if (!g || !sh) return;
  u8* block = reinterpret_cast<u8*>(g->r);
  // Saving and skipped loads must leave the chip as it is, so the range fixes below apply to a
  // real load alone.
  const bool real_load = state_loading(sh) && !state_skipping(sh);
  u8 before[kGsuStateSize];
  if (real_load) memcpy(before, block, sizeof before);
  sh->transfer(sh, block, kGsuStateSize);
  if (!real_load || sh->error) return;
  // Bring every field that indexes or counts to its range: a damaged block
  // must not stall every catch-up or index past the caches.
  for (GsuReg& r : g->r) {
    r.written &= 1;
    r.zero = 0;
  }
  g->pbr &= 0x7F;
  g->rombr &= 0x7F;
  g->rambr &= 1;
  // The line fill in gsu_cache_fetch relies on CBR being a multiple of 16.
  g->cbr &= 0xFFF0;
  g->sreg &= 15;
  g->dreg &= 15;
  // 6 is the highest access cost, so no countdown the chip starts can exceed it.
  if (g->rom_buffer_countdown > 6) g->rom_buffer_countdown = 6;
  if (g->ram_buffer_countdown > 6) g->ram_buffer_countdown = 6;
  for (u8& v : g->line_valid) v &= 1;
  if (g->budget > kFrameMasterCycles) g->budget = kFrameMasterCycles;
  if (g->budget < -kFrameMasterCycles) g->budget = -kFrameMasterCycles;
  g->irq_line &= 1;
  // Compared after the fixes. Loading the state the chip already had keeps the breakpoint address
  // and any redirect request.
  if (memcmp(before, block, sizeof before) != 0) {
    // The pipeline holds the opcode before R15, so R15 = 0x8001 puts the next breakpoint check at
    // 0x8000.
    g->breakpoint_address =
        (g->sfr & kSfrGo) ? (static_cast<u32>(g->pbr) << 16 | static_cast<u16>(g->r[15].value - 1)) : 0xFFFFFFFFu;
    g->redirect_requested = 0;
  }
  g->rebase = 1;
}
