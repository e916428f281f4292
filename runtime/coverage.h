// runtime/coverage.h — coverage capture for the recompilation toolchain: the
// run's identity, call and jump gaps, interpreted cost per instruction, and the
// checkpoint and journal files.
#pragma once

#include <cstdio>

#include "console/types.h"

using CoverageReasonFn = const char* (*)(u32 target, u8 entry_mx);
using CoverageFlushHook = void (*)();

struct CoverageIdentity {
  char rom_sha256[65];
  char module_id[128];
  char program_digest[65];
  char generation_digest[65];
  char mapper[32];
  bool active;  // a run has begun
};

void coverage_set_title_default(int flag);
void coverage_set_mod_request(int flag);
void coverage_set_overrides(int expose, int config_value, int launch_value);
int coverage_is_enabled();
int coverage_mod_exposed();
const char* coverage_enable_source();
void coverage_set_flush_hook(CoverageFlushHook fn);
void coverage_set_reason_provider(CoverageReasonFn fn);

void coverage_begin_run(const char* rom_sha256, const char* module_id, const char* program_digest,
                        const char* mapper);
void coverage_set_generation_digest(const char* digest);
void coverage_end_run();
const CoverageIdentity* coverage_identity();

void coverage_record_cpu_cost(u32 pc, u8 entry_mx, u8 e, u32 cycles);
void coverage_record_cost(u8 processor, u32 pc, u8 entry_mx, u8 e, u32 cycles);
int coverage_add_discovery(u32 site, u32 target, u8 entry_mx, u8 kind, int mode);
void coverage_note_observed(int row);
void coverage_journal_observed(int row);
void coverage_record_ram_routine(u32 entry, u32 first_caller, u8 entry_mx);
void coverage_tick();
void coverage_time_check();
void coverage_checkpoint(const char* title);
void coverage_print_execution_share(FILE* f);
