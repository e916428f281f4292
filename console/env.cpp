// console/env.cpp — developer switches and thinned diagnostics.
#include "console/env.h"

#include <cstdlib>

// The first call settles state at 0 or 1, so later changes to the environment go unseen. A switch
// must start out negative, or its variable is not read at all.
bool env_switch_on(EnvSwitch* sw) {
  if (sw->state < 0) {
    const char* v = getenv(sw->name);
    sw->state = (v && *v && !(v[0] == '0' && v[1] == 0)) ? 1 : 0;
  }
  return sw->state == 1;
}

const char* env_text(const char* name) {
  const char* v = getenv(name);
  return v && *v ? v : nullptr;
}

bool env_switch_prefix_on(EnvSwitch* sw) {
  if (sw->state < 0) {
    const char* v = getenv(sw->name);
    sw->state = (v && *v && v[0] != '0') ? 1 : 0;
  }
  return sw->state == 1;
}

bool env_feature_enabled(EnvSwitch* no_switch) { return !env_switch_prefix_on(no_switch); }

i64 env_int(const char* name, i64 fallback) {
  const char* v = env_text(name);
  if (!v) return fallback;
  char* end = nullptr;
  // Base 0 takes 0x10 as 16 and 010 as 8. Trailing text is ignored, so 12abc gives 12.
  long long n = strtoll(v, &end, 0);
  return end && end != v ? (i64)n : fallback;
}

bool thin_power_of_two(u64* counter) {
  u64 n = ++*counter;
  // Clearing the lowest set bit leaves 0 only for a power of two: 8 & 7 is 0, but 6 & 5 is 4.
  return (n & (n - 1)) == 0;
}

bool thin_first_n(u32* counter, u32 limit) {
  if (*counter >= limit) return false;
  ++*counter;
  return true;
}
