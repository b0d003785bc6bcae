/*
 * Checks that default user and account records start out empty, and that access_keys iterates by
 * key, so KEY1 comes first although KEY2 was inserted before it.
 */
#include <gtest/gtest.h>

#include <optional>

#include "zib/zib_records.h"

namespace {

TEST(ZibRecords, DefaultsAreEmptyAndKeysAreOrderedById) {
  ZIBUserInfo info;
  EXPECT_EQ(info.user_id, zib_user());
  EXPECT_TRUE(info.display_name.empty());
  EXPECT_TRUE(info.access_keys.empty());

  info.access_keys["KEY2"] = {"KEY2", "s2"};
  info.access_keys["KEY1"] = {"KEY1", "s1"};
  ASSERT_EQ(info.access_keys.size(), 2u);
  EXPECT_EQ(info.access_keys.begin()->second.access_key, "KEY1");

  const std::optional<ZIBAccountInfo> none;
  EXPECT_FALSE(none.has_value());
  EXPECT_TRUE(ZIBAccountInfo().name.empty());
}

}  // namespace
