// runtime/coverage.cpp — coverage capture. This build records the run's
// identity only; capture itself is not part of it, so the switch reads off and
// the recording entry points do nothing.
#include "runtime/coverage.h"

#include <cctype>
#include <cstring>

namespace {

CoverageIdentity g_identity;
CoverageReasonFn g_reason_provider;
CoverageFlushHook g_flush_hook;
int g_title_default;
int g_mod_request;

// Keeps hex digits and identifier characters; anything else becomes '_'.
void store_sanitised(char* dst, size_t cap, const char* src) {
  size_t n = 0;
  for (; src && src[n] && n + 1 < cap; ++n) {
    unsigned char ch = (unsigned char)src[n];
    dst[n] = (isalnum(ch) || ch == '-' || ch == '_' || ch == '.') ? (char)ch : '_';
  }
  dst[n] = 0;
}

}  // namespace

void coverage_set_title_default(int flag) { g_title_default = flag ? 1 : 0; }
void coverage_set_mod_request(int flag) { g_mod_request = flag ? 1 : 0; }
void coverage_set_overrides(int, int, int) {}
int coverage_is_enabled() { return 0; }
int coverage_mod_exposed() { return 0; }
const char* coverage_enable_source() { return "default"; }
void coverage_set_flush_hook(CoverageFlushHook fn) { g_flush_hook = fn; }
void coverage_set_reason_provider(CoverageReasonFn fn) { g_reason_provider = fn; }

void coverage_begin_run(const char* rom_sha256, const char* module_id, const char* program_digest,
                        const char* mapper) {
  store_sanitised(g_identity.rom_sha256, sizeof g_identity.rom_sha256, rom_sha256);
  store_sanitised(g_identity.module_id, sizeof g_identity.module_id,
                  module_id && *module_id ? module_id : "main");
  store_sanitised(g_identity.program_digest, sizeof g_identity.program_digest, program_digest);
  store_sanitised(g_identity.mapper, sizeof g_identity.mapper, mapper);
  g_identity.generation_digest[0] = 0;
  g_identity.active = true;
}

void coverage_set_generation_digest(const char* digest) {
  store_sanitised(g_identity.generation_digest, sizeof g_identity.generation_digest, digest);
}

void coverage_end_run() { g_identity.active = false; }
const CoverageIdentity* coverage_identity() { return &g_identity; }

void coverage_record_cpu_cost(u32, u8, u8, u32) {}
void coverage_record_cost(u8, u32, u8, u8, u32) {}
int coverage_add_discovery(u32, u32, u8, u8, int) { return -1; }
void coverage_note_observed(int) {}
void coverage_journal_observed(int) {}
void coverage_record_ram_routine(u32, u32, u8) {}
void coverage_tick() {}
void coverage_time_check() {}
void coverage_checkpoint(const char*) {}
void coverage_print_execution_share(FILE*) {}
