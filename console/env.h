// console/env.h — developer switches and thinned diagnostics, written once.
#pragma once

#include "console/types.h"

// A cached developer switch: read from the environment on first use.
struct EnvSwitch {
  const char* name;
  i8 state;  // -1 not yet read, 0 off, 1 on
};

// On when set and non-empty, unless it is "0".
bool env_switch_on(EnvSwitch* sw);
// The switch's raw text, or null when unset or empty (read at each call).
const char* env_text(const char* name);
// On when set to a value that does not begin with '0' (so "00" is off).
bool env_switch_prefix_on(EnvSwitch* sw);
// For "VANTOR_NO_..." switches: the feature stays on when unset, empty or
// beginning with '0'.
bool env_feature_enabled(EnvSwitch* no_switch);
// Integer value of a variable, or fallback when unset or unparsable.
i64 env_int(const char* name, i64 fallback);

// True on the 1st, 2nd, 4th, 8th ... call for this counter.
bool thin_power_of_two(u64* counter);
// True for the first limit calls.
bool thin_first_n(u32* counter, u32 limit);
