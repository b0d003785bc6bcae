/*
 * Checks how stored lock and policy attributes turn into a decision. The tests build attribute
 * bytes by hand with the wire helpers, put them in a name-to-bytes map and pass it to
 * verify_object_lock, which answers 0, -EACCES or -EIO, or to get_iam_policy_from_attr, which
 * gives an optional policy or throws. The lock tests share a fixture that supplies the log context
 * and prefix provider, and the captured log shows what an undecodable attribute reports.
 */
#include "zib/request/stored_attrs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>

#include "common/real_clock.h"
#include "common/test_context.h"
#include "log/dout_prefix.h"
#include "log/subsystem_map.h"
#include "support/log_lines.h"
#include "support/wire.h"

namespace {

using Attrs = std::map<std::string, vorn::buffer::list>;

// The verifier is given no time argument, so the tests place their dates relative to the current
// clock.
uint32_t now_seconds() {
  return static_cast<uint32_t>(vorn::real_clock::to_time_t(vorn::real_clock::now()));
}

// A version-1 retention frame: mode, then the date as 32-bit seconds and nanoseconds.
std::string retention(const std::string& mode, uint32_t until_sec) {
  return wire::frame(1, 1, wire::str(mode) + wire::le32(until_sec) + wire::le32(0));
}

std::string legal_hold(const std::string& status) { return wire::frame(1, 1, wire::str(status)); }

// dpp is built from ctx.cct(), so ctx must stay declared before it: members are initialised in
// declaration order.
class ObjectLockVerify : public ::testing::Test {
 protected:
  vorn::test::ScopedContext ctx;
  NoDoutPrefix dpp{ctx.cct(), vorn_subsys_zib};

