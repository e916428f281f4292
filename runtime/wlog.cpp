// runtime/wlog.cpp — write logs for finding who wrote what.
//
// The per-call capture frames every guest write of the first few calls of
// selected functions with the registers on entry and exit. The address-range
// log writes one line per write whose 16-bit offset lies in a range, in any
// bank, and can end the process when a watched work-RAM byte reaches a value.
// Both set themselves up on first use and keep their files open until exit;
// while off, the write path pays one flag test for each.
#include "runtime/wlog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/env.h"
#include "base/file_open.h"
#include "runtime/floor.h"
#include "runtime/frame_runner.h"
#include "runtime/guest_bus.h"
#include "runtime/runtime.h"

u8 g_wlog_call_active;
u8 g_wlog_addr_state;

namespace {

WlogHaltDumpFn g_halt_dump;

// ---- Per-call capture ------------------------------------------------------------
struct CallSnapshot {
  u16 a, x, y;
  u8 m, xf, db, pb;
};

i8 g_call_setup = -1;  // -1 not yet, else whether the file opened
FILE* g_call_file;
int g_max_calls = 3;
int g_calls;
bool g_call_open;
bool g_header_written;
CallSnapshot g_snapshot;
char g_call_name[80];

void call_setup() {
  if (g_call_setup >= 0) return;
  if (const char* path = env_text("VANTOR_WLOG")) g_call_file = file_open_write(path);
  if (const char* max = env_text("VANTOR_WLOG_MAXCALLS")) g_max_calls = atoi(max);
  g_call_setup = g_call_file ? 1 : 0;
}

// ---- Address-range log ------------------------------------------------------------
FILE* g_addr_file;
u16 g_lo = 0xFFFF, g_hi = 0;  // nothing matches before a range is set
u64 g_cap = 2000000;
u64 g_matched;
bool g_with_state;
i32 g_halt_index = -1;
u8 g_halt_threshold;

const char* function_name() {
  const char* name = recomp_current_name();
  return name ? name : "?";
}

u8 dp_byte(u16 d, u16 offset) { return guest_peek8(&g_cpu, 0, (u16)(d + offset)); }
u16 dp_word(u16 d, u16 offset) {
  return (u16)(dp_byte(d, offset) | dp_byte(d, (u16)(offset + 1)) << 8);
}

// The registers and the direct-page bytes the title's routines keep their
// pointers in. Peeked: reading them through the bus would move the picture
// unit's data ports and latches when D points at the I/O space, and would
// change the open bus.
void write_state(FILE* f) {
  const CpuState& c = g_cpu;
  const u16 d = c.D;
  fprintf(f,
          " A=%04X X=%04X Y=%04X S=%04X D=%04X DB=%02X M=%u Xf=%u IPC=%06X p34=%02X%04X p38=%04X "
          "p3C=%04X p3E=%04X p42=%02X p46=%02X p4A=%02X p4E=%02X p52=%02X p53=%02X p54=%04X "
          "p56=%02X p57=%02X",
          c.A, c.X, c.Y, c.S, c.D, c.DB, c.m & 1u, c.x & 1u, g_interp_current_pc & 0xFFFFFF,
          dp_byte(d, 0x36), dp_word(d, 0x34), dp_word(d, 0x38), dp_word(d, 0x3C), dp_word(d, 0x3E),
          dp_byte(d, 0x42), dp_byte(d, 0x46), dp_byte(d, 0x4A), dp_byte(d, 0x4E), dp_byte(d, 0x52),
          dp_byte(d, 0x53), dp_word(d, 0x54), dp_byte(d, 0x56), dp_byte(d, 0x57));
}

void check_halt(u8 bank, u16 offset, u16 value, int width) {
  const i32 index = guest_wram_offset(bank, offset);
  if (index < 0) return;
  u8 byte;
  if (index == g_halt_index)
    byte = (u8)value;
  else if (width == 2 && index + 1 == g_halt_index)
    byte = (u8)(value >> 8);
  else
    return;
  if (byte < g_halt_threshold) return;
  fprintf(stderr,
          "[wlog_addr] HALT: write of %02X to g_ram[%04lX] at frame=%d func=%s IPC=%06X -- exiting "
          "for post-mortem\n",
          byte, (long)g_halt_index, (int)g_frame_counter, function_name(),
          g_interp_current_pc & 0xFFFFFF);
  if (g_halt_dump) g_halt_dump(512, stderr);
  fflush(nullptr);
  exit(42);
}

}  // namespace

void wlog_set_halt_dump(WlogHaltDumpFn fn) { g_halt_dump = fn; }

bool wlog_enabled() {
  call_setup();
  return g_call_file && g_calls < g_max_calls;
}

