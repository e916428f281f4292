// runtime/floor.cpp — the interpreter floor's run loop and stop reasons. Its
// bus callbacks are in floor_bus.cpp, the access paths both inline in
// floor_internal.h.
//
// Every instruction is charged by its bus accesses plus 6 master cycles for
// each cycle beyond them, the DRAM-refresh stall is applied before and after,
// and the console and the cartridge are caught up to the guest clock after
// every instruction. Sound time is handed over in batches: at the flush
// threshold, at every stop and before every APU-port access (the sound unit
// cannot see the guest otherwise, so progress does not hand it over).
//
// Sections: [run state] [bus charging] [core record] [call hand-off]
// [unwind] [port polls] [status polls] [loop modes] [run loop]
// [bridge entry] [entry points] [APU flush] [bridge state]
#include "runtime/floor.h"
#include "runtime/floor_internal.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "console/apu.h"
#include "console/apu_sched.h"
#include "console/audio_stats.h"
#include "console/cart.h"
#include "console/dma.h"
#include "base/env.h"
#include "console/io_bridge.h"
#include "console/snes.h"
#include "coproc/gsu.h"
#include "runtime/aot.h"
#include "runtime/coverage.h"
#include "runtime/frame_driver.h"
#include "runtime/frame_runner.h"
#include "runtime/guest_bus.h"
#include "runtime/interp_core.h"
#include "runtime/interp_cpu.h"
#include "runtime/interp_cpu_internal.h"
#include "runtime/runtime.h"
#include "runtime/wlog.h"

using namespace floor_bus;

// Bridge state (process-wide, main thread only).
u32 g_resume_pc;
u64 g_deadline;
u64 g_pending_apu;
u64 g_writes;
u64 g_volatile_reads;
u64 g_volatile_byte_reads;
i32 g_depth;
i32 g_scheduled_nesting;
int g_last_stop = -1;

namespace {

// [run state] -------------------------------------------------------------------
constexpr u64 kDefaultStepCap = 2000000;
constexpr u64 kMinStepCap = 1000;

u32 g_wai_flag;
u64 g_touch_base_clock;  // guest clock when APU time was last handed over
InterpCpu* g_core;       // the innermost run's core

// The unwind a yield run armed, until a scheduled run's hand-off consumes it.
bool g_unwind_armed;
u32 g_unwind_pc;
u8 g_unwind_reason;

}  // namespace

// The state the bus callbacks (floor_bus.cpp) share with the run loop; the
// access paths that use it are in floor_internal.h.
namespace floor_bus {

ReadCacheEntry g_read_cache[64];
u64 g_changed_reads;  // C
u64 g_bus_master;
u32 g_bus_transfers;
u32 g_accounting;
u64 g_slow_reads;  // reads that went past the page map to the decode

// The APU-port byte read of the current step, for the poll fast-forward.
bool g_port_read_seen;
u32 g_port_read_address;
u8 g_port_read_value;
u64 g_port_read_clock;  // the guest clock the read synced the sound unit to

// The status-register byte read of the current step ($4210-$4212), for the
// status-poll skip.
bool g_status_read_seen;
u32 g_status_read_address;
u8 g_status_read_value;

bool g_beam_owed;
bool g_beam_owes_cart;
u64 g_beam_target;
u64 g_beam_event;
bool g_step_went_out;

}  // namespace floor_bus

