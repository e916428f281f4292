// runtime/coverage.cpp — coverage capture.
//
// The switch is resolved from the title's default, the mod system, the
// configuration, the environment and the command line, later sources winning.
// While it is on, the floor reports the calls and jumps that found no
// compiled body (discoveries), the code run from work RAM and the cost of
// every interpreted instruction. Discoveries go to an append-only journal as
// they appear; the whole picture goes to a checkpoint file that replaces the
// previous one only once it is complete, so a crash loses neither.
#include "runtime/coverage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "base/env.h"
#include "base/file_atomic.h"
#include "runtime/aot.h"
#include "runtime/cpu_state.h"
#include "runtime/digest.h"
#include "runtime/frame_runner.h"
#include "runtime/guest_bus.h"
#include "runtime/interp_cpu.h"
#include "runtime/runtime.h"

// Decides whether coverage capture is on, gathers what was interpreted in memory tables and writes
// them out as JSON. coverage_add_discovery finds or creates a row and journals it when it first
// becomes pending; coverage_checkpoint composes all tables in memory and publishes them in one
// piece. Both rely on coverage_prepare_paths to name the files. A run opens with
// coverage_begin_run, which stores the identity a checkpoint requires, and closes with
// coverage_end_run, which writes before it frees the rows. The state is shared by the whole file,
// and -1 in this switch means it has not been resolved yet.
i8 g_coverage_enabled = -1;