void wlog_begin_call(const char* name) {
  call_setup();
  if (!g_call_file) return;
  if (g_calls >= g_max_calls) {
    g_wlog_call_active = 0;
    return;
  }
  g_snapshot = {g_cpu.A, g_cpu.X, g_cpu.Y, (u8)(g_cpu.m & 1), (u8)(g_cpu.x & 1), g_cpu.DB, g_cpu.PB};
  snprintf(g_call_name, sizeof g_call_name, "%s", name ? name : "");
  g_call_open = true;
  g_wlog_call_active = 1;
  g_header_written = false;
}

void wlog_record(u8 bank, u16 offset, u16 value, int width) {
  if (!g_wlog_call_active || !g_call_file) return;
  if (!g_header_written) {
    const CallSnapshot& s = g_snapshot;
    fprintf(g_call_file, "# CALL %d %s A=%04X X=%04X Y=%04X M=%d Xf=%d DB=%02X PB=%02X\n", g_calls,
            g_call_name, s.a, s.x, s.y, s.m, s.xf, s.db, s.pb);
    g_header_written = true;
  }
  fprintf(g_call_file, "%02X:%04X=%0*X w%d\n", bank, offset, 2 * width,
          width == 1 ? (unsigned)(value & 0xFF) : (unsigned)value, width);
}

void wlog_end_call() {
  if (!g_call_open) return;
  g_call_open = false;
  g_wlog_call_active = 0;
  if (!g_header_written) return;  // a call that wrote nothing does not count
  fprintf(g_call_file, "# EXIT %d A=%04X X=%04X Y=%04X M=%d Xf=%d DB=%02X\n", g_calls, g_cpu.A,
          g_cpu.X, g_cpu.Y, g_cpu.m & 1, g_cpu.x & 1, g_cpu.DB);
  ++g_calls;
  fflush(g_call_file);
}

void wlog_addr_init() {
  g_wlog_addr_state = 1;
  const char* spec = env_text("VANTOR_WLOG_ADDR");
  if (!spec) return;
  unsigned lo = 0, hi = 0;
  char path[512] = "";
  if (sscanf(spec, "%x:%x:%511[^\n]", &lo, &hi, path) != 3 || !path[0]) return;
  g_addr_file = file_open_write(path);
  if (!g_addr_file) return;
  setvbuf(g_addr_file, nullptr, _IONBF, 0);
  g_lo = (u16)lo;
  g_hi = (u16)hi;
  if (const char* cap = env_text("VANTOR_WLOG_ADDR_CAP")) {
    long long n = strtoll(cap, nullptr, 0);
    g_cap = n < 0 ? 0 : (u64)n;
  }
  g_with_state = env_on_now(kSwWlogState);
  if (const char* halt = getenv("VANTOR_WLOG_ADDR_HALT")) {
    unsigned index = 0, threshold = 0;
    // A threshold past one byte, or an index past work RAM, cannot be met as
    // written; taking it modulo would halt on writes it never named.
    if (sscanf(halt, "%x:%x", &index, &threshold) == 2 && threshold <= 0xFF && index <= 0x1FFFF) {
      g_halt_index = (i32)index;
      g_halt_threshold = (u8)threshold;
    }
  }
  g_wlog_addr_state = 2;
}

void wlog_addr_record(u8 bank, u16 offset, u16 value, int width, const char* origin) {
  if (offset < g_lo || offset > g_hi || !g_addr_file) return;
  if (g_matched++ >= g_cap) return;  // counted, but neither written nor a halt
  FILE* f = g_addr_file;
  fprintf(f, "f%-6d %02X:%04X=%0*X w%d %s%s%s", (int)g_frame_counter, bank, offset, 2 * width,
          width == 1 ? (unsigned)(value & 0xFF) : (unsigned)value, width, function_name(),
          origin ? " via=" : "", origin ? origin : "");
  if (g_with_state) write_state(f);
  fputc('\n', f);
  if (g_halt_index >= 0) check_halt(bank, offset, value, width);
}

void wlog_addr_observer(u32 wram_index, u8 value, const char* origin) {
  if (g_wlog_addr_state == 1) return;
  if (g_wlog_addr_state == 0) wlog_addr_init();
  if (g_wlog_addr_state == 2)
    wlog_addr_record(wram_index < 0x10000 ? 0x7E : 0x7F, (u16)wram_index, value, 1, origin);
}

void wlog_note_guest_write_logged(u8 bank, u16 offset, u16 value, int width) {
  if (g_wlog_call_active) wlog_record(bank, offset, value, width);
  if (g_wlog_addr_state == 1) return;
  if (g_wlog_addr_state == 0) wlog_addr_init();
  if (g_wlog_addr_state == 2) wlog_addr_record(bank, offset, value, width, nullptr);
}
