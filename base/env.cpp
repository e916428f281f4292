// base/env.cpp — developer switches and thinned diagnostics.
#include "base/env.h"

#include <cstdlib>

// The table of every on/off switch: its name and the rule its text is read by.
EnvSwitch g_env_switches[] = {  // a wrong count fails against the declaration
    {"VANTOR_DMA_DEBUG", -1, kEnvWhenSet},
    {"VANTOR_SPC_TRACE", -1, kEnvWhenSet},
    {"VANTOR_OFFRAILS_STDERR", -1, kEnvUnlessZero},
    {"VANTOR_WS_OBJ_EDGE_CLIP", -1, kEnvNoLeadingZero},
    {"VANTOR_REG_TRACE", -1, kEnvUnlessZero},
    {"VANTOR_INTERP_TRACE", -1, kEnvWhenSet},
    {"VANTOR_INTERP_DTRACE", -1, kEnvWhenSet},
    {"VANTOR_XCE_TRACE", -1, kEnvWhenSet},
    {"VANTOR_C2WATCH", -1, kEnvWhenSet},
    {"VANTOR_TRAP_BADPB", -1, kEnvWhenSet},
    {"VANTOR_INTERP_NOAPU", -1, kEnvWhenSet},
    {"VANTOR_APU_PORT_DIAG", -1, kEnvWhenSet},
    {"VANTOR_REGWRITE_DIAG", -1, kEnvWhenSet},
    {"VANTOR_WLOG_STATE", -1, kEnvWhenSet},  // looked up at every run's entry
    {"VANTOR_NO_D9FF", -1, kEnvNoLeadingZero},
    {"VANTOR_NO_VBLANK_FF", -1, kEnvNoLeadingZero},
    {"VANTOR_NO_POLLGATE", -1, kEnvNoLeadingZero},
    {"VANTOR_VFF_LOG", -1, kEnvSetNoLeadingZero},
    {"VANTOR_QUIESCENCE_VERIFY", -1, kEnvUnlessZero},
    {"VANTOR_LLE_BOUNCE", -1, kEnvLeadingZero},  // "0..." keeps call targets interpreted
    {"VANTOR_PHASE_MS", -1, kEnvWhenSet},         // read again each time the samplers start
    {"VANTOR_FPS", -1, kEnvWhenSet},
    {"VANTOR_TIER2_VERBOSE", -1, kEnvNoLeadingZero},
    {"VANTOR_STACK_CAP_ABORT", -1, kEnvWhenSet},  // looked up when the cap is hit
    {"VANTOR_NO_MESSAGE_BOX", -1, kEnvNoLeadingZero},
    {"VANTOR_NO_LAUNCHER", -1, kEnvNonEmpty},  // looked up at each start-up
    {"VANTOR_SDD1_DEBUG", -1, kEnvWhenSet},
    {"VANTOR_MMC_MAP", -1, kEnvSetNoLeadingZero},
    {"VANTOR_DSP1_TIMING_TRACE", -1, kEnvLeadingOne},
};

namespace {

// A missing variable is off under every rule, even kEnvLeadingZero, so the cases below may read
// v[0]. For an empty value v[0] is the terminator, which is why kEnvSetNoLeadingZero counts it as
// on.
bool rule_says_on(EnvRule rule, const char* v) {
  if (!v) return false;
  switch (rule) {
    // Only the exact text "0" or an empty one is off: "00" is on here but off under
    // kEnvNoLeadingZero.
    case kEnvUnlessZero: return *v && !(v[0] == '0' && v[1] == 0);
    case kEnvWhenSet: return true;
    case kEnvNonEmpty: return *v != 0;
    case kEnvNoLeadingZero: return *v && v[0] != '0';
    case kEnvSetNoLeadingZero: return v[0] != '0';
    case kEnvLeadingOne: return v[0] == '1';
    case kEnvLeadingZero: return v[0] == '0';
  }
  return false;
}

}  // namespace

bool env_switch_on(EnvSwitch* sw) {
  if (sw->state < 0) sw->state = rule_says_on(sw->rule, getenv(sw->name)) ? 1 : 0;
  return sw->state == 1;
}

bool env_rule_on(const char* name, EnvRule rule) { return rule_says_on(rule, getenv(name)); }

// Stores its reading in the shared state as well, so later env_on calls for this switch answer
// with it.
bool env_on_now(EnvSwitchId id) {
  EnvSwitch* sw = &g_env_switches[id];
  sw->state = rule_says_on(sw->rule, getenv(sw->name)) ? 1 : 0;
  return sw->state == 1;
}

// The text belongs to the environment: callers must not free it, and a later change to the
// variable may invalidate it.
const char* env_text(const char* name) {
  const char* v = getenv(name);
  return v && *v ? v : nullptr;
}

// Ignores sw->rule but shares state with env_switch_on, so whichever reads a switch first settles
// the answer for both.
bool env_switch_prefix_on(EnvSwitch* sw) {
  if (sw->state < 0) sw->state = rule_says_on(kEnvNoLeadingZero, getenv(sw->name)) ? 1 : 0;
  return sw->state == 1;
}

bool env_feature_enabled(EnvSwitch* no_switch) { return !env_switch_prefix_on(no_switch); }

i64 env_int(const char* name, i64 fallback) {
  const char* v = env_text(name);
  if (!v) return fallback;
  char* end = nullptr;
  // Base 0 takes the base from the prefix: "0x10" gives 16 and "010" gives 8. Trailing text is
  // ignored, so "12ab" gives 12; with no digits end stays at v and the fallback is returned.
  long long n = strtoll(v, &end, 0);
  return end && end != v ? (i64)n : fallback;
}

bool thin_power_of_two(u64* counter) {
  u64 n = ++*counter;
  // A power of two has a single bit, which n - 1 clears: 4 & 3 is 0, while 6 & 5 is 4.
  return (n & (n - 1)) == 0;
}

bool thin_first_n(u32* counter, u32 limit) {
  // The counter stops at limit, so it cannot wrap round and start the messages again.
  if (*counter >= limit) return false;
  ++*counter;
  return true;
}