namespace {

// Must stay a power of two, since the mask stands in for a modulo, and above kRowsMax: with at
// most 65536 rows in 131072 slots an empty slot always remains to end a probe.
constexpr u32 kIndexSlots = 131072;
constexpr u32 kIndexMask = kIndexSlots - 1;
constexpr int kRowsFirst = 256;
constexpr int kRowsMax = 65536;
constexpr u32 kCostSlots = 131072;
constexpr int kCostProbes = 32;
constexpr size_t kJournalBuffer = 64 * 1024;
constexpr u64 kMaxExecutable = 256ull << 20;

// ---- Switch ------------------------------------------------------------------------
int g_title_default;
int g_mod_request;
// -1 means that this source has no say, which differs from 0, an explicit off.
int g_config_value = -1;
int g_launch_value = -1;
int g_expose;
const char* g_source = "default";
CoverageFlushHook g_flush_hook;
CoverageReasonFn g_reason_provider;

// ---- Identity and files ---------------------------------------------------------------
CoverageIdentity g_identity = {"", "main", "", "", "unknown", ""};
char g_capture_id[160];
char g_checkpoint_path[1024];
char g_journal_path[1024];
bool g_prepared;
// Remembers that the paths were made without their folders, so that switching on later prepares
// them again.
bool g_prepared_while_off;
bool g_error;
FILE* g_journal;
bool g_journal_opened;  // opened once per run
bool g_journal_close_registered;
char g_journal_buffer[kJournalBuffer];
long g_preparations;
bool g_unique_name;
u64 g_sequence;

// ---- Tables ------------------------------------------------------------------------------
CoverageDiscovery* g_rows;
int g_row_count;
int g_row_capacity;
i32* g_index;  // row + 1; 0 empty
u64 g_overflowed;
u64 g_journal_failures;
u64 g_total_tier_hits;  // nothing in this program raises it

CoverageRamRoutine g_routines[kCoverageRamRoutineMax];
int g_routine_count;
u64 g_routine_overflow;

struct CoverageCostSlot {
  u32 pc;
  u8 entry_mx;
  u8 e;
  u8 used;
  u8 processor;
  u64 instructions;
  u64 cycles;
};
CoverageCostSlot* g_costs;
u64 g_dropped_costs;

// Tick state.
bool g_ticked;
time_t g_last_tick;
time_t g_last_checkpoint;

// Control characters, the double quote and the backslash become '_'.
void copy_text(char* dst, size_t cap, const char* src) {
  size_t n = 0;
  for (; src && src[n] && n + 1 < cap; ++n) {
    unsigned char ch = (unsigned char)src[n];
    dst[n] = (ch < 0x20 || ch == 0x7F || ch == '"' || ch == '\\') ? '_' : (char)ch;
  }
  dst[n] = 0;
}

// Titles become file names: letters, digits and '-' kept.
void file_title(char* dst, size_t cap, const char* title) {
  if (!title || !*title) title = "unknown";
  size_t n = 0;
  for (; title[n] && n + 1 < cap; ++n) {
    unsigned char ch = (unsigned char)title[n];
    dst[n] = (isalnum(ch) || ch == '-') ? (char)ch : '_';
  }
  dst[n] = 0;
}

// A variable set to the empty string counts as unset. The pointer handed out belongs to the
// environment and is not freed.
bool env_set(const char* name, const char** out) {
  const char* v = getenv(name);
  if (!v || !*v) return false;
  *out = v;
  return true;
}

bool journal_named(const char** path) {
  const char* v = nullptr;
  // The value "0" names no journal, so it neither switches capture on nor becomes a file name.
  if (!env_set("VANTOR_TIER2_JOURNAL", &v) || strcmp(v, "0") == 0) return false;
  *path = v;
  return true;
}

// 1 on, 0 off, -1 not a boolean (printed when short), -2 nothing given.
int env_boolean() {
  const char* v = nullptr;
  if (!env_set("VANTOR_TIER2_CAPTURE", &v) && !env_set("VANTOR_TIER2", &v)) return -2;
  const size_t n = strlen(v);
  // The buffer takes seven characters and the terminator, which the copy loop includes by running
  // to k <= n. Longer text cannot be one of the words below, so it is turned away before the copy.
  if (n >= 8) return -1;
  char lower[8];
  for (size_t k = 0; k <= n; ++k) lower[k] = (char)tolower((unsigned char)v[k]);
  for (const char* on : {"1", "true", "on", "yes"})
    if (strcmp(lower, on) == 0) return 1;
  for (const char* off : {"0", "false", "off", "no"})
    if (strcmp(lower, off) == 0) return 0;
  fprintf(stderr, "[coverage] invalid boolean '%s'; override ignored\n", lower);
  return -1;
}

bool make_dir(const char* path) { return mkdir(path, 0777) == 0 || errno == EEXIST; }

void compute_build_digest() {
  u64 length = 0;
  u8* image = file_read_whole("/proc/self/exe", kMaxExecutable, &length);
  // On failure the digest stays empty, and the next preparation with capture on tries again.
  if (!image) return;
  u8 digest[32];
  sha256_digest(image, length, digest);
  digest_to_hex(digest, 32, g_identity.build_digest);
  free(image);
}

void coverage_prepare_paths(const char* title) {
  if (g_coverage_enabled < 0) coverage_resolve_enabled();
  // Does its work once until g_prepared is cleared, by a new run or by a switch from off to on.
  // The capture id therefore stays the same for all files written in between.
  if (g_prepared) return;
  g_prepared = true;
  g_prepared_while_off = !g_coverage_enabled;
  // Hashing the whole executable is costly, so it waits until capture is on. The digest is then
  // kept across runs, as the running program stays the same.
  if (g_coverage_enabled && !g_identity.build_digest[0]) compute_build_digest();
  g_error = false;
  char name[80];
  file_title(name, sizeof name, title);
  ++g_preparations;
  // The count of preparations keeps two captures apart that begin in the same second of the same
  // process.
  snprintf(g_capture_id, sizeof g_capture_id, "%s_%lld_p%ld_s%u", name, (long long)time(nullptr),
           (long)getpid(), (unsigned)g_preparations);

  bool ok = true;
  int n = 0;
  const char* manifest = nullptr;
  if (env_set("VANTOR_TIER2_MANIFEST", &manifest)) {
    // Set when the earlier checkpoint could not be moved aside. The capture id in the name then
    // keeps this run from replacing that file.
    if (g_unique_name) {
      n = snprintf(g_checkpoint_path, sizeof g_checkpoint_path, "%s.%s.json", manifest, g_capture_id);
      g_unique_name = false;
    } else {
      n = snprintf(g_checkpoint_path, sizeof g_checkpoint_path, "%s", manifest);
    }
    // snprintf returns the length it wanted to write, so a result equal to the buffer size already
    // means a cut path. Such a path is refused, since it would name another file.
    ok = n >= 0 && (size_t)n < sizeof g_checkpoint_path;
  } else {
    char dir[1024];
    const char* base = nullptr;
    if (env_set("VANTOR_COVERAGE_DIR", &base)) {
      n = snprintf(dir, sizeof dir, "%s", base);
    } else {
      const char* local = nullptr;
      n = snprintf(dir, sizeof dir, "%s/vantor-coverage", env_set("LOCALAPPDATA", &local) ? local : ".");
    }
    ok = n >= 0 && (size_t)n < sizeof dir;
    // With capture off the path is still worked out, for those who ask for it, but no folder is
    // created.
    if (ok && g_coverage_enabled) ok = make_dir(dir);
    char folder[1024];
    if (ok) {
      n = snprintf(folder, sizeof folder, "%s/%s", dir, name);
      ok = n >= 0 && (size_t)n < sizeof folder;
    }
    if (ok && g_coverage_enabled) ok = make_dir(folder);
    if (ok) {
      n = snprintf(g_checkpoint_path, sizeof g_checkpoint_path, "%s/%s.json", folder, g_capture_id);
      ok = n >= 0 && (size_t)n < sizeof g_checkpoint_path;
    }
  }
  if (ok) {
    const char* journal = nullptr;
    if (journal_named(&journal)) {
      n = snprintf(g_journal_path, sizeof g_journal_path, "%s", journal);
    } else {
      size_t len = strlen(g_checkpoint_path);
      // The checkpoint "a.json" gets the journal "a.jsonl"; a name without that ending just has
      // ".jsonl" added.
      if (len >= 5 && strcmp(g_checkpoint_path + len - 5, ".json") == 0) len -= 5;
      n = snprintf(g_journal_path, sizeof g_journal_path, "%.*s.jsonl", (int)len, g_checkpoint_path);
    }
    ok = n >= 0 && (size_t)n < sizeof g_journal_path;
  }
  if (!ok) {
    // Both paths are emptied together. An empty path makes coverage_write_checkpoint_file return
    // early, and g_error keeps the journal from being opened.
    g_checkpoint_path[0] = g_journal_path[0] = 0;
    g_error = true;
    fprintf(stderr, "[coverage] cannot create capture directory/path\n");
    return;
  }
  fprintf(stderr, "[coverage] %s (%s); export: %s\n", g_coverage_enabled ? "enabled" : "disabled",
          g_source, g_checkpoint_path);
}

void close_journal() {
  if (!g_journal) return;
  FILE* f = g_journal;
  g_journal = nullptr;  // every later write and flush sees it closed
  if (fclose(f) != 0) {
    fprintf(stderr, "[coverage] journal close failed\n");
    g_error = true;
  }
}

void close_journal_at_exit() { close_journal(); }

// A journal that a crash left with a torn last line gets its line ended, so
// the next row starts a line of its own.
void end_torn_line(FILE* f) {
  if (fseek(f, 0, SEEK_END) != 0) return;
  long size = ftell(f);
  if (size <= 0) return;
  if (fseek(f, size - 1, SEEK_SET) != 0) return;
  int last = fgetc(f);
  // C requires a seek between reading and writing on one stream, so this call is needed even
  // though the data is appended.
  fseek(f, 0, SEEK_END);
  if (last != '\n') fputc('\n', f);
}

void coverage_open_journal(const char* title) {
  if (!coverage_is_enabled()) return;
  coverage_prepare_paths(title);
  if (g_error || g_journal_opened) return;
  // Set before the attempt, so a failed open is not repeated, with its message, for every row that
  // follows in the run.
  g_journal_opened = true;
  // Never through a link or into a FIFO at its name.
  g_journal = file_open_append(g_journal_path);
  if (!g_journal) {
    fprintf(stderr, "[coverage] cannot open journal %s: %s\n", g_journal_path, file_write_failure(errno));
    g_error = true;
    return;
  }
  // Has to come before any other operation on the stream, and the buffer must live until it is
  // closed, hence a global one.
  setvbuf(g_journal, g_journal_buffer, _IOFBF, sizeof g_journal_buffer);
  end_torn_line(g_journal);
  if (!g_journal_close_registered) {
    g_journal_close_registered = true;
    // The flag above keeps this to a single registration, however many runs open a journal.
    atexit(close_journal_at_exit);
  }
}

const char* const kSiteKinds[] = {"indirect_dispatch", "indirect_goto", "bank_miss", "call_gap",
                                  "goto_gap"};

void coverage_print_identity(FILE* f, const char* title, const char* kind) {
  // Must come first, because it fills in the capture id and, with capture on, the build digest
  // printed below.
  coverage_prepare_paths(title);
  char rom_title[128];
  copy_text(rom_title, sizeof rom_title, title ? title : "unknown");
  const CoverageIdentity& id = g_identity;
  fprintf(f,
          "{\"schema\":\"vantor tier2 %s v2\",\"capture_id\":\"%s\",\"rom_title\":\"%s\","
          "\"sequence\":%llu,\"identity\":{\"rom_sha256\":\"%s\",\"module_id\":\"%s\","
          "\"program_digest\":\"%s\",\"build_digest\":\"%s\",\"generation_digest\":\"%s\","
          "\"mapper\":\"%s\"},",
          kind, g_capture_id, rom_title, (unsigned long long)g_sequence, id.rom_sha256, id.module_id,
          id.program_digest, id.build_digest, id.generation_digest, id.mapper);
}

// entry_mx packs the variant in bits 0 and 1 and the emulation flag in bit 2: the value 5 prints
// as M0X1 with emulation 1.
void print_row(FILE* f, const CoverageDiscovery& r) {
  fprintf(f,
          "{\"site_pc24\":\"0x%06X\",\"target_pc24\":\"0x%06X\",\"entry_mx\":\"%s\",\"emulation\":%u,"
          "\"site_kind\":\"%s\",\"fallback_reason\":\"%s\",\"observed_hits\":%llu,"
          "\"completed_hits\":%llu,\"yielded_hits\":%llu,\"pending_hits\":%llu,\"bail_hits\":%llu,"
          "\"sequence\":%llu,\"first_frame\":%d,\"last_frame\":%d}",
          r.site, r.target, kAotVariantNames[r.entry_mx & 3], (r.entry_mx >> 2) & 1u,
          r.site_kind < 5 ? kSiteKinds[r.site_kind] : "?", r.fallback_reason ? r.fallback_reason : "",
          (unsigned long long)r.observed_hits, (unsigned long long)r.completed_hits,
          (unsigned long long)r.yielded_hits, (unsigned long long)r.pending_hits,
          (unsigned long long)r.bail_hits, (unsigned long long)r.sequence, r.first_frame,
          r.last_frame);
}

void print_checkpoint(FILE* f, const char* title) {
  // Taken before the header is printed, so each checkpoint carries a number of its own, higher
  // than that of every row in it.
  coverage_next_sequence();
  coverage_print_identity(f, title, "coverage");
  fprintf(f,
          "\"total_tier_hits\":%ld,\"distinct_sites\":%d,\"overflowed_tuples\":%llu,"
          "\"journal_write_failures\":%llu,\"discoveries\":[",
          (long)g_total_tier_hits, g_row_count, (unsigned long long)g_overflowed,
          (unsigned long long)(g_journal_failures + (g_error ? 1 : 0)));
  // Rows come out in the order they were found. The separator is written ahead of each row, so no
  // comma is left after the last.
  for (int k = 0; k < g_row_count; ++k) {
    fputs(k == 0 ? "\n  " : ",\n  ", f);
    print_row(f, g_rows[k]);
  }
  fprintf(f, "],\"ram_routines_overflow\":%llu,\"ram_routines\":[",
          (unsigned long long)g_routine_overflow);
  for (int k = 0; k < g_routine_count; ++k) {
    const CoverageRamRoutine& r = g_routines[k];
    // A length of 0 means that no end was found: the whole snapshot is written and "terminated" is
    // false.
    const unsigned length = r.likely_length ? r.likely_length : kCoverageSnapshotBytes;
    fputs(k == 0 ? "\n  " : ",\n  ", f);
    fprintf(f,
            "{\"entry_pc24\":\"0x%06X\",\"likely_len\":%u,\"terminated\":%s,\"hash\":\"0x%08X\","
            "\"hits\":%llu,\"first_frame\":%d,\"first_caller\":\"0x%06X\",\"entry_mx\":\"%s\","
            "\"emulation\":%u,\"nondeterministic\":%s,\"bytes\":\"",
            r.entry, length, r.likely_length ? "true" : "false", r.digest,
            (unsigned long long)r.hits, r.first_frame, r.first_caller,
            kAotVariantNames[r.entry_mx & 3], (r.entry_mx >> 2) & 1u,
            r.nondeterministic ? "true" : "false");
    for (unsigned b = 0; b < length && b < (unsigned)kCoverageSnapshotBytes; ++b)
      fprintf(f, "%02X", r.snapshot[b]);
    fputs("\"}", f);
  }
  fprintf(f, "],\"dropped_cost_samples\":%llu,\"costs\":[", (unsigned long long)g_dropped_costs);
  bool first = true;
  // The test of g_costs lets a run without cost samples print an empty list. Samples come out in
  // slot order, not in order of address.
  for (u32 k = 0; g_costs && k < kCostSlots; ++k) {
    const CoverageCostSlot& c = g_costs[k];
    if (!c.used) continue;
    if (!first) fputc(',', f);
    first = false;
    fprintf(f,
            "{\"record_kind\":\"instruction\",\"site_pc24\":0,\"processor\":\"%s\","
            "\"target_pc24\":\"0x%06X\",\"entry_mx\":\"M%uX%u\",\"emulation\":%u,"
            "\"interpreted_instructions\":%llu,\"guest_cycles\":%llu}",
            c.processor ? "sa1" : "snes_cpu", c.pc, (c.entry_mx >> 1) & 1u, c.entry_mx & 1u, c.e,
            (unsigned long long)c.instructions, (unsigned long long)c.cycles);
  }
  // Stands last, so a reader who finds it knows that the text was not cut short.
  fputs("],\"checkpoint_complete\":true}\n", f);
}

u32 snapshot_digest(u32 entry, u8* out) {
  const u8 bank = (u8)(entry >> 16);
  // The cast keeps the read inside the bank: from $7EFFFF the second byte comes from $7E0000.
  for (u32 k = 0; k < (u32)kCoverageSnapshotBytes; ++k)
    out[k] = guest_peek8(&g_cpu, bank, (u16)(entry + k));  // peeked: the open bus stays
  return fnv1a32(out, kCoverageSnapshotBytes);
}

// Frees and resets the rows and routines but not the costs, which coverage_begin_run drops. The
// index has to go with the rows, since its slots hold row numbers.
void release_discoveries() {
  free(g_rows);
  free(g_index);
  g_rows = nullptr;
  g_index = nullptr;
  g_row_count = g_row_capacity = 0;
  g_journal_failures = 0;
  g_overflowed = 0;
  g_routine_count = 0;
  g_routine_overflow = 0;
  g_total_tier_hits = 0;
}

}  // namespace

