// runtime/floor_internal.h — what the floor's run loop (floor.cpp) shares with
// its bus callbacks (floor_bus.cpp), its fast-forwards (floor_fastforward.cpp)
// and its diagnostics (floor_diag.cpp). Not for other units.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/env.h"
#include "base/types.h"
#include "console/apu_sched.h"  // g_frame_counter
#include "console/cart.h"
#include "console/io_bridge.h"
#include "console/snes.h"
#include "runtime/cpu_state.h"
#include "runtime/floor.h"
#include "runtime/guest_bus.h"
#include "runtime/interp_cpu.h"
#include "runtime/wlog.h"

// ---- Bridge state (floor.cpp) -------------------------------------------------
extern u32 g_resume_pc;
extern u64 g_deadline;
extern u64 g_pending_apu;
extern u64 g_writes;               // W
extern u64 g_volatile_reads;       // V
extern u64 g_volatile_byte_reads;  // V2
extern i32 g_depth;
extern i32 g_scheduled_nesting;
extern int g_last_stop;

// Hands the pending APU time over in 188,220-cycle pieces, keeping what is
// left after 64 of them pending.
void floor_apu_flush_in_chunks(CpuState* cpu);

// ---- Bus state and access paths (floor.cpp, floor_bus.cpp) ---------------------
// The interpreter's bus callbacks live in floor_bus.cpp; the run loop's core
// inlines the same access paths, so they are defined here once for both.
namespace floor_bus {

struct ReadCacheEntry {
  u32 address;
  u8 value;
  u8 valid;
};

extern ReadCacheEntry g_read_cache[64];
extern u64 g_changed_reads;  // C
extern u64 g_bus_master;
extern u32 g_bus_transfers;
extern u32 g_accounting;
extern u64 g_slow_reads;  // reads that went past the page map to the decode

// The APU-port byte read of the current step, for the poll fast-forward.
extern bool g_port_read_seen;
extern u32 g_port_read_address;
extern u8 g_port_read_value;
extern u64 g_port_read_clock;  // the guest clock the read synced the sound unit to

// The status-register byte read of the current step ($4210-$4212), for the
// status-poll skip.
extern bool g_status_read_seen;
extern u32 g_status_read_address;
extern u8 g_status_read_value;

// Deferred catch-up: on boards without a clock of their own, the console
// follows the guest only when the guest clock reaches the beam's next event
// or an access needs the console level (anything beyond plain work RAM, ROM
// and the picture unit's memory ports); in between, the catch-ups that would
// only move the beam are merged.
// A SuperFX board defers the same way while its chip is stopped, when the
// cartridge's catch-up only adds idle cycles (spent alike at once or in
// pieces), and then owes the cartridge its catch-up with the console's.
extern bool g_beam_owed;       // the console owes a catch-up to g_beam_target
extern bool g_beam_owes_cart;  // and so does the cartridge (a SuperFX board)
extern u64 g_beam_target;
extern u64 g_beam_event;  // master time of the beam's next event; 0: catch up now

// Set where a step's access leaves the core's inline paths (the decode, a
// word of the I/O space, a call out, a nested run): the console, the refresh
// clock and the sound unit's pending time may have moved. While it stays
// clear the plain build checks them after a step with one comparison.
extern bool g_step_went_out;

// Beam catch-up. Brings the console level before an access that cannot
// change what the beam's next event is (the line, the dot, the IRQ settings,
// auto-joypad or HDMA): any read, and a write to the B bus ($2100-$21FF:
// picture unit, APU ports, work-RAM port). The deferred catch-up may go on
// after it.
inline void settle_beam_keeping_event() {
  if (g_beam_owed) {
    g_beam_owed = false;
    snes_catch_up(g_snes, g_beam_target);
    if (g_beam_owes_cart && g_snes->cart) cart_catch_up(g_snes->cart, g_beam_target);
  }
}

// The same before an access that may look at the console or change what its
// next event is: the event is worked out again after the step.
inline void settle_beam() {
  settle_beam_keeping_event();
  g_beam_event = 0;
}

// Not yet read (-1) or on: the regwrite diagnostic may need the slow path.
inline bool regwrite_diag_maybe_on() { return g_env_switches[kSwRegwriteDiag].state != 0; }

inline bool system_bank(u32 address) { return (address & 0x400000) == 0; }

// $2100-$21FF of a system bank: the picture unit, the APU ports, the work-RAM port.
inline bool b_bus(u32 address) { return system_bank(address) && (u16)address >> 8 == 0x21; }

inline bool apu_port(u32 address) {
  u16 offset = (u16)address;
  return system_bank(address) && offset >= 0x2140 && offset <= 0x217F;
}

inline void charge_access(u32 address) {
  if (!g_accounting) return;
  ++g_bus_transfers;
  g_bus_master += guest_access_cycles(address);
}

// The floor's own core (FloorBus) runs only inside the loop's accounting
// window (g_accounting is 1 from before a whole step to after it) and builds
// every address within 24 bits. Its inline paths are built with kInCore and
// neither charge after asking nor mask; the callbacks (the core's record, the
// loop's opcode peek) do both.
template <bool kInCore>
[[gnu::always_inline]] inline void charge_page_as(const GuestPage& page) {
  if (!kInCore && !g_accounting) return;
  ++g_bus_transfers;
  g_bus_master += page.cost;
}

inline void charge_page(const GuestPage& page) { charge_page_as<false>(page); }

// Remembers the value seen at a volatile address; a different value (or a
// slot held by another address) counts as a changed read.
[[gnu::always_inline]] inline void note_volatile_value(u32 address, u8 value) {
  ReadCacheEntry& slot = g_read_cache[(address ^ address >> 8 ^ address >> 16) & 63];
  if (!slot.valid || slot.address != address || slot.value != value) {
    ++g_changed_reads;
    slot = {address, value, 1};
  }
}

// A read of the work RAM of a system bank (page of the map): volatile.
[[gnu::always_inline]] inline u8 read_low_wram(CpuState* cpu, u32 address, const GuestPage& page) {
  charge_page(page);
  g_guest_pages_cart->cpu_address = address;
  const u8 value = cpu->wram[page.wram + (address & kGuestPageMask)];
  cpu->open_bus = value;
  ++g_volatile_reads;
  ++g_volatile_byte_reads;
  note_volatile_value(address, value);
  return value;
}

// A write to a work-RAM page of the map while no watch is installed. The
// core's own paths test the write logs once, before the write, and build
// their common case without the note (kNote false), which would otherwise be
// a call in the middle of every store.
template <bool kInCore = false, bool kNote = true>
[[gnu::always_inline]] inline void write_wram(CpuState* cpu, u32 address, const GuestPage& page, u8 value) {
  charge_page_as<kInCore>(page);
  ++g_writes;
  cpu->open_bus = value;
  if (kNote) wlog_note_guest_write((u8)(address >> 16), (u16)address, value, 1);
  g_guest_pages_cart->cpu_address = address;
  cpu->wram[page.wram + (address & kGuestPageMask)] = value;
}

// Pages read in place: plain ROM (the likely case: code and its tables)
// and the work RAM of banks $7E-$7F (neither volatile).
[[gnu::always_inline]] inline bool plain_page(u32 address, const GuestPage& page) {
  return __builtin_expect(page.kind == kGuestPageRom, 1) || (page.kind == kGuestPageWram && !system_bank(address));
}
// Their bytes: a ROM page's pointer is never null.
[[gnu::always_inline]] inline const u8* plain_bytes(const CpuState* cpu, const GuestPage& page) {
  return page.kind == kGuestPageRom ? page.rom : cpu->wram + page.wram;
}

// The accesses that go past the plain pages, out of line (floor_bus.cpp): the work
// RAM of the system banks (volatile, with its read cache) and the decode.
u8 read8_low_wram(CpuState* cpu, u32 address, const GuestPage& page);
u16 read16_low_wram(CpuState* cpu, u32 address, const GuestPage& page);
u8 read8_decoded(CpuState* cpu, u32 address);
void write8_checked(CpuState* cpu, u32 address, u8 value);
void write8_decoded(CpuState* cpu, u32 address, u8 value);

// One byte read: plain ROM and work RAM in place, anything else through the
// decode.
template <bool kInCore>
[[gnu::always_inline]] inline u8 read8_as(CpuState* cpu, u32 address) {
  if (!kInCore) address &= 0xFFFFFF;
  const GuestPage& page = g_guest_pages[address >> kGuestPageShift];
  if (__builtin_expect(!plain_page(address, page), 0))
    return page.kind == kGuestPageWram ? read8_low_wram(cpu, address, page) : read8_decoded(cpu, address);
  const u8* bytes = plain_bytes(cpu, page);
  charge_page_as<kInCore>(page);
  g_guest_pages_cart->cpu_address = address;
  const u8 value = bytes[address & kGuestPageMask];
  cpu->open_bus = value;
  return value;
}

// A write to the picture unit's memory ports and address registers
// (io_write_is_timeless): it cannot see the console's time, so the deferred
// catch-up stays owed (no console event lies before the guest clock, and the
// catch-up after the write does what one before it would). Inline down to
// the picture unit's entry.
template <bool kInCore, bool kNote = true>
[[gnu::always_inline]] inline void write8_timeless_as(CpuState* cpu, u32 address, u8 value) {
  if (kInCore || g_accounting) {
    ++g_bus_transfers;
    g_bus_master += kGuestBbusCycles;
  }
  ++g_writes;
  guest_write8_io_timeless(cpu, (u8)(address >> 16), (u16)address, value, kNote);
}

inline bool timeless_write(u32 address) { return system_bank(address) && io_write_is_timeless((u16)address); }

// One byte write: work RAM in place while no watch is installed, the picture
// unit's timeless ports straight to it, anything else through the decode.
// Until VANTOR_REGWRITE_DIAG is known to be off every write takes the
// checked path, which reads the switch and tells the writes it covers.
template <bool kInCore, bool kNote = true>
[[gnu::always_inline]] inline void write8_as(CpuState* cpu, u32 address, u8 value) {
  if (!kInCore) address &= 0xFFFFFF;
  if (regwrite_diag_maybe_on()) {
    write8_checked(cpu, address, value);
    return;
  }
  const GuestPage& page = g_guest_pages[address >> kGuestPageShift];
  if (page.kind == kGuestPageWram && !g_guest_wram_watch) {
    write_wram<kInCore, kNote>(cpu, address, page, value);
    return;
  }
  if (timeless_write(address))
    write8_timeless_as<kInCore, kNote>(cpu, address, value);
  else
    write8_decoded(cpu, address, value);
}

// Hands the pending APU time over (floor.cpp); true when the sound unit is
// left level with the guest clock.
bool apu_flush(CpuState* cpu);

}  // namespace floor_bus