  int verify(const Attrs& attrs, bool bypass_perm, bool bypass_governance) {
    return verify_object_lock(&dpp, attrs, bypass_perm, bypass_governance);
  }
};

TEST_F(ObjectLockVerify, RetentionAndLegalHoldDecideWithBypassOnlyForGovernance) {
  const uint32_t now = now_seconds();
  struct Case {
    const char* what;
    std::string retention;  // empty: no attribute
    std::string hold;       // empty: no attribute
    bool bypass_perm;
    bool bypass_governance;
    int expected;
  };
  // The 3600-second offset keeps a date in the future while the test runs, and now - 1 is already
  // past. The governance rows switch the two bypass flags separately to show that both are needed.
  const Case cases[] = {
      {"no lock attributes", "", "", false, false, 0},
      {"retention ended a second ago", retention("COMPLIANCE", now - 1), "", false, false, 0},
      {"compliance retention in force", retention("COMPLIANCE", now + 3600), "", true, true,
       -EACCES},
      {"governance without bypass", retention("GOVERNANCE", now + 3600), "", false, false, -EACCES},
      {"governance with only the permission", retention("GOVERNANCE", now + 3600), "", true, false,
       -EACCES},
      {"governance with only the header", retention("GOVERNANCE", now + 3600), "", false, true,
       -EACCES},
      {"governance bypassed", retention("GOVERNANCE", now + 3600), "", true, true, 0},
      {"mode compared exactly", retention("governance", now + 3600), "", true, true, -EACCES},
      {"bypass never lifts a legal hold", retention("GOVERNANCE", now + 3600), legal_hold("ON"),
       true, true, -EACCES},
      {"legal hold on", "", legal_hold("ON"), true, true, -EACCES},
      {"legal hold off", "", legal_hold("OFF"), false, false, 0},
      {"legal hold status compared exactly", "", legal_hold("on"), false, false, 0},
  };
  for (const Case& c : cases) {
    Attrs attrs;
    // An empty string leaves the attribute out of the map. Storing an empty value is a different
    // case, which ends in -EIO for a legal hold.
    if (!c.retention.empty()) attrs[ZIB_ATTR_OBJECT_RETENTION] = wire::bytes(c.retention);
    if (!c.hold.empty()) attrs[ZIB_ATTR_OBJECT_LEGAL_HOLD] = wire::bytes(c.hold);
    EXPECT_EQ(verify(attrs, c.bypass_perm, c.bypass_governance), c.expected) << c.what;
  }
}

TEST_F(ObjectLockVerify, RetentionEndingWithinThisSecondIsOver) {
  // The date is cut to whole seconds: a date in the current second is not in the future.
  const uint64_t now_ns = vorn::real_clock::now().time_since_epoch().count();
  // Integer division drops the fraction and the last nanosecond of that second is added:
  // 5,300,000,000 becomes 5,999,999,999.
  const uint64_t this_second_end = (now_ns / 1000000000u) * 1000000000u + 999999999u;
  Attrs attrs;
  attrs[ZIB_ATTR_OBJECT_RETENTION] = wire::bytes(wire::frame(
      2, 1,
      wire::str("COMPLIANCE") + wire::le32(static_cast<uint32_t>(now_ns / 1000000000u)) +
          wire::le32(0) + wire::le64(this_second_end)));
  // If the clock reaches the next second before this call, the date is past anyway, so the
  // expected 0 does not depend on timing.
  EXPECT_EQ(verify(attrs, false, false), 0);
}

TEST_F(ObjectLockVerify, UndecodableAttributesGiveIoErrorAndLog) {
  // Even at debug level 0 the decode errors must be captured, which is why their priority is
  // checked to be 0 below.
  ctx.cct()->_conf.set_val("debug_zib", "0");
  struct Case {
    const char* what;
    const char* attr;
    std::string bytes;
    const char* line;
  };
  // The date has passed, so these bytes would give 0 if left intact; -EIO can then come only from
  // the damage done to them.
  const std::string good = retention("GOVERNANCE", now_seconds() - 10);
  const Case cases[] = {
      {"truncated retention", ZIB_ATTR_OBJECT_RETENTION, good.substr(0, good.size() - 3),
       "ERROR: failed to decode ZIBObjectRetention"},
      {"retention with trailing bytes", ZIB_ATTR_OBJECT_RETENTION, good + "x",
       "ERROR: failed to decode ZIBObjectRetention"},
      {"retention of a newer frame", ZIB_ATTR_OBJECT_RETENTION,
       wire::frame(9, 9, wire::str("GOVERNANCE")), "ERROR: failed to decode ZIBObjectRetention"},
      {"empty legal hold", ZIB_ATTR_OBJECT_LEGAL_HOLD, "",
       "ERROR: failed to decode ZIBObjectLegalHold"},
      {"legal hold with trailing bytes", ZIB_ATTR_OBJECT_LEGAL_HOLD, legal_hold("OFF") + "z",
       "ERROR: failed to decode ZIBObjectLegalHold"},
  };
  for (const Case& c : cases) {
    // Entries from the previous row are dropped so that the count of one below belongs to this row
    // alone.
    ctx.clear();
    Attrs attrs;
    attrs[c.attr] = wire::bytes(c.bytes);
    // Both bypass flags are set to show that they do not rescue an attribute that cannot be
    // decoded.
    EXPECT_EQ(verify(attrs, true, true), -EIO) << c.what;
    auto entries = ctx.captured();
    ASSERT_EQ(entries.size(), 1u) << c.what;
    EXPECT_EQ(entries[0].text, c.line) << c.what;
    EXPECT_EQ(entries[0].prio, 0) << c.what;
    EXPECT_EQ(entries[0].subsys, vorn_subsys_zib) << c.what;
  }
}

TEST_F(ObjectLockVerify, NullPrefixProviderStillRefusesUndecodable) {
  Attrs attrs;
  // One byte is shorter than the frame header of version, compat and 32-bit length, so decoding
  // fails and the error path runs with a null provider.
  attrs[ZIB_ATTR_OBJECT_LEGAL_HOLD] = wire::bytes("\x01");
  EXPECT_EQ(verify_object_lock(nullptr, attrs, false, false), -EIO);
}

TEST(BucketPolicyAttr, AbsentAttributeGivesNoPolicy) {
  vorn::test::ScopedContext ctx;
  Attrs attrs;
  attrs[ZIB_ATTR_OBJECT_RETENTION] = wire::bytes("irrelevant");
  EXPECT_FALSE(get_iam_policy_from_attr(ctx.cct(), attrs, "").has_value());
}

TEST(BucketPolicyAttr, ParsesTextForTenantIgnoringInvalidPrincipals) {
  vorn::test::ScopedContext ctx;
  // The resource leaves its account field empty between the colons, which is where the tenant is
  // expected to appear. The unsupported principal is dropped with a log line, but its statement
  // stays.
  const std::string text = R"({"Version": "2012-10-17", "Statement": [{"Effect": "Allow",
      "Principal": {"CanonicalUser": "abc"}, "Action": "s3:GetObject",
      "Resource": "arn:aws:s3:::bucket/*"}]})";
  Attrs attrs;
  attrs[ZIB_ATTR_IAM_POLICY] = wire::bytes(text);
  auto policy = get_iam_policy_from_attr(ctx.cct(), attrs, "tenant1");
  ASSERT_TRUE(policy.has_value());
  EXPECT_EQ(policy->text, text);
  ASSERT_EQ(policy->statements.size(), 1u);
  EXPECT_TRUE(policy->statements[0].principals.empty());
  EXPECT_TRUE(
      log_lines::logged(ctx, "Ignored principle `abc`: ZIB does not support canonical users."));
  // The resource took the tenant.
  ASSERT_EQ(policy->statements[0].resources.size(), 1u);
  EXPECT_EQ(policy->statements[0].resources.begin()->account, "tenant1");
}

TEST(BucketPolicyAttr, UnparsableTextThrows) {
  vorn::test::ScopedContext ctx;
  Attrs attrs;
  attrs[ZIB_ATTR_IAM_POLICY] = wire::bytes("{\"Version\": ");
  // The JSON stops after the first key. The parse error must reach the caller as an exception, not
  // as an empty optional, which stands for an absent attribute.
  EXPECT_THROW(get_iam_policy_from_attr(ctx.cct(), attrs, ""), zib::IAM::PolicyParseException);
}

}  // namespace
