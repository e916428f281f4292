// runtime/floor_diag.cpp — the floor's diagnostics: the process-wide rings of
// recent steps, control transfers and resume writes with their dumps, the run
// names, and the developer traces around each step.
//
// The rings are never cleared: a console reset or a state load leaves them as
// they are, so a dump after a crash still shows the way there.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/cart.h"
#include "base/env.h"
#include "console/snes.h"
#include "coproc/sdd1.h"
#include "runtime/floor_internal.h"
#include "runtime/frame_runner.h"
#include "runtime/guest_bus.h"
#include "runtime/runtime.h"
#include "runtime/wlog.h"

namespace {

// Each ring numbers its records from 0 upwards and keeps number i in slot i % size, so the oldest
// record is the one overwritten once the ring is full.
constexpr u64 kEdgeSize = 16384;
constexpr u64 kResumeSize = 1024;
// How many of the newest edge records a repeated transfer is compared with before it gets a record
// of its own.
constexpr int kEdgeMergeWindow = 8;

InterpEdgeRecord g_edges[kEdgeSize];
// Counts the records added, not the transfers seen: a merged transfer raises its record's count
// and leaves this alone. It is also the number the next record will get.
u64 g_edge_total;
InterpResumeRecord g_resumes[kResumeSize];
u64 g_resume_total;

// Indexed by the kEdge kind values, so the order here must follow theirs; slot 0 stands for no
// valid kind.
const char* const kEdgeKindNames[] = {"?",      "branch",   "jump",    "call", "return",
                                      "vector", "external", "aot_call", "entry"};
const char* const kResumeKindNames[] = {"set", "unwind_arm", "unwind_consume", "restore"};

i32 frame_now() { return (i32)g_frame_counter; }

FILE* out_or_stderr(FILE* f) { return f ? f : stderr; }

// Count of records to print: n when it is between 1 and what is there,
// otherwise everything there is.
u64 dump_count(int n, u64 available) {
  // Zero, a negative n and an n above what is there all give everything: with 100 available, n =
  // 30 gives 30, while n = 0 and n = 512 both give 100.
  return n >= 1 && (u64)n <= available ? (u64)n : available;
}

// Run names live as long as the program: the recomp call stack keeps the
// pointers. Probing starts at a hash of the address; a full table names every
// further run alike.
struct RunName {
  // A separate flag marks a taken slot because address 0 is itself a possible key.
  u8 used;
  u32 pc24;
  // "interp@$" and six hex digits take 15 bytes with the terminator; even eight digits would fit.
  char name[20];
};
RunName g_run_names[4096];

// Prints up to max steps of a run's history before the current one, oldest
// first.
void print_prior(FILE* f, const FloorRun* run, u64 max) {
  // max must not exceed kRunHistorySize: the history is a ring, and a longer walk would start in
  // slots that newer steps have already overwritten.
  u64 n = run->history_count < max ? run->history_count : max;
  for (u64 k = run->history_count - n; k < run->history_count; ++k) {
    const InterpStepTrace& s = run->history[k % kRunHistorySize];
    fprintf(f, " $%06X/%02X", s.pc24, s.op);
  }
  fputc('\n', f);
}

// Reads two hex numbers joined by a dash, so "8000-80FF" gives lo = 0x8000 and hi = 0x80FF. When
// the variable is unset or does not parse, lo and hi keep their old values and the trace stays
// off. The users treat both ends as inside the range.
bool parse_range(const char* name, u32* lo, u32* hi) {
  const char* v = getenv(name);
  unsigned long a = 0, b = 0;
  if (!v || sscanf(v, "%lx-%lx", &a, &b) != 2) return false;
  *lo = (u32)a;
  *hi = (u32)b;
  return true;
}

FloorTraces read_traces() {
  FloorTraces t{};
  t.trace = env_on(kSwInterpTrace);
  t.dtrace = env_on(kSwInterpDtrace);
  if (const char* v = env_text("VANTOR_INTERP_PCTRACE")) {
    long long n = strtoll(v, nullptr, 10);
    t.pctrace = n > 0 ? n : 0;  // 0 would be a step count of every 0th step: off
  }
  t.ibr = parse_range("VANTOR_IBRWATCH", &t.ibr_lo, &t.ibr_hi);
  const char* frame = env_text("VANTOR_IBRWATCH_FRAME");
  t.ibr_any_frame = frame == nullptr;
  // Base 0 lets the frame be written in decimal, in hex with 0x or in octal with a leading 0:
  // "0x10" is frame 16, "010" is frame 8.
  t.ibr_frame = frame ? strtoll(frame, nullptr, 0) : 0;
  t.xce = env_on(kSwXceTrace);
  t.cyc = parse_range("VANTOR_CYC_WATCH", &t.cyc_lo, &t.cyc_hi);
  t.c2w = env_on(kSwC2Watch);
  t.badpb = env_on(kSwTrapBadPb);
  // Gathers the traces that act around single steps, which floor_run_begin copies into
  // run->traced. ibr is left out because it reports at run entry and at calls instead; a new
  // per-step trace has to be added here.
  t.any_step = t.trace || t.dtrace || t.pctrace > 0 || t.xce || t.cyc || t.c2w || t.badpb;
  return t;
}

// Banks $00-$3F, $7E-$7F and $80-$BF pass; $40-$7D and $C0-$FF count as bad.
bool bad_bank(u8 pb) { return (pb >= 0x40 && pb <= 0x7D) || pb >= 0xC0; }

// Does not return: it dumps the run and the rings, flushes all output streams and ends the process
// with status 43.
void trap_bad_bank(const FloorRun* run, const InterpCpu* core, u32 pc24, u8 op) {
  fprintf(stderr,
          "[trap-badpb] interp entered PB=$%02X at pc=$%06X op=$%02X frame=%d sp=$%04X "
          "\xE2\x80\x94 corrupted control transfer\n",
          core->pb, pc24, op, frame_now(), core->sp);
  // The history ring is filled only while the trace switch is on, so without it a null history is
  // passed and just the entry path is printed.
  const bool history = floor_traces().trace;
  interp_trace_bail_dump(run->entry, run->head, run->head_count, history ? run->history : nullptr,
                         history ? run->history_count : 0, (long)run->steps);
  interp_recent_dump(512, stderr);
  fflush(nullptr);
  exit(43);
}

// Gives 0xFF when there is no console, no cartridge or no such chip on it, so the watch line can
// be printed for any game.
u8 sdd1_register(u16 offset) {
  Cart* cart = g_snes ? g_snes->cart : nullptr;
  return cart && cart->sdd1 ? sdd1_read_reg(cart->sdd1, offset) : 0xFF;
}

// The line limit is tested last, so steps outside the window do not reach the counter. The three
// bytes after the opcode are peeked with a 16-bit offset, which wraps inside the bank: after $FFFF
// comes $0000 of the same bank.
void c2watch_line(const InterpCpu* core, u32 pc24, u8 op) {
  static u32 printed;
  u32 lo = 0, hi = 0;
  if (!c2watch_window(&lo, &hi) || pc24 < lo || pc24 > hi || !thin_first_n(&printed, 3000)) return;
  const u8 bank = (u8)(pc24 >> 16);
  const u16 pc = (u16)pc24;
  fprintf(stderr,
          "[c2w] f=%d pc=$%06X m=%u x=%u e=%u db=$%02X sp=$%04X a=$%04X b=%02X %02X %02X %02X "
          "r4804=%02X r4805=%02X r4806=%02X r4807=%02X\n",
          frame_now(), pc24, core->flag_m, core->flag_x, core->flag_e, core->db, core->sp, core->a,
          op, guest_peek8(&g_cpu, bank, (u16)(pc + 1)), guest_peek8(&g_cpu, bank, (u16)(pc + 2)),
          guest_peek8(&g_cpu, bank, (u16)(pc + 3)), sdd1_register(0x4804), sdd1_register(0x4805),
          sdd1_register(0x4806), sdd1_register(0x4807));
}

// The address-range write log ends the process with this dump when its
// halt condition is met.
[[maybe_unused]] const bool g_halt_dump_registered = (wlog_set_halt_dump(interp_recent_dump), true);

}  // namespace

