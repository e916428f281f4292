// Developer switches read through the one environment helper.
#include "base/env.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace {

// Checks how values of an environment variable turn into on or off, for single switches, for the
// named rules and for entries of the global switch table. Each case sets the variable first and
// then reads it, since a cached switch keeps its first answer. The value is attached to the case
// checks, so a failure names its row.
TEST(EnvSwitch, TheThreeReadingsOfAValue) {
  const struct Case {
    const char* value;  // null: unset
    bool on, prefix_on;
  } cases[] = {
      {nullptr, false, false}, {"", false, false},   {"0", false, false}, {"00", true, false},
      {"0x1", true, false},    {"1", true, true},    {"yes", true, true}, {" 0", true, true},
  };
  const char* name = "VANTOR_ENV_TEST_SWITCH";
  for (const Case& c : cases) {
    ScopedEnv env;
    env.set(name, c.value);
    // A state of -1 means not read yet. Each reading gets its own switch, or the first would cache
    // its answer for the others.
    EnvSwitch plain = {name, -1}, prefix = {name, -1}, no_switch = {name, -1};
    const char* shown = c.value ? c.value : "(unset)";
    EXPECT_EQ(env_switch_on(&plain), c.on) << shown;
    EXPECT_EQ(env_switch_prefix_on(&prefix), c.prefix_on) << shown;
    // The feature reading is the reverse of the prefix one: unset, empty or a leading 0 leaves the
    // feature enabled.
    EXPECT_EQ(env_feature_enabled(&no_switch), !c.prefix_on) << shown;
    // Read once: a later change of the variable is not seen.
    env.set(name, c.prefix_on ? "0" : "1");
    EXPECT_EQ(env_switch_prefix_on(&prefix), c.prefix_on) << shown;
  }
}

// Each reading rule of the switch table, on the same values.
TEST(EnvSwitch, EachRuleOfTheTable) {
  const struct Case {
    const char* value;  // null: unset
    // Each row parts rules that agree elsewhere: the empty value splits when_set from non_empty,
    // "00" splits unless_zero from no_leading_zero, and "yes" splits no_leading_zero from
    // leading_one.
    bool unless_zero, when_set, non_empty, no_leading_zero, set_no_leading_zero, leading_one, leading_zero;
  } cases[] = {
      {nullptr, false, false, false, false, false, false, false},
      {"", false, true, false, false, true, false, false},
      {"0", false, true, true, false, false, false, true},
      {"00", true, true, true, false, false, false, true},
      {"1", true, true, true, true, true, true, false},
      {"yes", true, true, true, true, true, false, false},
  };
  const char* name = "VANTOR_ENV_TEST_RULE";
  for (const Case& c : cases) {
    ScopedEnv env;
    env.set(name, c.value);
    const char* shown = c.value ? c.value : "(unset)";
    EXPECT_EQ(env_rule_on(name, kEnvUnlessZero), c.unless_zero) << shown;
    EXPECT_EQ(env_rule_on(name, kEnvWhenSet), c.when_set) << shown;
    EXPECT_EQ(env_rule_on(name, kEnvNonEmpty), c.non_empty) << shown;
    EXPECT_EQ(env_rule_on(name, kEnvNoLeadingZero), c.no_leading_zero) << shown;
    EXPECT_EQ(env_rule_on(name, kEnvSetNoLeadingZero), c.set_no_leading_zero) << shown;
    EXPECT_EQ(env_rule_on(name, kEnvLeadingOne), c.leading_one) << shown;
    EXPECT_EQ(env_rule_on(name, kEnvLeadingZero), c.leading_zero) << shown;
  }
}

// The table's switches: a cached one keeps its first reading, one read now
// sees the change.
TEST(EnvSwitch, TableSwitchesCachedOrReadNow) {
  ScopedEnv env;
  // A reference into the global table, so the changes below act on the entry env_on reads.
  EnvSwitch& fps = g_env_switches[kSwFps];
  EXPECT_STREQ(fps.name, "VANTOR_FPS");
  const i8 saved = fps.state;
  // Forces a fresh reading, even if something earlier in the process has already cached one.
  fps.state = -1;
  env.set("VANTOR_FPS", "");
  EXPECT_TRUE(env_on(kSwFps));  // present, even empty
  env.set("VANTOR_FPS", nullptr);
  EXPECT_TRUE(env_on(kSwFps));
  EXPECT_FALSE(env_on_now(kSwFps));
  // Put back because the table is shared by the whole process; the EXPECT checks above do not
  // return early, so this is reached even when one fails.
  fps.state = saved;
  // Ties the index to its name, which catches an enum and table that have slipped out of step.
  EXPECT_STREQ(g_env_switches[kSwDsp1TimingTrace].name, "VANTOR_DSP1_TIMING_TRACE");
  EXPECT_STREQ(g_env_switches[kSwDmaDebug].name, "VANTOR_DMA_DEBUG");
}

}  // namespace