// ---- Switch ------------------------------------------------------------------------

void coverage_resolve_enabled() {
  int value = g_title_default || g_mod_request ? 1 : 0;
  const char* label = g_mod_request ? "mod" : "default";
  if (g_config_value >= 0) {
    value = g_config_value ? 1 : 0;
    label = "config";
  }
  const int env = env_boolean();
  if (env >= 0) {
    value = env;
    label = "environment";
  } else {
    // Reached when the environment gives no valid boolean. Naming a journal is then enough to
    // switch capture on, whatever the configuration says.
    const char* journal = nullptr;
    if (journal_named(&journal)) {
      value = 1;
      label = "journal environment";
    }
  }
  if (g_launch_value >= 0) {
    value = g_launch_value ? 1 : 0;
    label = "launch";
  }
  if (g_coverage_enabled == 1 && value == 0) {
    // Runs while the switch still reads on, because recording calls made from the hook would be
    // ignored once it is off.
    if (g_flush_hook) g_flush_hook();
    if (g_journal && fflush(g_journal) != 0) {
      fprintf(stderr, "[coverage] journal flush failed\n");
      g_error = true;
    }
  }
  // The folders were not made while capture was off, so the paths have to be prepared again, this
  // time with them.
  if (value == 1 && g_prepared && g_prepared_while_off) g_prepared = false;
  g_coverage_enabled = (i8)value;
  g_source = label;
}