// ---- Lengths and kinds ------------------------------------------------------------

namespace {

// 65816 lengths with 8-bit immediates, sixteen opcodes per row.
constexpr u8 kNarrowLength[256] = {
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // $00
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // $10
    3, 2, 4, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // $20
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // $30
    1, 2, 2, 2, 3, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // $40
    2, 2, 2, 2, 3, 2, 2, 2, 1, 3, 1, 1, 4, 3, 3, 4,  // $50
    1, 2, 3, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // $60
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // $70
    2, 2, 3, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // $80
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // $90
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // $A0
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // $B0
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // $C0
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // $D0
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // $E0
    2, 2, 2, 2, 3, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // $F0
};

// Lengths for each register width, indexed by M | X << 1 (1 = 8 bits) and
// the opcode, so the step's look-up is a single load.
constexpr auto kLengths = [] {
  // Built at compile time from the 8-bit table: a clear bit in the row index means that register
  // width is 16 bits, and its immediates grow by one byte.
  std::array<std::array<u8, 256>, 4> lengths{};
  for (u32 narrow = 0; narrow < 4; ++narrow) {
    for (u32 op = 0; op < 256; ++op) lengths[narrow][op] = kNarrowLength[op];
    // The accumulator's immediates follow M: LDA # ($A9) is 2 bytes in rows 1 and 3, and 3 bytes
    // in rows 0 and 2.
    if (!(narrow & 1))
      for (u8 op : {0x09, 0x29, 0x49, 0x69, 0x89, 0xA9, 0xC9, 0xE9}) ++lengths[narrow][op];
    // The immediates of LDY, LDX, CPY and CPX follow X instead.
    if (!(narrow & 2))
      for (u8 op : {0xA0, 0xA2, 0xC0, 0xE0}) ++lengths[narrow][op];
  }
  return lengths;
}();

}  // namespace

