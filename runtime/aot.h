// runtime/aot.h — compiled-body dispatch: the records of a generated program
// module, lookup by 24-bit address and M/X variant, the RAM guard that keeps a
// body compiled from work-RAM code from running over changed code, and the
// reasons reported to coverage capture when a call stays interpreted.
#pragma once

#include <cstdio>

#include "base/types.h"
#include "runtime/cpu_state.h"

// A compiled body: 0 is an ordinary return, anything else a non-local return.
using AotBody = int (*)(CpuState* cpu);

// One row of an entry table; tables are sorted by address (unsigned).
struct AotEntry {
  u32 address;       // 24-bit guest address of the subroutine
  AotBody body[4];   // by variant index m << 1 | x: M0X0, M0X1, M1X0, M1X1
  u8 return_skip;    // bytes added to the continuation after a normal return
};

// One row of a guard table; sorted by address.
struct RamGuard {
  u32 address;  // 24-bit
  u32 length;   // bytes
  u32 fnv1a;    // digest of the work-RAM bytes the body was compiled from
};

struct ProgramModule {
  const char* id;     // non-empty, unique in the registry
  const char* label;  // unread
  const AotEntry* entries;
  u32 entry_count;
  const RamGuard* guards;
  u32 guard_count;
  u32 reserved_word;     // unread
  u8 reserved_digest[32];  // unread
  const char* program_digest;     // 64 lowercase hex digits
  const char* generation_digest;  // 64 lowercase hex digits
};

extern const char* const kAotVariantNames[4];  // "M0X0", "M0X1", "M1X0", "M1X1"

// Active tables; while the entry table is null every lookup uses the built-in
// defaults (two entries without bodies, one guard).
void aot_set_active_tables(const AotEntry* entries, u32 entry_count, const RamGuard* guards,
                           u32 guard_count);

// Dispatch counters, for the crash report and tests.
u64 aot_call_count();
u64 aot_miss_count();

// 32-bit FNV-1a.
u32 fnv1a32(const u8* data, u32 length);

const AotEntry* aot_entry_find(u32 address);
AotBody aot_body_for(CpuState* cpu, u32 address);
bool aot_has_body(CpuState* cpu, u32 address);
u8 aot_return_skip(u32 address);
int aot_call(CpuState* cpu, u32 address, u8 entry_kind);
// 0 allowed, 1 refused.
int ram_guard_check(CpuState* cpu, u32 address);
const char* aot_fallback_reason(u32 address, u8 variant);
bool aot_bank_mirror_same(u32 address);
bool aot_hirom_mirror_same(u32 address);

void crash_print_dispatch_log(FILE* f);

// Refusal counter of an address (0 when it was never refused); for tests.
u64 ram_guard_refusals(u32 address);
void ram_guard_clear_refusals_for_test();