void coverage_set_title_default(int flag) {
  g_title_default = flag ? 1 : 0;
  coverage_resolve_enabled();
}

void coverage_set_mod_request(int flag) {
  g_mod_request = flag ? 1 : 0;
  coverage_resolve_enabled();
}

void coverage_set_overrides(int expose, int config_value, int launch_value) {
  g_expose = expose ? 1 : 0;
  // Any negative number becomes -1, no opinion, and any positive one 1, so the resolver meets
  // three values only.
  g_config_value = config_value < 0 ? -1 : (config_value ? 1 : 0);
  g_launch_value = launch_value < 0 ? -1 : (launch_value ? 1 : 0);
  coverage_resolve_enabled();
}

int coverage_mod_exposed() { return g_expose; }

const char* coverage_enable_source() {
  if (g_coverage_enabled < 0) coverage_resolve_enabled();
  return g_source;
}

void coverage_set_flush_hook(CoverageFlushHook fn) { g_flush_hook = fn; }
void coverage_set_reason_provider(CoverageReasonFn fn) { g_reason_provider = fn; }

// ---- Run and identity -------------------------------------------------------------------

void coverage_begin_run(const char* rom_sha256, const char* module_id, const char* program_digest,
                        const char* mapper) {
  // Closed while the old names still hold; the next journaled row opens a journal for the new run.
  close_journal();
  g_journal_opened = false;
  const char* manifest = nullptr;
  struct stat st;
  // With a manifest variable successive runs share one file name, so the earlier result is renamed
  // before it can be replaced. The capture id used here is still that of the run before.
  if (coverage_has_identity() && g_prepared && g_checkpoint_path[0] &&
      env_set("VANTOR_TIER2_MANIFEST", &manifest) && stat(g_checkpoint_path, &st) == 0) {
    char archived[1100];
    int n = snprintf(archived, sizeof archived, "%s.%s.previous.json", g_checkpoint_path, g_capture_id);
    if (n < 0 || (size_t)n >= sizeof archived || rename(g_checkpoint_path, archived) != 0) {
      fprintf(stderr, "[coverage] could not archive prior checkpoint: %s\n", g_checkpoint_path);
      g_unique_name = true;
    }
  }
  // Forces new names and a new capture id on the next use.
  g_prepared = false;
  free(g_costs);
  g_costs = nullptr;
  g_dropped_costs = 0;
  copy_text(g_identity.rom_sha256, sizeof g_identity.rom_sha256, rom_sha256);
  copy_text(g_identity.module_id, sizeof g_identity.module_id,
            module_id && *module_id ? module_id : "main");
  copy_text(g_identity.program_digest, sizeof g_identity.program_digest, program_digest);
  copy_text(g_identity.mapper, sizeof g_identity.mapper, mapper);
}