// m = 0 and x = 1 select row 2, where $A9 is 3 bytes long and $A2 is 2. Only the low bit of each
// flag counts, so the row stays within the table.
u32 interp_insn_length(u8 op, u8 m, u8 x) { return kLengths[(m & 1) | (x & 1) << 1][op]; }

namespace {

// The instructions after which the program counter need not point at the
// next one (branches, jumps, calls, returns, the software vectors and the
// block moves, which repeat), with their lengths; none depends on M or X.
constexpr auto kFlowLengths = [] {
  // Opcodes not listed keep length 0, which no real instruction has, so 0 tells the caller that
  // the opcode does not redirect the program counter.
  std::array<u8, 256> lengths{};
  for (u8 op : {0x00, 0x02, 0x10, 0x20, 0x22, 0x30, 0x40, 0x44, 0x4C, 0x50, 0x54, 0x5C, 0x60,
                0x6B, 0x6C, 0x70, 0x7C, 0x80, 0x82, 0x90, 0xB0, 0xD0, 0xDC, 0xF0, 0xFC})
    lengths[op] = kNarrowLength[op];
  return lengths;
}();

}  // namespace

u8 interp_flow_length(u8 op) { return kFlowLengths[op]; }

namespace {

// Classes a transfer by the opcode that ran before it. The default covers opcodes that do not jump
// by themselves; the block moves $44 and $54 also land there, although they have a flow length.
constexpr u8 edge_kind_of(u8 op) {
  switch (op) {
    case 0x00: case 0x02:
      return kEdgeVector;
    case 0x10: case 0x30: case 0x50: case 0x70: case 0x80: case 0x82:
    case 0x90: case 0xB0: case 0xD0: case 0xF0:
      return kEdgeBranch;
    case 0x20: case 0x22: case 0xFC:
      return kEdgeCall;
    case 0x40: case 0x60: case 0x6B:
      return kEdgeReturn;
    case 0x4C: case 0x5C: case 0x6C: case 0x7C: case 0xDC:
      return kEdgeJump;
    default:
      return kEdgeExternal;
  }
}

// Every step that leaves the straight line looks its kind up.
constexpr auto kEdgeKinds = [] {
  std::array<u8, 256> kinds{};
  for (u32 op = 0; op < 256; ++op) kinds[op] = edge_kind_of((u8)op);
  return kinds;
}();

}  // namespace

u8 interp_edge_kind(u8 op) { return kEdgeKinds[op]; }

// Both bounds are tested since kind is a signed int: 0, negative values and values past 8 all give
// "?".
const char* interp_edge_kind_name(int kind) {
  return kind >= 1 && kind <= 8 ? kEdgeKindNames[kind] : "?";
}

