#include "zib/policy/trace.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_context.h"
#include "log/dout_prefix.h"
#include "log/subsystem_map.h"
#include "support/alloc_counter.h"

namespace {

struct Counted {
  int* count;
};

}  // namespace

template <>
struct fmt::formatter<Counted> : fmt::formatter<int> {
  auto format(const Counted& c, format_context& ctx) const {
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

TEST(LogOut, ProviderLineUpToTheEntryBufferAllocatesNoMoreThanAShortOne) {
  vorn::test::ScopedContext ctx;
  ctx.cct()->_conf.set_val("zib_iam_policy_trace", "true");
  DoutPrefix dp(ctx.cct(), vorn_subsys_zib, "req 7 0.001 ");
  zib::IAM::LogOut out(&dp);
  const std::string short_line(40, 's');
  const std::string long_line(900, 'l');  // with the prefix, still within the 1024 in place
  // The log's own bookkeeping varies from entry to entry; its fewest allocations do not.
  auto fewest = [&](const std::string& line) {
    long least = -1;
    for (int i = 0; i < 8; ++i) {
      ctx.clear();
      const long n = alloc_counter::count([&] { out.format("{}", line); });
      least = least < 0 ? n : std::min(least, n);
    }
    return least;
  };
  out.format("{}", short_line);  // first entry: the log sets itself up
  // The long line goes last: its entry is the one checked below.
  const long short_allocs = fewest(short_line);
  const long long_allocs = fewest(long_line);
  EXPECT_EQ(long_allocs, short_allocs);
  auto got = ctx.captured();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "req 7 0.001 " + long_line);
}

// The lines come with their outside texts escaped; what is left is the line's own layout, such
// as the multi-line policy block, which stays one entry as it was formatted.
TEST(LogOut, ProviderLinesKeepTheirOwnLayout) {
  vorn::test::ScopedContext ctx;
  ctx.cct()->_conf.set_val("zib_iam_policy_trace", "true");
  DoutPrefix dp(ctx.cct(), vorn_subsys_zib, "req 7 0.001 ");
  zib::IAM::LogOut out(&dp);
  out.format("Evaluating policy:\n```\n{}\n```", R"({"Sid": "a\nb"})");
  EXPECT_EQ(ctx.texts(), std::vector<std::string>{
                             "req 7 0.001 Evaluating policy:\n```\n{\"Sid\": \"a\\nb\"}\n```"});
}

TEST(LogOut, StreamLinesEndWithOneLineFeedAndNoPrefix) {
  std::ostringstream os;
  zib::IAM::LogOut out(os);
  out.format("a {}", 1);
  out.format("two\nlines");
  EXPECT_EQ(os.str(), "a 1\ntwo\nlines\n");
}

TEST(LogOut, StreamIsFlushedAfterEachLine) {
  // Records what the stream held at each flush.
  struct FlushLog : std::stringbuf {
    std::vector<std::string> at_sync;
    int sync() override {
      at_sync.push_back(str());
      return std::stringbuf::sync();
    }
  } buf;
  std::ostream os(&buf);
  zib::IAM::LogOut out(os);
  out.format("first");
  out.format("second {}", 2);
  EXPECT_EQ(buf.at_sync, (std::vector<std::string>{"first\n", "first\nsecond 2\n"}));
}

}  // namespace
