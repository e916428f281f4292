// runtime/recomp_stack.cpp — the names of the functions the guest is
// executing (compiled bodies or interpreter runs), printed in crash reports
// and used to start per-call write captures, and the post-mortem members that
// go with it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/env.h"
#include "runtime/runtime.h"
#include "runtime/wlog.h"

namespace {

const char* const kNoFunction = "(none)";

int g_depth;
const char* g_names[kRecompStackDepth];  // the caller's pointers; names live for the process
const char* g_current = kNoFunction;
int g_capture_depth = -1;

const char* wlog_prefix(size_t* length) {
  static const char* prefix;
  static size_t prefix_length;
  if (!prefix) {
    const char* env = env_text("VANTOR_WLOG_FUNC_PREFIX");
    prefix = env ? env : "vram_payload_handler_M";
    prefix_length = strlen(prefix);
  }
  *length = prefix_length;
  return prefix;
}

}  // namespace

void recomp_stack_push(const char* name) {
  if (g_depth < kRecompStackDepth) {
    g_names[g_depth++] = name;
    if (g_capture_depth < 0 && name && wlog_enabled()) {
      size_t length = 0;
      const char* prefix = wlog_prefix(&length);
      if (strncmp(name, prefix, length) == 0) {
        g_capture_depth = g_depth - 1;
        wlog_begin_call(name);
      }
    }
    g_current = name;
    return;
  }
  if (env_on_now(kSwStackCapAbort)) {
    fprintf(stderr, "\n[recomp-stack-cap] next=%s depth=%d\n", name ? name : "(null)", g_depth);
    recomp_stack_print();
    fflush(stderr);
    abort();
  }
  g_current = name;
}

void recomp_stack_pop() {
  if (g_depth == 0) {
    g_current = kNoFunction;
    return;
  }
  if (g_depth == g_capture_depth + 1) {
    wlog_end_call();
    g_capture_depth = -1;
  }
  --g_depth;
  g_current = g_depth > 0 ? g_names[g_depth - 1] : kNoFunction;
}

// A capture open at the reset ends here: its frame is gone, and a depth left
// behind would keep every later call from being captured.
void recomp_stack_reset() {
  if (g_capture_depth >= 0) {
    wlog_end_call();
    g_capture_depth = -1;
  }
  g_depth = 0;
}

void recomp_stack_print() {
  fprintf(stderr, "Recomp call stack (%d deep):\n", g_depth);
  for (int k = 0; k < g_depth && k < kRecompStackDepth; ++k) {
    const char* name = g_names[g_depth - 1 - k];
    fprintf(stderr, "  [%d] %s\n", k, name ? name : "(null)");
  }
}

int recomp_stack_depth() { return g_depth; }
const char* recomp_stack_name(int index) {
  return index >= 0 && index < g_depth && index < kRecompStackDepth ? g_names[index] : nullptr;
}

const char* recomp_current_name() { return g_current ? g_current : kNoFunction; }
void recomp_set_current_name(const char* name) { g_current = name ? name : kNoFunction; }

AbandonTable g_unresolved_abandons;

void crash_print_unresolved_abandons(FILE* f) {
  const AbandonTable& t = g_unresolved_abandons;
  fprintf(f,
          "  \"unresolved_abandons\": {\n    \"total_hits\": %llu,\n    \"distinct_sites\": %d,\n"
          "    \"overflowed_hits\": %llu,\n    \"sites\": [",
          (unsigned long long)t.total_hits, (int)t.distinct_sites, (unsigned long long)t.overflowed_hits);
  // The count is read from memory a crash may have damaged: never past the table.
  int shown = t.distinct_sites;
  if (shown < 0) shown = 0;
  if (shown > kAbandonSiteCapacity) shown = kAbandonSiteCapacity;
  for (int i = 0; i < shown; i++) {
    const AbandonSite& s = t.sites[i];
    fprintf(f,
            "%s\n      {\"site\": \"0x%06X\", \"hits\": %llu, \"first_frame\": %d, \"last_frame\": %d, "
            "\"last_hrv\": %u}",
            i ? "," : "", (unsigned)s.site, (unsigned long long)s.hits, (int)s.first_frame, (int)s.last_frame,
            (unsigned)s.last_hrv);
  }
  fprintf(f, "\n    ]\n  },\n");
}

void crash_print_stack_balance(FILE* f) {
  fprintf(f, "  \"stack_balance\": [],\n");
  fprintf(f, "  \"stack_balance_disabled\": true,\n");
}