// ---- Status polls (floor.cpp) -------------------------------------------------
// A whole pass of a wait on $4210-$4212, as the step that read the register
// at its end leaves it.
struct StatusPass {
  u64 at;          // the guest clock after the reading step
  u64 pass;        // master cycles from one read to the next
  u64 steps;       // steps from one read to the next
  u64 j;           // the reading step's number in its chain
  u64 refresh;     // the refresh count after it
  u64 beam_event;  // master time of the beam's next event
  bool volatile_read;  // $4212: every pass starts a quiescence chain of its own
  bool chain;          // the quiescence chain goes on over the passes
};
// How many more passes like it the loop may skip with the console as it
// stands (0: none), given the deadline (0: none), the pending sound time
// and its flush threshold, and the step cap.
u64 status_poll_passes(const Snes* snes, const StatusPass& s, u64 deadline, u64 pending_apu,
                       u64 flush_threshold, u64 cap);

// ---- Per-run diagnostics (floor_diag.cpp) -------------------------------------
constexpr int kRunHeadSize = 8;
constexpr int kRunHistorySize = 256;

// Developer switches of the floor, read once at the first run.
struct FloorTraces {
  bool any_step;  // some per-step trace below is on
  bool trace;     // VANTOR_INTERP_TRACE
  bool dtrace;
  i64 pctrace;    // every N-th step; 0 = off
  bool ibr;
  u32 ibr_lo, ibr_hi;
  bool ibr_any_frame;
  i64 ibr_frame;
  bool xce;
  bool cyc;
  u32 cyc_lo, cyc_hi;
  bool c2w;
  bool badpb;
};
const FloorTraces& floor_traces();