void coverage_set_generation_digest(const char* digest) {
  copy_text(g_identity.generation_digest, sizeof g_identity.generation_digest, digest);
}

void coverage_end_run() {
  // The checkpoint reads the rows and routines, so it has to be written before they are released.
  if (coverage_has_identity()) coverage_checkpoint(runtime_game_id());
  release_discoveries();
}

const CoverageIdentity* coverage_identity() { return &g_identity; }
bool coverage_has_identity() { return g_identity.rom_sha256[0] != 0; }
bool coverage_error_flag() { return g_error; }

const char* coverage_checkpoint_path(const char* title) {
  coverage_prepare_paths(title);
  return g_checkpoint_path;
}

const char* coverage_journal_path(const char* title) {
  coverage_prepare_paths(title);
  return g_journal_path;
}

u64 coverage_next_sequence() { return ++g_sequence; }

// ---- Recording ----------------------------------------------------------------------------

void coverage_record_cpu_cost(u32 pc, u8 entry_mx, u8 e, u32 cycles) {
  coverage_record_cost(0, pc, entry_mx, e, cycles);
}

void coverage_record_cost(u8 processor, u32 pc, u8 entry_mx, u8 e, u32 cycles) {
  if (!coverage_is_enabled()) return;
  if (!g_costs) {
    g_costs = (CoverageCostSlot*)calloc(kCostSlots, sizeof *g_costs);
    if (!g_costs) return;
  }
  // Unsigned wrap-around is intended. For processor 0, pc 0x008000, entry_mx 3 and e 0 the product
  // is 98304 modulo 131072, which gives 51 - 98304 and so slot 32819.
  u32 slot = ((u32)processor * 97u + (u32)entry_mx * 17u + e - pc * 34383u) & (kCostSlots - 1);
  // The table does not grow. After 32 taken slots that hold other keys the sample is dropped and
  // counted, which bounds the cost for each interpreted instruction.
  for (int probe = 0; probe < kCostProbes; ++probe, slot = (slot + 1) & (kCostSlots - 1)) {
    CoverageCostSlot& c = g_costs[slot];
    if (!c.used) {
      c = {pc, entry_mx, e, 1, processor, 1, cycles};
      return;
    }
    if (c.pc == pc && c.entry_mx == entry_mx && c.e == e && c.processor == processor) {
      ++c.instructions;
      c.cycles += cycles;
      return;
    }
  }
  ++g_dropped_costs;
}