// ---- Rings ------------------------------------------------------------------------

namespace {

// Indexes of the records the last two transfers merged into or added, and
// the record of the last, so that the common merge needs no address sum.
u64 g_edge_hint;
// Two hints let a pair of alternating transfers, such as an inner and an outer loop branch, both
// merge without a scan.
u64 g_edge_hint_before;
// Must always point at slot g_edge_hint % kEdgeSize, which touch_edge maintains. At the start it
// points at an empty record, but with no records the age is 0 and merge_edge refuses it.
InterpEdgeRecord* g_edge_hint_record = &g_edges[0];

// Touching the current hint again must change nothing, or both hints would name the same record
// and the other one would be lost. With hints 41 and 40, touching 40 swaps them to 40 and 41.
void touch_edge(u64 index) {
  if (index == g_edge_hint) return;
  g_edge_hint_before = g_edge_hint;
  g_edge_hint = index;
  g_edge_hint_record = &g_edges[index % kEdgeSize];
}

// Merges into record r, at index, when it is in the merge window and holds
// the transfer.
inline bool merge_edge(u64 index, InterpEdgeRecord& r, u32 from, u32 to, u8 kind) {
  // The newest record has age 1. With 100 records, index 92 has age 8 and may still merge, while
  // 91 is too old. The age test must also come first because a hint may be so old that its slot
  // now holds another record.
  const u64 age = g_edge_total - index;
  if (age < 1 || age > kEdgeMergeWindow) return false;
  // Opcode and stack pointer are not compared; the record keeps those of its first transfer.
  if (r.from != from || r.to != to || r.kind != kind) return false;
  ++r.count;
  r.last_frame = frame_now();
  return true;
}

// A loop meets the same transfers at every turn (an inner loop's branch and
// the outer loop's alternate), and no transfer is held twice within the
// merge window (a record is added only when none in the window matches), so
// a record last touched that is still in the window and matches is the one
// the scan would find.
inline void note_edge(u32 from, u32 to, u8 kind, u8 opcode, u16 s) {
  // A hit here needs no touch_edge, as the record already is the latest hint.
  if (merge_edge(g_edge_hint, *g_edge_hint_record, from, to, kind)) return;
  if (merge_edge(g_edge_hint_before, g_edges[g_edge_hint_before % kEdgeSize], from, to, kind)) {
    touch_edge(g_edge_hint_before);
    return;
  }
  // The full scan repeats the two hint checks at small cost, then merges or adds and updates the
  // hints.
  interp_edge_record(from, to, kind, opcode, s);
}

}  // namespace

// The dump expects step i in slot i % kRecentSize, so whoever stores a step must advance
// g_recent_total by one with it.
RecentStep g_recent[kRecentSize];
u64 g_recent_total;

// Reads the previous step's address and opcode from the run, so it has to be called before
// floor_note_next replaces them with the current step's, and not before a first step has been
// noted.
void floor_note_transfer(const FloorRun* run, u32 pc24, u16 s) {
  note_edge(run->prev_pc, pc24, interp_edge_kind(run->prev_op), run->prev_op, s);
}

// Looks back from the newest record and merges into the first match, otherwise adds a record. A
// merged record keeps its place, first frame, opcode and stack pointer, so a branch taken 200
// times in a row is one record with count 200, and the ring is ordered by first occurrence.
void interp_edge_record(u32 from, u32 to, u8 kind, u8 opcode, u16 s) {
  const i32 frame = frame_now();
  // Capped by the total so that g_edge_total - k cannot go below zero while fewer than eight
  // records exist.
  u64 window = g_edge_total < kEdgeMergeWindow ? g_edge_total : kEdgeMergeWindow;
  for (u64 k = 1; k <= window; ++k) {
    InterpEdgeRecord& r = g_edges[(g_edge_total - k) % kEdgeSize];
    if (r.from == from && r.to == to && r.kind == kind) {
      ++r.count;
      r.last_frame = frame;
      touch_edge(g_edge_total - k);
      return;
    }
  }
  // Runs before the increment, since the record about to be written takes the current total as its
  // number.
  touch_edge(g_edge_total);
  g_edges[g_edge_total++ % kEdgeSize] = {from, to, frame, frame, 1, s, kind, opcode};
}