// What one run keeps for its diagnostics.
struct FloorRun {
  u32 entry;
  bool scheduled;
  bool ibr;  // this run is inside the IBRWATCH range
  bool traced;  // some per-step trace is on (FloorTraces::any_step)
  InterpStepTrace head[kRunHeadSize];
  int head_count;
  InterpStepTrace history[kRunHistorySize];  // with VANTOR_INTERP_TRACE
  u64 history_count;
  u64 steps;
  bool have_prev;  // kept while traced only
  u32 prev_pc;
  u32 prev_next;  // the address after the previous instruction, within its bank
  u8 prev_op;
};

const char* floor_run_name(u32 pc24);
void floor_run_begin(FloorRun* run, const CpuState* cpu, u32 entry, bool scheduled);

// The process-wide ring of recent steps, one record per interpreted
// instruction.
struct RecentStep {
  u32 pc24;
  i32 frame;
  u16 s;
  u8 op;
  u8 zero;  // never written: the ring starts zeroed
};
constexpr u64 kRecentSize = 8192;
extern RecentStep g_recent[kRecentSize];
extern u64 g_recent_total;
// The control transfer from the previous step of the run to pc24, with S
// after it, into the edge ring.
void floor_note_transfer(const FloorRun* run, u32 pc24, u16 s);
void floor_trace_before(FloorRun* run, const InterpCpu* core, u32 pc24, u8 op);

