/*
 * Pins the JSON form of a group record in both directions, including which value a member takes
 * when the text leaves it out, and how a formatter filter can change the account id on the way
 * out.
 */
#include "zib/records/group_info.h"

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

TEST(ZibGroupInfo, TestInstancesWriteAndReadBack) {
  const auto groups = ZIBGroupInfo::generate_test_instances();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups.front(), ZIBGroupInfo());
  EXPECT_EQ(
      to_json(groups.back()),
      R"({"id":"id","tenant":"tenant","name":"name","path":"/path/","account_id":"account"})");
  for (const auto& g : groups) {
    // Starting from the filled instance shows that the reader overwrites: reading the default
    // group must leave no trace of "id" or "/path/".
    ZIBGroupInfo back = groups.back();
    from_json(to_json(g), back);
    EXPECT_EQ(back, g);
  }
  ZIBGroupInfo partial = groups.back();
  from_json(R"({"name":"only"})", partial);
  EXPECT_EQ(partial, (ZIBGroupInfo{"", "", "only", "", zib_account_id()}));
}

TEST(ZibGroupInfo, AccountIdGoesThroughTheEncodeFilter) {
  ZIBGroupInfo g;
  g.account_id = zib_account_id("A3");
  FilteringFormatter f;
  f.filter.register_type<zib_account_id>(
      [](std::string_view name, const zib_account_id& id, vorn::Formatter* out) {
        out->dump_string(name, "acct:" + id);
      });
  EXPECT_EQ(to_json(g, &f), R"({"id":"","tenant":"","name":"","path":"","account_id":"acct:A3"})");
}

}  // namespace
