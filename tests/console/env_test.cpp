// Developer switches read through the one environment helper.
#include "console/env.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace {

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
    EnvSwitch plain = {name, -1}, prefix = {name, -1}, no_switch = {name, -1};
    const char* shown = c.value ? c.value : "(unset)";
    EXPECT_EQ(env_switch_on(&plain), c.on) << shown;
    EXPECT_EQ(env_switch_prefix_on(&prefix), c.prefix_on) << shown;
    EXPECT_EQ(env_feature_enabled(&no_switch), !c.prefix_on) << shown;
    // Read once: a later change of the variable is not seen.
    env.set(name, c.prefix_on ? "0" : "1");
    EXPECT_EQ(env_switch_prefix_on(&prefix), c.prefix_on) << shown;
  }
}

}  // namespace