// The records of one step, written after the opcode peek and before the
// instruction runs; may end the process (bad-bank trap). Inline, as the rest
// of the step's bookkeeping: both builds of the run loop take it in. traced
// is run->traced, passed apart so that a build of the loop that never traces
// leaves the test out.
// The first step of a run never notes a transfer: prev_next holds the address
// of that step (floor_run_begin sets the entry, a run whose first address moves
// before its first step sets it again), so that the test needs no flag.
// The plain build (kPlain) keeps the step's address and opcode for the next
// step's transfer only where one can follow (floor_note_next and a transfer's
// floor_note_went_on do), and no step count: it neither traces nor looks at
// the count.
template <bool kPlain = false>
inline void floor_note_step(FloorRun* run, const InterpCpu* core, u32 pc24, u8 op, bool traced) {
  // Field by field, so that the byte that stays zero costs no store.
  RecentStep& r = g_recent[g_recent_total++ % kRecentSize];
  r.pc24 = pc24;
  r.frame = (i32)g_frame_counter;
  r.s = core->sp;
  r.op = op;
  if (pc24 != run->prev_next) [[unlikely]]
    floor_note_transfer(run, pc24, core->sp);
  if (run->head_count < kRunHeadSize) [[unlikely]]
    run->head[run->head_count++] = {pc24, op};
  if (traced) {
    floor_trace_before(run, core, pc24, op);
    run->have_prev = true;  // only the traces look at it
  }
  if (kPlain) return;
  run->prev_pc = pc24;
  run->prev_op = op;
  ++run->steps;
}

