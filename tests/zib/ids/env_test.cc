#include "zib/ids/env.h"

#include <gtest/gtest.h>

#include <string>

#include "common/test_context.h"

namespace {

class ZIBEnvTest : public ::testing::Test {
 protected:
  void fill(std::vector<const char*> vars) {
    vars.push_back(nullptr);
    env.init(ctx.cct(), const_cast<char**>(vars.data()));
  }
  vorn::test::ScopedContext ctx;
  ZIBEnv env;
};

TEST_F(ZIBEnvTest, InitSkipsMalformedTextsAndFoldsCase) {
  fill({"HTTP_HOST=a", "http_host=b", "=x", "NOEQUALS", "X=1=2", ""});
  ASSERT_EQ(env.get_map().size(), 2u);
  EXPECT_EQ(env.get_map().begin()->first, "HTTP_HOST");
  EXPECT_STREQ(env.get("http_host"), "b");
  EXPECT_STREQ(env.get("X"), "1=2");
  EXPECT_EQ(env.get("ABSENT"), nullptr);
  EXPECT_STREQ(env.get("ABSENT", "dflt"), "dflt");
  ASSERT_TRUE(env.get_optional("x"));
  EXPECT_EQ(env.get_optional("x")->get(), "1=2");
  EXPECT_FALSE(env.get_optional("y"));

  // A new array starts from an empty map.
  env.set("EXTRA", "1");
  fill({"Y=2"});
  ASSERT_EQ(env.get_map().size(), 1u);
  EXPECT_STREQ(env.get("y"), "2");
}

// A zero byte neither ends a name nor lets one name stand for another.
TEST_F(ZIBEnvTest, NamesDifferingPastAZeroByteAreDifferentNames) {
  using namespace std::string_literals;
  env.set("HTTP_X_AMZ_EXPECTED_BUCKET_OWNER", "alice");
  env.set("HTTP_X_AMZ_EXPECTED_BUCKET_OWNER\0junk"s, "eve");
  env.set("http_host\0"s, "evil.example");
  ASSERT_EQ(env.get_map().size(), 3u);
  EXPECT_STREQ(env.get("HTTP_X_AMZ_EXPECTED_BUCKET_OWNER"), "alice");
  EXPECT_EQ(env.get("HTTP_HOST"), nullptr);
  ASSERT_TRUE(env.get_optional("HTTP_X_AMZ_EXPECTED_BUCKET_OWNER\0JUNK"s));
  EXPECT_EQ(env.get_optional("HTTP_X_AMZ_EXPECTED_BUCKET_OWNER\0JUNK"s)->get(), "eve");
  EXPECT_FALSE(env.get_optional("HTTP_X_AMZ_EXPECTED_BUCKET_OWNER\0"s));
  // The order is otherwise strcasecmp's: letters folded, a name before its extensions.
  const ltstr_nocase less;
  EXPECT_TRUE(less("HTTP_A", "http_b"));
  EXPECT_TRUE(less("http_a", "HTTP_AB"));
  EXPECT_TRUE(less("HTTP_", "HTTP_A"));
  EXPECT_TRUE(less("HTTP_\0"s, "HTTP_A"));
  EXPECT_FALSE(less("Http_A", "hTTP_a"));
  EXPECT_FALSE(less("HTTP_A", "HTTP_"));
}

TEST_F(ZIBEnvTest, TypedGetters) {
  struct IntCase {
    const char* value;
    int expected;
  } ints[] = {{"12abc", 12}, {"abc", 0}, {"4294967297", 1}, {" -7", -7}};
  for (const auto& c : ints) {
    env.set("N", c.value);
    EXPECT_EQ(env.get_int("N", 99), c.expected) << c.value;
  }
  EXPECT_EQ(env.get_int("ABSENT", 99), 99);

  struct BoolCase {
    const char* value;
    bool expected;
  } bools[] = {{"YES", true}, {"1", true}, {"On", true}, {"true", true},
               {"2", false},  {"", false}, {"no", false}};
  for (const auto& c : bools) {
    env.set("B", c.value);
    EXPECT_EQ(env.get_bool("B", true), c.expected) << c.value;
  }
  EXPECT_TRUE(env.get_bool("ABSENT", true));

  struct SizeCase {
    const char* value;
    size_t expected;
  } sizes[] = {{"18446744073709551616", 5}, {"xyz", 5}, {"-1", SIZE_MAX}, {"42k", 42}};
  for (const auto& c : sizes) {
    env.set("S", c.value);
    EXPECT_EQ(env.get_size("S", 5), c.expected) << c.value;
  }
}

TEST_F(ZIBEnvTest, ExistsPrefixComparesCaseAtTheEnd) {
  env.set("HTTP_X_AMZ_META_A", "v");
  EXPECT_TRUE(env.exists_prefix("HTTP_X_AMZ_"));
  EXPECT_FALSE(env.exists_prefix("http_x_amz_"));
  EXPECT_FALSE(env.exists_prefix(nullptr));
  EXPECT_TRUE(env.exists("http_x_amz_meta_a"));
  env.remove("ABSENT");
  env.remove("http_x_amz_meta_a");
  EXPECT_FALSE(env.exists("HTTP_X_AMZ_META_A"));
  EXPECT_FALSE(env.exists_prefix("HTTP"));
}

TEST_F(ZIBEnvTest, ConfModeIsExactAndCaseSensitive) {
  struct Case {
    const char* value;
    uint8_t mode;
  } cases[] = {{"recurse", 1}, {"full_control", 2}, {"Recurse", 0}, {"", 0}};
  for (const auto& c : cases) {
    ctx.cct()->_conf.set_val("zib_defer_to_bucket_acls", c.value);
    ctx.cct()->_conf.set_val("zib_enable_ops_log", "true");
    env.init(ctx.cct());
    EXPECT_EQ(env.conf.defer_to_bucket_acls, c.mode) << c.value;
    EXPECT_EQ(env.conf.enable_ops_log, 1);
    EXPECT_EQ(env.conf.enable_usage_log, 0);
  }
}

}  // namespace
