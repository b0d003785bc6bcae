/*
 * Checks a named-option store: a fresh ConfigProxy answers with defaults, set_val parses text by
 * the option's type and returns 0 or a negative errno, and accepted values reach the subsystem
 * gather levels and the pending set of changes. Each test builds its own ConfigProxy.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "common/config_proxy.h"
#include "common/options.h"

namespace {

TEST(Config, DefaultsComeFromTheOptionTable) {
  vorn::common::ConfigProxy conf;
  EXPECT_FALSE(conf.get_val<bool>("zib_iam_policy_trace"));
  EXPECT_TRUE(conf.get_val<bool>("zib_policy_reject_invalid_principals"));
  EXPECT_EQ(conf.get_val<std::string>("pid_file"), "");
}

TEST(Config, SetValParsesByType) {
  vorn::common::ConfigProxy conf;
  EXPECT_EQ(conf.set_val("zib_iam_policy_trace", "true"), 0);
  EXPECT_TRUE(conf.get_val<bool>("zib_iam_policy_trace"));
  std::string err;
  EXPECT_EQ(conf.set_val("zib_iam_policy_trace", "maybe", &err), -EINVAL);
  EXPECT_EQ(err, "'maybe' is not a boolean");
  // The refused "maybe" must leave the earlier true in place.
  EXPECT_TRUE(conf.get_val<bool>("zib_iam_policy_trace"));
  EXPECT_EQ(conf.set_val("no_such_option", "1"), -ENOENT);
}

TEST(Config, DebugOptionsSetGatherLevels) {
  vorn::common::ConfigProxy conf;
  EXPECT_EQ(conf.set_val("debug_zib", "1/20"), 0);
  EXPECT_EQ(conf.subsys().get_gather_level(41), 20);
  std::string text;
  EXPECT_TRUE(conf.get_val("debug_zib", &text));
  // Of "1/20" only the gather level reads back, not the pair.
  EXPECT_EQ(text, "20");
  EXPECT_EQ(conf.set_val("debug_zib", "300"), -EINVAL);
}

TEST(Config, ChangesAreReportedOnce) {
  vorn::common::ConfigProxy conf;
  conf.set_val("log_file", "/tmp/x");
  conf.set_val("debug_zib", "5");
  auto changes = conf.get_config().take_changes();
  EXPECT_EQ(changes, (std::set<std::string>{"debug_zib", "log_file"}));
  // Taking the changes empties the set, so a second take finds none.
  EXPECT_TRUE(conf.get_config().take_changes().empty());
}

}  // namespace