u8 interp_flow_length(u8 op);  // with the lengths below

// Where the step should go on, for the next step's transfer check: from the
// opcode and widths before it runs, or, after an instruction that ran whole
// from its opcode, from where it left the program counter (the same address
// for everything but a transfer, which takes its length).
void floor_note_next(FloorRun* run, const InterpCpu* core, u32 pc24, u8 op);
inline void floor_note_went_on(FloorRun* run, const InterpCpu* core, u32 pc24, u8 op) {
  const u8 flow = interp_flow_length(op);
  if (flow) [[unlikely]] {
    run->prev_next = (pc24 & 0xFF0000) | ((pc24 + flow) & 0xFFFF);
    run->prev_pc = pc24;
    run->prev_op = op;
  } else {
    run->prev_next = (u32)core->pb << 16 | core->pc;
  }
}
// Traces around the instruction; called only while some trace is on.
void floor_trace_after(FloorRun* run, u16 dp_before, u16 sp_before, const InterpCpu* core, u32 pc24,
                       u8 op, int cycles, u32 bus_transfers, u64 bus_master, u64 delta);
void floor_trace_call(const FloorRun* run, u8 op, u32 site, u32 target, bool handed_off,
                      u16 sp_pre, int body_result, u16 sp_post);
// The step-cap diagnostics before the registers are written back.
void floor_cap_report(const FloorRun* run, const InterpCpu* core, u32 last_pc, u8 last_op);
// The "[diag]" line after they are.
void floor_diag_line(const CpuState* cpu, const InterpCpu* core, u32 pc, u8 op);

// Instruction length with 8-bit immediates, plus one for a 16-bit accumulator
// or index immediate.
u32 interp_insn_length(u8 op, u8 m, u8 x);
// The length of an instruction that may leave the program counter elsewhere
// than after itself; 0 for the rest.
u8 interp_flow_length(u8 op);
// Edge kind by the opcode that moved the PC.
u8 interp_edge_kind(u8 op);

void floor_resume_append(u32 previous, u32 next, u16 s, u8 reason, u8 kind);

// ---- Fast-forwards (floor_fastforward.cpp) ------------------------------------
// Per run: the quiescence detector's history of states and its buckets.
// One step's machine state packed for a quick comparison: the registers, the
// flags, and the write and volatile-read counts.
// The write and volatile-read counts are not kept: only entries written
// since they last moved are searched (Quiescence::live), and those share them.
// No step number is kept: an entry is live only while W and V have not
// moved since it was written, and in that time the step count goes up by one
// a step (the progress that starts it again moves W or V: a changed read is
// a volatile one). So a live entry is at most 63 steps old (its slot comes
// round after 64) and was never kept at step 0 (a run's first step finds the
// counts moved and keeps nothing): the age and first-step tests always pass.
struct QuiescenceEntry {
  u64 regs;   // A, X, Y, S
  u64 place;  // PC, D, PB, DB, C, Z
  u64 flags;   // V, N, I, D, X, M, E, and above them a byte of the core that is no part of the state
  u64 repeat;  // how often the state had been seen before in the chain
};
// The flags word's state bytes.
constexpr u64 kQuiescenceFlags = 0x00FFFFFFFFFFFFFFull;

struct Quiescence {
  alignas(16) QuiescenceEntry history[64];
  // A bucket may still hold the bit of a slot written since under another
  // bucket: the program counter of the slot's entry tells which bucket holds
  // the slot now (a slot not yet written is never live).
  u64 buckets[64];
  // Entries written since the write and volatile-read counts last moved: the
  // counts only grow during a run, so no other entry can match.
  u64 live;
  // The sum of the two counts when live was last emptied. Neither count
  // falls during a run, so the sum stays the same exactly while both do:
  // one test serves for two.
  u64 live_moves;
};

void quiescence_clear(Quiescence* q);
// The last step of a chain at which the detector cannot fire yet: its
// history has not come round.
constexpr u64 kQuiescenceLastQuietStep = 63;