// Finds or adds the row for site, target, variant and kind and returns its number, or -1 when
// capture is off or there is no room. A negative mode also counts a pending hit and journals the
// row once; any other mode just returns the number.
int coverage_add_discovery(u32 site, u32 target, u8 entry_mx, u8 kind, int mode) {
  if (!coverage_is_enabled()) return -1;
  if (!g_index) {
    g_index = (i32*)calloc(kIndexSlots, sizeof *g_index);
    if (!g_index) {
      ++g_overflowed;
      return -1;
    }
  }
  // Different keys may share a slot, so the loop compares the full key and moves on until it meets
  // the row or an empty slot. Nothing is removed singly, so an empty slot proves that the key is
  // absent.
  u32 slot = ((target * 0xFFFF79B1u) ^ ((u32)entry_mx << 8) ^ kind ^ site) & kIndexMask;
  int row = -1;
  for (;; slot = (slot + 1) & kIndexMask) {
    const i32 held = g_index[slot];
    if (held == 0) break;
    const CoverageDiscovery& r = g_rows[held - 1];
    if (r.site == site && r.target == target && r.entry_mx == entry_mx && r.site_kind == kind) {
      row = held - 1;
      break;
    }
  }
  if (row < 0) {
    if (g_row_count == g_row_capacity) {
      // Capacity doubles from 256 up to exactly 65536. The step to 131072 is refused, and from
      // then on new rows only raise g_overflowed, while known ones are still found.
      const int grown = g_row_capacity ? g_row_capacity * 2 : kRowsFirst;
      void* more = grown <= kRowsMax ? realloc(g_rows, (size_t)grown * sizeof *g_rows) : nullptr;
      if (!more) {
        ++g_overflowed;
        return -1;
      }
      // The rows may have moved, which is why callers are given row numbers and not pointers.
      g_rows = (CoverageDiscovery*)more;
      g_row_capacity = grown;
    }
    row = g_row_count++;
    CoverageDiscovery& r = g_rows[row];
    memset(&r, 0, sizeof r);
    r.site = site;
    r.target = target;
    r.entry_mx = entry_mx;
    r.site_kind = kind;
    // Asked once, when the row is made. The row keeps the pointer, so the provider must return
    // text that stays valid, such as a literal.
    r.fallback_reason = g_reason_provider ? g_reason_provider(target, entry_mx) : "exact_entry_unavailable";
    r.first_frame = r.last_frame = (i32)g_frame_counter;
    // Stored only after the row has its memory; a failed growth leaves the slot empty and the
    // index correct.
    g_index[slot] = row + 1;
  }
  if (mode >= 0) return row;
  CoverageDiscovery& r = g_rows[row];
  ++r.pending_hits;
  r.sequence = coverage_next_sequence();
  // Bit 0 marks the entry written for the first pending hit, and bit 3 the one written by
  // coverage_journal_observed, so a row gets at most one of each.
  if (!(r.journaled & 1)) {
    r.journaled |= 1;
    coverage_journal_discovery(row);
  }
  return row;
}

