/*
 * Checks the JSON form of the account record in both directions: exact dump texts, a round trip
 * over the sample instances, reading with absent members, and output through a formatter filter.
 * Comparing whole strings fixes member order as well as values. The reads go into records that
 * already hold other values, so a member the reader failed to assign shows up as a difference.
 */
#include "zib/records/account_info.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/formatter.h"
#include "include/json_codec.h"
#include "support/json_forms.h"

namespace {

using json_forms::FilteringFormatter;
using json_forms::from_json;
using json_forms::to_json;

// A max_size of -1 dumps as 0 in max_size_kb, while the binary quota form stores -1 KiB for it.
const std::string kQuotaDefault =
    R"({"enabled":false,"check_on_raw":false,"max_size":-1,"max_size_kb":0,"max_objects":-1})";

TEST(ZibAccountInfo, DefaultRecordHasEmptyTextsDefaultQuotasAndTheDefaultLimits) {
  EXPECT_EQ(to_json(ZIBAccountInfo()),
            std::string(R"({"id":"","tenant":"","name":"","email":"","quota":)") + kQuotaDefault +
                R"(,"bucket_quota":)" + kQuotaDefault +
                R"(,"max_users":1000,"max_roles":1000,"max_groups":1000,"max_buckets":1000,)" +
                R"("max_access_keys":4})");
}

TEST(ZibAccountInfo, TestInstancesRoundTrip) {
  const auto accounts = ZIBAccountInfo::generate_test_instances();
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts.front(), ZIBAccountInfo());
  const ZIBAccountInfo& a = accounts.back();
  EXPECT_EQ(to_json(a), std::string(R"({"id":"account1","tenant":"tenant1","name":"name1",)") +
                            R"("email":"name1@example.com","quota":)" + kQuotaDefault +
                            R"(,"bucket_quota":)" + kQuotaDefault +
                            R"(,"max_users":10,"max_roles":10,"max_groups":10,"max_buckets":10,)" +
                            R"("max_access_keys":10})");
  for (const auto& each : accounts) {
    ZIBAccountInfo back;
    // Neither sample has 77 (they hold 1000 and 10), so equality needs the reader to assign the
    // member.
    back.max_users = 77;
    from_json(to_json(each), back);
    EXPECT_EQ(back, each);
  }
}

TEST(ZibAccountInfo, AbsentMembersReadAsEmptyZeroAndDefaultQuota) {
  ZIBAccountInfo a = ZIBAccountInfo::generate_test_instances().back();
  // The text has no quota, so this 9 must give way to the default -1.
  a.quota.max_size = 9;
  from_json(R"({"name":"n","bucket_quota":{}})", a);
  ZIBAccountInfo expected;
  expected.name = "n";
  // An empty quota object differs from an absent one: its sizes read as 0, not -1.
  expected.bucket_quota = ZIBQuotaInfo{0, 0, false, false};
  expected.max_users = expected.max_roles = expected.max_groups = expected.max_buckets =
      expected.max_access_keys = 0;
  EXPECT_EQ(a, expected);
}

TEST(ZibAccountInfo, IdAndQuotasGoThroughTheEncodeFilter) {
  ZIBAccountInfo a;
  a.id = zib_account_id("A2");
  a.bucket_quota.max_size = 7;
  FilteringFormatter f;
  // Handlers are chosen by type, so this one runs for both quota and bucket_quota and replaces the
  // nested object with a string.
  f.filter.register_type<ZIBQuotaInfo>(
      [](std::string_view name, const ZIBQuotaInfo& q, vorn::Formatter* out) {
        out->dump_string(name, "quota:" + std::to_string(q.max_size));
      });
  f.filter.register_type<zib_account_id>(
      [](std::string_view name, const zib_account_id& id, vorn::Formatter* out) {
        out->dump_string(name, "acct:" + id);
      });
  EXPECT_EQ(to_json(a, &f),
            R"({"id":"acct:A2","tenant":"","name":"","email":"","quota":"quota:-1",)"
            R"("bucket_quota":"quota:7","max_users":1000,"max_roles":1000,"max_groups":1000,)"
            R"("max_buckets":1000,"max_access_keys":4})");
}

}  // namespace
