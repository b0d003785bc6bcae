// Condition evaluation runs for every statement of every request: without a trace sink it must
// not allocate. This executable counts global allocations around eval.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/alloc_counter.h"
#include "zib/policy/policy.h"
#include "zib/policy/trace.h"

namespace {

using zib::IAM::Condition;
using zib::IAM::Environment;
using zib::IAM::LogOut;
using zib::IAM::TokenID;

// The count is the return value, so the decision leaves through the pointer. The lambda holds just
// the eval call: whatever the caller builds beforehand, such as the key and the values, stays out
// of the count.
long allocations_of(const Condition& c, const Environment& env, const LogOut& out, bool* result) {
  return alloc_counter::count([&] { *result = c.eval(env, out); });
}

TEST(ConditionAllocation, EvaluationWithoutSinkAllocatesNothing) {
  // At 16 characters, alpha-value-long is one longer than libstdc++ keeps inside a string object,
  // so a copy of it made there during eval would show up in the count.
  const Environment env{{"aws:UserId", "bob"},
                        {"aws:username", "bob"},
                        {"tags", "alpha-value-long"},
                        {"tags", "beta-value-long"},
                        {"n", "9.5"},
                        {"when", "2017-07-14T02:40:00.5Z"},
                        {"flag", "true"},
                        {"ip", "10.1.2.3"},
                        {"arn", "arn:aws:s3:::bucket/key"}};
  struct Case {
    TokenID op;
    const char* key;
    std::vector<std::string> values;
    // True when the values hold an interpolation to be looked up in the environment, as in the
    // ${aws:username} case, which must resolve without allocating too.
    bool runtime;
    bool expected;
  } const cases[] = {
      {TokenID::StringEquals, "aws:UserId", {"alice", "bob"}, false, true},
      {TokenID::StringNotLike, "aws:UserId", {"a*", "c*"}, false, true},
      {TokenID::StringEqualsIgnoreCase, "aws:UserId", {"BOB"}, false, true},
      {TokenID::StringEquals, "aws:UserId", {"${aws:username}"}, true, true},
      {TokenID::ForAllValuesStringEquals, "tags", {"alpha-value-long"}, false, false},
      {TokenID::ForAllValuesStringLike, "tags", {"*-value-long"}, false, true},
      {TokenID::NumericLessThan, "n", {"ten", "10"}, false, true},
      {TokenID::DateGreaterThan, "when", {"2016-01-01T00:00:00Z", "x"}, false, true},
      {TokenID::Bool, "flag", {"1"}, false, true},
      {TokenID::IpAddress, "ip", {"10.0.0.0/8"}, false, true},
      {TokenID::NotIpAddress, "ip", {"bad", "::/0"}, false, true},
      {TokenID::ArnLike, "arn", {"arn:aws:s3:::bucket/*"}, false, true},
      {TokenID::Null, "absent", {"true"}, false, true},
      {TokenID::Null, "ip", {"false"}, false, true},
      {TokenID::StringEquals, "absent", {"a"}, false, false},
      {TokenID::StringNotEquals, "absent", {"a"}, false, true},
      {TokenID::NotIpAddress, "absent", {"10.0.0.0/8"}, false, true},
      {TokenID::ForAllValuesStringEquals, "absent", {"a"}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(zib::IAM::condition_operator_name(c.op)) + " on " + c.key);
    Condition cond;
    cond.op = c.op;
    cond.key = c.key;
    cond.values = c.values;
    cond.is_runtime = c.runtime;
    // Starting from the opposite of the expected decision makes a call that never stored its
    // result fail the check below.
    bool result = !c.expected;
    EXPECT_EQ(allocations_of(cond, env, LogOut(), &result), 0);
    EXPECT_EQ(result, c.expected);
  }
}

TEST(ConditionAllocation, LongKeyInALargeEnvironmentAllocatesNothing) {
  // The key has 31 characters, too many for the inline storage of the common standard libraries,
  // so a lookup that built a temporary string from it would be counted. With the 40 pairs added
  // next the environment holds 41.
  Environment env{{"s3:x-amz-server-side-encryption", "aws:kms"}};
  for (int i = 0; i < 40; ++i) env.emplace("key" + std::to_string(i), "v");
  Condition cond;
  cond.op = TokenID::StringEquals;
  cond.key = "s3:x-amz-server-side-encryption";
  cond.values = {"AES256", "aws:kms"};
  bool result = false;
  EXPECT_EQ(allocations_of(cond, env, LogOut(), &result), 0);
  EXPECT_TRUE(result);
}

// The control for the two tests above: a counter stuck at zero would let them pass whatever eval
// did. Here the sink is a real stream and tag b is missing from the values, so the trace has text
// to build and the count must rise above zero.
TEST(ConditionAllocation, CounterSeesTheTraceBeingBuilt) {
  const Environment env{{"tags", "a"}, {"tags", "b"}};
  Condition cond;
  cond.op = TokenID::ForAllValuesStringEquals;
  cond.key = "tags";
  cond.values = {"a"};
  std::ostringstream os;
  bool result = true;
  EXPECT_GT(allocations_of(cond, env, LogOut(os), &result), 0);
  EXPECT_FALSE(result);
}

}  // namespace
