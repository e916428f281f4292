// base/env.h — developer switches and thinned diagnostics, written once.
#pragma once

#include "base/types.h"

// How a switch's text turns it on. Each switch keeps the reading its
// documentation gives it; the table in env.cpp says which.
enum EnvRule : u8 {
  kEnvUnlessZero = 0,      // set and non-empty, but not exactly "0" (most switches)
  kEnvWhenSet,             // present at all, whatever its value (an empty value counts)
  kEnvNonEmpty,            // set and non-empty ("0" counts)
  kEnvNoLeadingZero,       // set, non-empty and not beginning with '0' ("00" is off)
  kEnvSetNoLeadingZero,    // present and not beginning with '0' (an empty value counts)
  kEnvLeadingOne,          // begins with '1'
  kEnvLeadingZero,         // begins with '0' (a switch that turns something off)
};

// A cached developer switch: read from the environment on first use.
struct EnvSwitch {
  const char* name;
  i8 state;  // -1 not yet read, 0 off, 1 on
  EnvRule rule = kEnvUnlessZero;
};

// Every on/off developer switch the program reads; their names and rules
// stand in one table (env.cpp), in this order.
enum EnvSwitchId : u8 {
  kSwDmaDebug,         // console
  kSwSpcTrace,
  kSwOffrailsStderr,
  kSwObjEdgeClip,
  kSwRegTrace,
  kSwInterpTrace,      // runtime
  kSwInterpDtrace,
  kSwXceTrace,
  kSwC2Watch,
  kSwTrapBadPb,
  kSwInterpNoApu,
  kSwApuPortDiag,
  kSwRegwriteDiag,
  kSwWlogState,
  kSwNoIdleFastForward,
  kSwNoVblankFastForward,
  kSwNoPollGate,
  kSwVffLog,
  kSwQuiescenceVerify,
  kSwLleNoBounce,
  kSwPhaseSampler,
  kSwFps,
  kSwTier2Verbose,
  kSwStackCapAbort,
  kSwNoMessageBox,     // services
  kSwNoLauncher,       // host
  kSwSdd1Debug,        // coprocessors
  kSwMmcMap,
  kSwDsp1TimingTrace,
  kEnvSwitchCount,
};
extern EnvSwitch g_env_switches[kEnvSwitchCount];

// On when set and non-empty, unless it is "0" (or by the switch's own rule).
bool env_switch_on(EnvSwitch* sw);
// A switch of the table, read once and cached.
inline bool env_on(EnvSwitchId id) {
  EnvSwitch* sw = &g_env_switches[id];
  return sw->state >= 0 ? sw->state == 1 : env_switch_on(sw);
}
// A switch of the table read again at this call (for the few that are
// looked up at each use rather than once).
bool env_on_now(EnvSwitchId id);
// A switch whose name is not fixed (a descriptor may rename it), read now
// by the given rule.
bool env_rule_on(const char* name, EnvRule rule);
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