void coverage_note_observed(int row) {
  // Also takes the -1 of a discovery that found no room, so callers need not test for it.
  if (row < 0 || row >= g_row_count) return;
  CoverageDiscovery& r = g_rows[row];
  ++r.observed_hits;
  r.sequence = coverage_next_sequence();
  r.last_frame = (i32)g_frame_counter;
}

void coverage_journal_observed(int row) {
  if (row < 0 || row >= g_row_count) return;
  if (g_rows[row].journaled & 8) return;
  g_rows[row].journaled |= 8;
  coverage_journal_discovery(row);
}

void coverage_record_ram_routine(u32 entry, u32 first_caller, u8 entry_mx) {
  entry &= 0xFFFFFF;
  const u8 bank = (u8)(entry >> 16);
  if (bank != 0x7E && bank != 0x7F) return;
  for (int k = 0; k < g_routine_count; ++k) {
    CoverageRamRoutine& r = g_routines[k];
    // The same address entered with another variant is a routine of its own, with its own count
    // and snapshot.
    if (r.entry != entry || r.entry_mx != entry_mx) continue;
    // The code is read again on its first 64 calls, then every 256th.
    if (!r.nondeterministic && !(r.hits > 63 && r.hits % 256 != 0)) {
      u8 now[kCoverageSnapshotBytes];
      if (snapshot_digest(entry, now) != r.digest || r.likely_length != 0) r.nondeterministic = 1;
    }
    ++r.hits;
    return;
  }
  // Once the table is full, known routines are still counted above, and only new ones end up here.
  if (g_routine_count == kCoverageRamRoutineMax) {
    ++g_routine_overflow;
    return;
  }
  CoverageRamRoutine& r = g_routines[g_routine_count++];
  r.entry = entry;
  r.first_caller = first_caller & 0xFFFFFF;
  r.entry_mx = entry_mx;
  r.nondeterministic = 0;
  r.likely_length = 0;
  r.first_frame = (i32)g_frame_counter;
  r.digest = snapshot_digest(entry, r.snapshot);
  r.hits = 1;
}

void coverage_journal_discovery(int row) {
  if (row < 0 || row >= g_row_count) return;
  coverage_open_journal(runtime_game_id());
  // After an error rows are no longer written but counted as failures, a number that the
  // checkpoint reports.
  if (!g_journal || g_error) {
    ++g_journal_failures;
    return;
  }
  coverage_print_identity(g_journal, runtime_game_id(), "discovery");
  fputs("\"row\":", g_journal);
  print_row(g_journal, g_rows[row]);
  fputs("}\n", g_journal);
  // Output is buffered, so an error may belong to an earlier row. The error mark stays on the
  // stream, and later rows count as failed too.
  if (ferror(g_journal)) ++g_journal_failures;
}

void coverage_flush_journal() {
  if (g_journal && fflush(g_journal) != 0) {
    fprintf(stderr, "[coverage] journal flush failed\n");
    g_error = true;
  }
}