// Only logs the change; setting g_resume_pc is left to the caller. Depth and nesting are cut to
// their low eight bits.
void floor_resume_append(u32 previous, u32 next, u16 s, u8 reason, u8 kind) {
  g_resumes[g_resume_total++ % kResumeSize] = {previous, next, frame_now(), s, reason, kind,
                                               (u8)g_depth, (u8)g_scheduled_nesting};
}

void interp_resume_record(u32 pc, u8 reason, u16 s) {
  pc &= 0xFFFFFF;
  // The record must be written before g_resume_pc is assigned, or previous and next would be the
  // same address.
  floor_resume_append(g_resume_pc, pc, s, reason, kResumeSet);
  g_resume_pc = pc;
  g_last_stop = reason;
}

// These totals keep growing past the ring sizes; they are the upper bounds for the indexes the _at
// functions take.
u64 interp_recent_count() { return g_recent_total; }
u64 interp_edge_count() { return g_edge_total; }
u64 interp_resume_count() { return g_resume_total; }

// Takes a record's running number, not a slot. Null means it was not yet made or is already
// overwritten: with a total of 20000, 3616 is the oldest that can be had. The pointer leads into
// the ring, so later transfers may change what it shows.
const InterpEdgeRecord* interp_edge_at(u64 index) {
  if (index >= g_edge_total || g_edge_total - index > kEdgeSize) return nullptr;
  return &g_edges[index % kEdgeSize];
}

// The same numbering with the smaller ring: after 1500 writes, numbers 476 to 1499 are still held.
const InterpResumeRecord* interp_resume_at(u64 index) {
  if (index >= g_resume_total || g_resume_total - index > kResumeSize) return nullptr;
  return &g_resumes[index % kResumeSize];
}

// ---- Dumps ------------------------------------------------------------------------

void interp_recent_dump(int n, FILE* f) {
  f = out_or_stderr(f);
  const u64 available = g_recent_total < kRecentSize ? g_recent_total : kRecentSize;
  const u64 k = dump_count(n, available);
  fprintf(f, "[interp_recent] last %d interp steps (of %llu total):\n", (int)k,
          (unsigned long long)g_recent_total);
  // Runs from the oldest chosen step to the newest; k is at most what the ring holds, so no slot
  // is printed twice.
  for (u64 i = g_recent_total - k; i < g_recent_total; ++i) {
    const RecentStep& r = g_recent[i % kRecentSize];
    fprintf(f, "  f%-6d $%06X op=%02X sp=%04X\n", r.frame, r.pc24, r.op, r.s);
  }
  // A merged edge stands for many steps, so a quarter as many edges are asked for: 512 steps bring
  // 128 edges. Below 4 the quarter would be 0, which means everything, so n itself is passed; an n
  // of 0 still prints them all.
  interp_edges_dump(n / 4 >= 1 ? n / 4 : n, f);
  interp_resume_dump(64, f);
}

// One line covers a whole merged record, with its first and last frames and its count, so lines
// can overlap in time.
void interp_edges_dump(int n, FILE* f) {
  f = out_or_stderr(f);
  const u64 available = g_edge_total < kEdgeSize ? g_edge_total : kEdgeSize;
  const u64 k = dump_count(n, available);
  fprintf(f, "[interp_edges] last %d control transfers (of %llu recorded):\n", (int)k,
          (unsigned long long)g_edge_total);
  for (u64 i = g_edge_total - k; i < g_edge_total; ++i) {
    const InterpEdgeRecord& r = g_edges[i % kEdgeSize];
    fprintf(f, "  f%-6d..%-6d %-8s $%06X -> $%06X op=%02X sp=%04X x%u\n", r.first_frame,
            r.last_frame, interp_edge_kind_name(r.kind), r.from, r.to, r.opcode, r.s, r.count);
  }
}