// The registers and flags lie together in the core, in this order; the
// quiescence check reads them as three words.
constexpr size_t kQuiescenceRegsAt = offsetof(InterpCpu, a);
static_assert(offsetof(InterpCpu, x) == kQuiescenceRegsAt + 2 && offsetof(InterpCpu, y) == kQuiescenceRegsAt + 4 &&
              offsetof(InterpCpu, sp) == kQuiescenceRegsAt + 6 && offsetof(InterpCpu, pc) == kQuiescenceRegsAt + 8 &&
              offsetof(InterpCpu, dp) == kQuiescenceRegsAt + 10 && offsetof(InterpCpu, pb) == kQuiescenceRegsAt + 12 &&
              offsetof(InterpCpu, db) == kQuiescenceRegsAt + 13 &&
              offsetof(InterpCpu, flag_c) == kQuiescenceRegsAt + 14 &&
              offsetof(InterpCpu, flag_z) == kQuiescenceRegsAt + 15 &&
              offsetof(InterpCpu, flag_v) == kQuiescenceRegsAt + 16 &&
              offsetof(InterpCpu, flag_n) == kQuiescenceRegsAt + 17 &&
              offsetof(InterpCpu, flag_i) == kQuiescenceRegsAt + 18 &&
              offsetof(InterpCpu, flag_d) == kQuiescenceRegsAt + 19 &&
              offsetof(InterpCpu, flag_x) == kQuiescenceRegsAt + 20 &&
              offsetof(InterpCpu, flag_m) == kQuiescenceRegsAt + 21 &&
              offsetof(InterpCpu, flag_e) == kQuiescenceRegsAt + 22,
              "the quiescence check reads the core's registers as three words");

inline u64 quiescence_word(const InterpCpu* core, size_t at) {
  u64 w;
  memcpy(&w, reinterpret_cast<const u8*>(core) + kQuiescenceRegsAt + at, sizeof w);
  return w;
}

// The registers and the place of the core as one block, for one copy and
// one comparison. Held in a vector register where there is one: left to
// itself, the compiler copies the two words through one anyway and takes
// them apart again for the search, which costs the step more than it saves.
#if defined(__SSE2__)
using QuiescenceBlock = __m128i;
inline QuiescenceBlock quiescence_block(const InterpCpu* core) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(reinterpret_cast<const u8*>(core) + kQuiescenceRegsAt));
}
inline void quiescence_put_block(QuiescenceEntry* e, QuiescenceBlock b) {
  _mm_store_si128(reinterpret_cast<__m128i*>(e), b);
}
inline bool quiescence_same_block(const QuiescenceEntry& e, QuiescenceBlock b) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(&e)), b)) == 0xFFFF;
}
inline u32 quiescence_block_pc(QuiescenceBlock b) { return (u32)_mm_extract_epi16(b, 4); }
#else
struct QuiescenceBlock {
  u64 regs, place;
};
inline QuiescenceBlock quiescence_block(const InterpCpu* core) {
  return {quiescence_word(core, 0), quiescence_word(core, 8)};
}
inline void quiescence_put_block(QuiescenceEntry* e, QuiescenceBlock b) {
  e->regs = b.regs;
  e->place = b.place;
}
inline bool quiescence_same_block(const QuiescenceEntry& e, QuiescenceBlock b) {
  return e.regs == b.regs && e.place == b.place;
}
inline u32 quiescence_block_pc(QuiescenceBlock b) { return (u16)b.place; }
#endif

