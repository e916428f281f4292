// runtime/coverage.h — coverage capture for the recompilation toolchain: the
// run's identity, call and jump gaps, the code the game ran from work RAM,
// interpreted cost per instruction, and the journal and checkpoint files.
#pragma once

#include <cstdio>

#include "base/types.h"

using CoverageReasonFn = const char* (*)(u32 target, u8 entry_mx);
using CoverageFlushHook = void (*)();

struct CoverageIdentity {
  char rom_sha256[65];
  char module_id[128];
  char program_digest[65];
  char generation_digest[65];
  char mapper[32];
  char build_digest[65];
};

enum CoverageSiteKind : u8 {
  kSiteIndirectDispatch = 0,
  kSiteIndirectGoto = 1,
  kSiteBankMiss = 2,
  kSiteCallGap = 3,
  kSiteGotoGap = 4,
};

struct CoverageDiscovery {
  u32 site;
  u32 target;
  u8 entry_mx;  // bit 0 x, bit 1 m, bit 2 e
  u8 site_kind;
  u64 completed_hits;
  u64 observed_hits;
  u64 yielded_hits;
  u64 pending_hits;
  u64 sequence;
  u32 journaled;  // 1 journaled as pending, 8 as observed
  const char* fallback_reason;
  u64 bail_hits;
  i32 first_frame, last_frame;
};

constexpr int kCoverageRamRoutineMax = 64;
constexpr int kCoverageSnapshotBytes = 512;
struct CoverageRamRoutine {
  u32 entry;
  u32 first_caller;
  u8 entry_mx;
  u8 nondeterministic;
  u16 likely_length;
  u32 digest;  // FNV-1a of the snapshot
  u64 hits;
  i32 first_frame;
  u8 snapshot[kCoverageSnapshotBytes];
};

// The counters beside the tables, for tests.
struct CoverageCounts {
  int distinct_sites;
  u64 overflowed_tuples;
  u64 journal_write_failures;
  int ram_routines;
  u64 ram_routine_overflow;
  u64 dropped_cost_samples;
};

// ---- Switch -------------------------------------------------------------------------
void coverage_set_title_default(int flag);
void coverage_set_mod_request(int flag);
// -1 = not given.
void coverage_set_overrides(int expose, int config_value, int launch_value);
void coverage_resolve_enabled();
// Tested once per interpreted instruction: a cached flag, resolved on first use.
extern i8 g_coverage_enabled;  // -1 not yet resolved
inline int coverage_is_enabled() {
  if (g_coverage_enabled < 0) coverage_resolve_enabled();
  return g_coverage_enabled;
}
int coverage_mod_exposed();
const char* coverage_enable_source();
void coverage_set_flush_hook(CoverageFlushHook fn);
void coverage_set_reason_provider(CoverageReasonFn fn);

// ---- Run and identity -------------------------------------------------------------------
void coverage_begin_run(const char* rom_sha256, const char* module_id, const char* program_digest,
                        const char* mapper);
void coverage_set_generation_digest(const char* digest);
void coverage_end_run();
const CoverageIdentity* coverage_identity();
bool coverage_has_identity();
bool coverage_error_flag();
const char* coverage_checkpoint_path(const char* title);
const char* coverage_journal_path(const char* title);
u64 coverage_next_sequence();

// ---- Recording ----------------------------------------------------------------------------
void coverage_record_cpu_cost(u32 pc, u8 entry_mx, u8 e, u32 cycles);
void coverage_record_cost(u8 processor, u32 pc, u8 entry_mx, u8 e, u32 cycles);
// Row number, or -1. mode >= 0 only finds or creates the row; a negative
// mode also counts a pending hit and journals a new row.
int coverage_add_discovery(u32 site, u32 target, u8 entry_mx, u8 kind, int mode);
void coverage_note_observed(int row);
void coverage_journal_observed(int row);
void coverage_record_ram_routine(u32 entry, u32 first_caller, u8 entry_mx);
void coverage_journal_discovery(int row);
void coverage_flush_journal();
void coverage_tick();
// The tick's logic, run by the floor every 16,384 interpreted instructions.
void coverage_time_check();
void coverage_checkpoint(const char* title);
// The checkpoint's path when every run publishes the same one (the file
// VANTOR_TIER2_MANIFEST names); null when each run names its own.
const char* coverage_fixed_checkpoint_path();
// Publishes the checkpoint at path whole (through a temporary file renamed
// over it); false, with the path and the reason on standard error, when it
// failed.
bool coverage_write_checkpoint_file(const char* path, const char* title);
void coverage_print_execution_share(FILE* f);

// ---- For tests ----------------------------------------------------------------------------
CoverageCounts coverage_counts();
const CoverageDiscovery* coverage_discovery_at(int row);
const CoverageRamRoutine* coverage_ram_routine_at(int index);