namespace {

const char* const kStopNames[kInterpStopReasonCount] = {
    "irq_pending", "deadline",       "d9_irq",         "d9_deadline",    "quiescent",
    "stable_poll", "joypad_wait",    "nested_handoff", "yield_flag",     "wai",
    "deadline_unwind", "yield_unwind", "yield_primitive", "step_cap",   "external",
    "rollback"};

// The write log's register state counts as asked when the variable is merely
// present. It is looked up afresh at every run's entry, never inside the
// step loop, so a developer's tool can turn it on and off between runs.
bool wlog_state_asked() { return env_on_now(kSwWlogState); }

// [bus charging] ----------------------------------------------------------------
u64 step_cap() {
  static u64 cap;
  if (!cap) {
    const char* v = env_text("VANTOR_INTERP_STEP_CAP");
    cap = kDefaultStepCap;
    if (v) {
      long long n = strtoll(v, nullptr, 10);
      cap = n < (long long)kMinStepCap ? kMinStepCap : (u64)n;
    }
  }
  return cap;
}

// A word store to two of the picture unit's timeless ports: charged and
// counted as interp_bus_write16 does, and handed over whole with no catch-up.
// False for any other word.
template <bool kInCore, bool kNote = true>
[[gnu::always_inline]] inline bool write16_timeless_as(CpuState* cpu, u32 address, u32 address2, u16 value,
                                                       u8 is_rmw) {
  if (is_rmw || address2 != address + 1 || !timeless_write(address) || !io_write_is_timeless((u16)address2))
    return false;
  if (kInCore || g_accounting) {
    g_bus_transfers += 2;
    g_bus_master += 2 * kGuestBbusCycles;
  }
  ++g_writes;
  guest_write16_io_timeless(cpu, (u8)(address >> 16), (u16)address, value, kNote);
  return true;
}

// A word whose bytes (at address and address + 1) lie in one page of plain
// ROM or work RAM: its two byte reads, with one look at the map. False for
// any other word, which the caller reads otherwise.
template <bool kInCore>
[[gnu::always_inline]] inline bool read16_in_page(CpuState* cpu, u32 address, u32 address2, u16* out) {
  if (!kInCore) {
    address &= 0xFFFFFF;
    address2 &= 0xFFFFFF;
  }
  if (address2 != address + 1 || (address & kGuestPageMask) == kGuestPageMask) return false;
  const GuestPage& page = g_guest_pages[address >> kGuestPageShift];
  if (plain_page(address, page)) {
    const u8* bytes = plain_bytes(cpu, page);
    charge_page_as<kInCore>(page);
    charge_page_as<kInCore>(page);
    const u32 at = address & kGuestPageMask;
    g_guest_pages_cart->cpu_address = address + 1;
    cpu->open_bus = bytes[at + 1];
    *out = (u16)(bytes[at] | bytes[at + 1] << 8);
    return true;
  }
  if (page.kind != kGuestPageWram) return false;
  *out = read16_low_wram(cpu, address, page);
  return true;
}

// The same for a word written to one work-RAM page: its two byte writes in
// the core's order (a store low then high, a read-modify-write's write-back
// high then low). False where a byte write would not be plain.
template <bool kInCore, bool kNote = true>
[[gnu::always_inline]] inline bool write16_in_page(CpuState* cpu, u32 address, u32 address2, u16 value,
                                                   u8 is_rmw) {
  if (!kInCore) {
    address &= 0xFFFFFF;
    address2 &= 0xFFFFFF;
  }
  if (address2 != address + 1 || (address & kGuestPageMask) == kGuestPageMask) return false;
  if (regwrite_diag_maybe_on() || g_guest_wram_watch) return false;
  const GuestPage& page = g_guest_pages[address >> kGuestPageShift];
  if (page.kind != kGuestPageWram) return false;
  if (is_rmw) {
    write_wram<kInCore, kNote>(cpu, address + 1, page, (u8)(value >> 8));
    write_wram<kInCore, kNote>(cpu, address, page, (u8)value);
  } else {
    write_wram<kInCore, kNote>(cpu, address, page, (u8)value);
    write_wram<kInCore, kNote>(cpu, address + 1, page, (u8)(value >> 8));
  }
  return true;
}

bool sa1_board() { return g_snes && g_snes->cart && g_snes->cart->cart_type == 7; }

// [core record] -----------------------------------------------------------------
void load_core(InterpCpu* core, CpuState* cpu, u32 pc24) {
  guest_forget_fetch_page();
  memset(core, 0, sizeof *core);
  core->mem_ctx = cpu;
  core->read8 = interp_bus_read8;
  core->write8 = interp_bus_write8;
  core->read16_hook = interp_bus_read16;
  core->write16_hook = interp_bus_write16;
  core->a = cpu->A;
  core->x = cpu->X;
  core->y = cpu->Y;
  core->sp = cpu->S;
  core->dp = cpu->D;
  core->db = cpu->DB;
  core->pb = (u8)(pc24 >> 16);
  core->pc = (u16)pc24;
  core->flag_c = cpu->c & 1;
  core->flag_z = cpu->z & 1;
  core->flag_v = cpu->v & 1;
  core->flag_n = cpu->n & 1;
  core->flag_i = cpu->i & 1;
  core->flag_d = cpu->d & 1;
  core->flag_m = cpu->m & 1;
  core->flag_x = cpu->x & 1;
  core->flag_e = cpu->e & 1;
  core->brk_warning = 1;
}

void reload_core(InterpCpu* core, const CpuState* cpu) {
  core->a = cpu->A;
  core->x = cpu->X;
  core->y = cpu->Y;
  core->sp = cpu->S;
  core->dp = cpu->D;
  core->db = cpu->DB;
  core->pb = cpu->PB;
  core->flag_c = cpu->c & 1;
  core->flag_z = cpu->z & 1;
  core->flag_v = cpu->v & 1;
  core->flag_n = cpu->n & 1;
  core->flag_i = cpu->i & 1;
  core->flag_d = cpu->d & 1;
  core->flag_m = cpu->m & 1;
  core->flag_x = cpu->x & 1;
  core->flag_e = cpu->e & 1;
}

// A, X, Y and S lie in this order in both records, and the core's flag bytes
// C Z V N I D X M lie together.
static_assert(offsetof(CpuState, X) == offsetof(CpuState, A) + 2 &&
              offsetof(CpuState, Y) == offsetof(CpuState, A) + 4 &&
              offsetof(CpuState, S) == offsetof(CpuState, A) + 6);
static_assert(offsetof(InterpCpu, x) == offsetof(InterpCpu, a) + 2 &&
              offsetof(InterpCpu, y) == offsetof(InterpCpu, a) + 4 &&
              offsetof(InterpCpu, sp) == offsetof(InterpCpu, a) + 6);
static_assert(offsetof(InterpCpu, flag_z) == offsetof(InterpCpu, flag_c) + 1 &&
              offsetof(InterpCpu, flag_v) == offsetof(InterpCpu, flag_c) + 2 &&
              offsetof(InterpCpu, flag_n) == offsetof(InterpCpu, flag_c) + 3 &&
              offsetof(InterpCpu, flag_i) == offsetof(InterpCpu, flag_c) + 4 &&
              offsetof(InterpCpu, flag_d) == offsetof(InterpCpu, flag_c) + 5 &&
              offsetof(InterpCpu, flag_x) == offsetof(InterpCpu, flag_c) + 6 &&
              offsetof(InterpCpu, flag_m) == offsetof(InterpCpu, flag_c) + 7);

// Flag bytes C Z V N I D X M (bit 0 of each, gathered from bit 0 up) to P.
constexpr auto kPackedP = [] {
  std::array<u8, 256> p{};
  for (u32 g = 0; g < 256; ++g)
    p[g] = (u8)((g & 0x03) | (g & 0x0C) << 4 | (g >> 2 & 0x3C));
  return p;
}();

// Runs before every instruction. The status bytes of CpuState (P M X E N V Z C
// I D) are written from the core's flag word in a few wide stores: its bytes
// reversed give M X D I N V Z C, whose top half is N V Z C.
inline void store_core(const InterpCpu* core, CpuState* cpu) {
  static_assert(offsetof(CpuState, m) == offsetof(CpuState, P) + 1 &&
                offsetof(CpuState, x) == offsetof(CpuState, P) + 2 &&
                offsetof(CpuState, e) == offsetof(CpuState, P) + 3 &&
                offsetof(CpuState, n) == offsetof(CpuState, P) + 4 &&
                offsetof(CpuState, v) == offsetof(CpuState, P) + 5 &&
                offsetof(CpuState, z) == offsetof(CpuState, P) + 6 &&
                offsetof(CpuState, c) == offsetof(CpuState, P) + 7 &&
                offsetof(CpuState, i) == offsetof(CpuState, P) + 8 &&
                offsetof(CpuState, d) == offsetof(CpuState, P) + 9);
  memcpy(&cpu->A, &core->a, 8);
  cpu->D = core->dp;
  cpu->DB = core->db;
  cpu->PB = core->pb;
  u64 flags;
  memcpy(&flags, &core->flag_c, 8);
  const u64 reversed = __builtin_bswap64(flags);
  const u16 mx = (u16)reversed;
  const u32 nvzc = (u32)(reversed >> 32);
  memcpy(&cpu->m, &mx, 2);
  cpu->e = core->flag_e;
  memcpy(&cpu->n, &nvzc, 4);
  memcpy(&cpu->i, &core->flag_i, 2);  // I D
  cpu->P = kPackedP[((flags & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56];
}

// The opcode through the bus, uncharged; out of line, as it is rare.
[[gnu::noinline]] u8 fetch_opcode_on_bus(CpuState* cpu, u32 pc24, const GuestPage** plain_page) {
  *plain_page = nullptr;
  const u32 saved_accounting = g_accounting;
  g_accounting = 0;
  const u8 op = interp_bus_read8(cpu, pc24);
  g_accounting = saved_accounting;
  return op;
}

// The loop's look at the opcode, with the charge off: plain ROM and the work
// RAM of banks $7E-$7F (neither volatile) are read in place (and
// *plain_page says so: the core can then take the opcode as read, the loop
// charging the read), anything else through the bus, which the core reads
// again, charged. *plain_bytes is then where the page's bytes lie.
inline u8 fetch_opcode(CpuState* cpu, u32 pc24, const GuestPage** plain_page, const u8** plain_bytes) {
  const GuestPage& page = g_guest_pages[pc24 >> kGuestPageShift];
  const u8* bytes;
  if (page.kind == kGuestPageRom)  // a ROM page always has its bytes, as the bus takes them
    bytes = page.rom;
  else if (page.kind == kGuestPageWram && !system_bank(pc24))
    bytes = cpu->wram + page.wram;
  else
    return fetch_opcode_on_bus(cpu, pc24, plain_page);
  const u8 op = bytes[pc24 & kGuestPageMask];
  g_guest_pages_cart->cpu_address = pc24;
  cpu->open_bus = op;
  *plain_page = &page;
  *plain_bytes = bytes;
  return op;
}

// The plain page the plain build's last opcode came from: the next opcode in
// the same page is read without a look at the map, with the same effects. The
// map changes only when a run begins, so the page is forgotten only after a
// call out (which may run a nested one).
struct CodePage {
  u32 index;  // page number; kNoCodePage: none
  const u8* bytes;
  const GuestPage* page;
};
constexpr u32 kNoCodePage = ~0u;

inline u8 fetch_code_page_opcode(CpuState* cpu, const CodePage& code, u32 pc24) {
  const u8 op = code.bytes[pc24 & kGuestPageMask];
  g_guest_pages_cart->cpu_address = pc24;
  cpu->open_bus = op;
  return op;
}

u32 core_pc24(const InterpCpu* core) { return (u32)core->pb << 16 | core->pc; }

// What the loop looks at after an instruction, by opcode: most opcodes have
// nothing, so one table load decides.
enum : u8 { kAfterCall = 1, kAfterTableJump = 2, kAfterRti = 4 };
constexpr auto kAfterStep = [] {
  std::array<u8, 256> k{};
  k[0x20] = k[0x22] = k[0xFC] = kAfterCall;        // JSR, JSL, JSR (a,x)
  k[0x6C] = k[0x7C] = k[0xDC] = kAfterTableJump;   // JMP (a), JMP (a,x), JML [a]
  k[0x40] = kAfterRti;
  return k;
}();


// [call hand-off] ---------------------------------------------------------------
void report_gap(CpuState* cpu, u32 site, u32 target, u8 kind) {
  u8 entry_mx = (u8)((cpu->e & 1) << 2 | (cpu->m & 1) << 1 | (cpu->x & 1));
  int row = coverage_add_discovery(site, target, entry_mx, kind, 1);
  if (row < 0) return;
  coverage_note_observed(row);
  coverage_record_ram_routine(target, site, entry_mx);
  coverage_journal_observed(row);
}

// Call targets that stay interpreted even with a compiled body: every call
// of a scheduled run while VANTOR_LLE_BOUNCE begins with "0", the one address
// of VANTOR_LLE_INTERP_TARGET (bank bit 7 ignored), and the addresses listed
// in the file named by VANTOR_LLE_INTERP_TARGET_FILE.
struct BounceRules {
  bool no_bounce;
  bool have_target;
  u32 target;
  std::vector<u32> listed;  // sorted
};

BounceRules read_bounce_rules() {
  BounceRules r{};
  r.no_bounce = env_on(kSwLleNoBounce);
  if (const char* t = env_text("VANTOR_LLE_INTERP_TARGET")) {
    r.have_target = true;
    r.target = (u32)strtoul(t, nullptr, 16) & 0x7FFFFF;
  }
  if (const char* path = env_text("VANTOR_LLE_INTERP_TARGET_FILE")) {
    if (FILE* f = fopen(path, "r")) {
      char piece[64];
      while (fgets(piece, sizeof piece, f)) {
        char* end = nullptr;
        unsigned long v = strtoul(piece, &end, 16);
        if (end != piece && isxdigit((unsigned char)piece[0])) r.listed.push_back((u32)v & 0xFFFFFF);
      }
      fclose(f);
      std::sort(r.listed.begin(), r.listed.end());
    }
  }
  return r;
}

bool stays_interpreted(u32 target, bool scheduled) {
  static const BounceRules rules = read_bounce_rules();
  if (scheduled && rules.no_bounce) return true;
  if (rules.have_target && (target & 0x7FFFFF) == rules.target) return true;
  return std::binary_search(rules.listed.begin(), rules.listed.end(), target & 0xFFFFFF);
}

constexpr u32 kLowWramEnd = 0x2000;  // the low work-RAM mirror of bank 0

// The words the floor's core does not find whole in one plain page, out of
// line so that an instruction carries a single call for them: what the core
// itself would do when the bus leaves a word to it (the word hook, else the
// two byte accesses in its order).
[[gnu::noinline]] u16 fetch16_split(CpuState* cpu, u32 address) {
  const u8 lo = read8_as<true>(cpu, address);
  return (u16)(lo | read8_as<true>(cpu, (address & 0xFF0000) | (u16)(address + 1)) << 8);
}

// An operand read past the remembered fetch page: the plain read, and the
// page remembered when it is plain (ROM, or the work RAM of banks $7E-$7F:
// a program that waits for a coprocessor runs there). A work-RAM page's
// bytes are those of the run's CPU record, so each run starts with none
// remembered (load_core).
void remember_fetch_page(const CpuState* cpu, u32 address) {
  const GuestPage& page = g_guest_pages[address >> kGuestPageShift];
  if (plain_page(address, page))
    g_guest_fetch_page = {address & ~kGuestPageMask, plain_bytes(cpu, page), page.cost};
}

[[gnu::noinline]] u8 fetch8_elsewhere(CpuState* cpu, u32 address) {
  const u8 value = read8_as<true>(cpu, address);
  remember_fetch_page(cpu, address);
  return value;
}

[[gnu::noinline]] u16 fetch16_elsewhere(CpuState* cpu, u32 address) {
  u16 word;
  if (!read16_in_page<true>(cpu, address, address + 1, &word)) return fetch16_split(cpu, address);
  remember_fetch_page(cpu, address);
  return word;
}

// A byte store of the core while a write log is on: the same write with its note.
[[gnu::noinline]] void write8_noted(CpuState* cpu, u32 address, u8 value) { write8_as<true>(cpu, address, value); }

[[gnu::noinline]] u16 read16_split(CpuState* cpu, u32 lo, u32 hi) {
  u16 word;
  if (interp_bus_read16(cpu, lo, hi, &word)) return word;
  const u8 low = read8_as<true>(cpu, lo);
  return (u16)(low | read8_as<true>(cpu, hi) << 8);
}

[[gnu::noinline]] void write16_split(CpuState* cpu, u32 lo, u32 hi, u16 value, u8 is_rmw) {
  if (interp_bus_write16(cpu, lo, hi, value, is_rmw)) return;
  if (is_rmw) {
    write8_as<true>(cpu, hi, (u8)(value >> 8));
    write8_as<true>(cpu, lo, (u8)value);
  } else {
    write8_as<true>(cpu, lo, (u8)value);
    write8_as<true>(cpu, hi, (u8)(value >> 8));
  }
}

// A word write of the core. The write logs are tested once, as for a byte.
template <bool kNote>
[[gnu::always_inline]] inline void write16_as(CpuState* cpu, u32 lo, u32 hi, u16 value, u8 is_rmw) {
  if (!write16_in_page<true, kNote>(cpu, lo, hi, value, is_rmw) &&
      !write16_timeless_as<true, kNote>(cpu, lo, hi, value, is_rmw))
    write16_split(cpu, lo, hi, value, is_rmw);
}

[[gnu::noinline]] void write16_noted(CpuState* cpu, u32 lo, u32 hi, u16 value, u8 is_rmw) {
  write16_as<true>(cpu, lo, hi, value, is_rmw);
}

[[gnu::noinline]] void write16_any(CpuState* cpu, u32 lo, u32 hi, u16 value, u8 is_rmw) {
  if (wlog_guest_writes_noted()) {
    write16_noted(cpu, lo, hi, value, is_rmw);
    return;
  }
  write16_as<false>(cpu, lo, hi, value, is_rmw);
}

// The core on the guest bus itself, for the steps that run whole from a
// fetched opcode: the plain-memory paths of the bus inline into the
// instructions, and what they do not serve goes to the functions load_core
// installs as the core's callbacks.
struct FloorBus {
  static CpuState* cpu_of(const InterpCpu* c) { return (CpuState*)c->mem_ctx; }
  [[gnu::always_inline]] static u8 read8(InterpCpu* c, u32 address) { return read8_as<true>(cpu_of(c), address); }
  [[gnu::always_inline]] static void write8(InterpCpu* c, u32 address, u8 value) {
    if (wlog_guest_writes_noted()) {
      write8_noted(cpu_of(c), address, value);
      return;
    }
    write8_as<true, false>(cpu_of(c), address, value);
  }
  [[gnu::always_inline]] static bool read16(InterpCpu* c, u32 lo, u32 hi, u16* out) {
    if (!read16_in_page<true>(cpu_of(c), lo, hi, out)) *out = read16_split(cpu_of(c), lo, hi);
    return true;
  }
  // A word write is the last access of its instruction: out of line it is a
  // jump, and the instructions' byte paths keep no registers for its calls.
  [[gnu::always_inline]] static bool write16(InterpCpu* c, u32 lo, u32 hi, u16 value, u8 is_rmw) {
    write16_any(cpu_of(c), lo, hi, value, is_rmw);
    return true;
  }
  // Operands come from the remembered plain page with the effects of a plain
  // read there (the charge, the cartridge's address, the open bus), from
  // anywhere else through the map.
  [[gnu::always_inline]] static u8 fetch8(InterpCpu* c, u32 address) {
    const u32 at = address - g_guest_fetch_page.first;
    if (__builtin_expect(at > kGuestPageMask, 0)) return fetch8_elsewhere(cpu_of(c), address);
    ++g_bus_transfers;
    g_bus_master += g_guest_fetch_page.cost;
    g_guest_pages_cart->cpu_address = address;
    const u8 value = g_guest_fetch_page.bytes[at];
    cpu_of(c)->open_bus = value;
    return value;
  }
  // An operand word is read whole only from plain memory: elsewhere its
  // bytes are two reads (an I/O word read would sync the sound unit once).
  [[gnu::always_inline]] static bool fetch16(InterpCpu* c, u32 address, u16* out) {
    const u32 at = address - g_guest_fetch_page.first;
    if (__builtin_expect(at >= kGuestPageMask, 0)) {  // not both bytes in the page
      *out = fetch16_elsewhere(cpu_of(c), address);
      return true;
    }
    g_bus_transfers += 2;
    g_bus_master += 2u * g_guest_fetch_page.cost;
    g_guest_pages_cart->cpu_address = address + 1;
    const u8* bytes = g_guest_fetch_page.bytes;
    cpu_of(c)->open_bus = bytes[at + 1];
    *out = (u16)(bytes[at] | bytes[at + 1] << 8);
    return true;
  }
  // Stack bytes lie in bank 0, nearly always in the low work-RAM mirror,
  // which the map always holds as work RAM: the pushes and pulls go straight
  // to that page (a push inline, a pull through the volatile read every read
  // there takes), with the charges and the counts of any other access there.
  [[gnu::always_inline]] static u8 stack_read8(InterpCpu* c, u32 address) {
    if (address < kLowWramEnd) return read8_low_wram(cpu_of(c), address, g_guest_pages[address >> kGuestPageShift]);
    return interp_bus_read8(c->mem_ctx, address);
  }
  [[gnu::always_inline]] static void stack_write8(InterpCpu* c, u32 address, u8 value) {
    if (address < kLowWramEnd && !g_guest_wram_watch && !wlog_guest_writes_noted()) {
      write_wram<true, false>(cpu_of(c), address, g_guest_pages[address >> kGuestPageShift], value);
      return;
    }
    interp_bus_write8(c->mem_ctx, address, value);
  }
};
using FloorCore = InterpCoreOf<FloorBus>;

// Results of one run of the loop.
constexpr int kRunStopped = 1;
constexpr int kRunCapped = 0;

// [unwind] ----------------------------------------------------------------------
// A body came back unwinding: a scheduled run consumes the unwind and stops
// at the armed PC; any other run passes it on.
int take_unwind(CpuState* cpu, InterpCpu* core, bool scheduled) {
  store_core(core, cpu);
  interp_apu_flush(cpu);
  if (!scheduled) {
    floor_resume_append(g_resume_pc, g_resume_pc, cpu->S, kStopNestedHandoff, kResumeUnwindArm);
    g_last_stop = kStopNestedHandoff;
    return kInterpUnwind;
  }
  g_unwind_armed = false;
  floor_resume_append(g_resume_pc, g_unwind_pc, cpu->S, g_unwind_reason, kResumeUnwindConsume);
  g_resume_pc = g_unwind_pc;
  g_last_stop = g_unwind_reason;
  return kRunStopped;
}

// After a call or a table jump: a call whose target has a compiled body
// (and may leave the floor) runs that body. kGoOn when the run goes on, else
// the run's result, with the registers written back and the APU flushed. Out
// of line: the loop's registers are better spent on the common step.
constexpr int kGoOn = -1000;

template <bool kHooked>
[[gnu::noinline]] int after_transfer(CpuState* cpu, InterpCpu* core_ptr, FloorRun* run_ptr, u32 pc24, u8 op,
                                     u8 after, bool scheduled, u16 entry_s) {
  InterpCpu& core = *core_ptr;
  FloorRun& run = *run_ptr;
  int result = kRunStopped;
  store_core(&core, cpu);
  u32 target = core_pc24(&core);
  if (after & kAfterTableJump) {
    if (!aot_has_body(cpu, target)) report_gap(cpu, pc24, target, 4);
    return kGoOn;
  }
  if (kHooked) floor_call_before_call(cpu, pc24, target, op);
  const bool body = aot_has_body(cpu, target);
  if (!body || stays_interpreted(target, scheduled) || (kHooked && floor_is_excluded_target(target))) {
    if (!body) report_gap(cpu, pc24, target, 3);
    floor_trace_call(&run, op, pc24, target, false, core.sp, 0, core.sp);
    return kGoOn;
  }
  if (g_pending_apu >= interp_apu_flush_threshold()) interp_apu_flush(cpu);
  settle_beam();
  const u16 sp_pre = cpu->S;
  u8 running = g_interp_running;
  g_interp_running = 0;
  interp_edge_record(pc24, target, kEdgeAotCall, op, sp_pre);
  int body_result = aot_call(cpu, target, op == 0x22 ? 3 : 2);
  g_beam_event = 0;
  g_interp_running = running;
  reload_core(&core, cpu);
  floor_trace_call(&run, op, pc24, target, true, sp_pre, body_result, cpu->S);
  if (body_result == 0) {
    u32 len = op == 0x22 ? 4 : 3;
    u32 next = (pc24 + len + aot_return_skip(target)) & 0xFFFFFF;
    core.pb = (u8)(next >> 16);
    core.pc = (u16)next;
    return kGoOn;
  }
  if (body_result == kInterpUnwind && g_unwind_armed) return take_unwind(cpu, &core, scheduled);
  if (scheduled) {
    if (body_result != 1) {
      static u32 printed;
      if (thin_first_n(&printed, 8))
        fprintf(stderr,
                "[interp_bridge] yield-mode NLR exit (non-unwind) _air=%d target=$%06X "
                "frame=%d site=$%06X sp_pre=$%04X sp=$%04X s_enter=$%04X - contained bail\n",
                body_result, target, (int)g_frame_counter, pc24, sp_pre, cpu->S, entry_s);
      result = kRunCapped;
    }
  } else if (body_result != 1 || cpu->S > entry_s) {
    result = g_depth < 2 ? 1 : body_result + 2;
  }
  store_core(&core, cpu);
  interp_apu_flush(cpu);
  return result;
}

// [port polls] ------------------------------------------------------------------
//
// A CPU waiting for the sound CPU re-reads one APU port in a loop that changes
// nothing else (LDA $2140 / CMP / BNE): every pass costs the same, reads the
// same value and syncs the sound unit a few cycles further. Once a pass has
// been seen whole (from one read to the next: same instruction, registers,
// value and counts, no write, no other access past the page map, no beam
// event, no refresh), the passes to come are known up to the first one whose
// read could see the sound CPU's answer: the unit runs ahead to its next port
// write and the CPU skips the passes that read before it, all charged as if
// run. The skip stays short of the beam's next event, the deadline, the next
// refresh and the step cap, and the unit never goes past the next read the
// CPU makes, so nothing can see that it ran early.

// A poll's pass, as the step that reads the polled register leaves it: the
// core, the counts and the clocks.
struct PollPass {
  bool valid;
  u32 pc24, address;
  u8 value;
  u64 regs, place, flags;
  u64 writes, changed, volatile_reads, volatile_byte_reads, slow_reads;
  u64 master, cpu_cycles, refresh, beam_event;
  u64 j;
};

inline u64 core_word(const InterpCpu* core, size_t at) {
  u64 w;
  memcpy(&w, reinterpret_cast<const u8*>(core) + offsetof(InterpCpu, a) + at, sizeof w);
  return w;
}

// The refresh count at the guest clock now, as settling the refresh clock
// would leave it (after a step's account the clock is always marked).
inline u64 refresh_count_now(u64 t) {
  const RefreshClock& r = g_refresh_clock;
  return r.accumulator + (r.armed && t >= r.mark ? t - r.mark : 0);
}

PollPass poll_pass_now(const CpuState* cpu, const InterpCpu* core, u32 pc24, u32 address, u8 value, u64 j) {
  PollPass now;
  now.refresh = refresh_count_now(cpu->master_cycles);
  now.valid = true;
  now.pc24 = pc24;
  now.address = address;
  now.value = value;
  now.regs = core_word(core, 0);
  now.place = core_word(core, 8);
  now.flags = core_word(core, 16) & 0x00FFFFFFFFFFFFFFull;
  now.writes = g_writes;
  now.changed = g_changed_reads;
  now.volatile_reads = g_volatile_reads;
  now.volatile_byte_reads = g_volatile_byte_reads;
  now.slow_reads = g_slow_reads;
  now.master = cpu->master_cycles;
  now.cpu_cycles = cpu->cpu_cycles;
  now.beam_event = g_beam_event;
  now.j = j;
  return now;
}

// Whether the loop went from one read to the next as it goes round: the same
// instruction, value, registers and flags, no write, `reads` volatile reads
// (none of them changed) and one access past the page map (the read), with
// the beam deferred at the read.
bool poll_pass_same(const PollPass& was, const PollPass& now, u64 reads) {
  return was.valid && was.pc24 == now.pc24 && was.address == now.address && was.value == now.value &&
         was.regs == now.regs && was.place == now.place && was.flags == now.flags && was.writes == now.writes &&
         was.changed == now.changed && now.volatile_reads - was.volatile_reads == reads &&
         now.volatile_byte_reads - was.volatile_byte_reads == reads && now.slow_reads == was.slow_reads + 1 &&
         g_beam_owed && now.beam_event && now.master > was.master && now.j > was.j;
}

// And as a whole pass besides: no beam event met, and the refresh counted on
// with the clock and no stall.
bool poll_pass_whole(const PollPass& was, const PollPass& now, u64 reads) {
  return poll_pass_same(was, now, reads) && was.beam_event == now.beam_event && now.refresh > was.refresh &&
         now.refresh - was.refresh == now.master - was.master;
}

// What one pass moves: the clock, the CPU's cycles and the step count.
struct PollMeasure {
  u64 master, cpu_cycles, steps;
};

// Moves the clock and the counts over `skip` more passes of measure m after
// the read p holds, as running them would have (`reads` volatile reads a
// pass), with the console's deferred catch-up and the refresh count
// following; p is left as the last skipped pass's read left it. Returns the
// step count.
u64 poll_pass_skip(PollPass* p, const PollMeasure& m, CpuState* cpu, u64 skip, u64 reads) {
  cpu->master_cycles += skip * m.master;
  cpu->coproc_clock = cpu->master_cycles;
  cpu->cpu_cycles += skip * m.cpu_cycles;
  g_volatile_reads += skip * reads;
  g_volatile_byte_reads += skip * reads;
  g_slow_reads += skip;
  p->refresh += skip * m.master;
  runtime_refresh_set(p->refresh, cpu->master_cycles);
  g_beam_target = cpu->master_cycles;
  p->master = cpu->master_cycles;
  p->cpu_cycles = cpu->cpu_cycles;
  p->volatile_reads = g_volatile_reads;
  p->volatile_byte_reads = g_volatile_byte_reads;
  p->slow_reads = g_slow_reads;
  p->j += skip * m.steps;
  return p->j;
}

struct PortPoll {
  PollPass pass;
  u64 read_clock;  // the guest clock the read synced the sound unit to
};

// After a step that read an APU port byte; may move the clock, the counts and
// the step count j over whole passes of the loop: returns j then.
[[gnu::noinline]] u64 port_poll_step(PortPoll* p, CpuState* cpu, const InterpCpu* core, u32 pc24, u64 j,
                                     u64 cap) {
  const PortPoll was = *p;
  const PortPoll now = {poll_pass_now(cpu, core, pc24, g_port_read_address, g_port_read_value, j),
                        g_port_read_clock};
  *p = now;
  const u64 pass = now.pass.master - was.pass.master;
  if (!poll_pass_whole(was.pass, now.pass, 1) || now.read_clock - was.read_clock != pass) return j;
  Apu* apu = g_snes->apu;
  if (!apu || !apu_guest_sync_active() || !apu->anchored || apu->queue_write != apu->queue_read ||
      apu_port_read_hook_count() != 0)
    return j;

  // Passes that fit: the read after the last skipped one comes before the
  // beam's next event and the deadline, and no skipped step reaches a refresh
  // or the step cap.
  u64 end = now.pass.beam_event;
  if (g_deadline && g_deadline < end) end = g_deadline;
  const u64 steps = now.pass.j - was.pass.j;
  if (now.read_clock + pass >= end) return j;
  u64 most = (end - 1 - now.read_clock) / pass - 1;
  const u64 by_refresh = (kDotsPerLine - 1 - now.pass.refresh) / pass;
  if (by_refresh < most) most = by_refresh;
  if (now.pass.j + steps >= cap) return j;
  const u64 by_cap = (cap - 1 - now.pass.j) / steps - 1;
  if (by_cap < most) most = by_cap;
  if (most == 0) return j;

  // The sound unit at the read of pass k (k = 0 is this one's).
  const auto unit_time = [&](u64 k) {
    return apu_time_for(apu, apu_target_cycle_at(now.read_clock + k * pass));
  };
  audio_stats_set_phase(1);
  const u64 before = apu->apu_cycles;
  u64 written_at = 0;
  u64 skip = most;
  if (apu_run_until_port_write(apu, unit_time(most), &written_at)) {
    skip = 0;
    while (skip < most && unit_time(skip + 1) <= written_at) ++skip;
  }
  audio_stats_add_sync_cycles(0, apu->apu_cycles - before);
  audio_stats_set_phase(0);
  if (skip == 0) return j;

  g_io_touch_count += skip * 256;
  g_apu_touch_count += skip * 256;
  g_touch_base_clock += skip * pass;
  p->read_clock += skip * pass;
  const PollMeasure m = {pass, now.pass.cpu_cycles - was.pass.cpu_cycles, steps};
  return poll_pass_skip(&p->pass, m, cpu, skip, 1);
}

// [status polls] ----------------------------------------------------------------
//
// A CPU waiting for the beam re-reads $4210, $4211 or $4212 in a loop that
// changes nothing else (BIT $4212 / BPL): every pass costs the same and reads
// the same value until the beam reaches the point where the value changes.
// Once a pass has been seen whole (from one read to the next: same
// instruction, registers, value and counts, no write, no other access past
// the page map, no beam event, no refresh), the passes to come read the same
// value up to the beam's next event (the line's end, where the blank, NMI
// and joypad bits change, or an HDMA point) and, for $4212 while the beam is
// left of it, the H-blank dot; the CPU skips them, all charged as if
// run. Where a pass that goes round as the whole one did meets a beam event
// or a refresh, the skip goes on from the read after it with the whole
// pass's measure. A read of $4210 or $4211 clears a flag only when it was
// set, so a pass that reads the same value changes nothing. The skip stays
// short of the deadline, the next refresh, the next sound flush and the step
// cap.
// IRQs (whose points the value does not show) and the automatic joypad read
// (whose busy bit falls between events) refuse it.
//
// The quiescence detector can fire only once its history has come round
// (below the 64th step of a chain no entry of the chain has been written
// over, and its first, lowest sighting counts 0): a pass without a volatile
// read keeps its chain going, so its passes are skipped only below that
// step, and the history is kept as the skipped steps would have kept it.
// A pass that reads $4212 (volatile) starts a chain of its own every pass.

}  // namespace

// Passes that fit: each skipped step ends before the beam's next event,
// for $4212 the H-blank dot while the beam is left of it, and the deadline;
// none reaches a refresh, a sound flush or the step cap, nor, while a
// quiescence chain goes on, the chain's 64th step. The console stands where
// the read saw it, at the start of the reading step.
u64 status_poll_passes(const Snes* snes, const StatusPass& s, u64 deadline, u64 pending_apu,
                       u64 flush_threshold, u64 cap) {
  if (snes->hirq_enable || snes->virq_enable || snes->joypad_busy > 0 || (snes->dma && snes->dma->busy)) return 0;
  u64 end = s.beam_event;
  if (s.volatile_read && snes->dot < kHdmaDot) end = std::min(end, snes->master - snes->dot + kHdmaDot);
  if (deadline && deadline < end) end = deadline;
  if (s.at + s.pass >= end) return 0;
  u64 most = (end - 1 - s.at) / s.pass;
  most = std::min(most, (kDotsPerLine - 1 - s.refresh) / s.pass);
  if (pending_apu + s.pass >= flush_threshold) return 0;
  most = std::min(most, (flush_threshold - 1 - pending_apu) / s.pass);
  if (s.j + s.steps >= cap) return 0;
  most = std::min(most, (cap - 1 - s.j) / s.steps - 1);
  if (s.chain) {
    if (s.j + s.steps > kQuiescenceLastQuietStep) return 0;
    most = std::min(most, (kQuiescenceLastQuietStep - s.j) / s.steps);
  }
  return most;
}

namespace {

struct StatusPoll {
  PollPass pass;
  u64 io_touch, apu_touch;
  // The last whole pass, while every pass since went as it did (steps 0:
  // none), and what it moved of the touch counts.
  PollMeasure measure;
  u64 measure_io_touch, measure_apu_touch;
};

// Whether a pass that took `master` cycles, from a refresh count of `was` to
// one of `now`, ran as one of `measured` cycles with whole refresh stalls in
// it: the stalls add their cycles to the clock and leave the count a line
// lower each.
bool same_but_refresh(u64 master, u64 measured, u64 was, u64 now) {
  if (master < measured || (master - measured) % kRefreshCyclesPerLine != 0) return false;
  return was + measured == now + (master - measured) / kRefreshCyclesPerLine * kDotsPerLine;
}

// The quiescence checks of the skipped steps first..last, each seeing the
// state a pass before it (steps earlier) saw. The reference detector, when
// the verify switch is on, takes them one by one.
void keep_skipped_quiescence(Quiescence* q, QuiescenceRef* reference, u64 first, u64 last, u64 steps) {
  quiescence_keep_passes(q, first, last, steps);
  if (!reference) return;
  InterpCpu state{};
  for (u64 at = first; at <= last; ++at) {
    const QuiescenceEntry& e = q->history[at];
    u8* regs = reinterpret_cast<u8*>(&state) + kQuiescenceRegsAt;
    memcpy(regs, &e.regs, 8);
    memcpy(regs + 8, &e.place, 8);
    memcpy(regs + 16, &e.flags, 8);
    quiescence_verify(reference, &state, (i32)at, false);
  }
}

// After a step that read a status register; may move the clock, the counts
// and the step count j over whole passes of the loop: returns j then.
[[gnu::noinline]] u64 status_poll_step(StatusPoll* p, CpuState* cpu, const InterpCpu* core, u32 pc24, u64 j,
                                       u64 cap, u64 flush_threshold, Quiescence* quiet,
                                       QuiescenceRef* reference) {
  // The pass's only volatile read is the status read itself, and only $4212
  // is volatile.
  const u64 reads = (u16)g_status_read_address == 0x4212 ? 1 : 0;
  const PollPass now = poll_pass_now(cpu, core, pc24, g_status_read_address, g_status_read_value, j);
  PollPass& was = p->pass;
  const PollMeasure m = {now.master - was.master, now.cpu_cycles - was.cpu_cycles, now.j - was.j};
  const u64 io_touch = g_io_touch_count - p->io_touch, apu_touch = g_apu_touch_count - p->apu_touch;
  // A whole pass measures the loop. A pass that went round as the measured
  // one did (the same steps, cycles and accesses) but met a beam event
  // before the read, or a refresh, leaves the loop as a whole pass would:
  // the beam's events take no CPU time and the refresh only its stall, and
  // the read after them sees the value the passes to come will see.
  bool measured = false;
  if (poll_pass_same(was, now, reads)) {
    PollMeasure& last = p->measure;
    if (was.beam_event == now.beam_event && now.refresh - was.refresh == m.master) {
      last = m;
      p->measure_io_touch = io_touch;
      p->measure_apu_touch = apu_touch;
      measured = true;
    } else {
      measured = last.steps == m.steps && last.cpu_cycles == m.cpu_cycles && p->measure_io_touch == io_touch &&
                 p->measure_apu_touch == apu_touch && same_but_refresh(m.master, last.master, was.refresh, now.refresh);
    }
  }
  if (!measured) p->measure.steps = 0;
  was = now;
  p->io_touch = g_io_touch_count;
  p->apu_touch = g_apu_touch_count;
  if (!measured) return j;
  const PollMeasure& pass = p->measure;
  StatusPass s{};
  s.at = now.master;
  s.pass = pass.master;
  s.steps = pass.steps;
  s.j = now.j;
  s.refresh = now.refresh;
  s.beam_event = now.beam_event;
  s.volatile_read = reads != 0;
  s.chain = reads == 0 && quiet;
  const u64 skip = status_poll_passes(g_snes, s, g_deadline, g_pending_apu, flush_threshold, cap);
  if (skip == 0) return j;

  if (s.chain) keep_skipped_quiescence(quiet, reference, s.j + 1, s.j + skip * s.steps, s.steps);
  g_io_touch_count += skip * p->measure_io_touch;
  g_apu_touch_count += skip * p->measure_apu_touch;
  g_pending_apu += skip * pass.master;
  p->io_touch = g_io_touch_count;
  p->apu_touch = g_apu_touch_count;
  return poll_pass_skip(&p->pass, pass, cpu, skip, reads);
}

// How a run is driven, fixed for the run: by the caller, the switches, the
// board and the title's fast-forwards.
enum RunKind : u8 { kRunScheduled, kRunInterrupt, kRunYield, kRunCall };

struct LoopMode {
  bool scheduled, log_state, idle_ff, vblank_ff, traced, lazy_beam, sa1, lazy_when_stopped;
  // The hooked build: a hook table is filled, or a yield or plain call run.
  bool hooked, yield, call, gates;
  bool costed;  // the coverage switch, settled before the program runs
  bool sampled;  // a developer's sampler of the core's steps is on
  const Gsu* gsu;
};

// [loop modes] ------------------------------------------------------------------
// The core's two samplers, their switches read now if they were not yet.
bool core_samplers_on() {
  if (g_interp_sampler_states.phase < 0) interp_phase_sampler_read_switch();
  if (g_interp_sampler_states.opcode_hist < 0) interp_opcode_hist_read_switch();
  return interp_samplers_unsettled_or_on();
}

LoopMode loop_mode(RunKind kind) {
  const bool scheduled = kind == kRunScheduled;
  LoopMode m{};
  m.scheduled = scheduled;
  m.yield = kind == kRunYield;
  m.call = kind == kRunCall;
  m.hooked = m.yield || m.call || floor_hooks_filled();
  m.gates = m.yield && floor_poll_gates_on();
  m.log_state = wlog_state_asked();
  m.idle_ff = scheduled && idle_fastforward_armed();
  m.vblank_ff = scheduled && !g_deadline && vblank_fastforward_armed();
  m.traced = floor_traces().any_step;
  m.costed = coverage_is_enabled();
  m.sampled = core_samplers_on();
  const u8 board = g_snes && g_snes->cart ? g_snes->cart->cart_type : 0;
  // Hooks look at the console: it stays level with the guest in their runs.
  m.lazy_beam = (board == kCartLoRom || board == kCartHiRom) && !m.idle_ff && !m.vblank_ff && !m.traced && !m.hooked;
  m.sa1 = board == kCartSa1;
  m.gsu = board == kCartSuperFx ? g_snes->cart->gsu : nullptr;
  m.lazy_when_stopped = m.gsu && !m.idle_ff && !m.vblank_ff && !m.traced && !m.hooked;
  return m;
}

// The common run is compiled on its own (kPlain): scheduled, with the beam
// deferred (so on a plain board, with no fast-forward, nothing traced and no
// hooks), no state logged, no cost coverage and no sampler. Every step's tests
// of the other modes fold away. The hooks and the yield and call runs have a
// build of their own (kHooked), so that their tests fold away from the other
// runs as well.
bool plain_mode(const LoopMode& m) {
  return m.scheduled && m.lazy_beam && !m.log_state && !m.costed && !m.sampled;
}

// What the hooked build keeps for the tests before each step.
struct HookedRun {
  u8 flag;                   // the yield flag at entry
  u64 seen_writes, seen_changed;  // W and C when the gates last counted from
  u64 gate_joypad, gate_volatile;  // the counts then
};

// The hooked build's tests before the instruction at pc24, in this order:
// the yield run's flag, due interrupt, deadline and poll gates, then the stop
// addresses and the address hook. The stop reason (the run stops at pc24), -1
// to go on, or kRedirected when a hook moved the run elsewhere.
constexpr int kRedirected = -2;

[[gnu::noinline]] int hooked_step(HookedRun* h, const LoopMode& mode, InterpCpu* core, CpuState* cpu, u32 pc24,
                                  u64 j, bool first) {
  if (mode.yield) {
    if (cpu->wram[kInterpYieldFlagAddress] != h->flag) return kStopYieldFlag;
    if (j > 0 && !core->flag_i && game_irq_pending()) return kStopYieldUnwind;
    if (g_deadline && cpu->master_cycles >= g_deadline) return kStopDeadlineUnwind;
    if (mode.gates) {
      if (g_writes != h->seen_writes || g_changed_reads != h->seen_changed) {
        h->seen_writes = g_writes;
        h->seen_changed = g_changed_reads;
        h->gate_joypad = g_joypad_reads;
        h->gate_volatile = g_volatile_reads;
      }
      const int gate = floor_poll_gate(g_joypad_reads - h->gate_joypad, g_volatile_reads - h->gate_volatile);
      if (gate >= 0) return gate;
    }
  }
  if (!first && floor_is_stop_address(pc24)) return kStopExternal;
  if (const InterpAddressHook* hook = floor_address_hook(pc24)) {
    store_core(core, cpu);
    const u32 next = hook->fn(hook->ctx, cpu, pc24);
    if (next == kInterpHookStop) return kStopExternal;
    reload_core(core, cpu);
    core->pb = (u8)(next >> 16);
    core->pc = (u16)next;
    if ((next & 0xFFFFFF) != pc24) return kRedirected;
  }
  return -1;
}

// A yield run that gives way to the frame driver: the resume PC is armed.
void arm_unwind(u32 pc, u8 reason, u16 s) {
  floor_resume_append(g_resume_pc, pc, s, reason, kResumeUnwindArm);
  g_resume_pc = pc;
  g_last_stop = reason;
  g_unwind_armed = true;
  g_unwind_pc = pc;
  g_unwind_reason = reason;
}

// A yield run's stops that give way to the frame driver.
bool unwinding_stop(u8 stop) {
  return stop == kStopDeadlineUnwind || stop == kStopYieldUnwind || stop == kStopYieldPrimitive ||
         stop == kStopStablePoll || stop == kStopJoypadWait;
}

u64 deadline_or_never() { return g_deadline ? g_deadline : ~0ull; }

// After a plain step's full account: the guest clock before which the next
// steps need none (no refresh line, no beam event and no sound flush falls
// due), or 0 when the next step needs it as well. The refresh and the beam
// defer only with their marks at or before the clock, which a step only moves
// on.
u64 plain_quiet_until(const CpuState* cpu, const Snes* snes, u64 flush_threshold) {
  const u64 t = cpu->master_cycles;
  const RefreshClock& r = g_refresh_clock;
  if (!r.armed || r.mark > t || snes->master > t || g_pending_apu >= flush_threshold || g_port_read_seen) return 0;
  u64 until = r.due;
  if (g_beam_event < until) until = g_beam_event;
  const u64 flush_at = t + (flush_threshold - g_pending_apu);
  if (flush_at < until) until = flush_at;
  return until;
}

template <bool kPlain, bool kHooked>
// [run loop] --------------------------------------------------------------------
int interp_bridge_run_loop(CpuState* cpu, u32 entry, const LoopMode& mode) {
  const bool scheduled = kPlain || mode.scheduled;
  const bool log_state = !kPlain && mode.log_state;
  const bool idle_ff = !kPlain && mode.idle_ff;
  const bool vblank_ff = !kPlain && mode.vblank_ff;
  const bool traced = !kPlain && mode.traced;
  const bool lazy_beam = kPlain || mode.lazy_beam;
  const bool sa1 = !kPlain && mode.sa1;
  const Gsu* const gsu = kPlain ? nullptr : mode.gsu;
  const bool lazy_when_stopped = !kPlain && mode.lazy_when_stopped;
  const bool yield = kHooked && mode.yield;
  const bool call = kHooked && mode.call;
  // Runs whose steps count toward the step cap only without progress.
  const bool counts_progress = scheduled || yield;
  InterpCpu core;
  load_core(&core, cpu, entry);
  HookedRun hooked{};
  if (kHooked) {
    hooked.flag = cpu->wram[kInterpYieldFlagAddress];
    hooked.seen_writes = ~0ull;
    if (mode.gates) {  // the controller reads are counted
      core.read8 = floor_read8_watched;
      core.read16_hook = floor_read16_watched;
    }
  }
  InterpCpu* outer_core = g_core;
  g_core = &core;
  const u64 cap = step_cap();
  const u16 entry_s = cpu->S;
  const u64 flush_threshold = interp_apu_flush_threshold();
  settle_beam();
  g_beam_owes_cart = lazy_when_stopped;
  // W and C as one sum: neither falls during a run, so the sum stays the
  // same exactly while both do.
  u64 progress_moves = g_writes + g_changed_reads;
  // The plain build's W + V as of the last progress test: while it stays the
  // same, neither W nor V moved, so neither did C (a changed read is a
  // volatile one), and the test has nothing to find. The next step's
  // quiescence test takes the sum as the step left it (nothing between the
  // two moves the counts but a call out, after which it is taken again and
  // the next progress test is made whatever the sum).
  u64 plain_moves = g_writes + g_volatile_reads;
  u64 quiet_moves = plain_moves;
  // Port polls are skipped only where every step's effect is counted here:
  // the beam deferred, nothing traced or costed, the sound unit in use.
  // The coverage switch is settled before the program runs (a plain run has
  // it off).
  const bool costed = !kPlain && mode.costed;
  Snes* const snes = g_snes;  // made once, before any program runs
  const bool poll_skips = scheduled && lazy_beam && !costed && !env_on(kSwInterpNoApu);
  PortPoll poll{};
  g_port_read_seen = false;
  // Status polls likewise, scheduled or not. The runs whose console is kept
  // level at every step (the hooked build's among them: its hooks are
  // promised every instruction) do not keep the beam's next event and skip
  // nothing.
  const bool status_skips = lazy_beam && !costed;
  StatusPoll status{};
  g_status_read_seen = false;
  FloorRun run;
  floor_run_begin(&run, cpu, entry, counts_progress);
  Quiescence quiet;
  if (scheduled) quiescence_clear(&quiet);
  // The reference detector beside the fast one, only while the verify switch
  // is on (VANTOR_QUIESCENCE_VERIFY): one per nesting depth, kept outside
  // the run's stack (there its 4.7 KB cost every run time with the switch
  // off).
  bool verify = scheduled && quiescence_verify_on();
  QuiescenceRef* reference = verify ? quiescence_ref_at_depth(g_depth) : nullptr;
  u64 j = 0;
  u32 pc24 = entry;
  CodePage code = {kNoCodePage, nullptr, nullptr};
  // The plain build's deadline, or a time never reached: only a call out may
  // set another.
  u64 deadline_at = deadline_or_never();
  // The plain build's first step takes the full account after it.
  u64 quiet_until = 0;
  u8 op = 0;
  u8 stop = 0;
  u32 stop_pc = 0;

  // CpuState's registers are written back where something outside the core
  // looks at them (a call out, a stop, the traces); between those only the
  // core holds them, and interp_sync_regs_to_cpu_state serves a reader that
  // cannot wait.
  const bool store_every_step = traced || log_state || kHooked;
  // The refresh charge after each step leaves nothing due before the next
  // (the count stays below a line). With the beam deferred only a compiled
  // body moves the clock in between; the other modes (coprocessor catch-up,
  // idle and vblank fast-forward) check before every step as well.
  runtime_apply_refresh_stall();
  for (;;) {
    // The plain build carries the address over from the end of the step
    // before (its core moves nowhere in between).
    if (!kPlain) pc24 = core_pc24(&core);
    if (!lazy_beam) runtime_apply_refresh_stall();
    if (store_every_step) store_core(&core, cpu);

    if (kHooked) {
      const int h = hooked_step(&hooked, mode, &core, cpu, pc24, j, run.steps == 0);
      if (h == kRedirected) {
        if (run.steps == 0) run.prev_next = core_pc24(&core);  // the first step is elsewhere
        continue;
      }
      if (h >= 0) {
        stop = (u8)h;
        stop_pc = pc24;
        break;
      }
    }

    if (scheduled) {
      if (!core.flag_i && j > 0 && game_irq_pending()) [[unlikely]] {
        stop = kStopIrqPending;
        stop_pc = pc24;
        break;
      }
      if (kPlain ? cpu->master_cycles >= deadline_at : g_deadline && cpu->master_cycles >= g_deadline) [[unlikely]] {
        stop = kStopDeadline;
        stop_pc = pc24;
        break;
      }
      if (idle_ff) {
        int idle_stop = idle_fastforward(&core, cpu, pc24, &stop_pc);
        if (idle_stop >= 0) {
          stop = (u8)idle_stop;
          break;
        }
        if (core_pc24(&core) != pc24) {  // fell through: go on after the loop
          pc24 = core_pc24(&core);
          store_core(&core, cpu);
          if (run.steps == 0) run.prev_next = pc24;  // the first step is here
        }
      }
      if (vblank_ff) vblank_fastforward(&core, cpu, pc24);
      const bool quiescent =
          kPlain ? quiescence_step(&quiet, &core, (i32)j, quiet_moves) : quiescence_step(&quiet, &core, (i32)j);
      if (verify) [[unlikely]]
        quiescence_verify(reference, &core, (i32)j, quiescent);
      if (quiescent) [[unlikely]] {
        if (!(kHooked && floor_is_spin_address(pc24))) {
          stop = kStopQuiescent;
          stop_pc = pc24;
          break;
        }
        // A listed spin goes on: neither detector keeps the step that fired,
        // and the reference's chain ages out where the fast one's does not,
        // so the two part from here.
        verify = false;
      }
    }

    const GuestPage* plain_page;
    bool whole_step;
    if (kPlain && pc24 >> kGuestPageShift == code.index) [[likely]] {
      op = fetch_code_page_opcode(cpu, code, pc24);
      plain_page = code.page;
      whole_step = !cpu_idle_or_requested(&core);
    } else {
      const u8* bytes = nullptr;
      const GuestPage* page = nullptr;
      op = fetch_opcode(cpu, pc24, &page, &bytes);
      plain_page = page;
      if (kPlain && plain_page) code = {pc24 >> kGuestPageShift, bytes, plain_page};
      // Watched reads go through the core's callbacks.
      whole_step = plain_page && !traced && !(kHooked && mode.gates) && !cpu_idle_or_requested(&core);
    }
    if (kPlain) {
      // The step's bus account starts here, with the opcode's read when the
      // core takes the opcode as read (the peek's bus state is the read's).
      if (whole_step) [[likely]] {
        g_bus_transfers = 1;
        g_bus_master = plain_page->cost;
      } else {
        g_bus_transfers = 0;
        g_bus_master = 0;
        // A step the core takes through its callbacks (an interrupt, an
        // opcode off the plain pages) takes the full account after it.
        g_step_went_out = true;
      }
    }
    floor_note_step<kPlain>(&run, &core, pc24, op, traced);
    if (!whole_step) floor_note_next(&run, &core, pc24, op);
    if (log_state) store_core(&core, cpu);
    if (kHooked) floor_call_step_hook(cpu, pc24, op);

    const u16 dp_before = core.dp, sp_before = core.sp;
    if (!kPlain) {
      g_bus_master = 0;
      g_bus_transfers = 0;
    }
    g_accounting = 1;
    // The cartridge reads the clock's copy only on a board with a clock of
    // its own, never in the plain build: there the copy after the step is
    // the one that counts.
    if (!kPlain) cpu->coproc_clock = cpu->master_cycles;
    g_interp_current_pc = pc24;
    int cycles;
    u32 next_pc24 = 0;  // where the core stands after the step
    if (whole_step) [[likely]] {
      // The bus state is still the peek's: the core's own opcode read would
      // only add its charge.
      if (!kPlain) charge_page(*plain_page);
      cycles = kPlain ? FloorCore::run_step_untimed(&core, op, pc24) : FloorCore::run_fetched(&core, op, pc24);
      floor_note_went_on(&run, &core, pc24, op);
    } else {
      cycles = cpu_run_opcode(&core);
    }
    // Only the plain build carries the address over (the others read it
    // again before the next step).
    if (kPlain) next_pc24 = core_pc24(&core);
    g_accounting = 0;

    if (costed) {
      coverage_record_cpu_cost(pc24, (u8)(core.flag_m << 1 | core.flag_x), core.flag_e, (u32)cycles);
      static u32 cost_steps;
      if ((++cost_steps & 16383) == 0) coverage_time_check();
    }

    const u64 c = (u64)cycles;  // at least 1: every step of the core takes one
    cpu->cpu_cycles += c;
    u64 internal = c > g_bus_transfers ? c - g_bus_transfers : 0;
    u64 delta = g_bus_master + 6 * internal;
    cpu->master_cycles += delta;
    if (kPlain && !g_step_went_out && cpu->master_cycles < quiet_until) [[likely]] {
      // What the full account below would do when no refresh, no beam event
      // and no sound flush falls due.
      const u64 t = cpu->master_cycles;
      cpu->coproc_clock = t;
      g_beam_owed = true;
      g_beam_target = t;
      g_pending_apu += delta;
    } else {
      g_step_went_out = false;
      runtime_apply_refresh_stall();
      cpu->coproc_clock = cpu->master_cycles;
      if (kPlain || snes) {  // a plain run has a console with a cartridge
        const u64 t = cpu->master_cycles;
        const bool lazy = lazy_beam || (lazy_when_stopped && !(gsu->sfr & kSfrGo) && !gsu->rebase);
        if (lazy && t < g_beam_event && t >= snes->master) {
          g_beam_owed = true;
          g_beam_target = t;
        } else {
          g_beam_owed = false;
          snes_catch_up(snes, t);
          if (snes->cart) cart_catch_up(snes->cart, t);
          g_beam_event = lazy ? snes_next_event(snes) : 0;
        }
        if (gsu) guest_bus_follow_superfx();
      }
      if (traced)
        floor_trace_after(&run, dp_before, sp_before, &core, pc24, op, cycles, g_bus_transfers,
                          g_bus_master, delta);

      if (!(sa1 && apu_guest_sync_active() && !audio_clock_mode_enabled())) {
        g_pending_apu += delta;
        if (g_pending_apu >= flush_threshold) interp_apu_flush_soft(cpu);
      }

      if (g_port_read_seen) {
        g_port_read_seen = false;
        if (poll_skips) j = port_poll_step(&poll, cpu, &core, pc24, j, cap);
      }
      if (g_status_read_seen) {
        g_status_read_seen = false;
        if (status_skips)
          j = status_poll_step(&status, cpu, &core, pc24, j, cap, flush_threshold, scheduled ? &quiet : nullptr,
                               reference);
      }
      if (kPlain) quiet_until = plain_quiet_until(cpu, snes, flush_threshold);
    }

    if (kPlain) {
      const u64 moves = g_writes + g_volatile_reads;
      quiet_moves = moves;
      if (moves != plain_moves) [[unlikely]] {
        plain_moves = moves;
        if (g_writes + g_changed_reads != progress_moves) {
          progress_moves = g_writes + g_changed_reads;
          j = 0;
        }
      }
    } else if (counts_progress && g_writes + g_changed_reads != progress_moves) {
      progress_moves = g_writes + g_changed_reads;
      j = 0;
    }

    if (core.waiting) [[unlikely]] {
      core.waiting = 0;
      if (scheduled || yield) {
        g_wai_flag = 1;
        stop = yield ? kStopYieldPrimitive : kStopWai;
        stop_pc = core_pc24(&core);
        break;
      }
    }

    const u8 after = kAfterStep[op];
    // A return above the entry level ends a plain call run.
    if (call && (op == 0x60 || op == 0x6B) && core.sp > entry_s) {
      store_core(&core, cpu);
      interp_apu_flush(cpu);
      g_core = outer_core;
      return kRunStopped;
    }
    if (!scheduled && !yield && !call && (after & kAfterRti)) {  // RTI ends an interrupt run
      store_core(&core, cpu);
      interp_apu_flush(cpu);
      g_core = outer_core;
      return kRunStopped;
    }

    if (after & (kAfterTableJump | kAfterCall)) [[unlikely]] {
      const int ended = after_transfer<kHooked>(cpu, &core, &run, pc24, op, after, scheduled, entry_s);
      if (ended != kGoOn) {
        g_core = outer_core;
        return ended;
      }
      g_step_went_out = true;  // a body may have run
      if (kPlain) {
        quiet_moves = g_writes + g_volatile_reads;
        plain_moves = ~0ull;
      }
      runtime_apply_refresh_stall();
      if (kPlain) next_pc24 = core_pc24(&core);
      code.index = kNoCodePage;
      deadline_at = deadline_or_never();
    }

    if (++j >= cap) [[unlikely]] {
      floor_cap_report(&run, &core, pc24, op);
      const u32 at = core_pc24(&core);
      if (counts_progress) interp_resume_record(at, kStopStepCap, core.sp);
      store_core(&core, cpu);
      interp_apu_flush(cpu);
      floor_diag_line(cpu, &core, at, guest_peek8(cpu, core.pb, core.pc));
      g_core = outer_core;
      return kRunCapped;
    }
    if (kPlain) pc24 = next_pc24;
  }

  if (yield && unwinding_stop(stop)) {
    arm_unwind(stop_pc, stop, core.sp);
    store_core(&core, cpu);
    interp_apu_flush(cpu);
    g_core = outer_core;
    return kInterpUnwind;
  }
  interp_resume_record(stop_pc, stop, core.sp);
  store_core(&core, cpu);
  interp_apu_flush(cpu);
  g_core = outer_core;
  return kRunStopped;
}

// [bridge entry] ----------------------------------------------------------------
int interp_bridge_enter(CpuState* cpu, u32 entry, RunKind kind) {
  const bool scheduled = kind == kRunScheduled;
  entry &= 0xFFFFFF;
  guest_bus_check_pages();
  u8 was_running = g_interp_running;
  g_interp_running = 1;
  if (scheduled) ++g_scheduled_nesting;
  ++g_depth;
  const char* previous_name = recomp_current_name();
  recomp_stack_push(floor_run_name(entry));
  const LoopMode mode = loop_mode(kind);
  int result = plain_mode(mode)  ? interp_bridge_run_loop<true, false>(cpu, entry, mode)
               : mode.hooked     ? interp_bridge_run_loop<false, true>(cpu, entry, mode)
                                 : interp_bridge_run_loop<false, false>(cpu, entry, mode);
  g_step_went_out = true;  // for an outer run whose step this one ran in
  settle_beam();
  runtime_refresh_settle();
  g_interp_current_pc = 0;
  recomp_stack_pop();
  --g_depth;
  if (scheduled) --g_scheduled_nesting;
  recomp_set_current_name(previous_name);
  g_interp_running = was_running;
  return result;
}

}  // namespace

// [entry points] ----------------------------------------------------------------
const char* interp_stop_reason_name(int reason) {
  return reason >= 0 && reason < kInterpStopReasonCount ? kStopNames[reason] : "?";
}

void interp_bridge_set_deadline(u64 master_time) { g_deadline = master_time; }
u64 interp_bridge_deadline() { return g_deadline; }

int interp_bridge_run_scheduled(CpuState* cpu, u32 pc) { return interp_bridge_enter(cpu, pc, kRunScheduled); }
int interp_bridge_run(CpuState* cpu, u32 vector) { return interp_bridge_enter(cpu, vector, kRunInterrupt); }
int interp_bridge_run_yield(CpuState* cpu, u32 pc) { return interp_bridge_enter(cpu, pc, kRunYield); }
int interp_bridge_run_call(CpuState* cpu, u32 pc) { return interp_bridge_enter(cpu, pc, kRunCall); }

bool interp_bridge_unwind_armed(u32* pc) {
  if (pc) *pc = g_unwind_armed ? g_unwind_pc : 0;
  return g_unwind_armed;
}

u32 interp_bridge_resume_pc() { return g_resume_pc; }

u32 interp_bridge_take_wai() {
  u32 flag = g_wai_flag;
  g_wai_flag = 0;
  return flag;
}

int interp_bridge_last_stop() { return g_last_stop; }

void interp_sync_regs_to_cpu_state() {
  if (g_core) store_core(g_core, &g_cpu);
}

u64 interp_apu_flush_threshold() {
  static i64 threshold = -1;
  if (threshold < 0) {
    const char* v = env_text("VANTOR_LLE_APU_FLUSH_THRESH");
    threshold = 1024;
    if (v) {
      long long n = strtoll(v, nullptr, 0);
      threshold = n < 0 ? 0 : n;
    }
  }
  return (u64)threshold;
}

namespace {

// [APU flush] -------------------------------------------------------------------
// The sound unit runs on this thread without the emulation lock: the S-DSP
// takes it where it hands frames to the audio thread. The cycles a soft
// flush left owed to the unit run here at the latest. True when the flush
// left the unit level with the guest clock (see apu_sync_for_port_access).
}  // namespace

bool floor_bus::apu_flush(CpuState* cpu) {
  if (env_on(kSwInterpNoApu)) {
    g_pending_apu = 0;
    return false;
  }
  Apu* apu = g_snes ? g_snes->apu : nullptr;
  if (g_pending_apu == 0) {
    if (apu) apu_settle(apu);
    return false;
  }
  // Inside a frame the unit follows the guest clock (the frame start anchors
  // it); the budget only feeds it outside frames.
  bool follows_guest = apu_guest_sync_active() &&
                       ((sa1_board() && g_snes->cart->sa1) || (apu && apu->anchored));
  g_touch_base_clock = cpu->master_cycles;
  if (!follows_guest && g_snes) {
    g_snes->apu_budget += (double)g_pending_apu * kApuCyclesPerMaster;
    snes_apu_catch_up(g_snes);
  }
  const bool level = g_snes && apu_sync_for_port_access();
  g_pending_apu = 0;
  return level;
}


void interp_apu_flush(CpuState* cpu) { apu_flush(cpu); }

// The same flush with the cycles to the guest's present owed to the sound
// unit instead of run, while nothing can tell the difference: guest-clock
// sync on with the unit anchored, no coprocessor following the guest clock
// and no port write waiting in the queue (so that running the owed cycles
// later, in one go, does exactly what running them now would). Whatever looks
// at the unit next (a port access, a state, the frame's sync, the end of the
// floor's run) runs them first; the owed time is also kept short so that the
// unit's port events stay near the guest's.
constexpr u64 kApuOwedMax = 256;  // APU cycles, about four lines of the beam

namespace {

// The cycles from where the unit will be once its owed cycles ran to the
// guest's present (0 when it is there, or the guest stands before the
// unit's anchor).
u64 apu_cycles_to_guest(const Apu* apu) {
  const u64 guest = apu_target_cycle();
  if (guest < apu->anchor_guest) return 0;
  const u64 target = apu_time_for(apu, guest);
  const u64 reached = apu->apu_cycles + apu->owed;
  return reached < target ? target - reached : 0;
}

// Owed time at its limit: a full flush would run the owed cycles and then,
// as a port sync, the rest up to the guest's present. With the queue empty
// one run of both does the same; the rest still counts as port-sync time.
// A rest longer than one chunk of a port sync goes the full flush's way, which
// lets the audio thread in between its chunks and gives up where it would.
[[gnu::noinline]] void apu_flush_owed(CpuState* cpu, Apu* apu) {
  const u64 rest = apu_cycles_to_guest(apu);
  if (rest > kApuRunChunk) {
    interp_apu_flush(cpu);
    return;
  }
  g_touch_base_clock = cpu->master_cycles;
  g_pending_apu = 0;
  apu_owe_cycles(apu, rest);
  apu_run_owed(apu);
  audio_stats_add_sync_cycles(0, rest);
}

}  // namespace

void interp_apu_flush_soft(CpuState* cpu) {
  Snes* snes = g_snes;
  Apu* apu = snes ? snes->apu : nullptr;
  if (!apu || g_pending_apu == 0 || env_on(kSwInterpNoApu) || !apu_guest_sync_active() ||
      !apu->anchored || sa1_board() || apu->queue_write != apu->queue_read) {
    interp_apu_flush(cpu);
    return;
  }
  if (apu->owed >= kApuOwedMax) {
    apu_flush_owed(cpu, apu);
    return;
  }
  g_touch_base_clock = cpu->master_cycles;
  g_pending_apu = 0;
  apu_owe_cycles(apu, apu_cycles_to_guest(apu));
}

// [bridge state] ----------------------------------------------------------------
void interp_bridge_save_state(InterpBridgeState* out) {
  if (!out) return;
  memset(out, 0, sizeof *out);
  out->tag = kInterpBridgeStateTag;
  out->pending_apu = g_pending_apu;
  out->writes = g_writes;
  out->volatile_reads = g_volatile_reads;
  out->changed_reads = g_changed_reads;
  out->bus_master = g_bus_master;
  out->bus_transfers = g_bus_transfers;
  out->accounting = g_accounting;
  out->resume_pc = g_resume_pc;
  out->wai_flag = g_wai_flag;
  out->deadline = g_deadline;
  for (int k = 0; k < 64; ++k)
    out->read_cache[k] = {g_read_cache[k].address, g_read_cache[k].value, g_read_cache[k].valid, {0, 0}};
}

void interp_bridge_load_state(const InterpBridgeState* in) {
  if (!in || in->tag != kInterpBridgeStateTag) return;
  if (in->resume_pc != g_resume_pc) {
    floor_resume_append(g_resume_pc, in->resume_pc & 0xFFFFFF, 0, kStopRollback, kResumeRestore);
    g_last_stop = kStopRollback;
  }
  g_pending_apu = in->pending_apu;
  g_writes = in->writes;
  g_volatile_reads = in->volatile_reads;
  g_changed_reads = in->changed_reads;
  g_bus_master = in->bus_master;
  g_bus_transfers = in->bus_transfers;
  g_accounting = in->accounting ? 1 : 0;
  g_resume_pc = in->resume_pc & 0xFFFFFF;
  g_wai_flag = in->wai_flag ? 1 : 0;
  g_deadline = in->deadline;
  for (int k = 0; k < 64; ++k)
    g_read_cache[k] = {in->read_cache[k].address & 0xFFFFFF, in->read_cache[k].value,
                       (u8)(in->read_cache[k].valid ? 1 : 0)};
}

void interp_bridge_reset() {
  g_resume_pc = 0;
  g_wai_flag = 0;
  g_deadline = 0;
  g_pending_apu = 0;
  g_writes = g_volatile_reads = g_volatile_byte_reads = g_changed_reads = 0;
  g_bus_master = 0;
  g_bus_transfers = 0;
  g_accounting = 0;
  for (ReadCacheEntry& e : g_read_cache) e = {};
  g_last_stop = -1;
  g_touch_base_clock = 0;
  g_unwind_armed = false;
}

InterpCounters interp_counters() {
  return {g_writes, g_volatile_reads, g_volatile_byte_reads, g_changed_reads, g_pending_apu};
}