// The repeat count for a state (0: not seen before in a chain) from the live
// entries of its bucket, in ascending slot order: the first whose state is
// the same gives its own count and one more.
// A slot written again under another bucket leaves its bit behind in the old
// one; its entry's program counter is not this bucket's, so it could never
// match: the search drops such a bit where it meets it, and the step's own
// write need not look for it.
inline u64 quiescence_repeat(Quiescence* q, u64 candidates, QuiescenceBlock block, u64 flags) {
  const u32 bucket = quiescence_block_pc(block) & 63;
  for (u64 bits = candidates; bits != 0; bits &= bits - 1) {
    const u32 at = (u32)__builtin_ctzll(bits);
    const QuiescenceEntry& e = q->history[at];
    if (!quiescence_same_block(e, block)) {
      if ((e.place & 63) != bucket) q->buckets[bucket] &= ~(1ull << at);  // the entry's program counter
      continue;
    }
    if (((e.flags ^ flags) & kQuiescenceFlags) != 0) continue;
    return e.repeat + 1;
  }
  return 0;
}

// Keeps a state in its slot (its step's, j mod 64), under its bucket (whose
// bits the caller has at hand), as live. The bucket's word is stored whole:
// adding the bit in place would read the word again, behind the stores
// before it, and that holds up every step.
inline void quiescence_keep(Quiescence* q, QuiescenceBlock block, u64 flags, u32 slot, u32 bucket, u64 in_bucket,
                            u64 repeat) {
  QuiescenceEntry& e = q->history[slot];
  const u64 bit = 1ull << slot;
  quiescence_put_block(&e, block);
  e.flags = flags;
  e.repeat = repeat;
  q->buckets[bucket] = in_bucket | bit;
  q->live |= bit;
}

// True when the current state has now been seen three times in a chain.
// Inline, as the rest of the step's bookkeeping: both builds of the run loop
// take it in.
// moves is W + V now (the caller may have it at hand).
inline bool quiescence_step(Quiescence* q, const InterpCpu* core, i32 j, u64 moves) {
  // The cheap test first: progress leaves nothing to match. A run's first
  // step (the only one at step 0: progress starts the count again at 1)
  // always finds the counts moved, as a run starts with none live, and keeps
  // nothing (its slot is not live, so what the slot held stays out of every
  // search until it is written again).
  if (moves != q->live_moves) [[unlikely]] {
    q->live = 0;
    q->live_moves = moves;
    if (j == 0) return false;
  }

  // The bucket and the live set only narrow the search: every entry that can
  // match holds the same state as the current one, the program counter
  // included, and was written since W and V last moved, so it is live and
  // sits in the bucket of that program counter. The instructions of a loop
  // lie apart, so the counter's low bits spread them without a hash.
  // A volatile read between two equal states makes them different.
  const u32 bucket = core->pc & 63;
  u64 in_bucket = q->buckets[bucket];
  const u64 candidates = in_bucket & q->live;
  const QuiescenceBlock block = quiescence_block(core);  // A X Y S, PC D PB DB C Z
  const u64 flags = quiescence_word(core, 16);             // V N I D X M E
  u64 repeat = 0;
  if (candidates != 0) [[unlikely]] {
    repeat = quiescence_repeat(q, candidates, block, flags);
    if (repeat >= 2) return true;
    in_bucket = q->buckets[bucket];  // the search may have dropped bits
  }
  quiescence_keep(q, block, flags, (u32)j & 63, bucket, in_bucket, repeat);
  return false;
}
inline bool quiescence_step(Quiescence* q, const InterpCpu* core, i32 j) {
  return quiescence_step(q, core, j, g_writes + g_volatile_reads);
}

// What the checks of steps first..last keep when each sees the state the
// step `steps` before it saw (a loop's passes, skipped), with the counts
// unmoved since those states were kept, all below the chain's 64th step
// (kQuiescenceLastQuietStep). No slot of the chain has come round yet, so
// the search of each such step meets, in the same order, the entries the
// search of its state's first sighting in the chain met, finds that sighting
// (kept with a count of 0) and drops no bit that search had not dropped: the
// step is kept with a count of 1, live, under its bucket. Not one of them
// can fire, so none is searched.
inline void quiescence_keep_passes(Quiescence* q, u64 first, u64 last, u64 steps) {
  for (u64 at = first; at <= last; ++at) {
    QuiescenceEntry& e = q->history[at];
    e = q->history[at - steps];
    e.repeat = 1;
    q->buckets[e.place & 63] |= 1ull << at;  // the entry's program counter
  }
  q->live |= (~0ull >> (63 - last)) & (~0ull << first);
}

