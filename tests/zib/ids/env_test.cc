#include "zib/ids/env.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/test_context.h"
#include "zib/ids/text.h"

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
}

// The order is otherwise strcasecmp's in the C locale: ASCII letters folded to small ones, then
// bytes unsigned, a name before its extensions. Names are read in words, so differences sit in
// each place of a word, in the last (overlapping) word and in names shorter than a word.
TEST(ZIBEnvNameOrder, LettersFoldedThenBytesUnsignedOverWholeNames) {
  using namespace std::string_literals;
  struct Case {
    std::string a, b;
    int order;  // the sign of the comparison
  } cases[] = {
      {"HTTP_A", "http_b", -1},
      {"http_a", "HTTP_AB", -1},
      {"HTTP_", "HTTP_A", -1},
      {"Http_A", "hTTP_a", 0},
      {"", "", 0},
      {"", "A", -1},
      // Letters sort as small ones: '_' (0x5f) below 'z', though above 'Z'; the bytes around
      // the capitals ('@', '[') and the small letters ('`', '{') stay as they are.
      {"A_", "AZ", -1},
      {"X[", "xz", -1},
      {"X`", "XZ", -1},
      {"X@", "X_", -1},
      {"[", "z", -1},
      {"{", "Z", 1},
      {"@", "`", -1},
      {"Z", "z", 0},
      {"a", "A", 0},
      // Bytes from 0x80 are never letters and weigh above every ASCII byte.
      {"\xc1", "\xe0", -1},
      {"\xda", "\xfa", -1},
      {"\x80", "\x7f", 1},
      {"\xff", "z", 1},
      {"HTTP_\xc1", "HTTP_a", 1},
      // A zero byte is a byte like any other.
      {"HTTP_\0"s, "HTTP_A", -1},
      {"A\0"s, "A", 1},
      {"\0"s, "", 1},
      {"A\0B"s, "a\0b"s, 0},
      {"A\0B"s, "A\0C"s, -1},
      {"\0Z"s, "\x01"s, -1},
      {"HTTP_X_AMZ_EXPECTED_BUCKET_OWNER\0junk"s, "HTTP_X_AMZ_EXPECTED_BUCKET_OWNER", 1},
      {"HTTP_X_AMZ_EXPECTED_BUCKET_OWNER\0junk"s, "http_x_amz_expected_bucket_owner\0JUNK"s, 0},
      // Names shorter than a word, differing in their last byte.
      {"B", "c", -1},
      {"AB", "aC", -1},
      {"ABC", "abD", -1},
      {"ABCD", "abcE", -1},
      {"ABCDE", "abcdF", -1},
      {"ABCDEF", "abcdeG", -1},
      {"ABCDEFG", "abcdefH", -1},
      {"ABCDEFG", "abCdefG", 0},
      // Each place of a word, and past the first word.
      {"ABCDEFGH", "ABCDEFGI", -1},
      {"QBCDEFGH", "pbcdefgh", 1},
      {"HTTP_X_AMZ_DATE", "HTTP_X_AMZ_DATF", -1},
      {"HTTP_X_AMZ_META_A", "http_x_amz_meta_b", -1},
      {"HTTP_X_AMZ_CONTENT_SHA256", "http_x_amz_content_sha256", 0},
      {"HTTP_X_AMZ_CONTENT_SHA256", "HTTP_X_AMZ_CONTENT_SHA255", 1},
      // The first difference decides, whatever follows; a case difference is none.
      {"AZ", "za", -1},
      {"aBz", "AcA", -1},
      {"ABCDEfz", "abcdeGa", -1},
      {"AAAAAAAZ", "zzzzzzzA", -1},
      {"HTTP_X_AMZ_DATA_Z", "HTTP_X_AMZ_DATE_A", -1},
      {"bbbbbbbbA", "aBBBBBBBz", 1},
      {"abcdefghX", "ABCDEFGHY", -1},
      {"HTTP_HOST", "HTTP_HOSTNAME", -1},
      {"HTTP_HOSTZ", "HTTP_HOST_", 1},
  };
  const ltstr_nocase less;
  for (const auto& c : cases) {
    const auto shown = ::testing::PrintToString(c.a) + " vs " + ::testing::PrintToString(c.b);
    const int got = zib_nocase_compare(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.order) << shown;
    const int reversed = zib_nocase_compare(c.b, c.a);
    EXPECT_EQ((reversed > 0) - (reversed < 0), -c.order) << shown;
    EXPECT_EQ(less(c.a, c.b), c.order < 0) << shown;
    EXPECT_EQ(less(c.b, c.a), c.order > 0) << shown;
  }
}

// Every pair of short names over the bytes where folding could go wrong orders as a byte-by-
// byte reading does: capitals folded, everything else unsigned, the shorter name first.
TEST(ZIBEnvNameOrder, AgreesWithAByteByByteReading) {
  const std::string alphabet("@AZ[_`az{\0\x7f\x80\xc1\xdb\xe1\xff", 16);
  const auto by_bytes = [](const std::string& a, const std::string& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
      const auto small = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 'A' && u <= 'Z' ? u + 32 : u;
      };
      if (small(a[i]) != small(b[i])) return small(a[i]) < small(b[i]) ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
  };
  // Names alike up to a random place, then random: differences fall in every place of every
  // word, and past the end of the shorter name.
  std::uint64_t seed = 88172645463325252u;
  const auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int round = 0; round < 200000; ++round) {
    std::string a, b;
    const std::size_t shared = next() % 20, extra_a = next() % 4, extra_b = next() % 4;
    for (std::size_t i = 0; i < shared; ++i) {
      const char c = alphabet[next() % alphabet.size()];
      a += c;
      b += next() % 2 ? c : zib_ascii_lower(c);
    }
    for (std::size_t i = 0; i < extra_a; ++i) a += alphabet[next() % alphabet.size()];
    for (std::size_t i = 0; i < extra_b; ++i) b += alphabet[next() % alphabet.size()];
    const int got = zib_nocase_compare(a, b);
    ASSERT_EQ((got > 0) - (got < 0), by_bytes(a, b))
        << ::testing::PrintToString(a) << " vs " << ::testing::PrintToString(b);
  }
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