void interp_resume_dump(int n, FILE* f) {
  f = out_or_stderr(f);
  const u64 available = g_resume_total < kResumeSize ? g_resume_total : kResumeSize;
  const u64 k = dump_count(n, available);
  fprintf(f, "[interp_resume] last %d resume-PC writes (of %llu total):\n", (int)k,
          (unsigned long long)g_resume_total);
  for (u64 i = g_resume_total - k; i < g_resume_total; ++i) {
    const InterpResumeRecord& r = g_resumes[i % kResumeSize];
    fprintf(f, "  f%-6d %-15s %-14s $%06X -> $%06X sp=%04X depth=%d sched=%d\n", r.frame,
            interp_stop_reason_name(r.reason), r.kind <= 3 ? kResumeKindNames[r.kind] : "?",
            r.previous, r.next, r.s, r.depth, r.nesting);
  }
}

// The head is a plain array of the run's first steps, while the history is a ring whose count may
// exceed its size. A null history is allowed.
void interp_trace_bail_dump(u32 entry, const InterpStepTrace* head, int head_count,
                            const InterpStepTrace* history, u64 history_count, long total_steps) {
  fprintf(stderr, "[interp_trace] BAIL entry=$%06X total_steps=%ld\n", entry, total_steps);
  fprintf(stderr, "[interp_trace] entry path:\n");
  for (int k = 0; k < head_count; ++k)
    fprintf(stderr, "    [%d] $%06X op=$%02X\n", k, head[k].pc24, head[k].op);
  // With no history, last is 0 and the loop below starts at its end, so the null pointer is not
  // read. Otherwise last is the smallest of the count, 48 and the ring size.
  u64 last = history ? history_count : 0;
  if (last > 48) last = 48;
  if (last > (u64)kRunHistorySize) last = kRunHistorySize;
  fprintf(stderr, "[interp_trace] last %ld steps (the spin):\n", (long)last);
  for (u64 k = history_count - last; k < history_count; ++k) {
    const InterpStepTrace& s = history[k % kRunHistorySize];
    fprintf(stderr, "    $%06X op=$%02X\n", s.pc24, s.op);
  }
}

// ---- Run names and per-run records ------------------------------------------------

const char* floor_run_name(u32 pc24) {
  // Only the low 12 bits of the address decide the slot, and the odd factor gives each of their
  // 4096 values a different one. $008000 and $018000 both start at slot 0, so the later one moves
  // on to the next free slot; $008001 starts at 2481. The 64-bit product avoids signed overflow.
  u32 slot = (u32)(-1615 * (i64)pc24) & 4095;
  for (int probe = 0; probe < 4096; ++probe, slot = (slot + 1) & 4095) {
    RunName& r = g_run_names[slot];
    if (r.used && r.pc24 == pc24) return r.name;
    // Entries are never removed, so the first free slot proves that the address has no name yet,
    // and it is taken for it.
    if (!r.used) {
      r.used = 1;
      r.pc24 = pc24;
      snprintf(r.name, sizeof r.name, "interp@$%06X", pc24);
      return r.name;
    }
  }
  return "interp@(table full)";
}

const FloorTraces& floor_traces() {
  // The environment is read once, at the first call; changing the variables afterwards has no
  // effect.
  static const FloorTraces traces = read_traces();
  return traces;
}

void floor_run_begin(FloorRun* run, const CpuState* cpu, u32 entry, bool scheduled) {
  run->entry = entry;
  run->scheduled = scheduled;
  run->head_count = 0;
  // Only the counts are reset; the readers go by them, so old entries left in the arrays are not
  // shown.
  run->history_count = 0;
  run->steps = 0;
  // prev_pc and prev_op still hold stale values here, and have_prev = false tells the tracers not
  // to use them.
  run->have_prev = false;
  run->prev_next = entry;
  run->ibr = false;
  run->traced = floor_traces().any_step;
  // An entry has no source address, so it is recorded as coming from 0. Entering the same address
  // again within the merge window only raises the count.
  interp_edge_record(0, entry, kEdgeEntry, 0, cpu->S);
  const FloorTraces& t = floor_traces();
  if (t.ibr && entry >= t.ibr_lo && entry <= t.ibr_hi &&
      (t.ibr_any_frame || t.ibr_frame == (i64)g_frame_counter)) {
    run->ibr = true;
    fprintf(stderr, "[ibr] ENTER frame=%d pc=$%06X s_exit=$%04X cpu->S=$%04X\n", frame_now(),
            entry, cpu->S, cpu->S);
  }
}