// The detector in its first, plain form, kept as the reference the one
// above is held to: every entry keeps the whole state with its counts and
// its step, and a hash of the state picks the bucket. Nothing plays with
// it; the verify switch (VANTOR_QUIESCENCE_VERIFY) runs it beside the fast
// one at every step and ends the program where the two disagree.
struct QuiescenceRefEntry {
  u32 pc24;
  u16 a, x, y, s, d;
  u8 db, pb;
  u8 flags[9];  // c z v n i d m x e
  u64 w, v, v2;
  i32 step;
  i32 repeat;
};
constexpr u8 kQuiescenceNoBucket = 0xFF;
struct QuiescenceRef {
  QuiescenceRefEntry history[64];
  u64 buckets[64];
  u8 bucket_of[64];  // kQuiescenceNoBucket: the entry was never written
};

void quiescence_ref_clear(QuiescenceRef* q);
// The reference of the run at a nesting depth, cleared: made when first
// asked for and kept for the process.
QuiescenceRef* quiescence_ref_at_depth(i32 depth);
// The state's 64-bit hash; its bucket is the top six bits.
u64 quiescence_ref_hash(const InterpCpu* core, u64 writes, u64 volatile_byte_reads);
// True when the current state has now been seen three times in a chain.
bool quiescence_ref_step(QuiescenceRef* q, const InterpCpu* core, i32 j);

// The exit code of a disagreement (the write-log halt ends with 42, the
// bad-bank trap with 43).
constexpr int kQuiescenceVerifyExit = 44;
// VANTOR_QUIESCENCE_VERIFY, read once.
bool quiescence_verify_on();
// Runs the reference for the step and ends the program, with both answers,
// when it does not give the fast detector's.
void quiescence_verify(QuiescenceRef* q, const InterpCpu* core, i32 j, bool fast_fired);

// The idle-loop fast-forward: -1 when it does not apply or fell through to the
// address after the branch (the core's PC then points there), else the stop
// reason with the stop address in *stop_pc.
int idle_fastforward(InterpCpu* core, CpuState* cpu, u32 pc24, u32* stop_pc);
bool idle_fastforward_armed();
// The vertical-blank fast-forward (runs without a deadline only).
void vblank_fastforward(const InterpCpu* core, CpuState* cpu, u32 pc24);
bool vblank_fastforward_armed();
// The C2WATCH window of the title, for the trace.
bool c2watch_window(u32* lo, u32* hi);

// ---- Further modes and hooks (floor_hooks.cpp) --------------------------------
bool floor_hooks_filled();
bool floor_is_stop_address(u32 pc24);
bool floor_is_excluded_target(u32 target);
bool floor_is_spin_address(u32 pc24);
const InterpAddressHook* floor_address_hook(u32 pc24);  // null: none
void floor_call_step_hook(const CpuState* cpu, u32 pc24, u8 op);
void floor_call_before_call(const CpuState* cpu, u32 site, u32 target, u8 op);

// The yield run's poll gates: on unless VANTOR_NO_POLLGATE says otherwise;
// the gate's stop reason for the reads since the last progress, or -1.
constexpr u64 kPollGateReads = 8;
bool floor_poll_gates_on();
int floor_poll_gate(u64 joypad_reads, u64 volatile_reads);
// Controller-register reads made through the watched callbacks, which a
// yield run with the gates on installs in its core.
extern u64 g_joypad_reads;
u8 floor_read8_watched(void* ctx, u32 address);
bool floor_read16_watched(void* ctx, u32 address, u32 address2, u16* out);