void coverage_tick() {
  if (!coverage_is_enabled()) return;
  coverage_time_check();
}

void coverage_time_check() {
  if (!coverage_is_enabled()) return;
  const time_t now = time(nullptr);
  // The first call only starts the clocks, so neither a flush nor a checkpoint happens at once.
  if (!g_ticked) {
    g_ticked = true;
    g_last_tick = now;
    g_last_checkpoint = now;
  }
  // Flushes at most once for each new second, so a crash costs about a second of buffered rows as
  // long as this keeps being called.
  if (now != g_last_tick) coverage_flush_journal();
  g_last_tick = now;
  // Whole seconds are compared, so a checkpoint follows once the difference reaches 5.
  if (now - g_last_checkpoint > 4) {
    coverage_checkpoint(runtime_game_id());
    g_last_checkpoint = now;
  }
}

void coverage_checkpoint(const char* title) {
  if (!coverage_is_enabled() || !coverage_has_identity()) return;
  const char* path = coverage_checkpoint_path(title);
  coverage_write_checkpoint_file(path, title);
  if (env_on(kSwTier2Verbose)) fprintf(stderr, "[tier2] per-run coverage manifest: %s\n", path);
}

const char* coverage_fixed_checkpoint_path() {
  const char* manifest = nullptr;
  return env_set("VANTOR_TIER2_MANIFEST", &manifest) ? manifest : nullptr;
}

// The text is composed in memory first, so a failure there never touches the file on disk. Returns
// true only when the new file was published.
bool coverage_write_checkpoint_file(const char* path, const char* title) {
  if (!coverage_is_enabled() || !path || !path[0]) return false;
  char* text = nullptr;
  size_t length = 0;
  FILE* f = open_memstream(&text, &length);
  if (!f) {
    fprintf(stderr, "[coverage] cannot write checkpoint %s: %s\n", path, strerror(errno ? errno : ENOMEM));
    return false;
  }
  print_checkpoint(f, title);
  // Has to be read before the stream is closed. The close in turn completes text and length, which
  // are not to be used before it.
  const bool built = !ferror(f);
  fclose(f);
  bool ok = false;
  if (built) {
    switch (file_publish(path, text, length, false)) {
      case FilePublish::ok:
        ok = true;
        break;
      case FilePublish::open_failed:
        fprintf(stderr, "[coverage] cannot write checkpoint %s: %s\n", path, strerror(errno ? errno : EIO));
        break;
      default:
        fprintf(stderr, "[coverage] checkpoint failed; previous export retained: %s (%s)\n", path,
                strerror(errno ? errno : EIO));
        break;
    }
  } else {
    fprintf(stderr, "[coverage] checkpoint failed; previous export retained: %s (%s)\n", path,
            "the checkpoint could not be composed");
  }
  free(text);
  coverage_flush_journal();
  return ok;
}

void coverage_print_execution_share(FILE* f) {
  const u64 insns = interp_total_instructions();
  const u64 cycles = interp_total_cycles();
  double interp = 0, aot = 0;
  // With no cycles counted yet both shares stay 0, which avoids a division by zero.
  if (g_cpu.cpu_cycles) {
    interp = (double)cycles * 100.0 / (double)g_cpu.cpu_cycles;
    if (interp > 100.0) interp = 100.0;
    aot = 100.0 - interp;
  }
  fprintf(f,
          "  \"execution_share\": {\"frame\": %d, \"interp_insns\": %llu, \"interp_cycles\": %llu, "
          "\"cpu_cycles\": %llu, \"master_cycles\": %llu, \"interp_cycle_pct\": %.4f, "
          "\"aot_cycle_pct\": %.4f},\n",
          (int)g_frame_counter, (unsigned long long)insns, (unsigned long long)cycles,
          (unsigned long long)g_cpu.cpu_cycles, (unsigned long long)g_cpu.master_cycles, interp, aot);
}

// ---- For tests ----------------------------------------------------------------------------

CoverageCounts coverage_counts() {
  return {g_row_count, g_overflowed, g_journal_failures, g_routine_count, g_routine_overflow,
          g_dropped_costs};
}

// The pointer holds only until the next new row, which may move the table, or until the run ends.
const CoverageDiscovery* coverage_discovery_at(int row) {
  return row >= 0 && row < g_row_count ? &g_rows[row] : nullptr;
}

const CoverageRamRoutine* coverage_ram_routine_at(int index) {
  return index >= 0 && index < g_routine_count ? &g_routines[index] : nullptr;
}