void floor_note_next(FloorRun* run, const InterpCpu* core, u32 pc24, u8 op) {
  // The address of the instruction that follows in line, with the bank kept and the offset
  // wrapped: 3 bytes at $01FFFE lead to $010001, not $020001. A branch that is not taken lands
  // exactly here.
  run->prev_next = (pc24 & 0xFF0000) | ((pc24 + interp_insn_length(op, core->flag_m, core->flag_x)) & 0xFFFF);
  run->prev_pc = pc24;
  run->prev_op = op;
}

// Meant to run before the opcode executes, so the registers printed are those the instruction
// starts with.
void floor_trace_before(FloorRun* run, const InterpCpu* core, u32 pc24, u8 op) {
  const FloorTraces& t = floor_traces();
  if (t.trace) {
    static u32 low_exec_lines, cop_lines;
    // Reports the crossing from the upper half of a bank into the lower half, not each further
    // step made there.
    if (run->have_prev && (run->prev_pc & 0xFFFF) >= 0x8000 && (pc24 & 0xFFFF) < 0x8000 &&
        thin_first_n(&low_exec_lines, 8)) {
      fprintf(stderr,
              "[interp_low_exec] from=$%06X/%02X to=$%06X m=%u x=%u db=$%02X sp=$%04X a=$%04X prior:",
              run->prev_pc, run->prev_op, pc24, core->flag_m, core->flag_x, core->db, core->sp,
              core->a);
      print_prior(stderr, run, 64);
    }
    if (op == 0x02 && thin_first_n(&cop_lines, 8)) {
      fprintf(stderr, "[interp_cop] pc=$%06X m=%u x=%u db=$%02X sp=$%04X a=$%04X prior:", pc24,
              core->flag_m, core->flag_x, core->db, core->sp, core->a);
      print_prior(stderr, run, 16);
    }
    // Stored after the two reports above, so their prior lists end with the step before this one,
    // while the bad-bank dump below includes it.
    run->history[run->history_count++ % kRunHistorySize] = {pc24, op};
  }
  // XCE swaps carry and the emulation flag, so before it runs the carry already is the value E
  // will take.
  if (t.xce && op == 0xFB)
    fprintf(stderr, "[xce] f=%d pc=$%06X e=%d->%d sp=$%04X\n", frame_now(), pc24, core->flag_e,
            core->flag_c, core->sp);
  if (t.pctrace > 0) {
    const long step = (long)run->steps;
    if (run->steps % (u64)t.pctrace == 0)
      fprintf(stderr, "[pctrace] step=%ld pc=%06X op=%02X\n", step, pc24, op);
    if (run->steps < 4) fprintf(stderr, "[pctrace] step=%ld pre-runOpcode pc=%06X\n", step, pc24);
  }
  if (t.c2w) c2watch_line(core, pc24, op);
  // Kept last because it ends the process; the other traces of this step are out by then.
  if (t.badpb && bad_bank(core->pb)) trap_bad_bank(run, core, pc24, op);
}

void floor_trace_after(FloorRun* run, u16 dp_before, u16 sp_before, const InterpCpu* core, u32 pc24,
                       u8 op, int cycles, u32 bus_transfers, u64 bus_master, u64 delta) {
  const FloorTraces& t = floor_traces();
  if (t.dtrace && dp_before != core->dp)
    fprintf(stderr, "[interp_d] f=%d pc=$%06X op=$%02X D=$%04X->$%04X S=$%04X->$%04X\n",
            frame_now(), pc24, op, dp_before, core->dp, sp_before, core->sp);
  // The step counter has already moved on at this point, so one is subtracted to match the number
  // floor_trace_before printed: step 0 is reported here with steps = 1.
  if (t.pctrace > 0 && run->steps <= 4)
    fprintf(stderr, "[pctrace] step=%ld post-runOpcode cyc=%d pc=%02X:%04X\n", (long)run->steps - 1,
            cycles, core->pb, core->pc);
  if (t.cyc && pc24 >= t.cyc_lo && pc24 <= t.cyc_hi) {
    // A step counts as at least one cycle. Cycles without a bus transfer are shown as internal: 5
    // cycles with 3 transfers give 2, and more transfers than cycles give 0.
    const u32 c = cycles > 1 ? (u32)cycles : 1;
    fprintf(stderr,
            "[cyc] f=%d pc=$%06X op=$%02X cyc=%d bus_xfers=%u bus_master=%llu internal=%u "
            "master_delta=%llu\n",
            frame_now(), pc24, op, cycles, bus_transfers, (unsigned long long)bus_master,
            c > bus_transfers ? c - bus_transfers : 0, (unsigned long long)delta);
  }
}

