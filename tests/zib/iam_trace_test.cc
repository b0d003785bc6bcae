/*
 * Checks where zib::IAM::LogOut sends formatted lines: nowhere, to a DoutPrefix provider's log, or
 * to a stream. Counted carries a pointer to a counter that its formatter bumps, so the first two
 * tests can tell that a dropped line costs no formatting at all, rather than being formatted and
 * then thrown away.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sstream>

#include "common/test_context.h"
#include "log/dout_prefix.h"
#include "log/subsystem_map.h"
#include "zib/zib_iam_trace.h"

namespace {

struct Counted {
  int* count;
};

}  // namespace

template <>
struct fmt::formatter<Counted> : fmt::formatter<int> {
  auto format(const Counted& c, format_context& ctx) const {
    // The increment is the side effect being measured: a count still at 0 means the argument was
    // never formatted. It goes through the pointer, so it works on a const Counted.
    return fmt::formatter<int>::format(++*c.count, ctx);
  }
};

namespace {

TEST(LogOut, NoSinkFormatsNothing) {
  int count = 0;
  zib::IAM::LogOut none;
  none.format("{}", Counted{&count});
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(none.enabled());
}

TEST(LogOut, ProviderWithTracingOffWritesNothing) {
  vorn::test::ScopedContext ctx;
  DoutPrefix dp(ctx.cct(), vorn_subsys_zib, "req 7 0.001 ");
  zib::IAM::LogOut out(&dp);
  int count = 0;
  out.format("line {}", Counted{&count});
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(ctx.captured().empty());
}

TEST(LogOut, ProviderLinesCarryThePrefixAtLevelZero) {
  vorn::test::ScopedContext ctx;
  ctx.cct()->_conf.set_val("zib_iam_policy_trace", "true");
  ctx.cct()->_conf.set_val("debug_zib", "0");  // trace lines are not gated by level
  DoutPrefix dp(ctx.cct(), vorn_subsys_zib, "req 7 0.001 ");
  zib::IAM::LogOut out(&dp);
  out.format("Evaluating {}", "policy");
  auto got = ctx.captured();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "req 7 0.001 Evaluating policy");
  EXPECT_EQ(got[0].prio, 0);
  EXPECT_EQ(got[0].subsys, 41);
}

TEST(LogOut, StreamLinesEndWithOneLineFeedAndNoPrefix) {
  std::ostringstream os;
  zib::IAM::LogOut out(os);
  out.format("a {}", 1);
  out.format("two\nlines");
  EXPECT_EQ(os.str(), "a 1\ntwo\nlines\n");
}

}  // namespace