// Speaks only for runs that floor_run_begin marked. Without a hand-off the interpreter itself goes
// on into the target, so there is no body result or later stack pointer to print.
void floor_trace_call(const FloorRun* run, u8 op, u32 site, u32 target, bool handed_off, u16 sp_pre,
                      int body_result, u16 sp_post) {
  if (!run->ibr) return;
  if (!handed_off)
    fprintf(stderr, "[ibr] call op=$%02X pc=$%06X -> $%06X (interp into target) sp=$%04X\n", op,
            site, target, sp_pre);
  else
    fprintf(stderr, "[ibr] call op=$%02X pc=$%06X -> $%06X sp_pre=$%04X aot_ret=%d sp_post=$%04X\n",
            op, site, target, sp_pre, body_result, sp_post);
}

void floor_cap_report(const FloorRun* run, const InterpCpu* core, u32 last_pc, u8 last_op) {
  static u32 printed;
  if (thin_first_n(&printed, 32)) {
    // The byte at guest address 0 is this program's yield flag.
    u8 flag = run->scheduled ? guest_peek8(&g_cpu, 0, 0) : 0;
    fprintf(stderr,
            "[interp_cap] entry=$%06X last=$%06X op=$%02X m=%u x=%u db=$%02X sp=$%04X a=$%04X "
            "flag=$%02X\n",
            run->entry, last_pc, last_op, core->flag_m, core->flag_x, core->db, core->sp, core->a,
            flag);
    fprintf(stderr, "[interp_cap] head:");
    for (int k = 0; k < run->head_count; ++k)
      fprintf(stderr, " $%06X/%02X", run->head[k].pc24, run->head[k].op);
    fprintf(stderr, "\n[interp_cap] edges:");
    // The transfers come from the process-wide ring, so some of these last eight may belong to
    // earlier runs.
    u64 n = g_edge_total < 8 ? g_edge_total : 8;
    for (u64 i = g_edge_total - n; i < g_edge_total; ++i) {
      const InterpEdgeRecord& r = g_edges[i % kEdgeSize];
      fprintf(stderr, " $%06X>$%06X(%s x%u)", r.from, r.to, interp_edge_kind_name(r.kind), r.count);
    }
    fputc('\n', stderr);
  }
  // Outside the 32-report limit: with the trace switch on, every call gives the long dump.
  if (floor_traces().trace) {
    interp_trace_bail_dump(run->entry, run->head, run->head_count, run->history,
                           run->history_count, (long)run->steps);
    interp_edges_dump(64, stderr);
    interp_resume_dump(32, stderr);
  }
}

void floor_diag_line(const CpuState* cpu, const InterpCpu* core, u32 pc, u8 op) {
  static u32 last_reported = 0xFFFFFFFF;
  // Skips only direct repeats of one address; two addresses taking turns print each time. The
  // starting value lies outside the 24-bit range, so the first address is reported.
  if (pc == last_reported) return;
  last_reported = pc;
  fprintf(stderr, "[diag] PC=$%06X op=$%02X m=%u x=%u db=$%02X a=$%04X x16=$%04X y16=$%04X sp=$%04X\n",
          pc, op, core->flag_m, core->flag_x, core->db, core->a, core->x, core->y, core->sp);
  if (op == 0xCD) {
    // Peeks only: reading an I/O register here (CMP $4211) would change it.
    const u8 bank = (u8)(pc >> 16);
    const u16 at = (u16)pc;
    // The operand is stored low byte first: bytes $11 $42 after the opcode give $4211.
    const u16 operand = (u16)(guest_peek8(cpu, bank, (u16)(at + 1)) |
                              guest_peek8(cpu, bank, (u16)(at + 2)) << 8);
    // The operand is looked up in the data bank, not the program bank, and one byte is shown even
    // when the accumulator is 16 bits wide.
    fprintf(stderr, "  -> CMP $%04X mem=$%02X\n", operand, guest_peek8(cpu, core->db, operand));
  }
}
